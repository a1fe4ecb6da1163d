// AVX2 inverse DCT: the shared 8-point transform on eight rows or columns at once, with two
// 8x8 transposes of 32-bit lanes.
#include <immintrin.h>

#include "dsp/idct.h"
#include "dsp/idct_common.h"

namespace cinaro {
namespace {

struct V {
    __m256i v;
    V() = default;
    V(__m256i x) : v(x) {}                     // NOLINT: implicit by design
    V(int32_t c) : v(_mm256_set1_epi32(c)) {}  // NOLINT: implicit by design
    friend V operator+(V a, V b) { return _mm256_add_epi32(a.v, b.v); }
    friend V operator-(V a, V b) { return _mm256_sub_epi32(a.v, b.v); }
    friend V operator*(V a, V b) { return _mm256_mullo_epi32(a.v, b.v); }
    friend V operator<<(V a, int n) { return _mm256_slli_epi32(a.v, n); }
};

void transpose(V* m) {
    const __m256i t0 = _mm256_unpacklo_epi32(m[0].v, m[1].v);
    const __m256i t1 = _mm256_unpackhi_epi32(m[0].v, m[1].v);
    const __m256i t2 = _mm256_unpacklo_epi32(m[2].v, m[3].v);
    const __m256i t3 = _mm256_unpackhi_epi32(m[2].v, m[3].v);
    const __m256i t4 = _mm256_unpacklo_epi32(m[4].v, m[5].v);
    const __m256i t5 = _mm256_unpackhi_epi32(m[4].v, m[5].v);
    const __m256i t6 = _mm256_unpacklo_epi32(m[6].v, m[7].v);
    const __m256i t7 = _mm256_unpackhi_epi32(m[6].v, m[7].v);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    m[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    m[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    m[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    m[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    m[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    m[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    m[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    m[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

V descale(V x, int shift) {
    return _mm256_srai_epi32(_mm256_add_epi32(x.v, _mm256_set1_epi32(1 << (shift - 1))), shift);
}

}  // namespace

void video_idct_avx2(int16_t* block) noexcept {
    V m[8], out[8];
    for (int r = 0; r < 8; ++r) {
        m[r] =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)));
    }
    // Row pass: lanes are rows, m[k] the k-th coefficient of each.
    transpose(m);
    idct::transform8(m, out);
    for (int k = 0; k < 8; ++k) m[k] = descale(out[k], idct::kRowShift);
    // m[k] now holds column k of the row results; back to rows for the column pass.
    transpose(m);
    idct::transform8(m, out);
    for (int r = 0; r < 8; r += 2) {
        const __m256i lo = descale(out[r], idct::kColumnShift).v;
        const __m256i hi = descale(out[r + 1], idct::kColumnShift).v;
        // packs works per 128-bit half: restore the order of the two rows.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * r), packed);
    }
}

}  // namespace cinaro
