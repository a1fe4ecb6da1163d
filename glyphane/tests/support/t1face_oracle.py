#!/usr/bin/env python3
"""What a Type 1 face opened from each font should show, from python3-fonttools' t1Lib.

Usage (Debian's /usr/bin/python3):
  t1face_oracle.py FONT... OUT

Per font ("file NAME" first):
  family NAME / style NAME       family and style names, the style found by walking the
                                 FontInfo FullName against the FamilyName
  flags ITALIC BOLD FIXED        style and face flags as 0 or 1
  bbox XMIN YMIN XMAX YMAX, upem N, psname NAME
  encoding standard|array, then "code C NAME" for each code whose name is a glyph of the font
  glyph INDEX NAME UNICODE VARIANT   glyph order (.notdef first) with each name's glyph-list
                                     value (-1: none, -2: several code points)
  value KEY INDEX KIND VALUE     font values (KIND int, str or hex)
"""
import math
import os
import re
import sys

from fontTools import agl, t1Lib
from fontTools.encodings.StandardEncoding import StandardEncoding


def glyph_order(charstrings):
    names = list(charstrings.keys())
    if ".notdef" in names:
        i = names.index(".notdef")
        names[0], names[i] = names[i], names[0]
    else:
        names.append(names[0])
        names[0] = ".notdef"
    return names


def style_name(family, full, weight):
    """The walk: equal characters advance both; spaces and hyphens are skipped in the full
    name first, then in the family name; a mismatch after the family name is used up leaves the
    rest of the full name."""
    style = None
    if family and full:
        i = j = 0
        while j < len(full):
            if i < len(family) and full[j] == family[i]:
                i += 1
                j += 1
            elif full[j] in " -":
                j += 1
            elif i < len(family) and family[i] in " -":
                i += 1
            else:
                if i == len(family):
                    style = full[j:]
                break
        else:
            style = "Regular"
    if style is None:
        style = weight if weight is not None else "Regular"
    return style


def glyph_list_value(name):
    """(value, variant) of a glyph name: uniXXXX, uXXXX[XX], else the glyph list entry of the
    part before a dot."""
    m = re.fullmatch(r"uni([0-9A-F]{4})(\..*)?", name)
    if not m:
        m = re.fullmatch(r"u([0-9A-F]{4,6})(\..*)?", name)
    if m:
        return int(m.group(1), 16), m.group(2) is not None
    dot = name.find(".", 1)
    base = name[:dot] if dot > 0 else name
    values = agl.LEGACY_AGL2UV.get(base)
    if not values:
        return -1, dot > 0
    if len(values) > 1:
        return -2, dot > 0
    return values[0], dot > 0


def face(path, out):
    font = t1Lib.T1Font(path)
    font.parse()
    d = font.font
    info = d.get("FontInfo", {})
    charstrings = d["CharStrings"]
    priv = d["Private"]
    names = glyph_order(charstrings)
    family = info.get("FamilyName")
    full = info.get("FullName")
    weight = info.get("Weight")
    out.append("family %s" % (family if family is not None else d["FontName"]))
    out.append("style %s" % style_name(family, full, weight))
    out.append("flags %d %d %d" % (info.get("ItalicAngle", 0) != 0,
                                   weight in ("Bold", "Black"), bool(info.get("isFixedPitch"))))
    bbox = [math.floor(v + 0.5) for v in d["FontBBox"]]
    out.append("bbox %d %d %d %d" % tuple(bbox))
    out.append("upem %d" % round(1 / abs(d["FontMatrix"][3])))
    out.append("psname %s" % d["FontName"])
    enc = d["Encoding"]
    standard = list(enc) == list(StandardEncoding) and re.search(
        rb"/Encoding\s+StandardEncoding", open(path, "rb").read()[:65536])
    out.append("encoding %s" % ("standard" if standard else "array"))
    for code, n in enumerate(enc):
        if n != ".notdef" and n in charstrings:
            out.append("code %d %s" % (code, n))
    for i, n in enumerate(names):
        value, variant = glyph_list_value(n)
        out.append("glyph %d %s %d %d" % (i, n, value, variant))

    def value(key, index, kind, v):
        out.append("value %d %d %s %s" % (key, index, kind, v))

    value(0, 0, "int", d.get("FontType", 1))
    value(3, 0, "int", d.get("PaintType", 0))
    value(4, 0, "str", d["FontName"])
    value(6, 0, "int", len(names))
    value(7, 1, "str", names[1])
    value(8, 1, "hex", charstrings[names[1]].bytecode.hex())
    value(9, 0, "int", 2 if standard else 1)
    if not standard:
        value(10, 65, "str", enc[65] if enc[65] in charstrings else ".notdef")
    subrs = priv.get("Subrs", [])
    value(11, 0, "int", len(subrs))
    if subrs:
        value(12, len(subrs) - 1, "hex", subrs[-1].bytecode.hex())
    blues = list(priv.get("BlueValues", []))
    blues = blues[: len(blues) & ~1]
    value(15, 0, "int", len(blues))
    for i, v in enumerate(blues):
        value(16, i, "int", int(v))
    for key, name in ((13, "StdHW"), (14, "StdVW")):
        if name in priv:
            value(key, 0, "int", int(priv[name][0]))
    value(17, 0, "int", priv.get("BlueFuzz", 1))
    value(25, 0, "int", priv.get("BlueShift", 7))
    value(33, 0, "int", priv.get("lenIV", 4))
    for key, name in ((36, "version"), (37, "Notice"), (38, "FullName"), (39, "FamilyName"),
                      (40, "Weight")):
        s = info.get(name)
        # Strings with escapes read differently without a PostScript interpreter.
        if s is not None and "\\" not in s and "\n" not in s:
            value(key, 0, "str", s)
    value(41, 0, "int", 1 if info.get("isFixedPitch") else 0)
    for key, name in ((42, "UnderlinePosition"), (43, "UnderlineThickness"),
                      (45, "ItalicAngle")):
        if name in info:
            value(key, 0, "int", int(info[name]))


def main():
    out = []
    for path in sys.argv[1:-1]:
        out.append("file %s" % os.path.basename(path))
        face(path, out)
    with open(sys.argv[-1], "w") as f:
        f.write("\n".join(out) + "\n")


main()
