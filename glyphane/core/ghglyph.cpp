// Glyph objects: outline and bitmap copies of a slot's image behind their class records, with
// copy, transform, control box and rendering to a bitmap glyph.
#include <cstring>

#include "core/ghobjs.h"

namespace {

// The cast relies on the common glyph head lying at the start of the larger record, and on the
// glyph having been allocated with the outline class's glyph_size.
GH_OutlineGlyph outline_of(GH_Glyph glyph) {
    return reinterpret_cast<GH_OutlineGlyph>(glyph);
}
GH_BitmapGlyph bitmap_of(GH_Glyph glyph) {
    return reinterpret_cast<GH_BitmapGlyph>(glyph);
}

// ---- Outline glyphs

GH_Error gh_outline_glyph_init(GH_Glyph glyph, GH_GlyphSlot slot) {
    // The arrays are copied, so the glyph does not depend on the slot's outline afterwards. If
    // this fails, GH_Get_Glyph disposes of the half-made glyph.
    if (slot->format != GH_GLYPH_FORMAT_OUTLINE) return GH_Err_Invalid_Glyph_Format;
    const GH_Outline* source = &slot->outline;
    GH_Outline* target = &outline_of(glyph)->outline;
    GH_Error error = GH_Outline_New(glyph->library, static_cast<uint32_t>(source->n_points),
                                    source->n_contours, target);
    if (!error) GH_Outline_Copy(source, target);
    return error;
}

void gh_outline_glyph_done(GH_Glyph glyph) {
    GH_Outline_Done(glyph->library, &outline_of(glyph)->outline);
}

GH_Error gh_outline_glyph_copy(GH_Glyph source, GH_Glyph target) {
    const GH_Outline* from = &outline_of(source)->outline;
    GH_Outline* to = &outline_of(target)->outline;
    GH_Error error = GH_Outline_New(source->library, static_cast<uint32_t>(from->n_points),
                                    from->n_contours, to);
    if (!error) GH_Outline_Copy(from, to);
    return error;
}

void gh_outline_glyph_transform(GH_Glyph glyph, const GH_Matrix* matrix, const GH_Vector* delta) {
    GH_Outline* outline = &outline_of(glyph)->outline;
    // The matrix goes first, so delta is not scaled or rotated by it. Either argument may be null
    // and is then skipped.
    if (matrix) GH_Outline_Transform(outline, matrix);
    if (delta) GH_Outline_Translate(outline, delta->x, delta->y);
}

void gh_outline_glyph_bbox(GH_Glyph glyph, GH_BBox* bbox) {
    GH_Outline_Get_CBox(&outline_of(glyph)->outline, bbox);
}

// The slot borrows the glyph's arrays: it must never free them.
GH_Error gh_outline_glyph_prepare(GH_Glyph glyph, GH_GlyphSlot slot) {
    slot->format = GH_GLYPH_FORMAT_OUTLINE;
    // A shallow copy: the slot's point pointers are the glyph's own, so changing points through
    // one shows in the other.
    slot->outline = outline_of(glyph)->outline;
    slot->outline.flags &= ~GH_OUTLINE_OWNER;
    return 0;
}

// ---- Bitmap glyphs

GH_Error gh_bitmap_glyph_init(GH_Glyph glyph, GH_GlyphSlot slot) {
    if (slot->format != GH_GLYPH_FORMAT_BITMAP) return GH_Err_Invalid_Glyph_Format;
    GH_BitmapGlyph bg = bitmap_of(glyph);
    bg->left = slot->bitmap_left;
    bg->top = slot->bitmap_top;
    // A slot that owns its buffer gives it away, which saves a copy. Clearing the flag leaves the
    // glyph as the only owner, so the pixels are not freed twice.
    if (slot->internal->flags & GH_GLYPH_OWN_BITMAP) {
        // The buffer moves to the glyph.
        bg->bitmap = slot->bitmap;
        slot->internal->flags &= ~GH_GLYPH_OWN_BITMAP;
        slot->internal->bitmap_buffer = nullptr;
        return 0;
    }
    // The slot does not own these pixels, so the glyph needs its own copy, started from an
    // initialised bitmap.
    GH_Bitmap_New(&bg->bitmap);
    return GH_Bitmap_Copy(glyph->library, &slot->bitmap, &bg->bitmap);
}

GH_Error gh_bitmap_glyph_copy(GH_Glyph source, GH_Glyph target) {
    GH_BitmapGlyph from = bitmap_of(source);
    GH_BitmapGlyph to = bitmap_of(target);
    to->left = from->left;
    to->top = from->top;
    // The target comes zero-filled from gh_new_glyph, so its bitmap is empty before the copy.
    return GH_Bitmap_Copy(source->library, &from->bitmap, &to->bitmap);
}

void gh_bitmap_glyph_done(GH_Glyph glyph) {
    GH_Bitmap_Done(glyph->library, &bitmap_of(glyph)->bitmap);
}

void gh_bitmap_glyph_bbox(GH_Glyph glyph, GH_BBox* bbox) {
    GH_BitmapGlyph bg = bitmap_of(glyph);
    // Whole pixels become units of 1/64: left 2 and width 5 give x_min 128 and x_max 448.
    bbox->x_min = GH_Pos{bg->left} * 64;
    bbox->x_max = bbox->x_min + GH_Pos{bg->bitmap.width} * 64;
    // top is the upper edge and rows run downwards, so a top of 10 with 12 rows gives y_max 640
    // and y_min -128.
    bbox->y_max = GH_Pos{bg->top} * 64;
    bbox->y_min = bbox->y_max - GH_Pos{bg->bitmap.rows} * 64;
}

// A glyph of clazz from the library's memory, zero-filled, with its head set.
GH_Error gh_new_glyph(GH_Library library, const GH_Glyph_Class* clazz, GH_Glyph* aglyph) {
    GH_Error error = 0;
    // The size comes from the class, since the record is longer than the common head. Zero-filling
    // matters later: the class's done function may run on a glyph whose init failed early.
    auto* glyph = static_cast<GH_Glyph>(gh_mem_alloc(library->memory, clazz->glyph_size, &error));
    *aglyph = glyph;
    if (error) return error;
    glyph->library = library;
    glyph->clazz = clazz;
    glyph->format = clazz->glyph_format;
    return 0;
}

}  // namespace

const GH_Glyph_Class gh_outline_glyph_class = {
    sizeof(GH_OutlineGlyphRec), GH_GLYPH_FORMAT_OUTLINE,  gh_outline_glyph_init,
    gh_outline_glyph_done,      gh_outline_glyph_copy,    gh_outline_glyph_transform,
    gh_outline_glyph_bbox,      gh_outline_glyph_prepare,
};

// The two null entries are the transform and prepare functions. GH_Glyph_Transform therefore
// refuses bitmap glyphs, and GH_Glyph_To_Bitmap returns them unchanged before it looks for a
// prepare function.
const GH_Glyph_Class gh_bitmap_glyph_class = {
    sizeof(GH_BitmapGlyphRec), GH_GLYPH_FORMAT_BITMAP,
    gh_bitmap_glyph_init,      gh_bitmap_glyph_done,
    gh_bitmap_glyph_copy,      nullptr,
    gh_bitmap_glyph_bbox,      nullptr,
};

extern "C" {

// Makes a glyph of its own from the slot's image, to be released with GH_Done_Glyph. *aglyph is
// written only on success.
GH_Error GH_Get_Glyph(GH_GlyphSlot slot, GH_Glyph* aglyph) {
    if (!slot) return GH_Err_Invalid_Slot_Handle;
    if (!aglyph) return GH_Err_Invalid_Argument;
    GH_Library library = slot->library;
    const GH_Glyph_Class* clazz;
    if (slot->format == GH_GLYPH_FORMAT_BITMAP) {
        clazz = &gh_bitmap_glyph_class;
    } else if (slot->format == GH_GLYPH_FORMAT_OUTLINE) {
        clazz = &gh_outline_glyph_class;
    } else {
        // For other formats the class belongs to the renderer. The glyph keeps a pointer to it, so
        // the renderer must still exist whenever the glyph is used or released.
        GH_Renderer renderer = GH_Lookup_Renderer(library, slot->format, nullptr);
        if (!renderer) return GH_Err_Invalid_Glyph_Format;
        clazz = &renderer->glyph_class;
        // A renderer that never filled its glyph class has no glyph objects to give.
        if (clazz->glyph_size < static_cast<int32_t>(sizeof(GH_GlyphRec)) || !clazz->glyph_init)
            return GH_Err_Invalid_Glyph_Format;
    }
    GH_Glyph glyph = nullptr;
    GH_Error error = gh_new_glyph(library, clazz, &glyph);
    if (error) return error;
    // The glyph's advance has ten more fraction bits than the slot's: 64 becomes 65536. The shift
    // is done on an unsigned value so that a negative advance is well defined, with -64 giving
    // -65536.
    glyph->advance.x = static_cast<GH_Pos>(static_cast<uint64_t>(slot->advance.x) << 10);
    glyph->advance.y = static_cast<GH_Pos>(static_cast<uint64_t>(slot->advance.y) << 10);
    error = clazz->glyph_init(glyph, slot);
    if (error) {
        // The head is already set, so the normal release path can free whatever init had
        // allocated.
        GH_Done_Glyph(glyph);
        return error;
    }
    *aglyph = glyph;
    return 0;
}

GH_Error GH_Glyph_Copy(GH_Glyph source, GH_Glyph* target) {
    if (!target) return GH_Err_Invalid_Argument;
    *target = nullptr;
    if (!source || !source->clazz) return GH_Err_Invalid_Argument;
    const GH_Glyph_Class* clazz = source->clazz;
    GH_Glyph copy = nullptr;
    GH_Error error = gh_new_glyph(source->library, clazz, &copy);
    if (error) return error;
    // The class's copy function handles only the image; the head fields are carried over here.
    copy->advance = source->advance;
    copy->format = source->format;
    if (clazz->glyph_copy) error = clazz->glyph_copy(source, copy);
    if (error) {
        GH_Done_Glyph(copy);
        return error;
    }
    *target = copy;
    return 0;
}

GH_Error GH_Glyph_Transform(GH_Glyph glyph, const GH_Matrix* matrix, const GH_Vector* delta) {
    if (!glyph || !glyph->clazz) return GH_Err_Invalid_Argument;
    if (!glyph->clazz->glyph_transform) return GH_Err_Invalid_Glyph_Format;
    glyph->clazz->glyph_transform(glyph, matrix, delta);
    // The advance is a distance, not a position, so it follows the matrix but not delta.
    if (matrix) GH_Vector_Transform(&glyph->advance, matrix);
    return 0;
}

void GH_Glyph_Get_CBox(GH_Glyph glyph, uint32_t bbox_mode, GH_BBox* acbox) {
    if (!acbox) return;
    *acbox = GH_BBox{0, 0, 0, 0};
    // The box is zeroed first, so a null glyph or a class without a box function yields an empty
    // box, not an error.
    if (!glyph || !glyph->clazz || !glyph->clazz->glyph_bbox) return;
    glyph->clazz->glyph_bbox(glyph, acbox);
    // Widens the box to whole pixels, minima down and maxima up: 70..130 becomes 64..192.
    if (bbox_mode == GH_GLYPH_BBOX_GRIDFIT || bbox_mode == GH_GLYPH_BBOX_PIXELS) {
        acbox->x_min = gh_pix_floor(acbox->x_min);
        acbox->y_min = gh_pix_floor(acbox->y_min);
        acbox->x_max = gh_pix_ceil(acbox->x_max);
        acbox->y_max = gh_pix_ceil(acbox->y_max);
    }
    // Turns 1/64 units into pixels. PIXELS mode has been widened above, so 70..130 gives 1..3,
    // while TRUNCATE alone gives 1..2.
    if (bbox_mode == GH_GLYPH_BBOX_TRUNCATE || bbox_mode == GH_GLYPH_BBOX_PIXELS) {
        acbox->x_min >>= 6;
        acbox->y_min >>= 6;
        acbox->x_max >>= 6;
        acbox->y_max >>= 6;
    }
}

// Replaces *the_glyph with a rendered bitmap glyph on success and leaves the handle as it was on
// failure. With destroy at 0 the old glyph still belongs to the caller, who must hold another copy
// of its handle to release it.
GH_Error GH_Glyph_To_Bitmap(GH_Glyph* the_glyph, GH_Render_Mode render_mode,
                            const GH_Vector* origin, uint8_t destroy) {
    if (!the_glyph) return GH_Err_Invalid_Argument;
    GH_Glyph glyph = *the_glyph;
    if (!glyph || !glyph->clazz || !glyph->library) return GH_Err_Invalid_Argument;
    const GH_Glyph_Class* clazz = glyph->clazz;
    // Already a bitmap: nothing is rendered, and origin and destroy have no effect.
    if (clazz == &gh_bitmap_glyph_class) return 0;
    if (!clazz->glyph_prepare) return GH_Err_Invalid_Argument;
    GH_Library library = glyph->library;

    // A temporary slot without a face: its bitmap comes from the library's memory.
    GH_GlyphSlotRec dummy;
    GH_Slot_InternalRec dummy_internal;
    std::memset(&dummy, 0, sizeof dummy);
    std::memset(&dummy_internal, 0, sizeof dummy_internal);
    dummy.internal = &dummy_internal;
    dummy.library = library;
    dummy.format = clazz->glyph_format;

    GH_Glyph result = nullptr;
    // Allocated before the glyph is shifted, so a failure here leaves the glyph's points
    // unchanged.
    GH_Error error = gh_new_glyph(library, &gh_bitmap_glyph_class, &result);
    if (error) return error;
    // The shift is made in the glyph's own points, which the dummy slot then borrows, so it must
    // come before rendering.
    if (origin) GH_Glyph_Transform(glyph, nullptr, origin);
    error = clazz->glyph_prepare(glyph, &dummy);
    if (!error)
        error = GH_Render_Glyph_Internal(library, &dummy, static_cast<uint32_t>(render_mode));
    // Undoes the shift in a glyph the caller keeps. This waits until after rendering because the
    // slot shares the same points.
    if (!destroy && origin) {
        const GH_Vector back{-origin->x, -origin->y};
        GH_Glyph_Transform(glyph, nullptr, &back);
    }
    // Takes over the pixels if the dummy slot owns them and copies them otherwise. It also fails
    // if rendering did not leave the slot in bitmap format.
    if (!error) error = gh_bitmap_glyph_init(result, &dummy);
    // Whatever the renderer left in the slot and the glyph did not take.
    gh_glyphslot_free_bitmap(&dummy);
    if (error) {
        GH_Done_Glyph(result);
        return error;
    }
    // Must be read before the old glyph is released on the next line.
    result->advance = glyph->advance;
    if (destroy) GH_Done_Glyph(glyph);
    *the_glyph = result;
    return 0;
}

void GH_Done_Glyph(GH_Glyph glyph) {
    if (!glyph) return;
    // The class frees the image first, while the record that points to it still exists. A null
    // glyph is accepted.
    if (glyph->clazz && glyph->clazz->glyph_done) glyph->clazz->glyph_done(glyph);
    gh_mem_free(glyph->library->memory, glyph);
}

}  // extern "C"
