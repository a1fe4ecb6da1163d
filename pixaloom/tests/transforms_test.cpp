// Read transformations: the format reported after the update against the rows delivered, for
// every colour type and depth and many combinations of requests; pixel oracles; the setters'
// checks; the shared and write-side row operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "pngpriv.h"
#include "suite/test_support.h"
#include "tests/support/png_builder.h"
#include "tests/support/png_reader.h"

namespace {

using namespace pngtest;

// Takes the chunk bytes by value and returns them with a gAMA chunk appended. The value is stored
// times 100000, so 45455 stands for 0.45455.
Bytes cat_gama(Bytes b) {
    Bytes g;
    put32(g, 45455);
    const Bytes c = chunk("gAMA", g);
    b.insert(b.end(), c.begin(), c.end());
    return b;
}

// A random image of the format, with a palette, transparency and sBIT where they fit.
Bytes random_file(Format f, uint32_t w, uint32_t h, bool trns, int interlace,
                  suite::test::Rng& rng) {
    Image img;
    img.width = w;
    img.height = h;
    img.color = f.color;
    img.depth = f.depth;
    img.interlace = interlace;
    // The bytes are fully random, padding bits at the end of a row included. The callers compare
    // sizes and depths only, so the pixel values are free.
    img.rows = rng.bytes(img.row_size() * h);
    Extras ex;
    if (f.color == 3) {
        // The palette holds one entry for every value the depth can store, so no random index
        // falls outside it: depth 2 gives 4 entries in 12 bytes, depth 8 gives 256 entries in 768
        // bytes.
        const int n = 1 << std::min(f.depth, 8);
        ex.palette = rng.bytes(size_t(3 * std::min(n, 256)));
        // Keep indexes within the palette for the index check.
    }
    Bytes sbit;
    const int ch = f.color == 3 ? 3 : channels_of(f.color);
    // A palette image describes its three colour components, always 8 bits wide. Elsewhere odd
    // channels claim one bit less than the depth, so 8-bit RGBA gives 8, 7, 8, 7. Odd channels
    // exist only at depth 8 and 16, so no count drops to zero.
    for (int i = 0; i < ch; ++i) sbit.push_back(uint8_t(f.color == 3 ? 8 : f.depth - (i & 1)));
    ex.before_plte = chunk("sBIT", sbit);
    if (trns) {
        if (f.color == 0) {
            Bytes t;
            // The mask keeps the transparent gray inside the sample range, as with mask 3 at depth
            // 2. Up to depth 8 the low bits of the first byte are themselves a sample of the image
            // whenever the row is wide enough, so some pixel can match.
            put16(t, img.rows[0] & ((1u << f.depth) - 1));
            ex.before_idat = chunk("tRNS", t);
        } else if (f.color == 2) {
            Bytes t;
            put16(t, 7);
            put16(t, 8);
            put16(t, 9);
            ex.before_idat = chunk("tRNS", t);
        } else if (f.color == 3) {
            // Three alpha entries meet a palette of only two colours at depth 1. The read must
            // still succeed, because check_consistent asserts it.
            ex.before_idat = chunk("tRNS", Bytes{0, 128, 255});
        }
    }
    // Half of the files carry a gamma. It goes in front of PLTE, where the format requires both
    // gAMA and sBIT to be.
    if (rng.next() & 1) ex.before_plte = cat_gama(ex.before_plte);
    return encode(img, ex);
}

// Each enumerator is a bit position in Requests::bits. The tests loop or draw up to kRequestCount,
// so a new entry must stand before it and needs its own branch in apply, or it would be tested as
// a read without requests.
enum Request {
    kExpand,
    kExpand16,
    kTrnsToAlpha,
    kStrip16,
    kScale16,
    kStripAlpha,
    kGrayToRgb,
    kRgbToGray,
    kFillerBefore,
    kFillerAfter,
    kAddAlpha,
    kBgr,
    kSwap,
    kSwapAlpha,
    kInvertAlpha,
    kInvertMono,
    kPacking,
    kPackswap,
    kShift,
    kBackground,
    kBackgroundExpand,
    kAlphaMode,
    kGamma,
    kQuantize,
    kRequestCount
};

// Carries the input to apply and the results back from read_with. alpha_mode matters only when the
// kAlphaMode bit is set, and the result fields stay zero when the read ends in an error.
struct Requests {
    uint64_t bits;
    int alpha_mode;
    // Results seen inside the read.
    unsigned final_depth = 0;
    unsigned max_depth = 0;
    size_t transformed_rowbytes = 0;
};

// Runs as the setup callback of read_body, after the header chunks are known and before
// png_read_update_info computes the output format. Requests made any later would be missing from
// the reported format.
void apply(png_struct* png, png_info* info, void* context) {
    auto* rq = static_cast<Requests*>(context);
    const uint64_t b = rq->bits;
    auto has = [b](Request r) { return (b >> r) & 1; };
    if (has(kExpand)) png_set_expand(png);
    if (has(kExpand16)) png_set_expand_16(png);
    if (has(kTrnsToAlpha)) png_set_tRNS_to_alpha(png);
    if (has(kStrip16)) png_set_strip_16(png);
    if (has(kScale16)) png_set_scale_16(png);
    if (has(kStripAlpha)) png_set_strip_alpha(png);
    if (has(kGrayToRgb)) png_set_gray_to_rgb(png);
    // Negative coefficients select the built-in weights. The silent action is needed because
    // random rows are full of nongray pixels, which the other actions would report or refuse.
    if (has(kRgbToGray)) png_set_rgb_to_gray_fixed(png, gray_action_silent, -1, -1);
    if (has(kFillerBefore)) png_set_filler(png, 0x1234, 0);
    if (has(kFillerAfter)) png_set_filler(png, 0xabcd, 1);
    if (has(kAddAlpha)) png_set_add_alpha(png, 0xffff, 1);
    if (has(kBgr)) png_set_bgr(png);
    if (has(kSwap)) png_set_swap(png);
    if (has(kSwapAlpha)) png_set_swap_alpha(png);
    if (has(kInvertAlpha)) png_set_invert_alpha(png);
    if (has(kInvertMono)) png_set_invert_mono(png);
    if (has(kPacking)) png_set_packing(png);
    if (has(kPackswap)) png_set_packswap(png);
    if (has(kShift)) {
        // The shift takes the significant bits that random_file stored in the file, which differ
        // between channels.
        png_color8* sbit;
        if (png_get_sBIT(png, info, &sbit)) png_set_shift(png, sbit);
    }
    if (has(kGamma)) png_set_gamma(png, 2.2, 0.45455);
    // Alpha mode and background exclude each other: setting a composing alpha mode after a
    // background is an error, as RequestExamples shows. With both kinds of bits set, alpha mode
    // wins and the background bits are ignored.
    if (has(kAlphaMode)) {
        png_set_alpha_mode(png, rq->alpha_mode, gamma_code_srgb);
    } else if (has(kBackground) || has(kBackgroundExpand)) {
        // The values are small enough for every format. Gray 1 fits a 1-bit sample and index 1
        // exists in a two-entry palette, whereas a component too large for the depth makes the
        // setter refuse the background.
        png_color16 bg{};
        bg.index = 1;
        bg.red = 1;
        bg.green = 2;
        bg.blue = 3;
        bg.gray = 1;
        png_set_background_fixed(png, &bg, background_gamma_screen, has(kBackgroundExpand), 100000);
    }
    if (has(kQuantize)) {
        png_color* pal;
        int n;
        // A palette image is reduced from its own palette to at most 3 colours, an RGB image is
        // mapped onto a fixed colour cube, and a gray image gets no quantization.
        if (png_get_PLTE(png, info, &pal, &n)) {
            png_set_quantize(png, pal, n, 3, nullptr, 0);
        } else if (png_get_color_type(png, info) & 2) {
            png_color cube[8];
            for (int i = 0; i < 8; ++i) {
                // Bits 0, 1 and 2 of the index switch red, green and blue fully on, so entry 5 is
                // {255, 0, 255}.
                cube[i] = {uint8_t(i & 1 ? 255 : 0), uint8_t(i & 2 ? 255 : 0),
                           uint8_t(i & 4 ? 255 : 0)};
            }
            png_set_quantize(png, cube, 8, 8, nullptr, 1);
        }
    }
}

// Reads the file with the requests and checks, inside the read, that every row has the depth
// the update reported.
Result read_with(const Bytes& file, Requests* rq) {
    // The result lives in this frame, outside read_body, so a jump out of the library leaves its
    // containers intact and still destructible.
    Result r;
    MemorySource src{file.data(), file.size(), 0};
    png_info* info = nullptr;
    png_struct* png = create_memory_reader(&src, &r.messages, &info);
    png_set_check_for_invalid_index(png, 0);
    if (!setjmp(png_jmpbuf(png))) {
        read_body(png, info, &r, apply, rq);
        // These fields belong to the reader and must be copied before it is destroyed. A jump
        // skips the copies, which is why the caller checks ok first.
        rq->final_depth = png->final_pixel_depth;
        rq->max_depth = png->max_pixel_depth;
        rq->transformed_rowbytes = png->transformed_rowbytes;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return r;
}

// Takes the requests by value, so each call starts with its own zeroed results. A failed assertion
// leaves only this function; the loops in the tests go on with the next combination.
void check_consistent(const Bytes& file, Requests rq, const std::string& what) {
    const Result r = read_with(file, &rq);
    ASSERT_TRUE(r.ok) << what << ": " << r.messages.error;
    // The format told to the application and the depth of the row as produced must agree. 8-bit
    // RGB reports 3 x 8 = 24 bits, and a row of 9 such pixels must then take 27 bytes.
    const unsigned reported = unsigned(r.channels * r.bit_depth);
    ASSERT_EQ(rq.final_depth, reported) << what;
    ASSERT_LE(rq.final_depth, rq.max_depth) << what;
    ASSERT_EQ(r.rowbytes, rowbytes(r.width, int(reported))) << what;
    ASSERT_EQ(rq.transformed_rowbytes, r.rowbytes) << what;
}

TEST(TransformTest, ReportedFormatMatchesTheRowsForEveryRequest) {
    suite::test::Rng rng(16);
    for (const Format f : kFormats) {
        for (int trns = 0; trns < 2; ++trns) {
            // The trns flag also selects interlacing, so each format is read once plain and once
            // as Adam7 with transparency where it fits. Width 9 leaves a partly filled last byte
            // at low depths, and height 3 leaves the third Adam7 pass without rows.
            const Bytes file = random_file(f, 9, 3, trns, trns, rng);
            // The read without requests sets the baseline: a failure here lies in plain decoding,
            // not in a transformation.
            check_consistent(file, {0, 0}, "none");
            for (int r = 0; r < kRequestCount; ++r) {
                // Only the alpha request looks at the mode, so it runs with modes 0 to 3 and the
                // others run once.
                for (int mode = 0; mode < (r == kAlphaMode ? 4 : 1); ++mode) {
                    check_consistent(file, {uint64_t(1) << r, mode},
                                     "format " + std::to_string(f.color) + "/" +
                                         std::to_string(f.depth) + " trns " + std::to_string(trns) +
                                         " request " + std::to_string(r));
                }
            }
        }
    }
}

TEST(TransformTest, ReportedFormatMatchesTheRowsForRandomCombinations) {
    // The fixed seed repeats the same cases on each run, and the failure text names the case, the
    // format and the request bits to replay.
    suite::test::Rng rng(1616);
    for (int i = 0; i < 600; ++i) {
        const Format f = kFormats[rng.next() % std::size(kFormats)];
        const bool trns = rng.next() & 1;
        const Bytes file = random_file(f, uint32_t(rng.range(1, 17)), uint32_t(rng.range(1, 9)),
                                       trns, int(rng.next() & 1), rng);
        uint64_t bits = 0;
        const int n = int(rng.range(2, 6));
        // The same request can be drawn twice, so a case may hold fewer distinct requests than n.
        for (int k = 0; k < n; ++k) bits |= uint64_t(1) << (rng.next() % kRequestCount);
        check_consistent(file, {bits, int(rng.next() % 4)},
                         "case " + std::to_string(i) + " format " + std::to_string(f.color) + "/" +
                             std::to_string(f.depth) + " bits " + std::to_string(bits));
    }
}

// A 16-bit gray image holding every value once.
Bytes all_16bit_values() {
    Image img;
    img.width = img.height = 256;
    img.depth = 16;
    // 256 x 256 samples of two bytes make rows of 512 bytes. Samples are stored high byte first,
    // and value v sits at pixel v, so an 8-bit result can be looked up by the value itself.
    img.rows.resize(size_t(256) * 512);
    for (unsigned v = 0; v < 65536; ++v) {
        img.rows[2 * v] = uint8_t(v >> 8);
        img.rows[2 * v + 1] = uint8_t(v);
    }
    return encode(img);
}

TEST(TransformTest, SixteenToEightBitsOverEveryValue) {
    const Bytes file = all_16bit_values();
    const Result scaled =
        read_png(file, [](png_struct* p, png_info*, void*) { png_set_scale_16(p); });
    const Result chopped =
        read_png(file, [](png_struct* p, png_info*, void*) { png_set_strip_16(p); });
    ASSERT_TRUE(scaled.ok && chopped.ok);
    for (unsigned v = 0; v < 65536; ++v) {
        // Scaling rounds to the nearest 8-bit value, while stripping keeps the high byte: 0x00ff
        // scales to 1 but strips to 0.
        ASSERT_EQ(scaled.pixels[v], unsigned(std::floor(v * 255.0 / 65535.0 + 0.5))) << v;
        ASSERT_EQ(chopped.pixels[v], v >> 8) << v;
    }
    // These are the rounding borders. One 8-bit step is 257, so 128 / 257 = 0.498 goes down to 0
    // and 129 / 257 = 0.502 goes up to 1; the same border lies between 0xff7e and 0xff7f.
    EXPECT_EQ(scaled.pixels[0x0080], 0);
    EXPECT_EQ(scaled.pixels[0x0081], 1);
    EXPECT_EQ(scaled.pixels[0xff7e], 254);
    EXPECT_EQ(scaled.pixels[0xff7f], 255);
}

TEST(TransformTest, CompositingAgainstABackground) {
    for (int depth : {8, 16}) {
        suite::test::Rng rng{uint64_t(depth)};
        Image img;
        img.width = 64;
        img.height = 4;
        img.depth = depth;
        img.color = 6;
        img.rows = rng.bytes(img.row_size() * img.height);
        // Corners: opaque, transparent, and both colours at the top of the range.
        const size_t s = size_t(depth / 8);
        // Eight samples are the first two RGBA pixels, now at full colour and opaque.
        std::fill(img.rows.begin(), img.rows.begin() + long(8 * s), 0xff);
        // Lowers the alpha of pixel 0 to about half by its high byte: 128 at 8 bits, 0x80ff at 16
        // bits. Pixel 1 stays opaque.
        img.rows[3 * s] = 0x80;
        // The lambda below has to convert to a function pointer and cannot capture depth; a static
        // local can be used without a capture.
        static int d;
        d = depth;
        const Result r = read_png(encode(img), [](png_struct* p, png_info*, void*) {
            png_color16 bg{};
            bg.red = uint16_t(d == 8 ? 255 : 65535);
            bg.green = 7;
            bg.blue = uint16_t(d == 8 ? 200 : 50000);
            png_set_background_fixed(p, &bg, background_gamma_screen, 0, 100000);
        });
        ASSERT_TRUE(r.ok) << r.messages.error;
        // Composition uses up the alpha channel, so RGBA comes out as RGB.
        ASSERT_EQ(r.channels, 3);
        const double max = depth == 8 ? 255 : 65535;
        const unsigned bgc[3] = {unsigned(max), 7, depth == 8 ? 200u : 50000u};
        for (size_t px = 0; px < size_t(img.width) * img.height; ++px) {
            auto sample = [&](const uint8_t* p, size_t i) {
                return s == 1 ? unsigned(p[i]) : (unsigned(p[2 * i]) << 8) | p[2 * i + 1];
            };
            const unsigned a = sample(img.rows.data(), px * 4 + 3);
            for (int c = 0; c < 3; ++c) {
                const unsigned fg = sample(img.rows.data(), px * 4 + size_t(c));
                // The exact blend, rounded to nearest. At 8 bits the green of pixel 0 is (255 x
                // 128 + 7 x 127) / 255 = 131.49, which gives 131. Doubles hold the 16-bit products
                // and their sum exactly.
                const unsigned want =
                    unsigned(std::floor((double(fg) * a + double(bgc[c]) * (max - a)) / max + 0.5));
                ASSERT_EQ(sample(r.pixels.data(), px * 3 + size_t(c)), want)
                    << depth << " px " << px << " c " << c;
            }
        }
    }
}

TEST(TransformTest, RgbToGrayCoefficients) {
    Image img;
    img.width = 4;
    img.color = 2;
    img.rows = {255, 0, 0, 0, 255, 0, 9, 9, 9, 10, 20, 30};
    const Result r = read_png(encode(img), [](png_struct* p, png_info*, void*) {
        png_set_rgb_to_gray(p, gray_action_warn, -1, -1);
    });
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.channels, 1);
    EXPECT_EQ(r.pixels[0], 54);                   // (6968 x 255) >> 15
    EXPECT_EQ(r.pixels[1], (23434 * 255) >> 15);  // green
    EXPECT_EQ(r.pixels[2], 9);                    // gray stays
    // The three weights add up to 32768, so the shift by 15 divides by their sum. The pixel 10,
    // 20, 30 gives 609340 >> 15 = 18, with the fraction dropped.
    EXPECT_EQ(r.pixels[3], (6968 * 10 + 23434 * 20 + 2366 * 30) >> 15);
    EXPECT_TRUE(r.has_warning("png_do_rgb_to_gray found nongray pixel"));
    const Result fail = read_png(encode(img), [](png_struct* p, png_info*, void*) {
        // Fractions become parts of 32768 and are cut, not rounded: 0.6 x 32768 = 19660.8 gives
        // 19660.
        png_set_rgb_to_gray(p, gray_action_fail, 0.3, 0.6);
        EXPECT_EQ(p->gray_red_coefficient, 9830);
        EXPECT_EQ(p->gray_green_coefficient, 19660);
    });
    // The first pixel is pure red, so the read ends in an error. The jump lands in read_png_with,
    // which returns the message with ok still false.
    EXPECT_EQ(fail.messages.error, "png_do_rgb_to_gray found nongray pixel");
}

TEST(TransformTest, ExpansionExamples) {
    // 2-bit gray with tRNS gray 1: sample 1 becomes 85 with alpha 0, sample 2 170 with 255.
    Image g2;
    g2.width = 4;
    g2.depth = 2;
    g2.rows = {0x1b};  // 0 1 2 3
    Extras ex;
    ex.before_idat = chunk("tRNS", Bytes{0, 1});
    Result r = read_png(encode(g2, ex), [](png_struct* p, png_info*, void*) { png_set_expand(p); });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.color_type, 4);
    EXPECT_EQ(r.rowbytes, 8u);
    // The pairs are gray and alpha. A 2-bit sample is multiplied by 85 to fill 8 bits, and only
    // the sample equal to the key gets alpha 0.
    EXPECT_EQ(r.pixels, (std::vector<uint8_t>{0, 255, 85, 0, 170, 255, 255, 255}));

    // Palette with 5 transparency entries: index 3 takes its alpha, index 7 is opaque, and an
    // index past the palette reads black from the zero-filled rest.
    Image pal;
    pal.width = 3;
    pal.color = 3;
    pal.rows = {3, 7, 200};
    ex = Extras{};
    // Eight equal entries of colour 9, so the expected pixels differ only in alpha and in the
    // index past the end.
    ex.palette = Bytes(8 * 3, 9);
    ex.before_idat = chunk("tRNS", Bytes{1, 2, 3, 4, 5});
    r = read_png(encode(pal, ex), [](png_struct* p, png_info*, void*) {
        png_set_expand(p);
        png_set_check_for_invalid_index(p, 0);
    });
    ASSERT_TRUE(r.ok) << r.messages.error;
    EXPECT_EQ(r.pixels, (std::vector<uint8_t>{9, 9, 9, 4, 9, 9, 9, 255, 0, 0, 0, 255}));

    // 16-bit gray with a filler after it: gray high, gray low, 0x34, 0x12.
    Image g16;
    g16.depth = 16;
    g16.rows = {0xab, 0xcd};
    r = read_png(encode(g16),
                 [](png_struct* p, png_info*, void*) { png_set_filler(p, 0x1234, 1); });
    EXPECT_EQ(r.pixels, (std::vector<uint8_t>{0xab, 0xcd, 0x34, 0x12}));

    // png_read_transform_info for 2-bit gray + tRNS + expand: gray+alpha, 8 bits, 2 channels.
    EXPECT_EQ(read_png(encode(g2, Extras{{}, chunk("tRNS", Bytes{0, 1}), {}, {}, 0, 0}),
                       [](png_struct* p, png_info*, void*) { png_set_expand(p); })
                  .channels,
              2);
}

TEST(TransformTest, OrderOfStripAndGrayWithBackground) {
    // Gray+alpha with a gray background and gray-to-RGB: composition first, then the three
    // channels, then the stripped alpha.
    Image ga;
    ga.width = 2;
    ga.color = 4;
    // Two gray and alpha pairs: the first is fully transparent and must show the background, the
    // second is opaque and must keep 100.
    ga.rows = {100, 0, 100, 255};
    const Result r = read_png(encode(ga), [](png_struct* p, png_info*, void*) {
        png_color16 bg{};
        // The gray field stays 0, so the expected 50 can only come from the colour components.
        bg.red = bg.green = bg.blue = 50;
        png_set_gray_to_rgb(p);
        png_set_background_fixed(p, &bg, background_gamma_screen, 0, 100000);
        png_set_strip_alpha(p);
    });
    ASSERT_TRUE(r.ok) << r.messages.error;
    EXPECT_EQ(r.pixels, (std::vector<uint8_t>{50, 50, 50, 100, 100, 100}));
}

TEST(TransformTest, RequestExamples) {
    Messages m;
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    // Recovery point for the setters that are expected to succeed; an unexpected error jumps here
    // and fails the assertion. Later setjmp calls replace it.
    ASSERT_FALSE(setjmp(png_jmpbuf(png)));
    // This mode produces linear output, so the display gamma becomes 100000, and the file gamma
    // defaults to the reciprocal of the given 2.2, about 45455.
    png_set_alpha_mode(png, alpha_mode_associated, 2.2);
    EXPECT_EQ(png->display_gamma, 100000);
    EXPECT_EQ(png->file_gamma, png_reciprocal(220000));
    EXPECT_TRUE(png->transforms & transform_background);
    // A background after the alpha mode replaces it and clears the alpha encodings.
    png_set_alpha_mode(png, alpha_mode_straight, 2.2);
    // The flag is raised by hand so that the next background call has something to clear.
    png->transforms |= transform_encode_alpha;
    png_color16 bg{};
    png_set_background(png, &bg, background_gamma_file, 0, 1.0);
    EXPECT_FALSE(png->transforms & transform_encode_alpha);
    png_set_gamma(png, 2.2, 0.45455);
    const png_fixed_point d1 = png->display_gamma;
    // png_set_gamma accepts both plain values and values already multiplied by 100000; 2.2 and
    // 220000 must mean the same.
    png_set_gamma(png, 220000, 45455);
    EXPECT_EQ(png->display_gamma, d1);
    png_set_gamma_fixed(png, gamma_code_srgb, gamma_code_srgb);
    EXPECT_EQ(png->display_gamma, 220000);
    EXPECT_EQ(png->file_gamma, 45455);
    png_set_background_fixed(png, &bg, background_gamma_unset, 0, 0);
    EXPECT_EQ(m.warnings.back(), "Application must supply a known background gamma");
    png_set_crc_action(png, 2, 0);
    EXPECT_EQ(m.warnings.back(), "Can't discard critical data on CRC error");
    // Red and green together make 120000, more than the whole of 100000, so the call only warns
    // and the default weights remain.
    png_set_rgb_to_gray_fixed(png, 1, 60000, 60000);
    EXPECT_EQ(m.warnings.back(), "ignoring out of range rgb_to_gray coefficients");
    EXPECT_EQ(png->gray_red_coefficient, 6968);
    // No header has been read, so the image counts as not interlaced: one pass, and no interlace
    // transformation is switched on.
    EXPECT_EQ(png_set_interlace_handling(png), 1);
    EXPECT_FALSE(png->transforms & transform_interlace);

    // From here on each call must raise an error and jump back, so each gets a fresh recovery
    // point. The expected texts all differ, so a message left from the call before cannot pass for
    // the new one.
    if (!setjmp(png_jmpbuf(png))) {
        png_set_alpha_mode(png, alpha_mode_optimized, 2.2);
        ADD_FAILURE() << "alpha mode after a background";
    }
    EXPECT_EQ(m.error, "conflicting calls to set alpha mode and background");
    if (!setjmp(png_jmpbuf(png))) png_set_alpha_mode_fixed(png, 0, 50000);
    EXPECT_EQ(m.error, "output gamma out of expected range");
    if (!setjmp(png_jmpbuf(png))) png_set_alpha_mode_fixed(png, 9, 100000);
    EXPECT_EQ(m.error, "invalid alpha mode");
    if (!setjmp(png_jmpbuf(png))) png_set_rgb_to_gray_fixed(png, 4, 0, 0);
    EXPECT_EQ(m.error, "invalid error action to rgb_to_gray");
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(TransformTest, SettersRefuseValuesThatHangOrIndexOutOfRange) {
    Messages m;
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    ASSERT_FALSE(setjmp(png_jmpbuf(png)));
    // No file is read here. The header fields are set directly, so the setters see an 8-bit
    // palette image.
    png->color_type = 3;
    png->bit_depth = 8;
    png_color16 bg{};
    // 300 does not fit in 8 bits, so the background is refused with a warning and its
    // transformation stays off. The two refusals after it add one warning each.
    bg.red = 300;
    png_set_background_fixed(png, &bg, background_gamma_screen, 0, 100000);
    EXPECT_FALSE(png->transforms & transform_background);
    EXPECT_EQ(m.warnings.size(), 1u);
    png_color pal[4] = {};
    png_set_quantize(png, pal, 4, 0, nullptr, 0);
    EXPECT_FALSE(png->transforms & transform_quantize);
    // For gray the shift depends on the gray bit count, which is zero here.
    png->color_type = 0;
    const png_color8 zero = {0, 0, 0, 0, 0};
    png_set_shift(png, &zero);
    EXPECT_FALSE(png->transforms & transform_shift);
    EXPECT_EQ(m.warnings.size(), 3u);
    // The row operation itself leaves a row alone rather than loop on a zero.
    png_row_info ri{4, 4, 0, 8, 1, 8};
    uint8_t row[4] = {1, 2, 3, 4};
    png_do_shift(&ri, row, &zero);
    EXPECT_EQ(row[3], 4);
    png_destroy_read_struct(&png, nullptr, nullptr);
}

// One reduction from num colours to at most maximum. With a histogram the most used colours are
// kept; without one, similar colours are merged.
struct QuantizeCase {
    int num, maximum;
    bool histogram;
};

void quantize_case(const QuantizeCase& c, suite::test::Rng& rng) {
    Messages m;
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    std::vector<png_color> pal(size_t(c.num));
    for (auto& e : pal) e = {uint8_t(rng.next()), uint8_t(rng.next()), uint8_t(rng.next())};
    const auto before = pal;
    std::vector<uint16_t> hist(size_t(c.num), 5);
    ASSERT_FALSE(setjmp(png_jmpbuf(png)));
    png_set_quantize(png, pal.data(), c.num, c.maximum, c.histogram ? hist.data() : nullptr, 0);
    EXPECT_EQ(std::memcmp(pal.data(), before.data(), pal.size() * sizeof(png_color)), 0);
    const int kept = std::min(c.num, c.maximum);
    EXPECT_EQ(png->num_palette, kept);
    // Each original index needs an entry in the map that leads into the reduced palette, otherwise
    // a mapped row would point past its end.
    for (int i = 0; i < c.num; ++i) ASSERT_LT(png->quantize_map[i], kept);
    // Equal counts keep the first entries unsorted.
    if (c.histogram) {
        EXPECT_EQ(std::memcmp(png->quantized_palette, before.data(), size_t(kept) * 3), 0);
    }
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(TransformTest, QuantizeTerminatesAndLeavesTheCallersPaletteAlone) {
    // The cases cover a reduction to a single colour, one where nothing has to go, and both ways
    // of choosing colours.
    const QuantizeCase cases[] = {
        {256, 1, false}, {256, 16, false}, {200, 7, true}, {12, 12, false}, {5, 2, true}};
    suite::test::Rng rng(5);
    for (const auto& c : cases) quantize_case(c, rng);
    // Entry 0 far from every other: the first sweep merges nothing, the next one does.
    Messages m;
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    ASSERT_FALSE(setjmp(png_jmpbuf(png)));
    // Entries 1 and 2 differ by 10 in red alone, while entry 0 is at least 200 away in every
    // component. Going from three colours to two must therefore join the last two and leave entry
    // 0 in place.
    png_color pal[3] = {{0, 0, 0}, {200, 200, 200}, {210, 200, 200}};
    png_set_quantize(png, pal, 3, 2, nullptr, 0);
    EXPECT_EQ(png->num_palette, 2);
    EXPECT_EQ(png->quantize_map[0], 0);
    EXPECT_EQ(png->quantize_map[1], png->quantize_map[2]);
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(TransformTest, QuantizedRowsIndexTheReportedPalette) {
    suite::test::Rng rng(44);
    Image img;
    img.width = 16;
    img.height = 2;
    img.color = 2;
    img.rows = rng.bytes(img.row_size() * 2);
    // The lambda cannot capture, so the cube reaches it through the context pointer.
    struct Ctx {
        png_color cube[8];
        png_color reported[8];
        int count = 0;
    } ctx;
    for (int i = 0; i < 8; ++i) {
        ctx.cube[i] = {uint8_t(i & 1 ? 255 : 0), uint8_t(i & 2 ? 255 : 0),
                       uint8_t(i & 4 ? 255 : 0)};
    }
    const Result r = read_png(
        encode(img),
        [](png_struct* p, png_info*, void* c) {
            auto* x = static_cast<Ctx*>(c);
            png_set_quantize(p, x->cube, 8, 8, nullptr, 1);
        },
        &ctx);
    ASSERT_TRUE(r.ok) << r.messages.error;
    ASSERT_EQ(r.color_type, 3);
    for (size_t px = 0; px < 32; ++px) {
        const uint8_t* src = img.rows.data() + 3 * px;
        // The nearest corner of the cube has 255 wherever a component is 128 or more, and its
        // index has the matching bit set: 200, 50, 130 gives 1 + 4 = 5.
        const int want = (src[0] >= 128) | ((src[1] >= 128) << 1) | ((src[2] >= 128) << 2);
        ASSERT_EQ(r.pixels[px], want) << px;
    }
}

TEST(TransformTest, QuantizeKeepsIndexesPastThePalette) {
    Image img;
    img.width = 6;
    img.height = 1;
    img.color = 3;
    img.rows = {0, 1, 2, 3, 200, 255};
    Extras ex;
    ex.palette = {0, 0, 0, 10, 10, 10, 250, 250, 250, 255, 255, 255};
    const Result r = read_png(
        encode(img, ex),
        [](png_struct* p, png_info* info, void*) {
            png_set_benign_errors(p, 1);  // the indexes past the palette are reported only
            png_color* pal;
            int n;
            ASSERT_TRUE(png_get_PLTE(p, info, &pal, &n));
            png_set_quantize(p, pal, n, 2, nullptr, 0);
        },
        nullptr);
    ASSERT_TRUE(r.ok) << r.messages.error;
    // The first four pixels use real entries and must land in the reduced palette of two. The two
    // pixels behind them have no entry to map and keep their value.
    for (int x = 0; x < 4; ++x) EXPECT_LT(r.pixels[size_t(x)], 2) << x;
    EXPECT_EQ(r.pixels[4], 200);
    EXPECT_EQ(r.pixels[5], 255);
}

TEST(TransformTest, PaletteWithoutPartialAlphaDropsComposition) {
    Messages m;
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    ASSERT_FALSE(setjmp(png_jmpbuf(png)));
    png->color_type = 3;
    png->bit_depth = 8;
    // Every entry is opaque, so there is nothing to blend and initialisation drops the background
    // request.
    uint8_t alpha[2] = {255, 255};
    png->transparency_alpha = alpha;
    png->num_trans = 2;
    png->transforms = transform_background;
    png_init_read_transformations(png);
    EXPECT_FALSE(png->transforms & transform_background);
    // The array is on the stack, so the pointer is cleared before the struct is destroyed. The
    // second case is RGB without alpha or transparency, which has nothing to blend either.
    png->transparency_alpha = nullptr;
    png->color_type = 2;
    png->num_trans = 0;
    png->transforms = transform_background;
    png_init_read_transformations(png);
    EXPECT_FALSE(png->transforms & transform_background);
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(RowOpTest, SharedAndWriteSideOperations) {
    // Significant bits repeated down to the lowest bit.
    png_row_info ri{2, 2, 0, 8, 1, 8};
    uint8_t row8[2] = {0x1f, 0x10};
    const png_color8 five = {0, 0, 0, 5, 0};
    png_do_shift(&ri, row8, &five);
    // 0x1f holds the five bits 11111; moved up by three, its top bits are repeated below and fill
    // the byte. 0x10 is 10000 and becomes 10000100, or 0x84.
    EXPECT_EQ(row8[0], 0xff);
    EXPECT_EQ(row8[1], 0x84);
    // The row info lists width, row bytes, colour type, bit depth, channels and pixel depth: here
    // four 2-bit gray samples in one byte.
    png_row_info ri2{4, 1, 0, 2, 1, 2};
    uint8_t row2[1] = {0x55};  // four samples of 1
    const png_color8 one = {0, 0, 0, 1, 0};
    png_do_shift(&ri2, row2, &one);
    EXPECT_EQ(row2[0], 0xff);
    // Packing caller bytes 0, 7, 0, 1 into one 1-bit row: 0101 in the high nibble.
    png_row_info rp{4, 4, 0, 8, 1, 8};
    uint8_t packed[4] = {0, 7, 0, 1};
    png_do_pack(&rp, packed, 1);
    EXPECT_EQ(packed[0], 0x50);
    // The operation updates the row info along with the bytes, so the four caller bytes now count
    // as one.
    EXPECT_EQ(rp.rowbytes, 1u);
    // Pixel order reversed within bytes.
    png_row_info rs{8, 2, 0, 2, 1, 2};
    uint8_t swapped[2] = {0x1b, 0x80};
    png_do_packswap(&rs, swapped);
    // 0x1b is the pixels 0 1 2 3; reversed they are 3 2 1 0, or 11100100.
    EXPECT_EQ(swapped[0], 0xe4);
    EXPECT_EQ(swapped[1], 0x02);
    // Intrapixel differencing and its inverse.
    png_row_info rgb{1, 3, 2, 8, 3, 24};
    uint8_t px[3] = {10, 200, 30};
    png_do_write_intrapixel(&rgb, px);
    // Red and blue are stored as their difference from green, modulo 256: 10 - 200 gives 66, and
    // adding 200 wraps around to 10 again.
    EXPECT_EQ(px[0], uint8_t(10 - 200));
    png_do_read_intrapixel(&rgb, px);
    EXPECT_EQ(px[0], 10);
    EXPECT_EQ(px[2], 30);
    // Alpha first and back.
    png_row_info ga{1, 2, 4, 8, 2, 16};
    uint8_t gap[2] = {7, 9};
    png_do_read_swap_alpha(&ga, gap);
    EXPECT_EQ(gap[0], 9);
    png_do_write_swap_alpha(&ga, gap);
    EXPECT_EQ(gap[0], 7);
}

TEST(RowOpTest, PaletteIndexCheck) {
    Messages m;
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    uint8_t buffer[8] = {0, 0x3c, 0x12};  // filter byte, then 4-bit indexes 3 12 1 2
    png->row_buffer = buffer;
    png->num_palette = 10;
    png_row_info ri{4, 2, 3, 4, 1, 4};
    png_do_check_palette_indexes(png, &ri);
    // Index 12 lies beyond the ten entries, so the largest index is recorded.
    EXPECT_EQ(png->max_palette_index, 12);
    png->max_palette_index = 0;
    // Sixteen entries cover every 4-bit value, so the same row now records nothing. The recorded
    // maximum was reset above so that the earlier 12 cannot remain.
    png->num_palette = 16;
    png_do_check_palette_indexes(png, &ri);
    EXPECT_EQ(png->max_palette_index, 0);
    // Padding bits past the last pixel are not indexes.
    png->num_palette = 2;
    png_row_info r1{3, 1, 3, 1, 1, 1};
    buffer[1] = 0x1f;  // pixels 0 0 0, padding 11111
    png_do_check_palette_indexes(png, &r1);
    EXPECT_EQ(png->max_palette_index, 0);
    // The buffer belongs to this function, so the struct must let go of it before it is destroyed.
    png->row_buffer = nullptr;
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(RowOpTest, WriteDriverIgnoresFillerOnAlphaImagesOnce) {
    Messages m;
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    uint8_t buffer[1 + 8] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    png->row_buffer = buffer;
    png->color_type = 6;
    png->bit_depth = 8;
    // An RGBA pixel has no room for a filler. The first row drops the request with a warning, so
    // the second row passes without another one.
    png_set_filler(png, 0, 1);
    png_set_bgr(png);
    for (int row = 0; row < 2; ++row) {
        png_row_info ri{2, 8, 6, 8, 4, 32};
        png_do_write_transformations(png, &ri);
        EXPECT_EQ(ri.channels, 4);
    }
    EXPECT_EQ(m.warnings, std::vector<std::string>{"incorrect png_set_filler call ignored"});
    // Swapping red and blue turns 1 2 3 4 into 3 2 1 4 in the first round and back in the second,
    // which shows that the other request stayed active.
    EXPECT_EQ(buffer[1], 1);  // exchanged twice
    png->row_buffer = nullptr;
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(RowOpTest, GrayscalePalette) {
    png_color pal[256];
    // The gray steps spread over the full range: four entries at 0, 85, 170 and 255 for 2 bits,
    // and steps of one for 8 bits.
    png_build_grayscale_palette(2, pal);
    EXPECT_EQ(pal[3].green, 255);
    EXPECT_EQ(pal[1].red, 85);
    png_build_grayscale_palette(8, pal);
    EXPECT_EQ(pal[200].blue, 200);
}

}  // namespace
