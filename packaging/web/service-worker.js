// The release kept in the browser, so that the page starts where the site cannot be reached and
// starts faster where it can. It keeps one whole release at a time: every file of it, each
// checked against the integrity the release's record gives it, or none. A page asks for each file
// by its address in the record (with its release's version and the file's integrity,
// ?v=VERSION&integrity=sha256-BASE64), and is answered from a copy that holds those very bytes,
// checked again as they are answered, or else from the site: no page is given files of another
// build (and the page checks each itself). An entry whose bytes no longer match is replaced from
// the site. The page itself is asked of the site first: a new release there starts at the next
// visit, from the site, while this worker keeps it for the visits after. A request made with
// cache: 'no-store' is the page asking the site itself, and is never answered here.
'use strict';

// The release: its version; the files it keeps, each with its integrity, size and address; a
// digest of their integrities, which tells two builds of one version apart; the site's policy; and
// this worker's own page (ownPage). Its part of the release's record (packaging/web/record), which
// leaves out this file: it cannot hold its own hash.
const release = { version: '', files: {}, digest: '', policy: '', offline: '' };

const scope = self.registration.scope;
// The names of the caches, all made here. A copy of a release is named by the folder (the scope),
// its release's version and the digest of its files: two builds of one version never share one.
// Every release since the first named its copies with this prefix (the first, without the
// digest), so a later one finds and removes them.
const copyPrefix = `litcube ${scope} `;
const copyName = (version, digest) => `${copyPrefix}${version} ${digest}`;
const isCopy = (name) => name.startsWith(copyPrefix);
const isCopyOf = (name, version) => name.startsWith(`${copyPrefix}${version} `);
const cacheName = copyName(release.version, release.digest);
// Entries each copy holds beside the release's files: the number of the activation that last
// made it the copy in use, by which the copy in use before is found; and its files' hashes.
const activatedEntry = 'litcube-activation';
const filesEntry = 'litcube-files';
// The answers of the site for a module that an install refused (another release's: a site half
// way through a deployment), by file, so that the next install does not download it again while
// the site still sends the same.
const refusedName = `litcube-refused ${scope}`;

// Releases up to 1.0.219 wrote a file's SHA-256 as bare base64, in their addresses (sha256=) and in
// their copies' litcube-files entries. Their pages (the release before, still loading) and copies
// (the one kept from before) are met until the release after this one has replaced them: read as
// an integrity. Not needed from the second release after this one on.
const asIntegrity = (hash) => (!hash || hash.startsWith('sha256-') ? hash : `sha256-${hash}`);

// What tells one answer of the site for a file from another: its validators where it sends any,
// else its length and encoding; empty where it tells nothing. (The page's first script, in
// index.html, tells the site's answers apart the same way.)
function signature(answer) {
    const header = (name) => answer.headers.get(name) || '';
    const validators = `${header('ETag')} ${header('Last-Modified')}`.trim();
    if (validators)
        return `validators ${validators}`;
    return header('Content-Length')
        ? `length ${header('Content-Length')} ${header('Content-Encoding')}`.trim() : '';
}

// FILE from the site, past the browser's cache, checked against its INTEGRITY by the browser.
function fromSite(file, integrity) {
    return fetch(new Request(file, { cache: 'no-cache', integrity }));
}

// The site's answer to HEAD for FILE, past every cache; null where the site cannot be reached.
function headOf(file) {
    return fetch(new Request(file, { method: 'HEAD', cache: 'no-store' })).catch(() => null);
}

// Whether ANSWER is the site's word that its file is gone: a 404 or 410.
const isGone = (answer) => !!answer && (answer.status === 404 || answer.status === 410);

// The pages open in this folder, those this worker does not control yet (a first visit's) too.
const openPages = () => self.clients.matchAll({ includeUncontrolled: true, type: 'window' });

// What TARGET (a worker or a page) answers MESSAGE over a message channel; null where it does not
// within a second (one of an earlier release, which knows no such question).
async function ask(target, message) {
    const channel = new MessageChannel();
    const answer = await new Promise((resolve) => {
        const timer = setTimeout(() => resolve(null), 1000);
        channel.port1.onmessage = (event) => {
            clearTimeout(timer);
            resolve(event.data);
        };
        target.postMessage(message, [channel.port2]);
    });
    channel.port1.close();
    return answer;
}

// Whether the site's answer to HEAD for FILE, of ENTRY in the record, shows it is not the file
// (its length, unencoded, another than the file's size), or is the answer an install refused
// before; the signature of that answer.
async function knownWrong(file, entry) {
    const head = await headOf(file);
    if (!head || !head.ok)
        return { wrong: false, said: '' };
    const said = signature(head);
    const length = head.headers.get('Content-Length');
    if (!head.headers.get('Content-Encoding') && length !== null && Number(length) !== entry.size)
        return { wrong: true, said };
    const refused = (await caches.has(refusedName))
        ? await (await caches.open(refusedName)).match(file) : undefined;
    return { wrong: !!said && !!refused && (await refused.text()) === said, said };
}

// Whether the site has removed FILE, a file of the web app's install (optional in the record),
// which a site offering nothing to install takes away: its answer to HEAD is a 404 or 410. (An
// answer to a request with the file's integrity cannot tell: the browser refuses its body first.)
async function removedFromSite(file) {
    return !!release.files[file].optional && isGone(await headOf(file));
}

// Whether the browser keeps to cache: 'only-if-cached', answering from its cache or with a network
// error, never from the site. WebKit asks the site (it sent a first visit's every file twice):
// there the look into the browser's cache is skipped, and the pages hand over what they have.
// Asked once, for an address no cache holds, which a site asked at all answers 404 (a browser
// that answers such a miss with a 504 of its own keeps to it too).
let cacheOnly = null;
function keepsToCacheOnly() {
    cacheOnly = cacheOnly || fetch(new Request(`cache-probe-${Math.random().toString(36).slice(2)}`,
                                               { cache: 'only-if-cached', mode: 'same-origin' }))
        .then((answer) => answer.status === 504, () => true);
    return cacheOnly;
}

// FILE of this release for its copy, checked against its integrity by the browser. First from the
// browser's own cache, under each address a visit asks for it by (the page's, from the record;
// the plain one, by which the browser fetches the manifest's icons; the folder, with its slash
// and without, for the page, and the addresses of the pages open in it, a query and all, as a
// link with ?utm_source= leads to one): the page has just downloaded it, and the site is not
// asked again. Else from the site, past that
// cache, by its plain address, the one by which the browser itself asks later for what the page
// does not (the manifest's icons), so that it is not sent twice. The module is first asked for
// with HEAD: where that shows it is not this release's, or is what an install refused before, the
// install ends without downloading it. Null for an optional file the site has removed.
async function releaseFile(file) {
    const entry = release.files[file];
    if (await keepsToCacheOnly()) {
        const addresses = [entry.address, file];
        if (file === 'index.html') {
            // (Without its slash too: the page put the slash into its address in place.)
            addresses.push(scope, scope.replace(/\/$/, ''));
            for (const page of await openPages()) {
                const url = new URL(page.url);
                url.hash = '';
                if (url.href.startsWith(scope) && url.pathname === new URL(scope).pathname)
                    addresses.push(url.href);
            }
        }
        for (const address of addresses) {
            const stored = await fetch(new Request(address, {
                cache: 'only-if-cached', mode: 'same-origin', integrity: entry.integrity,
            })).catch(() => null);
            if (stored && stored.ok)
                return stored;
        }
    }
    const handed = await fromPages(file, entry);
    if (handed)
        return handed;
    const check = file.endsWith('.wasm') ? await knownWrong(file, entry) : { wrong: false };
    if (check.wrong)
        throw new Error(`${file}: still another release's`);
    const answer = await fromSite(file, entry.integrity).catch(async (error) => {
        if (await removedFromSite(file))
            return null;
        if (check.said)
            await (await caches.open(refusedName)).put(file, new Response(check.said));
        throw error;
    });
    if (!answer)
        return null;
    if (!answer.ok)
        throw new Error(`${file}: ${answer.status}`);
    return answer;
}

// FILE of this release as an open page has it, where the worker's own look into the browser's
// cache finds nothing (a private window's cache is the page's alone): each page open is asked,
// over a message channel, and its bytes are taken where they are the release's (checked here).
// The page holds the module it downloaded, and reads its other files again from its own cache.
// Null where none has it, or none answers within a second (a page of an earlier release).
async function fromPages(file, entry) {
    for (const page of await openPages()) {
        const handed = await ask(page, { litcubeWants: entry.address });
        // Its bytes and their type, as the page's answer had them.
        if (handed && handed.bytes && typeof handed.type === 'string' &&
            (await integrityOf(handed.bytes)) === entry.integrity)
            return new Response(handed.bytes, { headers: { 'Content-Type': handed.type } });
    }
    return null;
}

// Tells the pages open (a first visit's among them, which this worker does not control yet) that
// this release is not kept, and which file stopped it: FILE on the site is not this release's
// (edited there, or another release's: a site half way through putting one up). The page says
// so in its console: offline is off until the site serves the release as it was built.
async function sayNotKept(file) {
    for (const page of await openPages())
        page.postMessage({ litcubeNotKept: file });
}

// The copies open pages run from, as the active worker knows them (their files by integrity
// came from those copies); null where it does not say within a second (a worker of a release
// before this one): then every copy counts as in use.
async function copiesInUse() {
    const active = self.registration.active;
    if (!active)
        return new Set();
    const names = await ask(active, 'the copies in use');
    return Array.isArray(names) ? new Set(names) : null;
}

// Room for this release's copy where the browser's storage is short of it: one other copy of
// this folder dropped, the one activated longest ago, never the one activated last (the copy
// to fall back on: a visitor always keeps one release whole) nor one an open page runs. Whether
// one was.
async function makeRoom() {
    const { others, activations, latest } = await otherCopies();
    const inUse = await copiesInUse();
    if (!inUse)
        return false;
    const spare = others.map((name, i) => ({ name, activation: activations[i] }))
        .filter(({ name, activation }) => activation !== latest && !inUse.has(name))
        .sort((a, b) => a.activation - b.activation);
    if (!spare.length)
        return false;
    await caches.delete(spare[0].name);
    return true;
}

// Whether ERROR is the browser's storage short of room: a QuotaExceededError, which Firefox
// names after its own error for a full disk.
const shortOfRoom = (error) =>
    !!error && ['QuotaExceededError', 'NS_ERROR_FILE_NO_DEVICE_SPACE'].includes(error.name);

// ANSWER put into CACHE as FILE; where the storage is short of room, a copy no page needs
// dropped (makeRoom) and the put tried again, until none is left to drop.
async function putMakingRoom(cache, file, answer) {
    for (;;) {
        try {
            return await cache.put(file, answer.clone());
        } catch (error) {
            if (!shortOfRoom(error) || !(await makeRoom()))
                throw error;
        }
    }
}

self.addEventListener('install', (event) => {
    event.waitUntil((async () => {
        // A copy of this very build may be there already (a rollback to it, a repeated install):
        // it is filled again, never removed by a failure here, as a page may be using it.
        const existed = await caches.has(cacheName);
        const cache = await caches.open(cacheName);
        let stoppedAt = null;
        try {
            // One file after the other, the module last: a file that is not this release's (a
            // site half way through a deployment) ends the install at once, before the module
            // is downloaded; the browser tries again at a later visit.
            const files = Object.keys(release.files)
                .sort((a, b) => a.endsWith('.wasm') - b.endsWith('.wasm'));
            const held = [];
            for (const file of files) {
                stoppedAt = file;
                const answer = await releaseFile(file);
                if (answer) {
                    await putMakingRoom(cache, file, answer);
                    held.push(file);
                }
            }
            stoppedAt = null;
            await cache.put(filesEntry, filesList(held));
        } catch (error) {
            if (!existed)
                await caches.delete(cacheName);
            // Where the site has the file, but not this release's bytes (not a browser short of
            // room, nor a site out of reach).
            const there = stoppedAt && !shortOfRoom(error) &&
                await headOf(stoppedAt);
            if (there && there.ok)
                await sayNotKept(stoppedAt);
            throw error;
        }
        await self.skipWaiting();
    })());
});

// This release's list of the files its copy holds (filesEntry), HELD: each one's integrity. A copy
// is whole when it holds each file it lists; an optional file the site has removed is not listed.
function filesList(held) {
    return new Response(JSON.stringify(Object.fromEntries(
        held.map((file) => [file, release.files[file].integrity]))));
}

// The other copies of this folder, the numbers of their last activations, and the latest of those.
async function otherCopies() {
    const others = (await caches.keys()).filter((name) => isCopy(name) && name !== cacheName);
    const activations = await Promise.all(others.map(activationOf));
    return { others, activations, latest: Math.max(0, ...activations) };
}

async function activationOf(name) {
    const answer = await (await caches.open(name)).match(activatedEntry);
    return answer ? Number(await answer.text()) || 0 : 0;
}

// The copy in use before this one stays, for a page that started with it and is still loading
// (after a rollback to an older release too: it is the one last in use, whatever its version);
// every other copy of this folder goes.
self.addEventListener('activate', (event) => {
    event.waitUntil((async () => {
        const { others, activations, latest } = await otherCopies();
        const before = others[activations.indexOf(latest)];
        await Promise.all(others.filter((name) => name !== before)
            .map((name) => caches.delete(name)));
        await (await caches.open(cacheName))
            .put(activatedEntry, new Response(String(latest + 1)));
        // This release is whole: what earlier installs refused is of no more use.
        await caches.delete(refusedName);
        await self.clients.claim();
    })());
});

// The copy of release VERSION: this worker's own where it is of that version, or another one
// kept of it; null where none is.
async function copyOf(version) {
    if (version === release.version)
        return (await caches.has(cacheName)) ? cacheName : null;
    const names = (await caches.keys()).filter((name) => isCopyOf(name, version));
    return names[0] || null;
}

// The integrities of the files the copy NAME holds. None for a copy made by a release before
// 1.0.193, which kept no list: such a copy is never whole, and goes at the next activation; this
// can go once no visitor keeps one (it costs nothing meanwhile).
const copyFiles = new Map();
async function filesOf(name) {
    if (!copyFiles.has(name)) {
        const answer = await (await caches.open(name)).match(filesEntry);
        const files = answer ? await answer.json().catch(() => ({})) : {};
        copyFiles.set(name, Object.fromEntries(Object.entries(files)
            .map(([file, hash]) => [file, asIntegrity(hash)])));
    }
    return copyFiles.get(name);
}

async function integrityOf(bytes) {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return `sha256-${btoa(String.fromCharCode(...digest))}`;
}

// The entry FILE of CACHE where its bytes are those of INTEGRITY; null where it is gone or its
// bytes are others.
async function entryOf(cache, file, integrity) {
    const entry = await cache.match(file, { ignoreSearch: true });
    return entry && (await integrityOf(await entry.clone().arrayBuffer())) === integrity
        ? entry : null;
}

// FILE with INTEGRITY, from a kept copy that holds it, its bytes checked as they are answered; and
// it heals that copy: an entry that fails the check, or is gone, is fetched from the site (checked
// by the browser) and put back, making the copy whole again. Null where no copy holds it and the
// site cannot give it. SERVED is told that it came from a copy.
async function fromCopyHealing(file, integrity, served = () => {}) {
    for (const name of await caches.keys()) {
        if (!isCopy(name) || (await filesOf(name))[file] !== integrity)
            continue;
        served(file, integrity);
        const cache = await caches.open(name);
        const answer = await entryOf(cache, file, integrity);
        if (answer)
            return answer;
        await cache.delete(file);
        const fresh = await fromSite(file, integrity).catch(() => null);
        if (!fresh || !fresh.ok)
            return null;
        await cache.put(file, fresh.clone());
        return fresh;
    }
    return null;
}

// Whether the copy NAME holds every file it lists, each with the bytes of its hash.
async function copyIsWhole(name) {
    const files = await filesOf(name);
    const cache = await caches.open(name);
    if (!Object.keys(files).length)
        return false;
    for (const [file, hash] of Object.entries(files)) {
        if (!(await entryOf(cache, file, hash)))
            return false;
    }
    return true;
}

// The page to start from where the site gives none: the page of this worker's release where its
// copy is whole; else that of the other copy kept, where it is whole (its page asks for its own
// files, which that copy holds: a release whole, if an older one); else none. A copy that is not
// whole is never started: its page would fail half way, or be the damaged entry itself.
async function keptPage() {
    const names = (await caches.keys()).filter(isCopy);
    const ordered = [cacheName, ...names.filter((name) => name !== cacheName)];
    for (const name of ordered) {
        if (names.includes(name) && (await copyIsWhole(name)))
            return (await caches.open(name)).match('index.html');
    }
    return undefined;
}

// This worker's own page, for a visit that nothing can start (the site out of reach, no copy
// whole): it says that the network is needed once, and offers to try again. It is built into the
// worker, so that neither a damaged copy nor the browser's error page is shown; sent with the
// site's policy, which holds its style sheet's hash.
function ownPage() {
    return new Response(release.offline, {
        headers: { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-cache',
                   'Content-Security-Policy': release.policy },
    });
}

async function fromRelease(version, file) {
    const name = await copyOf(version);
    return name ? (await caches.open(name)).match(file, { ignoreSearch: true }) : undefined;
}

// How long a navigation waits for the site's answer (its headers) before a whole kept copy's page
// is answered instead, the site's answer still awaited: 4 s. On the slowest line a visitor is
// likely to be on (1.6 Mbit/s, 150 ms round trips) a page's headers take well under a second,
// with a new TLS connection; a site that has not answered in 4 s is down or overloaded rather
// than slow, and a visitor shown nothing for longer takes the page for broken. (A network-first
// strategy's usual timeout, as Workbox has it, is of the same few seconds.) A site slower than
// that starts a new release one visit later.
const siteAnswerTime = 4000;

// The site's word that the program is gone (a 404 or 410 for its page): the copies of this folder
// are removed, so that no later visit, offline either, runs it.
async function gone(answer) {
    if (isGone(answer)) {
        for (const name of (await caches.keys()).filter(isCopy))
            await caches.delete(name);
    }
}

// A navigation to the page: the site's answer, but where the site cannot be reached, fails (a
// 5xx: down for maintenance, overloaded) or has not answered within siteAnswerTime, a kept
// release's own page, that of a copy kept whole (keptPage). A 404 or 410 is the site's word that
// the program is gone: it is shown, and the kept copies removed, late answers too (LATER, the
// event's waitUntil, keeps the worker for that). Where the site cannot be reached and no copy is
// whole, this worker's own page (ownPage); where it fails so, its answer.
async function navigation(request, later = () => {}) {
    const site = fetch(request).then((answer) => ({ answer }), () => ({ answer: null }));
    let timer = null;
    const waited = new Promise((resolve) => { timer = setTimeout(resolve, siteAnswerTime); });
    let first = await Promise.race([site, waited]);
    clearTimeout(timer);
    if (!first) {
        const page = await keptPage();
        if (page) {
            later(site.then(({ answer }) => answer && gone(answer)));
            return page;
        }
        first = await site;
    }
    const answer = first.answer;
    if (answer && answer.status < 500) {
        await gone(answer);
        return answer;
    }
    return (await keptPage()) || answer || ownPage();
}

// A navigation to the page with ?kept: the page of the site's release could not load its files
// (missing, or failing), and asks for the release kept here instead. A whole copy's page, without
// asking the site; where none is whole, the site's answer as for any visit.
async function keptFirst(request, later) {
    return (await keptPage()) || navigation(request, later);
}

// A file asked for with its integrity: those very bytes, from a copy that holds them (healing it:
// fromCopyHealing), else the site's answer, which the browser checks against the integrity.
async function byIntegrity(request, file, integrity, served) {
    return (await fromCopyHealing(file, integrity, served)) || fetch(request);
}

// A file asked for with its release's version alone (a page of a release before the record asked
// for some so; the browser asks for the manifest and its icons by their plain address, this
// release's): the entry of that release's copy, checked against the integrity the copy lists for
// it (and healed, as by integrity), else the site's answer. A copy made before 1.0.193 lists
// none: its entry is answered unchecked.
async function byVersion(request, file, version) {
    const name = await copyOf(version);
    const integrity = name && (await filesOf(name))[file];
    if (integrity)
        return (await fromCopyHealing(file, integrity)) || fetch(request);
    return (await fromRelease(version, file)) || fetch(request);
}

// The answer to REQUEST, or null where the browser asks the site as if there were no worker;
// LATER keeps the worker for what goes on after the answer; SERVED is told each file by its
// integrity that came from a copy, with that integrity.
function route(request, later, served = () => {}) {
    if (request.method !== 'GET' || !request.url.startsWith(scope) || request.cache === 'no-store')
        return null;
    const url = new URL(request.url);
    const file = url.pathname.slice(new URL(scope).pathname.length) || 'index.html';
    if (request.mode === 'navigate') {
        if (file !== 'index.html')
            return null;
        return url.searchParams.has('kept') ? keptFirst(request, later)
                                            : navigation(request, later);
    }
    if (!(file in release.files))
        return null;
    const integrity = url.searchParams.get('integrity') || asIntegrity(url.searchParams.get('sha256'));
    if (integrity)
        return byIntegrity(request, file, integrity, served);
    return byVersion(request, file, url.searchParams.get('v') || release.version);
}

// This release's copy made whole again from the site: each entry checked against its integrity,
// and one that fails or is gone fetched again (checked by the browser); a copy that is gone
// altogether (the browser's storage cleared while this worker stayed) made again. It stops at
// the first file the site cannot give (unreachable, or put up another release): the next visit
// tries again.
async function healCopy() {
    const cache = await caches.open(cacheName);
    const held = [];
    for (const [file, entry] of Object.entries(release.files)) {
        if (await entryOf(cache, file, entry.integrity)) {
            held.push(file);
            continue;
        }
        const fresh = await fromSite(file, entry.integrity).catch(() => null);
        if ((!fresh || !fresh.ok) && (await removedFromSite(file))) {
            await cache.delete(file);
            continue;
        }
        if (!fresh || !fresh.ok)
            return;
        await cache.put(file, fresh);
        held.push(file);
    }
    // The list of what it holds, where it is gone or lists other files (an optional file the
    // site has removed or put back).
    const listed = await cache.match(filesEntry);
    const files = listed ? Object.keys(await listed.json().catch(() => ({}))) : null;
    if (!files || files.sort().join() !== [...held].sort().join()) {
        copyFiles.delete(cacheName);
        await cache.put(filesEntry, filesList(held));
    }
    if (!(await cache.match(activatedEntry)))
        await cache.put(activatedEntry, new Response(String((await otherCopies()).latest + 1)));
}

// This folder's copies removed and this worker unregistered, where the site wants none of it: a
// returning visitor's browser keeps nothing of the program; the page open runs on as any page.
async function withdraw() {
    for (const name of (await caches.keys()).filter(isCopy))
        await caches.delete(name);
    await caches.delete(refusedName);
    await self.registration.unregister();
}

// Whether the site has taken this worker away, the documented way for a site to want none of it:
// a 404 or 410 for its script (asked with HEAD, past the browser's cache); then it withdraws. A
// 5xx, another answer or none (offline) keeps all: a passing failure is no reason to drop a
// visitor's copy.
async function siteTookWorkerAway() {
    if (!isGone(await headOf(new URL('service-worker.js', scope).href)))
        return false;
    await withdraw();
    return true;
}

// A page whose policy refused to register this worker (the site's worker-src 'none', the other
// documented way) says so, and the worker withdraws: the browser would otherwise keep it, and
// update it, for good.
self.addEventListener('message', (event) => {
    if (event.data === 'the site refuses workers')
        event.waitUntil(withdraw());
    // An installing worker's question (copiesInUse): the copies open pages run from, each the
    // one copy that holds a file such a page was answered from a copy. A file that several copies
    // hold (one the releases share, as an icon) ties a page to none of them: any that stays
    // answers it.
    if (event.data === 'the copies in use' && event.ports[0]) {
        event.waitUntil((async () => {
            const open = new Set((await openPages()).map((client) => client.id));
            const copies = (await caches.keys()).filter(isCopy);
            const held = await Promise.all(copies.map(filesOf));
            const names = new Set();
            for (const [id, got] of servedTo) {
                if (!open.has(id))
                    continue;
                for (const [file, integrity] of got) {
                    const holders = copies.filter((name, i) => held[i][file] === integrity);
                    if (holders.length === 1)
                        names.add(holders[0]);
                }
            }
            event.ports[0].postMessage([...names]);
        })());
    }
});

// What each page was answered from a copy, by the page's client id: each file's integrity. An
// install short of room asks the active worker which copies those tie pages to (copiesInUse), so
// that it drops no copy a page is still loading from.
const servedTo = new Map();

self.addEventListener('fetch', (event) => {
    const answer = route(event.request, (work) => event.waitUntil(work.catch(() => {})),
                         (file, integrity) => {
                             if (!event.clientId)
                                 return;
                             const got = servedTo.get(event.clientId) || new Map();
                             servedTo.set(event.clientId, got.set(file, integrity));
                         });
    if (!answer)
        return;
    event.respondWith(answer);
    // Each visit answered with a page heals the copy, after the page has its answer (not one the
    // site says is gone), unless the site has taken this worker away.
    if (event.request.mode === 'navigate') {
        event.waitUntil(answer.then(async (page) => page.ok && !(await siteTookWorkerAway()) &&
                                    healCopy()).catch(() => {}));
    }
});
