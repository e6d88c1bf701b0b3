// A static site for the scenarios that change the site under the page: it serves a release
// folder at /demo/litcube/ with the folder's Content-Security-Policy, can be given another
// folder (a new release deployed), and can go away (the network off, for this site).
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

const types = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
    '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.png': 'image/png',
    '.webmanifest': 'application/manifest+json', '.txt': 'text/plain; charset=utf-8',
    '.json': 'application/json',
};
const mount = '/demo/litcube/';

async function serve(firstFolder) {
    let folder = firstFolder;
    const server = http.createServer((request, response) => {
        const pathname = decodeURIComponent(new URL(request.url, 'http://site').pathname);
        const name = pathname === mount ? 'index.html' : pathname.slice(mount.length);
        const file = path.join(folder, name);
        if (!pathname.startsWith(mount) || name.includes('/') || !fs.existsSync(file) ||
            !fs.statSync(file).isFile()) {
            response.writeHead(404).end();
            return;
        }
        const policy = fs.readFileSync(path.join(folder, 'content-security-policy.txt'), 'utf8');
        response.writeHead(200, {
            'Content-Type': types[path.extname(name)] || 'application/octet-stream',
            'Content-Security-Policy': policy.trim(),
            'Cache-Control': 'no-cache',
        });
        response.end(fs.readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        url: `http://127.0.0.1:${server.address().port}${mount}`,
        switchTo: (next) => { folder = next; },
        stop: () => new Promise((resolve) => {
            server.close(resolve);
            server.closeAllConnections();
        }),
    };
}

// A copy of the release FOLDER in COPY as release VERSION, each file the page runs marked with
// MARK (its scripts set it, its style sheet has it, its module carries it in a custom section),
// its service worker written again for these files.
function markedCopy(folder, copy, version, mark) {
    fs.mkdirSync(copy, { recursive: true });
    for (const name of fs.readdirSync(folder))
        fs.copyFileSync(path.join(folder, name), path.join(copy, name));
    const edit = (name, change) => fs.writeFileSync(path.join(copy, name),
                                                    change(fs.readFileSync(path.join(copy, name))));
    edit('index.html', (text) => String(text).replace(/data-version="[^"]*"/,
                                                      `data-version="${version}"`));
    for (const name of ['qtloader.js', 'litcube.js', 'page.js'])
        edit(name, (text) => `${text}\n;(self.releaseMarks = self.releaseMarks || {})` +
                             `[${JSON.stringify(name)}] = ${JSON.stringify(mark)};\n`);
    edit('page.css', (text) => `${text}\nhtml { --release-mark: "${mark}"; }\n`);
    // A custom section (id 0): its size, its name's length and name, then the mark.
    const payload = Buffer.concat([Buffer.from([15]), Buffer.from('litcube-release'),
                                   Buffer.from(mark)]);
    edit('litcube.wasm', (bytes) => Buffer.concat([bytes, Buffer.from([0, payload.length]),
                                                   payload]));
    require('child_process').execFileSync('python3', [
        path.join(__dirname, '../../packaging/web/offline'), copy, version]);
}

module.exports = { serve, markedCopy };
