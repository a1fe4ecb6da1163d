// Test and training signals of the encoder templates: music and sound effects of Debian's sound
// packages (decoded by the codec) and synthetic tones, noise and transients, resampled and
// spread to any rate and channel count. Every signal comes in two disjoint halves: kTraining
// fits the code lengths and measures the rate maps, kChecking judges them.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "sonaforge.h"
#include "templates.h"
#include "tests/support/decode_util.h"
#include "tests/support/encode_driver.h"
#include "tests/support/vorbis_test_util.h"

namespace sonaforge_test {

using sonavel_test::Channels;

enum Half { kTraining = 0, kChecking = 1 };

inline constexpr double kPi = 3.14159265358979323846;

// x resampled from rate `from` to rate `to` by a windowed sinc, cut off below both Nyquists.
inline std::vector<float> resample(const std::vector<float>& x, int from, int to) {
    if (from == to) return x;
    const double ratio = static_cast<double>(to) / from;
    const double cutoff = 0.45 * std::min(1.0, ratio);  // of the input rate
    const int half = static_cast<int>(std::ceil(12 / cutoff / 2));
    const auto n = static_cast<size_t>(static_cast<double>(x.size()) * ratio);
    std::vector<float> y(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / ratio;
        const auto c = static_cast<long>(std::floor(t));
        double s = 0;
        for (long k = c - half + 1; k <= c + half; ++k) {
            if (k < 0 || k >= static_cast<long>(x.size())) continue;
            const double d = t - static_cast<double>(k);
            const double w = 0.5 + 0.5 * std::cos(kPi * d / half);
            const double a = 2 * kPi * cutoff * d;
            s += x[static_cast<size_t>(k)] * 2 * cutoff * (d == 0 ? 1.0 : std::sin(a) / a) * w;
        }
        y[i] = static_cast<float>(s);
    }
    return y;
}

// src spread over channels: the source channels in turn, each further copy delayed and
// quieter; a sixth channel (5.1's low-frequency one) is the mix lowpassed near 120 Hz.
inline Channels spread(const Channels& src, int channels, int rate) {
    Channels out(static_cast<size_t>(channels));
    const size_t n = src[0].size();
    for (int c = 0; c < channels; ++c) {
        auto& o = out[static_cast<size_t>(c)];
        o.assign(n, 0.f);
        if (channels == 6 && c == 5) {
            const double a = std::exp(-2 * kPi * 120.0 / rate);
            double y = 0;
            for (size_t i = 0; i < n; ++i) {
                double m = 0;
                for (const auto& s : src) m += s[i];
                y = a * y + (1 - a) * m / static_cast<double>(src.size());
                o[i] = static_cast<float>(2 * y);
            }
            continue;
        }
        const auto& s = src[static_cast<size_t>(c) % src.size()];
        const int copy = c / static_cast<int>(src.size());
        const size_t delay = static_cast<size_t>(copy) * static_cast<size_t>(rate / 300);
        const float gain = 1.f - 0.2f * static_cast<float>(copy);
        for (size_t i = delay; i < n; ++i) o[i] = gain * s[i - delay];
    }
    return out;
}

// A decoded file at rate, from `from` seconds on for at most `seconds` (all of it: 0).
inline Channels file_signal(const std::string& path, int rate, double from, double seconds) {
    auto packets = vorbis_test::packets_of_file(path);
    vorbis_test::Pcm pcm = vorbis_test::decode_packets(packets);
    Channels out;
    if (pcm.frames() == 0) return out;
    const auto begin = std::min(pcm.frames(), static_cast<size_t>(from * pcm.rate));
    const size_t end = seconds > 0
                           ? std::min(pcm.frames(), begin + static_cast<size_t>(seconds * pcm.rate))
                           : pcm.frames();
    for (auto& ch : pcm.samples) {
        std::vector<float> part(ch.begin() + static_cast<long>(begin),
                                ch.begin() + static_cast<long>(end));
        out.push_back(resample(part, pcm.rate, rate));
    }
    return out;
}

// Tones gliding and steady, bands of noise, and clicks and drum-like bursts; the half picks
// the seed and the pitches.
inline Channels synthetic_signal(Half half, int rate, double seconds) {
    const auto n = static_cast<size_t>(seconds * rate);
    Channels x(2, std::vector<float>(n));
    std::mt19937 rng(half == kTraining ? 101u : 202u);
    std::normal_distribution<double> white(0.0, 1.0);
    const double base = half == kTraining ? 196.0 : 233.0;
    double lp = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double seg = std::fmod(t, 4.0);
        double s = 0;
        if (seg < 1.5) {
            for (int h = 1; h <= 6; ++h) s += 0.12 / h * std::sin(2 * kPi * base * h * t);
        } else if (seg < 2.5) {
            const double f = 300 * std::pow(20.0, seg - 1.5);
            s = 0.3 * std::sin(2 * kPi * f * (seg - 1.5));
        } else {
            lp = 0.7 * lp + 0.3 * white(rng);
            s = 0.15 * lp;
            if (std::fmod(t, 0.25) < 0.004) s += 0.6 * std::exp(-std::fmod(t, 0.25) * 800);
        }
        x[0][i] = static_cast<float>(s);
        x[1][i] = static_cast<float>(0.8 * s + 0.02 * white(rng));
    }
    return x;
}

inline void append(Channels& to, const Channels& more) {
    if (more.empty()) return;
    if (to.empty()) to.resize(more.size());
    for (size_t c = 0; c < to.size(); ++c) {
        const auto& m = more[c % more.size()];
        to[c].insert(to[c].end(), m.begin(), m.end());
    }
}

// The half's music file.
inline std::string music_path(Half half) {
    return std::string(SONAVEL_SOUNDS_DIR) + "/usr/share/games/frozen-bubble/snd/" +
           (half == kTraining ? "frozen-mainzik-1p.ogg" : "frozen-mainzik-2p.ogg");
}

// The half's program at rate over channels: a stretch of music, every second sound effect
// (alternating between the halves), and the synthetic signals. Empty without the music file.
inline Channels program(Half half, int channels, int rate, double music_seconds = 20,
                        double synthetic_seconds = 6) {
    Channels stereo = file_signal(music_path(half), rate, 30, music_seconds);
    if (stereo.empty()) return {};
    const auto files = vorbis_test::real_vorbis_files();
    for (size_t i = static_cast<size_t>(half); i < files.size() && i < 40; i += 2) {
        Channels e = file_signal(files[i], rate, 0, 2);
        if (e.empty()) continue;
        if (e.size() == 1) e.push_back(e[0]);
        append(stereo, e);
    }
    append(stereo, synthetic_signal(half, rate, synthetic_seconds));
    return spread(stereo, channels, rate);
}

// Bits per second per channel of the audio packets of e, over frames at rate.
inline double audio_rate(const sonavel_test::Encoded& e, size_t frames, int rate, int channels) {
    double bytes = 0;
    for (size_t i = 3; i < e.packets.size(); ++i)
        bytes += static_cast<double>(e.packets[i].data.size());
    return bytes * 8 * rate / static_cast<double>(frames) / channels;
}

// The channel count and a rate each template serves that no earlier template takes.
inline int channels_for(const ve_setup_template* t) {
    return t->coupling_restriction == -1 ? 1 : t->coupling_restriction;
}
inline int rate_for(const ve_setup_template* t) {
    if (t->rate_max == 200000) return 96000;
    if (t->rate_min == 0) return 6000;
    if (t->rate_min == 40000) return t->coupling_restriction == 6 ? 48000 : 44100;
    if (t->rate_min == 26000) return 32000;
    if (t->rate_min == 19000) return 22050;
    if (t->rate_min == 15000) return 16000;
    if (t->rate_min == 9000) return 11025;
    return 8000;
}

// Encodes in at rate by quality q; the setup's result in *result.
inline sonavel_test::Encoded encode_quality(const Channels& in, int rate, float q, int* result) {
    sonavel_test::EncodeOptions opt;
    opt.rate = rate;
    opt.tweak = [&](vorbis_info* vi) {
        vorbis_info_clear(vi);
        vorbis_info_init(vi);
        *result = vorbis_encode_init_vbr(vi, static_cast<int>(in.size()), rate, q);
    };
    return sonavel_test::encode(in, opt);
}

}  // namespace sonaforge_test
