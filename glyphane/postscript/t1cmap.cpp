// The Type 1 charmap classes: codes to glyphs through the standard or expert encoding's glyph
// names, through the font's own encoding array, or from Unicode through the glyph names.
#include "postscript/t1cmap.h"

#include <cstring>

#include "core/ghserv.h"
#include "postscript/t1load.h"

namespace {

// Maps character codes to glyph indices for a Type 1 face in three ways: a fixed encoding table
// followed by a search of the glyph names, the font's own code array, or a Unicode map built from
// the names. T1_Add_Charmaps registers a Unicode charmap and then, if the encoding type has a
// class, a second one for the font's encoding. The class records supply the functions, which cast
// the GH_CMap to their own record and reach the face through it. In the standard and custom
// lookups 0 means no glyph, and a finished iteration also sets the code to 0.
const T1_FaceBaseRec* base_face(GH_CMap cmap) noexcept {
    return reinterpret_cast<const T1_FaceBaseRec*>(cmap->charmap.face);
}

// The tables belong to the psnames service and the names to the face, so t1_cmap_std_done clears
// the pointers without freeing them.
struct T1_CMapStdRec {
    GH_CMapRec cmap;
    const uint16_t* code_to_sid;
    const char* (*sid_to_string)(uint32_t sid);
    uint32_t num_glyphs;
    char* const* glyph_names;
};

// Covers codes first to first + count - 1. The encoding's code_last is exclusive: 32 and 127 give
// a count of 95, so 126 is the last code.
struct T1_CMapCustomRec {
    GH_CMapRec cmap;
    uint32_t first;
    uint32_t count;
    const uint16_t* indices;  // indexed by the code itself
};

void t1_cmap_std_init(T1_CMapStdRec* cmap, bool expert) noexcept {
    const T1_FaceBaseRec* face = base_face(&cmap->cmap);
    const GH_Service_PsCMapsRec* psnames = face->psnames;
    cmap->num_glyphs = static_cast<uint32_t>(face->type1.num_glyphs);
    cmap->glyph_names = face->type1.glyph_names;
    cmap->sid_to_string = psnames->adobe_std_strings;
    cmap->code_to_sid = expert ? psnames->adobe_expert_encoding : psnames->adobe_std_encoding;
}

GH_Error t1_cmap_standard_init(GH_CMap cmap, void*) {
    t1_cmap_std_init(reinterpret_cast<T1_CMapStdRec*>(cmap), false);
    return 0;
}

GH_Error t1_cmap_expert_init(GH_CMap cmap, void*) {
    t1_cmap_std_init(reinterpret_cast<T1_CMapStdRec*>(cmap), true);
    return 0;
}

void t1_cmap_std_done(GH_CMap gcmap) {
    auto* cmap = reinterpret_cast<T1_CMapStdRec*>(gcmap);
    cmap->num_glyphs = 0;
    cmap->glyph_names = nullptr;
    cmap->sid_to_string = nullptr;
    cmap->code_to_sid = nullptr;
}

// Goes from code to sid to name, then scans the glyph names, so a lookup is linear in the glyph
// count. The first glyph with the name wins; a match on glyph 0 looks the same as no match.
uint32_t t1_cmap_std_char_index(GH_CMap gcmap, uint32_t char_code) {
    auto* cmap = reinterpret_cast<T1_CMapStdRec*>(gcmap);
    if (char_code >= 256 || !cmap->glyph_names) return 0;
    const char* name = cmap->sid_to_string(cmap->code_to_sid[char_code]);
    if (!name) return 0;
    for (uint32_t n = 0; n < cmap->num_glyphs; ++n) {
        const char* gname = cmap->glyph_names[n];
        if (gname && gname[0] == name[0] && std::strcmp(gname, name) == 0) return n;
    }
    return 0;
}

uint32_t t1_cmap_std_char_next(GH_CMap cmap, uint32_t* pchar_code) {
    // Testing code >= 1 ends the loop at once when *pchar_code is 0xFFFFFFFF and the increment
    // wraps to 0.
    for (uint32_t code = *pchar_code + 1; code >= 1 && code < 256; ++code) {
        const uint32_t gindex = t1_cmap_std_char_index(cmap, code);
        if (gindex) {
            *pchar_code = code;
            return gindex;
        }
    }
    *pchar_code = 0;
    return 0;
}

GH_Error t1_cmap_custom_init(GH_CMap gcmap, void*) {
    auto* cmap = reinterpret_cast<T1_CMapCustomRec*>(gcmap);
    const T1_EncodingRec& encoding = base_face(gcmap)->type1.encoding;
    cmap->first = static_cast<uint32_t>(encoding.code_first);
    cmap->count = static_cast<uint32_t>(encoding.code_last - encoding.code_first);
    cmap->indices = encoding.char_index;
    return 0;
}

void t1_cmap_custom_done(GH_CMap gcmap) {
    auto* cmap = reinterpret_cast<T1_CMapCustomRec*>(gcmap);
    cmap->indices = nullptr;
    cmap->first = 0;
    cmap->count = 0;
}

uint32_t t1_cmap_custom_char_index(GH_CMap gcmap, uint32_t char_code) {
    auto* cmap = reinterpret_cast<T1_CMapCustomRec*>(gcmap);
    // The comparison with first must precede the subtraction, which would wrap for smaller codes.
    if (char_code >= cmap->first && char_code - cmap->first < cmap->count)
        return cmap->indices[char_code];
    return 0;
}

uint32_t t1_cmap_custom_char_next(GH_CMap gcmap, uint32_t* pchar_code) {
    auto* cmap = reinterpret_cast<T1_CMapCustomRec*>(gcmap);
    // 64 bits keep the increment and the end of the range from wrapping. A start below the range
    // jumps to its first code: with first 32, code 5 continues at 32.
    uint64_t code = uint64_t{*pchar_code} + 1;
    if (code < cmap->first) code = cmap->first;
    for (; code < uint64_t{cmap->first} + cmap->count; ++code) {
        const uint32_t gindex = cmap->indices[code];
        if (gindex) {
            *pchar_code = static_cast<uint32_t>(code);
            return gindex;
        }
    }
    *pchar_code = 0;
    return 0;
}

// The data pointer is the face given to unicodes_init, and the index must be below the num_glyphs
// passed along with it.
const char* psaux_get_glyph_name(void* data, uint32_t glyph_index) {
    return static_cast<const T1_FaceBaseRec*>(data)->type1.glyph_names[glyph_index];
}

GH_Error t1_cmap_unicode_init(GH_CMap cmap, void*) {
    const T1_FaceBaseRec* face = base_face(cmap);
    GH_Memory memory = cmap->charmap.face->memory;
    // The cmap itself is the PS_Unicodes record handed to the service. The const_cast is needed
    // because the callback data is a plain void*; psaux_get_glyph_name just reads the face.
    return face->psnames->unicodes_init(
        memory, reinterpret_cast<PS_Unicodes>(cmap), static_cast<uint32_t>(face->type1.num_glyphs),
        psaux_get_glyph_name, nullptr, const_cast<T1_FaceBaseRec*>(face));
}

void t1_cmap_unicode_done(GH_CMap cmap) {
    auto* unicodes = reinterpret_cast<PS_Unicodes>(cmap);
    gh_free_ptr(cmap->charmap.face->memory, unicodes->maps);
    unicodes->num_maps = 0;
}

uint32_t t1_cmap_unicode_char_index(GH_CMap cmap, uint32_t char_code) {
    return base_face(cmap)->psnames->unicodes_char_index(reinterpret_cast<PS_Unicodes>(cmap),
                                                         char_code);
}

uint32_t t1_cmap_unicode_char_next(GH_CMap cmap, uint32_t* pchar_code) {
    return base_face(cmap)->psnames->unicodes_char_next(reinterpret_cast<PS_Unicodes>(cmap),
                                                        pchar_code);
}

}  // namespace

const GH_CMap_ClassRec t1_cmap_standard_class_rec = {
    sizeof(T1_CMapStdRec),
    t1_cmap_standard_init,
    t1_cmap_std_done,
    t1_cmap_std_char_index,
    t1_cmap_std_char_next,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Differs from the standard class only in its init function, which picks the expert table.
const GH_CMap_ClassRec t1_cmap_expert_class_rec = {
    sizeof(T1_CMapStdRec),
    t1_cmap_expert_init,
    t1_cmap_std_done,
    t1_cmap_std_char_index,
    t1_cmap_std_char_next,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const GH_CMap_ClassRec t1_cmap_custom_class_rec = {
    sizeof(T1_CMapCustomRec),
    t1_cmap_custom_init,
    t1_cmap_custom_done,
    t1_cmap_custom_char_index,
    t1_cmap_custom_char_next,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const GH_CMap_ClassRec t1_cmap_unicode_class_rec = {
    sizeof(PS_UnicodesRec),
    t1_cmap_unicode_init,
    t1_cmap_unicode_done,
    t1_cmap_unicode_char_index,
    t1_cmap_unicode_char_next,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const T1_CMap_ClassesRec t1_cmap_classes = {
    &t1_cmap_standard_class_rec,
    &t1_cmap_expert_class_rec,
    &t1_cmap_custom_class_rec,
    &t1_cmap_unicode_class_rec,
};

GH_Error T1_Add_Charmaps(T1_FaceBaseRec* face, const T1_CMap_ClassesRec* classes) noexcept {
    constexpr uint16_t kPlatformMicrosoft = 3;
    constexpr uint16_t kPlatformAdobe = 7;
    // Without psnames or classes the face gets no charmaps here, and the call still succeeds.
    if (!face->psnames || !classes) return 0;
    GH_CharmapRec charmap;
    charmap.face = &face->root;
    charmap.platform_id = kPlatformMicrosoft;
    charmap.encoding_id = 1;
    charmap.encoding = GH_ENCODING_UNICODE;
    GH_Error error = GH_CMap_New(classes->unicode, nullptr, &charmap, nullptr);
    // A font whose glyph names yield no Unicode values can still be used through its own encoding,
    // so this one error is let through.
    if (error && error != GH_Err_No_Unicode_Glyph_Name) return error;

    GH_CMap_Class clazz = nullptr;
    // The same record is reused with the platform changed to 7, the id read_pfm_pairs looks for.
    charmap.platform_id = kPlatformAdobe;
    switch (face->type1.encoding_type) {
        case T1_ENCODING_TYPE_STANDARD:
            charmap.encoding = GH_ENCODING_ADOBE_STANDARD;
            charmap.encoding_id = 0;
            clazz = classes->standard;
            break;
        case T1_ENCODING_TYPE_EXPERT:
            charmap.encoding = GH_ENCODING_ADOBE_EXPERT;
            charmap.encoding_id = 1;
            clazz = classes->expert;
            break;
        case T1_ENCODING_TYPE_ARRAY:
            charmap.encoding = GH_ENCODING_ADOBE_CUSTOM;
            charmap.encoding_id = 2;
            clazz = classes->custom;
            break;
        case T1_ENCODING_TYPE_ISOLATIN1:
            charmap.encoding = GH_ENCODING_ADOBE_LATIN_1;
            charmap.encoding_id = 3;
            // Latin-1 codes equal the first 256 Unicode code points, so the Unicode class serves
            // here too.
            clazz = classes->unicode;
            break;
        default:
            break;
    }
    // Other encoding types add no second charmap and count as success.
    return clazz ? GH_CMap_New(clazz, nullptr, &charmap, nullptr) : 0;
}
