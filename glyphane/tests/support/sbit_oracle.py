#!/usr/bin/env python3
"""Prints the embedded bitmaps of a font: python3-fonttools reads the 'EBLC' strike index
(strikes, index subtables, glyph locations); the 'EBDT' glyph records (image formats 1, 2, 5,
6, 7) are decoded here into byte-aligned rows. Per strike its ppem and bit depth, per glyph its
metrics and its rows as hex.

Usage: sbit_oracle.py FONT [GLYPHS_PER_STRIKE] OUT   (Debian's /usr/bin/python3)
"""
import sys

from fontTools.ttLib import TTFont


def decode(raw, fmt, depth, const_metrics):
    if fmt in (1, 2):
        h, w, bx, by, adv = raw[0], raw[1], (raw[2] ^ 0x80) - 0x80, (raw[3] ^ 0x80) - 0x80, raw[4]
        bits = raw[5:]
    elif fmt in (6, 7):
        h, w, bx, by, adv = raw[0], raw[1], (raw[2] ^ 0x80) - 0x80, (raw[3] ^ 0x80) - 0x80, raw[4]
        bits = raw[8:]
    else:
        m = const_metrics
        h, w, bx, by, adv = m.height, m.width, m.horiBearingX, m.horiBearingY, m.horiAdvance
        bits = raw
    row_bits = w * depth
    out_bytes = (row_bits + 7) // 8
    rows = []
    aligned = fmt in (1, 6)
    pos = 0
    for r in range(h):
        if aligned:
            pos = r * out_bytes * 8
        row = 0
        for b in range(row_bits):
            byte = bits[(pos + b) // 8]
            row = (row << 1) | ((byte >> (7 - (pos + b) % 8)) & 1)
        if not aligned:
            pos += row_bits
        row <<= out_bytes * 8 - row_bits
        rows.append(row.to_bytes(out_bytes, "big").hex() if out_bytes else "")
    return w, h, bx, by, adv, rows


def main():
    font = TTFont(sys.argv[1])
    limit = int(sys.argv[2]) if len(sys.argv) > 3 else 1 << 30
    gid = font.getReverseGlyphMap()
    ebdt = font.reader["EBDT"]
    out = []
    for i, strike in enumerate(font["EBLC"].strikes):
        size = strike.bitmapSizeTable
        out.append("strike %d %d %d" % (i, size.ppemY, size.bitDepth))
        glyphs = []
        for sub in strike.indexSubTables:
            metrics = getattr(sub, "metrics", None)
            for name, (start, end) in zip(sub.names, sub.locations):
                glyphs.append((gid[name], sub.imageFormat, ebdt[start:end], metrics))
        for g, fmt, raw, metrics in sorted(glyphs, key=lambda t: t[0])[:limit]:
            w, h, bx, by, adv, rows = decode(raw, fmt, size.bitDepth, metrics)
            out.append("g %d %d %d %d %d %d %s" % (g, w, h, bx, by, adv, " ".join(rows)))
    with open(sys.argv[-1], "w") as f:
        f.write("\n".join(out) + "\n")


main()
