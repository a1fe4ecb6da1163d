// Portable PNG filter kernels and the selection of the fast variants.
#include "dsp/filter.h"

#include <cstdlib>

#include "dsp/paeth.h"
#include "suite/cpu.h"

namespace pixaloom {
namespace {

// Magnitude of a filtered byte read as signed: v for v <= 127, else 256 - v.
inline unsigned magnitude(uint8_t v) {
    return v <= 127 ? v : 256u - v;
}

// Each filter type pairs a predictor with flags for the neighbours it reads: a is the byte to the
// left, b the one above, c the one above and to the left. The templates use the flags to avoid
// touching a row or byte the filter does not need.
struct Sub {
    static constexpr bool kLeft = true;
    static constexpr bool kAbove = false;
    static unsigned predict(unsigned a, unsigned, unsigned) { return a; }
};
struct Up {
    static constexpr bool kLeft = false;
    static constexpr bool kAbove = true;
    static unsigned predict(unsigned, unsigned b, unsigned) { return b; }
};
struct Avg {
    static constexpr bool kLeft = true;
    static constexpr bool kAbove = true;
    // The sum is taken in unsigned, so it keeps its ninth bit: 255 and 255 give 510 >> 1 = 255.
    static unsigned predict(unsigned a, unsigned b, unsigned) { return (a + b) >> 1; }
};
struct Paeth {
    static constexpr bool kLeft = true;
    static constexpr bool kAbove = true;
    static unsigned predict(unsigned a, unsigned b, unsigned c) { return paeth_predict(a, b, c); }
};

// Sub never reads the previous row, which a writer allowed Sub alone does not keep. The first
// bpp bytes of the filters with a left neighbour have none (it counts as 0); Up
// tests the limit from its first byte.
template <class F>
uint64_t filter_sum(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp,
                    uint64_t limit) {
    uint64_t sum = 0;
    size_t i = 0;
    if (F::kLeft) {
        // The length test covers rows shorter than one pixel. The limit is not tested here, so
        // such a row can return a sum above it.
        for (; i < bpp && i < len; ++i) {
            out[i] = uint8_t(row[i] - F::predict(0, F::kAbove ? prev[i] : 0, 0));
            sum += magnitude(out[i]);
        }
    }
    for (; i < len; ++i) {
        // Left filters arrive here with i at bpp already, but Up starts at 0, and the test keeps
        // it from reading before the row. Neighbours come from the unfiltered row, so out must not
        // overlap it.
        const unsigned a = i >= bpp ? row[i - bpp] : 0;
        const unsigned b = F::kAbove ? prev[i] : 0;
        const unsigned c = F::kAbove && i >= bpp ? prev[i - bpp] : 0;
        // The difference wraps modulo 256: 5 predicted as 10 is stored as 251, which counts as
        // magnitude 5.
        out[i] = uint8_t(row[i] - F::predict(a, b, c));
        sum += magnitude(out[i]);
        // Once the sum passes the limit this filter has lost, so the rest of out is left
        // unwritten. A caller may use out only when the returned sum is within the limit; a sum
        // equal to the limit still completes the row.
        if (sum > limit) break;
    }
    return sum;
}

// Produces the same bytes as filter_sum but without sum or limit, so the row is always complete.
// It suits a filter that has already been chosen.
template <class F>
void filter_build(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) {
    for (size_t i = 0; i < len; ++i) {
        const unsigned a = i >= bpp ? row[i - bpp] : 0;
        const unsigned b = F::kAbove ? prev[i] : 0;
        const unsigned c = F::kAbove && i >= bpp ? prev[i - bpp] : 0;
        out[i] = uint8_t(row[i] - F::predict(a, b, c));
    }
}

}  // namespace

// The wrappers from here on give each template instance a plain function with a common signature,
// so that it can sit in the dispatch tables.
uint64_t filter_sub_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                      unsigned bpp, uint64_t limit) noexcept {
    return filter_sum<Sub>(out, row, prev, len, bpp, limit);
}
uint64_t filter_up_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                     unsigned bpp, uint64_t limit) noexcept {
    return filter_sum<Up>(out, row, prev, len, bpp, limit);
}
uint64_t filter_avg_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                      unsigned bpp, uint64_t limit) noexcept {
    return filter_sum<Avg>(out, row, prev, len, bpp, limit);
}
uint64_t filter_paeth_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                        unsigned bpp, uint64_t limit) noexcept {
    return filter_sum<Paeth>(out, row, prev, len, bpp, limit);
}
// Like filter_sub_c, this never reads prev, so the pointer need not refer to a row.
void filter_build_sub_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                        unsigned bpp) noexcept {
    filter_build<Sub>(out, row, prev, len, bpp);
}
void filter_build_up_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                       unsigned bpp) noexcept {
    filter_build<Up>(out, row, prev, len, bpp);
}
void filter_build_avg_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                        unsigned bpp) noexcept {
    filter_build<Avg>(out, row, prev, len, bpp);
}
void filter_build_paeth_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                          unsigned bpp) noexcept {
    filter_build<Paeth>(out, row, prev, len, bpp);
}

// Scores a row as it stands, with the same measure filter_sum uses, so an unfiltered row can be
// compared with the filtered ones.
uint64_t row_sum_c(const uint8_t* row, size_t len) noexcept {
    uint64_t sum = 0;
    for (size_t i = 0; i < len; ++i) sum += magnitude(row[i]);
    return sum;
}

// Fills the tables with the portable kernels first and then overwrites them where the CPU allows,
// so flags of 0 give a complete portable set.
void filter_dsp_init(FilterDsp* dsp, unsigned cpu_flags) noexcept {
    dsp->row[kFilterSub] = filter_sub_c;
    dsp->row[kFilterUp] = filter_up_c;
    dsp->row[kFilterAvg] = filter_avg_c;
    dsp->row[kFilterPaeth] = filter_paeth_c;
    dsp->build[kFilterSub] = filter_build_sub_c;
    dsp->build[kFilterUp] = filter_build_up_c;
    dsp->build[kFilterAvg] = filter_build_avg_c;
    dsp->build[kFilterPaeth] = filter_build_paeth_c;
    dsp->sum = row_sum_c;
    // The SSE2 set replaces all nine entries together; a kernel added to the tables needs a
    // portable version above as well.
    if (cpu_flags & suite::kCpuSse2) {
        dsp->row[kFilterSub] = filter_sub_sse2;
        dsp->row[kFilterUp] = filter_up_sse2;
        dsp->row[kFilterAvg] = filter_avg_sse2;
        dsp->row[kFilterPaeth] = filter_paeth_sse2;
        dsp->build[kFilterSub] = filter_build_sub_sse2;
        dsp->build[kFilterUp] = filter_build_up_sse2;
        dsp->build[kFilterAvg] = filter_build_avg_sse2;
        dsp->build[kFilterPaeth] = filter_build_paeth_sse2;
        dsp->sum = row_sum_sse2;
    }
    // Catches a table that grows without a matching assignment, at start-up rather than as a call
    // through a null pointer.
    for (auto* fn : dsp->row) {
        if (!fn) std::abort();  // every entry is set above
    }
    for (auto* fn : dsp->build) {
        if (!fn) std::abort();
    }
    if (!dsp->sum) std::abort();
}

}  // namespace pixaloom
