// The PostScript hinter: font globals, hint recording and outline fitting.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "postscript/pshinter.h"
#include "tests/support/counting_memory.h"

using glyphane_test::CountingMemory;

namespace {

PS_PrivateRec private_with_blues(std::vector<int16_t> blues, int32_t fuzz = 0) {
    PS_PrivateRec p{};
    p.num_blue_values = static_cast<uint8_t>(blues.size());
    for (size_t i = 0; i < blues.size(); ++i) p.blue_values[i] = blues[i];
    p.blue_fuzz = fuzz;
    p.blue_scale = 0x27A000;
    p.blue_shift = 7;
    return p;
}

struct Globals {
    CountingMemory mem;
    PSH_Globals g = nullptr;
    explicit Globals(PS_PrivateRec p) { EXPECT_EQ(psh_globals_new(mem.memory(), &p, &g), 0); }
    ~Globals() {
        psh_globals_destroy(g);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
};

TEST(PshGlobalsTest, ZonesFromBlueValuesWithFuzz) {
    Globals gl(private_with_blues({-15, 0, 500, 515, 700, 715}, 1));
    const PSH_Blues& b = gl.g->blues;
    ASSERT_EQ(b.normal_bottom.count, 1u);
    EXPECT_EQ(b.normal_bottom.zones[0].org_ref, 0);
    EXPECT_EQ(b.normal_bottom.zones[0].org_delta, -15);
    EXPECT_EQ(b.normal_bottom.zones[0].org_bottom, -16);
    EXPECT_EQ(b.normal_bottom.zones[0].org_top, 1);
    ASSERT_EQ(b.normal_top.count, 2u);
    const int32_t want[2][3] = {{500, 499, 516}, {700, 699, 716}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(b.normal_top.zones[i].org_ref, want[i][0]);
        EXPECT_EQ(b.normal_top.zones[i].org_bottom, want[i][1]);
        EXPECT_EQ(b.normal_top.zones[i].org_top, want[i][2]);
    }
    // Two top zones 10 apart (the first one reaching 505) with fuzz 6 meet in their gap.
    Globals near(private_with_blues({-10, 0, 500, 505, 515, 520}, 6));
    const PSH_Blue_Table& t = near.g->blues.normal_top;
    ASSERT_EQ(t.count, 2u);
    EXPECT_EQ(t.zones[0].org_top, 510);
    EXPECT_EQ(t.zones[1].org_bottom, 510);
    EXPECT_EQ(t.zones[0].org_bottom, 494);
    EXPECT_EQ(t.zones[1].org_top, 526);
}

TEST(PshGlobalsTest, BlueScaleClampThresholdAndWidths) {
    PS_PrivateRec p = private_with_blues({-30, 0, 500, 510});
    p.blue_scale = 0x279FFF + 1;  // 39.625
    p.standard_width[0] = 100;    // StdHW: dimension 1
    p.num_snap_widths = 2;
    p.snap_widths[0] = 110;  // within two pixels of StdHW at the scale below
    p.snap_widths[1] = 200;
    Globals gl(p);
    EXPECT_EQ(gl.g->blues.blue_scale, GH_DivFix(1000, 30));  // 33.33
    EXPECT_EQ(gl.g->dimension[1].stdw.count, 3u);
    EXPECT_EQ(gl.g->dimension[0].stdw.count, 1u);

    EXPECT_EQ(psh_globals_set_scale(gl.g, 349525, 349525, 0, 0), 0);
    EXPECT_EQ(gl.g->blues.blue_threshold, 6);  // 7 units scale to 37, 6 to 32
    const PSH_Widths& w = gl.g->dimension[1].stdw;
    EXPECT_EQ(w.widths[0].cur, GH_MulFix(100, 349525));
    EXPECT_EQ(w.widths[0].fit, 512);
    EXPECT_EQ(w.widths[1].cur, w.widths[0].cur);
    EXPECT_EQ(w.widths[2].cur, GH_MulFix(200, 349525));
    EXPECT_EQ(w.widths[2].fit, 1088);
    EXPECT_EQ(gl.g->blues.normal_top.zones[0].cur_ref, 2688);  // 500 x 16/3 = 2666.7

    // The same scales again do no work: a changed scaled value stays as it is.
    gl.g->blues.normal_top.zones[0].cur_ref = 1;
    psh_globals_set_scale(gl.g, 349525, 349525, 0, 0);
    EXPECT_EQ(gl.g->blues.normal_top.zones[0].cur_ref, 1);
}

TEST(PshGlobalsTest, AbsurdShiftAndFuzzStayQuickAndDefined) {
    // A BlueShift of 2^31 - 1 gives the threshold of any shift above 6 at once, not after
    // two billion steps; the largest fuzz wraps the zone edges instead of overflowing.
    PS_PrivateRec p = private_with_blues({-15, 0, 500, 515}, 0x7FFFFFFF);
    p.blue_shift = 0x7FFFFFFF;
    Globals gl(p);
    psh_globals_set_scale(gl.g, 349525, 349525, 0, 0);
    EXPECT_EQ(gl.g->blues.blue_threshold, 6);
    psh_globals_set_scale(gl.g, 1, 1, 0, 0);
    EXPECT_EQ(gl.g->blues.blue_threshold, 2129919);  // the largest value scaling to 32
}

TEST(PshGlobalsTest, FamilyZoneWithinOnePixelReplacesScaledValues) {
    PS_PrivateRec p = private_with_blues({-15, 0, 500, 515});
    p.num_family_blues = 4;
    const int16_t fam[4] = {-15, 0, 505, 520};
    std::memcpy(p.family_blues, fam, sizeof(fam));
    Globals gl(p);
    psh_globals_set_scale(gl.g, 0x10000 * 4, 0x10000 * 4, 0, 0);  // 5 units = 20/64 px
    const PSH_Blue_Zone& z = gl.g->blues.normal_top.zones[0];
    EXPECT_EQ(z.cur_ref, (505 * 4 + 32) & ~63);
    EXPECT_EQ(z.cur_top, 520 * 4);
    psh_globals_set_scale(gl.g, 0x10000 * 16, 0x10000 * 16, 0, 0);  // now 5 units = 80/64 px
    EXPECT_EQ(gl.g->blues.normal_top.zones[0].cur_ref, 500 * 16);
}

TEST(PshGlobalsTest, CreateFailsCleanlyWithoutMemory) {
    CountingMemory mem;
    mem.fail_at = 0;
    PS_PrivateRec p{};
    PSH_Globals g = reinterpret_cast<PSH_Globals>(1);
    EXPECT_EQ(psh_globals_new(mem.memory(), &p, &g), GH_Err_Out_Of_Memory);
    EXPECT_EQ(g, reinterpret_cast<PSH_Globals>(1));
    psh_globals_destroy(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Recording

struct Recorder {
    CountingMemory mem;
    PS_HintsRec h{};
    Recorder() { h.memory = mem.memory(); }
    ~Recorder() {
        ps_hints_done(&h);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    const PS_Dimension& dim(int d) const { return h.dimension[d]; }
    std::vector<int> bits(const PS_Mask& m) const {
        std::vector<int> out;
        for (uint32_t i = 0; i < m.num_bits; ++i)
            if (m.bytes[i >> 3] & (0x80 >> (i & 7))) out.push_back(static_cast<int>(i));
        return out;
    }
    std::vector<int> stems(int d) const {
        std::vector<int> out;
        for (uint32_t i = 0; i < dim(d).hints.num_hints; ++i) {
            out.push_back(dim(d).hints.hints[i].pos);
            out.push_back(dim(d).hints.hints[i].len);
        }
        return out;
    }
};

std::vector<GH_Fixed> fixed(std::vector<int> v) {
    std::vector<GH_Fixed> out;
    for (int x : v) out.push_back(x * 65536);
    return out;
}

TEST(PsHintsTest, Type2StemsFromRunningSums) {
    Recorder r;
    t2_hints_open(&r.h);
    auto c = fixed({10, 20, 30, 40});
    t2_hints_stems(&r.h, 1, 2, c.data());
    EXPECT_EQ(r.stems(1), (std::vector<int>{10, 20, 60, 40}));

    // 20 stems go in two batches, the second continuing the sum from the 33rd value.
    std::vector<int> v;
    for (int i = 0; i < 40; ++i) v.push_back(i % 2 ? 5 : 10);
    auto many = fixed(v);
    t2_hints_stems(&r.h, 0, 20, many.data());
    ASSERT_EQ(r.dim(0).hints.num_hints, 20u);
    EXPECT_EQ(r.dim(0).hints.hints[16].pos, 16 * 15 + 10);
    EXPECT_EQ(r.dim(0).hints.hints[19].pos, 19 * 15 + 10);
    EXPECT_EQ(r.dim(0).hints.hints[19].len, 5);

    // Ghost stems.
    Recorder g;
    t2_hints_open(&g.h);
    auto ghosts = fixed({100, -21, 0, -20});  // edges 100/79, then 79/59
    t2_hints_stems(&g.h, 1, 2, ghosts.data());
    ASSERT_EQ(g.dim(1).hints.num_hints, 2u);
    EXPECT_EQ(g.dim(1).hints.hints[0].pos, 79);
    EXPECT_EQ(g.dim(1).hints.hints[0].len, 0);
    EXPECT_EQ(g.dim(1).hints.hints[0].flags, PS_HINT_FLAG_GHOST | PS_HINT_FLAG_BOTTOM);
    EXPECT_EQ(g.dim(1).hints.hints[1].pos, 79);
    EXPECT_EQ(g.dim(1).hints.hints[1].flags, PS_HINT_FLAG_GHOST);
}

TEST(PsHintsTest, HintMasksAndEndPoints) {
    Recorder r;
    t2_hints_open(&r.h);
    auto h = fixed({0, 10, 20, 10, 20, 10});
    auto v = fixed({0, 10, 20, 10});
    t2_hints_stems(&r.h, 1, 3, h.data());
    t2_hints_stems(&r.h, 0, 2, v.data());
    const uint8_t mask = 0xA8;  // bits 0, 2, 4
    ps_hints_t2mask(&r.h, 0, 5, &mask);
    ps_hints_t2mask(&r.h, 12, 4, &mask);  // wrong size: ignored
    ps_hints_t2mask(&r.h, 12, 5, &mask);
    ps_hints_t2mask(&r.h, 30, 5, &mask);
    EXPECT_EQ(ps_hints_close(&r.h, 45), 0);
    for (int d = 0; d < 2; ++d) {
        const PS_Mask_Table& m = r.dim(d).masks;
        ASSERT_EQ(m.num_masks, 4u);
        const uint32_t ends[4] = {0, 12, 30, 45};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(m.masks[i].end_point, ends[i]);
    }
    EXPECT_EQ(r.bits(r.dim(1).masks.masks[1]), (std::vector<int>{0, 2}));
    EXPECT_EQ(r.bits(r.dim(0).masks.masks[1]), (std::vector<int>{1}));
    EXPECT_EQ(r.bits(r.dim(1).masks.masks[0]), (std::vector<int>{0, 1, 2}));  // declarations
}

TEST(PsHintsTest, CounterMaskLeavesTheHintMaskInForce) {
    Recorder r;
    t2_hints_open(&r.h);
    auto h = fixed({0, 10, 20, 10});
    auto v = fixed({0, 10});
    t2_hints_stems(&r.h, 1, 2, h.data());
    t2_hints_stems(&r.h, 0, 1, v.data());
    const uint8_t hint = 0x40;  // horizontal stem 1 only
    ps_hints_t2mask(&r.h, 0, 3, &hint);
    const uint8_t counter = 0xE0;  // all three
    ps_hints_t2counter(&r.h, 3, &counter);
    EXPECT_EQ(ps_hints_close(&r.h, 20), 0);
    const PS_Mask_Table& m = r.dim(1).masks;
    ASSERT_EQ(m.num_masks, 2u);
    EXPECT_EQ(m.masks[1].end_point, 20u);
    EXPECT_EQ(r.bits(m.masks[1]), (std::vector<int>{1}));
    ASSERT_EQ(r.dim(1).counters.num_masks, 1u);
    EXPECT_EQ(r.bits(r.dim(1).counters.masks[0]), (std::vector<int>{0, 1}));
    ASSERT_EQ(r.dim(0).counters.num_masks, 1u);
    EXPECT_EQ(r.bits(r.dim(0).counters.masks[0]), (std::vector<int>{0}));
}

TEST(PsHintsTest, StemDeclaredTwice) {
    // Type 1: one stem whose bit is set twice.
    Recorder t1;
    t1_hints_open(&t1.h);
    auto s = fixed({10, 20});
    t1_hints_stem(&t1.h, 1, s.data());
    t1_hints_stem(&t1.h, 1, s.data());
    EXPECT_EQ(t1.stems(1), (std::vector<int>{10, 20}));
    EXPECT_EQ(t1.bits(t1.dim(1).masks.masks[0]), (std::vector<int>{0}));

    // Type 2: the hint mask numbers every declaration, so both keep their bit positions and a
    // later hintmask of three bits still applies.
    Recorder t2;
    t2_hints_open(&t2.h);
    auto h = fixed({10, 20, -20, 20});  // (10, 20) twice
    auto v = fixed({5, 5});
    t2_hints_stems(&t2.h, 1, 2, h.data());
    t2_hints_stems(&t2.h, 0, 1, v.data());
    EXPECT_EQ(t2.stems(1), (std::vector<int>{10, 20, 10, 20}));
    const uint8_t mask = 0x60;  // second horizontal declaration and the vertical stem
    ps_hints_t2mask(&t2.h, 4, 3, &mask);
    EXPECT_EQ(ps_hints_close(&t2.h, 8), 0);
    ASSERT_EQ(t2.dim(1).masks.num_masks, 2u);
    EXPECT_EQ(t2.bits(t2.dim(1).masks.masks[1]), (std::vector<int>{1}));
    EXPECT_EQ(t2.bits(t2.dim(0).masks.masks[1]), (std::vector<int>{0}));
}

TEST(PsHintsTest, Stem3CountersResetAndErrors) {
    Recorder r;
    t1_hints_open(&r.h);
    auto a = fixed({0, 10, 40, 10, 80, 10});
    auto b = fixed({80, 10, 120, 10, 160, 10});
    ps_hints_t1stem3(&r.h, 0, a.data());
    ps_hints_t1stem3(&r.h, 0, b.data());
    ps_hints_t1reset(&r.h, 7);
    EXPECT_EQ(ps_hints_close(&r.h, 9), 0);
    ASSERT_EQ(r.dim(0).counters.num_masks, 1u);
    EXPECT_EQ(r.bits(r.dim(0).counters.masks[0]), (std::vector<int>{0, 1, 2, 3, 4}));
    ASSERT_EQ(r.dim(0).masks.num_masks, 2u);
    EXPECT_EQ(r.dim(0).masks.masks[0].end_point, 7u);
    ASSERT_EQ(r.dim(1).masks.num_masks, 1u);  // the reset's new mask, closed at 9
    EXPECT_EQ(r.dim(1).masks.masks[0].end_point, 9u);

    // A new glyph reusing the storage sees none of the old bits.
    t1_hints_open(&r.h);
    auto c = fixed({0, 10, 40, 10, 80, 10});
    ps_hints_t1stem3(&r.h, 0, c.data());
    auto one = fixed({200, 10});
    t1_hints_stem(&r.h, 0, one.data());
    ps_hints_t1reset(&r.h, 3);
    t1_hints_stem(&r.h, 0, one.data());
    EXPECT_EQ(ps_hints_close(&r.h, 9), 0);
    EXPECT_EQ(r.bits(r.dim(0).masks.masks[1]), (std::vector<int>{3}));

    // Type 1 calls in a Type 2 recording fail it.
    t2_hints_open(&r.h);
    ps_hints_t1reset(&r.h, 3);
    EXPECT_EQ(ps_hints_close(&r.h, 3), GH_Err_Invalid_Argument);

    // A failed first stem allocation is reported at close.
    Recorder oom;
    oom.mem.fail_at = 0;
    t1_hints_open(&oom.h);
    t1_hints_stem(&oom.h, 0, one.data());
    t1_hints_stem(&oom.h, 0, one.data());
    EXPECT_EQ(ps_hints_close(&oom.h, 3), GH_Err_Out_Of_Memory);
}

// ---------------------------------------------------------------------------------------------
// Fitting

struct Outline {
    std::vector<GH_Vector> points;
    std::vector<uint8_t> tags;
    std::vector<int16_t> contours;
    GH_Outline rec{};
    void add(std::vector<GH_Vector> pts, std::vector<uint8_t> t = {}) {
        for (size_t i = 0; i < pts.size(); ++i) {
            points.push_back(pts[i]);
            tags.push_back(t.empty() ? GH_CURVE_TAG_ON : t[i]);
        }
        contours.push_back(static_cast<int16_t>(points.size() - 1));
    }
    // A counter-clockwise rectangle.
    void rect(int x0, int y0, int x1, int y1) { add({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }
    GH_Outline* get() {
        rec.n_points = static_cast<int16_t>(points.size());
        rec.n_contours = static_cast<int16_t>(contours.size());
        rec.points = points.data();
        rec.tags = tags.data();
        rec.contours = contours.data();
        return &rec;
    }
};

// Fits a rectangle with one stem over it in the given dimension.
std::pair<GH_Pos, GH_Pos> fit_rect_stem(int dim, int pos, int len, GH_Render_Mode mode,
                                        PS_PrivateRec p, GH_Fixed scale = 0x10000) {
    Globals gl(p);
    psh_globals_set_scale(gl.g, scale, scale, 0, 0);
    Recorder r;
    t1_hints_open(&r.h);
    auto s = fixed({pos, len});
    t1_hints_stem(&r.h, static_cast<uint32_t>(dim), s.data());
    Outline o;
    if (dim == 0)
        o.rect(pos, -300, pos + len, 300);
    else
        o.rect(-300, pos, 300, pos + len);
    EXPECT_EQ(ps_hints_close(&r.h, 4), 0);
    EXPECT_EQ(ps_hints_apply(&r.h, o.get(), gl.g, mode), 0);
    if (dim == 0) return {o.points[0].x, o.points[1].x};
    return {o.points[0].y, o.points[2].y};
}

TEST(PshFitTest, StemWidthsAndPositions) {
    struct Case {
        const char* name;
        GH_Render_Mode mode;
        int pos, len, stdw;
        GH_Pos left, right;
    } cases[] = {
        {"40 becomes one pixel over its centre", GH_RENDER_MODE_NORMAL, 70, 40, 0, 64, 128},
        {"thin stem to the nearer left grid line", GH_RENDER_MODE_NORMAL, 10, 20, 0, 0, 20},
        {"thin stem to the grid line at its right", GH_RENDER_MODE_NORMAL, 50, 20, 0, 64, 84},
        {"100 with standard 96", GH_RENDER_MODE_NORMAL, 0, 100, 96, 0, 118},
        {"200 rounds to 192", GH_RENDER_MODE_NORMAL, 0, 200, 0, 0, 192},
        {"standard 40 gives 48, then 54", GH_RENDER_MODE_NORMAL, 0, 70, 40, 0, 54},
        {"mono 70 centred on a pixel centre", GH_RENDER_MODE_MONO, 100, 70, 0, 128, 192},
        {"mono 130 centred on a pixel edge", GH_RENDER_MODE_MONO, 0, 130, 0, 0, 128},
        {"light keeps the width, snaps an edge", GH_RENDER_MODE_LIGHT, 10, 100, 0, 0, 100},
    };
    for (const Case& c : cases) {
        PS_PrivateRec p{};
        p.standard_height[0] = static_cast<uint16_t>(c.stdw);  // StdVW: vertical stems
        auto got = fit_rect_stem(0, c.pos, c.len, c.mode, p);
        EXPECT_EQ(got.first, c.left) << c.name;
        EXPECT_EQ(got.second, c.right) << c.name;
    }
}

TEST(PshFitTest, HorizontalStemBottomAlignsToZone) {
    // Bottom at 2, inside the zone -16..1 widened by fuzz: aligned to the zone's reference 0
    // instead of the grid line at one pixel that plain fitting gives; the top keeps the
    // scaled height.
    auto got = fit_rect_stem(1, 2, 48, GH_RENDER_MODE_NORMAL, private_with_blues({-15, 0}, 1),
                             0x10000 * 20);
    EXPECT_EQ(got.first, 0);
    EXPECT_EQ(got.second, 960);
    auto plain = fit_rect_stem(1, 2, 48, GH_RENDER_MODE_NORMAL, PS_PrivateRec{}, 0x10000 * 20);
    EXPECT_EQ(plain.first, 64);
}

TEST(PshFitTest, UnhintedScalingAndXHeight) {
    struct Case {
        const char* name;
        std::vector<int16_t> blues;
        GH_Fixed x_delta;
        GH_Pos right, top;
    } cases[] = {
        {"no stems: scaled and offset", {}, 5, 1005, 800},
        {"reference 330 rounds down: x narrows", {-10, 0, 330, 340}, 0, 980, 800},
        {"reference 300 rounds up: x kept", {-10, 0, 300, 310}, 0, 1000, 800},
    };
    for (const Case& c : cases) {
        Globals gl(private_with_blues(c.blues));
        psh_globals_set_scale(gl.g, 0x10000, 0x10000, c.x_delta, 0);
        Recorder r;
        t1_hints_open(&r.h);
        EXPECT_EQ(ps_hints_close(&r.h, 4), 0);
        Outline o;
        o.rect(0, 100, 1000, 800);
        EXPECT_EQ(ps_hints_apply(&r.h, o.get(), gl.g, GH_RENDER_MODE_NORMAL), 0);
        EXPECT_EQ(o.points[1].x, c.right) << c.name;
        EXPECT_EQ(o.points[2].y, c.top) << c.name;
        EXPECT_EQ(gl.g->dimension[0].scale_mult, 0x10000) << c.name;  // scales given back
    }
    // An outline without contours is left alone.
    Globals gl(PS_PrivateRec{});
    Recorder r;
    GH_Outline empty{};
    EXPECT_EQ(ps_hints_apply(&r.h, &empty, gl.g, GH_RENDER_MODE_NORMAL), 0);
}

TEST(PshFitTest, OneFittedPointTranslatesItsContour) {
    Globals gl(PS_PrivateRec{});
    psh_globals_set_scale(gl.g, 0x20000, 0x20000, 0, 0);
    Recorder r;
    t1_hints_open(&r.h);
    auto s = fixed({100, 100});
    t1_hints_stem(&r.h, 0, s.data());
    EXPECT_EQ(ps_hints_close(&r.h, 3), 0);
    Outline o;
    // Only the on-curve point lies on the stem's left edge, coming down onto it.
    o.add({{140, 600}, {100, 0}, {400, 300}},
          {GH_CURVE_TAG_CUBIC, GH_CURVE_TAG_ON, GH_CURVE_TAG_CUBIC});
    EXPECT_EQ(ps_hints_apply(&r.h, o.get(), gl.g, GH_RENDER_MODE_NORMAL), 0);
    // The stem (200 wide at 200) fits to 192 at 192: the contour moves 8 to the left.
    EXPECT_EQ(o.points[1].x, 192);
    EXPECT_EQ(o.points[0].x, 272);
    EXPECT_EQ(o.points[2].x, 792);
    EXPECT_EQ(o.points[0].y, 1200);
}

// Stem A (at 30, 100 wide) fits to 10..128, its right edge on the grid; stem B (at 110, 40
// wide) overlaps it and covers the pixel 128..192 alone, or 64..128 when placed from A's
// centre.
// B follows A only where the two hold together for some points: the first Type 2 mask,
// which holds every stem, counts only when points are drawn under it.
TEST(PshFitTest, StemsFollowOnlyStemsOfTheirOwnMasks) {
    const uint8_t a_only = 0x80, b_only = 0x40, both = 0xC0;
    struct Case {
        const char* name;
        int type;                    // 1 or 2
        uint32_t replace_at;         // the Type 1 reset, or the first Type 2 mask
        std::vector<uint8_t> masks;  // Type 2: the first at replace_at, the second at 4
        GH_Pos b_left;
    } cases[] = {
        {"Type 1 stems of two masks", 1, 4, {}, 128},
        {"Type 2 stems of two masks", 2, 0, {a_only, b_only}, 128},
        {"Type 2 masks after points under all stems", 2, 4, {a_only, b_only}, 64},
        {"Type 2 stems in one mask", 2, 0, {both}, 64},
        {"Type 2 stems without masks", 2, 0, {}, 64},
    };
    for (const Case& c : cases) {
        Globals gl(PS_PrivateRec{});
        psh_globals_set_scale(gl.g, 0x10000, 0x10000, 0, 0);
        Recorder r;
        auto a = fixed({30, 100}), b = fixed({110, 40});
        if (c.type == 1) {
            t1_hints_open(&r.h);
            t1_hints_stem(&r.h, 0, a.data());
            ps_hints_t1reset(&r.h, c.replace_at);
            t1_hints_stem(&r.h, 0, b.data());
        } else {
            t2_hints_open(&r.h);
            auto edges = fixed({30, 100, -20, 40});  // deltas from the previous edge
            t2_hints_stems(&r.h, 0, 2, edges.data());
            for (size_t k = 0; k < c.masks.size(); ++k)
                ps_hints_t2mask(&r.h, k == 0 ? c.replace_at : 4, 2, &c.masks[k]);
        }
        Outline o;
        o.rect(30, 0, 130, 300);
        o.rect(110, 400, 150, 700);
        EXPECT_EQ(ps_hints_close(&r.h, 8), 0) << c.name;
        EXPECT_EQ(ps_hints_apply(&r.h, o.get(), gl.g, GH_RENDER_MODE_NORMAL), 0) << c.name;
        EXPECT_EQ(o.points[0].x, 10) << c.name;
        EXPECT_EQ(o.points[1].x, 128) << c.name;
        EXPECT_EQ(o.points[4].x, c.b_left) << c.name;
        EXPECT_EQ(o.points[5].x, c.b_left + 64) << c.name;
    }
}

// On a convex contour every turn goes the same way: its smooth points on horizontal tangents
// follow their own contour between its fitted sides. Where a curve turns the other way, the
// smooth point there is fitted between the strong points around it, here the edges of a bar
// drawn inside.
TEST(PshFitTest, SmoothPointsFollowTheirContourUnlessAtAnInflection) {
    const uint8_t c = GH_CURVE_TAG_CUBIC, n = GH_CURVE_TAG_ON;
    struct Case {
        const char* name;
        std::vector<GH_Vector> points;
        std::vector<uint8_t> tags;
        size_t point;  // a smooth point at x = 300 on a horizontal tangent
        GH_Pos x;
    } cases[] = {
        // Counter-clockwise, from the bottom: 300 of 600 between the sides fitted to 0 and 640.
        {"ellipse",
         {{300, 0},
          {466, 0},
          {600, 90},
          {600, 200},
          {600, 310},
          {466, 400},
          {300, 400},
          {134, 400},
          {0, 310},
          {0, 200},
          {0, 90},
          {134, 0}},
         {n, c, c, n, c, c, n, c, c, n, c, c},
         6,
         320},
        // A top edge bulging up, then down: 50 of 100 between the bar's edges fitted to 266
        // and 384.
        {"wave",
         {{0, 0},
          {600, 0},
          {600, 400},
          {600, 480},
          {400, 400},
          {300, 400},
          {200, 400},
          {0, 320},
          {0, 400}},
         {n, n, n, c, c, n, c, c, n},
         5,
         325},
    };
    for (const Case& k : cases) {
        Globals gl(PS_PrivateRec{});
        psh_globals_set_scale(gl.g, 0x11800, 0x11800, 0, 0);  // 1.09375
        Recorder r;
        t1_hints_open(&r.h);
        for (std::vector<GH_Fixed> stem : {fixed({0, 80}), fixed({520, 80}), fixed({250, 100})})
            t1_hints_stem(&r.h, 0, stem.data());
        Outline o;
        o.add(k.points, k.tags);
        o.rect(250, 100, 350, 300);
        EXPECT_EQ(ps_hints_close(&r.h, static_cast<uint32_t>(o.points.size())), 0);
        EXPECT_EQ(ps_hints_apply(&r.h, o.get(), gl.g, GH_RENDER_MODE_NORMAL), 0);
        EXPECT_EQ(o.points[k.point].x, k.x) << k.name;
    }
}

TEST(PshFitTest, AllocationFailureLeavesNothingBehind) {
    for (long fail = 0; fail < 8; ++fail) {
        Globals gl(PS_PrivateRec{});
        psh_globals_set_scale(gl.g, 0x10000, 0x10000, 0, 0);
        Recorder r;
        t1_hints_open(&r.h);
        auto s = fixed({0, 100});
        t1_hints_stem(&r.h, 0, s.data());
        ps_hints_close(&r.h, 4);
        Outline o;
        o.rect(0, 0, 100, 100);
        r.mem.fail_at = r.mem.allocations + fail;
        const GH_Error e = ps_hints_apply(&r.h, o.get(), gl.g, GH_RENDER_MODE_NORMAL);
        EXPECT_TRUE(e == 0 || e == GH_Err_Out_Of_Memory);
    }
}

}  // namespace

namespace {

TEST(PshModuleTest, DefaultListHandsOutTheRecordsOverTheModulesRecording) {
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_Init_Glyphane(&lib), 0);
    GH_Module m = GH_Get_Module(lib, "pshinter");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GH_Get_Module_Interface(lib, "pshinter"), &pshinter_interface);
    auto* hinter = reinterpret_cast<PS_Hinter_Module>(m);
    const T1_Hints_FuncsRec* t1 = pshinter_interface.get_t1_funcs(m);
    const T2_Hints_FuncsRec* t2 = pshinter_interface.get_t2_funcs(m);
    EXPECT_EQ(t1->hints, &hinter->ps_hints);
    EXPECT_EQ(t2->hints, &hinter->ps_hints);
    EXPECT_EQ(pshinter_interface.get_globals_funcs(m)->create, &psh_globals_new);
    // A Type 2 recording through the record, kept in the module's storage until it goes.
    t2->open(t2->hints);
    GH_Fixed stem[2] = {10 << 16, 20 << 16};
    t2->stems(t2->hints, 1, 1, stem);
    EXPECT_EQ(t2->close(t2->hints, 0), 0);
    EXPECT_EQ(hinter->ps_hints.dimension[1].hints.num_hints, 1u);
    EXPECT_EQ(GH_Done_Glyphane(lib), 0);
}

}  // namespace
