// Kernels over one block's spectrum in the decoder: square-polar inverse coupling of a channel
// pair, and the multiply by a rendered floor curve.
#pragma once

namespace sonavel {

// The four sign cases of magnitude M and angle A, for j < n (any n): a positive angle gives
// (M, M - t), any other (M + t, M), with t = A when M > 0, else -A.
using CoupleFn = void (*)(float* mag, float* ang, int n) noexcept;
// d[j] *= curve[j] for j < n (any n).
using MultiplyFn = void (*)(float* d, const float* curve, int n) noexcept;

struct SpectrumDsp {
    CoupleFn couple;
    MultiplyFn multiply;
};

const SpectrumDsp* spectrum_dsp_select(unsigned cpu_flags) noexcept;

void couple_portable(float* mag, float* ang, int n) noexcept;
void couple_sse2(float* mag, float* ang, int n) noexcept;
void couple_avx2(float* mag, float* ang, int n) noexcept;
void multiply_portable(float* d, const float* curve, int n) noexcept;
void multiply_sse2(float* d, const float* curve, int n) noexcept;
void multiply_avx2(float* d, const float* curve, int n) noexcept;

}  // namespace sonavel
