// Colour-mapped output: the one-pass quantizer's levels, index tables and dithers, the two-pass
// quantizer's histogram, median cut and cached nearest-colour search, and quantized decoding
// end to end, in buffered-image mode too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "jinternal.h"
#include "tests/support/decode_util.h"
#include "tests/support/image_util.h"
#include "tests/support/jpeg_test_util.h"
#include "tests/support/recoder.h"

namespace {

using namespace jpeg_test;

// A quantizer run on its own over rows the test supplies.
struct Harness {
    Decompressor d;
    // The constructor points cinfo's sample_range_limit into this buffer, so it has to live as
    // long as the quantizer that uses it.
    std::vector<jpeg_sample> range = std::vector<jpeg_sample>(kRangeLimitTableSize);
    std::vector<uint8_t> out;
    std::vector<jpeg_sample*> in_rows, out_rows;

    // Sets the output fields by hand, with no JPEG header read. Flags such as
    // enable_two_pass_quant keep their prior values, so a test that needs them sets them on
    // d.cinfo before it creates a quantizer.
    Harness(int comps, int colors, jpeg_dither_mode dither, uint32_t width,
            jpeg_colorspace space = JCS_RGB) {
        jpeg_decompress_struct& c = d.cinfo;
        c.out_color_components = comps;
        c.out_color_space = space;
        c.desired_colors = colors;
        c.dither_mode = dither;
        c.output_width = width;
        c.sample_range_limit = jpeg_fill_range_limit(range.data());
    }
    j_decompress_ptr cinfo() { return &d.cinfo; }
    // Runs the pass over an image of rows of output_width pixels; returns the indexes.
    std::vector<uint8_t> quantize(std::vector<uint8_t>& pixels) {
        const uint32_t w = d.cinfo.output_width;
        const size_t stride = size_t(w) * d.cinfo.out_color_components;
        // A trailing partial row is dropped by this division, so callers pass a multiple of width
        // times components.
        const size_t rows = pixels.size() / stride;
        // Sized before the row pointers are taken, because they point into this buffer and a later
        // reallocation would leave them dangling.
        out.assign(size_t(w) * rows, 0);
        in_rows.clear();
        out_rows.clear();
        for (size_t r = 0; r < rows; ++r) {
            in_rows.push_back(pixels.data() + r * stride);
            out_rows.push_back(out.data() + r * w);
        }
        // The whole image goes through in one call, so dither state that carries from row to row
        // is exercised without a break.
        d.cinfo.cquantize->color_quantize(&d.cinfo, in_rows.data(), out_rows.data(), int(rows));
        return out;
    }
    // The colormap is indexed by component first and by colour second.
    int map(int c, int index) const { return d.cinfo.colormap[c][index]; }
    // A one-pass quantizer made and started, then run over pixels; the error code, 0 when none.
    int one_pass(std::vector<uint8_t>& pixels, std::vector<uint8_t>* indexes) {
        // The result is assigned as the last trapped step, so after an error *indexes keeps what
        // it held before the call.
        return catch_error(d.trap, [&] {
            jinit_1pass_quantizer(cinfo());
            cinfo()->cquantize->start_pass(cinfo(), FALSE);
            *indexes = quantize(pixels);
        });
    }
};

// Distinct values of each colormap row: the level counts of a one-pass map.
std::vector<int> levels_of(const jpeg_decompress_struct& c) {
    std::vector<int> levels;
    for (int ci = 0; ci < c.out_color_components; ++ci) {
        // A one-pass map is a full grid of its levels, so each level value repeats along the row
        // and the set removes the repeats. A 6 x 7 x 6 map has 252 entries, but its second row
        // holds just 7 different values.
        std::set<int> v(c.colormap[ci], c.colormap[ci] + c.actual_colors);
        levels.push_back(int(v.size()));
    }
    return levels;
}

std::vector<uint8_t> random_pixels(size_t n, uint32_t seed) {
    // The fixed seed makes the pixels the same in every run, so a failure can be reproduced.
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(n);
    for (auto& v : px) v = uint8_t(rng());
    return px;
}

// Checks how the requested colour count is shared out among the components. For 256 colours in
// RGB, 6 levels each give 216; a seventh green level gives 252, and a seventh red one would give
// 294, so the split stops at 6, 7, 6. With 16 colours, 2 levels each give 8, and green can grow to
// 4 for exactly 16.
TEST(OnePassQuantTest, LevelsAndErrors) {
    struct Case {
        int comps;
        jpeg_colorspace space;
        int colors;
        std::vector<int> levels;  // empty: an error
        int error;
        const char* text;
    } cases[] = {
        {3, JCS_RGB, 256, {6, 7, 6}, 0, ""},
        {3, JCS_RGB, 16, {2, 4, 2}, 0, ""},
        {3, JCS_YCbCr, 256, {7, 6, 6}, 0, ""},  // extra levels in component order
        {4, JCS_CMYK, 256, {4, 4, 4, 4}, 0, ""},
        {1, JCS_GRAYSCALE, 256, {256}, 0, ""},
        {1, JCS_GRAYSCALE, 2, {2}, 0, ""},
        {3, JCS_RGB, 7, {}, JERR_QUANT_FEW_COLORS, "Cannot quantize to fewer than 8 colors"},
        {1, JCS_GRAYSCALE, 1, {}, JERR_QUANT_FEW_COLORS, "Cannot quantize to fewer than 2 colors"},
        {3, JCS_RGB, 300, {}, JERR_QUANT_MANY_COLORS, "Cannot quantize to more than 256 colors"},
        {5,
         JCS_UNKNOWN,
         256,
         {},
         JERR_QUANT_COMPONENTS,
         "Cannot quantize more than 4 color components"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.comps << " comps, " << k.colors << " colours");
        Harness h(k.comps, k.colors, JDITHER_NONE, 8, k.space);
        // Creation and start share one trap, so the test accepts the error from either step.
        const int err = catch_error(h.d.trap, [&] {
            jinit_1pass_quantizer(h.cinfo());
            h.cinfo()->cquantize->start_pass(h.cinfo(), FALSE);
        });
        EXPECT_EQ(err, k.error);
        if (k.error) {
            EXPECT_EQ(h.d.trap.text, k.text);
            // After an error there is no finished map to inspect.
            continue;
        }
        EXPECT_EQ(levels_of(h.d.cinfo), k.levels);
        int total = 1;
        // The map holds one entry for each combination of levels, so its size is their product,
        // which can stay below the request: 252 for 256.
        for (int l : k.levels) total *= l;
        EXPECT_EQ(h.d.cinfo.actual_colors, total);
        // Every level set holds 0 and 255.
        for (int ci = 0; ci < k.comps; ++ci) {
            const auto* row = h.d.cinfo.colormap[ci];
            EXPECT_EQ(*std::min_element(row, row + total), 0);
            EXPECT_EQ(*std::max_element(row, row + total), 255);
        }
    }
    // A caller colormap cannot replace this quantizer's.
    Harness h(3, 256, JDITHER_NONE, 8);
    EXPECT_EQ(catch_error(h.d.trap,
                          [&] {
                              jinit_1pass_quantizer(h.cinfo());
                              h.cinfo()->cquantize->new_color_map(h.cinfo());
                          }),
              JERR_MODE_CHANGE);
}

// With 256 levels the midpoint above level j is j + 0.5. Rounded up, it becomes j + 1, and that
// value still belongs to level j. So 0 and 1 both map to 0, 2 maps to 1 and 255 maps to 254.
TEST(OnePassQuantTest, GrayLevelBoundariesRoundUp) {
    Harness h(1, 256, JDITHER_NONE, 256, JCS_GRAYSCALE);
    std::vector<uint8_t> ramp(256);
    for (int x = 0; x < 256; ++x) ramp[size_t(x)] = uint8_t(x);
    std::vector<uint8_t> idx;
    ASSERT_EQ(h.one_pass(ramp, &idx), 0);
    EXPECT_EQ(idx[0], 0);
    for (int x = 1; x < 256; ++x) EXPECT_EQ(idx[size_t(x)], x - 1) << x;
}

// Without dithering each component goes to its nearest level. The level boundaries are the
// midpoints of the exact level positions rounded up, so a value just above a midpoint between
// rounded level values (179 between 153 and 204) may keep the lower level, one unit farther.
TEST(OnePassQuantTest, UndetheredIndexIsTheNearestLevel) {
    const struct {
        int comps;
        jpeg_colorspace space;
        int colors;
    } cases[] = {{3, JCS_RGB, 256}, {3, JCS_RGB, 16}, {4, JCS_CMYK, 100}, {1, JCS_GRAYSCALE, 5}};
    for (const auto& k : cases) {
        const uint32_t width = 509;
        Harness h(k.comps, k.colors, JDITHER_NONE, width, k.space);
        // Three rows of random samples, with a width that is not a multiple of any small block
        // size.
        auto px = random_pixels(size_t(width) * k.comps * 3, 5);
        std::vector<uint8_t> idx;
        ASSERT_EQ(h.one_pass(px, &idx), 0);
        const int n = h.d.cinfo.actual_colors;
        for (size_t p = 0; p < idx.size(); ++p) {
            // Checked before idx[p] is used as a subscript, so that the lookups below stay within
            // the entries in use.
            ASSERT_LT(idx[p], n);
            for (int c = 0; c < k.comps; ++c) {
                const int x = px[p * k.comps + c];
                int best = 256;
                // Searching the entries one component at a time is valid because the map is a
                // grid: the nearest levels of the separate components also occur together in one
                // entry.
                for (int i = 0; i < n; ++i) best = std::min(best, std::abs(x - h.map(c, i)));
                // The extra 1 allows for the rounded boundary. For 179 the nearest level is 204,
                // at distance 25, while the quantizer may pick 153, at distance 26.
                ASSERT_LE(std::abs(x - h.map(c, idx[p])), best + 1) << "value " << x;
            }
        }
    }
}

TEST(OnePassQuantTest, DitherMatrixIsAFillOrder) {
    const uint8_t(*m)[16] = jpeg_base_dither_matrix();
    std::set<int> seen;
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            seen.insert(m[r][c]);
            // From the top: bit 0 of r^c, bit 0 of c, bit 1 of r^c, ... bit 3 of c.
            const int x = r ^ c;
            int v = 0;
            // The lowest coordinate bits end up as the highest bits of the threshold, which keeps
            // neighbouring thresholds far apart. For row 1, column 2, r ^ c is 3: bit 0 gives 2,
            // bit 1 gives 2 * 4 + 3 = 11, and two empty steps multiply by 16, for 176.
            for (int b = 0; b < 4; ++b) v = v * 4 + ((x >> b) & 1) * 2 + ((c >> b) & 1);
            EXPECT_EQ(m[r][c], v);
        }
    }
    // The formula yields values from 0 to 255, so 256 different ones mean that each threshold
    // occurs exactly once.
    EXPECT_EQ(seen.size(), 256u);
    // Literal values check the matrix independently of the bit formula above.
    const int row1[16] = {128, 64, 176, 112, 140, 76, 188, 124,
                          131, 67, 179, 115, 143, 79, 191, 127};
    for (int c = 0; c < 16; ++c) EXPECT_EQ(m[1][c], row1[c]);
}

// Ordered and Floyd-Steinberg dithering keep the mean of flat areas.
TEST(OnePassQuantTest, DithersKeepFlatMeans) {
    // Two gray levels: on a 16x16 tile the share of white pixels follows the value.
    for (int v : {1, 40, 100, 128, 200, 254}) {
        // The image is 16 x 16, so each threshold of the dither matrix is applied to exactly one
        // pixel and the count of white pixels measures the matrix directly.
        Harness h(1, 2, JDITHER_ORDERED, 16, JCS_GRAYSCALE);
        std::vector<uint8_t> px(256, uint8_t(v));
        std::vector<uint8_t> idx;
        ASSERT_EQ(h.one_pass(px, &idx), 0);
        // Index 1 is the white entry: the two gray levels are 0 and 255, in ascending order.
        const int white = int(std::count(idx.begin(), idx.end(), 1));
        // For a value of 100 the expected share is about 100.4 pixels of 256, so counts from 99 to
        // 102 pass.
        EXPECT_NEAR(white, v * 256.0 / 255, 2.0) << v;
    }
    // A flat 64x64 colour patch through the coarse 2x4x2 map.
    for (jpeg_dither_mode mode : {JDITHER_ORDERED, JDITHER_FS}) {
        // Red and blue have just the levels 0 and 255 here, so a red of 100 can come out right
        // only as an average over many pixels. A side of 64 holds whole repeats of the 16-wide
        // matrix, which leaves no partial tile to bias the ordered result.
        Harness h(3, 16, mode, 64);
        std::vector<uint8_t> px;
        for (int i = 0; i < 64 * 64; ++i) px.insert(px.end(), {100, 150, 200});
        std::vector<uint8_t> idx;
        ASSERT_EQ(h.one_pass(px, &idx), 0);
        const double want[3] = {100, 150, 200};
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (uint8_t i : idx) sum += h.map(c, i);
            // Floyd-Steinberg gets the tighter bound because it passes each pixel's error on to
            // its neighbours, while ordered dithering adds fixed offsets without looking at the
            // error made.
            EXPECT_NEAR(sum / idx.size(), want[c], mode == JDITHER_FS ? 1.0 : 2.0)
                << "mode " << mode << " channel " << c;
        }
    }
}

// The entry nearest the centre of a pixel's histogram cell: weights 2, 3, 1, lowest index on ties.
int nearest_to_cell(const jpeg_decompress_struct& c, int r, int g, int b) {
    // Cells keep 5 bits of red, 6 of green and 5 of blue, and the added half cell gives the
    // centre. The pixel 37, 200, 91 lies in cell 4, 50, 11, whose centre is 36, 202, 92.
    const int cr = (r >> 3) * 8 + 4, cg = (g >> 2) * 4 + 2, cb = (b >> 3) * 8 + 4;
    int best = -1;
    int64_t bestd = INT64_MAX;
    for (int i = 0; i < c.actual_colors; ++i) {
        // The weights scale the differences before they are squared, so in the sum red counts 4
        // times and green 9 times as much as blue.
        const int64_t dr = 2 * (cr - c.colormap[0][i]), dg = 3 * (cg - c.colormap[1][i]),
                      db = cb - c.colormap[2][i];
        const int64_t d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the first of several equally near entries, which is what
        // gives duplicates their lowest index.
        if (d < bestd) {
            bestd = d;
            best = i;
        }
    }
    return best;
}

// Runs the prescan and the selection on pixels; the map is then cinfo's colormap.
void two_pass_map(Harness& h, std::vector<uint8_t>& pixels) {
    // The order matters: start_pass with TRUE selects the prescan, quantize then counts colours,
    // and finish_pass turns the counts into the map. The indexes quantize returns here are
    // ignored. To map pixels afterwards, a caller has to start another pass with FALSE.
    jinit_2pass_quantizer(h.cinfo());
    h.cinfo()->cquantize->start_pass(h.cinfo(), TRUE);
    h.quantize(pixels);
    h.cinfo()->cquantize->finish_pass(h.cinfo());
}

TEST(TwoPassQuantTest, PaletteFromTheHistogram) {
    // One colour: one entry, at its cell's centre.
    {
        Harness h(3, 256, JDITHER_NONE, 7);
        // Set before the quantizer is created, because creation checks desired_colors for a map of
        // its own when this flag is on.
        h.d.cinfo.enable_two_pass_quant = TRUE;
        std::vector<uint8_t> px;
        for (int i = 0; i < 7 * 3; ++i) px.insert(px.end(), {37, 200, 91});
        ASSERT_EQ(catch_error(h.d.trap, [&] { two_pass_map(h, px); }), 0);
        // A single occupied cell cannot be split, so 256 requested colours still give one entry.
        ASSERT_EQ(h.d.cinfo.actual_colors, 1);
        EXPECT_EQ(h.map(0, 0), 36);
        EXPECT_EQ(h.map(1, 0), 202);
        // Blue 91 falls in cell 11, whose centre is 11 * 8 + 4 = 92.
        EXPECT_EQ(h.map(2, 0), 36 + 56);
        EXPECT_EQ(std::count(h.d.trap.traces.begin(), h.d.trap.traces.end(), JTRC_QUANT_SELECTED),
                  1);
    }
    // Counts saturate.
    {
        Harness h(3, 8, JDITHER_NONE, 1000);
        h.d.cinfo.enable_two_pass_quant = TRUE;
        std::vector<uint8_t> px;
        // 70000 exceeds the 16-bit maximum. A counter that wrapped would end at 4464 and make the
        // commonest colour look rare.
        for (int i = 0; i < 70000; ++i) px.insert(px.end(), {10, 20, 30});
        ASSERT_EQ(catch_error(h.d.trap,
                              [&] {
                                  jinit_2pass_quantizer(h.cinfo());
                                  h.cinfo()->cquantize->start_pass(h.cinfo(), TRUE);
                                  // The test stops before finish_pass, so it reads the raw counts
                                  // of the prescan.
                                  h.quantize(px);
                              }),
                  0);
        EXPECT_EQ(jpeg_2pass_histogram(h.cinfo())[10 >> 3][20 >> 2][30 >> 3], 65535);
    }
    // Boxes full of saturated cells still get their true mean colour.
    {
        Harness h(3, 8, JDITHER_NONE, 8);
        h.d.cinfo.enable_two_pass_quant = TRUE;
        ASSERT_EQ(catch_error(h.d.trap,
                              [&] {
                                  jinit_2pass_quantizer(h.cinfo());
                                  h.cinfo()->cquantize->start_pass(h.cinfo(), TRUE);
                                  jpeg_hist_plane* hist = jpeg_2pass_histogram(h.cinfo());
                                  // Written straight into the histogram, since filling these 8192
                                  // cells through pixels would take over 500 million of them.
                                  // Eight boxes share the cells, about 1024 each, which is 67
                                  // million counts per box. Multiplied by sample values of 130 or
                                  // more, the sums pass 8.7 billion and do not fit in 32 bits.
                                  for (int r = 16; r < 32; ++r)
                                      for (int g = 32; g < 64; ++g)
                                          for (int b = 16; b < 32; ++b) hist[r][g][b] = 65535;
                                  h.cinfo()->cquantize->finish_pass(h.cinfo());
                              }),
                  0);
        ASSERT_EQ(h.d.cinfo.actual_colors, 8);
        // The lowest cell centres in the filled region are 132 for red and blue and 130 for green,
        // so a true mean cannot fall below 128. A sum that overflowed could.
        for (int i = 0; i < 8; ++i)
            for (int c = 0; c < 3; ++c) EXPECT_GE(h.map(c, i), 128) << i << " " << c;
    }
    // A photograph: no more entries than asked for, all of them distinct.
    for (int colors : {8, 16, 100, 256}) {
        const Image img = make_test_image(160, 120, 3);
        Harness h(3, colors, JDITHER_NONE, 160);
        h.d.cinfo.enable_two_pass_quant = TRUE;
        // A copy, because quantize takes its pixels by non-const reference.
        std::vector<uint8_t> px = img.px;
        ASSERT_EQ(catch_error(h.d.trap, [&] { two_pass_map(h, px); }), 0);
        EXPECT_LE(h.d.cinfo.actual_colors, colors);
        // The lower bound catches a selection that stops splitting boxes too early: 256 requested
        // colours must give at least 129.
        EXPECT_GT(h.d.cinfo.actual_colors, colors / 2);
    }
}

TEST(TwoPassQuantTest, MappingIsTheNearestEntryOfTheCell) {
    const Image img = make_test_image(160, 120, 11);
    for (jpeg_dither_mode mode : {JDITHER_NONE, JDITHER_FS}) {
        Harness h(3, 32, mode, 160);
        h.d.cinfo.enable_two_pass_quant = TRUE;
        std::vector<uint8_t> px = img.px;
        std::vector<uint8_t> idx;
        ASSERT_EQ(catch_error(h.d.trap,
                              [&] {
                                  two_pass_map(h, px);
                                  // The second pass uses the array that held the histogram as its
                                  // lookup cache, where a nonzero cell means a stored answer. The
                                  // prescan counts therefore have to be gone before mapping
                                  // starts, or they would be read as palette indexes.
                                  h.cinfo()->cquantize->start_pass(h.cinfo(), FALSE);
                                  idx = h.quantize(px);
                              }),
                  0);
        // With Floyd-Steinberg the colour looked up includes error carried from neighbours, so an
        // index cannot be predicted from its pixel alone. That mode is checked through the cache
        // below.
        if (mode == JDITHER_NONE) {
            for (size_t p = 0; p < idx.size(); ++p) {
                ASSERT_EQ(idx[p],
                          nearest_to_cell(h.d.cinfo, px[3 * p], px[3 * p + 1], px[3 * p + 2]))
                    << p;
            }
        }
        // The cache now holds each visited cell's answer + 1.
        jpeg_hist_plane* hist = jpeg_2pass_histogram(h.cinfo());
        // The steps of 3, 5 and 3 sample a part of the cells, which keeps the check short.
        for (int r = 0; r < 32; r += 3)
            for (int g = 0; g < 64; g += 5)
                for (int b = 0; b < 32; b += 3)
                    if (hist[r][g][b]) {
                        // Zero marks a cell not yet searched, so entry 0 is stored as 1. The
                        // arguments are the cell's low corner, which nearest_to_cell shifts back
                        // to the same cell.
                        ASSERT_EQ(hist[r][g][b] - 1,
                                  nearest_to_cell(h.d.cinfo, r * 8, g * 4, b * 8));
                    }
    }
    // A caller's map with duplicate entries: the lower index wins.
    Harness h(3, 0, JDITHER_NONE, 300);
    std::vector<uint8_t> rows[3];
    const uint8_t entries[][3] = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},
                                  {0, 0, 0},   {0, 255, 0},     {255, 255, 255},
                                  {0, 0, 255}, {128, 128, 128}, {128, 128, 128}};
    for (const auto& e : entries)
        for (int c = 0; c < 3; ++c) rows[c].push_back(e[c]);
    // The addresses are taken after the rows are complete, since push_back can move a vector's
    // storage.
    jpeg_sample* map[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
    h.d.cinfo.colormap = map;
    h.d.cinfo.actual_colors = 9;
    // The Harness asks for 0 colours and leaves two-pass selection off, so the size of the map
    // comes from actual_colors alone.
    h.d.cinfo.enable_external_quant = TRUE;
    auto px = random_pixels(300 * 3 * 20, 9);
    std::vector<uint8_t> idx;
    ASSERT_EQ(catch_error(h.d.trap,
                          [&] {
                              jinit_2pass_quantizer(h.cinfo());
                              // A map is already installed, so mapping starts at once with no
                              // prescan.
                              h.cinfo()->cquantize->start_pass(h.cinfo(), FALSE);
                              idx = h.quantize(px);
                          }),
              0);
    for (size_t p = 0; p < idx.size(); ++p) {
        // Entries 3, 5 and 8 repeat entries 0, 1 and 7, so a correct search never returns them.
        ASSERT_NE(idx[p], 3);
        ASSERT_NE(idx[p], 5);
        ASSERT_NE(idx[p], 8);
        ASSERT_EQ(idx[p], nearest_to_cell(h.d.cinfo, px[3 * p], px[3 * p + 1], px[3 * p + 2]));
    }
}

TEST(TwoPassQuantTest, ErrorLimitsAndErrors) {
    Harness h(3, 256, JDITHER_ORDERED, 4);  // any dither is Floyd-Steinberg here
    h.d.cinfo.enable_two_pass_quant = TRUE;
    ASSERT_EQ(catch_error(h.d.trap, [&] { jinit_2pass_quantizer(h.cinfo()); }), 0);
    EXPECT_EQ(h.d.cinfo.dither_mode, JDITHER_FS);
    // The pointer refers to the middle of the table, so negative errors are valid subscripts, down
    // to -255.
    const int* limit = jpeg_2pass_error_limit(h.cinfo());
    ASSERT_NE(limit, nullptr);
    // Small errors pass unchanged up to 16, grow at half the rate up to 48 and then stay at 32. An
    // error of 20 gives 16 + 4 / 2 = 18, and 40 gives 16 + 24 / 2 = 28; negative errors mirror
    // this.
    const std::pair<int, int> cases[] = {{0, 0},     {15, 15}, {16, 16}, {17, 16},  {20, 18},
                                         {-40, -28}, {47, 31}, {48, 32}, {100, 32}, {-255, -32}};
    for (auto [e, want] : cases) EXPECT_EQ(limit[e], want) << e;

    const struct {
        int comps, colors;
        boolean two_pass;
        int actual;
        int error;
        const char* text;
    } errors[] = {
        {4, 256, TRUE, 0, JERR_NOTIMPL, "Not implemented yet"},
        {3, 7, TRUE, 0, JERR_QUANT_FEW_COLORS, "Cannot quantize to fewer than 8 colors"},
        {3, 257, TRUE, 0, JERR_QUANT_MANY_COLORS, "Cannot quantize to more than 256 colors"},
        {3, 0, FALSE, 0, JERR_QUANT_FEW_COLORS, "Cannot quantize to fewer than 1 colors"},
        {3, 0, FALSE, 300, JERR_QUANT_MANY_COLORS, "Cannot quantize to more than 256 colors"},
    };
    // The first three cases fail on what is asked of a map the quantizer would build. The last two
    // both have desired_colors 0 and differ just in actual_colors, so there it is the installed
    // map's size that is judged: 0 is too few and 300 too many.
    for (const auto& k : errors) {
        Harness e(k.comps, k.colors, JDITHER_NONE, 4);
        e.d.cinfo.enable_two_pass_quant = k.two_pass;
        e.d.cinfo.actual_colors = k.actual;
        EXPECT_EQ(catch_error(e.d.trap,
                              [&] {
                                  jinit_2pass_quantizer(e.cinfo());
                                  e.cinfo()->cquantize->start_pass(e.cinfo(), FALSE);
                              }),
                  k.error);
        EXPECT_EQ(e.d.trap.text, k.text);
    }
}

// Averages over samples, not pixels. Both images need the same size and component count, and a
// must not be empty, since the sum is divided by its sample count.
double mean_abs_error(const Image& a, const Image& b) {
    double sum = 0;
    for (size_t i = 0; i < a.px.size(); ++i) sum += std::abs(int(a.px[i]) - int(b.px[i]));
    return sum / double(a.px.size());
}

// Whole decodes of an independent encoder's files, mapped back through their colormaps.
TEST(QuantizedDecodeTest, MeanErrorAgainstTheSource) {
    const Image src = make_test_image(256, 192, 21);
    const auto jpg = stb_encode_jpeg(src, 95);
    const Decoded plain = decode_pixels(jpg);
    ASSERT_EQ(plain.error, 0);
    // The loss of the JPEG coding itself, printed with a failure so that the quantizer's own share
    // can be judged.
    const double base = mean_abs_error(plain.pixels, src);
    // Dithered cases have higher bounds than undithered ones with the same map: dithering keeps
    // area averages right by moving single pixels away from their nearest colour, and this measure
    // looks at single pixels.
    struct Case {
        int colors;
        boolean two_pass;
        jpeg_dither_mode dither;
        double bound;  // measured once, with some room
    } cases[] = {
        {256, FALSE, JDITHER_NONE, 14.5},   {256, FALSE, JDITHER_ORDERED, 18.5},
        {256, FALSE, JDITHER_FS, 17.5},     {64, FALSE, JDITHER_NONE, 25.5},
        {64, FALSE, JDITHER_ORDERED, 33.0}, {64, FALSE, JDITHER_FS, 32.0},
        {16, FALSE, JDITHER_NONE, 48.0},    {16, FALSE, JDITHER_ORDERED, 65.5},
        {16, FALSE, JDITHER_FS, 64.5},      {256, TRUE, JDITHER_NONE, 5.0},
        {256, TRUE, JDITHER_FS, 5.5},       {64, TRUE, JDITHER_NONE, 8.0},
        {64, TRUE, JDITHER_FS, 9.0},        {16, TRUE, JDITHER_NONE, 14.5},
        {16, TRUE, JDITHER_FS, 16.5},
    };
    // Filled by the one-pass cases, which have to precede the two-pass cases in the table. A
    // missing key would read as 0, and the comparison below would then fail.
    std::map<int, double> one_pass_plain;
    for (const Case& k : cases) {
        DecodeOptions opt;
        opt.setup = [&](j_decompress_ptr c) {
            c->quantize_colors = TRUE;
            c->desired_colors = k.colors;
            c->two_pass_quantize = k.two_pass;
            c->dither_mode = k.dither;
        };
        const Decoded d = decode_pixels(jpg, opt, 7);
        ASSERT_EQ(d.error, 0) << d.error_text;
        // Quantized output has one sample per pixel, the palette index, so it needs apply_colormap
        // before it can be compared with the source.
        ASSERT_EQ(d.pixels.comps, 1);
        ASSERT_LE(int(d.colormap[0].size()), k.colors);
        const double mae = mean_abs_error(apply_colormap(d), src);
        EXPECT_LT(mae, k.bound) << k.colors << " colours, two-pass " << k.two_pass << ", dither "
                                << k.dither << " (unquantized " << base << ")";
        if (!k.two_pass && k.dither == JDITHER_NONE) one_pass_plain[k.colors] = mae;
        if (k.two_pass && k.dither == JDITHER_NONE) {
            // A palette fitted to the picture must beat the fixed grid of the same size when
            // neither is dithered.
            EXPECT_LT(mae, one_pass_plain[k.colors]);
        }
    }
}

// Buffered-image mode switches quantizers between output passes; a caller map installed with
// jpeg_new_colormap is used from the next pass on, with no answer cached for the old map.
TEST(QuantizedDecodeTest, BufferedModeSwitchesQuantizers) {
    const Image src = make_test_image(96, 64, 5);
    CoefImage coefs;
    std::string why;
    ASSERT_TRUE(parse_baseline(stb_encode_jpeg(src, 90), &coefs, &why)) << why;
    // The coefficients are rewritten as a file of several scans, so that the output passes below
    // can name different scans of one image.
    const auto jpg = write_jpeg(coefs, successive_script(3), WriteOptions{true, 0, {}});

    std::vector<uint8_t> rows[3];
    // A 3 x 3 x 3 grid of the values 0, 127 and 254, with red changing fastest. Entry 14 has
    // digits 2, 1, 1 and so is 254, 127, 127.
    for (int i = 0; i < 27; ++i) {
        rows[0].push_back(uint8_t((i % 3) * 127));
        rows[1].push_back(uint8_t((i / 3 % 3) * 127));
        rows[2].push_back(uint8_t((i / 9) * 127));
    }
    jpeg_sample* caller_map[3] = {rows[0].data(), rows[1].data(), rows[2].data()};

    Decompressor d;
    std::vector<uint8_t> img(size_t(96) * 64);
    std::vector<jpeg_sample*> lines;
    for (int y = 0; y < 64; ++y) lines.push_back(img.data() + size_t(y) * 96);
    Decoded plain = decode_pixels(jpg);
    ASSERT_EQ(plain.error, 0);
    // Runs one complete output pass into img, overwriting the previous one. Quantizer settings
    // have to be changed between calls, because they take effect when jpeg_start_output begins the
    // next pass.
    auto read_pass = [&](int scan) {
        jpeg_start_output(&d.cinfo, scan);
        // One call may return fewer rows than asked for, so output_scanline decides where the next
        // rows go and when the pass ends.
        while (d.cinfo.output_scanline < d.cinfo.output_height)
            jpeg_read_scanlines(&d.cinfo, lines.data() + d.cinfo.output_scanline, 64);
        jpeg_finish_output(&d.cinfo);
    };
    int colors[4] = {};
    bool nearest_in_caller_map = true;
    ASSERT_EQ(catch_error(d.trap,
                          [&] {
                              d.source(jpg, Feed::kMemory);
                              jpeg_read_header(&d.cinfo, TRUE);
                              d.cinfo.buffered_image = TRUE;
                              d.cinfo.quantize_colors = TRUE;
                              // In buffered-image mode each kind of quantizer used later has to be
                              // announced before jpeg_start_decompress, which sets them up.
                              d.cinfo.enable_one_pass_quant = TRUE;
                              d.cinfo.enable_two_pass_quant = TRUE;
                              d.cinfo.enable_external_quant = TRUE;
                              d.cinfo.desired_colors = 64;
                              d.cinfo.dither_mode = JDITHER_NONE;
                              jpeg_start_decompress(&d.cinfo);
                              // The whole file is read before the first pass, so each pass shows
                              // the final coefficients. The comparison with the plain decode below
                              // depends on this.
                              while (jpeg_consume_input(&d.cinfo) != JPEG_REACHED_EOI) {}
                              read_pass(1);  // one-pass map: 4 x 4 x 4
                              colors[0] = d.cinfo.actual_colors;
                              // A null colormap tells the library to make its own map. Left in
                              // place, the one-pass map would be taken as one to reuse.
                              d.cinfo.colormap = nullptr;
                              d.cinfo.two_pass_quantize = TRUE;
                              read_pass(2);  // prescan, then the median-cut map
                              colors[1] = d.cinfo.actual_colors;
                              // The map and its size have to be in place before jpeg_new_colormap,
                              // which hands them to the quantizer. The call comes between two
                              // output passes.
                              d.cinfo.colormap = caller_map;
                              d.cinfo.actual_colors = 27;
                              jpeg_new_colormap(&d.cinfo);
                              read_pass(3);
                              colors[2] = d.cinfo.actual_colors;
                              // Without dithering the quantizer sees the same colours as the plain
                              // decode, so each index can be predicted. An answer still cached for
                              // the median-cut map would show up here as a mismatch. The break
                              // leaves the inner loop and the flag in the condition ends the outer
                              // one.
                              for (int y = 0; y < 64 && nearest_in_caller_map; ++y)
                                  for (int x = 0; x < 96; ++x) {
                                      const uint8_t* p = &plain.pixels.px[(size_t(y) * 96 + x) * 3];
                                      if (img[size_t(y) * 96 + x] !=
                                          nearest_to_cell(d.cinfo, p[0], p[1], p[2])) {
                                          nearest_in_caller_map = false;
                                          break;
                                      }
                                  }
                              // Clearing the pointer drops the caller's map, so the last pass
                              // returns to the one-pass grid. Scan 3 can be output again because
                              // its coefficients are still held.
                              d.cinfo.colormap = nullptr;
                              d.cinfo.two_pass_quantize = FALSE;
                              read_pass(3);
                              colors[3] = d.cinfo.actual_colors;
                              jpeg_finish_decompress(&d.cinfo);
                          }),
              0)
        << d.trap.text;
    EXPECT_EQ(colors[0], 64);
    EXPECT_LE(colors[1], 64);
    // More than half of the requested 64 shows that the median cut really divided the colours.
    EXPECT_GT(colors[1], 32);
    EXPECT_EQ(colors[2], 27);
    EXPECT_TRUE(nearest_in_caller_map);
    EXPECT_EQ(colors[3], 64);

    // A caller map needs external quantization enabled in advance.
    Decompressor e;
    EXPECT_EQ(catch_error(e.trap,
                          [&] {
                              e.source(jpg, Feed::kMemory);
                              jpeg_read_header(&e.cinfo, TRUE);
                              e.cinfo.buffered_image = TRUE;
                              e.cinfo.quantize_colors = TRUE;
                              jpeg_start_decompress(&e.cinfo);
                              e.cinfo.colormap = caller_map;
                              e.cinfo.actual_colors = 27;
                              jpeg_new_colormap(&e.cinfo);
                          }),
              JERR_MODE_CHANGE);
}

}  // namespace
