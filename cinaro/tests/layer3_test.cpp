// Layer III: streams from LAME against libmpg123 on the same bytes, the Huffman tables, and
// streams cut inside the bit reservoir.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "layer3_huffman.h"
#include "tests/support/audio_test_util.h"
#include "tests/support/mpeg_test_util.h"

namespace {

using audio_test::Bytes;
using audio_test::Pcm;

void negotiate(MPEGaudio& a) {
    SDL_AudioSpec spec;
    a.WantedSpec(&spec);
    a.ActualSpec(&spec);
}

// Tones over the spectrum with noise; with clicks, sharp pulses every 0.1 s that make the
// encoder switch to short blocks.
Pcm layer3_signal(int rate, int channels, int samples, bool clicks) {
    suite::test::Rng rng(9);
    Pcm pcm(size_t(samples) * size_t(channels));
    for (int i = 0; i < samples; ++i) {
        for (int c = 0; c < channels; ++c) {
            double v = 0;
            for (int k = 1; k <= 6; ++k)
                v += 2500.0 / k * std::sin(2 * M_PI * (170.0 * k * k + 50 * c) * i / rate);
            v += double(rng.range(-300, 300));
            if (clicks && i % (rate / 10) < 8) v = (i % 2 ? 1 : -1) * 20000.0;
            pcm[size_t(i * channels + c)] = static_cast<int16_t>(v);
        }
    }
    return pcm;
}

struct LameCase {
    int rate, channels, kbps;
    bool joint, clicks;
};

void PrintTo(const LameCase& c, std::ostream* os) {
    *os << c.rate << " Hz " << c.channels << " ch " << c.kbps << " kbit/s"
        << (c.joint ? " joint" : "") << (c.clicks ? " clicks" : "");
}

class Layer3LameTest : public testing::TestWithParam<LameCase> {};

TEST_P(Layer3LameTest, MatchesTheOracle) {
    const LameCase c = GetParam();
    const Bytes file = mpeg_test::encode_layer3_pcm(
        c.rate, c.channels, c.kbps, layer3_signal(c.rate, c.channels, c.rate / 2, c.clicks),
        c.joint);
    ASSERT_GT(file.size(), 1000u);
    const Pcm want = audio_test::mpg123_decode(file);
    ASSERT_FALSE(want.empty());
    audio_test::Queue queue(file);
    MPEGaudio a(queue.get(), false);
    negotiate(a);
    MPEG_AudioInfo info;
    a.GetAudioInfo(&info);
    EXPECT_EQ(info.layer, 3);
    EXPECT_EQ(info.frequency, c.rate);
    const Pcm got = audio_test::decode_direct(a, *queue);
    EXPECT_EQ(got.size(), want.size());
    const auto d = audio_test::compare(got, want);
    EXPECT_LT(d.rms, 1e-4);
    EXPECT_LE(d.max, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Lame, Layer3LameTest,
    testing::Values(LameCase{44100, 2, 128, true, false}, LameCase{48000, 2, 320, false, false},
                    LameCase{32000, 1, 64, false, false}, LameCase{22050, 2, 64, true, false},
                    LameCase{24000, 2, 96, true, false}, LameCase{16000, 1, 32, false, false},
                    LameCase{44100, 2, 128, true, true}, LameCase{22050, 1, 48, false, true}),
    [](const testing::TestParamInfo<LameCase>& info) {
        const LameCase& c = info.param;
        return std::to_string(c.rate) + "_" + std::to_string(c.channels) + "ch_" +
               std::to_string(c.kbps) + (c.joint ? "_joint" : "") + (c.clicks ? "_clicks" : "");
    });

}  // namespace
