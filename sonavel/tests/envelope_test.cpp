// The envelope detector on 44.1 kHz signals: steady input never marks, onsets and drops mark
// where they happen, and the search, span test and shift answer from those marks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codec_internal.h"
#include "envelope.h"
#include "support/encoder_setup.h"

namespace {

using namespace sonavel;

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;
// Windows before this one still compare against the zeroed history.
constexpr int kWarmup = 20;

std::vector<float> tone(int n, double hz, float amp) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = amp * static_cast<float>(std::sin(2 * kPi * hz * i / kRate));
    return x;
}

// A one-channel encoder state over a whole signal held in the buffer at once.
struct Detector {
    vorbis_info vi{};
    vorbis_backend backend{};
    envelope_detector env{};
    vorbis_dsp v{};
    std::vector<float> pcm;
    float* channel = nullptr;

    explicit Detector(std::vector<float> signal) : pcm(std::move(signal)) {
        vorbis_info_init(&vi);
        sonavel_test::fill_encoder_globals(&vi, 1, kRate);
        EXPECT_TRUE(_ve_envelope_init(&env, &vi));
        backend.envelope = &env;
        channel = pcm.data();
        v.encoder = 1;
        v.info = &vi;
        v.pcm = &channel;
        v.pcm_current = static_cast<int32_t>(pcm.size());
        v.center_w = 1024;
        v.w = v.last_w = v.next_w = 1;
        v.backend = &backend;
    }
    ~Detector() {
        _ve_envelope_clear(&env);
        vorbis_info_clear(&vi);
    }
    // Analyses everything buffered; the sample positions of the marks past the warm-up.
    std::vector<int> marks() {
        _ve_envelope_search(&v);
        std::vector<int> at;
        for (int j = kWarmup; j < env.current / 64; ++j)
            if (env.marks[j]) at.push_back(j * 64);
        return at;
    }
};

TEST(Envelope, SteadyInputNeverMarks) {
    Detector silence(std::vector<float>(10 * kRate, 0.f));
    EXPECT_TRUE(silence.marks().empty());
    Detector steady(tone(10 * kRate, 1000, .5f));
    EXPECT_TRUE(steady.marks().empty());
}

TEST(Envelope, AnOnsetMarksWhereItStarts) {
    const int onset = kRate + 1000;
    std::vector<float> x(static_cast<size_t>(3 * kRate), 0.f);
    const std::vector<float> t = tone(2 * kRate, 1000, .5f);
    std::copy(t.begin(), t.end() - 1000, x.begin() + onset);
    Detector d(x);
    const std::vector<int> at = d.marks();
    ASSERT_FALSE(at.empty());
    EXPECT_GE(at.front(), onset - 128);
    EXPECT_LE(at.front(), onset + 128);
}

TEST(Envelope, ADropMarksItsWindowAndTheOneBefore) {
    const int drop = 2 * kRate + 500;
    std::vector<float> x = tone(3 * kRate, 1000, .5f);
    std::fill(x.begin() + drop, x.end(), 0.f);
    Detector d(x);
    const std::vector<int> at = d.marks();
    ASSERT_GE(at.size(), 2u);
    EXPECT_GE(at.front(), drop - 192);
    EXPECT_LE(at.front(), drop + 128);
    EXPECT_EQ(at[1], at[0] + 64);
}

TEST(Envelope, SearchMarkAndShiftFollowAClick) {
    std::vector<float> x(static_cast<size_t>(kRate), 0.f);
    const int click = 8000;
    for (int i = 0; i < 64; ++i) x[static_cast<size_t>(click + i)] = i % 2 ? .9f : -.9f;
    Detector d(x);
    // Too little input: nothing analysed, no decision.
    d.v.pcm_current = 5 * 64 - 1;
    EXPECT_EQ(_ve_envelope_search(&d.v), -1);
    EXPECT_EQ(d.env.current, 0);
    d.v.pcm_current = static_cast<int32_t>(x.size());
    d.v.center_w = 4096;  // past the warm-up
    // The mark lies beyond where a long next block must be clear: a long block is possible.
    EXPECT_EQ(_ve_envelope_search(&d.v), 1);
    EXPECT_EQ(_ve_envelope_mark(&d.v), 0);
    // Move the block centre up to the click: the search reports it and the span holds it.
    d.v.center_w = click - 1024;
    EXPECT_EQ(_ve_envelope_search(&d.v), 0);
    EXPECT_GE(d.env.current_mark, click - 128);
    EXPECT_LE(d.env.current_mark, click + 64);
    d.v.center_w = d.env.current_mark;
    d.v.w = 0;
    EXPECT_EQ(_ve_envelope_mark(&d.v), 1);
    // A shift moves marks and positions alike.
    const int mark = d.env.current_mark, current = d.env.current;
    _ve_envelope_shift(&d.env, 4096);
    EXPECT_EQ(d.env.current_mark, mark - 4096);
    EXPECT_EQ(d.env.current, current - 4096);
    EXPECT_EQ(d.env.marks[(mark - 4096) / 64], 1);
}

TEST(Envelope, TodbApproximatesDecibels) {
    for (float x : {1.f, 10.f, .001f, -100.f})
        EXPECT_NEAR(envelope_todb(x), 20 * std::log10(std::fabs(x)), .5f) << x;
}

}  // namespace
