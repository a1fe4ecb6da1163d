"""A small reader of Windows font files (FNT resources of an NE executable): prints the number
of font resources, one line per resource with its file position, size and header fields, and
with --glyphs one line per glyph table entry with its width and its bitmap in rows (top down,
(width + 7) / 8 bytes each, most significant bit leftmost) as hex.

usage: winfnt_reader.py [--glyphs] font.fon output.txt
"""
import struct
import sys


def font_resources(data):
    """(file offset, length) of every 0x8008 resource of the NE resource table."""
    ne = struct.unpack_from("<I", data, 60)[0]
    assert data[ne:ne + 2] == b"NE"
    table = ne + struct.unpack_from("<H", data, ne + 36)[0]
    shift = struct.unpack_from("<H", data, table)[0]
    pos = table + 2
    while True:
        type_id, count = struct.unpack_from("<HH", data, pos)
        if type_id == 0:
            return []
        if type_id == 0x8008:
            out = []
            for i in range(count):
                offset, length = struct.unpack_from("<HH", data, pos + 8 + 12 * i)
                out.append((offset << shift, length << shift))
            return out
        pos += 8 + 12 * count


def header(res):
    h = {}
    h["version"], h["file_size"] = struct.unpack_from("<HI", res, 0)
    (h["point"], h["vres"], h["hres"], h["ascent"]) = struct.unpack_from("<4H", res, 68)
    h["italic"], h["weight"], h["charset"] = res[80], struct.unpack_from("<H", res, 83)[0], res[85]
    h["pixel_height"] = struct.unpack_from("<H", res, 88)[0]
    h["avg_width"], h["max_width"] = struct.unpack_from("<HH", res, 91)
    h["first"], h["last"], h["default"] = res[95], res[96], res[97]
    face_name = struct.unpack_from("<I", res, 105)[0]
    h["family"] = res[face_name:].split(b"\0")[0].decode("latin-1")
    return h


def glyphs(res, h):
    """(width, row-major bitmap) for each glyph table entry."""
    v3 = h["version"] == 0x300
    table = 148 if v3 else 118
    rows = h["pixel_height"]
    out = []
    for i in range(h["last"] - h["first"] + 1):
        if v3:
            width, offset = struct.unpack_from("<HI", res, table + 6 * i)
        else:
            width, offset = struct.unpack_from("<HH", res, table + 4 * i)
        pitch = (width + 7) // 8
        columns = [res[offset + c * rows: offset + (c + 1) * rows] for c in range(pitch)]
        bitmap = bytes(columns[c][r] for r in range(rows) for c in range(pitch))
        out.append((width, bitmap))
    return out


def main(args):
    with_glyphs = args[0] == "--glyphs"
    if with_glyphs:
        args = args[1:]
    data = open(args[0], "rb").read()
    resources = font_resources(data)
    with open(args[1], "w") as out:
        out.write("faces %d\n" % len(resources))
        for n, (offset, length) in enumerate(resources):
            res = data[offset:offset + length]
            h = header(res)
            res = res[:h["file_size"]]
            out.write("face %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %s\n" % (
                offset, h["file_size"], h["version"], h["pixel_height"], h["ascent"], h["first"],
                h["last"], h["default"], h["point"], h["vres"], h["hres"], h["charset"],
                h["weight"], h["italic"], h["avg_width"], h["family"]))
            if with_glyphs:
                for i, (width, bitmap) in enumerate(glyphs(res, h)):
                    out.write("glyph %d %d %d %s\n" % (n, i, width, bitmap.hex()))


if __name__ == "__main__":
    main(sys.argv[1:])
