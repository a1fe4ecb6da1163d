// Fixed-point frame shared by the integer inverse DCT kernels: 13 fraction bits in the
// constants, 2 extra bits carried from the column pass to the row pass, and the 8-point
// transform of the accurate kernel.
#pragma once

#include "dsp/wrap32.h"
#include "jinternal.h"

namespace dectaval {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr int kColumnShift = kConstBits - kPass1Bits;   // 11
constexpr int kRowShift = kConstBits + kPass1Bits + 3;  // 18
constexpr int kColumnRound = 1 << (kColumnShift - 1);   // 1024
constexpr int kRowRound = 1 << (kPass1Bits + 2);        // 16
constexpr int kRangeMask = 1023;                        // range-limit index mask
constexpr int kCenter = 128;                            // level shift

// DC entries of the two passes: x[0] scaled by 2^13 with the pass's rounding term.
inline W32 column_dc(W32 d0) {
    return (d0 << kConstBits) + kColumnRound;
}
inline W32 row_dc(W32 w0) {
    return (w0 + kRowRound) << kConstBits;
}

// Coefficients of rows 1..7 of column c all zero.
inline bool column_ac_zero(const jpeg_coef* coef, int c) {
    return (coef[8 + c] | coef[16 + c] | coef[24 + c] | coef[32 + c] | coef[40 + c] | coef[48 + c] |
            coef[56 + c]) == 0;
}

// Values 1..n-1 of a workspace row all zero.
inline bool row_ac_zero(const int32_t* w, int n) {
    int32_t acc = 0;
    for (int k = 1; k < n; ++k) acc |= w[k];
    return acc == 0;
}

// The Loeffler-Ligtenberg-Moschytz 8-point inverse transform with 12 multiplications; a is
// the DC entry, x[1..7] the other inputs, y the outputs before the pass's final shift.
inline void idct8(W32 a, const W32 x[8], W32 y[8]) {
    W32 z1 = (x[2] + x[6]) * 4433;
    const W32 t2 = z1 + x[2] * 6270;
    const W32 t3 = z1 - x[6] * 15137;
    const W32 z4s = x[4] << kConstBits;
    const W32 t0 = a + z4s;
    const W32 t1 = a - z4s;
    const W32 e0 = t0 + t2;
    const W32 e3 = t0 - t2;
    const W32 e1 = t1 + t3;
    const W32 e2 = t1 - t3;

    const W32 A = x[7], B = x[5], C = x[3], E = x[1];
    z1 = (A + B + C + E) * 9633;
    const W32 z2 = (A + C) * -16069 + z1;
    const W32 z3 = (B + E) * -3196 + z1;
    const W32 z4 = (A + E) * -7373;
    const W32 z5 = (B + C) * -20995;
    const W32 o0 = A * 2446 + z4 + z2;
    const W32 o3 = E * 12299 + z4 + z3;
    const W32 o1 = B * 16819 + z5 + z3;
    const W32 o2 = C * 25172 + z5 + z2;

    y[0] = e0 + o3;
    y[7] = e0 - o3;
    y[1] = e1 + o2;
    y[6] = e1 - o2;
    y[2] = e2 + o1;
    y[5] = e2 - o1;
    y[3] = e3 + o0;
    y[4] = e3 - o0;
}

// The 16-point inverse transform (8 inputs, 16 outputs), fixed by its effective integer
// weights G[j][k] for outputs j = 0..7 and inputs k = 1..7 (k = 0 enters as the DC entry).
// Output 15 - j takes the same weights with the signs of the odd-k terms inverted. Any grouping
// of the products with exactly these weights gives the same outputs (all sums wrap modulo
// 2^32), which the vector kernels use.
constexpr int32_t kG16[8][8] = {
    {0, 11529, 11363, 11086, 10703, 10217, 9632, 8956},
    {0, 11086, 9633, 7350, 4433, 1136, -2260, -5461},
    {0, 10217, 6437, 1136, -4433, -8955, -11363, -11086},
    {0, 8956, 2260, -5461, -10703, -11086, -6436, 1137},
    {0, 7350, -2260, -10217, -10703, -3363, 6436, 11529},
    {0, 5461, -6437, -11529, -4433, 7349, 11363, 3363},
    {0, 3363, -9633, -8955, 4433, 11529, 2260, -10217},
    {0, 1136, -11363, -3363, 10703, 5461, -9632, -7350},
};

}  // namespace dectaval
