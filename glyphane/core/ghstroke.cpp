// The stroker: two borders built beside a path (left and right of the direction of travel),
// joined at corners and capped at open ends, with curves split into pieces that one Bézier can
// offset; exported as an outline, whole or one border.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/ghcalc.h"
#include "core/ghobjs.h"

namespace {

constexpr GH_Angle kAngle90 = GH_ANGLE_PI2;
constexpr GH_Angle kAngle180 = GH_ANGLE_PI;
constexpr GH_Angle kAngle360 = GH_ANGLE_2PI;
// Private tags of the borders, translated on export. A point with neither kTagOn nor kTagCubic is
// a conic control; kTagBegin and kTagEnd mark the first and last point of a closed contour.
constexpr uint8_t kTagOn = 1, kTagCubic = 2, kTagBegin = 4, kTagEnd = 8;
constexpr int32_t kMaxOutlineCount = 0x7FFF;  // outline counts are 16-bit

// The turn from the direction of travel to a border: +90 degrees for side 0 and -90 degrees for
// side 1.
GH_Angle rotate_of(int side) {
    return kAngle90 - side * kAngle180;
}

GH_Vector polar(GH_Fixed length, GH_Angle angle) {
    GH_Vector v;
    GH_Vector_From_Polar(&v, length, angle);
    return v;
}

GH_Vector add(GH_Vector a, GH_Vector b) {
    return {gh_wrap_add(a.x, b.x), gh_wrap_add(a.y, b.y)};
}
GH_Vector sub(GH_Vector a, GH_Vector b) {
    return {gh_wrap_sub(a.x, b.x), gh_wrap_sub(a.y, b.y)};
}
// Adds in 64 bits so that two large coordinates cannot overflow. The division rounds toward zero:
// -1 and -2 give -1.
GH_Vector half(GH_Vector a, GH_Vector b) {
    return {static_cast<GH_Pos>((int64_t{a.x} + b.x) / 2),
            static_cast<GH_Pos>((int64_t{a.y} + b.y) / 2)};
}
// Points at most one unit apart on both axes count as the same. The direction between them would
// be mostly rounding, so the curve code ignores such legs.
bool close1(GH_Vector d) {
    return d.x >= -1 && d.x <= 1 && d.y >= -1 && d.y <= 1;
}
GH_Angle atan_of(GH_Vector d) {
    return GH_Atan2(d.x, d.y);
}
GH_Fixed length_of(GH_Vector d) {
    return GH_Vector_Length(&d);
}

}  // namespace

// One side of the stroke. points and tags are parallel arrays with the same capacity, and finished
// contours are followed by the points of the one being built.
struct GH_StrokeBorderRec {
    uint32_t num_points;
    uint32_t max_points;
    GH_Vector* points;
    uint8_t* tags;
    // Set while the last point is the provisional end of a straight offset; the next
    // gh_stroke_border_lineto then replaces that point instead of adding one.
    uint8_t movable;
    // Index of the first point of the contour being built, or -1 when none is open; 0 is a real
    // index.
    int32_t start;
    GH_Memory memory;
    // Set by gh_stroke_border_get_counts and required by export, so counting must come after the
    // path is finished and before exporting.
    uint8_t valid;
};
typedef GH_StrokeBorderRec* GH_StrokeBorder;

struct GH_StrokerRec_ {
    // Direction in which the path arrives at center; angle_out is the direction in which it
    // leaves. The corner code works from this pair, so both must be set before it runs.
    GH_Angle angle_in;
    GH_Angle angle_out;
    // The current point of the path itself, from which the offsets are measured.
    GH_Vector center;
    // Length of the last straight segment, which limits how far an inside corner may cut back into
    // it.
    GH_Fixed line_length;
    // Set from the start of a subpath until its first segment with a direction; up to then the
    // borders hold no points for it.
    uint8_t first_point;
    uint8_t subpath_open;
    GH_Angle subpath_angle;
    GH_Vector subpath_start;
    // Length of the subpath's first segment, or 0 when it began with a curve; used for the corner
    // that closes the subpath.
    GH_Fixed subpath_line_length;
    uint8_t handle_wide_strokes;
    GH_Stroker_LineCap line_cap;
    GH_Stroker_LineJoin line_join;
    // The join the user asked for. line_join is switched to round between pieces of one curve and
    // then restored from here.
    GH_Stroker_LineJoin line_join_saved;
    GH_Fixed miter_limit;
    GH_Fixed radius;
    GH_StrokeBorderRec borders[2];
    GH_Library library;
};

namespace {

// ---- Border store

GH_Error gh_stroke_border_grow(GH_StrokeBorder border, uint32_t new_points) {
    // Makes room for new_points more and does nothing when they already fit. The capacity grows by
    // half plus 16, so an empty border goes 16, 40, 76, and the 64-bit sums keep the limit test
    // below meaningful.
    const uint64_t need = uint64_t{border->num_points} + new_points;
    if (need <= border->max_points) return 0;
    uint64_t cap = border->max_points;
    while (cap < need) cap += cap / 2 + 16;
    if (cap > 0x7FFFFFFF) return GH_Err_Array_Too_Large;
    GH_Error error = gh_renew_array(border->memory, &border->points, border->max_points,
                                    static_cast<ptrdiff_t>(cap));
    if (!error)
        error = gh_renew_array(border->memory, &border->tags, border->max_points,
                               static_cast<ptrdiff_t>(cap));
    if (error) return error;
    // The capacity is recorded after both arrays have grown. If the second one fails, the old
    // value still holds for both.
    border->max_points = static_cast<uint32_t>(cap);
    return 0;
}

GH_Error gh_stroke_border_lineto(GH_StrokeBorder border, GH_Vector to, bool movable) {
    GH_Error error = 0;
    // Overwriting the provisional point is how a corner replaces the plain end of a line with the
    // point where the two offset lines meet.
    if (border->movable) {
        border->points[border->num_points - 1] = to;
    } else {
        if (border->num_points > 0) {
            const GH_Vector last = border->points[border->num_points - 1];
            // A point within one unit of the last is dropped, and movable stays 0 on this path, so
            // the existing point is not replaced later.
            if (close1(sub(last, to))) return 0;
        }
        error = gh_stroke_border_grow(border, 1);
        if (!error) {
            border->points[border->num_points] = to;
            border->tags[border->num_points] = kTagOn;
            border->num_points++;
        }
    }
    border->movable = movable;
    return error;
}

GH_Error gh_stroke_border_conicto(GH_StrokeBorder border, GH_Vector control, GH_Vector to) {
    // Points are added without the nearness test of the line version, because a control must stay
    // paired with its end.
    GH_Error error = gh_stroke_border_grow(border, 2);
    if (!error) {
        GH_Vector* p = border->points + border->num_points;
        uint8_t* t = border->tags + border->num_points;
        p[0] = control;
        t[0] = 0;
        p[1] = to;
        t[1] = kTagOn;
        border->num_points += 2;
    }
    // The end of a curve must not be moved by a later corner, as its controls would no longer
    // match it.
    border->movable = 0;
    return error;
}

GH_Error gh_stroke_border_cubicto(GH_StrokeBorder border, GH_Vector c1, GH_Vector c2,
                                  GH_Vector to) {
    GH_Error error = gh_stroke_border_grow(border, 3);
    if (!error) {
        GH_Vector* p = border->points + border->num_points;
        uint8_t* t = border->tags + border->num_points;
        p[0] = c1;
        t[0] = kTagCubic;
        p[1] = c2;
        t[1] = kTagCubic;
        p[2] = to;
        t[2] = kTagOn;
        border->num_points += 3;
    }
    border->movable = 0;
    return error;
}

void gh_stroke_border_close(GH_StrokeBorder border, bool reverse) {
    // Example with start 0 and points A B C D E: E, the start position as corrected by the closing
    // corner, replaces A and the count drops to 4. Without reverse the contour is E B C D, with
    // reverse it is E D C B.
    const int32_t start = border->start;
    const uint32_t count = border->num_points;
    if (start >= 0 && count > uint32_t(start) + 1) {
        // The last point holds the adjusted start position.
        border->num_points = count - 1;
        border->points[start] = border->points[count - 1];
        border->tags[start] = border->tags[count - 1];
        if (reverse) {
            // The start point keeps its place and the points after it are swapped end for end,
            // tags included, so curve controls stay between their end points.
            for (uint32_t a = uint32_t(start) + 1, b = count - 2; a < b; ++a, --b) {
                std::swap(border->points[a], border->points[b]);
                std::swap(border->tags[a], border->tags[b]);
            }
        }
        border->tags[start] |= kTagBegin;
        border->tags[count - 2] |= kTagEnd;
    } else if (start >= 0) {
        // A contour with fewer than two points encloses nothing, so its points are taken back.
        border->num_points = uint32_t(start);
    }
    border->start = -1;
    border->movable = 0;
}

GH_Error gh_stroke_border_moveto(GH_StrokeBorder border, GH_Vector to) {
    // A contour left open by the previous subpath is finished first; otherwise its points would
    // stay without begin and end tags and make the whole border invalid when counted.
    if (border->start >= 0) gh_stroke_border_close(border, false);
    border->start = static_cast<int32_t>(border->num_points);
    border->movable = 0;
    return gh_stroke_border_lineto(border, to, false);
}

// Counts the points and contours of the border; an inconsistent one counts nothing and is
// marked not valid, so that export never writes points nobody counted.
void gh_stroke_border_get_counts(GH_StrokeBorder border, uint32_t* anum_points,
                                 uint32_t* anum_contours) {
    uint32_t contours = 0;
    bool in_contour = false, ok = true;
    for (uint32_t i = 0; i < border->num_points && ok; ++i) {
        const uint8_t tag = border->tags[i];
        // Tags are set when a contour is closed, so points of a subpath that was never ended show
        // up here as lying outside any contour and fail the check.
        if (tag & kTagBegin) {
            if (in_contour) ok = false;
            in_contour = true;
        } else if (!in_contour) {
            ok = false;
        }
        if (tag & kTagEnd) {
            in_contour = false;
            contours++;
        }
    }
    if (in_contour) ok = false;
    border->valid = ok;
    *anum_points = ok ? border->num_points : 0;
    *anum_contours = ok ? contours : 0;
}

void gh_stroke_border_export(GH_StrokeBorder border, GH_Outline* outline) {
    if (border->num_points == 0) return;
    // Export appends after whatever the outline already holds. Its arrays must have room for the
    // extra points, tags and contours; the test below covers the 16-bit range of the counts, not
    // the allocation.
    const int32_t base = outline->n_points;
    // Outline counts are 16-bit: a border that would not fit is not exported.
    uint32_t contours = 0;
    for (uint32_t i = 0; i < border->num_points; ++i) contours += (border->tags[i] & kTagEnd) != 0;
    if (int64_t{base} + border->num_points > kMaxOutlineCount ||
        int64_t{outline->n_contours} + contours > kMaxOutlineCount)
        return;
    std::memcpy(outline->points + base, border->points, border->num_points * sizeof(GH_Vector));
    for (uint32_t i = 0; i < border->num_points; ++i) {
        const uint8_t t = border->tags[i];
        outline->tags[base + int32_t(i)] = (t & kTagOn)      ? GH_CURVE_TAG_ON
                                           : (t & kTagCubic) ? GH_CURVE_TAG_CUBIC
                                                             : 0;
        // An outline records each contour by the index of its last point: a single four-point
        // contour exported to an outline that holds 10 points is entered as 13.
        if (t & kTagEnd)
            outline->contours[outline->n_contours++] = static_cast<int16_t>(base + int32_t(i));
    }
    outline->n_points = static_cast<int16_t>(base + int32_t(border->num_points));
}

// ---- Arcs, corners and caps

GH_Error gh_stroker_arcto(GH_Stroker stroker, int side) {
    // Adds an arc of the stroke radius around center, from the offset of angle_in to the offset of
    // angle_out, as cubic pieces. The border's last point is expected to be at the arc's start,
    // since that point is not added here.
    GH_Angle total = GH_Angle_Diff(stroker->angle_in, stroker->angle_out);
    // A half turn could go either way round. The sign is fixed by the side, -180 degrees for side
    // 0 and +180 for side 1, so that the arc passes through the forward direction instead of back
    // across the stroke.
    if (total == kAngle180) total = side * kAngle360 - kAngle180;
    // Turns a radius direction into the tangent that follows the sweep, so the sign must match
    // that of the turn.
    const GH_Angle r = total > 0 ? kAngle90 : -kAngle90;
    GH_Angle angle = stroker->angle_in + rotate_of(side);
    const GH_Fixed radius = stroker->radius;
    GH_StrokeBorder border = &stroker->borders[side];
    GH_Vector a = add(stroker->center, polar(radius, angle));
    GH_Error error = 0;
    // Each cubic covers at most 90 degrees, so a turn of 135 degrees becomes pieces of 90 and 45.
    while (total != 0 && !error) {
        GH_Angle step = total;
        if (step > kAngle90) step = kAngle90;
        if (step < -kAngle90) step = -kAngle90;
        const GH_Angle theta = std::abs(step) / 2;
        const GH_Angle next = angle + step;
        const GH_Vector b = add(stroker->center, polar(radius, next));
        // Distance of the controls from the piece's ends, 4/3 * radius * sin(theta) / (1 +
        // cos(theta)), with theta half of the step. For a 90-degree step and radius 100 that is
        // about 55.2.
        const GH_Fixed len = GH_MulDiv(radius, GH_Sin(theta) * 4, (0x10000 + GH_Cos(theta)) * 3);
        const GH_Vector c1 = add(a, polar(len, angle + r));
        const GH_Vector c2 = add(b, polar(len, next - r));
        error = gh_stroke_border_cubicto(border, c1, c2, b);
        a = b;
        angle = next;
        total -= step;
    }
    border->movable = 0;
    return error;
}

// Places the border on the inner side of a corner. A line_length of 0 says that a curve follows;
// then the offset lines are not intersected.
GH_Error gh_stroker_inside(GH_Stroker stroker, int side, GH_Fixed line_length) {
    GH_StrokeBorder border = &stroker->borders[side];
    const GH_Angle theta = GH_Angle_Diff(stroker->angle_in, stroker->angle_out) / 2;
    bool intersect = false;
    if (border->movable && line_length != 0) {
        // The offset lines meet radius * tan(theta) back from the corner, where theta is half the
        // turn. With radius 10 and a 90-degree turn both segments must be at least 10 long,
        // otherwise the meeting point would lie beyond one of them.
        const GH_Fixed min_length = std::abs(GH_MulFix(stroker->radius, GH_Tan(theta)));
        intersect = stroker->line_length >= min_length && line_length >= min_length;
    }
    GH_Vector delta;
    if (intersect) {
        // The meeting point lies radius / cos(theta) from the corner on the bisecting direction.
        // movable is still set here, so it replaces the provisional end of the incoming line.
        delta = polar(GH_DivFix(stroker->radius, GH_Cos(theta)),
                      stroker->angle_in + theta + rotate_of(side));
    } else {
        // Without a usable meeting point, the incoming end is kept and the border steps across to
        // where the outgoing offset starts.
        border->movable = 0;
        delta = polar(stroker->radius, stroker->angle_out + rotate_of(side));
    }
    return gh_stroke_border_lineto(border, add(stroker->center, delta), false);
}

GH_Error gh_stroker_fixed_bevel(GH_Stroker stroker, int side) {
    GH_StrokeBorder border = &stroker->borders[side];
    // Clearing movable keeps the end of the incoming offset, so the bevel is the straight edge
    // from there to the start of the outgoing one.
    border->movable = 0;
    return gh_stroke_border_lineto(
        border, add(stroker->center, polar(stroker->radius, stroker->angle_out + rotate_of(side))),
        false);
}

GH_Error gh_stroker_outside(GH_Stroker stroker, int side, GH_Fixed line_length) {
    GH_StrokeBorder border = &stroker->borders[side];
    const GH_Angle rotate = rotate_of(side);
    if (stroker->line_join == GH_STROKER_LINEJOIN_ROUND) return gh_stroker_arcto(stroker, side);
    if (stroker->line_join == GH_STROKER_LINEJOIN_BEVEL)
        return gh_stroker_fixed_bevel(stroker, side);

    GH_Angle theta = GH_Angle_Diff(stroker->angle_in, stroker->angle_out);
    GH_Angle phi;
    // In a full reversal the offset lines are parallel and never meet. Using 90 degrees as the
    // half angle makes the cosine about 0, which rules out a miter, and the join then points
    // straight ahead along angle_in.
    if (theta == kAngle180) {
        theta = rotate;
        phi = stroker->angle_in;
    } else {
        theta /= 2;
        phi = stroker->angle_in + theta + rotate;
    }
    const GH_Fixed thcos = GH_Cos(theta);
    // A miter tip lies radius / cos(theta) from the corner, so it is within the limit when
    // miter_limit * cos(theta) is at least 1.0. For a 90-degree turn the cosine is about 0.707: a
    // limit of 2 gives 1.41 and a miter, a limit of 1 gives 0.71 and no miter.
    const GH_Fixed sigma = GH_MulFix(stroker->miter_limit, thcos);
    bool miter = sigma > 0xFFFF;
    if (!miter) {
        if (stroker->line_join != GH_STROKER_LINEJOIN_MITER_VARIABLE)
            return gh_stroker_fixed_bevel(stroker, side);
        // For a nearly straight join the sine that the variable bevel divides by is close to 0, so
        // the miter point is used in that case.
        miter = std::abs(theta) <= 57;  // else a variable bevel
    }
    const GH_Vector end = add(stroker->center, polar(stroker->radius, stroker->angle_out + rotate));
    GH_Error error;
    if (miter) {
        // movable is deliberately left alone here: after a line, the tip replaces the provisional
        // end, which would only be an extra point on the same edge.
        error = gh_stroke_border_lineto(
            border, add(stroker->center, polar(GH_DivFix(stroker->radius, thcos), phi)), false);
    } else {
        // The miter is cut off at the limit: middle lies radius * miter_limit from the corner on
        // the bisecting direction, and the cut runs at right angles to it.
        const GH_Vector middle =
            add(stroker->center, polar(GH_MulFix(stroker->radius, stroker->miter_limit), phi));
        // Half the width of the cut, measured from middle to either offset line. For a 90-degree
        // turn, radius 100 and a limit of 1.0 it is 100 * (1 - 0.707) / 0.707, about 41.4.
        const GH_Fixed length =
            GH_MulDiv(stroker->radius, 0x10000 - sigma, std::abs(GH_Sin(theta)));
        // The point on the incoming side comes first, to keep the border running in the direction
        // of travel.
        error = gh_stroke_border_lineto(border, add(middle, polar(length, phi + rotate)), false);
        if (!error)
            error =
                gh_stroke_border_lineto(border, add(middle, polar(length, phi - rotate)), false);
    }
    // A following line adds its own end and needs no start point. A curve's offset must begin
    // exactly beside the corner, so that point is added when line_length is 0.
    if (!error && line_length == 0) error = gh_stroke_border_lineto(border, end, false);
    return error;
}

GH_Error gh_stroker_process_corner(GH_Stroker stroker, GH_Fixed line_length) {
    // A positive turn goes left, which puts side 0 on the inside. With no turn nothing is added,
    // and a provisional line end stays movable, so collinear lines merge into one edge.
    const GH_Angle turn = GH_Angle_Diff(stroker->angle_in, stroker->angle_out);
    if (turn == 0) return 0;
    const int inside = turn < 0 ? 1 : 0;
    GH_Error error = gh_stroker_inside(stroker, inside, line_length);
    if (!error) error = gh_stroker_outside(stroker, 1 - inside, line_length);
    return error;
}

// Crosses from side 0 to side 1 at an open end, facing the given direction. All points go to
// border 0, which carries the complete contour of an open subpath.
GH_Error gh_stroker_cap(GH_Stroker stroker, GH_Angle angle) {
    GH_StrokeBorder border = &stroker->borders[0];
    const GH_Fixed radius = stroker->radius;
    switch (stroker->line_cap) {
        case GH_STROKER_LINECAP_ROUND:
            // A round cap is an arc over a half turn, so it borrows angle_in and angle_out. Their
            // former values are lost, which is why the second cap works from subpath_angle.
            stroker->angle_in = angle;
            stroker->angle_out = angle + kAngle180;
            return gh_stroker_arcto(stroker, 0);
        case GH_STROKER_LINECAP_SQUARE: {
            // A square cap puts its two corners beside a point one radius past the end; a butt cap
            // puts them beside the end itself.
            const GH_Vector tip = add(stroker->center, polar(radius, angle));
            GH_Error error =
                gh_stroke_border_lineto(border, add(tip, polar(radius, angle + kAngle90)), false);
            if (!error)
                error = gh_stroke_border_lineto(border, add(tip, polar(radius, angle - kAngle90)),
                                                false);
            return error;
        }
        case GH_STROKER_LINECAP_BUTT: {
            GH_Error error = gh_stroke_border_lineto(
                border, add(stroker->center, polar(radius, angle + kAngle90)), false);
            if (!error)
                error = gh_stroke_border_lineto(
                    border, add(stroker->center, polar(radius, angle - kAngle90)), false);
            return error;
        }
        default:
            return 0;
    }
}

GH_Error gh_stroker_subpath_start(GH_Stroker stroker, GH_Angle start_angle, GH_Fixed line_length) {
    // The borders start on opposite sides of center, one radius away. This has to wait for the
    // first segment, because the offset depends on its direction.
    const GH_Vector delta = polar(stroker->radius, start_angle + kAngle90);
    GH_Error error = gh_stroke_border_moveto(&stroker->borders[0], add(stroker->center, delta));
    if (!error) error = gh_stroke_border_moveto(&stroker->borders[1], sub(stroker->center, delta));
    // Direction and length of the first segment are kept so that GH_Stroker_EndSubPath can build
    // the closing corner or the cap at the start.
    stroker->subpath_angle = start_angle;
    stroker->first_point = 0;
    stroker->subpath_line_length = line_length;
    return error;
}

// Border 1's points of the open subpath, reversed onto border 0.
GH_Error gh_stroker_add_reverse_left(GH_Stroker stroker) {
    GH_StrokeBorder right = &stroker->borders[1];
    GH_StrokeBorder left = &stroker->borders[0];
    const int32_t start = right->start;
    if (start < 0) return 0;
    const int32_t count = static_cast<int32_t>(right->num_points) - start;
    if (count > 0) {
        GH_Error error = gh_stroke_border_grow(left, uint32_t(count));
        if (error) return error;
        GH_Vector* dst = left->points + left->num_points;
        uint8_t* dtag = left->tags + left->num_points;
        for (int32_t i = 0; i < count; ++i) {
            dst[i] = right->points[right->num_points - 1 - uint32_t(i)];
            // The begin and end bits are cleared because the joined contour receives its own when
            // border 0 is closed.
            dtag[i] = right->tags[right->num_points - 1 - uint32_t(i)] & ~(kTagBegin | kTagEnd);
        }
        left->num_points += uint32_t(count);
        // The points now belong to border 0, so they are taken off border 1. Its start index
        // stays, and the next moveto on it closes an empty contour, which adds nothing.
        right->num_points = uint32_t(start);
        right->movable = 0;
        left->movable = 0;
    }
    return 0;
}

// ---- Curves

// The sides' offsets of one curve piece, with the detour of strokes wider than the curve.
template <typename Emit>
GH_Error stroke_piece(GH_Stroker stroker, GH_Vector arc_start, GH_Vector arc_end,
                      GH_Angle angle_out, Emit emit) {
    // Direction of the piece's chord on the path, against which the chord of each offset is
    // compared.
    const GH_Angle alpha0 = atan_of(sub(arc_end, arc_start));
    for (int side = 0; side <= 1; ++side) {
        const GH_Angle rotate = rotate_of(side);
        GH_StrokeBorder border = &stroker->borders[side];
        const GH_Vector end = add(arc_end, polar(stroker->radius, angle_out + rotate));
        GH_Error error;
        if (stroker->handle_wide_strokes && border->num_points > 0) {
            const GH_Vector start = border->points[border->num_points - 1];
            const GH_Angle alpha1 = atan_of(sub(end, start));
            // With a radius larger than the bend, the offset's start and end can change places, so
            // that its chord points more than 90 degrees away from the path's.
            if (std::abs(GH_Angle_Diff(alpha0, alpha1)) > kAngle90) {
                // The border would run backwards: go around through the curve's inner point.
                const GH_Angle beta = atan_of(sub(arc_start, start));
                const GH_Angle gamma = atan_of(sub(arc_end, end));
                const GH_Fixed blen = length_of(sub(end, start));
                const GH_Fixed sin_a = std::abs(GH_Sin(alpha1 - gamma));
                const GH_Fixed sin_b = std::abs(GH_Sin(beta - gamma));
                // Law of sines in the triangle formed by start, end and the point where the lines
                // start to arc_start and end to arc_end cross. alen is the distance from start to
                // that crossing.
                const GH_Fixed alen = GH_MulDiv(blen, sin_a, sin_b);
                const GH_Vector delta = add(start, polar(alen, beta));
                border->movable = 0;
                error = gh_stroke_border_lineto(border, delta, false);
                if (!error) error = gh_stroke_border_lineto(border, end, false);
                // The border has already gone to end by way of the crossing. The curve is then
                // drawn from end back to start, and the line after it returns to end, so later
                // points continue from the same place as in the normal case.
                if (!error) error = emit(border, side, start, true);
                if (!error) error = gh_stroke_border_lineto(border, end, false);
                if (error) return error;
                continue;
            }
        }
        error = emit(border, side, end, false);
        if (error) return error;
    }
    return 0;
}

// Starts a curve piece: the subpath, or the corner before it.
GH_Error start_piece(GH_Stroker stroker, bool first, GH_Angle angle_in, GH_Vector corner,
                     GH_Angle jump) {
    // The first piece meets whatever came before the curve, so it either starts the subpath or
    // makes a corner with the user's join. The length 0 tells the corner code that a curve
    // follows.
    if (first) {
        if (stroker->first_point) return gh_stroker_subpath_start(stroker, angle_in, 0);
        stroker->angle_out = angle_in;
        return gh_stroker_process_corner(stroker, 0);
    }
    // Between pieces of one curve a change of direction above jump, such as at a cusp, is rounded
    // whatever join the user chose. center must move to the joint first, as it still holds the
    // start of the whole curve.
    if (std::abs(GH_Angle_Diff(stroker->angle_in, angle_in)) > jump) {
        stroker->center = corner;
        stroker->angle_out = angle_in;
        stroker->line_join = GH_STROKER_LINEJOIN_ROUND;
        const GH_Error error = gh_stroker_process_corner(stroker, 0);
        // Restored before the error is returned, so a failure cannot leave the round join in
        // force.
        stroker->line_join = stroker->line_join_saved;
        return error;
    }
    return 0;
}

}  // namespace

extern "C" {

GH_Error GH_Stroker_New(GH_Library library, GH_Stroker* astroker) {
    if (!astroker) return GH_Err_Invalid_Argument;
    *astroker = nullptr;
    if (!library) return GH_Err_Invalid_Argument;
    GH_Error error = 0;
    auto* stroker =
        static_cast<GH_Stroker>(gh_mem_alloc(library->memory, sizeof(GH_StrokerRec_), &error));
    if (error) return error;
    stroker->library = library;
    for (auto& b : stroker->borders) {
        b.memory = library->memory;
        // -1 marks that no contour is open; 0 would make the first moveto close one that does not
        // exist.
        b.start = -1;
    }
    *astroker = stroker;
    return 0;
}

void GH_Stroker_Rewind(GH_Stroker stroker) {
    if (!stroker) return;
    // Only the counts and states are reset. The arrays stay allocated, so the next path reuses
    // their capacity.
    for (auto& b : stroker->borders) {
        b.num_points = 0;
        b.start = -1;
        b.valid = 0;
        b.movable = 0;
    }
}

void GH_Stroker_Set(GH_Stroker stroker, GH_Fixed radius, GH_Stroker_LineCap line_cap,
                    GH_Stroker_LineJoin line_join, GH_Fixed miter_limit) {
    if (!stroker) return;
    stroker->radius = radius;
    stroker->line_cap = line_cap;
    stroker->line_join = line_join;
    stroker->line_join_saved = line_join;
    // 1.0 is the lowest useful limit, since a miter tip is never nearer to the corner than the
    // radius.
    stroker->miter_limit = miter_limit < 0x10000 ? 0x10000 : miter_limit;
    // New settings discard the borders built so far, so they must be made before a path is fed in.
    GH_Stroker_Rewind(stroker);
}

void GH_Stroker_Done(GH_Stroker stroker) {
    if (!stroker) return;
    // The allocator is fetched first, because the library pointer is cleared before the record is
    // freed.
    GH_Memory memory = stroker->library->memory;
    for (auto& b : stroker->borders) {
        gh_free_ptr(b.memory, b.points);
        gh_free_ptr(b.memory, b.tags);
        b.num_points = b.max_points = 0;
        b.start = -1;
        b.valid = 0;
    }
    stroker->library = nullptr;
    gh_mem_free(memory, stroker);
}

GH_Error GH_Stroker_BeginSubPath(GH_Stroker stroker, const GH_Vector* to, uint8_t open) {
    if (!stroker || !to) return GH_Err_Invalid_Argument;
    // No border point is added yet, as the direction is unknown. A subpath whose segments all have
    // no length therefore leaves the borders unchanged.
    stroker->first_point = 1;
    stroker->center = *to;
    stroker->subpath_open = open;
    stroker->subpath_start = *to;
    stroker->angle_in = 0;
    // The detour in stroke_piece is turned off only for round joins on a path that is closed or
    // has a cap other than butt.
    stroker->handle_wide_strokes = stroker->line_join != GH_STROKER_LINEJOIN_ROUND ||
                                   (open && stroker->line_cap == GH_STROKER_LINECAP_BUTT);
    return 0;
}

GH_Error GH_Stroker_LineTo(GH_Stroker stroker, const GH_Vector* to) {
    if (!stroker || !to) return GH_Err_Invalid_Argument;
    const GH_Vector delta = sub(*to, stroker->center);
    // A segment without length has no direction and is skipped, so it cannot create a false
    // corner.
    if (delta.x == 0 && delta.y == 0) return 0;
    const GH_Fixed line_length = length_of(delta);
    const GH_Angle angle = atan_of(delta);
    const GH_Vector d = polar(stroker->radius, angle + kAngle90);
    GH_Error error;
    if (stroker->first_point) {
        error = gh_stroker_subpath_start(stroker, angle, line_length);
    } else {
        // The corner at center is built before the segment's end is added, while angle_in and
        // line_length still describe the previous segment.
        stroker->angle_out = angle;
        error = gh_stroker_process_corner(stroker, line_length);
    }
    // Both ends are added as movable, so the next corner can pull them back or push them out to
    // where the offset lines meet.
    if (!error) error = gh_stroke_border_lineto(&stroker->borders[0], add(*to, d), true);
    if (!error) error = gh_stroke_border_lineto(&stroker->borders[1], sub(*to, d), true);
    if (error) return error;
    stroker->angle_in = angle;
    stroker->center = *to;
    stroker->line_length = line_length;
    return 0;
}

GH_Error GH_Stroker_ConicTo(GH_Stroker stroker, const GH_Vector* control, const GH_Vector* to) {
    if (!stroker || !control || !to) return GH_Err_Invalid_Argument;
    // A curve no larger than a unit has no usable direction: center moves on and nothing is drawn.
    if (close1(sub(stroker->center, *control)) && close1(sub(*control, *to)) &&
        close1(sub(stroker->center, *to))) {
        stroker->center = *to;
        return 0;
    }
    constexpr int kLimit = 30;
    // Pieces still to be drawn, stored from end to start so that neighbours share a point. arc
    // moves by 2, so the last split happens at index 28 and writes up to 32, and the piece left at
    // index 30 also ends at 32.
    GH_Vector stack[34];
    GH_Vector* arc = stack;
    arc[0] = *to;
    arc[1] = *control;
    arc[2] = stroker->center;
    bool first = true;
    while (arc >= stack) {
        // When all points of a piece coincide, or the stack limit stops the splitting, these
        // values stand and the piece is treated as having no turn.
        GH_Angle angle_in = stroker->angle_in, angle_out = stroker->angle_in;
        if (arc < stack + kLimit) {
            const GH_Vector d1 = sub(arc[1], arc[2]), d2 = sub(arc[0], arc[1]);
            const bool c1 = close1(d1), c2 = close1(d2);
            // If one leg is too short to have a direction, the other leg's direction serves for
            // both ends.
            if (c1 && !c2) {
                angle_in = angle_out = atan_of(d2);
            } else if (!c1 && c2) {
                angle_in = angle_out = atan_of(d1);
            } else if (!c1 && !c2) {
                angle_in = atan_of(d1);
                angle_out = atan_of(d2);
            }
            // A single conic offsets the piece well only for small turns, so a piece that turns by
            // 30 degrees or more is halved.
            if (std::abs(GH_Angle_Diff(angle_in, angle_out)) >= kAngle90 / 3) {
                // Before the first piece is drawn angle_in is still 0, so the curve's real start
                // direction is stored as the fallback for pieces without one.
                if (first && stroker->first_point) stroker->angle_in = angle_in;
                // Halves the curve in place. In one dimension, start 0, control 40 and end 100
                // give controls 20 and 70 and a middle point of 45. arc[4] must be saved first,
                // because arc[2] becomes the middle point. The half nearer the start goes on top
                // and is drawn next.
                arc[4] = arc[2];
                arc[3] = half(arc[2], arc[1]);
                arc[1] = half(arc[0], arc[1]);
                arc[2] = half(arc[3], arc[1]);
                arc += 2;
                continue;
            }
        }
        GH_Error error = start_piece(stroker, first, angle_in, arc[2], 0x78000);
        if (error) return error;
        const GH_Angle theta = GH_Angle_Diff(angle_in, angle_out) / 2;
        const GH_Angle phi = angle_in + theta;
        // The offset's control belongs where the two offset end tangents cross, which is radius /
        // cos(theta) from the path's control, along the middle direction.
        const GH_Fixed length = GH_DivFix(stroker->radius, GH_Cos(theta));
        const GH_Vector ctl_base = arc[1];
        error = stroke_piece(stroker, arc[2], arc[0], angle_out,
                             [&](GH_StrokeBorder border, int side, GH_Vector end, bool) {
                                 const GH_Vector ctrl =
                                     add(ctl_base, polar(length, phi + rotate_of(side)));
                                 return gh_stroke_border_conicto(border, ctrl, end);
                             });
        if (error) return error;
        arc -= 2;
        // The next piece compares its start with this direction to decide whether a round corner
        // is needed between them.
        stroker->angle_in = angle_out;
        first = false;
    }
    stroker->center = *to;
    return 0;
}

GH_Error GH_Stroker_CubicTo(GH_Stroker stroker, const GH_Vector* control1,
                            const GH_Vector* control2, const GH_Vector* to) {
    if (!stroker || !control1 || !control2 || !to) return GH_Err_Invalid_Argument;
    // As with conics, a curve whose points all lie within a unit of their neighbours just moves
    // center.
    if (close1(sub(stroker->center, *control1)) && close1(sub(*control1, *control2)) &&
        close1(sub(*control2, *to))) {
        stroker->center = *to;
        return 0;
    }
    constexpr int kLimit = 32;
    // Works like the conic stack with steps of 3: the last split happens at index 30 and writes up
    // to 36, and a piece at index 33 is drawn without further splitting.
    GH_Vector stack[37];
    GH_Vector* arc = stack;
    arc[0] = *to;
    arc[1] = *control2;
    arc[2] = *control1;
    arc[3] = stroker->center;
    bool first = true;
    while (arc >= stack) {
        GH_Angle in = stroker->angle_in, mid = stroker->angle_in, out = stroker->angle_in;
        if (arc < stack + kLimit) {
            const GH_Vector d1 = sub(arc[2], arc[3]), d2 = sub(arc[1], arc[2]),
                            d3 = sub(arc[0], arc[1]);
            const bool c1 = close1(d1), c2 = close1(d2), c3 = close1(d3);
            if (c1 && c2 && c3) {
                // keep the current direction
            } else if (c1 && c2) {
                in = mid = out = atan_of(d3);
            } else if (c1 && c3) {
                in = mid = out = atan_of(d2);
            } else if (c1) {
                in = mid = atan_of(d2);
                out = atan_of(d3);
            } else if (c2 && c3) {
                in = mid = out = atan_of(d1);
            } else if (c2) {
                in = atan_of(d1);
                out = atan_of(d3);
                // When the two controls coincide the middle leg has no direction, so the halfway
                // angle is used. Going through the signed difference keeps it right when the
                // angles lie on both sides of the wrap.
                mid = in + GH_Angle_Diff(in, out) / 2;
            } else if (c3) {
                in = atan_of(d1);
                mid = out = atan_of(d2);
            } else {
                in = atan_of(d1);
                mid = atan_of(d2);
                out = atan_of(d3);
            }
            // Both halves of the bend are tested, since an S-shaped piece can turn out and back
            // and end in its starting direction.
            if (std::abs(GH_Angle_Diff(in, mid)) >= 0x168000 ||
                std::abs(GH_Angle_Diff(mid, out)) >= 0x168000) {
                if (first && stroker->first_point) stroker->angle_in = in;
                // Both controls are overwritten before the inner midpoint c is computed, so their
                // old values are kept.
                const GH_Vector old1 = arc[1], old2 = arc[2];
                arc[6] = arc[3];
                // In one dimension, start 0, controls 20 and 60 and end 80 give a = 70, b = 10, c
                // = 40, a2 = 55, b2 = 25 and a middle point of 40. Indices 3 to 6 then hold the
                // half nearer the start.
                const GH_Vector a = arc[1] = half(arc[0], arc[1]);
                const GH_Vector b = arc[5] = half(arc[3], old2);
                const GH_Vector c = half(old1, old2);
                const GH_Vector a2 = arc[2] = half(a, c);
                const GH_Vector b2 = arc[4] = half(b, c);
                arc[3] = half(a2, b2);
                arc += 3;
                continue;
            }
        }
        GH_Error error = start_piece(stroker, first, in, arc[3], 0x5A000);
        if (error) return error;
        // The piece has two tangent crossings, one for each control, so each control is moved by
        // its own half turn and length.
        const GH_Angle theta1 = GH_Angle_Diff(in, mid) / 2, theta2 = GH_Angle_Diff(mid, out) / 2;
        const GH_Angle phi1 = in + theta1, phi2 = mid + theta2;
        const GH_Fixed length1 = GH_DivFix(stroker->radius, GH_Cos(theta1));
        const GH_Fixed length2 = GH_DivFix(stroker->radius, GH_Cos(theta2));
        const GH_Vector p1 = arc[1], p2 = arc[2];
        error = stroke_piece(
            stroker, arc[3], arc[0], out,
            [&](GH_StrokeBorder border, int side, GH_Vector end, bool detour) {
                const GH_Vector ctrl1 = add(p2, polar(length1, phi1 + rotate_of(side)));
                const GH_Vector ctrl2 = add(p1, polar(length2, phi2 + rotate_of(side)));
                // On a detour the curve is drawn from its end back to its start, so the controls
                // have to change places.
                return detour ? gh_stroke_border_cubicto(border, ctrl2, ctrl1, end)
                              : gh_stroke_border_cubicto(border, ctrl1, ctrl2, end);
            });
        if (error) return error;
        arc -= 3;
        stroker->angle_in = out;
        first = false;
    }
    stroker->center = *to;
    return 0;
}

GH_Error GH_Stroker_EndSubPath(GH_Stroker stroker) {
    if (!stroker) return GH_Err_Invalid_Argument;
    GH_Error error;
    if (stroker->subpath_open) {
        // An open subpath becomes one contour on border 0: left side, cap at the end, right side
        // backwards, cap at the start. The order matters, as each step continues from the last
        // point of the one before.
        if ((error = gh_stroker_cap(stroker, stroker->angle_in))) return error;
        if ((error = gh_stroker_add_reverse_left(stroker))) return error;
        // The caps are placed around center, so it has to return to the start; the added 180
        // degrees make the second cap face away from the path.
        stroker->center = stroker->subpath_start;
        if ((error = gh_stroker_cap(stroker, stroker->subpath_angle + kAngle180))) return error;
        gh_stroke_border_close(&stroker->borders[0], false);
        return 0;
    }
    if (stroker->center.x != stroker->subpath_start.x ||
        stroker->center.y != stroker->subpath_start.y) {
        // The closing line is drawn when the path did not return exactly to its start, so the last
        // corner has a segment to join.
        if ((error = GH_Stroker_LineTo(stroker, &stroker->subpath_start))) return error;
    }
    // The corner at the start can be built only now, when the arriving direction is known. Its
    // last points then replace the provisional start when the borders are closed.
    stroker->angle_out = stroker->subpath_angle;
    const GH_Angle turn = GH_Angle_Diff(stroker->angle_in, stroker->angle_out);
    if (turn != 0) {
        const int inside = turn < 0 ? 1 : 0;
        if ((error = gh_stroker_inside(stroker, inside, stroker->subpath_line_length)))
            return error;
        if ((error = gh_stroker_outside(stroker, 1 - inside, stroker->subpath_line_length)))
            return error;
    }
    gh_stroke_border_close(&stroker->borders[0], false);
    // The two borders of a closed path become separate contours. Reversing the second makes them
    // run opposite ways, so that a fill covers the band between them and leaves the middle empty.
    gh_stroke_border_close(&stroker->borders[1], true);
    return 0;
}

GH_Error GH_Stroker_ParseOutline(GH_Stroker stroker, const GH_Outline* outline, uint8_t opened) {
    if (!outline || !stroker) return GH_Err_Invalid_Argument;
    GH_Stroker_Rewind(stroker);
    int32_t first = 0;
    for (int32_t n = 0; n < outline->n_contours; ++n) {
        const int32_t last = outline->contours[n];
        const int32_t contour_first = first;
        // Advanced before any contour is skipped, so the next one still begins at the right point.
        first = last + 1;
        // Skips contours with fewer than two points and those that reach past the outline's
        // points.
        if (last <= contour_first || last >= outline->n_points) continue;
        const GH_Vector* points = outline->points;
        const uint8_t* tags = outline->tags;
        GH_Vector v_start = points[contour_first];
        const GH_Vector v_last = points[last];
        int32_t limit = last;
        int32_t p = contour_first;
        const int tag0 = tags[p] & 3;
        if (tag0 == GH_CURVE_TAG_CUBIC) return GH_Err_Invalid_Outline;
        if (tag0 == GH_CURVE_TAG_CONIC) {
            // A contour may begin with a conic control. If its last point is on the curve, the
            // walk starts there and that point is left out of the loop; otherwise it starts midway
            // between the first and last points.
            if ((tags[last] & 3) == GH_CURVE_TAG_ON) {
                v_start = v_last;
                limit = last - 1;
            } else {
                v_start = half(v_start, v_last);
            }
            // Steps back so that the loop, which advances before it reads, sees the leading
            // control as its first point; for the first contour p is -1 for a moment.
            p--;
        }
        GH_Error error = GH_Stroker_BeginSubPath(stroker, &v_start, opened);
        if (error) return error;
        bool closed_by_curve = false;
        while (p < limit && !closed_by_curve) {
            ++p;
            const int tag = tags[p] & 3;
            if (tag == GH_CURVE_TAG_ON) {
                error = GH_Stroker_LineTo(stroker, &points[p]);
            } else if (tag == GH_CURVE_TAG_CONIC) {
                GH_Vector control = points[p];
                for (;;) {
                    // No point follows the control, so the curve ends at the contour's start.
                    // closed_by_curve then ends the loop.
                    if (p >= limit) {
                        error = GH_Stroker_ConicTo(stroker, &control, &v_start);
                        closed_by_curve = true;
                        break;
                    }
                    ++p;
                    const int t = tags[p] & 3;
                    const GH_Vector vec = points[p];
                    if (t == GH_CURVE_TAG_ON) {
                        error = GH_Stroker_ConicTo(stroker, &control, &vec);
                        break;
                    }
                    if (t != GH_CURVE_TAG_CONIC) return GH_Err_Invalid_Outline;
                    // Two conic controls in a row imply a point on the curve halfway between them;
                    // the second one becomes the control of the next curve.
                    const GH_Vector middle = half(control, vec);
                    error = GH_Stroker_ConicTo(stroker, &control, &middle);
                    if (error) break;
                    control = vec;
                }
            } else {
                // Cubic controls must come in pairs, and the second one has to lie inside the
                // contour.
                if (p + 1 > limit || (tags[p + 1] & 3) != GH_CURVE_TAG_CUBIC)
                    return GH_Err_Invalid_Outline;
                const GH_Vector c1 = points[p], c2 = points[p + 1];
                p += 2;
                // If the contour ends after the second control, the curve runs to the start point.
                if (p <= limit) {
                    error = GH_Stroker_CubicTo(stroker, &c1, &c2, &points[p]);
                } else {
                    error = GH_Stroker_CubicTo(stroker, &c1, &c2, &v_start);
                    closed_by_curve = true;
                }
            }
            if (error) return error;
        }
        // first_point is still set when every segment was too short to draw. The borders then have
        // no contour for this subpath, so there is nothing to end.
        if (!stroker->first_point && (error = GH_Stroker_EndSubPath(stroker))) return error;
    }
    return 0;
}

// Counting also decides whether the border may be exported, by setting its valid flag. Both
// results are 0 on error, and either pointer may be null.
GH_Error GH_Stroker_GetBorderCounts(GH_Stroker stroker, GH_StrokerBorder border,
                                    uint32_t* anum_points, uint32_t* anum_contours) {
    uint32_t points = 0, contours = 0;
    GH_Error error = GH_Err_Invalid_Argument;
    if (stroker && (border == GH_STROKER_BORDER_LEFT || border == GH_STROKER_BORDER_RIGHT)) {
        gh_stroke_border_get_counts(&stroker->borders[border], &points, &contours);
        error = 0;
        // Outlines hold 16-bit counts.
        if (points > uint32_t(kMaxOutlineCount) || contours > uint32_t(kMaxOutlineCount)) {
            // Clearing the flag makes a later export skip the border whose counts were refused.
            stroker->borders[border].valid = 0;
            points = contours = 0;
            error = GH_Err_Array_Too_Large;
        }
    }
    if (anum_points) *anum_points = points;
    if (anum_contours) *anum_contours = contours;
    return error;
}

GH_Error GH_Stroker_GetCounts(GH_Stroker stroker, uint32_t* anum_points, uint32_t* anum_contours) {
    uint32_t p0 = 0, c0 = 0, p1 = 0, c1 = 0;
    GH_Error error = GH_Stroker_GetBorderCounts(stroker, GH_STROKER_BORDER_LEFT, &p0, &c0);
    if (!error) error = GH_Stroker_GetBorderCounts(stroker, GH_STROKER_BORDER_RIGHT, &p1, &c1);
    uint64_t points = uint64_t{p0} + p1, contours = uint64_t{c0} + c1;
    // Each border may fit alone while the sum does not: 20000 points on each side make 40000,
    // above 32767. Both are then blocked from export.
    if (!error && (points > uint64_t(kMaxOutlineCount) || contours > uint64_t(kMaxOutlineCount))) {
        stroker->borders[0].valid = stroker->borders[1].valid = 0;
        error = GH_Err_Array_Too_Large;
    }
    if (error) points = contours = 0;
    if (anum_points) *anum_points = static_cast<uint32_t>(points);
    if (anum_contours) *anum_contours = static_cast<uint32_t>(contours);
    return error;
}

void GH_Stroker_ExportBorder(GH_Stroker stroker, GH_StrokerBorder border, GH_Outline* outline) {
    if (!stroker || !outline) return;
    if (border != GH_STROKER_BORDER_LEFT && border != GH_STROKER_BORDER_RIGHT) return;
    GH_StrokeBorder b = &stroker->borders[border];
    // An uncounted or inconsistent border is skipped without an error, so a caller has to rely on
    // the result of the count functions.
    if (!b->valid) return;
    gh_stroke_border_export(b, outline);
}

void GH_Stroker_Export(GH_Stroker stroker, GH_Outline* outline) {
    GH_Stroker_ExportBorder(stroker, GH_STROKER_BORDER_LEFT, outline);
    GH_Stroker_ExportBorder(stroker, GH_STROKER_BORDER_RIGHT, outline);
}

// When the filled area lies to the right of the direction of travel, the right border runs inside
// the shape.
GH_StrokerBorder GH_Outline_GetInsideBorder(GH_Outline* outline) {
    return GH_Outline_Get_Orientation(outline) == GH_ORIENTATION_FILL_RIGHT
               ? GH_STROKER_BORDER_RIGHT
               : GH_STROKER_BORDER_LEFT;
}

GH_StrokerBorder GH_Outline_GetOutsideBorder(GH_Outline* outline) {
    return GH_Outline_Get_Orientation(outline) == GH_ORIENTATION_FILL_RIGHT
               ? GH_STROKER_BORDER_LEFT
               : GH_STROKER_BORDER_RIGHT;
}

}  // extern "C"

namespace {

// Strokes the outline glyph *pglyph into a copy holding the chosen borders (both when border
// is negative).
GH_Error stroke_glyph(GH_Glyph* pglyph, GH_Stroker stroker, int border, uint8_t destroy) {
    // The class test guards the cast to an outline glyph further down; other kinds of glyph have
    // no outline to stroke.
    if (!pglyph || !*pglyph || (*pglyph)->clazz != &gh_outline_glyph_class || !stroker)
        return GH_Err_Invalid_Argument;
    GH_Glyph glyph = *pglyph;
    GH_Glyph copy = nullptr;
    GH_Error error = GH_Glyph_Copy(glyph, &copy);
    if (error) return error;
    GH_Outline* outline = &reinterpret_cast<GH_OutlineGlyph>(copy)->outline;
    if (border >= 0 && border <= 1) {
        // The outside border of the copy's outline, or the inside one.
        const GH_StrokerBorder outside = GH_Outline_GetOutsideBorder(outline);
        // On entry 0 asks for the outside border and 1 for the inside one; from here on border is
        // the real side. The orientation has to be read now, before the copy's outline is replaced
        // by the stroke.
        border = border == 1 ? 1 - int(outside) : int(outside);
    }
    error = GH_Stroker_ParseOutline(stroker, outline, 0);
    uint32_t points = 0, contours = 0;
    if (!error)
        error = border < 0 ? GH_Stroker_GetCounts(stroker, &points, &contours)
                           : GH_Stroker_GetBorderCounts(stroker, GH_StrokerBorder(border), &points,
                                                        &contours);
    if (!error) {
        // The old outline can go once parsing is over, as the borders hold their own points. The
        // new one is sized from the counts.
        GH_Outline_Done(glyph->library, outline);
        error = GH_Outline_New(glyph->library, points, static_cast<int32_t>(contours), outline);
    }
    if (!error) {
        // Export appends at the current counts, so they must start from 0 for the result to fill
        // the arrays just allocated.
        outline->n_points = 0;
        outline->n_contours = 0;
        if (border < 0)
            GH_Stroker_Export(stroker, outline);
        else
            GH_Stroker_ExportBorder(stroker, GH_StrokerBorder(border), outline);
    }
    if (error) {
        // On failure the original glyph is not freed, even if destroy is set. With destroy at 0
        // *pglyph becomes null, so the caller needs its own pointer to the original.
        GH_Done_Glyph(copy);
        if (!destroy) *pglyph = nullptr;
        return error;
    }
    // The original is released only after the new glyph is complete. Without destroy it still
    // belongs to the caller, though *pglyph no longer points to it.
    if (destroy) GH_Done_Glyph(glyph);
    *pglyph = copy;
    return 0;
}

}  // namespace

extern "C" {

GH_Error GH_Glyph_Stroke(GH_Glyph* pglyph, GH_Stroker stroker, uint8_t destroy) {
    return stroke_glyph(pglyph, stroker, -1, destroy);
}

GH_Error GH_Glyph_StrokeBorder(GH_Glyph* pglyph, GH_Stroker stroker, uint8_t inside,
                               uint8_t destroy) {
    return stroke_glyph(pglyph, stroker, inside ? 1 : 0, destroy);
}

}  // extern "C"
