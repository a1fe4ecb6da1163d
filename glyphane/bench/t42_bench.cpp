// Every glyph of DejaVu Sans through the "type42" driver (the file wrapped at build time by
// tests/support/t42_writer.py) beside the same glyphs through the "truetype" driver from the TTF
// itself, at 16 px, unhinted and hinted: the difference is the cost of the delegation.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "glyphane.h"
#include "suite/test_support.h"

namespace {

void load_all(benchmark::State& state, const std::string& path, uint32_t flags) {
    const std::vector<uint8_t> data = suite::test::read_file(path);
    GH_Library lib = nullptr;
    GH_Face face = nullptr;
    if (GH_Init_Glyphane(&lib) != 0) return state.SkipWithError("no library");
    if (data.empty() ||
        GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face) != 0) {
        GH_Done_Glyphane(lib);
        return state.SkipWithError("no font");
    }
    GH_Set_Pixel_Sizes(face, 0, 16);
    GH_Load_Glyph(face, 0, flags);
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

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void BM_Type42DejaVuSans16Unhinted(benchmark::State& state) {
    load_all(state, GLYPHANE_BENCH_TYPE42, GH_LOAD_NO_HINTING);
}
BENCHMARK(BM_Type42DejaVuSans16Unhinted);

void BM_TrueTypeDejaVuSans16Unhinted(benchmark::State& state) {
    load_all(state, kDejaVuSans, GH_LOAD_NO_HINTING);
}
BENCHMARK(BM_TrueTypeDejaVuSans16Unhinted);

void BM_Type42DejaVuSans16Hinted(benchmark::State& state) {
    load_all(state, GLYPHANE_BENCH_TYPE42, GH_LOAD_DEFAULT);
}
BENCHMARK(BM_Type42DejaVuSans16Hinted);

void BM_TrueTypeDejaVuSans16Hinted(benchmark::State& state) {
    load_all(state, kDejaVuSans, GH_LOAD_DEFAULT);
}
BENCHMARK(BM_TrueTypeDejaVuSans16Hinted);

}  // namespace
