"""Test oracle over python3-tifffile: writes TIFF files for named cases and dumps what a file
holds (tags, strip arrays, pixel bytes) in a line format the C++ tests parse.

usage: tifffile_oracle.py write CASE PATH [CASE PATH...]
       tifffile_oracle.py dump PATH...      (each file's report begins with "file PATH")
       tifffile_oracle.py exif PATH         (the first page's EXIF tags, "name value..." lines)
       tifffile_oracle.py pixels PATH...    (raw samples of every page, host order, to PATH.pixels;
                                         a file the oracle cannot read gets no .pixels file)
"""
import sys

import numpy as np
import tifffile


def pattern(shape, dtype):
    n = int(np.prod(shape))
    v = (np.arange(n, dtype=np.uint64) * 2654435761) >> 7
    if np.dtype(dtype).kind == 'f':
        return (np.arange(n, dtype=np.float64) * 0.37 - 11.5).astype(dtype).reshape(shape)
    return (v % (np.iinfo(dtype).max + 1)).astype(dtype).reshape(shape)


CASES = {
    'strips_gray8': dict(data=((23, 37), np.uint8), rowsperstrip=5),
    'strips_rgb16_be': dict(data=((17, 20, 3), np.uint16), rowsperstrip=4, byteorder='>',
                            photometric='rgb'),
    'tiles_rgb8': dict(data=((50, 40, 3), np.uint8), tile=(16, 16), photometric='rgb'),
    'separate_planes': dict(data=((3, 20, 30), np.uint8), rowsperstrip=7, photometric='rgb',
                            planarconfig='separate'),
    'big_tiles_separate_be': dict(data=((4, 33, 17), np.uint16), tile=(16, 16), bigtiff=True,
                                  byteorder='>', photometric='minisblack',
                                  planarconfig='separate', extrasamples=[0, 0, 0]),
    'big_strips_float32': dict(data=((9, 11), np.float32), bigtiff=True, rowsperstrip=2),
    'extra_tags': dict(data=((8, 8), np.uint8), rowsperstrip=8, software='oracle',
                       description='a description', resolution=(300, 150),
                       extratags=[(65000, 'H', 2, (3, 4), True),
                                  (65001, 'd', 1, 2.5, True),
                                  (65002, 's', 0, 'private text', True),
                                  (65003, 'I', 3, (7, 8, 9), True),
                                  (315, 's', 0, 'artist', True)]),
}


def rgba_case(case):
    """'rgba/PHOTOMETRIC/BITS/ALPHA/PLANAR/ORG': a 37 x 21 image for the RGBA reader, ALPHA one
    of none, assoc, unassoc, unspec; PLANAR contig or separate; ORG strips (4 rows) or tiles
    (16 x 16, so the right and bottom tiles are clipped)."""
    _, photometric, bits, alpha, planar, org = case.split('/')
    colours = {'minisblack': 1, 'miniswhite': 1, 'palette': 1, 'rgb': 3, 'ycbcr': 3,
               'cielab': 3, 'separated': 4}[photometric]
    extra = {'none': [], 'assoc': [1], 'unassoc': [2], 'unspec': [0]}[alpha]
    spp = colours + len(extra)
    dtype = {'1': bool, '8': np.uint8, '16': np.uint16}[bits]
    shape = (21, 37) if spp == 1 else ((spp, 21, 37) if planar == 'separate' else (21, 37, spp))
    data = pattern(shape, np.uint8 if dtype is bool else dtype)
    if dtype is bool:
        data = (data & 1).astype(bool)
    c = dict(data=data, photometric=photometric, planarconfig=planar, metadata=None)
    if extra:
        c['extrasamples'] = extra
    if photometric == 'palette':
        n = 1 << int(bits)
        c['colormap'] = pattern((3, n), np.uint16)
    if photometric == 'ycbcr':
        c['subsampling'] = (1, 1)
    if org == 'tiles':
        c['tile'] = (16, 16)
    else:
        c['rowsperstrip'] = 4
    return c


def write(case, path):
    if case.startswith('rgba/'):
        c = rgba_case(case)
        tifffile.imwrite(path, c.pop('data'), **c)
        return
    c = dict(CASES[case])
    shape, dtype = c.pop('data')
    extrasamples = c.pop('extrasamples', None)
    kwargs = dict(metadata=None, **c)
    if extrasamples is not None:
        kwargs['extrasamples'] = extrasamples
    tifffile.imwrite(path, pattern(shape, dtype), **kwargs)


def value_items(tag):
    v = tag.value
    if isinstance(v, str):
        return ['"' + v.encode('latin-1').hex()]
    if isinstance(v, bytes):
        return ['"' + v.hex()]
    if not isinstance(v, (tuple, list)):
        v = (v,)
    out = []
    for x in v:
        out.append(repr(float(x)) if isinstance(x, float) else str(int(x)))
    return out


def dump(path):
    print('file', path)
    with tifffile.TiffFile(path) as tf:
        print('bigtiff', int(tf.is_bigtiff), 'byteorder', tf.byteorder)
        for page in tf.pages:
            print('page', page.offset)
            for tag in page.tags:
                print('tag', tag.code, int(tag.dtype), tag.count, *value_items(tag))
            print('offsets', *page.dataoffsets)
            print('counts', *page.databytecounts)


def exif(path):
    with tifffile.TiffFile(path) as tf:
        for name, v in tf.pages[0].tags['ExifTag'].value.items():
            if isinstance(v, bytes):
                print(name, '"' + v.hex())
            else:
                print(name, *(v if isinstance(v, tuple) else (v,)))


def pixels(paths):
    for path in paths:
        try:
            with tifffile.TiffFile(path) as tf:
                data = b''.join(
                    np.ascontiguousarray(p.asarray()).astype(p.dtype.newbyteorder('=')).tobytes()
                    for p in tf.pages)
        except Exception as e:  # reported through the missing output
            print('oracle:', path, e, file=sys.stderr)
            continue
        with open(path + '.pixels', 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'write':
        for i in range(2, len(sys.argv) - 1, 2):
            write(sys.argv[i], sys.argv[i + 1])
    elif cmd == 'dump':
        for path in sys.argv[2:]:
            dump(path)
    elif cmd == 'exif':
        exif(sys.argv[2])
    elif cmd == 'pixels':
        pixels(sys.argv[2:])
    else:
        sys.exit('unknown command ' + cmd)
