// AVX2 kernels of the compressor's input side. RGB to YCbCr computes the conversion table's
// sums in 32-bit lanes (the same integers: each table entry is its coefficient times the
// sample, plus the rounding and offset terms); the downsampling rows add sample pairs with
// their alternating biases in 16-bit lanes. Every sample equals the portable kernel's; row
// tails go to the portable kernels.
#include <immintrin.h>

#include "dsp/ccolor.h"

namespace dectaval {
namespace {

using V = __m256i;

// Eight 32-bit values 0..255 to eight bytes at out.
inline void store8(jpeg_sample* out, V v) {
    const V w = _mm256_packus_epi32(v, v);  // per lane: v0..3 v0..3 | v4..7 v4..7
    const V b = _mm256_packus_epi16(w, w);
    const V g = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(g));
}

inline V dot(V r, V g, V b, int cr, int cg, int cb, int offset) {
    V s = _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(cr)),
                           _mm256_mullo_epi32(g, _mm256_set1_epi32(cg)));
    s = _mm256_add_epi32(s, _mm256_mullo_epi32(b, _mm256_set1_epi32(cb)));
    return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(offset)), 16);
}

void rgb_ycc_row_avx2(const RgbYccTable* t, const jpeg_sample* in, jpeg_sample* y, jpeg_sample* cb,
                      jpeg_sample* cr, uint32_t width) noexcept {
    constexpr int kChroma = (128 << 16) + 32767;
    const V idx = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    const V mask = _mm256_set1_epi32(0xFF);
    uint32_t i = 0;
    // Each gather reads 4 bytes from a sample on: one more pixel must follow the eight.
    for (; i + 8 < width; i += 8) {
        const int* p = reinterpret_cast<const int*>(in + 3 * i);
        const V r = _mm256_and_si256(_mm256_i32gather_epi32(p, idx, 1), mask);
        const V g = _mm256_and_si256(
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(in + 3 * i + 1), idx, 1), mask);
        const V b = _mm256_and_si256(
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(in + 3 * i + 2), idx, 1), mask);
        store8(y + i, dot(r, g, b, 19595, 38470, 7471, 32768));
        store8(cb + i, dot(r, g, b, -11059, -21709, 32768, kChroma));
        store8(cr + i, dot(r, g, b, 32768, -27439, -5329, kChroma));
    }
    rgb_ycc_row(t, in + 3 * i, y + i, cb + i, cr + i, width - i);
}

// Sixteen 16-bit values 0..255 to sixteen bytes at out.
inline void store16(jpeg_sample* out, V v) {
    const V b = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(b));
}

void h2v1_down_row_avx2(const jpeg_sample* in, jpeg_sample* out, uint32_t out_cols) noexcept {
    const V ones = _mm256_set1_epi8(1);
    const V bias = _mm256_set1_epi32(0x00010000);  // 0, 1, 0, 1 ...
    uint32_t j = 0;
    for (; j + 16 <= out_cols; j += 16) {
        const V a = _mm256_loadu_si256(reinterpret_cast<const V*>(in + 2 * j));
        const V s = _mm256_add_epi16(_mm256_maddubs_epi16(a, ones), bias);
        store16(out + j, _mm256_srli_epi16(s, 1));
    }
    h2v1_down_row(in + 2 * j, out + j, out_cols - j);
}

void h2v2_down_row_avx2(const jpeg_sample* a, const jpeg_sample* b, jpeg_sample* out,
                        uint32_t out_cols) noexcept {
    const V ones = _mm256_set1_epi8(1);
    const V bias = _mm256_set1_epi32(0x00020001);  // 1, 2, 1, 2 ...
    uint32_t j = 0;
    for (; j + 16 <= out_cols; j += 16) {
        const V x = _mm256_loadu_si256(reinterpret_cast<const V*>(a + 2 * j));
        const V y = _mm256_loadu_si256(reinterpret_cast<const V*>(b + 2 * j));
        V s = _mm256_add_epi16(_mm256_maddubs_epi16(x, ones), _mm256_maddubs_epi16(y, ones));
        s = _mm256_add_epi16(s, bias);
        store16(out + j, _mm256_srli_epi16(s, 2));
    }
    h2v2_down_row(a + 2 * j, b + 2 * j, out + j, out_cols - j);
}

}  // namespace

void compress_color_dsp_init_avx2(CompressColorDsp* dsp) noexcept {
    dsp->rgb_ycc = rgb_ycc_row_avx2;
    dsp->h2v1 = h2v1_down_row_avx2;
    dsp->h2v2 = h2v2_down_row_avx2;
}

}  // namespace dectaval
