// The automatic hinter: every glyph of DejaVu Sans, Serif and Sans Mono, of Liberation Sans,
// Serif and Mono (Latin) and of WenQuanYi Micro Hei (CJK, face 0 of its collection) at 16 px in
// the normal, light and mono modes, beside the same loads unhinted; each face's glyph with the
// most points alone, where the quadratic segment linking weighs most; and segments, links and
// edges alone on rows of overlapping bars.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/aflatin.h"
#include "glyphane.h"
#include "suite/test_support.h"

namespace {

const char* const kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                              "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                              "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                              "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                              "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
                              "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
                              "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"};

// range 1: 0 unhinted, 1 normal, 2 light, 3 mono.
const uint32_t kModes[] = {GH_LOAD_NO_HINTING, GH_LOAD_FORCE_AUTOHINT | GH_LOAD_TARGET_NORMAL,
                           GH_LOAD_FORCE_AUTOHINT | GH_LOAD_TARGET_LIGHT,
                           GH_LOAD_FORCE_AUTOHINT | GH_LOAD_TARGET_MONO};

struct Font {
    std::vector<uint8_t> data;
    GH_Library lib = nullptr;
    GH_Face face = nullptr;
    explicit Font(const char* path) : data(suite::test::read_file(path)) {
        GH_Init_Glyphane(&lib);
        if (GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face) ||
            GH_Set_Pixel_Sizes(face, 0, 16))
            face = nullptr;
    }
    ~Font() { GH_Done_Glyphane(lib); }
};

void BM_AutofitLoad16px(benchmark::State& state) {
    Font font(kFonts[state.range(0)]);
    if (!font.face) {
        state.SkipWithError("cannot open the font");
        return;
    }
    const uint32_t flags = kModes[state.range(1)];
    GH_Load_Glyph(font.face, 0, flags);  // the face's globals and metrics are made once
    for (auto _ : state) {
        for (int32_t g = 0; g < font.face->num_glyphs; ++g)
            benchmark::DoNotOptimize(GH_Load_Glyph(font.face, static_cast<uint32_t>(g), flags));
    }
    state.SetItemsProcessed(state.iterations() * font.face->num_glyphs);
}
BENCHMARK(BM_AutofitLoad16px)
    ->ArgNames({"font", "mode"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

void BM_AutofitLargestGlyph16px(benchmark::State& state) {
    Font font(kFonts[state.range(0)]);
    if (!font.face) {
        state.SkipWithError("cannot open the font");
        return;
    }
    uint32_t largest = 0;
    int16_t most = -1;
    for (int32_t g = 0; g < font.face->num_glyphs; ++g) {
        if (GH_Load_Glyph(font.face, static_cast<uint32_t>(g), GH_LOAD_NO_SCALE) == 0 &&
            font.face->glyph->outline.n_points > most) {
            most = font.face->glyph->outline.n_points;
            largest = static_cast<uint32_t>(g);
        }
    }
    const uint32_t flags = kModes[state.range(1)];
    GH_Load_Glyph(font.face, largest, flags);
    for (auto _ : state) benchmark::DoNotOptimize(GH_Load_Glyph(font.face, largest, flags));
    state.counters["points"] = most;
}
BENCHMARK(BM_AutofitLargestGlyph16px)
    ->ArgNames({"font", "mode"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// range 0 bars side by side, each overlapping all others vertically: every pair of opposite
// segments is a stem candidate; range 1: 1 when the bars come from right to left, so that
// each new edge goes before all others.
void BM_LatinSegmentsAndEdges(benchmark::State& state) {
    const auto bars = static_cast<int>(state.range(0));
    std::vector<GH_Vector> points;
    std::vector<uint8_t> tags(4 * static_cast<size_t>(bars), GH_CURVE_TAG_ON);
    std::vector<int16_t> contours;
    for (int i = 0; i < bars; ++i) {
        const GH_Pos x = (state.range(1) ? bars - i : i) * 3;
        points.insert(points.end(), {{x, 0}, {x, 1000 + i % 7}, {x + 2, 1000}, {x + 2, 0}});
        contours.push_back(static_cast<int16_t>(4 * i + 3));
    }
    GH_Outline outline = {};
    outline.n_points = static_cast<int16_t>(points.size());
    outline.n_contours = static_cast<int16_t>(contours.size());
    outline.points = points.data();
    outline.tags = tags.data();
    outline.contours = contours.data();
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    AF_LatinMetricsRec metrics = {};
    metrics.units_per_em = 2048;
    metrics.root.scaler.x_scale = metrics.root.scaler.y_scale = 0x10000;
    metrics.axis[AF_DIMENSION_HORZ].edge_distance_threshold = 1;
    AF_GlyphHintsRec hints = {};
    hints.memory = lib->memory;
    hints.metrics = &metrics.root;
    for (auto _ : state) {
        af_glyph_hints_reload(&hints, &outline);
        af_latin_hints_compute_segments(&hints, AF_DIMENSION_HORZ);
        af_latin_hints_link_segments(&hints, AF_DIMENSION_HORZ);
        af_latin_hints_compute_edges(&hints, AF_DIMENSION_HORZ);
        benchmark::DoNotOptimize(hints.axis[AF_DIMENSION_HORZ].edges[0].link);
    }
    state.counters["segments"] = hints.axis[AF_DIMENSION_HORZ].num_segments;
    state.counters["edges"] = hints.axis[AF_DIMENSION_HORZ].num_edges;
    af_glyph_hints_done(&hints);
    GH_Done_Glyphane(lib);
}
BENCHMARK(BM_LatinSegmentsAndEdges)
    ->ArgNames({"bars", "reversed"})
    ->ArgsProduct({{100, 1000, 8000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
