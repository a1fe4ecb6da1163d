// Effective weights of the forward DCT passes, shared by the portable and vector kernels.
//
// Each pass is a one-dimensional N-point transform (N = 1..16) producing min(N, 8) outputs.
// The transforms are fixed factorizations with 13-bit constants; since every product sum is
// rounded once, at its end, a factorization is fully described by its effective integer
// weights, which are computed here at compile time by running the factorization on unit
// inputs. The row pass works on samples less 128 and scales by 2^p; the column pass multiplies
// its constants by a factor F (so the DC weight is F itself) and shifts by s. The weights of
// every even output sum to zero, so flat blocks give pure DC.
#pragma once

#include <cstdint>

#include "dsp/dct_consts.h"

namespace dectaval::fdct_detail {

// Effective weights w[k][n] of one pass: output k = (sum over n of w[k][n] x[n] + round) >> s.
struct Weights {
    int32_t w[8][16];
};

// Product sums of the factorized transforms on x (no rounding), constants from c(real value).
// 3-, 5-, 6- and 7-point transforms.
template <typename C>
constexpr void fact3(const int64_t* x, int64_t* X, C c) {
    const int64_t t0 = x[0] + x[2], t2 = x[0] - x[2];
    X[0] = (t0 + x[1]) * c(1.0);
    X[1] = t2 * c(dct_ck(3, 1));
    X[2] = (t0 - 2 * x[1]) * c(dct_ck(3, 2));
}

template <typename C>
constexpr void fact5(const int64_t* x, int64_t* X, C c) {
    const int64_t t0 = x[0] + x[4], t1 = x[1] + x[3], t10 = t0 + t1, t11 = t0 - t1;
    const int64_t t3 = x[0] - x[4], t4 = x[1] - x[3];
    const double c1 = dct_ck(5, 1), c2 = dct_ck(5, 2), c3 = dct_ck(5, 3), c4 = dct_ck(5, 4);
    X[0] = (t10 + x[2]) * c(1.0);
    const int64_t z = t11 * c((c2 + c4) / 2);
    const int64_t e = (t10 - 4 * x[2]) * c((c2 - c4) / 2);
    X[2] = z + e;
    X[4] = z - e;
    const int64_t g = (t3 + t4) * c(c3);
    X[1] = g + t3 * c(c1 - c3);
    X[3] = g - t4 * c(c1 + c3);
}

template <typename C>
constexpr void fact6(const int64_t* x, int64_t* X, C c) {
    const int64_t t0 = x[0] + x[5], t1 = x[1] + x[4], t2 = x[2] + x[3];
    const int64_t t10 = t0 + t2, t12 = t0 - t2;
    const int64_t t3 = x[0] - x[5], t4 = x[1] - x[4], t5 = x[2] - x[3];
    X[0] = (t10 + t1) * c(1.0);
    X[2] = t12 * c(dct_ck(6, 2));
    X[4] = (t10 - 2 * t1) * c(dct_ck(6, 4));
    const int64_t u = (t3 + t5) * c(dct_ck(6, 5));
    X[1] = u + (t3 + t4) * c(1.0);
    X[3] = (t3 - t4 - t5) * c(1.0);
    X[5] = u + (t5 - t4) * c(1.0);
}

template <typename C>
constexpr void fact7(const int64_t* x, int64_t* X, C c) {
    const int64_t t0 = x[0] + x[6], t1 = x[1] + x[5], t2 = x[2] + x[4], t3 = x[3];
    const int64_t t10 = x[0] - x[6], t11 = x[1] - x[5], t12 = x[2] - x[4];
    const double c1 = dct_ck(7, 1), c2 = dct_ck(7, 2), c3 = dct_ck(7, 3), c4 = dct_ck(7, 4),
                 c5 = dct_ck(7, 5), c6 = dct_ck(7, 6);
    X[0] = (t0 + t1 + t2 + t3) * c(1.0);
    const int64_t a = (t1 - t2) * c(c6);
    const int64_t b = (t0 + t2 - 4 * t3) * c((c2 + c6 - c4) / 2);
    const int64_t cc = (t0 - t2) * c((c2 + c4 - c6) / 2);
    const int64_t d = (t0 - t1) * c(c4);
    X[2] = a + b + cc;
    X[4] = a + d + (2 * t3 - t1) * c(c2 + c6 - c4);
    X[6] = d + b - cc;
    const int64_t m = (t10 + t11) * c((c1 + c3 - c5) / 2);
    const int64_t q = (t10 - t11) * c((c3 + c5 - c1) / 2);
    const int64_t r = (t11 + t12) * -c(c1);
    const int64_t s = (t10 + t12) * c(c5);
    X[1] = m - q + s;
    X[3] = m + q + r;
    X[5] = r + s + t12 * c(c1 + c3 - c5);
}

// The 4- and 8-point transforms of the accurate kernel (factor 1 only).
constexpr void fact4(const int64_t* x, int64_t* X) {
    const int64_t t0 = x[0] + x[3], t1 = x[1] + x[2], t10 = x[0] - x[3], t11 = x[1] - x[2];
    X[0] = (t0 + t1) * 8192;
    X[2] = (t0 - t1) * 8192;
    const int64_t z1 = (t10 + t11) * 4433;
    X[1] = z1 + t10 * 6270;
    X[3] = z1 - t11 * 15137;
}

constexpr void fact8(const int64_t* p, int64_t* X) {
    const int64_t t0 = p[0] + p[7], t1 = p[1] + p[6], t2 = p[2] + p[5], t3 = p[3] + p[4];
    const int64_t e0 = t0 + t3, e2 = t0 - t3, e1 = t1 + t2, e3 = t1 - t2;
    const int64_t d0 = p[0] - p[7], d1 = p[1] - p[6], d2 = p[2] - p[5], d3 = p[3] - p[4];
    X[0] = (e0 + e1) * 8192;
    X[4] = (e0 - e1) * 8192;
    int64_t z1 = (e2 + e3) * 4433;
    X[2] = z1 + e2 * 6270;
    X[6] = z1 - e3 * 15137;
    z1 = (d0 + d1 + d2 + d3) * 9633;
    const int64_t f02 = (d0 + d2) * -3196 + z1, f13 = (d1 + d3) * -16069 + z1;
    const int64_t z4 = (d0 + d3) * -7373, z5 = (d1 + d2) * -20995;
    X[1] = d0 * 12299 + z4 + f02;
    X[7] = d3 * 2446 + z4 + f13;
    X[3] = d1 * 25172 + z5 + f13;
    X[5] = d2 * 16819 + z5 + f02;
}

// The 16-point transform's weights for outputs 1..7 on inputs 0..7; inputs 15 - n take the
// same weight for even k and the negated one for odd k.
constexpr int32_t kM16[8][8] = {
    {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192},
    {11529, 11086, 10217, 8956, 7350, 5461, 3363, 1135},
    {11363, 9633, 6436, 2260, -2260, -6436, -9633, -11363},
    {11086, 7350, 1136, -5461, -10217, -11529, -8956, -3363},
    {10703, 4433, -4433, -10703, -10703, -4433, 4433, 10703},
    {10217, 1136, -8955, -11086, -3363, 7350, 11529, 5461},
    {9633, -2260, -11363, -6437, 6437, 11363, 2260, -9633},
    {8956, -5461, -11086, 1137, 11530, 3363, -10217, -7350},
};

// Rounded constants c_k(n) F of the 9- to 15-point transforms; each even output's weights
// are then made to sum to zero by a correction of the middle (odd N) or the largest weight.
constexpr Weights direct(int n, double f) {
    Weights r{};
    for (int k = 0; k < 8 && k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            r.w[k][j] = k == 0 ? dct_fix(f) : dct_fix(f * dct_basis(n, k, j));
        }
        if (k > 0 && k % 2 == 0) {
            int64_t sum = 0;
            for (int j = 0; j < n; ++j) sum += r.w[k][j];
            if (n % 2) {
                r.w[k][n / 2] -= int32_t(sum);
            } else {
                int big = 0;
                for (int j = 1; j < n / 2; ++j) {
                    const int32_t a = r.w[k][j] < 0 ? -r.w[k][j] : r.w[k][j];
                    const int32_t b = r.w[k][big] < 0 ? -r.w[k][big] : r.w[k][big];
                    if (a > b) big = j;
                }
                r.w[k][big] -= int32_t(sum / 2);
                r.w[k][n - 1 - big] -= int32_t(sum / 2);
            }
        }
    }
    return r;
}

// Weights of the N-point transform with column factor f (1 in a row pass).
constexpr Weights weights(int n, double f) {
    Weights r{};
    if (n >= 9 && n != 16) return direct(n, f);
    const auto c = [f](double a) { return int64_t(dct_fix(a * f)); };
    for (int j = 0; j < n; ++j) {
        int64_t x[16] = {}, X[8] = {};
        x[j] = 1;
        switch (n) {
            case 1:
                X[0] = c(1.0);
                break;
            case 2:
                X[0] = (x[0] + x[1]) * c(1.0);
                X[1] = (x[0] - x[1]) * c(1.0);
                break;
            case 3:
                fact3(x, X, c);
                break;
            case 4:
                fact4(x, X);
                break;
            case 5:
                fact5(x, X, c);
                break;
            case 6:
                fact6(x, X, c);
                break;
            case 7:
                fact7(x, X, c);
                break;
            case 8:
                fact8(x, X);
                break;
            case 16:
                for (int k = 0; k < 8; ++k) {
                    X[k] = j < 8 ? kM16[k][j] : (k % 2 ? -kM16[k][15 - j] : kM16[k][15 - j]);
                }
                break;
            default:
                break;
        }
        for (int k = 0; k < 8; ++k) r.w[k][j] = int32_t(X[k]);
    }
    return r;
}

// A kernel's frame: block W x H, row-pass exponent P, column factor FNUM / FDEN, column
// shift S.
template <int W_, int H_, int P_, int FNUM, int FDEN, int S_>
struct Frame {
    static constexpr int W = W_, H = H_, P = P_, S = S_;
    static constexpr Weights kRow = weights(W_, 1.0);
    static constexpr Weights kCol = weights(H_, double(FNUM) / FDEN);
};
// The frames that also have vector kernels (the accurate 8x8 one is this frame exactly).
using Frame8x8 = Frame<8, 8, 2, 1, 1, 15>;
using Frame16x16 = Frame<16, 16, 2, 1, 1, 17>;
using Frame16x8 = Frame<16, 8, 2, 1, 1, 16>;
using Frame8x16 = Frame<8, 16, 2, 1, 1, 16>;

}  // namespace dectaval::fdct_detail
