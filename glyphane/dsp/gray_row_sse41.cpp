// SSE4.1 row kernel of the anti-aliasing rasterizer: the running cover as a prefix sum inside
// a register of four cells, the gray level and the fill rule branch-free, and a byte blend
// that keeps the pixels of zero level.
#include <smmintrin.h>

#include <cstring>

#include "dsp/gray_row.h"

void gh_gray_row_sse41(const int32_t* cover, const int32_t* area, int count, int64_t start,
                       bool even_odd, uint8_t* out) noexcept {
    // Within the bound every sum fits 32 bits, so 32-bit lanes give the 64-bit results.
    __m128i carry = _mm_set1_epi32(static_cast<int32_t>(start));
    const __m128i max_level = _mm_set1_epi32(255);
    const __m128i mask511 = _mm_set1_epi32(511);
    const __m128i v512 = _mm_set1_epi32(512);
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cover + i));
        sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 4));
        sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 8));
        sum = _mm_add_epi32(sum, carry);
        carry = _mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(area + i));
        __m128i level = _mm_abs_epi32(_mm_srai_epi32(_mm_sub_epi32(_mm_slli_epi32(sum, 9), a), 9));
        if (even_odd) {
            // min(l, 512 - l) on l mod 512 mirrors above 256; the clamp turns 256 into 255.
            level = _mm_and_si128(level, mask511);
            level = _mm_min_epi32(level, _mm_sub_epi32(v512, level));
        }
        level = _mm_min_epi32(level, max_level);
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(level, zero), zero);
        int32_t packed = _mm_cvtsi128_si32(bytes);
        if (packed == 0) continue;
        int32_t old;
        std::memcpy(&old, out + i, 4);
        const __m128i keep = _mm_cmpeq_epi8(bytes, zero);
        packed =
            _mm_cvtsi128_si32(_mm_or_si128(bytes, _mm_and_si128(keep, _mm_cvtsi32_si128(old))));
        std::memcpy(out + i, &packed, 4);
    }
    if (i < count)
        gh_gray_row_c(cover + i, area + i, count - i, _mm_cvtsi128_si32(carry), even_odd, out + i);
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
