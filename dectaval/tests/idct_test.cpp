// Inverse DCT kernels: accuracy against a double-precision transform, identical results of
// every compiled variant and the portable oracle, and the table forms of the manager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/idct.h"
#include "jinternal.h"
#include "suite/cpu.h"
#include "suite/test_support.h"

namespace {

using dectaval::IdctDsp;

struct RangeTable {
    jpeg_sample bytes[kRangeLimitTableSize];
    const jpeg_sample* limit;
    RangeTable() : limit(jpeg_fill_range_limit(bytes)) {}
};

// An output area of rows with guard bytes on both sides of each row.
struct Output {
    static constexpr int kStride = 64;
    static constexpr int kPad = 16;
    suite::test::GuardedBuffer buf;
    std::vector<jpeg_sample*> rows;
    int width, height;
    Output(int w, int h) : buf(size_t(kStride) * h, 0x5A), width(w), height(h) {
        for (int r = 0; r < h; ++r) rows.push_back(buf.data() + r * kStride + kPad);
    }
    // The bytes of each row outside the kernel's area keep their fill.
    bool untouched_outside() const {
        for (int r = 0; r < height; ++r) {
            const jpeg_sample* row = rows[size_t(r)] - kPad;
            for (int i = 0; i < kStride; ++i) {
                if ((i < kPad || i >= kPad + width) && row[i] != 0x5A) return false;
            }
        }
        return buf.intact();
    }
    int at(int x, int y) const { return rows[size_t(y)][x]; }
};

// basis[k][n] = C(k) cos((2n + 1) k pi / 16) / 2, C(0) = 1 / sqrt 2: the orthonormal 8-point
// DCT, so that the 2-D transforms below are the exact ones of T.81 A.3.3.
struct Basis {
    double b[8][8];
    Basis() {
        for (int k = 0; k < 8; ++k) {
            for (int n = 0; n < 8; ++n) {
                b[k][n] = (k ? 1.0 : M_SQRT1_2) * std::cos((2 * n + 1) * k * M_PI / 16) / 2;
            }
        }
    }
};
const Basis kBasis;

// Separable 2-D transform: out = B^T in B (inverse) or B in B^T (forward).
void transform(const double* in, double* out, bool inverse) {
    double tmp[64];
    for (int r = 0; r < 8; ++r) {
        for (int n = 0; n < 8; ++n) {
            double s = 0;
            for (int k = 0; k < 8; ++k) {
                s += in[8 * r + k] * (inverse ? kBasis.b[k][n] : kBasis.b[n][k]);
            }
            tmp[8 * r + n] = s;
        }
    }
    for (int c = 0; c < 8; ++c) {
        for (int n = 0; n < 8; ++n) {
            double s = 0;
            for (int k = 0; k < 8; ++k) {
                s += tmp[8 * k + c] * (inverse ? kBasis.b[k][n] : kBasis.b[n][k]);
            }
            out[8 * n + c] = s;
        }
    }
}

// Double-precision inverse DCT of dequantized values, then level shift and clamp.
void reference_idct(const double* d, int out[64]) {
    double s[64];
    transform(d, s, true);
    for (int i = 0; i < 64; ++i) {
        const long r = std::lround(s[i]) + 128;
        out[i] = int(r < 0 ? 0 : r > 255 ? 255 : r);
    }
}

// Forward DCT of pixels, divided by the quantization values, rounded and clipped to 12 bits
// (with q = 1 these are the coefficients of IEEE 1180).
void reference_fdct(const int* px, const int* q, jpeg_coef* coef) {
    double in[64], f[64];
    for (int i = 0; i < 64; ++i) in[i] = px[i];
    transform(in, f, false);
    for (int i = 0; i < 64; ++i) {
        long c = std::lround(f[i] / q[i]);
        c = c < -2048 ? -2048 : c > 2047 ? 2047 : c;
        coef[i] = jpeg_coef(c);
    }
}

struct Accuracy {
    int peak = 0;
    double worst_pos_mse = 0, overall_mse = 0, worst_pos_mean = 0, overall_mean = 0;
};

// IEEE 1180-style statistics of a kernel over random blocks of pixels in [-lo, hi],
// quantized with q (kernel table made from q).
Accuracy measure(jpeg_idct_method kernel, const void* table, const int* q, int lo, int hi,
                 bool negate, int blocks, uint64_t seed) {
    RangeTable rt;
    suite::test::Rng rng(seed);
    double err_sum[64] = {}, sq_sum[64] = {};
    Accuracy a;
    for (int b = 0; b < blocks; ++b) {
        int px[64];
        for (int& p : px) {
            p = int(rng.range(-lo, hi));
            if (negate) p = -p;
        }
        jpeg_coef coef[64];
        reference_fdct(px, q, coef);
        double d[64];
        for (int i = 0; i < 64; ++i) d[i] = double(coef[i]) * q[i];
        int ref[64];
        reference_idct(d, ref);
        Output out(8, 8);
        kernel(coef, table, rt.limit, out.rows.data(), 0);
        for (int i = 0; i < 64; ++i) {
            const int e = out.at(i % 8, i / 8) - ref[i];
            a.peak = std::max(a.peak, std::abs(e));
            err_sum[i] += e;
            sq_sum[i] += e * e;
        }
    }
    for (int i = 0; i < 64; ++i) {
        a.worst_pos_mse = std::max(a.worst_pos_mse, sq_sum[i] / blocks);
        a.worst_pos_mean = std::max(a.worst_pos_mean, std::fabs(err_sum[i] / blocks));
        a.overall_mse += sq_sum[i] / blocks / 64;
        a.overall_mean += err_sum[i] / blocks / 64;
    }
    a.overall_mean = std::fabs(a.overall_mean);
    return a;
}

// T.81 Table K.1 at quality 75, natural order: a typical quantization.
const int kLuma75[64] = {8,  6,  5,  8,  12, 20, 26, 31, 6,  6,  7,  10, 13, 29, 30, 28,
                         7,  7,  8,  12, 20, 29, 35, 28, 7,  9,  11, 15, 26, 44, 40, 31,
                         9,  11, 19, 28, 34, 55, 52, 39, 12, 18, 28, 32, 41, 52, 57, 46,
                         25, 32, 39, 44, 52, 61, 60, 51, 36, 46, 48, 49, 56, 50, 52, 50};
const int kUnit[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The multiplier tables of the three forms for a quantization table.
struct Tables {
    int32_t islow[64];  // form 0
    int32_t fast[64];   // form 1
    float flt[64];      // form 2
    explicit Tables(const int* q) {
        static const double s[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                    1.0, 0.785694958, 0.541196100, 0.275899379};
        for (int i = 0; i < 64; ++i) {
            islow[i] = q[i];
            fast[i] = (q[i] * jpeg_aan_scales()[i] + 2048) >> 12;
            flt[i] = float(double(q[i]) * s[i / 8] * s[i % 8] * 0.125);
        }
    }
};

struct FlatCase {
    int d;
    int sample;
};

IdctDsp selected() {
    IdctDsp dsp;
    dectaval::idct_dsp_init(&dsp, suite::cpu_flags());
    return dsp;
}

TEST(IdctTest, AccurateKernelMeetsIeee1180Bounds) {
    const IdctDsp dsp = selected();
    const Tables t(kUnit);
    struct Range {
        int lo, hi;
    };
    const Range ranges[] = {{256, 255}, {5, 5}, {300, 300}};
    uint64_t seed = 1;
    for (const Range& r : ranges) {
        for (bool negate : {false, true}) {
            const Accuracy a = measure(dsp.islow, t.islow, kUnit, r.lo, r.hi, negate, 2500, seed++);
            SCOPED_TRACE(testing::Message() << r.lo << "," << r.hi << (negate ? " negated" : ""));
            EXPECT_LE(a.peak, 1);
            EXPECT_LE(a.worst_pos_mse, 0.06);
            EXPECT_LE(a.overall_mse, 0.02);
            EXPECT_LE(a.worst_pos_mean, 0.015);
            EXPECT_LE(a.overall_mean, 0.0015);
        }
    }
}

TEST(IdctTest, FastAndFloatKernelsStayClose) {
    const IdctDsp dsp = selected();
    const Tables unit(kUnit), typical(kLuma75);
    const Accuracy f = measure(dsp.flt, unit.flt, kUnit, 256, 255, false, 2000, 11);
    EXPECT_LE(f.peak, 1);
    EXPECT_LE(f.overall_mse, 0.02);
    // The fast kernel folds its scale factors into the table, which only keeps enough
    // precision with real quantization values, and truncates instead of rounding (a bias of
    // about half a sample).
    const Accuracy i = measure(dsp.ifast, typical.fast, kLuma75, 128, 127, false, 2000, 12);
    EXPECT_LE(i.peak, 3);
    EXPECT_LE(i.overall_mse, 0.8);
    const Accuracy a = measure(dsp.islow, typical.islow, kLuma75, 128, 127, false, 2000, 13);
    EXPECT_LE(a.peak, 1);
}

// Random blocks that reach the shortcuts (zero columns and rows), the typical range and the
// extremes of 16-bit coefficients and tables.
void random_case(suite::test::Rng& rng, int kind, jpeg_coef* coef, int32_t* table) {
    for (int i = 0; i < 64; ++i) {
        switch (kind % 5) {
            case 4:  // columns of a DC alone beside full ones, at the extremes
                coef[i] = i < 8 || i % 8 % 3 == 0 ? jpeg_coef(rng.range(-32768, 32767)) : 0;
                table[i] = int32_t(rng.range(0, 65535));
                break;
            case 0:  // sparse, typical
                coef[i] = rng.next() % 5 == 0 ? jpeg_coef(rng.range(-200, 200)) : 0;
                table[i] = int32_t(rng.range(1, 60));
                break;
            case 1:  // only the first row and column
                coef[i] = (i < 8 || i % 8 == 0) ? jpeg_coef(rng.range(-1000, 1000)) : 0;
                table[i] = int32_t(rng.range(1, 255));
                break;
            case 2:  // dense, large
                coef[i] = jpeg_coef(rng.range(-2048, 2047));
                table[i] = int32_t(rng.range(1, 255));
                break;
            default:  // anything a hostile file can give
                coef[i] = jpeg_coef(rng.range(-32768, 32767));
                table[i] = int32_t(rng.range(0, 65535));
                break;
        }
    }
}

TEST(IdctTest, VariantsMatchThePortableKernelsExactly) {
    const IdctDsp dsp = selected();
    RangeTable rt;
    suite::test::Rng rng(77);
    struct Kernel {
        const char* name;
        jpeg_idct_method variant, portable;
        int w, h;
        bool corner;  // coefficients in rows and columns 0..3 only
    };
    const Kernel kernels[] = {
        {"islow", dsp.islow, dectaval::jpeg_idct_islow, 8, 8, false},
        {"ifast", dsp.ifast, dectaval::jpeg_idct_ifast, 8, 8, false},
        {"16x16", dsp.sized[15][15], dectaval::jpeg_idct_16x16, 16, 16, false},
        {"16x8", dsp.sized[15][7], dectaval::jpeg_idct_16x8, 16, 8, false},
        {"8x16", dsp.sized[7][15], dectaval::jpeg_idct_8x16, 8, 16, false},
        {"islow corner", dsp.islow_corner, dectaval::jpeg_idct_islow, 8, 8, true},
        {"16x16 corner", dsp.corner_16x16, dectaval::jpeg_idct_16x16, 16, 16, true},
    };
    for (const Kernel& k : kernels) {
        for (int n = 0; n < 4000; ++n) {
            jpeg_coef coef[64];
            int32_t table[64];
            random_case(rng, n, coef, table);
            if (k.corner) {
                for (int i = 0; i < 64; ++i) {
                    if (i / 8 >= 4 || i % 8 >= 4) coef[i] = 0;
                }
            }
            Output a(k.w, k.h), b(k.w, k.h);
            k.variant(coef, table, rt.limit, a.rows.data(), 0);
            k.portable(coef, table, rt.limit, b.rows.data(), 0);
            if (n % 2 == 0) {  // the float kernel with a float table of the same values
                float ftable[64];
                for (int i = 0; i < 64; ++i) ftable[i] = float(table[i]) * 0.125f;
                Output fa(8, 8), fb(8, 8);
                dsp.flt(coef, ftable, rt.limit, fa.rows.data(), 0);
                dectaval::jpeg_idct_float(coef, ftable, rt.limit, fb.rows.data(), 0);
                ASSERT_TRUE(fa.untouched_outside());
                for (int i = 0; i < 64; ++i) {
                    ASSERT_EQ(fa.at(i % 8, i / 8), fb.at(i % 8, i / 8)) << "float case " << n;
                }
            }
            ASSERT_TRUE(a.untouched_outside()) << k.name;
            for (int y = 0; y < k.h; ++y) {
                for (int x = 0; x < k.w; ++x) {
                    ASSERT_EQ(a.at(x, y), b.at(x, y))
                        << k.name << " case " << n << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(IdctTest, FlatBlocksAndShortcuts) {
    const IdctDsp dsp = selected();
    RangeTable rt;
    const Tables t(kUnit);
    // A DC-only dequantized value d gives R[((d + 4) >> 3) & 1023] everywhere.
    const FlatCase flats[] = {{0, 128},   {80, 138},  {1020, 255},
                              {-1100, 0}, {-1024, 0}, {1016, 255}};
    for (const FlatCase& f : flats) {
        jpeg_coef coef[64] = {};
        coef[0] = jpeg_coef(f.d);
        Output out(8, 8);
        dsp.islow(coef, t.islow, rt.limit, out.rows.data(), 0);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out.at(i % 8, i / 8), f.sample) << f.d;
    }
    // A single coefficient in row 1 of column 0: the full path for that column equals the
    // double-precision transform within 1.
    jpeg_coef coef[64] = {};
    coef[8] = 100;
    Output out(8, 8);
    dsp.islow(coef, t.islow, rt.limit, out.rows.data(), 0);
    double d[64] = {};
    d[8] = 100;
    int ref[64];
    reference_idct(d, ref);
    for (int i = 0; i < 64; ++i) EXPECT_LE(std::abs(out.at(i % 8, i / 8) - ref[i]), 1);

    // The fast kernel truncates: a workspace value of -1 (dequantized DC -1) gives 127.
    jpeg_coef one[64] = {};
    one[0] = -1;
    int32_t ones[64];
    for (int& v : ones) v = 1;
    Output o2(8, 8);
    dsp.ifast(one, ones, rt.limit, o2.rows.data(), 0);
    EXPECT_EQ(o2.at(3, 3), 127);
    // The float kernel rounds with the 128.5 level shift and clamps through the table.
    float fl[64] = {};
    fl[0] = 1.0f;
    jpeg_coef big[64] = {};
    big[0] = 172;  // 172 / 1 + 128.5 = 300.5 in every row of the intermediate block
    Output o3(8, 8);
    dsp.flt(big, fl, rt.limit, o3.rows.data(), 0);
    EXPECT_EQ(o3.at(0, 0), 255);
    jpeg_coef low[64] = {};
    low[0] = -129;  // -0.5: truncates to 0
    Output o4(8, 8);
    dsp.flt(low, fl, rt.limit, o4.rows.data(), 0);
    EXPECT_EQ(o4.at(7, 7), 0);
}

struct Sized {
    int w, h;
    int peak = 1;  // largest sample error against the double-precision transform
};
// Every output size: those of the power-of-two scalings, then the others of every N/8.
const Sized kSizes[] = {
    {1, 1},      {2, 2},      {4, 4},      {8, 8},    {16, 16},    {2, 1},      {4, 2},
    {8, 4},      {16, 8},     {1, 2},      {2, 4},    {4, 8},      {8, 16},     {3, 3, 2},
    {5, 5, 2},   {6, 6, 2},   {7, 7, 2},   {9, 9, 2}, {10, 10, 2}, {11, 11, 2}, {12, 12, 2},
    {13, 13, 2}, {14, 14, 2}, {15, 15, 2}, {6, 3, 2}, {10, 5, 2},  {12, 6, 2},  {14, 7, 2},
    {3, 6, 2},   {5, 10, 2},  {6, 12, 2},  {7, 14, 2}};

// The scaled inverse transform in double precision: a W x H output from the coefficients of
// rows < min(H, 8) and columns < min(W, 8), sample = (1/8) sum F(u,v) a_u(y) a_v(x) with
// a_0 = 1 and a_k(n) = sqrt(2) cos((2n + 1) k pi / 2N); then level shift and clamp.
int reference_scaled(const double* d, int w, int h, int x, int y) {
    double s = 0;
    for (int u = 0; u < std::min(h, 8); ++u) {
        for (int v = 0; v < std::min(w, 8); ++v) {
            const double au = u ? M_SQRT2 * std::cos((2 * y + 1) * u * M_PI / (2 * h)) : 1;
            const double av = v ? M_SQRT2 * std::cos((2 * x + 1) * v * M_PI / (2 * w)) : 1;
            s += d[8 * u + v] * au * av;
        }
    }
    // Halves round up, as the kernels' rounding terms do.
    const long r = long(std::floor(s / 8 + 0.5)) + 128;
    return int(r < 0 ? 0 : r > 255 ? 255 : r);
}

TEST(IdctTest, ScaledKernelsFollowTheScaledTransform) {
    const IdctDsp dsp = selected();
    RangeTable rt;
    suite::test::Rng rng(21);
    for (const Sized& k : kSizes) {
        const jpeg_idct_method m = dsp.sized[k.w - 1][k.h - 1];
        ASSERT_NE(m, nullptr) << k.w << "x" << k.h;
        int peak = 0;
        double sq = 0, sum = 0;
        for (int n = 0; n < 300; ++n) {
            jpeg_coef coef[64];
            int32_t table[64];
            double d[64];
            for (int i = 0; i < 64; ++i) {
                // Typical dequantized data: large low frequencies, small high ones.
                const int reach = 600 / (1 + i / 8 + i % 8);
                coef[i] = jpeg_coef(rng.range(-reach, reach) / 3);
                table[i] = 3;
                d[i] = coef[i] * 3.0;
            }
            Output out(k.w, k.h);
            m(coef, table, rt.limit, out.rows.data(), 0);
            ASSERT_TRUE(out.untouched_outside()) << k.w << "x" << k.h;
            for (int y = 0; y < k.h; ++y) {
                for (int x = 0; x < k.w; ++x) {
                    const int e = out.at(x, y) - reference_scaled(d, k.w, k.h, x, y);
                    peak = std::max(peak, std::abs(e));
                    sq += e * e;
                    sum += e;
                }
            }
        }
        EXPECT_LE(peak, k.peak) << k.w << "x" << k.h;
        EXPECT_LE(sq / (300.0 * k.w * k.h), 0.06) << k.w << "x" << k.h;
        EXPECT_LE(std::fabs(sum / (300.0 * k.w * k.h)), 0.05) << k.w << "x" << k.h;
    }
}

TEST(IdctTest, DcOnlyBlocksAreFlatAtEverySize) {
    const IdctDsp dsp = selected();
    RangeTable rt;
    const Tables t(kUnit);
    const FlatCase flats[] = {{80, 138}, {1020, 255}, {-1100, 0}, {0, 128}, {-4, 128}, {-5, 127}};
    for (const Sized& k : kSizes) {
        for (const FlatCase& f : flats) {
            jpeg_coef coef[64] = {};
            coef[0] = jpeg_coef(f.d);
            Output out(k.w, k.h);
            dsp.sized[k.w - 1][k.h - 1](coef, t.islow, rt.limit, out.rows.data(), 0);
            for (int y = 0; y < k.h; ++y) {
                for (int x = 0; x < k.w; ++x) {
                    ASSERT_EQ(out.at(x, y), f.sample) << k.w << "x" << k.h << " d " << f.d;
                }
            }
        }
    }
    // Every DC value and multipliers up to the largest, through every kernel of the record
    // (the decoder takes a DC-only block's one sample from the kernel and fills the block).
    struct Kernel {
        jpeg_idct_method m;
        int w, h, form;
    };
    std::vector<Kernel> kernels = {{dsp.islow, 8, 8, 0}, {dsp.ifast, 8, 8, 1}, {dsp.flt, 8, 8, 2}};
    for (const Sized& k : kSizes) kernels.push_back({dsp.sized[k.w - 1][k.h - 1], k.w, k.h, 0});
    for (int q : {1, 3, 255, 65535}) {
        const std::vector<int> qs(64, q);
        const Tables tq(qs.data());
        const void* tables[3] = {tq.islow, tq.fast, tq.flt};
        for (int d = -32768; d <= 32767; d += q == 1 ? 1 : 7) {
            jpeg_coef coef[64] = {};
            coef[0] = jpeg_coef(d);
            for (const Kernel& k : kernels) {
                Output out(k.w, k.h);
                k.m(coef, tables[k.form], rt.limit, out.rows.data(), 0);
                if (k.m == dsp.islow) {
                    ASSERT_EQ(dectaval::jpeg_idct_islow_dc(coef[0], q, rt.limit), out.at(0, 0))
                        << "q " << q << " d " << d;
                }
                for (int y = 0; y < k.h; ++y) {
                    for (int x = 0; x < k.w; ++x) {
                        ASSERT_EQ(out.at(x, y), out.at(0, 0))
                            << k.w << "x" << k.h << " form " << k.form << " q " << q << " d " << d;
                    }
                }
            }
        }
    }
}

TEST(IdctTest, SizedKernelsTakeHostileCoefficients) {
    // Under the sanitizers: coefficients and multipliers at their extremes wrap, never
    // overflow, and the samples stay inside the kernel's area.
    const IdctDsp dsp = selected();
    RangeTable rt;
    suite::test::Rng rng(5);
    for (const Sized& k : kSizes) {
        for (int n = 0; n < 200; ++n) {
            jpeg_coef coef[64];
            int32_t table[64];
            random_case(rng, n % 2 ? 3 : 2, coef, table);
            if (n == 0) {
                for (int i = 0; i < 64; ++i) coef[i] = i % 2 ? -32768 : 32767, table[i] = 65535;
            }
            Output out(k.w, k.h);
            dsp.sized[k.w - 1][k.h - 1](coef, table, rt.limit, out.rows.data(), 0);
            ASSERT_TRUE(out.untouched_outside()) << k.w << "x" << k.h;
        }
    }
}

TEST(IdctTest, ScaledKernelsIgnoreWhatTheirSizeCannotShow) {
    const IdctDsp dsp = selected();
    RangeTable rt;
    const Tables t(kUnit);
    // A coefficient outside the rows and columns a kernel uses changes nothing.
    for (const Sized& k : kSizes) {
        jpeg_coef base[64] = {};
        base[0] = 40;
        base[1] = 12;
        base[8] = -9;
        Output a(k.w, k.h);
        dsp.sized[k.w - 1][k.h - 1](base, t.islow, rt.limit, a.rows.data(), 0);
        for (int i = 0; i < 64; ++i) {
            if (i / 8 < std::min(k.h, 8) && i % 8 < std::min(k.w, 8)) continue;
            jpeg_coef c[64];
            std::memcpy(c, base, sizeof c);
            c[i] = 500;
            Output b(k.w, k.h);
            dsp.sized[k.w - 1][k.h - 1](c, t.islow, rt.limit, b.rows.data(), 0);
            for (int y = 0; y < k.h; ++y) {
                for (int x = 0; x < k.w; ++x) ASSERT_EQ(a.at(x, y), b.at(x, y)) << i;
            }
        }
    }
}

TEST(IdctTest, AanScaleTable) {
    const int16_t* a = jpeg_aan_scales();
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const double sr = r ? M_SQRT2 * std::cos(r * M_PI / 16) : 1;
            const double sc = c ? M_SQRT2 * std::cos(c * M_PI / 16) : 1;
            EXPECT_EQ(a[8 * r + c], std::lround(16384 * sr * sc)) << r << "," << c;
        }
    }
    EXPECT_EQ((1 * a[0] + 2048) >> 12, 4);
    EXPECT_EQ((1 * a[9] + 2048) >> 12, 8);
    EXPECT_EQ((1 * a[63] + 2048) >> 12, 0);
}

}  // namespace
