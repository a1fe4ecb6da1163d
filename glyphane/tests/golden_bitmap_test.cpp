// Every glyph of two Debian fonts (DejaVu Sans, WenQuanYi Micro Hei), unhinted, rendered to gray
// bitmaps at 8, 16, 48 and 200 px, against checksums taken once from the rasterizer and loader
// before their speed work: any changed coverage byte, box or error shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "glyphane.h"
#include "suite/cpu.h"
#include "tests/support/paths.h"

namespace {

// 64-bit mix of 8-byte words (bytes past the end count as zero); fast enough for the
// gigabyte of coverage the 200 px faces produce.
struct Checksum {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    void word(uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
    }
    void bytes(const uint8_t* p, size_t n) {
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            word(v);
        }
        if (n) {
            uint64_t v = 0;
            std::memcpy(&v, p, n);
            word(v ^ (uint64_t{n} << 56));
        }
    }
};

// Checksum of the bitmaps of every glyph of a face at one pixel size: per glyph its index,
// the load and render results, the bitmap's box and placement and each row's coverage.
uint64_t face_checksum(GH_Face face, uint32_t pixels) {
    Checksum sum;
    if (GH_Set_Pixel_Sizes(face, 0, pixels) != 0) return 0;
    for (long g = 0; g < face->num_glyphs; ++g) {
        const GH_Error load = GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_HINTING);
        const GH_Error render = load ? -1 : GH_Render_Glyph(face->glyph, GH_RENDER_MODE_NORMAL);
        sum.word(static_cast<uint64_t>(g) << 32 | static_cast<uint32_t>(load));
        sum.word(static_cast<uint32_t>(render));
        if (load || render) continue;
        const GH_GlyphSlot slot = face->glyph;
        const GH_Bitmap& map = slot->bitmap;
        sum.word(static_cast<uint64_t>(map.width) << 32 | static_cast<uint32_t>(map.rows));
        sum.word(static_cast<uint64_t>(static_cast<uint32_t>(slot->bitmap_left)) << 32 |
                 static_cast<uint32_t>(slot->bitmap_top));
        for (int y = 0; y < map.rows; ++y)
            sum.bytes(map.buffer + static_cast<ptrdiff_t>(y) * map.pitch, map.width);
    }
    return sum.h;
}

struct GoldenCase {
    const char* font;
    uint32_t pixels;
    uint64_t checksum;
};

const GoldenCase kGolden[] = {
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 8, 0x95bf48863fd7098d},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16, 0x4de2a6a7df1a8566},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 48, 0xeb45c72e067de84a},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 200, 0x7643b1011453e375},
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 8, 0x1ad394cef074dace},
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 16, 0x786ac574749f899d},
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 48, 0x49cd1c7d7bc08a00},
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 200, 0xd6cb6bf67053ab33},
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.font << " at " << c.pixels << " px";
}

class GoldenBitmapTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenBitmapTest, EveryGlyphMatchesStoredChecksum) {
    const GoldenCase& c = GetParam();
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_Init_Glyphane(&lib), 0);
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Face(lib, c.font, 0, &face), 0) << c.font;
    ASSERT_GT(face->num_glyphs, 1000);
    const uint64_t got = face_checksum(face, c.pixels);
    EXPECT_EQ(got, c.checksum) << c.font << " at " << c.pixels << " px: 0x" << std::hex << got;
    GH_Done_Glyphane(lib);
}

INSTANTIATE_TEST_SUITE_P(Fonts, GoldenBitmapTest, ::testing::ValuesIn(kGolden),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             return glyphane_test::font_test_name(info.param.font) + "_" +
                                    std::to_string(info.param.pixels);
                         });

}  // namespace
