// Demultiplexing of MPEG-1 system streams built by the test multiplexer: packets into queues,
// time stamps, discarded streams, fill, large packets, truncation, seeking, skipping, sizes.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/mpeg_test_util.h"

namespace {

using mpeg_test::Bytes;
using mpeg_test::MemorySource;
using mpeg_test::Mux;
using mpeg_test::PacketOptions;

constexpr uint8_t kAudio = 0xC0;
constexpr uint8_t kVideo = 0xE0;

// Packs of one or two packets each, with every header form: PTS, PTS + DTS, none, stuffing,
// buffer-size fields, padding and a private stream that nobody announced.
Mux mixed_movie(int packs = 40) {
    suite::test::Rng rng(11);
    Mux m;
    m.pack(0);
    m.system_header({kAudio, kVideo});
    for (int i = 0; i < packs; ++i) {
        const uint64_t t = 3600u * static_cast<uint64_t>(i);
        if (i > 0) m.pack(t);
        PacketOptions video;
        video.pts = static_cast<int64_t>(t + 9000);
        if (i % 3 == 0) video.dts = static_cast<int64_t>(t + 6000);
        video.buffer_size = i % 2 == 0;
        m.packet(kVideo, mpeg_test::payload(rng, 200 + 37 * static_cast<size_t>(i % 11)), video);
        PacketOptions audio;
        if (i % 4 != 1) audio.pts = static_cast<int64_t>(t + 4500);
        audio.stuffing = i % 5;
        m.packet(kAudio, mpeg_test::payload(rng, 100 + 13 * static_cast<size_t>(i % 7)), audio);
        if (i % 6 == 2) m.packet(0xBD, mpeg_test::payload(rng, 64), {}, false);
        if (i % 9 == 4) m.packet(0xBE, Bytes(80, 0xFF), {}, false);
    }
    m.end_code();
    return m;
}

void expect_stream(MPEGsystem& sys, const Mux& m, uint8_t id) {
    MPEGstream* s = sys.get_stream(id);
    ASSERT_NE(s, nullptr) << std::hex << int(id);
    const auto ps = mpeg_test::packets(s);
    EXPECT_EQ(mpeg_test::joined(ps), m.expected.at(id)) << std::hex << int(id);
    const auto& times = m.times.at(id);
    ASSERT_GE(ps.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_DOUBLE_EQ(ps[i].time, times[i]) << i;
}

TEST(SystemTest, PacketsReachTheirQueuesWithTheirTimes) {
    const Mux m = mixed_movie();
    MemorySource src(m.bytes);
    MPEGsystem sys(src.rw());
    EXPECT_FALSE(sys.HasError());
    ASSERT_EQ(sys.GetStreamList()[0]->id, 0xBB);
    expect_stream(sys, m, kAudio);
    expect_stream(sys, m, kVideo);
    // The private stream was neither announced nor audio or video: its packets went nowhere.
    EXPECT_EQ(sys.get_stream(0xBD), nullptr);
    EXPECT_EQ(sys.get_stream(0xBE), nullptr);
    EXPECT_EQ(sys.exist_stream(0xC5, 0xF0), kAudio);
    EXPECT_EQ(sys.exist_stream(0xD0, 0xF0), 0);
    EXPECT_EQ(sys.TotalSize(), m.bytes.size());
    EXPECT_DOUBLE_EQ(sys.TotalTime(), 3600.0 * 39 / 90000);
    EXPECT_EQ(sys.TimeElapsedAudio(100), -1);
}

TEST(SystemTest, TellCountsEveryByteOnceAllIsRead) {
    const Mux m = mixed_movie();
    MemorySource src(m.bytes);
    MPEGsystem sys(src.rw());
    const Bytes audio = mpeg_test::read_stream(sys.get_stream(kAudio), 77);
    const Bytes video = mpeg_test::read_stream(sys.get_stream(kVideo), 1000);
    EXPECT_EQ(audio, m.expected.at(kAudio));
    EXPECT_EQ(video, m.expected.at(kVideo));
    EXPECT_EQ(sys.Tell(), m.bytes.size());
}

TEST(SystemTest, SystemHeaderAnnouncesStreamsBeforeTheirPackets) {
    suite::test::Rng rng(3);
    Mux m;
    m.pack(0);
    m.system_header({kAudio, kVideo});
    for (int i = 0; i < 30; ++i) m.packet(kVideo, mpeg_test::payload(rng, 500));
    m.packet(kAudio, mpeg_test::payload(rng, 300));
    MemorySource src(m.bytes);
    MPEGsystem sys(src.rw());
    MPEGstream* audio = sys.get_stream(kAudio);
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->eof());  // nothing has arrived yet
    EXPECT_EQ(mpeg_test::joined(mpeg_test::packets(audio)), m.expected.at(kAudio));
    EXPECT_EQ(mpeg_test::joined(mpeg_test::packets(sys.get_stream(kVideo))), m.expected.at(kVideo));
}

TEST(SystemTest, ZeroFillIsDroppedWithoutResynchronising) {
    suite::test::Rng rng(5);
    Mux m;
    size_t fill = 0;
    for (int i = 0; i < 12; ++i) {
        if (i > 0) {
            const size_t zeros = 4 + static_cast<size_t>(i % 4);
            m.bytes.insert(m.bytes.end(), zeros, 0);
            fill += zeros;
        }
        m.pack(900u * static_cast<uint64_t>(i));
        m.packet(kAudio, mpeg_test::payload(rng, 150));
    }
    MemorySource src(m.bytes);
    MPEGsystem sys(src.rw());
    EXPECT_EQ(mpeg_test::read_stream(sys.get_stream(kAudio)), m.expected.at(kAudio));
    // Resynchronising would have counted the zeros as consumed.
    EXPECT_EQ(sys.Tell(), m.bytes.size() - fill);
}

TEST(SystemTest, PacketsLargerThanHalfTheBufferArriveWhole) {
    suite::test::Rng rng(9);
    Mux m;
    m.pack(0);
    m.system_header({kAudio, kVideo});
    for (size_t size : {9000u, 20000u, 65530u, 300u, 16383u}) {
        m.packet(kVideo, mpeg_test::payload(rng, size), {.pts = 1000});
        m.packet(kAudio, mpeg_test::payload(rng, size / 3));
    }
    MemorySource src(m.bytes);
    MPEGsystem sys(src.rw());
    EXPECT_EQ(mpeg_test::read_stream(sys.get_stream(kVideo), 4096), m.expected.at(kVideo));
    EXPECT_EQ(mpeg_test::read_stream(sys.get_stream(kAudio), 333), m.expected.at(kAudio));
    EXPECT_FALSE(sys.HasError());
}

// Every cut of the input delivers, per stream, a prefix of what the whole input delivers.
TEST(SystemTest, TruncatedInputGivesPrefixes) {
    const Mux m = mixed_movie(12);
    for (size_t cut = 1; cut < m.bytes.size(); cut += 97) {
        MemorySource src(Bytes(m.bytes.begin(), m.bytes.begin() + static_cast<long>(cut)));
        MPEGsystem sys(src.rw());
        for (uint8_t id : {kAudio, kVideo}) {
            MPEGstream* s = sys.get_stream(id);
            if (!s) continue;
            const Bytes got = mpeg_test::read_stream(s, 300);
            const Bytes& all = m.expected.at(id);
            ASSERT_LE(got.size(), all.size()) << cut;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << "cut " << cut;
        }
    }
}

TEST(SystemTest, InputWithoutAudioOrVideoEndsTheSearch) {
    suite::test::Rng rng(1);
    Mux m;
    for (int i = 0; i < 200; ++i) {
        m.pack(900u * static_cast<uint64_t>(i));
        m.packet(i % 2 ? 0xBE : 0xF3, mpeg_test::payload(rng, 100), {}, false);
    }
    MemorySource src(m.bytes);
    MPEGsystem sys(src.rw());  // must return: the input holds no stream to wait for
    EXPECT_EQ(sys.GetStreamList()[1], nullptr);
    EXPECT_FALSE(sys.HasError());
}

TEST(SystemTest, NoHeaderAnywhere) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "no movie in here. ";
    MemorySource src(Bytes(text.begin(), text.end()));
    MPEGsystem sys(src.rw());
    EXPECT_STREQ(sys.ErrorText(), "Could not find the beginning of MPEG data\n");
    EXPECT_TRUE(sys.Eof());
}

TEST(SystemTest, SeekStartsAfterTheNextPack) {
    const Mux m = mixed_movie();
    MemorySource src(m.bytes);
    MPEGsystem sys(src.rw());
    // The byte after the 20th pack start: the next pack is the 21st.
    size_t at = 0;
    for (int packs = 0; at + 4 <= m.bytes.size(); ++at) {
        if (m.bytes[at] == 0 && m.bytes[at + 1] == 0 && m.bytes[at + 2] == 1 &&
            m.bytes[at + 3] == 0xBA && ++packs == 21) {
            break;
        }
    }
    ASSERT_TRUE(sys.Seek(static_cast<int>(at - 3)));
    EXPECT_EQ(sys.Tell(), at);  // the 3 bytes before the pack were skipped and counted
    const auto video = mpeg_test::packets(sys.get_stream(kVideo));
    ASSERT_FALSE(video.empty());
    EXPECT_DOUBLE_EQ(video[0].time, m.times.at(kVideo)[20]);

    ASSERT_TRUE(sys.Rewind());
    EXPECT_EQ(mpeg_test::joined(mpeg_test::packets(sys.get_stream(kAudio))), m.expected.at(kAudio));

    // Past the end of a seekable input: no error, nothing to read.
    EXPECT_TRUE(sys.Seek(static_cast<int>(m.bytes.size()) + 1000));
    EXPECT_FALSE(sys.HasError());
    EXPECT_FALSE(sys.get_stream(kAudio)->next_packet(true, true));
}

TEST(SystemTest, InputThatCannotSeek) {
    const Mux m = mixed_movie(10);
    mpeg_test::PipeSource src(m.bytes);
    MPEGsystem sys(src.rw());
    EXPECT_FALSE(sys.Seek(100));
    EXPECT_EQ(sys.TotalSize(), 0u);
    EXPECT_EQ(sys.TotalTime(), 0.0);
    EXPECT_FALSE(sys.HasError());
    // The streams were emptied by the seek; what is left of the input still demultiplexes,
    // and the end is reached without a rewind.
    const auto audio = mpeg_test::packets(sys.get_stream(kAudio));
    EXPECT_FALSE(sys.HasError());
    EXPECT_LE(audio.size(), m.times.at(kAudio).size());
}

TEST(SystemTest, SkipDiscardsUntilTheClockPassesTheTarget) {
    suite::test::Rng rng(4);
    Mux m;
    for (int i = 0; i < 40; ++i) {
        m.pack(90000u * static_cast<uint64_t>(100 + i));
        m.packet(kAudio, mpeg_test::payload(rng, 50));
    }
    MemorySource src(m.bytes);
    MPEGsystem sys(src.rw());
    // Audio alone: the first 21 units were demultiplexed while looking for video.
    sys.Skip(12);
    testing::internal::CaptureStderr();
    const auto ps = mpeg_test::packets(sys.get_stream(kAudio));
    const std::string progress = testing::internal::GetCapturedStderr();

    std::vector<double> times;
    for (const auto& p : ps) times.push_back(p.time);
    std::vector<double> expected;
    for (int t = 100; t <= 120; ++t) expected.push_back(t);
    for (int t = 132; t < 140; ++t) expected.push_back(t);
    EXPECT_EQ(times, expected);
    EXPECT_EQ(progress, "Skipping to 02:12 (02:05)\rSkipping to 02:12 (02:10)\r");
}

// The last pack header lies across a boundary of the backward scan's blocks.
TEST(SystemTest, TotalTimeFindsAPackCutByTheScanBlocks) {
    suite::test::Rng rng(8);
    for (size_t before : {1u, 5u, 12u}) {
        Mux m;
        m.pack(0);
        m.packet(kVideo, mpeg_test::payload(rng, 1000));
        m.pack(90000u * 7);
        // The last pack starts `before` bytes ahead of the last 16384 bytes of the input.
        const size_t tail = 16384 + before - 12 - 7;
        m.packet(kVideo, mpeg_test::payload(rng, tail));
        MemorySource src(m.bytes);
        MPEGsystem sys(src.rw());
        ASSERT_EQ(m.bytes.size() - (12 + 7 + 1000), 16384 + before);
        EXPECT_DOUBLE_EQ(sys.TotalTime(), 7.0) << before;
    }
}

TEST(SkipZerosTest, Cases) {
    struct Case {
        Bytes bytes;
        size_t drop;
    };
    const Case cases[] = {
        {{}, 0},
        {{0x12, 0, 0, 0, 0, 0}, 0},
        {{0, 0, 1, 0xBA, 0, 0, 0}, 0},
        {{0, 0, 0, 1, 0xBA, 9, 9, 9}, 0},     // three zeros: a start code as it is
        {{0, 0, 0, 0, 0x44, 9, 9, 9, 9}, 1},  // down to three zeros
        {{0, 0, 0, 0, 0, 0, 0x44, 9, 9, 9, 9}, 3},
        {{0, 0, 0, 0, 1, 0xBA, 9, 9, 9}, 2},  // down to 00 00 01
        {{0, 0, 0, 0, 0, 0, 0, 1, 0xBA, 9, 9, 9, 9}, 5},
        {{0, 0, 0, 0, 0, 0}, 0},  // zeros to the end: left alone
        {{0, 0, 0, 0, 1}, 0},     // too close to the end to tell
        {{0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MPEGsystem::skip_zeros(c.bytes.data(), c.bytes.size()), c.drop)
            << testing::PrintToString(c.bytes);
    }
}

}  // namespace
