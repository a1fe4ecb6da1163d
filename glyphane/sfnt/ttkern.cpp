// The 'kern' table: format-0 horizontal subtables, checked once for order so that sorted
// subtables are searched by bisection.
#include "sfnt/ttface.h"

namespace {

// Loads the 'kern' table once, then answers pair lookups straight from its big-endian bytes.
// Loading walks the subtables and leaves two bit masks in the face: which subtables are usable,
// and which of those are strictly sorted. The lookup repeats that walk, so bit nn must stand for
// the same subtable in both, and the masks tell it to skip, bisect or scan. Both sides limit their
// reads with pair_count.
inline uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
// Puts the left glyph in the high half, so one unsigned comparison orders by left glyph, then
// right: pair (3, 7) becomes 0x00030007.
inline uint32_t pair_key(const uint8_t* p) {
    return (uint32_t{be16(p)} << 16) | be16(p + 2);
}

// Pairs that a format-0 subtable at p (header included) really holds before its end.
uint32_t pair_count(const uint8_t* p, const uint8_t* end) {
    // The header takes 14 bytes and each pair 6, so a declared count of 10 in a 50-byte subtable
    // is cut to (50 - 14) / 6 = 6. Callers first make sure that the 14 header bytes are there.
    const uint32_t count = be16(p + 6);
    const auto room = static_cast<uint32_t>((end - (p + 14)) / 6);
    return count < room ? count : room;
}

}  // namespace

GH_Error tt_face_load_kern(TT_Face face, GH_Stream stream) {
    uint32_t table_size = 0;
    GH_Error error = face->goto_table(face, gh_tag('k', 'e', 'r', 'n'), stream, &table_size);
    if (error) return error;
    if (table_size < 4 || table_size > 0x7FFFFFFF) return GH_Err_Table_Missing;
    if ((error = GH_Stream_ExtractFrame(stream, static_cast<int32_t>(table_size),
                                        &face->kern_table)) != 0)
        return error;
    face->kern_table_size = table_size;
    const uint8_t* p = face->kern_table;
    const uint8_t* limit = p + table_size;
    uint32_t num_tables = be16(p + 2);
    // The masks have 32 bits, one per subtable; later subtables are ignored.
    if (num_tables > 32) num_tables = 32;
    p += 4;
    uint32_t avail = 0, ordered = 0, nn = 0;
    for (; nn < num_tables; ++nn) {
        if (limit - p < 6) break;
        const uint32_t length = be16(p + 2);
        const uint32_t coverage = be16(p + 4);
        // Also stops a zero length, which would leave p on the same subtable.
        if (length <= 6) break;
        const uint8_t* next = static_cast<uint32_t>(limit - p) < length ? limit : p + length;
        const uint32_t mask = 1u << nn;
        // Format 0, horizontal, neither minimum nor cross-stream (override allowed).
        if ((coverage & ~8u) == 0x0001 && next - p >= 14) {
            const uint32_t count = pair_count(p, next);
            avail |= mask;
            if (count > 0) {
                const uint8_t* q = p + 14;
                uint32_t old_key = pair_key(q);
                bool in_order = true;
                for (uint32_t i = 1; i < count && in_order; ++i) {
                    const uint32_t key = pair_key(q + 6 * i);
                    // Strictly greater, so a duplicate pair clears the flag and the lookup scans
                    // for the first match.
                    in_order = key > old_key;
                    old_key = key;
                }
                if (in_order) ordered |= mask;
            }
        }
        p = next;
    }
    face->num_kern_tables = nn;
    face->kern_avail_bits = avail;
    face->kern_order_bits = ordered;
    return 0;
}

int tt_face_get_kerning(TT_Face face, uint32_t left_glyph, uint32_t right_glyph) {
    int result = 0;
    if (face->num_kern_tables == 0 || face->kern_table_size < 10) return 0;
    const uint8_t* p = face->kern_table + 4;
    const uint8_t* limit = face->kern_table + face->kern_table_size;
    const uint32_t key = (left_glyph << 16) | (right_glyph & 0xFFFF);
    for (uint32_t nn = 0; nn < face->num_kern_tables; ++nn) {
        if (limit - p < 6) break;
        const uint32_t length = be16(p + 2);
        const uint32_t coverage = be16(p + 4);
        const uint8_t* next = static_cast<uint32_t>(limit - p) < length ? limit : p + length;
        const uint32_t mask = 1u << nn;
        // Keeps the subtable's start, because p must already point to the next one when continue
        // skips this one.
        const uint8_t* base = p;
        p = next;
        if (!(face->kern_avail_bits & mask) || next - base < 14 || (coverage >> 8) != 0) continue;
        const uint32_t count = pair_count(base, next);
        const uint8_t* pairs = base + 14;
        int value = 0;
        bool found = false;
        if (face->kern_order_bits & mask) {
            uint32_t lo = 0, hi = count;
            while (lo < hi) {
                const uint32_t mid = (lo + hi) / 2;
                const uint32_t k = pair_key(pairs + 6 * mid);
                if (k == key) {
                    value = static_cast<int16_t>(be16(pairs + 6 * mid + 4));
                    found = true;
                    break;
                }
                if (k < key)
                    lo = mid + 1;
                else
                    hi = mid;
            }
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                if (pair_key(pairs + 6 * i) == key) {
                    value = static_cast<int16_t>(be16(pairs + 6 * i + 4));
                    found = true;
                    break;
                }
            }
        }
        // Subtables accumulate unless the override bit is set: -50 then 10 gives -40, but 10 with
        // override gives 10.
        if (found) result = (coverage & 8) ? value : result + value;
    }
    return result;
}
