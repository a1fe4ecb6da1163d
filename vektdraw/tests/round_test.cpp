// Circles, ellipses, arcs, pies and rounded rectangles against exact geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/canvas.h"
#include "vektdraw.h"

namespace vektdraw::test {
namespace {

// Compares drawn shapes with geometry computed separately, using two kinds of target. Tests on a
// Canvas collect the pixels really drawn and measure how far they stray from a shape's inside test
// and boundary polyline. Tests on a Recorder pass this non-null dummy pointer and examine the
// recorded renderer calls, which allows radii far larger than a canvas. The dummy refers to no
// renderer, so a Recorder has to be alive before it is passed to a drawing function. Both targets
// are reused between cases and must be cleared before the next shape is drawn.
SDL_Renderer* const kFake = reinterpret_cast<SDL_Renderer*>(1);
// The size leaves a border around the largest shapes: a radius of 100 about the centre covers 20
// to 220.
constexpr int kSize = 240;
constexpr int kC = 120;  // centre of the shapes on the canvas

struct Pt {
    double x, y;
};

// Projects p onto the segment and limits the parameter t to its ends. For p = (5, 3), a = (0, 0),
// b = (4, 0), t is 20 / 16 = 1.25, limited to 1, and the distance is hypot(1, 3) = 3.16.
double seg_distance(Pt p, Pt a, Pt b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // Two equal points have no direction to project on; t = 0 then gives the distance to a and
    // avoids dividing by zero.
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// A shape as an inside test and a dense polyline of its boundary.
struct Shape {
    std::function<bool(double, double)> inside;
    std::vector<Pt> boundary;
    // Takes the shortest distance to the segments between neighbouring boundary points. It is
    // unsigned, so a pixel just inside and one just outside are treated alike. The list has to be
    // closed by its builder, because no segment is added from the last point back to the first.
    double distance(double x, double y) const {
        double best = 1e9;
        // Written as i + 1 < size because size() - 1 would wrap to a huge unsigned value for an
        // empty list. With fewer than two points the result stays 1e9.
        for (size_t i = 0; i + 1 < boundary.size(); ++i) {
            best = std::min(best, seg_distance({x, y}, boundary[i], boundary[i + 1]));
        }
        return best;
    }
};

constexpr double kPi = 3.14159265358979323846;

// Points of the ellipse (cx, cy, rx, ry) from angle a0 to a1 degrees (y downwards).
void add_arc(std::vector<Pt>& out, double cx, double cy, double rx, double ry, double a0,
             double a1) {
    // 2000 segments put the points of a full circle of radius 100 about 0.31 pixels apart, well
    // below the 1.5 pixel tolerance used by the tests.
    const int n = 2000;
    for (int k = 0; k <= n; ++k) {
        // Both ends are included. The angle is interpolated directly, so a sweep that wraps must
        // be passed with a1 above 360.
        const double a = (a0 + (a1 - a0) * k / n) * kPi / 180.0;
        out.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
}

// Both radii must be greater than zero, since the inside test divides by them. The lambda copies
// the radii because the Shape outlives this call.
Shape ellipse(double rx, double ry) {
    Shape s;
    s.inside = [=](double x, double y) {
        const double u = (x - kC) / rx, v = (y - kC) / ry;
        // Points exactly on the curve count as inside, so a radius of 7 includes the pixel 7 to
        // the right of the centre.
        return u * u + v * v <= 1.0;
    };
    add_arc(s.boundary, kC, kC, rx, ry, 0, 360);
    return s;
}

// Angle of (dx, dy) in degrees, 0 to 360.
double angle_of(double dx, double dy) {
    // atan2 returns -180 to 180, and negative results are moved up by a full turn. With y pointing
    // down, the point straight above the centre gives -90 and so 270.
    double a = std::atan2(dy, dx) * 180.0 / kPi;
    return a < 0 ? a + 360.0 : a;
}

// Whether angle a lies on the way from start to end (degrees 0 to 360, start > end wraps).
bool in_sweep(double a, double start, double end) {
    return start <= end ? a >= start && a <= end : a >= start || a <= end;
}

Shape pie(double rad, double start, double end) {
    Shape s;
    s.inside = [=](double x, double y) {
        const double dx = x - kC, dy = y - kC;
        if (dx * dx + dy * dy > rad * rad) return false;
        // The centre has no direction, and atan2(0, 0) would give angle 0, which many sweeps
        // exclude. It belongs to each pie, so it is accepted before the angle is tested.
        return (dx == 0 && dy == 0) || in_sweep(angle_of(dx, dy), start, end);
    };
    // Starting and ending at the centre makes the two straight radii part of the boundary, as the
    // segments leading to and from the arc.
    s.boundary.push_back({kC, kC});
    // A wrapping sweep is continued past 360, so 315 to 45 runs to 405. Without that the points
    // would go backwards through the part that is left out.
    add_arc(s.boundary, kC, kC, rad, rad, start, end < start ? end + 360 : end);
    s.boundary.push_back({kC, kC});
    return s;
}

// Expects x1 <= x2 and y1 <= y2. Swapped corners would turn the clamping limits around, so the
// test with reversed corners passes them here in order.
Shape rounded_box(int x1, int y1, int x2, int y2, int rad) {
    // The radius is limited to half the shorter side in whole pixels. For the stadium, 20,60 to
    // 220,101 with radius 100, the limits are 100 and 41 / 2 = 20, so 20 is used.
    rad = std::min({rad, (x2 - x1) / 2, (y2 - y1) / 2});
    const double xx1 = x1 + rad, yy1 = y1 + rad, xx2 = x2 - rad, yy2 = y2 - rad;
    Shape s;
    s.inside = [=](double x, double y) {
        if (x < x1 || x > x2 || y < y1 || y > y2) return false;
        // Finds the nearest point of the inner rectangle spanned by the corner centres. Beside a
        // straight side this measures straight outwards and in a corner it measures from the
        // corner's centre, so one comparison with the radius covers both.
        const double cx = std::clamp(x, xx1, xx2), cy = std::clamp(y, yy1, yy2);
        return std::hypot(x - cx, y - cy) <= rad;
    };
    // The arcs follow one another around the box from the lower right corner, so the segments
    // between the end of one and the start of the next are the straight sides. Another order would
    // draw diagonals across the shape.
    add_arc(s.boundary, xx2, yy2, rad, rad, 0, 90);
    add_arc(s.boundary, xx1, yy2, rad, rad, 90, 180);
    add_arc(s.boundary, xx1, yy1, rad, rad, 180, 270);
    add_arc(s.boundary, xx2, yy1, rad, rad, 270, 360);
    // Repeats the first point to add the right-hand side, which joins the last arc to the first.
    s.boundary.push_back(s.boundary.front());
    return s;
}

// A drawing call and the shape it should draw.
struct ShapeCase {
    std::string name;
    std::function<int(SDL_Renderer*)> draw;
    Shape shape;
};

TEST(RoundFillTest, PixelCentresInsideTheShapeAreDrawn) {
    // The expected shapes use normalised arguments where the call does not: the pie from -90 to 0
    // is described as 270 to 360, and the reversed box with its corners in order. The packed
    // colour 0xFF090909 equals the components 9, 9, 9, 255 of the other calls.
    const ShapeCase cases[] = {
        {"circle 1", [](SDL_Renderer* r) { return filledCircleRGBA(r, kC, kC, 1, 9, 9, 9, 255); },
         ellipse(1, 1)},
        {"circle 7", [](SDL_Renderer* r) { return filledCircleRGBA(r, kC, kC, 7, 9, 9, 9, 255); },
         ellipse(7, 7)},
        {"circle 100",
         [](SDL_Renderer* r) { return filledCircleRGBA(r, kC, kC, 100, 9, 9, 9, 255); },
         ellipse(100, 100)},
        {"circle packed 45",
         [](SDL_Renderer* r) { return filledCircleColor(r, kC, kC, 45, 0xFF090909u); },
         ellipse(45, 45)},
        {"ellipse 100x20",
         [](SDL_Renderer* r) { return filledEllipseRGBA(r, kC, kC, 100, 20, 9, 9, 9, 255); },
         ellipse(100, 20)},
        {"ellipse 13x77",
         [](SDL_Renderer* r) { return filledEllipseRGBA(r, kC, kC, 13, 77, 9, 9, 9, 255); },
         ellipse(13, 77)},
        {"ellipse 60x59",
         [](SDL_Renderer* r) { return filledEllipseColor(r, kC, kC, 60, 59, 0xFF090909u); },
         ellipse(60, 59)},
        {"pie 0..90",
         [](SDL_Renderer* r) { return filledPieRGBA(r, kC, kC, 80, 0, 90, 9, 9, 9, 255); },
         pie(80, 0, 90)},
        {"pie 30..300",
         [](SDL_Renderer* r) { return filledPieRGBA(r, kC, kC, 100, 30, 300, 9, 9, 9, 255); },
         pie(100, 30, 300)},
        {"pie 315..45 packed",
         [](SDL_Renderer* r) { return filledPieColor(r, kC, kC, 50, 315, 45, 0xFF090909u); },
         pie(50, 315, 45)},
        {"pie -90..0",
         [](SDL_Renderer* r) { return filledPieRGBA(r, kC, kC, 33, -90, 0, 9, 9, 9, 255); },
         pie(33, 270, 360)},
        {"rounded box",
         [](SDL_Renderer* r) { return roundedBoxRGBA(r, 30, 40, 200, 150, 25, 9, 9, 9, 255); },
         rounded_box(30, 40, 200, 150, 25)},
        {"rounded box reversed corners",
         [](SDL_Renderer* r) { return roundedBoxColor(r, 200, 150, 30, 40, 9, 0xFF090909u); },
         rounded_box(30, 40, 200, 150, 9)},
        {"stadium",
         [](SDL_Renderer* r) { return roundedBoxRGBA(r, 20, 60, 220, 101, 100, 9, 9, 9, 255); },
         rounded_box(20, 60, 220, 101, 100)},
    };
    Canvas canvas(kSize, kSize);
    for (const ShapeCase& c : cases) {
        canvas.clear();
        EXPECT_EQ(c.draw(canvas.renderer()), 0) << c.name;
        const PixelSet drawn = canvas.drawn();
        // Counts the pixels that should be drawn, so that a shape that expects none cannot pass
        // unnoticed.
        int inside = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const bool want = c.shape.inside(x, y);
                inside += want;
                // A distance is computed only where the expectation and the drawing disagree,
                // which keeps the search along the polyline affordable. Such pixels are accepted
                // within 1.5 pixels of the boundary, whether they were left out or added; further
                // away the drawing must be exact.
                if (want != (drawn.count({x, y}) > 0)) {
                    EXPECT_LE(c.shape.distance(x, y), 1.5)
                        << c.name << ": pixel " << x << "," << y << (want ? " missing" : " extra");
                }
            }
        }
        EXPECT_GT(inside, 0) << c.name;
    }
}

// Whether a drawn pixel touches the pixel nearest to p.
bool drawn_near(const PixelSet& drawn, Pt p) {
    // lround also rounds negative coordinates to the nearest pixel, where a cast would pull them
    // towards zero.
    const int px = static_cast<int>(std::lround(p.x)), py = static_cast<int>(std::lround(p.y));
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (drawn.count({px + dx, py + dy})) return true;
        }
    }
    return false;
}

TEST(RoundOutlineTest, OutlinesFollowTheCurve) {
    struct Case {
        int rx, ry;
        bool circle;
    };
    // Circles go from the smallest radius to 100. The ellipses include flat and tall ones and the
    // nearly circular 41 x 40, so both long axes are covered.
    const Case cases[] = {{1, 1, true},     {2, 2, true},     {10, 10, true},  {57, 57, true},
                          {100, 100, true}, {100, 30, false}, {12, 90, false}, {41, 40, false}};
    Canvas canvas(kSize, kSize);
    for (const Case& c : cases) {
        canvas.clear();
        if (c.circle) {
            EXPECT_EQ(circleRGBA(canvas.renderer(), kC, kC, c.rx, 9, 9, 9, 255), 0);
        } else {
            EXPECT_EQ(ellipseColor(canvas.renderer(), kC, kC, c.rx, c.ry, 0xFF090909u), 0);
        }
        const PixelSet drawn = canvas.drawn();
        const Shape s = ellipse(c.rx, c.ry);
        // The first half of a check in two directions: what is drawn must lie near the curve.
        // Alone it would accept a single pixel.
        for (const auto& [x, y] : drawn) {
            EXPECT_LE(s.distance(x, y), 1.5) << c.rx << "x" << c.ry << ": " << x << "," << y;
        }
        // Every part of the curve is drawn.
        for (const Pt& p : s.boundary) {
            // The second half: the curve must lie near something drawn. The assertion ends the
            // test at the first gap, since one gap would otherwise be reported for many
            // neighbouring points.
            ASSERT_TRUE(drawn_near(drawn, p))
                << c.rx << "x" << c.ry << " leaves out " << p.x << "," << p.y;
        }
        if (c.circle && c.rx > 1) {
            EXPECT_TRUE(encloses(drawn, kC, kC, kSize, kSize)) << c.rx;
        }
    }
}

TEST(RoundOutlineTest, ArcsStayWithinTheirAngles) {
    struct Case {
        int start, end;
        double from, to;  // expected sweep in degrees; from == to for none
    };
    // Angles are reduced to a full turn: 725 to 800 becomes 5 to 80. 0 to 360 reduces to equal
    // ends and draws nothing, just as 200 to 200 does, while 10 to 5 goes the long way round.
    const Case cases[] = {{0, 90, 0, 90},       {10, 5, 10, 5},     {0, 360, 0, 0},
                          {45, 135, 45, 135},   {300, 30, 300, 30}, {-90, 0, 270, 360},
                          {100, 260, 100, 260}, {200, 200, 0, 0},   {725, 800, 5, 80}};
    Canvas canvas(kSize, kSize);
    const int rad = 90;
    for (const Case& c : cases) {
        canvas.clear();
        EXPECT_EQ(arcRGBA(canvas.renderer(), kC, kC, rad, c.start, c.end, 9, 9, 9, 255), 0);
        const PixelSet drawn = canvas.drawn();
        if (c.from == c.to) {
            EXPECT_TRUE(drawn.empty()) << c.start << ".." << c.end;
            continue;
        }
        // At radius 90 this is 1.5 / 90 in radians, about 0.95 degrees.
        const double tol = 1.5 / rad * 180.0 / kPi;  // a pixel and a half, in degrees
        for (const auto& [x, y] : drawn) {
            EXPECT_NEAR(std::hypot(x - kC, y - kC), rad, 1.5);
            const double a = angle_of(x - kC, y - kC);
            // Tries the angle itself and then the angle moved by the tolerance in both directions.
            // The remainder keeps the results in one turn: for an arc starting at 0, a pixel at
            // 359.5 moves to about 0.45 and is accepted. 360 is added before subtracting so that
            // the value does not become negative.
            const bool ok = in_sweep(a, c.from, c.to) ||
                            in_sweep(std::fmod(a + tol, 360.0), c.from, c.to) ||
                            in_sweep(std::fmod(a + 360.0 - tol, 360.0), c.from, c.to);
            EXPECT_TRUE(ok) << c.start << ".." << c.end << ": " << x << "," << y << " at " << a;
        }
        // The sweep itself is drawn, a pixel and a half in from its ends.
        const double to = c.to < c.from ? c.to + 360 : c.to;
        // A step of 0.25 degrees is about 0.39 pixels at this radius, so the loop does not jump
        // over a gap of a whole pixel.
        for (double a = c.from + tol; a <= to - tol; a += 0.25) {
            const double r = a * kPi / 180.0;
            ASSERT_TRUE(drawn_near(drawn, {kC + rad * std::cos(r), kC + rad * std::sin(r)}))
                << c.start << ".." << c.end << " leaves out " << a;
        }
    }
}

TEST(RoundOutlineTest, PiesAndRoundedRectanglesOutlineTheirShapes) {
    const ShapeCase cases[] = {
        {"pie", [](SDL_Renderer* r) { return pieRGBA(r, kC, kC, 70, 20, 250, 9, 9, 9, 255); },
         pie(70, 20, 250)},
        {"pie packed",
         [](SDL_Renderer* r) { return pieColor(r, kC, kC, 40, 350, 10, 0xFF090909u); },
         pie(40, 350, 10)},
        {"rounded rectangle",
         [](SDL_Renderer* r) {
             return roundedRectangleRGBA(r, 30, 40, 200, 150, 25, 9, 9, 9, 255);
         },
         rounded_box(30, 40, 200, 150, 25)},
        {"rounded rectangle packed",
         [](SDL_Renderer* r) {
             // The radius of 90 exceeds what the box can hold. The expected shape limits it to 20,
             // so the drawing function has to do the same.
             return roundedRectangleColor(r, 20, 60, 220, 101, 90, 0xFF090909u);
         },
         rounded_box(20, 60, 220, 101, 90)},
    };
    Canvas canvas(kSize, kSize);
    for (const ShapeCase& c : cases) {
        canvas.clear();
        EXPECT_EQ(c.draw(canvas.renderer()), 0) << c.name;
        const PixelSet drawn = canvas.drawn();
        // An almost empty drawing would pass the distance test below, so a minimum number of
        // pixels is required first.
        EXPECT_GT(drawn.size(), 50u) << c.name;
        for (const auto& [x, y] : drawn) {
            EXPECT_LE(c.shape.distance(x, y), 1.5) << c.name << ": " << x << "," << y;
        }
        // Every seventh point is enough: on the first pie, 230 degrees at radius 70 are about 281
        // pixels in 2000 steps, so the tested points are about one pixel apart.
        for (size_t i = 0; i < c.shape.boundary.size(); i += 7) {
            const Pt p = c.shape.boundary[i];
            ASSERT_TRUE(drawn_near(drawn, p)) << c.name << " leaves out " << p.x << "," << p.y;
        }
    }
}

// Weighted centre, per column near the top and per row near the sides, of the points an
// anti-aliased ellipse draws in one quadrant, against the exact curve.
void expect_aa_ellipse_on_curve(int rx, int ry) {
    // Created before the drawing call, because kFake can only be used while the calls are
    // recorded.
    Recorder rec;
    const int x = 0, y = 0;
    ASSERT_EQ(aaellipseRGBA(kFake, x, y, rx, ry, 9, 9, 9, 255), 0);
    // The radius is converted before multiplying, so the square is computed in double and not in
    // int.
    const double a2 = static_cast<double>(rx) * rx, b2 = static_cast<double>(ry) * ry;
    // Where the slope of the curve is 45 degrees, the horizontal offset is a2 / sab and the
    // vertical one b2 / sab. For 100 x 37, sab is about 106.6 and the offsets are about 93.8 and
    // 12.8.
    const double sab = std::sqrt(a2 + b2);
    // The 45 degree point splits the quadrant: above it the curve is drawn column by column,
    // beside it row by row.
    std::map<int, std::pair<double, double>> by_column, by_row;  // sum of w * coordinate, of w
    for (const DrawnPoint& p : rec.points()) {
        if (p.x > x || p.y > y) continue;  // upper left quadrant
        // The two tests are independent, so a point near the junction may be counted in both maps.
        if (y - p.y >= b2 / sab) {
            // The coordinates are weighted by alpha to find where the ink is centred. Alpha 64 at
            // y = -40 and 191 at y = -41 give -10391 / 255, about -40.75, which can be compared
            // with the exact curve.
            by_column[p.x].first += p.alpha * static_cast<double>(p.y);
            by_column[p.x].second += p.alpha;
        }
        if (x - p.x >= a2 / sab) {
            by_row[p.y].first += p.alpha * static_cast<double>(p.x);
            by_row[p.y].second += p.alpha;
        }
    }
    int checked = 0;
    // A column or row the curve only touches (at the ends of the axes) has no centre.
    auto inked = [](const auto& map, int at) {
        const auto it = map.find(at);
        return it != map.end() && it->second.second >= 128 ? it : map.end();
    };
    // The first region runs od columns past the 45 degree point, and the second starts below
    // where it ended: the rows in between have only the first region's overshoot, whose
    // weights are rough. Both sides of that junction are checked.
    const double od = std::nearbyint(sab * 0.01) + 1;
    // Limiting the column to rx keeps the square root below from getting a negative argument. For
    // 100 x 37, od is 2 and the column is 94 + 2 = 96, which gives 37 * sqrt(1 - 0.9216) = 10.36,
    // so rows 0 to 9 are checked.
    const double last_column = std::min(std::nearbyint(a2 / sab) + od, static_cast<double>(rx));
    const double below_junction = ry * std::sqrt(1.0 - (last_column / rx) * (last_column / rx));
    // Starts at the axis and stops a pixel short of the 45 degree point, where a column may hold
    // only part of the curve's weight.
    for (int dx = 0; dx <= a2 / sab - 1; ++dx) {
        const auto it = inked(by_column, x - dx);
        ASSERT_NE(it, by_column.end()) << rx << "x" << ry << " column " << dx;
        const double exact = y - ry * std::sqrt(1.0 - (dx / static_cast<double>(rx)) *
                                                          (dx / static_cast<double>(rx)));
        // The centre may be half a pixel from the curve, a much tighter limit than the 1.5 pixels
        // allowed for the outlines without anti-aliasing.
        EXPECT_NEAR(it->second.first / it->second.second, exact, 0.5)
            << rx << "x" << ry << " column " << dx;
        ++checked;
    }
    // For very flat ellipses the range is empty: at 200 x 9 the last column reaches 200,
    // below_junction is 0, and only columns are compared.
    for (int dy = 0; dy <= below_junction - 1; ++dy) {
        const auto it = inked(by_row, y - dy);
        ASSERT_NE(it, by_row.end()) << rx << "x" << ry << " row " << dy;
        const double exact = x - rx * std::sqrt(1.0 - (dy / static_cast<double>(ry)) *
                                                          (dy / static_cast<double>(ry)));
        EXPECT_NEAR(it->second.first / it->second.second, exact, 0.5)
            << rx << "x" << ry << " row " << dy;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(AaEllipseTest, WeightedCentresLieOnTheCurve) {
    // Includes circles, flat and tall ellipses, and radii up to 20000. No canvas is involved, so
    // the large ones cost only the recorded points.
    const std::pair<int, int> radii[] = {{5, 5},      {50, 50},      {100, 37},    {23, 90},
                                         {200, 9},    {8, 150},      {1500, 1500}, {3000, 1100},
                                         {900, 2500}, {20000, 16000}};
    for (const auto& [rx, ry] : radii) expect_aa_ellipse_on_curve(rx, ry);
}

TEST(RoundShapeTest, DegenerateArgumentsAndEdgeCases) {
    // Radius 0 is the centre point; a negative radius draws nothing.
    Canvas canvas(16, 16);
    // The vector of std::function gives lambdas of different types one element type, so they can
    // share a loop.
    for (auto draw : std::vector<std::function<int(SDL_Renderer*)>>{
             [](SDL_Renderer* r) { return circleRGBA(r, 5, 6, 0, 1, 2, 3, 255); },
             [](SDL_Renderer* r) { return aacircleRGBA(r, 5, 6, 0, 1, 2, 3, 255); },
             [](SDL_Renderer* r) { return filledCircleRGBA(r, 5, 6, 0, 1, 2, 3, 255); },
             [](SDL_Renderer* r) { return arcRGBA(r, 5, 6, 0, 10, 20, 1, 2, 3, 255); },
             [](SDL_Renderer* r) { return filledPieRGBA(r, 5, 6, 0, 10, 20, 1, 2, 3, 255); }}) {
        canvas.clear();
        EXPECT_EQ(draw(canvas.renderer()), 0);
        EXPECT_EQ(canvas.drawn(), (PixelSet{{5, 6}}));
    }
    Recorder rec;
    for (auto draw : std::vector<std::function<int()>>{
             [] { return circleRGBA(kFake, 5, 6, -1, 1, 2, 3, 255); },
             [] { return ellipseRGBA(kFake, 5, 6, 3, -1, 1, 2, 3, 255); },
             [] { return aaellipseRGBA(kFake, 5, 6, -3, 1, 1, 2, 3, 255); },
             [] { return filledEllipseRGBA(kFake, 5, 6, -3, 1, 1, 2, 3, 255); },
             [] { return filledCircleColor(kFake, 5, 6, -3, 0xFFFFFFFFu); },
             [] { return arcRGBA(kFake, 5, 6, -2, 10, 20, 1, 2, 3, 255); },
             [] { return pieRGBA(kFake, 5, 6, -2, 10, 20, 1, 2, 3, 255); },
             [] { return roundedBoxRGBA(kFake, 0, 0, 9, 9, -2, 1, 2, 3, 255); },
             [] { return roundedRectangleRGBA(nullptr, 0, 0, 9, 9, 2, 1, 2, 3, 255); }}) {
        // Cleared for each call, so the empty list below speaks for this call alone.
        rec.clear();
        EXPECT_EQ(draw(), -1);
        // An invalid argument must be refused before the first renderer call, so not even the
        // blend mode may have been set.
        EXPECT_TRUE(rec.calls().empty());
    }

    // A zero half axis is the line along the other one.
    rec.clear();
    EXPECT_EQ(ellipseRGBA(kFake, 10, 20, 0, 5, 1, 2, 3, 255), 0);
    // With rx = 0 the line runs vertically through the centre, from 20 - 5 = 15 to 20 + 5 = 25,
    // both ends included.
    EXPECT_EQ(rec.of(Op::Line), (std::vector<Call>{{Op::Line, {10, 15, 10, 25}}}));
    rec.clear();
    EXPECT_EQ(filledEllipseRGBA(kFake, 10, 20, 4, 0, 1, 2, 3, 255), 0);
    EXPECT_EQ(rec.of(Op::Line), (std::vector<Call>{{Op::Line, {6, 20, 14, 20}}}));

    // Equal pie angles draw the one radius line.
    rec.clear();
    EXPECT_EQ(pieRGBA(kFake, 10, 20, 30, 90, 90, 1, 2, 3, 255), 0);
    // Angle 90 points downwards, so the radius runs from (10, 20) to (10, 20 + 30).
    EXPECT_EQ(rec.of(Op::Line), (std::vector<Call>{{Op::Line, {10, 20, 10, 50}}}));
    EXPECT_TRUE(rec.of(Op::Lines).empty());

    // Radius 0 is the plain rectangle and box.
    rec.clear();
    EXPECT_EQ(roundedBoxRGBA(kFake, 3, 4, 13, 24, 0, 1, 2, 3, 255), 0);
    // The corners become a position and a size, and the size is the plain difference: 13 - 3 = 10
    // and 24 - 4 = 20.
    EXPECT_EQ(rec.of(Op::FillRect), (std::vector<Call>{{Op::FillRect, {3, 4, 10, 20}}}));
    rec.clear();
    EXPECT_EQ(roundedRectangleRGBA(kFake, 3, 4, 13, 24, 0, 1, 2, 3, 255), 0);
    EXPECT_EQ(rec.of(Op::Rect), (std::vector<Call>{{Op::Rect, {3, 4, 10, 20}}}));
}

TEST(RoundShapeTest, PackedColoursDrawAsTheirRgbaTwins) {
    using Draw = std::function<int(Uint32)>;
    const Uint32 packed = 0x80332211u;  // r 0x11, g 0x22, b 0x33, a 0x80
    const Uint8 r = 0x11, g = 0x22, b = 0x33, a = 0x80;
    // Both members take a Uint32 so that they have one type, although the RGBA form ignores it.
    // The filled circle is compared with a filled ellipse of equal radii, and the two pie forms
    // with the shared _pieRGBA, whose last argument selects outline or fill.
    const std::pair<Draw, Draw> twins[] = {
        {[](Uint32 c) { return circleColor(kFake, 50, 50, 20, c); },
         [&](Uint32) { return circleRGBA(kFake, 50, 50, 20, r, g, b, a); }},
        {[](Uint32 c) { return ellipseColor(kFake, 50, 50, 20, 9, c); },
         [&](Uint32) { return ellipseRGBA(kFake, 50, 50, 20, 9, r, g, b, a); }},
        {[](Uint32 c) { return aacircleColor(kFake, 50, 50, 20, c); },
         [&](Uint32) { return aacircleRGBA(kFake, 50, 50, 20, r, g, b, a); }},
        {[](Uint32 c) { return aaellipseColor(kFake, 50, 50, 9, 20, c); },
         [&](Uint32) { return aaellipseRGBA(kFake, 50, 50, 9, 20, r, g, b, a); }},
        {[](Uint32 c) { return filledEllipseColor(kFake, 50, 50, 9, 20, c); },
         [&](Uint32) { return filledEllipseRGBA(kFake, 50, 50, 9, 20, r, g, b, a); }},
        {[](Uint32 c) { return filledCircleColor(kFake, 50, 50, 20, c); },
         [&](Uint32) { return filledEllipseRGBA(kFake, 50, 50, 20, 20, r, g, b, a); }},
        {[](Uint32 c) { return arcColor(kFake, 50, 50, 20, 30, 200, c); },
         [&](Uint32) { return arcRGBA(kFake, 50, 50, 20, 30, 200, r, g, b, a); }},
        {[](Uint32 c) { return pieColor(kFake, 50, 50, 20, 30, 200, c); },
         [&](Uint32) { return _pieRGBA(kFake, 50, 50, 20, 30, 200, r, g, b, a, 0); }},
        {[](Uint32 c) { return filledPieColor(kFake, 50, 50, 20, 30, 200, c); },
         [&](Uint32) { return _pieRGBA(kFake, 50, 50, 20, 30, 200, r, g, b, a, 1); }},
        {[](Uint32 c) { return roundedRectangleColor(kFake, 5, 6, 70, 80, 9, c); },
         [&](Uint32) { return roundedRectangleRGBA(kFake, 5, 6, 70, 80, 9, r, g, b, a); }},
        {[](Uint32 c) { return roundedBoxColor(kFake, 5, 6, 70, 80, 9, c); },
         [&](Uint32) { return roundedBoxRGBA(kFake, 5, 6, 70, 80, 9, r, g, b, a); }},
    };
    int index = 0;
    for (const auto& [packed_form, rgba_form] : twins) {
        Recorder rec;
        EXPECT_EQ(packed_form(packed), 0) << index;
        // Copied before the recorder is cleared for the second call.
        const std::vector<Call> calls = rec.calls();
        rec.clear();
        EXPECT_EQ(rgba_form(0), 0) << index;
        // The whole sequence must agree, order and arguments included, so a packed form that
        // unpacks a component wrongly or issues different calls is noticed.
        EXPECT_EQ(calls, rec.calls()) << index;
        // The alpha of 0x80 is translucent, so the recorded calls must include switching to
        // blending; equal sequences alone would not prove that.
        EXPECT_TRUE(std::count(calls.begin(), calls.end(), Call{Op::Blend, {SDL_BLENDMODE_BLEND}}))
            << index;
        ++index;
    }
}

}  // namespace
}  // namespace vektdraw::test
