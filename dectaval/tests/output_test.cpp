// Pixel output end to end: upsampling, merged upsampling, colour conversion and the scaled
// inverse DCTs, on files of the independent encoder and of the test-side encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "jinternal.h"
#include "tests/support/decode_util.h"
#include "tests/support/image_util.h"
#include "tests/support/jpeg_test_util.h"
#include "tests/support/recoder.h"

namespace {

using namespace jpeg_test;

using Samp = std::vector<std::pair<int, int>>;

// The length of 14 counts its own two bytes, the name, the version 100, two flag words and the
// transform. Transform 0 leaves the components as RGB or CMYK, and 2 means YCCK.
std::vector<uint8_t> adobe_marker(int transform) {
    return {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, uint8_t(transform)};
}

// The length of 16 covers version 1.1, a 1:1 density without units and an empty thumbnail. The
// marker makes a decoder take three components as YCbCr.
std::vector<uint8_t> jfif_marker() {
    return {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
}

// Each plane is one component, already reduced to its own sampling factors, which samp lists as
// horizontal and vertical pairs in the same order.
std::vector<uint8_t> make_file(const std::vector<std::vector<uint8_t>>& planes, const Samp& samp,
                               int w, int h, std::vector<uint8_t> markers, int quality = 90) {
    const CoefImage img = encode_planes(planes, samp, w, h, quality);
    WriteOptions wo;
    wo.extra_markers = std::move(markers);
    return write_jpeg(img, sequential_script(int(planes.size())), wo);
}

// The callback changes decompressor fields such as the scale or the output colour space for one
// decode.
DecodeOptions with(std::function<void(j_decompress_ptr)> setup) {
    DecodeOptions o;
    o.setup = std::move(setup);
    return o;
}

// Built once and shared by the tests. 97 = 12 * 8 + 1 and 61 = 7 * 8 + 5, so the right and bottom
// blocks are only partly inside the image.
const Image& photo() {
    static const Image img = make_test_image(97, 61, 31);
    return img;
}

TEST(OutputTest, RgbIsCloseToTheIndependentDecoder) {
    // Chroma is subsampled at quality 90 but not at 95, so the choice of upsampling matters only
    // for the first.
    for (int q : {90, 95}) {
        const auto jpg = stb_encode_jpeg(photo(), q);
        // The bound is relative: the same file is decoded by stb_image, and its distance from the
        // source sets what is expected here.
        const double theirs = psnr(stb_decode(jpg, 3), photo());
        for (bool fancy : {true, false}) {
            SCOPED_TRACE(testing::Message() << "q" << q << (fancy ? " fancy" : " replicated"));
            const auto opt = with([fancy](j_decompress_ptr c) { c->do_fancy_upsampling = fancy; });
            const Decoded one = decode_pixels(jpg, opt, 1);
            const Decoded many = decode_pixels(jpg, opt, 16);
            ASSERT_EQ(one.error, 0) << one.error_text;
            ASSERT_EQ(many.error, 0);
            // The number of rows asked for in one call must not change a single sample.
            EXPECT_EQ(one.pixels.px, many.pixels.px);
            // The tolerance is 0.1 dB, except for replicated chroma at quality 90, which gets 1.5
            // dB.
            const double ours = psnr(one.pixels, photo());
            // Chroma enlarged by the inverse DCT beats stb_image's interpolation; replicated
            // chroma may stay a little below it.
            EXPECT_GT(ours, theirs - (fancy || q > 90 ? 0.1 : 1.5)) << ours << " vs " << theirs;
        }
    }
}

TEST(OutputTest, ScaledOutputHasTheCeilSizes) {
    struct Scale {
        uint32_t num, denom;
        int n;
    };
    // n is the size in pixels to which an 8 x 8 block is decoded: 1/2 is 4/8 and 2/1 is 16/8.
    // Together with the loop below, the list covers n from 1 to 16.
    std::vector<Scale> scales = {{1, 1, 8}, {1, 2, 4}, {1, 4, 2}, {1, 8, 1}, {2, 1, 16}};
    for (uint32_t n : {3u, 5u, 6u, 7u, 9u, 10u, 11u, 12u, 13u, 14u, 15u}) {
        scales.push_back({n, 8, int(n)});
    }
    for (int q : {90, 95}) {
        const auto jpg = stb_encode_jpeg(photo(), q);
        for (const Scale& s : scales) {
            for (bool fancy : {true, false}) {
                for (bool raw : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "q" << q << " " << s.num << "/" << s.denom
                                 << (fancy ? " fancy" : "") << (raw ? " raw" : ""));
                    const auto opt = with([s, fancy](j_decompress_ptr c) {
                        c->scale_num = s.num;
                        c->scale_denom = s.denom;
                        c->do_fancy_upsampling = fancy;
                    });
                    const Decoded d = raw ? decode_raw(jpg, opt) : decode_pixels(jpg, opt, 7);
                    ASSERT_EQ(d.error, 0) << d.error_text;
                    // Adding 7 before the division rounds up. For n = 3, 97 * 3 = 291 gives 37
                    // columns and 61 * 3 = 183 gives 23 rows.
                    EXPECT_EQ(d.output_width, uint32_t((97 * s.n + 7) / 8));
                    EXPECT_EQ(d.output_height, uint32_t((61 * s.n + 7) / 8));
                    if (!raw && s.n >= 2) {
                        // Against the source box-filtered (or replicated) to the same size.
                        Image ref{int(d.output_width), int(d.output_height), 3, {}};
                        for (int y = 0; y < ref.height; ++y) {
                            for (int x = 0; x < ref.width; ++x) {
                                for (int c = 0; c < 3; ++c) {
                                    // The reference takes the one source pixel at x * 8 / n,
                                    // rounded down. At n = 3, column 36 reads source column 96; at
                                    // n = 16, columns 192 and 193 both read it.
                                    const int sx = std::min(x * 8 / s.n, 96);
                                    const int sy = std::min(y * 8 / s.n, 60);
                                    ref.px.push_back(photo().at(sx, sy, c));
                                }
                            }
                        }
                        // The bound is loose because a single source pixel stands for the whole
                        // area that a reduced output pixel covers.
                        EXPECT_GT(psnr(d.pixels, ref), 18.0);
                    }
                }
            }
        }
    }
}

// The source averaged over the area each output pixel covers at scale n/8.
Image area_resample(const Image& src, int out_w, int out_h, int n) {
    Image out{out_w, out_h, src.comps, {}};
    // Each output pixel covers step source pixels in both directions: 2.67 for n = 3 and 0.5 for n
    // = 16.
    const double step = 8.0 / n;
    for (int y = 0; y < out_h; ++y) {
        for (int x = 0; x < out_w; ++x) {
            for (int c = 0; c < src.comps; ++c) {
                double sum = 0, area = 0;
                // The far edge is cut off at the source border, since the rounded-up output size
                // can reach beyond it.
                const double y0 = y * step, y1 = std::min((y + 1) * step, double(src.height));
                const double x0 = x * step, x1 = std::min((x + 1) * step, double(src.width));
                for (int sy = int(y0); sy < y1; ++sy) {
                    // The weight is the part of source row sy that lies inside y0 to y1. For n = 3
                    // and y = 1 the span is 2.67 to 5.33, so rows 2 to 5 weigh 0.33, 1, 1 and
                    // 0.33.
                    const double wy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
                    for (int sx = int(x0); sx < x1; ++sx) {
                        const double wx = std::min(x1, sx + 1.0) - std::max(x0, double(sx));
                        sum += wx * wy * src.at(sx, sy, c);
                        area += wx * wy;
                    }
                }
                // Dividing by the area really covered, not by step * step, keeps the cut-off
                // pixels at the border true averages.
                out.px.push_back(uint8_t(std::lround(sum / area)));
            }
        }
    }
    return out;
}

TEST(OutputTest, EveryEighthScaleOfASmoothImage) {
    // A smooth 4:2:0 image decoded at every n/8: the ceil sizes, and close to the source
    // averaged to that size, fancy-upsampled chroma included.
    Image src{83, 59, 3, {}};
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            // The values stay within a byte, so nothing wraps: the first channel runs from 68 to
            // 188, the second reaches at most 211 and the third falls no lower than 95.
            src.px.push_back(uint8_t(128 + 60 * std::sin(x / 17.0) * std::cos(y / 23.0)));
            src.px.push_back(uint8_t(100 + x + y / 2));
            src.px.push_back(uint8_t(180 - y - x / 3));
        }
    }
    const auto jpg = stb_encode_jpeg(src, 90);
    // The scale is passed unreduced here, for example 4/8 and 8/8, while the test above also uses
    // the reduced forms.
    for (int n = 1; n <= 16; ++n) {
        for (bool fancy : {true, false}) {
            SCOPED_TRACE(testing::Message() << n << "/8" << (fancy ? " fancy" : ""));
            const Decoded d = decode_pixels(jpg, with([n, fancy](j_decompress_ptr c) {
                                                c->scale_num = unsigned(n);
                                                c->scale_denom = 8;
                                                c->do_fancy_upsampling = fancy;
                                            }));
            ASSERT_EQ(d.error, 0) << d.error_text;
            ASSERT_EQ(d.output_width, uint32_t((83 * n + 7) / 8));
            ASSERT_EQ(d.output_height, uint32_t((59 * n + 7) / 8));
            const Image ref = area_resample(src, int(d.output_width), int(d.output_height), n);
            EXPECT_GE(psnr(d.pixels, ref), 30.0);
        }
    }
}

TEST(OutputTest, EighthScaleIsTheBlockMean) {
    // A gray image without clipping, so that block means and DC values agree.
    Image src{96, 64, 1, {}};
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 96; ++x) {
            // 128 + 50 + 40 + 10 is at most 228 and 128 - 90 is at least 38, which leaves room for
            // coding errors before a sample would clip.
            src.px.push_back(uint8_t(128 + 50 * std::sin(x / 7.0) + 40 * std::cos(y / 5.0) +
                                     ((x * 7 + y * 3) % 11)));
        }
    }
    const auto file = make_file({src.px}, {{1, 1}}, 96, 64, jfif_marker(), 90);
    const Decoded full = decode_pixels(file);
    const Decoded eighth = decode_pixels(file, with([](j_decompress_ptr c) {
                                             c->scale_num = 1;
                                             c->scale_denom = 8;
                                         }));
    ASSERT_EQ(full.error, 0) << full.error_text;
    ASSERT_EQ(eighth.error, 0);
    ASSERT_EQ(eighth.output_width, 12u);
    ASSERT_EQ(eighth.output_height, 8u);
    for (int by = 0; by < 8; ++by) {
        for (int bx = 0; bx < 12; ++bx) {
            double sum = 0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) sum += full.pixels.at(bx * 8 + x, by * 8 + y, 0);
            }
            // One level of difference is allowed, because the 64 full-size samples were rounded
            // one by one while the small one was rounded once.
            EXPECT_LE(std::fabs(eighth.pixels.at(bx, by, 0) - sum / 64), 1.0) << bx << "," << by;
        }
    }
}

// Interleaves planes of equal size.
Image interleave(const std::vector<Image>& planes) {
    // The size comes from the first plane. The others must hold at least as many samples, since
    // the same index i is read from each.
    Image img{planes[0].width, planes[0].height, int(planes.size()), {}};
    for (size_t i = 0; i < planes[0].px.size(); ++i) {
        for (const Image& p : planes) img.px.push_back(p.px[i]);
    }
    return img;
}

TEST(OutputTest, ColorSpaces) {
    const Image& rgb = photo();
    const int w = rgb.width, h = rgb.height;
    // Without subsampling, the raw planes have the size of the output, so samples can be compared
    // one to one.
    const Samp s444 = {{1, 1}, {1, 1}, {1, 1}};
    const auto ycc = ycc_planes(rgb, s444);
    const auto ycc_file = make_file(ycc, s444, w, h, jfif_marker());

    // Gray output of a YCbCr file is its luma plane; the chroma is never needed.
    const Decoded raw = decode_raw(ycc_file);
    const Decoded gray = decode_pixels(
        ycc_file, with([](j_decompress_ptr c) { c->out_color_space = JCS_GRAYSCALE; }));
    ASSERT_EQ(gray.error, 0) << gray.error_text;
    EXPECT_EQ(gray.pixels.px, raw.planes[0].px);

    // A grayscale file as RGB: the sample three times.
    const auto gray_file = make_file({ycc[0]}, {{1, 1}}, w, h, {});
    const Decoded g3 =
        decode_pixels(gray_file, with([](j_decompress_ptr c) { c->out_color_space = JCS_RGB; }));
    ASSERT_EQ(g3.error, 0);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        ASSERT_EQ(g3.pixels.px[3 * i], raw.planes[0].px[i]);
        ASSERT_EQ(g3.pixels.px[3 * i + 2], raw.planes[0].px[i]);
    }

    // CMYK (Adobe transform 0) is the planes interleaved; YCCK (transform 2) converts the
    // first three like YCbCr and inverts them.
    const Samp s4 = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    // The planes need no meaningful CMYK colours. The same data is written with both Adobe
    // transforms, so that only the marker decides how it is converted.
    std::vector<std::vector<uint8_t>> cmyk_planes = ycc;
    cmyk_planes.push_back(ycc[0]);
    // Inverting the luma makes the fourth plane differ from the first, so mixing up the two would
    // show.
    for (uint8_t& v : cmyk_planes[3]) v = uint8_t(255 - v);
    const auto cmyk_file = make_file(cmyk_planes, s4, w, h, adobe_marker(0));
    const Decoded cmyk = decode_pixels(cmyk_file);
    ASSERT_EQ(cmyk.error, 0) << cmyk.error_text;
    EXPECT_EQ(cmyk.jpeg_color_space, JCS_CMYK);
    EXPECT_EQ(cmyk.pixels.px, interleave(decode_raw(cmyk_file).planes).px);

    const auto ycck_file = make_file(cmyk_planes, s4, w, h, adobe_marker(2));
    const Decoded ycck = decode_pixels(ycck_file);
    // The YCbCr file holds the same first three planes at the same quality, so its RGB output is
    // the exact reference for the YCCK conversion.
    const Decoded as_rgb = decode_pixels(ycc_file);
    const Decoded ycck_raw = decode_raw(ycck_file);
    ASSERT_EQ(ycck.error, 0) << ycck.error_text;
    EXPECT_EQ(ycck.jpeg_color_space, JCS_YCCK);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(ycck.pixels.px[4 * i + c], 255 - as_rgb.pixels.px[3 * i + c]);
        // The fourth component is copied as it is and takes no part in the inversion.
        ASSERT_EQ(ycck.pixels.px[4 * i + 3], ycck_raw.planes[3].px[i]);
    }

    // An RGB file (Adobe transform 0) gives its planes; YCbCr to CMYK is not offered.
    std::vector<std::vector<uint8_t>> rgb_planes(3);
    // Sample i belongs to channel i % 3, which splits the interleaved pixels into planes.
    for (size_t i = 0; i < rgb.px.size(); ++i) rgb_planes[i % 3].push_back(rgb.px[i]);
    const auto rgb_file = make_file(rgb_planes, s444, w, h, adobe_marker(0));
    const Decoded direct = decode_pixels(rgb_file);
    ASSERT_EQ(direct.error, 0);
    EXPECT_EQ(direct.jpeg_color_space, JCS_RGB);
    EXPECT_EQ(direct.pixels.px, interleave(decode_raw(rgb_file).planes).px);
    EXPECT_EQ(
        decode_pixels(ycc_file, with([](j_decompress_ptr c) { c->out_color_space = JCS_CMYK; }))
            .error,
        JERR_CONVERSION_NOTIMPL);

    // Two components of unknown meaning pass through unchanged.
    const auto two = make_file({ycc[0], ycc[1]}, {{1, 1}, {1, 1}}, w, h, {});
    const Decoded d2 = decode_pixels(two);
    ASSERT_EQ(d2.error, 0) << d2.error_text;
    EXPECT_EQ(d2.pixels.comps, 2);
    EXPECT_EQ(d2.pixels.px, interleave(decode_raw(two).planes).px);
}

// A flat image of one colour: DC-only blocks whose samples are exact (quantization 8).
std::vector<uint8_t> flat_file(const std::vector<int>& colour, std::vector<uint8_t> markers,
                               bool lse) {
    std::vector<std::vector<uint8_t>> planes;
    for (int v : colour) planes.push_back(std::vector<uint8_t>(256, uint8_t(v)));
    // The encoder serves only to set up the component layout for 16 x 16 samples; the table and
    // the coefficients are overwritten below.
    CoefImage enc = encode_planes(planes, Samp(colour.size(), {1, 1}), 16, 16, 50);
    // With all components on table 0, one table of eights is enough for the file.
    for (CoefComponent& c : enc.comps) c.tq = 0;
    std::fill(enc.qt[0], enc.qt[0] + 64, uint16_t(8));
    for (CoefComponent& c : enc.comps) {
        // For v = 200 the stored DC is 72. Dequantizing gives 576, the inverse DCT divides by 8,
        // and the level shift adds 128, which is 200 again with no rounding.
        for (size_t b = 0; b < c.coefs.size(); b += 64) {
            const int v = colour[size_t(&c - enc.comps.data())];
            std::fill(&c.coefs[b], &c.coefs[b] + 64, int16_t(0));
            c.coefs[b] = int16_t(v - 128);  // DC (v - 128) * 8 gives exactly v
        }
    }
    WriteOptions wo;
    wo.extra_markers = std::move(markers);
    std::vector<uint8_t> file = write_jpeg(enc, sequential_script(int(colour.size())), wo);
    if (lse) {
        // The LSE marker goes after the frame header: insert it before the first DHT.
        const std::vector<uint8_t> seg = {0xFF, 0xF8, 0, 24, 0x0D, 0, 0xFF, 3, 2, 1, 3, 0x80, 0,
                                          0,    0,    0, 0,  0,    1, 0,    0, 0, 0, 1, 0,    0};
        // The search starts behind the two bytes of the SOI marker. Inserting moves the rest of
        // the file, so the loop has to stop after the first match.
        for (size_t i = 2; i + 1 < file.size(); ++i) {
            if (file[i] == 0xFF && file[i + 1] == 0xC4) {
                file.insert(file.begin() + long(i), seg.begin(), seg.end());
                break;
            }
        }
    }
    return file;
}

TEST(OutputTest, ConversionVectors) {
    struct Case {
        const char* name;
        std::vector<int> colour;
        std::vector<uint8_t> markers;
        bool lse;
        jpeg_colorspace out;
        std::vector<int> expect;
    };
    // YccClamps: red is 255 + 1.402 * 127, clamped to 255; green is 255 + 44.05 - 90.70 = 208;
    // blue is 255 - 226.8 = 28. RgbToGray: 0.299 * 255 = 76. SubtractGreen adds green - 128 to the
    // others: 200 + 100 - 128 = 172 and 50 + 100 - 128 = 22. The gray case applies the luma
    // weights, scaled by 65536, to those restored values; 32768 rounds, giving 113. YcckToCmyk:
    // 255 - 128 = 127, and 40 passes through.
    const Case cases[] = {
        {"YccGray", {128, 128, 128}, jfif_marker(), false, JCS_RGB, {128, 128, 128}},
        {"YccClamps", {255, 0, 255}, jfif_marker(), false, JCS_RGB, {255, 208, 28}},
        {"RgbToGray", {255, 0, 0}, adobe_marker(0), false, JCS_GRAYSCALE, {76}},
        {"SubtractGreen", {200, 100, 50}, adobe_marker(0), true, JCS_RGB, {172, 100, 22}},
        {"SubtractGreenToGray",
         {200, 100, 50},
         adobe_marker(0),
         true,
         JCS_GRAYSCALE,
         {(19595 * 172 + 38470 * 100 + 7471 * 22 + 32768) >> 16}},
        {"YcckToCmyk", {128, 128, 128, 40}, adobe_marker(2), false, JCS_CMYK, {127, 127, 127, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = flat_file(c.colour, c.markers, c.lse);
        const jpeg_colorspace out = c.out;
        const Decoded d =
            decode_pixels(file, with([out](j_decompress_ptr ci) { ci->out_color_space = out; }));
        ASSERT_EQ(d.error, 0) << d.error_text;
        ASSERT_EQ(d.pixels.comps, int(c.expect.size()));
        for (int k = 0; k < d.pixels.comps; ++k) {
            // The image is flat, so one pixel speaks for all of them; this one lies in the second
            // row of blocks.
            EXPECT_EQ(d.pixels.at(7, 9, k), c.expect[size_t(k)]) << k;
        }
    }
}

TEST(OutputTest, SamplingLayouts) {
    struct Case {
        const char* name;
        Samp samp;
        int width, height;
    };
    // The first component has the larger factors, so the chroma must be enlarged by 2, 3 or 4
    // across and by 1 or 2 down. The 33 x 17 image leaves a single column and a single row in its
    // last 16 x 16 units.
    const Case cases[] = {
        {"422", {{2, 1}, {1, 1}, {1, 1}}, 97, 61},    {"440", {{1, 2}, {1, 1}, {1, 1}}, 97, 61},
        {"420Odd", {{2, 2}, {1, 1}, {1, 1}}, 33, 17}, {"411", {{4, 1}, {1, 1}, {1, 1}}, 97, 61},
        {"31", {{3, 1}, {1, 1}, {1, 1}}, 97, 61},     {"42", {{4, 2}, {1, 1}, {1, 1}}, 70, 37},
    };
    for (const Case& c : cases) {
        const Image src = make_test_image(c.width, c.height, 2);
        const auto file =
            make_file(ycc_planes(src, c.samp), c.samp, c.width, c.height, jfif_marker(), 95);
        for (bool fancy : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (fancy ? " fancy" : " replicated"));
            const auto opt = with([fancy](j_decompress_ptr d) { d->do_fancy_upsampling = fancy; });
            const Decoded one = decode_pixels(file, opt, 1);
            // Five rows per call is not a multiple of two, so with vertical subsampling the calls
            // split pairs of rows that share their chroma.
            const Decoded many = decode_pixels(file, opt, 5);
            ASSERT_EQ(one.error, 0) << one.error_text;
            EXPECT_EQ(one.pixels.px, many.pixels.px);
            EXPECT_GT(psnr(one.pixels, src), 24.0);
            // Replicated output equals the raw planes replicated and converted (within the
            // rounding of the test-side conversion).
            if (!fancy) {
                const Decoded raw = decode_raw(file, opt);
                EXPECT_LE(max_abs_diff(planes_to_rgb(raw), one.pixels), 1);
            }
        }
    }
    // Sampling that is not an integral ratio, and co-sited sampling, are refused.
    const Image src = make_test_image(30, 20, 2);
    // Luma has 3 samples where chroma has 2, a ratio of 1.5, which whole-number replication cannot
    // produce.
    const Samp s32 = {{3, 1}, {2, 1}, {2, 1}};
    const auto fractional = make_file(ycc_planes(src, s32), s32, 30, 20, jfif_marker());
    EXPECT_EQ(decode_pixels(fractional).error, JERR_FRACT_SAMPLE_NOTIMPL);
    const Samp s420 = {{2, 2}, {1, 1}, {1, 1}};
    const auto normal = make_file(ycc_planes(src, s420), s420, 30, 20, jfif_marker());
    // The file itself is ordinary 4:2:0; setting the flag alone is enough to have it refused.
    const Decoded cosited =
        decode_pixels(normal, with([](j_decompress_ptr d) { d->cosited_sampling = TRUE; }));
    EXPECT_EQ(cosited.error, JERR_CCIR601_NOTIMPL);
}

TEST(OutputTest, MergedUpsamplingDeliversEveryRowOnce) {
    // 4:2:0 with odd width and height: the merged path, read one row at a time or many.
    const Image src = make_test_image(31, 19, 4);
    const Samp s420 = {{2, 2}, {1, 1}, {1, 1}};
    const auto file = make_file(ycc_planes(src, s420), s420, 31, 19, jfif_marker(), 95);
    Decompressor d;
    ASSERT_EQ(catch_error(d.trap,
                          [&] {
                              d.source(file, Feed::kMemory);
                              jpeg_read_header(&d.cinfo, TRUE);
                              // The header call fills in default parameters, so the flag is
                              // changed after it and before the dimensions are calculated.
                              d.cinfo.do_fancy_upsampling = FALSE;
                              jpeg_calc_output_dimensions(&d.cinfo);
                          }),
              0);
    // Two output rows are made from each chroma row in one step, so a buffer of two rows suits
    // this path best.
    EXPECT_EQ(d.cinfo.recommended_rows, 2);
    const auto opt = with([](j_decompress_ptr c) { c->do_fancy_upsampling = FALSE; });
    // Reading single rows makes the decoder hold back the second row of a pair until the next
    // call. Two rows take a pair at once, and 19 ask for the whole image, whose last pair is only
    // half used.
    const Decoded one = decode_pixels(file, opt, 1);
    const Decoded two = decode_pixels(file, opt, 2);
    const Decoded all = decode_pixels(file, opt, 19);
    ASSERT_EQ(one.error, 0);
    EXPECT_EQ(one.pixels.px, two.pixels.px);
    EXPECT_EQ(one.pixels.px, all.pixels.px);
    // The merged conversion equals the separate path's replication of the same planes.
    EXPECT_LE(max_abs_diff(planes_to_rgb(decode_raw(file, opt)), one.pixels), 1);
    // Suspending input gives the same pixels.
    DecodeOptions slow = opt;
    slow.feed = Feed::kSuspending;
    EXPECT_EQ(decode_pixels(file, slow, 3).pixels.px, one.pixels.px);
}

TEST(OutputTest, ScanlineCountsAreChecked) {
    const auto jpg = stb_encode_jpeg(photo(), 90);
    Decompressor d;
    std::vector<uint8_t> row(97 * 3);
    jpeg_sample* p = row.data();
    // Starts at a value other than the expected 0, so the check at the end shows what the extra
    // call returned.
    uint32_t got = 1;
    ASSERT_EQ(catch_error(d.trap,
                          [&] {
                              d.source(jpg, Feed::kMemory);
                              jpeg_read_header(&d.cinfo, TRUE);
                              jpeg_start_decompress(&d.cinfo);
                              // Only 30 of the 61 rows are read, so finishing below is an error
                              // and not a quiet early end.
                              for (int i = 0; i < 30; ++i) jpeg_read_scanlines(&d.cinfo, &p, 1);
                          }),
              0);
    EXPECT_EQ(catch_error(d.trap, [&] { jpeg_finish_decompress(&d.cinfo); }), JERR_TOO_LITTLE_DATA);
    // Abort takes the object back to its start state, so the same object can read the file again
    // from the beginning.
    jpeg_abort_decompress(&d.cinfo);
    ASSERT_EQ(catch_error(d.trap,
                          [&] {
                              d.source(jpg, Feed::kMemory);
                              jpeg_read_header(&d.cinfo, TRUE);
                              jpeg_start_decompress(&d.cinfo);
                              while (d.cinfo.output_scanline < d.cinfo.output_height) {
                                  jpeg_read_scanlines(&d.cinfo, &p, 1);
                              }
                              // A read after the last row returns 0 and gives only a warning.
                              // Finishing afterwards still succeeds because the whole image was
                              // read.
                              got = jpeg_read_scanlines(&d.cinfo, &p, 1);
                              jpeg_finish_decompress(&d.cinfo);
                          }),
              0);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(d.trap.warned(JWRN_TOO_MUCH_DATA));
}

}  // namespace
