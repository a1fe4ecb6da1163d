// The blocks of a macroblock: DC with its prediction, AC run/level codes and escapes, and the
// dequantisation, each coefficient placed at its position as it is read; then the inverse DCT
// fused with the store or the addition to the prediction (or, for one block alone, in place).
#include <cstring>

#include "decoders.h"
#include "video.h"

using namespace cinaro;

namespace {

[[gnu::always_inline]] inline int dc_size(int block, BitCursor& c) {
    const uint32_t bits5 = c.peek(5);
    VlcEntry e;
    if (block > 3) {
        e = bits5 < 31 ? dct_dc_size_chrominance[bits5]
                       : dct_dc_size_chrominance1[c.peek(10) - 992];
    } else {
        e = bits5 < 31 ? dct_dc_size_luminance[bits5] : dct_dc_size_luminance1[c.peek(9) - 496];
    }
    if (e.length == 0) return 0;  // 11111111 (chroma 111111111) is no code: size 0, nothing read
    c.skip(e.length);
    return e.value;
}

// Run and level after the 6-bit escape code; false for a forbidden level, which leaves its
// second byte unread.
[[gnu::always_inline]] inline bool read_escape(BitCursor& c, int* run, int* level) {
    *run = static_cast<int>(c.get(6));
    const uint32_t first = c.get(8);
    if (first != 0x00 && first != 0x80) {
        *level = static_cast<int8_t>(first);
        return true;
    }
    const uint32_t second = c.peek(8);
    if (first == 0x00 && second >= 128) {
        *level = static_cast<int>(second);
    } else if (first == 0x80 && second >= 1 && second <= 128) {
        *level = static_cast<int>(second) - 256;
    } else {
        return false;
    }
    c.skip(8);
    return true;
}

// A run/level code: run + 1 and the level as magnitude and sign (0, or -1 when negative).
struct Code {
    int run1, magnitude, sign;
};

[[gnu::always_inline]] inline Code signed_code(int run1, int level) {
    return {run1, level < 0 ? -level : level, level < 0 ? -1 : 0};
}

// A code of 12 bits or more (the next 8 bits are 0000 0000 or 0000 0001) and its sign; false
// for the invalid ones.
[[gnu::always_inline]] inline bool read_long(BitCursor& c, Code* code) {
    const uint32_t bits = c.peek(32);
    const uint16_t e =
        bits >> 24 == 1 ? dct_coeff_tbl_1[(bits >> 20) & 15] : dct_coeff_tbl_0[(bits >> 16) & 255];
    if (e == kCoeffInvalid) return false;
    c.skip((e & 15) + 1);
    *code = {(e >> 10) + 1, (e >> 4) & 63, -static_cast<int>(c.get(1))};
    return true;
}

// The code after a fast table entry that is one of the marks; false at end of block, on an
// invalid code or a forbidden escape.
[[gnu::always_inline]] inline bool marked_coefficient(BitCursor& c, int mark, Code* code) {
    if (mark == kFastEndOfBlock) return false;
    if (mark == kFastEscape) {
        c.skip(6);
        int run, level;
        if (!read_escape(c, &run, &level)) return false;
        *code = signed_code(run + 1, level);
        return true;
    }
    return read_long(c, code);
}

// The first coefficient of a non-intra block, where 1s is run 0, level 1; false on an invalid
// code. An escape with a forbidden level is taken as run 62, level 62. run1 is the scan
// position plus 1.
[[gnu::always_inline]] inline bool first_coefficient(BitCursor& c, Code* code) {
    c.refill();
    if (c.cache >> 63) {
        *code = {1, 1, -static_cast<int>((c.cache >> 62) & 1)};
        c.skip(2);
        return true;
    }
    const CoeffFastEntry e = dct_coeff_fast[c.peek(11)];
    if (e.length != 0) {
        c.skip(e.length);
        *code = {e.run1, e.magnitude, e.sign};
        return true;
    }
    if (e.run1 == kFastEscape) {
        c.skip(6);
        int run, level;
        if (!read_escape(c, &run, &level)) run = level = 62;
        *code = signed_code(run + 1, level);
        return true;
    }
    return read_long(c, code);
}

// The coefficients being placed into a block.
struct Placed {
    int count = 0;       // coefficients decoded
    int pos = 0;         // scan position of the last one, once all are placed
    unsigned marks = 0;  // every magnitude ORed, and kWrapped once the scan wrapped
};

constexpr unsigned kWrapped = 1u << 30;

// Places the dequantised coefficient at scan position pos: (2 |level| + 1 for non-intra
// blocks) quant weight / 16 with the level's sign, made odd toward 0 when it is even (mismatch
// control) and kept to the 12-bit range of the standard, which also keeps corrupt data within
// what the transform is built for. Small: the value is known to be 1 to 511, which needs
// neither the range nor a mark.
template <bool Intra, bool Small = false>
[[gnu::always_inline]] inline void place(int magnitude, int sign, unsigned pos, vid_stream* vs,
                                         Placed* p) {
    // Everything through vs, which leaves one register for the block and the scan table.
    const ScanQuant& scan = vs->scan_quant[Intra ? 0 : 1];
    int16_t* block = vs->block;
    const unsigned k = scan.k[pos];
    int m = ((2 * magnitude + (Intra ? 0 : 1)) * scan.weight[pos]) >> 4;
    m = (m - 1) | 1;  // an even value one step toward 0; 0 becomes -1,
    if constexpr (!Small) {
        m = m < 0 ? 0 : m;  // and back to 0
        p->marks |= static_cast<unsigned>(m);
        m = m < 2047 - sign ? m : 2047 - sign;  // 2048 for a negative value
    }
    block[k] = static_cast<int16_t>((m ^ sign) - sign);
    ++p->count;
}

// Places the code of the fast table entry e at the position after pos; false at end of block.
// A plain code adds its run to the position at once; a mark takes the position beyond 127,
// which leads to the rarer codes, which refill for themselves (and leave 33 bits or more).
// Small: no plain code dequantises to 512 or more.
template <bool Intra, bool Small>
[[gnu::always_inline]] inline bool place_code(BitCursor& c, CoeffFastEntry e, unsigned* at,
                                              vid_stream* vs, Placed* p) {
    c.skip(e.length);  // 0 for a mark
    unsigned pos = *at + e.run1;
    if (pos > 63) [[unlikely]] {
        if (e.run1 < kFastMarks) {
            pos &= 63;  // positions beyond the scan wrap to its start
            p->marks |= kWrapped;
            place<Intra, Small>(e.magnitude, e.sign, pos, vs, p);
            *at = pos;
            return true;
        }
        c.refill();
        Code code;
        if (!marked_coefficient(c, e.run1, &code)) return false;
        c.refill();
        pos = *at + code.run1;
        if (pos > 63) {
            pos &= 63;
            p->marks |= kWrapped;
        }
        place<Intra>(code.magnitude, code.sign, pos, vs, p);
        *at = pos;
        return true;
    }
    place<Intra, Small>(e.magnitude, e.sign, pos, vs, p);
    *at = pos;
    return true;
}

// The coefficients after the first, up to the end of block, two codes a turn. A turn starts
// with at least 11 bits cached: the table reads the first code at once while the refill goes on
// beside it, without a branch, which leaves 33 bits or more for the two codes of up to 11 bits.
template <bool Intra, bool Small>
[[gnu::always_inline]] inline void place_rest(BitCursor& c, vid_stream* vs, Placed* p) {
    unsigned pos = static_cast<unsigned>(p->pos);
    c.refill();
    for (;;) {
        const CoeffFastEntry e = dct_coeff_fast[c.peek(11)];
        c.refill_masked();
        if (!place_code<Intra, Small>(c, e, &pos, vs, p)) break;
        if (!place_code<Intra, Small>(c, dct_coeff_fast[c.peek(11)], &pos, vs, p)) break;
    }
    p->pos = static_cast<int>(pos);
}

template <bool Intra>
[[gnu::always_inline]] inline void place_rest(BitCursor& c, vid_stream* vs, Placed* p) {
    if (vs->scan_quant[Intra ? 0 : 1].small) {
        place_rest<Intra, true>(c, vs, p);
    } else {
        place_rest<Intra, false>(c, vs, p);
    }
}

// Remakes the scan tables (the scan order with quant_scale times each matrix) when either
// changed.
[[gnu::always_inline]] inline void update_scan_quant(vid_stream* vs) {
    if (vs->scan_quant_scale != vs->quant_scale) [[unlikely]] {
        const uint8_t* matrices[2] = {vs->intra_matrix, vs->non_intra_matrix};
        for (int m = 0; m < 2; ++m) {
            ScanQuant& s = vs->scan_quant[m];
            int largest = 0, smallest = 1 << 16;
            for (int pos = 0; pos < 64; ++pos) {
                const int k = zigzag_direct[pos];
                const int q = vs->quant_scale * matrices[m][k];
                s.k[pos] = static_cast<uint8_t>(k);
                s.weight[pos] = static_cast<uint16_t>(q);
                largest = q > largest ? q : largest;
                smallest = q < smallest ? q : smallest;
            }
            // (2 |level| + 1) quant weight / 16, plain codes having |level| of 7 at most; and
            // 2 quant weight / 16 at least.
            s.small = ((2 * kFastMaxMagnitude + 1) * largest) >> 4 < 512 && smallest >= 8;
        }
        vs->scan_quant_scale = vs->quant_scale;
    }
}

// The coefficients of one block as decode_coefficients () leaves them in vs->block.
struct BlockCoefficients {
    int count;     // coefficients decoded
    int last_k;    // row-major index of the last one, when there is one
    int last_pos;  // the highest scan position holding one (63 once the scan wrapped)
    bool wide;     // a dequantised magnitude of 512 or more
};

// Decodes the coefficients of block n (0 to 5) of the macroblock into vs->block, which it
// clears first, up to and with the end of block.
template <bool Intra>
[[gnu::always_inline]] inline BlockCoefficients decode_coefficients(int n, vid_stream* vs,
                                                                    BitCursor& cursor) {
    BitCursor c = cursor;  // kept in registers
    int16_t* block = vs->block;
    static constexpr int16_t kZero[64] = {};
    std::memcpy(block, kZero, sizeof kZero);  // eight vector stores where memset may not be
    Placed p;
    if constexpr (Intra) {
        c.refill();
        const int size = dc_size(n, c);
        int diff = 0;
        if (size > 0) {
            const int bits = static_cast<int>(c.get(size));
            diff = (bits >> (size - 1)) == 0 ? bits + 1 - (1 << size) : bits;
            diff *= 8;
        }
        const bool consecutive = vs->mb_address - vs->last_intra_address < 2;
        int16_t* pred = n == 5 ? &vs->dc_cr_pred : n == 4 ? &vs->dc_cb_pred : &vs->dc_y_pred;
        const bool predicted = n < 4 ? (n > 0 || consecutive) : consecutive;
        const int dc = diff + (predicted ? *pred : 1024);
        *pred = block[0] = static_cast<int16_t>(dc < -2048 ? -2048 : dc > 2047 ? 2047 : dc);
        p.count = block[0] != 0 ? 1 : 0;
        update_scan_quant(vs);
        place_rest<true>(c, vs, &p);
    } else {
        Code first;
        if (first_coefficient(c, &first)) {
            update_scan_quant(vs);
            p.pos = first.run1 - 1;
            place<false>(first.magnitude, first.sign, unsigned(p.pos), vs, &p);
            place_rest<false>(c, vs, &p);
        }
    }
    c.refill();
    c.skip(2);  // the end-of-block code
    cursor = c;
    const bool wrapped = (p.marks & kWrapped) != 0;
    return {p.count, zigzag_direct[p.pos], wrapped ? 63 : p.pos, (p.marks & ~kWrapped) >= 512};
}

// Where the blocks of the macroblock lie in the current picture, and their row lengths.
struct BlockTargets {
    uint8_t* dest[6];
    ptrdiff_t stride[6];

    explicit BlockTargets(const vid_stream* vs) {
        const pict_image* p = vs->current_picture;
        const ptrdiff_t row = vs->mb_row, col = vs->mb_column, w = p->width;
        for (int j = 0; j < 4; ++j) {
            dest[j] = p->luminance + (row * 16 + (j > 1) * 8) * w + col * 16 + (j & 1) * 8;
            stride[j] = w;
        }
        dest[4] = p->cb + row * 8 * (w / 2) + col * 8;
        dest[5] = p->cr + row * 8 * (w / 2) + col * 8;
        stride[4] = stride[5] = w / 2;
    }
};

// A B picture that will not be shown skips the transform: the coefficients themselves are
// stored (intra, clamped to 0..255) or added.
void reconstruct_untransformed(vid_stream* vs, bool add, uint8_t* dest, ptrdiff_t stride) {
    if (add) {
        vs->predict.add(dest, stride, vs->block);
        return;
    }
    const int16_t* b = vs->block;
    for (int y = 0; y < 8; ++y, dest += stride, b += 8) {
        for (int x = 0; x < 8; ++x) {
            const int v = b[x];
            dest[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

// The decoded block into the picture: stored (intra) or added to the prediction there, through
// the transform fused with the store.
[[gnu::always_inline]] inline void reconstruct_block(vid_stream* vs, const BlockCoefficients& b,
                                                     bool add, uint8_t* dest, ptrdiff_t stride) {
    const VideoIdctDsp& idct = vs->idct;
    if (b.count <= 1 && b.last_k == 0) {
        // The DC alone (or nothing): the sparse transform is one value.
        (add ? idct.add_dc : idct.put_dc)(sparse_dc(vs->block[0]), dest, stride);
        return;
    }
    (add ? idct.add : idct.put)(vs->block, kScanExtent.rows[size_t(b.last_pos)],
                                kScanExtent.columns[size_t(b.last_pos)], b.wide, dest, stride);
}

template <bool Intra>
void decode_blocks(vid_stream* vs, BitCursor& c, int pattern, bool predicted) {
    const BlockTargets to(vs);
    const bool shown = !(vs->skip_count && vs->picture_type == kBPicture);
    for (int j = 0; j < 6; ++j) {
        if (!(pattern & (32 >> j))) continue;
        refill_below(100, vs, c);
        const BlockCoefficients b = decode_coefficients<Intra>(j, vs, c);
        if (!Intra && !predicted) continue;
        if (shown) [[likely]] {
            reconstruct_block(vs, b, !Intra, to.dest[j], to.stride[j]);
        } else {
            reconstruct_untransformed(vs, !Intra, to.dest[j], to.stride[j]);
        }
    }
}

}  // namespace

void decode_blocks(vid_stream* vs, BitCursor& cursor, int pattern, bool intra, bool predicted) {
    BitCursor c = cursor;
    if (intra) {
        decode_blocks<true>(vs, c, pattern, predicted);
    } else {
        decode_blocks<false>(vs, c, pattern, predicted);
    }
    cursor = c;
}

void ParseReconBlock(int n, vid_stream* vs) {
    if (vs->words_left < 100) correct_underflow(vs);
    vs->scan_quant_scale = -1;  // the matrices may have been set directly
    BitCursor c(vs);
    const BlockCoefficients b =
        vs->mb_intra ? decode_coefficients<true>(n, vs, c) : decode_coefficients<false>(n, vs, c);
    c.store(vs);
    // A B picture that will not be shown needs no transform.
    if (vs->skip_count && vs->picture_type == kBPicture) return;
    if (b.count == 1) {
        j_rev_dct_sparse(vs, b.last_k);
    } else {
        j_rev_dct(vs);
    }
}
