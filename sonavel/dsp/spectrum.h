// Kernels over one block's spectrum in the decoder: square-polar inverse coupling of a channel
// pair, the levels of a floor curve's line, and the multiply by a rendered curve.
#pragma once

namespace sonavel {

// The four sign cases of magnitude M and angle A, for j < n (any n): a positive angle gives
// (M, M - t), any other (M + t, M), with t = A when M > 0, else -A.
using CoupleFn = void (*)(float* mag, float* ang, int n) noexcept;
// d[j] *= curve[j] for j < n (any n).
using MultiplyFn = void (*)(float* d, const float* curve, int n) noexcept;
// The integer line rising dy over adx > 0 from level y0: curve[t] = table[level(t)] for
// from <= t < to, where level(t) is where the walk that adds |dy| mod adx to an error each step
// (and the extra step when the error reaches adx) stands after t steps. Needs t |dy| < 2^24
// and adx < 2^16.
using LineLevelsFn = void (*)(float* curve, int from, int to, int adx, int dy, int y0,
                              const float* table) noexcept;

struct SpectrumDsp {
    CoupleFn couple;
    MultiplyFn multiply;
    LineLevelsFn line_levels;
};

// The walk's per-step rise (base), the error added each step (ady) and the extra step taken
// when the error passes adx: after t steps the walk has taken floor(t ady / adx) extra steps.
struct LineSteps {
    int base;
    int ady;
    int extra;
};

inline LineSteps line_steps(int adx, int dy) noexcept {
    const int base = dy / adx;
    const int ady = (dy < 0 ? -dy : dy) - (base < 0 ? -base : base) * adx;
    return {base, ady, dy < 0 ? -1 : 1};
}

const SpectrumDsp* spectrum_dsp_select(unsigned cpu_flags) noexcept;

void couple_portable(float* mag, float* ang, int n) noexcept;
void couple_sse2(float* mag, float* ang, int n) noexcept;
void couple_avx2(float* mag, float* ang, int n) noexcept;
void multiply_portable(float* d, const float* curve, int n) noexcept;
void multiply_sse2(float* d, const float* curve, int n) noexcept;
void multiply_avx2(float* d, const float* curve, int n) noexcept;
void line_levels_portable(float* curve, int from, int to, int adx, int dy, int y0,
                          const float* table) noexcept;
void line_levels_avx2(float* curve, int from, int to, int adx, int dy, int y0,
                      const float* table) noexcept;

}  // namespace sonavel
