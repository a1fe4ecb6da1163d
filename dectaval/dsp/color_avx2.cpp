// AVX2 colour conversion and upsampling rows. The YCbCr offsets are computed with the
// portable tables' formulas in 16-bit lanes (the same integers), and the range-limit lookup
// becomes the saturating packs (sums stay within -256..511, where the table clamps to
// 0..255), so every sample equals the portable kernel's. Row tails go to the portable kernels.
#include <immintrin.h>

#include <array>

#include "dsp/color.h"

namespace dectaval {
namespace {

using V = __m256i;

// Red, green and blue offsets of 16 chroma pairs (16-bit lanes).
struct Offsets {
    V r, g, b;
};

// Saturating sum of 16 samples (16-bit) and 16 offsets, as 16 bytes.
inline __m128i add_sat(V luma16, V off16) {
    const V sum = _mm256_add_epi16(luma16, off16);
    const V packed = _mm256_packus_epi16(sum, sum);  // bytes 0-7 | 8-15 in each half
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
}

// Interleaves 16 red, green and blue bytes into 48 bytes of RGB.
constexpr std::array<std::array<std::array<int8_t, 16>, 3>, 3> make_masks() {
    std::array<std::array<std::array<int8_t, 16>, 3>, 3> m{};
    for (int chunk = 0; chunk < 3; ++chunk) {
        for (int channel = 0; channel < 3; ++channel) {
            for (int j = 0; j < 16; ++j) {
                const int i = 16 * chunk + j;
                m[size_t(chunk)][size_t(channel)][size_t(j)] =
                    int8_t(i % 3 == channel ? i / 3 : -128);
            }
        }
    }
    return m;
}
constexpr auto kMasks = make_masks();

inline void store_rgb16(jpeg_sample* out, __m128i r, __m128i g, __m128i b) {
    const __m128i src[3] = {r, g, b};
    for (int chunk = 0; chunk < 3; ++chunk) {
        __m128i v = _mm_setzero_si128();
        for (int channel = 0; channel < 3; ++channel) {
            const __m128i mask = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(kMasks[size_t(chunk)][size_t(channel)].data()));
            v = _mm_or_si128(v, _mm_shuffle_epi8(src[channel], mask));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * chunk), v);
    }
}

inline __m128i load16(const jpeg_sample* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// (c * x + 32768) >> 16 for 16 signed 16-bit x: the high half of the 32-bit product, plus
// the top bit of its low half.
inline V mul_round16(V x, int16_t c) {
    const V k = _mm256_set1_epi16(c);
    return _mm256_add_epi16(_mm256_mulhi_epi16(x, k),
                            _mm256_srli_epi16(_mm256_mullo_epi16(x, k), 15));
}

// The offsets of 16 chroma pairs (samples - 128, 16-bit lanes), in 16-bit lanes: the tables'
// constants split into whole multiples of 65536 (exact in x) and parts below 2^15.
// 91881 = 65536 + 26345; 116130 = 131072 - 14942; for green, -46802 = -65536 + 18734, and
// -22554 cb + 18734 cr + 32768 comes from one multiply-add of the pairs in 32-bit lanes.
inline Offsets offsets16(V cb, V cr) {
    const V gk = _mm256_set1_epi32(int32_t(uint32_t(18734) << 16 | uint16_t(-22554)));
    const V half = _mm256_set1_epi32(32768);
    const V glo = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(cb, cr), gk), half), 16);
    const V ghi = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(cb, cr), gk), half), 16);
    Offsets o;
    o.r = _mm256_add_epi16(cr, mul_round16(cr, 26345));
    o.g = _mm256_sub_epi16(_mm256_packs_epi32(glo, ghi), cr);
    o.b = _mm256_add_epi16(_mm256_add_epi16(cb, cb), mul_round16(cb, -14942));
    return o;
}

void ycc_rgb_row_avx2(const YccTables* t, const jpeg_sample* limit, const jpeg_sample* y,
                      const jpeg_sample* cb, const jpeg_sample* cr, jpeg_sample* out,
                      uint32_t width) noexcept {
    const V c128 = _mm256_set1_epi16(128);
    uint32_t col = 0;
    for (; col + 32 <= width; col += 32) {
        for (int half = 0; half < 2; ++half) {
            const uint32_t c = col + 16 * uint32_t(half);
            const V luma = _mm256_cvtepu8_epi16(load16(y + c));
            const Offsets o =
                offsets16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(load16(cb + c)), c128),
                          _mm256_sub_epi16(_mm256_cvtepu8_epi16(load16(cr + c)), c128));
            store_rgb16(out + 3 * c, add_sat(luma, o.r), add_sat(luma, o.g), add_sat(luma, o.b));
        }
    }
    if (col < width) ycc_rgb_row(t, limit, y + col, cb + col, cr + col, out + 3 * col, width - col);
}

// Each of 16 offsets twice: offsets for 32 luma samples.
inline void duplicate(V off16, V* lo, V* hi) {
    const V a = _mm256_unpacklo_epi16(off16, off16);  // 0 0 1 1 2 2 3 3 | 8 8 .. 11 11
    const V b = _mm256_unpackhi_epi16(off16, off16);  // 4 4 .. 7 7 | 12 12 .. 15 15
    *lo = _mm256_permute2x128_si256(a, b, 0x20);
    *hi = _mm256_permute2x128_si256(a, b, 0x31);
}

void h2v1_merged_row_avx2(const YccTables* t, const jpeg_sample* limit, const jpeg_sample* y,
                          const jpeg_sample* cb, const jpeg_sample* cr, jpeg_sample* out,
                          uint32_t width) noexcept {
    const V c128 = _mm256_set1_epi16(128);
    uint32_t col = 0;  // luma column; chroma at col / 2
    for (; col + 32 <= width; col += 32) {
        const uint32_t c = col / 2;
        const Offsets o = offsets16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(load16(cb + c)), c128),
                                    _mm256_sub_epi16(_mm256_cvtepu8_epi16(load16(cr + c)), c128));
        V rl, rh, gl, gh, bl, bh;
        duplicate(o.r, &rl, &rh);
        duplicate(o.g, &gl, &gh);
        duplicate(o.b, &bl, &bh);
        const V y0 = _mm256_cvtepu8_epi16(load16(y + col));
        const V y1 = _mm256_cvtepu8_epi16(load16(y + col + 16));
        store_rgb16(out + 3 * col, add_sat(y0, rl), add_sat(y0, gl), add_sat(y0, bl));
        store_rgb16(out + 3 * col + 48, add_sat(y1, rh), add_sat(y1, gh), add_sat(y1, bh));
    }
    if (col < width) {
        h2v1_merged_row(t, limit, y + col, cb + col / 2, cr + col / 2, out + 3 * col, width - col);
    }
}

void h2v1_expand_row_avx2(const jpeg_sample* in, jpeg_sample* out, uint32_t out_width) noexcept {
    uint32_t i = 0;
    for (; i + 64 <= out_width; i += 64) {
        const V v = _mm256_permute4x64_epi64(
            _mm256_loadu_si256(reinterpret_cast<const V*>(in + i / 2)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<V*>(out + i), _mm256_unpacklo_epi8(v, v));
        _mm256_storeu_si256(reinterpret_cast<V*>(out + i + 32), _mm256_unpackhi_epi8(v, v));
    }
    if (i < out_width) h2v1_expand_row(in + i / 2, out + i, out_width - i);
}

}  // namespace

void color_dsp_init_avx2(ColorDsp* dsp) noexcept {
    dsp->ycc_rgb = ycc_rgb_row_avx2;
    dsp->h2v1_merged = h2v1_merged_row_avx2;
    dsp->h2v1_expand = h2v1_expand_row_avx2;
}

}  // namespace dectaval
