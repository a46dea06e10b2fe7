#!/usr/bin/env python3
"""Draws the program icon (a spectrum over a wave on a dark tile) as PNGs."""
import math
import struct
import sys
import zlib

SS = 4  # supersampling per axis


def inside_rounded(x, y, r):
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(x, y):
    """Colour (r, g, b, a) at a point of the unit square."""
    if not inside_rounded(x, y, 0.18):
        return (0, 0, 0, 0)
    t = y
    bg = (int(22 + 20 * t), int(38 + 30 * t), int(74 + 40 * t), 255)
    # Spectrum bars.
    bars = [0.30, 0.55, 0.80, 0.60, 0.38]
    for i, h in enumerate(bars):
        x0 = 0.16 + i * 0.14
        if x0 <= x <= x0 + 0.10 and 0.86 - h * 0.62 <= y <= 0.86:
            return (64, 196, 255, 255)
    # Wave across the tile.
    wy = 0.42 - 0.18 * math.sin((x - 0.1) * 2 * math.pi * 1.25)
    if 0.1 <= x <= 0.9 and abs(y - wy) < 0.045:
        return (255, 170, 40, 255)
    return bg


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = shade((px + (sx + 0.5) / SS) / size, (py + (sy + 0.5) / SS) / size)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            a = acc[3]
            if a == 0:
                row += bytes(4)
            else:
                row += bytes([acc[0] // a, acc[1] // a, acc[2] // a, a // (SS * SS)])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    return png


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    for s in (16, 32, 48, 64, 128, 256):
        with open(f"{out}/tarnwell-{s}.png", "wb") as f:
            f.write(render(s))
