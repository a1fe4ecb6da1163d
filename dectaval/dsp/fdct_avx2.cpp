// AVX2 forward DCT kernels: the accurate 8x8 one and the 16x16, 16x8 and 8x16 ones. Each pass
// computes the eight outputs of one vector at a time (the row pass: the eight frequencies of a
// row; the column pass: one frequency of the eight columns) with the frames' effective
// weights, so every coefficient equals the portable kernel's (the sums stay far inside 32
// bits for 8-bit samples).
#include <immintrin.h>

#include "dsp/fdct.h"
#include "dsp/fdct_weights.h"

namespace dectaval {
namespace {

using V = __m256i;

template <typename F>
struct Transposed {
    int32_t row[16][8];  // [input j][output k]
    constexpr Transposed() : row{} {
        for (int j = 0; j < F::W; ++j)
            for (int k = 0; k < 8; ++k) row[j][k] = F::kRow.w[k][j];
    }
};

template <typename F>
void fdct_avx2(int32_t* out, jpeg_sample_array rows, uint32_t col) noexcept {
    static constexpr Transposed<F> kT{};
    constexpr int W = F::W, H = F::H;
    const V row_round = _mm256_set1_epi32(1 << (12 - F::P));
    V ws[H];
    for (int y = 0; y < H; ++y) {
        const jpeg_sample* s = rows[y] + col;
        V acc = row_round;
        for (int j = 0; j < W; ++j) {
            const V x = _mm256_set1_epi32(int32_t(s[j]) - 128);
            const V w = _mm256_loadu_si256(reinterpret_cast<const V*>(kT.row[j]));
            acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(x, w));
        }
        ws[y] = _mm256_srai_epi32(acc, 13 - F::P);
    }
    const V col_round = _mm256_set1_epi32(1 << (F::S - 1));
    for (int u = 0; u < 8; ++u) {
        V acc = col_round;
        for (int y = 0; y < H; ++y) {
            acc = _mm256_add_epi32(acc,
                                   _mm256_mullo_epi32(ws[y], _mm256_set1_epi32(F::kCol.w[u][y])));
        }
        _mm256_storeu_si256(reinterpret_cast<V*>(out + 8 * u), _mm256_srai_epi32(acc, F::S));
    }
}

}  // namespace

// |t| + q / 2 stays below 2^24 (kernel outputs are below 2^17 and divisors below 2^20), so
// the single-precision quotient of the exact operands truncates to the exact integer one:
// its rounding error, below 2^-24 of it, is smaller than the 1 / q a non-integer quotient
// keeps from the next integer. Below q / 2 the quotient is 0, as the portable branch gives.
void fdct_quantize_avx2(const int32_t* work, const int32_t* div, jpeg_coef* out) noexcept {
    for (int i = 0; i < 64; i += 16) {
        V q[2];
        for (int h = 0; h < 2; ++h) {
            const V t = _mm256_loadu_si256(reinterpret_cast<const V*>(work + i + 8 * h));
            const V d = _mm256_loadu_si256(reinterpret_cast<const V*>(div + i + 8 * h));
            const V u = _mm256_add_epi32(_mm256_abs_epi32(t), _mm256_srai_epi32(d, 1));
            const __m256 f = _mm256_div_ps(_mm256_cvtepi32_ps(u), _mm256_cvtepi32_ps(d));
            q[h] = _mm256_sign_epi32(_mm256_cvttps_epi32(f), t);
        }
        // packs works within 128-bit lanes: put the halves back in order.
        const V packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(q[0], q[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<V*>(out + i), packed);
    }
}

void fdct_dsp_init_avx2(FdctDsp* dsp) noexcept {
    dsp->quantize = fdct_quantize_avx2;
    dsp->islow = fdct_avx2<fdct_detail::Frame8x8>;
    dsp->sized[7][7] = dsp->islow;
    dsp->sized[15][15] = fdct_avx2<fdct_detail::Frame16x16>;
    dsp->sized[15][7] = fdct_avx2<fdct_detail::Frame16x8>;
    dsp->sized[7][15] = fdct_avx2<fdct_detail::Frame8x16>;
}

}  // namespace dectaval
