// Every glyph of DejaVu Sans loaded and rendered at 16 px, beside stb_truetype (libstb-dev)
// rasterizing the same glyphs at the same scale.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "glyphane.h"
#include "suite/test_support.h"

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace {

const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void BM_GlyphaneLoadRender16px(benchmark::State& state) {
    // The font in memory, as stb_truetype reads it.
    const auto data = suite::test::read_file(kFont);
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face) ||
        GH_Set_Pixel_Sizes(face, 0, 16)) {
        state.SkipWithError("cannot open the font");
        GH_Done_Glyphane(lib);
        return;
    }
    const uint32_t flags =
        state.range(0) ? GH_LOAD_NO_HINTING | GH_LOAD_RENDER : GH_LOAD_NO_HINTING;
    int64_t pixels = 0;
    for (auto _ : state) {
        for (int32_t g = 0; g < face->num_glyphs; ++g) {
            if (GH_Load_Glyph(face, static_cast<uint32_t>(g), flags) == 0)
                pixels += int64_t{face->glyph->bitmap.rows} * face->glyph->bitmap.width;
        }
    }
    state.SetItemsProcessed(state.iterations() * face->num_glyphs);
    state.counters["pixels"] = static_cast<double>(pixels);
    GH_Done_Glyphane(lib);
}
BENCHMARK(BM_GlyphaneLoadRender16px)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_StbTrueTypeRender16px(benchmark::State& state) {
    const auto data = suite::test::read_file(kFont);
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, data.data(), 0)) {
        state.SkipWithError("cannot open the font");
        return;
    }
    const float scale = stbtt_ScaleForMappingEmToPixels(&info, 16.0f);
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
BENCHMARK(BM_StbTrueTypeRender16px)->Unit(benchmark::kMillisecond);

}  // namespace
