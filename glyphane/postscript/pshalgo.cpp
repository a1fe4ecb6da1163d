// PostScript hinter fitting: aligns the recorded stems to the blue zones and the pixel grid,
// then moves every outline point with the stems it lies on or between.
#include <cstdlib>
#include <cstring>

#include "postscript/pshinter.h"

namespace {

// Stem flags. The first two are copied from the recorded stems, so their values must match the
// recorder's; the other two are set and read here.
enum : uint32_t {
    kHintGhost = 1,
    kHintBottom = 2,
    kHintActive = 4,
    kHintFitted = 8,
};

// Point flags kept in PSH_Point::flags. They describe the shape of the contour, so they are worked
// out once and survive from the x pass to the y pass.
enum : uint32_t { kPointOff = 1, kPointSmooth = 2, kPointInflex = 4 };

// Point flags kept in PSH_Point::flags2. They depend on the dimension being fitted and are reset
// by psh_glyph_load_points at the start of each pass.
enum : uint32_t {
    kPointStrong = 0x10,
    kPointFitted = 0x20,
    kPointExtremum = 0x40,
    kPointPosFlow = 0x80,
    kPointNegFlow = 0x100,
    kPointEdgeMin = 0x200,
    kPointEdgeMax = 0x400,
};

// Opposite directions are negatives of each other, so a test for either way along an axis compares
// with d and -d. kDirNone is 4 so that it equals neither an axis value nor its negative.
enum : int8_t { kDirNone = 4, kDirRight = 2, kDirLeft = -2, kDirUp = -1, kDirDown = 1 };

// A stem along one dimension. org_pos and org_len are in the units of the recorded stems; cur_pos
// and cur_len are the fitted values in 64ths of a pixel, valid once kHintFitted is set.
struct PSH_Hint {
    int32_t org_pos;
    int32_t org_len;
    GH_Pos cur_pos;
    GH_Pos cur_len;
    uint32_t flags;
    // An overlapping stem recorded earlier, or null. Since a link points to an earlier record,
    // chains of parents cannot form a loop.
    PSH_Hint* parent;
    int32_t order;
};

// The stems of one dimension. The table owns hints and sort and borrows hint_masks, which must
// outlive it. num_hints counts the stems now listed in sort, while max_hints is the size of the
// hints array.
struct PSH_Hint_Table {
    uint32_t max_hints;
    uint32_t num_hints;
    PSH_Hint* hints;
    PSH_Hint** sort;  // active hints; the second half is scratch for fitting parents first
    const PS_Mask_Table* hint_masks;
    uint32_t num_points;  // of the outline, which the masks divide among themselves
    bool replaced;        // more than one mask holds points: a parent must share one of them
};

// An outline point during fitting. u is the coordinate along the dimension being fitted and v the
// other one, so the same code serves x and y; cur_u receives the result.
struct PSH_Point {
    PSH_Point* prev;
    PSH_Point* next;
    uint32_t contour;
    // Holds kPointOff, kPointSmooth and kPointInflex; the next field holds the per-dimension
    // flags, so the two must not be mixed.
    uint32_t flags;
    uint32_t flags2;
    int8_t dir_in;
    int8_t dir_out;
    // The stem this point lies on or in, null when there is none. Without an edge flag in flags2
    // the point is placed by its offset inside the stem.
    PSH_Hint* hint;
    GH_Pos org_u;
    GH_Pos org_v;
    GH_Pos cur_u;
    GH_Pos org_x;  // the outline's coordinates before fitting
    GH_Pos org_y;
};

// A closed ring of points linked through prev and next. An empty contour has a null start and a
// count of 0, so count is tested before start is followed.
struct PSH_Contour {
    PSH_Point* start;
    uint32_t count;
};

// Working state for fitting one outline. It owns the points, the contours and both hint tables;
// the outline and the globals belong to the caller. Index 0 of hint_tables is x, index 1 is y.
struct PSH_Glyph {
    uint32_t num_points;
    uint32_t num_contours;
    PSH_Point* points;
    PSH_Contour* contours;
    GH_Memory memory;
    GH_Outline* outline;
    PSH_Globals globals;
    PSH_Hint_Table hint_tables[2];
    bool do_horz_hints;
    bool do_vert_hints;
    bool do_horz_snapping;
    bool do_vert_snapping;
    bool do_stem_adjust;
};

// Rounds down to a whole pixel by clearing the low six bits. This goes toward minus infinity for
// negative values too: 70 gives 64 and -10 gives -64.
GH_Pos floor64(GH_Pos v) {
    return static_cast<GH_Pos>(static_cast<uint32_t>(v) & ~63u);
}

// Classifies a vector as horizontal or vertical when one component is more than 12 times the
// other. For dx 120 and dy 9, 108 is below 120, so it is kDirRight; dy 10 gives kDirNone. A zero
// vector gives kDirNone as well. The 64-bit inputs keep the products from overflowing.
int8_t direction_of(int64_t dx, int64_t dy) {
    const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    if (ay * 12 < ax) return dx >= 0 ? kDirRight : kDirLeft;
    if (ax * 12 < ay) return dy >= 0 ? kDirUp : kDirDown;
    return kDirNone;
}

// True when d runs along the axis in either sense; kDirNone matches no axis.
bool dir_matches(int8_t d, int8_t axis) {
    return d == axis || d == -axis;
}

// ---------------------------------------------------------------------------------------------
// Hint tables

void psh_hint_table_done(PSH_Hint_Table* table, GH_Memory memory) {
    gh_free_ptr(memory, table->hints);
    gh_free_ptr(memory, table->sort);
    table->max_hints = table->num_hints = 0;
}

// Bits are stored from the top of each byte: bit 10 is mask 0x20 of byte 1. An index at or past
// num_bits reads as clear, which lets callers ask about a stem that a shorter mask does not
// mention.
bool mask_has_bit(const PS_Mask* mask, uint32_t i) {
    return i < mask->num_bits && (mask->bytes[i >> 3] & (0x80 >> (i & 7)));
}

// Calls f with the index of each set bit in ascending order, so stems are visited in the order
// they were recorded.
template <typename F>
void for_each_bit(const PS_Mask* mask, F f) {
    for (uint32_t i = 0; i < mask->num_bits; ++i)
        if (mask_has_bit(mask, i)) f(i);
}

// Clamps the end point of a mask to the outline, so that point ranges built from it stay inside
// the points array.
uint32_t mask_end(const PS_Mask_Table* masks, uint32_t k, uint32_t num_points) {
    return masks->masks[k].end_point < num_points ? masks->masks[k].end_point : num_points;
}

// Mask k holds the points from the previous mask's end up to its own.
bool mask_holds_points(const PS_Mask_Table* masks, uint32_t k, uint32_t num_points) {
    // A mask that ends where the previous one ended holds no point. With ends 5, 5 and 12, mask 0
    // holds points 0 to 4, mask 1 none and mask 2 points 5 to 11.
    return mask_end(masks, k, num_points) > (k ? mask_end(masks, k - 1, num_points) : 0);
}

// Whether two stems are active together for some outline point.
bool psh_hint_table_together(const PSH_Hint_Table* table, uint32_t a, uint32_t b) {
    const PS_Mask_Table* masks = table->hint_masks;
    for (uint32_t k = 0; k < masks->num_masks; ++k)
        if (mask_has_bit(&masks->masks[k], a) && mask_has_bit(&masks->masks[k], b) &&
            mask_holds_points(masks, k, table->num_points))
            return true;
    return false;
}

// Appends a stem to sort and picks as its parent the first stem already listed that overlaps it.
// The order of the calls therefore decides which stem of an overlapping pair leads and which
// follows.
void psh_hint_table_record(PSH_Hint_Table* table, uint32_t index) {
    if (index >= table->max_hints) return;
    PSH_Hint* hint = &table->hints[index];
    // Several masks may name the same stem. Recording it once keeps sort within its count and
    // stops a stem from finding itself as its parent.
    if (hint->flags & kHintActive) return;
    hint->flags |= kHintActive;
    hint->parent = nullptr;
    for (uint32_t i = 0; i < table->num_hints; ++i) {
        PSH_Hint* other = table->sort[i];
        // The ranges are closed, so stems that just touch, such as 100 to 120 and 120 to 140,
        // count as overlapping. When the masks replace one another, the two stems must also be
        // active together for some point.
        if (hint->org_pos + hint->org_len >= other->org_pos &&
            other->org_pos + other->org_len >= hint->org_pos &&
            (!table->replaced ||
             psh_hint_table_together(table, index, static_cast<uint32_t>(other - table->hints)))) {
            hint->parent = other;
            break;
        }
    }
    table->sort[table->num_hints++] = hint;
}

// Copies the recorded stems and links parents. On failure the arrays allocated so far stay in the
// table, and the caller releases them through psh_hint_table_done.
GH_Error psh_hint_table_init(PSH_Hint_Table* table, const PS_Hint_Table* stems,
                             const PS_Mask_Table* masks, uint32_t num_points, GH_Memory memory) {
    const uint32_t count = stems->num_hints;
    GH_Error error = 0;
    table->hints = gh_new_array<PSH_Hint>(memory, count, &error);
    // Twice the stem count: the first half lists stems, the second is the scratch stack of
    // psh_hint_align.
    if (!error)
        table->sort = gh_new_array<PSH_Hint*>(memory, 2 * static_cast<ptrdiff_t>(count), &error);
    if (error) return error;
    table->max_hints = count;
    table->num_hints = 0;
    table->hint_masks = masks;
    table->num_points = num_points;
    // Masks that hold no point are not counted. With a single holding mask there is no
    // replacement, and overlap alone is enough to make a parent. This must be settled before any
    // stem is recorded.
    uint32_t holding = 0;
    for (uint32_t k = 0; k < masks->num_masks; ++k)
        if (mask_holds_points(masks, k, num_points)) ++holding;
    table->replaced = holding > 1;
    for (uint32_t i = 0; i < count; ++i) {
        table->hints[i].org_pos = stems->hints[i].pos;
        table->hints[i].org_len = stems->hints[i].len;
        table->hints[i].flags = stems->hints[i].flags & (kHintGhost | kHintBottom);
    }
    for (uint32_t m = 0; m < masks->num_masks; ++m)
        for_each_bit(&masks->masks[m], [&](uint32_t bit) { psh_hint_table_record(table, bit); });
    // Stems that no mask names are recorded last, so that they are in the table too and can follow
    // an overlapping stem from a mask.
    if (table->num_hints < table->max_hints)
        for (uint32_t i = 0; i < count; ++i) psh_hint_table_record(table, i);
    return 0;
}

// Makes the stems of one mask the active ones and lists them by position in the first half of
// sort. That overwrites the recording order, which is no longer needed once the parents are
// linked. Fitted positions are untouched.
void psh_hint_table_activate_mask(PSH_Hint_Table* table, const PS_Mask* mask) {
    for (uint32_t i = 0; i < table->max_hints; ++i) {
        table->hints[i].flags &= ~kHintActive;
        table->hints[i].order = -1;
    }
    uint32_t count = 0;
    for_each_bit(mask, [&](uint32_t bit) {
        // A mask may have more bits than there are stems; the surplus bits are ignored.
        if (bit >= table->max_hints) return;
        PSH_Hint* hint = &table->hints[bit];
        if (hint->flags & kHintActive) return;
        hint->flags |= kHintActive;
        table->sort[count++] = hint;
    });
    table->num_hints = count;
    // Insertion sort by position: linear for the usual, already sorted stems.
    for (uint32_t i = 1; i < count; ++i) {
        PSH_Hint* hint = table->sort[i];
        uint32_t j = i;
        // With >= a stem is moved in front of an earlier one at the same position, so among equal
        // positions the stem with the higher index comes first and is the first one the edge
        // search sees.
        while (j > 0 && table->sort[j - 1]->org_pos >= hint->org_pos) {
            table->sort[j] = table->sort[j - 1];
            --j;
        }
        table->sort[j] = hint;
    }
}

// ---------------------------------------------------------------------------------------------
// Stem fitting

// Fits one hint whose parent, if any, is fitted already.
void psh_hint_align_one(PSH_Hint* hint, PSH_Globals globals, uint32_t dimension,
                        const PSH_Glyph* glyph) {
    const PSH_Dimension* dim = &globals->dimension[dimension];
    const GH_Fixed scale = dim->scale_mult;
    const GH_Pos delta = dim->scale_delta;
    // From here on lengths and positions are in 64ths of a pixel, while org_pos and org_len keep
    // the units of the blue zone org values.
    GH_Pos pos = GH_MulFix(hint->org_pos, scale) + delta;
    GH_Pos len = GH_MulFix(hint->org_len, scale);
    const bool do_hints = dimension == 0 ? glyph->do_horz_hints : glyph->do_vert_hints;
    if (!do_hints) {
        hint->cur_pos = pos;
        hint->cur_len = len;
        hint->flags |= kHintFitted;
        return;
    }
    const bool snapping = dimension == 0 ? glyph->do_horz_snapping : glyph->do_vert_snapping;
    hint->cur_len = len;
    const GH_Pos fit_len = len;

    // Blue zones take part in the y dimension alone. An edge caught by a zone is placed at the
    // zone's reference, which takes precedence over the parent and over grid rounding.
    bool top_aligned = false, bottom_aligned = false;
    GH_Pos align_top = 0, align_bottom = 0;
    if (dimension == 1) {
        const PSH_Blues* blues = &globals->blues;
        const int64_t fuzz = blues->blue_fuzz;
        // The edges are formed in 64 bits because a position plus a length could overflow 32.
        const int64_t top = static_cast<int64_t>(hint->org_pos) + hint->org_len;
        const int64_t bottom = hint->org_pos;
        for (uint32_t i = 0; i < blues->normal_top.count; ++i) {
            const PSH_Blue_Zone* z = &blues->normal_top.zones[i];
            const int64_t d = top - z->org_bottom;
            // The stem top lies below this zone by more than the fuzz. Stopping here relies on the
            // top zones being in ascending order, so that the later ones are higher still.
            if (d < -fuzz) break;
            if (top <= z->org_top + fuzz) {
                // An overshoot is flattened if it is small or overshoots are off. For a zone from
                // 700 to 715 and a stem top at 712, d is 12: the top is aligned when
                // blue_threshold is 12 or more, otherwise it stays free.
                if (blues->no_overshoots || d <= blues->blue_threshold) {
                    top_aligned = true;
                    align_top = z->cur_ref;
                }
                // The first zone that contains the edge decides, even when its overshoot is kept.
                break;
            }
        }
        // The mirror image for bottom edges: the zones are walked from the highest down, and d is
        // the distance of the stem bottom below the zone's top. The threshold test is strict here,
        // unlike the one for top zones.
        for (uint32_t i = blues->normal_bottom.count; i-- > 0;) {
            const PSH_Blue_Zone* z = &blues->normal_bottom.zones[i];
            const int64_t d = z->org_top - bottom;
            if (d < -fuzz) break;
            if (bottom >= z->org_bottom - fuzz) {
                if (blues->no_overshoots || d < blues->blue_threshold) {
                    bottom_aligned = true;
                    align_bottom = z->cur_ref;
                }
                break;
            }
        }
    }

    // With both edges in zones the length becomes the distance between the two references. With
    // one edge caught, the stem keeps its scaled length and extends from that edge.
    if (top_aligned && bottom_aligned) {
        hint->cur_pos = align_bottom;
        hint->cur_len = align_top - align_bottom;
    } else if (top_aligned) {
        hint->cur_pos = align_top - fit_len;
    } else if (bottom_aligned) {
        hint->cur_pos = align_bottom;
    } else {
        const PSH_Hint* parent = hint->parent;
        // A child keeps the scaled distance between its centre and the parent's, measured from the
        // parent's fitted centre. With a scale of one half, centres 70 units apart and a parent
        // centre fitted at 64, the child's centre is 99; a length of 10 puts its start at 94.
        if (parent) {
            const GH_Pos par_org_center = parent->org_pos + (parent->org_len >> 1);
            const GH_Pos par_cur_center = parent->cur_pos + (parent->cur_len >> 1);
            const GH_Pos cur_org_center = hint->org_pos + (hint->org_len >> 1);
            const GH_Pos cur_delta = GH_MulFix(cur_org_center - par_org_center, scale);
            pos = par_cur_center + cur_delta - (len >> 1);
        }
        if (glyph->do_stem_adjust) {
            if (len <= 64) {
                // A stem of half a pixel to one pixel becomes one full pixel, namely the pixel
                // that contains its centre. For pos 50 and len 40 the centre is 70, so pos becomes
                // 64 and len 64.
                if (len >= 32) {
                    pos = floor64(pos + (len >> 1));
                    len = 64;
                } else if (len > 0) {
                    // A stem thinner than half a pixel keeps its width. Its start takes the
                    // rounded value of whichever edge would move less.
                    const GH_Pos left = psh_grid(pos), right = psh_grid(pos + len);
                    pos = std::abs(left - pos) <= std::abs(right - (pos + len)) ? left : right;
                } else {
                    pos = psh_grid(pos);
                }
            } else {
                // A length within 40/64 of a pixel of the first standard width takes that width,
                // so that similar stems look alike, but no less than 48. With a width of 70, a
                // length of 100 becomes 70.
                if (dim->stdw.count > 0) {
                    const GH_Pos w = dim->stdw.widths[0].cur;
                    if (std::abs(len - w) < 40) len = w < 48 ? 48 : w;
                }
                // Below three pixels the fraction is pulled to 10 or 54 instead of being rounded
                // away. A length of 150 has fraction 22 and becomes 138; 170 has fraction 42 and
                // becomes 182. Fractions under 10 or from 54 up are kept.
                if (len < 192) {
                    const GH_Pos f = len & 63;
                    if (f >= 10 && f < 32)
                        len = floor64(len) + 10;
                    else if (f >= 32 && f < 54)
                        len = floor64(len) + 54;
                } else {
                    len = psh_grid(len);
                }
            }
        }
        // Shifts the whole stem so that one edge meets the grid, choosing the edge with the
        // smaller move; on a tie it is the lower one.
        const GH_Pos dl = psh_grid(pos) - pos, dr = psh_grid(pos + len) - (pos + len);
        hint->cur_pos = std::abs(dl) <= std::abs(dr) ? pos + dl : pos + dr;
        hint->cur_len = len;
    }

    // Snapping makes the length a whole number of pixels, at least one, on top of the fitting
    // above. An edge held by a zone stays put and the other edge moves. A stem with both edges in
    // zones is left as it is.
    if (snapping) {
        len = hint->cur_len;
        len = len < 64 ? 64 : psh_grid(len);
        if (top_aligned && !bottom_aligned) {
            hint->cur_pos = align_top - len;
            hint->cur_len = len;
        } else if (bottom_aligned && !top_aligned) {
            hint->cur_len = len;
        } else if (!top_aligned && !bottom_aligned) {
            hint->cur_len = len;
            const GH_Pos half = len >> 1;
            // len is a multiple of 64 here, so this bit tells an odd pixel count. An odd stem is
            // centred on a pixel centre and an even one on a grid line, which puts both edges on
            // the grid. For pos 50 and len 192 the centre is 146, and the new pos is 128 + 32 - 96
            // = 64.
            if (len & 64)
                hint->cur_pos = floor64(hint->cur_pos + half) + 32 - half;
            else
                hint->cur_pos = psh_grid(hint->cur_pos + half) - half;
        }
    }
    // Marks cur_pos and cur_len as final, which stops psh_hint_align from fitting the stem again
    // when one of its children is reached.
    hint->flags |= kHintFitted;
}

// Fits a hint after its unfitted parents, outermost first, without recursion.
void psh_hint_align(PSH_Hint* hint, PSH_Hint** scratch, PSH_Globals globals, uint32_t dimension,
                    const PSH_Glyph* glyph) {
    // Stacks the stem and its unfitted ancestors, then fits them from the top of the stack down,
    // so a parent is final before its child reads it. Chains hold distinct stems of one table, so
    // max_hints entries of scratch are enough.
    uint32_t depth = 0;
    for (PSH_Hint* h = hint; h && !(h->flags & kHintFitted); h = h->parent) scratch[depth++] = h;
    while (depth > 0) psh_hint_align_one(scratch[--depth], globals, dimension, glyph);
}

// ---------------------------------------------------------------------------------------------
// Glyph set-up

void psh_glyph_done(PSH_Glyph* glyph) {
    psh_hint_table_done(&glyph->hint_tables[0], glyph->memory);
    psh_hint_table_done(&glyph->hint_tables[1], glyph->memory);
    gh_free_ptr(glyph->memory, glyph->points);
    gh_free_ptr(glyph->memory, glyph->contours);
}

// Compares the coordinates saved before fitting, so the result does not depend on the pass.
bool same_position(const PSH_Point* a, const PSH_Point* b) {
    return a->org_x == b->org_x && a->org_y == b->org_y;
}

// The sign tells which way the path a, b, c bends; 0 means the three points are in line.
int turn(const PSH_Point* a, const PSH_Point* b, const PSH_Point* c) {
    return gh_corner_orientation(b->org_x - a->org_x, b->org_y - a->org_y, c->org_x - b->org_x,
                                 c->org_y - b->org_y);
}

// Marks the segments between turns of opposite sign.
void psh_glyph_compute_inflections(PSH_Glyph* glyph) {
    for (uint32_t c = 0; c < glyph->num_contours; ++c) {
        const PSH_Contour* contour = &glyph->contours[c];
        // A closed contour of three points or fewer bends one way throughout, so it has no
        // inflection.
        if (contour->count < 4) continue;
        PSH_Point* first = contour->start;
        PSH_Point* start = first;
        PSH_Point* end = first->next;
        // Finds the first point that differs from the start. If the walk comes back round, the
        // whole contour sits on one spot and is skipped.
        while (same_position(end, start)) {
            end = end->next;
            if (end == first) break;
        }
        if (end == first) continue;
        // Back the start up over collinear or repeated points.
        int orient = 0;
        PSH_Point* before = start;
        bool wrapped = false;
        for (;;) {
            PSH_Point* prev = before->prev;
            if (!same_position(prev, before)) {
                orient =
                    gh_corner_orientation(before->org_x - prev->org_x, before->org_y - prev->org_y,
                                          end->org_x - before->org_x, end->org_y - before->org_y);
                if (orient) break;
            }
            before = prev;
            // Back at the start without a single bend: the contour is one straight line, and there
            // is no orientation to compare with.
            if (before == start) {
                wrapped = true;
                break;
            }
        }
        if (wrapped) continue;
        // The corner reached by walking back has a known orientation. It begins the forward walk
        // and also marks where that walk ends.
        PSH_Point* const ref = before;
        start = before;
        uint32_t steps = 0;
        // A bound on the forward walk, so that it ends even if start and end step over ref without
        // landing on it.
        const uint32_t limit = 2 * contour->count + 2;
        for (;;) {
            PSH_Point* next;
            int t = 0;
            bool done = false;
            // Moves end forward over repeated and collinear points until the path from start
            // through end really bends.
            for (;;) {
                next = end->next;
                if (!same_position(next, end)) {
                    t = turn(start, end, next);
                    if (t) break;
                }
                end = next;
                if (end == ref || ++steps > limit) {
                    done = true;
                    break;
                }
            }
            if (done) break;
            // The bend at end is opposite to the one at start, as in the middle of an S, so the
            // points from start to end, both included, are marked.
            if ((t < 0) != (orient < 0))
                for (PSH_Point* p = start;; p = p->next) {
                    p->flags |= kPointInflex;
                    if (p == end) break;
                }
            // The segment slides on: the old end becomes the new start, and its bend is what the
            // next corner is compared with.
            orient = t;
            start = end;
            end = next;
            if (start == ref || end == ref || ++steps > limit) break;
        }
    }
}

GH_Error psh_glyph_init(PSH_Glyph* glyph, GH_Outline* outline, const PS_Hints ps_hints,
                        PSH_Globals globals, GH_Memory memory) {
    // Zeroing first makes every pointer null, so psh_glyph_done can be called after any early
    // return below.
    std::memset(glyph, 0, sizeof(*glyph));
    glyph->memory = memory;
    glyph->outline = outline;
    glyph->globals = globals;
    glyph->num_points = static_cast<uint32_t>(outline->n_points);
    glyph->num_contours = static_cast<uint32_t>(outline->n_contours);
    GH_Error error = 0;
    glyph->points = gh_new_array<PSH_Point>(memory, glyph->num_points, &error);
    if (!error) glyph->contours = gh_new_array<PSH_Contour>(memory, glyph->num_contours, &error);
    if (error) return error;

    uint32_t first = 0;
    for (uint32_t c = 0; c < glyph->num_contours; ++c) {
        // End indices come from the outline and are clamped to its last point. An end before
        // first, including a negative one, gives an empty contour and leaves first where it was.
        int32_t last = outline->contours[c];
        if (last >= static_cast<int32_t>(glyph->num_points))
            last = static_cast<int32_t>(glyph->num_points) - 1;
        const uint32_t count =
            last >= static_cast<int32_t>(first) ? static_cast<uint32_t>(last) + 1 - first : 0;
        glyph->contours[c].start = count ? &glyph->points[first] : nullptr;
        glyph->contours[c].count = count;
        for (uint32_t i = 0; i < count; ++i) {
            PSH_Point* p = &glyph->points[first + i];
            p->contour = c;
            // Index arithmetic modulo count closes the ring: in a contour of four points, point 0
            // has point 3 as prev, and point 3 has point 0 as next. A single point links to
            // itself.
            p->prev = &glyph->points[first + (i + count - 1) % count];
            p->next = &glyph->points[first + (i + 1) % count];
        }
        first += count;
    }
    for (uint32_t i = 0; i < glyph->num_points; ++i) {
        PSH_Point* p = &glyph->points[i];
        p->org_x = outline->points[i].x;
        p->org_y = outline->points[i].y;
    }
    // A separate loop, because the directions read the neighbours' coordinates and the loop above
    // must have stored all of them first.
    for (uint32_t i = 0; i < glyph->num_points; ++i) {
        PSH_Point* p = &glyph->points[i];
        if (!p->next) {  // a point outside every contour stays where it is
            p->prev = p->next = p;
        }
        if (GH_CURVE_TAG(outline->tags[i]) != GH_CURVE_TAG_ON) p->flags |= kPointOff;
        const int64_t in_x = static_cast<int64_t>(p->org_x) - p->prev->org_x;
        const int64_t in_y = static_cast<int64_t>(p->org_y) - p->prev->org_y;
        const int64_t out_x = static_cast<int64_t>(p->next->org_x) - p->org_x;
        const int64_t out_y = static_cast<int64_t>(p->next->org_y) - p->org_y;
        p->dir_in = direction_of(in_x, in_y);
        p->dir_out = direction_of(out_x, out_y);
        // Off-curve points count as smooth. An on-curve point is smooth when it goes on in the
        // same axis direction, or when both directions are oblique and the corner is flat.
        if (p->flags & kPointOff) {
            p->flags |= kPointSmooth;
        } else if (p->dir_in == p->dir_out) {
            if (p->dir_in != kDirNone ||
                gh_corner_is_flat(static_cast<GH_Pos>(in_x), static_cast<GH_Pos>(in_y),
                                  static_cast<GH_Pos>(out_x), static_cast<GH_Pos>(out_y)))
                p->flags |= kPointSmooth;
        }
        p->org_u = p->org_x;
        p->org_v = p->org_y;
    }
    psh_glyph_compute_inflections(glyph);
    for (uint32_t d = 0; d < 2; ++d) {
        error = psh_hint_table_init(&glyph->hint_tables[d], &ps_hints->dimension[d].hints,
                                    &ps_hints->dimension[d].masks, glyph->num_points, memory);
        if (error) return error;
    }
    return 0;
}

// Starts a pass: u becomes x or y, and the flags and stem links of the previous pass are dropped.
// In the y pass v is the x already fitted, since the x pass has written its result to the outline.
void psh_glyph_load_points(PSH_Glyph* glyph, uint32_t dimension) {
    const GH_Vector* v = glyph->outline->points;
    for (uint32_t i = 0; i < glyph->num_points; ++i) {
        PSH_Point* p = &glyph->points[i];
        p->flags2 = 0;
        p->hint = nullptr;
        p->org_u = dimension == 0 ? v[i].x : v[i].y;
        p->org_v = dimension == 0 ? v[i].y : v[i].x;
    }
}

// Finds local minima and maxima of u, then the direction in which the contour passes through them.
// Needs org_u and org_v loaded for the current dimension.
void psh_glyph_compute_extrema(PSH_Glyph* glyph) {
    for (uint32_t c = 0; c < glyph->num_contours; ++c) {
        const PSH_Contour* contour = &glyph->contours[c];
        if (contour->count == 0) continue;
        PSH_Point* first = contour->start;
        // Runs of equal u are treated as one unit. This backs up to the point before the run that
        // contains first, so the walk starts at the beginning of a run and does not split one.
        PSH_Point* before = first->prev;
        while (before != first && before->org_u == first->org_u) before = before->prev;
        if (before == first) continue;  // the contour is flat in this dimension
        PSH_Point* const start = before->next;
        PSH_Point* point = start;
        for (;;) {
            PSH_Point* after = point->next;
            while (after != start && after->org_u == point->org_u) after = after->next;
            const bool below = before->org_u < point->org_u && after->org_u < point->org_u;
            const bool above = before->org_u > point->org_u && after->org_u > point->org_u;
            // A run is an extremum when both neighbours lie on the same side of it, and then each
            // of its points is marked, not just the ends.
            if (below || above)
                for (PSH_Point* p = point; p != after; p = p->next) p->flags2 |= kPointExtremum;
            if (after == start) break;
            before = after->prev;
            point = after;
        }
    }
    for (uint32_t i = 0; i < glyph->num_points; ++i) {
        PSH_Point* p = &glyph->points[i];
        if (!(p->flags2 & kPointExtremum)) continue;
        // The flow compares v with the nearest points before and after that differ in v. If no
        // point differs, the search returns to p and neither flag is set.
        PSH_Point* b = p->prev;
        while (b != p && b->org_v == p->org_v) b = b->prev;
        PSH_Point* a = p->next;
        while (a != p && a->org_v == p->org_v) a = a->next;
        if (b->org_v < p->org_v && a->org_v > p->org_v)
            p->flags2 |= kPointPosFlow;
        else if (b->org_v > p->org_v && a->org_v < p->org_v)
            p->flags2 |= kPointNegFlow;
    }
}

// ---------------------------------------------------------------------------------------------
// Strong points: points on a stem edge

PSH_Hint* find_edge(const PSH_Hint_Table* table, GH_Pos u, int32_t threshold, bool high) {
    for (uint32_t i = 0; i < table->num_hints; ++i) {
        PSH_Hint* h = table->sort[i];
        const int64_t edge = high ? static_cast<int64_t>(h->org_pos) + h->org_len : h->org_pos;
        const int64_t d = u - edge;
        if ((d < 0 ? -d : d) < threshold) return h;
    }
    return nullptr;
}

// Ties a point to a stem edge; psh_glyph_position_strong_points later places it exactly on that
// fitted edge.
void attach(PSH_Point* p, PSH_Hint* hint, bool high) {
    p->hint = hint;
    p->flags2 |= kPointStrong | (high ? kPointEdgeMax : kPointEdgeMin);
}

// Ties points to the active stems of the table, so psh_hint_table_activate_mask must run first. A
// point on a segment parallel to the stem is matched by direction, other extrema by their flow.
void psh_hint_table_find_strong_points(const PSH_Hint_Table* table, PSH_Point* points,
                                       uint32_t count, int32_t threshold, int8_t major) {
    if (table->num_hints == 0) return;
    const bool horizontal = major == kDirRight;
    for (uint32_t i = 0; i < count; ++i) {
        PSH_Point* p = &points[i];
        if (p->flags2 & kPointStrong) continue;
        int8_t d = kDirNone;
        if (dir_matches(p->dir_in, major))
            d = p->dir_in;
        else if (dir_matches(p->dir_out, major))
            d = p->dir_out;
        if (d == major || d == -major) {
            // The running direction picks the edge: along major means the low edge and against it
            // the high edge. In y, a segment going right is sought at the bottom of a stem and one
            // going left at the top.
            const bool high = d != major;
            if (PSH_Hint* h = find_edge(table, p->org_u, threshold, high)) attach(p, h, high);
        } else if (p->flags2 & kPointExtremum) {
            // For extrema the flow replaces the direction. Going right is positive flow in x,
            // while going down is negative flow in y, which is why the two flags swap between
            // dimensions.
            const uint32_t low_flow = horizontal ? kPointPosFlow : kPointNegFlow;
            const uint32_t high_flow = horizontal ? kPointNegFlow : kPointPosFlow;
            if (p->flags2 & low_flow) {
                if (PSH_Hint* h = find_edge(table, p->org_u, threshold, false)) attach(p, h, false);
            } else if (p->flags2 & high_flow) {
                if (PSH_Hint* h = find_edge(table, p->org_u, threshold, true)) attach(p, h, true);
            }
            // An extremum near no matching edge is tied to the first stem that contains it. It is
            // not marked strong yet, so a later pass with another mask can still tie it to an
            // edge.
            if (!p->hint)
                for (uint32_t k = 0; k < table->num_hints; ++k) {
                    PSH_Hint* h = table->sort[k];
                    if (h->org_pos <= p->org_u &&
                        static_cast<int64_t>(p->org_u) <=
                            static_cast<int64_t>(h->org_pos) + h->org_len) {
                        p->hint = h;
                        break;
                    }
                }
        }
    }
}

void psh_glyph_find_strong_points(PSH_Glyph* glyph, uint32_t dimension) {
    PSH_Hint_Table* table = &glyph->hint_tables[dimension];
    const PS_Mask_Table* masks = table->hint_masks;
    const GH_Fixed scale = glyph->globals->dimension[dimension].scale_mult;
    // Half a pixel turned back into unscaled units, at most 30. At a scale of 0x20000 (2.0) it is
    // 16 units; at 0x8000 it would be 64 and is capped at 30.
    int32_t threshold = scale ? GH_DivFix(32, scale) : 30;
    if (threshold > 30) threshold = 30;
    const int8_t major = dimension == 0 ? kDirDown : kDirRight;
    const uint32_t n = glyph->num_points;
    if (masks && masks->num_masks > 1) {
        // Each later mask is applied to its own range of points first. Points it ties to an edge
        // are then skipped below, where mask 0 runs over the whole outline.
        for (uint32_t k = 1; k < masks->num_masks; ++k) {
            if (!mask_holds_points(masks, k, n)) continue;
            const uint32_t first = mask_end(masks, k - 1, n);
            psh_hint_table_activate_mask(table, &masks->masks[k]);
            psh_hint_table_find_strong_points(table, glyph->points + first,
                                              mask_end(masks, k, n) - first, threshold, major);
        }
    }
    if (masks && masks->num_masks > 0) {
        psh_hint_table_activate_mask(table, &masks->masks[0]);
        psh_hint_table_find_strong_points(table, glyph->points, n, threshold, major);
    }
    // Points tied to the inside of a stem become strong here, after the last mask has had its
    // turn.
    for (uint32_t i = 0; i < n; ++i)
        if (glyph->points[i].hint) glyph->points[i].flags2 |= kPointStrong;
}

// Aligns the points that no stem caught and that have a horizontal segment on either side. Runs
// for y, after the strong points are found and before the interpolation that relies on them.
void psh_glyph_find_blue_points(PSH_Glyph* glyph) {
    const PSH_Blues* blues = &glyph->globals->blues;
    const int64_t fuzz = blues->blue_fuzz;
    for (uint32_t i = 0; i < glyph->num_points; ++i) {
        PSH_Point* p = &glyph->points[i];
        if (p->flags2 & kPointStrong) continue;
        if (!dir_matches(p->dir_in, kDirRight) && !dir_matches(p->dir_out, kDirRight)) continue;
        const int64_t y = p->org_u;
        // The loop goes on after a match, so a later matching zone replaces an earlier one, and a
        // bottom zone below replaces a top zone. The break on d relies on ascending zones, as in
        // the stem fitting.
        for (uint32_t k = 0; k < blues->normal_top.count; ++k) {
            const PSH_Blue_Zone* z = &blues->normal_top.zones[k];
            const int64_t d = y - z->org_bottom;
            if (d < -fuzz) break;
            if (y <= z->org_top + fuzz && (blues->no_overshoots || d <= blues->blue_threshold)) {
                p->cur_u = z->cur_bottom;
                p->flags2 |= kPointStrong | kPointFitted;
            }
        }
        for (uint32_t k = blues->normal_bottom.count; k-- > 0;) {
            const PSH_Blue_Zone* z = &blues->normal_bottom.zones[k];
            const int64_t d = z->org_top - y;
            if (d < -fuzz) break;
            if (y >= z->org_bottom - fuzz && (blues->no_overshoots || d < blues->blue_threshold)) {
                p->cur_u = z->cur_top;
                p->flags2 |= kPointStrong | kPointFitted;
            }
        }
    }
}

// Gives each point tied to a stem its fitted coordinate. The stems must be fitted by now. Blue
// points have no stem and keep the value they were given.
void psh_glyph_position_strong_points(PSH_Glyph* glyph, GH_Fixed scale) {
    for (uint32_t i = 0; i < glyph->num_points; ++i) {
        PSH_Point* p = &glyph->points[i];
        const PSH_Hint* h = p->hint;
        if (!h) continue;
        if (p->flags2 & kPointEdgeMin) {
            p->cur_u = h->cur_pos;
        } else if (p->flags2 & kPointEdgeMax) {
            p->cur_u = h->cur_pos + h->cur_len;
        } else {
            // Inside the stem the offset is stretched with it: 10 units into a stem of 40 fitted
            // to 64 gives cur_pos + 16. Outside, the distance to the nearer edge is scaled
            // plainly. The division is reached with org_len above 0.
            const GH_Pos d = p->org_u - h->org_pos;
            if (d <= 0)
                p->cur_u = h->cur_pos + GH_MulFix(d, scale);
            else if (d >= h->org_len)
                p->cur_u = h->cur_pos + h->cur_len + GH_MulFix(d - h->org_len, scale);
            else
                p->cur_u = h->cur_pos + GH_MulDiv(d, h->cur_len, h->org_len);
        }
        p->flags2 |= kPointFitted;
    }
}

// Interpolates the remaining on-stem-axis points between the strong points around them.
GH_Error psh_glyph_interpolate_normal_points(PSH_Glyph* glyph, GH_Fixed scale) {
    PSH_Point* local[16];
    uint32_t num_strong = 0;
    for (uint32_t i = 0; i < glyph->num_points; ++i)
        if (glyph->points[i].flags2 & kPointStrong) ++num_strong;
    // Without a strong point there is nothing to interpolate from;
    // psh_glyph_interpolate_other_points then scales the contours.
    if (num_strong == 0) return 0;
    PSH_Point** strong = local;
    GH_Error error = 0;
    // Up to 16 strong points use the array on the stack; more need an allocation, which is
    // released at the end.
    if (num_strong > 16) {
        strong = gh_new_array<PSH_Point*>(glyph->memory, num_strong, &error);
        if (error) return error;
    }
    uint32_t count = 0;
    for (uint32_t i = 0; i < glyph->num_points; ++i) {
        PSH_Point* p = &glyph->points[i];
        if (!(p->flags2 & kPointStrong)) continue;
        uint32_t j = count++;
        // Insertion sort by org_u, which the binary search below depends on. Strong points with
        // equal org_u keep their outline order.
        while (j > 0 && strong[j - 1]->org_u > p->org_u) {
            strong[j] = strong[j - 1];
            --j;
        }
        strong[j] = p;
    }
    for (uint32_t i = 0; i < glyph->num_points; ++i) {
        PSH_Point* p = &glyph->points[i];
        if (p->flags2 & kPointStrong) continue;
        // A smooth point is left for the contour interpolation unless it runs straight along an
        // axis and is also an extremum or part of an inflection.
        if (p->flags & kPointSmooth) {
            if (p->dir_in != p->dir_out || p->dir_in == kDirNone ||
                !((p->flags2 & kPointExtremum) || (p->flags & kPointInflex)))
                continue;
            p->flags &= ~kPointSmooth;
        }
        const GH_Pos u = p->org_u;
        // before: last strong at or below u; after: first strong at or above u.
        uint32_t lo = 0, hi = count;
        // Ends with lo at the first strong point above u, so the one before it is the last at or
        // below u.
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (strong[mid]->org_u <= u)
                lo = mid + 1;
            else
                hi = mid;
        }
        const PSH_Point* before = lo > 0 ? strong[lo - 1] : nullptr;
        uint32_t a = lo;
        if (before && before->org_u == u) a = lo - 1;
        const PSH_Point* after = a < count ? strong[a] : nullptr;
        // Beyond the outermost strong point, the distance to it is scaled plainly. Between two,
        // the position is proportional: with 100 fitted to 64 and 200 to 192, a point at 150 gets
        // 128. Equal org_u is handled first, so the divisor is above 0.
        if (!before)
            p->cur_u = strong[0]->cur_u + GH_MulFix(u - strong[0]->org_u, scale);
        else if (!after)
            p->cur_u = strong[count - 1]->cur_u + GH_MulFix(u - strong[count - 1]->org_u, scale);
        else if (u == before->org_u)
            p->cur_u = before->cur_u;
        else if (u == after->org_u)
            p->cur_u = after->cur_u;
        else
            p->cur_u = before->cur_u + GH_MulDiv(u - before->org_u, after->cur_u - before->cur_u,
                                                 after->org_u - before->org_u);
        p->flags2 |= kPointFitted;
    }
    if (strong != local) gh_mem_free(glyph->memory, strong);
    return 0;
}

// Places the points still unfitted, contour by contour, between their fitted neighbours along the
// contour rather than by coordinate. Runs last, so each point of a contour has a cur_u afterwards.
void psh_glyph_interpolate_other_points(PSH_Glyph* glyph, GH_Fixed scale, GH_Pos scale_delta) {
    for (uint32_t c = 0; c < glyph->num_contours; ++c) {
        const PSH_Contour* contour = &glyph->contours[c];
        if (contour->count == 0) continue;
        PSH_Point* start = contour->start;
        uint32_t fitted = 0;
        PSH_Point* first_fitted = nullptr;
        PSH_Point* p = start;
        for (uint32_t i = 0; i < contour->count; ++i, p = p->next)
            if (p->flags2 & kPointFitted) {
                if (!first_fitted) first_fitted = p;
                ++fitted;
            }
        // One fitted point cannot define a stretch, so the contour is scaled as a whole and
        // shifted to agree with it. With none, the dimension's own delta is the shift.
        if (fitted < 2) {
            GH_Pos delta = scale_delta;
            if (fitted == 1) delta = first_fitted->cur_u - GH_MulFix(first_fitted->org_u, scale);
            p = start;
            for (uint32_t i = 0; i < contour->count; ++i, p = p->next)
                if (p != first_fitted) p->cur_u = GH_MulFix(p->org_u, scale) + delta;
            continue;
        }
        // Goes round the ring from one fitted point to the next. With at least two of them the
        // inner search must end, and the walk is over when it returns to the first.
        PSH_Point* a0 = first_fitted;
        do {
            PSH_Point* c0 = a0->next;
            while (!(c0->flags2 & kPointFitted)) c0 = c0->next;
            if (c0 != a0->next) {
                const PSH_Point* a = a0->org_u <= c0->org_u ? a0 : c0;
                const PSH_Point* b = a == a0 ? c0 : a0;
                const GH_Pos org_ab = b->org_u - a->org_u;
                const GH_Pos cur_ab = b->cur_u - a->cur_u;
                // If both ends share the same org_u, each point between them falls into one of the
                // two outer cases below, so s goes unused; the constant avoids a division by zero.
                const GH_Fixed s = org_ab > 0 ? GH_DivFix(cur_ab, org_ab) : 0x10000;
                for (PSH_Point* q = a0->next; q != c0; q = q->next) {
                    const GH_Pos d = q->org_u - a->org_u;
                    // A point outside the range of the two ends keeps its plainly scaled distance
                    // to the nearer end, so bulges between fitted points are not stretched with
                    // the gap.
                    if (d <= 0)
                        q->cur_u = a->cur_u + GH_MulFix(d, scale);
                    else if (d >= org_ab)
                        q->cur_u = a->cur_u + cur_ab + GH_MulFix(d - org_ab, scale);
                    else
                        q->cur_u = a->cur_u + GH_MulFix(d, s);
                }
            }
            a0 = c0;
        } while (a0 != first_fitted);
    }
}

// Writes the fitted coordinate to the outline, replacing the original one. Strong points also get
// a tag bit, 0x20 for x and 0x40 for y; interpolated points do not.
void psh_glyph_save_points(PSH_Glyph* glyph, uint32_t dimension) {
    GH_Vector* v = glyph->outline->points;
    uint8_t* tags = glyph->outline->tags;
    for (uint32_t i = 0; i < glyph->num_points; ++i) {
        const PSH_Point* p = &glyph->points[i];
        (dimension == 0 ? v[i].x : v[i].y) = p->cur_u;
        if (p->flags2 & kPointStrong)
            tags[i] = static_cast<uint8_t>(tags[i] | (dimension == 0 ? 0x20 : 0x40));
    }
}

}  // namespace

// Fits the outline in place, x first and then y, and returns 0 or an error. The globals' scale may
// change during the call, so the same globals must not be used by two calls at once.
extern "C" GH_Error ps_hints_apply(void* hints, GH_Outline* outline, void* globals_,
                                   GH_Render_Mode hint_mode) noexcept {
    // An empty outline is a success, decided before the other arguments are looked at.
    if (!outline || outline->n_points <= 0 || outline->n_contours <= 0) return 0;
    auto* ps_hints = static_cast<PS_Hints>(hints);
    auto* globals = static_cast<PSH_Globals>(globals_);
    if (!ps_hints || !globals) return GH_Err_Invalid_Argument;
    PSH_Glyph glyph;
    GH_Error error = psh_glyph_init(&glyph, outline, ps_hints, globals, ps_hints->memory);
    if (error) {
        psh_glyph_done(&glyph);
        return error;
    }

    // Fit the x-height: a first top zone that rounds down narrows the glyph in x.
    const GH_Fixed old_x_scale = globals->dimension[0].scale_mult;
    const GH_Fixed old_y_scale = globals->dimension[1].scale_mult;
    bool rescaled = false;
    if (globals->blues.normal_top.count > 0) {
        const GH_Pos scaled = GH_MulFix(globals->blues.normal_top.zones[0].org_ref, old_y_scale);
        const GH_Pos fitted = psh_grid(scaled);
        // A result of 0 is excluded because it would flatten the glyph; a scaled value equal to
        // the fitted one needs no change. For scaled 200 and fitted 192 the y scale is multiplied
        // by 192/200 and the x scale loses a fiftieth.
        if (fitted != 0 && fitted != scaled) {
            const GH_Fixed y_scale = GH_MulDiv(old_y_scale, fitted, scaled);
            const GH_Fixed x_scale = fitted < scaled ? old_x_scale - old_x_scale / 50 : old_x_scale;
            psh_globals_set_scale(globals, x_scale, y_scale, 0, 0);
            rescaled = true;
        }
    }

    glyph.do_horz_hints = glyph.do_vert_hints = true;
    // Monochrome snaps stems to whole pixels in both dimensions, the LCD modes in one each. Light
    // mode keeps stem widths as scaled but still aligns an edge to the grid.
    glyph.do_horz_snapping = hint_mode == GH_RENDER_MODE_MONO || hint_mode == GH_RENDER_MODE_LCD;
    glyph.do_vert_snapping = hint_mode == GH_RENDER_MODE_MONO || hint_mode == GH_RENDER_MODE_LCD_V;
    glyph.do_stem_adjust = hint_mode != GH_RENDER_MODE_LIGHT;

    // The order matters: points are loaded before extrema are sought, stems are fitted before
    // points are placed on them, and strong points are placed before the others are interpolated.
    for (uint32_t d = 0; d < 2 && !error; ++d) {
        PSH_Hint_Table* table = &glyph.hint_tables[d];
        const GH_Fixed scale = globals->dimension[d].scale_mult;
        psh_glyph_load_points(&glyph, d);
        psh_glyph_compute_extrema(&glyph);
        // Fits each stem of the dimension, whichever mask it belongs to, because the masks are
        // switched only later while points are matched. The second half of sort is the scratch
        // stack.
        for (uint32_t i = 0; i < table->max_hints; ++i)
            psh_hint_align(&table->hints[i], table->sort + table->max_hints, globals, d, &glyph);
        psh_glyph_find_strong_points(&glyph, d);
        if (d == 1) psh_glyph_find_blue_points(&glyph);
        psh_glyph_position_strong_points(&glyph, scale);
        error = psh_glyph_interpolate_normal_points(&glyph, scale);
        psh_glyph_interpolate_other_points(&glyph, scale, globals->dimension[d].scale_delta);
        psh_glyph_save_points(&glyph, d);
        // Puts back the scales found on entry. This is reached even when the interpolation of the
        // x pass failed, so the shared globals do not keep the narrowed values.
        if (d == 0 && rescaled) psh_globals_set_scale(globals, old_x_scale, old_y_scale, 0, 0);
    }
    psh_glyph_done(&glyph);
    return error;
}
