// AVX2 forward DCT kernels: the accurate 8x8 one and the 16x16, 16x8 and 8x16 ones. Each pass
// computes the eight outputs of one vector at a time (the row pass: the eight frequencies of a
// row; the column pass: one frequency of the eight columns) with the frames' effective
// weights, so every coefficient equals the portable kernel's (the sums stay far inside 32
// bits for 8-bit samples). The row pass loads 8 or 16 samples of a row at once.
#include <immintrin.h>

#include "dsp/fdct.h"
#include "dsp/fdct_weights.h"

namespace dectaval {
namespace {

using V = __m256i;

// Weights as 16-bit pairs for _mm256_madd_epi16: pair p of output k holds the weights of
// inputs 2p (low half) and 2p + 1 (high half). Every weight is below 2^14 in magnitude.
template <typename F>
struct PairedWeights {
    int32_t row[8][8];  // [input pair][output frequency]
    int32_t col[8][8];  // [output frequency][row pair]
    static constexpr int32_t pair(int32_t lo, int32_t hi) {
        return int32_t(uint32_t(hi) << 16 | (uint32_t(lo) & 0xFFFF));
    }
    constexpr PairedWeights() : row{}, col{} {
        for (int p = 0; p < F::W / 2; ++p)
            for (int k = 0; k < 8; ++k)
                row[p][k] = pair(F::kRow.w[k][2 * p], F::kRow.w[k][2 * p + 1]);
        for (int u = 0; u < 8; ++u)
            for (int p = 0; p < F::H / 2; ++p)
                col[u][p] = pair(F::kCol.w[u][2 * p], F::kCol.w[u][2 * p + 1]);
    }
};

// Both passes multiply 16-bit pairs: the samples less 128, then the row pass's outputs, which
// stay below 2^14 in magnitude; the 32-bit sums are those of the portable kernel.
template <typename F>
void fdct_avx2(int32_t* out, jpeg_sample_array rows, uint32_t col) noexcept {
    static constexpr PairedWeights<F> kW{};
    constexpr int W = F::W, H = F::H;
    static_assert(W % 2 == 0 && H % 2 == 0 && W <= 16 && H <= 16);
    const V row_round = _mm256_set1_epi32(1 << (12 - F::P));
    const V level = _mm256_set1_epi16(128);
    V ws[H];
    for (int y = 0; y < H; ++y) {
        const jpeg_sample* s = rows[y] + col;
        const __m128i bytes = W == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s))
                                      : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
        alignas(32) int32_t pairs[8];
        _mm256_store_si256(reinterpret_cast<V*>(pairs),
                           _mm256_sub_epi16(_mm256_cvtepu8_epi16(bytes), level));
        V acc = row_round;
        for (int p = 0; p < W / 2; ++p) {
            const V w = _mm256_load_si256(reinterpret_cast<const V*>(kW.row[p]));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_set1_epi32(pairs[p]), w));
        }
        ws[y] = _mm256_srai_epi32(acc, 13 - F::P);
    }
    V rp[H / 2];
    for (int p = 0; p < H / 2; ++p) {
        rp[p] = _mm256_blend_epi16(ws[2 * p], _mm256_slli_epi32(ws[2 * p + 1], 16), 0xAA);
    }
    const V col_round = _mm256_set1_epi32(1 << (F::S - 1));
    for (int u = 0; u < 8; ++u) {
        V acc = col_round;
        for (int p = 0; p < H / 2; ++p) {
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(rp[p], _mm256_set1_epi32(kW.col[u][p])));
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
