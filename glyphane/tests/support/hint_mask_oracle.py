#!/usr/bin/env python3
"""Writes, per font, how many hint sets each glyph's charstring uses as python3-fonttools runs
it, and the letter an accented glyph is built on: one section per font headed by
"== <argument>", then per glyph "<name> <count> <base>".

A hint set is the group of stems in force for some of the outline's points: in a Type 2
charstring the stems chosen by a hintmask operator (all stems before the first one), in a
Type 1 charstring the stems declared since the last call of othersubr 3 (hint replacement).
Count: the number of sets in force while points are drawn; 1 means no hint replacement. A
Type 1 seac glyph, whose two components are hinted apart, counts the larger number of its
components'.

Base: for a glyph whose character decomposes into a letter and combining marks, the name of the
letter's glyph, else "-".

Fonts: OpenType CFF (.otf) or Type 1 (.t1, .pfb, .pfa).

Usage: hint_mask_oracle.py FONT... OUT   (run with Debian's /usr/bin/python3)
"""
import sys
import unicodedata

from fontTools import agl
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.misc.psCharStrings import T1OutlineExtractor, T2OutlineExtractor
from fontTools.t1Lib import T1Font
from fontTools.ttLib import TTFont


class CountingPen:
    """Counts the points drawn."""

    def __init__(self):
        self.points = 0

    def moveTo(self, pt):
        self.points += 1

    def lineTo(self, pt):
        self.points += 1

    def curveTo(self, *pts):
        self.points += len(pts)

    def qCurveTo(self, *pts):
        self.points += len(pts)

    def closePath(self):
        pass

    def endPath(self):
        pass


class SetCounter:
    """Counts the hint sets under which points are drawn."""

    def __init__(self, extractor):
        self.extractor = extractor  # whose pen counts the points
        self.sets = 0
        self.drawn = 0

    def replace(self):
        drawn = self.extractor.pen.points
        if drawn > self.drawn:
            self.sets += 1
        self.drawn = drawn


class T2Sets(T2OutlineExtractor):
    def reset(self):
        T2OutlineExtractor.reset(self)
        self.counter = SetCounter(self)

    def op_hintmask(self, index):
        self.counter.replace()
        return T2OutlineExtractor.op_hintmask(self, index)

    def op_endchar(self, index):
        T2OutlineExtractor.op_endchar(self, index)
        self.counter.replace()


class T1Sets(T1OutlineExtractor):
    def reset(self):
        T1OutlineExtractor.reset(self)
        self.counter = SetCounter(self)
        self.seac = None

    def op_callothersubr(self, index):
        if self.operandStack[-1] == 3:
            self.counter.replace()
        T1OutlineExtractor.op_callothersubr(self, index)

    def op_endchar(self, index):
        T1OutlineExtractor.op_endchar(self, index)
        self.counter.replace()

    def op_seac(self, index):
        _, _, _, bchar, achar = self.popall()
        self.seac = (StandardEncoding[int(bchar)], StandardEncoding[int(achar)])


def base_name(name, names_of):
    """The glyph of the letter that the glyph's character is built on, or None."""
    text = agl.toUnicode(name)
    if len(text) != 1:
        return None

    def first_part(ch):
        parts = unicodedata.decomposition(ch).split()
        return chr(int(parts[0], 16)) if parts and not parts[0].startswith("<") else None

    base = first_part(text)
    if base is None:
        return None
    # Decompositions nest (U+1E09 is c-cedilla-acute); the letter is the innermost start.
    while first_part(base):
        base = first_part(base)
    if not unicodedata.category(base).startswith("L"):
        return None
    return names_of(ord(base))


def cff_font(path):
    font = TTFont(path)
    top = font["CFF "].cff.topDictIndex[0]
    cmap = font.getBestCmap()
    out = []
    for name in font.getGlyphOrder():
        cs = top.CharStrings[name]
        private = cs.private
        run = T2Sets(CountingPen(), getattr(private, "Subrs", []), cs.globalSubrs,
                     private.nominalWidthX, private.defaultWidthX, private)
        run.execute(cs)
        out.append((name, max(1, run.counter.sets), base_name(name, cmap.get)))
    return out


def t1_font(path):
    font = T1Font(path)
    font.parse()
    charstrings = font.font["CharStrings"]
    subrs = font.font["Private"].get("Subrs", [])

    def count(name):
        run = T1Sets(CountingPen(), subrs)
        cs = charstrings[name]
        cs.decompile()
        run.execute(cs)
        if run.seac:
            return max(count(n) for n in run.seac if n in charstrings)
        return max(1, run.counter.sets)

    def names_of(code):
        name = agl.UV2AGL.get(code)
        return name if name in charstrings else None

    return [(name, count(name), base_name(name, names_of)) for name in charstrings.keys()]


def main():
    lines = []
    for path in sys.argv[1:-1]:
        lines.append("== " + path)
        glyphs = cff_font(path) if path.endswith(".otf") else t1_font(path)
        for name, count, base in glyphs:
            lines.append("%s %d %s" % (name, count, base or "-"))
    with open(sys.argv[-1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
