#!/usr/bin/env python3
"""Prints the widths of the two vertical stems of a glyph, measured by python3-fonttools where
the line halfway up the glyph's box crosses its outline: "units_per_em left right".

Usage: stem_oracle.py FONT CHAR OUT   (run with Debian's /usr/bin/python3)
"""
import math
import sys

from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont


class CrossingPen(BasePen):
    """Collects the x of every crossing of the outline with the line y = level."""

    def __init__(self, glyphset, level):
        super().__init__(glyphset)
        self.level = level
        self.xs = []

    def _moveTo(self, pt):
        self.cur = self.start = pt

    def _lineTo(self, pt):
        (x0, y0), (x1, y1) = self.cur, pt
        if (y0 - self.level) * (y1 - self.level) < 0:
            self.xs.append(x0 + (x1 - x0) * (self.level - y0) / (y1 - y0))
        self.cur = pt

    def _qCurveToOne(self, p1, p2):
        p0 = self.cur
        a = p0[1] - 2 * p1[1] + p2[1]
        b = 2 * (p1[1] - p0[1])
        c = p0[1] - self.level
        roots = []
        if abs(a) < 1e-12:
            if b:
                roots = [-c / b]
        else:
            disc = b * b - 4 * a * c
            if disc >= 0:
                r = math.sqrt(disc)
                roots = [(-b - r) / (2 * a), (-b + r) / (2 * a)]
        for t in roots:
            if 0 <= t < 1:
                self.xs.append((1 - t) ** 2 * p0[0] + 2 * t * (1 - t) * p1[0] + t * t * p2[0])
        self.cur = p2

    def _curveToOne(self, p1, p2, p3):
        raise SystemExit("cubic outlines are not measured")

    def _closePath(self):
        # The closing line back to the contour's start.
        self._lineTo(self.start)


def main():
    font = TTFont(sys.argv[1])
    name = font.getBestCmap()[ord(sys.argv[2])]
    glyph = font["glyf"][name]
    glyphset = font.getGlyphSet()
    pen = CrossingPen(glyphset, (glyph.yMin + glyph.yMax) / 2)
    glyphset[name].draw(pen)
    xs = sorted(pen.xs)
    if len(xs) != 4:
        raise SystemExit("expected two stems, found %d crossings" % len(xs))
    with open(sys.argv[3], "w") as out:
        out.write("%d %.1f %.1f\n" % (font["head"].unitsPerEm, xs[1] - xs[0], xs[3] - xs[2]))


if __name__ == "__main__":
    main()
