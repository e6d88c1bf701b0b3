// Put first into the page by tests/support/subpath-server --record, for WebKitGTK, whose W3C
// WebDriver reports no console messages, exceptions or requests: writes down in the page what a
// visitor's browser would report as going wrong (uncaught errors, unhandled rejections,
// Content-Security-Policy violations, console errors, files that did not load), in
// window.litcubeProblems, for tests/web/drive-webkit.js to read.
'use strict';

(function () {
    const problems = [];
    window.litcubeProblems = problems;
    // An element's failed load does not bubble: it is caught on its way down.
    window.addEventListener('error', (event) => {
        const target = event.target;
        if (target && target !== window && (target.src || target.href))
            problems.push(`did not load: ${target.src || target.href}`);
        else
            problems.push(`uncaught: ${event.message}`);
    }, true);
    window.addEventListener('unhandledrejection', (event) => {
        const reason = event.reason;
        problems.push(`unhandled rejection: ${(reason && reason.message) || reason}`);
    });
    // Fired at the element the policy blocked, in Qt's shadow root too (the event is composed).
    document.addEventListener('securitypolicyviolation', (event) => {
        problems.push(`policy violation: ${event.violatedDirective} ${event.blockedURI}`);
    }, true);
    const error = console.error;
    console.error = function (...args) {
        problems.push(`console error: ${args.join(' ')}`);
        return error.apply(this, args);
    };
})();
