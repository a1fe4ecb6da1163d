// The monochrome rasterizer against an exact pixel-centre test, its drop-out control over the
// outline flags, sub-banding, its failures, whole fonts against the anti-aliasing rasterizer,
// and the raster1 and raster5 renderers in the render dispatch.
#include <cmath>

#include "core/black_raster.h"
#include "tests/support/cubic_outline.h"
#include "tests/support/paths.h"
#include "tests/support/raster_support.h"

namespace glyphane_test {
namespace {

using MonoRaster = RasterOver<gh_standard_raster>;

// A 1-bit bitmap over a box of whole pixels, rows from the top in memory; at() counts from
// the bottom row, as the Image boxes do.
struct MonoImage {
    int x_min, y_min, width, rows, pitch;
    std::vector<uint8_t> bytes;
    MonoImage(int x0, int y0, int w, int h)
        : x_min(x0),
          y_min(y0),
          width(w),
          rows(h),
          pitch((w + 15) / 16 * 2),
          bytes(static_cast<size_t>(pitch) * h) {}
    bool at(int x, int y) const {
        const int c = x - x_min, r = rows - 1 - (y - y_min);
        return bytes[static_cast<size_t>(r) * pitch + c / 8] & (0x80 >> (c % 8));
    }
    long count() const {
        long n = 0;
        for (int y = y_min; y < y_min + rows; ++y)
            for (int x = x_min; x < x_min + width; ++x) n += at(x, y);
        return n;
    }
};

// Renders the outline moved so that the box's corner is the origin.
GH_Error render_mono(MonoRaster& r, Shape& s, MonoImage& img) {
    GH_Outline o = s.outline();
    GH_Outline_Translate(&o, -img.x_min * 64, -img.y_min * 64);
    GH_Bitmap b{};
    b.rows = img.rows;
    b.width = img.width;
    b.pitch = img.pitch;
    b.buffer = img.bytes.data();
    b.pixel_mode = GH_PIXEL_MODE_MONO;
    GH_Raster_Params p{};
    p.target = &b;
    p.source = &o;
    const GH_Error error = r.render(p);
    GH_Outline_Translate(&o, img.x_min * 64, img.y_min * 64);
    return error;
}

MonoImage box_for(const Shape& s) {
    Shape copy = s;
    const Image b = box_of(copy.outline());
    return MonoImage(b.x_min, b.y_min, b.width, b.rows);
}

// The exact oracle: non-zero winding at each pixel centre of the outline flattened finely,
// with the distance from the centre to the nearest edge.
struct CentreTest {
    std::vector<int> winding;
    std::vector<double> distance;
};
CentreTest centre_test(GH_Outline outline, const MonoImage& box) {
    const std::vector<FlatEdge> edges = flatten(outline, 64);
    CentreTest out;
    const size_t n = static_cast<size_t>(box.width) * box.rows;
    out.winding.assign(n, 0);
    out.distance.assign(n, 1e9);
    for (int r = 0; r < box.rows; ++r) {
        const double yc = box.y_min + r + 0.5;
        for (const FlatEdge& e : edges) {
            const double x0 = e.x0, y0 = e.y0, x1 = e.x1, y1 = e.y1;
            const bool crosses = (y0 <= yc) != (y1 <= yc);
            const double xc = crosses ? x0 + (yc - y0) * (x1 - x0) / (y1 - y0) : 0;
            for (int c = 0; c < box.width; ++c) {
                const double px = box.x_min + c + 0.5;
                const size_t i = static_cast<size_t>(r) * box.width + c;
                if (crosses && xc < px) out.winding[i] += y1 > y0 ? 1 : -1;
                const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
                double t = len2 > 0 ? ((px - x0) * dx + (yc - y0) * dy) / len2 : 0;
                t = std::clamp(t, 0.0, 1.0);
                const double d = std::hypot(x0 + t * dx - px, y0 + t * dy - yc);
                out.distance[i] = std::min(out.distance[i], d);
            }
        }
    }
    return out;
}

// Pixels whose centre lies farther than tolerance from every edge and that the rasterizer set
// differently from the winding test.
int centre_mismatches(MonoRaster& r, Shape& s, double tolerance) {
    MonoImage img = box_for(s);
    EXPECT_EQ(render_mono(r, s, img), 0);
    const CentreTest oracle = centre_test(s.outline(), img);
    int bad = 0;
    for (int row = 0; row < img.rows; ++row) {
        for (int c = 0; c < img.width; ++c) {
            const size_t i = static_cast<size_t>(row) * img.width + c;
            if (oracle.distance[i] < tolerance) continue;
            bad += (oracle.winding[i] != 0) != img.at(img.x_min + c, img.y_min + row);
        }
    }
    return bad;
}

Shape cubic_shape(Shape s) {
    CubicOutline c = raise_to_cubics(s.outline());
    Shape out;
    out.points = c.points;
    out.tags = c.tags;
    out.ends = c.ends;
    out.flags = s.flags;
    return out;
}

TEST(MonoRasterTest, MatchesThePixelCentreTest) {
    struct Case {
        std::string name;
        Shape shape;
        double tolerance;
    };
    std::vector<Case> cases;
    // Arcs flatter than half a pixel are interpolated on their chord, which strays up to
    // 1/8 pixel from the arc; at high precision the step is 1/16 pixel.
    for (int high = 0; high < 2; ++high) {
        const int flags = GH_OUTLINE_IGNORE_DROPOUTS | (high ? GH_OUTLINE_HIGH_PRECISION : 0);
        const double arc_tolerance = high ? 1.0 / 32 : 1.0 / 8;
        const std::string p = high ? " high" : "";
        for (int k = 0; k < 16; ++k) {
            Shape rect;
            rect.rect(1 + k * 0.13, 2 + k * 0.07, 9.3 + k * 0.11, 7.9 + k * 0.19, k & 1);
            rect.flags = flags;
            cases.push_back({"rect " + std::to_string(k) + p, rect, 1.0 / 32});
        }
        Shape tri;
        tri.on(0.3, 0.2).on(17.6, 5.1).on(6.2, 14.9).close();
        tri.flags = flags;
        cases.push_back({"triangle" + p, tri, 1.0 / 32});
        // Wide lines: precision * dx passes 32 bits at high precision.
        Shape wedge;
        wedge.on(0, 0.4).on(3000, 3.7).on(0, 5.6).close();
        wedge.flags = flags;
        cases.push_back({"wide wedge" + p, wedge, 1.0 / 32});
        Shape circle;
        circle.circle(12.3, 11.7, 9.6).circle(12.3, 11.7, 4.2, true);
        circle.flags = flags;
        cases.push_back({"ring" + p, circle, arc_tolerance});
        cases.push_back({"cubic ring" + p, cubic_shape(circle), arc_tolerance});
        // Contours that start on a conic control: after an on point, or between two controls.
        Shape from_control = circle;
        std::rotate(from_control.points.begin(), from_control.points.begin() + 1,
                    from_control.points.begin() + 16);
        std::rotate(from_control.tags.begin(), from_control.tags.begin() + 1,
                    from_control.tags.begin() + 16);
        from_control.conic(3.2, 2.9).conic(3.4, 14.6).conic(19.1, 15.3).conic(18.7, 3.1).close();
        cases.push_back({"starting on controls" + p, from_control, arc_tolerance});
        // A wide flat arc: its chord product passes 32 bits at high precision.
        Shape flat;
        flat.on(0, 0.2).conic(15000, 2.9).on(30000, 0.3).on(30000, 3.8).on(0, 3.8).close();
        flat.flags = flags;
        cases.push_back({"wide flat arc" + p, flat, arc_tolerance});
    }
    MonoRaster r;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(centre_mismatches(r, c.shape, c.tolerance), 0);
    }
}

// A bar 0.4 pixel wide between two pixel centres, from y0 to y1.
Shape vertical_bar(double x, double y0, double y1, int flags) {
    Shape s;
    s.rect(x, y0, x + 0.4, y1);
    s.flags = flags;
    return s;
}

TEST(MonoRasterTest, DropOutControlOverTheOutlineFlags) {
    struct Case {
        const char* name;
        int flags;
        bool drops;   // inner rows get their pixel
        bool stubs;   // the end rows too
        bool smart;   // the pixel nearest the middle
        bool across;  // the horizontal pass runs
    };
    const Case cases[] = {
        {"default", 0, true, false, false, true},
        {"stubs", GH_OUTLINE_INCLUDE_STUBS, true, true, false, true},
        {"smart", GH_OUTLINE_SMART_DROPOUTS, true, false, true, true},
        {"smart stubs", GH_OUTLINE_SMART_DROPOUTS | GH_OUTLINE_INCLUDE_STUBS, true, true, true,
         true},
        {"single pass", GH_OUTLINE_SINGLE_PASS, true, false, false, false},
        {"ignore", GH_OUTLINE_IGNORE_DROPOUTS, false, false, false, false},
    };
    MonoRaster r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Centres of column 3 and 4 lie at 3.5 and 4.5; the bar's middle at 4.25 lies in
        // column 4, its ends (2.2 and 7.9) without overshoot past the end rows 2 and 7.
        Shape bar = vertical_bar(4.05, 2.2, 7.9, c.flags);
        MonoImage img(0, 0, 10, 10);
        ASSERT_EQ(render_mono(r, bar, img), 0);
        const int column = c.smart ? 4 : 3;
        for (int y = 0; y < 10; ++y) {
            const bool inner = y >= 3 && y <= 6, end = y == 2 || y == 7;
            const bool want = c.drops && (inner || (end && c.stubs));
            EXPECT_EQ(img.at(column, y), want) << "row " << y;
            EXPECT_FALSE(img.at(7 - column, y)) << "row " << y;
        }
        EXPECT_EQ(img.count(), c.drops ? (c.stubs ? 6 : 4) : 0);

        // A horizontal bar 0.4 pixel tall between row centres: only the second pass sees it.
        Shape hbar;
        hbar.rect(1.2, 3.55, 8.9, 3.95);
        hbar.flags = c.flags;
        MonoImage himg(0, 0, 10, 10);
        ASSERT_EQ(render_mono(r, hbar, himg), 0);
        for (int x = 2; x <= 7; ++x) EXPECT_EQ(himg.at(x, 3), c.across) << "column " << x;
        if (!c.across) {
            EXPECT_EQ(himg.count(), 0);
        }
    }

    // A stub with overshoot (its end more than half a pixel past the last centre) is kept.
    Shape tall;
    tall.rect(3.55, 2.2, 4.45, 8.1);
    MonoImage img(0, 0, 10, 10);
    ASSERT_EQ(render_mono(r, tall, img), 0);
    EXPECT_TRUE(img.at(3, 7));
    EXPECT_FALSE(img.at(3, 2));

    // Drop-out pixels that would fall outside the bitmap move inside it.
    for (int flags :
         {GH_OUTLINE_INCLUDE_STUBS, GH_OUTLINE_SMART_DROPOUTS | GH_OUTLINE_INCLUDE_STUBS}) {
        Shape edges = vertical_bar(-0.45, 1.2, 4.9, flags);
        edges.rect(9.05, 1.2, 9.45, 4.9);
        MonoImage box(0, 0, 9, 6);
        ASSERT_EQ(render_mono(r, edges, box), 0);
        for (int y = 1; y <= 4; ++y) {
            EXPECT_TRUE(box.at(0, y)) << flags << " row " << y;
            EXPECT_TRUE(box.at(8, y)) << flags << " row " << y;
        }
    }
}

// Teeth, circles and hairlines over 4000 rows, climbing to the right: the horizontal pass
// needs every profile of a column at once, so each column meets only a few of them.
Shape tall_outline() {
    Shape s;
    for (int k = 0; k < 100; ++k) {
        const double x = k * 8 + 0.3, y = k * 40 + 0.3;
        s.rect(x + 0.2, y, x + 30.7, y + 3.6);
        for (int t = 0; t < 6; ++t) s.rect(x + 1.1 + t * 5, y + 5, x + 1.5 + t * 5, y + 17.9);
        s.circle(x + 15.4, y + 28, 8.7);
        s.rect(x + 2.3, y + 38.55, x + 28.9, y + 38.95);
    }
    s.flags = GH_OUTLINE_INCLUDE_STUBS;
    return s;
}

TEST(MonoRasterTest, SubBandsRenderAsOneBand) {
    Shape s = tall_outline();
    MonoImage banded = box_for(s), whole = box_for(s);
    MonoRaster standard, big(4 << 20);
    ASSERT_EQ(render_mono(standard, s, banded), 0);
    ASSERT_EQ(render_mono(big, s, whole), 0);
    EXPECT_GT(whole.count(), 100 * 300);
    EXPECT_EQ(banded.bytes, whole.bytes);

    // Past 0x7FFF rows: every row of a tall rectangle is filled.
    Shape rect;
    rect.rect(0.1, 0, 3.9, 40000);
    MonoImage tall(0, 0, 4, 40000);
    ASSERT_EQ(render_mono(standard, rect, tall), 0);
    long full_rows = 0;
    for (int y = 0; y < 40000; ++y)
        full_rows += tall.at(0, y) && tall.at(1, y) && tall.at(2, y) && tall.at(3, y);
    EXPECT_EQ(full_rows, 40000);

    // A two-row band halves into two one-row bands: 26 teeth fit the smallest pool one row
    // at a time only.
    MonoRaster tiny(gh_black_worker_size() + 2048 + 16);
    Shape teeth;
    for (int t = 0; t < 26; ++t) teeth.rect(t * 2 + 0.2, 0.2, t * 2 + 1.1, 1.8);
    MonoImage in_tiny(0, 0, 52, 2), in_big(0, 0, 52, 2);
    ASSERT_EQ(render_mono(tiny, teeth, in_tiny), 0);
    ASSERT_EQ(render_mono(big, teeth, in_big), 0);
    EXPECT_EQ(in_tiny.count(), 52);
    EXPECT_EQ(in_tiny.bytes, in_big.bytes);

    // Seven halvings cannot fit a row of 400 teeth into the smallest pool.
    Shape comb;
    for (int t = 0; t < 400; ++t) comb.rect(t * 2 + 0.2, 0.2, t * 2 + 1.1, 1.9);
    MonoImage combed = box_for(comb);
    EXPECT_EQ(render_mono(tiny, comb, combed), GH_Err_Invalid_Outline);
}

TEST(MonoRasterTest, RefusesWhatItCannotRender) {
    Shape ok;
    ok.rect(0.5, 0.5, 5, 5);
    Shape starts_cubic;
    starts_cubic.cubic(0, 0).cubic(4, 0).on(4, 4).close();
    Shape broken_pair;
    broken_pair.on(0, 0).cubic(4, 0).on(4, 4).close();
    struct Case {
        const char* name;
        Shape* shape;
        void (*edit)(GH_Raster_Params& p, GH_Outline& o, GH_Bitmap& b);
        GH_Error expect;
    };
    const Case cases[] = {
        {"plain", &ok, [](auto&, auto&, auto&) {}, 0},
        {"no outline", &ok, [](auto& p, auto&, auto&) { p.source = nullptr; },
         GH_Err_Invalid_Outline},
        {"no points", &ok, [](auto&, auto& o, auto&) { o.n_points = 0; }, 0},
        {"null points", &ok, [](auto&, auto& o, auto&) { o.points = nullptr; },
         GH_Err_Invalid_Outline},
        {"bad last end", &ok, [](auto&, auto& o, auto&) { o.n_points = 3; },
         GH_Err_Invalid_Outline},
        {"direct", &ok, [](auto& p, auto&, auto&) { p.flags = GH_RASTER_FLAG_DIRECT; },
         GH_Err_Cannot_Render_Glyph},
        {"no target", &ok, [](auto& p, auto&, auto&) { p.target = nullptr; },
         GH_Err_Invalid_Outline},
        {"empty target", &ok, [](auto&, auto&, auto& b) { b.rows = 0; }, 0},
        {"no buffer", &ok, [](auto&, auto&, auto& b) { b.buffer = nullptr; },
         GH_Err_Invalid_Outline},
        {"gray", &ok, [](auto& p, auto&, auto&) { p.flags = GH_RASTER_FLAG_AA; },
         GH_Err_Cannot_Render_Glyph},
        {"starts with a cubic", &starts_cubic, [](auto&, auto&, auto&) {}, 1},
        {"lone cubic control", &broken_pair, [](auto&, auto&, auto&) {}, 1},
    };
    MonoRaster r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GH_Outline o = c.shape->outline();
        std::vector<uint8_t> bytes(2 * 8);
        GH_Bitmap b{};
        b.rows = 8;
        b.width = 8;
        b.pitch = 2;
        b.buffer = bytes.data();
        GH_Raster_Params p{};
        p.target = &b;
        p.source = &o;
        c.edit(p, o, b);
        EXPECT_EQ(gh_standard_raster.raster_render(r.raster, &p), c.expect);
    }
    // A pool too small for the working state leaves the raster uninitialized.
    MonoRaster small(gh_black_worker_size());
    GH_Outline o = ok.outline();
    GH_Raster_Params p{};
    p.source = &o;
    EXPECT_EQ(gh_standard_raster.raster_render(small.raster, &p), GH_Err_Raster_Uninitialized);
    EXPECT_EQ(gh_standard_raster.raster_render(nullptr, &p), GH_Err_Raster_Uninitialized);
    EXPECT_EQ(gh_standard_raster.raster_set_mode(r.raster, 0, nullptr), 0);
}

// Every glyph of a font at a size, as gray and as mono bitmaps of one box.
struct FontComparison {
    long partial = 0, differ = 0, clear_differ = 0, outside_partial = 0, lost = 0;
};
void compare_font(const std::string& path, int ppem, FontComparison* out) {
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_Init_Glyphane(&lib), 0);
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Face(lib, path.c_str(), 0, &face), 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, static_cast<uint32_t>(ppem)), 0);
    GrayRaster gray;
    MonoRaster mono;
    for (int g = 0; g < face->num_glyphs; ++g) {
        ASSERT_EQ(GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_HINTING), 0);
        GH_Outline& src = face->glyph->outline;
        if (src.n_points == 0) continue;
        Shape s;
        s.points.assign(src.points, src.points + src.n_points);
        s.tags.assign(src.tags, src.tags + src.n_points);
        s.ends.assign(src.contours, src.contours + src.n_contours);
        const Image box = box_of(s.outline());
        const Image coverage = render_direct(gray, s.outline(), box);
        s.flags = src.flags | GH_OUTLINE_IGNORE_DROPOUTS;
        MonoImage plain(box.x_min, box.y_min, box.width, box.rows);
        ASSERT_EQ(render_mono(mono, s, plain), 0);
        s.flags = src.flags & ~GH_OUTLINE_IGNORE_DROPOUTS;
        MonoImage dropped(box.x_min, box.y_min, box.width, box.rows);
        ASSERT_EQ(render_mono(mono, s, dropped), 0);
        for (int y = box.y_min; y < box.y_min + box.rows; ++y) {
            for (int x = box.x_min; x < box.x_min + box.width; ++x) {
                const uint8_t v = coverage.at(x, y);
                const bool on = plain.at(x, y);
                out->lost += on && !dropped.at(x, y);
                if (v == 0 || v == 255) {
                    out->outside_partial += on != (v == 255);
                } else if (on != (v >= 128)) {
                    ++out->differ;
                    out->clear_differ += std::abs(v - 128) >= 64;
                }
                out->partial += v != 0 && v != 255;
            }
        }
    }
    GH_Done_Glyphane(lib);
}

// A centre sample and half coverage differ where an edge curves or a stroke thinner than a
// pixel crosses it (hairlines of the serif face at 12 pixels reach 9 %), but rarely where the
// coverage is a quarter pixel away from half.
TEST(MonoRasterTest, WholeFontsAgreeWithThresholdedGray) {
    for (const std::string& path :
         {dejavu("DejaVuSans.ttf"),
          std::string("/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf")}) {
        for (int ppem : {12, 24}) {
            SCOPED_TRACE(path + " at " + std::to_string(ppem));
            FontComparison c;
            compare_font(path, ppem, &c);
            const auto partial = static_cast<double>(c.partial);
            ASSERT_GT(c.partial, 10000);
            EXPECT_EQ(c.outside_partial, 0);
            EXPECT_LT(static_cast<double>(c.differ), 0.1 * partial);
            EXPECT_LT(static_cast<double>(c.clear_differ), 0.01 * partial);
            EXPECT_EQ(c.lost, 0);
        }
    }
}

TEST(Raster1Test, RenderersGlyphObjectsAndOrigin) {
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_Init_Glyphane(&lib), 0);
    ASSERT_EQ(GH_Add_Module(lib, &gh_raster5_renderer_class.root), 0);
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Face(lib, dejavu("DejaVuSans.ttf").c_str(), 0, &face), 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 20), 0);
    const uint32_t g = GH_Get_Char_Index(face, 'g');
    GH_GlyphSlot slot = face->glyph;
    ASSERT_EQ(GH_Load_Glyph(face, g, GH_LOAD_RENDER), 0);
    EXPECT_EQ(slot->bitmap.pixel_mode, GH_PIXEL_MODE_GRAY);
    const GH_Bitmap gray = slot->bitmap;
    ASSERT_EQ(GH_Load_Glyph(face, g, GH_LOAD_NO_HINTING), 0);
    ASSERT_EQ(GH_Render_Glyph(slot, GH_RENDER_MODE_MONO), 0);
    EXPECT_EQ(slot->bitmap.pixel_mode, GH_PIXEL_MODE_MONO);
    EXPECT_EQ(slot->bitmap.pitch, (slot->bitmap.width + 15) / 16 * 2);
    const int mono_rows = slot->bitmap.rows;
    EXPECT_NEAR(mono_rows, gray.rows, 2);
    EXPECT_STREQ(lib->cur_renderer->root.clazz->module_name, "raster1");

    auto* raster5 = reinterpret_cast<GH_Renderer>(GH_Get_Module(lib, "raster5"));
    auto* raster1 = reinterpret_cast<GH_Renderer>(GH_Get_Module(lib, "raster1"));
    ASSERT_NE(raster5, nullptr);
    ASSERT_EQ(GH_Load_Glyph(face, g, GH_LOAD_NO_HINTING), 0);
    EXPECT_EQ(raster5->render(raster5, slot, GH_RENDER_MODE_MONO, nullptr),
              GH_Err_Cannot_Render_Glyph);
    EXPECT_EQ(raster1->render(raster1, slot, GH_RENDER_MODE_NORMAL, nullptr),
              GH_Err_Cannot_Render_Glyph);
    // Gray asks the rasterizer for levels it does not have; the buffer stays with the slot.
    EXPECT_EQ(raster5->render(raster5, slot, GH_RENDER_MODE_NORMAL, nullptr),
              GH_Err_Cannot_Render_Glyph);
    EXPECT_EQ(slot->format, GH_GLYPH_FORMAT_OUTLINE);
    EXPECT_EQ(slot->bitmap.pixel_mode, GH_PIXEL_MODE_GRAY);
    EXPECT_TRUE(slot->internal->flags & GH_GLYPH_OWN_BITMAP);

    // An origin moves the bitmap and is undone on the outline.
    const std::vector<GH_Vector> before(slot->outline.points,
                                        slot->outline.points + slot->outline.n_points);
    const GH_Vector origin = {3 * 64, -2 * 64};
    ASSERT_EQ(raster1->render(raster1, slot, GH_RENDER_MODE_MONO, nullptr), 0);
    const int left = slot->bitmap_left, top = slot->bitmap_top;
    slot->format = GH_GLYPH_FORMAT_OUTLINE;
    ASSERT_EQ(raster1->render(raster1, slot, GH_RENDER_MODE_MONO, &origin), 0);
    EXPECT_EQ(slot->bitmap_left, left + 3);
    EXPECT_EQ(slot->bitmap_top, top - 2);
    EXPECT_EQ(
        std::vector<GH_Vector>(slot->outline.points, slot->outline.points + slot->outline.n_points),
        before);

    // A glyph object renders through a slot without a face.
    ASSERT_EQ(GH_Load_Glyph(face, g, GH_LOAD_NO_HINTING), 0);
    GH_Glyph glyph = nullptr;
    ASSERT_EQ(GH_Get_Glyph(slot, &glyph), 0);
    ASSERT_EQ(GH_Glyph_To_Bitmap(&glyph, GH_RENDER_MODE_MONO, nullptr, 1), 0);
    const GH_Bitmap& made = reinterpret_cast<GH_BitmapGlyph>(glyph)->bitmap;
    EXPECT_EQ(made.pixel_mode, GH_PIXEL_MODE_MONO);
    EXPECT_EQ(made.rows, mono_rows);
    GH_Done_Glyph(glyph);
    GH_Done_Glyphane(lib);
}

}  // namespace
}  // namespace glyphane_test
