// The encoder's real FFT against a double-precision DFT, its factorisations and inverse, and
// linear prediction on a known autoregressive signal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "drft.h"

namespace {

using namespace sonavel;

constexpr double kPi = 3.14159265358979323846;

// The half-complex arrangement of the forward transform, in double precision.
std::vector<double> dft(const std::vector<float>& x) {
    // This is the direct sum over n samples for each output, slow but simple enough to serve as
    // the reference. One table entry is kept per n-th of a turn.
    const int n = static_cast<int>(x.size());
    std::vector<double> out(x.size()), cosine(x.size()), sine(x.size());
    for (int j = 0; j < n; ++j) {
        cosine[static_cast<size_t>(j)] = std::cos(2 * kPi * j / n);
        sine[static_cast<size_t>(j)] = std::sin(2 * kPi * j / n);
    }
    auto sum = [&](int k, bool use_sine) {
        double acc = 0;
        for (int j = 0; j < n; ++j) {
            // Angles repeat after a full turn, so the product is reduced to a table index: for n =
            // 8, j = 3 and k = 3, 9 becomes 1. This avoids taking the cosine of large angles.
            const size_t r = static_cast<size_t>(int64_t{j} * k % n);
            acc += x[static_cast<size_t>(j)] * (use_sine ? sine[r] : cosine[r]);
        }
        return acc;
    };
    out[0] = sum(0, false);
    // Each frequency strictly between zero and half the rate takes a real and an imaginary slot.
    // For n = 8 the pairs fill slots 1 to 6 and slot 7 is left for k = 4; for n = 1 the loop does
    // not run.
    for (int k = 1; 2 * k < n; ++k) {
        out[static_cast<size_t>(2 * k - 1)] = sum(k, false);
        out[static_cast<size_t>(2 * k)] = -sum(k, true);
    }
    // The half-rate term exists for even lengths alone, and its sine part is zero, so one slot is
    // enough. The output thus has exactly n values.
    if (n % 2 == 0) out[static_cast<size_t>(n - 1)] = sum(n / 2, false);
    return out;
}

// A fixed seed makes the input repeatable, so a failure at one size shows up again on the next
// run.
std::vector<float> noise(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) v = d(rng);
    return x;
}

TEST(Drft, ForwardMatchesTheDftAndBackwardInvertsIt) {
    std::vector<int> sizes;
    // The small sizes bring in odd lengths and primes such as 11 and 13, besides the powers of
    // two.
    for (int n = 1; n <= 16; ++n) sizes.push_back(n);
    for (int n : {60, 100, 256, 2048, 8192}) sizes.push_back(n);
    for (int n : sizes) {
        SCOPED_TRACE(n);
        drft_table t;
        ASSERT_TRUE(drft_init(&t, n));
        const std::vector<float> x = noise(n, static_cast<unsigned>(n));
        // The transforms work in place, so the input is kept aside for the reference and for the
        // check of the inverse.
        std::vector<float> y = x;
        drft_forward(&t, y.data());
        const std::vector<double> ref = dft(x);
        double peak = 0, err = 0;
        for (int i = 0; i < n; ++i) {
            peak = std::max(peak, std::fabs(ref[static_cast<size_t>(i)]));
            err = std::max(err, std::fabs(ref[static_cast<size_t>(i)] - y[static_cast<size_t>(i)]));
        }
        // The error is held against the largest reference value, since single outputs can be near
        // zero through cancellation.
        EXPECT_LE(err, 1e-5 * peak);
        // Neither direction divides by the length, so the round trip returns n times the input.
        // The tolerance grows with the square of n: for n = 16 it is 0.00512 on values up to 16.
        drft_backward(&t, y.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(y[static_cast<size_t>(i)], n * x[static_cast<size_t>(i)], 2e-5 * n * n)
                << i;
        drft_clear(&t);
        EXPECT_EQ(t.trig, nullptr);
    }
    // Clearing a null table must be accepted and do nothing.
    drft_clear(nullptr);
}

TEST(Drft, FactorsInStageOrder) {
    struct Case {
        int n;
        std::vector<int> factors;
    };
    // Fours are taken out first and a remaining two moves to the front: 8 gives 2, 4 and 2048
    // gives 2 and five fours. Other primes follow, as in 60 = 4 * 3 * 5. The stages run from this
    // list, so its order matters as well as its product.
    const Case cases[] = {
        {256, {4, 4, 4, 4}},        {8, {2, 4}},     {6, {2, 3}},      {7, {7}},
        {2048, {2, 4, 4, 4, 4, 4}}, {60, {4, 3, 5}}, {100, {4, 5, 5}}, {98, {2, 7, 7}}};
    for (const Case& c : cases) {
        drft_table t;
        ASSERT_TRUE(drft_init(&t, c.n));
        EXPECT_EQ(t.factors[0], c.n);
        // The table holds the length, then the number of factors, then the factors themselves. A
        // wrong count stops the test before the loop compares slots that were not filled.
        ASSERT_EQ(t.factors[1], static_cast<int>(c.factors.size())) << c.n;
        for (size_t i = 0; i < c.factors.size(); ++i)
            EXPECT_EQ(t.factors[2 + i], c.factors[i]) << c.n;
        drft_clear(&t);
    }
}

TEST(Drft, ConstantAndSingleSample) {
    drft_table t;
    ASSERT_TRUE(drft_init(&t, 8));
    std::vector<float> x(8, 1.f);
    drft_forward(&t, x.data());
    // A constant has no content but its sum, 8 * 1, in slot 0; the other frequencies cancel up to
    // rounding.
    EXPECT_EQ(x[0], 8.f);
    for (int i = 1; i < 8; ++i) EXPECT_NEAR(x[static_cast<size_t>(i)], 0.f, 1e-6f) << i;
    drft_clear(&t);
    // At length 1 both directions leave the sample as it is, since the factor n is 1.
    ASSERT_TRUE(drft_init(&t, 1));
    float one = 3.f;
    drft_forward(&t, &one);
    drft_backward(&t, &one);
    EXPECT_EQ(one, 3.f);
    drft_clear(&t);
    EXPECT_FALSE(drft_init(&t, 0));
}

TEST(Lpc, RecoversAnAr2SignalAndKeepsZerosZero) {
    // x[t] = 1.6 x[t-1] - 0.8 x[t-2] + e[t]: coefficients (-1.6, 0.8), damped by 0.99^(j+1).
    std::mt19937 rng(7);
    // The recursion is stable, with poles of magnitude sqrt(0.8), about 0.894, so the signal does
    // not grow. Over 2^20 samples the estimates scatter by about 0.0006, well within the tolerance
    // of 0.002.
    std::normal_distribution<float> e(0.f, 1.f);
    std::vector<float> x(1 << 20);
    for (size_t t = 2; t < x.size(); ++t) x[t] = 1.6f * x[t - 1] - 0.8f * x[t - 2] + e(rng);
    float lpc[2];
    const float err = vorbis_lpc_from_data(x.data(), lpc, static_cast<int>(x.size()), 2);
    // The targets are -1.584 and 0.78408. The signs are opposite to those of the recursion because
    // the predictor subtracts the weighted sum.
    EXPECT_NEAR(lpc[0], -1.6 * 0.99, 2e-3);
    EXPECT_NEAR(lpc[1], 0.8 * 0.99 * 0.99, 2e-3);
    EXPECT_GT(err, 0.f);

    // Primed with the last two samples, the predictor continues the undriven recursion.
    const float coeff[2] = {lpc[0], lpc[1]};
    // The history is given oldest first, while coefficient 0 belongs to the newest sample;
    // swapping the two would still run but predict wrongly.
    const float prime[2] = {x[x.size() - 2], x[x.size() - 1]};
    float out[3];
    ASSERT_TRUE(vorbis_lpc_predict(coeff, prime, 2, out, 3));
    EXPECT_FLOAT_EQ(out[0], -(prime[1] * coeff[0] + prime[0] * coeff[1]));
    // From the second output on, earlier predictions take the place of real samples.
    EXPECT_FLOAT_EQ(out[1], -(out[0] * coeff[0] + prime[1] * coeff[1]));

    std::vector<float> zeros(64, 0.f);
    float c[8];
    // Silence has no energy to divide by, so the analysis must return zeros and not NaNs.
    EXPECT_EQ(vorbis_lpc_from_data(zeros.data(), c, 64, 8), 0.f);
    for (float v : c) EXPECT_EQ(v, 0.f);
    float y[5] = {1, 1, 1, 1, 1};
    // A null history stands for zeros. The buffer starts at one so that zeros afterwards prove it
    // was written.
    ASSERT_TRUE(vorbis_lpc_predict(coeff, nullptr, 2, y, 5));
    for (float v : y) EXPECT_EQ(v, 0.f);
}

}  // namespace
