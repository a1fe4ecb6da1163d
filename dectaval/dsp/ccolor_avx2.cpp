// AVX2 kernels of the compressor's input side. RGB to YCbCr computes the conversion table's
// sums in 32-bit lanes (the same integers: each table entry is its coefficient times the
// sample, plus the rounding and offset terms) from pixels spread by byte shuffles; the downsampling
// rows add sample pairs with their alternating biases in 16-bit lanes. Every sample equals the
// portable kernel's; row tails go to the portable kernels.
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

// Per 128-bit lane: the bytes of four pixels (12 bytes from the lane's start) spread into
// 32-bit lanes, one sample or a pair of samples as two 16-bit halves.
inline V spread(V px, int a, int b) {
    const int8_t z = -1;
    const auto lane = [&](int k) -> int8_t { return int8_t(3 * k); };
    const __m128i m = _mm_setr_epi8(int8_t(lane(0) + a), z, b < 0 ? z : int8_t(lane(0) + b), z,
                                    int8_t(lane(1) + a), z, b < 0 ? z : int8_t(lane(1) + b), z,
                                    int8_t(lane(2) + a), z, b < 0 ? z : int8_t(lane(2) + b), z,
                                    int8_t(lane(3) + a), z, b < 0 ? z : int8_t(lane(3) + b), z);
    return _mm256_shuffle_epi8(px, _mm256_broadcastsi128_si256(m));
}

inline V pair_weights(int lo, int hi) {
    return _mm256_set1_epi32(int32_t(uint32_t(hi) << 16 | (uint32_t(lo) & 0xFFFF)));
}

// The table's sums with 16-bit multiplies: 38470 g = 32767 g + 5703 g, and the weights of
// 32768 as shifts.
void rgb_ycc_row_avx2(const RgbYccTable* t, const jpeg_sample* in, jpeg_sample* y, jpeg_sample* cb,
                      jpeg_sample* cr, uint32_t width) noexcept {
    const V y_rg = pair_weights(19595, 32767), y_gb = pair_weights(5703, 7471);
    const V cb_rg = pair_weights(-11059, -21709), cr_gb = pair_weights(-27439, -5329);
    const V y_offset = _mm256_set1_epi32(32768);
    const V chroma_offset = _mm256_set1_epi32((128 << 16) + 32767);
    // Lane 0 takes bytes 0..15 (pixels 0..3), lane 1 bytes 12..27 (pixels 4..7).
    const V halves = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    uint32_t i = 0;
    // Each step loads 32 bytes: 24 of its eight pixels and 8 beyond them.
    for (; i + 11 <= width; i += 8) {
        const V raw = _mm256_loadu_si256(reinterpret_cast<const V*>(in + 3 * i));
        const V px = _mm256_permutevar8x32_epi32(raw, halves);
        const V rg = spread(px, 0, 1), gb = spread(px, 1, 2);
        const V r = spread(px, 0, -1), b = spread(px, 2, -1);
        V sy = _mm256_add_epi32(_mm256_madd_epi16(rg, y_rg), _mm256_madd_epi16(gb, y_gb));
        V scb = _mm256_add_epi32(_mm256_madd_epi16(rg, cb_rg), _mm256_slli_epi32(b, 15));
        V scr = _mm256_add_epi32(_mm256_madd_epi16(gb, cr_gb), _mm256_slli_epi32(r, 15));
        sy = _mm256_srai_epi32(_mm256_add_epi32(sy, y_offset), 16);
        scb = _mm256_srai_epi32(_mm256_add_epi32(scb, chroma_offset), 16);
        scr = _mm256_srai_epi32(_mm256_add_epi32(scr, chroma_offset), 16);
        store8(y + i, sy);
        store8(cb + i, scb);
        store8(cr + i, scr);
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
