// The synthesis windowing kernel: every compiled variant against the portable one on random
// rows, strides and half-rate steps, with guard bytes, and the rounding and clipping cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/synth_window.h"
#include "suite/cpu.h"
#include "suite/test_support.h"

namespace {

using cinaro::SynthWindowDsp;

// Feature masks for the variant selector: 0 first, then only sets the running CPU supports. The
// AVX2 entry carries the SSE2 bit as well.
std::vector<unsigned> variant_flags() {
    std::vector<unsigned> v = {0};
    if (suite::cpu_flags() & suite::kCpuSse2) v.push_back(suite::kCpuSse2);
    if (suite::cpu_flags() & suite::kCpuAvx2) v.push_back(suite::kCpuSse2 | suite::kCpuAvx2);
    return v;
}

TEST(SynthWindowTest, VariantsEqualThePortableKernel) {
    suite::test::Rng rng(4);
    std::vector<float> left(512), right(512), window(512);
    for (unsigned flags : variant_flags()) {
        const SynthWindowDsp* dsp = cinaro::synth_window_dsp_select(flags);
        for (int round = 0; round < 50; ++round) {
            for (size_t i = 0; i < 512; ++i) {
                left[i] = float(rng.range(-100000, 100000)) / 50000.0f;
                right[i] = float(rng.range(-100000, 100000)) / 50000.0f;
                // Samples reach 2.0 and window values about 1.67, so one product scaled by 32768
                // can reach about 109,000. The random rounds therefore compare clipped sums as
                // well as sums in range.
                window[i] = float(rng.range(-100000, 100000)) / 60000.0f;
            }
            for (int step : {1, 2}) {
                for (bool stereo : {false, true}) {
                    // Step 2 gives 16 samples per channel instead of 32, and stereo doubles the
                    // total: step 2 in stereo makes 32 values.
                    const int count = 32 / step;
                    const float* r = stereo ? right.data() : nullptr;
                    std::vector<int16_t> want(size_t(count * (stereo ? 2 : 1)), 7);
                    cinaro::synth_window_portable(left.data(), r, window.data(), step, count,
                                                  32768.0f, want.data());
                    // The guarded buffer is sized in bytes, two per sample, so a kernel that
                    // writes one sample too many touches the guard bytes.
                    suite::test::GuardedBuffer out(want.size() * 2, 0);
                    auto* o = reinterpret_cast<int16_t*>(out.data());
                    dsp->window(left.data(), r, window.data(), step, count, 32768.0f, o);
                    EXPECT_TRUE(out.intact());
                    ASSERT_EQ(std::memcmp(o, want.data(), want.size() * 2), 0)
                        << flags << " step " << step << " stereo " << stereo;
                }
            }
        }
    }
}

// Truncation toward zero after the scale, clipping without wrap-around, NaN to the bound.
TEST(SynthWindowTest, TruncatesAndClips) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float value;
        int16_t want;
    } cases[] = {{100.9f, 100},    {-100.9f, -100},     {0.4f, 0},       {32767.9f, 32767},
                 {40000.f, 32767}, {-32768.9f, -32768}, {-1e9f, -32768}, {nan, -32768}};
    for (unsigned flags : variant_flags()) {
        const SynthWindowDsp* dsp = cinaro::synth_window_dsp_select(flags);
        for (const auto& c : cases) {
            // Row k: one tap of value / 32768 meets a buffer value of 1 in column k mod 16.
            std::vector<float> buffer(512, 0.0f), window(512, 0.0f);
            for (int k = 0; k < 32; ++k) {
                // The index modulo 32 is k, so no two outputs share an element; k = 17 uses 49 and
                // k = 31 uses 511, the last one.
                buffer[size_t(32 * (k % 16) + k)] = 1.0f;
                // Dividing by a power of two only changes the exponent, so the kernel's scale
                // restores the value exactly: 100.9f reaches the conversion as 100.9f and must
                // become 100.
                window[size_t(32 * (k % 16) + k)] = c.value / 32768.0f;
            }
            int16_t out[32];
            dsp->window(buffer.data(), nullptr, window.data(), 1, 32, 32768.0f, out);
            for (int16_t v : out) ASSERT_EQ(v, c.want) << c.value << " flags " << flags;
        }
    }
}

}  // namespace
