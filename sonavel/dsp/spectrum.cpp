// The portable spectrum kernels and the kernel choice.
#include "dsp/spectrum.h"

#include <cstdint>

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

void line_levels_portable(float* curve, int from, int to, int adx, int dy, int y0,
                          const float* table) noexcept {
    // floor(t ady / adx) as a multiply by 2^40 / adx rounded up: exact while t ady < 2^24 and
    // adx < 2^16 (the rounding adds less than t ady 2^16 / 2^40 < 1 / adx).
    const LineSteps s = line_steps(adx, dy);
    const uint64_t inverse =
        ((uint64_t{1} << 40) + static_cast<uint64_t>(adx) - 1) / static_cast<uint64_t>(adx);
    for (int t = from; t < to; ++t) {
        const uint64_t rise = uint64_t{static_cast<uint32_t>(t)} * static_cast<uint32_t>(s.ady);
        const int steps = static_cast<int>((rise * inverse) >> 40);
        curve[t] = table[y0 + s.base * t + s.extra * steps];
    }
}

const SpectrumDsp* spectrum_dsp_select(unsigned cpu_flags) noexcept {
    if (cpu_flags & suite::kCpuAvx2) return &kAvx2;
    if (cpu_flags & suite::kCpuSse2) return &kSse2;
    return &kPortable;
}

}  // namespace sonavel
