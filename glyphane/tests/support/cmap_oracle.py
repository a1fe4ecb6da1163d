#!/usr/bin/env python3
"""Prints every 'cmap' subtable of a font (face 0 of a collection) as python3-fonttools decodes
it: one "sub" line per encoding record in table order, then its mappings; format 14 lists its
variation sequences ("v selector code glyph", glyph -1 for a default sequence).

Usage: cmap_oracle.py FONT OUT   (run with Debian's /usr/bin/python3)
"""
import sys

from fontTools.ttLib import TTCollection, TTFont


def main():
    path, dest = sys.argv[1], sys.argv[2]
    font = TTCollection(path).fonts[0] if path.endswith(".ttc") else TTFont(path)
    gid = font.getReverseGlyphMap()
    out = ["glyphs %d" % font["maxp"].numGlyphs]
    for sub in font["cmap"].tables:
        out.append("sub %d %d %d" % (sub.platformID, sub.platEncID, sub.format))
        if sub.format == 14:
            for selector in sorted(sub.uvsDict):
                for code, name in sorted(sub.uvsDict[selector]):
                    out.append("v %d %d %d" % (selector, code, -1 if name is None else gid[name]))
        else:
            for code in sorted(sub.cmap):
                out.append("c %d %d" % (code, gid[sub.cmap[code]]))
    with open(dest, "w") as f:
        f.write("\n".join(out) + "\n")


main()
