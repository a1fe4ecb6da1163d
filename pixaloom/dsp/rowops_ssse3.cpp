// SSSE3 row transformation kernels: byte shuffles for the swaps, 32-bit lanes for scaling.
#include <tmmintrin.h>

#include "dsp/rowops.h"

namespace pixaloom {

// Swaps sample bytes, exchanges red and blue, and scales 16-bit samples to 8 bits, all in place,
// taking 16 input bytes per step at any alignment. The two swaps pass their remainder, possibly
// zero elements, to the portable kernels, while scaling finishes in its own loop.
void swap16_ssse3(uint8_t* row, size_t samples) noexcept {
    const __m128i shuffle = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    size_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        __m128i* p = reinterpret_cast<__m128i*>(row + 2 * i);
        _mm_storeu_si128(p, _mm_shuffle_epi8(_mm_loadu_si128(p), shuffle));
    }
    swap16_c(row + 2 * i, samples - i);
}

void bgr8x4_ssse3(uint8_t* row, size_t pixels) noexcept {
    // Bytes 0 and 2 of each pixel trade places; byte 3, the alpha, stays.
    const __m128i shuffle = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(row + 4 * i);
        _mm_storeu_si128(p, _mm_shuffle_epi8(_mm_loadu_si128(p), shuffle));
    }
    bgr8x4_c(row + 4 * i, pixels - i);
}

void scale16_ssse3(uint8_t* row, size_t samples) noexcept {
    // (v * 255 + 32895) >> 16 equals the nearest integer to v * 255 / 65535.
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi32(32895);
    size_t i = 0;
    // Output bytes trail the input, so writing 8 bytes after reading 16 is safe in place.
    for (; i + 8 <= samples; i += 8) {
        const __m128i v =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i)), swap);
        // Zero-extended to 32 bits, because v * 255 + 32895 can reach 16744320.
        __m128i lo = _mm_unpacklo_epi16(v, zero);
        __m128i hi = _mm_unpackhi_epi16(v, zero);
        // Forms v * 255 as (v << 8) - v, for SSSE3 lacks a low 32-bit multiply.
        lo = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(lo, 8), lo), bias), 16);
        hi = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(hi, 8), hi), bias), 16);
        // Both packs saturate, but the values are at most 255 and pass unchanged.
        const __m128i words = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), _mm_packus_epi16(words, words));
    }
    for (; i < samples; ++i) {
        // Must round as the block loop does: v = 128 gives 65535 >> 16 = 0, and v = 129 gives
        // 65790 >> 16 = 1.
        const unsigned v = (unsigned(row[2 * i]) << 8) | row[2 * i + 1];
        row[i] = uint8_t((v * 255 + 32895) >> 16);
    }
}

}  // namespace pixaloom
