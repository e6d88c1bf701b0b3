// The page's wait for a half-deployed site (its first script, as index.html has it): for 40 s of a
// site that serves the new page and scripts with another release's module, how often the page
// reloads and how often the site sends the module, with and without validators and compression;
// then the site put up whole, or moved on to another release.
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const { Site, Clock } = require('./fakes.js');
const { makeRelease, filesOf, loadPage } = require('./release.js');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'litcube-sitecheck-'));
const a = makeRelease(path.join(work, 'a'), '1.0.300', 'a');
const b = makeRelease(path.join(work, 'b'), '1.0.301', 'b');
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

// B's page, its module refused: the site's answer for it (as page.js has it) handed to the wait.
async function waiting(site, { storage } = {}) {
    const clock = new Clock();
    const page = loadPage(b, site, clock, storage);
    const refused = await site.fetch(b.record.files['litcube.wasm'].address);
    page.self.litcubeSiteChanging(refused);
    site.log = [];
    return { page, clock };
}

// The longest a site takes to be found whole again, once it is: a few of the longest waits.
const atMost = 5 * 60000;

// Runs the page's timers until MS have passed or it has reloaded.
async function during(page, clock, ms) {
    while (clock.timers.length && clock.timers[0].at <= ms && !page.seen.reloads)
        await clock.run();
}

const moduleGets = (site) => site.log.filter((e) => e.name === 'litcube.wasm' && e.method === 'GET');

const sites = [
    // name, the site's settings, the module it serves meanwhile, module GETs in 40 s (5 checks)
    // and in the check that finds the site whole (where a HEAD cannot tell, the check fetches the
    // module; where it can, the page's start does, after the reload)
    { name: 'validators', validators: true, compress: false, module: 'other', gets: 0, last: 0 },
    { name: 'no validators', validators: false, compress: false, module: 'other', gets: 0,
      last: 0 },
    { name: 'validators, compressing', validators: true, compress: true, module: 'other', gets: 0,
      last: 0 },
    { name: 'no validators, compressing', validators: false, compress: true, module: 'other',
      gets: 5, last: 1 },
    { name: 'validators, a module of the record\'s size', validators: true, compress: false,
      module: 'sameSize', gets: 0, last: 0 },
    { name: 'no validators, a module of the record\'s size', validators: false, compress: false,
      module: 'sameSize', gets: 5, last: 1 },
];

function halfDeployed(c) {
    const site = new Site('https://example.test', '/app/', filesOf(b));
    site.validators = c.validators;
    site.compress = c.compress;
    const bytes = b.bytes('litcube.wasm');
    site.put('litcube.wasm', c.module === 'sameSize'
        ? Buffer.from(bytes.toString().replace('release b', 'release x'))
        : Buffer.concat([a.bytes('litcube.wasm'), Buffer.from('another release')]));
    return site;
}

test('a half-deployed site: no reload, and the module sent only where nothing tells it apart',
     async (t) => {
    for (const c of sites) {
        await t.test(c.name, async () => {
            const site = halfDeployed(c);
            const { page, clock } = await waiting(site);
            await during(page, clock, 40000);
            assert.strictEqual(page.seen.reloads, 0);
            assert.strictEqual(moduleGets(site).length, c.gets);
            assert.ok(page.seen.said.some((words) => /putting up a new release/.test(words)));
            // Every question went to the site, the page's with its own release's version.
            for (const entry of site.log)
                assert.ok(['no-store', 'no-cache'].includes(entry.cache), JSON.stringify(entry));
            const pages = site.log.filter((e) => e.name === 'index.html');
            assert.ok(pages.length >= 4);
            assert.ok(pages.every((e) => e.search === `?v=${b.version}`));
            // Put up whole: the page reloads once.
            site.put('litcube.wasm', b.bytes('litcube.wasm'));
            site.log = [];
            await during(page, clock, clock.now + atMost);
            assert.strictEqual(page.seen.reloads, 1);
            assert.strictEqual(moduleGets(site).length, c.last);
        });
    }
});

test('a site that moved on to another page: the page reloads to it without the module', async () => {
    const site = halfDeployed(sites[0]);
    const { page, clock } = await waiting(site);
    site.put('index.html', a.bytes('index.html'));
    await during(page, clock, clock.now + atMost);
    assert.strictEqual(page.seen.reloads, 1);
    assert.strictEqual(moduleGets(site).length, 0);
    assert.strictEqual(clock.now, 1000);
});

test('the wait and the refused answer are kept over a reload', async (t) => {
    await t.test('kept', async () => {
        const storage = new Map();
        const site = halfDeployed(sites[0]);
        const first = await waiting(site, { storage });
        await during(first.page, first.clock, 8000);
        // The reload a visitor makes: the next page waits from where this one was, and asks for
        // the module no sooner than its HEAD differs.
        const { page, clock } = await waiting(site, { storage });
        assert.strictEqual(await clock.run(), 8000);
        assert.strictEqual(moduleGets(site).length, 0);
        assert.strictEqual(page.seen.reloads, 0);
    });
    await t.test('an earlier release\'s wait, a number', async () => {
        const site = halfDeployed(sites[0]);
        const { page, clock } = await waiting(site, { storage: new Map([['litcube-site-wait', '4000']]) });
        await during(page, clock, 40000);
        assert.strictEqual(page.seen.reloads, 0);
        assert.strictEqual(moduleGets(site).length, 0);
    });
});

test('at an address without its final slash: the slash put in place on a first visit, the page ' +
     'loaded again there where the browser keeps the release', async (t) => {
    for (const kept of [false, true]) {
        await t.test(kept ? 'a worker noted for the folder' : 'none', () => {
            const site = new Site('https://example.test', '/app', filesOf(b));
            const local = new Map(kept ? [['litcube-worker https://example.test/app/', 'yes']] : []);
            const page = loadPage(b, site, new Clock(), new Map(), local);
            if (kept) {
                assert.strictEqual(page.seen.replaced, '/app/');
                assert.strictEqual(page.seen.added.length, 0);
                return;
            }
            // Not loaded again: the page goes on at the address with its slash, asks for its
            // files, and notes the folder's key for page.js.
            assert.strictEqual(page.seen.replaced, undefined);
            assert.strictEqual(page.seen.putInPlace, '/app/');
            assert.ok(page.seen.added.length > 0);
            assert.strictEqual(page.self.litcubeRelease.workerKey,
                               'litcube-worker https://example.test/app/');
        });
    }
});

test('once the page waits for the site, nothing else is said over it', async () => {
    const site = halfDeployed(sites[0]);
    const { page } = await waiting(site);
    const status = page.self.litcubeStatus;
    assert.strictEqual(status.waiting, true);
    // What page.js would say next (Qt's loader ending, the module another release's).
    assert.strictEqual(status.say('The program could not start: the same module.', true), false);
    assert.match(page.seen.said[page.seen.said.length - 1], /putting up a new release/);
    assert.strictEqual(page.seen.said.filter((words) => /putting up/.test(words)).length, 1);
});
