// Starts the program in the page: says so where the browser offers no WebGL, or where the
// program's files did not load, shows how much of the module has arrived while it loads, says so
// when the browser lost the program's graphics, and when the program has ended says so and offers
// to start it again.
'use strict';

(function (exports) {
    // The module the page runs: litcube, or another built the same way (the benchmark's).
    const moduleName = exports ? 'litcube' : document.documentElement.dataset.module || 'litcube';
    // From the page's first script, which added this one, out of the release's record: its
    // version, and each file's integrity and address (with its release's version and integrity,
    // so that the service worker answers with those very bytes or asks the site).
    const { version, address, integrity: integrityOf, files, workerKey } =
        exports ? {} : self.litcubeRelease;
    let screen = null;
    // The status line, whose one owner is the page's first script (index.html).
    const status = exports ? null : self.litcubeStatus;
    // The running program, once started; and whether its graphics were lost.
    let instance = null;
    // The module's bytes as they arrived, checked, and its address: for the service worker's
    // install, where it cannot find them in the browser's cache (handOver).
    let moduleArrived = null;
    let lost = false;
    function say(text, isError) {
        status.say(text, isError);
    }

    // An error's message in words for the visitor: without the quotes and the code a browser's
    // own messages carry, and in plain words where the site's security policy is the cause.
    function describe(error) {
        const message = String((error && error.message) || error);
        if (error instanceof EvalError || /Content.Security.Policy|\bCSP\b/i.test(message))
            return 'this site\'s Content-Security-Policy does not let it run. Its script-src ' +
                   'must allow wasm-unsafe-eval (see the release\'s content-security-policy.txt).';
        return message.replace(/["'`]/g, '').replace(/\s*\.*$/, '.');
    }

    // "Start it again" (or LABEL), below TEXT.
    function offerRestart(text, isError, label = 'Start it again') {
        const again = document.createElement('button');
        again.type = 'button';
        again.textContent = label;
        again.addEventListener('click', () => location.reload());
        if (status.say([text, document.createElement('br'), again], isError))
            again.focus();
    }

    // SHA-256 in JavaScript, fed as the bytes arrive: over plain HTTP the browser's own digest is
    // not offered to pages at all.
    function sha256() {
        const k = new Uint32Array([
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2]);
        const h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f,
                                   0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
        const w = new Uint32Array(64);
        const block = new Uint8Array(64);
        let filled = 0;
        let length = 0;
        const rotate = (x, n) => (x >>> n) | (x << (32 - n));
        function compress(bytes, at) {
            for (let i = 0; i < 16; ++i, at += 4)
                w[i] = (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
            for (let i = 16; i < 64; ++i) {
                const a = w[i - 15], b = w[i - 2];
                w[i] = w[i - 16] + (rotate(a, 7) ^ rotate(a, 18) ^ (a >>> 3)) + w[i - 7] +
                       (rotate(b, 17) ^ rotate(b, 19) ^ (b >>> 10));
            }
            let [a, b, c, d, e, f, g, x] = h;
            for (let i = 0; i < 64; ++i) {
                const t1 = (x + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) +
                            ((e & f) ^ (~e & g)) + k[i] + w[i]) | 0;
                const t2 = ((rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) +
                            ((a & b) ^ (a & c) ^ (b & c))) | 0;
                x = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
            }
            h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += x;
        }
        function update(bytes) {
            length += bytes.length;
            let at = 0;
            if (filled) {
                const taken = Math.min(64 - filled, bytes.length);
                block.set(bytes.subarray(0, taken), filled);
                filled += taken;
                at = taken;
                if (filled < 64)
                    return;
                compress(block, 0);
                filled = 0;
            }
            for (; at + 64 <= bytes.length; at += 64)
                compress(bytes, at);
            block.set(bytes.subarray(at), 0);
            filled = bytes.length - at;
        }
        // The digest as Subresource Integrity writes it: "sha256-" and base64.
        function integrity() {
            const bits = length * 8;
            update(new Uint8Array([0x80]));
            while (filled !== 56)
                update(new Uint8Array([0]));
            const tail = new Uint8Array(8);
            for (let i = 0; i < 8; ++i)
                tail[7 - i] = Math.floor(bits / 2 ** (8 * i)) & 0xff;
            update(tail);
            let text = '';
            for (const word of h)
                text += String.fromCharCode(word >>> 24, (word >>> 16) & 0xff, (word >>> 8) & 0xff,
                                            word & 0xff);
            return `sha256-${btoa(text)}`;
        }
        return { update, integrity };
    }

    // The module's digest, fed as its bytes arrive, and given (asynchronously) as Subresource
    // Integrity writes it. The browser's own (crypto.subtle, in a secure context) hashes the
    // whole off the page's thread once it has arrived; in JavaScript (plain HTTP) the page's
    // thread does it, as the bytes arrive, and lets the page breathe between pieces (each a
    // few milliseconds on a slow phone) rather than hold it for the whole module.
    function moduleDigest() {
        if (self.crypto && crypto.subtle) {
            const pieces = [];
            return {
                update: async (bytes) => {
                    pieces.push(bytes);
                },
                integrity: async () => {
                    const whole = await new Blob(pieces).arrayBuffer();
                    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', whole));
                    return `sha256-${btoa(String.fromCharCode(...digest))}`;
                },
            };
        }
        const digest = sha256();
        let sinceBreath = 0;
        return {
            update: async (bytes) => {
                for (let at = 0; at < bytes.length; at += 65536) {
                    digest.update(bytes.subarray(at, at + 65536));
                    sinceBreath += Math.min(65536, bytes.length - at);
                    if (sinceBreath >= 262144) {
                        sinceBreath = 0;
                        await new Promise((resolve) => setTimeout(resolve));
                    }
                }
            },
            integrity: async () => digest.integrity(),
        };
    }

    // Thrown where a file was another release's: the page's first script has said so and waits
    // for the site.
    class SiteChanging extends Error {}
    // Thrown where the module cannot be fetched at all.
    class NeedsNetwork extends Error {}
    // The module's answer began but its bytes stopped coming (a site restarted, a dropped line).
    class CutOff extends Error {}
    // How long the page waits before it asks again for a module whose download was cut off, each
    // time: a restarting server is back within a second or two.
    const cutOffRetries = [1000, 3000];


    // A GPU reset, a driver update or a phone's browser reclaiming a background tab's graphics
    // loses the program's WebGL contexts, which Qt does not make again: the window would stay
    // blank. The page takes the program's window away at once, before it draws with a lost
    // context, says so and offers to start again. Qt's contexts are all made through getContext.
    function watchForLostGraphics() {
        const getContext = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
            const context = getContext.call(this, type, ...rest);
            if (context && /^(experimental-)?webgl/.test(type) && !this.litcubeWatched) {
                this.litcubeWatched = true;
                this.addEventListener('webglcontextlost', (event) => {
                    // Lets the browser give the context back, should it be asked to.
                    event.preventDefault();
                    if (lost)
                        return;
                    lost = true;
                    screen.remove();
                    // The program stops drawing: nothing it could draw would show.
                    if (instance && typeof instance.litcubeGraphicsLost === 'function')
                        instance.litcubeGraphicsLost();
                    offerRestart('The browser lost the program\'s graphics (the graphics card ' +
                                 'was reset, or the page was in the background too long).', true);
                });
            }
            return context;
        };
    }

    // The module, compiled, with a progress bar while its bytes arrive (first the answer the
    // page's first script asked for once the page had painted, where it did); asked for again,
    // twice, where its download is cut off.
    async function fetchModule(file) {
        for (const wait of cutOffRetries) {
            try {
                return await fetchModuleOnce(file);
            } catch (e) {
                if (!(e instanceof CutOff))
                    throw e;
            }
            await new Promise((resolve) => setTimeout(resolve, wait));
        }
        return fetchModuleOnce(file);
    }

    async function fetchModuleOnce(file) {
        // Not there to fetch: neither the site nor the browser's copy (offline, that copy not
        // whole) has it.
        const asked = self.litcubeModuleAnswer;
        self.litcubeModuleAnswer = null;
        const response = await (asked || fetch(address(file))).catch(() => {
            throw new NeedsNetwork();
        });
        if (!response.ok)
            throw new Error(`${file} did not arrive: ${response.status} ${response.statusText}`);
        // The answer's length where it is not compressed: what a whole answer brings.
        const sent = response.headers.get('Content-Encoding')
            ? 0 : Number(response.headers.get('Content-Length')) || 0;
        // The bar counts the module's bytes as the page is given them, decoded, against their
        // number in the release's record, whatever the site's compression; a page without one
        // (the benchmark's) takes the answer's length.
        const total = (files && files[file] && files[file].size) || sent;
        const bar = document.createElement('progress');
        bar.setAttribute('aria-label', 'Loading the program');
        // A bar with no value is indeterminate, and sweeps: at 0 from the start where the total
        // is known.
        if (total) {
            bar.max = total;
            bar.value = 0;
        }
        status.say(['Loading…', bar]);
        // The bar follows a copy of the answer as it arrives, and its bytes are hashed on the
        // way; the module is taken whole, when the browser has it all. (Reading the answer's own
        // stream to its end, Chromium would now and then report the request as canceled, all its
        // bytes received.)
        const progress = response.clone().body.getReader();
        const chunks = [];
        const hashed = (async () => {
            const digest = moduleDigest();
            let received = 0;
            for (;;) {
                const { done, value } = await progress.read();
                if (done)
                    break;
                await digest.update(value);
                chunks.push(value);
                received += value.length;
                if (total)
                    bar.value = Math.min(received, total);
            }
            return { integrity: await digest.integrity(), received };
        })();
        hashed.catch(() => {}); // a broken answer is said by what follows
        // Compiled as it arrives where the site sends it as WebAssembly, which lets the browser
        // keep the compiled code with a module it keeps (the service worker's copy).
        const compiled = /^application\/wasm\b/.test(response.headers.get('Content-Type') || '')
            ? WebAssembly.compileStreaming(response)
            : response.arrayBuffer().then((bytes) => WebAssembly.compile(bytes));
        // (Its failure is said below, after the bytes are counted: not an unhandled rejection.)
        compiled.catch(() => {});
        // Cut off: the answer's stream broke (Chromium), or ended short of its stated length
        // (Firefox ends it there as if whole).
        const read = await hashed.catch(() => null);
        if (!read || read.received < sent)
            throw new CutOff(file);
        const module = await compiled;
        const { integrity } = read;
        // Run only where the bytes are this release's: another release's module is never
        // started; the page waits for the site instead.
        const expected = integrityOf(file);
        if (expected && integrity !== expected) {
            self.litcubeSiteChanging(response);
            throw new SiteChanging(file);
        }
        moduleArrived = { address: address(file), chunks,
                          type: response.headers.get('Content-Type') || 'application/wasm' };
        say('Starting…');
        return module;
    }

    // Keeps the release in the browser for later visits, offline too (service-worker.js), where
    // the browser has service workers and the site allows them; otherwise the page is as it was.
    // A site whose policy refuses workers (worker-src 'none', a documented way to want none of
    // it) takes away what an earlier visit kept: the worker and its copies go, so that a returning
    // visitor's browser keeps nothing of the program (the worker itself does the same where the
    // site answers 404 or 410 for its script).
    async function keepForLaterVisits() {
        if (!version || !('serviceWorker' in navigator))
            return;
        // Noted for the page's first script: at the folder's address without its slash, a visit
        // is sent to the folder with it, where the worker answers it.
        const note = (kept) => {
            try {
                if (kept)
                    localStorage.setItem(workerKey, 'yes');
                else
                    localStorage.removeItem(workerKey);
            } catch (e) {
                // No storage for the page: such a visit goes on without the worker.
            }
        };
        // A page whose worker has unregistered itself (the site took it away): registering it
        // again would undo that (Chromium keeps the registration, and its worker serves on).
        if (navigator.serviceWorker.controller &&
            !(await navigator.serviceWorker.getRegistration().catch(() => null))) {
            note(false);
            return;
        }
        // Where the worker cannot keep this release: which file stopped it, for the site's
        // operator (a visitor needs to do nothing). And where its install asks for a file it
        // cannot find in the browser's cache: the page's own bytes of it.
        navigator.serviceWorker.addEventListener('message', (event) => {
            const wanted = event.data && event.data.litcubeWants;
            if (typeof wanted === 'string' && event.ports[0]) {
                handOver(wanted).catch(() => null).then((handed) => event.ports[0].postMessage(
                    handed, handed ? [handed.bytes] : []));
            }
            const file = event.data && event.data.litcubeNotKept;
            if (typeof file === 'string') {
                console.warn(`This release is not kept for offline use: the site's ${file} is ` +
                             'not the release\'s (the site has changed it, or is putting up ' +
                             'another release). Offline is off until the site serves the ' +
                             'release as it was built.');
            }
        });
        const registering = navigator.serviceWorker.register('service-worker.js');
        registering.then(() => note(true), async (error) => {
            note(false);
            // No worker on this site: the browser has said why, if at all.
            if (!error || error.name !== 'SecurityError')
                return;
            const registration = await navigator.serviceWorker.getRegistration();
            if (registration && registration.active)
                registration.active.postMessage('the site refuses workers');
        }).catch(() => {});
    }

    // The page's bytes of the file at ADDRESS (one of the record's), and their type, for the
    // worker's install: where a private window's cache is the page's alone, the worker would
    // otherwise download it again. The module as it arrived (the page holds it until the first
    // install that asks has it); another file read again from the page's own cache (or, where it
    // is not there, the site, as the worker would). Null where there is none.
    async function handOver(wanted) {
        if (moduleArrived && wanted === moduleArrived.address) {
            const { chunks, type } = moduleArrived;
            moduleArrived = null;
            return { bytes: await new Blob(chunks).arrayBuffer(), type };
        }
        if (!Object.values(files || {}).some((entry) => entry.address === wanted))
            return null;
        const answer = await fetch(wanted, { cache: 'force-cache' });
        if (!answer.ok)
            return null;
        return { bytes: await answer.arrayBuffer(), type: answer.headers.get('Content-Type') || '' };
    }

    function ended(exit) {
        // After a loss the page has said why the program stopped; where the module was another
        // release's, Qt's loader ends with that, and the page waits for the site.
        if (lost || status.waiting)
            return;
        screen.hidden = true;
        offerRestart(exit.crashed ? `The program stopped with an error: ${describe(exit.text)}`
                                  : 'The program has ended: its window was closed.',
                     exit.crashed);
    }

    // Where this page's files do not load from the site (a new release put up without them, or
    // failing) and a service worker controls it (a returning visitor's, which may keep a release
    // whole): the page asks again with ?kept, which the worker answers with a whole copy's page
    // without asking the site, and that release starts, as offline. Once: where the worker has
    // none whole it answers with the site's page, which then says what did not load.
    function startKept() {
        const worker = navigator.serviceWorker && navigator.serviceWorker.controller;
        const query = new URLSearchParams(location.search);
        if (!worker || query.has('kept'))
            return false;
        query.set('kept', '');
        location.replace(`${location.pathname}?${query}${location.hash}`);
        return true;
    }

    // Started from the copy a worker keeps after the site's release did not load (?kept): says
    // so below the window, and takes ?kept from the address, so that a reload asks the site.
    function sayStartedKept() {
        const query = new URLSearchParams(location.search);
        if (!query.has('kept'))
            return;
        query.delete('kept');
        history.replaceState(history.state, '',
                             `${location.pathname}${query.size ? `?${query}` : ''}${location.hash}`);
        if (status.say('The site\'s new release could not load: this is the release this browser ' +
                       'keeps.'))
            document.getElementById('status').classList.add('note');
    }

    // Whether page.css arrived and applies: without it the program's area has no size.
    async function styleArrived() {
        const link = document.getElementById('page-style');
        if (link && !link.dataset.arrived) {
            await new Promise((resolve) => {
                link.addEventListener('load', resolve);
                link.addEventListener('error', resolve);
            });
        }
        return getComputedStyle(screen).position === 'absolute';
    }

    async function start() {
        screen = document.getElementById('screen');
        say('Loading…');
        // The two scripts before this one: Qt's loader and the module's own.
        const missing = [['qtloader.js', typeof qtLoad === 'function'],
                         [`${moduleName}.js`, typeof window[`${moduleName}_entry`] === 'function']]
            .filter(([, loaded]) => !loaded).map(([name]) => name);
        if (!(await styleArrived()))
            missing.push('page.css');
        if (missing.length) {
            // Files that are there but were refused as another release's: the page's first
            // script waits for the site to be whole.
            if (self.litcubeRefused && (await self.litcubeRefused(missing)))
                return;
            if (startKept())
                return;
            const files = missing.length > 1 ? 'them' : 'the file';
            say(`The program could not start: ${missing.join(' and ')} did not load. Reload the ` +
                `page; if that does not help, the site is missing ${files}.`, true);
            return;
        }
        if (!self.litcubeWebGL) {
            say('This page draws with WebGL, which this browser does not offer or has turned ' +
                'off. Turn WebGL on, or open the page in a browser that has it.', true);
            return;
        }
        watchForLostGraphics();
        try {
            instance = await qtLoad({
                qt: {
                    module: fetchModule(`${moduleName}.wasm`),
                    entryFunction: window[`${moduleName}_entry`],
                    containerElements: [screen],
                    // No input method: the program takes no text, and Qt's hidden text field for
                    // one would be a Tab stop and take the focus from the window's buttons.
                    environment: { QT_IM_MODULE: 'none' },
                    onLoaded: () => {
                        // Started: a wait for the site, if there was one, is over (the key
                        // is the page's first script's, in index.html).
                        try {
                            sessionStorage.removeItem('litcube-site-wait');
                        } catch (e) {
                            // No storage for the page: nothing was kept.
                        }
                        status.hide();
                        sayStartedKept();
                        keepForLaterVisits();
                    },
                    onExit: ended,
                },
            });
        } catch (e) {
            // The module missing or failing on the site (not cut off, nor another release's).
            if (!(e instanceof CutOff) && !(e instanceof SiteChanging) && startKept())
                return;
            if (e instanceof NeedsNetwork)
                say('The program could not start: the site cannot be reached, and this ' +
                    'browser does not hold all of its files. Open the page once while online; ' +
                    'it then starts offline too.', true);
            else if (e instanceof CutOff)
                offerRestart(`The program could not start: ${e.message} did not arrive whole ` +
                             '(its download was cut off, and again when asked again).', true,
                             'Try again');
            else if (!(e instanceof SiteChanging))
                say(`The program could not start: ${describe(e)}`, true);
        }
    }

    // In Node, for the tests: the parts that need no page.
    if (exports) {
        Object.assign(exports, { sha256, moduleDigest });
        return;
    }
    // The page's scripts are added by its first one, so this may run before the page is read.
    if (document.readyState === 'loading')
        document.addEventListener('DOMContentLoaded', start);
    else
        start();
})(typeof module === 'object' && module.exports ? module.exports : null);
