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
            corner: rect(find(document, '.resize-outline.se')),
            status: document.getElementById('status').hidden
                ? null : document.getElementById('status').textContent,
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
        extraPrefsFirefox: { 'webgl.disabled': noWebGL, 'webgl.force-enabled': !noWebGL },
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
        await page.setViewport({ width: 1024, height: 768,
                                 deviceScaleFactor: scenario === 'hidpi' ? 2 : 1 });
        await page.goto(url, { waitUntil: 'load' });
        report.title = await page.title();

        if (scenario === 'nowebgl') {
            report.status = await waitFor('the page\'s message', async () =>
                (await windowParts(page)).status?.includes('WebGL') &&
                (await windowParts(page)).status);
            return;
        }
        const first = await grabFrame(page, 'first', 268, 268);
        Object.assign(report, { windowTitle: first.windowTitle, client: first.canvas,
                                backing: first.backing, dpr: first.dpr });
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
