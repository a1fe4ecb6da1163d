// The PostScript hinter on every glyph of two fonts of fonts-urw-base35, through the Type 1
// driver's hinted loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/oracle.h"
#include "tests/support/ps_fonts.h"
#include "tests/support/t1_engine.h"

namespace {

using glyphane_test::T1Engine;

struct Loaded {
    std::vector<GH_Vector> points;
    std::vector<uint8_t> tags;
    std::vector<int16_t> contours;
};

Loaded copy_outline(const GH_Outline& o) {
    return {std::vector<GH_Vector>(o.points, o.points + o.n_points),
            std::vector<uint8_t>(o.tags, o.tags + o.n_points),
            std::vector<int16_t>(o.contours, o.contours + o.n_contours)};
}

// Twice the signed area of each contour (on- and off-curve points as a polygon).
std::vector<int64_t> areas(const Loaded& l) {
    std::vector<int64_t> out;
    size_t first = 0;
    for (int16_t last : l.contours) {
        int64_t a = 0;
        for (size_t i = first; i <= static_cast<size_t>(last); ++i) {
            const GH_Vector& p = l.points[i];
            const GH_Vector& q = l.points[i == static_cast<size_t>(last) ? first : i + 1];
            a += static_cast<int64_t>(p.x) * q.y - static_cast<int64_t>(q.x) * p.y;
        }
        out.push_back(a);
        first = static_cast<size_t>(last) + 1;
    }
    return out;
}

// The width and height of each contour's box.
std::vector<GH_Vector> extents(const Loaded& l) {
    std::vector<GH_Vector> out;
    size_t first = 0;
    for (int16_t last : l.contours) {
        GH_Pos x0 = l.points[first].x, x1 = x0, y0 = l.points[first].y, y1 = y0;
        for (size_t i = first; i <= static_cast<size_t>(last); ++i) {
            x0 = std::min(x0, l.points[i].x);
            x1 = std::max(x1, l.points[i].x);
            y0 = std::min(y0, l.points[i].y);
            y1 = std::max(y1, l.points[i].y);
        }
        out.push_back({x1 - x0, y1 - y0});
        first = static_cast<size_t>(last) + 1;
    }
    return out;
}

// The hinted positions of the strong points of one dimension lying on an edge at u.
std::vector<GH_Pos> edge_points(const Loaded& org, const Loaded& fit, int dim, int32_t u) {
    std::vector<GH_Pos> out;
    const uint8_t strong = dim == 0 ? 0x20 : 0x40;
    for (size_t i = 0; i < org.points.size(); ++i) {
        const GH_Pos o = dim == 0 ? org.points[i].x : org.points[i].y;
        if (o == u && (fit.tags[i] & strong))
            out.push_back(dim == 0 ? fit.points[i].x : fit.points[i].y);
    }
    return out;
}

struct Stem {
    int dim;
    int32_t pos, len;
};

// What fontTools decodes of a font: its zones and each glyph's stems.
struct StemOracle {
    std::vector<int32_t> blues, family;
    int32_t fuzz = 1;
    std::vector<int> flags;  // per glyph: 1 hint replacement, 2 seac, -1 absent
    std::vector<std::vector<Stem>> stems;
};

StemOracle read_stems(const std::string& path) {
    StemOracle o;
    for (const std::string& line : glyphane_test::run_oracle("t1_oracle.py", "stems " + path)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        int32_t v;
        if (key == "blues") {
            while (in >> v) o.blues.push_back(v);
        } else if (key == "family") {
            while (in >> v) o.family.push_back(v);
        } else if (key == "fuzz") {
            in >> o.fuzz;
        } else if (key == "stems") {
            size_t index;
            int flags;
            in >> index >> flags;
            if (o.stems.size() <= index) {
                o.stems.resize(index + 1);
                o.flags.resize(index + 1, -1);
            }
            o.flags[index] = flags;
            Stem st;
            while (in >> st.dim >> st.pos >> st.len) o.stems[index].push_back(st);
        }
    }
    return o;
}

class PshFontTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PshFontTest, HintedGlyphsKeepShapeAndSnapStems) {
    T1Engine e(true);
    ASSERT_EQ(e.open(glyphane_test::urw_base35_dir() + "/" + GetParam()), 0);
    auto* module = reinterpret_cast<PS_Hinter_Module>(GH_Get_Module(e.lib, "pshinter"));
    ASSERT_NE(module, nullptr);
    const StemOracle oracle = read_stems(glyphane_test::urw_base35_dir() + "/" + GetParam());
    ASSERT_GE(oracle.blues.size(), 4u);
    ASSERT_EQ(oracle.stems.size(), static_cast<size_t>(e.font().num_glyphs));
    int checked_stems = 0, checked_zones = 0;
    for (int ppem = 10; ppem <= 24; ++ppem) {
        ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, static_cast<uint32_t>(ppem)), 0);
        const GH_Fixed y_scale = e.face->size->metrics.y_scale;
        // The x-height fit narrows x by 1/50 when the lowest top zone rounds down.
        GH_Fixed x_scale = e.face->size->metrics.x_scale;
        int32_t lowest_top = 0x7FFF;
        for (size_t z = 2; z + 1 < oracle.blues.size(); z += 2)
            lowest_top = std::min(lowest_top, oracle.blues[z]);
        const GH_Pos xh = GH_MulFix(lowest_top, y_scale);
        if (((xh + 32) & ~63) < xh) x_scale -= x_scale / 50;
        for (const GH_Render_Mode mode : {GH_RENDER_MODE_MONO, GH_RENDER_MODE_LIGHT}) {
            const uint32_t target =
                mode == GH_RENDER_MODE_MONO ? GH_LOAD_TARGET_MONO : GH_LOAD_TARGET_LIGHT;
            for (int32_t g = 0; g < e.font().num_glyphs; ++g) {
                ASSERT_EQ(e.load(g), 0);
                const Loaded org = copy_outline(e.face->glyph->outline);
                ASSERT_EQ(GH_Load_Glyph(e.face, static_cast<uint32_t>(g), target), 0) << g;
                const Loaded fit = copy_outline(e.face->glyph->outline);
                ASSERT_EQ(fit.points.size(), org.points.size()) << g;
                ASSERT_EQ(fit.contours, org.contours) << g;
                // Orientation holds for contours of two pixels or more each way: the stems of
                // smaller ones (the eye of "e" at 12 px in mono) may grow into each other.
                const auto a0 = areas(org), a1 = areas(fit);
                const auto ext = extents(org);
                for (size_t c = 0; c < a0.size(); ++c)
                    if (GH_MulFix(ext[c].x, x_scale) >= 128 &&
                        GH_MulFix(ext[c].y, y_scale) >= 128) {
                        EXPECT_EQ(a0[c] > 0, a1[c] > 0)
                            << g << " contour " << c << " ppem " << ppem;
                    }
                ASSERT_EQ(GH_Load_Glyph(e.face, static_cast<uint32_t>(g), target), 0);
                EXPECT_EQ(copy_outline(e.face->glyph->outline).points.size(), fit.points.size());
                for (size_t i = 0; i < fit.points.size(); ++i) {
                    const GH_Vector& p = e.face->glyph->outline.points[i];
                    ASSERT_TRUE(p.x == fit.points[i].x && p.y == fit.points[i].y) << g;
                }

                // Stems as fontTools decodes them, of glyphs that neither replace their hints
                // nor build on other glyphs; ghosts aside.
                if (oracle.flags[g] != 0) continue;
                const std::vector<Stem>& glyph_stems = oracle.stems[g];
                for (const Stem& h : glyph_stems) {
                    if (h.dim == 1 && (h.len == -20 || h.len == -21)) continue;
                    const int dim = h.dim;
                    // Stems touching another stem share their edge points: skip them.
                    bool alone = true;
                    for (const Stem& t : glyph_stems)
                        if (&t != &h && t.dim == dim && t.pos <= h.pos + h.len + 30 &&
                            t.pos + t.len + 30 >= h.pos)
                            alone = false;
                    if (!alone) continue;
                    const auto lo = edge_points(org, fit, dim, h.pos);
                    const auto hi = edge_points(org, fit, dim, h.pos + h.len);
                    if (lo.empty() || hi.empty()) continue;
                    for (GH_Pos v : lo) EXPECT_EQ(v, lo[0]) << g;
                    for (GH_Pos v : hi) EXPECT_EQ(v, hi[0]) << g;
                    const GH_Pos width = hi[0] - lo[0];
                    if (mode == GH_RENDER_MODE_MONO) {
                        EXPECT_EQ(width % 64, 0) << g << " dim " << dim << " stem " << h.pos;
                        EXPECT_GE(width, 64) << g;
                    } else if (dim == 0) {
                        // Light mode: the scaled width, one edge on the grid.
                        EXPECT_EQ(width, GH_MulFix(h.len, x_scale)) << g;
                        EXPECT_TRUE(lo[0] % 64 == 0 || hi[0] % 64 == 0) << g;
                    }
                    ++checked_stems;
                    if (dim != 1 || mode != GH_RENDER_MODE_MONO) continue;
                    // Edges inside a zone land on its rounded reference.
                    for (size_t z = 0; z + 1 < oracle.blues.size(); z += 2) {
                        const int32_t zb = oracle.blues[z], zt = oracle.blues[z + 1];
                        const int32_t fuzz = oracle.fuzz;
                        const bool bottom_zone = z == 0;
                        const int32_t edge = bottom_zone ? h.pos : h.pos + h.len;
                        if (edge < zb - fuzz || edge > zt + fuzz) continue;
                        const int32_t ref = bottom_zone ? zt : zb;
                        const GH_Pos got = bottom_zone ? lo[0] : hi[0];
                        const GH_Pos want = (GH_MulFix(ref, y_scale) + 32) & ~63;
                        // Or the reference of a family zone within one pixel.
                        bool family = false;
                        for (size_t f = 0; f + 1 < oracle.family.size(); f += 2) {
                            const int32_t fref = oracle.family[f + (f == 0 ? 1 : 0)];
                            if (std::abs(GH_MulFix(fref - ref, y_scale)) < 64 &&
                                got == ((GH_MulFix(fref, y_scale) + 32) & ~63))
                                family = true;
                        }
                        if (!family) {
                            EXPECT_EQ(got, want) << g << " ppem " << ppem << " zone " << ref;
                        }
                        ++checked_zones;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked_stems, 1000);
    EXPECT_GT(checked_zones, 100);
}

INSTANTIATE_TEST_SUITE_P(UrwBase35, PshFontTest,
                         ::testing::Values("NimbusSans-Regular.t1", "NimbusRoman-Regular.t1"));

}  // namespace
