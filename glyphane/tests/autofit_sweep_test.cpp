// Every glyph of Latin (DejaVu, Liberation), CJK (WenQuanYi Micro Hei, VL Gothic) and Indic
// (Lohit Devanagari) faces through the automatic hinter in three modes: the load succeeds, the
// outline keeps its structure, the hinted box stays near the unhinted one, and Latin glyphs
// hinted only vertically keep their x. Sanitizer builds sample the glyphs to stay in seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/aflatin.h"
#include "tests/support/autofit_engine.h"
#include "tests/support/paths.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
constexpr int kStride = 2;
constexpr int kIdeographStride = 16;
#else
constexpr int kStride = 1;
constexpr int kIdeographStride = 1;
#endif

struct SweepCase {
    const char* font;
    uint32_t mode;
    bool italic;
    bool ideographic = false;  // a CJK or Indic face
    bool single_size = false;  // at 16 px only
};

std::string case_name(const ::testing::TestParamInfo<SweepCase>& info) {
    const char* modes[] = {"normal", "light", "mono"};
    return glyphane_test::font_test_name(info.param.font) + "_" + modes[info.param.mode];
}

struct Units {
    std::vector<GH_Vector> points;
    std::vector<uint8_t> tags;
    std::vector<int16_t> contours;
    bool simple = false;
};

class AutofitSweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AutofitSweepTest, EveryGlyphKeepsItsShape) {
    const SweepCase& c = GetParam();
    glyphane_test::FileEngine e(c.font);
    ASSERT_TRUE(e.face);
    const auto num_glyphs = static_cast<uint32_t>(e.face->num_glyphs);
    const uint8_t* const map = e.map();
    ASSERT_TRUE(map);
    const int stride = c.ideographic ? kIdeographStride : kStride;
    std::vector<Units> units;
    for (uint32_t g = 0; g < num_glyphs; g += stride) {
        Units u;
        ASSERT_EQ(GH_Load_Glyph(e.face, g, GH_LOAD_NO_RECURSE), 0) << g;
        u.simple = e.face->glyph->format == GH_GLYPH_FORMAT_OUTLINE;
        ASSERT_EQ(GH_Load_Glyph(e.face, g, GH_LOAD_NO_SCALE), 0) << g;
        const GH_Outline& o = e.face->glyph->outline;
        u.points.assign(o.points, o.points + o.n_points);
        for (int i = 0; i < o.n_points; ++i) u.tags.push_back(o.tags[i] & 3);
        u.contours.assign(o.contours, o.contours + o.n_contours);
        units.push_back(std::move(u));
    }
    const uint32_t mode_flags[] = {GH_LOAD_TARGET_NORMAL, GH_LOAD_TARGET_LIGHT,
                                   GH_LOAD_TARGET_MONO};
    const uint32_t flags = GH_LOAD_FORCE_AUTOHINT | mode_flags[c.mode];
    const bool keep_x = c.mode == 1 || c.italic;
    int failures = 0;
    const std::vector<int> sizes = c.single_size   ? std::vector<int>{16}
                                   : c.ideographic ? std::vector<int>{10, 16, 32}
                                                   : std::vector<int>{8, 11, 16, 24, 48};
    for (const int ppem : sizes) {
        ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, ppem), 0);
        const GH_Fixed xs = e.face->size->metrics.x_scale;
        for (uint32_t g = 0, k = 0; g < num_glyphs && failures < 10; g += stride, ++k) {
            const Units& u = units[k];
            const uint8_t script = map[g] & ~AF_DIGIT;
            const bool latin = script == AF_SCRIPT_LATIN;
            const bool near_box = script == AF_SCRIPT_CJK || script == AF_SCRIPT_INDIC;
            std::vector<GH_Vector> plain;
            if (keep_x && latin && u.simple) {
                ASSERT_EQ(GH_Load_Glyph(e.face, g, GH_LOAD_NO_HINTING), 0) << g;
                const GH_Outline& o = e.face->glyph->outline;
                plain.assign(o.points, o.points + o.n_points);
            }
            ASSERT_EQ(GH_Load_Glyph(e.face, g, flags), 0) << g << " at " << ppem;
            const GH_Outline& o = e.face->glyph->outline;
            const std::string where = "glyph " + std::to_string(g) + " at " + std::to_string(ppem);
            bool same = o.n_points == static_cast<int>(u.points.size()) &&
                        o.n_contours == static_cast<int>(u.contours.size());
            for (int i = 0; same && i < o.n_contours; ++i) same = o.contours[i] == u.contours[i];
            for (int i = 0; same && i < o.n_points; ++i) same = (o.tags[i] & 3) == u.tags[i];
            if (!same) {
                ADD_FAILURE() << where << ": the outline's structure changed";
                ++failures;
                continue;
            }
            if (u.points.empty()) continue;
            // The unhinted box at the scales the hinter chose (the x-height adjustment).
            const GH_Fixed ys = e.hints()->y_scale;
            GH_BBox want = {GH_MulFix(u.points[0].x, xs), GH_MulFix(u.points[0].y, ys),
                            GH_MulFix(u.points[0].x, xs), GH_MulFix(u.points[0].y, ys)};
            for (const GH_Vector& p : u.points) {
                want.x_min = std::min(want.x_min, GH_MulFix(p.x, xs));
                want.x_max = std::max(want.x_max, GH_MulFix(p.x, xs));
                want.y_min = std::min(want.y_min, GH_MulFix(p.y, ys));
                want.y_max = std::max(want.y_max, GH_MulFix(p.y, ys));
            }
            GH_BBox got;
            GH_Outline_Get_CBox(&o, &got);
            const GH_Pos sides[] = {got.x_min - want.x_min, got.x_max - want.x_max,
                                    got.y_min - want.y_min, got.y_max - want.y_max};
            // Latin: the left side keeps within a pixel. The others move further where stems
            // are widened (to the standard width, or to a pixel) and the edges after them
            // follow, or where a stem's height snaps while its top sits on a blue zone and the
            // edges below follow it: up to 2.6 pixels in these faces.
            // CJK and Indic glyphs (of the Latin faces too) keep every side within a pixel
            // in light mode. In the other modes a stem on a blue zone moves by up to half a
            // pixel and its partner as much again when it takes the standard width, the m rule
            // moves the third of evenly spaced stems by a pixel, and mono widths round up: up
            // to 1.9 pixels on a few sides in a thousand.
            const char* const side_names[] = {"left", "right", "bottom", "top"};
            for (int side = 0; side < 4; ++side) {
                const GH_Pos limit = !near_box     ? (side == 0 ? 64 : 3 * 64)
                                     : c.mode == 1 ? 64
                                                   : 2 * 64;
                if (std::abs(sides[side]) > limit) {
                    ADD_FAILURE() << where << ": the " << side_names[side] << " side moved by "
                                  << sides[side];
                    ++failures;
                    break;
                }
            }
            for (size_t i = 0; i < plain.size(); ++i) {
                if (std::abs(o.points[i].x - plain[i].x) > 1) {
                    ADD_FAILURE() << where << ": point " << i << " moved in x by "
                                  << o.points[i].x - plain[i].x;
                    ++failures;
                    break;
                }
            }
        }
    }
}

#define DEJAVU "/usr/share/fonts/truetype/dejavu/"
#define LIBERATION "/usr/share/fonts/truetype/liberation2/"

const char* const kFonts[] = {DEJAVU "DejaVuSans.ttf",
                              DEJAVU "DejaVuSansMono.ttf",
                              DEJAVU "DejaVuSerif.ttf",
                              LIBERATION "LiberationSans-Regular.ttf",
                              LIBERATION "LiberationSans-Italic.ttf",
                              LIBERATION "LiberationSerif-Regular.ttf",
                              LIBERATION "LiberationMono-Regular.ttf"};

// Face 0 of the collection is WenQuanYi Micro Hei, swept at 16 px only.
const char* const kWqyMicroHei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const char* const kIdeographicFonts[] = {
    kWqyMicroHei, "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf",
    "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf"};

std::vector<SweepCase> sweep_cases() {
    std::vector<SweepCase> cases;
    for (const char* font : kFonts) {
        const bool italic = std::string(font).find("Italic") != std::string::npos;
        for (uint32_t mode = 0; mode < 3; ++mode) cases.push_back({font, mode, italic});
    }
    for (const char* font : kIdeographicFonts) {
        for (uint32_t mode = 0; mode < 3; ++mode)
            cases.push_back({font, mode, false, true, font == kWqyMicroHei});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Fonts, AutofitSweepTest, ::testing::ValuesIn(sweep_cases()), case_name);

}  // namespace
