// The library object, the module registry with its version rules, service and property lookup,
// the renderer list and the debug hooks.
#include <cstring>

#include "core/ghobjs.h"

namespace {

constexpr GH_Fixed kFrameworkVersion = 0x20004;  // 2.4 with the minor in the low word

bool is_renderer(GH_Module m) {
    return m->clazz->module_flags & GH_MODULE_RENDERER;
}
bool is_driver(GH_Module m) {
    return m->clazz->module_flags & GH_MODULE_FONT_DRIVER;
}
bool has_outlines(GH_Module m) {
    return !(m->clazz->module_flags & GH_MODULE_DRIVER_NO_OUTLINES);
}

void set_current_renderer(GH_Library library) {
    library->cur_renderer = GH_Lookup_Renderer(library, GH_GLYPH_FORMAT_OUTLINE, nullptr);
}

GH_Error add_renderer(GH_Module module) {
    GH_Library library = module->library;
    GH_Memory memory = library->memory;
    GH_Error error = 0;
    auto* node = static_cast<GH_ListNode>(gh_mem_alloc(memory, sizeof(GH_ListNodeRec), &error));
    if (error) return error;
    auto* render = reinterpret_cast<GH_Renderer>(module);
    const auto* clazz = reinterpret_cast<const GH_Renderer_Class*>(module->clazz);
    render->clazz = clazz;
    render->glyph_format = clazz->glyph_format;
    if (clazz->glyph_format == GH_GLYPH_FORMAT_OUTLINE && clazz->raster_class &&
        clazz->raster_class->raster_new) {
        error = clazz->raster_class->raster_new(memory, &render->raster);
        if (error) {
            gh_mem_free(memory, node);
            return error;
        }
        render->raster_render = clazz->raster_class->raster_render;
    }
    render->render = clazz->render_glyph;
    node->data = module;
    GH_List_Add(&library->renderers, node);
    set_current_renderer(library);
    return 0;
}

void remove_renderer(GH_Module module) {
    GH_Library library = module->library;
    GH_ListNode node = GH_List_Find(&library->renderers, module);
    if (!node) return;
    auto* render = reinterpret_cast<GH_Renderer>(module);
    if (render->glyph_format == GH_GLYPH_FORMAT_OUTLINE && render->raster)
        render->clazz->raster_class->raster_done(render->raster);
    GH_List_Remove(&library->renderers, node);
    gh_mem_free(library->memory, node);
    set_current_renderer(library);
}

GH_Error property_do(GH_Library library, const char* module_name, const char* property_name,
                     const void* set_value, void* get_value, bool set) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    if (!module_name || !property_name || (set ? !set_value : !get_value))
        return GH_Err_Invalid_Argument;
    GH_Module module = GH_Get_Module(library, module_name);
    if (!module) return GH_Err_Missing_Module;
    if (!module->clazz->get_interface) return GH_Err_Unimplemented_Feature;
    const auto* service = static_cast<const GH_Service_PropertiesRec*>(
        module->clazz->get_interface(module, "properties"));
    if (!service) return GH_Err_Unimplemented_Feature;
    if (set) {
        if (!service->set_property) return GH_Err_Unimplemented_Feature;
        return service->set_property(module, property_name, set_value);
    }
    if (!service->get_property) return GH_Err_Unimplemented_Feature;
    return service->get_property(module, property_name, get_value);
}

}  // namespace

const void* gh_service_list_lookup(const GH_ServiceDesc* service_list,
                                   const char* service_id) noexcept {
    if (!service_list || !service_id) return nullptr;
    for (const GH_ServiceDesc* desc = service_list; desc->serv_id; ++desc) {
        if (std::strcmp(desc->serv_id, service_id) == 0) return desc->serv_data;
    }
    return nullptr;
}

const void* gh_module_get_service(GH_Module module, const char* service_id) noexcept {
    if (!module) return nullptr;
    if (module->clazz->get_interface) {
        const void* result = module->clazz->get_interface(module, service_id);
        if (result) return result;
    }
    GH_Library library = module->library;
    if (!library) return nullptr;
    for (unsigned i = 0; i < library->num_modules; ++i) {
        GH_Module other = library->modules[i];
        if (other == module || !other->clazz->get_interface) continue;
        const void* result = other->clazz->get_interface(other, service_id);
        if (result) return result;
    }
    return nullptr;
}

void gh_debug_init() noexcept {}

extern "C" {

GH_Error GH_New_Library(GH_Memory memory, GH_Library* alibrary) {
    if (!memory) return GH_Err_Invalid_Argument;
    GH_Error error = 0;
    auto* library = static_cast<GH_Library>(gh_mem_alloc(memory, sizeof(GH_LibraryRec), &error));
    if (error) return error;
    library->memory = memory;
    library->raster_pool_size = GH_RENDER_POOL_SIZE;
    library->raster_pool = static_cast<uint8_t*>(gh_mem_alloc(memory, GH_RENDER_POOL_SIZE, &error));
    if (error) {
        gh_mem_free(memory, library);
        return error;
    }
    library->version_major = 2;
    library->version_minor = 4;
    library->version_patch = 11;
    library->refcount = 1;
    *alibrary = library;
    return 0;
}

void GH_Library_Version(GH_Library library, int* amajor, int* aminor, int* apatch) {
    int major = 0, minor = 0, patch = 0;
    if (library) {
        major = library->version_major;
        minor = library->version_minor;
        patch = library->version_patch;
    }
    if (amajor) *amajor = major;
    if (aminor) *aminor = minor;
    if (apatch) *apatch = patch;
}

GH_Error GH_Reference_Library(GH_Library library) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    library->refcount++;
    return 0;
}

GH_Error GH_Done_Library(GH_Library library) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    if (--library->refcount > 0) return 0;
    GH_Memory memory = library->memory;
    // Faces of "type42" first: they hold inner faces of the TrueType driver.
    static const char* const kPasses[2] = {"type42", nullptr};
    for (const char* pass : kPasses) {
        for (unsigned m = 0; m < library->num_modules; ++m) {
            GH_Module module = library->modules[m];
            if (!is_driver(module)) continue;
            if (pass && std::strcmp(module->clazz->module_name, pass) != 0) continue;
            GH_ListRec* faces = &reinterpret_cast<GH_Driver>(module)->faces_list;
            while (faces->head) GH_Done_Face(static_cast<GH_Face>(faces->head->data));
        }
    }
    while (library->num_modules > 0)
        GH_Remove_Module(library, library->modules[library->num_modules - 1]);
    gh_mem_free(memory, library->raster_pool);
    library->raster_pool = nullptr;
    library->raster_pool_size = 0;
    gh_mem_free(memory, library);
    return 0;
}

GH_Error GH_Add_Module(GH_Library library, const GH_Module_Class* clazz) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    if (!clazz) return GH_Err_Invalid_Argument;
    if (clazz->module_requires > kFrameworkVersion) return GH_Err_Invalid_Version;
    for (unsigned i = 0; i < library->num_modules; ++i) {
        GH_Module old = library->modules[i];
        if (std::strcmp(old->clazz->module_name, clazz->module_name) == 0) {
            if (clazz->module_version <= old->clazz->module_version)
                return GH_Err_Lower_Module_Version;
            GH_Remove_Module(library, old);
            break;
        }
    }
    if (library->num_modules >= GH_MAX_MODULES) return GH_Err_Too_Many_Drivers;
    if (clazz->module_size < static_cast<int32_t>(sizeof(GH_ModuleRec)))
        return GH_Err_Invalid_Argument;

    GH_Memory memory = library->memory;
    GH_Error error = 0;
    auto* module = static_cast<GH_Module>(gh_mem_alloc(memory, clazz->module_size, &error));
    if (error) return error;
    module->clazz = clazz;
    module->library = library;
    module->memory = memory;
    bool renderer_linked = false;

    if (is_renderer(module)) {
        error = add_renderer(module);
        if (error) goto Fail;
        renderer_linked = true;
    }
    if (clazz->module_flags & GH_MODULE_HINTER) library->auto_hinter = module;
    if (is_driver(module)) {
        auto* driver = reinterpret_cast<GH_Driver>(module);
        driver->clazz = reinterpret_cast<const GH_Driver_Class*>(clazz);
        if (has_outlines(module)) {
            error = GH_GlyphLoader_New(memory, &driver->glyph_loader);
            if (error) goto Fail;
        }
    }
    if (clazz->module_init) {
        error = clazz->module_init(module);
        if (error) goto Fail;
    }
    library->modules[library->num_modules++] = module;
    return 0;

Fail:
    if (is_driver(module) && has_outlines(module))
        GH_GlyphLoader_Done(reinterpret_cast<GH_Driver>(module)->glyph_loader);
    if (renderer_linked) remove_renderer(module);
    if (library->auto_hinter == module) library->auto_hinter = nullptr;
    gh_mem_free(memory, module);
    return error;
}

GH_Error GH_Remove_Module(GH_Library library, GH_Module module) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    if (!module) return GH_Err_Invalid_Driver_Handle;
    unsigned index = library->num_modules;
    for (unsigned i = 0; i < library->num_modules; ++i) {
        if (library->modules[i] == module) {
            index = i;
            break;
        }
    }
    if (index == library->num_modules) return GH_Err_Invalid_Driver_Handle;
    for (unsigned i = index + 1; i < library->num_modules; ++i)
        library->modules[i - 1] = library->modules[i];
    library->num_modules--;
    library->modules[library->num_modules] = nullptr;

    GH_Memory memory = module->memory;
    if (library->auto_hinter == module) library->auto_hinter = nullptr;
    if (is_renderer(module)) remove_renderer(module);
    if (is_driver(module)) {
        auto* driver = reinterpret_cast<GH_Driver>(module);
        GH_List_Finalize(&driver->faces_list, destroy_face, memory, driver);
        if (has_outlines(module)) GH_GlyphLoader_Done(driver->glyph_loader);
    }
    if (module->clazz->module_done) module->clazz->module_done(module);
    gh_mem_free(memory, module);
    return 0;
}

GH_Module GH_Get_Module(GH_Library library, const char* module_name) {
    if (!library || !module_name) return nullptr;
    for (unsigned i = 0; i < library->num_modules; ++i) {
        if (std::strcmp(library->modules[i]->clazz->module_name, module_name) == 0)
            return library->modules[i];
    }
    return nullptr;
}

const void* GH_Get_Module_Interface(GH_Library library, const char* module_name) {
    GH_Module module = GH_Get_Module(library, module_name);
    return module ? module->clazz->module_interface : nullptr;
}

int GH_Get_TrueType_Engine_Type(GH_Library library) {
    if (!library) return 0;
    GH_Module module = GH_Get_Module(library, "truetype");
    if (!module) return 0;
    const auto* service =
        static_cast<const int32_t*>(gh_module_get_service(module, "truetype-engine"));
    return service ? *service : 0;
}

GH_Error GH_Property_Set(GH_Library library, const char* module_name, const char* property_name,
                         const void* value) {
    return property_do(library, module_name, property_name, value, nullptr, true);
}

GH_Error GH_Property_Get(GH_Library library, const char* module_name, const char* property_name,
                         void* value) {
    return property_do(library, module_name, property_name, nullptr, value, false);
}

GH_Renderer GH_Lookup_Renderer(GH_Library library, GH_Glyph_Format format, GH_ListNode* node) {
    if (!library) return nullptr;
    GH_ListNode cur = library->renderers.head;
    if (node) {
        if (*node) cur = (*node)->next;
        *node = nullptr;
    }
    for (; cur; cur = cur->next) {
        auto* renderer = static_cast<GH_Renderer>(cur->data);
        if (renderer->glyph_format == format) {
            if (node) *node = cur;
            return renderer;
        }
    }
    return nullptr;
}

GH_Renderer GH_Get_Renderer(GH_Library library, GH_Glyph_Format format) {
    return GH_Lookup_Renderer(library, format, nullptr);
}

GH_Error GH_Set_Renderer(GH_Library library, GH_Renderer renderer, uint32_t num_params,
                         GH_Parameter* parameters) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    if (!renderer) return GH_Err_Invalid_Argument;
    GH_ListNode node = GH_List_Find(&library->renderers, renderer);
    if (!node) return GH_Err_Invalid_Argument;
    GH_List_Up(&library->renderers, node);
    if (renderer->glyph_format == GH_GLYPH_FORMAT_OUTLINE) library->cur_renderer = renderer;
    if (num_params > 0 && parameters) {
        GH_Renderer_SetModeFunc set_mode = renderer->clazz->set_mode;
        for (uint32_t i = 0; i < num_params; ++i) {
            if (!set_mode) break;
            GH_Error error = set_mode(renderer, parameters[i].tag, parameters[i].data);
            if (error) return error;
        }
    }
    return 0;
}

void GH_Set_Debug_Hook(GH_Library library, uint32_t hook_index, GH_DebugHook_Func debug_hook) {
    if (library && debug_hook && hook_index < 4) library->debug_hooks[hook_index] = debug_hook;
}

int GH_Trace_Get_Count(void) {
    return 0;
}

const char* GH_Trace_Get_Name(int) {
    return nullptr;
}

}  // extern "C"
