// The PostScript hinter on every glyph of two fonts of fonts-urw-base35, through the Type 1
// driver's hinted loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "postscript/pshinter.h"
#include "tests/support/face_holder.h"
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

// What hint_mask_oracle.py tells of each glyph of some fonts.
struct MaskInfo {
    int sets;          // hint sets the charstring uses; 1 without hint replacement
    std::string base;  // the glyph of the letter an accented character is built on, or "-"
};

std::map<std::string, std::map<std::string, MaskInfo>> read_mask_oracle(
    const std::vector<std::string>& fonts) {
    std::map<std::string, std::map<std::string, MaskInfo>> out;
    for (const auto& [font, lines] : glyphane_test::oracle_sections(
             glyphane_test::run_oracle("hint_mask_oracle.py", glyphane_test::join_paths(fonts)))) {
        for (const auto& line : lines) {
            std::istringstream in(line);
            std::string name;
            MaskInfo info;
            in >> name >> info.sets >> info.base;
            out[font][name] = info;
        }
    }
    return out;
}

// CFF and Type 1 fonts that replace their hints in many glyphs.
std::vector<std::string> replacing_fonts() {
    const std::string urw = std::string(GLYPHANE_FONTS_DIR) + "/usr/share/fonts/";
    const std::string gyre = "/usr/share/texmf/fonts/opentype/public/tex-gyre/";
    return {
        urw + "opentype/urw-base35/NimbusSans-Regular.otf",
        urw + "opentype/urw-base35/NimbusRoman-Italic.otf",
        gyre + "texgyreheros-regular.otf",
        gyre + "texgyretermes-bold.otf",
        urw + "type1/urw-base35/NimbusSans-Regular.t1",
        urw + "type1/urw-base35/URWBookman-Light.t1",
        std::string(GLYPHANE_FONTS_DIR) + "/usr/share/texmf/fonts/type1/public/tex-gyre/qagr.pfb"};
}

using StemSpan = std::array<int32_t, 2>;  // position, length as recorded (a ghost: length 0)

Loaded load_points(GH_Face face, uint32_t glyph, uint32_t flags) {
    EXPECT_EQ(GH_Load_Glyph(face, glyph, flags), 0) << glyph;
    return copy_outline(face->glyph->outline);
}

// What the hint recorder keeps of a glyph: per dimension, its stems, and per point those of
// the mask the point is first fitted with.
struct Recording {
    std::array<std::set<StemSpan>, 2> stems;
    std::array<std::vector<std::set<StemSpan>>, 2> in_force;
};

Recording record_hints(GH_Face face, PS_Hinter_Module module, uint32_t glyph) {
    const uint32_t n =
        static_cast<uint32_t>(load_points(face, glyph, GH_LOAD_DEFAULT).points.size());
    Recording out;
    for (int d = 0; d < 2; ++d) {
        const PS_Dimension& dim = module->ps_hints.dimension[d];
        std::vector<StemSpan> spans;
        for (uint32_t i = 0; i < dim.hints.num_hints; ++i)
            spans.push_back({dim.hints.hints[i].pos, dim.hints.hints[i].len});
        out.stems[d].insert(spans.begin(), spans.end());
        // Mask k (k > 0) from the previous mask's end to its own, mask 0 for the rest.
        const PS_Mask_Table& masks = dim.masks;
        std::vector<uint32_t> mask_of(n, 0);
        for (uint32_t k = 1; k < masks.num_masks; ++k)
            for (uint32_t i = std::min(masks.masks[k - 1].end_point, n);
                 i < std::min(masks.masks[k].end_point, n); ++i)
                if (mask_of[i] == 0) mask_of[i] = k;
        for (uint32_t i = 0; i < n; ++i) {
            std::set<StemSpan> set;
            const PS_Mask* m = masks.num_masks ? &masks.masks[mask_of[i]] : nullptr;
            for (uint32_t b = 0; m && b < m->num_bits && b < spans.size(); ++b)
                if (m->bytes[b >> 3] & (0x80 >> (b & 7))) set.insert(spans[b]);
            out.in_force[d].push_back(set);
        }
    }
    return out;
}

// The first point of a run of contours of `outer` equal to all of `inner`'s, or -1.
int find_contours(const Loaded& outer, const Loaded& inner) {
    const size_t n = inner.contours.size();
    for (size_t c = 0; n && c + n <= outer.contours.size(); ++c) {
        const int first = c ? outer.contours[c - 1] + 1 : 0;
        bool same = true;
        for (size_t k = 0; same && k < n; ++k)
            same = outer.contours[c + k] - first == inner.contours[k];
        for (size_t i = 0; same && i < inner.points.size(); ++i) {
            const GH_Vector& a = outer.points[first + i];
            same = a.x == inner.points[i].x && a.y == inner.points[i].y;
        }
        if (same) return first;
    }
    return -1;
}

// Closer than the farthest a point attaches to a stem edge from (30 units, half a pixel).
bool near(const StemSpan& a, const StemSpan& b) {
    return a[0] <= b[0] + b[1] + 30 && b[0] <= a[0] + a[1] + 30;
}

// The edge of dimension d's stems that a point attaches to by its direction, as the hinter
// tells directions (one coordinate more than twelve times the other): its incoming side if
// that runs along the stems, else its outgoing side. Along x stems, downwards meets the low
// edge, upwards the high one; along y stems, rightwards the low edge, leftwards the high one.
// 0 when neither side runs along them, 1 low, 2 high.
int edge_met(GH_Vector prev, GH_Vector p, GH_Vector next, int d) {
    for (const auto& [a, b] : {std::pair{prev, p}, std::pair{p, next}}) {
        const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
        if (d == 0 && std::abs(dx) * 12 < std::abs(dy)) return dy < 0 ? 1 : 2;
        if (d == 1 && std::abs(dy) * 12 < std::abs(dx)) return dx >= 0 ? 1 : 2;
    }
    return 0;
}

// The letter's points (per dimension) that its stems place alike alone and in the accented
// glyph: those on the edge they meet of a stem in force for them, which they attach to with
// their own mask. None when the accented glyph holds other stems of the letter for some of
// its points, or beside them a stem of its accent near one of them.
std::vector<std::array<bool, 2>> placed_alike(const Loaded& units, const Recording& alone,
                                              const Recording& within, size_t first) {
    std::vector<std::array<bool, 2>> out(units.points.size());
    size_t start = 0;
    for (const int16_t last : units.contours) {
        const size_t end = static_cast<size_t>(last) + 1;
        for (size_t i = start; i < end; ++i) {
            const GH_Vector p = units.points[i];
            const GH_Vector prev = units.points[i > start ? i - 1 : end - 1];
            const GH_Vector next = units.points[i + 1 < end ? i + 1 : start];
            for (int d = 0; d < 2; ++d) {
                const auto& mine = alone.in_force[d][i];
                std::set<StemSpan> same, others;
                for (const StemSpan& s : within.in_force[d][first + i])
                    (alone.stems[d].count(s) ? same : others).insert(s);
                if (same != mine) return {};
                for (const StemSpan& o : others)
                    for (const StemSpan& m : mine)
                        if (near(o, m)) return {};
                const GH_Pos u = d == 0 ? p.x : p.y;
                const int edge = edge_met(prev, p, next, d);
                for (const StemSpan& m : mine)
                    if ((edge == 1 && u == m[0]) || (edge == 2 && u == m[0] + m[1]))
                        out[i][d] = true;
            }
        }
        start = end;
    }
    return out;
}

// An accented glyph that replaces its hints places its letter's stems as the letter alone
// does: a stem follows another it overlaps only where both hold for the same points.
TEST(PshReplacementTest, AccentedLettersPlaceTheirBaseStemsAsTheLetterAlone) {
    const auto fonts = replacing_fonts();
    const auto oracle = read_mask_oracle(fonts);
    glyphane_test::Library lib;
    auto* module = reinterpret_cast<PS_Hinter_Module>(GH_Get_Module(lib.lib, "pshinter"));
    ASSERT_NE(module, nullptr);
    for (const std::string& path : fonts) {
        SCOPED_TRACE(path);
        glyphane_test::Face font(lib, path.c_str());
        ASSERT_EQ(font.error, 0) << glyphane_test::missing_fonts(GLYPHANE_FONTS_DIR);
        const auto it = oracle.find(path);
        ASSERT_NE(it, oracle.end());
        int compared = 0;
        for (const auto& [name, info] : it->second) {
            if (info.sets < 2 || info.base == "-") continue;
            const uint32_t accented = GH_Get_Name_Index(font.face, name.c_str());
            const uint32_t base = GH_Get_Name_Index(font.face, info.base.c_str());
            ASSERT_NE(accented, 0u) << name;
            ASSERT_NE(base, 0u) << info.base;
            const Loaded units = load_points(font.face, base, GH_LOAD_NO_SCALE);
            const int first =
                find_contours(load_points(font.face, accented, GH_LOAD_NO_SCALE), units);
            if (first < 0) continue;  // drawn apart from its letter
            ASSERT_EQ(GH_Set_Pixel_Sizes(font.face, 0, 9), 0);
            const auto alike =
                placed_alike(units, record_hints(font.face, module, base),
                             record_hints(font.face, module, accented), static_cast<size_t>(first));
            if (alike.empty()) continue;  // the font hints its letter otherwise there
            ++compared;
            bool failed = false;
            for (uint32_t ppem = 9; ppem <= 33 && !failed; ++ppem) {
                ASSERT_EQ(GH_Set_Pixel_Sizes(font.face, 0, ppem), 0);
                for (const uint32_t mode : {uint32_t{GH_LOAD_DEFAULT}, GH_LOAD_TARGET_MONO}) {
                    const Loaded alone = load_points(font.face, base, mode);
                    const Loaded within = load_points(font.face, accented, mode);
                    for (size_t i = 0; i < alike.size() && !failed; ++i)
                        for (int d = 0; d < 2 && !failed; ++d) {
                            if (!alike[i][d]) continue;
                            const uint8_t strong = d == 0 ? 0x20 : 0x40;
                            const GH_Vector a = alone.points[i], w = within.points[first + i];
                            failed = !(alone.tags[i] & strong) ||
                                     !(within.tags[first + i] & strong) ||
                                     (d == 0 ? a.x != w.x : a.y != w.y);
                            EXPECT_FALSE(failed)
                                << name << " at " << ppem << " ppem, mode " << (mode >> 16)
                                << ": point " << i << " at (" << w.x << ", " << w.y << "), in "
                                << info.base << " alone (" << a.x << ", " << a.y << ")";
                        }
                }
            }
        }
        EXPECT_GT(compared, 0);
    }
}

// Glyphs that keep one hint set all along are hinted as before stems had to share a set to
// follow each other: checksums of their hinted points at 9 to 33 ppem in gray and mono, per
// font, recorded before that rule came in (any other change to the hinting of such glyphs
// moves them too).
TEST(PshReplacementTest, GlyphsWithOneHintSetKeepTheirHinting) {
    const std::map<std::string, std::pair<int, uint64_t>> recorded = {
        {"NimbusSans-Regular.otf", {687, 0xd22133953c34e994u}},
        {"NimbusRoman-Italic.otf", {673, 0x1a9f03a713038f9eu}},
        {"texgyreheros-regular.otf", {486, 0xc8c05a68fa936cf2u}},
        {"texgyretermes-bold.otf", {408, 0xa9f51823eee785feu}},
        {"NimbusSans-Regular.t1", {687, 0xd22133953c34e994u}},
        {"URWBookman-Light.t1", {660, 0x161d1ef0497bb1c2u}},
        {"qagr.pfb", {1324, 0x46b8312a99b6c406u}}};
    const auto fonts = replacing_fonts();
    const auto oracle = read_mask_oracle(fonts);
    glyphane_test::Library lib;
    for (const std::string& path : fonts) {
        glyphane_test::Face font(lib, path.c_str());
        ASSERT_EQ(font.error, 0) << path;
        uint64_t sum = 0xCBF29CE484222325u;  // FNV-1a over every coordinate
        int count = 0;
        for (const auto& [name, info] : oracle.at(path)) {
            if (info.sets != 1) continue;
            const uint32_t g = GH_Get_Name_Index(font.face, name.c_str());
            ++count;
            for (uint32_t ppem = 9; ppem <= 33; ++ppem) {
                ASSERT_EQ(GH_Set_Pixel_Sizes(font.face, 0, ppem), 0);
                for (const uint32_t mode : {uint32_t{GH_LOAD_DEFAULT}, GH_LOAD_TARGET_MONO})
                    for (const GH_Vector& p : load_points(font.face, g, mode).points)
                        for (const GH_Pos v : {p.x, p.y})
                            sum = (sum ^ static_cast<uint32_t>(v)) * 0x100000001B3u;
            }
        }
        const auto want = recorded.at(glyphane_test::file_basename(path));
        EXPECT_EQ(count, want.first) << path;
        EXPECT_EQ(sum, want.second) << path << ": 0x" << std::hex << sum;
    }
}

}  // namespace
