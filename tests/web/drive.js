// Drives the web release in a real browser as a visitor would, for tst_web, and writes down what it
// saw: a report (report.json) and the frames it grabbed (PNG files), all in OUT_DIR, for the test to
// check against the frame model.
//
//   node drive.js BROWSER SCENARIO URL OUT_DIR [VARIANT...]
//
// BROWSER: chromium (Debian's, headless, WebGL on SwiftShader) or firefox (Debian's ESR, on the X
// display in $DISPLAY, WebGL on Mesa's llvmpipe), through puppeteer-core.
// SCENARIO:
//   visit    at a device pixel ratio of 1: the page's title, the window, its first frame, its
//            controls' sizes, axe-core's audit and (Chromium) the accessibility tree; the window
//            resized by dragging its frame's corner tall and narrow, then wide, then back to
//            268 x 268 (a later frame); closed by its title bar's button, the page's message and
//            the audit again; and started again from that message, its frame
//   keyboard the keyboard alone: Tab from the page's start through the window's buttons, Enter on
//            Maximize, Space on Restore, Enter on Close, and where the focus is at each step
//   hidpi    at a device pixel ratio of 2: the window and its first frame in device pixels
//   nowebgl  with WebGL turned off: the page's message
//   narrow   a page narrower and lower than the window (240 x 400): the window, its frame
//   shrink   loaded at 1280 x 800, then the page shrunk to 500 x 400: the window, its frame
//   turn     a phone (touch) loaded in landscape (640 x 360), then turned to portrait: the window;
//            its controls' sizes, and a tap on Close: the page's message
//   lost     the WebGL context lost: the page's message and how soon it came; then the page
//            resized, turned, zoomed (Chromium), hidden and shown, and keys pressed; started again
//            from the message, the frame
//   nojs     with JavaScript off: what the page shows
//   missing  (URL of tests/support/subpath-server --missing FILE) the page's message as shown,
//            and how soon it came
//   noslash  (URL without its final slash, of tests/support/subpath-server) the first frame;
//            in Chromium loaded 20 times in a row, every request of each load watched
//   offline  (URL: the release's folder, served by site.js) a first visit, until the service
//            worker has kept the release; (Chromium) the installability errors and the manifest;
//            the site taken away, and a second visit: its frame
//   noworker (URL of tests/support/subpath-server without the worker's file or with a policy
//            that forbids workers) the first frame, how the worker's registration ended, and a
//            second visit: what it ran and what the browser kept
//   app      (Chromium) the page opened as an app window (--app, the standalone window an
//            installed app opens in): its display mode and first frame
//   rollback (URL: the release's folder) marked copies of it served in turn as a site rolls
//            back and rebuilds: A, a later B, A again, C (A's version, other bytes), an earlier Z;
//            at each, a visit until that build is kept: what ran and which copies the worker kept
//   deploy   (URL: the release's folder; then FILE FROM TO [insecure], or "half") marked copies
//            of it (insecure: the page given no crypto.subtle, as over plain HTTP), A and
//            a later B, one site switching from release FROM to TO right after it has answered
//            FILE, or (half) serving B's page and page.js with A's other files until the test
//            puts B up whole: a first visit until the program runs, what it ran, and the page's
//            words while it waited; (half returning) the same for a visitor whose worker keeps
//            A, after a visit to A whole
//   damage   (URL: the release's folder) a visit until the release is kept; then its copy damaged
//            in the browser (page.js, index.html and the manifest changed, litcube.wasm cut
//            short, litcube.js, an icon and noscript.css deleted) and a visit: what ran, and
//            whether each entry is whole again; then one with the site gone
//   cleared  (URL: the release's folder) a visit until the release is kept; then the browser's
//            caches cleared, the worker still registered, and a visit: what ran and what is kept
//            after it; then one with the site gone
//   outage   (URL: the release's folder) a visit until the release is kept, then the site
//            answering the page with 503 (down for maintenance): what started; then taking the
//            connection and never answering: what started; then with 404 (the program taken
//            away): what the page shows
//   update   (URL: the release's folder) two marked copies of it served in turn, release A and
//            then B, a later version: a visit to A until it is kept, a visit after B is put in
//            its place, and one more with the site taken away; what each visit ran
//   firstvisit (URL: the release's folder; then "whole", "fails" or "none") a first visit to the
//            release; its service worker another release's (fails) or missing (none): until the
//            worker's install has ended, how it ended and every answer the server counted
//   contrast (then "light" or "dark") forced colours with that scheme (Chromium's emulation;
//            Firefox's own page colours): the title bar in screenshots as shown, with its first
//            button focused and with the pointer over Close, and how each button stands out
//   drag     (then "mouse" or "touch") the title bar dragged to each edge of the page and past
//            it: where the window's frame and buttons are after each
//   calm     under reduced motion: the transitions and animations set or running on the page
//            and in Qt's shadow tree, still and with the pointer over each button
//   fallback (URL: the release's folder) release A kept, then a later B; offline, B's copy
//            damaged (its module cut short): what ran, and its frame; then A's damaged too: what
//            the page says
// Every scenario runs under the release's Content-Security-Policy, which the servers send.
// Console errors, uncaught exceptions, failed requests and HTTP errors are reported in every one.
'use strict';

const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');
const probes = require('./probes.js');
const visit = require('./visit.js');
const { decodePng, pixelAt } = require('./png.js');
const site = require('./site.js');

const [browserName, scenario, url, outDir, ...variant] = process.argv.slice(2);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const firstPaintSource = fs.readFileSync(path.join(__dirname, 'first-paint.js'), 'utf8');
const report = { problems: [], frames: {}, phase: 'load' };

// The driver's primitives for visit.js, once the page is open.
let act = null;
const { waitFor } = visit;
const windowParts = () => act.parts();
const grabFrame = (name, width, height) =>
    visit.grabFrame(act, report, outDir, name, width, height);

// Whether the title bar's close button shows its image: one the page's policy blocked does not
// decode (an SVG without a size of its own has no natural width in Firefox, so that is not asked);
// and whether Qt's style sheet, which the policy allows by its hash, applies to the title bar.
async function look(page) {
    return page.evaluate(async () => {
        const find = (root) => {
            const found = root.querySelectorAll('.title-bar .image-button');
            if (found.length)
                return found[found.length - 1];
            for (const element of root.querySelectorAll('*')) {
                const inner = element.shadowRoot && find(element.shadowRoot);
                if (inner)
                    return inner;
            }
            return null;
        };
        const button = find(document);
        const images = button ? [...button.querySelectorAll('img')] : [];
        const decoded = await Promise.all(images.map((img) => img.decode().then(() => true,
                                                                                () => false)));
        const bar = button && button.parentElement;
        return { closeIconDrawn: decoded.length > 0 && decoded.every(Boolean),
                 qtStyleApplied: !!bar && getComputedStyle(bar).display === 'flex' &&
                     getComputedStyle(button).width === '24px' };
    });
}

// axe-core's audit of the page as it is now, under the page's policy (the audit runs as the
// driver's own script, which the policy does not govern).
async function auditPage(page) {
    await page.evaluate(axeSource);
    return page.evaluate(probes.audit, probes.auditTags);
}

// What a screen reader meets, in order (Chromium's accessibility tree): each node that has a
// role of its own or a name, as "role: name"; containers without either are left out.
function readingOrder(tree) {
    const out = [];
    const walk = (node) => {
        const plain = ['generic', 'none', 'InlineTextBox', 'LineBreak'].includes(node.role);
        if (!plain && !(node.role === 'StaticText' && out.length &&
                        out[out.length - 1].endsWith(`: ${node.name}`)))
            out.push(`${node.role}: ${node.name ?? ''}`);
        (node.children || []).forEach(walk);
    };
    walk(tree);
    return out;
}

// Presses KEY (Shift+KEY with Shift held) and says where the focus went.
async function press(page, key) {
    const [modifier, name] = key.includes('+') ? key.split('+') : [null, key];
    if (modifier)
        await page.keyboard.down(modifier);
    await page.keyboard.press(name);
    if (modifier)
        await page.keyboard.up(modifier);
    return page.evaluate(probes.focused);
}

// Makes a frame hidden then shown again, as switching to another tab and back does.
async function hideAndShow(browser, page) {
    const other = await browser.newPage();
    await other.bringToFront();
    await other.close();
    await page.bringToFront();
}

// Whether the window's frame, its title bar and its close button lie inside the page.
function inside(parts) {
    const within = (r) => r && r.x >= 0 && r.y >= 0 &&
        r.x + r.width <= parts.viewport.width + 0.5 && r.y + r.height <= parts.viewport.height + 0.5;
    return within(parts.frame) && within(parts.titleBar) && within(parts.close);
}

// Waits for the window to lie inside the page, then grabs its frame as NAME at whatever size the
// program gave it, and notes where it lay.
async function grabInside(page, name) {
    report.phase = name;
    const parts = await waitFor(`the window inside the page (${name})`, async () => {
        const p = await windowParts();
        return p.canvas && p.frame && p.close && inside(p) ? p : null;
    });
    await grabFrame(name, Math.round(parts.canvas.width), Math.round(parts.canvas.height));
    report.placed = report.placed || {};
    report.placed[name] = { frame: parts.frame, close: parts.close, titleBar: parts.titleBar,
                            client: parts.canvas, viewport: parts.viewport };
}

// Drags the window's bottom-right corner so that its client area becomes WIDTH x HEIGHT.
async function dragCornerTo(page, width, height) {
    const { from, to } = await visit.cornerDrag(act, width, height);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 12 });
    await page.mouse.up();
}

async function launch() {
    const noWebGL = scenario === 'nowebgl';
    if (browserName === 'chromium') {
        return puppeteer.launch({
            executablePath: '/usr/bin/chromium',
            headless: true,
            args: ['--no-sandbox', '--enable-unsafe-swiftshader', '--use-angle=swiftshader',
                   '--window-size=1024,768', ...(noWebGL ? ['--disable-webgl'] : []),
                   ...(scenario === 'app' ? [`--app=${url}`] : [])],
        });
    }
    return puppeteer.launch({
        browser: 'firefox',
        executablePath: '/usr/bin/firefox-esr',
        headless: false,
        args: ['--width=1024', '--height=768'],
        extraPrefsFirefox: { 'webgl.disabled': noWebGL, 'webgl.force-enabled': !noWebGL,
                             'javascript.enabled': scenario !== 'nojs',
                             ...firefoxDisplayPrefs() },
    });
}

// Firefox's settings for the display modes: its high-contrast colours (the page's own replaced by
// the visitor's, light or dark, as forced colours) and reduced motion.
function firefoxDisplayPrefs() {
    if (scenario === 'contrast') {
        const dark = variant[0] === 'dark';
        return { 'browser.display.document_color_use': 2,
                 'browser.display.foreground_color': dark ? '#ffffff' : '#000000',
                 'browser.display.background_color': dark ? '#000000' : '#ffffff',
                 'layout.css.prefers-color-scheme.content-override': dark ? 0 : 1 };
    }
    if (scenario === 'calm')
        return { 'ui.prefersReducedMotion': 1 };
    if (scenario === 'drag' && variant[0] === 'touch')
        return { 'dom.w3c_touch_events.enabled': 1 };
    return {};
}

// Chromium's emulation of the same.
function chromiumMediaFeatures() {
    if (scenario === 'contrast')
        return [{ name: 'forced-colors', value: 'active' },
                { name: 'prefers-color-scheme', value: variant[0] }];
    if (scenario === 'calm')
        return [{ name: 'prefers-reduced-motion', value: 'reduce' }];
    return [];
}

// WCAG's contrast ratio of two colours ([r, g, b], 0-255).
function contrast(a, b) {
    const luminance = ([r, g, bl]) => {
        const c = [r, g, bl].map((v) => {
            const s = v / 255;
            return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
}

// How each of the title bar's buttons (named in PARTS) stands out in the screenshot SHOT of the
// title bar at BAR: against the bar's own colour (its commonest pixel), the highest contrast
// of the button's pixels and how many pixels reach 3:1; and, for a FOCUSED button, the share of
// its edge (where its 2 px focus ring is drawn, inside it) that reaches 3:1.
function standOut(shot, bar, parts, focused) {
    const image = decodePng(shot);
    const scale = image.width / bar.width;
    const counts = new Map();
    for (let y = 0; y < image.height; ++y) {
        for (let x = 0; x < image.width; ++x) {
            const key = pixelAt(image, x, y).slice(0, 3).join(',');
            counts.set(key, (counts.get(key) || 0) + 1);
        }
    }
    const background = [...counts].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
    const result = { background };
    for (const [name, rect] of Object.entries(parts.buttons)) {
        const x0 = Math.round((rect.x - bar.x) * scale);
        const y0 = Math.round((rect.y - bar.y) * scale);
        const w = Math.round(rect.width * scale);
        const h = Math.round(rect.height * scale);
        let best = 1;
        let strong = 0;
        let edge = 0;
        let strongEdge = 0;
        for (let y = y0; y < y0 + h; ++y) {
            for (let x = x0; x < x0 + w; ++x) {
                if (x < 0 || y < 0 || x >= image.width || y >= image.height)
                    continue;
                const ratio = contrast(pixelAt(image, x, y), background);
                best = Math.max(best, ratio);
                strong += ratio >= 3;
                const ring = Math.min(x - x0, y - y0, x0 + w - 1 - x, y0 + h - 1 - y) < 2 * scale;
                if (ring) {
                    ++edge;
                    strongEdge += ratio >= 3;
                }
            }
        }
        result[name] = { contrast: Math.round(best * 100) / 100, strongPixels: strong,
                         ...(name === focused ? { ringShare: strongEdge / Math.max(1, edge) }
                                              : {}) };
    }
    return result;
}

// The release's record of its files (packaging/web/record), and its version.
function recordOf(folder) {
    return JSON.parse(fs.readFileSync(path.join(folder, 'release.json'), 'utf8'));
}
function versionOf(folder) {
    return recordOf(folder).version;
}

// What the page that started ran: its release's version, the marks of the files it ran (none for
// an unmarked release; site.js), and whether a service worker answered it.
function whatRan(page) {
    return page.evaluate(() => ({
        // (The page of a release before the record had its version on its <html>.)
        version: (self.litcubeRelease && self.litcubeRelease.version) ||
            document.documentElement.dataset.version,
        scripts: self.releaseMarks || {},
        style: getComputedStyle(document.documentElement).getPropertyValue('--release-mark')
            .trim().replace(/"/g, ''),
        module: self.moduleMark,
        controlled: !!navigator.serviceWorker.controller,
    }));
}

// Waits until the service worker controls the page and keeps release VERSION whole; the names
// of the caches then.
function keptWhole(page, version, digest) {
    return waitFor(`the release ${version} kept`,
                   () => page.evaluate(probes.releaseKept, version, digest));
}

// The module of each copy the browser keeps (of release VERSION alone, where given) cut short.
function cutModuleShort(page, version = null) {
    return page.evaluate(async (wanted) => {
        for (const name of await caches.keys()) {
            if (!name.startsWith('litcube ') || (wanted && !name.includes(` ${wanted} `)))
                continue;
            const cache = await caches.open(name);
            const module = await (await cache.match('litcube.wasm')).arrayBuffer();
            await cache.put('litcube.wasm', new Response(module.slice(0, 1000),
                { headers: { 'Content-Type': 'application/wasm' } }));
        }
    }, version);
}

// The release a folder's service worker keeps, its part of the release's record: its version, its
// files with their integrities, and the digest that names its copy in the browser.
function workerRelease(folder) {
    const worker = fs.readFileSync(path.join(folder, 'service-worker.js'), 'utf8');
    return JSON.parse(/const release = (\{[\s\S]*?\});/.exec(worker)[1]);
}

// The policies of the release folders A and B as one: each directive with the sources of both.
function bothPolicies(a, b) {
    const directives = new Map();
    for (const folder of [a, b]) {
        const policy = fs.readFileSync(path.join(folder, 'content-security-policy.txt'), 'utf8');
        for (const directive of policy.trim().split(/\s*;\s*/)) {
            const [name, ...sources] = directive.split(/\s+/);
            const known = directives.get(name) || [];
            directives.set(name, [...known, ...sources.filter((s) => !known.includes(s))]);
        }
    }
    return [...directives].map(([name, sources]) => [name, ...sources].join(' ')).join('; ');
}

// The answers the site counted in LOG (tests/support/subpath-server --count), from the FROMth on.
function answersIn(log, from = 0) {
    const text = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim() : '';
    return (text ? text.split('\n') : []).slice(from).map((line) => {
        const [name, status, bytes, asked] = line.split(' ');
        return { name, status: Number(status), bytes: Number(bytes), asked };
    });
}

async function started() {
    await waitFor('the program to start', async () => (await windowParts()).status === null);
}

async function main() {
    fs.mkdirSync(outDir, { recursive: true });
    // The scenarios that change the site under the page serve it themselves.
    let served = null;
    let pageUrl = url;
    const releases = {};
    let siteFolder = url;
    let halfFolder = null;
    // Options the site keeps when it switches folders.
    let lasting = [];
    const answersLog = path.join(outDir, 'answers.log');
    if (['offline', 'update', 'rollback', 'deploy', 'outage', 'damage', 'cleared', 'firstvisit',
         'fallback'].includes(scenario)) {
        let first = url;
        if (!['offline', 'outage', 'damage', 'cleared'].includes(scenario)) {
            const version = versionOf(url);
            const shifted = (by) => version.replace(/\d+$/, (n) => String(Number(n) + by));
            releases.a = { folder: path.join(outDir, 'release-a'), version };
            releases.b = { folder: path.join(outDir, 'release-b'), version: shifted(1) };
            if (scenario === 'rollback') {
                releases.c = { folder: path.join(outDir, 'release-c'), version };
                releases.z = { folder: path.join(outDir, 'release-z'), version: shifted(-1) };
            }
            // Release A the real release before the record, as its own commit built it
            // ($LITCUBE_PREVIOUS_RELEASE): its page and its worker's code, unmarked.
            const previous = scenario === 'deploy' && variant.includes('previous');
            for (const [mark, release] of Object.entries(releases)) {
                if (previous && mark === 'a')
                    continue;
                site.markedCopy(url, release.folder, release.version, mark);
                release.digest = recordOf(release.folder).digest;
            }
            if (previous) {
                const folder = process.env.LITCUBE_PREVIOUS_RELEASE;
                const page = fs.readFileSync(path.join(folder, 'index.html'), 'utf8');
                releases.a = { folder, version: /data-version="([^"]+)"/.exec(page)[1] };
            }
            first = releases.a.folder;
        }
        let options = [];
        if (scenario === 'deploy' && variant[0] === 'half') {
            // B's page and page.js with A's rest, or B's page and all it runs but the module; each
            // answer counted, on a site with or without validators.
            first = path.join(outDir, 'release-half');
            const news = variant[1] === 'scripts'
                ? ['index.html', 'page.js', 'page.css', 'qtloader.js', 'litcube.js']
                : ['index.html', 'page.js'];
            site.halfDeployed(releases.a.folder, releases.b.folder, news, first);
            halfFolder = first;
            fs.rmSync(answersLog, { force: true });
            // A site putting up a release whose policy differs sends both releases' hashes
            // while it may serve either page (docs/web.md).
            lasting = ['--count', answersLog, '--policy',
                       bothPolicies(releases.a.folder, releases.b.folder),
                       ...(variant.includes('novalidators') ? ['--no-validators'] : [])];
            // A returning visitor: A whole first, kept by its worker.
            if (variant[2] === 'returning')
                first = releases.a.folder;
        } else if (scenario === 'deploy') {
            const [file, from, to] = variant;
            first = releases[from].folder;
            options = ['--switch-after', file, '--to', releases[to].folder];
        } else if (scenario === 'firstvisit') {
            // The site of one release whole; with its service worker another release's
            // ("fails": the worker's install cannot succeed); or without one ("none"). Each
            // answer is counted.
            first = path.join(outDir, 'release-site');
            site.halfDeployed(releases.a.folder, releases.b.folder,
                              variant[0] === 'fails' ? ['service-worker.js'] : [], first);
            fs.rmSync(answersLog, { force: true });
            options = ['--count', answersLog,
                       ...(variant[0] === 'none' ? ['--missing', 'service-worker.js'] : [])];
        }
        siteFolder = first;
        served = await site.serve(first, options, lasting);
        pageUrl = served.url;
    }
    const browser = await launch();
    try {
        // The app window Chromium opened, or a tab.
        const page = scenario === 'app'
            ? await waitFor('the app window', async () =>
                (await browser.pages()).find((p) => p.url().startsWith(url)))
            : await browser.newPage();
        // The module's custom section of a marked release, as the page compiles it; and how the
        // page's registration of its service worker ended.
        await page.evaluateOnNewDocument(firstPaintSource);
        // A page without the browser's digest, as over plain HTTP: it hashes the module itself.
        if (variant.includes('insecure')) {
            await page.evaluateOnNewDocument(() => {
                Object.defineProperty(Crypto.prototype, 'subtle', { get: () => undefined });
            });
        }
        await page.evaluateOnNewDocument(() => {
            if (self.ServiceWorkerContainer) {
                const register = ServiceWorkerContainer.prototype.register;
                ServiceWorkerContainer.prototype.register = function (...args) {
                    const registering = register.apply(this, args);
                    registering.then(() => { self.workerOutcome = 'registered'; },
                                     (error) => { self.workerOutcome = `refused: ${error}`; });
                    return registering;
                };
            }
            for (const name of ['compile', 'compileStreaming']) {
                const original = WebAssembly[name];
                WebAssembly[name] = async function (...args) {
                    const module = await original.apply(this, args);
                    const marks = WebAssembly.Module.customSections(module, 'litcube-release');
                    self.moduleMark = marks.length ? new TextDecoder().decode(marks[0]) : '';
                    return module;
                };
            }
        });
        act = {
            parts: () => page.evaluate(probes.windowParts),
            focused: () => page.evaluate(probes.focused),
            press: (key) => press(page, key),
            shoot: async (clip) => Buffer.from(
                await page.screenshot({ clip, type: 'png', captureBeyondViewport: false })),
        };
        page.on('console', (message) => {
            if (message.type() === 'error')
                report.problems.push(`console error: ${message.text()}`);
        });
        page.on('pageerror', (error) => report.problems.push(`uncaught: ${error.message}`));
        page.on('requestfailed', (request) => {
            report.problems.push(`request failed: ${request.url()} ` +
                                 `(${request.failure()?.errorText}) during ${report.phase}`);
        });
        page.on('response', (response) => {
            if (response.status() >= 400)
                report.problems.push(`HTTP ${response.status()}: ${response.url()}`);
        });
        // The site taken away, and a visit: what it ran, once its frame is drawn.
        const visitOffline = async () => {
            report.phase = 'offline';
            await served.stop();
            await page.goto(pageUrl, { waitUntil: 'load' });
            await started();
            const ran = await whatRan(page);
            await grabFrame('offline', 268, 268);
            return ran;
        };
        const viewports = {
            narrow: { width: 240, height: 400 },
            shrink: { width: 1280, height: 800 },
            turn: { width: 640, height: 360, isMobile: true, hasTouch: true },
        };
        await page.setViewport({ width: 1024, height: 768,
                                 deviceScaleFactor: scenario === 'hidpi' ? 2 : 1,
                                 ...viewports[scenario] });
        // Through Chromium's own protocol: puppeteer knows no forced-colors.
        if (browserName === 'chromium' && chromiumMediaFeatures().length) {
            await (await page.createCDPSession()).send('Emulation.setEmulatedMedia',
                                                        { features: chromiumMediaFeatures() });
        }
        if (scenario === 'drag' && browserName === 'chromium' && variant[0] === 'touch')
            await page.setViewport({ width: 1024, height: 768, hasTouch: true });
        // Firefox has JavaScript turned off by its preference, set at its start.
        if (scenario === 'nojs' && browserName === 'chromium')
            await page.setJavaScriptEnabled(false);
        // The main frame's navigations (the deploy scenario counts them).
        const navigations = [];
        page.on('framenavigated', (frame) => {
            if (frame === page.mainFrame())
                navigations.push(frame.url());
        });
        // With JavaScript off the browser's own requests (an icon) come after the load: the
        // network is waited on to be quiet, so that whether it made them is not a matter of timing.
        await page.goto(pageUrl, { waitUntil: scenario === 'nojs' ? 'networkidle0' : 'load' });
        report.title = await page.title();

        if (scenario === 'nojs') {
            // Nothing runs: what shows is what the page's markup and style sheets give.
            report.shown = await page.evaluate(probes.shownText);
            return;
        }
        if (scenario === 'deploy') {
            report.releases = releases;
            // The page reloads itself once the site is whole: a probe may meet a page that is
            // going away.
            const tolerant = (probe) => async () => {
                try {
                    return await probe();
                } catch (e) {
                    return null;
                }
            };
            const said = new Set();
            const watch = async () => {
                const parts = await windowParts();
                if (parts.statusShown)
                    said.add(parts.statusShown);
                // Started: the status hidden and the program's window there.
                return parts.status === null && parts.canvas ? parts : null;
            };
            // What the site sent from its FROMth answer on: the page's navigations to it and
            // the module's bytes (to the page and to the worker).
            const sent = (from) => {
                const answers = answersIn(answersLog, from);
                return {
                    pages: answers.filter((a) => a.name === 'index.html' && a.asked === 'document')
                        .length,
                    moduleBytes: answers.filter((a) => a.name === 'litcube.wasm')
                        .reduce((sum, a) => sum + a.bytes, 0),
                    answers: answers.length,
                };
            };
            if (variant[0] === 'half' && variant[2] === 'returning') {
                await started();
                report.firstRan = await whatRan(page);
                await keptWhole(page, releases.a.version);
                report.phase = 'half deployed, a return';
                await served.switchTo(halfFolder);
                fs.rmSync(answersLog, { force: true });
                navigations.length = 0;
                await page.goto(pageUrl, { waitUntil: 'load' });
            }
            if (variant[0] === 'half') {
                const halfSince = Date.now();
                await waitFor('the page to wait for the site', tolerant(async () => {
                    await watch();
                    return [...said].some((words) => /putting up a new release/.test(words));
                }));
                // 40 s of the half-deployed site: what the page and its worker make it send.
                while (Date.now() - halfSince < 40000) {
                    await new Promise((resolve) => setTimeout(resolve, 1000));
                    await tolerant(watch)();
                }
                report.half = { navigations: navigations.length, ...sent(0) };
                // Still waiting, the program not started with the mixed files.
                report.waitingBeforeWhole = (await windowParts()).status !== null;
                report.phase = 'the site whole';
                const wholeFrom = report.half.answers;
                navigations.length = 0;
                await served.switchTo(releases.b.folder);
                await waitFor('the program to start', tolerant(watch));
                report.whole = { navigations: navigations.length, ...sent(wholeFrom) };
            }
            await waitFor('the program to start', tolerant(watch));
            report.ran = await whatRan(page);
            report.said = [...said];
            report.sizes = { a: fs.statSync(path.join(releases.a.folder, 'litcube.wasm')).size,
                             b: fs.statSync(path.join(releases.b.folder, 'litcube.wasm')).size };
            return;
        }
        if (scenario === 'contrast') {
            await started();
            report.modes = await page.evaluate(() => ({
                forced: matchMedia('(forced-colors: active)').matches,
                dark: matchMedia('(prefers-color-scheme: dark)').matches,
            }));
            const look = async (name, focused) => {
                const parts = await windowParts();
                const bar = parts.titleBar;
                const shot = await act.shoot(bar);
                fs.writeFileSync(path.join(outDir, `${name}.png`), shot);
                return standOut(shot, bar, parts, focused);
            };
            report.looks = { shown: await look('title-bar') };
            // The first Tab stop: the window's first button, its focus ring drawn.
            const focus = await act.press('Tab');
            report.looks.focused = await look('title-bar-focused', focus.name);
            report.looks.focusedName = focus.name;
            const close = (await windowParts()).buttons.Close;
            await page.mouse.move(close.x + close.width / 2, close.y + close.height / 2);
            report.looks.hovered = await look('title-bar-hovered');
            return;
        }
        if (scenario === 'drag') {
            await started();
            // The title bar taken by a point of its own (not a button), and moved with the
            // pointer, or a finger, to each edge of the page and past it.
            const viewport = (await windowParts()).viewport;
            const drag = async (target) => {
                // Firefox's driver moves a pointer only within the page: "past" is its edge.
                const to = browserName === 'firefox'
                    ? { x: Math.min(Math.max(target.x, 0), viewport.width - 1),
                        y: Math.min(Math.max(target.y, 0), viewport.height - 1) }
                    : target;
                const parts = await windowParts();
                const from = { x: parts.titleBar.x + 40,
                               y: parts.titleBar.y + parts.titleBar.height / 2 };
                if (variant[0] === 'touch') {
                    await page.touchscreen.touchStart(from.x, from.y);
                    for (let step = 1; step <= 8; ++step)
                        await page.touchscreen.touchMove(from.x + (to.x - from.x) * step / 8,
                                                         from.y + (to.y - from.y) * step / 8);
                    await page.touchscreen.touchEnd();
                } else {
                    await page.mouse.move(from.x, from.y);
                    await page.mouse.down();
                    await page.mouse.move(to.x, to.y, { steps: 8 });
                    await page.mouse.up();
                }
                const after = await windowParts();
                return { to, frame: after.frame, buttons: after.buttons };
            };
            const edges = [
                ['right edge', { x: viewport.width - 1, y: viewport.height / 2 }],
                ['past the right edge', { x: viewport.width + 200, y: viewport.height / 2 }],
                ['bottom edge', { x: viewport.width / 2, y: viewport.height - 1 }],
                ['past the bottom right corner',
                 { x: viewport.width + 200, y: viewport.height + 200 }],
                ['left edge', { x: 0, y: viewport.height / 2 }],
                ['past the left edge', { x: -200, y: viewport.height / 2 }],
                ['top edge', { x: viewport.width / 2, y: 0 }],
                ['past the top left corner', { x: -200, y: -200 }],
            ];
            report.viewport = viewport;
            report.drags = {};
            for (const [name, to] of edges) {
                report.phase = `a drag to the ${name}`;
                report.drags[name] = await drag(to);
            }
            return;
        }
        if (scenario === 'calm') {
            await started();
            // With a pointer over each button in turn (where Qt's style would fade the glyph),
            // the transitions and animations that run, and those any element of the page or of
            // Qt's shadow tree would run: none has a duration.
            const running = () => page.evaluate(() => {
                const found = [];
                const visit = (root) => {
                    for (const element of root.querySelectorAll('*')) {
                        const style = getComputedStyle(element);
                        const longest = (list) => Math.max(...list.split(',').map(parseFloat));
                        if (longest(style.transitionDuration) > 0)
                            found.push(`${element.className || element.tagName}: transition ` +
                                       `${style.transitionProperty} ${style.transitionDuration}`);
                        if (style.animationName !== 'none' && longest(style.animationDuration) > 0)
                            found.push(`${element.className || element.tagName}: animation ` +
                                       `${style.animationName} ${style.animationDuration}`);
                        if (element.shadowRoot)
                            visit(element.shadowRoot);
                    }
                    for (const animation of root.getAnimations ? root.getAnimations() : [])
                        found.push(`running: ${animation.constructor.name}`);
                };
                visit(document);
                return found;
            });
            report.motion = { still: await running() };
            for (const [name, rect] of Object.entries((await windowParts()).buttons)) {
                await page.mouse.move(rect.x + rect.width / 2, rect.y + rect.height / 2);
                report.motion[name] = await running();
            }
            return;
        }
        if (scenario === 'firstvisit') {
            await started();
            // Until the worker's install has ended: its copy made, or given up (a first install
            // that fails leaves no registration).
            report.worker = await waitFor('the worker\'s install to end', () => page.evaluate(
                async () => {
                    if (!self.workerOutcome || self.workerOutcome !== 'registered')
                        return self.workerOutcome || null;
                    const registration = await navigator.serviceWorker.getRegistration();
                    if (!registration)
                        return 'install failed';
                    if (registration.active)
                        return 'active';
                    return registration.installing || registration.waiting ? null
                                                                            : 'install failed';
                }));
            report.kept = await page.evaluate(() => caches.keys());
            report.releases = releases;
            // The files the site's own release keeps (A's: the failing worker is B's).
            report.keptFiles = Object.keys(workerRelease(releases.a.folder).files);
            report.sizes = Object.fromEntries(fs.readdirSync(siteFolder).map(
                (name) => [name, fs.statSync(path.join(siteFolder, name)).size]));
            report.answers = answersIn(answersLog);
            return;
        }
        if (scenario === 'missing') {
            const started = Date.now();
            report.status = await waitFor('the page\'s message', async () => {
                const status = (await windowParts()).statusShown;
                return status && /(could|did) not start/.test(status) ? status : null;
            });
            report.statusAfterMs = Date.now() - started;
            return;
        }
        if (scenario === 'noslash' && browserName === 'chromium') {
            // Each load's requests, failed ones among them, are watched by the handlers above.
            for (let load = 1; load < 20; ++load) {
                report.phase = `load ${load + 1}`;
                await page.goto(url, { waitUntil: 'load' });
                await started();
            }
            report.loads = 20;
        }
        if (scenario === 'narrow' || scenario === 'noslash') {
            await grabInside(page, 'first');
            return;
        }
        if (scenario === 'shrink' || scenario === 'turn') {
            await grabInside(page, 'first');
            const [width, height] = scenario === 'shrink' ? [500, 400] : [360, 640];
            await page.setViewport({ ...viewports[scenario], width, height });
            await grabInside(page, 'after');
            if (scenario === 'turn') {
                // A finger on the window's controls (Chromium's touch emulation; puppeteer has
                // none for Firefox).
                const parts = await windowParts();
                report.controls = { buttons: parts.buttons, corner: parts.corner };
                if (browserName !== 'chromium')
                    return;
                await page.touchscreen.tap(parts.close.x + parts.close.width / 2,
                                           parts.close.y + parts.close.height / 2);
                report.closed = await visit.statusSaying(
                    act, 'the page\'s message after a tap on Close', 'ended');
            }
            return;
        }

        if (scenario === 'nowebgl') {
            report.status = await waitFor('the page\'s message', async () =>
                (await windowParts()).status?.includes('WebGL') &&
                (await windowParts()).status);
            return;
        }
        const first = await grabFrame('first', 268, 268);
        Object.assign(report, { windowTitle: first.windowTitle, client: first.canvas,
                                backing: first.backing, dpr: first.dpr, look: await look(page),
                                version: first.version,
                                screenRole: first.screenRole, screenName: first.screenName,
                                a11yButton: first.a11yButton,
                                controls: { buttons: first.buttons, corner: first.corner } });
        if (scenario === 'app') {
            report.standalone =
                await page.evaluate(() => matchMedia('(display-mode: standalone)').matches);
            return;
        }
        if (scenario === 'noworker') {
            report.worker = await waitFor('the worker\'s registration to end', () =>
                page.evaluate(() => self.workerOutcome || null));
            report.phase = 'second visit';
            await page.goto(url, { waitUntil: 'load' });
            await started();
            report.ran = [await whatRan(page)];
            report.kept = await page.evaluate(() => caches.keys());
            return;
        }
        // What a screen reader is given (Chromium's tree; Firefox's is not reachable through
        // puppeteer).
        if (browserName === 'chromium') {
            const tree = await page.accessibility.snapshot({ interestingOnly: false });
            report.readingOrder = readingOrder(tree);
        }
        if (scenario === 'lost') {
            report.phase = 'lost';
            const lostAt = Date.now();
            report.lostContexts = await page.evaluate(probes.loseContexts);
            report.lost = await visit.statusSaying(
                act, 'the page\'s message after the context was lost', 'lost');
            report.lostMessageAfterMs = Date.now() - lostAt;
            // What a visitor may do next: nothing of it may throw or log an error (the handlers
            // above). The browser's window resized, the phone turned, zoomed, the tab hidden and
            // shown, keys pressed; then some time for what the program would still do.
            report.phase = 'after the loss';
            await page.setViewport({ width: 700, height: 500 });
            await page.setViewport({ width: 500, height: 700 });
            await page.setViewport({ width: 1024, height: 768 });
            if (browserName === 'chromium') {
                const cdp = await page.createCDPSession();
                await cdp.send('Emulation.setPageScaleFactor', { pageScaleFactor: 2 });
                await cdp.send('Emulation.setPageScaleFactor', { pageScaleFactor: 1 });
            }
            await hideAndShow(browser, page);
            for (const key of ['a', 'ArrowLeft', 'Escape', 'Shift'])
                await page.keyboard.press(key);
            await new Promise((resolve) => setTimeout(resolve, 1500));
            report.afterLoss = (await windowParts()).status;
            const again = await page.$('#status button');
            await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), again.click()]);
            await grabFrame('restarted', 268, 268);
            return;
        }
        if (scenario === 'keyboard') {
            // From the page's start, as a visitor who only has a keyboard.
            await page.evaluate(() => document.activeElement && document.activeElement.blur());
            await visit.keyboardPath(act, report);
            return;
        }
        if (scenario === 'offline') {
            await started();
            await grabFrame('online', 268, 268);
            report.kept = await keptWhole(page, versionOf(url));
            if (browserName === 'chromium') {
                const cdp = await page.createCDPSession();
                report.installability =
                    (await cdp.send('Page.getInstallabilityErrors')).installabilityErrors;
                const manifest = await cdp.send('Page.getAppManifest');
                report.manifest = { url: manifest.url, errors: manifest.errors,
                                    parsed: JSON.parse(manifest.data || 'null') };
                // The app's identity, as Chromium keys an installed app.
                report.appId = (await cdp.send('Page.getAppId')).appId;
            }
            report.ran = [await visitOffline()];
            return;
        }
        if (scenario === 'damage') {
            await started();
            await keptWhole(page, versionOf(url));
            const files = recordOf(url).files;
            const damaged = ['page.js', 'litcube.wasm', 'litcube.js', 'index.html',
                             'manifest.webmanifest', 'icon-192.png', 'noscript.css'];
            await page.evaluate(async () => {
                for (const name of await caches.keys()) {
                    if (!name.startsWith('litcube '))
                        continue;
                    const cache = await caches.open(name);
                    for (const [file, type] of [['page.js', 'text/javascript'],
                                                ['index.html', 'text/html'],
                                                ['manifest.webmanifest', 'application/json']]) {
                        await cache.put(file, new Response(`not the release's ${file}`,
                                                           { headers: { 'Content-Type': type } }));
                    }
                    for (const file of ['litcube.js', 'icon-192.png', 'noscript.css'])
                        await cache.delete(file);
                }
            });
            await cutModuleShort(page);
            // Whether each damaged entry holds its file's bytes again.
            const whole = () => page.evaluate(async (names, hashes) => {
                const result = {};
                for (const name of await caches.keys()) {
                    if (!name.startsWith('litcube '))
                        continue;
                    const cache = await caches.open(name);
                    for (const file of names) {
                        const entry = await cache.match(file);
                        const digest = entry ? new Uint8Array(await crypto.subtle.digest(
                            'SHA-256', await entry.arrayBuffer())) : null;
                        result[file] = !!digest &&
                            `sha256-${btoa(String.fromCharCode(...digest))}` === hashes[file].integrity;
                    }
                }
                return result;
            }, damaged, files);
            report.damaged = await whole();
            report.phase = 'online, the copy damaged';
            await page.goto(pageUrl, { waitUntil: 'load' });
            await started();
            report.ran = [await whatRan(page)];
            // The worker heals its copy after it has answered the visit: until it has, or the
            // wait's time is up (and the test sees what is still damaged).
            report.healed = await waitFor('the copy healed', async () => {
                const now = await whole();
                return Object.values(now).every(Boolean) ? now : null;
            }).catch(() => whole());
            report.ran.push(await visitOffline());
            return;
        }
        if (scenario === 'cleared') {
            // The browser's storage for the site cleared while the worker stays registered (a
            // visitor's "Clear browsing data" for cached files, a browser short of space): a
            // visit online fills the copy again, and the next one offline runs from it.
            await started();
            await keptWhole(page, versionOf(url));
            await page.evaluate(async () => {
                for (const name of await caches.keys())
                    await caches.delete(name);
            });
            report.phase = 'online, the storage cleared';
            await page.goto(pageUrl, { waitUntil: 'load' });
            await started();
            report.ran = [await whatRan(page)];
            report.kept = await waitFor('the copy filled again', () => page.evaluate(async () => {
                const names = await caches.keys();
                return names.length ? names : null;
            })).catch(() => []);
            await keptWhole(page, versionOf(url)).catch(() => null);
            report.ran.push(await visitOffline());
            return;
        }
        if (scenario === 'outage') {
            await started();
            await keptWhole(page, versionOf(url));
            report.phase = 'the site down';
            await served.restartWith(['--unavailable']);
            await page.goto(pageUrl, { waitUntil: 'load' });
            await started();
            report.unavailable = await whatRan(page);
            await grabFrame('unavailable', 268, 268);
            // A site that takes the connection and never answers: the kept page, after the
            // worker's wait for the site.
            report.phase = 'the site silent';
            await served.restartWith(['--silent']);
            await page.goto(pageUrl, { waitUntil: 'load' });
            await started();
            report.silent = await whatRan(page);
            report.phase = 'the program gone';
            await served.restartWith(['--gone']);
            const answer = await page.goto(pageUrl, { waitUntil: 'load' });
            report.gone = { status: answer.status(), text: await page.evaluate(
                () => document.body.innerText.trim().slice(0, 200)) };
            // The site's own error page: its 404 is what the test expects here.
            report.problems = report.problems.filter((problem) => !/\b404\b/.test(problem));
            return;
        }
        if (scenario === 'rollback') {
            report.releases = releases;
            report.steps = [];
            for (const [i, mark] of ['a', 'b', 'a', 'c', 'z'].entries()) {
                report.phase = `release ${mark}`;
                if (i > 0) {
                    await served.switchTo(releases[mark].folder);
                    await page.goto(pageUrl, { waitUntil: 'load' });
                }
                await started();
                const ran = await whatRan(page);
                const names = await keptWhole(page, releases[mark].version, releases[mark].digest);
                // Each copy of this folder, by the release whose build it is.
                const kept = names.filter((name) => name.startsWith('litcube '))
                    .map((name) => Object.keys(releases).find(
                        (m) => name.endsWith(` ${releases[m].version} ${releases[m].digest}`)) ||
                        name);
                report.steps.push({ served: mark, ran, kept });
            }
            return;
        }
        if (scenario === 'fallback') {
            report.releases = releases;
            await started();
            await keptWhole(page, releases.a.version);
            report.phase = 'the later release';
            await served.switchTo(releases.b.folder);
            await page.goto(pageUrl, { waitUntil: 'load' });
            await started();
            report.kept = await keptWhole(page, releases.b.version);
            report.phase = 'offline, the current copy damaged';
            await served.stop();
            await cutModuleShort(page, releases.b.version);
            await page.goto(pageUrl, { waitUntil: 'load' });
            await started();
            report.ran = await whatRan(page);
            await grabFrame('older copy', 268, 268);
            report.phase = 'offline, no copy whole';
            await cutModuleShort(page, releases.a.version);
            await page.goto(pageUrl, { waitUntil: 'load' });
            report.status =
                await visit.statusSaying(act, 'the page\'s message', 'could not start');
            return;
        }
        if (scenario === 'update') {
            report.releases = releases;
            report.ran = [];
            await started();
            report.ran.push(await whatRan(page));
            await keptWhole(page, releases.a.version);
            report.phase = 'the later release';
            await served.switchTo(releases.b.folder);
            await page.goto(pageUrl, { waitUntil: 'load' });
            await started();
            report.ran.push(await whatRan(page));
            report.kept = await keptWhole(page, releases.b.version);
            report.ran.push(await visitOffline());
            return;
        }
        if (scenario !== 'visit')
            return;
        report.firstPaint = await page.evaluate(() => ({
            styled: window.litcubeFirstFrameStyled ?? null,
            layoutShift: window.litcubeLayoutShift ?? null,
        }));
        report.audit = { started: await auditPage(page) };

        await dragCornerTo(page, 160, 320);
        await grabFrame('tall', 160, 320);
        await dragCornerTo(page, 420, 210);
        await grabFrame('wide', 420, 210);
        await dragCornerTo(page, 268, 268);
        await grabFrame('later', 268, 268);

        const before = await windowParts();
        await page.mouse.click(before.close.x + before.close.width / 2,
                               before.close.y + before.close.height / 2);
        report.closed = await visit.statusSaying(act, 'the page\'s message after closing', 'ended');
        report.audit.closed = await auditPage(page);
        const again = await page.$('#status button');
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), again.click()]);
        await grabFrame('restarted', 268, 268);
    } catch (error) {
        report.problems.push(`driver: ${error.message}`);
    } finally {
        fs.writeFileSync(path.join(outDir, 'report.json'), JSON.stringify(report, null, 2));
        await browser.close();
        if (served)
            await served.stop();
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
