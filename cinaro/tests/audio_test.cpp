// The audio decoder: frame headers and their decoding parameters, the frame reader's bounds,
// Layers I and II against libmpg123 on the same bytes, and the output adaptations.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/audio_test_util.h"
#include "tests/support/mpeg_test_util.h"

namespace {

using audio_test::Bytes;
using audio_test::Pcm;

using audio_test::negotiate;

// Bytes of a header followed by a zero body of the frame's size (at least 8 bytes).
Bytes frame_of(std::initializer_list<uint8_t> header, size_t size) {
    Bytes b(header);
    b.resize(std::max(size, size_t{8}), 0);
    return b;
}

TEST(AudioHeaderTest, FieldsAndParameters) {
    struct Case {
        uint8_t b1, b2, b3;
        int layer, version, frame_size, sblimit, bound, channel_bitrate_index, large, lower_rate;
        int main_data_slots;  // Layer III only
    };
    const Case cases[] = {
        // MPEG-1 Layer III, no CRC, 128 kbit/s, 44.1 kHz, joint stereo, mode extension 2.
        {0xFB, 0x90, 0x64, 3, 0, 417, 27, 12, 5, 1, 0, 381},
        // 22.05 kHz Layer III at 64 kbit/s, stereo: without and with CRC.
        {0xF3, 0x80, 0x00, 3, 1, 208, 27, 27, 4, 1, 0, 187},
        {0xF2, 0x80, 0x00, 3, 1, 208, 27, 27, 4, 1, 0, 185},
        // 44.1 kHz Layer II at 128 kbit/s: unpadded and padded.
        {0xFD, 0x80, 0x00, 2, 0, 417, 27, 27, 4, 1, 0, 0},
        {0xFD, 0x82, 0x00, 2, 0, 418, 27, 27, 4, 1, 0, 0},
        // Stereo Layer II at 64 kbit/s: small tables, 8 subbands (12 at 32 kHz).
        {0xFD, 0x40, 0x00, 2, 0, 208, 8, 8, 1, 0, 0, 0},
        {0xFD, 0x48, 0x00, 2, 0, 288, 12, 12, 1, 0, 0, 0},
        // 192 kbit/s stereo: 30 subbands (27 at 48 kHz).
        {0xFD, 0xA0, 0x00, 2, 0, 626, 30, 30, 6, 1, 0, 0},
        {0xFD, 0xA4, 0x00, 2, 0, 576, 27, 27, 6, 1, 0, 0},
        // Joint stereo, mode extension 2, 8 subbands: the bound is capped at 8.
        {0xFD, 0x40, 0x60, 2, 0, 208, 8, 8, 1, 0, 0, 0},
        // Single channel at 48 kHz, 56 kbit/s: large tables, 27 subbands.
        {0xFD, 0x34, 0xC0, 2, 0, 168, 27, 0, 3, 1, 0, 0},
        // Lower sampling frequencies, Layer II: 144000 x kbps / rate bytes, their own table.
        {0xF5, 0xA4, 0x00, 2, 1, 576, 30, 30, 6, 1, 1, 0},
        {0xF5, 0x18, 0xC0, 2, 1, 72, 30, 0, 1, 0, 1, 0},
        // Layer I: 32 subbands; padding counts at every rate (here 48 kHz and 16 kHz).
        {0xFF, 0xE6, 0x00, 1, 0, 452, 32, 32, 10, 1, 0, 0},
        {0xF7, 0xCA, 0x40, 1, 1, 580, 32, 4, 8, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int(c.b1) << " " << int(c.b2) << " " << int(c.b3));
        audio_test::Queue s(frame_of({0xFF, c.b1, c.b2, c.b3}, size_t(c.frame_size)));
        MPEGaudio a(s.get(), false);
        MPEGaudioPeer p{a};
        ASSERT_EQ(a.GetStatus(), MPEG_STATUS_STOPPED);
        EXPECT_EQ(p.layer(), c.layer);
        EXPECT_EQ(p.version(), c.version);
        EXPECT_EQ(p.frame_size(), c.frame_size);
        EXPECT_EQ(p.sblimit(), c.sblimit);
        EXPECT_EQ(p.bound(), c.bound);
        EXPECT_EQ(p.channel_bitrate_index(), c.channel_bitrate_index);
        EXPECT_EQ(p.layer2_large_tables(), c.large);
        EXPECT_EQ(p.layer2_lower_rate(), c.lower_rate != 0);
        if (c.layer == 3) {
            EXPECT_EQ(p.main_data_slots(), c.main_data_slots);
        }
    }
}

TEST(AudioHeaderTest, SyncSearchAndRefusals) {
    // FF FF: the second FF is taken as the second header byte (MPEG-1 Layer I, no CRC).
    {
        Bytes b = {0x12, 0xFF, 0xFF, 0x10, 0xC0};
        b.resize(40, 0);
        audio_test::Queue s(b);
        MPEGaudio a(s.get(), false);
        EXPECT_EQ(MPEGaudioPeer{a}.layer(), 1);
        EXPECT_EQ(MPEGaudioPeer{a}.frame_size(), 32);
    }
    // No usable header: reserved sampling frequency, bit-rate index 15, free format, no layer,
    // eleven sync bits only, a header cut short.
    const Bytes refused[] = {
        frame_of({0xFF, 0xFD, 0x8C, 0x00}, 64), frame_of({0xFF, 0xFD, 0xF0, 0x00}, 64),
        frame_of({0xFF, 0xFD, 0x00, 0x00}, 64), frame_of({0xFF, 0xF9, 0x80, 0x00}, 64),
        frame_of({0xFF, 0xED, 0x80, 0x00}, 64), {0xFF, 0xFD, 0x80},
    };
    for (const Bytes& b : refused) {
        audio_test::Queue s(b);
        MPEGaudio a(s.get(), false);
        EXPECT_EQ(a.GetStatus(), MPEG_STATUS_ERROR) << std::hex << int(b[1]) << " " << int(b[2]);
    }
}

// Reads past the bytes of a frame give zero bits, whatever the buffer held before.
TEST(AudioHeaderTest, ReadersGiveZeroPastTheFrame) {
    Bytes big = frame_of({0xFF, 0xFD, 0xE4, 0xC0}, 1152);  // 384 kbit/s mono, 48 kHz
    std::fill(big.begin() + 4, big.end(), 0xFF);
    Bytes small = frame_of({0xFF, 0xFD, 0x14, 0xC0}, 96);  // 32 kbit/s mono
    std::fill(small.begin() + 4, small.end(), 0xA5);
    Bytes both = big;
    both.insert(both.end(), small.begin(), small.end());
    audio_test::Queue s(both);
    MPEGaudio a(s.get(), false);
    MPEGaudioPeer p{a};
    ASSERT_TRUE(p.loadheader());  // the small frame
    ASSERT_EQ(p.frame_size(), 96);
    for (int i = 0; i < 92; ++i) ASSERT_EQ(p.getbyte(), 0xA5) << i;
    EXPECT_EQ(p.getbits(4), 0);
    EXPECT_EQ(p.getbits(16), 0);
    EXPECT_EQ(p.getbyte(), 0);
    // A read that starts inside the frame and ends past it.
    p.seek(92 * 8 - 4);
    EXPECT_EQ(p.getbits(8), 0x50);
    EXPECT_FALSE(p.loadheader());
}

struct Layer2Case {
    int rate, channels, kbps;
    bool joint;
};

void PrintTo(const Layer2Case& c, std::ostream* os) {
    *os << c.rate << " Hz " << c.channels << " ch " << c.kbps << " kbit/s"
        << (c.joint ? " joint" : "");
}

// Tones spread over the spectrum and some noise, so that many classes and subbands are used.
Pcm rich_signal(int rate, int channels, int samples) {
    suite::test::Rng rng(5);
    Pcm pcm(size_t(samples) * size_t(channels));
    for (int i = 0; i < samples; ++i) {
        for (int c = 0; c < channels; ++c) {
            double v = 0;
            for (int k = 1; k <= 6; ++k) {
                v += 2500.0 / k * std::sin(2 * M_PI * (180.0 * k * k + 60 * c) * i / rate);
            }
            v += double(rng.range(-400, 400));
            pcm[size_t(i * channels + c)] = static_cast<int16_t>(v);
        }
    }
    return pcm;
}

class Layer2Test : public testing::TestWithParam<Layer2Case> {};

// The whole stream, pulled through the callback, equals libmpg123's decode of the same bytes
// within the truncation of the output: every frame, the first one included.
TEST_P(Layer2Test, MatchesTheOracle) {
    const Layer2Case c = GetParam();
    const Bytes file = mpeg_test::encode_layer2_pcm(
        c.rate, c.channels, c.kbps, rich_signal(c.rate, c.channels, c.rate / 2), c.joint);
    ASSERT_GT(file.size(), 1000u);
    const Pcm want = audio_test::mpg123_decode(file);
    ASSERT_FALSE(want.empty());
    mpeg_test::MemorySource src(file);
    MPEGsystem sys(src.rw());
    MPEGaudio a(sys.get_stream(0xC0), false);
    ASSERT_EQ(a.GetStatus(), MPEG_STATUS_STOPPED);
    negotiate(a);
    MPEG_AudioInfo info;
    a.GetAudioInfo(&info);
    EXPECT_EQ(info.layer, 2);
    EXPECT_EQ(info.frequency, c.rate);
    EXPECT_EQ(info.bitrate, c.kbps);
    const Pcm got = audio_test::play_through_callback(a);
    EXPECT_EQ(got.size(), want.size());
    const auto d = audio_test::compare(got, want);
    EXPECT_LT(d.rms, 1e-4);
    EXPECT_LE(d.max, 2);
    a.GetAudioInfo(&info);
    EXPECT_EQ(size_t(info.current_frame) * 1152 * size_t(c.channels), want.size());
}

INSTANTIATE_TEST_SUITE_P(
    Twolame, Layer2Test,
    testing::Values(Layer2Case{44100, 2, 192, false}, Layer2Case{48000, 2, 128, true},
                    Layer2Case{32000, 1, 64, false}, Layer2Case{32000, 2, 64, false},
                    Layer2Case{44100, 1, 32, false}, Layer2Case{48000, 1, 56, false},
                    Layer2Case{24000, 2, 96, false}, Layer2Case{22050, 2, 64, true},
                    Layer2Case{16000, 1, 32, false}, Layer2Case{44100, 2, 384, true}),
    [](const testing::TestParamInfo<Layer2Case>& info) {
        const Layer2Case& c = info.param;
        return std::to_string(c.rate) + "Hz_" + std::to_string(c.channels) + "ch_" +
               std::to_string(c.kbps) + "k" + (c.joint ? "_joint" : "");
    });

struct Layer1Case {
    int version, sampling_index, bitrate_index, mode, mode_extension;
    bool padding, crc;
};

void PrintTo(const Layer1Case& c, std::ostream* os) {
    *os << kMpegAudioFrequencies[c.version][c.sampling_index] << " Hz mode " << c.mode;
}

class Layer1Test : public testing::TestWithParam<Layer1Case> {};

TEST_P(Layer1Test, MatchesTheOracle) {
    const Layer1Case c = GetParam();
    audio_test::Layer1Frame f;
    f.version = c.version;
    f.sampling_index = c.sampling_index;
    f.bitrate_index = c.bitrate_index;
    f.mode = c.mode;
    f.mode_extension = c.mode_extension;
    f.padding = c.padding;
    f.crc = c.crc;
    suite::test::Rng rng(uint64_t(c.sampling_index * 16 + c.mode + 1));
    const Bytes file = audio_test::random_layer1(rng, f, 40, 9);
    const Pcm want = audio_test::mpg123_decode(file);
    ASSERT_FALSE(want.empty());
    audio_test::Queue s(file);
    MPEGaudio a(s.get(), false);
    negotiate(a);
    const Pcm got = audio_test::play_through_callback(a);
    EXPECT_EQ(got.size(), size_t(40 * 384 * (c.mode == 3 ? 1 : 2)));
    EXPECT_EQ(got.size(), want.size());
    const auto d = audio_test::compare(got, want);
    EXPECT_LT(d.rms, 1e-4);
    EXPECT_LE(d.max, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, Layer1Test,
    testing::Values(Layer1Case{0, 0, 14, 0, 0, true, false}, Layer1Case{0, 1, 12, 1, 0, true, true},
                    Layer1Case{0, 2, 13, 3, 0, false, false},
                    Layer1Case{0, 0, 14, 1, 2, false, false},
                    Layer1Case{1, 0, 14, 2, 0, true, false},
                    Layer1Case{1, 1, 13, 1, 1, false, true},
                    Layer1Case{1, 2, 14, 3, 0, true, false}),
    [](const testing::TestParamInfo<Layer1Case>& info) {
        const Layer1Case& c = info.param;
        return std::to_string(kMpegAudioFrequencies[c.version][c.sampling_index]) + "Hz_mode" +
               std::to_string(c.mode) + "_" + std::to_string(info.index);
    });

// Allocation 15 (16-bit codes) is silence, and so is scale-factor index 63; the codes after
// them are still read at their places.
TEST(Layer1BoundsTest, ForbiddenValuesGiveSilence) {
    audio_test::Layer1Frame f;
    f.mode = 3;
    f.bitrate_index = 14;
    f.allocation[0][3] = 15;
    f.allocation[0][4] = 5;
    f.scalefactor[0][4] = 63;
    for (int s = 0; s < 12; ++s) {
        f.code[s][0][3] = 0xFFFF;
        f.code[s][0][4] = 7;
    }
    Bytes file;
    for (int i = 0; i < 3; ++i) {
        const Bytes frame = audio_test::write_layer1(f);
        file.insert(file.end(), frame.begin(), frame.end());
    }
    audio_test::Queue s(file);
    MPEGaudio a(s.get(), false);
    negotiate(a);
    const Pcm got = audio_test::decode_direct(a, *s);
    ASSERT_EQ(got.size(), 3u * 384);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](int16_t v) { return v == 0; }));
}

// The first frame at a new sampling rate is dropped; the next ones are decoded.
TEST(AudioDecodeTest, RateChangeDropsOneFrame) {
    Bytes file = mpeg_test::encode_layer2(44100, 2, 128, 44100 / 4);
    const Bytes more = mpeg_test::encode_layer2(48000, 2, 128, 48000 / 4);
    const size_t first = audio_test::mpg123_decode(file).size() / 2304;
    const size_t second = audio_test::mpg123_decode(more).size() / 2304;
    file.insert(file.end(), more.begin(), more.end());
    audio_test::Queue s(file);
    MPEGaudio a(s.get(), false);
    EXPECT_EQ(audio_test::decode_direct(a, *s).size(), (first + second - 1) * 2304);
}

// Ring slots hold the largest frame: Layer I frames first (384 samples a channel), then
// Layer II frames (1152) at the same rate, every one of them heard.
TEST(AudioDecodeTest, FormatChangeKeepsEveryFrame) {
    suite::test::Rng rng(6);
    audio_test::Layer1Frame f;
    Bytes file = audio_test::random_layer1(rng, f, 5, 12);
    const Bytes layer2 = mpeg_test::encode_layer2(44100, 2, 192, 44100 / 4);
    const size_t layer2_samples = audio_test::mpg123_decode(layer2).size();
    file.insert(file.end(), layer2.begin(), layer2.end());
    audio_test::Queue s(file);
    MPEGaudio a(s.get(), false);
    EXPECT_EQ(audio_test::play_through_callback(a).size(), 5 * 768 + layer2_samples);
}

// The device's format: mono and stereo forcing, big-endian samples, half rate.
TEST(AudioDecodeTest, DeviceAdaptations) {
    const Bytes stereo = mpeg_test::encode_layer2(44100, 2, 192, 44100 / 4);
    const Bytes mono = mpeg_test::encode_layer2(44100, 1, 96, 44100 / 4);
    const Pcm stereo_ref = audio_test::mpg123_decode(stereo);
    const Pcm mono_ref = audio_test::mpg123_decode(mono);
    struct Case {
        const Bytes* file;
        int freq, channels;
        SDL_AudioFormat format;
        bool mono, stereo, swap;
        int half;
    };
    const Case cases[] = {
        {&stereo, 44100, 1, AUDIO_S16LSB, true, false, false, 0},
        {&mono, 44100, 2, AUDIO_S16LSB, false, true, false, 0},
        {&stereo, 44100, 2, AUDIO_S16MSB, false, false, true, 0},
        {&stereo, 22050, 2, AUDIO_S16LSB, false, false, false, 1},
        {&stereo, 48000, 2, AUDIO_S16LSB, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz " << c.channels << " ch");
        audio_test::Queue s(*c.file);
        MPEGaudio a(s.get(), false);
        SDL_AudioSpec wanted;
        ASSERT_TRUE(a.WantedSpec(&wanted));
        EXPECT_EQ(wanted.freq, 44100);
        EXPECT_EQ(wanted.format, AUDIO_S16LSB);
        EXPECT_EQ(wanted.channels, c.file == &stereo ? 2 : 1);
        EXPECT_EQ(wanted.samples, 4096);
        EXPECT_EQ(wanted.userdata, &a);
        SDL_AudioSpec actual = wanted;
        actual.freq = c.freq;
        actual.channels = Uint8(c.channels);
        actual.format = c.format;
        a.ActualSpec(&actual);
        MPEGaudioPeer p{a};
        // Mixed at half volume in the device's byte order.
        if (c.swap) a.Volume(50);
        EXPECT_EQ(p.force_mono(), c.mono);
        EXPECT_EQ(p.force_stereo(), c.stereo);
        EXPECT_EQ(p.swap_bytes(), c.swap);
        EXPECT_EQ(p.half_rate(), c.half);
        const Pcm got = audio_test::play_through_callback(a, 1000);
        const Pcm& ref = c.file == &stereo ? stereo_ref : mono_ref;
        Pcm want;
        if (c.mono) {
            for (size_t i = 0; i < ref.size(); i += 2) want.push_back(ref[i]);
        } else if (c.stereo) {
            for (int16_t v : ref) want.insert(want.end(), {v, v});
        } else if (c.swap) {
            for (int16_t v : ref) want.push_back(int16_t(v * 64 / 128));
        } else {
            want = ref;
        }
        if (c.half) {
            EXPECT_EQ(got.size(), ref.size() / 2);
            continue;  // its samples are checked on frames without upper subbands
        }
        ASSERT_EQ(got.size(), want.size());
        Pcm unswapped = got;
        if (c.swap) {
            for (int16_t& v : unswapped) v = int16_t(uint16_t(uint16_t(v) << 8 | uint16_t(v) >> 8));
        }
        EXPECT_LE(audio_test::compare(unswapped, want).max, 2);
    }
}

// At half rate, frames whose subbands 16..31 are empty give every second sample of the
// full-rate decode.
TEST(AudioDecodeTest, HalfRateKeepsEverySecondSample) {
    suite::test::Rng rng(3);
    audio_test::Layer1Frame f;
    f.mode = 0;
    Bytes file;
    for (int n = 0; n < 20; ++n) {
        for (int ch = 0; ch < 2; ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                f.allocation[ch][sb] = sb < 16 ? int(rng.range(1, 8)) : 0;
                f.scalefactor[ch][sb] = int(rng.range(6, 40));
                for (int s = 0; s < 12; ++s) {
                    f.code[s][ch][sb] = int(rng.range(0, (2 << f.allocation[ch][sb]) - 2));
                }
            }
        }
        const Bytes frame = audio_test::write_layer1(f);
        ASSERT_FALSE(frame.empty());
        file.insert(file.end(), frame.begin(), frame.end());
    }
    audio_test::Queue full_stream(file);
    MPEGaudio full(full_stream.get(), false);
    const Pcm whole = audio_test::decode_direct(full, *full_stream);
    audio_test::Queue half_stream(file);
    MPEGaudio half(half_stream.get(), false);
    SDL_AudioSpec spec;
    half.WantedSpec(&spec);
    spec.freq /= 2;
    half.ActualSpec(&spec);
    const Pcm got = audio_test::decode_direct(half, *half_stream);
    ASSERT_EQ(got.size() * 2, whole.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); i += 2) {
        // Pair i/2 of the half-rate output is pair i of the full-rate output.
        worst = std::max(worst, std::abs(got[i] - whole[2 * i]));
        worst = std::max(worst, std::abs(got[i + 1] - whole[2 * i + 1]));
    }
    EXPECT_LE(worst, 1);
}

}  // namespace
