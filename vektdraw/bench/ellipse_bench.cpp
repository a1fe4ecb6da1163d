// Outline and filled ellipses and circles into a 1024x1024 software renderer, beside the same
// shapes drawn by the earlier method: a circle of radius max(rx, ry) stepped in 1/64 pixels with
// one coordinate scaled, kept here only as the measure to compare with.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "bench/render_target.h"
#include "vektdraw.h"

namespace {

using vektdraw::bench::kSize;
using vektdraw::bench::Target;

// ---- The earlier method ----------------------------------------------------------------------

struct OctantWalk {
    // Positions are kept in 1/64 pixels, starting at the end of an axis with ix = 0 and iy = 64 *
    // r. big divides in each step, so r must not be 0.
    int64_t big, ix = 0, iy;
    explicit OctantWalk(int64_t r) : big(r), iy(64 * r) {}
    // Adding 32, half a pixel, before the shift rounds to the nearest pixel: ix = 95 gives 1, ix =
    // 96 gives 2.
    int64_t h() const { return (ix + 32) >> 6; }
    int64_t i() const { return (iy + 32) >> 6; }
    // iy moves by the ix just updated, so the order of the two lines matters. With r = 90 the
    // first step takes ix to 64 and leaves iy at 5760, since 64 / 90 is 0; the second gives 128
    // and 5759. ix gains at most 64 a step, so h skips no pixel.
    void step() {
        ix += iy / big;
        iy -= ix / big;
    }
};

// Larger than any offset in the shapes run here, so the first row compared counts as new.
constexpr int64_t kUnplotted = 0xFFFF;

// SDL returns 0 on success and a negative code on failure, so OR-ing the results keeps a failure
// nonzero.
int blend(SDL_Renderer* r, Uint8 cr, Uint8 cg, Uint8 cb, Uint8 ca) {
    return SDL_SetRenderDrawBlendMode(r, ca == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND) |
           SDL_SetRenderDrawColor(r, cr, cg, cb, ca);
}

int quad_points(SDL_Renderer* r, int x, int y, int64_t u64, int64_t v64) {
    const int u = static_cast<int>(u64), v = static_cast<int>(v64);
    // At v = 0 the rows y + v and y - v coincide, and mirroring would plot the same row again.
    if (v < 1) return SDL_RenderDrawPoint(r, x - u, y) | SDL_RenderDrawPoint(r, x + u, y);
    return SDL_RenderDrawPoint(r, x - u, y + v) | SDL_RenderDrawPoint(r, x + u, y + v) |
           SDL_RenderDrawPoint(r, x - u, y - v) | SDL_RenderDrawPoint(r, x + u, y - v);
}

int quad_spans(SDL_Renderer* r, int x, int y, int64_t u64, int64_t v64) {
    const int u = static_cast<int>(u64), v = static_cast<int>(v64);
    if (v < 1) return SDL_RenderDrawLine(r, x - u, y, x + u, y);
    return SDL_RenderDrawLine(r, x - u, y + v, x + u, y + v) |
           SDL_RenderDrawLine(r, x - u, y - v, x + u, y - v);
}

int earlier_outline(SDL_Renderer* r, int x, int y, int rx, int ry, Uint8 cr, Uint8 cg, Uint8 cb,
                    Uint8 ca) {
    int result = blend(r, cr, cg, cb, ca);
    int64_t p1 = kUnplotted, p2 = kUnplotted;
    if (rx > ry) {
        // The circle has radius rx and the heights shrink by ry / rx. For 90 x 30 the walk starts
        // at h = 0, i = 90, so k = 30 and j = 0, which plots the ends of both axes.
        for (OctantWalk w(rx);; w.step()) {
            const int64_t h = w.h(), i = w.i();
            const int64_t j = ry * h / rx, k = ry * i / rx;
            // The last test admits any step where k and j differ, so a step is skipped only when
            // they are equal and that row is in the last plotted pair.
            if ((k != p2 && k != p1) || (j != p1 && j != p2) || k != j) {
                result |= quad_points(r, x, y, h, k) | quad_points(r, x, y, i, j);
                p1 = k, p2 = j;
            }
            if (h >= i) break;
        }
    } else {
        // Here the walk gives the rows directly and the x offsets are scaled. Circles come this
        // way too, with a scale of 1.
        for (OctantWalk w(ry);; w.step()) {
            const int64_t h = w.h(), i = w.i();
            bool plot = true;
            if (i == p2 || i == p1) {
                plot = h != p1 && h != p2;
                if (plot && h == i) break;
            }
            if (plot) {
                result |=
                    quad_points(r, x, y, rx * h / ry, i) | quad_points(r, x, y, rx * i / ry, h);
                p1 = i, p2 = h;
            }
            if (h >= i) break;
        }
    }
    return result;
}

int earlier_filled(SDL_Renderer* r, int x, int y, int rx, int ry, Uint8 cr, Uint8 cg, Uint8 cb,
                   Uint8 ca) {
    int result = blend(r, cr, cg, cb, ca);
    if (rx > ry) {
        int64_t pk = kUnplotted, pj = kUnplotted;
        for (OctantWalk w(rx);; w.step()) {
            const int64_t h = w.h(), i = w.i();
            const int64_t j = ry * h / rx, k = ry * i / rx;
            // k falls from the top while j rises from the centre. Several steps can share a row,
            // and drawing it again would blend a translucent colour twice, so a row keeps its
            // first span.
            if (k != pj && k != pk) {
                result |= quad_spans(r, x, y, h, k);
                pk = k;
            }
            if (j != pk && j != pj && j != k) {
                result |= quad_spans(r, x, y, i, j);
                pj = j;
            }
            if (h >= i) break;
        }
    } else {
        int64_t pi = kUnplotted, ph = kUnplotted;
        for (OctantWalk w(ry);; w.step()) {
            const int64_t h = w.h(), i = w.i();
            if (i != ph && i != pi) {
                result |= quad_spans(r, x, y, rx * h / ry, i);
                // Set before h is tested, so when h meets i the row just drawn is not repeated.
                pi = i;
            }
            if (h != pi && h != ph) {
                if (h == i) break;
                result |= quad_spans(r, x, y, rx * i / ry, h);
                ph = h;
            }
            if (h >= i) break;
        }
    }
    return result;
}

// ---- Benchmarks ------------------------------------------------------------------------------

using Draw = int (*)(SDL_Renderer*, int, int, int, int, Uint8, Uint8, Uint8, Uint8);

int outline_now(SDL_Renderer* r, int x, int y, int rx, int ry, Uint8 cr, Uint8 cg, Uint8 cb,
                Uint8 ca) {
    return ellipseRGBA(r, x, y, rx, ry, cr, cg, cb, ca);
}
int filled_now(SDL_Renderer* r, int x, int y, int rx, int ry, Uint8 cr, Uint8 cg, Uint8 cb,
               Uint8 ca) {
    return filledEllipseRGBA(r, x, y, rx, ry, cr, cg, cb, ca);
}

// 100 ellipses of half axes range(0) x range(1) at spots spread over the target, opaque when
// range(2) is 255 and blended otherwise.
void draw_ellipses(benchmark::State& state, Draw draw) {
    Target t;
    const int rx = static_cast<int>(state.range(0)), ry = static_cast<int>(state.range(1));
    const auto alpha = static_cast<Uint8>(state.range(2));
    std::vector<std::pair<int, int>> centres;
    // The fixed seed gives both methods the same centres for a given shape. It must not be 0,
    // because these shifts and XORs would then yield only 0.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 100; ++k) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        // Keeps the whole shape on the target, provided 2 * rx is below kSize. With rx = 90 and a
        // size of 1024, x runs from 90 to 933, so the right edge reaches 1023 at most.
        const int x = rx + static_cast<int>(s % static_cast<uint64_t>(kSize - 2 * rx));
        const int y = ry + static_cast<int>((s >> 32) % static_cast<uint64_t>(kSize - 2 * ry));
        centres.push_back({x, y});
    }
    for (auto _ : state) {
        for (const auto& [x, y] : centres) draw(t.renderer, x, y, rx, ry, 200, 100, 50, alpha);
        // SDL may queue draw calls; flushing makes their work fall inside the timed iteration.
        SDL_RenderFlush(t.renderer);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(centres.size()));
}

void shapes(benchmark::internal::Benchmark* b) {
    for (int alpha : {255, 128}) {
        // The shapes reach both branches of the earlier method: 90 x 30, 64 x 3 and 200 x 199 walk
        // on rx, the others on ry.
        for (const auto& [rx, ry] : {std::pair{90, 30}, {30, 90}, {64, 3}, {200, 199}, {50, 50}}) {
            // The order must match range(0), range(1) and range(2) in draw_ellipses.
            b->Args({rx, ry, alpha});
        }
    }
    b->ArgNames({"rx", "ry", "alpha"})->Unit(benchmark::kMicrosecond);
}

void BM_ellipseRGBA(benchmark::State& state) {
    draw_ellipses(state, outline_now);
}
void BM_ellipseRGBA_earlier(benchmark::State& state) {
    draw_ellipses(state, earlier_outline);
}
void BM_filledEllipseRGBA(benchmark::State& state) {
    draw_ellipses(state, filled_now);
}
void BM_filledEllipseRGBA_earlier(benchmark::State& state) {
    draw_ellipses(state, earlier_filled);
}
BENCHMARK(BM_ellipseRGBA)->Apply(shapes);
BENCHMARK(BM_ellipseRGBA_earlier)->Apply(shapes);
BENCHMARK(BM_filledEllipseRGBA)->Apply(shapes);
BENCHMARK(BM_filledEllipseRGBA_earlier)->Apply(shapes);

}  // namespace
