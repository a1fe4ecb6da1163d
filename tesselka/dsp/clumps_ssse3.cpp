// SSSE3 packing of 2 x 1 and 2 x 2 clumps: each clump is a run of 16-bit words (a luma pair per
// luma row, then the Cb, Cr pair), so packing interleaves words; the tail goes to the portable
// kernel.
#include <tmmintrin.h>

#include "dsp/clumps.h"

namespace tesselka {

namespace {

ClumpPackFn portable_2x1;
ClumpPackFn portable_2x2;

void pack_2x1(const uint8_t* const* luma, const uint8_t* cb, const uint8_t* cr, uint8_t* out,
              uint32_t clumps) noexcept {
    uint32_t k = 0;
    for (; k + 16 <= clumps; k += 16) {
        const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma[0] + 2 * k));
        const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma[0] + 2 * k + 16));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + k));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + k));
        const __m128i c0 = _mm_unpacklo_epi8(b, r), c1 = _mm_unpackhi_epi8(b, r);
        __m128i* o = reinterpret_cast<__m128i*>(out + 4 * k);
        _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(y0, c0));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(y0, c0));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(y1, c1));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(y1, c1));
    }
    const uint8_t* rest[1] = {luma[0] + 2 * k};
    portable_2x1(rest, cb + k, cr + k, out + 4 * k, clumps - k);
}

// Byte shuffle picking word w of a source into word position p of the output (-1: zero).
constexpr __m128i words(int p0, int p1, int p2, int p3, int p4, int p5, int p6, int p7) {
    const int w[8] = {p0, p1, p2, p3, p4, p5, p6, p7};
    char b[16] = {};
    for (int i = 0; i < 8; ++i) {
        b[2 * i] = static_cast<char>(w[i] < 0 ? 0x80 : 2 * w[i]);
        b[2 * i + 1] = static_cast<char>(w[i] < 0 ? 0x80 : 2 * w[i] + 1);
    }
    return __m128i{
        static_cast<long long>((uint64_t(uint8_t(b[0]))) | uint64_t(uint8_t(b[1])) << 8 |
                               uint64_t(uint8_t(b[2])) << 16 | uint64_t(uint8_t(b[3])) << 24 |
                               uint64_t(uint8_t(b[4])) << 32 | uint64_t(uint8_t(b[5])) << 40 |
                               uint64_t(uint8_t(b[6])) << 48 | uint64_t(uint8_t(b[7])) << 56),
        static_cast<long long>((uint64_t(uint8_t(b[8]))) | uint64_t(uint8_t(b[9])) << 8 |
                               uint64_t(uint8_t(b[10])) << 16 | uint64_t(uint8_t(b[11])) << 24 |
                               uint64_t(uint8_t(b[12])) << 32 | uint64_t(uint8_t(b[13])) << 40 |
                               uint64_t(uint8_t(b[14])) << 48 | uint64_t(uint8_t(b[15])) << 56)};
}

// Eight clumps of words a (upper luma pair), b (lower luma pair), c (chroma pair) to 48 bytes:
// a0 b0 c0 a1 b1 c1 a2 b2 | c2 a3 b3 c3 a4 b4 c4 a5 | b5 c5 a6 b6 c6 a7 b7 c7.
inline void interleave3(__m128i a, __m128i b, __m128i c, __m128i* o) {
    constexpr int z = -1;
    _mm_storeu_si128(o + 0,
                     _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, words(0, z, z, 1, z, z, 2, z)),
                                               _mm_shuffle_epi8(b, words(z, 0, z, z, 1, z, z, 2))),
                                  _mm_shuffle_epi8(c, words(z, z, 0, z, z, 1, z, z))));
    _mm_storeu_si128(o + 1,
                     _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, words(z, 3, z, z, 4, z, z, 5)),
                                               _mm_shuffle_epi8(b, words(z, z, 3, z, z, 4, z, z))),
                                  _mm_shuffle_epi8(c, words(2, z, z, 3, z, z, 4, z))));
    _mm_storeu_si128(o + 2,
                     _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, words(z, z, 6, z, z, 7, z, z)),
                                               _mm_shuffle_epi8(b, words(5, z, z, 6, z, z, 7, z))),
                                  _mm_shuffle_epi8(c, words(z, 5, z, z, 6, z, z, 7))));
}

void pack_2x2(const uint8_t* const* luma, const uint8_t* cb, const uint8_t* cr, uint8_t* out,
              uint32_t clumps) noexcept {
    uint32_t k = 0;
    for (; k + 16 <= clumps; k += 16) {
        const auto* y0 = reinterpret_cast<const __m128i*>(luma[0] + 2 * k);
        const auto* y1 = reinterpret_cast<const __m128i*>(luma[1] + 2 * k);
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + k));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + k));
        __m128i* o = reinterpret_cast<__m128i*>(out + 6 * k);
        interleave3(_mm_loadu_si128(y0), _mm_loadu_si128(y1), _mm_unpacklo_epi8(b, r), o);
        interleave3(_mm_loadu_si128(y0 + 1), _mm_loadu_si128(y1 + 1), _mm_unpackhi_epi8(b, r),
                    o + 3);
    }
    const uint8_t* rest[2] = {luma[0] + 2 * k, luma[1] + 2 * k};
    portable_2x2(rest, cb + k, cr + k, out + 6 * k, clumps - k);
}

}  // namespace

void clump_dsp_init_ssse3(ClumpDsp* dsp) noexcept {
    ClumpDsp portable;
    clump_dsp_init(&portable);
    portable_2x1 = portable.pack[1][0];
    portable_2x2 = portable.pack[1][1];
    dsp->pack[1][0] = pack_2x1;
    dsp->pack[1][1] = pack_2x2;
}

}  // namespace tesselka
