// Character maps: charmap objects, the Unicode choice at open, selection, code-to-glyph queries,
// variation selectors, the service-based face queries and the table validator.
#include <cstring>

#include "core/ghobjs.h"
#include "core/ghserv.h"

namespace {

// Maps at index 16 and above can not be selected by any of the searches below, although the face
// still owns and frees them.
constexpr int kMaxSelectableCharmaps = 16;

// The cast holds only while the charmap record is the first member of the cmap object and the
// entry was made as a full cmap, as GH_CMap_New does.
GH_CMap cmap_of(GH_Charmap charmap) {
    return reinterpret_cast<GH_CMap>(charmap);
}

void cmap_done_internal(GH_CMap cmap) {
    GH_Memory memory = cmap->charmap.face->memory;
    if (cmap->clazz->done) cmap->clazz->done(cmap);
    gh_mem_free(memory, cmap);
}

// The variation-selector charmap: platform 0, encoding 5, format 14, among the first 16.
GH_CMap find_variant_selector_charmap(GH_Face face) {
    if (!face->charmaps) return nullptr;
    const int n =
        face->num_charmaps < kMaxSelectableCharmaps ? face->num_charmaps : kMaxSelectableCharmaps;
    for (int i = 0; i < n; ++i) {
        GH_Charmap c = face->charmaps[i];
        if (c->platform_id == 0 && c->encoding_id == 5 && GH_Get_CMap_Format(c) == 14)
            return cmap_of(c);
    }
    return nullptr;
}

int cmap_info(GH_Charmap charmap, TT_CMapInfo* info) {
    if (!charmap || !charmap->face) return -1;
    const auto* service = static_cast<const GH_Service_TTCMapsRec*>(
        gh_face_lookup_service(charmap->face, "tt-cmaps"));
    if (!service || service->get_cmap_info(charmap, info)) return -1;
    return 0;
}

}  // namespace

// Builds a cmap and appends it to its face, which owns it from then on. The charmap record is
// copied, so the caller's may be temporary, and the block size comes from the class, which leaves
// room for fields of its own.
GH_Error GH_CMap_New(GH_CMap_Class clazz, void* init_data, GH_Charmap charmap,
                     GH_CMap* acmap) noexcept {
    if (!clazz || !charmap || !charmap->face) return GH_Err_Invalid_Argument;
    GH_Face face = charmap->face;
    GH_Memory memory = face->memory;
    GH_Error error = 0;
    auto* cmap = static_cast<GH_CMap>(gh_mem_alloc(memory, clazz->size, &error));
    if (error) return error;
    // Both fields are set before init runs, because cmap_done_internal reads them when init fails.
    cmap->charmap = *charmap;
    cmap->clazz = clazz;
    if (clazz->init) error = clazz->init(cmap, init_data);
    if (!error) {
        // The array grows through a local pointer, and the face's own pointer and count change
        // only once that has succeeded.
        GH_Charmap* maps = face->charmaps;
        error = gh_renew_array(memory, &maps, face->num_charmaps, face->num_charmaps + 1);
        if (!error) {
            face->charmaps = maps;
            face->charmaps[face->num_charmaps++] = reinterpret_cast<GH_Charmap>(cmap);
        }
    }
    if (error) {
        cmap_done_internal(cmap);
        cmap = nullptr;
    }
    if (acmap) *acmap = cmap;
    return error;
}

void GH_CMap_Done(GH_CMap cmap) noexcept {
    if (!cmap) return;
    GH_Face face = cmap->charmap.face;
    GH_Memory memory = face->memory;
    int i = 0;
    while (i < face->num_charmaps && face->charmaps[i] != reinterpret_cast<GH_Charmap>(cmap)) ++i;
    if (i == face->num_charmaps) return;
    GH_Charmap* maps = face->charmaps;
    // Closes the gap before the array shrinks: [A, B, C, D] without B becomes [A, C, D, D], and
    // the last slot is cut off. If shrinking fails, the loop below shifts back from the end, B
    // returns to its slot and the cmap stays alive.
    for (int j = i + 1; j < face->num_charmaps; ++j) maps[j - 1] = maps[j];
    // Shrinking can fail (it cannot here with the heap, but a client allocator may): then
    // nothing changes.
    GH_Error error = gh_renew_array(memory, &maps, face->num_charmaps, face->num_charmaps - 1);
    if (error) {
        for (int j = face->num_charmaps - 1; j > i; --j) maps[j] = maps[j - 1];
        maps[i] = reinterpret_cast<GH_Charmap>(cmap);
        return;
    }
    face->charmaps = maps;
    face->num_charmaps--;
    // The face must not keep a freed map as its current one. Until another is selected,
    // GH_Get_Char_Index returns 0.
    if (face->charmap == reinterpret_cast<GH_Charmap>(cmap)) face->charmap = nullptr;
    cmap_done_internal(cmap);
}

// Frees the maps directly, since GH_CMap_Done would search, shift and shrink the array for each of
// them.
void destroy_charmaps(GH_Face face, GH_Memory memory) noexcept {
    for (int n = 0; n < face->num_charmaps; ++n) {
        GH_CMap cmap = cmap_of(face->charmaps[n]);
        if (cmap->clazz->done) cmap->clazz->done(cmap);
        gh_mem_free(memory, cmap);
        face->charmaps[n] = nullptr;
    }
    gh_mem_free(memory, face->charmaps);
    face->charmaps = nullptr;
    face->num_charmaps = 0;
}

// Changes face->charmap only on success. The first pass accepts just the pairs 3/10 and 0/4, which
// can cover all of Unicode; the second takes any remaining Unicode map that is not format 14. With
// 3/10 at index 0 and 3/1 at index 1, the first pass skips index 1 and picks index 0.
GH_Error find_unicode_charmap(GH_Face face) noexcept {
    if (!face->charmaps) return GH_Err_Invalid_CharMap_Handle;
    // From the last entry down, so that a later UCS-4 map wins over an earlier UCS-2 one.
    for (int i = face->num_charmaps - 1; i >= 0; --i) {
        GH_Charmap c = face->charmaps[i];
        if (c->encoding != GH_ENCODING_UNICODE || i >= kMaxSelectableCharmaps) continue;
        if ((c->platform_id == 3 && c->encoding_id == 10) ||
            (c->platform_id == 0 && c->encoding_id == 4)) {
            face->charmap = c;
            return 0;
        }
    }
    // A variation-selector map (format 14) maps no plain character: it is never the choice.
    for (int i = face->num_charmaps - 1; i >= 0; --i) {
        GH_Charmap c = face->charmaps[i];
        if (c->encoding == GH_ENCODING_UNICODE && i < kMaxSelectableCharmaps &&
            GH_Get_CMap_Format(c) != 14) {
            face->charmap = c;
            return 0;
        }
    }
    return GH_Err_Invalid_CharMap_Handle;
}

// The jump buffer is not set here; it has to be filled by setjmp before gh_validator_error can be
// called.
void gh_validator_init(GH_Validator valid, const uint8_t* base, const uint8_t* limit,
                       GH_Validation_Level level) noexcept {
    valid->base = base;
    valid->limit = limit;
    valid->level = level;
    valid->error = 0;
}

// Does not return: control goes back to the setjmp that filled jump_buffer, which then yields 1.
// The error is stored first so that it can be read there. The frames in between are dropped, so
// they must not hold objects that need a destructor.
void gh_validator_error(GH_Validator valid, GH_Error error) noexcept {
    valid->error = error;
    std::longjmp(valid->jump_buffer, 1);
}

int gh_validator_run(GH_Validator) noexcept {
    return -1;
}

extern "C" {

// Unicode has a search with its own order of preference. For other encodings the first match in
// list order wins, and a failed search leaves the current map in place.
GH_Error GH_Select_Charmap(GH_Face face, GH_Encoding encoding) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    if (encoding == GH_ENCODING_NONE) return GH_Err_Invalid_Argument;
    if (encoding == GH_ENCODING_UNICODE) return find_unicode_charmap(face);
    if (!face->charmaps) return GH_Err_Invalid_CharMap_Handle;
    for (int i = 0; i < face->num_charmaps && i < kMaxSelectableCharmaps; ++i) {
        if (face->charmaps[i]->encoding == encoding) {
            face->charmap = face->charmaps[i];
            return 0;
        }
    }
    return GH_Err_Invalid_Argument;
}

GH_Error GH_Set_Charmap(GH_Face face, GH_Charmap charmap) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    if (!face->charmaps) return GH_Err_Invalid_CharMap_Handle;
    if (GH_Get_CMap_Format(charmap) == 14) return GH_Err_Invalid_Argument;
    // Maps are compared by pointer, so one that belongs to another face, or a null one, finds no
    // match and is refused.
    for (int i = 0; i < face->num_charmaps && i < kMaxSelectableCharmaps; ++i) {
        if (face->charmaps[i] == charmap) {
            face->charmap = charmap;
            return 0;
        }
    }
    return GH_Err_Invalid_Argument;
}

int GH_Get_Charmap_Index(GH_Charmap charmap) {
    if (!charmap || !charmap->face) return -1;
    GH_Face face = charmap->face;
    int i = 0;
    while (i < face->num_charmaps && face->charmaps[i] != charmap) ++i;
    // An entry beyond the selectable range is reported as a negative number: index 18 gives -18.
    return i >= kMaxSelectableCharmaps ? -i : i;
}

uint32_t GH_Get_Char_Index(GH_Face face, uint32_t charcode) {
    if (!face || !face->charmap) return 0;
    GH_CMap cmap = cmap_of(face->charmap);
    return cmap->clazz->char_index(cmap, charcode);
}

uint32_t GH_Get_Next_Char(GH_Face face, uint32_t char_code, uint32_t* agindex) {
    uint32_t result = 0, gindex = 0;
    if (face && face->charmap && face->num_glyphs > 0) {
        GH_CMap cmap = cmap_of(face->charmap);
        const auto num_glyphs = static_cast<uint32_t>(face->num_glyphs);
        uint32_t code = char_code;
        // Passes over codes that lead to glyphs the face does not have. With 100 glyphs, a code
        // mapped to glyph 150 is skipped and the search goes on from that code. A gindex of 0
        // means no further character, and it ends the loop because num_glyphs is above 0.
        do {
            gindex = cmap->clazz->char_next(cmap, &code);
        } while (gindex >= num_glyphs);
        result = gindex == 0 ? 0 : code;
    }
    if (agindex) *agindex = gindex;
    return result;
}

uint32_t GH_Get_First_Char(GH_Face face, uint32_t* agindex) {
    uint32_t result = 0, gindex = 0;
    if (face && face->charmap && face->num_glyphs > 0) {
        // GH_Get_Next_Char looks beyond the code it is given, so code 0 needs a query of its own.
        // If code 0 has a glyph, the result is 0 with a nonzero *agindex, so callers must test the
        // glyph index and not the code to see whether anything was found.
        gindex = GH_Get_Char_Index(face, 0);
        if (gindex == 0 || gindex >= static_cast<uint32_t>(face->num_glyphs))
            result = GH_Get_Next_Char(face, 0, &gindex);
    }
    if (agindex) *agindex = gindex;
    return result;
}

uint32_t GH_Face_GetCharVariantIndex(GH_Face face, uint32_t charcode, uint32_t variant_selector) {
    if (!face || !face->charmap || face->charmap->encoding != GH_ENCODING_UNICODE) return 0;
    GH_CMap vcmap = find_variant_selector_charmap(face);
    if (!vcmap) return 0;
    // Format 14 names no glyph for a default variation, which uses the ordinary one, so the
    // current Unicode map is passed along as well.
    return vcmap->clazz->char_var_index(vcmap, cmap_of(face->charmap), charcode, variant_selector);
}

// A result of -1 is returned when there is no face or no variation-selector map; otherwise the
// answer is the map's own.
int GH_Face_GetCharVariantIsDefault(GH_Face face, uint32_t charcode, uint32_t variant_selector) {
    if (!face) return -1;
    GH_CMap vcmap = find_variant_selector_charmap(face);
    if (!vcmap) return -1;
    return vcmap->clazz->char_var_default(vcmap, charcode, variant_selector);
}

uint32_t* GH_Face_GetVariantSelectors(GH_Face face) {
    if (!face) return nullptr;
    GH_CMap vcmap = find_variant_selector_charmap(face);
    return vcmap ? vcmap->clazz->variant_list(vcmap, face->memory) : nullptr;
}

uint32_t* GH_Face_GetVariantsOfChar(GH_Face face, uint32_t charcode) {
    if (!face) return nullptr;
    GH_CMap vcmap = find_variant_selector_charmap(face);
    return vcmap ? vcmap->clazz->charvariant_list(vcmap, face->memory, charcode) : nullptr;
}

uint32_t* GH_Face_GetCharsOfVariant(GH_Face face, uint32_t variant_selector) {
    if (!face) return nullptr;
    GH_CMap vcmap = find_variant_selector_charmap(face);
    return vcmap ? vcmap->clazz->variantchar_list(vcmap, face->memory, variant_selector) : nullptr;
}

uint32_t GH_Get_Name_Index(GH_Face face, const char* glyph_name) {
    if (!face || !(face->face_flags & GH_FACE_FLAG_GLYPH_NAMES)) return 0;
    // The service pointer is kept in the face's internal record, which GH_Get_Glyph_Name shares,
    // so repeated name queries can reuse it.
    const auto* service = static_cast<const GH_Service_GlyphDictRec*>(
        gh_face_cached_service(face, &face->internal->service_glyph_dict, "glyph-dict"));
    if (!service || !service->name_index) return 0;
    return service->name_index(face, glyph_name);
}

GH_Error GH_Get_Glyph_Name(GH_Face face, uint32_t glyph_index, char* buffer, uint32_t buffer_max) {
    // The buffer is emptied before any check, so a caller whose request is refused here still
    // finds an empty string.
    if (buffer && buffer_max > 0) buffer[0] = 0;
    if (!face || face->num_glyphs < 0 || glyph_index >= static_cast<uint32_t>(face->num_glyphs) ||
        !(face->face_flags & GH_FACE_FLAG_GLYPH_NAMES))
        return GH_Err_Invalid_Argument;
    const auto* service = static_cast<const GH_Service_GlyphDictRec*>(
        gh_face_cached_service(face, &face->internal->service_glyph_dict, "glyph-dict"));
    if (!service || !service->get_name) return GH_Err_Invalid_Argument;
    return service->get_name(face, glyph_index, buffer, buffer_max);
}

const char* GH_Get_Postscript_Name(GH_Face face) {
    if (!face) return nullptr;
    const auto* service = static_cast<const GH_Service_PsFontNameRec*>(gh_face_cached_service(
        face, &face->internal->service_postscript_font_name, "postscript-font-name"));
    if (!service || !service->get_ps_font_name) return nullptr;
    return service->get_ps_font_name(face);
}

void* GH_Get_Sfnt_Table(GH_Face face, int tag) {
    if (!face || !(face->face_flags & GH_FACE_FLAG_SFNT)) return nullptr;
    const auto* service =
        static_cast<const GH_Service_SFNT_TableRec*>(gh_face_lookup_service(face, "sfnt-table"));
    return service ? service->get_table(face, tag) : nullptr;
}

GH_Error GH_Load_Sfnt_Table(GH_Face face, uint32_t tag, int32_t offset, uint8_t* buffer,
                            uint32_t* length) {
    if (!face || !(face->face_flags & GH_FACE_FLAG_SFNT)) return GH_Err_Invalid_Face_Handle;
    const auto* service =
        static_cast<const GH_Service_SFNT_TableRec*>(gh_face_lookup_service(face, "sfnt-table"));
    if (!service) return GH_Err_Unimplemented_Feature;
    return service->load_table(face, tag, offset, buffer, length);
}

GH_Error GH_Sfnt_Table_Info(GH_Face face, uint32_t table_index, uint32_t* tag, uint32_t* length) {
    if (!face || !(face->face_flags & GH_FACE_FLAG_SFNT)) return GH_Err_Invalid_Face_Handle;
    const auto* service =
        static_cast<const GH_Service_SFNT_TableRec*>(gh_face_lookup_service(face, "sfnt-table"));
    if (!service) return GH_Err_Unimplemented_Feature;
    // The service also reports an offset, which this function has no parameter for, so the value
    // is dropped.
    uint32_t offset = 0;
    return service->table_info(face, table_index, tag, &offset, length);
}

uint32_t GH_Get_CMap_Language_ID(GH_Charmap charmap) {
    TT_CMapInfo info{};
    return cmap_info(charmap, &info) ? 0 : info.language;
}

// Returns -1 when the format can not be learned. The tests for format 14 in this file then treat
// the map as an ordinary one, so a Unicode map without this information can still be chosen.
int32_t GH_Get_CMap_Format(GH_Charmap charmap) {
    TT_CMapInfo info{};
    return cmap_info(charmap, &info) ? -1 : info.format;
}

}  // extern "C"
