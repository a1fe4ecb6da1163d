// AVX2 row of the smoothed zoom: two pixels per step, their four bytes each widened to 32-bit
// lanes, with the portable kernel's integer steps (products, arithmetic shifts, byte masks)
// lane by lane, so every byte equals the portable one. Row tails go to the portable kernel.
#include <immintrin.h>

#include <cstring>

#include "dsp/resample.h"

namespace vektdraw {
namespace {

inline uint64_t pixel_pair(const uint8_t* row, int32_t a, int32_t b) noexcept {
    uint32_t lo, hi;
    std::memcpy(&lo, row + 4 * static_cast<ptrdiff_t>(a), 4);
    std::memcpy(&hi, row + 4 * static_cast<ptrdiff_t>(b), 4);
    return lo | uint64_t{hi} << 32;
}

// Eight 32-bit lanes: the bytes of pixels a (lanes 0 to 3) and b (lanes 4 to 7).
inline __m256i widen(uint64_t pair) noexcept {
    return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(pair)));
}

// ((q - p) * f >> 16) + p, kept to its low byte.
inline __m256i lerp(__m256i p, __m256i q, __m256i f) noexcept {
    const __m256i d = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(q, p), f), 16);
    return _mm256_and_si256(_mm256_add_epi32(d, p), _mm256_set1_epi32(0xFF));
}

void blend_row_avx2(const uint8_t* r0, const uint8_t* r1, const int32_t* xa, const int32_t* xb,
                    const int32_t* frac, int32_t ey, uint8_t* out, int n) noexcept {
    const __m256i vey = _mm256_set1_epi32(ey);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m256i ex = _mm256_set_m128i(_mm_set1_epi32(frac[i + 1]), _mm_set1_epi32(frac[i]));
        const __m256i c00 = widen(pixel_pair(r0, xa[i], xa[i + 1]));
        const __m256i c01 = widen(pixel_pair(r0, xb[i], xb[i + 1]));
        const __m256i c10 = widen(pixel_pair(r1, xa[i], xa[i + 1]));
        const __m256i c11 = widen(pixel_pair(r1, xb[i], xb[i + 1]));
        const __m256i v = lerp(lerp(c00, c01, ex), lerp(c10, c11, ex), vey);
        // Lanes hold bytes: two packs put each pixel's four in the low word of its half.
        const __m256i packed =
            _mm256_packus_epi16(_mm256_packus_epi32(v, v), _mm256_setzero_si256());
        const uint32_t p0 =
            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(packed)));
        const uint32_t p1 =
            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1)));
        std::memcpy(out + 4 * static_cast<ptrdiff_t>(i), &p0, 4);
        std::memcpy(out + 4 * static_cast<ptrdiff_t>(i) + 4, &p1, 4);
    }
    if (i < n)
        blend_row(r0, r1, xa + i, xb + i, frac + i, ey, out + 4 * static_cast<ptrdiff_t>(i), n - i);
}

}  // namespace

void resample_dsp_init_avx2(ResampleDsp* dsp) noexcept {
    dsp->blend_row = blend_row_avx2;
}

}  // namespace vektdraw
