#!/usr/bin/env python3
"""Computes, with python3-fonttools, the CJK top and bottom zones of a face from its test
ideographs (extreme point over contours of more than one point, medians of the filled and the
unfilled lists, the wrong-side rule) and the widths of the vertical stems of U+7530 where the
line at a quarter of its height crosses them. Prints "units_per_em", "top REF SHOOT",
"bottom REF SHOOT" and "stems W1 W2 ...".

Usage: cjk_blue_oracle.py FONT FACE_INDEX OUT   (run with Debian's /usr/bin/python3)
"""
import os
import sys

from fontTools.ttLib import TTFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stem_oracle import CrossingPen  # noqa: E402

ZONES = {
    "top": (
        "4ED6 4EEC 4F60 4F86 5011 5230 548C 5730 5BF9 5C0D 5C31 5E2D 6211 65F6 6642 6703 6765 "
        "70BA 80FD 8230 8AAA 8BF4 8FD9 9019 9F4A",
        "519B 540C 5DF2 613F 65E2 661F 662F 666F 6C11 7167 73B0 73FE 7406 7528 7F6E 8981 8ECD "
        "90A3 914D 91CC 958B 96F7 9732 9762 987E",
    ),
    "bottom": (
        "4E2A 4E3A 4EBA 4ED6 4EE5 4EEC 4F60 4F86 500B 5011 5230 548C 5927 5BF9 5C0D 5C31 6211 "
        "65F6 6642 6709 6765 70BA 8981 8AAA 8BF4",
        "4E3B 4E9B 56E0 5B83 60F3 610F 7406 751F 7576 770B 7740 7F6E 8005 81EA 8457 88E1 8FC7 "
        "8FD8 8FDB 9032 904E 9053 9084 91CC 9762",
    ),
}


def extreme(font, cmap, code, top):
    name = cmap.get(code)
    if name is None:
        return None
    glyf = font["glyf"]
    glyph = glyf[name]
    if glyph.numberOfContours == 0:
        return None
    coords, ends, _ = glyph.getCoordinates(glyf)
    best, first = None, 0
    for last in ends:
        if last > first:
            for x, y in coords[first:last + 1]:
                if best is None or (y > best if top else y < best):
                    best = y
        first = last + 1
    return best


def zone(font, cmap, lists, top):
    values = []
    for codes in lists:
        found = [extreme(font, cmap, int(c, 16), top) for c in codes.split()]
        values.append(sorted(v for v in found if v is not None))
    filled, unfilled = values
    if not filled and not unfilled:
        return None
    ref = filled[len(filled) // 2] if filled else unfilled[len(unfilled) // 2]
    shoot = unfilled[len(unfilled) // 2] if unfilled else ref
    if ref != shoot and top != (shoot < ref):
        ref = shoot = int((ref + shoot) / 2)  # truncated toward zero
    return ref, shoot


def main():
    font = TTFont(sys.argv[1], fontNumber=int(sys.argv[2]))
    cmap = font.getBestCmap()
    lines = ["%d" % font["head"].unitsPerEm]
    for name, lists in ZONES.items():
        result = zone(font, cmap, lists, name == "top")
        if result:
            lines.append("%s %d %d" % (name, result[0], result[1]))
    glyph_name = cmap[0x7530]
    glyph = font["glyf"][glyph_name]
    glyphset = font.getGlyphSet()
    pen = CrossingPen(glyphset, glyph.yMin + (glyph.yMax - glyph.yMin) / 4)
    glyphset[glyph_name].draw(pen)
    xs = sorted(pen.xs)
    lines.append("stems " + " ".join("%.1f" % (xs[i + 1] - xs[i]) for i in range(0, len(xs) - 1, 2)))
    with open(sys.argv[3], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
