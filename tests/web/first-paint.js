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
