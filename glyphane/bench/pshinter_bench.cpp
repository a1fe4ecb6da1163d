// Every glyph of NimbusSans-Regular (fonts-urw-base35, unpacked by the glyphane fetch fixture)
// loaded at 16 px through the Type 1 test driver: hinted by "pshinter", and unhinted (the
// charstring decoder alone). The ratio of the two is the hinter's cost.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/ps_fonts.h"
#include "tests/support/t1_driver.h"

namespace {

void load_all(benchmark::State& state, uint32_t flags) {
    GH_Library lib = nullptr;
    GH_Face face = nullptr;
    const std::string path = glyphane_test::urw_base35_dir() + "/NimbusSans-Regular.t1";
    if (GH_Init_Glyphane(&lib) != 0) return state.SkipWithError("no library");
    GH_Add_Module(lib, glyphane_test::t1_test_driver_class());  // beside the default modules
    if (GH_New_Face(lib, path.c_str(), 0, &face) != 0) {
        GH_Done_Glyphane(lib);
        return state.SkipWithError("no font: run the glyphane_fetch_fonts test first");
    }
    GH_Set_Pixel_Sizes(face, 0, 16);
    int64_t points = 0;
    for (auto _ : state) {
        for (int32_t g = 0; g < face->num_glyphs; ++g) {
            if (GH_Load_Glyph(face, static_cast<uint32_t>(g), flags) != 0)
                return state.SkipWithError("load failed");
            points += face->glyph->outline.n_points;
        }
    }
    state.SetItemsProcessed(state.iterations() * face->num_glyphs);
    benchmark::DoNotOptimize(points);
    GH_Done_Face(face);
    GH_Done_Glyphane(lib);
}

void BM_NimbusSans16Hinted(benchmark::State& state) {
    load_all(state, GH_LOAD_TARGET_NORMAL);
}
BENCHMARK(BM_NimbusSans16Hinted);

void BM_NimbusSans16Unhinted(benchmark::State& state) {
    load_all(state, GH_LOAD_NO_HINTING);
}
BENCHMARK(BM_NimbusSans16Unhinted);

}  // namespace
