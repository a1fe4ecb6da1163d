// Memory manager: pools, slop, failure cases, arrays and virtual arrays; JPEGMEM; zigzag tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "jinternal.h"
#include "tests/support/jpeg_test_util.h"

namespace {

using jpeg_test::catch_error;
using jpeg_test::Decompressor;

// The totals expected below add this once for each pool block. 24 bytes for three words means
// words of 8 bytes.
constexpr size_t kHeader = 24;  // three words, already a multiple of 8

// The destructor lifts the allocation limit again. The limit is set by a global function, not on
// the object, so a small limit left in place would make allocations in later tests fail.
struct Mem : Decompressor {
    jpeg_memory_mgr* m() { return cinfo.mem; }
    size_t total() { return jpeg_mem_total_space(common()); }
    ~Mem() { jpeg_mem_set_test_limit(SIZE_MAX); }
};

TEST(MemoryTest, SmallObjectsShareBlocksWithPoolSlop) {
    Mem t;
    // Creating the decompressor has already allocated memory, so the checks compare differences
    // from this starting total.
    const size_t before = t.total();
    auto* a = static_cast<char*>(t.m()->alloc_small(t.common(), JPOOL_IMAGE, 1));
    auto* b = static_cast<char*>(t.m()->alloc_small(t.common(), JPOOL_IMAGE, 1));
    EXPECT_EQ(b - a, 8);
    // The one-byte requests are rounded up to 8. Both objects lie in one block of 24 + 8 + 16000 =
    // 16032 bytes: the second took its 8 bytes from the slop and added nothing to the total.
    EXPECT_EQ(t.total() - before, kHeader + 8 + 16000);
    // 16000 - 8 bytes are left in the first block; a larger request gets a new block with the
    // later-block slop of 5000.
    t.m()->alloc_small(t.common(), JPOOL_IMAGE, 16000);
    // 16032 bytes for the first block and 24 + 16000 + 5000 = 21024 for the second make 37056.
    EXPECT_EQ(t.total() - before, (kHeader + 8 + 16000) + (kHeader + 16000 + 5000));
    // Small requests still fill the first block first.
    auto* c = static_cast<char*>(t.m()->alloc_small(t.common(), JPOOL_IMAGE, 3));
    EXPECT_EQ(c - b, 8);
    t.m()->free_pool(t.common(), JPOOL_IMAGE);
    EXPECT_EQ(t.total(), before);
}

TEST(MemoryTest, SlopIsHalvedUnderPressure) {
    Mem t;
    const size_t before = t.total();
    // The image pool's first block wants 16000 spare bytes; allow header + 104 + 2000.
    jpeg_mem_set_test_limit(kHeader + 104 + 2000);
    // The 100 bytes round up to 104. Slops of 16000, 8000 and 4000 ask for 16128, 8128 and 4128
    // bytes, all above the limit of 2128; a slop of 2000 meets it exactly and is granted.
    t.m()->alloc_small(t.common(), JPOOL_IMAGE, 100);  // 16000 -> 8000 -> 4000 -> 2000
    EXPECT_EQ(t.total() - before, kHeader + 104 + 2000);
    // A later block wants 5000; with room for the object and 40 more bytes the slop is halved
    // down to 39, below 50, and the request fails.
    jpeg_mem_set_test_limit(kHeader + 20000 + 40);
    // The slop goes 5000, 2500, 1250, 625, 312, 156, 78, 39. 78 is more than the 40 bytes of room;
    // 39 would fit, but the search gives up before asking for it.
    EXPECT_EQ(catch_error(t.trap, [&] { t.m()->alloc_small(t.common(), JPOOL_IMAGE, 20000); }),
              JERR_OUT_OF_MEMORY);
    EXPECT_EQ(t.trap.text, "Insufficient memory (case 2)");
}

TEST(MemoryTest, OversizedRequestsFailBeforeAskingTheSystem) {
    Mem t;
    struct Case {
        int pool;
        size_t size;
        bool large;
        const char* text;
    };
    // 1000000000 is the chunk limit itself, so a request of that size has no room left for the
    // header. SIZE_MAX and SIZE_MAX - 3 would wrap to 0 if they were rounded up to a multiple of 8
    // before being checked.
    const Case cases[] = {
        {JPOOL_IMAGE, 1000000000, false, "Insufficient memory (case 1)"},
        {JPOOL_IMAGE, 1000000000, true, "Insufficient memory (case 3)"},
        {JPOOL_IMAGE, SIZE_MAX, false, "Insufficient memory (case 1)"},
        {JPOOL_IMAGE, SIZE_MAX - 3, true, "Insufficient memory (case 3)"},
        {2, 8, false, "Invalid memory pool code 2"},
        {-1, 8, true, "Invalid memory pool code -1"},
    };
    for (const Case& c : cases) {
        // The count of system requests must be the same after the call, which shows that the size
        // or pool check came first.
        const size_t requests = jpeg_mem_test_requests();
        EXPECT_NE(catch_error(t.trap,
                              [&] {
                                  if (c.large) {
                                      t.m()->alloc_large(t.common(), c.pool, c.size);
                                  } else {
                                      t.m()->alloc_small(t.common(), c.pool, c.size);
                                  }
                              }),
                  0);
        EXPECT_EQ(t.trap.text, c.text);
        EXPECT_EQ(jpeg_mem_test_requests(), requests);
    }
    EXPECT_EQ(catch_error(t.trap, [&] { t.m()->free_pool(t.common(), 2); }), JERR_BAD_POOL_ID);
    EXPECT_EQ(t.trap.text, "Invalid memory pool code 2");
    // 200 bytes pass the size check, so this time the refusal comes from the system and the text
    // says case 4 instead of case 3.
    jpeg_mem_set_test_limit(100);
    EXPECT_EQ(catch_error(t.trap, [&] { t.m()->alloc_large(t.common(), JPOOL_IMAGE, 200); }),
              JERR_OUT_OF_MEMORY);
    EXPECT_EQ(t.trap.text, "Insufficient memory (case 4)");
}

TEST(MemoryTest, SampleAndBlockArrays) {
    Mem t;
    jpeg_sample_array rows = t.m()->alloc_sarray(t.common(), JPOOL_IMAGE, 13, 5);
    for (int r = 0; r < 5; ++r) std::memset(rows[r], r, 13);
    for (int r = 1; r < 5; ++r) EXPECT_EQ(rows[r] - rows[r - 1], 13);  // one chunk
    jpeg_block_array blocks = t.m()->alloc_barray(t.common(), JPOOL_IMAGE, 3, 2);
    blocks[1][2][63] = -5;
    // A row is 3 blocks of 64 two-byte coefficients, 384 bytes, with no padding between rows.
    EXPECT_EQ(reinterpret_cast<char*>(blocks[1]) - reinterpret_cast<char*>(blocks[0]), 3 * 128);

    const size_t before = t.total();
    EXPECT_NE(t.m()->alloc_sarray(t.common(), JPOOL_IMAGE, 100, 0), nullptr);
    EXPECT_EQ(t.total(), before);  // no rows, and the empty pointer array fits the pool block
}

TEST(MemoryTest, ArraySizesNeitherWrapNorDivideByZero) {
    Mem t;
    struct Case {
        bool blocks;
        uint32_t width, rows;
        int code;
        const char* text;
    };
    // A zero width must be refused before the chunk size is divided by the row size. A width of
    // 1000000000 fails even for one row, because the header no longer fits under the chunk limit.
    const Case cases[] = {
        {false, 0, 4, JERR_WIDTH_OVERFLOW, "Image too wide for this implementation"},
        {true, 0, 4, JERR_WIDTH_OVERFLOW, "Image too wide for this implementation"},
        {false, 1000000000, 1, JERR_WIDTH_OVERFLOW, "Image too wide for this implementation"},
        // 2^25 blocks of 128 bytes are 2^32 bytes per row, not 0.
        {true, 1u << 25, 1, JERR_WIDTH_OVERFLOW, "Image too wide for this implementation"},
        // 2^31 row pointers are 2^34 bytes, not 0.
        {false, 1, 0x80000000u, JERR_OUT_OF_MEMORY, "Insufficient memory (case 1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catch_error(t.trap,
                              [&] {
                                  if (c.blocks) {
                                      t.m()->alloc_barray(t.common(), JPOOL_IMAGE, c.width, c.rows);
                                  } else {
                                      t.m()->alloc_sarray(t.common(), JPOOL_IMAGE, c.width, c.rows);
                                  }
                              }),
                  c.code)
            << c.width << "x" << c.rows;
        EXPECT_EQ(t.trap.text, c.text);
    }
    // A large array is cut into chunks below the chunk limit: 5 rows of 400 MB go in chunks
    // of two rows, the first of which the system refuses here.
    jpeg_mem_set_test_limit(700000000);
    // Two rows are 800 MB, above the limit of 700 MB. A chunk of a single row, 400 MB, would have
    // been granted, so the error also shows that rows are grouped.
    EXPECT_EQ(
        catch_error(t.trap, [&] { t.m()->alloc_sarray(t.common(), JPOOL_IMAGE, 400000000, 5); }),
        JERR_OUT_OF_MEMORY);
    EXPECT_EQ(t.trap.text, "Insufficient memory (case 4)");
}

TEST(MemoryTest, VirtualArraysTrackWrittenRows) {
    Mem t;
    jpeg_memory_mgr* m = t.m();
    j_common_ptr c = t.common();
    // Virtual arrays are accepted in the image pool only.
    EXPECT_EQ(
        catch_error(t.trap, [&] { m->request_virt_sarray(c, JPOOL_PERMANENT, TRUE, 8, 8, 1); }),
        JERR_BAD_POOL_ID);
    // The arrays are 16 samples wide and 40 rows high, with at most 10 rows in one access; the
    // flag asks for zeroed contents.
    jpeg_virt_sarray zeroed = m->request_virt_sarray(c, JPOOL_IMAGE, TRUE, 16, 40, 10);
    jpeg_virt_sarray plain = m->request_virt_sarray(c, JPOOL_IMAGE, FALSE, 16, 40, 10);
    jpeg_virt_barray coefs = m->request_virt_barray(c, JPOOL_IMAGE, TRUE, 4, 20, 2);
    EXPECT_EQ(catch_error(t.trap, [&] { m->access_virt_sarray(c, zeroed, 0, 1, TRUE); }),
              JERR_BAD_VIRTUAL_ACCESS);  // not realised yet
    // One call allocates the arrays requested so far, and only then may they be accessed.
    m->realize_virt_arrays(c);

    struct Case {
        jpeg_virt_sarray array;
        uint32_t start, count;
        boolean writable;
        int code;
    };
    // The order matters because the cases share the arrays. Writing rows 0-9 of the plain array
    // marks them as defined, so the later read of rows 2-9 succeeds while rows 5-14 still fail.
    // The zeroed array may be read before it is written, but a writer may not skip rows in it
    // either.
    const Case cases[] = {
        {zeroed, 10, 10, TRUE, JERR_BAD_VIRTUAL_ACCESS},  // writer skipping rows 0-9
        {plain, 10, 10, TRUE, JERR_BAD_VIRTUAL_ACCESS},
        {plain, 10, 10, FALSE, JERR_BAD_VIRTUAL_ACCESS},  // reading rows never written
        {zeroed, 35, 6, FALSE, JERR_BAD_VIRTUAL_ACCESS},  // past the end
        {zeroed, 0, 11, FALSE, JERR_BAD_VIRTUAL_ACCESS},  // more than the maximum access
        {zeroed, 0xFFFFFFF0u, 10, FALSE, JERR_BAD_VIRTUAL_ACCESS},
        {zeroed, 10, 10, FALSE, 0},
        {plain, 0, 10, TRUE, 0},
        {plain, 5, 10, FALSE, JERR_BAD_VIRTUAL_ACCESS},  // rows 10-14 never written
        {plain, 2, 8, FALSE, 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(
            catch_error(t.trap,
                        [&] { m->access_virt_sarray(c, k.array, k.start, k.count, k.writable); }),
            k.code)
            << k.start << "+" << k.count;
    }
    jpeg_sample_array rows = m->access_virt_sarray(c, zeroed, 12, 3, FALSE);
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 16; ++i) EXPECT_EQ(rows[r][i], 0);
    }
    jpeg_block_array b = m->access_virt_barray(c, coefs, 0, 2, TRUE);
    b[1][3][63] = 9;
    // The returned rows count from the start row of the access, so row 1 of the array, written
    // above as b[1], is now index 0. Index 1 is row 2, which was never written and still holds the
    // zeros it was created with.
    EXPECT_EQ(m->access_virt_barray(c, coefs, 1, 2, FALSE)[0][3][63], 9);
    EXPECT_EQ(m->access_virt_barray(c, coefs, 1, 2, FALSE)[1][0][0], 0);
}

TEST(MemoryTest, JpegmemSetsTheLimit) {
    struct Case {
        const char* value;
        long expect;
    };
    // The number counts thousands, and M or m multiplies by another thousand: 2M is 2 * 1000 *
    // 1000. Another suffix is ignored, and text without a number leaves the limit at 0.
    const Case cases[] = {{"500", 500000}, {"2M", 2000000}, {"2m", 2000000},
                          {"abc", 0},      {"7x", 7000},    {"9223372036854775807", LONG_MAX}};
    for (const Case& c : cases) {
        // The variable is read while the memory manager is created, so it has to be set before the
        // object exists.
        setenv("JPEGMEM", c.value, 1);
        Decompressor d;
        EXPECT_EQ(d.cinfo.mem->max_memory_to_use, c.expect) << c.value;  // saturates
        EXPECT_EQ(d.cinfo.mem->max_alloc_chunk, 1000000000L);
    }
    unsetenv("JPEGMEM");
    Decompressor d;
    EXPECT_EQ(d.cinfo.mem->max_memory_to_use, 0);
}

TEST(MemoryTest, ZigzagTablesFollowTheStandardOrder) {
    // T.81 Figure A.6.
    static const int kZigzag8[64] = {
        0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
        41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
        30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    for (int k = 0; k < 64; ++k) EXPECT_EQ(jpeg_natural_order[k], kZigzag8[k]);
    // Two empty entries let the block size n serve as the index.
    const int* tables[] = {nullptr,
                           nullptr,
                           jpeg_natural_order2,
                           jpeg_natural_order3,
                           jpeg_natural_order4,
                           jpeg_natural_order5,
                           jpeg_natural_order6,
                           jpeg_natural_order7,
                           jpeg_natural_order};
    for (int n = 2; n <= 8; ++n) {
        // The N x N order is the 8 x 8 order restricted to the corner.
        int k = 0;
        for (int z = 0; z < 64; ++z) {
            const int pos = kZigzag8[z];
            // pos / 8 is the row and pos % 8 the column. For n = 2 the positions 0, 1, 8 and 9 are
            // kept, in that order, and k ends at 4.
            if (pos / 8 < n && pos % 8 < n) {
                EXPECT_EQ(tables[n][k++], pos) << n;
            }
        }
        // Sixteen more entries of 63 follow each table, so a coefficient index that runs past the
        // end still gives a position inside the block.
        for (int e = 0; e < 16; ++e) EXPECT_EQ(tables[n][n * n + e], 63);
    }
    EXPECT_EQ(jdiv_round_up(17, 8), 3);
    EXPECT_EQ(jround_up(17, 8), 24);
}

}  // namespace
