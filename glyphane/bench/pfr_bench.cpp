// Glyphs per second: every glyph of totofu.pfr at 16 pixels (the pfr driver's glyph programs),
// beside the TrueType driver loading every glyph of totofu.ttf, the font it was made from.
#include <benchmark/benchmark.h>

#include <string>

#include "glyphane.h"

namespace {

// Times loading a whole font at 16 pixels for two font formats, with and without rendering. The
// named test font is opened once and each of its glyphs is loaded in every iteration; the four
// benchmarks differ only in file name and flags. If the face cannot be opened or sized, the run is
// skipped and the library released.
void load_all(benchmark::State& state, const char* name, uint32_t load_flags) {
    const std::string path = std::string(GLYPHANE_TEST_DATA) + "/" + name;
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    GH_Face face = nullptr;
    if (GH_New_Face(lib, path.c_str(), 0, &face) != 0 || GH_Set_Pixel_Sizes(face, 0, 16) != 0) {
        state.SkipWithError(("cannot open " + path).c_str());
        GH_Done_Glyphane(lib);
        return;
    }
    int64_t points = 0;
    for (auto _ : state) {
        // A glyph that fails to load adds nothing to points but still counts as an item.
        for (int32_t g = 0; g < face->num_glyphs; ++g)
            if (GH_Load_Glyph(face, static_cast<uint32_t>(g), load_flags) == 0)
                points += face->glyph->outline.n_points + face->glyph->bitmap.rows;
    }
    state.SetItemsProcessed(state.iterations() * face->num_glyphs);
    // The sum mixes outline points with bitmap rows and is not reported; it only keeps the loads'
    // results in use.
    benchmark::DoNotOptimize(points);
    GH_Done_Glyphane(lib);
}

void BM_PfrLoadAll16(benchmark::State& state) {
    load_all(state, "totofu.pfr", GH_LOAD_NO_HINTING);
}
BENCHMARK(BM_PfrLoadAll16)->Unit(benchmark::kMillisecond);

void BM_TrueTypeLoadAll16(benchmark::State& state) {
    load_all(state, "totofu.ttf", GH_LOAD_NO_HINTING);
}
BENCHMARK(BM_TrueTypeLoadAll16)->Unit(benchmark::kMillisecond);

// Same glyphs as BM_PfrLoadAll16 with rendering added, so the gap between the two is the cost of
// rendering.
void BM_PfrRenderAll16(benchmark::State& state) {
    load_all(state, "totofu.pfr", GH_LOAD_NO_HINTING | GH_LOAD_RENDER);
}
BENCHMARK(BM_PfrRenderAll16)->Unit(benchmark::kMillisecond);

void BM_TrueTypeRenderAll16(benchmark::State& state) {
    load_all(state, "totofu.ttf", GH_LOAD_NO_HINTING | GH_LOAD_RENDER);
}
BENCHMARK(BM_TrueTypeRenderAll16)->Unit(benchmark::kMillisecond);

}  // namespace
