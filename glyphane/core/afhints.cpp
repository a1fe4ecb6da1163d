// Automatic hinter glyph hints: outline points with directions and weak flags, segment and
// edge storage, and the passes that fit the points to the hinted edges.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/afglobal.h"

namespace {

// Direction of (dx, dy): the dominant axis, or none when the vector leans more than about
// 4.1 degrees (|long| <= 14 |short|) off it.
AF_Direction compute_direction(int32_t dx, int32_t dy) {
    AF_Direction dir;
    int64_t ll, ss;
    // The two diagonals cut the plane into four sectors, one per direction; ll becomes the
    // component along the direction and ss the one across it.
    if (dy >= dx) {
        if (dy >= -dx) {
            dir = AF_DIR_UP;
            ll = dy;
            ss = dx;
        } else {
            dir = AF_DIR_LEFT;
            ll = -int64_t{dx};
            ss = dy;
        }
    } else if (dy >= -dx) {
        dir = AF_DIR_RIGHT;
        ll = dx;
        ss = dy;
    } else {
        dir = AF_DIR_DOWN;
        ll = dy;
        ss = dx;
    }
    // (100, 5) gives 100 > 70 and stays RIGHT, while (100, 8) gives 100 <= 112 and becomes NONE. A
    // zero vector also ends as NONE, since 0 <= 0.
    if (std::llabs(ll) <= 14 * std::llabs(ss)) dir = AF_DIR_NONE;
    return dir;
}

// Returns a reference, so one helper serves for both reading and writing the working coordinate.
inline GH_Pos& coord_u(AF_Point p, AF_Dimension dim) {
    return dim == AF_DIMENSION_HORZ ? p->x : p->y;
}

// Points p1..p2 (inclusive, p1 <= p2) between the references ref1 and ref2.
void iup_interp(AF_Point p1, AF_Point p2, AF_Point ref1, AF_Point ref2) {
    // An empty range is normal: it occurs when a touched point is the first or last of its
    // contour.
    if (p1 > p2) return;
    GH_Pos v1 = ref1->v, v2 = ref2->v;
    GH_Pos d1 = ref1->u - v1, d2 = ref2->u - v2;
    // Equal originals leave no span to interpolate over and would make the divisor zero, so points
    // are only shifted, with ref1's offset at or below that coordinate and ref2's above it.
    if (v1 == v2) {
        for (AF_Point p = p1; p <= p2; ++p) p->u = p->v <= v1 ? p->v + d1 : p->v + d2;
        return;
    }
    // Orient so that v1 < v2; the in-between formula always starts from ref1.
    const bool swapped = v1 > v2;
    const GH_Pos lo = swapped ? v2 : v1, hi = swapped ? v1 : v2;
    const GH_Pos dlo = swapped ? d2 : d1, dhi = swapped ? d1 : d2;
    // Outside the references a point takes the offset of the nearer one; between them it is placed
    // in proportion. With v 0 to 100 mapped to u 0 to 128, v = 50 gives 64 and v = 110 gives 110 +
    // 28 = 138.
    for (AF_Point p = p1; p <= p2; ++p) {
        const GH_Pos v = p->v;
        if (v <= lo)
            p->u = v + dlo;
        else if (v >= hi)
            p->u = v + dhi;
        else
            p->u = ref1->u + GH_MulDiv(v - ref1->v, ref2->u - ref1->u, ref2->v - ref1->v);
    }
}

// Moves a contour with a single touched point as a rigid whole, since one reference fixes an
// offset but no scale.
void iup_shift(AF_Point p1, AF_Point p2, AF_Point ref) {
    const GH_Pos delta = ref->u - ref->v;
    if (delta == 0) return;
    for (AF_Point p = p1; p <= p2; ++p) {
        if (p != ref) p->u = p->v + delta;
    }
}

}  // namespace

GH_Error af_glyph_hints_reload(AF_GlyphHints hints, GH_Outline* outline) noexcept {
    GH_Memory memory = hints->memory;
    // Counts are cleared before anything can fail, so an allocation error leaves an empty set of
    // hints rather than a mix of two glyphs. The arrays and their capacities stay for reuse.
    hints->num_points = 0;
    hints->num_contours = 0;
    for (AF_AxisHintsRec& axis : hints->axis) {
        axis.num_segments = 0;
        axis.num_edges = 0;
    }

    const int32_t n_contours = outline->n_contours;
    if (n_contours > hints->max_contours) {
        // Rounds up to a multiple of 4, so 5 contours reserve 8.
        const int32_t new_max = (n_contours + 3) & ~3;
        GH_Error error = gh_renew_array(memory, &hints->contours, hints->max_contours, new_max);
        if (error) return error;
        hints->max_contours = new_max;
    }
    const int32_t n_points = outline->n_points;
    if (n_points + 2 > hints->max_points) {
        // Keeps spare entries past the outline's points and rounds up to a multiple of 8: 10
        // points give 21 & ~7 = 16.
        const int32_t new_max = (n_points + 2 + 2 + 7) & ~7;
        GH_Error error = gh_renew_array(memory, &hints->points, hints->max_points, new_max);
        if (error) return error;
        hints->max_points = new_max;
    }
    hints->num_points = n_points;
    hints->num_contours = n_contours;

    // Assumes one fill side and flips both axes when the outline fills to the left, so that the
    // major direction means the same side of a stem for either orientation.
    hints->axis[AF_DIMENSION_HORZ].major_dir = AF_DIR_UP;
    hints->axis[AF_DIMENSION_VERT].major_dir = AF_DIR_LEFT;
    if (GH_Outline_Get_Orientation(outline) == GH_ORIENTATION_FILL_LEFT) {
        hints->axis[AF_DIMENSION_HORZ].major_dir = AF_DIR_DOWN;
        hints->axis[AF_DIMENSION_VERT].major_dir = AF_DIR_RIGHT;
    }
    // Without metrics the scales and deltas already in the hints are used.
    if (hints->metrics) {
        const AF_ScalerRec& scaler = hints->metrics->scaler;
        hints->x_scale = scaler.x_scale;
        hints->y_scale = scaler.y_scale;
        hints->x_delta = scaler.x_delta;
        hints->y_delta = scaler.y_delta;
    }
    if (n_points <= 0) return 0;

    AF_Point points = hints->points;
    for (int32_t i = 0; i < n_points; ++i) {
        AF_Point p = points + i;
        const GH_Vector& v = outline->points[i];
        // Directions and edge lookups work on these unscaled values, so they do not depend on the
        // size being hinted.
        p->fx = static_cast<int16_t>(v.x);
        p->fy = static_cast<int16_t>(v.y);
        // Working and original positions start equal; a point that no pass reaches is therefore
        // saved at its plain scaled place.
        p->ox = p->x = GH_MulFix(v.x, hints->x_scale) + hints->x_delta;
        p->oy = p->y = GH_MulFix(v.y, hints->y_scale) + hints->y_delta;
        p->u = p->v = 0;
        // The low two tag bits give the point type: 0 is a conic control point, 2 a cubic one, and
        // the rest count as on the curve.
        switch (outline->tags[i] & 3) {
            case 0:
                p->flags = AF_FLAG_CONIC;
                break;
            case 2:
                p->flags = AF_FLAG_CUBIC;
                break;
            default:
                p->flags = 0;
                break;
        }
        p->in_dir = p->out_dir = AF_DIR_NONE;
    }

    // Contours: ring links, and each contour's entry points to its first point.
    int32_t first = 0;
    for (int32_t c = 0; c < n_contours; ++c) {
        const int32_t last = outline->contours[c];
        // Each end index must lie between the contour's first point and the last point of the
        // outline. Ends 4, 3 keep one contour, because the second would start at 5 and end at 3.
        if (first >= n_points || last < first || last >= n_points) {
            hints->num_contours = c;  // a malformed end list: keep the contours before it
            break;
        }
        hints->contours[c] = points + first;
        for (int32_t i = first; i <= last; ++i) {
            // The first point's prev is the contour's last point; the weak pass relies on this to
            // find where a contour ends.
            points[i].prev = points + (i == first ? last : i - 1);
            points[i].next = points + (i == last ? first : i + 1);
        }
        first = last + 1;
    }
    // Points outside every contour form no ring of their own.
    for (int32_t i = first; i < n_points; ++i) points[i].prev = points[i].next = points + i;

    // Needs a second loop, because both neighbours' links and font-unit coordinates must be in
    // place before directions are taken.
    for (int32_t i = 0; i < n_points; ++i) {
        AF_Point p = points + i;
        const int32_t in_x = p->fx - p->prev->fx, in_y = p->fy - p->prev->fy;
        const int32_t out_x = p->next->fx - p->fx, out_y = p->next->fy - p->fy;
        p->in_dir = compute_direction(in_x, in_y);
        p->out_dir = compute_direction(out_x, out_y);
        // A point is weak if it is a control point, continues in the same direction, turns by very
        // little, or doubles back. Real corners stay strong and are placed directly against the
        // edges.
        bool weak = (p->flags & AF_FLAG_CONTROL) != 0;
        // The flatness test is reached only when neither side has a direction; a shared direction
        // already makes the point weak.
        if (!weak && p->in_dir == p->out_dir)
            weak = p->in_dir != AF_DIR_NONE || gh_corner_is_flat(in_x, in_y, out_x, out_y);
        if (!weak && p->in_dir == -p->out_dir) weak = true;
        if (weak) p->flags |= AF_FLAG_WEAK_INTERPOLATION;
    }
    return 0;
}

// Arrays grow by a quarter plus four, up to the largest count whose byte size fits 31 bits.
template <typename T>
GH_Error grow_axis_array(GH_Memory memory, T** array, int32_t* max) {
    const int32_t limit = static_cast<int32_t>(INT_MAX / sizeof(T));
    const int32_t old_max = *max;
    if (old_max >= limit) return GH_Err_Out_Of_Memory;
    // From empty the capacity goes 4, 9, 15. The sum is taken in 64 bits so that it can be
    // compared with the limit before narrowing.
    int64_t new_max = int64_t{old_max} + old_max / 4 + 4;
    if (new_max > limit) new_max = limit;
    GH_Error error = gh_renew_array(memory, array, old_max, static_cast<ptrdiff_t>(new_max));
    // The capacity changes only on success, so after a failure it still describes the old array.
    if (!error) *max = static_cast<int32_t>(new_max);
    return error;
}

GH_Error af_axis_hints_new_segment(AF_AxisHints axis, GH_Memory memory,
                                   AF_Segment* asegment) noexcept {
    *asegment = nullptr;
    // Unlike a new edge, the slot is not cleared here and may hold values from an earlier glyph;
    // the caller has to fill in the fields that are read later.
    if (axis->num_segments >= axis->max_segments) {
        GH_Error error = grow_axis_array(memory, &axis->segments, &axis->max_segments);
        if (error) return error;
    }
    *asegment = axis->segments + axis->num_segments++;
    return 0;
}

GH_Error af_axis_hints_new_edge(AF_AxisHints axis, int32_t fpos, AF_Direction dir, GH_Memory memory,
                                AF_Edge* aedge) noexcept {
    *aedge = nullptr;
    // Growth comes before the array pointer is read, since the reallocation may move it.
    if (axis->num_edges >= axis->max_edges) {
        GH_Error error = grow_axis_array(memory, &axis->edges, &axis->max_edges);
        if (error) return error;
    }
    AF_Edge edges = axis->edges;
    // The edges are sorted by position: an edge in the major direction goes after the edges at
    // its position, a minor one before them.
    const bool major = dir == axis->major_dir;
    // Binary search for the insertion index. With edges at 0, 100, 100, 200, a major edge at 100
    // goes to index 3 and a minor one to index 1.
    int32_t lo = 0, hi = axis->num_edges;
    while (lo < hi) {
        const int32_t mid = (lo + hi) >> 1;
        if (edges[mid].fpos < fpos || (major && edges[mid].fpos == fpos))
            lo = mid + 1;
        else
            hi = mid;
    }
    AF_Edge edge = edges + lo;
    // Source and destination overlap, hence memmove; the capacity check above has made room for
    // the extra entry.
    std::memmove(edge + 1, edge, static_cast<size_t>(axis->num_edges - lo) * sizeof(*edge));
    ++axis->num_edges;
    // Clearing matters beyond the links: a zero scale tells the strong pass that the slope is
    // still to be computed.
    std::memset(edge, 0, sizeof(*edge));
    edge->fpos = static_cast<int16_t>(fpos);
    edge->dir = dir;
    *aedge = edge;
    return 0;
}

void af_glyph_hints_align_edge_points(AF_GlyphHints hints, AF_Dimension dim) noexcept {
    const AF_AxisHintsRec& axis = hints->axis[dim];
    const uint16_t touch = dim == AF_DIMENSION_HORZ ? AF_FLAG_TOUCH_X : AF_FLAG_TOUCH_Y;
    for (int32_t s = 0; s < axis.num_segments; ++s) {
        const AF_SegmentRec& seg = axis.segments[s];
        // Segments without an edge or without points have no position to pass on.
        if (!seg.edge || !seg.first) continue;
        // Ends only on reaching last, so first and last must be on the same ring. The run may
        // cross the contour's first point.
        for (AF_Point p = seg.first;; p = p->next) {
            coord_u(p, dim) = seg.edge->pos;
            p->flags |= touch;
            if (p == seg.last) break;
        }
    }
}

void af_glyph_hints_align_strong_points(AF_GlyphHints hints, AF_Dimension dim) noexcept {
    AF_AxisHintsRec& axis = hints->axis[dim];
    // With no edges nothing is touched here, and the weak pass then leaves contours without
    // touched points as they are.
    if (axis.num_edges <= 0) return;
    const uint16_t touch = dim == AF_DIMENSION_HORZ ? AF_FLAG_TOUCH_X : AF_FLAG_TOUCH_Y;
    const AF_Edge edges = axis.edges;
    const int32_t num_edges = axis.num_edges;
    const AF_Edge first = edges, last = edges + num_edges - 1;
    for (int32_t i = 0; i < hints->num_points; ++i) {
        AF_Point p = hints->points + i;
        // Touched points already sit on an edge, and weak ones are placed by interpolation later.
        if (p->flags & (touch | AF_FLAG_WEAK_INTERPOLATION)) continue;
        const int32_t u = dim == AF_DIMENSION_HORZ ? p->fx : p->fy;
        const GH_Pos ou = dim == AF_DIMENSION_HORZ ? p->ox : p->oy;
        GH_Pos pos;
        // Beyond the outermost edges a point keeps its scaled distance to the nearest one: if that
        // edge moved from 70 to 64, a point at 60 goes to 54.
        if (u <= first->fpos) {
            pos = first->pos - (first->opos - ou);
        } else if (u >= last->fpos) {
            pos = last->pos + (ou - last->opos);
        } else {
            // Index of the first edge with fpos >= u.
            int32_t min = 0, max = num_edges;
            // Both searches give the same index; a plain scan does for up to eight edges.
            if (num_edges <= 8) {
                while (min < num_edges && edges[min].fpos < u) ++min;
            } else {
                while (min < max) {
                    const int32_t mid = (min + max) >> 1;
                    if (edges[mid].fpos < u)
                        min = mid + 1;
                    else
                        max = mid;
                }
            }
            // The outer cases are gone, so u lies strictly between the first and last fpos. That
            // keeps min inside the array and at least 1, and makes edges[min - 1] valid.
            if (edges[min].fpos == u) {
                pos = edges[min].pos;
            } else {
                AF_Edge before = edges + min - 1;
                AF_Edge after = edges + min;
                // The slope is computed once per gap and kept in the lower edge. For fpos 100 to
                // 200 and pos 64 to 128 it is 0.64, and u = 150 lands at 64 + 32 = 96. Edge
                // positions must be final by now, or the cached slope would no longer match them.
                if (before->scale == 0)
                    before->scale = GH_DivFix(after->pos - before->pos, after->fpos - before->fpos);
                pos = before->pos + GH_MulFix(u - before->fpos, before->scale);
            }
        }
        coord_u(p, dim) = pos;
        p->flags |= touch;
    }
}

void af_glyph_hints_align_weak_points(AF_GlyphHints hints, AF_Dimension dim) noexcept {
    const int32_t n = hints->num_points;
    if (n <= 0) return;
    const uint16_t touch = dim == AF_DIMENSION_HORZ ? AF_FLAG_TOUCH_X : AF_FLAG_TOUCH_Y;
    AF_Point points = hints->points;
    AF_Point const limit = points + n;
    // Loads the scratch pair for this dimension, so the interpolation helpers need not know which
    // coordinate they work on.
    for (AF_Point p = points; p < limit; ++p) {
        p->u = coord_u(p, dim);
        p->v = dim == AF_DIMENSION_HORZ ? p->ox : p->oy;
    }
    for (int32_t c = 0; c < hints->num_contours; ++c) {
        AF_Point first_point = hints->contours[c];
        AF_Point end_point = first_point->prev;
        if (end_point < first_point) continue;
        AF_Point point = first_point;
        while (point <= end_point && !(point->flags & touch)) ++point;
        // No touched point means no reference, so the contour keeps its scaled shape.
        if (point > end_point) continue;
        AF_Point first_touched = point;
        AF_Point last_touched = point;
        // Each round skips a run of touched points, remembers its last one, then finds the next
        // touched point and interpolates the gap between them.
        for (;;) {
            while (point < end_point && (point[1].flags & touch)) ++point;
            last_touched = point;
            ++point;
            while (point <= end_point && !(point->flags & touch)) ++point;
            if (point > end_point) break;
            iup_interp(last_touched + 1, point - 1, last_touched, point);
        }
        // Equal pointers mean that just one point of the contour was touched.
        if (last_touched == first_touched) {
            iup_shift(first_point, end_point, first_touched);
        } else {
            // The gap across the contour's start is one stretch on the ring but two in the array.
            // With points 0 to 9 touched at 2, 3 and 7, the loop handles 4 to 6, and these calls
            // handle 8 to 9 and 0 to 1, both between 7 and 2.
            iup_interp(last_touched + 1, end_point, last_touched, first_touched);
            iup_interp(first_point, first_touched - 1, last_touched, first_touched);
        }
    }
    // Writes the results back only after every contour is done; points outside the contours get
    // their own value back.
    for (AF_Point p = points; p < limit; ++p) coord_u(p, dim) = p->u;
}

void af_glyph_hints_save(AF_GlyphHints hints, GH_Outline* outline) noexcept {
    for (int32_t i = 0; i < hints->num_points; ++i) {
        const AF_PointRec& p = hints->points[i];
        outline->points[i] = {p.x, p.y};
        // Rebuilds the tag from the point type, reversing the mapping made on reload; the whole
        // byte is replaced, not just its low two bits.
        outline->tags[i] = (p.flags & AF_FLAG_CONIC) ? 0 : (p.flags & AF_FLAG_CUBIC) ? 2 : 1;
    }
}

void af_glyph_hints_done(AF_GlyphHints hints) noexcept {
    // A null memory makes a second call do nothing.
    if (!hints || !hints->memory) return;
    GH_Memory memory = hints->memory;
    for (AF_AxisHintsRec& axis : hints->axis) {
        gh_free_ptr(memory, axis.segments);
        gh_free_ptr(memory, axis.edges);
        axis.num_segments = axis.max_segments = 0;
        axis.num_edges = axis.max_edges = 0;
    }
    gh_free_ptr(memory, hints->contours);
    gh_free_ptr(memory, hints->points);
    hints->max_contours = hints->num_contours = 0;
    hints->max_points = hints->num_points = 0;
    hints->memory = nullptr;
}
