#!/usr/bin/env python3
"""Writes seed inputs of raster_fuzzer from glyphs of tests/data/dejavu_outlines.txt: each
glyph scaled to a pixel size, in one of the fuzzer's target and fill modes.

Usage: make_raster_seeds.py OUTLINES OUTDIR
"""
import os
import struct
import sys

# (glyph, ppem, flags): flags as the fuzzer reads them (target, even-odd, small pool, shift).
SEEDS = [("a", 16, 0), ("O", 24, 1), ("g", 12, 2), ("at", 40, 3), ("B", 64, 4 | 8),
         ("percent", 30, 2 | 4 | 0x20), ("eight", 100, 8 | 0x40)]


def glyphs(path):
    out, cur = {}, None
    for line in open(path):
        f = line.split()
        if not f:
            continue
        if f[0] == "glyph":
            cur = {"name": f[1]}
        elif f[0] == "points":
            v = list(map(int, f[1:]))
            cur["points"] = [(v[i], v[i + 1], v[i + 2]) for i in range(0, len(v), 3)]
        elif f[0] == "ends":
            cur["ends"] = list(map(int, f[1:]))
        elif f[0] == "end":
            out[cur["name"]] = cur
    return out


def main():
    all_glyphs = glyphs(sys.argv[1])
    os.makedirs(sys.argv[2], exist_ok=True)
    for name, ppem, flags in SEEDS:
        g = all_glyphs[name]
        shift = (flags >> 5) & 3
        size = max(1, min(128, ppem + 2))
        ends, prev = [], -1
        for e in g["ends"]:
            ends.append(e - prev)
            prev = e
        data = bytes([flags, size - 1, size - 1, 0, 0, len(ends) - 1]) + bytes(ends)
        for x, y, on in g["points"]:
            sx = round(x * ppem * 64 / 2048) >> shift
            sy = round(y * ppem * 64 / 2048) >> shift
            data += struct.pack("<hhB", sx, sy, on)
        with open(os.path.join(sys.argv[2], "%s_%d.bin" % (name, ppem)), "wb") as f:
            f.write(data)


main()
