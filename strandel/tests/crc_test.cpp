// Page checksum: table, fast path against the byte-wise walk, and pages built by hand.
#include <gtest/gtest.h>

#include "dsp/crc.h"
#include "suite/test_support.h"
#include "tests/support/ogg_test_util.h"

namespace {

TEST(CrcTest, TableMatchesBitSerialCrc) {
    for (uint32_t i = 0; i < 256; ++i) {
        // T[i] is the CRC register after feeding the byte i into a zero register.
        EXPECT_EQ(strandel::crc_lookup[i], ogg_test::crc_bitwise({static_cast<uint8_t>(i)}))
            << "entry " << i;
    }
}

TEST(CrcTest, SlicedUpdateMatchesBytewiseAtEveryLengthAndAlignment) {
    suite::test::Rng rng(7);
    const auto data = rng.bytes(4096 + 64);
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 255u, 4096u}) {
            const uint32_t seed = static_cast<uint32_t>(rng.next());
            EXPECT_EQ(strandel::crc_update(seed, data.data() + offset, len),
                      strandel::crc_update_bytewise(seed, data.data() + offset, len))
                << "offset " << offset << " len " << len;
        }
    }
}

TEST(CrcTest, ChecksumSetMatchesBitSerialCrcAndIgnoresOldBytes) {
    ogg_test::PageSpec spec;
    spec.lacing = {255, 17, 0};
    auto bytes = ogg_test::make_page(spec);
    const std::vector<uint8_t> expected = bytes;
    for (int i = 22; i < 26; ++i) bytes[i] = 0xEE;  // stale checksum
    ogg_page og = ogg_test::view(bytes);
    ogg_page_checksum_set(&og);
    EXPECT_EQ(bytes, expected);

    // Zero segments: the checksum covers the 27 header bytes alone.
    auto empty = ogg_test::make_page({});
    const auto want = empty;
    empty[22] ^= 0xFF;
    ogg_page e = ogg_test::view(empty);
    ASSERT_EQ(e.header_len, 27);
    ogg_page_checksum_set(&e);
    EXPECT_EQ(empty, want);
    ogg_page_checksum_set(nullptr);  // does nothing
}

}  // namespace
