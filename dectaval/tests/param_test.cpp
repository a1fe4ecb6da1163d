// Compression parameters: quality scaling, quantization and Huffman tables, colour spaces and
// the built-in progressive script.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "jinternal.h"
#include "tests/support/jpeg_test_util.h"

namespace {

using jpeg_test::catch_error;
using jpeg_test::Compressor;

// Standard tables scaled for quality 75 ((v x 50 + 50) / 100), natural order.
const int kLuminance75[64] = {
    8,  6,  5,  8,  12, 20, 26, 31, 6,  6,  7,  10, 13, 29, 30, 28, 7,  7,  8,  12, 20, 29,
    35, 28, 7,  9,  11, 15, 26, 44, 40, 31, 9,  11, 19, 28, 34, 55, 52, 39, 12, 18, 28, 32,
    41, 52, 57, 46, 25, 32, 39, 44, 52, 61, 60, 51, 36, 46, 48, 49, 56, 50, 52, 50,
};
// Values are in natural (row by row) order, not zigzag. The long run of 50s comes from the base
// value 99: (99 x 50 + 50) / 100 = 50, while the first entry comes from 17: (17 x 50 + 50) / 100 =
// 9.
const int kChrominance75[64] = {
    9,  9,  12, 24, 50, 50, 50, 50, 9,  11, 13, 33, 50, 50, 50, 50, 12, 13, 28, 50, 50, 50,
    50, 50, 24, 33, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50,
    50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50,
};

// Two formulas meet at quality 50. Below it the percentage is 5000 / quality in integer division,
// so 49 gives 102, not 102.04. From 50 up it is 200 - 2 x quality, so 75 gives 50 and 100 gives 0.
// Inputs outside 1..100 are pulled to the nearer end first, which is why 0 and -5 give the same
// result as 1 and avoid a division by zero.
TEST(QualityTest, ScalingValues) {
    const int cases[][2] = {{-5, 5000}, {0, 5000}, {1, 5000}, {10, 500}, {25, 200}, {49, 102},
                            {50, 100},  {75, 50},  {90, 20},  {100, 0},  {101, 0}};
    for (const auto& c : cases) EXPECT_EQ(jpeg_quality_scaling(c[0]), c[1]) << "quality " << c[0];
}

TEST(QualityTest, DefaultsGiveTheQuality75Tables) {
    Compressor c;
    c.cinfo.in_color_space = JCS_RGB;
    c.cinfo.input_components = 3;
    // catch_error runs the call and returns the library's error code, with 0 for success. ASSERT
    // stops the test here on failure, because the lines below dereference table pointers that this
    // call installs.
    ASSERT_EQ(catch_error(c.trap, [&] { jpeg_set_defaults(&c.cinfo); }), 0) << c.trap.text;
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(c.cinfo.quant_tbl_ptrs[0]->quantval[i], kLuminance75[i]) << i;
        EXPECT_EQ(c.cinfo.quant_tbl_ptrs[1]->quantval[i], kChrominance75[i]) << i;
    }
    // An unsent table is one the writer still has to put into the file, so a newly filled table
    // must start with this flag false.
    EXPECT_FALSE(c.cinfo.quant_tbl_ptrs[0]->sent_table);
    EXPECT_EQ(c.cinfo.quant_tbl_ptrs[2], nullptr);
}

TEST(QualityTest, ExtremeQualities) {
    Compressor c;
    // Returns a copy of the table, not a pointer, because the next call rewrites the same storage
    // and earlier results are compared later on. A lambda with a return value can't hold an
    // ASSERT, hence the EXPECT.
    auto table = [&](int quality, bool baseline, int t) {
        EXPECT_EQ(catch_error(c.trap, [&] { jpeg_set_quality(&c.cinfo, quality, baseline); }), 0);
        const uint16_t* q = c.cinfo.quant_tbl_ptrs[t]->quantval;
        return std::vector<int>(q, q + 64);
    };
    const auto lum50 = table(50, true, 0);
    const auto chr50 = table(50, true, 1);
    // Quality 50 is the unscaled table: quality 75 halves it with rounding.
    for (int i = 0; i < 64; ++i) {
        // Rebuilds the quality 75 value from the quality 50 one, which ties the two tables
        // together. For the first luminance entry: (16 x 50 + 50) / 100 = 8.
        EXPECT_EQ((lum50[size_t(i)] * 50 + 50) / 100, kLuminance75[i]);
        EXPECT_EQ((chr50[size_t(i)] * 50 + 50) / 100, kChrominance75[i]);
    }
    EXPECT_EQ(std::vector<int>(lum50.begin(), lum50.begin() + 8),
              (std::vector<int>{16, 11, 10, 16, 24, 40, 51, 61}));

    const auto q0 = table(0, false, 0);  // quality 1: scale 5000
    // With the baseline limit each luminance entry must end at 255, since even the smallest base
    // value, 10, scales to 500. Without the limit the products stay as they are: 16 becomes 800.
    const auto q0b = table(0, true, 0);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(q0[size_t(i)], lum50[size_t(i)] * 50);
        EXPECT_EQ(q0b[size_t(i)], 255);
    }
    EXPECT_EQ(q0[0], 800);
    EXPECT_EQ(table(-3, false, 0), q0);
    // Scale 0 makes each entry (v x 0 + 50) / 100 = 0, and 0 is not a legal divisor, so the lower
    // limit raises it to 1.
    EXPECT_EQ(table(100, true, 1), std::vector<int>(64, 1));
    // Integer division hides the small change: (16 x 102 + 50) / 100 = 16, the same as at quality
    // 50.
    EXPECT_EQ(table(49, true, 0)[0], 16);  // scale 102
}

TEST(QualityTest, LinearScaleAndPerTablePercentages) {
    Compressor c;
    // The argument is a percentage and skips the quality curve, so 50 here must match quality 75,
    // not quality 50.
    ASSERT_EQ(catch_error(c.trap, [&] { jpeg_set_linear_quality(&c.cinfo, 50, TRUE); }), 0);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(c.cinfo.quant_tbl_ptrs[0]->quantval[i], kLuminance75[i]);
        EXPECT_EQ(c.cinfo.quant_tbl_ptrs[1]->quantval[i], kChrominance75[i]);
    }
    // Table 0 at 300 % (limited to 255 with baseline), table 1 at 30 %; 2 and 3 untouched.
    c.cinfo.quant_scale_percent[0] = 300;
    c.cinfo.quant_scale_percent[1] = 30;
    // Slot 2 has a percentage but no default table. The null check further down shows that setting
    // a percentage doesn't create one.
    c.cinfo.quant_scale_percent[2] = 1;
    ASSERT_EQ(catch_error(c.trap, [&] { jpeg_default_qtables(&c.cinfo, TRUE); }), 0);
    const uint16_t* q0 = c.cinfo.quant_tbl_ptrs[0]->quantval;
    EXPECT_EQ(q0[0], 48);                                  // 16 x 3
    EXPECT_EQ(q0[13], 174);                                // 58 x 3
    EXPECT_EQ(q0[61], 255);                                // 100 x 3, limited
    EXPECT_EQ(c.cinfo.quant_tbl_ptrs[1]->quantval[0], 5);  // (17 x 30 + 50) / 100
    // The base value 99 at 30 %: (99 x 30 + 50) / 100 = 30, with the fraction dropped.
    EXPECT_EQ(c.cinfo.quant_tbl_ptrs[1]->quantval[63], 30);
    EXPECT_EQ(c.cinfo.quant_tbl_ptrs[2], nullptr);
    // The percentages set above are still in force, so only the limit changes. q0 is read again
    // without being fetched anew, which works because the table is refilled in place.
    ASSERT_EQ(catch_error(c.trap, [&] { jpeg_default_qtables(&c.cinfo, FALSE); }), 0);
    EXPECT_EQ(q0[61], 300);
}

TEST(QualityTest, AddQuantTableLimitsAndErrors) {
    Compressor c;
    unsigned int basic[64];
    for (int i = 0; i < 64; ++i) basic[i] = 200;
    basic[1] = 40000;
    basic[2] = 0xFFFFFFFFu;  // with a large scale: a product beyond 32 bits stays defined
    // All calls share the basic array, so what varies between them is the slot, the scale and the
    // limit.
    auto add = [&](int t, int scale, bool baseline) {
        return catch_error(c.trap,
                           [&] { jpeg_add_quant_table(&c.cinfo, t, basic, scale, baseline); });
    };
    // Slot 3 is the highest valid index. It is empty until this call, which has to create the
    // table. Entry 1 is 40000 at 100 % and must stop at 32767, the upper limit when baseline is
    // off.
    ASSERT_EQ(add(3, 100, false), 0);
    const jpeg_quant_table* q = c.cinfo.quant_tbl_ptrs[3];
    EXPECT_EQ(q->quantval[0], 200);
    EXPECT_EQ(q->quantval[1], 32767);
    // Entry 2 times this scale is about 4.3 x 10^15, which needs 64-bit arithmetic. A wrapped
    // 32-bit product could land below the limit and give a wrong divisor.
    ASSERT_EQ(add(3, 1000000, false), 0);
    EXPECT_EQ(q->quantval[2], 32767);
    EXPECT_EQ(c.cinfo.quant_tbl_ptrs[3], q);  // the slot's table is reused
    ASSERT_EQ(add(3, 100, true), 0);
    EXPECT_EQ(q->quantval[0], 200);
    EXPECT_EQ(q->quantval[1], 255);
    // A negative scale isn't rejected. It gives (200 x -50 + 50) / 100 = -99, and the lower limit
    // turns that into 1.
    ASSERT_EQ(add(3, -50, true), 0);
    EXPECT_EQ(q->quantval[0], 1);

    EXPECT_EQ(add(4, 100, true), JERR_DQT_INDEX);
    EXPECT_EQ(c.trap.text, "Bogus DQT index 4");
    EXPECT_EQ(add(-1, 100, true), JERR_DQT_INDEX);
    // The state is forced by hand to test the guard alone: index 0 is valid, so the state is the
    // one thing that can be refused. It is put back afterwards.
    c.cinfo.global_state = STATE_COMPRESS_SCANNING;
    EXPECT_EQ(add(0, 100, true), JERR_BAD_STATE);
    EXPECT_EQ(c.trap.text, "Improper call to JPEG library in state 101");
    c.cinfo.global_state = STATE_COMPRESS_START;
}

TEST(ParamTest, DefaultsFillTheObject) {
    Compressor c;
    jpeg_compress_struct& ci = c.cinfo;
    ci.in_color_space = JCS_RGB;
    ci.input_components = 3;
    // These fields get unusual values first, so that the checks below can tell a field the call
    // resets from one it leaves alone.
    ci.block_size = 4;
    ci.restart_interval = 9;
    ci.optimize_coding = TRUE;
    ASSERT_EQ(catch_error(c.trap, [&] { jpeg_set_defaults(&ci); }), 0) << c.trap.text;
    EXPECT_EQ(ci.scale_num, 1u);
    EXPECT_EQ(ci.scale_denom, 1u);
    EXPECT_EQ(ci.data_precision, 8);
    EXPECT_EQ(ci.block_size, 4);  // not a default
    EXPECT_EQ(ci.restart_interval, 0u);
    EXPECT_FALSE(ci.optimize_coding);
    EXPECT_TRUE(ci.dct_downsampling);
    EXPECT_EQ(ci.scan_script, nullptr);
    // Index 15 is the last arithmetic conditioning slot, so this also catches a fill loop that
    // stops early.
    EXPECT_EQ(ci.arith_dc_lower[15], 0);
    EXPECT_EQ(ci.arith_dc_upper[15], 1);
    EXPECT_EQ(ci.arith_ac_kx[0], 5);
    EXPECT_EQ(ci.jfif_major_version, 1);
    EXPECT_EQ(ci.jfif_minor_version, 1);
    EXPECT_EQ(ci.x_density, 1);
    EXPECT_EQ(ci.y_density, 1);
    EXPECT_EQ(ci.jpeg_color_space, JCS_YCbCr);
    EXPECT_TRUE(ci.write_JFIF_header);
    EXPECT_EQ(ci.comp_info[0].h_samp_factor, 2);
    // Defaults install a DC and an AC table in slots 0 and 1, and leave slot 2 empty.
    for (int t = 0; t < 2; ++t) {
        ASSERT_NE(ci.dc_huff_tbl_ptrs[t], nullptr);
        ASSERT_NE(ci.ac_huff_tbl_ptrs[t], nullptr);
    }
    EXPECT_EQ(ci.dc_huff_tbl_ptrs[2], nullptr);

    // A second call keeps the component array and the tables' storage.
    jpeg_component_info* comps = ci.comp_info;
    jpeg_huff_table* dc0 = ci.dc_huff_tbl_ptrs[0];
    // Entry 5 can be written although YCbCr uses just three components, because the array has room
    // for more than the current colour space needs. The value marks the entry so that a rewrite
    // would show.
    ci.comp_info[5].component_id = 77;
    ASSERT_EQ(catch_error(c.trap, [&] { jpeg_set_defaults(&ci); }), 0);
    EXPECT_EQ(ci.comp_info, comps);
    EXPECT_EQ(ci.comp_info[5].component_id, 77);  // beyond num_components: untouched
    EXPECT_EQ(ci.dc_huff_tbl_ptrs[0], dc0);

    ci.in_color_space = static_cast<jpeg_colorspace>(7);
    EXPECT_EQ(catch_error(c.trap, [&] { jpeg_set_defaults(&ci); }), JERR_BAD_IN_COLORSPACE);
    // The input colour space is still the rejected 7, so getting the state error shows that the
    // state is checked before the colour space.
    ci.global_state = STATE_COMPRESS_RAW;
    EXPECT_EQ(catch_error(c.trap, [&] { jpeg_set_defaults(&ci); }), JERR_BAD_STATE);
    ci.global_state = STATE_COMPRESS_START;
}

TEST(ParamTest, ColorspaceLayouts) {
    // Expected values for one component: its id, horizontal and vertical sampling, quantization
    // table, then DC and AC Huffman tables.
    struct Comp {
        int id, h, v, q, dc, ac;
    };
    struct Case {
        jpeg_colorspace space;
        int transform;
        bool jfif, adobe;
        std::vector<Comp> comps;
    };
    // Ids for RGB and CMYK are the ASCII letters of the channels: 82, 71, 66 are R, G, B and 67,
    // 77, 89, 75 are C, M, Y, K. The YCC spaces count from 1 and the unknown space from 0. In
    // YCCK, K is sampled 2 x 2 like Y, so it keeps full resolution.
    const Case cases[] = {
        {JCS_UNKNOWN, 0, false, false, {{0, 1, 1, 0, 0, 0}, {1, 1, 1, 0, 0, 0}}},
        {JCS_GRAYSCALE, 0, true, false, {{1, 1, 1, 0, 0, 0}}},
        {JCS_RGB, 0, false, true, {{82, 1, 1, 0, 0, 0}, {71, 1, 1, 0, 0, 0}, {66, 1, 1, 0, 0, 0}}},
        {JCS_RGB, 1, false, true, {{82, 1, 1, 0, 0, 0}, {71, 1, 1, 0, 1, 1}, {66, 1, 1, 0, 0, 0}}},
        {JCS_YCbCr, 0, true, false, {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}},
        {JCS_CMYK,
         0,
         false,
         true,
         {{67, 1, 1, 0, 0, 0}, {77, 1, 1, 0, 0, 0}, {89, 1, 1, 0, 0, 0}, {75, 1, 1, 0, 0, 0}}},
        {JCS_YCCK,
         0,
         false,
         true,
         {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}, {4, 2, 2, 0, 0, 0}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "colour space " << k.space << " transform " << k.transform);
        Compressor c;
        c.cinfo.in_color_space = JCS_GRAYSCALE;
        // The unknown space takes its component count from this field, so 2 here yields the two
        // components of the first case. The other spaces fix their own count.
        c.cinfo.input_components = 2;
        ASSERT_EQ(catch_error(c.trap, [&] { jpeg_set_defaults(&c.cinfo); }), 0);
        // Set after the defaults, so that they can't overwrite it, and before jpeg_set_colorspace,
        // which reads it when it assigns the tables.
        c.cinfo.color_transform = static_cast<jpeg_color_transform>(k.transform);
        ASSERT_EQ(catch_error(c.trap, [&] { jpeg_set_colorspace(&c.cinfo, k.space); }), 0);
        EXPECT_EQ(c.cinfo.jpeg_color_space, k.space);
        EXPECT_EQ(bool(c.cinfo.write_JFIF_header), k.jfif);
        EXPECT_EQ(bool(c.cinfo.write_Adobe_marker), k.adobe);
        // ASSERT, because the loop below indexes comp_info by the expected count.
        ASSERT_EQ(c.cinfo.num_components, int(k.comps.size()));
        for (size_t i = 0; i < k.comps.size(); ++i) {
            const jpeg_component_info& ci = c.cinfo.comp_info[i];
            const Comp& e = k.comps[i];
            EXPECT_EQ(ci.component_id, e.id) << i;
            EXPECT_EQ(ci.h_samp_factor, e.h) << i;
            EXPECT_EQ(ci.v_samp_factor, e.v) << i;
            EXPECT_EQ(ci.quant_tbl_no, e.q) << i;
            EXPECT_EQ(ci.dc_tbl_no, e.dc) << i;
            EXPECT_EQ(ci.ac_tbl_no, e.ac) << i;
        }
    }

    Compressor c;
    c.cinfo.in_color_space = JCS_RGB;
    // RGB input selects YCbCr, which turns the JFIF flag on. Without that, the later check that
    // the flag was cleared would prove nothing.
    ASSERT_EQ(catch_error(c.trap, [&] { jpeg_set_defaults(&c.cinfo); }), 0);
    EXPECT_EQ(catch_error(c.trap,
                          [&] { jpeg_set_colorspace(&c.cinfo, static_cast<jpeg_colorspace>(6)); }),
              JERR_BAD_J_COLORSPACE);
    EXPECT_FALSE(c.cinfo.write_JFIF_header);  // cleared before the check
    // The count is taken from input_components for the unknown space, so 11 breaks the upper limit
    // of 10 and 0 the lower one.
    c.cinfo.input_components = 11;
    EXPECT_EQ(catch_error(c.trap, [&] { jpeg_set_colorspace(&c.cinfo, JCS_UNKNOWN); }),
              JERR_COMPONENT_COUNT);
    EXPECT_EQ(c.trap.text, "Too many color components: 11, max 10");
    c.cinfo.input_components = 0;
    EXPECT_EQ(catch_error(c.trap, [&] { jpeg_set_colorspace(&c.cinfo, JCS_UNKNOWN); }),
              JERR_COMPONENT_COUNT);

    // Without jpeg_set_defaults first, the component array is made here.
    Compressor fresh;
    ASSERT_EQ(catch_error(fresh.trap, [&] { jpeg_set_colorspace(&fresh.cinfo, JCS_CMYK); }), 0);
    ASSERT_NE(fresh.cinfo.comp_info, nullptr);
    EXPECT_EQ(fresh.cinfo.comp_info[3].component_id, 75);
}

// Code words of the installed standard tables, as the encoder derives them.
struct Derived {
    // Borrowed: the table comes from jpeg_make_c_derived_tbl and isn't freed here.
    const huff_code_table* t;
    // Writes the code from its highest bit down, using the length to keep leading zeros: code 2
    // with length 3 gives "010". A symbol with length 0 has no code and gives an empty string.
    std::string word(int sym) const {
        std::string s;
        for (int b = t->length[sym] - 1; b >= 0; --b) s += (t->code[sym] >> b) & 1 ? '1' : '0';
        return s;
    }
};

TEST(HuffTableTest, StandardTablesGiveTheReferenceCodes) {
    Compressor c;
    c.cinfo.in_color_space = JCS_YCbCr;
    ASSERT_EQ(catch_error(c.trap, [&] { jpeg_set_defaults(&c.cinfo); }), 0);
    huff_code_table* tables[4] = {};
    ASSERT_EQ(catch_error(c.trap,
                          [&] {
                              for (int i = 0; i < 4; ++i) {
                                  // The index selects both arguments: 0 and 1 are DC tables 0 and
                                  // 1, then 2 and 3 are AC tables 0 and 1. The names bound below
                                  // rely on this order. The pointers start as null so that each
                                  // call makes a new table.
                                  jpeg_make_c_derived_tbl(&c.cinfo, i < 2, i % 2, &tables[i]);
                              }
                          }),
              0)
        << c.trap.text;
    const Derived dc0{tables[0]}, dc1{tables[1]}, ac0{tables[2]}, ac1{tables[3]};

    const char* k3[12] = {"00",   "010",   "011",    "100",     "101",      "110",
                          "1110", "11110", "111110", "1111110", "11111110", "111111110"};
    const char* k4[12] = {"00",       "01",        "10",         "110",
                          "1110",     "11110",     "111110",     "1111110",
                          "11111110", "111111110", "1111111110", "11111111110"};
    for (int s = 0; s < 12; ++s) {
        EXPECT_EQ(dc0.word(s), k3[s]) << s;
        EXPECT_EQ(dc1.word(s), k4[s]) << s;
    }
    struct Row {
        int sym;
        const char* word;
    };
    // An AC symbol holds the run of zeros in its high four bits and the size of the next
    // coefficient in its low four, so 0x4A is 4 zeros and then a 10-bit value. The rows range from
    // 2-bit to 16-bit codes.
    const Row k5[] = {{0x01, "00"},
                      {0x00, "1010"},
                      {0x11, "1100"},
                      {0x22, "11111001"},
                      {0xF0, "11111111001"},
                      {0x82, "111111111000000"},
                      {0x09, "1111111110000010"},
                      {0x4A, "1111111110011101"},
                      {0xFA, "1111111111111110"}};
    const Row k6[] = {{0x00, "00"},
                      {0x01, "01"},
                      {0x11, "1011"},
                      {0x22, "11110111"},
                      {0xF0, "1111111010"},
                      {0x82, "1111111110110111"},
                      {0x4A, "1111111110011110"},
                      {0xFA, "1111111111111110"}};
    for (const Row& r : k5) EXPECT_EQ(ac0.word(r.sym), r.word) << std::hex << r.sym;
    for (const Row& r : k6) EXPECT_EQ(ac1.word(r.sym), r.word) << std::hex << r.sym;

    // Kraft sums just below 1 (no code of all ones); the symbols are exactly the categories
    // 0..11 for DC, and end of block, 16 zeros and every run 0-15 with size 1-10 for AC.
    std::set<int> ac_symbols = {0x00, 0xF0};
    for (int r = 0; r < 16; ++r) {
        for (int s = 1; s <= 10; ++s) ac_symbols.insert(r * 16 + s);
    }
    // The missing amount is the weight of one unused code at the greatest length. Luminance DC
    // codes reach 9 bits, so 2^(16 - 9) = 128; chrominance DC codes reach 11 bits, so 2^5 = 32; AC
    // codes reach 16 bits, so 1.
    const struct {
        const Derived* d;
        int64_t kraft_missing;  // 2^16 - sum of 2^(16 - length)
        bool dc;
    } sums[] = {{&dc0, 128, true}, {&dc1, 32, true}, {&ac0, 1, false}, {&ac1, 1, false}};
    for (const auto& k : sums) {
        int64_t kraft = 0;
        std::set<int> symbols;
        for (int s = 0; s < 256; ++s) {
            const int len = k.d->t->length[s];
            // Length 0 means the symbol isn't coded. Counting it would add 2^16 to the sum by
            // itself.
            if (!len) continue;
            symbols.insert(s);
            kraft += int64_t{1} << (16 - len);
            EXPECT_NE(k.d->t->code[s], (1u << len) - 1) << s;
        }
        EXPECT_EQ(kraft, 65536 - k.kraft_missing);
        if (k.dc) {
            EXPECT_EQ(symbols.size(), 12u);
            // Twelve distinct symbols, none negative, with 11 as the largest can only be 0 to 11.
            EXPECT_EQ(*symbols.rbegin(), 11);
        } else {
            EXPECT_EQ(symbols, ac_symbols);
        }
    }
}

TEST(ProgressionTest, ScriptsAndStorage) {
    struct Case {
        jpeg_colorspace in;
        int components;  // for JCS_UNKNOWN
        int scans;
    };
    // Up to four components take 2 DC scans plus 4 AC scans each: 6 for one, 14 for three, 18 for
    // four. Above four, DC is also split per component, giving 6 x 5 = 30. YCbCr has a shorter
    // script of its own, so it needs 10 where an unknown space with three components needs 14.
    const Case cases[] = {{JCS_GRAYSCALE, 1, 6},
                          {JCS_YCbCr, 3, 10},
                          {JCS_CMYK, 4, 18},
                          {JCS_UNKNOWN, 5, 30},
                          {JCS_UNKNOWN, 3, 14}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.components << " components, space " << k.in);
        Compressor c;
        c.cinfo.in_color_space = k.in;
        c.cinfo.input_components = k.components;
        ASSERT_EQ(catch_error(c.trap,
                              [&] {
                                  // Defaults must come first, because the script is built from the
                                  // component count and colour space they set.
                                  jpeg_set_defaults(&c.cinfo);
                                  jpeg_simple_progression(&c.cinfo);
                              }),
                  0);
        ASSERT_EQ(c.cinfo.scan_count, k.scans);
        EXPECT_EQ(c.cinfo.scan_script, c.cinfo.progression_script);
        // Space for at least 10 scans is reserved even when the script is shorter, so
        // one-component input gets 10 for its 6 scans.
        EXPECT_EQ(c.cinfo.progression_script_capacity, std::max(10, k.scans));
        const int n = k.components;
        const jpeg_scan_entry* s = c.cinfo.scan_script;
        if (k.in == JCS_YCbCr) {
            // Columns are component count, first component index, Ss, Se, Ah and Al. The second
            // row sends luminance coefficients 1 to 5 without their two lowest bits; later rows
            // with a nonzero Ah add the missing bits one at a time.
            const int expect[10][6] = {
                {3, 0, 0, 0, 0, 1},  {1, 0, 1, 5, 0, 2},  {1, 2, 1, 63, 0, 1}, {1, 1, 1, 63, 0, 1},
                {1, 0, 6, 63, 0, 2}, {1, 0, 1, 63, 2, 1}, {3, 0, 0, 0, 1, 0},  {1, 2, 1, 63, 1, 0},
                {1, 1, 1, 63, 1, 0}, {1, 0, 1, 63, 1, 0}};
            for (int i = 0; i < 10; ++i) {
                const int* e = expect[i];
                EXPECT_EQ(s[i].comps_in_scan, e[0]) << i;
                EXPECT_EQ(s[i].component_index[0], e[1]) << i;
                EXPECT_EQ(s[i].Ss, e[2]) << i;
                EXPECT_EQ(s[i].Se, e[3]) << i;
                EXPECT_EQ(s[i].Ah, e[4]) << i;
                EXPECT_EQ(s[i].Al, e[5]) << i;
            }
            EXPECT_EQ(s[6].component_index[2], 2);
            continue;
        }
        // DC sets (one interleaved scan, or one scan per component above 4), then AC sets of
        // one scan per component, in the fixed order of bands and bit positions.
        const int dc = n > 4 ? n : 1;
        // Each row is Ss, Se, Ah, Al. Bits are refined in steps, so a scan's Ah equals the Al of
        // the pass before it: 2, then 1, then 0.
        const int bands[4][4] = {{1, 5, 0, 2}, {6, 63, 0, 2}, {1, 63, 2, 1}, {1, 63, 1, 0}};
        int i = 0;
        for (int set = 0; set < 6; ++set) {
            const bool is_dc = set == 0 || set == 4;
            // Sets 1 to 3 map to rows 0 to 2, and set 5 to row 3. The added (set == 0) keeps the
            // index at 0 instead of -1 for the first DC set, where band isn't used.
            const int* band = set < 4 ? bands[set - 1 + (set == 0)] : bands[3];
            // j counts the scans within a set, while i runs on across all sets as the position in
            // the script.
            for (int j = 0; j < (is_dc ? dc : n); ++j, ++i) {
                SCOPED_TRACE(i);
                // Stops before reading past the script if the expected layout is longer than the
                // real one.
                ASSERT_LT(i, k.scans);
                EXPECT_EQ(s[i].comps_in_scan, is_dc && n <= 4 ? n : 1);
                EXPECT_EQ(s[i].component_index[0], is_dc && n <= 4 ? 0 : j);
                if (is_dc) {
                    EXPECT_EQ(s[i].Se, 0);
                    // The first DC pass leaves out the lowest bit (Ah 0, Al 1) and the second adds
                    // it (Ah 1, Al 0).
                    EXPECT_EQ(s[i].Ah, set == 0 ? 0 : 1);
                    EXPECT_EQ(s[i].Al, set == 0 ? 1 : 0);
                } else {
                    EXPECT_EQ(s[i].Ss, band[0]);
                    EXPECT_EQ(s[i].Se, band[1]);
                    EXPECT_EQ(s[i].Ah, band[2]);
                    EXPECT_EQ(s[i].Al, band[3]);
                }
            }
        }
        // Checks the other direction: the script has no scans beyond those walked above.
        EXPECT_EQ(i, k.scans);
    }

    // Storage: kept while it is large enough, replaced when it is not.
    Compressor c;
    c.cinfo.in_color_space = JCS_GRAYSCALE;
    // Reuses the one compressor, so each call meets the script storage left by the call before.
    // The returned pointers are compared and not read through, as a later call may replace the
    // storage.
    auto progression = [&](jpeg_colorspace space, int n) {
        c.cinfo.in_color_space = space;
        c.cinfo.input_components = n;
        EXPECT_EQ(catch_error(c.trap,
                              [&] {
                                  jpeg_set_defaults(&c.cinfo);
                                  jpeg_simple_progression(&c.cinfo);
                              }),
                  0);
        return c.cinfo.progression_script;
    };
    const jpeg_scan_entry* first = progression(JCS_GRAYSCALE, 1);
    // YCbCr needs 10 scans, exactly the capacity reserved for the 6 grayscale scans, so the
    // storage stays.
    EXPECT_EQ(progression(JCS_YCbCr, 3), first);
    const jpeg_scan_entry* larger = progression(JCS_CMYK, 4);
    EXPECT_NE(larger, first);
    EXPECT_EQ(c.cinfo.progression_script_capacity, 18);
    // Storage never shrinks in this sequence: 6 scans go into the space for 18, and scan_count,
    // not the capacity, tells how many entries are valid.
    EXPECT_EQ(progression(JCS_GRAYSCALE, 1), larger);
    EXPECT_EQ(c.cinfo.scan_count, 6);
}

}  // namespace
