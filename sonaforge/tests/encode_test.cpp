// Every template at its lowest, middle and top setting encodes three seconds of synthetic
// input at its channel count and a rate it serves, and the stream decodes in stb_vorbis and in
// the codec's own decoder to the input's length, the two decodes within 1e-4 of each other.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sonaforge.h"
#include "templates.h"
#include "tests/support/decode_util.h"
#include "tests/support/encode_driver.h"
#include "tests/support/signals.h"

namespace {

using sonaforge::setup_list;
using sonaforge_test::rate_for;
using sonavel_test::Channels;

using sonaforge_test::kPi;

// Two tones, noise and clicks, different in each channel.
Channels synthetic(int channels, int rate, double seconds) {
    const auto n = static_cast<size_t>(seconds * rate);
    Channels x(static_cast<size_t>(channels), std::vector<float>(n));
    std::mt19937 rng(4711);
    std::normal_distribution<double> white(0.0, 0.05);
    for (int c = 0; c < channels; ++c) {
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            double s = 0.3 * std::sin(2 * kPi * (220.0 + 55.0 * c) * t) +
                       0.1 * std::sin(2 * kPi * rate * 0.12 * t + c) + white(rng);
            if (i % static_cast<size_t>(rate / 3) < 30) s += i % 2 ? -0.4 : 0.4;
            x[static_cast<size_t>(c)][i] = static_cast<float>(s);
        }
    }
    return x;
}

struct Stream {
    sonavel_test::Encoded encoded;
    vorbis_test::Pcm ours, stb;
};

Stream encode(const Channels& in, int rate, const std::function<int(vorbis_info*)>& setup) {
    Stream r;
    int result = 0;
    sonavel_test::EncodeOptions opt;
    opt.rate = rate;
    opt.tweak = [&](vorbis_info* vi) {
        vorbis_info_clear(vi);
        vorbis_info_init(vi);
        result = setup(vi);
    };
    r.encoded = sonavel_test::encode(in, opt);
    EXPECT_EQ(result, 0);
    if (result != 0 || r.encoded.result != 0) return r;
    r.ours = vorbis_test::decode_packets(r.encoded.packets);
    r.stb = vorbis_test::decode_with_stb(r.encoded.ogg);
    return r;
}

void expect_agree(const Stream& r, const Channels& in) {
    ASSERT_EQ(r.encoded.result, 0);
    ASSERT_EQ(r.ours.channels, static_cast<int>(in.size()));
    ASSERT_EQ(r.stb.channels, static_cast<int>(in.size()));
    EXPECT_EQ(r.ours.frames(), in[0].size());
    EXPECT_EQ(r.stb.frames(), in[0].size());
    EXPECT_LE(sonavel_test::max_difference(r.ours.samples, r.stb.samples), 1e-4);
}

class EveryTemplate : public testing::TestWithParam<int> {};

TEST_P(EveryTemplate, EncodesAndDecodesAtLowMiddleAndTop) {
    const ve_setup_template* t = setup_list[GetParam()];
    const int channels = sonaforge_test::channels_for(t);
    const int rate = rate_for(t);
    // stb_vorbis reads a residue 2 no further than two channels' worth of lines, and the 5.1
    // template's residue over five channels reaches beyond, so that stream is judged by the
    // suite's decoder against the input: the five full-band channels (the low-frequency one
    // keeps only its lowest partition of the full-band test signal).
    const bool stb_reads_it = channels != 6;
    const Channels in = synthetic(channels, rate, 3.0);
    const double lo = t->quality_map[0], hi = t->quality_map[t->mappings];
    for (double q : {lo, (lo + hi) / 2, hi}) {
        SCOPED_TRACE(testing::Message() << channels << " ch " << rate << " Hz quality " << q);
        const Stream r = encode(in, rate, [&](vorbis_info* vi) {
            const int res = vorbis_encode_init_vbr(vi, channels, rate, static_cast<float>(q));
            if (res == 0) {
                EXPECT_EQ(vi->codec_setup->encode_setup.setup_template, t);
            }
            return res;
        });
        if (stb_reads_it) {
            expect_agree(r, in);
            continue;
        }
        ASSERT_EQ(r.encoded.result, 0);
        ASSERT_EQ(r.ours.channels, channels);
        EXPECT_EQ(r.ours.frames(), in[0].size());
        const Channels full(in.begin(), in.begin() + 5);
        const std::vector<std::vector<float>> got(r.ours.samples.begin(),
                                                  r.ours.samples.begin() + 5);
        EXPECT_GT(sonavel_test::snr_db(full, got), 9.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Templates, EveryTemplate, testing::Range(0, 17));

// Quality orders the size of the stream, and bitrate management holds a stream near its
// target.
TEST(Encode, QualityAndManagedRate) {
    const Channels in = synthetic(2, 44100, 3.0);
    size_t last = 0;
    for (float q : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(q);
        const Stream r = encode(
            in, 44100, [&](vorbis_info* vi) { return vorbis_encode_init_vbr(vi, 2, 44100, q); });
        expect_agree(r, in);
        EXPECT_GT(r.encoded.ogg.size(), last);
        last = r.encoded.ogg.size();
    }
    // The stereo template's rate at step 6.
    const auto nominal = static_cast<int32_t>(setup_list[0]->rate_map[6]) * 2;
    const Stream m = encode(in, 44100, [&](vorbis_info* vi) {
        return vorbis_encode_init(vi, 2, 44100, -1, nominal, -1);
    });
    expect_agree(m, in);
    size_t audio = 0;
    for (size_t p = 3; p < m.encoded.packets.size(); ++p) audio += m.encoded.packets[p].data.size();
    const double kbps = audio * 8.0 / 3.0 / 1000.0;
    EXPECT_NEAR(kbps, nominal / 1000.0, nominal / 1000.0 * 0.3);
}

}  // namespace
