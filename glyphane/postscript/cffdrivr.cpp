// The "cff" driver: its class record and services (PostScript font information, font and glyph
// names, CID information, charmap information and the format name).
#include <cstring>

#include "core/ghserv.h"
#include "postscript/cffgload.h"

namespace {

// Exposes a loaded CFF font to the library through one class record and a table of services looked
// up by string id. A request enters at cff_get_interface, which searches the table here first and
// then asks the sfnt module. The service functions reach the font through the face's extra data.
// The font information record and the registry and ordering strings are obtained on first request
// and kept in the CFF_Font, so later calls reuse them. The loading, sizing and slot entries of the
// class record come from the driver's other units.
constexpr uint32_t kAbsentSid = 0xFFFF;

CFF_Font* font_of(GH_Face face) noexcept {
    return cff_font_of(reinterpret_cast<TT_Face>(face));
}

// A font counts as CID-keyed when its top dictionary carries a registry string id. The pointer is
// read without a test, so each caller checks for null first.
bool is_cid(const CFF_Font* cff) noexcept {
    return cff->top_font.font_dict.cid_registry != kAbsentSid;
}

GH_Error cff_driver_init(GH_Module) {
    return 0;
}

void cff_driver_done(GH_Module) {}

// ---------------------------------------------------------------------------------------------
// Services

char* sid_string(CFF_Font* cff, uint32_t sid) noexcept {
    return const_cast<char*>(cff_index_get_sid_string(cff, sid));
}

// The record is built on the first call and copied out from the cache afterwards. With no font the
// result is success and the caller's record stays untouched.
GH_Error cff_ps_get_font_info(GH_Face face, PS_FontInfoRec* afont_info) {
    CFF_Font* cff = font_of(face);
    if (!cff) return 0;
    if (!cff->font_info) {
        GH_Error error = 0;
        auto* info = gh_new_array<PS_FontInfoRec>(cff->memory, 1, &error);
        // Returning before the cache pointer is set means a failed allocation leaves no trace, and
        // the next call tries again.
        if (error) return error;
        const CFF_Font_Dict* dict = &cff->top_font.font_dict;
        info->version = sid_string(cff, dict->version);
        info->notice = sid_string(cff, dict->notice);
        info->full_name = sid_string(cff, dict->full_name);
        info->family_name = sid_string(cff, dict->family_name);
        info->weight = sid_string(cff, dict->weight);
        info->italic_angle = dict->italic_angle;
        info->is_fixed_pitch = dict->is_fixed_pitch;
        // The dictionary keeps 16.16 values and the record whole units, so the shift drops the
        // fraction and rounds down: -100.5 becomes -101.
        info->underline_position = static_cast<int16_t>(dict->underline_position >> 16);
        info->underline_thickness = static_cast<uint16_t>(dict->underline_thickness >> 16);
        // Stored only once every field above is filled, so a non-null cache pointer means a
        // finished record.
        cff->font_info = info;
    }
    *afont_info = *static_cast<PS_FontInfoRec*>(cff->font_info);
    return 0;
}

int cff_ps_has_glyph_names(GH_Face face) {
    return (face->face_flags & GH_FACE_FLAG_GLYPH_NAMES) ? 1 : 0;
}

const char* cff_get_ps_name(GH_Face face) {
    CFF_Font* cff = font_of(face);
    return cff ? cff->font_name : nullptr;
}

// A glyph without a name string gives an empty name and an error, never an unwritten buffer.
GH_Error cff_get_glyph_name(GH_Face face, uint32_t glyph_index, char* buffer, uint32_t buffer_max) {
    CFF_Font* cff = font_of(face);
    if (!cff->psnames) return GH_Err_Missing_Module;
    const char* name = cff_sid_to_glyph_name(face, glyph_index);
    if (!name) {
        if (buffer && buffer_max) buffer[0] = 0;
        return GH_Err_Invalid_Argument;
    }
    gh_mem_strcpyn(buffer, name, buffer_max);
    return 0;
}

// Linear search in glyph order, so the cost grows with the glyph count and the first of two equal
// names wins. The result 0 means either glyph 0 or no match, and callers can't tell these apart.
uint32_t cff_get_name_index(GH_Face face, const char* glyph_name) {
    CFF_Font* cff = font_of(face);
    if (!cff->psnames || !cff->charset.sids) return 0;
    for (uint32_t i = 0; i < cff->num_glyphs; ++i) {
        const char* name = cff_index_get_sid_string(cff, cff->charset.sids[i]);
        if (name && !std::strcmp(glyph_name, name)) return i;
    }
    return 0;
}

GH_Error cff_get_ros(GH_Face face, const char** registry, const char** ordering,
                     int32_t* supplement) {
    CFF_Font* cff = font_of(face);
    if (!cff) return 0;
    if (!is_cid(cff)) return GH_Err_Invalid_Argument;
    const CFF_Font_Dict* dict = &cff->top_font.font_dict;
    // A string that was found is kept, while a null result is looked up again on the next call.
    if (!cff->registry) cff->registry = cff_index_get_sid_string(cff, dict->cid_registry);
    if (!cff->ordering) cff->ordering = cff_index_get_sid_string(cff, dict->cid_ordering);
    // Each output is optional, so a caller may pass null for what it doesn't need.
    if (registry) *registry = cff->registry;
    if (ordering) *ordering = cff->ordering;
    if (supplement) *supplement = dict->cid_supplement;
    return 0;
}

// Has no failing path: a missing font gives 0, just as a font that isn't CID-keyed does.
GH_Error cff_get_is_cid(GH_Face face, uint8_t* ais_cid) {
    const CFF_Font* cff = font_of(face);
    *ais_cid = cff && is_cid(cff) ? 1 : 0;
    return 0;
}

GH_Error cff_get_cid_from_glyph_index(GH_Face face, uint32_t glyph_index, uint32_t* cid) {
    CFF_Font* cff = font_of(face);
    if (!cff) return 0;
    if (!is_cid(cff) || glyph_index >= cff->num_glyphs || !cff->charset.sids)
        return GH_Err_Invalid_Argument;
    // In a CID-keyed font the charset holds CIDs where other fonts hold string ids, so this entry
    // is the answer.
    if (cid) *cid = cff->charset.sids[glyph_index];
    return 0;
}

GH_Error cff_get_cmap_info(GH_Charmap charmap, TT_CMapInfo* cmap_info) {
    // Set first because two paths rely on these zeros: the driver's own cmap classes, and a
    // missing sfnt service.
    cmap_info->language = 0;
    cmap_info->format = 0;
    const auto* cmap = reinterpret_cast<GH_CMap>(charmap);
    if (cmap->clazz == &cff_cmap_encoding_class_rec || cmap->clazz == &cff_cmap_unicode_class_rec)
        return 0;
    GH_Module sfnt = GH_Get_Module(charmap->face->driver->root.library, "sfnt");
    const auto* service =
        sfnt ? static_cast<const GH_Service_TTCMapsRec*>(
                   sfnt->clazz->get_interface ? sfnt->clazz->get_interface(sfnt, "tt-cmaps")
                                              : nullptr)
             : nullptr;
    return service ? service->get_cmap_info(charmap, cmap_info) : 0;
}

const GH_Service_PsInfoRec cff_service_ps_info = {cff_ps_get_font_info, nullptr,
                                                  cff_ps_has_glyph_names, nullptr, nullptr};
const GH_Service_PsFontNameRec cff_service_ps_name = {cff_get_ps_name};
const GH_Service_GlyphDictRec cff_service_glyph_dict = {cff_get_glyph_name, cff_get_name_index};
const GH_Service_TTCMapsRec cff_service_get_cmap_info = {cff_get_cmap_info};
const GH_Service_CIDRec cff_service_cid_info = {cff_get_ros, cff_get_is_cid,
                                                cff_get_cid_from_glyph_index};

// The id strings are the lookup keys and the null pair ends the list. The driver name entry is
// plain text, not a record of functions.
const GH_ServiceDesc cff_services[] = {
    {"xf86-driver-name", "CFF"},
    {"postscript-info", &cff_service_ps_info},
    {"postscript-font-name", &cff_service_ps_name},
    {"glyph-dict", &cff_service_glyph_dict},
    {"tt-cmaps", &cff_service_get_cmap_info},
    {"CID", &cff_service_cid_info},
    {nullptr, nullptr},
};

// A service in the table here wins over one of the same id in sfnt. With a null driver there is no
// library to search, so the result may be null.
const void* cff_get_interface(GH_Module driver, const char* service_id) {
    const void* result = gh_service_list_lookup(cff_services, service_id);
    if (result || !driver) return result;
    GH_Module sfnt = GH_Get_Module(driver->library, "sfnt");
    if (!sfnt || !sfnt->clazz->get_interface) return nullptr;
    return sfnt->clazz->get_interface(sfnt, service_id);
}

// The driver object: a GH_DriverRec and one word that is not used.
struct CFF_DriverRec {
    GH_DriverRec root;
    void* extension;
};

}  // namespace

// Initialisers are positional, so each entry must keep its place. The record sizes matter because
// cff_glyph_load casts the generic size and slot to this driver's larger types.
extern "C" const GH_Driver_Class cff_driver_class = {
    {GH_MODULE_FONT_DRIVER | GH_MODULE_DRIVER_SCALABLE | GH_MODULE_DRIVER_HAS_HINTER,
     sizeof(CFF_DriverRec), "cff", 0x10000, 0x20000, nullptr, cff_driver_init, cff_driver_done,
     cff_get_interface},
    sizeof(TT_FaceRec),
    sizeof(CFF_SizeRec),
    sizeof(CFF_GlyphSlotRec),
    cff_face_init,
    cff_face_done,
    cff_size_init,
    cff_size_done,
    cff_slot_init,
    cff_slot_done,
    gh_stub_set_char_sizes,
    gh_stub_set_pixel_sizes,
    cff_glyph_load,
    cff_get_kerning,
    nullptr,
    cff_get_advances,
    cff_size_request,
    cff_size_select,
};
