"""Writes a CID-keyed Type 1 font from the charstrings of a Type 1 font, and a Type 1 font that
carries the second font dictionary's Private dictionary.

cid_writer.py FONT.t1 OUT.cid OUT_FD1.t1 [options] ORACLE

CID 0 is .notdef and the other glyphs follow in the font's order; the last CID is empty (its two
CIDMap offsets are equal). Even CIDs use font dictionary 0 (the font's own Private, lenIV 4,
SDBytes 2), odd ones font dictionary 1 (other zones and standard widths, lenIV -1: nothing
encrypted, SDBytes 4). Both have their own copy of the subroutines and their own SubrMap;
FDBytes is 1, GDBytes 3.

Options: hex (the data section in hexadecimal, lines alternating upper and lower case).

The oracle has a line "cid CID NAME FD" per CID (NAME "-" for the empty one) and "private FD
KEY VALUES" for the hinting values each font dictionary carries.
"""

import sys

from fontTools import t1Lib
from fontTools.misc import eexec

FD1_PRIVATE = {
    "BlueValues": [-15, 0, 500, 516, 700, 714, 680, 694],
    "StdHW": [62],
    "StdVW": [70],
    "StemSnapH": [55, 62, 70],
    "StemSnapV": [60, 70, 80],
}


def ps_array(values):
    return "[" + " ".join(str(v) for v in values) + "]"


def first_array(text, key):
    """The values of the first array after /key in the Private dictionary's text."""
    at = text.index(("/" + key).encode())
    start = text.index(b"[", at)
    end = text.index(b"]", start)
    return [int(v) for v in text[start + 1 : end].split()]


def eexec_parts(path):
    data, _ = t1Lib.read(path)
    chunks = t1Lib.findEncryptedChunks(data)
    assert [c[0] for c in chunks] == [0, 1, 0]
    plain, _ = eexec.decrypt(chunks[1][1], 55665)
    return chunks[0][1], plain, chunks[2][1]


def private_of(plain):
    keys = ["BlueValues", "StdHW", "StdVW", "StemSnapH", "StemSnapV"]
    out = {k: first_array(plain, k) for k in keys}
    at = plain.index(b"/BlueScale")
    out["BlueScale"] = plain[at:].split()[1].decode()
    return out


def write_fd1_type1(path, clear, plain, tail):
    """The Type 1 font with FD 1's zones and widths in place of its own."""
    text = plain
    for key, values in FD1_PRIVATE.items():
        at = text.index(("/" + key).encode())
        start = text.index(b"[", at)
        end = text.index(b"]", start)
        text = text[: start] + ps_array(values).encode() + text[end + 1 :]
    encrypted, _ = eexec.encrypt(text, 55665)
    t1Lib.writePFB(path, clear + encrypted + tail)


def encrypt_charstring(code):
    return eexec.encrypt(b"\0\0\0\0" + code, 4330)[0]


def write_cid(out, font_name, names, codes, subrs, privates, info, bbox, hex_data):
    """Writes the CID font: codes[i] is the decrypted charstring of CID i (names[i] only labels
    it), subrs the decrypted subroutines both font dictionaries carry. Returns the oracle's
    "cid" lines."""
    fd_bytes, gd_bytes = 1, 3
    sd_bytes = [2, 4]
    cid_count = len(names) + 1
    cidmap_size = (cid_count + 1) * (fd_bytes + gd_bytes)
    data = bytearray(cidmap_size)
    subrmap_offsets = []
    for fd in range(2):
        subrmap_offsets.append(len(data))
        data += bytes((len(subrs) + 1) * sd_bytes[fd])
    for fd in range(2):
        pos = len(data)
        offsets = []
        for code in subrs:
            offsets.append(pos)
            stored = encrypt_charstring(code) if fd == 0 else code
            data += stored
            pos += len(stored)
        offsets.append(pos)
        at = subrmap_offsets[fd]
        for o in offsets:
            data[at : at + sd_bytes[fd]] = o.to_bytes(sd_bytes[fd], "big")
            at += sd_bytes[fd]
    lines = []
    entries = []
    for cid, name in enumerate(names):
        fd = cid & 1
        code = codes[cid]
        entries.append((fd, len(data)))
        data += encrypt_charstring(code) if fd == 0 else code
        lines.append("cid %d %s %d" % (cid, name, fd))
    entries.append((0, len(data)))  # the empty CID
    lines.append("cid %d - 0" % (cid_count - 1))
    entries.append((0, len(data)))  # the end of the last charstring
    for i, (fd, offset) in enumerate(entries):
        at = i * (fd_bytes + gd_bytes)
        data[at : at + fd_bytes] = fd.to_bytes(fd_bytes, "big")
        data[at + fd_bytes : at + fd_bytes + gd_bytes] = offset.to_bytes(gd_bytes, "big")

    text = []
    text.append("%!PS-Adobe-3.0 Resource-CIDFont")
    text.append("%%DocumentNeededResources: ProcSet (CIDInit)")
    text.append("%%%%BeginResource: CIDFont (%s)" % font_name)
    text.append("/CIDInit /ProcSet findresource begin")
    text.append("20 dict begin")
    text.append("/CIDFontName /%s def" % font_name)
    text.append("/CIDFontVersion 1.0 def")
    text.append("/CIDFontType 0 def")
    text.append("/CIDSystemInfo 3 dict dup begin")
    text.append("  /Registry (Adobe) def")
    text.append("  /Ordering (Identity) def")
    text.append("  /Supplement 0 def")
    text.append("end def")
    text.append("/FontBBox {%d %d %d %d} def" % tuple(bbox))
    text.append("/UIDBase 4000000 def")
    text.append("/FontInfo 6 dict dup begin")
    text.append("  /FamilyName (%s) def" % info["FamilyName"])
    text.append("  /FullName (%s) def" % info["FullName"])
    text.append("  /Weight (%s) def" % info["Weight"])
    text.append("  /ItalicAngle 0 def")
    text.append("  /UnderlinePosition %d def" % info["UnderlinePosition"])
    text.append("  /UnderlineThickness %d def" % info["UnderlineThickness"])
    text.append("end readonly def")
    text.append("/CIDMapOffset 0 def")
    text.append("/FDBytes %d def" % fd_bytes)
    text.append("/GDBytes %d def" % gd_bytes)
    text.append("/CIDCount %d def" % cid_count)
    text.append("/FDArray 2 array")
    for fd in range(2):
        p = privates[fd]
        text.append("dup %d" % fd)
        text.append("%ADOBeginFontDict")
        text.append("14 dict begin")
        text.append("/FontName /%s-FD%d def" % (font_name, fd))
        text.append("/FontType 1 def")
        text.append("/FontMatrix [0.001 0 0 0.001 0 0] def")
        text.append("/PaintType 0 def")
        text.append("%ADOBeginPrivateDict")
        text.append("/Private 20 dict dup begin")
        text.append("/MinFeature {16 16} def")
        for key in ["BlueValues", "StdHW", "StdVW", "StemSnapH", "StemSnapV"]:
            text.append("/%s %s def" % (key, ps_array(p[key])))
        text.append("/BlueScale %s def" % p["BlueScale"])
        # The Type 1 defaults, which a CID font dictionary does not imply.
        text.append("/BlueShift 7 def")
        text.append("/BlueFuzz 1 def")
        if fd == 1:
            text.append("/lenIV -1 def")
        text.append("/SubrMapOffset %d def" % subrmap_offsets[fd])
        text.append("/SDBytes %d def" % sd_bytes[fd])
        text.append("/SubrCount %d def" % len(subrs))
        text.append("end def")
        text.append("%ADOEndPrivateDict")
        text.append("currentdict end")
        text.append("%ADOEndFontDict")
        text.append("put")
    text.append("def")
    if hex_data:
        text.append("%%%%BeginData: %d Hex Lines" % (2 * len(data)))
        text.append("(Hex) %d StartData" % len(data))
        hexed = data.hex()
        rows = [hexed[i : i + 64] for i in range(0, len(hexed), 64)]
        rows = [r.upper() if i % 2 == 0 else r for i, r in enumerate(rows)]
        body = ("\n".join(rows) + ">\n").encode()
    else:
        text.append("%%%%BeginData: %d Binary Bytes" % len(data))
        text.append("(Binary) %d StartData " % len(data))
        body = bytes(data)
    head = "\n".join(text)
    if hex_data:
        head += "\n"
    trailer = b"\n%%EndData\n%%EndResource\n%%EOF\n"
    with open(out, "wb") as f:
        f.write(head.encode() + body + trailer)
    return lines


def main():
    src, out, fd1_out, oracle = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[-1]
    opts = set(sys.argv[4:-1])
    clear, plain, tail = eexec_parts(src)
    font = t1Lib.T1Font(src)
    font.parse()
    charstrings = font["CharStrings"]
    subrs = [s.bytecode for s in font["Private"]["Subrs"]]
    names = [".notdef"] + [n for n in charstrings.keys() if n != ".notdef"]
    privates = [private_of(plain), dict(private_of(plain), **FD1_PRIVATE)]
    write_fd1_type1(fd1_out, clear, plain, tail)
    codes = [charstrings[n].bytecode for n in names]
    lines = write_cid(out, "NimbusSans-CID", names, codes, subrs, privates, font["FontInfo"],
                      font["FontBBox"], "hex" in opts)
    for fd in range(2):
        for key in ["BlueValues", "StdHW", "StdVW", "StemSnapH", "StemSnapV"]:
            values = " ".join(str(v) for v in privates[fd][key])
            lines.append("private %d %s %s" % (fd, key, values))
    with open(oracle, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
