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
// t < count, where level(t) is where the walk that adds |dy| mod adx to an error each step (and
// takes the extra step when the error reaches adx) stands after t steps. Needs count |dy| < 2^24
// and adx < 2^16.
using LineLevelsFn = void (*)(float* curve, int count, int adx, int dy, int y0,
                              const float* table) noexcept;

struct SpectrumDsp {
    CoupleFn couple;
    MultiplyFn multiply;
    LineLevelsFn line_levels;
};

// The walk's per-step rise (base), the error added each step (ady) and the extra step taken
// when the error reaches adx.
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

// The line levels, with fill(t, stop, count, v) storing v into curve[t .. stop) (it may also
// write up to count: the next run overwrites it). Lines flatter than 45 degrees whose runs are
// at least min_run long are drawn run by run.
template <typename Fill>
inline void line_levels_with(float* curve, int count, int adx, int dy, int y0, const float* table,
                             int min_run, Fill fill) noexcept {
    const LineSteps s = line_steps(adx, dy);
    const int q = s.ady ? adx / s.ady : count;
    if (s.base != 0 || q < min_run) {
        // Levels that change every few positions, each on its own: after t steps the walk has
        // taken floor(t ady / adx) extra steps. In double, t ady / adx is within 2^-39 of its
        // product with the rounded reciprocal, and a quotient that is not whole lies at least
        // 1 / adx below the next integer, so adding 2^-20 and truncating gives the floor exactly
        // (t ady < 2^24, adx < 2^16).
        const double inverse = 1.0 / adx;
        for (int t = 0; t < count; ++t) {
            const int steps = static_cast<int>(static_cast<double>(t * s.ady) * inverse + 0x1p-20);
            curve[t] = table[y0 + s.base * t + s.extra * steps];
        }
        return;
    }
    // Flat lines: runs of one level. The k-th extra step comes at t_k = ceil(k adx / ady); with
    // e = t_k ady - k adx (0 <= e < ady) the next run is q = adx / ady long, or q + 1 while e
    // is below adx mod ady.
    const int r = s.ady ? adx % s.ady : 0;
    for (int t = 0, y = y0, e = 0; t < count; y += s.extra) {
        const int run = q + (e < r);
        const int stop = count - t < run ? count : t + run;
        fill(t, stop, count, table[y]);
        t = stop;
        e += run * s.ady - adx;
    }
}

const SpectrumDsp* spectrum_dsp_select(unsigned cpu_flags) noexcept;

void couple_portable(float* mag, float* ang, int n) noexcept;
void couple_sse2(float* mag, float* ang, int n) noexcept;
void couple_avx2(float* mag, float* ang, int n) noexcept;
void multiply_portable(float* d, const float* curve, int n) noexcept;
void multiply_sse2(float* d, const float* curve, int n) noexcept;
void multiply_avx2(float* d, const float* curve, int n) noexcept;
void line_levels_portable(float* curve, int count, int adx, int dy, int y0,
                          const float* table) noexcept;
void line_levels_avx2(float* curve, int count, int adx, int dy, int y0,
                      const float* table) noexcept;

}  // namespace sonavel
