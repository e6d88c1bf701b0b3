// Put into the page before its own scripts (by the drivers: puppeteer's evaluateOnNewDocument,
// and for WebKitGTK through tests/support/subpath-server --record): whether the page's style
// applies by the first animation frame in which its heading is there (the heading hidden for
// screen readers only, the status line in its place), in window.litcubeFirstFrameStyled; and
// where the browser reports layout shifts (Chromium), their sum over the load, in
// window.litcubeLayoutShift.
'use strict';

(function () {
    const check = () => {
        const heading = document.querySelector('h1');
        const status = document.getElementById('status');
        if (!heading || !status) {
            requestAnimationFrame(check);
            return;
        }
        window.litcubeFirstFrameStyled = getComputedStyle(heading).position === 'absolute' &&
            getComputedStyle(status).position === 'absolute';
    };
    requestAnimationFrame(check);
    const types = (window.PerformanceObserver && PerformanceObserver.supportedEntryTypes) || [];
    if (types.includes('layout-shift')) {
        window.litcubeLayoutShift = 0;
        new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) {
                if (!entry.hadRecentInput)
                    window.litcubeLayoutShift += entry.value;
            }
        }).observe({ type: 'layout-shift', buffered: true });
    }
})();

// The handover from the picture of the program's window (#early) to the window itself: when the
// program says its first frame is on the page (it calls window.litcubeFirstFrame, which the page
// defines), in that very task, before the browser shows anything more, the frame in the window's
// canvas (drawn into a picture of the canvas's own size, as a PNG data: address), and where the
// picture's parts and the window's are; in window.litcubeHandover. And whether the picture of the
// window was ever shown, in window.litcubeEarlySeen, looked at on each animation frame until then.
(function () {
    const all = (root, selector, out = []) => {
        root.querySelectorAll(selector).forEach((e) => out.push(e));
        root.querySelectorAll('*').forEach((e) => e.shadowRoot && all(e.shadowRoot, selector, out));
        return out;
    };
    const rect = (element) => {
        if (!element)
            return null;
        const r = element.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const shown = (element) => !!element && getComputedStyle(element).display !== 'none' &&
        getComputedStyle(element).visibility !== 'hidden';
    window.litcubeEarlySeen = false;
    const look = () => {
        if (window.litcubeHandover)
            return;
        if (shown(document.getElementById('early')))
            window.litcubeEarlySeen = true;
        requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
    let pageFunction = null;
    Object.defineProperty(window, 'litcubeFirstFrame', {
        configurable: true,
        set(f) { pageFunction = f; },
        get() {
            return function () {
                const canvas = all(document, 'canvas.qt-window-content')[0];
                const early = document.getElementById('early');
                const handover = { earlyShown: shown(early), frame: null };
                if (canvas) {
                    const copy = document.createElement('canvas');
                    copy.width = canvas.width;
                    copy.height = canvas.height;
                    copy.getContext('2d').drawImage(canvas, 0, 0);
                    handover.frame = copy.toDataURL('image/png');
                }
                const buttons = (elements) => elements.filter(shown).map(rect);
                handover.early = early && {
                    window: rect(early), name: rect(early.querySelector('.name')),
                    controls: buttons([...early.querySelectorAll('.control')]),
                    frame: rect(early.querySelector('.frame')),
                };
                handover.qt = {
                    window: rect(all(document, '.qt-window')[0]),
                    name: rect(all(document, '.title-bar .window-name')[0]),
                    controls: buttons(all(document, '.title-bar .action-button')),
                    frame: rect(canvas),
                };
                window.litcubeHandover = handover;
                if (pageFunction)
                    pageFunction.apply(this, arguments);
                handover.earlyAfter = shown(early);
            };
        },
    });
})();
