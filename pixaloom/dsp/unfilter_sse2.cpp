// SSE2 unfilter kernels. Sub, Average and Paeth carry a dependency from pixel to pixel, so
// they work one 3- or 4-byte pixel at a time in the low lanes of a register; Up is wide.
#include <emmintrin.h>

#include <cstring>

#include "dsp/unfilter.h"

namespace pixaloom {
namespace {

// Rebuilds raw rows from filtered ones in place. The templates sub, avg and paeth are fixed to 3
// or 4 bytes per pixel and keep the pixel just rebuilt in a register as left neighbour of the
// next, so pixels must go from left to right. They process whole pixels only, so len should be a
// multiple of the pixel size. The exported functions choose that size and ignore their bpp
// argument. Up has no dependency within the row and takes 16 bytes at a time.
inline __m128i load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline void store4(uint8_t* p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}
// Copies exactly 3 bytes, so the last pixel causes no read past the row; v starts at 0 to give the
// fourth byte a defined value.
inline __m128i load3(const uint8_t* p) {
    int32_t v = 0;
    std::memcpy(&v, p, 3);
    return _mm_cvtsi32_si128(v);
}
// The fourth byte belongs to the next pixel, which is still filtered, and must not be overwritten.
inline void store3(uint8_t* p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 3);
}

template <unsigned Bpp>
inline __m128i load_px(const uint8_t* p) {
    if constexpr (Bpp == 4) return load4(p);
    return load3(p);
}
template <unsigned Bpp>
inline void store_px(uint8_t* p, __m128i v) {
    if constexpr (Bpp == 4) {
        store4(p, v);
    } else {
        store3(p, v);
    }
}

template <unsigned Bpp>
void sub(uint8_t* row, size_t len) {
    // Zero stands for the missing pixel left of the first one.
    __m128i a = _mm_setzero_si128();
    size_t i = 0;
    for (; i + Bpp <= len; i += Bpp) {
        a = _mm_add_epi8(a, load_px<Bpp>(row + i));
        store_px<Bpp>(row + i, a);
    }
}

template <unsigned Bpp>
void avg(uint8_t* row, const uint8_t* prev, size_t len) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(1);
    __m128i a = zero;
    for (size_t i = 0; i + Bpp <= len; i += Bpp) {
        const __m128i b = load_px<Bpp>(prev + i);
        // floor((a + b) / 2) = avg_epu8 (which rounds up) minus the carry of the odd sum
        const __m128i av =
            _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), ones));
        // With left 5 and above 8 the prediction is 7 - 1 = 6, and a filtered byte of 252 then
        // wraps to 2.
        a = _mm_add_epi8(av, load_px<Bpp>(row + i));
        store_px<Bpp>(row + i, a);
    }
}

// Callers pass values within -510..510, so negating them cannot overflow.
inline __m128i abs16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}
// if_true where mask, else if_false
inline __m128i select(__m128i mask, __m128i if_true, __m128i if_false) {
    return _mm_or_si128(_mm_and_si128(mask, if_true), _mm_andnot_si128(mask, if_false));
}

template <unsigned Bpp>
void paeth(uint8_t* row, const uint8_t* prev, size_t len) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;  // 16-bit lanes
    // Holds the pixel above-left, which is zero for the first pixel.
    __m128i c = zero;
    for (size_t i = 0; i + Bpp <= len; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(load_px<Bpp>(prev + i), zero);
        const __m128i x = _mm_unpacklo_epi8(load_px<Bpp>(row + i), zero);
        // These are the distances of a + b - c from a, b and c. For a = 7, b = 3, c = 4 they are
        // 1, 3 and 2, so a is predicted.
        const __m128i pa = abs16(_mm_sub_epi16(b, c));
        const __m128i pb = abs16(_mm_sub_epi16(a, c));
        const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        // a when pa <= pb and pa <= pc, else b when pb <= pc, else c
        const __m128i pick_bc = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i bc = select(_mm_cmpgt_epi16(pb, pc), c, b);
        const __m128i pred = select(pick_bc, bc, a);
        // The sum can reach 510 and must wrap modulo 256. Without the mask the pack below would
        // clamp it to 255, and the next pixel would start from a wrong left value.
        a = _mm_and_si128(_mm_add_epi16(x, pred), _mm_set1_epi16(0xff));
        store_px<Bpp>(row + i, _mm_packus_epi16(a, a));
        // Moved only after the prediction is done: this b is the above-left pixel of the next
        // turn.
        c = b;
    }
}

}  // namespace

void unfilter_sub3_sse2(uint8_t* row, const uint8_t*, size_t len, unsigned) noexcept {
    sub<3>(row, len);
}
void unfilter_sub4_sse2(uint8_t* row, const uint8_t*, size_t len, unsigned) noexcept {
    sub<4>(row, len);
}
void unfilter_avg3_sse2(uint8_t* row, const uint8_t* prev, size_t len, unsigned) noexcept {
    avg<3>(row, prev, len);
}
void unfilter_avg4_sse2(uint8_t* row, const uint8_t* prev, size_t len, unsigned) noexcept {
    avg<4>(row, prev, len);
}
void unfilter_paeth3_sse2(uint8_t* row, const uint8_t* prev, size_t len, unsigned) noexcept {
    paeth<3>(row, prev, len);
}
void unfilter_paeth4_sse2(uint8_t* row, const uint8_t* prev, size_t len, unsigned) noexcept {
    paeth<4>(row, prev, len);
}

// Each byte depends only on its own column, so blocks are independent and the pixel size does not
// matter.
void unfilter_up_sse2(uint8_t* row, const uint8_t* prev, size_t len, unsigned) noexcept {
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(r, p));
    }
    for (; i < len; ++i) row[i] = uint8_t(row[i] + prev[i]);
}

}  // namespace pixaloom
