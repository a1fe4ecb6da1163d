"""Writes the CID-keyed Type 1 fuzz seeds: a few hand-written charstrings (hints, curves, flex,
hint replacement, a subroutine call) through cid_writer.py, with binary and hexadecimal data.

make_cid_seeds.py OUTDIR
"""

import os
import sys

from fontTools.misc.psCharStrings import T1CharString

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cid_writer  # noqa: E402

SUBRS = [
    [3, 0, "callothersubr", "pop", "pop", "setcurrentpoint", "return"],
    [0, 1, "callothersubr", "return"],
    [0, 2, "callothersubr", "return"],
    ["return"],
    [1, 3, "callothersubr", "pop", "callsubr", "return"],
    [0, 0, "rmoveto", 300, "hlineto", 300, "vlineto", "closepath", "return"],
    [20, 40, "hstem", "return"],
]

FLEX = [1, "callsubr", 100, 0, "rmoveto", 2, "callsubr"]
for dx, dy in [(30, 5), (40, 5), (30, 0), (30, -5), (40, -5), (30, 0)]:
    FLEX += [dx, dy, "rmoveto", 2, "callsubr"]
FLEX += [50, 300, 100, 0, "callsubr"]

GLYPHS = [
    (".notdef", [0, 500, "hsbw", "endchar"]),
    ("box", [50, 600, "hsbw", 0, 20, "hstem", 0, 80, "vstem", 0, 0, "rmoveto", 500, "hlineto",
             700, "vlineto", -500, "hlineto", "closepath", "endchar"]),
    ("curve", [30, 550, "hsbw", 100, 0, "rmoveto", 100, 0, 200, 100, 0, 200, "rrcurveto", -300,
               "hlineto", "closepath", "endchar"]),
    ("called", [40, 500, "hsbw", 5, "callsubr", "endchar"]),
    ("flex", [10, 700, "hsbw", 0, 0, "rmoveto"] + FLEX + [0, 100, "rlineto", -300, "hlineto",
                                                       "closepath", "endchar"]),
    ("replaced", [20, 500, "hsbw", 0, 30, "hstem", 6, 4, "callsubr", 0, 0, "rmoveto", 200,
                  "hlineto", 0, 10, 20, 30, "vhcurveto", "closepath", "endchar"]),
]

PRIVATE = {
    "BlueValues": [-10, 0, 500, 510, 700, 710],
    "StdHW": [30],
    "StdVW": [80],
    "StemSnapH": [30, 40],
    "StemSnapV": [80],
    "BlueScale": "0.04",
}


def code(program):
    cs = T1CharString(program=program)
    cs.compile()
    return cs.bytecode


def main():
    out = sys.argv[1]
    names = [n for n, _ in GLYPHS]
    codes = [code(p) for _, p in GLYPHS]
    subrs = [code(p) for p in SUBRS]
    privates = [PRIVATE, dict(PRIVATE, BlueValues=[-20, 0, 480, 500])]
    info = {"FamilyName": "Seed", "FullName": "Seed Bold", "Weight": "Bold",
            "UnderlinePosition": -100, "UnderlineThickness": 50}
    for name, hex_data in [("binary.cid", False), ("hex.cid", True)]:
        cid_writer.write_cid(os.path.join(out, name), "Seed-CID", names, codes, subrs, privates, info,
                             (0, -200, 800, 900), hex_data)


if __name__ == "__main__":
    main()
