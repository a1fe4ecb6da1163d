#!/usr/bin/env python3
"""Prints what python3-fonttools reads from an SFNT font or collection, in the form the SFNT
tests print for the engine's faces: directory, global tables, every glyph's horizontal metrics
and every format-0 kerning pair.

Usage: sfnt_oracle.py FONT OUT   (run with Debian's /usr/bin/python3)
"""
import sys

from fontTools.ttLib import TTCollection, TTFont


def describe(font, out):
    reader = font.reader
    out.append("tables %d" % len(reader.tables))
    for tag, entry in sorted(reader.tables.items(), key=lambda kv: kv[0].encode("latin-1")):
        out.append("table %s %d %d" % (tag, entry.offset, entry.length))
    head, hhea, maxp = font["head"], font["hhea"], font["maxp"]
    out.append("glyphs %d upem %d" % (maxp.numGlyphs, head.unitsPerEm))
    out.append("bbox %d %d %d %d" % (head.xMin, head.yMin, head.xMax, head.yMax))
    out.append("hhea %d %d %d %d %d" % (hhea.ascent, hhea.descent, hhea.lineGap,
                                        hhea.advanceWidthMax, hhea.numberOfHMetrics))
    if "OS/2" in font:
        os2 = font["OS/2"]
        out.append("os2 %d %d %d %d %d" % (os2.version, os2.fsSelection, os2.xAvgCharWidth,
                                           os2.sTypoAscender, os2.usWinDescent))
    post = font["post"]
    out.append("post %d %d %d" % (int(post.formatType * 65536), post.underlinePosition,
                                  post.underlineThickness))
    name = font["name"].getName(1, 3, 1, 0x409) or font["name"].getName(1, 1, 0, 0)
    out.append("family %s" % name.toUnicode())
    out.append("names %d" % len(font["name"].names))
    hmtx = font["hmtx"].metrics
    order = font.getGlyphOrder()
    for gid, gname in enumerate(order):
        adv, lsb = hmtx[gname]
        out.append("m %d %d %d" % (gid, adv, lsb))
    pairs = {}
    if "kern" in font:
        for sub in font["kern"].kernTables:
            if getattr(sub, "format", 0) != 0 or (sub.coverage & ~8) != 1:
                continue
            for (left, right), value in sub.kernTable.items():
                key = (font.getGlyphID(left), font.getGlyphID(right))
                pairs[key] = value if sub.coverage & 8 else pairs.get(key, 0) + value
    for (left, right) in sorted(pairs):
        out.append("k %d %d %d" % (left, right, pairs[(left, right)]))


def main():
    path, dest = sys.argv[1], sys.argv[2]
    out = []
    if path.endswith(".ttc"):
        fonts = TTCollection(path).fonts
    else:
        fonts = [TTFont(path)]
    out.append("faces %d" % len(fonts))
    for i, font in enumerate(fonts):
        out.append("face %d" % i)
        describe(font, out)
    with open(dest, "w") as f:
        f.write("\n".join(out) + "\n")


main()
