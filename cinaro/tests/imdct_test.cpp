// The inverse MDCT kernels: the portable ones against the transforms computed in double from
// their definitions, and every compiled variant against the portable ones bit for bit, with
// guard bytes around the outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/imdct.h"
#include "suite/cpu.h"
#include "suite/test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<unsigned> variant_flags() {
    std::vector<unsigned> v = {0};
    if (suite::cpu_flags() & suite::kCpuSse2) v.push_back(suite::kCpuSse2);
    if (suite::cpu_flags() & suite::kCpuAvx2) v.push_back(suite::kCpuSse2 | suite::kCpuAvx2);
    return v;
}

std::vector<float> random_values(suite::test::Rng& rng, size_t n) {
    std::vector<float> v(n);
    for (float& x : v) x = float(rng.range(-100000, 100000)) / 100000.0f;
    return v;
}

// z[0..35] of one block from the definitions: the 36-point transform times the long window, or
// the three 12-point transforms times the short window at offsets 6, 12 and 18.
std::vector<double> reference_block(const std::vector<float>& in, int type) {
    std::vector<double> z(36, 0.0);
    const auto& windows = cinaro::imdct_windows();
    if (type != 2) {
        for (int i = 0; i < 36; ++i) {
            double s = 0;
            for (int k = 0; k < 18; ++k)
                s += in[size_t(k)] * std::cos(kPi / 72 * (2 * i + 19) * (2 * k + 1));
            z[size_t(i)] = s * windows.long_window[type][i];
        }
        return z;
    }
    for (int w = 0; w < 3; ++w) {
        for (int i = 0; i < 12; ++i) {
            double s = 0;
            for (int k = 0; k < 6; ++k)
                s += in[size_t(3 * k + w)] * std::cos(kPi / 24 * (2 * i + 7) * (2 * k + 1));
            z[size_t(6 + 6 * w + i)] += s * windows.short_window[i];
        }
    }
    return z;
}

TEST(ImdctTest, PortableKernelsFollowTheDefinitions) {
    suite::test::Rng rng(21);
    for (int type : {0, 1, 2, 3}) {
        for (int round = 0; round < 20; ++round) {
            const auto in = random_values(rng, 18), prev = random_values(rng, 18);
            const auto z = reference_block(in, type);
            std::vector<float> out(18 * 32, 7.0f), next(18);
            if (type == 2) {
                cinaro::imdct_short_portable(in.data(), prev.data(), next.data(), out.data(), 32);
            } else {
                cinaro::imdct_long_portable(in.data(), prev.data(), next.data(),
                                            cinaro::imdct_windows().long_window[type], out.data(),
                                            32, 1);
            }
            for (int t = 0; t < 18; ++t) {
                ASSERT_NEAR(out[size_t(32 * t)], z[size_t(t)] + prev[size_t(t)], 2e-5)
                    << "type " << type << " t " << t;
                ASSERT_NEAR(next[size_t(t)], z[size_t(18 + t)], 2e-5) << "type " << type;
            }
            // Only every 32nd value of out is written.
            for (size_t i = 0; i < out.size(); ++i) {
                if (i % 32) {
                    ASSERT_EQ(out[i], 7.0f);
                }
            }
        }
    }
}

// The standard windows: the long window's peak region and the start and stop blocks' flat and
// zero parts.
TEST(ImdctTest, Windows) {
    const auto& w = cinaro::imdct_windows();
    EXPECT_NEAR(w.long_window[0][17], std::sin(35 * kPi / 72), 1e-7);
    for (int i = 18; i < 24; ++i) EXPECT_EQ(w.long_window[1][i], 1.0f);
    for (int i = 30; i < 36; ++i) EXPECT_EQ(w.long_window[1][i], 0.0f);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w.long_window[3][i], 0.0f);
    for (int i = 12; i < 18; ++i) EXPECT_EQ(w.long_window[3][i], 1.0f);
    EXPECT_NEAR(w.short_window[0], std::sin(kPi / 24), 1e-7);
}

// Long blocks also for runs of consecutive subbands (pairs and an odd one), prev and next apart
// and the same array.
TEST(ImdctTest, VariantsEqualThePortableKernels) {
    suite::test::Rng rng(22);
    const cinaro::ImdctDsp* portable = cinaro::imdct_dsp_select(0);
    for (unsigned flags : variant_flags()) {
        const cinaro::ImdctDsp* dsp = cinaro::imdct_dsp_select(flags);
        for (int round = 0; round < 100; ++round) {
            const int count = 1 + round % 5;
            const size_t lines = 18 * size_t(count);
            const auto in = random_values(rng, lines), prev = random_values(rng, lines);
            for (int type : {0, 1, 2, 3}) {
                const bool shared = type != 2 && round % 2;
                std::vector<float> want_out(18 * 32, 0.0f), want_next = prev;
                suite::test::GuardedBuffer out(18 * 32 * sizeof(float)),
                    next(lines * sizeof(float));
                auto* o = reinterpret_cast<float*>(out.data());
                auto* n = reinterpret_cast<float*>(next.data());
                std::memcpy(n, prev.data(), next.size());
                if (type == 2) {
                    portable->short_block(in.data(), prev.data(), want_next.data(), want_out.data(),
                                          32);
                    dsp->short_block(in.data(), prev.data(), n, o, 32);
                } else {
                    const float* window = cinaro::imdct_windows().long_window[type];
                    const float* p = shared ? want_next.data() : prev.data();
                    portable->long_block(in.data(), p, want_next.data(), window, want_out.data(),
                                         32, count);
                    dsp->long_block(in.data(), shared ? n : prev.data(), n, window, o, 32, count);
                }
                EXPECT_TRUE(out.intact());
                EXPECT_TRUE(next.intact());
                ASSERT_EQ(std::memcmp(o, want_out.data(), out.size()), 0) << flags << " " << type;
                ASSERT_EQ(std::memcmp(n, want_next.data(), next.size()), 0) << flags << " " << type;
            }
        }
    }
}

}  // namespace
