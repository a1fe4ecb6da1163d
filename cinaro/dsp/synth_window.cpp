// Portable synthesis windowing (the oracle of the SIMD variants) and the kernel selection.
#include "dsp/synth_window.h"

#include "suite/cpu.h"

namespace cinaro {

namespace {

const SynthWindowDsp kPortable = {synth_window_portable};
const SynthWindowDsp kSse2 = {synth_window_sse2};
const SynthWindowDsp kAvx2 = {synth_window_avx2};

int16_t window_row(const float* b, const float* w, int r, float scale) {
    float p[4];
    for (int j = 0; j < 4; ++j) {
        p[j] = b[32 * j + r] * w[32 * j + r];
        p[j] += b[32 * (j + 4) + r] * w[32 * (j + 4) + r];
        p[j] += b[32 * (j + 8) + r] * w[32 * (j + 8) + r];
        p[j] += b[32 * (j + 12) + r] * w[32 * (j + 12) + r];
    }
    float v = ((p[0] + p[1]) + (p[2] + p[3])) * scale;
    // The comparisons keep the bound for a NaN, as the SIMD minimum and maximum do.
    v = v > -32768.f ? v : -32768.f;
    v = v < 32767.f ? v : 32767.f;
    return static_cast<int16_t>(static_cast<int32_t>(v));
}

}  // namespace

void synth_window_portable(const float* left, const float* right, const float* window, int row_step,
                           int count, float scale, int16_t* out) noexcept {
    for (int k = 0; k < count; ++k) {
        const int r = k * row_step;
        if (right) {
            out[2 * k] = window_row(left, window, r, scale);
            out[2 * k + 1] = window_row(right, window, r, scale);
        } else {
            out[k] = window_row(left, window, r, scale);
        }
    }
}

const SynthWindowDsp* synth_window_dsp_select(unsigned cpu_flags) noexcept {
    if (cpu_flags & suite::kCpuAvx2) return &kAvx2;
    return (cpu_flags & suite::kCpuSse2) ? &kSse2 : &kPortable;
}

}  // namespace cinaro
