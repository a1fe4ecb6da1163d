// Bit packer in both bit orders, against a bit-at-a-time reference.
#include <gtest/gtest.h>

#include <cstring>

#include "strandel.h"
#include "suite/test_support.h"

namespace {

// Runs one set of test bodies over both bit orders by calling the packer through a table of
// function pointers, so a test never names an order except where the expected bits differ. The
// random test writes the same fields to the packer and to a plain bit vector, compares the bytes,
// then reads the fields back. Other tests check the end-of-data state, bulk copies and the cleared
// writer. The tests after the instantiation are not parameterised: they check fixed bytes,
// truncation and buffer growth, picking their tables themselves.
struct Family {
    const char* name;
    bool msb;
    void (*writeinit)(oggpack*);
    int (*writecheck)(oggpack*);
    void (*write)(oggpack*, uint32_t, int);
    void (*writealign)(oggpack*);
    void (*writecopy)(oggpack*, const void*, long);
    void (*writetrunc)(oggpack*, long);
    void (*writeclear)(oggpack*);
    void (*readinit)(oggpack*, unsigned char*, int);
    int32_t (*look)(oggpack*, int);
    int32_t (*look1)(oggpack*);
    void (*adv)(oggpack*, int);
    int32_t (*read)(oggpack*, int);
    int32_t (*read1)(oggpack*);
    long (*bytes)(oggpack*);
    long (*bits)(oggpack*);
};

// The entries are matched to Family's members by position. look and read share a signature, as do
// look1 and read1, so swapping such a pair would still compile and test the wrong function.
const Family kLsb = {"lsb",
                     false,
                     oggpack_writeinit,
                     oggpack_writecheck,
                     oggpack_write,
                     oggpack_writealign,
                     oggpack_writecopy,
                     oggpack_writetrunc,
                     oggpack_writeclear,
                     oggpack_readinit,
                     oggpack_look,
                     oggpack_look1,
                     oggpack_adv,
                     oggpack_read,
                     oggpack_read1,
                     oggpack_bytes,
                     oggpack_bits};
const Family kMsb = {"msb",
                     true,
                     oggpackB_writeinit,
                     oggpackB_writecheck,
                     oggpackB_write,
                     oggpackB_writealign,
                     oggpackB_writecopy,
                     oggpackB_writetrunc,
                     oggpackB_writeclear,
                     oggpackB_readinit,
                     oggpackB_look,
                     oggpackB_look1,
                     oggpackB_adv,
                     oggpackB_read,
                     oggpackB_read1,
                     oggpackB_bytes,
                     oggpackB_bits};

// Reference writer: one bit at a time into a bit vector, then packed into bytes.
struct RefBits {
    // Decides both the order in which put takes a field's bits and the place bytes gives each bit
    // in its byte.
    bool msb;
    std::vector<bool> bits;
    // Takes just the low n bits, so higher bits of value are dropped and n = 0 adds nothing. For
    // value 6 and n = 3, high bit first appends 1, 1, 0 and low bit first appends 0, 1, 1.
    void put(uint32_t value, int n) {
        if (msb) {
            for (int i = n - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
        } else {
            for (int i = 0; i < n; ++i) bits.push_back((value >> i) & 1);
        }
    }
    // Rounds up to whole bytes and leaves the unused bits zero. The bits 1, 0, 1 become 0x05 low
    // bit first and 0xA0 high bit first.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i) {
            if (bits[i]) out[i / 8] |= static_cast<uint8_t>(msb ? 0x80 >> (i % 8) : 1 << (i % 8));
        }
        return out;
    }
};

// Copies the output, a partly filled last byte included, so the result outlives writeclear. Call
// it before the writer is cleared.
std::vector<uint8_t> written(oggpack* b, const Family& f) {
    return std::vector<uint8_t>(b->buffer, b->buffer + f.bytes(b));
}

class BitpackTest : public testing::TestWithParam<Family> {};

TEST_P(BitpackTest, RandomFieldsRoundTripAtEveryOffset) {
    const Family& f = GetParam();
    suite::test::Rng rng(99);
    for (int lead = 0; lead < 8; ++lead) {
        oggpack w;
        f.writeinit(&w);
        RefBits ref{f.msb, {}};
        // Shifts the fields that follow to bit offset lead. With lead 0 this is a zero-width write
        // and must add nothing.
        f.write(&w, 0, lead);
        ref.put(0, lead);
        std::vector<std::pair<uint32_t, int>> fields;
        for (int i = 0; i < 3000; ++i) {
            const int n = static_cast<int>(rng.range(0, 32));
            const uint32_t v = static_cast<uint32_t>(rng.next());
            // Shifting a 32-bit one by 32 is undefined, so full width is handled apart. The packer
            // gets the unmasked v and must drop the high bits itself.
            const uint32_t kept = n == 32 ? v : v & ((1u << n) - 1);
            f.write(&w, v, n);
            ref.put(kept, n);
            fields.emplace_back(kept, n);
        }
        ASSERT_EQ(f.bits(&w), static_cast<long>(ref.bits.size()));
        auto bytes = written(&w, f);
        ASSERT_EQ(bytes, ref.bytes()) << f.name << " lead " << lead;

        oggpack r;
        f.readinit(&r, bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_EQ(f.read(&r, lead), 0);
        for (const auto& [v, n] : fields) {
            // look must leave the cursor in place, or the read after it would return the next
            // field. The cast lets a 32-bit field with its top bit set compare equal.
            ASSERT_EQ(static_cast<uint32_t>(f.look(&r, n)), v);
            ASSERT_EQ(static_cast<uint32_t>(f.read(&r, n)), v);
        }
        EXPECT_EQ(f.bits(&r), f.bits(&w));
        f.writeclear(&w);
    }
}

TEST_P(BitpackTest, SingleBitsAndSkips) {
    const Family& f = GetParam();
    suite::test::Rng rng(3);
    auto data = rng.bytes(64);
    oggpack r;
    f.readinit(&r, data.data(), static_cast<int>(data.size()));
    for (size_t i = 0; i < 100; ++i) {
        // Bit 10, for example, is in byte 1: shift 2 low bit first, shift 5 high bit first.
        const int bit = f.msb ? (data[i / 8] >> (7 - i % 8)) & 1 : (data[i / 8] >> (i % 8)) & 1;
        ASSERT_EQ(f.look1(&r), bit);
        ASSERT_EQ(f.read1(&r), bit);
    }
    f.adv(&r, 300);
    EXPECT_EQ(f.bits(&r), 400);
    // 100 + 300 + 112 = 512 bits, exactly the 64 bytes. Landing on the end is not an overrun; the
    // next read is, and bytes then gives 64 + 1.
    f.adv(&r, 112);
    EXPECT_EQ(f.bits(&r), 512);
    EXPECT_EQ(f.read1(&r), -1);
    EXPECT_EQ(f.bytes(&r), 65);
}

TEST_P(BitpackTest, ReadsPastTheEndLatch) {
    const Family& f = GetParam();
    unsigned char one = 0xFF;
    oggpack r;
    f.readinit(&r, &one, 1);
    EXPECT_EQ(f.read(&r, 1), 1);
    // Seven bits remain, so eight cannot be served. The failed read latches the end: the one-bit
    // read after it fails although seven bits were left, and so does a zero-bit read.
    EXPECT_EQ(f.look(&r, 8), -1);
    EXPECT_EQ(f.read(&r, 8), -1);
    EXPECT_EQ(f.read(&r, 1), -1);
    EXPECT_EQ(f.read(&r, 0), -1);
    EXPECT_EQ(f.bytes(&r), 2);
    // The latched cursor has endbyte 1 and endbit 1, which gives 9 bits.
    EXPECT_EQ(f.bits(&r), 9);

    // A 0-bit read at the very end succeeds without moving.
    f.readinit(&r, &one, 1);
    EXPECT_EQ(f.read(&r, 8), 0xFF);
    EXPECT_EQ(f.read(&r, 0), 0);
    EXPECT_EQ(f.bits(&r), 8);
    EXPECT_EQ(f.read1(&r), -1);

    // Field widths outside 0..32.
    f.readinit(&r, &one, 1);
    EXPECT_EQ(f.look(&r, 33), -1);
    EXPECT_EQ(f.look(&r, -1), -1);
    // A bad width latches like an overrun, so the next one-bit read fails with the whole byte
    // still unread.
    EXPECT_EQ(f.read(&r, 33), -1);
    EXPECT_EQ(f.read(&r, 1), -1);

    // Skipping past the end latches too; an empty buffer has nothing to give.
    f.readinit(&r, &one, 1);
    f.adv(&r, 9);
    EXPECT_EQ(f.read(&r, 1), -1);
    f.readinit(&r, nullptr, 0);
    EXPECT_EQ(f.look1(&r), -1);
    EXPECT_EQ(f.read(&r, 1), -1);
}

TEST_P(BitpackTest, ThirtyTwoBitFieldsAtOffsetFive) {
    const Family& f = GetParam();
    oggpack w;
    f.writeinit(&w);
    f.write(&w, 0x1F, 5);
    // Starting at bit 5, the field ends at bit 37 and so touches five bytes. The three fields take
    // 69 bits, hence 9 bytes.
    f.write(&w, 0xDEADBEEF, 32);
    f.write(&w, 0xFFFFFFFF, 32);
    auto bytes = written(&w, f);
    ASSERT_EQ(bytes.size(), 9u);
    oggpack r;
    f.readinit(&r, bytes.data(), static_cast<int>(bytes.size()));
    f.adv(&r, 5);
    EXPECT_EQ(static_cast<uint32_t>(f.read(&r, 32)), 0xDEADBEEFu);
    EXPECT_EQ(f.read(&r, 32), -1);  // all ones: tell it from failure by the cursor
    // A failed read would have left the cursor at 9 * 8 + 1 = 73.
    EXPECT_EQ(f.bits(&r), 69);
    f.writeclear(&w);
}

TEST_P(BitpackTest, CopyMatchesFieldWrites) {
    const Family& f = GetParam();
    suite::test::Rng rng(17);
    const auto src = rng.bytes(3000);
    for (int lead : {0, 3}) {
        // The lengths cover nothing, part of a byte, whole bytes and a mix. 23999 is 2999 bytes
        // and 7 bits, which uses the last source byte and outgrows the first 256-byte buffer.
        for (long bits : {0L, 7L, 8L, 13L, 800L, 23999L}) {
            oggpack a, b;
            f.writeinit(&a);
            f.writeinit(&b);
            f.write(&a, 5, lead);
            f.write(&b, 5, lead);
            f.writecopy(&a, src.data(), bits);
            for (long i = 0; i < bits / 8; ++i) f.write(&b, src[static_cast<size_t>(i)], 8);
            if (bits % 8) {
                const int rest = static_cast<int>(bits % 8);
                const uint8_t last = src[static_cast<size_t>(bits / 8)];
                // A copy takes the tail from the top of the last byte when the high bit comes
                // first, while write takes low bits, so the byte is shifted down. For 13 bits,
                // rest is 5 and the shift is 3.
                f.write(&b, f.msb ? last >> (8 - rest) : last, rest);
            }
            // A field after the copy shows that the cursor is right and that no stray source bits
            // were left in the unfinished byte.
            f.write(&a, 0x2A, 6);
            f.write(&b, 0x2A, 6);
            EXPECT_EQ(f.bits(&a), f.bits(&b));
            EXPECT_EQ(written(&a, f), written(&b, f)) << "lead " << lead << " bits " << bits;
            f.writeclear(&a);
            f.writeclear(&b);
        }
    }
}

TEST_P(BitpackTest, WriterFailuresClear) {
    const Family& f = GetParam();
    oggpack w;
    f.writeinit(&w);
    EXPECT_EQ(f.writecheck(&w), 0);
    f.write(&w, 1, 33);
    EXPECT_EQ(f.writecheck(&w), -1);
    EXPECT_EQ(w.buffer, nullptr);
    f.write(&w, 1, 8);  // no effect in the error state
    f.writealign(&w);
    f.writecopy(&w, "abc", 24);
    EXPECT_EQ(f.bytes(&w), 0);
    EXPECT_EQ(f.bits(&w), 0);
    f.writeclear(&w);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, BitpackTest, testing::Values(kLsb, kMsb),
                         [](const auto& info) { return std::string(info.param.name); });

struct EdgeCase {
    const Family* family;
    std::vector<uint8_t> expected;
};

TEST(BitpackEdgeTest, DocumentedLayouts) {
    // Low bit first, 1 and 101 fill the low nibble with 1011 and four ones go above it: 0xFB, then
    // 0x0F. High bit first, the first byte is 1, 101, 1111, or 0xDF, and the other four ones start
    // the next: 0xF0.
    for (const EdgeCase& c : {EdgeCase{&kLsb, {0xFB, 0x0F}}, EdgeCase{&kMsb, {0xDF, 0xF0}}}) {
        const Family& f = *c.family;
        oggpack w;
        f.writeinit(&w);
        f.write(&w, 1, 1);
        f.write(&w, 0x5, 3);
        f.write(&w, 0xFF, 8);
        EXPECT_EQ(f.bits(&w), 12);
        EXPECT_EQ(f.bytes(&w), 2);
        EXPECT_EQ(w.endbit, 4);
        EXPECT_EQ(written(&w, f), c.expected) << f.name;
        // Aligning and aligning again.
        f.writealign(&w);
        EXPECT_EQ(f.bits(&w), 16);
        f.writealign(&w);
        EXPECT_EQ(f.bits(&w), 16);
        f.writeclear(&w);
    }
}

TEST(BitpackEdgeTest, TruncateKeepsWrittenBits) {
    for (const Family* f : {&kLsb, &kMsb}) {
        oggpack w;
        f->writeinit(&w);
        f->write(&w, 0xFF, 8);
        f->write(&w, 0xFF, 8);
        // The cut falls inside the first byte, and the bits beyond it must be cleared: three ones
        // remain, at the low end or the high end.
        f->writetrunc(&w, 3);
        EXPECT_EQ(f->bits(&w), 3);
        EXPECT_EQ(w.buffer[0], f->msb ? 0xE0 : 0x07);
        f->writetrunc(&w, 1 << 20);  // beyond the buffer: ignored
        EXPECT_EQ(f->bits(&w), 3);
        f->write(&w, 0, 5);
        EXPECT_EQ(w.buffer[0], f->msb ? 0xE0 : 0x07);
        // The table has no reset entry, so this one function rewinds the writers of both orders.
        oggpack_reset(&w);
        EXPECT_EQ(f->bits(&w), 0);
        EXPECT_EQ(w.buffer[0], 0);
        f->writeclear(&w);
    }
}

TEST(BitpackEdgeTest, GrowthStartsFiveBytesBeforeTheEnd) {
    for (int start : {251, 252}) {
        oggpack w;
        oggpack_writeinit(&w);
        for (int i = 0; i < start; ++i) oggpack_write(&w, 0xAB, 8);
        EXPECT_EQ(w.storage, 256);
        oggpack_write(&w, 1, 1);
        // After 251 bytes five are free and the buffer stays as it is. After 252 just four are
        // free, so even a one-bit write doubles it to 512.
        EXPECT_EQ(w.storage, start == 252 ? 512 : 256) << start;
        oggpack_writeclear(&w);
    }
}

}  // namespace
