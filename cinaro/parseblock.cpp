// Coefficients of one block: DC with its prediction, AC run/level codes and escapes,
// dequantisation, and the inverse DCT.
#include <cstring>

#include "decoders.h"
#include "video.h"

using namespace cinaro;

namespace {

// Dequantised coefficients are kept to the 12-bit range of the standard, which also keeps
// corrupt data within what the transform is built for.
int16_t saturate_coefficient(int v) {
    return static_cast<int16_t>(v < -2048 ? -2048 : v > 2047 ? 2047 : v);
}

// An even value other than 0 moves one step toward 0 (mismatch control).
int odd_toward_zero(int v) {
    if ((v & 1) == 0 && v != 0) v += v > 0 ? -1 : 1;
    return v;
}

int dc_size(int block, vid_stream* vs) {
    const uint32_t bits5 = show_bits(5, vs);
    VlcEntry e;
    if (block > 3) {
        e = bits5 < 31 ? dct_dc_size_chrominance[bits5]
                       : dct_dc_size_chrominance1[show_bits(10, vs) - 992];
    } else {
        e = bits5 < 31 ? dct_dc_size_luminance[bits5]
                       : dct_dc_size_luminance1[show_bits(9, vs) - 496];
    }
    if (e.length == 0) return 0;  // 11111111 (chroma 111111111) is no code: size 0, nothing read
    flush_bits(e.length, vs);
    return e.value;
}

// The next run/level entry; for a plain code the sign bit is left unread.
uint16_t coeff_entry(vid_stream* vs) {
    const uint32_t bits = show_bits(32, vs);
    if (bits >> 26) return dct_coeff_next[bits >> 24];
    switch (bits >> 24) {
        case 3:
            return dct_coeff_tbl_3[(bits >> 22) & 3];
        case 2:
            return dct_coeff_tbl_2[(bits >> 22) & 3];
        case 1:
            return dct_coeff_tbl_1[(bits >> 20) & 15];
        default:
            return dct_coeff_tbl_0[(bits >> 16) & 255];
    }
}

// Run and level after the 6-bit escape code; false for a forbidden level, which leaves its
// second byte unread.
bool read_escape(vid_stream* vs, int* run, int* level) {
    *run = static_cast<int>(get_bits(6, vs));
    const uint32_t first = get_bits(8, vs);
    if (first != 0x00 && first != 0x80) {
        *level = static_cast<int8_t>(first);
        return true;
    }
    const uint32_t second = show_bits(8, vs);
    if (first == 0x00 && second >= 128) {
        *level = static_cast<int>(second);
    } else if (first == 0x80 && second >= 1 && second <= 128) {
        *level = static_cast<int>(second) - 256;
    } else {
        return false;
    }
    flush_bits(8, vs);
    return true;
}

// A plain run/level entry: the code and its sign bit.
void read_plain(uint16_t e, vid_stream* vs, int* run, int* level) {
    flush_bits((e & 15) + 1, vs);
    *run = e >> 10;
    *level = get_bits(1, vs) ? -((e >> 4) & 63) : (e >> 4) & 63;
}

// Reads the next coefficient; false at end of block, on an invalid code or a forbidden escape.
bool next_coefficient(vid_stream* vs, int* run, int* level) {
    const uint16_t e = coeff_entry(vs);
    const int r = e >> 10;
    if (e == kCoeffInvalid || r == kRunEndOfBlock) return false;
    if (r == kRunEscape) {
        flush_bits(6, vs);
        return read_escape(vs, run, level);
    }
    read_plain(e, vs, run, level);
    return true;
}

// The first coefficient of a non-intra block, where 1s is run 0, level 1; false on an invalid
// code. An escape with a forbidden level is taken as run 62, level 62.
bool first_coefficient(vid_stream* vs, int* run, int* level) {
    const uint32_t bits = show_bits(32, vs);
    const uint16_t e = bits >> 26 ? dct_coeff_first[bits >> 24] : coeff_entry(vs);
    if (e == kCoeffInvalid) return false;
    if ((e >> 10) == kRunEscape) {
        flush_bits(6, vs);
        if (!read_escape(vs, run, level)) *run = *level = 62;
        return true;
    }
    read_plain(e, vs, run, level);
    return true;
}

// Dequantised non-intra coefficient: ((2 level + sign) quant weight) / 16, odd toward 0.
int non_intra_value(int level, int quant, int weight) {
    const int sign = level > 0 ? 1 : -1;
    return odd_toward_zero(((2 * level + sign) * quant * weight) / 16);
}

}  // namespace

void ParseReconBlock(int n, vid_stream* vs) {
    if (vs->words_left < 100) correct_underflow(vs);
    int16_t* block = vs->block;
    std::memset(block, 0, sizeof vs->block);
    int count = 0, last = 0, pos = 0, run = 0, level = 0;
    const uint8_t* matrix;
    bool more;  // coefficients may follow

    if (vs->mb_intra) {
        const int size = dc_size(n, vs);
        int diff = 0;
        if (size > 0) {
            const int bits = static_cast<int>(get_bits(size, vs));
            diff = (bits >> (size - 1)) == 0 ? bits + 1 - (1 << size) : bits;
            diff *= 8;
        }
        const bool consecutive = vs->mb_address - vs->last_intra_address < 2;
        int16_t* pred = n == 5 ? &vs->dc_cr_pred : n == 4 ? &vs->dc_cb_pred : &vs->dc_y_pred;
        const bool predicted = n < 4 ? (n > 0 || consecutive) : consecutive;
        const int16_t dc = saturate_coefficient(diff + (predicted ? *pred : 1024));
        *pred = dc;
        block[0] = dc;
        count = dc != 0 ? 1 : 0;
        matrix = vs->intra_matrix;
        more = true;
    } else {
        matrix = vs->non_intra_matrix;
        more = first_coefficient(vs, &run, &level);
        if (more) {
            pos = run;
            last = zigzag_direct[pos];
            block[last] =
                saturate_coefficient(non_intra_value(level, vs->quant_scale, matrix[last]));
            count = 1;
        }
    }
    while (more && next_coefficient(vs, &run, &level)) {
        pos = (pos + run + 1) & 63;
        const int k = zigzag_direct[pos];
        const int value = vs->mb_intra
                              ? odd_toward_zero((2 * level * vs->quant_scale * matrix[k]) / 16)
                              : non_intra_value(level, vs->quant_scale, matrix[k]);
        block[k] = saturate_coefficient(value);
        last = k;
        ++count;
    }
    flush_bits(2, vs);  // the end-of-block code

    // A B picture that will not be shown needs no transform.
    if (vs->skip_count && vs->picture_type == kBPicture) return;
    if (count == 1) {
        j_rev_dct_sparse(vs, last);
    } else {
        j_rev_dct(vs);
    }
}
