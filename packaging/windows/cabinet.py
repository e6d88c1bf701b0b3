"""Reads and writes Microsoft cabinet files (.cab) compressed with MSZIP, the installer's cabinet.

The format is Microsoft's [MS-CAB]: a header, folders (runs of compressed data), the files' entries
and the data blocks. An MSZIP block is "CK" and a deflate stream of at most 32 KiB of data, and it
may refer back into the 32 KiB before it: the window is kept from one block to the next, as
Windows' own cabinet tools write them. gcab, which wixl uses, starts every block afresh, which
costs about 4 % of the installer; `recompress` writes the same cabinet with the window kept.

  python3 packaging/windows/cabinet.py CABINET   rewrites CABINET so, in place
"""

import functools
import operator
import struct
import sys
import zlib

BLOCK = 32768
MSZIP = 1
_HEADER = struct.Struct("<4sIIIIIBBHHHHH")
_FOLDER = struct.Struct("<IHH")
_FILE = struct.Struct("<IIHHHH")
_DATA = struct.Struct("<IHH")


class CabinetError(Exception):
    pass


def checksum(data, seed=0):
    """[MS-CAB]'s checksum: the data's little-endian 32-bit words XORed, the last 1 to 3 bytes
    taken as one word whose highest byte is the first of them."""
    whole = len(data) - len(data) % 4
    words = struct.unpack_from(f"<{whole // 4}I", data)
    value = functools.reduce(operator.xor, words, seed)
    tail = 0
    for byte in data[whole:]:
        tail = (tail << 8) | byte
    return value ^ tail


def _block_checksum(compressed, uncompressed_size):
    sizes = struct.pack("<HH", len(compressed), uncompressed_size)
    return checksum(sizes, checksum(compressed))


def read(cabinet):
    """The cabinet's files as (entry, data): entry is (name bytes, date, time, attributes)."""
    try:
        (signature, _, size, _, files_at, _, minor, major, folders, count, flags, _,
         _) = _HEADER.unpack_from(cabinet)
    except struct.error as error:
        raise CabinetError("not a cabinet: too short") from error
    if signature != b"MSCF" or (major, minor) != (1, 3):
        raise CabinetError("not a cabinet of format 1.3")
    if size != len(cabinet):
        raise CabinetError(f"the cabinet says it is {size} bytes long, not {len(cabinet)}")
    if flags:
        raise CabinetError("a cabinet with reserved fields or of a set is not read here")
    contents = []
    for index in range(folders):
        start, blocks, kind = _FOLDER.unpack_from(cabinet, _HEADER.size + index * _FOLDER.size)
        if kind != MSZIP:
            raise CabinetError(f"folder {index} is not compressed with MSZIP")
        contents.append(_inflate(cabinet, start, blocks))
    files, at = [], files_at
    for _ in range(count):
        length, offset, folder, date, time, attributes = _FILE.unpack_from(cabinet, at)
        end = cabinet.index(b"\0", at + _FILE.size)
        name = cabinet[at + _FILE.size:end]
        at = end + 1
        if folder >= folders or offset + length > len(contents[folder]):
            raise CabinetError(f"{name!r} lies outside its folder")
        files.append(((name, date, time, attributes),
                      contents[folder][offset:offset + length]))
    return files


def _inflate(cabinet, at, blocks):
    out = bytearray()
    for _ in range(blocks):
        stored, compressed_size, size = _DATA.unpack_from(cabinet, at)
        at += _DATA.size
        compressed = cabinet[at:at + compressed_size]
        at += compressed_size
        if stored and stored != _block_checksum(compressed, size):
            raise CabinetError("a data block's checksum is wrong")
        if compressed[:2] != b"CK":
            raise CabinetError("an MSZIP block without its CK signature")
        inflate = zlib.decompressobj(-15, zdict=bytes(out[-BLOCK:]))
        block = inflate.decompress(compressed[2:]) + inflate.flush()
        if len(block) != size or not inflate.eof:
            raise CabinetError("an MSZIP block does not hold what it says")
        out += block
    return bytes(out)


def write(files):
    """A cabinet of one MSZIP folder holding `files` (as `read` gives them) in their order, each
    block compressed at zlib's level 9 with the window of the block before it."""
    data = b"".join(content for _, content in files)
    if len(files) > 0xFFFF or len(data) > 0x7FFFFFFF:
        raise CabinetError("too much for one cabinet folder")
    blocks = []
    for at in range(0, len(data), BLOCK):
        # The first block's window is empty.
        deflate = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zdict=data[max(0, at - BLOCK):at])
        chunk = data[at:at + BLOCK]
        compressed = b"CK" + deflate.compress(chunk) + deflate.flush()
        blocks.append(_DATA.pack(_block_checksum(compressed, len(chunk)), len(compressed),
                                 len(chunk)) + compressed)
    entries, offset = [], 0
    for (name, date, time, attributes), content in files:
        entries.append(_FILE.pack(len(content), offset, 0, date, time, attributes) + name + b"\0")
        offset += len(content)
    files_at = _HEADER.size + _FOLDER.size
    data_at = files_at + sum(map(len, entries))
    size = data_at + sum(map(len, blocks))
    header = _HEADER.pack(b"MSCF", 0, size, 0, files_at, 0, 3, 1, 1, len(files), 0, 0, 0)
    return b"".join([header, _FOLDER.pack(data_at, len(blocks), MSZIP), *entries, *blocks])


def recompress(path):
    with open(path, "rb") as f:
        files = read(f.read())
    written = write(files)
    if read(written) != files:
        raise CabinetError("the rewritten cabinet does not read back the same")
    with open(path, "wb") as f:
        f.write(written)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} CABINET")
    try:
        recompress(sys.argv[1])
    except (OSError, CabinetError) as error:
        sys.exit(f"error: {sys.argv[1]}: {error}")
