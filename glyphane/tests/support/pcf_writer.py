"""Writes a BDF font (as bdf_reader.py parses it) as a PCF file of the chosen layout, packing
glyph rows the X11 way: each row padded to the row pad, cut into scan units, each unit an
integer whose first pixel is its most (bit order m) or least (bit order l) significant bit,
stored with the byte order's endianness.

usage: pcf_writer.py font.bdf out.pcf [option=value ...]
  byte=m|l bit=m|l unit=1|2|4 pad=1|2|4|8   bitmap layout (byte order also for other tables)
  metrics=plain|compressed                   metrics table kind
  accel=plain|bdf|both|none                  accelerator tables (both: the plain one's ascent
                                             is off by 5, so a reader must prefer the other)
  ink=0|1                                    accelerators with ink bounds
  toc=sorted|reversed                        order of the table of contents' entries
  layout=normal|props-after-metrics          order of the tables in the file
  set=NAME:VALUE                             replace (or add) a string property
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bdf_reader  # noqa: E402

PROPERTIES, ACCELERATORS, METRICS, BITMAPS, ENCODINGS, BDF_ACCELERATORS = 1, 2, 4, 8, 32, 256


def pack_row(row, pitch, unit, bit_msb, byte_msb):
    row = row + bytes(pitch - len(row))
    out = bytearray()
    for i in range(0, pitch, unit):
        chunk = row[i:i + unit]
        n = len(chunk)
        value = int.from_bytes(chunk, "big")
        if not bit_msb:
            value = int(format(value, "0%db" % (8 * n))[::-1], 2)
        out += value.to_bytes(n, "big" if byte_msb else "little")
    return bytes(out)


def main(args):
    src, dst = args[0], args[1]
    opt = {"byte": "m", "bit": "m", "unit": "1", "pad": "1", "metrics": "plain", "accel": "bdf",
           "ink": "0", "toc": "sorted", "layout": "normal"}
    sets = []
    for a in args[2:]:
        key, value = a.split("=", 1)
        if key == "set":
            sets.append(value.split(":", 1))
        else:
            opt[key] = value
    _, glyphs, props = bdf_reader.parse(src)
    with open(src, "rb") as f:
        for line in f.read().decode("latin-1").splitlines():
            if line.startswith("FONT "):
                props.insert(0, ("FONT", line[5:].strip(), True))
                break
    for name, value in sets:
        props = [p for p in props if p[0] != name] + [(name, value, True)]

    byte_msb = opt["byte"] == "m"
    bit_msb = opt["bit"] == "m"
    unit, pad = int(opt["unit"]), int(opt["pad"])
    e = ">" if byte_msb else "<"
    order_bits = (4 if byte_msb else 0) | (8 if bit_msb else 0)
    base_format = order_bits | {1: 0, 2: 1, 4: 2, 8: 3}[pad] | {1: 0, 2: 1, 4: 2}[unit] << 4

    def fmt(kind):
        return base_format | kind

    def align4(b):
        return b + bytes(-len(b) % 4)

    # Properties.
    strings = bytearray()

    def string(s):
        at = len(strings)
        strings.extend(s.encode("latin-1") + b"\0")
        return at

    entries = b""
    for name, value, is_string in props:
        n = string(name)
        v = string(value) if is_string else value
        entries += struct.pack(e + "iBi", n, 1 if is_string else 0, v)
    t_props = struct.pack("<I", fmt(0)) + struct.pack(e + "I", len(props)) + entries
    if len(props) % 4:
        t_props += bytes(4 - len(props) % 4)
    t_props += struct.pack(e + "I", len(strings)) + bytes(strings)

    # Metrics.
    metrics = [(g["x"], g["x"] + g["w"], g["dw"], g["h"] + g["y"], -g["y"]) for g in glyphs]
    if opt["metrics"] == "compressed":
        t_metrics = struct.pack("<I", fmt(0x100)) + struct.pack(e + "H", len(metrics))
        for m in metrics:
            t_metrics += bytes(v + 0x80 for v in m)
    else:
        t_metrics = struct.pack("<I", fmt(0)) + struct.pack(e + "I", len(metrics))
        for m in metrics:
            t_metrics += struct.pack(e + "6h", *m, 0)

    # Bitmaps.
    data = bytearray()
    offsets = []
    for g in glyphs:
        offsets.append(len(data))
        bpr = (g["w"] + 7) // 8
        pitch = (bpr + pad - 1) // pad * pad
        for r in range(g["h"]):
            data += pack_row(g["bitmap"][r * bpr:(r + 1) * bpr], pitch, unit, bit_msb, byte_msb)
    t_bitmaps = struct.pack("<I", fmt(0)) + struct.pack(e + "I", len(glyphs))
    t_bitmaps += b"".join(struct.pack(e + "I", o) for o in offsets)
    t_bitmaps += struct.pack(e + "4I", len(data), len(data), len(data), len(data)) + bytes(data)

    # Encodings.
    codes = {}
    for i, g in enumerate(glyphs):
        if g["code"] >= 0 and g["code"] not in codes:
            codes[g["code"]] = i
    cols = [c & 0xFF for c in codes] or [0]
    rows = [c >> 8 for c in codes] or [0]
    fc, lc, fr, lr = min(cols), max(cols), min(rows), max(rows)
    index = []
    for r in range(fr, lr + 1):
        for c in range(fc, lc + 1):
            index.append(codes.get(r * 256 + c, -1))
    t_enc = struct.pack("<I", fmt(0)) + struct.pack(e + "5h", fc, lc, fr, lr, 0)
    t_enc += struct.pack(e + "%dh" % len(index), *index)

    # Accelerators.
    prop = {p[0]: p[1] for p in props}
    ascent, descent = int(prop.get("FONT_ASCENT", 0)), int(prop.get("FONT_DESCENT", 0))
    widths = set(m[2] for m in metrics)

    def accel(ascent_value):
        ink = opt["ink"] == "1"
        b = struct.pack("<I", fmt(0x100 if ink else 0))
        b += struct.pack(e + "8B3i", 0, 0, 0, 1 if len(widths) == 1 else 0, 0, 0, 0, 0,
                         ascent_value, descent, 0)
        mins = [min(m[k] for m in metrics) for k in range(5)]
        maxs = [max(m[k] for m in metrics) for k in range(5)]
        for bound in ([mins, maxs, mins, maxs] if ink else [mins, maxs]):
            b += struct.pack(e + "6h", *bound, 0)
        return b

    tables = [(PROPERTIES, t_props)]
    if opt["accel"] in ("plain", "both"):
        tables.append((ACCELERATORS, accel(ascent + 5 if opt["accel"] == "both" else ascent)))
    tables += [(METRICS, t_metrics), (BITMAPS, t_bitmaps), (ENCODINGS, t_enc)]
    if opt["accel"] in ("bdf", "both"):
        tables.append((BDF_ACCELERATORS, accel(ascent)))
    if opt["layout"] == "props-after-metrics":
        i = [t[0] for t in tables].index(METRICS)
        tables.insert(i, tables.pop(0))

    pos = 8 + 16 * len(tables)
    toc = []
    body = b""
    for kind, table in tables:
        table = align4(table)
        toc.append((kind, struct.unpack_from("<I", table)[0], len(table), pos))
        body += table
        pos += len(table)
    if opt["toc"] == "reversed":
        toc.reverse()
    head = struct.pack("<II", 0x70636601, len(toc))
    head += b"".join(struct.pack("<4I", *t) for t in toc)
    with open(dst, "wb") as out:
        out.write(head + body)


if __name__ == "__main__":
    main(sys.argv[1:])
