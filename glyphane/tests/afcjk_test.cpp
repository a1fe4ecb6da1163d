// Automatic hinter, CJK and Indic scripts: the zones and widths of WenQuanYi Micro Hei against
// its outlines (fontTools), blue fitting, stem width rules, crowded stems, advances that never
// change, Lohit Devanagari as Indic, and a face without a Unicode charmap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/afcjk.h"
#include "tests/support/autofit_engine.h"
#include "tests/support/engine.h"
#include "tests/support/oracle.h"

namespace {

using glyphane_test::FileEngine;

constexpr uint32_t kForce = GH_LOAD_FORCE_AUTOHINT;
const char* const kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const char* const kLohit = "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf";

AF_CJKMetrics script_metrics(GH_Face face, uint8_t script) {
    auto* globals = static_cast<AF_FaceGlobals>(face->autohint.data);
    return globals ? reinterpret_cast<AF_CJKMetrics>(globals->metrics[script]) : nullptr;
}

// The hinted advances of glyphs at 12 to 32 px in the normal and mono modes are the design
// advances scaled and rounded; light mode still hints horizontally.
void expect_design_advances(FileEngine& e, const std::vector<uint32_t>& glyphs) {
    std::vector<GH_Pos> design;
    for (const uint32_t g : glyphs) {
        ASSERT_EQ(GH_Load_Glyph(e.face, g, GH_LOAD_NO_SCALE), 0) << g;
        design.push_back(e.face->glyph->metrics.hori_advance);
    }
    for (int ppem = 12; ppem <= 32; ++ppem) {
        ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, ppem), 0);
        const GH_Fixed xs = e.face->size->metrics.x_scale;
        for (const uint32_t mode : {GH_LOAD_TARGET_NORMAL, GH_LOAD_TARGET_MONO}) {
            for (size_t i = 0; i < glyphs.size(); ++i) {
                ASSERT_EQ(GH_Load_Glyph(e.face, glyphs[i], kForce | mode), 0);
                EXPECT_EQ(e.face->glyph->metrics.hori_advance,
                          gh_pix_round(GH_MulFix(design[i], xs)))
                    << "glyph " << glyphs[i] << " at " << ppem << " px";
            }
        }
        ASSERT_EQ(GH_Load_Glyph(e.face, glyphs[0], kForce | GH_LOAD_TARGET_LIGHT), 0);
        EXPECT_EQ(e.hints()->scaler_flags & AF_SCALER_FLAG_NO_HORIZONTAL, 0u);
        EXPECT_NE(e.hints()->scaler_flags & AF_SCALER_FLAG_NO_ADVANCE, 0u);
    }
}

// The 100 test ideographs of the top and bottom zones.
std::vector<uint32_t> blue_glyphs(FileEngine& e) {
    std::vector<uint32_t> out;
    for (int zone = 0; zone < 2; ++zone) {
        for (const auto& list : af_cjk_hani_blue_chars[zone]) {
            for (int i = 0; list[i]; ++i) {
                const uint32_t g = e.glyph(list[i]);
                EXPECT_NE(g, 0u) << std::hex << list[i];
                out.push_back(g);
            }
        }
    }
    return out;
}

TEST(CJKMetricsTest, WqyMicroHeiZonesAndWidths) {
    FileEngine e(kWqy);
    ASSERT_TRUE(e.face);
    ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 16), 0);
    ASSERT_EQ(GH_Load_Glyph(e.face, e.glyph(0x7530), kForce), 0);
    const AF_CJKMetrics m = script_metrics(e.face, AF_SCRIPT_CJK);
    ASSERT_TRUE(m);

    const auto lines = glyphane_test::run_oracle("cjk_blue_oracle.py", std::string(kWqy) + " 0");
    ASSERT_EQ(lines.size(), 4u);
    const int upem = std::atoi(lines[0].c_str());
    ASSERT_EQ(static_cast<uint32_t>(upem), m->units_per_em);
    const AF_CJKAxisRec& vert = m->axis[AF_DIMENSION_VERT];
    ASSERT_EQ(vert.blue_count, 2u);
    EXPECT_EQ(m->axis[AF_DIMENSION_HORZ].blue_count, 0u);
    const uint32_t want_flags[] = {AF_CJK_BLUE_TOP, 0};
    for (int i = 0; i < 2; ++i) {
        std::istringstream in(lines[1 + i]);
        std::string name;
        GH_Pos ref = 0, shoot = 0;
        in >> name >> ref >> shoot;
        EXPECT_EQ(name, i == 0 ? "top" : "bottom");
        EXPECT_EQ(vert.blues[i].flags & ~AF_CJK_BLUE_ACTIVE, want_flags[i]) << name;
        EXPECT_EQ(vert.blues[i].ref.org, ref) << name;
        EXPECT_EQ(vert.blues[i].shoot.org, shoot) << name;
    }

    // The vertical stems of U+7530 where fontTools crosses them at a quarter of its height.
    std::istringstream stems(lines[3]);
    std::string tag;
    stems >> tag;
    ASSERT_EQ(tag, "stems");
    const AF_CJKAxisRec& horz = m->axis[AF_DIMENSION_HORZ];
    ASSERT_GE(horz.width_count, 1u);
    EXPECT_EQ(horz.standard_width, horz.widths[0].org);
    EXPECT_EQ(horz.edge_distance_threshold, horz.standard_width / 5);
    int count = 0;
    for (double width; stems >> width; ++count)
        EXPECT_NEAR(static_cast<double>(horz.standard_width), width, upem / 100.0);
    EXPECT_EQ(count, 3);
}

TEST(CJKMetricsTest, AdvancesNeverChange) {
    FileEngine e(kWqy);
    ASSERT_TRUE(e.face);
    const std::vector<uint32_t> glyphs = blue_glyphs(e);
    ASSERT_EQ(glyphs.size(), 100u);
    expect_design_advances(e, glyphs);
}

TEST(IndicMetricsTest, LohitDevanagariIsIndicAndKeepsAdvances) {
    FileEngine e(kLohit);
    ASSERT_TRUE(e.face);
    const uint8_t* map = e.map();
    ASSERT_TRUE(map);
    std::vector<uint32_t> glyphs;
    for (uint32_t c = 0x0905; c <= 0x0939; ++c) {
        const uint32_t g = e.glyph(c);
        if (g == 0) continue;
        EXPECT_EQ(map[g] & ~AF_DIGIT, AF_SCRIPT_INDIC) << std::hex << c;
        glyphs.push_back(g);
    }
    ASSERT_GE(glyphs.size(), 40u);
    expect_design_advances(e, glyphs);
    const AF_CJKMetrics m = script_metrics(e.face, AF_SCRIPT_INDIC);
    ASSERT_TRUE(m);
    for (const AF_CJKAxisRec& axis : m->axis) {
        EXPECT_EQ(axis.blue_count, 0u);
        EXPECT_GE(axis.width_count, 1u);  // measured on 'o'
    }
}

// Zones at scale 1 (font units are 26.6 units): fitted only when at most 0.75 pixel tall.
TEST(CJKScaleTest, BlueFitting) {
    struct Case {
        GH_Pos ref, shoot, delta;
        bool active;
        GH_Pos ref_fit, shoot_fit;
    } cases[] = {
        {640, 680, 0, true, 640, 704},   // 0.6 pixel: the overshoot a pixel above
        {640, 666, 0, true, 640, 640},   // 0.4 pixel: both on one pixel
        {700, 660, 0, true, 704, 640},   // below the reference
        {640, 691, 0, false, 640, 691},  // 0.8 pixel: inactive
        {640, 680, 10, true, 640, 704},  // the delta moves both before rounding
    };
    for (const Case& c : cases) {
        AF_CJKMetricsRec m = {};
        m.units_per_em = 2048;
        AF_CJKAxisRec& vert = m.axis[AF_DIMENSION_VERT];
        vert.blue_count = 1;
        vert.blues[0].ref.org = c.ref;
        vert.blues[0].shoot.org = c.shoot;
        vert.blues[0].flags = AF_CJK_BLUE_TOP;
        AF_ScalerRec scaler = {nullptr, 0x10000, 0x10000, 0, c.delta, GH_RENDER_MODE_NORMAL, 0};
        af_cjk_metrics_scale(&m.root, &scaler);
        const AF_CJKBlueRec& blue = vert.blues[0];
        const std::string what = std::to_string(c.ref) + " " + std::to_string(c.shoot);
        EXPECT_EQ((blue.flags & AF_CJK_BLUE_ACTIVE) != 0, c.active) << what;
        EXPECT_EQ(blue.ref.cur, c.ref + c.delta) << what;
        EXPECT_EQ(blue.ref.fit, c.ref_fit + (c.active ? 0 : c.delta)) << what;
        EXPECT_EQ(blue.shoot.fit, c.shoot_fit + (c.active ? 0 : c.delta)) << what;
        EXPECT_EQ(m.root.scaler.y_delta, c.delta);
    }
}

TEST(CJKHintTest, StemWidthRules) {
    AF_CJKMetricsRec m = {};
    AF_GlyphHintsRec h = {};
    h.metrics = &m.root;
    const uint32_t smooth = AF_LATIN_HINTS_STEM_ADJUST;
    const uint32_t mono = AF_LATIN_HINTS_STEM_ADJUST | AF_LATIN_HINTS_HORZ_SNAP |
                          AF_LATIN_HINTS_VERT_SNAP | AF_LATIN_HINTS_MONO;
    const uint32_t lcd = AF_LATIN_HINTS_STEM_ADJUST | AF_LATIN_HINTS_HORZ_SNAP;
    const AF_Dimension H = AF_DIMENSION_HORZ, V = AF_DIMENSION_VERT;
    struct Case {
        uint32_t other;
        AF_Dimension dim;
        GH_Pos standard;  // 0: no measured widths
        GH_Pos width;
        GH_Pos want;
    } cases[] = {
        {0, H, 300, 70, 70},         // no stem adjustment (light)
        {smooth, H, 300, 261, 300},  // within 39 of the standard width
        {smooth, H, 300, 260, 260},  // beyond, from three pixels: unchanged
        {smooth, H, 30, 50, 48},     // the standard, but at least 48
        {smooth, H, 300, 40, 47},    // thin: halfway to 54
        {smooth, H, 0, 74, 74},      // fraction 10 stays 10
        {smooth, H, 0, 85, 74},      // fraction 21 becomes 10
        {smooth, H, 0, 86, 86},      // fraction 22 stays
        {smooth, H, 0, 106, 118},    // fraction 42 becomes 54
        {smooth, H, 0, 117, 118},    // fraction 53 becomes 54
        {smooth, H, 0, -106, -118},  // sign restored
        {smooth, V, 0, 200, 200},    // from three pixels unchanged
        {mono, V, 90, 100, 64},      // snapped to 90, then to the grid
        {mono, V, 300, 40, 64},      // at least a pixel
        {mono, H, 300, 100, 128},    // rounded
        {mono, H, 300, 20, 64},      // at least a pixel
        {lcd, H, 300, 40, 52},       // thin: halfway to a pixel
        {lcd, H, 300, 100, 64},      // below two pixels: to the grid from 0.66
        {lcd, H, 300, 200, 192},     // rounded
    };
    for (const Case& c : cases) {
        h.other_flags = c.other;
        AF_CJKAxisRec& axis = m.axis[c.dim];
        axis.width_count = c.standard ? 1 : 0;
        axis.widths[0].cur = c.standard;
        EXPECT_EQ(af_cjk_compute_stem_width(&h, c.dim, c.width, 0, 0), c.want)
            << c.other << " " << c.dim << " " << c.width;
    }
}

// Three vertical stems 16 units wide with gaps of 4 and 12 at scale 1 (unevenly spaced, so
// the m rule leaves them), hinted horizontally: the first is fitted, the two crowded ones
// follow it unfitted, keeping their order and shapes. In light mode no edge moves by more
// than 14 units.
TEST(CJKHintTest, CrowdedStemsAreInterpolated) {
    for (const uint32_t mode : {GH_RENDER_MODE_NORMAL, GH_RENDER_MODE_LIGHT}) {
        for (GH_Pos x0 = 100; x0 < 164; x0 += 7) {
            glyphane_test::CountingMemory mem;
            AF_CJKMetricsRec m = {};
            m.units_per_em = 2048;
            for (AF_CJKAxisRec& axis : m.axis) axis.scale = 0x10000;
            m.root.scaler = {nullptr, 0x10000, 0x10000, 0, 0, mode, 0};
            AF_GlyphHintsRec h = {};
            h.memory = mem.memory();
            ASSERT_EQ(af_cjk_hints_init(&h, &m.root), 0);
            h.scaler_flags |= AF_SCALER_FLAG_NO_VERTICAL;
            std::vector<GH_Vector> points;
            for (const GH_Pos offset : {0, 20, 48}) {
                const GH_Pos l = x0 + offset, r = l + 16;
                points.insert(points.end(), {{l, 0}, {l, 1000}, {r, 1000}, {r, 0}});
            }
            const std::vector<GH_Vector> orig = points;
            std::vector<uint8_t> tags(points.size(), GH_CURVE_TAG_ON);
            int16_t contours[] = {3, 7, 11};
            GH_Outline outline = {3, 12, points.data(), tags.data(), contours, 0};
            ASSERT_EQ(af_cjk_hints_apply(&h, &outline, &m.root), 0);
            EXPECT_EQ(h.axis[AF_DIMENSION_HORZ].num_edges, 6);
            const std::string where = std::to_string(mode) + " at " + std::to_string(x0);
            for (int s = 0; s < 3; ++s) {
                EXPECT_EQ(points[4 * s].x, points[4 * s + 1].x) << where;
                EXPECT_EQ(points[4 * s + 2].x, points[4 * s + 3].x) << where;
                EXPECT_LT(points[4 * s].x, points[4 * s + 2].x) << where;
                if (s > 0) {
                    EXPECT_LT(points[4 * s - 2].x, points[4 * s].x) << where;
                }
                if (mode == GH_RENDER_MODE_LIGHT) {
                    for (int p = 4 * s; p < 4 * s + 4; ++p)
                        EXPECT_LE(std::abs(points[p].x - orig[p].x), 14) << where << " " << p;
                }
            }
            // The crowded stems move as the first one's right edge does.
            const GH_Pos shift = points[2].x - orig[2].x;
            for (int p = 4; p < 12; ++p) EXPECT_EQ(points[p].x - orig[p].x, shift) << where;
            if (mode == GH_RENDER_MODE_NORMAL) {
                EXPECT_EQ(points[2].x - points[0].x, 35) << where;
            }
            af_glyph_hints_done(&h);
            EXPECT_EQ(mem.live_blocks(), 0u);
        }
    }
}

// The test driver's face has no Unicode charmap: every glyph takes the CJK fallback with no
// widths, thresholds or zones, each segment makes its own edge, and every mode loads.
TEST(CJKLoadTest, WithoutUnicodeCharmap) {
    glyphane_test::Engine e;
    ASSERT_EQ(GH_Add_Module(e.lib, &autofit_module_class), 0);
    GH_Face face = e.open_ok();
    ASSERT_TRUE(face);
    GH_Prop_GlyphToScriptMap map = {face, nullptr};
    for (const int ppem : {9, 24}) {
        ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, ppem), 0);
        for (const uint32_t mode :
             {GH_LOAD_TARGET_NORMAL, GH_LOAD_TARGET_LIGHT, GH_LOAD_TARGET_MONO}) {
            for (uint32_t g = 0; g < static_cast<uint32_t>(face->num_glyphs); ++g) {
                ASSERT_EQ(GH_Load_Glyph(face, g, GH_LOAD_NO_HINTING), 0) << g;
                GH_BBox plain;
                GH_Outline_Get_CBox(&face->glyph->outline, &plain);
                ASSERT_EQ(GH_Load_Glyph(face, g, kForce | mode), 0) << g;
                const AF_GlyphHints hints =
                    &reinterpret_cast<AF_Module>(GH_Get_Module(e.lib, "autofitter"))->loader.hints;
                for (const AF_AxisHintsRec& axis : hints->axis) {
                    EXPECT_EQ(axis.num_edges, axis.num_segments) << g;
                    for (int32_t i = 0; i < axis.num_edges; ++i)
                        EXPECT_LE(std::abs(axis.edges[i].pos - axis.edges[i].opos), 2 * 64) << g;
                }
                GH_BBox got;
                GH_Outline_Get_CBox(&face->glyph->outline, &got);
                EXPECT_LE(std::abs(got.x_min - plain.x_min), 2 * 64) << g;
                EXPECT_LE(std::abs(got.y_max - plain.y_max), 2 * 64) << g;
            }
        }
    }
    ASSERT_EQ(GH_Property_Get(e.lib, "autofitter", "glyph-to-script-map", &map), 0);
    for (uint32_t g = 0; g < static_cast<uint32_t>(face->num_glyphs); ++g)
        EXPECT_EQ(map.map[g], AF_SCRIPT_CJK) << g;
    const AF_CJKMetrics m = script_metrics(face, AF_SCRIPT_CJK);
    ASSERT_TRUE(m);
    for (const AF_CJKAxisRec& axis : m->axis) {
        EXPECT_EQ(axis.width_count, 0u);
        EXPECT_EQ(axis.standard_width, 0);
        EXPECT_EQ(axis.edge_distance_threshold, 0);
        EXPECT_EQ(axis.blue_count, 0u);
    }
    GH_Done_Face(face);
}

}  // namespace
