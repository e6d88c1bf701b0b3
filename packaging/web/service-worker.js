// The release kept in the browser, so that the page starts where the site cannot be reached and
// starts faster where it can. It keeps one whole release at a time: every file of it, each
// checked against the hash the release gives it, or none. A page asks for each file with its
// release's version and the file's hash (?v=VERSION&sha256=HASH), and is answered from a copy
// that holds those very bytes, checked again as they are answered, or else from the site: no page
// is given files of another build (and the page checks each itself). An entry whose bytes no
// longer match is replaced from the site. The page itself is asked of the site first: a new
// release there starts at the next visit, from the site, while this worker keeps it for the visits
// after.
'use strict';

// The release: its version, its files with their SHA-256, and a digest of those, which tells two
// builds of one version apart (written by packaging/web/offline).
const release = { version: '', files: {}, digest: '' };

const scope = self.registration.scope;
const prefix = `litcube ${scope} `;
// A copy is named by its release's version and files: two builds of one version never share
// one.
const cacheName = `${prefix}${release.version} ${release.digest}`;
// Entries each copy holds beside the release's files: the number of the activation that last
// made it the copy in use, by which the copy in use before is found; and its files' hashes.
const activatedEntry = 'litcube-activation';
const filesEntry = 'litcube-files';

// FILE from the site, past the browser's cache, checked against its hash HASH by the browser.
function fromSite(file, hash) {
    return fetch(new Request(file, { cache: 'no-cache', integrity: `sha256-${hash}` }));
}

// FILE of this release for its copy, checked against its hash HASH by the browser. First from the
// browser's own cache, under each address a visit asks for it by (the page's, with the release's
// version and the file's hash; the plain one, by which the browser fetches the manifest's icons;
// the folder, for the page): the page has just downloaded it, and the site is not asked again.
// Else from the site, past that cache, by its plain address, the one by which the browser itself
// asks later for what the page does not (the manifest's icons), so that it is not sent twice.
async function releaseFile(file, hash) {
    const integrity = `sha256-${hash}`;
    const addresses = [`${file}?v=${release.version}&sha256=${encodeURIComponent(hash)}`, file];
    if (file === 'index.html')
        addresses.push(scope);
    for (const address of addresses) {
        const stored = await fetch(new Request(address, {
            cache: 'only-if-cached', mode: 'same-origin', integrity,
        })).catch(() => null);
        if (stored && stored.ok)
            return stored;
    }
    const answer = await fromSite(file, hash);
    if (!answer.ok)
        throw new Error(`${file}: ${answer.status}`);
    return answer;
}

self.addEventListener('install', (event) => {
    event.waitUntil((async () => {
        // A copy of this very build may be there already (a rollback to it, a repeated install):
        // it is filled again, never removed by a failure here, as a page may be using it.
        const existed = await caches.has(cacheName);
        const cache = await caches.open(cacheName);
        try {
            // One file after the other, the module last: a file that is not this release's (a
            // site half way through a deployment) ends the install at once, before the module
            // is downloaded; the browser tries again at a later visit.
            const files = Object.keys(release.files)
                .sort((a, b) => a.endsWith('.wasm') - b.endsWith('.wasm'));
            for (const file of files)
                await cache.put(file, await releaseFile(file, release.files[file]));
            await cache.put(filesEntry, new Response(JSON.stringify(release.files)));
        } catch (error) {
            if (!existed)
                await caches.delete(cacheName);
            throw error;
        }
        await self.skipWaiting();
    })());
});

async function activationOf(name) {
    const answer = await (await caches.open(name)).match(activatedEntry);
    return answer ? Number(await answer.text()) || 0 : 0;
}

// The copy in use before this one stays, for a page that started with it and is still loading
// (after a rollback to an older release too: it is the one last in use, whatever its version);
// every other copy of this folder goes.
self.addEventListener('activate', (event) => {
    event.waitUntil((async () => {
        const others = (await caches.keys())
            .filter((name) => name.startsWith(prefix) && name !== cacheName);
        const activations = await Promise.all(others.map(activationOf));
        const latest = Math.max(0, ...activations);
        const before = others[activations.indexOf(latest)];
        await Promise.all(others.filter((name) => name !== before)
            .map((name) => caches.delete(name)));
        await (await caches.open(cacheName))
            .put(activatedEntry, new Response(String(latest + 1)));
        await self.clients.claim();
    })());
});

// The copy of release VERSION: this worker's own where it is of that version, or another one
// kept of it; null where none is.
async function copyOf(version) {
    if (version === release.version)
        return (await caches.has(cacheName)) ? cacheName : null;
    const names = (await caches.keys()).filter((name) => name.startsWith(`${prefix}${version} `));
    return names[0] || null;
}

// The hashes of the files the copy NAME holds (none for a copy made before it kept them).
const copyFiles = new Map();
async function filesOf(name) {
    if (!copyFiles.has(name)) {
        const answer = await (await caches.open(name)).match(filesEntry);
        copyFiles.set(name, answer ? await answer.json().catch(() => ({})) : {});
    }
    return copyFiles.get(name);
}

async function sha256(bytes) {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return btoa(String.fromCharCode(...digest));
}

// The entry FILE of CACHE where its bytes are those of the SHA-256 HASH; null where it is gone or
// its bytes are others.
async function entryOf(cache, file, hash) {
    const entry = await cache.match(file, { ignoreSearch: true });
    return entry && (await sha256(await entry.clone().arrayBuffer())) === hash ? entry : null;
}

// FILE with the SHA-256 HASH, from a kept copy that holds it, its bytes checked as they are
// answered. An entry that fails the check, or is gone, is fetched from the site (checked by the
// browser) and put back, making the copy whole again. Null where no copy holds it and the site
// cannot give it.
async function kept(file, hash) {
    for (const name of await caches.keys()) {
        if (!name.startsWith(prefix) || (await filesOf(name))[file] !== hash)
            continue;
        const cache = await caches.open(name);
        const answer = await entryOf(cache, file, hash);
        if (answer)
            return answer;
        await cache.delete(file);
        const fresh = await fromSite(file, hash).catch(() => null);
        if (!fresh || !fresh.ok)
            return null;
        await cache.put(file, fresh.clone());
        return fresh;
    }
    return null;
}

// Whether the copy NAME holds every file it lists, each with the bytes of its hash.
async function whole(name) {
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
// files, which that copy holds: a release whole, if an older one); else this release's page,
// which says what it cannot load.
async function keptPage() {
    const names = (await caches.keys()).filter((name) => name.startsWith(prefix));
    const ordered = [cacheName, ...names.filter((name) => name !== cacheName)];
    for (const name of ordered) {
        if (names.includes(name) && (await whole(name)))
            return (await caches.open(name)).match('index.html');
    }
    return fromRelease(release.version, 'index.html');
}

async function fromRelease(version, file) {
    const name = await copyOf(version);
    return name ? (await caches.open(name)).match(file, { ignoreSearch: true }) : undefined;
}

self.addEventListener('fetch', (event) => {
    const request = event.request;
    if (request.method !== 'GET' || !request.url.startsWith(scope))
        return;
    const url = new URL(request.url);
    const file = url.pathname.slice(new URL(scope).pathname.length) || 'index.html';
    if (request.mode === 'navigate') {
        if (file !== 'index.html')
            return;
        // The site's page, but where the site cannot be reached or fails (a 5xx: down for
        // maintenance, overloaded), a kept release's own page, that of a copy kept whole
        // (keptPage). A 404 or 410 is the site's word that the program is gone, and is shown.
        event.respondWith((async () => {
            let answer = null;
            try {
                answer = await fetch(request);
                if (answer.status < 500)
                    return answer;
            } catch (error) {
                // Unreachable: the kept page, below.
            }
            const kept = await keptPage();
            if (kept)
                return kept;
            if (answer)
                return answer;
            throw new Error('the site cannot be reached and no release is kept');
        })());
        return;
    }
    if (!(file in release.files))
        return;
    const hash = url.searchParams.get('sha256');
    if (hash) {
        event.respondWith((async () => (await kept(file, hash)) || fetch(request))());
        return;
    }
    const version = url.searchParams.get('v') || release.version;
    event.respondWith((async () => (await fromRelease(version, file)) || fetch(request))());
});
