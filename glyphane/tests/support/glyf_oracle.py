#!/usr/bin/env python3
"""Prints every glyph of a TrueType font as python3-fonttools reads it: composites flattened
with their component transforms and offsets. Per glyph: index, header xMin, advance and left
side bearing from 'hmtx', contour ends, then "x y on" for each point.

Usage: glyf_oracle.py FONT OUT   (run with Debian's /usr/bin/python3)
"""
import sys

from fontTools.ttLib import TTFont


def main():
    font = TTFont(sys.argv[1])
    glyf, hmtx = font["glyf"], font["hmtx"].metrics
    out = []
    for gid, name in enumerate(font.getGlyphOrder()):
        g = glyf[name]
        adv, lsb = hmtx[name]
        if g.numberOfContours == 0:
            out.append("g %d %d %d %d composite 0 ends points" % (gid, 0, adv, lsb))
            continue
        coords, ends, flags = g.getCoordinates(glyf)
        out.append("g %d %d %d %d composite %d ends %s points %s" % (
            gid, g.xMin, adv, lsb, 1 if g.isComposite() else 0, " ".join(str(e) for e in ends),
            " ".join("%d %d %d" % (x, y, f & 1) for (x, y), f in zip(coords, flags))))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


main()
