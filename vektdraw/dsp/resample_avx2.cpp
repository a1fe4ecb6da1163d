// AVX2 blends of the smoothed zoom and rotation: two pixels per step, their four bytes each
// widened to 32-bit lanes, with the portable kernels' integer steps (products, arithmetic
// shifts, byte masks) lane by lane, so every byte equals the portable one. Tails go to the
// portable kernels.
#include <immintrin.h>

#include <cstring>

#include "dsp/resample.h"

namespace vektdraw {
namespace {

// The pixels at p and q, p's in the low half.
inline uint64_t pixel_pair(const uint8_t* p, const uint8_t* q) noexcept {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, q, 4);
    return lo | uint64_t{hi} << 32;
}

// Eight 32-bit lanes: the bytes of the pair's low pixel (lanes 0 to 3) and high pixel.
inline __m256i widen(uint64_t pair) noexcept {
    return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(pair)));
}

// Lanes 0 to 3 hold a, lanes 4 to 7 hold b.
inline __m256i halves(int32_t a, int32_t b) noexcept {
    return _mm256_set_m128i(_mm_set1_epi32(b), _mm_set1_epi32(a));
}

// ((q - p) * f >> 16) + p, kept to its low byte.
inline __m256i lerp(__m256i p, __m256i q, __m256i f) noexcept {
    const __m256i d = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(q, p), f), 16);
    return _mm256_and_si256(_mm256_add_epi32(d, p), _mm256_set1_epi32(0xFF));
}

// Two blended pixels from the pairs of their four source pixels, stored at out.
inline void blend2(uint64_t c00, uint64_t c01, uint64_t c10, uint64_t c11, __m256i ex, __m256i ey,
                   uint8_t* out) noexcept {
    const __m256i v = lerp(lerp(widen(c00), widen(c01), ex), lerp(widen(c10), widen(c11), ex), ey);
    // Lanes hold bytes: two packs put each pixel's four in the low word of its half.
    const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(v, v), _mm256_setzero_si256());
    const uint32_t p0 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(packed)));
    const uint32_t p1 =
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1)));
    std::memcpy(out, &p0, 4);
    std::memcpy(out + 4, &p1, 4);
}

void blend_row_avx2(const uint8_t* r0, const uint8_t* r1, const int32_t* xa, const int32_t* xb,
                    const int32_t* frac, int32_t ey, uint8_t* out, int n) noexcept {
    const __m256i vey = _mm256_set1_epi32(ey);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const ptrdiff_t a0 = 4 * static_cast<ptrdiff_t>(xa[i]);
        const ptrdiff_t a1 = 4 * static_cast<ptrdiff_t>(xa[i + 1]);
        const ptrdiff_t b0 = 4 * static_cast<ptrdiff_t>(xb[i]);
        const ptrdiff_t b1 = 4 * static_cast<ptrdiff_t>(xb[i + 1]);
        blend2(pixel_pair(r0 + a0, r0 + a1), pixel_pair(r0 + b0, r0 + b1),
               pixel_pair(r1 + a0, r1 + a1), pixel_pair(r1 + b0, r1 + b1),
               halves(frac[i], frac[i + 1]), vey, out + 4 * static_cast<ptrdiff_t>(i));
    }
    if (i < n) {
        blend_row(r0, r1, xa + i, xb + i, frac + i, ey, out + 4 * static_cast<ptrdiff_t>(i), n - i);
    }
}

void blend_points_avx2(const uint8_t* base, const ptrdiff_t* at, ptrdiff_t step_x, ptrdiff_t step_y,
                       const int32_t* fx, const int32_t* fy, uint8_t* out, int n) noexcept {
    const ptrdiff_t step_xy = step_x + step_y;
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        const uint8_t* p = base + at[k];
        const uint8_t* q = base + at[k + 1];
        blend2(pixel_pair(p, q), pixel_pair(p + step_x, q + step_x),
               pixel_pair(p + step_y, q + step_y), pixel_pair(p + step_xy, q + step_xy),
               halves(fx[k], fx[k + 1]), halves(fy[k], fy[k + 1]),
               out + 4 * static_cast<ptrdiff_t>(k));
    }
    if (k < n) {
        blend_points(base, at + k, step_x, step_y, fx + k, fy + k,
                     out + 4 * static_cast<ptrdiff_t>(k), n - k);
    }
}

}  // namespace

void resample_dsp_init_avx2(ResampleDsp* dsp) noexcept {
    dsp->blend_row = blend_row_avx2;
    dsp->blend_points = blend_points_avx2;
}

}  // namespace vektdraw
