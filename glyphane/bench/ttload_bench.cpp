// Every glyph of a font loaded unhinted and rendered to a gray bitmap, from a face opened on the
// file and on the font in memory, beside stb_truetype (libstb-dev) rasterizing the same glyphs
// at the same scale with stbtt_GetGlyphBitmap: DejaVu Sans and WenQuanYi Micro Hei (a CJK
// collection), at 16 and 48 px.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "glyphane.h"
#include "suite/test_support.h"

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace {

const char* const kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                              "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"};

// Arguments: font (0 DejaVu Sans, 1 WenQuanYi Micro Hei), pixels, face (0 file, 1 memory),
// render (0 load only, 1 load and render).
void BM_GlyphaneLoadRender(benchmark::State& state) {
    const char* path = kFonts[state.range(0)];
    const auto pixels = static_cast<uint32_t>(state.range(1));
    const bool in_memory = state.range(2) != 0;
    const bool render = state.range(3) != 0;
    const auto data = in_memory ? suite::test::read_file(path) : std::vector<uint8_t>();
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    GH_Face face = nullptr;
    const GH_Error error =
        in_memory
            ? GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face)
            : GH_New_Face(lib, path, 0, &face);
    if (error || GH_Set_Pixel_Sizes(face, 0, pixels)) {
        state.SkipWithError("cannot open the font");
        GH_Done_Glyphane(lib);
        return;
    }
    int64_t area = 0;
    for (auto _ : state) {
        for (int32_t g = 0; g < face->num_glyphs; ++g) {
            if (GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_HINTING) != 0) continue;
            if (render && GH_Render_Glyph(face->glyph, GH_RENDER_MODE_NORMAL) == 0)
                area += int64_t{face->glyph->bitmap.rows} * face->glyph->bitmap.width;
        }
    }
    state.SetItemsProcessed(state.iterations() * face->num_glyphs);
    benchmark::DoNotOptimize(area);
    GH_Done_Glyphane(lib);
}
BENCHMARK(BM_GlyphaneLoadRender)
    ->ArgNames({"font", "px", "memory", "render"})
    ->ArgsProduct({{0, 1}, {16, 48}, {0, 1}, {1}})
    ->Args({0, 16, 1, 0})
    ->Unit(benchmark::kMillisecond);

// Arguments: font, pixels.
void BM_StbTrueTypeRender(benchmark::State& state) {
    const auto data = suite::test::read_file(kFonts[state.range(0)]);
    stbtt_fontinfo info;
    const int offset = stbtt_GetFontOffsetForIndex(data.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&info, data.data(), offset)) {
        state.SkipWithError("cannot open the font");
        return;
    }
    const float scale = stbtt_ScaleForMappingEmToPixels(&info, static_cast<float>(state.range(1)));
    const int num_glyphs = info.numGlyphs;
    for (auto _ : state) {
        for (int g = 0; g < num_glyphs; ++g) {
            int w = 0, h = 0, xoff = 0, yoff = 0;
            unsigned char* bitmap =
                stbtt_GetGlyphBitmap(&info, scale, scale, g, &w, &h, &xoff, &yoff);
            benchmark::DoNotOptimize(bitmap);
            stbtt_FreeBitmap(bitmap, nullptr);
        }
    }
    state.SetItemsProcessed(state.iterations() * num_glyphs);
}
BENCHMARK(BM_StbTrueTypeRender)
    ->ArgNames({"font", "px"})
    ->ArgsProduct({{0, 1}, {16, 48}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
