// The monochrome renderers: "raster1" (mono mode only, in the default module list) and
// "raster5" (every other mode, not listed), both drawn by the monochrome rasterizer.
#include <cstring>

#include "core/ghobjs.h"
#include "core/smooth.h"

namespace {

GH_Error gh_raster1_set_mode(GH_Renderer render, uint32_t mode_tag, void* data) {
    return render->clazz->raster_class->raster_set_mode(render->raster, mode_tag, data);
}

// Renders the slot's outline; a given origin is undone afterwards, on success and on failure.
GH_Error gh_raster1_render(GH_Renderer render, GH_GlyphSlot slot, uint32_t mode,
                           const GH_Vector* origin) {
    if (slot->format != render->glyph_format) return GH_Err_Invalid_Argument;
    const bool raster5 = render->clazz != &gh_raster1_renderer_class;
    if ((mode == GH_RENDER_MODE_MONO) == raster5) return GH_Err_Cannot_Render_Glyph;

    GH_Outline* outline = &slot->outline;
    if (origin) GH_Outline_Translate(outline, origin->x, origin->y);
    const auto undo_origin = [&] {
        if (origin) GH_Outline_Translate(outline, -origin->x, -origin->y);
    };

    // Edges rounded to the nearest pixel, 64-bit so that no coordinate wraps.
    GH_BBox cbox;
    GH_Outline_Get_CBox(outline, &cbox);
    const int64_t x_min = (int64_t{cbox.x_min} + 32) & -64;
    const int64_t y_min = (int64_t{cbox.y_min} + 32) & -64;
    const int64_t x_max = (int64_t{cbox.x_max} + 32) & -64;
    const int64_t y_max = (int64_t{cbox.y_max} + 32) & -64;
    const int64_t width = (x_max - x_min) >> 6, rows = (y_max - y_min) >> 6;
    if (width > 0xFFFF || rows > 0xFFFF) {
        undo_origin();
        return GH_Err_Invalid_Argument;
    }

    gh_glyphslot_free_bitmap(slot);
    GH_Bitmap* bitmap = &slot->bitmap;
    int64_t pitch;
    if (mode & 2) {
        bitmap->pixel_mode = GH_PIXEL_MODE_MONO;
        pitch = ((width + 15) >> 4) * 2;
    } else {
        bitmap->pixel_mode = GH_PIXEL_MODE_GRAY;
        bitmap->num_grays = 256;
        pitch = (width + 3) & ~int64_t{3};
    }
    bitmap->rows = static_cast<int>(rows);
    bitmap->width = static_cast<int>(width);
    bitmap->pitch = static_cast<int>(pitch);

    // The slot's own allocator: its face's memory, or its library's for a slot without a face.
    GH_Error error = gh_glyphslot_alloc_bitmap(slot, static_cast<size_t>(rows * pitch));
    if (error) {
        undo_origin();
        return error;
    }

    const auto shift_x = static_cast<GH_Pos>(x_min);
    const auto shift_y = static_cast<GH_Pos>(y_min);
    GH_Outline_Translate(outline, -shift_x, -shift_y);
    GH_Raster_Params params;
    std::memset(&params, 0, sizeof(params));
    params.target = bitmap;
    params.source = outline;
    params.flags = bitmap->pixel_mode == GH_PIXEL_MODE_GRAY ? GH_RASTER_FLAG_AA : 0;
    error = render->raster_render(render->raster, &params);
    GH_Outline_Translate(outline, shift_x, shift_y);
    undo_origin();
    if (error) return error;

    slot->format = GH_GLYPH_FORMAT_BITMAP;
    slot->bitmap_left = static_cast<int32_t>(x_min >> 6);
    slot->bitmap_top = static_cast<int32_t>(y_max >> 6);
    return 0;
}

}  // namespace

extern "C" {

const GH_Renderer_Class gh_raster1_renderer_class = {
    gh_outline_renderer_module("raster1"),
    GH_GLYPH_FORMAT_OUTLINE,
    gh_raster1_render,
    gh_smooth_transform,
    gh_smooth_get_cbox,
    gh_raster1_set_mode,
    &gh_standard_raster,
};

const GH_Renderer_Class gh_raster5_renderer_class = {
    gh_outline_renderer_module("raster5"),
    GH_GLYPH_FORMAT_OUTLINE,
    gh_raster1_render,
    gh_smooth_transform,
    gh_smooth_get_cbox,
    gh_raster1_set_mode,
    &gh_standard_raster,
};

}  // extern "C"
