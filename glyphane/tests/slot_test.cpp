// Sizes and glyph slots: size requests against the documented formulas, strike matching, the
// load dispatcher's choices and fix-ups, render dispatch, kerning and advances.
#include <gtest/gtest.h>

#include "tests/support/engine.h"

namespace {

using glyphane_test::Engine;
using glyphane_test::log;
using glyphane_test::spec;

TEST(SizeTest, CharAndPixelSizes) {
    Engine e;
    GH_Face face = e.open_ok();
    // A reference into the active size, so m shows the result of whichever request ran last
    // without being fetched again.
    const GH_Size_Metrics& m = face->size->metrics;
    // A zero width takes the height and a zero resolution counts as 72 dpi, so the 768 units of
    // 26.6 stay 768, and 768 * 65536 / 2048 is 0x6000.
    ASSERT_EQ(GH_Set_Char_Size(face, 0, 12 * 64, 0, 0), 0);
    EXPECT_EQ(m.x_scale, 0x6000);
    EXPECT_EQ(m.y_scale, 0x6000);
    EXPECT_EQ(m.x_ppem, 12);
    EXPECT_EQ(m.y_ppem, 12);
    // Scaled global metrics: ascender rounded up, descender down, height and advance rounded.
    EXPECT_EQ(m.ascender, gh_pix_ceil(GH_MulFix(1901, 0x6000)));
    // Rounding goes away from the baseline so that scaled glyphs still fit: -483 * 3/8 is about
    // -181, which goes down to -192, three whole pixels.
    EXPECT_EQ(m.descender, gh_pix_floor(GH_MulFix(-483, 0x6000)));
    EXPECT_EQ(m.height, gh_pix_round(GH_MulFix(2384, 0x6000)));
    EXPECT_EQ(m.max_advance, gh_pix_round(GH_MulFix(2060, 0x6000)));
    ASSERT_EQ(GH_Set_Char_Size(face, 10, 10, 96, 0), 0);  // one point at least; 96 dpi both
    EXPECT_EQ(m.x_ppem, 1);
    // The 36 is half of 72 and rounds the division: 6180 / 72 gives 85 in 26.6, and (85 + 32) >> 6
    // is the single pixel of x_ppem.
    EXPECT_EQ(m.x_scale, GH_DivFix((64 * 96 + 36) / 72, 2048));
    // Zero in both dimensions is raised to one pixel instead of being refused.
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 0), 0);
    EXPECT_EQ(m.x_ppem, 1);
    EXPECT_EQ(m.y_ppem, 1);
    // The ppem fields hold 16 bits, so 70000 is cut to 65535, and the zero height then takes over
    // the cut width.
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 70000, 0), 0);
    EXPECT_EQ(m.x_ppem, 0xFFFF);
    EXPECT_EQ(m.y_ppem, 0xFFFF);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 16, 32), 0);
    EXPECT_EQ(m.x_scale, GH_DivFix(16 << 6, 2048));
    EXPECT_EQ(m.y_scale, GH_DivFix(32 << 6, 2048));

    // Each expected scale is the requested length divided by a reference length in font units:
    // ascender minus descender for REAL_DIM (1901 + 483 = 2384), the bounding box width for BBOX.
    // SCALES passes the 16.16 scale itself. Where one dimension is zero, its scale is copied from
    // the other.
    struct Case {
        GH_Size_Request_Type type;
        int32_t w, h;
        GH_Fixed x_scale, y_scale;
    } const cases[] = {
        {GH_SIZE_REQUEST_TYPE_REAL_DIM, 0, 24 << 6, GH_DivFix(24 << 6, 1901 + 483),
         GH_DivFix(24 << 6, 1901 + 483)},
        {GH_SIZE_REQUEST_TYPE_BBOX, 10 << 6, 0, GH_DivFix(10 << 6, 3673 + 2090),
         GH_DivFix(10 << 6, 3673 + 2090)},
        // Cell: the smaller of the width- and height-derived scales for both.
        {GH_SIZE_REQUEST_TYPE_CELL, 8 << 6, 16 << 6, GH_DivFix(8 << 6, 2060),
         GH_DivFix(8 << 6, 2060)},
        {GH_SIZE_REQUEST_TYPE_SCALES, 0x800, 0, 0x800, 0x800},
    };
    for (const auto& c : cases) {
        GH_Size_RequestRec req = {c.type, c.w, c.h, 0, 0};
        ASSERT_EQ(GH_Request_Size(face, &req), 0) << c.type;
        EXPECT_EQ(m.x_scale, c.x_scale) << c.type;
        EXPECT_EQ(m.y_scale, c.y_scale) << c.type;
        if (c.type != GH_SIZE_REQUEST_TYPE_NOMINAL) {
            // For these types the ppem is worked back from the scale: with 0x800, the 2048 units
            // of the em become 64 in 26.6, which is 1 pixel.
            EXPECT_EQ(m.y_ppem, (GH_MulFix(2048, c.y_scale) + 32) >> 6) << c.type;
        }
    }
    GH_Size_RequestRec bad = {static_cast<GH_Size_Request_Type>(5), 64, 64, 0, 0};
    EXPECT_EQ(GH_Request_Size(face, &bad), GH_Err_Invalid_Argument);
    bad = {GH_SIZE_REQUEST_TYPE_NOMINAL, -1, 64, 0, 0};
    EXPECT_EQ(GH_Request_Size(face, &bad), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Request_Size(face, nullptr), GH_Err_Invalid_Argument);
    // The request is still the invalid one from above, so this also shows that the face is checked
    // before the request.
    EXPECT_EQ(GH_Request_Size(nullptr, &bad), GH_Err_Invalid_Face_Handle);
}

// Nominal requests divide by units_per_EM and REAL_DIM by ascender minus descender. Both are zero
// here and must be reported as errors before any division takes place.
TEST(SizeTest, ZeroReferenceDimensionIsAnError) {
    Engine e;
    spec().units_per_EM = 0;
    spec().ascender = spec().descender = 0;
    GH_Face face = e.open_ok();
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 16, 16), GH_Err_Invalid_Pixel_Size);
    EXPECT_EQ(face->size->metrics.x_scale, 0);  // left unchanged
    GH_Size_RequestRec req = {GH_SIZE_REQUEST_TYPE_REAL_DIM, 0, 16 << 6, 0, 0};
    EXPECT_EQ(GH_Request_Size(face, &req), GH_Err_Invalid_Pixel_Size);
    req = {GH_SIZE_REQUEST_TYPE_BBOX, 16 << 6, 16 << 6, 0, 0};
    EXPECT_EQ(GH_Request_Size(face, &req), 0);  // the box is not empty
}

TEST(SizeTest, StrikesOfBitmapFaces) {
    Engine e;
    spec().face_flags = GH_FACE_FLAG_HORIZONTAL;  // bitmap only
    // Both strikes round to 16 pixels, 992 being 15.5 and 1024 exactly 16. The search stops at the
    // first that fits, so the exact one loses to its order in the list.
    spec().strikes = {{15, 8, 15 << 6, 992, 992}, {16, 9, 16 << 6, 1024, 1024}};
    GH_Face face = e.open_ok();
    const GH_Size_Metrics& m = face->size->metrics;
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 16, 16), 0);
    // 992 (15.5 px) rounds to 16 pixels and comes first.
    EXPECT_EQ(m.y_ppem, (992 + 32) >> 6);
    // Without outlines the metrics come from the strike itself: its y_ppem serves as ascender, its
    // size as height, and the scales stay at 1.0.
    EXPECT_EQ(m.ascender, 992);
    EXPECT_EQ(m.height, 15 << 6);
    EXPECT_EQ(m.x_scale, 0x10000);
    // A value no strike has, so that the 0 found after the successful match must have been written
    // by it.
    uint32_t index = 9;
    GH_Size_RequestRec req = {GH_SIZE_REQUEST_TYPE_NOMINAL, 0, 17 << 6, 0, 0};
    EXPECT_EQ(GH_Match_Size(face, &req, 0, &index), GH_Err_Invalid_Pixel_Size);
    req.height = 16 << 6;
    // The height now fits the first strike but the width of 20 pixels does not. The match fails
    // until the third argument, 1, tells it to disregard the width.
    req.width = 20 << 6;
    EXPECT_EQ(GH_Match_Size(face, &req, 0, &index), GH_Err_Invalid_Pixel_Size);
    EXPECT_EQ(GH_Match_Size(face, &req, 1, &index), 0);
    EXPECT_EQ(index, 0u);
    // Strikes can be matched by nominal requests alone; other types need scalable outlines.
    req = {GH_SIZE_REQUEST_TYPE_REAL_DIM, 16 << 6, 16 << 6, 0, 0};
    EXPECT_EQ(GH_Request_Size(face, &req), GH_Err_Unimplemented_Feature);
    EXPECT_EQ(GH_Select_Size(face, 2), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Select_Size(face, 1), 0);
    EXPECT_EQ(m.x_ppem, 16);
}

TEST(SizeTest, SizeObjects) {
    Engine e;
    GH_Face face = e.open_ok();
    GH_Size first = face->size, second = nullptr;
    ASSERT_EQ(GH_New_Size(face, &second), 0);
    EXPECT_EQ(face->size, first);  // a new size is not active
    EXPECT_EQ(GH_Activate_Size(second), 0);
    EXPECT_EQ(face->size, second);
    // Destroying the active size hands the face over to a remaining one. Once the last is gone,
    // face->size is null and the face can neither load nor be sized.
    EXPECT_EQ(GH_Done_Size(second), 0);
    EXPECT_EQ(face->size, first);
    EXPECT_EQ(GH_Done_Size(first), 0);
    EXPECT_EQ(face->size, nullptr);
    EXPECT_EQ(GH_Done_Size(nullptr), GH_Err_Invalid_Size_Handle);
    EXPECT_EQ(GH_New_Size(face, nullptr), GH_Err_Invalid_Size_Handle);
    EXPECT_EQ(GH_New_Size(nullptr, &second), GH_Err_Invalid_Face_Handle);
    EXPECT_EQ(GH_Activate_Size(nullptr), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Load_Glyph(face, 1, 0), GH_Err_Invalid_Face_Handle);  // no active size
    EXPECT_EQ(GH_Set_Char_Size(face, 0, 64, 0, 0), GH_Err_Invalid_Size_Handle);
}

TEST(SlotTest, LoadFlagPaths) {
    Engine e(true);  // with the automatic hinter
    GH_Face face = e.open_ok();
    ASSERT_EQ(GH_Set_Char_Size(face, 0, 12 * 64, 72, 72), 0);
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t driver_sees;  // flag bits expected in the driver call (or hinter call)
        int hinter;
    } const cases[] = {
        {"default: driver with its own hinter", 0, 0, 0},
        {"no recurse implies no scale and more", GH_LOAD_NO_RECURSE | GH_LOAD_RENDER,
         GH_LOAD_NO_RECURSE | GH_LOAD_NO_SCALE | GH_LOAD_IGNORE_TRANSFORM | GH_LOAD_NO_HINTING |
             GH_LOAD_NO_BITMAP,
         0},
        {"force autohint", GH_LOAD_FORCE_AUTOHINT, GH_LOAD_FORCE_AUTOHINT, 1},
        {"light target", GH_LOAD_TARGET_LIGHT, GH_LOAD_TARGET_LIGHT, 1},
        {"no autohint wins", GH_LOAD_FORCE_AUTOHINT | GH_LOAD_NO_AUTOHINT, GH_LOAD_NO_AUTOHINT, 0},
        {"no hinting wins", GH_LOAD_FORCE_AUTOHINT | GH_LOAD_NO_HINTING, GH_LOAD_NO_HINTING, 0},
    };
    for (const auto& c : cases) {
        // A fresh log for each case, so that back() and the hinter count belong to this load.
        log() = glyphane_test::DriverLog();
        ASSERT_EQ(GH_Load_Glyph(face, 2, c.flags), 0) << c.name;
        ASSERT_FALSE(log().load_flags.empty()) << c.name;
        // The test asks for the listed bits to be present and lets the dispatcher add others.
        EXPECT_EQ(log().load_flags.back() & c.driver_sees, c.driver_sees) << c.name;
        EXPECT_EQ(log().hinter_loads, c.hinter) << c.name;
        // This holds even for the case that passes GH_LOAD_RENDER, because NO_RECURSE cancels it.
        EXPECT_EQ(face->glyph->format, GH_GLYPH_FORMAT_OUTLINE) << c.name;  // never rendered
    }
    // A 45-degree transform keeps glyphs away from the hinter unless it is ignored.
    const GH_Matrix rot45 = {46341, -46341, 46341, 46341};
    GH_Set_Transform(face, &rot45, nullptr);
    // Cleared once for the checks that follow, where the hinter count adds up: 0 with the
    // transform, 1 when it is ignored, and still 1 after the tricky face.
    log() = glyphane_test::DriverLog();
    ASSERT_EQ(GH_Load_Glyph(face, 2, GH_LOAD_FORCE_AUTOHINT), 0);
    EXPECT_EQ(log().hinter_loads, 0);
    ASSERT_EQ(GH_Load_Glyph(face, 2, GH_LOAD_FORCE_AUTOHINT | GH_LOAD_IGNORE_TRANSFORM), 0);
    EXPECT_EQ(log().hinter_loads, 1);
    // A tricky face is never auto-hinted.
    face->face_flags |= GH_FACE_FLAG_TRICKY;
    // The rotation has to go first; otherwise it would keep the hinter away by itself and the
    // tricky flag would prove nothing.
    GH_Set_Transform(face, nullptr, nullptr);
    ASSERT_EQ(GH_Load_Glyph(face, 2, GH_LOAD_FORCE_AUTOHINT), 0);
    EXPECT_EQ(log().hinter_loads, 1);
    EXPECT_EQ(GH_Load_Glyph(face, 10000, 0), GH_Err_Invalid_Glyph_Index);
    EXPECT_EQ(GH_Load_Glyph(nullptr, 1, 0), GH_Err_Invalid_Face_Handle);
}

TEST(SlotTest, DriverWithoutHinterAndEmbeddedBitmaps) {
    Engine e(true);
    // The class declares scalable outlines but no hinter of its own, which is what sends a load
    // with no flags towards the automatic hinter.
    static const GH_Driver_Class plain =
        glyphane_test::make_driver_class("nohinter", GH_MODULE_DRIVER_SCALABLE);
    // The usual driver leaves before the face is opened, so of the two only the replacement can
    // open it.
    GH_Remove_Module(e.lib, GH_Get_Module(e.lib, "testfont"));
    ASSERT_EQ(GH_Add_Module(e.lib, &plain.root), 0);
    spec().face_flags |= GH_FACE_FLAG_FIXED_SIZES;
    spec().strikes = {{12, 6, 12 << 6, 12 << 6, 12 << 6}};
    spec().bitmap_glyphs = true;
    spec().bitmaps_with_sbits_only = true;
    GH_Face face = e.open_ok();
    ASSERT_EQ(GH_Set_Char_Size(face, 0, 12 * 64, 72, 72), 0);
    // Through the hinter: the embedded bitmap is tried first and shows.
    ASSERT_EQ(GH_Load_Glyph(face, 2, 0), 0);
    EXPECT_EQ(face->glyph->format, GH_GLYPH_FORMAT_BITMAP);
    EXPECT_EQ(log().hinter_loads, 0);
    // The caller passed no flags, so the dispatcher added this bit for a first try. A bitmap found
    // there ends the load before the hinter is reached.
    EXPECT_NE(log().load_flags.back() & GH_LOAD_SBITS_ONLY, 0u);
    ASSERT_EQ(GH_Load_Glyph(face, 2, GH_LOAD_NO_BITMAP), 0);
    EXPECT_EQ(face->glyph->format, GH_GLYPH_FORMAT_OUTLINE);
    EXPECT_EQ(log().hinter_loads, 1);
    GH_Remove_Module(e.lib, GH_Get_Module(e.lib, "nohinter"));
    ASSERT_EQ(GH_Add_Module(e.lib, &glyphane_test::test_driver_class()->root), 0);
}

TEST(SlotTest, MetricsAdvancesAndTransform) {
    Engine e;
    GH_Face face = e.open_ok();
    ASSERT_EQ(GH_Set_Char_Size(face, 0, 12 * 64, 72, 72), 0);
    const GH_Fixed scale = face->size->metrics.x_scale;
    const auto& g = glyphane_test::glyphs()[3];
    ASSERT_EQ(GH_Load_Glyph(face, 3, GH_LOAD_NO_HINTING), 0);
    GH_GlyphSlot slot = face->glyph;
    // A copy, not a reference: the next load overwrites the metrics in the slot, and the fitted
    // values are checked against these.
    const GH_Glyph_Metrics raw = slot->metrics;
    EXPECT_EQ(slot->advance.x, GH_MulFix(g.advance, scale));
    // The linear advance is in 16.16 pixels, the slot's advance in 26.6. At scale 0x6000 an
    // advance of 1000 units is 375 in 26.6 and 384000 in 16.16, both about 5.86 pixels.
    EXPECT_EQ(slot->linear_hori_advance, GH_MulDiv(g.advance, scale, 64));
    // Hinting is left on here, so this load also supplies the fitted metrics compared below.
    ASSERT_EQ(GH_Load_Glyph(face, 3, GH_LOAD_LINEAR_DESIGN), 0);
    EXPECT_EQ(slot->linear_hori_advance, g.advance);
    // Grid fitting, from the values before fitting.
    const GH_Glyph_Metrics& fit = slot->metrics;
    // The edges are fitted, not the width, so the box grows outwards and still covers the glyph: a
    // bearing of 10 and a width of 100 run from 0 to 128, whereas 100 alone would round up to 128
    // only by chance.
    EXPECT_EQ(fit.width,
              gh_pix_ceil(raw.hori_bearing_x + raw.width) - gh_pix_floor(raw.hori_bearing_x));
    EXPECT_EQ(fit.height,
              gh_pix_ceil(raw.hori_bearing_y) - gh_pix_floor(raw.hori_bearing_y - raw.height));
    EXPECT_EQ(fit.hori_bearing_x, gh_pix_floor(raw.hori_bearing_x));
    EXPECT_EQ(fit.hori_bearing_y, gh_pix_ceil(raw.hori_bearing_y));
    EXPECT_EQ(fit.hori_advance, gh_pix_round(raw.hori_advance));
    ASSERT_EQ(GH_Load_Glyph(face, 3, GH_LOAD_VERTICAL_LAYOUT), 0);
    EXPECT_EQ(slot->advance.x, 0);
    EXPECT_EQ(slot->advance.y, slot->metrics.vert_advance);

    // The face transform applies to the outline and the advance.
    const GH_Matrix twice = {0x20000, 0, 0, 0x20000};
    const GH_Vector delta = {64, -64};
    GH_Set_Transform(face, &twice, &delta);
    // One bit for the matrix and one for the offset; null for both clears them again.
    EXPECT_EQ(face->internal->transform_flags, 3);
    ASSERT_EQ(GH_Load_Glyph(face, 3, GH_LOAD_NO_HINTING), 0);
    // The matrix applies before the offset, so the 64 is added undoubled. The advance below is
    // doubled but not shifted, since an offset moves the glyph and not the pen distance.
    EXPECT_EQ(slot->outline.points[0].x, 2 * GH_MulFix(g.points[0].x, scale) + 64);
    EXPECT_EQ(slot->advance.x, 2 * GH_MulFix(g.advance, scale));
    ASSERT_EQ(GH_Load_Glyph(face, 3, GH_LOAD_NO_HINTING | GH_LOAD_IGNORE_TRANSFORM), 0);
    EXPECT_EQ(slot->outline.points[0].x, GH_MulFix(g.points[0].x, scale));
    GH_Set_Transform(face, nullptr, nullptr);
    EXPECT_EQ(face->internal->transform_flags, 0);

    GH_Glyph_Metrics vm = {100, 640, 10, 500, 300, 0, 0, 0};
    // With an advance of 0 one is derived: height 640 less bearing 500 leaves 140, and 12/10 of
    // that is 168. The glyph is then centred, 10 - 300 / 2 = -140 across and (168 - 140) / 2 = 14
    // down.
    gh_synthesize_vertical_metrics(&vm, 0);
    EXPECT_EQ(vm.vert_advance, 140 * 12 / 10);
    EXPECT_EQ(vm.vert_bearing_x, 10 - 150);
    EXPECT_EQ(vm.vert_bearing_y, (168 - 140) / 2);

    // Advances: the fast path scales font units; NO_SCALE keeps them.
    GH_Fixed adv[3];
    // Glyphs 1 to 3 are asked for, so adv[2] belongs to glyph 3, the one g describes.
    ASSERT_EQ(GH_Get_Advances(face, 1, 3, GH_LOAD_NO_SCALE, adv), 0);
    EXPECT_EQ(adv[2], glyphane_test::glyphs()[3].advance);
    ASSERT_EQ(GH_Get_Advances(face, 1, 3, GH_LOAD_NO_HINTING, adv), 0);
    EXPECT_EQ(adv[2], GH_MulDiv(g.advance, scale, 64));
    // The slow path loads each glyph: 26.6 advances shifted to 16.16.
    ASSERT_EQ(GH_Get_Advance(face, 3, 0, adv), 0);
    // Hinting rounds the advance to whole pixels before the shift: 375 would become 384, and 384
    // << 10 is exactly 6.0 in 16.16.
    EXPECT_EQ(adv[0], gh_pix_round(GH_MulFix(g.advance, scale)) << 10);
    // Start plus count wraps to 0x10 in 32 bits, so a plain comparison of the sum with the glyph
    // count could let this range through.
    EXPECT_EQ(GH_Get_Advances(face, 0xFFFFFFF0u, 0x20, 0, adv), GH_Err_Invalid_Glyph_Index);
    // A marker that shows a zero count succeeds without writing to the array.
    adv[0] = 77;
    EXPECT_EQ(GH_Get_Advances(face, 1, 0, 0, adv), 0);
    EXPECT_EQ(adv[0], 77);
    const auto n = static_cast<uint32_t>(face->num_glyphs);
    // The first glyph of the range exists and the second does not; the whole request is refused.
    EXPECT_EQ(GH_Get_Advances(face, n - 1, 2, 0, adv), GH_Err_Invalid_Glyph_Index);
    EXPECT_EQ(GH_Get_Advance(face, n, 0, adv), GH_Err_Invalid_Glyph_Index);
    // Hinted advances require loading each glyph, so with FAST_ONLY the call reports an error
    // instead of taking the slow path.
    EXPECT_EQ(GH_Get_Advances(face, 1, 1, GH_ADVANCE_FLAG_FAST_ONLY, adv),
              GH_Err_Unimplemented_Feature);
}

TEST(SlotTest, KerningModes) {
    Engine e;
    // The key packs the left glyph into the high 16 bits and the right one into the low 16.
    spec().kerning = {{(1u << 16) | 2u, -256}};
    GH_Face face = e.open_ok();
    ASSERT_EQ(GH_Set_Char_Size(face, 0, 12 * 64, 72, 72), 0);  // scale 0x6000 (3/8)
    GH_Vector k;
    ASSERT_EQ(GH_Get_Kerning(face, 1, 2, GH_KERNING_UNSCALED, &k), 0);
    EXPECT_EQ(k.x, -256);
    ASSERT_EQ(GH_Get_Kerning(face, 1, 2, GH_KERNING_UNFITTED, &k), 0);
    EXPECT_EQ(k.x, -96);
    // -96 * 12 / 25 = -46 (rounded), then grid-fitted to -64.
    ASSERT_EQ(GH_Get_Kerning(face, 1, 2, GH_KERNING_DEFAULT, &k), 0);
    // The factor is the 12 ppem over 25, which softens kerning at small sizes, where a whole pixel
    // weighs more.
    EXPECT_EQ(k.x, -64);
    // The order of the pair matters: the reverse has no entry and gives zero, not an error.
    ASSERT_EQ(GH_Get_Kerning(face, 2, 1, GH_KERNING_DEFAULT, &k), 0);
    EXPECT_EQ(k.x, 0);
    EXPECT_EQ(GH_Get_Kerning(face, 1, 2, 0, nullptr), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Get_Kerning(nullptr, 1, 2, 0, &k), GH_Err_Invalid_Face_Handle);
    // The exact quotient is -61.44; rounding to nearest gives -61, where rounding down would give
    // -62.
    EXPECT_EQ(GH_MulDiv(-128, 12, 25), -61);
}

TEST(SlotTest, RenderDispatch) {
    Engine e;
    e.add_renderers();
    GH_Face face = e.open_ok();
    ASSERT_EQ(GH_Set_Char_Size(face, 0, 12 * 64, 72, 72), 0);
    // Looks the list up at each call, because a successful render can reorder it.
    auto head = [&] {
        return static_cast<GH_Renderer>(e.lib->renderers.head->data)->root.clazz->module_name;
    };
    EXPECT_STREQ(e.lib->cur_renderer->root.clazz->module_name, "mono2");
    ASSERT_EQ(GH_Load_Glyph(face, 2, GH_LOAD_RENDER), 0);  // normal: mono refuses, gray takes it
    EXPECT_EQ(face->glyph->format, GH_GLYPH_FORMAT_BITMAP);
    // The first byte tells which renderer drew the glyph: 1 for gray0, 3 for mono2.
    EXPECT_EQ(face->glyph->bitmap.buffer[0], 1);
    // The renderer that accepted the glyph moves to the front and becomes current, so the next
    // glyph of the same mode finds it first.
    EXPECT_STREQ(head(), "gray0");
    EXPECT_STREQ(e.lib->cur_renderer->root.clazz->module_name, "gray0");
    ASSERT_EQ(GH_Load_Glyph(face, 2, GH_LOAD_RENDER | GH_LOAD_MONOCHROME), 0);
    EXPECT_EQ(face->glyph->bitmap.buffer[0], 3);
    EXPECT_STREQ(head(), "mono2");
    // A bitmap slot needs nothing; a mode nobody renders is refused.
    EXPECT_EQ(GH_Render_Glyph(face->glyph, GH_RENDER_MODE_LCD), 0);
    // Loading again replaces the bitmap with an outline; without this the next call would return 0
    // as the last one did.
    ASSERT_EQ(GH_Load_Glyph(face, 2, 0), 0);
    EXPECT_EQ(GH_Render_Glyph(face->glyph, GH_RENDER_MODE_LCD), GH_Err_Cannot_Render_Glyph);
    EXPECT_EQ(GH_Render_Glyph(nullptr, 0), GH_Err_Invalid_Argument);
    // No renderer takes this format at all, which gives a different error from a known format in
    // an unsupported mode.
    face->glyph->format = GH_GLYPH_FORMAT_COMPOSITE;
    EXPECT_EQ(GH_Render_Glyph(face->glyph, 0), GH_Err_Unimplemented_Feature);
}

TEST(SlotTest, SlotsAndSubglyphs) {
    Engine e;
    GH_Face face = e.open_ok();
    GH_GlyphSlot first = face->glyph, extra = nullptr;
    ASSERT_EQ(GH_New_GlyphSlot(face, &extra), 0);
    EXPECT_EQ(face->glyph, extra);  // new slots go to the head
    EXPECT_EQ(extra->next, first);
    GH_Done_GlyphSlot(extra);
    EXPECT_EQ(face->glyph, first);
    // Passes null, which must be accepted and leave the face's slots alone.
    GH_Done_GlyphSlot(extra = nullptr);
    EXPECT_EQ(GH_New_GlyphSlot(nullptr, &extra), GH_Err_Invalid_Argument);

    GH_SubGlyphRec subs[2] = {{5, 0x23, 10, -20, {0x10000, 0, 0, 0x10000}},
                              {6, 0x1, 1, 2, {0x8000, 0, 0, 0x8000}}};
    // Fills the slot by hand as a composite load would; it now points at the local array.
    first->format = GH_GLYPH_FORMAT_COMPOSITE;
    first->subglyphs = subs;
    first->num_subglyphs = 2;
    int32_t index, a1, a2;
    uint32_t flags;
    GH_Matrix m;
    ASSERT_EQ(GH_Get_SubGlyph_Info(first, 1, &index, &flags, &a1, &a2, &m), 0);
    EXPECT_EQ(index, 6);
    EXPECT_EQ(flags, 1u);
    EXPECT_EQ(m.xx, 0x8000);
    EXPECT_EQ(GH_Get_SubGlyph_Info(first, 2, &index, &flags, &a1, &a2, &m),
              GH_Err_Invalid_Argument);
    // The records are still attached, so the refusal comes from the format alone.
    first->format = GH_GLYPH_FORMAT_OUTLINE;
    EXPECT_EQ(GH_Get_SubGlyph_Info(first, 0, &index, &flags, &a1, &a2, &m),
              GH_Err_Invalid_Argument);
    // The array goes out of scope before the engine is destroyed, so the slot must drop its
    // pointer first.
    first->subglyphs = nullptr;
    first->num_subglyphs = 0;
}

}  // namespace
