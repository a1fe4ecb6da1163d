// The smooth renderers: gray bitmaps ("smooth"), gray values tripled horizontally ("smooth-lcd")
// and vertically ("smooth-lcdv"), all drawn by the anti-aliasing rasterizer.
#include <cstring>

#include "core/ghcalc.h"
#include "core/ghobjs.h"
#include "core/smooth.h"

// Shared with the monochrome renderers.
GH_Error gh_smooth_init(GH_Module module) noexcept {
    // The cast relies on the module record lying at the start of the renderer record.
    GH_Renderer render = reinterpret_cast<GH_Renderer>(module);
    GH_Library library = module->library;
    // The raster works in the library's pool, not in memory of its own, so renderers set up here
    // for one library are handed the same pool.
    render->clazz->raster_class->raster_reset(render->raster, library->raster_pool,
                                              library->raster_pool_size);
    return 0;
}

GH_Error gh_smooth_transform(GH_Renderer render, GH_GlyphSlot slot, const GH_Matrix* matrix,
                             const GH_Vector* delta) noexcept {
    if (slot->format != render->glyph_format) return GH_Err_Invalid_Argument;
    // The matrix comes first, so delta is applied as given and is not itself transformed. Either
    // may be null, and the outline is changed in place.
    if (matrix) GH_Outline_Transform(&slot->outline, matrix);
    if (delta) GH_Outline_Translate(&slot->outline, delta->x, delta->y);
    return 0;
}

void gh_smooth_get_cbox(GH_Renderer render, GH_GlyphSlot slot, GH_BBox* cbox) noexcept {
    // A slot in another format thus reports an all-zero box and not stale values.
    std::memset(cbox, 0, sizeof(*cbox));
    if (slot->format == render->glyph_format) GH_Outline_Get_CBox(&slot->outline, cbox);
}

namespace {

void undo_origin(const GH_Outline* outline, const GH_Vector* origin) {
    if (origin) GH_Outline_Translate(outline, -origin->x, -origin->y);
}

// Renders the slot's outline in required_mode; the outline ends where it started, on success
// and on failure.
GH_Error gh_smooth_render_generic(GH_Renderer render, GH_GlyphSlot slot, uint32_t mode,
                                  const GH_Vector* origin, uint32_t required_mode) {
    // Both refusals come before the outline is moved, so they have nothing to undo.
    if (slot->format != render->glyph_format) return GH_Err_Invalid_Argument;
    if (mode != required_mode) return GH_Err_Cannot_Render_Glyph;

    GH_Outline* outline = &slot->outline;
    if (origin) GH_Outline_Translate(outline, origin->x, origin->y);

    // Whole-pixel box; 64-bit so that the ceiling of a large coordinate does not wrap.
    GH_BBox cbox;
    GH_Outline_Get_CBox(outline, &cbox);
    // Masking with -64 rounds down to a whole pixel, for negative values too; adding 63 first
    // rounds up. An x range of -10 to 130 becomes -64 to 192, which is 4 pixels wide.
    const int64_t x_min = int64_t{cbox.x_min} & -64;
    const int64_t y_min = int64_t{cbox.y_min} & -64;
    const int64_t x_max = (int64_t{cbox.x_max} + 63) & -64;
    const int64_t y_max = (int64_t{cbox.y_max} + 63) & -64;
    // Tested before the slot's old bitmap is released, so this failure leaves that bitmap in
    // place.
    if (x_max - x_min > INT32_MAX || y_max - y_min > INT32_MAX) {
        undo_origin(outline, origin);
        return GH_Err_Raster_Overflow;
    }

    // Later failures leave the slot without its previous bitmap.
    gh_glyphslot_free_bitmap(slot);

    const int64_t width = (x_max - x_min) >> 6;
    const int64_t height = (y_max - y_min) >> 6;
    int64_t bitmap_width = width, bitmap_rows = height, pitch = width;
    if (required_mode == GH_RENDER_MODE_LCD) {
        // Only this mode pads its rows, to a multiple of 4 bytes: 5 pixels become 15 bytes with a
        // pitch of 16.
        bitmap_width = width * 3;
        pitch = (bitmap_width + 3) & ~int64_t{3};
    } else if (required_mode == GH_RENDER_MODE_LCD_V) {
        bitmap_rows = height * 3;
    }
    // The limit applies to the tripled size, so an LCD glyph can be at most 10922 pixels wide
    // (32766 bytes). It also keeps the product of rows and pitch below 2^31.
    if (bitmap_rows > 0x7FFF || bitmap_width > 0x7FFF) {
        undo_origin(outline, origin);
        return GH_Err_Raster_Overflow;
    }

    GH_Bitmap* bitmap = &slot->bitmap;
    // Gray even for the LCD modes, because the rasterizer draws plain gray here; the LCD wrappers
    // set their own pixel mode after success.
    bitmap->pixel_mode = GH_PIXEL_MODE_GRAY;
    bitmap->num_grays = 256;
    bitmap->width = static_cast<int>(bitmap_width);
    bitmap->rows = static_cast<int>(bitmap_rows);
    bitmap->pitch = static_cast<int>(pitch);

    // The box's corner goes to the bitmap's origin. The renderer's own rasterizer reads the
    // points so moved; another one gets them moved in place. No moved point wraps: the box
    // spans at most INT32_MAX.
    const auto shift_x = static_cast<GH_Pos>(x_min);
    const auto shift_y = static_cast<GH_Pos>(y_min);
    const bool shift_in_place = render->raster_render != gh_grays_raster.raster_render;
    if (shift_in_place) GH_Outline_Translate(outline, -shift_x, -shift_y);

    GH_Error error = gh_glyphslot_alloc_bitmap(slot, static_cast<size_t>(bitmap_rows * pitch));
    if (!error) {
        GH_Raster_Params params;
        std::memset(&params, 0, sizeof(params));
        // The bitmap already has its tripled size while the outline keeps its normal scale, so the
        // glyph covers just width by height pixels of it. The loops further down spread those
        // pixels out.
        params.target = bitmap;
        params.source = outline;
        params.flags = GH_RASTER_FLAG_AA;
        if (shift_in_place) {
            error = render->raster_render(render->raster, &params);
        } else {
            // The rasterizer will see shifted points, so the box it gets must be shifted alike.
            // This is the exact box, not the rounded one: an x_min of -10 with a shift of -64
            // becomes 54.
            const GH_BBox box{gh_wrap_sub(cbox.x_min, shift_x), gh_wrap_sub(cbox.y_min, shift_y),
                              gh_wrap_sub(cbox.x_max, shift_x), gh_wrap_sub(cbox.y_max, shift_y)};
            error =
                gh_grays_render_shifted(render->raster, &params, GH_Vector{shift_x, shift_y}, &box);
        }
    }
    // Reached by a failed allocation as well as a failed render. The moves are undone in reverse
    // order, and the bitmap is released so that no half-drawn pixels stay in the slot.
    if (error) {
        if (shift_in_place) GH_Outline_Translate(outline, shift_x, shift_y);
        undo_origin(outline, origin);
        gh_glyphslot_free_bitmap(slot);
        return error;
    }

    uint8_t* const buffer = bitmap->buffer;
    const auto w = static_cast<ptrdiff_t>(width);
    const auto h = static_cast<ptrdiff_t>(height);
    const auto p = static_cast<ptrdiff_t>(pitch);
    if (required_mode == GH_RENDER_MODE_LCD) {
        // Right to left, so that every source pixel is read before it is overwritten.
        for (uint8_t* line = buffer; line < buffer + h * p; line += p) {
            for (ptrdiff_t i = w - 1; i >= 0; --i) {
                // Copied out first, because at i = 0 the source byte is also the first one
                // written. With w = 2, pixel 1 goes to bytes 3 to 5, then pixel 0 to bytes 0 to 2.
                const uint8_t v = line[i];
                line[3 * i] = line[3 * i + 1] = line[3 * i + 2] = v;
            }
        }
    } else if (required_mode == GH_RENDER_MODE_LCD_V) {
        // The glyph sits in the last h rows; spread it from the top down.
        const uint8_t* src = buffer + (bitmap_rows - h) * p;
        // Source row i lies at 2h + i and its copies end at row 3i + 2, which is at most 2h + i
        // for i < h, so no row is overwritten before it is read. With h = 2, row 4 fills rows 0 to
        // 2, then row 5 fills rows 3 to 5.
        uint8_t* dst = buffer;
        for (ptrdiff_t i = 0; i < h; ++i, src += p, dst += 3 * p) {
            std::memmove(dst, src, static_cast<size_t>(p));
            std::memmove(dst + p, src, static_cast<size_t>(p));
            // For the last row, source and target are the same memory, which memmove permits.
            std::memmove(dst + 2 * p, src, static_cast<size_t>(p));
        }
    }

    // The format changes only on success, so after a failure the slot still counts as an outline
    // and can be rendered again.
    slot->format = GH_GLYPH_FORMAT_BITMAP;
    // Position in whole pixels, taken from the box after the origin was added, so it includes the
    // origin although the outline is moved back below. An x_min of -64 gives -1, and a y_max of
    // 192 gives 3.
    slot->bitmap_left = static_cast<int32_t>(x_min >> 6);
    slot->bitmap_top = static_cast<int32_t>(y_max >> 6);
    if (shift_in_place) GH_Outline_Translate(outline, shift_x, shift_y);
    undo_origin(outline, origin);
    return 0;
}

GH_Error gh_smooth_render(GH_Renderer render, GH_GlyphSlot slot, uint32_t mode,
                          const GH_Vector* origin) {
    // Light mode draws exactly as normal mode does; without this mapping the generic function
    // would refuse it.
    if (mode == GH_RENDER_MODE_LIGHT) mode = GH_RENDER_MODE_NORMAL;
    return gh_smooth_render_generic(render, slot, mode, origin, GH_RENDER_MODE_NORMAL);
}

GH_Error gh_smooth_render_lcd(GH_Renderer render, GH_GlyphSlot slot, uint32_t mode,
                              const GH_Vector* origin) {
    const GH_Error error = gh_smooth_render_generic(render, slot, mode, origin, GH_RENDER_MODE_LCD);
    // Set only on success, since a failed render has already released the bitmap. The width stays
    // in bytes, three for each pixel of the glyph.
    if (!error) slot->bitmap.pixel_mode = GH_PIXEL_MODE_LCD;
    return error;
}

GH_Error gh_smooth_render_lcd_v(GH_Renderer render, GH_GlyphSlot slot, uint32_t mode,
                                const GH_Vector* origin) {
    const GH_Error error =
        gh_smooth_render_generic(render, slot, mode, origin, GH_RENDER_MODE_LCD_V);
    // Here the rows are tripled, so bitmap.rows is three times the glyph's height in pixels while
    // the width is unchanged.
    if (!error) slot->bitmap.pixel_mode = GH_PIXEL_MODE_LCD_V;
    return error;
}

// The anti-aliasing raster class has no modes; without a mode setter there is nothing to set.
GH_Error gh_smooth_set_mode(GH_Renderer render, uint32_t mode_tag, void* data) {
    const GH_Raster_SetModeFunc set_mode = render->clazz->raster_class->raster_set_mode;
    if (!set_mode) return GH_Err_Unimplemented_Feature;
    return set_mode(render->raster, mode_tag, data);
}

}  // namespace

extern "C" {

// The three classes differ only in module name and render function. The render function decides
// which modes are accepted, here normal and light.
const GH_Renderer_Class gh_smooth_renderer_class = {
    gh_outline_renderer_module("smooth"),
    GH_GLYPH_FORMAT_OUTLINE,
    gh_smooth_render,
    gh_smooth_transform,
    gh_smooth_get_cbox,
    gh_smooth_set_mode,
    &gh_grays_raster,
};

// Accepts the horizontal LCD mode alone; another mode gets GH_Err_Cannot_Render_Glyph with the
// outline untouched.
const GH_Renderer_Class gh_smooth_lcd_renderer_class = {
    gh_outline_renderer_module("smooth-lcd"),
    GH_GLYPH_FORMAT_OUTLINE,
    gh_smooth_render_lcd,
    gh_smooth_transform,
    gh_smooth_get_cbox,
    gh_smooth_set_mode,
    &gh_grays_raster,
};

// The same for the vertical LCD mode.
const GH_Renderer_Class gh_smooth_lcdv_renderer_class = {
    gh_outline_renderer_module("smooth-lcdv"),
    GH_GLYPH_FORMAT_OUTLINE,
    gh_smooth_render_lcd_v,
    gh_smooth_transform,
    gh_smooth_get_cbox,
    gh_smooth_set_mode,
    &gh_grays_raster,
};

}  // extern "C"
