#!/usr/bin/env python3
"""Writes what python3-fonttools' cffLib reads from the CFF data of OpenType fonts, in the form
the glyphane CFF tests print their own load: one section per font, headed by "== <argument>".
DICT numbers are given as the loader stores them: integers rounded toward minus infinity, delta
arrays summed from such deltas and cut at their maximum counts, BlueScale times 1000, the font
matrix divided by |yy|.

Usage: cff_oracle.py FONT[#INDEX]... OUT   (run with Debian's /usr/bin/python3)
"""
import math
import re
import sys

from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.ttLib import TTFont

ABSENT = "-"


def clean(s):
    return str(s).replace("\n", " ").replace("\r", " ")


def num(v):
    return str(math.floor(v))


def fix(v):
    return repr(float(v))


def deltas_summed(values, most):
    out, prev, total = [], 0, 0
    for v in values[:most]:
        total += math.floor(v - prev)
        prev = v
        out.append(str(total))
    return out


def private_lines(tag, priv):
    raw = priv.rawDict
    get = lambda key, default: raw[key] if key in raw else default
    lines = []
    blues = deltas_summed(get("BlueValues", []), 14)
    lines.append("blues %s" % " ".join(blues[:len(blues) & ~1]))
    for key, most in (("OtherBlues", 10), ("FamilyBlues", 14), ("FamilyOtherBlues", 10),
                      ("StemSnapH", 13), ("StemSnapV", 13)):
        lines.append("%s %s" % (key, " ".join(deltas_summed(get(key, []), most))))
    lines.append("BlueScale %s" % fix(get("BlueScale", 0.039625) * 1000))
    for key, default in (("BlueShift", 7), ("BlueFuzz", 1), ("StdHW", 0), ("StdVW", 0),
                         ("ForceBold", 0), ("LanguageGroup", 0), ("initialRandomSeed", 0),
                         ("defaultWidthX", 0), ("nominalWidthX", 0)):
        lines.append("%s %s" % (key, num(get(key, default))))
    lines.append("ExpansionFactor %s" % fix(get("ExpansionFactor", 0.06)))
    subrs = len(priv.Subrs) if "Subrs" in raw else 0
    lines.append("subrs %d" % subrs)
    return ["private %s %s" % (tag, l) for l in lines]


def describe(arg):
    path, _, index = arg.partition("#")
    font = TTFont(path, fontNumber=int(index or 0), lazy=True)
    cff = font["CFF "].cff
    top = cff.topDictIndex[0]
    raw = top.rawDict
    cid = "ROS" in raw
    names = top.charset
    lines = ["name %s" % clean(cff.fontNames[0]),
             "glyphs %d" % len(top.CharStrings),
             "gsubrs %d" % len(cff.GlobalSubrs)]
    for key in ("version", "Notice", "Copyright", "FullName", "FamilyName", "Weight",
                "PostScript", "FontName"):
        lines.append("top.%s %s" % (key, clean(getattr(top, key)) if key in raw else ABSENT))
    if cid:
        lines.append("ros %s %s %d" % tuple(top.ROS))
    lines.append("top.isFixedPitch %d" % (raw.get("isFixedPitch", 0) & 0xFF))
    for key, default in (("ItalicAngle", 0), ("UnderlinePosition", -100),
                         ("UnderlineThickness", 50)):
        lines.append("top.%s %s" % (key, fix(raw.get(key, default))))
    for key, default in (("PaintType", 0), ("CharstringType", 2), ("UniqueID", 0),
                         ("StrokeWidth", 0), ("CIDFontVersion", 0), ("CIDFontRevision", 0),
                         ("CIDFontType", 0), ("CIDCount", 8720), ("UIDBase", 0)):
        lines.append("top.%s %s" % (key, num(raw.get(key, default))))
    bbox = raw.get("FontBBox", [0, 0, 0, 0])
    lines.append("bbox %s" % " ".join(str(int(math.copysign(math.floor(abs(v) + 0.5), v)))
                                      for v in bbox))
    if "FontMatrix" in raw:
        a, b, c, d, _, _ = raw["FontMatrix"]
        t = abs(d)
        lines.append("matrix %s" % " ".join(fix(v / t) for v in (a, c, b, d)))
        lines.append("upem_otf %d" % round(1 / t))
        lines.append("upem_bare %d" % round(1 / t))
    else:
        lines.append("matrix 1.0 0.0 0.0 1.0")
        lines.append("upem_otf %d" % font["head"].unitsPerEm)
        lines.append("upem_bare 1000")

    if cid:
        lines.append("charset %s" % " ".join(str(int(n[3:])) if n != ".notdef" else "0"
                                            for n in names))
        lines.append("fdarray %d" % len(top.FDArray))
        for i, fd in enumerate(top.FDArray):
            lines += private_lines(str(i), fd.Private)
        lines.append("fdselect %s" % " ".join(str(v) for v in top.FDSelect.gidArray))
    else:
        lines += private_lines("top", top.Private) if "Private" in raw else []
        # fontTools renames a repeated glyph name "name#1"; the font holds the name itself.
        lines.append("charset %s" % " ".join(re.sub(r"#\d+$", "", n) for n in names))
        first = {}
        for g, n in enumerate(names):
            first.setdefault(n, g)
        encoding = top.Encoding
        if encoding == "StandardEncoding":
            encoding = StandardEncoding
        elif encoding == "ExpertEncoding":
            raise SystemExit("%s: the Expert encoding is not covered" % arg)
        codes = [first.get(n, 0) if n != ".notdef" else 0 for n in encoding]
        lines.append("encoding %s" % " ".join(str(c) for c in codes))
    return lines


def main():
    with open(sys.argv[-1], "w", encoding="latin-1") as out:
        for arg in sys.argv[1:-1]:
            out.write("== %s\n" % arg)
            for line in describe(arg):
                out.write(line + "\n")


main()
