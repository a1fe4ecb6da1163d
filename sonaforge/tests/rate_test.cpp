// Bitrates of the templates over the checking half of the test signals (the rate maps were
// measured on the other half): by quality the mean rises strictly with the quality and lies
// within 20% of the template's rate map; managed, a minute of stereo music keeps its average
// within 5% and never breaks the hard limits. Every stream decodes in stb_vorbis and in the
// codec's decoder to within 1e-4 of each other.
#include <gtest/gtest.h>

#include <vector>

#include "templates.h"
#include "tests/support/signals.h"

namespace {

using namespace sonaforge_test;
using sonaforge::setup_list;

void expect_decoders_agree(const sonavel_test::Encoded& e, const Channels& in) {
    auto packets = e.packets;
    const vorbis_test::Pcm ours = vorbis_test::decode_packets(packets);
    ASSERT_EQ(ours.channels, static_cast<int>(in.size()));
    EXPECT_EQ(ours.frames(), in[0].size());
    // stb_vorbis reads a residue 2 no further than two channels' worth of lines, short of the
    // 5.1 template's five-channel one.
    if (in.size() == 6) return;
    const vorbis_test::Pcm stb = vorbis_test::decode_with_stb(e.ogg);
    ASSERT_EQ(stb.channels, ours.channels);
    EXPECT_LE(sonavel_test::max_difference(ours.samples, stb.samples), 1e-4);
}

class RateMap : public testing::TestWithParam<int> {};

TEST_P(RateMap, QualityRaisesTheBitrateAlongTheMap) {
    const ve_setup_template* t = setup_list[GetParam()];
    const int channels = channels_for(t), rate = rate_for(t);
    const Channels in = program(kChecking, channels, rate, 12, 4);
    if (in.empty()) GTEST_SKIP() << "the sound packages are missing";
    std::vector<float> qualities;
    if (t->mappings == 11) {
        qualities = {-0.1f, 0.f, 0.2f, 0.4f, 0.6f, 0.8f, 1.f};
    } else {
        for (int k = 0; k <= t->mappings; ++k)
            qualities.push_back(static_cast<float>(t->quality_map[k]));
    }
    double last = 0;
    for (float q : qualities) {
        SCOPED_TRACE(testing::Message() << channels << " ch " << rate << " Hz quality " << q);
        vorbis_info vi;
        vorbis_info_init(&vi);
        ASSERT_EQ(vorbis_encode_init_vbr(&vi, channels, rate, q), 0);
        ASSERT_EQ(vi.codec_setup->encode_setup.setup_template, t);
        const double mapped = static_cast<double>(vi.bitrate_nominal) / channels;
        vorbis_info_clear(&vi);

        int result = 0;
        const auto e = encode_quality(in, rate, q, &result);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(e.result, 0);
        const double got = audio_rate(e, in[0].size(), rate, channels);
        EXPECT_GT(got, last);
        EXPECT_NEAR(got, mapped, 0.2 * mapped);
        last = got;
        expect_decoders_agree(e, in);
    }
}

INSTANTIATE_TEST_SUITE_P(Templates, RateMap, testing::Range(0, 13));

// Managed 128 kb/s stereo, or the 44.1 kHz stereo template's rate at step 9 where that is
// lower, with hard limits 25% either side: the average within 5%, and over every stretch of the
// stream the bits stay within the limits' share give or take the reservoir.
TEST(Managed, AverageAndHardLimitsOverAMinute) {
    const ve_setup_template* t = setup_list[0];
    const Channels in = file_signal(music_path(kChecking), 44100, 10, 60);
    if (in.empty()) GTEST_SKIP() << "the sound packages are missing";
    ASSERT_GE(in[0].size(), static_cast<size_t>(59 * 44100));
    const long nominal = std::min(128000L, static_cast<long>(2 * t->rate_map[t->mappings - 2]));
    const long max = nominal * 5 / 4, min = nominal * 3 / 4;
    SCOPED_TRACE(nominal);
    sonavel_test::EncodeOptions opt;
    int result = -1;
    opt.tweak = [&](vorbis_info* vi) {
        vorbis_info_clear(vi);
        vorbis_info_init(vi);
        result = vorbis_encode_init(vi, 2, 44100, max, nominal, min);
    };
    const auto e = sonavel_test::encode(in, opt);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(e.result, 0);
    EXPECT_NEAR(audio_rate(e, in[0].size(), 44100, 1), nominal, 0.05 * nominal);

    // Leaky bucket: bits(i..j) - max x time(i..j) never above the reservoir, and
    // min x time(i..j) - bits(i..j) likewise, for every stretch of packets i..j.
    const double reservoir = 2.0 * nominal;
    double over = 0, under = 0, worst_over = 0, worst_under = 0;
    int64_t prev_granule = 0;
    for (size_t p = 3; p < e.packets.size(); ++p) {
        const auto& pk = e.packets[p];
        const double seconds = static_cast<double>(pk.granulepos - prev_granule) / 44100;
        prev_granule = pk.granulepos;
        const double bits = 8.0 * static_cast<double>(pk.data.size());
        over = std::max(0.0, over + bits - max * seconds);
        under = std::max(0.0, under + min * seconds - bits);
        if (pk.eos) break;  // the last packet's granule position cuts the stream short
        worst_over = std::max(worst_over, over);
        worst_under = std::max(worst_under, under);
    }
    EXPECT_LE(worst_over, reservoir);
    EXPECT_LE(worst_under, reservoir);
    expect_decoders_agree(e, in);
}

}  // namespace
