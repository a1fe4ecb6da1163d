// The stroker, judged by geometry: covered areas measured with the anti-aliasing rasterizer
// against analytic areas, round strokes against the set of points within the radius of the
// path, the corner and cap shapes, counts, export and the glyph functions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/ghobjs.h"
#include "tests/support/paths.h"
#include "tests/support/raster_support.h"

namespace {

using glyphane_test::GrayRaster;
using glyphane_test::Image;
using glyphane_test::Shape;

const double kPi = std::acos(-1.0);

// Owns one library and one stroker for a test. The stroker is released first because it was
// created from the library. The constructor uses EXPECT because ASSERT returns from the function
// and cannot be used in a constructor.
struct Library {
    GH_Library lib = nullptr;
    GH_Stroker stroker = nullptr;
    Library() {
        EXPECT_EQ(GH_Init_Glyphane(&lib), 0);
        EXPECT_EQ(GH_Stroker_New(lib, &stroker), 0);
    }
    ~Library() {
        GH_Stroker_Done(stroker);
        GH_Done_Glyphane(lib);
    }
};

// The stroker's result as an outline owned by the test.
struct Stroke {
    // Kept only to release the outline; the library has to outlive this object.
    GH_Library lib;
    GH_Outline outline{};
    GH_Error error = 0;
    // A border of -1 takes both borders together, 0 or 1 just that one. The counts are fetched
    // first, since the outline's arrays have to be large enough before the export writes into
    // them.
    Stroke(GH_Library l, GH_Stroker s, int border = -1) : lib(l) {
        uint32_t points = 0, contours = 0;
        error = border < 0
                    ? GH_Stroker_GetCounts(s, &points, &contours)
                    : GH_Stroker_GetBorderCounts(s, GH_StrokerBorder(border), &points, &contours);
        // The outline stays all zero in this case, so callers check error before they use it.
        if (error) return;
        EXPECT_EQ(GH_Outline_New(lib, points, int32_t(contours), &outline), 0);
        // The new outline already carries the full counts. They go back to zero while the arrays
        // keep their room, so the equality checks below compare what the export itself added.
        outline.n_points = 0;
        outline.n_contours = 0;
        if (border < 0)
            GH_Stroker_Export(s, &outline);
        else
            GH_Stroker_ExportBorder(s, GH_StrokerBorder(border), &outline);
        EXPECT_EQ(outline.n_points, int(points));
        EXPECT_EQ(outline.n_contours, int(contours));
    }
    ~Stroke() { GH_Outline_Done(lib, &outline); }
    double area() const {
        GrayRaster r;
        // The area is the summed pixel coverage, so it is in square pixels while the outline is in
        // 1/64 pixel units.
        return glyphane_test::render_direct(r, outline, glyphane_test::box_of(outline)).area();
    }
    Image image() const {
        GrayRaster r;
        return glyphane_test::render_direct(r, outline, glyphane_test::box_of(outline));
    }
};

// Converts pixels to 26.6 fixed point, rounding to the nearest 1/64: 1.5 becomes 96 and -20
// becomes -1280.
GH_Vector px(double x, double y) {
    return {GH_Pos(std::lround(x * 64)), GH_Pos(std::lround(y * 64))};
}

// With r = 4 and len = 40 the expected areas are 320 for butt caps, 384 for square caps, which add
// r at both ends, and about 370.3 for round caps, which add two half discs.
TEST(StrokerTest, SegmentAreasByCap) {
    Library l;
    const double r = 4, len = 40;
    for (double deg : {0.0, 17.0, 45.0, 90.0, 133.0, 250.0}) {
        const double a = deg * kPi / 180;
        const struct {
            GH_Stroker_LineCap cap;
            double area;
        } caps[] = {{GH_STROKER_LINECAP_BUTT, 2 * r * len},
                    {GH_STROKER_LINECAP_SQUARE, 2 * r * (len + 2 * r)},
                    {GH_STROKER_LINECAP_ROUND, 2 * r * len + kPi * r * r}};
        for (const auto& c : caps) {
            // The radius 256 is 4 pixels. No rewind follows a stroke in this loop, so Set also has
            // to drop the path before it; otherwise the single-contour check below would fail from
            // the second pass on.
            GH_Stroker_Set(l.stroker, 256, c.cap, GH_STROKER_LINEJOIN_ROUND, 0x10000);
            const GH_Vector from = px(60, 60),
                            to = px(60 + len * std::cos(a), 60 + len * std::sin(a));
            // The last argument opens the subpath, which is what gives it caps.
            ASSERT_EQ(GH_Stroker_BeginSubPath(l.stroker, &from, 1), 0);
            ASSERT_EQ(GH_Stroker_LineTo(l.stroker, &to), 0);
            ASSERT_EQ(GH_Stroker_EndSubPath(l.stroker), 0);
            Stroke s(l.lib, l.stroker);
            ASSERT_EQ(s.error, 0);
            // Both sides and both caps of an open path join into a single closed contour.
            EXPECT_EQ(s.outline.n_contours, 1);
            // Half a percent, about 1.6 square pixels for the butt case, leaves room for end
            // points rounded to 1/64 pixel and for curves standing in for the round caps.
            EXPECT_NEAR(s.area(), c.area, c.area * 0.005) << deg << " degrees, cap " << c.cap;
        }
    }
}

TEST(StrokerTest, CircleRingAreaAndBox) {
    Library l;
    const double R = 30, r = 3;
    // The ring must come out the same whichever way the circle runs, although the direction
    // decides which border is the outer one.
    for (bool ccw : {false, true}) {
        Shape circle;
        circle.circle(50, 50, R, ccw);
        GH_Outline o = circle.outline();
        GH_Stroker_Set(l.stroker, GH_Fixed(r * 64), GH_STROKER_LINECAP_BUTT,
                       GH_STROKER_LINEJOIN_ROUND, 0x10000);
        // Zero treats the contour as closed, so it gives two separate rings instead of one capped
        // band.
        ASSERT_EQ(GH_Stroker_ParseOutline(l.stroker, &o, 0), 0);
        Stroke s(l.lib, l.stroker);
        ASSERT_EQ(s.error, 0);
        EXPECT_EQ(s.outline.n_contours, 2);
        // The ring lies between radii 33 and 27, so its area is pi * (1089 - 729) = 360 * pi,
        // which equals 4 * pi * R * r.
        EXPECT_NEAR(s.area(), 4 * kPi * R * r, 4 * kPi * R * r * 0.01);
        GH_BBox box;
        ASSERT_EQ(GH_Outline_Get_BBox(&s.outline, &box), 0);
        // In 1/64 pixel units the outer circle spans 17 * 64 = 1088 to 83 * 64 = 5312, and 1.5 of
        // these units are allowed on each side.
        const double lo = (50 - R - r) * 64, hi = (50 + R + r) * 64;
        EXPECT_NEAR(box.x_min, lo, 1.5);
        EXPECT_NEAR(box.y_min, lo, 1.5);
        EXPECT_NEAR(box.x_max, hi, 1.5);
        EXPECT_NEAR(box.y_max, hi, 1.5);
    }
}

// Distance in pixels from (x, y) to a polyline.
double distance(const std::vector<std::pair<double, double>>& line, double x, double y) {
    // Stays this large if the line has fewer than two points, since there is no segment to
    // measure.
    double best = 1e300;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const double ax = line[i].first, ay = line[i].second;
        const double bx = line[i + 1].first, by = line[i + 1].second;
        const double dx = bx - ax, dy = by - ay, d2 = dx * dx + dy * dy;
        // The projection of the point onto the segment, as a fraction of its length. A segment of
        // zero length would divide by zero, so it counts as its start point.
        double t = d2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / d2 : 0;
        // Clamping makes points beyond an end measure to that end, which gives the region its
        // round caps.
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        best = std::min(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
    }
    return best;
}

// A round-joined, round-capped stroke is the set of points within r of its path.
void check_round_stroke(const Image& img, const std::vector<std::pair<double, double>>& path,
                        double r, const char* what) {
    // Both loops stop at five faults, so a badly wrong stroke does not report every pixel.
    int faults = 0;
    for (int y = img.y_min; y < img.y_min + img.rows && faults < 5; ++y) {
        for (int x = img.x_min; x < img.x_min + img.width && faults < 5; ++x) {
            // Measured from the pixel's centre, hence the half.
            const double d = distance(path, x + 0.5, y + 0.5);
            const uint8_t v = img.at(x, y);
            // Pixels within one pixel of the edge may be partly covered and are not judged. No
            // point of a pixel is more than about 0.71 from its centre, so for r = 6 a distance
            // under 5 means full coverage and one over 7 means none.
            if ((d < r - 1 && v != 255) || (d > r + 1 && v != 0)) {
                ADD_FAILURE() << what << ": pixel " << x << "," << y << " at distance " << d
                              << " has " << int(v);
                ++faults;
            }
        }
    }
}

std::vector<std::pair<double, double>> flatten_quad(double x0, double y0, double x1, double y1,
                                                    double x2, double y2) {
    std::vector<std::pair<double, double>> v;
    // 256 chords stay very close to the curve: for the first conic of the test the largest gap is
    // about 320 / (8 * 256 * 256) = 0.0006 pixel, far below the one-pixel margin of the check.
    for (int i = 0; i <= 256; ++i) {
        const double t = i / 256.0, u = 1 - t;
        v.push_back(
            {u * u * x0 + 2 * u * t * x1 + t * t * x2, u * u * y0 + 2 * u * t * y1 + t * t * y2});
    }
    return v;
}

std::vector<std::pair<double, double>> flatten_cubic(const double (&p)[8]) {
    std::vector<std::pair<double, double>> v;
    for (int i = 0; i <= 512; ++i) {
        const double t = i / 512.0, u = 1 - t;
        // Bernstein weights of the four points, which p holds as x and y in turn, so even indices
        // are x and odd ones y.
        const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        v.push_back({b0 * p[0] + b1 * p[2] + b2 * p[4] + b3 * p[6],
                     b0 * p[1] + b1 * p[3] + b2 * p[5] + b3 * p[7]});
    }
    return v;
}

TEST(StrokerTest, RoundStrokesCoverTheRadius) {
    Library l;
    for (double r : {2.0, 6.0, 14.0}) {
        // The radii become 128, 384 and 896 in 1/64 pixel units.
        GH_Stroker_Set(l.stroker, GH_Fixed(r * 64), GH_STROKER_LINECAP_ROUND,
                       GH_STROKER_LINEJOIN_ROUND, 0x10000);
        // Conics and cubics, some bending tighter than the radius.
        const double quads[][6] = {
            {10, 10, 60, 90, 110, 10}, {20, 20, 100, 22, 21, 24}, {10, 50, 90, 50, 40, 52}};
        for (const auto& q : quads) {
            const GH_Vector a = px(q[0], q[1]), c = px(q[2], q[3]), b = px(q[4], q[5]);
            ASSERT_EQ(GH_Stroker_BeginSubPath(l.stroker, &a, 1), 0);
            ASSERT_EQ(GH_Stroker_ConicTo(l.stroker, &c, &b), 0);
            ASSERT_EQ(GH_Stroker_EndSubPath(l.stroker), 0);
            Stroke s(l.lib, l.stroker);
            ASSERT_EQ(s.error, 0);
            check_round_stroke(s.image(), flatten_quad(q[0], q[1], q[2], q[3], q[4], q[5]), r,
                               "conic");
            // The settings do not change between curves, so nothing else clears the stroker;
            // without this the next export would contain this curve as well. The Stroke holds its
            // own outline and is not affected.
            GH_Stroker_Rewind(l.stroker);
        }
        const double cubics[][8] = {{10, 10, 40, 90, 80, 90, 110, 10},
                                    {10, 10, 120, 60, -20, 60, 90, 12},
                                    {20, 40, 90, 40, 30, 41, 60, 40}};
        for (const auto& p : cubics) {
            const GH_Vector a = px(p[0], p[1]), c1 = px(p[2], p[3]), c2 = px(p[4], p[5]),
                            b = px(p[6], p[7]);
            ASSERT_EQ(GH_Stroker_BeginSubPath(l.stroker, &a, 1), 0);
            ASSERT_EQ(GH_Stroker_CubicTo(l.stroker, &c1, &c2, &b), 0);
            ASSERT_EQ(GH_Stroker_EndSubPath(l.stroker), 0);
            Stroke s(l.lib, l.stroker);
            ASSERT_EQ(s.error, 0);
            check_round_stroke(s.image(), flatten_cubic(p), r, "cubic");
            GH_Stroker_Rewind(l.stroker);
        }
    }
}

TEST(StrokerTest, SquareMitersAndJoins) {
    Library l;
    // Radius 640 is 10 pixels and the miter limit is 4 in 16.16. A right angle needs a miter ratio
    // of only about 1.41, so the corners stay sharp and are not cut off.
    GH_Stroker_Set(l.stroker, 640, GH_STROKER_LINECAP_BUTT, GH_STROKER_LINEJOIN_MITER_VARIABLE,
                   4 * 0x10000);
    Shape square;
    square.on(0, 0).on(0, 100).on(100, 100).on(100, 0).close();
    GH_Outline o = square.outline();
    ASSERT_EQ(GH_Stroker_ParseOutline(l.stroker, &o, 0), 0);
    {
        Stroke s(l.lib, l.stroker);
        ASSERT_EQ(s.outline.n_contours, 2);
        // Each of the four corners gives one point on each border, all on the curve.
        ASSERT_EQ(s.outline.n_points, 8);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(s.outline.tags[i], GH_CURVE_TAG_ON);
            const GH_Vector p = s.outline.points[i];
            // The first four points are the outer border, from -10 to 110 pixels, which is -640
            // and 7040. The other four are the inner one, from 10 to 90 pixels, which is 640 and
            // 5760.
            const double lo = i < 4 ? -640 : 640, hi = i < 4 ? 7040 : 5760;
            EXPECT_TRUE(std::fabs(p.x - lo) <= 1 || std::fabs(p.x - hi) <= 1) << i << " " << p.x;
            EXPECT_TRUE(std::fabs(p.y - lo) <= 1 || std::fabs(p.y - hi) <= 1) << i << " " << p.y;
        }
    }
    // The same square parsed as an open path gives one contour. ParseOutline starts afresh by
    // itself, since the two contours of the first parse would otherwise still be counted.
    ASSERT_EQ(GH_Stroker_ParseOutline(l.stroker, &o, 1), 0);
    {
        Stroke s(l.lib, l.stroker);
        EXPECT_EQ(s.outline.n_contours, 1);
    }
    // A 90-degree round join is one cubic, a 180-degree turn two.
    GH_Stroker_Set(l.stroker, 256, GH_STROKER_LINECAP_BUTT, GH_STROKER_LINEJOIN_ROUND, 0x10000);
    for (const auto& [turn, cubics] : {std::pair{90, 1}, std::pair{180, 2}}) {
        const GH_Vector a = px(10, 10), b = px(50, 10);
        // The second line either turns up from b or runs straight back over the first one.
        const GH_Vector c = turn == 90 ? px(50, 50) : px(20, 10);
        ASSERT_EQ(GH_Stroker_BeginSubPath(l.stroker, &a, 1), 0);
        ASSERT_EQ(GH_Stroker_LineTo(l.stroker, &b), 0);
        ASSERT_EQ(GH_Stroker_LineTo(l.stroker, &c), 0);
        ASSERT_EQ(GH_Stroker_EndSubPath(l.stroker), 0);
        Stroke s(l.lib, l.stroker);
        // The caps are butt and the sides straight, so only the round join can add cubic controls,
        // two for each arc.
        int controls = 0;
        for (int i = 0; i < s.outline.n_points; ++i)
            controls += s.outline.tags[i] == GH_CURVE_TAG_CUBIC;
        EXPECT_EQ(controls, 2 * cubics) << turn;
        GH_Stroker_Rewind(l.stroker);
    }
    // A line to the current point draws nothing.
    const GH_Vector a = px(10, 10);
    ASSERT_EQ(GH_Stroker_BeginSubPath(l.stroker, &a, 1), 0);
    ASSERT_EQ(GH_Stroker_LineTo(l.stroker, &a), 0);
    // Preset to 1, so the zero below has to come from the call.
    uint32_t points = 1, contours = 1;
    ASSERT_EQ(GH_Stroker_GetCounts(l.stroker, &points, &contours), 0);
    EXPECT_EQ(points, 0u);
}

TEST(StrokerTest, CountsExportAndLimits) {
    Library l;
    GH_Stroker_Set(l.stroker, 64, GH_STROKER_LINECAP_BUTT, GH_STROKER_LINEJOIN_BEVEL, 0x10000);
    const GH_Vector a = px(0, 0), b = px(10, 0), c = px(10, 10);
    ASSERT_EQ(GH_Stroker_BeginSubPath(l.stroker, &a, 1), 0);
    ASSERT_EQ(GH_Stroker_LineTo(l.stroker, &b), 0);
    ASSERT_EQ(GH_Stroker_EndSubPath(l.stroker), 0);
    uint32_t points = 0, contours = 0;
    ASSERT_EQ(GH_Stroker_GetCounts(l.stroker, &points, &contours), 0);
    EXPECT_GT(points, 0u);
    // A subpath left open makes the borders inconsistent: nothing counted, nothing exported.
    ASSERT_EQ(GH_Stroker_BeginSubPath(l.stroker, &b, 1), 0);
    ASSERT_EQ(GH_Stroker_LineTo(l.stroker, &c), 0);
    // Even the finished first subpath is not counted while the second one is open.
    ASSERT_EQ(GH_Stroker_GetCounts(l.stroker, &points, &contours), 0);
    EXPECT_EQ(points, 0u);
    EXPECT_EQ(contours, 0u);
    GH_Outline empty{};
    // The outline has no arrays at all, so a single written point would go through a null pointer.
    GH_Stroker_Export(l.stroker, &empty);  // no room at all: must write nothing
    EXPECT_EQ(empty.n_points, 0);
    // Borders are numbered 0 and 1, so 2 is refused.
    EXPECT_EQ(GH_Stroker_GetBorderCounts(l.stroker, GH_StrokerBorder(2), &points, &contours),
              GH_Err_Invalid_Argument);

    // More points than an outline can count.
    GH_Stroker_Rewind(l.stroker);
    const GH_Vector start = px(0, 0);
    ASSERT_EQ(GH_Stroker_BeginSubPath(l.stroker, &start, 1), 0);
    // The path jumps between y = 20 and y = 0 at every half pixel, so each of the 11999 inner
    // vertices is a sharp corner that needs a join. Building it succeeds; the limit is reported
    // only when the points are counted.
    for (int i = 1; i <= 12000; ++i) {
        const GH_Vector p = px(i * 0.5, (i % 2) * 20);
        ASSERT_EQ(GH_Stroker_LineTo(l.stroker, &p), 0);
    }
    ASSERT_EQ(GH_Stroker_EndSubPath(l.stroker), 0);
    EXPECT_EQ(GH_Stroker_GetCounts(l.stroker, &points, &contours), GH_Err_Array_Too_Large);
    // A failed count also clears the number left by earlier calls.
    EXPECT_EQ(points, 0u);

    // Outlines whose contour starts with a cubic control are refused; one-point contours skipped.
    Shape bad;
    bad.cubic(0, 0).cubic(10, 10).on(20, 0).close();
    GH_Outline bo = bad.outline();
    EXPECT_EQ(GH_Stroker_ParseOutline(l.stroker, &bo, 0), GH_Err_Invalid_Outline);
    Shape dot;
    dot.on(5, 5).close();
    GH_Outline d = dot.outline();
    // The refused outline before this one does not prevent a new parse, and a lone point leaves
    // nothing to draw.
    ASSERT_EQ(GH_Stroker_ParseOutline(l.stroker, &d, 0), 0);
    ASSERT_EQ(GH_Stroker_GetCounts(l.stroker, &points, &contours), 0);
    EXPECT_EQ(points, 0u);
}

// The area of an outline and its perimeter in pixels.
double perimeter(const GH_Outline& o) {
    // Adds up the straight distances between neighbouring points, control points included, so for
    // curves this is the length of the control polygon, slightly more than the true length.
    double sum = 0;
    int first = 0;
    for (int c = 0; c < o.n_contours; ++c) {
        // Each entry of contours is the index of the last point of that contour, so the next one
        // begins right after it.
        const int last = o.contours[c];
        for (int i = first; i <= last; ++i) {
            // The last point connects back to the first, which closes the contour.
            const GH_Vector a = o.points[i], b = o.points[i == last ? first : i + 1];
            sum += std::hypot(b.x - a.x, b.y - a.y) / 64;
        }
        first = last + 1;
    }
    return sum;
}

TEST(StrokerTest, GlyphBorders) {
    Library l;
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Face(l.lib, glyphane_test::dejavu("DejaVuSans.ttf").c_str(), 0, &face), 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 16), 0);
    ASSERT_EQ(GH_Load_Char(face, 'O', GH_LOAD_NO_HINTING), 0);
    GH_Glyph glyph = nullptr;
    ASSERT_EQ(GH_Get_Glyph(face->glyph, &glyph), 0);
    // Refers into the glyph and does not copy it, so src may be read only while this outline glyph
    // exists.
    const GH_Outline& src = reinterpret_cast<GH_OutlineGlyph>(glyph)->outline;
    GrayRaster raster;
    const double base =
        glyphane_test::render_direct(raster, src, glyphane_test::box_of(src)).area();
    GH_Stroker_Set(l.stroker, 64, GH_STROKER_LINECAP_ROUND, GH_STROKER_LINEJOIN_ROUND, 0x10000);
    GH_Glyph outside = glyph, inside = glyph;
    // The third argument picks the outside or the inside border. The last one, 0, keeps the source
    // glyph, which the later calls need again; each call replaces only the pointer it was given.
    ASSERT_EQ(GH_Glyph_StrokeBorder(&outside, l.stroker, 0, 0), 0);
    ASSERT_EQ(GH_Glyph_StrokeBorder(&inside, l.stroker, 1, 0), 0);
    const GH_Outline& out = reinterpret_cast<GH_OutlineGlyph>(outside)->outline;
    const GH_Outline& in = reinterpret_cast<GH_OutlineGlyph>(inside)->outline;
    const double grown =
        glyphane_test::render_direct(raster, out, glyphane_test::box_of(out)).area();
    const double shrunk =
        glyphane_test::render_direct(raster, in, glyphane_test::box_of(in)).area();
    // The perimeter of the stroke's middle: the mean of the two borders' perimeters.
    const double p = (perimeter(out) + perimeter(in)) / 2;
    // The radius 64 is one pixel, so the border moves outward by 1 and the added area is close to
    // the perimeter times 1. The counter of the letter shrinks while its outer edge grows, which
    // lets the corrections for curvature largely cancel.
    EXPECT_NEAR(grown - base, p * 1.0, p * 0.03);
    EXPECT_LT(shrunk, base);
    GH_Glyph stroked = glyph;
    ASSERT_EQ(GH_Glyph_Stroke(&stroked, l.stroker, 0), 0);
    // The letter has an outer edge and a counter, and each closed contour gives two borders.
    EXPECT_EQ(reinterpret_cast<GH_OutlineGlyph>(stroked)->outline.n_contours, 4);
    // These three are separate glyphs by now, so each is released once and the source remains.
    for (GH_Glyph g : {outside, inside, stroked}) GH_Done_Glyph(g);

    // A bitmap glyph is refused and the pointer left alone.
    ASSERT_EQ(GH_Glyph_To_Bitmap(&glyph, GH_RENDER_MODE_NORMAL, nullptr, 1), 0);
    GH_Glyph b = glyph;
    // The last argument would allow the source to be replaced, but a refused call must not release
    // it, as glyph is still released below.
    EXPECT_EQ(GH_Glyph_Stroke(&b, l.stroker, 1), GH_Err_Invalid_Argument);
    EXPECT_EQ(b, glyph);
    // The glyph and the face go before the library, which l closes when the test returns.
    GH_Done_Glyph(glyph);
    GH_Done_Face(face);
}

}  // namespace
