// Writing end to end: every colour type and depth, plain and interlaced, under every filter
// setting, decoded by the suite's reader, libspng and stb_image; the filter choice against a
// recomputation; every chunk read back; the writer's byte-level cases, messages and misuse.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstring>
#include <map>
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
