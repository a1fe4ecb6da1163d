// Surface rotation, zoom, shrink and quarter turns against exact models of their mappings.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "suite/cpu.h"
#include "suite/test_support.h"
#include "vektdraw.h"

namespace vektdraw::test {
namespace {

// Checks surface transforms on seeded random images by working out independently where a
// destination pixel falls in the source and comparing it with what is found there. Surfaces are
// owned by unique_ptrs that release them through SDL_FreeSurface, while the comparison helpers
// borrow raw pointers. A rotation case first makes the destination, because the model needs its
// real size, then builds the model and hands it to a nearest-pixel or a bilinear comparison. Zoom
// cases use a simpler grid per axis, and mirrored results are compared with each other pixel by
// pixel. The parameterised cases set a CPU mask before the body and put it back afterwards.
struct FreeSurface {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, FreeSurface>;

// A w x h 32-bit surface (red in the lowest byte) of random pixels.
Surface random32(int w, int h, uint64_t seed) {
    Surface s(SDL_CreateRGBSurface(0, w, h, 32, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u));
    suite::test::Rng rng(seed);
    for (int y = 0; y < h; ++y) {
        // Rows are found through the pitch, in bytes, because SDL may pad a row beyond w * 4
        // bytes.
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
        // Alpha is random like the other three bytes, so a transform that treats it differently
        // shows up in the comparisons.
        for (int x = 0; x < w; ++x) row[x] = static_cast<uint32_t>(rng.range(0, 0xFFFFFFFF));
    }
    return s;
}

// A w x h palettised surface of random indices below 200, with a 200-colour palette.
Surface random8(int w, int h, uint64_t seed) {
    Surface s(SDL_CreateRGBSurface(0, w, h, 8, 0, 0, 0, 0));
    std::vector<SDL_Color> colors(200);
    for (int i = 0; i < 200; ++i) {
        // The third component wraps at 256 (i = 37 gives 259, stored as 3), but the entries stay
        // distinct because the first component is i itself.
        colors[i] = {static_cast<Uint8>(i), static_cast<Uint8>(255 - i), static_cast<Uint8>(i * 7),
                     255};
    }
    SDL_SetPaletteColors(s->format->palette, colors.data(), 0, 200);
    // SDL gives an 8-bit surface a 256-entry palette, and setting colours leaves that count alone.
    // Lowering it to 200 lets later tests tell a copied palette size from the default one.
    s->format->palette->ncolors = 200;
    suite::test::Rng rng(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            static_cast<uint8_t*>(s->pixels)[y * s->pitch + x] =
                static_cast<uint8_t>(rng.range(0, 199));
        }
    }
    return s;
}

uint32_t at32(const SDL_Surface* s, int x, int y) {
    uint32_t v;
    // Copying the bytes avoids reading a uint32_t through a byte pointer, which would depend on
    // alignment and aliasing.
    std::memcpy(&v, static_cast<const uint8_t*>(s->pixels) + y * s->pitch + 4 * x, 4);
    return v;
}
uint8_t at8(const SDL_Surface* s, int x, int y) {
    return static_cast<const uint8_t*>(s->pixels)[y * s->pitch + x];
}
// Gives the raw stored value, a packed pixel or a palette index, so one comparison loop serves
// both kinds of surface. Only 4-byte and 1-byte pixels are handled: any other depth would be read
// as single bytes.
uint32_t at(const SDL_Surface* s, int x, int y) {
    return s->format->BytesPerPixel == 4 ? at32(s, x, y) : at8(s, x, y);
}

// Position along one axis: its pixel, and whether it is clear of the pixel's edges.
struct AxisPos {
    long double v;
    // The floor comes before the cast because a cast alone truncates towards zero: -0.3 must give
    // pixel -1, outside the surface, and not pixel 0.
    int64_t pixel() const { return static_cast<int64_t>(std::floor(v)); }
    // The margin is 1/32 of a pixel at both ends. 5.5 is clear and is certainly pixel 5, while
    // 5.02 is not, since a small rounding difference in the transform could move it to pixel 4.
    bool clear() const {
        const long double f = v - std::floor(v);
        return f > 1.0L / 32 && f < 1.0L - 1.0L / 32;
    }
};

// The source point of destination pixel (i, j) of a rotozoom, in exact arithmetic.
struct RotoModel {
    int sw, sh, dw, dh;
    long double isin, icos;
    AxisPos x(int i, int j) const {
        // The halves are integer divisions, so an odd size has its centre rounded down: dw = 53
        // gives 26. The half-size difference is added separately in the formula and keeps its
        // fraction.
        const long double cx = dw / 2, cy = dh / 2;
        // At i = cx, j = cy the sine and cosine terms cancel and leave cx + (sw - dw) / 2. With sw
        // = 100 and dw = 52 that is 26 + 24 = 50, the middle of the source, so the picture turns
        // about its centre. Elsewhere the point moves by icos for a step in i and by -isin for a
        // step in j.
        return {(cx * 65536 - icos * cx + isin * cy + (sw - dw) * 32768.0L + i * icos - j * isin) /
                65536};
    }
    AxisPos y(int i, int j) const {
        const long double cx = dw / 2, cy = dh / 2;
        // The second row of the same rotation: isin for a step in i and icos for a step in j.
        // Changing a sign here without its counterpart in x() would turn the rotation into a shear
        // or a reflection.
        return {(cy * 65536 - isin * cx - icos * cy + (sh - dh) * 32768.0L + i * isin + j * icos) /
                65536};
    }
};

// With fixed, the steps are truncated to whole 1/65536 pixels as the transform takes them.
RotoModel roto_model(const SDL_Surface* src, const SDL_Surface* dst, double angle, double zoom,
                     bool fixed = false) {
    // The sign of the zoom is dropped because mirroring is handled by the flip flags of the
    // comparison, and the lower limit of 0.001 keeps the division below finite.
    const double z = std::max(std::fabs(zoom), 0.001);
    // Multiplied by z again below, this leaves 65536 / z, the source distance for one destination
    // pixel. At zoom 2 and angle 0, zoominv is 16384 and icos is 2 * 16384 = 32768, half a source
    // pixel.
    const double zoominv = 65536.0 / (z * z);
    const double rad = angle * (M_PI / 180.0);
    long double isin = std::sin(rad) * z * zoominv, icos = std::cos(rad) * z * zoominv;
    // At 30 degrees and zoom 1 the cosine step 56755.84 becomes 56755. The loss per step is under
    // 1/65536 pixel but is multiplied by the distance from the centre, so the bilinear comparison,
    // which depends on the fractions, asks for it. The nearest-pixel comparison works with exact
    // steps and relies on its edge margin instead.
    if (fixed) isin = std::trunc(isin), icos = std::trunc(icos);
    return {src->w, src->h, dst->w, dst->h, isin, icos};
}

// Every unsmoothed pixel is the source pixel under its point (mirrored as flagged), or is left
// 0 where the point is outside; near a pixel edge either neighbour (or 0) will do.
void expect_nearest(const SDL_Surface* src, const SDL_Surface* dst, const RotoModel& m, bool flipx,
                    bool flipy, uint32_t outside, const std::string& what) {
    int mismatches = 0;
    for (int j = 0; j < dst->h; ++j) {
        for (int i = 0; i < dst->w; ++i) {
            const AxisPos px = m.x(i, j), py = m.y(i, j);
            auto value = [&](int64_t x, int64_t y) -> uint32_t {
                // Bounds are tested on the unmirrored position. Mirroring maps the valid range
                // onto itself, so doing it first would change nothing inside but would make the
                // outside test harder to follow.
                if (x < 0 || y < 0 || x >= src->w || y >= src->h) return outside;
                return at(src, static_cast<int>(flipx ? src->w - 1 - x : x),
                          static_cast<int>(flipy ? src->h - 1 - y : y));
            };
            const uint32_t got = at(dst, i, j);
            bool ok = false;
            // A clear coordinate leaves a single candidate; an unclear one tries both neighbours
            // as well. A pixel therefore has one, three or nine acceptable source positions, and
            // the search ends at the first that matches.
            for (int dy = py.clear() ? 0 : -1; dy <= (py.clear() ? 0 : 1) && !ok; ++dy) {
                for (int dx = px.clear() ? 0 : -1; dx <= (px.clear() ? 0 : 1) && !ok; ++dx) {
                    ok = got == value(px.pixel() + dx, py.pixel() + dy);
                }
            }
            // The counter rises for each wrong pixel but only the first four are described, so a
            // completely wrong image does not flood the log. The total is asserted after the
            // loops.
            if (!ok && ++mismatches < 5) {
                ADD_FAILURE() << what << ": pixel " << i << "," << j << " source point "
                              << static_cast<double>(px.v) << "," << static_cast<double>(py.v);
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << what;
}

// Bilinear blend per byte in double.
double bilinear(uint32_t c00, uint32_t c01, uint32_t c10, uint32_t c11, double fx, double fy,
                int shift) {
    auto b = [shift](uint32_t c) { return static_cast<double>((c >> shift) & 0xFF); };
    const double top = b(c00) + (b(c01) - b(c00)) * fx;
    const double bottom = b(c10) + (b(c11) - b(c10)) * fx;
    return top + (bottom - top) * fy;
}

// Compares the four bytes separately and allows two levels of difference in each, for integer
// rounding in the blend. The counter belongs to the caller, so it runs on from pixel to pixel,
// counts wrong bytes rather than pixels, and limits the messages of a whole image to four.
void expect_near_pixel(uint32_t got, uint32_t c00, uint32_t c01, uint32_t c10, uint32_t c11,
                       double fx, double fy, const std::string& what, int* mismatches) {
    for (int shift = 0; shift < 32; shift += 8) {
        const double want = bilinear(c00, c01, c10, c11, fx, fy, shift);
        // The extra 1e-9 absorbs double rounding in the expected value, so that a difference of
        // exactly 2 still passes.
        if (std::fabs(((got >> shift) & 0xFF) - want) > 2.0 + 1e-9 && ++*mismatches < 5) {
            ADD_FAILURE() << what << ": byte " << shift / 8 << " is " << ((got >> shift) & 0xFF)
                          << ", bilinear " << want;
        }
    }
}

TEST(RotozoomTest, UnsmoothedPixelsAreTheSourcePixelUnderTheirPoint) {
    const Surface src = random32(37, 23, 1);
    struct Case {
        double angle, zoomx, zoomy;
    };
    // The angles reach all four quadrants and the negative factors mirror one or both axes. The
    // last angle, 1e-4, is below the 0.001 limit under which the call behaves as a plain zoom.
    const Case cases[] = {{30, 1, 1},   {-45, 0.7, 0.7}, {90, 1, 1},      {137.5, 2.3, 2.3},
                          {200, 1, -1}, {12, -1.5, 1},   {300, -0.5, -3}, {1e-4, 1.7, 1.7}};
    for (const Case& c : cases) {
        const Surface dst(rotozoomSurfaceXY(src.get(), c.angle, c.zoomx, c.zoomy, 0));
        ASSERT_TRUE(dst);
        const std::string what = "angle " + std::to_string(c.angle) + " zoom " +
                                 std::to_string(c.zoomx) + "," + std::to_string(c.zoomy);
        EXPECT_EQ(dst->format->format, src->format->format) << what;
        if (std::fabs(c.angle) <= 0.001) {
            // The size is rounded to the nearest pixel: 37 * 1.7 = 62.9, plus 0.5 is 63.4, so the
            // width is 63.
            EXPECT_EQ(dst->w, static_cast<int>(std::floor(37 * 1.7 + 0.5)));
            continue;  // a zoom: checked below
        }
        int w, h;
        // The expected size is computed from zoomx alone.
        rotozoomSurfaceSize(37, 23, c.angle, c.zoomx, &w, &h);
        EXPECT_EQ(dst->w, w) << what;
        EXPECT_EQ(dst->h, h) << what;
        // With a rotation, zoomx sets the scale of both axes and zoomy contributes only its sign.
        // For {300, -0.5, -3} the model therefore scales by 0.5 in both directions and mirrors
        // both.
        expect_nearest(src.get(), dst.get(), roto_model(src.get(), dst.get(), c.angle, c.zoomx),
                       c.zoomx < 0, c.zoomy < 0, 0, what);
    }
}

// Runs the smoothing cases on the fastest kernels and again on the portable ones.
class KernelPathTest : public testing::TestWithParam<unsigned> {
  protected:
    void SetUp() override { suite::cpu_set_test_mask(GetParam()); }
    // The mask is set through a free function and not held by the fixture object, so it has to be
    // put back by hand. Otherwise a run with parameter 0 would leave later tests with that mask.
    void TearDown() override { suite::cpu_set_test_mask(~0u); }
};
INSTANTIATE_TEST_SUITE_P(Kernels, KernelPathTest, testing::Values(~0u, 0u));

TEST_P(KernelPathTest, RotozoomSmoothedPixelsFollowBilinearInterpolation) {
    const Surface src = random32(29, 31, 2);
    for (const double angle : {30.0, -100.0, 45.0}) {
        for (const double zoom : {1.0, 1.9, -0.6}) {
            const Surface dst(rotozoomSurface(src.get(), angle, zoom, 1));
            ASSERT_TRUE(dst);
            // The truncated steps are requested here because the blend weights come straight from
            // the fractional part of the position.
            const RotoModel m = roto_model(src.get(), dst.get(), angle, zoom, true);
            const bool flip = zoom < 0;
            const std::string what =
                "angle " + std::to_string(angle) + " zoom " + std::to_string(zoom);
            int mismatches = 0, blended = 0;
            for (int j = 0; j < dst->h; ++j) {
                for (int i = 0; i < dst->w; ++i) {
                    const AxisPos px = m.x(i, j), py = m.y(i, j);
                    const int64_t x = px.pixel(), y = py.pixel();
                    // A blend reads the pixel to the right and the one below, so the last column
                    // and row cannot start one: with a width of 29, x may be at most 27.
                    const bool in = x >= 0 && y >= 0 && x < src->w - 1 && y < src->h - 1;
                    // Points near the edge of the blended area may fall either way.
                    if (x < 1 || y < 1 || x > src->w - 3 || y > src->h - 3) {
                        // Border positions are skipped, but a point beyond them, such as x = -2 or
                        // x = 29 for a width of 29, must have left the destination pixel at 0.
                        // Coordinates on the first column or row outside the area are left
                        // undecided.
                        if (!in && x != -1 && y != -1 && x != src->w - 1 && y != src->h - 1) {
                            EXPECT_EQ(at32(dst.get(), i, j), 0u) << what << " " << i << "," << j;
                        }
                        continue;
                    }
                    // In a mirrored source the next pixel lies at the lower index: x = 5 in a
                    // width of 29 gives xa = 23 and xb = 22. The fractions need no change, since
                    // they are measured in the unmirrored direction.
                    const int xa = static_cast<int>(flip ? src->w - 1 - x : x);
                    const int xb = flip ? xa - 1 : xa + 1;
                    const int ya = static_cast<int>(flip ? src->h - 1 - y : y);
                    const int yb = flip ? ya - 1 : ya + 1;
                    expect_near_pixel(
                        at32(dst.get(), i, j), at32(src.get(), xa, ya), at32(src.get(), xb, ya),
                        at32(src.get(), xa, yb), at32(src.get(), xb, yb),
                        static_cast<double>(px.v - std::floor(px.v)),
                        static_cast<double>(py.v - std::floor(py.v)), what, &mismatches);
                    ++blended;
                }
            }
            EXPECT_EQ(mismatches, 0) << what;
            // The comparison above is skipped near the border, so this makes sure that enough
            // interior pixels were really tested.
            EXPECT_GT(blended, 200) << what;
        }
    }
}

TEST_P(KernelPathTest, ZoomPixelsFollowTheScaledGrid) {
    const Surface src = random32(23, 17, 3);
    struct Case {
        double zx, zy;
    };
    // The list mixes growing, shrinking, uneven and mirrored factors. The last two collapse one
    // axis: 23 * 0.04 = 0.92 and 17 * 0.05 = 0.85 each give a single column or row.
    for (const Case c : {Case{2, 2}, Case{0.5, 0.5}, Case{1.37, 0.71}, Case{-3, 1}, Case{1, -0.3},
                         Case{0.04, 3}, Case{2, 0.05}}) {
        const std::string what = "zoom " + std::to_string(c.zx) + "," + std::to_string(c.zy);
        const Surface plain(zoomSurface(src.get(), c.zx, c.zy, 0));
        const Surface smooth(zoomSurface(src.get(), c.zx, c.zy, 1));
        ASSERT_TRUE(plain && smooth) << what;
        int w, h;
        zoomSurfaceSize(23, 17, c.zx, c.zy, &w, &h);
        EXPECT_EQ(std::make_pair(plain->w, plain->h), std::make_pair(w, h)) << what;
        EXPECT_EQ(std::make_pair(smooth->w, smooth->h), std::make_pair(w, h)) << what;
        const bool fx = c.zx < 0, fy = c.zy < 0;
        // Unsmoothed: pixel i of n samples source pixel floor(i * src / n).
        int mismatches = 0;
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                // At zoom 2 the width is 46, so i = 5 gives 5 * 23 / 46 = 2.5 and pixel 2. An even
                // i lands exactly on a pixel edge, where the neighbours are accepted too.
                const AxisPos px{static_cast<long double>(i) * 23 / w};
                const AxisPos py{static_cast<long double>(j) * 17 / h};
                bool ok = false;
                for (int dy = py.clear() ? 0 : -1; dy <= (py.clear() ? 0 : 1) && !ok; ++dy) {
                    for (int dx = px.clear() ? 0 : -1; dx <= (px.clear() ? 0 : 1) && !ok; ++dx) {
                        // Unlike a rotation, a zoom has no outside: a neighbour beyond the border
                        // becomes the border pixel. The explicit template argument is needed
                        // because the values are int64_t and the limits int.
                        const int64_t x = std::clamp<int64_t>(px.pixel() + dx, 0, 22);
                        const int64_t y = std::clamp<int64_t>(py.pixel() + dy, 0, 16);
                        ok = at32(plain.get(), i, j) == at32(src.get(),
                                                             static_cast<int>(fx ? 22 - x : x),
                                                             static_cast<int>(fy ? 16 - y : y));
                    }
                }
                if (!ok && ++mismatches < 5) ADD_FAILURE() << what << ": " << i << "," << j;
            }
        }
        // Smoothed: both end pixels sampled, (src - 1) / (n - 1) apart in whole 1/65536 steps.
        auto position = [](int i, int src_size, int n) {
            // A single destination pixel has no distance to divide, and n - 1 would be 0. It
            // samples position 0.
            if (n <= 1) return 0.0;
            // For 23 source pixels and n = 46, 22 * 65536 / 45 = 32039.8 is cut to 32039. The last
            // pixel then lies at 45 * 32039 / 65536 = 21.9994, just short of pixel 22, and the
            // expected blend has to include that shortfall.
            const double step = std::trunc((src_size - 1) * 65536.0 / (n - 1));
            return std::min(i * step, src_size * 65536.0 - 1) / 65536.0;
        };
        for (int j = 0; j < h; ++j) {
            const double y = position(j, 17, h);
            // At the last row there is no row below, so the border row is used twice and the
            // fraction has no effect. Columns are treated the same way.
            const int y0 = std::min(static_cast<int>(y), 16), y1 = std::min(y0 + 1, 16);
            for (int i = 0; i < w; ++i) {
                const double x = position(i, 23, w);
                const int x0 = std::min(static_cast<int>(x), 22), x1 = std::min(x0 + 1, 22);
                // Mirrors the coordinates after the neighbours have been chosen, so the neighbour
                // of a mirrored pixel is the one at the lower index.
                auto s = [&](int sx, int sy) {
                    return at32(src.get(), fx ? 22 - sx : sx, fy ? 16 - sy : sy);
                };
                // Adds to the same counter as the unsmoothed pass, so the assertion at the end
                // covers both results.
                expect_near_pixel(at32(smooth.get(), i, j), s(x0, y0), s(x1, y0), s(x0, y1),
                                  s(x1, y1), x - x0, y - y0, what + " smoothed", &mismatches);
            }
        }
        EXPECT_EQ(mismatches, 0) << what;
    }
}

// Mirror image of a surface along x and / or y.
bool is_mirror(const SDL_Surface* a, const SDL_Surface* b, bool fx, bool fy) {
    // Different sizes count as a mismatch before a pixel is read, which keeps the coordinates
    // inside b. With both flags false this is a plain equality test, and it is used that way
    // below.
    if (a->w != b->w || a->h != b->h) return false;
    for (int y = 0; y < a->h; ++y) {
        for (int x = 0; x < a->w; ++x) {
            if (at(a, x, y) != at(b, fx ? a->w - 1 - x : x, fy ? a->h - 1 - y : y)) return false;
        }
    }
    return true;
}

// The surface mirrored along x and / or y.
Surface mirrored(const SDL_Surface* s, bool fx, bool fy) {
    const SDL_PixelFormat* f = s->format;
    Surface m(SDL_CreateRGBSurface(0, s->w, s->h, 32, f->Rmask, f->Gmask, f->Bmask, f->Amask));
    for (int y = 0; y < s->h; ++y) {
        for (int x = 0; x < s->w; ++x) {
            const uint32_t v = at32(s, fx ? s->w - 1 - x : x, fy ? s->h - 1 - y : y);
            std::memcpy(static_cast<uint8_t*>(m->pixels) + y * m->pitch + 4 * x, &v, 4);
        }
    }
    return m;
}

TEST(ZoomTest, NegativeFactorsMirrorExactly) {
    const Surface src = random32(19, 11, 4);
    for (int smooth : {0, 1}) {
        // The mirror is exact even with smoothing: for a width of 19 the step is 18 * 65536 / 18 =
        // 65536, a whole pixel, so the blend weights are zero.
        const Surface same(zoomSurface(src.get(), -1, 1, smooth));
        EXPECT_TRUE(is_mirror(same.get(), src.get(), true, false)) << smooth;
        // A mirrored zoom is the zoom of the mirrored source, also rotated.
        const Surface flipped = mirrored(src.get(), true, true);
        const Surface up(zoomSurface(flipped.get(), 2.5, 1.5, smooth));
        const Surface up_mirrored(zoomSurface(src.get(), -2.5, -1.5, smooth));
        EXPECT_TRUE(is_mirror(up.get(), up_mirrored.get(), false, false)) << smooth;
        const Surface flipped_y = mirrored(src.get(), false, true);
        const Surface rot(rotozoomSurfaceXY(flipped_y.get(), 33, 1.2, 1.2, smooth));
        const Surface rot_y(rotozoomSurfaceXY(src.get(), 33, 1.2, -1.2, smooth));
        EXPECT_TRUE(is_mirror(rot.get(), rot_y.get(), false, false)) << smooth;
    }
    const Surface src8 = random8(13, 9, 5);
    const Surface mirrored8(zoomSurface(src8.get(), 1, -1, 0));
    EXPECT_TRUE(is_mirror(mirrored8.get(), src8.get(), false, true));
}

TEST(ZoomTest, OnePixelRowsAndColumnsAndHugeSizes) {
    const Surface src = random32(40, 30, 6);
    // One column and one row, smoothed: the step has no span to divide.
    for (const auto& [zx, zy] : {std::pair{0.01, 1.0}, std::pair{1.0, 0.01}, std::pair{0.0, 0.0}}) {
        const Surface dst(zoomSurface(src.get(), zx, zy, 1));
        ASSERT_TRUE(dst);
        EXPECT_TRUE(dst->w == 1 || dst->h == 1);
        // With one pixel along an axis the sample is at position 0 there, so the corner is an
        // unblended copy of the source corner.
        EXPECT_EQ(at32(dst.get(), 0, 0), at32(src.get(), 0, 0));
    }
    Surface one(SDL_CreateRGBSurface(0, 1, 1, 32, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u));
    EXPECT_EQ(_zoomSurfaceRGBA(src.get(), one.get(), 0, 0, 1), 0);
    EXPECT_EQ(at32(one.get(), 0, 0), at32(src.get(), 0, 0));
    // The workers refuse what they cannot fill.
    EXPECT_EQ(_zoomSurfaceRGBA(nullptr, one.get(), 0, 0, 1), -1);
    EXPECT_EQ(_zoomSurfaceY(src.get(), one.get(), 0, 0), -1);
    // This worker returns nothing, so the check is just that the call comes back with a null
    // destination.
    _transformSurfaceRGBA(src.get(), nullptr, 0, 0, 0, 65536, 0, 0, 1);
    transformSurfaceY(src.get(), one.get(), 0, 0, 0, 65536, 0, 0);
    // The pixel written by the successful call above is still there, so the refused calls did not
    // touch the destination.
    EXPECT_EQ(at32(one.get(), 0, 0), at32(src.get(), 0, 0));

    // Sizes beyond an int: INT_MAX from the size functions, no surface.
    int w = 0, h = 0;
    // 40 * 1e9 is far beyond INT_MAX and is limited to it, while the height, whose factor is 1, is
    // still computed normally.
    zoomSurfaceSize(40, 30, 1e9, 1, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(INT_MAX, 30));
    // A rotation mixes width and height into both results, so here both reach the limit.
    rotozoomSurfaceSize(40, 30, 10, 1e9, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(INT_MAX, INT_MAX));
    EXPECT_EQ(zoomSurface(src.get(), 1e9, 1, 0), nullptr);
    // NaN needs its own case because it compares false with any limit, so a plain range test can
    // let it through.
    EXPECT_EQ(zoomSurface(src.get(), 1, NAN, 1), nullptr);
    EXPECT_EQ(rotozoomSurface(src.get(), 10, 1e9, 1), nullptr);
    EXPECT_EQ(rotozoomSurface(src.get(), INFINITY, 1, 0), nullptr);
    EXPECT_EQ(rotozoomSurface(nullptr, 10, 1, 0), nullptr);
    EXPECT_EQ(zoomSurface(nullptr, 1, 1, 0), nullptr);
}

TEST(RotozoomTest, PositionsBeyondSixteenBitsStayExact) {
    // 70000 pixels across: 16.16 positions of 32 bits would wrap.
    const Surface src = random32(70000, 2, 7);
    const Surface zoomed(zoomSurface(src.get(), 1, 1, 0));
    ASSERT_TRUE(zoomed);
    EXPECT_TRUE(is_mirror(zoomed.get(), src.get(), false, false));
    const Surface turned(rotozoomSurface(src.get(), 180, 1, 0));
    ASSERT_TRUE(turned);
    expect_nearest(src.get(), turned.get(), roto_model(src.get(), turned.get(), 180, 1), false,
                   false, 0, "180 degrees");
}

TEST(RotozoomTest, SizesOfThePartsCases) {
    int w, h;
    zoomSurfaceSize(100, 50, 0.5, 0.5, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(50, 25));
    // Zero factors, including negative zero, still give a 1 x 1 result and not an empty one.
    zoomSurfaceSize(100, 50, 0, -0.0, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1, 1));
    // The sides are swapped and each is two pixels longer than the 50 x 100 of an exact quarter
    // turn. Callers that need exact quarter turns get them from rotateSurface90Degrees.
    rotozoomSurfaceSize(100, 50, 90, 1, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(52, 102));
    // The vertical factor 7 has no influence on the size, which matches the single-factor call
    // above.
    rotozoomSurfaceSizeXY(100, 50, 90, 1, 7, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(52, 102));
    double c = 0, s = 0;
    _rotozoomSurfaceSizeTrig(100, 50, 30, 2, 1, &w, &h, &c, &s);
    EXPECT_DOUBLE_EQ(c, 2 * std::cos(M_PI / 6));
    EXPECT_DOUBLE_EQ(s, 2 * std::sin(M_PI / 6));
    // Half the extent is rounded up and then doubled, so the size is even. With c = 1.732 and s =
    // 1, 86.6 + 25 = 111.6 gives 224, and the height is 2 * ceil(50 + 43.3) = 188.
    EXPECT_EQ(w, 2 * static_cast<int>(std::ceil(c * 50 + s * 25)));
    EXPECT_EQ(h, 2 * static_cast<int>(std::ceil(s * 50 + c * 25)));
    rotozoomSurfaceSize(1, 1, 45, 0.001, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(2, 2));

    const Surface src = random32(100, 50, 8);
    const Surface turned(rotozoomSurface(src.get(), 90, 1, 0));
    ASSERT_TRUE(turned);
    EXPECT_EQ(std::make_pair(turned->w, turned->h), std::make_pair(52, 102));
    // SDL clips drawing into a surface to this rectangle, so it has to cover the full height of
    // the new surface.
    EXPECT_EQ(turned->clip_rect.h, 102);
    const Surface half(zoomSurface(src.get(), 0.5, 0.5, 1));
    EXPECT_EQ(std::make_pair(half->w, half->h), std::make_pair(50, 25));
}

TEST(TurnTest, QuarterTurnsMoveEveryPixel) {
    const Surface src = random32(7, 4, 9);
    for (int turns : {0, 1, 2, 3, -1, 5, -6}) {
        const Surface dst(rotateSurface90Degrees(src.get(), turns));
        ASSERT_TRUE(dst) << turns;
        // In C++ the remainder takes the sign of the dividend, so 4 is added before the second
        // remainder: -6 gives -2, then 2, and -1 gives 3.
        const int t = ((turns % 4) + 4) % 4;
        ASSERT_EQ(dst->w, t % 2 ? 4 : 7);
        ASSERT_EQ(dst->h, t % 2 ? 7 : 4);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 7; ++x) {
                // Source pixels are mapped forwards. One turn sends (0, 0) to (3, 0), the top
                // right corner, so positive turns are clockwise; three turns send it to (0, 6),
                // the bottom left.
                const int dx = t == 0 ? x : t == 1 ? dst->w - 1 - y : t == 2 ? dst->w - 1 - x : y;
                const int dy = t == 0 ? y : t == 1 ? x : t == 2 ? dst->h - 1 - y : dst->h - 1 - x;
                EXPECT_EQ(at32(dst.get(), dx, dy), at32(src.get(), x, y)) << turns;
            }
        }
    }
    const Surface src8 = random8(3, 3, 1);
    // Quarter turns refuse 8-bit surfaces, unlike the zoom and shrink functions, and answer with
    // null.
    EXPECT_EQ(rotateSurface90Degrees(src8.get(), 1), nullptr);
    EXPECT_EQ(rotateSurface90Degrees(nullptr, 1), nullptr);
}

TEST(ShrinkTest, PixelsAreTheMeansOfTheirBlocks) {
    const Surface src = random32(5, 5, 10);
    // 5 / 2 leaves a remainder, so the last source column and row belong to no block and the
    // result is 2 x 2.
    const Surface dst(shrinkSurface(src.get(), 2, 2));
    ASSERT_TRUE(dst);
    ASSERT_EQ(std::make_pair(dst->w, dst->h), std::make_pair(2, 2));
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            for (int shift = 0; shift < 32; shift += 8) {
                uint32_t sum = 0;
                for (int y = 2 * j; y < 2 * j + 2; ++y) {
                    for (int x = 2 * i; x < 2 * i + 2; ++x)
                        sum += (at32(src.get(), x, y) >> shift) & 0xFF;
                }
                // The mean is rounded down: a sum of 10 over four pixels must give 2.
                EXPECT_EQ((at32(dst.get(), i, j) >> shift) & 0xFF, sum / 4);
            }
        }
    }
    const Surface src8 = random8(9, 4, 11);
    const Surface dst8(shrinkSurface(src8.get(), 3, 4));
    ASSERT_TRUE(dst8);
    ASSERT_EQ(std::make_pair(dst8->w, dst8->h), std::make_pair(3, 1));
    for (int i = 0; i < 3; ++i) {
        uint32_t sum = 0;
        for (int y = 0; y < 4; ++y) {
            for (int x = 3 * i; x < 3 * i + 3; ++x) sum += at8(src8.get(), x, y);
        }
        // For 8-bit surfaces the indices themselves are averaged, over blocks of 3 * 4 = 12
        // pixels.
        EXPECT_EQ(at8(dst8.get(), i, 0), sum / 12);
    }
    EXPECT_EQ(dst8->format->palette->ncolors, 200);
    // A zero or negative factor on either axis is refused, even when the other one is valid.
    for (const auto& [fx, fy] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-2, 2}}) {
        EXPECT_EQ(shrinkSurface(src.get(), fx, fy), nullptr);
    }
    EXPECT_EQ(shrinkSurface(nullptr, 1, 1), nullptr);
    Surface big(SDL_CreateRGBSurface(0, 3, 3, 32, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u));
    EXPECT_EQ(_shrinkSurfaceRGBA(src.get(), big.get(), 2, 2), -1);  // 3 blocks of 2 need 6
    EXPECT_EQ(_shrinkSurfaceY(src.get(), big.get(), 1, 1), -1);     // not 8-bit
}

TEST(PalettedTest, EightBitSourcesKeepPaletteAndColourKey) {
    const Surface src = random8(21, 14, 12);
    // 199 is the highest index random8 produces, so the key is a value that also occurs inside the
    // picture.
    SDL_SetColorKey(src.get(), SDL_TRUE, 199);
    EXPECT_EQ(_colorkey(src.get()), 199u);
    for (const double angle : {0.0, 25.0, -120.0}) {
        // Smoothing is requested but has no effect on palettised surfaces. The checks below expect
        // unmixed source indices, since a blend of two indices would name an unrelated colour.
        const Surface dst(rotozoomSurface(src.get(), angle, 1.6, 1));
        ASSERT_TRUE(dst) << angle;
        EXPECT_EQ(dst->format->BitsPerPixel, 8);
        ASSERT_EQ(dst->format->palette->ncolors, 200);
        EXPECT_EQ(std::memcmp(dst->format->palette->colors, src->format->palette->colors,
                              200 * sizeof(SDL_Color)),
                  0);
        EXPECT_EQ(_colorkey(dst.get()), 199u);
        if (angle == 0.0) {
            EXPECT_EQ(std::make_pair(dst->w, dst->h), std::make_pair(34, 22));
            for (int j = 0; j < 22; ++j) {
                for (int i = 0; i < 34; ++i) {
                    // Integer division gives the exact sample without a margin: i = 33 gives 693 /
                    // 34 = 20, the last source column.
                    EXPECT_EQ(at8(dst.get(), i, j), at8(src.get(), i * 21 / 34, j * 14 / 22));
                }
            }
            continue;
        }
        // Outside the source the destination shows the colour key.
        expect_nearest(src.get(), dst.get(), roto_model(src.get(), dst.get(), angle, 1.6), false,
                       false, 199, "8-bit " + std::to_string(angle));
    }
    const Surface unkeyed = random8(4, 4, 13);
    // 0 is returned both without a key and for a null surface, so the result alone does not tell a
    // missing key from a key of 0.
    EXPECT_EQ(_colorkey(unkeyed.get()), 0u);
    EXPECT_EQ(_colorkey(nullptr), 0u);
}

TEST(ConvertTest, EightBitFormatsWithoutPaletteAreConverted) {
    Surface src(SDL_CreateRGBSurfaceWithFormat(0, 2, 1, 8, SDL_PIXELFORMAT_RGB332));
    ASSERT_TRUE(src);
    // Depth alone cannot tell this surface from a palettised one; the null palette is what makes
    // it a case for conversion.
    ASSERT_EQ(src->format->palette, nullptr);
    static_cast<uint8_t*>(src->pixels)[0] = 0xE0;  // red
    static_cast<uint8_t*>(src->pixels)[1] = 0x03;  // blue
    const Surface dst(zoomSurface(src.get(), 1, 1, 0));
    ASSERT_TRUE(dst);
    EXPECT_EQ(dst->format->BitsPerPixel, 32);
    // The top three bits of RGB332 are red and the low two are blue, so a full component expands
    // to 255. Alpha, which the format lacks, becomes 255 as well.
    EXPECT_EQ(at32(dst.get(), 0, 0), 0xFF0000FFu);
    EXPECT_EQ(at32(dst.get(), 1, 0), 0xFFFF0000u);
}

TEST(ConvertTest, OtherFormatsBecome32BitsWithRedLowest) {
    Surface src(SDL_CreateRGBSurfaceWithFormat(0, 3, 2, 24, SDL_PIXELFORMAT_RGB24));
    ASSERT_TRUE(src);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Pixels are three bytes wide and rows may be padded, so the address uses both 3 * x
            // and the pitch.
            uint8_t* p = static_cast<uint8_t*>(src->pixels) + y * src->pitch + 3 * x;
            p[0] = static_cast<uint8_t>(10 * x + y);  // red
            p[1] = static_cast<uint8_t>(100 + x);     // green
            p[2] = static_cast<uint8_t>(200 + y);     // blue
        }
    }
    // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
    // and without it the braced list would have no common element type.
    for (auto make : {+[](SDL_Surface* s) { return zoomSurface(s, 1, 1, 0); },
                      +[](SDL_Surface* s) { return rotozoomSurface(s, 0, 1, 1); },
                      +[](SDL_Surface* s) { return shrinkSurface(s, 1, 1); }}) {
        const Surface dst(make(src.get()));
        ASSERT_TRUE(dst);
        EXPECT_EQ(dst->format->Rmask, 0xFFu);
        EXPECT_EQ(dst->format->Amask, 0xFF000000u);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                // For x = 2, y = 1 the bytes are 21, 102 and 201, which pack to 0xFFC96615. The
                // additions are done in unsigned, so the shifts act on unsigned values.
                const uint32_t want =
                    (10u * x + y) | (100u + x) << 8 | (200u + y) << 16 | 0xFF000000u;
                EXPECT_EQ(at32(dst.get(), x, y), want) << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace vektdraw::test
