// Format front-ends: each reaches the face's driver service for its identifier and answers a
// fixed neutral result when the face's format has no such service.
#include "core/ghobjs.h"
#include "core/ghserv.h"

namespace {

// Turns public calls into calls on the driver's service records. Most calls follow one path: look
// up the record by its identifier, test record and entry, then forward the arguments; a missing
// service gives an error, 0 or null. Multiple-masters, PFR and Windows font records go through
// cache words in face->internal, so the driver is asked once per face, while the other driver
// records are looked up on each call. Validators take a third route through the module search.
// Some calls add a fallback of their own, built from the face's general data.
template <typename T>
const T* direct(GH_Face face, const char* id) {
    // The cast is unchecked: T has to be the record type that belongs to id. A null face is passed
    // on and comes back as null, which spares the callers a test of their own.
    return static_cast<const T*>(gh_face_lookup_service(face, id));
}

// The multiple-masters record of a face through its cache word.
GH_Error get_mm_service(GH_Face face, const GH_Service_MultiMastersRec** aservice) {
    *aservice = nullptr;
    if (!face) return GH_Err_Invalid_Face_Handle;
    // Tested before the cache word is touched, so a face without the flag never has its driver
    // asked.
    if (!(face->face_flags & GH_FACE_FLAG_MULTIPLE_MASTERS)) return GH_Err_Invalid_Argument;
    *aservice = static_cast<const GH_Service_MultiMastersRec*>(
        gh_face_cached_service(face, &face->internal->service_multi_masters, "multi-masters"));
    // A flagged face whose driver has no record gets the same error as an unflagged one. On a 0
    // return the record is not null, and callers test only the single entry.
    return *aservice ? 0 : GH_Err_Invalid_Argument;
}

const GH_Service_PfrMetricsRec* pfr_check(GH_Face face) {
    // Needed before the cached lookup, because the address of the cache word is itself taken
    // through face->internal.
    if (!face) return nullptr;
    return static_cast<const GH_Service_PfrMetricsRec*>(
        gh_face_cached_service(face, &face->internal->service_pfr_metrics, "pfr-metrics"));
}

// Validators are searched across the library, starting with the face's driver.
const void* validator(GH_Face face, const char* id) {
    // Reads face->driver at once, so callers must have rejected a null face first.
    return gh_module_get_service(&face->driver->root, id);
}

}  // namespace

const void* gh_face_lookup_service(GH_Face face, const char* service_id) noexcept {
    // The direct front-ends rely on this test and pass their face on unchecked.
    if (!face || !face->driver) return nullptr;
    GH_Module module = &face->driver->root;
    // A module may have no interface function at all, which counts as offering no service.
    if (!module->clazz->get_interface) return nullptr;
    return module->clazz->get_interface(module, service_id);
}

// The cache word must be used for one service_id only: once it is filled, the identifier is no
// longer looked at.
const void* gh_face_cached_service(GH_Face face, const void** cache,
                                   const char* service_id) noexcept {
    // This test has to come first. The absent marker is itself a non-null pointer, and the next
    // line would return it as if it were a service record.
    if (*cache == gh_service_absent()) return nullptr;
    if (*cache) return *cache;
    const void* service = gh_face_lookup_service(face, service_id);
    *cache = service ? service : gh_service_absent();
    // Returns the lookup result and not the cache word, which may now hold the marker.
    return service;
}

extern "C" {

GH_Error GH_Get_BDF_Charset_ID(GH_Face face, const char** acharset_encoding,
                               const char** acharset_registry) {
    // The service writes to locals, so it gets valid addresses even when the caller passes null
    // for an output. After a missing service the caller's outputs are set to null instead of
    // keeping old contents.
    const char* encoding = nullptr;
    const char* registry = nullptr;
    GH_Error error = GH_Err_Invalid_Argument;
    const auto* service = direct<GH_Service_BDFRec>(face, "bdf");
    if (service && service->get_charset_id)
        error = service->get_charset_id(face, &encoding, &registry);
    if (acharset_encoding) *acharset_encoding = encoding;
    if (acharset_registry) *acharset_registry = registry;
    return error;
}

GH_Error GH_Get_BDF_Property(GH_Face face, const char* prop_name, BDF_PropertyRec* aproperty) {
    if (!aproperty) return GH_Err_Invalid_Argument;
    // Set before the lookup, so that a caller who reads the type after a missing service finds
    // NONE and not an old value.
    aproperty->type = BDF_PROPERTY_TYPE_NONE;
    const auto* service = direct<GH_Service_BDFRec>(face, "bdf");
    if (!service || !service->get_property) return GH_Err_Invalid_Argument;
    return service->get_property(face, prop_name, aproperty);
}

GH_Error GH_Get_CID_Registry_Ordering_Supplement(GH_Face face, const char** registry,
                                                 const char** ordering, int32_t* supplement) {
    // These defaults reach the caller when there is no service: two null strings and supplement 0,
    // together with the error.
    const char* r = nullptr;
    const char* o = nullptr;
    int32_t s = 0;
    GH_Error error = GH_Err_Invalid_Argument;
    const auto* service = direct<GH_Service_CIDRec>(face, "CID");
    if (service && service->get_ros) error = service->get_ros(face, &r, &o, &s);
    if (registry) *registry = r;
    if (ordering) *ordering = o;
    if (supplement) *supplement = s;
    return error;
}

GH_Error GH_Get_CID_Is_Internally_CID_Keyed(GH_Face face, uint8_t* is_cid) {
    // Without a CID service the output is 0 and the call still reports an error, so "not
    // CID-keyed" and "cannot tell" differ only in the return value.
    uint8_t v = 0;
    GH_Error error = GH_Err_Invalid_Argument;
    const auto* service = direct<GH_Service_CIDRec>(face, "CID");
    if (service && service->get_is_cid) error = service->get_is_cid(face, &v);
    if (is_cid) *is_cid = v;
    return error;
}

GH_Error GH_Get_CID_From_Glyph_Index(GH_Face face, uint32_t glyph_index, uint32_t* cid) {
    // A CID of 0 can be a real answer, so the return value has to be checked before it is used.
    uint32_t v = 0;
    GH_Error error = GH_Err_Invalid_Argument;
    const auto* service = direct<GH_Service_CIDRec>(face, "CID");
    if (service && service->get_cid_from_glyph_index)
        error = service->get_cid_from_glyph_index(face, glyph_index, &v);
    if (cid) *cid = v;
    return error;
}

GH_Error GH_Get_PS_Font_Info(GH_Face face, PS_FontInfoRec* afont_info) {
    const auto* service = direct<GH_Service_PsInfoRec>(face, "postscript-info");
    if (!service || !service->ps_get_font_info) return GH_Err_Invalid_Argument;
    // The output pointer is forwarded as it came; nothing is written to it when the service is
    // missing.
    return service->ps_get_font_info(face, afont_info);
}

int GH_Has_PS_Glyph_Names(GH_Face face) {
    const auto* service = direct<GH_Service_PsInfoRec>(face, "postscript-info");
    // No service reads as "no glyph names", since this call has no way to report an error.
    if (!service || !service->ps_has_glyph_names) return 0;
    return service->ps_has_glyph_names(face);
}

GH_Error GH_Get_PS_Font_Private(GH_Face face, PS_PrivateRec* afont_private) {
    const auto* service = direct<GH_Service_PsInfoRec>(face, "postscript-info");
    if (!service || !service->ps_get_font_private) return GH_Err_Invalid_Argument;
    return service->ps_get_font_private(face, afont_private);
}

int32_t GH_Get_PS_Font_Value(GH_Face face, PS_Dict_Key key, uint32_t idx, void* value,
                             int32_t value_len) {
    const auto* service = direct<GH_Service_PsInfoRec>(face, "postscript-info");
    // 0 stands for a missing service here, as the result is a number and not an error code.
    if (!service || !service->ps_get_font_value) return 0;
    return service->ps_get_font_value(face, key, idx, value, value_len);
}

// Asks two sources in order: the PostScript extra record first, then the OS/2 table. The result is
// 0 when neither gives a value.
uint16_t GH_Get_FSType_Flags(GH_Face face) {
    const auto* service = direct<GH_Service_PsInfoRec>(face, "postscript-info");
    if (service && service->ps_get_font_extra) {
        PS_FontExtraRec extra{};
        // A value of 0 does not end the search: a font whose extra record holds 0 can still get
        // its flags from OS/2.
        if (!service->ps_get_font_extra(face, &extra) && extra.fs_type != 0) return extra.fs_type;
    }
    // The OS/2 record begins with version, xAvgCharWidth, usWeightClass, usWidthClass, fsType.
    const auto* os2 = static_cast<const uint16_t*>(GH_Get_Sfnt_Table(face, 2));
    // Version 0xFFFF marks an OS/2 record that was not loaded. Counting 16-bit words from 0,
    // fsType is word 4, at byte offset 8; the index depends on the first five fields being 16 bits
    // wide without padding.
    if (os2 && os2[0] != 0xFFFF) return os2[4];
    return 0;
}

const char* GH_Get_X11_Font_Format(GH_Face face) {
    // For this identifier the service is the string itself and not a record of functions, so the
    // pointer is cast straight to text. It is null when the driver has none.
    return static_cast<const char*>(gh_face_lookup_service(face, "xf86-driver-name"));
}

GH_Error GH_Get_WinFNT_Header(GH_Face face, GH_WinFNT_HeaderRec* aheader) {
    // Has to precede the lookup, which takes the address of a cache word inside the face.
    if (!face) return GH_Err_Invalid_Argument;
    const auto* service = static_cast<const GH_Service_WinFntRec*>(
        gh_face_cached_service(face, &face->internal->service_winfnt, "winfonts"));
    if (!service) return GH_Err_Invalid_Argument;
    return service->get_header(face, aheader);
}

GH_Error GH_Get_Multi_Master(GH_Face face, GH_Multi_Master* amaster) {
    const GH_Service_MultiMastersRec* service;
    // Fills service on success and returns an error otherwise, so the pointer is used only past
    // the next test.
    GH_Error error = get_mm_service(face, &service);
    if (error) return error;
    return service->get_mm ? service->get_mm(face, amaster) : GH_Err_Invalid_Argument;
}

GH_Error GH_Set_MM_Design_Coordinates(GH_Face face, uint32_t num_coords, int32_t* coords) {
    const GH_Service_MultiMastersRec* service;
    GH_Error error = get_mm_service(face, &service);
    if (error) return error;
    // A driver may support multiple masters without this entry; the call then fails like one on a
    // face without the service.
    return service->set_mm_design ? service->set_mm_design(face, num_coords, coords)
                                  : GH_Err_Invalid_Argument;
}

GH_Error GH_Set_MM_Blend_Coordinates(GH_Face face, uint32_t num_coords, GH_Fixed* coords) {
    const GH_Service_MultiMastersRec* service;
    GH_Error error = get_mm_service(face, &service);
    if (error) return error;
    return service->set_mm_blend ? service->set_mm_blend(face, num_coords, coords)
                                 : GH_Err_Invalid_Argument;
}

GH_Error GH_Set_Var_Blend_Coordinates(GH_Face face, uint32_t num_coords, GH_Fixed* coords) {
    // Both names reach the same set_mm_blend entry, so a change to the blend call applies here
    // too.
    return GH_Set_MM_Blend_Coordinates(face, num_coords, coords);
}

GH_Error GH_Get_MM_Var(GH_Face face, GH_MM_Var** amaster) {
    const GH_Service_MultiMastersRec* service;
    GH_Error error = get_mm_service(face, &service);
    if (error) return error;
    return service->get_mm_var ? service->get_mm_var(face, amaster) : GH_Err_Invalid_Argument;
}

GH_Error GH_Set_Var_Design_Coordinates(GH_Face face, uint32_t num_coords, GH_Fixed* coords) {
    const GH_Service_MultiMastersRec* service;
    GH_Error error = get_mm_service(face, &service);
    if (error) return error;
    // Design coordinates are GH_Fixed here but int32_t in the MM design call, and each has its own
    // entry in the record.
    return service->set_var_design ? service->set_var_design(face, num_coords, coords)
                                   : GH_Err_Invalid_Argument;
}

// With the service, its result and outputs are passed through. Without it the outputs are filled
// from the face's general metrics, and the call still returns an error; a caller may use the
// values but has to expect the nonzero return.
GH_Error GH_Get_PFR_Metrics(GH_Face face, uint32_t* aoutline_resolution,
                            uint32_t* ametrics_resolution, GH_Fixed* ametrics_x_scale,
                            GH_Fixed* ametrics_y_scale) {
    if (!face) return GH_Err_Invalid_Argument;
    const GH_Service_PfrMetricsRec* service = pfr_check(face);
    if (service)
        return service->get_metrics(face, aoutline_resolution, ametrics_resolution,
                                    ametrics_x_scale, ametrics_y_scale);
    // 0x10000 is 1.0 in 16.16 fixed point, the scale reported when no size is active on the face.
    GH_Fixed x_scale = 0x10000, y_scale = 0x10000;
    if (face->size) {
        x_scale = face->size->metrics.x_scale;
        y_scale = face->size->metrics.y_scale;
    }
    // Both resolutions fall back to the em size: a face with 2048 units per em reports 2048 twice.
    // Each output may be null on this path.
    if (aoutline_resolution) *aoutline_resolution = face->units_per_EM;
    if (ametrics_resolution) *ametrics_resolution = face->units_per_EM;
    if (ametrics_x_scale) *ametrics_x_scale = x_scale;
    if (ametrics_y_scale) *ametrics_y_scale = y_scale;
    return GH_Err_Unknown_File_Format;
}

GH_Error GH_Get_PFR_Kerning(GH_Face face, uint32_t left, uint32_t right, GH_Vector* avector) {
    if (!face) return GH_Err_Invalid_Argument;
    const GH_Service_PfrMetricsRec* service = pfr_check(face);
    if (service) return service->get_kerning(face, left, right, avector);
    // Any other format gets its general kerning, asked for unscaled and so in font units.
    return GH_Get_Kerning(face, left, right, GH_KERNING_UNSCALED, avector);
}

GH_Error GH_Get_PFR_Advance(GH_Face face, uint32_t gindex, int32_t* aadvance) {
    // No separate null test is needed, since pfr_check answers null for a null face. Unlike
    // kerning, the advance has no general fallback.
    const GH_Service_PfrMetricsRec* service = pfr_check(face);
    if (!service) return GH_Err_Invalid_Argument;
    return service->get_advance(face, gindex, aadvance);
}

GH_Error GH_TrueTypeGX_Validate(GH_Face face, uint32_t validation_flags, uint8_t** tables,
                                uint32_t table_length) {
    // Also guards the validator search, which reads the face's driver.
    if (!face) return GH_Err_Invalid_Face_Handle;
    if (!tables) return GH_Err_Invalid_Argument;
    const auto* service =
        static_cast<const GH_Service_GXvalidateRec*>(validator(face, "truetypegx-validate"));
    // A missing validator has its own error, so callers can tell it from bad arguments.
    if (!service) return GH_Err_Unimplemented_Feature;
    return service->validate(face, validation_flags, tables, table_length);
}

GH_Error GH_ClassicKern_Validate(GH_Face face, uint32_t validation_flags, uint8_t** ckern_table) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    // Checked before the search, so a null output is reported as a bad argument whether or not a
    // validator exists.
    if (!ckern_table) return GH_Err_Invalid_Argument;
    const auto* service =
        static_cast<const GH_Service_CKERNvalidateRec*>(validator(face, "classickern-validate"));
    if (!service) return GH_Err_Unimplemented_Feature;
    return service->validate(face, validation_flags, ckern_table);
}

GH_Error GH_OpenType_Validate(GH_Face face, uint32_t validation_flags, uint8_t** BASE_table,
                              uint8_t** GDEF_table, uint8_t** GPOS_table, uint8_t** GSUB_table,
                              uint8_t** JSTF_table) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    // All five outputs are required; a caller who wants a single table still has to pass five
    // addresses.
    if (!BASE_table || !GDEF_table || !GPOS_table || !GSUB_table || !JSTF_table)
        return GH_Err_Invalid_Argument;
    const auto* service =
        static_cast<const GH_Service_OTvalidateRec*>(validator(face, "opentype-validate"));
    if (!service) return GH_Err_Unimplemented_Feature;
    return service->validate(face, validation_flags, BASE_table, GDEF_table, GPOS_table, GSUB_table,
                             JSTF_table);
}

// Releases through the face's own memory object, so it must be called while the face is alive.
// With a null face there is no allocator to use, and the call does nothing.
void GH_TrueTypeGX_Free(GH_Face face, uint8_t* table) {
    if (face) gh_mem_free(face->memory, table);
}
void GH_ClassicKern_Free(GH_Face face, uint8_t* table) {
    if (face) gh_mem_free(face->memory, table);
}
void GH_OpenType_Free(GH_Face face, uint8_t* table) {
    if (face) gh_mem_free(face->memory, table);
}

// The arguments are ignored and each call gives the same answer, so callers must be ready for this
// error.
GH_Error GH_Library_SetLcdFilter(GH_Library, int) {
    return GH_Err_Unimplemented_Feature;
}

GH_Error GH_Library_SetLcdFilterWeights(GH_Library, uint8_t*) {
    return GH_Err_Unimplemented_Feature;
}

}  // extern "C"
