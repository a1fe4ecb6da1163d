// The compressor's input side: colour converters against the JFIF equations and the listed
// colour vectors, converter and downsampler choice errors, the downsampling methods with
// their biases, smoothing and right-edge replication.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/ccolor.h"
#include "jinternal.h"
#include "suite/cpu.h"
#include "support/jpeg_test_util.h"

namespace {

using jpeg_test::catch_error;
using jpeg_test::Compressor;

// Walks all 256 * 256 * 256 colours, one row of 256 blues for each red and green, and folds the
// three planes into a single worst deviation. A failure therefore shows how far off the rows are,
// but not for which colour.
TEST(CompressColorTest, EveryRgbColourWithinOneOfTheJfifEquations) {
    dectaval::RgbYccTable t;
    dectaval::build_rgb_ycc_table(&t);
    std::vector<jpeg_sample> in(256 * 3), y(256), cb(256), cr(256);
    double worst = 0;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                in[3 * b] = jpeg_sample(r), in[3 * b + 1] = jpeg_sample(g);
                in[3 * b + 2] = jpeg_sample(b);
            }
            dectaval::rgb_ycc_row(&t, in.data(), y.data(), cb.data(), cr.data(), 256);
            for (int b = 0; b < 256; ++b) {
                const double ey = 0.299 * r + 0.587 * g + 0.114 * b;
                const double ecb = -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
                const double ecr = 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
                // Pure red gives Cr = 0.5 * 255 + 128 = 255.5, more than a sample can hold, so the
                // reference is capped at 255. Cb reaches the same 255.5 for pure blue and is
                // compared uncapped, where an output of 255 is 0.5 away and still within the
                // limit.
                worst = std::max({worst, std::fabs(y[b] - ey), std::fabs(cb[b] - ecb),
                                  std::fabs(cr[b] - std::min(ecr, 255.0))});
            }
        }
    }
    EXPECT_LE(worst, 1.0);
}

// One table of kernels is filled for the CPU's flags and one for flags 0, and both get the same
// input. The results must be equal bit for bit, a stricter demand than the tolerance of 1 above,
// so files do not depend on the machine.
TEST(CompressColorTest, VariantsMatchThePortableRowsExactly) {
    dectaval::CompressColorDsp d, portable;
    dectaval::compress_color_dsp_init(&d, suite::cpu_flags());
    dectaval::compress_color_dsp_init(&portable, 0);
    dectaval::RgbYccTable t;
    dectaval::build_rgb_ycc_table(&t);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> sample(0, 255);
    // The widths lie on and beside multiples of 8 and 16, so a kernel that takes several samples
    // at a time is left with tails of different lengths, and with rows shorter than one step.
    for (uint32_t width : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 63u, 100u, 257u}) {
        SCOPED_TRACE(width);
        // Exact-size buffers, so that the sanitizers see any read or write past a row.
        std::vector<jpeg_sample> in(3 * width), a(2 * width), b(2 * width);
        // Widths divisible by 3 (9, 15, 33 and 63) get nothing but 0 and 255, which drives the
        // sums to their extremes; the other widths get the full range.
        for (jpeg_sample& v : in)
            v = jpeg_sample(width % 3 == 0 ? (sample(rng) & 1) * 255 : sample(rng));
        std::vector<jpeg_sample> y1(width), cb1(width), cr1(width), y2(width), cb2(width),
            cr2(width);
        d.rgb_ycc(&t, in.data(), y1.data(), cb1.data(), cr1.data(), width);
        portable.rgb_ycc(&t, in.data(), y2.data(), cb2.data(), cr2.data(), width);
        EXPECT_EQ(y1, y2);
        EXPECT_EQ(cb1, cb2);
        EXPECT_EQ(cr1, cr2);
        for (jpeg_sample& v : a) v = jpeg_sample(sample(rng));
        for (jpeg_sample& v : b) v = jpeg_sample(sample(rng));
        std::vector<jpeg_sample> o1(width), o2(width);
        // The width passed to the downsampling kernels counts output samples, which is why a and b
        // hold 2 * width each.
        d.h2v1(a.data(), o1.data(), width);
        portable.h2v1(a.data(), o2.data(), width);
        EXPECT_EQ(o1, o2);
        d.h2v2(a.data(), b.data(), o1.data(), width);
        portable.h2v2(a.data(), b.data(), o2.data(), width);
        EXPECT_EQ(o1, o2);
    }
}

// A compressor with the colour spaces and component count set, its converter built.
struct Converter {
    Compressor c;
    // Holds 0 or the error code that jinit_color_converter raised. convert() may be called only
    // when it is 0, since a refused choice leaves no converter to run.
    int code = 0;
    Converter(jpeg_colorspace in, int in_components, jpeg_colorspace out, int out_components,
              int transform = JCT_NONE) {
        c.cinfo.in_color_space = in;
        c.cinfo.input_components = in_components;
        c.cinfo.jpeg_color_space = out;
        c.cinfo.num_components = out_components;
        // The error table passes 2 as a transform. Copying the bytes avoids converting a number to
        // an enum that may not cover it, and needs the field to be at least as large as an int.
        std::memcpy(&c.cinfo.color_transform, &transform, sizeof transform);  // any int
        c.cinfo.image_width = 1;
        code = catch_error(c.trap, [&] { jinit_color_converter(&c.cinfo); });
    }
    // Converts one pixel; returns its planes.
    std::vector<int> convert(std::vector<jpeg_sample> pixel) {
        // In libjpeg's converter interface start_pass precedes the first color_convert, which is
        // where a method can build its tables.
        c.cinfo.cconvert->start_pass(&c.cinfo);
        jpeg_sample planes[4][1] = {};
        jpeg_sample* rows[4] = {planes[0], planes[1], planes[2], planes[3]};
        // Three levels are needed: image[k] is the row list of component k, its single entry
        // rows[k] points at planes[k], and that holds one sample. The width of 1 set in the
        // constructor keeps the converter inside these arrays.
        jpeg_sample** image[4] = {&rows[0], &rows[1], &rows[2], &rows[3]};
        jpeg_sample* in = pixel.data();
        c.cinfo.cconvert->color_convert(&c.cinfo, &in, image, 0, 1);
        std::vector<int> out;
        for (int k = 0; k < c.cinfo.num_components; ++k) out.push_back(planes[k][0]);
        return out;
    }
};

TEST(CompressColorTest, ColourVectors) {
    struct Case {
        jpeg_colorspace in;
        int in_n;
        jpeg_colorspace out;
        int out_n;
        int transform;
        std::vector<jpeg_sample> pixel;
        std::vector<int> expect;
    };
    // Subtracting green wraps modulo 256 around 128: red 10 - 200 + 128 = -62 is stored as 194 and
    // blue 30 - 200 + 128 = -42 as 214. For YCCK the three inks are inverted first, so 0, 0, 0
    // becomes white with Y 255, and K passes through as 40.
    const Case cases[] = {
        {JCS_RGB, 3, JCS_YCbCr, 3, JCT_NONE, {255, 0, 0}, {76, 85, 255}},
        {JCS_RGB, 3, JCS_YCbCr, 3, JCT_NONE, {255, 255, 255}, {255, 128, 128}},
        {JCS_RGB, 3, JCS_YCbCr, 3, JCT_NONE, {0, 0, 0}, {0, 128, 128}},
        {JCS_RGB, 3, JCS_RGB, 3, JCT_SUBTRACT_GREEN, {10, 200, 30}, {194, 200, 214}},
        {JCS_RGB, 3, JCS_RGB, 3, JCT_NONE, {10, 200, 30}, {10, 200, 30}},
        {JCS_CMYK, 4, JCS_YCCK, 4, JCT_NONE, {0, 0, 0, 40}, {255, 128, 128, 40}},
        {JCS_CMYK, 4, JCS_CMYK, 4, JCT_NONE, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {JCS_RGB, 3, JCS_GRAYSCALE, 1, JCT_NONE, {255, 0, 0}, {76}},
        {JCS_YCbCr, 3, JCS_GRAYSCALE, 1, JCT_NONE, {90, 1, 2}, {90}},
        {JCS_YCbCr, 3, JCS_YCbCr, 3, JCT_NONE, {90, 1, 2}, {90, 1, 2}},
        {JCS_UNKNOWN, 2, JCS_UNKNOWN, 2, JCT_NONE, {7, 9}, {7, 9}},
    };
    for (const Case& k : cases) {
        Converter cv(k.in, k.in_n, k.out, k.out_n, k.transform);
        ASSERT_EQ(cv.code, 0);
        EXPECT_EQ(cv.convert(k.pixel), k.expect) << k.in << " " << k.out;
    }
}

TEST(CompressColorTest, ConverterChoiceErrors) {
    struct Case {
        jpeg_colorspace in;
        int in_n;
        jpeg_colorspace out;
        int out_n;
        int transform;
        int code;
    };
    // The cases separate three refusals: a component count that does not fit the input space, one
    // that does not fit the output space, and a pair or transform with no conversion although the
    // counts fit their spaces, such as CMYK to YCbCr.
    const Case cases[] = {
        {JCS_RGB, 4, JCS_YCbCr, 3, JCT_NONE, JERR_BAD_IN_COLORSPACE},
        {JCS_GRAYSCALE, 3, JCS_GRAYSCALE, 1, JCT_NONE, JERR_BAD_IN_COLORSPACE},
        {JCS_UNKNOWN, 0, JCS_UNKNOWN, 0, JCT_NONE, JERR_BAD_IN_COLORSPACE},
        {JCS_RGB, 3, JCS_YCbCr, 3, JCT_SUBTRACT_GREEN, JERR_CONVERSION_NOTIMPL},
        {JCS_RGB, 3, JCS_RGB, 3, 2, JERR_CONVERSION_NOTIMPL},
        {JCS_RGB, 3, JCS_YCbCr, 4, JCT_NONE, JERR_BAD_J_COLORSPACE},
        {JCS_CMYK, 4, JCS_YCbCr, 3, JCT_NONE, JERR_CONVERSION_NOTIMPL},
        {JCS_RGB, 3, JCS_YCCK, 4, JCT_NONE, JERR_CONVERSION_NOTIMPL},
        {JCS_UNKNOWN, 3, JCS_UNKNOWN, 2, JCT_NONE, JERR_CONVERSION_NOTIMPL},
    };
    for (const Case& k : cases) {
        Converter cv(k.in, k.in_n, k.out, k.out_n, k.transform);
        EXPECT_EQ(cv.code, k.code) << k.in << " " << k.in_n << " " << k.out;
    }
}

// ---- Downsampling.

// Planes of `rows` rows (plus one context row above and below) of `stride` samples.
struct Planes {
    // Wider than any image here, because the downsampler works on whole output blocks: 8 output
    // columns at a ratio of 4 to 1 cover 32 input columns even when the image has 8.
    static constexpr int kStride = 64;
    std::vector<std::vector<jpeg_sample>> data;
    // Points into the inner vectors of data, so a copied object would still refer to the rows of
    // the first one. Rows run from -1 to n, the last being the context row below.
    std::vector<jpeg_sample*> rows;
    Planes(int n, jpeg_sample fill = 0)
        : data(size_t(n) + 2, std::vector<jpeg_sample>(kStride, fill)) {
        for (auto& r : data) rows.push_back(r.data());
    }
    jpeg_sample_array array() { return rows.data() + 1; }  // row -1 is the context row above
};

// A compressor with the components' sampling factors and block sizes set up for the
// downsampler.
struct Sampling {
    Compressor c;
    // The compressor's comp_info points at this array, so the object has to stay where it was
    // built.
    jpeg_component_info comps[3] = {};
    int code = 0;
    Sampling(std::vector<std::pair<int, int>> factors, uint32_t width, int smoothing = 0,
             int chroma_dct_h = 8) {
        c.cinfo.num_components = int(factors.size());
        c.cinfo.comp_info = comps;
        c.cinfo.image_width = width;
        c.cinfo.smoothing_strength = smoothing;
        c.cinfo.min_DCT_h_scaled_size = c.cinfo.min_DCT_v_scaled_size = 8;
        // The maxima must be complete before the loop over the components, because each
        // component's width is scaled by the largest horizontal factor.
        int hmax = 1, vmax = 1;
        for (auto [h, v] : factors) hmax = std::max(hmax, h), vmax = std::max(vmax, v);
        c.cinfo.max_h_samp_factor = hmax;
        c.cinfo.max_v_samp_factor = vmax;
        for (size_t i = 0; i < factors.size(); ++i) {
            jpeg_component_info& k = comps[i];
            k.component_index = int(i);
            k.h_samp_factor = factors[i].first;
            k.v_samp_factor = factors[i].second;
            k.DCT_h_scaled_size = i ? chroma_dct_h : 8;
            k.DCT_v_scaled_size = 8;
            // Rounds up twice: a 5 pixel image with factors 1 of 2 has (5 + 1) / 2 = 3 chroma
            // columns, and those take (3 + 7) / 8 = 1 block.
            const uint32_t comp_width =
                (width * uint32_t(k.h_samp_factor) + uint32_t(hmax) - 1) / uint32_t(hmax);
            k.width_in_blocks = (comp_width + 7) / 8;
        }
        code = catch_error(c.trap, [&] { jinit_downsampler(&c.cinfo); });
    }
};

TEST(DownsampleTest, ChoiceErrorsAndTheSmoothingTrace) {
    {
        // A ratio of 3 to 2 is not a whole number, so no box of input samples maps onto one output
        // sample.
        Sampling s({{3, 1}, {2, 1}}, 16);
        EXPECT_EQ(s.code, JERR_FRACT_SAMPLE_NOTIMPL);
    }
    {
        // No component is set up here, so the refusal has to come from the flag alone.
        Compressor c;
        c.cinfo.cosited_sampling = 1;
        EXPECT_EQ(catch_error(c.trap, [&] { jinit_downsampler(&c.cinfo); }), JERR_CCIR601_NOTIMPL);
    }
    {
        // 2x1 chroma cannot be smoothed: trace 101 at level 0.
        Sampling s({{2, 1}, {1, 1}, {1, 1}}, 16, 10);
        ASSERT_EQ(s.code, 0);
        // Both chroma components meet the restriction, yet one trace is expected: the message is
        // given once per setup, not once per component.
        EXPECT_EQ(std::count(s.c.trap.traces.begin(), s.c.trap.traces.end(), JTRC_SMOOTH_NOTIMPL),
                  1);
    }
    {
        // The chroma reduced by a 16x8 block instead: full size, smoothed, no trace.
        Sampling s({{2, 1}, {1, 1}, {1, 1}}, 16, 10, 16);
        // The factor 1 times a block of 16 / 8 gives 2, the same as the largest factor, so nothing
        // is left for the downsampler to reduce and the full-size smoothing applies.
        ASSERT_EQ(s.code, 0);
        EXPECT_EQ(std::count(s.c.trap.traces.begin(), s.c.trap.traces.end(), JTRC_SMOOTH_NOTIMPL),
                  0);
        EXPECT_TRUE(s.c.cinfo.downsample->need_context_rows);
    }
}

TEST(DownsampleTest, MethodsBiasesAndRightEdge) {
    // 4:2:0, 5 pixels wide: the output has width_in_blocks * 8 columns; missing input
    // columns repeat the fifth pixel.
    Sampling s({{2, 2}, {1, 1}}, 5);
    ASSERT_EQ(s.code, 0);
    EXPECT_FALSE(s.c.cinfo.downsample->need_context_rows);
    Planes in0(2), in1(2), out0(2), out1(1);
    const jpeg_sample row0[5] = {10, 11, 20, 22, 7}, row1[5] = {12, 13, 21, 23, 9};
    // Columns from 5 on stay 0 in both inputs. An average that read them, rather than the repeated
    // fifth pixel, would come out too low.
    for (Planes* p : {&in0, &in1}) {
        std::memcpy(p->array()[0], row0, 5);
        std::memcpy(p->array()[1], row1, 5);
    }
    jpeg_sample_array ins[2] = {in0.array(), in1.array()};
    jpeg_sample_array outs[2] = {out0.array(), out1.array()};
    s.c.cinfo.downsample->downsample(&s.c.cinfo, ins, 0, outs, 0);
    // Luma full size: copied and widened to 8 columns.
    const jpeg_sample luma[8] = {10, 11, 20, 22, 7, 7, 7, 7};
    EXPECT_EQ(std::memcmp(out0.array()[0], luma, 8), 0);
    // Chroma h2v2: (sum + 1, 2, 1, 2 ...) >> 2 over 2x2 groups, 8 output columns.
    const int expect[8] = {(10 + 11 + 12 + 13 + 1) >> 2, (20 + 22 + 21 + 23 + 2) >> 2,
                           (7 + 7 + 9 + 9 + 1) >> 2,     (7 + 7 + 9 + 9 + 2) >> 2,
                           (7 + 7 + 9 + 9 + 1) >> 2,     (7 + 7 + 9 + 9 + 2) >> 2,
                           (7 + 7 + 9 + 9 + 1) >> 2,     (7 + 7 + 9 + 9 + 2) >> 2};
    // Worked out, the row is 47 >> 2 = 11, 88 >> 2 = 22, and then 8 in the six columns that lie on
    // or past the right edge.
    for (int j = 0; j < 8; ++j) EXPECT_EQ(out1.array()[0][j], expect[j]) << j;
}

TEST(DownsampleTest, RowKernelBiasesAlternate) {
    const jpeg_sample in[8] = {1, 2, 1, 2, 1, 2, 1, 2};  // every pair sums to 3
    jpeg_sample out[4];
    // The bias alternates 0, 1 along the row: 3 >> 1 = 1 and 4 >> 1 = 2, so halves are rounded
    // down and up in turn and a flat area does not drift.
    dectaval::h2v1_down_row(in, out, 4);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{1, 2, 1, 2}));
    const jpeg_sample b[8] = {1, 1, 1, 1, 1, 1, 1, 1};  // groups of four sum to 5
    // Sums of 5 give 6 >> 2 and 7 >> 2, both 1, so this row shows that neither bias rounds a
    // quarter up; the sums of 6 that follow tell the two biases apart.
    dectaval::h2v2_down_row(in, b, out, 4);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{1, 1, 1, 1}));
    dectaval::h2v2_down_row(in, in, out, 4);  // sums of 6: 7 >> 2, 8 >> 2
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{1, 2, 1, 2}));
}

TEST(DownsampleTest, IntegralFactorsAverageTheirGroups) {
    // Luma 4x2 against chroma 1x1: groups of 4 x 2 samples, (sum + 4) / 8.
    Sampling s({{4, 2}, {1, 1}}, 8);
    ASSERT_EQ(s.code, 0);
    Planes in0(2), in1(2), out0(2), out1(1);
    // Tens carry the column and units the row, so a group taken from the wrong place changes the
    // average.
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 8; ++x) in1.array()[r][x] = jpeg_sample(x * 10 + r);
    jpeg_sample_array ins[2] = {in0.array(), in1.array()};
    jpeg_sample_array outs[2] = {out0.array(), out1.array()};
    s.c.cinfo.downsample->downsample(&s.c.cinfo, ins, 0, outs, 0);
    // Group 0: x 0..3 rows 0, 1: sum = 2 * 60 + 4 = 124 -> (124 + 4) / 8 = 16; group 1:
    // x 4..7: 2 * 220 + 4 = 444 -> 56; groups 2.. repeat the last column, 70 and 71: 564 -> 71.
    EXPECT_EQ(out1.array()[0][0], 16);
    EXPECT_EQ(out1.array()[0][1], 56);
    EXPECT_EQ(out1.array()[0][2], 71);
}

TEST(DownsampleTest, SmoothingFilters) {
    // One bright sample in a dark field, strength 10.
    {
        Sampling s({{1, 1}}, 8, 10);
        ASSERT_EQ(s.code, 0);
        Planes in(1), out(1);
        // The context rows stay dark, so the neighbours of the bright sample add nothing to its
        // own output. The weights sum to 60416 + 8 * 640 = 65536, which leaves a flat area
        // unchanged; the values here are 184 for the sample and 2 beside it.
        in.array()[0][3] = 200;
        jpeg_sample_array ins[1] = {in.array()};
        jpeg_sample_array outs[1] = {out.array()};
        s.c.cinfo.downsample->downsample(&s.c.cinfo, ins, 0, outs, 0);
        // member weight 65536 - 5120, neighbour 640.
        EXPECT_EQ(out.array()[0][3], (200 * 60416 + 32768) >> 16);
        EXPECT_EQ(out.array()[0][2], (200 * 640 + 32768) >> 16);
        EXPECT_EQ(out.array()[0][0], 0);
    }
    {
        // h2v2: a bright first column; the first output column stands column c for c - 1.
        Sampling s({{2, 2}, {1, 1}}, 16, 10);
        ASSERT_EQ(s.code, 0);
        EXPECT_TRUE(s.c.cinfo.downsample->need_context_rows);
        Planes in0(2), in1(2), out0(2), out1(1);
        // Fills column 0 in both context rows as well, since the filter for output row 0 reads one
        // row above and one below its 2 x 2 group.
        for (int r = -1; r < 3; ++r) in1.array()[r][0] = 160;
        jpeg_sample_array ins[2] = {in0.array(), in1.array()};
        jpeg_sample_array outs[2] = {out0.array(), out1.array()};
        // The first output is (320 * 15584 + 1600 * 160 + 32768) >> 16 = 80. The weights sum to 4
        // * 15584 + 20 * 160 = 65536, where 20 counts the eight edge neighbours twice and the four
        // corners once.
        s.c.cinfo.downsample->downsample(&s.c.cinfo, ins, 0, outs, 0);
        // members: a[0] + b[0] = 320; edge: above[0] + below[0] + a[c-1 -> 0] + b[c-1 -> 0]
        // = 640; corners above[c-1], below[c-1] = 320: neighbours 2 * 640 + 320 = 1600.
        EXPECT_EQ(out1.array()[0][0], (320 * (16384 - 800) + 1600 * 160 + 32768) >> 16);
        // Column 1's left neighbours are column 1 (input 1), dark.
        EXPECT_EQ(out1.array()[0][1], 0);
    }
}

}  // namespace
