// Huffman encoder: bit-exact vectors, restarts, suspension, errors, the round trip of every
// scan kind through jpeg_read_coefficients, and optimal tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <set>

#include "jinternal.h"
#include "tests/support/encode_driver.h"

namespace {

using jpeg_test::catch_error;
using jpeg_test::CoefComponent;
using jpeg_test::CoefImage;
using jpeg_test::Compressor;
using jpeg_test::DriveOptions;
using jpeg_test::encode_blocks;
using jpeg_test::Encoded;
using jpeg_test::read_blocks;
using jpeg_test::ReadBack;
using jpeg_test::ScanSpec;

using Sampling = std::pair<int, int>;

// Each pair in samp stands for one component, so the length of samp also fixes the component
// count. The image comes back blank, and the tests then fill in the coefficients they need.
CoefImage make_image(int width, int height, const std::vector<Sampling>& samp) {
    return jpeg_test::blank_image(width, height, samp);
}

// A compressor with the defaults for a colour space of n components.
void set_defaults(Compressor& c, jpeg_colorspace space, int n) {
    c.cinfo.in_color_space = space;
    c.cinfo.input_components = n;
    // A failed ASSERT leaves this helper but not the test that called it, so the caller still runs
    // on after the failure is recorded. The two fields above must be set first because
    // jpeg_set_defaults works from them.
    ASSERT_EQ(catch_error(c.trap, [&] { jpeg_set_defaults(&c.cinfo); }), 0) << c.trap.text;
}

// The entropy-coded bytes of a single-scan datastream: after the SOS segment, up to EOI.
std::vector<uint8_t> scan_data(const std::vector<uint8_t>& jpeg) {
    // The bound i + 3 keeps both length bytes of the segment readable. The first FF DA pair found
    // is taken as the SOS marker.
    for (size_t i = 0; i + 3 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            // The segment length counts its own two bytes but not the marker. For one component it
            // is 8, so the data starts at i + 10.
            const size_t start = i + 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
            // The last two bytes are dropped unread as the EOI marker, so the datastream must end
            // exactly there. Restart markers and stuffed zero bytes stay in the result.
            return std::vector<uint8_t>(jpeg.begin() + ptrdiff_t(start), jpeg.end() - 2);
        }
    }
    // Without an SOS marker the result is empty, which cannot equal the non-empty expectations of
    // the callers.
    return {};
}

// Gray images of one block row with the given DC and AC values per block.
CoefImage gray_row(const std::vector<std::vector<std::pair<int, int>>>& blocks) {
    // A width of 8 samples per entry and a height of 8 give exactly one block per entry, in order
    // from left to right.
    CoefImage img = make_image(8 * int(blocks.size()), 8, {{1, 1}});
    for (size_t b = 0; b < blocks.size(); ++b) {
        // The key k is a zigzag position while blocks are stored in natural order, so it goes
        // through jpeg_natural_order: position 2 lands at index 8, row 1 of column 0. Positions
        // not listed stay zero.
        for (auto [k, v] : blocks[b])
            img.comps[0].block(int(b), 0)[jpeg_natural_order[k]] = int16_t(v);
    }
    return img;
}

// Bytes of an entropy-coded segment from code words written as bit strings (spaces ignored):
// 0xFF bytes get a 0x00, the last byte is padded with one-bits.
std::vector<uint8_t> pack(const std::string& bits) {
    // The final padding goes through the same put as the real bits, so a padded last byte of 0xFF
    // would be stuffed too, and a string that ends on a byte boundary gets no padding. For example
    // "00 1010" becomes 00101011, the single byte 0x2B.
    std::vector<uint8_t> out;
    int acc = 0, n = 0;
    auto put = [&](char b) {
        acc = acc << 1 | (b == '1');
        if (++n == 8) {
            out.push_back(uint8_t(acc));
            // The test needs the complete byte, so it must come before acc is cleared for the next
            // one.
            if (acc == 0xFF) out.push_back(0);
            acc = n = 0;
        }
    };
    for (char b : bits) {
        if (b != ' ') put(b);
    }
    while (n) put('1');
    return out;
}

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// These two codes, like the literal ones in the vectors below, belong to the default tables from
// jpeg_set_defaults. They do not apply to a run with optimal tables.
const std::string kZrl = "11111111001";  // 16 zeros, luminance AC table
const std::string kEob = "1010";

// Each vector is checked twice: the bytes against the packed bit string, then the decoded
// coefficients against the input. For "dc -3" the bits 011 00 1010 pad to 65 7F. For "stuffing"
// the 24 bits give FF 7F FA, written as FF 00 7F FA.
TEST(HuffEncodeTest, BitVectors) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::pair<int, int>>> blocks;  // (zigzag position, value)
        std::string bits;
    };
    // In "no end of block" position 63 follows 62 zeros: three 16-zero codes cover 48 of them and
    // the last code carries run 14, size 1, then the bit 0 for -1. The second block has DC
    // difference 5 - 5 = 0, hence 00.
    const Case cases[] = {
        // Category 2 (011), extra bits 00 (ones' complement of 3).
        {"dc -3", {{{0, -3}}}, "011 00" + kEob},
        {"dc 0", {{{0, 0}}}, "00" + kEob},
        // 20 zeros before a 1: one 16-zero code, then run 4 size 1 and the bit 1.
        {"zero run", {{{21, 1}}}, "00" + kZrl + "111011 1" + kEob},
        // Category 11 and eleven one-bits: a 0xFF byte.
        {"stuffing", {{{0, 2047}}}, "111111110 11111111111" + kEob},
        // A last coefficient ends the block without EOB; the next block predicts from 5.
        {"no end of block",
         {{{0, 5}, {63, -1}}, {{0, 5}}},
         "100 101" + repeat(kZrl, 3) + "1111111111101011 0" + "00" + kEob},
        // Extremes of the AC categories: 1023 (run 0 size 10) and -1023.
        {"ac extremes",
         {{{0, -1023}, {1, 1023}, {2, -1023}}},
         "11111110 0000000000 1111111110000011 1111111111 1111111110000011 0000000000" + kEob},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new compressor per case starts the DC prediction and the bit buffer afresh, so no
        // vector depends on the one before it.
        Compressor c;
        set_defaults(c, JCS_GRAYSCALE, 1);
        const Encoded e = encode_blocks(c, gray_row(k.blocks), {});
        ASSERT_EQ(e.error, 0) << e.error_text;
        EXPECT_EQ(scan_data(e.bytes), pack(k.bits));
        const ReadBack rb = read_blocks(e.bytes);
        ASSERT_EQ(rb.error, 0) << rb.error_text;
        // first_block_difference gives an empty string when the images agree, otherwise a text
        // that shows up in the failure message.
        EXPECT_EQ(jpeg_test::first_block_difference(rb.img, gray_row(k.blocks)), "");
    }
}

TEST(HuffEncodeTest, RestartCadenceAndPrediction) {
    // With interval 2: padding and a marker after every second MCU but the last, numbered
    // modulo 8; the DC prediction starts again after each marker.
    std::vector<std::vector<std::pair<int, int>>> blocks(20, {{0, 5}});
    Compressor c;
    set_defaults(c, JCS_GRAYSCALE, 1);
    DriveOptions opt;
    opt.restart_interval = 2;
    const Encoded e = encode_blocks(c, gray_row(blocks), opt);
    ASSERT_EQ(e.error, 0) << e.error_text;
    std::vector<uint8_t> expect;
    // Twenty blocks at two per interval make ten intervals with nine markers between them.
    for (int i = 0; i < 10; ++i) {
        // The first block codes the difference 5 - 0 and the second 5 - 5. Together they take
        // exactly 16 bits, 96 8A, so this vector needs no padding bits before a marker. Without
        // the prediction reset, later intervals would start with 00 instead of 100 101.
        const auto interval = pack("100 101" + kEob + "00" + kEob);
        expect.insert(expect.end(), interval.begin(), interval.end());
        // Marker numbers run D0 to D7 and then wrap, so i = 8 writes D0 again. No marker follows
        // the tenth interval, where EOI comes next.
        if (i < 9) expect.insert(expect.end(), {0xFF, uint8_t(0xD0 + i % 8)});
    }
    EXPECT_EQ(scan_data(e.bytes), expect);
    const ReadBack rb = read_blocks(e.bytes);
    ASSERT_EQ(rb.error, 0) << rb.error_text;
    EXPECT_TRUE(rb.warnings.empty());
    EXPECT_EQ(jpeg_test::first_block_difference(rb.img, gray_row(blocks)), "");
}

// The largest codable sizes are 11 bits for a DC difference (up to 2047) and 10 bits for an AC
// value (up to 1023). In the second case both DC values are codable alone, but 1024 - (-1024) =
// 2048 is not.
TEST(HuffEncodeTest, CoefficientsOutOfRange) {
    const std::vector<std::vector<std::pair<int, int>>> cases[] = {
        {{{0, 2048}}},                // DC difference of 12 bits
        {{{0, -1024}}, {{0, 1024}}},  // 2048 after -1024
        {{{5, 1024}}},                // AC of 11 bits
        {{{63, -1024}}},
    };
    for (const auto& blocks : cases) {
        // Both settings must report the same error: with optimize the symbols are counted to build
        // the tables, and an oversized value has to be refused on that path as well.
        for (bool optimize : {false, true}) {
            Compressor c;
            set_defaults(c, JCS_GRAYSCALE, 1);
            DriveOptions opt;
            opt.optimize = optimize;
            const Encoded e = encode_blocks(c, gray_row(blocks), opt);
            EXPECT_EQ(e.error, JERR_BAD_DCT_COEF);
            EXPECT_EQ(e.error_text, "DCT coefficient out of range");
        }
    }
}

TEST(HuffEncodeTest, TableErrors) {
    struct Case {
        const char* name;
        bool optimize;
        // Runs after the defaults are set and before encoding, so it can alter the component info
        // and the tables that the defaults created.
        std::function<void(j_compress_ptr)> setup;
        int code;
        const char* text;
    };
    // Overwrites table 0 of one class. The entry bits[i] of the argument is the number of codes of
    // length i + 1, so {0, 2} means two codes of 2 bits.
    auto table = [](j_compress_ptr ci, bool dc, std::vector<int> bits, std::vector<int> vals) {
        jpeg_huff_table* t = dc ? ci->dc_huff_tbl_ptrs[0] : ci->ac_huff_tbl_ptrs[0];
        // Clearing first removes the default counts of the lengths not given. Symbols beyond vals
        // keep their old values, which does not matter as long as the counts do not reach them.
        std::memset(t->bits, 0, sizeof t->bits);
        for (size_t l = 0; l < bits.size(); ++l) t->bits[l + 1] = uint8_t(bits[l]);
        for (size_t k = 0; k < vals.size(); ++k) t->huffval[k] = uint8_t(vals[k]);
    };
    const Case cases[] = {
        {"gathering for table 5", true, [](j_compress_ptr ci) { ci->comp_info[0].ac_tbl_no = 5; },
         JERR_NO_HUFF_TABLE, "Huffman table 0x05 was not defined"},
        {"undefined table", false, [](j_compress_ptr ci) { ci->comp_info[0].dc_tbl_no = 2; },
         JERR_NO_HUFF_TABLE, "Huffman table 0x02 was not defined"},
        {"all-ones code", false,
         [&](j_compress_ptr ci) {
             // Two codes of 1 bit are 0 and 1, and the second consists of one-bits alone, which is
             // reserved.
             table(ci, true, {2}, {0, 1});
         },
         JERR_BAD_HUFF_TABLE, "Bogus Huffman table definition"},
        {"DC symbol 16", false, [&](j_compress_ptr ci) { table(ci, true, {1}, {16}); },
         JERR_BAD_HUFF_TABLE, "Bogus Huffman table definition"},
        {"repeated symbol", false,
         [&](j_compress_ptr ci) {
             // Two codes of 2 bits both stand for symbol 0, so the encoder would have no single
             // code for it.
             table(ci, false, {0, 2}, {0, 0});
         },
         JERR_BAD_HUFF_TABLE, "Bogus Huffman table definition"},
        {"more than 256 codes", false,
         [&](j_compress_ptr ci) { table(ci, false, std::vector<int>(16, 17), {}); },
         JERR_BAD_HUFF_TABLE, "Bogus Huffman table definition"},
        // No end-of-block code: the block's trailing zeros cannot be coded.
        {"missing code", false,
         [&](j_compress_ptr ci) {
             // The one code present is for symbol 0x01, a nonzero coefficient without preceding
             // zeros. The table itself is valid, so the error arises when the block needs symbol
             // 0x00.
             table(ci, false, {0, 1}, {0x01});
         },
         JERR_HUFF_MISSING_CODE, "Missing Huffman code table entry"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Compressor c;
        set_defaults(c, JCS_GRAYSCALE, 1);
        // The order matters: the setups index comp_info and write through table pointers that
        // set_defaults has put in place.
        k.setup(&c.cinfo);
        DriveOptions opt;
        opt.optimize = k.optimize;
        // One block with DC 1 and no AC coefficients needs just a DC category and an end-of-block
        // code, enough to reach each of these errors.
        const Encoded e = encode_blocks(c, gray_row({{{0, 1}}}), opt);
        EXPECT_EQ(e.error, k.code);
        EXPECT_EQ(e.error_text, k.text);
    }
}

// When output space runs out within an MCU, that MCU is encoded again later. The retry must start
// from the same bit buffer, DC predictions and restart count as the first attempt, or the bytes
// would differ from an unsuspended run.
TEST(HuffEncodeTest, SuspensionRepeatsTheMcu) {
    CoefImage img = make_image(61, 47, {{2, 2}, {1, 1}, {1, 1}});
    jpeg_test::fill_random_blocks(&img, 11);
    // With interval 1 a marker precedes each MCU but the first, so suspension can also hit the
    // writing of a marker.
    for (uint32_t restart : {0u, 1u}) {
        SCOPED_TRACE(restart);
        Compressor c;
        set_defaults(c, JCS_YCbCr, 3);
        DriveOptions opt;
        opt.restart_interval = restart;
        // The reference is made while opt.suspending is still unset. The same compressor then
        // writes the second datastream, so the two runs share all settings.
        const Encoded plain = encode_blocks(c, img, opt);
        ASSERT_EQ(plain.error, 0) << plain.error_text;
        jpeg_test::SuspendingDest dest;
        opt.suspending = &dest;
        const Encoded suspended = encode_blocks(c, img, opt);
        ASSERT_EQ(suspended.error, 0) << suspended.error_text;
        // Guards the comparison below: if the destination had hardly ever suspended, equal bytes
        // would prove nothing about the retry.
        EXPECT_GT(dest.suspensions, 5u);
        EXPECT_EQ(suspended.bytes, plain.bytes);
    }
}

std::vector<jpeg_scan_entry> to_entries(const std::vector<ScanSpec>& specs) {
    std::vector<jpeg_scan_entry> v;
    for (const ScanSpec& sp : specs) {
        // Zero initialization gives the component_index slots beyond comps_in_scan a defined
        // value.
        jpeg_scan_entry e = {};
        e.comps_in_scan = int(sp.comps.size());
        // The index array has room for four components, so a ScanSpec must not list more.
        for (size_t i = 0; i < sp.comps.size(); ++i) e.component_index[i] = sp.comps[i];
        e.Ss = sp.Ss;
        e.Se = sp.Se;
        e.Ah = sp.Ah;
        e.Al = sp.Al;
        v.push_back(e);
    }
    return v;
}

// Replaces tables 0 and 1 of both classes by tables with a code for every symbol (the
// standard AC tables lack the end-of-band runs of progressive scans).
void install_complete_tables(Compressor& c) {
    // The default tables must already be allocated, since they are overwritten in place.
    // jpeg_gen_optimal_table also clears sent_table, so the new tables are written to the
    // datastream.
    for (int t = 0; t < 2; ++t) {
        for (jpeg_huff_table* tbl : {c.cinfo.dc_huff_tbl_ptrs[t], c.cinfo.ac_huff_tbl_ptrs[t]}) {
            // Entry 256 is for the reserved symbol that keeps the all-ones code free, and no real
            // symbol may be counted there. The array is set up anew for each table.
            int64_t counts[257] = {};
            // DC tables hold the size categories 0 to 11. AC symbols fill a whole byte, with run
            // and size or an end-of-band category.
            const int symbols = tbl == c.cinfo.dc_huff_tbl_ptrs[t] ? 12 : 256;
            // Counts of 1 to 7 are never zero, so each symbol gets a code, and they are close
            // enough together to keep the codes short.
            for (int s = 0; s < symbols; ++s) counts[s] = 1 + s % 7;
            jpeg_gen_optimal_table(&c.cinfo, tbl, counts);
        }
    }
}

// One scan per component (non-interleaved sequential).
std::vector<ScanSpec> per_component_script(int n) {
    std::vector<ScanSpec> v;
    for (int c = 0; c < n; ++c) v.push_back({{c}, 0, 63, 0, 0});
    return v;
}

// The strong check: random blocks with extreme values, written by every scan kind, plain and
// with optimal tables, come back exactly from jpeg_read_coefficients.
TEST(HuffEncodeTest, RoundTripThroughTheDecoder) {
    struct Image {
        const char* name;
        jpeg_colorspace space;
        int width, height;
        std::vector<Sampling> samp;
    };
    // None of these widths and heights is a multiple of 8, so each image has partly filled blocks
    // at its edges. The mixed sampling factors give components of different block dimensions, and
    // five components exceed what one scan can hold.
    const Image images[] = {
        {"gray", JCS_GRAYSCALE, 23, 17, {{1, 1}}},
        {"ycc 4:2:0", JCS_YCbCr, 45, 29, {{2, 2}, {1, 1}, {1, 1}}},
        {"cmyk mixed", JCS_CMYK, 37, 21, {{1, 2}, {2, 1}, {1, 1}, {1, 1}}},
        {"five", JCS_UNKNOWN, 19, 25, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}},
    };
    // The order counts: everything from kSimple on is treated as progressive by a comparison
    // below, so a new sequential script belongs before it.
    enum Script { kSequential, kPerComponent, kSimple, kSpectral, kSuccessive };
    struct Mode {
        const char* name;
        Script script;
        uint32_t restart;
    };
    const Mode modes[] = {
        {"sequential", kSequential, 0},
        {"sequential restart 3", kSequential, 3},
        {"per component restart 1", kPerComponent, 1},
        {"simple progression", kSimple, 0},
        {"simple progression restart 2", kSimple, 2},
        {"spectral selection", kSpectral, 0},
        {"successive approximation restart 5", kSuccessive, 5},
    };
    uint64_t seed = 1;
    for (const Image& im : images) {
        const int n = int(im.samp.size());
        CoefImage img = make_image(im.width, im.height, im.samp);
        // One seed per image: all modes of an image encode the same coefficients, so a failure in
        // one mode points to its scan script, restart interval or tables.
        jpeg_test::fill_random_blocks(&img, seed++);
        for (const Mode& m : modes) {
            for (bool optimize : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << im.name << ", " << m.name << (optimize ? ", optimal tables" : ""));
                Compressor c;
                set_defaults(c, im.space, n);
                std::vector<jpeg_scan_entry> scans;
                DriveOptions opt;
                opt.optimize = optimize;
                opt.restart_interval = m.restart;
                opt.progressive = m.script >= kSimple;
                // With optimize the encoder derives its own tables from the counts. Without it,
                // progressive scans would meet symbols that have no code in the defaults. This has
                // to follow set_defaults, which installs the default tables.
                if (opt.progressive && !optimize) install_complete_tables(c);
                switch (m.script) {
                    case kSequential:
                        // A scan holds at most four components.
                        scans = to_entries(n <= 4 ? jpeg_test::sequential_script(n)
                                                  : std::vector<ScanSpec>{{{0, 1, 2, 3}}, {{4}}});
                        break;
                    case kPerComponent:
                        scans = to_entries(per_component_script(n));
                        break;
                    case kSimple:
                        ASSERT_EQ(catch_error(c.trap, [&] { jpeg_simple_progression(&c.cinfo); }),
                                  0);
                        // The script is copied so that all modes hand over their scans in the same
                        // way below.
                        scans.assign(c.cinfo.scan_script, c.cinfo.scan_script + c.cinfo.scan_count);
                        break;
                    case kSpectral:
                        scans = to_entries(jpeg_test::spectral_script(std::min(n, 4)));
                        break;
                    case kSuccessive:
                        scans = to_entries(jpeg_test::successive_script(std::min(n, 4)));
                        break;
                }
                if ((m.script == kSpectral || m.script == kSuccessive) && n > 4) {
                    // Same scans for the first four components, then the fifth alone.
                    auto rest = to_entries(m.script == kSpectral ? jpeg_test::spectral_script(1)
                                                                 : jpeg_test::successive_script(1));
                    // The one-component script names component 0 in each entry, so the index is
                    // moved to the fifth component.
                    for (auto& e : rest) e.component_index[0] = 4;
                    scans.insert(scans.end(), rest.begin(), rest.end());
                }
                // A plain pointer into the vector, taken after the last insertion because growth
                // could move the entries. The vector must outlive the encoding.
                opt.scans = scans.data();
                opt.num_scans = int(scans.size());
                const Encoded e = encode_blocks(c, img, opt);
                ASSERT_EQ(e.error, 0) << e.error_text;
                const ReadBack rb = read_blocks(e.bytes);
                ASSERT_EQ(rb.error, 0) << rb.error_text;
                EXPECT_TRUE(rb.warnings.empty());
                EXPECT_EQ(jpeg_test::first_block_difference(rb.img, img), "");
            }
        }
    }
}

// A run of 32767 is the longest that category 14 can express, as its symbol 0xE0 with 14 extra
// bits covers 16384 to 32767. The rest, 70000 - 65534 = 4466, lies between 4096 and 8191, which is
// category 12 and symbol 0xC0.
TEST(HuffEncodeTest, EndOfBandRunsAreCutAt32767) {
    // 70000 all-zero blocks in an AC scan: two runs of 32767 and one of 4466.
    CoefImage img = make_image(8000, 560, {{1, 1}});
    Compressor c;
    set_defaults(c, JCS_GRAYSCALE, 1);
    // The DC scan comes first, as progressive mode requires, then one scan covers the whole AC
    // band 1 to 63.
    const jpeg_scan_entry scans[2] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
    DriveOptions opt;
    opt.scans = scans;
    opt.num_scans = 2;
    opt.progressive = true;
    opt.optimize = true;
    const Encoded e = encode_blocks(c, img, opt);
    ASSERT_EQ(e.error, 0) << e.error_text;
    // The optimal table stays in the compressor after encoding. It lists just the symbols that
    // occurred, which reveals how the run was cut without parsing the bits.
    const jpeg_huff_table* ac = c.cinfo.ac_huff_tbl_ptrs[0];
    int count = 0;
    for (int l = 1; l <= 16; ++l) count += ac->bits[l];
    ASSERT_EQ(count, 2);
    // Counts 2 and 1 (and the reserved symbol): 1 and 2 bits.
    EXPECT_EQ(ac->bits[1], 1);
    // Symbols are listed by increasing code length, so the one that occurred twice comes first.
    EXPECT_EQ(ac->huffval[0], 0xE0);
    EXPECT_EQ(ac->huffval[1], 0xC0);
    const ReadBack rb = read_blocks(e.bytes);
    ASSERT_EQ(rb.error, 0) << rb.error_text;
    EXPECT_EQ(jpeg_test::first_block_difference(rb.img, img), "");
}

// ---- Optimal tables.

struct OptimalResult {
    int error = 0;
    jpeg_huff_table table = {};
    int lengths[256] = {};  // code length per symbol, 0 = no code
};

// Builds the optimal table for counts and derives its codes with the encoder's own checks.
OptimalResult optimal(const std::vector<int64_t>& counts) {
    OptimalResult r;
    Compressor c;
    // The counts are copied so that the caller's vector stays intact for later cost checks. They
    // may have at most 256 entries, which leaves the last slot at zero for the reserved symbol.
    int64_t freq[257] = {};
    std::copy(counts.begin(), counts.end(), freq);
    huff_code_table* derived = nullptr;
    r.error = catch_error(c.trap, [&] {
        c.cinfo.ac_huff_tbl_ptrs[2] = jpeg_alloc_huff_table(c.common());
        // Set beforehand so that a test can see the table generation clear it.
        c.cinfo.ac_huff_tbl_ptrs[2]->sent_table = TRUE;
        jpeg_gen_optimal_table(&c.cinfo, c.cinfo.ac_huff_tbl_ptrs[2], freq);
        // The table is derived as an AC table because a DC table refuses symbols such as 16, while
        // these tests use all 256 values.
        jpeg_make_c_derived_tbl(&c.cinfo, false, 2, &derived);
    });
    // On an error derived may still be null, so it must not be read. The result then carries the
    // error code and empty tables.
    if (r.error) return r;
    r.table = *c.cinfo.ac_huff_tbl_ptrs[2];
    for (int s = 0; s < 256; ++s) r.lengths[s] = derived->length[s];
    return r;
}

// Cost in bits of an optimal (unlimited) prefix code for the nonzero counts.
int64_t huffman_cost(std::vector<int64_t> counts) {
    // A min-heap, so the two smallest weights are merged each time. Each merge adds one bit to all
    // symbols below it, so the sum of the merged weights is the total cost. Counts 1, 2 and 3
    // merge to 3 and then 6, cost 9, matching lengths 2, 2 and 1. A single count costs 0.
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> q;
    for (int64_t n : counts) {
        if (n) q.push(n);
    }
    int64_t cost = 0;
    while (q.size() > 1) {
        const int64_t a = q.top();
        q.pop();
        const int64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

// The reserved symbol takes part in the tree, so a lone symbol still gets a real code: 0 for the
// symbol, with 1 kept back.
TEST(OptimalTableTest, OneSymbolGetsOneBit) {
    std::vector<int64_t> counts(256, 0);
    counts[7] = 1000;
    const OptimalResult r = optimal(counts);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.table.bits[1], 1);
    for (int l = 2; l <= 16; ++l) EXPECT_EQ(r.table.bits[l], 0);
    EXPECT_EQ(r.table.huffval[0], 7);
    EXPECT_EQ(r.lengths[7], 1);
    EXPECT_FALSE(r.table.sent_table);
}

TEST(OptimalTableTest, SkewedAndHugeCountsGiveValidCodes) {
    // Fibonacci counts make each merge add a level, the deepest tree for a given total, so long
    // ones force the limit of 16 bits. Even n = 90 stays within 64 bits: the last value of t is
    // about 7.5e18, below 9.2e18.
    auto fibonacci = [](int n) {
        std::vector<int64_t> v(256, 0);
        int64_t a = 1, b = 1;
        for (int i = 0; i < n; ++i) {
            v[size_t(i)] = a;
            const int64_t t = a + b;
            a = b;
            b = t;
        }
        return v;
    };
    std::vector<int64_t> above31(256), mixed(256, 0);
    // The lowest count is 2^33, so neither the counts nor a search bound can be held in 32 bits.
    for (int i = 0; i < 256; ++i) above31[size_t(i)] = (int64_t{1} << 33) + i * 977;
    mixed[0] = int64_t{3} << 40;  // one merged count far above all others
    mixed[1] = 1;
    mixed[2] = 2;
    mixed[200] = 3000000000;
    const struct {
        const char* name;
        std::vector<int64_t> counts;
    } cases[] = {{"fibonacci 20", fibonacci(20)},
                 {"fibonacci 40", fibonacci(40)},
                 {"fibonacci 90", fibonacci(90)},
                 {"all above 2^31", above31},
                 {"mixed", mixed}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const OptimalResult r = optimal(k.counts);
        ASSERT_EQ(r.error, 0);  // derivation refuses all-ones codes and overfull lengths
        // Code space is counted in units of one 16-bit code, so a code of length 1 takes 32768 and
        // a full tree 65536. The sum must stay below that, since the reserved all-ones code needs
        // some space.
        int64_t kraft = 0;
        int coded = 0;
        for (int s = 0; s < 256; ++s) {
            // A symbol has a code exactly when it was counted, including those with the smallest
            // counts.
            EXPECT_EQ(r.lengths[s] > 0, k.counts[size_t(s)] > 0) << s;
            EXPECT_LE(r.lengths[s], 16);
            if (r.lengths[s]) kraft += int64_t{1} << (16 - r.lengths[s]);
            coded += r.lengths[s] > 0;
        }
        EXPECT_LT(kraft, 65536);
        int listed = 0;
        for (int l = 1; l <= 16; ++l) listed += r.table.bits[l];
        EXPECT_EQ(listed, coded);
    }
}

TEST(OptimalTableTest, UnlimitedCostsLieBetweenTheHuffmanCodes) {
    std::mt19937_64 rng(5);
    for (int round = 0; round < 20; ++round) {
        std::vector<int64_t> counts(256, 0);
        const int n = 2 + int(rng() % 120);
        // Draws may hit the same symbol again and replace its count, so there can be fewer than n
        // symbols. Nonzero counts lie between 50 and 5049.
        for (int i = 0; i < n; ++i) counts[rng() % 256] = 50 + int64_t(rng() % 5000);
        const OptimalResult r = optimal(counts);
        ASSERT_EQ(r.error, 0);
        int64_t cost = 0;
        for (int s = 0; s < 256; ++s) cost += counts[size_t(s)] * r.lengths[s];
        std::vector<int64_t> with_reserved = counts;
        // The table is built with the reserved symbol at count 1, but cost leaves its bits out. It
        // therefore cannot exceed the optimum with that symbol, nor fall below the optimum without
        // it. The upper bound relies on no code being shortened to 16 bits, which would add cost.
        with_reserved.push_back(1);
        EXPECT_GE(cost, huffman_cost(counts)) << round;
        EXPECT_LE(cost, huffman_cost(with_reserved)) << round;
    }
}

TEST(OptimalTableTest, OrdinaryCountsGiveTheStandardProcedureTables) {
    // The test-side re-coder's table (its own T.81 K.2, with 1 << 60 as search bound): equal
    // for histograms of ordinary images, including ones whose codes are cut to 16 bits.
    std::mt19937_64 rng(9);
    for (int round = 0; round < 40; ++round) {
        std::vector<int64_t> counts(256, 0);
        // Between 1 and 256 draws, so the histograms range from a single symbol to many.
        const int n = 1 + int(rng() % 256);
        for (int i = 0; i < n; ++i) {
            // Skewed: a few large counts and many small ones, with ties.
            counts[rng() % 256] = round % 2 ? int64_t(1) << (rng() % 24) : 1 + int64_t(rng() % 40);
        }
        // Counts stay at or below 2^23, so they fit a long even where it has 32 bits.
        long freq[256];
        for (int s = 0; s < 256; ++s) freq[s] = long(counts[size_t(s)]);
        uint8_t expect_counts[16];
        std::vector<uint8_t> expect_vals;
        jpeg_test::optimal_table(freq, expect_counts, &expect_vals);
        const OptimalResult r = optimal(counts);
        ASSERT_EQ(r.error, 0);
        // expect_counts starts with length 1 at index 0, while the table keeps that count at
        // bits[1], hence the shift by one.
        EXPECT_EQ(std::vector<uint8_t>(r.table.bits + 1, r.table.bits + 17),
                  std::vector<uint8_t>(expect_counts, expect_counts + 16))
            << round;
        // Just the symbols that have a code are compared, not the rest of huffval.
        EXPECT_EQ(std::vector<uint8_t>(r.table.huffval, r.table.huffval + expect_vals.size()),
                  expect_vals)
            << round;
    }
}

}  // namespace
