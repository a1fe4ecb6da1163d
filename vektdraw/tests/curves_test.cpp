// Bezier curves, thick lines and the Bresenham stepping record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "suite/test_support.h"
#include "tests/support/canvas.h"
#include "vektdraw.h"

namespace vektdraw::test {
namespace {

// Checks Bezier curves, thick lines and line stepping against results worked out independently in
// the tests. Call-level tests pass kFake, which is not a usable renderer, so a Recorder is
// constructed first and its recorded calls are compared with the expected ones. Tests that need
// real pixels draw on a Canvas instead. The stepping test uses neither and drives its state record
// directly.
SDL_Renderer* const kFake = reinterpret_cast<SDL_Renderer*>(1);

// De Casteljau's construction: an independent way to the same curve.
double de_casteljau(std::vector<double> p, double mu) {
    // Each round replaces neighbours by their blend and leaves one value fewer, until p[0] is the
    // curve point. Working in place is fine because p[i + 1] is read before it is overwritten.
    // With {0, 10, 40} and mu 0.5 the rounds give {5, 25} and then 15. The vector must not be
    // empty.
    for (size_t level = p.size(); level > 1; --level) {
        for (size_t i = 0; i + 1 < level; ++i) p[i] = p[i] * (1 - mu) + p[i + 1] * mu;
    }
    return p[0];
}

TEST(BezierTest, EvaluationMatchesDeCasteljau) {
    suite::test::Rng rng(104);
    for (int ndata = 1; ndata <= 14; ++ndata) {
        std::vector<double> data(ndata);
        for (double& d : data) d = static_cast<double>(rng.range(-32768, 32767));
        for (int k = 0; k < 25; ++k) {
            // The evaluator's parameter runs from 0 to ndata rather than to 1, hence the division
            // by ndata for the reference. With 4 points and a draw of 2500, t is 1.0 and mu is
            // 0.25.
            const double t = ndata * (static_cast<double>(rng.range(0, 9999)) / 10000.0);
            EXPECT_NEAR(_evaluateBezier(data.data(), ndata, t), de_casteljau(data, t / ndata), 1e-7)
                << ndata << " points at t " << t;
        }
        // Outside the range the result is clamped to an end point, so these comparisons are exact
        // and not within a tolerance.
        EXPECT_EQ(_evaluateBezier(data.data(), ndata, -0.5), data.front());
        EXPECT_EQ(_evaluateBezier(data.data(), ndata, ndata), data.back());
        EXPECT_EQ(_evaluateBezier(data.data(), ndata, ndata + 7.0), data.back());
    }
    EXPECT_EQ(_evaluateBezier(nullptr, 3, 1.0), 0.0);
}

TEST(BezierTest, CurveIsChainOfLinesFromFirstToLastPoint) {
    const Sint16 vx[] = {10, 200, 40}, vy[] = {5, 90, 300};
    Recorder rec;
    EXPECT_EQ(bezierRGBA(kFake, vx, vy, 3, 10, 1, 2, 3, 255), 0);
    const auto lines = rec.of(Op::Line);
    // Three points at 10 steps each give 30 steps, and one more line closes the chain at the last
    // point.
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines.front().args[0], 10);
    EXPECT_EQ(lines.front().args[1], 5);
    EXPECT_EQ(lines.back().args[2], 40);
    EXPECT_EQ(lines.back().args[3], 300);
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].args[0], lines[i - 1].args[2]) << i;
        EXPECT_EQ(lines[i].args[1], lines[i - 1].args[3]) << i;
    }
    // Points of the curve at t = i / 10 of n = 3 steps, truncated.
    const std::vector<double> xs(vx, vx + 3), ys(vy, vy + 3);
    // Line i - 1 ends at step i, so its end is compared with the curve at i / 30. The tolerance of
    // 1.0 leaves room for the truncation to whole pixels.
    for (int i = 1; i < 30; ++i) {
        EXPECT_NEAR(lines[i - 1].args[2], de_casteljau(xs, i / 30.0), 1.0) << i;
        EXPECT_NEAR(lines[i - 1].args[3], de_casteljau(ys, i / 30.0), 1.0) << i;
    }
    // Clearing the record first lets the empty check prove that a step count of 1 is refused
    // before anything is drawn.
    rec.clear();
    EXPECT_EQ(bezierRGBA(kFake, vx, vy, 3, 1, 1, 2, 3, 255), -1);
    EXPECT_TRUE(rec.calls().empty());
}

// Points drawn by one thick line, per pass.
std::vector<std::vector<Pixel>> thick_passes(int x1, int y1, int x2, int y2, int width) {
    Recorder rec;
    EXPECT_EQ(thickLineRGBA(kFake, x1, y1, x2, y2, width, 1, 2, 3, 255), 0);
    std::vector<Pixel> all;
    for (const DrawnPoint& p : rec.points()) all.push_back({p.x, p.y});
    // Both passes draw the same points in the same order.
    EXPECT_EQ(all.size() % 2, 0u);
    // The recorder sees one flat list, so the midpoint is what separates the passes. For width 3
    // over 21 columns, 5 rows make 105 points a pass and 210 in all.
    const auto half = all.begin() + static_cast<long>(all.size() / 2);
    return {std::vector<Pixel>(all.begin(), half), std::vector<Pixel>(half, all.end())};
}

TEST(ThickLineTest, HorizontalLinesAreParallelRows) {
    struct Case {
        int width, first_row, last_row;
    };
    // Half widths round to even: 0.5 -> 0, 1.5 -> 2, 2 -> 2, 2.5 -> 2, 3.5 -> 4.
    const Case cases[] = {{1, 10, 10}, {3, 8, 12}, {4, 8, 12}, {5, 8, 12}, {7, 6, 14}};
    for (const Case& c : cases) {
        const auto passes = thick_passes(0, 10, 20, 10, c.width);
        EXPECT_EQ(passes[0], passes[1]) << c.width;
        // Vectors are compared, not sets, so this also fixes the drawing order: rows from top to
        // bottom, each from left to right, with no point repeated within a pass.
        std::vector<Pixel> want;
        for (int y = c.first_row; y <= c.last_row; ++y) {
            for (int x = 0; x <= 20; ++x) want.push_back({x, y});
        }
        EXPECT_EQ(passes[0], want) << c.width;
    }
}

TEST(ThickLineTest, SinglePointIsBox) {
    Recorder rec;
    EXPECT_EQ(thickLineRGBA(kFake, 10, 10, 10, 10, 4, 1, 2, 3, 255), 0);
    // Box from (8, 8) to (14, 14).
    EXPECT_EQ(rec.of(Op::FillRect), (std::vector<Call>{{Op::FillRect, {8, 8, 6, 6}}}));
    EXPECT_TRUE(rec.of(Op::Point).empty());
}

TEST(ThickLineTest, RefusesNullRendererAndZeroWidth) {
    Canvas canvas(8, 8);
    EXPECT_EQ(thickLineRGBA(nullptr, 0, 0, 5, 5, 3, 1, 2, 3, 4), -1);
    EXPECT_EQ(thickLineRGBA(canvas.renderer(), 0, 0, 5, 5, 0, 1, 2, 3, 4), -1);
    EXPECT_TRUE(canvas.drawn().empty());
}

double distance_to_line(double px, double py, double x1, double y1, double x2, double y2,
                        double* along) {
    // The cross product over the length gives the distance across the line, and the dot product
    // over the length gives the signed position along it. For the line (0, 0) to (3, 4) and the
    // point (5, 0), along is 3 and the result is 4. The end points must differ, or len is zero.
    const double dx = x2 - x1, dy = y2 - y1, len = std::hypot(dx, dy);
    *along = ((px - x1) * dx + (py - y1) * dy) / len;
    return std::fabs((px - x1) * dy - (py - y1) * dx) / len;
}

TEST(ThickLineTest, CoversStripInEveryDirection) {
    // Every drawn point lies near the strip of the line; every pixel well inside it is drawn,
    // so there are no gaps between the parallel lines.
    std::vector<std::array<int, 4>> lines = {
        {0, 0, 40, 11},  {0, 0, 11, 40},  {0, 0, -40, 11},  {0, 0, -11, 40},
        {0, 0, 40, -11}, {0, 0, 11, -40}, {0, 0, -40, -11}, {0, 0, -11, -40},
        {0, 0, 30, 30},  {0, 0, -30, 30}, {0, 0, 0, -35},   {0, 0, 35, 0},
    };
    suite::test::Rng rng(64);
    for (int i = 0; i < 12; ++i) {
        lines.push_back({static_cast<int>(rng.range(-60, 60)), static_cast<int>(rng.range(-60, 60)),
                         static_cast<int>(rng.range(-60, 60)),
                         static_cast<int>(rng.range(-60, 60))});
    }
    for (const auto& l : lines) {
        const double length = std::hypot(l[2] - l[0], l[3] - l[1]);
        // Short lines would leave little or no interior once a width is cut from each end; at
        // length 25 and width 9 the checked part is 9 to 16. This also drops zero-length lines,
        // which distance_to_line cannot handle.
        if (length < 25) continue;
        for (int width : {2, 3, 6, 9}) {
            const auto pass = thick_passes(l[0], l[1], l[2], l[3], width)[0];
            const PixelSet drawn(pass.begin(), pass.end());
            // The offsets of the first parallel line are rounded per axis.
            const double reach = width / 2.0 + 1.5;
            for (const Pixel& p : drawn) {
                double along;
                const double across =
                    distance_to_line(p.first, p.second, l[0], l[1], l[2], l[3], &along);
                EXPECT_LE(across, reach)
                    << width << " " << l[0] << "," << l[1] << "-" << l[2] << "," << l[3];
                EXPECT_GE(along, -reach);
                EXPECT_LE(along, length + reach);
            }
            // The walk across the line takes whole steps, so the strip is up to a pixel
            // narrower on one side.
            const double inner = std::max(0.0, width / 2.0 - 1.5);
            // End points stay within 60 of the origin, so this grid holds every interior pixel.
            for (int y = -70; y <= 70; ++y) {
                for (int x = -70; x <= 70; ++x) {
                    double along;
                    const double across = distance_to_line(x, y, l[0], l[1], l[2], l[3], &along);
                    if (across <= inner && along >= width && along <= length - width) {
                        EXPECT_TRUE(drawn.count({x, y}))
                            << "hole at " << x << "," << y << " width " << width << " line " << l[0]
                            << "," << l[1] << "-" << l[2] << "," << l[3];
                    }
                }
            }
        }
    }
}

TEST(ThickLineTest, TranslucentColourBlendsTwice) {
    Canvas thick(24, 24), twice(24, 24);
    ASSERT_EQ(thickLineRGBA(thick.renderer(), 2, 10, 20, 10, 1, 255, 255, 255, 128), 0);
    // Blend mode and colour are renderer state, so setting them once covers both hand-drawn
    // passes.
    SDL_SetRenderDrawBlendMode(twice.renderer(), SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(twice.renderer(), 255, 255, 255, 128);
    for (int pass = 0; pass < 2; ++pass) {
        for (int x = 2; x <= 20; ++x) SDL_RenderDrawPoint(twice.renderer(), x, 10);
    }
    EXPECT_EQ(thick.drawn(), span(2, 20, 10));
    for (int x = 2; x <= 20; ++x) EXPECT_EQ(thick.at(x, 10), twice.at(x, 10)) << x;
    // Keeps the comparison above from passing on saturated pixels, where a second blend would
    // change nothing.
    EXPECT_NE(thick.at(2, 10) & 0xFF, 255u);
}

TEST(MurphyTest, MiterAboveOneFillsJointWithPreviousSegment) {
    // The same state goes through both calls, because the second needs the joint points left by
    // the first. It starts zeroed, with only the renderer set.
    MurphyState m{};
    m.renderer = kFake;
    Recorder rec;
    EXPECT_EQ(_murphyWideline(&m, 0, 0, 20, 0, 5, 0), 0);
    // Copied now because the next call writes new joint points into m.
    const MurphyState first = m;
    EXPECT_TRUE(rec.of(Op::Lines).empty());
    EXPECT_EQ(_murphyWideline(&m, 20, 0, 32, 14, 5, 2), 0);
    // The joint: the first segment's end points, then the second's start points, closed.
    const auto joint = rec.of(Op::Lines);
    ASSERT_EQ(joint.size(), 1u);
    // The outline takes points 2 and 3 of the first segment, then 1 and 0 of the second, and
    // repeats the starting point: five points, ten numbers.
    const std::vector<int> want = {
        first.joint_x[2], first.joint_y[2], first.joint_x[3], first.joint_y[3], m.joint_x[1],
        m.joint_y[1],     m.joint_x[0],     m.joint_y[0],     first.joint_x[2], first.joint_y[2]};
    EXPECT_EQ(joint[0].args, want);
    EXPECT_EQ(_murphyWideline(nullptr, 0, 0, 1, 1, 1, 0), -1);
}

TEST(BresenhamTest, WalksAlongLineToItsEnd) {
    BresenhamState b;
    ASSERT_EQ(_bresenhamInitialize(&b, 7, -3, 7, -3), 0);
    // The iterator returns 0 while points remain, 1 on the step that reaches the end and 2 once
    // there is nothing left. A line of a single point is finished from the start.
    EXPECT_EQ(_bresenhamIterate(&b), 2);
    EXPECT_EQ(_bresenhamInitialize(nullptr, 0, 0, 1, 1), -1);
    EXPECT_EQ(_bresenhamIterate(nullptr), -1);

    suite::test::Rng rng(5);
    for (int round = 0; round < 200; ++round) {
        const int x1 = static_cast<int>(rng.range(-50, 50)),
                  y1 = static_cast<int>(rng.range(-50, 50));
        const int x2 = static_cast<int>(rng.range(-50, 50)),
                  y2 = static_cast<int>(rng.range(-50, 50));
        if (x1 == x2 && y1 == y2) continue;
        ASSERT_EQ(_bresenhamInitialize(&b, x1, y1, x2, y2), 0);
        // Each step advances one pixel on the longer axis, so (0, 0) to (7, 3) takes 7 steps: six
        // return 0 and the seventh returns 1.
        const int steps = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
        for (int i = 1; i <= steps; ++i) {
            const int px = b.x, py = b.y;
            ASSERT_EQ(_bresenhamIterate(&b), i == steps ? 1 : 0);
            EXPECT_LE(std::abs(b.x - px), 1);
            EXPECT_LE(std::abs(b.y - py), 1);
            // Within half a pixel of the ideal line along the minor axis.
            if (std::abs(x2 - x1) >= std::abs(y2 - y1)) {
                // For (0, 0) to (7, 3), x = 1 has an ideal y of about 0.43, so only y = 0 passes.
                // The 1e-9 allows for exact halves, which may round either way.
                const double ideal = y1 + (y2 - y1) * double(b.x - x1) / (x2 - x1);
                EXPECT_LE(std::fabs(b.y - ideal), 0.5 + 1e-9)
                    << x1 << "," << y1 << "-" << x2 << "," << y2;
            } else {
                const double ideal = x1 + (x2 - x1) * double(b.y - y1) / (y2 - y1);
                EXPECT_LE(std::fabs(b.x - ideal), 0.5 + 1e-9)
                    << x1 << "," << y1 << "-" << x2 << "," << y2;
            }
        }
        EXPECT_EQ(b.x, x2);
        EXPECT_EQ(b.y, y2);
        // Stepping past the end keeps reporting completion.
        EXPECT_EQ(_bresenhamIterate(&b), 2);
    }
}

}  // namespace
}  // namespace vektdraw::test
