// Conventions every primitive shares (packed colour, blend rule, results), and the points,
// lines, rectangles and anti-aliased lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "suite/test_support.h"
#include "tests/support/canvas.h"
#include "vektdraw.h"

namespace vektdraw::test {
namespace {

// Exercises the drawing functions in two ways. Under a Recorder, the renderer calls a primitive
// makes are collected as a list, with a made-up pointer standing for the renderer; on a Canvas,
// the primitive really draws and its pixels are read back. The convention tests loop over the
// table from twins(), whose entries fix the geometry so that colour is the one thing left to vary.
// The line and anti-aliased line tests then compare pixel sets, recorded calls, or the alpha of
// single points with values worked out by hand or from the slope.
const Sint16 kVx[] = {2, 30, 18, 4, 9};
const Sint16 kVy[] = {3, 8, 25, 20, 11};

// Every drawing function of the library in its RGBA and packed forms.
struct Twin {
    // Streamed into the assertion messages, since one loop runs every entry and a failure would
    // otherwise not tell which primitive broke.
    const char* name;
    // The geometry is bound inside the lambda, so a test passes just the renderer and r, g, b, a
    // in that order.
    std::function<int(SDL_Renderer*, Uint8, Uint8, Uint8, Uint8)> rgba;
    std::function<int(SDL_Renderer*, Uint32)> packed;
};

// Both lambdas of an entry must pass the same geometry, because PackedFormsUnpackLowByteFirst
// compares their recorded calls one for one. A new entry is picked up by the other loop over this
// table too, so it must succeed with colour 1, 2, 3, 128 and fail on a null renderer.
const std::vector<Twin>& twins() {
    using R = SDL_Renderer*;
    // Built on the first call and kept for the whole run, which is why a reference can be
    // returned.
    static const std::vector<Twin> t = {
        {"pixel",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) { return pixelRGBA(r, 5, 6, a, b, c, d); },
         [](R r, Uint32 k) { return pixelColor(r, 5, 6, k); }},
        {"hline",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) { return hlineRGBA(r, 9, 2, 4, a, b, c, d); },
         [](R r, Uint32 k) { return hlineColor(r, 9, 2, 4, k); }},
        {"vline",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) { return vlineRGBA(r, 3, 1, 7, a, b, c, d); },
         [](R r, Uint32 k) { return vlineColor(r, 3, 1, 7, k); }},
        {"line",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) {
             return lineRGBA(r, 1, 2, 20, 9, a, b, c, d);
         },
         [](R r, Uint32 k) { return lineColor(r, 1, 2, 20, 9, k); }},
        {"rectangle",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) {
             // The corners come in reverse order, (8, 9) before (1, 2), so this entry also passes
             // through the sorting of corners.
             return rectangleRGBA(r, 8, 9, 1, 2, a, b, c, d);
         },
         [](R r, Uint32 k) { return rectangleColor(r, 8, 9, 1, 2, k); }},
        {"box",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) { return boxRGBA(r, 1, 2, 8, 9, a, b, c, d); },
         [](R r, Uint32 k) { return boxColor(r, 1, 2, 8, 9, k); }},
        {"aaline",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) {
             // Runs upwards from (20, 9) to (1, 2), the reverse of the plain line entry above.
             return aalineRGBA(r, 20, 9, 1, 2, a, b, c, d);
         },
         [](R r, Uint32 k) { return aalineColor(r, 20, 9, 1, 2, k); }},
        {"polygon",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) {
             return polygonRGBA(r, kVx, kVy, 5, a, b, c, d);
         },
         [](R r, Uint32 k) { return polygonColor(r, kVx, kVy, 5, k); }},
        {"trigon",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) {
             return trigonRGBA(r, 1, 1, 20, 4, 6, 17, a, b, c, d);
         },
         [](R r, Uint32 k) { return trigonColor(r, 1, 1, 20, 4, 6, 17, k); }},
        {"aapolygon",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) {
             return aapolygonRGBA(r, kVx, kVy, 5, a, b, c, d);
         },
         [](R r, Uint32 k) { return aapolygonColor(r, kVx, kVy, 5, k); }},
        {"aatrigon",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) {
             return aatrigonRGBA(r, 1, 1, 20, 4, 6, 17, a, b, c, d);
         },
         [](R r, Uint32 k) { return aatrigonColor(r, 1, 1, 20, 4, 6, 17, k); }},
        {"filledPolygon",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) {
             return filledPolygonRGBA(r, kVx, kVy, 5, a, b, c, d);
         },
         [](R r, Uint32 k) { return filledPolygonColor(r, kVx, kVy, 5, k); }},
        {"filledTrigon",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) {
             return filledTrigonRGBA(r, 1, 1, 20, 4, 6, 17, a, b, c, d);
         },
         [](R r, Uint32 k) { return filledTrigonColor(r, 1, 1, 20, 4, 6, 17, k); }},
        {"bezier",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) {
             return bezierRGBA(r, kVx, kVy, 5, 4, a, b, c, d);
         },
         [](R r, Uint32 k) { return bezierColor(r, kVx, kVy, 5, 4, k); }},
        {"thickLine",
         [](R r, Uint8 a, Uint8 b, Uint8 c, Uint8 d) {
             return thickLineRGBA(r, 2, 3, 25, 12, 4, a, b, c, d);
         },
         [](R r, Uint32 k) { return thickLineColor(r, 2, 3, 25, 12, 4, k); }},
    };
    return t;
}

TEST(ConventionsTest, PackedFormsUnpackLowByteFirst) {
    // r is the least significant byte: 0x78563412 is r 0x12, g 0x34, b 0x56, a 0x78.
    for (const Twin& t : twins()) {
        // One alpha below 255 and one equal to it, so that both the blending and the overwriting
        // choice of blend mode are compared.
        for (Uint32 packed : {0x78563412u, 0xFF563412u}) {
            std::vector<Call> want, got;
            int want_result, got_result;
            {
                // The inner block ends this Recorder before the next one starts, so the two call
                // lists cannot mix; the calls are copied out first because they go away with it.
                Recorder rec;
                // Any non-null value will do as the renderer here, since the Recorder takes the
                // calls instead of passing them on. The alpha argument is the top byte of the
                // packed value, 0x78 or 0xFF.
                want_result = t.rgba(reinterpret_cast<SDL_Renderer*>(1), 0x12, 0x34, 0x56,
                                     static_cast<Uint8>(packed >> 24));
                want = rec.calls();
            }
            {
                Recorder rec;
                got_result = t.packed(reinterpret_cast<SDL_Renderer*>(1), packed);
                got = rec.calls();
            }
            EXPECT_EQ(got_result, want_result) << t.name;
            EXPECT_EQ(got, want) << t.name;
            // Two empty lists would compare equal and prove nothing, and the next check reads
            // element 0, so the test stops here if nothing was recorded.
            ASSERT_FALSE(want.empty()) << t.name;
            // The blend mode has to be set before anything is drawn, or the first call would still
            // use the mode left by an earlier primitive.
            EXPECT_EQ(want[0].op, Op::Blend) << t.name;
        }
    }
}

// Reads the renderer's state back after a primitive returns: the mode and colour it set are left
// in place and not restored, so a caller that draws directly afterwards inherits them.
TEST(ConventionsTest, BlendModeFollowsAlphaAndStays) {
    Canvas canvas(8, 8);
    SDL_Renderer* r = canvas.renderer();
    SDL_BlendMode mode;
    Uint8 c[4];

    // Packed 0x80FF0000: pure blue at alpha 0x80, blended over black.
    ASSERT_EQ(pixelColor(r, 2, 3, 0x80FF0000u), 0);
    ASSERT_EQ(SDL_GetRenderDrawBlendMode(r, &mode), 0);
    EXPECT_EQ(mode, SDL_BLENDMODE_BLEND);
    SDL_GetRenderDrawColor(r, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{0, 0, 255, 0x80}));
    // Blue becomes 255 * 128 / 255 = 128 = 0x80 over a black pixel, while the canvas value, laid
    // out as alpha, red, green, blue, stays opaque.
    EXPECT_EQ(canvas.at(2, 3), 0xFF000080u);

    // Alpha 255 must switch the mode back from the BLEND that the pixel above left behind. The
    // bytes 10, 20, 30 are 0x0A, 0x14, 0x1E.
    ASSERT_EQ(boxRGBA(r, 0, 0, 4, 4, 10, 20, 30, 255), 0);
    SDL_GetRenderDrawBlendMode(r, &mode);
    EXPECT_EQ(mode, SDL_BLENDMODE_NONE);
    EXPECT_EQ(canvas.at(1, 1), 0xFF0A141Eu);
}

// Works in two passes. The first records which kinds of renderer call a primitive makes and
// expects 0; the second repeats the primitive once per kind with that kind failing, so an ignored
// return value shows up as a result that is not negative.
TEST(ConventionsTest, AnyFailingCallMakesResultNegative) {
    for (const Twin& t : twins()) {
        std::set<Op> used;
        {
            Recorder rec;
            EXPECT_EQ(t.rgba(reinterpret_cast<SDL_Renderer*>(1), 1, 2, 3, 128), 0) << t.name;
            // Copied out because the loop below needs the set after this Recorder is gone.
            used = rec.kinds();
        }
        for (Op op : used) {
            Recorder rec;
            // Must be set before the primitive runs; a new Recorder for each kind keeps earlier
            // failures from carrying over.
            rec.fail(op);
            EXPECT_LT(t.rgba(reinterpret_cast<SDL_Renderer*>(1), 1, 2, 3, 128), 0)
                << t.name << " with failing call " << static_cast<int>(op);
        }
        // SDL2 itself refuses a null renderer.
        EXPECT_LT(t.rgba(nullptr, 1, 2, 3, 255), 0) << t.name;
    }
}

TEST(LineTest, ExactPixelSets) {
    struct Case {
        const char* name;
        std::function<int(SDL_Renderer*)> draw;
        PixelSet want;
    };
    // Lines include both ends: hline from 2 to 12 covers 11 pixels. Boxes and rectangles leave out
    // the far column and row: the box from (3, 2) to (13, 7) is 10 wide and 5 high, so it covers
    // columns 3 to 12 and rows 2 to 6. When two coordinates are equal the shape turns into a line
    // and the inclusive rule applies, so the box from (5, 9) to (5, 5) covers rows 5 to 9 instead
    // of vanishing.
    const Case cases[] = {
        {"hline", [](SDL_Renderer* r) { return hlineRGBA(r, 2, 12, 5, 255, 255, 255, 255); },
         span(2, 12, 5)},
        {"hline backwards",
         [](SDL_Renderer* r) { return hlineRGBA(r, 12, 2, 5, 255, 255, 255, 255); },
         span(2, 12, 5)},
        {"vline", [](SDL_Renderer* r) { return vlineRGBA(r, 4, 9, 1, 255, 255, 255, 255); },
         rect_fill(4, 1, 1, 9)},
        {"pixel", [](SDL_Renderer* r) { return pixelRGBA(r, 7, 3, 255, 255, 255, 255); }, {{7, 3}}},
        {"box", [](SDL_Renderer* r) { return boxRGBA(r, 3, 2, 13, 7, 255, 255, 255, 255); },
         rect_fill(3, 2, 10, 5)},
        {"box corners swapped",
         [](SDL_Renderer* r) { return boxRGBA(r, 13, 7, 3, 2, 255, 255, 255, 255); },
         rect_fill(3, 2, 10, 5)},
        {"rectangle",
         [](SDL_Renderer* r) { return rectangleRGBA(r, 0, 0, 10, 10, 255, 255, 255, 255); },
         rect_outline(0, 0, 10, 10)},
        {"box of equal x is a vertical line",
         [](SDL_Renderer* r) { return boxRGBA(r, 5, 9, 5, 5, 255, 255, 255, 255); },
         rect_fill(5, 5, 1, 5)},
        {"rectangle of equal y is a horizontal line",
         [](SDL_Renderer* r) { return rectangleRGBA(r, 9, 4, 2, 4, 255, 255, 255, 255); },
         span(2, 9, 4)},
        {"box of equal corners is a point",
         [](SDL_Renderer* r) { return boxRGBA(r, 6, 6, 6, 6, 255, 255, 255, 255); },
         {{6, 6}}},
    };
    Canvas canvas(16, 16);
    for (const Case& c : cases) {
        // The canvas is shared by the cases, so pixels of the previous one must go first.
        canvas.clear();
        EXPECT_EQ(c.draw(canvas.renderer()), 0) << c.name;
        EXPECT_EQ(canvas.drawn(), c.want) << c.name;
    }
}

TEST(LineTest, OnePixelLinesDrawTheirPixelInEveryBlendMode) {
    // The software renderer draws a line whose ends are one pixel only when it overwrites; each
    // form draws that pixel as a point would be drawn.
    using R = SDL_Renderer*;
    // The plain forms ignore the alpha parameter because they use the colour already set on the
    // renderer. The packed constant 0x3264C8 holds r 200, g 100, b 50 from the low byte up, the
    // same colour as the other forms.
    const std::pair<const char*, std::function<int(R, Uint8)>> lines[] = {
        {"line", [](R r, Uint8) { return line(r, 5, 6, 5, 6); }},
        {"hline", [](R r, Uint8) { return hline(r, 5, 5, 6); }},
        {"lineRGBA", [](R r, Uint8 a) { return lineRGBA(r, 5, 6, 5, 6, 200, 100, 50, a); }},
        {"hlineRGBA", [](R r, Uint8 a) { return hlineRGBA(r, 5, 5, 6, 200, 100, 50, a); }},
        {"vlineColor",
         [](R r, Uint8 a) { return vlineColor(r, 5, 6, 6, (Uint32{a} << 24) | 0x3264C8u); }},
    };
    const SDL_BlendMode modes[] = {SDL_BLENDMODE_NONE, SDL_BLENDMODE_BLEND, SDL_BLENDMODE_ADD,
                                   SDL_BLENDMODE_MOD, SDL_BLENDMODE_MUL};
    // One canvas takes the form under test and the other a plain SDL point, so the expected colour
    // comes from SDL itself and not from a blend formula written here.
    Canvas got(8, 8), want(8, 8);
    for (const auto& [name, draw] : lines) {
        for (SDL_BlendMode mode : modes) {
            for (Uint8 a : {Uint8{128}, Uint8{255}}) {
                // A background with non-zero channels is needed: MOD and MUL multiply by what is
                // already there, so over black their pixel would stay black and could not be seen.
                got.clear(0xFF406080);
                want.clear(0xFF406080);
                // The RGBA forms choose the mode by alpha; the others draw in the current one.
                for (Canvas* c : {&got, &want}) {
                    SDL_SetRenderDrawBlendMode(c->renderer(), mode);
                    SDL_SetRenderDrawColor(c->renderer(), 200, 100, 50, a);
                }
                EXPECT_EQ(draw(got.renderer(), a), 0) << name;
                // The RGBA and packed forms may have replaced the mode, so the reference point is
                // drawn in whichever mode the form left behind.
                SDL_GetRenderDrawBlendMode(got.renderer(), &mode);
                SDL_SetRenderDrawBlendMode(want.renderer(), mode);
                SDL_RenderDrawPoint(want.renderer(), 5, 6);
                EXPECT_EQ(got.drawn(), (PixelSet{{5, 6}})) << name << " mode " << mode;
                EXPECT_EQ(got.at(5, 6), want.at(5, 6)) << name << " mode " << mode;
            }
        }
    }
}

// Checks the numbers handed to the renderer, which takes a corner with width and height, and not
// two corners. Corners given in reverse order must yield the same rectangle.
TEST(LineTest, RectanglesGiveRendererCornerAndSize) {
    Recorder rec;
    SDL_Renderer* r = reinterpret_cast<SDL_Renderer*>(1);
    rectangleRGBA(r, 0, 0, 10, 10, 1, 2, 3, 255);
    rectangleRGBA(r, 10, 10, 0, 0, 1, 2, 3, 255);
    boxRGBA(r, -5, 7, 3, -2, 1, 2, 3, 255);
    const std::vector<Call> want = {{Op::Rect, {0, 0, 10, 10}}, {Op::Rect, {0, 0, 10, 10}}};
    EXPECT_EQ(rec.of(Op::Rect), want);
    // x runs from -5 to 3 and y from -2 to 7, so the corner is (-5, -2) and the size is 3 + 5 = 8
    // by 7 + 2 = 9. Negative coordinates are passed on unclipped.
    EXPECT_EQ(rec.of(Op::FillRect), (std::vector<Call>{{Op::FillRect, {-5, -2, 8, 9}}}));
}

TEST(LineTest, WeightScalesAlpha) {
    struct Case {
        Uint8 a;
        Uint32 weight;
        int alpha;
    };
    // The result is alpha * weight / 256 rounded down and capped at 255: 255 * 255 / 256 gives
    // 254, 128 * 128 / 256 gives 64 and 3 * 300 / 256 gives 3. Weight 256 therefore leaves alpha
    // unchanged, and larger weights may raise it up to the cap.
    const Case cases[] = {
        {255, 255, 254}, {255, 256, 255},      {128, 128, 64},
        {200, 0, 0},     {255, 1u << 20, 255}, {255, 0xFFFFFFFFu, 255},  // no wrap-around
        {3, 300, 3},
    };
    for (const Case& c : cases) {
        Recorder rec;
        EXPECT_EQ(pixelRGBAWeight(reinterpret_cast<SDL_Renderer*>(1), 1, 1, 9, 9, 9, c.a, c.weight),
                  0);
        // A point is recorded even for weight 0, where its alpha is 0; the size must be known
        // before element 0 is read.
        ASSERT_EQ(rec.points().size(), 1u);
        EXPECT_EQ(rec.points()[0].alpha, c.alpha) << int{c.a} << " x " << c.weight;
    }
}

// Returns the weighted points of one line in sorted order, so that results can be compared
// whatever order they were drawn in. Just points are collected: a diagonal, which goes out as a
// renderer line, would give an empty list.
std::vector<DrawnPoint> aaline_points(int x1, int y1, int x2, int y2, int draw_endpoint) {
    Recorder rec;
    EXPECT_EQ(_aalineRGBA(reinterpret_cast<SDL_Renderer*>(1), x1, y1, x2, y2, 255, 255, 255, 255,
                          draw_endpoint),
              0);
    auto points = rec.points();
    std::sort(points.begin(), points.end());
    return points;
}

// A 45-degree line passes through pixel centres, so there is nothing to split between neighbours
// and a single renderer line does the work.
TEST(AalineTest, DiagonalIsRendererLine) {
    Recorder rec;
    EXPECT_EQ(aalineRGBA(reinterpret_cast<SDL_Renderer*>(1), 0, 0, 10, 10, 255, 255, 255, 255), 0);
    EXPECT_EQ(rec.of(Op::Line), (std::vector<Call>{{Op::Line, {0, 0, 10, 10}}}));
    EXPECT_TRUE(rec.of(Op::Point).empty());
}

TEST(AalineTest, InnerColumnsSplitFullWeight) {
    // (0, 0) to (10, 3): end points at full colour, two weighted points per inner column.
    const auto points = aaline_points(0, 0, 10, 3, 1);
    std::map<int, std::vector<DrawnPoint>> columns;
    // The points arrive sorted, so within a column the upper pixel comes first, which the checks
    // on col[0] and col[1] rely on.
    for (const DrawnPoint& p : points) columns[p.x].push_back(p);
    ASSERT_EQ(columns.size(), 11u);
    EXPECT_EQ(columns[0], (std::vector<DrawnPoint>{{0, 0, 255}}));
    EXPECT_EQ(columns[10], (std::vector<DrawnPoint>{{10, 3, 255}}));
    for (int x = 1; x <= 9; ++x) {
        const auto& col = columns[x];
        ASSERT_EQ(col.size(), 2u) << x;
        EXPECT_EQ(col[1].y, col[0].y + 1) << x;
        // Weights 255 - w and w scale alpha 255 by 1/256 each.
        EXPECT_GE(col[0].alpha + col[1].alpha, 253) << x;
        // Together the weights give 255 * 255 / 256, about 254, and rounding each part down can
        // cost one more. With w = 76 the parts are 178 and 75, which add up to 253; with w = 0
        // they are 254 and 0.
        EXPECT_LE(col[0].alpha + col[1].alpha, 254) << x;
        // The line passes at y = 0.3 x: the upper pixel is floor(0.3 x).
        EXPECT_EQ(col[0].y, 3 * x / 10) << x;
    }
}

TEST(AalineTest, BothDirectionsDrawTheSamePoints) {
    // Shallow and steep lines, running both left and right. Each is listed from top to bottom, so
    // the swapped call covers the upward direction.
    const int lines[][4] = {{0, 0, 10, 3}, {3, 1, 40, 17}, {5, 2, 1, 30}, {30, 0, 0, 9}};
    for (const auto& l : lines) {
        EXPECT_EQ(aaline_points(l[0], l[1], l[2], l[3], 1),
                  aaline_points(l[2], l[3], l[0], l[1], 1))
            << l[0] << "," << l[1] << " - " << l[2] << "," << l[3];
        // Without the end point, only the far (lower) end point goes missing.
        auto with = aaline_points(l[0], l[1], l[2], l[3], 1);
        auto without = aaline_points(l[0], l[1], l[2], l[3], 0);
        const DrawnPoint lower =
            l[1] > l[3] ? DrawnPoint{l[0], l[1], 255} : DrawnPoint{l[2], l[3], 255};
        // Just one point is removed before comparing, so the other points must match in position
        // and alpha.
        with.erase(std::find(with.begin(), with.end(), lower));
        EXPECT_EQ(with, without);
    }
}

TEST(AalineTest, StraightLinesIgnoreEndPointFlag) {
    Canvas canvas(16, 16);
    // Each straight line appears in both directions: row 4 from x 2 to 10, and column 6 from y 1
    // to 12, which is 12 pixels high.
    const int cases[][4] = {{10, 4, 2, 4}, {2, 4, 10, 4}, {6, 12, 6, 1}, {6, 1, 6, 12}};
    for (const auto& l : cases) {
        const PixelSet want = l[1] == l[3] ? span(2, 10, 4) : rect_fill(6, 1, 1, 12);
        for (int endpoint : {0, 1}) {
            canvas.clear();
            _aalineRGBA(canvas.renderer(), l[0], l[1], l[2], l[3], 255, 255, 255, 255, endpoint);
            EXPECT_EQ(canvas.drawn(), want) << l[0] << "," << l[1] << " end point " << endpoint;
        }
    }
}

TEST(AalineTest, IntensityAlongRandomLines) {
    // White on black: across each major step the two weighted pixels add up to nearly full
    // intensity, and nothing lands outside the line's bounding box.
    Canvas canvas(64, 64);
    suite::test::Rng rng(25);
    for (int round = 0; round < 40; ++round) {
        // y stays at or below 62 because a shallow line also lights the pixel one row below, which
        // must still lie on the 64-row canvas for the sums to be complete.
        const int x1 = static_cast<int>(rng.range(0, 63)), y1 = static_cast<int>(rng.range(0, 62));
        const int x2 = static_cast<int>(rng.range(0, 63)), y2 = static_cast<int>(rng.range(0, 62));
        // Leaves out diagonals, which DiagonalIsRendererLine covers, and lines whose two ends are
        // the same point, where both differences are 0.
        if (std::abs(x2 - x1) == std::abs(y2 - y1)) continue;
        canvas.clear();
        ASSERT_EQ(aalineRGBA(canvas.renderer(), x1, y1, x2, y2, 255, 255, 255, 255), 0);
        const bool steep = std::abs(y2 - y1) > std::abs(x2 - x1);
        std::map<int, int> sums;  // major coordinate -> summed red channel
        for (const Pixel& p : canvas.drawn()) {
            // Steep lines split their weight sideways, so one extra column is allowed on either
            // side; the rows below get one extra row at the bottom and none at the top.
            EXPECT_GE(p.first, std::min(x1, x2) - 1);
            EXPECT_LE(p.first, std::max(x1, x2) + 1);
            EXPECT_GE(p.second, std::min(y1, y2));
            EXPECT_LE(p.second, std::max(y1, y2) + 1);
            // Both weighted pixels of a step share the same major coordinate, x for shallow lines
            // and y for steep ones, so they add up under one key. On white over black the red
            // channel equals the intensity.
            sums[steep ? p.second : p.first] += (canvas.at(p.first, p.second) >> 16) & 0xFF;
        }
        const int lo = steep ? std::min(y1, y2) : std::min(x1, x2);
        const int hi = steep ? std::max(y1, y2) : std::max(x1, x2);
        for (int m = lo; m <= hi; ++m) {
            // A step without any pixel reads as 0 from the map and fails here, so this also
            // detects gaps. The distance from 255 leaves room for the rounding in weights and
            // blending.
            EXPECT_GE(sums[m], 250)
                << "line " << x1 << "," << y1 << "-" << x2 << "," << y2 << " at " << m;
            EXPECT_LE(sums[m], 256)
                << "line " << x1 << "," << y1 << "-" << x2 << "," << y2 << " at " << m;
        }
    }
}

}  // namespace
}  // namespace vektdraw::test
