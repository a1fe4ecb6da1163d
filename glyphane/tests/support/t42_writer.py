"""Writes a Type 42 font wrapping a TrueType file, and lists what the wrapper says.

t42_writer.py FONT.ttf OUT.t42 [options] ORACLE

Options: binary (RD strings instead of hex), pad (a zero byte after every string, which makes
it odd-length), fontdir (the dictionary inside a FontDirectory ... known ... ifelse test),
shuffle (CharStrings in a shuffled order), encoding (an encoding array instead of
StandardEncoding).

The oracle has a line "glyph INDEX NAME UNICODE" per glyph of the 'post' names (UNICODE -1
when the name maps to no single code point) and "code CODE NAME" per encoding slot written.
"""

import random
import sys

from fontTools.agl import toUnicode
from fontTools.ttLib import TTFont

MAX_STRING = 65534


def strings_of(data, offsets):
    """The file cut at the table offsets, and long pieces cut further."""
    cuts = sorted(set([0] + [o for o in offsets if 0 < o < len(data)] + [len(data)]))
    out = []
    for a, b in zip(cuts, cuts[1:]):
        while b - a > MAX_STRING:
            out.append(data[a : a + MAX_STRING])
            a += MAX_STRING
        out.append(data[a:b])
    return out


def table_offsets(data):
    num = (data[4] << 8) | data[5]
    offsets = [12 + 16 * num]
    for i in range(num):
        e = 12 + 16 * i
        offsets.append(int.from_bytes(data[e + 8 : e + 12], "big"))
    return offsets


def sfnts(data, binary, pad):
    parts = []
    for s in strings_of(data, table_offsets(data)):
        if pad:
            s = s + b"\0"
        if binary:
            parts.append(b"%d RD " % len(s) + s)
        else:
            hexed = s.hex().upper().encode()
            lines = [hexed[i : i + 72] for i in range(0, len(hexed), 72)]
            parts.append(b"<" + b"\n".join(lines) + b">")
    return b"/sfnts [\n" + b"\n".join(parts) + b"\n] def\n"


def main():
    src, out, oracle = sys.argv[1], sys.argv[2], sys.argv[-1]
    opts = set(sys.argv[3:-1])
    data = open(src, "rb").read()
    font = TTFont(src)
    order = font.getGlyphOrder()
    name = font["name"].getDebugName(6) or "Wrapped"
    family = font["name"].getDebugName(1) or name
    full = font["name"].getDebugName(4) or name

    entries = list(enumerate(order))
    if "shuffle" in opts:
        random.Random(42).shuffle(entries)
    chars = b"/CharStrings %d dict dup begin\n" % len(entries)
    chars += b"".join(b"/%s %d def\n" % (n.encode(), i) for i, n in entries)
    chars += b"end readonly def\n"

    codes = []
    if "encoding" in opts:
        cmap = font.getBestCmap() or {}
        codes = [(c, cmap[c]) for c in range(32, 127) if c in cmap]
        enc = b"/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
        enc += b"".join(b"dup %d /%s put\n" % (c, n.encode()) for c, n in codes)
        enc += b"readonly def\n"
    else:
        enc = b"/Encoding StandardEncoding def\n"

    dictionary = (
        b"/FontName /%s def\n/FontType 42 def\n/PaintType 0 def\n"
        b"/FontMatrix [1 0 0 1 0 0] def\n/FontBBox [0 0 0 0] readonly def\n"
        b"/FontInfo 4 dict dup begin\n/FamilyName (%s) def\n/FullName (%s) def\n"
        b"/ItalicAngle 0 def\n/UnderlinePosition -100 def\nend readonly def\n"
        % (name.encode(), family.encode(), full.encode())
    )
    dictionary += enc + chars + sfnts(data, "binary" in opts, "pad" in opts)
    body = b"%!PS-TrueTypeFont-65536-65536-1\n%%Creator: t42_writer\n"
    if "fontdir" in opts:
        body += (
            b"FontDirectory /%s known {/%s findfont dup /FontType get 42 eq {pop}"
            b" {pop} ifelse} {12 dict begin\n" % (name.encode(), name.encode())
        )
        body += dictionary + b"FontName currentdict end definefont pop} ifelse\n"
    else:
        body += b"12 dict begin\n" + dictionary + b"FontName currentdict end definefont pop\n"
    open(out, "wb").write(body)

    with open(oracle, "w") as f:
        for i, n in enumerate(order):
            u = toUnicode(n)
            f.write("glyph %d %s %d\n" % (i, n, ord(u) if len(u) == 1 else -1))
        for c, n in codes:
            f.write("code %d %s\n" % (c, n))


if __name__ == "__main__":
    main()
