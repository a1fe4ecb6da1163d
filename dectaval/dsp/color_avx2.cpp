// AVX2 colour conversion and upsampling rows. The YCbCr offsets are computed with the
// portable tables' formulas in 32-bit lanes (the same integers), and the range-limit lookup
// becomes the saturating packs (sums stay within -256..511, where the table clamps to
// 0..255), so every sample equals the portable kernel's. Row tails go to the portable kernels.
#include <immintrin.h>

#include <array>

#include "dsp/color.h"

namespace dectaval {
namespace {

using V = __m256i;

// Red, green and blue offsets of eight chroma pairs (32-bit lanes).
struct Offsets {
    V r, g, b;
};

inline Offsets offsets8(__m128i cb8, __m128i cr8) {
    const V c128 = _mm256_set1_epi32(128);
    const V half = _mm256_set1_epi32(32768);
    const V cb = _mm256_sub_epi32(_mm256_cvtepu8_epi32(cb8), c128);
    const V cr = _mm256_sub_epi32(_mm256_cvtepu8_epi32(cr8), c128);
    Offsets o;
    o.r = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(cr, _mm256_set1_epi32(91881)), half), 16);
    o.b = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(cb, _mm256_set1_epi32(116130)), half), 16);
    o.g = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cb, _mm256_set1_epi32(-22554)),
                                          _mm256_mullo_epi32(cr, _mm256_set1_epi32(-46802))),
                         half),
        16);
    return o;
}

// 32 offsets (four groups of eight, 32-bit) as 32 signed 16-bit values in order, in two
// vectors of 16.
inline void pack_offsets(const V o[4], V* lo, V* hi) {
    *lo = _mm256_permute4x64_epi64(_mm256_packs_epi32(o[0], o[1]), 0xD8);
    *hi = _mm256_permute4x64_epi64(_mm256_packs_epi32(o[2], o[3]), 0xD8);
}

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

void ycc_rgb_row_avx2(const YccTables* t, const jpeg_sample* limit, const jpeg_sample* y,
                      const jpeg_sample* cb, const jpeg_sample* cr, jpeg_sample* out,
                      uint32_t width) noexcept {
    uint32_t col = 0;
    for (; col + 32 <= width; col += 32) {
        V r[4], g[4], b[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + col + 8 * k));
            const __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + col + 8 * k));
            const Offsets o = offsets8(cb8, cr8);
            r[k] = o.r;
            g[k] = o.g;
            b[k] = o.b;
        }
        V rl, rh, gl, gh, bl, bh;
        pack_offsets(r, &rl, &rh);
        pack_offsets(g, &gl, &gh);
        pack_offsets(b, &bl, &bh);
        const V y0 = _mm256_cvtepu8_epi16(load16(y + col));
        const V y1 = _mm256_cvtepu8_epi16(load16(y + col + 16));
        store_rgb16(out + 3 * col, add_sat(y0, rl), add_sat(y0, gl), add_sat(y0, bl));
        store_rgb16(out + 3 * col + 48, add_sat(y1, rh), add_sat(y1, gh), add_sat(y1, bh));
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
    uint32_t col = 0;  // luma column; chroma at col / 2
    for (; col + 32 <= width; col += 32) {
        const uint32_t c = col / 2;
        const Offsets o0 = offsets8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + c)),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + c)));
        const Offsets o1 = offsets8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + c + 8)),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + c + 8)));
        auto pack16 = [](V a, V b) {
            return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
        };
        V rl, rh, gl, gh, bl, bh;
        duplicate(pack16(o0.r, o1.r), &rl, &rh);
        duplicate(pack16(o0.g, o1.g), &gl, &gh);
        duplicate(pack16(o0.b, o1.b), &bl, &bh);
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
