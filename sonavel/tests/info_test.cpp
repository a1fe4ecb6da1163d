// Stream information, comments, the block arena and the small utilities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codebook.h"
#include "tests/support/vorbis_test_util.h"

namespace {

// Two queries are traced against six stored entries: "artist" must match entries 0 and 3 and pass
// over "ARTISTS=x" and "ART". The name has to end exactly at the equals sign, so neither a shorter
// query such as "ARTI" nor a longer one such as "ARTISTIC" finds anything.
TEST(CommentTest, QueriesMatchTagsWithoutRegardToCase) {
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add(&vc, "ARTIST=Someone");
    vorbis_comment_add(&vc, "ARTISTS=x");
    // An entry with no equals sign is stored and counted, yet none of the queries below returns
    // it.
    vorbis_comment_add(&vc, "ART");
    vorbis_comment_add(&vc, "artist=Else");
    vorbis_comment_add(&vc, "\xc9T\xc9=\xe9t\xe9");  // bytes above 127 compare as themselves
    vorbis_comment_add_tag(&vc, "Title", "x");

    ASSERT_EQ(vc.count, 6);
    // The tag and its value are joined with an equals sign, giving 5 + 1 + 1 = 7 bytes; the stored
    // length leaves out the terminating zero.
    EXPECT_STREQ(vc.comments[5], "Title=x");
    EXPECT_EQ(vc.lengths[5], 7);
    // The pointer array keeps one null slot after the last entry, so it can also be walked without
    // the count.
    EXPECT_EQ(vc.comments[6], nullptr);
    EXPECT_STREQ(vorbis_comment_query(&vc, "artist", 0), "Someone");
    // The offset 7 is the length of "ARTIST=". The result points into the stored entry, so it must
    // not be used after the record is cleared.
    EXPECT_EQ(vorbis_comment_query(&vc, "artist", 0), vc.comments[0] + 7);  // not a copy
    // The last argument numbers the matches, not the entries: match 1 is entry 3.
    EXPECT_STREQ(vorbis_comment_query(&vc, "Artist", 1), "Else");
    EXPECT_EQ(vorbis_comment_query(&vc, "artist", 2), nullptr);
    EXPECT_EQ(vorbis_comment_query_count(&vc, "ARTIST"), 2);
    EXPECT_EQ(vorbis_comment_query_count(&vc, "ARTI"), 0);
    EXPECT_EQ(vorbis_comment_query_count(&vc, "ARTISTIC"), 0);
    EXPECT_STREQ(vorbis_comment_query(&vc, "\xc9T\xc9", 0), "\xe9t\xe9");
    EXPECT_STREQ(vorbis_comment_query(&vc, "title", 0), "x");

    vorbis_comment_clear(&vc);
    EXPECT_EQ(vc.count, 0);
    EXPECT_EQ(vc.comments, nullptr);
    vorbis_comment_clear(&vc);  // clearing a zeroed record is harmless
    vorbis_comment_clear(nullptr);
}

TEST(InfoTest, GranuleTimeAndBlockSizes) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    vi.rate = 44100;
    vorbis_dsp vd{};
    // The decoder state holds a pointer to the info, which is why the later change of rate takes
    // effect without setting it again.
    vd.info = &vi;
    // A position of -1 means that none is known and comes back as -1.0, without division by the
    // rate.
    EXPECT_EQ(vorbis_granule_time(&vd, -1), -1.0);
    EXPECT_EQ(vorbis_granule_time(&vd, 44100), 1.0);
    vi.rate = 1;
    // Other negative positions are read as unsigned 64-bit numbers. Doubles just below 2^64 lie
    // 2048 apart, so both sides round to 2^64 and compare equal.
    EXPECT_EQ(vorbis_granule_time(&vd, -2), std::ldexp(1.0, 64) - 2);
    vi.codec_setup->blocksizes[0] = 256;
    vi.codec_setup->blocksizes[1] = 2048;
    EXPECT_EQ(vorbis_info_blocksize(&vi, 0), 256);
    EXPECT_EQ(vorbis_info_blocksize(&vi, 1), 2048);
    vorbis_info_clear(&vi);
    EXPECT_EQ(vi.codec_setup, nullptr);
    // With the setup gone there is no size to report, and the query answers -1 instead of
    // following the null pointer.
    EXPECT_EQ(vorbis_info_blocksize(&vi, 0), -1);
    EXPECT_STREQ(vorbis_version_string(), "Quendel Sonavel 1.3.3");
}

TEST(InfoTest, ClearLeavesConstantBooksAlone) {
    static int32_t lengths[2] = {1, 1};
    static vorbis_staticbook constant = {1, 2, lengths, 0, 0, 0, 0, 0, nullptr, 0};
    vorbis_info vi;
    vorbis_info_init(&vi);
    vorbis_codec_setup* ci = vi.codec_setup;
    // The count has to cover both slots, or the clear would have no reason to visit the heap book.
    ci->books = 2;
    ci->book_param[0] = &constant;
    // The zeroed allocation leaves the pointers not set here null; the flag set next marks the
    // book as one the clear must free.
    auto* heap = static_cast<vorbis_staticbook*>(std::calloc(1, sizeof(vorbis_staticbook)));
    heap->allocated = 1;
    heap->lengthlist = static_cast<int32_t*>(std::malloc(8));
    ci->book_param[1] = heap;
    vorbis_info_clear(&vi);  // frees the heap book (checked by the leak sanitizer)
    EXPECT_EQ(constant.entries, 2);
    EXPECT_EQ(constant.lengthlist, lengths);
}

TEST(BlockTest, ArenaRoundsAndConsolidates) {
    vorbis_dsp vd{};
    vorbis_block vb;
    ASSERT_EQ(vorbis_block_init(&vd, &vb), 0);
    EXPECT_EQ(vb.dsp, &vd);
    // Each request is filled to exactly the size asked for, so a memory checker can notice a store
    // that is too small.
    auto run = [&vb] {
        auto* a = static_cast<char*>(sonavel::_vorbis_block_alloc(&vb, 3));
        auto* b = static_cast<char*>(sonavel::_vorbis_block_alloc(&vb, 8));
        auto* c = static_cast<char*>(sonavel::_vorbis_block_alloc(&vb, 9));
        std::memset(a, 1, 3);
        std::memset(b, 2, 8);
        std::memset(c, 3, 9);
        return std::make_tuple(a, b, c);
    };
    run();
    // Three stores of 8, 8 and 16 bytes: two retired.
    EXPECT_EQ(vb.size, 16);
    EXPECT_EQ(vb.top, 16);
    EXPECT_EQ(vb.retired, 16);
    ASSERT_NE(vb.reap, nullptr);
    // Merging adds the retired 16 bytes to the current 16 and drops the old stores. Pointers
    // handed out by the first run are dead from here on.
    sonavel::_vorbis_block_ripcord(&vb);
    EXPECT_EQ(vb.size, 32);
    EXPECT_EQ(vb.reap, nullptr);

    // The consolidated store serves the same sequence without a new store.
    void* store = vb.store;
    auto [a, b, c] = run();
    EXPECT_EQ(vb.store, store);
    // Requests of 3 and 8 bytes each take 8, and 9 takes 16, which fills the merged 32 bytes
    // exactly.
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(c - b, 8);
    EXPECT_EQ(vb.top, 32);
    EXPECT_EQ(vb.reap, nullptr);
    vorbis_block_clear(&vb);
    EXPECT_EQ(vb.store, nullptr);
    EXPECT_EQ(vb.dsp, nullptr);
}

TEST(BlockTest, EncoderBlocksCarryFifteenWriters) {
    vorbis_dsp vd{};
    // The flag must be set before the block is initialised, because that is when the encoder's
    // private part is created.
    vd.encoder = 1;
    vorbis_block vb;
    ASSERT_EQ(vorbis_block_init(&vd, &vb), 0);
    ASSERT_NE(vb.internal, nullptr);
    EXPECT_EQ(vb.internal->ampmax, -9999.f);
    // Slot 7 is the block's own writer, not a separate one, so bits written through either name
    // land in the same packet.
    EXPECT_EQ(vb.internal->packetblob[7], &vb.opb);
    for (oggpack* w : vb.internal->packetblob) {
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(oggpack_writecheck(w), 0);
        // Putting bits in each writer means the clear below deals with writers in use, not just
        // fresh ones.
        oggpack_write(w, 5, 3);
    }
    vorbis_block_clear(&vb);
    EXPECT_EQ(vb.internal, nullptr);
}

}  // namespace
