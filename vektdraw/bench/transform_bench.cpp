// Surface transforms of a 1024x1024 32-bit surface: rotozoom at 30 degrees, smoothed and not,
// and a 2x zoom beside SDL_BlitScaled to the same size.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <cstdint>

#include "vektdraw.h"

namespace {

constexpr int kSize = 1024;

// Makes a surface of repeatable pseudo-random pixels, alpha included, with red in the lowest byte.
// The caller frees it.
SDL_Surface* source() {
    SDL_Surface* s =
        SDL_CreateRGBSurface(0, kSize, kSize, 32, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u);
    uint32_t v = 0x12345678u;
    for (int y = 0; y < kSize; ++y) {
        // pitch counts bytes, so the row offset is applied before the cast to 32-bit pixels.
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < kSize; ++x) {
            // Linear congruential step; the unsigned product wraps modulo 2^32.
            v = v * 1664525u + 1013904223u;
            row[x] = v;
        }
    }
    return s;
}

void BM_rotozoomSurface30(benchmark::State& state) {
    SDL_Surface* src = source();
    const int smooth = static_cast<int>(state.range(0));
    // Each pass allocates and frees its result, so both are part of the measured time.
    for (auto _ : state) SDL_FreeSurface(rotozoomSurface(src, 30, 1, smooth));
    SDL_FreeSurface(src);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_rotozoomSurface30)->ArgName("smooth")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_zoomSurface2x(benchmark::State& state) {
    SDL_Surface* src = source();
    const int smooth = static_cast<int>(state.range(0));
    for (auto _ : state) SDL_FreeSurface(zoomSurface(src, 2, 2, smooth));
    SDL_FreeSurface(src);
    // Items are destination pixels, four per source pixel. iterations() comes first and is 64-bit,
    // which keeps the whole product in 64 bits.
    state.SetItemsProcessed(state.iterations() * 4 * kSize * kSize);
}
BENCHMARK(BM_zoomSurface2x)->ArgName("smooth")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The peer: a new surface of the zoomed size, filled by SDL's own scaled blit.
void BM_SdlBlitScaled2x(benchmark::State& state) {
    SDL_Surface* src = source();
    // A surface with an alpha mask blends by default; without this the blit would mix with the new
    // surface instead of copying.
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    for (auto _ : state) {
        SDL_Surface* dst = SDL_CreateRGBSurface(0, 2 * kSize, 2 * kSize, 32, 0xFFu, 0xFF00u,
                                                0xFF0000u, 0xFF000000u);
        SDL_BlitScaled(src, nullptr, dst, nullptr);
        SDL_FreeSurface(dst);
    }
    SDL_FreeSurface(src);
    state.SetItemsProcessed(state.iterations() * 4 * kSize * kSize);
}
// Takes no smooth argument, unlike the zoom benchmark it stands beside.
BENCHMARK(BM_SdlBlitScaled2x)->Unit(benchmark::kMillisecond);

}  // namespace
