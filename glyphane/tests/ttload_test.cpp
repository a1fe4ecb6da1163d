// The TrueType driver: every glyph of real fonts loaded unscaled against python3-fonttools
// (composites flattened), scaled coordinates by the documented scaling, sizes, embedded
// bitmaps first, and built fonts for the glyph-data rules.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ghserv.h"
#include "suite/test_support.h"
#include "tests/support/counting_memory.h"
#include "tests/support/font_builder.h"
#include "tests/support/oracle.h"
#include "tests/support/paths.h"
#include "truetype/ttobjs.h"

namespace {

using glyphane_test::CountingMemory;
using namespace glyphane_test::font_builder;

struct Engine {
    CountingMemory mem;
    GH_Library lib = nullptr;
    Engine() {
        EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0);
        GH_Add_Default_Modules(lib);
    }
    ~Engine() {
        EXPECT_EQ(GH_Done_Library(lib), 0);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
};

struct OracleGlyph {
    uint32_t index;
    int x_min, advance, lsb;
    bool composite;
    std::vector<int> ends;
    std::vector<std::array<int, 3>> points;
};

std::vector<OracleGlyph> glyf_oracle(const std::string& font) {
    std::vector<OracleGlyph> glyphs;
    std::string word;
    for (const std::string& line : glyphane_test::run_oracle("glyf_oracle.py", font)) {
        std::istringstream ss(line);
        OracleGlyph g{};
        int composite;
        ss >> word >> g.index >> g.x_min >> g.advance >> g.lsb >> word >> composite >> word;
        g.composite = composite != 0;
        while (ss >> word && word != "points") g.ends.push_back(std::stoi(word));
        int x, y, on;
        while (ss >> x >> y >> on) g.points.push_back({x, y, on});
        glyphs.push_back(std::move(g));
    }
    return glyphs;
}

class TrueTypeFontTest : public testing::TestWithParam<const char*> {};

TEST_P(TrueTypeFontTest, UnscaledGlyphsMatchFontTools) {
    const std::string fonts[] = {GetParam()};
    Engine e;
    for (const auto& path : fonts) {
        const auto glyphs = glyf_oracle(path);
        GH_Face face = nullptr;
        ASSERT_EQ(GH_New_Face(e.lib, path.c_str(), 0, &face), 0) << path;
        EXPECT_STREQ(face->driver->root.clazz->module_name, "truetype");
        EXPECT_STREQ(GH_Get_X11_Font_Format(face), "TrueType");
        ASSERT_EQ(static_cast<size_t>(face->num_glyphs), glyphs.size()) << path;
        ASSERT_EQ(GH_Set_Char_Size(face, 0, 13 * 64, 72, 72), 0);
        const GH_Fixed xs = face->size->metrics.x_scale, ys = face->size->metrics.y_scale;
        for (const auto& g : glyphs) {
            const std::string where = path + " glyph " + std::to_string(g.index);
            ASSERT_EQ(GH_Load_Glyph(face, g.index, GH_LOAD_NO_SCALE | GH_LOAD_LINEAR_DESIGN), 0)
                << where;
            const GH_GlyphSlot slot = face->glyph;
            const GH_Outline& o = slot->outline;
            ASSERT_EQ(slot->format, GH_GLYPH_FORMAT_OUTLINE) << where;
            ASSERT_EQ(o.n_points, static_cast<int>(g.points.size())) << where;
            ASSERT_EQ(o.n_contours, static_cast<int>(g.ends.size())) << where;
            for (size_t c = 0; c < g.ends.size(); ++c) ASSERT_EQ(o.contours[c], g.ends[c]) << where;
            // The outline's origin is the left phantom point, xMin - lsb; a composite may take
            // a component's phantom points (USE_MY_METRICS), so there the shift is the one of
            // its first point, the same for all.
            int shift = g.lsb - g.x_min;
            if (g.composite && !g.points.empty()) shift = o.points[0].x - g.points[0][0];
            for (size_t i = 0; i < g.points.size(); ++i) {
                ASSERT_EQ(o.points[i].x, g.points[i][0] + (g.points.empty() ? 0 : shift))
                    << where << " point " << i;
                ASSERT_EQ(o.points[i].y, g.points[i][1]) << where << " point " << i;
                ASSERT_EQ(o.tags[i], g.points[i][2]) << where << " point " << i;
            }
            EXPECT_EQ(slot->metrics.hori_advance, g.advance) << where;
            EXPECT_EQ(slot->linear_hori_advance, g.advance) << where;
            EXPECT_EQ(slot->advance.x, g.advance) << where;
            if (g.composite || g.points.empty()) continue;
            // Scaled simple glyphs: every coordinate is a 16.16 product with the size's scale,
            // translated by the scaled left phantom point.
            ASSERT_EQ(GH_Load_Glyph(face, g.index, GH_LOAD_NO_HINTING), 0) << where;
            const GH_Pos pp1 = GH_MulFix(g.x_min - g.lsb, xs);
            for (size_t i = 0; i < g.points.size(); ++i) {
                ASSERT_EQ(o.points[i].x, GH_MulFix(g.points[i][0], xs) - pp1) << where;
                ASSERT_EQ(o.points[i].y, GH_MulFix(g.points[i][1], ys)) << where;
            }
            EXPECT_EQ(slot->linear_hori_advance, GH_MulDiv(g.advance, xs, 64)) << where;
            // Both phantom points are scaled, then subtracted.
            EXPECT_EQ(slot->advance.x, GH_MulFix(g.x_min - g.lsb + g.advance, xs) - pp1) << where;
        }
        GH_Done_Face(face);
    }
}

// The slot's unhinted metrics against the control box of its outline.
testing::AssertionResult metrics_are_outline_box(const GH_GlyphSlot slot) {
    GH_BBox box;
    GH_Outline_Get_CBox(&slot->outline, &box);
    const GH_Glyph_Metrics& m = slot->metrics;
    if (m.hori_bearing_x == box.x_min && m.hori_bearing_y == box.y_max &&
        m.width == box.x_max - box.x_min && m.height == box.y_max - box.y_min)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "metrics " << m.hori_bearing_x << " " << m.hori_bearing_y
                                       << " " << m.width << " " << m.height << ", box " << box.x_min
                                       << " " << box.y_min << " " << box.x_max << " " << box.y_max;
}

// Unhinted slot metrics are the box of the loaded outline, for simple glyphs and for composites
// of moved, scaled or matched components, at sizes whose scales round differently.
TEST_P(TrueTypeFontTest, UnhintedMetricsAreTheOutlineBox) {
    Engine e;
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Face(e.lib, GetParam(), 0, &face), 0);
    for (const uint32_t px : {9u, 16u, 48u, 200u}) {
        ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, px), 0);
        for (long g = 0; g < face->num_glyphs; ++g) {
            const std::string where = std::to_string(px) + " px glyph " + std::to_string(g);
            ASSERT_EQ(GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_HINTING), 0)
                << where;
            ASSERT_TRUE(metrics_are_outline_box(face->glyph)) << where;
        }
    }
    GH_Done_Face(face);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, TrueTypeFontTest,
    testing::Values("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                    "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf",
                    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"));

TEST(TrueTypeTest, FaceSizesAndFlags) {
    Engine e;
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Face(e.lib, glyphane_test::dejavu("DejaVuSans.ttf").c_str(), -1, &face), 0);
    EXPECT_EQ(face->num_faces, 1);
    GH_Done_Face(face);
    ASSERT_EQ(GH_New_Face(e.lib, glyphane_test::dejavu("DejaVuSans.ttf").c_str(), 0, &face), 0);
    EXPECT_NE(face->face_flags & GH_FACE_FLAG_HINTER, 0);
    EXPECT_EQ(face->face_flags & GH_FACE_FLAG_TRICKY, 0);
    EXPECT_EQ(GH_Get_TrueType_Engine_Type(e.lib), 2);
    auto* tt = reinterpret_cast<TT_Face>(face);
    EXPECT_EQ(tt->num_locations, static_cast<uint32_t>(face->num_glyphs) + 1);
    EXPECT_GT(tt->cvt_size, 0u);
    EXPECT_GT(tt->font_program_size, 0u);
    // The SFNT services through the driver.
    EXPECT_NE(GH_Get_Sfnt_Table(face, GH_SFNT_HEAD), nullptr);
    EXPECT_STREQ(GH_Get_Postscript_Name(face), "DejaVuSans");
    const auto* glyf = static_cast<const GH_Service_TTGlyfRec*>(
        face->driver->root.clazz->get_interface(&face->driver->root, "tt-glyf"));
    ASSERT_NE(glyf, nullptr);
    uint32_t len = 0;
    glyf->get_location(face, 0xFFFF, &len);
    EXPECT_EQ(len, 0u);
    // Size reset: integer ppem scaling when head flags bit 3 is set.
    ASSERT_EQ(GH_Set_Char_Size(face, 0, 12 * 64 + 20, 72, 72), 0);
    auto* size = reinterpret_cast<TT_Size>(face->size);
    EXPECT_TRUE(size->ttmetrics.valid);
    if (tt->header.flags & 8) {
        EXPECT_EQ(size->metrics.x_scale, GH_DivFix(size->metrics.x_ppem * 64, face->units_per_EM));
    }
    EXPECT_EQ(size->ttmetrics.ppem, face->size->metrics.x_ppem);
    GH_Vector k;
    ASSERT_EQ(GH_Get_Kerning(face, GH_Get_Char_Index(face, 'A'), GH_Get_Char_Index(face, 'V'),
                             GH_KERNING_UNSCALED, &k),
              0);
    EXPECT_EQ(k.x,
              tt_face_get_kerning(tt, GH_Get_Char_Index(face, 'A'), GH_Get_Char_Index(face, 'V')));
    GH_Fixed adv[4];
    ASSERT_EQ(GH_Get_Advances(face, 36, 4, GH_LOAD_NO_SCALE, adv), 0);
    int16_t lsb;
    uint16_t a;
    tt_face_get_metrics(tt, false, 37, &lsb, &a);
    EXPECT_EQ(adv[1], a);
    // Mono target and high precision below 24 ppem.
    ASSERT_EQ(GH_Load_Glyph(face, 36, GH_LOAD_NO_HINTING), 0);
    EXPECT_NE(face->glyph->outline.flags & GH_OUTLINE_HIGH_PRECISION, 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 30), 0);
    ASSERT_EQ(GH_Load_Glyph(face, 36, GH_LOAD_NO_HINTING), 0);
    EXPECT_EQ(face->glyph->outline.flags & GH_OUTLINE_HIGH_PRECISION, 0);
    EXPECT_EQ(GH_Load_Glyph(face, static_cast<uint32_t>(face->num_glyphs), 0),
              GH_Err_Invalid_Argument);
    // Composite as subglyph records.
    const uint32_t aring = GH_Get_Char_Index(face, 0x1EA0);  // A with dot below: a composite
    ASSERT_EQ(GH_Load_Glyph(face, aring, GH_LOAD_NO_RECURSE), 0);
    if (face->glyph->format == GH_GLYPH_FORMAT_COMPOSITE) {
        EXPECT_GE(face->glyph->num_subglyphs, 2u);
        int32_t index;
        uint32_t flags;
        int32_t a1, a2;
        GH_Matrix m;
        EXPECT_EQ(GH_Get_SubGlyph_Info(face->glyph, 0, &index, &flags, &a1, &a2, &m), 0);
    }
    GH_Done_Face(face);
}

struct Opened {
    GH_Error error;
    GH_Face face;
    std::vector<uint8_t> data;
};

TEST(TrueTypeTest, BuiltGlyphRecords) {
    Engine e;
    auto open = [&](std::vector<uint8_t> font, Opened* out) {
        out->data = std::move(font);
        out->face = nullptr;
        out->error = GH_New_Memory_Face(e.lib, out->data.data(),
                                        static_cast<ptrdiff_t>(out->data.size()), 0, &out->face);
    };
    const auto square = simple_glyph({{0, 0}, {0, 100}, {100, 100}, {100, 0}});
    Opened f;
    open(glyph_font({square, composite_glyph({{0, 10, 20}, {0, 200, 0}}),
                     composite_glyph({{2, 0, 0}}), composite_glyph({{1, 5, 5}}),
                     composite_glyph({{3, 5, 5}}), composite_glyph({{4, 5, 5}})},
                    3),
         &f);
    ASSERT_EQ(f.error, 0);
    ASSERT_STREQ(f.face->driver->root.clazz->module_name, "truetype");
    ASSERT_EQ(GH_Set_Pixel_Sizes(f.face, 0, 20), 0);
    // Two placed copies of the square.
    ASSERT_EQ(GH_Load_Glyph(f.face, 1, GH_LOAD_NO_SCALE), 0);
    const GH_Outline& o = f.face->glyph->outline;
    ASSERT_EQ(o.n_points, 8);
    EXPECT_EQ(o.contours[1], 7);
    EXPECT_EQ(o.points[0].x, 10);
    EXPECT_EQ(o.points[0].y, 20);
    EXPECT_EQ(o.points[6].x, 300);
    // A glyph referring to itself is an error; nesting is allowed up to maxComponentDepth (3):
    // glyph 4 reaches the square at depth 3, glyph 5 at depth 4.
    EXPECT_EQ(GH_Load_Glyph(f.face, 2, GH_LOAD_NO_SCALE), GH_Err_Invalid_Composite);
    ASSERT_EQ(GH_Load_Glyph(f.face, 4, GH_LOAD_NO_SCALE), 0);
    EXPECT_EQ(o.n_points, 8);
    EXPECT_EQ(o.points[0].x, 20);
    EXPECT_EQ(GH_Load_Glyph(f.face, 5, GH_LOAD_NO_SCALE), GH_Err_Invalid_Composite);
    ASSERT_EQ(GH_Load_Glyph(f.face, 0, 0), 0);
    EXPECT_EQ(f.face->glyph->outline.n_points, 4);
    GH_Done_Face(f.face);

    // A glyph whose location lies beyond 'glyf' is an error, not an empty glyph.
    open(glyph_font({square, square}, 3, 0, 1), &f);
    ASSERT_EQ(f.error, 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(f.face, 0, 20), 0);
    EXPECT_EQ(GH_Load_Glyph(f.face, 1, GH_LOAD_NO_SCALE), GH_Err_Invalid_Table);
    EXPECT_EQ(GH_Load_Glyph(f.face, 0, GH_LOAD_NO_SCALE), 0);
    GH_Done_Face(f.face);

    // Malformed simple glyphs.
    std::vector<uint8_t> two_equal_ends;
    put16(two_equal_ends, 2);
    for (int i = 0; i < 4; ++i) put16(two_equal_ends, 0);
    put16(two_equal_ends, 3);
    put16(two_equal_ends, 3);
    put16(two_equal_ends, 0);
    two_equal_ends.insert(two_equal_ends.end(), 12, 1);
    auto many_ins = square;
    many_ins[12] = 0x01;  // 256 instruction bytes, above maxSizeOfInstructions 100
    open(glyph_font({square, two_equal_ends, many_ins}), &f);
    ASSERT_EQ(f.error, 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(f.face, 0, 20), 0);
    EXPECT_EQ(GH_Load_Glyph(f.face, 1, GH_LOAD_NO_SCALE), GH_Err_Invalid_Outline);
    EXPECT_EQ(GH_Load_Glyph(f.face, 2, GH_LOAD_NO_SCALE), GH_Err_Too_Many_Hints);
    GH_Done_Face(f.face);

    // Every kind of coordinate delta (positive and negative bytes, unchanged coordinates,
    // words), the last one a byte at the very end of the data; the same glyph cut inside its x
    // and its y deltas.
    std::vector<uint8_t> kinds;
    put16(kinds, 1);
    for (int i = 0; i < 4; ++i) put16(kinds, 0);
    put16(kinds, 3);
    put16(kinds, 0);
    const uint8_t flags_and_deltas[] = {0x13, 0x15, 0x21, 0x27,  // flags
                                        5,    0xFC, 0x18, 20,    // x: +5, same, -1000, -20
                                        0x01, 0x2C, 7,    9};    // y: +300, -7, same, +9
    kinds.insert(kinds.end(), std::begin(flags_and_deltas), std::end(flags_and_deltas));
    const std::vector<uint8_t> cut_y(kinds.begin(), kinds.end() - 2);
    const std::vector<uint8_t> cut_x(kinds.begin(), kinds.end() - 6);
    open(glyph_font({kinds, cut_y, cut_x}), &f);
    ASSERT_EQ(f.error, 0);
    ASSERT_EQ(GH_Load_Glyph(f.face, 0, GH_LOAD_NO_SCALE), 0);
    const GH_Outline& out = f.face->glyph->outline;
    ASSERT_EQ(out.n_points, 4);
    const GH_Vector expect[] = {{5, 300}, {5, 293}, {-995, 293}, {-1015, 302}};
    // The x coordinates move by the side bearing's shift, the same for every point.
    const GH_Pos shift = out.points[0].x - expect[0].x;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out.points[i].x - shift, expect[i].x) << i;
        EXPECT_EQ(out.points[i].y, expect[i].y) << i;
        EXPECT_EQ(out.tags[i], GH_CURVE_TAG_ON) << i;
    }
    EXPECT_EQ(GH_Load_Glyph(f.face, 1, GH_LOAD_NO_SCALE), GH_Err_Invalid_Outline);
    EXPECT_EQ(GH_Load_Glyph(f.face, 2, GH_LOAD_NO_SCALE), GH_Err_Invalid_Outline);
    GH_Done_Face(f.face);
}

// A one-contour simple glyph of the given points in compact form: byte deltas where they fit,
// unchanged coordinates as such, and runs of equal flags written with repeat counts.
std::vector<uint8_t> compact_glyph(const std::vector<std::pair<int, int>>& pts) {
    std::vector<uint8_t> flags, xs, ys;
    auto delta = [](std::vector<uint8_t>& out, int d, uint8_t is_short, uint8_t same) -> uint8_t {
        if (d == 0) return same;
        if (d > -256 && d < 256) {
            out.push_back(static_cast<uint8_t>(d < 0 ? -d : d));
            return static_cast<uint8_t>(is_short | (d > 0 ? same : 0));
        }
        put16(out, static_cast<uint16_t>(d));
        return 0;
    };
    int px = 0, py = 0;
    for (const auto& p : pts) {
        flags.push_back(static_cast<uint8_t>(1 | delta(xs, p.first - px, 0x02, 0x10) |
                                             delta(ys, p.second - py, 0x04, 0x20)));
        px = p.first;
        py = p.second;
    }
    std::vector<uint8_t> v;
    put16(v, 1);
    for (int i = 0; i < 4; ++i) put16(v, 0);
    put16(v, static_cast<uint32_t>(pts.size() - 1));
    put16(v, 0);
    for (size_t i = 0; i < flags.size();) {
        size_t n = 1;
        while (i + n < flags.size() && flags[i + n] == flags[i] && n < 256) ++n;
        if (n > 1) {
            v.push_back(flags[i] | 0x08);
            v.push_back(static_cast<uint8_t>(n - 1));
        } else {
            v.push_back(flags[i]);
        }
        i += n;
    }
    v.insert(v.end(), xs.begin(), xs.end());
    v.insert(v.end(), ys.begin(), ys.end());
    return v;
}

// Flags come eight at a time up to the first with a repeat count: runs of single flags longer
// and shorter than eight, repeats at the start, in the middle and over 255 points, the last
// flag at the end of the data; each decodes to its points, unscaled and scaled. Repeats past
// the point count or cut from the data are errors.
TEST(TrueTypeTest, FlagRunsAndRepeats) {
    using Points = std::vector<std::pair<int, int>>;
    Points singles, mixed, repeat_first, long_run;
    int x = 0, y = 0;
    auto step = [&](Points& v, int dx, int dy) {
        x += dx;
        y += dy;
        v.push_back({x, y});
    };
    // 21 single flags: the x deltas alternate between words and bytes.
    for (int i = 0; i < 21; ++i) step(singles, i % 2 ? 1000 + i : -(i + 1), (i % 3) * 150 - 5);
    // 3 single flags, a run of 5, 9 singles, a run of 300 (two repeats), 2 singles.
    step(mixed, 1000, -3);
    step(mixed, 5, -3);
    step(mixed, 0, 700);
    for (int i = 0; i < 5; ++i) step(mixed, 5, 0);
    for (int i = 0; i < 9; ++i) step(mixed, i % 2 ? -40 : 2000, i % 2 ? 0 : 17);
    for (int i = 0; i < 300; ++i) step(mixed, 0, -1);
    step(mixed, 3, 4000);
    step(mixed, -7, 1);
    for (int i = 0; i < 4; ++i) step(repeat_first, -2, 9);
    for (int i = 0; i < 10; ++i) step(repeat_first, 600 * (i % 2), 0);
    x = y = 0;
    for (int i = 0; i < 12; ++i) step(long_run, 1, 1);
    const Points* const cases[] = {&singles, &mixed, &repeat_first, &long_run};
    std::vector<std::vector<uint8_t>> glyphs;
    for (const Points* c : cases) glyphs.push_back(compact_glyph(*c));
    // The long run (one flag repeated 11 times) told to repeat 12 times, and cut after its flag.
    auto too_long = glyphs[3];
    ASSERT_EQ(too_long[14], 0x3F);
    ASSERT_EQ(too_long[15], 11);
    too_long[15] = 12;
    auto cut = glyphs[3];
    cut.resize(15);
    glyphs.push_back(too_long);
    glyphs.push_back(cut);
    Engine e;
    Opened f;
    f.data = glyph_font(glyphs);
    ASSERT_EQ(
        GH_New_Memory_Face(e.lib, f.data.data(), static_cast<ptrdiff_t>(f.data.size()), 0, &f.face),
        0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(f.face, 0, 37), 0);
    const GH_Fixed xs = f.face->size->metrics.x_scale, ys = f.face->size->metrics.y_scale;
    const GH_Outline& o = f.face->glyph->outline;
    for (size_t c = 0; c < std::size(cases); ++c) {
        const Points& pts = *cases[c];
        SCOPED_TRACE("glyph " + std::to_string(c));
        ASSERT_EQ(GH_Load_Glyph(f.face, static_cast<uint32_t>(c), GH_LOAD_NO_SCALE), 0);
        ASSERT_EQ(o.n_points, static_cast<int>(pts.size()));
        const GH_Pos shift = o.points[0].x - pts[0].first;
        for (size_t i = 0; i < pts.size(); ++i) {
            ASSERT_EQ(o.points[i].x - shift, pts[i].first) << i;
            ASSERT_EQ(o.points[i].y, pts[i].second) << i;
            ASSERT_EQ(o.tags[i], GH_CURVE_TAG_ON) << i;
        }
        ASSERT_EQ(GH_Load_Glyph(f.face, static_cast<uint32_t>(c), GH_LOAD_NO_HINTING), 0);
        ASSERT_EQ(o.n_points, static_cast<int>(pts.size()));
        const GH_Pos scaled_shift = o.points[0].x - GH_MulFix(pts[0].first, xs);
        for (size_t i = 0; i < pts.size(); ++i) {
            ASSERT_EQ(o.points[i].x - scaled_shift, GH_MulFix(pts[i].first, xs)) << i;
            ASSERT_EQ(o.points[i].y, GH_MulFix(pts[i].second, ys)) << i;
        }
    }
    EXPECT_EQ(GH_Load_Glyph(f.face, 4, GH_LOAD_NO_SCALE), GH_Err_Invalid_Outline);
    EXPECT_EQ(GH_Load_Glyph(f.face, 5, GH_LOAD_NO_SCALE), GH_Err_Invalid_Outline);
    EXPECT_EQ(GH_Load_Glyph(f.face, 5, GH_LOAD_NO_HINTING), GH_Err_Invalid_Outline);
    GH_Done_Face(f.face);
}

// The same for a composite whose components are moved, scaled, flipped and matched by points.
TEST(TrueTypeTest, ComposedMetricsAreTheOutlineBox) {
    std::vector<uint8_t> composite;
    put16(composite, static_cast<uint16_t>(-1));
    for (int i = 0; i < 4; ++i) put16(composite, 0);
    struct Component {
        uint16_t flags;
        int16_t arg1, arg2;
        std::vector<uint16_t> transform;
    };
    const Component components[] = {
        {0x0023, 10, 20, {}},                        // words, offsets, more
        {0x002B, 300, 0, {0x2000}},                  // scale 0.5
        {0x00A3, -50, -60, {0xC000, 0, 0, 0x4000}},  // flipped by a 2x2
        {0x0001, 2, 0, {}},                          // point 0 on the base's point 2
    };
    for (const Component& c : components) {
        put16(composite, c.flags);
        put16(composite, 0);
        put16(composite, static_cast<uint16_t>(c.arg1));
        put16(composite, static_cast<uint16_t>(c.arg2));
        for (const uint16_t t : c.transform) put16(composite, t);
    }
    Engine e;
    Opened f;
    f.data = glyph_font({simple_glyph({{0, 0}, {0, 100}, {130, 100}, {100, 0}}), composite});
    ASSERT_EQ(
        GH_New_Memory_Face(e.lib, f.data.data(), static_cast<ptrdiff_t>(f.data.size()), 0, &f.face),
        0);
    for (const uint32_t px : {13u, 40u}) {
        ASSERT_EQ(GH_Set_Pixel_Sizes(f.face, 0, px), 0);
        ASSERT_EQ(GH_Load_Glyph(f.face, 1, GH_LOAD_NO_HINTING), 0);
        ASSERT_EQ(f.face->glyph->outline.n_points, 16);
        EXPECT_TRUE(metrics_are_outline_box(f.face->glyph)) << px;
    }
    GH_Done_Face(f.face);
}

TEST(TrueTypeTest, FaceTablesOfBuiltFonts) {
    Engine e;
    const auto square = simple_glyph({{0, 0}, {0, 100}, {100, 100}, {100, 0}});
    auto open = [&](const std::vector<uint8_t>& font, GH_Face* face) {
        return GH_New_Memory_Face(e.lib, font.data(), static_cast<ptrdiff_t>(font.size()), 0, face);
    };
    // 'hdmx' with 256 records fails the face; one shorter than 8 bytes is ignored; a record
    // for 20 ppem gives the hinted advance.
    auto font_with = [&](std::vector<Table> extra) {
        auto base = glyph_font({square, square});
        // Re-wrap: the glyph font's tables plus the extra ones.
        std::vector<Table> tables;
        const uint32_t n = (uint32_t{base[4]} << 8) | base[5];
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* d = base.data() + 12 + 16 * i;
            const uint32_t off =
                (uint32_t{d[8]} << 24) | (uint32_t{d[9]} << 16) | (uint32_t{d[10]} << 8) | d[11];
            const uint32_t len =
                (uint32_t{d[12]} << 24) | (uint32_t{d[13]} << 16) | (uint32_t{d[14]} << 8) | d[15];
            tables.push_back({std::string(reinterpret_cast<const char*>(d), 4),
                              std::vector<uint8_t>(base.begin() + off, base.begin() + off + len)});
        }
        tables.insert(tables.end(), extra.begin(), extra.end());
        return build_font(tables);
    };
    std::vector<uint8_t> hdmx;
    put16(hdmx, 0);
    put16(hdmx, 1);
    put32(hdmx, 4);
    hdmx.insert(hdmx.end(), {20, 13, 0, 9});  // 20 ppem: glyph 0 advance 0, glyph 1 advance 9
    GH_Face face = nullptr;
    auto font = font_with({{"hdmx", hdmx}});
    ASSERT_EQ(open(font, &face), 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 20), 0);
    ASSERT_EQ(GH_Load_Glyph(face, 1, 0), 0);
    EXPECT_EQ(face->glyph->metrics.hori_advance, 9 * 64);
    ASSERT_EQ(GH_Load_Glyph(face, 1, GH_LOAD_NO_HINTING), 0);
    EXPECT_EQ(face->glyph->metrics.hori_advance, GH_MulFix(500, face->size->metrics.x_scale));
    GH_Done_Face(face);
    auto many = hdmx;
    many[2] = 1;  // 256 records
    font = font_with({{"hdmx", many}});
    EXPECT_EQ(open(font, &face), GH_Err_Invalid_File_Format);
    font = font_with({{"hdmx", {0, 0, 0, 1}}});
    ASSERT_EQ(open(font, &face), 0);
    GH_Done_Face(face);
    // Tricky by checksums: no 'cvt ', 'fpgm' and 'prep' of row 5's lengths and checksums.
    std::vector<uint8_t> fpgm(0xE5, 0), prep(0x117C, 0);
    auto set_sum = [](std::vector<uint8_t>& t, uint32_t sum) {
        // The checksum of a table of zeros with its first word set is that word.
        t[0] = static_cast<uint8_t>(sum >> 24);
        t[1] = static_cast<uint8_t>(sum >> 16);
        t[2] = static_cast<uint8_t>(sum >> 8);
        t[3] = static_cast<uint8_t>(sum);
    };
    set_sum(fpgm, 0x40C92555);
    set_sum(prep, 0xA39B58E3);
    font = font_with({{"fpgm", fpgm}, {"prep", prep}});
    ASSERT_EQ(open(font, &face), 0);
    EXPECT_NE(face->face_flags & GH_FACE_FLAG_TRICKY, 0);
    GH_Done_Face(face);
    set_sum(prep, 0xA39B58E4);
    font = font_with({{"fpgm", fpgm}, {"prep", prep}});
    ASSERT_EQ(open(font, &face), 0);
    EXPECT_EQ(face->face_flags & GH_FACE_FLAG_TRICKY, 0);
    GH_Done_Face(face);
}

TEST(TrueTypeTest, EmbeddedBitmapsFirst) {
    Engine e;
    GH_Face face = nullptr;
    ASSERT_EQ(
        GH_New_Face(e.lib, "/usr/share/fonts/opentype/terminus/terminus-normal.otb", 0, &face), 0);
    EXPECT_STREQ(face->driver->root.clazz->module_name, "truetype");
    ASSERT_GT(face->num_fixed_sizes, 0);
    EXPECT_EQ(face->face_flags & GH_FACE_FLAG_SCALABLE, 0);  // placeholder outline only
    const int ppem = face->available_sizes[2].y_ppem >> 6;
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, static_cast<uint32_t>(ppem)), 0);
    EXPECT_EQ(face->size->metrics.y_ppem, ppem);
    const uint32_t g = GH_Get_Char_Index(face, 'A');
    ASSERT_NE(g, 0u);
    ASSERT_EQ(GH_Load_Glyph(face, g, 0), 0);
    EXPECT_EQ(face->glyph->format, GH_GLYPH_FORMAT_BITMAP);
    EXPECT_EQ(face->glyph->bitmap.pixel_mode, GH_PIXEL_MODE_MONO);
    EXPECT_GT(face->glyph->bitmap.rows, 0);
    EXPECT_EQ(face->glyph->bitmap_top, face->glyph->metrics.hori_bearing_y >> 6);
    EXPECT_EQ(GH_Render_Glyph(face->glyph, GH_RENDER_MODE_NORMAL), 0);  // already a bitmap
    EXPECT_EQ(GH_Set_Pixel_Sizes(face, 0, 99), GH_Err_Invalid_Pixel_Size);
    GH_Done_Face(face);
}

TEST(TrueTypeTest, SixtyFiveThousandGlyphs) {
    Engine e;
    const auto square = simple_glyph({{0, 0}, {0, 100}, {100, 100}, {100, 0}});
    std::vector<std::vector<uint8_t>> glyphs(3, square);
    auto font = glyph_font(glyphs, 3, 65535);
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Memory_Face(e.lib, font.data(), static_cast<ptrdiff_t>(font.size()), 0, &face),
              0);
    EXPECT_EQ(face->num_glyphs, 65535);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 16), 0);
    EXPECT_EQ(GH_Load_Glyph(face, 65534, 0), 0);  // an empty glyph at the very end
    EXPECT_EQ(face->glyph->outline.n_points, 0);
    EXPECT_EQ(GH_Load_Glyph(face, 2, 0), 0);
    EXPECT_EQ(face->glyph->outline.n_points, 4);
    GH_Fixed adv;
    EXPECT_EQ(GH_Get_Advance(face, 65534, GH_LOAD_NO_SCALE, &adv), 0);
    EXPECT_EQ(adv, 500);
    GH_Done_Face(face);
}

}  // namespace
