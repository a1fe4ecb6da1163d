// A large CJK BDF font (jiskan24.bdf, 6,877 glyphs) opened and every glyph loaded, beside the
// SFNT embedded-bitmap path loading as many glyphs from Terminus at 24 ppem.
#include <benchmark/benchmark.h>

#include "glyphane.h"

namespace {

const char* const kBdf = "/usr/share/emacs/fonts/bdf/jiskan24.bdf";
const char* const kOtb = "/usr/share/fonts/opentype/terminus/terminus-normal.otb";
constexpr int32_t kGlyphs = 6877;

// Loads kGlyphs glyphs of face (cycling through its glyphs) at its ppem.
int64_t load_glyphs(GH_Face face) {
    int64_t pixels = 0;
    for (int32_t i = 0; i < kGlyphs; ++i) {
        const auto g = static_cast<uint32_t>(i % face->num_glyphs);
        if (GH_Load_Glyph(face, g, GH_LOAD_DEFAULT) == 0)
            pixels += int64_t{face->glyph->bitmap.rows} * face->glyph->bitmap.width;
    }
    return pixels;
}

void BM_BdfOpenAndLoadAll(benchmark::State& state) {
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    int64_t pixels = 0;
    for (auto _ : state) {
        GH_Face face = nullptr;
        if (GH_New_Face(lib, kBdf, 0, &face) || GH_Set_Pixel_Sizes(face, 0, 24)) {
            state.SkipWithError("cannot open jiskan24.bdf (emacs-intl-fonts)");
            break;
        }
        pixels += load_glyphs(face);
        GH_Done_Face(face);
    }
    state.SetItemsProcessed(state.iterations() * kGlyphs);
    benchmark::DoNotOptimize(pixels);
    GH_Done_Glyphane(lib);
}
BENCHMARK(BM_BdfOpenAndLoadAll)->Unit(benchmark::kMillisecond);

// Loading alone, the face opened once at 24 ppem.
void load_from(benchmark::State& state, const char* path) {
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    GH_Face face = nullptr;
    if (GH_New_Face(lib, path, 0, &face) || GH_Set_Pixel_Sizes(face, 0, 24)) {
        state.SkipWithError("cannot open the font at 24 ppem");
        GH_Done_Glyphane(lib);
        return;
    }
    int64_t pixels = 0;
    for (auto _ : state) pixels += load_glyphs(face);
    state.SetItemsProcessed(state.iterations() * kGlyphs);
    benchmark::DoNotOptimize(pixels);
    GH_Done_Glyphane(lib);
}

void BM_BdfLoadAll(benchmark::State& state) {
    load_from(state, kBdf);
}
BENCHMARK(BM_BdfLoadAll)->Unit(benchmark::kMillisecond);

void BM_SfntBitmapLoad(benchmark::State& state) {
    load_from(state, kOtb);
}
BENCHMARK(BM_SfntBitmapLoad)->Unit(benchmark::kMillisecond);

}  // namespace
