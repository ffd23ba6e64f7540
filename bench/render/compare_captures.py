#!/usr/bin/env python3
"""Compares the captures of two `render --capture-every` runs frame by frame:
    bench/render/compare_captures.py BEFORE_DIR AFTER_DIR
Prints the largest channel difference (in 1/255 steps) over all frames and the frame it occurs
in, and how many frames differ at all. Exits 1 when a frame is missing or sizes differ."""

import pathlib
import struct
import sys
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_rgba(path):
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour != 6:
                raise ValueError(f"{path}: only 8-bit RGBA is read")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride if kind else 0):
            left = row[x - 4] if x >= 4 else 0
            up = previous[x]
            corner = previous[x - 4] if x >= 4 else 0
            predictor = (0, left, up, (left + up) // 2, paeth(left, up, corner))[kind]
            row[x] = (row[x] + predictor) & 0xFF
        rows.append(bytes(row))
        previous = row
    return width, height, b"".join(rows)


def main():
    before, after = map(pathlib.Path, sys.argv[1:3])
    names = sorted(p.name for p in before.glob("*.png"))
    if not names:
        print(f"no captures in {before}")
        return 1
    worst, worst_frame, differing = 0, None, 0
    for name in names:
        other = after / name
        if not other.exists():
            print(f"{name}: missing in {after}")
            return 1
        w0, h0, a = read_rgba(before / name)
        w1, h1, b = read_rgba(other)
        if (w0, h0) != (w1, h1):
            print(f"{name}: {w0}x{h0} against {w1}x{h1}")
            return 1
        if a == b:
            continue
        differing += 1
        diff = max(abs(x - y) for x, y in zip(a, b))
        if diff > worst:
            worst, worst_frame = diff, name
    print(f"{len(names)} frames, {differing} differ, max channel difference {worst}/255"
          + (f" ({worst_frame})" if worst_frame else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
