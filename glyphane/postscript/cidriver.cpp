// The "t1cid" font driver: its class record and services (format name, PostScript name and
// font info, registry, ordering and supplement).
#include "core/ghserv.h"
#include "postscript/cidtypes.h"

namespace {

CID_Face cid(GH_Face face) noexcept {
    return reinterpret_cast<CID_Face>(face);
}

// The driver keeps no state of its own, only constant tables, so there is nothing to set up or
// tear down.
GH_Error cid_driver_init(GH_Module) {
    return 0;
}

void cid_driver_done(GH_Module) {}

// The returned text belongs to the face and ends with it. A name stored as "/Foo" comes back as
// "Foo" by stepping the pointer, without a copy, and a null name stays null.
const char* cid_get_postscript_name(GH_Face face) {
    const char* name = cid(face)->cid.cid_font_name;
    if (name && name[0] == '/') ++name;
    return name;
}

// Copies the record but not its strings: those remain owned by the face, and cid_face_done frees
// them, so the caller must neither free them nor outlive the face.
GH_Error cid_ps_get_font_info(GH_Face face, PS_FontInfoRec* info) {
    *info = cid(face)->cid.font_info;
    return 0;
}

GH_Error cid_ps_get_font_extra(GH_Face face, PS_FontExtraRec* extra) {
    *extra = cid(face)->font_extra;
    return 0;
}

// Each output is optional, and a null pointer skips it. The two strings are borrowed from the
// face.
GH_Error cid_get_ros(GH_Face face, const char** registry, const char** ordering,
                     int32_t* supplement) {
    const CID_FaceInfoRec& info = cid(face)->cid;
    if (registry) *registry = info.registry;
    if (ordering) *ordering = info.ordering;
    if (supplement) *supplement = info.supplement;
    return 0;
}

GH_Error cid_get_is_cid(GH_Face, uint8_t* is_cid) {
    *is_cid = 1;
    return 0;
}

// Glyph indices are CIDs here, so index 120 gives CID 120. The index is not checked against the
// glyph count.
GH_Error cid_get_cid_from_glyph_index(GH_Face, uint32_t glyph_index, uint32_t* cid_out) {
    *cid_out = glyph_index;
    return 0;
}

const GH_Service_PsFontNameRec cid_service_ps_name = {cid_get_postscript_name};
// The slots are filled by position. The three null ones are operations this driver does not offer.
const GH_Service_PsInfoRec cid_service_ps_info = {
    cid_ps_get_font_info, cid_ps_get_font_extra, nullptr, nullptr, nullptr,
};
const GH_Service_CIDRec cid_service_cid_info = {
    cid_get_ros,
    cid_get_is_cid,
    cid_get_cid_from_glyph_index,
};

// The value's type depends on its key: the first row holds plain text, the others hold function
// records. The null row ends the list and must stay last.
const GH_ServiceDesc cid_services[] = {
    {"xf86-driver-name", "CID Type 1"},
    {"postscript-font-name", &cid_service_ps_name},
    {"postscript-info", &cid_service_ps_info},
    {"CID", &cid_service_cid_info},
    {nullptr, nullptr},
};

const void* cid_get_interface(GH_Module, const char* service_id) {
    return gh_service_list_lookup(cid_services, service_id);
}

}  // namespace

// Entries are matched by position, so their order must follow GH_Driver_Class. The face and slot
// sizes are those of the CID records, which leaves room for the fields behind each root.
extern "C" const GH_Driver_Class t1cid_driver_class = {
    {GH_MODULE_FONT_DRIVER | GH_MODULE_DRIVER_SCALABLE | GH_MODULE_DRIVER_HAS_HINTER,
     sizeof(GH_DriverRec), "t1cid", 0x10000, 0x20000, nullptr, cid_driver_init, cid_driver_done,
     cid_get_interface},
    sizeof(CID_FaceRec),
    sizeof(GH_SizeRec),
    sizeof(CID_GlyphSlotRec),
    cid_face_init,
    cid_face_done,
    cid_size_init,
    cid_size_done,
    cid_slot_init,
    cid_slot_done,
    gh_stub_set_char_sizes,
    gh_stub_set_pixel_sizes,
    cid_slot_load_glyph,
    nullptr,
    nullptr,
    nullptr,
    cid_size_request,
    nullptr,
};
