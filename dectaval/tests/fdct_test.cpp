// Forward DCT kernels and their manager: flat blocks, accuracy against a double-precision
// transform with the kernels' output scaling, forward-inverse round trips, the quantizers and
// the divisor tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dsp/fdct.h"
#include "dsp/idct.h"
#include "jinternal.h"
#include "suite/cpu.h"
#include "support/jpeg_test_util.h"

namespace {

using dectaval::FdctDsp;

// A block of samples, H rows of W, at a nonzero column.
struct Block {
    static constexpr uint32_t kCol = 3;
    jpeg_sample data[16][24] = {};
    jpeg_sample* rows[16];
    Block() {
        for (int r = 0; r < 16; ++r) rows[r] = data[r];
    }
    jpeg_sample& at(int y, int x) { return data[y][kCol + uint32_t(x)]; }
};

struct Size {
    int w, h;
};

// Every size with a kernel, 8x8 (the accurate kernel) included.
std::vector<Size> all_sizes() {
    std::vector<Size> s;
    for (int n = 1; n <= 16; ++n) s.push_back({n, n});
    for (int n = 1; n <= 8; ++n) {
        s.push_back({2 * n, n});
        s.push_back({n, 2 * n});
    }
    return s;
}

std::string name(Size s) {
    return std::to_string(s.w) + "x" + std::to_string(s.h);
}

// The kernels this machine selects (the portable ones under SUITE_PORTABLE_ONLY=1).
FdctDsp dsp(unsigned flags = suite::cpu_flags()) {
    FdctDsp d;
    dectaval::fdct_dsp_init(&d, flags);
    return d;
}

// The coefficients the kernels approximate: (8 / W)(8 / H) sum of (sample - 128) c_u(y) c_v(x),
// c_0 = 1, c_k(n) = sqrt(2) cos((2n + 1) k pi / 2N).
double reference(Block& b, Size s, int u, int v) {
    auto c = [](int k, int n, int N) {
        return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos((2 * n + 1) * k * M_PI / (2.0 * N));
    };
    double sum = 0;
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) sum += (b.at(y, x) - 128.0) * c(u, y, s.h) * c(v, x, s.w);
    }
    return sum * 64.0 / (s.w * s.h);
}

TEST(FdctKernelTest, FlatBlocksGivePureDc) {
    const FdctDsp d = dsp();
    for (Size s : all_sizes()) {
        SCOPED_TRACE(name(s));
        ASSERT_NE(d.sized[s.w - 1][s.h - 1], nullptr);
        for (int p : {0, 1, 127, 128, 200, 254, 255}) {
            SCOPED_TRACE(p);
            Block b;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) b.at(y, x) = jpeg_sample(p);
            int32_t out[64];
            std::fill(out, out + 64, 0x7777);  // unproduced entries must be cleared
            d.sized[s.w - 1][s.h - 1](out, b.rows, Block::kCol);
            if (s.w == 13 && s.h == 13) {
                // Its column factor 6205 lies just above 128/169: one more in magnitude
                // toward the extremes.
                if (p == 255 || p == 0) {
                    EXPECT_EQ(out[0], p ? 8129 : -8193);
                }
                EXPECT_NEAR(out[0], 64 * (p - 128), 1);
            } else {
                EXPECT_EQ(out[0], 64 * (p - 128));
            }
            for (int i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;
            if (s.w == 8 && s.h == 8) {
                d.ifast(out, b.rows, Block::kCol);
                EXPECT_EQ(out[0], 64 * (p - 128));
                float f[64];
                d.flt(f, b.rows, Block::kCol);
                EXPECT_FLOAT_EQ(f[0], float(64 * (p - 128)));
            }
        }
    }
}

TEST(FdctKernelTest, TwoByTwoExample) {
    const FdctDsp d = dsp();
    Block b;
    b.at(0, 0) = 10, b.at(0, 1) = 20, b.at(1, 0) = 30, b.at(1, 1) = 40;
    int32_t out[64];
    d.sized[1][1](out, b.rows, Block::kCol);
    EXPECT_EQ(out[0], -6592);
    EXPECT_EQ(out[8], -640);
    EXPECT_EQ(out[1], -320);
    EXPECT_EQ(out[9], 0);
}

// Scale factors of the fast and floating-point kernels: s[0] = 1, s[k] = sqrt(2) cos(k pi/16).
double aan(int k) {
    return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16);
}

struct Errors {
    double peak = 0, sum = 0;
    int n = 0;
    void add(double e) {
        peak = std::max(peak, std::fabs(e));
        sum += std::fabs(e);
        ++n;
    }
    double mean() const { return sum / n; }
};

TEST(FdctKernelTest, RandomBlocksMatchTheDoubleTransform) {
    const FdctDsp d = dsp();
    std::mt19937 rng(51);
    std::uniform_int_distribution<int> sample(0, 255);
    Errors fast, flt;
    for (Size s : all_sizes()) {
        SCOPED_TRACE(name(s));
        Errors e;
        for (int trial = 0; trial < 300; ++trial) {
            Block b;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) b.at(y, x) = jpeg_sample(sample(rng));
            int32_t out[64], fo[64];
            float ff[64];
            d.sized[s.w - 1][s.h - 1](out, b.rows, Block::kCol);
            const bool eight = s.w == 8 && s.h == 8;
            if (eight) {
                d.ifast(fo, b.rows, Block::kCol);
                d.flt(ff, b.rows, Block::kCol);
            }
            for (int u = 0; u < std::min(s.h, 8); ++u) {
                for (int v = 0; v < std::min(s.w, 8); ++v) {
                    const double ref = reference(b, s, u, v);
                    e.add(out[8 * u + v] - ref);
                    if (eight) {
                        fast.add(fo[8 * u + v] / (aan(u) * aan(v)) - ref);
                        flt.add(ff[8 * u + v] / (aan(u) * aan(v)) - ref);
                    }
                }
            }
        }
        EXPECT_LE(e.peak, 3.0);
        EXPECT_LT(e.mean(), 0.5);
    }
    EXPECT_LT(flt.mean(), 0.05);
    // The fast kernel's 8-bit constants and truncations: bounds measured once (peak 37.8,
    // mean 2.6 on this data), with a margin.
    EXPECT_LT(fast.peak, 40.0);
    EXPECT_LT(fast.mean(), 3.0);
}

TEST(FdctKernelTest, VariantsMatchThePortableKernelsExactly) {
    const FdctDsp d = dsp(), portable = dsp(0);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> sample(0, 255);
    for (Size s : all_sizes()) {
        SCOPED_TRACE(name(s));
        for (int trial = 0; trial < 2000; ++trial) {
            Block b;
            for (int y = 0; y < s.h; ++y) {
                for (int x = 0; x < s.w; ++x) {
                    // Noise, and the extremes every few blocks.
                    b.at(y, x) = jpeg_sample(trial % 7 == 0 ? ((x ^ y) & 1) * 255 : sample(rng));
                }
            }
            int32_t a[64], p[64];
            d.sized[s.w - 1][s.h - 1](a, b.rows, Block::kCol);
            portable.sized[s.w - 1][s.h - 1](p, b.rows, Block::kCol);
            ASSERT_EQ(std::memcmp(a, p, sizeof a), 0) << trial;
            if (s.w == 8 && s.h == 8) {
                d.islow(a, b.rows, Block::kCol);
                portable.islow(p, b.rows, Block::kCol);
                ASSERT_EQ(std::memcmp(a, p, sizeof a), 0) << trial;
            }
        }
    }
}

TEST(FdctKernelTest, VariantQuantizerMatchesThePortableOne) {
    const FdctDsp d = dsp(), portable = dsp(0);
    std::mt19937 rng(5);
    // Divisors of both integer forms: 8 x 1..32767, and the fast kernel's up to 2^20.
    const int32_t divisors[] = {1, 2, 3, 8, 9, 16, 24, 511, 8 * 99, 8 * 255, 8 * 32767, 1 << 20};
    for (int trial = 0; trial < 20000; ++trial) {
        alignas(32) int32_t work[64], div[64];
        for (int i = 0; i < 64; ++i) {
            const int32_t q = divisors[rng() % std::size(divisors)];
            // Multiples inside the kernels' range of +-2^17.
            const int32_t kmax = std::min<int32_t>(20, ((1 << 17) - q) / q);
            const int32_t k = int32_t(rng() % uint32_t(2 * kmax + 1)) - kmax;
            switch (rng() % 4) {
                case 0:  // a tie: half a step past a multiple
                    work[i] = k * q + (k < 0 ? -(q >> 1) : q >> 1);
                    break;
                case 1:  // an exact multiple, or just beside one
                    work[i] = k * q + int32_t(rng() % 3) - 1;
                    break;
                default: {  // anywhere in the kernels' range that quantizes to 16 bits
                    const int32_t range = int32_t(std::min<int64_t>(1 << 17, int64_t{q} << 14));
                    work[i] = int32_t(rng() % uint32_t(2 * range)) - range;
                    break;
                }
            }
            div[i] = q;
        }
        jpeg_block a, p;
        d.quantize(work, div, a);
        portable.quantize(work, div, p);
        ASSERT_EQ(std::memcmp(a, p, sizeof a), 0) << trial;
    }
}

// A block of the frequencies a W x H transform keeps (at most 8 per direction), so that the
// inverse kernel can give it back.
void low_frequency_block(Block& b, Size s, std::mt19937& rng) {
    std::uniform_real_distribution<double> amp(-1.0, 1.0);
    double a[8][8];
    for (auto& row : a)
        for (double& x : row) x = amp(rng);
    const int ku = std::min(s.h, 8), kv = std::min(s.w, 8);
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            double v = 0;
            for (int u = 0; u < ku; ++u)
                for (int w = 0; w < kv; ++w)
                    v += a[u][w] * std::cos((2 * y + 1) * u * M_PI / (2.0 * s.h)) *
                         std::cos((2 * x + 1) * w * M_PI / (2.0 * s.w));
            b.at(y, x) = jpeg_sample(std::lround(128 + 120 * v / (ku * kv)));
        }
    }
}

TEST(FdctKernelTest, ForwardThenInverseGivesTheBlockBack) {
    const FdctDsp d = dsp();
    dectaval::IdctDsp inv;
    dectaval::idct_dsp_init(&inv, 0);
    jpeg_sample range[kRangeLimitTableSize];
    const jpeg_sample* limit = jpeg_fill_range_limit(range);
    int32_t ones[64];
    std::fill(ones, ones + 64, 1);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(0, 255);
    for (Size s : all_sizes()) {
        const jpeg_idct_method idct = inv.sized[s.w - 1][s.h - 1];
        if (!idct) continue;  // an output size the decoder has no kernel for
        SCOPED_TRACE(name(s));
        for (int trial = 0; trial < 100; ++trial) {
            Block b;
            if (s.w <= 8 && s.h <= 8) {
                for (int y = 0; y < s.h; ++y)
                    for (int x = 0; x < s.w; ++x) b.at(y, x) = jpeg_sample(sample(rng));
            } else {
                low_frequency_block(b, s, rng);
            }
            int32_t out[64];
            d.sized[s.w - 1][s.h - 1](out, b.rows, Block::kCol);
            jpeg_block coef;
            for (int i = 0; i < 64; ++i) coef[i] = jpeg_coef(std::lround(out[i] / 8.0));
            jpeg_sample back[16][16];
            jpeg_sample* rows[16];
            for (int r = 0; r < 16; ++r) rows[r] = back[r];
            idct(coef, ones, limit, rows, 0);
            int peak = 0;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    peak = std::max(peak, std::abs(back[y][x] - b.at(y, x)));
            ASSERT_LE(peak, 3) << trial;
        }
    }
}

// ---- The manager.

using jpeg_test::Compressor;

// A grayscale compressor with one component of the given size and table, its manager built.
void prepare(Compressor& c, int w, int h, int method) {
    c.cinfo.in_color_space = JCS_GRAYSCALE;
    c.cinfo.input_components = 1;
    jpeg_set_defaults(&c.cinfo);
    std::memcpy(&c.cinfo.dct_method, &method, sizeof method);  // any int a C caller may store
    c.cinfo.comp_info[0].component_index = 0;
    c.cinfo.comp_info[0].DCT_h_scaled_size = w;
    c.cinfo.comp_info[0].DCT_v_scaled_size = h;
    jinit_forward_dct(&c.cinfo);
}

// Runs forward_DCT of component ci on a block.
void transform(Compressor& c, int ci, Block& b, jpeg_block out) {
    jpeg_block_row row = reinterpret_cast<jpeg_block_row>(out);
    c.cinfo.fdct->forward_DCT[ci](&c.cinfo, &c.cinfo.comp_info[ci], b.rows, row, 0, Block::kCol, 1);
}

void set_table(Compressor& c, int t, uint16_t v) {
    for (uint16_t& q : c.cinfo.quant_tbl_ptrs[t]->quantval) q = v;
}

TEST(FdctManagerTest, IntegerQuantizerRoundsToNearestTiesAway) {
    // The 1x1 kernel gives 64 (p - 128); table value 64 makes the divisor 512, so sample
    // 128 + v is quantized as v against the divisor 8.
    struct Case {
        int v;
        jpeg_coef expect;
    };
    const Case cases[] = {{12, 2}, {-12, -2}, {11, 1}, {3, 0}, {-4, -1}, {4, 1}, {-3, 0}};
    Compressor c;
    prepare(c, 1, 1, JDCT_ISLOW);
    set_table(c, 0, 64);
    c.cinfo.fdct->start_pass(&c.cinfo);
    for (const Case& k : cases) {
        Block b;
        b.at(0, 0) = jpeg_sample(128 + k.v);
        jpeg_block out;
        transform(c, 0, b, out);
        EXPECT_EQ(out[0], k.expect) << k.v;
    }
}

TEST(FdctManagerTest, FloatQuantizerRoundsTiesUp) {
    // A flat 8x8 block of value p gives the float DC 64 (p - 128); table value q gives the
    // divisor 1 / (8 q): product 8 (p - 128) / q. With q = 16: p = 133 -> 2.5, p = 123 -> -2.5.
    Compressor c;
    prepare(c, 8, 8, JDCT_FLOAT);
    set_table(c, 0, 16);
    c.cinfo.fdct->start_pass(&c.cinfo);
    for (auto [p, expect] : {std::pair{133, 3}, {123, -2}, {128, 0}}) {
        Block b;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) b.at(y, x) = jpeg_sample(p);
        jpeg_block out;
        transform(c, 0, b, out);
        EXPECT_EQ(out[0], expect) << p;
        for (int i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0);
    }
}

TEST(FdctManagerTest, Errors) {
    struct Case {
        const char* what;
        int w, h, method, table;
        bool null_table;
        int code, parm0;
    };
    const Case cases[] = {
        {"table 2 undefined", 8, 8, JDCT_ISLOW, 2, true, JERR_NO_QUANT_TABLE, 2},
        {"table 5", 8, 8, JDCT_ISLOW, 5, false, JERR_NO_QUANT_TABLE, 5},
        {"table -1", 8, 8, JDCT_ISLOW, -1, false, JERR_NO_QUANT_TABLE, -1},
        {"method 7", 8, 8, 7, 0, false, JERR_NOT_COMPILED, 0},
        {"3x5", 3, 5, JDCT_ISLOW, 0, false, JERR_BAD_DCTSIZE, 3},
        {"17x17", 17, 17, JDCT_ISLOW, 0, false, JERR_BAD_DCTSIZE, 17},
        {"0x0", 0, 0, JDCT_ISLOW, 0, false, JERR_BAD_DCTSIZE, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Compressor c;
        prepare(c, k.w, k.h, k.method);
        c.cinfo.comp_info[0].quant_tbl_no = k.table;
        if (k.null_table) c.cinfo.quant_tbl_ptrs[2] = nullptr;
        const int code =
            jpeg_test::catch_error(c.trap, [&] { c.cinfo.fdct->start_pass(&c.cinfo); });
        EXPECT_EQ(code, k.code);
        if (k.code != JERR_NOT_COMPILED) {
            EXPECT_EQ(c.cinfo.err->msg_parm.i[0], k.parm0);
        }
    }
}

TEST(FdctManagerTest, SharedTableServesEachForm) {
    // Component 0 is 8x8 under the fast method (form 1), component 1 is 4x4 (form 0), both on
    // table 0: each must be quantized with its own divisors.
    Compressor c;
    c.cinfo.in_color_space = JCS_YCbCr;
    c.cinfo.input_components = 3;
    jpeg_set_defaults(&c.cinfo);
    c.cinfo.dct_method = JDCT_IFAST;
    for (int ci = 0; ci < 3; ++ci) c.cinfo.comp_info[ci].component_index = ci;
    for (int ci : {0, 2}) {
        c.cinfo.comp_info[ci].DCT_h_scaled_size = c.cinfo.comp_info[ci].DCT_v_scaled_size = 8;
    }
    c.cinfo.comp_info[1].DCT_h_scaled_size = c.cinfo.comp_info[1].DCT_v_scaled_size = 4;
    c.cinfo.comp_info[1].quant_tbl_no = 0;
    set_table(c, 0, 2);
    jinit_forward_dct(&c.cinfo);
    c.cinfo.fdct->start_pass(&c.cinfo);
    // A horizontal ramp: its first AC coefficient is large, and scaled by s[1] in the fast
    // kernel's output, which only the form 1 divisor removes.
    Block b;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) b.at(y, x) = jpeg_sample(60 + 16 * x);
    for (int ci : {0, 1}) {
        const Size s = ci == 0 ? Size{8, 8} : Size{4, 4};
        jpeg_block out;
        transform(c, ci, b, out);
        // Table value 2: coefficient = reference / 16.
        EXPECT_NEAR(out[1], reference(b, s, 0, 1) / 16, 2.0) << ci;
        EXPECT_NEAR(out[0], reference(b, s, 0, 0) / 16, 1.0) << ci;
    }
}

TEST(FdctManagerTest, ZeroTableValueCountsAsOne) {
    Compressor c;
    prepare(c, 1, 1, JDCT_ISLOW);
    set_table(c, 0, 0);
    c.cinfo.fdct->start_pass(&c.cinfo);
    Block b;
    b.at(0, 0) = 200;  // DC 4608, divisor 8
    jpeg_block out;
    transform(c, 0, b, out);
    EXPECT_EQ(out[0], 576);
}

}  // namespace
