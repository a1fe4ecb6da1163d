// Bare MPEG audio (from Debian's Layer II and Layer III encoders) and bare MPEG-1 video cut into
// frame and picture packets, with their times, durations and sizes.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio_header.h"
#include "tests/support/mpeg_test_util.h"

namespace {

using mpeg_test::Bytes;
using mpeg_test::MemorySource;

TEST(AudioHeaderTest, FrameLengths) {
    struct Case {
        // The second and third header bytes; the loop puts 0xFF before them and a fixed fourth
        // byte after them.
        uint8_t b1, b2;
        int version, layer, bitrate, frequency, length;
    };
    // Frame sizes of the standards: 384 samples for Layer I, 1152 for Layer II, 1152 (MPEG-1)
    // or 576 (lower sampling frequencies) for Layer III.
    const Case cases[] = {
        {0xFF, 0x10, 0, 1, 32, 44100, 32},    {0xFF, 0x12, 0, 1, 32, 44100, 36},  // padded
        {0xFF, 0xE6, 0, 1, 448, 48000, 452},  // padding counts at every rate
        {0xFF, 0x1A, 0, 1, 32, 32000, 52},    {0xF7, 0xCA, 1, 1, 192, 16000, 580},
        {0xFD, 0xE4, 0, 2, 384, 48000, 1152}, {0xFD, 0x18, 0, 2, 32, 32000, 144},
        {0xFB, 0x92, 0, 3, 128, 44100, 418},  {0xFB, 0xE8, 0, 3, 320, 32000, 1440},
        {0xF3, 0x80, 1, 3, 64, 22050, 208},   {0xF5, 0xE4, 1, 2, 160, 24000, 960},
        {0xF7, 0xC8, 1, 1, 192, 16000, 576},
    };
    for (const Case& c : cases) {
        const uint8_t bytes[4] = {0xFF, c.b1, c.b2, 0xC0};
        MpegAudioHeader h;
        ASSERT_TRUE(mpeg_audio_header(bytes, 4, &h)) << std::hex << int(c.b1) << " " << int(c.b2);
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.layer, c.layer);
        EXPECT_EQ(h.bitrate, c.bitrate);
        EXPECT_EQ(h.frequency, c.frequency);
        EXPECT_EQ(h.frame_length, c.length) << std::hex << int(c.b1) << " " << int(c.b2);
    }
    const uint8_t refused[][3] = {
        {0xFF, 0xFB, 0x04},  // free format
        {0xFF, 0xFB, 0xF0},  // bitrate index 15
        {0xFF, 0xFB, 0x9C},  // sampling index 3
        {0xFF, 0xF9, 0x90},  // no layer
        {0xFF, 0xEB, 0x90},  // 11 sync bits only
        {0xFE, 0xFB, 0x90},
    };
    // Four bytes are passed each time, so a refusal comes from the header's fields and not from a
    // short buffer.
    for (const auto& r : refused) {
        const uint8_t bytes[4] = {r[0], r[1], r[2], 0};
        MpegAudioHeader h;
        EXPECT_FALSE(mpeg_audio_header(bytes, 4, &h)) << std::hex << int(r[1]) << int(r[2]);
    }
    // These bytes would be a valid header (128 kbit/s, 44100 Hz) if a fourth followed, so the
    // length of 3 alone must cause the refusal.
    const uint8_t short_header[3] = {0xFF, 0xFB, 0x90};
    MpegAudioHeader h;
    EXPECT_FALSE(mpeg_audio_header(short_header, 3, &h));
}

struct AudioCase {
    int layer, rate, channels, kbps;
    int samples_per_frame;
};

void PrintTo(const AudioCase& c, std::ostream* os) {
    *os << "Layer " << c.layer << ", " << c.rate << " Hz, " << c.channels << " ch, " << c.kbps
        << " kbit/s";
}

class BareAudioTest : public testing::TestWithParam<AudioCase> {};

// One packet per frame, each advancing the time by its length at the bitrate; as many frames as
// the encoded samples need.
TEST_P(BareAudioTest, OnePacketPerFrame) {
    const AudioCase c = GetParam();
    // One and a half seconds of sound: at 44100 Hz this is 66150 samples, which need at least 58
    // frames of 1152.
    const int samples = c.rate * 3 / 2;
    const Bytes file = c.layer == 2 ? mpeg_test::encode_layer2(c.rate, c.channels, c.kbps, samples)
                                    : mpeg_test::encode_layer3(c.rate, c.channels, c.kbps, samples);
    ASSERT_GT(file.size(), 1000u);
    MemorySource src(file);
    MPEGsystem sys(src.rw());
    ASSERT_FALSE(sys.HasError());
    MPEGstream* s = sys.GetStreamList()[0];
    EXPECT_EQ(s->id, 0xC0);
    const auto ps = mpeg_test::packets(s);
    // The packets joined in order must give back the file, so no byte is lost, repeated or moved
    // at a frame boundary.
    EXPECT_EQ(mpeg_test::joined(ps), file);

    // 1 kbit/s is 1000 / 8 = 125 bytes per second, so 192 kbit/s is 24000.
    const double bytes_per_second = c.kbps * 125.0;
    const size_t frames = ps.size();
    EXPECT_GE(frames * c.samples_per_frame, size_t(samples));
    // The encoder may add up to four frames beyond the samples it was given.
    EXPECT_LE(frames * c.samples_per_frame, size_t(samples) + 4 * c.samples_per_frame);
    size_t at = 0;
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_GE(ps[i].bytes.size(), 4u);
        EXPECT_EQ(ps[i].bytes[0], 0xFF) << i;
        // With the 0xFF before it this checks twelve sync bits; the low four bits differ between
        // versions and layers.
        EXPECT_EQ(ps[i].bytes[1] & 0xF0, 0xF0) << i;
        // The size is added before the comparison because a packet's time is that of its end. A
        // first frame of 626 bytes at 192 kbit/s carries 626 / 24000, about 0.026 s, not 0.
        at += ps[i].bytes.size();
        EXPECT_NEAR(ps[i].time, double(at) / bytes_per_second, 1e-9) << i;
    }

    const double duration = double(file.size()) / bytes_per_second;
    // The duration by bytes and the duration by samples are computed independently; they agree
    // within 10 ms only if the frame count is right.
    EXPECT_NEAR(duration, double(frames * c.samples_per_frame) / c.rate, 0.01);
    EXPECT_NEAR(sys.TotalTime(), duration, 1e-9);
    // The argument is a byte count: 0 is expected to give the whole duration, a positive count its
    // own time, and a negative count -1.
    EXPECT_NEAR(sys.TimeElapsedAudio(0), duration, 1e-9);
    EXPECT_DOUBLE_EQ(sys.TimeElapsedAudio(c.kbps * 125), 1.0);  // one second of bytes
    EXPECT_EQ(sys.TimeElapsedAudio(-1), -1);
    EXPECT_EQ(sys.TotalSize(), file.size());
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, BareAudioTest,
    testing::Values(AudioCase{2, 44100, 2, 192, 1152}, AudioCase{2, 48000, 1, 64, 1152},
                    AudioCase{2, 24000, 2, 96, 1152}, AudioCase{3, 44100, 2, 128, 1152},
                    AudioCase{3, 32000, 1, 48, 1152}, AudioCase{3, 22050, 2, 64, 576}),
    [](const testing::TestParamInfo<AudioCase>& info) {
        const AudioCase& c = info.param;
        // The channel count is not part of the name. Test names must be unique, so two cases that
        // differ only in channels would clash.
        return "Layer" + std::to_string(c.layer) + "_" + std::to_string(c.rate) + "Hz_" +
               std::to_string(c.kbps) + "k";
    });

TEST(BareAudioTest, SeekFindsTheNextFrame) {
    const Bytes file = mpeg_test::encode_layer2(44100, 2, 128, 44100);
    MemorySource src(file);
    MPEGsystem sys(src.rw());
    std::vector<size_t> frames;  // where the frames start
    size_t at = 0;
    // Draining the stream records every frame start and leaves the reader at the end of the file,
    // so the seek below goes backwards.
    for (const auto& p : mpeg_test::packets(sys.GetStreamList()[0])) {
        frames.push_back(at);
        at += p.bytes.size();
    }
    ASSERT_TRUE(sys.Seek(1000));
    const auto ps = mpeg_test::packets(sys.GetStreamList()[0]);
    const Bytes rest = mpeg_test::joined(ps);
    // Reading runs to the end of the file, so the number of bytes left tells where it resumed; the
    // next check confirms that they are the file's own tail.
    const size_t first = file.size() - rest.size();
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), file.begin() + long(first)));
    // Frames here are 417 or 418 bytes long, so offset 1000 lies inside the third one and reading
    // must resume at the fourth, near 1253. The rest of the cut frame is skipped, not delivered.
    EXPECT_EQ(first, *std::upper_bound(frames.begin(), frames.end(), size_t{1000}));
    EXPECT_EQ(sys.Tell(), first);  // counted from the seek target, the frame search included
}

TEST(BareVideoTest, PicturesAdvanceTheTimeByTheirPeriod) {
    // Codes 0 and 14 are expected to fall back to 30 pictures per second.
    const struct {
        int code;
        double period;
    } rates[] = {{1, 1001.0 / 24000}, {2, 1.0 / 24}, {3, 0.04},           {4, 1001.0 / 30000},
                 {5, 1.0 / 30},       {6, 0.02},     {7, 1001.0 / 60000}, {8, 1.0 / 60},
                 {9, 1.0 / 15},       {0, 1.0 / 30}, {14, 1.0 / 30}};
    for (const auto& r : rates) {
        mpeg_test::VideoSpec spec;
        spec.rate_code = r.code;
        const mpeg_test::Video v = mpeg_test::bare_video(spec);
        MemorySource src(v.bytes);
        MPEGsystem sys(src.rw());
        MPEGstream* s = sys.GetStreamList()[0];
        EXPECT_EQ(s->id, 0xE0);
        const auto ps = mpeg_test::packets(s);
        EXPECT_EQ(mpeg_test::joined(ps), v.bytes) << r.code;
        // Each packet carries the time of the pictures begun up to its end.
        size_t at = 0;
        for (const auto& p : ps) {
            at += p.bytes.size();
            // The comparison is strict: a picture that starts exactly at the packet's end counts
            // for the next packet. At code 3, a packet that ends after three pictures have begun
            // carries 3 * 0.04 = 0.12 s.
            const auto begun = std::count_if(v.pictures.begin(), v.pictures.end(),
                                             [&](size_t picture) { return picture < at; });
            EXPECT_NEAR(p.time, double(begun) * r.period, 1e-9)
                << "rate code " << r.code << " at " << at;
        }
    }
}

TEST(BareVideoTest, DurationIsTheLastGroupTimeCode) {
    mpeg_test::VideoSpec spec;
    spec.groups = 3;
    spec.group_seconds = {0, 61, 3723};  // 1:02:03 last
    const mpeg_test::Video v = mpeg_test::bare_video(spec);
    MemorySource src(v.bytes);
    MPEGsystem sys(src.rw());
    // The last group's code alone counts, 3600 + 2 * 60 + 3 = 3723, not the sum of the three.
    EXPECT_DOUBLE_EQ(sys.TotalTime(), 3723.0);
    // Bare video has no audio byte rate, so even a positive count gives -1.
    EXPECT_EQ(sys.TimeElapsedAudio(10), -1);
}

// Input that ends inside a header still reaches its end: the rest goes out as a last packet.
TEST(BareVideoTest, InputEndingInsideAHeader) {
    const mpeg_test::Video v = mpeg_test::bare_video({});
    // The number of bytes kept from the last picture's offset on. Each cut must come back whole,
    // so the short tail is neither dropped nor waited on forever.
    for (size_t keep : {1u, 3u, 6u, 9u, 11u}) {
        const size_t picture = v.pictures.back();
        Bytes cut(v.bytes.begin(), v.bytes.begin() + long(picture + keep));
        MemorySource src(cut);
        MPEGsystem sys(src.rw());
        EXPECT_EQ(mpeg_test::joined(mpeg_test::packets(sys.GetStreamList()[0])), cut) << keep;
    }
}

}  // namespace
