// The release kept in the browser, so that the page starts where the site cannot be reached and
// starts faster where it can. It keeps one whole release at a time: every file of it, each
// checked against the hash the release gives it, or none. A page asks for its files with its
// release's version (?v=), and is answered from that release's copy, so that no page runs files
// of two releases. The page itself is asked of the site first: a new release there starts at
// the next visit, from the site, while this worker keeps it for the visits after.
'use strict';

// The release: its version and its files with their SHA-256 (written by packaging/web/offline).
const release = { version: '', files: {} };

const scope = self.registration.scope;
const prefix = `litcube ${scope} `;
const cacheName = prefix + release.version;

// Versions are numbers separated by dots: 1.0.9 comes before 1.0.10.
function newer(a, b) {
    const x = a.split('.').map(Number), y = b.split('.').map(Number);
    for (let i = 0; i < Math.max(x.length, y.length); ++i) {
        if ((x[i] || 0) !== (y[i] || 0))
            return (x[i] || 0) > (y[i] || 0);
    }
    return false;
}

self.addEventListener('install', (event) => {
    event.waitUntil((async () => {
        const cache = await caches.open(cacheName);
        try {
            await Promise.all(Object.entries(release.files).map(async ([file, hash]) => {
                // Past the browser's own cache; a file that is not this release's fails the
                // whole install, which the browser tries again at a later visit.
                const answer = await fetch(new Request(file, {
                    cache: 'no-cache', integrity: `sha256-${hash}`,
                }));
                if (!answer.ok)
                    throw new Error(`${file}: ${answer.status}`);
                await cache.put(file, answer);
            }));
        } catch (error) {
            await caches.delete(cacheName);
            throw error;
        }
        await self.skipWaiting();
    })());
});

// Releases before the one replaced go; the one replaced stays for a page that started with it
// and is still loading.
self.addEventListener('activate', (event) => {
    event.waitUntil((async () => {
        const others = (await caches.keys())
            .filter((name) => name.startsWith(prefix) && name !== cacheName)
            .map((name) => name.slice(prefix.length))
            .sort((a, b) => (newer(a, b) ? -1 : 1));
        await Promise.all(others.slice(1).map((version) => caches.delete(prefix + version)));
        await self.clients.claim();
    })());
});

async function fromRelease(version, file) {
    const cache = await caches.open(prefix + version);
    return cache.match(file, { ignoreSearch: true });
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
        event.respondWith(fetch(request).catch(async (error) => {
            const kept = await fromRelease(release.version, 'index.html');
            if (!kept)
                throw error;
            return kept;
        }));
        return;
    }
    if (!(file in release.files))
        return;
    const version = url.searchParams.get('v') || release.version;
    event.respondWith((async () => {
        const kept = (await caches.has(prefix + version)) && (await fromRelease(version, file));
        return kept || fetch(request);
    })());
});
