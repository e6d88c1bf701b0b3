// Starts the program in the page: says so where the browser offers no WebGL, shows how much of the
// module has arrived while it loads, and when the program has ended says so and offers to start it
// again.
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

    function hasWebGL() {
        const canvas = document.createElement('canvas');
        try {
            return !!(canvas.getContext('webgl2') || canvas.getContext('webgl'));
        } catch (e) {
            return false;
        }
    }

    // The module, compiled, with a progress bar while its bytes arrive.
    async function fetchModule(url) {
        const response = await fetch(url);
        if (!response.ok)
            throw new Error(`${url}: ${response.status} ${response.statusText}`);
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
        const again = document.createElement('button');
        again.type = 'button';
        again.textContent = 'Start it again';
        again.addEventListener('click', () => location.reload());
        const text = exit.crashed ? `The program stopped with an error: ${exit.text}`
                                  : 'The program has ended: its window was closed.';
        status.replaceChildren(text, document.createElement('br'), again);
        status.classList.toggle('error', !!exit.crashed);
        status.hidden = false;
        again.focus();
    }

    async function start() {
        if (!hasWebGL()) {
            say('This page draws with WebGL, which this browser does not offer or has turned ' +
                'off. Turn WebGL on, or open the page in a browser that has it.', true);
            return;
        }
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
            say(`The program could not start: ${e.message || e}`, true);
        }
    }

    start();
})();
