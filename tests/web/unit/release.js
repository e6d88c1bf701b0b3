// A small release folder for the fast tests: the real page, page.js, style sheets and manifest,
// with stand-ins for two install icons, Qt's loader, the module's script and the module (which
// holds Qt's style sheet as the real one does), and the files not meant for visits; its record
// written by the release's own step (packaging/web/record), as scripts/web writes it. And the
// page's first script and service worker of such a folder, run in a context of fakes.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const { webcrypto } = require('crypto');

const source = path.join(__dirname, '../../../packaging/web');
const recordStep = path.join(source, 'record');
const qtStyle = '\n.qt-screen {\n    --border-width: 4px;\n}\n';

// The module of release MARK: a WebAssembly header, data with Qt's style sheet, and the mark.
function moduleBytes(mark) {
    return Buffer.concat([Buffer.from([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]), Buffer.from('\0'),
                          Buffer.from(qtStyle), Buffer.from('\0'),
                          Buffer.from(`release ${mark}`.repeat(40))]);
}

function makeRelease(folder, version, mark = 'a') {
    fs.mkdirSync(folder, { recursive: true });
    for (const name of ['index.html', 'page.js', 'page.css', 'noscript.css',
                        'manifest.webmanifest'])
        fs.copyFileSync(path.join(source, name), path.join(folder, name));
    const write = (name, text) => fs.writeFileSync(path.join(folder, name), text);
    write('qtloader.js', `// Qt's loader, release ${mark}\n`);
    write('litcube.js', `// the module's script, release ${mark}\n`);
    write('litcube.wasm', moduleBytes(mark));
    write('favicon.svg', `<svg xmlns="http://www.w3.org/2000/svg"><!-- ${mark} --></svg>\n`);
    // Two of the web app's install icons (their bytes stand in for PNGs').
    write('apple-touch-icon.png', `apple-touch-icon, release ${mark}\n`);
    write('icon-192.png', `icon-192, release ${mark}\n`);
    write('LICENSE.txt', 'MIT\n');
    write('version.txt', `litcube ${version}\n`);
    childProcess.execFileSync('python3', [recordStep, folder, version], { stdio: 'pipe' });
    return {
        folder,
        version,
        record: JSON.parse(fs.readFileSync(path.join(folder, 'release.json'), 'utf8')),
        bytes: (name) => fs.readFileSync(path.join(folder, name)),
    };
}

// The site's files for RELEASE: each of its files, by name.
function filesOf(release) {
    const files = {};
    for (const name of fs.readdirSync(release.folder))
        files[name] = release.bytes(name);
    return files;
}

// Requests as a worker sees them: relative addresses resolve against the worker's scope.
function scopedRequest(scope) {
    return class extends Request {
        constructor(input, init) {
            super(typeof input === 'string' ? new URL(input, scope).href : input, init);
        }
    };
}

// RELEASE's service worker, run against SITE and CACHES (and CLOCK's timers, where given): its
// listeners and its named functions. ACTIVE, where given, is the worker active beside it (as
// self.registration.active), PAGES the pages open (clients, by their ids), and HANDED what they
// hand the worker when it asks for a file (by its address: { bytes, type }).
function loadWorker(release, site, caches, clock = null,
                    { active = null, pages = null, handed = {} } = {}) {
    const listeners = {};
    const self = {
        registration: {
            scope: site.scope,
            unregister: async () => { worker.unregistered = true; },
            active: active && { postMessage: (data, ports) => active.tell(data, ports) },
        },
        addEventListener: (type, listener) => { listeners[type] = listener; },
        skipWaiting: async () => {},
        // One page open, not controlled yet (a first visit's), or PAGES: what the worker tells
        // them. Asked for a file they have (the install's question), they have none, or the one
        // HANDED holds.
        clients: { claim: async () => {},
                   matchAll: async () => (pages || ['a page']).map((id) => ({
                       id, url: site.scope,
                       postMessage: (data, ports = []) => {
                           if (data && data.litcubeWants) {
                               ports[0].postMessage(handed[data.litcubeWants] || null);
                               worker.asked.push(data.litcubeWants);
                           } else {
                               worker.told.push(data);
                           }
                       } })) },
    };
    const context = vm.createContext({
        self, caches, fetch: (request, init) => site.fetch(request, init),
        Request: scopedRequest(site.scope), Response, Headers, URL, crypto: webcrypto, btoa,
        console, MessageChannel, setTimeout: clock ? clock.setTimeout : setTimeout,
        clearTimeout: clock ? clock.clearTimeout : clearTimeout,
    });
    vm.runInContext(fs.readFileSync(path.join(release.folder, 'service-worker.js'), 'utf8'),
                    context);
    const lifecycle = async (type) => {
        let work = null;
        listeners[type]({ waitUntil: (promise) => { work = promise; } });
        await work;
    };
    const worker = {
        context,
        unregistered: false,
        told: [],
        asked: [],
        install: () => lifecycle('install'),
        // A page's (or another worker's) message to the worker, with its PORTS.
        tell: async (data, ports = []) => {
            let work = null;
            listeners.message({ data, ports, waitUntil: (promise) => { work = promise; } });
            await work;
        },
        // The page CLIENT's request for ADDRESS (relative to the scope), through the worker's
        // fetch event: its answer.
        fetchAs: async (address, client) => {
            const request = new Request(new URL(address, site.scope).href);
            let answer = null;
            listeners.fetch({ request, clientId: client, respondWith: (p) => { answer = p; },
                              waitUntil: () => {} });
            return answer;
        },
        activate: () => lifecycle('activate'),
        // A visit: the worker's fetch event for a navigation to the page, its answer and what it
        // does after it (the listener's waitUntil), both awaited.
        visit: async () => {
            const { answer, after } = worker.navigate();
            const page = await answer;
            await Promise.all(after);
            return page;
        },
        // The same, not awaited: the answer's promise and what the worker goes on with.
        navigate: () => {
            const request = { url: site.scope, method: 'GET', mode: 'navigate', cache: 'default' };
            const seen = { answer: null, after: [] };
            listeners.fetch({ request, respondWith: (promise) => { seen.answer = promise; },
                              waitUntil: (promise) => seen.after.push(promise) });
            return seen;
        },
        // The worker's answer to a request for ADDRESS (relative to the scope), or null where it
        // leaves it to the browser.
        answer: (address, init = {}) => {
            const url = new URL(address, site.scope).href;
            const request = init.mode === 'navigate'
                ? { url, method: 'GET', mode: 'navigate', cache: 'default', ...init }
                : new Request(url, init);
            return context.route(request);
        },
    };
    return worker;
}

// The first inline script of RELEASE's page, run as the page runs it at LOCATION, against SITE
// and CLOCK, with STORAGE as its session storage and LOCAL as its local storage: what it gives
// the page (self.litcubeRelease, litcubeSiteChanging), the status line's words, the reloads, the
// address it went to or put in place, and what it added to the page's head.
function loadPage(release, site, clock, storage = new Map(), local = new Map()) {
    const page = release.bytes('index.html').toString();
    const block = /<script type="application\/json" id="release-record">([^<]*)<\/script>/
        .exec(page)[1];
    const script = /<script>([\s\S]*?)<\/script>/.exec(page)[1];
    const module = /data-module="([^"]+)"/.exec(page)[1];
    const seen = { reloads: 0, added: [], said: [] };
    const element = (tag) => ({
        tag,
        dataset: {},
        classList: { add() {}, remove() {}, toggle() {} },
        addEventListener() {},
        replaceChildren(...children) {
            seen.said.push(children.map((child) => child.textContent || child).join(''));
        },
    });
    const document = {
        documentElement: { dataset: { module }, classList: { add() {}, remove() {}, toggle() {} } },
        head: { appendChild: (child) => { seen.added.push(child); return child; } },
        createElement: element,
        addEventListener() {},
        getElementById: (id) => (id === 'release-record' ? { textContent: block }
            : id === 'status' ? element('div') : null),
    };
    const sessionStorage = {
        getItem: (key) => (storage.has(key) ? storage.get(key) : null),
        setItem: (key, value) => storage.set(key, String(value)),
    };
    const localStorage = {
        getItem: (key) => (local.has(key) ? local.get(key) : null),
        setItem: (key, value) => local.set(key, String(value)),
    };
    const self = {};
    const location = {
        origin: new URL(site.scope).origin, pathname: new URL(site.scope).pathname, search: '',
        hash: '',
        reload: () => { seen.reloads += 1; },
        replace: (to) => { seen.replaced = to; },
    };
    const history = {
        state: null,
        replaceState: (state, title, to) => {
            seen.putInPlace = to;
            location.pathname = to.split(/[?#]/)[0];
        },
    };
    const context = vm.createContext({
        self, document, sessionStorage, localStorage, history, location,
        fetch: (request, init) => site.fetch(request, init), setTimeout: clock.setTimeout,
    });
    vm.runInContext(script, context);
    return { self, seen, storage };
}

module.exports = { makeRelease, filesOf, loadWorker, loadPage, moduleBytes, qtStyle };
