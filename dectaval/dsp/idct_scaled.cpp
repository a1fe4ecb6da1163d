// Portable scaled inverse DCT kernels: the output sizes that 1/2, 1/4, 1/8 and 2/1 scaling and
// 4:2:0, 4:2:2 and 4:4:0 decoding need (W x H = width x height of the output). A kernel of size
// W x H uses coefficients of rows 0..min(H,8)-1 and columns 0..min(W,8)-1; sizes above 8 count
// the missing frequencies as zero, so they interpolate.
#include <cstdint>

#include "dsp/idct.h"
#include "dsp/idct_common.h"

namespace dectaval {

namespace {

// Index i is 8 * row + column for both the coefficients and the multipliers. Going through W32
// makes the product wrap modulo 2^32, so an extreme coefficient cannot cause signed overflow.
inline W32 deq(const jpeg_coef* coef, const int32_t* q, int i) {
    return W32(coef[i]) * q[i];
}

// R already points kCenter entries into the range-limit table, so index 0 is mid-grey. The mask
// keeps the index in 0..1023 whatever v holds, and a negative result lands in the upper part: -2
// becomes 1022. The table must therefore be readable up to R[1023].
inline jpeg_sample out_sample(const jpeg_sample* R, W32 v, int shift) {
    return R[v.sra(shift) & kRangeMask];
}

// The 16-point transform with the weights of kG16, one output at a time.
void idct16(W32 a, const W32 x[8], W32 y[16]) {
    // Outputs j and 15 - j share their products and differ only in the sign of the odd sum, so
    // eight rounds fill all sixteen. x[0] is not read here, because the DC term arrives in a.
    for (int j = 0; j < 8; ++j) {
        const W32 even = a + x[2] * kG16[j][2] + x[4] * kG16[j][4] + x[6] * kG16[j][6];
        const W32 odd =
            x[1] * kG16[j][1] + x[3] * kG16[j][3] + x[5] * kG16[j][5] + x[7] * kG16[j][7];
        y[j] = even + odd;
        y[15 - j] = even - odd;
    }
}

// The 4-point transform (the even half of the 8-point one) in a column pass: exact even
// terms, odd terms rounded and shifted on their own.
void column4(W32 d0, W32 d1, W32 d2, W32 d3, int32_t out[4]) {
    // The even terms need no rounding, since a shift by 2 is exact. The odd terms drop from 13
    // fraction bits to the same 2. With d0 = 10, d1 = 1 and the rest 0, e0 = e1 = 40, o0 = 11727
    // >> 11 = 5 and o1 = 5457 >> 11 = 2, giving 45, 42, 38, 35. Rounding each whole output instead
    // would change the lower half at exact ties.
    const W32 e0 = (d0 + d2) << kPass1Bits;
    const W32 e1 = (d0 - d2) << kPass1Bits;
    const W32 z1 = (d1 + d3) * 4433;
    const W32 o0 = W32((z1 + kColumnRound + d1 * 6270).sra(kColumnShift));
    const W32 o1 = W32((z1 + kColumnRound - d3 * 15137).sra(kColumnShift));
    out[0] = (e0 + o0).s();
    out[1] = (e1 + o1).s();
    out[2] = (e1 - o1).s();
    out[3] = (e0 - o0).s();
}

// The 4-point transform in a row pass, before the final shift.
void row4(W32 w0_rounded, W32 w1, W32 w2, W32 w3, W32 y[4]) {
    // The caller must already have added the rounding term to w0, as none is added here. The shift
    // by 13 scales it with the value: 16 becomes 2^17, half of the 2^18 divisor, and 4 becomes
    // 2^15, half of 2^16.
    const W32 e0 = (w0_rounded + w2) << kConstBits;
    const W32 e1 = (w0_rounded - w2) << kConstBits;
    const W32 z1 = (w1 + w3) * 4433;
    const W32 o0 = z1 + w1 * 6270;
    const W32 o1 = z1 - w3 * 15137;
    y[0] = e0 + o0;
    y[1] = e1 + o1;
    y[2] = e1 - o1;
    y[3] = e0 - o0;
}

// Accurate 8-point column pass over `cols` columns into ws (8 rows of `cols`), with the
// all-zero shortcut when `zero_test`.
void column8(const jpeg_coef* coef, const int32_t* q, int cols, bool zero_test, int32_t* ws) {
    for (int c = 0; c < cols; ++c) {
        // With only a DC term, the full transform yields (d0 * 8192 + 1024) >> 11 in every row,
        // which is d0 * 4 as long as the product fits in 32 bits. For d0 = 50 both ways give 200.
        if (zero_test && column_ac_zero(coef, c)) {
            const int32_t dc = (deq(coef, q, c) << kPass1Bits).s();
            for (int r = 0; r < 8; ++r) ws[cols * r + c] = dc;
            continue;
        }
        W32 x[8], y[8];
        // Coefficients are always stored 8 to a row, while ws is packed to `cols` per row, so the
        // two strides differ when cols is 4.
        for (int u = 0; u < 8; ++u) x[u] = deq(coef, q, 8 * u + c);
        idct8(column_dc(x[0]), x, y);
        for (int r = 0; r < 8; ++r) ws[cols * r + c] = y[r].sra(kColumnShift);
    }
}

// 16-point column pass over 8 columns into ws (16 rows of 8).
void column16(const jpeg_coef* coef, const int32_t* q, int32_t* ws) {
    // There is no all-zero shortcut here, so every column runs the full transform. Results keep 2
    // fraction bits, as in column8, which lets rows8 and rows16 read either workspace.
    for (int c = 0; c < 8; ++c) {
        W32 x[8], y[16];
        for (int u = 0; u < 8; ++u) x[u] = deq(coef, q, 8 * u + c);
        idct16(column_dc(x[0]), x, y);
        for (int r = 0; r < 16; ++r) ws[8 * r + c] = y[r].sra(kColumnShift);
    }
}

// Row passes over `rows` rows of 8 intermediate values.
void rows8(const int32_t* ws, int rows, const jpeg_sample* R, jpeg_sample_array out, uint32_t col) {
    // The shift of 18 removes 13 constant bits, the 2 bits kept by the column pass and a factor of
    // 8. A lone DC of 50 arrives as 200, and (200 + 16) >> 5 = 6 is the index for every sample.
    for (int r = 0; r < rows; ++r) {
        W32 x[8], y[8];
        for (int k = 0; k < 8; ++k) x[k] = ws[8 * r + k];
        idct8(row_dc(x[0]), x, y);
        jpeg_sample* o = out[r] + col;
        for (int j = 0; j < 8; ++j) o[j] = out_sample(R, y[j], kRowShift);
    }
}

void rows16(const int32_t* ws, int rows, const jpeg_sample* R, jpeg_sample_array out,
            uint32_t col) {
    // Each row still holds 8 inputs, and only the output widens to 16, so out[r] needs room for 16
    // samples from col on.
    for (int r = 0; r < rows; ++r) {
        W32 x[8], y[16];
        for (int k = 0; k < 8; ++k) x[k] = ws[8 * r + k];
        idct16(row_dc(x[0]), x, y);
        jpeg_sample* o = out[r] + col;
        for (int j = 0; j < 16; ++j) o[j] = out_sample(R, y[j], kRowShift);
    }
}

}  // namespace

void jpeg_idct_1x1(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                   jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    const jpeg_sample* R = range_limit + kCenter;
    // The DC term is 8 times the block mean, so adding 4 and shifting by 3 rounds to nearest: 50
    // gives 54 >> 3 = 6.
    out[0][col] = out_sample(R, deq(coef, q, 0) + 4, 3);
}

void jpeg_idct_2x1(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                   jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    const jpeg_sample* R = range_limit + kCenter;
    // The rounding 4 sits in a, so both outputs get it once. With DC 50 and b = 10 they are 64 >>
    // 3 = 8 and 44 >> 3 = 5.
    const W32 a = deq(coef, q, 0) + 4;
    const W32 b = deq(coef, q, 1);
    out[0][col] = out_sample(R, a + b, 3);
    out[0][col + 1] = out_sample(R, a - b, 3);
}

void jpeg_idct_1x2(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                   jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    const jpeg_sample* R = range_limit + kCenter;
    const W32 a = deq(coef, q, 0) + 4;
    // Index 8 is the first coefficient of row 1, the lowest vertical frequency, so the two samples
    // go to two output rows.
    const W32 b = deq(coef, q, 8);
    out[0][col] = out_sample(R, a + b, 3);
    out[1][col] = out_sample(R, a - b, 3);
}

void jpeg_idct_2x2(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                   jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    const jpeg_sample* R = range_limit + kCenter;
    const W32 d00 = deq(coef, q, 0), d01 = deq(coef, q, 1);
    const W32 d10 = deq(coef, q, 8), d11 = deq(coef, q, 9);
    // The column pass is done on both columns first, then each row takes a sum and a difference.
    // The 4 enters with d00 and so reaches all four outputs. For d00 = 80, d01 = 16, d10 = 8, d11
    // = 0 the indices are 13, 9, 11, 7.
    const W32 a = d00 + 4 + d10, b = d00 + 4 - d10;
    const W32 c = d01 + d11, e = d01 - d11;
    out[0][col] = out_sample(R, a + c, 3);
    out[0][col + 1] = out_sample(R, a - c, 3);
    out[1][col] = out_sample(R, b + e, 3);
    out[1][col + 1] = out_sample(R, b - e, 3);
}

void jpeg_idct_4x4(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                   jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    const jpeg_sample* R = range_limit + kCenter;
    int32_t ws[4][4];
    for (int c = 0; c < 4; ++c) {
        int32_t y[4];
        column4(deq(coef, q, c), deq(coef, q, 8 + c), deq(coef, q, 16 + c), deq(coef, q, 24 + c),
                y);
        for (int r = 0; r < 4; ++r) ws[r][c] = y[r];
    }
    for (int r = 0; r < 4; ++r) {
        W32 y[4];
        // ws carries 2 fraction bits from column4, hence kRowRound here and kRowShift below; the
        // two must change together.
        row4(W32(ws[r][0]) + kRowRound, ws[r][1], ws[r][2], ws[r][3], y);
        for (int j = 0; j < 4; ++j) out[r][col + uint32_t(j)] = out_sample(R, y[j], kRowShift);
    }
}

void jpeg_idct_8x4(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                   jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    const jpeg_sample* R = range_limit + kCenter;
    // Packed 8 to a row because rows8 reads it with that stride.
    int32_t ws[4 * 8];
    for (int c = 0; c < 8; ++c) {
        int32_t y[4];
        column4(deq(coef, q, c), deq(coef, q, 8 + c), deq(coef, q, 16 + c), deq(coef, q, 24 + c),
                y);
        for (int r = 0; r < 4; ++r) ws[8 * r + c] = y[r];
    }
    rows8(ws, 4, R, out, col);
}

void jpeg_idct_4x8(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                   jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    const jpeg_sample* R = range_limit + kCenter;
    int32_t ws[8 * 4];
    // The shortcut tests rows 1 to 7 of these four columns only; coefficients in columns 4 to 7
    // play no part. The workspace stride is 4.
    column8(coef, q, 4, true, ws);
    for (int r = 0; r < 8; ++r) {
        W32 y[4];
        row4(W32(ws[4 * r]) + kRowRound, ws[4 * r + 1], ws[4 * r + 2], ws[4 * r + 3], y);
        for (int j = 0; j < 4; ++j) out[r][col + uint32_t(j)] = out_sample(R, y[j], kRowShift);
    }
}

void jpeg_idct_4x2(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                   jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    const jpeg_sample* R = range_limit + kCenter;
    W32 ws[2][4];
    for (int c = 0; c < 4; ++c) {
        const W32 d0 = deq(coef, q, c), d1 = deq(coef, q, 8 + c);
        // A 2-point pass needs no constants, so ws holds exact integers without the 2 extra bits.
        // The row pass therefore rounds with 4 and shifts by 16 (13 + 3) instead of 16 and 18.
        ws[0][c] = d0 + d1;
        ws[1][c] = d0 - d1;
    }
    for (int r = 0; r < 2; ++r) {
        W32 y[4];
        row4(ws[r][0] + 4, ws[r][1], ws[r][2], ws[r][3], y);
        for (int j = 0; j < 4; ++j) out[r][col + uint32_t(j)] = out_sample(R, y[j], 16);
    }
}

void jpeg_idct_2x4(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                   jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    const jpeg_sample* R = range_limit + kCenter;
    W32 ws[4][2];
    for (int c = 0; c < 2; ++c) {
        // The 4-point transform kept at 13 fraction bits: no rounding term, no shift.
        const W32 d0 = deq(coef, q, c), d1 = deq(coef, q, 8 + c), d2 = deq(coef, q, 16 + c),
                  d3 = deq(coef, q, 24 + c);
        const W32 e0 = (d0 + d2) << kConstBits;
        const W32 e1 = (d0 - d2) << kConstBits;
        const W32 z1 = (d1 + d3) * 4433;
        const W32 o0 = z1 + d1 * 6270;
        const W32 o1 = z1 - d3 * 15137;
        ws[0][c] = e0 + o0;
        ws[1][c] = e1 + o1;
        ws[2][c] = e1 - o1;
        ws[3][c] = e0 - o0;
    }
    for (int r = 0; r < 4; ++r) {
        // ws still has all 13 fraction bits, so the only rounding happens here: 32768 is half of
        // 2^16, and the shift of 16 drops the 13 bits and the factor of 8.
        const W32 a = ws[r][0] + 32768;
        out[r][col] = out_sample(R, a + ws[r][1], 16);
        out[r][col + 1] = out_sample(R, a - ws[r][1], 16);
    }
}

void jpeg_idct_16x16(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                     jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    // Sixteen rows of 8 values: the column pass doubles the height first, then rows16 doubles the
    // width.
    int32_t ws[16 * 8];
    column16(coef, q, ws);
    rows16(ws, 16, range_limit + kCenter, out, col);
}

void jpeg_idct_16x8(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                    jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    int32_t ws[8 * 8];
    column8(coef, q, 8, true, ws);
    rows16(ws, 8, range_limit + kCenter, out, col);
}

void jpeg_idct_8x16(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                    jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    int32_t ws[16 * 8];
    // column16 fills 16 rows, so rows8 must be told 16, and out must supply 16 row pointers.
    column16(coef, q, ws);
    rows8(ws, 16, range_limit + kCenter, out, col);
}

void idct_dsp_init_scaled(IdctDsp* dsp) noexcept {
    // The table is indexed width first, each less one, so 16 x 8 goes to sized[15][7]. Slots not
    // listed below are left untouched. idct_dsp_init_sized writes a disjoint set of sizes, so the
    // two can run in either order.
    auto set = [dsp](int w, int h, jpeg_idct_method m) { dsp->sized[w - 1][h - 1] = m; };
    set(1, 1, jpeg_idct_1x1);
    set(2, 2, jpeg_idct_2x2);
    set(4, 4, jpeg_idct_4x4);
    set(8, 8, jpeg_idct_islow);
    set(16, 16, jpeg_idct_16x16);
    set(2, 1, jpeg_idct_2x1);
    set(4, 2, jpeg_idct_4x2);
    set(8, 4, jpeg_idct_8x4);
    set(16, 8, jpeg_idct_16x8);
    set(1, 2, jpeg_idct_1x2);
    set(2, 4, jpeg_idct_2x4);
    set(4, 8, jpeg_idct_4x8);
    set(8, 16, jpeg_idct_8x16);
}

}  // namespace dectaval
