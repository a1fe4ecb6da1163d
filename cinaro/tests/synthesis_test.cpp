// Subband synthesis: impulses in every subband against the filter bank of the standard computed
// in double precision, silence, stereo order and the half-rate variant.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/audio_test_util.h"

namespace {

using audio_test::Pcm;

// A decoder whose synthesis is driven directly; its stream is never read after construction.
struct Synth {
    // Members are built in declaration order and each uses the one before: audio reads from queue,
    // and peer refers to audio. Reordering them would hand out objects not yet constructed.
    audio_test::Queue queue{audio_test::Bytes(200, 0)};
    MPEGaudio audio{queue.get(), false};
    MPEGaudioPeer peer{audio};
    // Room for 64 full-rate stereo steps of 32 samples per channel. run() does not check the
    // length, so longer inputs need a larger buffer.
    Pcm out = Pcm(32 * 2 * 64);

    explicit Synth(bool stereo, bool half = false) {
        peer.set_channels(stereo);
        peer.set_half_rate(half);
        audio.set_output(out.data());
    }
    // Runs the steps and returns what they wrote.
    Pcm run(const std::vector<std::array<float, 32>>& left,
            const std::vector<std::array<float, 32>>& right = {}) {
        audio.set_output(out.data());
        for (size_t i = 0; i < left.size(); ++i) {
            // A step without a right row uses the left one, so mono tests can leave out the second
            // argument.
            const float* r = i < right.size() ? right[i].data() : left[i].data();
            peer.subbandsynthesis(left[i].data(), r);
        }
        // The sample count covers both channels, so a stereo run returns 64 values per full-rate
        // step.
        return Pcm(out.begin(), out.begin() + audio.output_samples());
    }
};

// ISO/IEC 11172-3 synthesis in double precision: V shifted by 64, matrixing with
// cos((16 + k)(2i + 1) pi / 64), U from V, windowed by D and summed, scaled by 32768.
std::vector<double> reference(const std::vector<std::array<float, 32>>& steps) {
    std::vector<double> v(1024, 0.0), out;
    for (const auto& s : steps) {
        // The shift runs from the top down so that each value is read before it is overwritten;
        // upwards, the first 64 values would be copied through the whole of V.
        for (int i = 1023; i >= 64; --i) v[size_t(i)] = v[size_t(i - 64)];
        for (int k = 0; k < 64; ++k) {
            double sum = 0;
            for (int i = 0; i < 32; ++i)
                sum += std::cos((16 + k) * (2 * i + 1) * M_PI / 64) * s[size_t(i)];
            v[size_t(k)] = sum;
        }
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            for (int i = 0; i < 8; ++i) {
                // D[n] = filter[n mod 32][n / 32]
                const int n0 = j + 64 * i, n1 = j + 64 * i + 32;
                // Each i takes two runs of 32 from V, 96 apart, while the window index advances by
                // 32. For i = 1 and j = 3, v[131] meets filter[3][2] (n0 = 67) and v[227] meets
                // filter[3][3] (n1 = 99).
                sum += v[size_t(128 * i + j)] * MPEGaudio::filter[n0 % 32][n0 / 32];
                sum += v[size_t(128 * i + 96 + j)] * MPEGaudio::filter[n1 % 32][n1 / 32];
            }
            // The sum is neither truncated nor clipped, so callers can apply the truncation
            // themselves and tell which samples lie beyond 16 bits.
            out.push_back(sum * 32768.0);
        }
    }
    return out;
}

TEST(SynthesisTest, ImpulsePerSubbandMatchesTheStandardFilterBank) {
    for (int band = 0; band < 32; ++band) {
        for (float height : {0.7f, -0.31f}) {
            // V holds 16 steps of 64 values, so an impulse in step 1 sounds through step 16. With
            // 24 steps the whole response is compared, and the silence after it.
            std::vector<std::array<float, 32>> steps(24, std::array<float, 32>{});
            steps[1][size_t(band)] = height;
            Synth synth(false);
            const Pcm got = synth.run(steps);
            const std::vector<double> want = reference(steps);
            ASSERT_EQ(got.size(), want.size());
            double energy = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                // A tolerance of 1 is needed because truncation magnifies tiny float errors near
                // an integer: 4.9999 gives 4 where 5.0001 gives 5.
                ASSERT_NEAR(got[i], std::trunc(want[i]), 1.0) << "band " << band << " sample " << i;
                energy += want[i] * want[i];
            }
            EXPECT_GT(energy, 1e6) << band;  // the impulse is heard
        }
    }
}

TEST(SynthesisTest, RandomInputMatchesInBothChannelsLeftFirst) {
    suite::test::Rng rng(11);
    std::vector<std::array<float, 32>> left(40), right(40);
    for (size_t i = 0; i < left.size(); ++i) {
        for (size_t k = 0; k < 32; ++k) {
            // The reference does not saturate, so the comparison holds only while the output fits
            // in 16 bits; the inputs are kept to 0.025 per subband for that.
            left[i][k] = float(rng.range(-1000, 1000)) / 40000.0f;
            right[i][k] = float(rng.range(-1000, 1000)) / 40000.0f;
        }
    }
    Synth synth(true);
    const Pcm got = synth.run(left, right);
    const auto l = reference(left), r = reference(right);
    ASSERT_EQ(got.size(), 2 * l.size());
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_NEAR(got[2 * i], std::trunc(l[i]), 1.0) << i;
        ASSERT_NEAR(got[2 * i + 1], std::trunc(r[i]), 1.0) << i;
    }
}

TEST(SynthesisTest, SilenceAndClipping) {
    Synth quiet(false);
    const Pcm zeros = quiet.run(std::vector<std::array<float, 32>>(3, std::array<float, 32>{}));
    ASSERT_EQ(zeros.size(), 96u);
    for (int16_t v : zeros) EXPECT_EQ(v, 0);

    // Full-scale subband 0 far above 1.0: every output saturates, none wraps.
    for (float height : {40.0f, -40.0f}) {
        std::vector<std::array<float, 32>> steps(20, std::array<float, 32>{});
        for (auto& s : steps) s[0] = height;
        Synth loud(false);
        const Pcm got = loud.run(steps);
        const auto want = reference(steps);
        for (size_t i = 0; i < got.size(); ++i) {
            // Samples whose reference stays within 16 bits, as can happen while V is still
            // filling, are not compared here.
            if (want[i] > 32767) {
                ASSERT_EQ(got[i], 32767) << i;
            } else if (want[i] < -32768) {
                ASSERT_EQ(got[i], -32768) << i;
            }
        }
        // After 16 equal steps V no longer changes, so the last of 20 steps shows the settled
        // output, which must sit at the bound with the sign of the input.
        EXPECT_EQ(got.back(), height > 0 ? 32767 : -32768);
    }
}

// Slots handed over together give the samples of the same slots handed over one by one.
TEST(SynthesisTest, SlotsInOneCallEqualSlotsOneByOne) {
    suite::test::Rng rng(13);
    std::vector<std::array<float, 32>> left(18), right(18);
    for (size_t i = 0; i < left.size(); ++i) {
        for (size_t k = 0; k < 32; ++k) {
            left[i][k] = float(rng.range(-1000, 1000)) / 30000.0f;
            right[i][k] = float(rng.range(-1000, 1000)) / 30000.0f;
        }
    }
    for (bool stereo : {false, true}) {
        for (bool half : {false, true}) {
            Synth single(stereo, half);
            const Pcm want = single.run(left, right);
            // All 18 slots in one call, an even split, and a split with a remainder: 5, 5, 5 and
            // then 3.
            for (int slots : {18, 3, 5}) {
                Synth batch(stereo, half);
                batch.audio.set_output(batch.out.data());
                for (int t = 0; t < 18; t += slots) {
                    const int n = std::min(slots, 18 - t);
                    // The vector stores its arrays back to back, so a pointer to slot t also
                    // reaches the n - 1 slots after it, 32 floats apart.
                    batch.peer.subbandsynthesis(left[size_t(t)].data(), right[size_t(t)].data(), n);
                }
                const Pcm got(batch.out.begin(), batch.out.begin() + batch.audio.output_samples());
                ASSERT_EQ(got, want) << stereo << half << slots;
            }
        }
    }
}

// At half rate only subbands 0..15 are read and every second output sample is made.
TEST(SynthesisTest, HalfRateUsesTheLowerSubbands) {
    suite::test::Rng rng(12);
    std::vector<std::array<float, 32>> lower(30), noisy(30);
    for (size_t i = 0; i < lower.size(); ++i) {
        for (size_t k = 0; k < 32; ++k) {
            lower[i][k] = k < 16 ? float(rng.range(-1000, 1000)) / 30000.0f : 0.0f;
            // The upper subbands are ten times louder than the lower ones, up to 0.33 against
            // 0.033, so reading even one of them would disturb the exact comparison below.
            noisy[i][k] = k < 16 ? lower[i][k] : float(rng.range(-1000, 1000)) / 3000.0f;
        }
    }
    Synth half(false, true);
    const Pcm got = half.run(noisy);
    Synth full(false);
    const Pcm whole = full.run(lower);
    ASSERT_EQ(got.size(), 30u * 16);
    // The match is exact, without a tolerance: half-rate sample 5 must equal full-rate sample 10.
    // The full-rate run gets zeros in the upper subbands so that both runs have the same signal.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], whole[2 * i]) << i;
}

}  // namespace
