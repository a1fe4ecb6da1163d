// Every glyph of FreeSans.otf (CFF outlines) loaded unhinted at 16 px from a memory face,
// beside stb_truetype's stbtt_GetGlyphShape on the same file and beside the TrueType load of
// FreeSans.ttf (the same design with quadratic outlines).
#include <benchmark/benchmark.h>

#include <vector>

#include "glyphane.h"
#include "suite/test_support.h"

// The implementation is compiled once, in ttload_bench.cpp.
#include <stb/stb_truetype.h>

namespace {

// Compares glyph loading across two outline formats and two libraries. load_every_glyph opens a
// file from memory and walks all its glyphs in each iteration; the stb benchmark makes the same
// walk with its own font record. Reading and opening stay outside the timed loops, and items are
// glyphs in all three, so the rates can be set side by side.
const char* const kOtf = "/usr/share/fonts/opentype/freefont/FreeSans.otf";
const char* const kTtf = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";

void load_every_glyph(benchmark::State& state, const char* path) {
    // The face is opened over this buffer, so it must stay alive until GH_Done_Glyphane has run.
    const auto data = suite::test::read_file(path);
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face) ||
        GH_Set_Pixel_Sizes(face, 0, 16)) {
        state.SkipWithError("cannot open the font");
        GH_Done_Glyphane(lib);
        return;
    }
    int64_t points = 0;
    for (auto _ : state) {
        for (int32_t g = 0; g < face->num_glyphs; ++g) {
            // A glyph that fails to load adds no points but is still counted as an item.
            if (GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_HINTING) == 0)
                points += face->glyph->outline.n_points;
        }
    }
    state.SetItemsProcessed(state.iterations() * face->num_glyphs);
    // Dividing the total by the iterations gives the points of one pass over the font.
    state.counters["points"] =
        static_cast<double>(points) / static_cast<double>(state.iterations());
    GH_Done_Glyphane(lib);
}

void BM_CffLoadFreeSans16px(benchmark::State& state) {
    load_every_glyph(state, kOtf);
}
BENCHMARK(BM_CffLoadFreeSans16px)->Unit(benchmark::kMillisecond);

void BM_TrueTypeLoadFreeSans16px(benchmark::State& state) {
    load_every_glyph(state, kTtf);
}
BENCHMARK(BM_TrueTypeLoadFreeSans16px)->Unit(benchmark::kMillisecond);

void BM_StbGlyphShapeFreeSansOtf(benchmark::State& state) {
    const auto data = suite::test::read_file(kOtf);
    stbtt_fontinfo info;
    // info keeps a pointer into data, not a copy, so data must outlive it.
    if (!stbtt_InitFont(&info, data.data(), 0)) {
        state.SkipWithError("cannot open the font");
        return;
    }
    int64_t vertices = 0;
    for (auto _ : state) {
        for (int g = 0; g < info.numGlyphs; ++g) {
            stbtt_vertex* shape = nullptr;
            // Shapes come in unscaled font units, and a curve vertex carries its control points
            // with it, so the vertices counter does not count the same thing as points.
            vertices += stbtt_GetGlyphShape(&info, g, &shape);
            // stb allocates each shape and leaves it to the caller to free.
            stbtt_FreeShape(&info, shape);
        }
    }
    state.SetItemsProcessed(state.iterations() * info.numGlyphs);
    state.counters["vertices"] =
        static_cast<double>(vertices) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StbGlyphShapeFreeSansOtf)->Unit(benchmark::kMillisecond);

}  // namespace
