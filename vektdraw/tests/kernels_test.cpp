// Inner loops of the fills and anti-aliased lines against exact geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/aaline.h"
#include "dsp/polyfill.h"
#include "dsp/resample.h"
#include "suite/cpu.h"
#include "suite/test_support.h"

namespace vektdraw::test {
namespace {

// Each round builds a random polygon and checks eight rows of it twice: the crossings against
// exact ones found edge by edge, then the in-place sort against the standard one.
TEST(PolyCrossingsTest, FollowEdgesAcrossTheWholeCoordinateRange) {
    suite::test::Rng rng(15);
    for (int round = 0; round < 300; ++round) {
        const int n = static_cast<int>(rng.range(3, 12));
        std::vector<int16_t> vx(n), vy(n);
        for (int i = 0; i < n; ++i) {
            vx[i] = static_cast<int16_t>(rng.range(-32768, 32767));
            vy[i] = static_cast<int16_t>(rng.range(-32768, 32767));
        }
        const int maxy = *std::max_element(vy.begin(), vy.end());
        const int miny = *std::min_element(vy.begin(), vy.end());
        for (int k = 0; k < 8; ++k) {
            // The first two rows are pinned to the polygon's extremes, since a random row seldom
            // hits them and the bottom one follows a rule of its own.
            const int y = k == 0 ? maxy : k == 1 ? miny : static_cast<int>(rng.range(miny, maxy));
            // An edge adds at most one crossing to a row, so n entries are enough.
            std::vector<int32_t> ints(n);
            const int count = poly_crossings(vx.data(), vy.data(), n, y, maxy, ints.data());
            ints.resize(count);
            // Exact crossings of the counted edges, in order of the edges.
            std::vector<long double> exact;
            std::vector<int> spread;
            for (int i = 0; i < n; ++i) {
                // Edge i runs from the vertex before it, with vertex 0 joined to the last.
                // Crossings are compared by index, so this order has to match that of
                // poly_crossings.
                const int j = i ? i - 1 : n - 1;
                int x1 = vx[j], y1 = vy[j], x2 = vx[i], y2 = vy[i];
                if (y1 == y2) continue;
                if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
                // An edge owns its upper end but not its lower, so a vertex passed through counts
                // once: of edges spanning rows 0 to 10 and 10 to 20, only the second counts at row
                // 10. At maxy that rule would count nothing, so edges ending there are let in.
                if ((y >= y1 && y < y2) || (y == maxy && y > y1 && y <= y2)) {
                    // Crossings are 16.16 fixed point, so x = 3 is 196608. Starting from a long
                    // double keeps the product of two 16-bit extents from overflowing int.
                    exact.push_back(65536.0L * x1 + 65536.0L * (x2 - x1) * (y - y1) / (y2 - y1));
                    spread.push_back(std::abs(x2 - x1));
                }
            }
            ASSERT_EQ(ints.size(), exact.size());
            for (size_t c = 0; c < exact.size(); ++c) {
                // The fraction is truncated to 16 bits before it scales the edge's x extent.
                EXPECT_LE(std::fabs(ints[c] - exact[c]), spread[c] + 1.0L) << round << " " << c;
            }
            // Copied before poly_sort works in place. Comparing whole lists also catches a value
            // lost or doubled, which a check of order alone would miss.
            std::vector<int32_t> sorted = ints;
            poly_sort(ints.data(), count);
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(ints, sorted);
        }
    }
}

// The list holds both ends of the 16.16 range and a duplicate, so comparing by subtraction would
// overflow.
TEST(PolyCrossingsTest, SortHandlesExtremesAndLongLists) {
    std::vector<int32_t> v = {32767 * 65536, -32768 * 65536, 0, 65536, -1, 32767 * 65536};
    poly_sort(v.data(), static_cast<int>(v.size()));
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    suite::test::Rng rng(3);
    std::vector<int32_t> many(100);
    for (auto& x : many) x = static_cast<int32_t>(rng.next());
    poly_sort(many.data(), 100);
    EXPECT_TRUE(std::is_sorted(many.begin(), many.end()));
}

TEST(PolyCrossingsTest, SpanEndsRoundToNearestPixelInside) {
    struct Case {
        int32_t a, b;
        int first, last;
    };
    // A half rounds up for the first pixel and down for the last, so a span lying wholly at 5.5
    // comes out empty, 6 to 5. In the fourth case -65536 - 40000 is about -1.61 and ends at pixel
    // -2.
    const Case cases[] = {
        {0, 0, 0, 0},
        {5 * 65536 + 32768, 5 * 65536 + 32768, 6, 5},  // a half: the ends move apart
        {5 * 65536 + 32766, 9 * 65536 + 32769, 5, 10},
        {-3 * 65536, -65536 - 40000, -3, -2},
        {-32768 * 65536, -32768 * 65536, -32768, -32768},  // b - 1 leaves 32 bits
        {32767 * 65536, 32767 * 65536, 32767, 32767},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(span_first(c.a), c.first) << c.a;
        EXPECT_EQ(span_last(c.b), c.last) << c.b;
    }
}

// For 10/3, step 4 is ideally at 1.2: one carry and a weight of 51 give 1.199, while 50 would
// already fall below the lower bound.
TEST(WuStepperTest, TracksIdealLineWithinRounding) {
    // After i steps the carries plus the neighbour's weight give the minor offset of the
    // ideal line, up to the 16-bit slope truncation and the 8-bit weight.
    suite::test::Rng rng(101);
    std::vector<std::pair<uint32_t, uint32_t>> cases = {{10, 3},    {7, 7},         {300, 299},
                                                        {65535, 1}, {65535, 65535}, {2, 1}};
    for (int i = 0; i < 200; ++i) {
        const auto major = static_cast<uint32_t>(rng.range(2, 400));
        cases.push_back({major, static_cast<uint32_t>(rng.range(1, major))});
    }
    for (const auto& [major, minor] : cases) {
        WuStepper s = wu_begin(major, minor);
        uint32_t carries = 0;
        // Stops one step short of the far end point, and caps the long lines at 400 steps.
        const uint32_t steps = std::min<uint32_t>(major - 1, 400);
        for (uint32_t i = 1; i <= steps; ++i) {
            carries += wu_next(&s);
            const double ideal = static_cast<double>(i) * minor / major;
            const double got = carries + wu_weight(s) / 256.0;
            // Truncation can only lose, so the result may not pass the ideal beyond double
            // rounding. The loss from the slope grows with each step, to about 0.006 after 400.
            ASSERT_LE(got, ideal + 1e-12) << major << "/" << minor << " step " << i;
            ASSERT_GT(got, ideal - 1 / 256.0 - i / 65536.0)
                << major << "/" << minor << " step " << i;
        }
    }
}

TEST(BlendTest, EveryVariantMatchesThePortableKernels) {
    suite::test::Rng rng(106);
    constexpr int kWidth = 40, kGuard = 8;
    std::vector<uint8_t> r0(4 * kWidth), r1(4 * kWidth);
    for (uint8_t& b : r0) b = static_cast<uint8_t>(rng.range(0, 255));
    for (uint8_t& b : r1) b = static_cast<uint8_t>(rng.range(0, 255));
    const unsigned variants[] = {suite::kCpuAvx2};
    for (unsigned flags : variants) {
        // Kernels for instructions the processor lacks can't be run, so they are passed over.
        if (!(suite::cpu_flags() & flags)) continue;
        ResampleDsp dsp;
        resample_dsp_init(&dsp, flags);
        // These counts take in the empty row, rows shorter than a vector and every remainder after
        // groups of 4 or 8.
        for (int n = 0; n <= 37; ++n) {
            std::vector<int32_t> xa(n), xb(n), frac(n);
            for (int i = 0; i < n; ++i) {
                xa[i] = static_cast<int32_t>(rng.range(0, kWidth - 1));
                xb[i] = static_cast<int32_t>(rng.range(0, kWidth - 1));
                // Two entries in five get the extreme weights 0 and 0xFFFF, where rounding or sign
                // errors would show.
                frac[i] = i % 5 == 0   ? 0
                          : i % 5 == 1 ? 0xFFFF
                                       : static_cast<int32_t>(rng.range(0, 0xFFFF));
            }
            const int32_t ey = n % 3 == 0 ? 0xFFFF : static_cast<int32_t>(rng.range(0, 0xFFFF));
            // Both buffers start alike and run kGuard pixels past the row, so a variant that
            // writes too far shows up as a difference.
            std::vector<uint8_t> want(4 * (n + kGuard), 0xA5), got(want);
            blend_row(r0.data(), r1.data(), xa.data(), xb.data(), frac.data(), ey, want.data(), n);
            dsp.blend_row(r0.data(), r1.data(), xa.data(), xb.data(), frac.data(), ey, got.data(),
                          n);
            EXPECT_EQ(got, want) << "row, flags " << flags << " width " << n;

            // The same blocks as points of a plane of rows r0 and r1, mirrored or not.
            std::vector<ptrdiff_t> at(n);
            std::vector<int32_t> fy(n);
            const bool mirrored = n % 2;
            for (int i = 0; i < n; ++i) {
                // Clamping to columns 1 to 38 leaves room for a one-pixel step either way.
                // Mirrored points start in the second row because their row step goes back: column
                // 1 is byte 164, and its steps lead to 160, 4 and 0.
                at[i] = 4 * static_cast<ptrdiff_t>(std::clamp(xa[i], 1, kWidth - 2)) +
                        (mirrored ? 4 * kWidth : 0);
                fy[i] = frac[(i + 3) % n];
            }
            const ptrdiff_t step_x = mirrored ? -4 : 4;
            const ptrdiff_t step_y = mirrored ? -4 * kWidth : 4 * kWidth;
            std::vector<uint8_t> plane(r0);
            plane.insert(plane.end(), r1.begin(), r1.end());
            // Refilled so that results left from the row test can't hide a point that was not
            // written.
            std::fill(want.begin(), want.end(), 0x5A);
            std::fill(got.begin(), got.end(), 0x5A);
            blend_points(plane.data(), at.data(), step_x, step_y, frac.data(), fy.data(),
                         want.data(), n);
            dsp.blend_points(plane.data(), at.data(), step_x, step_y, frac.data(), fy.data(),
                             got.data(), n);
            EXPECT_EQ(got, want) << "points, flags " << flags << " count " << n;
        }
    }
}

}  // namespace
}  // namespace vektdraw::test
