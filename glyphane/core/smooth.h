// Internal interface of the anti-aliasing rasterizer (gh_grays_raster) and of the three smooth
// renderers built on it; the monochrome renderers share their transform and box slots. The class
// records themselves are public (glyphane.h).
#pragma once

#include <cstddef>

#include "glyphane.h"

// Bytes of the rasterizer's working state at the start of the pool. A pool smaller than this
// plus 2048 bytes leaves the rasterizer without a cell buffer; the cell buffer that follows
// the working state holds (its bytes / 128) pixel rows per band.
size_t gh_grays_worker_size() noexcept;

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
