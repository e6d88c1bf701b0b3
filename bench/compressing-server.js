// A static server as sites run one, for scripts/bench --web: FOLDER at the root of
// http://localhost:PORT/, each file compressed as the visitor's browser asks for it
// (Accept-Encoding: brotli at its strongest, else gzip, else as it is; browsers ask for brotli
// only over HTTPS and on localhost, hence the name it prints), with the release's
// Content-Security-Policy, an ETag and no-cache, as packaging/web/serve sends them.
//
//   node compressing-server.js FOLDER
//
// Prints its address once it has compressed every file of FOLDER (brotli's strongest takes some
// seconds for the module, which would otherwise count in the first visit's time), then serves
// until stopped.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const zlib = require('zlib');
const crypto = require('crypto');

const folder = path.resolve(process.argv[2] || '');
if (!process.argv[2] || !fs.statSync(folder, { throwIfNoEntry: false })?.isDirectory()) {
    console.error('usage: node compressing-server.js FOLDER');
    process.exit(2);
}
const policy = fs.readFileSync(path.join(folder, 'content-security-policy.txt'), 'utf8').trim();
const types = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
    '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.png': 'image/png',
    '.json': 'application/json', '.txt': 'text/plain; charset=utf-8',
    '.webmanifest': 'application/manifest+json',
};
const encoded = new Map();

// The file's bytes in ENCODING (br, gzip or identity), with the ETag of that form.
function form(file, encoding) {
    const key = `${file} ${encoding}`;
    if (!encoded.has(key)) {
        const bytes = fs.readFileSync(file);
        const body = encoding === 'br'
            ? zlib.brotliCompressSync(bytes, {
                params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
                          [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length } })
            : encoding === 'gzip' ? zlib.gzipSync(bytes, { level: 9 }) : bytes;
        const tag = `"${crypto.createHash('sha256').update(body).digest('hex').slice(0, 32)}"`;
        encoded.set(key, { body, tag });
    }
    return encoded.get(key);
}

const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    let name = decodeURIComponent(url.pathname);
    if (name.endsWith('/'))
        name += 'index.html';
    const file = path.join(folder, path.normalize(name));
    if (!file.startsWith(folder + path.sep) || name.split('/').some((p) => p.startsWith('.')) ||
        !fs.statSync(file, { throwIfNoEntry: false })?.isFile()) {
        response.writeHead(404, { 'Content-Security-Policy': policy });
        response.end();
        return;
    }
    const accepted = String(request.headers['accept-encoding'] || '');
    const encoding = /\bbr\b/.test(accepted) ? 'br' : /\bgzip\b/.test(accepted) ? 'gzip'
                                                                              : 'identity';
    const { body, tag } = form(file, encoding);
    const headers = {
        'Content-Type': types[path.extname(file)] || 'application/octet-stream',
        'Content-Security-Policy': policy, 'Cache-Control': 'no-cache', ETag: tag,
        Vary: 'Accept-Encoding',
        ...(encoding === 'identity' ? {} : { 'Content-Encoding': encoding }),
    };
    if (String(request.headers['if-none-match'] || '').split(',').map((t) => t.trim())
        .includes(tag)) {
        response.writeHead(304, headers);
        response.end();
        return;
    }
    response.writeHead(200, { ...headers, 'Content-Length': body.length });
    response.end(request.method === 'HEAD' ? undefined : body);
});
for (const name of fs.readdirSync(folder)) {
    const file = path.join(folder, name);
    if (!name.startsWith('.') && fs.statSync(file).isFile())
        for (const encoding of ['br', 'gzip', 'identity'])
            form(file, encoding);
}
server.listen(0, '127.0.0.1', () => {
    console.log(`http://localhost:${server.address().port}/`);
});
