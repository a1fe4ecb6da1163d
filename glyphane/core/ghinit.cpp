// Start and end of the engine: the built-in module list in registry order.
#include "core/ghmodules.h"
#include "core/ghobjs.h"

namespace {

// Registry order decides the order in which faces probe drivers and in which renderers stand.
const GH_Module_Class* const gh_default_modules[] = {
    &tt_driver_class.root,
    &t1_driver_class.root,
    &cff_driver_class.root,
    &t1cid_driver_class.root,
    &pfr_driver_class.root,
    &t42_driver_class.root,
    &winfnt_driver_class.root,
    &pcf_driver_class.root,
    &bdf_driver_class.root,
    &sfnt_module_class,
    &autofit_module_class,
    &pshinter_module_class,
    &gh_raster1_renderer_class.root,
    &gh_smooth_renderer_class.root,
    &gh_smooth_lcd_renderer_class.root,
    &gh_smooth_lcdv_renderer_class.root,
    &psaux_module_class,
    &psnames_module_class,
    nullptr,
};

}  // namespace

extern "C" {

void GH_Add_Default_Modules(GH_Library library) {
    for (const GH_Module_Class* const* cur = gh_default_modules; *cur; ++cur)
        GH_Add_Module(library, *cur);
}

GH_Error GH_Init_Glyphane(GH_Library* alibrary) {
    GH_Memory memory = GH_New_Memory();
    if (!memory) return GH_Err_Unimplemented_Feature;
    GH_Error error = GH_New_Library(memory, alibrary);
    if (error) {
        GH_Done_Memory(memory);
        return error;
    }
    GH_Add_Default_Modules(*alibrary);
    return 0;
}

GH_Error GH_Done_Glyphane(GH_Library library) {
    if (!library) return 0;
    GH_Memory memory = library->memory;
    const bool last = library->refcount <= 1;
    GH_Done_Library(library);
    if (last) GH_Done_Memory(memory);
    return 0;
}

}  // extern "C"
