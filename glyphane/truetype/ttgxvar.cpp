// TrueType font variations: axes and named instances ('fvar'), axis maps ('avar'), glyph point
// deltas ('gvar') with inferred deltas for unlisted points, and control value deltas ('cvar').
#include "truetype/ttgxvar.h"

#include <cstring>

#include "core/ghcalc.h"
#include "truetype/ttobjs.h"

namespace {

// Big-endian read. The result is widened to 32 bits so that u32 can shift it by 16 without
// touching a sign bit. None of these readers checks a limit, so the caller must have proved the
// bytes are there.
inline uint32_t u16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
// The cast to int16_t restores the sign: bytes FF FE give 65534 and then -2.
inline int32_t s16(const uint8_t* p) {
    return static_cast<int16_t>(u16(p));
}
inline uint32_t u32(const uint8_t* p) {
    return (u16(p) << 16) | u16(p + 2);
}
// F2Dot14 to 16.16.
inline GH_Fixed f2dot14(const uint8_t* p) {
    // The shift is done unsigned because the value may be negative. 0x4000 (1.0) becomes 0x10000,
    // and 0xC000 (-1.0) becomes -0x10000.
    return static_cast<GH_Fixed>(static_cast<uint32_t>(s16(p)) << 2);
}

// The first flag and the count mask apply to the tuple count word of a store. The next three flags
// and the index mask apply to the index word of each tuple header, which is why 0x8000 can appear
// twice with different meanings.
constexpr uint16_t kSharedPointNumbers = 0x8000;
constexpr uint16_t kCountMask = 0x0FFF;
constexpr uint16_t kEmbeddedPeak = 0x8000;
constexpr uint16_t kIntermediateRegion = 0x4000;
constexpr uint16_t kPrivatePointNumbers = 0x2000;
constexpr uint16_t kTupleIndexMask = 0x0FFF;

// Null until create_blend has succeeded for this face, so callers either run ensure_blend first or
// test the result.
GX_Blend blend_of(TT_Face face) {
    return static_cast<GX_Blend>(face->blend);
}

// The stream frame over a whole table, or an error (missing table: its seek error).
GH_Error enter_table(TT_Face face, uint32_t tag, GH_Stream stream, uint32_t* length) {
    // On success the frame is open and the caller must leave it on every path; on an error there
    // is no frame to leave.
    GH_Error error = face->goto_table(face, tag, stream, length);
    if (error) return error;
    // The frame size is passed as a signed 32-bit number, so a longer table would turn negative in
    // the cast below.
    if (*length > 0x7FFFFFFF) return GH_Err_Invalid_Table;
    return GH_Stream_EnterFrame(stream, static_cast<int32_t>(*length));
}

// Null means that the axis keeps the four-letter name made from its tag. The strings are static
// and are not part of the variation block.
const char* axis_display_name(uint32_t tag) {
    switch (tag) {
        case GH_MAKE_TAG('w', 'g', 'h', 't'):
            return "Weight";
        case GH_MAKE_TAG('w', 'd', 't', 'h'):
            return "Width";
        case GH_MAKE_TAG('o', 'p', 's', 'z'):
            return "OpticalSize";
        case GH_MAKE_TAG('s', 'l', 'n', 't'):
            return "Slant";
        default:
            return nullptr;
    }
}

// Points the block's axis, style, coordinate and name pointers into it.
void link_mmvar(GH_MM_Var* mm) {
    // Layout is header, axes, styles, all style coordinates, then 5 name bytes per axis. It must
    // add up to mmvar_len as computed in create_blend, and num_axis and num_namedstyles must be
    // set before the call. The names come last because they need no alignment.
    auto* bytes = reinterpret_cast<uint8_t*>(mm);
    size_t at = sizeof(GH_MM_Var);
    mm->axis = reinterpret_cast<GH_Var_Axis*>(bytes + at);
    at += mm->num_axis * sizeof(GH_Var_Axis);
    mm->namedstyle = reinterpret_cast<GH_Var_Named_Style*>(bytes + at);
    at += mm->num_namedstyles * sizeof(GH_Var_Named_Style);
    auto* coords = reinterpret_cast<GH_Fixed*>(bytes + at);
    at += size_t{mm->num_namedstyles} * mm->num_axis * sizeof(GH_Fixed);
    for (uint32_t i = 0; i < mm->num_namedstyles; ++i)
        mm->namedstyle[i].coords = coords + size_t{i} * mm->num_axis;
    auto* names = reinterpret_cast<char*>(bytes + at);
    for (uint32_t i = 0; i < mm->num_axis; ++i) mm->axis[i].name = names + 5 * i;
}

// Reads 'fvar' into a new blend (its 'gvar' must exist too).
GH_Error create_blend(TT_Face face) {
    GH_Stream stream = face->root.stream;
    GH_Memory memory = face->root.memory;
    uint32_t length = 0;
    // This only proves that 'gvar' exists; its position and length are replaced by those of 'fvar'
    // on the next step. The table itself is read later by load_gvar.
    GH_Error error = face->goto_table(face, gh_tag('g', 'v', 'a', 'r'), stream, &length);
    if (error) return error;
    if ((error = enter_table(face, gh_tag('f', 'v', 'a', 'r'), stream, &length))) return error;
    const uint8_t* t = stream->cursor;
    if (length < 16) {
        GH_Stream_ExitFrame(stream);
        return GH_Err_Invalid_Table;
    }
    const uint32_t version = u32(t);
    const uint32_t offset = u16(t + 4);
    const uint32_t pairs = u16(t + 6);
    const uint32_t num_axis = u16(t + 8);
    const uint32_t axis_size = u16(t + 10);
    const uint32_t num_styles = u16(t + 12);
    const uint32_t style_size = u16(t + 14);
    // Instances may carry a PostScript name id after their coordinates.
    const bool sizes_ok =
        axis_size == 20 && (style_size == 4 + 4 * num_axis || style_size == 6 + 4 * num_axis);
    // The instances follow the axes directly, so one sum covers both arrays: offset 16 with 2 axes
    // and 3 instances of 12 bytes needs 16 + 40 + 36 = 92 bytes. It is computed in 64 bits so that
    // it cannot wrap. The axis limit 0x3FFE is the largest count whose instance size, 6 + 4 *
    // 0x3FFE = 65534, still fits its 16-bit field.
    if (version != 0x10000 || pairs != 2 || !sizes_ok || num_axis == 0 || num_axis > 0x3FFE ||
        num_styles > 0x7EFF ||
        uint64_t{offset} + num_axis * 20ull + uint64_t{num_styles} * style_size > length) {
        GH_Stream_ExitFrame(stream);
        return GH_Err_Invalid_Table;
    }
    // Later tests of glyph_offsets, normalized_coords, avar_checked and scratch_size depend on a
    // new record starting out as zeros.
    auto* blend = gh_new_array<GX_BlendRec>(memory, 1, &error);
    if (error) {
        GH_Stream_ExitFrame(stream);
        return error;
    }
    // Everything is sized for a single block, so that one copy or one free handles it all. With 2
    // axes and 3 instances the tail holds 6 coordinates and 10 name bytes.
    blend->mmvar_len = sizeof(GH_MM_Var) + num_axis * sizeof(GH_Var_Axis) +
                       num_styles * sizeof(GH_Var_Named_Style) +
                       size_t{num_styles} * num_axis * sizeof(GH_Fixed) + 5 * num_axis;
    blend->mmvar = static_cast<GH_MM_Var*>(
        gh_mem_alloc(memory, static_cast<ptrdiff_t>(blend->mmvar_len), &error));
    if (error) {
        gh_mem_free(memory, blend);
        GH_Stream_ExitFrame(stream);
        return error;
    }
    GH_MM_Var* mm = blend->mmvar;
    mm->num_axis = num_axis;
    // 'fvar' has no number of designs, so the field is filled with ones in place of a count.
    mm->num_designs = 0xFFFFFFFF;
    mm->num_namedstyles = num_styles;
    // The loops below write through pointers that this call sets, and it reads the two counts
    // stored just above.
    link_mmvar(mm);
    // One cursor runs over both arrays: after the last axis it stands on the first instance.
    const uint8_t* a = t + offset;
    for (uint32_t i = 0; i < num_axis; ++i, a += 20) {
        GH_Var_Axis& axis = mm->axis[i];
        axis.tag = u32(a);
        axis.minimum = static_cast<GH_Fixed>(u32(a + 4));
        axis.def = static_cast<GH_Fixed>(u32(a + 8));
        axis.maximum = static_cast<GH_Fixed>(u32(a + 12));
        // The two bytes at a + 16 are not read.
        axis.strid = u16(a + 18);
        // The tag's highest byte is its first letter, so the shifts go 24, 16, 8, 0. With the
        // closing zero this fills the 5 bytes that link_mmvar reserves per axis.
        for (int k = 0; k < 4; ++k) axis.name[k] = static_cast<char>(axis.tag >> (24 - 8 * k));
        axis.name[4] = 0;
    }
    // Stepping by style_size passes over the optional trailing name id, which is not read.
    for (uint32_t i = 0; i < num_styles; ++i, a += style_size) {
        mm->namedstyle[i].strid = u16(a);
        for (uint32_t k = 0; k < num_axis; ++k)
            mm->namedstyle[i].coords[k] = static_cast<GH_Fixed>(u32(a + 4 + 4 * k));
    }
    GH_Stream_ExitFrame(stream);
    // The blend is attached only once it is complete, so a failure leaves face->blend null.
    face->blend = blend;
    return 0;
}

// A failure is not remembered: the next call reads the tables again.
GH_Error ensure_blend(TT_Face face) {
    return face->blend ? 0 : create_blend(face);
}

// 'gvar': the glyph offsets and the shared tuples.
GH_Error load_gvar(TT_Face face, GX_Blend blend) {
    GH_Stream stream = face->root.stream;
    GH_Memory memory = face->root.memory;
    uint32_t length = 0;
    GH_Error error = enter_table(face, gh_tag('g', 'v', 'a', 'r'), stream, &length);
    if (error) return error;
    // Entering the frame moved the stream position to the frame's end, so taking off the frame's
    // length gives the table's start in the file. Absolute positions are needed because
    // TT_Vary_Apply_Glyph_Deltas seeks to a glyph's data without looking up the table again.
    const uint32_t table =
        GH_Stream_Pos(stream) - static_cast<uint32_t>(stream->limit - stream->cursor);
    const uint8_t* t = stream->cursor;
    // Shared exit for failures after the frame is open. Dropping both arrays makes
    // TT_Set_MM_Blend, which tests glyph_offsets, load the table again on its next call.
    auto fail = [&](GH_Error e) {
        GH_Stream_ExitFrame(stream);
        gh_free_ptr(memory, blend->glyph_offsets);
        gh_free_ptr(memory, blend->tuple_coords);
        return e;
    };
    if (length < 20) return fail(GH_Err_Invalid_Table);
    const uint32_t num_axis = u16(t + 4);
    const uint32_t tuple_count = u16(t + 6);
    const uint32_t tuples_offset = u32(t + 8);
    const uint32_t glyph_count = u16(t + 12);
    const bool long_offsets = u16(t + 14) & 1;
    const uint32_t data_offset = u32(t + 16);
    // The axis counts of 'gvar' and 'fvar' must agree, because shared tuples are later indexed
    // with the blend's count.
    if (u32(t) != 0x10000 || num_axis != blend->mmvar->num_axis) return fail(GH_Err_Invalid_Table);
    // There is one offset more than there are glyphs, so that each glyph's end is the next entry.
    // Three glyphs with short offsets take 4 * 2 = 8 bytes after the 20-byte header.
    const uint64_t offsets_len = uint64_t{glyph_count + 1} * (long_offsets ? 4 : 2);
    const uint64_t tuples_len = uint64_t{tuple_count} * num_axis * 2;
    if (20 + offsets_len > length || uint64_t{tuples_offset} + tuples_len > length)
        return fail(GH_Err_Invalid_Table);
    blend->glyph_offsets = gh_new_array<uint32_t>(memory, glyph_count + 1, &error);
    if (!error)
        blend->tuple_coords =
            gh_new_array<GH_Fixed>(memory, static_cast<ptrdiff_t>(tuple_count * num_axis), &error);
    if (error) return fail(error);
    // Offsets past the table are kept as such: the glyph then has no variation data.
    for (uint32_t i = 0; i <= glyph_count; ++i) {
        // Short offsets are stored halved: 0x0010 stands for byte 32.
        const uint64_t v = long_offsets ? u32(t + 20 + 4 * i) : uint64_t{u16(t + 20 + 2 * i)} * 2;
        const uint64_t pos = uint64_t{table} + data_offset + v;
        // Clamping keeps a sum beyond 32 bits from wrapping round to a low, plausible position.
        blend->glyph_offsets[i] = pos > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(pos);
    }
    const uint8_t* tp = t + tuples_offset;
    for (uint32_t i = 0; i < tuple_count * num_axis; ++i)
        blend->tuple_coords[i] = f2dot14(tp + 2 * i);
    // The counts are stored after both arrays are filled, since other methods take them as the
    // bounds for indexing those arrays.
    blend->tuple_count = tuple_count;
    blend->gv_glyph_count = glyph_count;
    blend->gvar_end = table + length;
    GH_Stream_ExitFrame(stream);
    return 0;
}

// 'avar', once: one segment per axis; a segment whose from values do not rise is unusable.
void load_avar(TT_Face face, GX_Blend blend) {
    // Set before anything can fail, so a missing or broken table is looked for once and
    // coordinates then go through unmapped.
    blend->avar_checked = true;
    GH_Stream stream = face->root.stream;
    GH_Memory memory = face->root.memory;
    uint32_t length = 0;
    if (enter_table(face, gh_tag('a', 'v', 'a', 'r'), stream, &length)) return;
    const uint8_t* p = stream->cursor;
    const uint8_t* limit = stream->limit;
    const uint32_t num_axis = blend->mmvar->num_axis;
    GH_Error error = 0;
    // The second word is two 16-bit fields read as one, so it equals the axis count only when its
    // upper half is zero.
    if (length < 8 || u32(p) != 0x10000 || u32(p + 4) != num_axis ||
        !(blend->avar_segment = gh_new_array<GX_AVarSegment>(memory, num_axis, &error))) {
        GH_Stream_ExitFrame(stream);
        return;
    }
    p += 8;
    bool ok = true;
    for (uint32_t i = 0; i < num_axis && ok; ++i) {
        GX_AVarSegment& seg = blend->avar_segment[i];
        if (limit - p < 2) {
            ok = false;
            break;
        }
        const uint32_t count = u16(p);
        p += 2;
        // Checked before the allocation, so a large count cannot reserve more pairs than the table
        // holds.
        if (static_cast<uint64_t>(limit - p) < uint64_t{count} * 4) {
            ok = false;
            break;
        }
        seg.correspondence = gh_new_array<GX_AVarPair>(memory, count, &error);
        if (error) {
            ok = false;
            break;
        }
        seg.pair_count = static_cast<uint16_t>(count);
        // Strict rise is needed because TT_Set_Var_Design divides by the difference of
        // neighbouring from values; two equal ones would give a zero divisor. The loop still reads
        // every pair after a violation, since p must end at the next axis's segment.
        bool rising = true;
        for (uint32_t k = 0; k < count; ++k, p += 4) {
            seg.correspondence[k] = {f2dot14(p), f2dot14(p + 2)};
            if (k && seg.correspondence[k].from_coord <= seg.correspondence[k - 1].from_coord)
                rising = false;
        }
        // Only this axis loses its map: with a pair count of 0 TT_Set_Var_Design passes it by,
        // while the other axes keep theirs.
        if (!rising) {
            gh_free_ptr(memory, seg.correspondence);
            seg.pair_count = 0;
        }
    }
    GH_Stream_ExitFrame(stream);
    // Segments have no offsets of their own, so after a truncated one the later ones cannot be
    // located. The whole map is dropped, not just part of the axes.
    if (!ok) {
        for (uint32_t i = 0; i < num_axis; ++i)
            gh_free_ptr(memory, blend->avar_segment[i].correspondence);
        gh_free_ptr(memory, blend->avar_segment);
    }
}

// Called after face->cvt has changed, so that no size of the face goes on treating its control
// values as current.
void clear_size_cvt(TT_Face face) {
    for (GH_ListNode node = face->root.sizes_list.head; node; node = node->next)
        static_cast<TT_Size>(node->data)->cvt_ready = false;
}

// Loads the face's 'cvt ' again: with coordinates set it carries their 'cvar' deltas.
void reload_cvt(TT_Face face) {
    // Deltas are added to face->cvt in place, so new coordinates need the table's own values
    // first; otherwise old and new deltas would pile up. When normalized_coords is null,
    // tt_face_vary_cvt adds nothing and the plain values remain.
    gh_free_ptr(face->root.memory, face->cvt);
    face->cvt_size = 0;
    tt_face_load_cvt(face, face->root.stream);  // its error is not reported
    clear_size_cvt(face);
}

// Working arrays of one tuple walk, in one block.
struct TupleScratch {
    // Peak, start and end hold one value per axis.
    GH_Fixed* peak;
    GH_Fixed* start;
    GH_Fixed* end;
    // Both lists have room for data_len + 1 numbers, which suffices because
    // gh_var_readpackedpoints refuses a count larger than the bytes left.
    uint16_t* shared_points;
    uint16_t* points;
    int32_t* dx;
    int32_t* dy;
};

// The blend's working block, grown when a glyph or table needs more.
void* alloc_scratch(GH_Memory memory, GX_Blend blend, TupleScratch* s, uint32_t data_len,
                    uint32_t point_count, size_t extra, void** extra_out, GH_Error* error) {
    // blend->num_axis must already be set, which TT_Set_MM_Blend does before any deltas are read.
    // The arrays in s last until the next call for the same blend, so two walks cannot overlap.
    const uint32_t num_axis = blend->num_axis;
    // Rounded up to a multiple of 8, for example 250 to 256, so the arrays behind it stay aligned.
    // The caller's part comes first because it holds 64-bit sums.
    extra = (extra + 7) & ~size_t{7};
    // A listed tuple has at most data_len points and an all-points tuple has point_count, so the
    // larger of the two fits either kind.
    const size_t n_deltas = point_count > data_len ? point_count : data_len;
    const size_t size = extra + 3 * num_axis * sizeof(GH_Fixed) + 2 * n_deltas * sizeof(int32_t) +
                        2 * (data_len + 1) * sizeof(uint16_t);
    // The block is kept between glyphs and is not cleared, so callers must zero what they sum
    // into.
    if (size > blend->scratch_size) {
        gh_free_ptr(memory, blend->scratch);
        // Reset before the allocation: if that fails, the size matches the missing block and the
        // next call allocates afresh.
        blend->scratch_size = 0;
        blend->scratch =
            static_cast<uint8_t*>(gh_mem_qalloc(memory, static_cast<ptrdiff_t>(size), error));
        if (!blend->scratch) return nullptr;
        blend->scratch_size = size;
    }
    *error = 0;
    uint8_t* block = blend->scratch;
    uint8_t* at = block;
    *extra_out = at;
    at += extra;
    s->dx = reinterpret_cast<int32_t*>(at);
    at += n_deltas * sizeof(int32_t);
    s->dy = reinterpret_cast<int32_t*>(at);
    at += n_deltas * sizeof(int32_t);
    s->peak = reinterpret_cast<GH_Fixed*>(at);
    s->start = s->peak + num_axis;
    s->end = s->start + num_axis;
    at += 3 * num_axis * sizeof(GH_Fixed);
    s->shared_points = reinterpret_cast<uint16_t*>(at);
    s->points = s->shared_points + data_len + 1;
    return block;
}

// Walks the tuples of a variation store: `header` at its tuple count, `base` the origin of its
// data offset, `limit` its end. For each tuple with a non-zero scalar whose point numbers read,
// calls apply(scalar, points or null for all points, count, reader at the deltas).
// shared_tuples null: tuples without embedded peak coordinates are skipped.
template <typename Apply>
GH_Error walk_tuples(GX_Blend blend, const uint8_t* header, const uint8_t* base,
                     const uint8_t* limit, uint32_t point_count, const GH_Fixed* shared_tuples,
                     uint32_t shared_count, TupleScratch& s, Apply apply) {
    const uint32_t num_axis = blend->num_axis;
    // Data too short for its header counts as having no variations, not as an error.
    if (limit - header < 4) return 0;
    const uint32_t raw_count = u16(header);
    const uint32_t data_offset = u16(header + 2);
    if (data_offset > static_cast<uint64_t>(limit - base)) return 0;
    const uint8_t* hdr = header + 4;
    const uint8_t* data = base + data_offset;
    // Stays broken when the store has no shared list, so a tuple without private points is then
    // skipped.
    GX_PointList shared_kind = GX_POINTS_BROKEN;
    uint32_t shared_n = 0;
    // The shared list stands at the front of the data area, ahead of the first tuple's own data.
    if (raw_count & kSharedPointNumbers) {
        GX_Reader r{data, limit};
        shared_kind = gh_var_readpackedpoints(&r, s.shared_points, &shared_n);
        data = r.p;
    }
    const size_t coords_len = size_t{num_axis} * 2;
    // Two cursors advance together, hdr over the tuple headers and data over their serialized
    // data. Truncation ends the walk without an error, and tuples already applied keep their
    // effect.
    for (uint32_t i = 0; i < (raw_count & kCountMask); ++i) {
        if (limit - hdr < 4) break;
        const uint32_t size = u16(hdr);
        const uint32_t index = u16(hdr + 2);
        hdr += 4;
        const GH_Fixed* peak = s.peak;
        bool usable = true;
        // Headers vary in length. With 2 axes, an embedded peak adds 4 bytes and an intermediate
        // region 8, so a full header takes 4 + 4 + 8 = 16 bytes.
        if (index & kEmbeddedPeak) {
            if (static_cast<size_t>(limit - hdr) < coords_len) break;
            for (uint32_t k = 0; k < num_axis; ++k) s.peak[k] = f2dot14(hdr + 2 * k);
            hdr += coords_len;
        } else if (!shared_tuples) {
            usable = false;
        } else {
            // This error ends the walk, and TT_Vary_Apply_Glyph_Deltas then leaves all its points
            // as they were.
            if ((index & kTupleIndexMask) >= shared_count) return GH_Err_Invalid_Table;
            peak = shared_tuples + size_t{index & kTupleIndexMask} * num_axis;
        }
        const bool intermediate = index & kIntermediateRegion;
        // The region is read even for a tuple that will be skipped, because hdr has to reach the
        // next header.
        if (intermediate) {
            if (static_cast<size_t>(limit - hdr) < 2 * coords_len) break;
            for (uint32_t k = 0; k < num_axis; ++k) {
                s.start[k] = f2dot14(hdr + 2 * k);
                s.end[k] = f2dot14(hdr + coords_len + 2 * k);
            }
            hdr += 2 * coords_len;
        }
        if (static_cast<size_t>(limit - data) < size) break;
        GH_Fixed scalar = 0;
        // A plain shared tuple depends only on the coordinates, so its scalar was computed once in
        // TT_Set_MM_Blend. An intermediate region belongs to this header alone and needs its own
        // calculation, even with a shared peak.
        if (usable && peak != s.peak && !intermediate)
            scalar = blend->tuple_scalars[index & kTupleIndexMask];
        else if (usable)
            scalar = gh_var_apply_tuple(blend, peak, intermediate ? s.start : nullptr,
                                        intermediate ? s.end : nullptr);
        if (scalar != 0) {
            // The reader ends with this tuple's data, so a broken tuple cannot run on into the
            // next one.
            GX_Reader r{data, data + size};
            const uint16_t* points = s.shared_points;
            GX_PointList kind = shared_kind;
            uint32_t count = shared_n;
            // Private points go into their own array, because later tuples may still need the
            // shared list.
            if (index & kPrivatePointNumbers) {
                kind = gh_var_readpackedpoints(&r, s.points, &count);
                points = s.points;
            }
            if (kind != GX_POINTS_BROKEN)
                apply(scalar, kind == GX_POINTS_ALL ? nullptr : points,
                      kind == GX_POINTS_ALL ? point_count : count, &r);
        }
        // Steps by the declared size, not by what was consumed, so skipped and broken tuples leave
        // the next one in place.
        data += size;
    }
    return 0;
}

// Deltas inferred for the points of one contour that a tuple does not list, along one axis,
// from the nearest listed points before and after each, added to acc times the scalar.
void infer_contour(const GH_Vector* orig, const int32_t* delta, const uint8_t* listed,
                   uint32_t first, uint32_t last, bool y, GH_Fixed scalar, int64_t* acc) {
    // orig must hold the unvaried coordinates for every tuple, so the caller changes its points
    // only after the walk.
    auto coord = [&](uint32_t k) -> int64_t { return y ? orig[k].y : orig[k].x; };
    // The contour is closed: the point after the last is the first, so a gap may span the
    // contour's start.
    auto after = [&](uint32_t k) { return k == last ? first : k + 1; };
    uint32_t first_listed = first;
    while (first_listed <= last && !listed[first_listed]) ++first_listed;
    // A contour with no listed point does not move in this tuple.
    if (first_listed > last) return;
    uint32_t prev = first_listed;
    // Each round handles the gap between two neighbouring listed points. With a single listed
    // point, next comes round to prev itself, both coordinates and deltas are equal, and the whole
    // contour shifts by that one delta.
    do {
        uint32_t next = after(prev);
        while (!listed[next]) next = after(next);
        const int64_t c1 = coord(prev), c2 = coord(next);
        const bool rising = c1 < c2;
        // The pair is ordered by coordinate, not by position on the contour, and the deltas are
        // swapped along with it. Suppose coordinates 100 and 300 have deltas 10 and 30: a point at
        // 150 gets 10 + 50 * 20 / 200 = 15, one at 50 gets 10 and one at 400 gets 30. If both
        // coordinates are equal, differing deltas give 0.
        const int64_t lo = rising ? c1 : c2, hi = rising ? c2 : c1;
        const int64_t dlo = rising ? delta[prev] : delta[next];
        const int64_t dhi = rising ? delta[next] : delta[prev];
        for (uint32_t k = after(prev); k != next; k = after(k)) {
            const int64_t c = coord(k);
            int64_t d;  // 16.16
            if (c1 == c2)
                d = delta[prev] == delta[next] ? dlo * 65536 : 0;
            else if (c <= lo)
                d = dlo * 65536;
            else if (c >= hi)
                d = dhi * 65536;
            else
                d = dlo * 65536 + (c - lo) * (dhi - dlo) * 65536 / (hi - lo);
            // Both factors are 16.16, so one division brings the product back to the scale of the
            // listed points' sums: 15.0 at scalar 0x8000 adds 0x78000, or 7.5.
            acc[k] += d * scalar / 65536;
        }
        prev = next;
    } while (prev != first_listed);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Packed data

GX_PointList gh_var_readpackedpoints(GX_Reader* reader, uint16_t* points, uint32_t* count) {
    // Works on a local cursor and stores it back only on success, so a broken list leaves the
    // reader where it was.
    const uint8_t* p = reader->p;
    const uint8_t* limit = reader->limit;
    *count = 0;
    if (p >= limit) return GX_POINTS_BROKEN;
    uint32_t n = *p++;
    // A first byte of 0 means all points: nothing is written to the array, and count stays 0 for
    // the caller to replace with its own number.
    if (n == 0) {
        reader->p = p;
        return GX_POINTS_ALL;
    }
    // Two-byte form: 0x81 0x02 is a count of 258. 0x80 0x00 gives an empty list, which is not the
    // same as all points.
    if (n & 0x80) {
        if (p >= limit) return GX_POINTS_BROKEN;
        n = ((n & 0x7F) << 8) | *p++;
    }
    // Every number takes a byte at least: a longer list cannot be in the data.
    if (n > static_cast<size_t>(limit - p)) return GX_POINTS_BROKEN;
    uint32_t filled = 0;
    uint16_t point = 0;
    while (filled < n) {
        if (p >= limit) return GX_POINTS_BROKEN;
        // The low 7 bits hold the run length less one and the top bit selects 16-bit numbers.
        // After a count of 3, the bytes 02 05 02 01 are one run of three byte steps, giving points
        // 5, 7 and 8.
        const uint32_t control = *p++;
        const uint32_t run = (control & 0x7F) + 1;
        const bool words = control & 0x80;
        // A run may not go past the announced count, which also keeps the writes inside the
        // caller's array.
        if (run > n - filled || static_cast<size_t>(limit - p) < run * (words ? 2 : 1))
            return GX_POINTS_BROKEN;
        // Each number is the difference from the previous one, across runs.
        for (uint32_t k = 0; k < run; ++k) {
            point = static_cast<uint16_t>(point + (words ? u16(p) : *p));
            p += words ? 2 : 1;
            points[filled++] = point;
        }
    }
    reader->p = p;
    *count = n;
    return GX_POINTS_LISTED;
}

namespace {

// Checks that count packed deltas follow and moves the reader past them.
bool skip_packed_deltas(GX_Reader* reader, uint32_t count) {
    // The same cursor rule as for point lists: the reader moves only if all count deltas are
    // present.
    const uint8_t* p = reader->p;
    const uint8_t* limit = reader->limit;
    uint32_t filled = 0;
    while (filled < count) {
        if (p >= limit) return false;
        const uint32_t control = *p++;
        // The low 6 bits are the run length less one. 0x83 means four zeros with no data bytes,
        // and 0x41 means two 16-bit deltas in the next four bytes.
        const uint32_t run = (control & 0x3F) + 1;
        if (run > count - filled) return false;
        if (!(control & 0x80)) {
            const size_t bytes = (control & 0x40) ? 2 * run : run;
            if (static_cast<size_t>(limit - p) < bytes) return false;
            p += bytes;
        }
        filled += run;
    }
    reader->p = p;
    return true;
}

// Calls put(index, delta) for each non-zero-run delta of count checked ones (skip_packed_deltas).
template <typename Put>
const uint8_t* for_each_delta(const uint8_t* p, uint32_t count, Put put) {
    // There are no limit checks here, so the count deltas must have been verified before, and
    // count must fall on the end of a run.
    uint32_t filled = 0;
    while (filled < count) {
        const uint32_t control = *p++;
        const uint32_t run = (control & 0x3F) + 1;
        if (control & 0x80) {
            // Zero runs only move the index on; a destination array must therefore be zeroed
            // beforehand.
            filled += run;
        } else if (control & 0x40) {
            for (uint32_t k = 0; k < run; ++k, p += 2) put(filled++, s16(p));
        } else {
            for (uint32_t k = 0; k < run; ++k) put(filled++, static_cast<int8_t>(*p++));
        }
    }
    return p;
}

// Reads count packed deltas in one pass, calling put(index, delta) for each one outside zero
// runs. On broken data it returns null, *filled the values of the complete runs already put.
template <typename Put>
const uint8_t* read_deltas(const uint8_t* p, const uint8_t* limit, uint32_t count, uint32_t* filled,
                           Put put) {
    uint32_t n = 0;
    *filled = 0;
    while (n < count) {
        if (p >= limit) return nullptr;
        // p stays on the control byte until the run's size is checked, hence the extra 1 in the
        // size tests below. No value of a run is put unless the entire run is present.
        const uint32_t control = *p;
        const uint32_t run = (control & 0x3F) + 1;
        if (run > count - n) return nullptr;
        if (control & 0x80) {
            n += run;
        } else if (control & 0x40) {
            if (static_cast<size_t>(limit - p - 1) < 2 * run) return nullptr;
            ++p;
            for (uint32_t k = 0; k < run; ++k, p += 2) put(n++, s16(p));
            // Steps back by one so that the common increment at the end of the loop lands just
            // after the run.
            --p;
        } else {
            if (static_cast<size_t>(limit - p - 1) < run) return nullptr;
            for (uint32_t k = 0; k < run; ++k) put(n++, static_cast<int8_t>(p[1 + k]));
            p += run;
        }
        ++p;
        *filled = n;
    }
    return p;
}

}  // namespace

bool gh_var_readpackeddeltas(GX_Reader* reader, uint32_t count, int32_t* deltas) {
    // Both passes start here: the first checks and moves the reader, the second unpacks. On
    // failure neither the reader nor deltas has changed.
    const uint8_t* start = reader->p;
    if (!skip_packed_deltas(reader, count)) return false;
    // Zero runs produce no put, so their entries get their value from this.
    std::memset(deltas, 0, count * sizeof(int32_t));
    for_each_delta(start, count, [&](uint32_t j, int32_t v) { deltas[j] = v; });
    return true;
}

GH_Fixed gh_var_apply_tuple(GX_Blend blend, const GH_Fixed* peak, const GH_Fixed* start,
                            const GH_Fixed* end) {
    // The result is the product over the axes of how far each coordinate lies inside the tuple's
    // region, from 0 to 1.0. The blend's num_axis and normalized_coords must be set first.
    GH_Fixed scalar = 0x10000;
    for (uint32_t i = 0; i < blend->num_axis; ++i) {
        const GH_Fixed p = peak[i];
        const GH_Fixed n = blend->normalized_coords[i];
        // A peak of 0 means that the tuple does not depend on this axis.
        if (p == 0) continue;
        GH_Fixed s, e;
        if (start) {
            s = start[i];
            e = end[i];
            // A region that does not hold its peak, or that crosses 0, does not restrict.
            if (s > p || p > e || (s < 0 && e > 0)) continue;
        } else {
            // Without a region of its own the tuple reaches from 0 to its peak: for peak 1.0, a
            // coordinate of 0.5 gives 0x8000, and any negative one gives 0.
            s = p < 0 ? p : 0;
            e = p < 0 ? 0 : p;
        }
        // Must come before the edge test, because a default region has its peak on its edge and
        // full effect would otherwise turn into 0.
        if (n == p) continue;
        if (n <= s || n >= e) return 0;
        // Here n lies strictly between s and e and differs from p, so the chosen divisor is above
        // zero.
        scalar = n < p ? GH_MulDiv(scalar, n - s, p - s) : GH_MulDiv(scalar, e - n, e - p);
    }
    return scalar;
}

// ---------------------------------------------------------------------------------------------
// The service

GH_Error TT_Get_MM_Var(GH_Face gface, GH_MM_Var** master) {
    auto* face = reinterpret_cast<TT_Face>(gface);
    // With a null master the call just reports whether the face has usable variations.
    GH_Error error = ensure_blend(face);
    if (error || !master) return error;
    const GX_Blend blend = blend_of(face);
    auto* copy = static_cast<GH_MM_Var*>(
        gh_mem_dup(gface->memory, blend->mmvar, static_cast<ptrdiff_t>(blend->mmvar_len), &error));
    if (error) return error;
    // The copied pointers still lead into the blend's own block and must be set again for this
    // one. The caller then holds a single block, and its coordinates and tag names do not depend
    // on the face.
    link_mmvar(copy);
    for (uint32_t i = 0; i < copy->num_axis; ++i) {
        // These names are static text outside the block, so they must be neither written to nor
        // freed.
        if (const char* name = axis_display_name(copy->axis[i].tag))
            copy->axis[i].name = const_cast<char*>(name);
    }
    *master = copy;
    return 0;
}

GH_Error TT_Set_MM_Blend(GH_Face gface, uint32_t num_coords, GH_Fixed* coords) {
    auto* face = reinterpret_cast<TT_Face>(gface);
    const bool was_varied = face->doblend;
    // Switched off first and on again only at the end, so every early return leaves the glyphs
    // unvaried.
    face->doblend = false;
    GH_Error error = ensure_blend(face);
    GX_Blend blend = blend_of(face);
    if (!error && (num_coords != blend->mmvar->num_axis || !coords))
        error = GH_Err_Invalid_Argument;
    for (uint32_t i = 0; !error && i < num_coords; ++i)
        if (coords[i] < -0x10000 || coords[i] > 0x10000) error = GH_Err_Invalid_Argument;
    if (!error && !blend->glyph_offsets) error = load_gvar(face, blend);
    if (error) {
        // The control values must not keep the deltas of coordinates no longer in effect.
        if (was_varied && blend) {
            // Coordinates go before the reload: with none set, tt_face_vary_cvt adds nothing and
            // the table's plain values return.
            gh_free_ptr(gface->memory, blend->normalized_coords);
            if (face->cvt) reload_cvt(face);
        }
        return error;
    }
    // Three cases for the control values: first coordinates (modify) add deltas to the plain
    // values, changed ones (reload) need the table read afresh, and identical ones leave
    // everything as it is.
    bool reload = false, modify = false;
    if (!blend->normalized_coords) {
        blend->normalized_coords = gh_new_array<GH_Fixed>(gface->memory, num_coords, &error);
        if (error) return error;
        modify = true;
    } else {
        reload = std::memcmp(blend->normalized_coords, coords, num_coords * sizeof(GH_Fixed)) != 0;
    }
    if (!blend->tuple_scalars && blend->tuple_count) {
        blend->tuple_scalars = gh_new_array<GH_Fixed>(gface->memory, blend->tuple_count, &error);
        if (error) return error;
    }
    // Count and coordinates are stored before the scalars, since gh_var_apply_tuple reads both
    // from the blend.
    blend->num_axis = num_coords;
    std::memcpy(blend->normalized_coords, coords, num_coords * sizeof(GH_Fixed));
    for (uint32_t t = 0; t < blend->tuple_count; ++t)
        blend->tuple_scalars[t] = gh_var_apply_tuple(
            blend, blend->tuple_coords + size_t{t} * num_coords, nullptr, nullptr);
    face->doblend = true;
    // If the control values are not loaded, there is nothing to bring up to date.
    if (face->cvt) {
        if (reload) {
            reload_cvt(face);
        } else if (modify) {
            tt_face_vary_cvt(face, gface->stream);  // its error is not reported
            clear_size_cvt(face);
        }
    }
    return 0;
}

// Maps design units to -1.0..1.0 on each side of the default, applies 'avar', rounds, and hands
// the result to TT_Set_MM_Blend. On an axis of 100, 400 and 900, 650 gives 250 / 500 = 0.5 and 250
// gives -0.5. A coordinate out of range is refused, not clamped, and the variation in effect then
// stays.
GH_Error TT_Set_Var_Design(GH_Face gface, uint32_t num_coords, GH_Fixed* coords) {
    auto* face = reinterpret_cast<TT_Face>(gface);
    GH_Error error = ensure_blend(face);
    if (error) return error;
    GX_Blend blend = blend_of(face);
    const GH_MM_Var* mm = blend->mmvar;
    if (num_coords != mm->num_axis || !coords) return GH_Err_Invalid_Argument;
    GH_Fixed* normalized = gh_new_array<GH_Fixed>(gface->memory, num_coords, &error);
    if (error) return error;
    for (uint32_t i = 0; i < num_coords && !error; ++i) {
        const GH_Var_Axis& a = mm->axis[i];
        const GH_Fixed c = coords[i];
        // An axis whose default lies outside its range (or too far from its ends for 16.16
        // differences) takes no coordinate.
        const bool sane = a.minimum <= a.def && a.def <= a.maximum &&
                          int64_t{a.maximum} - a.minimum <= 0x7FFFFFFF;
        if (!sane || c < a.minimum || c > a.maximum)
            error = GH_Err_Invalid_Argument;
        else if (c < a.def)
            normalized[i] = -GH_DivFix(c - a.def, a.minimum - a.def);
        else if (a.maximum == a.def)
            normalized[i] = 0;
        else
            normalized[i] = GH_DivFix(c - a.def, a.maximum - a.def);
    }
    if (!error) {
        if (!blend->avar_checked) load_avar(face, blend);
        for (uint32_t i = 0; blend->avar_segment && i < num_coords; ++i) {
            const GX_AVarSegment& seg = blend->avar_segment[i];
            // A map needs two pairs to form an interval; with fewer the coordinate passes through.
            if (seg.pair_count < 2) continue;
            const GX_AVarPair* m = seg.correspondence;
            // Finds the first from value above the coordinate and interpolates from the pair
            // before it. Between (0.5, 0.25) and (1.0, 1.0), 0.75 becomes 0.25 + 0.25 * 0.75 / 0.5
            // = 0.625. A coordinate at or beyond the last from value keeps its value.
            for (uint32_t j = 1; j < seg.pair_count; ++j) {
                if (normalized[i] < m[j].from_coord) {
                    normalized[i] = GH_MulDiv(normalized[i] - m[j - 1].from_coord,
                                              m[j].to_coord - m[j - 1].to_coord,
                                              m[j].from_coord - m[j - 1].from_coord) +
                                    m[j - 1].to_coord;
                    // Needed because normalized[i] now holds the mapped value, which must not be
                    // compared with further from values.
                    break;
                }
            }
        }
        // Variation data is made for normalised coordinates on the 2.14 grid.
        for (uint32_t i = 0; i < num_coords; ++i)
            normalized[i] =
                static_cast<GH_Fixed>(static_cast<uint32_t>((normalized[i] + 2) >> 2) << 2);
        // The values are now multiples of 4, so 0x5555 arrives as 0x5554. TT_Set_MM_Blend copies
        // them, which allows the array to be freed right after.
        error = TT_Set_MM_Blend(gface, num_coords, normalized);
    }
    gh_mem_free(gface->memory, normalized);
    return error;
}

// ---------------------------------------------------------------------------------------------
// Deltas

GH_Error TT_Vary_Apply_Glyph_Deltas(TT_Face face, uint32_t glyph_index, GH_Vector* points,
                                    const int16_t* contours, int32_t n_contours,
                                    uint32_t n_points) {
    GX_Blend blend = blend_of(face);
    if (!face->doblend || !blend) return GH_Err_Invalid_Argument;
    // A glyph outside the table simply has no deltas, which is success. Below the count,
    // glyph_index + 1 is still a valid entry.
    if (glyph_index >= blend->gv_glyph_count) return 0;
    const uint32_t start = blend->glyph_offsets[glyph_index];
    const uint32_t stop = blend->glyph_offsets[glyph_index + 1];
    // Equal offsets mark a glyph without variation data; offsets that fall or lead past the table
    // are treated in the same way.
    if (start >= stop || stop > blend->gvar_end) return 0;
    GH_Stream stream = face->root.stream;
    GH_Memory memory = face->root.memory;
    GH_Error error = GH_Stream_Seek(stream, start);
    if (!error) error = GH_Stream_EnterFrame(stream, static_cast<int32_t>(stop - start));
    if (error) return error;
    const uint32_t data_len = stop - start;
    TupleScratch s;
    void* extra = nullptr;
    // Per point: two 64-bit sums, two 32-bit raw deltas and one flag, 25 bytes. The arrays are
    // laid out below from widest to narrowest, so each is aligned.
    const size_t extra_len = n_points * (2 * sizeof(int64_t) + 2 * sizeof(int32_t) + 1);
    void* block = alloc_scratch(memory, blend, &s, data_len, n_points, extra_len, &extra, &error);
    if (!block) {
        GH_Stream_ExitFrame(stream);
        return error;
    }
    auto* acc_x = static_cast<int64_t*>(extra);
    int64_t* acc_y = acc_x + n_points;
    auto* raw_x = reinterpret_cast<int32_t*>(acc_y + n_points);
    int32_t* raw_y = raw_x + n_points;
    auto* listed = reinterpret_cast<uint8_t*>(raw_y + n_points);
    // Only the sums are cleared: listed is reset for each tuple, and raw deltas are read only at
    // listed points.
    std::memset(acc_x, 0, 2 * n_points * sizeof(int64_t));
    // The points of the outline's contours; the phantom points (and components) stand alone.
    uint32_t n_outline = 0;
    // Contour ends are read as unsigned, so point numbers above 32767 keep their value. An outline
    // reaching past n_points turns inference off, while listed points still move.
    if (n_contours > 0) n_outline = static_cast<uint16_t>(contours[n_contours - 1]) + 1u;
    if (n_outline > n_points) n_outline = 0;
    error = walk_tuples(
        blend, stream->cursor, stream->cursor, stream->limit, n_points, blend->tuple_coords,
        blend->tuple_count, s,
        [&](GH_Fixed scalar, const uint16_t* list, uint32_t count, GX_Reader* r) {
            if (!list) {
                // Every point: the deltas go straight into the sums, in one pass; broken data
                // takes back what its tuple added.
                auto add_x = [&](uint32_t j, int32_t v) { acc_x[j] += int64_t{v} * scalar; };
                auto add_y = [&](uint32_t j, int32_t v) { acc_y[j] += int64_t{v} * scalar; };
                uint32_t nx = 0, ny = 0;
                const uint8_t* p = read_deltas(r->p, r->limit, count, &nx, add_x);
                // The y deltas follow the x deltas, so they can be located only if x was read
                // completely.
                if (p && read_deltas(p, r->limit, count, &ny, add_y)) return;
                // nx counts complete runs only, so this replays exactly what was added. If only y
                // broke, nx equals count and the whole x part is taken back; integer sums make
                // that exact.
                for_each_delta(r->p, nx,
                               [&](uint32_t j, int32_t v) { acc_x[j] -= int64_t{v} * scalar; });
                if (p)
                    for_each_delta(p, ny,
                                   [&](uint32_t j, int32_t v) { acc_y[j] -= int64_t{v} * scalar; });
                return;
            }
            const int32_t* dx = s.dx;
            const int32_t* dy = s.dy;
            if (!gh_var_readpackeddeltas(r, count, s.dx) ||
                !gh_var_readpackeddeltas(r, count, s.dy))
                return;
            std::memset(listed, 0, n_points);
            for (uint32_t j = 0; j < count; ++j) {
                const uint32_t k = list[j];
                // A number beyond the glyph is ignored, but its delta still uses up index j, so
                // the rest stay matched.
                if (k >= n_points) continue;
                listed[k] = 1;  // a point listed twice takes its last deltas
                raw_x[k] = dx[j];
                raw_y[k] = dy[j];
            }
            // Summing is a separate pass so that a point listed twice counts once.
            for (uint32_t k = 0; k < n_points; ++k) {
                if (!listed[k]) continue;
                acc_x[k] += int64_t{raw_x[k]} * scalar;
                acc_y[k] += int64_t{raw_y[k]} * scalar;
            }
            uint32_t first = 0;
            for (int32_t c = 0; c < n_contours && n_outline; ++c) {
                const uint32_t last = static_cast<uint16_t>(contours[c]);
                // Contour ends must rise and stay within the outline; otherwise the remaining
                // contours get no inferred deltas.
                if (last < first || last >= n_outline) break;
                // x and y are inferred separately, because the position between the neighbours
                // differs for each axis.
                infer_contour(points, raw_x, listed, first, last, false, scalar, acc_x);
                infer_contour(points, raw_y, listed, first, last, true, scalar, acc_y);
                first = last + 1;
            }
        });
    GH_Stream_ExitFrame(stream);
    if (!error) {
        // The sum of the tuples' deltas, rounded once.
        for (uint32_t j = 0; j < n_points; ++j) {
            // Adding one half before the shift rounds halves upwards: 7.5 becomes 8 and -7.5
            // becomes -7.
            points[j].x = gh_wrap_add(points[j].x, static_cast<int32_t>((acc_x[j] + 0x8000) >> 16));
            points[j].y = gh_wrap_add(points[j].y, static_cast<int32_t>((acc_y[j] + 0x8000) >> 16));
        }
    }
    return error;
}

GH_Error tt_face_vary_cvt(TT_Face face, GH_Stream stream) {
    GX_Blend blend = blend_of(face);
    // Adds to face->cvt in place, so it must run once on values fresh from the table. Without
    // coordinates, or with no usable 'cvar', the values stay and the call succeeds.
    if (!blend || !face->cvt || !blend->normalized_coords) return 0;
    uint32_t length = 0;
    if (enter_table(face, gh_tag('c', 'v', 'a', 'r'), stream, &length)) return 0;
    const uint8_t* t = stream->cursor;
    if (length < 8 || u32(t) != 0x10000) {
        GH_Stream_ExitFrame(stream);
        return 0;
    }
    GH_Memory memory = face->root.memory;
    const uint32_t n = face->cvt_size;
    TupleScratch s;
    void* extra = nullptr;
    GH_Error error = 0;
    void* block = alloc_scratch(memory, blend, &s, length, n, n * sizeof(int64_t), &extra, &error);
    if (!block) {
        GH_Stream_ExitFrame(stream);
        return error;
    }
    auto* acc = static_cast<int64_t*>(extra);
    std::memset(acc, 0, n * sizeof(int64_t));
    // The tuple count follows the 4-byte version, but the data offset counts from the table's
    // start, hence t + 4 and t. 'cvar' has no shared tuples, so null is passed, and the walk's one
    // error, a bad shared index, cannot occur.
    walk_tuples(blend, t + 4, t, stream->limit, n, nullptr, 0, s,
                [&](GH_Fixed scalar, const uint16_t* list, uint32_t count, GX_Reader* r) {
                    const int32_t* d = s.dx;
                    if (!gh_var_readpackeddeltas(r, count, s.dx)) return;
                    for (uint32_t j = 0; j < count; ++j) {
                        const uint32_t k = list ? list[j] : j;
                        // Numbers past the control value table are dropped. Unlike glyph points,
                        // an entry listed twice receives both deltas.
                        if (k < n) acc[k] += int64_t{d[j]} * scalar;
                    }
                });
    GH_Stream_ExitFrame(stream);
    // Each sum is rounded once after all tuples, and the result is cut to 16 bits.
    for (uint32_t k = 0; k < n; ++k)
        face->cvt[k] =
            static_cast<int16_t>(face->cvt[k] + static_cast<int32_t>((acc[k] + 0x8000) >> 16));
    return 0;
}

void tt_done_blend(TT_Face face) {
    GX_Blend blend = blend_of(face);
    if (!blend) return;
    GH_Memory memory = face->root.memory;
    gh_free_ptr(memory, blend->normalized_coords);
    if (blend->avar_segment) {
        // The segments go before mmvar, which holds the axis count for this loop.
        for (uint32_t i = 0; i < blend->mmvar->num_axis; ++i)
            gh_free_ptr(memory, blend->avar_segment[i].correspondence);
        gh_free_ptr(memory, blend->avar_segment);
    }
    gh_free_ptr(memory, blend->mmvar);
    gh_free_ptr(memory, blend->tuple_coords);
    gh_free_ptr(memory, blend->tuple_scalars);
    gh_free_ptr(memory, blend->glyph_offsets);
    gh_free_ptr(memory, blend->scratch);
    gh_mem_free(memory, blend);
    // With the pointer cleared, a second call returns at once and ensure_blend would build a new
    // blend.
    face->blend = nullptr;
    face->doblend = false;
}
