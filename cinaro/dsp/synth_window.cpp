// Portable synthesis windowing (the oracle of the SIMD variants) and the kernel selection.
#include "dsp/synth_window.h"

#include "suite/cpu.h"

namespace cinaro {

namespace {
const SynthWindowDsp kPortable = {synth_window_portable};
const SynthWindowDsp kSse2 = {synth_window_sse2};
}  // namespace

void synth_window_portable(const float* buffer, const float* window, int row_step, int count,
                           float scale, int16_t* out, int out_stride) noexcept {
    for (int k = 0; k < count; ++k) {
        const float* b = buffer + 16 * k * row_step;
        const float* w = window + 16 * k * row_step;
        float p[4];
        for (int j = 0; j < 4; ++j) {
            p[j] = b[j] * w[j];
            p[j] += b[j + 4] * w[j + 4];
            p[j] += b[j + 8] * w[j + 8];
            p[j] += b[j + 12] * w[j + 12];
        }
        float v = ((p[0] + p[1]) + (p[2] + p[3])) * scale;
        // The comparisons keep the bound for a NaN, as the SIMD minimum and maximum do.
        v = v > -32768.f ? v : -32768.f;
        v = v < 32767.f ? v : 32767.f;
        out[k * out_stride] = static_cast<int16_t>(static_cast<int32_t>(v));
    }
}

const SynthWindowDsp* synth_window_dsp_select(unsigned cpu_flags) noexcept {
    return (cpu_flags & suite::kCpuSse2) ? &kSse2 : &kPortable;
}

}  // namespace cinaro
