// AVX2 inverse DCT: the shared 8-point transform on eight rows or columns at once, with two
// 8x8 transposes of 32-bit lanes; and the transform fused with the store or the addition, as
// the SSE2 kernels do it (pmaddwd with the folded matrix, row results as 16 bits) two rows or
// all eight columns at once.
#include <immintrin.h>

#include "dsp/idct.h"
#include "dsp/idct_common.h"

namespace cinaro {
namespace {

struct V {
    __m256i v;
    V() = default;
    V(__m256i x) : v(x) {}                     // NOLINT: implicit by design
    V(int32_t c) : v(_mm256_set1_epi32(c)) {}  // NOLINT: implicit by design
    friend V operator+(V a, V b) { return _mm256_add_epi32(a.v, b.v); }
    friend V operator-(V a, V b) { return _mm256_sub_epi32(a.v, b.v); }
    friend V operator*(V a, V b) { return _mm256_mullo_epi32(a.v, b.v); }
    friend V operator<<(V a, int n) { return _mm256_slli_epi32(a.v, n); }
};

void transpose(V* m) {
    const __m256i t0 = _mm256_unpacklo_epi32(m[0].v, m[1].v);
    const __m256i t1 = _mm256_unpackhi_epi32(m[0].v, m[1].v);
    const __m256i t2 = _mm256_unpacklo_epi32(m[2].v, m[3].v);
    const __m256i t3 = _mm256_unpackhi_epi32(m[2].v, m[3].v);
    const __m256i t4 = _mm256_unpacklo_epi32(m[4].v, m[5].v);
    const __m256i t5 = _mm256_unpackhi_epi32(m[4].v, m[5].v);
    const __m256i t6 = _mm256_unpacklo_epi32(m[6].v, m[7].v);
    const __m256i t7 = _mm256_unpackhi_epi32(m[6].v, m[7].v);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    m[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    m[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    m[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    m[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    m[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    m[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    m[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    m[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

V descale(V x, int shift) {
    return _mm256_srai_epi32(_mm256_add_epi32(x.v, _mm256_set1_epi32(1 << (shift - 1))), shift);
}

using idct::kRowPairs;
using idct::pair;

__m256i row_pairs(int n) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kRowPairs.lanes[n]));
}

// Rows r and r + 4 of the block in the two halves, their words reordered to the pairs
// (d0, d2), (d1, d3), (d4, d6), (d5, d7), of which the first Pairs are used (the words of the
// others are 0). The results as 16 bits, in order.
template <int Pairs>
[[gnu::always_inline]] inline __m256i row_pass(const int16_t* row) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32));
    __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    x = _mm256_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
    x = _mm256_shufflehi_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
    __m256i e = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(x, 0x00), row_pairs(0)),
                                 _mm256_set1_epi32(1 << (idct::kRowShift - 1)));
    __m256i o = _mm256_madd_epi16(_mm256_shuffle_epi32(x, 0x55), row_pairs(1));
    if constexpr (Pairs > 2) {
        e = _mm256_add_epi32(e, _mm256_madd_epi16(_mm256_shuffle_epi32(x, 0xAA), row_pairs(2)));
    }
    if constexpr (Pairs > 3) {
        o = _mm256_add_epi32(o, _mm256_madd_epi16(_mm256_shuffle_epi32(x, 0xFF), row_pairs(3)));
    }
    const __m256i sum = _mm256_srai_epi32(_mm256_add_epi32(e, o), idct::kRowShift);
    const __m256i diff = _mm256_srai_epi32(_mm256_sub_epi32(e, o), idct::kRowShift);
    return _mm256_packs_epi32(sum, _mm256_shuffle_epi32(diff, 0x1B));
}

// w[r] = rows r and r + 4 of the row pass, for the first rows rows (the others 0).
template <int Pairs>
[[gnu::always_inline]] inline void row_passes(const int16_t* block, int rows, __m256i* w) {
    const int pairs = rows < 4 ? rows : 4;
#pragma GCC unroll 8
    for (int r = 0; r < 4; ++r) {
        w[r] = r < pairs ? row_pass<Pairs>(block + 8 * r) : _mm256_setzero_si256();
    }
}

// Rows i and i + 4 interleaved word by word: columns 0 to 3 in the low half, 4 to 7 in the
// high half, as pmaddwd pairs.
__m256i interleave(__m256i w) {
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0,
                                           1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(w, 0xD8), order);
}

// All eight columns: out[r] is output row r as 32 bits. Rows 2, 3, 6 and 7 are taken as 0
// unless Deep.
template <bool Deep>
[[gnu::always_inline]] inline void column_pass(const __m256i* w, __m256i* out) {
    const __m256i p04 = interleave(w[0]), p15 = interleave(w[1]);
    const __m256i round = _mm256_set1_epi32(1 << (idct::kColumnShift - 1));
    const __m256i t0 =
        _mm256_add_epi32(_mm256_madd_epi16(p04, _mm256_set1_epi32(pair(0, 0, 4))), round);
    const __m256i t1 =
        _mm256_add_epi32(_mm256_madd_epi16(p04, _mm256_set1_epi32(pair(1, 0, 4))), round);
    __m256i e[4] = {t0, t1, t1, t0};
    __m256i p26 = _mm256_setzero_si256(), p37 = _mm256_setzero_si256();
    if constexpr (Deep) {
        p26 = interleave(w[2]);
        p37 = interleave(w[3]);
        const __m256i t3 = _mm256_madd_epi16(p26, _mm256_set1_epi32(pair(0, 2, 6)));
        const __m256i t2 = _mm256_madd_epi16(p26, _mm256_set1_epi32(pair(1, 2, 6)));
        e[0] = _mm256_add_epi32(t0, t3);
        e[1] = _mm256_add_epi32(t1, t2);
        e[2] = _mm256_sub_epi32(t1, t2);
        e[3] = _mm256_sub_epi32(t0, t3);
    }
#pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) {
        __m256i o = _mm256_madd_epi16(p15, _mm256_set1_epi32(pair(k, 1, 5)));
        if constexpr (Deep) {
            o = _mm256_add_epi32(o, _mm256_madd_epi16(p37, _mm256_set1_epi32(pair(k, 3, 7))));
        }
        out[k] = _mm256_srai_epi32(_mm256_add_epi32(e[k], o), idct::kColumnShift);
        out[7 - k] = _mm256_srai_epi32(_mm256_sub_epi32(e[k], o), idct::kColumnShift);
    }
}

__m128i load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

void store8(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// rows[i] holds output rows 2i and 2i + 1 as 16 bits; clamped to 0..255 into dst, or added to
// it first.
template <bool Add>
[[gnu::always_inline]] inline void store_rows(const __m256i* rows, uint8_t* dst, ptrdiff_t stride) {
#pragma GCC unroll 8
    for (int i = 0; i < 4; i += 2, dst += 4 * stride) {
        __m256i a = rows[i], b = rows[i + 1];
        if constexpr (Add) {
            // Saturating: a sum beyond the 16-bit range clamps the same way.
            const __m128i d01 = _mm_unpacklo_epi64(load8(dst), load8(dst + stride));
            const __m128i d23 =
                _mm_unpacklo_epi64(load8(dst + 2 * stride), load8(dst + 3 * stride));
            a = _mm256_adds_epi16(a, _mm256_cvtepu8_epi16(d01));
            b = _mm256_adds_epi16(b, _mm256_cvtepu8_epi16(d23));
        }
        // Per half: rows 2i and 2i + 2, then 2i + 1 and 2i + 3.
        const __m256i p = _mm256_packus_epi16(a, b);
        const __m128i even = _mm256_castsi256_si128(p), odd = _mm256_extracti128_si256(p, 1);
        store8(dst, even);
        store8(dst + stride, odd);
        store8(dst + 2 * stride, _mm_srli_si128(even, 8));
        store8(dst + 3 * stride, _mm_srli_si128(odd, 8));
    }
}

template <bool Add>
void idct_store_avx2(int16_t* block, int rows, int cols, bool wide, uint8_t* dst,
                     ptrdiff_t stride) noexcept {
    __m256i out[4];
    if (wide) {
        // Row results beyond 16 bits: the transform in 32-bit lanes, then the store.
        video_idct_avx2(block);
#pragma GCC unroll 8
        for (int i = 0; i < 4; ++i) {
            out[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * i));
        }
        store_rows<Add>(out, dst, stride);
        return;
    }
    __m256i w[4];
    idct::with_row_pairs(cols, [&]<int Pairs>() { row_passes<Pairs>(block, rows, w); });
    __m256i r32[8];
    if (rows > 2) {
        column_pass<true>(w, r32);
    } else {
        column_pass<false>(w, r32);
    }
// packs works per half: restore the order of the two rows.
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        out[i] = _mm256_permute4x64_epi64(_mm256_packs_epi32(r32[2 * i], r32[2 * i + 1]), 0xD8);
    }
    store_rows<Add>(out, dst, stride);
}

}  // namespace

void video_idct_avx2_init(VideoIdctDsp* dsp) noexcept {
    dsp->full = video_idct_avx2;
    dsp->put = idct_store_avx2<false>;
    dsp->add = idct_store_avx2<true>;
}

void video_idct_avx2(int16_t* block) noexcept {
    V m[8], out[8];
    for (int r = 0; r < 8; ++r) {
        m[r] =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)));
    }
    // Row pass: lanes are rows, m[k] the k-th coefficient of each.
    transpose(m);
    idct::transform8(m, out);
    for (int k = 0; k < 8; ++k) m[k] = descale(out[k], idct::kRowShift);
    // m[k] now holds column k of the row results; back to rows for the column pass.
    transpose(m);
    idct::transform8(m, out);
    for (int r = 0; r < 8; r += 2) {
        const __m256i lo = descale(out[r], idct::kColumnShift).v;
        const __m256i hi = descale(out[r + 1], idct::kColumnShift).v;
        // packs works per 128-bit half: restore the order of the two rows.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * r), packed);
    }
}

}  // namespace cinaro
