// Drives the web release in a real browser as a visitor would, for tst_web, and writes down what it
// saw: a report (report.json) and the frames it grabbed (PNG files), all in OUT_DIR, for the test to
// check against the frame model.
//
//   node drive.js BROWSER SCENARIO URL OUT_DIR
//
// BROWSER: chromium (Debian's, headless, WebGL on SwiftShader) or firefox (Debian's ESR, on the X
// display in $DISPLAY, WebGL on Mesa's llvmpipe), through puppeteer-core.
// SCENARIO:
//   visit    at a device pixel ratio of 1: the page's title, the window, its first frame; the
//            window resized by dragging its frame's corner tall and narrow, then wide, then back to
//            268 x 268 (a later frame); closed by its title bar's button, the page's message; and
//            started again from that message, its frame
//   hidpi    at a device pixel ratio of 2: the window and its first frame in device pixels
//   nowebgl  with WebGL turned off: the page's message
//   narrow   a page narrower and lower than the window (240 x 400): the window, its frame
//   shrink   loaded at 1280 x 800, then the page shrunk to 500 x 400: the window, its frame
//   turn     a phone (touch) loaded in landscape (640 x 360), then turned to portrait: the window
//   lost     the WebGL context lost: the page's message and how soon it came; started again from
//            it, the frame
//   nojs     with JavaScript off: what the page shows
//   missing  (URL of tests/support/subpath-server --missing FILE) the page's message as shown,
//            and how soon it came
//   noslash  (URL without its final slash, of tests/support/subpath-server) the first frame
// Every scenario runs under the release's Content-Security-Policy, which the servers send.
// Console errors, uncaught exceptions, failed requests and HTTP errors are reported in every one.
'use strict';

const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');
const { decodePng, pixelAt } = require('./png.js');

const [browserName, scenario, url, outDir] = process.argv.slice(2);
const report = { problems: [], frames: {}, phase: 'load' };
const timeoutMs = 60000;

// The window's parts, in the shadow DOM Qt puts its screen in.
async function windowParts(page) {
    return page.evaluate(() => {
        const find = (root, selector) => {
            const found = root.querySelector(selector);
            if (found)
                return found;
            for (const element of root.querySelectorAll('*')) {
                if (element.shadowRoot) {
                    const inner = find(element.shadowRoot, selector);
                    if (inner)
                        return inner;
                }
            }
            return null;
        };
        const rect = (element) => {
            if (!element)
                return null;
            const r = element.getBoundingClientRect();
            return { x: r.x, y: r.y, width: r.width, height: r.height };
        };
        const canvas = find(document, 'canvas.qt-window-content');
        const qtWindow = find(document, '.qt-window');
        // Qt's own button that turns its accessibility on, which its style sheet hides.
        const findAll = (root, out) => {
            root.querySelectorAll('button').forEach((b) => out.push(b));
            root.querySelectorAll('*').forEach((e) => e.shadowRoot && findAll(e.shadowRoot, out));
            return out;
        };
        const a11yButton = findAll(document, [])
            .find((b) => b.textContent.includes('Screen Reader'));
        const screenElement = document.getElementById('screen');
        const title = find(document, '.title-bar .window-name');
        const buttons = (() => {
            const bar = find(document, '.title-bar');
            return bar ? [...bar.querySelectorAll('.image-button')] : [];
        })();
        return {
            canvas: rect(canvas),
            backing: canvas ? { width: canvas.width, height: canvas.height } : null,
            windowTitle: title ? title.textContent : null,
            close: rect(buttons.length ? buttons[buttons.length - 1] : null),

            frame: rect(qtWindow),
            titleBar: rect(find(document, '.title-bar')),
            viewport: { width: window.innerWidth, height: window.innerHeight },
            // Qt's style sheet clips it to nothing (it is still read by a screen reader).
            a11yButtonShown: !!a11yButton && (() => {
                for (let e = a11yButton; e; e = e.parentElement) {
                    if (getComputedStyle(e).clipPath !== 'none')
                        return false;
                }
                return true;
            })(),
            screenRole: screenElement ? screenElement.getAttribute('role') : null,
            screenName: screenElement ? screenElement.getAttribute('aria-label') : null,
            corner: rect(find(document, '.resize-outline.se')),
            status: document.getElementById('status').hidden
                ? null : document.getElementById('status').textContent,
            // What of it shows (the words that appear after a while are there, hidden, before).
            statusShown: document.getElementById('status').hidden
                ? null : document.getElementById('status').innerText.trim(),
            dpr: window.devicePixelRatio,
        };
    });
}

async function waitFor(what, probe) {
    const started = Date.now();
    for (;;) {
        const value = await probe();
        if (value)
            return value;
        if (Date.now() - started > timeoutMs)
            throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
}

// The window's client area as the visitor sees it, once the program has drawn into it: its centre
// neither the page's background nor still transparent nor only the GL clear colour.
async function grabFrame(page, name, width, height) {
    report.phase = name;
    const parts = await waitFor(`a ${width} x ${height} window`, async () => {
        const p = await windowParts(page);
        return p.canvas && Math.round(p.canvas.width) === width &&
            Math.round(p.canvas.height) === height ? p : null;
    });
    const clip = parts.canvas;
    let shot;
    await waitFor(`the frame at ${width} x ${height}`, async () => {
        shot = await page.screenshot({ clip, type: 'png', captureBeyondViewport: false });
        const image = decodePng(Buffer.from(shot));
        const [r, g, b] = pixelAt(image, Math.floor(image.width / 2), Math.floor(image.height / 2));
        const near = (c, d) => Math.abs(c - d) <= 3;
        const isPage = near(r, 0xe8) && near(g, 0xec) && near(b, 0xef);
        const isClear = near(r, 128) && near(g, 204) && near(b, 179);
        return !isPage && !isClear;
    });
    fs.writeFileSync(path.join(outDir, `${name}.png`), shot);
    report.frames[name] = { file: `${name}.png`, width, height };
    return parts;
}

// Whether the title bar's close button shows its image: one the page's policy blocked does not
// decode (an SVG without a size of its own has no natural width in Firefox, so that is not asked).
async function closeIconDrawn(page) {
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
        return decoded.length > 0 && decoded.every(Boolean);
    });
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
        const p = await windowParts(page);
        return p.canvas && p.frame && p.close && inside(p) ? p : null;
    });
    await grabFrame(page, name, Math.round(parts.canvas.width), Math.round(parts.canvas.height));
    report.placed = report.placed || {};
    report.placed[name] = { frame: parts.frame, close: parts.close, titleBar: parts.titleBar,
                            client: parts.canvas, viewport: parts.viewport };
}

// Drags the window's bottom-right corner so that its client area becomes WIDTH x HEIGHT.
async function dragCornerTo(page, width, height) {
    const parts = await windowParts(page);
    const from = { x: parts.corner.x + parts.corner.width / 2,
                   y: parts.corner.y + parts.corner.height / 2 };
    const to = { x: from.x + width - parts.canvas.width, y: from.y + height - parts.canvas.height };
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
                   '--window-size=1024,768', ...(noWebGL ? ['--disable-webgl'] : [])],
        });
    }
    return puppeteer.launch({
        browser: 'firefox',
        executablePath: '/usr/bin/firefox-esr',
        headless: false,
        args: ['--width=1024', '--height=768'],
        extraPrefsFirefox: { 'webgl.disabled': noWebGL, 'webgl.force-enabled': !noWebGL,
                             'javascript.enabled': scenario !== 'nojs' },
    });
}

async function main() {
    fs.mkdirSync(outDir, { recursive: true });
    const browser = await launch();
    try {
        const page = await browser.newPage();
        page.on('console', (message) => {
            if (message.type() === 'error')
                report.problems.push(`console error: ${message.text()}`);
        });
        page.on('pageerror', (error) => report.problems.push(`uncaught: ${error.message}`));
        // Chromium now and then reports the module's request as aborted after it was answered
        // in full and used: a failure counts where no answer came.
        page.on('requestfailed', (request) => {
            if (!request.response())
                report.problems.push(`request failed: ${request.url()} ` +
                                     `(${request.failure()?.errorText}) during ${report.phase}`);
        });
        page.on('response', (response) => {
            if (response.status() >= 400)
                report.problems.push(`HTTP ${response.status()}: ${response.url()}`);
        });
        const viewports = {
            narrow: { width: 240, height: 400 },
            shrink: { width: 1280, height: 800 },
            turn: { width: 640, height: 360, isMobile: true, hasTouch: true },
        };
        await page.setViewport({ width: 1024, height: 768,
                                 deviceScaleFactor: scenario === 'hidpi' ? 2 : 1,
                                 ...viewports[scenario] });
        // Firefox has JavaScript turned off by its preference, set at its start.
        if (scenario === 'nojs' && browserName === 'chromium')
            await page.setJavaScriptEnabled(false);
        await page.goto(url, { waitUntil: 'load' });
        report.title = await page.title();

        if (scenario === 'nojs') {
            // Nothing runs: what shows is what the page's markup and style sheets give.
            report.shown = await page.evaluate(() => document.body.innerText.trim());
            return;
        }
        if (scenario === 'missing') {
            const started = Date.now();
            report.status = await waitFor('the page\'s message', async () => {
                const status = (await windowParts(page)).statusShown;
                return status && /(could|did) not start/.test(status) ? status : null;
            });
            report.statusAfterMs = Date.now() - started;
            return;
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
            return;
        }

        if (scenario === 'nowebgl') {
            report.status = await waitFor('the page\'s message', async () =>
                (await windowParts(page)).status?.includes('WebGL') &&
                (await windowParts(page)).status);
            return;
        }
        const first = await grabFrame(page, 'first', 268, 268);
        Object.assign(report, { windowTitle: first.windowTitle, client: first.canvas,
                                backing: first.backing, dpr: first.dpr,
                                look: { closeIconDrawn: await closeIconDrawn(page),
                                        a11yButtonShown: first.a11yButtonShown },
                                screenRole: first.screenRole, screenName: first.screenName });
        // What a screen reader is given: the name of the figure in the accessibility tree
        // (Chromium's; Firefox's is not reachable through puppeteer).
        if (browserName === 'chromium') {
            const figure = (node) => node.role === 'figure' ? node
                : (node.children || []).map(figure).find(Boolean);
            const tree = await page.accessibility.snapshot({ interestingOnly: false });
            report.accessibleFigure = figure(tree)?.name ?? null;
        }
        if (scenario === 'lost') {
            report.phase = 'lost';
            const lostAt = Date.now();
            report.lostContexts = await page.evaluate(() => {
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
            });
            report.lost = await waitFor('the page\'s message after the context was lost',
                async () => {
                    const status = (await windowParts(page)).status;
                    return status && status.includes('lost') ? status : null;
                });
            report.lostMessageAfterMs = Date.now() - lostAt;
            // Some time for what the program would still do with a lost context to show.
            await new Promise((resolve) => setTimeout(resolve, 1500));
            const again = await page.$('#status button');
            await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), again.click()]);
            await grabFrame(page, 'restarted', 268, 268);
            return;
        }
        if (scenario !== 'visit')
            return;

        await dragCornerTo(page, 160, 320);
        await grabFrame(page, 'tall', 160, 320);
        await dragCornerTo(page, 420, 210);
        await grabFrame(page, 'wide', 420, 210);
        await dragCornerTo(page, 268, 268);
        await grabFrame(page, 'later', 268, 268);

        const before = await windowParts(page);
        await page.mouse.click(before.close.x + before.close.width / 2,
                               before.close.y + before.close.height / 2);
        report.closed = await waitFor('the page\'s message after closing', async () => {
            const status = (await windowParts(page)).status;
            return status && status.includes('ended') ? status : null;
        });
        const again = await page.$('#status button');
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), again.click()]);
        await grabFrame(page, 'restarted', 268, 268);
    } catch (error) {
        report.problems.push(`driver: ${error.message}`);
    } finally {
        fs.writeFileSync(path.join(outDir, 'report.json'), JSON.stringify(report, null, 2));
        await browser.close();
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
