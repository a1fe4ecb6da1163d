// Portable inverse DCT kernels of the remaining output sizes, so that every scale N/8 decodes:
// 3, 5, 6, 7 and 9 to 15 square, and the 2:1 rectangles of 3, 5, 6 and 7.
//
// Each one-dimensional N-point transform maps min(N, 8) inputs to N outputs, y[j] = A + sum of
// x[k] G[j][k] for k >= 1, with A the pass's DC entry. The 3-, 5-, 6- and 7-point transforms
// are fixed factorizations with 13-bit constants; as every output is one product sum rounded
// once, they are fully described by their effective weights, computed here at compile time by
// running the factorizations on unit inputs. The 9- to 15-point transforms take the 13-bit
// values of the weights themselves. All sums wrap modulo 2^32, so corrupt coefficients cannot
// overflow.
#include "dsp/dct_consts.h"
#include "dsp/idct.h"
#include "dsp/idct_common.h"

namespace dectaval {

namespace {

struct Weights {
    int32_t g[16][8];  // [output j][input k]; k = 0 unused (the DC entry enters as A)
};

// The factorized transforms on x with A = 0, constants from c(real value).
template <typename C>
constexpr void inv3(const int64_t* x, int64_t* y, C c) {
    const int64_t g = x[2] * c(dct_ck(3, 2)), h = x[1] * c(dct_ck(3, 1));
    y[0] = g + h;
    y[2] = g - h;
    y[1] = -2 * g;
}

template <typename C>
constexpr void inv5(const int64_t* x, int64_t* y, C c) {
    const double c1 = dct_ck(5, 1), c2 = dct_ck(5, 2), c3 = dct_ck(5, 3), c4 = dct_ck(5, 4);
    const int64_t z1 = (x[2] + x[4]) * c((c2 + c4) / 2), z2 = (x[2] - x[4]) * c((c2 - c4) / 2);
    const int64_t e0 = z2 + z1, e1 = z2 - z1;
    const int64_t g = (x[1] + x[3]) * c(c3);
    const int64_t o0 = g + x[1] * c(c1 - c3), o1 = g - x[3] * c(c1 + c3);
    y[0] = e0 + o0;
    y[4] = e0 - o0;
    y[1] = e1 + o1;
    y[3] = e1 - o1;
    y[2] = -4 * z2;
}

template <typename C>
constexpr void inv6(const int64_t* x, int64_t* y, C c) {
    const int64_t g = x[4] * c(dct_ck(6, 4));
    const int64_t e1 = -2 * g, h = x[2] * c(dct_ck(6, 2));
    const int64_t e0 = g + h, e2 = g - h;
    const int64_t u = (x[1] + x[5]) * c(dct_ck(6, 5));
    const int64_t o0 = u + (x[1] + x[3]) * 8192, o2 = u + (x[5] - x[3]) * 8192;
    const int64_t o1 = (x[1] - x[3] - x[5]) * 8192;
    y[0] = e0 + o0;
    y[5] = e0 - o0;
    y[1] = e1 + o1;
    y[4] = e1 - o1;
    y[2] = e2 + o2;
    y[3] = e2 - o2;
}

template <typename C>
constexpr void inv7(const int64_t* x, int64_t* y, C c) {
    const double c1 = dct_ck(7, 1), c2 = dct_ck(7, 2), c3 = dct_ck(7, 3), c4 = dct_ck(7, 4),
                 c5 = dct_ck(7, 5), c6 = dct_ck(7, 6);
    const int64_t a = (x[4] - x[6]) * c(c4), b = (x[2] - x[4]) * c(c6);
    const int64_t cc = (x[2] + x[6]) * c(c2);
    const int64_t e0 = a + cc - x[6] * c(c2 - c4 - c6);
    const int64_t e1 = a + b - x[4] * c(c2 + c4 - c6);
    const int64_t e2 = b + cc - x[2] * c(c2 + c4 + c6);
    const int64_t e3 = (x[4] - x[2] - x[6]) * c(kDctSqrt2);
    const int64_t p = (x[1] + x[3]) * c((c1 + c3 - c5) / 2);
    const int64_t q = (x[1] - x[3]) * c((c3 + c5 - c1) / 2);
    const int64_t r = (x[3] + x[5]) * -c(c1), s = (x[1] + x[5]) * c(c5);
    const int64_t o0 = p - q + s, o1 = p + q + r, o2 = r + s + x[5] * c(c1 + c3 - c5);
    y[0] = e0 + o0;
    y[6] = e0 - o0;
    y[1] = e1 + o1;
    y[5] = e1 - o1;
    y[2] = e2 + o2;
    y[4] = e2 - o2;
    y[3] = e3;
}

constexpr Weights weights(int n) {
    Weights w{};
    const int inputs = n < 8 ? n : 8;
    const auto c = [](double a) { return int64_t(dct_fix(a)); };
    for (int k = 1; k < inputs; ++k) {
        if (n >= 9) {
            for (int j = 0; j < n; ++j) w.g[j][k] = dct_fix(dct_basis(n, k, j));
            continue;
        }
        int64_t x[8] = {}, y[16] = {};
        x[k] = 1;
        if (n == 3) inv3(x, y, c);
        if (n == 5) inv5(x, y, c);
        if (n == 6) inv6(x, y, c);
        if (n == 7) inv7(x, y, c);
        for (int j = 0; j < n; ++j) w.g[j][k] = int32_t(y[j]);
    }
    return w;
}

template <int N>
inline void transform(const Weights& w, W32 a, const W32* x, W32* y) {
    constexpr int K = N < 8 ? N : 8;
    for (int j = 0; j < N; ++j) {
        W32 acc = a;
        for (int k = 1; k < K; ++k) acc += x[k] * w.g[j][k];
        y[j] = acc;
    }
}

// Output W x H from coefficients of rows 0..min(H,8)-1 and columns 0..min(W,8)-1.
template <int W, int H>
void idct_sized(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                jpeg_sample_array out, uint32_t col) noexcept {
    static constexpr Weights kRow = weights(W);
    static constexpr Weights kCol = weights(H);
    constexpr int KW = W < 8 ? W : 8;
    constexpr int KH = H < 8 ? H : 8;
    const auto* q = static_cast<const int32_t*>(table);
    const jpeg_sample* R = range_limit + kCenter;
    int32_t ws[H][KW];
    for (int c = 0; c < KW; ++c) {
        W32 x[8], y[16];
        for (int u = 0; u < KH; ++u) x[u] = W32(coef[8 * u + c]) * q[8 * u + c];
        transform<H>(kCol, column_dc(x[0]), x, y);
        for (int r = 0; r < H; ++r) ws[r][c] = y[r].sra(kColumnShift);
    }
    for (int r = 0; r < H; ++r) {
        W32 x[8], y[16];
        for (int k = 0; k < KW; ++k) x[k] = ws[r][k];
        transform<W>(kRow, row_dc(x[0]), x, y);
        jpeg_sample* o = out[r] + col;
        for (int j = 0; j < W; ++j) o[j] = R[y[j].sra(kRowShift) & kRangeMask];
    }
}

}  // namespace

void idct_dsp_init_sized(IdctDsp* dsp) noexcept {
    auto set = [dsp](int w, int h, jpeg_idct_method m) { dsp->sized[w - 1][h - 1] = m; };
    set(3, 3, idct_sized<3, 3>);
    set(5, 5, idct_sized<5, 5>);
    set(6, 6, idct_sized<6, 6>);
    set(7, 7, idct_sized<7, 7>);
    set(9, 9, idct_sized<9, 9>);
    set(10, 10, idct_sized<10, 10>);
    set(11, 11, idct_sized<11, 11>);
    set(12, 12, idct_sized<12, 12>);
    set(13, 13, idct_sized<13, 13>);
    set(14, 14, idct_sized<14, 14>);
    set(15, 15, idct_sized<15, 15>);
    set(6, 3, idct_sized<6, 3>);
    set(10, 5, idct_sized<10, 5>);
    set(12, 6, idct_sized<12, 6>);
    set(14, 7, idct_sized<14, 7>);
    set(3, 6, idct_sized<3, 6>);
    set(5, 10, idct_sized<5, 10>);
    set(6, 12, idct_sized<6, 12>);
    set(7, 14, idct_sized<7, 14>);
}

}  // namespace dectaval
