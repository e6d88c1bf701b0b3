// What drive.js (puppeteer) and drive-webkit.js (W3C WebDriver) do the same way, given a few
// primitives of their own, an "act":
//   act.parts()       the window's parts (probes.windowParts, run in the page)
//   act.focused()     where the keyboard's focus is (probes.focused)
//   act.press(key)    presses KEY ("Shift+Tab" with Shift held) and says where the focus went
//   act.shoot(rect)   a PNG of the page's area RECT (CSS pixels) as a Buffer
'use strict';

const fs = require('fs');
const path = require('path');
const { decodePng, pixelAt } = require('./png.js');

const timeoutMs = 60000;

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

// The page's status line once it says WORDS.
function statusSaying(act, what, words) {
    return waitFor(what, async () => {
        const status = (await act.parts()).status;
        return status && status.includes(words) ? status : null;
    });
}

// The window's client area as the visitor sees it, once the program has drawn into it at that
// size: the canvas's backing store of that size (during a resize the old frame shows scaled until
// Qt draws again, later on a busy machine), its centre neither the page's background nor still
// transparent nor only the GL clear colour, and the same picture twice in a row. Written to
// OUT_DIR as NAME.png and named in REPORT's frames; the window's parts then.
async function grabFrame(act, report, outDir, name, width, height) {
    report.phase = name;
    const parts = await waitFor(`a ${width} x ${height} window`, async () => {
        const p = await act.parts();
        return p.canvas && Math.round(p.canvas.width) === width &&
            Math.round(p.canvas.height) === height && p.backing &&
            p.backing.width === Math.round(width * p.dpr) &&
            p.backing.height === Math.round(height * p.dpr) ? p : null;
    });
    let shot;
    let last = null;
    await waitFor(`the frame at ${width} x ${height}`, async () => {
        shot = await act.shoot(parts.canvas);
        const image = decodePng(shot);
        const [r, g, b] = pixelAt(image, Math.floor(image.width / 2), Math.floor(image.height / 2));
        const near = (c, d) => Math.abs(c - d) <= 3;
        const isPage = near(r, 0xe8) && near(g, 0xec) && near(b, 0xef);
        const isClear = near(r, 128) && near(g, 204) && near(b, 179);
        const steady = last !== null && last.equals(shot);
        last = shot;
        return !isPage && !isClear && steady;
    });
    fs.writeFileSync(path.join(outDir, `${name}.png`), shot);
    report.frames[name] = { file: `${name}.png`, width, height };
    return parts;
}

// Where a drag of the window's bottom-right corner starts and ends for its client area to become
// WIDTH x HEIGHT, in whole CSS pixels.
async function cornerDrag(act, width, height) {
    const parts = await act.parts();
    const from = { x: Math.round(parts.corner.x + parts.corner.width / 2),
                   y: Math.round(parts.corner.y + parts.corner.height / 2) };
    const to = { x: from.x + width - Math.round(parts.canvas.width),
                 y: from.y + height - Math.round(parts.canvas.height) };
    return { from, to };
}

// The keyboard alone, from the page's start (nothing focused): Tab twice through the window's
// buttons, Shift+Tab back to Maximize, Enter (maximized), Space (restored), Tab to Close, Enter
// (closed); where the focus is at each step, into REPORT.
async function keyboardPath(act, report) {
    report.tabs = [];
    for (let i = 0; i < 2; ++i)
        report.tabs.push(await act.press('Tab'));
    report.maximizeFocused = await act.press('Shift+Tab');
    report.afterMaximize = await act.press('Enter');
    report.maximized = (await waitFor('the window maximized', async () => {
        const p = await act.parts();
        return p.canvas && p.canvas.width > 268 ? p : null;
    })).canvas;
    report.afterRestore = await act.press(' ');
    report.restored = (await waitFor('the window restored', async () => {
        const p = await act.parts();
        return p.canvas && Math.round(p.canvas.width) === 268 ? p : null;
    })).canvas;
    report.beforeClose = await act.press('Tab');
    await act.press('Enter');
    report.closed = await statusSaying(act, 'the page\'s message after closing', 'ended');
    report.afterClose = await act.focused();
}

module.exports = { timeoutMs, waitFor, statusSaying, grabFrame, cornerDrag, keyboardPath };
