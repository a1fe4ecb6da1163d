// The SDL2 entry points behind the drawing library's call records.
#include "sdl_layer.h"

namespace vektdraw {

// Binds the call records to the real SDL2 functions and holds the global pointers that
// render_ops() and clock() follow. Initialisation is positional, so entries must keep the field
// order of the structs.
const RenderOps kSdlRenderOps = {
    SDL_SetRenderDrawBlendMode, SDL_SetRenderDrawColor,       SDL_RenderDrawPoint,
    SDL_RenderDrawLine,         SDL_RenderDrawLines,          SDL_RenderDrawRect,
    SDL_RenderFillRect,         SDL_CreateTextureFromSurface, SDL_RenderCopy,
    SDL_DestroyTexture,         SDL_SetTextureColorMod,       SDL_SetTextureAlphaMod,
};

const Clock kSdlClock = {SDL_GetTicks, SDL_Delay};

namespace detail {
const RenderOps* g_render_ops = &kSdlRenderOps;
const Clock* g_clock = &kSdlClock;
}  // namespace detail

// Stores the pointer, not a copy, so the record must outlive its installation.
void set_render_ops_for_test(const RenderOps* ops) noexcept {
    detail::g_render_ops = ops ? ops : &kSdlRenderOps;
}

void set_clock_for_test(const Clock* clock) noexcept {
    detail::g_clock = clock ? clock : &kSdlClock;
}

}  // namespace vektdraw
