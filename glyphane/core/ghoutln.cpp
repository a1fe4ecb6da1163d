// Outlines: creation and release, copy, check, translation and transformation, reversal, control
// box, orientation, decomposition into segments, emboldening and direct rendering.
#include <algorithm>
#include <cstring>

#include "core/ghcalc.h"
#include "core/ghobjs.h"
#include "core/ghoutln_walk.h"
#include "dsp/points_box.h"
#include "suite/cpu.h"

namespace {

// True when every contour end lies within the points and the ends increase, so that contour
// walks stay inside the arrays.
bool contours_in_range(const GH_Outline* outline) {
    int prev = -1;
    for (int n = 0; n < outline->n_contours; ++n) {
        const int last = outline->contours[n];
        if (last <= prev || last >= outline->n_points) return false;
        prev = last;
    }
    return true;
}

// Rounded a*b/c in 64 bits (the rounding of GH_MulDiv), saturated to the 32-bit range.
int64_t muldiv64(int64_t a, int64_t b, int64_t c) {
    const bool neg = ((a < 0) != (b < 0)) != (c < 0);
    const unsigned __int128 ua = static_cast<unsigned __int128>(a < 0 ? -a : a);
    const unsigned __int128 ub = static_cast<unsigned __int128>(b < 0 ? -b : b);
    const unsigned __int128 uc = static_cast<unsigned __int128>(c < 0 ? -c : c);
    unsigned __int128 q = uc ? (ua * ub + uc / 2) / uc : 0x7FFFFFFF;
    if (q > 0x7FFFFFFF) q = 0x7FFFFFFF;
    const auto r = static_cast<int64_t>(q);
    return neg ? -r : r;
}

}  // namespace

extern "C" {

GH_Error GH_Outline_New_Internal(GH_Memory memory, uint32_t num_points, int32_t num_contours,
                                 GH_Outline* outline) {
    if (!memory || !outline) return GH_Err_Invalid_Argument;
    std::memset(outline, 0, sizeof(*outline));
    if (num_points > 0x7FFF || num_contours < 0 || num_contours > 0x7FFF)
        return GH_Err_Array_Too_Large;
    GH_Error error = 0;
    outline->points = gh_new_array<GH_Vector>(memory, num_points, &error);
    if (!error) outline->tags = gh_new_array<uint8_t>(memory, num_points, &error);
    if (!error) outline->contours = gh_new_array<int16_t>(memory, num_contours, &error);
    outline->flags |= GH_OUTLINE_OWNER;
    if (error) {
        GH_Outline_Done_Internal(memory, outline);
        return error;
    }
    outline->n_points = static_cast<int16_t>(num_points);
    outline->n_contours = static_cast<int16_t>(num_contours);
    return 0;
}

GH_Error GH_Outline_New(GH_Library library, uint32_t num_points, int32_t num_contours,
                        GH_Outline* outline) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    return GH_Outline_New_Internal(library->memory, num_points, num_contours, outline);
}

GH_Error GH_Outline_Done_Internal(GH_Memory memory, GH_Outline* outline) {
    if (!memory || !outline) return GH_Err_Invalid_Argument;
    if (outline->flags & GH_OUTLINE_OWNER) {
        gh_mem_free(memory, outline->points);
        gh_mem_free(memory, outline->tags);
        gh_mem_free(memory, outline->contours);
    }
    std::memset(outline, 0, sizeof(*outline));
    return 0;
}

GH_Error GH_Outline_Done(GH_Library library, GH_Outline* outline) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    return GH_Outline_Done_Internal(library->memory, outline);
}

GH_Error GH_Outline_Copy(const GH_Outline* source, GH_Outline* target) {
    if (!source || !target || source->n_points != target->n_points ||
        source->n_contours != target->n_contours)
        return GH_Err_Invalid_Argument;
    if (source == target) return 0;
    const size_t np = static_cast<size_t>(std::max<int>(source->n_points, 0));
    const size_t nc = static_cast<size_t>(std::max<int>(source->n_contours, 0));
    if (np) {
        std::memcpy(target->points, source->points, np * sizeof(GH_Vector));
        std::memcpy(target->tags, source->tags, np);
    }
    if (nc) std::memcpy(target->contours, source->contours, nc * sizeof(int16_t));
    const int is_owner = target->flags & GH_OUTLINE_OWNER;
    target->flags = (source->flags & ~GH_OUTLINE_OWNER) | is_owner;
    return 0;
}

GH_Error GH_Outline_Check(GH_Outline* outline) {
    if (!outline) return GH_Err_Invalid_Argument;
    const int n_points = outline->n_points;
    const int n_contours = outline->n_contours;
    if (n_points == 0 && n_contours == 0) return 0;
    if (n_points <= 0 || n_contours <= 0) return GH_Err_Invalid_Argument;
    int end0 = -1;
    for (int n = 0; n < n_contours; ++n) {
        const int end = outline->contours[n];
        if (end <= end0 || end >= n_points) return GH_Err_Invalid_Argument;
        end0 = end;
    }
    return end0 == n_points - 1 ? 0 : GH_Err_Invalid_Argument;
}

// Two points a step: the four sums form one vector addition.
void GH_Outline_Translate(const GH_Outline* outline, GH_Pos x_offset, GH_Pos y_offset) {
    if (!outline) return;
    GH_Vector* vec = outline->points;
    const int n_points = outline->n_points;
    int n = 0;
    for (; n + 2 <= n_points; n += 2) {
        vec[n].x = gh_wrap_add(vec[n].x, x_offset);
        vec[n].y = gh_wrap_add(vec[n].y, y_offset);
        vec[n + 1].x = gh_wrap_add(vec[n + 1].x, x_offset);
        vec[n + 1].y = gh_wrap_add(vec[n + 1].y, y_offset);
    }
    if (n < n_points) {
        vec[n].x = gh_wrap_add(vec[n].x, x_offset);
        vec[n].y = gh_wrap_add(vec[n].y, y_offset);
    }
}

void GH_Outline_Transform(const GH_Outline* outline, const GH_Matrix* matrix) {
    if (!outline || !matrix) return;
    for (int n = 0; n < outline->n_points; ++n) GH_Vector_Transform(&outline->points[n], matrix);
}

void GH_Outline_Reverse(GH_Outline* outline) {
    if (!outline) return;
    int first = 0;
    for (int n = 0; n < outline->n_contours; ++n) {
        const int last = outline->contours[n];
        if (last >= outline->n_points) break;
        for (int p = first, q = last; p < q; ++p, --q) {
            std::swap(outline->points[p], outline->points[q]);
            std::swap(outline->tags[p], outline->tags[q]);
        }
        if (last + 1 > first) first = last + 1;
    }
    outline->flags ^= GH_OUTLINE_REVERSE_FILL;
}

void GH_Outline_Get_CBox(const GH_Outline* outline, GH_BBox* acbox) {
    if (!outline || !acbox) return;
    if (outline->n_points <= 0) {
        *acbox = GH_BBox{0, 0, 0, 0};
        return;
    }
    *acbox = gh_points_box_select(suite::cpu_flags())(outline->points, outline->n_points);
}

// Twice the signed area summed in 64 bits: large glyphs would overflow 32-bit products and get
// the wrong orientation.
GH_Orientation GH_Outline_Get_Orientation(GH_Outline* outline) {
    if (!outline || outline->n_points <= 0) return GH_ORIENTATION_FILL_RIGHT;
    if (outline->n_contours <= 0 || !contours_in_range(outline)) return GH_ORIENTATION_NONE;
    int64_t area = 0;
    int first = 0;
    for (int c = 0; c < outline->n_contours; ++c) {
        const int last = outline->contours[c];
        const GH_Vector* prev = &outline->points[last];
        for (int p = first; p <= last; ++p) {
            const GH_Vector* cur = &outline->points[p];
            area += (int64_t{prev->x} + cur->x) * (int64_t{cur->y} - prev->y);
            prev = cur;
        }
        first = last + 1;
    }
    if (area > 0) return GH_ORIENTATION_FILL_LEFT;
    if (area < 0) return GH_ORIENTATION_FILL_RIGHT;
    return GH_ORIENTATION_NONE;
}

GH_Error GH_Outline_Decompose(GH_Outline* outline, const GH_Outline_Funcs* funcs, void* user) {
    if (!outline || !funcs) return GH_Err_Invalid_Argument;
    // The callbacks of a record, called through their pointers.
    struct Calls {
        const GH_Outline_Funcs* f;
        void* user;
        int move_to(const GH_Vector* to) const { return f->move_to(to, user); }
        int line_to(const GH_Vector* to) const { return f->line_to(to, user); }
        int conic_to(const GH_Vector* c, const GH_Vector* to) const {
            return f->conic_to(c, to, user);
        }
        int cubic_to(const GH_Vector* c1, const GH_Vector* c2, const GH_Vector* to) const {
            return f->cubic_to(c1, c2, to, user);
        }
    };
    return gh_outline_walk(*outline, funcs->shift, GH_Vector{funcs->delta, funcs->delta},
                           Calls{funcs, user});
}

GH_Error GH_Outline_Embolden(GH_Outline* outline, GH_Pos strength) {
    return GH_Outline_EmboldenXY(outline, strength, strength);
}

// The corner products are taken in 64 bits so that large glyphs are shifted correctly.
GH_Error GH_Outline_EmboldenXY(GH_Outline* outline, GH_Pos xstrength, GH_Pos ystrength) {
    if (!outline) return GH_Err_Invalid_Argument;
    const int64_t xs = xstrength / 2, ys = ystrength / 2;
    if (xs == 0 && ys == 0) return 0;
    const GH_Orientation orientation = GH_Outline_Get_Orientation(outline);
    if (orientation == GH_ORIENTATION_NONE)
        return outline->n_contours > 0 ? GH_Err_Invalid_Argument : 0;
    GH_Vector* points = outline->points;
    int first = 0;
    for (int c = 0; c < outline->n_contours; ++c) {
        const int last = outline->contours[c];
        GH_Vector in = {gh_wrap_sub(points[first].x, points[last].x),
                        gh_wrap_sub(points[first].y, points[last].y)};
        int64_t l_in = GH_Vector_Length(&in);
        const GH_Vector first_point = points[first];
        GH_Vector cur = points[first];
        for (int i = first; i <= last; ++i) {
            const GH_Vector next = i == last ? first_point : points[i + 1];
            GH_Vector out = {gh_wrap_sub(next.x, cur.x), gh_wrap_sub(next.y, cur.y)};
            const int64_t l_out = GH_Vector_Length(&out);
            const int64_t d = l_in * l_out + int64_t{in.x} * out.x + int64_t{in.y} * out.y;
            int64_t shift_x = 0, shift_y = 0;
            if (l_in * l_out < 16 * d) {
                shift_x = int64_t{in.y} * l_out + int64_t{out.y} * l_in;
                shift_y = int64_t{in.x} * l_out + int64_t{out.x} * l_in;
                int64_t s;
                if (orientation == GH_ORIENTATION_FILL_RIGHT) {
                    shift_x = -shift_x;
                    s = int64_t{in.x} * out.y - int64_t{out.x} * in.y;
                } else {
                    shift_y = -shift_y;
                    s = int64_t{in.y} * out.x - int64_t{in.x} * out.y;
                }
                const int64_t q = std::min(l_in, l_out);
                shift_x =
                    muldiv64(xs, s, q) < d ? muldiv64(shift_x, xs, d) : muldiv64(shift_x, q, s);
                shift_y =
                    muldiv64(ys, s, q) < d ? muldiv64(shift_y, ys, d) : muldiv64(shift_y, q, s);
            }
            points[i].x = static_cast<GH_Pos>(static_cast<uint32_t>(cur.x + xs + shift_x));
            points[i].y = static_cast<GH_Pos>(static_cast<uint32_t>(cur.y + ys + shift_y));
            in = out;
            l_in = l_out;
            cur = next;
        }
        first = last + 1;
    }
    return 0;
}

GH_Error GH_Outline_Render(GH_Library library, GH_Outline* outline, GH_Raster_Params* params) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    if (!outline || !params) return GH_Err_Invalid_Argument;
    params->source = outline;
    GH_Renderer renderer = library->cur_renderer;
    GH_ListNode node = library->renderers.head;
    GH_Error error = GH_Err_Cannot_Render_Glyph;
    bool update = false;
    while (renderer) {
        error = renderer->raster_render ? renderer->raster_render(renderer->raster, params)
                                        : GH_Err_Cannot_Render_Glyph;
        if (error != GH_Err_Cannot_Render_Glyph) break;
        renderer = GH_Lookup_Renderer(library, GH_GLYPH_FORMAT_OUTLINE, &node);
        update = true;
    }
    if (!error && update && renderer) GH_Set_Renderer(library, renderer, 0, nullptr);
    return error;
}

GH_Error GH_Outline_Get_Bitmap(GH_Library library, GH_Outline* outline, const GH_Bitmap* abitmap) {
    if (!abitmap) return GH_Err_Invalid_Argument;
    GH_Raster_Params params;
    std::memset(&params, 0, sizeof(params));
    params.target = abitmap;
    if (abitmap->pixel_mode == GH_PIXEL_MODE_GRAY || abitmap->pixel_mode == GH_PIXEL_MODE_LCD ||
        abitmap->pixel_mode == GH_PIXEL_MODE_LCD_V)
        params.flags = GH_RASTER_FLAG_AA;
    return GH_Outline_Render(library, outline, &params);
}

}  // extern "C"
