// page.js's own SHA-256 (the module's check over plain HTTP, where a page has no crypto.subtle)
// against Node's: seeded bytes at the lengths where the padding changes shape, fed whole, byte by
// byte, and in the page's pieces.
'use strict';

const assert = require('assert');
const crypto = require('crypto');
const test = require('node:test');
const page = require('../../../packaging/web/page.js');

// Bytes from a fixed seed (a linear congruential generator), the same at every run.
function seeded(length, seed) {
    const bytes = new Uint8Array(length);
    let state = seed >>> 0;
    for (let i = 0; i < length; ++i) {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        bytes[i] = state >>> 24;
    }
    return bytes;
}

const expected = (bytes) => `sha256-${crypto.createHash('sha256').update(bytes).digest('base64')}`;

// Fed in pieces of SIZE bytes.
function digestInPieces(bytes, size) {
    const digest = page.sha256();
    for (let at = 0; at < bytes.length; at += size)
        digest.update(bytes.subarray(at, at + size));
    return digest.integrity();
}

const lengths = [0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 65536, 3 * 65536 + 17];

test('the page\'s SHA-256 is SHA-256, however its bytes arrive', async (t) => {
    for (const length of lengths) {
        for (const seed of [1, 0xdeadbeef]) {
            const bytes = seeded(length, seed);
            await t.test(`${length} bytes, seed ${seed}`, () => {
                for (const size of [Math.max(1, length), 1, 7, 64, 65536])
                    assert.strictEqual(digestInPieces(bytes, size), expected(bytes), `pieces of ${size}`);
            });
        }
    }
});

test('the module\'s digest without crypto.subtle: 65,536-byte pieces, breathing between', async () => {
    global.self = {};
    try {
        const bytes = seeded(5 * 65536 + 3, 42);
        const digest = page.moduleDigest();
        // As the network gives them: uneven pieces, larger than the digest's own.
        for (const [at, size] of [[0, 100000], [100000, 200000], [300000, 27683]])
            await digest.update(bytes.subarray(at, at + size));
        assert.strictEqual(await digest.integrity(), expected(bytes));
    } finally {
        delete global.self;
    }
});

test('the module\'s digest with crypto.subtle is the same', async () => {
    global.self = { crypto: crypto.webcrypto };
    // Node 18 has no global crypto.
    if (typeof globalThis.crypto === 'undefined')
        Object.defineProperty(globalThis, 'crypto', { value: crypto.webcrypto, configurable: true });
    try {
        const bytes = seeded(70000, 7);
        const digest = page.moduleDigest();
        await digest.update(bytes.subarray(0, 30000));
        await digest.update(bytes.subarray(30000));
        assert.strictEqual(await digest.integrity(), expected(bytes));
    } finally {
        delete global.self;
    }
});
