// SSE2 inverse DCT fused with the store or the addition. Each row goes through pmaddwd with
// the folded matrix of the transform (exact in wrapping 32-bit arithmetic, as the portable
// kernel computes), its results kept as 16 bits where the shape says they fit; the columns go
// eight at a time, the same way. Only the rows and columns the shape leaves non-zero are
// transformed.
#include <emmintrin.h>

#include "dsp/idct.h"
#include "dsp/idct_common.h"

namespace cinaro {
namespace {

using idct::kRowPairs;
using idct::pair;

[[gnu::always_inline]] inline __m128i row_pairs(int n) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kRowPairs.lanes[n]));
}

// One row, its words reordered to the pairs (d0, d2), (d1, d3), (d4, d6), (d5, d7), of which
// the first Pairs are used (the words of the others are 0). The results as 16 bits, in order.
template <int Pairs>
[[gnu::always_inline]] inline __m128i row_pass(const int16_t* in) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
    x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
    __m128i e = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(x, 0x00), row_pairs(0)),
                              _mm_set1_epi32(1 << (idct::kRowShift - 1)));
    __m128i o = _mm_madd_epi16(_mm_shuffle_epi32(x, 0x55), row_pairs(1));
    if constexpr (Pairs > 2) {
        e = _mm_add_epi32(e, _mm_madd_epi16(_mm_shuffle_epi32(x, 0xAA), row_pairs(2)));
    }
    if constexpr (Pairs > 3) {
        o = _mm_add_epi32(o, _mm_madd_epi16(_mm_shuffle_epi32(x, 0xFF), row_pairs(3)));
    }
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(e, o), idct::kRowShift);
    const __m128i hi = _mm_srai_epi32(_mm_sub_epi32(e, o), idct::kRowShift);
    return _mm_packs_epi32(lo, _mm_shuffle_epi32(hi, 0x1B));
}

// The first rows rows of block into w as 16 bits, the others 0.
template <int Pairs>
[[gnu::always_inline]] inline void row_passes(const int16_t* block, int rows, __m128i* w) {
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        w[r] = r < rows ? row_pass<Pairs>(block + 8 * r) : _mm_setzero_si128();
    }
}

// Four columns of the rows' results: p04 holds the pairs of rows 0 and 4, and so on; rows 5 and
// 7 are taken as 0 unless Tall. out[r] is output row r as 32 bits.
template <bool Tall>
[[gnu::always_inline]] inline void column_half(__m128i p04, __m128i p26, __m128i p13, __m128i p57,
                                               __m128i* out) {
    const __m128i round = _mm_set1_epi32(1 << (idct::kColumnShift - 1));
    const __m128i t0 = _mm_add_epi32(_mm_madd_epi16(p04, _mm_set1_epi32(pair(0, 0, 4))), round);
    const __m128i t1 = _mm_add_epi32(_mm_madd_epi16(p04, _mm_set1_epi32(pair(1, 0, 4))), round);
    const __m128i t3 = _mm_madd_epi16(p26, _mm_set1_epi32(pair(0, 2, 6)));
    const __m128i t2 = _mm_madd_epi16(p26, _mm_set1_epi32(pair(1, 2, 6)));
    const __m128i e[4] = {_mm_add_epi32(t0, t3), _mm_add_epi32(t1, t2), _mm_sub_epi32(t1, t2),
                          _mm_sub_epi32(t0, t3)};
#pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) {
        __m128i o = _mm_madd_epi16(p13, _mm_set1_epi32(pair(k, 1, 3)));
        if constexpr (Tall)
            o = _mm_add_epi32(o, _mm_madd_epi16(p57, _mm_set1_epi32(pair(k, 5, 7))));
        out[k] = _mm_srai_epi32(_mm_add_epi32(e[k], o), idct::kColumnShift);
        out[7 - k] = _mm_srai_epi32(_mm_sub_epi32(e[k], o), idct::kColumnShift);
    }
}

template <bool Tall>
[[gnu::always_inline]] inline void column_pass(const __m128i* w, __m128i* rows) {
    __m128i lo[8], hi[8];
    column_half<Tall>(_mm_unpacklo_epi16(w[0], w[4]), _mm_unpacklo_epi16(w[2], w[6]),
                      _mm_unpacklo_epi16(w[1], w[3]), _mm_unpacklo_epi16(w[5], w[7]), lo);
    column_half<Tall>(_mm_unpackhi_epi16(w[0], w[4]), _mm_unpackhi_epi16(w[2], w[6]),
                      _mm_unpackhi_epi16(w[1], w[3]), _mm_unpackhi_epi16(w[5], w[7]), hi);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) rows[r] = _mm_packs_epi32(lo[r], hi[r]);
}

__m128i load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

void store8(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Eight rows of 16-bit results clamped to 0..255 into dst, or added to it first.
template <bool Add>
[[gnu::always_inline]] inline void store_rows(const __m128i* rows, uint8_t* dst, ptrdiff_t stride) {
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2, dst += 2 * stride) {
        __m128i a = rows[i], b = rows[i + 1];
        if constexpr (Add) {
            // Saturating: a sum beyond the 16-bit range clamps the same way.
            a = _mm_adds_epi16(a, _mm_unpacklo_epi8(load8(dst), zero));
            b = _mm_adds_epi16(b, _mm_unpacklo_epi8(load8(dst + stride), zero));
        }
        const __m128i p = _mm_packus_epi16(a, b);
        store8(dst, p);
        store8(dst + stride, _mm_srli_si128(p, 8));
    }
}

template <bool Add>
void dc_sse2(int value, uint8_t* dst, ptrdiff_t stride) noexcept {
    if constexpr (!Add) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(value < 0     ? 0
                                                          : value > 255 ? 255
                                                                        : value));
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i, dst += stride) store8(dst, v);
        return;
    }
    const int m = value < 0 ? -value : value;
    const __m128i v = _mm_set1_epi8(static_cast<char>(m > 255 ? 255 : m));
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2, dst += 2 * stride) {
        __m128i x = _mm_unpacklo_epi64(load8(dst), load8(dst + stride));
        x = value >= 0 ? _mm_adds_epu8(x, v) : _mm_subs_epu8(x, v);
        store8(dst, x);
        store8(dst + stride, _mm_srli_si128(x, 8));
    }
}

template <bool Add>
void idct_store_sse2(int16_t* block, int rows, int cols, bool wide, uint8_t* dst,
                     ptrdiff_t stride) noexcept {
    __m128i out[8];
    if (wide) {
        // Row results beyond 16 bits: the portable transform, then the store.
        video_idct_portable(block);
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) {
            out[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
        }
        store_rows<Add>(out, dst, stride);
        return;
    }
    __m128i w[8];
    idct::with_row_pairs(cols, [&]<int Pairs>() { row_passes<Pairs>(block, rows, w); });
    if (rows == 1) {
        // Only the first row: every column is its first value times the DC multiplier.
        const __m128i zero = _mm_setzero_si128();
        const __m128i round = _mm_set1_epi32(1 << (idct::kColumnShift - 1));
        constexpr int kShift = 16 - idct::kConstBits;
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(zero, w[0]), kShift);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(zero, w[0]), kShift);
        const __m128i v =
            _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), idct::kColumnShift),
                            _mm_srai_epi32(_mm_add_epi32(hi, round), idct::kColumnShift));
        for (__m128i& r : out) r = v;
    } else if (rows > 5) {
        column_pass<true>(w, out);
    } else {
        column_pass<false>(w, out);
    }
    store_rows<Add>(out, dst, stride);
}

}  // namespace

void video_idct_sse2_init(VideoIdctDsp* dsp) noexcept {
    dsp->put = idct_store_sse2<false>;
    dsp->add = idct_store_sse2<true>;
    dsp->put_dc = dc_sse2<false>;
    dsp->add_dc = dc_sse2<true>;
}

}  // namespace cinaro
