// Drives the web release in WebKitGTK (Debian's MiniBrowser, through WebKitWebDriver's W3C
// WebDriver, on the X display in $DISPLAY) as tests/web/drive.js drives Chromium and Firefox, and
// writes the same report and frames into OUT_DIR.
//
//   node drive-webkit.js SCENARIO FOLDER ADDRESS OUT_DIR [VARIANT...]
//
// SCENARIO: visit, keyboard or lost, as drive.js has them (visit without the accessibility tree,
// which WebDriver does not give; lost with the browser's window resized after the loss), or
// firstvisit (VARIANT whole, and private for MiniBrowser's private mode): a first visit until the
// service worker's install has ended, each answer of the site counted. FOLDER
// is the release, served for each of them by tests/support/subpath-server --record
// tests/web/record.js (ADDRESS, the release's own site, is not used): W3C WebDriver reports no
// console, exceptions or requests, so the page itself writes down its problems (record.js), which
// the driver reads before every reload and at the end.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const path = require('path');
const { decodePng, cropPng } = require('./png.js');
const probes = require('./probes.js');
const visit = require('./visit.js');
const site = require('./site.js');

const [scenario, folder, , outDir, ...variant] = process.argv.slice(2);
// What the site sent, a line for each answer (tests/support/subpath-server --count).
const answersLog = path.join(outDir || '.', 'answers.log');
let url = null;
const report = { problems: [], frames: {}, phase: 'load' };
// Debian's MiniBrowser, in its architecture's library folder.
const miniBrowser = fs.readdirSync('/usr/lib')
    .map((folder) => `/usr/lib/${folder}/webkit2gtk-4.1/MiniBrowser`).find(fs.existsSync);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const keys = { Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Escape: '\uE00C', ' ': ' ' };

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A W3C WebDriver session: SEND(method, path, body) answers the command's value, or throws with
// the driver's message.
class Session {
    constructor(base, id) {
        this.base = base;
        this.id = id;
    }

    static async start(base) {
        const answer = await request(base, 'POST', '/session', {
            capabilities: { alwaysMatch: {
                'webkitgtk:browserOptions': {
                    binary: miniBrowser,
                    args: ['--automation', ...(variant.includes('private') ? ['--private'] : [])],
                },
            } },
        });
        return new Session(base, answer.sessionId);
    }

    send(method, where, body) {
        return request(this.base, method, `/session/${this.id}${where}`, body);
    }

    run(fn, ...args) {
        return this.send('POST', '/execute/sync', { script: probes.inPage(fn), args });
    }

    // FN run in the page as an async function: what its promise gives.
    runAsync(fn, ...args) {
        const script = `const done = arguments[arguments.length - 1];
            (${fn.toString()}).apply(null, [].slice.call(arguments, 0, -1))
                .then(done, (error) => done({ error: String(error) }));`;
        return this.send('POST', '/execute/async', { script, args });
    }

    async keys(...names) {
        const actions = [];
        for (const name of names) {
            // Shift+KEY: KEY pressed with Shift held.
            const [modifier, key] = name.includes('+') ? name.split('+') : [null, name];
            const value = keys[key] || key;
            if (modifier)
                actions.push({ type: 'keyDown', value: keys[modifier] });
            actions.push({ type: 'keyDown', value }, { type: 'keyUp', value });
            if (modifier)
                actions.push({ type: 'keyUp', value: keys[modifier] });
        }
        await this.send('POST', '/actions',
                        { actions: [{ type: 'key', id: 'keyboard', actions }] });
    }

    async pointer(steps) {
        await this.send('POST', '/actions', { actions: [{
            type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps,
        }] });
        await this.send('DELETE', '/actions');
    }
}

async function request(base, method, where, body) {
    const response = await fetch(base + where, {
        method, headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok)
        throw new Error(`${method} ${where}: ${answer.value?.error}: ${answer.value?.message}`);
    return answer.value;
}

const { waitFor } = visit;

const windowParts = (session) => session.run(probes.windowParts);

// Whether the page writes down its problems (record.js): not on a first visit, whose page must be
// the release's own.
const recorded = scenario !== 'firstvisit';

// The problems the page wrote down since it was loaded.
async function collectProblems(session) {
    if (!recorded)
        return;
    const seen = await session.run(() => window.litcubeProblems || ['record.js did not run']);
    for (const problem of seen)
        report.problems.push(`${problem} (during ${report.phase})`);
}

// The driver's primitives for visit.js (device pixel ratio 1: CSS pixels are the screenshot's).
function actOn(session) {
    return {
        parts: () => windowParts(session),
        focused: () => session.run(probes.focused),
        press: (key) => press(session, key),
        shoot: async (c) => cropPng(
            decodePng(Buffer.from(await session.send('GET', '/screenshot'), 'base64')),
            Math.round(c.x), Math.round(c.y), Math.round(c.width), Math.round(c.height)),
    };
}

const grabFrame = (session, name, width, height) =>
    visit.grabFrame(actOn(session), report, outDir, name, width, height);

async function dragCornerTo(session, width, height) {
    const { from, to } = await visit.cornerDrag(actOn(session), width, height);
    await session.pointer([
        { type: 'pointerMove', duration: 0, origin: 'viewport', ...from },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', duration: 300, origin: 'viewport', ...to },
        { type: 'pointerUp', button: 0 },
    ]);
}

async function click(session, rect) {
    await session.pointer([
        { type: 'pointerMove', duration: 0, origin: 'viewport',
          x: Math.round(rect.x + rect.width / 2), y: Math.round(rect.y + rect.height / 2) },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
    ]);
}

function statusSaying(session, what, words) {
    return visit.statusSaying(actOn(session), what, words);
}

async function press(session, key) {
    await session.keys(key);
    return session.run(probes.focused);
}

async function audit(session) {
    await session.send('POST', '/execute/sync', { script: axeSource, args: [] });
    return session.run(probes.audit, probes.auditTags);
}

// "Start it again": the page reloads; what the old page wrote down is read first.
async function startAgain(session) {
    await collectProblems(session);
    // A mark the old page carries and the new one has not: the click returns before the reload
    // is done, and a script run while the old page unloads fails ("no such frame").
    await session.run(() => { window.litcubeOldPage = true; });
    const button = await session.send('POST', '/element',
                                      { using: 'css selector', value: '#status button' });
    await session.send('POST', `/element/${Object.values(button)[0]}/click`, {});
    await waitFor('the page loaded again', () => session.run(
        () => !window.litcubeOldPage && document.readyState === 'complete').catch(() => false));
    await grabFrame(session, 'restarted', 268, 268);
}

async function drive(session) {
    await session.send('POST', '/window/rect', { width: 1024, height: 768 });
    await session.send('POST', '/url', { url });
    report.title = await session.send('GET', '/title');
    const first = await grabFrame(session, 'first', 268, 268);
    Object.assign(report, { windowTitle: first.windowTitle, client: first.canvas,
                            backing: first.backing, dpr: first.dpr, version: first.version,
                            screenRole: first.screenRole, screenName: first.screenName,
                            a11yButton: first.a11yButton,
                            controls: { buttons: first.buttons, corner: first.corner } });
    report.look = await session.run(() => {
        const all = (root, out = []) => {
            root.querySelectorAll('.title-bar .action-button').forEach((e) => out.push(e));
            root.querySelectorAll('*').forEach((e) => e.shadowRoot && all(e.shadowRoot, out));
            return out;
        };
        const close = all(document).pop();
        const bar = close && close.parentElement;
        const img = close && close.querySelector('img');
        return { closeIconDrawn: !!img && img.complete && img.naturalWidth > 0,
                 qtStyleApplied: !!bar && getComputedStyle(bar).display === 'flex' &&
                     getComputedStyle(close).width === '24px' };
    });

    await scenarios[scenario](session);
}

// The scenarios, each after the first frame.
const scenarios = {
    async firstvisit(session) {
        report.phase = 'the worker\'s install';
        // Until its copy is made, or the install has given up.
        report.worker = await waitFor('the worker\'s install to end', () => session.runAsync(
            async () => {
                if (!navigator.serviceWorker)
                    return 'no service worker';
                const registration = await navigator.serviceWorker.getRegistration();
                if (!registration)
                    return null;
                if (registration.active)
                    return 'active';
                return registration.installing || registration.waiting ? null : 'install failed';
            }));
        report.kept = await session.runAsync(() => caches.keys());
        report.keptFiles = Object.keys(site.workerRelease(folder).files);
        report.sizes = site.fileSizes(folder);
        report.answers = site.answersIn(answersLog);
    },
    async lost(session) {
        report.phase = 'lost';
        const lostAt = Date.now();
        report.lostContexts = await session.run(probes.loseContexts);
        report.lost = await statusSaying(session, 'the page\'s message after the loss', 'lost');
        report.lostMessageAfterMs = Date.now() - lostAt;
        report.phase = 'after the loss';
        await session.send('POST', '/window/rect', { width: 700, height: 500 });
        await session.send('POST', '/window/rect', { width: 1024, height: 768 });
        await session.keys('a', 'Escape', 'Shift');
        await sleep(1500);
        report.afterLoss = (await windowParts(session)).status;
        await startAgain(session);
    },
    async keyboard(session) {
        await session.run(() => document.activeElement && document.activeElement.blur());
        await visit.keyboardPath(actOn(session), report);
    },
    async visit(session) {
        report.titleFont = await session.run(probes.titleFont);
        report.firstPaint = await session.run(() => ({
            styled: window.litcubeFirstFrameStyled === undefined ? null
                : window.litcubeFirstFrameStyled,
            layoutShift: window.litcubeLayoutShift === undefined ? null : window.litcubeLayoutShift,
        }));
        report.audit = { started: await audit(session) };
        await dragCornerTo(session, 160, 320);
        await grabFrame(session, 'tall', 160, 320);
        await dragCornerTo(session, 420, 210);
        await grabFrame(session, 'wide', 420, 210);
        await dragCornerTo(session, 268, 268);
        await grabFrame(session, 'later', 268, 268);
        await click(session, (await windowParts(session)).close);
        report.closed = await statusSaying(session, 'the page\'s message after closing', 'ended');
        report.audit.closed = await audit(session);
        await startAgain(session);
    },
};

async function main() {
    if (!Object.hasOwn(scenarios, scenario))
        throw new Error(`no scenario ${scenario} for webkit`);
    fs.mkdirSync(outDir, { recursive: true });
    fs.rmSync(answersLog, { force: true });
    // A first visit's page as the release has it: the worker keeps no page a site has edited,
    // which the scripts written into it would make it.
    const served = await site.serve(folder, recorded
        ? ['--record', path.join(__dirname, 'record.js'),
           '--record', path.join(__dirname, 'first-paint.js')]
        : ['--count', answersLog]);
    url = served.url;
    const port = await freePort();
    const driver = childProcess.spawn('WebKitWebDriver', [`--port=${port}`],
                                      { stdio: ['ignore', 'ignore', 'inherit'] });
    const base = `http://127.0.0.1:${port}`;
    let session = null;
    try {
        await waitFor('WebKitWebDriver', () => request(base, 'GET', '/status')
            .then((status) => status.ready, () => false));
        session = await Session.start(base);
        await drive(session);
    } catch (error) {
        report.problems.push(`driver: ${error.message}`);
    } finally {
        if (session) {
            await collectProblems(session).catch((error) =>
                report.problems.push(`driver: ${error.message}`));
            await session.send('DELETE', '').catch(() => {});
        }
        driver.kill();
        await served.stop();
        fs.writeFileSync(path.join(outDir, 'report.json'), JSON.stringify(report, null, 2));
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
