// Portable row transformation kernels and the selection of the fast variants.
#include "dsp/rowops.h"

#include <cstdlib>
#include <utility>

#include "suite/cpu.h"

namespace pixaloom {

// Transforms row samples or pixels in place, one at a time, and fills the table of kernels to
// call. rowops_dsp_init sets the portable functions first and then replaces those with an SSSE3
// form; the SSSE3 swaps in turn use these functions for their tails.
void swap16_c(uint8_t* row, size_t samples) noexcept {
    for (size_t i = 0; i < samples; ++i) std::swap(row[2 * i], row[2 * i + 1]);
}

void bgr8x3_c(uint8_t* row, size_t pixels) noexcept {
    for (size_t i = 0; i < pixels; ++i) std::swap(row[3 * i], row[3 * i + 2]);
}

void bgr8x4_c(uint8_t* row, size_t pixels) noexcept {
    for (size_t i = 0; i < pixels; ++i) std::swap(row[4 * i], row[4 * i + 2]);
}

void scale16_c(uint8_t* row, size_t samples) noexcept {
    // Byte i is written only after sample i is read and never lies beyond it, so no unread input
    // is lost.
    for (size_t i = 0; i < samples; ++i) {
        // Signed, since lo - hi may be negative: hi 255 and lo 0 give (-127 * 65535) >> 24 = -1,
        // so the result is 254.
        const int hi = row[2 * i];
        const int lo = row[2 * i + 1];
        // Nearest integer to v * 255 / 65535; the shift is arithmetic.
        row[i] = uint8_t(hi + (((lo - hi + 128) * 65535) >> 24));
    }
}

void rowops_dsp_init(RowOpsDsp* dsp, unsigned cpu_flags) noexcept {
    dsp->swap16 = swap16_c;
    dsp->bgr8x3 = bgr8x3_c;
    dsp->bgr8x4 = bgr8x4_c;
    dsp->scale16 = scale16_c;
    if (cpu_flags & suite::kCpuSsse3) {
        dsp->swap16 = swap16_ssse3;
        dsp->bgr8x4 = bgr8x4_ssse3;
        dsp->scale16 = scale16_ssse3;
    }
    if (!dsp->swap16 || !dsp->bgr8x3 || !dsp->bgr8x4 || !dsp->scale16) std::abort();
}

}  // namespace pixaloom
