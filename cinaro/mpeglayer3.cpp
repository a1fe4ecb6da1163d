// Layer III frame bodies: side information, scale factors, Huffman decoding and requantisation,
// then joint stereo, short-block reordering, antialiasing, the hybrid filter bank and the
// frequency inversion ahead of the subband synthesis.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "MPEGaudio.h"
#include "layer3_huffman.h"
#include "suite/cpu.h"

// A row of the standard's Huffman tables: its tree and the multi-level look-up built from it.
struct HUFFMANCODETABLE {
    // Index into ht. Tables that share a tree still keep their own number, because build_tables
    // overwrites it after copying the row.
    int number;
    // linbits is the length of the escape field read after a value of 15. A tree_size of 0 marks a
    // table without codes, which layer3huffmandecode tests before it decodes.
    unsigned x_max, y_max, linbits, tree_size;
    // A node whose first element is 0 is a leaf with its value in the second. Otherwise the two
    // elements are distances from this node to its children for bit 0 and bit 1.
    const uint16_t (*tree)[2];
    // Look-up entries: a leaf is value << 8 | bits used; kSub | offset << 5 | bits leads to the
    // level for the node reached after this level's bits (offset from the table's first entry).
    const uint32_t* lookup;
    // Width of the first level only; deeper levels carry their width in the entry that leads to
    // them.
    int lookup_bits;
};

namespace {

// Marks a link to another level. Leaf values are 16 bits wide and shifted by 8, so a leaf cannot
// reach this bit.
constexpr uint32_t kSub = 1u << 31;
// Codes up to 10 bits resolve in one look-up. A 19-bit code takes three, of 10, 6 and 3 bits.
constexpr int kRootBits = 10;
constexpr int kLevelBits = 6;

// Band starts by [version][sampling index]: long bands 0..22 (the last runs to 576), short
// bands 0..13 (ISO/IEC 11172-3 Table 3-B.8, ISO/IEC 13818-3 Table B.2).
struct BandIndex {
    // A band's width is the difference between neighbouring entries. All starts are even, which
    // lets the pair decoder stop exactly on a region boundary.
    int l[23];
    int s[14];
};
constexpr BandIndex sfBandIndextable[2][3] = {
    {{{0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
       74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
      {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
     {{0,  4,  8,   12,  16,  20,  24,  30,  36,  42,  50, 60,
       72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
      {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
     {{0,  4,   8,   12,  16,  20,  24,  30,  36,  44,  54, 66,
       82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
      {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}}},
    {{{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
       116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
      {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
     {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
       114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
      {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
     {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
       116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
      {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}}}};

// Scale factor lengths for MPEG-1, indexed by the 4-bit scalefac_compress: the first row serves
// the lower bands, the second the upper ones. A value of 4 gives 3 bits and 0 bits.
constexpr int slen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                             {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
// Added to the long-band scale factors when preflag is set, which attenuates the upper bands
// further without spending bits on it.
constexpr int pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
// Scale factors per partition at the lower rates, [row][long, short, mixed][partition].
constexpr int sfbblockindex[6][3][4] = {{{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
                                        {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
                                        {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
                                        {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
                                        {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
                                        {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}}};
// Antialiasing coefficients, from which build_tables derives cs and ca.
constexpr float Ci[8] = {-0.6f, -0.535f, -0.33f, -0.185f, -0.095f, -0.041f, -0.0142f, -0.0037f};
constexpr int kLinbits[34] = {0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,  0, 1,
                              2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13, 0, 0};
// The largest magnitude: 15 plus 13 bits of escape.
constexpr int kMaxMagnitude = 15 + 8191;

// Tables built once per process.
struct Layer3Tables {
    // Holds both signs of x to the power 4/3, so requantising needs neither a branch nor a sign
    // operation.
    float TO_FOUR_THIRDSTABLE[2 * kMaxMagnitude + 1];  // entry kMaxMagnitude + x
    float POW2[256];
    // Indexed by scale factor plus pretab, shifted by scalefac_scale. The largest index comes from
    // a 4-bit factor of 15 doubled to 30, since pretab is non-zero only in bands whose factors are
    // shorter.
    float two_to_negative_half_pow[40];
    // Indexed by subblock gain, scalefac_scale and scale factor.
    float POW2_1[8][2][16];
    // Left and right factors by intensity position for MPEG-1; rat_2 is the counterpart for the
    // lower rates, with the intensity scale as its first index.
    float rat_1[16][2];
    float rat_2[2][64][2];
    float cs[8], ca[8];
    HUFFMANCODETABLE ht[34];
    // Owns the memory that the lookup pointers in ht refer to, so these vectors must not grow once
    // the tables are built.
    std::vector<uint32_t> lookups[std::size(cinaro::layer3::kHuffmanTrees)];
};
Layer3Tables tables;

// Length of the longest code below node n; a leaf gives 0. It sets the level widths, so that no
// level is wider than its subtree needs.
int tree_depth(const uint16_t (*tree)[2], int n) {
    if (tree[n][0] == 0) return 0;
    return 1 + std::max(tree_depth(tree, n + tree[n][0]), tree_depth(tree, n + tree[n][1]));
}

// Appends the level of bits bits for node; returns its offset.
size_t build_level(const uint16_t (*tree)[2], int node, int bits, std::vector<uint32_t>& out) {
    // The level is named by offset rather than by pointer, because the recursive calls below
    // append to out and may move its storage.
    const size_t at = out.size();
    out.resize(at + (size_t{1} << bits));
    for (int p = 0; p < (1 << bits); ++p) {
        // Walks the tree along the bits of p, highest bit first. A short code is reached from
        // every p that begins with it: in a 10-bit level, a 3-bit code fills 128 entries.
        int n = node, d = 0;
        while (tree[n][0] != 0 && d < bits) {
            n += tree[n][(p >> (bits - 1 - d)) & 1];
            ++d;
        }
        if (tree[n][0] == 0) {
            // d counts the bits of this level only; decode_value adds those of the levels before
            // it.
            out[at + size_t(p)] = uint32_t{tree[n][1]} << 8 | uint32_t(d);
        } else {
            const int sub = std::min(tree_depth(tree, n), kLevelBits);
            // The recursion has to finish before the entry is written, since it can reallocate
            // out.
            const size_t off = build_level(tree, n, sub, out);
            out[at + size_t(p)] = kSub | uint32_t(off) << 5 | uint32_t(sub);
        }
    }
    return at;
}

void build_tables() {
    Layer3Tables& t = tables;
    for (int x = 0; x <= kMaxMagnitude; ++x) {
        const float v = float(std::pow(double(x), 4.0 / 3.0));
        t.TO_FOUR_THIRDSTABLE[kMaxMagnitude + x] = v;
        // At x = 0 this overwrites the same entry with negative zero, which still compares equal
        // to 0.0f in the later tests for zero lines.
        t.TO_FOUR_THIRDSTABLE[kMaxMagnitude - x] = -v;
    }
    // A global gain of 210 is unity, and four steps double the amplitude: 214 gives 2.
    for (int i = 0; i < 256; ++i) t.POW2[i] = float(std::pow(2.0, (i - 210) / 4.0));
    for (int i = 0; i < 40; ++i) t.two_to_negative_half_pow[i] = float(std::pow(2.0, -i / 2.0));
    // Each subblock gain step divides by 4; a scale factor step divides by the square root of 2,
    // or by 2 when scalefac_scale is set. With g = 1, k = 0 and f = 2 the factor is 2 to the power
    // -3.
    for (int g = 0; g < 8; ++g) {
        for (int k = 0; k < 2; ++k) {
            for (int f = 0; f < 16; ++f)
                t.POW2_1[g][k][f] = float(std::pow(2.0, -2.0 * g - f * (k + 1) / 2.0));
        }
    }
    constexpr double kPi = 3.14159265358979323846;
    for (int i = 0; i < 16; ++i) {
        // The tangent has a pole at position 6, where the large number gives ratios of about 1 and
        // 0. At position 9 it is -1, which would make the divisor zero, so a nearby value is used.
        // Position 3 splits evenly, 0.5 and 0.5.
        const double tan12 = i == 6 ? 1e11 : i == 9 ? -1.01 : std::tan(i * kPi / 12);
        t.rat_1[i][0] = float(tan12 / (1 + tan12));
        t.rat_1[i][1] = float(1 / (1 + tan12));
    }
    const double i0[2] = {0.840896415256, 0.707106781188};
    for (int s = 0; s < 2; ++s) {
        for (int p = 0; p < 64; ++p) {
            // Odd positions attenuate the left channel and even ones the right; position 0 leaves
            // both alone. Position 3 scales the left by i0 squared, position 4 the right by the
            // same amount.
            const double left = p % 2 == 1 ? std::pow(i0[s], (p + 1) / 2) : 1.0;
            const double right = p % 2 == 0 && p > 0 ? std::pow(i0[s], p / 2) : 1.0;
            t.rat_2[s][p][0] = float(left);
            t.rat_2[s][p][1] = float(right);
        }
    }
    for (int i = 0; i < 8; ++i) {
        // The squares of cs and ca sum to 1, so each antialiasing butterfly is a rotation that
        // keeps the energy of its two lines.
        const double c = Ci[i], root = std::sqrt(1 + c * c);
        t.cs[i] = float(1 / root);
        t.ca[i] = float(c / root);
    }

    using cinaro::layer3::kHuffmanNodes;
    using cinaro::layer3::kHuffmanTrees;
    // It only moves forward, so kHuffmanTrees has to list its tables in ascending order.
    int own = 0;  // the tree index of the current own table
    for (int n = 0; n < 34; ++n) {
        HUFFMANCODETABLE& h = t.ht[n];
        h.number = n;
        h.linbits = unsigned(kLinbits[n]);
        if (n == 0 || n == 4 || n == 14) {
            // Never walked: no codes, zeros without reading.
            h.x_max = h.y_max = ~0u;
            h.tree_size = 0;
            h.tree = kHuffmanNodes + kHuffmanTrees[std::size(kHuffmanTrees) - 1].first;
            h.lookup = nullptr;
            h.lookup_bits = 0;
            continue;
        }
        // Tables 17 to 23 reuse the tree of 16, and 25 to 31 that of 24; they differ only in
        // linbits. The source row is complete by then, because n ascends.
        const bool shared = (n > 16 && n < 24) || (n > 24 && n < 32);
        if (shared) {
            h = t.ht[n > 24 ? 24 : 16];
            h.number = n;
            h.linbits = unsigned(kLinbits[n]);
            continue;
        }
        while (kHuffmanTrees[own].table != n) ++own;
        const auto& tree = kHuffmanTrees[own];
        h.tree = kHuffmanNodes + tree.first;
        h.tree_size = tree.count;
        // Largest value the codes themselves express, before any escape bits; the quadruple tables
        // 32 and 33 get 0.
        const unsigned side = n >= 32  ? 0
                              : n < 5  ? (n == 1 ? 1 : 2)
                              : n < 7  ? 3
                              : n < 10 ? 5
                              : n < 13 ? 7
                                       : 15;
        h.x_max = h.y_max = side;
        const int bits = std::min(tree_depth(h.tree, 0), kRootBits);
        build_level(h.tree, 0, bits, t.lookups[own]);
        // The pointer is taken only after build_level has returned, when the vector has its final
        // size.
        h.lookup = t.lookups[own].data();
        h.lookup_bits = bits;
    }
}

// One code of h at the top of bits (left aligned): its value; *used gets its length.
inline int decode_value(const HUFFMANCODETABLE* h, uint64_t bits, int* used) {
    // Follows links from level to level until it meets a leaf. The table must have codes: a null
    // lookup or a width of 0 is not handled here.
    int width = h->lookup_bits, at = 0;
    uint32_t e = h->lookup[bits >> (64 - width)];
    while (e & kSub) {
        // at counts the bits spent on earlier levels, so the shift below brings the next unread
        // bit to the top.
        at += width;
        width = int(e & 31);
        e = h->lookup[((e & ~kSub) >> 5) + ((bits << at) >> (64 - width))];
    }
    *used = at + int(e & 31);
    return int(e >> 8);
}

// The next n bits of bits after used ones (n > 0), advancing used.
inline int take(uint64_t bits, int* used, int n) {
    // With n = 0 the shift would be by 64, which is undefined; callers test linbits first.
    const int v = int((bits << *used) >> (64 - n));
    *used += n;
    return v;
}

// magnitude with its sign bit applied; a zero has no sign bit. Branch-free: the signs are random.
inline int signed_value(uint64_t bits, int* used, int magnitude) {
    // For a zero the next bit already belongs to the following field, so it is neither used nor
    // counted.
    const int has_sign = magnitude != 0;
    const int negative = int((bits << *used) >> 63) & has_sign;
    *used += has_sign;
    // Two's complement negation under a mask: for magnitude 5 and a set sign, 5 ^ -1 is -6 and
    // adding 1 gives -5. With a clear sign both steps change nothing.
    return (magnitude ^ -negative) + negative;
}

// A pair of h at the top of bits into *x, *y; returns the bits used. A pair needs at most 19
// code bits, 2 x 13 escape bits and two signs: one wide read holds them.
inline int decode_pair(const HUFFMANCODETABLE* h, uint64_t bits, int* x, int* y) {
    int used;
    const int v = decode_value(h, bits, &used);
    // A leaf packs the pair as x in the high four bits and y in the low four.
    int a = v >> 4, b = v & 15;
    // The stream order is code, x escape, x sign, y escape, y sign, so these steps cannot be
    // regrouped. A value of 15 is an escape only in tables with linbits; elsewhere it is the value
    // itself.
    if (h->linbits && a == 15) a += take(bits, &used, int(h->linbits));
    a = signed_value(bits, &used, a);
    if (h->linbits && b == 15) b += take(bits, &used, int(h->linbits));
    b = signed_value(bits, &used, b);
    *x = a;
    *y = b;
    return used;
}

}  // namespace

void MPEGaudio::layer3initialize_tables() {
    // A function-local static builds them once (std::call_once would need the thread-local
    // storage of the dynamic loader in the shared library).
    static const bool built = (build_tables(), true);
    (void)built;
}

// Builds the tables first, so the row is complete even before a decoder has been initialised.
// number must lie in 0..33.
const HUFFMANCODETABLE* MPEGaudio::layer3table(int number) {
    layer3initialize_tables();
    return &tables.ht[number];
}

// Puts the decoder in its starting state. The cleared overlap makes the first granule add silence,
// and the emptied reservoir holds no earlier main data.
void MPEGaudio::layer3initialize() {
    layer3initialize_tables();
    imdct_dsp = cinaro::imdct_dsp_select(suite::cpu_flags());
    std::memset(overlap, 0, sizeof overlap);
    overlap_select = 0;
    reservoir.reset();
    reservoir_frame_start = 0;
}

// One granule's fields; false for window switching with block type 0, which ends the reading.
bool MPEGaudio::layer3getgranuleinfo(layer3_granule_info& gi) {
    // Counts the scale factor bits as well as the Huffman bits, so layer3huffmandecode measures it
    // from part2_start.
    gi.part2_3_length = getbits(12);
    // Counts pairs, not lines. Nine bits allow 511 pairs, or 1022 lines, so the decoder clips the
    // result to 576.
    gi.big_values = getbits(9);
    gi.global_gain = getbits(8);
    gi.scalefac_compress = getbits(version == 0 ? 4 : 9);
    gi.window_switching_flag = getbit();
    if (gi.window_switching_flag) {
        // Only two table numbers follow here. The third region is empty for switched windows, so
        // whatever table_select[2] still holds decodes nothing.
        gi.block_type = getbits(2);
        gi.mixed_block_flag = getbit();
        gi.table_select[0] = getbits(5);
        gi.table_select[1] = getbits(5);
        gi.subblock_gain[0] = getbits(3);
        gi.subblock_gain[1] = getbits(3);
        gi.subblock_gain[2] = getbits(3);
        if (gi.block_type == 0) return false;
        if (gi.block_type == 2 && !gi.mixed_block_flag) {
            // layer3huffmandecode sets fixed boundaries for short blocks and does not consult
            // these counts.
            gi.region0_count = 8;
            gi.region1_count = 12;
        } else {
            gi.region0_count = 7;
            gi.region1_count = 13;
        }
    } else {
        gi.table_select[0] = getbits(5);
        gi.table_select[1] = getbits(5);
        gi.table_select[2] = getbits(5);
        gi.region0_count = getbits(4);
        gi.region1_count = getbits(3);
        gi.block_type = 0;
        gi.mixed_block_flag = 0;
    }
    if (version == 0) gi.preflag = getbit();  // the lower rates take it from scalefac_compress
    gi.scalefac_scale = getbit();
    gi.count1table_select = getbit();
    // True for mixed blocks too; code that treats them differently also tests mixed_block_flag.
    gi.short_blocks = gi.window_switching_flag && gi.block_type == 2;
    return true;
}

// Reads MPEG-1 side information, which covers two granules. The fields are packed without markers,
// so the loops must keep this order: the flags of all channels, then granule by granule, and
// channel by channel within each.
bool MPEGaudio::layer3getsideinfo() {
    layer3_side_info& si = side_info;
    // Tells how many bytes before this frame its main data starts; layer3reservoirstep passes it
    // to the reservoir.
    si.main_data_begin = getbits(9);
    si.private_bits = getbits(input_stereo ? 3 : 5);
    const int channels = input_stereo ? 2 : 1;
    for (int ch = 0; ch < channels; ++ch) {
        // One flag for each of four groups of bands. When set, granule 1 keeps the scale factors
        // of granule 0.
        for (int& s : si.ch[ch].scfsi) s = getbit();
    }
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            if (!layer3getgranuleinfo(si.ch[ch].gr[gr])) return false;
        }
    }
    return true;
}

// The form for the lower rates has one granule, so there are no scfsi flags, and the field widths
// differ.
bool MPEGaudio::layer3getsideinfo_2() {
    layer3_side_info& si = side_info;
    si.main_data_begin = getbits(8);
    si.private_bits = getbits(input_stereo ? 2 : 1);
    for (int ch = 0; ch < (input_stereo ? 2 : 1); ++ch) {
        if (!layer3getgranuleinfo(si.ch[ch].gr[0])) return false;
    }
    return true;
}

// Moves this frame's main data into the bit reservoir, from which scale factors and Huffman codes
// are then read. It relies on bit_pos standing just past the side information.
bool MPEGaudio::layer3reservoirstep() {
    // The upper limit matches the local buffer of the slower path below.
    const int count = std::clamp(main_data_slots, 0, 4096);
    const int begin = side_info.main_data_begin;
    if ((bit_pos & 7) == 0 && bit_pos + 8 * count <= frame_bits) {
        // The usual case: the main data stands whole in the frame buffer, on a byte boundary.
        const uint8_t* bytes = frame_data + bit_pos / 8;
        // Leaves the frame reader where byte-by-byte reading would have left it.
        bit_pos += 8 * count;
        return reservoir.append_frame(bytes, count, begin, &reservoir_frame_start);
    }
    uint8_t bytes[4096];
    // Reached when the data is not byte aligned or would run past the frame's bits.
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(getbits8());
    return reservoir.append_frame(bytes, count, begin, &reservoir_frame_start);
}

// Reads MPEG-1 scale factors from the reservoir into scalefac[ch], which persists between granules
// so that scfsi can refer back to it.
void MPEGaudio::layer3getscalefactors(int ch, int gr) {
    const layer3_granule_info& gi = side_info.ch[ch].gr[gr];
    layer3_scalefactors& sf = scalefac[ch];
    const int slen1 = slen[0][gi.scalefac_compress], slen2 = slen[1][gi.scalefac_compress];
    Mpegbitwindow& r = reservoir;
    if (gi.short_blocks) {
        int band = 0;
        if (gi.mixed_block_flag) {
            for (; band < 8; ++band) sf.l[band] = r.getbits(slen1);
            band = 3;
        }
        // Factors are stored band by band with the three windows inside each band. The length
        // changes at band 6.
        for (; band < 6; ++band) {
            for (auto& w : sf.s) w[band] = r.getbits(slen1);
        }
        for (; band < 12; ++band) {
            for (auto& w : sf.s) w[band] = r.getbits(slen2);
        }
        // The top short band has no transmitted factor, and a stale one would scale it wrongly.
        for (auto& w : sf.s) w[12] = 0;
    } else {
        // Groups of bands that scfsi can carry over from granule 0.
        static constexpr int kGroup[5] = {0, 6, 11, 16, 21};
        for (int g = 0; g < 4; ++g) {
            // Skipping the read keeps the values that granule 0 left in sf.
            if (gr == 1 && side_info.ch[ch].scfsi[g]) continue;
            const int bits = g < 2 ? slen1 : slen2;
            for (int band = kGroup[g]; band < kGroup[g + 1]; ++band) sf.l[band] = r.getbits(bits);
        }
        sf.l[21] = sf.l[22] = 0;
    }
}

// At the lower rates scalefac_compress encodes four partition lengths and preflag at once. This
// unpacks them, reads the factors, and records the largest value of each length for intensity
// stereo.
void MPEGaudio::layer3getscalefactors_2(int ch) {
    layer3_granule_info& gi = side_info.ch[ch].gr[0];
    layer3_scalefactors& sf = scalefac[ch];
    const int sfc = gi.scalefac_compress;
    int len[4], row;
    // The right channel of an intensity-coded frame carries positions in place of scale factors
    // and uses its own encoding. The lowest bit is dropped here because layer3fixtostereo takes it
    // as the intensity scale.
    if (mode == 1 && (mode_extension & 1) && ch == 1) {
        const int isc = sfc >> 1;
        gi.preflag = 0;
        if (isc < 180) {
            // Mixed-radix digits: isc = 100 gives lengths 2, 4, 4 and 0.
            len[0] = isc / 36, len[1] = (isc % 36) / 6, len[2] = isc % 6, len[3] = 0, row = 3;
        } else if (isc < 244) {
            const int v = isc - 180;
            len[0] = v / 16, len[1] = (v % 16) / 4, len[2] = v % 4, len[3] = 0, row = 4;
        } else {
            const int v = isc - 244;
            len[0] = v / 3, len[1] = v % 3, len[2] = 0, len[3] = 0, row = 5;
        }
    } else if (sfc < 400) {
        // For example 399 gives 24 from the upper bits, hence lengths 4 and 4, and 15 from the
        // lower four, hence 3 and 3.
        len[0] = (sfc >> 4) / 5, len[1] = (sfc >> 4) % 5, len[2] = (sfc % 16) >> 2;
        len[3] = sfc % 4, row = 0, gi.preflag = 0;
    } else if (sfc < 500) {
        const int v = sfc - 400;
        len[0] = (v >> 2) / 5, len[1] = (v >> 2) % 5, len[2] = v % 4, len[3] = 0, row = 1;
        gi.preflag = 0;
    } else {
        // Only this range turns preflag on. The others clear it, since the side information reader
        // does not set it at these rates.
        const int v = sfc - 500;
        len[0] = v / 3, len[1] = v % 3, len[2] = 0, len[3] = 0, row = 2, gi.preflag = 1;
    }
    const int type = gi.short_blocks ? (gi.mixed_block_flag ? 2 : 1) : 0;
    // The partitions add up to 21 long, 36 short or 33 mixed factors, so both arrays have room to
    // spare.
    int values[45] = {}, limits[45] = {};
    int n = 0;
    for (int p = 0; p < 4; ++p) {
        for (int k = 0; k < sfbblockindex[row][type][p]; ++k, ++n) {
            values[n] = reservoir.getbits(len[p]);
            // All ones in the given length, such as 7 for 3 bits; a partition of length 0 gets the
            // limit 0.
            limits[n] = (1 << len[p]) - 1;
        }
    }
    // Shared by the channels and overwritten for each. Channel 1 comes last, so layer3fixtostereo
    // sees the limits of the right channel.
    layer3_scalefactors& lim = intensity_limit;
    if (gi.short_blocks) {
        // Mixed blocks: six long bands (lines 0..35), then short bands 3..11.
        int at = 0, band = 0;
        if (gi.mixed_block_flag) {
            for (; band < 6; ++band, ++at) sf.l[band] = values[at], lim.l[band] = limits[at];
            band = 3;
        }
        for (; band < 12; ++band) {
            for (int w = 0; w < 3; ++w, ++at)
                sf.s[w][band] = values[at], lim.s[w][band] = limits[at];
        }
        // Band 12 has no factor of its own, but intensity stereo lets it borrow band 11's position
        // and therefore needs that limit too.
        for (int w = 0; w < 3; ++w) sf.s[w][12] = 0, lim.s[w][12] = lim.s[w][11];
    } else {
        for (int band = 0; band < 21; ++band) sf.l[band] = values[band], lim.l[band] = limits[band];
        sf.l[21] = sf.l[22] = 0;
        lim.l[21] = lim.l[22] = lim.l[20];
    }
}

void MPEGaudio::huffmandecoder_1(const HUFFMANCODETABLE* h, int* x, int* y) {
    reservoir.skip(decode_pair(h, reservoir.peek_wide(), x, y));
}

void MPEGaudio::huffmandecoder_2(const HUFFMANCODETABLE* h, int* v, int* w, int* x, int* y) {
    const uint64_t bits = reservoir.peek_wide();
    int used;
    const int flags = decode_value(h, bits, &used);
    int* out[4] = {v, w, x, y};
    // Bit 3 of the value belongs to v and bit 0 to y. Signs follow in the same order, for the
    // non-zero values only.
    for (int k = 0; k < 4; ++k) *out[k] = signed_value(bits, &used, (flags >> (3 - k)) & 1);
    reservoir.skip(used);
}

// Decodes one channel's quantised lines: pairs in up to three regions, then quadruples until the
// bits run out. It returns the number of lines decoded, which later stages use to skip the zero
// tail.
int MPEGaudio::layer3huffmandecode(int ch, int gr, int is[576]) {
    const layer3_granule_info& gi = side_info.ch[ch].gr[gr];
    const BandIndex& bands = sfBandIndextable[version][sampling_index];
    const int end = part2_start + gi.part2_3_length;
    int region1, region2;
    if (gi.short_blocks) {
        region1 = 36;
        region2 = 576;
    } else {
        // Corrupt counts can name bands past the list: such regions start at 576.
        region1 = bands.l[std::min(gi.region0_count + 1, 22)];
        region2 = bands.l[std::min(gi.region0_count + gi.region1_count + 2, 22)];
    }
    const int big_end = std::min(2 * gi.big_values, 576);
    // Clipping each boundary to the end of the pairs leaves the later regions empty when
    // big_values is small.
    const int limits[3] = {std::min(region1, big_end), std::min(region2, big_end), big_end};
    int i = 0;
    for (int region = 0; region < 3; ++region) {
        const HUFFMANCODETABLE* h = &tables.ht[gi.table_select[region]];
        const int stop = limits[region];
        if (h->tree_size == 0) {
            for (; i < stop; ++i) is[i] = 0;
            continue;
        }
        // huffmandecoder_1 with the reader's position kept in a register.
        int pos = reservoir.bit_pos;
        // Each step writes two lines. stop is even in every case, so the second write stays inside
        // the region.
        for (; i < stop; i += 2)
            pos += decode_pair(h, reservoir.peek_wide_at(pos), &is[i], &is[i + 1]);
        reservoir.bit_pos = pos;
    }
    const HUFFMANCODETABLE* quad = &tables.ht[32 + gi.count1table_select];
    // The stream does not give the number of quadruples; the bit position alone ends them. If the
    // pairs already used up the bits, none are read.
    while (reservoir.bit_pos < end && i < 576) {
        int q[4];
        huffmandecoder_2(quad, &q[0], &q[1], &q[2], &q[3]);
        // A quadruple begun at line 574 keeps only its first two values.
        for (int k = 0; k < 4 && i < 576; ++k) is[i++] = q[k];
    }
    std::fill(is + i, is + 576, 0);
    // Sets the position from the stated length, whatever was consumed, so the next channel starts
    // at its own data even after padding or an overlong code.
    reservoir.bit_pos = end;
    return i;
}

void MPEGaudio::layer3dequantizesample(int ch, int gr, const int is[576], float xr[576],
                                       int lines) {
    const layer3_granule_info& gi = side_info.ch[ch].gr[gr];
    const layer3_scalefactors& sf = scalefac[ch];
    const BandIndex& bands = sfBandIndextable[version][sampling_index];
    const float g = tables.POW2[gi.global_gain];
    // Points at the entry for zero, so negative values index backwards from it.
    const float* T = tables.TO_FOUR_THIRDSTABLE + kMaxMagnitude;
    const int scale = gi.scalefac_scale;
    const auto long_bands = [&](int first_band, int last_line) {
        // i is set once and runs on across the bands, each band stopping at its own end or at
        // last_line.
        for (int b = first_band, i = bands.l[b]; i < last_line; ++b) {
            // Once a band starts past the decoded lines all later ones are zero as well. A band
            // that straddles the limit is computed in full, as is holds zeros there.
            if (i >= lines) {
                std::fill(xr + i, xr + last_line, 0.0f);
                break;
            }
            // Preflag applies to long bands only. A sum of 3 with scale 1 gives index 6, a factor
            // of 2 to the power -3.
            const int s = sf.l[b] + (gi.preflag ? pretab[b] : 0);
            const float f = g * tables.two_to_negative_half_pow[s << scale];
            for (const int e = std::min(bands.l[b + 1], last_line); i < e; ++i)
                xr[i] = f * T[is[i]];
        }
    };
    const auto short_bands = [&](int first_band) {
        for (int b = first_band; b < 13; ++b) {
            const int start = bands.s[b], width = bands.s[b + 1] - start;
            if (3 * start >= lines) {
                std::fill(xr + 3 * start, xr + 576, 0.0f);
                break;
            }
            for (int w = 0; w < 3; ++w) {
                const float f = g * tables.POW2_1[gi.subblock_gain[w]][scale][sf.s[w][b]];
                const int at = 3 * start + w * width;
                for (int j = 0; j < width; ++j) xr[at + j] = f * T[is[at + j]];
            }
        }
    };
    if (!gi.short_blocks) {
        long_bands(0, 576);
    } else if (!gi.mixed_block_flag) {
        short_bands(0);
    } else {
        long_bands(0, 36);
        short_bands(3);
    }
}

// Undoes joint stereo in place. It must run before reordering, since it finds short-block lines by
// their window-by-window layout.
void MPEGaudio::layer3fixtostereo(int gr, float xr[2][576]) {
    if (!input_stereo) return;
    const bool ms = mode == 1 && (mode_extension & 2);
    const bool intensity = mode == 1 && (mode_extension & 1);
    constexpr float kHalfRoot = 0.7071068f;
    if (!intensity) {
        if (!ms) return;
        for (int i = 0; i < 576; ++i) {
            const float l = xr[0][i], r = xr[1][i];
            // Both inputs are copied first because the first write replaces one of them. The
            // factor keeps the total energy unchanged.
            xr[0][i] = (l + r) * kHalfRoot;
            xr[1][i] = (l - r) * kHalfRoot;
        }
        return;
    }
    // The block type of channel 0 decides the band layout for both channels.
    const layer3_granule_info& gi = side_info.ch[0].gr[gr];
    const layer3_scalefactors& right = scalefac[1];
    const BandIndex& bands = sfBandIndextable[version][sampling_index];
    const float(*ratios)[2] =
        version == 0 ? tables.rat_1 : tables.rat_2[side_info.ch[1].gr[gr].scalefac_compress & 1];
    // The position of each line, or -1 where it is not intensity-coded. A band's illegal
    // position (7 for MPEG-1; the largest value its slen allows at the lower rates) is none.
    int pos[576];
    std::fill(pos, pos + 576, -1);
    const auto set_band = [&](int from, int to, int p, int illegal) {
        if (p == illegal) return;
        for (int i = from; i < to; ++i) pos[i] = p;
    };
    const auto long_part = [&](int first, int limit_band, int end_line) {
        for (int b = first; b < limit_band; ++b) {
            set_band(bands.l[b], std::min(bands.l[b + 1], end_line), right.l[b],
                     version == 0 ? 7 : intensity_limit.l[b]);
        }
    };
    // The band after the one holding the last non-zero right line below line end (0 when all
    // are zero).
    const auto first_long_band = [&](int end_line) {
        // Intensity coding starts above the right channel's last non-zero band. With the first
        // long-band row, a last non-zero line of 40 lies in band 8 (36..43), so the result is 9.
        int last = end_line - 1;
        while (last >= 0 && xr[1][last] == 0.0f) --last;
        if (last < 0) return 0;
        int b = 0;
        while (bands.l[b + 1] <= last) ++b;
        return b + 1;
    };
    if (!gi.short_blocks) {
        // Bands below first carry real right-channel data and keep position -1.
        const int first = first_long_band(576);
        long_part(first, 21, 576);
        // Band 21 takes band 20's position.
        if (first <= 21) {
            set_band(bands.l[21], 576, right.l[20], version == 0 ? 7 : intensity_limit.l[20]);
        }
    } else {
        const int lowest = gi.mixed_block_flag ? 3 : 0;
        bool above_lowest = false;
        for (int w = 0; w < 3; ++w) {
            // Each window finds its own starting band, so one band can be intensity-coded in one
            // window and not in another.
            int first = lowest;
            for (int b = 12; b >= lowest; --b) {
                const int width = bands.s[b + 1] - bands.s[b];
                const float* line = xr[1] + 3 * bands.s[b] + w * width;
                bool nonzero = false;
                for (int j = 0; j < width; ++j) nonzero |= line[j] != 0.0f;
                if (nonzero) {
                    first = b + 1;
                    break;
                }
            }
            // Right-channel content in any short band means that intensity coding starts above the
            // long part, which is then left alone.
            if (first > lowest) above_lowest = true;
            for (int b = first; b < 13; ++b) {
                const int width = bands.s[b + 1] - bands.s[b];
                const int at = 3 * bands.s[b] + w * width;
                const int src = std::min(b, 11);  // band 12 takes band 11's position
                set_band(at, at + width, right.s[w][src],
                         version == 0 ? 7 : intensity_limit.s[w][src]);
            }
        }
        if (gi.mixed_block_flag && !above_lowest) {
            // The long part: bands 0..7 (MPEG-1) or 0..5 (lower rates), lines 0..35.
            long_part(first_long_band(36), version == 0 ? 8 : 6, 36);
        }
    }
    for (int i = 0; i < 576; ++i) {
        const float l = xr[0][i], r = xr[1][i];
        // An intensity-coded line has only the left value as its source, scaled once for each
        // side. M/S decoding applies only to the remaining lines.
        if (pos[i] >= 0) {
            xr[0][i] = l * ratios[pos[i]][0];
            xr[1][i] = l * ratios[pos[i]][1];
        } else if (ms) {
            xr[0][i] = (l + r) * kHalfRoot;
            xr[1][i] = (l - r) * kHalfRoot;
        }
    }
}

// Puts the lines in frequency order, smooths the subband boundaries, and returns how many subbands
// may hold non-zero values.
int MPEGaudio::layer3reorderandantialias(int ch, int gr, const float in[576], float out[576],
                                         int bound) {
    const layer3_granule_info& gi = side_info.ch[ch].gr[gr];
    const BandIndex& bands = sfBandIndextable[version][sampling_index];
    int used = 32;
    if (gi.short_blocks) {
        int first = 0;
        if (gi.mixed_block_flag) {
            std::memcpy(out, in, 36 * sizeof(float));
            first = 3;
        }
        for (int b = first; b < 13; ++b) {
            const int s = bands.s[b], w = bands.s[b + 1] - s;
            for (int k = 0; k < 3; ++k) {
                // Interleaves the windows so that the three values of one frequency are adjacent.
                // With a width of 4, sample 2 of window 1 moves from offset 6 to offset 7.
                for (int j = 0; j < w; ++j) out[3 * s + 3 * j + k] = in[3 * s + k * w + j];
            }
        }
        // Pure short blocks get no antialiasing.
        if (!gi.mixed_block_flag) return used;
    } else {
        // The butterflies carry values at most 8 lines past the bound.
        used = std::min(32, (bound + 8 + 17) / 18);
        // Only these lines of out are written, so a caller must not read past 18 * used. A bound
        // of 100 gives 6 subbands, or 108 lines.
        std::memcpy(out, in, size_t(18 * used) * sizeof(float));
    }
    // In mixed blocks only the boundary between subbands 0 and 1 joins two long transforms.
    const int last = gi.short_blocks ? 1 : std::min(31, used - 1);
    for (int sb = 1; sb <= last; ++sb) {
        for (int i = 0; i < 8; ++i) {
            // Mirror-image lines around the boundary, both read before either is replaced.
            const float a = out[18 * sb - 1 - i], b = out[18 * sb + i];
            out[18 * sb - 1 - i] = a * tables.cs[i] - b * tables.ca[i];
            out[18 * sb + i] = b * tables.cs[i] + a * tables.ca[i];
        }
    }
    return used;
}

// Transforms each subband's 18 lines into 18 time samples and adds the second half of the previous
// granule's transform, kept in overlap.
void MPEGaudio::layer3hybrid(int ch, int gr, float in[576], float out[18][32], int used) {
    const layer3_granule_info& gi = side_info.ch[ch].gr[gr];
    const auto& windows = cinaro::imdct_windows().long_window;
    // Mixed blocks use the normal window for the two lowest subbands, whatever the block type.
    const int first = gi.mixed_block_flag ? 0 : gi.block_type;
    const int subbands = half_rate ? 16 : 32;
    // The two overlap buffers swap roles with overlap_select, so what this granule writes to next
    // is read as prev by the following one.
    float(*prev)[18] = overlap[ch][overlap_select];
    float(*next)[18] = overlap[ch][1 - overlap_select];
    // Subbands from used on hold only zeros: their transform is nothing, the overlap alone
    // (the upper subbands of most granules).
    int last = 18 * std::min(subbands, used) - 1;
    while (last >= 0 && in[last] == 0.0f) --last;
    // Rounds up to whole subbands: a last non-zero line of 17 gives 1, 18 gives 2, and -1 for an
    // all-zero spectrum gives 0.
    const int transformed = (last + 18) / 18;
    for (int sb = transformed; sb < subbands; ++sb) {
        for (int t = 0; t < 18; ++t) out[t][sb] = prev[sb][t];
        // Without this the buffer would still hold samples from two granules back, which would
        // sound in the next granule.
        std::memset(next[sb], 0, sizeof next[sb]);
    }
    // Subbands 0 and 1 with the window first, the others with that of the block type; the long
    // transforms of each run go to the kernel together.
    const int lower = std::min(2, transformed);
    const auto long_blocks = [&](int from, int to, int type) {
        if (from < to) {
            // Samples of one subband are 32 floats apart, because out is stored time slot by time
            // slot.
            imdct_dsp->long_block(in + 18 * from, prev[from], next[from], windows[type],
                                  &out[0][from], 32, to - from);
        }
    };
    if (gi.block_type != 2) {
        long_blocks(0, lower, first);
        long_blocks(lower, transformed, gi.block_type);
        return;
    }
    // Short blocks; mixed blocks keep long transforms with window 0 below subband 2.
    const int shorts_from = gi.mixed_block_flag ? lower : 0;
    long_blocks(0, shorts_from, 0);
    for (int sb = shorts_from; sb < transformed; ++sb) {
        imdct_dsp->short_block(in + 18 * sb, prev[sb], next[sb], &out[0][sb], 32);
    }
}

// Runs the stages that need both channels decoded, from joint stereo to synthesis, for one
// granule.
void MPEGaudio::layer3granule(int gr, float xr[2][576], const int lines[2]) {
    layer3fixtostereo(gr, xr);
    // Lines past the Huffman data are zero; joint stereo mixes the channels below the larger
    // bound.
    int bound[2] = {lines[0], lines[1]};
    if (input_stereo && mode == 1 && mode_extension)
        bound[0] = bound[1] = std::max(lines[0], lines[1]);
    // Flipped once per granule and before the channel loop, so both channels use the same pair of
    // buffers.
    overlap_select ^= 1;
    alignas(16) float spectrum[576];
    alignas(16) float out[2][18][32];
    const int channels = output_stereo ? 2 : 1;
    for (int ch = 0; ch < channels; ++ch) {
        const int used = layer3reorderandantialias(ch, gr, xr[ch], spectrum, bound[ch]);
        layer3hybrid(ch, gr, spectrum, out[ch], used);
        // Negates odd time samples of odd subbands, whose spectrum the analysis filter bank
        // mirrors.
        for (int t = 1; t < 18; t += 2) {
            for (int sb = 1; sb < 32; sb += 2) out[ch][t][sb] = -out[ch][t][sb];
        }
    }
    subbandsynthesis(out[0][0], out[1][0], 18);
}

// Decodes one frame. The side information comes first because the reservoir step needs
// main_data_begin and the reader position behind it.
void MPEGaudio::extractlayer3() {
    if (version == 1) {
        extractlayer3_2();
        return;
    }
    layer3getsideinfo();
    // Without its main data the frame produces no output, and the overlap stays as it was.
    if (!layer3reservoirstep()) return;
    for (int gr = 0; gr < 2; ++gr) {
        alignas(16) float xr[2][576];
        // One buffer serves both channels, since each is requantised before the next is decoded.
        int is[576];
        int lines[2] = {};
        for (int ch = 0; ch < (input_stereo ? 2 : 1); ++ch) {
            // Must be noted before the scale factors are read, as part2_3_length includes them.
            part2_start = reservoir.bit_pos;
            layer3getscalefactors(ch, gr);
            lines[ch] = layer3huffmandecode(ch, gr, is);
            layer3dequantizesample(ch, gr, is, xr[ch], lines[ch]);
        }
        // Waits for both channels, since joint stereo combines them.
        layer3granule(gr, xr, lines);
    }
}

void MPEGaudio::extractlayer3_2() {
    layer3getsideinfo_2();
    if (!layer3reservoirstep()) return;
    alignas(16) float xr[2][576];
    int is[576];
    int lines[2] = {};
    for (int ch = 0; ch < (input_stereo ? 2 : 1); ++ch) {
        part2_start = reservoir.bit_pos;
        // Must precede requantisation, which uses the preflag value this call derives.
        layer3getscalefactors_2(ch);
        lines[ch] = layer3huffmandecode(ch, 0, is);
        layer3dequantizesample(ch, 0, is, xr[ch], lines[ch]);
    }
    layer3granule(0, xr, lines);
}
