// Every glyph of DejaVu Sans loaded at 16 px through the automatic hinter, beside the same
// loads unhinted.
#include <benchmark/benchmark.h>

#include "glyphane.h"
#include "suite/test_support.h"

namespace {

// range(0): 1 through the automatic hinter, 0 unhinted.
void BM_AutofitLoad16px(benchmark::State& state) {
    const auto data = suite::test::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face) ||
        GH_Set_Pixel_Sizes(face, 0, 16)) {
        state.SkipWithError("cannot open the font");
        GH_Done_Glyphane(lib);
        return;
    }
    const uint32_t flags = state.range(0) ? GH_LOAD_FORCE_AUTOHINT : GH_LOAD_NO_HINTING;
    GH_Load_Glyph(face, 0, flags);  // face globals and script metrics are made once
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
BENCHMARK(BM_AutofitLoad16px)
    ->ArgNames({"autohint"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
