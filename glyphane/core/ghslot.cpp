// Glyph slots: creation and destruction, slot bitmaps, the load dispatcher (driver or automatic
// hinter, metric fitting, linear advances, face transform), the render dispatcher, kerning,
// advances and subglyph queries.
#include <cstring>

#include "core/ghcalc.h"
#include "core/ghobjs.h"
#include "core/ghserv.h"

// Slots of a face allocate from its memory; a temporary slot without one from its library's.
GH_Memory slot_memory(GH_GlyphSlot slot) {
    return slot->face ? slot->face->memory : slot->library->memory;
}

namespace {

// Largest bitmap buffer a slot keeps from one glyph for the next.
constexpr size_t kSpareBitmapLimit = size_t{64} << 10;

// Resets the size with the pointer, so that gh_glyphslot_alloc_bitmap cannot pick a freed spare.
void free_spare_bitmap(GH_GlyphSlot slot) {
    GH_Slot_Internal internal = slot->internal;
    gh_mem_free(slot_memory(slot), internal->spare_bitmap);
    internal->spare_bitmap = nullptr;
    internal->spare_size = 0;
}

// Releases the slot's bitmap, keeping a buffer of its own allocation as the spare when it is
// the larger one.
void release_bitmap(GH_GlyphSlot slot) {
    GH_Slot_Internal internal = slot->internal;
    // The buffer can become the spare if the slot owns it, it is still the one
    // gh_glyphslot_alloc_bitmap recorded, and it is within the limit and larger than the present
    // spare. The pointer comparison matters because bitmap_size describes the recorded buffer and
    // no other.
    if (internal && (internal->flags & GH_GLYPH_OWN_BITMAP) &&
        slot->bitmap.buffer == internal->bitmap_buffer &&
        internal->bitmap_size <= kSpareBitmapLimit &&
        internal->bitmap_size > internal->spare_size) {
        free_spare_bitmap(slot);
        internal->spare_bitmap = slot->bitmap.buffer;
        internal->spare_size = internal->bitmap_size;
        // Ownership has moved to the spare, so the flag is cleared before the call below, which
        // would otherwise free the buffer just kept.
        internal->flags &= ~GH_GLYPH_OWN_BITMAP;
        slot->bitmap.buffer = nullptr;
    }
    gh_glyphslot_free_bitmap(slot);
}

void done_slot_contents(GH_GlyphSlot slot) {
    GH_Driver driver = slot->face->driver;
    GH_Memory memory = driver->root.memory;
    // The driver's hook runs first, while the bitmap, loader and internal record still exist. A
    // slot whose internal record was not allocated skips the hook and has nothing further to
    // release.
    if (slot->internal && driver->clazz->done_slot) driver->clazz->done_slot(slot);
    gh_glyphslot_free_bitmap(slot);
    if (slot->internal) {
        free_spare_bitmap(slot);
        // Matches the test in GH_New_GlyphSlot, which creates a loader under the same condition.
        if (!(driver->root.clazz->module_flags & GH_MODULE_DRIVER_NO_OUTLINES))
            GH_GlyphLoader_Done(slot->internal->loader);
        gh_mem_free(memory, slot->internal);
        slot->internal = nullptr;
    }
}

// Resets what a load fills in, so a failed or partial load cannot leave the previous glyph's data
// visible. The internal record, the user's generic data and the slot's place in the face's list
// are kept.
void clear_slot(GH_GlyphSlot slot) {
    // Must come before the bitmap fields are reset; it may keep the old buffer for the next glyph.
    release_bitmap(slot);
    std::memset(&slot->metrics, 0, sizeof(slot->metrics));
    std::memset(&slot->outline, 0, sizeof(slot->outline));
    slot->bitmap.width = 0;
    slot->bitmap.rows = 0;
    slot->bitmap.pitch = 0;
    slot->bitmap.pixel_mode = 0;
    slot->bitmap_left = 0;
    slot->bitmap_top = 0;
    slot->num_subglyphs = 0;
    slot->subglyphs = nullptr;
    slot->control_data = nullptr;
    slot->control_len = 0;
    slot->other = nullptr;
    slot->format = GH_GLYPH_FORMAT_NONE;
    slot->linear_hori_advance = 0;
    slot->linear_vert_advance = 0;
    slot->lsb_delta = 0;
    slot->rsb_delta = 0;
}

void fit_metrics(GH_Glyph_Metrics* m, bool vertical) {
    // The sums below need the unrounded bearings, so they come from a copy while *m is
    // overwritten.
    const GH_Glyph_Metrics o = *m;
    if (vertical) {
        m->width =
            gh_pix_ceil(gh_wrap_add(o.vert_bearing_x, o.width)) - gh_pix_floor(o.vert_bearing_x);
        m->height =
            gh_pix_ceil(gh_wrap_add(o.vert_bearing_y, o.height)) - gh_pix_floor(o.vert_bearing_y);
    } else {
        // Rounds the two edges outward, not the width itself. With bearing 60 and width 70, the
        // right edge 130 goes to 192 and the left edge to 0, giving 192; rounding 70 up alone
        // would give 128 and cut the glyph short.
        m->width =
            gh_pix_ceil(gh_wrap_add(o.hori_bearing_x, o.width)) - gh_pix_floor(o.hori_bearing_x);
        // The horizontal bearing is the top edge with y upwards, so the bottom is the bearing
        // minus the height. The vertical layout above adds instead, since its y bearing is
        // measured downwards.
        m->height =
            gh_pix_ceil(o.hori_bearing_y) - gh_pix_floor(gh_wrap_sub(o.hori_bearing_y, o.height));
    }
    m->hori_bearing_x = gh_pix_floor(o.hori_bearing_x);
    m->hori_bearing_y = gh_pix_ceil(o.hori_bearing_y);
    m->vert_bearing_x = gh_pix_floor(o.vert_bearing_x);
    m->vert_bearing_y = gh_pix_floor(o.vert_bearing_y);
    m->hori_advance = gh_pix_round(o.hori_advance);
    m->vert_advance = gh_pix_round(o.vert_advance);
}

// Decides between the library's automatic hinter and the driver's own loading. The order of the
// tests matters: vetoes come first, so GH_LOAD_FORCE_AUTOHINT cannot override a missing hinter, a
// no-hinting flag, a tricky face or an unsuitable transform.
bool use_autohinter(GH_Face face, GH_Library library, uint32_t load_flags) {
    if (!library->auto_hinter) return false;
    if (load_flags & (GH_LOAD_NO_HINTING | GH_LOAD_NO_AUTOHINT)) return false;
    const uint32_t mflags = face->driver->root.clazz->module_flags;
    // Tests two bits at once: the driver must be scalable and must not be marked as having no
    // outlines.
    if ((mflags & (GH_MODULE_DRIVER_SCALABLE | GH_MODULE_DRIVER_NO_OUTLINES)) !=
        GH_MODULE_DRIVER_SCALABLE)
        return false;
    if (face->face_flags & GH_FACE_FLAG_TRICKY) return false;
    const GH_Matrix& m = face->internal->transform_matrix;
    // Passes when exactly one of xx and yx is nonzero, meaning the x axis stays on a coordinate
    // axis: upright, slanted or turned by a quarter. At other angles the grid-fitted stems would
    // no longer lie on the pixel grid.
    if (!(load_flags & GH_LOAD_IGNORE_TRANSFORM) && ((m.xx != 0) == (m.yx != 0))) return false;
    if (load_flags & GH_LOAD_FORCE_AUTOHINT) return true;
    // From here the automatic hinter is a fallback for drivers without a hinter, the choice for
    // light mode, and the substitute for SFNT faces that carry no bytecode.
    if (!(mflags & GH_MODULE_DRIVER_HAS_HINTER)) return true;
    if (GH_LOAD_TARGET_MODE(load_flags) == GH_RENDER_MODE_LIGHT) return true;
    return (face->face_flags & GH_FACE_FLAG_SFNT) && gh_sfnt_face_without_bytecode(face);
}

GH_Error transform_loaded_glyph(GH_Library library, GH_GlyphSlot slot, GH_Face_Internal internal) {
    GH_Error error = 0;
    GH_Renderer renderer = library->cur_renderer;
    // The current renderer is tried first; a lookup is needed when there is none or it handles
    // another format.
    if (!renderer || renderer->glyph_format != slot->format)
        renderer = GH_Lookup_Renderer(library, slot->format, nullptr);
    if (renderer && renderer->clazz->transform_glyph) {
        error = renderer->clazz->transform_glyph(renderer, slot, &internal->transform_matrix,
                                                 &internal->transform_delta);
    } else if (slot->format == GH_GLYPH_FORMAT_OUTLINE) {
        // Bit 1 stands for a matrix other than identity and bit 2 for a nonzero offset, as
        // GH_Set_Transform sets them, so a step that would change nothing is skipped.
        if (internal->transform_flags & 1)
            GH_Outline_Transform(&slot->outline, &internal->transform_matrix);
        if (internal->transform_flags & 2)
            GH_Outline_Translate(&slot->outline, internal->transform_delta.x,
                                 internal->transform_delta.y);
    }
    // The advance is a distance, not a position, so the matrix applies to it but the offset does
    // not.
    GH_Vector_Transform(&slot->advance, &internal->transform_matrix);
    return error;
}

}  // namespace

void gh_glyphslot_free_bitmap(GH_GlyphSlot slot) noexcept {
    // Only a buffer the slot owns is freed. In either case the pointer ends up null, so calling
    // this twice is harmless.
    if (slot->internal && (slot->internal->flags & GH_GLYPH_OWN_BITMAP)) {
        gh_mem_free(slot_memory(slot), slot->bitmap.buffer);
        slot->internal->flags &= ~GH_GLYPH_OWN_BITMAP;
        slot->internal->bitmap_buffer = nullptr;
    }
    slot->bitmap.buffer = nullptr;
}

void gh_glyphslot_set_bitmap(GH_GlyphSlot slot, uint8_t* buffer) noexcept {
    // The flag is clear after this call, so the new buffer is borrowed: the slot will not free it,
    // and whoever supplied it must keep it alive while the slot uses it.
    gh_glyphslot_free_bitmap(slot);
    slot->bitmap.buffer = buffer;
}

// The spare buffer a load kept serves when it is large enough, cleared as a fresh one would
// be; else a fresh one comes, and the next load keeps the larger.
GH_Error gh_glyphslot_alloc_bitmap(GH_GlyphSlot slot, size_t size) noexcept {
    GH_Memory memory = slot_memory(slot);
    GH_Slot_Internal internal = slot->internal;
    // A buffer owned at this point is freed directly and does not become the spare; that happens
    // in release_bitmap, at the start of a load.
    if (internal->flags & GH_GLYPH_OWN_BITMAP)
        gh_mem_free(memory, slot->bitmap.buffer);
    else
        internal->flags |= GH_GLYPH_OWN_BITMAP;
    GH_Error error = 0;
    if (size > 0 && size <= internal->spare_size) {
        slot->bitmap.buffer = internal->spare_bitmap;
        std::memset(slot->bitmap.buffer, 0, size);
        // Records the full capacity, not the requested size. A spare of 4096 bytes serving 1000
        // has 1000 cleared but is still weighed as 4096 by release_bitmap.
        size = internal->spare_size;
        internal->spare_bitmap = nullptr;
        internal->spare_size = 0;
    } else {
        slot->bitmap.buffer =
            static_cast<uint8_t*>(gh_mem_alloc(memory, static_cast<ptrdiff_t>(size), &error));
    }
    // Remembers which buffer bitmap_size describes, so release_bitmap can tell if
    // slot->bitmap.buffer has since been replaced.
    internal->bitmap_buffer = slot->bitmap.buffer;
    internal->bitmap_size = error ? 0 : size;
    return error;
}

// Makes up vertical metrics from the horizontal ones; an advance of 0 asks for a default. With
// height 1000, bearing 700 and advance 0, the height used is 300, the advance 360 and the y
// bearing (360 - 300) / 2 = 30.
void gh_synthesize_vertical_metrics(GH_Glyph_Metrics* metrics, GH_Pos advance) noexcept {
    GH_Pos height = metrics->height;
    if (metrics->hori_bearing_y > 0) {
        height = gh_wrap_sub(height, metrics->hori_bearing_y);
    } else if (metrics->hori_bearing_y < 0) {
        if (height < metrics->hori_bearing_y) height = metrics->hori_bearing_y;
    }
    // The default advance is 1.2 times the height, multiplied in 64 bits to avoid overflow before
    // the division.
    if (advance == 0) advance = static_cast<GH_Pos>(int64_t{height} * 12 / 10);
    // Moving the origin by half the horizontal advance centres the glyph's advance on the vertical
    // line.
    metrics->vert_bearing_x = gh_wrap_sub(metrics->hori_bearing_x, metrics->hori_advance / 2);
    metrics->vert_bearing_y = static_cast<GH_Pos>((int64_t{advance} - height) / 2);
    metrics->vert_advance = advance;
}

GH_Error GH_Render_Glyph_Internal(GH_Library library, GH_GlyphSlot slot,
                                  uint32_t render_mode) noexcept {
    // A bitmap is already rendered, so asking again succeeds and changes nothing.
    if (slot->format == GH_GLYPH_FORMAT_BITMAP) return 0;
    GH_ListNode node = nullptr;
    GH_Renderer renderer;
    if (slot->format == GH_GLYPH_FORMAT_OUTLINE) {
        // Outlines start with the library's current renderer and skip the lookup; node starts at
        // the list head for the retries below.
        renderer = library->cur_renderer;
        node = library->renderers.head;
    } else {
        renderer = GH_Lookup_Renderer(library, slot->format, &node);
    }
    if (!renderer) return GH_Err_Unimplemented_Feature;
    bool update = false;
    for (;;) {
        const GH_Error error = renderer->render(renderer, slot, render_mode, nullptr);
        if (!error) break;
        // This one error means "try another renderer"; any other ends the search and goes to the
        // caller.
        if (error != GH_Err_Cannot_Render_Glyph) return error;
        renderer = GH_Lookup_Renderer(library, slot->format, &node);
        if (!renderer) return GH_Err_Cannot_Render_Glyph;
        update = true;
    }
    // A renderer found by a retry becomes the current one, so the next glyph starts with it
    // instead of repeating the failed attempt.
    if (update) GH_Set_Renderer(library, renderer, 0, nullptr);
    return 0;
}

extern "C" {

GH_Error GH_New_GlyphSlot(GH_Face face, GH_GlyphSlot* aslot) {
    if (!face || !face->driver) return GH_Err_Invalid_Argument;
    GH_Driver driver = face->driver;
    const GH_Driver_Class* clazz = driver->clazz;
    GH_Memory memory = driver->root.memory;
    GH_Error error = 0;
    auto* slot = static_cast<GH_GlyphSlot>(gh_mem_alloc(memory, clazz->slot_object_size, &error));
    if (error) {
        if (aslot) *aslot = nullptr;
        return error;
    }
    slot->face = face;
    // The library has to be set before the later steps, since the driver's init_slot receives the
    // slot.
    slot->library = driver->root.library;
    slot->internal =
        static_cast<GH_Slot_Internal>(gh_mem_alloc(memory, sizeof(GH_Slot_InternalRec), &error));
    // Each step runs only if the earlier ones succeeded, and they share the single cleanup below.
    if (!error && !(clazz->root.module_flags & GH_MODULE_DRIVER_NO_OUTLINES))
        error = GH_GlyphLoader_New(memory, &slot->internal->loader);
    if (!error && clazz->init_slot) error = clazz->init_slot(slot);
    if (error) {
        // This can run the driver's done_slot on a slot whose init_slot failed or was not reached,
        // so that hook must cope with a slot in its zero or partial state.
        done_slot_contents(slot);
        gh_mem_free(memory, slot);
        if (aslot) *aslot = nullptr;
        return error;
    }
    // The new slot goes to the front and becomes face->glyph, the slot that GH_Load_Glyph fills
    // from now on. The earlier slots stay linked behind it.
    slot->next = face->glyph;
    face->glyph = slot;
    if (aslot) *aslot = slot;
    return 0;
}

void GH_Done_GlyphSlot(GH_GlyphSlot slot) {
    if (!slot) return;
    GH_Face face = slot->face;
    GH_GlyphSlot prev = nullptr;
    // The slot is freed only if it is found in its face's list, and it is unlinked first so the
    // list does not refer to freed memory.
    for (GH_GlyphSlot cur = face->glyph; cur; prev = cur, cur = cur->next) {
        if (cur != slot) continue;
        if (prev)
            prev->next = cur->next;
        else
            face->glyph = cur->next;
        // The user's finalizer runs while the slot's contents are still intact. The memory handle
        // is fetched from the face, not from the slot about to go.
        if (slot->generic.finalizer) slot->generic.finalizer(slot);
        GH_Memory memory = face->driver->root.memory;
        done_slot_contents(slot);
        gh_mem_free(memory, slot);
        return;
    }
}

void GH_Set_Transform(GH_Face face, const GH_Matrix* matrix, const GH_Vector* delta) {
    if (!face) return;
    GH_Face_Internal internal = face->internal;
    internal->transform_flags = 0;
    // A null matrix means identity, with 0x10000 as 1.0 in 16.16, and a null delta means no
    // offset. Both null therefore leave transform_flags at 0, and loads skip the transform.
    internal->transform_matrix = matrix ? *matrix : GH_Matrix{0x10000, 0, 0, 0x10000};
    const GH_Matrix& m = internal->transform_matrix;
    if (m.xy != 0 || m.yx != 0 || m.xx != 0x10000 || m.yy != 0x10000)
        internal->transform_flags |= 1;
    internal->transform_delta = delta ? *delta : GH_Vector{0, 0};
    if (internal->transform_delta.x != 0 || internal->transform_delta.y != 0)
        internal->transform_flags |= 2;
}

// Loads into the face's first slot, replacing the glyph held there. The order is fixed: resolve
// the flags, load by hinter or driver, set the advances, transform, then render; rendering earlier
// would leave the transform with pixels instead of an outline.
GH_Error GH_Load_Glyph(GH_Face face, uint32_t glyph_index, uint32_t load_flags) {
    if (!face || !face->size || !face->glyph) return GH_Err_Invalid_Face_Handle;
    GH_GlyphSlot slot = face->glyph;
    clear_slot(slot);
    GH_Driver driver = face->driver;
    GH_Library library = driver->root.library;
    GH_Face_Internal internal = face->internal;
    GH_Error error = 0;
    // Driver slots other than the object sizes may be null.
    if (!driver->clazz->load_glyph) return GH_Err_Unimplemented_Feature;

    // This must precede the next test, because no-recurse switches on no-scale, which in turn
    // rules out hinting, bitmaps and rendering.
    if (load_flags & GH_LOAD_NO_RECURSE) load_flags |= GH_LOAD_NO_SCALE | GH_LOAD_IGNORE_TRANSFORM;
    if (load_flags & GH_LOAD_NO_SCALE) {
        load_flags |= GH_LOAD_NO_HINTING | GH_LOAD_NO_BITMAP;
        load_flags &= ~static_cast<uint32_t>(GH_LOAD_RENDER);
    }

    bool loaded = false;
    if (use_autohinter(face, library, load_flags)) {
        // With bitmap strikes available, the driver is first asked for a bitmap alone. An error or
        // another format is not final: the automatic hinter then loads the glyph and its result
        // replaces the error.
        if ((face->face_flags & GH_FACE_FLAG_FIXED_SIZES) && !(load_flags & GH_LOAD_NO_BITMAP)) {
            error = driver->clazz->load_glyph(slot, face->size, glyph_index,
                                              load_flags | GH_LOAD_SBITS_ONLY);
            loaded = !error && slot->format == GH_GLYPH_FORMAT_BITMAP;
        }
        if (!loaded) {
            const auto* hinter = static_cast<const GH_AutoHinter_InterfaceRec*>(
                library->auto_hinter->clazz->module_interface);
            // The transform is switched off while the hinter runs, so a load it makes on this face
            // is not transformed as well. The flags are restored even on failure, and the
            // transform is applied once, further down.
            const int32_t saved = internal->transform_flags;
            internal->transform_flags = 0;
            error =
                hinter->load_glyph(library->auto_hinter, slot, face->size, glyph_index, load_flags);
            internal->transform_flags = saved;
            if (error) return error;
        }
    } else {
        error = driver->clazz->load_glyph(slot, face->size, glyph_index, load_flags);
        if (error) return error;
        if (slot->format == GH_GLYPH_FORMAT_OUTLINE) {
            // Checks the driver's outline before later steps walk its points and contours.
            error = GH_Outline_Check(&slot->outline);
            if (error) return error;
            // Grid-fits the metrics of a hinted outline. Bitmaps and unhinted glyphs keep the
            // values the driver gave.
            if (!(load_flags & GH_LOAD_NO_HINTING))
                fit_metrics(&slot->metrics, (load_flags & GH_LOAD_VERTICAL_LAYOUT) != 0);
        }
    }

    // The advance follows the layout direction, with the other component at 0. It comes from the
    // metrics after fitting.
    if (load_flags & GH_LOAD_VERTICAL_LAYOUT) {
        slot->advance = {0, slot->metrics.vert_advance};
    } else {
        slot->advance = {slot->metrics.hori_advance, 0};
    }
    if (!(load_flags & GH_LOAD_LINEAR_DESIGN) && (face->face_flags & GH_FACE_FLAG_SCALABLE)) {
        const GH_Size_Metrics& m = face->size->metrics;
        // Turns font units into 16.16 pixels, unaffected by hinting. For 1000 units at 16 ppem and
        // 1000 units per EM, the scale is 67109, and 1000 * 67109 / 64 is 1048578, close to 16.0
        // (1048576).
        slot->linear_hori_advance = gh_muldiv_by_64(slot->linear_hori_advance, m.x_scale);
        slot->linear_vert_advance = gh_muldiv_by_64(slot->linear_vert_advance, m.y_scale);
    }
    if (!(load_flags & GH_LOAD_IGNORE_TRANSFORM) && internal->transform_flags)
        error = transform_loaded_glyph(library, slot, internal);

    // Bitmaps need no rendering and composites have no outline of their own to render. A failed
    // transform also stops here, and its error is returned.
    if (!error && slot->format != GH_GLYPH_FORMAT_BITMAP &&
        slot->format != GH_GLYPH_FORMAT_COMPOSITE && (load_flags & GH_LOAD_RENDER)) {
        uint32_t mode = GH_LOAD_TARGET_MODE(load_flags);
        // The monochrome flag takes effect for the normal target alone; an explicit other target
        // wins.
        if (mode == GH_RENDER_MODE_NORMAL && (load_flags & GH_LOAD_MONOCHROME))
            mode = GH_RENDER_MODE_MONO;
        error = GH_Render_Glyph(slot, mode);
    }
    return error;
}

GH_Error GH_Load_Char(GH_Face face, uint32_t char_code, uint32_t load_flags) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    uint32_t glyph_index = char_code;
    // Without a selected charmap the character code is used as the glyph index itself.
    if (face->charmap) {
        auto* cmap = reinterpret_cast<GH_CMap>(face->charmap);
        glyph_index = cmap->clazz->char_index(cmap, char_code);
    }
    return GH_Load_Glyph(face, glyph_index, load_flags);
}

GH_Error GH_Render_Glyph(GH_GlyphSlot slot, uint32_t render_mode) {
    if (!slot || !slot->face) return GH_Err_Invalid_Argument;
    return GH_Render_Glyph_Internal(slot->face->driver->root.library, slot, render_mode);
}

GH_Error GH_Get_Kerning(GH_Face face, uint32_t left_glyph, uint32_t right_glyph, uint32_t kern_mode,
                        GH_Vector* akerning) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    if (!akerning) return GH_Err_Invalid_Argument;
    // Zeroed first, so a driver without kerning reports success with no adjustment.
    akerning->x = 0;
    akerning->y = 0;
    GH_Driver driver = face->driver;
    if (!driver->clazz->get_kerning) return 0;
    GH_Error error = driver->clazz->get_kerning(face, left_glyph, right_glyph, akerning);
    // Unscaled kerning stays in font units and so works on a face that has no active size.
    if (error || kern_mode == GH_KERNING_UNSCALED) return error;
    if (!face->size) return GH_Err_Invalid_Size_Handle;
    const GH_Size_Metrics& m = face->size->metrics;
    akerning->x = GH_MulFix(akerning->x, m.x_scale);
    akerning->y = GH_MulFix(akerning->y, m.y_scale);
    if (kern_mode == GH_KERNING_UNFITTED) return 0;
    // Below 25 ppem the kerning is reduced in proportion before rounding, since a whole pixel
    // weighs more in small text. At 10 ppem, 100 becomes 40 and rounds to 64; unreduced it would
    // round to 128.
    if (m.x_ppem < 25) akerning->x = GH_MulDiv(akerning->x, m.x_ppem, 25);
    if (m.y_ppem < 25) akerning->y = GH_MulDiv(akerning->y, m.y_ppem, 25);
    akerning->x = gh_pix_round(akerning->x);
    akerning->y = gh_pix_round(akerning->y);
    return 0;
}

GH_Error GH_Get_Track_Kerning(GH_Face face, GH_Fixed point_size, int32_t degree,
                              GH_Fixed* akerning) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    if (!akerning) return GH_Err_Invalid_Argument;
    // Track kerning comes from an optional service, so a face whose driver does not offer it gets
    // an unimplemented error, not a zero result.
    const auto* service =
        static_cast<const GH_Service_KerningRec*>(gh_face_lookup_service(face, "kerning"));
    if (!service) return GH_Err_Unimplemented_Feature;
    return service->get_track(face, point_size, degree, akerning);
}

namespace {

// The driver's fast advance path, scaled to 16.16 pixels; 7 means "fall back to loading".
GH_Error fast_advances(GH_Face face, uint32_t first, uint32_t count, uint32_t flags,
                       GH_Fixed* padvances) {
    GH_Driver_Class const* clazz = face->driver->clazz;
    if (!clazz->get_advances) return GH_Err_Unimplemented_Feature;
    // The driver's quick values are accepted when no hinting is asked for or the target is light;
    // in other modes hinting may change the advance, so the glyph has to be loaded.
    if (!(flags & (GH_LOAD_NO_SCALE | GH_LOAD_NO_HINTING)) &&
        GH_LOAD_TARGET_MODE(flags) != GH_RENDER_MODE_LIGHT)
        return GH_Err_Unimplemented_Feature;
    GH_Error error = clazz->get_advances(face, first, count, flags, padvances);
    if (error || (flags & GH_LOAD_NO_SCALE)) return error;
    if (!face->size) return GH_Err_Invalid_Size_Handle;
    const GH_Fixed scale = (flags & GH_LOAD_VERTICAL_LAYOUT) ? face->size->metrics.y_scale
                                                             : face->size->metrics.x_scale;
    // Font units times a 16.16 scale is 26.6 with 16 more fraction bits; dividing by 64 leaves
    // 16.16 pixels.
    for (uint32_t i = 0; i < count; ++i) padvances[i] = GH_MulDiv(padvances[i], scale, 64);
    return 0;
}

}  // namespace

GH_Error GH_Get_Advances(GH_Face face, uint32_t first, uint32_t count, uint32_t flags,
                         GH_Fixed* padvances) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    // Summed in 64 bits so that a large first plus count cannot wrap and slip past the range
    // checks. A negative glyph count is treated as 0.
    const uint64_t end = uint64_t{first} + count;
    const auto num_glyphs = static_cast<uint64_t>(face->num_glyphs < 0 ? 0 : face->num_glyphs);
    if (end > 0xFFFFFFFFu || first >= num_glyphs || end > num_glyphs)
        return GH_Err_Invalid_Glyph_Index;
    // Comes after the range check, so an empty request still needs a valid first index.
    if (count == 0) return 0;
    GH_Error error = fast_advances(face, first, count, flags, padvances);
    // Unimplemented is the one result that leads on to loading; success and real errors both
    // return here.
    if (error != GH_Err_Unimplemented_Feature) return error;
    if (flags & GH_ADVANCE_FLAG_FAST_ONLY) return GH_Err_Unimplemented_Feature;
    for (uint32_t i = 0; i < count; ++i) {
        // Each pass overwrites the face's current glyph slot, so a caller loses the glyph it had
        // there. A failure stops the loop with the earlier entries already written.
        error = GH_Load_Glyph(face, first + i, flags | GH_LOAD_ADVANCE_ONLY);
        if (error) return error;
        const GH_Vector& adv = face->glyph->advance;
        const int32_t v = (flags & GH_LOAD_VERTICAL_LAYOUT) ? adv.y : adv.x;
        padvances[i] = static_cast<GH_Fixed>(static_cast<uint32_t>(v) << 10);
    }
    return 0;
}

GH_Error GH_Get_Advance(GH_Face face, uint32_t glyph_index, uint32_t flags, GH_Fixed* padvance) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    if (face->num_glyphs < 0 || glyph_index >= static_cast<uint32_t>(face->num_glyphs))
        return GH_Err_Invalid_Glyph_Index;
    // The single-glyph case tries the quick path directly and uses GH_Get_Advances for the
    // fallback to loading.
    GH_Error error = fast_advances(face, glyph_index, 1, flags, padvance);
    if (error != GH_Err_Unimplemented_Feature) return error;
    return GH_Get_Advances(face, glyph_index, 1, flags, padvance);
}

GH_Error GH_Get_SubGlyph_Info(GH_GlyphSlot glyph, uint32_t sub_index, int32_t* p_index,
                              uint32_t* p_flags, int32_t* p_arg1, int32_t* p_arg2,
                              GH_Matrix* p_transform) {
    // Subglyphs exist while the slot holds a composite that was loaded without being resolved; the
    // next load clears them through clear_slot.
    if (!glyph || !glyph->subglyphs || glyph->format != GH_GLYPH_FORMAT_COMPOSITE ||
        sub_index >= glyph->num_subglyphs)
        return GH_Err_Invalid_Argument;
    const GH_SubGlyphRec& sub = glyph->subglyphs[sub_index];
    // Each output is optional: a null pointer skips that value.
    if (p_index) *p_index = sub.index;
    if (p_flags) *p_flags = sub.flags;
    if (p_arg1) *p_arg1 = sub.argument1;
    if (p_arg2) *p_arg2 = sub.argument2;
    if (p_transform) *p_transform = sub.transform;
    return 0;
}

}  // extern "C"
