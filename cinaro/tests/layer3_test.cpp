// Layer III: streams from LAME against libmpg123 on the same bytes, the Huffman tables, and
// streams cut inside the bit reservoir.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "layer3_huffman.h"
#include "tests/support/audio_test_util.h"
#include "tests/support/layer3_writer.h"
#include "tests/support/mpeg_test_util.h"

namespace {

using audio_test::Bytes;
using audio_test::Pcm;

using audio_test::negotiate;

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

// The whole stream decoded to memory equals libmpg123's decode of the same bytes within the
// bounds; info (when given) gets the stream's information.
void expect_matches_oracle(const Bytes& file, MPEG_AudioInfo* info = nullptr) {
    const Pcm want = audio_test::mpg123_decode(file);
    ASSERT_FALSE(want.empty());
    audio_test::Queue queue(file);
    MPEGaudio a(queue.get(), false);
    negotiate(a);
    if (info) a.GetAudioInfo(info);
    const Pcm got = audio_test::decode_direct(a, *queue);
    EXPECT_EQ(got.size(), want.size());
    const auto d = audio_test::compare(got, want);
    EXPECT_LT(d.rms, 1e-4);
    EXPECT_LE(d.max, 4);
}

TEST_P(Layer3LameTest, MatchesTheOracle) {
    const LameCase c = GetParam();
    const Bytes file = mpeg_test::encode_layer3_pcm(
        c.rate, c.channels, c.kbps, layer3_signal(c.rate, c.channels, c.rate / 2, c.clicks),
        c.joint);
    ASSERT_GT(file.size(), 1000u);
    MPEG_AudioInfo info{};
    expect_matches_oracle(file, &info);
    EXPECT_EQ(info.layer, 3);
    EXPECT_EQ(info.frequency, c.rate);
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

namespace {

using audio_test::Layer3Frame;
using audio_test::Layer3Granule;
using audio_test::random_granule;
using audio_test::writer_stream;
using audio_test::WriterCase;

}  // namespace

namespace audio_test {
void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.name;
}
}  // namespace audio_test

namespace {

class Layer3WriterTest : public testing::TestWithParam<WriterCase> {};

TEST_P(Layer3WriterTest, MatchesTheOracle) {
    expect_matches_oracle(writer_stream(GetParam(), 12));
}

// MPEG-1 at 44.1 kHz (index 0) and 48 kHz (1); lower rates at 22.05 (0), 24 (1) and 16 kHz (2).
// Lower-rate mixed blocks with intensity stereo are left to the plain-stereo equivalence below:
// libmpg123 decodes them otherwise.
INSTANTIATE_TEST_SUITE_P(
    Frames, Layer3WriterTest,
    testing::Values(WriterCase{"mpeg1_long_ms", 0, 0, 1, 2, 0, 0, 0, false, false, 0},
                    WriterCase{"mpeg1_long_intensity", 0, 0, 1, 1, 0, 0, 1, false, false, 300},
                    WriterCase{"mpeg1_long_intensity_ms", 0, 1, 1, 3, 0, 0, 0, false, false, 100},
                    WriterCase{"mpeg1_intensity_zero_right", 0, 0, 1, 1, 0, 0, 0, false, true, 0},
                    WriterCase{"mpeg1_short_intensity", 0, 0, 1, 1, 2, 0, 1, false, false, 0},
                    WriterCase{"mpeg1_mixed_intensity", 0, 1, 1, 3, 2, 1, 0, false, false, 200},
                    WriterCase{"mpeg1_start_blocks", 0, 2, 0, 0, 1, 0, 1, false, false, 0},
                    WriterCase{"mpeg1_stop_blocks_linbits13", 0, 0, 0, 0, 3, 0, 0, true, false, 0},
                    WriterCase{"mpeg1_mono_mixed", 0, 0, 3, 0, 2, 1, 1, false, false, 500},
                    WriterCase{"lower_long_intensity", 1, 0, 1, 1, 0, 0, 0, false, false, 100},
                    WriterCase{"lower_24k_long_intensity_ms", 1, 1, 1, 3, 0, 0, 1, false, false, 0},
                    WriterCase{"lower_intensity_zero_right", 1, 2, 1, 1, 0, 0, 0, false, true, 0},
                    WriterCase{"lower_short_intensity", 1, 1, 1, 1, 2, 0, 0, false, false, 0},
                    WriterCase{"lower_mixed_ms", 1, 0, 1, 2, 2, 1, 1, false, false, 200},
                    WriterCase{"lower_mixed_mono", 1, 1, 3, 0, 2, 1, 0, false, false, 0},
                    WriterCase{"lower_mono_linbits13", 1, 2, 3, 0, 0, 0, 1, true, false, 0}),
    [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Every code of every table, its escape bits and signs, read back to its values and length.
TEST(Layer3HuffmanTest, EveryCodeDecodesToItsValue) {
    const Bytes file = mpeg_test::encode_layer3(44100, 1, 64, 1152);
    audio_test::Queue queue(file);
    MPEGaudio a(queue.get(), false);
    MPEGaudioPeer peer{a};
    for (int number = 1; number < 34; ++number) {
        if (number == 4 || number == 14) continue;
        const int own = number > 16 && number < 24 ? 16 : number > 24 && number < 32 ? 24 : number;
        const int linbits = audio_test::kLayer3Linbits[number];
        struct Want {
            int v[4];
        };
        std::vector<Want> wants;
        audio_test::BitWriter w;
        int k = 0;
        for (const auto& c : cinaro::layer3::kHuffmanCodes) {
            if (c.table != own) continue;
            w.put(c.code, c.length);
            Want want{};
            if (number >= 32) {
                for (int i = 0; i < 4; ++i) {
                    want.v[i] = (c.value >> (3 - i)) & 1;
                    if (want.v[i] && (k + i) % 2) want.v[i] = -1;
                    if (want.v[i]) w.put(want.v[i] < 0, 1);
                }
            } else {
                const int pair[2] = {c.value >> 4, c.value & 15};
                for (int i = 0; i < 2; ++i) {
                    int v = pair[i];
                    if (linbits && v == 15) {
                        const int escape = (k * 37 + i * 11) & ((1 << linbits) - 1);
                        w.put(uint32_t(escape), linbits);
                        v += escape;
                    }
                    if (v) w.put((k + i) % 2, 1);
                    want.v[i] = (k + i) % 2 ? -v : v;
                }
            }
            wants.push_back(want);
            ++k;
        }
        w.put(0xA5, 8);
        Bytes bytes = w.bytes();
        Mpegbitwindow& r = peer.reservoir();
        r.reset();
        int frame_start = 0;
        ASSERT_TRUE(r.append_frame(bytes.data(), int(bytes.size()), 0, &frame_start));
        for (const Want& want : wants) {
            int got[4] = {};
            if (number >= 32) {
                peer.huffman_quad(number, got);
                ASSERT_EQ(std::vector<int>(got, got + 4), std::vector<int>(want.v, want.v + 4))
                    << "table " << number;
            } else {
                peer.huffman_pair(number, &got[0], &got[1]);
                ASSERT_EQ(got[0], want.v[0]) << "table " << number;
                ASSERT_EQ(got[1], want.v[1]) << "table " << number;
            }
        }
        EXPECT_EQ(r.getbits(8), 0xA5) << "table " << number;
    }
}

// Frames whose main data begins in the previous frame: without that frame the stream's first
// frame yields nothing, the next ones decode as in the whole stream.
TEST(Layer3ReservoirTest, CutStreamSkipsFramesWithoutTheirMainData) {
    const WriterCase c{"reservoir", 0, 0, 1, 2, 0, 0, 0, false, false, 400};
    const Bytes whole = writer_stream(c, 6);
    const int size = mpeg_audio_frame_length(0, 3, 320, 44100, 0);
    ASSERT_EQ(whole.size(), size_t(6 * size));
    const Bytes cut(whole.begin() + size, whole.end());
    audio_test::Queue queue(cut);
    MPEGaudio a(queue.get(), false);
    negotiate(a);
    const Pcm got = audio_test::decode_direct(a, *queue);
    EXPECT_EQ(got.size(), size_t(4 * 2304));
    EXPECT_EQ(MPEGaudioPeer{a}.frames_decoded(), 4);
    // Against the whole stream from its third frame on, after a frame of settling (the
    // synthesis then stands at another column: rounding may differ by one).
    audio_test::Queue full_queue(whole);
    MPEGaudio full(full_queue.get(), false);
    negotiate(full);
    const Pcm want = audio_test::decode_direct(full, *full_queue);
    ASSERT_EQ(want.size(), size_t(6 * 2304));
    const Pcm tail(want.begin() + 2 * 2304, want.end());
    EXPECT_LE(audio_test::compare(got, tail, 2304).max, 1);
}

// Lower rates: an intensity position equal to the largest value of its slen is illegal, the
// band stays as coded. With every right-channel position illegal and the right channel zero,
// intensity stereo gives what plain stereo gives.
TEST(Layer3IntensityTest, LowerRateIllegalPositionIsTheSlenMaximum) {
    suite::test::Rng rng(41);
    const WriterCase base{"illegal", 1, 0, 1, 1, 0, 0, 0, false, true, 0};
    audio_test::Layer3Writer intensity, plain;
    for (int n = 0; n < 4; ++n) {
        Layer3Frame f;
        f.version = 1;
        f.mode = 1;
        f.mode_extension = 1;
        random_granule(rng, base, f, 0, 100, f.gr[0][0]);
        // isc 36 x 2 + 6 x 1 + 2: slen 2, 1, 2; positions 3, 1, 3.
        Layer3Granule& right = f.gr[0][1];
        right = Layer3Granule{};
        right.scalefac_compress = 2 * (36 * 2 + 6 * 1 + 2);
        for (int b = 0; b < 21; ++b) right.l[b] = b < 7 ? 3 : b < 14 ? 1 : 3;
        ASSERT_TRUE(intensity.add(f));
        f.mode_extension = 0;
        right.scalefac_compress = 0;
        ASSERT_TRUE(plain.add(f));
    }
    Pcm out[2];
    for (int k = 0; k < 2; ++k) {
        audio_test::Queue queue(k == 0 ? intensity.bytes() : plain.bytes());
        MPEGaudio a(queue.get(), false);
        negotiate(a);
        out[k] = audio_test::decode_direct(a, *queue);
    }
    ASSERT_EQ(out[0].size(), size_t(4 * 1152));
    EXPECT_EQ(out[0], out[1]);
    double energy = 0;
    for (size_t i = 0; i < out[0].size(); i += 2) energy += std::abs(out[0][i]);
    EXPECT_GT(energy, 1000.0);
}

// Lower-rate mixed blocks: a zero right channel makes every band intensity coded, the six long
// bands (lines 0..35) and short bands 3..12 of each window, band 12 taking band 11's position.
// With intensity scale 1 every ratio is a power of 2^-1/2, one scale factor step at
// scalefac_scale 0, so plain stereo with the left values in both channels gives the same sound:
// an odd position p takes (p + 1) / 2 more steps on the left, an even one p / 2 on the right.
TEST(Layer3IntensityTest, LowerRateMixedBlocksEqualTheirPlainStereoForm) {
    suite::test::Rng rng(43);
    const WriterCase base{"mixed", 1, 0, 1, 1, 2, 1, 0, false, true, 0};
    audio_test::Layer3Writer intensity, plain;
    for (int n = 0; n < 6; ++n) {
        Layer3Frame f;
        f.version = 1;
        f.mode = 1;
        f.mode_extension = 1;
        Layer3Granule& left = f.gr[0][0];
        random_granule(rng, base, f, 0, 60, left);
        // slen 4, 4, 3, 3 without preflag; scale factors with room for four more steps.
        left.scalefac_compress = ((4 * 5 + 4) << 4) | (3 << 2) | 3;
        left.scalefac_scale = 0;
        for (int b = 0; b < 6; ++b) left.l[b] = int(rng.range(0, 4));
        for (auto& w : left.s) {
            for (int b = 3; b < 12; ++b) w[b] = int(rng.range(0, 3));
        }
        // Intensity scale 1 and slen 3, 3, 3: positions 0..6 are legal, 7 is not.
        Layer3Granule& right = f.gr[0][1];
        right = Layer3Granule{};
        right.block_type = 2;
        right.mixed = 1;
        right.scalefac_compress = 2 * (36 * 3 + 6 * 3 + 3) + 1;
        for (int b = 0; b < 6; ++b) right.l[b] = int(rng.range(0, 6));
        for (auto& w : right.s) {
            for (int b = 3; b < 11; ++b) w[b] = int(rng.range(0, 6));
            w[11] = 0;  // band 12 follows band 11, which plain stereo cannot scale
        }
        ASSERT_TRUE(intensity.add(f));

        Layer3Granule l2 = left, r2 = left;
        const auto apply = [](int p, int& lsf, int& rsf) {
            if (p % 2) {
                lsf += (p + 1) / 2;
            } else {
                rsf += p / 2;
            }
        };
        for (int b = 0; b < 6; ++b) apply(right.l[b], l2.l[b], r2.l[b]);
        for (int w = 0; w < 3; ++w) {
            for (int b = 3; b < 12; ++b) apply(right.s[w][b], l2.s[w][b], r2.s[w][b]);
        }
        f.mode_extension = 0;
        left = l2;
        right = r2;
        ASSERT_TRUE(plain.add(f));
    }
    Pcm out[2];
    for (int k = 0; k < 2; ++k) {
        audio_test::Queue queue(k == 0 ? intensity.bytes() : plain.bytes());
        MPEGaudio a(queue.get(), false);
        negotiate(a);
        out[k] = audio_test::decode_direct(a, *queue);
    }
    ASSERT_EQ(out[0].size(), size_t(6 * 1152));
    const auto d = audio_test::compare(out[0], out[1], 0);
    EXPECT_LE(d.max, 1);
    double energy = 0;
    for (size_t i = 1; i < out[0].size(); i += 2) energy += std::abs(out[0][i]);
    EXPECT_GT(energy, 1000.0);
}

}  // namespace

namespace {

// Corrupt side information over random main data: lines past 575 (big_values above 288, a
// quadruple from 574), region starts past the band list, magnitudes up to 8206 (13 linbits),
// granules longer than the main data, main data before the reservoir's start. Every frame is
// bounded (the sanitizer builds check the memory); frames give all their samples or none.
TEST(Layer3BoundsTest, CorruptSideInformationStaysInBounds) {
    struct Case {
        const char* name;
        int version, mode, block_type, mixed, big_values, table, region0, region1, length,
            main_data_begin, scalefac_compress;
    };
    const Case cases[] = {
        {"big_values_511_linbits13", 0, 1, 0, 0, 511, 23, 3, 3, 4095, 0, 15},
        {"quadruple_from_574", 0, 0, 0, 0, 287, 1, 15, 7, 4095, 0, 0},
        {"regions_past_the_bands", 0, 1, 0, 0, 288, 31, 15, 7, 4095, 0, 7},
        {"short_blocks", 0, 1, 2, 0, 400, 24, 0, 0, 4095, 0, 15},
        {"mixed_blocks", 0, 1, 2, 1, 300, 13, 0, 0, 2000, 0, 12},
        {"window_switching_type_0", 0, 1, 0, 1, 100, 5, 0, 0, 1000, 0, 3},
        {"main_data_before_the_start", 0, 3, 1, 0, 200, 15, 0, 0, 3000, 511, 9},
        {"lower_rates_intensity", 1, 1, 3, 0, 511, 23, 15, 7, 4095, 0, 511},
        {"lower_rates_mixed", 1, 1, 2, 1, 450, 30, 0, 0, 4095, 255, 300},
    };
    suite::test::Rng rng(51);
    for (const Case& c : cases) {
        Bytes stream;
        const int frames = 30;
        for (int n = 0; n < frames; ++n) {
            Layer3Frame f;
            f.version = c.version;
            f.bitrate_index = n % 2 ? 1 : 14;  // main data far shorter than the granules, or not
            f.mode = c.mode;
            f.mode_extension = 3;
            f.main_data_begin = c.main_data_begin;
            for (auto& row : f.scfsi) std::fill(row, row + 4, n % 3 == 0);
            for (auto& gr : f.gr) {
                for (Layer3Granule& g : gr) {
                    g.block_type = c.block_type;
                    g.mixed = c.mixed;
                    g.big_values = c.big_values;
                    std::fill(g.table_select, g.table_select + 3, c.table);
                    g.region0_count = c.region0;
                    g.region1_count = c.region1;
                    g.scalefac_compress = c.scalefac_compress;
                    g.subblock_gain[2] = 7;
                    g.global_gain = 255;
                    g.count1table_select = n % 2;
                }
            }
            // "window_switching_type_0": window switching with block type 0 ends the reading.
            if (c.block_type == 0 && c.mixed) f.gr[0][0].block_type = 0, f.gr[0][0].mixed = 1;
            const int lengths[4] = {c.length, c.length, c.length, c.length};
            const Bytes frame = audio_test::Layer3Writer::raw_frame(f, lengths, rng.bytes(2000));
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        audio_test::Queue queue(stream);
        MPEGaudio a(queue.get(), false);
        negotiate(a);
        const Pcm got = audio_test::decode_direct(a, *queue);
        const size_t per_frame = size_t(c.version == 0 ? 1152 : 576) * (c.mode == 3 ? 1 : 2);
        EXPECT_EQ(got.size() % per_frame, 0u) << c.name;
        EXPECT_EQ(got.size() / per_frame, size_t(MPEGaudioPeer{a}.frames_decoded())) << c.name;
        // A granule that overruns its frame's main data leaves the next frame without its own.
        if (c.main_data_begin == 0) {
            EXPECT_GT(got.size(), 0u) << c.name;
        }
    }
}

// The tables are built once for all decoders, also when decoders start on several threads at
// once (the thread sanitizer build checks it).
TEST(Layer3ThreadsTest, DecodersOnSeveralThreadsAgree) {
    const Bytes file = mpeg_test::encode_layer3(32000, 2, 96, 8000);
    Pcm results[4];
    std::vector<std::thread> threads;
    for (Pcm& out : results) {
        threads.emplace_back([&file, &out] {
            audio_test::Queue queue(file);
            MPEGaudio a(queue.get(), false);
            negotiate(a);
            out = audio_test::decode_direct(a, *queue);
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_FALSE(results[0].empty());
    for (const Pcm& out : results) EXPECT_EQ(out, results[0]);
}

}  // namespace
