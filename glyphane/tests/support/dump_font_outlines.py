#!/usr/bin/env python3
"""Writes the outline of every glyph of a TrueType font as python3-fonttools sees it
(composites flattened into their components): points with on-curve flags, and contour ends.

Usage: dump_font_outlines.py FONT OUT   (run with Debian's /usr/bin/python3)
Output, per glyph: "glyph NAME POINTS CONTOURS", "points x y on ...", "ends ...", "end".
"""
import sys

from fontTools.ttLib import TTFont


def main():
    font = TTFont(sys.argv[1])
    glyf = font["glyf"]
    with open(sys.argv[2], "w") as f:
        f.write("units_per_em %d\n" % font["head"].unitsPerEm)
        for name in font.getGlyphOrder():
            coords, ends, flags = glyf[name].getCoordinates(glyf)
            f.write("glyph %s %d %d\n" % (name, len(coords), len(ends)))
            f.write("points %s\n" % " ".join("%d %d %d" % (x, y, fl & 1)
                                             for (x, y), fl in zip(coords, flags)))
            f.write("ends %s\n" % " ".join(str(e) for e in ends))
            f.write("end\n")


main()
