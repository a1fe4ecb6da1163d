// The anti-aliasing rasterizer's row kernels: every compiled variant against the portable one
// on random rows within the bound, under both fill rules, with guard bytes around the output
// and zero levels keeping what the row held.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dsp/gray_row.h"
#include "suite/cpu.h"

namespace {

struct Variant {
    const char* name;
    unsigned flag;
    GrayRowFn row;
    GrayPeakFn peak;
};

const Variant kVariants[] = {
    {"sse41", suite::kCpuSse41, gh_gray_row_sse41, gh_gray_peak_sse41},
};

TEST(GrayRowTest, VariantsMatchPortableRows) {
    std::mt19937 rng(7);
    for (const Variant& v : kVariants) {
        if (!(suite::cpu_flags() & v.flag)) continue;
        SCOPED_TRACE(v.name);
        for (int trial = 0; trial < 3000; ++trial) {
            const int count = static_cast<int>(rng() % 70);
            // Small cells as glyphs make them, or cells up to the bound's share.
            const int32_t span = trial % 3 == 0 ? 600 : 256 * 4;
            std::vector<int32_t> cover(static_cast<size_t>(count) + 1),
                area(static_cast<size_t>(count) + 1);
            for (int i = 0; i < count; ++i) {
                cover[i] = static_cast<int32_t>(rng() % (2 * span + 1)) - span;
                area[i] = static_cast<int32_t>(rng() % (2 * 512 * span + 1)) - 512 * span;
                if (rng() % 4 == 0) cover[i] = area[i] = 0;  // pixels without a cell
            }
            const int64_t start = static_cast<int64_t>(rng() % 2049) - 1024;
            for (const bool even_odd : {false, true}) {
                std::vector<uint8_t> expect(static_cast<size_t>(count) + 32), got;
                for (size_t i = 0; i < expect.size(); ++i) expect[i] = static_cast<uint8_t>(i * 37);
                got = expect;
                gh_gray_row_c(cover.data(), area.data(), count, start, even_odd,
                              expect.data() + 16);
                v.row(cover.data(), area.data(), count, start, even_odd, got.data() + 16);
                ASSERT_EQ(got, expect) << "count " << count << " trial " << trial;
            }
        }
    }
}

// Covers in 1/256 pixel; a level is floor((512 sum - area) / 512), absolute, then folded.
TEST(GrayRowTest, PortableRowLevels) {
    const int32_t cover[] = {128, 128, -256, 0, 0, 0};
    const int32_t area[] = {128 * 256, 0, 0, 1, -512 * 300, 512 * 255};
    struct Case {
        bool even_odd;
        int64_t start;
        uint8_t levels[6];
    };
    const Case cases[] = {
        // Half a pixel; a full one clamps; zero keeps the byte; a sliver below zero floors to
        // -1; 300 clamps or folds to 212; -255.
        {false, 0, {64, 255, 9, 1, 255, 255}},
        {true, 0, {64, 255, 9, 1, 212, 255}},
        // From -256: -192, 0, -256, -257, 44, -511.
        {false, -256, {192, 9, 255, 255, 44, 255}},
        {true, -256, {192, 9, 255, 255, 44, 1}},
    };
    for (const Case& c : cases) {
        uint8_t out[6] = {9, 9, 9, 9, 9, 9};
        gh_gray_row_c(cover, area, 6, c.start, c.even_odd, out);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(out[i], c.levels[i]) << i << " " << c.even_odd << " " << c.start;
    }
}

TEST(GrayRowTest, PeakIsTheLargestMagnitude) {
    std::vector<int32_t> v = {3, -7, 0, 5, 2, -1, 6, 4, -2};
    for (const Variant& var : kVariants) {
        if (!(suite::cpu_flags() & var.flag)) continue;
        for (size_t n = 0; n <= v.size(); ++n)
            EXPECT_EQ(var.peak(v.data(), n), gh_gray_peak_c(v.data(), n)) << n;
        std::vector<int32_t> extreme = {1, INT32_MIN, 5, INT32_MAX, 0};
        EXPECT_EQ(var.peak(extreme.data(), extreme.size()), 0x80000000u);
    }
    EXPECT_EQ(gh_gray_peak_c(v.data(), v.size()), 7u);
}

}  // namespace
