// Transcoding: coefficients kept exactly through Huffman, arithmetic, progressive and restart
// forms and back; the parameters copied from a decompression object; dummy blocks at the edges;
// and the errors of the calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "jinternal.h"
#include "suite/test_support.h"
#include "tests/support/compress_util.h"
#include "tests/support/decode_util.h"
#include "tests/support/image_util.h"
#include "tests/support/jpeg_test_util.h"

namespace {

using namespace jpeg_test;

// The path is resolved against SUITE_TEST_DATA, so name is given relative to that directory, as in
// "gray.jpg".
std::vector<uint8_t> data_file(const char* name) {
    return suite::test::read_file(std::string(SUITE_TEST_DATA) + "/" + name);
}

struct SourceFile {
    const char* name;
    std::vector<uint8_t> jpg;
};

// stb_image_write files (4:2:0 and 4:4:4) and gray and CMYK files of our own.
const std::vector<SourceFile>& sources() {
    // Built on the first call and shared by the tests after that, so the encoding and file reads
    // happen once. Entry 0 must stay the 4:2:0 file with a JFIF marker: with_jfif and the Errors
    // test pick it by index.
    static const std::vector<SourceFile> files = {
        {"stb 4:2:0", stb_encode_jpeg(make_test_image(97, 61, 3), 90)},
        {"stb 4:4:4", stb_encode_jpeg(make_test_image(61, 97, 4), 95)},
        {"gray", data_file("gray.jpg")},
        {"cmyk", data_file("cmyk.jpg")},
    };
    return files;
}

void arith_sequential(j_compress_ptr c) {
    c->arith_code = TRUE;
}
void arith_progressive(j_compress_ptr c) {
    c->arith_code = TRUE;
    jpeg_simple_progression(c);
}
void arith_restarts(j_compress_ptr c) {
    c->arith_code = TRUE;
    // Counted in MCUs, so a restart can fall in the middle of an MCU row.
    c->restart_interval = 3;
}
void huffman_restarts_optimized(j_compress_ptr c) {
    // Set outright, so the result is Huffman coded whatever the object held before this setup ran.
    c->arith_code = FALSE;
    c->optimize_coding = TRUE;
    // Counted in MCU rows, unlike restart_interval. The 97 x 61 source at 4:2:0 has 16 x 16 MCUs,
    // 7 across and 4 down, so it gets a restart after every 7 MCUs and 3 markers in the scan.
    c->restart_rows = 1;
}

// Compares the quantized coefficients component by component, so a difference in entropy coding or
// scan layout doesn't count. The ASSERT lines leave this helper and not the calling test, which
// goes on with its next statement.
void expect_same_coefficients(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const Coefficients ca = read_coefficients(a), cb = read_coefficients(b);
    ASSERT_EQ(ca.error, 0) << ca.error_text;
    ASSERT_EQ(cb.error, 0) << cb.error_text;
    EXPECT_TRUE(ca.warnings.empty());
    EXPECT_TRUE(cb.warnings.empty());
    // Must stop here on a mismatch, because the loop indexes cb.comps by the size of ca.comps.
    ASSERT_EQ(ca.comps.size(), cb.comps.size());
    for (size_t ci = 0; ci < ca.comps.size(); ++ci) EXPECT_EQ(ca.comps[ci], cb.comps[ci]) << ci;
}

// The file under test goes first: warnings are checked for a and not for b, while errors are
// checked for both.
void expect_same_pixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const Decoded da = decode_pixels(a), db = decode_pixels(b);
    ASSERT_EQ(da.error, 0) << da.error_text;
    ASSERT_EQ(db.error, 0) << db.error_text;
    EXPECT_TRUE(da.warnings.empty());
    EXPECT_EQ(da.pixels.px, db.pixels.px);
}

// Gives the code of the first frame header, which tells the coding process of the file. 0xC4 (DHT)
// and 0xCC (DAC) lie inside the SOF range but are table segments, so they are skipped. 0 means no
// frame header was found and matches no code that the tests expect.
int sof_of(const std::vector<uint8_t>& jpg) {
    for (const Segment& s : segments(jpg)) {
        if (s.code >= 0xC0 && s.code <= 0xCF && s.code != 0xC4 && s.code != 0xCC) return s.code;
    }
    return 0;
}

TEST(TranscodeTest, RoundTripsKeepTheCoefficients) {
    struct Target {
        const char* name;
        void (*setup)(j_compress_ptr);
        // The frame marker the output must carry: 0xC9 is sequential and 0xCA progressive, both
        // with arithmetic coding.
        int sof;
    };
    const Target targets[] = {
        {"arithmetic", arith_sequential, 0xC9},
        {"arithmetic progressive", arith_progressive, 0xCA},
        {"arithmetic restarts", arith_restarts, 0xC9},
    };
    // Four sources times three targets give twelve chains, each going to arithmetic coding and
    // back to Huffman.
    for (const SourceFile& src : sources()) {
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(src.name) + " -> " + t.name);
            const Compressed arith = transcode(src.jpg, t.setup);
            ASSERT_EQ(arith.error, 0) << arith.error_text;
            EXPECT_TRUE(arith.warnings.empty());
            EXPECT_EQ(sof_of(arith.bytes), t.sof);
            expect_same_coefficients(src.jpg, arith.bytes);
            expect_same_pixels(arith.bytes, src.jpg);
            // And back to Huffman coding, with restarts and optimised tables.
            const Compressed back = transcode(arith.bytes, huffman_restarts_optimized);
            ASSERT_EQ(back.error, 0) << back.error_text;
            // This also holds for the progressive target: huffman_restarts_optimized asks for no
            // progression, so the way back must yield a baseline frame even from a progressive
            // file.
            EXPECT_EQ(sof_of(back.bytes), 0xC0);
            // Needs a source with more than one MCU row, since the interval is a whole row and no
            // marker follows the last one.
            EXPECT_FALSE(segments_of(back.bytes, JPEG_RST0).empty());
            // Compared with the first file and not with arith.bytes, so a loss in either step
            // shows.
            expect_same_coefficients(src.jpg, back.bytes);
        }
    }
}

// Pixels compressed with arithmetic coding decode to exactly the Huffman twin's pixels.
TEST(TranscodeTest, ArithmeticFromPixelsMatchesHuffmanTwin) {
    // Neither side is a multiple of 16 (83 = 5 * 16 + 3, 45 = 2 * 16 + 13), so partly filled MCUs
    // at the right and bottom edges are covered too.
    const Image rgb = make_test_image(83, 45, 11);
    Image gray{rgb.width, rgb.height, 1, {}};
    // Takes the green sample of each RGB triple as the gray plane, which gives 83 * 45 = 3735
    // samples.
    for (size_t i = 0; i < rgb.px.size(); i += 3) gray.px.push_back(rgb.px[i + 1]);
    struct Case {
        const char* name;
        const Image* img;
        // Empty for the case that keeps the default parameters, so it has to be tested before it
        // is called.
        std::function<void(j_compress_ptr)> setup;
    };
    const Case cases[] = {
        {"4:2:0", &rgb, nullptr},
        {"4:4:4 restarts", &rgb,
         [](j_compress_ptr c) {
             set_sampling(c, {{1, 1}, {1, 1}, {1, 1}});
             // At 4:4:4 the MCUs are 8 x 8, 11 across and 6 down. An interval of 5 doesn't divide
             // 11, so restarts fall inside rows, and the 66 MCUs make 14 intervals, the last
             // holding a single MCU.
             c->restart_interval = 5;
         }},
        {"gray progressive", &gray, [](j_compress_ptr c) { jpeg_simple_progression(c); }},
        {"4:2:0 progressive", &rgb, [](j_compress_ptr c) { jpeg_simple_progression(c); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CompressOptions huff;
        huff.quality = 85;
        huff.setup = k.setup;
        CompressOptions arith = huff;
        // The case's own setup runs first and the coding choice is applied on top, so the twins
        // differ in entropy coding and not in sampling, restarts or progression. Calling an empty
        // std::function would throw, hence the test.
        arith.setup = [&k](j_compress_ptr c) {
            if (k.setup) k.setup(c);
            c->arith_code = TRUE;
            c->optimize_coding = FALSE;
        };
        const Compressed h = compress_pixels(*k.img, huff);
        const Compressed a = compress_pixels(*k.img, arith);
        ASSERT_EQ(h.error, 0) << h.error_text;
        ASSERT_EQ(a.error, 0) << a.error_text;
        // Exact equality is fair because both files start from the same pixels and quality, and
        // entropy coding is lossless.
        expect_same_pixels(a.bytes, h.bytes);
        expect_same_coefficients(a.bytes, h.bytes);
    }
}

// A 4:2:0 source with its JFIF marker set to the given version and densities.
std::vector<uint8_t> with_jfif(int major, int minor) {
    // Works on a copy, as the vector in sources() is shared with the other tests.
    std::vector<uint8_t> jpg = sources()[0].jpg;
    // Starts past the two SOI bytes. The bound keeps i + 15, the last byte touched below, inside
    // the file.
    for (size_t i = 2; i + 16 < jpg.size(); ++i) {
        // The segment is the marker (2 bytes), the length (2) and "JFIF" with its closing zero
        // (5), so the version starts at offset 9. Comparing 5 bytes includes that zero.
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xE0 && std::memcmp(&jpg[i + 4], "JFIF", 5) == 0) {
            jpg[i + 9] = uint8_t(major);
            jpg[i + 10] = uint8_t(minor);
            jpg[i + 11] = 2;  // dots per cm
            // Densities are 16-bit, high byte first: 0 and 118 give 118 for x, 0 and 59 give 59
            // for y. They differ, so swapped axes would be noticed.
            jpg[i + 12] = 0;
            jpg[i + 13] = 118;
            jpg[i + 14] = 0;
            jpg[i + 15] = 59;
            return jpg;
        }
    }
    ADD_FAILURE() << "no JFIF marker";
    return jpg;
}

TEST(TranscodeTest, CriticalParametersCopied) {
    struct Case {
        int major, minor;
        int want_major, want_minor;
    };
    // Version 1.2 is taken over as it is. A major version other than 1 isn't copied, so 2.0 leaves
    // the target at 1.1, while the densities are expected to carry over in both cases.
    const Case cases[] = {{1, 2, 1, 2}, {2, 0, 1, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.major << "." << k.minor);
        const std::vector<uint8_t> jpg = with_jfif(k.major, k.minor);
        Decompressor d;
        Compressor c;
        ASSERT_EQ(catch_error(d.trap,
                              [&] {
                                  d.source(jpg, Feed::kMemory);
                                  jpeg_read_header(&d.cinfo, TRUE);
                              }),
                  0);
        // Reading the header is enough for the copy; no scan data has been decoded at this point.
        ASSERT_EQ(catch_error(c.trap, [&] { jpeg_copy_critical_parameters(&d.cinfo, &c.cinfo); }),
                  0)
            << c.trap.text;
        EXPECT_EQ(c.cinfo.image_width, d.cinfo.image_width);
        EXPECT_EQ(c.cinfo.num_components, 3);
        EXPECT_EQ(c.cinfo.jpeg_color_space, JCS_YCbCr);
        for (int ci = 0; ci < 3; ++ci) {
            const jpeg_component_info& in = d.cinfo.comp_info[ci];
            const jpeg_component_info& out = c.cinfo.comp_info[ci];
            EXPECT_EQ(out.component_id, in.component_id);
            EXPECT_EQ(out.h_samp_factor, in.h_samp_factor);
            EXPECT_EQ(out.v_samp_factor, in.v_samp_factor);
            EXPECT_EQ(out.quant_tbl_no, in.quant_tbl_no);
            // The entropy table numbers are not compared with the source: the target gets its own,
            // 0 for luma and 1 for both chroma components.
            EXPECT_EQ(out.dc_tbl_no, ci == 0 ? 0 : 1);
            EXPECT_EQ(out.ac_tbl_no, ci == 0 ? 0 : 1);
        }
        for (int t = 0; t < 2; ++t) {
            ASSERT_NE(c.cinfo.quant_tbl_ptrs[t], nullptr);
            // 128 bytes are the 64 table entries of 16 bits each.
            EXPECT_EQ(std::memcmp(c.cinfo.quant_tbl_ptrs[t]->quantval,
                                  d.cinfo.quant_tbl_ptrs[t]->quantval, 128),
                      0);
            // A table marked as sent would be left out of the output, so the copy has to clear the
            // mark.
            EXPECT_FALSE(c.cinfo.quant_tbl_ptrs[t]->sent_table);
        }
        EXPECT_EQ(c.cinfo.jfif_major_version, k.want_major);
        EXPECT_EQ(c.cinfo.jfif_minor_version, k.want_minor);
        EXPECT_EQ(c.cinfo.density_unit, 2);
        EXPECT_EQ(c.cinfo.x_density, 118);
        EXPECT_EQ(c.cinfo.y_density, 59);
    }
}

// 17 x 17 pixels at 4:2:0: luma is 3 x 3 blocks in 2 x 2 MCUs; each block past the edges is a
// dummy block with no AC and the DC of the block before it in its MCU.
TEST(TranscodeTest, DummyBlocksCarryThePreviousDc) {
    CompressOptions opt;
    opt.setup = [](j_compress_ptr c) { set_sampling(c, {{2, 2}, {1, 1}, {1, 1}}); };
    const Compressed src = compress_pixels(make_test_image(17, 17, 5), opt);
    ASSERT_EQ(src.error, 0);
    // Both entropy coders are tried, since the dummy blocks must come out the same with either.
    for (auto setup : {arith_sequential, huffman_restarts_optimized}) {
        const Compressed out = transcode(src.bytes, setup);
        ASSERT_EQ(out.error, 0) << out.error_text;
        Decompressor d;
        ASSERT_EQ(catch_error(
                      d.trap,
                      [&] {
                          d.source(out.bytes, Feed::kMemory);
                          jpeg_read_header(&d.cinfo, TRUE);
                          jpeg_virt_barray* arrays = jpeg_read_coefficients(&d.cinfo);
                          // The padded array: 4 x 4 blocks, two rows at a time.
                          jpeg_block_row rows[4];
                          for (uint32_t r = 0; r < 4; r += 2) {
                              jpeg_block_array a = d.cinfo.mem->access_virt_barray(
                                  d.common(), arrays[0], r, 2, FALSE);
                              rows[r] = a[0];
                              rows[r + 1] = a[1];
                          }
                          // x is the block column and y the block row; index 0 of a block is its
                          // DC, 1 to 63 are the AC terms.
                          auto dc = [&](int x, int y) { return rows[y][x][0]; };
                          auto ac_zero = [&](int x, int y) {
                              for (int k = 1; k < DCTSIZE2; ++k)
                                  if (rows[y][x][k]) return false;
                              return true;
                          };
                          // MCU (1, 0): blocks (3, 0) and (3, 1) follow (2, 0) and (2, 1).
                          EXPECT_EQ(dc(3, 0), dc(2, 0));
                          EXPECT_EQ(dc(3, 1), dc(2, 1));
                          // MCU (0, 1): row 3 follows (1, 2); MCU (1, 1): all follow (2, 2).
                          EXPECT_EQ(dc(0, 3), dc(1, 2));
                          EXPECT_EQ(dc(1, 3), dc(1, 2));
                          EXPECT_EQ(dc(3, 2), dc(2, 2));
                          EXPECT_EQ(dc(2, 3), dc(2, 2));
                          EXPECT_EQ(dc(3, 3), dc(2, 2));
                          // The seven dummies are the 16 blocks of the padded array less the 9
                          // real ones.
                          for (auto [x, y] :
                               {std::pair{3, 0}, {3, 1}, {0, 3}, {1, 3}, {3, 2}, {2, 3}, {3, 3}}) {
                              EXPECT_TRUE(ac_zero(x, y)) << x << "," << y;
                          }
                          EXPECT_NE(dc(2, 2), dc(1, 2));  // the two DCs are told apart
                          jpeg_finish_decompress(&d.cinfo);
                      }),
                  0)
            << d.trap.text;
    }
}

// Three sequential scans, one per component, with a DQT redefining slot `slot` before the
// second scan.
std::vector<uint8_t> redefined_between_scans(int slot) {
    // Static, so the setup lambda can use it without a capture and the pointer stored in
    // scan_script stays valid after the lambda returns.
    static const jpeg_scan_entry kScans[] = {
        {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    CompressOptions opt;
    opt.setup = [](j_compress_ptr c) {
        c->scan_script = kScans;
        c->scan_count = 3;
    };
    std::vector<uint8_t> jpg = compress_pixels(make_test_image(16, 16, 2), opt).bytes;
    // The length 67 counts itself (2), the precision and slot byte (1) and 64 values. A high
    // nibble of 0 in the fifth byte means 8-bit values, the low nibble is the slot.
    std::vector<uint8_t> dqt = {0xFF, 0xDB, 0x00, 67, uint8_t(slot)};
    dqt.insert(dqt.end(), 64, 3);
    int sos = 0;
    for (size_t i = 0; i + 1 < jpg.size(); ++i) {
        // The count goes up only where an SOS marker matches. Entropy-coded data can't imitate
        // one, because a 0xFF there is followed by a stuffed zero or a restart code.
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA && ++sos == 2) {
            jpg.insert(jpg.begin() + long(i), dqt.begin(), dqt.end());
            break;
        }
    }
    return jpg;
}

TEST(TranscodeTest, Errors) {
    // Slot 0 redefined after luma used it; slot 1 before chroma first used it is fine.
    const Compressed redefined = transcode(redefined_between_scans(0));
    EXPECT_EQ(redefined.error, JERR_MISMATCHED_QUANT_TABLE);
    EXPECT_EQ(redefined.error_text, "Cannot transcode due to multiple use of quantization table 0");
    const Compressed early = transcode(redefined_between_scans(1));
    EXPECT_EQ(early.error, 0) << early.error_text;

    // jpeg_write_coefficients twice.
    const std::vector<uint8_t>& jpg = sources()[0].jpg;
    Decompressor d;
    Compressor c;
    // Starting from null and 0 makes jpeg_mem_dest allocate the buffer itself; the caller then
    // owns it and releases it with free.
    unsigned char* buf = nullptr;
    size_t size = 0;
    jpeg_virt_barray* arrays = nullptr;
    ASSERT_EQ(catch_error(d.trap,
                          [&] {
                              d.source(jpg, Feed::kMemory);
                              jpeg_read_header(&d.cinfo, TRUE);
                              // The arrays belong to d, so d has to stay alive and unfinished
                              // while c works with them.
                              arrays = jpeg_read_coefficients(&d.cinfo);
                          }),
              0);
    EXPECT_EQ(catch_error(c.trap,
                          [&] {
                              jpeg_copy_critical_parameters(&d.cinfo, &c.cinfo);
                              jpeg_mem_dest(&c.cinfo, &buf, &size);
                              jpeg_write_coefficients(&c.cinfo, arrays);
                              // The first call took c out of its idle state, so this one is
                              // refused, and the message names the state it was left in.
                              jpeg_write_coefficients(&c.cinfo, arrays);
                          }),
              JERR_BAD_STATE);
    EXPECT_EQ(c.trap.text, "Improper call to JPEG library in state 103");
    // Copying into an object that is not idle.
    EXPECT_EQ(catch_error(c.trap, [&] { jpeg_copy_critical_parameters(&d.cinfo, &c.cinfo); }),
              JERR_BAD_STATE);
    jpeg_abort_compress(&c.cinfo);
    std::free(buf);
}

// A quantization value of 0 from a file, copied and then used to compress pixels, gives a
// file (the value counts as 1) instead of a division by zero.
TEST(TranscodeTest, ZeroQuantValueCompressesPixels) {
    std::vector<uint8_t> jpg = data_file("gray.jpg");
    for (size_t i = 0; i + 5 < jpg.size(); ++i) {
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xDB) {
            // The values start at offset 5, after the marker (2 bytes), the length (2) and the
            // precision and slot byte (1).
            jpg[i + 5 + 9] = 0;  // table 0, natural index of zigzag 9 nonzero before
            break;
        }
    }
    Decompressor d;
    Compressor c;
    unsigned char* buf = nullptr;
    size_t size = 0;
    ASSERT_EQ(catch_error(d.trap,
                          [&] {
                              d.source(jpg, Feed::kMemory);
                              jpeg_read_header(&d.cinfo, TRUE);
                          }),
              0);
    const Image img = make_test_image(int(d.cinfo.image_width), int(d.cinfo.image_height), 9);
    // One sample per pixel, as the copied parameters describe a grayscale image.
    std::vector<jpeg_sample> row(d.cinfo.image_width);
    const int err = catch_error(c.trap, [&] {
        jpeg_copy_critical_parameters(&d.cinfo, &c.cinfo);
        // The zero must come through the header and the copy unchanged, so that compression really
        // meets it. Files store tables in zigzag order and quantval is in natural order: zigzag 9
        // is natural index 24.
        EXPECT_EQ(c.cinfo.quant_tbl_ptrs[0]->quantval[jpeg_natural_order[9]], 0);
        // The parameters and the destination both have to be in place before jpeg_start_compress.
        jpeg_mem_dest(&c.cinfo, &buf, &size);
        jpeg_start_compress(&c.cinfo, TRUE);
        // jpeg_write_scanlines advances input_scanline, which both ends the loop and selects the
        // image row to copy.
        while (c.cinfo.input_scanline < c.cinfo.image_height) {
            for (uint32_t x = 0; x < c.cinfo.image_width; ++x)
                row[x] = img.at(int(x), int(c.cinfo.input_scanline), 1);
            jpeg_sample* rows[1] = {row.data()};
            jpeg_write_scanlines(&c.cinfo, rows, 1);
        }
        jpeg_finish_compress(&c.cinfo);
    });
    EXPECT_EQ(err, 0) << c.trap.text;
    // Copied out before the buffer is freed; size holds the final length once jpeg_finish_compress
    // has run.
    const std::vector<uint8_t> out(buf, buf + size);
    std::free(buf);
    // The check is that the file decodes without an error; its pixels are not compared with the
    // input.
    const Decoded dec = decode_pixels(out);
    EXPECT_EQ(dec.error, 0) << dec.error_text;
}

}  // namespace
