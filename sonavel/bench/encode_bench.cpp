// The whole encoder over 60 s of stereo 44.1 kHz input under the test setup, unmanaged and
// managed (every block coded in fifteen versions), beside decoding the same output with the
// codec and with stb_vorbis. No peer encoder exists; the figures are real-time factors.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/support/decode_util.h"
#include "tests/support/encode_driver.h"

namespace {

// Synthesises one minute of test signal, then times encoding it and decoding the encoded result.
// The signal and its unmanaged encoding are function-local statics, made on first use, shared by
// the benchmarks and fetched before the timed loops. Each benchmark ends in set_realtime, which
// turns the iteration count into seconds of audio handled per second of running.
constexpr int kRate = 44100;
constexpr int kSeconds = 60;

// Two tones, noise and a click every quarter second in each channel.
const sonavel_test::Channels& input() {
    static const sonavel_test::Channels x = [] {
        sonavel_test::Channels c(2, std::vector<float>(static_cast<size_t>(kSeconds * kRate)));
        std::mt19937 rng(9);
        std::normal_distribution<double> noise(0.0, 0.03);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < c[ch].size(); ++i) {
                const double t = static_cast<double>(i) / kRate;
                // The lower tone is 440 Hz in channel 0 and 550 Hz in channel 1, so the channels
                // differ.
                double s = 0.25 * std::sin(6.283185307 * (440.0 + 110.0 * ch) * t) +
                           0.1 * std::sin(6.283185307 * 3150.0 * t) + noise(rng);
                // 11025 samples are a quarter second at 44100 Hz; each click lasts 40 samples,
                // about 0.9 ms.
                if (i % 11025 < 40) s += 0.4;
                c[ch][i] = static_cast<float>(s);
            }
        return c;
    }();
    return x;
}

sonavel_test::EncodeOptions options(bool managed) {
    sonavel_test::EncodeOptions opt;
    if (managed)
        opt.tweak = [](vorbis_info* vi) {
            vorbis_bitrate_info& bi = vi->codec_setup->bitrate_info;
            bi.avg_bitrate = 160000;
            bi.min_bitrate = 80000;
            bi.max_bitrate = 240000;
            // A reservoir above 0 is what switches management on in vorbis_bitrate_init; 320000
            // bits hold two seconds at the average rate, and the bias .1 puts the wanted fill at
            // 32000 bits.
            bi.reservoir_bits = 320000;
            bi.reservoir_bias = .1;
            bi.slew_damping = 1.5;
        };
    return opt;
}

void set_realtime(benchmark::State& state) {
    // Sixty seconds of audio handled in 2 s of measured time give 30.
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_Encode(benchmark::State& state) {
    const auto& in = input();
    const auto opt = options(state.range(0) != 0);
    for (auto _ : state) {
        sonavel_test::Encoded e = sonavel_test::encode(in, opt);
        if (e.result) state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(e.ogg.data());
    }
    set_realtime(state);
}
BENCHMARK(BM_Encode)->ArgName("managed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

const sonavel_test::Encoded& encoded() {
    // Both decoders get this one unmanaged stream, so their figures can be compared directly.
    static sonavel_test::Encoded e = sonavel_test::encode(input(), options(false));
    return e;
}

void BM_DecodeEncodedSonavel(benchmark::State& state) {
    sonavel_test::Encoded e = encoded();
    for (auto _ : state) benchmark::DoNotOptimize(vorbis_test::decode_packets(e.packets).frames());
    set_realtime(state);
}
BENCHMARK(BM_DecodeEncodedSonavel)->Unit(benchmark::kMillisecond);

void BM_DecodeEncodedStbVorbis(benchmark::State& state) {
    const sonavel_test::Encoded& e = encoded();
    for (auto _ : state) benchmark::DoNotOptimize(vorbis_test::decode_with_stb(e.ogg).frames());
    set_realtime(state);
}
BENCHMARK(BM_DecodeEncodedStbVorbis)->Unit(benchmark::kMillisecond);

}  // namespace
