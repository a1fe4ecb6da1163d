// Decoding core: baseline files of an independent encoder, their progressive and restart
// re-codings, DCT methods, buffered-image mode, corrupt data, and the errors of the entropy
// decoder, the master and the controllers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "jinternal.h"
#include "suite/test_support.h"
#include "tests/support/compress_util.h"
#include "tests/support/decode_util.h"
#include "tests/support/image_util.h"
#include "tests/support/jpeg_test_util.h"
#include "tests/support/marker_writer.h"
#include "tests/support/recoder.h"

namespace {

using namespace jpeg_test;

// Raw component planes with box replication of subsampled chroma: the 8x8 kernels only.
const DecodeOptions kRaw = {Feed::kMemory, uint64_t{1} << 24,
                            [](j_decompress_ptr c) { c->do_fancy_upsampling = FALSE; }};

// One picture in three forms: the pixels, the stb file made from them, and the coefficients the
// test parser reads out of that file. Files re-coded from coefs thus carry the same coefficients
// as jpg.
struct Source {
    Image img;
    std::vector<uint8_t> jpg;
    CoefImage coefs;
};

// stb_image_write baseline files: 4:2:0 at quality 90, 4:4:4 at 95.
const Source& source(int quality) {
    // Each slot is built on first use and shared by the tests of this program. Quality 90 has its
    // own slot and every other value maps to the second, so callers pass just 90 or 95. The
    // reference is const; a test that wants to change something takes a copy.
    static Source s90, s95;
    Source& s = quality == 90 ? s90 : s95;
    if (s.jpg.empty()) {
        // 97x61 is a multiple of 8 in neither direction, so the right and bottom blocks are partly
        // padding. At 4:2:0 the frame has 7 MCUs of 16 pixels across and 4 down.
        s.img = make_test_image(97, 61, uint64_t(quality));
        s.jpg = stb_encode_jpeg(s.img, quality);
        std::string why;
        // A parse failure is recorded as a test failure, but the source is still returned, so the
        // calling test goes on with whatever was parsed.
        if (!parse_baseline(s.jpg, &s.coefs, &why)) ADD_FAILURE() << why;
    }
    return s;
}

bool same_planes(const Decoded& a, const Decoded& b, size_t planes) {
    // A missing plane counts as a difference, while planes beyond the given number are ignored.
    // That lets a grayscale decode be compared with the luma of a colour one.
    if (a.planes.size() < planes || b.planes.size() < planes) return false;
    for (size_t i = 0; i < planes; ++i) {
        if (a.planes[i].px != b.planes[i].px) return false;
    }
    return true;
}

TEST(BaselineTest, PsnrIsCloseToTheIndependentDecoder) {
    struct Case {
        // The sizes take in a picture one pixel over an MCU (17x17), one lower than a block
        // (300x7) and a single pixel.
        int w, h, quality;
        double margin;  // dB our decode may stay below stb_image's
    };
    // 4:2:0 is compared with replicated chroma here, stb_image interpolates its chroma.
    const Case cases[] = {{97, 61, 90, 1.5}, {97, 61, 95, 0.2}, {17, 17, 90, 1.5},
                          {64, 48, 95, 0.2}, {300, 7, 90, 2.5}, {1, 1, 95, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " q" << c.quality);
        const Image src = make_test_image(c.w, c.h, 5);
        const auto jpg = stb_encode_jpeg(src, c.quality);
        CoefImage coefs;
        std::string why;
        ASSERT_TRUE(parse_baseline(jpg, &coefs, &why)) << why;
        // The margins depend on the subsampling, so the test first makes sure that the writer
        // halves chroma up to quality 90 and keeps it whole at 95.
        EXPECT_EQ(coefs.max_h, c.quality <= 90 ? 2 : 1);
        const Decoded d = decode_raw(jpg, kRaw);
        ASSERT_EQ(d.error, 0) << d.error_text;
        EXPECT_TRUE(d.warnings.empty());
        // Both decoders are measured against the source picture, not against each other. If
        // stb_image reaches 35 dB on the first case, this decoder has to be above 33.5.
        const double ours = psnr(planes_to_rgb(d), src);
        const double theirs = psnr(stb_decode(jpg, 3), src);
        EXPECT_GT(ours, theirs - c.margin) << ours << " vs " << theirs;
        // A fixed floor in addition to the relative check, which would also pass if both decoders
        // did badly.
        EXPECT_GT(ours, 24.0);
    }
}

// Compares the entropy decoder's output before any dequantization or DCT, so a failure here points
// at Huffman decoding or coefficient storage and not at the pixel code.
TEST(BaselineTest, CoefficientsMatchTheTestParser) {
    for (int q : {90, 95}) {
        const Source& s = source(q);
        Decompressor d;
        jpeg_virt_barray* arrays = nullptr;
        ASSERT_EQ(catch_error(d.trap,
                              [&] {
                                  d.source(s.jpg, Feed::kMemory);
                                  jpeg_read_header(&d.cinfo, TRUE);
                                  arrays = jpeg_read_coefficients(&d.cinfo);
                              }),
                  0)
            << d.trap.text;
        ASSERT_NE(arrays, nullptr);
        for (int ci = 0; ci < 3; ++ci) {
            const CoefComponent& ref = s.coefs.comps[size_t(ci)];
            for (int by = 0; by < ref.rows_blocks; ++by) {
                // Block rows are fetched one at a time through the virtual array, with FALSE for
                // read-only access. The returned pointer is good for this row only and is asked
                // for anew on each turn.
                jpeg_block_array row =
                    d.cinfo.mem->access_virt_barray(d.common(), arrays[ci], uint32_t(by), 1, FALSE);
                for (int bx = 0; bx < ref.stride_blocks; ++bx) {
                    // 128 bytes are the 64 two-byte coefficients of a block. The comparison needs
                    // both sides to keep them in the same order within the block.
                    ASSERT_EQ(std::memcmp(row[0][bx], ref.block(bx, by), 128), 0)
                        << "component " << ci << " block " << bx << "," << by;
                }
            }
        }
        // Finishing after jpeg_read_coefficients needs no scanlines to have been read, and it puts
        // the object back into its start state, ready for another image.
        EXPECT_EQ(catch_error(d.trap, [&] { jpeg_finish_decompress(&d.cinfo); }), 0);
        EXPECT_EQ(d.cinfo.global_state, STATE_DECOMPRESS_START);
    }
}

// Re-codes the same quantized coefficients with other scan scripts, restart intervals and feeds.
// As only the entropy coding differs, the pixels must be identical and no tolerance is allowed.
TEST(RecodeTest, VariantsDecodeToTheBaselinePixels) {
    struct Case {
        const char* name;
        // Builds the scan list for the number of components it is given: 3 for the colour files, 1
        // for the grayscale ones below.
        std::vector<ScanSpec> (*script)(int);
        bool progressive;
        int restart;
        Feed feed;
    };
    // An interval of 7 is exactly one MCU row at 4:2:0, where 97 pixels take 7 MCUs. At 4:4:4 a
    // row has 13 MCUs, so the same interval ends in the middle of rows. The suspending cases use
    // restarts too, so that input can run dry around a marker.
    const Case cases[] = {
        {"Sequential", sequential_script, false, 0, Feed::kMemory},
        {"RestartEveryMcu", sequential_script, false, 1, Feed::kMemory},
        {"RestartEverySeven", sequential_script, false, 7, Feed::kSuspending},
        {"SpectralSelection", spectral_script, true, 0, Feed::kMemory},
        {"SuccessiveApproximation", successive_script, true, 0, Feed::kMemory},
        {"SuccessiveWithRestarts", successive_script, true, 3, Feed::kMemory},
        {"SuccessiveSuspending", successive_script, true, 5, Feed::kSuspending},
    };
    for (int q : {90, 95}) {
        const Source& s = source(q);
        // The reference is the decode of the stb file itself, so an error in the test's own JPEG
        // writer would show up as a difference as well.
        const Decoded base = decode_raw(s.jpg, kRaw);
        ASSERT_EQ(base.error, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " q" << q);
            WriteOptions wo;
            wo.progressive = c.progressive;
            wo.restart_interval = c.restart;
            const auto file = write_jpeg(s.coefs, c.script(3), wo);
            DecodeOptions opt = kRaw;
            opt.feed = c.feed;
            const Decoded d = decode_raw(file, opt);
            ASSERT_EQ(d.error, 0) << d.error_text;
            EXPECT_TRUE(d.warnings.empty()) << d.warnings.size() << " warnings, first "
                                            << (d.warnings.empty() ? 0 : d.warnings[0]);
            EXPECT_TRUE(same_planes(d, base, 3));
        }
        // The luma alone as a grayscale frame gives the same plane.
        const CoefImage gray = first_component_only(s.coefs);
        for (bool progressive : {false, true}) {
            WriteOptions wo;
            wo.progressive = progressive;
            const auto file =
                write_jpeg(gray, progressive ? successive_script(1) : sequential_script(1), wo);
            const Decoded d = decode_raw(file, kRaw);
            ASSERT_EQ(d.error, 0) << d.error_text;
            EXPECT_EQ(d.jpeg_color_space, JCS_GRAYSCALE);
            // One plane is compared because the gray file has just the luma, while base still
            // holds three.
            EXPECT_TRUE(same_planes(d, base, 1));
        }
    }
}

TEST(DecodeTest, DctMethodsAgree) {
    const Source& s = source(95);
    const Decoded islow = decode_raw(s.jpg, kRaw);
    // The methods round differently, so they are judged by their distance from the source picture
    // and not by equal samples. The default method's PSNR is the reference.
    const double ref = psnr(planes_to_rgb(islow), s.img);
    for (jpeg_dct_method m : {JDCT_IFAST, JDCT_FLOAT}) {
        DecodeOptions opt = kRaw;
        // Assigning setup replaces the hook that kRaw brings, so the new one has to turn fancy
        // upsampling off again.
        opt.setup = [m](j_decompress_ptr c) {
            c->do_fancy_upsampling = FALSE;
            c->dct_method = m;
        };
        const Decoded d = decode_raw(s.jpg, opt);
        ASSERT_EQ(d.error, 0) << d.error_text;
        // The fast kernel's tables lose precision with the small quantization values of
        // quality 95.
        EXPECT_NEAR(psnr(planes_to_rgb(d), s.img), ref, m == JDCT_IFAST ? 1.0 : 0.1) << m;
    }
    DecodeOptions bad = kRaw;
    // Any int a C caller may store, beyond the values of the C++ enum too.
    bad.setup = [](j_decompress_ptr c) {
        // The bytes are copied because converting 7 to the enum type could be undefined in C++,
        // whereas a C caller can simply store it. The library has to catch the value at run time.
        const int method = 7;
        std::memcpy(&c->dct_method, &method, sizeof method);
    };
    const Decoded d = decode_raw(s.jpg, bad);

    EXPECT_EQ(d.error, JERR_NOT_COMPILED);
}

// Buffered-image mode over a progressive file: one output pass per scan.
struct Passes {
    // Stays 0 if every call went through; otherwise it is the library's error code, and per_scan
    // holds the passes finished before it.
    int error = 0;
    std::vector<Decoded> per_scan;
    // Used in two ways: during the loop it tells whether a scan has had its pass, and at the end
    // it takes the number the library settled on for a request beyond the last scan.
    int last_output_scan = 0;
};

// Decodes a three-component file in buffered-image mode and keeps the raw planes of each pass.
// Input and output take turns: jpeg_consume_input advances until a new scan is announced, then a
// complete output pass is run for that scan. The whole sequence sits inside one catch_error, so an
// error ends it and the passes collected so far are returned.
Passes buffered_passes(const std::vector<uint8_t>& file, bool smoothing) {
    Passes out;
    Decompressor d;
    // Room for one iMCU row per component, overwritten by each read. The samples are copied into
    // the pass before the next call.
    std::vector<std::vector<uint8_t>> store(3);
    std::vector<std::vector<jpeg_sample*>> rows(3);
    jpeg_sample** planes[3];
    out.error = catch_error(d.trap, [&] {
        d.source(file, Feed::kMemory);
        jpeg_read_header(&d.cinfo, TRUE);
        // These settings have to come between reading the header and jpeg_start_decompress, which
        // builds the decoding modules from them.
        d.cinfo.buffered_image = TRUE;
        d.cinfo.raw_data_out = TRUE;
        d.cinfo.do_fancy_upsampling = FALSE;
        d.cinfo.do_block_smoothing = smoothing;
        jpeg_start_decompress(&d.cinfo);
        const jpeg_decompress_struct& c = d.cinfo;
        for (int ci = 0; ci < 3; ++ci) {
            const jpeg_component_info& comp = c.comp_info[ci];
            // Whole blocks, not the visible width: a 97-sample luma row takes 13 blocks, or 104
            // samples. The library may write the padding samples too.
            const uint32_t stride = comp.width_in_blocks * 8;
            store[size_t(ci)].assign(size_t(stride) * comp.v_samp_factor * 8, 0);
            for (int r = 0; r < comp.v_samp_factor * 8; ++r) {
                rows[size_t(ci)].push_back(store[size_t(ci)].data() + size_t(r) * stride);
            }
            // Taken only after the rows have been added, since push_back may move the array that
            // this pointer refers to.
            planes[ci] = rows[size_t(ci)].data();
        }
        while (!jpeg_input_complete(&d.cinfo)) {
            jpeg_consume_input(&d.cinfo);  // one step; output whenever a new scan began
            // The scan number is compared because one step need not finish a scan. A pass starts
            // once the scan's header is in, and the rest of its data is read while the pass runs;
            // the last pass would otherwise not equal the full image.
            if (d.cinfo.input_scan_number == out.last_output_scan) continue;
            jpeg_start_output(&d.cinfo, d.cinfo.input_scan_number);
            out.last_output_scan = d.cinfo.output_scan_number;

            Decoded pass;
            pass.output_width = c.output_width;
            pass.output_height = c.output_height;
            for (int ci = 0; ci < 3; ++ci) {
                const jpeg_component_info& comp = c.comp_info[ci];
                // The kept plane has the component's true size without block padding, which makes
                // it comparable with the planes from decode_raw.
                Image p{int(comp.downsampled_width), int(comp.downsampled_height), 1, {}};
                p.px.assign(size_t(p.width) * p.height, 0);
                pass.planes.push_back(p);
                // How often a sample is repeated to reach full size: at 4:2:0 this is 2 for chroma
                // and 1 for luma, in each direction.
                pass.rep_x.push_back(c.max_h_samp_factor / comp.h_samp_factor);
                pass.rep_y.push_back(c.max_v_samp_factor / comp.v_samp_factor);
            }
            // Here row counts iMCU rows, while output_scanline moves on by 16 lines a call at
            // 4:2:0. A height of 61 takes four reads.
            for (uint32_t row = 0; d.cinfo.output_scanline < c.output_height; ++row) {
                jpeg_read_raw_data(&d.cinfo, planes, uint32_t(c.max_v_samp_factor * 8));
                for (int ci = 0; ci < 3; ++ci) {
                    const int n = c.comp_info[ci].v_samp_factor * 8;
                    Image& p = pass.planes[size_t(ci)];
                    // The second condition drops padding at the bottom. In the fourth read of a
                    // 61-line luma plane the rows start at 48, so r stops at 13 although 16 rows
                    // were delivered.
                    for (int r = 0; r < n && int(row) * n + r < p.height; ++r) {
                        std::memcpy(&p.px[size_t(int(row) * n + r) * p.width],
                                    rows[size_t(ci)][size_t(r)], size_t(p.width));
                    }
                }
            }
            jpeg_finish_output(&d.cinfo);
            out.per_scan.push_back(std::move(pass));
        }
        // Scan numbers past the last one are limited to it once EOI has been read.
        jpeg_start_output(&d.cinfo, 99);
        // Overwrites the loop's value on purpose: the caller compares it with the number of scans
        // to see that 99 was brought down to the last one.
        out.last_output_scan = d.cinfo.output_scan_number;
        jpeg_finish_output(&d.cinfo);
        jpeg_finish_decompress(&d.cinfo);
    });
    return out;
}

TEST(BufferedTest, ScanByScanPassesEndWithTheFullImage) {
    // The first scans show what smoothing adds, and the last one shows that it has nothing left to
    // add once the coefficients are fully known.
    const Source& s = source(90);
    const auto file = write_jpeg(s.coefs, successive_script(3), WriteOptions{true, 0, {}});
    const Decoded full = decode_raw(s.jpg, kRaw);
    const Passes smooth = buffered_passes(file, true);
    const Passes plain = buffered_passes(file, false);
    ASSERT_EQ(smooth.error, 0);
    ASSERT_EQ(plain.error, 0);
    const size_t scans = successive_script(3).size();
    // Equality shows that no scan was passed over and none was shown twice.
    ASSERT_EQ(smooth.per_scan.size(), scans);
    EXPECT_EQ(smooth.last_output_scan, int(scans));
    EXPECT_TRUE(same_planes(smooth.per_scan.back(), full, 3));
    EXPECT_TRUE(same_planes(plain.per_scan.back(), full, 3));
    // After the first (DC) scan, smoothing predicts the missing low AC coefficients: its
    // picture is closer to the final one than plain DC blocks.
    const Image target = planes_to_rgb(full);
    // PSNR is taken against the finished decode and not the source picture, so the loss from
    // quantization does not blur the comparison between passes.
    const double with = psnr(planes_to_rgb(smooth.per_scan[0]), target);
    const double without = psnr(planes_to_rgb(plain.per_scan[0]), target);
    // Half a decibel is asked for, so that smoothing that does nothing, or next to nothing, fails.
    EXPECT_GT(with, without + 0.5) << with << " vs " << without;
    // Passes get better as scans arrive.
    EXPECT_LT(psnr(planes_to_rgb(plain.per_scan[1]), target),
              psnr(planes_to_rgb(plain.per_scan[scans - 2]), target));
}

TEST(BufferedTest, SmoothingNeedsEveryLowQuantizationValue) {
    // A copy, because the next line changes a table and the cached source is shared with other
    // tests.
    Source s = source(90);
    s.coefs.qt[1][9] = 0;  // chroma table: position 9 of zero turns smoothing off
    const auto file = write_jpeg(s.coefs, successive_script(3), WriteOptions{true, 0, {}});
    const Passes smooth = buffered_passes(file, true);
    const Passes plain = buffered_passes(file, false);
    ASSERT_EQ(smooth.error, 0);
    ASSERT_FALSE(smooth.per_scan.empty());
    // Compares all three planes although only the chroma table was changed: one zero entry
    // switches smoothing off for the luma as well. With smoothing still on, the first pass would
    // differ from the plain one.
    EXPECT_TRUE(same_planes(smooth.per_scan[0], plain.per_scan[0], 3));
}

// A file that stops early has to give a full-size picture with warnings, not an error.
TEST(CorruptTest, CutFilesDecodeWithWarnings) {
    const Source& s = source(90);
    const auto progressive = write_jpeg(s.coefs, successive_script(3), WriteOptions{true, 0, {}});
    for (const auto* file : {&s.jpg, &progressive}) {
        for (double frac : {0.3, 0.6, 0.9, 0.99}) {
            SCOPED_TRACE(testing::Message()
                         << (file == &s.jpg ? "baseline " : "progressive ") << frac);
            // The cut may fall anywhere in the file's bytes, inside a code or between two scans,
            // and no EOI is put back. The source has to supply it, which gives the JWRN_JPEG_EOF
            // looked for below.
            const std::vector<uint8_t> cut(file->begin(),
                                           file->begin() + long(double(file->size()) * frac));
            const Decoded d = decode_raw(cut, kRaw);
            ASSERT_EQ(d.error, 0) << d.error_text;
            EXPECT_NE(std::find(d.warnings.begin(), d.warnings.end(), JWRN_JPEG_EOF),
                      d.warnings.end());
            if (file == &s.jpg) {
                EXPECT_NE(std::find(d.warnings.begin(), d.warnings.end(), JWRN_HIT_MARKER),
                          d.warnings.end());
                // The missing part decodes as zero coefficients: flat gray at the bottom.
                const Image& y = d.planes[0];
                // With 0.3 and 0.6 of the file the bottom rows are surely in the missing part. The
                // first and last samples of the last row are checked. A block of zeros becomes 128
                // through the level shift that is added after the inverse DCT.
                if (frac < 0.9) {
                    EXPECT_EQ(y.px.back(), 128);
                    EXPECT_EQ(y.px[y.px.size() - size_t(y.width)], 128);
                }
            }
        }
    }
}

// The point is that each decode returns, whatever bytes it was given. Errors are allowed, since a
// changed byte can land in a header.
TEST(CorruptTest, FlippedBytesNeverBreakTheDecoder) {
    const Source& s = source(90);
    const auto progressive = write_jpeg(s.coefs, successive_script(3), WriteOptions{true, 2, {}});
    const auto restart = write_jpeg(s.coefs, sequential_script(3), WriteOptions{false, 4, {}});
    // A fixed seed makes the damage the same on each run, so a failing round can be repeated.
    suite::test::Rng rng(99);
    int completed = 0, warned = 0;
    for (const auto* file : {&s.jpg, &progressive, &restart}) {
        for (int round = 0; round < 30; ++round) {
            std::vector<uint8_t> bad = *file;
            // Between 1 and 6 bytes are replaced, depending on the round. A new value can equal
            // the old one, so a file may by chance stay intact.
            for (int k = 0; k < 1 + round % 6; ++k) {
                const size_t at = size_t(rng.next() % bad.size());
                bad[at] = uint8_t(rng.next());
            }
            const Decoded d = decode_raw(bad, kRaw);
            if (d.error == 0) ++completed;
            if (!d.warnings.empty()) ++warned;
        }
    }
    // Out of 90 files more than 30 must still decode without an error and more than 10 must warn.
    // This guards against a decoder that gives up on everything, or one that hides the damage.
    EXPECT_GT(completed, 30);
    EXPECT_GT(warned, 10);
}

// Offsets of the restart markers of a datastream.
std::vector<size_t> restart_markers(const std::vector<uint8_t>& f) {
    std::vector<size_t> at;
    // Looking for the two bytes is enough within entropy-coded data, as a data byte 0xFF is
    // followed by a stuffed zero there. The test on i + 1 also covers an empty file.
    for (size_t i = 0; i + 1 < f.size(); ++i) {
        if (f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) at.push_back(i);
    }
    return at;
}

// The entropy-coded data of each scan of a datastream: from the end of its SOS segment to the
// marker after it (restart markers are part of the data).
std::vector<std::pair<size_t, size_t>> scan_data(const std::vector<uint8_t>& f) {
    std::vector<std::pair<size_t, size_t>> scans;
    for (size_t i = 0; i + 3 < f.size(); ++i) {
        if (f[i] != 0xFF || f[i + 1] != 0xDA) continue;
        // The segment length is big-endian and counts its own two bytes but not the marker. For
        // three components it is 12, so the data starts 14 bytes after the 0xFF of SOS.
        const size_t begin = i + 2 + size_t(f[i + 2] << 8 | f[i + 3]);
        size_t end = begin;
        for (; end + 1 < f.size(); ++end) {
            const int m = f[end + 1];
            // Stuffed zeros, fill bytes (0xFF again) and RST0 to RST7 do not end the data; the
            // first other marker does.
            if (f[end] == 0xFF && m != 0 && m != 0xFF && (m < 0xD0 || m > 0xD7)) break;
        }
        scans.push_back({begin, end});
        i = end;
    }
    return scans;
}

TEST(RestartTest, ADamagedSegmentRecoversAtTheNextMarker) {
    const Source& s = source(90);
    // With this interval one lost segment is one band of 16 luma lines, which lets the damage be
    // checked row by row.
    const int per_row = s.coefs.mcus_x();  // one MCU row per restart interval
    const auto file = write_jpeg(s.coefs, sequential_script(3), WriteOptions{false, per_row, {}});
    const auto marks = restart_markers(file);
    ASSERT_GE(marks.size(), 3u);
    // Drop bytes from the middle of the second interval (MCU row 1): it runs out of data at
    // RST1 and decodes its rest as zeros; every other MCU row is intact.
    std::vector<uint8_t> bad = file;
    // Halfway between the end of the first restart marker and the start of the second. With
    // markers at 1000 and 1202 the interval holds 200 bytes from 1002, and the cut starts at 1102.
    // The second marker itself stays, for the decoder to find.
    const size_t from = marks[0] + 2 + (marks[1] - marks[0] - 2) / 2;
    bad.erase(bad.begin() + long(from), bad.begin() + long(marks[1]));
    const Decoded good = decode_raw(file, kRaw);
    const Decoded d = decode_raw(bad, kRaw);
    ASSERT_EQ(d.error, 0) << d.error_text;
    // One warning for the whole interval, however many MCUs are left without data in it.
    EXPECT_EQ(std::count(d.warnings.begin(), d.warnings.end(), JWRN_HIT_MARKER), 1);
    const Image& a = good.planes[0];
    const Image& b = d.planes[0];
    for (int y = 0; y < a.height; ++y) {
        const bool row_equal =
            std::equal(a.px.begin() + long(y) * a.width, a.px.begin() + long(y + 1) * a.width,
                       b.px.begin() + long(y) * b.width);
        EXPECT_EQ(row_equal, y < 16 || y >= 32) << "row " << y;
    }
    // The last MCU of the damaged row is flat gray.
    EXPECT_EQ(b.at(b.width - 1, 31, 0), 128);
}

// A hand-built datastream with the given extra segments before SOF, a frame, one scan header
// and some entropy bytes.
std::vector<uint8_t> stream(const std::vector<FrameComponent>& comps, int sof,
                            const std::vector<ScanComponent>& scan, int ss, int se,
                            const std::function<void(MarkerWriter&)>& tables) {
    MarkerWriter w;
    w.soi().dqt_flat(0);
    // A callback replaces the standard Huffman tables altogether, so a case that passes one has to
    // define each table its scan needs.
    if (tables) {
        tables(w);
    } else {
        w.dht_standard();
    }
    w.sof(sof, 24, 16, comps).sos(scan, ss, se);
    // The mask keeps each byte below 0x80, so no 0xFF and hence no accidental marker can appear.
    // For i = 4, 148 becomes 20. The bytes encode no particular picture; the cases are about
    // tables and scan parameters.
    for (int i = 0; i < 200; ++i) w.raw({(i * 37) & 0x7F});
    w.eoi();
    return w.bytes;
}

TEST(EntropyTest, TableAndScanErrors) {
    const std::vector<FrameComponent> gray = {{1, 1, 1, 0}};
    const std::vector<FrameComponent> ycc = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    // Counts per code length, starting at length 1: a single code of two bits. This is a valid
    // table, so the symbol given with it decides whether the case fails.
    const std::vector<int> counts_len2 = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        // Zero means that the decode has to run to the end, with the listed warnings as the only
        // demand.
        int error;
        std::string text;
        std::vector<int> warnings;  // must all appear
    };
    // The codes after the component list are Ss and Se. UndefinedTable selects DC table 2, which
    // the standard set lacks. AcBeforeDc starts a progressive file with an AC band, which is
    // merely odd, while the same band over two components is an error. TooManyBlocksInMcu asks for
    // 3 x 16 = 48 blocks, where JPEG allows 10. NoQuantTable has a frame that names table 2 with
    // none defined.
    const Case cases[] = {
        {"DcSymbolSixteen",
         stream(gray, 0xC0, {{1, 0, 0}}, 0, 63,
                [&](MarkerWriter& w) {
                    // A DC symbol is the bit count of the difference that follows, and 16 is more
                    // than the decoder takes. The AC table on the next line is valid, so the error
                    // can come only from this one.
                    w.dht(0x00, counts_len2, {16});
                    w.dht(0x10, counts_len2, {0});
                }),
         JERR_BAD_HUFF_TABLE,
         "Bogus Huffman table definition",
         {}},
        {"AllOnesCode",
         stream(gray, 0xC0, {{1, 0, 0}}, 0, 63,
                [&](MarkerWriter& w) {
                    // Two codes of length 1 are 0 and 1. The second consists of ones only, a
                    // pattern that JPEG reserves at each length.
                    w.dht(0x00, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1});
                    w.dht(0x10, counts_len2, {0});
                }),
         JERR_BAD_HUFF_TABLE,
         "Bogus Huffman table definition",
         {}},
        {"UndefinedTable",
         stream(gray, 0xC0, {{1, 2, 0}}, 0, 63, nullptr),
         JERR_NO_HUFF_TABLE,
         "Huffman table 0x02 was not defined",
         {}},
        {"AcBeforeDc",
         stream(gray, 0xC2, {{1, 0, 0}}, 1, 5, nullptr),
         0,
         "",
         {JWRN_BOGUS_PROGRESSION}},
        {"AcBandOnTwoComponents",
         stream(ycc, 0xC2, {{1, 0, 0}, {2, 0, 0}}, 1, 5, nullptr),
         JERR_BAD_PROGRESSION,
         "Invalid progressive parameters Ss=1 Se=5 Ah=0 Al=0",
         {}},
        {"SequentialDcOnlyScan",
         stream(gray, 0xC0, {{1, 0, 0}}, 0, 0, nullptr),
         0,
         "",
         {JWRN_NOT_SEQUENTIAL}},
        {"TooManyBlocksInMcu",
         stream({{1, 4, 4, 0}, {2, 4, 4, 0}, {3, 4, 4, 0}}, 0xC0, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
                0, 63, nullptr),
         JERR_BAD_MCU_SIZE,
         "Sampling factors too large for interleaved scan",
         {}},
        {"ArithmeticNotSequential",
         stream(gray, 0xC9, {{1, 0, 0}}, 1, 63, nullptr),
         0,
         "",
         {JWRN_NOT_SEQUENTIAL}},
        {"NoQuantTable",
         MarkerWriter()
             .soi()
             .dht_standard()
             .sof(0xC0, 8, 8, {{1, 1, 1, 2}})
             .sos({{1, 0, 0}})
             .eoi()
             .bytes,
         JERR_NO_QUANT_TABLE,
         "Quantization table 0x02 was not defined",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode_raw(c.data, kRaw);
        EXPECT_EQ(d.error, c.error);
        if (!c.text.empty()) {
            EXPECT_EQ(d.error_text, c.text);
        }
        for (int w : c.warnings) {
            EXPECT_NE(std::find(d.warnings.begin(), d.warnings.end(), w), d.warnings.end()) << w;
        }
    }
    // The progression warning names the component and coefficient.
    Decompressor d;
    // The case table checks just the warning code, so the same stream is decoded once more to see
    // the text. The file is progressive, so jpeg_start_decompress reads its scans and the warning
    // is there without any output being fetched.
    const auto data = stream(gray, 0xC2, {{1, 0, 0}}, 1, 5, nullptr);
    ASSERT_EQ(catch_error(d.trap,
                          [&] {
                              d.source(data, Feed::kMemory);
                              jpeg_read_header(&d.cinfo, TRUE);
                              d.cinfo.raw_data_out = TRUE;
                              jpeg_start_decompress(&d.cinfo);
                          }),
              0);
    ASSERT_FALSE(d.trap.warning_texts.empty());
    EXPECT_EQ(d.trap.warning_texts[0],
              "Inconsistent progression sequence for component 0 coefficient 0");
}

// Walks one object through calls that are out of order or too small, and checks that a refused
// call leaves it usable for the correct call that follows.
TEST(ApiTest, StateAndBufferRules) {
    const Source& s = source(90);  // 2x2 luma: 16-row iMCU rows
    Decompressor d;
    jpeg_sample* row = nullptr;
    ASSERT_EQ(catch_error(d.trap,
                          [&] {
                              d.source(s.jpg, Feed::kMemory);
                              jpeg_read_header(&d.cinfo, TRUE);
                          }),
              0);
    // State 202 means that the header has been read but decompression has not started. The null
    // row pointer is never used, since the state is checked first.
    EXPECT_EQ(catch_error(d.trap, [&] { jpeg_read_scanlines(&d.cinfo, &row, 1); }), JERR_BAD_STATE);
    EXPECT_EQ(d.trap.text, "Improper call to JPEG library in state 202");

    // Rows of 200 samples are wide enough for the 104 of the padded luma, and 16 of them make one
    // iMCU row.
    std::vector<uint8_t> store(200 * 16);
    std::vector<jpeg_sample*> rows;
    for (int r = 0; r < 16; ++r) rows.push_back(store.data() + r * 200);
    // The three planes share the same rows and overwrite each other, which is fine here because
    // only counts and states are looked at.
    jpeg_sample** planes[3] = {rows.data(), rows.data(), rows.data()};
    d.cinfo.raw_data_out = TRUE;
    d.cinfo.do_fancy_upsampling = FALSE;
    ASSERT_EQ(catch_error(d.trap, [&] { jpeg_start_decompress(&d.cinfo); }), 0);
    // Raw output comes in whole iMCU rows of 16 lines, so room for 15 is refused before anything
    // is decoded. The call with 16 then delivers the first row as if nothing had happened.
    EXPECT_EQ(catch_error(d.trap, [&] { jpeg_read_raw_data(&d.cinfo, planes, 15); }),
              JERR_BUFFER_SIZE);
    uint32_t got = 0;
    ASSERT_EQ(catch_error(d.trap, [&] { got = jpeg_read_raw_data(&d.cinfo, planes, 16); }), 0);
    EXPECT_EQ(got, 16u);
    // Only 16 of the 61 lines have been fetched. The object is still in the middle of its image
    // after this error, so it has to be aborted before it can take a new source.
    EXPECT_EQ(catch_error(d.trap, [&] { jpeg_finish_decompress(&d.cinfo); }), JERR_TOO_LITTLE_DATA);
    EXPECT_EQ(d.trap.text, "Application transferred too few scanlines");
    jpeg_abort_decompress(&d.cinfo);

    // Reading past the end is refused with a warning.
    ASSERT_EQ(catch_error(d.trap,
                          [&] {
                              d.source(s.jpg, Feed::kMemory);
                              jpeg_read_header(&d.cinfo, TRUE);
                              d.cinfo.raw_data_out = TRUE;
                              d.cinfo.do_fancy_upsampling = FALSE;
                              jpeg_start_decompress(&d.cinfo);
                              // The loop makes four reads for 61 lines. The extra call after it
                              // must return 0 and warn, and finishing must still succeed.
                              while (d.cinfo.output_scanline < d.cinfo.output_height) {
                                  jpeg_read_raw_data(&d.cinfo, planes, 16);
                              }
                              got = jpeg_read_raw_data(&d.cinfo, planes, 16);
                              jpeg_finish_decompress(&d.cinfo);
                          }),
              0);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(d.trap.warned(JWRN_TOO_MUCH_DATA));

    // Colour-quantized raw output is refused.
    DecodeOptions quant = kRaw;
    quant.setup = [](j_decompress_ptr c) { c->quantize_colors = TRUE; };
    EXPECT_EQ(decode_raw(s.jpg, quant).error, JERR_NOTIMPL);  // quantized raw output
}

// The header alone is legal at this size and reading it allocates no picture. The refusal is
// checked separately through decode_raw.
TEST(ApiTest, HugeHeadersAreReadButCappedBeforeDecoding) {
    const auto data = baseline_header(65500, 65500, {{1, 1, 1, 0}}).bytes;
    Decompressor d;
    int r = 0;
    ASSERT_EQ(catch_error(d.trap,
                          [&] {
                              d.source(data, Feed::kMemory);
                              r = jpeg_read_header(&d.cinfo, TRUE);
                          }),
              0);
    EXPECT_EQ(r, JPEG_HEADER_OK);
    EXPECT_EQ(d.cinfo.image_width, 65500u);
    // 65500 x 65500 is about 4.29 thousand million pixels, against the 1 << 24 (16.8 million) that
    // kRaw passes.
    EXPECT_TRUE(decode_raw(data, kRaw).refused);
}

TEST(ApiTest, ProgressRecordsPasses) {
    const Source& s = source(90);
    const auto file = write_jpeg(s.coefs, successive_script(3), WriteOptions{true, 0, {}});
    struct Progress {
        // Has to stay the first member: the monitor gets a pointer to pub and casts it back to
        // Progress.
        jpeg_progress_mgr pub;
        int calls = 0;
        bool in_bounds = true;
    } prog;
    // The lambda captures nothing because the field is a plain function pointer. It finds its
    // counters through the progress pointer of the object instead.
    prog.pub.progress_monitor = [](j_common_ptr c) {
        auto* p = reinterpret_cast<Progress*>(c->progress);
        p->calls++;
        if (p->pub.pass_counter > p->pub.pass_limit) p->in_bounds = false;
    };
    DecodeOptions opt = kRaw;
    opt.setup = [&](j_decompress_ptr c) {
        c->do_fancy_upsampling = FALSE;
        // The hook runs before decompression starts, so the input pass is counted too. prog has to
        // outlive the decode, as the library keeps the bare pointer.
        c->progress = &prog.pub;
    };
    const Decoded d = decode_raw(file, opt);
    ASSERT_EQ(d.error, 0);
    EXPECT_GT(prog.calls, 10);
    EXPECT_TRUE(prog.in_bounds);
    EXPECT_EQ(prog.pub.total_passes, 2);  // the input pass and the output pass
    // Just the input pass is counted as completed, as the output pass is the one in hand when
    // decoding ends.
    EXPECT_EQ(prog.pub.completed_passes, 1);
}

// Where warnings are given: code, iMCU row of input, output scanline.
struct WarningSite {
    int code;
    uint32_t imcu_row, scanline;
    // Compares the code and both positions, so comparing two lists checks what was warned about,
    // where, and in which order.
    bool operator==(const WarningSite&) const = default;
};
// Global because emit_message is a plain function pointer without room for context. Runs must
// therefore not overlap, and each one clears the list first.
std::vector<WarningSite> g_sites;
// The handler that was installed before record_site; the setup hook stores it anew for each
// decode.
void (*g_emit)(j_common_ptr, int) = nullptr;

void record_site(j_common_ptr c, int level) {
    // In libjpeg a negative level is a warning and the others are trace messages. Both are passed
    // on, so the usual recording of warnings goes on as before. The cast holds because the handler
    // is installed on decompressors only.
    if (level < 0) {
        const auto* d = reinterpret_cast<j_decompress_ptr>(c);
        g_sites.push_back({c->err->msg_code, d->input_imcu_row, d->output_scanline});
    }
    g_emit(c, level);
}

// The decode result together with a copy of the recorded sites, so that the next run can clear the
// global list.
struct Outcome {
    Decoded d;
    std::vector<WarningSite> sites;
};

Outcome decode_sited(const std::vector<uint8_t>& file, Feed feed, bool checked) {
    // Chooses the entropy decoder's path for the whole process, so it is set before the decode and
    // put back to false after it; otherwise later tests would run on the checked path.
    jpeg_huff_set_test_checked(checked);
    g_sites.clear();
    DecodeOptions opt;
    opt.feed = feed;
    opt.setup = [](j_decompress_ptr c) {
        g_emit = c->err->emit_message;
        c->err->emit_message = record_site;
    };
    // Members in a braced list are initialised from left to right. The decode therefore fills
    // g_sites before the second member copies it, and swapping the members would record nothing.
    Outcome o{decode_pixels(file, opt, 3), g_sites};
    jpeg_huff_set_test_checked(false);
    return o;
}

// Runs intact, random and damaged files through the fast and the checked path, each with both
// feeds, and asks for the same errors, warnings and pixels. The fast path is thus held to the
// checked one even where the data makes no sense.
TEST(EntropyTest, FastAndCheckedPathsDecodeAlike) {
    const Source& s = source(90);
    const Source& s95 = source(95);
    const auto restart = write_jpeg(s.coefs, sequential_script(3), WriteOptions{false, 3, {}});
    const auto progressive = write_jpeg(s.coefs, successive_script(3), WriteOptions{true, 0, {}});
    const auto prog_restart = write_jpeg(s.coefs, successive_script(3), WriteOptions{true, 2, {}});
    // The headers of the file up to its scan data, then random data.
    const size_t sos = [&] {
        // The result is the offset of the first byte after the SOS segment: two marker bytes plus
        // the length, which includes itself. Zero stands for "not found" and is caught below.
        for (size_t i = 0; i + 1 < s.jpg.size(); ++i) {
            if (s.jpg[i] == 0xFF && s.jpg[i + 1] == 0xDA)
                return i + 2 + (s.jpg[i + 2] << 8 | s.jpg[i + 3]);
        }
        return size_t{0};
    }();
    ASSERT_GT(sos, 0u);
    suite::test::Rng rng(2024);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"baseline", s.jpg},
        {"444", s95.jpg},
        {"restart", restart},
        {"progressive", progressive},
        {"progressive restart", prog_restart}};
    // Takes the round so that files differ in character: a third of the rounds get four bytes out
    // of five replaced by 0xFE or 0x01, the rest stay random. After a 0xFF, one time in eight a
    // code from 0xC0 to 0xFF follows instead of the stuffed zero.
    auto noise = [&](std::vector<uint8_t>* f, size_t n, int round) {
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = uint8_t(rng.next());
            // Mostly stuffed 0xFF bytes, now and then a marker.
            if (b == 0xFF) {
                f->push_back(b);
                b = rng.next() % 8 ? 0 : uint8_t(0xC0 + rng.next() % 64);
            }
            // Long runs of ones and zeros reach the longest codes and the invalid ones.
            if (round % 3 == 1 && i % 5) b = round % 2 ? 0xFE : 0x01;
            f->push_back(b);
        }
    };
    for (int round = 0; round < 24; ++round) {
        // Keeps the valid headers of the baseline file, so each random stream gets as far as the
        // entropy decoder instead of failing on its tables.
        std::vector<uint8_t> f(s.jpg.begin(), s.jpg.begin() + long(sos));
        noise(&f, 40 + size_t(rng.next() % 3000), round);
        f.push_back(0xFF);
        f.push_back(0xD9);
        files.push_back({"random" + std::to_string(round), f});
    }
    // Every scan of the progressive files with noise for its data.
    for (int round = 0; round < 12; ++round) {
        const std::vector<uint8_t>& file = round % 2 ? progressive : prog_restart;
        std::vector<uint8_t> f;
        size_t at = 0;
        for (const auto& [begin, end] : scan_data(file)) {
            // What lies between two scans, their headers and tables, is copied unchanged. Only the
            // data is replaced, so the later scans are reached too, including the refining ones.
            f.insert(f.end(), file.begin() + long(at), file.begin() + long(begin));
            noise(&f, 10 + size_t(rng.next() % 400), round);
            at = end;
        }
        f.insert(f.end(), file.begin() + long(at), file.end());
        files.push_back({"progressive random" + std::to_string(round), f});
    }
    const std::pair<std::string, const std::vector<uint8_t>*> bases[] = {
        {"baseline", &s.jpg},
        {"restart", &restart},
        {"progressive", &progressive},
        {"progressive restart", &prog_restart}};
    for (const auto& [base_name, base] : bases) {
        for (int round = 0; round < 24; ++round) {
            std::vector<uint8_t> bad = *base;
            for (int k = 0; k <= round % 4; ++k) {
                // Starts at the scan data offset of the baseline file and spares the last two
                // bytes, the EOI, so the damage does not turn into a missing end by itself.
                const size_t at = sos + size_t(rng.next() % (bad.size() - sos - 2));
                bad[at] = uint8_t(rng.next());
            }
            // Rounds 4, 9, 14 and 19 also shorten the file. Round 9 keeps 9/30 of the bytes after
            // sos, round 19 keeps 19/30.
            if (round % 5 == 4) bad.resize(sos + (bad.size() - sos) * size_t(round) / 30);
            files.push_back({base_name + " damaged" + std::to_string(round), bad});
        }
    }
    int warned = 0;
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        // Fast and checked, from memory and fed a byte at a time: a suspended MCU is decoded
        // again and must not warn twice.
        const Outcome runs[] = {decode_sited(file, Feed::kMemory, false),
                                decode_sited(file, Feed::kMemory, true),
                                decode_sited(file, Feed::kSuspending, false),
                                decode_sited(file, Feed::kSuspending, true)};
        // The entropy decoder's own warnings (the sources differ at the end of the data).
        auto decoder_warnings = [](const Outcome& o) {
            // Warnings keep their order, so the comparison below also fails when the same ones
            // come in a different sequence.
            std::vector<int> w;
            for (int code : o.d.warnings) {
                if (code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE) w.push_back(code);
            }
            return w;
        };
        for (const Outcome& o : runs) {
            EXPECT_EQ(o.d.error, runs[0].d.error);
            EXPECT_EQ(decoder_warnings(o), decoder_warnings(runs[0]));
            // Holds across both feeds: a decoder that is starved after each byte has to arrive at
            // the same pixels as one that sees the whole file.
            EXPECT_TRUE(o.d.pixels.px == runs[0].d.pixels.px);
        }
        // The sequential checked path fills the register later than the fast one, so bytes
        // read ahead of a restart marker after damaged data, counted as extraneous, may be
        // reported at another marker (or not at all).
        auto sites = [](const Outcome& o) {
            std::vector<WarningSite> w;
            for (const WarningSite& site : o.sites) {
                if (site.code != JWRN_EXTRANEOUS_DATA) w.push_back(site);
            }
            return w;
        };
        // Sites are compared between runs with the same feed only, because the two sources give
        // different warnings at the end of the data.
        EXPECT_TRUE(sites(runs[1]) == sites(runs[0]));
        EXPECT_TRUE(sites(runs[3]) == sites(runs[2]));
        if (!runs[0].sites.empty()) ++warned;
    }
    // Counts files, not warnings. If the noise stopped reaching the decoder, the comparisons above
    // would pass without proving much, and this check would fail.
    EXPECT_GT(warned, 20);  // the damage was seen
}

// Data that ends, at a restart marker or at the end of a scan, at every bit position within
// its last 64 bits: cut by whole bytes, with the low bits of the last byte kept set to ones
// (the padding encoders write), so that codes and value bits run out at every place. The
// fast paths give the checked paths' coefficients and warnings, from memory and fed a byte
// at a time.
TEST(EntropyTest, DataEndingAtEveryBitDecodesAlike) {
    const Source& s = source(90);
    const auto restart = write_jpeg(s.coefs, sequential_script(3), WriteOptions{false, 3, {}});
    const auto progressive = write_jpeg(s.coefs, successive_script(3), WriteOptions{true, 0, {}});
    const auto prog_restart = write_jpeg(s.coefs, successive_script(3), WriteOptions{true, 2, {}});
    struct Case {
        std::string name;
        const std::vector<uint8_t>* file;
        size_t marker;  // offset of the marker the data ends at
    };
    // For the baseline file the data ends at the marker after its one scan. The cases added below
    // end at a restart marker or at the end of a progressive scan.
    std::vector<Case> cases = {{"baseline", &s.jpg, scan_data(s.jpg)[0].second}};
    for (size_t i = 0; i < 2; ++i) {
        cases.push_back({"restart " + std::to_string(i), &restart, restart_markers(restart)[i]});
    }
    // Every kind of progressive scan: DC and AC, first and refining.
    const auto scans = scan_data(progressive);
    for (size_t i = 0; i < scans.size(); ++i) {
        cases.push_back({"scan " + std::to_string(i), &progressive, scans[i].second});
    }
    const auto marks = restart_markers(prog_restart);
    // The second last restart marker of the file has another interval after it, so recovery at the
    // marker is covered as well.
    cases.push_back({"refinement restart", &prog_restart, marks[marks.size() - 2]});
    for (const Case& c : cases) {
        const std::vector<uint8_t>& file = *c.file;
        for (int cut = 0; cut <= 64; ++cut) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << cut << " bits cut");
            // Whole bytes are dropped first and the remaining bits are handled below. A cut of 13
            // removes one byte and leaves 5 bits to overwrite.
            std::vector<uint8_t> f(file.begin(), file.begin() + long(c.marker) - cut / 8);
            if (cut % 8) {
                // For 5 bits the mask is 0x1F, so the low five bits of the last byte become ones.
                // If that makes the byte 0xFF, it needs a stuffed zero, or it would be read as the
                // start of a marker.
                f.back() = uint8_t(f.back() | ((1 << (cut % 8)) - 1));
                if (f.back() == 0xFF) f.push_back(0);  // stuffed
            }
            // The file goes on from the marker unchanged, so later intervals and scans are decoded
            // from intact data after the short one.
            f.insert(f.end(), file.begin() + long(c.marker), file.end());
            Coefficients coefs[2];
            Outcome fed[2];
            for (int checked = 0; checked < 2; ++checked) {
                // Set again on each turn and ahead of read_coefficients, because decode_sited puts
                // the flag back to false when it returns. Index 0 holds the fast results and index
                // 1 the checked ones.
                jpeg_huff_set_test_checked(checked);
                coefs[checked] = read_coefficients(f);
                fed[checked] = decode_sited(f, Feed::kSuspending, checked);
            }
            jpeg_huff_set_test_checked(false);
            // Running out of bits must give warnings, not an error. The fast run is checked for
            // that here, and the next line carries it over to the checked run.
            ASSERT_EQ(coefs[0].error, 0) << coefs[0].error_text;
            EXPECT_EQ(coefs[0].error, coefs[1].error);
            EXPECT_EQ(coefs[0].warnings, coefs[1].warnings);
            EXPECT_TRUE(coefs[0].comps == coefs[1].comps);
            EXPECT_EQ(fed[0].d.error, fed[1].d.error);
            EXPECT_TRUE(fed[0].sites == fed[1].sites);
            EXPECT_TRUE(fed[0].d.pixels.px == fed[1].d.pixels.px);
        }
    }
}

}  // namespace
