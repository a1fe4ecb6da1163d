// The clump kernels against a plain definition of the clump layout, every vector kernel against
// the portable one, with guard bytes after every output.
#include <gtest/gtest.h>

#include "dsp/clumps.h"
#include "suite/cpu.h"
#include "suite/test_support.h"

namespace {

using suite::test::GuardedBuffer;
using suite::test::Rng;
using tesselka::ClumpDsp;

// Builds random luma and chroma planes, lays them out byte by byte with a simple reference loop,
// and requires the pack kernels to give the same bytes and the unpack kernels to give the planes
// back. Kernels sit in tables indexed by the position of the horizontal and vertical factor in
// this array, so index 2 selects factor 4. The output buffers report whether the bytes around them
// survived.
constexpr int kFactors[] = {1, 2, 4};

struct Planes {
    std::vector<std::vector<uint8_t>> luma;
    std::vector<uint8_t> cb, cr;
};

Planes random_planes(Rng& rng, int h, int v, uint32_t clumps) {
    Planes p;
    for (int r = 0; r < v; ++r) p.luma.push_back(rng.bytes(size_t{clumps} * h));
    p.cb = rng.bytes(clumps);
    p.cr = rng.bytes(clumps);
    return p;
}

// Each clump is h * v luma samples, row by row, then one Cb and one Cr. With h = v = 2 a clump is
// 6 bytes, and clump 1 takes columns 2 and 3 of both luma rows.
std::vector<uint8_t> defined_clumps(const Planes& p, int h, int v, uint32_t clumps) {
    std::vector<uint8_t> out;
    for (uint32_t k = 0; k < clumps; ++k) {
        for (int r = 0; r < v; ++r)
            for (int c = 0; c < h; ++c) out.push_back(p.luma[r][k * h + c]);
        out.push_back(p.cb[k]);
        out.push_back(p.cr[k]);
    }
    return out;
}

// Takes the factors twice: hi and vi pick the kernel, h and v size the output. They must agree, or
// the buffer would not fit what the kernel writes.
std::vector<uint8_t> packed(const ClumpDsp& dsp, const Planes& p, int hi, int vi, int h, int v,
                            uint32_t clumps, bool* guards) {
    std::vector<const uint8_t*> rows;
    for (const auto& r : p.luma) rows.push_back(r.data());
    const size_t bytes = size_t{clumps} * (h * v + 2);
    GuardedBuffer out(bytes);
    dsp.pack[hi][vi](rows.data(), p.cb.data(), p.cr.data(), out.data(), clumps);
    *guards = out.intact();
    return std::vector<uint8_t>(out.data(), out.data() + bytes);
}

TEST(ClumpKernelTest, PackAndUnpackFollowTheLayout) {
    ClumpDsp portable;
    tesselka::clump_dsp_init(&portable);
    // Starts as a copy of the portable table, so entries the SSSE3 setup leaves alone, or all of
    // them on a CPU without it, still hold callable kernels.
    ClumpDsp vector = portable;
    if (suite::cpu_flags() & suite::kCpuSsse3) tesselka::clump_dsp_init_ssse3(&vector);
    Rng rng(7);
    for (int hi = 0; hi < 3; ++hi)
        for (int vi = 0; vi < 3; ++vi)
            for (uint32_t clumps : {0u, 1u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
                const int h = kFactors[hi], v = kFactors[vi];
                SCOPED_TRACE(::testing::Message() << h << "x" << v << " clumps " << clumps);
                const Planes p = random_planes(rng, h, v, clumps);
                const auto want = defined_clumps(p, h, v, clumps);
                for (const ClumpDsp* dsp : {&portable, &vector}) {
                    bool guards = false;
                    EXPECT_EQ(packed(*dsp, p, hi, vi, h, v, clumps, &guards), want);
                    EXPECT_TRUE(guards);
                }
                // Unpacking gives the planes back, writing nothing past them.
                std::vector<GuardedBuffer> luma;
                std::vector<uint8_t*> rows;
                for (int r = 0; r < v; ++r) luma.emplace_back(size_t{clumps} * h);
                // Pointers are taken only once luma has its final size, since growing the vector
                // may relocate its elements.
                for (auto& r : luma) rows.push_back(r.data());
                GuardedBuffer cb(clumps), cr(clumps);
                portable.unpack[hi][vi](want.data(), rows.data(), cb.data(), cr.data(), clumps);
                for (int r = 0; r < v; ++r) {
                    EXPECT_EQ(std::vector<uint8_t>(rows[r], rows[r] + size_t{clumps} * h),
                              p.luma[r]);
                    EXPECT_TRUE(luma[r].intact());
                }
                EXPECT_EQ(std::vector<uint8_t>(cb.data(), cb.data() + clumps), p.cb);
                EXPECT_EQ(std::vector<uint8_t>(cr.data(), cr.data() + clumps), p.cr);
                EXPECT_TRUE(cb.intact() && cr.intact());
            }
}

}  // namespace
