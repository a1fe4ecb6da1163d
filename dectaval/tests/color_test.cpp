// Colour conversion and upsampling kernels: every variant equals the portable one on rows of
// every length, with guard bytes, and on every chroma pair; the conversion's reference values.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/color.h"
#include "jinternal.h"
#include "suite/cpu.h"
#include "suite/test_support.h"

namespace {

using dectaval::ColorDsp;

struct Range {
    jpeg_sample bytes[kRangeLimitTableSize];
    const jpeg_sample* limit = jpeg_fill_range_limit(bytes);
};

ColorDsp selected() {
    ColorDsp dsp;
    dectaval::color_dsp_init(&dsp, suite::cpu_flags());
    return dsp;
}

TEST(ColorTest, VariantsMatchThePortableRows) {
    const ColorDsp dsp = selected();
    dectaval::YccTables t;
    dectaval::build_ycc_tables(&t);
    Range rt;
    suite::test::Rng rng(8);
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 130; ++w) widths.push_back(w);
    widths.push_back(4001);
    for (uint32_t w : widths) {
        std::vector<jpeg_sample> y = rng.bytes(w), cb = rng.bytes(w), cr = rng.bytes(w);
        // Extremes on purpose: saturation at both ends.
        if (w > 4) {
            y[0] = 0;
            cr[0] = 0;
            y[1] = 255;
            cr[1] = 255;
            cb[2] = 255;
            cb[3] = 0;
        }
        struct Row {
            const char* name;
            dectaval::YccRowFn variant, portable;
        };
        const Row rows[] = {{"ycc_rgb", dsp.ycc_rgb, dectaval::ycc_rgb_row},
                            {"h2v1_merged", dsp.h2v1_merged, dectaval::h2v1_merged_row}};
        for (const Row& r : rows) {
            suite::test::GuardedBuffer a(w * 3), b(w * 3);
            r.variant(&t, rt.limit, y.data(), cb.data(), cr.data(), a.data(), w);
            r.portable(&t, rt.limit, y.data(), cb.data(), cr.data(), b.data(), w);
            ASSERT_TRUE(a.intact()) << r.name << " " << w;
            ASSERT_EQ(std::vector<uint8_t>(a.data(), a.data() + w * 3),
                      std::vector<uint8_t>(b.data(), b.data() + w * 3))
                << r.name << " " << w;
        }
        // Expansion writes whole pairs: an odd width takes one more sample.
        const uint32_t out_w = w + (w & 1);
        suite::test::GuardedBuffer a(out_w), b(out_w);
        dsp.h2v1_expand(y.data(), a.data(), w);
        dectaval::h2v1_expand_row(y.data(), b.data(), w);
        ASSERT_TRUE(a.intact()) << w;
        for (uint32_t i = 0; i < w; ++i) {
            ASSERT_EQ(a.data()[i], b.data()[i]) << w;
            ASSERT_EQ(a.data()[i], y[i / 2]) << w;
        }
    }
    // Every chroma pair, with luma samples that saturate either way, mid-gray and random ones.
    const uint32_t n = 3 * 65536;
    std::vector<jpeg_sample> y(n), cb(n), cr(n);
    for (uint32_t i = 0; i < n; ++i) {
        cb[i] = jpeg_sample(i >> 8);
        cr[i] = jpeg_sample(i);
        y[i] = i < 65536 ? jpeg_sample(i & 1 ? 255 : 0) : i < 2 * 65536 ? 128 : rng.bytes(1)[0];
    }
    for (bool merged : {false, true}) {  // merged rows read chroma at half width
        std::vector<jpeg_sample> a(3 * size_t(n)), b(3 * size_t(n));
        const auto variant = merged ? dsp.h2v1_merged : dsp.ycc_rgb;
        const auto portable = merged ? dectaval::h2v1_merged_row : dectaval::ycc_rgb_row;
        variant(&t, rt.limit, y.data(), cb.data(), cr.data(), a.data(), n);
        portable(&t, rt.limit, y.data(), cb.data(), cr.data(), b.data(), n);
        ASSERT_TRUE(a == b) << merged;
    }
}

TEST(ColorTest, ReferenceValues) {
    dectaval::YccTables t;
    dectaval::build_ycc_tables(&t);
    Range rt;
    struct Case {
        int y, cb, cr;
        int r, g, b;
    };
    const Case cases[] = {
        {128, 128, 128, 128, 128, 128},
        {255, 0, 255, 255, 208, 28},    // red 255 + 178 clamps, blue 255 - 227
        {128, 128, 255, 255, 37, 128},  // red 128 + 178 = 306 clamps to 255
        {0, 128, 0, 0, 91, 0},
    };
    for (const Case& c : cases) {
        const jpeg_sample y[2] = {jpeg_sample(c.y), jpeg_sample(c.y)};
        const jpeg_sample cb[2] = {jpeg_sample(c.cb), jpeg_sample(c.cb)};
        const jpeg_sample cr[2] = {jpeg_sample(c.cr), jpeg_sample(c.cr)};
        jpeg_sample out[6];
        dectaval::ycc_rgb_row(&t, rt.limit, y, cb, cr, out, 1);
        EXPECT_EQ(out[0], c.r) << c.y << "," << c.cb << "," << c.cr;
        EXPECT_EQ(out[1], c.g) << c.y << "," << c.cb << "," << c.cr;
        EXPECT_EQ(out[2], c.b) << c.y << "," << c.cb << "," << c.cr;
        // The merged row gives the same pixel twice from one chroma pair.
        jpeg_sample merged[6];
        dectaval::h2v1_merged_row(&t, rt.limit, y, cb, cr, merged, 2);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(merged[k], out[k]);
            EXPECT_EQ(merged[3 + k], out[k]);
        }
    }
}

}  // namespace
