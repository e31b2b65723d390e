#!/usr/bin/env python3
"""Writes the product's mouse cursors (tools/assets/*_cursor*.png) that
tools/install-product.sh puts into the data directory's Client/Assets, where
the player looks for them (window/PlrWinntCursor.cpp): "Mouse_cursor.png",
the product's arrow (hot spot at its tip, 0,0), "Moba_cursor.png", the
arrow of the MOBA style (tip 0,0), and "Moba_cursor_right.png", the ring a
right button shows in that style (hot spot in its middle, 16,16). 32 by 32
pixels each, drawn with four-by-four samples a pixel for smooth edges. Run
it after changing a drawing here.
"""
import math
import pathlib
import struct
import zlib

OUT = pathlib.Path(__file__).resolve().parent / "assets"
SIZE = 32
SAMPLES = 4

# Theme colours (UiThemeObject.qml).
ACCENT = (0x1A, 0x90, 0xFF)
LIGHT = (0xF7, 0xFA, 0xFF)
DARK = (0x08, 0x0A, 0x1F)
GOLD = (0xF5, 0xC5, 0x42)

# The arrow: tip at 0,0, 20 high.
ARROW = [(0.5, 0.5), (0.5, 19.5), (5.2, 15.2), (8.4, 22.2), (11.4, 20.9), (8.3, 14.0), (14.5, 14.0)]


def inside(poly, x, y):
    hit = False
    for (x1, y1), (x2, y2) in zip(poly, poly[1:] + poly[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            hit = not hit
    return hit


def distance_to_outline(poly, x, y):
    best = math.inf
    for (x1, y1), (x2, y2) in zip(poly, poly[1:] + poly[:1]):
        dx, dy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(x - x1 - t * dx, y - y1 - t * dy))
    return best


def arrow(fill):
    """An arrow of colour fill with a light rim and a dark edge outside it."""
    def sample(x, y):
        if inside(ARROW, x, y):
            return LIGHT if distance_to_outline(ARROW, x, y) < 1.4 else fill
        return DARK if distance_to_outline(ARROW, x, y) < 1.0 else None
    return sample


def ring(x, y):
    """A gold ring with dark edges round the hot spot, and a dot in it."""
    r = math.hypot(x - SIZE / 2, y - SIZE / 2)
    if 9.5 <= r <= 12.5 or r <= 2.5:
        return GOLD
    if 8.5 <= r <= 13.5 or r <= 3.5:
        return DARK
    return None


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write(name, sample):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = sample(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if c:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            row += bytes((r // a, g // a, b // a, 255 * a // SAMPLES**2) if a else (0, 0, 0, 0))
        rows.append(bytes(row))
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / name).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
                             + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    write("Mouse_cursor.png", arrow(ACCENT))
    write("Moba_cursor.png", arrow(GOLD))
    write("Moba_cursor_right.png", ring)


if __name__ == "__main__":
    main()
