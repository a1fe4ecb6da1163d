#!/usr/bin/env python3
"""Writes the encoder templates' floors, codebooks, residue layouts and mappings as C++.

    bookgen.py COUNTS OUT.cpp     code lengths fitted by Huffman to the entry counts in COUNTS
    bookgen.py --flat OUT.cpp     every book with a flat complete code (for gathering counts)

COUNTS holds one line per book: its name, its entry count, then "entry:count" for each entry
the training encodes used. The output depends on nothing else, so it regenerates byte for byte.
"""

import heapq
import sys

MAX_LENGTH = 20  # longest codeword a fitted book may get

# ---- Floors ----

FLOOR_Y_RANGE = 128  # multiplier 2
SUB_BOOK_SIZES = (8, 32, FLOOR_Y_RANGE)  # subclasses 1..3; subclass 0 carries only 0

# name, range (half the block size of every setting that uses the row), posts, low-band warp
FLOORS = [
    ("128x4", 128, 4, 8),
    ("256x4", 256, 4, 12),
    ("128x7", 128, 7, 16),
    ("256x7", 256, 7, 32),
    ("128x11", 128, 11, 16),
    ("128x17", 128, 17, 16),
    ("256x4low", 256, 4, 96),
    ("1024x27", 1024, 27, 512),
    ("2048x27", 2048, 27, 1024),
    ("512x17", 512, 17, 256),
    ("Xx0", 64, 0, 1),
]


def post_positions(rng, posts, warp):
    """Interior posts spread over 0..rng, denser at low frequencies (a log-like warp)."""
    xs = []
    prev = 0
    for k in range(1, posts + 1):
        u = k / (posts + 1)
        x = int(round(rng * ((1 + warp) ** u - 1) / warp))
        x = max(x, prev + 1)
        xs.append(x)
        prev = x
    # Crowding at the top: pull posts down so that each stays below the next and the range.
    top = rng - 1
    for i in range(len(xs) - 1, -1, -1):
        if xs[i] > top:
            xs[i] = top
        top = xs[i] - 1
    assert all(0 < a < b <= rng for a, b in zip(xs, xs[1:] + [rng]))
    return xs


def level_order(xs):
    """Posts in the order of a balanced bisection, so each is predicted from close neighbours."""
    out = []
    spans = [(0, len(xs))]
    while spans:
        nxt = []
        for lo, hi in spans:
            if lo >= hi:
                continue
            mid = (lo + hi) // 2
            out.append(xs[mid])
            nxt += [(lo, mid), (mid + 1, hi)]
        spans = nxt
    return out


def floor_partitions(posts):
    """(class, dim) per partition: the first quarter of the posts (the coarse ones) in class 0,
    the rest in threes in class 1, a shorter last partition in class 2."""
    if posts == 0:
        return []
    coarse = (posts + 3) // 4
    d0 = min(3, coarse)
    n0 = (coarse + d0 - 1) // d0
    rest = posts - n0 * d0
    return [(0, d0)] * n0 + [(1, 3)] * (rest // 3) + ([(2, rest % 3)] if rest % 3 else [])


# ---- Residues ----

GROUPING = 32
# Per partition class: the largest magnitude it carries (None: the rest) and its stages as
# (values per dimension, dimension, step). Each stage leaves at most half its step, which the
# next stage carries exactly, so every class codes its values without loss.
RES_CLASSES = [
    (0, []),
    (1, [(3, 4, 1)]),
    (2, [(5, 4, 1)]),
    (4, [(9, 2, 1)]),
    (8, [(17, 2, 1)]),
    (16, [(9, 2, 4), (5, 4, 1)]),
    (64, [(17, 2, 8), (9, 2, 1)]),
    (512, [(17, 2, 64), (9, 2, 8), (9, 2, 1)]),
    (4096, [(17, 2, 512), (17, 2, 64), (9, 2, 8), (9, 2, 1)]),
    (None, [(17, 2, 4096), (17, 2, 256), (17, 2, 16), (17, 2, 1)]),
]
GROUP_DIM = 2

# Book blocks: name and the residue templates (per family, step and block) that share it.
# Steps of the 44 kHz family: 0 is quality -0.1 (named n1 in the templates), 1..10 are 0..0.9.
BANDS_44 = [("lo", range(0, 3)), ("mid", range(3, 6)), ("hi", range(6, 9)), ("top", range(9, 11))]


def band_of(step):
    for name, steps in BANDS_44:
        if step in steps:
            return name
    raise ValueError(step)


# ---- Codes ----


def flat_lengths(n):
    """A complete code over n entries with lengths as equal as possible."""
    if n == 1:
        return [1]
    k = (n - 1).bit_length()
    short = (1 << k) - n
    return [k - 1] * short + [k] * (n - short)


def huffman_lengths(weights):
    """Huffman code lengths, ties broken by entry order."""
    n = len(weights)
    if n == 1:
        return [1]
    heap = [(w, i, (i,)) for i, w in enumerate(weights)]
    heapq.heapify(heap)
    depth = [0] * n
    seq = n
    while len(heap) > 1:
        w1, _, a = heapq.heappop(heap)
        w2, _, b = heapq.heappop(heap)
        for e in a + b:
            depth[e] += 1
        heapq.heappush(heap, (w1 + w2, seq, a + b))
        seq += 1
    return depth


def fitted_lengths(n, counts):
    """Lengths fitted to the counts (each entry counted once more, so every entry keeps a
    codeword), the rarest entries raised until no codeword is longer than MAX_LENGTH."""
    weights = [counts.get(i, 0) + 1 for i in range(n)]
    least = 1
    while True:
        lengths = huffman_lengths([max(w, least) for w in weights])
        if max(lengths) <= MAX_LENGTH:
            return lengths
        least *= 2


# ---- Output ----


def pack_float(v):
    """The setup header's packed float of an integer value."""
    if v == 0:
        return 0
    sign = 0x80000000 if v < 0 else 0
    m = abs(v)
    e = 0
    while m < (1 << 20):
        m <<= 1
        e -= 1
    assert m < (1 << 21)
    packed = sign | ((e + 788) << 21) | m
    return packed - (1 << 32) if packed & 0x80000000 else packed


def wrap_list(values, indent="    "):
    lines = []
    line = indent
    for i, v in enumerate(values):
        s = str(v) + ("," if i + 1 < len(values) else "")
        if len(line) + len(s) + 1 > 99:
            lines.append(line.rstrip())
            line = indent
        line += s + " "
    lines.append(line.rstrip())
    return "\n".join(lines)


class Writer:
    def __init__(self, counts, flat):
        self.counts = counts
        self.flat = flat
        self.out = []
        self.books = []  # names in the catalogue

    def emit(self, text=""):
        self.out.append(text)

    def book(self, name, dim, entries, lattice=None):
        """lattice: (values per dimension, step) for a map type 1 book."""
        if self.flat or name not in self.counts:
            lengths = flat_lengths(entries)
        else:
            n, counts = self.counts[name]
            if n != entries:
                raise SystemExit(f"{name}: counts for {n} entries, the book has {entries}")
            lengths = fitted_lengths(entries, counts)
        assert sum(2.0 ** -l for l in lengths) == 1.0 or entries == 1
        self.emit(f"int32_t {name}_lengths[{entries}] = {{")
        self.emit(wrap_list(lengths))
        self.emit("};")
        if lattice:
            qv, step = lattice
            z = qv // 2
            quants = [z + c // 2 if c % 2 == 0 else z - (c + 1) // 2 for c in range(qv)]
            self.emit(f"int32_t {name}_quants[{qv}] = {{{', '.join(map(str, quants))}}};")
            bits = (qv - 1).bit_length()
            self.emit(
                f"const vorbis_staticbook {name} = {{{dim}, {entries}, {name}_lengths, 1, "
                f"{pack_float(-z * step)}, {pack_float(step)}, {bits}, 0, {name}_quants, 0}};"
            )
        else:
            self.emit(
                f"const vorbis_staticbook {name} = {{{dim}, {entries}, {name}_lengths, 0, 0, 0, 0, "
                f"0, nullptr, 0}};"
            )
        self.books.append(name)

    # Floors: the books of each row, then the rows.
    def floors(self):
        self.emit("// ---- Floors ----")
        self.emit()
        rows = []
        for name, rng, posts, warp in FLOORS:
            ident = "floor_" + name
            parts = floor_partitions(posts)
            classes = sorted({c for c, _ in parts})
            dims = {}
            for c, d in parts:
                dims[c] = d
            book_names = []
            for c in classes:
                master = f"{ident}_c{c}_master"
                self.book(master, 1, 4 ** dims[c])
                book_names.append(master)
                for k, size in enumerate(SUB_BOOK_SIZES):
                    sub = f"{ident}_c{c}_s{k + 1}"
                    self.book(sub, 1, size)
                    book_names.append(sub)
            if not book_names:
                # Two posts alone: one book that is never used keeps the list non-empty.
                only = f"{ident}_unused"
                self.book(only, 1, 2)
                book_names.append(only)
            self.emit(f"const vorbis_staticbook* const {ident}_books[] = {{")
            self.emit(wrap_list(["&" + b for b in book_names]))
            self.emit("};")
            self.emit()
            xs = [0, rng] + level_order(post_positions(rng, posts, warp))
            rows.append((name, ident, parts, classes, dims, xs))

        self.emit("}  // namespace")
        self.emit()
        self.emit("const vorbis_staticbook* const* const _floor_books[11] = {")
        self.emit(wrap_list([ident + "_books" for _, ident, *_ in rows]))
        self.emit("};")
        self.emit()
        self.emit("const floor1_info _floor[11] = {")
        for name, ident, parts, classes, dims, xs in rows:
            slot = {c: i for i, c in enumerate(classes)}
            cls_dim = [dims[c] for c in classes] or [1]
            subbits = [2 for _ in classes] or [0]
            master = [4 * slot[c] for c in classes] or [0]
            subs = []
            for c in classes:
                subs.append("{-1, %d, %d, %d, -1, -1, -1, -1}" % tuple(4 * slot[c] + k for k in (1, 2, 3)))
            if not classes:
                subs.append("{0, -1, -1, -1, -1, -1, -1, -1}")
            pclass = [slot[c] for c, _ in parts] or [0]
            self.emit(f"    // {name}")
            self.emit(f"    {{{len(parts)},")
            self.emit(f"     {{{', '.join(map(str, pclass))}}},")
            self.emit(f"     {{{', '.join(map(str, cls_dim))}}},")
            self.emit(f"     {{{', '.join(map(str, subbits))}}},")
            self.emit(f"     {{{', '.join(map(str, master))}}},")
            self.emit(f"     {{{', '.join(subs)}}},")
            self.emit("     2,")
            self.emit("     {" + wrap_list(xs, "      ").strip() + "},")
            self.emit("     60.f, 30.f, 500.f, 1.f, 18.f, 0},")
        self.emit("};")
        self.emit()

    # Residues: one book block per name, the group book with it.
    def resbook_block(self, name):
        ident = "resbook_" + name
        self.book(f"{ident}_group", GROUP_DIM, len(RES_CLASSES) ** GROUP_DIM)
        rows = []
        for c, (_, stages) in enumerate(RES_CLASSES):
            row = []
            for s, (qv, dim, step) in enumerate(stages):
                bname = f"{ident}_c{c}_s{s}"
                self.book(bname, dim, qv ** dim, (qv, step))
                row.append("&" + bname)
            rows.append(row)
        self.emit(f"const ve_book_block {ident} = {{{{")
        for row in rows:
            cells = row + ["nullptr"] * (4 - len(row))
            self.emit(f"    {{{', '.join(cells)}}},")
        self.emit("}};")
        self.emit()
        return ident

    def residues(self):
        self.emit("namespace {")
        self.emit()
        self.emit("// ---- Residue books ----")
        self.emit()
        blocks = []
        for fam in ("44s", "44u"):
            for band, _ in BANDS_44:
                for blk in ("short", "long"):
                    blocks.append(f"{fam}_{band}_{blk}")
        blocks += ["44p_lfe", "16s_short", "16s_long", "16u_short", "16u_long", "8s", "8u"]
        for b in blocks:
            self.resbook_block(b)

        peaks = [p if p is not None else 0 for p, _ in RES_CLASSES[:-1]] + [0]
        self.emit("// ---- Residue layouts ----")
        self.emit()
        for ident, second in (("residue_coupled", True), ("residue_apart", False)):
            seconds = peaks if second else [-1] * (len(RES_CLASSES) - 1) + [0]
            self.emit(f"const res0_info {ident} = {{")
            self.emit(f"    0, 0, {GROUPING}, {len(RES_CLASSES)}, {len(RES_CLASSES) ** GROUP_DIM}, 0, {{}}, {{}},")
            self.emit(f"    {{{', '.join(map(str, peaks))}}},")
            self.emit(f"    {{{', '.join(map(str, seconds))}}}}};")
        self.emit()

        def res(typ, limit, layout, block):
            b = "resbook_" + block
            return (f"{{{typ}, {limit}, {GROUPING}, &{layout}, &{b}_group, &{b}_group, &{b}, "
                    f"&{b}}}")

        self.emit("// ---- Residue templates: short block, then long block ----")
        self.emit()
        for step in range(11):
            n = "n1" if step == 0 else str(step - 1)
            band = band_of(step)
            for fam, typ, layout in (("44s", 2, "residue_coupled"), ("44u", 1, "residue_apart")):
                self.emit(f"const ve_residue_template _res_{fam}_{n}[2] = {{")
                self.emit(f"    {res(typ, 0, layout, f'{fam}_{band}_short')},")
                self.emit(f"    {res(typ, 0, layout, f'{fam}_{band}_long')}}};")
            self.emit(f"const ve_residue_template _res_44p51_{n}[4] = {{")
            self.emit(f"    {res(2, 0, 'residue_coupled', f'44s_{band}_short')},")
            self.emit(f"    {res(1, 2, 'residue_apart', '44p_lfe')},")
            self.emit(f"    {res(2, 0, 'residue_coupled', f'44s_{band}_long')},")
            self.emit(f"    {res(1, 2, 'residue_apart', '44p_lfe')}}};")
        for fam, typ, layout in (("16s", 2, "residue_coupled"), ("16u", 1, "residue_apart")):
            for step in range(3):
                self.emit(f"const ve_residue_template _res_{fam}_{step}[2] = {{")
                self.emit(f"    {res(typ, 0, layout, f'{fam}_short')},")
                self.emit(f"    {res(typ, 0, layout, f'{fam}_long')}}};")
        for fam, typ, layout in (("8s", 2, "residue_coupled"), ("8u", 1, "residue_apart")):
            for step in range(2):
                self.emit(f"const ve_residue_template _res_{fam}_{step}[2] = {{")
                self.emit(f"    {res(typ, 0, layout, fam)},")
                self.emit(f"    {res(typ, 0, layout, fam)}}};")
        self.emit()

    def mappings(self):
        self.emit("// ---- Mappings ----")
        self.emit()
        self.emit("// Mode n's mapping: every channel in submap 0 on floor n and residue n, channel")
        self.emit("// pairs coupled as listed.")
        self.emit("constexpr mapping0_info mapping(int n, int pairs, const int (*pair)[2]) {")
        self.emit("    mapping0_info m{};")
        self.emit("    m.submaps = 1;")
        self.emit("    m.floorsubmap[0] = n;")
        self.emit("    m.residuesubmap[0] = n;")
        self.emit("    m.coupling_steps = pairs;")
        self.emit("    for (int i = 0; i < pairs; ++i) {")
        self.emit("        m.coupling_mag[i] = pair[i][0];")
        self.emit("        m.coupling_ang[i] = pair[i][1];")
        self.emit("    }")
        self.emit("    return m;")
        self.emit("}")
        self.emit("constexpr int kStereoPair[1][2] = {{0, 1}};")
        self.emit("// Six channels: front left, centre, front right, rear left, rear right, low")
        self.emit("// frequency. The front and rear pairs are coupled; the low-frequency channel has")
        self.emit("// a submap of its own.")
        self.emit("constexpr int k51Pairs[2][2] = {{0, 2}, {3, 4}};")
        self.emit("constexpr mapping0_info mapping_51(int n, int pairs) {")
        self.emit("    mapping0_info m = mapping(n, pairs, k51Pairs);")
        self.emit("    m.submaps = 2;")
        self.emit("    m.chmuxlist[5] = 1;")
        self.emit("    m.floorsubmap[1] = 2;")
        self.emit("    m.residuesubmap[0] = 2 * n;")
        self.emit("    m.residuesubmap[1] = 2 * n + 1;")
        self.emit("    return m;")
        self.emit("}")
        self.emit()
        self.emit("const mapping0_info _map_nominal[2] = {mapping(0, 1, kStereoPair), "
                  "mapping(1, 1, kStereoPair)};")
        self.emit("const mapping0_info _map_nominal_u[2] = {mapping(0, 0, nullptr), "
                  "mapping(1, 0, nullptr)};")
        self.emit("const mapping0_info _map_nominal_51[2] = {mapping_51(0, 2), mapping_51(1, 2)};")
        self.emit()
        self.emit("}  // namespace")
        self.emit()

        def mapres(name, mapping, residues):
            self.emit(f"const std::array<ve_mapres_template, {len(residues)}> {name} = {{{{")
            self.emit(wrap_list([f"{{{mapping}, {r}}}" for r in residues]))
            self.emit("}};")

        steps44 = ["n1"] + [str(i) for i in range(10)]
        mapres("_mapres_template_44_stereo", "_map_nominal", [f"_res_44s_{s}" for s in steps44])
        mapres("_mapres_template_44_51", "_map_nominal_51", [f"_res_44p51_{s}" for s in steps44])
        mapres("_mapres_template_44_uncoupled", "_map_nominal_u", [f"_res_44u_{s}" for s in steps44])
        mapres("_mapres_template_16_stereo", "_map_nominal", [f"_res_16s_{s}" for s in range(3)])
        mapres("_mapres_template_16_uncoupled", "_map_nominal_u", [f"_res_16u_{s}" for s in range(3)])
        mapres("_mapres_template_8_stereo", "_map_nominal", [f"_res_8s_{s}" for s in range(2)])
        mapres("_mapres_template_8_uncoupled", "_map_nominal_u", [f"_res_8u_{s}" for s in range(2)])
        self.emit()

    def catalogue(self):
        self.emit("const named_book book_catalogue[] = {")
        for b in self.books:
            self.emit(f'    {{"{b}", &{b}}},')
        self.emit("};")
        self.emit(f"const int book_catalogue_size = {len(self.books)};")

    def write(self):
        self.emit("// Generated by sonaforge/tools/bookgen.py from sonaforge/tools/data/book_counts.txt;")
        self.emit("// edit those, not this file.")
        self.emit("// clang-format off")
        self.emit('#include "template_books.h"')
        self.emit()
        self.emit("namespace sonaforge {")
        self.emit("namespace {")
        self.emit()
        self.floors()
        self.residues()
        self.mappings()
        self.catalogue()
        self.emit()
        self.emit("}  // namespace sonaforge")
        self.emit("// clang-format on")
        return "\n".join(self.out) + "\n"


def read_counts(path):
    counts = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            name, n = fields[0], int(fields[1])
            entry = {}
            for kv in fields[2:]:
                i, c = kv.split(":")
                entry[int(i)] = int(c)
            counts[name] = (n, entry)
    return counts


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    flat = argv[1] == "--flat"
    counts = {} if flat else read_counts(argv[1])
    text = Writer(counts, flat).write()
    with open(argv[2], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
