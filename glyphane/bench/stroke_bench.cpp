// Every glyph of DejaVu Sans at 16 px stroked (radius 1 px, round joins) and exported, beside
// the anti-aliased rendering of the same outlines.
#include <benchmark/benchmark.h>

#include <vector>

#include "glyphane.h"
#include "suite/test_support.h"

namespace {

// Times stroking and anti-aliased rendering over the same set of glyph objects. The Glyphs
// constructor loads them before the timed loop, and its destructor frees them and then the
// library. Both benchmarks work on new objects made from the set and free those, so the set is the
// same in every round. An empty set means that the font could not be used, and the benchmark is
// skipped with an error.
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The glyph objects of every glyph at 16 px.
struct Glyphs {
    GH_Library lib = nullptr;
    // The face is opened over these bytes, so they must stay in place until it is done.
    std::vector<uint8_t> data = suite::test::read_file(kFont);
    std::vector<GH_Glyph> glyphs;
    Glyphs() {
        GH_Init_Glyphane(&lib);
        GH_Face face = nullptr;
        if (GH_New_Memory_Face(lib, data.data(), ptrdiff_t(data.size()), 0, &face) ||
            GH_Set_Pixel_Sizes(face, 0, 16))
            return;
        for (int32_t g = 0; g < face->num_glyphs; ++g) {
            GH_Glyph glyph = nullptr;
            // Glyphs that fail to load are left out, and the item count follows the set's size.
            if (GH_Load_Glyph(face, uint32_t(g), GH_LOAD_NO_HINTING) == 0 &&
                GH_Get_Glyph(face->glyph, &glyph) == 0)
                glyphs.push_back(glyph);
        }
        // The glyph objects do not depend on the face, so it can go now.
        GH_Done_Face(face);
    }
    ~Glyphs() {
        for (GH_Glyph g : glyphs) GH_Done_Glyph(g);
        GH_Done_Glyphane(lib);
    }
};

void BM_StrokeAllGlyphs(benchmark::State& state) {
    Glyphs g;
    if (g.glyphs.empty()) {
        state.SkipWithError("cannot open the font");
        return;
    }
    GH_Stroker stroker = nullptr;
    GH_Stroker_New(g.lib, &stroker);
    // The radius is in 26.6: 64 is one pixel.
    GH_Stroker_Set(stroker, 64, GH_STROKER_LINECAP_ROUND, GH_STROKER_LINEJOIN_ROUND, 0x10000);
    for (auto _ : state) {
        for (GH_Glyph glyph : g.glyphs) {
            // The call replaces the pointer it is given; a local one keeps the set's own.
            GH_Glyph stroked = glyph;
            if (GH_Glyph_Stroke(&stroked, stroker, 0) == 0) GH_Done_Glyph(stroked);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(g.glyphs.size()));
    GH_Stroker_Done(stroker);
}
BENCHMARK(BM_StrokeAllGlyphs)->Unit(benchmark::kMillisecond);

void BM_RenderAllGlyphs(benchmark::State& state) {
    Glyphs g;
    if (g.glyphs.empty()) {
        state.SkipWithError("cannot open the font");
        return;
    }
    for (auto _ : state) {
        for (GH_Glyph glyph : g.glyphs) {
            GH_Glyph copy = nullptr;
            // The last argument lets the conversion free the outline it replaces, hence the copy.
            if (GH_Glyph_Copy(glyph, &copy) == 0 &&
                GH_Glyph_To_Bitmap(&copy, GH_RENDER_MODE_NORMAL, nullptr, 1) == 0)
                GH_Done_Glyph(copy);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(g.glyphs.size()));
}
BENCHMARK(BM_RenderAllGlyphs)->Unit(benchmark::kMillisecond);

}  // namespace
