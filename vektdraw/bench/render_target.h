// The drawing benchmarks' target: a 1024x1024 ARGB surface under SDL2's software renderer.
#pragma once

#include <SDL2/SDL.h>

namespace vektdraw::bench {

constexpr int kSize = 1024;

struct Target {
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, kSize, kSize, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target() {
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
    }
};

}  // namespace vektdraw::bench
