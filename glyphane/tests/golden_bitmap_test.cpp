// Every glyph of two Debian fonts (DejaVu Sans, WenQuanYi Micro Hei), unhinted, rendered to gray
// bitmaps at 8, 16, 48 and 200 px, against checksums taken once from the rasterizer and loader
// before their speed work: any changed coverage byte, box or error shows here, from file and
// memory faces and on the portable kernels. And glyph loading's steady state.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "glyphane.h"
#include "suite/cpu.h"
#include "suite/test_support.h"
#include "tests/support/counting_memory.h"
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

// How the face is opened and which rasterizer kernels run.
enum class Road { kFileFace, kMemoryFace, kPortableKernels };

struct GoldenRun {
    GoldenCase golden;
    Road road;
};

void PrintTo(const GoldenRun& r, std::ostream* os) {
    *os << r.golden.font << " at " << r.golden.pixels << " px";
}

// Every stored case from a face opened on the file; then a memory face and the portable
// kernels, which must give the same bitmaps.
std::vector<GoldenRun> golden_runs() {
    std::vector<GoldenRun> runs;
    for (const GoldenCase& c : kGolden) runs.push_back({c, Road::kFileFace});
    // DejaVu Sans at three sizes both ways; the large CJK collection at 16 px on the portable
    // kernels.
    for (const GoldenCase& c : kGolden) {
        if (c.pixels == 8) continue;
        if (!std::strstr(c.font, "wqy")) {
            runs.push_back({c, Road::kMemoryFace});
            runs.push_back({c, Road::kPortableKernels});
        } else if (c.pixels == 16) {
            runs.push_back({c, Road::kPortableKernels});
        }
    }
    return runs;
}

class GoldenBitmapTest : public ::testing::TestWithParam<GoldenRun> {
  protected:
    void TearDown() override { suite::cpu_set_test_mask(~0u); }
};

TEST_P(GoldenBitmapTest, EveryGlyphMatchesStoredChecksum) {
    const GoldenCase& c = GetParam().golden;
    const Road road = GetParam().road;
    if (road == Road::kPortableKernels) suite::cpu_set_test_mask(0);
    std::vector<uint8_t> data;
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_Init_Glyphane(&lib), 0);
    GH_Face face = nullptr;
    if (road == Road::kMemoryFace) {
        data = suite::test::read_file(c.font);
        ASSERT_EQ(
            GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face), 0);
    } else {
        ASSERT_EQ(GH_New_Face(lib, c.font, 0, &face), 0) << c.font;
    }
    ASSERT_GT(face->num_glyphs, 1000);
    const uint64_t got = face_checksum(face, c.pixels);
    EXPECT_EQ(got, c.checksum) << c.font << " at " << c.pixels << " px: 0x" << std::hex << got;
    GH_Done_Glyphane(lib);
}

std::string run_name(const ::testing::TestParamInfo<GoldenRun>& info) {
    static const char* const kRoads[] = {"file", "memory", "portable"};
    return glyphane_test::font_test_name(info.param.golden.font) + "_" +
           std::to_string(info.param.golden.pixels) + "_" +
           kRoads[static_cast<int>(info.param.road)];
}

INSTANTIATE_TEST_SUITE_P(Fonts, GoldenBitmapTest, ::testing::ValuesIn(golden_runs()), run_name);

// Once every glyph has been loaded, loading them all again unhinted allocates nothing, from a
// face on a (mapped) file and from a memory face.
TEST(GlyphLoadTest, NoAllocationPerGlyphOnceWarm) {
    const char* const fonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"};
    for (const char* font : fonts) {
        const std::vector<uint8_t> data = suite::test::read_file(font);
        for (const Road road : {Road::kFileFace, Road::kMemoryFace}) {
            SCOPED_TRACE(std::string(font) + (road == Road::kFileFace ? " file" : " memory"));
            glyphane_test::CountingMemory mem;
            GH_Library lib = nullptr;
            ASSERT_EQ(GH_New_Library(mem.memory(), &lib), 0);
            GH_Add_Default_Modules(lib);
            GH_Face face = nullptr;
            const GH_Error error =
                road == Road::kFileFace
                    ? GH_New_Face(lib, font, 0, &face)
                    : GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0,
                                         &face);
            ASSERT_EQ(error, 0);
            ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 16), 0);
            auto load_all = [&] {
                for (long g = 0; g < face->num_glyphs; ++g)
                    GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_HINTING);
            };
            load_all();
            const long warm = mem.allocations;
            load_all();
            EXPECT_EQ(mem.allocations, warm);
            GH_Done_Face(face);
            GH_Done_Library(lib);
            EXPECT_EQ(mem.live_blocks(), 0u);
        }
    }
}

}  // namespace
