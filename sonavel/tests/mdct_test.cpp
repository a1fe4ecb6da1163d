// MDCT, window and spectrum kernels: both transforms against the cosine formula in double
// precision, every instruction-set variant against the portable one, and the window tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/mdct.h"
#include "dsp/spectrum.h"
#include "dsp/window.h"
#include "suite/cpu.h"
#include "suite/test_support.h"

namespace {

using namespace sonavel;

constexpr double kPi = 3.14159265358979323846;

// cos(2 pi / n (i + 1/2 + n/4) (k + 1/2)) = cos(pi t / 2n) with t = (2i + 1 + n/2)(2k + 1) mod 4n.
struct CosineOracle {
    // Block length in samples; the transforms pair it with n / 2 coefficients. The phase uses n /
    // 2 as a whole number, so n must be even.
    int n;
    std::vector<double> table;
    // The cosine in t repeats after 4n steps, so this many entries cover any sample and
    // coefficient.
    explicit CosineOracle(int size) : n(size), table(static_cast<size_t>(4 * size)) {
        for (int t = 0; t < 4 * n; ++t)
            table[static_cast<size_t>(t)] = std::cos(kPi * t / (2.0 * n));
    }
    double c(int i, int k) const {
        // For n = 64, sample 63 and coefficient 1 give 159 * 3 = 477, which modulo 256 is entry
        // 221. Working in whole numbers keeps the phase exact until the table is read.
        const int64_t t = (int64_t{2} * i + 1 + n / 2) * (int64_t{2} * k + 1) % (4 * n);
        return table[static_cast<size_t>(t)];
    }
    std::vector<double> backward(const std::vector<float>& x) const {
        std::vector<double> y(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            double acc = 0;
            for (int k = 0; k < n / 2; ++k) acc += x[static_cast<size_t>(k)] * c(i, k);
            // The inverse is a plain sum with no scale; the factor 4 / n sits in the forward
            // direction alone. A kernel that moved it would fail both comparisons.
            y[static_cast<size_t>(i)] = acc;
        }
        return y;
    }
    std::vector<double> forward(const std::vector<float>& x) const {
        std::vector<double> y(static_cast<size_t>(n / 2));
        for (int k = 0; k < n / 2; ++k) {
            double acc = 0;
            for (int i = 0; i < n; ++i) acc += x[static_cast<size_t>(i)] * c(i, k);
            y[static_cast<size_t>(k)] = acc * 4.0 / n;
        }
        return y;
    }
};

// Largest difference, relative to the largest magnitude of the reference.
template <typename A, typename B>
double relative_error(const A& a, const B& b) {
    // The second argument is the reference and supplies the peak, so the order matters. It must
    // have at least as many values as the first, and one that is not zero, or the division has no
    // meaning.
    double e = 0, peak = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        e = std::max(e, std::fabs(double(a[i]) - double(b[i])));
        peak = std::max(peak, std::fabs(double(b[i])));
    }
    return e / peak;
}

std::vector<float> random_floats(suite::test::Rng& rng, size_t n) {
    std::vector<float> v(n);
    // Whole numbers scaled by a million give finite values of magnitude up to about one, without
    // NaNs or infinities.
    for (auto& x : v) x = static_cast<float>(rng.range(-1000000, 1000000)) / 1e6f;
    return v;
}

// Ties the transform tables to a scope, so they are released even when an assertion leaves the
// test early. The constructor uses the non-fatal check because the fatal one returns from its
// function, which a constructor does not allow.
struct Lookup {
    mdct_lookup l;
    explicit Lookup(int n) { EXPECT_TRUE(mdct_init(&l, n)); }
    ~Lookup() { mdct_clear(&l); }
};

TEST(MdctTest, BothDirectionsMatchTheCosineFormula) {
    suite::test::Rng rng(107);
    for (int n = 64; n <= 8192; n *= 2) {
        SCOPED_TRACE(n);
        Lookup look(n);
        const CosineOracle oracle(n);
        const auto x = random_floats(rng, static_cast<size_t>(n / 2));
        // Half as many coefficients as samples go in: the inverse turns n / 2 values into n.
        std::vector<float> y(static_cast<size_t>(n));
        mdct_backward(&look.l, x.data(), y.data());
        // Float accuracy: about 2e-7 of the peak at every size.
        EXPECT_LT(relative_error(y, oracle.backward(x)), 1e-6);

        // In place: the coefficients in the first half of the output buffer.
        std::vector<float> inplace(static_cast<size_t>(n));
        std::memcpy(inplace.data(), x.data(), sizeof(float) * x.size());
        mdct_backward(&look.l, inplace.data(), inplace.data());
        // Sharing the buffer must not change a single value. The kernel therefore has to finish
        // with a coefficient before it writes over its place.
        EXPECT_EQ(inplace, y);

        const auto s = random_floats(rng, static_cast<size_t>(n));
        std::vector<float> coef(static_cast<size_t>(n / 2));
        mdct_forward(&look.l, s.data(), coef.data());
        EXPECT_LT(relative_error(coef, oracle.forward(s)), 1e-6);
    }
}

TEST(MdctTest, ASingleCoefficientGivesItsCosine) {
    for (int n : {64, 8192}) {
        Lookup look(n);
        const CosineOracle oracle(n);
        // The first two coefficients, one in the middle and the last: 0, 1, 8 and 31 for n = 64.
        // An error in one twiddle shows up here directly, where random input would spread it over
        // the whole block.
        for (int k : {0, 1, n / 8, n / 2 - 1}) {
            std::vector<float> x(static_cast<size_t>(n));
            x[static_cast<size_t>(k)] = 1.f;
            // The input lies in the first half of a buffer of n values, so this also runs in
            // place. As a cosine is at most one, a fixed tolerance is enough.
            mdct_backward(&look.l, x.data(), x.data());
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR(x[static_cast<size_t>(i)], oracle.c(i, k), 2e-6)
                    << n << " " << k << " " << i;
        }
    }
}

// The variants compiled for this processor, beside the portable kernels they must equal.
std::vector<unsigned> variant_flags() {
    std::vector<unsigned> out;
    for (unsigned f : {unsigned{suite::kCpuSse2}, unsigned{suite::kCpuSse2 | suite::kCpuAvx2}}) {
        // All bits of a set must be present, or the kernel could meet an instruction the processor
        // lacks. On a machine without either set the list is empty and the loops over it do
        // nothing.
        if ((suite::cpu_flags() & f) == f) out.push_back(f);
    }
    return out;
}

TEST(MdctTest, FftVariantsEqualThePortableKernel) {
    suite::test::Rng rng(3);
    // Flags of zero select the portable kernels, which serve as the reference.
    const MdctDsp* portable = mdct_dsp_select(0);
    for (unsigned flags : variant_flags()) {
        const MdctDsp* dsp = mdct_dsp_select(flags);
        ASSERT_NE(dsp->fft, nullptr);
        for (int n = 64; n <= 8192; n *= 2) {
            Lookup look(n);
            // The transform works on n / 4 complex points, with the real parts in the first m
            // floats and the imaginary parts in the next m. For n = 64 that is 16 points in 32
            // floats.
            const int m = n / 4;
            const auto data = random_floats(rng, static_cast<size_t>(2 * m));
            std::vector<float> want = data;
            // The twiddles for this stage start 4 * m = n floats into the table. Both kernels get
            // the same pointer, so a difference can come from the arithmetic alone.
            portable->fft(want.data(), want.data() + m, m, look.l.trig + 4 * m);
            // The guarded buffer is exactly as large as the data, so a vector store that runs past
            // either end is noticed.
            suite::test::GuardedBuffer buf(sizeof(float) * 2 * static_cast<size_t>(m));
            auto* f = reinterpret_cast<float*>(buf.data());
            std::memcpy(f, data.data(), sizeof(float) * data.size());
            dsp->fft(f, f + m, m, look.l.trig + 4 * m);
            EXPECT_TRUE(buf.intact()) << flags << " " << n;
            // Bytes are compared, not values, so the variants must round alike and even agree on
            // the sign of zero. Reordering additions for speed would break this.
            EXPECT_EQ(std::memcmp(f, want.data(), sizeof(float) * want.size()), 0)
                << flags << " " << n;
        }
    }
}

TEST(MdctTest, RotationVariantsEqualThePortableKernels) {
    suite::test::Rng rng(5);
    const MdctDsp* portable = mdct_dsp_select(0);
    for (unsigned flags : variant_flags()) {
        const MdctDsp* dsp = mdct_dsp_select(flags);
        for (int n = 64; n <= 8192; n *= 2) {
            Lookup look(n);
            const size_t m = static_cast<size_t>(n / 4);
            const auto in = random_floats(rng, 2 * m);
            std::vector<float> want(2 * m);
            // Turns n / 2 coefficients into m real and m imaginary parts, the layout the complex
            // transform expects.
            portable->pre_rotate(&look.l, in.data(), want.data(), want.data() + m);
            suite::test::GuardedBuffer buf(sizeof(float) * 2 * m);
            auto* f = reinterpret_cast<float*>(buf.data());
            dsp->pre_rotate(&look.l, in.data(), f, f + m);
            EXPECT_TRUE(buf.intact()) << flags << " " << n;
            EXPECT_EQ(std::memcmp(f, want.data(), sizeof(float) * 2 * m), 0)
                << "pre " << flags << " " << n;

            // Fresh random values replace the output of the first rotation, so a fault there
            // cannot spill into this comparison.
            const auto z = random_floats(rng, 2 * m);
            std::vector<float> want_out(4 * m);
            // The last stage doubles the data: 2m floats of complex input become 4m = n samples,
            // hence the larger guarded buffer.
            portable->post_rotate(&look.l, z.data(), z.data() + m, want_out.data());
            suite::test::GuardedBuffer obuf(sizeof(float) * 4 * m);
            auto* o = reinterpret_cast<float*>(obuf.data());
            dsp->post_rotate(&look.l, z.data(), z.data() + m, o);
            EXPECT_TRUE(obuf.intact()) << flags << " " << n;
            EXPECT_EQ(std::memcmp(o, want_out.data(), sizeof(float) * 4 * m), 0)
                << "post " << flags << " " << n;
        }
    }
}

TEST(WindowTest, TablesArePowerComplementary) {
    // The ends of the smallest slope follow sin(pi/2 * sin^2(x)). At the first point x = pi / 128,
    // which gives about 0.000946.
    EXPECT_NEAR(vwin64[0], 0.000946, 1e-6);
    EXPECT_NEAR(vwin64[31], 0.9999995, 1e-7);
    for (int k = 0; k < 8; ++k) {
        const float* w = _vorbis_window_get(k);
        // Table k holds the rising half of a window for blocks of 64 << k samples, so the halves
        // run from 32 to 4096.
        const int half = 32 << k;
        ASSERT_EQ(w, vwin[k]);
        for (int i = 0; i < half; ++i) {
            // A value and its mirror image are the sine and cosine of one angle, so their squares
            // add to one. Windowed blocks rely on this to restore the original level where they
            // overlap.
            const double sum = double(w[i]) * w[i] + double(w[half - 1 - i]) * w[half - 1 - i];
            ASSERT_NEAR(sum, 1.0, 2e-7) << k << " " << i;
        }
    }
    EXPECT_EQ(_vorbis_window_get(8), nullptr);
    EXPECT_EQ(_vorbis_window_get(-1), nullptr);
}

TEST(WindowTest, ALongBlockBetweenShortOnes) {
    // Indices into the window tables, not sizes: index 2 has a slope of 32 << 2 = 128 samples, and
    // index 5 one of 1024.
    const int32_t winno[2] = {2, 5};  // 256 and 2048
    const int32_t blocksizes[2] = {256, 2048};
    std::vector<float> d(2048, 1.f);
    // The flags give the previous, current and next block, here short, long, short. Short slopes
    // of 128 samples are centred at the quarters 512 and 1536, so they cover 448 to 575 and 1472
    // to 1599.
    _vorbis_apply_window(d.data(), winno, blocksizes, 0, 1, 0);
    for (int i = 0; i < 448; ++i) ASSERT_EQ(d[static_cast<size_t>(i)], 0.f);
    for (int i = 448; i < 576; ++i)
        ASSERT_EQ(d[static_cast<size_t>(i)], vwin256[static_cast<size_t>(i - 448)]);
    for (int i = 576; i < 1472; ++i) ASSERT_EQ(d[static_cast<size_t>(i)], 1.f);
    // The falling slope reads the same table backwards: sample 1472 takes entry 127 and sample
    // 1599 takes entry 0.
    for (int i = 1472; i < 1600; ++i)
        ASSERT_EQ(d[static_cast<size_t>(i)], vwin256[static_cast<size_t>(1599 - i)]);
    for (int i = 1600; i < 2048; ++i) ASSERT_EQ(d[static_cast<size_t>(i)], 0.f);

    // A short block ignores the flags of its neighbours.
    std::vector<float> s(256, 1.f);
    // Both neighbours are flagged long, yet the slope must still be the short one, as a short
    // block has no room for a longer overlap.
    _vorbis_apply_window(s.data(), winno, blocksizes, 1, 0, 1);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(s[static_cast<size_t>(i)], vwin256[static_cast<size_t>(i)]);
}

TEST(WindowTest, OverlapAddVariantsEqualThePortableKernel) {
    suite::test::Rng rng(9);
    for (unsigned flags : variant_flags()) {
        const WindowDsp* dsp = window_dsp_select(flags);
        for (int k = 0; k < 8; ++k) {
            const int n = 32 << k;
            const auto blk = random_floats(rng, static_cast<size_t>(n));
            // The destination starts with random content, since the kernel combines the block with
            // what is already there. Starting from zeros would hide a kernel that ignored it.
            const auto start = random_floats(rng, static_cast<size_t>(n));
            std::vector<float> want = start;
            overlap_add_portable(want.data(), blk.data(), vwin[k], n);
            suite::test::GuardedBuffer buf(sizeof(float) * static_cast<size_t>(n));
            auto* f = reinterpret_cast<float*>(buf.data());
            std::memcpy(f, start.data(), sizeof(float) * static_cast<size_t>(n));
            // The lengths are those of the window slopes, from 32 to 4096.
            dsp->overlap_add(f, blk.data(), vwin[k], n);
            EXPECT_TRUE(buf.intact());
            EXPECT_EQ(std::memcmp(f, want.data(), sizeof(float) * want.size()), 0)
                << flags << " " << n;
        }
    }
}

// Spectrum values with the cases the selections hinge on: zeros of both signs, infinities and,
// in the first operand only, NaNs (of two NaN operands, which one a product keeps is the
// compiler's choice of operand order).
std::vector<float> spectrum_values(suite::test::Rng& rng, size_t n, bool nans) {
    // The two NaNs stand last so that a smaller upper index leaves them out. The values of 1e-40
    // are below the normal range of a float and would expose a variant that flushes such numbers
    // to zero.
    const float special[] = {0.f, -0.f, INFINITY, -INFINITY, 1e-40f, -1e-40f, NAN, -NAN};
    auto v = random_floats(rng, n);
    for (auto& x : v) {
        // About one value in eight is replaced, so special values turn up at varying places within
        // a vector beside ordinary ones.
        if (rng.range(0, 7) == 0) x = special[rng.range(0, nans ? 7 : 5)];
    }
    return v;
}

// Every half block size, and lengths around the vector widths.
std::vector<int> spectrum_lengths() {
    // These lengths leave remainders that do not fill a vector: 15 is 8 + 4 + 3, for instance.
    // Lengths 1 and 3 do not fill even a vector of four floats.
    std::vector<int> out = {1, 3, 4, 5, 7, 8, 9, 15, 17, 33};
    for (int n = 32; n <= 4096; n *= 2) out.push_back(n);
    return out;
}

TEST(SpectrumTest, VariantsEqualThePortableKernels) {
    suite::test::Rng rng(21);
    for (unsigned flags : variant_flags()) {
        const SpectrumDsp* dsp = spectrum_dsp_select(flags);
        for (int n : spectrum_lengths()) {
            const size_t bytes = sizeof(float) * static_cast<size_t>(n);
            const auto mag = spectrum_values(rng, static_cast<size_t>(n), true);
            const auto ang = spectrum_values(rng, static_cast<size_t>(n), false);
            // Coupling overwrites both operands, so the reference works on copies and the
            // originals remain for the variant.
            std::vector<float> want_m = mag, want_a = ang;
            couple_portable(want_m.data(), want_a.data(), n);
            suite::test::GuardedBuffer bm(bytes), ba(bytes);
            auto* m = reinterpret_cast<float*>(bm.data());
            auto* a = reinterpret_cast<float*>(ba.data());
            std::memcpy(m, mag.data(), bytes);
            std::memcpy(a, ang.data(), bytes);
            dsp->couple(m, a, n);
            EXPECT_TRUE(bm.intact() && ba.intact()) << flags << " " << n;
            // A byte comparison is needed here: a NaN is not equal to itself, and the two zeros
            // compare equal as floats.
            EXPECT_EQ(std::memcmp(m, want_m.data(), bytes), 0) << "couple " << flags << " " << n;
            EXPECT_EQ(std::memcmp(a, want_a.data(), bytes), 0) << "couple " << flags << " " << n;

            std::vector<float> want_d = mag;
            multiply_portable(want_d.data(), ang.data(), n);
            // The buffer still holds the result of the coupling, so it is filled again before the
            // product.
            std::memcpy(m, mag.data(), bytes);
            dsp->multiply(m, ang.data(), n);
            EXPECT_TRUE(bm.intact()) << flags << " " << n;
            EXPECT_EQ(std::memcmp(m, want_d.data(), bytes), 0) << "multiply " << flags << " " << n;
        }
    }
}

// The walk of the integer line, step by step: the levels the line kernels must give.
std::vector<float> walked_levels(int count, int adx, int dy, int y0) {
    // Division truncates toward zero. For a width of 4 and a height of -6 the base step is -1, the
    // larger step is -2, and 2 is left to spread over the width.
    const int base = dy / adx;
    const int sy = dy < 0 ? base - 1 : base + 1;
    const int ady = std::abs(dy) - std::abs(base * adx);
    std::vector<float> out;
    int y = y0, err = 0;
    for (int t = 0; t < count; ++t) {
        // The first level is the start itself, before any step. From 10 the example goes 10, 9, 7,
        // 6: the remainder reaches 4 at the second step, which then takes the larger drop. A
        // fourth step would reach 4, exactly 6 below the start.
        if (t > 0) {
            err += ady;
            if (err >= adx) {
                err -= adx;
                y += sy;
            } else {
                y += base;
            }
        }
        out.push_back(static_cast<float>(y));
    }
    return out;
}

TEST(SpectrumTest, LineLevelsFollowTheWalk) {
    // A table whose entry y is y shows the level itself.
    std::vector<float> table(256);
    for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = static_cast<float>(i);
    std::vector<unsigned> flags = variant_flags();
    // Zero adds the portable kernel to the list, so here it is checked against the walk too
    // instead of serving as the reference.
    flags.insert(flags.begin(), 0u);
    suite::test::Rng rng(107);
    for (int round = 0; round < 400; ++round) {
        // Lines from 1 to 32768 wide, drawn over up to a half block of 4096.
        const int adx = round < 8 ? 1 << (2 * round) : static_cast<int>(rng.range(1, 32768));
        const int y0 = static_cast<int>(rng.range(0, 255));
        const int y1 = static_cast<int>(rng.range(0, 255));
        // Stopping at the line's own width keeps each level between the two end heights, and so
        // within the 256 entries of the table.
        const int count = std::min(adx, static_cast<int>(rng.range(1, 4096)));
        const auto want = walked_levels(count, adx, y1 - y0, y0);
        for (unsigned f : flags) {
            const SpectrumDsp* dsp = spectrum_dsp_select(f);
            suite::test::GuardedBuffer buf(sizeof(float) * static_cast<size_t>(count));
            auto* curve = reinterpret_cast<float*>(buf.data());
            // The kernel receives the height difference with its sign, so falling lines are
            // covered as well as rising ones.
            dsp->line_levels(curve, count, adx, y1 - y0, y0, table.data());
            EXPECT_TRUE(buf.intact());
            // The first mismatch ends the test, which avoids a flood of messages from 400 rounds.
            ASSERT_EQ(std::memcmp(curve, want.data(), sizeof(float) * want.size()), 0)
                << f << ": " << adx << " " << y0 << " " << y1 << " " << count;
        }
    }
}

}  // namespace
