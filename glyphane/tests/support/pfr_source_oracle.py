#!/usr/bin/env python3
"""Prints what a TrueType font says of the characters a PFR made from it must match: the family
and style names, then per cmap entry (and code 0, which a PFR gives the TrueType .notdef) the code, the glyph index, the exact outline bounds
(empty glyphs: "-"), the 'hmtx' advance and whether a component is placed with its offset
rounded to the pixel grid (1) or not (0).

Usage: pfr_source_oracle.py FONT OUT   (run with Debian's /usr/bin/python3)
"""
import sys

from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont


def main():
    font = TTFont(sys.argv[1])
    names = font["name"]
    glyphs = font.getGlyphSet()
    order = font.getGlyphOrder()
    hmtx = font["hmtx"].metrics
    out = ["family %s" % names.getDebugName(1), "style %s" % names.getDebugName(2)]
    cmap = dict(font.getBestCmap())
    cmap[0] = order[0]
    for code, name in sorted(cmap.items()):
        pen = BoundsPen(glyphs)
        glyphs[name].draw(pen)
        box = "%.3f %.3f %.3f %.3f" % pen.bounds if pen.bounds else "-"
        glyph = font["glyf"][name]
        rounded = glyph.isComposite() and any(
            c.flags & 4 and (c.x or c.y) for c in glyph.components)
        out.append("c %d %d %d %d %s" % (code, order.index(name), hmtx[name][0], rounded, box))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


main()
