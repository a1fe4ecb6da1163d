#!/usr/bin/env python3
"""Writes the unscaled outlines and widths of the glyphs of OpenType CFF fonts as
python3-fonttools draws their Type 2 charstrings into a recording pen (endchar-seac components
decomposed), in the form the CFF driver's outline tests print their own loads: one section per
font headed by "== <argument>", then per glyph "<gid> <width> | <contour ends> | <x,y,tag ...>".
Coordinates are floored to whole font units; a contour whose last point repeats its first
on-curve point loses the duplicate, and a contour of one point is dropped, as the glyph
builder closes them. Tags: 1 on-curve, 2 cubic control point. A glyph of a Font DICT whose
units per EM differ from the top font's comes in the top font's units, scaled as the driver
scales it (rounded 16.16 products).

An argument "kern=FONT" instead writes the pairs of the font's 'kern' table as
"<left gid> <right gid> <value>".

Usage: t2_outline_oracle.py FONT[#INDEX][@COUNT]... OUT   (run with Debian's /usr/bin/python3)
COUNT limits the glyphs to the first COUNT of the glyph order.
"""
import math
import sys

from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.ttLib import TTFont


def outline(value):
    points, ends = [], []
    first = None

    def close():
        nonlocal first
        if first is None:
            return
        if len(points) - first > 1 and points[-1][:2] == points[first][:2] and points[-1][2] == 1:
            points.pop()
        if len(points) - 1 == first:
            points.pop()
        else:
            ends.append(len(points) - 1)
        first = None

    def add(p, tag):
        points.append((math.floor(p[0]), math.floor(p[1]), tag))

    for op, args in value:
        if op == "moveTo":
            close()
            first = len(points)
            add(args[0], 1)
        elif op == "lineTo":
            add(args[0], 1)
        elif op == "curveTo":
            for p in args[:-1]:
                add(p, 2)
            add(args[-1], 1)
        elif op in ("closePath", "endPath"):
            close()
        else:
            raise ValueError("unexpected pen operation " + op)
    close()
    return ends, points


def mul_fix(a, b):
    ab = a * b
    return (ab + 0x8000 - (1 if ab < 0 else 0)) >> 16


def upem(matrix):
    return round(1 / abs(matrix[3]))


def fd_scales(top):
    """Per glyph name, the 16.16 scale from its Font DICT's units to the top font's."""
    if not hasattr(top, "FDArray"):
        return {}
    top_upem = upem(getattr(top, "FontMatrix", [0.001, 0, 0, 0.001, 0, 0]))
    out = {}
    for name in top.CharStrings.keys():
        fd = top.FDArray[top.CharStrings.getItemAndSelector(name)[1]]
        sub_upem = upem(fd.FontMatrix) if hasattr(fd, "FontMatrix") else top_upem
        if sub_upem != top_upem:
            out[name] = (65536 * top_upem + sub_upem // 2) // sub_upem
    return out


def main():
    args, out_path = sys.argv[1:-1], sys.argv[-1]
    with open(out_path, "w") as out:
        for arg in args:
            if arg.startswith("kern="):
                font = TTFont(arg[5:])
                out.write("== %s\n" % arg)
                for table in font["kern"].kernTables:
                    for (left, right), value in sorted(table.kernTable.items()):
                        out.write("%d %d %d\n" % (font.getGlyphID(left), font.getGlyphID(right),
                                                   value))
                continue
            spec, count = (arg.split("@") + [None])[:2]
            path, index = (spec.split("#") + ["0"])[:2]
            font = TTFont(path, fontNumber=int(index), lazy=True)
            cff = font["CFF "].cff
            top = cff[cff.fontNames[0]]
            charstrings = top.CharStrings
            glyph_set = font.getGlyphSet()
            order = font.getGlyphOrder()
            scales = fd_scales(top)
            if count is not None:
                order = order[:int(count)]
            out.write("== %s\n" % arg)
            for gid, name in enumerate(order):
                cs = charstrings[name]
                pen = DecomposingRecordingPen(glyph_set)
                cs.draw(pen)
                ends, points = outline(pen.value)
                if name in scales:
                    k = scales[name]
                    points = [(mul_fix(x, k), mul_fix(y, k), t) for x, y, t in points]
                out.write("%d %d | %s | %s\n" % (
                    gid, math.floor(cs.width), " ".join(map(str, ends)),
                    " ".join("%d,%d,%d" % p for p in points)))


if __name__ == "__main__":
    main()
