// The glyph loader: growth steps, the 0x7FFF limit, pieces committed after one another, the
// extra point arrays, and allocation failures.
#include <gtest/gtest.h>

#include "core/ghobjs.h"
#include "tests/support/counting_memory.h"

namespace {

using glyphane_test::CountingMemory;

// Drives a glyph loader through a counting allocator and checks its capacities, counts and
// pointers directly. A piece is written into the current outline, which starts where the committed
// base outline ends, and adding it moves that start forward. Growth may move the base arrays, so
// the tests keep comparing the current pointers with base plus the committed counts. The
// destructor releases the loader before it counts the live blocks, so each test also ends with a
// leak check.
struct Loader {
    CountingMemory mem;
    GH_GlyphLoader loader = nullptr;
    Loader() { EXPECT_EQ(GH_GlyphLoader_New(mem.memory(), &loader), 0); }
    ~Loader() {
        GH_GlyphLoader_Done(loader);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
};

// Adds a piece of n points (coordinates from base) and one contour.
void add_piece(GH_GlyphLoader loader, int n, int base) {
    ASSERT_EQ(GH_GlyphLoader_CheckPoints(loader, static_cast<uint32_t>(n), 1), 0);
    GH_Outline* cur = &loader->current.outline;
    for (int i = 0; i < n; ++i) {
        cur->points[i] = {base + i, -(base + i)};
        cur->tags[i] = GH_CURVE_TAG_ON;
    }
    cur->n_points = static_cast<int16_t>(n);
    // The end is counted within the piece; the loader shifts it when the piece is added.
    cur->contours[0] = static_cast<int16_t>(n - 1);
    cur->n_contours = 1;
    GH_GlyphLoader_Add(loader);
}

TEST(GlyphLoaderTest, GrowthStepsAndLimit) {
    Loader l;
    ASSERT_EQ(GH_GlyphLoader_CheckPoints(l.loader, 1, 1), 0);
    EXPECT_EQ(l.loader->max_points, 8u);
    EXPECT_EQ(l.loader->max_contours, 4u);
    // Room grows in steps of 8 points and 4 contours, so 9 and 5 round up to 16 and 8.
    ASSERT_EQ(GH_GlyphLoader_CheckPoints(l.loader, 9, 5), 0);
    EXPECT_EQ(l.loader->max_points, 16u);
    EXPECT_EQ(l.loader->max_contours, 8u);
    // 0x7FF9 rounds up to 0x8000, one past the limit, while 0x7FF8 below is already a multiple of
    // 8 and passes. The refused call must leave the old capacity.
    EXPECT_EQ(GH_GlyphLoader_CheckPoints(l.loader, 0x7FF9, 0), GH_Err_Array_Too_Large);
    EXPECT_EQ(l.loader->max_points, 16u);
    EXPECT_EQ(GH_GlyphLoader_CheckPoints(l.loader, 0, 0x7FFD), GH_Err_Array_Too_Large);
    ASSERT_EQ(GH_GlyphLoader_CheckPoints(l.loader, 0x7FF8, 0x7FFC), 0);
    EXPECT_EQ(l.loader->max_points, 0x7FF8u);
    // Rounding this up in 32 bits would wrap round to 0 and look like a tiny request.
    EXPECT_EQ(GH_GlyphLoader_CheckPoints(l.loader, 0xFFFFFFFFu, 0), GH_Err_Array_Too_Large);
    ASSERT_EQ(GH_GlyphLoader_CheckSubGlyphs(l.loader, 3), 0);
    EXPECT_EQ(l.loader->max_subglyphs, 4u);
    EXPECT_EQ(l.loader->current.subglyphs, l.loader->base.subglyphs);
}

TEST(GlyphLoaderTest, PiecesAndExtraPoints) {
    Loader l;
    add_piece(l.loader, 3, 0);
    add_piece(l.loader, 3, 10);
    const GH_Outline& base = l.loader->base.outline;
    EXPECT_EQ(base.n_points, 6);
    EXPECT_EQ(base.n_contours, 2);
    EXPECT_EQ(base.contours[0], 2);
    // The second piece stored 2, and the 3 points committed before it make that 5.
    EXPECT_EQ(base.contours[1], 5);
    EXPECT_EQ(base.points[4].x, 11);
    EXPECT_EQ(l.loader->current.outline.points, base.points + 6);
    EXPECT_EQ(l.loader->current.outline.contours, base.contours + 2);

    ASSERT_EQ(GH_GlyphLoader_CreateExtra(l.loader), 0);
    ASSERT_EQ(l.loader->max_points, 8u);
    for (int i = 0; i < 8; ++i) {
        l.loader->base.extra_points[i] = {i, i};
        l.loader->base.extra_points2[i] = {100 + i, 100 + i};
    }
    ASSERT_EQ(GH_GlyphLoader_CheckPoints(l.loader, 4, 0), 0);  // 6 + 4 -> 16
    EXPECT_EQ(l.loader->max_points, 16u);
    // The second array starts one capacity after the first, so growth from 8 to 16 has to move its
    // values from offset 8 to 16.
    EXPECT_EQ(l.loader->base.extra_points2, l.loader->base.extra_points + 16);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(l.loader->base.extra_points[i].x, i);
        EXPECT_EQ(l.loader->base.extra_points2[i].x, 100 + i);
    }
    EXPECT_EQ(l.loader->base.extra_points2[8].x, 0);
    EXPECT_EQ(l.loader->current.extra_points2, l.loader->base.extra_points2 + 6);

    // The copy never asks for points itself, so CopyPoints has to make the room, extra arrays
    // included.
    Loader copy;
    ASSERT_EQ(GH_GlyphLoader_CreateExtra(copy.loader), 0);
    ASSERT_EQ(GH_GlyphLoader_CopyPoints(copy.loader, l.loader), 0);
    EXPECT_EQ(copy.loader->base.outline.n_points, 6);
    EXPECT_EQ(copy.loader->base.outline.contours[1], 5);
    EXPECT_EQ(copy.loader->base.extra_points2[5].x, 105);

    GH_GlyphLoader_Rewind(l.loader);
    EXPECT_EQ(l.loader->base.outline.n_points, 0);
    EXPECT_EQ(l.loader->current.outline.points, l.loader->base.outline.points);
    // Rewinding drops the points but keeps the capacity; only the reset gives the memory back.
    EXPECT_EQ(l.loader->max_points, 16u);
    GH_GlyphLoader_Reset(l.loader);
    EXPECT_EQ(l.loader->max_points, 0u);
    EXPECT_EQ(l.loader->base.outline.points, nullptr);
    GH_GlyphLoader_Add(nullptr);
}

TEST(GlyphLoaderTest, AllocationFailureKeepsPointersValid) {
    // Fail each allocation of a growth in turn: the loader stays consistent and usable.
    for (long fail = 0; fail < 4; ++fail) {
        Loader l;
        add_piece(l.loader, 5, 0);
        ASSERT_EQ(GH_GlyphLoader_CreateExtra(l.loader), 0);
        // The position counts from the allocations already made, so 0 hits the very next one.
        l.mem.fail_at = l.mem.allocations + fail;
        const GH_Error error = GH_GlyphLoader_CheckPoints(l.loader, 20, 10);
        l.mem.fail_at = -1;
        GH_GlyphLoaderRec* ld = l.loader;
        if (error) {
            EXPECT_EQ(error, GH_Err_Out_Of_Memory);
        }
        // Some arrays may have moved before the failing one, so the current pointers must be set
        // again from base even on an error.
        EXPECT_EQ(ld->current.outline.points, ld->base.outline.points + 5) << fail;
        EXPECT_EQ(ld->current.outline.tags, ld->base.outline.tags + 5) << fail;
        EXPECT_EQ(ld->current.outline.contours, ld->base.outline.contours + 1) << fail;
        EXPECT_EQ(ld->current.extra_points, ld->base.extra_points + 5) << fail;
        EXPECT_EQ(ld->base.outline.points[4].x, 4) << fail;
        // A retry after the failure succeeds and keeps the committed piece.
        ASSERT_EQ(GH_GlyphLoader_CheckPoints(ld, 20, 10), 0) << fail;
        EXPECT_EQ(ld->base.outline.points[4].y, -4) << fail;
        EXPECT_EQ(ld->base.outline.contours[0], 4) << fail;
    }
    // The first growth of a fresh loader: nothing it allocated before failing is lost (the
    // destructor checks that no block is left).
    for (long fail = 0; fail < 3; ++fail) {
        Loader l;
        l.mem.fail_at = l.mem.allocations + fail;
        const GH_Error error = GH_GlyphLoader_CheckPoints(l.loader, 20, 10);
        l.mem.fail_at = -1;
        EXPECT_EQ(error, GH_Err_Out_Of_Memory) << fail;
        ASSERT_EQ(GH_GlyphLoader_CheckPoints(l.loader, 20, 10), 0) << fail;
    }
}

}  // namespace
