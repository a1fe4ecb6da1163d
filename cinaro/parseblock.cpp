// Coefficients of one block: DC with its prediction, AC run/level codes and escapes, and the
// dequantisation, each coefficient placed at its position as it is read; the inverse DCT of
// the block in place.
#include <cstring>

#include "decoders.h"
#include "video.h"

using namespace cinaro;

namespace {

int dc_size(int block, BitCursor& c) {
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
bool read_escape(BitCursor& c, int* run, int* level) {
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

// A code of 12 bits or more (the next 8 bits are 0000 0000 or 0000 0001) and its sign; false
// for the invalid ones.
bool read_long(BitCursor& c, int* run, int* level) {
    const uint32_t bits = c.peek(32);
    const uint16_t e =
        bits >> 24 == 1 ? dct_coeff_tbl_1[(bits >> 20) & 15] : dct_coeff_tbl_0[(bits >> 16) & 255];
    if (e == kCoeffInvalid) return false;
    c.skip((e & 15) + 1);
    *run = e >> 10;
    *level = c.get(1) ? -((e >> 4) & 63) : (e >> 4) & 63;
    return true;
}

// The next run/level code; run1 = run + 1. False at end of block, on an invalid code or a
// forbidden escape.
bool next_coefficient(BitCursor& c, int* run1, int* level) {
    c.refill();
    const CoeffFastEntry e = dct_coeff_fast[c.peek(11)];
    if (e.length != 0) {
        c.skip(e.length);
        *run1 = e.run1;
        *level = e.level;
        return true;
    }
    if (e.run1 == kFastEndOfBlock) return false;
    int run;
    if (e.run1 == kFastEscape) {
        c.skip(6);
        if (!read_escape(c, &run, level)) return false;
    } else if (!read_long(c, &run, level)) {
        return false;
    }
    *run1 = run + 1;
    return true;
}

// The first coefficient of a non-intra block, where 1s is run 0, level 1; false on an invalid
// code. An escape with a forbidden level is taken as run 62, level 62.
bool first_coefficient(BitCursor& c, int* run, int* level) {
    c.refill();
    if (c.cache >> 63) {
        *run = 0;
        *level = (c.cache >> 62) & 1 ? -1 : 1;
        c.skip(2);
        return true;
    }
    const CoeffFastEntry e = dct_coeff_fast[c.peek(11)];
    if (e.length != 0) {
        c.skip(e.length);
        *run = e.run1 - 1;
        *level = e.level;
        return true;
    }
    if (e.run1 == kFastEscape) {
        c.skip(6);
        if (!read_escape(c, run, level)) *run = *level = 62;
        return true;
    }
    return read_long(c, run, level);
}

// The dequantised coefficient (2 |level| + bias) quant weight / 16 with the sign of level, made
// odd toward 0 when it is even (mismatch control) and kept to the 12-bit range of the standard,
// which also keeps corrupt data within what the transform is built for. magnitudes collects the
// magnitude.
int16_t dequantise(int level, int bias, int quant_weight, unsigned* magnitudes) {
    const int a = level < 0 ? -level : level;
    int m = ((2 * a + bias) * quant_weight) >> 4;
    m -= (m & 1) == 0 && m != 0;
    *magnitudes |= static_cast<unsigned>(m);
    return static_cast<int16_t>(level < 0 ? -(m < 2048 ? m : 2048) : (m < 2047 ? m : 2047));
}

}  // namespace

BlockCoefficients decode_coefficients(int n, vid_stream* vs, BitCursor& c) {
    int16_t* block = vs->block;
    std::memset(block, 0, sizeof vs->block);
    const int quant = vs->quant_scale;
    int count = 0, last = 0, pos = 0, bias;
    bool wrapped = false, more = true;
    unsigned magnitudes = 0;
    const uint8_t* matrix;

    if (vs->mb_intra) {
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
        count = block[0] != 0 ? 1 : 0;
        matrix = vs->intra_matrix;
        bias = 0;
    } else {
        matrix = vs->non_intra_matrix;
        bias = 1;
        int run, level;
        more = first_coefficient(c, &run, &level);
        if (more) {
            pos = run;
            last = zigzag_direct[pos];
            block[last] = dequantise(level, bias, quant * matrix[last], &magnitudes);
            count = 1;
        }
    }
    int run1, level;
    while (more && next_coefficient(c, &run1, &level)) {
        pos += run1;
        if (pos > 63) {
            pos &= 63;  // positions beyond the scan wrap to its start
            wrapped = true;
        }
        const int k = zigzag_direct[pos];
        block[k] = dequantise(level, bias, quant * matrix[k], &magnitudes);
        last = k;
        ++count;
    }
    c.refill();
    c.skip(2);  // the end-of-block code
    return {count, last, wrapped ? 63 : pos, magnitudes >= 512};
}

void ParseReconBlock(int n, vid_stream* vs) {
    if (vs->words_left < 100) correct_underflow(vs);
    BitCursor c(vs);
    const BlockCoefficients b = decode_coefficients(n, vs, c);
    c.store(vs);
    // A B picture that will not be shown needs no transform.
    if (vs->skip_count && vs->picture_type == kBPicture) return;
    if (b.count == 1) {
        j_rev_dct_sparse(vs, b.last_k);
    } else {
        j_rev_dct(vs);
    }
}
