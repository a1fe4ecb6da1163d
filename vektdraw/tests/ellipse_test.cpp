// Outline and filled ellipses and circles: closed gap-free curves near the exact ellipse, each
// pixel drawn once, and the circles' pixel sets as they have always been.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/canvas.h"
#include "vektdraw.h"

namespace vektdraw::test {
namespace {

SDL_Renderer* const kFake = reinterpret_cast<SDL_Renderer*>(1);

// The pieces a drawing puts on each row, as drawn: points and horizontal spans (inclusive).
using Rows = std::map<int, std::vector<std::pair<int, int>>>;

Rows drawn_rows(const Recorder& rec) {
    Rows rows;
    for (const Call& c : rec.calls()) {
        if (c.op == Op::Point) rows[c.args[1]].push_back({c.args[0], c.args[0]});
        if (c.op == Op::Line) {
            EXPECT_EQ(c.args[1], c.args[3]) << "not a horizontal span";
            rows[c.args[1]].push_back(std::minmax(c.args[0], c.args[2]));
        }
    }
    for (auto& [y, pieces] : rows) std::sort(pieces.begin(), pieces.end());
    return rows;
}

// FNV-1a over the rows' covered pixels as disjoint runs, whatever order and overlap they were
// drawn in.
uint64_t checksum(const Rows& rows, uint64_t h = 0xCBF29CE484222325ull) {
    auto mix = [&](int v) {
        for (int k = 0; k < 4; ++k) {
            h ^= static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
            h *= 0x100000001B3ull;
        }
    };
    for (const auto& [y, pieces] : rows) {
        for (size_t i = 0; i < pieces.size();) {
            int lo = pieces[i].first, hi = pieces[i].second;
            for (++i; i < pieces.size() && pieces[i].first <= hi + 1; ++i) {
                hi = std::max(hi, pieces[i].second);
            }
            mix(y), mix(lo), mix(hi);
        }
    }
    return h;
}

using CircleDraw = std::function<int(SDL_Renderer*, int rad)>;

struct CircleFunction {
    const char* name;
    CircleDraw draw;
};

const CircleFunction kCircles[] = {
    {"circleRGBA", [](SDL_Renderer* r, int rad) { return circleRGBA(r, 0, 0, rad, 1, 2, 3, 128); }},
    {"filledCircleRGBA",
     [](SDL_Renderer* r, int rad) { return filledCircleRGBA(r, 0, 0, rad, 1, 2, 3, 128); }},
    {"filledCircleColor",
     [](SDL_Renderer* r, int rad) { return filledCircleColor(r, 0, 0, rad, 0x80030201u); }},
};

TEST(CircleTest, PixelSetsKeepTheirChecksums) {
    // Recorded from the circles as first built, whose pixel sets are gap-free: the radii of
    // each group drawn one after the other under one checksum.
    struct Case {
        int function, first, last;
        uint64_t checksum;
    };
    const Case cases[] = {
        {0, 0, 15, 0xB365D5B49532F11Eull},      {0, 16, 64, 0x2E68C192A64E8BEEull},
        {0, 65, 300, 0xFE458C44348E70A6ull},    {0, 1000, 1000, 0x30B3C0B492C6DACEull},
        {0, 4095, 4095, 0x21ACBE1E1CE3DAD0ull}, {0, 32767, 32767, 0x30C01741EB28857Cull},
        {1, 0, 15, 0xFC0A495F7836EFC6ull},      {1, 16, 64, 0x5F0F6D9AB758FB5Eull},
        {1, 65, 300, 0x03647A461DD57BA9ull},    {1, 1000, 1000, 0xE3346F0803760E7Full},
        {1, 4095, 4095, 0x1563AE638DDA9B2Eull}, {1, 32767, 32767, 0x4F06AABB96A158CAull},
        {2, 0, 15, 0x1200D8FBEE87BB06ull},      {2, 16, 64, 0xCE781FA4E4B77C2Eull},
        {2, 65, 300, 0x1D474557B631CD3Dull},    {2, 1000, 1000, 0xB4D0850EAF50CA97ull},
        {2, 4095, 4095, 0xDBFC0E8271742F0Aull}, {2, 32767, 32767, 0xC7E05743BB67B33Aull},
    };
    for (const Case& c : cases) {
        const CircleFunction& f = kCircles[c.function];
        uint64_t h = 0xCBF29CE484222325ull;
        for (int rad = c.first; rad <= c.last; ++rad) {
            Recorder rec;
            ASSERT_EQ(f.draw(kFake, rad), 0) << f.name << " " << rad;
            h = checksum(drawn_rows(rec), h);
        }
        EXPECT_EQ(h, c.checksum) << f.name << " radii " << c.first << ".." << c.last;
    }
}

// Pieces that overlap an earlier one on their row: pixels drawn more than once.
int overlaps(const Rows& rows) {
    int n = 0;
    for (const auto& [y, pieces] : rows) {
        for (size_t i = 1; i < pieces.size(); ++i) n += pieces[i].first <= pieces[i - 1].second;
    }
    return n;
}

constexpr uint32_t kBackground = 0xFF203040;
constexpr Uint8 kR = 200, kG = 150, kB = 100;

// The colour a pixel of the background takes when (kR, kG, kB, alpha) is drawn on it once.
uint32_t drawn_once(Uint8 alpha) {
    Canvas once(1, 1);
    once.clear(kBackground);
    pixelRGBA(once.renderer(), 0, 0, kR, kG, kB, alpha);
    return once.at(0, 0);
}

// Draws with a half-transparent colour and opaquely: the same pixels, each blended once.
PixelSet expect_drawn_once(Canvas& canvas, const std::function<int(SDL_Renderer*, Uint8)>& draw,
                           const std::string& what) {
    canvas.clear(kBackground);
    EXPECT_EQ(draw(canvas.renderer(), 255), 0) << what;
    const PixelSet opaque = canvas.drawn();
    canvas.clear(kBackground);
    EXPECT_EQ(draw(canvas.renderer(), 128), 0) << what;
    const uint32_t once = drawn_once(128);
    int wrong = 0;
    for (const Pixel& p : canvas.drawn()) wrong += canvas.at(p.first, p.second) != once;
    EXPECT_EQ(wrong, 0) << what << ": pixels not blended exactly once";
    EXPECT_EQ(canvas.drawn(), opaque) << what << ": translucent and opaque pixels differ";
    return opaque;
}

TEST(CircleTest, EachPixelDrawnOnce) {
    std::vector<int> radii = {1000, 4095, 32767};
    for (int rad = 0; rad <= 300; ++rad) radii.push_back(rad);
    for (const CircleFunction& f : kCircles) {
        for (int rad : radii) {
            Recorder rec;
            ASSERT_EQ(f.draw(kFake, rad), 0) << f.name << " " << rad;
            EXPECT_EQ(overlaps(drawn_rows(rec)), 0) << f.name << " " << rad;
        }
    }
    // Through the software renderer, whose blended one-pixel lines draw nothing: the top and
    // bottom rows of the filled circles are such lines.
    for (int rad : {1, 2, 3, 50, 117}) {
        Canvas canvas(2 * rad + 5, 2 * rad + 5);
        const int c = rad + 2;
        expect_drawn_once(
            canvas,
            [&](SDL_Renderer* r, Uint8 a) { return circleRGBA(r, c, c, rad, kR, kG, kB, a); },
            "circle " + std::to_string(rad));
        expect_drawn_once(
            canvas,
            [&](SDL_Renderer* r, Uint8 a) { return filledCircleRGBA(r, c, c, rad, kR, kG, kB, a); },
            "filled circle " + std::to_string(rad));
        expect_drawn_once(
            canvas,
            [&](SDL_Renderer* r, Uint8 a) {
                return filledCircleColor(r, c, c, rad,
                                         (Uint32{a} << 24) | (kB << 16) | (kG << 8) | kR);
            },
            "packed filled circle " + std::to_string(rad));
    }
}

// Distance from (px, py) to the ellipse x^2 / a^2 + y^2 / b^2 = 1. The nearest point of the
// quadrant of (|px|, |py|) is (a^2 u / (t + a^2), b^2 v / (t + b^2)) for the one root
// t > -min(a^2, b^2) of (a u / (t + a^2))^2 + (b v / (t + b^2))^2 = 1, which falls in t.
double ellipse_distance(double px, double py, double a, double b) {
    const double u = std::max(std::fabs(px), 1e-12), v = std::max(std::fabs(py), 1e-12);
    const double a2 = a * a, b2 = b * b;
    double lo = -std::min(a2, b2), hi = std::max(a, b) * std::hypot(u, v) + std::max(a2, b2);
    for (int k = 0; k < 200; ++k) {
        const double t = 0.5 * (lo + hi);
        if (t == lo || t == hi) break;
        const double p = a * u / (t + a2), q = b * v / (t + b2);
        (p * p + q * q > 1 ? lo : hi) = t;
    }
    const double t = 0.5 * (lo + hi);
    return std::hypot(u - a2 * u / (t + a2), v - b2 * v / (t + b2));
}

struct Ellipse {
    int cx, cy, rx, ry;
    std::string name() const { return std::to_string(rx) + "x" + std::to_string(ry); }
};

// Points of the exact curve no more than 0.15 apart, by columns where it is flat and by rows
// where it is steep.
std::vector<std::pair<double, double>> curve_points(const Ellipse& e) {
    std::vector<std::pair<double, double>> out;
    for (double u = 0; u <= e.rx; u += 0.1) {
        const double v = e.ry * std::sqrt(std::max(0.0, 1 - (u / e.rx) * (u / e.rx)));
        for (int sx : {-1, 1}) {
            for (int sy : {-1, 1}) out.push_back({e.cx + sx * u, e.cy + sy * v});
        }
    }
    for (double v = 0; v <= e.ry; v += 0.1) {
        const double u = e.rx * std::sqrt(std::max(0.0, 1 - (v / e.ry) * (v / e.ry)));
        for (int sx : {-1, 1}) {
            for (int sy : {-1, 1}) out.push_back({e.cx + sx * u, e.cy + sy * v});
        }
    }
    return out;
}

// Whether every pixel of the set is reached from the first by steps to one of 8 neighbours.
bool eight_connected(const PixelSet& set) {
    if (set.empty()) return true;
    PixelSet seen = {*set.begin()};
    std::queue<Pixel> todo;
    todo.push(*set.begin());
    while (!todo.empty()) {
        const auto [x, y] = todo.front();
        todo.pop();
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const Pixel n{x + dx, y + dy};
                if (set.count(n) && seen.insert(n).second) todo.push(n);
            }
        }
    }
    return seen.size() == set.size();
}

// The pixels of an ellipse that the canvas holds are symmetric about both of its axes.
void expect_symmetric(const PixelSet& set, const Ellipse& e, int w, int h,
                      const std::string& what) {
    int wrong = 0;
    for (const auto& [x, y] : set) {
        const int mx = 2 * e.cx - x, my = 2 * e.cy - y;
        if (mx >= 0 && mx < w) wrong += !set.count({mx, y});
        if (my >= 0 && my < h) wrong += !set.count({x, my});
    }
    EXPECT_EQ(wrong, 0) << what << ": not symmetric";
}

// The radii pairs of the outline and fill tests, each with a canvas that holds it whole, and a
// half axis of 32767 clipped to its end.
struct EllipseCase {
    Ellipse e;
    int w, h;
};
std::vector<EllipseCase> ellipse_cases() {
    std::vector<std::pair<int, int>> radii = {{90, 30}, {64, 3}, {3, 64}, {200, 199}};
    for (int a = 1; a <= 3; ++a) {
        for (int b = 1; b <= 200; ++b) {
            if (a != b) radii.push_back({a, b}), radii.push_back({b, a});
        }
    }
    std::vector<EllipseCase> cases;
    for (const auto& [rx, ry] : radii) {
        cases.push_back({{rx + 3, ry + 3, rx, ry}, 2 * rx + 7, 2 * ry + 7});
    }
    cases.push_back({{150 - 32767, 20, 32767, 5}, 200, 40});  // its end
    cases.push_back({{100, 20, 32767, 5}, 200, 40});          // its middle
    return cases;
}

bool whole(const EllipseCase& c) {
    return c.e.cx - c.e.rx > 0 && c.e.cx + c.e.rx < c.w - 1;
}

TEST(EllipseTest, OutlinesAreClosedGapFreeCurvesNearTheEllipse) {
    for (const EllipseCase& c : ellipse_cases()) {
        const Ellipse& e = c.e;
        const std::string what = "outline " + e.name();
        Canvas canvas(c.w, c.h);
        const PixelSet drawn = expect_drawn_once(
            canvas,
            [&](SDL_Renderer* r, Uint8 a) {
                return ellipseRGBA(r, e.cx, e.cy, e.rx, e.ry, kR, kG, kB, a);
            },
            what);
        // Cut off at both sides, only the upper and lower edge are seen.
        if (e.cx + e.rx < c.w) {
            EXPECT_TRUE(eight_connected(drawn)) << what;
        }
        if (whole(c)) {
            EXPECT_TRUE(encloses(drawn, e.cx, e.cy, c.w, c.h)) << what;
        }
        expect_symmetric(drawn, e, c.w, c.h, what);
        for (const Pixel& end : {Pixel{e.cx - e.rx, e.cy}, Pixel{e.cx + e.rx, e.cy},
                                 Pixel{e.cx, e.cy - e.ry}, Pixel{e.cx, e.cy + e.ry}}) {
            if (end.first >= 0 && end.first < c.w) {
                EXPECT_TRUE(drawn.count(end))
                    << what << " misses " << end.first << "," << end.second;
            }
        }
        double farthest = 0;
        for (const auto& [x, y] : drawn) {
            farthest = std::max(farthest, ellipse_distance(x - e.cx, y - e.cy, e.rx, e.ry));
        }
        EXPECT_LE(farthest, 1.0) << what << ": a pixel off the curve";
        // Every point of the curve has a drawn pixel within 1: points whose neighbours the
        // canvas holds.
        std::vector<char> on(static_cast<size_t>(c.w) * c.h, 0);
        for (const auto& [x, y] : drawn) on[static_cast<size_t>(y) * c.w + x] = 1;
        double gap = 0;
        for (const auto& [px, py] : curve_points(e)) {
            if (px < 2 || px > c.w - 3) continue;
            double nearest = 2;
            const int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
            for (int y = y0 - 1; y <= y0 + 2; ++y) {
                for (int x = x0 - 1; x <= x0 + 2; ++x) {
                    if (on[static_cast<size_t>(y) * c.w + x]) {
                        nearest = std::min(nearest, std::hypot(px - x, py - y));
                    }
                }
            }
            gap = std::max(gap, nearest);
        }
        EXPECT_LE(gap, 1.0) << what << ": a point of the curve far from every pixel";
    }
}

TEST(EllipseTest, FilledRowsSpanTheOutline) {
    for (const EllipseCase& c : ellipse_cases()) {
        const Ellipse& e = c.e;
        const std::string what = "filled " + e.name();
        std::map<int, std::pair<int, int>> outline;  // row: leftmost and rightmost pixel
        {
            Recorder rec;
            ASSERT_EQ(ellipseRGBA(kFake, e.cx, e.cy, e.rx, e.ry, kR, kG, kB, 255), 0);
            for (const auto& [y, pieces] : drawn_rows(rec)) {
                outline[y] = {pieces.front().first, pieces.back().second};
            }
        }
        Canvas canvas(c.w, c.h);
        const PixelSet filled = expect_drawn_once(
            canvas,
            [&](SDL_Renderer* r, Uint8 a) {
                return filledEllipseColor(r, e.cx, e.cy, e.rx, e.ry,
                                          (Uint32{a} << 24) | (kB << 16) | (kG << 8) | kR);
            },
            what);
        expect_symmetric(filled, e, c.w, c.h, what);
        std::map<int, std::vector<int>> rows;
        for (const auto& [x, y] : filled) rows[y].push_back(x);
        // Every row from the top to the bottom, as far as the canvas shows them.
        std::vector<int> want_rows, got_rows;
        for (int y = e.cy - e.ry; y <= e.cy + e.ry; ++y) {
            if (outline[y].second >= 0 && outline[y].first < c.w) want_rows.push_back(y);
        }
        for (const auto& row : rows) got_rows.push_back(row.first);
        EXPECT_EQ(got_rows, want_rows) << what;
        if (whole(c)) {
            EXPECT_EQ(static_cast<int>(got_rows.size()), 2 * e.ry + 1) << what;
        }
        for (const auto& [y, xs] : rows) {
            const int lo = xs.front(), hi = xs.back();
            EXPECT_EQ(hi - lo + 1, static_cast<int>(xs.size()))
                << what << ": row " << y << " has gaps";
            EXPECT_GE(lo, outline[y].first) << what << " row " << y;
            EXPECT_LE(hi, outline[y].second) << what << " row " << y;
            for (int end : {lo, hi}) {
                if (end == 0 || end == c.w - 1) continue;  // clipped
                EXPECT_LE(ellipse_distance(end - e.cx, y - e.cy, e.rx, e.ry), 1.0)
                    << what << ": row " << y << " ends at " << end;
            }
        }
    }
}

}  // namespace
}  // namespace vektdraw::test
