// AVX2 inverse DCT kernels: eight transforms side by side in 32-bit lanes, with exactly the
// portable kernels' arithmetic (wrapping products and sums, the same shifts and the same
// all-zero shortcuts), so their samples are identical for every input.
#include <immintrin.h>

#include "dsp/idct.h"
#include "dsp/idct_common.h"

namespace dectaval {
namespace {

using V = __m256i;

inline V mul(V a, int32_t c) {
    return _mm256_mullo_epi32(a, _mm256_set1_epi32(c));
}
inline V add(V a, V b) {
    return _mm256_add_epi32(a, b);
}
inline V sub(V a, V b) {
    return _mm256_sub_epi32(a, b);
}
inline V set1(int32_t c) {
    return _mm256_set1_epi32(c);
}

// Lanes where every vector of v[1..n-1] is zero: all ones, else zero.
inline V ac_zero_mask(const V* v, int n) {
    V acc = v[1];
    for (int k = 2; k < n; ++k) acc = _mm256_or_si256(acc, v[k]);
    return _mm256_cmpeq_epi32(acc, _mm256_setzero_si256());
}

// 8 x 8 transpose of 32-bit lanes: out[c] lane r = in[r] lane c.
inline void transpose8(const V in[8], V out[8]) {
    const V t0 = _mm256_unpacklo_epi32(in[0], in[1]);
    const V t1 = _mm256_unpackhi_epi32(in[0], in[1]);
    const V t2 = _mm256_unpacklo_epi32(in[2], in[3]);
    const V t3 = _mm256_unpackhi_epi32(in[2], in[3]);
    const V t4 = _mm256_unpacklo_epi32(in[4], in[5]);
    const V t5 = _mm256_unpackhi_epi32(in[4], in[5]);
    const V t6 = _mm256_unpacklo_epi32(in[6], in[7]);
    const V t7 = _mm256_unpackhi_epi32(in[6], in[7]);
    const V u0 = _mm256_unpacklo_epi64(t0, t2);
    const V u1 = _mm256_unpackhi_epi64(t0, t2);
    const V u2 = _mm256_unpacklo_epi64(t1, t3);
    const V u3 = _mm256_unpackhi_epi64(t1, t3);
    const V u4 = _mm256_unpacklo_epi64(t4, t6);
    const V u5 = _mm256_unpackhi_epi64(t4, t6);
    const V u6 = _mm256_unpacklo_epi64(t5, t7);
    const V u7 = _mm256_unpackhi_epi64(t5, t7);
    out[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    out[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    out[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    out[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    out[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    out[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    out[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    out[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The accurate 8-point transform (see idct8 in idct_common.h), eight at a time.
inline void idct8v(V a, const V x[8], V y[8]) {
    V z1 = mul(add(x[2], x[6]), 4433);
    const V t2 = add(z1, mul(x[2], 6270));
    const V t3 = sub(z1, mul(x[6], 15137));
    const V z4s = _mm256_slli_epi32(x[4], kConstBits);
    const V t0 = add(a, z4s);
    const V t1 = sub(a, z4s);
    const V e0 = add(t0, t2);
    const V e3 = sub(t0, t2);
    const V e1 = add(t1, t3);
    const V e2 = sub(t1, t3);

    const V A = x[7], B = x[5], C = x[3], E = x[1];
    z1 = mul(add(add(A, B), add(C, E)), 9633);
    const V z2 = add(mul(add(A, C), -16069), z1);
    const V z3 = add(mul(add(B, E), -3196), z1);
    const V z4 = mul(add(A, E), -7373);
    const V z5 = mul(add(B, C), -20995);
    const V o0 = add(add(mul(A, 2446), z4), z2);
    const V o3 = add(add(mul(E, 12299), z4), z3);
    const V o1 = add(add(mul(B, 16819), z5), z3);
    const V o2 = add(add(mul(C, 25172), z5), z2);

    y[0] = add(e0, o3);
    y[7] = sub(e0, o3);
    y[1] = add(e1, o2);
    y[6] = sub(e1, o2);
    y[2] = add(e2, o1);
    y[5] = sub(e2, o1);
    y[3] = add(e3, o0);
    y[4] = sub(e3, o0);
}

// Dequantized coefficient rows 0..n-1 (lanes: columns 0..7) and their raw values.
inline void load_rows(const jpeg_coef* coef, const int32_t* q, int n, V raw[8], V d[8]) {
    for (int u = 0; u < n; ++u) {
        raw[u] =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * u)));
        d[u] =
            _mm256_mullo_epi32(raw[u], _mm256_loadu_si256(reinterpret_cast<const V*>(q + 8 * u)));
    }
}

// Column pass of the accurate kernel over 8 columns: intermediate rows (lanes: columns).
inline void column_pass8(const V raw[8], const V d[8], V w[8]) {
    V y[8];
    idct8v(add(_mm256_slli_epi32(d[0], kConstBits), set1(kColumnRound)), d, y);
    const V zero_cols = ac_zero_mask(raw, 8);
    const V dc = _mm256_slli_epi32(d[0], kPass1Bits);
    for (int r = 0; r < 8; ++r) {
        w[r] = _mm256_blendv_epi8(_mm256_srai_epi32(y[r], kColumnShift), dc, zero_cols);
    }
}

// Range-limit lookup done arithmetically: the table maps a 10-bit index i (the value's bits
// above the final shift) to its sign-extended value + 128 clamped to 0..255. Returns the
// sign-extended index + 128; the clamp comes with the saturating packs.
template <int kShift>
inline V range_index(V s) {
    return add(_mm256_srai_epi32(_mm256_slli_epi32(s, 22 - kShift), 22), set1(kCenter));
}

// Writes eight rows of 8 samples from out[j] (lanes: rows) at out_rows[r] + col.
inline void store_rows8(const V v[8], jpeg_sample_array out, int row0, uint32_t col) {
    const V p01 = _mm256_packs_epi32(v[0], v[1]);  // j0, j1 rows 0-3 | rows 4-7
    const V p23 = _mm256_packs_epi32(v[2], v[3]);
    const V p45 = _mm256_packs_epi32(v[4], v[5]);
    const V p67 = _mm256_packs_epi32(v[6], v[7]);
    // Bytes: per 128-bit half, index j * 4 + r for j = 0..3 (x) and j = 4..7 (y).
    const V x = _mm256_packus_epi16(p01, p23);
    const V y = _mm256_packus_epi16(p45, p67);
    // Transpose each 4 x 4 block of bytes to r * 4 + j.
    const V shuf = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8,
                                    12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const V xt = _mm256_shuffle_epi8(x, shuf);
    const V yt = _mm256_shuffle_epi8(y, shuf);
    const V lo = _mm256_unpacklo_epi32(xt, yt);  // rows 0, 1 | rows 4, 5
    const V hi = _mm256_unpackhi_epi32(xt, yt);  // rows 2, 3 | rows 6, 7
    const __m128i r01 = _mm256_castsi256_si128(lo);
    const __m128i r45 = _mm256_extracti128_si256(lo, 1);
    const __m128i r23 = _mm256_castsi256_si128(hi);
    const __m128i r67 = _mm256_extracti128_si256(hi, 1);
    auto put = [&](int r, __m128i v, bool high) {
        auto* dst = reinterpret_cast<__m128i*>(out[row0 + r] + col);
        if (high) {
            _mm_storel_epi64(dst, _mm_unpackhi_epi64(v, v));
        } else {
            _mm_storel_epi64(dst, v);
        }
    };
    put(0, r01, false);
    put(1, r01, true);
    put(2, r23, false);
    put(3, r23, true);
    put(4, r45, false);
    put(5, r45, true);
    put(6, r67, false);
    put(7, r67, true);
}

// Row pass of the accurate kernel on eight intermediate rows given as columns (lanes: rows);
// the results (lanes: rows) for samples 0..7, range-limited.
inline void row_pass8(const V x[8], V s[8]) {
    V y[8];
    idct8v(_mm256_slli_epi32(add(x[0], set1(kRowRound)), kConstBits), x, y);
    const V zero_rows = ac_zero_mask(x, 8);
    const V dc = range_index<kPass1Bits + 3>(add(x[0], set1(kRowRound)));
    for (int j = 0; j < 8; ++j) {
        s[j] = _mm256_blendv_epi8(range_index<kRowShift>(y[j]), dc, zero_rows);
    }
}

void idct_islow_avx2(const jpeg_coef* coef, const void* table, const jpeg_sample*,
                     jpeg_sample_array out, uint32_t col) noexcept {
    V raw[8], d[8], w[8], x[8], s[8];
    load_rows(coef, static_cast<const int32_t*>(table), 8, raw, d);
    column_pass8(raw, d, w);
    transpose8(w, x);
    row_pass8(x, s);
    store_rows8(s, out, 0, col);
}

}  // namespace

void idct_dsp_init_avx2(IdctDsp* dsp) noexcept {
    dsp->islow = idct_islow_avx2;
}

}  // namespace dectaval
