// The service worker's install, clean-up and answers, over fake Cache Storage and a fake site: the
// page online, offline and on a 5xx; a file by its integrity and by its version; a damaged entry;
// the page's questions to the site; a reinstall on a half-deployed site; the copies and addresses
// of releases before the record.
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const { Site, Caches, Clock, settle } = require('./fakes.js');
const { makeRelease, filesOf, loadWorker, moduleBytes } = require('./release.js');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'litcube-worker-'));
const a = makeRelease(path.join(work, 'a'), '1.0.300', 'a');
const b = makeRelease(path.join(work, 'b'), '1.0.301', 'b');
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

const text = async (answer) => Buffer.from(await (await answer).arrayBuffer()).toString();
const copyName = (site, release) =>
    `litcube ${site.scope} ${release.version} ${release.record.digest}`;

// A browser that has installed and activated RELEASE's worker from SITE.
async function installed(release, site = new Site('https://example.test', '/app/', filesOf(release)),
                         caches = new Caches()) {
    const worker = loadWorker(release, site, caches);
    await worker.install();
    await worker.activate();
    return { site, caches, worker };
}

test('an install keeps every file a visit uses, each checked, and nothing else', async () => {
    const { site, caches } = await installed(a);
    const copy = copyName(site, a);
    assert.deepStrictEqual(await caches.keys(), [copy]);
    const kept = [...caches.named.get(copy).entries.keys()].filter((k) => !k.startsWith('litcube-'));
    assert.deepStrictEqual(kept.sort(), Object.keys(a.record.files)
        .filter((name) => name !== 'service-worker.js').sort());
    for (const name of kept)
        assert.ok((await caches.bytes(copy, name)).equals(a.bytes(name)), name);
});

test('the page: from the site online; the kept one offline and on a 5xx; the site\'s 404',
     async (t) => {
    const cases = [
        { name: 'online', site: (s) => s, from: 'b' },
        { name: 'offline', site: (s) => { s.reachable = false; }, from: 'a' },
        { name: '503', site: (s) => s.put('index.html', { body: 'down', status: 503 }), from: 'a' },
        { name: '404', site: (s) => s.put('index.html', { body: 'gone', status: 404 }), from: null },
    ];
    for (const c of cases) {
        await t.test(c.name, async () => {
            const { site, worker } = await installed(a);
            site.put('index.html', b.bytes('index.html'));
            c.site(site);
            const answer = await worker.answer('./', { mode: 'navigate' });
            if (c.from === null)
                assert.strictEqual(answer.status, 404);
            else
                assert.strictEqual(await text(answer), (c.from === 'a' ? a : b)
                    .bytes('index.html').toString());
        });
    }
});

// The worker's own page, as the release's record wrote it in.
const ownPage = fs.readFileSync(path.join(__dirname, '../../../packaging/web/offline.html'), 'utf8');

test('offline, a copy not whole never starts: the other copy kept whole, else the worker\'s page',
     async (t) => {
    const kept = Object.keys(b.record.files).filter((name) => name !== 'service-worker.js');
    const damages = kept.flatMap((name) => [
        [`${name} changed`, async (cache) => cache.put(name, new Response('damaged'))],
        [`${name} deleted`, async (cache) => cache.delete(name)]]);
    for (const older of [false, true]) {
        for (const [name, damage] of damages) {
            await t.test(`${name}, ${older ? 'an older copy whole' : 'no other copy'}`, async () => {
                let site;
                let caches;
                if (older) {
                    ({ site, caches } = await installed(a));
                    site.files = {};
                    for (const [file, bytes] of Object.entries(filesOf(b)))
                        site.put(file, bytes);
                }
                ({ site, caches } = await installed(b, site, caches));
                await damage(await caches.open(copyName(site, b)));
                site.reachable = false;
                const answer = await loadWorker(b, site, caches).answer('./', { mode: 'navigate' });
                if (older) {
                    assert.strictEqual(await text(answer), a.bytes('index.html').toString());
                    return;
                }
                assert.strictEqual(answer.status, 200);
                assert.strictEqual(answer.headers.get('Content-Security-Policy'),
                                   b.bytes('content-security-policy.txt').toString().trim());
                assert.match(answer.headers.get('Content-Type'), /^text\/html/);
                assert.strictEqual(await text(answer), ownPage);
            });
        }
    }
    await t.test('no copy at all (the storage cleared, the worker still there)', async () => {
        const { site, caches } = await installed(b);
        for (const name of await caches.keys())
            await caches.delete(name);
        site.reachable = false;
        const answer = await loadWorker(b, site, caches).answer('./', { mode: 'navigate' });
        assert.strictEqual(await text(answer), ownPage);
    });
    await t.test('the site failing (503), no copy whole: the site\'s answer', async () => {
        const { site, caches } = await installed(b);
        await (await caches.open(copyName(site, b))).delete('page.js');
        site.put('index.html', { body: 'down', status: 503 });
        const answer = await loadWorker(b, site, caches).answer('./', { mode: 'navigate' });
        assert.strictEqual(answer.status, 503);
    });
});

test('a file by its integrity comes from the copy, checked; a damaged entry is put back',
     async (t) => {
    for (const damage of ['changed', 'deleted']) {
        await t.test(damage, async () => {
            const { site, caches, worker } = await installed(a);
            const copy = await caches.open(copyName(site, a));
            if (damage === 'changed')
                await copy.put('page.js', new Response('damaged'));
            else
                await copy.delete('page.js');
            site.log = [];
            const answer = await worker.answer(a.record.files['page.js'].address);
            assert.strictEqual(await text(answer), a.bytes('page.js').toString());
            assert.strictEqual(site.sent('page.js'), 1);
            assert.ok((await caches.bytes(copyName(site, a), 'page.js')).equals(a.bytes('page.js')));
            // Healed: the next answer is the copy's.
            site.log = [];
            await text(worker.answer(a.record.files['page.js'].address));
            assert.strictEqual(site.log.length, 0);
        });
    }
});

test('a file of no kept release goes to the site; one by version, from that release\'s copy',
     async () => {
    const { site, worker } = await installed(a);
    site.put('litcube.js', b.bytes('litcube.js'));
    site.log = [];
    assert.strictEqual(await text(worker.answer(b.record.files['litcube.js'].address)),
                       b.bytes('litcube.js').toString());
    assert.strictEqual(site.sent('litcube.js'), 1);
    site.log = [];
    assert.strictEqual(await text(worker.answer(`litcube.js?v=${a.version}`)),
                       a.bytes('litcube.js').toString());
    assert.strictEqual(site.log.length, 0);
});

test('a file by its plain address (the manifest, an icon) is checked too, and healed', async () => {
    const { site, caches, worker } = await installed(a);
    const copy = copyName(site, a);
    await (await caches.open(copy)).put('manifest.webmanifest', new Response('damaged'));
    site.log = [];
    assert.strictEqual(await text(worker.answer('manifest.webmanifest')),
                       a.bytes('manifest.webmanifest').toString());
    assert.ok((await caches.bytes(copy, 'manifest.webmanifest'))
        .equals(a.bytes('manifest.webmanifest')));
    // Whole, it is the copy's, the site not asked.
    site.log = [];
    await text(worker.answer('manifest.webmanifest'));
    assert.strictEqual(site.log.length, 0);
});

test('the page\'s questions to the site are never answered from a copy', async () => {
    const { worker } = await installed(a);
    for (const address of [`index.html?v=${b.version}`, a.record.files['page.js'].address])
        assert.strictEqual(worker.answer(address, { cache: 'no-store' }), null, address);
    assert.strictEqual(worker.answer('litcube.wasm', { method: 'HEAD' }), null);
});

test('a reinstall on a half-deployed site does not download the module again', async (t) => {
    // B's files on the site but A's module: of another size, or of B's size with other bytes.
    const sameSize = Buffer.from(moduleBytes('b').toString().replace('release b', 'release x'));
    for (const [name, module, firstGets] of [['another size', Buffer.concat([a.bytes('litcube.wasm'), Buffer.from('more')]), 0],
                                            ['the same size', sameSize, 1]]) {
        await t.test(name, async () => {
            const site = new Site('https://example.test', '/app/', filesOf(b));
            site.put('litcube.wasm', module);
            const caches = new Caches();
            for (let install = 1; install <= 3; ++install) {
                await assert.rejects(loadWorker(b, site, caches).install());
                assert.strictEqual(site.sent('litcube.wasm'), firstGets, `install ${install}`);
            }
            assert.ok(!(await caches.keys()).some((key) => key.startsWith('litcube ')));
            // Put up whole: the install succeeds, and the note of what it refused is gone.
            site.put('litcube.wasm', b.bytes('litcube.wasm'));
            const worker = loadWorker(b, site, caches);
            await worker.install();
            await worker.activate();
            assert.deepStrictEqual(await caches.keys(), [copyName(site, b)]);
        });
    }
});

test('the addresses and copies of releases before the record are still read', async () => {
    // Such a release wrote its copy's hashes and its addresses' sha256= as bare base64.
    const { site, caches, worker } = await installed(a);
    const copy = await caches.open(copyName(site, a));
    const bare = {};
    for (const [name, entry] of Object.entries(a.record.files))
        bare[name] = entry.integrity.slice('sha256-'.length);
    await copy.put('litcube-files', new Response(JSON.stringify(bare)));
    site.reachable = false;
    const address = `page.js?v=${a.version}&sha256=${encodeURIComponent(bare['page.js'])}`;
    assert.strictEqual(await text(loadWorker(a, site, caches).answer(address)),
                       a.bytes('page.js').toString());
    assert.ok(worker);
    // And its copy is cleaned up by a later release's activation, as any other.
    const older = await caches.open(`litcube ${site.scope} 1.0.219 0123456789abcdef`);
    await older.put('litcube-activation', new Response('0'));
    site.reachable = true;
    site.files = {};
    for (const [name, bytes] of Object.entries(filesOf(b)))
        site.put(name, bytes);
    await installed(b, site, caches);
    assert.deepStrictEqual((await caches.keys()).sort(),
                           [copyName(site, a), copyName(site, b)].sort());
});

test('a visit online heals every kept entry, changed or deleted, and refills a cleared copy',
     async (t) => {
    const kept = Object.keys(a.record.files).filter((name) => name !== 'service-worker.js');
    const cases = [...kept.flatMap((name) => [[`${name} changed`, async (caches, copy) =>
        (await caches.open(copy)).put(name, new Response('damaged'))], [`${name} deleted`,
        async (caches, copy) => (await caches.open(copy)).delete(name)]]),
                   ['the copy cleared', async (caches, copy) => caches.delete(copy)],
                   ['all storage cleared', async (caches) => {
                       for (const name of await caches.keys())
                           await caches.delete(name);
                   }]];
    for (const [name, damage] of cases) {
        await t.test(name, async () => {
            const { site, caches, worker } = await installed(a);
            const copy = copyName(site, a);
            await damage(caches, copy);
            await text(worker.visit());
            for (const file of kept)
                assert.ok((await caches.bytes(copy, file) || Buffer.alloc(0)).equals(a.bytes(file)),
                          file);
            // Whole again: the page offline, from it, and each file the page asks for by its
            // integrity.
            site.reachable = false;
            const offline = loadWorker(a, site, caches);
            assert.strictEqual(await text(offline.visit()), a.bytes('index.html').toString());
            assert.strictEqual(await text(offline.answer(a.record.files['litcube.js'].address)),
                               a.bytes('litcube.js').toString());
        });
    }
});

test('a visit with the site unreachable or moved on leaves the copy as it is', async (t) => {
    for (const [name, change] of [['unreachable', (site) => { site.reachable = false; }],
                                  ['moved on', (site) => {
                                      for (const [file, bytes] of Object.entries(filesOf(b)))
                                          site.put(file, bytes);
                                  }]]) {
        await t.test(name, async () => {
            const { site, caches, worker } = await installed(a);
            const copy = copyName(site, a);
            await (await caches.open(copy)).put('favicon.svg', new Response('damaged'));
            change(site);
            await worker.visit().catch(() => null);
            assert.strictEqual(String(await caches.bytes(copy, 'favicon.svg')), 'damaged');
            assert.ok((await caches.bytes(copy, 'litcube.wasm')).equals(a.bytes('litcube.wasm')));
        });
    }
});

test('a site that does not answer the page in time: a whole copy\'s page, the site still heard',
     async (t) => {
    const settled = async (promise) => {
        let done = false;
        promise.then(() => { done = true; }, () => { done = true; });
        await settle();
        return done;
    };
    const cases = [
        // name, the copy damaged, what the site answers at last, the page expected, copies after
        { name: 'a whole copy, then the page', whole: true, late: 'page', page: 'copy', kept: 1 },
        { name: 'a whole copy, then 404', whole: true, late: 404, page: 'copy', kept: 0 },
        { name: 'a whole copy, then 410', whole: true, late: 410, page: 'copy', kept: 0 },
        { name: 'no whole copy: the site, however late', whole: false, late: 'page', page: 'site',
          kept: 1 },
    ];
    for (const c of cases) {
        await t.test(c.name, async () => {
            const clock = new Clock();
            const { site, caches } = await installed(a);
            if (!c.whole)
                await (await caches.open(copyName(site, a))).delete('favicon.svg');
            site.put('index.html', b.bytes('index.html'));
            site.stall('index.html');
            const { answer, after } = loadWorker(a, site, caches, clock).navigate();
            assert.strictEqual(await settled(answer), false);
            assert.strictEqual(await clock.run(), 4000);
            // The kept copy's page comes without the site (the copy is hashed first, on
            // Node's thread pool: awaited, not counted in turns); the site's only with it.
            if (c.page === 'copy') {
                let timer = null;
                await Promise.race([answer, new Promise((resolve, reject) => {
                    timer = setTimeout(() => reject(new Error('no answer without the site')),
                                       30000);
                })]).finally(() => clearTimeout(timer));
            } else
                assert.strictEqual(await settled(answer), false);
            if (c.late !== 'page')
                site.put('index.html', { body: 'gone', status: c.late });
            site.release('index.html');
            const page = await answer;
            await Promise.all(after);
            if (c.page === 'copy')
                assert.strictEqual(await text(page), a.bytes('index.html').toString());
            else
                assert.strictEqual(await text(page), b.bytes('index.html').toString());
            assert.strictEqual((await caches.keys()).filter((k) => k.startsWith('litcube ')).length,
                               c.kept);
        });
    }
});

test('a 404 or 410 for the page in time: shown, and the copies removed', async (t) => {
    for (const status of [404, 410]) {
        await t.test(String(status), async () => {
            const clock = new Clock();
            const { site, caches } = await installed(a);
            site.put('index.html', { body: 'gone', status });
            const page = await loadWorker(a, site, caches, clock).visit();
            assert.strictEqual(page.status, status);
            assert.deepStrictEqual(await caches.keys(), []);
            // The timer is gone with the answer.
            assert.strictEqual(clock.timers.length, 0);
        });
    }
});

test('a site that took the worker away (404 or 410 for its script): the copies and the worker go;' +
     ' a 5xx, another script or no answer keep them', async (t) => {
    const cases = [
        { name: '404', site: (s) => { delete s.files['service-worker.js']; }, gone: true },
        { name: '410', site: (s) => s.put('service-worker.js', { body: 'gone', status: 410 }),
          gone: true },
        { name: '503', site: (s) => s.put('service-worker.js', { body: 'down', status: 503 }),
          gone: false },
        { name: 'another release\'s script', site: (s) => s.put('service-worker.js', 'other'),
          gone: false },
        { name: 'offline', site: (s) => { s.reachable = false; }, gone: false },
    ];
    for (const c of cases) {
        await t.test(c.name, async () => {
            const { site, caches } = await installed(a);
            c.site(site);
            const worker = loadWorker(a, site, caches);
            const page = await worker.visit();
            // The visit itself is answered as ever: from the site, or offline from the copy.
            assert.strictEqual(await text(page), a.bytes('index.html').toString());
            assert.strictEqual(worker.unregistered, c.gone);
            assert.deepStrictEqual(await caches.keys(), c.gone ? [] : [copyName(site, a)]);
            const asked = site.log.filter((entry) => entry.name === 'service-worker.js');
            assert.ok(asked.every((entry) => entry.method === 'HEAD' && entry.cache === 'no-store'),
                      JSON.stringify(asked));
        });
    }
});

test('a page whose policy refused the worker says so: the copies and the worker go', async (t) => {
    for (const [said, gone] of [['the site refuses workers', true], ['something else', false]]) {
        await t.test(said, async () => {
            const { site, caches, worker } = await installed(a);
            await worker.tell(said);
            assert.strictEqual(worker.unregistered, gone);
            assert.deepStrictEqual(await caches.keys(), gone ? [] : [copyName(site, a)]);
        });
    }
});

test('a site that offers nothing to install (its install files removed): the copy is whole without' +
     ' them, offline too, and takes them again once they are back', async (t) => {
    const optional = Object.keys(a.record.files).filter((name) => a.record.files[name].optional);
    assert.deepStrictEqual(optional.sort(),
                           ['apple-touch-icon.png', 'icon-192.png', 'manifest.webmanifest']);
    const cases = [
        ['the manifest and the touch icon (404)', ['manifest.webmanifest', 'apple-touch-icon.png'],
         404],
        ['every install file (410)', optional, 410],
    ];
    for (const [name, removedFiles, status] of cases) {
        await t.test(name, async () => {
            const site = new Site('https://example.test', '/app/', filesOf(a));
            for (const file of removedFiles)
                site.put(file, { body: 'gone', status });
            const { caches } = await installed(a, site);
            const copy = copyName(site, a);
            assert.deepStrictEqual(await caches.keys(), [copy]);
            for (const file of removedFiles)
                assert.strictEqual(await caches.bytes(copy, file), null, file);
            // Online visits keep it so; offline it starts.
            await loadWorker(a, site, caches).visit();
            site.reachable = false;
            assert.strictEqual(await text(loadWorker(a, site, caches).visit()),
                               a.bytes('index.html').toString());
            // The files back on the site: the next visit online keeps them too.
            site.reachable = true;
            for (const file of removedFiles)
                site.put(file, a.bytes(file));
            await loadWorker(a, site, caches).visit();
            for (const file of removedFiles)
                assert.ok((await caches.bytes(copy, file) || Buffer.alloc(0)).equals(a.bytes(file)),
                          file);
            // And the copy is whole only with them now: one deleted, offline falls back.
            await (await caches.open(copy)).delete(removedFiles[0]);
            site.reachable = false;
            assert.strictEqual(await text(loadWorker(a, site, caches).visit()), ownPage);
        });
    }
    await t.test('a file the page runs removed: no copy', async () => {
        const site = new Site('https://example.test', '/app/', filesOf(a));
        site.put('page.css', { body: 'gone', status: 404 });
        const worker = loadWorker(a, site, new Caches());
        await assert.rejects(worker.install());
    });
});

test('an install the site\'s files stop says which one to the pages open', async (t) => {
    const cases = [
        // name, the change to the site, the file named (null: nothing said)
        ['index.html edited', (s) => s.put('index.html', a.bytes('index.html').toString()
            .replace('<meta charset="utf-8">', '<meta charset="utf-8"><meta name="x" content="y">')),
         'index.html'],
        ['qtloader.js another release\'s', (s) => s.put('qtloader.js', b.bytes('qtloader.js')),
         'qtloader.js'],
        ['the module another release\'s', (s) => s.put('litcube.wasm', b.bytes('litcube.wasm')),
         'litcube.wasm'],
        ['page.css missing', (s) => { delete s.files['page.css']; }, null],
        ['page.css failing (503)', (s) => s.put('page.css', { body: 'down', status: 503 }), null],
    ];
    for (const [name, change, named] of cases) {
        await t.test(name, async () => {
            const site = new Site('https://example.test', '/app/', filesOf(a));
            change(site);
            const worker = loadWorker(a, site, new Caches());
            await assert.rejects(worker.install());
            // (Made in the worker's context: compared as JSON.)
            assert.strictEqual(JSON.stringify(worker.told),
                               JSON.stringify(named ? [{ litcubeNotKept: named }] : []));
        });
    }
});

test('the page asking for the kept release (?kept): a whole copy\'s page without the site; with none' +
     ' whole, the site\'s', async (t) => {
    for (const whole of [true, false]) {
        await t.test(whole ? 'a whole copy' : 'none whole', async () => {
            const { site, caches } = await installed(a);
            site.put('index.html', b.bytes('index.html'));
            if (!whole)
                await (await caches.open(copyName(site, a))).delete('litcube.wasm');
            site.log.length = 0;
            const answer = await loadWorker(a, site, caches).answer('./?kept=', { mode: 'navigate' });
            assert.strictEqual(await text(answer), (whole ? a : b).bytes('index.html').toString());
            assert.strictEqual(site.log.some((entry) => entry.name === 'index.html'), !whole);
        });
    }
});

test('an install short of room drops the copy no page needs, never the last one activated',
     async (t) => {
    const z = makeRelease(path.join(work, 'z'), '1.0.299', 'z');
    // Z's copy, then A's (Z kept as the one before): the browser's room then made to hold
    // ROOM more bytes, and B installed beside A's active worker, with PAGES open, the page P
    // running from COPY where given.
    const twoKept = async () => {
        const site = new Site('https://example.test', '/app/', filesOf(z));
        const caches = new Caches();
        await installed(z, site, caches);
        const copySize = caches.usage();
        site.files = {};
        for (const [name, bytes] of Object.entries(filesOf(a)))
            site.put(name, bytes);
        await installed(a, site, caches);
        site.files = {};
        for (const [name, bytes] of Object.entries(filesOf(b)))
            site.put(name, bytes);
        return { site, caches, copySize };
    };
    const cases = [
        // name, room beyond the two copies (in copies), the page's copy, the copies after
        { name: 'no page runs the older copy', room: 0.5, runs: null, kept: [a, b], installs: true },
        { name: 'a page runs the older copy', room: 0.5, runs: 'z', kept: [z, a], installs: false },
        { name: 'a page runs the active copy', room: 0.5, runs: 'a', kept: [a, b], installs: true },
        { name: 'no room for two copies', room: -0.5, runs: null, kept: [a], installs: false },
        { name: 'no page runs the older copy, in Firefox', room: 0.5, runs: null, kept: [a, b],
          installs: true, full: 'NS_ERROR_FILE_NO_DEVICE_SPACE' },
        // A file both copies hold (the releases share it) ties the page to neither.
        { name: 'a page got only a shared file from the older copy', room: 0.5, runs: 'z',
          file: 'noscript.css', kept: [a, b], installs: true },
    ];
    for (const c of cases) {
        await t.test(c.name, async () => {
            const { site, caches, copySize } = await twoKept();
            const active = loadWorker(a, site, caches, null, { pages: ['p'] });
            if (c.runs) {
                const runs = c.runs === 'z' ? z : a;
                await text(active.fetchAs(runs.record.files[c.file || 'litcube.js'].address, 'p'));
            }
            caches.quota = caches.usage() + c.room * copySize;
            caches.fullName = c.full || caches.fullName;
            const installing = loadWorker(b, site, caches, null, { active, pages: ['p'] });
            if (c.installs) {
                await installing.install();
                await installing.activate();
            } else {
                await assert.rejects(installing.install());
            }
            assert.deepStrictEqual((await caches.keys()).filter((k) => k.startsWith('litcube ')).sort(),
                                   c.kept.map((release) => copyName(site, release)).sort());
            // What is kept is whole: offline, the latest whole copy starts.
            site.reachable = false;
            const latest = c.kept[c.kept.length - 1];
            const worker = loadWorker(latest, site, caches);
            assert.strictEqual(await text(worker.visit()), latest.bytes('index.html').toString());
        });
    }
});

// WebKit asks the site for a request with cache: 'only-if-cached' as for any other: asked for each
// file there, the site sent a first visit's files twice. The install tells such a browser by one
// request that no cache can answer, and takes the pages' bytes instead.
test('an install in a browser that asks the site for only-if-cached takes the page\'s bytes',
     async (t) => {
    const pageFiles = ['index.html', 'page.js', 'litcube.js', 'litcube.wasm'];
    for (const kept of [true, false]) {
        await t.test(kept ? 'a browser that keeps to it' : 'one that asks the site', async () => {
            const site = new Site('https://example.test', '/app/', filesOf(a));
            site.cacheOnlyKept = kept;
            const handed = Object.fromEntries(pageFiles.map((name) => [
                a.record.files[name].address,
                { bytes: new Uint8Array(a.bytes(name)).buffer, type: 'text/plain' }]));
            const worker = loadWorker(a, site, new Caches(), null, { handed });
            await worker.install();
            for (const name of pageFiles)
                assert.strictEqual(site.sent(name), 0, name);
            // Where the browser keeps to it, its cache is looked into under each file's
            // addresses, as before; where it does not, it is asked the one question alone.
            const cacheOnly = site.log.filter((entry) => entry.cache === 'only-if-cached');
            if (kept)
                assert.ok(cacheOnly.length > pageFiles.length, `${cacheOnly.length} looks`);
            else
                assert.strictEqual(cacheOnly.length, 1);
        });
    }
});

test('an install that finds nothing in the browser\'s cache takes what the page hands it, where it' +
     ' is the release\'s', async (t) => {
    const module = a.record.files['litcube.wasm'];
    const cases = [
        ['the page hands the module', a.bytes('litcube.wasm'), 0],
        ['the page hands other bytes', b.bytes('litcube.wasm'), 1],
        ['the page has none', null, 1],
    ];
    for (const [name, bytes, fromSite] of cases) {
        await t.test(name, async () => {
            const site = new Site('https://example.test', '/app/', filesOf(a));
            const caches = new Caches();
            const handed = bytes ? { [module.address]: {
                bytes: new Uint8Array(bytes).buffer, type: 'application/wasm' } } : {};
            const worker = loadWorker(a, site, caches, null, { handed });
            await worker.install();
            assert.strictEqual(site.sent('litcube.wasm'), fromSite);
            assert.ok(worker.asked.includes(module.address));
            const copy = copyName(site, a);
            assert.ok((await caches.bytes(copy, 'litcube.wasm')).equals(a.bytes('litcube.wasm')));
            const kept = await (await caches.open(copy)).match('litcube.wasm');
            if (fromSite === 0)
                assert.strictEqual(kept.headers.get('Content-Type'), 'application/wasm');
        });
    }
});
