// The anti-aliasing rasterizer: argument checks, exact and closed-form coverage, real glyphs
// against the supersampled oracle, fill rules, bands and pool overflow, clipping and spans.
#include <functional>

#include "suite/cpu.h"
#include "suite/test_support.h"
#include "tests/support/cubic_outline.h"
#include "tests/support/raster_support.h"

namespace glyphane_test {
namespace {

struct BitmapTarget {
    Image box;
    std::vector<uint8_t> buffer;
    GH_Bitmap bitmap{};
    explicit BitmapTarget(const Image& b) : box(b), buffer(static_cast<size_t>(b.width) * b.rows) {
        bitmap.rows = b.rows;
        bitmap.width = b.width;
        bitmap.pitch = b.width;
        bitmap.buffer = buffer.data();
        bitmap.num_grays = 256;
        bitmap.pixel_mode = GH_PIXEL_MODE_GRAY;
    }
    // The bitmap's rows as an Image (memory rows run from the top).
    Image image() const {
        Image out = box;
        for (int y = 0; y < box.rows; ++y)
            for (int x = 0; x < box.width; ++x)
                out.at(box.x_min + x, box.y_min + y) =
                    buffer[static_cast<size_t>(box.rows - 1 - y) * box.width + x];
        return out;
    }
};

// Renders in bitmap mode: the outline is moved so that the box's corner is the bitmap origin.
Image render_bitmap(GrayRaster& r, Shape& s, const Image& box, GH_Error expect = 0) {
    BitmapTarget t(box);
    GH_Outline o = s.outline();
    GH_Outline_Translate(&o, -box.x_min * 64, -box.y_min * 64);
    GH_Raster_Params p{};
    p.target = &t.bitmap;
    p.source = &o;
    p.flags = GH_RASTER_FLAG_AA;
    EXPECT_EQ(r.render(p), expect);
    GH_Outline_Translate(&o, box.x_min * 64, box.y_min * 64);
    return t.image();
}

// The same outline with every segment as a cubic.
Shape as_cubics(Shape& s) {
    CubicOutline c = raise_to_cubics(s.outline());
    Shape out;
    out.points = std::move(c.points);
    out.tags = std::move(c.tags);
    out.ends = std::move(c.ends);
    out.flags = s.flags;
    return out;
}

TEST(GrayRasterTest, RenderArguments) {
    GrayRaster r;
    Shape square;
    square.rect(1, 1, 3, 3);
    std::vector<uint8_t> pixels(16);
    GH_Bitmap bitmap{};
    bitmap.rows = bitmap.width = bitmap.pitch = 4;
    bitmap.buffer = pixels.data();

    struct Case {
        const char* name;
        std::function<void(GH_Raster_Params&, GH_Outline&)> change;
        GH_Error expect;
    };
    const Case cases[] = {
        {"valid bitmap render", [](auto&, auto&) {}, 0},
        {"null outline", [](auto& p, auto&) { p.source = nullptr; }, GH_Err_Invalid_Outline},
        {"no points", [](auto&, auto& o) { o.n_points = 0; }, 0},
        {"no contours", [](auto&, auto& o) { o.n_contours = 0; }, 0},
        {"negative contour count", [](auto&, auto& o) { o.n_contours = -1; }, 0},
        {"null contours", [](auto&, auto& o) { o.contours = nullptr; }, GH_Err_Invalid_Outline},
        {"null points", [](auto&, auto& o) { o.points = nullptr; }, GH_Err_Invalid_Outline},
        {"null tags", [](auto&, auto& o) { o.tags = nullptr; }, GH_Err_Invalid_Outline},
        {"point count beyond the last contour", [](auto&, auto& o) { o.n_points = 5; },
         GH_Err_Invalid_Outline},
        {"null target", [](auto& p, auto&) { p.target = nullptr; }, GH_Err_Invalid_Argument},
        {"zero-width target",
         [&](auto& p, auto&) {
             static GH_Bitmap b;
             b = bitmap;
             b.width = 0;
             p.target = &b;
         },
         0},
        {"zero-row target",
         [&](auto& p, auto&) {
             static GH_Bitmap b;
             b = bitmap;
             b.rows = 0;
             b.buffer = nullptr;
             p.target = &b;
         },
         0},
        {"null target buffer",
         [&](auto& p, auto&) {
             static GH_Bitmap b;
             b = bitmap;
             b.buffer = nullptr;
             p.target = &b;
         },
         GH_Err_Invalid_Argument},
        {"no AA flag", [](auto& p, auto&) { p.flags = 0; }, GH_Err_Cannot_Render_Glyph},
        {"direct without AA", [](auto& p, auto&) { p.flags = GH_RASTER_FLAG_DIRECT; },
         GH_Err_Cannot_Render_Glyph},
        {"direct without target",
         [](auto& p, auto&) {
             p.flags = GH_RASTER_FLAG_AA | GH_RASTER_FLAG_DIRECT;
             p.target = nullptr;
         },
         0},
        {"cubic first point", [](auto&, auto& o) { o.tags[0] = GH_CURVE_TAG_CUBIC; }, 1},
        {"decreasing contour ends",
         [](auto&, auto& o) {
             static int16_t ends[2] = {4, 3};
             o.contours = ends;
             o.n_contours = 2;
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shape s = square;
        GH_Outline o = s.outline();
        GH_Raster_Params p{};
        p.target = &bitmap;
        p.source = &o;
        p.flags = GH_RASTER_FLAG_AA;
        c.change(p, o);
        EXPECT_EQ(r.render(p), c.expect);
    }

    GH_Outline o = square.outline();
    GH_Raster_Params p{};
    p.target = &bitmap;
    p.source = &o;
    p.flags = GH_RASTER_FLAG_AA;
    EXPECT_EQ(gh_grays_raster.raster_render(nullptr, &p), GH_Err_Invalid_Argument);
    EXPECT_EQ(r.render(p), 0);
    EXPECT_EQ(pixels[5], 255);  // (1, 2) from the top: inside
    // Without a usable pool the rasterizer has no buffer.
    for (size_t size : {size_t{0}, GrayRaster::min_pool() - 32}) {
        GrayRaster small(size);
        gh_grays_raster.raster_reset(small.raster, size ? small.pool.data() : nullptr, size);
        EXPECT_EQ(small.render(p), GH_Err_Invalid_Argument) << size;
    }
    gh_grays_raster.raster_reset(nullptr, nullptr, 0);
}

// Quarter-pixel rectangles: every coverage is an exact multiple of 1/16, and a full pixel is
// 255, never 256 (which would wrap to 0 in a byte).
TEST(GrayRasterTest, RectangleCoverageIsExact) {
    GrayRaster r;
    for (bool ccw : {false, true}) {
        Shape s;
        s.rect(1.25, 2.5, 6.75, 5.25, ccw);
        const Image box(0, 0, 9, 8);
        const Image bitmap = render_bitmap(r, s, box);
        const Image direct = render_direct(r, s.outline(), box);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 9; ++x) {
                const double w = std::max(0.0, std::min(x + 1.0, 6.75) - std::max(x + 0.0, 1.25));
                const double h = std::max(0.0, std::min(y + 1.0, 5.25) - std::max(y + 0.0, 2.5));
                const int expect = std::min(255, static_cast<int>(w * h * 256));
                EXPECT_EQ(bitmap.at(x, y), expect) << x << "," << y << " ccw " << ccw;
                EXPECT_EQ(direct.at(x, y), expect) << x << "," << y << " ccw " << ccw;
            }
        }
    }
}

// Each partly covered pixel is the floor of 256 times its area, so the coverage sum lies
// between the area less 1/256 per partial pixel and the area; tolerance allows for flattening.
void expect_area(const Image& img, double area, double tolerance) {
    long partial = 0;
    for (uint8_t v : img.pixels) partial += v > 0 && v < 255;
    EXPECT_GE(img.area(), area - partial / 256.0 - tolerance);
    EXPECT_LE(img.area(), area + tolerance);
}

TEST(GrayRasterTest, CoverageSumIsTheArea) {
    struct Case {
        const char* name;
        Shape shape;
        double tolerance;  // square pixels, for flattening
    };
    std::vector<Case> cases;
    cases.push_back({"triangle", Shape().on(2.3, 1.7).on(11.9, 30.2).on(40.6, 6.1).close(), 0.01});
    cases.push_back(
        {"thin sliver", Shape().on(0.5, 0.5).on(60.4, 3.3).on(60.4, 3.1).close(), 0.01});
    // Arcs become chords within 1/16 pixel, which loses up to 0.2% of a circle's area.
    cases.push_back({"circle of conics", Shape().circle(30.37, 25.61, 20.3), 2.6});
    cases.push_back({"ring", Shape().circle(20.5, 20.5, 15.2).circle(20.5, 20.5, 7.7, true), 2.0});
    GrayRaster r;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = render_direct(r, c.shape.outline(), box_of(c.shape.outline()));
        expect_area(img, c.shape.area(), c.tolerance);
    }
}

// Per-pixel comparison of the fixture's DejaVu glyphs (and of the same glyphs as cubics)
// with the 16x16-supersampled reference, at several sizes and sub-pixel offsets. The reference
// itself is off by up to 16 levels where an edge crosses a pixel (a column or row of samples);
// conics are flattened within 1/16 pixel (16 levels), cubics within 42/256 of a pixel.
TEST(GrayRasterTest, GlyphsMatchSupersampledReference) {
    const auto glyphs = load_outline_fixture();
    ASSERT_FALSE(glyphs.empty());
    GrayRaster r;
    for (const FixtureGlyph& g : glyphs) {
        for (double ppem : {9.0, 16.0, 37.5}) {
            for (bool cubic : {false, true}) {
                SCOPED_TRACE(g.name + " at " + std::to_string(ppem) + (cubic ? " cubic" : ""));
                Shape s = scaled_glyph(g, ppem, 0.3, 0.7);
                if (cubic) s = as_cubics(s);
                const Image box = box_of(s.outline());
                const Image got = render_bitmap(r, s, box);
                const Difference d = compare(got, supersample(s.outline(), box, false));
                EXPECT_LE(d.max, cubic ? 44 : 28);
                EXPECT_LE(d.mean, cubic ? 6.0 : 4.0);
            }
        }
    }
}

// A glyph over many bands of the smallest pool, clipped to its right part: rows and cells
// outside the band or the clip box are passed over, and what is drawn still matches the
// reference.
TEST(GrayRasterTest, LargeClippedGlyphMatchesSupersampledReference) {
    const auto glyphs = load_outline_fixture();
    ASSERT_GE(glyphs.size(), 5u);
    GrayRaster small(GrayRaster::min_pool());
    Shape s = scaled_glyph(glyphs[4], 240, 0.35, 0.6);  // "g", with a descender
    const Image box = box_of(s.outline());
    const Image right(box.x_min + box.width / 3, box.y_min, box.width - box.width / 3, box.rows);
    const Image got = render_direct(small, s.outline(), right, true);
    const Difference d = compare(got, supersample(s.outline(), right, false));
    EXPECT_LE(d.max, 28);
    EXPECT_LE(d.mean, 1.0);
}

TEST(GrayRasterTest, OverlappingContoursUnderBothFillRules) {
    struct Case {
        const char* name;
        Shape shape;
        // A pixel inside the overlap and its coverage under non-zero and even-odd fill.
        int x, y, nonzero, evenodd;
    };
    std::vector<Case> cases;
    cases.push_back({"same direction", Shape().rect(1, 1, 9, 9).rect(5, 5, 13, 13), 6, 6, 255, 0});
    cases.push_back(
        {"opposite direction", Shape().rect(1, 1, 9, 9).rect(5, 5, 13, 13, true), 6, 6, 0, 0});
    cases.push_back(
        {"three deep", Shape().rect(1, 1, 9, 9).rect(2, 2, 8, 8).rect(3, 3, 7, 7), 5, 5, 255, 255});
    cases.push_back(
        {"circles", Shape().circle(10.2, 10.6, 7.3).circle(15.9, 12.1, 6.8), 13, 11, 255, 0});
    cases.push_back(
        {"pentagram",
         Shape().on(12.0, 22.5).on(18.2, 2.3).on(1.7, 14.8).on(22.3, 14.8).on(5.8, 2.3).close(), 12,
         12, 255, 0});
    GrayRaster r;
    for (Case& c : cases) {
        for (bool even_odd : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (even_odd ? " even-odd" : " non-zero"));
            c.shape.flags = even_odd ? GH_OUTLINE_EVEN_ODD_FILL : 0;
            const Image box = box_of(c.shape.outline());
            const Image got = render_bitmap(r, c.shape, box);
            EXPECT_EQ(got.at(c.x, c.y), even_odd ? c.evenodd : c.nonzero);
            const Difference d = compare(got, supersample(c.shape.outline(), box, even_odd));
            EXPECT_LE(d.max, 28);
            EXPECT_LE(d.mean, 4.0);
        }
    }
}

// Large glyphs need several bands, and with a small pool every band overflows and is halved;
// none of that may change a pixel. The reference is the glyph drawn in four clipped quarters.
// (Bitmap mode draws the outline moved to the bitmap's origin; arcs halve with truncation
// toward zero, so it is compared with itself.)
TEST(GrayRasterTest, BandsAndPoolOverflowKeepTheImage) {
    const auto glyphs = load_outline_fixture();
    ASSERT_GE(glyphs.size(), 3u);
    GrayRaster standard, small(GrayRaster::min_pool());
    struct Case {
        size_t glyph;
        double ppem;
    };
    // 750 rows are more than 39 bands of the small pool: the last band takes the rest.
    for (const Case& c : {Case{0, 300}, Case{2, 1300}}) {
        SCOPED_TRACE(glyphs[c.glyph].name + " at " + std::to_string(c.ppem));
        Shape s = scaled_glyph(glyphs[c.glyph], c.ppem, 0.4, 0.2);
        const GH_Outline o = s.outline();
        const Image box = box_of(o);
        const Image whole = render_direct(standard, o, box);
        EXPECT_EQ(render_direct(small, o, box).pixels, whole.pixels);
        EXPECT_EQ(render_bitmap(small, s, box).pixels, render_bitmap(standard, s, box).pixels);

        Image quarters = box;
        const int mx = box.width / 2, my = box.rows / 2;
        for (int q = 0; q < 4; ++q) {
            const int x0 = q & 1 ? mx : 0, y0 = q & 2 ? my : 0;
            const int w = q & 1 ? box.width - mx : mx, h = q & 2 ? box.rows - my : my;
            const Image part =
                render_direct(standard, o, Image(box.x_min + x0, box.y_min + y0, w, h), true);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    quarters.at(box.x_min + x0 + x, box.y_min + y0 + y) =
                        part.at(part.x_min + x, part.y_min + y);
        }
        EXPECT_EQ(quarters.pixels, whole.pixels);
    }
}

// The span callbacks (rows, batches, spans) are the same whichever way the cells are kept:
// a dense grid in one band (a large pool), dense grids cut from the band (the standard pool at
// large sizes), sorted cell lists retried in halves (the smallest pool), and on the portable
// row kernel.
TEST(GrayRasterTest, CellStoresAndKernelsGiveTheSameSpans) {
    struct Log {
        std::vector<int64_t> calls;
        static void callback(int y, int count, const GH_Span* spans, void* user) {
            auto& v = static_cast<Log*>(user)->calls;
            v.push_back(y);
            v.push_back(count);
            for (int i = 0; i < count; ++i)
                v.push_back(int64_t{spans[i].x} << 32 | int64_t{spans[i].len} << 8 |
                            spans[i].coverage);
        }
    };
    auto spans_of = [](GrayRaster& r, const GH_Outline& o) {
        Log log;
        GH_Raster_Params p{};
        p.source = &o;
        p.flags = GH_RASTER_FLAG_AA | GH_RASTER_FLAG_DIRECT;
        p.gray_spans = Log::callback;
        p.user = &log;
        EXPECT_EQ(r.render(p), 0);
        return log.calls;
    };
    const auto glyphs = load_outline_fixture();
    ASSERT_GE(glyphs.size(), 3u);
    std::vector<std::pair<std::string, Shape>> shapes;
    for (const double ppem : {9.0, 33.0, 60.0, 150.0})
        for (size_t g = 0; g < 3; ++g)
            shapes.emplace_back(glyphs[g].name + " at " + std::to_string(ppem),
                                scaled_glyph(glyphs[g], ppem, 0.3, 0.45));
    // Arcs of negative coordinates halve rounding towards zero, in every cell store.
    for (size_t g = 0; g < 3; ++g)
        shapes.emplace_back(glyphs[g].name + " below the origin",
                            scaled_glyph(glyphs[g], 33.0, -20.3, -30.55));
    // 1100 coinciding slanted boxes: more lines than the 32-bit row kernel's bound allows
    // unchecked, so the cell values decide the kernel.
    Shape stack;
    for (int i = 0; i < 1100; ++i)
        stack.on(0.25, 0.5).on(200.5, 3.25).on(200.75, 40.5).on(0.5, 38.75).close();
    shapes.emplace_back("stack", stack);
    for (auto& [name, s] : shapes) {
        for (const bool even_odd : {false, true}) {
            SCOPED_TRACE(name + (even_odd ? " even-odd" : ""));
            GH_Outline o = s.outline();
            if (even_odd) o.flags |= GH_OUTLINE_EVEN_ODD_FILL;
            GrayRaster large(size_t{4} << 20);
            const std::vector<int64_t> expect = spans_of(large, o);
            ASSERT_GT(expect.size(), 10u);
            GrayRaster standard, small(GrayRaster::min_pool());
            EXPECT_EQ(spans_of(standard, o), expect);
            EXPECT_EQ(spans_of(small, o), expect);
            suite::cpu_set_test_mask(0);
            GrayRaster portable(size_t{4} << 20);
            suite::cpu_set_test_mask(~0u);
            EXPECT_EQ(spans_of(portable, o), expect);
        }
    }
}

// Edges on the outline box's right and top sides, where a grid spanning the whole box keeps
// cells of zero area that are never swept: the bitmaps equal those of sorted cell lists (the
// smallest pool), and whole pixels come out full.
TEST(GrayRasterTest, EdgesOnTheBoxSides) {
    Shape square, wedge, arch;
    square.rect(0, 0, 5, 4);
    // A vertical edge down the right side from the top corner, a slanted one back.
    wedge.on(1.5, 0.25).on(6, 7).on(6, 0).close();
    arch.on(0, 0).on(0, 3).conic(2, 5).on(4, 3).on(4, 0).close();
    GrayRaster open, lists(GrayRaster::min_pool());
    const Image whole = render_bitmap(open, square, Image(0, 0, 5, 4));
    for (uint8_t v : whole.pixels) EXPECT_EQ(v, 255);
    for (Shape* s : {&square, &wedge, &arch}) {
        const Image box = box_of(s->outline());
        EXPECT_EQ(render_bitmap(open, *s, box).pixels, render_bitmap(lists, *s, box).pixels);
        EXPECT_EQ(render_direct(open, s->outline(), box).pixels,
                  render_direct(lists, s->outline(), box).pixels);
    }
}

// A single row whose cells exceed the pool cannot be split further: 1200 slivers in one row
// make 2400 cells, more than the standard pool's cell buffer holds.
TEST(GrayRasterTest, RowThatCannotHoldItsCellsFails) {
    Shape comb;
    for (int i = 0; i < 1200; ++i) comb.rect(i * 2 + 0.5, 0.1, i * 2 + 1.5, 0.9);
    for (size_t pool : {GrayRaster::min_pool(), size_t{GH_RENDER_POOL_SIZE}}) {
        GrayRaster r(pool);
        SpanCollector c(Image(0, 0, 2401, 1));
        const GH_Outline o = comb.outline();
        EXPECT_EQ(r.render(c.params(&o)), 1) << pool;
    }
}

// Long lines in direct mode: the row and cell steps multiply 24.8 distances of 2^24 units
// by 256, beyond 32 bits.
TEST(GrayRasterTest, LongLinesInDirectMode) {
    GrayRaster r;
    Shape wedge;
    wedge.on(-30000.25, 0.25).on(30000.5, 3.75).on(30000.5, 0.25).close();
    const Image img = render_direct(r, wedge.outline(), Image(-30001, 0, 60003, 4));
    // Pixels just short of full come out as 255, counted full: about 1/256 of the edge pixels.
    expect_area(img, wedge.area(), 1.0);
    // Row by row: the wedge's width falls linearly from the bottom edge to the apex.
    const double x0 = -30000.25, y0 = 0.25, x1 = 30000.5, y1 = 3.75;
    auto width_at = [&](double t) { return (x1 - x0) * (y1 - t) / (y1 - y0); };
    for (int y = 0; y < 4; ++y) {
        Image row(img.x_min, y, img.width, 1);
        std::copy_n(img.pixels.begin() + static_cast<long>(y) * img.width, img.width,
                    row.pixels.begin());
        const double lo = std::max<double>(y, y0), hi = std::min<double>(y + 1, y1);
        SCOPED_TRACE("row " + std::to_string(y));
        expect_area(row, hi > lo ? (width_at(lo) + width_at(hi)) / 2 * (hi - lo) : 0, 1.0);
    }
}

TEST(GrayRasterTest, ClippingInDirectMode) {
    GrayRaster r;
    // Without a clip box, spans stop at the 16-bit column range.
    Shape wide;
    wide.rect(-40000, 0, 40000, 2);
    {
        SpanCollector c(Image(-32768, 0, 65535, 2));
        const GH_Outline o = wide.outline();
        EXPECT_EQ(r.render(c.params(&o)), 0);
        EXPECT_EQ(c.fault, "");
        EXPECT_EQ(c.image.area(), 65535.0 * 2);
    }
    // A caller's clip box wider than that is cut to it, so no column wraps.
    {
        SpanCollector c(Image(-32768, 0, 65535, 2));
        c.clip = {-100000, 0, 100000, 2};
        const GH_Outline o = wide.outline();
        EXPECT_EQ(r.render(c.params(&o, true)), 0);
        EXPECT_EQ(c.fault, "");
        EXPECT_EQ(c.image.area(), 65535.0 * 2);
    }
    // A clip box that misses the outline, or is inverted, draws nothing.
    Shape square;
    square.rect(10, 10, 20, 20);
    const GH_Outline o = square.outline();
    for (GH_BBox clip : {GH_BBox{30, 0, 40, 40}, GH_BBox{0, 20, 40, 40}, GH_BBox{18, 0, 12, 40}}) {
        SpanCollector c(Image(0, 0, 40, 40));
        c.clip = clip;
        EXPECT_EQ(r.render(c.params(&o, true)), 0);
        EXPECT_EQ(c.calls, 0);
    }
}

TEST(GrayRasterTest, SpansAreBatchedAndMerged) {
    GrayRaster r;
    // Forty separate columns on each row: more than one batch of 32 per row.
    Shape comb;
    for (int i = 0; i < 40; ++i) comb.rect(i * 3 + 0.5, 0, i * 3 + 2, 3);
    SpanCollector c(Image(0, 0, 121, 3));
    const GH_Outline o = comb.outline();
    EXPECT_EQ(r.render(c.params(&o)), 0);
    EXPECT_EQ(c.fault, "");
    EXPECT_GE(c.calls, 6);
    // Equal neighbours merge: a pixel-aligned rectangle is one span per row.
    Shape block;
    block.rect(2, 0, 50, 5);
    SpanCollector d(Image(0, 0, 52, 5));
    const GH_Outline b = block.outline();
    EXPECT_EQ(r.render(d.params(&b)), 0);
    EXPECT_EQ(d.spans, 5);
}

// Row 0 is the bottom row: a positive pitch stores it last, a negative pitch first. Nothing is
// written outside the rows.
TEST(GrayRasterTest, BitmapPitchSign) {
    GrayRaster r;
    Shape s;
    s.on(0.5, 0.5).on(3.5, 7.5).on(9.5, 0.5).close();
    GH_Outline o = s.outline();
    std::vector<uint8_t> rows[2];
    for (int sign : {1, -1}) {
        suite::test::GuardedBuffer buf(10 * 8);
        GH_Bitmap b{};
        b.rows = 8;
        b.width = 10;
        b.pitch = 10 * sign;
        b.buffer = buf.data();
        GH_Raster_Params p{};
        p.target = &b;
        p.source = &o;
        p.flags = GH_RASTER_FLAG_AA;
        EXPECT_EQ(r.render(p), 0);
        EXPECT_TRUE(buf.intact());
        rows[sign < 0].assign(buf.data(), buf.data() + 80);
    }
    for (int y = 0; y < 8; ++y)
        EXPECT_TRUE(std::equal(rows[0].begin() + y * 10, rows[0].begin() + y * 10 + 10,
                               rows[1].begin() + (7 - y) * 10))
            << y;
    EXPECT_EQ(rows[1][10 + 3], 255);  // second row from the bottom, under the apex
}

// Coordinates at the ends of the 26.6 range neither overflow nor reach outside the clip box:
// arcs through the clip box with control points 2^23 pixels away (products of 2^34-unit
// differences), and a triangle at the extremes of the range that misses it.
TEST(GrayRasterTest, ExtremeCoordinates) {
    GrayRaster r;
    Shape s;
    const double far = 1 << 23, edge = 0x7FFFFFFF / 64.0;
    s.on(-far, 1.5).conic(3, far).on(far, 2.5).cubic(far, -far).cubic(-far, far).on(2.5, 0.5);
    s.close();
    s.on(edge, -edge).on(-edge, -edge).on(0, 5 - edge).close();
    SpanCollector c(Image(0, 0, 8, 4));
    c.clip = {0, 0, 8, 4};
    const GH_Outline o = s.outline();
    EXPECT_EQ(r.render(c.params(&o, true)), 0);
    EXPECT_EQ(c.fault, "");
    EXPECT_GT(c.spans, 0);
}

}  // namespace
}  // namespace glyphane_test
