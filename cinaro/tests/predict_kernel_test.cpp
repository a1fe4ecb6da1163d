// The prediction kernels: every compiled variant against the standard's averages written
// plainly, on random and extreme samples, reading exactly the reference area (ASan checks the
// end) and writing only the destination area (guard bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dsp/predict.h"
#include "suite/cpu.h"
#include "suite/test_support.h"

namespace {

using cinaro::VideoPredictDsp;

// One set of kernels and the label that the traces print, so a failure tells which set broke.
struct Variant {
    const char* name;
    VideoPredictDsp dsp;
};

// Flags of 0 select the portable kernels. The SSE2 entry is added only when the CPU reports it,
// since running those instructions elsewhere would fault. It is filled in as v[1], so an entry
// pushed ahead of it would shift that index.
std::vector<Variant> variants() {
    std::vector<Variant> v(1, {"portable", {}});
    cinaro::video_predict_dsp_init(&v[0].dsp, 0);
    if (suite::cpu_flags() & suite::kCpuSse2) {
        v.push_back({"sse2", {}});
        cinaro::video_predict_dsp_init(&v[1].dsp, suite::kCpuSse2);
    }
    return v;
}

uint8_t random_sample(suite::test::Rng& rng) {
    // Extremes often, so that sums reach their largest values.
    const int64_t r = rng.range(0, 9);
    return static_cast<uint8_t>(r == 0 ? 0 : r == 1 ? 255 : rng.range(0, 255));
}

TEST(VideoPredictKernelTest, PredictionsFollowTheStandardsAverages) {
    // Unequal strides, both wider than the largest block, expose a kernel that mixes the two up.
    const ptrdiff_t src_stride = 37, dst_stride = 21;
    for (const Variant& v : variants()) {
        // The seed is fixed per variant, so each one gets the same samples and a failing round can
        // be repeated.
        suite::test::Rng rng(11);
        for (int w : {8, 16}) {
            for (int half = 0; half < 4; ++half) {
                for (bool average : {false, true}) {
                    SCOPED_TRACE(testing::Message() << v.name << " width " << w << " half " << half
                                                    << (average ? " avg" : " put"));
                    // Bit 0 of half is the horizontal half step, bit 1 the vertical one. Width 8
                    // with half 3 needs (7 + 1) * 37 + 8 + 1 = 305 source samples, and the last
                    // one read is index 8 * 37 + 8 = 304.
                    const int hx = half & 1, hy = half >> 1;
                    for (int round = 0; round < 40; ++round) {
                        // Exactly the samples the area and its half-sample neighbours cover.
                        std::vector<uint8_t> src(size_t((w - 1 + hy) * src_stride + w + hx));
                        for (uint8_t& s : src) s = random_sample(rng);
                        const size_t dst_size = size_t((w - 1) * dst_stride + w);
                        suite::test::GuardedBuffer dst(dst_size);
                        for (size_t i = 0; i < dst_size; ++i) dst.data()[i] = random_sample(rng);
                        // Starting from the old destination gives the averaging case its first
                        // operand, and makes the comparison cover the gaps between rows too.
                        std::vector<uint8_t> want(dst.data(), dst.data() + dst_size);
                        for (int i = 0; i < w; ++i) {
                            for (int k = 0; k < w; ++k) {
                                const auto s = [&](int x, int y) {
                                    return src[size_t(y * src_stride + x)];
                                };
                                // One formula serves all four cases, because an unused offset only
                                // repeats samples. For a horizontal pair 1 and 2 it gives (1 + 2 +
                                // 1 + 2 + 2) >> 2 = 2, the same as (1 + 2 + 1) >> 1.
                                const int p = (s(k, i) + s(k + hx, i) + s(k, i + hy) +
                                               s(k + hx, i + hy) + 2) >>
                                              2;
                                uint8_t& d = want[size_t(i * dst_stride + k)];
                                // Halves round up: an old 10 and a prediction of 13 give 24 >> 1 =
                                // 12.
                                d = static_cast<uint8_t>(average ? (d + p + 1) >> 1 : p);
                            }
                        }
                        const int wi = w == 16 ? cinaro::kPredict16 : cinaro::kPredict8;
                        (average ? v.dsp.avg : v.dsp.put)[wi][half](dst.data(), dst_stride,
                                                                    src.data(), src_stride);
                        ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.data())) << round;
                        ASSERT_TRUE(dst.intact());
                    }
                }
            }
        }
    }
}

TEST(VideoPredictKernelTest, AddingTheDifferenceClamps) {
    const ptrdiff_t stride = 19;
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        suite::test::Rng rng(5);
        for (int round = 0; round < 200; ++round) {
            const size_t size = size_t(7 * stride + 8);
            suite::test::GuardedBuffer dst(size);
            for (size_t i = 0; i < size; ++i) dst.data()[i] = random_sample(rng);
            int16_t diff[64];
            // Every third round spans all of int16_t; the others stay near the sample range, so
            // many sums land unclamped.
            const int range = round % 3 == 0 ? 32768 : 300;
            for (int16_t& d : diff) d = static_cast<int16_t>(rng.range(-range, range - 1));
            std::vector<uint8_t> want(dst.data(), dst.data() + size);
            for (int i = 0; i < 64; ++i) {
                uint8_t& d = want[size_t(i / 8 * stride + i % 8)];
                // The sum is formed in int, so 255 + 32767 clamps to 255, where 16-bit wrapping
                // would turn it negative and give 0.
                d = static_cast<uint8_t>(std::clamp(d + diff[i], 0, 255));
            }
            v.dsp.add(dst.data(), stride, diff);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.data())) << round;
            ASSERT_TRUE(dst.intact());
        }
    }
}

}  // namespace
