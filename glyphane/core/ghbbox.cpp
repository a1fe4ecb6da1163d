// Exact bounding box of an outline: on-curve points plus the extrema of every arc, computed
// without allocation; the arcs are walked only when a control point lies outside the on-point
// box.
#include "core/ghcalc.h"
#include "core/ghobjs.h"

namespace {

// State carried through the outline walk by way of the user pointer. last is the current point, so
// it is the start of the next arc; bbox only ever grows.
struct BBox_Walk {
    GH_Vector last;
    GH_BBox bbox;
};

// Serves as both the move and the line callback: a straight segment has no extremum between its
// ends, so only the current point needs recording.
int BBox_Move_To(const GH_Vector* to, void* user) {
    static_cast<BBox_Walk*>(user)->last = *to;
    return 0;
}

// Range of one conic along one axis, from start y1, control y2 and end y3. The first three
// branches catch arcs that run one way, whose range is given by their ends.
void BBox_Conic_Check(GH_Pos y1, GH_Pos y2, GH_Pos y3, GH_Pos* min, GH_Pos* max) {
    GH_Pos lo, hi;
    if (y1 <= y3 && y2 == y1) {
        lo = y1;
        hi = y3;
    } else if (y1 < y3 && y1 <= y2 && y2 <= y3) {
        lo = y1;
        hi = y3;
    } else if (y1 >= y3 && y3 <= y2 && y2 <= y1) {
        lo = y3;
        hi = y1;
    } else {
        // The arc turns back, so its extremum is y1 - (y2 - y1)^2 / (y1 - 2*y2 + y3). For 0, 100,
        // 0 that is 0 - 10000 / -200 = 50. Short of wraparound the divisor is nonzero here,
        // because a zero would put y2 midway between the ends, which the branches above have
        // taken.
        const int32_t d = gh_wrap_sub(y2, y1);
        const int32_t denom = gh_wrap_add(gh_wrap_sub(y1, gh_wrap_mul(2, y2)), y3);
        lo = hi = gh_wrap_sub(y1, GH_MulDiv(d, d, denom));
    }
    if (lo < *min) *min = lo;
    if (hi > *max) *max = hi;
}

int BBox_Conic_To(const GH_Vector* control, const GH_Vector* to, void* user) {
    auto* walk = static_cast<BBox_Walk*>(user);
    // An arc stays within the hull of its points, so an axis is examined only when the control
    // point leaves the box on that axis.
    if (control->x < walk->bbox.x_min || control->x > walk->bbox.x_max)
        BBox_Conic_Check(walk->last.x, control->x, to->x, &walk->bbox.x_min, &walk->bbox.x_max);
    if (control->y < walk->bbox.y_min || control->y > walk->bbox.y_max)
        BBox_Conic_Check(walk->last.y, control->y, to->y, &walk->bbox.y_min, &walk->bbox.y_max);
    walk->last = *to;
    return 0;
}

// Evaluates the cubic at u, a 16.16 root of its derivative, from the first three points only:
// where the derivative is zero, the cubic equals the conic through y1, y2, y3. Roots outside the
// open interval 0..1 are ignored. For 0, 100, 100, 0 and u = 0x8000 it gives 100 - 25 = 75.
void test_cubic_extrema(GH_Pos y1, GH_Pos y2, GH_Pos y3, GH_Fixed u, GH_Pos* min, GH_Pos* max) {
    if (u <= 0 || u >= 0x10000) return;
    const GH_Fixed uu = GH_MulFix(u, u);
    const GH_Pos y =
        gh_wrap_add(gh_wrap_add(y1, GH_MulFix(gh_wrap_sub(y2, y1), gh_wrap_mul(2, u))),
                    GH_MulFix(gh_wrap_add(gh_wrap_sub(y3, gh_wrap_mul(2, y2)), y1), uu));
    if (y < *min) *min = y;
    if (y > *max) *max = y;
}

void BBox_Cubic_Check(GH_Pos y1, GH_Pos y2, GH_Pos y3, GH_Pos y4, GH_Pos* min, GH_Pos* max) {
    if (y1 < *min)
        *min = y1;
    else if (y1 > *max)
        *max = y1;
    if (y4 < *min)
        *min = y4;
    else if (y4 > *max)
        *max = y4;
    // With both controls between the ends, the hull is the span of the ends, which the box has
    // just taken in.
    if (y1 <= y4) {
        if (y1 <= y2 && y2 <= y4 && y1 <= y3 && y3 <= y4) return;
    } else if (y4 <= y2 && y2 <= y1 && y4 <= y3 && y3 <= y1) {
        return;
    }
    // Derivative coefficients, in 64 bits since font-unit arcs can be large.
    int64_t a = int64_t{y4} - 3 * int64_t{y3} + 3 * int64_t{y2} - y1;
    // The derivative is 3 * (a*u^2 + 2*b*u + c), hence the halved quotient in the linear case and
    // no factor 4 in the discriminant.
    int64_t b = int64_t{y3} - 2 * int64_t{y2} + y1;
    int64_t c = int64_t{y2} - y1;
    auto mag = [](int64_t v) { return static_cast<uint64_t>(v < 0 ? -v : v); };
    uint64_t t = mag(a) | mag(b) | mag(c);
    // Besides marking a constant arc, this keeps the scaling loop below from spinning forever on
    // zero.
    if (t == 0) return;
    int shift = 0;
    // Scaling all three coefficients by one power of two leaves the roots where they are while
    // using the available precision.
    if (t > 0x7FFFFF) {
        while (t > 0x7FFFFF) {
            t >>= 1;
            ++shift;
        }
        a >>= shift;
        b >>= shift;
        c >>= shift;
    } else {
        while (t <= 0x3FFFFF) {
            t <<= 1;
            ++shift;
        }
        a *= int64_t{1} << shift;
        b *= int64_t{1} << shift;
        c *= int64_t{1} << shift;
    }
    // After normalisation every coefficient fits in 24 bits.
    const auto ia = static_cast<int32_t>(a), ib = static_cast<int32_t>(b),
               ic = static_cast<int32_t>(c);
    if (ia == 0) {
        if (ib != 0) test_cubic_extrema(y1, y2, y3, -(GH_DivFix(ic, ib) / 2), min, max);
        return;
    }
    // Each product is below 2^30 after its 16-bit shift, so the difference fits in 32 bits.
    // GH_SqrtFixed undoes that shift, which puts s on the same scale as ib.
    const GH_Fixed d = GH_MulFix(ib, ib) - GH_MulFix(ia, ic);
    if (d < 0) return;
    if (d == 0) {
        test_cubic_extrema(y1, y2, y3, -GH_DivFix(ib, ia), min, max);
        return;
    }
    const GH_Fixed s = GH_SqrtFixed(d);
    test_cubic_extrema(y1, y2, y3, -GH_DivFix(ib - s, ia), min, max);
    test_cubic_extrema(y1, y2, y3, -GH_DivFix(ib + s, ia), min, max);
}

int BBox_Cubic_To(const GH_Vector* control1, const GH_Vector* control2, const GH_Vector* to,
                  void* user) {
    auto* walk = static_cast<BBox_Walk*>(user);
    GH_BBox& box = walk->bbox;
    if (control1->x < box.x_min || control1->x > box.x_max || control2->x < box.x_min ||
        control2->x > box.x_max)
        BBox_Cubic_Check(walk->last.x, control1->x, control2->x, to->x, &box.x_min, &box.x_max);
    if (control1->y < box.y_min || control1->y > box.y_max || control2->y < box.y_min ||
        control2->y > box.y_max)
        BBox_Cubic_Check(walk->last.y, control1->y, control2->y, to->y, &box.y_min, &box.y_max);
    walk->last = *to;
    return 0;
}

const GH_Outline_Funcs bbox_interface = {
    BBox_Move_To, BBox_Move_To, BBox_Conic_To, BBox_Cubic_To, 0, 0};

}  // namespace

extern "C" GH_Error GH_Outline_Get_BBox(GH_Outline* outline, GH_BBox* abbox) {
    if (!abbox) return GH_Err_Invalid_Argument;
    if (!outline) return GH_Err_Invalid_Outline;
    if (outline->n_points == 0 || outline->n_contours <= 0) {
        *abbox = GH_BBox{0, 0, 0, 0};
        return 0;
    }
    const GH_Vector* vec = outline->points;
    GH_BBox cbox = {vec->x, vec->y, vec->x, vec->y};
    GH_BBox bbox = cbox;
    const auto n = static_cast<uint16_t>(outline->n_points);
    for (uint16_t i = 1; i < n; ++i) {
        const GH_Vector& v = outline->points[i];
        if (v.x < cbox.x_min) cbox.x_min = v.x;
        if (v.x > cbox.x_max) cbox.x_max = v.x;
        if (v.y < cbox.y_min) cbox.y_min = v.y;
        if (v.y > cbox.y_max) cbox.y_max = v.y;
        if (GH_CURVE_TAG(outline->tags[i]) == GH_CURVE_TAG_ON) {
            if (v.x < bbox.x_min) bbox.x_min = v.x;
            if (v.x > bbox.x_max) bbox.x_max = v.x;
            if (v.y < bbox.y_min) bbox.y_min = v.y;
            if (v.y > bbox.y_max) bbox.y_max = v.y;
        }
    }
    // cbox always contains bbox, so one-sided comparisons are enough to tell whether a point
    // sticks out.
    if (cbox.x_min < bbox.x_min || cbox.x_max > bbox.x_max || cbox.y_min < bbox.y_min ||
        cbox.y_max > bbox.y_max) {
        BBox_Walk walk;
        walk.last = GH_Vector{0, 0};
        walk.bbox = bbox;
        GH_Error error = GH_Outline_Decompose(outline, &bbox_interface, &walk);
        // A failed walk returns before the caller's box is written.
        if (error) return error;
        *abbox = walk.bbox;
    } else {
        *abbox = bbox;
    }
    return 0;
}
