// SSE2 prediction kernels: rounded byte averages for the two-sample positions and the blend,
// 16-bit sums for the four-sample diagonal, each row's horizontal sum kept for the next row.
#include <emmintrin.h>

#include "dsp/predict.h"

namespace cinaro {
namespace {

template <int Width>
__m128i load(const uint8_t* p) {
    if constexpr (Width == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
}

template <int Width>
void store(uint8_t* p, __m128i v) {
    if constexpr (Width == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
}

// Sums of each sample and its right neighbour, as 16-bit lanes: low and high eight samples.
struct RowSum {
    __m128i lo, hi;
};

template <int Width>
RowSum row_sum(const uint8_t* s) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = load<Width>(s), b = load<Width>(s + 1);
    RowSum r;
    r.lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    r.hi =
        Width == 16 ? _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)) : zero;
    return r;
}

// The kernel of one width, half-sample index and operation.
struct Sse2 {
    template <int Width, int Half, bool Average>
    static void run(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                    ptrdiff_t src_stride) noexcept {
        const __m128i two = _mm_set1_epi16(2);
        RowSum above;
        if constexpr (Half == 3) above = row_sum<Width>(src);
        for (int i = 0; i < Width; ++i, dst += dst_stride, src += src_stride) {
            __m128i p;
            if constexpr (Half == 0) {
                p = load<Width>(src);
            } else if constexpr (Half == 1) {
                p = _mm_avg_epu8(load<Width>(src), load<Width>(src + 1));
            } else if constexpr (Half == 2) {
                p = _mm_avg_epu8(load<Width>(src), load<Width>(src + src_stride));
            } else {
                const RowSum below = row_sum<Width>(src + src_stride);
                const __m128i lo =
                    _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(above.lo, below.lo), two), 2);
                const __m128i hi =
                    _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(above.hi, below.hi), two), 2);
                p = _mm_packus_epi16(lo, hi);
                above = below;
            }
            if constexpr (Average) p = _mm_avg_epu8(load<Width>(dst), p);
            store<Width>(dst, p);
        }
    }
};

void add_block_sse2(uint8_t* dst, ptrdiff_t stride, const int16_t* diff) noexcept {
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i, dst += stride, diff += 8) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff));
        // Saturating: a sum beyond the 16-bit range clamps the same way.
        const __m128i v = _mm_adds_epi16(_mm_unpacklo_epi8(load<8>(dst), zero), d);
        store<8>(dst, _mm_packus_epi16(v, v));
    }
}

}  // namespace

void video_predict_sse2_init(VideoPredictDsp* dsp) noexcept {
    predict_detail::fill<Sse2>(dsp);
    dsp->add = add_block_sse2;
}

}  // namespace cinaro
