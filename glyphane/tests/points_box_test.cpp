// The outline points' box kernels: every compiled variant against the portable one on random
// runs of every length up to a few steps, from unaligned starts and with extreme coordinates.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dsp/points_box.h"
#include "suite/cpu.h"

namespace {

bool operator==(const GH_BBox& a, const GH_BBox& b) {
    return a.x_min == b.x_min && a.y_min == b.y_min && a.x_max == b.x_max && a.y_max == b.y_max;
}

TEST(PointsBoxTest, VariantsMatchPortable) {
    struct Variant {
        const char* name;
        unsigned flag;
        PointsBoxFn box;
    };
    const Variant variants[] = {{"sse41", suite::kCpuSse41, gh_points_box_sse41}};
    std::mt19937 rng(11);
    for (const Variant& v : variants) {
        if (!(suite::cpu_flags() & v.flag)) continue;
        SCOPED_TRACE(v.name);
        for (int trial = 0; trial < 2000; ++trial) {
            const int n = 1 + trial % 23;
            const int offset = static_cast<int>(rng() % 3);
            std::vector<GH_Vector> points(static_cast<size_t>(n + offset));
            for (GH_Vector& p : points) {
                // Small glyph coordinates, or any 32-bit value with the extremes likely.
                if (trial % 4 == 0) {
                    p.x = static_cast<GH_Pos>(rng());
                    p.y = rng() % 8 == 0 ? INT32_MIN : static_cast<GH_Pos>(rng());
                    if (rng() % 8 == 0) p.x = INT32_MAX;
                } else {
                    p.x = static_cast<GH_Pos>(rng() % 4000) - 2000;
                    p.y = static_cast<GH_Pos>(rng() % 4000) - 2000;
                }
            }
            const GH_Vector* run = points.data() + offset;
            EXPECT_TRUE(v.box(run, n) == gh_points_box_c(run, n))
                << "n " << n << " trial " << trial;
        }
    }
}

TEST(PointsBoxTest, PortableBox) {
    const GH_Vector points[] = {{5, -3}, {-7, 9}, {2, 2}, {INT32_MAX, 0}, {0, INT32_MIN}};
    const struct {
        int n;
        GH_BBox box;
    } cases[] = {
        {1, {5, -3, 5, -3}},
        {2, {-7, -3, 5, 9}},
        {3, {-7, -3, 5, 9}},
        {5, {-7, INT32_MIN, INT32_MAX, 9}},
    };
    for (const auto& c : cases) EXPECT_TRUE(gh_points_box_c(points, c.n) == c.box) << c.n;
}

}  // namespace
