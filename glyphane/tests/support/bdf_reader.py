"""A small reader of BDF text: prints the encoded glyphs in encoding order, one line each:
encoding, BBX width, height, x and y offset, DWIDTH, and the bitmap bytes in hex (rows top
down, each row's hex digits read up to its byte count, the last byte masked to the width).
The first line gives the counts of encoded and unencoded glyphs and the bits per pixel.
parse() gives the same glyphs in file order with the properties, for other scripts.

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


def property_value(text):
    """(value, is_string) of a property line's value text."""
    text = text.strip()
    if text.startswith('"'):
        body = text[1:]
        if body.endswith('"'):
            body = body[:-1]
        return body.replace('""', '"'), True
    return int(text.split()[0]), False


def parse(path):
    """bpp, the glyphs in file order (dicts: code as written, enc after dropping repeated
    codes, w, h, x, y, dw, bitmap) and the properties as (name, value, is_string)."""
    bpp = 1
    seen = set()
    glyphs, props = [], []
    glyph = None
    rows = None
    in_props = False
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
        if in_props:
            if key == "ENDPROPERTIES":
                in_props = False
            else:
                value, is_string = property_value(line[len(key):])
                props.append((key, value, is_string))
            continue
        if key == "STARTPROPERTIES":
            in_props = True
        elif key == "SIZE" and len(words) == 5:
            bpp = int(words[4])
        elif key == "STARTCHAR":
            glyph = {"dw": None}
        elif key == "ENCODING":
            enc = max(int(words[1]), -1)
            if enc == -1 and len(words) > 2:
                enc = max(int(words[2]), -1)
            glyph["code"] = enc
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
            glyph["bitmap"] = bitmap
            glyphs.append(glyph)
            rows = None
    return bpp, glyphs, props


def main(path, out_path):
    bpp, glyphs, _ = parse(path)
    encoded = sorted((g["enc"], g["w"], g["h"], g["x"], g["y"], g["dw"], g["bitmap"].hex())
                     for g in glyphs if g["enc"] >= 0)
    with open(out_path, "w") as out:
        out.write("%d %d %d\n" % (len(encoded), len(glyphs) - len(encoded), bpp))
        for g in encoded:
            out.write("%d %d %d %d %d %d %s\n" % g)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
