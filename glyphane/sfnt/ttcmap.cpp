// Character maps of SFNT faces: the 'cmap' walk with per-subtable validation, and the classes of
// formats 0, 2, 4, 6, 8, 10, 12, 13 and 14. Every lookup reads the big-endian subtable in place.
#include <csetjmp>
#include <cstring>
#include <type_traits>

#include "core/ghserv.h"
#include "sfnt/ttcmap.h"
#include "sfnt/ttface.h"

namespace {

inline uint32_t u8at(const uint8_t* p) {
    return p[0];
}
inline uint32_t u16at(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
// The cast gives the sign back to the 16-bit value: 0xFFFF becomes -1, as the glyph deltas need.
inline int32_t s16at(const uint8_t* p) {
    return static_cast<int16_t>(u16at(p));
}
inline uint32_t u24at(const uint8_t* p) {
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}
inline uint32_t u32at(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The generic validator together with the glyph count that the tight checks compare against.
struct TT_ValidatorRec {
    GH_ValidatorRec validator;
    uint32_t num_glyphs;
};
// A failed check jumps out over the stack frames in between, which skips destructors. The record
// must therefore not have one that does any work.
static_assert(std::is_trivially_destructible_v<TT_ValidatorRec>);

// Does not return, so the line after a failed check is not reached and the validators can rely on
// the conditions tested so far.
[[noreturn]] void invalid(TT_ValidatorRec* v, GH_Error error) {
    gh_validator_error(&v->validator, error);
}
// Bytes from p to the validator's limit.
inline size_t room(const TT_ValidatorRec* v, const uint8_t* p) {
    // A pointer past the limit counts as having no room, which keeps the unsigned difference from
    // wrapping to a huge value.
    return p <= v->validator.limit ? static_cast<size_t>(v->validator.limit - p) : 0;
}
inline bool tight(const TT_ValidatorRec* v) {
    return v->validator.level >= GH_VALIDATE_TIGHT;
}
inline bool paranoid(const TT_ValidatorRec* v) {
    return v->validator.level >= GH_VALIDATE_PARANOID;
}

// End of the face's 'cmap' table, for the lookups that must not trust a repaired segment.
const uint8_t* cmap_limit(GH_CMap cmap) {
    auto* face = reinterpret_cast<TT_Face>(cmap->charmap.face);
    return face->cmap_table + face->cmap_size;
}

// Stores the pointer and copies nothing. The subtable lies in the face's 'cmap' frame, which must
// stay in place as long as the charmap is used.
GH_Error tt_cmap_init(GH_CMap cmap, void* table) {
    reinterpret_cast<TT_CMap>(cmap)->data = static_cast<const uint8_t*>(table);
    return 0;
}

const uint8_t* data_of(GH_CMap cmap) {
    return reinterpret_cast<TT_CMap>(cmap)->data;
}

GH_Error info16(GH_Charmap charmap, TT_CMapInfo* info, int32_t format) {
    // The 16-bit formats have the language at offset 4, after format and length.
    info->language = u16at(data_of(reinterpret_cast<GH_CMap>(charmap)) + 4);
    info->format = format;
    return 0;
}
GH_Error info32(GH_Charmap charmap, TT_CMapInfo* info, int32_t format) {
    // The 32-bit formats have a reserved field and a 4-byte length before the language, which puts
    // it at offset 8.
    info->language = u32at(data_of(reinterpret_cast<GH_CMap>(charmap)) + 8);
    info->format = format;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Format 0

int tt_cmap0_validate(const uint8_t* table, TT_ValidatorRec* v) {
    if (room(v, table) < 6) invalid(v, GH_Err_Invalid_Table);
    const uint32_t length = u16at(table + 2);
    // 262 bytes are the 6 header bytes plus one glyph byte for each of the 256 codes.
    if (length < 262 || length > room(v, table)) invalid(v, GH_Err_Invalid_Table);
    if (tight(v)) {
        for (int i = 0; i < 256; ++i) {
            if (table[6 + i] >= v->num_glyphs) invalid(v, GH_Err_Invalid_Glyph_Index);
        }
    }
    return 0;
}

uint32_t tt_cmap0_char_index(GH_CMap cmap, uint32_t code) {
    return code < 256 ? data_of(cmap)[6 + code] : 0;
}

uint32_t tt_cmap0_char_next(GH_CMap cmap, uint32_t* pcode) {
    const uint8_t* table = data_of(cmap);
    // The test of *pcode stops a start at 255 or above. Without it, 0xFFFFFFFF + 1 would wrap to 0
    // and begin the walk again.
    for (uint32_t code = *pcode + 1; code < 256 && *pcode < 255; ++code) {
        if (table[6 + code]) {
            *pcode = code;
            return table[6 + code];
        }
    }
    *pcode = 0;
    return 0;
}

GH_Error tt_cmap0_get_info(GH_Charmap c, TT_CMapInfo* i) {
    return info16(c, i, 0);
}

// ---------------------------------------------------------------------------------------------
// Format 2

int tt_cmap2_validate(const uint8_t* table, TT_ValidatorRec* v) {
    if (room(v, table) < 6) invalid(v, GH_Err_Invalid_Table);
    const uint32_t length = u16at(table + 2);
    // The minimum is the header of 6 bytes and 256 keys of 2 bytes each.
    if (length < 6 + 512 || length > room(v, table)) invalid(v, GH_Err_Invalid_Table);
    const uint8_t* keys = table + 6;
    uint32_t max_subs = 0;
    for (int n = 0; n < 256; ++n) {
        // A key is the number of a sub-header times 8, its byte offset in the array: key 24 means
        // sub-header 3. The largest one found tells how many sub-headers the table has.
        const uint32_t idx = u16at(keys + 2 * n);
        if (paranoid(v) && (idx & 7)) invalid(v, GH_Err_Invalid_Table);
        if (idx / 8 > max_subs) max_subs = idx / 8;
    }
    const uint8_t* subs = table + 518;
    const uint8_t* glyph_ids = subs + 8 * (max_subs + 1);
    if (room(v, subs) < 8 * size_t{max_subs + 1}) invalid(v, GH_Err_Invalid_Table);
    for (uint32_t n = 0; n <= max_subs; ++n) {
        const uint8_t* sub = subs + 8 * n;
        const uint32_t first = u16at(sub), count = u16at(sub + 2);
        const int32_t delta = s16at(sub + 4);
        const uint32_t offset = u16at(sub + 6);
        // An empty sub-header maps nothing, so its offset is not checked.
        if (count == 0) continue;
        if (paranoid(v) && (first >= 256 || first + count > 256)) invalid(v, GH_Err_Invalid_Table);
        if (offset != 0) {
            // The offset counts from its own field, which is at byte 6 of the sub-header. The
            // lookup functions compute the address in the same way.
            const uint8_t* ids = sub + 6 + offset;
            if (ids < glyph_ids || static_cast<size_t>(ids - table) + 2 * size_t{count} > length)
                invalid(v, GH_Err_Invalid_Offset);
            if (tight(v)) {
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t idx = u16at(ids + 2 * i);
                    // A stored 0 means no glyph and does not get the delta, so it is exempt from
                    // the range check.
                    if (idx != 0 &&
                        ((idx + static_cast<uint32_t>(delta)) & 0xFFFF) >= v->num_glyphs)
                        invalid(v, GH_Err_Invalid_Glyph_Index);
                }
            }
        }
    }
    return 0;
}

// The sub-header of a code, or null.
const uint8_t* tt_cmap2_get_subheader(const uint8_t* table, uint32_t code) {
    if (code > 0xFFFF) return nullptr;
    const uint32_t high = code >> 8, low = code & 0xFF;
    const uint8_t* keys = table + 6;
    const uint8_t* subs = table + 518;
    if (high == 0) {
        // A single-byte code is valid just when its key is 0. Any other key marks the byte as the
        // first half of a two-byte code.
        if (u16at(keys + 2 * low) != 0) return nullptr;
        return subs;
    }
    // The low three bits are cleared because they are checked at the paranoid level alone. A key
    // of 0 means that the high byte does not start a two-byte code. For 0x8140 with key 16 at
    // 0x81, the result is the third sub-header.
    const uint32_t key = u16at(keys + 2 * high) & ~7u;
    if (key == 0) return nullptr;
    return subs + key;
}

uint32_t tt_cmap2_char_index(GH_CMap cmap, uint32_t code) {
    const uint8_t* table = data_of(cmap);
    const uint8_t* sub = tt_cmap2_get_subheader(table, code);
    if (!sub) return 0;
    // A low byte below the first code wraps to a huge index, so the one comparison with count
    // rejects both ends: 0x30 with first 0x40 gives 0xFFFFFFF0.
    const uint32_t idx = (code & 0xFF) - u16at(sub);
    const uint32_t count = u16at(sub + 2);
    const int32_t delta = s16at(sub + 4);
    const uint32_t offset = u16at(sub + 6);
    if (idx >= count || offset == 0) return 0;
    const uint32_t v = u16at(sub + 6 + offset + 2 * idx);
    return v ? (v + static_cast<uint32_t>(delta)) & 0xFFFF : 0;
}

uint32_t tt_cmap2_char_next(GH_CMap cmap, uint32_t* pcode) {
    const uint8_t* table = data_of(cmap);
    uint32_t charcode = *pcode + 1;
    while (charcode <= 0xFFFF) {
        const uint8_t* sub = tt_cmap2_get_subheader(table, charcode);
        if (sub) {
            const uint32_t first = u16at(sub), count = u16at(sub + 2);
            const int32_t delta = s16at(sub + 4);
            const uint32_t offset = u16at(sub + 6);
            const uint32_t start = first, end = first + count;
            uint32_t pos = charcode & 0xFF;
            if (offset != 0) {
                if (pos < start) pos = start;
                for (; pos < end; ++pos) {
                    const uint32_t v = u16at(sub + 6 + offset + 2 * (pos - start));
                    if (v != 0) {
                        const uint32_t g = (v + static_cast<uint32_t>(delta)) & 0xFFFF;
                        // The sum can come out as 0 after the delta is added; such a code counts
                        // as unmapped and the walk goes on.
                        if (g != 0) {
                            *pcode = (charcode & ~0xFFu) + pos;
                            return g;
                        }
                    }
                }
            }
        }
        // Jumps to the start of the next block, for example from 0x8140 to 0x8200, because the
        // two-byte codes with the same high byte share one sub-header.
        charcode = (charcode & ~0xFFu) + 256;
    }
    *pcode = 0;
    return 0;
}

GH_Error tt_cmap2_get_info(GH_Charmap c, TT_CMapInfo* i) {
    return info16(c, i, 2);
}

// ---------------------------------------------------------------------------------------------
// Format 4

struct Seg4 {
    // Both bounds belong to the segment.
    uint32_t start, end;
    int32_t delta;
    // 0 means that the delta alone gives the glyph, 0xFFFF that the segment has none. Other values
    // are a byte distance from offset_pos to the segment's glyph array.
    uint32_t offset;
    const uint8_t* offset_pos;  // position of the segment's range-offset entry
};

Seg4 segment4(const uint8_t* table, uint32_t num_segs, uint32_t i, const uint8_t* limit) {
    // The subtable keeps four parallel arrays, with 2 padding bytes after the first. With 3
    // segments the ends start at byte 14, the starts at 22, the deltas at 28 and the offsets at
    // 34.
    const uint8_t* ends = table + 14;
    const uint8_t* starts = ends + 2 * num_segs + 2;
    const uint8_t* deltas = starts + 2 * num_segs;
    const uint8_t* offsets = deltas + 2 * num_segs;
    Seg4 s{u16at(starts + 2 * i), u16at(ends + 2 * i), s16at(deltas + 2 * i),
           u16at(offsets + 2 * i), offsets + 2 * i};
    // A broken last segment 0xFFFF-0xFFFF whose glyph array lies past the table maps by delta.
    if (i + 1 == num_segs && s.start == 0xFFFF && s.end == 0xFFFF && s.offset != 0 &&
        s.offset != 0xFFFF && (limit - s.offset_pos) < static_cast<ptrdiff_t>(s.offset) + 2) {
        // Code 0xFFFF plus 1 is 0 modulo 65536, so the repaired segment yields no glyph.
        s.delta = 1;
        s.offset = 0;
    }
    return s;
}

uint32_t seg4_glyph(const Seg4& s, uint32_t code, const uint8_t* limit) {
    // Arithmetic is modulo 65536, so a negative delta works in unsigned form: code 65 with delta
    // -36 gives glyph 29.
    if (s.offset == 0) return (code + static_cast<uint32_t>(s.delta)) & 0xFFFF;
    const uint8_t* p = s.offset_pos + s.offset + 2 * (code - s.start);
    // Needed although the table was validated, because below the tight level a last segment of
    // 0xFFFF alone is accepted without a check of its glyph array.
    if (p + 2 > limit) return 0;
    const uint32_t v = u16at(p);
    return v ? (v + static_cast<uint32_t>(s.delta)) & 0xFFFF : 0;
}

// Besides refusing broken tables it returns flags for segments out of order or overlapping.
// tt_face_build_cmaps stores them in the charmap, where they choose the lookup method.
int tt_cmap4_validate(const uint8_t* table, TT_ValidatorRec* v) {
    if (room(v, table) < 14) invalid(v, GH_Err_Invalid_Table);
    uint32_t length = u16at(table + 2);
    if (length < 16) invalid(v, GH_Err_Invalid_Table);
    // Below the tight level a length that runs past the table is cut to the bytes present instead
    // of being refused. The checks that follow use the reduced value.
    if (length > room(v, table)) {
        if (tight(v)) invalid(v, GH_Err_Invalid_Table);
        length = static_cast<uint32_t>(room(v, table));
    }
    const uint32_t seg_x2 = u16at(table + 6);
    if (paranoid(v) && (seg_x2 & 1)) invalid(v, GH_Err_Invalid_Table);
    const uint32_t num_segs = seg_x2 / 2;
    // 14 header bytes, 2 padding bytes and four arrays of 2 bytes per segment.
    if (length < 16 + 8 * num_segs) invalid(v, GH_Err_Invalid_Table);
    if (paranoid(v)) {
        const uint32_t sr = u16at(table + 8), es = u16at(table + 10), rs = u16at(table + 12);
        if ((sr | rs) & 1) invalid(v, GH_Err_Invalid_Table);
        const uint32_t h_sr = sr / 2, h_rs = rs / 2;
        // The search fields must describe the largest power of two that fits the segment count,
        // its logarithm and the rest. For 39 segments these are 32, 5 and 7.
        if (h_sr > num_segs || h_sr * 2 < num_segs || h_sr + h_rs != num_segs ||
            (es < 32 && h_sr != (1u << es)) || es >= 32)
            invalid(v, GH_Err_Invalid_Table);
    }
    const uint8_t* ends = table + 14;
    const uint8_t* glyph_ids = ends + 8 * num_segs + 2;
    if (paranoid(v) && num_segs && u16at(ends + 2 * (num_segs - 1)) != 0xFFFF)
        invalid(v, GH_Err_Invalid_Table);
    int result = 0;
    uint32_t last_start = 0, last_end = 0;
    for (uint32_t n = 0; n < num_segs; ++n) {
        const uint8_t* starts = ends + 2 * num_segs + 2;
        const uint32_t start = u16at(starts + 2 * n), end = u16at(ends + 2 * n);
        const int32_t delta = s16at(starts + 2 * num_segs + 2 * n);
        const uint8_t* offset_pos = starts + 4 * num_segs + 2 * n;
        const uint32_t offset = u16at(offset_pos);
        if (start > end) invalid(v, GH_Err_Invalid_Table);
        // Segments may not share codes at the tight level. Otherwise, after 10 to 20, a segment 15
        // to 30 counts as overlapping, while 5 to 30 counts as unsorted because its start goes
        // backwards.
        if (n > 0 && start <= last_end) {
            if (tight(v)) invalid(v, GH_Err_Invalid_Table);
            if (last_start > start || last_end > end)
                result |= TT_CMAP_SEGMENTS_UNSORTED;
            else
                result |= TT_CMAP_SEGMENTS_OVERLAP;
        }
        // This segment is let through below the tight level even with a bad glyph array, since
        // segment4 replaces its mapping when the array lies past the table.
        const bool last_ffff = n + 1 == num_segs && start == 0xFFFF && end == 0xFFFF;
        if (offset != 0 && offset != 0xFFFF) {
            const uint8_t* p = offset_pos + offset;
            const size_t span = 2 * size_t{end - start + 1};
            if (tight(v)) {
                if (p < glyph_ids || static_cast<size_t>(p - table) + span > length)
                    invalid(v, GH_Err_Invalid_Table);
            } else if (!last_ffff) {
                if (p < glyph_ids || span > room(v, p)) invalid(v, GH_Err_Invalid_Table);
            }
            if (tight(v)) {
                for (uint32_t i = 0; i < end - start + 1; ++i) {
                    const uint32_t idx = u16at(p + 2 * i);
                    if (idx != 0 &&
                        ((idx + static_cast<uint32_t>(delta)) & 0xFFFF) >= v->num_glyphs)
                        invalid(v, GH_Err_Invalid_Glyph_Index);
                }
            }
        } else if (offset == 0xFFFF) {
            // A segment marked as having no glyphs is accepted just as the closing 0xFFFF segment,
            // and not at the paranoid level.
            if (paranoid(v) || !last_ffff) invalid(v, GH_Err_Invalid_Table);
        }
        last_start = start;
        last_end = end;
    }
    return result;
}

GH_Error tt_cmap4_init(GH_CMap cmap, void* table) {
    auto* c = reinterpret_cast<TT_CMap4>(cmap);
    c->cmap.data = static_cast<const uint8_t*>(table);
    c->num_segments = u16at(c->cmap.data + 6) / 2;
    // This value says that no iteration is under way. tt_cmap4_char_next returns for codes from
    // 0xFFFF up before it compares, so a caller's code cannot match it by accident.
    c->iter_code = 0xFFFFFFFF;
    c->iter_glyph = 0;
    return 0;
}

// Linear lookup: the first segment (in table order) holding the code decides.
uint32_t cmap4_linear(TT_CMap4 c, uint32_t code, const uint8_t* limit) {
    for (uint32_t i = 0; i < c->num_segments; ++i) {
        const Seg4 s = segment4(c->cmap.data, c->num_segments, i, limit);
        // Segments without glyphs are passed over, so a later segment with the same code can still
        // answer.
        if (code < s.start || code > s.end || s.offset == 0xFFFF) continue;
        return seg4_glyph(s, code, limit);
    }
    return 0;
}

// Binary search; *aseg receives the segment chosen or, without a glyph, the nearest one.
uint32_t cmap4_binary(TT_CMap4 c, uint32_t code, const uint8_t* limit, uint32_t* aseg) {
    const uint32_t num = c->num_segments;
    uint32_t lo = 0, hi = num, mid = 0;
    bool found = false;
    // Searches the half-open interval from lo to hi, which needs the segments in ascending order.
    // mid keeps the last segment probed, and tt_cmap4_char_next starts from it when the code lies
    // in a gap.
    while (lo < hi) {
        mid = (lo + hi) / 2;
        const Seg4 s = segment4(c->cmap.data, num, mid, limit);
        if (code < s.start)
            hi = mid;
        else if (code > s.end)
            lo = mid + 1;
        else {
            found = true;
            break;
        }
    }
    *aseg = mid;
    if (!found) return 0;
    Seg4 s = segment4(c->cmap.data, num, mid, limit);
    if (c->cmap.flags & TT_CMAP_SEGMENTS_OVERLAP) {
        // Overlapping segments: the lowest one holding the code and carrying glyphs.
        int32_t chosen = -1;
        // In an overlapping table both bounds still ascend. Going down from the hit, each segment
        // therefore starts no later than the code, and the first one that ends before it closes
        // the scan.
        for (int32_t i = static_cast<int32_t>(mid); i >= 0; --i) {
            const Seg4 t = segment4(c->cmap.data, num, static_cast<uint32_t>(i), limit);
            if (t.end < code) break;
            if (t.offset != 0xFFFF) chosen = i;
        }
        if (chosen < 0) {
            // Reached when no segment at or below the hit carries glyphs. Segments above it are
            // examined until one starts after the code.
            for (uint32_t i = mid; i < num; ++i) {
                const Seg4 t = segment4(c->cmap.data, num, i, limit);
                if (i > mid && t.start > code) break;
                *aseg = i;
                if (t.offset != 0xFFFF) chosen = static_cast<int32_t>(i);
            }
        }
        if (chosen < 0) return 0;
        *aseg = static_cast<uint32_t>(chosen);
        s = segment4(c->cmap.data, num, *aseg, limit);
    } else if (s.offset == 0xFFFF) {
        return 0;
    }
    return seg4_glyph(s, code, limit);
}

uint32_t tt_cmap4_char_index(GH_CMap cmap, uint32_t code) {
    if (code > 0xFFFF) return 0;
    auto* c = reinterpret_cast<TT_CMap4>(cmap);
    const uint8_t* limit = cmap_limit(cmap);
    // The binary search would miss codes in a table that is out of order, so that kind is searched
    // from the front.
    if (c->cmap.flags & TT_CMAP_SEGMENTS_UNSORTED) return cmap4_linear(c, code, limit);
    uint32_t seg;
    return cmap4_binary(c, code, limit, &seg);
}

// Loads the first segment with glyphs from number i on into the iteration fields. If there is none
// it returns -1 and leaves those fields unchanged. A null seg_glyphs means that the delta alone
// maps the codes.
int tt_cmap4_set_range(TT_CMap4 c, uint32_t i, const uint8_t* limit) {
    for (; i < c->num_segments; ++i) {
        const Seg4 s = segment4(c->cmap.data, c->num_segments, i, limit);
        if (s.offset == 0xFFFF) continue;
        c->seg_start = s.start;
        c->seg_end = s.end;
        c->seg_delta = s.delta;
        c->seg_glyphs = s.offset ? s.offset_pos + s.offset : nullptr;
        c->iter_segment = i;
        return 0;
    }
    return -1;
}

// Advances the iteration to the next mapped code after iter_code.
void tt_cmap4_next(TT_CMap4 c, const uint8_t* limit) {
    // No code follows 0xFFFF in this format, so the iteration is put in its ended state: iter_code
    // 0xFFFFFFFF and glyph 0.
    if (c->iter_code >= 0xFFFF) {
        c->iter_code = 0xFFFFFFFF;
        c->iter_glyph = 0;
        return;
    }
    uint32_t code = c->iter_code + 1;
    for (;;) {
        // Raises the code to the segment's start but does not lower it. In overlapping segments
        // the walk thus continues after the last code tried and does not deliver one twice.
        if (code < c->seg_start) code = c->seg_start;
        for (; code <= c->seg_end; ++code) {
            uint32_t g;
            if (c->seg_glyphs) {
                const uint8_t* p = c->seg_glyphs + 2 * (code - c->seg_start);
                const uint32_t v = p + 2 <= limit ? u16at(p) : 0;
                g = v ? (v + static_cast<uint32_t>(c->seg_delta)) & 0xFFFF : 0;
            } else {
                g = (code + static_cast<uint32_t>(c->seg_delta)) & 0xFFFF;
            }
            if (g) {
                c->iter_code = code;
                c->iter_glyph = g;
                return;
            }
        }
        if (tt_cmap4_set_range(c, c->iter_segment + 1, limit) < 0) break;
    }
    c->iter_code = 0xFFFFFFFF;
    c->iter_glyph = 0;
}

uint32_t tt_cmap4_char_next(GH_CMap cmap, uint32_t* pcode) {
    auto* c = reinterpret_cast<TT_CMap4>(cmap);
    const uint8_t* limit = cmap_limit(cmap);
    const uint32_t code = *pcode;
    // Returns without changing *pcode, as do the other ends of this walk, so callers must stop on
    // the glyph 0 and not on the code.
    if (code >= 0xFFFF) return 0;
    // The cached iteration needs ascending segments, so here each following code is looked up on
    // its own, at the price of a linear search per code.
    if (c->cmap.flags & TT_CMAP_SEGMENTS_UNSORTED) {
        for (uint32_t n = code + 1; n <= 0xFFFF; ++n) {
            const uint32_t g = cmap4_linear(c, n, limit);
            if (g) {
                *pcode = n;
                return g;
            }
        }
        return 0;
    }
    // The caller continues from the code delivered last, so the cached segment can be used without
    // a new search.
    if (code == c->iter_code) {
        tt_cmap4_next(c, limit);
        if (c->iter_glyph) *pcode = c->iter_code;
        return c->iter_glyph;
    }
    const uint32_t next = code + 1;
    uint32_t seg = 0;
    uint32_t gindex = cmap4_binary(c, next, limit, &seg);
    // Must come before the segment is read below, since an empty table has no segment 0.
    if (c->num_segments == 0) return 0;
    // The code lies in the gap after the nearest segment, so the walk starts with the following
    // one. With 0x20 to 0x7E and 0xA0 to 0xFF, code 0x7F finds segment 0 and moves to segment 1.
    if (next > segment4(c->cmap.data, c->num_segments, seg, limit).end) {
        if (++seg >= c->num_segments) return 0;
    }
    if (tt_cmap4_set_range(c, seg, limit) < 0) {
        if (gindex) *pcode = next;
        return gindex;
    }
    // tt_cmap4_next begins one after iter_code. That loses nothing, because it is called just when
    // the search has found no glyph for this code.
    c->iter_code = next;
    if (gindex) {
        c->iter_glyph = gindex;
    } else {
        tt_cmap4_next(c, limit);
        gindex = c->iter_glyph;
    }
    if (gindex) *pcode = c->iter_code;
    return gindex;
}

GH_Error tt_cmap4_get_info(GH_Charmap c, TT_CMapInfo* i) {
    return info16(c, i, 4);
}

// ---------------------------------------------------------------------------------------------
// Format 6

int tt_cmap6_validate(const uint8_t* table, TT_ValidatorRec* v) {
    if (room(v, table) < 10) invalid(v, GH_Err_Invalid_Table);
    const uint32_t length = u16at(table + 2), count = u16at(table + 8);
    // The header takes 10 bytes and each glyph index 2.
    if (length > room(v, table) || length < 10 + 2 * count) invalid(v, GH_Err_Invalid_Table);
    if (tight(v)) {
        for (uint32_t i = 0; i < count; ++i) {
            if (u16at(table + 10 + 2 * i) >= v->num_glyphs) invalid(v, GH_Err_Invalid_Glyph_Index);
        }
    }
    return 0;
}

uint32_t tt_cmap6_char_index(GH_CMap cmap, uint32_t code) {
    const uint8_t* table = data_of(cmap);
    // A code below the first one wraps to a large index and fails the comparison with the count,
    // so one test covers both ends.
    const uint32_t idx = code - u16at(table + 6);
    return idx < u16at(table + 8) ? u16at(table + 10 + 2 * idx) : 0;
}

uint32_t tt_cmap6_char_next(GH_CMap cmap, uint32_t* pcode) {
    const uint8_t* table = data_of(cmap);
    const uint32_t start = u16at(table + 6), count = u16at(table + 8);
    // The sum is formed in 64 bits so that 0xFFFFFFFF does not wrap to 0 and restart the walk.
    if (uint64_t{*pcode} + 1 > 0xFFFF) {
        *pcode = 0;
        return 0;
    }
    uint32_t code = *pcode + 1;
    if (code < start) code = start;
    for (; code < start + count; ++code) {
        const uint32_t g = u16at(table + 10 + 2 * (code - start));
        if (g) {
            *pcode = code;
            return g;
        }
    }
    *pcode = 0;
    return 0;
}

GH_Error tt_cmap6_get_info(GH_Charmap c, TT_CMapInfo* i) {
    return info16(c, i, 6);
}

// ---------------------------------------------------------------------------------------------
// Format 8

int tt_cmap8_validate(const uint8_t* table, TT_ValidatorRec* v) {
    // 8208 is a header of 12 bytes, a bitmap of 8192 bytes and the 4-byte group count; the groups
    // start right after it.
    if (room(v, table) < 8208) invalid(v, GH_Err_Invalid_Table);
    const uint32_t length = u32at(table + 4);
    if (length > room(v, table) || length < 8208) invalid(v, GH_Err_Invalid_Table);
    const uint8_t* is32 = table + 12;
    const uint32_t num_groups = u32at(table + 8204);
    const uint8_t* groups = table + 8208;
    // Dividing the room avoids the overflow that 12 * num_groups could cause for a large count.
    if (num_groups > room(v, groups) / 12) invalid(v, GH_Err_Invalid_Table);
    uint32_t last = 0;
    for (uint32_t n = 0; n < num_groups; ++n) {
        const uint8_t* g = groups + 12 * n;
        const uint32_t start = u32at(g), end = u32at(g + 4), start_id = u32at(g + 8);
        if (start > end) invalid(v, GH_Err_Invalid_Table);
        // Groups must ascend without sharing a code. The lookup depends on this when it stops at
        // the first group that starts after the code.
        if (n > 0 && start <= last) invalid(v, GH_Err_Invalid_Table);
        if (tight(v)) {
            if (uint64_t{start_id} + end - start >= v->num_glyphs)
                invalid(v, GH_Err_Invalid_Glyph_Index);
            // The bitmap has one bit per 16-bit value, highest bit first: 0x41 is bit 0x40 of byte
            // 8.
            auto bit = [&](uint32_t value) {
                return is32[(value >> 3) & 0x1FFF] & (0x80 >> (value & 7));
            };
            if (start & 0xFFFF0000u) {
                // The counter has 64 bits because the loop would not end with a 32-bit one if end
                // were 0xFFFFFFFF.
                for (uint64_t c = start; c <= end; ++c) {
                    const auto hi = static_cast<uint32_t>(c >> 16),
                               lo = static_cast<uint32_t>(c & 0xFFFF);
                    // For a code above 0xFFFF both 16-bit halves must be marked in the bitmap as
                    // parts of a 32-bit code.
                    if (!bit(hi) || !bit(lo)) invalid(v, GH_Err_Invalid_Table);
                }
            } else {
                // A group that starts with a 16-bit code must also end with one, and none of its
                // codes may be marked as half of a longer code.
                if (end & 0xFFFF0000u) invalid(v, GH_Err_Invalid_Table);
                for (uint32_t c = start; c <= end; ++c) {
                    if (bit(c)) invalid(v, GH_Err_Invalid_Table);
                }
            }
        }
        last = end;
    }
    return 0;
}

uint32_t tt_cmap8_char_index(GH_CMap cmap, uint32_t code) {
    const uint8_t* table = data_of(cmap);
    const uint32_t num_groups = u32at(table + 8204);
    for (uint32_t n = 0; n < num_groups; ++n) {
        const uint8_t* g = table + 8208 + 12 * n;
        const uint32_t start = u32at(g), end = u32at(g + 4);
        if (code < start) break;
        if (code <= end) return u32at(g + 8) + code - start;
    }
    return 0;
}

uint32_t tt_cmap8_char_next(GH_CMap cmap, uint32_t* pcode) {
    const uint8_t* table = data_of(cmap);
    const uint32_t num_groups = u32at(table + 8204);
    // There is no code after this one, and adding 1 would wrap to 0.
    if (*pcode == 0xFFFFFFFF) return 0;
    uint32_t code = *pcode + 1;
    for (uint32_t n = 0; n < num_groups; ++n) {
        const uint8_t* g = table + 8208 + 12 * n;
        const uint32_t start = u32at(g), end = u32at(g + 4);
        if (code < start) code = start;
        if (code <= end) {
            const uint32_t gindex = u32at(g + 8) + code - start;
            if (gindex) {
                *pcode = code;
                return gindex;
            }
        }
    }
    *pcode = 0;
    return 0;
}

GH_Error tt_cmap8_get_info(GH_Charmap c, TT_CMapInfo* i) {
    return info32(c, i, 8);
}

// ---------------------------------------------------------------------------------------------
// Format 10

int tt_cmap10_validate(const uint8_t* table, TT_ValidatorRec* v) {
    if (room(v, table) < 20) invalid(v, GH_Err_Invalid_Table);
    const uint32_t length = u32at(table + 4), count = u32at(table + 16);
    // The order of the tests matters: the subtraction is valid once the length is known to be at
    // least 20, and the division avoids an overflow of 2 * count.
    if (length > room(v, table) || length < 20 || count > (length - 20) / 2)
        invalid(v, GH_Err_Invalid_Table);
    if (tight(v)) {
        for (uint32_t i = 0; i < count; ++i) {
            if (u16at(table + 20 + 2 * i) >= v->num_glyphs) invalid(v, GH_Err_Invalid_Glyph_Index);
        }
    }
    return 0;
}

uint32_t tt_cmap10_char_index(GH_CMap cmap, uint32_t code) {
    const uint8_t* table = data_of(cmap);
    // As in format 6, a code below the start wraps to a large index and is refused by the test
    // against the count.
    const uint32_t idx = code - u32at(table + 12);
    return idx < u32at(table + 16) ? u16at(table + 20 + 2 * idx) : 0;
}

uint32_t tt_cmap10_char_next(GH_CMap cmap, uint32_t* pcode) {
    const uint8_t* table = data_of(cmap);
    const uint32_t start = u32at(table + 12), count = u32at(table + 16);
    if (*pcode == 0xFFFFFFFF) return 0;
    uint32_t code = *pcode + 1;
    if (code < start) code = start;
    // Index and code advance together. If no glyph follows, the function returns 0 and leaves
    // *pcode as it was.
    for (uint32_t idx = code - start; idx < count; ++idx, ++code) {
        const uint32_t g = u16at(table + 20 + 2 * idx);
        if (g) {
            *pcode = code;
            return g;
        }
    }
    return 0;
}

GH_Error tt_cmap10_get_info(GH_Charmap c, TT_CMapInfo* i) {
    return info32(c, i, 10);
}

// ---------------------------------------------------------------------------------------------
// Formats 12 and 13: sorted groups, one algorithm; a group maps a range of codes to consecutive
// glyphs (12) or to a single glyph (13).

template <bool kSingleGlyph>
int cmap12_validate(const uint8_t* table, TT_ValidatorRec* v) {
    if (room(v, table) < 16) invalid(v, GH_Err_Invalid_Table);
    const uint32_t length = u32at(table + 4), num_groups = u32at(table + 12);
    if (length > room(v, table) || length < 16 || num_groups > (length - 16) / 12)
        invalid(v, GH_Err_Invalid_Table);
    uint32_t last = 0;
    for (uint32_t n = 0; n < num_groups; ++n) {
        const uint8_t* g = table + 16 + 12 * n;
        const uint32_t start = u32at(g), end = u32at(g + 4), gid = u32at(g + 8);
        if (start > end) invalid(v, GH_Err_Invalid_Table);
        // The binary search in cmap12_char_map_binary needs the groups ascending and disjoint, so
        // this is checked at every level.
        if (n > 0 && start <= last) invalid(v, GH_Err_Invalid_Table);
        if (tight(v)) {
            // Format 13 uses just one glyph per group. In format 12 the last code has the highest
            // index: codes 0x41 to 0x5A with first glyph 100 reach 125. The sum is 64-bit so that
            // it cannot wrap.
            const uint64_t top = kSingleGlyph ? gid : uint64_t{gid} + end - start;
            if (top >= v->num_glyphs) invalid(v, GH_Err_Invalid_Glyph_Index);
        }
        last = end;
    }
    return 0;
}

template <bool kSingleGlyph>
GH_Error cmap12_init(GH_CMap cmap, void* table) {
    auto* c = reinterpret_cast<TT_CMap12>(cmap);
    c->cmap.data = static_cast<const uint8_t*>(table);
    c->num_groups = u32at(c->cmap.data + 12);
    // Forces the first step of an iteration through the binary search, which then sets the other
    // iteration fields.
    c->iter_valid = false;
    return 0;
}

template <bool kSingleGlyph>
uint32_t group_glyph(const uint8_t* group, uint32_t code) {
    const uint32_t gid = u32at(group + 8);
    return kSingleGlyph ? gid : gid + (code - u32at(group));
}

template <bool kSingleGlyph>
void cmap12_next(TT_CMap12 c) {
    // Moves the iteration to the next mapped code, starting in the group where it stopped. When
    // nothing is left it clears iter_valid and leaves the code and glyph fields alone, so callers
    // must test that flag first.
    if (c->iter_code == 0xFFFFFFFF) {
        c->iter_valid = false;
        return;
    }
    // Kept in 64 bits so that the loop below can step past an end of 0xFFFFFFFF and finish.
    uint64_t code = uint64_t{c->iter_code} + 1;
    for (uint32_t n = c->iter_group; n < c->num_groups; ++n) {
        const uint8_t* g = c->cmap.data + 16 + 12 * n;
        const uint32_t start = u32at(g), end = u32at(g + 4);
        if (code < start) code = start;
        if (kSingleGlyph) {
            // Here the codes of a group have the same glyph, so one look decides for the whole
            // group.
            if (code <= end && u32at(g + 8)) {
                c->iter_code = static_cast<uint32_t>(code);
                c->iter_glyph = u32at(g + 8);
                c->iter_group = n;
                return;
            }
        } else {
            for (; code <= end; ++code) {
                const uint32_t gindex = group_glyph<false>(g, static_cast<uint32_t>(code));
                // A group can begin at glyph 0. That code counts as unmapped, and the walk tries
                // the next code of the same group.
                if (gindex) {
                    c->iter_code = static_cast<uint32_t>(code);
                    c->iter_glyph = gindex;
                    c->iter_group = n;
                    return;
                }
            }
        }
    }
    c->iter_valid = false;
}

template <bool kSingleGlyph>
uint32_t cmap12_char_map_binary(TT_CMap12 c, uint32_t* pcode, bool next) {
    // Without groups the values after the search would be read from a group that does not exist.
    if (c->num_groups == 0) return 0;
    uint32_t code = *pcode;
    if (next) {
        if (code == 0xFFFFFFFF) return 0;
        ++code;
    }
    uint32_t lo = 0, hi = c->num_groups, mid = 0, gindex = 0;
    // After the loop these hold the bounds of the last group probed, which the iteration branch
    // compares with the code.
    uint32_t start = 0, end = 0;
    while (lo < hi) {
        mid = (lo + hi) / 2;
        const uint8_t* g = c->cmap.data + 16 + 12 * mid;
        start = u32at(g);
        end = u32at(g + 4);
        if (code < start)
            hi = mid;
        else if (code > end)
            lo = mid + 1;
        else {
            gindex = group_glyph<kSingleGlyph>(g, code);
            break;
        }
    }
    // A plain lookup ends here and does not touch the iteration fields, so it can be mixed with a
    // walk over the codes.
    if (!next) return gindex;
    // The code lies after the last group probed, so the first code of the following group is the
    // next candidate. If there is no such group, the walk is over.
    if (code > end) {
        if (++mid >= c->num_groups) return 0;
        code = u32at(c->cmap.data + 16 + 12 * mid);
        gindex = group_glyph<kSingleGlyph>(c->cmap.data + 16 + 12 * mid, code);
    }
    c->iter_valid = true;
    c->iter_code = code;
    c->iter_group = mid;
    if (gindex) {
        c->iter_glyph = gindex;
    } else {
        // Here the code either precedes the group or maps to glyph 0. cmap12_next goes on with the
        // code plus 1, which in the first case is at most the group's start, so no mapped code is
        // passed over.
        cmap12_next<kSingleGlyph>(c);
        gindex = c->iter_valid ? c->iter_glyph : 0;
    }
    if (gindex) *pcode = c->iter_code;
    return gindex;
}

template <bool kSingleGlyph>
uint32_t cmap12_char_index(GH_CMap cmap, uint32_t code) {
    // The address passed is that of the local copy, so the caller's code cannot change.
    return cmap12_char_map_binary<kSingleGlyph>(reinterpret_cast<TT_CMap12>(cmap), &code, false);
}

template <bool kSingleGlyph>
uint32_t cmap12_char_next(GH_CMap cmap, uint32_t* pcode) {
    auto* c = reinterpret_cast<TT_CMap12>(cmap);
    if (c->iter_code == 0xFFFFFFFF && c->iter_valid) return 0;
    // Continues from the cached group when the caller passes the code delivered last. With another
    // code a new search starts.
    if (c->iter_valid && c->iter_code == *pcode) {
        cmap12_next<kSingleGlyph>(c);
        if (!c->iter_valid) return 0;
        if (c->iter_glyph) *pcode = c->iter_code;
        return c->iter_glyph;
    }
    return cmap12_char_map_binary<kSingleGlyph>(c, pcode, true);
}

template <int kFormat>
GH_Error cmap32_get_info(GH_Charmap c, TT_CMapInfo* i) {
    return info32(c, i, kFormat);
}

// ---------------------------------------------------------------------------------------------
// Format 14: Unicode variation sequences

int tt_cmap14_validate(const uint8_t* table, TT_ValidatorRec* v) {
    if (room(v, table) < 10) invalid(v, GH_Err_Invalid_Table);
    const uint32_t length = u32at(table + 2), num_selectors = u32at(table + 6);
    // The header has 10 bytes and each selector record 11: a 3-byte selector and two 4-byte
    // offsets, for the default ranges and for the separate mappings.
    if (length > room(v, table) || length < 10 || num_selectors > (length - 10) / 11)
        invalid(v, GH_Err_Invalid_Table);
    uint32_t last_selector = 0;
    for (uint32_t n = 0; n < num_selectors; ++n) {
        const uint8_t* rec = table + 10 + 11 * n;
        const uint32_t selector = u24at(rec), def = u32at(rec + 3), nondef = u32at(rec + 7);
        if (def >= length || nondef >= length) invalid(v, GH_Err_Invalid_Table);
        // Selectors must strictly ascend, which the binary search needs. As the comparison starts
        // from 0, a selector of 0 is refused as well, which leaves 0 free to end the lists
        // returned below.
        if (selector < last_selector + 1) invalid(v, GH_Err_Invalid_Table);
        last_selector = selector;
        // An offset of 0 means that the selector has no table of this kind.
        if (def) {
            const uint8_t* d = table + def;
            if (room(v, d) < 4) invalid(v, GH_Err_Invalid_Table);
            const uint32_t num_ranges = u32at(d);
            if (num_ranges > (room(v, d) - 4) / 4) invalid(v, GH_Err_Invalid_Table);
            uint32_t last_end = 0;
            for (uint32_t i = 0; i < num_ranges; ++i) {
                // The count is the number of codes after the first one, so a range covers start to
                // start + count, both included.
                const uint32_t start = u24at(d + 4 + 4 * i), count = u8at(d + 7 + 4 * i);
                if (start + count >= 0x110000) invalid(v, GH_Err_Invalid_Table);
                if (start < last_end) invalid(v, GH_Err_Invalid_Table);
                // One past the range, so the next may follow directly: 0x4E00 with count 2 ends at
                // 0x4E02, and 0x4E03 is a valid start.
                last_end = start + count + 1;
            }
        }
        if (nondef) {
            const uint8_t* p = table + nondef;
            if (room(v, p) < 4) invalid(v, GH_Err_Invalid_Table);
            const uint32_t num_mappings = u32at(p);
            if (num_mappings > (room(v, p) - 4) / 5) invalid(v, GH_Err_Invalid_Table);
            uint32_t last_code = 0;
            for (uint32_t i = 0; i < num_mappings; ++i) {
                const uint32_t code = u24at(p + 4 + 5 * i), gid = u16at(p + 7 + 5 * i);
                if (code >= 0x110000) invalid(v, GH_Err_Invalid_Table);
                if (code < last_code) invalid(v, GH_Err_Invalid_Table);
                if (tight(v) && gid >= v->num_glyphs) invalid(v, GH_Err_Invalid_Glyph_Index);
                // The next code must be larger by at least 1, which excludes duplicates and keeps
                // the binary search reliable.
                last_code = code + 1;
            }
        }
    }
    return 0;
}

// The result buffer starts empty and is allocated by cmap14_ensure on the first request for a
// list.
GH_Error tt_cmap14_init(GH_CMap cmap, void* table) {
    auto* c = reinterpret_cast<TT_CMap14>(cmap);
    c->cmap.data = static_cast<const uint8_t*>(table);
    c->num_selectors = u32at(c->cmap.data + 6);
    c->result_capacity = 0;
    c->results = nullptr;
    return 0;
}

void tt_cmap14_done(GH_CMap cmap) {
    auto* c = reinterpret_cast<TT_CMap14>(cmap);
    c->result_capacity = 0;
    // The buffer goes back to the allocator that cmap14_ensure recorded when it last grew.
    if (c->memory && c->results) gh_free_ptr(c->memory, c->results);
}

// This subtable says nothing about a code alone, just about a code with a selector, so the plain
// lookup and the walk find no glyph.
uint32_t tt_cmap14_char_index(GH_CMap, uint32_t) {
    return 0;
}
uint32_t tt_cmap14_char_next(GH_CMap, uint32_t* pcode) {
    *pcode = 0;
    return 0;
}

GH_Error tt_cmap14_get_info(GH_Charmap, TT_CMapInfo* info) {
    info->format = 14;
    // The format has no language field, and this value stands for its absence.
    info->language = 0xFFFFFFFF;
    return 0;
}

// The selector record, or null.
const uint8_t* cmap14_find_selector(TT_CMap14 c, uint32_t selector) {
    uint32_t lo = 0, hi = c->num_selectors;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const uint8_t* rec = c->cmap.data + 10 + 11 * mid;
        const uint32_t s = u24at(rec);
        if (selector < s)
            hi = mid;
        else if (selector > s)
            lo = mid + 1;
        else
            return rec;
    }
    return nullptr;
}

// Binary search over the ranges, which the validator has found ascending and disjoint. The upper
// bound start + count is part of the range.
bool cmap14_in_default(const uint8_t* d, uint32_t code) {
    uint32_t lo = 0, hi = u32at(d);
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const uint32_t start = u24at(d + 4 + 4 * mid), count = u8at(d + 7 + 4 * mid);
        if (code < start)
            hi = mid;
        else if (code > start + count)
            lo = mid + 1;
        else
            return true;
    }
    return false;
}

// Returns 0 for a code without an entry. An entry that itself names glyph 0 looks the same to the
// callers and counts as absent.
uint32_t cmap14_nondefault_glyph(const uint8_t* p, uint32_t code) {
    uint32_t lo = 0, hi = u32at(p);
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const uint32_t c = u24at(p + 4 + 5 * mid);
        if (code < c)
            hi = mid;
        else if (code > c)
            lo = mid + 1;
        else
            return u16at(p + 7 + 5 * mid);
    }
    return 0;
}

// A code in the default ranges looks the same with and without the selector, so its glyph comes
// from the Unicode charmap passed in. The separate mappings are consulted for the remaining codes.
uint32_t tt_cmap14_char_var_index(GH_CMap cmap, GH_CMap unicode, uint32_t code, uint32_t selector) {
    auto* c = reinterpret_cast<TT_CMap14>(cmap);
    const uint8_t* rec = cmap14_find_selector(c, selector);
    if (!rec) return 0;
    const uint32_t def = u32at(rec + 3), nondef = u32at(rec + 7);
    if (def && cmap14_in_default(c->cmap.data + def, code))
        return unicode->clazz->char_index(unicode, code);
    if (nondef) return cmap14_nondefault_glyph(c->cmap.data + nondef, code);
    return 0;
}

// Gives 1 when the sequence uses the normal glyph of the code, 0 when it has a glyph of its own
// and -1 when the selector does not cover the code.
int tt_cmap14_char_var_isdefault(GH_CMap cmap, uint32_t code, uint32_t selector) {
    auto* c = reinterpret_cast<TT_CMap14>(cmap);
    const uint8_t* rec = cmap14_find_selector(c, selector);
    if (!rec) return -1;
    const uint32_t def = u32at(rec + 3), nondef = u32at(rec + 7);
    if (def && cmap14_in_default(c->cmap.data + def, code)) return 1;
    if (nondef && cmap14_nondefault_glyph(c->cmap.data + nondef, code)) return 0;
    return -1;
}

// Makes room for n values in the buffer shared by the three list functions. Each list therefore
// overwrites the one before, and the caller must not free it.
bool cmap14_ensure(TT_CMap14 c, uint64_t n, GH_Memory memory) {
    // Limits the size in bytes to 31 bits, so neither the conversion to ptrdiff_t nor the stored
    // 32-bit capacity can overflow.
    if (n > 0x7FFFFFFF / sizeof(uint32_t)) return false;
    if (c->result_capacity < n) {
        uint32_t* results = c->results;
        if (gh_renew_array(memory, &results, c->result_capacity, static_cast<ptrdiff_t>(n)))
            return false;
        // Pointer, allocator and capacity are updated together after the growth has succeeded, so
        // a failure does not leave them describing different buffers.
        c->results = results;
        c->memory = memory;
        c->result_capacity = static_cast<uint32_t>(n);
    }
    return true;
}

uint32_t* tt_cmap14_variants(GH_CMap cmap, GH_Memory memory) {
    auto* c = reinterpret_cast<TT_CMap14>(cmap);
    // One more entry than there are selectors, for the closing 0. The sum is 64-bit so that a
    // large count cannot wrap.
    if (!cmap14_ensure(c, uint64_t{c->num_selectors} + 1, memory)) return nullptr;
    uint32_t n = 0;
    for (; n < c->num_selectors; ++n) c->results[n] = u24at(c->cmap.data + 10 + 11 * n);
    c->results[n] = 0;
    return c->results;
}

uint32_t* tt_cmap14_char_variants(GH_CMap cmap, GH_Memory memory, uint32_t code) {
    auto* c = reinterpret_cast<TT_CMap14>(cmap);
    if (!cmap14_ensure(c, uint64_t{c->num_selectors} + 1, memory)) return nullptr;
    uint32_t count = 0;
    for (uint32_t n = 0; n < c->num_selectors; ++n) {
        const uint8_t* rec = c->cmap.data + 10 + 11 * n;
        const uint32_t def = u32at(rec + 3), nondef = u32at(rec + 7);
        // A selector is listed once, whether the code is in its default ranges, its own mappings
        // or both. The list follows the ascending order of the records.
        if ((def && cmap14_in_default(c->cmap.data + def, code)) ||
            (nondef && cmap14_nondefault_glyph(c->cmap.data + nondef, code)))
            c->results[count++] = u24at(rec);
    }
    c->results[count] = 0;
    return c->results;
}

// Lists the codes usable with one selector in ascending order, ending with 0. An unknown selector,
// or one without either table, gives null instead of an empty list.
uint32_t* tt_cmap14_variant_chars(GH_CMap cmap, GH_Memory memory, uint32_t selector) {
    auto* c = reinterpret_cast<TT_CMap14>(cmap);
    const uint8_t* rec = cmap14_find_selector(c, selector);
    if (!rec) return nullptr;
    const uint32_t def = u32at(rec + 3), nondef = u32at(rec + 7);
    if (!def && !nondef) return nullptr;
    const uint8_t* d = def ? c->cmap.data + def : nullptr;
    const uint8_t* p = nondef ? c->cmap.data + nondef : nullptr;
    const uint32_t num_ranges = d ? u32at(d) : 0, num_mappings = p ? u32at(p) : 0;
    uint64_t default_codes = 0;
    // A range with count 2 contributes 3 codes, since its start is not included in the count.
    for (uint32_t i = 0; i < num_ranges; ++i) default_codes += u8at(d + 7 + 4 * i) + 1u;
    // The sum is an upper bound: codes present in both tables are written once, so the merge can
    // use less.
    if (!cmap14_ensure(c, default_codes + num_mappings + 1, memory)) return nullptr;
    uint32_t* out = c->results;
    uint32_t k = 0;
    auto put_range = [&](uint32_t i) {
        const uint32_t start = u24at(d + 4 + 4 * i), count = u8at(d + 7 + 4 * i);
        for (uint32_t code = start; code <= start + count; ++code) out[k++] = code;
    };
    if (!d || default_codes == 0) {
        for (uint32_t i = 0; i < num_mappings; ++i) out[k++] = u24at(p + 4 + 5 * i);
    } else if (!p || num_mappings == 0) {
        for (uint32_t i = 0; i < num_ranges; ++i) put_range(i);
    } else {
        uint32_t ri = 0, mi = 0;
        // Merges two ascending lists. With the range 0x30 to 0x32 and the codes 0x2F, 0x31 and
        // 0x40, first 0x2F is written, 0x31 is dropped, then the range goes out and 0x40 follows.
        while (ri < num_ranges && mi < num_mappings) {
            const uint32_t start = u24at(d + 4 + 4 * ri), count = u8at(d + 7 + 4 * ri);
            const uint32_t code = u24at(p + 4 + 5 * mi);
            if (code > start + count) {
                put_range(ri++);
            } else {
                if (code < start) out[k++] = code;  // a code inside the range comes from it
                ++mi;
            }
        }
        // One of the two lists is used up by now, so just one of these loops can still write, and
        // the order is kept.
        for (; mi < num_mappings; ++mi) out[k++] = u24at(p + 4 + 5 * mi);
        for (; ri < num_ranges; ++ri) put_range(ri);
    }
    out[k] = 0;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Classes

using ValidateFunc = int (*)(const uint8_t* table, TT_ValidatorRec* valid);

// The generic class must stay the first member: charmaps keep a pointer to it, which
// tt_get_cmap_info casts back to this record to reach get_cmap_info.
struct TT_CMap_ClassRec {
    GH_CMap_ClassRec clazz;
    uint32_t format;
    ValidateFunc validate;
    GH_Error (*get_cmap_info)(GH_Charmap charmap, TT_CMapInfo* info);
};

// Fills a class without a release function and without the five variation functions, which format
// 14 alone provides. The size comes from the object type, so formats that cache an iteration get
// their larger record.
#define TT_CMAP_PLAIN(obj, init, index, next) \
    { sizeof(obj), init, nullptr, index, next, nullptr, nullptr, nullptr, nullptr, nullptr }

const TT_CMap_ClassRec tt_cmap0_class_rec = {
    TT_CMAP_PLAIN(TT_CMapRec, tt_cmap_init, tt_cmap0_char_index, tt_cmap0_char_next), 0,
    tt_cmap0_validate, tt_cmap0_get_info};
const TT_CMap_ClassRec tt_cmap2_class_rec = {
    TT_CMAP_PLAIN(TT_CMapRec, tt_cmap_init, tt_cmap2_char_index, tt_cmap2_char_next), 2,
    tt_cmap2_validate, tt_cmap2_get_info};
const TT_CMap_ClassRec tt_cmap4_class_rec = {
    TT_CMAP_PLAIN(TT_CMap4Rec, tt_cmap4_init, tt_cmap4_char_index, tt_cmap4_char_next), 4,
    tt_cmap4_validate, tt_cmap4_get_info};
const TT_CMap_ClassRec tt_cmap6_class_rec = {
    TT_CMAP_PLAIN(TT_CMapRec, tt_cmap_init, tt_cmap6_char_index, tt_cmap6_char_next), 6,
    tt_cmap6_validate, tt_cmap6_get_info};
const TT_CMap_ClassRec tt_cmap8_class_rec = {
    TT_CMAP_PLAIN(TT_CMapRec, tt_cmap_init, tt_cmap8_char_index, tt_cmap8_char_next), 8,
    tt_cmap8_validate, tt_cmap8_get_info};
const TT_CMap_ClassRec tt_cmap10_class_rec = {
    TT_CMAP_PLAIN(TT_CMapRec, tt_cmap_init, tt_cmap10_char_index, tt_cmap10_char_next), 10,
    tt_cmap10_validate, tt_cmap10_get_info};
// Formats 12 and 13 use the same functions and object type; the template argument alone decides
// how a group maps to glyphs.
const TT_CMap_ClassRec tt_cmap12_class_rec = {
    TT_CMAP_PLAIN(TT_CMap12Rec, cmap12_init<false>, cmap12_char_index<false>,
                  cmap12_char_next<false>),
    12, cmap12_validate<false>, cmap32_get_info<12>};
const TT_CMap_ClassRec tt_cmap13_class_rec = {
    TT_CMAP_PLAIN(TT_CMap12Rec, cmap12_init<true>, cmap12_char_index<true>, cmap12_char_next<true>),
    13, cmap12_validate<true>, cmap32_get_info<13>};
const TT_CMap_ClassRec tt_cmap14_class_rec = {
    {sizeof(TT_CMap14Rec), tt_cmap14_init, tt_cmap14_done, tt_cmap14_char_index,
     tt_cmap14_char_next, tt_cmap14_char_var_index, tt_cmap14_char_var_isdefault,
     tt_cmap14_variants, tt_cmap14_char_variants, tt_cmap14_variant_chars},
    14,
    tt_cmap14_validate,
    tt_cmap14_get_info};

// class_for walks this list up to the null pointer, so a new format has to be added before it.
const TT_CMap_ClassRec* const tt_cmap_classes[] = {
    &tt_cmap0_class_rec,  &tt_cmap2_class_rec,
    &tt_cmap4_class_rec,  &tt_cmap6_class_rec,
    &tt_cmap8_class_rec,  &tt_cmap10_class_rec,
    &tt_cmap12_class_rec, &tt_cmap13_class_rec,
    &tt_cmap14_class_rec, nullptr,
};

const TT_CMap_ClassRec* class_for(uint32_t format) {
    for (const TT_CMap_ClassRec* const* c = tt_cmap_classes; *c; ++c) {
        if ((*c)->format == format) return *c;
    }
    return nullptr;
}

// The validators leave through gh_validator_error, which jumps back here.
int run_validation(ValidateFunc validate, const uint8_t* table, TT_ValidatorRec* valid) {
    // volatile keeps the value defined after a jump back into this function. If the validator
    // jumps out, the assignment does not take place and the result is 0.
    volatile int flags = 0;
    // The jump target is valid while this function is running, so validators must be called
    // through it and not directly.
    if (setjmp(valid->validator.jump_buffer) == 0) flags = validate(table, valid);
    return flags;
}

}  // namespace

// Picks the validator by the format number and returns its flags, which mean something just when
// *error is 0. The error is set beforehand, so a table too short for a format number and an
// unknown format both count as invalid.
int tt_cmap_validate(const uint8_t* table, const uint8_t* limit, GH_Validation_Level level,
                     uint32_t num_glyphs, GH_Error* error) {
    *error = GH_Err_Invalid_Table;
    if (limit - table < 2) return 0;
    const TT_CMap_ClassRec* clazz = class_for(u16at(table));
    if (!clazz) return 0;
    TT_ValidatorRec valid;
    gh_validator_init(&valid.validator, table, limit, level);
    valid.num_glyphs = num_glyphs;
    const int flags = run_validation(clazz->validate, table, &valid);
    *error = valid.validator.error;
    return flags;
}

// Creates a charmap for each usable subtable. One that is damaged or of an unknown format is
// skipped, so it does not cost the face the others; an error is returned just for an unusable
// table header.
GH_Error tt_face_build_cmaps(TT_Face face) {
    const uint8_t* table = face->cmap_table;
    if (!table || face->cmap_size < 4) return GH_Err_Invalid_Table;
    const uint8_t* limit = table + face->cmap_size;
    if (u16at(table) != 0) return GH_Err_Invalid_Table;
    const uint32_t num_records = u16at(table + 2);
    const uint8_t* p = table + 4;
    // The second condition stops at the end of the table when the header announces more 8-byte
    // records than are present.
    for (uint32_t n = 0; n < num_records && limit - p >= 8; ++n, p += 8) {
        // The encoding stays open here; sfnt_load_face derives it from the platform and encoding
        // IDs once the charmaps exist.
        GH_CharmapRec charmap = {&face->root, GH_ENCODING_NONE, static_cast<uint16_t>(u16at(p)),
                                 static_cast<uint16_t>(u16at(p + 2))};
        const uint32_t offset = u32at(p + 4);
        // Guarantees that the 2-byte format number can be read. The subtraction cannot wrap, as
        // the size was found to be at least 4.
        if (offset == 0 || offset > face->cmap_size - 2) continue;
        const uint8_t* subtable = table + offset;
        const TT_CMap_ClassRec* clazz = class_for(u16at(subtable));
        if (!clazz) continue;
        GH_Error error = 0;
        const int flags = tt_cmap_validate(subtable, limit, GH_VALIDATE_DEFAULT,
                                           face->max_profile.numGlyphs, &error);
        if (error) continue;
        GH_CMap cmap = nullptr;
        // The cast is needed because the init functions take a void pointer; those in the classes
        // above just read through it. The flags are stored afterwards, since init has no access to
        // them.
        if (GH_CMap_New(&clazz->clazz, const_cast<uint8_t*>(subtable), &charmap, &cmap) == 0)
            reinterpret_cast<TT_CMap>(cmap)->flags = flags;
    }
    return 0;
}

// Valid just for charmaps whose class is one of the records above, because the generic class
// pointer is cast without a check.
GH_Error tt_get_cmap_info(GH_Charmap charmap, TT_CMapInfo* info) {
    const auto* clazz =
        reinterpret_cast<const TT_CMap_ClassRec*>(reinterpret_cast<GH_CMap>(charmap)->clazz);
    return clazz->get_cmap_info(charmap, info);
}
