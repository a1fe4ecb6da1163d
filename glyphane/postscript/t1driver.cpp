// The "type1" font driver: its class record and services (PostScript name, glyph names,
// PostScript dictionaries and values, track kerning, multiple masters).
#include <cstring>

#include "core/ghserv.h"
#include "postscript/t1driver.h"

namespace {

// Every service function below receives the generic face and reaches the font through this cast.
// It holds only for faces of this driver, which the class record sizes as T1_FaceRec.
T1_Face t1(GH_Face face) noexcept {
    return reinterpret_cast<T1_Face>(face);
}

GH_Error T1_Driver_Init(GH_Module) {
    return 0;
}

void T1_Driver_Done(GH_Module) {}

const char* t1_get_ps_name(GH_Face face) {
    return t1(face)->type1.font_name;
}

GH_Error t1_get_glyph_name(GH_Face face, uint32_t glyph_index, char* buffer, uint32_t buffer_max) {
    gh_mem_strcpyn(buffer, t1(face)->type1.glyph_names[glyph_index], buffer_max);
    return 0;
}

// A linear scan that returns the first match, skipping glyphs with a null name so that strcmp is
// never given one. A miss gives 0, the same answer as a match at glyph 0, so the caller can't tell
// the two apart.
uint32_t t1_get_name_index(GH_Face face, const char* glyph_name) {
    const T1_FontRec& font = t1(face)->type1;
    for (int32_t n = 0; n < font.num_glyphs; ++n) {
        const char* gname = font.glyph_names[n];
        if (gname && std::strcmp(glyph_name, gname) == 0) return static_cast<uint32_t>(n);
    }
    return 0;
}

GH_Error t1_ps_get_font_info(GH_Face face, PS_FontInfoRec* info) {
    *info = t1(face)->type1.font_info;
    return 0;
}

GH_Error t1_ps_get_font_extra(GH_Face face, PS_FontExtraRec* extra) {
    *extra = t1(face)->type1.font_extra;
    return 0;
}

int t1_ps_has_glyph_names(GH_Face) {
    return 1;
}

GH_Error t1_ps_get_font_private(GH_Face face, PS_PrivateRec* priv) {
    *priv = t1(face)->type1.private_dict;
    return 0;
}

// The answer of one font value: size bytes of data (a NUL appended to the copy when terminate
// is set, counted in the size), copied when the buffer has room.
struct FontValue {
    // Points at the font's own storage, never at a copy, so an answer is good only while the font
    // record stays in place.
    const void* data = nullptr;
    size_t size = 0;
    bool terminate = false;
    // Tells a missing value from an empty one: a default-built FontValue is "no such value" and
    // ends as -1 in t1_ps_get_font_value.
    bool valid = false;
};

// Takes a reference because the answer keeps the address: the argument must be a field of the
// font, and a local or temporary would dangle. The size is that of the field's own type, so a
// two-byte field answers 2.
template <typename T>
FontValue number(const T& v) noexcept {
    return {&v, sizeof(T), false, true};
}

// The source already ends in a NUL, so the NUL is counted and copied with the text: "Bold" answers
// 5 bytes. A null string counts as missing.
FontValue string(const char* s) noexcept {
    if (!s) return {};
    return {s, std::strlen(s) + 1, false, true};
}

// For counted binary data with no NUL of its own: 10 bytes answer a size of 11, and the last byte
// is written by the caller of font_value.
FontValue bytes(const uint8_t* data, size_t len) noexcept {
    return {data, len + 1, true, true};
}

// The bound is tested before the element is touched. With a count of 6, idx 5 gives the last value
// and idx 6 gives a missing one.
template <typename T>
FontValue entry(const T* values, uint32_t count, uint32_t idx) noexcept {
    return idx < count ? number(values[idx]) : FontValue{};
}

// Maps a key to the field that answers it, without copying. Keys for single values ignore idx;
// keys for lists check it against the list's count and answer missing beyond the end.
FontValue font_value(const T1_FontRec& font, PS_Dict_Key key, uint32_t idx) noexcept {
    const PS_PrivateRec& p = font.private_dict;
    const PS_FontInfoRec& info = font.font_info;
    // Only for comparing with idx. Key 6 answers from font.num_glyphs instead, because the address
    // of this local would be dead once the function returns.
    const auto num_glyphs = static_cast<uint32_t>(font.num_glyphs);
    switch (key) {
        case 0:
            return number(font.font_type);
        case 1: {
            // Fixes the order idx walks the matrix: 0 xx, 1 xy, 2 yx, 3 yy. The array holds
            // addresses so that the answer refers to the font's field and not to this local array.
            const GH_Fixed* m[4] = {&font.font_matrix.xx, &font.font_matrix.xy,
                                    &font.font_matrix.yx, &font.font_matrix.yy};
            return idx < 4 ? number(*m[idx]) : FontValue{};
        }
        case 2: {
            // The same device for the box, in the order x_min, y_min, x_max, y_max.
            const GH_Fixed* b[4] = {&font.font_bbox.x_min, &font.font_bbox.y_min,
                                    &font.font_bbox.x_max, &font.font_bbox.y_max};
            return idx < 4 ? number(*b[idx]) : FontValue{};
        }
        case 3:
            return number(font.paint_type);
        case 4:
            return string(font.font_name);
        case 5:
            return number(p.unique_id);
        case 6:
            return number(font.num_glyphs);
        case 7:
            return idx < num_glyphs ? string(font.glyph_names[idx]) : FontValue{};
        case 8:
            return idx < num_glyphs ? bytes(font.charstrings[idx], font.charstrings_len[idx])
                                    : FontValue{};
        case 9:
            return number(font.encoding_type);
        case 10:
            // Character names are consulted only for an array encoding; with another encoding
            // type, or an idx past num_chars, the value is missing.
            if (font.encoding_type != T1_ENCODING_TYPE_ARRAY ||
                idx >= static_cast<uint32_t>(font.encoding.num_chars))
                return {};
            return string(font.encoding.char_name[idx]);
        case 11:
            return number(font.num_subrs);
        case 12:
            return idx < static_cast<uint32_t>(font.num_subrs)
                       ? bytes(font.subrs[idx], font.subrs_len[idx])
                       : FontValue{};
        case 13:
            return number(p.standard_width[0]);
        case 14:
            return number(p.standard_height[0]);
        case 15:
            return number(p.num_blue_values);
        case 16:
            return entry(p.blue_values, p.num_blue_values, idx);
        case 17:
            return number(p.blue_fuzz);
        case 18:
            return number(p.num_other_blues);
        case 19:
            return entry(p.other_blues, p.num_other_blues, idx);
        case 20:
            return number(p.num_family_blues);
        case 21:
            return entry(p.family_blues, p.num_family_blues, idx);
        case 22:
            return number(p.num_family_other_blues);
        case 23:
            return entry(p.family_other_blues, p.num_family_other_blues, idx);
        case 24:
            return number(p.blue_scale);
        case 25:
            return number(p.blue_shift);
        case 26:
            return number(p.num_snap_widths);
        case 27:
            return entry(p.snap_widths, p.num_snap_widths, idx);
        case 28:
            return number(p.num_snap_heights);
        case 29:
            return entry(p.snap_heights, p.num_snap_heights, idx);
        case 30:
            return number(p.force_bold);
        case 31:
            return number(p.round_stem_up);
        case 32:
            // The bound is the fixed 2 here, where the other lists bring a count field: only idx 0
            // and 1 answer.
            return entry(p.min_feature, 2, idx);
        case 33:
            return number(p.lenIV);
        case 34:
            return number(p.password);
        case 35:
            return number(p.language_group);
        case 36:
            return string(info.version);
        case 37:
            return string(info.notice);
        case 38:
            return string(info.full_name);
        case 39:
            return string(info.family_name);
        case 40:
            return string(info.weight);
        case 41:
            return number(info.is_fixed_pitch);
        case 42:
            return number(info.underline_position);
        case 43:
            return number(info.underline_thickness);
        case 44:
            return number(font.font_extra.fs_type);
        case 45:
            return number(info.italic_angle);
        default:
            return {};
    }
}

// Returns the size the value needs whether or not it was copied, so a caller can pass a null value
// to learn the size and call again with a buffer. A buffer that is too small is left untouched;
// the caller sees this by comparing the result with value_len. A missing value gives -1.
int32_t t1_ps_get_font_value(GH_Face face, PS_Dict_Key key, uint32_t idx, void* value,
                             int32_t value_len) {
    const FontValue v = font_value(t1(face)->type1, key, idx);
    // Sizes beyond the int32_t range are refused, so the cast below can't turn a length into a
    // negative number that reads as an error.
    if (!v.valid || v.size > 0x7FFFFFFF) return -1;
    const auto size = static_cast<int32_t>(v.size);
    if (value && value_len >= size) {
        // The appended NUL is not in the source, so it is left out of the copy: a size of 11
        // copies 10 bytes and then sets value[10] to 0.
        const size_t copy = v.terminate ? v.size - 1 : v.size;
        // Empty data may come with a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (copy) std::memcpy(value, v.data, copy);
        if (v.terminate) static_cast<uint8_t*>(value)[copy] = 0;
    }
    return size;
}

const GH_Service_PsFontNameRec t1_service_ps_name = {t1_get_ps_name};
const GH_Service_GlyphDictRec t1_service_glyph_dict = {t1_get_glyph_name, t1_get_name_index};
const GH_Service_PsInfoRec t1_service_ps_info = {
    t1_ps_get_font_info,    t1_ps_get_font_extra, t1_ps_has_glyph_names,
    t1_ps_get_font_private, t1_ps_get_font_value,
};
const GH_Service_KerningRec t1_service_kerning = {T1_Get_Track_Kerning};
const GH_Service_MultiMastersRec t1_service_multi_masters = {
    T1_Get_Multi_Master, T1_Set_MM_Design, T1_Set_MM_Blend, T1_Get_MM_Var, T1_Set_Var_Design,
};

// Searched by name in Get_Interface; the null pair ends the list and must stay last. The
// "xf86-driver-name" entry is a plain string, while the others point to function tables.
const GH_ServiceDesc t1_services[] = {
    {"postscript-font-name", &t1_service_ps_name},
    {"glyph-dict", &t1_service_glyph_dict},
    {"xf86-driver-name", "Type 1"},
    {"postscript-info", &t1_service_ps_info},
    {"kerning", &t1_service_kerning},
    {"multi-masters", &t1_service_multi_masters},
    {nullptr, nullptr},
};

const void* Get_Interface(GH_Module, const char* service_id) {
    return gh_service_list_lookup(t1_services, service_id);
}

}  // namespace

// Filled by position, so the order must match GH_Driver_Class. The face and slot sizes are those
// of the derived records, because T1_Load_Glyph and the services cast the generic pointers to them
// and use the fields behind the root.
extern "C" const GH_Driver_Class t1_driver_class = {
    {GH_MODULE_FONT_DRIVER | GH_MODULE_DRIVER_SCALABLE | GH_MODULE_DRIVER_HAS_HINTER,
     sizeof(GH_DriverRec), "type1", 0x10000, 0x20000, nullptr, T1_Driver_Init, T1_Driver_Done,
     Get_Interface},
    sizeof(T1_FaceRec),
    sizeof(GH_SizeRec),
    sizeof(T1_GlyphSlotRec),
    T1_Face_Init,
    T1_Face_Done,
    T1_Size_Init,
    T1_Size_Done,
    T1_GlyphSlot_Init,
    T1_GlyphSlot_Done,
    gh_stub_set_char_sizes,
    gh_stub_set_pixel_sizes,
    T1_Load_Glyph,
    Get_Kerning,
    T1_Read_Metrics,
    T1_Get_Advances,
    T1_Size_Request,
    nullptr,
};
