// Encoding 20 s of stereo 44.1 kHz input at each quality step of the 44.1 kHz stereo template
// (-0.1 .. 1.0 as -1 .. 10) and managed at 128 kb/s, or the template's rate at step 9 where
// that is lower (as 128), beside the codec's decode of the same output. No peer encoder
// exists; the figures are real-time factors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "sonaforge.h"
#include "templates.h"
#include "tests/support/decode_util.h"
#include "tests/support/encode_driver.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 20;
// Lies outside the quality steps -1 .. 10, so one integer argument can select either mode; the
// rate used comes from managed_rate().
constexpr int kManaged = 128;

// The signal is built on the first call and shared afterwards. The fixed seed gives all settings
// the same samples, so their figures can be compared.
const sonavel_test::Channels& input() {
    static const sonavel_test::Channels x = [] {
        sonavel_test::Channels c(2, std::vector<float>(static_cast<size_t>(kSeconds * kRate)));
        std::mt19937 rng(9);
        std::normal_distribution<double> noise(0.0, 0.03);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < c[ch].size(); ++i) {
                const double t = static_cast<double>(i) / kRate;
                double s = 0.25 * std::sin(6.283185307 * (440.0 + 110.0 * ch) * t) +
                           0.1 * std::sin(6.283185307 * 3150.0 * t) + noise(rng);
                // Adds a 0.4 offset for 40 samples (about 0.9 ms) four times a second, which puts
                // sharp onsets into otherwise steady tones and noise.
                if (i % 11025 < 40) s += 0.4;
                c[ch][i] = static_cast<float>(s);
            }
        return c;
    }();
    return x;
}

long managed_rate() {
    // rate_map holds bits/s per channel, hence the factor 2: an entry of 60000 would give 120000
    // for stereo.
    return std::min(128000L, static_cast<long>(2 * sonaforge::setup_list[0]->rate_map[9]));
}

// The setting: a quality step (-1 .. 10) or kManaged.
sonavel_test::EncodeOptions options(int setting) {
    sonavel_test::EncodeOptions opt;
    // The setting is captured by value because the lambda outlives this call. The info is reset
    // first, since the encode setup refuses one that is already built.
    opt.tweak = [setting](vorbis_info* vi) {
        vorbis_info_clear(vi);
        vorbis_info_init(vi);
        if (setting == kManaged)
            vorbis_encode_init(vi, 2, kRate, -1, managed_rate(), -1);
        else
            vorbis_encode_init_vbr(vi, 2, kRate, static_cast<float>(setting) / 10.f);
    };
    return opt;
}

void set_realtime(benchmark::State& state) {
    // Seconds of audio processed, divided by the measured time: 10 iterations in 4 s give 200 / 4
    // = 50 times real time.
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

const sonavel_test::Encoded& encoded(int setting) {
    // Map nodes do not move on insertion, so references returned earlier stay valid.
    static std::map<int, sonavel_test::Encoded> cache;
    auto it = cache.find(setting);
    if (it == cache.end())
        it = cache.emplace(setting, sonavel_test::encode(input(), options(setting))).first;
    return it->second;
}

void settings(benchmark::internal::Benchmark* b) {
    b->ArgName("setting");
    for (int q = -1; q <= 10; ++q) b->Arg(q);
    b->Arg(kManaged);
}

void BM_Encode(benchmark::State& state) {
    const auto opt = options(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        sonavel_test::Encoded e = sonavel_test::encode(input(), opt);
        if (e.result) state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(e.ogg.data());
    }
    set_realtime(state);
    // Taken from the cached encode, outside the timed loop: 320000 bytes x 8 / 20 s / 1000 = 128
    // kb/s.
    state.counters["kbps"] =
        static_cast<double>(encoded(static_cast<int>(state.range(0))).ogg.size()) * 8. / kSeconds /
        1000.;
}
BENCHMARK(BM_Encode)->Apply(settings)->Unit(benchmark::kMillisecond);

void BM_DecodeSonavel(benchmark::State& state) {
    // Fetched before the loop, so a first encode of this setting is not counted as decoding time.
    sonavel_test::Encoded e = encoded(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(vorbis_test::decode_packets(e.packets).frames());
    set_realtime(state);
}
BENCHMARK(BM_DecodeSonavel)->Apply(settings)->Unit(benchmark::kMillisecond);

}  // namespace
