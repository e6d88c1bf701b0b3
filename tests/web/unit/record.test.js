// The release's record (packaging/web/record) on a small release folder: what it names and how,
// what the page's and the worker's parts leave out, the policy it writes from the page, and the
// folders it refuses.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const { integrityOf } = require('./fakes.js');
const { makeRelease, qtStyle } = require('./release.js');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'litcube-record-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));
const recordStep = path.join(__dirname, '../../../packaging/web/record');

const pagePart = (folder) => JSON.parse(/<script type="application\/json" id="release-record">([^<]*)</
    .exec(fs.readFileSync(path.join(folder, 'index.html'), 'utf8'))[1]);
const workerPart = (folder) => JSON.parse(/const release = (\{[\s\S]*?\});/
    .exec(fs.readFileSync(path.join(folder, 'service-worker.js'), 'utf8'))[1]);

test('the record names every file by its true integrity and size, visits\' by address', () => {
    const release = makeRelease(path.join(work, 'names'), '1.0.7');
    // A file added to the release is a file a visit uses, without another list to edit.
    fs.writeFileSync(path.join(release.folder, 'icon-extra.png'), 'png');
    childProcess.execFileSync('python3', [recordStep, release.folder, '1.0.7']);
    const record = JSON.parse(fs.readFileSync(path.join(release.folder, 'release.json'), 'utf8'));
    assert.deepStrictEqual(Object.keys(record.files).sort(), [
        'apple-touch-icon.png', 'favicon.svg', 'icon-192.png', 'icon-extra.png', 'index.html',
        'litcube.js', 'litcube.wasm', 'manifest.webmanifest', 'noscript.css', 'page.css',
        'page.js', 'qtloader.js', 'service-worker.js']);
    // The web app's install files, and those alone, are optional: a copy is whole without them.
    assert.deepStrictEqual(Object.keys(record.files).filter((name) => record.files[name].optional),
                           ['apple-touch-icon.png', 'icon-192.png', 'manifest.webmanifest']);
    assert.deepStrictEqual(Object.keys(record.others).sort(),
                           ['LICENSE.txt', 'content-security-policy.txt', 'version.txt']);
    for (const [name, entry] of Object.entries({ ...record.files, ...record.others })) {
        const bytes = fs.readFileSync(path.join(release.folder, name));
        assert.strictEqual(entry.integrity, integrityOf(bytes), name);
        assert.strictEqual(entry.size, bytes.length, name);
    }
    for (const [name, entry] of Object.entries(record.files)) {
        const address = new URL(entry.address, 'https://example.test/');
        assert.strictEqual(address.pathname, `/${name}`);
        assert.strictEqual(address.searchParams.get('v'), '1.0.7');
        assert.strictEqual(address.searchParams.get('integrity'), entry.integrity);
    }
    assert.ok('icon-extra.png' in workerPart(release.folder).files);
});

test('the page\'s part leaves out the page and the worker; the worker\'s, itself', () => {
    const release = makeRelease(path.join(work, 'parts'), '1.0.8');
    const { files } = release.record;
    const page = pagePart(release.folder);
    const worker = workerPart(release.folder);
    const less = (names) => Object.fromEntries(Object.entries(files)
        .filter(([name]) => !names.includes(name)));
    assert.deepStrictEqual(page, { version: '1.0.8', files: less(['index.html', 'service-worker.js']) });
    assert.deepStrictEqual(worker.files, less(['service-worker.js']));
    assert.strictEqual(worker.version, '1.0.8');
    assert.strictEqual(worker.digest, release.record.digest);
    // The worker holds the page's final bytes, the record written in.
    assert.strictEqual(worker.files['index.html'].integrity, integrityOf(release.bytes('index.html')));
});

test('written again for another version (a copy of the release), the parts follow', () => {
    const release = makeRelease(path.join(work, 'again'), '1.0.9');
    const before = release.bytes('index.html');
    childProcess.execFileSync('python3', [recordStep, release.folder, '1.0.9']);
    assert.ok(release.bytes('index.html').equals(before), 'not the same page for the same files');
    childProcess.execFileSync('python3', [recordStep, release.folder, '1.0.10']);
    const page = pagePart(release.folder);
    assert.strictEqual(page.version, '1.0.10');
    assert.match(page.files['page.js'].address, /^page\.js\?v=1\.0\.10&/);
    assert.notStrictEqual(workerPart(release.folder).digest, release.record.digest);
});

test('the policy has the hashes of the pages\' inline scripts and styles and of Qt\'s style; the ' +
     'worker holds it, and its own page', () => {
    const release = makeRelease(path.join(work, 'policy'), '1.0.11');
    const page = release.bytes('index.html').toString();
    const scripts = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
    assert.strictEqual(scripts.length, 2);
    const style = /<style>([\s\S]*?)<\/style>/.exec(page)[1];
    const ownPage = fs.readFileSync(path.join(__dirname, '../../../packaging/web/offline.html'),
                                    'utf8');
    const ownStyle = /<style>([\s\S]*?)<\/style>/.exec(ownPage)[1];
    const policy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' " +
        `${scripts.map((script) => `'${integrityOf(Buffer.from(script))}'`).join(' ')}; ` +
        "style-src 'self' " +
        `'${integrityOf(Buffer.from(qtStyle))}' '${integrityOf(Buffer.from(style))}' ` +
        `'${integrityOf(Buffer.from(ownStyle))}'; img-src 'self' data:`;
    assert.strictEqual(release.bytes('content-security-policy.txt').toString(), `${policy}\n`);
    const worker = workerPart(release.folder);
    assert.strictEqual(worker.policy, policy);
    assert.strictEqual(worker.offline, ownPage);
});

test('a folder the step cannot write a true record for is refused', async (t) => {
    const cases = [
        ['a module without Qt\'s style sheet', (folder) =>
            fs.writeFileSync(path.join(folder, 'litcube.wasm'), 'no style here')],
        ['a page without its record block', (folder) => {
            const page = path.join(folder, 'index.html');
            fs.writeFileSync(page, fs.readFileSync(page, 'utf8')
                .replace(/<script type="application\/json" id="release-record">[^<]*<\/script>/, ''));
        }],
        ['an inline script the policy would not cover', (folder) => {
            const page = path.join(folder, 'index.html');
            fs.writeFileSync(page, fs.readFileSync(page, 'utf8')
                .replace('</head>', '<script type="module">1</script></head>'));
        }],
        ['a folder inside the release', (folder) => fs.mkdirSync(path.join(folder, 'extra'))],
    ];
    for (const [name, damage] of cases) {
        await t.test(name, () => {
            const release = makeRelease(path.join(work, name.replace(/\W+/g, '-')), '1.0.12');
            damage(release.folder);
            const run = childProcess.spawnSync('python3', [recordStep, release.folder, '1.0.12']);
            assert.notStrictEqual(run.status, 0, name);
            assert.match(String(run.stderr), /^record: /m);
        });
    }
});
