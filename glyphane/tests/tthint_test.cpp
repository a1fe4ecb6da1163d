// TrueType hinting: the point instructions on hand-assembled programs (one case table per
// family, expected points worked out by hand), the size's bytecode state and the hinted load on
// built fonts, and whole real fonts loaded hinted.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "suite/test_support.h"
#include "tests/support/counting_memory.h"
#include "tests/support/font_builder.h"
#include "tests/support/paths.h"
#include "tests/support/tt_assembler.h"
#include "tests/support/tt_context.h"

static bool operator==(const GH_Vector& a, const GH_Vector& b) {
    return a.x == b.x && a.y == b.y;
}

namespace {

using glyphane_test::BytecodeContext;
using glyphane_test::tt_assemble;
using Points = std::vector<GH_Vector>;

std::string show(const Points& pts) {
    std::string s;
    for (const auto& p : pts) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ") ";
    return s;
}

// A program on a glyph zone, the points after it and, when given, the stack.
struct PointCase {
    std::string source;
    Points after;
    std::vector<int32_t> stack = {};
};

// Four glyph points (26.6, unscaled positions equal to them): 0 at the origin, 1 at x 10, 2 at
// x 200, 3 at (100, 100); one contour unless `contours` says otherwise.
const Points kFour = {{0, 0}, {10, 0}, {200, 0}, {100, 100}};

void run_point_cases(const std::vector<PointCase>& cases, const Points& zone = kFour,
                     const std::vector<uint16_t>& contours = {3}, uint16_t ppem = 20) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        BytecodeContext ctx(ppem, ppem);
        ASSERT_TRUE(ctx.ok());
        ctx.cvt[0] = 100;
        ctx.cvt[1] = 300;
        ctx.glyph_cur = zone;
        ctx.glyph_contours = contours;
        ASSERT_EQ(ctx.run(tt_assemble(c.source)), 0);
        EXPECT_EQ(ctx.glyph_cur, c.after) << show(ctx.glyph_cur);
        if (!c.stack.empty()) {
            EXPECT_EQ(ctx.stack(), c.stack);
        }
    }
}

TEST(PointInstructionTest, MeasuresAndMoves) {
    const Points same = kFour;
    run_point_cases({
        {"3 MDAP[1]", {{0, 0}, {10, 0}, {200, 0}, {128, 100}}},
        {"SVTCA[0] 3 MDAP[1]", {{0, 0}, {10, 0}, {200, 0}, {100, 128}}},
        {"3 MDAP[0]", same},
        // A point number is taken as 16 bits: 65537 is point 1, -1 no point.
        {"4096 1024 MUL 1 ADD MDAP[1]", {{0, 0}, {0, 0}, {200, 0}, {100, 100}}},
        {"-1 MDAP[1]", same},
        // MDRP 0xCC: 10 rounds to 0 and is raised to the minimum distance 64.
        {"0 SRP0 1 MDRP[12]", {{0, 0}, {64, 0}, {200, 0}, {100, 100}}},
        {"0 SRP0 1 MDRP[0]", same},
        // MIRP, cvt 100 against an unhinted 200 with cut-in 68: the unhinted distance when
        // gep0 = gep1, the control value when rp0 is in the twilight zone.
        {"0 SRP0 2 0 MIRP[4]", {{0, 0}, {10, 0}, {192, 0}, {100, 100}}},
        {"0 SZP0 0 SRP0 2 0 MIRP[4]", {{0, 0}, {10, 0}, {128, 0}, {100, 100}}},
        {"0 SRP0 2 1 MIRP[0]", {{0, 0}, {10, 0}, {300, 0}, {100, 100}}},
        // Control value -1 is 0: rounding, then the minimum distance.
        {"0 SRP0 1 -1 MIRP[12]", {{0, 0}, {64, 0}, {200, 0}, {100, 100}}},
        // Auto flip gives the control value the unhinted distance's sign.
        {"2 SRP0 1 0 MIRP[0]", {{0, 0}, {100, 0}, {200, 0}, {100, 100}}},
        {"FLIPOFF 2 SRP0 1 0 MIRP[0]", {{0, 0}, {300, 0}, {200, 0}, {100, 100}}},
        {"0 SRP0 3 50 MSIRP[1]", {{0, 0}, {10, 0}, {200, 0}, {50, 100}}},
        {"3 0 MIAP[1]", {{0, 0}, {10, 0}, {200, 0}, {128, 100}}},
        {"3 1 MIAP[1]", {{0, 0}, {10, 0}, {200, 0}, {128, 100}}},  // 300 is beyond the cut-in
        {"3 1 MIAP[0]", {{0, 0}, {10, 0}, {200, 0}, {300, 100}}},
        {"3 40 SCFS", {{0, 0}, {10, 0}, {200, 0}, {40, 100}}},
        {"0 SRP0 3 ALIGNRP", {{0, 0}, {10, 0}, {200, 0}, {0, 100}}},
        {"2 SLOOP 0 SRP0 2 3 ALIGNRP", {{0, 0}, {10, 0}, {0, 0}, {0, 100}}},
        {"1 2 ALIGNPTS", {{0, 0}, {105, 0}, {105, 0}, {100, 100}}},
        // Measuring: GC of the current and unhinted position, MD of both outlines.
        {"2 GC[0] SVTCA[0] 2 GC[0]", same, {200, 0}},
        {"2 0 MD[0] 0 2 MD[0] 2 1 MD[1]", same, {200, -200, 190}},
        {"3 MDAP[1] 3 0 MD[0] 3 0 MD[1] 3 GC[1]",
         {{0, 0}, {10, 0}, {200, 0}, {128, 100}},
         {128, 100, 100}},
        // MDRP and MIRP set the reference points: rp1 = rp0, rp2 = the point, rp0 with 0x10.
        {"0 SRP0 1 MDRP[20] 3 MDRP[4]", {{0, 0}, {0, 0}, {200, 0}, {64, 100}}},
    });
    // The twilight zone: MIRP and MIAP place the point along the freedom vector first.
    for (const char* source :
         {"0 SZPS 0 SRP0 1 0 MIRP[0] 1 GC[0] 1 GC[1]", "0 SZPS 1 0 MIAP[0] 1 GC[0] 1 GC[1]"}) {
        BytecodeContext ctx;
        ASSERT_TRUE(ctx.ok());
        ctx.cvt[0] = 100;
        ASSERT_EQ(ctx.run(tt_assemble(source)), 0);
        EXPECT_EQ(ctx.stack(), (std::vector<int32_t>{100, 100})) << source;
    }
}

TEST(PointInstructionTest, IntersectionsOfLines) {
    // ISECT point 4 of lines 0-1 and 2-3.
    const Points cross = {{0, 0}, {128, 128}, {0, 128}, {128, 0}, {500, 500}};
    const Points parallel = {{0, 0}, {128, 0}, {0, 64}, {128, 64}, {500, 500}};
    // Perpendicular lines whose 19 * |discriminant| passes 2^31: they meet at 0.
    const Points large = {{0, 0}, {92682, 0}, {0, -46341}, {0, 46341}, {500, 500}};
    auto with4 = [](Points p, GH_Vector v) {
        p[4] = v;
        return p;
    };
    run_point_cases({{"4 0 1 2 3 ISECT", with4(cross, {64, 64})}}, cross, {4});
    run_point_cases({{"4 0 1 2 3 ISECT", with4(parallel, {64, 32})}}, parallel, {4});
    run_point_cases({{"4 0 1 2 3 ISECT", with4(large, {0, 0})}}, large, {4});
}

TEST(PointInstructionTest, ShiftsAndInterpolation) {
    const Points same = kFour;
    // Two contours: 0-1 and 2-3. SHPIX moves point 0 by a pixel; the shifts follow it.
    run_point_cases(
        {
            {"0 64 SHPIX", {{64, 0}, {10, 0}, {200, 0}, {100, 100}}},
            {"2 SLOOP 1 2 64 SHPIX", {{0, 0}, {74, 0}, {264, 0}, {100, 100}}},
            {"0 64 SHPIX 0 SRP2 3 SHP[0]", {{64, 0}, {10, 0}, {200, 0}, {164, 100}}},
            {"0 64 SHPIX 0 SRP1 3 SHP[1]", {{64, 0}, {10, 0}, {200, 0}, {164, 100}}},
            {"0 64 SHPIX 0 SRP2 1 SHC[0]", {{64, 0}, {10, 0}, {264, 0}, {164, 100}}},
            {"0 64 SHPIX 0 SRP2 0 SHC[0]", {{64, 0}, {74, 0}, {200, 0}, {100, 100}}},
            {"0 64 SHPIX 0 SRP2 1 SHZ[0]", {{64, 0}, {74, 0}, {264, 0}, {164, 100}}},
            // IP: point 1 keeps its relative place between 0 and the moved 2.
            {"2 200 SHPIX 0 SRP1 2 SRP2 1 IP", {{0, 0}, {20, 0}, {400, 0}, {100, 100}}},
            {"2 200 SHPIX 0 SRP1 9 SRP2 1 IP", {{0, 0}, {10, 0}, {400, 0}, {100, 100}}},
        },
        kFour, {1, 3});
    // IUP on one contour: between touched points, after the last (wrapping to the first), one
    // touched point shifting the rest, none moving nothing, the other axis untouched.
    run_point_cases({
        {"0 64 SHPIX 2 128 SHPIX IUP[1]", {{64, 0}, {77, 0}, {328, 0}, {196, 100}}},
        {"1 64 SHPIX IUP[1]", {{64, 0}, {74, 0}, {264, 0}, {164, 100}}},
        {"IUP[1]", same},
        {"0 64 SHPIX IUP[0]", {{64, 0}, {10, 0}, {200, 0}, {100, 100}}},
    });
    // SHZ on the twilight zone shifts every twilight point but the reference.
    BytecodeContext ctx;
    ASSERT_TRUE(ctx.ok());
    ASSERT_EQ(ctx.run(tt_assemble("0 SZPS 1 64 SHPIX 1 SRP2 1 SHZ[0]")), 0);
    EXPECT_EQ(ctx.twilight_cur, (Points{{64, 0}, {64, 0}, {64, 0}, {64, 0}}));
    EXPECT_EQ(ctx.twilight_tags, (std::vector<uint8_t>{0, 0x08, 0, 0}));
}

TEST(PointInstructionTest, FlagsAndDeltas) {
    struct TagCase {
        std::string source;
        std::vector<uint8_t> tags;
    };
    for (const auto& c : std::vector<TagCase>{
             {"0 FLIPPT", {1, 0, 0, 0}},
             {"2 SLOOP 0 1 FLIPPT", {1, 1, 0, 0}},
             {"1 3 FLIPRGON", {0, 1, 1, 1}},
             {"1 3 FLIPRGON 2 2 FLIPRGOFF", {0, 1, 0, 1}},
             {"3 1 FLIPRGON", {0, 0, 0, 0}},
             {"0 64 SHPIX 1 64 SHPIX SVTCA[0] 1 64 SHPIX SVTCA[1] 0 UTP 1 UTP", {0, 0x10, 0, 0}},
             {"0 0 1 2 3 ISECT", {0x18, 0, 0, 0}},
         }) {
        SCOPED_TRACE(c.source);
        BytecodeContext ctx;
        ASSERT_TRUE(ctx.ok());
        ctx.glyph_cur = {{0, 0}, {10, 0}, {20, 0}, {30, 0}};
        ctx.glyph_contours = {3};
        ASSERT_EQ(ctx.run(tt_assemble(c.source)), 0);
        EXPECT_EQ(ctx.glyph_tags, c.tags);
    }
    // Delta exceptions at 12 ppem (delta base 9, shift 3): 0x37 is ppem 12, step -1/8 pixel.
    run_point_cases(
        {
            {"0x37 0 1 DELTAP1", {{-8, 0}, {10, 0}, {200, 0}, {100, 100}}},
            {"0x47 0 1 DELTAP1", kFour},
            {"0x37 0 1 DELTAP2", kFour},
            {"2 SDB 0xA7 0 1 DELTAP1", {{-8, 0}, {10, 0}, {200, 0}, {100, 100}}},
            {"0 SDS 0x3F 0 1 DELTAP1", {{512, 0}, {10, 0}, {200, 0}, {100, 100}}},
            {"0x37 0 0x3F 1 2 DELTAP1", {{-8, 0}, {74, 0}, {200, 0}, {100, 100}}},
            {"0x3F 0 1 DELTAC1 0 RCVT", kFour, {164}},
            {"-7 SDB 0x3F 0 1 DELTAC2 0 RCVT", kFour, {164}},
            // Two pairs asked for, one given: it applies and the stack is emptied.
            {"7 0x37 0 2 DELTAP1 DEPTH", {{-8, 0}, {10, 0}, {200, 0}, {100, 100}}, {0}},
        },
        kFour, {3}, 12);
}

// Programs with points or numbers outside their zones or tables: 0x86 (0x81 for FLIPPT and
// DELTA without enough values) when pedantic, nothing moved otherwise.
TEST(PointInstructionTest, ReferencesOutOfRange) {
    struct ErrorCase {
        std::string source;
        GH_Error error = GH_Err_Invalid_Reference;
    };
    const std::vector<ErrorCase> cases = {
        {"9 MDAP[1]"},
        {"9 0 MIAP[1]"},
        {"3 99 MIAP[1]"},
        {"0 SRP0 9 MDRP[4]"},
        {"9 SRP0 1 MDRP[4]"},
        {"0 SRP0 1 99 MIRP[4]"},
        {"0 SRP0 1 -2 MIRP[4]"},
        {"9 GC[0]"},
        {"9 0 MD[0]"},
        {"0 9 MD[1]"},
        {"9 5 SCFS"},
        {"0 SRP0 9 10 MSIRP[0]"},
        {"9 ALIGNRP"},
        {"9 SRP0 1 ALIGNRP"},
        {"9 0 ALIGNPTS"},
        {"9 0 1 2 3 ISECT"},
        {"0 0 1 2 9 ISECT"},
        {"9 64 SHPIX"},
        {"9 SRP2 1 SHP[0]"},
        {"5 SHC[0]"},
        {"2 SHZ[0]"},
        {"9 SRP1 1 IP"},
        {"0 SRP1 9 IP"},
        {"2 SLOOP 1 IP"},
        {"9 UTP"},
        {"9 FLIPPT"},
        {"3 SLOOP 1 2 FLIPPT", GH_Err_Too_Few_Arguments},
        {"0 9 FLIPRGON"},
        {"0x37 9 1 DELTAP1"},
        {"0x37 99 1 DELTAC1"},
        {"0 5 DELTAP1", GH_Err_Too_Few_Arguments},
    };
    for (const auto& c : cases) {
        for (bool pedantic : {true, false}) {
            SCOPED_TRACE(c.source + (pedantic ? " (pedantic)" : ""));
            BytecodeContext ctx(12, 12);
            ASSERT_TRUE(ctx.ok());
            ctx.glyph_cur = kFour;
            ctx.glyph_contours = {3};
            EXPECT_EQ(ctx.run(tt_assemble(c.source), {}, pedantic), pedantic ? c.error : 0);
            if (!pedantic) {
                EXPECT_EQ(ctx.glyph_cur, kFour);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The size's bytecode state and hinted loads of built fonts

using namespace glyphane_test::font_builder;

// Interpreter runs by code range (1 font program, 2 control-value program, 3 glyph program)
// seen by the debug hook.
std::array<int, 4> g_runs;

GH_Error counting_hook(void* arg) {
    auto* exc = static_cast<TT_ExecContext>(arg);
    if (exc->cur_range >= 1 && exc->cur_range <= 3) ++g_runs[exc->cur_range];
    return TT_RunIns(exc);
}

// One glyph, the rectangle (0, 0)-(530, 700) with the given program, in a font with a font
// program, a control-value program and two control values.
std::vector<uint8_t> hinted_font(const std::string& glyph_program, const std::string& prep = "",
                                 const std::string& fpgm = "0 FDEF ENDF",
                                 std::vector<std::vector<uint8_t>> more_glyphs = {}) {
    std::vector<std::vector<uint8_t>> glyphs = {
        simple_glyph({{0, 0}, {0, 700}, {530, 700}, {530, 0}}, tt_assemble(glyph_program))};
    glyphs.insert(glyphs.end(), more_glyphs.begin(), more_glyphs.end());
    std::vector<Table> extra = {{"cvt ", {0, 100, 1, 44}}};
    if (!fpgm.empty()) extra.push_back({"fpgm", tt_assemble(fpgm)});
    if (!prep.empty()) extra.push_back({"prep", tt_assemble(prep)});
    return glyph_font(glyphs, 3, 0, -1, extra);
}

struct HintEngine {
    glyphane_test::CountingMemory mem;
    GH_Library lib = nullptr;
    GH_Face face = nullptr;
    std::vector<uint8_t> font;
    explicit HintEngine(std::vector<uint8_t> bytes, bool hook = true) : font(std::move(bytes)) {
        g_runs = {};
        EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0);
        GH_Add_Default_Modules(lib);
        if (hook) GH_Set_Debug_Hook(lib, 0, counting_hook);
        EXPECT_EQ(
            GH_New_Memory_Face(lib, font.data(), static_cast<ptrdiff_t>(font.size()), 0, &face), 0);
        if (face) {
            EXPECT_EQ(GH_Set_Pixel_Sizes(face, 0, 20), 0);
        }
    }
    ~HintEngine() {
        if (face) GH_Done_Face(face);
        EXPECT_EQ(GH_Done_Library(lib), 0);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    std::vector<int32_t> xs(uint32_t glyph, uint32_t flags) {
        EXPECT_EQ(GH_Load_Glyph(face, glyph, flags), 0);
        const GH_Outline& o = face->glyph->outline;
        std::vector<int32_t> v;
        for (int i = 0; i < o.n_points; ++i) v.push_back(o.points[i].x);
        return v;
    }
};

TEST(HintedLoadTest, GlyphProgramsMoveTheOutline) {
    // At 20 ppem x scales by 1.28: 530 is 678, the left phantom point -13; the zone moves by 13
    // so that it lands on a pixel, and the program rounds points 3 and 0.
    HintEngine e(hinted_font("3 MDAP[1] 0 MDAP[1]"));
    ASSERT_TRUE(e.face);
    EXPECT_EQ(e.xs(0, GH_LOAD_DEFAULT), (std::vector<int32_t>{0, 13, 691, 704}));
    EXPECT_EQ(e.face->glyph->metrics.hori_advance, 640);
    EXPECT_EQ(e.face->glyph->outline.tags[0] & 0x04, 0x04);  // hinted by a program
    EXPECT_EQ(e.xs(0, GH_LOAD_NO_HINTING), (std::vector<int32_t>{13, 13, 691, 691}));
    EXPECT_EQ(e.face->glyph->outline.tags[0] & 0x04, 0);
    // A failing glyph program is dropped, except when pedantic.
    HintEngine f(hinted_font("0 0 DIV"));
    ASSERT_TRUE(f.face);
    EXPECT_EQ(GH_Load_Glyph(f.face, 0, GH_LOAD_DEFAULT), 0);
    EXPECT_EQ(GH_Load_Glyph(f.face, 0, GH_LOAD_PEDANTIC), GH_Err_Divide_By_Zero);
}

TEST(HintedLoadTest, CompositePrograms) {
    // Glyph 1 is two copies of glyph 0, 600 units apart; glyph 2 the same with a program that
    // shifts point 5 (the second copy's second point) by a pixel.
    const std::vector<uint8_t> program = tt_assemble("5 64 SHPIX");
    HintEngine e(hinted_font("", "", "0 FDEF ENDF",
                             {composite_glyph({{0, 0, 0}, {0, 600, 0}}),
                              composite_glyph({{0, 0, 0}, {0, 600, 0}}, &program)}));
    ASSERT_TRUE(e.face);
    std::vector<int32_t> expected = e.xs(1, GH_LOAD_DEFAULT);
    ASSERT_EQ(expected.size(), 8u);
    EXPECT_EQ(g_runs[3], 0);
    expected[5] += 64;
    EXPECT_EQ(e.xs(2, GH_LOAD_DEFAULT), expected);
    EXPECT_EQ(g_runs[3], 1);
    EXPECT_EQ(e.face->glyph->control_len, program.size());
}

TEST(HintedLoadTest, ProgramRunsPerSizeScalingAndTarget) {
    HintEngine e(hinted_font("3 MDAP[1]", "SVTCA[0]"));
    ASSERT_TRUE(e.face);
    auto load = [&](uint32_t flags) { EXPECT_EQ(GH_Load_Glyph(e.face, 0, flags), 0); };
    auto runs = [&](int fpgm, int prep, int glyph) {
        EXPECT_EQ(g_runs[1], fpgm);
        EXPECT_EQ(g_runs[2], prep);
        EXPECT_EQ(g_runs[3], glyph);
    };
    load(GH_LOAD_DEFAULT);
    runs(1, 1, 1);
    load(GH_LOAD_DEFAULT);
    runs(1, 1, 2);
    load(GH_LOAD_TARGET_MONO);
    runs(1, 2, 3);
    load(GH_LOAD_TARGET_MONO);
    runs(1, 2, 4);
    load(GH_LOAD_DEFAULT);
    runs(1, 3, 5);
    load(GH_LOAD_NO_HINTING);
    runs(1, 3, 5);
    ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 16), 0);
    load(GH_LOAD_DEFAULT);
    runs(1, 4, 6);
    // A second size has its own state.
    GH_Size size1 = e.face->size, size2 = nullptr;
    ASSERT_EQ(GH_New_Size(e.face, &size2), 0);
    ASSERT_EQ(GH_Activate_Size(size2), 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 16), 0);
    load(GH_LOAD_DEFAULT);
    runs(2, 5, 7);
    // Each size keeps the target its control values were made for.
    load(GH_LOAD_TARGET_MONO);
    runs(2, 6, 8);
    ASSERT_EQ(GH_Activate_Size(size1), 0);
    load(GH_LOAD_DEFAULT);
    runs(2, 6, 9);
}

TEST(HintedLoadTest, HookTakesEffectWhenASizeCreatesItsState) {
    HintEngine e(hinted_font("3 MDAP[1]", "SVTCA[0]"), false);
    ASSERT_TRUE(e.face);
    ASSERT_EQ(GH_Load_Glyph(e.face, 0, GH_LOAD_DEFAULT), 0);
    GH_Set_Debug_Hook(e.lib, 0, counting_hook);
    ASSERT_EQ(GH_Load_Glyph(e.face, 0, GH_LOAD_TARGET_MONO), 0);
    EXPECT_EQ(g_runs, (std::array<int, 4>{}));
    GH_Size size2 = nullptr;
    ASSERT_EQ(GH_New_Size(e.face, &size2), 0);
    ASSERT_EQ(GH_Activate_Size(size2), 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 16), 0);
    ASSERT_EQ(GH_Load_Glyph(e.face, 0, GH_LOAD_DEFAULT), 0);
    EXPECT_EQ(g_runs, (std::array<int, 4>{0, 1, 1, 1}));
}

// A failing font or control-value program: non-pedantic loads of that size are unhinted and
// succeed without running the program again until the size is rescaled; pedantic loads run it
// and get its error.
TEST(HintedLoadTest, FailingSizeProgramsUntilRescaling) {
    for (int range : {1, 2}) {
        SCOPED_TRACE(range == 1 ? "font program" : "control-value program");
        HintEngine e(range == 1 ? hinted_font("3 MDAP[1]", "SVTCA[0]", "0 0 DIV")
                                : hinted_font("3 MDAP[1]", "0 0 DIV"));
        ASSERT_TRUE(e.face);
        const std::vector<int32_t> unhinted = e.xs(0, GH_LOAD_NO_HINTING);
        EXPECT_EQ(e.xs(0, GH_LOAD_DEFAULT), unhinted);
        EXPECT_EQ(g_runs[range], 1);
        EXPECT_EQ(e.xs(0, GH_LOAD_DEFAULT), unhinted);
        EXPECT_EQ(g_runs[range], 1);
        EXPECT_EQ(g_runs[3], 0);
        EXPECT_EQ(GH_Load_Glyph(e.face, 0, GH_LOAD_PEDANTIC), GH_Err_Divide_By_Zero);
        EXPECT_EQ(g_runs[range], 2);
        EXPECT_EQ(e.xs(0, GH_LOAD_DEFAULT), unhinted);
        EXPECT_EQ(g_runs[range], 2);
        ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 21), 0);
        EXPECT_EQ(GH_Load_Glyph(e.face, 0, GH_LOAD_DEFAULT), 0);
        EXPECT_EQ(g_runs[range], 3);
    }
}

TEST(HintedLoadTest, InstructControlAndScanType) {
    struct Case {
        std::string prep;
        int32_t dropout_flags;
        bool hinted;
    };
    const std::vector<Case> cases = {
        {"", GH_OUTLINE_IGNORE_DROPOUTS, true},
        {"511 SCANCTRL 0 SCANTYPE", GH_OUTLINE_INCLUDE_STUBS, true},
        {"511 SCANCTRL 1 SCANTYPE", 0, true},
        {"511 SCANCTRL 4 SCANTYPE", GH_OUTLINE_SMART_DROPOUTS | GH_OUTLINE_INCLUDE_STUBS, true},
        {"511 SCANCTRL 5 SCANTYPE", GH_OUTLINE_SMART_DROPOUTS, true},
        {"511 SCANCTRL 2 SCANTYPE", GH_OUTLINE_IGNORE_DROPOUTS, true},
        // Instruct control 1: glyph programs off, the scan type still applies.
        {"1 1 INSTCTRL 511 SCANCTRL 5 SCANTYPE", GH_OUTLINE_SMART_DROPOUTS, false},
        // Instruct control 2: glyph programs start from the default state.
        {"1 2 INSTCTRL 511 SCANCTRL 5 SCANTYPE", GH_OUTLINE_IGNORE_DROPOUTS, true},
    };
    const int32_t dropout_mask =
        GH_OUTLINE_IGNORE_DROPOUTS | GH_OUTLINE_SMART_DROPOUTS | GH_OUTLINE_INCLUDE_STUBS;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prep);
        HintEngine e(hinted_font("3 MDAP[1]", c.prep.empty() ? "SVTCA[0]" : c.prep));
        ASSERT_TRUE(e.face);
        const std::vector<int32_t> xs = e.xs(0, GH_LOAD_DEFAULT);
        EXPECT_EQ(e.face->glyph->outline.flags & dropout_mask, c.dropout_flags);
        EXPECT_EQ(xs[3], c.hinted ? 704 : 691);
        EXPECT_EQ(g_runs[3], c.hinted ? 1 : 0);
    }
}

// Composites that fan out (each level 16 copies of the one below, down to an empty glyph)
// would read 16^8 components: a load reads a bounded number of component records.
TEST(HintedLoadTest, FanningCompositesAreBounded) {
    std::vector<std::vector<uint8_t>> glyphs = {{}};
    for (int level = 1; level <= 8; ++level)
        glyphs.push_back(composite_glyph(std::vector<std::array<int, 3>>(16, {level - 1, 0, 0})));
    std::vector<uint8_t> font = glyph_font(glyphs, 10);
    HintEngine e(font, false);
    ASSERT_TRUE(e.face);
    EXPECT_EQ(GH_Load_Glyph(e.face, 2, GH_LOAD_DEFAULT), 0);  // 16 + 256 records
    EXPECT_EQ(GH_Load_Glyph(e.face, 8, GH_LOAD_DEFAULT), GH_Err_Invalid_Composite);
    EXPECT_EQ(GH_Load_Glyph(e.face, 8, GH_LOAD_NO_HINTING), GH_Err_Invalid_Composite);
}

// ---------------------------------------------------------------------------------------------
// Real fonts

// Where the fonts' own bytecode fails in pedantic loads: (code range, offset, opcode, error).
using Site = std::tuple<int, uint32_t, int, GH_Error>;
std::set<Site> g_sites;

GH_Error site_hook(void* arg) {
    auto* exc = static_cast<TT_ExecContext>(arg);
    const GH_Error error = TT_RunIns(exc);
    if (error && exc->pedantic_hinting)
        g_sites.insert({exc->cur_range, exc->IP, exc->opcode, error});
    return error;
}

struct WholeFont {
    const char* path;
    int step;  // every glyph, or every n-th
    std::set<Site> pedantic_sites;
};

void PrintTo(const WholeFont& font, std::ostream* os) {
    *os << font.path;
}

class WholeFontTest : public testing::TestWithParam<WholeFont> {};

// Every glyph loads hinted at 9, 12, 16, 24 and 48 ppem, gray and mono; pedantic loads fail
// only where the font's own programs do.
TEST_P(WholeFontTest, LoadsHinted) {
    const WholeFont& wf = GetParam();
    glyphane_test::CountingMemory mem;
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_New_Library(mem.memory(), &lib), 0);
    GH_Add_Default_Modules(lib);
    GH_Set_Debug_Hook(lib, 0, site_hook);
    g_sites.clear();
    // From memory: a file stream allocates for each glyph's frame.
    const std::vector<uint8_t> data = suite::test::read_file(wf.path);
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face),
              0);
    std::map<GH_Error, int> pedantic;
    for (int ppem : {9, 12, 16, 24, 48}) {
        ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, static_cast<uint32_t>(ppem)), 0);
        for (uint32_t target : {GH_LOAD_TARGET_NORMAL, GH_LOAD_TARGET_MONO}) {
            for (int32_t g = 0; g < face->num_glyphs; g += wf.step) {
                const auto glyph = static_cast<uint32_t>(g);
                ASSERT_EQ(GH_Load_Glyph(face, glyph, target), 0) << g << " at " << ppem;
                const GH_Error error = GH_Load_Glyph(face, glyph, target | GH_LOAD_PEDANTIC);
                if (error) ++pedantic[error];
            }
        }
    }
    for (const auto& [error, count] : pedantic)
        std::printf("%s: %d pedantic loads fail with 0x%X\n", wf.path, count, error);
    EXPECT_EQ(g_sites, wf.pedantic_sites);
    for (const auto& [range, ip, opcode, error] : g_sites)
        std::printf("  range %d offset %u opcode 0x%02X error 0x%X\n", range, ip, opcode, error);
    // Once the glyph loader has grown, hinted loads allocate nothing.
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 16), 0);
    for (int pass = 0; pass < 2; ++pass) {
        const long before = mem.allocations;
        for (int32_t g = 0; g < face->num_glyphs; g += wf.step)
            ASSERT_EQ(GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_DEFAULT), 0);
        if (pass == 1) {
            EXPECT_EQ(mem.allocations, before);
        }
    }
    GH_Done_Face(face);
    EXPECT_EQ(GH_Done_Library(lib), 0);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

// The sites are the fonts' own: a glyph program with an IP on an empty stack (DejaVu Sans
// glyph 350) and a DELTAP1 of 21 pairs over 18 (glyph 530); IP with rp1 past the glyph's
// points (Liberation Mono glyph 2215); a function of Gentium Plus that reads a control value
// at an index it derives from another control value, negative at some sizes; a MIRP with
// control value 257 of 254 (WenQuanYi Micro Hei glyph 49250).
INSTANTIATE_TEST_SUITE_P(
    Fonts, WholeFontTest,
    testing::Values(WholeFont{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                              1,
                              {{3, 73, 0x39, GH_Err_Invalid_Reference},
                               {3, 177, 0x5D, GH_Err_Too_Few_Arguments}}},
                    WholeFont{"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 1, {}},
                    WholeFont{"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 1, {}},
                    WholeFont{
                        "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", 1, {}},
                    WholeFont{"/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
                              1,
                              {{3, 113, 0x39, GH_Err_Invalid_Reference}}},
                    WholeFont{"/usr/share/fonts/truetype/gentiumplus/GentiumPlus-Regular.ttf",
                              1,
                              {{1, 223, 0x45, GH_Err_Invalid_Reference},
                               {1, 2895, 0x45, GH_Err_Invalid_Reference}}},
                    WholeFont{"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                              50,
                              {{3, 31, 0xE1, GH_Err_Invalid_Reference}}}),
    [](const testing::TestParamInfo<WholeFont>& info) {
        return glyphane_test::font_test_name(info.param.path);
    });

struct FontEngine {
    GH_Library lib = nullptr;
    GH_Face face = nullptr;
    explicit FontEngine(const std::string& path) {
        EXPECT_EQ(GH_Init_Glyphane(&lib), 0);
        EXPECT_EQ(GH_New_Face(lib, path.c_str(), 0, &face), 0);
    }
    ~FontEngine() {
        if (face) GH_Done_Face(face);
        GH_Done_Glyphane(lib);
    }
};

// DejaVu Sans 'l' and 'H' in mono: stem edges on whole pixels in x, baseline and cap height
// on whole pixels in y, the points of the unhinted outline.
TEST(HintedFontTest, StemsOnWholePixels) {
    FontEngine e(glyphane_test::dejavu("DejaVuSans.ttf"));
    ASSERT_TRUE(e.face);
    for (uint32_t ppem : {12u, 16u}) {
        ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, ppem), 0);
        for (char c : {'l', 'H'}) {
            SCOPED_TRACE(std::string(1, c) + " at " + std::to_string(ppem));
            const uint32_t glyph = GH_Get_Char_Index(e.face, static_cast<uint32_t>(c));
            ASSERT_EQ(GH_Load_Glyph(e.face, glyph, GH_LOAD_NO_HINTING), 0);
            const int16_t unhinted_points = e.face->glyph->outline.n_points;
            ASSERT_EQ(GH_Load_Glyph(e.face, glyph, GH_LOAD_TARGET_MONO | GH_LOAD_PEDANTIC), 0);
            const GH_Outline& o = e.face->glyph->outline;
            EXPECT_EQ(o.n_points, unhinted_points);
            GH_Pos y_min = o.points[0].y, y_max = o.points[0].y;
            for (int i = 0; i < o.n_points; ++i) {
                EXPECT_EQ(o.points[i].x % 64, 0) << "point " << i;
                y_min = std::min(y_min, o.points[i].y);
                y_max = std::max(y_max, o.points[i].y);
            }
            EXPECT_EQ(y_min, 0);
            EXPECT_EQ(y_max % 64, 0);
            EXPECT_GT(y_max, 0);
        }
    }
}

// Gentium's 'hdmx' lists the hinted advances of its glyphs: a copy without the table computes
// them at every size the table lists. Composites whose advance comes from a component
// (USE_MY_METRICS) take that component's hinted advance where the table has their own rounded
// one. The other exceptions (glyph, ppem) are where the font's programs put the advance point a
// pixel off the table: at 75 ppem glyph 20's MDRP[11100] places it 553/64 pixels from a point
// and rounds that to 9 pixels, 36 in all where the table has the unhinted 35; at 10 ppem an
// advance of 920 units, 287.5/64 pixels, scales to 288 and rounds to 5 pixels (glyphs 197,
// 407, 594) where the table has 4.
const std::set<std::pair<uint32_t, uint32_t>> kGentiumHdmxExceptions = {
    {197, 10},  {407, 10},  {594, 10},  {20, 13},   {789, 15},  {566, 16},  {103, 24},  {1677, 37},
    {1678, 37}, {528, 42},  {93, 50},   {202, 67},  {118, 75},  {1623, 75}, {1628, 75}, {1645, 75},
    {1646, 75}, {1651, 75}, {1655, 75}, {1660, 75}, {1677, 75}, {1678, 75}, {1683, 75}, {1689, 75},
    {20, 75},   {202, 75},  {24, 75},   {34, 75},   {351, 75},  {364, 75},  {377, 75},  {384, 75},
    {385, 75},  {4, 75},    {450, 75},  {467, 75},  {509, 75},  {510, 75},  {528, 75},  {535, 75},
    {558, 75},  {559, 75},  {560, 75},  {567, 75},  {569, 75},  {570, 75},  {574, 75},  {596, 75},
    {6, 75},    {600, 75},  {605, 75},  {609, 75},  {614, 75},  {71, 75},   {767, 75},  {77, 75},
    {788, 75},  {798, 75},  {800, 75},  {803, 75},  {819, 75},  {826, 75},
};

TEST(HintedFontTest, AdvancesMatchHdmx) {
    const std::string original = "/usr/share/fonts/truetype/gentium/Gentium-R.ttf";
    suite::test::TempDir dir;
    const std::string copy = dir.file("gentium-no-hdmx.ttf");
    const std::string cmd = std::string(SUITE_PYTHON) + " " +
                            glyphane_test::source_path("tests/support/strip_hdmx.py") + " " +
                            original + " " + copy;
    ASSERT_EQ(suite::test::run_command(cmd), 0) << cmd;
    FontEngine with(original), without(copy);
    ASSERT_TRUE(with.face && without.face);
    const auto* tt = reinterpret_cast<TT_Face>(with.face);
    ASSERT_GT(tt->hdmx_record_count, 0u);
    ASSERT_EQ(reinterpret_cast<TT_Face>(without.face)->hdmx_record_count, 0u);
    GH_Face face = without.face;
    // The component each glyph takes its metrics from (itself for most).
    std::vector<uint32_t> metrics_glyph(static_cast<size_t>(face->num_glyphs));
    for (uint32_t g = 0; g < metrics_glyph.size(); ++g) {
        metrics_glyph[g] = g;
        ASSERT_EQ(GH_Load_Glyph(face, g, GH_LOAD_NO_RECURSE), 0);
        const GH_GlyphSlot slot = face->glyph;
        if (slot->format != GH_GLYPH_FORMAT_COMPOSITE) continue;
        for (uint32_t k = 0; k < slot->num_subglyphs; ++k)
            if (slot->subglyphs[k].flags & 0x0200) metrics_glyph[g] = slot->subglyphs[k].index;
    }
    int exceptions = 0;
    std::set<std::pair<uint32_t, uint32_t>> off_table;
    for (uint32_t r = 0; r < tt->hdmx_record_count; ++r) {
        const uint32_t ppem = tt->hdmx_record_sizes[r];
        const uint8_t* widths = tt->hdmx_table + 8 + r * tt->hdmx_record_size + 2;
        ASSERT_EQ(GH_Set_Pixel_Sizes(face, ppem, ppem), 0);
        for (uint32_t g = 0; g < metrics_glyph.size(); ++g) {
            const uint32_t m = metrics_glyph[g];
            ASSERT_EQ(GH_Load_Glyph(face, m, GH_LOAD_DEFAULT), 0);
            const GH_Pos component_advance = face->glyph->metrics.hori_advance;
            ASSERT_EQ(GH_Load_Glyph(face, g, GH_LOAD_DEFAULT), 0);
            const GH_Pos advance = face->glyph->metrics.hori_advance;
            if (m != g && advance != widths[g] * 64) {
                EXPECT_EQ(advance, component_advance) << "glyph " << g << " at " << ppem;
                ++exceptions;
                continue;
            }
            if (advance != widths[g] * 64) off_table.insert({g, ppem});
        }
    }
    EXPECT_EQ(off_table, kGentiumHdmxExceptions);
    std::printf("%d composite advances from their components differ from 'hdmx'\n", exceptions);
}

}  // namespace
