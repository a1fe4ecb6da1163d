// Both rasterizers over every glyph of DejaVu Sans: gray bitmaps as the smooth renderer makes
// them, spans in direct mode, the same outlines as cubics, and 1-bit bitmaps as raster1 makes
// them from the same outlines; and the box kernel over the same points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ghobjs.h"
#include "dsp/points_box.h"
#include "suite/cpu.h"
#include "tests/support/cubic_outline.h"

namespace {

// Measures the rasterizers and the box kernel on outlines shared by every benchmark here. font()
// parses the outlines once, scaled() gives each benchmark its own copy at the wanted size, and
// outline_of() lends a glyph of that copy to the library without copying its points. All this is
// done before the timed loops, which hold only the box, clear and render work. In a glyph, points
// and tags run in parallel, and ends closes the contours.
struct Glyph {
    std::vector<GH_Vector> points;
    std::vector<uint8_t> tags;
    std::vector<int16_t> ends;
};

struct Font {
    int units_per_em = 0;
    std::vector<Glyph> glyphs;  // in font units
};

// The outlines written at build time by tests/support/dump_font_outlines.py.
const Font& font() {
    // Parsed on the first call only; later calls return the same object, so the file is read once
    // however many benchmarks run.
    static const Font f = [] {
        Font font;
        std::ifstream in(GLYPHANE_BENCH_OUTLINES);
        std::string line, key;
        while (std::getline(in, line)) {
            std::istringstream ss(line);
            ss >> key;
            if (key == "units_per_em") {
                ss >> font.units_per_em;
            } else if (key == "glyph") {
                // The points and ends lines fill the last glyph, so a glyph line has to come
                // before them. A glyph without points stays in the list, empty.
                font.glyphs.emplace_back();
            } else if (key == "points") {
                int x, y, on;
                // Reads x, y, on triples until the line runs out.
                while (ss >> x >> y >> on) {
                    font.glyphs.back().points.push_back({x, y});
                    // Off-curve points are all conic here; cubic ones come only from scaled().
                    font.glyphs.back().tags.push_back(on ? GH_CURVE_TAG_ON : GH_CURVE_TAG_CONIC);
                }
            } else if (key == "ends") {
                int e;
                while (ss >> e) font.glyphs.back().ends.push_back(static_cast<int16_t>(e));
            }
        }
        if (font.glyphs.empty() || font.units_per_em <= 0)
            std::fprintf(stderr, "no outlines in %s\n", GLYPHANE_BENCH_OUTLINES);
        return font;
    }();
    return f;
}

// The result borrows g's vectors: g must outlive it and must not be resized meanwhile, and
// whatever moves the outline moves g's points.
GH_Outline outline_of(Glyph& g) {
    return GH_Outline{static_cast<int16_t>(g.ends.size()),
                      static_cast<int16_t>(g.points.size()),
                      g.points.data(),
                      g.tags.data(),
                      g.ends.data(),
                      0};
}

// Every glyph scaled to ppem pixels (26.6), optionally with its arcs raised to cubics.
std::vector<Glyph> scaled(int ppem, bool cubic) {
    const Font& f = font();
    std::vector<Glyph> out;
    for (const Glyph& g : f.glyphs) {
        // Empty glyphs, such as a space, are dropped, so the renderers and the box kernel never
        // get a zero point count and the items are drawn glyphs only.
        if (g.points.empty()) continue;
        Glyph s = g;
        for (GH_Vector& v : s.points) {
            // The 64.0 makes the product a double, so nothing is truncated before lround. With
            // 2048 units per em at 16 ppem, 1024 units give 1024 * 64 * 16 / 2048 = 512, which is
            // 8 pixels in 26.6.
            v.x = static_cast<GH_Pos>(std::lround(v.x * 64.0 * ppem / f.units_per_em));
            v.y = static_cast<GH_Pos>(std::lround(v.y * 64.0 * ppem / f.units_per_em));
        }
        if (cubic) {
            // c has vectors of its own, so s can be overwritten although the outline passed in was
            // a view of s.
            glyphane_test::CubicOutline c = glyphane_test::raise_to_cubics(outline_of(s));
            s = {std::move(c.points), std::move(c.tags), std::move(c.ends)};
        }
        out.push_back(std::move(s));
    }
    return out;
}

struct Library {
    GH_Memory memory = GH_New_Memory();
    GH_Library lib = nullptr;
    explicit Library(const GH_Renderer_Class& renderer = gh_smooth_renderer_class) {
        GH_New_Library(memory, &lib);
        GH_Add_Module(lib, &renderer.root);
    }
    ~Library() {
        // The library was made from memory, so it has to go first.
        GH_Done_Library(lib);
        GH_Done_Memory(memory);
    }
};

// What the smooth and raster1 renderers do per glyph, into one reused buffer: box, move,
// clear, render.
void render_bitmaps(benchmark::State& state, std::vector<Glyph>& glyphs, bool mono) {
    Library library(mono ? gh_raster1_renderer_class : gh_smooth_renderer_class);
    // Grows to the largest glyph during the first round and is then only reused, which keeps
    // allocation out of nearly all the timing.
    std::vector<uint8_t> buffer;
    int64_t pixels = 0;
    for (auto _ : state) {
        for (Glyph& g : glyphs) {
            GH_Outline o = outline_of(g);
            GH_BBox box;
            GH_Outline_Get_CBox(&o, &box);
            // The mask rounds down to a whole pixel for negative values too: -70 becomes -128.
            const GH_Pos x_min = box.x_min & -64, y_min = box.y_min & -64;
            GH_Bitmap bitmap{};
            // The far edge is rounded up. For x from -70 to 130 the edges are -128 and 192, so the
            // width is 320 >> 6 = 5 pixels.
            bitmap.width = (((box.x_max + 63) & -64) - x_min) >> 6;
            bitmap.rows = (((box.y_max + 63) & -64) - y_min) >> 6;
            if (mono) {
                // Mono rows are padded to 16 bits: 16 pixels take 2 bytes, 17 take 4.
                bitmap.pitch = (bitmap.width + 15) / 16 * 2;
                bitmap.pixel_mode = GH_PIXEL_MODE_MONO;
            } else {
                bitmap.pitch = bitmap.width;
                bitmap.pixel_mode = GH_PIXEL_MODE_GRAY;
                bitmap.num_grays = 256;
            }
            const size_t size = static_cast<size_t>(bitmap.rows) * bitmap.pitch;
            if (buffer.size() < size) buffer.resize(size);
            // The buffer still holds the previous glyph's pixels; only the part this glyph uses is
            // cleared.
            std::fill_n(buffer.begin(), size, 0);
            bitmap.buffer = buffer.data();
            // Brings the box corner to the bitmap's origin. The shift is a multiple of 64, so the
            // outline keeps its position within a pixel.
            GH_Outline_Translate(&o, -x_min, -y_min);
            GH_Outline_Get_Bitmap(library.lib, &o, &bitmap);
            // o shares g's points, so the shift changed the glyph itself; this puts it back for
            // the next round.
            GH_Outline_Translate(&o, x_min, y_min);
            pixels += static_cast<int64_t>(bitmap.rows) * bitmap.width;
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(glyphs.size()));
    state.counters["pixels/glyph"] =
        static_cast<double>(pixels) / static_cast<double>(state.iterations() * glyphs.size());
}

void BM_GrayBitmaps(benchmark::State& state) {
    std::vector<Glyph> glyphs = scaled(static_cast<int>(state.range(0)), state.range(1) != 0);
    render_bitmaps(state, glyphs, false);
}
BENCHMARK(BM_GrayBitmaps)
    ->ArgNames({"ppem", "cubic"})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Args({48, 0})
    ->Unit(benchmark::kMillisecond);

// The same outlines in mono, with the default drop-out control (both passes).
void BM_MonoBitmaps(benchmark::State& state) {
    std::vector<Glyph> glyphs = scaled(static_cast<int>(state.range(0)), state.range(1) != 0);
    render_bitmaps(state, glyphs, true);
}
BENCHMARK(BM_MonoBitmaps)
    ->ArgNames({"ppem", "cubic"})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Args({48, 0})
    ->Unit(benchmark::kMillisecond);

// Direct mode: spans to a callback that only sums them.
void BM_Spans(benchmark::State& state) {
    std::vector<Glyph> glyphs = scaled(static_cast<int>(state.range(0)), false);
    Library library;
    int64_t sum = 0;
    GH_Raster_Params params{};
    params.flags = GH_RASTER_FLAG_AA | GH_RASTER_FLAG_DIRECT;
    // A lambda without captures converts to a plain function pointer, so the total is reached
    // through user.
    params.gray_spans = [](int, int count, const GH_Span* spans, void* user) {
        int64_t s = 0;
        for (int i = 0; i < count; ++i) s += spans[i].len * spans[i].coverage;
        *static_cast<int64_t*>(user) += s;
    };
    params.user = &sum;
    for (auto _ : state) {
        for (Glyph& g : glyphs) {
            GH_Outline o = outline_of(g);
            GH_Outline_Render(library.lib, &o, &params);
        }
    }
    // Uses the total, so the summing cannot be optimized away.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(glyphs.size()));
}
BENCHMARK(BM_Spans)->ArgName("ppem")->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond);

// The control box of every glyph's points at 16 px, on the portable kernel (0) or the fastest
// the CPU has (1).
void BM_PointsBox(benchmark::State& state) {
    std::vector<Glyph> glyphs = scaled(16, false);
    // Zero flags claim no CPU features, which leaves the portable kernel.
    const PointsBoxFn box =
        state.range(0) ? gh_points_box_select(suite::cpu_flags()) : gh_points_box_select(0);
    int64_t sum = 0;
    for (auto _ : state) {
        for (const Glyph& g : glyphs) {
            const GH_BBox b = box(g.points.data(), static_cast<int>(g.points.size()));
            // Puts all four fields of the box to use.
            sum += b.x_max - b.x_min + b.y_max - b.y_min;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(glyphs.size()));
}
BENCHMARK(BM_PointsBox)->ArgName("simd")->Arg(0)->Arg(1);

}  // namespace
