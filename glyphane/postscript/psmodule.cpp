// The glyph-name module "psnames": glyph names to Unicode (Adobe Glyph List trie, uniXXXX and
// uXXXX[XX] names), sorted Unicode tables built from a font's glyph names, and the standard
// Macintosh names, CFF strings and Adobe encodings.
#include <cstdlib>
#include <cstring>

#include "core/ghserv.h"
#include "postscript/psnames.h"
#include "postscript/pstables.h"

namespace {

// Marks a value taken from a name with a suffix after a dot, such as "A.sc". Numeric names have at
// most six hex digits, so bit 31 is free: U+0041 as a variant is 0x80000041. Comparisons by
// character must mask the bit off first.
constexpr uint32_t kVariantBit = 0x80000000u;

// The high byte comes first, so 0x01 0x2C gives 300 on a host of either byte order.
inline uint32_t off16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}

// Value of a name (up to limit) in the glyph list trie, 0 when absent.
uint32_t agl_lookup(const char* name, const char* limit) {
    if (name >= limit) return 0;
    const uint8_t* table = gh_adobe_glyph_list;
    // First letter: binary search among the root's children.
    uint32_t lo = 0, hi = table[1];
    const uint8_t* node = nullptr;
    // Needs the root's children sorted by letter; deeper levels are scanned one by one and do not.
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const uint8_t* child = table + off16(table + 2 + 2 * mid);
        const int letter = child[0] & 0x7F;
        if (letter == static_cast<uint8_t>(*name)) {
            node = child;
            break;
        }
        if (letter < static_cast<uint8_t>(*name))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (!node) return 0;
    for (const char* p = name + 1; p < limit; ++p) {
        const int c = static_cast<uint8_t>(*p);
        // Bit 7 of a node's first byte means a lone child stored right behind it, with no count,
        // value or offset. The other seven bits are the letter.
        if (node[0] & 0x80) {
            node = node + 1;  // the single child follows
            if ((node[0] & 0x7F) != c) return 0;
            continue;
        }
        // A node without that bit is a letter, a count byte, an optional two-byte value, then
        // two-byte child offsets from the table start. Bit 7 of the count byte says the value is
        // present: 0x83 means three children with offsets from node + 4.
        const uint32_t count = node[1] & 0x7F;
        const uint8_t* slots = node + 2 + ((node[1] & 0x80) ? 2 : 0);
        const uint8_t* next = nullptr;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* child = table + off16(slots + 2 * i);
            if ((child[0] & 0x7F) == c) {
                next = child;
                break;
            }
        }
        if (!next) return 0;
        node = next;
    }
    // The name may end in the middle of a longer one. A node with a lone child carries no value,
    // and the others have one only if flagged.
    if ((node[0] & 0x80) || !(node[1] & 0x80)) return 0;
    return off16(node + 2);
}

// Upper-case hexadecimal digits only.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses min..max hex digits at p; returns the value and sets *end, or -1.
int64_t parse_hex(const char* p, int min, int max, const char** end) {
    int64_t value = 0;
    int n = 0;
    while (n < max && hex_digit(p[n]) >= 0) value = value * 16 + hex_digit(p[n++]);
    if (n < min) return -1;
    *end = p + n;
    return value;
}

}  // namespace

// Tries the numeric forms first, then the glyph list, so "union", which has no digits after "uni",
// is still looked up. An unknown name gives 0, but an unknown name with a suffix gives kVariantBit
// alone: mask the bit before testing for 0.
uint32_t ps_unicode_value(const char* name) {
    const char* end = nullptr;
    if (name[0] == 'u' && name[1] == 'n' && name[2] == 'i') {
        const int64_t v = parse_hex(name + 3, 4, 4, &end);
        // Anything but the end or a dot after the digits rejects the form: "uni00412" stops at the
        // 2.
        if (v >= 0 && (*end == 0 || *end == '.'))
            return static_cast<uint32_t>(v) | (*end == '.' ? kVariantBit : 0);
    }
    if (name[0] == 'u') {
        const int64_t v = parse_hex(name + 1, 4, 6, &end);
        if (v >= 0 && (*end == 0 || *end == '.'))
            return static_cast<uint32_t>(v) | (*end == '.' ? kVariantBit : 0);
    }
    // The search starts at the second character, so ".notdef" is looked up whole. The test of
    // name[0] keeps it from starting past the end of an empty name.
    const char* dot = name[0] ? std::strchr(name + 1, '.') : nullptr;
    if (dot) return agl_lookup(name, dot) | kVariantBit;
    return agl_lookup(name, name + std::strlen(name));
}

namespace {

int compare_uni_maps(const void* a, const void* b) {
    const auto* m1 = static_cast<const PS_UniMap*>(a);
    const auto* m2 = static_cast<const PS_UniMap*>(b);
    // Orders by character, then the plain glyph before its variants: 0x41, 0x80000041, 0x42. Both
    // lookups below depend on this.
    const uint32_t u1 = m1->unicode & ~kVariantBit, u2 = m2->unicode & ~kVariantBit;
    if (u1 != u2) return u1 < u2 ? -1 : 1;
    if (m1->unicode != m2->unicode) return m1->unicode < m2->unicode ? -1 : 1;
    return 0;
}

}  // namespace

GH_Error ps_unicodes_init(GH_Memory memory, PS_Unicodes table, uint32_t num_glyphs,
                          PS_GetGlyphNameFunc get_glyph_name, PS_FreeGlyphNameFunc free_glyph_name,
                          void* glyph_data) {
    table->num_maps = 0;
    table->maps = nullptr;
    GH_Error error = 0;
    // The ten spare slots are for the extra glyphs appended after the main loop, when all the
    // others may be taken.
    PS_UniMap* maps = gh_new_array<PS_UniMap>(memory, ptrdiff_t{num_glyphs} + 10, &error);
    if (error) return error;
    // 0: name not met; 1: a glyph has the name; 2: the character is already mapped. State 2 is
    // final, and the first glyph with a name wins.
    int extra_state[10] = {};
    uint32_t extra_glyph[10] = {};
    uint32_t count = 0;
    for (uint32_t n = 0; n < num_glyphs; ++n) {
        const char* gname = get_glyph_name(glyph_data, n);
        if (!gname) continue;
        for (int e = 0; e < 10; ++e) {
            if (extra_state[e] == 0 && std::strcmp(gname, gh_extra_glyph_names[e]) == 0) {
                extra_state[e] = 1;
                extra_glyph[e] = n;
            }
        }
        const uint32_t u = ps_unicode_value(gname);
        if (u & ~kVariantBit) {
            for (int e = 0; e < 10; ++e) {
                if (u == gh_extra_glyph_unicodes[e]) extra_state[e] = 2;
            }
            maps[count++] = {u, n};
        }
        if (free_glyph_name) free_glyph_name(glyph_data, gname);
    }
    // This has to wait for the end of the loop above, since a later glyph may still map the
    // character.
    for (int e = 0; e < 10; ++e) {
        if (extra_state[e] == 1) maps[count++] = {gh_extra_glyph_unicodes[e], extra_glyph[e]};
    }
    if (count == 0) {
        gh_mem_free(memory, maps);
        return GH_Err_No_Unicode_Glyph_Name;
    }
    // With 1000 glyphs, 499 entries are shrunk and 500 are not. A failed shrink is no error; the
    // larger array is kept.
    if (count < num_glyphs / 2) {
        PS_UniMap* shrunk = maps;
        if (gh_renew_array(memory, &shrunk, ptrdiff_t{num_glyphs} + 10, count) == 0) maps = shrunk;
    }
    std::qsort(maps, count, sizeof(PS_UniMap), compare_uni_maps);
    table->num_maps = count;
    table->maps = maps;
    return 0;
}

// Compares without the variant bit. With 0x41, 0x80000041, 0x42, a search for 0x41 meets the
// variant first, keeps it as a fallback and goes on below it to the plain entry. Returns 0 when
// the character is absent.
uint32_t ps_unicodes_char_index(PS_Unicodes table, uint32_t unicode) {
    if (table->num_maps == 0) return 0;
    const PS_UniMap* result = nullptr;
    // Signed, because hi becomes -1 when the search runs off the low end.
    int64_t lo = 0, hi = int64_t{table->num_maps} - 1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const PS_UniMap* m = &table->maps[mid];
        if (m->unicode == unicode) return m->glyph_index;
        const uint32_t base = m->unicode & ~kVariantBit;
        if (base == unicode) result = m;  // a variant: look lower for the plain glyph
        if (base < unicode)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return result ? result->glyph_index : 0;
}

// Moves *unicode to the next mapped character and returns its glyph, preferring the plain one. At
// the end *unicode becomes 0.
uint32_t ps_unicodes_char_next(PS_Unicodes table, uint32_t* unicode) {
    uint32_t code = *unicode + 1;
    uint32_t lo = 0, hi = table->num_maps;
    const PS_UniMap* result = nullptr;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const PS_UniMap* m = &table->maps[mid];
        if (m->unicode == code) {
            *unicode = code;
            return m->glyph_index;
        }
        const uint32_t base = m->unicode & ~kVariantBit;
        if (base == code) result = m;
        if (base < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    uint32_t gindex = 0;
    if (result) {
        gindex = result->glyph_index;
    } else if (lo < table->num_maps) {
        // lo is now the first entry above the wanted code, so gaps are jumped: after 0x41, with
        // 0x61 as the next entry, the code becomes 0x61.
        code = table->maps[lo].unicode & ~kVariantBit;
        gindex = table->maps[lo].glyph_index;
    } else {
        code = 0;
    }
    *unicode = code;
    return gindex;
}

const char* ps_get_macintosh_name(uint32_t name_index) {
    if (name_index >= 258) name_index = 0;
    return reinterpret_cast<const char*>(gh_standard_glyph_names) + gh_mac_names[name_index];
}

const char* ps_get_standard_strings(uint32_t sid) {
    // Out of range gives null here, while the Macintosh lookup falls back to name 0.
    if (sid > 390) return nullptr;
    return reinterpret_cast<const char*>(gh_standard_glyph_names) + gh_sid_names[sid];
}

namespace {

const GH_Service_PsCMapsRec pscmaps_interface = {
    ps_unicode_value,           ps_unicodes_init,         ps_unicodes_char_index,
    ps_unicodes_char_next,      ps_get_macintosh_name,    ps_get_standard_strings,
    t1_standard_encoding_table, t1_expert_encoding_table,
};

const GH_ServiceDesc pscmaps_services[] = {
    {"postscript-cmaps", &pscmaps_interface},
    {nullptr, nullptr},
};

const void* psnames_get_service(GH_Module, const char* service_id) {
    return gh_service_list_lookup(pscmaps_services, service_id);
}

}  // namespace

extern "C" const GH_Module_Class psnames_module_class = {
    0,       sizeof(GH_ModuleRec), "psnames", 0x10000, 0x20000, &pscmaps_interface, nullptr,
    nullptr, psnames_get_service,
};
