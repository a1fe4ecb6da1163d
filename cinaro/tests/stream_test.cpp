// Stream queues fed directly: stepping over the first empty node, end marks, short reads,
// markers and the garbage collector, timestamps taken while copying.
#include <gtest/gtest.h>

#include "tests/support/mpeg_test_util.h"

namespace {

using mpeg_test::Bytes;

// A queue whose demultiplexer has no input, so running dry ends the stream at once.
struct Queue {
    mpeg_test::MemorySource source{Bytes{}};
    MPEGsystem system{source.rw()};
    MPEGstream stream{&system, 0xC0};

    void put(const Bytes& b, double t = -1) { stream.insert_packet(b.data(), b.size(), t); }
    Bytes copy(int n, bool short_read = false) {
        Bytes out(static_cast<size_t>(n));
        out.resize(static_cast<size_t>(stream.copy_data(out.data(), n, short_read)));
        return out;
    }
};

Bytes seq(int from, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(from + i));
    return b;
}

TEST(QueueTest, FirstPacketArrivingLaterIsReached) {
    Queue q;
    ASSERT_TRUE(q.stream.valid());
    EXPECT_TRUE(q.stream.eof());
    EXPECT_EQ(q.copy(4), Bytes{});  // nothing current yet
    q.put(seq(1, 5), 2.5);
    ASSERT_TRUE(q.stream.next_packet(true, true));
    EXPECT_FALSE(q.stream.eof());
    EXPECT_EQ(q.stream.time(), 2.5);
    EXPECT_EQ(q.stream.stamp, 2.5);
    EXPECT_EQ(q.copy(5), seq(1, 5));
    EXPECT_EQ(q.stream.position, 5u);
}

TEST(QueueTest, EndMarkStopsTheReaderUntilReset) {
    Queue q;
    q.put(seq(1, 3));
    q.put({});  // end mark
    q.put(seq(9, 3));
    ASSERT_TRUE(q.stream.next_packet(true, true));
    EXPECT_EQ(q.copy(10), seq(1, 3));
    EXPECT_TRUE(q.stream.eof());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(q.stream.next_packet(true, true));
    EXPECT_EQ(q.stream.copy_byte(), -1);

    q.stream.reset_stream();
    EXPECT_EQ(q.stream.position, 0u);
    q.put(seq(20, 2));
    EXPECT_EQ(q.stream.copy_byte(), 20);
    EXPECT_EQ(q.stream.copy_byte(), 21);
    EXPECT_EQ(q.stream.copy_byte(), -1);  // the input has nothing more
}

TEST(QueueTest, ShortReadStopsAtAMultipleOfFour) {
    struct Case {
        std::vector<int> packets;
        int ask;
        bool short_read;
        size_t got;
    };
    const Case cases[] = {
        {{8, 8}, 16, true, 8},      // the first packet already gives a multiple of 4
        {{6, 6, 6}, 18, true, 12},  // 6 is not, 12 is
        {{6, 6, 6}, 18, false, 18}, {{3, 3}, 5, true, 5},  // size used up first
        {{3}, 8, false, 3},                                // the stream ends
    };
    for (const Case& c : cases) {
        Queue q;
        Bytes all;
        for (int n : c.packets) {
            const Bytes b = seq(static_cast<int>(all.size()), n);
            q.put(b);
            all.insert(all.end(), b.begin(), b.end());
        }
        ASSERT_TRUE(q.stream.next_packet(true, true));
        const Bytes got = q.copy(c.ask, c.short_read);
        EXPECT_EQ(got, Bytes(all.begin(), all.begin() + static_cast<long>(c.got)))
            << c.packets.size() << " packets, ask " << c.ask;
    }
}

TEST(QueueTest, MarkersHoldTheirPacket) {
    Queue q;
    q.put(seq(0, 10), 1.0);
    q.put(seq(10, 10), 2.0);
    ASSERT_TRUE(q.stream.next_packet(true, true));
    EXPECT_EQ(q.copy(4), seq(0, 4));

    EXPECT_EQ(q.stream.new_marker(7), nullptr);   // past the packet's end
    EXPECT_EQ(q.stream.new_marker(-5), nullptr);  // before its start
    EXPECT_FALSE(q.stream.seek_marker(nullptr));
    EXPECT_EQ(q.stream.copy_byte(), 4);  // nothing moved

    MPEGstream_marker* m = q.stream.new_marker(-1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(q.copy(10), seq(5, 10));  // into the second packet
    // Packets appended now collect garbage; the marked packet must survive it.
    for (int i = 0; i < 5; ++i) q.put(seq(100 + i, 50));
    ASSERT_TRUE(q.stream.seek_marker(m));
    q.stream.delete_marker(m);
    EXPECT_EQ(q.copy(8), seq(4, 8));
    EXPECT_EQ(q.stream.time(), 2.0);
    // Reading goes on past the marked packet into the ones appended meanwhile.
    Bytes rest = seq(12, 8);
    const Bytes next = seq(100, 4);
    rest.insert(rest.end(), next.begin(), next.end());
    EXPECT_EQ(q.copy(12), rest);
}

TEST(QueueTest, FailedStepsKeepTheMarkedPacket) {
    Queue q;
    q.put(seq(0, 10));
    ASSERT_TRUE(q.stream.next_packet(true, true));
    MPEGstream_marker* m = q.stream.new_marker(2);
    ASSERT_NE(m, nullptr);
    // The input has nothing more: the reader stays on the packet, twice.
    EXPECT_EQ(q.copy(20), seq(0, 10));
    EXPECT_FALSE(q.stream.next_packet(true, true));
    q.put(seq(10, 4));
    EXPECT_EQ(q.copy(4), seq(10, 4));  // on to the new packet
    q.put(seq(14, 4));                 // collects garbage behind the reader
    ASSERT_TRUE(q.stream.seek_marker(m));
    q.stream.delete_marker(m);
    EXPECT_EQ(q.copy(8), seq(2, 8));
}

TEST(QueueTest, CopyTakesTheStampOfTheFirstPacketItFetches) {
    struct Case {
        double stamps[3];
        double stamp;
        uint32_t stamp_position;
    };
    const Case cases[] = {
        {{1.0, 2.0, 3.0}, 2.0, 4},    // only the first fetch of a call updates
        {{1.0, -1.0, 3.0}, 3.0, 8},   // a packet without one lets the next update
        {{-1.0, -1.0, -1.0}, -1, 8},  // none at all
    };
    for (const Case& c : cases) {
        Queue q;
        for (int i = 0; i < 3; ++i) q.put(seq(4 * i, 4), c.stamps[i]);
        ASSERT_TRUE(q.stream.next_packet(true, true));
        EXPECT_EQ(q.copy(12), seq(0, 12));
        EXPECT_EQ(q.stream.stamp, c.stamp);
        EXPECT_EQ(q.stream.stamp_position, c.stamp_position);
    }
}

TEST(QueueTest, DisabledStreamDropsPackets) {
    Queue q;
    q.stream.enable(false);
    q.put(seq(0, 4));
    q.stream.enable(true);
    q.put(seq(50, 4));
    ASSERT_TRUE(q.stream.next_packet(true, true));
    EXPECT_EQ(q.copy(8), seq(50, 4));
}

}  // namespace
