// The glyph loaders' point kernel: the portable one against GH_MulFix and a scan for the box,
// and every compiled variant against the portable one on random points and scales, with guard
// points after the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/point_scale.h"
#include "suite/cpu.h"

namespace {

struct Variant {
    const char* name;
    unsigned flag;
    PointScaleFn scale;
};

const Variant kVariants[] = {
    {"avx2", suite::kCpuAvx2, gh_scale_points_avx2},
};

// Halves round away from zero, products past 32 bits wrap, and the box is that of the wrapped
// values.
TEST(PointScaleTest, PortableProductsAndBox) {
    std::vector<GH_Vector> pts = {{1, -1}, {3, 3}, {-3, -5}, {INT32_MAX, 0}, {0, INT32_MIN}};
    const std::vector<GH_Vector> in = pts;
    const GH_BBox box =
        gh_scale_points_c(pts.data(), static_cast<uint32_t>(pts.size()), 0x8000, 0x20000);
    const std::vector<GH_Vector> expect = {{1, -2}, {2, 6}, {-2, -10}, {0x40000000, 0}, {0, 0}};
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_EQ(pts[i].x, expect[i].x) << i;
        EXPECT_EQ(pts[i].y, expect[i].y) << i;
        EXPECT_EQ(pts[i].x, GH_MulFix(in[i].x, 0x8000)) << i;
        EXPECT_EQ(pts[i].y, GH_MulFix(in[i].y, 0x20000)) << i;
    }
    EXPECT_EQ(box.x_min, -2);
    EXPECT_EQ(box.x_max, 0x40000000);
    EXPECT_EQ(box.y_min, -10);
    EXPECT_EQ(box.y_max, 6);
}

TEST(PointScaleTest, VariantsMatchPortable) {
    std::mt19937 rng(11);
    for (const Variant& v : kVariants) {
        if (!(suite::cpu_flags() & v.flag)) continue;
        SCOPED_TRACE(v.name);
        for (int trial = 0; trial < 4000; ++trial) {
            const auto n = static_cast<uint32_t>(1 + rng() % 40);
            // Font units and sizes as glyphs have them, or any 32-bit values and scales.
            const bool wide = trial % 4 == 0;
            auto coordinate = [&] {
                return wide ? static_cast<int32_t>(rng())
                            : static_cast<int32_t>(rng() % 8193) - 4096;
            };
            auto scale = [&] {
                return wide ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 0x30000);
            };
            std::vector<GH_Vector> expect(n + 3);
            for (GH_Vector& p : expect) p = {coordinate(), coordinate()};
            std::vector<GH_Vector> got = expect;
            const GH_Fixed xs = scale(), ys = scale();
            const GH_BBox want = gh_scale_points_c(expect.data(), n, xs, ys);
            const GH_BBox box = v.scale(got.data(), n, xs, ys);
            for (size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].x, expect[i].x) << "point " << i << " trial " << trial;
                ASSERT_EQ(got[i].y, expect[i].y) << "point " << i << " trial " << trial;
            }
            ASSERT_EQ(box.x_min, want.x_min) << trial;
            ASSERT_EQ(box.y_min, want.y_min) << trial;
            ASSERT_EQ(box.x_max, want.x_max) << trial;
            ASSERT_EQ(box.y_max, want.y_max) << trial;
        }
    }
}

}  // namespace
