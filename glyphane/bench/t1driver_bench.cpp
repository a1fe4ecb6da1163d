// Every glyph of NimbusSans-Regular (Type 1, fonts-urw-base35, unpacked by the glyphane fetch
// fixture) through the "type1" driver beside every glyph of LiberationSans-Regular (TrueType, a
// comparable sans) through the "truetype" driver, at 16 px, unhinted and hinted. Items are
// glyphs, so the per-glyph times compare directly; the Type 1 hinted against unhinted ratio is
// the PostScript hinter's cost.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "glyphane.h"
#include "suite/test_support.h"
#include "tests/support/ps_fonts.h"

namespace {

// Both fonts load from memory, so that file reads do not weigh on the driver that reads glyph
// data per load (TrueType) against the one that reads it all when the face opens (Type 1).
void load_all(benchmark::State& state, const std::string& path, uint32_t flags) {
    const std::vector<uint8_t> data = suite::test::read_file(path);
    GH_Library lib = nullptr;
    GH_Face face = nullptr;
    if (GH_Init_Glyphane(&lib) != 0) return state.SkipWithError("no library");
    if (data.empty() ||
        GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face) != 0) {
        GH_Done_Glyphane(lib);
        return state.SkipWithError("no font: run the glyphane_fetch_fonts test first");
    }
    GH_Set_Pixel_Sizes(face, 0, 16);
    GH_Load_Glyph(face, 0, flags);  // programs and hinter globals are made once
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

std::string nimbus_sans() {
    return glyphane_test::urw_base35_dir() + "/NimbusSans-Regular.t1";
}

const char* const kLiberationSans =
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

void BM_Type1NimbusSans16Unhinted(benchmark::State& state) {
    load_all(state, nimbus_sans(), GH_LOAD_NO_HINTING);
}
BENCHMARK(BM_Type1NimbusSans16Unhinted);

void BM_TrueTypeLiberationSans16Unhinted(benchmark::State& state) {
    load_all(state, kLiberationSans, GH_LOAD_NO_HINTING);
}
BENCHMARK(BM_TrueTypeLiberationSans16Unhinted);

void BM_Type1NimbusSans16Hinted(benchmark::State& state) {
    load_all(state, nimbus_sans(), GH_LOAD_TARGET_NORMAL);
}
BENCHMARK(BM_Type1NimbusSans16Hinted);

void BM_TrueTypeLiberationSans16Hinted(benchmark::State& state) {
    load_all(state, kLiberationSans, GH_LOAD_TARGET_NORMAL);
}
BENCHMARK(BM_TrueTypeLiberationSans16Hinted);

}  // namespace
