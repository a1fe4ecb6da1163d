// BDF properties of the 'BDF ' table (loaded on first use) and the "bdf" service.
#include <cstring>

#include "core/ghserv.h"
#include "sfnt/ttface.h"

namespace {

inline uint32_t u16at(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
inline uint32_t u32at(const uint8_t* p) {
    return (u16at(p) << 16) | u16at(p + 2);
}

// Resetting the whole record also clears the loaded flag, so the next property lookup starts again
// with load_bdf.
void release_bdf(TT_Face face) {
    if (face->bdf.table) GH_Stream_ReleaseFrame(face->root.stream, &face->bdf.table);
    face->bdf = TT_BDF{};
}

// Checks the layout once, so that the walk in tt_face_find_bdf_prop can step through the strikes
// and properties without bounds checks. An 8-byte header is followed by 4 bytes per strike, 10
// bytes per property and, at the offset given in the header, the strings.
GH_Error load_bdf(TT_Face face) {
    face->bdf = TT_BDF{};
    GH_Stream stream = face->root.stream;
    uint32_t length = 0;
    GH_Error error = face->goto_table(face, gh_tag('B', 'D', 'F', ' '), stream, &length);
    if (error || length < 8 || length > 0x7FFFFFFF) return GH_Err_Invalid_Table;
    if ((error = GH_Stream_ExtractFrame(stream, static_cast<int32_t>(length), &face->bdf.table)))
        return error;
    const uint8_t* p = face->bdf.table;
    const uint32_t version = u16at(p), num_strikes = u16at(p + 2), strings = u32at(p + 4);
    // The strings must start behind the strike records and hold at least one byte. Two strikes,
    // for example, need an offset of 16 or more.
    bool ok = version == 1 && strings >= 8 && (strings - 8) / 4 >= num_strikes &&
              uint64_t{strings} + 1 <= length;
    if (ok) {
        // Counted in 64 bits, since the sum times 10 can exceed 32 bits. Strikes with 3 and 5
        // properties need 8 + 8 + 80 = 96 bytes before the strings.
        uint64_t count = 0;
        for (uint32_t s = 0; s < num_strikes; ++s) count += u16at(p + 8 + 4 * s + 2);
        ok = 8 + 4 * uint64_t{num_strikes} + 10 * count <= strings;
    }
    if (!ok) {
        release_bdf(face);
        return GH_Err_Invalid_Table;
    }
    face->bdf.table_end = face->bdf.table + length;
    face->bdf.strings = face->bdf.table + strings;
    face->bdf.strings_size = length - strings;
    face->bdf.num_strikes = num_strikes;
    face->bdf.loaded = true;
    return 0;
}

}  // namespace

// Looks the name up in the strike that matches the vertical ppem of the active size, so a size
// must be set on the face. The type is reset first, so a failed call leaves
// BDF_PROPERTY_TYPE_NONE.
GH_Error tt_face_find_bdf_prop(GH_Face gface, const char* name, BDF_PropertyRec* prop) {
    auto* face = reinterpret_cast<TT_Face>(gface);
    prop->type = BDF_PROPERTY_TYPE_NONE;
    if (!face->bdf.loaded) {
        GH_Error error = load_bdf(face);
        if (error) return error;
    }
    if (!gface->size || !name || !name[0]) return GH_Err_Invalid_Argument;
    const size_t name_len = std::strlen(name);
    const uint8_t* table = face->bdf.table;
    const uint8_t* strike = table + 8;
    const uint8_t* props = strike + 4 * face->bdf.num_strikes;
    const uint32_t ppem = gface->size->metrics.y_ppem;
    for (uint32_t s = 0; s < face->bdf.num_strikes; ++s, strike += 4) {
        const uint32_t count = u16at(strike + 2);
        if (u16at(strike) != ppem) {
            // The properties of all strikes lie one after another, so those of a skipped strike
            // must be stepped over to reach the next.
            props += 10 * count;
            continue;
        }
        const uint8_t* strings = face->bdf.strings;
        const uint32_t size = face->bdf.strings_size;
        for (uint32_t i = 0; i < count; ++i, props += 10) {
            const uint32_t name_offset = u32at(props), type = u16at(props + 4);
            const uint32_t value = u32at(props + 6);
            // The name needs room for its terminator too: with 5 bytes left, a name of 5 letters
            // cannot match. The subtraction cannot wrap because the offset was compared with the
            // size just before.
            if (!(type & 0x10) || name_offset >= size || size - name_offset <= name_len) continue;
            if (std::strncmp(reinterpret_cast<const char*>(strings + name_offset), name,
                             size - name_offset) != 0)
                continue;
            switch (type & 0x0F) {
                case 0:
                case 1:
                    // An atom is returned as a C string inside the table frame, so a zero byte
                    // must exist before the end. If not, the search goes on with the next
                    // property.
                    if (value < size && std::memchr(strings + value, 0, size - value)) {
                        prop->type = BDF_PROPERTY_TYPE_ATOM;
                        prop->u.atom = reinterpret_cast<const char*>(strings + value);
                        return 0;
                    }
                    break;
                case 2:
                    prop->type = BDF_PROPERTY_TYPE_INTEGER;
                    prop->u.integer = static_cast<int32_t>(value);
                    return 0;
                case 3:
                    prop->type = BDF_PROPERTY_TYPE_CARDINAL;
                    prop->u.cardinal = value;
                    return 0;
                default:
                    break;
            }
        }
        // The first strike with the right ppem settles the search, even if a later one has the
        // same size.
        return GH_Err_Invalid_Argument;
    }
    return GH_Err_Invalid_Argument;
}

namespace {

// Both properties must exist and be atoms, and the outputs are written just in that case. The
// strings belong to the face's table frame and must not be freed.
GH_Error sfnt_get_charset_id(GH_Face face, const char** acharset_encoding,
                             const char** acharset_registry) {
    BDF_PropertyRec encoding, registry;
    GH_Error error = tt_face_find_bdf_prop(face, "CHARSET_REGISTRY", &registry);
    if (!error) error = tt_face_find_bdf_prop(face, "CHARSET_ENCODING", &encoding);
    if (error) return error;
    if (registry.type != BDF_PROPERTY_TYPE_ATOM || encoding.type != BDF_PROPERTY_TYPE_ATOM)
        return GH_Err_Invalid_Argument;
    *acharset_encoding = encoding.u.atom;
    *acharset_registry = registry.u.atom;
    return 0;
}

}  // namespace

const GH_Service_BDFRec sfnt_service_bdf = {sfnt_get_charset_id, tt_face_find_bdf_prop};
