// SSE4.1 box of outline points: x, y, x, y lanes, two points a load, in two pairs of running
// minima and maxima folded at the end.
#include <smmintrin.h>

#include <cstring>

#include "dsp/points_box.h"

namespace {

inline __m128i load2(const GH_Vector* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One point in both halves.
inline __m128i load1(const GH_Vector* p) {
    int64_t v;
    std::memcpy(&v, p, sizeof(v));
    return _mm_set1_epi64x(v);
}

// The lanes of both halves folded into lanes 0 (x) and 1 (y).
inline __m128i fold_halves(__m128i v, bool max) {
    const __m128i swapped = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
    return max ? _mm_max_epi32(v, swapped) : _mm_min_epi32(v, swapped);
}

}  // namespace

GH_BBox gh_points_box_sse41(const GH_Vector* p, int n) noexcept {
    __m128i min0 = load1(p), max0 = min0, min1 = min0, max1 = min0;
    int i = 1;
    for (; i + 4 <= n; i += 4) {
        const __m128i a = load2(p + i), b = load2(p + i + 2);
        min0 = _mm_min_epi32(min0, a);
        max0 = _mm_max_epi32(max0, a);
        min1 = _mm_min_epi32(min1, b);
        max1 = _mm_max_epi32(max1, b);
    }
    if (i + 2 <= n) {
        const __m128i a = load2(p + i);
        min0 = _mm_min_epi32(min0, a);
        max0 = _mm_max_epi32(max0, a);
        i += 2;
    }
    if (i < n) {
        const __m128i a = load1(p + i);
        min1 = _mm_min_epi32(min1, a);
        max1 = _mm_max_epi32(max1, a);
    }
    const __m128i lo = fold_halves(_mm_min_epi32(min0, min1), false);
    const __m128i hi = fold_halves(_mm_max_epi32(max0, max1), true);
    return {_mm_cvtsi128_si32(lo), _mm_extract_epi32(lo, 1), _mm_cvtsi128_si32(hi),
            _mm_extract_epi32(hi, 1)};
}
