"""Writes the Type 42 fuzz seeds: a small TrueType font (python3-fonttools' FontBuilder)
wrapped by t42_writer.py in each string form.

make_t42_seeds.py OUTDIR
"""

import os
import subprocess
import sys
import tempfile

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def small_font(path):
    names = [".notdef", "A", "B", "zero", "space"]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x41: "A", 0x42: "B", 0x30: "zero", 0x20: "space"})
    glyphs = {}
    for i, n in enumerate(names):
        pen = TTGlyphPen(None)
        if n != "space":
            pen.moveTo((50, 0))
            pen.lineTo((50 + 100 * i, 700))
            pen.qCurveTo((300, 800), (500, 0))
            pen.closePath()
        glyphs[n] = pen.glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (600, 50) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Seed", "styleName": "Bold"})
    fb.setupOS2()
    fb.setupPost()
    fb.save(path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    writer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "t42_writer.py")
    with tempfile.TemporaryDirectory() as tmp:
        ttf = os.path.join(tmp, "seed.ttf")
        small_font(ttf)
        for name, opts in [("hex", []), ("binary_pad", ["binary", "pad"]),
                           ("fontdir_shuffle", ["fontdir", "shuffle", "encoding"])]:
            subprocess.check_call([sys.executable, writer, ttf,
                                   os.path.join(out, name + ".t42"), *opts,
                                   os.path.join(tmp, "oracle.txt")])


if __name__ == "__main__":
    main()
