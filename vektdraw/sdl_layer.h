// The SDL2 calls of the drawing library, behind two records: the renderer operations of the
// primitives and the clock of the frame-rate governor. Tests swap them to watch or fail calls.
#pragma once

#include <SDL2/SDL.h>

namespace vektdraw {

struct RenderOps {
    int (*set_blend_mode)(SDL_Renderer*, SDL_BlendMode);
    int (*set_draw_color)(SDL_Renderer*, Uint8, Uint8, Uint8, Uint8);
    int (*draw_point)(SDL_Renderer*, int, int);
    int (*draw_line)(SDL_Renderer*, int, int, int, int);
    int (*draw_lines)(SDL_Renderer*, const SDL_Point*, int);
    int (*draw_rect)(SDL_Renderer*, const SDL_Rect*);
    int (*fill_rect)(SDL_Renderer*, const SDL_Rect*);
    SDL_Texture* (*create_texture_from_surface)(SDL_Renderer*, SDL_Surface*);
    int (*copy)(SDL_Renderer*, SDL_Texture*, const SDL_Rect*, const SDL_Rect*);
    void (*destroy_texture)(SDL_Texture*);
    int (*set_texture_color_mod)(SDL_Texture*, Uint8, Uint8, Uint8);
    int (*set_texture_alpha_mod)(SDL_Texture*, Uint8);
};

struct Clock {
    Uint32 (*ticks)();
    void (*delay)(Uint32);
};

extern const RenderOps kSdlRenderOps;
extern const Clock kSdlClock;

namespace detail {
extern const RenderOps* g_render_ops;
extern const Clock* g_clock;
}  // namespace detail

inline const RenderOps& render_ops() noexcept {
    return *detail::g_render_ops;
}
inline const Clock& clock() noexcept {
    return *detail::g_clock;
}

// Test-only: replace the SDL2 calls (nullptr restores them).
void set_render_ops_for_test(const RenderOps* ops) noexcept;
void set_clock_for_test(const Clock* clock) noexcept;

}  // namespace vektdraw
