// The "truetype" driver: class record, services and the execution context it owns.
#include <cstring>

#include "core/ghserv.h"
#include "suite/cpu.h"
#include "truetype/ttgxvar.h"
#include "truetype/ttobjs.h"

namespace {

// Each face of the driver shares the context set up here: setup_hinting takes it from
// driver->context at load time, so a failure to create it fails the whole module.
GH_Error tt_driver_init(GH_Module module) {
    auto* driver = reinterpret_cast<TT_Driver>(module);
    if (!TT_New_Context(&driver->root)) return GH_Err_Could_Not_Find_Context;
    // Chooses the point scaling routine by the CPU's features. read_simple_glyph calls it through
    // driver->point_dsp, so it has to be in place before the first glyph loads.
    gh_point_dsp_init(&driver->point_dsp, suite::cpu_flags());
    return 0;
}

// The null test lets this run when no context was made, and clearing the pointer makes a second
// call do nothing.
void tt_driver_done(GH_Module module) {
    auto* driver = reinterpret_cast<TT_Driver>(module);
    if (driver->context) {
        TT_Done_Context(driver->context);
        driver->context = nullptr;
    }
}

uint32_t tt_glyf_location(GH_Face face, uint32_t glyph_index, uint32_t* length) {
    return tt_face_get_location(reinterpret_cast<TT_Face>(face), glyph_index, length);
}

const GH_Service_TrueTypeEngineRec tt_service_truetype_engine = {2};
const GH_Service_TTGlyfRec tt_service_truetype_glyf = {tt_glyf_location};

const GH_Service_MultiMastersRec tt_service_gx_multi_masters = {nullptr, nullptr, TT_Set_MM_Blend,
                                                                TT_Get_MM_Var, TT_Set_Var_Design};

const GH_ServiceDesc tt_services[] = {
    {"xf86-driver-name", "TrueType"},
    {"multi-masters", &tt_service_gx_multi_masters},
    {"truetype-engine", &tt_service_truetype_engine},
    {"tt-glyf", &tt_service_truetype_glyf},
    {nullptr, nullptr},
};

// The driver's own table comes first, so its entries win over those of the sfnt module and can be
// found even with a null driver. Other names need the library to reach sfnt.
const void* tt_get_interface(GH_Module driver, const char* service_id) {
    const void* result = gh_service_list_lookup(tt_services, service_id);
    if (result) return result;
    if (!driver || !driver->library) return nullptr;
    GH_Module sfnt_module = GH_Get_Module(driver->library, "sfnt");
    if (!sfnt_module) return nullptr;
    const auto* sfnt = static_cast<const SFNT_Interface*>(sfnt_module->clazz->module_interface);
    return sfnt ? sfnt->get_interface(driver, service_id) : nullptr;
}

// Asks for the loader's extra point arrays, which setup_zone later uses as the zone's org and orus
// positions.
GH_Error tt_slot_init(GH_GlyphSlot slot) {
    return GH_GlyphLoader_CreateExtra(slot->internal->loader);
}

}  // namespace

extern "C" const GH_Driver_Class tt_driver_class = {
    {GH_MODULE_FONT_DRIVER | GH_MODULE_DRIVER_SCALABLE | GH_MODULE_DRIVER_HAS_HINTER,
     sizeof(TT_DriverRec), "truetype", 0x10000, 0x20000, nullptr, tt_driver_init, tt_driver_done,
     tt_get_interface},
    sizeof(TT_FaceRec),
    sizeof(TT_SizeRec),
    sizeof(GH_GlyphSlotRec),
    tt_face_init,
    tt_face_done,
    tt_size_init,
    tt_size_done,
    tt_slot_init,
    nullptr,
    gh_stub_set_char_sizes,
    gh_stub_set_pixel_sizes,
    tt_glyph_load,
    tt_get_kerning,
    nullptr,
    tt_get_advances,
    tt_size_request,
    tt_size_select,
};
