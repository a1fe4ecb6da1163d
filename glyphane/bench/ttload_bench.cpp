// Every glyph of a font loaded unhinted and rendered to a gray bitmap, from a face opened on the
// file and on the font in memory, beside stb_truetype (libstb-dev) rasterizing the same glyphs
// at the same scale with stbtt_GetGlyphBitmap: DejaVu Sans and WenQuanYi Micro Hei (a CJK
// collection), at 16 and 48 px. And the loaders' point kernel alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "dsp/point_scale.h"
#include "glyphane.h"
#include "suite/cpu.h"
#include "suite/test_support.h"

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace {

const char* const kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                              "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"};

// Arguments: font (0 DejaVu Sans, 1 WenQuanYi Micro Hei), pixels, face (0 file, 1 memory),
// render (0 load only, 1 load and render).
void BM_GlyphaneLoadRender(benchmark::State& state) {
    const char* path = kFonts[state.range(0)];
    const auto pixels = static_cast<uint32_t>(state.range(1));
    const bool in_memory = state.range(2) != 0;
    const bool render = state.range(3) != 0;
    const auto data = in_memory ? suite::test::read_file(path) : std::vector<uint8_t>();
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    GH_Face face = nullptr;
    const GH_Error error =
        in_memory
            ? GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face)
            : GH_New_Face(lib, path, 0, &face);
    if (error || GH_Set_Pixel_Sizes(face, 0, pixels)) {
        state.SkipWithError("cannot open the font");
        GH_Done_Glyphane(lib);
        return;
    }
    int64_t area = 0;
    for (auto _ : state) {
        for (int32_t g = 0; g < face->num_glyphs; ++g) {
            if (GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_HINTING) != 0) continue;
            if (render && GH_Render_Glyph(face->glyph, GH_RENDER_MODE_NORMAL) == 0)
                area += int64_t{face->glyph->bitmap.rows} * face->glyph->bitmap.width;
        }
    }
    state.SetItemsProcessed(state.iterations() * face->num_glyphs);
    benchmark::DoNotOptimize(area);
    GH_Done_Glyphane(lib);
}
BENCHMARK(BM_GlyphaneLoadRender)
    ->ArgNames({"font", "px", "memory", "render"})
    ->ArgsProduct({{0, 1}, {16, 48}, {0, 1}, {1}})
    ->Args({0, 16, 1, 0})
    ->Args({1, 16, 1, 0})
    ->Unit(benchmark::kMillisecond);

// Arguments: font, pixels.
void BM_StbTrueTypeRender(benchmark::State& state) {
    const auto data = suite::test::read_file(kFonts[state.range(0)]);
    stbtt_fontinfo info;
    const int offset = stbtt_GetFontOffsetForIndex(data.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&info, data.data(), offset)) {
        state.SkipWithError("cannot open the font");
        return;
    }
    const float scale = stbtt_ScaleForMappingEmToPixels(&info, static_cast<float>(state.range(1)));
    const int num_glyphs = info.numGlyphs;
    for (auto _ : state) {
        for (int g = 0; g < num_glyphs; ++g) {
            int w = 0, h = 0, xoff = 0, yoff = 0;
            unsigned char* bitmap =
                stbtt_GetGlyphBitmap(&info, scale, scale, g, &w, &h, &xoff, &yoff);
            benchmark::DoNotOptimize(bitmap);
            stbtt_FreeBitmap(bitmap, nullptr);
        }
    }
    state.SetItemsProcessed(state.iterations() * num_glyphs);
}
BENCHMARK(BM_StbTrueTypeRender)
    ->ArgNames({"font", "px"})
    ->ArgsProduct({{0, 1}, {16, 48}})
    ->Unit(benchmark::kMillisecond);

// Points in font units scaled with their box, 32 a glyph as in a Latin font. Argument: kernel
// (0 portable, 1 AVX2).
void BM_ScalePoints(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    if (avx2 && !(suite::cpu_flags() & suite::kCpuAvx2)) {
        state.SkipWithError("no AVX2");
        return;
    }
    const PointScaleFn scale = avx2 ? gh_scale_points_avx2 : gh_scale_points_c;
    std::mt19937 rng(3);
    std::vector<GH_Vector> points(4096);
    for (GH_Vector& p : points)
        p = {static_cast<GH_Pos>(rng() % 2400) - 200, static_cast<GH_Pos>(rng() % 2400) - 600};
    constexpr uint32_t kGlyph = 32;
    for (auto _ : state) {
        // Scales of 1.0 leave the points as they are for the next round, at the same cost.
        GH_Pos width = 0;
        for (size_t k = 0; k + kGlyph <= points.size(); k += kGlyph) {
            const GH_BBox box = scale(points.data() + k, kGlyph, 0x10000, 0x10000);
            width += box.x_max - box.x_min;
        }
        benchmark::DoNotOptimize(width);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
}
BENCHMARK(BM_ScalePoints)->ArgName("avx2")->Arg(0)->Arg(1);

}  // namespace
