// Portable synthesis matrixing (the oracle of the SIMD variant), its factors and the kernel
// selection.
#include "dsp/synth_matrix.h"

#include <cmath>

#include "dsp/synth_matrix_lee.h"
#include "suite/cpu.h"

namespace cinaro {

namespace {

// Each row holds half as many factors as its transform has inputs, so the angle stays below pi / 2
// (at most 31 pi / 64 in h64) and no cosine is zero.
LeeFactors make_factors() {
    constexpr double kPi = 3.14159265358979323846;
    LeeFactors f{};
    for (int k = 0; k < 16; ++k) f.h64[k] = float(1.0 / (2.0 * std::cos((2 * k + 1) * kPi / 64)));
    for (int k = 0; k < 8; ++k) f.h32[k] = float(1.0 / (2.0 * std::cos((2 * k + 1) * kPi / 32)));
    for (int k = 0; k < 4; ++k) f.h16[k] = float(1.0 / (2.0 * std::cos((2 * k + 1) * kPi / 16)));
    // The same formula for N = 4 and N = 2: 1 / (2 cos(pi / 8)), 1 / (2 cos(3 pi / 8)) and 1 / (2
    // cos(pi / 4)).
    f.h8[0] = 0.5411961f;
    f.h8[1] = 1.306563f;
    f.h4 = 0.70710677f;
    return f;
}

const SynthMatrixDsp kPortable = {synth_matrix_portable};
const SynthMatrixDsp kSse2 = {synth_matrix_sse2};
const SynthMatrixDsp kAvx2 = {synth_matrix_avx2};

}  // namespace

const LeeFactors& lee_factors() noexcept {
    // Built once, on the first call; later calls return the same table.
    static const LeeFactors factors = make_factors();
    return factors;
}

void synth_matrix_portable(const float* in, int count, float out[][64]) noexcept {
    const LeeFactors& f = lee_factors();
    for (int s = 0; s < count; ++s) {
        float X[32];
        lee_dct<32>(in + 32 * s, X, f);
        lee_extend(X, out[s]);
    }
}

const SynthMatrixDsp* synth_matrix_dsp_select(unsigned cpu_flags) noexcept {
    // The widest variant is tested first, since a processor with AVX2 normally reports SSE2 too.
    if (cpu_flags & suite::kCpuAvx2) return &kAvx2;
    return (cpu_flags & suite::kCpuSse2) ? &kSse2 : &kPortable;
}

}  // namespace cinaro
