// The synthesis matrixing kernel: every compiled variant bit for bit against the portable one for
// each slot count, on random and on extreme inputs (zeros, denormals, huge magnitudes), the
// portable one against the cosine sum in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/synth_matrix.h"
#include "suite/cpu.h"
#include "suite/test_support.h"

namespace {

TEST(SynthMatrixTest, VariantsEqualThePortableKernel) {
    suite::test::Rng rng(21);
    constexpr int kSlots = cinaro::kSynthMatrixSlots;
    std::vector<unsigned> flags = {0};
    if (suite::cpu_flags() & suite::kCpuSse2) flags.push_back(suite::kCpuSse2);
    if (suite::cpu_flags() & suite::kCpuAvx2) flags.push_back(suite::kCpuSse2 | suite::kCpuAvx2);
    const float extremes[] = {0.0f, -0.0f, 1e-40f, -3e-39f, 1e30f, -7e29f, 1.0f};
    for (unsigned f : flags) {
        const cinaro::SynthMatrixDsp* dsp = cinaro::synth_matrix_dsp_select(f);
        for (int round = 0; round < 40; ++round) {
            for (int count = 1; count <= kSlots; ++count) {
                // Exactly count slots of input, so a read past them is caught by ASan.
                std::vector<float> in(size_t(32 * count));
                for (float& v : in) {
                    v = round % 4 == 3 ? extremes[rng.range(0, 6)]
                                       : float(rng.range(-200000, 200000)) / 70000.0f;
                }
                float want[kSlots][64], got[kSlots][64];
                std::memset(want, 0x5a, sizeof want);
                std::memset(got, 0x5a, sizeof got);
                cinaro::synth_matrix_portable(in.data(), count, want);
                dsp->matrix(in.data(), count, got);
                ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << f << " count " << count;
            }
        }
    }
}

TEST(SynthMatrixTest, PortableKernelIsTheCosineTransform) {
    suite::test::Rng rng(22);
    std::vector<float> in(128);
    for (float& v : in) v = float(rng.range(-100000, 100000)) / 100000.0f;
    float out[4][64];
    cinaro::synth_matrix_portable(in.data(), 4, out);
    for (int s = 0; s < 4; ++s) {
        for (int k = 0; k < 64; ++k) {
            double want = 0;
            for (int n = 0; n < 32; ++n)
                want += in[size_t(32 * s + n)] * std::cos((16 + k) * (2 * n + 1) * M_PI / 64);
            EXPECT_NEAR(out[s][k], want, 1e-4) << s << " " << k;
        }
    }
}

}  // namespace
