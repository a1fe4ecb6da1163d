// Every glyph of DejaVu Sans and Liberation Sans loaded at 16 px hinted by the fonts' own
// programs or by the automatic hinter, beside the same loads unhinted.
#include <benchmark/benchmark.h>

#include <vector>

#include "glyphane.h"
#include "suite/test_support.h"

namespace {

const char* const kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                              "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"};

// range(0): the font; range(1): 0 unhinted, 1 hinted by the font, 2 by the automatic hinter.
void BM_TrueTypeLoad16px(benchmark::State& state) {
    const auto data = suite::test::read_file(kFonts[state.range(0)]);
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face) ||
        GH_Set_Pixel_Sizes(face, 0, 16)) {
        state.SkipWithError("cannot open the font");
        GH_Done_Glyphane(lib);
        return;
    }
    const uint32_t modes[] = {GH_LOAD_NO_HINTING, GH_LOAD_DEFAULT, GH_LOAD_FORCE_AUTOHINT};
    const uint32_t flags = modes[state.range(1)];
    GH_Load_Glyph(face, 0, flags);  // programs, or the hinter's face globals, are made once
    int64_t points = 0;
    for (auto _ : state) {
        for (int32_t g = 0; g < face->num_glyphs; ++g) {
            if (GH_Load_Glyph(face, static_cast<uint32_t>(g), flags) == 0)
                points += face->glyph->outline.n_points;
        }
    }
    state.SetItemsProcessed(state.iterations() * face->num_glyphs);
    state.counters["points"] = static_cast<double>(points);
    GH_Done_Glyphane(lib);
}
BENCHMARK(BM_TrueTypeLoad16px)
    ->ArgNames({"font", "hinted"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
