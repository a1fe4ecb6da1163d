// Windowing of the MPEG audio synthesis filter bank: each output sample is the dot product of one
// 16-value row of the matrixing history with the matching row of the window, scaled to 16 bits.
#pragma once

#include <cstdint>

namespace cinaro {

// The history and the window hold 16 columns of 32 rows each, column by column: value (row r,
// column c) at [32 c + r]. For k < count, with row r = k * row_step and w(b) = clip16(trunc(scale
// * dot16(b, window, r))): out[k] = w(left) when right is null, else out[2k] = w(left) and
// out[2k + 1] = w(right), the channels interleaved left first.
// dot16 multiplies row r of b and of window column by column and sums in a fixed order that every
// variant keeps: four partial sums p[j] over the columns j, j + 4, j + 8, j + 12 (in that order),
// then (p[0] + p[1]) + (p[2] + p[3]). The scaled value is clipped to -32768..32767 before the
// truncation toward zero; a NaN gives -32768. row_step is 1 or 2, count a multiple of 8 and
// count * row_step at most 32.
using SynthWindowFn = void (*)(const float* left, const float* right, const float* window,
                               int row_step, int count, float scale, int16_t* out) noexcept;

struct SynthWindowDsp {
    SynthWindowFn window;
};

const SynthWindowDsp* synth_window_dsp_select(unsigned cpu_flags) noexcept;

void synth_window_portable(const float* left, const float* right, const float* window, int row_step,
                           int count, float scale, int16_t* out) noexcept;
void synth_window_sse2(const float* left, const float* right, const float* window, int row_step,
                       int count, float scale, int16_t* out) noexcept;
void synth_window_avx2(const float* left, const float* right, const float* window, int row_step,
                       int count, float scale, int16_t* out) noexcept;

}  // namespace cinaro
