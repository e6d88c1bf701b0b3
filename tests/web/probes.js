// What the drivers read in the page, as functions that run there: puppeteer passes them to
// page.evaluate, W3C WebDriver (WebKitGTK) gets their source through inPage(). Each takes only
// plain values and returns a plain object.
'use strict';

// The window's parts, in the shadow DOM Qt puts its screen in: where they are, what they are
// named, and what the page's status line says.
function windowParts() {
    const all = (root, selector, out = []) => {
        root.querySelectorAll(selector).forEach((e) => out.push(e));
        root.querySelectorAll('*').forEach((e) => e.shadowRoot && all(e.shadowRoot, selector, out));
        return out;
    };
    const find = (selector) => all(document, selector)[0] || null;
    const rect = (element) => {
        if (!element)
            return null;
        const r = element.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const canvas = find('canvas.qt-window-content');
    const title = find('.title-bar .window-name');
    // The title bar's buttons that show, by their names.
    const buttons = {};
    for (const button of all(document, '.title-bar .action-button')) {
        if (getComputedStyle(button).display !== 'none')
            buttons[button.getAttribute('aria-label') || '(unnamed)'] = rect(button);
    }
    const screenElement = document.getElementById('screen');
    const status = document.getElementById('status');
    return {
        canvas: rect(canvas),
        backing: canvas ? { width: canvas.width, height: canvas.height } : null,
        windowTitle: title ? title.textContent : null,
        buttons,
        // A copy: WebDriver BiDi (Firefox) gives a second reference to one object as undefined.
        close: buttons.Close ? { ...buttons.Close } : null,
        frame: rect(find('.qt-window')),
        titleBar: rect(find('.title-bar')),
        corner: rect(find('.resize-outline.se')),
        viewport: { width: window.innerWidth, height: window.innerHeight },
        // Qt's own button that turns its accessibility on, if there is one.
        a11yButton: all(document, 'button').some((b) => b.textContent.includes('Screen Reader')),
        screenRole: screenElement ? screenElement.getAttribute('role') : null,
        screenName: screenElement ? screenElement.getAttribute('aria-label') : null,
        status: !status || status.hidden ? null : status.textContent,
        // What of it shows (the words that appear after a while are there, hidden, before).
        statusShown: !status || status.hidden ? null : status.innerText.trim(),
        dpr: window.devicePixelRatio,
        version: (self.litcubeRelease && self.litcubeRelease.version) || null,
    };
}

// The element that has the keyboard's focus, through shadow roots, as a visitor meets it: its
// name, whether it is inside aria-hidden, whether its focus indicator shows (an outline of 2 px
// or more) and whether anything covers it (the topmost element at its centre is it or inside it).
function focused() {
    let element = document.activeElement;
    while (element && element.shadowRoot && element.shadowRoot.activeElement)
        element = element.shadowRoot.activeElement;
    if (!element || element === document.body || element === document.documentElement)
        return { element: 'body' };
    let hidden = false;
    for (let e = element; e; e = e.parentElement || (e.getRootNode() && e.getRootNode().host))
        hidden = hidden || (e.getAttribute && e.getAttribute('aria-hidden') === 'true');
    const style = getComputedStyle(element);
    const r = element.getBoundingClientRect();
    const x = r.x + r.width / 2, y = r.y + r.height / 2;
    let top = document.elementFromPoint(x, y);
    while (top && top.shadowRoot) {
        const inner = top.shadowRoot.elementFromPoint(x, y);
        if (!inner || inner === top)
            break;
        top = inner;
    }
    return {
        element: element.tagName.toLowerCase(),
        name: element.getAttribute('aria-label') || element.textContent.trim(),
        insideAriaHidden: hidden,
        indicator: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
        uncovered: !!top && (top === element || element.contains(top)),
        inside: r.x >= 0 && r.y >= 0 && r.right <= window.innerWidth &&
            r.bottom <= window.innerHeight,
    };
}

// Runs axe-core (already in the page) over the document, shadow roots included, with TAGS' rules;
// the violations found, each with the elements it found it on.
async function audit(tags) {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags } });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact,
                                           nodes: v.nodes.map((n) => n.target) }));
}

// Loses every WebGL context of the page, as a GPU reset would; how many.
function loseContexts() {
    const canvases = [];
    const walk = (root) => {
        root.querySelectorAll('canvas').forEach((c) => canvases.push(c));
        root.querySelectorAll('*').forEach((e) => e.shadowRoot && walk(e.shadowRoot));
    };
    walk(document);
    let lost = 0;
    for (const canvas of canvases) {
        const gl = canvas.getContext('webgl2') || canvas.getContext('webgl');
        const extension = gl && gl.getExtension('WEBGL_lose_context');
        if (extension) {
            extension.loseContext();
            ++lost;
        }
    }
    return lost;
}

// What the page shows as text (its heading for screen readers left out), for JavaScript off.
function shownText() {
    const hidden = [...document.querySelectorAll('.visually-hidden')];
    hidden.forEach((e) => { e.hidden = true; });
    const text = document.body.innerText.trim();
    hidden.forEach((e) => { e.hidden = false; });
    return text;
}

// The tags of the WCAG 2.0 to 2.2 A and AA rules, and axe's best practices.
// The face the window's title is drawn in: the width of its text as shown, and of the same text
// at the same size in the system's sans-serif face and in a serif one, in the page.
function titleFont() {
    const find = (root) => {
        const found = root.querySelector('.title-bar .window-name');
        if (found)
            return found;
        for (const element of root.querySelectorAll('*')) {
            const inner = element.shadowRoot && find(element.shadowRoot);
            if (inner)
                return inner;
        }
        return null;
    };
    const title = find(document);
    if (!title)
        return null;
    const range = document.createRange();
    range.selectNodeContents(title);
    const widthIn = (family) => {
        const span = document.createElement('span');
        span.textContent = title.textContent;
        span.style.cssText = `position: absolute; white-space: nowrap; visibility: hidden;
            font-family: ${family}; font-size: ${getComputedStyle(title).fontSize};`;
        document.body.appendChild(span);
        const width = span.getBoundingClientRect().width;
        span.remove();
        return width;
    };
    return { text: title.textContent, shown: range.getBoundingClientRect().width,
             sans: widthIn('system-ui, sans-serif'), serif: widthIn('serif') };
}

const auditTags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];

// FN's source as the body of a W3C WebDriver script, called with the script's arguments.
function inPage(fn) {
    return `return (${fn.toString()}).apply(null, arguments);`;
}

// Whether the page's service worker controls it, is active, and keeps release VERSION (the page's
// own where none is given; of the build whose digest is DIGEST, where given) whole: the names of
// the browser's caches then, or null. A worker's copy is whole once the worker is no longer
// installing: it puts every file before it activates, and deletes the copy when one fails; the
// copies it does not keep are gone once it is activated.
async function releaseKept(version, digest) {
    const wanted = version || self.litcubeRelease.version;
    const registration = await navigator.serviceWorker.getRegistration();
    // The browser checks for a new worker after a navigation, in its own time: asked here, so
    // that a new worker the site now serves is installing before the answer is given. Offline
    // the check fails, and what is kept stays.
    if (registration && navigator.onLine)
        await registration.update().catch(() => {});
    if (!navigator.serviceWorker.controller || !registration || registration.installing ||
        registration.waiting || !registration.active || registration.active.state !== 'activated')
        return null;
    const names = await caches.keys();
    const whole = digest ? names.some((name) => name.endsWith(` ${wanted} ${digest}`))
        : names.some((name) => name.includes(` ${wanted} `));
    return whole ? names : null;
}

module.exports = { windowParts, focused, audit, auditTags, loseContexts, shownText, releaseKept,
                   titleFont,
                   inPage };
