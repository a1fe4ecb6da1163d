// Automatic hinter, Latin script metrics: standard stem widths from the standard character,
// the blue zones from their test characters, the digit widths, and their scaling per size.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/aflatin.h"

// The row order is fixed by init_blues, which tests row numbers: 0, 2 and 3 are measured at the
// top, the others at the bottom, and row 3 supplies the x-height. Rows 3 and 4 therefore hold the
// same letters, once for each end.
const char af_latin_blue_chars[AF_LATIN_BLUE_MAX][AF_LATIN_MAX_TEST_CHARACTERS + 1] = {
    "THEZOCQS", "HEZLOCUS", "fijkdbh", "xzroesc", "xzroesc", "pqgjy"};

namespace {

// Allocation failures of a glyph load stop the measurement; other load errors skip the glyph.
bool is_allocation_error(GH_Error error) {
    return error == GH_Err_Out_Of_Memory || error == GH_Err_Array_Too_Large;
}

}  // namespace

bool af_load_unscaled(GH_Face face, uint32_t charcode, GH_Error* error) noexcept {
    *error = 0;
    // Index 0 is the missing glyph, so the character is not covered and is skipped without an
    // error.
    const uint32_t gindex = GH_Get_Char_Index(face, charcode);
    if (gindex == 0) return false;
    // The outline is left in the face's glyph slot in font units, and the next load replaces it;
    // callers finish with it before loading again.
    const GH_Error load = GH_Load_Glyph(face, gindex, GH_LOAD_NO_SCALE);
    if (load) {
        if (is_allocation_error(load)) *error = load;
        return false;
    }
    // An empty glyph counts as unusable but not as an error, so false with a zero error means try
    // the next character.
    return face->glyph->outline.n_points > 0;
}

namespace {

// The extremum of one blue character's outline and whether its zone is round there.
struct BlueValue {
    GH_Pos y;
    bool round;
};

bool measure_blue_char(const GH_Outline& outline, bool top, GH_Pos units_per_em, BlueValue* out) {
    const GH_Vector* points = outline.points;
    int32_t best = -1, best_first = 0, best_last = 0;
    GH_Pos best_y = 0;
    int32_t first = 0;
    for (int32_t c = 0; c < outline.n_contours; ++c) {
        const int32_t last = outline.contours[c];
        if (last < first || last >= outline.n_points) break;
        // A contour of one point encloses nothing, so it cannot supply the extremum.
        if (last > first) {
            for (int32_t p = first; p <= last; ++p) {
                const GH_Pos y = points[p].y;
                // The strict comparison keeps the first of several equally high or low points; the
                // walks below then pick up the others as flat neighbours.
                if (best < 0 || (top ? y > best_y : y < best_y)) {
                    best = p;
                    best_y = y;
                    best_first = first;
                    best_last = last;
                }
            }
        }
        first = last + 1;
    }
    if (best < 0) return false;

    const GH_Pos ex = points[best].x;
    auto on_curve = [&](int32_t p) { return (outline.tags[p] & 1) != 0; };
    auto near_flat = [&](int32_t p) {
        // In font units, a neighbour is flat within 5 units of height, or if its distance is over
        // 20 times its height difference. At dy = 8, dx = 200 passes (200 > 160) and dx = 100 does
        // not.
        const GH_Pos dx = std::labs(points[p].x - ex), dy = std::labs(points[p].y - best_y);
        return dy <= 5 || dx > 20 * dy;
    };
    // Walks the run of nearly flat neighbours in one direction; returns where the walk stopped
    // and records the accepted on-curve points nearest to and farthest from the extremum.
    auto walk = [&](int step, int32_t* near, int32_t* far) {
        int32_t p = best;
        for (;;) {
            p += step;
            // Wraps inside the extremum's own contour. If every point is nearly flat the walk
            // comes back to best and stops there.
            if (p < best_first) p = best_last;
            if (p > best_last) p = best_first;
            if (p == best || !near_flat(p)) return p;
            if (on_curve(p)) {
                if (*near < 0) *near = p;
                *far = p;
            }
        }
    };
    int32_t back_near = -1, back_far = -1, fwd_near = -1, fwd_far = -1;
    const int32_t back_stop = walk(-1, &back_near, &back_far);
    const int32_t fwd_stop = walk(1, &fwd_near, &fwd_far);
    const bool ext_on = on_curve(best);
    // Ends of the on-curve part of the flat stretch. When one side has no on-curve point, the
    // extremum stands in if it is on the curve, otherwise the other side's nearest. Both ends are
    // found or both are missing, so testing first_on is enough.
    const int32_t first_on = back_far >= 0 ? back_far : ext_on ? best : fwd_near;
    const int32_t last_on = fwd_far >= 0 ? fwd_far : ext_on ? best : back_near;
    // A long flat stretch counts as flat whatever follows it; at 1000 units per em the limit is
    // 125.
    const bool narrow =
        first_on < 0 || std::labs(points[first_on].x - points[last_on].x) <= units_per_em / 8;
    out->y = best_y;
    // Round needs a control point where at least one walk stopped, meaning that the outline curves
    // away from the extremum.
    out->round = narrow && (!on_curve(back_stop) || !on_curve(fwd_stop));
    return true;
}

GH_Error init_blues(AF_LatinMetrics metrics, GH_Face face) {
    AF_LatinAxis axis = &metrics->axis[AF_DIMENSION_VERT];
    axis->blue_count = 0;
    for (int bb = 0; bb < AF_LATIN_BLUE_MAX; ++bb) {
        const bool top = bb == 0 || bb == 2 || bb == 3;
        GH_Pos flats[AF_LATIN_MAX_TEST_CHARACTERS], rounds[AF_LATIN_MAX_TEST_CHARACTERS];
        uint32_t num_flats = 0, num_rounds = 0;
        for (const char* p = af_latin_blue_chars[bb];
             *p && p < af_latin_blue_chars[bb] + AF_LATIN_MAX_TEST_CHARACTERS; ++p) {
            GH_Error error = 0;
            // A character that is absent or cannot be loaded only reduces the sample; running out
            // of memory ends the whole setup.
            if (!af_load_unscaled(face, static_cast<uint8_t>(*p), &error)) {
                if (error) return error;
                continue;
            }
            BlueValue value;
            if (!measure_blue_char(face->glyph->outline, top, metrics->units_per_em, &value))
                continue;
            if (value.round)
                rounds[num_rounds++] = value.y;
            else
                flats[num_flats++] = value.y;
        }
        // A row without measurements stores no zone, so the zones are packed and their index need
        // not equal the row number.
        if (num_flats == 0 && num_rounds == 0) continue;
        af_sort_pos(num_flats, flats);
        af_sort_pos(num_rounds, rounds);

        AF_LatinBlue blue = &axis->blues[axis->blue_count++];
        // Medians keep one odd letter from moving the zone. Flats 698, 700, 702 and rounds 708,
        // 710, 712 give reference 700 and overshoot 710; if only one kind exists it supplies both.
        // A top zone with 700 and 690 would collapse to 695.
        GH_Pos ref, shoot;
        if (num_flats == 0) {
            ref = shoot = rounds[num_rounds / 2];
        } else {
            ref = flats[num_flats / 2];
            shoot = num_rounds ? rounds[num_rounds / 2] : ref;
        }
        // An overshoot on the wrong side of its reference is not one: use the middle.
        if (ref != shoot && (top ? shoot < ref : shoot > ref)) ref = shoot = (ref + shoot) / 2;
        blue->ref.org = blue->ref.cur = blue->ref.fit = ref;
        blue->shoot.org = blue->shoot.cur = blue->shoot.fit = shoot;
        blue->flags = 0;
        // Bottom zones keep flags 0. Only the x-height row gets the adjustment flag that scale_dim
        // looks for.
        if (bb == 0 || bb == 2) blue->flags = AF_LATIN_BLUE_TOP;
        if (bb == 3) blue->flags = AF_LATIN_BLUE_TOP | AF_LATIN_BLUE_ADJUSTMENT;
    }
    return 0;
}

void scale_dim(AF_LatinMetrics metrics, AF_Scaler scaler, AF_Dimension dim) {
    AF_LatinAxis axis = &metrics->axis[dim];
    GH_Fixed scale = dim == AF_DIMENSION_HORZ ? scaler->x_scale : scaler->y_scale;
    const GH_Pos delta = dim == AF_DIMENSION_HORZ ? scaler->x_delta : scaler->y_delta;
    // Compares with the scale as requested, not as fitted, because the vertical scale may be
    // changed below and would then never match the next request.
    if (axis->org_scale == scale && axis->org_delta == delta) return;
    axis->org_scale = scale;
    axis->org_delta = delta;

    // Round the x-height up to a whole pixel a little more eagerly than to nearest.
    const AF_LatinAxis vaxis = &metrics->axis[AF_DIMENSION_VERT];
    // Fits the vertical scale so that the x-height becomes a whole number of pixels; the search
    // stops at the first zone flagged for it.
    for (uint32_t nn = 0; nn < vaxis->blue_count; ++nn) {
        const AF_LatinBlueRec& blue = vaxis->blues[nn];
        if (!(blue.flags & AF_LATIN_BLUE_ADJUSTMENT)) continue;
        const GH_Pos scaled = GH_MulFix(blue.shoot.org, scaler->y_scale);
        // In 64ths of a pixel, 40 rounds up from a fraction of 24/64: 600 becomes 640, but 590
        // drops to 576. The threshold of 52 rounds up from 12/64, so 590 also becomes 640.
        GH_Pos threshold = 40;
        const AF_FaceGlobals globals = metrics->root.globals;
        const GH_Face face = scaler->face;
        const uint32_t limit = globals ? globals->increase_x_height : 0;
        // The eager threshold needs a nonzero limit and a face with an active size to read the
        // ppem from.
        if (limit && face && face->size) {
            const uint32_t ppem = face->size->metrics.x_ppem;
            if (ppem >= 6 && ppem <= limit) threshold = 52;
        }
        const GH_Pos fitted = (scaled + threshold) & -64;
        // A zero x-height has nothing to fit (and nothing to divide by).
        if (dim == AF_DIMENSION_VERT && fitted != scaled && scaled != 0)
            scale = GH_MulDiv(scale, fitted, scaled);
        break;
    }

    // From here on the fitted scale is used. It is also stored in the common scaler, from which
    // af_glyph_hints_reload takes the scale for outline points, so points and zones agree.
    axis->scale = scale;
    axis->delta = delta;
    if (dim == AF_DIMENSION_HORZ) {
        metrics->root.scaler.x_scale = scale;
        metrics->root.scaler.x_delta = delta;
    } else {
        metrics->root.scaler.y_scale = scale;
        metrics->root.scaler.y_delta = delta;
    }

    // Widths are distances, so the delta is left out.
    for (uint32_t nn = 0; nn < axis->width_count; ++nn) {
        AF_WidthRec& width = axis->widths[nn];
        width.cur = width.fit = GH_MulFix(width.org, scale);
    }
    // Marks the axis when its standard stem is thinner than 40/64 of a pixel.
    axis->extra_light = GH_MulFix(axis->standard_width, scale) < 40 ? 1 : 0;

    if (dim != AF_DIMENSION_VERT) return;
    for (uint32_t nn = 0; nn < axis->blue_count; ++nn) {
        AF_LatinBlueRec& blue = axis->blues[nn];
        blue.ref.cur = blue.ref.fit = GH_MulFix(blue.ref.org, scale) + delta;
        blue.shoot.cur = blue.shoot.fit = GH_MulFix(blue.shoot.org, scale) + delta;
        // The flag may be left from an earlier size at which the zone was small enough.
        blue.flags &= ~AF_LATIN_BLUE_ACTIVE;
        // Only zones at most three quarters of a pixel tall are fitted.
        const GH_Pos dist = GH_MulFix(blue.ref.org - blue.shoot.org, scale);
        if (dist > 48 || dist < -48) continue;
        const GH_Pos d = std::labs(dist);
        // The overshoot is reduced to nothing, half a pixel or a full pixel. For a distance of 40
        // the step is 32; only the limit value 48 gives 64.
        const GH_Pos step = d < 32 ? 0 : d < 48 ? 32 : 64;
        blue.ref.fit = gh_pix_round(blue.ref.cur);
        // dist is reference minus overshoot, so its sign keeps the overshoot on its original side:
        // above the reference for top zones, below it for bottom ones.
        blue.shoot.fit = dist > 0 ? blue.ref.fit - step : blue.ref.fit + step;
        blue.flags |= AF_LATIN_BLUE_ACTIVE;
    }
}

}  // namespace

GH_Error af_metrics_check_digits(AF_ScriptMetrics metrics, GH_Face face) noexcept {
    bool same = true;
    bool seen = false;
    GH_Fixed advance = 0;
    // Stops at the first differing width. Missing digits are passed over, and a face with no
    // digits at all reports equal widths.
    for (uint32_t c = '0'; c <= '9' && same; ++c) {
        const uint32_t gindex = GH_Get_Char_Index(face, c);
        if (gindex == 0) continue;
        GH_Fixed adv = 0;
        // The advance is requested unscaled and unhinted, so the comparison is exact and holds for
        // every size.
        const GH_Error error = GH_Get_Advance(
            face, gindex, GH_LOAD_NO_SCALE | GH_LOAD_NO_HINTING | GH_LOAD_IGNORE_TRANSFORM, &adv);
        if (error) {
            if (is_allocation_error(error)) return error;
            continue;
        }
        // The first digit found has nothing to be compared with; after that each is compared with
        // the one before.
        if (seen && adv != advance) same = false;
        advance = adv;
        seen = true;
    }
    metrics->digits_have_same_width = same ? 1 : 0;
    return 0;
}

void af_sort_pos(uint32_t count, GH_Pos* table) noexcept {
    // Insertion sort, suited to the short tables used here; a count of 0 or 1 leaves the table
    // alone.
    for (uint32_t i = 1; i < count; ++i) {
        for (uint32_t j = i; j > 0 && table[j] < table[j - 1]; --j)
            std::swap(table[j], table[j - 1]);
    }
}

void af_sort_and_quantize_widths(uint32_t* count, AF_WidthRec* table, GH_Pos threshold) noexcept {
    const uint32_t n = *count;
    if (n <= 1) return;
    for (uint32_t i = 1; i < n; ++i) {
        for (uint32_t j = i; j > 0 && table[j].org < table[j - 1].org; --j)
            std::swap(table[j], table[j - 1]);
    }
    // Each cluster of widths within the threshold of its first is replaced by its mean.
    uint32_t start = 0;
    // Closeness is measured from the cluster's first width, not from the previous one, so a chain
    // of small steps cannot stretch a cluster past the threshold.
    GH_Pos base = table[0].org;
    for (uint32_t i = 1; i < n; ++i) {
        const bool near = table[i].org - base <= threshold;
        if (near && i != n - 1) continue;
        // The last width joins the cluster if it is near; otherwise the cluster ends before it and
        // it stays as its own entry. With threshold 10, 40, 42, 60 becomes 41, 60.
        const uint32_t end = near ? i + 1 : i;
        GH_Pos sum = 0;
        for (uint32_t j = start; j < end; ++j) {
            sum += table[j].org;
            // Zero marks an entry as absorbed, and the mean is then written to the cluster's first
            // slot.
            table[j].org = 0;
        }
        table[start].org = sum / static_cast<GH_Pos>(end - start);
        if (i < n - 1) {
            start = i;
            base = table[i].org;
        }
    }
    // Closes the gaps left by absorbed entries. Entry 0 stays even if its width is zero, so a
    // nonempty table never becomes empty.
    uint32_t kept = 1;
    for (uint32_t i = 1; i < n; ++i) {
        if (table[i].org) table[kept++] = table[i];
    }
    *count = kept;
}

GH_Error af_measure_widths(GH_Face face, uint32_t std_char, uint32_t units_per_em,
                           AF_WidthRec* const widths[AF_DIMENSION_MAX],
                           uint32_t counts[AF_DIMENSION_MAX]) noexcept {
    // Zeroed first, so a standard character that is missing or empty yields no widths and no
    // error.
    counts[AF_DIMENSION_HORZ] = counts[AF_DIMENSION_VERT] = 0;
    GH_Error error = 0;
    if (af_load_unscaled(face, std_char, &error)) {
        AF_LatinMetricsRec dummy = {};
        dummy.units_per_em = units_per_em;
        // A scale of 0x10000 is 1.0 in 16.16; with zero deltas the hinter's coordinates stay in
        // font units and the measured widths do too.
        dummy.root.scaler = {face, 0x10000, 0x10000, 0, 0, GH_RENDER_MODE_NORMAL, 0};
        AF_GlyphHintsRec hints = {};
        hints.memory = face->memory;
        hints.metrics = &dummy.root;
        error = af_glyph_hints_reload(&hints, &face->glyph->outline);
        for (int d = 0; !error && d < AF_DIMENSION_MAX; ++d) {
            const auto dim = static_cast<AF_Dimension>(d);
            // Linking works on the segments just computed for the same dimension, so the two calls
            // stay in this order.
            error = af_latin_hints_compute_segments(&hints, dim);
            if (error) break;
            af_latin_hints_link_segments(&hints, dim);
            AF_WidthRec* const table = widths[d];
            const AF_AxisHintsRec& ax = hints.axis[dim];
            uint32_t num_widths = 0;
            for (int32_t s = 0; s < ax.num_segments && num_widths < AF_LATIN_MAX_WIDTHS; ++s) {
                const AF_Segment seg = ax.segments + s;
                const AF_Segment link = seg->link;
                // Only mutual links are stems, and the pointer comparison takes each pair once,
                // from its lower segment.
                if (link && link->link == seg && link > seg)
                    table[num_widths++].org = std::labs(seg->pos - link->pos);
            }
            // Widths within a hundredth of the em are merged: 10 units at 1000 per em, 20 at 2048.
            af_sort_and_quantize_widths(&num_widths, table, units_per_em / 100);
            counts[d] = num_widths;
        }
        // Runs after a failed reload or segment pass as well, releasing whatever was allocated by
        // then.
        af_glyph_hints_done(&hints);
    }
    // A failure in the second dimension also discards the widths found in the first.
    if (error) counts[AF_DIMENSION_HORZ] = counts[AF_DIMENSION_VERT] = 0;
    return error;
}

GH_Error af_latin_metrics_init_widths(AF_LatinMetrics metrics, GH_Face face) noexcept {
    return af_metrics_init_widths(metrics, face, 'o');
}

GH_Error af_latin_metrics_init(AF_ScriptMetrics m, GH_Face face) noexcept {
    auto metrics = reinterpret_cast<AF_LatinMetrics>(m);
    // Set before the measurements, since the blue zones use it for their flatness limit.
    metrics->units_per_em = face->units_per_EM;
    return af_with_unicode_charmap(face, [&] {
        // Each step runs only if the one before succeeded, and the first error is returned.
        GH_Error error = af_latin_metrics_init_widths(metrics, face);
        if (!error) error = init_blues(metrics, face);
        if (!error) error = af_metrics_check_digits(&metrics->root, face);
        return error;
    });
}

void af_latin_metrics_scale(AF_ScriptMetrics m, AF_Scaler scaler) noexcept {
    auto metrics = reinterpret_cast<AF_LatinMetrics>(m);
    // The scales and deltas are not copied here: scale_dim stores them itself, possibly fitted,
    // and a plain copy would undo the fit whenever it returns early for an unchanged size.
    metrics->root.scaler.face = scaler->face;
    metrics->root.scaler.render_mode = scaler->render_mode;
    metrics->root.scaler.flags = scaler->flags;
    scale_dim(metrics, scaler, AF_DIMENSION_HORZ);
    scale_dim(metrics, scaler, AF_DIMENSION_VERT);
}
