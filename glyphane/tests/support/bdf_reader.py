"""A small reader of BDF text: prints the encoded glyphs in encoding order, one line each:
encoding, BBX width, height, x and y offset, DWIDTH, and the bitmap bytes in hex (rows top
down, each row's hex digits read up to its byte count, the last byte masked to the width).
The first line gives the counts of encoded and unencoded glyphs and the bits per pixel.

usage: bdf_reader.py font.bdf output.txt
"""
import sys

MASKS = [0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE]


def row_bytes(text, bpr, width, bpp):
    out = bytearray(bpr)
    last = None
    for i, ch in enumerate(text[: 2 * bpr]):
        if ch not in "0123456789abcdefABCDEF":
            break
        j = i // 2
        out[j] = ((out[j] << 4) + int(ch, 16)) & 0xFF
        last = j
    if width and last is not None:
        out[last] &= MASKS[(width * bpp) & 7]
    return bytes(out)


def main(path, out_path):
    bpp = 1
    seen = set()
    encoded, unencoded = [], 0
    glyph = None
    rows = None
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    for line in text.splitlines():
        if rows is not None and not line.startswith("ENDCHAR"):
            if len(rows) < glyph["h"]:
                rows.append(row_bytes(line, glyph["bpr"], glyph["w"], bpp))
            continue
        words = line.split()
        if not words:
            continue
        key = words[0]
        if key == "SIZE" and len(words) == 5:
            bpp = int(words[4])
        elif key == "STARTCHAR":
            glyph = {"dw": None}
        elif key == "ENCODING":
            enc = max(int(words[1]), -1)
            if enc == -1 and len(words) > 2:
                enc = max(int(words[2]), -1)
            if enc in seen:
                enc = -1
            if enc >= 0:
                seen.add(enc)
            glyph["enc"] = enc
        elif key == "DWIDTH":
            glyph["dw"] = int(words[1])
        elif key == "BBX":
            glyph["w"], glyph["h"], glyph["x"], glyph["y"] = map(int, words[1:5])
            if glyph["dw"] is None:
                glyph["dw"] = glyph["w"]
        elif key == "BITMAP":
            glyph["bpr"] = (glyph["w"] * bpp + 7) >> 3
            rows = []
        elif key == "ENDCHAR":
            bitmap = b"".join(rows or [])
            bitmap += bytes(glyph.get("bpr", 0) * glyph.get("h", 0) - len(bitmap))
            if glyph["enc"] >= 0:
                encoded.append((glyph["enc"], glyph["w"], glyph["h"], glyph["x"], glyph["y"],
                                glyph["dw"], bitmap.hex()))
            else:
                unencoded += 1
            rows = None
    encoded.sort()
    with open(out_path, "w") as out:
        out.write("%d %d %d\n" % (len(encoded), unencoded, bpp))
        for g in encoded:
            out.write("%d %d %d %d %d %d %s\n" % g)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
