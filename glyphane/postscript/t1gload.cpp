// Type 1 glyph loading: charstrings (from the font or an incremental interface) run through the
// psaux decoder, optionally hinted by the PostScript hinter, then placed by the font matrix and
// scaled; advances and the face's largest advance in metrics-only passes.
#include "postscript/t1driver.h"

namespace {

// Adds through unsigned so that overflow wraps instead of being undefined: 0x7FFFFFFF plus 1 gives
// the most negative value.
inline int32_t wrap_add(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrap_sub(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Shifts as unsigned so a negative value is handled by its bits: -2 becomes 0xFFFE0000, which is
// -2.0 in 16.16. Bits above the low 16 of v are lost.
inline GH_Fixed int_to_fixed(GH_Pos v) noexcept {
    return static_cast<GH_Fixed>(static_cast<uint32_t>(v) << 16);
}

// A decoder in metrics-only mode (no size, no slot, no hinting) over the font's subroutines.
GH_Error metrics_decoder(T1_Face face, T1_DecoderRec* decoder) noexcept {
    const T1_Decoder_FuncsRec* funcs = face->psaux->t1_decoder_funcs;
    // When init fails, the error goes straight back and the callers leave without calling done;
    // after a success each caller must call it.
    GH_Error error = funcs->init(decoder, &face->root, nullptr, nullptr, face->type1.glyph_names,
                                 face->blend, false, GH_RENDER_MODE_NORMAL, T1_Parse_Glyph);
    if (error) return error;
    decoder->builder.metrics_only = true;
    decoder->builder.load_points = false;
    // The init call is not given the subroutines or the buildchar array, so they are set here
    // afterwards. T1_Load_Glyph does the same, and the two must stay in step. The buildchar array
    // belongs to the face, so all its decoders work on the same one.
    decoder->num_subrs = face->type1.num_subrs;
    decoder->subrs = face->type1.subrs;
    decoder->subrs_len = face->type1.subrs_len;
    decoder->buildchar = face->buildchar;
    decoder->len_buildchar = face->len_buildchar;
    return 0;
}

// The advance of one glyph through a metrics decoder, 16.16 font units.
GH_Error glyph_advance(T1_DecoderRec* decoder, uint32_t glyph_index, GH_Fixed* advance) noexcept {
    // A glyph that sets no width must not report the previous glyph's.
    decoder->builder.advance = {0, 0};
    // On failure *advance is not written, so callers must test the error before reading it.
    GH_Error error = T1_Parse_Glyph(decoder, glyph_index);
    if (!error) *advance = decoder->builder.advance.x;
    return error;
}

}  // namespace

// The client works in whole font units, so the values are rounded on the way out and widened again
// on return: an advance of 500.6 comes back as 501.0 even if the client changes nothing. Without
// the interface the builder keeps its fractions.
GH_Error t1_incremental_metrics(GH_Face face, uint32_t glyph_index,
                                T1_BuilderRec* builder) noexcept {
    const GH_Incremental_Interface inc = t1_incremental(face);
    if (!inc || !inc->funcs->get_glyph_metrics) return 0;
    GH_Incremental_Metrics metrics;
    metrics.bearing_x = t1_fixed_to_int(builder->left_bearing.x);
    metrics.bearing_y = 0;
    metrics.advance = t1_fixed_to_int(builder->advance.x);
    metrics.advance_v = t1_fixed_to_int(builder->advance.y);
    // The results are stored back before the error is returned, so the builder is overwritten even
    // when the client fails.
    const GH_Error error = inc->funcs->get_glyph_metrics(inc->object, glyph_index, 0, &metrics);
    builder->left_bearing.x = int_to_fixed(metrics.bearing_x);
    builder->advance.x = int_to_fixed(metrics.advance);
    builder->advance.y = int_to_fixed(metrics.advance_v);
    return error;
}

// Fetches a charstring, decodes it into the builder and lets the client adjust the metrics. On
// success with an incremental interface, char_string is still on loan and the caller must return
// it; on failure nothing is left to return.
GH_Error T1_Parse_Glyph_And_Get_Char_String(T1_Decoder decoder, uint32_t glyph_index,
                                            GH_Data* char_string) noexcept {
    auto* face = reinterpret_cast<T1_Face>(decoder->builder.face);
    T1_Font font = &face->type1;
    const GH_Incremental_Interface inc = t1_incremental(&face->root);
    decoder->font_matrix = font->font_matrix;
    decoder->font_offset = font->font_offset;

    GH_Error error = 0;
    char_string->pointer = nullptr;
    char_string->length = 0;
    if (inc) {
        error = inc->funcs->get_glyph_data(inc->object, glyph_index, char_string);
        // Cleared so that the release further down doesn't hand back data that was never
        // delivered.
        if (error) char_string->pointer = nullptr;
    } else {
        // The index is checked only against the font's own table. With an incremental interface
        // the client decides which indices exist.
        if (glyph_index >= static_cast<uint32_t>(font->num_glyphs))
            return GH_Err_Invalid_Glyph_Index;
        char_string->pointer = font->charstrings[glyph_index];
        char_string->length = static_cast<int32_t>(font->charstrings_len[glyph_index]);
    }
    if (!error)
        error =
            decoder->funcs.parse_charstrings(decoder, const_cast<uint8_t*>(char_string->pointer),
                                             static_cast<uint32_t>(char_string->length));
    // Must follow the decoding, which is what sets the bearing and advance passed to the client.
    if (!error) error = t1_incremental_metrics(&face->root, glyph_index, &decoder->builder);
    // Data the client lent for a glyph that failed goes back at once: the callers return it
    // only after a success.
    if (error && inc && char_string->pointer && inc->funcs->free_glyph_data) {
        inc->funcs->free_glyph_data(inc->object, char_string);
        char_string->pointer = nullptr;
        char_string->length = 0;
    }
    return error;
}

// The callback given to every decoder here, so seac components pass through it, as do the metrics
// passes. It returns lent data as soon as the glyph is decoded, so a loop over many glyphs holds
// one loan at a time.
GH_Error T1_Parse_Glyph(T1_Decoder decoder, uint32_t glyph_index) {
    GH_Data glyph_data{};
    GH_Error error = T1_Parse_Glyph_And_Get_Char_String(decoder, glyph_index, &glyph_data);
    const GH_Incremental_Interface inc = t1_incremental(decoder->builder.face);
    if (!error && inc && inc->funcs->free_glyph_data)
        inc->funcs->free_glyph_data(inc->object, &glyph_data);
    return error;
}

GH_Error T1_Compute_Max_Advance(T1_Face face, GH_Fixed* max_advance) noexcept {
    *max_advance = 0;
    T1_DecoderRec decoder;
    GH_Error error = metrics_decoder(face, &decoder);
    if (error) return error;
    // Glyphs that fail to decode have no advance to compare.
    bool any = false;
    for (int32_t n = 0; n < face->type1.num_glyphs; ++n) {
        GH_Fixed advance;
        if (glyph_advance(&decoder, static_cast<uint32_t>(n), &advance)) continue;
        // The first decoded glyph sets the maximum whatever its sign. With advances of -50 and -20
        // the result is -20, where comparing against the initial 0 would have given 0.
        if (!any || advance > *max_advance) *max_advance = advance;
        any = true;
    }
    decoder.funcs.done(&decoder);
    // A font with no glyphs also ends here with an error, and *max_advance is then 0.
    return any ? 0 : GH_Err_Invalid_File_Format;
}

GH_Error T1_Get_Advances(GH_Face gface, uint32_t first, uint32_t count, uint32_t load_flags,
                         GH_Fixed* advances) {
    // Vertical advances are reported as 0 without decoding anything.
    if (load_flags & GH_LOAD_VERTICAL_LAYOUT) {
        for (uint32_t n = 0; n < count; ++n) advances[n] = 0;
        return 0;
    }
    auto* face = reinterpret_cast<T1_Face>(gface);
    T1_DecoderRec decoder;
    GH_Error error = metrics_decoder(face, &decoder);
    if (error) return error;
    for (uint32_t n = 0; n < count; ++n) {
        GH_Fixed advance;
        // A glyph that fails gives 0 and the loop goes on; an index past the font's glyphs is
        // caught the same way, by the check in the parse call. The values are whole font units
        // despite the GH_Fixed type: 500.25 is stored as 500.
        advances[n] = glyph_advance(&decoder, first + n, &advance) ? 0 : t1_fixed_to_int(advance);
    }
    decoder.funcs.done(&decoder);
    return 0;
}

bool t1_slot_begin(GH_GlyphSlot slot, GH_Size size, uint32_t* load_flags, GH_Fixed* x_scale,
                   GH_Fixed* y_scale) noexcept {
    // Changes the caller's flags, so T1_Load_Glyph's later tests see the added bits too. It must
    // come before the return value is worked out from the same flags.
    if (*load_flags & GH_LOAD_NO_RECURSE) *load_flags |= GH_LOAD_NO_SCALE | GH_LOAD_NO_HINTING;
    *x_scale = size ? size->metrics.x_scale : 0x10000;
    *y_scale = size ? size->metrics.y_scale : 0x10000;
    // Only the counts are reset, so that a load that fails doesn't leave the previous glyph's
    // outline showing.
    slot->outline.n_points = 0;
    slot->outline.n_contours = 0;
    slot->format = GH_GLYPH_FORMAT_OUTLINE;
    return !(*load_flags & (GH_LOAD_NO_SCALE | GH_LOAD_NO_HINTING));
}

bool t1_slot_take_advance(GH_GlyphSlot slot, const T1_BuilderRec& builder, uint32_t load_flags,
                          const GH_Matrix& matrix, const GH_Vector& offset) noexcept {
    GH_Glyph_Metrics& metrics = slot->metrics;
    // Keeps the ownership bit alone and drops whatever the previous glyph set, such as the
    // high-precision flag.
    slot->outline.flags &= GH_OUTLINE_OWNER;
    slot->outline.flags |= GH_OUTLINE_REVERSE_FILL;
    metrics.hori_advance = t1_fixed_to_int(builder.advance.x);
    if (load_flags & GH_LOAD_NO_RECURSE) {
        metrics.hori_bearing_x = t1_fixed_to_int(builder.left_bearing.x);
        // The transform is recorded, not applied: the outline stays in raw font units and the
        // caller skips its own matrix, offset and scaling steps on true.
        slot->internal->glyph_matrix = matrix;
        slot->internal->glyph_delta = offset;
        slot->internal->glyph_transformed = 1;
        return true;
    }
    slot->linear_hori_advance = static_cast<GH_Fixed>(metrics.hori_advance);
    slot->internal->glyph_transformed = 0;
    return false;
}

void t1_scale_glyph(GH_GlyphSlot slot, GH_Fixed x_scale, GH_Fixed y_scale, bool hinted,
                    uint32_t load_flags) noexcept {
    GH_Glyph_Metrics& metrics = slot->metrics;
    if (!(load_flags & GH_LOAD_NO_SCALE)) {
        // A hinted outline has already been brought to the slot's scale; scaling it again would
        // shrink or enlarge it twice. The advances are not touched by that, so they are scaled in
        // both cases: 600 at a scale of 0x8000 becomes 300.
        if (!hinted) {
            GH_Vector* vec = slot->outline.points;
            for (int n = 0; n < slot->outline.n_points; ++n, ++vec) {
                vec->x = GH_MulFix(vec->x, x_scale);
                vec->y = GH_MulFix(vec->y, y_scale);
            }
        }
        metrics.hori_advance = GH_MulFix(metrics.hori_advance, x_scale);
        metrics.vert_advance = GH_MulFix(metrics.vert_advance, y_scale);
    }
    GH_BBox cbox;
    // Taken after the scaling so that the box metrics share the units of the points. The
    // horizontal bearing becomes the left edge of this box, not the value decoded from the
    // charstring.
    GH_Outline_Get_CBox(&slot->outline, &cbox);
    metrics.width = cbox.x_max - cbox.x_min;
    metrics.height = cbox.y_max - cbox.y_min;
    metrics.hori_bearing_x = cbox.x_min;
    metrics.hori_bearing_y = cbox.y_max;
    if (load_flags & GH_LOAD_VERTICAL_LAYOUT)
        gh_synthesize_vertical_metrics(&metrics, metrics.vert_advance);
}

GH_Error T1_Load_Glyph(GH_GlyphSlot slot, GH_Size size, uint32_t glyph_index, uint32_t load_flags) {
    auto* glyph = reinterpret_cast<T1_GlyphSlot>(slot);
    auto* face = reinterpret_cast<T1_Face>(slot->face);
    T1_Font font = &face->type1;
    const GH_Incremental_Interface inc = t1_incremental(slot->face);
    // Checked before the slot is touched, so a bad index leaves the previous glyph in place. An
    // incremental client may use indices the font doesn't have.
    if (!inc && glyph_index >= static_cast<uint32_t>(font->num_glyphs))
        return GH_Err_Invalid_Argument;

    const bool hinting = t1_slot_begin(slot, size, &load_flags, &glyph->x_scale, &glyph->y_scale);

    const T1_Decoder_FuncsRec* funcs = face->psaux->t1_decoder_funcs;
    T1_DecoderRec decoder;
    GH_Error error = funcs->init(&decoder, slot->face, size, slot, font->glyph_names, face->blend,
                                 hinting, GH_LOAD_TARGET_MODE(load_flags), T1_Parse_Glyph);
    if (error) return error;
    T1_BuilderRec& builder = decoder.builder;
    builder.no_recurse = (load_flags & GH_LOAD_NO_RECURSE) != 0;
    decoder.num_subrs = font->num_subrs;
    decoder.subrs = font->subrs;
    decoder.subrs_len = font->subrs_len;
    decoder.buildchar = face->buildchar;
    decoder.len_buildchar = face->len_buildchar;

    GH_Data glyph_data{};
    error = T1_Parse_Glyph_And_Get_Char_String(&decoder, glyph_index, &glyph_data);
    // Called on success and failure alike. The builder lives inside the local decoder, so its
    // advance, bearing and hints_funcs can still be read below.
    funcs->done(&decoder);
    if (!error) {
        // Asking for hinting is not enough: without hinter calls in the builder the points are
        // still in font units and t1_scale_glyph must scale them.
        const bool hinted = hinting && builder.hints_funcs;
        GH_Glyph_Metrics& metrics = slot->metrics;
        if (!t1_slot_take_advance(slot, builder, load_flags, font->font_matrix,
                                  font->font_offset)) {
            if (load_flags & GH_LOAD_VERTICAL_LAYOUT) {
                // For vertical layout the advance is the height of the font box, taken in 16.16
                // and then cut to whole units: 900.0 and -200.0 give 1100.
                metrics.vert_advance = wrap_sub(font->font_bbox.y_max, font->font_bbox.y_min) >> 16;
            } else {
                metrics.vert_advance = t1_fixed_to_int(builder.advance.y);
            }
            slot->linear_vert_advance = static_cast<GH_Fixed>(metrics.vert_advance);
            if (size && size->metrics.y_ppem < 24) slot->outline.flags |= GH_OUTLINE_HIGH_PRECISION;

            const GH_Matrix& m = font->font_matrix;
            // An identity matrix is skipped. Otherwise the points get the full matrix, but the
            // advances only its diagonal terms, so a slant in xy moves points without changing the
            // advance width.
            if (m.xx != 0x10000 || m.yy != 0x10000 || m.xy != 0 || m.yx != 0) {
                GH_Outline_Transform(&slot->outline, &m);
                metrics.hori_advance = GH_MulFix(metrics.hori_advance, m.xx);
                metrics.vert_advance = GH_MulFix(metrics.vert_advance, m.yy);
            }
            const GH_Vector& offset = font->font_offset;
            // Follows the matrix, so the offset itself is not multiplied by it. Both advances are
            // shifted along with the outline.
            if (offset.x || offset.y) {
                GH_Outline_Translate(&slot->outline, offset.x, offset.y);
                metrics.hori_advance = wrap_add(metrics.hori_advance, offset.x);
                metrics.vert_advance = wrap_add(metrics.vert_advance, offset.y);
            }

            t1_scale_glyph(slot, glyph->x_scale, glyph->y_scale, hinted, load_flags);
        }

        // Points at the charstring itself, not a copy. For a font's own glyphs it refers to the
        // font's table; for lent data it is cleared below, once the loan has ended.
        slot->control_data = const_cast<uint8_t*>(glyph_data.pointer);
        slot->control_len = glyph_data.length;
    }
    if (inc) {
        // Only after a success, because T1_Parse_Glyph_And_Get_Char_String has already returned
        // the data of a failed glyph and a second release would free it twice.
        if (!error && inc->funcs->free_glyph_data)
            inc->funcs->free_glyph_data(inc->object, &glyph_data);
        slot->control_data = nullptr;
        slot->control_len = 0;
    }
    return error;
}
