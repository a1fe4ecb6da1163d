// Every glyph of the font at path, opened from memory and set to 16 px, loaded with flags once
// per iteration; items are glyphs. The first glyph is loaded before timing, so programs and
// hinter globals made on first use stay out of the figures.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "glyphane.h"
#include "suite/test_support.h"

inline void load_all_from_memory(benchmark::State& state, const std::string& path, uint32_t flags) {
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
