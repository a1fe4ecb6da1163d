// Portable row kernel of the anti-aliasing rasterizer and the kernel record's set-up.
#include "dsp/gray_row.h"

#include <cstdlib>

#include "suite/cpu.h"

// Integrates signed cell covers along a row into gray levels, finds the largest magnitude in an
// array, and picks the kernels a GrayDsp record carries.
void gh_gray_row_c(const int32_t* cover, const int32_t* area, int count, int64_t start,
                   bool even_odd, uint8_t* out) noexcept {
    int64_t sum = start;
    for (int i = 0; i < count; ++i) {
        sum += cover[i];
        // A running cover of 128 with area 0 gives 65536, which shifts down to level 128.
        const uint8_t level = gh_gray_level(sum * 512 - area[i], even_odd);
        if (level) out[i] = level;
    }
}

uint32_t gh_gray_peak_c(const int32_t* v, size_t n) noexcept {
    uint32_t peak = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto u = static_cast<uint32_t>(v[i]);
        // Unsigned negation keeps INT32_MIN defined, yielding 2147483648.
        const uint32_t m = v[i] < 0 ? 0u - u : u;
        if (m > peak) peak = m;
    }
    return peak;
}

void gh_gray_dsp_init(GrayDsp* dsp, unsigned cpu_flags) noexcept {
    dsp->peak = gh_gray_peak_c;
    dsp->row_exact = gh_gray_row_c;
    dsp->row_bounded = gh_gray_row_c;
    // row_exact stays portable here, since the SSE4.1 row's 32-bit sums could wrap.
    if (cpu_flags & suite::kCpuSse41) {
        dsp->peak = gh_gray_peak_sse41;
        dsp->row_bounded = gh_gray_row_sse41;
    }
    if (!dsp->peak || !dsp->row_exact || !dsp->row_bounded)
        std::abort();  // every entry is set above
}
