// Internal interface of the anti-aliasing rasterizer (gh_grays_raster) and of the three smooth
// renderers built on it; the monochrome renderers share their transform and box slots. The class
// records themselves are public (glyphane.h).
#pragma once

#include <cstddef>

#include "core/ghobjs.h"
#include "glyphane.h"

// Bytes of the rasterizer's working state at the start of the pool. A pool smaller than this
// plus 2048 bytes leaves the rasterizer without a cell buffer; the cell buffer that follows
// the working state holds (its bytes / 128) pixel rows per band.
size_t gh_grays_worker_size() noexcept;

// The anti-aliasing raster class's render, of the outline with shift taken from each point as
// it is read (32-bit wrapped, as GH_Outline_Translate by -shift would): the outline itself is
// not touched. box is the control box of the points so moved, or null to take it from them.
GH_Error gh_grays_render_shifted(GH_Raster raster, const GH_Raster_Params* params, GH_Vector shift,
                                 const GH_BBox* box) noexcept;

// Transform and box slots of the outline renderers: the matrix, then the delta; the control
// box, or zeros for a slot of another format.
GH_Error gh_smooth_transform(GH_Renderer render, GH_GlyphSlot slot, const GH_Matrix* matrix,
                             const GH_Vector* delta) noexcept;
void gh_smooth_get_cbox(GH_Renderer render, GH_GlyphSlot slot, GH_BBox* cbox) noexcept;

// Attaches the renderer's raster object to the library's raster pool.
GH_Error gh_smooth_init(GH_Module module) noexcept;

// Module record of the built-in outline renderers.
constexpr GH_Module_Class gh_outline_renderer_module(const char* name) {
    return {GH_MODULE_RENDERER,
            sizeof(GH_RendererRec),
            name,
            0x10000,
            0x20000,
            nullptr,
            gh_smooth_init,
            nullptr,
            nullptr};
}

// Raster objects of both rasterizers: allocated zeroed with the library memory, which they
// keep (member `memory`) for their release.
template <typename T>
GH_Error gh_raster_object_new(GH_Memory memory, GH_Raster* araster) noexcept {
    GH_Error error = 0;
    auto* raster = static_cast<T*>(gh_mem_alloc(memory, sizeof(T), &error));
    if (raster) raster->memory = memory;
    *araster = reinterpret_cast<GH_Raster>(raster);
    return error;
}
template <typename T>
void gh_raster_object_done(GH_Raster raster) noexcept {
    if (!raster) return;
    T* r = reinterpret_cast<T*>(raster);
    gh_mem_free(r->memory, r);
}

// Where a working state of type W starts in a pool (aligned for W), when the pool holds it
// and `reserve` bytes more; null otherwise.
template <typename W>
uint8_t* gh_raster_worker_place(uint8_t* pool_base, size_t pool_size, size_t reserve) noexcept {
    if (!pool_base) return nullptr;
    const uintptr_t slack =
        (alignof(W) - reinterpret_cast<uintptr_t>(pool_base) % alignof(W)) % alignof(W);
    if (pool_size < slack || pool_size - slack < sizeof(W) + reserve) return nullptr;
    return pool_base + slack;
}
