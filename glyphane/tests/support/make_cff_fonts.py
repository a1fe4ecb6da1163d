#!/usr/bin/env python3
"""Writes small OpenType CFF fonts with fontTools' FontBuilder into a directory: plain.otf (a
name-keyed font with a custom encoding and chosen Top and Private DICT values) and cid.otf
(the same glyphs turned CID-keyed with cffLib: two Font DICTs, FDSelect format 3, and a
Font DICT of 2048 units per EM beside one of 1000), and operators.otf (charstrings written
operator by operator: the curve shortcuts, the flex family, hint and counter masks, widths on
every kind of operator, and an accented character by endchar).

Usage: make_cff_fonts.py OUT_DIR   (run with Debian's /usr/bin/python3)
"""
import os
import sys

from fontTools.cffLib import FDArrayIndex, FDSelect, FontDict, PrivateDict
from fontTools.fontBuilder import FontBuilder
from fontTools.misc.psCharStrings import T2CharString
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.ttLib import TTFont

GLYPHS = [".notdef", "space", "A", "B", "a", "b", "c", "zero", "one", "two"]


def build_plain(path):
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(GLYPHS)
    fb.setupCharacterMap({32: "space", 65: "A", 66: "B", 97: "a", 98: "b", 99: "c", 48: "zero",
                          49: "one", 50: "two"})
    charstrings = {}
    for i, name in enumerate(GLYPHS):
        pen = T2CharStringPen(500 + 10 * i, None)
        if name != "space":
            pen.moveTo((50, 0))
            pen.lineTo((450, 0))
            pen.lineTo((250, 600 + i))
            pen.closePath()
        charstrings[name] = pen.getCharString()
    fb.setupCFF("TestCffSans", {"FullName": "Test Cff Sans", "FamilyName": "Test Cff",
                                "Weight": "Bold", "Notice": "Test font \u00a9 nobody",
                                "ItalicAngle": -12.5, "UnderlinePosition": -120,
                                "isFixedPitch": 1, "FontBBox": [-20, -250, 1020, 980]},
                charstrings,
                {"BlueValues": [-15, 0, 500, 515, 700, 712], "OtherBlues": [-260, -250],
                 "BlueScale": 0.0416667, "BlueShift": 6, "BlueFuzz": 0, "StdHW": 52,
                 "StdVW": 88, "StemSnapH": [52, 60, 71], "StemSnapV": [88, 93],
                 "ForceBold": 1, "LanguageGroup": 1, "ExpansionFactor": 0.05,
                 "defaultWidthX": 520, "nominalWidthX": 480})
    fb.setupHorizontalMetrics({g: (500 + 10 * i, 50) for i, g in enumerate(GLYPHS)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Test Cff", "styleName": "Bold"})
    fb.setupOS2()
    fb.setupPost()
    fb.save(path)
    # A custom encoding: A and a swapped, B also at code 200.
    font = TTFont(path)
    top = font["CFF "].cff.topDictIndex[0]
    encoding = [".notdef"] * 256
    for code, name in ((32, "space"), (65, "a"), (97, "A"), (66, "B"), (200, "B"), (98, "b"),
                       (99, "c"), (48, "zero"), (49, "one"), (50, "two")):
        encoding[code] = name
    top.Encoding = encoding
    font.save(path)


def build_cid(plain, path):
    font = TTFont(plain)
    metrics = dict(font["hmtx"].metrics)
    cff = font["CFF "].cff
    top = cff.topDictIndex[0]
    names = top.charset
    top.ROS = ("Adobe", "Identity", 0)
    top.CIDCount = len(names)
    private = top.Private
    fd_array = FDArrayIndex()
    # The Top DICT keeps no FontMatrix; each Font DICT has its own, as CID-keyed fonts often do.
    for i, matrix in enumerate(([0.001, 0, 0, 0.001, 0, 0],
                                [0.00048828125, 0, 0, 0.00048828125, 0, 0])):
        fd = FontDict()
        fd.setCFF2(False)
        fd.FontName = "TestCffSans-FD%d" % i
        fd.FontMatrix = matrix
        fd.Private = PrivateDict(strings=cff.strings)
        for key in ("BlueValues", "StdHW", "StdVW", "defaultWidthX", "nominalWidthX"):
            setattr(fd.Private, key, getattr(private, key))
        fd.Private.BlueScale = 0.05 * (i + 1)
        fd.Private.StdVW = 80 + i
        fd_array.append(fd)
    top.FDArray = fd_array
    select = FDSelect()
    select.format = 3
    select.gidArray = [0, 0, 0, 1, 1, 1, 1, 0, 0, 1]
    top.FDSelect = select
    del top.Private
    del top.rawDict["Private"]
    top.rawDict.pop("Encoding", None)
    if hasattr(top, "Encoding"):
        del top.Encoding
    cids = ["cid%05d" % (0 if i == 0 else 100 + 2 * i) for i in range(len(names))]
    cids[0] = ".notdef"
    charstrings = top.CharStrings
    charstrings.charStringsAreIndexed = True
    mapping = {old: new for old, new in zip(names, cids)}
    charstrings.charStrings = {mapping[k]: v for k, v in charstrings.charStrings.items()}
    charstrings.fdSelect = select
    charstrings.fdArray = fd_array
    top.charset = cids
    font.setGlyphOrder(cids)
    font["hmtx"].metrics = {mapping[k]: v for k, v in metrics.items()}
    del font["cmap"]
    del font["post"]
    font.save(path)


# Charstrings as fontTools programs: operands and operator names.
OPERATOR_GLYPHS = {
    ".notdef": [500, "endchar"],
    "A": [0, 0, "rmoveto", 300, 0, 0, 300, -300, 0, "rlineto", "endchar"],
    "acute": [40, 20, 700, "rmoveto", 100, 60, 20, -30, "rlineto", "endchar"],
    "curves": [400, 10, 10, "rmoveto", 20, 30, 40, 50, 10, "hhcurveto",
               5, 20, 30, 40, 50, "vvcurveto", 10, 20, 30, 40, 50, 60, 70, 80, 9, "hvcurveto",
               10, 20, 30, 40, 50, 60, 70, 80, "vhcurveto", 10, 20, 30, 40, "hvcurveto",
               1, 2, 3, 4, 5, 6, 7, 8, "rcurveline", 1, 2, 3, 4, 5, 6, 7, 8, "rlinecurve",
               10, 20, 30, "hlineto", 40, 50, "vlineto", "endchar"],
    "flexes": [100, "hmoveto", 10, 0, 10, 10, 10, 0, 10, 0, 10, -10, 10, 0, 50, "flex",
               10, 10, 20, 10, 10, 10, 10, "hflex", 10, 5, 10, 15, 10, 10, 10, -20, 10, "hflex1",
               10, 0, 10, 10, 10, 0, 10, 0, 10, -5, 10, "flex1",
               0, 10, 10, 10, 0, 10, 0, 10, -5, 10, 10, "flex1", "endchar"],
    "masks": [300, 10, 20, 40, 20, "hstemhm", 30, 40, 60, 40, "vstemhm", 5, 5, "vstemhm",
              "hintmask", b"\xa0", 50, 50, "rmoveto", 100, 0, "rlineto",
              "cntrmask", b"\xf0", "hintmask", b"\x58", 0, 100, "rlineto",
              -100, 0, "rlineto", "endchar"],
    "aacute": [600, 0, 20, 65, 194, "endchar"],
}


def build_operators(path):
    glyphs = list(OPERATOR_GLYPHS)
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(glyphs)
    fb.setupCharacterMap({65: "A", 0xB4: "acute", 0xE1: "aacute"})
    private = {"defaultWidthX": 450, "nominalWidthX": 200}
    charstrings = {name: T2CharString(program=list(program))
                   for name, program in OPERATOR_GLYPHS.items()}
    fb.setupCFF("TestCffOperators", {"FullName": "Test Cff Operators"}, charstrings, private)
    top = fb.font["CFF "].cff.topDictIndex[0]
    for cs in top.CharStrings.values():
        cs.private = top.Private
        cs.globalSubrs = fb.font["CFF "].cff.GlobalSubrs
    fb.setupHorizontalMetrics({g: (500, 0) for g in glyphs})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Test Cff Operators", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.save(path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    plain = os.path.join(out, "plain.otf")
    build_plain(plain)
    build_cid(plain, os.path.join(out, "cid.otf"))
    build_operators(os.path.join(out, "operators.otf"))


main()
