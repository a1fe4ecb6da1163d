// Every glyph of DejaVu Sans and Liberation Sans loaded at 16 px hinted by the fonts' own
// programs or by the automatic hinter, beside the same loads unhinted; every glyph of Inter
// between two masters (wght 550, slnt -4.5) beside its default instance (no coordinates set).
#include <benchmark/benchmark.h>

#include <vector>

#include "glyphane.h"
#include "glyphane_formats.h"
#include "suite/test_support.h"

namespace {

const char* const kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                              "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"};
const char* const kInter = "/usr/share/fonts/truetype/inter-vf/Inter.var.ttf";

// Loads every glyph of the font at 16 px with the flags, after setup(face) returned true.
template <typename Setup>
void load_every_glyph(benchmark::State& state, const char* path, uint32_t flags, Setup setup) {
    const auto data = suite::test::read_file(path);
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face) ||
        GH_Set_Pixel_Sizes(face, 0, 16) || !setup(face)) {
        state.SkipWithError("cannot open the font");
        GH_Done_Glyphane(lib);
        return;
    }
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

// range(0): the font; range(1): 0 unhinted, 1 hinted by the font, 2 by the automatic hinter.
void BM_TrueTypeLoad16px(benchmark::State& state) {
    const uint32_t modes[] = {GH_LOAD_NO_HINTING, GH_LOAD_DEFAULT, GH_LOAD_FORCE_AUTOHINT};
    load_every_glyph(state, kFonts[state.range(0)], modes[state.range(1)],
                     [](GH_Face) { return true; });
}
BENCHMARK(BM_TrueTypeLoad16px)
    ->ArgNames({"font", "hinted"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// range(0): 1 between the masters, 0 the default instance.
void BM_InterLoad16px(benchmark::State& state) {
    const bool varied = state.range(0) != 0;
    load_every_glyph(state, kInter, GH_LOAD_DEFAULT, [varied](GH_Face face) {
        GH_Fixed coords[2] = {550 << 16, -(9 << 15)};
        return !varied || GH_Set_Var_Design_Coordinates(face, 2, coords) == 0;
    });
}
BENCHMARK(BM_InterLoad16px)->ArgNames({"varied"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
