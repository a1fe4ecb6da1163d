"""Whether a TrueType font's bytecode uses the vector-from-line instructions (SPVTL, SFVTL,
SPVFS, SFVFS) or the delta exceptions DELTAP2, DELTAP3 and DELTAC1-3, from fontTools'
disassembly of its font program, control value program and every glyph program.

usage: patent_oracle.py font.ttf output.txt   (writes 1 or 0)
"""
import re
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import ttProgram

FLAGGED = {"SPVTL", "SFVTL", "SPVFS", "SFVFS", "DELTAP2", "DELTAP3", "DELTAC1", "DELTAC2",
           "DELTAC3"}
MNEMONIC = re.compile(r"^\s*([A-Z][A-Z0-9]*)\[")


def flagged(program):
    if program is None:
        return False
    for line in program.getAssembly():
        m = MNEMONIC.match(line)
        if m and m.group(1) in FLAGGED:
            return True
    return False


def main(path, out):
    font = TTFont(path, fontNumber=0, lazy=True)
    found = False
    for tag in ("fpgm", "prep"):
        if tag in font and flagged(font[tag].program):
            found = True
    if not found and "glyf" in font:
        glyf = font["glyf"]
        for name in font.getGlyphOrder():
            g = glyf[name]
            if hasattr(g, "program") and flagged(g.program):
                found = True
                break
    with open(out, "w") as f:
        f.write("1\n" if found else "0\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
