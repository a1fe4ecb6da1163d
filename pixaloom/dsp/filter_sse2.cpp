// SSE2 filter kernels. Every prediction reads raw bytes only, so 16 bytes are filtered at once
// for any pixel size; the sum is kept in two 64-bit lanes and tested against the limit every
// 256 bytes.
#include <emmintrin.h>

#include "dsp/filter.h"
#include "dsp/paeth.h"

namespace pixaloom {
namespace {

// Builds filtered PNG rows, and when asked their magnitude sums, through one template, run, which
// takes a predictor type and a summing flag. Each predictor offers one() for a single byte and
// many() for 16, and the two must agree byte for byte. run treats the first pixel by bytes, then
// whole 16-byte blocks, then the tail by bytes. It rereads raw bytes to the left of the current
// block, so out must not overlap row. The exported functions only choose the template arguments;
// the build variants pass a limit of 0 that plays no part, since summing is off.
inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Absolute value of v read as a signed byte: 255 gives 1 and 128 gives 128. The block loops must
// reach the same numbers.
inline unsigned magnitude(uint8_t v) {
    return v <= 127 ? v : 256u - v;
}

// Takes the larger of x and -x, as SSE2 has no 16-bit absolute value. Inputs here stay within
// -510..510, so the negation cannot overflow.
inline __m128i abs16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// Selects b where mask is set, else a.
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    // Each mask lane must be all ones or all zeros; anything between would mix bits of a and b.
    return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a));
}

// With kAbove false, run passes zeros for b and c, which both functions ignore.
struct Sub {
    static constexpr bool kAbove = false;
    static unsigned one(unsigned a, unsigned, unsigned) { return a; }
    static __m128i many(__m128i a, __m128i, __m128i) { return a; }
};
struct Up {
    static constexpr bool kAbove = true;
    static unsigned one(unsigned, unsigned b, unsigned) { return b; }
    static __m128i many(__m128i, __m128i b, __m128i) { return b; }
};
struct Avg {
    static constexpr bool kAbove = true;
    // The sum can reach 510, so it is formed in unsigned and keeps its ninth bit until the shift.
    static unsigned one(unsigned a, unsigned b, unsigned) { return (a + b) >> 1; }
    static __m128i many(__m128i a, __m128i b, __m128i) {
        // _mm_avg_epu8 rounds up; take the carry back where a + b is odd.
        const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
        // For a = 3 and b = 4 the rounded average is 4 and the odd bit is 1, which leaves 3, the
        // same as one().
        return _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
    }
};
// Ties must fall as in paeth_predict: a first, then b, then c. The strict greater-than compares
// ensure this, since a candidate is dropped only when another is truly nearer.
struct Paeth {
    static constexpr bool kAbove = true;
    static unsigned one(unsigned a, unsigned b, unsigned c) { return paeth_predict(a, b, c); }
    // Distances in 16-bit lanes; the choice masks are packed back to bytes.
    static __m128i masks(__m128i a, __m128i b, __m128i c, __m128i* not_b) {
        // The distances of a + b - c from a, b and c reduce to |b - c|, |a - c| and |(a - c) + (b
        // - c)|. For a = 10, b = 20, c = 12 they are 8, 2 and 6, so b is chosen.
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i pa = abs16(bc);
        const __m128i pb = abs16(ac);
        const __m128i pc = abs16(_mm_add_epi16(ac, bc));
        *not_b = _mm_cmpgt_epi16(pb, pc);
        return _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    }
    static __m128i many(__m128i a, __m128i b, __m128i c) {
        const __m128i z = _mm_setzero_si128();
        __m128i not_b_lo, not_b_hi;
        // Widened to 16 bits because the differences span -255..255 and their sum -510..510, which
        // a byte cannot hold.
        const __m128i not_a_lo = masks(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z),
                                       _mm_unpacklo_epi8(c, z), &not_b_lo);
        const __m128i not_a_hi = masks(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z),
                                       _mm_unpackhi_epi8(c, z), &not_b_hi);
        // Signed saturation keeps the masks whole: 0xFFFF is -1 and packs to 0xFF, while 0 stays
        // 0.
        const __m128i not_a = _mm_packs_epi16(not_a_lo, not_a_hi);
        const __m128i not_b = _mm_packs_epi16(not_b_lo, not_b_hi);
        return select(not_a, a, select(not_b, b, c));
    }
};

template <class F, bool kSum>
uint64_t run(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp,
             uint64_t limit) {
    uint64_t head = 0;
    size_t i = 0;
    // Handled apart so that later reads at i - bpp stay inside the row. With a and c zero, Paeth
    // predicts b and Average b >> 1. A row shorter than one pixel ends here.
    for (; i < bpp && i < len; ++i) {
        out[i] = uint8_t(row[i] - F::one(0, F::kAbove ? prev[i] : 0, 0));
        if (kSum) head += magnitude(out[i]);
    }
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    unsigned blocks = 0;
    for (; i + 16 <= len; i += 16) {
        // Sub never reads the previous row (a writer allowed Sub alone keeps none).
        const __m128i b = F::kAbove ? load(prev + i) : zero;
        const __m128i c = F::kAbove ? load(prev + i - bpp) : zero;
        const __m128i v = _mm_sub_epi8(load(row + i), F::many(load(row + i - bpp), b, c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        if (kSum) {
            // Negating and taking the unsigned minimum gives the magnitude: 250 pairs with 6 and
            // yields 6.
            const __m128i m = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
            // Adds eight bytes into each 64-bit lane, at most 8 * 128 = 1024 per block.
            acc = _mm_add_epi64(acc, _mm_sad_epu8(m, zero));
            // The two lanes are folded only once per 16 blocks, so the exit may come up to 256
            // bytes after the limit was passed.
            if (++blocks == 16) {
                blocks = 0;
                const uint64_t s = head + uint64_t(_mm_cvtsi128_si64(acc)) +
                                   uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
                // The sum never shrinks, so the full total would exceed limit too.
                if (s > limit) return s;
            }
        }
    }
    uint64_t sum = 0;
    if (kSum) {
        sum = head + uint64_t(_mm_cvtsi128_si64(acc)) +
              uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
    }
    // At most 15 bytes remain, and i has reached bpp whenever this loop runs, so i - bpp cannot
    // wrap.
    for (; i < len; ++i) {
        out[i] = uint8_t(
            row[i] - F::one(row[i - bpp], F::kAbove ? prev[i] : 0, F::kAbove ? prev[i - bpp] : 0));
        if (kSum) sum += magnitude(out[i]);
    }
    return sum;
}

}  // namespace

uint64_t filter_sub_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                         unsigned bpp, uint64_t limit) noexcept {
    return run<Sub, true>(out, row, prev, len, bpp, limit);
}
uint64_t filter_up_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                        unsigned bpp, uint64_t limit) noexcept {
    return run<Up, true>(out, row, prev, len, bpp, limit);
}
uint64_t filter_avg_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                         unsigned bpp, uint64_t limit) noexcept {
    return run<Avg, true>(out, row, prev, len, bpp, limit);
}
uint64_t filter_paeth_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                           unsigned bpp, uint64_t limit) noexcept {
    return run<Paeth, true>(out, row, prev, len, bpp, limit);
}
void filter_build_sub_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                           unsigned bpp) noexcept {
    run<Sub, false>(out, row, prev, len, bpp, 0);
}
void filter_build_up_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                          unsigned bpp) noexcept {
    run<Up, false>(out, row, prev, len, bpp, 0);
}
void filter_build_avg_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                           unsigned bpp) noexcept {
    run<Avg, false>(out, row, prev, len, bpp, 0);
}
void filter_build_paeth_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                             unsigned bpp) noexcept {
    run<Paeth, false>(out, row, prev, len, bpp, 0);
}

// Uses the same folding as run but has no limit, so the sum is exact. Rows under 16 bytes go
// through the byte loop alone, and len 0 returns 0.
uint64_t row_sum_sse2(const uint8_t* row, size_t len) noexcept {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        const __m128i v = load(row + i);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
    }
    uint64_t sum = uint64_t(_mm_cvtsi128_si64(acc)) +
                   uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
    for (; i < len; ++i) sum += magnitude(row[i]);
    return sum;
}

}  // namespace pixaloom
