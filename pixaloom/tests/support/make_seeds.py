#!/usr/bin/env python3
"""Writes the small seed PNGs of tests/data (run from this folder's parent: tests/)."""
import struct
import zlib

def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)

def png(w, h, depth, color, rows, interlace=0, extra=b'', palette=None):
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, color, 0, 0, interlace))
    if palette is not None:
        out += chunk(b'PLTE', palette)
    out += extra + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
    return out

def lines(h, n, filt=0):
    return b''.join(bytes([(filt + y) % 5]) + bytes((y * 7 + x * 3) & 255 for x in range(n)) for y in range(h))

seeds = {
    'gray1_adam7.png': png(9, 9, 1, 0, b''.join(bytes([0]) + bytes([0xa5, 0x80]) for _ in range(9 + 9)), 1),
    'rgb8.png': png(5, 4, 8, 2, lines(4, 15), extra=chunk(b'gAMA', struct.pack('>I', 45455))),
    'palette_trns.png': png(4, 3, 4, 3, lines(3, 2), palette=bytes(range(48)),
                            extra=chunk(b'tRNS', b'\x00\x80') + chunk(b'bKGD', b'\x01')),
    'rgba16.png': png(3, 3, 16, 6, lines(3, 24), extra=chunk(b'sBIT', b'\x0c\x0c\x0c\x10')),
    'text.png': png(2, 2, 8, 4, lines(2, 4), extra=chunk(b'tEXt', b'k\x00v') +
                    chunk(b'zTXt', b'z\x00\x00' + zlib.compress(b'text')) +
                    chunk(b'iTXt', b'i\x00\x01\x00en\x00t\x00' + zlib.compress(b'x')) +
                    chunk(b'sCAL', b'\x011\x002') + chunk(b'pCAL', b'p\x00' + bytes(8) + b'\x00\x02u\x001\x002')),
    'gray16_trns.png': png(4, 2, 16, 0, lines(2, 8), 1, extra=chunk(b'tRNS', b'\x00\x07') +
                           chunk(b'iCCP', b'n\x00\x00' + zlib.compress(struct.pack('>I', 8) + b'abcd'))),
    'ancillary.png': png(4, 3, 8, 2, lines(3, 12), extra=chunk(b'gAMA', struct.pack('>I', 45000)) +
                         chunk(b'cHRM', struct.pack('>8I', 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)) +
                         chunk(b'sBIT', b'\x05\x06\x05') + chunk(b'pHYs', struct.pack('>IIB', 2835, 2835, 1)) +
                         chunk(b'oFFs', struct.pack('>iiB', 10, -5, 0)) +
                         chunk(b'tIME', struct.pack('>HBBBBB', 2020, 5, 6, 7, 8, 9)) +
                         chunk(b'sPLT', b'p8\x00\x08' + bytes(range(12))) +
                         chunk(b'sPLT', b'p16\x00\x10' + bytes(range(10)))),
    'palette_hist.png': png(4, 2, 8, 3, b''.join(bytes([y]) + bytes([0, 1, 3, 5]) for y in range(2)),
                            palette=bytes(range(12)), extra=chunk(b'sRGB', b'\x00') +
                            chunk(b'hIST', struct.pack('>4H', 9, 1, 4, 2)) + chunk(b'bKGD', b'\x02')),
    # An image inside an MNG datastream: filter method 64 (intrapixel differencing).
    'mng_filter64.png': b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 3, 2, 8, 2, 0, 64, 0)) +
                        chunk(b'IDAT', zlib.compress(lines(2, 9))) + chunk(b'IEND', b''),
}
for name, data in seeds.items():
    with open('data/' + name, 'wb') as f:
        f.write(data)
