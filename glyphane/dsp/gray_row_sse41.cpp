// SSE4.1 row kernel of the anti-aliasing rasterizer: the running cover as a prefix sum inside
// a register of four cells, the gray level and the fill rule branch-free, and a byte blend
// that keeps the pixels of zero level.
#include <smmintrin.h>

#include <cstring>

#include "dsp/gray_row.h"

namespace {

// The levels of four cells from the running cover before them (carry, in every lane), which
// becomes the running cover after them.
template <bool kEvenOdd>
inline __m128i levels4(__m128i sum, __m128i a, __m128i* carry) {
    sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 4));
    sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 8));
    sum = _mm_add_epi32(sum, *carry);
    *carry = _mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 3, 3, 3));
    __m128i level = _mm_abs_epi32(_mm_srai_epi32(_mm_sub_epi32(_mm_slli_epi32(sum, 9), a), 9));
    if (kEvenOdd) {
        // min(l, 512 - l) on l mod 512 mirrors above 256; the clamp turns 256 into 255.
        level = _mm_and_si128(level, _mm_set1_epi32(511));
        level = _mm_min_epi32(level, _mm_sub_epi32(_mm_set1_epi32(512), level));
    }
    return _mm_min_epi32(level, _mm_set1_epi32(255));
}

template <bool kEvenOdd>
inline __m128i levels4(const int32_t* cover, const int32_t* area, __m128i* carry) {
    return levels4<kEvenOdd>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cover)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(area)), carry);
}

// For the last 1 to 3 cells of a row: the lanes, of its last four, that hold them.
alignas(16) constexpr int32_t kTailLanes[4][4] = {
    {0, 0, 0, 0}, {0, 0, 0, -1}, {0, 0, -1, -1}, {0, -1, -1, -1}};

// Bytes of level, or of old where level is zero (no branch: the levels of a row are too
// mixed for a predictor).
inline __m128i keep_zeros(__m128i bytes, __m128i old) {
    const __m128i keep = _mm_cmpeq_epi8(bytes, _mm_setzero_si128());
    return _mm_or_si128(bytes, _mm_and_si128(keep, old));
}

template <bool kEvenOdd>
void row(const int32_t* cover, const int32_t* area, int count, int64_t start, uint8_t* out) {
    // Within the bound every sum fits 32 bits, so 32-bit lanes give the 64-bit results.
    __m128i carry = _mm_set1_epi32(static_cast<int32_t>(start));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i lo = levels4<kEvenOdd>(cover + i, area + i, &carry);
        const __m128i hi = levels4<kEvenOdd>(cover + i + 4, area + i + 4, &carry);
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(lo, hi), _mm_setzero_si128());
        const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), keep_zeros(bytes, old));
    }
    if (i + 4 <= count) {
        const __m128i level = levels4<kEvenOdd>(cover + i, area + i, &carry);
        const __m128i zero = _mm_setzero_si128();
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(level, zero), zero);
        int32_t old;
        std::memcpy(&old, out + i, 4);
        const int32_t packed = _mm_cvtsi128_si32(keep_zeros(bytes, _mm_cvtsi32_si128(old)));
        std::memcpy(out + i, &packed, 4);
        i += 4;
    }
    const int rest = count - i;
    if (rest == 0) return;
    if (count < 4) {
        gh_gray_row_c(cover + i, area + i, rest, _mm_cvtsi128_si32(carry), kEvenOdd, out + i);
        return;
    }
    // The row's last four cells, those before the rest without cover: lanes 4 - rest to 3
    // take the running cover on from carry. Their levels go into the last four bytes, the
    // bytes before the rest (already final) kept as zero levels.
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailLanes[rest]));
    const __m128i c =
        _mm_and_si128(keep, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cover + count - 4)));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(area + count - 4));
    const __m128i level = _mm_and_si128(keep, levels4<kEvenOdd>(c, a, &carry));
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(level, zero), zero);
    int32_t old;
    std::memcpy(&old, out + count - 4, 4);
    const int32_t packed = _mm_cvtsi128_si32(keep_zeros(bytes, _mm_cvtsi32_si128(old)));
    std::memcpy(out + count - 4, &packed, 4);
}

}  // namespace

void gh_gray_row_sse41(const int32_t* cover, const int32_t* area, int count, int64_t start,
                       bool even_odd, uint8_t* out) noexcept {
    if (even_odd)
        row<true>(cover, area, count, start, out);
    else
        row<false>(cover, area, count, start, out);
}

uint32_t gh_gray_peak_sse41(const int32_t* v, size_t n) noexcept {
    __m128i peak = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // abs of INT32_MIN is 0x80000000, its magnitude as unsigned.
        const __m128i x = _mm_abs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)));
        peak = _mm_max_epu32(peak, x);
    }
    peak = _mm_max_epu32(peak, _mm_shuffle_epi32(peak, _MM_SHUFFLE(1, 0, 3, 2)));
    peak = _mm_max_epu32(peak, _mm_shuffle_epi32(peak, _MM_SHUFFLE(2, 3, 0, 1)));
    const auto head = static_cast<uint32_t>(_mm_cvtsi128_si32(peak));
    const uint32_t rest = gh_gray_peak_c(v + i, n - i);
    return head > rest ? head : rest;
}
