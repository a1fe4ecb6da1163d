// The glyph loader: growable point, contour, extra-point and subglyph arrays in which drivers
// build a glyph piece by piece ("current") after what is already committed ("base").
#include <cstring>

#include "core/ghobjs.h"

namespace {

// GH_GlyphLoader_Add and GH_GlyphLoader_CopyPoints store the outline counts as int16_t, so no
// capacity may pass 0x7FFF. Because capacities are rounded up before the test, the largest ones
// reachable are 0x7FF8 points (steps of 8) and 0x7FFC contours (steps of 4).
constexpr uint32_t kMaxPoints = 0x7FFF;
constexpr uint32_t kMaxContours = 0x7FFF;

// Re-places the current load just after the base's used part.
void adjust_points(GH_GlyphLoader loader) {
    // The current pointers are plain addresses inside the base's blocks, so this has to run after
    // a block moves or a base count changes. With 10 committed points, current->points[0] is
    // base->points[10]. An array that does not exist yet stays null.
    GH_Outline* base = &loader->base.outline;
    GH_Outline* current = &loader->current.outline;
    current->points = base->points ? base->points + base->n_points : nullptr;
    current->tags = base->tags ? base->tags + base->n_points : nullptr;
    current->contours = base->contours ? base->contours + base->n_contours : nullptr;
    // The extra arrays have no null test of their own: use_extra is the sign that CreateExtra got
    // its block. While it is 0, the current extra pointers keep their old values.
    if (loader->use_extra) {
        loader->current.extra_points = loader->base.extra_points + base->n_points;
        loader->current.extra_points2 = loader->base.extra_points2 + base->n_points;
    }
}

void adjust_subglyphs(GH_GlyphLoader loader) {
    // Subglyphs have their own capacity and grow apart from the points, hence a separate step.
    loader->current.subglyphs =
        loader->base.subglyphs ? loader->base.subglyphs + loader->base.num_subglyphs : nullptr;
}

// Empties the current piece, placed after the base.
inline void prepare(GH_GlyphLoader loader) {
    // Only the counts drop; the entries stay in the arrays and are overwritten by the next piece.
    loader->current.outline.n_points = 0;
    loader->current.outline.n_contours = 0;
    loader->current.num_subglyphs = 0;
    adjust_points(loader);
    adjust_subglyphs(loader);
}

// step must be a power of two, since the mask clears the low bits: 13 with step 8 gives 20 & ~7 =
// 16, and 16 stays 16.
uint32_t round_up(uint32_t v, uint32_t step) {
    return (v + step - 1) & ~(step - 1);
}

}  // namespace

extern "C" {

// The record comes back zero-filled, so a new loader has null arrays and zero capacities, and the
// first Check call allocates them. On failure *aloader is not written.
GH_Error GH_GlyphLoader_New(GH_Memory memory, GH_GlyphLoader* aloader) {
    GH_Error error = 0;
    auto* loader =
        static_cast<GH_GlyphLoader>(gh_mem_alloc(memory, sizeof(GH_GlyphLoaderRec), &error));
    if (!error) {
        loader->memory = memory;
        *aloader = loader;
    }
    return error;
}

// Drops the committed glyph as well as the current piece but keeps arrays and capacities, so the
// next glyph can be built without allocating again.
void GH_GlyphLoader_Rewind(GH_GlyphLoader loader) {
    loader->base.outline.n_points = 0;
    loader->base.outline.n_contours = 0;
    loader->base.num_subglyphs = 0;
    loader->current.outline.n_points = 0;
    loader->current.outline.n_contours = 0;
    loader->current.num_subglyphs = 0;
    adjust_points(loader);
    adjust_subglyphs(loader);
}

// Returns the loader to the state of a new one, while the record and its memory handle stay
// usable.
void GH_GlyphLoader_Reset(GH_GlyphLoader loader) {
    GH_Memory memory = loader->memory;
    gh_free_ptr(memory, loader->base.outline.points);
    gh_free_ptr(memory, loader->base.outline.tags);
    gh_free_ptr(memory, loader->base.outline.contours);
    gh_free_ptr(memory, loader->base.extra_points);
    gh_free_ptr(memory, loader->base.subglyphs);
    // extra_points2 points into the middle of the extra_points block, so it is cleared and not
    // freed.
    loader->base.extra_points2 = nullptr;
    loader->max_points = 0;
    loader->max_contours = 0;
    loader->max_subglyphs = 0;
    // Has to be 0 before the rewind, or adjust_points would compute extra pointers from the
    // released block.
    loader->use_extra = 0;
    GH_GlyphLoader_Rewind(loader);
    // With use_extra at 0 the rewind skipped the extra pointers of current; copying the whole
    // record replaces those too.
    loader->current = loader->base;
}

void GH_GlyphLoader_Done(GH_GlyphLoader loader) {
    if (!loader) return;
    GH_Memory memory = loader->memory;
    GH_GlyphLoader_Reset(loader);
    gh_mem_free(memory, loader);
}

// Both extra arrays share one block of twice max_points: with a capacity of 16, extra_points
// covers entries 0 to 15 and extra_points2 entries 16 to 31. The capacity is the one in force now;
// later growth in CheckPoints keeps this layout.
GH_Error GH_GlyphLoader_CreateExtra(GH_GlyphLoader loader) {
    GH_Error error = 0;
    loader->base.extra_points =
        gh_new_array<GH_Vector>(loader->memory, 2 * ptrdiff_t{loader->max_points}, &error);
    if (!error) {
        loader->use_extra = 1;
        loader->base.extra_points2 = loader->base.extra_points + loader->max_points;
        adjust_points(loader);
    }
    return error;
}

// Room for n_points more points and n_contours more contours in the current piece. Each array
// is grown into a fresh pointer and installed only on success, so that a failed allocation
// leaves the loader's arrays and current pointers valid.
GH_Error GH_GlyphLoader_CheckPoints(GH_GlyphLoader loader, uint32_t n_points, uint32_t n_contours) {
    GH_Memory memory = loader->memory;
    GH_Outline* base = &loader->base.outline;
    GH_Outline* current = &loader->current.outline;
    GH_Error error = 0;
    bool adjust = false;

    // The sum is taken in 64 bits so that a huge n_points cannot wrap round to a small need.
    const uint64_t need_points = uint64_t(base->n_points) + uint64_t(current->n_points) + n_points;
    if (need_points > loader->max_points) {
        if (need_points > kMaxPoints) return GH_Err_Array_Too_Large;
        // max_points is raised only after all the parallel arrays have grown. A failure in between
        // leaves some arrays longer than the recorded capacity, not shorter.
        const uint32_t old_max = loader->max_points;
        const uint32_t new_max = round_up(static_cast<uint32_t>(need_points), 8);
        // Rounding can cross the limit by itself: a need of 32761 passes the test above but
        // becomes 32768.
        if (new_max > kMaxPoints) return GH_Err_Array_Too_Large;
        GH_Vector* points = base->points;
        if ((error = gh_renew_array(memory, &points, old_max, new_max)) != 0) return error;
        base->points = points;
        adjust = true;
        // A later growth from a capacity of 0 allocates afresh: arrays made from nothing by a
        // growth that then fails are released, not left behind the old capacity.
        auto fail = [&](GH_Error err) {
            if (old_max == 0) {
                gh_free_ptr(memory, base->points);
                gh_free_ptr(memory, base->tags);
            }
            // Arrays that had already grown may have moved, so current has to follow them even
            // when the call fails.
            adjust_points(loader);
            return err;
        };
        uint8_t* tags = base->tags;
        error = gh_renew_array(memory, &tags, old_max, new_max);
        if (error) return fail(error);
        base->tags = tags;
        if (loader->use_extra) {
            GH_Vector* extra = loader->base.extra_points;
            error = gh_renew_array(memory, &extra, 2 * ptrdiff_t{old_max}, 2 * ptrdiff_t{new_max});
            if (error) return fail(error);
            // The second half must start at the new capacity. Growing from 16 to 24 moves entries
            // 16..31 to 24..39; the ranges overlap, hence memmove.
            std::memmove(extra + new_max, extra + old_max, old_max * sizeof(GH_Vector));
            // Clears what the move left in the new tail of the first half, entries 16..23 in that
            // example. It must follow the move, or it would wipe the second array's data.
            std::memset(extra + old_max, 0, (new_max - old_max) * sizeof(GH_Vector));
            loader->base.extra_points = extra;
            loader->base.extra_points2 = extra + new_max;
        }
        loader->max_points = new_max;
    }

    const uint64_t need_contours =
        uint64_t(base->n_contours) + uint64_t(current->n_contours) + n_contours;
    if (need_contours > loader->max_contours) {
        const uint32_t old_max = loader->max_contours;
        // Contour capacity grows in steps of 4, so a need of 5 gives 8.
        const uint64_t new_max = (need_contours + 3) & ~uint64_t{3};
        if (new_max > kMaxContours) {
            // The points may have grown by now, and that growth is kept, so current is re-placed
            // before the error is returned.
            if (adjust) adjust_points(loader);
            return GH_Err_Array_Too_Large;
        }
        int16_t* contours = base->contours;
        error = gh_renew_array(memory, &contours, old_max, static_cast<ptrdiff_t>(new_max));
        if (error) {
            if (adjust) adjust_points(loader);
            return error;
        }
        base->contours = contours;
        loader->max_contours = static_cast<uint32_t>(new_max);
        adjust = true;
    }
    if (adjust) adjust_points(loader);
    return 0;
}

GH_Error GH_GlyphLoader_CheckSubGlyphs(GH_GlyphLoader loader, uint32_t n_subs) {
    const uint64_t need =
        uint64_t(loader->base.num_subglyphs) + loader->current.num_subglyphs + n_subs;
    if (need > loader->max_subglyphs) {
        // Capacity is rounded up to an even number: a need of 3 gives 4.
        const uint64_t new_max = (need + 1) & ~uint64_t{1};
        // Keeps the byte size of the array within a signed 32-bit value.
        if (new_max > 0x7FFFFFFF / sizeof(GH_SubGlyphRec)) return GH_Err_Array_Too_Large;
        GH_SubGlyphRec* subs = loader->base.subglyphs;
        GH_Error error = gh_renew_array(loader->memory, &subs, loader->max_subglyphs,
                                        static_cast<ptrdiff_t>(new_max));
        if (error) return error;
        loader->base.subglyphs = subs;
        loader->max_subglyphs = static_cast<uint32_t>(new_max);
        adjust_subglyphs(loader);
    }
    return 0;
}

void GH_GlyphLoader_Prepare(GH_GlyphLoader loader) {
    prepare(loader);
}

// Commits the current piece without copying points, since they already lie right after the base's.
// Only the counts and the contour ends change.
void GH_GlyphLoader_Add(GH_GlyphLoader loader) {
    if (!loader) return;
    GH_GlyphLoadRec* base = &loader->base;
    GH_GlyphLoadRec* current = &loader->current;
    const int n_curr_contours = current->outline.n_contours;
    // Read before the counts are raised, because this is the offset the new contour ends need.
    const int n_base_points = base->outline.n_points;
    base->outline.n_points =
        static_cast<int16_t>(base->outline.n_points + current->outline.n_points);
    base->outline.n_contours =
        static_cast<int16_t>(base->outline.n_contours + current->outline.n_contours);
    base->num_subglyphs += current->num_subglyphs;
    // Contour ends were numbered from the start of the piece. With 10 points in the base, an end
    // of 3 becomes 13. This must run before prepare, which moves current->outline.contours past
    // these entries.
    for (int n = 0; n < n_curr_contours; ++n)
        current->outline.contours[n] =
            static_cast<int16_t>(current->outline.contours[n] + n_base_points);
    prepare(loader);
}

// Replaces the target's base outline with the source's. CheckPoints counts the request on top of
// what the target already holds, so the arrays may end up larger than the copy needs. Subglyphs
// are not copied.
GH_Error GH_GlyphLoader_CopyPoints(GH_GlyphLoader target, GH_GlyphLoader source) {
    const int num_points = source->base.outline.n_points;
    const int num_contours = source->base.outline.n_contours;
    GH_Error error = GH_GlyphLoader_CheckPoints(target, static_cast<uint32_t>(num_points),
                                                static_cast<uint32_t>(num_contours));
    if (error) return error;
    GH_Outline* out = &target->base.outline;
    const GH_Outline* in = &source->base.outline;
    if (num_points > 0) {
        std::memcpy(out->points, in->points, num_points * sizeof(GH_Vector));
        std::memcpy(out->tags, in->tags, static_cast<size_t>(num_points));
    }
    if (num_contours > 0) std::memcpy(out->contours, in->contours, num_contours * sizeof(int16_t));
    // The extra arrays are copied one by one because the two loaders can have different
    // capacities, which puts extra_points2 at different offsets.
    if (target->use_extra && source->use_extra && num_points > 0) {
        std::memcpy(target->base.extra_points, source->base.extra_points,
                    num_points * sizeof(GH_Vector));
        std::memcpy(target->base.extra_points2, source->base.extra_points2,
                    num_points * sizeof(GH_Vector));
    }
    out->n_points = static_cast<int16_t>(num_points);
    out->n_contours = static_cast<int16_t>(num_contours);
    // The base counts have changed, so the current piece must start after the copied points.
    adjust_points(target);
    return 0;
}

}  // extern "C"
