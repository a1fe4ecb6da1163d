#!/usr/bin/env python3
"""Prints what python3-fonttools reads as glyph names and PostScript name of a font, and the
glyph list entries with one code point each.

Usage: names_oracle.py FONT OUT | names_oracle.py --agl OUT   (Debian's /usr/bin/python3)
"""
import sys

from fontTools import agl
from fontTools.ttLib import TTFont


def main():
    out = []
    if sys.argv[1] == "--agl":
        for name, values in sorted(agl.LEGACY_AGL2UV.items()):
            if len(values) == 1 and "." not in name[1:]:
                out.append("%s %d" % (name, values[0]))
    else:
        font = TTFont(sys.argv[1])
        out.append("format %d" % int(font["post"].formatType * 65536))
        ps = font["name"].getName(6, 3, 1, 0x409)
        out.append("psname %s" % (ps.toUnicode() if ps else ""))
        for name in font.getGlyphOrder():
            out.append("g %s" % name)
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


main()
