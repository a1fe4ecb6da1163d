// Every glyph of Inter loaded at 16 px between two masters (wght 550, slnt -4.5), beside the
// same loads of its default instance (no coordinates set).
#include <benchmark/benchmark.h>

#include <vector>

#include "glyphane.h"
#include "glyphane_formats.h"
#include "suite/test_support.h"

namespace {

// range(0): 1 varied, 0 the default instance.
void BM_InterLoad16px(benchmark::State& state) {
    const auto data = suite::test::read_file("/usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face) ||
        GH_Set_Pixel_Sizes(face, 0, 16)) {
        state.SkipWithError("cannot open the font");
        GH_Done_Glyphane(lib);
        return;
    }
    GH_Fixed coords[2] = {550 << 16, -(9 << 15)};
    if (state.range(0) && GH_Set_Var_Design_Coordinates(face, 2, coords)) {
        state.SkipWithError("cannot set the coordinates");
        GH_Done_Glyphane(lib);
        return;
    }
    int64_t points = 0;
    for (auto _ : state) {
        for (int32_t g = 0; g < face->num_glyphs; ++g) {
            if (GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_DEFAULT) == 0)
                points += face->glyph->outline.n_points;
        }
    }
    state.SetItemsProcessed(state.iterations() * face->num_glyphs);
    state.counters["points"] = static_cast<double>(points);
    GH_Done_Glyphane(lib);
}
BENCHMARK(BM_InterLoad16px)->ArgNames({"varied"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
