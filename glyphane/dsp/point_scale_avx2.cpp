// AVX2 point kernel of the glyph loaders: four points (eight coordinates) per step, the 16.16
// products of the x lanes and of the y lanes in 64 bits, their rounding and the box in lanes.
#include <immintrin.h>

#include "dsp/point_scale.h"

namespace {

// GH_MulFix of the low halves of the 64-bit lanes of v by those of s, in the low halves: the
// rounded product shifted right by 16 has the same low 32 bits logically as arithmetically.
inline __m256i mulfix_lanes(__m256i v, __m256i s) {
    const __m256i ab = _mm256_mul_epi32(v, s);
    const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), ab);
    const __m256i rounded =
        _mm256_add_epi64(_mm256_add_epi64(ab, _mm256_set1_epi64x(0x8000)), negative);
    return _mm256_srli_epi64(rounded, 16);
}

}  // namespace

GH_BBox gh_scale_points_avx2(GH_Vector* points, uint32_t n, GH_Fixed x_scale,
                             GH_Fixed y_scale) noexcept {
    const __m256i xs = _mm256_set1_epi64x(x_scale);
    const __m256i ys = _mm256_set1_epi64x(y_scale);
    __m256i lo = _mm256_set1_epi32(INT32_MAX), hi = _mm256_set1_epi32(INT32_MIN);
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        auto* p = reinterpret_cast<__m256i*>(points + k);
        const __m256i v = _mm256_loadu_si256(p);
        const __m256i x = mulfix_lanes(v, xs);
        const __m256i y = mulfix_lanes(_mm256_srli_epi64(v, 32), ys);
        const __m256i r = _mm256_blend_epi32(x, _mm256_slli_epi64(y, 32), 0xAA);
        _mm256_storeu_si256(p, r);
        lo = _mm256_min_epi32(lo, r);
        hi = _mm256_max_epi32(hi, r);
    }
    // Lanes alternate x and y: fold the four points of each register into one.
    lo = _mm256_min_epi32(lo, _mm256_permute2x128_si256(lo, lo, 1));
    hi = _mm256_max_epi32(hi, _mm256_permute2x128_si256(hi, hi, 1));
    lo = _mm256_min_epi32(lo, _mm256_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2)));
    hi = _mm256_max_epi32(hi, _mm256_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2)));
    GH_BBox box = {_mm256_extract_epi32(lo, 0), _mm256_extract_epi32(lo, 1),
                   _mm256_extract_epi32(hi, 0), _mm256_extract_epi32(hi, 1)};
    if (k < n) {
        const GH_BBox tail = gh_scale_points_c(points + k, n - k, x_scale, y_scale);
        box.x_min = tail.x_min < box.x_min ? tail.x_min : box.x_min;
        box.y_min = tail.y_min < box.y_min ? tail.y_min : box.y_min;
        box.x_max = tail.x_max > box.x_max ? tail.x_max : box.x_max;
        box.y_max = tail.y_max > box.y_max ? tail.y_max : box.y_max;
    }
    return box;
}
