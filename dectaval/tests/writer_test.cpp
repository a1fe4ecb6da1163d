// Marker writer: the bytes of every segment it writes, read back by the library's reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "jinternal.h"
#include "tests/support/encode_driver.h"

namespace {

using jpeg_test::catch_error;
using jpeg_test::CoefImage;
using jpeg_test::Compressor;
using jpeg_test::Decompressor;
using jpeg_test::Feed;
using Bytes = std::vector<uint8_t>;

// Result of one marker-writing run. A non-zero error leaves bytes empty, so a test that only looks
// for a segment still fails when the writer raised an error.
struct Written {
    int error = 0;
    std::string text;
    Bytes bytes;
};

// Runs f with a fresh marker writer over a memory destination.
Written write_with(Compressor& c, const std::function<void(j_compress_ptr)>& f) {
    // The destination is opened and closed by hand because no full compression is started:
    // init_destination has to run before the first marker byte, and term_destination is what
    // brings buf and size up to date with the output. Reading them earlier would give stale
    // values.
    Written w;
    unsigned char* buf = nullptr;
    size_t size = 0;
    // catch_error returns 0 when the lambda ran to its end, otherwise the library's error code.
    // After an error the rest of the lambda, term_destination included, is skipped, which is why
    // bytes is filled only for error 0.
    w.error = catch_error(c.trap, [&] {
        jpeg_mem_dest(&c.cinfo, &buf, &size);
        c.cinfo.dest->init_destination(&c.cinfo);
        jinit_marker_writer(&c.cinfo);
        f(&c.cinfo);
        c.cinfo.dest->term_destination(&c.cinfo);
    });
    w.text = c.trap.text;
    if (w.error == 0) w.bytes.assign(buf, buf + size);
    // The memory destination allocates the buffer itself when given a null pointer, and the caller
    // owns it afterwards.
    std::free(buf);
    // Resets the object so that the same Compressor can serve another run. Quantization and
    // Huffman tables live in the permanent pool and survive this, together with their sent_table
    // flags.
    jpeg_abort_compress(&c.cinfo);
    return w;
}

// Header of an image of img's frame with one scan of all components: SOI, file header
// markers, frame header, scan header, then EOI (no entropy-coded data).
void write_headers(j_compress_ptr cinfo, const CoefImage& img, bool progressive,
                   const jpeg_scan_entry& scan) {
    // The frame has to be set before the frame header is written, and the scan selected before its
    // scan header, since each header is built from the state those calls leave in cinfo.
    jpeg_test::set_frame(cinfo, img, progressive);
    cinfo->marker->write_file_header(cinfo);
    cinfo->marker->write_frame_header(cinfo);
    jpeg_test::select_scan(cinfo, scan);
    cinfo->marker->write_scan_header(cinfo);
    cinfo->marker->write_file_trailer(cinfo);
}

// Scan entry over components 0 to n-1. Ss, Ah and Al stay zero, so the default Se of 63 describes
// a full sequential scan. Progressive callers pass Se = 0, because a progressive scan of several
// components may carry DC coefficients only.
jpeg_scan_entry all_components(int n, int Se = 63) {
    jpeg_scan_entry s = {};
    s.comps_in_scan = n;
    for (int i = 0; i < n; ++i) s.component_index[i] = i;
    s.Se = Se;
    return s;
}

// The segment with marker code `code` (the n-th one), from FF code to its end.
Bytes segment(const Bytes& b, int code, int n = 0) {
    // A plain byte search that does not step by segment length, so it also finds segments placed
    // after an EOI. The bound i + 3 keeps both length bytes inside the buffer.
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] != 0xFF || b[i + 1] != code) continue;
        // Skips the first n matches; n = 1 returns the second segment with this code.
        if (n-- > 0) continue;
        // The length field counts its own two bytes but not the two marker bytes, so the segment
        // ends at i + 2 + len. A DQT of length 67 gives 69 bytes.
        const size_t len = size_t(b[i + 2]) << 8 | b[i + 3];
        return Bytes(b.begin() + ptrdiff_t(i),
                     b.begin() + ptrdiff_t(std::min(b.size(), i + 2 + len)));
    }
    // An absent segment is reported as an empty vector, which tests use to show that a marker was
    // not written.
    return {};
}

// The marker codes of a datastream without entropy-coded data, with their length fields.
std::vector<std::pair<int, int>> layout(const Bytes& b) {
    // Steps from marker to marker by their length fields and stops at the first byte that is not
    // 0xFF, so a wrong length shows up as a shortened or different list.
    std::vector<std::pair<int, int>> v;
    size_t i = 0;
    while (i + 1 < b.size() && b[i] == 0xFF) {
        const int code = b[i + 1];
        // SOI and EOI stand alone without a length field; they are listed with length 0.
        if (code == 0xD8 || code == 0xD9) {
            v.push_back({code, 0});
            i += 2;
            continue;
        }
        const int len = b[i + 2] << 8 | b[i + 3];
        v.push_back({code, len});
        i += 2 + size_t(len);
    }
    return v;
}

// Reads a datastream's header with the library's reader; check inspects the object.
int read_header(const Bytes& b, int expect, const std::function<void(j_decompress_ptr)>& check = {},
                const std::function<void(j_decompress_ptr)>& before = {}) {
    Decompressor d;
    int result = -1;
    const int err = catch_error(d.trap, [&] {
        d.source(b, Feed::kMemory);
        // Runs after the source is attached but before any marker is read, the only point where a
        // request such as jpeg_save_markers can still affect the header.
        if (before) before(&d.cinfo);
        // With FALSE a stream that holds tables but no image is reported as
        // JPEG_HEADER_TABLES_ONLY instead of raising an error.
        result = jpeg_read_header(&d.cinfo, FALSE);
    });
    EXPECT_EQ(err, 0) << d.trap.text;
    EXPECT_EQ(result, expect);
    // check runs while the Decompressor is still alive, so it may follow pointers to tables and
    // saved markers.
    if (err == 0 && check) check(&d.cinfo);
    return err;
}

// The input colour space and component count must be in place first, since jpeg_set_defaults
// derives the JPEG colour space from them. The function returns void because ASSERT_EQ leaves it
// with a plain return.
void set_defaults(Compressor& c, jpeg_colorspace space, int n = 3) {
    c.cinfo.in_color_space = space;
    c.cinfo.input_components = n;
    ASSERT_EQ(catch_error(c.trap, [&] { jpeg_set_defaults(&c.cinfo); }), 0) << c.trap.text;
}

TEST(MarkerWriterTest, TablesOnlyStreams) {
    Compressor c;
    set_defaults(c, JCS_YCbCr);
    const Written w = write_with(c, [](j_compress_ptr ci) { ci->marker->write_tables_only(ci); });
    ASSERT_EQ(w.error, 0) << w.text;
    // Lengths are the two length bytes plus the payload: DQT 2 + 1 + 64 = 67, DC Huffman 2 + 1 +
    // 16 + 12 = 31, AC Huffman 2 + 1 + 16 + 162 = 181.
    const std::vector<std::pair<int, int>> expect = {{0xD8, 0},   {0xDB, 67},  {0xDB, 67},
                                                     {0xC4, 31},  {0xC4, 181}, {0xC4, 31},
                                                     {0xC4, 181}, {0xD9, 0}};
    EXPECT_EQ(layout(w.bytes), expect);
    // Index 4 is the first payload byte, after the marker and the length. In a DQT its high half
    // is the precision and its low half the table number.
    EXPECT_EQ(segment(w.bytes, 0xDB, 1)[4], 0x01);  // table 1, 8-bit
    // The high half is 1 for AC tables and the low half is the table number, so the order is DC 0,
    // AC 0, DC 1, AC 1.
    const int dht_index[4] = {0x00, 0x10, 0x01, 0x11};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(segment(w.bytes, 0xC4, i)[4], dht_index[i]);
    // Zigzag order: (0,0), (0,1), (1,0), (2,0) of the quality-75 luminance table.
    const Bytes dqt0 = segment(w.bytes, 0xDB);
    // Quality 75 scales the standard table by 50 percent with rounding: 16, 11, 12, 14 become 8,
    // 6, 6, 7.
    EXPECT_EQ(Bytes(dqt0.begin() + 5, dqt0.begin() + 9), (Bytes{8, 6, 6, 7}));
    EXPECT_TRUE(c.cinfo.quant_tbl_ptrs[0]->sent_table);
    EXPECT_TRUE(c.cinfo.ac_huff_tbl_ptrs[1]->sent_table);
    read_header(w.bytes, JPEG_HEADER_TABLES_ONLY, [&](j_decompress_ptr d) {
        for (int t = 0; t < 2; ++t) {
            ASSERT_NE(d->quant_tbl_ptrs[t], nullptr);
            // 128 bytes are 64 two-byte entries. Both sides hold them in natural order, so
            // equality shows that the writer's zigzag order was undone correctly.
            EXPECT_EQ(std::memcmp(d->quant_tbl_ptrs[t]->quantval,
                                  c.cinfo.quant_tbl_ptrs[t]->quantval, 128),
                      0);
            ASSERT_NE(d->ac_huff_tbl_ptrs[t], nullptr);
            EXPECT_EQ(std::memcmp(d->ac_huff_tbl_ptrs[t]->huffval,
                                  c.cinfo.ac_huff_tbl_ptrs[t]->huffval, 162),
                      0);
        }
    });

    // Tables already sent are not written again.
    const Written again =
        write_with(c, [](j_compress_ptr ci) { ci->marker->write_tables_only(ci); });
    // The sent_table flags set by the first run outlast the abort in write_with, so only SOI and
    // EOI remain.
    EXPECT_EQ(again.bytes, (Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
}

TEST(MarkerWriterTest, DefaultImageHeaders) {
    Compressor c;
    set_defaults(c, JCS_YCbCr);
    // Unequal width and height make a swap visible: the frame header carries height 17 before
    // width 33.
    const CoefImage img = jpeg_test::blank_image(33, 17, {{2, 2}, {1, 1}, {1, 1}});
    const Written w =
        write_with(c, [&](j_compress_ptr ci) { write_headers(ci, img, false, all_components(3)); });
    ASSERT_EQ(w.error, 0) << w.text;
    // The file header gives SOI and APP0, the frame header the DQTs and SOF, and the scan header
    // the Huffman tables and SOS. That is why the DHT segments stand after SOF.
    const std::vector<std::pair<int, int>> expect = {
        {0xD8, 0},   {0xE0, 16}, {0xDB, 67},  {0xDB, 67}, {0xC0, 17}, {0xC4, 31},
        {0xC4, 181}, {0xC4, 31}, {0xC4, 181}, {0xDA, 12}, {0xD9, 0}};
    EXPECT_EQ(layout(w.bytes), expect);
    EXPECT_EQ(segment(w.bytes, 0xE0),
              (Bytes{0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
    // Each component takes three bytes: id, sampling factors and quantization table. 0x22 is 2 by
    // 2 sampling; length 17 is 8 + 3 x 3.
    EXPECT_EQ(segment(w.bytes, 0xC0),
              (Bytes{0xFF, 0xC0, 0, 17, 8, 0, 17, 0, 33, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
    // Each component takes an id and a byte with its DC table in the high half and AC table in the
    // low half. The last three bytes are Ss, Se and the Ah/Al pair.
    EXPECT_EQ(segment(w.bytes, 0xDA),
              (Bytes{0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
    read_header(w.bytes, JPEG_HEADER_OK, [](j_decompress_ptr d) {
        EXPECT_TRUE(d->jfif_marker_seen);
        EXPECT_TRUE(d->is_baseline);
        EXPECT_EQ(d->image_width, 33u);
        EXPECT_EQ(d->comp_info[0].h_samp_factor, 2);
    });
}

TEST(MarkerWriterTest, FrameVariants) {
    // One variation on the YCbCr defaults: setup changes the compressor or the image before
    // writing, sof is the frame marker expected, and check looks at what the reader made of the
    // header.
    struct Case {
        const char* name;
        std::function<void(Compressor&, CoefImage&)> setup;
        bool progressive;
        int sof;
        std::vector<std::pair<int, Bytes>> segments;  // marker code and its whole segment
        std::function<void(j_decompress_ptr)> check;
    };
    const Case cases[] = {
        {"quality 10, 16-bit tables",
         [](Compressor& c, CoefImage&) { jpeg_set_quality(&c.cinfo, 10, FALSE); },
         false,
         0xC1,
         {},
         [](j_decompress_ptr d) {
             EXPECT_FALSE(d->is_baseline);
             // Quality 10 scales by 500 percent, so the table's last entry 99 becomes 495. That
             // exceeds 255, needs 16-bit entries and so rules out baseline.
             EXPECT_EQ(d->quant_tbl_ptrs[0]->quantval[63], 99 * 5);
         }},
        {"cmyk adobe",
         [](Compressor& c, CoefImage&) { jpeg_set_colorspace(&c.cinfo, JCS_CMYK); },
         false,
         0xC0,
         {{0xEE, {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0}}},
         [](j_decompress_ptr d) {
             // The last byte of the Adobe segment is the transform: 0 for plain CMYK here, 2 for
             // YCCK in the next case.
             EXPECT_TRUE(d->adobe_marker_seen);
             EXPECT_EQ(d->adobe_transform, 0);
         }},
        {"ycck adobe",
         [](Compressor& c, CoefImage&) { jpeg_set_colorspace(&c.cinfo, JCS_YCCK); },
         true,
         0xC2,
         {{0xEE, {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2}}},
         [](j_decompress_ptr d) { EXPECT_EQ(d->adobe_transform, 2); }},
        {"subtract green",
         [](Compressor& c, CoefImage& img) {
             c.cinfo.color_transform = JCT_SUBTRACT_GREEN;
             jpeg_set_colorspace(&c.cinfo, JCS_RGB);
             // ASCII codes of R, G and B. The image carries its own component ids, and the
             // expected 0xF8 segment names them with green first: 71, 82, 66.
             const int ids[3] = {82, 71, 66};
             for (int i = 0; i < 3; ++i) img.comps[size_t(i)].id = ids[i];
         },
         false,
         0xC0,
         {{0xEE, {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0}},
          {0xF8, {0xFF, 0xF8, 0, 24, 13, 0, 255, 3, 71, 82, 66, 0x80, 0,
                  0,    0,    0, 0,  0,  1, 0,   0, 0,  0,  1,  0,    0}}},
         [](j_decompress_ptr d) { EXPECT_EQ(d->color_transform, JCT_SUBTRACT_GREEN); }},
        {"density",
         [](Compressor& c, CoefImage&) {
             c.cinfo.density_unit = 1;
             // 300 is 0x012C, written high byte first as 1, 44. The vertical value 0x1234 differs
             // so that the two cannot be confused.
             c.cinfo.x_density = 300;
             c.cinfo.y_density = 0x1234;
             c.cinfo.jfif_minor_version = 2;
         },
         false,
         0xC0,
         {{0xE0, {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 1, 1, 44, 0x12, 0x34, 0, 0}}},
         [](j_decompress_ptr d) {
             EXPECT_EQ(d->x_density, 300);
             EXPECT_EQ(d->density_unit, 1);
         }},
        {"tables 2 and 3",
         [](Compressor& c, CoefImage&) {
             // Slot 2 borrows table 0, so a valid table is there to refer to. Baseline allows only
             // Huffman tables 0 and 1, hence SOF1 is expected.
             c.cinfo.dc_huff_tbl_ptrs[2] = c.cinfo.dc_huff_tbl_ptrs[0];
             c.cinfo.comp_info[1].dc_tbl_no = 2;
         },
         false,
         0xC1,
         {},
         [](j_decompress_ptr d) { EXPECT_FALSE(d->is_baseline); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Compressor c;
        set_defaults(c, JCS_YCbCr);
        CoefImage img = jpeg_test::blank_image(16, 16, {{2, 2}, {1, 1}, {1, 1}});
        ASSERT_EQ(catch_error(c.trap, [&] { k.setup(c, img); }), 0) << c.trap.text;
        // The CMYK and YCCK setups raise the component count to four, so the three-component image
        // is replaced. This drops any change setup made to img; those two cases make none.
        if (c.cinfo.num_components == 4)
            img = jpeg_test::blank_image(16, 16, {{1, 1}, {1, 1}, {1, 1}, {1, 1}});
        const int n = c.cinfo.num_components;
        const jpeg_scan_entry scan = all_components(n, k.progressive ? 0 : 63);
        const Written w =
            write_with(c, [&](j_compress_ptr ci) { write_headers(ci, img, k.progressive, scan); });
        ASSERT_EQ(w.error, 0) << w.text;
        // Two marker bytes, eight fixed bytes and three per component: 19 for three components, 22
        // for four. A different SOF code gives an empty segment and fails here.
        EXPECT_EQ(segment(w.bytes, k.sof).size(), size_t(2 + 8 + 3 * n));
        for (const auto& [code, bytes] : k.segments) EXPECT_EQ(segment(w.bytes, code), bytes);
        read_header(w.bytes, JPEG_HEADER_OK, k.check);
    }
}

TEST(MarkerWriterTest, SixteenBitTablesTraceAndLength) {
    Compressor c;
    set_defaults(c, JCS_GRAYSCALE, 1);
    ASSERT_EQ(catch_error(c.trap, [&] { jpeg_set_quality(&c.cinfo, 10, FALSE); }), 0);
    const CoefImage img = jpeg_test::blank_image(8, 8, {{1, 1}});
    const Written w =
        write_with(c, [&](j_compress_ptr ci) { write_headers(ci, img, false, all_components(1)); });
    ASSERT_EQ(w.error, 0);
    const Bytes dqt = segment(w.bytes, 0xDB);
    // A 16-bit table takes 2 + 1 + 64 x 2 = 131 bytes by its length field, and 0x10 in the next
    // byte means precision 1, table 0.
    ASSERT_EQ(dqt.size(), 2u + 131);
    EXPECT_EQ(dqt[3], 131);
    EXPECT_EQ(dqt[4], 0x10);
    EXPECT_EQ((Bytes{dqt[5], dqt[6]}), (Bytes{0, 80}));  // 16 x 5
    EXPECT_NE(segment(w.bytes, 0xC1).size(), 0u);
    ASSERT_EQ(c.trap.traces.size(), 1u);
    EXPECT_EQ(c.trap.traces[0], JTRC_16BIT_TABLES);
    EXPECT_EQ(c.trap.trace_levels[0], 0);
    // Progressive output needs no such notice.
    c.trap.traces.clear();
    // The trace list was cleared, so whatever it holds afterwards comes from this second run.
    const Written p = write_with(
        c, [&](j_compress_ptr ci) { write_headers(ci, img, true, all_components(1, 0)); });
    EXPECT_NE(segment(p.bytes, 0xC2).size(), 0u);
    EXPECT_TRUE(c.trap.traces.empty());
}

TEST(MarkerWriterTest, ScanHeaderTablesAndRestarts) {
    Compressor c;
    set_defaults(c, JCS_YCbCr);
    const CoefImage img = jpeg_test::blank_image(16, 16, {{2, 2}, {1, 1}, {1, 1}});
    const Written w = write_with(c, [&](j_compress_ptr ci) {
        jpeg_test::set_frame(ci, img, true);
        ci->marker->write_file_header(ci);
        ci->marker->write_frame_header(ci);
        // Writes one scan header of a progressive script. The restart interval is set first,
        // because the scan header emits a DRI only when the interval differs from the one last
        // written.
        auto scan = [&](jpeg_scan_entry s, uint32_t restart) {
            ci->restart_interval = restart;
            jpeg_test::select_scan(ci, s);
            ci->marker->write_scan_header(ci);
        };
        scan(all_components(3, 0), 5);        // DC first: DC tables 0 and 1, DRI 5
        // Fields are component count, indices, Ss, Se, Ah, Al. This scan is component index 2,
        // coefficients 1 to 63, first pass with Al = 1.
        scan({1, {2}, 1, 63, 0, 1}, 5);       // AC of Cr: AC table 1, no DRI
        // DC refinement sends raw bits and needs no Huffman table. Going from 5 back to 0 still
        // needs a DRI, or a reader would keep expecting restarts.
        scan({3, {0, 1, 2}, 0, 0, 1, 0}, 0);  // DC refinement: no tables, DRI 0
        scan({1, {0}, 1, 63, 1, 0}, 0);       // AC refinement: AC table 0
        ci->marker->write_file_trailer(ci);
    });
    ASSERT_EQ(w.error, 0) << w.text;
    const std::vector<std::pair<int, int>> expect = {
        {0xD8, 0},  {0xE0, 16},  {0xDB, 67}, {0xDB, 67},  {0xC2, 17}, {0xC4, 31},
        {0xC4, 31}, {0xDD, 4},   {0xDA, 12}, {0xC4, 181}, {0xDA, 8},  {0xDD, 4},
        {0xDA, 12}, {0xC4, 181}, {0xDA, 8},  {0xD9, 0}};
    EXPECT_EQ(layout(w.bytes), expect);
    EXPECT_EQ(segment(w.bytes, 0xDD, 0), (Bytes{0xFF, 0xDD, 0, 4, 0, 5}));
    EXPECT_EQ(segment(w.bytes, 0xDD, 1), (Bytes{0xFF, 0xDD, 0, 4, 0, 0}));
    // A DC scan names only DC tables: 0x10 is DC table 1 with the unused AC half left zero.
    EXPECT_EQ(segment(w.bytes, 0xDA, 0),
              (Bytes{0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x10, 3, 0x10, 0, 0, 0}));
    EXPECT_EQ(segment(w.bytes, 0xDA, 1), (Bytes{0xFF, 0xDA, 0, 8, 1, 3, 0x01, 1, 63, 0x01}));
    // With no table in use both halves are zero. The final 0x10 is Ah = 1, Al = 0.
    EXPECT_EQ(segment(w.bytes, 0xDA, 2),
              (Bytes{0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0, 3, 0, 0, 0, 0x10}));
    read_header(w.bytes, JPEG_HEADER_OK, [](j_decompress_ptr d) {
        EXPECT_TRUE(d->progressive_mode);
        // The reader stops at the first SOS, so it sees interval 5 and not the later 0.
        EXPECT_EQ(d->restart_interval, 5u);
    });
}

TEST(MarkerWriterTest, ArithmeticConditioning) {
    Compressor c;
    set_defaults(c, JCS_YCbCr);
    c.cinfo.arith_code = TRUE;
    c.cinfo.arith_dc_lower[1] = 2;
    c.cinfo.arith_dc_upper[1] = 3;
    c.cinfo.arith_ac_kx[0] = 9;
    const CoefImage img = jpeg_test::blank_image(16, 16, {{2, 2}, {1, 1}, {1, 1}});
    const Written w = write_with(c, [&](j_compress_ptr ci) {
        write_headers(ci, img, false, all_components(3));
        // This scan header lands after the EOI from write_headers. That does no harm here, as
        // segment searches all bytes and the reader stops at the first scan.
        jpeg_test::select_scan(ci, {3, {0, 1, 2}, 0, 0, 1, 0});  // DC refinement: no DAC
        ci->marker->write_scan_header(ci);
    });
    ASSERT_EQ(w.error, 0) << w.text;
    // Pairs of table index and value, AC tables counted from 16. A DC value is upper bound times
    // 16 plus lower: the default 1 and 0 give 0x10, 3 and 2 give 0x32. AC table 0 has the 9 set
    // above, AC table 1 the default 5.
    EXPECT_EQ(segment(w.bytes, 0xCC), (Bytes{0xFF, 0xCC, 0, 10, 0, 0x10, 16, 9, 1, 0x32, 17, 5}));
    EXPECT_EQ(segment(w.bytes, 0xCC, 1), Bytes{});
    EXPECT_EQ(segment(w.bytes, 0xC4), Bytes{});
    EXPECT_NE(segment(w.bytes, 0xC9).size(), 0u);
    read_header(w.bytes, JPEG_HEADER_OK, [](j_decompress_ptr d) {
        EXPECT_TRUE(d->arith_code);
        EXPECT_EQ(d->arith_dc_upper[1], 3);
        EXPECT_EQ(d->arith_ac_kx[0], 9);
    });
    // Progressive arithmetic coding is SOF10.
    const Written p = write_with(
        c, [&](j_compress_ptr ci) { write_headers(ci, img, true, all_components(3, 0)); });
    EXPECT_NE(segment(p.bytes, 0xCA).size(), 0u);
}

TEST(MarkerWriterTest, SmallBlocksShortTablesAndPseudoScan) {
    Compressor c;
    set_defaults(c, JCS_GRAYSCALE, 1);
    // Block size, coefficient order and lim_Se have to agree: a 4x4 block has 16 coefficients, so
    // the last index is 15.
    c.cinfo.block_size = 4;
    c.cinfo.natural_order = jpeg_natural_order4;
    c.cinfo.lim_Se = 15;
    const CoefImage img = jpeg_test::blank_image(16, 16, {{1, 1}});
    const Written w = write_with(
        c, [&](j_compress_ptr ci) { write_headers(ci, img, true, all_components(1, 0)); });
    ASSERT_EQ(w.error, 0) << w.text;
    const Bytes dqt = segment(w.bytes, 0xDB);
    // Only 16 entries are written instead of 64: 2 + 1 + 16 = 19.
    ASSERT_EQ(dqt.size(), 2u + 19);
    EXPECT_EQ((Bytes{dqt[5], dqt[6], dqt[7], dqt[8]}), (Bytes{8, 6, 6, 7}));
    // The value is the standard entry 29 scaled by 50 percent and rounded down, 15; that it equals
    // lim_Se is chance.
    EXPECT_EQ(dqt.back(), 15);  // the last zigzag position of a 4x4 block: row 3, column 3
    // A scan header with zero components, whose Se of 15 tells the reader the block size. The real
    // scan header follows as the second SOS.
    EXPECT_EQ(segment(w.bytes, 0xDA, 0), (Bytes{0xFF, 0xDA, 0, 6, 0, 0, 15, 0}));
    EXPECT_EQ(segment(w.bytes, 0xDA, 1).size(), 2u + 8);
    read_header(w.bytes, JPEG_HEADER_OK, [](j_decompress_ptr d) {
        EXPECT_EQ(d->block_size, 4);
        // A count of 1 shows that the reader went on past the empty scan header to the real one.
        EXPECT_EQ(d->comps_in_scan, 1);
    });
}

TEST(MarkerWriterTest, CallerMarkers) {
    Compressor c;
    set_defaults(c, JCS_GRAYSCALE, 1);
    const CoefImage img = jpeg_test::blank_image(8, 8, {{1, 1}});
    const Written w = write_with(c, [&](j_compress_ptr ci) {
        jpeg_test::set_frame(ci, img, false);
        ci->marker->write_file_header(ci);
        // The largest payload possible: 65533 plus the two length bytes is 65535, the limit of a
        // 16-bit length.
        ci->marker->write_marker_header(ci, 0xE1, 65533);
        // Exactly as many bytes as announced must follow the header. In this pattern 0xFF is
        // followed by 0, so the byte search in segment finds no false marker inside the payload.
        for (int i = 0; i < 65533; ++i) ci->marker->write_marker_byte(ci, i & 0xFF);
        ci->marker->write_marker_header(ci, 0xFE, 0);
        ci->marker->write_frame_header(ci);
        jpeg_test::select_scan(ci, all_components(1));
        ci->marker->write_scan_header(ci);
        ci->marker->write_file_trailer(ci);
    });
    ASSERT_EQ(w.error, 0) << w.text;
    const Bytes app1 = segment(w.bytes, 0xE1);
    ASSERT_EQ(app1.size(), 2u + 65535);
    EXPECT_EQ((Bytes{app1[2], app1[3], app1[4], app1[5]}), (Bytes{0xFF, 0xFF, 0, 1}));
    // An empty payload still has length 2, the length field itself.
    EXPECT_EQ(segment(w.bytes, 0xFE), (Bytes{0xFF, 0xFE, 0, 2}));
    read_header(
        w.bytes, JPEG_HEADER_OK,
        [](j_decompress_ptr d) {
            ASSERT_NE(d->marker_list, nullptr);
            EXPECT_EQ(d->marker_list->marker_code, 0xE1);
            EXPECT_EQ(d->marker_list->data_length, 65533u);
            EXPECT_EQ(d->marker_list->data[65532], 65532 & 0xFF);
        },
        [](j_decompress_ptr d) { jpeg_save_markers(d, 0xE1, 0xFFFF); });

    // One byte more would need length 65536, which no longer fits in 16 bits.
    const Written too_long =
        write_with(c, [](j_compress_ptr ci) { ci->marker->write_marker_header(ci, 0xE1, 65534); });
    EXPECT_EQ(too_long.error, JERR_BAD_LENGTH);
    EXPECT_EQ(too_long.text, "Bogus marker length");
}

TEST(MarkerWriterTest, Errors) {
    struct Case {
        const char* name;
        std::function<void(j_compress_ptr, CoefImage&)> setup;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"missing quantization table", [](j_compress_ptr, CoefImage& img) { img.comps[1].tq = 2; },
         JERR_NO_QUANT_TABLE, "Quantization table 0x02 was not defined"},
        {"missing AC table", [](j_compress_ptr ci, CoefImage&) { ci->comp_info[2].ac_tbl_no = 3; },
         JERR_NO_HUFF_TABLE, "Huffman table 0x13 was not defined"},
        {"more codes than symbols",
         [](j_compress_ptr ci, CoefImage&) {
             // 16 code lengths with 17 codes each make 272 codes, more than the 256 symbols a
             // table can hold.
             for (int l = 1; l <= 16; ++l) ci->ac_huff_tbl_ptrs[1]->bits[l] = 17;
         },
         JERR_BAD_HUFF_TABLE, "Bogus Huffman table definition"},
        {"too wide", [](j_compress_ptr, CoefImage& img) { img.width = 65536; }, JERR_IMAGE_TOO_BIG,
         "Maximum supported image dimension is 65535 pixels"},
        {"colour transform of two components",
         [](j_compress_ptr ci, CoefImage& img) {
             // The transform works on three components, so cutting the image to two makes it
             // impossible to write.
             ci->color_transform = JCT_SUBTRACT_GREEN;
             img.comps.resize(2);
         },
         JERR_CONVERSION_NOTIMPL, "Unsupported color conversion request"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Compressor c;
        set_defaults(c, JCS_YCbCr);
        CoefImage img = jpeg_test::blank_image(16, 16, {{2, 2}, {1, 1}, {1, 1}});
        // Runs outside catch_error, so a setup may only assign fields and must not call library
        // functions that can raise errors.
        k.setup(&c.cinfo, img);
        const Written w = write_with(c, [&](j_compress_ptr ci) {
            // The scan is sized from the image after setup, since one case leaves only two
            // components.
            write_headers(ci, img, false, all_components(int(img.comps.size())));
        });
        EXPECT_EQ(w.error, k.code);
        EXPECT_EQ(w.text, k.text);
    }
}

}  // namespace
