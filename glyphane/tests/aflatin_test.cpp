// Automatic hinter, Latin script: width quantizing, the measured metrics of DejaVu Sans against
// its outlines (fontTools), the x-height fitting, stem width rules, and grid properties of
// hinted letters in the normal and mono modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "core/aflatin.h"
#include "tests/support/autofit_engine.h"
#include "tests/support/engine.h"
#include "tests/support/oracle.h"
#include "tests/support/paths.h"

namespace {

using glyphane_test::FileEngine;

constexpr uint32_t kForce = GH_LOAD_FORCE_AUTOHINT;

AF_LatinMetrics latin_metrics(GH_Face face) {
    auto* globals = static_cast<AF_FaceGlobals>(face->autohint.data);
    return globals ? reinterpret_cast<AF_LatinMetrics>(globals->metrics[AF_SCRIPT_LATIN]) : nullptr;
}

const AF_LatinBlueRec* find_blue(const AF_LatinMetricsRec& m, uint32_t flags) {
    const AF_LatinAxisRec& axis = m.axis[AF_DIMENSION_VERT];
    for (uint32_t i = 0; i < axis.blue_count; ++i) {
        if (axis.blues[i].flags & flags) return axis.blues + i;
    }
    return nullptr;
}

GH_Pos top_of(GH_Face face) {
    const GH_Outline& o = face->glyph->outline;
    GH_Pos top = o.n_points ? o.points[0].y : 0;
    for (int i = 0; i < o.n_points; ++i) top = std::max(top, o.points[i].y);
    return top;
}

TEST(LatinWidthsTest, SortAndQuantize) {
    struct Case {
        std::vector<GH_Pos> in;
        std::vector<GH_Pos> out;
    } cases[] = {
        {{20, 21, 22}, {21}},
        {{10, 30, 31}, {10, 30}},  // 30 and 31 merge to their (truncated) mean
        {{31, 10, 30}, {10, 30}},
        {{10, 12, 30, 50}, {11, 30, 50}},
        {{10, 20, 30, 40}, {10, 20, 30, 40}},
        {{40}, {40}},
    };
    for (const Case& c : cases) {
        AF_WidthRec widths[AF_LATIN_MAX_WIDTHS] = {};
        for (size_t i = 0; i < c.in.size(); ++i) widths[i].org = c.in[i];
        auto count = static_cast<uint32_t>(c.in.size());
        af_sort_and_quantize_widths(&count, widths, 5);
        std::vector<GH_Pos> got;
        for (uint32_t i = 0; i < count; ++i) got.push_back(widths[i].org);
        EXPECT_EQ(got, c.out) << ::testing::PrintToString(c.in);
    }
    GH_Pos values[] = {3, -1, 2, 2, 0};
    af_sort_pos(5, values);
    EXPECT_EQ(std::vector<GH_Pos>(values, values + 5), (std::vector<GH_Pos>{-1, 0, 2, 2, 3}));
}

TEST(LatinMetricsTest, DejaVuSansBluesWidthsAndDigits) {
    const std::string font = glyphane_test::dejavu("DejaVuSans.ttf");
    FileEngine e(font);
    ASSERT_TRUE(e.face);
    ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 16), 0);
    ASSERT_EQ(GH_Load_Glyph(e.face, e.glyph('o'), kForce), 0);
    const AF_LatinMetrics m = latin_metrics(e.face);
    ASSERT_TRUE(m);

    // Capital top and bottom, small-f top, x-height top and bottom, descender.
    const struct {
        uint32_t flags;
        GH_Pos ref, shoot;
    } want[] = {{2, 1493, 1520}, {0, 0, -29}, {2, 1556, 1556},
                {6, 1120, 1147}, {0, 0, -29}, {0, -426, -426}};
    const AF_LatinAxisRec& vert = m->axis[AF_DIMENSION_VERT];
    ASSERT_EQ(vert.blue_count, 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(vert.blues[i].flags & ~AF_LATIN_BLUE_ACTIVE, want[i].flags) << i;
        EXPECT_EQ(vert.blues[i].ref.org, want[i].ref) << i;
        EXPECT_EQ(vert.blues[i].shoot.org, want[i].shoot) << i;
    }

    // The vertical stems of 'o' where fontTools crosses them halfway up.
    const auto lines = glyphane_test::run_oracle("stem_oracle.py", font + " o");
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream in(lines[0]);
    double upem = 0, left = 0, right = 0;
    in >> upem >> left >> right;
    const AF_LatinAxisRec& horz = m->axis[AF_DIMENSION_HORZ];
    ASSERT_GE(horz.width_count, 1u);
    EXPECT_NEAR(static_cast<double>(horz.standard_width), left, upem / 100);
    EXPECT_NEAR(static_cast<double>(horz.standard_width), right, upem / 100);
    EXPECT_EQ(horz.standard_width, horz.widths[0].org);
    EXPECT_EQ(horz.edge_distance_threshold, horz.standard_width / 5);
    ASSERT_GE(vert.width_count, 1u);
    EXPECT_EQ(m->root.digits_have_same_width, 1);
}

// The test driver's face has no Unicode charmap and no 'o': nothing is measured, and the
// widths fall back to 50/2048 of the EM.
TEST(LatinMetricsTest, WithoutTheStandardCharacter) {
    glyphane_test::Engine e;
    GH_Face face = e.open_ok();
    ASSERT_TRUE(face);
    AF_LatinMetricsRec m = {};
    m.root.clazz = &af_latin_script_class;
    ASSERT_EQ(af_latin_metrics_init(&m.root, face), 0);
    EXPECT_EQ(m.axis[AF_DIMENSION_VERT].blue_count, 0u);
    ASSERT_EQ(af_latin_metrics_init_widths(&m, face), 0);
    for (const AF_LatinAxisRec& axis : m.axis) {
        EXPECT_EQ(axis.width_count, 0u);
        EXPECT_EQ(axis.standard_width, 50 * face->units_per_EM / 2048);
        EXPECT_EQ(axis.edge_distance_threshold, axis.standard_width / 5);
    }
    GH_Done_Face(face);
}

TEST(LatinScaleTest, XHeightIsRoundedUpEagerly) {
    FileEngine e(glyphane_test::dejavu("DejaVuSans.ttf"));
    ASSERT_TRUE(e.face);
    ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 16), 0);
    ASSERT_EQ(GH_Load_Glyph(e.face, e.glyph('x'), kForce), 0);
    EXPECT_EQ(top_of(e.face), 576);
    ASSERT_EQ(GH_Load_Glyph(e.face, e.glyph('o'), kForce), 0);
    EXPECT_EQ(top_of(e.face), 576);
    const AF_LatinMetrics m = latin_metrics(e.face);
    const AF_LatinBlueRec* xheight = find_blue(*m, AF_LATIN_BLUE_ADJUSTMENT);
    ASSERT_TRUE(xheight);
    const GH_Size_Metrics& size = e.face->size->metrics;
    EXPECT_EQ(GH_MulFix(xheight->shoot.org, size.y_scale), 574);
    EXPECT_EQ(m->axis[AF_DIMENSION_VERT].scale, GH_MulDiv(size.y_scale, 576, 574));
    EXPECT_EQ(m->axis[AF_DIMENSION_HORZ].scale, size.x_scale);
    EXPECT_EQ(xheight->shoot.fit, 576);
    EXPECT_TRUE(xheight->flags & AF_LATIN_BLUE_ACTIVE);

    // 7.28 pixels stay at 7 with the usual threshold and become 8 with the face's larger one.
    ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 13), 0);
    ASSERT_EQ(GH_Load_Glyph(e.face, e.glyph('x'), kForce), 0);
    EXPECT_EQ(top_of(e.face), 7 * 64);
    FileEngine eager(glyphane_test::dejavu("DejaVuSans.ttf"));
    ASSERT_TRUE(eager.face);
    GH_Prop_IncreaseXHeight prop = {eager.face, 14};
    ASSERT_EQ(GH_Property_Set(eager.lib, "autofitter", "increase-x-height", &prop), 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(eager.face, 0, 13), 0);
    ASSERT_EQ(GH_Load_Glyph(eager.face, eager.glyph('x'), kForce), 0);
    EXPECT_EQ(top_of(eager.face), 8 * 64);
    // Above the limit the usual threshold holds again.
    ASSERT_EQ(GH_Set_Pixel_Sizes(eager.face, 0, 15), 0);
    ASSERT_EQ(GH_Load_Glyph(eager.face, eager.glyph('x'), kForce), 0);
    const GH_Pos scaled = GH_MulFix(1147, eager.face->size->metrics.y_scale);
    EXPECT_EQ(top_of(eager.face), (scaled + 40) & -64);
}

TEST(LatinHintTest, StemWidthRules) {
    AF_LatinMetricsRec m = {};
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
        uint32_t base_flags, stem_flags;
        GH_Pos want;
    } cases[] = {
        {0, H, 300, 70, 0, 0, 70},                     // no stem adjustment (light)
        {smooth, V, 300, 150, 0, AF_EDGE_SERIF, 150},  // a thin serif stem keeps its height
        {smooth, H, 300, 70, AF_EDGE_ROUND, 0, 64},    // round stems at least a pixel
        {smooth, H, 300, 40, 0, 0, 56},                // straight ones at least 7/8
        {smooth, H, 300, 100, 0, 0, 118},              // fraction 36 becomes 54
        {smooth, H, 300, 74, 0, 0, 74},                // fraction 10 stays 10
        {smooth, H, 300, -100, 0, 0, -118},            // sign restored
        {smooth, H, 300, 280, 0, 0, 300},              // near the standard width
        {smooth, H, 30, 50, 0, 0, 48},                 // the standard, but at least 48
        {smooth, H, 300, 200, 0, 0, 192},              // from three pixels: whole pixels
        {smooth, H, 0, 100, 0, 0, 100},                // no measured widths: only the minimum
        {mono, V, 90, 100, 0, 0, 64},                  // snapped to 90, then to the grid
        {mono, V, 300, 40, 0, 0, 64},                  // at least a pixel
        {mono, H, 300, 100, 0, 0, 128},                // rounded
        {lcd, H, 300, 40, 0, 0, 52},                   // thin: halfway to a pixel
        {lcd, H, 300, 120, 0, 0, 128},                 // close to a pixel: snapped
        {lcd, H, 300, 100, 0, 0, 100},                 // far from one: kept
    };
    for (const Case& c : cases) {
        h.other_flags = c.other;
        AF_LatinAxisRec& axis = m.axis[c.dim];
        axis.width_count = c.standard ? 1 : 0;
        axis.widths[0].cur = c.standard;
        axis.extra_light = 0;
        EXPECT_EQ(af_latin_compute_stem_width(&h, c.dim, c.width, c.base_flags, c.stem_flags),
                  c.want)
            << c.other << " " << c.dim << " " << c.width;
    }
    m.axis[H].extra_light = 1;
    h.other_flags = smooth;
    EXPECT_EQ(af_latin_compute_stem_width(&h, H, 70, 0, 0), 70);
}

// One vertical stem at scale 1 (font units are 26.6 units), hinted horizontally in the normal
// mode without measured widths: a narrow stem is centred on a pixel boundary or a pixel
// centre, with offsets that depend on its fitted width; a wide one starts on a pixel.
TEST(LatinHintTest, LoneStemPlacement) {
    struct Case {
        GH_Pos left, width;
        GH_Pos want_left, want_right;
    } cases[] = {
        {100, 77, 116, 193},   // 1.2 pixels: 38 up or 26 down from the rounded centre
        {100, 58, 131, 189},   // 0.9 pixel: 32 either way
        {100, 130, 128, 258},  // two pixels: the left edge rounded
    };
    for (const Case& c : cases) {
        glyphane_test::CountingMemory mem;
        AF_LatinMetricsRec m = {};
        m.units_per_em = 2048;
        for (AF_LatinAxisRec& axis : m.axis) axis.scale = 0x10000;
        m.root.scaler.x_scale = m.root.scaler.y_scale = 0x10000;
        AF_GlyphHintsRec h = {};
        h.memory = mem.memory();
        ASSERT_EQ(af_latin_hints_init(&h, &m.root), 0);
        h.scaler_flags |= AF_SCALER_FLAG_NO_VERTICAL;
        const GH_Pos right = c.left + c.width;
        GH_Vector points[] = {{c.left, 0}, {c.left, 1000}, {right, 1000}, {right, 0}};
        uint8_t tags[] = {1, 1, 1, 1};
        int16_t contours[] = {3};
        GH_Outline outline = {1, 4, points, tags, contours, 0};
        ASSERT_EQ(af_latin_hints_apply(&h, &outline, &m.root), 0);
        EXPECT_EQ(points[0].x, c.want_left) << c.width;
        EXPECT_EQ(points[1].x, c.want_left) << c.width;
        EXPECT_EQ(points[2].x, c.want_right) << c.width;
        EXPECT_EQ(points[3].y, 0) << c.width;
        af_glyph_hints_done(&h);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
}

// The edges of the module's hints with a partner: the stems of the last hinted glyph.
std::vector<std::pair<GH_Pos, GH_Pos>> stems(AF_GlyphHints hints, AF_Dimension dim) {
    std::vector<std::pair<GH_Pos, GH_Pos>> out;
    const AF_AxisHintsRec& axis = hints->axis[dim];
    for (int32_t i = 0; i < axis.num_edges; ++i) {
        const AF_EdgeRec& edge = axis.edges[i];
        if (edge.link && edge.link > &edge) out.emplace_back(edge.pos, edge.link->pos);
    }
    return out;
}

TEST(LatinHintTest, FlatBlueEdgesLandOnPixels) {
    FileEngine e(glyphane_test::dejavu("DejaVuSans.ttf"));
    ASSERT_TRUE(e.face);
    for (int ppem = 10; ppem <= 32; ++ppem) {
        ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, ppem), 0);
        for (const char c : {'H', 'E', 'x', 'z'}) {
            const uint32_t g = e.glyph(static_cast<uint8_t>(c));
            ASSERT_EQ(GH_Load_Glyph(e.face, g, GH_LOAD_NO_SCALE), 0);
            const GH_Outline& units = e.face->glyph->outline;
            const std::vector<GH_Vector> fu(units.points, units.points + units.n_points);
            ASSERT_EQ(GH_Load_Glyph(e.face, g, kForce), 0);
            const AF_LatinMetrics m = latin_metrics(e.face);
            const AF_LatinAxisRec& vert = m->axis[AF_DIMENSION_VERT];
            const GH_Outline& o = e.face->glyph->outline;
            int on_blue = 0;
            for (size_t i = 0; i < fu.size(); ++i) {
                for (uint32_t b = 0; b < vert.blue_count; ++b) {
                    if (!(vert.blues[b].flags & AF_LATIN_BLUE_ACTIVE)) continue;
                    if (fu[i].y != vert.blues[b].ref.org) continue;
                    ++on_blue;
                    EXPECT_EQ(o.points[i].y & 63, 0) << c << " at " << ppem << " px, point " << i;
                }
            }
            EXPECT_GE(on_blue, 4) << c;
        }
    }
}

TEST(LatinHintTest, MonoStemsAreWholePixels) {
    FileEngine e(glyphane_test::dejavu("DejaVuSans.ttf"));
    ASSERT_TRUE(e.face);
    for (int ppem = 10; ppem <= 32; ++ppem) {
        ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, ppem), 0);
        for (const char c : {'H', 'n', 'm', 'l', 'E'}) {
            ASSERT_EQ(GH_Load_Glyph(e.face, e.glyph(static_cast<uint8_t>(c)),
                                    kForce | GH_LOAD_TARGET_MONO),
                      0);
            for (const AF_Dimension dim : {AF_DIMENSION_HORZ, AF_DIMENSION_VERT}) {
                const auto found = stems(e.hints(), dim);
                EXPECT_FALSE(found.empty()) << c << " " << dim;
                for (const auto& [lo, hi] : found) {
                    EXPECT_EQ(lo & 63, 0) << c << " at " << ppem << " px, dimension " << dim;
                    EXPECT_EQ(hi & 63, 0) << c << " at " << ppem << " px, dimension " << dim;
                    EXPECT_GE(std::abs(hi - lo), 64) << c << " at " << ppem << " px";
                }
            }
            if (c == 'm') {
                const auto found = stems(e.hints(), AF_DIMENSION_HORZ);
                ASSERT_EQ(found.size(), 3u) << ppem;
                EXPECT_EQ(found[1].first - found[0].first, found[2].first - found[1].first) << ppem;
            }
        }
    }
}

// Every allocation of the first Latin load fails once in turn: the load reports it, and a
// load that succeeds has measured the same metrics as one without failures.
TEST(LatinLoadTest, MeasuringAllocationFailuresFailTheLoad) {
    AF_LatinMetricsRec want;
    {
        FileEngine e(glyphane_test::dejavu("DejaVuSans.ttf"));
        ASSERT_TRUE(e.face);
        ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 16), 0);
        ASSERT_EQ(GH_Load_Glyph(e.face, e.glyph('H'), kForce), 0);
        want = *latin_metrics(e.face);
    }
    int failed = 0;
    for (long fail = 0;; ++fail) {
        ASSERT_LT(fail, 2000);
        SCOPED_TRACE(fail);
        FileEngine e(glyphane_test::dejavu("DejaVuSans.ttf"));
        ASSERT_TRUE(e.face);
        ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 16), 0);
        e.mem.fail_at = e.mem.allocations + fail;
        const GH_Error error = GH_Load_Glyph(e.face, e.glyph('H'), kForce);
        const bool reached = e.mem.allocations > e.mem.fail_at;
        e.mem.fail_at = -1;
        if (error) {
            EXPECT_EQ(error, GH_Err_Out_Of_Memory) << fail;
            ++failed;
            ASSERT_EQ(GH_Load_Glyph(e.face, e.glyph('H'), kForce), 0) << fail;
        }
        const AF_LatinMetrics got = latin_metrics(e.face);
        ASSERT_TRUE(got) << fail;
        for (int d = 0; d < AF_DIMENSION_MAX; ++d) {
            EXPECT_EQ(got->axis[d].width_count, want.axis[d].width_count) << fail;
            EXPECT_EQ(got->axis[d].standard_width, want.axis[d].standard_width) << fail;
        }
        EXPECT_EQ(got->axis[AF_DIMENSION_VERT].blue_count, want.axis[AF_DIMENSION_VERT].blue_count)
            << fail;
        EXPECT_EQ(got->root.digits_have_same_width, want.root.digits_have_same_width) << fail;
        if (!reached) break;
    }
    EXPECT_GT(failed, 0);
}

}  // namespace
