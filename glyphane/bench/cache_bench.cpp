// Glyph cache hits beside the work they save: image-cache hits against GH_Load_Glyph plus
// GH_Get_Glyph of the same glyphs, charmap-cache hits against GH_Get_Char_Index, and
// small-bitmap hits, over printable ASCII of DejaVu Sans at 16 pixels.
#include <benchmark/benchmark.h>

#include "glyphane_cache.h"

namespace {

// Sets cached lookups against the same work done directly. Setup makes one font reachable two
// ways, through a cache manager and as a plain face, and looks up each of the 95 characters and
// glyphs once, so the timed loops repeat lookups already made. Each benchmark builds its own Setup
// and checks ok() before timing, so none depends on what another left in the caches.
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Callback through which the manager gets its face; the id is ignored because there is just one
// font.
GH_Error open_face(GHC_FaceID, GH_Library library, void*, GH_Face* aface) {
    return GH_New_Face(library, kFont, 0, aface);
}

// A fixed key, not a real address; lookups must pass this same value to reach the entries Setup
// made.
GHC_FaceID face_id() {
    return reinterpret_cast<GHC_FaceID>(1);
}

struct Setup {
    GH_Library lib = nullptr;
    GHC_Manager manager = nullptr;
    GHC_CMapCache cmaps = nullptr;
    GHC_ImageCache images = nullptr;
    GHC_SBitCache sbits = nullptr;
    GH_Face face = nullptr;  // opened apart from the manager, for the direct calls
    // Slot i holds the glyph index of code 32 + i, so slot 0 is the space and slot 94 is '~'
    // (126).
    uint32_t gindex[95] = {};
    // Size and flags must match those of the direct face, or the cached and direct loops would do
    // different work.
    GHC_ImageTypeRec type = {face_id(), 16, 16, GH_LOAD_DEFAULT};

    Setup() {
        GH_Init_Glyphane(&lib);
        GHC_Manager_New(lib, 0, 0, 0, open_face, nullptr, &manager);
        GHC_CMapCache_New(manager, &cmaps);
        GHC_ImageCache_New(manager, &images);
        GHC_SBitCache_New(manager, &sbits);
        GH_New_Face(lib, kFont, 0, &face);
        GH_Set_Pixel_Sizes(face, 16, 16);
        for (uint32_t i = 0; i < 95; ++i) {
            gindex[i] = GHC_CMapCache_Lookup(cmaps, face_id(), 0, 32 + i);
            GH_Glyph glyph = nullptr;
            GHC_SBit sbit = nullptr;
            GHC_ImageCache_Lookup(images, &type, gindex[i], &glyph, nullptr);
            GHC_SBitCache_Lookup(sbits, &type, gindex[i], &sbit, nullptr);
        }
    }
    ~Setup() {
        // The manager and the face were both made from lib, so the library goes last.
        GHC_Manager_Done(manager);
        GH_Done_Face(face);
        GH_Done_Glyphane(lib);
    }
    // Slot 33 is code 65, 'A'; index 0 there means the lookup found no glyph for it.
    bool ok() const { return face && images && gindex[33] != 0; }
};

void BM_ImageCacheHit(benchmark::State& state) {
    Setup s;
    if (!s.ok()) return state.SkipWithError("no DejaVu Sans");
    for (auto _ : state) {
        for (uint32_t g : s.gindex) {
            GH_Glyph glyph = nullptr;
            GHC_ImageCache_Lookup(s.images, &s.type, g, &glyph, nullptr);
            benchmark::DoNotOptimize(glyph);
        }
    }
    state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_ImageCacheHit);

void BM_LoadAndGetGlyph(benchmark::State& state) {
    Setup s;
    if (!s.ok()) return state.SkipWithError("no DejaVu Sans");
    for (auto _ : state) {
        for (uint32_t g : s.gindex) {
            GH_Glyph glyph = nullptr;
            GH_Load_Glyph(s.face, g, GH_LOAD_DEFAULT);
            GH_Get_Glyph(s.face->glyph, &glyph);
            benchmark::DoNotOptimize(glyph);
            // This glyph belongs to the loop and is released on each pass, unlike the ones
            // BM_ImageCacheHit gets from the cache.
            GH_Done_Glyph(glyph);
        }
    }
    state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_LoadAndGetGlyph);

void BM_CMapCacheHit(benchmark::State& state) {
    Setup s;
    if (!s.ok()) return state.SkipWithError("no DejaVu Sans");
    for (auto _ : state) {
        // Unsigned, so the sum may wrap; it only keeps the lookups from being optimised away.
        uint32_t acc = 0;
        for (uint32_t code = 32; code < 127; ++code)
            acc += GHC_CMapCache_Lookup(s.cmaps, face_id(), 0, code);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_CMapCacheHit);

void BM_GetCharIndex(benchmark::State& state) {
    Setup s;
    if (!s.ok()) return state.SkipWithError("no DejaVu Sans");
    for (auto _ : state) {
        uint32_t acc = 0;
        for (uint32_t code = 32; code < 127; ++code) acc += GH_Get_Char_Index(s.face, code);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_GetCharIndex);

void BM_SBitCacheHit(benchmark::State& state) {
    Setup s;
    if (!s.ok()) return state.SkipWithError("no DejaVu Sans");
    for (auto _ : state) {
        for (uint32_t g : s.gindex) {
            GHC_SBit sbit = nullptr;
            GHC_SBitCache_Lookup(s.sbits, &s.type, g, &sbit, nullptr);
            benchmark::DoNotOptimize(sbit);
        }
    }
    state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_SBitCacheHit);

}  // namespace
