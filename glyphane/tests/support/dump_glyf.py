#!/usr/bin/env python3
"""Writes glyph outlines of a TrueType font with fontTools' view of them: points, tags and
contour ends, the exact bounds and the segments its pen protocol reports.

Usage: dump_glyf.py FONT OUT NAME...   (run with Debian's /usr/bin/python3)
"""
import sys

from fontTools.pens.basePen import decomposeQuadraticSegment
from fontTools.pens.boundsPen import BoundsPen, ControlBoundsPen
from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont


def segments(glyph, glyf):
    pen = RecordingPen()
    glyph.draw(pen, glyf)
    out = []
    for op, args in pen.value:
        if op == "moveTo":
            out.append("M %d %d" % args[0])
        elif op == "lineTo":
            out.append("L %d %d" % args[0])
        elif op == "qCurveTo":
            for c, p in decomposeQuadraticSegment(args):
                out.append("Q %g %g %g %g" % (c[0], c[1], p[0], p[1]))
        elif op == "closePath":
            out.append("Z")
        else:
            raise SystemExit("unexpected pen op " + op)
    return out


def main():
    font = TTFont(sys.argv[1])
    glyf = font["glyf"]
    with open(sys.argv[2], "w") as f:
        for name in sys.argv[3:]:
            g = glyf[name]
            if g.isComposite() or g.numberOfContours <= 0:
                continue
            coords, ends, flags = g.getCoordinates(glyf)
            # The segment order is comparable only for contours that start on the curve.
            starts = [0] + [e + 1 for e in ends[:-1]]
            if any(not (flags[s] & 1) for s in starts):
                continue
            bp = BoundsPen(glyf)
            g.draw(bp, glyf)
            cp = ControlBoundsPen(glyf)
            g.draw(cp, glyf)
            f.write("glyph %s %d %d\n" % (name, len(coords), len(ends)))
            f.write("points %s\n" % " ".join("%d %d %d" % (x, y, fl & 1)
                                             for (x, y), fl in zip(coords, flags)))
            f.write("ends %s\n" % " ".join(str(e) for e in ends))
            f.write("cbox %d %d %d %d\n" % cp.bounds)
            f.write("bbox %.3f %.3f %.3f %.3f\n" % bp.bounds)
            for s in segments(g, glyf):
                f.write(s + "\n")
            f.write("end\n")


main()
