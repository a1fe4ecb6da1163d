// CORDIC trigonometry: the documented values, and sweeps against double-precision references.
#include <gtest/gtest.h>

#include <cmath>

#include "glyphane.h"
#include "suite/test_support.h"

namespace {

constexpr double kDegree = 65536.0;  // one degree in GH_Angle units

// Angles are 16.16 fixed-point degrees, so 0x5A0000 is 90 degrees and comes out as pi/2.
double rad(GH_Angle a) {
    return a / kDegree * M_PI / 180.0;
}

TEST(TrigTest, DocumentedValues) {
    EXPECT_NEAR(GH_Cos(0), 0x10000, 1);
    EXPECT_EQ(GH_Sin(0x5A0000), GH_Cos(0));
    // The arguments go x first, the reverse of std::atan2; 0x2D0000 is 45 degrees.
    EXPECT_NEAR(GH_Atan2(1, 1), 0x2D0000, 32);
    EXPECT_EQ(GH_Atan2(0, 0), 0);
    GH_Vector v = {3 << 16, 4 << 16};
    EXPECT_NEAR(GH_Vector_Length(&v), 5 << 16, 4);
    // Vectors on an axis must give their exact length, with no rounding slack.
    v = {0, -7};
    EXPECT_EQ(GH_Vector_Length(&v), 7);
    v = {-9, 0};
    EXPECT_EQ(GH_Vector_Length(&v), 9);
    // Half a turn comes out as +180 degrees in both directions, so the result's range excludes
    // -180.
    EXPECT_EQ(GH_Angle_Diff(0, 0xB40000), 0xB40000);
    EXPECT_EQ(GH_Angle_Diff(0xB40000, 0), 0xB40000);
    // The difference is second minus first, wrapped: 355 - 5 = 350, less 360, is -10.
    EXPECT_EQ(GH_Angle_Diff(5 << 16, 355 << 16), -(10 << 16));
    EXPECT_EQ(GH_Angle_Diff(355 << 16, 5 << 16), 10 << 16);
    EXPECT_EQ(GH_Angle_Diff(0, 720 << 16), 0);
}

TEST(TrigTest, SweepAgainstDoubles) {
    // Going 400 degrees each way takes the sweep past a full turn, so wrapping is covered too.
    for (GH_Angle a = -(400 << 16); a <= (400 << 16); a += 0x1357) {
        ASSERT_NEAR(GH_Cos(a) / 65536.0, std::cos(rad(a)), 2e-5) << a;
        ASSERT_NEAR(GH_Sin(a) / 65536.0, std::sin(rad(a)), 2e-5) << a;
        GH_Vector u;
        GH_Vector_Unit(&u, a);
        ASSERT_NEAR(u.x / 65536.0, std::cos(rad(a)), 2e-5) << a;
        ASSERT_NEAR(u.y / 65536.0, std::sin(rad(a)), 2e-5) << a;
        const double t = std::tan(rad(a));
        if (std::fabs(t) < 100) {
            // An angle error grows by the tangent's slope, 1 + t * t, so the tolerance grows with
            // it.
            ASSERT_NEAR(GH_Tan(a) / 65536.0, t, 2e-4 * (1 + t * t)) << a;
        }
    }
}

TEST(TrigTest, PolarRoundTrip) {
    suite::test::Rng rng(42);
    for (int i = 0; i < 20000; ++i) {
        // Picking a bit width of 4 to 29 first gives short vectors as much coverage as long ones.
        const int bits = 4 + static_cast<int>(rng.next() % 26);
        const int64_t lim = (int64_t{1} << bits) - 1;
        GH_Vector v = {static_cast<int32_t>(rng.range(-lim, lim)),
                       static_cast<int32_t>(rng.range(-lim, lim))};
        if (v.x == 0 && v.y == 0) continue;
        const double len = std::hypot(double(v.x), double(v.y));
        const double ang = std::atan2(double(v.y), double(v.x)) * 180.0 / M_PI * kDegree;
        GH_Vector w = v;
        // The constant 1 covers integer rounding on short vectors, the relative part the error on
        // long ones.
        ASSERT_NEAR(GH_Vector_Length(&w), len, 1 + len * 2e-6) << v.x << " " << v.y;
        GH_Fixed length = 0;
        GH_Angle angle = 0;
        GH_Vector_Polarize(&w, &length, &angle);
        ASSERT_NEAR(length, len, 1 + len * 2e-6) << v.x << " " << v.y;
        // Angle accuracy is bounded by the normalised magnitude (27 bits) and the last step.
        ASSERT_NEAR(GH_Angle_Diff(static_cast<GH_Angle>(std::lround(ang)), angle), 0, 64)
            << v.x << " " << v.y;
        // GH_Angle_Diff wraps, so results of -180 and 180 degrees compare as equal; plain
        // subtraction would give 360.
        ASSERT_NEAR(GH_Angle_Diff(static_cast<GH_Angle>(std::lround(ang)), GH_Atan2(v.x, v.y)), 0,
                    64);
        GH_Vector r = v;
        const GH_Angle turn = static_cast<GH_Angle>(rng.range(-(360 << 16), 360 << 16));
        GH_Vector_Rotate(&r, turn);
        const double c = std::cos(rad(turn)), s = std::sin(rad(turn));
        // The reference is the counterclockwise rotation matrix, y pointing up.
        ASSERT_NEAR(r.x, v.x * c - v.y * s, 1 + len * 4e-6);
        ASSERT_NEAR(r.y, v.x * s + v.y * c, 1 + len * 4e-6);
    }
    GH_Vector p;
    GH_Vector_From_Polar(&p, 10 << 16, 90 << 16);
    EXPECT_NEAR(p.x, 0, 4);
    EXPECT_NEAR(p.y, 10 << 16, 4);
    GH_Vector zero = {0, 0};
    // Arbitrary non-zero values, so that any write by the call below would show.
    GH_Fixed len = 123;
    GH_Angle ang = 456;
    GH_Vector_Polarize(&zero, &len, &ang);  // nothing written for (0, 0)
    EXPECT_EQ(len, 123);
    EXPECT_EQ(ang, 456);
    GH_Vector_Rotate(&zero, 90 << 16);
    EXPECT_EQ(zero.x, 0);
}

}  // namespace
