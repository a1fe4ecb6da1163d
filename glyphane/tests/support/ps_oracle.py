#!/usr/bin/env python3
"""Prints what python3-fonttools reads from PostScript fonts and AFM files.

Usage (Debian's /usr/bin/python3):
  ps_oracle.py tokens FONT... OUT   token boundaries of each font's clear text (up to eexec),
                                    comments left out and procedures taken whole: "start end"
  ps_oracle.py afm AFM... OUT       FontBBox, Ascender, Descender and every kerning pair
"""
import os
import sys
import tempfile

from fontTools import afmLib
from fontTools.misc import psLib


def clear_text(path):
    data = open(path, "rb").read()
    end = data.find(b"eexec")
    return data[: end + 5] if end >= 0 else data


def tokens(path, out):
    data = clear_text(path)
    tok = psLib.PSTokenizer(data, encoding="latin-1")
    depth = 0
    start = 0
    while True:
        kind, text = tok.getnexttoken()
        if kind is None:
            break
        if kind == "do_comment":
            continue
        end = tok.pos
        begin = end - len(text)
        if kind == "do_special" and text == "{":
            if depth == 0:
                start = begin
            depth += 1
        elif kind == "do_special" and text == "}" and depth > 0:
            depth -= 1
            if depth == 0:
                out.append("%d %d" % (start, end))
        elif depth == 0:
            out.append("%d %d" % (begin, end))


def afm(path, out):
    # afmLib refuses fractional glyph widths, which this comparison does not read: the
    # character metrics are left out of the copy it parses.
    lines = []
    in_metrics = False
    for line in open(path, "rb").read().decode("latin-1").splitlines():
        word = line.split(None, 1)[0] if line.strip() else ""
        if word == "StartCharMetrics":
            in_metrics = True
            continue
        if word == "EndCharMetrics":
            in_metrics = False
            continue
        if not in_metrics:
            lines.append(line)
    with tempfile.NamedTemporaryFile("w", suffix=".afm", delete=False, encoding="latin-1") as f:
        f.write("\n".join(lines) + "\n")
        name = f.name
    try:
        font = afmLib.AFM(name)
    finally:
        os.unlink(name)
    out.append("bbox %s" % " ".join(str(v) for v in font.FontBBox))
    out.append("ascender %s" % font.Ascender)
    out.append("descender %s" % font.Descender)
    for (left, right), value in font._kerning.items():
        out.append("pair %s %s %d" % (left, right, value))


def main():
    mode, files, target = sys.argv[1], sys.argv[2:-1], sys.argv[-1]
    out = []
    for path in files:
        out.append("file %s" % os.path.basename(path))
        (tokens if mode == "tokens" else afm)(path, out)
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


main()
