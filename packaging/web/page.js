// Starts the program in the page: says so where the browser offers no WebGL, or where the
// program's files did not load, shows how much of the module has arrived while it loads, says so
// when the browser lost the program's graphics, and when the program has ended says so and offers
// to start it again.
'use strict';

(function () {
    // The module the page runs: litcube, or another built the same way (the benchmark's).
    const moduleName = document.currentScript.dataset.module || 'litcube';
    const screen = document.getElementById('screen');
    const status = document.getElementById('status');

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
        let lost = false;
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
                    offerRestart('The browser lost the program\'s graphics (the graphics card ' +
                                 'was reset, or the page was in the background too long).', true);
                });
            }
            return context;
        };
    }

    // The module, compiled, with a progress bar while its bytes arrive.
    async function fetchModule(url) {
        const response = await fetch(url);
        if (!response.ok)
            throw new Error(`${url} did not arrive: ${response.status} ${response.statusText}`);
        // A server that compresses the module gives the compressed length, or none.
        const total = response.headers.get('Content-Encoding')
            ? 0 : Number(response.headers.get('Content-Length')) || 0;
        const bar = document.createElement('progress');
        if (total)
            bar.max = total;
        status.replaceChildren('Loading…', bar);
        const reader = response.body.getReader();
        const chunks = [];
        let received = 0;
        for (;;) {
            const { done, value } = await reader.read();
            if (done)
                break;
            chunks.push(value);
            received += value.length;
            if (total)
                bar.value = Math.min(received, total);
        }
        const bytes = new Uint8Array(received);
        let offset = 0;
        for (const chunk of chunks) {
            bytes.set(chunk, offset);
            offset += chunk.length;
        }
        say('Starting…');
        return WebAssembly.compile(bytes);
    }

    function ended(exit) {
        screen.hidden = true;
        offerRestart(exit.crashed ? `The program stopped with an error: ${describe(exit.text)}`
                                  : 'The program has ended: its window was closed.',
                     exit.crashed);
    }

    async function start() {
        say('Loading…');
        // The two scripts before this one: Qt's loader and the module's own.
        const missing = [['qtloader.js', typeof qtLoad === 'function'],
                         [`${moduleName}.js`, typeof window[`${moduleName}_entry`] === 'function']]
            .filter(([, loaded]) => !loaded).map(([name]) => name);
        if (missing.length) {
            say(`The program could not start: ${missing.join(' and ')} did not load. Reload the ` +
                'page; if that does not help, the site is missing the file.', true);
            return;
        }
        if (!hasWebGL()) {
            say('This page draws with WebGL, which this browser does not offer or has turned ' +
                'off. Turn WebGL on, or open the page in a browser that has it.', true);
            return;
        }
        watchForLostGraphics();
        try {
            await qtLoad({
                qt: {
                    module: fetchModule(`${moduleName}.wasm`),
                    entryFunction: window[`${moduleName}_entry`],
                    containerElements: [screen],
                    onLoaded: () => { status.hidden = true; },
                    onExit: ended,
                },
            });
        } catch (e) {
            say(`The program could not start: ${describe(e)}`, true);
        }
    }

    start();
})();
