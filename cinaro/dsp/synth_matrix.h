// Matrixing of the MPEG audio synthesis filter bank, up to eight time slots at a time.
#pragma once

namespace cinaro {

// For each slot s < count (1..kSynthMatrixSlots): out[s][k] = V[k] = sum over n < 32 of
// in[32 s + n] cos((16 + k)(2n + 1) pi / 64) for k < 64, from Lee's 32-point transform X[k] =
// sum of in[32 s + n] cos((2n + 1) k pi / 64): V[k] = X[k + 16] (k < 16), V[16] = +0,
// V[k] = -X[48 - k] (16 < k <= 48), V[k] = -X[k - 48] above. Every variant runs the same float
// operations per slot in the same order, so all give the portable kernel's bits. Slots from count
// on are neither read nor written.
constexpr int kSynthMatrixSlots = 8;
using SynthMatrixFn = void (*)(const float* in, int count, float out[][64]) noexcept;

struct SynthMatrixDsp {
    SynthMatrixFn matrix;
};

const SynthMatrixDsp* synth_matrix_dsp_select(unsigned cpu_flags) noexcept;

void synth_matrix_portable(const float* in, int count, float out[][64]) noexcept;
void synth_matrix_sse2(const float* in, int count, float out[][64]) noexcept;
void synth_matrix_avx2(const float* in, int count, float out[][64]) noexcept;

}  // namespace cinaro
