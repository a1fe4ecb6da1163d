// Float samples to interleaved 16-bit integers: each value times 32768, rounded to nearest with
// ties to even (the caller sets that rounding mode), clipped to -32768 .. 32767; NaN gives
// -32768.
#pragma once

#include <cmath>
#include <cstdint>

namespace sonaread {

// v rounded to nearest (the current rounding mode) after clipping to lo .. hi; NaN gives lo.
// Clipping first gives the values of clipping after rounding, with a defined conversion.
inline int clipped_round(float v, float lo, float hi) noexcept {
    if (!(v > lo)) return static_cast<int>(lo);
    if (v > hi) return static_cast<int>(hi);
    return static_cast<int>(std::lrint(v));
}

// pcm: channels arrays of n samples; out: n * channels values, native byte order, any alignment.
using ToInt16Fn = void (*)(const float* const* pcm, int channels, int n,
                           unsigned char* out) noexcept;

struct ConvertDsp {
    ToInt16Fn to_int16;
};

const ConvertDsp* convert_dsp_select(unsigned cpu_flags) noexcept;

void to_int16_portable(const float* const* pcm, int channels, int n, unsigned char* out) noexcept;
void to_int16_sse2(const float* const* pcm, int channels, int n, unsigned char* out) noexcept;

}  // namespace sonaread
