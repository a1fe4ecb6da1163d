// Compression end to end: files from rows and raw planes judged by the independent decoder
// and by dectaval, beside the independent encoder's files; frame geometry, scan scripts,
// header order, suspension, the call sequence of a host codec and the errors of the calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "jinternal.h"
#include "tests/support/compress_util.h"
#include "tests/support/decode_util.h"
#include "tests/support/encode_driver.h"
#include "tests/support/image_util.h"
#include "tests/support/jpeg_test_util.h"

namespace {

using namespace jpeg_test;

using Samp = std::vector<std::pair<int, int>>;

// Built on first use and shared by the tests, so it must stay unchanged. Its size is relied on
// elsewhere: 192 rows make three strips of 64 in the host codec test, and the header test spells
// out 256 x 192 byte by byte.
const Image& photo() {
    static const Image img = make_test_image(256, 192, 7);
    return img;
}

// The weights 3, 4 and 1 add up to 8, so white stays at 255 * 8 / 8 = 255 and the result fits a
// byte without clamping.
Image gray_of(const Image& rgb) {
    Image g{rgb.width, rgb.height, 1, {}};
    for (int y = 0; y < rgb.height; ++y) {
        for (int x = 0; x < rgb.width; ++x) {
            g.px.push_back(
                uint8_t((rgb.at(x, y, 0) * 3 + rgb.at(x, y, 1) * 4 + rgb.at(x, y, 2)) / 8));
        }
    }
    return g;
}

// Wraps a bare plane so that psnr can take it; p has to hold exactly w * h samples, one per pixel.
Image plane_image(const std::vector<uint8_t>& p, int w, int h) {
    return Image{w, h, 1, p};
}

// The part of a plane inside w x h.
Image crop(const Image& p, int w, int h) {
    // Needed because raw output is padded to whole blocks, and the padding must not count in a
    // comparison. The input has one component and is at least w x h.
    Image out{w, h, 1, {}};
    for (int y = 0; y < h; ++y) {
        out.px.insert(out.px.end(), p.px.begin() + long(y) * p.width,
                      p.px.begin() + long(y) * p.width + w);
    }
    return out;
}

// A 32 x 100 grayscale image, its rows, and an object with its defaults.
const Image& gray_100() {
    // The size has to agree with the numbers in gray_100_defaults, which describes this image to
    // the compressor.
    static const Image img = gray_of(make_test_image(32, 100, 1));
    return img;
}

// The pointers borrow the image's storage, so the image must outlive them and keep its size. The
// const_cast is there because the library's row type is not const, although a compressor reads the
// rows and does not write them.
std::vector<jpeg_sample*> rows_of(const Image& img) {
    std::vector<jpeg_sample*> rows;
    for (int y = 0; y < img.height; ++y) {
        rows.push_back(const_cast<jpeg_sample*>(&img.px[size_t(y) * img.width * img.comps]));
    }
    return rows;
}

// The input colour space is set before jpeg_set_defaults, which derives the file's colour space
// and its components from it. No destination is attached; that is left to the caller.
void gray_100_defaults(j_compress_ptr c) {
    c->image_width = 32;
    c->image_height = 100;
    c->input_components = 1;
    c->in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(c);
}

// Each quality is judged on size, at most 5 percent above the other encoder's file, and on PSNR,
// at most 0.2 dB below it. Two decoders measure the PSNR, so an error that the library's own
// encoder and decoder share would still show in the independent one.
TEST(CompressTest, QualityBesideIndependentEncoder) {
    for (int q : {50, 75, 90, 100}) {
        SCOPED_TRACE(q);
        const auto theirs = stb_encode_jpeg(photo(), q);
        // The independent encoder subsamples chroma 2x2 up to quality 90.
        const Compressed ours =
            compress_pixels(photo(), {q, [q](j_compress_ptr c) {
                                          if (q > 90) {
                                              // Every quantizer is 1: what is left is the error of
                                              // the 8-bit planes, which the other encoder
                                              // transforms unrounded, and of the DCT itself.
                                              set_sampling(c, {{1, 1}, {1, 1}, {1, 1}});
                                              c->dct_method = JDCT_FLOAT;
                                              c->optimize_coding = TRUE;
                                          }
                                      }});
        ASSERT_EQ(ours.error, 0) << ours.error_text;
        EXPECT_LE(double(ours.bytes.size()), 1.05 * double(theirs.size()));
        const double stb_ours = psnr(stb_decode(ours.bytes, 3), photo());
        const double stb_theirs = psnr(stb_decode(theirs, 3), photo());
        EXPECT_GE(stb_ours, stb_theirs - 0.2);
        const Decoded d_ours = decode_pixels(ours.bytes), d_theirs = decode_pixels(theirs);
        ASSERT_EQ(d_ours.error, 0) << d_ours.error_text;
        EXPECT_GE(psnr(d_ours.pixels, photo()), psnr(d_theirs.pixels, photo()) - 0.2);
    }
}

// Every sampling the compressor takes: factors 1..4, integral ratios, at most 10 blocks per
// MCU, luminance with the largest factors and both chroma components alike.
std::vector<Samp> accepted_samplings() {
    std::vector<Samp> out;
    for (int hy = 1; hy <= 4; ++hy) {
        for (int vy = 1; vy <= 4; ++vy) {
            for (int hc = 1; hc <= hy; ++hc) {
                for (int vc = 1; vc <= vy; ++vc) {
                    // For example luma 4x2 with chroma 1x1 gives 8 + 2 = 10 blocks and is kept,
                    // 2x2 with 2x2 gives 4 + 8 = 12 and is dropped, and 3 against 2 is dropped as
                    // a fractional ratio.
                    if (hy % hc || vy % vc || hy * vy + 2 * hc * vc > C_MAX_BLOCKS_IN_MCU) continue;
                    out.push_back({{hy, vy}, {hc, vc}, {hc, vc}});
                }
            }
        }
    }
    return out;
}

// For each sampling the first form is checked against outside references, and the other forms are
// then compared with the first. Those forms change how the coefficients are coded, not the
// coefficients, so their pixels must be identical.
TEST(CompressTest, EverySamplingInEveryForm) {
    // Odd sizes: partial MCUs at the right and the bottom.
    const Image src = make_test_image(75, 61, 3);
    // The baseline entry has to stay first, because the loop takes the first file of each sampling
    // as the reference for the rest.
    const std::vector<std::pair<const char*, std::function<void(j_compress_ptr)>>> forms = {
        {"baseline", [](j_compress_ptr) {}},
        {"progressive", [](j_compress_ptr c) { jpeg_simple_progression(c); }},
        {"restart interval 1", [](j_compress_ptr c) { c->restart_interval = 1; }},
        {"restart rows 2", [](j_compress_ptr c) { c->restart_rows = 2; }},
        {"optimised", [](j_compress_ptr c) { c->optimize_coding = TRUE; }},
    };
    // Luma has the largest factors in each sampling, so it is never reduced and its blocks do not
    // depend on the chroma layout. This one 4:4:4 file therefore serves as the luma reference for
    // all of them.
    const Compressed full = compress_pixels(src, {90, [](j_compress_ptr c) {
                                                      set_sampling(c, {{1, 1}, {1, 1}, {1, 1}});
                                                  }});
    ASSERT_EQ(full.error, 0) << full.error_text;
    const ReadBack full_blocks = read_blocks(full.bytes);
    ASSERT_EQ(full_blocks.error, 0);

    for (const Samp& samp : accepted_samplings()) {
        SCOPED_TRACE(testing::Message() << samp[0].first << "x" << samp[0].second << " "
                                        << samp[1].first << "x" << samp[1].second);
        Image stb_first, ours_first;
        for (const auto& [name, form] : forms) {
            SCOPED_TRACE(name);
            const Compressed file = compress_pixels(src, {90, [&](j_compress_ptr c) {
                                                              set_sampling(c, samp);
                                                              form(c);
                                                          }});
            ASSERT_EQ(file.error, 0) << file.error_text;
            const Image stb = stb_decode(file.bytes, 3);
            ASSERT_EQ(stb.width, src.width);
            const Decoded ours = decode_pixels(file.bytes);
            ASSERT_EQ(ours.error, 0) << ours.error_text;
            // Both images are declared inside the sampling loop, so they are empty again for each
            // new sampling and the first form refills them.
            if (stb_first.px.empty()) {
                stb_first = stb;
                ours_first = ours.pixels;
                const ReadBack blocks = read_blocks(file.bytes);
                ASSERT_EQ(blocks.error, 0);
                CoefImage luma = blocks.img, luma444 = full_blocks.img;
                // Drops the chroma components, whose block counts differ between the samplings,
                // before the coefficients are compared.
                luma.comps.resize(1);
                luma444.comps.resize(1);
                EXPECT_EQ(first_block_difference(luma, luma444), "");
                DecodeOptions plain;  // planes at their sampling: no DCT upscaling of chroma
                plain.setup = [](j_decompress_ptr d) { d->do_fancy_upsampling = FALSE; };
                const Decoded raw = decode_raw(file.bytes, plain);
                ASSERT_EQ(raw.error, 0);
                const auto ycc = ycc_planes(src, samp);
                for (size_t c = 1; c < 3; ++c) {
                    // Rounds up as the frame does: 75 columns at 1 of 4 give (75 + 3) / 4 = 19,
                    // and 61 rows at 1 of 2 give 31.
                    const int w = (src.width * samp[c].first + samp[0].first - 1) / samp[0].first;
                    const int h =
                        (src.height * samp[c].second + samp[0].second - 1) / samp[0].second;
                    EXPECT_GE(psnr(crop(raw.planes[c], w, h), plane_image(ycc[c], w, h)), 30.0)
                        << "component " << c;
                }
            } else {
                // A tolerance of 0 is right here: restart markers, other Huffman tables or several
                // scans must lead to the same coefficients, and each decoder is given the same
                // settings throughout.
                EXPECT_EQ(max_abs_diff(stb, stb_first), 0);
                EXPECT_EQ(max_abs_diff(ours.pixels, ours_first), 0);
            }
        }
    }
}

TEST(CompressTest, TinyAndOddImages) {
    // Images smaller than a block or an MCU, with and without smoothing (context rows) and
    // with the downsampler doing what the DCT would otherwise absorb.
    const Samp samplings[] = {{{1, 1}, {1, 1}, {1, 1}}, {{2, 2}, {1, 1}, {1, 1}},
                              {{4, 1}, {1, 1}, {1, 1}}, {{1, 4}, {1, 2}, {1, 2}},
                              {{3, 2}, {1, 1}, {1, 1}}, {{2, 1}, {1, 1}, {1, 1}}};
    for (auto [w, h] : {std::pair{1, 1}, {1, 19}, {19, 1}, {3, 5}, {33, 9}}) {
        const Image src = make_test_image(w, h, uint64_t(w * 100 + h));
        for (const Samp& samp : samplings) {
            // The variant is read as two bits: bit 0 turns smoothing on and bit 1 hands the
            // reduction to the downsampler instead of the DCT. Variant 3 has both and is
            // progressive as well.
            for (int variant = 0; variant < 4; ++variant) {
                SCOPED_TRACE(testing::Message() << w << "x" << h << " " << samp[0].first << "x"
                                                << samp[0].second << " variant " << variant);
                const Compressed file =
                    compress_pixels(src, {90,
                                          [&](j_compress_ptr c) {
                                              set_sampling(c, samp);
                                              c->smoothing_strength = variant & 1 ? 40 : 0;
                                              c->dct_downsampling = variant & 2 ? FALSE : TRUE;
                                              if (variant == 3) jpeg_simple_progression(c);
                                          },
                                          1});
                ASSERT_EQ(file.error, 0) << file.error_text;
                const Decoded d = decode_pixels(file.bytes);
                ASSERT_EQ(d.error, 0) << d.error_text;
                EXPECT_EQ(stb_decode(file.bytes, 3).width, w);
                // The limit is low because a few pixels with chroma reduced up to four times lose
                // much of their colour. It is meant to catch misplaced or unfilled samples, not
                // small losses.
                EXPECT_GT(psnr(d.pixels, src), 20.0);
            }
        }
    }
}

// The expected size follows from the scale: at 1/2 the 64 x 48 image becomes 32 x 24 in the file,
// and at 2/1 it becomes 128 x 96.
struct BlockCase {
    int block_size;
    uint32_t num, denom;
    int min_dct;     // the scaled block size
    uint32_t width;  // of the datastream, for a 64 x 48 image
    uint32_t height;
};

// Gray and smooth, so that blocks above 8x8, which keep only their 8x8 lowest frequencies,
// lose nothing either.
Image smooth_gray(int w, int h) {
    Image img{w, h, 1, {}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The waves add up to at most 110 either side of 128, so values stay between 18 and
            // 238 and the cast needs no clamp.
            img.px.push_back(uint8_t(128 + 60 * std::sin(x / 23.0) + 50 * std::cos(y / 19.0)));
        }
    }
    return img;
}

// Reads the block size back from the markers of each file, then decodes the unscaled ones. Quality
// 100 and a smooth image keep the coding loss so small that a difference of 3 is enough to allow
// for rounding.
TEST(CompressTest, BlockSizesAndScaling) {
    const Image src = smooth_gray(64, 48);
    std::vector<BlockCase> cases;
    for (int b = 1; b <= 16; ++b) cases.push_back({b, 1, 1, b, 64, 48});
    cases.push_back({8, 1, 2, 16, 32, 24});
    cases.push_back({8, 2, 1, 4, 128, 96});
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "block " << c.block_size << " scale " << c.num << "/" << c.denom);
        const int b = c.block_size;
        // The zigzag index of the last coefficient that is coded: 4 * 4 - 1 = 15 for a block of 4,
        // and 63 from 8 upward, since larger blocks still carry 8x8 coefficients.
        const int lim_se = b < 8 ? b * b - 1 : 63;
        for (bool progressive : {false, true}) {
            SCOPED_TRACE(progressive ? "progressive" : "sequential");
            const Compressed file = compress_pixels(src, {100, [&](j_compress_ptr ci) {
                                                              ci->block_size = b;
                                                              ci->scale_num = c.num;
                                                              ci->scale_denom = c.denom;
                                                              if (progressive)
                                                                  jpeg_simple_progression(ci);
                                                          }});
            ASSERT_EQ(file.error, 0) << file.error_text;
            // Baseline (0xC0) is expected just for sequential files with 8x8 blocks; the other
            // sequential sizes are marked extended (0xC1) and progressive ones 0xC2. The payload
            // starts with the precision byte, so the height is at 1 and the width at 3.
            const auto sof = segments_of(file.bytes, progressive ? 0xC2 : b == 8 ? 0xC0 : 0xC1);
            ASSERT_EQ(sof.size(), 1u);
            EXPECT_EQ(uint32_t(sof[0].data[1] << 8 | sof[0].data[2]), c.height);
            EXPECT_EQ(uint32_t(sof[0].data[3] << 8 | sof[0].data[4]), c.width);
            const auto dqt = segments_of(file.bytes, 0xDB);
            ASSERT_EQ(dqt.size(), 1u);
            // One byte names the table and lim_se + 1 bytes hold its values: 17 bytes in all for
            // blocks of 4, 65 for blocks of 8 and above.
            EXPECT_EQ(dqt[0].data.size(), size_t(lim_se + 2));
            const auto sos = segments_of(file.bytes, 0xDA);
            ASSERT_FALSE(sos.empty());
            if (!progressive) {
                ASSERT_EQ(sos.size(), 1u);
                // With one component the payload is the count, the component and its tables, then
                // Ss, Se and the approximation byte, which puts Se at index 4. Blocks of 16 give
                // the largest value, 255, which still fits the byte.
                EXPECT_EQ(sos[0].data[4], b * b - 1);  // Se tells the block size
            } else if (b != 8) {
                // A scan of no components tells it first; no later scan reaches past lim_Se.
                ASSERT_EQ(sos[0].data.size(), 4u);
                // With no components listed, Ss and Se move up to indices 1 and 2, so the block
                // size is read from another place than in an ordinary scan.
                EXPECT_EQ(sos[0].data[0], 0);
                EXPECT_EQ(sos[0].data[2], b * b - 1);
                for (size_t i = 1; i < sos.size(); ++i) EXPECT_LE(sos[i].data[4], lim_se);
            }
            // A scaled file decodes to its own dimensions, so it cannot be compared with the
            // source pixel by pixel; the next test undoes the scale first.
            if (c.num != c.denom) continue;
            const Decoded d = decode_pixels(file.bytes);
            ASSERT_EQ(d.error, 0) << d.error_text;
            EXPECT_LE(max_abs_diff(d.pixels, src), 3);
        }
    }
}

TEST(CompressTest, ScaledImagesDecodeBackToTheSource) {
    const Image src = gray_of(make_test_image(64, 48, 5));
    // Written at 2/1 and read at 1/2, the image is the source again, within the rounding.
    const Compressed file = compress_pixels(src, {100, [](j_compress_ptr c) {
                                                      c->scale_num = 2;
                                                      c->scale_denom = 1;
                                                  }});
    ASSERT_EQ(file.error, 0);
    DecodeOptions opt;
    // The file holds 128 x 96 pixels, so reading at 1/2 returns to 64 x 48. Gray input keeps
    // chroma reduction out of the result.
    opt.setup = [](j_decompress_ptr d) {
        d->scale_num = 1;
        d->scale_denom = 2;
    };
    const Decoded d = decode_pixels(file.bytes, opt);
    ASSERT_EQ(d.error, 0) << d.error_text;
    EXPECT_LE(max_abs_diff(d.pixels, src), 3);
}

TEST(CompressTest, DefaultHeaderOrder) {
    const Compressed file = compress_pixels(photo());
    ASSERT_EQ(file.error, 0);
    const auto segs = segments(file.bytes);
    std::vector<int> codes;
    for (const Segment& s : segs) codes.push_back(s.code);
    // In order: start of image, JFIF header, two quantization tables, the frame, four Huffman
    // tables, the scan and end of image. Each table has a segment of its own, which the index
    // checks that follow depend on.
    const std::vector<int> expected = {0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4,
                                       0xC4, 0xC4, 0xC4, 0xDA, 0xD9};
    ASSERT_EQ(codes, expected);
    EXPECT_EQ(segs[1].data,
              (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(segs[2].data[0], 0);
    EXPECT_EQ(segs[3].data[0], 1);
    // The frame reads as 8 bits, height 0 * 256 + 192, width 1 * 256 + 0 and three components;
    // 0x22 is luma at 2x2 and 0x11 chroma at 1x1.
    EXPECT_EQ(segs[4].data,
              (std::vector<uint8_t>{8, 0, 192, 1, 0, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
    // The high digit is the table class, 0 for DC and 1 for AC, and the low digit its number, so
    // each DC table is followed by the AC table of the same number.
    EXPECT_EQ(segs[5].data[0], 0x00);
    EXPECT_EQ(segs[6].data[0], 0x10);
    EXPECT_EQ(segs[7].data[0], 0x01);
    EXPECT_EQ(segs[8].data[0], 0x11);
    EXPECT_EQ(segs[9].data, (std::vector<uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

// A one-byte buffer that suspends once each time it is armed, and takes its byte otherwise.
struct OneByteDest {
    // Must remain the first member: the library hands back a pointer to it, and of() casts that
    // pointer to the whole object.
    jpeg_destination_mgr pub;
    unsigned char byte = 0;
    bool armed = false;
    unsigned suspensions = 0;
    std::vector<uint8_t> out;

    static OneByteDest* of(j_compress_ptr c) { return reinterpret_cast<OneByteDest*>(c->dest); }
    // Offers the single byte again. The pointer leads into the object itself, so the object must
    // not move while a compressor uses it.
    void reset() {
        pub.next_output_byte = &byte;
        pub.free_in_buffer = 1;
    }
    OneByteDest() {
        pub.init_destination = [](j_compress_ptr c) { of(c)->reset(); };
        pub.empty_output_buffer = [](j_compress_ptr c) -> boolean {
            OneByteDest* d = of(c);
            // Returning FALSE asks the library to suspend, and the held byte is not collected.
            // Disarming first lets the retry through; otherwise the same call would be refused
            // again and again.
            if (d->armed) {
                d->armed = false;
                ++d->suspensions;
                return FALSE;
            }
            d->out.push_back(d->byte);
            d->reset();
            return TRUE;
        };
        pub.term_destination = [](j_compress_ptr c) {
            OneByteDest* d = of(c);
            // The last byte may have been written without the buffer being emptied afterwards. No
            // free space left means that one byte is still waiting, and without this step the file
            // would lose its end.
            if (d->pub.free_in_buffer == 0) d->out.push_back(d->byte);
        };
    }
};

// Feeds the photo through a buffer of one byte that refuses again and again, and expects the same
// bytes as a run that never stops. This holds only if the library goes back to the start of the
// interrupted MCU and codes it anew.
TEST(CompressTest, SuspendingDestinationGivesTheSameBytes) {
    const Image& src = photo();
    const Compressed reference = compress_pixels(src);
    ASSERT_EQ(reference.error, 0);

    Compressor c;
    OneByteDest dest;
    std::vector<jpeg_sample*> rows = rows_of(src);
    unsigned short_calls = 0;
    bool resumed = false;
    const int err = catch_error(c.trap, [&] {
        c.cinfo.image_width = uint32_t(src.width);
        c.cinfo.image_height = uint32_t(src.height);
        c.cinfo.input_components = 3;
        c.cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c.cinfo);
        c.cinfo.dest = &dest.pub;
        jpeg_start_compress(&c.cinfo, TRUE);
        // The headers go out at the first call; markers cannot suspend.
        EXPECT_EQ(jpeg_write_scanlines(&c.cinfo, rows.data(), 0), 0u);
        while (c.cinfo.input_scanline < c.cinfo.image_height) {
            // Up to 20 rows per call do not line up with iMCU rows of 16, so calls begin and end
            // inside iMCU rows as well as on their borders.
            const uint32_t n = std::min(20u, c.cinfo.image_height - c.cinfo.input_scanline);
            // Armed again only after a call that went through: the call after a suspension
            // carries on with the suspended MCU.
            dest.armed = !resumed;
            const uint32_t got =
                jpeg_write_scanlines(&c.cinfo, rows.data() + c.cinfo.input_scanline, n);
            resumed = got < n;
            if (got < n) {
                ++short_calls;
                // A suspension inside an iMCU row holds back exactly one row of it.
                EXPECT_EQ((c.cinfo.input_scanline + 1) % 16, 0u);
            }
        }
        // jpeg_finish_compress cannot suspend in libjpeg, so the destination has to accept each
        // byte from here on.
        dest.armed = false;
        jpeg_finish_compress(&c.cinfo);
    });
    ASSERT_EQ(err, 0) << c.trap.text;
    EXPECT_GT(dest.suspensions, 5u);
    // Each refusal must show up as exactly one call that takes fewer rows than offered, neither
    // hidden from the caller nor reported twice.
    EXPECT_EQ(short_calls, dest.suspensions);
    EXPECT_EQ(dest.out, reference.bytes);
}

// Raw planes of an image: each component at its sampling, rows and columns padded by
// repetition to whole iMCU rows and blocks, handed over one iMCU row per call.
struct RawPlanes {
    std::vector<std::vector<uint8_t>> store;
    std::vector<int> stride, rows_per_call;
    std::vector<std::vector<jpeg_sample*>> rows;

    // The planes come without padding, as ycc_planes returns them. The first component must have
    // the largest factors, since its pair serves as the maximum for the others.
    RawPlanes(const std::vector<std::vector<uint8_t>>& planes, const Samp& samp, int w, int h) {
        const int max_h = samp[0].first, max_v = samp[0].second;
        const int imcu_rows = (h + 8 * max_v - 1) / (8 * max_v);
        for (size_t c = 0; c < planes.size(); ++c) {
            const int pw = (w * samp[c].first + max_h - 1) / max_h;
            const int ph = (h * samp[c].second + max_v - 1) / max_v;
            // Width is padded to whole blocks and height to whole iMCU rows. A 17 x 17 plane at
            // 2x2 gets 24 columns and, with two iMCU rows of 16, 32 rows.
            const int bw = (pw + 7) / 8 * 8, bh = imcu_rows * 8 * samp[c].second;
            std::vector<uint8_t> p(size_t(bw) * bh);
            for (int y = 0; y < bh; ++y) {
                for (int x = 0; x < bw; ++x) {
                    // Clamping the indices repeats the last column and the last row of the plane
                    // into the padding.
                    p[size_t(y) * bw + x] =
                        planes[c][size_t(std::min(y, ph - 1)) * pw + std::min(x, pw - 1)];
                }
            }
            store.push_back(std::move(p));
            stride.push_back(bw);
            rows_per_call.push_back(8 * samp[c].second);
        }
        for (size_t c = 0; c < store.size(); ++c) rows.emplace_back(size_t(rows_per_call[c]));
    }
    // Exactly-sized copies of iMCU row r, so that any read past them is caught.
    std::vector<std::vector<uint8_t>> copies;
    std::vector<jpeg_sample**> image;
    // The result points into copies, rows and image, which the next call refills, so it is valid
    // just until then. Asking for the same r again gives equal samples, which a suspended caller
    // relies on; r must be below the number of iMCU rows.
    jpeg_sample_image imcu(int r) {
        copies.assign(store.size(), {});
        image.clear();
        for (size_t c = 0; c < store.size(); ++c) {
            const size_t n = size_t(rows_per_call[c]) * size_t(stride[c]);
            // Each component advances by its own number of rows, so r = 1 at 2x2 starts at luma
            // row 16 and chroma row 8.
            copies[c].assign(store[c].begin() + long(size_t(r) * n),
                             store[c].begin() + long(size_t(r + 1) * n));
            for (int k = 0; k < rows_per_call[c]; ++k) {
                rows[c][size_t(k)] = copies[c].data() + size_t(k) * size_t(stride[c]);
            }
            image.push_back(rows[c].data());
        }
        return image.data();
    }
};

// One compressor writes a stream of tables and then several images without tables, and one
// decompressor reads them in that order. It works because both objects keep their tables from one
// datastream to the next.
TEST(CompressTest, HostCodecSequence) {
    const Image& src = photo();
    const Samp s420 = {{2, 2}, {1, 1}, {1, 1}};
    const auto ycc = ycc_planes(src, s420);
    RawPlanes raw(ycc, s420, src.width, src.height);

    Compressor c;
    unsigned char* buf = nullptr;
    size_t size = 0;
    std::vector<uint8_t> tables;
    std::vector<std::vector<uint8_t>> strips;
    const int strip_rows = 64;
    const int err = catch_error(c.trap, [&] {
        c.cinfo.image_width = uint32_t(src.width);
        // Each strip is an image of its own, so the frame height is 64 and not the 192 of the
        // whole picture.
        c.cinfo.image_height = uint32_t(strip_rows);
        c.cinfo.input_components = 3;
        c.cinfo.in_color_space = JCS_YCbCr;
        jpeg_set_defaults(&c.cinfo);
        // The quality is settled before the tables are written. Changing it later would leave the
        // strips quantized with tables that the reader does not have.
        jpeg_set_quality(&c.cinfo, 95, TRUE);
        c.cinfo.raw_data_in = TRUE;
        c.cinfo.write_JFIF_header = FALSE;
        // Tables only.
        jpeg_mem_dest(&c.cinfo, &buf, &size);
        jpeg_write_tables(&c.cinfo);
        // Back in state 100, the object can start an image with the same settings.
        EXPECT_EQ(c.cinfo.global_state, 100);
        tables.assign(buf, buf + size);
        // Empty slots are null and are skipped. The sent mark on the others is what lets the
        // strips leave their tables out.
        for (const jpeg_quant_table* q : c.cinfo.quant_tbl_ptrs) {
            if (q) {
                EXPECT_TRUE(q->sent_table);
            }
        }
        // Strips of 64 rows as abbreviated datastreams.
        for (int s = 0; s < src.height / strip_rows; ++s) {
            // The previous bytes have been copied by now. Pointer and size are cleared so that
            // jpeg_mem_dest allocates a new buffer instead of taking the freed one as the
            // caller's.
            std::free(buf);
            buf = nullptr;
            size = 0;
            jpeg_mem_dest(&c.cinfo, &buf, &size);
            // FALSE keeps the sent marks as they are, so tables already written are left out; TRUE
            // would put them into each strip.
            jpeg_start_compress(&c.cinfo, FALSE);
            const int imcu_per_strip = strip_rows / 16;
            for (int r = 0; r < imcu_per_strip; ++r) {
                // The iMCU rows are counted through the whole picture: strip 1 begins at 1 * 4 + 0
                // = 4, which is luma row 64.
                EXPECT_EQ(jpeg_write_raw_data(&c.cinfo, raw.imcu(s * imcu_per_strip + r), 16), 16u);
            }
            jpeg_finish_compress(&c.cinfo);
            strips.emplace_back(buf, buf + size);
        }
    });
    std::free(buf);
    ASSERT_EQ(err, 0) << c.trap.text;

    // The tables stream holds only tables; the strips none.
    std::vector<int> codes;
    for (const Segment& s : segments(tables)) codes.push_back(s.code);
    EXPECT_EQ(codes, (std::vector<int>{0xD8, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xD9}));
    Decompressor d;
    std::vector<std::vector<uint8_t>> got(3);
    const int derr = catch_error(d.trap, [&] {
        d.source(tables, Feed::kMemory);
        // With FALSE a stream without an image is an accepted result rather than an error, and the
        // object returns to state 200, ready for the next source.
        EXPECT_EQ(jpeg_read_header(&d.cinfo, FALSE), JPEG_HEADER_TABLES_ONLY);
        EXPECT_EQ(d.cinfo.global_state, 200);
        for (const auto& strip : strips) {
            EXPECT_TRUE(segments_of(strip, 0xDB).empty());
            EXPECT_TRUE(segments_of(strip, 0xC4).empty());
            d.source(strip, Feed::kMemory);
            ASSERT_EQ(jpeg_read_header(&d.cinfo, TRUE), JPEG_HEADER_OK);
            d.cinfo.raw_data_out = TRUE;
            d.cinfo.do_fancy_upsampling = FALSE;  // planes at their sampling
            jpeg_start_decompress(&d.cinfo);
            std::vector<std::vector<uint8_t>> rowbuf(3);
            std::vector<std::vector<jpeg_sample*>> rp(3);
            std::vector<jpeg_sample**> planes(3);
            for (int ci = 0; ci < 3; ++ci) {
                // Raw output arrives in whole blocks, so the buffers use the block width even
                // where the plane is narrower.
                const int w = int(d.cinfo.comp_info[ci].width_in_blocks) * 8;
                const int n = d.cinfo.comp_info[ci].v_samp_factor * 8;
                rowbuf[size_t(ci)].resize(size_t(w) * size_t(n));
                for (int k = 0; k < n; ++k)
                    rp[size_t(ci)].push_back(&rowbuf[size_t(ci)][size_t(k * w)]);
                planes[size_t(ci)] = rp[size_t(ci)].data();
            }
            while (d.cinfo.output_scanline < d.cinfo.output_height) {
                ASSERT_EQ(jpeg_read_raw_data(&d.cinfo, planes.data(), 16), 16u);
                for (int ci = 0; ci < 3; ++ci) {
                    // The columns actually used, 256 for luma and 128 for chroma. Keeping these
                    // and appending strip after strip rebuilds each plane without padding.
                    const int pw = ci ? (src.width + 1) / 2 : src.width;
                    const int n = d.cinfo.comp_info[ci].v_samp_factor * 8;
                    for (int k = 0; k < n; ++k) {
                        got[size_t(ci)].insert(got[size_t(ci)].end(), rp[size_t(ci)][size_t(k)],
                                               rp[size_t(ci)][size_t(k)] + pw);
                    }
                }
            }
            jpeg_finish_decompress(&d.cinfo);
        }
    });
    ASSERT_EQ(derr, 0) << d.trap.text;
    for (size_t ci = 0; ci < 3; ++ci) {
        const int pw = ci ? (src.width + 1) / 2 : src.width;
        const int ph = ci ? (src.height + 1) / 2 : src.height;
        EXPECT_GE(psnr(plane_image(got[ci], pw, ph), plane_image(ycc[ci], pw, ph)), 40.0) << ci;
    }
}

// Compresses one-component planes given as raw data (RawPlanes' layout, no smoothing), into
// memory or into a suspending destination armed for every call after the first (which writes
// the headers); *suspended counts the calls that returned 0.
std::vector<uint8_t> compress_raw_gray(const std::vector<uint8_t>& plane, const Samp& samp, int w,
                                       int h, int quality, OneByteDest* dest = nullptr,
                                       unsigned* suspended = nullptr) {
    // The plane goes in below the downsampler, so what is coded is exactly what the caller
    // supplied, padded at the edges. The smoothing test needs this to compare against samples it
    // has filtered itself.
    RawPlanes raw({plane}, samp, w, h);
    Compressor c;
    unsigned char* buf = nullptr;
    size_t size = 0;
    const int err = catch_error(c.trap, [&] {
        c.cinfo.image_width = uint32_t(w);
        c.cinfo.image_height = uint32_t(h);
        c.cinfo.input_components = 1;
        c.cinfo.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&c.cinfo);
        jpeg_set_quality(&c.cinfo, quality, TRUE);
        set_sampling(&c.cinfo, samp);
        c.cinfo.raw_data_in = TRUE;
        if (dest) {
            c.cinfo.dest = &dest->pub;
        } else {
            jpeg_mem_dest(&c.cinfo, &buf, &size);
        }
        jpeg_start_compress(&c.cinfo, TRUE);
        const uint32_t rows = uint32_t(8 * samp[0].second);
        // Starts as true so that the first call, which also writes the headers, is not armed;
        // header output cannot suspend.
        bool resumed = true;
        // r moves on only when rows were taken. After a return of 0 the loop offers the same iMCU
        // row again, this time with the destination unarmed, so each row is refused at most once.
        for (int r = 0; c.cinfo.input_scanline < c.cinfo.image_height;) {
            if (dest) dest->armed = !resumed;
            const uint32_t got = jpeg_write_raw_data(&c.cinfo, raw.imcu(r), rows);
            resumed = got == 0;
            if (got == 0 && suspended) ++*suspended;
            if (got) {
                EXPECT_EQ(got, rows);
                ++r;
            }
        }
        if (dest) dest->armed = false;
        jpeg_finish_compress(&c.cinfo);
    });
    // A fatal assertion is not possible in a function that returns a value. The failure is
    // recorded here, and the caller receives an empty vector.
    EXPECT_EQ(err, 0) << c.trap.text;
    std::vector<uint8_t> out;
    // The bytes are copied out before the buffer is freed. With a caller's destination buf stays
    // null, and freeing null does nothing.
    if (err == 0) out = dest ? dest->out : std::vector<uint8_t>(buf, buf + size);
    std::free(buf);
    return out;
}

TEST(CompressTest, SuspendedRawDataIsGivenAgain) {
    const Image src = gray_of(make_test_image(48, 64, 6));
    const Samp samp = {{1, 1}};
    OneByteDest dest;
    unsigned suspended = 0;
    const auto memory = compress_raw_gray(src.px, samp, 48, 64, 90);
    const auto suspending = compress_raw_gray(src.px, samp, 48, 64, 90, &dest, &suspended);
    // 64 rows make 8 iMCU rows of 8. The first is not armed and the other seven are each refused
    // once, then accepted.
    EXPECT_EQ(suspended, 7u);  // every iMCU row after the first
    EXPECT_EQ(suspending, memory);
}

TEST(CompressTest, SmoothingSeesTheEdgeRowsRepeated) {
    // One component at 2x2: row groups of two rows, three of them in the circular buffer.
    const int w = 64, h = 48, strength = 60;
    const Image src = gray_of(make_test_image(w, h, 4));
    const Samp samp = {{2, 2}};
    // The smoothing of every sample with its 8 neighbours, edges repeated.
    std::vector<uint8_t> smoothed;
    // At strength 60 a sample weighs 65536 - 30720 = 34816 and each of its eight neighbours 3840.
    // Together that is 65536 again, so flat areas keep their value.
    const int32_t member = 65536 - 512 * strength, neighbour = 64 * strength;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int32_t sum = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx || dy)
                        sum +=
                            src.at(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1), 0);
                }
            }
            smoothed.push_back(uint8_t((src.at(x, y, 0) * member + sum * neighbour + 32768) >> 16));
        }
    }
    // A single component is its own maximum, so 2x2 reduces nothing and the downsampler does no
    // more than smooth.
    const Compressed file = compress_pixels(src, {90, [&](j_compress_ptr c) {
                                                      set_sampling(c, samp);
                                                      c->smoothing_strength = strength;
                                                  }});
    ASSERT_EQ(file.error, 0) << file.error_text;
    // Compares quantized coefficients, not pixels, so a difference is seen before any decoder
    // rounds it. The other file was made from the samples smoothed above and passed in as raw
    // data.
    const ReadBack ours = read_blocks(file.bytes);
    const ReadBack expected = read_blocks(compress_raw_gray(smoothed, samp, w, h, 90));
    ASSERT_EQ(ours.error, 0);
    ASSERT_EQ(expected.error, 0);
    EXPECT_EQ(first_block_difference(ours.img, expected.img), "");
}

TEST(CompressTest, DummyBlocksTakeTheirNeighboursDc) {
    // 17 x 17 at 2x2: luminance has 3 x 3 blocks in MCUs of 2 x 2, so a column and a row of
    // dummy blocks; chroma has 2 x 2 blocks and none.
    const Image src = make_test_image(17, 17, 8);
    // The blocks that fill up an MCU must come out alike whether the coefficients are coded at
    // once or kept for a second pass, so both ways are run, and a file of several scans too.
    const std::vector<std::pair<const char*, std::function<void(j_compress_ptr)>>> forms = {
        {"single pass", [](j_compress_ptr) {}},
        {"full buffer", [](j_compress_ptr c) { c->optimize_coding = TRUE; }},
        {"progressive", [](j_compress_ptr c) { jpeg_simple_progression(c); }},
    };
    for (const auto& [name, form] : forms) {
        SCOPED_TRACE(name);
        const Compressed file = compress_pixels(src, {75, form});
        ASSERT_EQ(file.error, 0);
        Decompressor d;
        // 17 pixels need 3 blocks, and whole MCUs of 2 make that 4, so the luma grid is 4 x 4 with
        // index 3 holding the dummy column and row.
        std::vector<std::vector<int>> dc(4, std::vector<int>(4));
        bool ac_zero = true;
        const int err = catch_error(d.trap, [&] {
            d.source(file.bytes, Feed::kMemory);
            jpeg_read_header(&d.cinfo, TRUE);
            jpeg_virt_barray* arrays = jpeg_read_coefficients(&d.cinfo);
            for (uint32_t by = 0; by < 4; ++by) {
                jpeg_block_array row =
                    d.cinfo.mem->access_virt_barray(d.common(), arrays[0], by, 1, FALSE);
                for (uint32_t bx = 0; bx < 4; ++bx) {
                    dc[by][bx] = row[0][bx][0];
                    if (bx == 3 || by == 3) {
                        // Dummy blocks carry no AC coefficients; together with a copied DC value
                        // they cost very few bits.
                        for (int k = 1; k < 64; ++k) ac_zero &= row[0][bx][k] == 0;
                    }
                }
            }
            // Comes after the loop because finishing releases the image's memory, coefficient
            // arrays included.
            jpeg_finish_decompress(&d.cinfo);
        });
        ASSERT_EQ(err, 0) << d.trap.text;
        EXPECT_TRUE(ac_zero);
        // Right column: the block to the left; bottom row: each MCU's last block of the row
        // above it.
        for (int by = 0; by < 3; ++by) EXPECT_EQ(dc[by][3], dc[by][2]) << by;
        // Block (2,3) is itself a dummy holding the DC of (2,2), so in the corner MCU the value of
        // its one real block reaches all the others.
        EXPECT_EQ(dc[3][2], dc[2][3]);
        EXPECT_EQ(dc[3][3], dc[2][3]);
        EXPECT_EQ(dc[3][0], dc[2][1]);
        EXPECT_EQ(dc[3][1], dc[2][1]);
    }
}

TEST(CompressTest, ScanScriptIsCheckedAndTrimmedInACopy) {
    const Image src = gray_of(make_test_image(40, 24, 9));
    // A 4x4 block has 16 coefficients: the band from 10 is cut to 15, the refinement from 16
    // dropped.
    const jpeg_scan_entry script[] = {
        {1, {0}, 0, 0, 0, 1},   {1, {0}, 1, 9, 0, 0},   {1, {0}, 10, 63, 0, 1},
        {1, {0}, 16, 63, 1, 0}, {1, {0}, 10, 15, 1, 0}, {1, {0}, 0, 0, 1, 0},
    };
    // The script is passed as a writable copy and compared with the constant afterwards, which
    // shows that the cutting is done in the library's own memory and not in the caller's array.
    jpeg_scan_entry given[6];
    std::memcpy(given, script, sizeof script);
    for (int b : {4, 8}) {
        SCOPED_TRACE(b);
        const Compressed file = compress_pixels(src, {90, [&](j_compress_ptr c) {
                                                          c->block_size = b;
                                                          c->scan_script = given;
                                                          c->scan_count = 6;
                                                      }});
        ASSERT_EQ(file.error, 0) << file.error_text;
        EXPECT_EQ(std::memcmp(given, script, sizeof script), 0);
        // Scans as written: Ss, Se, Ah/Al, after the pseudo scan of a 4x4 file.
        std::vector<std::vector<int>> scans;
        for (const Segment& s : segments_of(file.bytes, 0xDA)) {
            // A count of 0 marks the scan that tells the block size. It is no entry of the script,
            // and its shorter payload would not fit the indices used next.
            if (s.data[0] == 0) continue;
            scans.push_back({s.data[3], s.data[4], s.data[5]});
        }
        // The last number packs Ah and Al: 0x01 is a first pass that leaves out one low bit, and
        // 0x10 is the refinement that adds it. Blocks of 4 keep five of the six entries, blocks of
        // 8 all six.
        if (b == 4) {
            EXPECT_EQ(scans,
                      (std::vector<std::vector<int>>{
                          {0, 0, 0x01}, {1, 9, 0}, {10, 15, 0x01}, {10, 15, 0x10}, {0, 0, 0x10}}));
        } else {
            EXPECT_EQ(scans.size(), 6u);
        }
        EXPECT_EQ(decode_pixels(file.bytes).error, 0);
    }
}

TEST(CompressTest, RestartRowsAndPassPlan) {
    const Image src = gray_of(make_test_image(800, 16, 2));  // 100 MCUs per row
    struct Case {
        int restart_rows;
        uint32_t dri;
    };
    // Two rows give 200 MCUs. 700 rows would be 70000, more than the 16-bit field holds, so 65535
    // is written. 0x40000000 * 100 is 25 * 2^32 and would wrap to 0 in 32 bits, so it must be
    // formed in a wider type or limited beforehand.
    for (const Case& k : {Case{2, 200}, Case{700, 65535}, Case{0x40000000, 65535}}) {
        const Compressed file =
            compress_pixels(src, {75, [&](j_compress_ptr c) { c->restart_rows = k.restart_rows; }});
        ASSERT_EQ(file.error, 0);
        const auto dri = segments_of(file.bytes, 0xDD);
        ASSERT_EQ(dri.size(), 1u);
        EXPECT_EQ(uint32_t(dri[0].data[0] << 8 | dri[0].data[1]), k.dri);
    }

    // Optimised progression of 10 scans: 20 passes, the last one reported as such.
    struct Progress {
        // Has to be the first member, because the monitor receives the library's pointer to it and
        // casts that back to Progress.
        jpeg_progress_mgr pub;
        int last_total = 0, max_completed = 0;
    };
    Progress progress;
    progress.pub.progress_monitor = [](j_common_ptr c) {
        auto* p = reinterpret_cast<Progress*>(c->progress);
        p->last_total = p->pub.total_passes;
        p->max_completed = std::max(p->max_completed, p->pub.completed_passes);
    };
    // Ten scans with a pass for statistics and a pass for output each make 20. completed_passes
    // counts the passes before the current one, so its highest value is 19.
    const Compressed file = compress_pixels(photo(), {75, [&](j_compress_ptr c) {
                                                          jpeg_simple_progression(c);
                                                          c->progress = &progress.pub;
                                                          EXPECT_EQ(c->scan_count, 10);
                                                      }});
    ASSERT_EQ(file.error, 0);
    EXPECT_EQ(progress.last_total, 20);
    EXPECT_EQ(progress.max_completed, 19);
}

// Calls the master control directly, without reading or coding anything, to look at the pass it
// would begin with and the number of passes it plans.
TEST(CompressTest, TranscodingPassPlan) {
    struct Case {
        int min_h, min_v;
        bool optimize;
        int error, kind, planned;
    };
    const Case cases[] = {
        {8, 8, true, 0, optimization_pass, 2},
        {8, 8, false, 0, output_pass, 1},
        {4, 4, false, 0, optimization_pass, 2},  // small blocks force optimised tables
        {8, 4, false, JERR_BAD_DCTSIZE, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.min_h << "x" << k.min_v << " " << k.optimize);
        Compressor c;
        const int err = catch_error(c.trap, [&] {
            c.cinfo.image_width = c.cinfo.image_height = 32;
            c.cinfo.input_components = 1;
            c.cinfo.in_color_space = JCS_GRAYSCALE;
            jpeg_set_defaults(&c.cinfo);
            // What the source decompressor gives a transcoding writer.
            c.cinfo.scaled_width = c.cinfo.scaled_height = 32;
            c.cinfo.min_DCT_h_scaled_size = k.min_h;
            c.cinfo.min_DCT_v_scaled_size = k.min_v;
            c.cinfo.optimize_coding = k.optimize;
            // The true argument selects the plan for coefficients that exist already. The block
            // size is then taken from the scaled DCT sizes, so 4x4 gives blocks of 4, while 8x4 is
            // refused because a block must be square.
            jinit_c_master_control(&c.cinfo, true);
        });
        EXPECT_EQ(err, k.error) << c.trap.text;
        if (err == 0) {
            EXPECT_EQ(c.cinfo.block_size, k.min_h);
            EXPECT_EQ(c.cinfo.master->pass_kind, k.kind);
            EXPECT_EQ(c.cinfo.master->passes_planned, k.planned);
        }
        // Releases what the set-up allocated for the image; it also runs after a refusal, when the
        // object was left half prepared.
        jpeg_abort_compress(&c.cinfo);
    }
}

// Errors of the calls and of the frame checks.
struct ErrorCase {
    const char* name;
    int code;
    std::function<void(j_compress_ptr)> setup;                // after the defaults
    std::function<void(Compressor&, jpeg_sample_array)> run;  // null: start and one row
    // When null, the test compares the code alone and leaves the message out.
    const char* text = nullptr;
};

// A scan script for the error table, on the grayscale defaults or (rgb) the YCbCr ones.
std::function<void(j_compress_ptr)> with_script(bool rgb, const jpeg_scan_entry* s, int n) {
    // The closure keeps the pointer and not the entries, so the script must outlive the call; the
    // arrays passed in are static for that reason.
    return [=](j_compress_ptr c) {
        if (rgb) {
            c->in_color_space = JCS_RGB;
            c->input_components = 3;
            jpeg_set_defaults(c);
        }
        // Set after jpeg_set_defaults, which resets the script to none and would otherwise discard
        // it.
        c->scan_script = s;
        c->scan_count = n;
    };
}

TEST(CompressTest, Errors) {
    std::vector<jpeg_sample*> rows = rows_of(gray_100());
    auto nothing = [](j_compress_ptr) {};
    static const jpeg_scan_entry kSequential[1] = {{1, {0}, 0, 63, 0, 0}};
    static const jpeg_scan_entry kTwoComponentAc[2] = {{3, {0, 1, 2}, 0, 0, 0, 0},
                                                       {2, {0, 1}, 1, 63, 0, 0}};
    static const jpeg_scan_entry kTwice[2] = {{1, {0}, 0, 63, 0, 0}, {1, {0}, 0, 63, 0, 0}};
    static const jpeg_scan_entry kOmitted[1] = {{2, {0, 1}, 0, 63, 0, 0}};
    static const jpeg_scan_entry kOutOfOrder[1] = {{3, {0, 2, 1}, 0, 63, 0, 0}};
    static const jpeg_scan_entry kEarlyRefinement[2] = {{1, {0}, 0, 0, 0, 0},
                                                        {1, {0}, 1, 63, 2, 1}};
    // Each row changes as little as possible from a valid grayscale setup, so that the expected
    // check is the one that stops it. The script entry in the messages is counted from 1, and 0
    // stands for a script with no entries.
    const std::vector<ErrorCase> cases = {
        {"rows before start", 21, nothing,
         [](Compressor& c, jpeg_sample_array r) { jpeg_write_scanlines(&c.cinfo, r, 1); },
         "Improper call to JPEG library in state 100"},
        {"too few rows", 69, nothing,
         [](Compressor& c, jpeg_sample_array r) {
             jpeg_start_compress(&c.cinfo, TRUE);
             jpeg_write_scanlines(&c.cinfo, r, 99);
             jpeg_finish_compress(&c.cinfo);
         }},
        {"marker after a row", 21, nothing,
         [](Compressor& c, jpeg_sample_array r) {
             jpeg_start_compress(&c.cinfo, TRUE);
             jpeg_write_scanlines(&c.cinfo, r, 1);
             jpeg_write_marker(&c.cinfo, JPEG_COM, r[0], 4);
         },
         "Improper call to JPEG library in state 101"},
        {"raw rows too few", 24,
         [](j_compress_ptr c) {
             c->raw_data_in = TRUE;
             // Factor 2 makes an iMCU row 16 lines high, so a call with 16 rows is accepted and
             // one with 15 is an error.
             c->comp_info[0].v_samp_factor = 2;
         },
         [](Compressor& c, jpeg_sample_array r) {
             jpeg_start_compress(&c.cinfo, TRUE);
             jpeg_sample_array planes[1] = {r};
             EXPECT_EQ(jpeg_write_raw_data(&c.cinfo, planes, 16), 16u);
             jpeg_write_raw_data(&c.cinfo, planes, 15);
         }},
        {"rows while raw", 21, [](j_compress_ptr c) { c->raw_data_in = TRUE; }, nullptr},
        {"no rows", 33, [](j_compress_ptr c) { c->image_height = 0; }, nullptr},
        {"too wide", 42, [](j_compress_ptr c) { c->image_width = 65501; }, nullptr,
         "Maximum supported image dimension is 65500 pixels"},
        {"2^24 columns", 42, [](j_compress_ptr c) { c->image_width = 1u << 24; },
         [](Compressor& c, jpeg_sample_array) { jpeg_calc_jpeg_dimensions(&c.cinfo); },
         "Maximum supported image dimension is 65500 pixels"},
        {"block size 0", 7, [](j_compress_ptr c) { c->block_size = 0; }, nullptr},
        {"block size 17", 7, [](j_compress_ptr c) { c->block_size = 17; }, nullptr,
         "DCT scaled block size 17x17 not supported"},
        {"precision 12", 16, [](j_compress_ptr c) { c->data_precision = 12; }, nullptr},
        {"sampling 5", 19, [](j_compress_ptr c) { c->comp_info[0].h_samp_factor = 5; }, nullptr},
        {"11 components", 27, [](j_compress_ptr c) { c->num_components = 11; }, nullptr},
        {"MCU of 18 blocks", 14,
         [](j_compress_ptr c) {
             c->in_color_space = JCS_RGB;
             c->input_components = 3;
             jpeg_set_defaults(c);
             // 16 luma blocks and one for each chroma component make 18, more than the 10 that an
             // MCU may have, although each factor is within 1 to 4.
             set_sampling(c, {{4, 4}, {1, 1}, {1, 1}});
         },
         nullptr},
        {"arithmetic coding with optimised tables", 49,
         [](j_compress_ptr c) {
             c->arith_code = TRUE;
             c->optimize_coding = TRUE;
         },
         nullptr},
        {"arithmetic table past 15", 50,
         [](j_compress_ptr c) {
             c->arith_code = TRUE;
             c->comp_info[0].dc_tbl_no = 16;
         },
         nullptr, "Arithmetic table 0x10 was not defined"},
        {"empty script", 20, with_script(false, kSequential, 0), nullptr,
         "Invalid scan script at entry 0"},
        {"AC of two components", 18, with_script(true, kTwoComponentAc, 2), nullptr,
         "Invalid progressive parameters at scan script entry 2"},
        {"component sent twice", 20, with_script(false, kTwice, 2), nullptr,
         "Invalid scan script at entry 2"},
        {"component omitted", 46, with_script(true, kOmitted, 1), nullptr},
        {"indices out of order", 20, with_script(true, kOutOfOrder, 1), nullptr},
        {"refinement before first", 18, with_script(false, kEarlyRefinement, 2), nullptr},
    };
    for (const ErrorCase& k : cases) {
        SCOPED_TRACE(k.name);
        // A new object for each case, because an error leaves the compressor in whatever state it
        // had reached.
        Compressor c;
        unsigned char* buf = nullptr;
        size_t size = 0;
        const int err = catch_error(c.trap, [&] {
            gray_100_defaults(&c.cinfo);
            k.setup(&c.cinfo);
            jpeg_mem_dest(&c.cinfo, &buf, &size);
            if (k.run) {
                k.run(c, rows.data());
            } else {
                jpeg_start_compress(&c.cinfo, TRUE);
                jpeg_write_scanlines(&c.cinfo, rows.data(), 1);
            }
        });
        // Stands outside the trapped call, since an error leaves that early and would skip the
        // release.
        std::free(buf);
        EXPECT_EQ(err, k.code) << c.trap.text;
        if (k.text) {
            EXPECT_EQ(c.trap.text, k.text);
        }
    }
}

TEST(CompressTest, ExtraRowsAndCallerMarkers) {
    const Image& src = gray_100();
    std::vector<jpeg_sample*> rows = rows_of(src);
    // The pointer list gets a 101st entry that repeats the last row, so the surplus call made
    // later passes a valid pointer.
    rows.push_back(rows.back());
    Compressor c;
    unsigned char* buf = nullptr;
    size_t size = 0;
    const int err = catch_error(c.trap, [&] {
        gray_100_defaults(&c.cinfo);
        jpeg_mem_dest(&c.cinfo, &buf, &size);
        jpeg_start_compress(&c.cinfo, TRUE);
        const unsigned char text[] = {'h', 'i'};
        // Markers are accepted between the start and the first row; the error table above shows
        // the refusal after a row has been written.
        jpeg_write_marker(&c.cinfo, JPEG_COM, text, 2);
        // The header announces 3 bytes, and exactly three must follow one at a time. The code is
        // 0xE0 + 2 = 0xE2, which the check on the segments looks for.
        jpeg_write_m_header(&c.cinfo, JPEG_APP0 + 2, 3);
        for (int b : {1, 2, 3}) jpeg_write_m_byte(&c.cinfo, b);
        EXPECT_EQ(jpeg_write_scanlines(&c.cinfo, rows.data(), 100), 100u);
        // Rows beyond the height are not an error: none are taken, a warning is recorded, and the
        // file can still be finished.
        EXPECT_EQ(jpeg_write_scanlines(&c.cinfo, rows.data() + 100, 1), 0u);
        jpeg_finish_compress(&c.cinfo);
        EXPECT_EQ(c.cinfo.global_state, 100);
    });
    const std::vector<uint8_t> file(buf, buf + size);
    std::free(buf);
    ASSERT_EQ(err, 0) << c.trap.text;
    EXPECT_EQ(c.trap.warnings, std::vector<int>{JWRN_TOO_MUCH_DATA});
    // Caller markers follow the file header and precede the frame.
    std::vector<int> codes;
    for (const Segment& s : segments(file)) codes.push_back(s.code);
    ASSERT_GE(codes.size(), 5u);
    // The tables follow the caller's markers because they are written with the frame, at the first
    // call that passes rows, and not by jpeg_start_compress.
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 5),
              (std::vector<int>{0xD8, 0xE0, 0xFE, 0xE2, 0xDB}));
    EXPECT_EQ(segments_of(file, 0xE2)[0].data, (std::vector<uint8_t>{1, 2, 3}));
    const Decoded d = decode_pixels(file);
    ASSERT_EQ(d.error, 0);
    EXPECT_GT(psnr(d.pixels, src), 30.0);
}

}  // namespace
