// Fonts whose tables claim far more glyphs than their data holds, opened and rendered in a child
// whose memory is capped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "glyphane.h"
#include "suite/capped_run.h"
#include "tests/support/cff_writer.h"
#include "tests/support/font_builder.h"

namespace {

namespace fb = glyphane_test::font_builder;

constexpr size_t kMiB = size_t{1} << 20;

// A TrueType font whose maxp claims 65535 glyphs and the largest limits of every kind (points,
// twilight zone, storage, stack, function definitions), over 100 bytes of glyph data and a
// four-entry location table; one-instruction font and control value programs make the hinter
// set up.
std::vector<uint8_t> truetype_claims() {
    std::vector<uint8_t> glyf = fb::simple_glyph({{0, 0}, {500, 0}, {500, 700}, {0, 700}});
    glyf.resize(100, 0);
    std::vector<uint8_t> loca;
    for (uint32_t at : {0u, 50u, 50u, 50u}) fb::put16(loca, at);
    std::vector<uint8_t> maxp;
    fb::put32(maxp, 0x10000);
    for (int i = 0; i < 14; ++i) fb::put16(maxp, 65535);
    auto head = fb::head_table();
    head[50] = head[51] = 0;  // short locations
    return fb::build_font({{"fpgm", {0x00}},
                           {"glyf", glyf},
                           {"head", head},
                           {"hhea", fb::hhea_table(800, -200, 1)},
                           {"hmtx", {0x01, 0xF4, 0, 10}},
                           {"loca", loca},
                           {"maxp", maxp},
                           {"prep", {0x00}}});
}

// A bare CFF font whose CharStrings INDEX claims 65535 glyphs; four are present.
std::vector<uint8_t> cff_claims() {
    glyphane_test::cff::FontSpec spec;
    std::vector<uint8_t> font = glyphane_test::cff::build(spec);
    const std::vector<uint8_t> four = {0, 4, 1, 1, 2, 3, 4, 5, 14, 14, 14, 14};
    auto at = std::search(font.begin(), font.end(), four.begin(), four.end());
    if (at == font.end()) return {};
    at[0] = at[1] = 0xFF;
    return font;
}

// Opens the font and renders a spread of glyph indexes at 64 pixels; 0 when it got that far
// (a glyph may fail), 1 when the face was refused.
int render_spread(const std::vector<uint8_t>& font) {
    GH_Library lib = nullptr;
    if (GH_Init_Glyphane(&lib)) return 2;
    GH_Face face = nullptr;
    const GH_Error open =
        GH_New_Memory_Face(lib, font.data(), static_cast<ptrdiff_t>(font.size()), 0, &face);
    if (open) {
        std::fprintf(stderr, "refused: error %d\n", open);
    } else {
        GH_Set_Pixel_Sizes(face, 0, 64);
        for (uint32_t g : {0u, 1u, 3u, 1000u, 65534u}) GH_Load_Glyph(face, g, GH_LOAD_RENDER);
        GH_Done_Face(face);
    }
    GH_Done_Glyphane(lib);
    return open ? 1 : 0;
}

TEST(MemoryBoundTest, GlyphCountsClaimedWithoutTheirData) {
    struct Case {
        const char* name;
        std::vector<uint8_t> font;
        int status;  // 0 opened and rendered, 1 refused
    };
    const Case cases[] = {
        {"TrueType", truetype_claims(), 0},
        {"CFF", cff_claims(), 1},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.font.empty()) << c.name;
        const suite::test::CappedRun run =
            suite::test::run_capped(256 * kMiB, [&] { return render_spread(c.font); });
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run;
        EXPECT_EQ(run.refused, 0u) << c.name << ": " << run;
    }
}

}  // namespace
