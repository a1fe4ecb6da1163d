// The portable spectrum kernels and the kernel choice.
#include "dsp/spectrum.h"

#include "suite/cpu.h"

namespace sonavel {

namespace {
const SpectrumDsp kPortable = {couple_portable, multiply_portable, line_levels_portable};
const SpectrumDsp kSse2 = {couple_sse2, multiply_sse2, line_levels_portable};
const SpectrumDsp kAvx2 = {couple_avx2, multiply_avx2, line_levels_avx2};
}  // namespace

void couple_portable(float* mag, float* ang, int n) noexcept {
    // Every result is one exact addition of the branchy form (M - A, M + A, ...), so the
    // values are identical to it.
    for (int j = 0; j < n; ++j) {
        const float m = mag[j];
        const float a = ang[j];
        const float t = m > 0 ? a : -a;
        const bool positive = a > 0;
        mag[j] = positive ? m : m + t;
        ang[j] = positive ? m - t : m;
    }
}

void multiply_portable(float* d, const float* curve, int n) noexcept {
    for (int j = 0; j < n; ++j) d[j] *= curve[j];
}

void line_levels_portable(float* curve, int count, int adx, int dy, int y0,
                          const float* table) noexcept {
    // Runs shorter than 8 cost a mispredicted branch each.
    line_levels_with(curve, count, adx, dy, y0, table, 8, [curve](int t, int stop, int, float v) {
        for (; t < stop; ++t) curve[t] = v;
    });
}

const SpectrumDsp* spectrum_dsp_select(unsigned cpu_flags) noexcept {
    if (cpu_flags & suite::kCpuAvx2) return &kAvx2;
    if (cpu_flags & suite::kCpuSse2) return &kSse2;
    return &kPortable;
}

}  // namespace sonavel
