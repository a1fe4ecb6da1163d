// Byte swapping, bit reversal, overflow-tested products and 64-bit conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "core/tiffiop.h"
#include "tests/support/memio.h"

namespace {

// Checks the library's low-level helpers against values worked out by hand: byte swaps on single
// values and arrays, the swaps applied after decoding, bit reversal, and products and allocations
// that must refuse overflow. Bytes or guards beyond the given count show that a call stops where
// it should. Tests that provoke errors keep a MessageLog alive to count and read the messages.
TEST(SwabTest, ValuesAndArrays) {
    uint8_t b8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint64_t v8;
    memcpy(&v8, b8, 8);
    TIFFSwabLong8(&v8);
    memcpy(b8, &v8, 8);
    EXPECT_EQ(b8[0], 8);
    EXPECT_EQ(b8[7], 1);
    uint16_t s = 0x1234;
    TIFFSwabShort(&s);
    EXPECT_EQ(s, 0x3412);
    uint32_t l = 0x11223344;
    TIFFSwabLong(&l);
    EXPECT_EQ(l, 0x44332211u);
    float f = 1.0f;  // 00 00 80 3F
    TIFFSwabFloat(&f);
    uint32_t fb;
    memcpy(&fb, &f, 4);
    EXPECT_EQ(fb, 0x0000803Fu);
    double d = 1.0;
    TIFFSwabDouble(&d);
    uint64_t db;
    memcpy(&db, &d, 8);
    EXPECT_EQ(db, 0xF03Fu);

    uint8_t triples[7] = {1, 2, 3, 4, 5, 6, 9};
    TIFFSwabArrayOfTriples(triples, 2);
    EXPECT_EQ(std::vector<uint8_t>(triples, triples + 7),
              (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9}));
    TIFFSwabArrayOfTriples(triples, 0);
    TIFFSwabArrayOfTriples(triples, -3);
    EXPECT_EQ(triples[0], 3);
    uint16_t shorts[3] = {0x0102, 0x0304, 0x0506};
    TIFFSwabArrayOfShort(shorts, 2);
    EXPECT_EQ(shorts[1], 0x0403);
    EXPECT_EQ(shorts[2], 0x0506);
    uint32_t longs[2] = {1, 2};
    TIFFSwabArrayOfLong(longs, 2);
    EXPECT_EQ(longs[1], 0x02000000u);
    uint64_t long8s[1] = {1};
    TIFFSwabArrayOfLong8(long8s, 1);
    EXPECT_EQ(long8s[0], uint64_t{1} << 56);
    float floats[2] = {1.0f, 2.0f};
    TIFFSwabArrayOfFloat(floats, 2);
    TIFFSwabArrayOfFloat(floats, 2);
    EXPECT_EQ(floats[1], 2.0f);
    double doubles[2] = {1.5, -2.0};
    TIFFSwabArrayOfDouble(doubles, 2);
    TIFFSwabArrayOfDouble(doubles, 2);
    EXPECT_EQ(doubles[1], -2.0);
}

TEST(SwabTest, PostDecodeHooksSwapWholeValues) {
    uint8_t buf[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Five bytes hold two whole 16-bit values, so the fifth stays put. Each later call works on
    // the result of the one before.
    _TIFFSwab16BitData(nullptr, buf, 5);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 9),
              (std::vector<uint8_t>{2, 1, 4, 3, 5, 6, 7, 8, 9}));
    // Seven bytes hold two triples: 2 1 4 becomes 4 1 2, 3 5 6 becomes 6 5 3, and the 7 is left
    // alone.
    _TIFFSwab24BitData(nullptr, buf, 7);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 9),
              (std::vector<uint8_t>{4, 1, 2, 6, 5, 3, 7, 8, 9}));
    _TIFFSwab32BitData(nullptr, buf, 9);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 9),
              (std::vector<uint8_t>{6, 2, 1, 4, 8, 7, 3, 5, 9}));
    _TIFFSwab64BitData(nullptr, buf, 9);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 9),
              (std::vector<uint8_t>{5, 3, 7, 8, 4, 1, 2, 6, 9}));
}

TEST(SwabTest, BitReversal) {
    const unsigned char* rev = TIFFGetBitRevTable(1);
    const unsigned char* id = TIFFGetBitRevTable(0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(id[i], i);
        int r = 0;
        // Bit b moves to 7 - b, so 0x01 maps to 0x80 and 0xF0 to 0x0F, independently of the table
        // under test.
        for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
        EXPECT_EQ(rev[i], r);
    }
    uint8_t three[3] = {0x01, 0x80, 0xF0};
    TIFFReverseBits(three, 3);
    EXPECT_EQ(std::vector<uint8_t>(three, three + 3), (std::vector<uint8_t>{0x80, 0x01, 0x0F}));
    // The eight-byte steps agree with the byte-by-byte mapping for every length.
    for (size_t n = 0; n < 40; ++n) {
        std::vector<uint8_t> v(n), expect(n);
        for (size_t i = 0; i < n; ++i) {
            // The multiplier is odd, so the bytes of one buffer all differ and a misplaced byte
            // shows up.
            v[i] = static_cast<uint8_t>(i * 37 + 11);
            expect[i] = rev[v[i]];
        }
        TIFFReverseBits(v.data(), static_cast<tmsize_t>(n));
        EXPECT_EQ(v, expect) << n;
    }
    TIFFReverseBits(three, -1);
}

TEST(SwabTest, CheckedProductsAndConversions) {
    tiff_test::MessageLog log;
    // The product is 2^32, one more than fits, so the result is 0 and an error is logged.
    EXPECT_EQ(_TIFFMultiply32(nullptr, 65536, 65536, "X"), 0u);
    ASSERT_EQ(log.errors(), 1u);
    EXPECT_EQ(log.all()[0].text, "Integer overflow in X");
    EXPECT_EQ(log.all()[0].module, "X");
    // A zero factor also gives 0 but is no overflow; the final count of two errors proves that it
    // stays silent.
    EXPECT_EQ(_TIFFMultiply32(nullptr, 65536, 0, "X"), 0u);
    // 65535 * 65537 is exactly 2^32 - 1, the largest product that fits.
    EXPECT_EQ(_TIFFMultiply32(nullptr, 65535, 65537, "X"), 0xFFFFFFFFu);
    EXPECT_EQ(_TIFFMultiply64(nullptr, uint64_t{1} << 32, uint64_t{1} << 32, "Y"), 0u);
    EXPECT_EQ(_TIFFMultiply64(nullptr, uint64_t{1} << 32, 7, "Y"), uint64_t{7} << 32);
    EXPECT_EQ(log.errors(), 2u);

    EXPECT_NEAR(_TIFFUInt64ToDouble(UINT64_MAX), 1.8446744073709552e19, 1e4);
    // Going through a signed 64-bit integer would make 2^63 negative.
    EXPECT_GT(_TIFFUInt64ToDouble(uint64_t{1} << 63), 0.0);
    EXPECT_EQ(_TIFFUInt64ToDouble(12345), 12345.0);
    EXPECT_NEAR(_TIFFUInt64ToFloat(UINT64_MAX), 1.8446744e19f, 1e13f);
    EXPECT_EQ(_TIFFUInt64ToFloat(3), 3.0f);
}

TEST(SwabTest, CheckedAllocationRefusesZeroAndOverflow) {
    tiff_test::MessageLog log;
    EXPECT_EQ(_TIFFCheckMalloc(nullptr, 0, 4, "things"), nullptr);
    EXPECT_EQ(log.all().back().text,
              "Failed to allocate memory for things (0 elements of 4 bytes each)");
    // About 2^63 * 2 bytes is more than a signed size can hold, so this is refused before any
    // memory is requested.
    EXPECT_EQ(_TIFFCheckMalloc(nullptr, PTRDIFF_MAX / 2, 4, "huge"), nullptr);
    EXPECT_EQ(log.errors(), 2u);
    void* p = _TIFFCheckMalloc(nullptr, 3, 4, "some");
    ASSERT_NE(p, nullptr);
    void* q = _TIFFCheckRealloc(nullptr, p, 8, 4, "more");
    ASSERT_NE(q, nullptr);
    // The refused call does not free its argument, so q still has to be released below.
    EXPECT_EQ(_TIFFCheckRealloc(nullptr, q, 8, 0, "none"), nullptr);  // q untouched
    _TIFFfree(q);
    EXPECT_EQ(_TIFFmemcmp("ab", "ac", 2) < 0, true);
}

}  // namespace
