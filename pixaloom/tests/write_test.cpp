// Writing end to end: every colour type and depth, plain and interlaced, under every filter
// setting, decoded by the suite's reader, libspng and stb_image; the filter choice against a
// recomputation; every chunk read back; the writer's byte-level cases, messages and misuse.
#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "pngpriv.h"
#include "suite/test_support.h"
#include "tests/support/png_builder.h"
#include "tests/support/png_reader.h"
#include "tests/support/png_writer.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace {

using namespace pngtest;

// Half smooth, half noise, so that every filter wins somewhere.
Image test_image(Format f, uint32_t w, uint32_t h, int interlace, suite::test::Rng& rng) {
    // The random image supplies the noise. The loop below then overwrites the first half of its
    // bytes with a slow ramp, so the smooth part covers the upper rows and the lower rows keep
    // their noise.
    Image img = random_image(f, w, h, interlace, rng);
    const size_t last = img.row_size() - 1;
    // Mask that keeps the used high bits of a row's last byte. Three pixels of 1 bit use 3 bits,
    // so the shift is (8 - 3) % 8 = 5 and the mask 0xe0. When a row fills its last byte the outer
    // % 8 turns a shift of 8 into 0 and the mask stays 0xff.
    const uint8_t pad = uint8_t(0xff << ((8 - (size_t(w) * img.pixel_depth()) % 8) % 8));
    for (size_t i = 0; i < img.rows.size() / 2; ++i) {
        // Rises by one every five bytes with a small ripple of period three: bytes 0 to 5 are 0,
        // 1, 2, 0, 1, 3. Neighbouring bytes stay close, which favours the predicting filters.
        img.rows[i] = uint8_t(i / 5 + (i % 3));
        // The ramp also writes into the unused bits at the end of a sub-byte row. They are cleared
        // because the tests compare whole bytes of decoded rows with these rows, and stray bits
        // there would count as differences.
        if (i % img.row_size() == last) img.rows[i] &= pad;
    }
    return img;
}

// Filter settings of the table: the five single filters, all five, the default, weighted.
enum Filters { kNone, kSub, kUp, kAvg, kPaeth, kAllFive, kDefault, kWeighted, kFilterSettings };

// What setup_case needs, handed through the void pointer of the write helpers. The palette has 256
// entries so that it covers an 8-bit index, and shallower images use only its front.
struct Case {
    // One of the Filters values above. kDefault makes setup_case leave the filter setting alone.
    int filters;
    png_color palette[256];
};

void setup_case(png_struct* png, png_info* info, void* context) {
    auto* c = static_cast<Case*>(context);
    // The palette length follows the depth, 16 entries at 4 bits for instance, so whatever index
    // the random pixels hold has an entry.
    if (png_get_color_type(png, info) == 3)
        png_set_PLTE(png, info, c->palette, 1 << png_get_bit_depth(png, info));
    // The first five enumerators have the values 0 to 4, which are the PNG filter type numbers, so
    // the setting is passed on unchanged. Reordering the enum or inserting before kPaeth would
    // break this.
    if (c->filters <= kPaeth) {
        png_set_filter(png, 0, c->filters);
    } else if (c->filters == kAllFive || c->filters == kWeighted) {
        png_set_filter(png, 0, all_filters);
    }
    // The weighted setting gets here with all five filters already allowed by the branch above.
    // The weights and costs then only alter which of them is chosen, so the decoded pixels must be
    // the same as under any other setting.
    if (c->filters == kWeighted) {
        const double weights[3] = {0.5, 0.7, 1.3};
        const double costs[5] = {1.0, 1.5, 1.0, 2.0, 1.2};
        png_set_filter_heuristics(png, filter_heuristic_weighted, 3, weights, costs);
    }
}

// libspng's decode in the file's own layout.
bool spng_decode(const Bytes& file, Bytes* out) {
    // The context borrows the file's buffer, so the file must outlive it. Both outcomes fall
    // through to the one spng_ctx_free, which is why failures are carried in ok and not returned
    // early.
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.data(), file.size());
    size_t size = 0;
    // The raw format keeps the file's own depth and big-endian 16-bit samples, so the result can
    // be compared byte for byte with Image::rows without conversion.
    bool ok = spng_decoded_image_size(ctx, SPNG_FMT_RAW, &size) == 0;
    if (ok) {
        out->assign(size, 0);
        ok = spng_decode_image(ctx, out->data(), size, SPNG_FMT_RAW, 0) == 0;
    }
    spng_ctx_free(ctx);
    return ok;
}

// What stb_image makes of the image: samples below 8 bits scaled to 8, palette entries as
// RGB, 16-bit samples as host-order values (returned here as their bytes).
Bytes stb_expected(const Image& img, const png_color* palette) {
    Bytes out;
    const int pd = img.pixel_depth();
    for (uint32_t y = 0; y < img.height; ++y) {
        const uint8_t* row = img.rows.data() + size_t(y) * img.row_size();
        if (img.color == 3) {
            for (uint32_t x = 0; x < img.width; ++x) {
                // At 8 bits the byte is the index itself, and at lower depths get_px takes it out
                // of the packed row. The caller's palette must reach the largest index in the
                // image, as no bound is checked here.
                const unsigned i = pd == 8 ? row[x] : get_px(row, x, pd);
                out.push_back(palette[i].red);
                out.push_back(palette[i].green);
                out.push_back(palette[i].blue);
            }
        } else if (img.depth < 8) {
            // The factor 255 / (2^depth - 1) is exact for the three depths: 255 for 1 bit, 85 for
            // 2 bits and 17 for 4 bits. A 2-bit sample of 2 becomes 170, and the largest sample
            // becomes 255 at each depth.
            for (uint32_t x = 0; x < img.width; ++x)
                out.push_back(uint8_t(get_px(row, x, pd) * (255 / ((1 << pd) - 1))));
        } else if (img.depth == 8) {
            out.insert(out.end(), row, row + img.row_size());
        } else {
            // PNG stores the high byte first. Bytes 0x12 0x34 make the value 0x1234, and memcpy
            // then lays it out as this machine stores it, which is how the 16-bit buffer from
            // stb_image looks when read as bytes.
            for (size_t i = 0; i < img.row_size(); i += 2) {
                const uint16_t v = uint16_t((row[i] << 8) | row[i + 1]);
                uint8_t b[2];
                std::memcpy(b, &v, 2);
                out.push_back(b[0]);
                out.push_back(b[1]);
            }
        }
    }
    return out;
}

// Decodes with stb_image into plain bytes for comparison with stb_expected. A failed decode gives
// an empty result, which differs from the expected bytes of an image that has pixels, so the
// caller's comparison reports it.
Bytes stb_decode(const Bytes& file, int depth) {
    int w, h, n;
    Bytes out;
    if (depth == 16) {
        // A requested channel count of 0 keeps the channels the image has, and n receives that
        // count. The byte total below depends on it.
        uint16_t* p = stbi_load_16_from_memory(file.data(), int(file.size()), &w, &h, &n, 0);
        if (!p) return out;
        const auto* b = reinterpret_cast<const uint8_t*>(p);
        // The factor 2 turns a count of 16-bit samples into bytes. The size is worked out in
        // size_t because w is converted before the first multiplication.
        out.assign(b, b + size_t(w) * h * n * 2);
        stbi_image_free(p);
    } else {
        uint8_t* p = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 0);
        if (!p) return out;
        out.assign(p, p + size_t(w) * h * n);
        stbi_image_free(p);
    }
    return out;
}

// Writes each format under four combinations of interlacing and row delivery, at 33 widths, and
// has three independent decoders agree on the pixels. The writer's own reader is not enough by
// itself, since a mistake shared by both sides would cancel out.
TEST(WriteTest, EveryFormatDecodesToTheSamplesWritten) {
    suite::test::Rng rng(55);
    Case c{};
    // Filling three bytes from red relies on red, green and blue lying next to each other in
    // png_color.
    for (auto& p : c.palette) rng.fill(&p.red, 3);
    const struct {
        int interlace;
        RowMode mode;
    } kModes[] = {{0, RowMode::kImage},
                  {1, RowMode::kImage},
                  {1, RowMode::kCallerPasses},
                  {1, RowMode::kRowByRow}};
    for (const Format f : kFormats) {
        for (const auto& m : kModes) {
            // Widths 1 to 33 go through every count of leftover bits in a packed row. They also
            // include images so narrow that some interlace passes hold no pixels: the second pass
            // starts at column 4, so widths up to 4 leave it empty.
            for (uint32_t w = 1; w <= 33; ++w) {
                // Heights vary between 1 and 11 out of step with the width: width 1 gives 6 rows,
                // width 2 gives 11 and width 11 gives a single row.
                const uint32_t h = 1 + (w * 5) % 11;
                const Image img = test_image(f, w, h, m.interlace, rng);
                // Every filter setting meets every format and mode across the widths.
                c.filters = int((w + f.depth + f.color) % kFilterSettings);
                // There are eight filter settings and the choice moves on by one with each width,
                // so 33 widths go round the cycle four times. RGB at 8 bits starts with (1 + 8 +
                // 2) % 8 = 3, the averaging filter.
                const Written out = write_image(img, setup_case, &c, m.mode);
                const std::string what = "color " + std::to_string(f.color) + " depth " +
                                         std::to_string(f.depth) + " width " + std::to_string(w) +
                                         " interlace " + std::to_string(m.interlace) + " mode " +
                                         std::to_string(int(m.mode)) + " filters " +
                                         std::to_string(c.filters);
                ASSERT_TRUE(out.ok) << what << ": " << out.messages.error;
                // The streamed operand is evaluated only when the assertion fails, so warnings[0]
                // is read only if there is a warning.
                ASSERT_TRUE(out.messages.warnings.empty()) << what << out.messages.warnings[0];
                const Result r = read_png(out.file);
                ASSERT_TRUE(r.ok) << what << ": " << r.messages.error;
                ASSERT_EQ(r.pixels, img.rows) << what;
                Bytes spng;
                ASSERT_TRUE(spng_decode(out.file, &spng)) << what;
                ASSERT_EQ(spng, img.rows) << what;
                // The expected bytes are built from the source image and not from another
                // decoder's output, so this check stands apart from the two before it.
                ASSERT_EQ(stb_decode(out.file, f.depth), stb_expected(img, c.palette)) << what;
                for (const auto& chunk : chunks_of(out.file)) ASSERT_TRUE(chunk.crc_ok) << what;
            }
        }
    }
}

}  // namespace

namespace {

// The unfiltered rows of the image as the file stores them, pass by pass.
std::vector<std::vector<Bytes>> stored_rows(const Image& img) {
    // The outer vector is split by pass because the filters restart with each pass: its first row
    // has no row above it, even though the file stores rows of the previous pass just before.
    std::vector<std::vector<Bytes>> passes;
    if (!img.interlace) {
        // A plain image counts as one pass holding all its rows, which lets the caller use the
        // same loops for both kinds.
        passes.emplace_back();
        for (uint32_t y = 0; y < img.height; ++y) {
            const auto* r = img.rows.data() + size_t(y) * img.row_size();
            passes.back().emplace_back(r, r + img.row_size());
        }
        return passes;
    }
    for (int p = 0; p < 7; ++p) passes.push_back(pass_rows_of(img, p));
    return passes;
}

// The measure by which the writer ranks filters: each byte is read as a signed difference and its
// size is added up. A byte of 3 counts 3, and 253 also counts 3, being -3. The sum starts at index
// 1 because index 0 holds the filter type and is not part of the row.
unsigned sum_of(const Bytes& filtered) {
    unsigned s = 0;
    for (size_t i = 1; i < filtered.size(); ++i)
        s += filtered[i] <= 127 ? filtered[i] : 256 - filtered[i];
    return s;
}

// Works out the choice afresh with slow, simple code. For each stored row it builds all five
// candidates, takes the smallest sum and requires both the filter type and the filtered bytes in
// the file to match.
TEST(WriteTest, EachRowTakesTheFilterOfTheSmallestSum) {
    suite::test::Rng rng(7);
    Case c{};
    c.filters = kAllFive;
    // Pixel sizes 1 to 8 bytes; rows long enough for the fast kernels' early stop.
    const Format formats[] = {{0, 8}, {0, 16}, {2, 8}, {6, 8}, {4, 16}, {2, 16}, {6, 16}, {0, 4}};
    for (const Format f : formats) {
        for (const uint32_t w : {1u, 7u, 40u, 700u}) {
            for (const int interlace : {0, 1}) {
                const Image img = test_image(f, w, 9, interlace, rng);
                const Written out = write_image(img, setup_case, &c);
                ASSERT_TRUE(out.ok) << out.messages.error;
                const Bytes data = inflate_idat(out.file);
                // Filters look back by whole bytes. Pixels smaller than a byte use a distance of
                // 1, and RGB at 16 bits uses 6.
                const size_t bpp = img.pixel_depth() >= 8 ? size_t(img.pixel_depth() / 8) : 1;
                // Position in the inflated image data. It advances by the filter byte plus the
                // row, and must land exactly on the end after the last pass.
                size_t at = 0;
                for (const auto& pass : stored_rows(img)) {
                    // Declared inside the pass loop so that the first row of each pass is filtered
                    // with no row above. Carrying it over from the pass before would give other
                    // candidates, and rows of another length.
                    const Bytes* prev = nullptr;
                    for (const auto& row : pass) {
                        int best = 0;
                        unsigned best_sum = 0;
                        Bytes best_row;
                        for (int type = 0; type < 5; ++type) {
                            Bytes cand;
                            filter_row(type, row.data(), prev ? prev->data() : nullptr, row.size(),
                                       bpp, cand);
                            const unsigned s = sum_of(cand);
                            // The strict comparison keeps the lowest type number when sums tie. An
                            // all-zero first row gives a sum of 0 for each filter, so None is
                            // expected. The type == 0 test seeds best_sum with the first
                            // candidate.
                            if (type == 0 || s < best_sum) {
                                best = type;
                                best_sum = s;
                                best_row = cand;
                            }
                        }
                        // Has to come before data[at] and the std::equal below, which would
                        // otherwise read past the end if the writer produced too little data.
                        ASSERT_LE(at + row.size() + 1, data.size());
                        ASSERT_EQ(data[at], best) << "width " << w << " depth " << f.depth;
                        ASSERT_TRUE(
                            std::equal(best_row.begin(), best_row.end(), data.begin() + long(at)));
                        at += row.size() + 1;
                        // Points at the unfiltered row inside the vector that the range loop keeps
                        // alive. Filters predict from original bytes, so the filtered candidate
                        // must not be used here.
                        prev = &row;
                    }
                }
                // Catches extra bytes after the last row, which the comparisons inside the loop
                // would not notice.
                EXPECT_EQ(at, data.size());
            }
        }
    }
}

TEST(WriteTest, FilterSettings) {
    suite::test::Rng rng(8);
    const Image img = test_image({2, 8}, 20, 6, 0, rng);
    struct Setting {
        void (*setup)(png_struct*, png_info*, void*);
        std::vector<int> allowed;  // filter types that may appear
    };
    // The third argument of png_set_filter is either one filter number, as 3 for averaging, or a
    // mask with one bit per filter starting at 0x08. So 0x18 allows None and Sub, while 6 is
    // neither a valid number nor a mask and ends up as None.
    const Setting settings[] = {
        // A palette or sub-byte image would get None alone; RGB gets all five.
        {[](png_struct*, png_info*, void*) {}, {0, 1, 2, 3, 4}},
        {[](png_struct* png, png_info*, void*) { png_set_filter(png, 0, 3); }, {3}},
        {[](png_struct* png, png_info*, void*) { png_set_filter(png, 0, 0x18); }, {0, 1}},
        {[](png_struct* png, png_info*, void*) { png_set_filter(png, 0, 6); }, {0}},
    };
    for (const auto& s : settings) {
        const Written out = write_image(img, s.setup);
        ASSERT_TRUE(out.ok) << out.messages.error;
        const Bytes data = inflate_idat(out.file);
        std::set<int> seen;
        // Each stored row starts with its filter type. With 20 RGB pixels a row is 60 bytes, so
        // the types lie at 0, 61, 122 and so on, six in all.
        for (size_t at = 0; at < data.size(); at += img.row_size() + 1) seen.insert(data[at]);
        // Only that no other type appears is checked. An allowed filter that does not win any row
        // is no failure.
        for (const int t : seen) {
            EXPECT_NE(std::find(s.allowed.begin(), s.allowed.end(), t), s.allowed.end()) << t;
        }
        EXPECT_EQ(read_png(out.file).pixels, img.rows);
    }
    // Palette images and sub-byte depths default to None on every row.
    for (const Format f : {Format{3, 8}, Format{0, 4}}) {
        // The palette stays all zero, since only the filter bytes are looked at. kDefault makes
        // setup_case set the palette where needed but leave the filters untouched.
        Case c{};
        c.filters = kDefault;
        const Image p = test_image(f, 30, 6, 0, rng);
        const Written out = write_image(p, setup_case, &c);
        const Bytes data = inflate_idat(out.file);
        for (size_t at = 0; at < data.size(); at += p.row_size() + 1) EXPECT_EQ(data[at], 0);
    }
    // Filter types 5 to 7 warn and mean None.
    const Written bad =
        write_image(img, [](png_struct* png, png_info*, void*) { png_set_filter(png, 0, 7); });
    EXPECT_TRUE(bad.has_warning("Unknown row filter for method 0"));
    // Method 64 is for MNG streams and was not permitted here, so the call is an error and not
    // just a warning.
    const Written method = write_image(
        img, [](png_struct* png, png_info*, void*) { png_set_filter(png, 64, all_filters); });
    EXPECT_EQ(method.messages.error, "Unknown custom filter method");
}

// Shows what happens when a filter that needs the row above is asked for once rows are already
// out. The rows are written by hand in after_info, so the setting can change between the first and
// the second.
TEST(WriteTest, FilterAddedAfterTheRowsStarted) {
    suite::test::Rng rng(9);
    const Image img = test_image({0, 8}, 12, 4, 0, rng);
    WriteJob job;
    job.image = &img;
    job.mode = RowMode::kNoRows;
    job.context = const_cast<Image*>(&img);
    // Only None and Sub are allowed at the start. Neither needs the row above, so no copy of the
    // first row is there when Up is asked for later.
    job.setup = [](png_struct* png, png_info*, void*) { png_set_filter(png, 0, 0x18); };
    // After the first row Up has no previous row to work from: refused, None alone stays.
    job.after_info = [](png_struct* png, png_info*, void* context) {
        // The image arrives through the job's context pointer. The const_cast above only satisfies
        // its type, as the image is just read.
        const Image& im = *static_cast<const Image*>(context);
        png_write_row(png, im.rows.data());
        png_set_filter(png, 0, 2);
        // Looks at the writer's internal mask right after the call, before another row can hide
        // what the refusal left behind.
        EXPECT_EQ(png->allowed_filters, filter_none);
        for (uint32_t y = 1; y < im.height; ++y) {
            png_write_row(png, im.rows.data() + y * im.row_size());
        }
    };
    const Written out = write_png(job);
    ASSERT_TRUE(out.ok) << out.messages.error;
    EXPECT_EQ(out.messages.warnings,
              std::vector<std::string>{"Can't add Up filter after starting"});
    const Bytes data = inflate_idat(out.file);
    // Starts at the second row because the first was written while None and Sub were both allowed.
    // Rows hold 12 bytes, so the filter bytes checked are at 13, 26 and 39.
    for (size_t at = img.row_size() + 1; at < data.size(); at += img.row_size() + 1) {
        EXPECT_EQ(data[at], 0);
    }
    EXPECT_EQ(read_png(out.file).pixels, img.rows);
}

}  // namespace

namespace {

// png_write_png's transformations: the caller's layout of each row, made from the file's.
struct TransformCase {
    // One request flag with the function that undoes its effect. The test starts from the rows the
    // file should hold, derives the caller's rows with to_caller, and expects the writer's
    // transformation to lead back to the start.
    const char* name;
    Format format;
    int requests;
    // Can differ from the pixel size in the file: RGB with a filler byte is 32 bits for the caller
    // and 24 in the file. The test sizes the caller's rows with it.
    int caller_pixel_bits;  // caller's bits per pixel
    // Works on one full-width row. It must write the whole caller row except for bits it leaves at
    // the zero the buffer starts with.
    void (*to_caller)(const uint8_t* file_row, uint8_t* caller_row, uint32_t width);
    // Zero means that the case sets no sBIT chunk.
    uint8_t sbit = 0;  // gray significant bits, with request_shift
};

const TransformCase kTransformCases[] = {
    {"invert mono",
     {0, 8},
     request_invert_mono,
     8,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) c[x] = uint8_t(255 - f[x]);
     }},
    {"packing",
     {0, 1},
     request_packing,
     8,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         // Unpacks to one byte per pixel with the value 0 or 1. The samples are not scaled to 0
         // and 255, because packing takes the low bits of each byte.
         for (uint32_t x = 0; x < w; ++x) c[x] = uint8_t(get_px(f, x, 1));
     }},
    {"packswap",
     {0, 2},
     request_packswap,
     2,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             // The caller's order puts the first pixel in the lowest bits. Pixel 1 lands in bits 2
             // and 3 of byte 0, where the file keeps it in bits 4 and 5.
             const size_t bit = size_t(x) * 2;
             // Clears the two bits and then sets them, so the neighbours already stored in the
             // same byte are kept.
             c[bit >> 3] =
                 uint8_t((c[bit >> 3] & ~(3u << (bit & 7))) | (get_px(f, x, 2) << (bit & 7)));
         }
     }},
    {"swap alpha",
     {6, 8},
     request_swap_alpha,
     32,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             // Alpha moves to the front: the file's R G B A becomes A R G B for the caller.
             c[4 * x] = f[4 * x + 3];
             std::memcpy(c + 4 * x + 1, f + 4 * x, 3);
         }
     }},
    {"filler after",
     {2, 8},
     request_strip_filler_after,
     32,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             std::memcpy(c + 4 * x, f + 3 * x, 3);
             // The filler has a value that would stand out: if it slipped into the file, the
             // pixels read back would differ.
             c[4 * x + 3] = 0xee;
         }
     }},
    {"filler before",
     {2, 16},
     request_strip_filler_before,
     64,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             // At 16 bits the filler is a whole sample, so two bytes go in front of the six colour
             // bytes.
             c[8 * x] = c[8 * x + 1] = 0x77;
             std::memcpy(c + 8 * x + 2, f + 6 * x, 6);
         }
     }},
    {"bgr",
     {2, 8},
     request_bgr,
     24,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             c[3 * x] = f[3 * x + 2];
             c[3 * x + 1] = f[3 * x + 1];
             c[3 * x + 2] = f[3 * x];
         }
     }},
    {"swap endian",
     {0, 16},
     request_swap_endian,
     16,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             c[2 * x] = f[2 * x + 1];
             c[2 * x + 1] = f[2 * x];
         }
     }},
    {"invert alpha",
     {4, 8},
     request_invert_alpha,
     16,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             c[2 * x] = f[2 * x];
             // Only the alpha byte is inverted, the gray byte before it is copied unchanged.
             c[2 * x + 1] = uint8_t(255 - f[2 * x + 1]);
         }
     }},
    // 5 significant bits repeated down: the file holds v << 3 | v >> 2 of the caller's v.
    {"shift",
     {0, 8},
     request_shift,
     8,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         // Takes back the 5-bit value from its expanded form. The file byte 0xad gives 21, and 21
         // << 3 | 21 >> 2 is 168 | 5 = 173, which is 0xad again.
         for (uint32_t x = 0; x < w; ++x) c[x] = uint8_t(f[x] >> 3);
     },
     5},
};

void set_sbit(png_struct* png, png_info* info, void* context) {
    const auto* t = static_cast<const TransformCase*>(context);
    // Cases without a shift skip the call, so no sBIT chunk turns up in their files. Setting the
    // gray field alone is enough because the shift case is a gray image.
    if (t->sbit) {
        png_color8 sbit{};
        sbit.gray = t->sbit;
        png_set_sBIT(png, info, &sbit);
    }
}

TEST(WriteTest, WritePngTransformsTheCallersRows) {
    suite::test::Rng rng(10);
    for (const auto& t : kTransformCases) {
        for (const int interlace : {0, 1}) {
            Image img = test_image(t.format, 13, 5, interlace, rng);
            if (t.sbit) {
                // Makes each byte one that 5 bits can expand to, by repeating the top three bits
                // at the bottom: 0xb7 becomes 0xb0 | 5 = 0xb5. Without this the random low bits
                // would be lost in to_caller and the file could not match img.rows.
                for (auto& v : img.rows) v = uint8_t((v & 0xf8) | (v >> 5));
            }
            // Rounded up to whole bytes: 13 pixels of 2 bits are 26 bits and take 4 bytes.
            // Converting the width to size_t first keeps the product out of 32-bit arithmetic.
            const size_t caller_size = (size_t(img.width) * t.caller_pixel_bits + 7) / 8;
            // Zeroed because the packswap case reads a byte before changing it, and the unused
            // bits of the last byte are not written at all.
            Bytes caller(caller_size * img.height, 0);
            // The caller's rows are full image rows for interlaced images as well. Picking the
            // pixels of each pass is left to the writer, so the transformation has to work
            // together with that step.
            for (uint32_t y = 0; y < img.height; ++y) {
                t.to_caller(img.rows.data() + y * img.row_size(), caller.data() + y * caller_size,
                            img.width);
            }
            WriteJob job;
            job.image = &img;
            job.caller_rows = &caller;
            job.caller_row_size = caller_size;
            job.mode = RowMode::kPng;
            job.requests = t.requests;
            job.setup = set_sbit;
            // The table entry is const and the context pointer is not. set_sbit turns it back into
            // a const pointer and only reads it.
            job.context = const_cast<TransformCase*>(&t);
            const Written out = write_png(job);
            ASSERT_TRUE(out.ok) << t.name << ": " << out.messages.error;
            EXPECT_TRUE(out.messages.warnings.empty()) << t.name;
            EXPECT_EQ(read_png(out.file).pixels, img.rows) << t.name << " interlace " << interlace;
            Bytes spng;
            ASSERT_TRUE(spng_decode(out.file, &spng)) << t.name;
            EXPECT_EQ(spng, img.rows) << t.name;
            // No palette is needed, since none of the table's formats has colour type 3.
            EXPECT_EQ(stb_decode(out.file, t.format.depth), stb_expected(img, nullptr)) << t.name;
        }
    }
}

}  // namespace

namespace {

// Reads a whole file with unknown chunks kept, then lets inspect look at the record.
Result read_all(const Bytes& file, Setup inspect, void* context) {
    // Unknown chunks have to be kept explicitly for inspect to find them in the record. The empty
    // list makes the setting general and not tied to particular chunk names.
    return read_png_with(
        file,
        [](png_struct* png, png_info*, void*) {
            png_set_keep_unknown_chunks(png, keep_always, nullptr, 0);
        },
        nullptr, inspect, context);
}

Bytes profile_bytes(uint32_t size) {
    Bytes p(size);
    for (uint32_t i = 0; i < size; ++i) p[i] = uint8_t(i * 7);
    // An ICC profile starts with its own size as a big-endian 32-bit number, so 300 is stored as
    // 00 00 01 2c over the pattern's first bytes. The size must be at least 4 for this to fit.
    png_save_uint_32(p.data(), size);
    return p;
}

// The compression value selects the chunk type: -1 gives tEXt, 0 zTXt, 1 a plain iTXt and 2 a
// compressed iTXt. The entry only points at the strings, so they must stay valid while it is in
// use; the literals passed in this suite do.
png_text make_text(int compression, const char* key, const char* text, const char* lang = nullptr,
                   const char* lang_key = nullptr) {
    png_text t{};
    t.compression = compression;
    t.key = const_cast<char*>(key);
    t.text = const_cast<char*>(text);
    t.lang = const_cast<char*>(lang);
    t.lang_key = const_cast<char*>(lang_key);
    return t;
}

// Fills the record with a value for each chunk that inspect_every_chunk checks later. The two
// functions go together: a number changed here has to change there as well. It expects a 4-bit
// palette image.
void set_every_chunk(png_struct* png, png_info* info, void*) {
    static png_color palette[16];
    for (int i = 0; i < 16; ++i) palette[i] = {uint8_t(i * 16), uint8_t(255 - i), uint8_t(i)};
    png_set_PLTE(png, info, palette, 16);
    // Gamma and chromaticities are fixed-point numbers scaled by 100000, so 45455 stands for
    // 0.45455 and the white point x below, 31270, for 0.3127.
    png_set_gAMA_fixed(png, info, 45455);
    png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    const Bytes profile = profile_bytes(300);
    png_set_iCCP(png, info, "test profile", 0, profile.data(), 300);
    png_color8 sbit{6, 7, 5, 0, 0};
    png_set_sBIT(png, info, &sbit);
    // Shorter than the palette on purpose. PNG allows it and treats the remaining 13 entries as
    // opaque, and the reader must give back exactly three values.
    const uint8_t alpha[3] = {0, 128, 255};
    png_set_tRNS(png, info, alpha, 3, nullptr);
    png_color16 bg{};
    // The index has to lie inside the 16-entry palette.
    bg.index = 9;
    png_set_bKGD(png, info, &bg);
    // A histogram carries one frequency for each palette entry, so its length has to follow the 16
    // set above.
    uint16_t hist[16];
    for (int i = 0; i < 16; ++i) hist[i] = uint16_t(i * 1000);
    png_set_hIST(png, info, hist);
    // A negative offset and one beyond 16 bits show that both are stored as signed 32-bit numbers.
    png_set_oFFs(png, info, -5, 70000, 1);
    png_set_pHYs(png, info, 2835, 5670, 1);
    // The calibration parameters are kept as text and not as numbers, so the reader must return
    // "-2e3" letter for letter. The same holds for the sCAL values below.
    char p0[] = "1.5", p1[] = "-2e3";
    char* params[] = {p0, p1};
    png_set_pCAL(png, info, "calibration", -10, 1000, 0, 2, "kg", params);
    png_set_sCAL_s(png, info, 1, "0.25", "1.5e2");
    // Second 60 is a leap second and the largest value the writer accepts. Together with 29
    // February it sits on the edge of what a valid time may hold.
    png_time t{2024, 2, 29, 23, 59, 60};
    png_set_tIME(png, info, &t);
    // The entries list red, green, blue, alpha and frequency. The samples follow the palette's
    // depth, one byte or two, but the frequency has 16 bits in both, hence 65535 in the 8-bit
    // palette.
    png_splt_entry e8[2] = {{1, 2, 3, 4, 5}, {250, 251, 252, 253, 65535}};
    png_splt_entry e16[1] = {{1000, 2000, 3000, 4000, 5000}};
    png_splt splt[2] = {{const_cast<char*>("eight"), 8, e8, 2},
                        {const_cast<char*>("sixteen"), 16, e16, 1}};
    png_set_sPLT(png, info, splt, 2);
    const png_text texts[] = {make_text(-1, "Title", "plain text"),
                              make_text(0, "Comment", "compressed text, compressed text"),
                              make_text(1, "Author", "international", "en-GB", "Autor"),
                              make_text(2, "Description", "compressed international", "fr", "")};
    png_set_text(png, info, texts, 4);
    const uint8_t d1[3] = {1, 2, 3}, d2[2] = {4, 5}, d3[1] = {6};
    png_unknown_chunk unknown[3] = {{"prVt", const_cast<uint8_t*>(d1), 3, 0},
                                    {"maPs", const_cast<uint8_t*>(d2), 2, 0},
                                    {"laTe", const_cast<uint8_t*>(d3), 1, 0}};
    png_set_unknown_chunks(png, info, unknown, 3);
    // The location says which part of the file the chunk belongs to: before the palette for the
    // first, between palette and image data for the second, after the image data for the third.
    // The test compares the resulting order.
    png_set_unknown_chunk_location(png, info, 0, seen_ihdr);
    png_set_unknown_chunk_location(png, info, 1, seen_ihdr | seen_plte);
    png_set_unknown_chunk_location(png, info, 2, after_idat);
}

// Runs when the image data is already out, so these texts can only go behind it. They are added to
// the four set before the image, which must not be written a second time.
void add_late_text(png_struct* png, png_info* info, void*) {
    const png_text late[] = {make_text(-1, "Late", "after the image"),
                             make_text(0, "Late zip", "after the image, compressed"),
                             make_text(2, "Late intl", "after the image, international", "de")};
    png_set_text(png, info, late, 3);
}

// Collects what the test compares as a whole after reading. Single values are checked inside
// inspect_every_chunk, where the record's pointers are at hand.
struct ReadBack {
    // Keyed by keyword, so a text stored twice would not show here. The test counts the text
    // chunks in the file to cover that.
    std::map<std::string, std::string> texts;
    std::map<std::string, int> text_compression;
    int splt_count = 0;
    std::vector<std::string> unknown;
};

// A failed ASSERT leaves only this function and the test carries on with what has been collected
// so far. ASSERT is used where the following lines dereference a pointer that the getter had to
// fill in.
void inspect_every_chunk(png_struct* png, png_info* info, void* context) {
    auto* rb = static_cast<ReadBack*>(context);
    png_fixed_point g;
    EXPECT_TRUE(png_get_gAMA_fixed(png, info, &g));
    EXPECT_EQ(g, 45455);
    png_fixed_point c[8];
    // The first and the last of the eight values are compared, which is enough to notice values
    // shifted by a position.
    EXPECT_TRUE(png_get_cHRM_fixed(png, info, c, c + 1, c + 2, c + 3, c + 4, c + 5, c + 6, c + 7));
    EXPECT_EQ(c[0], 31270);
    EXPECT_EQ(c[7], 6000);
    char* name;
    int comp;
    uint8_t* profile;
    uint32_t proflen;
    ASSERT_TRUE(png_get_iCCP(png, info, &name, &comp, &profile, &proflen));
    EXPECT_STREQ(name, "test profile");
    EXPECT_EQ(Bytes(profile, profile + proflen), profile_bytes(300));
    png_color8* sbit;
    ASSERT_TRUE(png_get_sBIT(png, info, &sbit));
    EXPECT_EQ(sbit->red, 6);
    EXPECT_EQ(sbit->blue, 5);
    uint8_t* alpha;
    int num_trans;
    png_color16* tc;
    ASSERT_TRUE(png_get_tRNS(png, info, &alpha, &num_trans, &tc));
    EXPECT_EQ(Bytes(alpha, alpha + num_trans), (Bytes{0, 128, 255}));
    png_color16* bg;
    ASSERT_TRUE(png_get_bKGD(png, info, &bg));
    EXPECT_EQ(bg->index, 9);
    uint16_t* hist;
    ASSERT_TRUE(png_get_hIST(png, info, &hist));
    EXPECT_EQ(hist[15], 15000);
    int32_t ox, oy;
    int unit;
    ASSERT_TRUE(png_get_oFFs(png, info, &ox, &oy, &unit));
    EXPECT_EQ(ox, -5);
    EXPECT_EQ(oy, 70000);
    uint32_t rx, ry;
    ASSERT_TRUE(png_get_pHYs(png, info, &rx, &ry, &unit));
    EXPECT_EQ(rx, 2835u);
    EXPECT_EQ(ry, 5670u);
    char *purpose, *units;
    char** params;
    int32_t x0, x1;
    int type, nparams;
    ASSERT_TRUE(png_get_pCAL(png, info, &purpose, &x0, &x1, &type, &nparams, &units, &params));
    EXPECT_STREQ(purpose, "calibration");
    EXPECT_EQ(x0, -10);
    EXPECT_EQ(x1, 1000);
    EXPECT_EQ(type, 0);
    ASSERT_EQ(nparams, 2);
    EXPECT_STREQ(units, "kg");
    EXPECT_STREQ(params[1], "-2e3");
    char *sw, *sh;
    ASSERT_TRUE(png_get_sCAL_s(png, info, &unit, &sw, &sh));
    EXPECT_STREQ(sw, "0.25");
    EXPECT_STREQ(sh, "1.5e2");
    png_time* t;
    ASSERT_TRUE(png_get_tIME(png, info, &t));
    EXPECT_EQ(t->year, 2024);
    EXPECT_EQ(t->second, 60);
    png_splt* splt;
    rb->splt_count = png_get_sPLT(png, info, &splt);
    // The entries are read only when both palettes are there. A wrong count is reported by the
    // test, which compares splt_count.
    if (rb->splt_count == 2) {
        EXPECT_STREQ(splt[0].name, "eight");
        EXPECT_EQ(splt[0].entries[1].frequency, 65535);
        EXPECT_EQ(splt[0].entries[1].alpha, 253);
        EXPECT_EQ(splt[1].depth, 16);
        EXPECT_EQ(splt[1].entries[0].blue, 3000);
    }
    png_text* text;
    int num_text = 0;
    png_get_text(png, info, &text, &num_text);
    for (int i = 0; i < num_text; ++i) {
        rb->texts[text[i].key] = text[i].text;
        rb->text_compression[text[i].key] = text[i].compression;
        if (std::string(text[i].key) == "Author") {
            EXPECT_STREQ(text[i].lang, "en-GB");
            EXPECT_STREQ(text[i].lang_key, "Autor");
        }
    }
    png_unknown_chunk* unknown;
    const int n = png_get_unknown_chunks(png, info, &unknown);
    for (int i = 0; i < n; ++i) {
        // The name is a zero-terminated byte array, so it can be read as a string. Joined with the
        // size it gives entries such as "prVt:3", which check name, length and order in one
        // comparison.
        rb->unknown.push_back(std::string(reinterpret_cast<char*>(unknown[i].name)) + ":" +
                              std::to_string(unknown[i].size));
    }
}

// Checks the same file in two ways: the values come back through the reader, and the raw chunk
// list shows their order and that no text was written twice.
TEST(WriteTest, EveryChunkReadsBackWithTheValuesSet) {
    suite::test::Rng rng(11);
    const Image img = test_image({3, 4}, 10, 6, 0, rng);
    WriteJob job;
    job.image = &img;
    job.setup = set_every_chunk;
    job.before_end = add_late_text;
    const Written out = write_png(job);
    ASSERT_TRUE(out.ok) << out.messages.error;
    EXPECT_TRUE(out.messages.warnings.empty()) << out.messages.warnings[0];
    ReadBack rb;
    const Result r = read_all(out.file, inspect_every_chunk, &rb);
    ASSERT_TRUE(r.ok) << r.messages.error;
    EXPECT_TRUE(r.messages.warnings.empty()) << r.messages.warnings[0];
    EXPECT_EQ(r.pixels, img.rows);
    EXPECT_EQ(rb.splt_count, 2);
    const std::map<std::string, std::string> texts = {
        {"Title", "plain text"},
        {"Comment", "compressed text, compressed text"},
        {"Author", "international"},
        {"Description", "compressed international"},
        {"Late", "after the image"},
        {"Late zip", "after the image, compressed"},
        {"Late intl", "after the image, international"}};
    EXPECT_EQ(rb.texts, texts);
    EXPECT_EQ(rb.text_compression["Comment"], 0);
    EXPECT_EQ(rb.text_compression["Description"], 2);
    EXPECT_EQ(rb.unknown, (std::vector<std::string>{"prVt:3", "maPs:2", "laTe:1"}));

    // The chunk order: each text once, unknown chunks where their location puts them.
    std::vector<std::string> order;
    std::map<std::string, int> text_chunks;
    for (const auto& c : chunks_of(out.file)) {
        EXPECT_TRUE(c.crc_ok) << c.type;
        // Neighbouring chunks of one type are merged into one entry. The two sPLT chunks and the
        // two iTXt chunks before the image appear once, and the image data may be split into
        // several IDAT chunks without changing the list.
        if (order.empty() || order.back() != c.type) order.push_back(c.type);
        if (c.type == "tEXt" || c.type == "zTXt" || c.type == "iTXt") {
            // All three text chunks begin with the keyword and a zero byte, so building a string
            // from the start of the data stops right after the keyword.
            ++text_chunks[std::string(reinterpret_cast<const char*>(c.data.data()))];
        }
    }
    for (const auto& [key, count] : text_chunks) EXPECT_EQ(count, 1) << key;
    // Four texts set before the image and three added after it.
    EXPECT_EQ(text_chunks.size(), 7u);
    const std::vector<std::string> want = {"IHDR", "gAMA", "iCCP", "sBIT", "cHRM", "prVt", "PLTE",
                                           "tRNS", "bKGD", "hIST", "oFFs", "pCAL", "sCAL", "pHYs",
                                           "tIME", "sPLT", "tEXt", "zTXt", "iTXt", "maPs", "IDAT",
                                           "tEXt", "zTXt", "iTXt", "laTe", "IEND"};
    EXPECT_EQ(order, want);
}

}  // namespace

namespace {

// Returns the first chunk of the type, or null. The pointer leads into the vector passed in, so a
// caller that reads the chunk must keep that vector in a variable; a temporary is enough only for
// a comparison with null.
const Chunk* find_chunk(const std::vector<Chunk>& chunks, const std::string& type) {
    for (const auto& c : chunks) {
        if (c.type == type) return &c;
    }
    return nullptr;
}

// Writes img with fn run between png_write_info and the rows.
Written write_with_chunks(const Image& img, Setup fn, void* context = nullptr) {
    WriteJob job;
    job.image = &img;
    job.after_info = fn;
    job.context = context;
    return write_png(job);
}

// Checks the two rules of a zlib header: the low four bits name method 8, deflate, and the two
// bytes taken as a big-endian number divide by 31. For 0x78 0x9c that is 30876 = 31 * 996.
// Rewriting the window size changes the first byte, so the check bits in the second must be
// redone. Two readable bytes are required.
bool valid_zlib_header(const uint8_t* h) {
    return (h[0] & 0x0f) == 8 && (h[0] * 256 + h[1]) % 31 == 0;
}

TEST(WriteTest, ZlibHeaderDeclaresTheSmallestWindow) {
    // One pixel and its filter byte make two bytes of data, far below the smallest window.
    const Image tiny = gray8(1, 1);
    const Written small = write_with_chunks(
        tiny, [](png_struct* png, png_info*, void*) { png_write_zTXt(png, "k", "short", 0); });
    ASSERT_TRUE(small.ok) << small.messages.error;
    const auto chunks = chunks_of(small.file);
    const Chunk* idat = find_chunk(chunks, "IDAT");
    ASSERT_TRUE(idat && idat->data.size() >= 2);
    EXPECT_EQ(idat->data[0], 0x08);  // CINFO 0: a 256-byte window
    EXPECT_TRUE(valid_zlib_header(idat->data.data()));
    // A compressed text's stream header is rewritten the same way.
    const Chunk* ztxt = find_chunk(chunks, "zTXt");
    ASSERT_TRUE(ztxt);
    // The stream starts behind the one-letter keyword, its zero byte and the compression method
    // byte, so at offset 3.
    EXPECT_EQ(ztxt->data[3], 0x08);
    EXPECT_TRUE(valid_zlib_header(ztxt->data.data() + 3));
    EXPECT_EQ(read_png(small.file).pixels, tiny.rows);

    // A side above 16383 keeps deflate's own header (a 32K window at the default settings).
    Image wide;
    wide.width = 16384;
    wide.height = 2;
    wide.depth = 1;
    wide.rows.assign(wide.row_size() * 2, 0x5a);
    const Written big = write_image(wide);
    ASSERT_TRUE(big.ok) << big.messages.error;
    const auto big_chunks = chunks_of(big.file);
    const Chunk* big_idat = find_chunk(big_chunks, "IDAT");
    ASSERT_TRUE(big_idat);
    // The high four bits are 7, meaning a window of 2^(7 + 8) = 32768 bytes, and the low four are
    // deflate's method 8.
    EXPECT_EQ(big_idat->data[0], 0x78);
    EXPECT_EQ(read_png(big.file).pixels, wide.rows);
}

TEST(WriteTest, ChunkWritersRefuseWhatTheyCannotWrite) {
    struct Ctx {
        // An empty width makes the callback write the time instead, so a single context type
        // serves both kinds of case.
        std::string scal_w, scal_h;
        png_time time;
    };
    // An sCAL chunk holds a unit byte, the width, a zero byte and the height. Two strings of 31
    // give 1 + 31 + 1 + 31 = 64 bytes and are written, one character more is refused. The time
    // cases show that seconds and months are checked while a minute of 99 passes without a
    // warning.
    const struct {
        const char* what;
        Ctx ctx;
        const char* chunk;
        bool written;
        const char* warning;
    } cases[] = {
        {"sCAL 31 + 31", {std::string(31, '1'), std::string(31, '2'), {}}, "sCAL", true, nullptr},
        {"sCAL 32 + 31",
         {std::string(32, '1'), std::string(31, '2'), {}},
         "sCAL",
         false,
         "Can't write sCAL (buffer too small)"},
        {"tIME minute 99", {"", "", {2000, 1, 1, 0, 99, 0}}, "tIME", true, nullptr},
        {"tIME second 61",
         {"", "", {2000, 1, 1, 0, 0, 61}},
         "tIME",
         false,
         "Invalid time specified for tIME chunk"},
        {"tIME month 0",
         {"", "", {2000, 0, 1, 0, 0, 0}},
         "tIME",
         false,
         "Invalid time specified for tIME chunk"},
    };
    for (const auto& c : cases) {
        // A copy, because the table is const and the callback takes a plain void pointer.
        Ctx ctx = c.ctx;
        const Written out = write_with_chunks(
            gray8(2, 2),
            [](png_struct* png, png_info*, void* context) {
                auto* x = static_cast<Ctx*>(context);
                if (!x->scal_w.empty()) {
                    png_write_sCAL_s(png, 1, x->scal_w.c_str(), x->scal_h.c_str());
                } else {
                    png_write_tIME(png, &x->time);
                }
            },
            &ctx);
        // A refused chunk is left out with a warning, and the rest of the file must still be
        // completed.
        ASSERT_TRUE(out.ok) << c.what;
        EXPECT_EQ(find_chunk(chunks_of(out.file), c.chunk) != nullptr, c.written) << c.what;
        EXPECT_EQ(out.messages.warnings,
                  c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{})
            << c.what;
    }
}

TEST(WriteTest, KeywordCheck) {
    // The warnings are compared in order, so they also fix the sequence of the steps: trailing
    // spaces, then leading ones, then doubled ones inside. A keyword of spaces alone loses them
    // first and gets a differently spelled message from one that was empty at the start. Bytes
    // 0x1f and 0xa0 become spaces, while 0xa1 is kept.
    const struct {
        std::string key;
        const char* written;  // null: no chunk
        std::vector<std::string> warnings;
    } cases[] = {
        {"   ", nullptr, {"trailing spaces removed from keyword", "Zero length keyword"}},
        {" two  words ",
         "two words",
         {"trailing spaces removed from keyword", "leading spaces removed from keyword",
          "extra interior spaces removed from keyword"}},
        {std::string(80, 'k'), nullptr, {"keyword length must be 1 - 79 characters"}},
        {std::string(79, 'k'), nullptr, {}},
        {"a\xa0z", "a z", {"invalid keyword character 0xA0"}},
        {"a\x1fz", "a z", {"invalid keyword character 0x1F"}},
        {"a\xa1z", "a\xa1z", {}},
        {"", nullptr, {"zero length keyword"}},
    };
    for (const auto& c : cases) {
        const Written out = write_with_chunks(
            gray8(1, 1),
            [](png_struct* png, png_info*, void* key) {
                png_write_tEXt(png, static_cast<const std::string*>(key)->c_str(), "v");
            },
            const_cast<std::string*>(&c.key));
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.messages.warnings, c.warnings) << c.key;
        const auto chunks = chunks_of(out.file);
        const Chunk* text = find_chunk(chunks, "tEXt");
        std::string want = c.written ? c.written : "";
        // Overrides the null in the table for the two long keywords: 79 letters are written as
        // they are and 80 are cut to 79. For these cases the null does not mean that the chunk is
        // left out.
        if (c.key.size() >= 79 && c.key[0] == 'k') want = std::string(79, 'k');
        if (want.empty()) {
            EXPECT_EQ(text, nullptr) << c.key;
        } else {
            ASSERT_NE(text, nullptr) << c.key;
            // Reading stops at the zero byte that ends the keyword, so the text "v" behind it is
            // not part of the comparison.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->data.data())), want);
        }
    }
}

// The file as it stood at each flush ends with a whole IDAT chunk whose data ends a deflate
// block with a sync marker.
TEST(WriteTest, EveryFlushEndsAnIdat) {
    suite::test::Rng rng(12);
    for (const int interlace : {0, 1}) {
        // Flushed every 5 rows, the last row (the 35th, or the 65th of the passes of 34 rows)
        // is a flush point too: the stream has ended there and no new one may start.
        const Image img = test_image({2, 8}, 9, interlace ? 34 : 35, interlace, rng);
        const Written out =
            write_image(img, [](png_struct* png, png_info*, void*) { png_set_flush(png, 5); });
        ASSERT_TRUE(out.ok) << out.messages.error;
        ASSERT_FALSE(out.flushes.empty());
        for (const size_t at : out.flushes) {
            // Cuts the file back to its length at the moment of the flush. What had been handed
            // out by then must form complete chunks without relying on anything written later.
            const Bytes head(out.file.begin(), out.file.begin() + long(at));
            const auto chunks = chunks_of(head);
            ASSERT_FALSE(chunks.empty());
            EXPECT_EQ(chunks.back().type, "IDAT");
            const Bytes& d = chunks.back().data;
            ASSERT_GE(d.size(), 4u);
            // A sync flush ends with an empty stored block, whose length 0 and its complement are
            // the bytes 00 00 ff ff. A reader that has the file up to this point can decode all
            // rows written so far.
            EXPECT_EQ(Bytes(d.end() - 4, d.end()), (Bytes{0, 0, 0xff, 0xff}));
        }
        // 35 rows reach a multiple of 5 seven times and 65 rows thirteen times. The last one is
        // the end of the image and gives no flush, which leaves 6 and 12. The interlaced passes
        // have 5, 5, 4, 9, 8, 17 and 17 rows.
        EXPECT_EQ(out.flushes.size(), interlace ? 12u : 6u);
        EXPECT_FALSE(inflate_idat(out.file).empty());  // one stream, nothing after its end
        EXPECT_EQ(read_png(out.file).pixels, img.rows);
    }
    // A negative interval turns flushing off.
    const Written off = write_image(gray8(3, 20), [](png_struct* png, png_info*, void*) {
        png_set_flush(png, 5);
        // The later call replaces the interval of 5 set just before, so none of the 20 rows
        // triggers a flush.
        png_set_flush(png, -1);
    });
    EXPECT_TRUE(off.flushes.empty());
}

}  // namespace

namespace {

TEST(WriteTest, MisuseAndBadSettings) {
    const Image gray = gray8(3, 3);
    // Gray samples relabelled as palette indices, with no palette set.
    Image palette = gray8(3, 3);
    palette.color = 3;
    // Each case runs one callback before the information is written or after it. An empty error
    // string means that the image must still be completed and read back, whatever warnings came
    // up.
    const struct {
        const char* what;
        const Image* image;
        RowMode mode;
        pngtest::Setup setup;
        pngtest::Setup after_info;
        const char* error;  // "" when the image is written
        std::vector<std::string> warnings;
    } cases[] = {
        {"palette image without a palette",
         &palette,
         RowMode::kImage,
         nullptr,
         nullptr,
         "Valid palette required for paletted images",
         {}},
        {"rows before the information",
         &gray,
         RowMode::kNoRows,
         [](png_struct* png, png_info*, void*) {
             // Runs in setup, which comes before png_write_info, so the row arrives too early.
             const uint8_t row[3] = {};
             png_write_row(png, row);
         },
         nullptr,
         "png_write_info was never called before png_write_row",
         {}},
        {"end before the image data",
         &gray,
         RowMode::kNoRows,
         nullptr,
         nullptr,
         "No IDATs written into file",
         {}},
        {"window of 8 bits",
         &gray,
         RowMode::kImage,
         [](png_struct* png, png_info*, void*) {
             png_set_compression_window_bits(png, 8);
             // The window is raised to 9 bits when it is set and not when compression starts, so
             // the field already shows the new value.
             EXPECT_EQ(png->compression_window_bits, 9);
             png_set_text_compression_window_bits(png, 8);
         },
         nullptr,
         "",
         {"Compression window is being reset to 512",
          "Text compression window is being reset to 512"}},
        {"window of 16 bits",
         &gray,
         RowMode::kImage,
         [](png_struct* png, png_info*, void*) { png_set_compression_window_bits(png, 16); },
         nullptr,
         "zlib failed to initialize compressor (IDAT) stream error",
         {"Only compression windows <= 32k supported by PNG"}},
        {"window of 7 bits",
         &gray,
         RowMode::kImage,
         [](png_struct* png, png_info*, void*) { png_set_text_compression_window_bits(png, 7); },
         nullptr,
         "",
         {"Only compression windows >= 256 supported by PNG"}},
        {"method 7",
         &gray,
         RowMode::kImage,
         [](png_struct* png, png_info*, void*) { png_set_text_compression_method(png, 7); },
         nullptr,
         "",
         {"Only compression method 8 is supported by PNG"}},
        {"unknown heuristic",
         &gray,
         RowMode::kImage,
         [](png_struct* png, png_info*, void*) {
             png_set_filter_heuristics(png, 3, 0, nullptr, nullptr);
         },
         nullptr,
         "",
         {"Unknown filter heuristic method"}},
        {"PLTE in a gray image",
         &gray,
         RowMode::kImage,
         nullptr,
         [](png_struct* png, png_info*, void*) {
             const png_color c[1] = {{1, 2, 3}};
             png_write_PLTE(png, c, 1);
         },
         "",
         {"Ignoring request to write a PLTE chunk in grayscale PNG"}},
        {"tRNS out of range",
         &gray,
         RowMode::kImage,
         nullptr,
         [](png_struct* png, png_info*, void*) {
             png_color16 t{};
             // The first value that 8 bits cannot hold, as 255 is the largest sample of this
             // image.
             t.gray = 256;
             png_write_tRNS(png, nullptr, &t, 0, 0);
         },
         "",
         {"Ignoring attempt to write tRNS chunk out-of-range for bit_depth"}},
        {"invalid sBIT",
         &gray,
         RowMode::kImage,
         nullptr,
         [](png_struct* png, png_info*, void*) {
             png_color8 s{};
             // One more significant bit than the image's 8-bit samples have.
             s.gray = 9;
             png_write_sBIT(png, &s, 0);
         },
         "",
         {"Invalid sBIT depth specified"}},
    };
    for (const auto& c : cases) {
        WriteJob job;
        job.image = c.image;
        job.mode = c.mode;
        job.setup = c.setup;
        job.after_info = c.after_info;
        const Written out = write_png(job);
        EXPECT_EQ(out.messages.error, c.error) << c.what;
        // Success and an expected error exclude each other, so a case that fails without a message
        // does not pass either.
        EXPECT_EQ(out.ok, *c.error == 0) << c.what;
        EXPECT_EQ(out.messages.warnings, c.warnings) << c.what;
        if (out.ok) {
            EXPECT_EQ(read_png(out.file).pixels, c.image->rows) << c.what;
        }
    }
}

// Unknown chunks: a zero-length one before the palette warns; one that is unsafe to copy is
// written only when kept always or when unsafe chunks are allowed.
TEST(WriteTest, UnknownChunksByKeepValue) {
    // One unknown chunk without data per case. The case of the name's last letter marks whether
    // editors may copy the chunk: the small o in "zero" says yes, the capital F in "unsF" says no.
    // A location of 0 matches none of the places where chunks are written, so that chunk stays out
    // of the file.
    struct Ctx {
        const char* name;
        int location;
        int keep;  // -1: none set
        bool written;
        bool warns;
    } const cases[] = {
        {"zero", seen_ihdr, -1, true, true},
        {"zero", seen_ihdr | seen_plte, -1, true, false},
        {"zero", after_idat, -1, true, false},
        {"unsF", seen_ihdr, -1, false, false},
        {"unsF", seen_ihdr, keep_always, true, true},
        {"zero", seen_ihdr, keep_never, false, false},
        {"zero", 0, -1, false, false},
    };
    for (const auto& c : cases) {
        const Written out = write_image(
            gray8(2, 2),
            [](png_struct* png, png_info* info, void* context) {
                const auto* x = static_cast<const Ctx*>(context);
                png_unknown_chunk u{};
                // Five bytes take the four letters and the closing zero.
                std::memcpy(u.name, x->name, 5);
                png_set_unknown_chunks(png, info, &u, 1);
                // Has to follow png_set_unknown_chunks, because index 0 refers to the chunk added
                // there.
                png_set_unknown_chunk_location(png, info, 0, x->location);
                if (x->keep >= 0) {
                    png_set_keep_unknown_chunks(png, x->keep,
                                                reinterpret_cast<const uint8_t*>(x->name), 1);
                }
            },
            const_cast<Ctx*>(&c));
        ASSERT_TRUE(out.ok) << out.messages.error;
        EXPECT_EQ(find_chunk(chunks_of(out.file), c.name) != nullptr, c.written)
            << c.name << " " << c.location;
        EXPECT_EQ(out.has_warning("Writing zero-length unknown chunk"), c.warns) << c.name;
    }
}

// Faults of the design mended: each shows the sound behaviour.
TEST(WriteTest, InvertedTransparencyIsWrittenFromACopy) {
    Image img = gray8(4, 2);
    img.color = 3;
    // Keeps the pixels within the four palette entries set below. Larger indices would have no
    // entry.
    for (auto& v : img.rows) v &= 3;
    const Written out = write_image(img, [](png_struct* png, png_info* info, void*) {
        const png_color pal[4] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
        png_set_PLTE(png, info, pal, 4);
        const uint8_t alpha[2] = {10, 200};
        png_set_tRNS(png, info, alpha, 2, nullptr);
        png_set_invert_alpha(png);
    });
    ASSERT_TRUE(out.ok) << out.messages.error;
    const auto chunks = chunks_of(out.file);
    const Chunk* trns = find_chunk(chunks, "tRNS");
    ASSERT_TRUE(trns);
    // The file holds the inverted values, 255 - 10 = 245 and 255 - 200 = 55.
    EXPECT_EQ(trns->data, (Bytes{245, 55}));
    // The record still holds the caller's values: a second write gives the same file.
    WriteJob job;
    job.image = &img;
    job.mode = RowMode::kNoRows;
    // The same transparency again, this time to look at the record and not at the file. The hook
    // below runs after png_write_info, when the tRNS chunk has been written; inverting in place
    // would show 245 and 55 there.
    job.setup = [](png_struct* png, png_info* info, void*) {
        const png_color pal[4] = {};
        png_set_PLTE(png, info, pal, 4);
        const uint8_t alpha[2] = {10, 200};
        png_set_tRNS(png, info, alpha, 2, nullptr);
        png_set_invert_alpha(png);
    };
    job.after_info = [](png_struct* png, png_info* info, void*) {
        uint8_t* alpha;
        int n;
        png_color16* color;
        ASSERT_TRUE(png_get_tRNS(png, info, &alpha, &n, &color));
        EXPECT_EQ(alpha[0], 10);
        EXPECT_EQ(alpha[1], 200);
    };
    // The result is not used. No rows are written, so this job ends in an error about the image
    // data, and the checks that matter have already run in after_info.
    write_png(job);
}

TEST(WriteTest, PaletteIndexEqualToThePaletteSizeIsReported) {
    for (const uint8_t top : {9, 10}) {
        Image img = gray8(3, 1);
        img.color = 3;
        img.depth = 4;
        // Three 4-bit pixels in two bytes: 1 and 2 in the first, the tested index in the high half
        // of the second, whose low half is unused. With ten palette entries 9 is the last valid
        // index and 10 the first invalid one.
        img.rows = {0x12, uint8_t(top << 4)};
        const Written out = write_image(img, [](png_struct* png, png_info* info, void*) {
            png_color pal[10] = {};
            png_set_PLTE(png, info, pal, 10);
        });
        if (top == 9) {
            EXPECT_TRUE(out.ok) << out.messages.error;
        } else {
            EXPECT_EQ(out.messages.error, "Wrote palette index exceeding num_palette");
        }
    }
}

TEST(WriteTest, ChunksReadersWouldDropAreNotWritten) {
    const struct {
        const char* what;
        pngtest::Setup setup;
        const char* chunk;
        const char* warning;
    } cases[] = {
        {"iCCP of 3 bytes",
         [](png_struct* png, png_info* info, void*) {
             // Too short even for the size field of four bytes that opens a profile.
             const uint8_t p[3] = {0, 0, 3};
             png_set_iCCP(png, info, "short", 0, p, 3);
         },
         "iCCP", "Truncating profile to actual length in iCCP chunk"},
        {"sRGB intent 4", [](png_struct* png, png_info*, void*) { png_write_sRGB(png, 4); }, "sRGB",
         "Invalid sRGB rendering intent specified"},
    };
    for (const auto& c : cases) {
        WriteJob job;
        const Image img = gray8(2, 2);
        job.image = &img;
        // png_write_sRGB writes the chunk at once, so it has to run after the information at the
        // start of the file. The profile is only stored in the record and must be there before the
        // information is written.
        if (std::string(c.chunk) == "sRGB") {
            job.after_info = c.setup;
        } else {
            job.setup = c.setup;
        }
        const Written out = write_png(job);
        ASSERT_TRUE(out.ok) << c.what << ": " << out.messages.error;
        EXPECT_TRUE(out.has_warning(c.warning)) << c.what;
        EXPECT_EQ(find_chunk(chunks_of(out.file), c.chunk), nullptr) << c.what;
    }
}

// A row of 2^32 bytes asks for all of it (filter byte included), never a wrapped size.
TEST(WriteTest, RowSizesAreNotWrapped) {
    Image img;
    // 2^29 pixels of 8 bytes, four 16-bit channels each, make a row of exactly 2^32 bytes. In 32
    // bits that size would wrap to 0.
    img.width = 1u << 29;
    img.height = 1;
    img.depth = 16;
    img.color = 6;
    WriteJob job;
    job.image = &img;
    job.mode = RowMode::kNoRows;
    // Only the first pixel exists. This works because the allocation is refused before the row is
    // read, and it is static because the lambda below captures nothing.
    static const uint8_t row[8] = {};
    job.after_info = [](png_struct* png, png_info*, void*) { png_write_row(png, row); };
    AllocCount alloc;
    // Turns down requests above 1 GiB, so the test does not need the 4 GiB it asks for. The size
    // of the refused request is still recorded in largest.
    alloc.refuse_above = size_t(1) << 30;
    const Written out = write_png(job, &alloc);
    EXPECT_EQ(out.messages.error, "Out of Memory");
    // The whole row plus one filter byte. The shift needs a size_t of more than 32 bits.
    EXPECT_EQ(alloc.largest, (size_t(1) << 32) + 1);
}

TEST(WriteTest, StatusCallbackAndTimeConversion) {
    struct Seen {
        std::vector<std::pair<uint32_t, int>> calls;
    };
    // Static so that the callback, which captures nothing, can reach it. That also makes it
    // survive a repeated run in the same process, hence the clear before use.
    static Seen seen;
    seen.calls.clear();
    const Written out = write_image(gray8(2, 2), [](png_struct* png, png_info*, void*) {
        png_set_write_status_fn(
            png, [](png_struct*, uint32_t row, int pass) { seen.calls.emplace_back(row, pass); });
    });
    ASSERT_TRUE(out.ok);
    // The callback sees the number of rows finished, so it starts at 1, and after the last row it
    // still reports 2 in pass 0.
    EXPECT_EQ(seen.calls, (std::vector<std::pair<uint32_t, int>>{{1, 0}, {2, 0}}));

    png_time t{};
    // The first number is midnight of that day and 3661 seconds add one hour, one minute and one
    // second. The date checks the rule that a century year divisible by 400 has a 29 February.
    png_convert_from_time_t(&t, 951782400 + 3661);  // 2000-02-29 01:01:01 UTC
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.hour, 1);
    EXPECT_EQ(t.minute, 1);
    EXPECT_EQ(t.second, 1);
}

}  // namespace

namespace {

// The weighted factors of a sum and of its threshold need not cancel (0.7 gives 366 and 179,
// whose product is below 65536), so a candidate abandoned part-way can win: its row must
// still be written whole.
TEST(WriteTest, WeightedChoiceWritesWholeRows) {
    suite::test::Rng rng(13);
    for (const Format f : {Format{2, 8}, Format{6, 16}, Format{0, 8}}) {
        const Image img = test_image(f, 120, 30, 0, rng);
        const Written out = write_image(img, [](png_struct* png, png_info*, void*) {
            png_set_filter(png, 0, all_filters);
            // Fixed-point factors scaled by 100000: a weight of 0.7 for each of four earlier rows.
            // All costs are 1.0, so only the weights influence the choice.
            const png_fixed_point weights[4] = {70000, 70000, 70000, 70000};
            const png_fixed_point costs[5] = {100000, 100000, 100000, 100000, 100000};
            png_set_filter_heuristics_fixed(png, filter_heuristic_weighted, 4, weights, costs);
            // The writer stores the weight and its inverse in units of 1/256 and rounds both: 256
            // / 0.7 is 366 and 256 * 0.7 is 179. Their product is 65514, while exact inverses
            // would give 256 * 256 = 65536.
            EXPECT_EQ(png->filter_weights[0], 366);
            EXPECT_EQ(png->filter_weights_inverse[0], 179);
        });
        ASSERT_TRUE(out.ok) << out.messages.error;
        // A row left partly filtered would decode to wrong pixels, here and in the rows predicted
        // from it.
        EXPECT_EQ(read_png(out.file).pixels, img.rows) << f.color << " " << f.depth;
    }
}

}  // namespace

namespace {

// Follows the single compression stream through its owners: free, texts, image data, texts again.
// The state field is checked between the writes, since the finished file would not show a stream
// that was left claimed by the wrong user.
TEST(WriteTest, ChunkOrderAndStreamOwnership) {
    const Image img = gray8(4, 3);
    WriteJob job;
    job.image = &img;
    // The header chunks before the palette, then the rest: one signature, one IHDR.
    job.setup = [](png_struct* png, png_info* info, void*) {
        // The ordinary write follows this call and reaches the same header chunks again. It has to
        // notice that they are already out and carry on behind them.
        png_write_info_before_PLTE(png, info);
    };
    // Compressed texts share the stream: set up for text, released, reused; after the image
    // data (owner 1) a text claims it anew.
    job.after_info = [](png_struct* png, png_info*, void*) {
        EXPECT_EQ(png->zstream_state, 0u);
        png_write_zTXt(png, "one", "first compressed text", 0);
        EXPECT_EQ(png->zstream_state, zstream_text);
        png_write_zTXt(png, "two", "second compressed text", 0);
        EXPECT_EQ(png->zstream_state, zstream_text);
    };
    job.before_end = [](png_struct* png, png_info*, void*) {
        EXPECT_EQ(png->zstream_state, zstream_idat);
        png_write_zTXt(png, "three", "after the image data", 0);
        EXPECT_EQ(png->zstream_state, zstream_text);
    };
    const Written out = write_png(job);
    ASSERT_TRUE(out.ok) << out.messages.error;
    EXPECT_EQ(Bytes(out.file.begin(), out.file.begin() + 8), signature());
    std::vector<std::string> types;
    for (const auto& c : chunks_of(out.file)) types.push_back(c.type);
    // Unlike in the test of all chunks, nothing is merged here, so this small image must fit into
    // one IDAT.
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "zTXt", "zTXt", "IDAT", "zTXt", "IEND"}));
    EXPECT_EQ(read_png(out.file).pixels, img.rows);
}

// Inside an MNG datastream (the caller wrote the signature) RGB rows may be written with
// intrapixel differencing, filter method 64; a PNG datastream may not use MNG features.
TEST(WriteTest, MngFeatures) {
    suite::test::Rng rng(14);
    const Image img = test_image({2, 8}, 7, 5, 0, rng);
    const Written mng = write_image(img, [](png_struct* png, png_info* info, void*) {
        // Declares the eight signature bytes as already written, so this file starts directly with
        // the IHDR chunk.
        png_set_sig_bytes(png, 8);
        png_permit_mng_features(png, 0x4);
        // Replaces the header settings with the same image under filter method 64, the last
        // argument. The size and format must match img, whose rows are written next.
        png_set_IHDR(png, info, 7, 5, 8, 2, 0, 0, 64);
    });
    ASSERT_TRUE(mng.ok) << mng.messages.error;
    EXPECT_TRUE(mng.messages.warnings.empty());
    // A complete IHDR chunk: 4 bytes of length, 4 of type, 13 of data and 4 of checksum.
    ASSERT_GE(mng.file.size(), 25u);
    // Length and type take 8 bytes, width and height 8 more, then follow depth, colour type,
    // compression and filter method at 16, 17, 18 and 19.
    EXPECT_EQ(mng.file[19], 64);  // IHDR's filter method: no signature before the chunk
    const Result r = read_png_with(
        mng.file,
        [](png_struct* png, png_info*, void*) {
            // The reader needs the same two settings: it must not look for a signature, and it
            // must accept filter method 64 and undo the differencing.
            png_set_sig_bytes(png, 8);
            png_permit_mng_features(png, 0x4);
        },
        nullptr, nullptr, nullptr);
    ASSERT_TRUE(r.ok) << r.messages.error;
    EXPECT_EQ(r.pixels, img.rows);

    // Here the writer puts out the signature itself, which makes the stream a PNG. Asking for MNG
    // features then gives a warning, and the image is still written.
    const Written png =
        write_image(img, [](png_struct* p, png_info*, void*) { png_permit_mng_features(p, 0x4); });
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.messages.warnings,
              std::vector<std::string>{"MNG features are not allowed in a PNG datastream"});
}

}  // namespace
