#!/usr/bin/env python3
"""check-image-dump.py DIR [--atlas RRGGBB]: checks the texture dumps in DIR.

Each "CRC_0x%X_%dX%d.png" in DIR (the data directory's Logs/image) must be an
RGBA PNG of the size its name gives whose pixels have the CRC-32 its name
gives, that is, the bytes the game uploaded. With --atlas, the dump of the
simulated game's atlas (256 x 256) must also equal, byte for byte, the atlas
that game draws for that colour (sim/simguest/SimguestGame.cpp,
simguestGameAtlas; Neon Racer's colour is c2185b). Prints one line a file;
exits 1 when a file fails or there is none.
"""
import os
import re
import struct
import sys
import zlib

NAME = re.compile(r"^CRC_0x([0-9A-F]+)_(\d+)X(\d+)\.png$")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """(width, height, RGBA bytes) of an 8-bit RGBA, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if not header:
        raise ValueError("no IHDR")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError(f"not 8-bit RGBA (depth {depth}, colour type {colour}, interlace {interlace})")
    raw = zlib.decompress(idat)
    stride = width * 4
    out = bytearray(stride * height)
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                line[i] = (line[i] + paeth(a, b, c)) & 255
            elif kind != 0:
                raise ValueError(f"unknown filter {kind}")
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return width, height, bytes(out)


def game_atlas(colour):
    """The simulated game's atlas: a badge in the upper left quarter."""
    n = 256
    out = bytearray(n * n * 4)
    for y in range(n):
        for x in range(n):
            if x < n // 2 and y < n // 2:
                dx, dy = x - n // 4, y - n // 4
                d2 = dx * dx + dy * dy
                c = 0xFFD600 if d2 < 40 * 40 else 0x263238 if d2 < 50 * 50 else 0x0D47A1
            else:
                shade = 60 + 40 * y // n
                c = ((colour >> 16 & 255) * shade // 100) << 16 | ((colour >> 8 & 255) * shade // 100) << 8 \
                    | (colour & 255) * shade // 100
            i = (y * n + x) * 4
            out[i:i + 4] = bytes((c >> 16 & 255, c >> 8 & 255, c & 255, 255))
    return bytes(out)


def main():
    args = sys.argv[1:]
    atlas = None
    if len(args) == 3 and args[1] == "--atlas":
        atlas = game_atlas(int(args[2], 16))
    elif len(args) != 1:
        sys.exit(__doc__.splitlines()[0])
    folder = args[0]
    names = sorted(n for n in os.listdir(folder) if NAME.match(n)) if os.path.isdir(folder) else []
    if not names:
        print(f"no dumps in {folder}")
        return 1
    failed = False
    atlas_seen = atlas is None
    for name in names:
        crc, width, height = (int(g, 16) if i == 0 else int(g) for i, g in enumerate(NAME.match(name).groups()))
        try:
            w, h, pixels = read_png(os.path.join(folder, name))
        except (ValueError, zlib.error, struct.error) as e:
            print(f"{name}: FAIL: {e}")
            failed = True
            continue
        problems = []
        if (w, h) != (width, height):
            problems.append(f"size {w}x{h}")
        if zlib.crc32(pixels) != crc:
            problems.append(f"pixel CRC 0x{zlib.crc32(pixels):X}")
        if atlas is not None and zlib.crc32(atlas) == crc:
            atlas_seen = True
            if pixels != atlas:
                problems.append("differs from the game's atlas")
        note = " (the game's atlas, byte for byte)" if atlas is not None and pixels == atlas else ""
        print(f"{name}: {'FAIL: ' + ', '.join(problems) if problems else 'ok'}{note}")
        failed |= bool(problems)
    if not atlas_seen:
        print(f"no dump of the game's atlas (CRC 0x{zlib.crc32(atlas):X})")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
