// Marker reader and header reading over hand-built datastreams, each read from memory and
// through a source that suspends on every other fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "jinternal.h"
#include "tests/support/jpeg_test_util.h"
#include "tests/support/marker_writer.h"

// Case tables leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using jpeg_test::baseline_header;
using jpeg_test::catch_error;
using jpeg_test::Decompressor;
using jpeg_test::Feed;
using jpeg_test::MarkerWriter;

using Check = std::function<void(const jpeg_decompress_struct&, const jpeg_test::ErrorTrap&)>;

// One datastream with the outcome expected from reading its header. Rows are built by position, so
// reordering or inserting a member shifts the meaning of the rows in header_cases(). The two
// members with safe defaults come last, and most rows omit them.
struct HeaderCase {
    const char* name;
    // The complete stream as raw bytes. Rows may stop right after the segment under test, without
    // an EOI, because reading ends at the first real SOS or at the error.
    std::vector<uint8_t> data;
    int result;        // jpeg_read_header's result when no error is expected
    int error;         // expected error code, 0 for none
    std::string text;  // expected error text, when not empty
    // Compared as a whole list, so order and repeats matter. An empty list demands that no warning
    // was raised, also in rows that expect an error.
    std::vector<int> warnings;
    // Runs after the comparisons above, provided the error code was the expected one. A null
    // function skips it.
    Check check;
    // Passed to jpeg_read_header. With true, a stream that reaches EOI without an image is an
    // error; with false it yields JPEG_HEADER_TABLES_ONLY.
    bool require_image = true;
    // Runs once the source is attached and before any byte of the header is read, which is when
    // marker saving has to be configured.
    std::function<void(j_decompress_ptr)> setup;
};

// Members are the component id, its two sampling factors and its quantization table index.
const std::vector<jpeg_test::FrameComponent> kGray = {{1, 1, 1, 0}};
const std::vector<jpeg_test::FrameComponent> kYcc = {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};

// Builds the table afresh on every call. The rows own their bytes and closures, so nothing in them
// may refer to locals of this function.
std::vector<HeaderCase> header_cases() {
    std::vector<HeaderCase> cases;
    auto add = [&](HeaderCase c) { cases.push_back(std::move(c)); };

    // A stream holding just tables ends in the start state, ready for another datastream, yet the
    // tables stay allocated. bits[16] counts the 16-bit codes, 0x7D = 125 in the standard
    // luminance AC table. The trailing false is needed: with an image required, the same kind of
    // stream fails, as the next row shows.
    add({"TablesOnly",
         MarkerWriter().soi().dqt_flat(0, 3).dht_standard().eoi().bytes,
         JPEG_HEADER_TABLES_ONLY,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             EXPECT_EQ(d.global_state, STATE_DECOMPRESS_START);
             ASSERT_NE(d.quant_tbl_ptrs[0], nullptr);
             EXPECT_EQ(d.quant_tbl_ptrs[0]->quantval[63], 3);
             ASSERT_NE(d.ac_huff_tbl_ptrs[0], nullptr);
             EXPECT_EQ(d.ac_huff_tbl_ptrs[0]->bits[16], 0x7D);
         },
         false});
    add({"TablesOnlyWhenAnImageIsRequired",
         MarkerWriter().soi().dqt_flat(0).eoi().bytes,
         0,
         JERR_NO_IMAGE,
         "JPEG datastream contains no image",
         {},
         nullptr});
    // The first two bytes must be exactly FF D8. No search for a later SOI takes place, so the one
    // following here does not help.
    add({"StartsWithEoi",
         MarkerWriter().eoi().soi().bytes,
         0,
         JERR_NO_SOI,
         "Not a JPEG file: starts with 0xff 0xd9",
         {},
         nullptr});
    add({"StartsLikeGif",
         MarkerWriter().raw({'G', 'I', 'F', '8', '9', 'a'}).bytes,
         0,
         JERR_NO_SOI,
         "Not a JPEG file: starts with 0x47 0x49",
         {},
         nullptr});
    add({"TwoSoi",
         MarkerWriter().soi().soi().bytes,
         0,
         JERR_SOI_DUPLICATE,
         "Invalid JPEG file structure: two SOI markers",
         {},
         nullptr});
    add({"SosBeforeSof",
         MarkerWriter().soi().sos({{1, 0, 0}}).bytes,
         0,
         JERR_SOF_BEFORE,
         "Invalid JPEG file structure: SOS before SOF",
         {},
         nullptr});
    add({"LseBeforeSof",
         MarkerWriter().soi().lse(1, 2, 3).bytes,
         0,
         JERR_SOF_BEFORE,
         "Invalid JPEG file structure: LSE before SOF",
         {},
         nullptr});
    add({"TwoSof",
         MarkerWriter().soi().sof(0xC0, 8, 8, kGray).sof(0xC0, 8, 8, kGray).bytes,
         0,
         JERR_SOF_DUPLICATE,
         "Invalid JPEG file structure: two SOF markers",
         {},
         nullptr});
    // Once a frame header has been seen, EOI no longer counts as a tables-only stream, so this
    // error appears in place of JERR_NO_IMAGE.
    add({"SofWithoutSos",
         MarkerWriter().soi().sof(0xC0, 8, 8, kGray).eoi().bytes,
         0,
         JERR_SOF_NO_SOS,
         "Invalid JPEG file structure: missing SOS marker",
         {},
         nullptr});
    add({"GarbageBeforeMarker",
         MarkerWriter()
             .soi()
             .raw({1, 2, 3, 4, 5, 0xFF, 0x00, 0xFF, 0xFF})
             .dht_standard()
             .dqt_flat(0)
             .sof(0xC0, 16, 8, kGray)
             .sos({{1, 0, 0}})
             .bytes,
         JPEG_HEADER_OK,
         0,
         "",
         {JWRN_EXTRANEOUS_DATA},
         [](const jpeg_decompress_struct&, const jpeg_test::ErrorTrap& t) {
             // The five loose bytes and the FF 00 pair make 7. FF followed by zero is not a
             // marker, so both bytes count as garbage, while the two FF bytes after it are legal
             // fill before the marker and are not counted.
             EXPECT_EQ(t.warning_texts[0],
                       "Corrupt JPEG data: 7 extraneous bytes before marker 0xc4");
         }});
    add({"UnsupportedProcess",
         MarkerWriter().soi().sof(0xC3, 8, 8, kGray).bytes,
         0,
         JERR_SOF_UNSUPPORTED,
         "Unsupported JPEG process: SOF type 0xc3",
         {},
         nullptr});
    add({"UnknownMarker",
         MarkerWriter().soi().raw({0xFF, 0x02, 0, 2}).bytes,
         0,
         JERR_UNKNOWN_MARKER,
         "Unsupported marker type 0x02",
         {},
         nullptr});
    // A height of zero would mean that a later DNL segment supplies the line count, so the frame
    // is refused as soon as it is read.
    add({"EmptyImage",
         MarkerWriter().soi().sof(0xC0, 8, 0, kGray).bytes,
         0,
         JERR_EMPTY_IMAGE,
         "Empty JPEG image (DNL not supported)",
         {},
         nullptr});
    // The payload announces two components but carries the three bytes of just one, so the segment
    // length disagrees with the component count.
    add({"BadSofLength",
         MarkerWriter().soi().segment(0xC0, {8, 0, 8, 0, 8, 2, 1, 0x11, 0}).bytes,
         0,
         JERR_BAD_LENGTH,
         "Bogus marker length",
         {},
         nullptr});

    // Frame contents.
    add({"RepeatedComponentIds",
         baseline_header(16, 16, {{1, 1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 0}}).bytes,
         JPEG_HEADER_OK,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             // The frame declares id 1 three times. Duplicates get fresh ids, here 2 and 3, and
             // the scan header's repeated ids must be mapped the same way. Otherwise all three
             // scan entries would resolve to the first component.
             EXPECT_EQ(d.comp_info[0].component_id, 1);
             EXPECT_EQ(d.comp_info[1].component_id, 2);
             EXPECT_EQ(d.comp_info[2].component_id, 3);
             EXPECT_EQ(d.cur_comp_info[1], &d.comp_info[1]);
             EXPECT_EQ(d.cur_comp_info[2], &d.comp_info[2]);
         }});
    add({"ScanNamesUnknownComponent",
         MarkerWriter().soi().sof(0xC0, 8, 8, kGray).sos({{7, 0, 0}}).bytes,
         0,
         JERR_BAD_COMPONENT_ID,
         "Invalid component ID 7 in SOS",
         {},
         nullptr});
    add({"FrameGeometry",
         baseline_header(17, 35, kYcc).bytes,
         JPEG_HEADER_OK,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             // With 2x2 luma sampling an iMCU covers 16x16 pixels, so 35 lines need ceil(35/16) =
             // 3 rows. Luma takes ceil(17/8) = 3 by ceil(35/8) = 5 blocks. Chroma is halved to
             // ceil(17/2) = 9 by ceil(35/2) = 18 samples, which fill 2 by 3 blocks. Both
             // dimensions are odd so that every one of these divisions has to round up.
             EXPECT_EQ(d.image_width, 17u);
             EXPECT_EQ(d.image_height, 35u);
             EXPECT_EQ(d.max_h_samp_factor, 2);
             EXPECT_EQ(d.max_v_samp_factor, 2);
             EXPECT_EQ(d.total_imcu_rows, 3u);
             EXPECT_EQ(d.comp_info[0].width_in_blocks, 3u);
             EXPECT_EQ(d.comp_info[0].height_in_blocks, 5u);
             EXPECT_EQ(d.comp_info[1].width_in_blocks, 2u);
             EXPECT_EQ(d.comp_info[1].height_in_blocks, 3u);
             EXPECT_EQ(d.comp_info[1].downsampled_width, 9u);
             EXPECT_EQ(d.comp_info[1].downsampled_height, 18u);
             EXPECT_TRUE(d.comp_info[2].component_needed);
             // Reading the header does not yet tie a quantization table to the component, even
             // when the table has already been defined.
             EXPECT_EQ(d.comp_info[2].quant_table, nullptr);
             EXPECT_EQ(d.block_size, 8);
             EXPECT_EQ(d.lim_Se, 63);
             // The one scan names all three components, so the file is taken to be single-scan.
             // The MultipleScans row covers the opposite case.
             EXPECT_FALSE(d.inputctl->has_multiple_scans);
             EXPECT_TRUE(d.is_baseline);
             // Defaults of the decompression parameters.
             EXPECT_EQ(d.jpeg_color_space, JCS_YCbCr);
             EXPECT_EQ(d.out_color_space, JCS_RGB);
             // The default scale is block_size over 8, which is 8/8 for ordinary blocks.
             // SmallBlocksFromFirstScan shows the numerator following a smaller block size.
             EXPECT_EQ(d.scale_num, 8u);
             EXPECT_EQ(d.scale_denom, 8u);
             EXPECT_EQ(d.dct_method, JDCT_ISLOW);
             EXPECT_TRUE(d.do_fancy_upsampling);
             EXPECT_TRUE(d.do_block_smoothing);
             EXPECT_FALSE(d.quantize_colors);
             EXPECT_EQ(d.dither_mode, JDITHER_FS);
             EXPECT_TRUE(d.two_pass_quantize);
             EXPECT_EQ(d.desired_colors, 256);
             EXPECT_EQ(d.colormap, nullptr);
             EXPECT_EQ(d.output_gamma, 1.0);
             EXPECT_EQ(d.global_state, STATE_DECOMPRESS_READY);
         }});
    // One pixel above the limit of 65500.
    add({"TooWide",
         baseline_header(65501, 8, kGray).bytes,
         0,
         JERR_IMAGE_TOO_BIG,
         "Maximum supported image dimension is 65500 pixels",
         {},
         nullptr});
    // 0xC1 is the extended sequential frame, for which the JPEG standard permits 12-bit samples,
    // so the refusal comes from the library's own precision limit and not from the frame type.
    add({"TwelveBitPrecision",
         MarkerWriter().soi().sof(0xC1, 8, 8, kGray, 12).sos({{1, 0, 0}}).bytes,
         0,
         JERR_BAD_PRECISION,
         "Unsupported JPEG data precision 12",
         {},
         nullptr});
    // Sampling factors must lie between 1 and 4.
    add({"SamplingFactorFive",
         baseline_header(8, 8, {{1, 5, 1, 0}}).bytes,
         0,
         JERR_BAD_SAMPLING,
         "Bogus sampling factors",
         {},
         nullptr});
    {
        // One more component than the limit of 10. The ids run from 1 to 11 without repeats, so
        // the count alone causes the error.
        std::vector<jpeg_test::FrameComponent> eleven;
        for (int i = 0; i < 11; ++i) eleven.push_back({i + 1, 1, 1, 0});
        add({"ElevenComponents",
             MarkerWriter().soi().sof(0xC1, 8, 8, eleven).sos({{1, 0, 0}}).bytes,
             0,
             JERR_COMPONENT_COUNT,
             "Too many color components: 11, max 10",
             {},
             nullptr});
    }
    // The frame has three components but its first scan lists one, so more scans must follow. No
    // quantization table is present, which header reading accepts.
    add({"MultipleScans",
         MarkerWriter().soi().sof(0xC0, 8, 8, kYcc).sos({{1, 0, 0}}).bytes,
         JPEG_HEADER_OK,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             EXPECT_TRUE(d.inputctl->has_multiple_scans);
         }});
    // The first scan's Se fixes the block size: Se + 1 must be the square of the block edge. Here
    // 15 + 1 = 16 gives 4x4 blocks, so 16 pixels span 4 blocks, and the coefficient order and
    // default scale change to match.
    add({"SmallBlocksFromFirstScan",
         MarkerWriter().soi().sof(0xC1, 16, 16, kGray).sos({{1, 0, 0}}, 0, 15).bytes,
         JPEG_HEADER_OK,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             EXPECT_EQ(d.block_size, 4);
             EXPECT_EQ(d.lim_Se, 15);
             EXPECT_EQ(d.natural_order, jpeg_natural_order4);
             EXPECT_EQ(d.comp_info[0].width_in_blocks, 4u);
             EXPECT_EQ(d.scale_num, 4u);
         }});
    // 143 + 1 = 144 gives 12x12 blocks. Coefficient storage still stops at 64 per block, so lim_Se
    // is capped at 63 and the ordinary 8x8 order is used.
    add({"LargeBlocksFromFirstScan",
         MarkerWriter().soi().sof(0xC1, 16, 16, kGray).sos({{1, 0, 0}}, 0, 143).bytes,
         JPEG_HEADER_OK,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             EXPECT_EQ(d.block_size, 12);
             EXPECT_EQ(d.lim_Se, 63);
             EXPECT_EQ(d.natural_order, jpeg_natural_order);
         }});
    // 7 + 1 = 8 is not a square, so no block size corresponds to this Se.
    add({"BadSequentialSe",
         MarkerWriter().soi().sof(0xC1, 16, 16, kGray).sos({{1, 0, 0}}, 0, 7).bytes,
         0,
         JERR_BAD_PROGRESSION,
         "Invalid progressive parameters Ss=0 Se=7 Ah=0 Al=0",
         {},
         nullptr});
    // A progressive stream may open with an SOS that lists no components and serves just to
    // announce the block size: 24 + 1 = 25 gives 5x5. Header reading must go on past it to the
    // next SOS, and the pseudo scan must not be counted, hence input_scan_number 1.
    add({"PseudoScanSetsBlockSize",
         MarkerWriter()
             .soi()
             .sof(0xC2, 10, 10, kGray)
             .sos({}, 0, 24)
             .dqt_flat(0)
             .sos({{1, 0, 0}}, 0, 0)
             .bytes,
         JPEG_HEADER_OK,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             EXPECT_EQ(d.block_size, 5);
             EXPECT_EQ(d.lim_Se, 24);
             EXPECT_EQ(d.natural_order, jpeg_natural_order5);
             EXPECT_EQ(d.input_scan_number, 1);
             EXPECT_EQ(d.comps_in_scan, 1);
         }});
    // The same empty scan under a 0xC1 frame is treated as a malformed segment.
    add({"EmptyScanOutsideProgressive",
         MarkerWriter().soi().sof(0xC1, 8, 8, kGray).sos({}).bytes,
         0,
         JERR_BAD_LENGTH,
         "Bogus marker length",
         {},
         nullptr});

    // Colour-space guesses.
    struct Guess {
        // Stored in the HeaderCase as a bare pointer, which stays valid because the names are
        // string literals.
        const char* name;
        // Component ids, used for the frame and its single scan alike. Their number matters as
        // much as their values.
        std::vector<int> ids;
        int marker;  // 0 none, 1 JFIF, 2.. Adobe transform + 2
        jpeg_colorspace in, out;
        std::vector<int> warnings;
        // Whether JTRC_UNKNOWN_IDS must be recorded, which marks a guess made from ids that match
        // no known pattern.
        bool unknown_ids_trace;
    };
    // For three components a JFIF or Adobe marker outranks the ids; 82, 71, 66 are 'R', 'G', 'B'
    // and mean RGB when neither marker is present. Marker 9 is Adobe transform 7, which is
    // unknown, so it warns and falls back to YCbCr. For four components, marker 4 is transform 2
    // and means YCCK, while marker 3 is transform 1, which warns and is still taken as YCCK. The
    // default output is RGB for YCbCr and CMYK for YCCK.
    const Guess guesses[] = {
        {"Gray", {1}, 0, JCS_GRAYSCALE, JCS_GRAYSCALE, {}, false},
        {"RgbIds", {82, 71, 66}, 0, JCS_RGB, JCS_RGB, {}, false},
        {"UnknownIds", {1, 5, 9}, 0, JCS_YCbCr, JCS_RGB, {}, true},
        {"JfifBeatsIds", {82, 71, 66}, 1, JCS_YCbCr, JCS_RGB, {}, false},
        {"AdobeRgb", {1, 2, 3}, 2, JCS_RGB, JCS_RGB, {}, false},
        {"AdobeBadTransform", {1, 2, 3}, 9, JCS_YCbCr, JCS_RGB, {JWRN_ADOBE_XFORM}, false},
        {"PlainCmyk", {1, 2, 3, 4}, 0, JCS_CMYK, JCS_CMYK, {}, false},
        {"AdobeYcck", {1, 2, 3, 4}, 4, JCS_YCCK, JCS_CMYK, {}, false},
        {"AdobeOddFourComponents", {1, 2, 3, 4}, 3, JCS_YCCK, JCS_CMYK, {JWRN_ADOBE_XFORM}, false},
        {"TwoComponents", {1, 2}, 0, JCS_UNKNOWN, JCS_UNKNOWN, {}, false},
    };
    for (const Guess& g : guesses) {
        MarkerWriter w;
        w.soi();
        // The two conditions exclude each other, so a row writes at most one of the markers, and
        // it lands directly after SOI.
        if (g.marker == 1) w.jfif();
        if (g.marker >= 2) w.adobe(g.marker - 2);
        std::vector<jpeg_test::FrameComponent> comps;
        std::vector<jpeg_test::ScanComponent> scan;
        // Listing all components in one scan keeps the stream single-scan, with full sampling
        // throughout so that colour is the sole variable.
        for (int id : g.ids) {
            comps.push_back({id, 1, 1, 0});
            scan.push_back({id, 0, 0});
        }
        w.dqt_flat(0).sof(0xC0, 8, 8, comps).sos(scan);
        // Copied into locals for the closure to capture by value. g refers to an array that is
        // gone by the time the check runs, so capturing it by reference would dangle.
        const jpeg_colorspace in = g.in, out = g.out;
        const bool trace = g.unknown_ids_trace;
        add({g.name, w.bytes, JPEG_HEADER_OK, 0, "", g.warnings,
             [in, out, trace](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap& t) {
                 EXPECT_EQ(d.jpeg_color_space, in);
                 EXPECT_EQ(d.out_color_space, out);
                 // Tested in both directions, so a row whose ids are recognised, or overruled by a
                 // marker, fails if the trace shows up.
                 const bool traced = std::find(t.traces.begin(), t.traces.end(),
                                               JTRC_UNKNOWN_IDS) != t.traces.end();
                 EXPECT_EQ(traced, trace);
             }});
    }

    // Tables.
    add({"ShortDqt",
         MarkerWriter().soi().dqt(2, {9, 8, 7, 6, 5, 4, 3, 2, 1}).eoi().bytes,
         JPEG_HEADER_TABLES_ONLY,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             // Nine values form a 3x3 table in zigzag order, and pos gives the place of each
             // within the 8x8 array: rows 0-2, 8-10 and 16-18. So the fourth value, 6, belongs at
             // index 16.
             const uint16_t* q = d.quant_tbl_ptrs[2]->quantval;
             const int pos[9] = {0, 1, 8, 16, 9, 2, 10, 17, 18};
             int ones = 0;
             for (int i = 0; i < 9; ++i) EXPECT_EQ(q[pos[i]], 9 - i);
             for (int i = 0; i < 64; ++i) ones += q[i] == 1;
             // The 64 - 9 = 55 entries not supplied are filled with 1, and the last supplied value
             // is itself 1.
             EXPECT_EQ(ones, 55 + 1);
         },
         false});
    // 300 does not fit in a byte, so it survives only if the entries are read as 16-bit values.
    add({"SixteenBitDqt",
         MarkerWriter().soi().dqt(1, std::vector<int>(64, 300), 1).eoi().bytes,
         JPEG_HEADER_TABLES_ONLY,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             EXPECT_EQ(d.quant_tbl_ptrs[1]->quantval[37], 300);
         },
         false});
    // Table slots run from 0 to 3.
    add({"DqtIndexFour",
         MarkerWriter().soi().dqt_flat(4).bytes,
         0,
         JERR_DQT_INDEX,
         "Bogus DQT index 4",
         {},
         nullptr});
    {
        // Entry i counts the codes of length i + 1. A single count cannot exceed 255 because it is
        // stored in one byte, so two lengths are needed to pass the limit of 256 symbols.
        std::vector<int> counts(16, 0);
        counts[15] = 255;
        counts[14] = 2;  // 257 symbols
        add({"DhtTooManySymbols",
             MarkerWriter().soi().dht(0x00, counts, std::vector<int>(257, 1)).bytes,
             0,
             JERR_BAD_HUFF_TABLE,
             "Bogus Huffman table definition",
             {},
             nullptr});
    }
    // Bit 0x10 selects the AC tables and is removed before the range check, so 0x14 is reported as
    // index 4.
    add({"DhtIndexTooLarge",
         MarkerWriter()
             .soi()
             .dht(0x14, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0})
             .bytes,
         0,
         JERR_DHT_INDEX,
         "Bogus DHT index 4",
         {},
         nullptr});
    // The counts ask for three codes of length 2, but just two symbols are left in the segment, so
    // copying them would run past its end.
    add({"DhtCountsPastSegment",
         MarkerWriter()
             .soi()
             .segment(0xC4, {0x00, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2})
             .bytes,
         0,
         JERR_BAD_HUFF_TABLE,
         "Bogus Huffman table definition",
         {},
         nullptr});
    // The payload is index and value pairs. 0x00 is DC table 0, whose value 0x21 holds the lower
    // bound 1 in the low nibble and the upper bound 2 in the high one. 0x13 is AC table 3, whose
    // value is taken whole.
    add({"DacValues",
         MarkerWriter().soi().segment(0xCC, {0x00, 0x21, 0x13, 0x07}).eoi().bytes,
         JPEG_HEADER_TABLES_ONLY,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             EXPECT_EQ(d.arith_dc_lower[0], 1);
             EXPECT_EQ(d.arith_dc_upper[0], 2);
             EXPECT_EQ(d.arith_ac_kx[3], 7);
         },
         false});
    // Low nibble 2 is the lower bound and high nibble 1 the upper, an impossible range.
    add({"DacLowerAboveUpper",
         MarkerWriter().soi().segment(0xCC, {0x00, 0x12}).bytes,
         0,
         JERR_DAC_VALUE,
         "Bogus DAC value 0x12",
         {},
         nullptr});
    // Indices 0 to 15 address DC tables and 16 to 31 AC tables, so 32 is the first invalid one.
    add({"DacIndex",
         MarkerWriter().soi().segment(0xCC, {32, 0x11}).bytes,
         0,
         JERR_DAC_INDEX,
         "Bogus DAC index 32",
         {},
         nullptr});
    // 300 is 0x012C, so both bytes of the interval have to be read, high byte first.
    add({"Dri",
         MarkerWriter().soi().dri(300).dqt_flat(0).sof(0xC0, 8, 8, kGray).sos({{1, 0, 0}}).bytes,
         JPEG_HEADER_OK,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             EXPECT_EQ(d.restart_interval, 300u);
         }});
    add({"DriBadLength",
         MarkerWriter().soi().segment(0xDD, {0, 1, 2}).bytes,
         0,
         JERR_BAD_LENGTH,
         "Bogus marker length",
         {},
         nullptr});

    // Application markers and comments.
    add({"JfifFields",
         MarkerWriter()
             .soi()
             .jfif(1, 2, 1, 300, 72, 2, 1)
             .dqt_flat(0)
             .sof(0xC0, 8, 8, kGray)
             .sos({{1, 0, 0}})
             .bytes,
         JPEG_HEADER_OK,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap& t) {
             EXPECT_TRUE(d.jfif_marker_seen);
             EXPECT_EQ(d.jfif_minor_version, 2);
             EXPECT_EQ(d.density_unit, 1);
             EXPECT_EQ(d.x_density, 300);
             EXPECT_EQ(d.y_density, 72);
             // A 2x1 thumbnail takes 2 * 1 * 3 = 6 bytes of RGB. The absence of the bad-size trace
             // shows that the rest of the segment matches those dimensions.
             EXPECT_EQ(std::count(t.traces.begin(), t.traces.end(), JTRC_JFIF_THUMBNAIL), 1);
             EXPECT_EQ(std::count(t.traces.begin(), t.traces.end(), JTRC_JFIF_BADTHUMBNAILSIZE), 0);
         }});
    // An unfamiliar major version is worth a warning but does not stop the read.
    add({"JfifMajorTwo",
         MarkerWriter().soi().jfif(2, 0).eoi().bytes,
         JPEG_HEADER_TABLES_ONLY,
         0,
         "",
         {JWRN_JFIF_MAJOR},
         [](const jpeg_decompress_struct&, const jpeg_test::ErrorTrap& t) {
             EXPECT_EQ(t.warning_texts[0], "Warning: unknown JFIF revision number 2.00");
         },
         false});
    add({"AdobeMarker",
         MarkerWriter().soi().adobe(1).eoi().bytes,
         JPEG_HEADER_TABLES_ONLY,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap& t) {
             // The examiner stored its fields; the abort of a tables-only stream keeps them.
             EXPECT_TRUE(d.adobe_marker_seen);
             EXPECT_EQ(d.adobe_transform, 1);
             EXPECT_EQ(std::count(t.traces.begin(), t.traces.end(), JTRC_ADOBE), 1);
         },
         false});
    add({"SavedMarkers",
         MarkerWriter()
             .soi()
             .jfif()
             .com("first comment")
             .segment(0xE5, {1, 2, 3, 4, 5, 6})
             .com("x")
             .dqt_flat(0)
             .sof(0xC0, 8, 8, kGray)
             .sos({{1, 0, 0}})
             .bytes,
         JPEG_HEADER_OK,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             // Saved markers are chained in stream order, so APP0 comes before APP5.
             jpeg_saved_marker_ptr m = d.marker_list;
             ASSERT_NE(m, nullptr);
             EXPECT_EQ(m->marker_code, 0xE0);  // limit 4 raised to 14 for APP0
             EXPECT_EQ(m->stored_length, 14u);
             EXPECT_EQ(m->data_length, 14u);
             // Five bytes are compared because the identifier includes its terminating zero.
             EXPECT_EQ(std::memcmp(m->data, "JFIF", 5), 0);
             EXPECT_TRUE(d.jfif_marker_seen);  // still examined
             m = m->next;
             ASSERT_NE(m, nullptr);
             EXPECT_EQ(m->marker_code, 0xE5);
             // stored_length is the size of the whole payload in the stream, while data_length is
             // the part kept under the limit of 4, so data[3] is the last byte that may be read.
             EXPECT_EQ(m->stored_length, 6u);
             EXPECT_EQ(m->data_length, 4u);
             EXPECT_EQ(m->data[3], 4);
             EXPECT_EQ(m->next, nullptr);  // comments are not saved
         },
         true,
         [](j_decompress_ptr d) {
             // A short limit on APP0 would cut off fields the JFIF examiner needs, which is why it
             // is raised to 14. APP5 has no examiner and keeps its 4. A limit of 0 turns saving
             // off for comments.
             jpeg_save_markers(d, JPEG_APP0, 4);
             jpeg_save_markers(d, JPEG_APP0 + 5, 4);
             jpeg_save_markers(d, JPEG_COM, 0);
         }});
    // The length field counts its own two bytes, so a value of 1 is impossible. The segment is
    // dropped without an entry, a warning or an error, and reading resumes at the next marker.
    add({"SavedMarkerWithBogusLength",
         MarkerWriter()
             .soi()
             .raw({0xFF, 0xFE, 0x00, 0x01})
             .dqt_flat(0)
             .sof(0xC0, 8, 8, kGray)
             .sos({{1, 0, 0}})
             .bytes,
         JPEG_HEADER_OK,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             EXPECT_EQ(d.marker_list, nullptr);
         },
         true,
         [](j_decompress_ptr d) { jpeg_save_markers(d, JPEG_COM, 100); }});
    // The LSE names the three component ids in frame order. It has to stand between SOF, which
    // defines those ids, and SOS, where header reading stops.
    add({"Lse",
         MarkerWriter()
             .soi()
             .sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}})
             .lse(1, 2, 3)
             .dqt_flat(0)
             .sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}})
             .bytes,
         JPEG_HEADER_OK,
         0,
         "",
         {},
         [](const jpeg_decompress_struct& d, const jpeg_test::ErrorTrap&) {
             EXPECT_EQ(d.color_transform, JCT_SUBTRACT_GREEN);
         }});
    // The transform needs three components, so a grayscale frame is refused.
    add({"LseOnGray",
         MarkerWriter().soi().sof(0xC0, 8, 8, kGray).lse(1, 2, 3).bytes,
         0,
         JERR_CONVERSION_NOTIMPL,
         "Unsupported color conversion request",
         {},
         nullptr});
    // The ids exist in the frame but are listed in the wrong order, which is refused just as well.
    add({"LseWrongComponent",
         MarkerWriter()
             .soi()
             .sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}})
             .lse(1, 3, 2)
             .bytes,
         0,
         JERR_CONVERSION_NOTIMPL,
         "Unsupported color conversion request",
         {},
         nullptr});
    add({"ParameterlessMarkersAndDnl",
         MarkerWriter()
             .soi()
             .rst(3)
             .raw({0xFF, 0x01})
             .segment(0xDC, {0, 8})
             .dqt_flat(0)
             .sof(0xC0, 8, 8, kGray)
             .sos({{1, 0, 0}})
             .bytes,
         JPEG_HEADER_OK,
         0,
         "",
         {},
         [](const jpeg_decompress_struct&, const jpeg_test::ErrorTrap& t) {
             // RST3 and the marker 0x01 have no length field and are traced as such. The DNL
             // segment has one and is skipped by length, so the count stays at 2. Treating either
             // kind as the other would put the reader out of step.
             EXPECT_EQ(std::count(t.traces.begin(), t.traces.end(), JTRC_PARMLESS_MARKER), 2);
         }});
    return cases;
}

// Parameterized by feed for the TEST_P below. The plain TESTs further down share the name without
// using this class: the instantiation prefix puts the parameterized tests in a suite of their own,
// Feeds/HeaderTest.
class HeaderTest : public testing::TestWithParam<Feed> {};

// Runs the whole table under one feed. Every case gets a new Decompressor, so tables, warnings and
// traces cannot leak from one row to the next.
TEST_P(HeaderTest, MarkerStreams) {
    for (const HeaderCase& c : header_cases()) {
        SCOPED_TRACE(c.name);
        Decompressor d;
        d.trap.pub.trace_level = 3;  // every trace is recorded, none printed
        d.source(c.data, GetParam());
        if (c.setup) c.setup(&d.cinfo);
        // Differs from every result a row expects, so a call that never delivers one is noticed.
        int result = -1;
        const int code = catch_error(d.trap, [&] {
            // The call is handed over as a closure so that it can be repeated: under the
            // suspending feed jpeg_read_header may return before the header is complete and must
            // be called again to continue where it left off.
            result = d.until_done([&] { return jpeg_read_header(&d.cinfo, c.require_image); });
        });
        EXPECT_EQ(code, c.error);
        if (!c.text.empty()) {
            EXPECT_EQ(d.trap.text, c.text);
        }
        // When an error is raised the assignment above never happens, so result has no meaning in
        // those rows.
        if (c.error == 0) {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(d.trap.warnings, c.warnings);
        // The checks index into lists and follow pointers that exist only after the expected
        // outcome, so a wrong error code must not reach them.
        if (c.check && code == c.error) c.check(d.cinfo, d.trap);
        // Proves that the resume paths were really exercised. Failing streams are exempt because
        // their error may come before the first suspension.
        if (GetParam() == Feed::kSuspending && c.error == 0) {
            EXPECT_GT(d.slow.suspensions, 0u);
        }
    }
}

// The name generator makes the feed readable in test names, as in
// Feeds/HeaderTest.MarkerStreams/Suspending.
INSTANTIATE_TEST_SUITE_P(Feeds, HeaderTest, testing::Values(Feed::kMemory, Feed::kSuspending),
                         [](const testing::TestParamInfo<Feed>& i) {
                             return i.param == Feed::kMemory ? "Memory" : "Suspending";
                         });

// Reads an abbreviated pair with one decompressor: a stream with quantization table 1 alone, then
// an image that refers to table 1 without defining it.
TEST(HeaderTest, TablesCarryOverToTheNextDatastream) {
    const auto tables = MarkerWriter().soi().dqt_flat(1, 9).eoi().bytes;
    const auto image = MarkerWriter().soi().sof(0xC0, 8, 8, {{1, 1, 1, 1}}).sos({{1, 0, 0}}).bytes;
    Decompressor d;
    int r1 = 0, r2 = 0;
    ASSERT_EQ(catch_error(d.trap,
                          [&] {
                              d.source(tables, Feed::kMemory);
                              // FALSE is essential here, since the first stream has no image. Its
                              // end returns the object to the start state, so a second source can
                              // be attached without recreating it.
                              r1 = jpeg_read_header(&d.cinfo, FALSE);
                              d.source(image, Feed::kMemory);
                              r2 = jpeg_read_header(&d.cinfo, TRUE);
                          }),
              0);
    EXPECT_EQ(r1, JPEG_HEADER_TABLES_ONLY);
    EXPECT_EQ(r2, JPEG_HEADER_OK);
    EXPECT_EQ(d.cinfo.quant_tbl_ptrs[1]->quantval[5], 9);
    // Aborting releases what belongs to the image, including the saved marker list, but keeps the
    // tables, so a further stream could still use them.
    jpeg_abort_decompress(&d.cinfo);
    EXPECT_EQ(d.cinfo.marker_list, nullptr);
    EXPECT_EQ(d.cinfo.quant_tbl_ptrs[1]->quantval[5], 9);
}

TEST(HeaderTest, CallerMarkerProcessorConsumesTheSegment) {
    // Static because the handler is passed as a plain function pointer and therefore cannot
    // capture. The separate reset below matters when the test is repeated in one process, as a
    // static initializer runs once.
    static int seen;
    seen = 0;
    const auto data = MarkerWriter()
                          .soi()
                          .segment(0xE7, {9, 8, 7})
                          .dqt_flat(0)
                          .sof(0xC0, 8, 8, kGray)
                          .sos({{1, 0, 0}})
                          .bytes;
    Decompressor d;
    ASSERT_EQ(catch_error(d.trap,
                          [&] {
                              d.source(data, Feed::kMemory);
                              jpeg_set_marker_processor(
                                  &d.cinfo, 0xE7, [](j_decompress_ptr cinfo) -> boolean {
                                      jpeg_source_mgr* src = cinfo->src;
                                      // During the call unread_marker still holds the code of the
                                      // marker being processed.
                                      seen = cinfo->unread_marker;
                                      // The handler is entered with the source at the length
                                      // field, which it must consume itself. The length includes
                                      // its own two bytes: a payload of 3 gives 5, and skipping 5
                                      // from here lands on the next marker. Peeking at two bytes
                                      // directly relies on the memory feed having them buffered.
                                      const int len =
                                          (src->next_input_byte[0] << 8) | src->next_input_byte[1];
                                      src->skip_input_data(cinfo, len);
                                      // TRUE reports the segment as fully consumed; FALSE would
                                      // ask for suspension.
                                      return TRUE;
                                  });
                              jpeg_read_header(&d.cinfo, TRUE);
                          }),
              0);
    EXPECT_EQ(seen, 0xE7);
    // Saving and custom handlers are available for COM and APP0 to APP15. DHT (0xC4) and EOI
    // (0xD9) steer the decoder itself and are refused by both functions.
    EXPECT_EQ(catch_error(d.trap, [&] { jpeg_save_markers(&d.cinfo, 0xC4, 10); }),
              JERR_UNKNOWN_MARKER);
    EXPECT_EQ(catch_error(d.trap, [&] { jpeg_set_marker_processor(&d.cinfo, 0xD9, nullptr); }),
              JERR_UNKNOWN_MARKER);
}

// Walks one object through wrong and right states, so the order of the steps matters.
TEST(HeaderTest, StateRules) {
    Decompressor d;
    const auto data = baseline_header(8, 8, kGray).bytes;
    // Sets the state by hand to stand for a decoder in the middle of reading coefficients, without
    // having to bring one there.
    d.cinfo.global_state = STATE_DECOMPRESS_READING_COEFS;
    EXPECT_EQ(catch_error(d.trap, [&] { jpeg_consume_input(&d.cinfo); }), JERR_BAD_STATE);
    EXPECT_EQ(d.trap.text, "Improper call to JPEG library in state 209");
    EXPECT_EQ(catch_error(d.trap, [&] { jpeg_read_header(&d.cinfo, TRUE); }), JERR_BAD_STATE);
    // Back to the start state, which is too early for jpeg_has_multiple_scans and is also what the
    // successful header read below requires.
    d.cinfo.global_state = STATE_DECOMPRESS_START;
    EXPECT_EQ(catch_error(d.trap, [&] { jpeg_has_multiple_scans(&d.cinfo); }), JERR_BAD_STATE);
    ASSERT_EQ(catch_error(d.trap,
                          [&] {
                              d.source(data, Feed::kMemory);
                              jpeg_read_header(&d.cinfo, TRUE);
                          }),
              0);
    int r = 0;
    EXPECT_EQ(catch_error(d.trap, [&] { r = jpeg_consume_input(&d.cinfo); }), 0);
    // After the header, the first SOS has already been read, so this call reports it again without
    // advancing to the end of the input. That is why the input is not complete yet.
    EXPECT_EQ(r, JPEG_REACHED_SOS);
    EXPECT_FALSE(jpeg_input_complete(&d.cinfo));
    EXPECT_FALSE(jpeg_has_multiple_scans(&d.cinfo));
    // A header can be read once per image; the object is now in the ready state, 202.
    EXPECT_EQ(catch_error(d.trap, [&] { jpeg_read_header(&d.cinfo, TRUE); }), JERR_BAD_STATE);
    EXPECT_EQ(d.trap.text, "Improper call to JPEG library in state 202");
}

TEST(HeaderTest, ResyncActions) {
    // Expecting RST3 with the given marker waiting; the source holds "FF D4" after it.
    struct Case {
        // The marker planted as already read when RST3 was due.
        int found;
        int action;
        // What unread_marker must hold afterwards; 0 means the marker was consumed.
        int unread_after;
    };
    // Restart numbers wrap modulo 8, so RST7 is four away from RST3 in either direction. For 0xD1
    // the marker is dropped and the source is scanned, which finds D4. That one is again judged
    // against RST3, turns out to be one ahead and is left waiting.
    const Case cases[] = {
        {0xD5, 3, 0xD5},                   // two ahead: left for the entropy decoder
        {0xD4, 3, 0xD4},                   // one ahead
        {0xD1, 2, 0xD4},                   // two behind: skip to the next marker
        {0xD7, 1, 0},                      // too far off: taken as the expected one
        {0xD3, 1, 0},    {0xD9, 3, 0xD9},  // EOI ends the scan
    };
    const std::vector<uint8_t> next = {0xFF, 0xD4};
    for (const Case& c : cases) {
        Decompressor d;
        d.trap.pub.trace_level = 4;
        jpeg_mem_src(&d.cinfo, next.data(), next.size());
        // Stands in for the entropy decoder, which would have met this marker where it looked for
        // the restart.
        d.cinfo.unread_marker = c.found;
        boolean ok = FALSE;
        ASSERT_EQ(catch_error(d.trap, [&] { ok = jpeg_resync_to_restart(&d.cinfo, 3); }), 0);
        EXPECT_TRUE(ok);
        EXPECT_EQ(d.cinfo.unread_marker, c.unread_after) << std::hex << c.found;
        // One warning per call, even for 0xD1, where two markers are judged in turn. It also
        // guards the index below.
        ASSERT_EQ(d.trap.warnings.size(), 1u);
        // Calling str() on this chain needs a standard library where inserting into a temporary
        // stream returns the stream's own type and not a plain ostream reference.
        EXPECT_EQ(d.trap.warning_texts[0], "Corrupt JPEG data: found marker 0x" +
                                               (std::stringstream() << std::hex << c.found).str() +
                                               " instead of RST3");
        EXPECT_EQ(d.trap.traces[0], JTRC_RECOVERY_ACTION);
    }
}

// Checks how a requested scale is turned into a DCT size and output dimensions.
TEST(HeaderTest, CoreOutputDimensions) {
    struct Case {
        uint32_t num, denom;
        // Expected DCT size in eighths: the smallest n from 1 to 16 with n/8 at least num/denom.
        int n;
        uint32_t w, h;
    };
    // 7/9 of 8 is 6.2, rounded up to 7, so the output is 800 * 7/8 = 700 by 600 * 7/8 = 525,
    // larger than asked for. 1/16 would need half a sample per block and stops at n = 1, while 2/1
    // reaches the maximum of 16.
    const Case cases[] = {
        {1, 8, 1, 100, 75},  {3, 8, 3, 300, 225}, {8, 8, 8, 800, 600}, {2, 1, 16, 1600, 1200},
        {1, 16, 1, 100, 75}, {7, 9, 7, 700, 525}, {9, 8, 9, 900, 675},
    };
    const auto data = baseline_header(800, 600, kYcc).bytes;
    for (const Case& c : cases) {
        Decompressor d;
        ASSERT_EQ(catch_error(d.trap,
                              [&] {
                                  d.source(data, Feed::kMemory);
                                  jpeg_read_header(&d.cinfo, TRUE);
                                  // Must follow jpeg_read_header, which fills in its own default
                                  // scale and would overwrite these values.
                                  d.cinfo.scale_num = c.num;
                                  d.cinfo.scale_denom = c.denom;
                                  jpeg_core_output_dimensions(&d.cinfo);
                              }),
                  0);
        EXPECT_EQ(d.cinfo.min_DCT_h_scaled_size, c.n) << c.num << "/" << c.denom;
        // Chroma is subsampled here but gets the same size as luma, since this function does not
        // fold upsampling into the DCT.
        EXPECT_EQ(d.cinfo.comp_info[2].DCT_v_scaled_size, c.n);
        EXPECT_EQ(d.cinfo.output_width, c.w);
        EXPECT_EQ(d.cinfo.output_height, c.h);
    }
}

}  // namespace
