// Decodes the PNG files browsers write for screenshots (8-bit RGB or RGBA, not interlaced), cuts a
// rectangle out of one as a PNG of its own, and writes one again with a palette (and reads what
// such a one holds).
'use strict';

const zlib = require('zlib');

function decodePng(buffer) {
    let offset = 8;
    let width = 0, height = 0, colourType = 0;
    const data = [];
    while (offset < buffer.length) {
        const length = buffer.readUInt32BE(offset);
        const type = buffer.toString('latin1', offset + 4, offset + 8);
        const body = buffer.subarray(offset + 8, offset + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            colourType = body[9];
            if (body[8] !== 8 || (colourType !== 2 && colourType !== 6) || body[12] !== 0)
                throw new Error('unexpected PNG format');
        } else if (type === 'IDAT') {
            data.push(body);
        }
        offset += 12 + length;
    }
    const channels = colourType === 6 ? 4 : 3;
    const raw = zlib.inflateSync(Buffer.concat(data));
    const stride = width * channels;
    const pixels = Buffer.alloc(height * stride);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let x = 0; x < stride; ++x) {
            const a = x >= channels ? pixels[y * stride + x - channels] : 0;
            const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
            const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
            let value = line[x];
            if (filter === 1) value += a;
            else if (filter === 2) value += b;
            else if (filter === 3) value += (a + b) >> 1;
            else if (filter === 4) {
                const p = a + b - c;
                const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
                value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            pixels[y * stride + x] = value & 0xff;
        }
    }
    return { width, height, channels, pixels };
}

// The colour (R, G, B) of the pixel at x, y.
function pixelAt(image, x, y) {
    const i = (y * image.width + x) * image.channels;
    return [...image.pixels.subarray(i, i + 3)];
}

function crc32(bytes) {
    let crc = ~0;
    for (const byte of bytes) {
        crc ^= byte;
        for (let k = 0; k < 8; ++k)
            crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
    }
    return ~crc >>> 0;
}

function chunk(type, body) {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, crc]);
}

// The pixels of IMAGE in the rectangle x, y, width, height (whole pixels, inside the image), as
// an 8-bit RGB PNG.
function cropPng(image, x, y, width, height) {
    const raw = Buffer.alloc(height * (width * 3 + 1));
    for (let row = 0; row < height; ++row) {
        for (let column = 0; column < width; ++column) {
            const [r, g, b] = pixelAt(image, x + column, y + row);
            raw.set([r, g, b], row * (width * 3 + 1) + 1 + column * 3);
        }
    }
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header.set([8, 2, 0, 0, 0], 8);
    return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
                          chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(raw)),
                          chunk('IEND', Buffer.alloc(0))]);
}

// IMAGE's pixels (opaque) as an 8-bit indexed PNG, its palette the image's own colours in the
// order they first appear, compressed as far as zlib goes: the same pixels in the fewest bytes
// where an image has few colours (a flat-shaded frame has a handful). Throws for more than 256.
function indexedPng(image) {
    const palette = new Map();
    const raw = Buffer.alloc(image.height * (image.width + 1));
    for (let y = 0; y < image.height; ++y) {
        for (let x = 0; x < image.width; ++x) {
            const key = pixelAt(image, x, y).join(',');
            if (!palette.has(key))
                palette.set(key, palette.size);
            raw[y * (image.width + 1) + 1 + x] = palette.get(key);
        }
    }
    if (palette.size > 256)
        throw new Error(`${palette.size} colours: too many for a palette`);
    const header = Buffer.alloc(13);
    header.writeUInt32BE(image.width, 0);
    header.writeUInt32BE(image.height, 4);
    header.set([8, 3, 0, 0, 0], 8);
    const colours = Buffer.from([...palette.keys()].flatMap((key) => key.split(',').map(Number)));
    return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
                          chunk('IHDR', header), chunk('PLTE', colours),
                          chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
                          chunk('IEND', Buffer.alloc(0))]);
}

// What an indexed PNG's pixels are, whatever zlib compressed them: its palette and its rows as
// indexedPng wrote them before compressing. Two such files show the same pixels where these are
// equal, though two builds of zlib (two Node builds) write other bytes for them.
function indexedPixels(buffer) {
    const parts = [];
    const data = [];
    for (let offset = 8; offset < buffer.length;) {
        const length = buffer.readUInt32BE(offset);
        const type = buffer.toString('latin1', offset + 4, offset + 8);
        const body = buffer.subarray(offset + 8, offset + 8 + length);
        if (type === 'IHDR' || type === 'PLTE')
            parts.push(body);
        else if (type === 'IDAT')
            data.push(body);
        offset += 12 + length;
    }
    return Buffer.concat([...parts, zlib.inflateSync(Buffer.concat(data))]);
}

module.exports = { decodePng, pixelAt, cropPng, indexedPng, indexedPixels };
