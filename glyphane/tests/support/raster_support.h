// Test side of the anti-aliasing rasterizer: outlines built from pixel coordinates, a raster
// object over a pool of any size, a span collector that checks every callback, and the slow
// oracle, 16x16 supersampled coverage of the flattened outline.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/ghobjs.h"
#include "core/smooth.h"
#include "tests/support/outline_fixture.h"

inline bool operator==(const GH_Vector& a, const GH_Vector& b) {
    return a.x == b.x && a.y == b.y;
}

namespace glyphane_test {

// An outline owned by the test; coordinates are given in pixels and stored as 26.6.
struct Shape {
    std::vector<GH_Vector> points;
    std::vector<uint8_t> tags;
    std::vector<int16_t> ends;
    int flags = 0;

    static GH_Pos pos(double v) { return static_cast<GH_Pos>(std::lround(v * 64)); }
    Shape& point(double x, double y, uint8_t tag) {
        points.push_back({pos(x), pos(y)});
        tags.push_back(tag);
        return *this;
    }
    Shape& on(double x, double y) { return point(x, y, GH_CURVE_TAG_ON); }
    Shape& conic(double x, double y) { return point(x, y, GH_CURVE_TAG_CONIC); }
    Shape& cubic(double x, double y) { return point(x, y, GH_CURVE_TAG_CUBIC); }
    Shape& close() {
        ends.push_back(static_cast<int16_t>(points.size() - 1));
        return *this;
    }
    // Axis-aligned rectangle; clockwise unless ccw.
    Shape& rect(double x0, double y0, double x1, double y1, bool ccw = false) {
        if (ccw)
            on(x0, y0).on(x1, y0).on(x1, y1).on(x0, y1);
        else
            on(x0, y0).on(x0, y1).on(x1, y1).on(x1, y0);
        return close();
    }
    // Circle of eight conic arcs; ccw turns the other way.
    Shape& circle(double cx, double cy, double r, bool ccw = false) {
        const double pi = std::acos(-1.0), step = pi / 4, rc = r / std::cos(step / 2);
        for (int k = 0; k < 8; ++k) {
            const double a = (ccw ? 1 : -1) * k * step, m = (ccw ? 1 : -1) * (k + 0.5) * step;
            on(cx + r * std::cos(a), cy + r * std::sin(a));
            conic(cx + rc * std::cos(m), cy + rc * std::sin(m));
        }
        return close();
    }
    GH_Outline outline() {
        GH_Outline o{};
        o.n_points = static_cast<int16_t>(points.size());
        o.n_contours = static_cast<int16_t>(ends.size());
        o.points = points.data();
        o.tags = tags.data();
        o.contours = ends.data();
        o.flags = flags;
        return o;
    }
    // Exact area in square pixels of the stored (rounded) points, for contours of lines and
    // conics: the polygon of the on-curve points plus two thirds of each arc's triangle.
    double area() const {
        double sum = 0;
        size_t first = 0;
        for (int16_t end : ends) {
            const size_t last = static_cast<size_t>(end);
            std::vector<std::pair<double, double>> on_pts;
            for (size_t i = first; i <= last; ++i) {
                const double x = points[i].x / 64.0, y = points[i].y / 64.0;
                if (tags[i] == GH_CURVE_TAG_ON) {
                    on_pts.push_back({x, y});
                    continue;
                }
                const size_t prev = i == first ? last : i - 1, next = i == last ? first : i + 1;
                const double x0 = points[prev].x / 64.0, y0 = points[prev].y / 64.0;
                const double x2 = points[next].x / 64.0, y2 = points[next].y / 64.0;
                sum += 2.0 / 3.0 * 0.5 * ((x - x0) * (y2 - y0) - (x2 - x0) * (y - y0));
            }
            for (size_t i = 0; i < on_pts.size(); ++i) {
                const auto& a = on_pts[i];
                const auto& b = on_pts[(i + 1) % on_pts.size()];
                sum += 0.5 * (a.first * b.second - b.first * a.second);
            }
            first = last + 1;
        }
        return std::fabs(sum);
    }
};

// A fixture glyph scaled from font units (2048 per em) to ppem pixels, shifted by (dx, dy)
// pixels.
inline Shape scaled_glyph(const FixtureGlyph& g, double ppem, double dx = 0, double dy = 0) {
    Shape s;
    for (size_t i = 0; i < g.points.size(); ++i)
        s.point(g.points[i].x * ppem / 2048 + dx, g.points[i].y * ppem / 2048 + dy, g.tags[i]);
    s.ends = g.ends;
    return s;
}

// A rasterizer class over a pool the test owns.
template <const GH_Raster_Class& kClass>
struct RasterOver {
    GH_Memory memory = GH_New_Memory();
    GH_Raster raster = nullptr;
    std::vector<uint8_t> pool;

    explicit RasterOver(size_t pool_size = GH_RENDER_POOL_SIZE) : pool(pool_size) {
        EXPECT_EQ(kClass.raster_new(memory, &raster), 0);
        kClass.raster_reset(raster, pool.data(), pool.size());
    }
    ~RasterOver() {
        kClass.raster_done(raster);
        GH_Done_Memory(memory);
    }
    RasterOver(const RasterOver&) = delete;
    RasterOver& operator=(const RasterOver&) = delete;
    GH_Error render(const GH_Raster_Params& params) {
        return kClass.raster_render(raster, &params);
    }
};

struct GrayRaster : RasterOver<gh_grays_raster> {
    using RasterOver::RasterOver;
    // The smallest pool that still holds a cell buffer.
    static size_t min_pool() { return gh_grays_worker_size() + 2048 + 16; }
};

// Coverage image over a box of whole pixels; row 0 is y_min.
struct Image {
    int x_min = 0, y_min = 0, width = 0, rows = 0;
    std::vector<uint8_t> pixels;

    Image() = default;
    Image(int x0, int y0, int w, int h)
        : x_min(x0), y_min(y0), width(w), rows(h), pixels(static_cast<size_t>(w) * h) {}
    uint8_t& at(int x, int y) {
        return pixels[static_cast<size_t>(y - y_min) * width + (x - x_min)];
    }
    uint8_t at(int x, int y) const {
        return pixels[static_cast<size_t>(y - y_min) * width + (x - x_min)];
    }
    bool contains(int x, int y) const {
        return x >= x_min && x < x_min + width && y >= y_min && y < y_min + rows;
    }
    // Sum of coverage in square pixels, with 255 counted as a full pixel.
    double area() const {
        double sum = 0;
        for (uint8_t v : pixels) sum += v == 255 ? 256 : v;
        return sum / 256;
    }
};

// Span callback that paints into an Image and checks what the rasterizer promises: batches of
// 1 to 32 spans on one row, rows from the bottom up, spans of a row left to right without
// overlap, non-zero coverage, inside the clip box.
struct SpanCollector {
    Image image;
    GH_BBox clip{-32768, -32768, 32767, 32767};
    int calls = 0;
    long spans = 0;
    int last_y = INT32_MIN;
    int row_end = INT32_MIN;  // end of the last span of row last_y
    std::string fault;

    explicit SpanCollector(Image img) : image(std::move(img)) {}

    static void callback(int y, int count, const GH_Span* spans, void* user) {
        static_cast<SpanCollector*>(user)->take(y, count, spans);
    }
    void fail(const std::string& what) {
        if (fault.empty()) fault = what + " at row " + std::to_string(last_y);
    }
    void take(int y, int count, const GH_Span* s) {
        ++calls;
        if (count < 1 || count > 32) fail("batch of " + std::to_string(count));
        if (y < last_y) fail("row order");
        if (y != last_y) row_end = INT32_MIN;
        last_y = y;
        for (int i = 0; i < count; ++i, ++spans) {
            const int x = s[i].x, len = s[i].len;
            if (len == 0 || s[i].coverage == 0) fail("empty span");
            if (x < row_end) fail("overlapping spans");
            row_end = x + len;
            if (x < clip.x_min || x + len > clip.x_max || y < clip.y_min || y >= clip.y_max)
                fail("span outside the clip box");
            for (int k = 0; k < len; ++k) {
                if (image.contains(x + k, y))
                    image.at(x + k, y) = s[i].coverage;
                else
                    fail("span outside the image");
            }
        }
    }
    GH_Raster_Params params(const GH_Outline* outline, bool clip_box = false) {
        GH_Raster_Params p{};
        p.source = outline;
        p.flags = GH_RASTER_FLAG_AA | GH_RASTER_FLAG_DIRECT;
        if (clip_box) p.flags |= GH_RASTER_FLAG_CLIP;
        p.gray_spans = callback;
        p.user = this;
        p.clip_box = clip;
        return p;
    }
};

// Renders an outline in direct mode over the image box (the clip box, when clipped).
inline Image render_direct(GrayRaster& r, GH_Outline outline, Image box, bool clipped = false,
                           GH_Error expect = 0) {
    SpanCollector c(std::move(box));
    if (clipped)
        c.clip = {c.image.x_min, c.image.y_min, c.image.x_min + c.image.width,
                  c.image.y_min + c.image.rows};
    EXPECT_EQ(r.render(c.params(&outline, clipped)), expect);
    EXPECT_EQ(c.fault, "");
    return c.image;
}

constexpr int kOracleSteps = 16;

// An outline flattened into lines (pixel units), each curve into `steps` lines.
struct FlatEdge {
    double x0, y0, x1, y1;
};
inline std::vector<FlatEdge> flatten(GH_Outline outline, int steps = kOracleSteps) {
    struct Flat {
        std::vector<FlatEdge> edges;
        double x = 0, y = 0;
        int steps;
        void to(double nx, double ny) {
            edges.push_back({x, y, nx, ny});
            x = nx;
            y = ny;
        }
    } flat;
    flat.steps = steps;
    const GH_Outline_Funcs funcs = {
        [](const GH_Vector* p, void* u) {
            auto* f = static_cast<Flat*>(u);
            f->x = p->x / 64.0;
            f->y = p->y / 64.0;
            return 0;
        },
        [](const GH_Vector* p, void* u) {
            static_cast<Flat*>(u)->to(p->x / 64.0, p->y / 64.0);
            return 0;
        },
        [](const GH_Vector* c, const GH_Vector* p, void* u) {
            auto* f = static_cast<Flat*>(u);
            const double x0 = f->x, y0 = f->y, cx = c->x / 64.0, cy = c->y / 64.0;
            for (int i = 1; i <= f->steps; ++i) {
                const double t = double(i) / f->steps, s = 1 - t;
                f->to(s * s * x0 + 2 * s * t * cx + t * t * p->x / 64.0,
                      s * s * y0 + 2 * s * t * cy + t * t * p->y / 64.0);
            }
            return 0;
        },
        [](const GH_Vector* c1, const GH_Vector* c2, const GH_Vector* p, void* u) {
            auto* f = static_cast<Flat*>(u);
            const double x0 = f->x, y0 = f->y;
            for (int i = 1; i <= f->steps; ++i) {
                const double t = double(i) / f->steps, s = 1 - t;
                const double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
                f->to(a * x0 + b * c1->x / 64.0 + c * c2->x / 64.0 + d * p->x / 64.0,
                      a * y0 + b * c1->y / 64.0 + c * c2->y / 64.0 + d * p->y / 64.0);
            }
            return 0;
        },
        0,
        0};
    EXPECT_EQ(GH_Outline_Decompose(&outline, &funcs, &flat), 0);
    return flat.edges;
}

// The oracle: the mean winding number over 16x16 sample points of each pixel, folded by the
// fill rule as the rasterizer folds its accumulated area (so overlapping contours compare too).
// Curves are flattened into 16 lines each, within 1/100 pixel for glyph-sized arcs.
inline Image supersample(GH_Outline outline, const Image& box, bool even_odd) {
    const std::vector<FlatEdge> edges = flatten(outline);
    Image out = box;
    std::vector<int> wind(static_cast<size_t>(box.width) * box.rows, 0);
    std::vector<std::pair<double, int>> cross;
    for (int sy = 0; sy < box.rows * 16; ++sy) {
        const double yc = box.y_min + (sy + 0.5) / 16;
        cross.clear();
        for (const FlatEdge& e : edges) {
            if ((e.y0 <= yc) == (e.y1 <= yc)) continue;
            cross.push_back(
                {e.x0 + (yc - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.y1 > e.y0 ? 1 : -1});
        }
        std::sort(cross.begin(), cross.end());
        size_t k = 0;
        int w = 0;
        for (int sx = 0; sx < box.width * 16; ++sx) {
            const double xc = box.x_min + (sx + 0.5) / 16;
            while (k < cross.size() && cross[k].first < xc) w += cross[k++].second;
            wind[static_cast<size_t>(sy / 16) * box.width + sx / 16] += w;
        }
    }
    for (size_t i = 0; i < wind.size(); ++i) {
        int c = std::abs(wind[i]);
        if (even_odd) {
            c &= 511;
            c = c > 256 ? 512 - c : c;
        }
        out.pixels[i] = static_cast<uint8_t>(std::min(c, 255));
    }
    return out;
}

struct Difference {
    int max = 0;
    double mean = 0;
};
inline Difference compare(const Image& a, const Image& b) {
    Difference d;
    long sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const int diff = std::abs(a.pixels[i] - b.pixels[i]);
        d.max = std::max(d.max, diff);
        sum += diff;
    }
    d.mean = a.pixels.empty() ? 0 : static_cast<double>(sum) / a.pixels.size();
    return d;
}

// Whole-pixel box of an outline, grown by one pixel on each side.
inline Image box_of(const GH_Outline& o) {
    GH_BBox b;
    GH_Outline_Get_CBox(&o, &b);
    const int x0 = (b.x_min >> 6) - 1, y0 = (b.y_min >> 6) - 1;
    const int x1 = ((b.x_max + 63) >> 6) + 1, y1 = ((b.y_max + 63) >> 6) + 1;
    return Image(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace glyphane_test
