// PostScript hinter recording: the stems, hint masks and counter masks a charstring declares.
#include <cstring>

#include "postscript/pshinter.h"

namespace {

// Records the stems of a glyph and the masks that say which of them apply to which outline points.
// A recording starts with an open call, takes stems and masks in charstring order, and ends with
// ps_hints_close, which sets the last end point and merges counter masks. Stems get an index per
// dimension, and mask bits refer to that index. The first error met while recording is kept in the
// record and turns later recording calls into no-ops. Arrays keep their capacity from glyph to
// glyph until ps_hints_done frees them.
GH_Error ps_mask_ensure(PS_Mask* mask, uint32_t count, GH_Memory memory) {
    const uint32_t old_bytes = mask->max_bits >> 3;
    uint32_t new_bytes = (count + 7) >> 3;
    if (new_bytes <= old_bytes) return 0;
    // Capacity grows in steps of 8 bytes: 65 bits need 9 bytes and get 16, so max_bits becomes
    // 128.
    new_bytes = (new_bytes + 7) & ~7u;
    GH_Error error = gh_renew_array(memory, &mask->bytes, old_bytes, new_bytes);
    // A failed allocation leaves the recorded capacity as it was.
    if (!error) mask->max_bits = new_bytes << 3;
    return error;
}

bool ps_mask_test_bit(const PS_Mask* mask, int32_t index) {
    // Indexes outside the mask count as clear, including the -1 that ps_dimension_add_t1stem
    // reports on failure.
    if (index < 0 || static_cast<uint32_t>(index) >= mask->num_bits) return false;
    return (mask->bytes[index >> 3] & (0x80 >> (index & 7))) != 0;
}

GH_Error ps_mask_set_bit(PS_Mask* mask, int32_t index, GH_Memory memory) {
    // A negative index is ignored and is not an error.
    if (index < 0) return 0;
    const auto i = static_cast<uint32_t>(index);
    if (i >= mask->num_bits) {
        GH_Error error = ps_mask_ensure(mask, i + 1, memory);
        if (error) return error;
        mask->num_bits = i + 1;
    }
    // The highest bit of a byte comes first: index 10 is bit 0x20 of byte 1.
    mask->bytes[i >> 3] = static_cast<uint8_t>(mask->bytes[i >> 3] | (0x80 >> (i & 7)));
    return 0;
}

GH_Error ps_mask_table_alloc(PS_Mask_Table* table, GH_Memory memory, PS_Mask** amask) {
    if (table->num_masks >= table->max_masks) {
        // Rounds up to the next multiple of 8 above num_masks: 0 gives 8, and 8 gives 16. The
        // array may move here, so mask pointers obtained earlier must not be used after this call.
        const uint32_t grown = (table->num_masks + 8) & ~7u;
        GH_Error error = gh_renew_array(memory, &table->masks, table->max_masks, grown);
        if (error) return error;
        table->max_masks = grown;
    }
    PS_Mask* mask = &table->masks[table->num_masks++];
    // A reused record may hold the bits of an earlier glyph.
    if (mask->bytes) std::memset(mask->bytes, 0, mask->max_bits >> 3);
    mask->num_bits = 0;
    mask->end_point = 0;
    *amask = mask;
    return 0;
}

void ps_mask_table_done(PS_Mask_Table* table, GH_Memory memory) {
    // Runs to max_masks, not num_masks, because records past the count can still own bytes from
    // earlier glyphs.
    for (uint32_t i = 0; i < table->max_masks; ++i) gh_free_ptr(memory, table->masks[i].bytes);
    gh_free_ptr(memory, table->masks);
    table->num_masks = table->max_masks = 0;
}

GH_Error ps_mask_table_last(PS_Mask_Table* table, GH_Memory memory, PS_Mask** amask) {
    // The first stem of a glyph can arrive before any mask exists, so one is opened for it.
    if (table->num_masks == 0) return ps_mask_table_alloc(table, memory, amask);
    *amask = &table->masks[table->num_masks - 1];
    return 0;
}

bool ps_mask_test_intersect(const PS_Mask* a, const PS_Mask* b) {
    // Only the bits both masks have can be shared.
    const uint32_t bits = a->num_bits < b->num_bits ? a->num_bits : b->num_bits;
    for (uint32_t i = 0; i < (bits >> 3); ++i)
        if (a->bytes[i] & b->bytes[i]) return true;
    if (bits & 7) {
        // Keeps the leading bits of a partial byte: for 3 leftover bits, 0xFF00 >> 3 has the low
        // byte 0xE0.
        const auto last = static_cast<uint8_t>(0xFF00u >> (bits & 7));
        if (a->bytes[bits >> 3] & b->bytes[bits >> 3] & last) return true;
    }
    return false;
}

// Folds every counter mask into the first earlier one it shares a stem with.
GH_Error ps_mask_table_merge_all(PS_Mask_Table* table, GH_Memory memory) {
    // Going from the end lets a mask that has absorbed a later one be compared again on its own
    // turn. For stems {0,1}, {2,3}, {1,2}, the third joins the second to give {1,2,3}, which then
    // joins the first. The masks left share no stem.
    for (int32_t i = static_cast<int32_t>(table->num_masks) - 1; i > 0; --i) {
        for (int32_t j = i - 1; j >= 0; --j) {
            if (!ps_mask_test_intersect(&table->masks[i], &table->masks[j])) continue;
            PS_Mask* dst = &table->masks[j];
            PS_Mask* src = &table->masks[i];
            if (src->num_bits > dst->num_bits) {
                // The target must be long enough before the bytes are combined.
                GH_Error error = ps_mask_ensure(dst, src->num_bits, memory);
                if (error) return error;
                dst->num_bits = src->num_bits;
            }
            for (uint32_t k = 0; k < (src->num_bits + 7) >> 3; ++k) dst->bytes[k] |= src->bytes[k];
            src->num_bits = 0;
            src->end_point = 0;
            // The freed record keeps its bytes and goes to the end for reuse.
            const PS_Mask freed = *src;
            for (uint32_t k = static_cast<uint32_t>(i); k + 1 < table->num_masks; ++k)
                table->masks[k] = table->masks[k + 1];
            table->masks[table->num_masks - 1] = freed;
            --table->num_masks;
            break;
        }
    }
    return 0;
}

GH_Error ps_dimension_reset_mask(PS_Dimension* dim, uint32_t end_point, GH_Memory memory) {
    // Closes the mask in force at end_point. The new one starts empty, and stems declared
    // afterwards set their bits in it.
    if (dim->masks.num_masks > 0) dim->masks.masks[dim->masks.num_masks - 1].end_point = end_point;
    PS_Mask* mask;
    return ps_mask_table_alloc(&dim->masks, memory, &mask);
}

GH_Error ps_dimension_set_mask_bits(PS_Dimension* dim, const uint8_t* source, uint32_t pos,
                                    uint32_t count, uint32_t end_point, GH_Memory memory) {
    GH_Error error = ps_dimension_reset_mask(dim, end_point, memory);
    if (error) return error;
    PS_Mask* mask = &dim->masks.masks[dim->masks.num_masks - 1];
    error = ps_mask_ensure(mask, count, memory);
    if (error) return error;
    mask->num_bits = count;
    // With count 0 there may be no buffer to clear.
    if (count) std::memset(mask->bytes, 0, (count + 7) >> 3);
    // Copies bit by bit because pos need not fall on a byte boundary: with pos 3, source bit 0x10
    // of byte 0 becomes bit 0x80 of the mask.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t s = pos + i;
        if (source[s >> 3] & (0x80 >> (s & 7)))
            mask->bytes[i >> 3] = static_cast<uint8_t>(mask->bytes[i >> 3] | (0x80 >> (i & 7)));
    }
    return 0;
}

// Records one stem (a negative length marks a ghost) and sets its bit in the mask in force.
// Type 1 stems declared again reuse their index; Type 2 hint masks number the stems in
// declaration order, so there every declaration keeps a place of its own.
GH_Error ps_dimension_add_t1stem(PS_Dimension* dim, int32_t pos, int32_t len, GH_Memory memory,
                                 bool reuse, int32_t* aindex) {
    uint32_t flags = 0;
    if (len < 0) {
        flags = PS_HINT_FLAG_GHOST;
        // A length of -21 marks a bottom edge given by its upper end, so position 21 is recorded
        // as 0. Other negative lengths keep their position as the edge.
        if (len == -21) {
            flags |= PS_HINT_FLAG_BOTTOM;
            pos += len;
        }
        len = 0;
    }
    if (aindex) *aindex = -1;
    PS_Hint_Table* table = &dim->hints;
    uint32_t index = 0;
    // Starting at the end skips the search, so the stem is appended.
    if (!reuse) index = table->num_hints;
    while (index < table->num_hints &&
           (table->hints[index].pos != pos || table->hints[index].len != len))
        ++index;
    if (index == table->num_hints) {
        if (table->num_hints >= table->max_hints) {
            const uint32_t grown = (table->num_hints + 8) & ~7u;
            GH_Error error = gh_renew_array(memory, &table->hints, table->max_hints, grown);
            if (error) return error;
            table->max_hints = grown;
        }
        table->hints[index] = PS_Hint{pos, len, flags};
        ++table->num_hints;
    }
    PS_Mask* mask;
    // The index is also set in the latest mask, so a stem applies from its declaration even if no
    // hint mask follows.
    GH_Error error = ps_mask_table_last(&dim->masks, memory, &mask);
    if (!error) error = ps_mask_set_bit(mask, static_cast<int32_t>(index), memory);
    if (!error && aindex) *aindex = static_cast<int32_t>(index);
    return error;
}

void ps_hints_stem(PS_Hints hints, uint32_t dimension, uint32_t count, const int32_t* stems) {
    // The first error stays in force until the next open.
    if (hints->error) return;
    if (dimension > 1) dimension = 1;
    if (hints->hint_type != 1 && hints->hint_type != 2) return;
    PS_Dimension* dim = &hints->dimension[dimension];
    for (uint32_t i = 0; i < count; ++i) {
        GH_Error error = ps_dimension_add_t1stem(dim, stems[2 * i], stems[2 * i + 1], hints->memory,
                                                 hints->hint_type == 1, nullptr);
        if (error) {
            hints->error = error;
            return;
        }
    }
}

void ps_hints_open(void* hints, int32_t type) {
    auto* h = static_cast<PS_Hints>(hints);
    h->error = 0;
    h->hint_type = type;
    // Resets only the counts; the arrays and their mask buffers are reused for the next glyph.
    for (PS_Dimension& d : h->dimension) {
        d.hints.num_hints = 0;
        d.masks.num_masks = 0;
        d.counters.num_masks = 0;
    }
}

int32_t round_units(GH_Fixed v) {
    // From 16.16 to the nearest whole font unit.
    return GH_RoundFix(v) >> 16;
}

}  // namespace

void t1_hints_open(void* hints) noexcept {
    ps_hints_open(hints, 1);
}

void t2_hints_open(void* hints) noexcept {
    ps_hints_open(hints, 2);
}

void t1_hints_stem(void* hints, uint32_t dimension, GH_Fixed* coords) noexcept {
    auto* h = static_cast<PS_Hints>(hints);
    const int32_t stem[2] = {round_units(coords[0]), round_units(coords[1])};
    if (!h->error) ps_hints_stem(h, dimension, 1, stem);
}

// Records three stems and puts them in one counter mask. If an existing counter mask already holds
// one of them, it is extended instead of adding another; further overlaps are merged by
// ps_hints_close.
void ps_hints_t1stem3(void* hints, uint32_t dimension, GH_Fixed* coords) noexcept {
    auto* h = static_cast<PS_Hints>(hints);
    if (h->error) return;
    if (dimension > 1) dimension = 1;
    if (h->hint_type != 1) {
        h->error = GH_Err_Invalid_Argument;
        return;
    }
    PS_Dimension* dim = &h->dimension[dimension];
    int32_t idx[3];
    GH_Error error = 0;
    // Stops at the first failure, and the steps below test error before they read idx, so unset
    // entries are not used.
    for (int k = 0; k < 3 && !error; ++k)
        error = ps_dimension_add_t1stem(dim, round_units(coords[2 * k]),
                                        round_units(coords[2 * k + 1]), h->memory, true, &idx[k]);
    PS_Mask* counter = nullptr;
    for (uint32_t m = 0; !error && m < dim->counters.num_masks && !counter; ++m) {
        PS_Mask* c = &dim->counters.masks[m];
        if (ps_mask_test_bit(c, idx[0]) || ps_mask_test_bit(c, idx[1]) ||
            ps_mask_test_bit(c, idx[2]))
            counter = c;
    }
    if (!error && !counter) error = ps_mask_table_alloc(&dim->counters, h->memory, &counter);
    for (int k = 0; k < 3 && !error; ++k) error = ps_mask_set_bit(counter, idx[k], h->memory);
    if (error) h->error = error;
}

void ps_hints_t1reset(void* hints, uint32_t end_point) noexcept {
    auto* h = static_cast<PS_Hints>(hints);
    if (h->error) return;
    if (h->hint_type != 1) {
        h->error = GH_Err_Invalid_Argument;
        return;
    }
    // Both dimensions switch at the same point, which keeps their masks covering the same outline
    // ranges.
    GH_Error error = ps_dimension_reset_mask(&h->dimension[0], end_point, h->memory);
    if (!error) error = ps_dimension_reset_mask(&h->dimension[1], end_point, h->memory);
    if (error) h->error = error;
}

void t2_hints_stems(void* hints, uint32_t dimension, int32_t count, GH_Fixed* coords) noexcept {
    auto* h = static_cast<PS_Hints>(hints);
    if (count <= 0) return;
    // Type 2 edges are deltas from the previous edge: a running sum gives their positions.
    GH_Fixed sum = 0;
    int32_t stems[32];
    for (int32_t done = 0; done < count;) {
        // Works in batches of 16 stems to fit the fixed buffer. The sum is kept across batches, so
        // the 17th stem continues from the far edge of the 16th.
        const int32_t n = count - done < 16 ? count - done : 16;
        for (int32_t i = 0; i < 2 * n; ++i) {
            // Unsigned addition wraps on extreme input, where signed overflow would be undefined.
            sum = static_cast<GH_Fixed>(static_cast<uint32_t>(sum) +
                                        static_cast<uint32_t>(coords[2 * done + i]));
            stems[i] = round_units(sum);
        }
        // Lengths come from rounded edges, not rounded deltas. Deltas 10.4 and 10.4 give edges
        // 10.4 and 20.8, rounded to 10 and 21, so the length is 11 and the far edge stays in
        // place.
        for (int32_t i = 0; i < n; ++i) stems[2 * i + 1] -= stems[2 * i];
        if (!h->error) ps_hints_stem(h, dimension, static_cast<uint32_t>(n), stems);
        done += n;
    }
}

void ps_hints_t2mask(void* hints, uint32_t end_point, uint32_t bit_count,
                     const uint8_t* bytes) noexcept {
    auto* h = static_cast<PS_Hints>(hints);
    if (h->error) return;
    const uint32_t c0 = h->dimension[0].hints.num_hints;
    const uint32_t c1 = h->dimension[1].hints.num_hints;
    // A mask that does not have one bit per declared stem is ignored, and the one in force stays.
    // With 3 horizontal and 5 vertical stems, bits 0 to 2 go to dimension 1 and bits 3 to 7 to
    // dimension 0.
    if (bit_count != c0 + c1) return;
    // The mask lists the horizontal stems first.
    GH_Error error =
        ps_dimension_set_mask_bits(&h->dimension[0], bytes, c1, c0, end_point, h->memory);
    if (!error)
        error = ps_dimension_set_mask_bits(&h->dimension[1], bytes, 0, c1, end_point, h->memory);
    if (error) h->error = error;
}

// A counter mask groups stems whose gaps are to be kept even: it goes to the counter tables and
// leaves the hint masks in force untouched.
void ps_hints_t2counter(void* hints, uint32_t bit_count, const uint8_t* bytes) noexcept {
    auto* h = static_cast<PS_Hints>(hints);
    if (h->error) return;
    const uint32_t c0 = h->dimension[0].hints.num_hints;
    const uint32_t c1 = h->dimension[1].hints.num_hints;
    if (bit_count != c0 + c1) return;
    const uint32_t pos[2] = {c1, 0};
    const uint32_t n[2] = {c0, c1};
    for (int d = 0; d < 2; ++d) {
        PS_Mask* mask;
        // A dimension gets a mask even if none of its bits are set; an empty mask shares no stem
        // and so is not merged.
        GH_Error error = ps_mask_table_alloc(&h->dimension[d].counters, h->memory, &mask);
        for (uint32_t i = 0; i < n[d] && !error; ++i) {
            const uint32_t s = pos[d] + i;
            if (bytes[s >> 3] & (0x80 >> (s & 7)))
                error = ps_mask_set_bit(mask, static_cast<int32_t>(i), h->memory);
        }
        if (error) {
            h->error = error;
            return;
        }
    }
}

// Call it after the last stem or mask. end_point closes the last mask of each dimension, which has
// no successor to do so.
GH_Error ps_hints_close(void* hints, uint32_t end_point) noexcept {
    auto* h = static_cast<PS_Hints>(hints);
    if (h->error) return h->error;
    for (PS_Dimension& d : h->dimension) {
        if (d.masks.num_masks > 0) d.masks.masks[d.masks.num_masks - 1].end_point = end_point;
        GH_Error error = ps_mask_table_merge_all(&d.counters, h->memory);
        if (error) return error;
    }
    return 0;
}

void ps_hints_done(PS_Hints hints) noexcept {
    for (PS_Dimension& d : hints->dimension) {
        ps_mask_table_done(&d.counters, hints->memory);
        ps_mask_table_done(&d.masks, hints->memory);
        // Hints own no memory of their own, so freeing the array is enough, unlike the mask
        // tables.
        gh_free_ptr(hints->memory, d.hints.hints);
        d.hints.num_hints = d.hints.max_hints = 0;
    }
}
