#!/usr/bin/env python3
"""What python3-fonttools (t1Lib, T1CharString, eexec) reads from Type 1 fonts.

Usage (Debian's /usr/bin/python3):
  t1_oracle.py dump FONT... OUT      per font: glyph names (.notdef moved to index 0), decrypted
                                     subroutines and charstrings, Private values, FontMatrix,
                                     FontBBox, encoding and the unhinted outline of every glyph
  t1_oracle.py copies DIR FONT... OUT  writes NAME.pfb and NAME.pfa (hexadecimal eexec) of each
                                     font into DIR; OUT lists the written files
  t1_oracle.py faces FONT... OUT     per font, what a face opened from it shows: family and style
                                     names (the style found by walking the FontInfo FullName
                                     against the FamilyName), style and face flags, box, units
                                     per EM, PostScript name, the encoding as "code C NAME"
                                     lines, "glyph INDEX NAME UNICODE VARIANT" in glyph order
                                     (glyph-list values; -1 none, -2 several code points), and
                                     "value KEY INDEX int|str|hex VALUE" font values
  t1_oracle.py mm DIR OUT            writes DIR/mm.pfa, a multiple-master font of two axes and
                                     four masters, DIR/mm_weights3.pfa, the same with a
                                     WeightVector of three, and DIR/mm_designs3.pfa, with three
                                     masters; OUT gives "glyph NAME" then one "master D x y ..."
                                     line of on-curve points per master of mm.pfa
  t1_oracle.py edits DIR FONT OUT    writes edited copies of FONT into DIR; OUT lists them
  t1_oracle.py cases DIR OUT         writes DIR/cases.pfa, a font whose glyphs are the
                                     decoder's cases compiled from their programs
  t1_oracle.py stems FONT OUT        "blues", "family" and "fuzz" lines of the Private values, then
                                     per glyph "stems INDEX FLAGS" and its stems as "DIM POS LEN"
                                     triples (0 vertical stems, 1 horizontal, in font units with
                                     the side bearing applied), in charstring order; FLAGS 1 when
                                     the glyph replaces its hints, 2 when it is a seac

Outlines: per glyph "glyph INDEX ADVANCE" then one "contour" line per contour of "x y t"
triples (t 1 on the curve, 2 a cubic control point); a last point equal to the first is dropped
and contours with no segment are left out, as the decoder does. seac components are drawn here,
the accent moved by the offset t1Lib reports.
"""
import math
import os
import re
import sys

from fontTools import agl, t1Lib
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.misc import eexec
from fontTools.misc.psCharStrings import T1CharString, T1OutlineExtractor
from fontTools.pens.recordingPen import RecordingPen


def glyph_order(charstrings):
    names = list(charstrings.keys())
    if ".notdef" in names:
        i = names.index(".notdef")
        names[0], names[i] = names[i], names[0]
    else:
        names.append(names[0])
        names[0] = ".notdef"
    return names


def num(v):
    return str(int(v)) if float(v).is_integer() else repr(float(v))


def contours(charstrings, name, dx=0, dy=0):
    """Contours of glyph name as lists of (x, y, tag), and its advance."""
    cs = charstrings[name]
    pen = RecordingPen()
    cs.draw(pen)
    out = []
    cur = None
    for op, args in pen.value:
        if op == "moveTo":
            cur = [(args[0][0] + dx, args[0][1] + dy, 1)]
            out.append(cur)
        elif op == "lineTo":
            cur.append((args[0][0] + dx, args[0][1] + dy, 1))
        elif op == "curveTo":
            for i, p in enumerate(args):
                cur.append((p[0] + dx, p[1] + dy, 1 if i == len(args) - 1 else 2))
        elif op == "addComponent":
            base, t = args
            out.extend(contours(charstrings, base, dx + t[4], dy + t[5])[0])
    result = []
    for c in out:
        if len(c) > 1 and c[-1][:2] == c[0][:2] and c[-1][2] == 1:
            c = c[:-1]
        if len(c) > 1:
            result.append(c)
    return result, cs.width


def dump(path, out):
    font = t1Lib.T1Font(path)
    font.parse()
    d = font.font
    priv = d["Private"]
    charstrings = d["CharStrings"]
    names = glyph_order(charstrings)
    out.append("names %d %s" % (len(names), " ".join(names)))
    subrs = priv.get("Subrs", [])
    out.append("subrs %d" % len(subrs))
    for i, s in enumerate(subrs):
        out.append("subr %d %s" % (i, s.bytecode.hex()))
    for i, n in enumerate(names):
        cs = charstrings[n] if n in charstrings else None
        out.append("cs %d %s" % (i, cs.bytecode.hex() if cs else "8bf7e10d0e"))
    plain = split_font(path)[1]
    for key in ("BlueValues", "OtherBlues", "FamilyBlues", "FamilyOtherBlues", "StemSnapH",
                "StemSnapV", "StdHW", "StdVW", "MinFeature"):
        if key in priv:
            values = list(priv[key])
            # An array followed by code that picks another one (URW's StemSnapH, which asks
            # internaldict) is read as the array itself, as a font reader without a PostScript
            # interpreter does.
            m = re.search(rb"/" + key.encode() + rb"\s*\[([^\]]*)\]\s*(\S+)", plain)
            if m and m.group(2) != b"def":
                values = [float(v) for v in m.group(1).split()]
            if key == "BlueValues":
                values = values[: len(values) & ~1]
            out.append(("private %s %s" % (key, " ".join(num(v) for v in values))).rstrip())
    out.append("private BlueScale %s" % repr(float(priv.get("BlueScale", 0.039625))))
    out.append("private BlueShift %s" % num(priv.get("BlueShift", 7)))
    out.append("private BlueFuzz %s" % num(priv.get("BlueFuzz", 1)))
    out.append("private ForceBold %d" % (1 if priv.get("ForceBold", False) else 0))
    out.append("private lenIV %d" % priv.get("lenIV", 4))
    out.append("matrix %s" % " ".join(repr(float(v)) for v in d["FontMatrix"]))
    out.append("bbox %s" % " ".join(num(v) for v in d["FontBBox"]))
    enc = d["Encoding"]
    if list(enc) == list(StandardEncoding) and re.search(
            rb"/Encoding\s+StandardEncoding", open(path, "rb").read()[:65536]):
        out.append("encoding standard")
    else:
        out.append("encoding array")
        for code, n in enumerate(enc):
            if n != ".notdef" and n in charstrings:
                out.append("code %d %s" % (code, n))
    for i, n in enumerate(names):
        if n not in charstrings:
            out.append("glyph %d 333" % i)
            continue
        cs_list, width = contours(charstrings, n)
        out.append("glyph %d %s" % (i, num(width)))
        for c in cs_list:
            out.append("contour " + " ".join("%s %s %d" % (num(x), num(y), t) for x, y, t in c))


class StemRecorder(T1OutlineExtractor):
    """Runs a charstring and keeps its stem hints instead of drawing."""

    def reset(self):
        T1OutlineExtractor.reset(self)
        self.stems = []
        self.flags = 0

    def op_hstem(self, index):
        y, dy = self.popall()[:2]
        self.stems.append((1, y, dy))

    def op_vstem(self, index):
        x, dx = self.popall()[:2]
        self.stems.append((0, x + self.sbx, dx))

    def op_hstem3(self, index):
        args = self.popall()
        for i in range(0, 6, 2):
            self.stems.append((1, args[i], args[i + 1]))

    def op_vstem3(self, index):
        args = self.popall()
        for i in range(0, 6, 2):
            self.stems.append((0, args[i] + self.sbx, args[i + 1]))

    def op_callothersubr(self, index):
        if self.operandStack[-1] == 3:
            self.flags |= 1
        T1OutlineExtractor.op_callothersubr(self, index)

    def op_seac(self, index):
        self.popall()
        self.flags |= 2


def stems(path, out):
    font = t1Lib.T1Font(path)
    font.parse()
    charstrings = font.font["CharStrings"]
    priv = font.font["Private"]
    subrs = priv.get("Subrs", [])
    blues = list(priv.get("BlueValues", []))
    out.append(("blues " + " ".join(num(v) for v in blues[: len(blues) & ~1])).rstrip())
    out.append(("family " + " ".join(num(v) for v in priv.get("FamilyBlues", []))).rstrip())
    out.append("fuzz %s" % num(priv.get("BlueFuzz", 1)))
    for i, n in enumerate(glyph_order(charstrings)):
        if n not in charstrings:
            continue
        rec = StemRecorder(RecordingPen(), subrs)
        cs = charstrings[n]
        cs.decompile()
        rec.execute(cs)
        out.append(("stems %d %d " % (i, rec.flags) +
                    " ".join("%d %s %s" % (d, num(p), num(w)) for d, p, w in rec.stems)).rstrip())


def copies(target, path, out):
    data = t1Lib.T1Font(path).getData()
    stem = os.path.splitext(os.path.basename(path))[0]
    for kind, suffix, dohex in (("PFB", ".pfb", False), ("OTHER", ".pfa", True)):
        name = os.path.join(target, stem + suffix)
        t1Lib.write(name, data, kind, dohex)
        out.append(name)


def split_font(path):
    """Clear text (through "eexec" and its line end) and the decrypted private part."""
    data = t1Lib.T1Font(path).getData()
    end = data.index(b"eexec") + len(b"eexec")
    while data[end:end + 1] in (b"\r", b"\n"):
        end += 1
    clear = data[:end]
    rest = data[end:]
    # t1Lib returns the eexec section encrypted and binary, followed by the trailer.
    zeros = rest.find(b"0" * 64)
    cipher = rest[:zeros] if zeros > 0 else rest
    trailer = rest[len(cipher):]
    plain, _ = eexec.decrypt(cipher, 55665)
    return clear, plain, trailer


def assemble(clear, plain, trailer, hexed=True):
    cipher, _ = eexec.encrypt(plain, 55665)
    if hexed:
        h = cipher.hex()
        cipher = b"\n".join(h[i:i + 64].encode() for i in range(0, len(h), 64)) + b"\n"
    return clear + cipher + trailer


def charstring_entry(plain, name):
    m = re.search(rb"/" + re.escape(name) + rb" (\d+) (RD|-\|) ", plain)
    size = int(m.group(1))
    start = m.start()
    end = m.end() + size
    m2 = re.match(rb" *(ND|\|-|noaccess def)\s*", plain[end:])
    return start, end + m2.end()


def edits(target, path, out):
    clear, plain, trailer = split_font(path)

    def emit(name, data):
        file = os.path.join(target, name)
        with open(file, "wb") as f:
            f.write(data)
        out.append(file)

    emit("plain.pfa", assemble(clear, plain, trailer))
    # No .notdef.
    s, e = charstring_entry(plain, b".notdef")
    emit("no_notdef.pfa", assemble(clear, plain[:s] + plain[e:], trailer))
    # .notdef at index 5: moved after the fifth glyph.
    entry = plain[s:e]
    body = plain[:s] + plain[e:]
    pos = body.index(b"begin", body.index(b"/CharStrings")) + 5
    for _ in range(5):
        m = re.compile(rb"/[^\s/]+ (\d+) (RD|-\|) ").search(body, pos)
        pos = m.end() + int(m.group(1))
        pos += re.match(rb" *(ND|\|-|noaccess def)\s*", body[pos:]).end()
    emit("notdef5.pfa", assemble(clear, body[:pos] + entry + body[pos:], trailer))
    # FontDirectory after Private: what follows loads CharStrings only.
    p = plain.index(b"/CharStrings")
    emit("fontdir.pfa", assemble(clear, plain[:p] + b"FontDirectory /BlueFuzz 9 def\n" +
                                 plain[p:], trailer))
    # "eexec" in a comment before the real one.
    comment = clear.replace(b"%!", b"%!", 1)
    first_nl = comment.index(b"\n") + 1
    emit("comment.pfa", assemble(comment[:first_nl] + b"% no eexec here, currentfile eexec\n" +
                                 comment[first_nl:], plain, trailer))
    # Seven BlueValues.
    bv = re.search(rb"/BlueValues\s*\[[^\]]*\]", plain)
    emit("blues7.pfa", assemble(clear, plain[:bv.start()] +
                                b"/BlueValues [-20 0 500 520 700 720 800]" + plain[bv.end():],
                                trailer))
    # FontMatrix 0.0005: 2000 units per EM; then 65536 and 70000 units, refused.
    for name, scale in (("matrix2000.pfa", b"0.0005"), ("matrix65536.pfa", b"0.0000152587890625"),
                        ("matrix70000.pfa", b"0.0000142857")):
        m = re.sub(rb"/FontMatrix\s*\[[^\]]*\]",
                   b"/FontMatrix [" + scale + b" 0 0 " + scale + b" 0 0]", clear)
        emit(name, assemble(m, plain, trailer))
    # A second Subrs and a second CharStrings (fonts with one set per resolution): the entries
    # of the second ones, subroutine 0 and glyph A given other bytes, are dropped.
    sub1 = re.search(rb"dup 1 (\d+) (RD|-\|) ", plain)
    sub1_data = plain[sub1.end():sub1.end() + int(sub1.group(1))]
    glyph_b = re.search(rb"/B (\d+) (RD|-\|) ", plain)
    b_data = plain[glyph_b.end():glyph_b.end() + int(glyph_b.group(1))]
    second_subrs = b"/Subrs 1 array\ndup 0 %d RD " % len(sub1_data) + sub1_data + b" NP\n"
    second_chars = b"/CharStrings 1 dict dup begin\n/A %d RD " % len(b_data) + b_data + \
        b" ND\nend\n"
    at = plain.index(b"/CharStrings")
    twice = plain[:at] + second_subrs + plain[at:]
    at = twice.index(b"\nend\n", at + len(second_subrs)) + 5
    emit("twice.pfa", assemble(clear, twice[:at] + second_chars + twice[at:], trailer))
    # The private part ends with the data of the last charstring.
    last = list(re.finditer(rb"/[^\s/]+ (\d+) (RD|-\|) ", plain))[-1]
    emit("binary_end.pfa", assemble(clear, plain[:last.end() + int(last.group(1))], b""))
    # Counts far beyond what the text holds.
    huge = re.sub(rb"/Subrs \d+ array", b"/Subrs 2000000000 array", plain)
    huge = re.sub(rb"/CharStrings \d+ dict", b"/CharStrings 2000000000 dict", huge)
    enc = clear.replace(b"/Encoding StandardEncoding def",
                        b"/Encoding 2000000000 array dup 65 /B put readonly def")
    emit("huge_counts.pfa", assemble(enc, huge, trailer))
    # A PFB whose binary part spans three segments.
    cipher, _ = eexec.encrypt(plain, 55665)
    thirds = [cipher[: len(cipher) // 3], cipher[len(cipher) // 3: 2 * len(cipher) // 3],
              cipher[2 * len(cipher) // 3:]]

    def seg(kind, data):
        return bytes([0x80, kind]) + len(data).to_bytes(4, "little") + data

    pfb = seg(1, clear) + b"".join(seg(2, t) for t in thirds) + seg(1, trailer) + b"\x80\x03"
    emit("three.pfb", pfb)
    emit("one.pfb", seg(1, clear) + seg(2, cipher) + seg(1, trailer) + b"\x80\x03")


CASES = {
    # 17 nested callsubr fail; 16 succeed (subr i calls i + 1, subr 16 returns).
    "nest16": [0, 500, "hsbw", 1, "callsubr", "endchar"],
    "nest17": [0, 500, "hsbw", 0, "callsubr", "endchar"],
    "operands257": [0, 500, "hsbw"] + [1] * 257 + ["endchar"],
    "operands256": [0, 500, "hsbw"] + [1] * 256 + ["endchar"],
    "div": [0, 500, "hsbw", 0, 0, "rmoveto", 1000000, 1000, "div", 0, "rlineto", 0, 100,
            "rlineto", "closepath", "endchar"],
    "largenodiv": [0, 500, "hsbw", 0, 0, "rmoveto", 1000000, 0, "rlineto", 0, 100, "rlineto",
                   "closepath", "endchar"],
    "othersubr40": [0, 500, "hsbw", 0, 0, "rmoveto", 11, 22, 2, 40, "callothersubr", "pop",
                    "pop", "rlineto", 0, 100, "rlineto", "closepath", "endchar"],
    "othersubr3": [0, 500, "hsbw", 0, 0, "rmoveto", 100, 0, "rlineto", 0, 100, "rlineto", 0, 77,
                   1, 3, "callothersubr", "pop", "rlineto", 100, 50, "hstem", "endchar"],
    "seac": [10, 600, "hsbw", 20, 30, 40, 65, 194, "seac"],
    "movebeforehsbw": [0, 0, "rmoveto", 0, 500, "hsbw", "endchar"],
    "flexbeforehsbw": [0, 1, "callothersubr", 0, 0, "rmoveto", 0, 500, "hsbw", "endchar"],
    "movethenclose": [0, 500, "hsbw", 10, 10, "rmoveto", "closepath", "endchar"],
    "closing": [0, 500, "hsbw", 0, 0, "rmoveto", 100, 0, "rlineto", 0, 100, "rlineto", -100,
                -100, "rlineto", "closepath", "endchar"],
    "flex": [0, 500, "hsbw", 0, 0, "rmoveto", 0, 1, "callothersubr", 100, 0, "rmoveto", 0, 2,
             "callothersubr", 10, 10, "rmoveto", 0, 2, "callothersubr", 10, 10, "rmoveto", 0, 2,
             "callothersubr", 10, 0, "rmoveto", 0, 2, "callothersubr", 10, 0, "rmoveto", 0, 2,
             "callothersubr", 10, -10, "rmoveto", 0, 2, "callothersubr", 10, -10, "rmoveto", 0,
             2, "callothersubr", 50, 160, 0, 3, 0, "callothersubr", "pop", "pop",
             "setcurrentpoint", 0, 100, "rlineto", "closepath", "endchar"],
}


def case_font(glyphs, subrs, lenIV=4):
    """A small Type 1 font whose charstrings are the given programs."""

    def entry(program):
        cs = T1CharString(program=list(program))
        cs.compile()
        data, _ = eexec.encrypt(b"\x00" * lenIV + cs.bytecode, 4330)
        return data

    plain = b"\x00\x00\x00\x00dup /Private 10 dict dup begin\n/RD{string currentfile exch " \
            b"readstring pop}executeonly def\n/ND{noaccess def}executeonly def\n/NP{noaccess " \
            b"put}executeonly def\n/BlueValues [-10 0 500 510] def\n/lenIV %d def\n" % lenIV
    plain += b"/Subrs %d array\n" % len(subrs)
    for i, program in enumerate(subrs):
        data = entry(program)
        plain += b"dup %d %d RD " % (i, len(data)) + data + b" NP\n"
    plain += b"ND\n2 index /CharStrings %d dict dup begin\n" % len(glyphs)
    for name, program in glyphs.items():
        data = entry(program)
        plain += b"/%s %d RD " % (name.encode(), len(data)) + data + b" ND\n"
    plain += b"end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n" \
             b"mark currentfile closefile\n"
    clear = (b"%!PS-AdobeFont-1.0: Cases 001.000\n11 dict begin\n/FontName /Cases def\n"
             b"/FontType 1 def\n/PaintType 0 def\n/FontMatrix [0.001 0 0 0.001 0 0] readonly "
             b"def\n/FontBBox {0 -200 1000 900} readonly def\n/Encoding StandardEncoding def\n"
             b"currentdict end\ncurrentfile eexec\n")
    trailer = b"\n" + (b"0" * 64 + b"\n") * 8 + b"cleartomark\n"
    return clear, plain, trailer


def cases(target, out):
    """The decoder's cases as glyphs of one font (the callsubr chain as its subroutines)."""
    glyphs = {".notdef": [0, 500, "hsbw", "endchar"],
              "A": [0, 600, "hsbw", 0, 0, "rmoveto", 300, 700, "rlineto", 300, -700, "rlineto",
                    "closepath", "endchar"],
              "acute": [100, 300, "hsbw", 0, 700, "rmoveto", 100, 100, "rlineto", 20, -20,
                        "rlineto", "closepath", "endchar"]}
    glyphs.update(CASES)
    subrs = [[i + 1, "callsubr", "return"] for i in range(16)] + [["return"]]
    clear, plain, trailer = case_font(glyphs, subrs)
    name = os.path.join(target, "cases.pfa")
    with open(name, "wb") as f:
        f.write(assemble(clear, plain, trailer))
    out.append(name)
    for glyph in glyphs:
        out.append("glyph %s" % glyph)


# Two axes, four masters; the points of each glyph per master (a closed polygon, the width first).
MM_GLYPHS = {
    "A": [[600, (0, 0), (300, 700), (600, 0)],
          [800, (0, 0), (400, 720), (800, 0)],
          [640, (20, 0), (320, 760), (620, 0)],
          [880, (40, 0), (440, 800), (840, 0)]],
    "B": [[500, (100, 0), (100, 700), (400, 700), (400, 0)],
          [560, (100, 0), (100, 740), (480, 740), (480, 0)],
          [520, (80, 0), (80, 720), (440, 720), (440, 0)],
          [600, (60, 0), (60, 760), (520, 760), (520, 0)]],
}


def mm_program(masters):
    """A charstring whose every number is blended by othersubrs 14 (one value) and 15 (two)."""
    def blend1(values):
        return [values[0]] + [v - values[0] for v in values[1:]] + [4, 14, "callothersubr", "pop"]

    def blend2(xs, ys):
        return ([xs[0], ys[0]] + [x - xs[0] for x in xs[1:]] + [y - ys[0] for y in ys[1:]] +
                [8, 15, "callothersubr", "pop", "pop"])

    prog = [0] + blend1([m[0] for m in masters]) + ["hsbw"]
    prev = [(0, 0)] * 4
    count = len(masters[0]) - 1
    for i in range(count):
        cur = [m[1 + i] for m in masters]
        prog += blend2([c[0] - p[0] for c, p in zip(cur, prev)],
                       [c[1] - p[1] for c, p in zip(cur, prev)])
        prog.append("rmoveto" if i == 0 else "rlineto")
        prev = cur
    return prog + ["closepath", "endchar"]


def mm(target, out):
    glyphs = {".notdef": [0, 500, "hsbw", "endchar"]}
    for name, masters in MM_GLYPHS.items():
        glyphs[name] = mm_program(masters)
    clear, plain, trailer = case_font(glyphs, [["return"]])
    blend = (b"/BlendAxisTypes [/Weight /Width] def\n"
             b"/BlendDesignPositions [[0 0] [1 0] [0 1] [1 1]] def\n"
             b"/BlendDesignMap [[[200 0] [900 1]] [[200 0.2] [900 1]]] def\n")
    at = clear.index(b"/Encoding")
    for name, weights in (("mm.pfa", b"[0.125 0.125 0.25 0.5]"),
                          ("mm_weights3.pfa", b"[0.25 0.25 0.5]"),
                          ("mm_designs3.pfa", b"[0.25 0.25 0.5]")):
        text = blend
        if name == "mm_designs3.pfa":
            text = text.replace(b"[[0 0] [1 0] [0 1] [1 1]]", b"[[0 0] [1 0] [0 1]]")
        text = clear[:at] + text + b"/WeightVector " + weights + b" def\n" + clear[at:]
        file = os.path.join(target, name)
        with open(file, "wb") as f:
            f.write(assemble(text, plain, trailer))
    for name, masters in MM_GLYPHS.items():
        out.append("glyph %s" % name)
        for d, m in enumerate(masters):
            out.append("master %d %d %s" % (d, m[0], " ".join("%d %d" % p for p in m[1:])))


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
    mode = sys.argv[1]
    target = sys.argv[-1]
    out = []
    if mode == "dump":
        for path in sys.argv[2:-1]:
            out.append("file %s" % os.path.basename(path))
            dump(path, out)
    elif mode == "copies":
        for path in sys.argv[3:-1]:
            copies(sys.argv[2], path, out)
    elif mode == "faces":
        for path in sys.argv[2:-1]:
            out.append("file %s" % os.path.basename(path))
            face(path, out)
    elif mode == "mm":
        mm(sys.argv[2], out)
    elif mode == "edits":
        edits(sys.argv[2], sys.argv[3], out)
    elif mode == "cases":
        cases(sys.argv[2], out)
    elif mode == "stems":
        stems(sys.argv[2], out)
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


main()
