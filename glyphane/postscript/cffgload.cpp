// The CFF driver's glyph load: glyph index or CID to charstring, embedded bitmaps first, the
// decoder with the glyph's font dictionary, then the transformed, scaled outline and metrics.
#include <cstring>

#include "core/ghcalc.h"
#include "postscript/cffgload.h"

namespace {

// Turns a glyph index, or a CID in a pure CID-keyed font, into a bitmap or an outline with metrics
// in the glyph slot. cff_glyph_load checks the handles and settles the flags, then cff_slot_load
// tries an embedded strike and otherwise runs the charstring decoder with the glyph's font
// dictionary. The decoder leaves its outline in its builder, from where it is transformed, scaled
// and measured, in that order. cff_get_advances repeats this load for each glyph and so overwrites
// the face's shared slot.
const SFNT_Interface* sfnt_of(TT_Face face) noexcept {
    return static_cast<const SFNT_Interface*>(face->sfnt);
}

// Values are 16.16, so 0x10000 is 1.0. Only an exact match passes, and it lets the caller skip the
// transform.
bool is_identity(const GH_Matrix& m) noexcept {
    return m.xx == 0x10000 && m.yy == 0x10000 && m.xy == 0 && m.yx == 0;
}

// The embedded bitmap of the glyph at the size's strike, or an error to fall back on outlines.
GH_Error load_sbit(CFF_GlyphSlot slot, CFF_Size size, uint32_t glyph_index,
                   uint32_t load_flags) noexcept {
    auto* face = reinterpret_cast<TT_Face>(slot->root.face);
    const SFNT_Interface* sfnt = sfnt_of(face);
    TT_SBit_Metrics metrics = {};
    GH_GlyphSlot gslot = &slot->root;
    const GH_Error error = sfnt->load_sbit_image(face, size->strike_index, glyph_index, load_flags,
                                                 face->root.stream, &gslot->bitmap, &metrics);
    // Leaves before the slot's outline, format and metrics are changed, so the outline path can
    // still fill them.
    if (error) return error;
    // Empties the outline so that points of an earlier load don't appear beside the bitmap.
    gslot->outline.n_points = 0;
    gslot->outline.n_contours = 0;
    gslot->format = GH_GLYPH_FORMAT_BITMAP;
    GH_Glyph_Metrics* m = &gslot->metrics;
    // Strike metrics are whole pixels and slot metrics are 26.6, hence the factor 64: a width of
    // 12 becomes 768.
    m->width = GH_Pos{metrics.width} * 64;
    m->height = GH_Pos{metrics.height} * 64;
    m->hori_bearing_x = GH_Pos{metrics.horiBearingX} * 64;
    m->hori_bearing_y = GH_Pos{metrics.horiBearingY} * 64;
    m->hori_advance = GH_Pos{metrics.horiAdvance} * 64;
    m->vert_bearing_x = GH_Pos{metrics.vertBearingX} * 64;
    m->vert_bearing_y = GH_Pos{metrics.vertBearingY} * 64;
    m->vert_advance = GH_Pos{metrics.vertAdvance} * 64;
    // The bitmap origin stays in whole pixels, unlike the metrics above, and follows the layout
    // direction asked for.
    if (load_flags & GH_LOAD_VERTICAL_LAYOUT) {
        gslot->bitmap_left = metrics.vertBearingX;
        gslot->bitmap_top = metrics.vertBearingY;
    } else {
        gslot->bitmap_left = metrics.horiBearingX;
        gslot->bitmap_top = metrics.horiBearingY;
    }
    return 0;
}

// GH_MulFix's rounding, inline for the per-point loop.
inline GH_Pos scale_coordinate(GH_Pos v, GH_Fixed scale) noexcept {
    // The product is 64 bits wide to keep its high part. Adding 0x8000 rounds to nearest, and
    // taking one off a negative product sends halves away from zero: 0x8000 gives 1 and -0x8000
    // gives -1.
    const int64_t ab = int64_t{v} * scale;
    return static_cast<GH_Pos>(static_cast<uint32_t>((ab + 0x8000 - (ab < 0)) >> 16));
}

bool has_vertical_metrics(TT_Face face) noexcept {
    return face->vertical_info && face->vertical.numberOfLongMetrics > 0 &&
           face->vertical.longMetrics;
}

}  // namespace

GH_Error cff_slot_load(CFF_GlyphSlot slot, CFF_Size size, uint32_t glyph_index,
                       uint32_t load_flags) noexcept {
    auto* face = reinterpret_cast<TT_Face>(slot->root.face);
    CFF_Font* cff = cff_font_of(face);
    GH_GlyphSlot gslot = &slot->root;

    // 1. A pure CID-keyed font is addressed by CID.
    if (cff->top_font.font_dict.cid_registry != 0xFFFF && cff->charset.cids) {
        // CID 0 is taken as glyph 0 without using the map. For another CID, a map entry of 0 means
        // the font has no such glyph, which is an error here and not a reason to draw glyph 0.
        if (glyph_index != 0) {
            // The limit is inclusive: with max_cid 500, CID 500 is looked up and 501 is refused
            // before the map is read.
            if (glyph_index > cff->charset.max_cid) return GH_Err_Invalid_Argument;
            // From here on the variable holds a glyph index, which the strike, font dictionary and
            // charstring lookups below need.
            glyph_index = cff->charset.cids[glyph_index];
            if (glyph_index == 0) return GH_Err_Invalid_Argument;
        }
    } else if (glyph_index >= cff->num_glyphs) {
        return GH_Err_Invalid_Argument;
    }

    slot->x_scale = slot->y_scale = 0x10000;
    // Unresolved components are delivered in font units. The flags must change before hinting and
    // scaled are derived from them.
    if (load_flags & GH_LOAD_NO_RECURSE) load_flags |= GH_LOAD_NO_SCALE | GH_LOAD_NO_HINTING;
    if (size) {
        slot->x_scale = size->root.metrics.x_scale;
        slot->y_scale = size->root.metrics.y_scale;
        if (size->strike_index != kCffNoStrike && sfnt_of(face)->load_eblc &&
            !(load_flags & GH_LOAD_NO_BITMAP) &&
            load_sbit(slot, size, glyph_index, load_flags) == 0)
            return 0;
    }
    // Reached only when no bitmap was loaded, so a caller that accepts nothing else gets an error.
    if (load_flags & GH_LOAD_SBITS_ONLY) return GH_Err_Invalid_Argument;

    // 5. The transform of the glyph's font dictionary.
    GH_Matrix font_matrix = cff->top_font.font_dict.font_matrix;
    GH_Vector font_offset = cff->top_font.font_dict.font_offset;
    bool force_scaling = false;
    if (cff->num_subfonts) {
        uint32_t fd = cff_fd_select_get(&cff->fd_select, glyph_index);
        // Keeps the array read below in range. The same index is tested again after the charstring
        // is fetched, and there it ends the load.
        if (fd >= cff->num_subfonts) fd = cff->num_subfonts - 1;
        const CFF_Font_Dict* sub = &cff->subfonts[fd]->font_dict;
        const uint32_t top_upem = cff->top_font.font_dict.units_per_em;
        font_matrix = sub->font_matrix;
        font_offset = sub->font_offset;
        // Brings a sub-font with its own em size to the top font's scale. With a top em of 1000
        // and a sub-font em of 2000, a scale of 1.0 becomes 0.5. The flag makes this ratio apply
        // even to a load without scaling.
        if (sub->units_per_em != top_upem) {
            slot->x_scale = GH_MulDiv(slot->x_scale, static_cast<int32_t>(top_upem),
                                      static_cast<int32_t>(sub->units_per_em));
            slot->y_scale = GH_MulDiv(slot->y_scale, static_cast<int32_t>(top_upem),
                                      static_cast<int32_t>(sub->units_per_em));
            force_scaling = true;
        }
    }

    const bool hinting = !(load_flags & (GH_LOAD_NO_SCALE | GH_LOAD_NO_HINTING));
    const bool scaled = size && !(load_flags & GH_LOAD_NO_SCALE);

    // 7. The decoder.
    CFF_Decoder decoder;
    cff_decoder_init(&decoder, face, size, slot, hinting, GH_LOAD_TARGET_MODE(load_flags));
    decoder.builder.no_recurse = (load_flags & GH_LOAD_NO_RECURSE) ? 1 : 0;
    decoder.width_only = (load_flags & GH_LOAD_ADVANCE_ONLY) ? 1 : 0;
    gslot->outline.flags = 0;
    gslot->format = GH_GLYPH_FORMAT_OUTLINE;
    gslot->num_subglyphs = 0;

    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    GH_Error error = cff_get_glyph_data(face, glyph_index, &bytes, &length);
    if (error) return error;

    // 9. The font dictionary of the glyph.
    CFF_SubFont* subfont = &cff->top_font;
    if (cff->num_subfonts) {
        const uint32_t fd = cff_fd_select_get(&cff->fd_select, glyph_index);
        // The charstring bytes are already held at this point, so they must be given back before
        // leaving.
        if (fd >= cff->num_subfonts) {
            cff_free_glyph_data(face, &bytes, length);
            return GH_Err_Invalid_File_Format;
        }
        subfont = cff->subfonts[fd];
        // Entry 0 belongs to the top font, so sub-font 2 takes entry 3.
        if (hinting && size && size->root.internal)
            decoder.builder.hints_globals =
                reinterpret_cast<CFF_Size_Globals*>(size->root.internal)->globals[fd + 1];
    }
    // Must follow the choice of sub-font and precede parsing, since local subroutines and widths
    // differ between font dictionaries.
    cff_decoder_prepare(&decoder, subfont);

    error = cff_decoder_parse_charstrings(&decoder, bytes, length);
    // Freed before the error is tested, so success and failure both release the bytes.
    cff_free_glyph_data(face, &bytes, length);
    if (error) return error;

    GH_Incremental_Interface inc = face->root.internal->incremental_interface;
    if (inc) {
        gslot->control_data = nullptr;
        gslot->control_len = 0;
    }
    // Copies the outline record but not its points, so the transform and scaling below work in
    // place on the builder's storage.
    gslot->outline = *decoder.builder.base;
    CFF_Builder* builder = &decoder.builder;
    GH_Glyph_Metrics* metrics = &gslot->metrics;

    // The record starts with the decoder's values, so a field the client leaves alone keeps them.
    if (inc && inc->funcs->get_glyph_metrics) {
        GH_Incremental_Metrics m = {builder->left_bearing.x, 0, builder->advance.x,
                                    builder->advance.y};
        error = inc->funcs->get_glyph_metrics(inc->object, glyph_index, 0, &m);
        if (error) return error;
        builder->left_bearing.x = m.bearing_x;
        builder->advance.x = m.advance;
        builder->advance.y = m.advance_v;
    }

    // The component goes back untransformed. Its matrix and offset are stored beside it, and
    // glyph_transformed tells the caller that they are still to be applied.
    if (load_flags & GH_LOAD_NO_RECURSE) {
        metrics->hori_bearing_x = builder->left_bearing.x;
        metrics->hori_advance = decoder.glyph_width;
        gslot->internal->glyph_matrix = font_matrix;
        gslot->internal->glyph_delta = font_offset;
        gslot->internal->glyph_transformed = 1;
        return 0;
    }

    // 15. Metrics in font units, then the transform.
    metrics->hori_advance = decoder.glyph_width;
    // Recorded before the matrix and scale are applied, so it stays in the charstring's units.
    // cff_get_advances reads this field.
    gslot->linear_hori_advance = decoder.glyph_width;
    gslot->internal->glyph_transformed = 0;

    const bool vertical = has_vertical_metrics(face);
    if (vertical) {
        int16_t bearing = 0;
        uint16_t advance = 0;
        sfnt_of(face)->get_metrics(face, true, glyph_index, &bearing, &advance);
        metrics->vert_bearing_y = bearing;
        metrics->vert_advance = advance;
    } else if (face->os2.version != 0xFFFF) {
        // Version 0xFFFF marks a missing OS/2 table. Otherwise the advance is estimated from the
        // typographic height: 880 - (-120) = 1000.
        metrics->vert_advance = face->os2.sTypoAscender - face->os2.sTypoDescender;
    } else {
        metrics->vert_advance = face->horizontal.ascender - face->horizontal.descender;
    }
    gslot->linear_vert_advance = metrics->vert_advance;

    GH_Outline* outline = &gslot->outline;
    outline->flags = 0x4;  // reverse fill
    if (size && size->root.metrics.y_ppem < 24) outline->flags |= GH_OUTLINE_HIGH_PRECISION;
    // The matrix comes before the offset, so the offset itself is not multiplied by it.
    if (!is_identity(font_matrix)) GH_Outline_Transform(outline, &font_matrix);
    if (font_offset.x || font_offset.y) GH_Outline_Translate(outline, font_offset.x, font_offset.y);

    // The advances pass through the same matrix as the points to stay in step with them: with xx
    // at 0.5, an advance of 1000 becomes 500 before the offset is added.
    GH_Vector advance = {metrics->hori_advance, 0};
    GH_Vector_Transform(&advance, &font_matrix);
    metrics->hori_advance = gh_wrap_add(advance.x, font_offset.x);
    advance = {0, metrics->vert_advance};
    GH_Vector_Transform(&advance, &font_matrix);
    metrics->vert_advance = gh_wrap_add(advance.y, font_offset.y);

    // 16. Scaling: the hinter already gave scaled points.
    if (scaled || force_scaling) {
        if (!hinting || !decoder.builder.hints_funcs) {
            GH_Vector* vec = outline->points;
            for (int32_t n = outline->n_points; n > 0; --n, ++vec) {
                vec->x = scale_coordinate(vec->x, slot->x_scale);
                vec->y = scale_coordinate(vec->y, slot->y_scale);
            }
        }
        // Advances are still in font units even when the hinter scaled the points, so they are
        // scaled in both cases. At a scale of 1.024, 600 units become 614, about 9.6 pixels in
        // 26.6.
        metrics->hori_advance = GH_MulFix(metrics->hori_advance, slot->x_scale);
        metrics->vert_advance = GH_MulFix(metrics->vert_advance, slot->y_scale);
        if (vertical) metrics->vert_bearing_y = GH_MulFix(metrics->vert_bearing_y, slot->y_scale);
    }

    GH_BBox cbox;
    // Measured last, so the box matches the final points. It also encloses off-curve control
    // points and can be larger than the visible shape.
    GH_Outline_Get_CBox(outline, &cbox);
    metrics->width = gh_wrap_sub(cbox.x_max, cbox.x_min);
    metrics->height = gh_wrap_sub(cbox.y_max, cbox.y_min);
    metrics->hori_bearing_x = cbox.x_min;
    metrics->hori_bearing_y = cbox.y_max;
    // With real vertical metrics the glyph is centred on half its advance: a left bearing of 50
    // and an advance of 600 give -250.
    if (vertical)
        metrics->vert_bearing_x = gh_wrap_sub(metrics->hori_bearing_x, metrics->hori_advance / 2);
    else if (load_flags & GH_LOAD_VERTICAL_LAYOUT)
        gh_synthesize_vertical_metrics(metrics, metrics->vert_advance);
    return 0;
}

GH_Error cff_glyph_load(GH_GlyphSlot slot, GH_Size size, uint32_t glyph_index,
                        uint32_t load_flags) {
    if (!slot) return GH_Err_Invalid_Slot_Handle;
    // These two steps work in this order so that a missing size and an unscaled request end in the
    // same state: flag set and size null.
    if (!size) load_flags |= GH_LOAD_NO_SCALE | GH_LOAD_NO_HINTING;
    if (load_flags & GH_LOAD_NO_SCALE) size = nullptr;
    // A size of another face would bring scales and a strike index that don't belong to this font.
    if (size && size->face != slot->face) return GH_Err_Invalid_Face_Handle;
    return cff_slot_load(reinterpret_cast<CFF_GlyphSlot>(slot), reinterpret_cast<CFF_Size>(size),
                         glyph_index, load_flags);
}

// Runs one load per glyph into the face's own slot, replacing what it held. It stops at the first
// failure, with earlier entries already written: first 10 and count 3 read glyphs 10, 11 and 12.
GH_Error cff_get_advances(GH_Face face, uint32_t first, uint32_t count, uint32_t load_flags,
                          GH_Fixed* advances) {
    GH_GlyphSlot slot = face->glyph;
    if (!slot) return GH_Err_Invalid_Slot_Handle;
    for (uint32_t n = 0; n < count; ++n) {
        const GH_Error error =
            cff_glyph_load(slot, face->size, first + n, load_flags | GH_LOAD_ADVANCE_ONLY);
        if (error) return error;
        advances[n] = (load_flags & GH_LOAD_VERTICAL_LAYOUT) ? slot->linear_vert_advance
                                                             : slot->linear_hori_advance;
    }
    return 0;
}
