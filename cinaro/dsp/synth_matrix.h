// Matrixing of the MPEG audio synthesis filter bank, up to eight time slots at a time.
#pragma once

namespace cinaro {

// For each slot s < count (1..kSynthMatrixSlots): out[s][k] = sum over n < 32 of in[32 s + n]
// cos((2n + 1) k pi / 64), by Lee's factorisation. Every variant runs the same float operations per
// slot in the same order, so all give the portable kernel's bits. Slots from count on are neither
// read nor written.
constexpr int kSynthMatrixSlots = 8;
using SynthMatrixFn = void (*)(const float* in, int count, float out[][32]) noexcept;

struct SynthMatrixDsp {
    SynthMatrixFn matrix;
};

const SynthMatrixDsp* synth_matrix_dsp_select(unsigned cpu_flags) noexcept;

void synth_matrix_portable(const float* in, int count, float out[][32]) noexcept;
void synth_matrix_sse2(const float* in, int count, float out[][32]) noexcept;
void synth_matrix_avx2(const float* in, int count, float out[][32]) noexcept;

}  // namespace cinaro
