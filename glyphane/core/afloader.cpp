// Automatic hinter glyph loading: loads the glyph in font units, hints it with its script,
// assembles composites from hinted components and fits the slot's metrics.
#include <cstring>

#include "core/afglobal.h"

namespace {

// Composites nest at most this deep; deeper ones are treated as broken (or self-referencing).
constexpr int kMaxCompositeDepth = 32;

// Positions here count 64 units to the pixel, so this goes to the nearest whole pixel: 40 becomes
// 64 and 20 becomes 0.
constexpr GH_Pos rnd(GH_Pos v) {
    return gh_pix_round(v);
}

// Phantom points after hinting: rounded, or placed from the outermost hinted vertical edges.
void fit_side_bearings(AF_Loader loader, GH_GlyphSlot slot, const AF_ScalerRec& scaler) {
    AF_GlyphHints hints = &loader->hints;
    const AF_AxisHintsRec& axis = hints->axis[AF_DIMENSION_HORZ];
    // Light mode only rounds the phantom points; the edges are not consulted and the slot's two
    // deltas are left as they are.
    if (scaler.render_mode == GH_RENDER_MODE_LIGHT) {
        loader->pp1.x = rnd(loader->pp1.x);
        loader->pp2.x = rnd(loader->pp2.x);
        return;
    }
    // Two edges are needed, one for each side. In each, opos is the position before hinting and
    // pos the one after.
    if (axis.num_edges > 1 && !(hints->scaler_flags & AF_SCALER_FLAG_NO_ADVANCE)) {
        const AF_EdgeRec& e1 = axis.edges[0];
        const AF_EdgeRec& e2 = axis.edges[axis.num_edges - 1];
        const GH_Pos old_lsb = e1.opos;
        const GH_Pos new_lsb = e1.pos;
        const GH_Pos old_rsb = loader->pp2.x - e2.opos;
        // The origin moves by as much as the first edge did, and the advance point keeps its old
        // distance from the last edge.
        GH_Pos l = new_lsb - old_lsb;
        GH_Pos r = e2.pos + old_rsb;
        // A side bearing under 24 units gets 8 units more before rounding, which tips the result
        // towards a wider gap: -28 would round to 0, but -36 rounds to -64.
        if (old_lsb < 24) l -= 8;
        if (old_rsb < 24) r += 8;
        loader->pp1.x = rnd(l);
        loader->pp2.x = rnd(r);
        // Rounding may put the origin on or past the first edge. Where there was a gap before
        // hinting, one pixel is given back: with old_lsb 24 and new_lsb 64, l is 40, rounds to 64
        // and ends as 0.
        if (loader->pp1.x >= new_lsb && old_lsb > 0) loader->pp1.x -= 64;
        if (loader->pp2.x <= e2.pos && old_rsb > 0) loader->pp2.x += 64;
        // The deltas are taken after that correction, so they hold the whole shift from the
        // unrounded position, -40 in the example.
        slot->lsb_delta = loader->pp1.x - l;
        slot->rsb_delta = loader->pp2.x - r;
        return;
    }
    const GH_Pos pp1x = loader->pp1.x, pp2x = loader->pp2.x;
    loader->pp1.x = rnd(pp1x);
    loader->pp2.x = rnd(pp2x);
    slot->lsb_delta = loader->pp1.x - pp1x;
    slot->rsb_delta = loader->pp2.x - pp2x;
}

// Copies the slot's outline into the loader's current part, hints it there in place, settles the
// phantom points and then adds it to the base part, where load_composite finds it. If hinting
// fails, nothing is added.
GH_Error load_outline(AF_Loader loader, GH_GlyphSlot slot, const AF_ScalerRec& scaler) {
    GH_GlyphLoader gloader = loader->gloader;
    AF_GlyphHints hints = &loader->hints;
    GH_Outline* outline = &slot->outline;
    if (loader->transformed)
        GH_Outline_Translate(outline, loader->trans_delta.x, loader->trans_delta.y);
    const auto n_points = static_cast<uint32_t>(outline->n_points > 0 ? outline->n_points : 0);
    const auto n_contours =
        static_cast<uint32_t>(outline->n_contours > 0 ? outline->n_contours : 0);
    // Capacity comes first, because the copies below write straight into the loader's arrays with
    // no check of their own.
    GH_Error error = GH_GlyphLoader_CheckPoints(gloader, n_points + 4, n_contours);
    if (error) return error;
    GH_Outline* cur = &gloader->current.outline;
    if (n_points) {
        std::memcpy(cur->points, outline->points, n_points * sizeof(GH_Vector));
        std::memcpy(cur->tags, outline->tags, n_points);
    }
    if (n_contours) std::memcpy(cur->contours, outline->contours, n_contours * sizeof(int16_t));
    cur->n_points = static_cast<int16_t>(n_points);
    cur->n_contours = static_cast<int16_t>(n_contours);

    // An empty glyph such as a space is a success: there is nothing to hint or add, and its
    // phantom points stay unrounded until finish_glyph rounds the advance.
    if (n_points == 0) return 0;
    AF_ScriptMetrics metrics = loader->metrics;
    if (metrics->clazz->script_hints_apply) {
        error = metrics->clazz->script_hints_apply(hints, cur, metrics);
        if (error) return error;
    }
    fit_side_bearings(loader, slot, scaler);
    GH_GlyphLoader_Add(gloader);
    return 0;
}

// Loads each component through af_loader_load_g, which appends its hinted points to the base
// outline, then transforms and shifts just those new points.
GH_Error load_composite(AF_Loader loader, GH_GlyphSlot slot, AF_Scaler scaler, uint32_t flags,
                        int depth) {
    GH_GlyphLoader gloader = loader->gloader;
    AF_GlyphHints hints = &loader->hints;
    // Nested loads fill the same face slot again, so the count and the records are taken out of it
    // before the first component is loaded.
    const uint32_t num_subglyphs = slot->num_subglyphs;
    GH_Error error = GH_GlyphLoader_CheckSubGlyphs(gloader, num_subglyphs);
    if (error) return error;
    if (num_subglyphs)
        std::memcpy(gloader->current.subglyphs, slot->subglyphs,
                    num_subglyphs * sizeof(GH_SubGlyphRec));
    gloader->current.num_subglyphs = num_subglyphs;
    // Read before the Add, this is where the composite's own records begin in the base array;
    // nested composites append theirs behind them.
    const uint32_t first_sub = gloader->base.num_subglyphs;
    GH_GlyphLoader_Add(gloader);

    // Anchor numbers in argument1 count from here, not from the start of the whole outline.
    const int32_t start = gloader->base.outline.n_points;
    for (uint32_t n = 0; n < num_subglyphs; ++n) {
        // Nested loads may reallocate the subglyph array: read the record afresh each time.
        const GH_SubGlyphRec sub = gloader->base.subglyphs[first_sub + n];
        // A nested load resets the phantom points to the component's own. They are put back below
        // unless the component is flagged to supply the metrics; if several are flagged, the last
        // one wins.
        const GH_Vector pp1 = loader->pp1, pp2 = loader->pp2;
        const int32_t num_base = gloader->base.outline.n_points;
        error =
            af_loader_load_g(loader, scaler, static_cast<uint32_t>(sub.index), flags, depth + 1);
        if (error) return error;
        if (!(sub.flags & GH_SUBGLYPH_FLAG_USE_MY_METRICS)) {
            loader->pp1 = pp1;
            loader->pp2 = pp2;
        }
        // This includes the points of nested components, so the transform and shift act on the
        // component as a whole.
        const int32_t num_new = gloader->base.outline.n_points - num_base;
        GH_Vector* points = gloader->base.outline.points;
        if (sub.flags &
            (GH_SUBGLYPH_FLAG_SCALE | GH_SUBGLYPH_FLAG_XY_SCALE | GH_SUBGLYPH_FLAG_2X2)) {
            for (int32_t i = 0; i < num_new; ++i)
                GH_Vector_Transform(points + num_base + i, &sub.transform);
        }
        GH_Pos x, y;
        if (sub.flags & GH_SUBGLYPH_FLAG_ARGS_ARE_XY_VALUES) {
            // The offset is rounded to whole pixels, so the shift does not move hinted edges off
            // the grid: 100 becomes 128.
            x = rnd(GH_MulFix(sub.argument1, hints->x_scale) + hints->x_delta);
            y = rnd(GH_MulFix(sub.argument2, hints->y_scale) + hints->y_delta);
        } else {
            // Here the arguments are point numbers: point l of the new component is moved onto
            // point k of what this composite holds so far. A first component fails the check, as
            // there are no earlier points to match.
            const int64_t k = sub.argument1, l = sub.argument2;
            if (k < 0 || l < 0 || start + k >= num_base || l >= num_new)
                return GH_Err_Invalid_Composite;
            const GH_Vector& p1 = points[start + k];
            const GH_Vector& p2 = points[num_base + l];
            x = p1.x - p2.x;
            y = p1.y - p2.y;
        }
        if (x != 0 || y != 0) {
            for (int32_t i = 0; i < num_new; ++i) {
                points[num_base + i].x += x;
                points[num_base + i].y += y;
            }
        }
    }
    return 0;
}

// Box, bearings and advances of the finished outline, which then moves into the slot.
GH_Error finish_glyph(AF_Loader loader, GH_GlyphSlot slot, const AF_ScalerRec& scaler,
                      uint32_t glyph_index) {
    GH_GlyphLoader gloader = loader->gloader;
    AF_ScriptMetrics metrics = loader->metrics;
    GH_Outline* outline = &gloader->base.outline;
    GH_Glyph_Metrics& m = slot->metrics;
    // Keeps the font's own distance between vertical and horizontal bearings, scaled, because the
    // horizontal ones are overwritten below and the vertical ones are rebuilt from them.
    GH_Vector vv = {GH_MulFix(m.vert_bearing_x - m.hori_bearing_x, metrics->scaler.x_scale),
                    GH_MulFix(m.vert_bearing_y - m.hori_bearing_y, metrics->scaler.y_scale)};
    if (loader->transformed) {
        GH_Outline_Transform(outline, &loader->trans_matrix);
        GH_Vector_Transform(&vv, &loader->trans_matrix);
    }
    // Brings the hinted origin back to x = 0 before the box is measured, so that the left bearing
    // counts from the origin.
    if (loader->pp1.x != 0) GH_Outline_Translate(outline, -loader->pp1.x, 0);

    GH_BBox box;
    GH_Outline_Get_CBox(outline, &box);
    // The box grows outwards to whole pixels: x from 10 to 70 becomes 0 to 128, a width of 128.
    box.x_min = gh_pix_floor(box.x_min);
    box.y_min = gh_pix_floor(box.y_min);
    box.x_max = gh_pix_ceil(box.x_max);
    box.y_max = gh_pix_ceil(box.y_max);
    m.width = box.x_max - box.x_min;
    m.height = box.y_max - box.y_min;
    m.hori_bearing_x = box.x_min;
    m.hori_bearing_y = box.y_max;
    m.vert_bearing_x = gh_pix_floor(box.x_min + vv.x);
    m.vert_bearing_y = gh_pix_floor(box.y_max + vv.y);

    AF_FaceGlobals globals = loader->globals;
    const bool digit = glyph_index < static_cast<uint32_t>(globals->glyph_count) &&
                       (globals->glyph_scripts[glyph_index] & AF_DIGIT);
    // Fixed-width faces, and digits that share one width, take the scaled font advance, so hinting
    // cannot make them differ; the deltas are cleared to match. Otherwise the phantom points
    // decide, except that a zero advance stays zero.
    if (scaler.render_mode != GH_RENDER_MODE_LIGHT &&
        ((slot->face->face_flags & GH_FACE_FLAG_FIXED_WIDTH) ||
         (digit && metrics->digits_have_same_width))) {
        m.hori_advance = GH_MulFix(m.hori_advance, metrics->scaler.x_scale);
        slot->lsb_delta = 0;
        slot->rsb_delta = 0;
    } else if (m.hori_advance != 0) {
        m.hori_advance = loader->pp2.x - loader->pp1.x;
    }
    m.hori_advance = rnd(m.hori_advance);
    m.vert_advance = rnd(GH_MulFix(m.vert_advance, metrics->scaler.y_scale));

    // The result is copied to the slot's own loader, since the module's loader is rewound for the
    // next glyph.
    GH_GlyphLoader target = slot->internal->loader;
    GH_GlyphLoader_Rewind(target);
    GH_Error error = GH_GlyphLoader_CopyPoints(target, gloader);
    if (error) return error;
    slot->outline = target->base.outline;
    slot->format = GH_GLYPH_FORMAT_OUTLINE;
    return 0;
}

}  // namespace

// Loads one glyph into the base outline and finishes it at depth 0 only. load_composite calls back
// with depth + 1, so depth 31 is the last one accepted and a self-referencing composite ends in an
// error.
GH_Error af_loader_load_g(AF_Loader loader, AF_Scaler scaler, uint32_t glyph_index,
                          uint32_t load_flags, int depth) noexcept {
    if (depth >= kMaxCompositeDepth) return GH_Err_Invalid_Composite;
    GH_Face face = loader->face;
    GH_GlyphSlot slot = face->glyph;
    GH_Error error = GH_Load_Glyph(face, glyph_index, load_flags | GH_LOAD_LINEAR_DESIGN);
    if (error) return error;

    GH_Slot_Internal internal = slot->internal;
    loader->transformed = internal->glyph_transformed != 0;
    if (loader->transformed) {
        loader->trans_matrix = internal->glyph_matrix;
        loader->trans_delta = internal->glyph_delta;
        // load_outline applies the delta before hinting and finish_glyph the matrix afterwards, so
        // the delta goes through the inverse first. With a matrix that doubles, 64 is stored as 32
        // and doubled back later. Without an inverse the delta stays as it is.
        GH_Matrix inverse = loader->trans_matrix;
        if (GH_Matrix_Invert(&inverse) == 0) GH_Vector_Transform(&loader->trans_delta, &inverse);
    }

    // Phantom points of this glyph; a composite's own too, so that components without
    // use-my-metrics fall back to them rather than to the previous glyph's.
    AF_GlyphHints hints = &loader->hints;
    loader->pp1 = {hints->x_delta, hints->y_delta};
    loader->pp2 = {GH_MulFix(slot->metrics.hori_advance, hints->x_scale) + hints->x_delta,
                   hints->y_delta};
    if (slot->format == GH_GLYPH_FORMAT_OUTLINE)
        error = load_outline(loader, slot, *scaler);
    else if (slot->format == GH_GLYPH_FORMAT_COMPOSITE)
        error = load_composite(loader, slot, scaler, load_flags, depth);
    else
        error = GH_Err_Unimplemented_Feature;
    if (error || depth != 0) return error;
    return finish_glyph(loader, slot, *scaler, glyph_index);
}

// Ties the loader to the face, picks the metrics of the glyph's script, scales them, sets up the
// hints and only then loads. The order counts: the hints are initialised from scaled metrics, and
// the phantom points use the scales found in the hints.
extern "C" GH_Error af_autofitter_load_glyph(GH_Module m, GH_GlyphSlot slot, GH_Size,
                                             uint32_t glyph_index, uint32_t load_flags) {
    auto* module = reinterpret_cast<AF_Module>(m);
    if (!slot || !slot->face) return GH_Err_Invalid_Argument;
    GH_Face face = slot->face;
    GH_Size size = face->size;
    if (!size) return GH_Err_Invalid_Argument;

    AF_ScalerRec scaler = {};
    scaler.face = face;
    scaler.x_scale = size->metrics.x_scale;
    scaler.y_scale = size->metrics.y_scale;
    // The render mode sits in bits 16 to 19 of the load flags, so 0x20000 gives mode 2.
    scaler.render_mode = (load_flags >> 16) & 15;

    AF_Loader loader = &module->loader;
    loader->face = face;
    GH_GlyphLoader_Rewind(loader->gloader);
    AF_FaceGlobals globals = nullptr;
    GH_Error error = af_property_get_face_globals(face, &globals, module);
    if (error) return error;
    loader->globals = globals;
    if (glyph_index >= static_cast<uint32_t>(globals->glyph_count)) return GH_Err_Invalid_Argument;

    AF_ScriptMetrics metrics = nullptr;
    error = af_face_globals_get_metrics(globals, glyph_index, &metrics);
    if (error) return error;
    loader->metrics = metrics;
    if (metrics->clazz->script_metrics_scale)
        metrics->clazz->script_metrics_scale(metrics, &scaler);
    else
        metrics->scaler = scaler;
    if (metrics->clazz->script_hints_init) {
        error = metrics->clazz->script_hints_init(&loader->hints, metrics);
        if (error) return error;
    }
    // The outline is wanted in font units and untransformed, because scaling and the transform
    // follow in the loader. The render flag is dropped since the loader works on outlines only.
    const uint32_t flags =
        (load_flags | GH_LOAD_NO_SCALE | GH_LOAD_IGNORE_TRANSFORM) & ~uint32_t{GH_LOAD_RENDER};
    return af_loader_load_g(loader, &scaler, glyph_index, flags, 0);
}
