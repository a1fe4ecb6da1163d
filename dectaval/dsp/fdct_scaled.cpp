// Portable forward DCT kernels for every block size other than the accurate 8x8 one, in the
// frames and with the effective weights of fdct_weights.h.
#include <cstdint>

#include "dsp/fdct.h"
#include "dsp/fdct_weights.h"

namespace dectaval {

namespace {

using fdct_detail::Frame;
using fdct_detail::Weights;

// One pass over `count` vectors of n inputs (stride `in_step` between inputs, `in_next`
// between vectors) into min(n, 8) outputs each.
template <int N>
inline void pass(const Weights& w, const int32_t* in, int in_step, int in_next, int count,
                 int shift, int32_t* out, int out_step, int out_next) {
    // Above eight points only the eight lowest frequencies are computed; the higher ones are
    // dropped.
    constexpr int K = N < 8 ? N : 8;
    // Half of the divisor, so that the final shift rounds to nearest. The test keeps a shift of 0
    // from becoming a shift by -1 here.
    const int32_t round = shift > 0 ? 1 << (shift - 1) : 0;
    for (int v = 0; v < count; ++v) {
        const int32_t* x = in + v * in_next;
        int32_t* y = out + v * out_next;
        for (int k = 0; k < K; ++k) {
            int32_t acc = round;
            for (int j = 0; j < N; ++j) acc += x[j * in_step] * w.w[k][j];
            y[k * out_step] = acc >> shift;
        }
    }
}

// Block size W x H in its frame.
template <typename F>
void fdct_sized(int32_t* out, jpeg_sample_array rows, uint32_t col) noexcept {
    constexpr int W = F::W, H = F::H, P = F::P, S = F::S;
    constexpr int KW = W < 8 ? W : 8;
    int32_t samples[16][16];
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) samples[y][x] = int32_t(rows[y][col + uint32_t(x)]) - 128;
    }
    int32_t ws[16][8];
    // With a DC weight of 8192 = 2^13, shifting by 13 - P leaves the row sum times 2^P. In the 8x4
    // frame (P = 3) a row of eight values of 10 gives 80 * 8192 >> 10 = 640.
    pass<W>(F::kRow, &samples[0][0], 1, 16, H, 13 - P, &ws[0][0], 1, 8);
    // The column pass writes min(H, 8) rows of KW coefficients, so a smaller block must have the
    // rest of the 64 cleared, and cleared before that pass stores its results.
    if (W < 8 || H < 8) {
        for (int i = 0; i < 64; ++i) out[i] = 0;
    }
    // The steps swap roles: inputs lie 8 apart down a column of ws, and the next column is 1 away.
    // The count is KW because columns beyond it were not written.
    pass<H>(F::kCol, &ws[0][0], 8, 1, KW, S, out, 8, 1);
}

}  // namespace

// Each frame balances P, the column factor and S so that a flat block of level v (sample less 128)
// gives a DC of about 64v at any size. For 3x3: 3v * 2^4 = 48v, then 3 * 48v * 16 / 9 = 256v, and
// S = 15 against 13-bit weights divides by 4.
void fdct_dsp_init_scaled(FdctDsp* dsp) noexcept {
    auto set = [dsp](int w, int h, jpeg_fdct_method m) { dsp->sized[w - 1][h - 1] = m; };
    set(1, 1, fdct_sized<Frame<1, 1, 6, 1, 1, 13>>);
    set(2, 2, fdct_sized<Frame<2, 2, 4, 1, 1, 13>>);
    set(3, 3, fdct_sized<Frame<3, 3, 4, 16, 9, 15>>);
    set(4, 4, fdct_sized<Frame<4, 4, 4, 1, 1, 15>>);
    set(5, 5, fdct_sized<Frame<5, 5, 3, 32, 25, 15>>);
    set(6, 6, fdct_sized<Frame<6, 6, 2, 16, 9, 15>>);
    set(7, 7, fdct_sized<Frame<7, 7, 2, 64, 49, 15>>);
    set(9, 9, fdct_sized<Frame<9, 9, 1, 128, 81, 15>>);
    set(10, 10, fdct_sized<Frame<10, 10, 1, 32, 25, 15>>);
    set(11, 11, fdct_sized<Frame<11, 11, 1, 128, 121, 15>>);
    set(12, 12, fdct_sized<Frame<12, 12, 0, 8, 9, 14>>);
    set(13, 13, fdct_sized<Frame<13, 13, 0, 128, 169, 14>>);
    set(14, 14, fdct_sized<Frame<14, 14, 0, 32, 49, 14>>);
    set(15, 15, fdct_sized<Frame<15, 15, 0, 256, 225, 15>>);
    set(16, 16, fdct_sized<fdct_detail::Frame16x16>);
    set(16, 8, fdct_sized<fdct_detail::Frame16x8>);
    set(14, 7, fdct_sized<Frame<14, 7, 2, 64, 49, 16>>);
    set(12, 6, fdct_sized<Frame<12, 6, 2, 16, 9, 16>>);
    set(10, 5, fdct_sized<Frame<10, 5, 2, 32, 25, 15>>);
    set(8, 4, fdct_sized<Frame<8, 4, 3, 1, 1, 15>>);
    set(6, 3, fdct_sized<Frame<6, 3, 3, 16, 9, 15>>);
    set(4, 2, fdct_sized<Frame<4, 2, 5, 1, 1, 15>>);
    set(2, 1, fdct_sized<Frame<2, 1, 5, 1, 1, 13>>);
    set(8, 16, fdct_sized<fdct_detail::Frame8x16>);
    set(7, 14, fdct_sized<Frame<7, 14, 2, 32, 49, 15>>);
    set(6, 12, fdct_sized<Frame<6, 12, 2, 8, 9, 15>>);
    set(5, 10, fdct_sized<Frame<5, 10, 2, 32, 25, 15>>);
    set(4, 8, fdct_sized<Frame<4, 8, 3, 1, 1, 15>>);
    set(3, 6, fdct_sized<Frame<3, 6, 3, 16, 9, 15>>);
    set(2, 4, fdct_sized<Frame<2, 4, 3, 1, 1, 13>>);
    set(1, 2, fdct_sized<Frame<1, 2, 5, 1, 1, 13>>);
}

}  // namespace dectaval
