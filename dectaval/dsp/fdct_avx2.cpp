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

void fdct_dsp_init_avx2(FdctDsp* dsp) noexcept {
    dsp->islow = fdct_avx2<fdct_detail::Frame8x8>;
    dsp->sized[7][7] = dsp->islow;
    dsp->sized[15][15] = fdct_avx2<fdct_detail::Frame16x16>;
    dsp->sized[15][7] = fdct_avx2<fdct_detail::Frame16x8>;
    dsp->sized[7][15] = fdct_avx2<fdct_detail::Frame8x16>;
}

}  // namespace dectaval
