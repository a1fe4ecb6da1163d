// Size requests, XLFD properties as face fields and the code-sorted encoding charmap of the
// bitmap font drivers.
#include "bitmap/bmfont.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns XLFD properties into a face's style name, flags and strike sizes, matches size requests
// against that strike, and answers character lookups from a code-sorted list. The charmap is
// reached through xlfd_cmap_class: init stores the list, then both lookups share one binary
// search, so the array must stay sorted and alive as long as the charmap is used. The remaining
// functions keep no state between calls.
struct XLFD_CMapRec {
    // Must stay the first member, since the casts from GH_CMap to this record need both at one
    // address.
    GH_CMapRec cmap;
    XLFD_EncodingList list;
};

const XLFD_EncodingList* cmap_list(GH_CMap gcmap) {
    return &reinterpret_cast<const XLFD_CMapRec*>(gcmap)->list;
}

GH_Error xlfd_cmap_init(GH_CMap gcmap, void* init_data) {
    // Copies the count and pointer but not the array, so init_data may be a caller's local.
    reinterpret_cast<XLFD_CMapRec*>(gcmap)->list =
        *static_cast<const XLFD_EncodingList*>(init_data);
    return 0;
}

void xlfd_cmap_done(GH_CMap gcmap) {
    reinterpret_cast<XLFD_CMapRec*>(gcmap)->list = {};
}

// The first record whose code is at least charcode.
uint32_t lower_bound(const XLFD_EncodingList* list, uint32_t charcode) {
    uint32_t lo = 0, hi = list->count;
    // Codes before lo are below charcode, those from hi on are not. With codes 32, 65, 65, 90,
    // searching 65 ends at 1, the first duplicate, and 91 ends at 4, the count, so callers check
    // the index.
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (list->encodings[mid].code < charcode)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

uint32_t xlfd_cmap_char_index(GH_CMap gcmap, uint32_t charcode) {
    const auto* list = cmap_list(gcmap);
    const uint32_t i = lower_bound(list, charcode);
    if (i < list->count && list->encodings[i].code == charcode)
        return static_cast<uint16_t>(list->encodings[i].glyph + 1);
    return 0;
}

uint32_t xlfd_cmap_char_next(GH_CMap gcmap, uint32_t* acharcode) {
    const auto* list = cmap_list(gcmap);
    // Starting at the next code also skips duplicates of the current one.
    const uint32_t i = lower_bound(list, *acharcode + 1);
    uint32_t result = 0, code = 0;
    if (i < list->count) {
        code = list->encodings[i].code;
        result = static_cast<uint16_t>(list->encodings[i].glyph + 1);
    }
    *acharcode = code;
    return result;
}

// Hostile property values give sizes beyond 32 bits: they saturate (short of -2^31, whose
// magnitude the base could not take).
GH_Pos saturate(int64_t v) {
    return static_cast<GH_Pos>(std::clamp<int64_t>(v, -0x7FFFFFFF, 0x7FFFFFFF));
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

}  // namespace

const GH_CMap_ClassRec xlfd_cmap_class = {
    sizeof(XLFD_CMapRec),
    xlfd_cmap_init,
    xlfd_cmap_done,
    xlfd_cmap_char_index,
    xlfd_cmap_char_next,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

GH_Error xlfd_set_style(GH_Face face, const char* add_style, const char* weight, const char* slant,
                        const char* setwidth) noexcept {
    const char* slant_word = nullptr;
    if (slant && (slant[0] == 'O' || slant[0] == 'o' || slant[0] == 'I' || slant[0] == 'i')) {
        face->style_flags |= GH_STYLE_FLAG_ITALIC;
        slant_word = slant[0] == 'O' || slant[0] == 'o' ? "Oblique" : "Italic";
    }
    const char* bold = nullptr;
    if (weight && (weight[0] == 'B' || weight[0] == 'b')) {
        face->style_flags |= GH_STYLE_FLAG_BOLD;
        bold = "Bold";
    }
    auto free_text = [](const char* s) {
        // Drops null and empty text and anything starting with N, such as "Normal".
        return s && s[0] && s[0] != 'N' && s[0] != 'n' ? s : nullptr;
    };
    const char* parts[4] = {free_text(add_style), bold, slant_word, free_text(setwidth)};
    const bool dashed[4] = {true, false, false, true};

    size_t len = 0;
    // The extra byte per part covers the spaces between parts and one terminator. "Sans Serif",
    // bold, italic and "Semi Condensed" need 11 + 5 + 7 + 15 = 38 bytes for "Sans-Serif Bold
    // Italic Semi-Condensed".
    for (const char* s : parts)
        if (s) len += std::strlen(s) + 1;
    if (len == 0) len = sizeof "Regular";
    GH_Error error = 0;
    char* name = static_cast<char*>(gh_mem_alloc(face->memory, ptrdiff_t(len), &error));
    if (error) return error;
    char* out = name;
    for (int i = 0; i < 4; ++i) {
        if (!parts[i]) continue;
        if (out != name) *out++ = ' ';
        for (const char* s = parts[i]; *s; ++s) *out++ = dashed[i] && *s == ' ' ? '-' : *s;
    }
    if (out == name) std::strcpy(name, "Regular");
    // The old pointer is overwritten without being freed, so the face must not own a style name
    // yet.
    face->style_name = name;
    return 0;
}

void xlfd_set_strike(GH_Bitmap_Size* strike, int64_t height, const XLFD_StrikeValues& v,
                     bool size_from_width) noexcept {
    strike->height = static_cast<int16_t>(height);
    // Average width is in tenths of a pixel, rounded: 75 gives 8. Without it, a height of 13 gives
    // 13 * 2 / 3 = 8.
    strike->width = static_cast<int16_t>(v.has_average_width ? (int64_t{v.average_width} + 5) / 10
                                                             : strike->height * 2 / 3);
    // Decipoints at 72.27 to 26.6 points at 72.
    strike->size = v.has_point_size ? saturate((int64_t{v.point_size} * 460800 + 36135) / 72270)
                                    : (size_from_width ? GH_Pos{strike->width} * 64 : 0);
    strike->y_ppem = v.has_pixel_size ? GH_Pos{int16_t(v.pixel_size)} * 64 : 0;
    const int32_t res_x = int16_t(v.resolution_x), res_y = int16_t(v.resolution_y);
    // A pixel size of 0 counts as absent. A point size of 120 gives size 765, and at 100 dpi
    // y_ppem is 765 * 100 / 72 = 1062, about 16.6 pixels.
    if (strike->y_ppem == 0) {
        strike->y_ppem = strike->size;
        if (res_y) strike->y_ppem = saturate(int64_t{strike->y_ppem} * res_y / 72);
    }
    if (res_x && res_y)
        strike->x_ppem = saturate(int64_t{strike->y_ppem} * res_x / res_y);
    else
        strike->x_ppem = strike->y_ppem;
}

bool xlfd_is_unicode_charset(const char* registry, const char* encoding) noexcept {
    // The tests stop at the first mismatch, so a registry shorter than three characters is not
    // read past its terminator.
    if (lower(registry[0]) != 'i' || lower(registry[1]) != 's' || lower(registry[2]) != 'o')
        return false;
    return std::strcmp(registry + 3, "10646") == 0 ||
           (std::strcmp(registry + 3, "8859") == 0 && std::strcmp(encoding, "1") == 0);
}

GH_Error bitmap_match_request(GH_Size_Request req, int64_t nominal_px, int64_t real_px) noexcept {
    int64_t height = req->height;
    // With a resolution the height is in 26.6 points, otherwise already in 26.6 pixels. 12 points
    // (768) at 96 dpi become 1024, which rounds to 16 pixels below.
    if (req->vert_resolution) height = (height * req->vert_resolution + 36) / 72;
    height = (height + 32) >> 6;
    switch (req->type) {
        case GH_SIZE_REQUEST_TYPE_NOMINAL:
            return height == nominal_px ? 0 : GH_Err_Invalid_Pixel_Size;
        case GH_SIZE_REQUEST_TYPE_REAL_DIM:
            return height == real_px ? 0 : GH_Err_Invalid_Pixel_Size;
        default:
            return GH_Err_Unimplemented_Feature;
    }
}
