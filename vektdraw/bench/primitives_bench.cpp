// Drawing throughput into a 1024x1024 software renderer: 10,000 random lines through SDL's own
// SDL_RenderDrawLine beside lineRGBA, anti-aliased lines and filled polygons; filled circles
// beside the same circles as filled 64-gons; and the scan-line crossing kernel alone.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "bench/render_target.h"
#include "dsp/polyfill.h"
#include "vektdraw.h"

namespace {

using vektdraw::bench::kSize;
using vektdraw::bench::Target;
// The line and polygon benchmarks share this item count, so their times per iteration compare
// directly.
constexpr int kCount = 10000;

// Xorshift generator with a fixed seed: each new Rng repeats the same sequence, so separate
// benchmarks and runs get identical shapes. The state must stay non-zero, since shifts and XORs of
// zero give zero for ever.
struct Rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    int below(int n) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // n must be positive; the unsigned remainder then lies in 0 to n - 1.
        return static_cast<int>(s % static_cast<uint64_t>(n));
    }
};

// End points of kCount random lines across the whole target.
std::vector<Sint16> random_coords(int per_item) {
    Rng rng;
    std::vector<Sint16> v(static_cast<size_t>(kCount) * per_item);
    // below(kSize) is at most 1023, so the cast to Sint16 loses nothing.
    for (auto& c : v) c = static_cast<Sint16>(rng.below(kSize));
    return v;
}

// kCount random lines drawn by draw(renderer, x1, y1, x2, y2) per iteration.
template <typename Draw>
void draw_lines(benchmark::State& state, Draw draw) {
    Target t;
    const auto c = random_coords(4);
    // Only the raw SDL line depends on this colour; the RGBA functions set the same one themselves
    // on each call.
    SDL_SetRenderDrawColor(t.renderer, 200, 100, 50, 255);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) draw(t.renderer, &c[4 * static_cast<size_t>(i)]);
        // SDL may queue render commands; flushing inside the loop makes their execution part of
        // the measured time.
        SDL_RenderFlush(t.renderer);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_SdlRenderDrawLine(benchmark::State& state) {
    draw_lines(state, [](SDL_Renderer* r, const Sint16* p) {
        SDL_RenderDrawLine(r, p[0], p[1], p[2], p[3]);
    });
}
BENCHMARK(BM_SdlRenderDrawLine)->Unit(benchmark::kMillisecond);

void BM_lineRGBA(benchmark::State& state) {
    draw_lines(state, [](SDL_Renderer* r, const Sint16* p) {
        lineRGBA(r, p[0], p[1], p[2], p[3], 200, 100, 50, 255);
    });
}
BENCHMARK(BM_lineRGBA)->Unit(benchmark::kMillisecond);

void BM_aalineRGBA(benchmark::State& state) {
    draw_lines(state, [](SDL_Renderer* r, const Sint16* p) {
        aalineRGBA(r, p[0], p[1], p[2], p[3], 200, 100, 50, 255);
    });
}
BENCHMARK(BM_aalineRGBA)->Unit(benchmark::kMillisecond);

// Random five-vertex polygons within 96-pixel boxes placed anywhere on the target.
void BM_filledPolygonRGBA(benchmark::State& state) {
    Target t;
    Rng rng;
    // The vertices of polygon i sit at indices 5 * i to 5 * i + 4. They are made before the timed
    // loop, so only drawing is measured.
    std::vector<Sint16> vx(kCount * 5), vy(kCount * 5);
    for (int i = 0; i < kCount; ++i) {
        // The box origin is at most 927 and an offset within it at most 95, so the largest
        // coordinate is 1022 and no polygon leaves the target.
        const int ox = rng.below(kSize - 96), oy = rng.below(kSize - 96);
        for (int k = 0; k < 5; ++k) {
            vx[5 * i + k] = static_cast<Sint16>(ox + rng.below(96));
            vy[5 * i + k] = static_cast<Sint16>(oy + rng.below(96));
        }
    }
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            filledPolygonRGBA(t.renderer, &vx[5 * i], &vy[5 * i], 5, 200, 100, 50, 255);
        }
        SDL_RenderFlush(t.renderer);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_filledPolygonRGBA)->Unit(benchmark::kMillisecond);

// Filled circles of the given radius at 100 spots, beside the same circle as a filled 64-gon.
std::vector<std::pair<Sint16, Sint16>> circle_centres(int rad) {
    Rng rng;
    std::vector<std::pair<Sint16, Sint16>> c(100);
    for (auto& p : c) {
        // The centre keeps rad pixels from the edges: for rad 200, below(624) gives 0 to 623, so
        // centres run from 200 to 823 and circles stay within 0 to 1023. rad must be less than
        // kSize / 2.
        p = {static_cast<Sint16>(rad + rng.below(kSize - 2 * rad)),
             static_cast<Sint16>(rad + rng.below(kSize - 2 * rad))};
    }
    return c;
}

void BM_filledCircleRGBA(benchmark::State& state) {
    Target t;
    const int rad = static_cast<int>(state.range(0));
    const auto centres = circle_centres(rad);
    for (auto _ : state) {
        for (const auto& [x, y] : centres)
            filledCircleRGBA(t.renderer, x, y, rad, 200, 100, 50, 255);
        SDL_RenderFlush(t.renderer);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(centres.size()));
}
BENCHMARK(BM_filledCircleRGBA)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// For equal radii circle_centres returns the same spots as in the circle benchmark. The vertices
// are computed inside the timed loop, so the cost of cos and sin is part of this result.
void BM_filledPolygonRGBA_64gon(benchmark::State& state) {
    Target t;
    const int rad = static_cast<int>(state.range(0));
    const auto centres = circle_centres(rad);
    std::vector<Sint16> vx(64), vy(64);
    for (auto _ : state) {
        for (const auto& [x, y] : centres) {
            for (int k = 0; k < 64; ++k) {
                // Vertices are 1/64 turn apart; k = 63 stops one step before the start because the
                // fill closes the polygon itself. For k = 16 the vertex is (x, y + rad).
                const double a = k * (2 * 3.14159265358979323846 / 64);
                vx[k] = static_cast<Sint16>(x + std::lrint(rad * std::cos(a)));
                vy[k] = static_cast<Sint16>(y + std::lrint(rad * std::sin(a)));
            }
            filledPolygonRGBA(t.renderer, vx.data(), vy.data(), 64, 200, 100, 50, 255);
        }
        SDL_RenderFlush(t.renderer);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(centres.size()));
}
BENCHMARK(BM_filledPolygonRGBA_64gon)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// Crossings and sort of every scan line of a 64-vertex star spanning the target.
void BM_PolyCrossings(benchmark::State& state) {
    constexpr int n = 64;
    Rng rng;
    std::vector<int16_t> vx(n), vy(n);
    for (int i = 0; i < n; ++i) {
        vx[i] = static_cast<int16_t>(rng.below(kSize));
        vy[i] = static_cast<int16_t>(rng.below(kSize));
    }
    // An edge adds at most one crossing per scan line, so n entries are enough.
    std::vector<int32_t> ints(n);
    for (auto _ : state) {
        int total = 0;
        for (int y = 0; y < kSize; ++y) {
            const int count =
                vektdraw::poly_crossings(vx.data(), vy.data(), n, y, kSize - 1, ints.data());
            // Only the first count entries were written for this line; the rest are left over from
            // earlier ones.
            vektdraw::poly_sort(ints.data(), count);
            total += count;
        }
        // Using the sum keeps the compiler from dropping the loop as dead code.
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_PolyCrossings);

}  // namespace
