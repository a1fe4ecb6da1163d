// The video inverse DCT kernels: IEEE 1180 accuracy, the sparse DC form, and the vector kernel
// against the portable one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/idct.h"
#include "suite/cpu.h"
#include "suite/test_support.h"
#include "tests/support/video_writer.h"
#include "video.h"

namespace {

using cinaro::VideoIdctDsp;

// Tests two families of inverse transforms: kernels that work in place on 64 coefficients, and
// fused ones that store or add the clamped result to 8-bit samples. The portable in-place kernel
// is the anchor: it is measured against a double precision transform, then serves as the exact
// reference for the vector kernel and for all fused variants. The lists of variants depend on the
// processor's flags, so a machine without vector support runs fewer comparisons. Guarded buffers
// catch writes outside the output.
struct Kernel {
    const char* name;
    cinaro::IdctBlockFn fn;
};

// The portable kernel is at index 0 and a vector kernel, if the processor has one, at index 1;
// VectorKernelMatchesThePortableOne relies on this order.
std::vector<Kernel> kernels() {
    std::vector<Kernel> k = {{"portable", cinaro::video_idct_portable}};
    VideoIdctDsp dsp;
    cinaro::video_idct_dsp_init(&dsp, suite::cpu_flags());
    if (dsp.full != cinaro::video_idct_portable) k.push_back({"avx2", dsp.full});
    return k;
}

// The random generator of IEEE 1180-1990: integers in [-l, h].
class IeeeRandom {
  public:
    // The unsigned state wraps on overflow. z lies in [0, 1), so truncating z * (l + h + 1) gives
    // 0..l+h, and subtracting l gives -l..h. With l = 256 and h = 255, a z of 0.25 gives 128 - 256
    // = -128.
    int next(int l, int h) {
        x_ = x_ * 1103515245u + 12345u;
        const double z = static_cast<double>(x_ & 0x7FFFFFFEu) / double(0x7FFFFFFF);
        return static_cast<int>(z * (l + h + 1)) - l;
    }

  private:
    uint32_t x_ = 1;
};

TEST(VideoIdctTest, MeetsTheIeee1180Bounds) {
    const struct { int l, h; } ranges[] = {{256, 255}, {5, 5}, {300, 300}};
    for (const Kernel& kernel : kernels()) {
        for (const auto& r : ranges) {
            // The second pass negates the samples, so -256..255 becomes -255..256. The generator
            // starts afresh each time, which gives all kernels the same blocks.
            for (int sign : {1, -1}) {
                SCOPED_TRACE(testing::Message()
                             << kernel.name << " range " << r.l << "/" << r.h << " sign " << sign);
                IeeeRandom rng;
                double err[64] = {}, sq[64] = {};
                int peak = 0;
                const int blocks = 10000;
                for (int b = 0; b < blocks; ++b) {
                    double f[64], F[64], ref[64];
                    for (double& v : f) v = sign * rng.next(r.l, r.h);
                    video_test::forward_dct(f, F);
                    int16_t block[64];
                    for (int i = 0; i < 64; ++i) {
                        // Coefficients are rounded and held to 12 bits before either inverse sees
                        // them. Both start from the same integers, so the error measured belongs
                        // to the inverse alone.
                        F[i] = std::clamp(std::nearbyint(F[i]), -2048.0, 2047.0);
                        block[i] = static_cast<int16_t>(F[i]);
                    }
                    video_test::inverse_dct(F, ref);
                    kernel.fn(block);
                    for (int i = 0; i < 64; ++i) {
                        // Both results are held to 9 bits before they are compared, so a
                        // difference beyond that range does not count.
                        const int want = std::clamp(int(std::nearbyint(ref[i])), -256, 255);
                        const int got = std::clamp(int(block[i]), -256, 255);
                        const int e = got - want;
                        peak = std::max(peak, std::abs(e));
                        // Signed errors cancel unless the kernel leans one way, so this sum shows
                        // bias; the squares below show the size of the errors whatever their sign.
                        err[i] += e;
                        sq[i] += e * e;
                    }
                }
                double total_err = 0, total_sq = 0, worst_mse = 0, worst_me = 0;
                for (int i = 0; i < 64; ++i) {
                    worst_mse = std::max(worst_mse, sq[i] / blocks);
                    worst_me = std::max(worst_me, std::abs(err[i]) / blocks);
                    total_err += err[i];
                    total_sq += sq[i];
                }
                // The limits cover the largest single error, then the mean square and the mean
                // error, each for the worst position and over all 640000 samples. The overall mean
                // square of 0.02, for example, allows a sum of squares of 12800.
                EXPECT_LE(peak, 1);
                EXPECT_LE(worst_mse, 0.06);
                EXPECT_LE(total_sq / (64.0 * blocks), 0.02);
                EXPECT_LE(worst_me, 0.015);
                EXPECT_LE(std::abs(total_err) / (64.0 * blocks), 0.0015);
            }
        }
    }
}

TEST(VideoIdctTest, DcBlocksAndTheSparseForm) {
    VideoIdctDsp dsp;
    cinaro::video_idct_dsp_init(&dsp, suite::cpu_flags());
    for (const Kernel& kernel : kernels()) {
        SCOPED_TRACE(kernel.name);
        // A block with only a DC value becomes dc / 8 everywhere, but the two forms round halves
        // differently. The full kernel rounds them up, so -12 / 8 = -1.5 gives -1; the sparse form
        // rounds them away from zero and gives -2. For 12 both give 2.
        const struct {
            int16_t dc;
            int full, sparse;
        } cases[] = {{1024, 128, 128}, {-12, -1, -2}, {0, 0, 0},
                     {12, 2, 2},       {4, 1, 1},     {-4, 0, -1}};
        for (const auto& c : cases) {
            int16_t full[64] = {c.dc}, sparse[64] = {c.dc};
            kernel.fn(full);
            VideoIdctDsp one{kernel.fn};
            j_rev_dct_sparse(sparse, one, 0);
            for (int i = 0; i < 64; ++i) {
                ASSERT_EQ(full[i], c.full) << c.dc;
                ASSERT_EQ(sparse[i], c.sparse) << c.dc;
            }
        }
        // Any other position runs the full transform.
        int16_t a[64] = {}, b[64] = {};
        // Index 9 is row 1, column 1, so the block has no DC value and the shortcut cannot apply.
        a[9] = b[9] = 300;
        kernel.fn(a);
        j_rev_dct_sparse(b, VideoIdctDsp{kernel.fn}, 9);
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    }
}

// The vector kernel gives the portable kernel's values for every input, corrupt extremes too.
TEST(VideoIdctTest, VectorKernelMatchesThePortableOne) {
    const auto ks = kernels();
    if (ks.size() < 2) GTEST_SKIP() << "no vector kernel on this processor";
    suite::test::Rng rng(7);
    for (int round = 0; round < 20000; ++round) {
        // 128 bytes hold exactly 64 coefficients, so a write past the block lands in the guard.
        suite::test::GuardedBuffer buf(128);
        auto* block = reinterpret_cast<int16_t*>(buf.data());
        int16_t want[64];
        // One round in four spans all 16-bit values, one spans -2049..2048 and two span -301..300,
        // so both overflowing and ordinary sums are compared.
        const int range = round % 4 == 0 ? 32767 : round % 4 == 1 ? 2048 : 300;
        // Runs from 1 to 64. A draw of 0..63 below it makes a coefficient nonzero in most cases,
        // so blocks go from nearly empty to full.
        const int density = 1 + round % 64;
        for (int i = 0; i < 64; ++i) {
            block[i] = rng.range(0, 63) < density
                           ? static_cast<int16_t>(rng.range(-range - 1, range))
                           : int16_t(0);
        }
        std::memcpy(want, block, sizeof want);
        cinaro::video_idct_portable(want);
        ks[1].fn(block);
        ASSERT_EQ(0, std::memcmp(want, block, sizeof want)) << round;
        ASSERT_TRUE(buf.intact());
    }
}

}  // namespace

namespace {

struct FusedVariant {
    const char* name;
    VideoIdctDsp dsp;
};

// Each entry is initialised with its own flags rather than the processor's full set, so the SSE2
// kernels are tested even where AVX2 would be chosen.
std::vector<FusedVariant> fused_variants() {
    std::vector<FusedVariant> v(1, {"portable", {}});
    cinaro::video_idct_dsp_init(&v[0].dsp, 0);
    const unsigned flags = suite::cpu_flags();
    if (flags & suite::kCpuSse2) {
        v.push_back({"sse2", {}});
        cinaro::video_idct_dsp_init(&v.back().dsp, suite::kCpuSse2);
    }
    if (flags & suite::kCpuAvx2) {
        v.push_back({"avx2", {}});
        cinaro::video_idct_dsp_init(&v.back().dsp, suite::kCpuSse2 | suite::kCpuAvx2);
    }
    return v;
}

// Fills the 8x8 area of dst (rows of stride bytes) with random samples, extremes often so that
// sums clamp at both ends, and returns what a kernel must leave there: the i-th value of the
// block stored, or added, clamped to 0..255.
template <typename Value>
std::vector<uint8_t> fill_and_expect(suite::test::GuardedBuffer& dst, size_t size, ptrdiff_t stride,
                                     suite::test::Rng& rng, bool add, Value value) {
    // The gaps between rows are filled too and copied into the expectation, so a kernel that
    // writes there fails the comparison.
    for (size_t i = 0; i < size; ++i) {
        const int64_t r = rng.range(0, 5);
        dst.data()[i] = uint8_t(r == 0 ? 0 : r == 1 ? 255 : rng.range(0, 255));
    }
    std::vector<uint8_t> want(dst.data(), dst.data() + size);
    for (int i = 0; i < 64; ++i) {
        uint8_t& d = want[size_t(i / 8 * stride + i % 8)];
        // The sum is clamped as an int before it is narrowed: 250 + 20 gives 255, not the wrapped
        // 14.
        d = static_cast<uint8_t>(std::clamp(add ? d + value(i) : value(i), 0, 255));
    }
    return want;
}

// The transform stored and added, against the whole portable transform followed by the clamp:
// random blocks inside their shape, narrow (row results within 16 bits) and wide, and the
// extremes of the narrow range.
TEST(VideoIdctTest, FusedKernelsStoreAndAddTheTransform) {
    // An odd stride puts the rows at changing alignments. The buffer is 7 * 23 + 8 = 169 bytes and
    // ends with the last sample of the last row, so a wider write there reaches the guard.
    const ptrdiff_t stride = 23;
    const size_t size = size_t(7 * stride + 8);
    for (const FusedVariant& v : fused_variants()) {
        SCOPED_TRACE(v.name);
        suite::test::Rng rng(17);
        for (int round = 0; round < 30000; ++round) {
            // Of every five rounds, three are random and narrow, one uses only the limits and one
            // is wide.
            const bool wide = round % 5 == 4, extreme = round % 5 == 3;
            int rows = int(rng.range(1, 8)), cols = int(rng.range(1, 8));
            // Every seventh round leaves at most the DC coefficient, the smallest shape a caller
            // can state.
            if (round % 7 == 0) rows = cols = 1;
            const int density = int(rng.range(1, 64));
            int16_t block[64] = {};
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < cols; ++c) {
                    if (rng.range(0, 63) >= density) continue;
                    // Narrow blocks allow 2048 for DC and 511 elsewhere. The wide limit of 32768
                    // does not fit in 16 bits when positive, so the value is clamped before it is
                    // stored.
                    const int limit = wide ? 32768 : r + c == 0 ? 2048 : 511;
                    const int value = extreme ? (rng.range(0, 1) ? limit : -limit)
                                              : int(rng.range(-limit, limit));
                    block[8 * r + c] = static_cast<int16_t>(std::clamp(value, -32768, 32767));
                }
            }
            int16_t samples[64];
            std::memcpy(samples, block, sizeof block);
            cinaro::video_idct_portable(samples);
            for (const bool add : {false, true}) {
                suite::test::GuardedBuffer dst(size);
                const auto want = fill_and_expect(dst, size, stride, rng, add,
                                                  [&](int i) { return int(samples[i]); });
                // A fresh copy for each call, so that put cannot alter the coefficients that add
                // receives.
                int16_t work[64];
                std::memcpy(work, block, sizeof block);
                (add ? v.dsp.add : v.dsp.put)(work, rows, cols, wide, dst.data(), stride);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.data()))
                    << round << (add ? " add" : " put");
                ASSERT_TRUE(dst.intact());
            }
        }
    }
}

TEST(VideoIdctTest, ConstantBlocksClamp) {
    const ptrdiff_t stride = 11;
    const size_t size = size_t(7 * stride + 8);
    for (const FusedVariant& v : fused_variants()) {
        SCOPED_TRACE(v.name);
        suite::test::Rng rng(19);
        // The values pass the sample range by enough to saturate both ways even when added: 255 -
        // 300 clamps to 0 and 0 + 300 to 255.
        for (int value = -300; value <= 300; ++value) {
            for (const bool add : {false, true}) {
                suite::test::GuardedBuffer dst(size);
                const auto want =
                    fill_and_expect(dst, size, stride, rng, add, [&](int) { return value; });
                (add ? v.dsp.add_dc : v.dsp.put_dc)(value, dst.data(), stride);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.data())) << value;
                ASSERT_TRUE(dst.intact());
            }
        }
    }
}

}  // namespace
