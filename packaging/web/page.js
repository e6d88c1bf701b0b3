// Starts the program in the page: says so where the browser offers no WebGL, or where the
// program's files did not load, shows how much of the module has arrived while it loads, says so
// when the browser lost the program's graphics, and when the program has ended says so and offers
// to start it again.
'use strict';

(function () {
    // The module the page runs: litcube, or another built the same way (the benchmark's); and
    // the release's version, with which its files are asked for (see index.html).
    const moduleName = document.documentElement.dataset.module || 'litcube';
    const version = document.documentElement.dataset.version;
    const ofRelease = (file) => (version ? `${file}?v=${version}` : file);
    let screen = null;
    let status = null;
    // The running program, once started; and whether its graphics were lost.
    let instance = null;
    let lost = false;

    function say(text, isError) {
        status.replaceChildren(text);
        status.classList.toggle('error', !!isError);
        status.hidden = false;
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

    // "Start it again", below TEXT.
    function offerRestart(text, isError) {
        const again = document.createElement('button');
        again.type = 'button';
        again.textContent = 'Start it again';
        again.addEventListener('click', () => location.reload());
        status.replaceChildren(text, document.createElement('br'), again);
        status.classList.toggle('error', !!isError);
        status.hidden = false;
        again.focus();
    }

    function hasWebGL() {
        const canvas = document.createElement('canvas');
        try {
            return !!(canvas.getContext('webgl2') || canvas.getContext('webgl'));
        } catch (e) {
            return false;
        }
    }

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

    // The module, compiled, with a progress bar while its bytes arrive.
    async function fetchModule(file) {
        const response = await fetch(ofRelease(file));
        if (!response.ok)
            throw new Error(`${file} did not arrive: ${response.status} ${response.statusText}`);
        // A server that compresses the module gives the compressed length, or none.
        const total = response.headers.get('Content-Encoding')
            ? 0 : Number(response.headers.get('Content-Length')) || 0;
        const bar = document.createElement('progress');
        bar.setAttribute('aria-label', 'Loading the program');
        if (total)
            bar.max = total;
        status.replaceChildren('Loading…', bar);
        // The bar follows a copy of the answer as it arrives; the module is taken whole, when the
        // browser has it all. (Reading the answer's own stream to its end, Chromium would now and
        // then report the request as canceled, all its bytes received.)
        const progress = response.clone().body.getReader();
        (async () => {
            let received = 0;
            for (;;) {
                const { done, value } = await progress.read();
                if (done)
                    break;
                received += value.length;
                if (total)
                    bar.value = Math.min(received, total);
            }
        })().catch(() => {}); // a broken answer is said by what follows
        // Compiled as it arrives where the site sends it as WebAssembly, which lets the browser
        // keep the compiled code with a module it keeps (the service worker's copy).
        if (/^application\/wasm\b/.test(response.headers.get('Content-Type') || '')) {
            const module = await WebAssembly.compileStreaming(response);
            say('Starting…');
            return module;
        }
        const bytes = await response.arrayBuffer();
        say('Starting…');
        return WebAssembly.compile(bytes);
    }

    // Keeps the release in the browser for later visits, offline too (service-worker.js), where
    // the browser has service workers and the site allows them; otherwise the page is as it was.
    function keepForLaterVisits() {
        if (!version || !('serviceWorker' in navigator))
            return;
        navigator.serviceWorker.register('service-worker.js').catch(() => {
            // No worker on this site (or not over HTTPS): the browser has said why, if at all.
        });
    }

    function ended(exit) {
        // After a loss the page has said why the program stopped.
        if (lost)
            return;
        screen.hidden = true;
        offerRestart(exit.crashed ? `The program stopped with an error: ${describe(exit.text)}`
                                  : 'The program has ended: its window was closed.',
                     exit.crashed);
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
        status = document.getElementById('status');
        say('Loading…');
        // The two scripts before this one: Qt's loader and the module's own.
        const missing = [['qtloader.js', typeof qtLoad === 'function'],
                         [`${moduleName}.js`, typeof window[`${moduleName}_entry`] === 'function']]
            .filter(([, loaded]) => !loaded).map(([name]) => name);
        if (!(await styleArrived()))
            missing.push('page.css');
        if (missing.length) {
            const files = missing.length > 1 ? 'them' : 'the file';
            say(`The program could not start: ${missing.join(' and ')} did not load. Reload the ` +
                `page; if that does not help, the site is missing ${files}.`, true);
            return;
        }
        if (!hasWebGL()) {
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
                        status.hidden = true;
                        keepForLaterVisits();
                    },
                    onExit: ended,
                },
            });
        } catch (e) {
            say(`The program could not start: ${describe(e)}`, true);
        }
    }

    // The page's scripts are added by its first one, so this may run before the page is read.
    if (document.readyState === 'loading')
        document.addEventListener('DOMContentLoaded', start);
    else
        start();
})();
