// Polygon outlines, anti-aliased outlines, filled and textured polygons, and their scan-line
// buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "suite/test_support.h"
#include "tests/support/canvas.h"
#include "vektdraw.h"

namespace vektdraw::test {
namespace {

// Tests polygon drawing against answers reached by another route: recorded call lists, a slow
// exact fill, and a second canvas. Most recording tests pass this made-up renderer pointer, which
// is enough while a Recorder takes the calls without forwarding them. Filled shapes go through
// expect_matches_oracle, which draws on a Canvas and compares it row by row with the pixels from
// fill_oracle. The buffer tests run the same polygon through the shared-buffer and caller-buffer
// forms and expect equal calls, and the textured tests check how spans are tiled and that the fill
// covers the same pixels as a plain one.
SDL_Renderer* const kFake = reinterpret_cast<SDL_Renderer*>(1);

// x and y run in parallel and must have the same length, as n() looks at x alone. The last vertex
// joins back to the first without being repeated.
struct Poly {
    std::vector<Sint16> x, y;
    int n() const { return static_cast<int>(x.size()); }
};

// The bounds must fit in Sint16, because the values are cast without a check. Nothing keeps the
// vertices apart or in order, so edges may cross, repeat or be horizontal.
Poly random_poly(suite::test::Rng& rng, int n, int lo, int hi) {
    Poly p;
    for (int i = 0; i < n; ++i) {
        p.x.push_back(static_cast<Sint16>(rng.range(lo, hi)));
        p.y.push_back(static_cast<Sint16>(rng.range(lo, hi)));
    }
    return p;
}

// A 4x4 texture whose texels all differ: texel (i, j) is 0xFF000000 | (i << 20) | (j << 4) | 1.
SDL_Surface* make_texture() {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int j = 0; j < 4; ++j) {
        // Rows are stepped by the pitch, which is in bytes and may exceed 4 * 4, so the offset is
        // added before the cast to 32-bit texels.
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + j * s->pitch);
        // The low bit keeps texel (0, 0) at 0xFF000001, different from opaque black, so that a
        // textured pixel can be told from an untouched one.
        for (int i = 0; i < 4; ++i) row[i] = 0xFF000000u | (i << 20) | (j << 4) | 1;
    }
    // The caller owns the surface and must release it with SDL_FreeSurface.
    return s;
}

TEST(PolygonTest, FewerThanThreeVerticesOrNullArraysRefused) {
    const Sint16 vx[] = {1, 9, 4}, vy[] = {1, 2, 8};
    SDL_Surface* tex = make_texture();
    int* ints = nullptr;
    int allocated = 0;
    using Form = std::function<int(const Sint16*, const Sint16*, int)>;
    // One signature for every form, so the same three bad inputs can be tried on each. The
    // textured and MT entries capture the surface and the buffer variables by reference.
    const std::vector<std::pair<const char*, Form>> forms = {
        {"polygon",
         [](const Sint16* x, const Sint16* y, int n) { return polygon(kFake, x, y, n); }},
        {"polygonRGBA", [](const Sint16* x, const Sint16* y,
                           int n) { return polygonRGBA(kFake, x, y, n, 1, 2, 3, 4); }},
        {"aapolygonRGBA", [](const Sint16* x, const Sint16* y,
                             int n) { return aapolygonRGBA(kFake, x, y, n, 1, 2, 3, 4); }},
        {"filledPolygonRGBA", [](const Sint16* x, const Sint16* y,
                                 int n) { return filledPolygonRGBA(kFake, x, y, n, 1, 2, 3, 4); }},
        {"filledPolygonRGBAMT",
         [&](const Sint16* x, const Sint16* y, int n) {
             return filledPolygonRGBAMT(kFake, x, y, n, 1, 2, 3, 4, &ints, &allocated);
         }},
        {"texturedPolygon", [&](const Sint16* x, const Sint16* y,
                                int n) { return texturedPolygon(kFake, x, y, n, tex, 0, 0); }},
        {"texturedPolygonMT",
         [&](const Sint16* x, const Sint16* y, int n) {
             return texturedPolygonMT(kFake, x, y, n, tex, 0, 0, &ints, &allocated);
         }},
        {"bezierRGBA", [](const Sint16* x, const Sint16* y,
                          int n) { return bezierRGBA(kFake, x, y, n, 5, 1, 2, 3, 4); }},
    };
    for (const auto& [name, draw] : forms) {
        Recorder rec;
        EXPECT_EQ(draw(vx, vy, 2), -1) << name;
        EXPECT_EQ(draw(nullptr, vy, 3), -1) << name;
        EXPECT_EQ(draw(vx, nullptr, 3), -1) << name;
        // Refusal has to come before the first renderer call, so not even the blend mode or colour
        // may have changed.
        EXPECT_TRUE(rec.calls().empty()) << name;
    }
    Recorder rec;
    EXPECT_EQ(texturedPolygon(kFake, vx, vy, 3, nullptr, 0, 0), -1);
    // Still null after the refused MT calls, so bad arguments are rejected before the caller's
    // buffer is allocated.
    EXPECT_EQ(ints, nullptr);
    SDL_FreeSurface(tex);
}

TEST(PolygonTest, OutlineIsOneClosedLineChain) {
    const Sint16 vx[] = {2, 30, 18, 4}, vy[] = {3, 8, 25, 20};
    Recorder rec;
    EXPECT_EQ(polygonRGBA(kFake, vx, vy, 4, 9, 8, 7, 255), 0);
    // The first vertex is repeated at the end: four vertices make five points in a single call.
    // Sending one chain and not four lines means that a blended corner is not drawn by two
    // separate line calls.
    const std::vector<Call> want = {{Op::Blend, {SDL_BLENDMODE_NONE}},
                                    {Op::Color, {9, 8, 7, 255}},
                                    {Op::Lines, {2, 3, 30, 8, 18, 25, 4, 20, 2, 3}}};
    EXPECT_EQ(rec.calls(), want);
}

TEST(AaPolygonTest, EdgesMeetWithoutGapsOrDiagonalDrift) {
    // A right triangle with a 45-degree edge: the edges without their end points still close
    // the outline, and the diagonal stays on the diagonal at full weight.
    Canvas canvas(16, 16);
    ASSERT_EQ(aatrigonRGBA(canvas.renderer(), 0, 0, 10, 10, 0, 10, 255, 255, 255, 255), 0);
    // The straight edges cover row 10 from x 0 to 10 and column 0 from y 0 to 10; the loop below
    // adds the diagonal edge.
    PixelSet want = unite({span(0, 10, 10), rect_fill(0, 0, 1, 11)});
    for (int i = 0; i <= 10; ++i) want.insert({i, i});
    EXPECT_EQ(canvas.drawn(), want);
    // The corners at i = 0 and i = 10 are left out because other edges meet there.
    for (int i = 1; i < 10; ++i) EXPECT_GE(canvas.at(i, i) & 0xFF, 253u) << i;
}

TEST(FilledPolygonTest, TriangleRows) {
    // Row 0 spans 0..10 (the horizontal edge adds no crossing); the bottom row 10 is the
    // single pixel 0, from the rule for edges ending on the last row, also when blended.
    Canvas canvas(16, 16);
    PixelSet want;
    // The sloping edge runs from (10, 0) to (0, 10), so row y ends at 10 - y: row 3 covers 0 to 7
    // and row 10 just pixel 0.
    for (int y = 0; y <= 10; ++y) want = unite({want, span(0, 10 - y, y)});
    // Alpha 128 matters for row 10: the software renderer drops a one-pixel line unless it
    // overwrites, so a blended fill could lose its tip.
    for (Uint8 a : {Uint8{255}, Uint8{128}}) {
        canvas.clear();
        ASSERT_EQ(filledTrigonRGBA(canvas.renderer(), 0, 0, 10, 0, 0, 10, 255, 255, 255, a), 0);
        EXPECT_EQ(canvas.drawn(), want) << int{a};
    }
}

// Rows of a filled polygon from exact crossings: each span reaches from the pixel nearest to
// one 1/65536 inside its left crossing to the one nearest to one 1/65536 inside its right
// crossing. Rows where a crossing lies so near a pixel boundary that the fill's truncated
// 16.16 arithmetic may round the other way go to *unsure.
PixelSet fill_oracle(const Poly& p, int w, int h, std::set<int>* unsure) {
    // Taken over the whole polygon and not clipped to the canvas, because the rule for the last
    // row below refers to the polygon's true bottom.
    int miny = p.y[0], maxy = p.y[0];
    for (Sint16 v : p.y) miny = std::min<int>(miny, v), maxy = std::max<int>(maxy, v);
    PixelSet out;
    for (int y = std::max(miny, 0); y <= std::min(maxy, h - 1); ++y) {
        std::vector<long double> xs;
        for (int i = 0; i < p.n(); ++i) {
            // Edge i runs from the previous vertex to vertex i; for i = 0 the previous one is the
            // last vertex, which closes the outline.
            const int j = i ? i - 1 : p.n() - 1;
            int x1 = p.x[j], y1 = p.y[j], x2 = p.x[i], y2 = p.y[i];
            // Horizontal edges add no crossing, and skipping them keeps the division by y2 - y1
            // below from being a division by zero.
            if (y1 == y2) continue;
            if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
            // An edge counts at its top row but not at its bottom row, so a vertex joining two
            // edges on the way down is counted once. On the polygon's last row no edge would count
            // under that rule, so there the edges that end on it are taken as well.
            if ((y >= y1 && y < y2) || (y == maxy && y > y1 && y <= y2)) {
                // The cast comes before the multiplication, so the product is formed in floating
                // point; with both differences up to 65535 it would not fit in 32 bits.
                xs.push_back(x1 + static_cast<long double>(x2 - x1) * (y - y1) / (y2 - y1));
                const long double edge = xs.back() + 0.5L;
                // The tolerance grows with the width of the edge: one that spans 30 columns gets
                // 32 / 65536, about 0.0005 of a pixel.
                const long double margin = (std::abs(x2 - x1) + 2) / 65536.0L;
                if (std::fabs(edge - std::round(edge)) <= margin) unsure->insert(y);
            }
        }
        std::sort(xs.begin(), xs.end());
        // Sorted crossings are taken in pairs, entering and leaving, which gives the even-odd rule
        // for outlines that cross themselves.
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // Crossings at 3.5 and 8.5 give a = 4 and b = 8: the small shift decides ties towards
            // the inside of the span.
            const auto a = static_cast<long long>(std::floor(xs[k] + 0.5L + 1 / 65536.0L));
            const auto b = static_cast<long long>(std::floor(xs[k + 1] + 0.5L - 1 / 65536.0L));
            // When two crossings coincide on a boundary the shift puts a past b: both at 3.5 give
            // a = 4 and b = 3. Taking the smaller and the larger then draws pixels 3 and 4 and not
            // an empty span. The bounds also clip the span to the canvas.
            for (long long x = std::max(0LL, std::min(a, b));
                 x <= std::min<long long>(w - 1, std::max(a, b)); ++x) {
                out.insert({static_cast<int>(x), y});
            }
        }
    }
    return out;
}

// True when every pixel of a has one of b in the same row at most one pixel away.
bool within_one_pixel(const PixelSet& a, const PixelSet& b) {
    // An empty a passes whatever b holds, so callers need both directions to compare two rows.
    return std::all_of(a.begin(), a.end(), [&](const Pixel& p) {
        return b.count(p) || b.count({p.first - 1, p.second}) || b.count({p.first + 1, p.second});
    });
}

// Returns void because a fatal gtest assertion can be used just in functions that do. The canvas
// is cleared first, so one canvas can serve many polygons.
void expect_matches_oracle(Canvas& canvas, const Poly& p, const char* what) {
    canvas.clear();
    ASSERT_EQ(
        filledPolygonRGBA(canvas.renderer(), p.x.data(), p.y.data(), p.n(), 255, 255, 255, 255), 0);
    std::set<int> unsure;
    const PixelSet want = fill_oracle(p, canvas.width(), canvas.height(), &unsure);
    const PixelSet got = canvas.drawn();
    for (int y = 0; y < canvas.height(); ++y) {
        auto row = [y](const PixelSet& s) {
            PixelSet r;
            std::copy_if(s.begin(), s.end(), std::inserter(r, r.end()),
                         [y](const Pixel& px) { return px.second == y; });
            return r;
        };
        const PixelSet g = row(got), w = row(want);
        if (unsure.count(y)) {
            // The first direction catches pixels that should not be there, the second pixels that
            // are missing. A row drawn as 3 to 9 where 3 to 8 is wanted passes, but 3 to 10 does
            // not.
            EXPECT_TRUE(within_one_pixel(g, w) && within_one_pixel(w, g)) << what << " row " << y;
        } else {
            EXPECT_EQ(g, w) << what << " row " << y;
        }
    }
}

TEST(FilledPolygonTest, MatchesExactCrossings) {
    Canvas canvas(64, 64);
    suite::test::Rng rng(103);
    for (int round = 0; round < 60; ++round) {
        // Coordinates reach beyond the 64 by 64 canvas on every side, so clipping is tested along
        // with the crossings.
        const Poly p = random_poly(rng, static_cast<int>(rng.range(3, 9)), -8, 72);
        expect_matches_oracle(canvas, p, "random polygon");
    }
}

TEST(FilledPolygonTest, LargeCoordinatesDoNotOverflow) {
    // 65536 * (y - y1) and the crossing products exceed 32 bits here; the visible rows must
    // still follow the edges.
    const Poly cases[] = {
        {{-10, 50, 20}, {-32000, -32000, 32000}},          // tall: y - y1 near 32000
        {{-32768, 32767, 32767, -32768}, {2, 2, 40, 40}},  // wide: x at both limits
        {{-32768, 32767, 32767, 40, 40, 20, 20, -32768}, {0, 0, 60, 60, 10, 10, 60, 60}},  // U
        {{-30000, 32767, -32768}, {-32768, 30, 32767}},  // extreme slopes
    };
    Canvas canvas(64, 64);
    for (const Poly& p : cases) expect_matches_oracle(canvas, p, "large polygon");
    // Vertices across the whole Sint16 range; the canvas shows just 64 of the rows such a polygon
    // may span.
    suite::test::Rng rng(104);
    for (int round = 0; round < 20; ++round) {
        expect_matches_oracle(canvas,
                              random_poly(rng, static_cast<int>(rng.range(3, 6)), -32768, 32767),
                              "random large polygon");
    }
}

TEST(PolygonBufferTest, CallerBufferIsMadeGrownAndStoredBack) {
    suite::test::Rng rng(7);
    // A null pointer with a count of 0 stands for a buffer that does not exist yet; the MT form
    // allocates it and updates both variables.
    int* ints = nullptr;
    int allocated = 0;
    // Pairs of vertex count and the size expected afterwards. The buffer grows to exactly the
    // count needed, and the call with 3 vertices keeps the 9 from before.
    for (const auto& [n, want] :
         std::vector<std::pair<int, int>>{{4, 4}, {9, 9}, {3, 9}, {12, 12}}) {
        const Poly p = random_poly(rng, n, 0, 40);
        std::vector<Call> mine, shared;
        {
            Recorder rec;
            ASSERT_EQ(filledPolygonRGBAMT(kFake, p.x.data(), p.y.data(), n, 1, 2, 3, 4, &ints,
                                          &allocated),
                      0);
            mine = rec.calls();
        }
        {
            Recorder rec;
            ASSERT_EQ(filledPolygonRGBA(kFake, p.x.data(), p.y.data(), n, 1, 2, 3, 4), 0);
            shared = rec.calls();
        }
        // Where the crossings are stored must not influence what is drawn, including when the
        // buffer is larger than needed.
        EXPECT_EQ(mine, shared) << n;
        EXPECT_NE(ints, nullptr);
        EXPECT_EQ(allocated, want) << "never shrunk";
    }
    // The buffer belongs to the caller and is released with free, so the library has to allocate
    // it with the matching C functions.
    std::free(ints);
}

TEST(PolygonBufferTest, SharedBufferServesCallsOfAnySize) {
    // Filled and textured fills share one process-wide buffer; interleaved calls of growing
    // and shrinking vertex counts must each draw what a fresh buffer draws.
    suite::test::Rng rng(11);
    SDL_Surface* tex = make_texture();
    // Jumps up and down in size, with a plain and a textured fill at each step, so values left
    // over from a larger polygon would show in the next smaller one.
    for (int n : {3, 40, 5, 200, 4, 120, 3, 333}) {
        const Poly p = random_poly(rng, n, -20, 90);
        for (bool textured : {false, true}) {
            std::vector<Call> shared, fresh;
            // Reset in every round, so the MT call starts without a buffer and cannot see old
            // contents.
            int* ints = nullptr;
            int allocated = 0;
            {
                Recorder rec;
                if (textured) {
                    EXPECT_GE(texturedPolygon(kFake, p.x.data(), p.y.data(), n, tex, 1, 2), 0);
                } else {
                    EXPECT_EQ(filledPolygonRGBA(kFake, p.x.data(), p.y.data(), n, 5, 6, 7, 8), 0);
                }
                shared = rec.calls();
            }
            {
                Recorder rec;
                if (textured) {
                    texturedPolygonMT(kFake, p.x.data(), p.y.data(), n, tex, 1, 2, &ints,
                                      &allocated);
                } else {
                    filledPolygonRGBAMT(kFake, p.x.data(), p.y.data(), n, 5, 6, 7, 8, &ints,
                                        &allocated);
                }
                fresh = rec.calls();
            }
            std::free(ints);
            EXPECT_EQ(shared, fresh) << n << (textured ? " textured" : " filled");
        }
    }
    SDL_FreeSurface(tex);
}

TEST(TexturedPolygonTest, SpanTilesTexture) {
    struct Case {
        const char* name;
        // Ends and row of the span, then the texture's width and height, then its offset.
        int x1, x2, y, tw, th, dx, dy;
        std::vector<std::vector<int>> copies;  // src x y w h, dst x y w h
    };
    // The first case covers x 3 to 22, 20 pixels with an 8-wide tile: 5 to finish the first tile,
    // 8 for a whole one and 7 left over. Its row is 5 mod 4 = 1. The offset is subtracted in x but
    // added in y: with x -4 and offset -1 the texel is -3 mod 8 = 5, and with y 6 and offset -9 it
    // is -3 mod 4 = 1.
    const Case cases[] = {
        {"8 - xt, 8, remainder",
         3,
         22,
         5,
         8,
         4,
         0,
         0,
         {{3, 1, 5, 1, 3, 5, 5, 1}, {0, 1, 8, 1, 8, 5, 8, 1}, {0, 1, 7, 1, 16, 5, 7, 1}}},
        {"ends swapped",
         22,
         3,
         5,
         8,
         4,
         0,
         0,
         {{3, 1, 5, 1, 3, 5, 5, 1}, {0, 1, 8, 1, 8, 5, 8, 1}, {0, 1, 7, 1, 16, 5, 7, 1}}},
        {"fits in the first tile", 1, 4, 0, 8, 4, 0, 0, {{1, 0, 4, 1, 1, 0, 4, 1}}},
        {"ends at the tile edge", 5, 7, 2, 8, 4, 0, 0, {{5, 2, 3, 1, 5, 2, 3, 1}}},
        {"offsets wrap to non-negative texels", 0, 2, -1, 8, 4, 3, 0, {{5, 3, 3, 1, 0, -1, 3, 1}}},
        {"negative texture offset", -4, -3, 6, 8, 4, -1, -9, {{5, 1, 2, 1, -4, 6, 2, 1}}},
    };
    for (const Case& c : cases) {
        Recorder rec;
        // The texture may be null because the Recorder just notes the rectangles of each copy;
        // success is 1 here, not 0.
        EXPECT_EQ(_HLineTextured(kFake, c.x1, c.x2, c.y, nullptr, c.tw, c.th, c.dx, c.dy), 1)
            << c.name;
        std::vector<Call> want;
        for (const auto& args : c.copies) want.push_back({Op::Copy, args});
        EXPECT_EQ(rec.calls(), want) << c.name;
    }
    Recorder rec;
    // A texture of width 0 is refused with -1, as no tile could ever fill the span.
    EXPECT_EQ(_HLineTextured(kFake, 0, 5, 0, nullptr, 0, 4, 0, 0), -1);
    rec.fail(Op::Copy);
    // A failing copy turns the result into 0, which differs from the -1 for bad arguments.
    EXPECT_EQ(_HLineTextured(kFake, 0, 20, 0, nullptr, 8, 4, 0, 0), 0);
}

TEST(TexturedPolygonTest, FillsLikeFilledPolygonWithTexels) {
    const Sint16 vx[] = {3, 40, 30, 1}, vy[] = {2, 9, 35, 28};
    const int dx = 5, dy = -3;
    SDL_Surface* tex = make_texture();
    // The plain fill supplies the expected pixel set, so this test checks texels and leaves the
    // shape to the tests above.
    Canvas filled(48, 48), textured(48, 48);
    ASSERT_EQ(filledPolygonRGBA(filled.renderer(), vx, vy, 4, 255, 255, 255, 255), 0);
    {
        // Forwarding makes the Recorder pass the calls on to SDL, so they are counted and the
        // pixels still reach the canvas.
        Recorder rec(/*forward=*/true);
        EXPECT_EQ(texturedPolygon(textured.renderer(), vx, vy, 4, tex, dx, dy), 1);
        // One texture per scan line, each destroyed again.
        EXPECT_EQ(rec.of(Op::Texture).size(), 34u);
        // Rows 2 to 35 are 34 scan lines; equal counts for making and destroying show that no
        // texture is left over.
        EXPECT_EQ(rec.of(Op::Destroy).size(), 34u);
    }
    const PixelSet pixels = filled.drawn();
    EXPECT_EQ(textured.drawn(), pixels);
    for (const Pixel& p : pixels) {
        // The remainder in C++ takes the sign of the dividend, so 4 is added and the remainder
        // taken again. At pixel (3, 2), 3 - 5 = -2 gives i = 2 and 2 - 3 = -1 gives j = 3, so the
        // texel is 0xFF200031.
        const int i = ((p.first - dx) % 4 + 4) % 4, j = ((p.second + dy) % 4 + 4) % 4;
        ASSERT_EQ(textured.at(p.first, p.second), 0xFF000000u | (i << 20) | (j << 4) | 1)
            << p.first << "," << p.second;
    }
    SDL_FreeSurface(tex);
}

TEST(TexturedPolygonTest, TextureThatCannotBeMadeGivesMinusOne) {
    const Sint16 vx[] = {3, 40, 30}, vy[] = {2, 9, 35};
    SDL_Surface* tex = make_texture();
    Recorder rec;
    rec.fail(Op::Texture);
    EXPECT_EQ(texturedPolygon(kFake, vx, vy, 3, tex, 0, 0), -1);
    // The fill stops at the first scan line whose texture fails and does not try the remaining
    // rows.
    EXPECT_EQ(rec.of(Op::Texture).size(), 1u);
    EXPECT_TRUE(rec.of(Op::Copy).empty());
    SDL_FreeSurface(tex);
}

}  // namespace
}  // namespace vektdraw::test
