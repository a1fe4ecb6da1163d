// PS tables: elements in one block grown by a quarter rounded to 1 KB, sources inside the block
// surviving a growth, shrinking, release and hand-over, and allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "postscript/psaux.h"
#include "tests/support/counting_memory.h"

namespace {

using glyphane_test::CountingMemory;

std::string element(const PS_TableRec& t, int i) {
    return std::string(reinterpret_cast<const char*>(t.elements[i]), t.lengths[i]);
}

TEST(PsTableTest, GrowsByAQuarterRoundedToKilobytes) {
    CountingMemory mem;
    PS_TableRec t = {};
    ASSERT_EQ(ps_table_new(&t, 2, mem.memory()), 0);
    EXPECT_EQ(t.init, kPsTableLive);
    EXPECT_EQ(t.funcs.add, &ps_table_add);
    // One byte at a time: every growth is observed.
    std::vector<ptrdiff_t> capacities;
    const uint8_t byte = 'x';
    for (int i = 0; i < 8200; ++i) {
        ASSERT_EQ(ps_table_add(&t, i & 1, &byte, 1), 0);
        if (capacities.empty() || capacities.back() != t.capacity) capacities.push_back(t.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<ptrdiff_t>{1024, 2048, 3072, 4096, 6144, 8192, 11264}));
    ps_table_release(&t);
    EXPECT_EQ(mem.live_blocks(), 0u);

    // One large element grows in several steps at once.
    ASSERT_EQ(ps_table_new(&t, 1, mem.memory()), 0);
    const std::vector<uint8_t> big(5000, 'b');
    ASSERT_EQ(ps_table_add(&t, 0, big.data(), 5000), 0);
    EXPECT_EQ(t.capacity, 6144);
    EXPECT_EQ(t.cursor, 5000);
    ps_table_release(&t);
}

TEST(PsTableTest, ElementsSurviveGrowthAndShrinking) {
    CountingMemory mem;
    PS_TableRec t = {};
    ASSERT_EQ(ps_table_new(&t, 4, mem.memory()), 0);
    const std::string first(1000, 'a');
    ASSERT_EQ(ps_table_add(&t, 0, first.data(), 1000), 0);
    ASSERT_EQ(ps_table_add(&t, 1, "", 0), 0);  // a pointer to the current end, length 0
    EXPECT_EQ(t.elements[1], t.block + 1000);
    EXPECT_EQ(t.lengths[1], 0u);
    // The source is the first element, inside the block that this addition grows and frees.
    ASSERT_EQ(ps_table_add(&t, 2, t.elements[0], 1000), 0);
    EXPECT_EQ(t.capacity, 2048);
    EXPECT_EQ(element(t, 0), first);
    EXPECT_EQ(element(t, 2), first);
    EXPECT_EQ(t.elements[1], t.block + 1000);
    EXPECT_EQ(t.elements[3], nullptr);
    // Writing a slot again leaves the old bytes unreferenced in the block.
    ASSERT_EQ(ps_table_add(&t, 0, "new", 3), 0);
    EXPECT_EQ(element(t, 0), "new");
    EXPECT_EQ(t.cursor, 2003);

    ps_table_done(&t);
    EXPECT_EQ(t.capacity, t.cursor);
    EXPECT_EQ(mem.live[t.block], 2003u);
    EXPECT_EQ(element(t, 0), "new");
    EXPECT_EQ(element(t, 2), first);
    EXPECT_EQ(t.elements[1], t.block + 1000);
    ps_table_release(&t);
    ps_table_release(&t);  // harmless
    EXPECT_EQ(t.init, 0u);
    EXPECT_EQ(t.block, nullptr);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

TEST(PsTableTest, RefusesBadArgumentsAndSurvivesAllocationFailures) {
    CountingMemory mem;
    PS_TableRec t = {};
    ps_table_release(&t);  // never created: left alone

    mem.fail_at = 1;  // the lengths array
    EXPECT_EQ(ps_table_new(&t, 3, mem.memory()), GH_Err_Out_Of_Memory);
    EXPECT_EQ(t.elements, nullptr);
    EXPECT_EQ(mem.live_blocks(), 0u);
    mem.fail_at = -1;

    ASSERT_EQ(ps_table_new(&t, 3, mem.memory()), 0);
    EXPECT_EQ(ps_table_add(&t, 3, "x", 1), GH_Err_Invalid_Argument);
    EXPECT_EQ(ps_table_add(&t, -1, "x", 1), GH_Err_Invalid_Argument);
    EXPECT_EQ(ps_table_add(&t, 0, "x", -1), GH_Err_Invalid_Argument);
    EXPECT_EQ(t.cursor, 0);
    EXPECT_EQ(t.elements[0], nullptr);

    ASSERT_EQ(ps_table_add(&t, 0, "abc", 3), 0);
    const std::vector<uint8_t> big(2000, 'z');
    mem.fail_at = mem.allocations;
    EXPECT_EQ(ps_table_add(&t, 1, big.data(), 2000), GH_Err_Out_Of_Memory);
    EXPECT_EQ(t.capacity, 1024);
    EXPECT_EQ(element(t, 0), "abc");
    EXPECT_EQ(t.elements[1], nullptr);
    // A failed shrink keeps the larger block.
    mem.fail_at = mem.allocations;
    ps_table_done(&t);
    EXPECT_EQ(t.capacity, 1024);
    EXPECT_EQ(element(t, 0), "abc");
    mem.fail_at = -1;
    ASSERT_EQ(ps_table_add(&t, 1, big.data(), 2000), 0);  // still usable

    // Hand-over: the block and arrays move to their new owner.
    ps_table_done(&t);
    uint8_t* block = t.block;
    uint8_t** elements = t.elements;
    size_t* lengths = t.lengths;
    t.block = nullptr;
    t.elements = nullptr;
    t.lengths = nullptr;
    ps_table_release(&t);
    EXPECT_EQ(mem.live_blocks(), 3u);
    EXPECT_EQ(std::memcmp(elements[0], "abc", 3), 0);
    EXPECT_EQ(lengths[1], 2000u);
    gh_mem_free(mem.memory(), block);
    gh_mem_free(mem.memory(), elements);
    gh_mem_free(mem.memory(), lengths);
}

}  // namespace
