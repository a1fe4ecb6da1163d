// Automatic hinter: the glyph-to-script map against a fontTools oracle, the properties, the
// point-fitting passes on designed outlines, and loading through the hinter (dummy script,
// composites from the test driver, errors).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/afglobal.h"
#include "tests/support/autofit_engine.h"
#include "tests/support/counting_memory.h"
#include "tests/support/engine.h"
#include "tests/support/oracle.h"
#include "tests/support/paths.h"

namespace {

using glyphane_test::CountingMemory;
using glyphane_test::FileEngine;

constexpr uint32_t kForce = GH_LOAD_FORCE_AUTOHINT;

// Rounds a 26.6 value to the nearest whole pixel by adding half a pixel (32) and clearing the low
// six bits. 326 becomes 358 and then 320; an exact half goes up, so -32 gives 0 while -33 gives
// -64.
GH_Pos rnd(GH_Pos v) {
    return (v + 32) & -64;
}

bool same_points(const std::vector<GH_Vector>& a, const std::vector<GH_Vector>& b) {
    // The size check must come first, because the loop indexes b by the length of a.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
    }
    return true;
}

TEST(AutofitMapTest, MatchesTheOracle) {
    struct Case {
        std::string font;
        uint32_t fallback;
    } cases[] = {
        {glyphane_test::dejavu("DejaVuSans.ttf"), 2},
        {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 2},
        {glyphane_test::dejavu("DejaVuSans.ttf"), 0x7F},  // unclaimed glyphs stay at none
    };
    for (const Case& c : cases) {
        // The oracle gets the font path and the fallback as one argument string and returns one
        // script number per glyph, as text, in glyph order.
        const auto want = glyphane_test::run_oracle("script_map_oracle.py",
                                                    c.font + " " + std::to_string(c.fallback));
        // The engine is given the same fallback as the oracle. With a different one, each glyph
        // that no script claims would count as a mismatch.
        FileEngine e(c.font, c.fallback);
        ASSERT_TRUE(e.face);
        // Has to stop the test on failure: the loop below reads the map at every index the oracle
        // returned.
        ASSERT_EQ(want.size(), static_cast<size_t>(e.face->num_glyphs)) << c.font;
        const uint8_t* map = e.map();
        ASSERT_TRUE(map);
        int mismatches = 0;
        for (size_t g = 0; g < want.size(); ++g) {
            // The counter only moves when the values differ, because && skips it otherwise. The
            // first five differences are printed and the rest only counted, so a wrong table does
            // not flood the log.
            if (std::to_string(map[g]) != want[g] && ++mismatches <= 5)
                ADD_FAILURE() << c.font << " glyph " << g << ": " << int{map[g]} << " vs "
                              << want[g];
        }
        EXPECT_EQ(mismatches, 0) << c.font;
        // Compares pointers, not contents: the map is built once and handed out again. Later tests
        // write into the returned array and rely on the hinter reading that same array.
        EXPECT_EQ(e.map(), map) << "a second get returns the same map";
    }
}

TEST(AutofitPropertyTest, ValuesAndErrors) {
    FileEngine e(glyphane_test::dejavu("DejaVuSans.ttf"));
    ASSERT_TRUE(e.face);
    uint32_t script = 0;
    // Read before any Set, so this pins the default fallback.
    EXPECT_EQ(GH_Property_Get(e.lib, "autofitter", "fallback-script", &script), 0);
    EXPECT_EQ(script, 2u);
    // Script identifiers 0-3 and none are accepted; anything else would index past the table.
    for (uint32_t value : {0u, 3u, 0x7Fu}) {
        EXPECT_EQ(GH_Property_Set(e.lib, "autofitter", "fallback-script", &value), 0) << value;
        EXPECT_EQ(GH_Property_Get(e.lib, "autofitter", "fallback-script", &script), 0);
        EXPECT_EQ(script, value);
    }
    // 4 is the first number past the script identifiers, 0x7E and 0x80 are the neighbours of the
    // accepted 0x7F, and the last value is the largest 32-bit number.
    for (uint32_t value : {4u, 0x7Eu, 0x80u, 0xFFFFFFFFu}) {
        EXPECT_EQ(GH_Property_Set(e.lib, "autofitter", "fallback-script", &value),
                  GH_Err_Invalid_Argument)
            << value;
    }
    // The refused values must leave the property alone, so the last accepted one, 0x7F, is still
    // in place.
    EXPECT_EQ(GH_Property_Get(e.lib, "autofitter", "fallback-script", &script), 0);
    EXPECT_EQ(script, 0x7Fu);

    // The face in the record selects whose limit is meant; the limit is input for Set and output
    // for Get.
    GH_Prop_IncreaseXHeight x = {e.face, 40};
    EXPECT_EQ(GH_Property_Set(e.lib, "autofitter", "increase-x-height", &x), 0);
    // Cleared so that the 40 checked below can only come from Get and not from the value left in
    // the record.
    x.limit = 0;
    EXPECT_EQ(GH_Property_Get(e.lib, "autofitter", "increase-x-height", &x), 0);
    EXPECT_EQ(x.limit, 40u);

    // The map property can be read but not set. Set answers as if the name did not exist, even
    // with a valid face.
    GH_Prop_GlyphToScriptMap map = {e.face, nullptr};
    EXPECT_EQ(GH_Property_Set(e.lib, "autofitter", "glyph-to-script-map", &map),
              GH_Err_Missing_Property);
    EXPECT_EQ(GH_Property_Get(e.lib, "autofitter", "no-such-property", &script),
              GH_Err_Missing_Property);
    // One letter short of a real name: the comparison has to cover the whole name and not accept a
    // prefix.
    EXPECT_EQ(GH_Property_Set(e.lib, "autofitter", "fallback-scrip", &script),
              GH_Err_Missing_Property);
    // These properties belong to a face, so a null face is an argument error for both directions
    // of the x-height limit and for reading the map.
    map.face = nullptr;
    x.face = nullptr;
    EXPECT_EQ(GH_Property_Get(e.lib, "autofitter", "glyph-to-script-map", &map),
              GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Property_Set(e.lib, "autofitter", "increase-x-height", &x),
              GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Property_Get(e.lib, "autofitter", "increase-x-height", &x),
              GH_Err_Invalid_Argument);
}

// Hints over a designed outline in font units, scaled by 1 (64 units = one pixel).
struct DesignedHints {
    CountingMemory mem;
    AF_ScriptMetricsRec metrics = {};
    AF_GlyphHintsRec hints = {};
    // Must stay declared before tags: members are initialised in declaration order, and tags takes
    // its length from points.size().
    std::vector<GH_Vector> points;
    std::vector<uint8_t> tags;
    std::vector<int16_t> ends;
    GH_Outline outline = {};
    DesignedHints(std::vector<GH_Vector> pts, std::vector<int16_t> contour_ends)
        : points(std::move(pts)), tags(points.size(), 1), ends(std::move(contour_ends)) {
        // 0x10000 is 1.0 in 16.16, so coordinates pass through scaling unchanged and the tests can
        // state expected positions in the numbers of their outlines.
        metrics.scaler.x_scale = metrics.scaler.y_scale = 0x10000;
        // Memory and metrics have to be in place before the reload below, which allocates the
        // point arrays and scales by these metrics.
        hints.memory = mem.memory();
        hints.metrics = &metrics;
        // The outline points into the vectors of this object. Copying the object or growing a
        // vector would leave it pointing at the wrong storage.
        outline = {static_cast<int16_t>(ends.size()),
                   static_cast<int16_t>(points.size()),
                   points.data(),
                   tags.data(),
                   ends.data(),
                   0};
        // A non-fatal check, since the ASSERT macros return from the function and cannot be used
        // in a constructor.
        EXPECT_EQ(af_glyph_hints_reload(&hints, &outline), 0);
    }
    // The hints are released first and the blocks counted afterwards, so every test that uses this
    // struct also checks that points, contours and edges were given back.
    ~DesignedHints() {
        af_glyph_hints_done(&hints);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    AF_Point point(int i) { return hints.points + i; }
};

// Each point's incoming and outgoing directions decide whether it is weak. Point 1 at (500, 0) is
// entered and left towards the right, so it adds no shape of its own; the other five points turn.
TEST(AutofitHintsTest, ReloadFlagsWeakAndStrongPoints) {
    // A square with an extra point in the middle of its bottom side, and a slanted apex.
    DesignedHints h({{0, 0}, {500, 0}, {1000, 0}, {1000, 1000}, {500, 1600}, {0, 1000}}, {5});
    ASSERT_EQ(h.hints.num_points, 6);
    EXPECT_TRUE(h.point(1)->flags & AF_FLAG_WEAK_INTERPOLATION) << "inside a straight run";
    EXPECT_EQ(h.point(1)->in_dir, AF_DIR_RIGHT);
    for (int corner : {0, 2, 3, 4, 5})
        EXPECT_FALSE(h.point(corner)->flags & AF_FLAG_WEAK_INTERPOLATION) << corner;
    // The line from (1000, 0) to (1000, 1000) is vertical, so it has a direction, while the one
    // from (500, 1600) to (0, 1000) runs 500 left and 600 down and has none.
    EXPECT_EQ(h.point(2)->out_dir, AF_DIR_UP);
    EXPECT_EQ(h.point(4)->out_dir, AF_DIR_NONE) << "slanted lines have no direction";
    // A control point is always weak.
    DesignedHints c({{0, 0}, {500, 500}, {1000, 0}}, {2});
    // Turns the middle point into a conic control point. The constructor has already loaded the
    // outline with all points on the curve, so a second reload is needed for the new tag to count.
    c.tags[1] = 0;
    ASSERT_EQ(af_glyph_hints_reload(&c.hints, &c.outline), 0);
    EXPECT_EQ(c.point(1)->flags & (AF_FLAG_CONIC | AF_FLAG_WEAK_INTERPOLATION),
              AF_FLAG_CONIC | AF_FLAG_WEAK_INTERPOLATION);
    // An outline without points leaves the hints empty.
    DesignedHints empty({}, {});
    // Reloading zero points must succeed and still leave a state that the destructor can release.
    EXPECT_EQ(empty.hints.num_points, 0);
    EXPECT_EQ(empty.hints.num_contours, 0);
}

// With a single touched point there is nothing to interpolate between, so its shift applies to the
// whole contour: point 2 goes from 300 to 320, and every other point of contour 0 gains the same
// 20.
TEST(AutofitHintsTest, OneTouchedPointMovesItsContourRigidly) {
    DesignedHints h({{0, 0}, {300, 0}, {300, 300}, {0, 300}, {600, 0}, {900, 0}, {900, 300}},
                    {3, 6});
    // Moves the current position only. The pass finds the shift by comparing it with the position
    // from the reload, and the touch flag tells it that this point is already fitted.
    h.point(2)->x += 20;
    h.point(2)->flags |= AF_FLAG_TOUCH_X;
    af_glyph_hints_align_weak_points(&h.hints, AF_DIMENSION_HORZ);
    const GH_Pos want[] = {20, 320, 320, 20, 600, 900, 900};  // the second contour stays
    for (int i = 0; i < 7; ++i) EXPECT_EQ(h.point(i)->x, want[i]) << i;
}

// Checks the shift outside the edges and the interpolation between them. The outline turns sharply
// at its points, so they count as strong and this pass handles them.
TEST(AutofitHintsTest, StrongPointsFollowTheEdges) {
    // Points at x = 0, 100, 200, 300, 400 along a zigzag; edges at 100 (moved +10) and 300
    // (moved +30): outside they follow the nearest edge, between they interpolate linearly.
    DesignedHints h({{0, 0}, {100, 500}, {200, 0}, {300, 500}, {400, 0}, {250, -400}}, {5});
    AF_AxisHints axis = &h.hints.axis[AF_DIMENSION_HORZ];
    AF_Edge edge = nullptr;
    // The edge at 300 is added before the one at 100, so the insertion has to sort. Each returned
    // edge is filled in at once, because the next insertion may move the array's entries.
    ASSERT_EQ(af_axis_hints_new_edge(axis, 300, AF_DIR_UP, h.mem.memory(), &edge), 0);
    edge->opos = 300;
    edge->pos = 330;
    ASSERT_EQ(af_axis_hints_new_edge(axis, 100, AF_DIR_UP, h.mem.memory(), &edge), 0);
    edge->opos = 100;
    edge->pos = 110;
    ASSERT_EQ(axis->num_edges, 2);
    EXPECT_EQ(axis->edges[0].fpos, 100);
    af_glyph_hints_align_strong_points(&h.hints, AF_DIMENSION_HORZ);
    // Between the edges 200 units are stretched to 220, a factor of 1.1: 200 becomes 110 + 110 =
    // 220 and 250 becomes 110 + 165 = 275. Outside, 0 takes the +10 of the first edge and 400 the
    // +30 of the last.
    const GH_Pos want[] = {10, 110, 220, 330, 430, 275};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(h.point(i)->x, want[i]) << i;
        // The touch flag has to be set even where a point only follows an edge, since the
        // weak-point pass starts from touched points.
        EXPECT_TRUE(h.point(i)->flags & AF_FLAG_TOUCH_X) << i;
    }
}

TEST(AutofitHintsTest, BisectionMatchesTheLinearScan) {
    // Twelve edges (bisection) against the same search over their first eight (linear scan).
    std::vector<GH_Vector> pts;
    for (int i = 0; i < 40; ++i) pts.push_back({i * 37, (i & 1) * 900});
    for (int n : {8, 12}) {
        DesignedHints h(pts, {39});
        // Clears the weak flag on every point, so that none is left to the weak-point pass and all
        // of them go through the edge search.
        for (int i = 0; i < 40; ++i) h.point(i)->flags &= ~AF_FLAG_WEAK_INTERPOLATION;
        AF_AxisHints axis = &h.hints.axis[AF_DIMENSION_HORZ];
        for (int k = 0; k < n; ++k) {
            AF_Edge edge = nullptr;
            ASSERT_EQ(af_axis_hints_new_edge(axis, k * 100, AF_DIR_UP, h.mem.memory(), &edge), 0);
            edge->opos = k * 100;
            // Shifts each edge by a different small amount (0, 7, 1, 8, 2, ...), so a search that
            // picks a neighbouring interval gives a visibly wrong position.
            edge->pos = k * 100 + (k * 7) % 13;
        }
        af_glyph_hints_align_strong_points(&h.hints, AF_DIMENSION_HORZ);
        for (int i = 0; i < 40; ++i) {
            const int u = i * 37;
            // Points at or past the last edge follow that edge and are covered by the test above.
            // Points 0 to 18 are compared with eight edges, and 0 to 29 with twelve.
            if (u >= (n - 1) * 100) continue;
            // Edges lie 100 apart, so division finds the interval directly. Point 3 is at 111: k
            // is 1, lo is 107, hi is 201, the factor is 0.94, and 11 units become 10 after
            // rounding, giving 117.
            const int k = u / 100;
            const GH_Pos lo = k * 100 + (k * 7) % 13, hi = (k + 1) * 100 + ((k + 1) * 7) % 13;
            // A point exactly on an edge takes the edge's position without interpolation. Here
            // that is only point 0, and the fixed-point calls repeat the rounding expected of the
            // hinter.
            const GH_Pos want =
                u % 100 == 0 ? lo : lo + GH_MulFix(u - k * 100, GH_DivFix(hi - lo, 100));
            EXPECT_EQ(h.point(i)->x, want) << n << " edges, point " << i;
        }
    }
}

// Edges are kept sorted by position. At one position those of the minor direction come before the
// major ones, whatever order they were added in.
TEST(AutofitHintsTest, MinorEdgeSortsBeforeMajorAtOnePosition) {
    DesignedHints h({{0, 0}, {100, 0}, {100, 100}}, {2});
    AF_AxisHints axis = &h.hints.axis[AF_DIMENSION_HORZ];
    // Opposite directions are negatives of each other, so negating the axis's major direction
    // gives the minor one.
    const int8_t major = axis->major_dir, minor = static_cast<int8_t>(-major);
    AF_Edge edge = nullptr;
    const struct {
        int fpos;
        int8_t dir;
    } adds[] = {{50, major}, {50, minor}, {20, major}, {50, major}, {80, minor}, {50, minor}};
    for (const auto& a : adds)
        ASSERT_EQ(af_axis_hints_new_edge(axis, a.fpos, static_cast<AF_Direction>(a.dir),
                                         h.mem.memory(), &edge),
                  0);
    // The four edges at 50 arrive as major, minor, major, minor and must end as two minor followed
    // by two major, between the edge at 20 and the one at 80.
    const int want_fpos[] = {20, 50, 50, 50, 50, 80};
    const int8_t want_dir[] = {major, minor, minor, major, major, minor};
    ASSERT_EQ(axis->num_edges, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(axis->edges[i].fpos, want_fpos[i]) << i;
        EXPECT_EQ(axis->edges[i].dir, want_dir[i]) << i;
    }
}

// Loads at 16 px through the hinter with every map entry set to the dummy script, against
// the unhinted load of the same glyph. Light-mode loads of this font, which has bytecode,
// reach the hinter too; they round the phantom points without reporting deltas.
TEST(AutofitLoadTest, DummyScriptReachesTheRequestedSize) {
    FileEngine e(glyphane_test::dejavu("DejaVuSans.ttf"));
    ASSERT_TRUE(e.face);
    ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 16), 0);
    uint8_t* map = e.map();
    // Keeps the digit mark and clears the script number, which leaves 0, the dummy script. The
    // write goes straight into the map that the hinter consults for the loads below.
    for (int g = 0; g < e.face->num_glyphs; ++g) map[g] = map[g] & AF_DIGIT;
    const GH_Fixed xs = e.face->size->metrics.x_scale;
    int checked = 0;
    // Every seventh glyph keeps the run short; the count checked after the loop makes sure enough
    // glyphs were really compared.
    for (uint32_t g = 0; g < static_cast<uint32_t>(e.face->num_glyphs); g += 7) {
        ASSERT_EQ(GH_Load_Glyph(e.face, g, GH_LOAD_NO_SCALE), 0);
        // Saved now because each load overwrites the one glyph slot. An unscaled load gives the
        // advance in font units.
        const GH_Pos units = e.face->glyph->metrics.hori_advance;
        // Unhinted composites round their offsets to the grid: compare simple glyphs only.
        ASSERT_EQ(GH_Load_Glyph(e.face, g, GH_LOAD_NO_RECURSE), 0);
        // Loaded without recursion, a composite stays a composite, so an outline format here means
        // the glyph is simple.
        const bool simple = e.face->glyph->format == GH_GLYPH_FORMAT_OUTLINE;
        ASSERT_EQ(GH_Load_Glyph(e.face, g, GH_LOAD_NO_HINTING), 0);
        const GH_Outline& o = e.face->glyph->outline;
        // A copy, since the hinted loads below reuse the slot's outline.
        const std::vector<GH_Vector> plain(o.points, o.points + o.n_points);
        const GH_Pos scaled = GH_MulFix(units, xs);
        for (const uint32_t flags : {kForce, uint32_t{GH_LOAD_TARGET_LIGHT}}) {
            ASSERT_EQ(GH_Load_Glyph(e.face, g, flags), 0) << g;
            const GH_GlyphSlot slot = e.face->glyph;
            ASSERT_EQ(slot->outline.n_points, static_cast<int16_t>(plain.size())) << g;
            for (size_t i = 0; simple && i < plain.size(); ++i) {
                // One unit is 1/64 pixel. The hinter scales the points on its own path, so a
                // difference of one from rounding is accepted.
                EXPECT_LE(std::abs(slot->outline.points[i].x - plain[i].x), 1) << g << " " << i;
                EXPECT_LE(std::abs(slot->outline.points[i].y - plain[i].y), 1) << g << " " << i;
            }
            EXPECT_EQ(slot->metrics.hori_advance, rnd(scaled)) << g;
            EXPECT_EQ(slot->advance.x, rnd(scaled)) << g;
            EXPECT_EQ(slot->lsb_delta, 0) << g;
            // The right delta is reported only by forced loads of glyphs with points. An advance
            // of 326 is rounded to 320, and the delta is then -6.
            const bool deltas = flags == kForce && !plain.empty();
            EXPECT_EQ(slot->rsb_delta, deltas ? rnd(scaled) - scaled : 0) << g;
        }
        ++checked;
    }
    EXPECT_GT(checked, 100);
    // The space has no points, so its box must be zero while its advance is still rounded.
    ASSERT_EQ(GH_Load_Glyph(e.face, GH_Get_Char_Index(e.face, ' '), kForce), 0);
    const GH_Glyph_Metrics& m = e.face->glyph->metrics;
    EXPECT_EQ(m.width, 0);
    EXPECT_EQ(m.height, 0);
    EXPECT_EQ(m.hori_bearing_x, 0);
    EXPECT_EQ(m.hori_advance, 5 * 64);  // 651 units at 16 px: 5.09 px
}

// In a fixed-width font the advance is rounded but the deltas stay zero, so text layout cannot
// move single glyphs off the common width.
TEST(AutofitLoadTest, MonospacedAdvancesAreRoundedWithoutDeltas) {
    FileEngine e(glyphane_test::dejavu("DejaVuSansMono.ttf"));
    ASSERT_TRUE(e.face);
    ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 16), 0);
    const GH_Fixed xs = e.face->size->metrics.x_scale;
    int full_width = 0;
    for (uint32_t g = 0; g < static_cast<uint32_t>(e.face->num_glyphs); ++g) {
        ASSERT_EQ(GH_Load_Glyph(e.face, g, GH_LOAD_NO_SCALE), 0);
        // Computed before the hinted load replaces the slot. At 16 px the usual 1233 units scale
        // to about 616 and round to 640, ten pixels.
        const GH_Pos want = rnd(GH_MulFix(e.face->glyph->metrics.hori_advance, xs));
        full_width += e.face->glyph->metrics.hori_advance == 1233;
        ASSERT_EQ(GH_Load_Glyph(e.face, g, kForce), 0) << g;
        const GH_GlyphSlot slot = e.face->glyph;
        ASSERT_EQ(slot->metrics.hori_advance, want) << g;
        ASSERT_EQ(slot->lsb_delta, 0) << g;
        ASSERT_EQ(slot->rsb_delta, 0) << g;
    }
    // Guards against a test that proves nothing: more than 2000 glyphs must really have the common
    // width.
    EXPECT_GT(full_width, 2000);
}

// The test driver with the hinter registered: its glyphs have no Unicode charmap, so every
// glyph falls back to a script whose hinting takes the dummy path.
struct DriverEngine : glyphane_test::Engine {
    GH_Face face = nullptr;
    // The hinter has to be registered before a forced load can reach it, so this happens before a
    // face is opened.
    DriverEngine() { EXPECT_EQ(GH_Add_Module(lib, &autofit_module_class), 0); }
    // Kept apart from the constructor so that a test can fill in the driver's composites after
    // creating the engine and before the face is opened.
    void open_face() {
        face = open_ok();
        ASSERT_TRUE(face);
        ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 24), 0);
    }
    // The face goes first: this body runs before the base class is destroyed, while the library is
    // still alive.
    ~DriverEngine() {
        if (face) GH_Done_Face(face);
    }
    // Returns a copy, so results for several glyphs can be held side by side. The slot keeps the
    // metrics of the last glyph loaded, and callers read them from there.
    std::vector<GH_Vector> outline(uint32_t glyph) {
        EXPECT_EQ(GH_Load_Glyph(face, glyph, kForce), 0);
        const GH_Outline& o = face->glyph->outline;
        return {o.points, o.points + o.n_points};
    }
};

// Builds a component with the identity matrix. With the XY flag a1 and a2 are an offset in font
// units; without it they are point numbers, first in the composite built so far, then in the new
// component.
GH_SubGlyphRec sub(int32_t index, uint16_t flags, int32_t a1, int32_t a2) {
    return {index, flags, a1, a2, {0x10000, 0, 0, 0x10000}};
}

TEST(AutofitLoadTest, CompositesByOffsetAndPointMatching) {
    DriverEngine e;
    const uint32_t comp = 5;
    const int16_t base_points = static_cast<int16_t>(glyphane_test::glyphs()[1].points.size());
    const int l = 2;
    // Glyph 5 places glyph 1 by an offset and then hangs point 2 of glyph 2 on the last point of
    // glyph 1. Glyph 6 takes its metrics from its first component.
    glyphane_test::spec().composites = {
        {comp,
         {sub(1, GH_SUBGLYPH_FLAG_ARGS_ARE_XY_VALUES, 300, -50), sub(2, 0, base_points - 1, l)}},
        {6,
         {sub(1, GH_SUBGLYPH_FLAG_ARGS_ARE_XY_VALUES | GH_SUBGLYPH_FLAG_USE_MY_METRICS, 0, 0),
          sub(2, GH_SUBGLYPH_FLAG_ARGS_ARE_XY_VALUES, 0, 0)}}};
    e.open_face();
    const std::vector<GH_Vector> a = e.outline(1), b = e.outline(2);
    const std::vector<GH_Vector> c = e.outline(comp);
    ASSERT_EQ(c.size(), a.size() + b.size());
    const GH_Fixed xs = e.face->size->metrics.x_scale, ys = e.face->size->metrics.y_scale;
    // Component offsets are scaled and then rounded to whole pixels, so a hinted component stays
    // aligned to the grid.
    const GH_Pos dx = rnd(GH_MulFix(300, xs)), dy = rnd(GH_MulFix(-50, ys));
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(c[i].x, a[i].x + dx) << i;
        EXPECT_EQ(c[i].y, a[i].y + dy) << i;
    }
    // The matched points coincide, and the second component keeps its hinted shape.
    const GH_Vector anchor = c[base_points - 1];
    EXPECT_EQ(c[a.size() + l].x, anchor.x);
    EXPECT_EQ(c[a.size() + l].y, anchor.y);
    // Every point of the second component must have moved by the same vector, the one that brings
    // its point l onto the anchor.
    for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(c[a.size() + i].x - b[i].x, anchor.x - b[l].x) << i;
        EXPECT_EQ(c[a.size() + i].y - b[i].y, anchor.y - b[l].y) << i;
    }
    // The composite's own advance (not that of the glyph loaded before it), unless a component
    // passes its metrics on.
    const auto& glyphs = glyphane_test::glyphs();
    // Glyph 2 is the last component loaded. With equal advances the next check could not tell the
    // composite's own advance from a leftover one.
    ASSERT_NE(glyphs[comp].advance, glyphs[2].advance);
    // Reads the slot as the load of the composite left it, so no other glyph may be loaded between
    // that call and this line.
    EXPECT_EQ(e.face->glyph->metrics.hori_advance, rnd(GH_MulFix(glyphs[comp].advance, xs)));
    e.outline(6);
    EXPECT_EQ(e.face->glyph->metrics.hori_advance, rnd(GH_MulFix(glyphs[1].advance, xs)));
}

TEST(AutofitLoadTest, BrokenCompositesAndBadArguments) {
    // Point numbers start at 0, so a count used as a point number is the first one out of range.
    const int16_t n1 = static_cast<int16_t>(glyphane_test::glyphs()[1].points.size());
    const int16_t n2 = static_cast<int16_t>(glyphane_test::glyphs()[2].points.size());
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, std::vector<GH_SubGlyphRec>>> composites;
    } cases[] = {
        {"composite point out of range", {{5, {sub(1, 2, 0, 0), sub(2, 0, n1, 0)}}}},
        {"component point out of range", {{5, {sub(1, 2, 0, 0), sub(2, 0, 0, n2)}}}},
        {"negative point", {{5, {sub(1, 2, 0, 0), sub(2, 0, -1, 0)}}}},
        {"self reference", {{5, {sub(1, 2, 0, 0), sub(5, 2, 0, 0)}}}},
        {"mutual reference", {{5, {sub(6, 2, 0, 0)}}, {6, {sub(5, 2, 0, 0)}}}},
    };
    for (const Case& c : cases) {
        DriverEngine e;
        glyphane_test::spec().composites = c.composites;
        e.open_face();
        // Bad point numbers and reference cycles give the same error. The cycles must be detected,
        // or the load would recurse without end.
        EXPECT_EQ(GH_Load_Glyph(e.face, 5, kForce), GH_Err_Invalid_Composite) << c.name;
        // A failed composite must not leave state behind in the hinter that spoils the next load.
        EXPECT_EQ(GH_Load_Glyph(e.face, 1, kForce), 0) << c.name << ": the hinter recovers";
    }

    DriverEngine e;
    e.open_face();
    const auto count = static_cast<uint32_t>(e.face->num_glyphs);
    EXPECT_EQ(GH_Load_Glyph(e.face, count, kForce), GH_Err_Invalid_Argument);
    GH_Module module = GH_Get_Module(e.lib, "autofitter");
    ASSERT_TRUE(module);
    GH_Size size = e.face->size;
    // Takes the active size away from the face while still passing a valid one as an argument, so
    // the call fails only because the two disagree. The size is put back right after, before the
    // face is used again.
    e.face->size = nullptr;
    EXPECT_EQ(af_autofitter_load_glyph(module, e.face->glyph, size, 1, kForce),
              GH_Err_Invalid_Argument);
    e.face->size = size;
    // A map entry changed to a value that names no script is loaded unhinted.
    GH_Prop_GlyphToScriptMap map = {e.face, nullptr};
    // Get returns the hinter's own array, so the writes below change how the next load of glyph 3
    // is treated.
    ASSERT_EQ(GH_Property_Get(e.lib, "autofitter", "glyph-to-script-map", &map), 0);
    // Without a Unicode charmap every glyph takes the fallback script and no digit is marked.
    for (uint32_t g = 0; g < count; ++g) ASSERT_EQ(map.map[g], AF_SCRIPT_CJK) << g;
    map.map[3] = AF_SCRIPT_DUMMY;
    // The dummy script's result serves as the unhinted reference for the invalid entries that
    // follow.
    const std::vector<GH_Vector> want = e.outline(3);
    for (uint8_t v : {uint8_t{0x7F}, uint8_t{0x7E}, uint8_t{0xFF}, uint8_t{4}}) {
        map.map[3] = v;
        EXPECT_TRUE(same_points(e.outline(3), want)) << int{v};
    }
}

TEST(AutofitLoadTest, AllocationFailuresAreReturned) {
    // Every allocation of the first hinted load fails once in turn; the load reports it and
    // nothing leaks (the engine checks on destruction).
    for (long fail = 0;; ++fail) {
        // Each round needs a fresh engine, because the first hinted load of a face sets up data
        // that later loads reuse.
        DriverEngine e;
        e.open_face();
        // Counted from the allocations already made, so opening the face is never hit and round 0
        // aims at the first allocation of the load itself.
        e.mem.fail_at = e.mem.allocations + fail;
        const GH_Error error = GH_Load_Glyph(e.face, 3, kForce);
        // Switched off again so that nothing after the measured load fails.
        e.mem.fail_at = -1;
        // Success means the chosen number lies past the load's last allocation, so every one of
        // them has had its turn.
        if (error == 0) break;
        EXPECT_TRUE(error == GH_Err_Out_Of_Memory) << fail << ": " << error;
        // Ends the loop if the load keeps failing for some other reason.
        ASSERT_LT(fail, 100);
    }
}

}  // namespace
