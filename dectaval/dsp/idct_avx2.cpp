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
[[gnu::always_inline]] inline void store_rows8(const V v[8], jpeg_sample_array out, int row0,
                                               uint32_t col) {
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

inline V row_dc_v(V w0) {
    return _mm256_slli_epi32(add(w0, set1(kRowRound)), kConstBits);
}
inline V column_dc_v(V d0) {
    return add(_mm256_slli_epi32(d0, kConstBits), set1(kColumnRound));
}

// Row pass of the accurate 8-point transform on eight intermediate rows given as columns
// (lanes: rows); the results (lanes: rows) for samples 0..7, range-limited. A row whose AC
// entries are zero needs no shortcut here: the transform gives its DC entry throughout, and
// the range index of (x0 + 16) << 13 taken from bit 18 is that of x0 + 16 taken from bit 5.
inline void row_pass8(const V x[8], V s[8]) {
    V y[8];
    idct8v(row_dc_v(x[0]), x, y);
    for (int j = 0; j < 8; ++j) s[j] = range_index<kRowShift>(y[j]);
}

// The 16-point transform eight at a time: the even part from the DC entry and inputs 2, 4,
// 6 (symmetric about the middle), the odd part from inputs 1, 3, 5, 7.
inline void idct16v(V a, const V x[8], V y[16]) {
    const V m1 = mul(x[4], kG16[0][4]);  // 10703
    const V m2 = mul(x[4], kG16[1][4]);  // 4433
    const V p[4] = {add(a, m1), add(a, m2), sub(a, m2), sub(a, m1)};
    V e[8];
    for (int j = 0; j < 4; ++j) {
        const V q = add(mul(x[2], kG16[j][2]), mul(x[6], kG16[j][6]));
        e[j] = add(p[j], q);
        e[7 - j] = sub(p[j], q);
    }
    for (int j = 0; j < 8; ++j) {
        const V o = add(add(mul(x[1], kG16[j][1]), mul(x[3], kG16[j][3])),
                        add(mul(x[5], kG16[j][5]), mul(x[7], kG16[j][7])));
        y[j] = add(e[j], o);
        y[15 - j] = sub(e[j], o);
    }
}

// Row pass of the 16-point transform on eight rows (lanes: rows), stored as two halves.
[[gnu::always_inline]] inline void row_pass16_store(const V x[8], jpeg_sample_array out, int row0,
                                                    uint32_t col) {
    V y[16], s[16];
    idct16v(row_dc_v(x[0]), x, y);
    for (int j = 0; j < 16; ++j) s[j] = range_index<kRowShift>(y[j]);
    store_rows8(s, out, row0, col);
    store_rows8(s + 8, out, row0, col + 8);
}

// 16-point column pass over the 8 columns: 16 intermediate rows.
inline void column_pass16(const V d[8], V w[16]) {
    V y[16];
    idct16v(column_dc_v(d[0]), d, y);
    for (int r = 0; r < 16; ++r) w[r] = _mm256_srai_epi32(y[r], kColumnShift);
}

// kN: coefficients lie in rows and columns 0..kN-1. The rest are zero, and so are the
// intermediate columns kN..7 (a zero column comes out of either column pass as zeros): the
// same arithmetic with those inputs known to be zero.
template <int kN>
inline void load_corner(const jpeg_coef* coef, const void* table, V raw[8], V d[8]) {
    load_rows(coef, static_cast<const int32_t*>(table), kN, raw, d);
    for (int u = kN; u < 8; ++u) raw[u] = d[u] = _mm256_setzero_si256();
}
template <int kN>
inline void clear_columns(V x[8]) {
    for (int j = kN; j < 8; ++j) x[j] = _mm256_setzero_si256();
}

template <int kN>
void idct_islow_avx2(const jpeg_coef* coef, const void* table, const jpeg_sample*,
                     jpeg_sample_array out, uint32_t col) noexcept {
    V raw[8], d[8], w[8], x[8], s[8];
    load_corner<kN>(coef, table, raw, d);
    column_pass8(raw, d, w);
    transpose8(w, x);
    clear_columns<kN>(x);
    row_pass8(x, s);
    store_rows8(s, out, 0, col);
}

template <int kN>
void idct_16x16_avx2(const jpeg_coef* coef, const void* table, const jpeg_sample*,
                     jpeg_sample_array out, uint32_t col) noexcept {
    V raw[8], d[8], w[16], x[8];
    load_corner<kN>(coef, table, raw, d);
    column_pass16(d, w);
    for (int half = 0; half < 2; ++half) {
        transpose8(w + 8 * half, x);
        clear_columns<kN>(x);
        row_pass16_store(x, out, 8 * half, col);
    }
}

void idct_16x8_avx2(const jpeg_coef* coef, const void* table, const jpeg_sample*,
                    jpeg_sample_array out, uint32_t col) noexcept {
    V raw[8], d[8], w[8], x[8];
    load_rows(coef, static_cast<const int32_t*>(table), 8, raw, d);
    column_pass8(raw, d, w);
    transpose8(w, x);
    row_pass16_store(x, out, 0, col);
}

void idct_8x16_avx2(const jpeg_coef* coef, const void* table, const jpeg_sample*,
                    jpeg_sample_array out, uint32_t col) noexcept {
    V raw[8], d[8], w[16], x[8], s[8];
    load_rows(coef, static_cast<const int32_t*>(table), 8, raw, d);
    column_pass16(d, w);
    for (int half = 0; half < 2; ++half) {
        transpose8(w + 8 * half, x);
        row_pass8(x, s);
        store_rows8(s, out, 8 * half, col);
    }
}

// ---- Fast integer kernel: 8-bit constants, products truncated, no rounding anywhere.

inline V fmul(V v, int32_t c) {
    return _mm256_srai_epi32(mul(v, c), 8);
}

inline void aan8v(const V d[8], V y[8]) {
    const V s10 = add(d[0], d[4]);
    const V s11 = sub(d[0], d[4]);
    const V s13 = add(d[2], d[6]);
    const V s12 = sub(fmul(sub(d[2], d[6]), 362), s13);
    const V t0 = add(s10, s13);
    const V t3 = sub(s10, s13);
    const V t1 = add(s11, s12);
    const V t2 = sub(s11, s12);
    const V z13 = add(d[5], d[3]);
    const V z10 = sub(d[5], d[3]);
    const V z11 = add(d[1], d[7]);
    const V z12 = sub(d[1], d[7]);
    const V t7 = add(z11, z13);
    const V q11 = fmul(sub(z11, z13), 362);
    const V z5 = fmul(add(z10, z12), 473);
    const V q10 = sub(fmul(z12, 277), z5);
    const V q12 = add(fmul(z10, -669), z5);
    const V t6 = sub(q12, t7);
    const V t5 = sub(q11, t6);
    const V t4 = add(q10, t5);
    y[0] = add(t0, t7);
    y[7] = sub(t0, t7);
    y[1] = add(t1, t6);
    y[6] = sub(t1, t6);
    y[2] = add(t2, t5);
    y[5] = sub(t2, t5);
    y[3] = sub(t3, t4);
    y[4] = add(t3, t4);
}

void idct_ifast_avx2(const jpeg_coef* coef, const void* table, const jpeg_sample*,
                     jpeg_sample_array out, uint32_t col) noexcept {
    V raw[8], d[8], w[8], x[8], y[8], s[8];
    load_rows(coef, static_cast<const int32_t*>(table), 8, raw, d);
    aan8v(d, y);
    const V zero_cols = ac_zero_mask(raw, 8);
    for (int r = 0; r < 8; ++r) w[r] = _mm256_blendv_epi8(y[r], d[0], zero_cols);
    transpose8(w, x);
    aan8v(x, y);
    const V zero_rows = ac_zero_mask(x, 8);
    const V dc = range_index<5>(x[0]);
    for (int j = 0; j < 8; ++j) s[j] = _mm256_blendv_epi8(range_index<5>(y[j]), dc, zero_rows);
    store_rows8(s, out, 0, col);
}

// ---- Floating-point kernel: single precision in the portable kernel's order of operations.

using F = __m256;

inline void aan8f(const F d[8], F y[8]) {
    const F c1414 = _mm256_set1_ps(1.414213562f);
    const F t10 = _mm256_add_ps(d[0], d[4]);
    const F t11 = _mm256_sub_ps(d[0], d[4]);
    const F t13 = _mm256_add_ps(d[2], d[6]);
    const F t12 = _mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(d[2], d[6]), c1414), t13);
    const F t0 = _mm256_add_ps(t10, t13);
    const F t3 = _mm256_sub_ps(t10, t13);
    const F t1 = _mm256_add_ps(t11, t12);
    const F t2 = _mm256_sub_ps(t11, t12);
    const F z13 = _mm256_add_ps(d[5], d[3]);
    const F z10 = _mm256_sub_ps(d[5], d[3]);
    const F z11 = _mm256_add_ps(d[1], d[7]);
    const F z12 = _mm256_sub_ps(d[1], d[7]);
    const F t7 = _mm256_add_ps(z11, z13);
    const F z5 = _mm256_mul_ps(_mm256_add_ps(z10, z12), _mm256_set1_ps(1.847759065f));
    const F q12 = _mm256_sub_ps(z5, _mm256_mul_ps(z10, _mm256_set1_ps(2.613125930f)));
    const F q10 = _mm256_sub_ps(z5, _mm256_mul_ps(z12, _mm256_set1_ps(1.082392200f)));
    const F t6 = _mm256_sub_ps(q12, t7);
    const F t5 = _mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(z11, z13), c1414), t6);
    const F t4 = _mm256_sub_ps(q10, t5);
    y[0] = _mm256_add_ps(t0, t7);
    y[7] = _mm256_sub_ps(t0, t7);
    y[1] = _mm256_add_ps(t1, t6);
    y[6] = _mm256_sub_ps(t1, t6);
    y[2] = _mm256_add_ps(t2, t5);
    y[5] = _mm256_sub_ps(t2, t5);
    y[3] = _mm256_add_ps(t3, t4);
    y[4] = _mm256_sub_ps(t3, t4);
}

inline void transpose8f(const F in[8], F out[8]) {
    V a[8], b[8];
    for (int i = 0; i < 8; ++i) a[i] = _mm256_castps_si256(in[i]);
    transpose8(a, b);
    for (int i = 0; i < 8; ++i) out[i] = _mm256_castsi256_ps(b[i]);
}

void idct_float_avx2(const jpeg_coef* coef, const void* table, const jpeg_sample*,
                     jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const float*>(table);
    V raw[8];
    F d[8], y[8], w[8], x[8];
    for (int u = 0; u < 8; ++u) {
        raw[u] =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * u)));
        d[u] = _mm256_mul_ps(_mm256_cvtepi32_ps(raw[u]), _mm256_loadu_ps(q + 8 * u));
    }
    aan8f(d, y);
    const F zero_cols = _mm256_castsi256_ps(ac_zero_mask(raw, 8));
    for (int r = 0; r < 8; ++r) w[r] = _mm256_blendv_ps(y[r], d[0], zero_cols);
    transpose8f(w, x);
    x[0] = _mm256_add_ps(x[0], _mm256_set1_ps(128.5f));
    aan8f(x, y);
    // Truncation to integers, masked to 10 bits; the table maps 0..255 to itself, 256..639
    // to 255 and 640..1023 to 0, which the signed value clamped to 0..255 reproduces.
    V s[8];
    for (int j = 0; j < 8; ++j) {
        const V i = _mm256_and_si256(_mm256_cvttps_epi32(y[j]), set1(kRangeMask));
        // i < 640 keeps i (clamped by the packs), i >= 640 becomes negative (0 after packs).
        const V wrapped =
            _mm256_sub_epi32(i, _mm256_and_si256(_mm256_cmpgt_epi32(i, set1(639)), set1(1024)));
        s[j] = wrapped;
    }
    store_rows8(s, out, 0, col);
}

}  // namespace

void idct_dsp_init_avx2(IdctDsp* dsp) noexcept {
    dsp->ifast = idct_ifast_avx2;
    dsp->flt = idct_float_avx2;
    dsp->islow = idct_islow_avx2<8>;
    dsp->islow_corner = idct_islow_avx2<4>;
    dsp->sized[7][7] = idct_islow_avx2<8>;
    dsp->sized[15][15] = idct_16x16_avx2<8>;
    dsp->corner_16x16 = idct_16x16_avx2<4>;
    dsp->sized[15][7] = idct_16x8_avx2;
    dsp->sized[7][15] = idct_8x16_avx2;
}

}  // namespace dectaval
