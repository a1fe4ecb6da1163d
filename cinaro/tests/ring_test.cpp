// Audio slot ring: protocol, blocking and release across threads, partial reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "MPEGring.h"
#include "suite/test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBlocked = 50ms;  // long enough for a waiting thread to have returned by mistake
constexpr auto kWoken = 5s;

void write_slot(MPEG_ring& ring, uint8_t value, unsigned length, double stamp) {
    uint8_t* p = ring.NextWriteBuffer();
    ASSERT_NE(p, nullptr);
    std::memset(p, value, length);
    ring.WriteDone(length, stamp);
}

TEST(RingTest, SlotsComeOutInOrderWithLengthAndStamp) {
    MPEG_ring ring(64, 4);
    ASSERT_TRUE(ring.Active());
    // Three rounds wrap the write and read positions twice.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            write_slot(ring, static_cast<uint8_t>(round * 4 + i), 10u + i, round * 4 + i + 0.5);
        }
        for (int i = 0; i < 4; ++i) {
            uint8_t* data = nullptr;
            ASSERT_EQ(ring.NextReadBuffer(&data), 10u + i);
            EXPECT_EQ(data[0], round * 4 + i);
            EXPECT_EQ(data[9 + i], round * 4 + i);
            EXPECT_EQ(ring.ReadTimeStamp(), round * 4 + i + 0.5);
            ring.ReadDone();
        }
    }
    // A length beyond the slot is cut to the slot.
    write_slot(ring, 7, 64, 1.0);
    uint8_t* p = ring.NextWriteBuffer();
    ring.WriteDone(1000, 2.0);
    (void)p;
    uint8_t* data = nullptr;
    EXPECT_EQ(ring.NextReadBuffer(&data), 64u);
    ring.ReadDone();
    EXPECT_EQ(ring.NextReadBuffer(&data), 64u);
}

TEST(RingTest, ReadSomeKeepsTheRestOfTheSlot) {
    MPEG_ring ring(16, 2);
    uint8_t* p = ring.NextWriteBuffer();
    for (int i = 0; i < 10; ++i) p[i] = static_cast<uint8_t>(i);
    ring.WriteDone(10, 3.0);

    uint8_t* data = nullptr;
    ASSERT_EQ(ring.NextReadBuffer(&data), 10u);
    ring.ReadSome(4);
    ASSERT_EQ(ring.NextReadBuffer(&data), 6u);
    EXPECT_EQ(data[0], 4);
    EXPECT_EQ(data[5], 9);
    EXPECT_EQ(ring.ReadTimeStamp(), 3.0);
    // Using all of it leaves an empty slot that is still handed out.
    ring.ReadSome(6);
    ASSERT_EQ(ring.NextReadBuffer(&data), 0u);
    ring.ReadSome(99);  // more than is there
    ASSERT_EQ(ring.NextReadBuffer(&data), 0u);
    ring.ReadDone();
    EXPECT_NE(ring.NextWriteBuffer(), nullptr);
}

TEST(RingTest, FullRingBlocksTheWriterUntilASlotIsDone) {
    MPEG_ring ring(32, 16);
    for (int i = 0; i < 16; ++i) write_slot(ring, static_cast<uint8_t>(i), 32, i);
    auto writer = std::async(std::launch::async, [&] { return ring.NextWriteBuffer(); });
    EXPECT_EQ(writer.wait_for(kBlocked), std::future_status::timeout);

    uint8_t* data = nullptr;
    ASSERT_EQ(ring.NextReadBuffer(&data), 32u);
    ring.ReadDone();
    ASSERT_EQ(writer.wait_for(kWoken), std::future_status::ready);
    EXPECT_NE(writer.get(), nullptr);
}

// Batch 1 is the plain ring; with a batch the sides sleep on their own conditions.
TEST(RingTest, ReleaseWakesABlockedReaderAndWriter) {
    for (unsigned batch : {1u, 2u}) {
        SCOPED_TRACE(batch);
        {
            MPEG_ring ring(32, 2, batch);
            auto reader = std::async(std::launch::async, [&] {
                uint8_t* data = nullptr;
                return ring.NextReadBuffer(&data);
            });
            EXPECT_EQ(reader.wait_for(kBlocked), std::future_status::timeout);
            ring.ReleaseThreads();
            ASSERT_EQ(reader.wait_for(kWoken), std::future_status::ready);
            EXPECT_EQ(reader.get(), 0u);
            // Inactive from now on: nothing waits any more.
            uint8_t* data = nullptr;
            EXPECT_EQ(ring.NextReadBuffer(&data), 0u);
            EXPECT_EQ(ring.NextWriteBuffer(), nullptr);
            EXPECT_EQ(ring.ReadTimeStamp(), 0.0);
        }
        {
            MPEG_ring ring(32, 2, batch);
            write_slot(ring, 1, 8, 0);
            write_slot(ring, 2, 8, 0);
            auto writer = std::async(std::launch::async, [&] { return ring.NextWriteBuffer(); });
            EXPECT_EQ(writer.wait_for(kBlocked), std::future_status::timeout);
            ring.ReleaseThreads();
            ASSERT_EQ(writer.wait_for(kWoken), std::future_status::ready);
            EXPECT_EQ(writer.get(), nullptr);
        }
    }
}

// A writer that found the ring full sleeps until a whole batch is free; a reader that found it
// empty takes a lone slot after a short wait for more.
TEST(RingTest, BatchesWakeTheWriterOnceAndTheReaderStillGetsALoneSlot) {
    MPEG_ring ring(32, 8, 4);
    for (int i = 0; i < 8; ++i) write_slot(ring, static_cast<uint8_t>(i), 32, i);
    auto writer = std::async(std::launch::async, [&] { return ring.NextWriteBuffer(); });
    uint8_t* data = nullptr;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(writer.wait_for(kBlocked), std::future_status::timeout) << i;
        ASSERT_EQ(ring.NextReadBuffer(&data), 32u);
        EXPECT_EQ(data[0], i);
        ring.ReadDone();
    }
    ASSERT_EQ(writer.wait_for(kWoken), std::future_status::ready);
    uint8_t* p = writer.get();
    ASSERT_NE(p, nullptr);
    ring.WriteDone(5, 8.0);
    // The four free slots are taken without waiting.
    for (int i = 0; i < 3; ++i) write_slot(ring, 9, 6, 9.0);

    for (int i = 4; i < 8; ++i) {
        ASSERT_EQ(ring.NextReadBuffer(&data), 32u);
        ring.ReadDone();
    }
    for (unsigned length : {5u, 6u, 6u, 6u}) {
        ASSERT_EQ(ring.NextReadBuffer(&data), length);
        ring.ReadDone();
    }
    auto reader = std::async(std::launch::async, [&] {
        uint8_t* got = nullptr;
        return ring.NextReadBuffer(&got);
    });
    EXPECT_EQ(reader.wait_for(kBlocked), std::future_status::timeout);
    write_slot(ring, 1, 7, 10.0);
    ASSERT_EQ(reader.wait_for(kWoken), std::future_status::ready);
    EXPECT_EQ(reader.get(), 7u);
}

TEST(RingTest, EmptyRingIsInactive) {
    {
        MPEG_ring ring(64, 0);
        EXPECT_FALSE(ring.Active());
        uint8_t* data = nullptr;
        EXPECT_EQ(ring.NextWriteBuffer(), nullptr);
        EXPECT_EQ(ring.NextReadBuffer(&data), 0u);
        ring.WriteDone(4, 1.0);
        ring.ReadSome(1);
        ring.ReadDone();
    }
}

// Writer and reader on two threads, the reader taking slots in uneven parts: the bytes and the
// stamps arrive complete and in order, slot by slot and in batches.
class RingThreadsTest : public testing::TestWithParam<unsigned> {};

TEST_P(RingThreadsTest, WriterAndReaderThreads) {
    constexpr int kSlots = 2000;
    constexpr unsigned kSize = 96;
    MPEG_ring ring(kSize, 16, GetParam());
    std::thread writer([&] {
        for (int i = 0; i < kSlots; ++i) {
            uint8_t* p = ring.NextWriteBuffer();
            if (!p) return;
            const unsigned n = 1 + static_cast<unsigned>(i) % kSize;
            for (unsigned k = 0; k < n; ++k) p[k] = static_cast<uint8_t>(i + k);
            ring.WriteDone(n, i);
        }
    });
    suite::test::Rng rng(7);
    int bad = 0;
    for (int i = 0; i < kSlots; ++i) {
        const unsigned n = 1 + static_cast<unsigned>(i) % kSize;
        unsigned done = 0;
        while (done < n) {
            uint8_t* data = nullptr;
            const unsigned len = ring.NextReadBuffer(&data);
            if (len != n - done || ring.ReadTimeStamp() != i) ++bad;
            if (len == 0 || bad) break;
            for (unsigned k = 0; k < len; ++k) bad += data[k] != static_cast<uint8_t>(i + done + k);
            const unsigned take =
                std::min<unsigned>(len, 1 + static_cast<unsigned>(rng.range(0, 40)));
            done += take;
            if (done < n) {
                ring.ReadSome(take);
            } else {
                ring.ReadDone();
            }
        }
        if (bad) break;
    }
    ring.ReleaseThreads();
    writer.join();
    EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(Batches, RingThreadsTest, testing::Values(1u, 8u, 16u));

}  // namespace
