// Drives the web release in a real browser as a visitor would, for tst_web, and writes down what it
// saw: a report (report.json) and the frames it grabbed (PNG files), all in OUT_DIR, for the test to
// check against the frame model.
//
//   node drive.js BROWSER SCENARIO FOLDER ADDRESS OUT_DIR [VARIANT...]
//
// BROWSER: chromium (Debian's, headless, WebGL on SwiftShader) or firefox (Debian's ESR, on the X
// display in $DISPLAY, WebGL on Mesa's llvmpipe), through puppeteer-core. FOLDER is the release,
// ADDRESS the site that serves it at its root (packaging/web/serve). SCENARIO is one of the table
// below, each with the site it is visited on and its steps; what each one is for, and what
// tst_web checks in its report, is the test plan in docs/web.md.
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
const { workerRelease, answersIn } = site;

const [browserName, scenario, folder, address, outDir, ...variant] = process.argv.slice(2);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const firstPaintSource = fs.readFileSync(path.join(__dirname, 'first-paint.js'), 'utf8');
const report = { problems: [], console: [], frames: {}, phase: 'load' };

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

// Whether PAGE shows its picture of the program's window (#early).
function earlyShown(page) {
    return page.evaluate(() => {
        const early = document.getElementById('early');
        return !!early && getComputedStyle(early).display !== 'none';
    });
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

// Waits for the program to start: the page's status gone.
async function started(s) {
    await waitFor('the program to start', async () => (await s.act.parts()).status === null);
}

// The page at its site's address again, once the program has started.
async function visitAgain(s, phase) {
    s.report.phase = phase;
    await s.page.goto(s.pageUrl, { waitUntil: 'load' });
    await started(s);
}

// A first visit until the service worker keeps release VERSION whole (of DIGEST, where given);
// the names of the caches then.
async function visitUntilKept(s, version, digest) {
    await started(s);
    return keptWhole(s.page, version, digest);
}

// The marked releases MARKS put up one after the other, each visited until its build is kept: at
// each, what ran, the copies the worker kept (each by the release whose build it is) and what
// MORE adds.
async function releaseSteps(s, marks, more = async () => ({})) {
    const { releases } = s;
    s.report.releases = releases;
    s.report.steps = [];
    for (const [i, mark] of marks.entries()) {
        s.report.phase = `release ${mark}`;
        if (i > 0)
            await deployAndVisit(s, releases[mark].folder, `release ${mark}`);
        await started(s);
        const ran = await whatRan(s.page);
        const names = await keptWhole(s.page, releases[mark].version, releases[mark].digest);
        const kept = names.filter((name) => name.startsWith('litcube '))
            .map((name) => Object.keys(releases).find(
                (m) => name.endsWith(` ${releases[m].version} ${releases[m].digest}`)) || name);
        s.report.steps.push({ served: mark, ran, kept, ...(await more()) });
    }
}

// The site given release folder NEXT (a deployment), and a visit to it.
async function deployAndVisit(s, next, phase) {
    s.report.phase = phase;
    await s.served.switchTo(next);
    await visitAgain(s, phase);
}

// The site taken away, and a visit: what it ran, once its frame is drawn.
async function visitOffline(s) {
    s.report.phase = 'offline';
    await s.served.stop();
    await visitAgain(s, 'offline');
    const ran = await whatRan(s.page);
    await grabFrame('offline', 268, 268);
    return ran;
}

// The window's first frame at 268 x 268 and what the window is (its title, its client area and
// backing store, its controls, its look under the policy); and what a screen reader is given
// (Chromium's tree; Firefox's is not reachable through puppeteer).
async function firstLook(s) {
    const first = await grabFrame('first', 268, 268);
    Object.assign(s.report, { windowTitle: first.windowTitle, client: first.canvas,
                              backing: first.backing, dpr: first.dpr, look: await look(s.page),
                              version: first.version,
                              screenRole: first.screenRole, screenName: first.screenName,
                              a11yButton: first.a11yButton,
                              controls: { buttons: first.buttons, corner: first.corner } });
    if (browserName === 'chromium') {
        const tree = await s.page.accessibility.snapshot({ interestingOnly: false });
        s.report.readingOrder = readingOrder(tree);
    }
}

// "Start it again" from the page's message: the reload's frame.
async function startAgain(s) {
    const again = await s.page.$('#status button');
    await Promise.all([s.page.waitForNavigation({ waitUntil: 'load' }), again.click()]);
    await grabFrame('restarted', 268, 268);
}

// Marked copies of the release in OUT_DIR for the scenarios that deploy one release over
// another: A (this release's version), B (a later one) and, with MORE, C (A's version, other
// bytes) and Z (an earlier one). With "previous" among the variants, A is the real release before
// the record, as its own commit built it ($LITCUBE_PREVIOUS_RELEASE): its page and its worker's
// code, unmarked.
function markedReleases(more = false, padding = 0) {
    const version = versionOf(folder);
    const shifted = (by) => version.replace(/\d+$/, (n) => String(Number(n) + by));
    const releases = { a: { folder: path.join(outDir, 'release-a'), version },
                       b: { folder: path.join(outDir, 'release-b'), version: shifted(1) } };
    if (more) {
        releases.c = { folder: path.join(outDir, 'release-c'), version };
        releases.z = { folder: path.join(outDir, 'release-z'), version: shifted(-1) };
    }
    const previous = variant.includes('previous');
    for (const [mark, release] of Object.entries(releases)) {
        if (previous && mark === 'a')
            continue;
        site.markedCopy(folder, release.folder, release.version, mark, padding);
        release.digest = recordOf(release.folder).digest;
    }
    if (previous) {
        const before = process.env.LITCUBE_PREVIOUS_RELEASE;
        const page = fs.readFileSync(path.join(before, 'index.html'), 'utf8');
        releases.a = { folder: before, version: /data-version="([^"]+)"/.exec(page)[1] };
    }
    return releases;
}

// A site of the marked releases (markedReleases, with MORE), kept in S, that starts with A.
function siteOfMarkedReleases(s, more = false, padding = 0) {
    s.releases = markedReleases(more, padding);
    return s.releases.a.folder;
}

// The scenarios. Each has its site:
//   root     the release at the root of ADDRESS (packaging/web/serve)
//   subpath  the release under /demo/litcube of tests/support/subpath-server, which does not
//            redirect to the final slash: its address without the slash
//   server   the same with the slash, the server given the scenario's variants as its options
//   own      the release served by the scenario itself, which changes the site under the page:
//            its open(s) makes the site's first folder and returns [folder, options, lasting]
//            (options the site keeps when it switches folders), or the folder alone
// its browsers where not both, what the browser is started with (webgl, javascript, app,
// viewport, media: Chromium's emulated media features, prefs: Firefox's preferences), and its
// steps, run(s) after the page's first load, given the state of the visit (browser, page, act,
// served, pageUrl, report, releases, answersLog, navigations).
const scenarios = {
    visit: {
        site: 'root',
        async run(s) {
            await firstLook(s);
            s.report.titleFont = await s.page.evaluate(probes.titleFont);
            s.report.firstPaint = await s.page.evaluate(() => ({
                styled: window.litcubeFirstFrameStyled ?? null,
                layoutShift: window.litcubeLayoutShift ?? null,
            }));
            s.report.audit = { started: await auditPage(s.page) };
            await dragCornerTo(s.page, 160, 320);
            await grabFrame('tall', 160, 320);
            await dragCornerTo(s.page, 420, 210);
            await grabFrame('wide', 420, 210);
            await dragCornerTo(s.page, 268, 268);
            await grabFrame('later', 268, 268);
            const before = await windowParts();
            await s.page.mouse.click(before.close.x + before.close.width / 2,
                                     before.close.y + before.close.height / 2);
            s.report.closed =
                await visit.statusSaying(act, 'the page\'s message after closing', 'ended');
            s.report.audit.closed = await auditPage(s.page);
            await startAgain(s);
        },
    },
    keyboard: {
        site: 'root',
        async run(s) {
            await firstLook(s);
            // From the page's start, as a visitor who only has a keyboard.
            await s.page.evaluate(() => document.activeElement && document.activeElement.blur());
            await visit.keyboardPath(act, s.report);
        },
    },
    hidpi: {
        site: 'root',
        viewport: { deviceScaleFactor: 2 },
        run: firstLook,
    },
    nowebgl: {
        site: 'root',
        webgl: false,
        async run(s) {
            s.report.status = await waitFor('the page\'s message', async () =>
                (await windowParts()).status?.includes('WebGL') && (await windowParts()).status);
        },
    },
    narrow: {
        site: 'root',
        viewport: { width: 240, height: 400 },
        run: (s) => grabInside(s.page, 'first'),
    },
    shrink: {
        site: 'root',
        viewport: { width: 1280, height: 800 },
        async run(s) {
            await grabInside(s.page, 'first');
            await s.page.setViewport({ width: 500, height: 400 });
            await grabInside(s.page, 'after');
        },
    },
    turn: {
        site: 'root',
        viewport: { width: 640, height: 360, isMobile: true, hasTouch: true },
        async run(s) {
            await grabInside(s.page, 'first');
            await s.page.setViewport({ width: 360, height: 640, isMobile: true, hasTouch: true });
            await grabInside(s.page, 'after');
            // A finger on the window's controls (Chromium's touch emulation; puppeteer has none
            // for Firefox).
            const parts = await windowParts();
            s.report.controls = { buttons: parts.buttons, corner: parts.corner };
            if (browserName !== 'chromium')
                return;
            // Each button tapped at its inner edge, where the other is nearest: Maximize at its
            // right, then Restore (in its place), then Close at its left.
            const edge = (rect, right) => s.page.touchscreen.tap(
                right ? rect.x + rect.width - 1 : rect.x + 1, rect.y + rect.height / 2);
            // The window's parts once NAME is among its buttons (or it has ended) and its buttons
            // have stayed where they are for 600 ms: laid out, and at a person's pace (a tap on
            // Restore a few hundred milliseconds after the one on Maximize did nothing; one a
            // second after it works, at its edge as at its centre).
            const settled = async (name) => {
                let last = '';
                let since = 0;
                return waitFor(`the button ${name}`, async () => {
                    const now = await windowParts();
                    if (now.status !== null)
                        return now;
                    const where = JSON.stringify(now.buttons);
                    if (!now.buttons[name] || where !== last) {
                        [last, since] = [where, Date.now()];
                        return null;
                    }
                    return Date.now() - since >= 600 ? now : null;
                });
            };
            await edge(parts.buttons.Maximize, true);
            const maximized = await settled('Restore');
            s.report.afterMaximizeTap = { buttons: Object.keys(maximized.buttons),
                                          status: maximized.status };
            if (maximized.buttons.Restore) {
                await edge(maximized.buttons.Restore, true);
                const restored = await settled('Maximize');
                s.report.afterRestoreTap = { buttons: Object.keys(restored.buttons),
                                             status: restored.status };
            }
            const close = (await windowParts()).buttons.Close;
            await edge(close, false);
            s.report.closed =
                await visit.statusSaying(act, 'the page\'s message after a tap on Close', 'ended');
        },
    },
    lost: {
        site: 'root',
        async run(s) {
            await firstLook(s);
            s.report.phase = 'lost';
            const lostAt = Date.now();
            s.report.lostContexts = await s.page.evaluate(probes.loseContexts);
            s.report.lost = await visit.statusSaying(
                act, 'the page\'s message after the context was lost', 'lost');
            s.report.lostMessageAfterMs = Date.now() - lostAt;
            // What a visitor may do next: nothing of it may throw or log an error. The browser's
            // window resized, the phone turned, zoomed, the tab hidden and shown, keys pressed;
            // then some time for what the program would still do.
            s.report.phase = 'after the loss';
            await s.page.setViewport({ width: 700, height: 500 });
            await s.page.setViewport({ width: 500, height: 700 });
            await s.page.setViewport({ width: 1024, height: 768 });
            if (browserName === 'chromium') {
                const cdp = await s.page.createCDPSession();
                await cdp.send('Emulation.setPageScaleFactor', { pageScaleFactor: 2 });
                await cdp.send('Emulation.setPageScaleFactor', { pageScaleFactor: 1 });
            }
            await hideAndShow(s.browser, s.page);
            for (const key of ['a', 'ArrowLeft', 'Escape', 'Shift'])
                await s.page.keyboard.press(key);
            await new Promise((resolve) => setTimeout(resolve, 1500));
            s.report.afterLoss = (await windowParts()).status;
            await startAgain(s);
        },
    },
    nojs: {
        site: 'root',
        javascript: false,
        // The browser's own requests (an icon) come after the load: the network is waited on to
        // be quiet, so that whether it made them is not a matter of timing.
        waitUntil: 'networkidle0',
        async run(s) {
            // Nothing runs: what shows is what the page's markup and style sheets give.
            s.report.shown = await s.page.evaluate(probes.shownText);
        },
    },
    missing: {
        site: 'server',
        async run(s) {
            const since = Date.now();
            s.report.status = await waitFor('the page\'s message', async () => {
                const status = (await windowParts()).statusShown;
                return status && /(could|did) not start/.test(status) ? status : null;
            });
            s.report.statusAfterMs = Date.now() - since;
        },
    },
    noslash: {
        site: 'subpath',
        async run(s) {
            if (browserName === 'chromium') {
                // Each load's requests, failed ones among them, are watched by the handlers.
                for (let load = 1; load < 20; ++load)
                    await visitAgain(s, `load ${load + 1}`);
                s.report.loads = 20;
            }
            await grabInside(s.page, 'first');
        },
    },
    noworker: {
        site: 'server',
        async run(s) {
            await firstLook(s);
            s.report.worker = await waitFor('the worker\'s registration to end', () =>
                s.page.evaluate(() => self.workerOutcome || null));
            await visitAgain(s, 'second visit');
            s.report.ran = [await whatRan(s.page)];
            s.report.kept = await s.page.evaluate(() => caches.keys());
        },
    },
    optout: {
        site: 'own',
        open: () => folder,
        // A returning visitor whose browser keeps the release, on a site that then wants none of
        // it: the worker's file taken away ("missing": a 404), or a policy that refuses workers
        // ("policy": worker-src 'none'). A visit online: what ran; then, once they are gone (or
        // the wait's time is up), the registrations and copies left; then a visit with the site
        // gone: how the navigation ended.
        async run(s) {
            await visitUntilKept(s, versionOf(folder));
            const policy = fs.readFileSync(path.join(folder, 'content-security-policy.txt'),
                                           'utf8').trim();
            await s.served.restartWith(variant[0] === 'policy'
                ? ['--policy', `${policy}; worker-src 'none'`]
                : ['--missing', 'service-worker.js']);
            await visitAgain(s, 'online, the site wanting no worker');
            s.report.ran = await whatRan(s.page);
            const left = () => s.page.evaluate(async () => ({
                registrations: (await navigator.serviceWorker.getRegistrations()).length,
                kept: (await caches.keys()).filter((name) => name.startsWith('litcube')),
            }));
            s.report.left = await waitFor('the worker and its copies gone', async () => {
                const now = await left();
                return now.registrations === 0 && now.kept.length === 0 ? now : null;
            }).catch(left);
            s.report.phase = 'offline';
            await s.served.stop();
            s.report.offline = await s.page.goto(s.pageUrl, { waitUntil: 'load' })
                .then((answer) => `HTTP ${answer && answer.status()}`, (error) => error.message);
            // The browser's own error for the site it cannot reach is what the test expects.
            s.report.problems =
                s.report.problems.filter((problem) => !/during offline$/.test(problem));
        },
    },
    app: {
        site: 'root',
        browsers: ['chromium'],
        app: true,
        async run(s) {
            await firstLook(s);
            s.report.standalone =
                await s.page.evaluate(() => matchMedia('(display-mode: standalone)').matches);
        },
    },
    // SCHEME: "light" or "dark" forced colours, or "normal" (the page's own colours); with "2",
    // at a device pixel ratio of 2.
    contrast: {
        site: 'root',
        viewport: () => (variant.includes('2') ? { deviceScaleFactor: 2 } : {}),
        media: () => (variant[0] === 'normal' ? [] : [{ name: 'forced-colors', value: 'active' },
                                                      { name: 'prefers-color-scheme',
                                                        value: variant[0] }]),
        prefs: () => {
            if (variant[0] === 'normal')
                return {};
            const dark = variant[0] === 'dark';
            return { 'browser.display.document_color_use': 2,
                     'browser.display.foreground_color': dark ? '#ffffff' : '#000000',
                     'browser.display.background_color': dark ? '#000000' : '#ffffff',
                     'layout.css.prefers-color-scheme.content-override': dark ? 0 : 1 };
        },
        async run(s) {
            await started(s);
            s.report.modes = await s.page.evaluate(() => ({
                forced: matchMedia('(forced-colors: active)').matches,
                dark: matchMedia('(prefers-color-scheme: dark)').matches,
            }));
            const shot = async (name, focused) => {
                const parts = await windowParts();
                const bar = parts.titleBar;
                const png = await act.shoot(bar);
                fs.writeFileSync(path.join(outDir, `${name}.png`), png);
                return standOut(png, bar, parts, focused);
            };
            s.report.looks = { shown: await shot('title-bar') };
            // The first Tab stop: the window's first button, its focus ring drawn.
            const focus = await act.press('Tab');
            s.report.looks.focused = await shot('title-bar-focused', focus.name);
            s.report.looks.focusedName = focus.name;
            const close = (await windowParts()).buttons.Close;
            await s.page.mouse.move(close.x + close.width / 2, close.y + close.height / 2);
            s.report.looks.hovered = await shot('title-bar-hovered');
        },
    },
    drag: {
        site: 'root',
        // A finger: Chromium's touch emulation, Firefox's touch events.
        viewport: () => (variant[0] === 'touch' && browserName === 'chromium'
            ? { hasTouch: true } : {}),
        prefs: () => (variant[0] === 'touch' ? { 'dom.w3c_touch_events.enabled': 1 } : {}),
        async run(s) {
            await started(s);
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
                    await s.page.touchscreen.touchStart(from.x, from.y);
                    for (let step = 1; step <= 8; ++step)
                        await s.page.touchscreen.touchMove(from.x + (to.x - from.x) * step / 8,
                                                           from.y + (to.y - from.y) * step / 8);
                    await s.page.touchscreen.touchEnd();
                } else {
                    await s.page.mouse.move(from.x, from.y);
                    await s.page.mouse.down();
                    await s.page.mouse.move(to.x, to.y, { steps: 8 });
                    await s.page.mouse.up();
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
            s.report.viewport = viewport;
            s.report.drags = {};
            for (const [name, to] of edges) {
                s.report.phase = `a drag to the ${name}`;
                s.report.drags[name] = await drag(to);
            }
        },
    },
    calm: {
        site: 'root',
        media: () => [{ name: 'prefers-reduced-motion', value: 'reduce' }],
        prefs: () => ({ 'ui.prefersReducedMotion': 1 }),
        async run(s) {
            await started(s);
            // With a pointer over each button in turn (where Qt's style would fade the glyph),
            // the transitions and animations that run, and those any element of the page or of
            // Qt's shadow tree would run: none has a duration.
            const running = () => s.page.evaluate(() => {
                const found = [];
                const walk = (root) => {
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
                            walk(element.shadowRoot);
                    }
                    for (const animation of root.getAnimations ? root.getAnimations() : [])
                        found.push(`running: ${animation.constructor.name}`);
                };
                walk(document);
                return found;
            });
            s.report.motion = { still: await running() };
            for (const [name, rect] of Object.entries((await windowParts()).buttons)) {
                await s.page.mouse.move(rect.x + rect.width / 2, rect.y + rect.height / 2);
                s.report.motion[name] = await running();
            }
        },
    },
    progress: {
        site: 'own',
        // A site that gzips the page's files, on a line of 2 MB/s that stalls for 2 s half way
        // through the module; with "reduced", under reduced motion.
        open: () => [folder, ['--gzip', '--bytes-per-second', '2000000', '--stall', '2']],
        media: () => (variant[0] === 'reduced'
            ? [{ name: 'prefers-reduced-motion', value: 'reduce' }] : []),
        prefs: () => (variant[0] === 'reduced' ? { 'ui.prefersReducedMotion': 1 } : {}),
        async run(s) {
            // What the status line shows, every 50 ms from the load to the program's start:
            // its words, where its first line of text is, and its bar.
            const sample = () => s.page.evaluate(() => {
                const status = document.getElementById('status');
                if (!status || status.hidden)
                    return null;
                const walker = document.createTreeWalker(status, NodeFilter.SHOW_TEXT);
                let text = walker.nextNode();
                while (text && (!text.textContent.trim() || !text.parentElement.checkVisibility()))
                    text = walker.nextNode();
                const range = document.createRange();
                if (text)
                    range.selectNodeContents(text);
                const bar = status.querySelector('progress');
                const box = bar && bar.getBoundingClientRect();
                return { said: status.innerText.trim(),
                         textTop: text ? range.getClientRects()[0].top : null,
                         bar: bar && { value: bar.value, max: bar.max, position: bar.position,
                                       rect: { x: box.x, y: box.y, width: box.width,
                                               height: box.height } } };
            });
            s.report.samples = [];
            for (;;) {
                const now = await sample();
                if (!now)
                    break;
                s.report.samples.push(now);
                // The line stalled: the bar's value the same twice running, part way. Two
                // pictures of the bar 400 ms apart, and its value after them.
                const before = s.report.samples[s.report.samples.length - 2];
                if (!s.report.stalled && now.bar && before && before.bar &&
                    now.bar.value === before.bar.value && now.bar.value > 0 &&
                    now.bar.value < now.bar.max) {
                    const first = decodePng(await act.shoot(now.bar.rect));
                    await new Promise((resolve) => setTimeout(resolve, 400));
                    const second = decodePng(await act.shoot(now.bar.rect));
                    const after = await sample();
                    let differing = 0;
                    for (let y = 0; y < first.height; ++y) {
                        for (let x = 0; x < first.width; ++x) {
                            const [a, b] = [pixelAt(first, x, y), pixelAt(second, x, y)];
                            differing += a.slice(0, 3).some((v, k) => v !== b[k]);
                        }
                    }
                    s.report.stalled = { value: now.bar.value, after: after && after.bar &&
                                         after.bar.value, differing,
                                         pixels: first.width * first.height };
                }
                await new Promise((resolve) => setTimeout(resolve, 50));
            }
            await started(s);
        },
    },
    early: {
        site: 'own',
        // A line of 2 MB/s, on which the module takes some seconds: the picture of the window is
        // up meanwhile. DPR: the device pixel ratio ("1", "2", "3"); with "touch", a phone's
        // (Chromium's touch emulation, a coarse pointer).
        open: () => [folder, ['--bytes-per-second', '2000000']],
        viewport: () => ({ deviceScaleFactor: Number(variant[0]) || 1,
                           ...(variant.includes('touch')
                               ? { width: 412, height: 823, isMobile: true, hasTouch: true }
                               : {}) }),
        async run(s) {
            const { page } = s;
            // While the picture is up: what a screen reader is given (Chromium's tree), and
            // what the page looks like.
            s.report.during = { shown: await earlyShown(page) };
            if (browserName === 'chromium') {
                const nodes = [];
                const walk = (node) => {
                    nodes.push({ role: node.role, name: node.name });
                    (node.children || []).forEach(walk);
                };
                walk(await page.accessibility.snapshot({ interestingOnly: false }));
                s.report.during.tree = nodes;
            }
            await page.screenshot({ path: path.join(outDir, 'early.png') });
            s.report.during.shownAfter = await earlyShown(page);
            const handover = await waitFor('the program\'s first frame', () =>
                page.evaluate(() => window.litcubeHandover || null));
            if (handover.frame) {
                fs.writeFileSync(path.join(outDir, 'handover.png'),
                                 Buffer.from(handover.frame.split(',')[1], 'base64'));
            }
            delete handover.frame;
            s.report.handover = handover;
            await started(s);
            await page.screenshot({ path: path.join(outDir, 'after.png') });
            // When the page first painted, and when it asked for the module.
            s.report.timing = await page.evaluate(() => ({
                paints: performance.getEntriesByType('paint').map((p) => p.startTime),
                module: (performance.getEntriesByType('resource')
                    .find((r) => /litcube\.wasm/.test(r.name)) || {}).startTime ?? null,
            }));
        },
    },
    cutoff: {
        site: 'own',
        // COUNT: the module's download cut off half way that many times (a server restarted, a
        // line dropped), each answer counted.
        open: (s) => {
            fs.rmSync(s.answersLog, { force: true });
            return [folder, ['--cut', variant[0]], ['--count', s.answersLog]];
        },
        async run(s) {
            const moduleAnswers = () => answersIn(s.answersLog)
                .filter((a) => a.name === 'litcube.wasm' && a.asked !== 'image').length;
            const outcome = await waitFor('the program to start or the page to say why not',
                                          async () => {
                                              const parts = await windowParts();
                                              if (parts.status === null)
                                                  return 'started';
                                              return /did not arrive/.test(parts.status || '')
                                                  ? parts.status : null;
                                          });
            s.report.outcome = outcome;
            s.report.moduleAnswers = moduleAnswers();
            if (outcome === 'started') {
                s.report.ran = await whatRan(s.page);
                await grabFrame('first', 268, 268);
                return;
            }
            // The site whole again (its server started again without the cuts), and the page's
            // button: the program starts.
            s.report.phase = 'tried again';
            await s.served.switchTo(folder);
            const again = await s.page.$('#status button');
            s.report.button = await s.page.evaluate((button) => button.textContent, again);
            await Promise.all([s.page.waitForNavigation({ waitUntil: 'load' }), again.click()]);
            await started(s);
            s.report.ran = await whatRan(s.page);
            await grabFrame('first', 268, 268);
        },
    },
    offline: {
        site: 'own',
        // With "noinstall", a site that offers nothing to install: without the manifest and the
        // touch icon, as docs/web.md tells such a site.
        open: () => (variant.includes('noinstall')
            ? [folder, ['--missing', 'manifest.webmanifest', '--missing', 'apple-touch-icon.png']]
            : folder),
        async run(s) {
            await firstLook(s);
            await started(s);
            await grabFrame('online', 268, 268);
            s.report.kept = await keptWhole(s.page, versionOf(folder));
            if (browserName === 'chromium') {
                const cdp = await s.page.createCDPSession();
                s.report.installability =
                    (await cdp.send('Page.getInstallabilityErrors')).installabilityErrors;
                const manifest = await cdp.send('Page.getAppManifest');
                s.report.manifest = { url: manifest.url, errors: manifest.errors,
                                      parsed: JSON.parse(manifest.data || 'null') };
                // The app's identity, as Chromium keys an installed app.
                s.report.appId = (await cdp.send('Page.getAppId')).appId;
            }
            s.report.ran = [await visitOffline(s)];
        },
    },
    update: {
        site: 'own',
        open: (s) => siteOfMarkedReleases(s),
        async run(s) {
            await firstLook(s);
            s.report.releases = s.releases;
            s.report.ran = [];
            await started(s);
            s.report.ran.push(await whatRan(s.page));
            await keptWhole(s.page, s.releases.a.version);
            await deployAndVisit(s, s.releases.b.folder, 'the later release');
            s.report.ran.push(await whatRan(s.page));
            s.report.kept = await keptWhole(s.page, s.releases.b.version);
            s.report.ran.push(await visitOffline(s));
        },
    },
    rollback: {
        site: 'own',
        open: (s) => siteOfMarkedReleases(s, true),
        // A, a later B, A again, C (A's version, other bytes), an earlier Z: at each, a visit
        // until that build is kept, what ran and which copies the worker kept.
        async run(s) {
            await firstLook(s);
            await releaseSteps(s, ['a', 'b', 'a', 'c', 'z']);
        },
    },
    quota: {
        site: 'own',
        // Firefox with room for two copies of the release and not three: its storage's limit
        // fixed as its own tests fix it (50 MB, of which an origin has a fifth, or 10 MB at
        // least), each release's module larger by 1.6 MB that do not compress (Firefox keeps
        // the copies compressed: 2.75 MB of the release's 6.3 MB each, three of them in 10 MB).
        // A, then B, then C (A's version, other bytes), each visited until it is kept, and the
        // copies the worker kept then, with the storage used.
        prefs: () => ({ 'dom.quotaManager.temporaryStorage.fixedLimit': 50 * 1024 }),
        open: (s) => siteOfMarkedReleases(s, true, 1600 * 1024),
        async run(s) {
            await firstLook(s);
            await releaseSteps(s, ['a', 'b', 'c'], () => s.page.evaluate(async () => {
                const { usage, quota } = await navigator.storage.estimate();
                return { usage, quota };
            }));
        },
    },
    deploy: {
        site: 'own',
        // FILE FROM TO [insecure]: the site switching from release FROM to TO right after it
        // has answered FILE (insecure: the page given no crypto.subtle, as over plain HTTP). Or
        // "half" NEWS [WHO] [novalidators] [previous]: B's page and page.js (NEWS "page"), or
        // all B's page runs but the module ("scripts"), with A's other files, until the test
        // puts B up whole; WHO "returning" for a visitor whose worker keeps A.
        open: (s) => {
            s.releases = markedReleases();
            const { releases } = s;
            if (variant[0] !== 'half') {
                const [file, from, to] = variant;
                return [releases[from].folder,
                        ['--switch-after', file, '--to', releases[to].folder]];
            }
            s.halfFolder = path.join(outDir, 'release-half');
            const news = variant[1] === 'scripts'
                ? ['index.html', 'page.js', 'page.css', 'qtloader.js', 'litcube.js']
                : ['index.html', 'page.js'];
            site.halfDeployed(releases.a.folder, releases.b.folder, news, s.halfFolder);
            fs.rmSync(s.answersLog, { force: true });
            // A site putting up a release whose policy differs sends both releases' hashes while
            // it may serve either page (docs/web.md); each answer counted, with or without
            // validators.
            const lasting = ['--count', s.answersLog, '--policy',
                             bothPolicies(releases.a.folder, releases.b.folder),
                             ...(variant.includes('novalidators') ? ['--no-validators'] : [])];
            // A returning visitor: A whole first, kept by its worker.
            return [variant[2] === 'returning' ? releases.a.folder : s.halfFolder, [], lasting];
        },
        async run(s) {
            const { releases, page } = s;
            s.report.releases = releases;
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
                const answers = answersIn(s.answersLog, from);
                return {
                    pages: answers.filter((a) => a.name === 'index.html' && a.asked === 'document')
                        .length,
                    moduleBytes: answers.filter((a) => a.name === 'litcube.wasm')
                        .reduce((sum, a) => sum + a.bytes, 0),
                    answers: answers.length,
                };
            };
            if (variant[0] === 'half' && variant[2] === 'returning') {
                await started(s);
                s.report.firstRan = await whatRan(page);
                await keptWhole(page, releases.a.version);
                s.report.phase = 'half deployed, a return';
                await s.served.switchTo(s.halfFolder);
                fs.rmSync(s.answersLog, { force: true });
                s.navigations.length = 0;
                await page.goto(s.pageUrl, { waitUntil: 'load' });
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
                s.report.half = { navigations: s.navigations.length, ...sent(0) };
                // Still waiting, the program not started with the mixed files.
                s.report.waitingBeforeWhole = (await windowParts()).status !== null;
                s.report.phase = 'the site whole';
                const wholeFrom = s.report.half.answers;
                s.navigations.length = 0;
                await s.served.switchTo(releases.b.folder);
                await waitFor('the program to start', tolerant(watch));
                s.report.whole = { navigations: s.navigations.length, ...sent(wholeFrom) };
            }
            await waitFor('the program to start', tolerant(watch));
            s.report.ran = await whatRan(page);
            s.report.said = [...said];
            s.report.sizes = { a: fs.statSync(path.join(releases.a.folder, 'litcube.wasm')).size,
                               b: fs.statSync(path.join(releases.b.folder, 'litcube.wasm')).size };
        },
    },
    firstvisit: {
        site: 'own',
        // The site of one release whole ("whole"); with its service worker another release's
        // ("fails": the worker's install cannot succeed); without one ("none"); or with its page
        // edited by the site, one meta tag added ("edited"). Each answer is counted. With "utm",
        // the page is visited from a link with a query (?utm_source=); with "noslash", at the
        // folder's address without its final slash.
        // With "private" (Firefox), in a private window.
        prefs: () => (variant.includes('private')
            ? { 'browser.privatebrowsing.autostart': true } : {}),
        at: (url) => (variant.includes('utm') ? `${url}?utm_source=a-link`
            : variant.includes('noslash') ? url.replace(/\/$/, '') : url),
        open: (s) => {
            s.releases = markedReleases();
            s.siteFolder = path.join(outDir, 'release-site');
            site.halfDeployed(s.releases.a.folder, s.releases.b.folder,
                              variant[0] === 'fails' ? ['service-worker.js'] : [], s.siteFolder);
            if (variant[0] === 'edited') {
                const page = path.join(s.siteFolder, 'index.html');
                fs.writeFileSync(page, fs.readFileSync(page, 'utf8').replace(
                    '<meta charset="utf-8">',
                    '<meta charset="utf-8">\n<meta name="generator" content="a site\'s own">'));
            }
            fs.rmSync(s.answersLog, { force: true });
            return [s.siteFolder, ['--count', s.answersLog,
                                   ...(variant[0] === 'none' ? ['--missing', 'service-worker.js']
                                                             : [])]];
        },
        async run(s) {
            await started(s);
            // Until the worker's install has ended: its copy made, or given up (a first install
            // that fails leaves no registration).
            s.report.worker = await waitFor('the worker\'s install to end', () => s.page.evaluate(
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
            s.report.kept = await s.page.evaluate(() => caches.keys());
            s.report.releases = s.releases;
            // The files the site's own release keeps (A's: the failing worker is B's).
            s.report.keptFiles = Object.keys(workerRelease(s.releases.a.folder).files);
            s.report.sizes = site.fileSizes(s.siteFolder);
            s.report.answers = answersIn(s.answersLog);
        },
    },
    outage: {
        site: 'own',
        open: () => folder,
        async run(s) {
            await firstLook(s);
            await visitUntilKept(s, versionOf(folder));
            s.report.phase = 'the site down';
            await s.served.restartWith(['--unavailable']);
            await visitAgain(s, 'the site down');
            s.report.unavailable = await whatRan(s.page);
            await grabFrame('unavailable', 268, 268);
            // A site that takes the connection and never answers: the kept page, after the
            // worker's wait for the site.
            s.report.phase = 'the site silent';
            await s.served.restartWith(['--silent']);
            await visitAgain(s, 'the site silent');
            s.report.silent = await whatRan(s.page);
            s.report.phase = 'the program gone';
            await s.served.restartWith(['--gone']);
            // Until the network is quiet: Chromium asks for the site's /favicon.ico after the
            // site's error page has loaded, and its 404 must come before the filter below.
            const answer = await s.page.goto(s.pageUrl, { waitUntil: 'networkidle0' });
            s.report.gone = { status: answer.status(), text: await s.page.evaluate(
                () => document.body.innerText.trim().slice(0, 200)) };
            // The site's own error page: its 404 is what the test expects here.
            s.report.problems = s.report.problems.filter((problem) => !/\b404\b/.test(problem));
        },
    },
    damage: {
        site: 'own',
        open: () => folder,
        async run(s) {
            await firstLook(s);
            const { page } = s;
            await visitUntilKept(s, versionOf(folder));
            const files = recordOf(folder).files;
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
            s.report.damaged = await whole();
            await visitAgain(s, 'online, the copy damaged');
            s.report.ran = [await whatRan(page)];
            // The worker heals its copy after it has answered the visit: until it has, or the
            // wait's time is up (and the test sees what is still damaged).
            s.report.healed = await waitFor('the copy healed', async () => {
                const now = await whole();
                return Object.values(now).every(Boolean) ? now : null;
            }).catch(() => whole());
            s.report.ran.push(await visitOffline(s));
        },
    },
    cleared: {
        site: 'own',
        open: () => folder,
        // The browser's storage for the site cleared while the worker stays registered (a
        // visitor's "Clear browsing data" for cached files, a browser short of space): a visit
        // online fills the copy again, and the next one offline runs from it.
        async run(s) {
            await firstLook(s);
            await visitUntilKept(s, versionOf(folder));
            await s.page.evaluate(async () => {
                for (const name of await caches.keys())
                    await caches.delete(name);
            });
            await visitAgain(s, 'online, the storage cleared');
            s.report.ran = [await whatRan(s.page)];
            s.report.kept = await waitFor('the copy filled again', () => s.page.evaluate(
                async () => {
                    const names = await caches.keys();
                    return names.length ? names : null;
                })).catch(() => []);
            await keptWhole(s.page, versionOf(folder)).catch(() => null);
            s.report.ran.push(await visitOffline(s));
        },
    },
    broken: {
        site: 'own',
        open: (s) => siteOfMarkedReleases(s),
        // Release A kept; then B put up with a file its page runs missing or failing: "module404",
        // "module500", "script404" (litcube.js); or "mixed": B's litcube.js missing and its
        // qtloader.js A's (one file missing, another another release's), then B whole. A visit:
        // the page's navigations, what ran once the program drew, the page's words then and its
        // address.
        async run(s) {
            const { releases, page } = s;
            s.report.releases = releases;
            await visitUntilKept(s, releases.a.version);
            const [what] = variant;
            const options = { module404: ['--missing', 'litcube.wasm'],
                              module500: ['--failing', 'litcube.wasm'],
                              script404: ['--missing', 'litcube.js'],
                              mixed: ['--missing', 'litcube.js'] }[what];
            let broken = releases.b.folder;
            if (what === 'mixed') {
                broken = path.join(outDir, 'release-mixed');
                site.halfDeployed(releases.b.folder, releases.a.folder, ['qtloader.js'], broken);
            }
            s.report.phase = 'B put up, broken';
            await s.served.switchTo(broken, options);
            const before = s.navigations.length;
            await page.goto(s.pageUrl, { waitUntil: 'load' });
            if (what === 'mixed') {
                s.report.said = await visit.statusSaying(act, 'the page\'s wait',
                                                         'putting up a new release');
                s.report.phase = 'B whole';
                await s.served.switchTo(releases.b.folder);
            }
            // Drawn (first-paint.js saw the program's first frame), whatever the page says; a
            // look made as the page goes (to the kept release, or once the site is whole) is
            // made again in the next.
            await waitFor('the program\'s first frame',
                          () => page.evaluate(() => (window.litcubeHandover ? true : null))
                              .catch(() => null));
            s.report.navigations = s.navigations.slice(before);
            s.report.ran = await whatRan(page);
            s.report.status = await page.evaluate(() => {
                const status = document.getElementById('status');
                return status.hidden ? null : status.innerText.trim();
            });
            s.report.address = page.url();
            // The browser's notes of the files B lacks, fails or has of A, and of the module's
            // request the page dropped as it went to the kept release, are what the test expects.
            s.report.problems = s.report.problems.filter((problem) =>
                !/litcube\.(js|wasm)|qtloader\.js|Failed to load resource/.test(problem));
        },
    },
    fallback: {
        site: 'own',
        open: (s) => siteOfMarkedReleases(s),
        // Release A kept, then a later B; offline, B's copy damaged (its module cut short): what
        // ran, and its frame; then A's damaged too: what the page says, and what it is (the
        // worker's own page, with its look under the site's policy); then, online again, what its
        // "Try again" starts.
        async run(s) {
            await firstLook(s);
            const { releases, page } = s;
            s.report.releases = releases;
            await visitUntilKept(s, releases.a.version);
            await deployAndVisit(s, releases.b.folder, 'the later release');
            s.report.kept = await keptWhole(page, releases.b.version);
            s.report.phase = 'offline, the current copy damaged';
            await s.served.stop();
            await cutModuleShort(page, releases.b.version);
            await visitAgain(s, 'offline, the current copy damaged');
            s.report.ran = await whatRan(page);
            await grabFrame('older copy', 268, 268);
            s.report.phase = 'offline, no copy whole';
            await cutModuleShort(page, releases.a.version);
            await page.goto(s.pageUrl, { waitUntil: 'load' });
            s.report.status =
                await visit.statusSaying(act, 'the page\'s message', 'could not start');
            s.report.ownPage = await page.evaluate(() => {
                const title = document.querySelector('h1');
                const frame = title && title.parentElement;
                return {
                    title: title && title.textContent,
                    titleFont: title && getComputedStyle(title).fontFamily,
                    frame: frame && getComputedStyle(frame).borderTopWidth,
                    links: [...document.querySelectorAll('#status a')].map((a) => a.textContent),
                    scripts: document.scripts.length,
                };
            });
            await page.screenshot({ path: path.join(outDir, 'offline page.png') });
            s.report.phase = 'online again, "Try again"';
            await s.served.switchTo(releases.b.folder);
            await Promise.all([page.waitForNavigation({ waitUntil: 'load' }),
                               page.click('#status a')]);
            await started(s);
            s.report.again = await whatRan(page);
        },
    },
};

// Takes a scenario's option: a value, or a function of the variant.
const option = (value, fallback) => (typeof value === 'function' ? value() : value) ?? fallback;

async function launch(entry, pageUrl) {
    if (browserName === 'chromium') {
        return puppeteer.launch({
            executablePath: '/usr/bin/chromium',
            headless: true,
            args: ['--no-sandbox', '--enable-unsafe-swiftshader', '--use-angle=swiftshader',
                   '--window-size=1024,768', ...(entry.webgl === false ? ['--disable-webgl'] : []),
                   ...(entry.app ? [`--app=${pageUrl}`] : [])],
        });
    }
    return puppeteer.launch({
        browser: 'firefox',
        executablePath: '/usr/bin/firefox-esr',
        headless: false,
        args: ['--width=1024', '--height=768'],
        extraPrefsFirefox: { 'webgl.disabled': entry.webgl === false,
                             'webgl.force-enabled': entry.webgl !== false,
                             'javascript.enabled': entry.javascript !== false,
                             ...option(entry.prefs, {}) },
    });
}

// The scenario's site: its server, and the page's address on it.
async function openSite(entry, s) {
    if (entry.site === 'root')
        return { served: null, pageUrl: address };
    let [first, options, lasting] = [folder, [], []];
    if (entry.site === 'server')
        options = variant;
    if (entry.site === 'own') {
        const opened = entry.open(s);
        [first, options = [], lasting = []] = Array.isArray(opened) ? opened : [opened];
    }
    const served = await site.serve(first, options, lasting);
    // (subpath: the address without its final slash; a scenario's own address where it has one.)
    let pageUrl = entry.site === 'subpath' ? served.url.replace(/\/$/, '') : served.url;
    if (entry.at)
        pageUrl = entry.at(pageUrl);
    return { served, pageUrl };
}

async function main() {
    const entry = scenarios[scenario];
    if (!entry || !(entry.browsers || ['chromium', 'firefox']).includes(browserName))
        throw new Error(`no scenario ${scenario} for ${browserName}`);
    fs.mkdirSync(outDir, { recursive: true });
    const s = { report, releases: {}, answersLog: path.join(outDir, 'answers.log'),
                navigations: [] };
    Object.assign(s, await openSite(entry, s));
    const browser = await launch(entry, s.pageUrl);
    s.browser = browser;
    try {
        // The app window Chromium opened, or a tab.
        const page = entry.app
            ? await waitFor('the app window', async () =>
                (await browser.pages()).find((p) => p.url().startsWith(s.pageUrl)))
            : await browser.newPage();
        s.page = page;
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
        s.act = act;
        // Errors are problems; every other message is written down too.
        page.on('console', (message) => {
            if (message.type() === 'error')
                report.problems.push(`console error: ${message.text()}`);
            else
                report.console.push(`${message.type()}: ${message.text()}`);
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
        await page.setViewport({ width: 1024, height: 768, deviceScaleFactor: 1,
                                 ...option(entry.viewport, {}) });
        // Through Chromium's own protocol: puppeteer knows no forced-colors.
        const media = option(entry.media, []);
        if (browserName === 'chromium' && media.length) {
            await (await page.createCDPSession()).send('Emulation.setEmulatedMedia',
                                                        { features: media });
        }
        // Firefox has JavaScript turned off by its preference, set at its start.
        if (entry.javascript === false && browserName === 'chromium')
            await page.setJavaScriptEnabled(false);
        // The main frame's navigations (the deploy scenario counts them).
        page.on('framenavigated', (frame) => {
            if (frame === page.mainFrame())
                s.navigations.push(frame.url());
        });
        await page.goto(s.pageUrl, { waitUntil: entry.waitUntil || 'load' });
        report.title = await page.title();
        await entry.run(s);
        // Whether the picture of the program's window was ever shown (first-paint.js), and
        // whether it is now.
        report.early = await Promise.all([
            page.evaluate(() => window.litcubeEarlySeen ?? null), earlyShown(page),
        ]).then(([seen, shown]) => ({ seen, shown }), () => null);
    } catch (error) {
        report.problems.push(`driver: ${error.message}`);
    } finally {
        fs.writeFileSync(path.join(outDir, 'report.json'), JSON.stringify(report, null, 2));
        await browser.close();
        if (s.served)
            await s.served.stop();
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
