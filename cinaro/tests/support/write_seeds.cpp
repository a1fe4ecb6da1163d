// Writes the fuzzers' seed inputs into the directory given on the command line: a small system
// stream with every packet header form, bare video, bare Layer II and Layer III; and under
// audio/ a few frames of Layers I, II and III at each sampling rate, and Layer III frames of
// the frame writer, some with corrupt side information.
#include <cstdio>
#include <string>

#include "tests/support/layer1_writer.h"
#include "tests/support/layer3_writer.h"
#include "tests/support/mpeg_test_util.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    suite::test::Rng rng(17);
    mpeg_test::Mux m;
    m.pack(0);
    m.system_header({0xC0, 0xE0});
    for (int i = 0; i < 8; ++i) {
        if (i > 0) m.pack(3600u * static_cast<uint64_t>(i));
        m.packet(0xE0, mpeg_test::payload(rng, 120), {.pts = 3600 * i + 9000, .dts = 3600 * i});
        m.packet(0xC0, mpeg_test::payload(rng, 60), {.pts = 3600 * i, .stuffing = i % 3});
        m.packet(0xC0, mpeg_test::payload(rng, 30), {.buffer_size = true});
        if (i == 3) m.packet(0xBD, mpeg_test::payload(rng, 20), {}, false);
        if (i == 5) m.packet(0xBE, mpeg_test::Bytes(16, 0xFF), {}, false);
    }
    m.end_code();
    suite::test::write_file(dir + "/system.mpg", m.bytes);

    mpeg_test::VideoSpec video;
    video.slice_bytes = 12;
    suite::test::write_file(dir + "/video.m1v", mpeg_test::bare_video(video).bytes);
    suite::test::write_file(dir + "/layer2.mp2", mpeg_test::encode_layer2(32000, 1, 32, 4000));
    suite::test::write_file(dir + "/layer3.mp3", mpeg_test::encode_layer3(22050, 1, 16, 3000));

    const int rates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    for (int version = 0; version < 2; ++version) {
        for (int index = 0; index < 3; ++index) {
            const int rate = rates[version][index];
            const std::string name = dir + "/audio/" + std::to_string(rate);
            // Layer II: stereo, joint stereo or mono by rate, four frames.
            const int channels = index == 2 ? 1 : 2;
            suite::test::write_file(
                name + ".mp2",
                mpeg_test::encode_layer2_pcm(rate, channels, version ? 32 : 64,
                                             mpeg_test::tone(rate, channels, 3456), index == 1));
            // Layer I: three frames of random fields, one mode per rate.
            audio_test::Layer1Frame f;
            f.version = version;
            f.sampling_index = index;
            f.bitrate_index = 10;
            f.mode = (version * 3 + index) % 4;
            f.mode_extension = index;
            f.padding = index == 0;
            f.crc = version == 1;
            suite::test::write_file(name + ".mp1", audio_test::random_layer1(rng, f, 3, 4));
            if (index == 0) {
                suite::test::write_file(name + ".mp3", mpeg_test::encode_layer3(rate, 2, 32, 2304));
            }
        }
    }
    // Layer III frames of the writer: MPEG-1 intensity and middle/side stereo over the
    // reservoir, lower-rate mixed blocks with count1 table B, and corrupt side information.
    suite::test::write_file(
        dir + "/audio/layer3_intensity.mp3",
        audio_test::writer_stream({"seed", 0, 0, 1, 3, 0, 0, 1, false, false, 300}, 4));
    suite::test::write_file(
        dir + "/audio/layer3_lower_mixed.mp3",
        audio_test::writer_stream({"seed", 1, 1, 1, 1, 2, 1, 1, true, false, 100}, 4));
    audio_test::Bytes corrupt;
    for (int n = 0; n < 4; ++n) {
        audio_test::Layer3Frame f;
        f.mode = 1;
        f.mode_extension = 3;
        f.main_data_begin = n * 100;
        for (auto& gr : f.gr) {
            for (auto& g : gr) {
                g.big_values = 511;
                g.block_type = n % 4;
                g.mixed = n % 2;
                std::fill(g.table_select, g.table_select + 3, 23 + n);
                g.region0_count = 15;
                g.scalefac_compress = 15;
            }
        }
        const int lengths[4] = {4095, 4095, 4095, 4095};
        const auto frame = audio_test::Layer3Writer::raw_frame(f, lengths, rng.bytes(1500));
        corrupt.insert(corrupt.end(), frame.begin(), frame.end());
    }
    suite::test::write_file(dir + "/audio/layer3_corrupt.mp3", corrupt);
    return 0;
}
