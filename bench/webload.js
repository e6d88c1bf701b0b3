// The web release's load time in headless Chromium: from the start of the navigation to the first
// correct frame on the screen, for the program's page and for the baseline's (the clear-only
// widget, built the same way), interleaved, each visit in a fresh browser context (nothing cached),
// served from loopback; and the program's second visit in the same context, once its service
// worker has kept the release (a visitor's return). Prints one line of JSON: the times in
// milliseconds of each, in order.
//
//   node webload.js PROGRAM_URL BASELINE_URL ROUNDS
//   node webload.js --bytes URL LOG
//   node webload.js --line URL ROUNDS
//
// With --bytes: one first visit to the page at URL, until its service worker keeps the release,
// and a second visit, in one fresh context; prints the bytes the site sent for each, from LOG,
// the log of tests/support/subpath-server --count serving it, and the time the worker's check of
// its kept files takes (each read and hashed, as it does before answering with it).
// With --line: first visits to URL on a line of 1.6 Mbit/s down, 750 kbit/s up and 150 ms of
// round trip (Chromium's emulation, as Lighthouse's mobile preset simulates), each in a fresh
// context: the times to the first correct frame, and each visit's first contentful paint and
// largest contentful paint (when, and its element), as the browser reports them.
//
// A frame counts when the window's centre shows what that program draws there: the cube's front
// face, or the baseline's clear colour; and the page's picture of the window, shown until the
// program's first frame, is gone. The screenshots that look for it are taken as fast as the
// browser gives them (some tens of milliseconds each), the same for both.
'use strict';

const puppeteer = require('puppeteer-core');
const { decodePng, pixelAt } = require('../tests/web/png.js');
const { releaseKept } = require('../tests/web/probes.js');

const fs = require('fs');

const [programUrl, baselineUrl, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText) || 5;

function centrePixel(buffer) {
    const image = decodePng(buffer);
    return pixelAt(image, Math.floor(image.width / 2), Math.floor(image.height / 2));
}

const near = (pixel, colour) => pixel.every((c, i) => Math.abs(c - colour[i]) <= 3);
// The cube's front face at the window's centre, and the clear colour (0.5, 0.8, 0.7).
const frontFace = [233, 109, 25];
const clearColour = [128, 204, 179];

// A visit to URL in CONTEXT until the window's centre shows EXPECTED; PREPARE, where given, is
// done to the new page before it.
async function visit(context, url, expected, { prepare = null, limitMs = 60000 } = {}) {
    const page = await context.newPage();
    if (prepare)
        await prepare(page);
    await page.setViewport({ width: 1024, height: 768 });
    const started = Date.now();
    await page.goto(url, { waitUntil: 'domcontentloaded' });
    for (;;) {
        const canvas = await page.evaluate(() => {
            const find = (root) => {
                const found = root.querySelector('canvas.qt-window-content');
                if (found)
                    return found;
                for (const element of root.querySelectorAll('*'))
                    if (element.shadowRoot) {
                        const inner = find(element.shadowRoot);
                        if (inner)
                            return inner;
                    }
                return null;
            };
            // The page's picture of the window is not the program's frame: while it is up,
            // nothing counts.
            const early = document.getElementById('early');
            if (early && getComputedStyle(early).display !== 'none')
                return null;
            const c = find(document);
            if (!c)
                return null;
            const r = c.getBoundingClientRect();
            return { x: r.x, y: r.y, width: r.width, height: r.height };
        });
        if (canvas && canvas.width > 0) {
            const shot = await page.screenshot({ clip: canvas, type: 'png' });
            if (near(centrePixel(Buffer.from(shot)), expected))
                break;
        }
        if (Date.now() - started > limitMs)
            throw new Error(`${url}: no frame within ${limitMs / 1000} s`);
    }
    return { elapsed: Date.now() - started, page };
}

// Waits until the page's service worker controls it and keeps its release whole.
async function kept(page) {
    await page.waitForFunction(releaseKept, { polling: 100, timeout: 60000 });
}

// The first visit's time (and, where SECOND is given, the second's, pushed onto it) in a fresh
// context. Now and then Chromium loses track of a context as it is made or closed right after
// another ("Session with given id not found"): the round is then made again, up to twice, and
// only a whole round's times are kept.
async function visits(browser, url, expected, second, options = {}) {
    for (let attempt = 1; ; ++attempt) {
        let times = null;
        try {
            const context = await browser.createBrowserContext();
            try {
                const first = await visit(context, url, expected, options);
                times = { first: first.elapsed };
                if (options.after)
                    await options.after(first.page);
                if (second) {
                    await kept(first.page);
                    await first.page.close();
                    times.second = (await visit(context, url, expected)).elapsed;
                }
            } finally {
                await context.close();
            }
        } catch (error) {
            if (attempt >= 3 || !/Session with given id not found/.test(error.message))
                throw error;
            console.error(`${url}: the round again, after: ${error.message}`);
            continue;
        }
        if (second)
            second.push(times.second);
        return times.first;
    }
}

function launch() {
    return puppeteer.launch({
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: ['--no-sandbox', '--enable-unsafe-swiftshader', '--use-angle=swiftshader'],
    });
}

// The bytes of the bodies the site has sent so far, by its LOG ("NAME STATUS BYTES ..." lines).
function sentSoFar(log) {
    return fs.readFileSync(log, 'utf8').split('\n').filter(Boolean)
        .reduce((sum, line) => sum + Number(line.split(' ')[2]), 0);
}

async function bytes(url, log) {
    const browser = await launch();
    try {
        const context = await browser.createBrowserContext();
        const first = await visit(context, url, frontFace);
        await kept(first.page);
        const afterFirst = sentSoFar(log);
        await first.page.close();
        const second = await visit(context, url, frontFace);
        const sent = { first: afterFirst, second: sentSoFar(log) - afterFirst };
        // What the worker's check of its copy costs a repeat visit: each kept file read and
        // hashed (SHA-256, SubtleCrypto) as it does before answering with it; median of 5.
        sent.check = await second.page.evaluate(async () => {
            const name = (await caches.keys()).find((key) => key.startsWith('litcube '));
            const cache = await caches.open(name);
            const files = Object.keys(await (await cache.match('litcube-files')).json());
            const runs = [];
            let bytes = 0;
            for (let run = 0; run < 5; ++run) {
                const started = performance.now();
                bytes = 0;
                for (const file of files) {
                    const body = await (await cache.match(file)).arrayBuffer();
                    await crypto.subtle.digest('SHA-256', body);
                    bytes += body.byteLength;
                }
                runs.push(performance.now() - started);
            }
            runs.sort((a, b) => a - b);
            return { ms: runs[2], bytes, files: files.length };
        });
        console.log(JSON.stringify(sent));
    } finally {
        await browser.close();
    }
}

async function slowLine(url, rounds) {
    const browser = await launch();
    const times = [];
    const paints = [];
    try {
        for (let round = 0; round < rounds; ++round) {
            times.push(await visits(browser, url, frontFace, null, {
                limitMs: 120000,
                // The page's first contentful paint and its largest (the browser's own entries),
                // once the frame is there: when, and what.
                after: async (page) => paints.push(await page.evaluate(() => {
                    const first = performance.getEntriesByName('first-contentful-paint')[0];
                    const largest = self.litcubeLargestPaint;
                    const element = largest && largest.element;
                    return {
                        first: first ? Math.round(first.startTime) : null,
                        largest: largest ? Math.round(largest.startTime) : null,
                        element: element ? `${element.localName}${element.className
                            ? `.${element.className}` : ''}` : null,
                    };
                })),
                prepare: async (page) => {
                    await page.evaluateOnNewDocument(() => {
                        new PerformanceObserver((list) => {
                            const entries = list.getEntries();
                            self.litcubeLargestPaint = entries[entries.length - 1];
                        }).observe({ type: 'largest-contentful-paint', buffered: true });
                    });
                    const cdp = await page.createCDPSession();
                    await cdp.send('Network.enable');
                    await cdp.send('Network.emulateNetworkConditions', {
                        offline: false, latency: 150, downloadThroughput: 1.6e6 / 8,
                        uploadThroughput: 750e3 / 8,
                    });
                },
            }));
        }
    } finally {
        await browser.close();
    }
    console.log(JSON.stringify({ frames: times, paints }));
}

async function main() {
    if (process.argv[2] === '--bytes')
        return bytes(process.argv[3], process.argv[4]);
    if (process.argv[2] === '--line')
        return slowLine(process.argv[3], Number(process.argv[4]) || 3);
    const browser = await launch();
    const times = { program: [], baseline: [], second: [] };
    try {
        for (let round = 0; round < rounds; ++round) {
            times.program.push(await visits(browser, programUrl, frontFace, times.second));
            times.baseline.push(await visits(browser, baselineUrl, clearColour));
        }
    } finally {
        await browser.close();
    }
    console.log(JSON.stringify(times));
}

main().catch((error) => {
    console.error(error.message);
    process.exit(1);
});
