// The psychoacoustic lookups over the rates and sizes an encoder meets, and the tone mask, noise
// mask and mix on spectra whose masks are known in shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "codec_internal.h"
#include "psy.h"
#include "support/encoder_setup.h"

namespace {

using namespace sonavel;

// Owns the setup, the psychoacoustic settings and the lookup built from both. The destructor
// clears the lookup first, while the setup it was built from still exists.
struct Psy {
    vorbis_info vi{};
    vorbis_psy_info info{};
    psy_lookup look{};
    Psy(int rate, int n) {
        vorbis_info_init(&vi);
        sonavel_test::fill_encoder_globals(&vi, 1, rate);
        sonavel_test::fill_psy_info(&info, 1);
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // build is recorded here and the test body still runs.
        EXPECT_TRUE(_vp_psy_init(&look, &info, &vi.codec_setup->psy_g_param, n, rate));
    }
    ~Psy() {
        _vp_psy_clear(&look);
        vorbis_info_clear(&vi);
    }
    // The n lines span 0 Hz to half the rate, and the result is cut to a whole line: 1000 Hz at
    // 44100 Hz with 1024 lines gives 46.4, so 46. Half the rate itself gives n, one past the last
    // line.
    int line_of(double hz) const { return static_cast<int>(hz * 2 * look.n / look.rate); }
};

TEST(Psy, LookupsBuildForEveryRateAndSize) {
    for (int rate : {8000, 11025, 22050, 32000, 44100, 48000, 96000, 192000})
        for (int n : {128, 1024, 4096}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, " << n << " lines");
            Psy p(rate, n);
            const psy_lookup& l = p.look;
            for (int i = 1; i < n; ++i) {
                // Octave positions may repeat but not fall, and less first_octave they must stay
                // below total_octave_lines.
                ASSERT_LE(l.octave[i - 1], l.octave[i]);
                ASSERT_LT(l.octave[i] - l.first_octave, l.total_octave_lines);
                // One bark value packs two bounds, the lower in the high 16 bits and the upper in
                // the low 16, so 0x00030009 means 3 and 9. The line must lie between them, and the
                // upper bound may equal n.
                const int lo = l.bark[i] >> 16, hi = l.bark[i] & 0xffff;
                ASSERT_LE(lo, i);
                ASSERT_GE(hi, i);
                ASSERT_LE(hi, n);
            }
            for (int b = 0; b < kPsyBands; ++b)
                for (int m = 0; m < kPsyLevels; ++m) {
                    const float* c = tone_curve(&l, b, m);
                    // The first two values of a curve must lie on either side of the step from 16
                    // to 17, which also keeps the first below the second.
                    ASSERT_GE(c[0], 0);
                    ASSERT_LE(c[0], 16);
                    ASSERT_GE(c[1], 17);
                    ASSERT_LE(c[1], 55);
                }
        }
}

TEST(Psy, BarkOfHighFrequenciesDoesNotOverflow) {
    // The square of 96 kHz needs more than 32 bits.
    for (int64_t hz : {1000, 46341, 96000}) {
        const double f = static_cast<double>(hz);
        // The reference squares in double, where these inputs cannot overflow.
        const double ref =
            13.1 * std::atan(.00074 * f) + 2.24 * std::atan(1.85e-8 * f * f) + 1e-4 * f;
        EXPECT_NEAR(psy_bark(hz), ref, 1e-3) << hz;
    }
}

TEST(Psy, GeneratedToneMasksFollowTheMeasuredShapes) {
    // Band 0 at 50 dB and band 16 at 100 dB, at the points the measurements quote.
    EXPECT_NEAR(tonemasks[0][0][0], -60, 3);
    EXPECT_NEAR(tonemasks[0][0][15], -73, 3);
    EXPECT_NEAR(tonemasks[0][0][32], -110, 3);
    // Entries outside a curve's reach hold exactly -999, so they are compared without tolerance.
    // Each pair of neighbours here, 32 and 33, 10 and 11, 19 and 20, pins down where a curve
    // starts or stops.
    EXPECT_EQ(tonemasks[0][0][33], -999);
    EXPECT_EQ(tonemasks[16][5][10], -999);
    EXPECT_NEAR(tonemasks[16][5][11], -110, 3);
    EXPECT_NEAR(tonemasks[16][5][16], -27, 3);
    EXPECT_NEAR(tonemasks[16][5][19], -34, 3);
    EXPECT_EQ(tonemasks[16][5][20], -999);
}

TEST(Psy, ToneMaskPeaksAtTheToneAndFallsAway) {
    Psy p(44100, 1024);
    const int n = p.look.n, tone = p.line_of(1000);
    std::vector<float> fft(static_cast<size_t>(n), -160.f), mask(static_cast<size_t>(n));
    // One line at 0 dB stands over a floor of -160 dB, so the shape of the mask comes from that
    // tone and the threshold of hearing.
    fft[static_cast<size_t>(tone)] = 0;
    ASSERT_TRUE(_vp_tonemask(&p.look, fft.data(), mask.data(), 0, 0));
    // Above 8 kHz the threshold of hearing rises over the tone's mask.
    const auto top = mask.begin() + p.line_of(8000);
    const int peak = static_cast<int>(std::max_element(mask.begin(), top) - mask.begin());
    EXPECT_NEAR(peak, tone, 4);  // within an eighth octave
    const float at = mask[static_cast<size_t>(tone)];
    // 500 Hz and 2000 Hz lie an octave to either side. The checks at 1200 and 850 Hz then require
    // the nearer line on each side to be masked more than the farther one.
    EXPECT_GT(at, mask[static_cast<size_t>(p.line_of(500))] + 10);
    EXPECT_GT(at, mask[static_cast<size_t>(p.line_of(2000))] + 10);
    EXPECT_GT(mask[static_cast<size_t>(p.line_of(1200))],
              mask[static_cast<size_t>(p.line_of(2000))]);
    EXPECT_GT(mask[static_cast<size_t>(p.line_of(850))], mask[static_cast<size_t>(p.line_of(500))]);
}

TEST(Psy, QuietSpectrumGivesThePlacedThreshold) {
    Psy p(44100, 1024);
    const int n = p.look.n;
    std::vector<float> fft(static_cast<size_t>(n), -300.f), mask(static_cast<size_t>(n));
    const float local = -20;
    ASSERT_TRUE(_vp_tonemask(&p.look, fft.data(), mask.data(), 0, local));
    // The attenuation follows the local peak but stops at ath_max_att. The expected mask is formed
    // in float as well, so the comparison below can be exact.
    const float att = std::max(local + p.info.ath_adjust_att, p.info.ath_max_att);
    for (int i = 0; i < n; ++i) ASSERT_EQ(mask[static_cast<size_t>(i)], p.look.ath[i] + att) << i;
}

TEST(Psy, WhiteNoiseMaskIsFlat) {
    Psy p(44100, 1024);
    const int n = p.look.n;
    std::mt19937 rng(3);
    std::normal_distribution<float> d(0.f, 1.f);
    std::vector<float> logmdct(static_cast<size_t>(n)), mask(static_cast<size_t>(n));
    // The small addend keeps the logarithm finite: a sample of 0 becomes -120 - 30 = -150 dB.
    for (float& v : logmdct) v = 20 * std::log10(std::fabs(d(rng)) + 1e-6f) - 30;
    ASSERT_TRUE(_vp_noisemask(&p.look, logmdct.data(), mask.data()));
    const auto lo = mask.begin() + p.line_of(200), hi = mask.begin() + p.line_of(16000);
    double mean = 0;
    for (auto it = lo; it != hi; ++it) mean += *it;
    mean /= static_cast<double>(hi - lo);
    for (auto it = lo; it != hi; ++it) ASSERT_NEAR(*it, mean, 3.) << it - mask.begin();
}

TEST(Psy, NonFiniteSpectraStayDefined) {
    // Infinities and NaN from hostile input reach the level lookups; under the sanitizers a
    // plain float-to-int conversion of them fails.
    Psy p(44100, 128);
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<float> spectrum(128, -40.f), mask(128);
        // Only two lines are bad and the rest are ordinary. The masks are not examined: both calls
        // must finish and report success.
        spectrum[5] = spectrum[60] = bad;
        ASSERT_TRUE(_vp_tonemask(&p.look, spectrum.data(), mask.data(), 0, 0));
        ASSERT_TRUE(_vp_noisemask(&p.look, spectrum.data(), mask.data()));
    }
}

TEST(Psy, MixTakesTheLargerMaskAndLowRatesLeaveTheMdct) {
    Psy p(22050, 128);
    EXPECT_EQ(p.look.hf_weight, 0.f);
    std::vector<float> noise(128, -50.f), tone(128, -40.f), mask(128), mdct(128, .5f),
        logmdct(128, -60.f);
    _vp_offset_and_mix(&p.look, noise.data(), tone.data(), 1, mask.data(), mdct.data(),
                       logmdct.data());
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(mask[static_cast<size_t>(i)], -40.f);
        ASSERT_EQ(mdct[static_cast<size_t>(i)], .5f);
    }
    Psy q(44100, 128);
    // The loop above has shown that mdct still holds .5, so a lower value after this call comes
    // from the mix at 44100 Hz.
    _vp_offset_and_mix(&q.look, noise.data(), tone.data(), 1, mask.data(), mdct.data(),
                       logmdct.data());
    EXPECT_LT(mdct[0], .5f);
}

TEST(Psy, GlobalPeakDecaysPerBlock) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    sonavel_test::fill_encoder_globals(&vi, 2, 44100);
    psy_global_lookup* g = _vp_global_look(&vi);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->peak, kNegInf);
    vorbis_dsp v{};
    v.info = &vi;
    v.w = 1;
    // The peak falls by 6 for each second, and this block advances 1024 samples: 1024 / 44100 * -6
    // is about -0.139.
    EXPECT_FLOAT_EQ(_vp_ampmax_decay(0, &v), 1024.f / 44100 * -6);
    // A peak already at kNegInf must not sink below it.
    EXPECT_EQ(_vp_ampmax_decay(kNegInf, &v), kNegInf);
    _vp_global_free(g);
    vorbis_info_clear(&vi);
}

}  // namespace
