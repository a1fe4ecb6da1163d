// The walk of an outline's contours into segments: moves, lines, conic and cubic arcs, with
// the implied on points between consecutive conic controls. Sink has move_to(to),
// line_to(to), conic_to(control, to) and cubic_to(control1, control2, to), each returning 0 or
// an error that stops the walk; points arrive as (p << shift) - delta, 32-bit wrapped, delta
// per axis. Inline so that a rasterizer's segments cost no call.
#pragma once

#include <cstdint>

#include "core/ghcalc.h"
#include "glyphane.h"

inline GH_Vector gh_walk_scaled(const GH_Vector& p, int shift, GH_Vector delta) {
    return {gh_wrap_sub(static_cast<int32_t>(static_cast<uint32_t>(p.x) << shift), delta.x),
            gh_wrap_sub(static_cast<int32_t>(static_cast<uint32_t>(p.y) << shift), delta.y)};
}

inline GH_Vector gh_walk_midpoint(const GH_Vector& a, const GH_Vector& b) {
    return {static_cast<GH_Pos>((int64_t{a.x} + b.x) / 2),
            static_cast<GH_Pos>((int64_t{a.y} + b.y) / 2)};
}

template <typename Sink>
GH_Error gh_outline_walk(const GH_Outline& outline, int shift, GH_Vector delta, Sink&& sink) {
    const GH_Vector* pts = outline.points;
    const uint8_t* tags = outline.tags;
    auto s = [&](int i) { return gh_walk_scaled(pts[i], shift, delta); };
    auto tag = [&](int i) { return GH_CURVE_TAG(tags[i]); };
    int first = 0;
    GH_Error error;
    for (int n = 0; n < outline.n_contours; ++n) {
        const int last = outline.contours[n];
        // Decreasing ends would make the walk start past the last point.
        if (last < first || last >= outline.n_points) return GH_Err_Invalid_Outline;
        int end = last;
        int i = first + 1;
        GH_Vector v_start = s(first);
        if (tag(first) == GH_CURVE_TAG_CUBIC) return GH_Err_Invalid_Outline;
        if (tag(first) == GH_CURVE_TAG_CONIC) {
            if (tag(last) == GH_CURVE_TAG_ON) {
                v_start = s(last);
                end = last - 1;
            } else {
                v_start = gh_walk_midpoint(v_start, s(last));
            }
            i = first;
        }
        if ((error = sink.move_to(&v_start)) != 0) return error;
        bool closed = false;
        while (i <= end && !closed) {
            const int t = tag(i);
            if (t == GH_CURVE_TAG_ON) {
                const GH_Vector v = s(i);
                if ((error = sink.line_to(&v)) != 0) return error;
                ++i;
            } else if (t == GH_CURVE_TAG_CONIC) {
                GH_Vector control = s(i);
                for (;;) {
                    if (i == end) {
                        if ((error = sink.conic_to(&control, &v_start)) != 0) return error;
                        closed = true;
                        break;
                    }
                    const int next = i + 1;
                    const GH_Vector v = s(next);
                    if (tag(next) == GH_CURVE_TAG_ON) {
                        if ((error = sink.conic_to(&control, &v)) != 0) return error;
                        i = next + 1;
                        break;
                    }
                    if (tag(next) != GH_CURVE_TAG_CONIC) return GH_Err_Invalid_Outline;
                    const GH_Vector middle = gh_walk_midpoint(control, v);
                    if ((error = sink.conic_to(&control, &middle)) != 0) return error;
                    control = v;
                    i = next;
                }
            } else {
                if (i + 1 > end || tag(i + 1) != GH_CURVE_TAG_CUBIC) return GH_Err_Invalid_Outline;
                const GH_Vector c1 = s(i), c2 = s(i + 1);
                if (i + 1 == end) {
                    if ((error = sink.cubic_to(&c1, &c2, &v_start)) != 0) return error;
                    closed = true;
                } else {
                    const GH_Vector to = s(i + 2);
                    if ((error = sink.cubic_to(&c1, &c2, &to)) != 0) return error;
                    i += 3;
                }
            }
        }
        if (!closed && (error = sink.line_to(&v_start)) != 0) return error;
        first = last + 1;
    }
    return 0;
}
