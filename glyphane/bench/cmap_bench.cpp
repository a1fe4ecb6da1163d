// Character maps of DejaVu Sans: lookups over the BMP and the whole next-character walk of its
// format-4 and format-12 subtables.
#include <benchmark/benchmark.h>

#include "tests/support/sfnt_driver.h"

namespace {

struct Face {
    GH_Library lib = nullptr;
    GH_Face face = nullptr;
    Face() {
        GH_Init_Glyphane(&lib);
        GH_Add_Module(lib, glyphane_test::sfnt_only_driver_class());
        GH_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face);
    }
    ~Face() { GH_Done_Glyphane(lib); }
    // The first charmap of a format (platform 3).
    GH_CMap cmap(int format) const {
        for (int i = 0; face && i < face->num_charmaps; ++i) {
            if (face->charmaps[i]->platform_id == 3 &&
                GH_Get_CMap_Format(face->charmaps[i]) == format)
                return reinterpret_cast<GH_CMap>(face->charmaps[i]);
        }
        return nullptr;
    }
};

void BM_CharIndex(benchmark::State& state) {
    Face f;
    GH_CMap cmap = f.cmap(static_cast<int>(state.range(0)));
    if (!cmap) {
        state.SkipWithError("no such charmap");
        return;
    }
    for (auto _ : state) {
        uint32_t acc = 0;
        for (uint32_t code = 0; code <= 0xFFFF; ++code) acc += cmap->clazz->char_index(cmap, code);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * 0x10000);
}
BENCHMARK(BM_CharIndex)->Arg(4)->Arg(12);

// The walk keeps its position between calls, so a walk over all codes costs a step per code.
void BM_CharNextWalk(benchmark::State& state) {
    Face f;
    GH_CMap cmap = f.cmap(static_cast<int>(state.range(0)));
    if (!cmap) {
        state.SkipWithError("no such charmap");
        return;
    }
    int64_t codes = 0;
    for (auto _ : state) {
        uint32_t code = 0;
        while (cmap->clazz->char_next(cmap, &code)) ++codes;
    }
    state.SetItemsProcessed(codes);
}
BENCHMARK(BM_CharNextWalk)->Arg(4)->Arg(12);

}  // namespace
