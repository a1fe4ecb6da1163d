// Sync state: page capture from pieces of any size, resynchronisation, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "tests/support/ogg_test_util.h"

namespace {

using ogg_test::make_page;
using ogg_test::PageSpec;

// Holds one sync record for the length of a test and clears it on any exit, including an early
// return from ASSERT. Each feed is a buffer call, a copy and a wrote call, in that order, because
// the copied bytes count as input only once wrote has reported them. The tests feed sample pages
// whole, damaged or cut up, then compare return codes and the page handed back with the bytes that
// went in.
struct Sync {
    ogg_sync oy;
    Sync() { ogg_sync_init(&oy); }
    ~Sync() { ogg_sync_clear(&oy); }
    void feed(const std::vector<uint8_t>& bytes) { feed(bytes.data(), bytes.size()); }
    void feed(const uint8_t* p, size_t n) {
        char* buf = ogg_sync_buffer(&oy, static_cast<long>(n));
        ASSERT_NE(buf, nullptr);
        // An empty vector may give a null pointer, which memcpy must not receive even for zero
        // bytes.
        if (n) std::memcpy(buf, p, n);
        ASSERT_EQ(ogg_sync_wrote(&oy, static_cast<long>(n)), 0);
    }
};

// Two packets, of 255 + 255 + 40 = 550 and 3 bytes, behind a header of 27 + 4 = 31 bytes, make a
// page of 584. The sequence number also shifts the body pattern, so pages with different numbers
// differ in header and body.
std::vector<uint8_t> sample_page(uint32_t seq) {
    PageSpec s;
    s.sequence = seq;
    s.lacing = {255, 255, 40, 3};
    return make_page(s);
}

TEST(SyncTest, FewerThanHeaderBytesNeedMoreData) {
    Sync s;
    auto page = sample_page(0);
    // The fixed header is 27 bytes and its last one is the segment count, so here even the
    // header's length is still unknown.
    s.feed(page.data(), 26);
    ogg_page og;
    EXPECT_EQ(ogg_sync_pageseek(&s.oy, &og), 0);
    EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 0);
}

TEST(SyncTest, GarbageBeforePageIsSkippedOnce) {
    auto page = sample_page(0);
    std::vector<uint8_t> data = {'x', 'y', 'z'};
    data.insert(data.end(), page.begin(), page.end());
    {
        Sync s;
        s.feed(data);
        ogg_page og;
        // pageseek returns the negated number of bytes skipped, then the length of the page;
        // pageout reduces the same two steps to -1 and 1.
        EXPECT_EQ(ogg_sync_pageseek(&s.oy, &og), -3);
        EXPECT_EQ(ogg_sync_pageseek(&s.oy, &og), static_cast<long>(page.size()));
        EXPECT_EQ(ogg_test::page_bytes(og), page);
    }
    {
        Sync s;
        s.feed(data);
        ogg_page og;
        EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), -1);
        EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 1);
        EXPECT_EQ(ogg_test::page_bytes(og), page);
        EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 0);
    }
}

TEST(SyncTest, TwoDamagedStretchesReportOneLoss) {
    auto bad1 = sample_page(0);
    // Byte 40 lies in the body, past the 31 header bytes, while byte 23 of the next page lies in
    // the stored checksum (22 to 25), so both sides of the comparison get damaged.
    bad1[40] ^= 1;
    auto bad2 = sample_page(1);
    bad2[23] ^= 0x80;
    auto good = sample_page(2);
    Sync s;
    s.feed(bad1);
    s.feed(bad2);
    s.feed(good);
    ogg_page og;
    EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), -1);
    EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 1);
    EXPECT_EQ(ogg_test::page_bytes(og), good);
    EXPECT_EQ(ogg_sync_pageout(&s.oy, &og), 0);
}

TEST(SyncTest, BadChecksumIsSkippedAndLeftAsItWas) {
    auto page = sample_page(0);
    page[24] ^= 0x10;
    Sync s;
    s.feed(page);
    ogg_page og;
    EXPECT_LT(ogg_sync_pageseek(&s.oy, &og), 0);
    // Checking must leave the stored checksum in the buffer as it arrived, even if the field is
    // cleared for the calculation.
    EXPECT_EQ(0, std::memcmp(s.oy.data, page.data(), page.size()));
}

TEST(SyncTest, PageSplitOverManyWritesAppearsWithItsLastByte) {
    auto page = sample_page(0);
    Sync s;
    ogg_page og;
    for (size_t i = 0; i + 1 < page.size(); ++i) {
        s.feed(&page[i], 1);
        // A return of 0 for each of the 583 incomplete prefixes means that nothing was skipped; a
        // negative value here would lose the start of the page.
        ASSERT_EQ(ogg_sync_pageseek(&s.oy, &og), 0) << "after byte " << i;
    }
    s.feed(&page.back(), 1);
    EXPECT_EQ(ogg_sync_pageseek(&s.oy, &og), static_cast<long>(page.size()));
    EXPECT_EQ(ogg_test::page_bytes(og), page);
}

TEST(SyncTest, ResetDiscardsEverything) {
    auto page = sample_page(0);
    Sync s;
    s.feed(page.data(), page.size() - 5);
    EXPECT_EQ(ogg_sync_reset(&s.oy), 0);
    // Had the reset kept the earlier bytes, these five would complete the page and pageout would
    // return 1.
    s.feed(page.data() + page.size() - 5, 5);  // the tail alone is not a page
    ogg_page og;
    EXPECT_LE(ogg_sync_pageout(&s.oy, &og), 0);
    s.feed(page);
    int r;
    // The leftover tail stands before the whole page and may be reported as a loss either here or
    // in the call above, so -1 is passed over.
    while ((r = ogg_sync_pageout(&s.oy, &og)) == -1) {}
    EXPECT_EQ(r, 1);
    EXPECT_EQ(ogg_test::page_bytes(og), page);
}

TEST(SyncTest, BufferOfZeroOnFreshRecordIsUsable) {
    Sync s;
    char* p = ogg_sync_buffer(&s.oy, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.oy.storage, 4096);
    // No bytes were asked for, yet the whole storage may be reported as written without another
    // buffer call.
    EXPECT_EQ(ogg_sync_wrote(&s.oy, 4096), 0);
}

TEST(SyncTest, RefusesNegativeAndOverflowingSizes) {
    Sync s;
    ASSERT_NE(ogg_sync_buffer(&s.oy, 100), nullptr);
    const ogg_sync before = s.oy;
    EXPECT_EQ(ogg_sync_buffer(&s.oy, -1), nullptr);
    EXPECT_EQ(ogg_sync_buffer(&s.oy, std::numeric_limits<int32_t>::max() - 10), nullptr);
    EXPECT_EQ(ogg_sync_buffer(&s.oy, std::numeric_limits<long>::max()), nullptr);
    // A refused request must leave the record as it was, data pointer and storage included, so the
    // caller can go on using it.
    EXPECT_EQ(0, std::memcmp(&before, &s.oy, sizeof(before)));
    EXPECT_EQ(ogg_sync_wrote(&s.oy, -1), -1);
    EXPECT_EQ(ogg_sync_wrote(&s.oy, s.oy.storage + 1L), -1);
    EXPECT_EQ(ogg_sync_wrote(&s.oy, std::numeric_limits<long>::min()), -1);
    EXPECT_EQ(s.oy.fill, 0);
}

TEST(SyncTest, ErrorStateRefusesEveryCall) {
    ogg_sync oy;
    ogg_sync_init(&oy);
    // A negative storage marks the error state. No buffer has been requested yet, so overwriting
    // the field loses no allocation. Only clear succeeds from here, and it makes the record valid
    // again.
    oy.storage = -1;
    ogg_page og;
    EXPECT_EQ(ogg_sync_check(&oy), -1);
    EXPECT_EQ(ogg_sync_buffer(&oy, 10), nullptr);
    EXPECT_EQ(ogg_sync_wrote(&oy, 0), -1);
    EXPECT_EQ(ogg_sync_pageseek(&oy, &og), 0);
    EXPECT_EQ(ogg_sync_pageout(&oy, &og), 0);
    EXPECT_EQ(ogg_sync_reset(&oy), -1);
    EXPECT_EQ(ogg_sync_clear(&oy), 0);
    EXPECT_EQ(ogg_sync_check(&oy), 0);
}

}  // namespace
