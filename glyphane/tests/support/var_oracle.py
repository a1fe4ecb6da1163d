#!/usr/bin/python3
"""Variable TrueType fonts and their static instances, with python3-fonttools.

Usage (run with Debian's /usr/bin/python3):
  var_oracle.py build DIR            writes the small variable fonts of the tests into DIR
  var_oracle.py instance FONT DIR SPEC...
                                     writes DIR/<i>.ttf, the instance of FONT at the i-th SPEC
                                     ("wght=550,wdth=80", user coordinates), by the instancer
  var_oracle.py fvar FONT OUT        writes "axis tag min default max nameid" and
                                     "instance nameid coords..." lines (16.16 values)
"""
import array
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables import ttProgram
from fontTools.ttLib.tables.TupleVariation import TupleVariation
from fontTools.varLib import instancer


def polygon(pen, pts):
    pen.moveTo(pts[0])
    for p in pts[1:]:
        pen.lineTo(p)
    pen.closePath()


def glyph(contours, program=b""):
    pen = TTGlyphPen(None)
    for c in contours:
        polygon(pen, c)
    g = pen.glyph()
    g.program = ttProgram.Program()
    g.program.fromBytecode(program)
    return g


def composite(components, glyphs):
    pen = TTGlyphPen(glyphs)
    for name, dx, dy in components:
        pen.addComponent(name, (1, 0, 0, 1, dx, dy))
    g = pen.glyph()
    g.program = ttProgram.Program()
    g.program.fromBytecode(b"")
    return g


def ring(n, radius, cx=500, cy=400):
    """n points on a diamond-ish polygon (integer coordinates, all distinct)."""
    pts = []
    for i in range(n):
        t = i / n
        if t < 0.25:
            x, y = cx + radius * (1 - 4 * t), cy + radius * 4 * t
        elif t < 0.5:
            x, y = cx - radius * 4 * (t - 0.25), cy + radius * (1 - 4 * (t - 0.25))
        elif t < 0.75:
            x, y = cx - radius * (1 - 4 * (t - 0.5)), cy - radius * 4 * (t - 0.5)
        else:
            x, y = cx + radius * 4 * (t - 0.75), cy - radius * (1 - 4 * (t - 0.75))
        pts.append((round(x), round(y)))
    return pts


def var(axes, deltas):
    return TupleVariation(axes, deltas)


def build(path, two_axes, hinted):
    names = [".notdef", "A", "B", "C", "D", "E"]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x41 + i: n for i, n in enumerate(names[1:])})
    # Glyph A's program moves points 0 and 1 to control values 0 and 2 in x: hinted loads show
    # the cvt.
    prog_a = bytes([0x01, 0xB3, 1, 2, 0, 0, 0x3E, 0x3E]) if hinted else b""
    a_contours = [[(100, 0), (100, 700), (500, 700), (500, 0)],
                  [(200, 100), (400, 100), (400, 600), (200, 600)]]
    glyphs = {
        ".notdef": glyph([]),
        "A": glyph(a_contours, prog_a),
        "B": glyph([[(50, 0), (300, 650), (550, 0), (300, 200)]]),
        "D": glyph([[(0, 0), (0, 500), (500, 500)]]),
        "E": glyph([ring(150, 300)]),
    }
    glyphs["C"] = composite([("A", 0, 0), ("B", 600, 50)], glyphs)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (1200 if n == "C" else 600, 0) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupMaxp()
    fb.setupNameTable({"familyName": "VarTest", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    axes = [("wght", 100, 400, 900, "Weight")]
    if two_axes:
        axes.append(("wdth", 50, 100, 150, "Width"))
    instances = [{"location": {"wght": 900}, "stylename": "Black"},
                 {"location": {"wght": 100}, "stylename": "Thin"}]
    if two_axes:
        instances = [{"location": {"wght": 900, "wdth": 50}, "stylename": "Black Narrow"},
                     {"location": {"wght": 100, "wdth": 150}, "stylename": "Thin Wide"}]
    fb.setupFvar(axes, instances)
    w = "wght"
    v = {
        # A: deltas for every point; an intermediate tuple; a sparse set (contour 2's inferred).
        "A": [var({w: (0, 1, 1)}, [(10, 0), (10, 20), (-10, 20), (-10, 0),
                                   (5, 5), (-5, 5), (-5, -5), (5, -5),
                                   (0, 0), (30, 0), (0, 0), (0, 0)]),
              var({w: (0, 0.5, 1)}, [(0, 0), (4, 4), None, None,
                                     (8, 0), None, None, None,
                                     None, (6, 0), None, None]),
              var({w: (-1, -1, 0)}, [(-20, 0), None, (20, 0), None,
                                     None, (3, 7), None, None,
                                     None, (-40, 0), None, None])],
        # B: peaks inside the axis (0.5, non-intermediate: beyond it the tuple is 0).
        "B": [var({w: (0, 0.5, 0.5)}, [(12, 0), (0, 24), (-12, 0), None,
                                       None, (16, 0), None, None])],
        # C: component offsets and the advance.
        "C": [var({w: (0, 1, 1)}, [(0, 0), (100, -30), None, (50, 0), None, None])],
        # E: a tuple listing more than 128 points, skipping a few.
        "E": [var({w: (0, 1, 1)},
                  [None if i % 37 == 5 else ((i % 7) - 3, (i % 5) - 2) for i in range(150)] +
                  [None, (20, 0), None, None])],
    }
    if two_axes:
        d = "wdth"
        v["A"].append(var({w: (0, 1, 1), d: (0, 1, 1)},
                          [(3, 1)] * 8 + [(0, 0), (9, 0), (0, 0), (0, 0)]))
        v["A"].append(var({d: (-1, -1, 0)}, [(-7, 0), None, None, (7, 0)] + [None] * 8))
        v["B"].append(var({d: (0, 0.25, 1)}, [(0, 10), None, (0, -10), None,
                                               None, None, None, None]))
        v["E"].append(var({d: (0, 1, 1)}, [(1, 1)] * 150 + [None, (5, 0), None, None]))
    fb.setupGvar(v)
    font = fb.font
    if two_axes:
        avar = newTable("avar")
        avar.segments = {"wght": {-1.0: -1.0, 0.0: 0.0, 0.5: 0.8, 1.0: 1.0},
                         "wdth": {-1.0: -1.0, 0.0: 0.0, 1.0: 1.0}}
        font["avar"] = avar
    if hinted:
        cvt = newTable("cvt ")
        cvt.values = array.array("h", [300, 40, -60])
        font["cvt "] = cvt
        fpgm = newTable("fpgm")
        fpgm.program = ttProgram.Program()
        fpgm.program.fromBytecode(b"")
        font["fpgm"] = fpgm
        prep = newTable("prep")
        prep.program = ttProgram.Program()
        # cvt[2] = cvt[1] + cvt[2]
        prep.program.fromBytecode(bytes([0xB0, 2, 0xB0, 1, 0x45, 0xB0, 2, 0x45, 0x60, 0x44]))
        font["prep"] = prep
        cvar = newTable("cvar")
        cvar.version = 0x00010000
        cvar.variations = [var({w: (0, 1, 1)}, [64, None, 10]),
                           var({w: (-1, -1, 0)}, [-128, 6, None])]
        font["cvar"] = cvar
        font["maxp"].maxFunctionDefs = 0
        font["maxp"].maxStackElements = 16
        font["maxp"].maxSizeOfInstructions = 16
    font.save(path)


def main():
    cmd = sys.argv[1]
    if cmd == "build":
        out = sys.argv[2]
        build(out + "/one_axis_hinted.ttf", False, True)
        build(out + "/two_axes.ttf", True, False)
    elif cmd == "instance":
        font_path, out = sys.argv[2], sys.argv[3]
        for i, spec in enumerate(sys.argv[4:]):
            loc = {k: float(x) for k, x in (p.split("=") for p in spec.split(","))}
            inst = instancer.instantiateVariableFont(TTFont(font_path), loc)
            inst.save("%s/%d.ttf" % (out, i))
    elif cmd == "fvar":
        fvar = TTFont(sys.argv[2])["fvar"]
        lines = ["axis %s %d %d %d %d" % (a.axisTag, round(a.minValue * 65536),
                                         round(a.defaultValue * 65536),
                                         round(a.maxValue * 65536), a.axisNameID)
                 for a in fvar.axes]
        for inst in fvar.instances:
            lines.append("instance %d %s" % (inst.subfamilyNameID, " ".join(
                str(round(inst.coordinates[a.axisTag] * 65536)) for a in fvar.axes)))
        with open(sys.argv[3], "w") as f:
            f.write("\n".join(lines) + "\n")


main()
