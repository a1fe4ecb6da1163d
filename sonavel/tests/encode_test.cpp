// Whole streams through the encoder under the test setup, judged by decoding them with
// stb_vorbis and with the codec's own decoder: the length that comes back, the two decodes
// against each other and against the input, and the bitrate manager's choices and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "tests/support/decode_util.h"
#include "tests/support/encode_driver.h"

namespace {

using sonavel_test::Channels;
using sonavel_test::encode;
using sonavel_test::Encoded;
using sonavel_test::EncodeOptions;

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// Tones, pink noise, clicks and a second of silence, different in each channel.
Channels synthetic(int channels, double seconds) {
    const auto n = static_cast<size_t>(seconds * kRate);
    Channels x(static_cast<size_t>(channels), std::vector<float>(n));
    std::mt19937 rng(12345);
    std::normal_distribution<double> white(0.0, 1.0);
    for (int c = 0; c < channels; ++c) {
        // Paul Kellet's filter of white noise, about -3 dB an octave.
        double b0 = 0, b1 = 0, b2 = 0;
        auto& v = x[static_cast<size_t>(c)];
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double w = white(rng);
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            const double pink = (b0 + b1 + b2 + w * 0.1848) * 0.02;
            double s = 0.25 * std::sin(2 * kPi * (440.0 + 110.0 * c) * t) +
                       0.1 * std::sin(2 * kPi * 3150.0 * t + c) + pink;
            if (i % 11025 < 40) s += (i % 2 ? -0.5 : 0.5);  // clicks four times a second
            if (t >= 6.0 && t < 7.0) s = 0;                 // silence
            v[i] = static_cast<float>(s);
        }
    }
    return x;
}

struct Decodes {
    vorbis_test::Pcm ours;
    vorbis_test::Pcm stb;
};

Decodes decode_both(Encoded& e) {
    Decodes d;
    d.ours = vorbis_test::decode_packets(e.packets);
    d.stb = vorbis_test::decode_with_stb(e.ogg);
    return d;
}

// Both decoders give exactly the input's length and agree within 1e-4.
void expect_decodes_agree(const Decodes& d, size_t frames, int channels) {
    ASSERT_EQ(d.ours.channels, channels);
    ASSERT_EQ(d.stb.channels, channels);
    EXPECT_EQ(d.ours.frames(), frames);
    EXPECT_EQ(d.stb.frames(), frames);
    EXPECT_LE(sonavel_test::max_difference(d.ours.samples, d.stb.samples), 1e-4);
}

// Floors of the signal-to-noise ratio under the test setup (measured about 17 dB for the
// noisy synthetic signal, where the masks let the noise be coarse, and 16 dB for the music).
constexpr double kSyntheticSnr = 15.0;
constexpr double kMusicSnr = 14.0;
// With the spectrum cut at two channels' worth of lines shared out (measured about 13.7 dB).
constexpr double kBandLimitedSnr = 12.0;

TEST(EncodeTest, SyntheticStereoComesBackWholeAndClose) {
    const Channels in = synthetic(2, 10.0);
    Encoded e = encode(in);
    ASSERT_EQ(e.result, 0);
    const Decodes d = decode_both(e);
    expect_decodes_agree(d, in[0].size(), 2);
    EXPECT_GT(sonavel_test::snr_db(in, d.ours.samples), kSyntheticSnr);
}

TEST(EncodeTest, MusicExcerptComesBackWholeAndClose) {
    const std::vector<uint8_t>* music = vorbis_test::music_bytes();
    ASSERT_NE(music, nullptr);
    const vorbis_test::Pcm pcm = vorbis_test::decode_with_stb(*music);
    ASSERT_GE(pcm.frames(), static_cast<size_t>(20 * pcm.rate));
    Channels in;
    for (const auto& c : pcm.samples)
        in.emplace_back(c.begin() + 5 * pcm.rate, c.begin() + 15 * pcm.rate);
    EncodeOptions opt;
    opt.rate = pcm.rate;
    Encoded e = encode(in, opt);
    ASSERT_EQ(e.result, 0);
    const Decodes d = decode_both(e);
    expect_decodes_agree(d, in[0].size(), pcm.channels);
    EXPECT_GT(sonavel_test::snr_db(in, d.ours.samples), kMusicSnr);
}

TEST(EncodeTest, ShortInputsComeBackAtTheirLength) {
    for (const int n : {10, 100, 255, 2049}) {
        SCOPED_TRACE(n);
        Channels in = synthetic(2, 1.0);
        for (auto& c : in) c.resize(static_cast<size_t>(n));
        Encoded e = encode(in);
        ASSERT_EQ(e.result, 0);
        expect_decodes_agree(decode_both(e), static_cast<size_t>(n), 2);
    }
}

// Layouts of more than two channels: all in one residue 2, channel pairs coupled, and pairs
// coupled with the last channel in a submap of its own on a residue 1 (as a 5.1 layout has).
// Residue 2 then interleaves channel counts that do not divide its grouping. stb_vorbis reads
// a residue 2 no further than two channels' worth of lines, so one shared by more channels ends
// there and the spectrum above goes uncoded.
enum class Layout { kUncoupled, kPairs, kPairsAndOwnSubmap };

void lay_out(vorbis_info* vi, Layout layout) {
    vorbis_codec_setup* ci = vi->codec_setup;
    const int channels = vi->channels;
    const bool own = layout == Layout::kPairsAndOwnSubmap;
    const int shared = own ? channels - 1 : channels;
    for (int w = 0; w < 2; ++w) {
        auto* m = static_cast<mapping0_info*>(ci->map_param[w]);
        if (layout != Layout::kUncoupled) {
            m->coupling_steps = shared / 2;
            for (int i = 0; i < shared / 2; ++i) {
                m->coupling_mag[i] = 2 * i;
                m->coupling_ang[i] = 2 * i + 1;
            }
        }
        const int half_n = ci->blocksizes[w] / 2;
        ci->residue_param[w]->end = half_n * std::min(shared, 2);
        if (!own) continue;
        ci->residue_type[2 + w] = 1;
        ci->residue_param[2 + w] = sonavel_test::detail::residue2_over(half_n, 1, 2);
        m->submaps = 2;
        m->chmuxlist[channels - 1] = 1;
        m->floorsubmap[1] = w;
        m->residuesubmap[1] = 2 + w;
    }
    if (own) ci->residues = 4;
}

TEST(EncodeTest, ManyChannelsComeBackWholeAndCloseInEveryLayout) {
    for (const Layout layout : {Layout::kUncoupled, Layout::kPairs, Layout::kPairsAndOwnSubmap}) {
        for (int channels = 3; channels <= 8; ++channels) {
            SCOPED_TRACE(testing::Message()
                         << channels << " channels, layout " << static_cast<int>(layout));
            const Channels in = synthetic(channels, 3.0);
            EncodeOptions opt;
            opt.tweak = [layout](vorbis_info* vi) { lay_out(vi, layout); };
            Encoded e = encode(in, opt);
            ASSERT_EQ(e.result, 0);
            const Decodes d = decode_both(e);
            expect_decodes_agree(d, in[0].size(), channels);
            const bool band_limited =
                (layout == Layout::kPairsAndOwnSubmap ? channels - 1 : channels) > 2;
            EXPECT_GT(sonavel_test::snr_db(in, d.ours.samples),
                      band_limited ? kBandLimitedSnr : kSyntheticSnr);
        }
    }
}

TEST(EncodeTest, HeaderPacketsParseAndPackAgainToTheSameBytes) {
    Encoded e = encode(synthetic(2, 0.1));
    ASSERT_EQ(e.result, 0);
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    ASSERT_EQ(vorbis_test::read_headers(e.packets, &vi, &vc), 0);
    vorbis_dsp vd{};
    vd.info = &vi;
    vd.backend = static_cast<vorbis_backend*>(std::calloc(1, sizeof(vorbis_backend)));
    ogg_packet h[3];
    ASSERT_EQ(vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]), 0);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::vector<uint8_t>(h[i].packet, h[i].packet + h[i].bytes), e.packets[i].data)
            << i;
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
}

// Bitrate settings for the manager, in bits per second (0: unset).
std::function<void(vorbis_info*)> managed(int avg, int min, int max, int reservoir) {
    return [=](vorbis_info* vi) {
        vorbis_bitrate_info& bi = vi->codec_setup->bitrate_info;
        bi.avg_bitrate = avg;
        bi.min_bitrate = min;
        bi.max_bitrate = max;
        bi.reservoir_bits = reservoir;
        bi.reservoir_bias = .1;
        bi.slew_damping = 1.5;
    };
}

int64_t stream_bytes(const Encoded& e) {
    int64_t bytes = 0;
    for (size_t i = 3; i < e.packets.size(); ++i)
        bytes += static_cast<int64_t>(e.packets[i].data.size());
    return bytes;
}

TEST(BitrateTest, UnmanagedStreamsHandOutTheNominalVersion) {
    const Channels in = synthetic(2, 2.0);
    Encoded direct = encode(in);
    EncodeOptions opt;
    opt.through_manager = true;
    Encoded queued = encode(in, opt);
    // Reservoir 0 turns management off whatever else is set.
    opt.tweak = managed(64000, 32000, 96000, 0);
    Encoded off = encode(in, opt);
    for (Encoded* e : {&direct, &queued, &off}) ASSERT_EQ(e->result, 0);
    ASSERT_EQ(queued.packets.size(), direct.packets.size());
    ASSERT_EQ(off.packets.size(), direct.packets.size());
    for (size_t i = 0; i < direct.packets.size(); ++i) {
        EXPECT_EQ(queued.packets[i].data, direct.packets[i].data);
        EXPECT_EQ(off.packets[i].data, direct.packets[i].data);
    }
    for (const int v : off.versions) EXPECT_EQ(v, 7);
}

TEST(BitrateTest, StateChecksOfAnalysisAndAddblock) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    sonavel_test::fill_encoder_setup(&vi, 1, kRate);
    vorbis_dsp vd{};
    ASSERT_EQ(vorbis_analysis_init(&vd, &vi), 0);
    vorbis_block a{}, b{};
    vorbis_block_init(&vd, &a);
    vorbis_block_init(&vd, &b);
    ogg_packet op;
    EXPECT_EQ(vorbis_analysis(&a, &op), VORBIS_ERR_INVALID);  // no block cut yet
    EXPECT_EQ(vorbis_bitrate_flushpacket(&vd, &op), 0);
    float** room = vorbis_analysis_buffer(&vd, 8192);
    for (int i = 0; i < 8192; ++i) room[0][i] = static_cast<float>(std::sin(i * 0.05));
    vorbis_analysis_wrote(&vd, 8192);
    ASSERT_EQ(vorbis_analysis_blockout(&vd, &a), 1);
    ASSERT_EQ(vorbis_analysis_blockout(&vd, &b), 1);
    ASSERT_EQ(vorbis_analysis(&a, nullptr), 0);
    ASSERT_EQ(vorbis_analysis(&b, nullptr), 0);
    EXPECT_EQ(vorbis_bitrate_managed(&a), 0);
    EXPECT_EQ(vorbis_bitrate_addblock(&a), 0);
    // One packet waits at a time: the second block is refused and the first stays.
    EXPECT_EQ(vorbis_bitrate_addblock(&b), -1);
    ASSERT_EQ(vorbis_bitrate_flushpacket(&vd, &op), 1);
    EXPECT_EQ(op.packetno, a.sequence);
    EXPECT_EQ(op.packet, oggpack_get_buffer(&a.opb));
    EXPECT_EQ(vorbis_bitrate_flushpacket(&vd, &op), 0);
    EXPECT_EQ(vorbis_bitrate_addblock(&b), 0);
    EXPECT_EQ(vorbis_bitrate_flushpacket(&vd, nullptr), 1);
    vorbis_block_clear(&a);
    vorbis_block_clear(&b);
    vorbis_dsp_clear(&vd);
    vorbis_info_clear(&vi);
}

TEST(BitrateTest, ManagedStreamsRefuseAPacketFromAnalysis) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    sonavel_test::fill_encoder_setup(&vi, 1, kRate);
    managed(64000, 0, 0, 128000)(&vi);
    vorbis_dsp vd{};
    ASSERT_EQ(vorbis_analysis_init(&vd, &vi), 0);
    vorbis_block vb{};
    vorbis_block_init(&vd, &vb);
    float** room = vorbis_analysis_buffer(&vd, 16384);
    for (int i = 0; i < 16384; ++i) room[0][i] = static_cast<float>(0.3 * std::sin(i * 0.05));
    vorbis_analysis_wrote(&vd, 16384);
    // A long block well inside the tone.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(vorbis_analysis_blockout(&vd, &vb), 1);
    ogg_packet op;
    EXPECT_EQ(vorbis_bitrate_managed(&vb), 1);
    EXPECT_EQ(vorbis_analysis(&vb, &op), VORBIS_ERR_INVALID);
    // The fifteen versions are there for the manager, growing with the version.
    for (int k = 1; k < sonavel::kPacketBlobs; ++k)
        EXPECT_GE(oggpack_bytes(vb.internal->packetblob[k]),
                  oggpack_bytes(vb.internal->packetblob[k - 1]));
    EXPECT_LT(oggpack_bytes(vb.internal->packetblob[0]),
              oggpack_bytes(vb.internal->packetblob[14]));
    EXPECT_EQ(vorbis_bitrate_addblock(&vb), 0);
    EXPECT_EQ(vorbis_bitrate_flushpacket(&vd, &op), 1);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_info_clear(&vi);
}

TEST(BitrateTest, LimitsAloneKeepTheNominalChoice) {
    EncodeOptions opt;
    opt.tweak = managed(0, 1000, 2000000, 200000);
    Encoded e = encode(synthetic(2, 3.0), opt);
    ASSERT_EQ(e.result, 0);
    ASSERT_FALSE(e.versions.empty());
    for (const int v : e.versions) EXPECT_EQ(v, 7);
}

TEST(BitrateTest, ExtremeLimitsPadAndTruncateAndStillDecode) {
    const Channels in = synthetic(2, 3.0);
    const int64_t nominal = stream_bytes(encode(in));
    struct Case {
        const char* name;
        int min, max;
    };
    for (const Case c : {Case{"minimum", 2000000, 0}, Case{"maximum", 0, 2000}}) {
        SCOPED_TRACE(c.name);
        EncodeOptions opt;
        opt.tweak = managed(0, c.min, c.max, 4000);
        Encoded e = encode(in, opt);
        ASSERT_EQ(e.result, 0);
        // Once the reservoir is spent, every packet is the largest version padded or the
        // smallest truncated.
        const int extreme = c.min ? 14 : 0;
        const auto at_extreme = std::count(e.versions.begin(), e.versions.end(), extreme);
        EXPECT_GT(at_extreme, static_cast<long>(e.versions.size()) * 9 / 10);
        if (c.min) {
            EXPECT_GT(stream_bytes(e), 4 * nominal);
        } else {
            EXPECT_LT(stream_bytes(e), nominal / 4);
        }
        expect_decodes_agree(decode_both(e), in[0].size(), 2);
    }
}

TEST(BitrateTest, AverageAndLimitsKeepTheReservoirInBounds) {
    const Channels in = synthetic(1, 60.0);
    const double seconds = static_cast<double>(in[0].size()) / kRate;
    const double nominal = 8.0 * static_cast<double>(stream_bytes(encode(in))) / seconds;
    const int avg = static_cast<int>(nominal * 0.8);
    const int reservoir = 2 * avg;
    EncodeOptions opt;
    opt.tweak = managed(avg, avg / 2, avg * 3 / 2, reservoir);
    Encoded e = encode(in, opt);
    ASSERT_EQ(e.result, 0);
    for (const int32_t fill : e.minmax_reservoir) {
        EXPECT_GE(fill, 0);
        EXPECT_LE(fill, reservoir);
    }
    // The average lands near its target, and the choice moved off the nominal version.
    const double rate = 8.0 * static_cast<double>(stream_bytes(e)) / seconds;
    EXPECT_NEAR(rate, avg, 0.1 * avg);
    EXPECT_NE(std::count(e.versions.begin(), e.versions.end(), 7),
              static_cast<long>(e.versions.size()));
    expect_decodes_agree(decode_both(e), in[0].size(), 1);
}

}  // namespace
