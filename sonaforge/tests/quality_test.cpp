// Quality against the setting: excerpts of Debian's sound files (decoded by the codec) and
// synthetic tones, noise and transients, encoded at every quality step of a template and decoded
// again. From one step to the next neither the signal-to-noise ratio nor a plain noise-to-mask
// ratio gets worse; nothing is left above the lowpass (rounded up to the residue partition that
// holds it); no peak, read over 1 ms, grows by more than 1 dB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>

#include "sonaforge.h"
#include "tests/support/decode_util.h"
#include "tests/support/encode_driver.h"

namespace {

using sonavel_test::Channels;

constexpr double kPi = 3.14159265358979323846;
// The mask of the noise-to-mask ratio: the source's power in a band lowered by this much.
constexpr double kMaskMarginDb = 13;
// Steps may differ by this much in the wrong direction (the floor fit's rounding, near the
// resolution of the residue books) before a step counts as worse.
constexpr double kSlackDb = 0.2;

// ---- Signals ----

// Tones: four partials of slowly moving amplitude, spread over the band, per channel apart.
Channels tones(int channels, int rate, double seconds) {
    const auto n = static_cast<size_t>(seconds * rate);
    Channels x(static_cast<size_t>(channels), std::vector<float>(n));
    const double nyq = rate / 2.0;
    const double hz[4] = {nyq * 0.012, nyq * 0.05, nyq * 0.17, nyq * 0.41};
    const double amp[4] = {0.3, 0.15, 0.08, 0.03};
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += amp[k] * (1 + 0.3 * std::sin(2 * kPi * (0.7 + k) * t)) *
                     std::sin(2 * kPi * hz[k] * (1 + 0.01 * c) * t + c);
            x[static_cast<size_t>(c)][i] = static_cast<float>(s);
        }
    return x;
}

// Noise: white, with a gently falling spectrum from a one-pole filter.
Channels noise(int channels, int rate, double seconds) {
    const auto n = static_cast<size_t>(seconds * rate);
    Channels x(static_cast<size_t>(channels), std::vector<float>(n));
    std::mt19937 rng(17);
    std::normal_distribution<double> white(0.0, 0.08);
    for (auto& ch : x) {
        double lp = 0;
        for (auto& s : ch) {
            const double w = white(rng);
            lp = 0.6 * lp + 0.4 * w;
            s = static_cast<float>(0.5 * w + lp);
        }
    }
    return x;
}

// Transients: four attacks a second, each a click and three partials decaying within 10 ms,
// over a quiet tone; the second channel has the attacks weaker and the partials apart.
Channels transients(int channels, int rate, double seconds) {
    const auto n = static_cast<size_t>(seconds * rate);
    Channels x(static_cast<size_t>(channels), std::vector<float>(n));
    const auto period = static_cast<size_t>(rate / 4);
    const double nyq = rate / 2.0;
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double at = static_cast<double>(i % period) / rate;
            const double decay = std::exp(-at / 0.003) * (1 - 0.2 * c);
            double s = at * rate < 3 ? 0.3 * (1 - 0.2 * c) : 0.0;
            for (int k = 0; k < 3; ++k)
                s += 0.15 * decay * std::sin(2 * kPi * nyq * (0.05 + 0.1 * k + 0.01 * c) * at);
            x[static_cast<size_t>(c)][i] =
                static_cast<float>(s + 0.02 * std::sin(2 * kPi * 330 * t));
        }
    return x;
}

// Up to seconds of a sound file of the fetched packages, decoded by the codec; channels is
// its channel count, checked against the case's.
Channels excerpt(const std::string& file, int channels, int rate, double seconds) {
    auto packets = vorbis_test::packets_of_file(std::string(SONAVEL_SOUNDS_DIR) + file);
    vorbis_test::Pcm pcm = vorbis_test::decode_packets(packets);
    EXPECT_EQ(pcm.channels, channels) << file;
    EXPECT_EQ(pcm.rate, rate) << file;
    const auto n = std::min(pcm.frames(), static_cast<size_t>(seconds * rate));
    for (auto& ch : pcm.samples) ch.resize(n);
    return pcm.samples;
}

// ---- Measures ----

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * kPi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> v = 1;
            for (size_t k = 0; k < len / 2; ++k, v *= w) {
                const auto p = a[i + k], q = a[i + k + len / 2] * v;
                a[i + k] = p + q;
                a[i + k + len / 2] = p - q;
            }
        }
    }
}

// Hann-windowed power spectrum of n samples of x from at.
std::vector<double> power(const std::vector<float>& x, size_t at, size_t n) {
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = x[at + i] * (0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / static_cast<double>(n)));
    fft(a);
    std::vector<double> p(n / 2);
    for (size_t i = 0; i < n / 2; ++i) p[i] = std::norm(a[i]);
    return p;
}

// The peak as a programme meter reads it: the largest power over 1 ms, so that the peak of a
// noise is not one sample's chance.
double meter_peak(const std::vector<float>& x, int rate) {
    const auto w = static_cast<size_t>(std::max(1, rate / 1000));
    double sum = 0, best = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sum += double{x[i]} * x[i];
        if (i >= w) sum -= double{x[i - w]} * x[i - w];
        best = std::max(best, sum);
    }
    return best / static_cast<double>(w);
}

struct Figures {
    double snr = 0;        // dB over all channels
    double nmr = 0;        // dB, mean over blocks and bands that carry signal
    double above = -999;   // dB: output energy above the lowpass over the input's energy
    double peak_gain = 0;  // dB: output peak power over the input's
};

Figures measure(const Channels& in, const Channels& out, int rate, double cutoff_hz) {
    Figures f;
    f.snr = sonavel_test::snr_db(in, out);
    size_t n = 256;
    while (n < static_cast<size_t>(rate * 0.08)) n <<= 1;
    const double bin_hz = static_cast<double>(rate) / static_cast<double>(n);
    // Third-octave bands from 100 Hz: [lo, hi) in bins.
    std::vector<std::pair<size_t, size_t>> bands;
    for (double c = 100; c * std::cbrt(std::sqrt(2.0)) < rate / 2.0; c *= std::cbrt(2.0)) {
        const auto lo = static_cast<size_t>(c / std::cbrt(std::sqrt(2.0)) / bin_hz);
        const auto hi = static_cast<size_t>(c * std::cbrt(std::sqrt(2.0)) / bin_hz) + 1;
        if (hi > lo) bands.emplace_back(lo, std::min(hi, n / 2));
    }
    // Leakage of the analysis window and of the codec's short blocks stays near the cutoff.
    const auto cut = static_cast<size_t>(cutoff_hz * 1.02 / bin_hz + 16);
    double nmr_sum = 0, in_energy = 0, above = 0;
    long counted = 0;
    double in_peak = 0, out_peak = 0;
    for (size_t c = 0; c < in.size(); ++c) {
        in_peak = std::max(in_peak, meter_peak(in[c], rate));
        out_peak = std::max(out_peak, meter_peak(out[c], rate));
        std::vector<float> err(in[c].size());
        for (size_t i = 0; i < err.size(); ++i) err[i] = in[c][i] - out[c][i];
        for (size_t at = 0; at + n <= in[c].size(); at += n / 2) {
            const auto ps = power(in[c], at, n), pe = power(err, at, n), po = power(out[c], at, n);
            for (size_t k = 0; k < n / 2; ++k) {
                in_energy += ps[k];
                if (k >= cut) above += po[k];
            }
            std::vector<std::pair<double, double>> be;  // source, error
            double loudest = 0;
            for (const auto& [lo, hi] : bands) {
                double s = 0, e = 0;
                for (size_t k = lo; k < hi; ++k) s += ps[k], e += pe[k];
                be.emplace_back(s, e);
                loudest = std::max(loudest, s);
            }
            // Bands more than 60 dB under the block's loudest, or 100 dB under a full-scale
            // tone, carry no signal.
            const double silence =
                std::max(loudest * 1e-6, 1e-10 * static_cast<double>(n) * static_cast<double>(n));
            for (const auto& [s, e] : be) {
                if (s < silence) continue;
                nmr_sum += 10 * std::log10(std::max(e, 1e-30) / s) + kMaskMarginDb;
                ++counted;
            }
        }
    }
    f.nmr = counted ? nmr_sum / static_cast<double>(counted) : -999;
    if (cut < n / 2 && in_energy > 0) f.above = 10 * std::log10(std::max(above, 1e-30) / in_energy);
    f.peak_gain = 10 * std::log10(std::max(out_peak, 1e-30) / std::max(in_peak, 1e-30));
    return f;
}

// The highest frequency the setup codes: the lowpass, or the end of the widest residue when it
// reaches further (a residue ends on a whole partition at or above the lowpass).
double coded_band_hz(const vorbis_info* vi) {
    const vorbis_codec_setup* ci = vi->codec_setup;
    double hz = std::min(ci->encode_setup.lowpass_khz * 1000, vi->rate / 2.0);
    for (int m = 0; m < ci->modes; ++m) {
        const mapping0_info* map = ci->map_param[ci->mode_param[m]->mapping];
        const int block = ci->blocksizes[ci->mode_param[m]->blockflag];
        for (int s = 0; s < map->submaps; ++s) {
            const int r = map->residuesubmap[s];
            int ch = 1;
            if (ci->residue_type[r] == 2) {
                ch = 0;
                for (int c = 0; c < vi->channels; ++c) ch += map->chmuxlist[c] == s;
            }
            hz = std::max(hz,
                          static_cast<double>(ci->residue_param[r]->end) / ch * vi->rate / block);
        }
    }
    return hz;
}

// ---- Cases ----

struct Case {
    const char* name;
    int channels;
    int rate;
    std::vector<float> qualities;
    const char* file;  // a sound file under the fetched packages, or NULL for synthetic input
    double seconds;
};

const std::vector<float> kSteps44 = {-0.1f, 0.0f, 0.1f, 0.2f, 0.3f, 0.4f,
                                     0.5f,  0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
const std::vector<float> kSteps16 = {-0.1f, 0.05f, 0.5f, 1.0f};
const std::vector<float> kSteps8 = {-0.1f, 0.0f, 1.0f};

std::vector<Case> cases() {
    return {
        {"music", 2, 44100, kSteps44, "/usr/share/games/frozen-bubble/snd/introzik.ogg", 6},
        {"applause", 2, 44100, kSteps44, "/usr/share/games/frozen-bubble/snd/applause.ogg", 3},
        {"chime", 2, 44100, kSteps44, "/usr/share/sounds/Yaru/stereo/desktop-login.oga", 4},
        {"breathing", 1, 44100, kSteps44, "/usr/share/games/frozen-bubble/snd/snore.ogg", 3},
        {"tones", 2, 44100, kSteps44, nullptr, 2},
        {"noise", 2, 44100, kSteps44, nullptr, 2},
        {"transients", 2, 44100, kSteps44, nullptr, 2},
        {"tones", 6, 48000, kSteps44, nullptr, 1},
        {"transients", 1, 32000, kSteps44, nullptr, 2},
        {"tones", 2, 32000, kSteps44, nullptr, 2},
        {"noise", 2, 22050, kSteps16, nullptr, 2},
        {"tones", 1, 16000, kSteps16, nullptr, 2},
        {"transients", 2, 11025, kSteps8, nullptr, 2},
        {"tones", 1, 8000, kSteps8, nullptr, 2},
        {"noise", 2, 96000, {-0.1f, 0.2f, 0.5f, 0.8f, 1.0f}, nullptr, 1},
    };
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name << " " << c.channels << " ch " << c.rate << " Hz";
}

Channels input(const Case& c) {
    if (c.file) return excerpt(c.file, c.channels, c.rate, c.seconds);
    const std::string name = c.name;
    if (name == "tones") return tones(c.channels, c.rate, c.seconds);
    if (name == "noise") return noise(c.channels, c.rate, c.seconds);
    return transients(c.channels, c.rate, c.seconds);
}

class QualityTest : public testing::TestWithParam<Case> {};

TEST_P(QualityTest, ImprovesWithTheSetting) {
    const Case& c = GetParam();
    const Channels in = input(c);
    ASSERT_FALSE(in.empty());
    ASSERT_GT(in[0].size(), 4096u);
    Figures last;
    for (size_t step = 0; step < c.qualities.size(); ++step) {
        const float q = c.qualities[step];
        SCOPED_TRACE(testing::Message() << "quality " << q);
        double lowpass_khz = 0, coded_hz = 0;
        int result = -1;
        sonavel_test::EncodeOptions opt;
        opt.rate = c.rate;
        opt.tweak = [&](vorbis_info* vi) {
            vorbis_info_clear(vi);
            vorbis_info_init(vi);
            result = vorbis_encode_init_vbr(vi, c.channels, c.rate, q);
            if (result != 0) return;
            lowpass_khz = vi->codec_setup->encode_setup.lowpass_khz;
            coded_hz = coded_band_hz(vi);
        };
        sonavel_test::Encoded e = sonavel_test::encode(in, opt);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(e.result, 0);
        const vorbis_test::Pcm out = vorbis_test::decode_packets(e.packets);
        ASSERT_EQ(out.channels, c.channels);
        ASSERT_EQ(out.frames(), in[0].size());
        // The 5.1 layout's low-frequency channel keeps only its lowest lines.
        const size_t full = c.channels == 6 ? 5 : in.size();
        const Channels a(in.begin(), in.begin() + static_cast<long>(full));
        const Channels b(out.samples.begin(), out.samples.begin() + static_cast<long>(full));
        const Figures f = measure(a, b, c.rate, coded_hz);
        const double kbps = static_cast<double>(e.ogg.size()) * 8 / c.seconds / 1000;
        RecordProperty("q" + std::to_string(step), testing::PrintToString(f.snr) + " dB SNR, " +
                                                       testing::PrintToString(f.nmr) + " dB NMR, " +
                                                       testing::PrintToString(kbps) + " kb/s");
        EXPECT_LT(f.above, -60.0);
        EXPECT_LE(f.peak_gain, 1.0);
        if (step > 0) {
            EXPECT_GE(f.snr, last.snr - kSlackDb);
            EXPECT_LE(f.nmr, last.nmr + kSlackDb);
        }
        last = f;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, QualityTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name) + "_" +
                                    std::to_string(info.param.channels) + "ch_" +
                                    std::to_string(info.param.rate);
                         });

}  // namespace
