// Glyphs per second: every glyph of MS Sans Serif's 20-pixel face (sserife.fon face 2, the
// winfonts driver) and of 10x20.pcf.gz (the pcf driver through the gzip stream), beside the SFNT
// embedded-bitmap path loading every glyph of Terminus at 20 ppem.
#include <benchmark/benchmark.h>

#include <string>

#include "glyphane.h"

namespace {

const char* const kFon = "/usr/share/wine/fonts/sserife.fon";
const char* const kOtb = "/usr/share/fonts/opentype/terminus/terminus-normal.otb";

std::string pcf_path() {
    return std::string(GLYPHANE_FONTS_DIR) + "/usr/share/fonts/X11/misc/10x20.pcf.gz";
}

// Opens face index of path at ppem pixels (0: the face's one strike) and loads all its glyphs
// per iteration.
void load_all(benchmark::State& state, const std::string& path, int32_t index, uint32_t ppem) {
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    GH_Face face = nullptr;
    if (GH_New_Face(lib, path.c_str(), index, &face) != 0) {
        state.SkipWithError(("cannot open " + path).c_str());
        GH_Done_Glyphane(lib);
        return;
    }
    if (ppem == 0) ppem = static_cast<uint32_t>(face->available_sizes[0].y_ppem + 32) >> 6;
    if (GH_Set_Pixel_Sizes(face, 0, ppem) != 0) {
        state.SkipWithError("no strike of that size");
        GH_Done_Glyphane(lib);
        return;
    }
    int64_t pixels = 0;
    for (auto _ : state) {
        for (int32_t g = 0; g < face->num_glyphs; ++g)
            if (GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_DEFAULT) == 0)
                pixels += int64_t{face->glyph->bitmap.rows} * face->glyph->bitmap.width;
    }
    state.SetItemsProcessed(state.iterations() * face->num_glyphs);
    benchmark::DoNotOptimize(pixels);
    GH_Done_Glyphane(lib);
}

void BM_WinFntLoadAll(benchmark::State& state) {
    load_all(state, kFon, 2, 0);
}
BENCHMARK(BM_WinFntLoadAll);

void BM_PcfGzipLoadAll(benchmark::State& state) {
    load_all(state, pcf_path(), 0, 0);
}
BENCHMARK(BM_PcfGzipLoadAll)->Unit(benchmark::kMillisecond);

void BM_SfntBitmapLoadAll20(benchmark::State& state) {
    load_all(state, kOtb, 0, 20);
}
BENCHMARK(BM_SfntBitmapLoadAll20)->Unit(benchmark::kMillisecond);

}  // namespace
