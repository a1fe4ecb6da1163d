"""Converts a PCF font (plain or gzip-packed) to BDF with pcf2bdf and prints what the BDF holds:
the FONT name, the properties, and the glyphs (pcf2bdf writes one per code, in code order) with
their code, BBX, DWIDTH and rows in hex as bdf_reader.py reads them.

usage: pcf_oracle.py font.pcf[.gz] output.txt
"""
import gzip
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bdf_reader  # noqa: E402


def main(path, out_path):
    data = open(path, "rb").read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    with tempfile.TemporaryDirectory() as tmp:
        pcf = os.path.join(tmp, "font.pcf")
        bdf = os.path.join(tmp, "font.bdf")
        with open(pcf, "wb") as f:
            f.write(data)
        subprocess.run(["pcf2bdf", "-o", bdf, pcf], check=True)
        font = ""
        with open(bdf, "rb") as f:
            for line in f.read().decode("latin-1").splitlines():
                if line.startswith("FONT "):
                    font = line[5:].strip()
                    break
        bpp, glyphs, props = bdf_reader.parse(bdf)
    with open(out_path, "w") as out:
        out.write("glyphs %d\n" % len(glyphs))
        out.write("font %s\n" % font)
        for name, value, is_string in props:
            out.write("prop %s %s %s\n" % (name, "S" if is_string else "I", value))
        for g in glyphs:
            out.write("glyph %d %d %d %d %d %d %s\n" % (
                g["code"], g["w"], g["h"], g["x"], g["y"], g["dw"], g["bitmap"].hex()))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
