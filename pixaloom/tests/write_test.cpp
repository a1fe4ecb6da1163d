// Writing end to end: every colour type and depth, plain and interlaced, under every filter
// setting, decoded by the suite's reader, libspng and stb_image; the filter choice against a
// recomputation; every chunk read back; the writer's byte-level cases, messages and misuse.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstring>
#include <algorithm>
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

struct Format {
    int color, depth;
};
constexpr Format kFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                               {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// Half smooth, half noise, so that every filter wins somewhere; padding bits stay zero.
Image test_image(Format f, uint32_t w, uint32_t h, int interlace, suite::test::Rng& rng) {
    Image img;
    img.width = w;
    img.height = h;
    img.color = f.color;
    img.depth = f.depth;
    img.interlace = interlace;
    img.rows = rng.bytes(img.row_size() * h);
    for (size_t i = 0; i < img.rows.size() / 2; ++i) img.rows[i] = uint8_t(i / 5 + (i % 3));
    const unsigned tail = unsigned((size_t(w) * img.pixel_depth()) & 7);
    if (tail) {
        for (uint32_t y = 0; y < h; ++y)
            img.rows[(y + 1) * img.row_size() - 1] &= uint8_t(0xff << (8 - tail));
    }
    return img;
}

// Filter settings of the table: the five single filters, all five, the default, weighted.
enum Filters { kNone, kSub, kUp, kAvg, kPaeth, kAllFive, kDefault, kWeighted, kFilterSettings };

struct Case {
    int filters;
    png_color palette[256];
};

void setup_case(png_struct* png, png_info* info, void* context) {
    auto* c = static_cast<Case*>(context);
    if (png_get_color_type(png, info) == 3)
        png_set_PLTE(png, info, c->palette, 1 << png_get_bit_depth(png, info));
    if (c->filters <= kPaeth) {
        png_set_filter(png, 0, c->filters);
    } else if (c->filters == kAllFive || c->filters == kWeighted) {
        png_set_filter(png, 0, all_filters);
    }
    if (c->filters == kWeighted) {
        const double weights[3] = {0.5, 0.7, 1.3};
        const double costs[5] = {1.0, 1.5, 1.0, 2.0, 1.2};
        png_set_filter_heuristics(png, filter_heuristic_weighted, 3, weights, costs);
    }
}

// libspng's decode in the file's own layout.
bool spng_decode(const Bytes& file, Bytes* out) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.data(), file.size());
    size_t size = 0;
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
                const unsigned i = pd == 8 ? row[x] : get_px(row, x, pd);
                out.push_back(palette[i].red);
                out.push_back(palette[i].green);
                out.push_back(palette[i].blue);
            }
        } else if (img.depth < 8) {
            for (uint32_t x = 0; x < img.width; ++x)
                out.push_back(uint8_t(get_px(row, x, pd) * (255 / ((1 << pd) - 1))));
        } else if (img.depth == 8) {
            out.insert(out.end(), row, row + img.row_size());
        } else {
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

Bytes stb_decode(const Bytes& file, int depth) {
    int w, h, n;
    Bytes out;
    if (depth == 16) {
        uint16_t* p = stbi_load_16_from_memory(file.data(), int(file.size()), &w, &h, &n, 0);
        if (!p) return out;
        const auto* b = reinterpret_cast<const uint8_t*>(p);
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

TEST(WriteTest, EveryFormatDecodesToTheSamplesWritten) {
    suite::test::Rng rng(55);
    Case c{};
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
            for (uint32_t w = 1; w <= 33; ++w) {
                const uint32_t h = 1 + (w * 5) % 11;
                const Image img = test_image(f, w, h, m.interlace, rng);
                // Every filter setting meets every format and mode across the widths.
                c.filters = int((w + f.depth + f.color) % kFilterSettings);
                const Written out = write_image(img, setup_case, &c, m.mode);
                const std::string what = "color " + std::to_string(f.color) + " depth " +
                                         std::to_string(f.depth) + " width " +
                                         std::to_string(w) + " interlace " +
                                         std::to_string(m.interlace) + " mode " +
                                         std::to_string(int(m.mode)) + " filters " +
                                         std::to_string(c.filters);
                ASSERT_TRUE(out.ok) << what << ": " << out.messages.error;
                ASSERT_TRUE(out.messages.warnings.empty()) << what << out.messages.warnings[0];
                const Result r = read_png(out.file);
                ASSERT_TRUE(r.ok) << what << ": " << r.messages.error;
                ASSERT_EQ(r.pixels, img.rows) << what;
                Bytes spng;
                ASSERT_TRUE(spng_decode(out.file, &spng)) << what;
                ASSERT_EQ(spng, img.rows) << what;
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
    std::vector<std::vector<Bytes>> passes;
    if (!img.interlace) {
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

unsigned sum_of(const Bytes& filtered) {
    unsigned s = 0;
    for (size_t i = 1; i < filtered.size(); ++i) s += filtered[i] <= 127 ? filtered[i] : 256 - filtered[i];
    return s;
}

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
                const size_t bpp = img.pixel_depth() >= 8 ? size_t(img.pixel_depth() / 8) : 1;
                size_t at = 0;
                for (const auto& pass : stored_rows(img)) {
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
                            if (type == 0 || s < best_sum) {
                                best = type;
                                best_sum = s;
                                best_row = cand;
                            }
                        }
                        ASSERT_LE(at + row.size() + 1, data.size());
                        ASSERT_EQ(data[at], best) << "width " << w << " depth " << f.depth;
                        ASSERT_TRUE(std::equal(best_row.begin(), best_row.end(),
                                               data.begin() + long(at)));
                        at += row.size() + 1;
                        prev = &row;
                    }
                }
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
        for (size_t at = 0; at < data.size(); at += img.row_size() + 1) seen.insert(data[at]);
        for (const int t : seen) {
            EXPECT_NE(std::find(s.allowed.begin(), s.allowed.end(), t), s.allowed.end()) << t;
        }
        EXPECT_EQ(read_png(out.file).pixels, img.rows);
    }
    // Palette images and sub-byte depths default to None on every row.
    for (const Format f : {Format{3, 8}, Format{0, 4}}) {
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
    const Written method = write_image(
        img, [](png_struct* png, png_info*, void*) { png_set_filter(png, 64, all_filters); });
    EXPECT_EQ(method.messages.error, "Unknown custom filter method");
}

TEST(WriteTest, FilterAddedAfterTheRowsStarted) {
    suite::test::Rng rng(9);
    const Image img = test_image({0, 8}, 12, 4, 0, rng);
    WriteJob job;
    job.image = &img;
    job.mode = RowMode::kNoRows;
    job.context = const_cast<Image*>(&img);
    job.setup = [](png_struct* png, png_info*, void*) { png_set_filter(png, 0, 0x18); };
    // After the first row Up has no previous row to work from: refused, None alone stays.
    job.after_info = [](png_struct* png, png_info*, void* context) {
        const Image& im = *static_cast<const Image*>(context);
        png_write_row(png, im.rows.data());
        png_set_filter(png, 0, 2);
        EXPECT_EQ(png->allowed_filters, filter_none);
        for (uint32_t y = 1; y < im.height; ++y) {
            png_write_row(png, im.rows.data() + y * im.row_size());
        }
    };
    const Written out = write_png(job);
    ASSERT_TRUE(out.ok) << out.messages.error;
    EXPECT_EQ(out.messages.warnings, std::vector<std::string>{"Can't add Up filter after starting"});
    const Bytes data = inflate_idat(out.file);
    for (size_t at = img.row_size() + 1; at < data.size(); at += img.row_size() + 1) {
        EXPECT_EQ(data[at], 0);
    }
    EXPECT_EQ(read_png(out.file).pixels, img.rows);
}

}  // namespace

namespace {

// png_write_png's transformations: the caller's layout of each row, made from the file's.
struct TransformCase {
    const char* name;
    Format format;
    int requests;
    int caller_pixel_bits;  // caller's bits per pixel
    void (*to_caller)(const uint8_t* file_row, uint8_t* caller_row, uint32_t width);
    uint8_t sbit = 0;  // gray significant bits, with request_shift
};

const TransformCase kTransformCases[] = {
    {"invert mono", {0, 8}, request_invert_mono, 8,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) c[x] = uint8_t(255 - f[x]);
     }},
    {"packing", {0, 1}, request_packing, 8,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) c[x] = uint8_t(get_px(f, x, 1));
     }},
    {"packswap", {0, 2}, request_packswap, 2,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             const size_t bit = size_t(x) * 2;
             c[bit >> 3] = uint8_t((c[bit >> 3] & ~(3u << (bit & 7))) | (get_px(f, x, 2) << (bit & 7)));
         }
     }},
    {"swap alpha", {6, 8}, request_swap_alpha, 32,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             c[4 * x] = f[4 * x + 3];
             std::memcpy(c + 4 * x + 1, f + 4 * x, 3);
         }
     }},
    {"filler after", {2, 8}, request_strip_filler_after, 32,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             std::memcpy(c + 4 * x, f + 3 * x, 3);
             c[4 * x + 3] = 0xee;
         }
     }},
    {"filler before", {2, 16}, request_strip_filler_before, 64,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             c[8 * x] = c[8 * x + 1] = 0x77;
             std::memcpy(c + 8 * x + 2, f + 6 * x, 6);
         }
     }},
    {"bgr", {2, 8}, request_bgr, 24,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             c[3 * x] = f[3 * x + 2];
             c[3 * x + 1] = f[3 * x + 1];
             c[3 * x + 2] = f[3 * x];
         }
     }},
    {"swap endian", {0, 16}, request_swap_endian, 16,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             c[2 * x] = f[2 * x + 1];
             c[2 * x + 1] = f[2 * x];
         }
     }},
    {"invert alpha", {4, 8}, request_invert_alpha, 16,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) {
             c[2 * x] = f[2 * x];
             c[2 * x + 1] = uint8_t(255 - f[2 * x + 1]);
         }
     }},
    // 5 significant bits repeated down: the file holds v << 3 | v >> 2 of the caller's v.
    {"shift", {0, 8}, request_shift, 8,
     [](const uint8_t* f, uint8_t* c, uint32_t w) {
         for (uint32_t x = 0; x < w; ++x) c[x] = uint8_t(f[x] >> 3);
     },
     5},
};

void set_sbit(png_struct* png, png_info* info, void* context) {
    const auto* t = static_cast<const TransformCase*>(context);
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
                for (auto& v : img.rows) v = uint8_t((v & 0xf8) | (v >> 5));
            }
            const size_t caller_size = (size_t(img.width) * t.caller_pixel_bits + 7) / 8;
            Bytes caller(caller_size * img.height, 0);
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
            job.context = const_cast<TransformCase*>(&t);
            const Written out = write_png(job);
            ASSERT_TRUE(out.ok) << t.name << ": " << out.messages.error;
            EXPECT_TRUE(out.messages.warnings.empty()) << t.name;
            EXPECT_EQ(read_png(out.file).pixels, img.rows) << t.name << " interlace " << interlace;
            Bytes spng;
            ASSERT_TRUE(spng_decode(out.file, &spng)) << t.name;
            EXPECT_EQ(spng, img.rows) << t.name;
            EXPECT_EQ(stb_decode(out.file, t.format.depth), stb_expected(img, nullptr)) << t.name;
        }
    }
}

}  // namespace
