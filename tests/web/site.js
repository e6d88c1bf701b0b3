// The site for the scenarios that change it under the page: the release folder served by
// tests/support/subpath-server at /demo/litcube/, which can be given another folder (a new
// release deployed: the server started again at the same address) and can go away (the network
// off, for this site).
'use strict';

const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const server = path.join(__dirname, '../support/subpath-server');

// The server for FOLDER (on PORT, or a free port, with the server's OPTIONS), once it has said its
// address.
function start(folder, port, options = []) {
    return new Promise((resolve, reject) => {
        const child = childProcess.spawn(server, [folder, '--port', String(port), ...options],
                                           { stdio: ['ignore', 'pipe', 'inherit'] });
        child.once('error', reject);
        child.once('exit', (code) => reject(new Error(`subpath-server ended (${code})`)));
        child.stdout.once('data',
                          (line) => resolve({ process: child, address: String(line).trim() }));
    });
}

function stopped(running) {
    return new Promise((resolve) => {
        if (running.process.exitCode !== null || running.process.signalCode !== null)
            return resolve();
        running.process.once('exit', resolve);
        running.process.kill();
    });
}

// FIRSTFOLDER served with the server's OPTIONS, and LASTING ones that stay when it switches to
// another folder.
async function serve(firstFolder, options = [], lasting = []) {
    let running = await start(firstFolder, 0, [...options, ...lasting]);
    const port = new URL(running.address).port;
    return {
        url: `${running.address}demo/litcube/`,
        // Folder NEXT served instead (with the server's options MORE too, for it alone).
        switchTo: async (next, more = []) => {
            await stopped(running);
            running = await start(next, port, [...lasting, ...more]);
        },
        // The same folder, served again with the server's OPTIONS.
        restartWith: async (more) => {
            await stopped(running);
            running = await start(firstFolder, port, [...options, ...lasting, ...more]);
        },
        stop: () => stopped(running),
    };
}

// A copy of the release FOLDER in COPY as release VERSION, each file the page runs marked with
// MARK (its scripts set it, its style sheet has it, its module carries it in a custom section),
// its record (the page's, the service worker's and release.json) written again for these files.
// With PADDING, the module carries that many more bytes that do not compress, as a larger
// module's would.
function markedCopy(folder, copy, version, mark, padding = 0) {
    fs.mkdirSync(copy, { recursive: true });
    for (const name of fs.readdirSync(folder))
        fs.copyFileSync(path.join(folder, name), path.join(copy, name));
    const edit = (name, change) => fs.writeFileSync(path.join(copy, name),
                                                    change(fs.readFileSync(path.join(copy, name))));
    for (const name of ['qtloader.js', 'litcube.js', 'page.js'])
        edit(name, (text) => `${text}\n;(self.releaseMarks = self.releaseMarks || {})` +
                             `[${JSON.stringify(name)}] = ${JSON.stringify(mark)};\n`);
    edit('page.css', (text) => `${text}\nhtml { --release-mark: "${mark}"; }\n`);
    // A custom section (id 0): its size, its name's length and name, then the mark; and another
    // whose length the mark sets, so that two releases' modules differ in size too, as real
    // ones do.
    const leb128 = (n) => {
        const out = [];
        do {
            out.push((n & 0x7f) | (n > 0x7f ? 0x80 : 0));
            n >>>= 7;
        } while (n > 0);
        return Buffer.from(out);
    };
    const section = (name, content) => {
        const payload = Buffer.concat([Buffer.from([name.length]), Buffer.from(name), content]);
        return Buffer.concat([Buffer.from([0]), leb128(payload.length), payload]);
    };
    edit('litcube.wasm', (bytes) => Buffer.concat([
        bytes, section('litcube-release', Buffer.from(mark)),
        section('litcube-padding', Buffer.alloc(mark.charCodeAt(0) % 32)),
        ...(padding ? [section('litcube-bulk', crypto.randomBytes(padding))] : [])]));
    childProcess.execFileSync('python3', [
        path.join(__dirname, '../../packaging/web/record'), copy, version]);
}

// A site half way through putting up release NEW over OLD: in COPY, NEW's files NAMES, the rest
// OLD's.
function halfDeployed(oldFolder, newFolder, names, copy) {
    fs.mkdirSync(copy, { recursive: true });
    for (const name of fs.readdirSync(oldFolder))
        fs.copyFileSync(path.join(names.includes(name) ? newFolder : oldFolder, name),
                        path.join(copy, name));
}

// The release a folder's service worker keeps, its part of the release's record: its version, its
// files with their integrities, and the digest that names its copy in the browser.
function workerRelease(folder) {
    const worker = fs.readFileSync(path.join(folder, 'service-worker.js'), 'utf8');
    return JSON.parse(/const release = (\{[\s\S]*?\});/.exec(worker)[1]);
}

// The size of each file in FOLDER, by its name.
function fileSizes(folder) {
    return Object.fromEntries(fs.readdirSync(folder).map(
        (name) => [name, fs.statSync(path.join(folder, name)).size]));
}

// The answers the site counted in LOG (tests/support/subpath-server --count), from the FROMth on.
function answersIn(log, from = 0) {
    const text = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim() : '';
    return (text ? text.split('\n') : []).slice(from).map((line) => {
        const [name, status, bytes, asked] = line.split(' ');
        return { name, status: Number(status), bytes: Number(bytes), asked };
    });
}

module.exports = { serve, markedCopy, halfDeployed, workerRelease, fileSizes, answersIn };
