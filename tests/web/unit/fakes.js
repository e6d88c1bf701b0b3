// What the page's scripts and the service worker meet in a browser, small enough to read: a site
// (files with headers, that can answer errors, be unreachable or compress), Cache Storage, and a
// clock whose timers run when the test says. Requests and answers are Node's own (undici's).
'use strict';

const crypto = require('crypto');

function integrityOf(bytes) {
    return `sha256-${crypto.createHash('sha256').update(bytes).digest('base64')}`;
}

// A site at ORIGIN + MOUNT: FILES maps a name to its bytes (a string or Buffer), or to
// { body, headers, status }. Each request is logged: its name, method, cache mode and whether
// a body was sent.
class Site {
    constructor(origin, mount, files = {}) {
        this.origin = origin;
        this.mount = mount;
        this.files = {};
        this.log = [];
        this.reachable = true;
        // Headers sent with every file: validators, as static servers send them, unless told.
        this.validators = true;
        this.compress = false;
        // Whether the browser answers cache: 'only-if-cached' from its cache alone (here it holds
        // nothing) rather than asking the site as for any request, as WebKit does.
        this.cacheOnlyKept = true;
        for (const [name, file] of Object.entries(files))
            this.put(name, file);
    }

    put(name, file) {
        this.files[name] = typeof file === 'string' || Buffer.isBuffer(file)
            ? { body: Buffer.from(file) } : { ...file, body: Buffer.from(file.body || '') };
    }

    get scope() {
        return `${this.origin}${this.mount}`;
    }

    // Requests for NAME wait, unanswered, until release(NAME).
    stall(name) {
        this.stalled = this.stalled || new Map();
        this.stalled.set(name, []);
    }

    release(name) {
        const waiting = this.stalled.get(name);
        this.stalled.delete(name);
        for (const resolve of waiting)
            resolve();
    }

    // What the site sent of NAME's bodies (GETs answered 200).
    sent(name) {
        return this.log.filter((entry) => entry.name === name && entry.body).length;
    }

    headersOf(file) {
        const headers = { 'Content-Type': 'application/octet-stream', ...(file.headers || {}) };
        if (this.validators)
            headers.ETag = `"${integrityOf(file.body).slice(7, 23)}"`;
        if (this.compress)
            headers['Content-Encoding'] = 'br';
        else
            headers['Content-Length'] = String(file.body.length);
        return headers;
    }

    fetch(input, init = {}) {
        const request = typeof input === 'string' ? { url: input, ...init } : input;
        const method = init.method || request.method || 'GET';
        const cache = init.cache || request.cache || 'default';
        const integrity = init.integrity || request.integrity || '';
        const url = new URL(request.url, this.scope);
        const name = url.pathname.startsWith(this.mount)
            ? url.pathname.slice(this.mount.length) || 'index.html' : null;
        const entry = { name, method, cache, search: url.search, body: false };
        this.log.push(entry);
        if ((cache === 'only-if-cached' && this.cacheOnlyKept) || !this.reachable)
            return Promise.reject(new TypeError('Failed to fetch'));
        const file = this.files[name];
        // A site that took the connection but does not answer (yet): until release(NAME).
        if (this.stalled && this.stalled.has(name))
            return new Promise((resolve) => this.stalled.get(name).push(resolve))
                .then(() => this.fetch(input, init));
        // Subresource Integrity applies to an error's body too: a browser refuses it.
        if (!file || (file.status || 200) !== 200) {
            if (integrity)
                return Promise.reject(new TypeError(`integrity mismatch for ${name}`));
            return Promise.resolve(new Response(file ? 'error' : 'not found',
                                                { status: file ? file.status : 404 }));
        }
        const status = 200;
        entry.body = method !== 'HEAD';
        // Subresource Integrity: the whole body arrives, then a mismatch rejects.
        if (integrity && integrityOf(file.body) !== integrity)
            return Promise.reject(new TypeError(`integrity mismatch for ${name}`));
        return Promise.resolve(new Response(method === 'HEAD' ? null : file.body,
                                            { status, headers: this.headersOf(file) }));
    }
}

// Cache Storage: named caches of answers, by address (with or without its query); with QUOTA,
// a browser's room for them in bytes (of the bodies kept), past which a put fails as a browser's
// does.
class Caches {
    constructor({ quota = Infinity } = {}) {
        this.named = new Map();
        this.quota = quota;
        // The name of what a put past the quota throws: Firefox names it after a full disk.
        this.fullName = 'QuotaExceededError';
    }

    // The bytes kept in every cache.
    usage() {
        let bytes = 0;
        for (const cache of this.named.values())
            for (const { body } of cache.entries.values())
                bytes += body.length;
        return bytes;
    }

    async keys() {
        return [...this.named.keys()];
    }

    async has(name) {
        return this.named.has(name);
    }

    async delete(name) {
        return this.named.delete(name);
    }

    async open(name) {
        if (!this.named.has(name))
            this.named.set(name, new FakeCache(this));
        return this.named.get(name);
    }

    // The bytes of entry FILE of cache NAME, or null.
    async bytes(name, file) {
        const answer = this.named.has(name) ? await this.named.get(name).match(file) : undefined;
        return answer ? Buffer.from(await answer.arrayBuffer()) : null;
    }
}

class FakeCache {
    constructor(storage) {
        this.entries = new Map();
        this.storage = storage;
    }

    static key(request) {
        return typeof request === 'string' ? request : request.url;
    }

    // Kept as a browser keeps it: the bytes and the head, a new answer made of them for each match.
    async put(request, answer) {
        const body = Buffer.from(await answer.arrayBuffer());
        const before = this.entries.get(FakeCache.key(request));
        if (this.storage.usage() - (before ? before.body.length : 0) + body.length >
            this.storage.quota)
            throw new DOMException('The quota has been exceeded.', this.storage.fullName);
        this.entries.set(FakeCache.key(request), {
            body,
            status: answer.status,
            headers: [...answer.headers],
        });
    }

    async match(request, options = {}) {
        const wanted = FakeCache.key(request);
        for (const [key, { body, status, headers }] of this.entries) {
            const strip = (text) => (options.ignoreSearch ? text.split('?')[0] : text);
            if (strip(key) === strip(wanted))
                return new Response(body, { status, headers });
        }
        return undefined;
    }

    async delete(request) {
        return this.entries.delete(FakeCache.key(request));
    }
}

// Timers that run only when told: run() runs the earliest one.
class Clock {
    constructor() {
        this.timers = [];
        this.now = 0;
        this.setTimeout = (fn, delay = 0) => {
            const timer = { fn, at: this.now + delay };
            this.timers.push(timer);
            this.timers.sort((a, b) => a.at - b.at);
            return timer;
        };
        this.clearTimeout = (timer) => {
            this.timers = this.timers.filter((t) => t !== timer);
        };
    }

    // Runs the next timer and lets what it started settle; its delay, or null where none is set.
    async run() {
        const timer = this.timers.shift();
        if (!timer)
            return null;
        const delay = timer.at - this.now;
        this.now = timer.at;
        timer.fn();
        await settle();
        return delay;
    }
}

// Lets every pending promise chain run to its end.
async function settle() {
    for (let i = 0; i < 50; ++i)
        await new Promise((resolve) => setImmediate(resolve));
}

module.exports = { Site, Caches, Clock, integrityOf, settle };
