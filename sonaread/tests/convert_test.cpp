// The float to 16-bit conversion kernels: the rounding and clipping rule on chosen values, and
// every instruction-set variant against the portable kernel.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/convert.h"
#include "suite/cpu.h"
#include "suite/test_support.h"

namespace {

using namespace sonaread;

// Converts pcm, one vector per channel, with fn and returns n * channels 16-bit samples. pcm must
// hold at least one channel, and each channel must be as long as the first, whose length is used
// for all of them.
std::vector<int16_t> run(ToInt16Fn fn, const std::vector<std::vector<float>>& pcm) {
    std::vector<const float*> ptrs;
    for (const auto& c : pcm) ptrs.push_back(c.data());
    const int n = static_cast<int>(pcm[0].size());
    // Sized to exactly two bytes per output sample, so that a kernel writing whole vectors past
    // the end shows up in the intact() check.
    suite::test::GuardedBuffer buf(2 * static_cast<size_t>(n) * pcm.size());
    fn(ptrs.data(), static_cast<int>(pcm.size()), n, buf.data());
    EXPECT_TRUE(buf.intact());
    std::vector<int16_t> out(static_cast<size_t>(n) * pcm.size());
    std::memcpy(out.data(), buf.data(), out.size() * 2);
    return out;
}

TEST(ConvertTest, RoundsToEvenAndClips) {
    // The expected ties hold only when halves round to even, so the mode is set here rather than
    // inherited.
    std::fesetround(FE_TONEAREST);
    const float inf = std::numeric_limits<float>::infinity();
    // Inputs are written as sample value / 32768: 1.5 and 2.5 both give 2, while 1.f scales to
    // 32768 and clips to 32767. NaN is expected at the negative limit.
    const std::vector<std::pair<float, int16_t>> cases = {
        {0.5f / 32768, 0},   {1.5f / 32768, 2},
        {2.5f / 32768, 2},   {-0.5f / 32768, 0},
        {-1.5f / 32768, -2}, {1.f, 32767},
        {-1.f, -32768},      {0.f, 0},
        {inf, 32767},        {-inf, -32768},
        {NAN, -32768},       {1e30f, 32767},
        {-1e30f, -32768},    {32767.4f / 32768, 32767},
    };
    std::vector<float> in;
    for (const auto& c : cases) in.push_back(c.first);
    // With a single channel, out[i] belongs to cases[i].
    const auto out = run(to_int16_portable, {in});
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out[i], cases[i].second) << cases[i].first;
}

TEST(ConvertTest, VariantsEqualThePortableKernel) {
    std::fesetround(FE_TONEAREST);
    suite::test::Rng rng(12);
    const ConvertDsp* dsp = convert_dsp_select(suite::cpu_flags());
    for (int channels : {1, 2, 3, 6}) {
        // Lengths on either side of 4 and 8 exercise whole vector blocks as well as leftover
        // samples.
        for (int n : {0, 1, 3, 4, 7, 8, 9, 33, 1024}) {
            std::vector<std::vector<float>> pcm(static_cast<size_t>(channels),
                                                std::vector<float>(static_cast<size_t>(n)));
            for (auto& c : pcm) {
                for (auto& x : c) {
                    // Ties, values near full scale and beyond, and plain samples.
                    switch (rng.range(0, 3)) {
                        case 0:
                            // An integer plus a half is exact in float at this size, as is
                            // division by 32768, so scaling back gives a true tie; draws beyond
                            // about 32767 clip instead.
                            x = (static_cast<float>(rng.range(-70000, 70000)) + .5f) / 32768;
                            break;
                        case 1:
                            x = static_cast<float>(rng.range(-2000, 2000)) / 1000;
                            break;
                        case 2:
                            x = rng.range(0, 9) ? 1e9f : NAN;
                            break;
                        default:
                            x = static_cast<float>(rng.range(-1000000, 1000000)) / 1e6f;
                    }
                }
            }
            if (n == 0) continue;
            // Comparing the integer output keeps NaN inputs comparable, since a NaN never equals
            // itself as a float.
            EXPECT_EQ(run(dsp->to_int16, pcm), run(to_int16_portable, pcm))
                << channels << " x " << n;
        }
    }
}

}  // namespace
