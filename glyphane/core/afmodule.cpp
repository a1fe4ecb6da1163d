// Automatic hinter module: the module record, its properties, the per-face globals with the
// glyph-to-script map and the metrics cache, the script classes and the dummy script.
#include <cstring>

#include "core/afcjk.h"

namespace {

// Pairs of first and last code point, both included. claim_ranges stops at the first pair whose
// lower bound is 0, so no real range may start there.
constexpr uint32_t af_latin_uniranges[] = {
    0x0020, 0x007F, 0x00A0,  0x00FF,  0x0100,  0x017F,  0x0180, 0x024F, 0x0250, 0x02AF,
    0x02B0, 0x02FF, 0x0300,  0x036F,  0x0370,  0x03FF,  0x0400, 0x04FF, 0x0500, 0x052F,
    0x1D00, 0x1D7F, 0x1D80,  0x1DBF,  0x1DC0,  0x1DFF,  0x1E00, 0x1EFF, 0x1F00, 0x1FFF,
    0x2000, 0x206F, 0x2070,  0x209F,  0x20A0,  0x20CF,  0x2150, 0x218F, 0x2460, 0x24FF,
    0x2C60, 0x2C7F, 0x2DE0,  0x2DFF,  0x2E00,  0x2E7F,  0xA640, 0xA69F, 0xA720, 0xA7FF,
    0xFB00, 0xFB06, 0x1D400, 0x1D7FF, 0x1F100, 0x1F1FF, 0,      0};

// A glyph reachable from both a Latin and a CJK range stays Latin, because the Latin class comes
// first in af_script_classes.
constexpr uint32_t af_cjk_uniranges[] = {
    0x1100,  0x11FF,  0x2E80,  0x2EFF,  0x2F00,  0x2FDF,  0x2FF0,  0x2FFF,  0x3000,  0x303F,
    0x3040,  0x309F,  0x30A0,  0x30FF,  0x3100,  0x312F,  0x3130,  0x318F,  0x3190,  0x319F,
    0x31A0,  0x31BF,  0x31C0,  0x31EF,  0x31F0,  0x31FF,  0x3200,  0x32FF,  0x3300,  0x33FF,
    0x3400,  0x4DBF,  0x4DC0,  0x4DFF,  0x4E00,  0x9FFF,  0xA960,  0xA97F,  0xAC00,  0xD7AF,
    0xD7B0,  0xD7FF,  0xF900,  0xFAFF,  0xFE10,  0xFE1F,  0xFE30,  0xFE4F,  0xFF00,  0xFFEF,
    0x1B000, 0x1B0FF, 0x1D300, 0x1D35F, 0x1F200, 0x1F2FF, 0x20000, 0x2A6DF, 0x2A700, 0x2B73F,
    0x2B740, 0x2B81F, 0x2F800, 0x2FA1F, 0,       0};

constexpr uint32_t af_indic_uniranges[] = {0x0900,  0x0DFF,  0x0F00, 0x0FFF, 0x1900, 0x194F,
                                           0x1B80,  0x1BBF,  0x1C80, 0x1CDF, 0xA800, 0xA82F,
                                           0x11800, 0x118DF, 0,      0};

bool same_name(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

// The cast needs the generic module record to sit at the start of AF_ModuleRec, and the other
// entry points taking a GH_Module rely on the same layout.
GH_Error af_autofitter_init(GH_Module m) {
    auto* module = reinterpret_cast<AF_Module>(m);
    // Glyphs that no range claims count as CJK, unless af_property_set changes this before the
    // face's map is built.
    module->fallback_script = AF_SCRIPT_CJK;
    // The clear has to come before the memory pointer is set, as that pointer lives inside the
    // loader.
    std::memset(&module->loader, 0, sizeof(module->loader));
    module->loader.hints.memory = m->memory;
    return GH_GlyphLoader_New(m->memory, &module->loader.gloader);
}

// Releases the hints and the glyph loader, but only forgets the face and its globals: those belong
// to the face, whose finalizer is af_face_globals_free.
void af_autofitter_done(GH_Module m) {
    auto* module = reinterpret_cast<AF_Module>(m);
    af_glyph_hints_done(&module->loader.hints);
    module->loader.face = nullptr;
    module->loader.globals = nullptr;
    GH_GlyphLoader_Done(module->loader.gloader);
    module->loader.gloader = nullptr;
}

const GH_ServiceDesc af_services[] = {{"properties", &af_service_properties}, {nullptr, nullptr}};

GH_Module_Interface af_get_interface(GH_Module, const char* service_id) {
    return gh_service_list_lookup(af_services, service_id);
}

// Walks the face's character map through each range of the class and marks the glyphs found there.
// The first class to claim a glyph keeps it, so the order of the calls matters.
void claim_ranges(GH_Face face, AF_FaceGlobals globals, const AF_ScriptClassRec& clazz) {
    const uint32_t count = static_cast<uint32_t>(globals->glyph_count);
    uint8_t* map = globals->glyph_scripts;
    // Glyph 0 stands for a missing character and is not claimed. An index beyond the map is
    // dropped instead of being written past its end.
    auto claim = [&](uint32_t gindex) {
        if (gindex != 0 && gindex < count && map[gindex] == AF_SCRIPT_NONE)
            map[gindex] = clazz.script;
    };
    for (const uint32_t* range = clazz.script_uni_ranges; range && range[0] != 0; range += 2) {
        uint32_t charcode = range[0];
        // The first code point is looked up directly, because GH_Get_Next_Char reports only
        // characters after the one it is given. The walk goes on from it even if it has no glyph.
        uint32_t gindex = GH_Get_Char_Index(face, charcode);
        claim(gindex);
        for (;;) {
            charcode = GH_Get_Next_Char(face, charcode, &gindex);
            // Index 0 means that the character map has ended; a code past the upper bound ends
            // just this range.
            if (gindex == 0 || charcode > range[1]) break;
            claim(gindex);
        }
    }
}

}  // namespace

// With no ranges this class claims nothing, and the callers test its null functions before use. It
// serves glyphs whose map entry names no script.
const AF_ScriptClassRec af_dummy_script_class = {AF_SCRIPT_DUMMY,
                                                 nullptr,
                                                 0,
                                                 sizeof(AF_ScriptMetricsRec),
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 af_dummy_hints_init,
                                                 af_dummy_hints_apply};
const AF_ScriptClassRec af_latin_script_class = {
    AF_SCRIPT_LATIN,       af_latin_uniranges,     0x6F,    sizeof(AF_LatinMetricsRec),
    af_latin_metrics_init, af_latin_metrics_scale, nullptr, af_latin_hints_init,
    af_latin_hints_apply};
const AF_ScriptClassRec af_cjk_script_class = {
    AF_SCRIPT_CJK,       af_cjk_uniranges,     0x7530,  sizeof(AF_CJKMetricsRec),
    af_cjk_metrics_init, af_cjk_metrics_scale, nullptr, af_cjk_hints_init,
    af_cjk_hints_apply};
// Indic metrics are stored in the CJK record type, though with functions of their own.
const AF_ScriptClassRec af_indic_script_class = {
    AF_SCRIPT_INDIC,       af_indic_uniranges,     0x6F,    sizeof(AF_CJKMetricsRec),
    af_indic_metrics_init, af_indic_metrics_scale, nullptr, af_indic_hints_init,
    af_indic_hints_apply};
// af_face_globals_get_metrics uses the script number as index, so the position of a class must
// equal its AF_SCRIPT value. The null entry ends the loop in af_face_globals_new.
const AF_ScriptClass af_script_classes[] = {&af_dummy_script_class, &af_latin_script_class,
                                            &af_cjk_script_class, &af_indic_script_class, nullptr};

// Builds the per-face record in a fixed order: claims by Unicode range, then the digit marks, then
// the fallback for what is left, then the face's former charmap.
GH_Error af_face_globals_new(GH_Face face, AF_FaceGlobals* aglobals, AF_Module module) noexcept {
    GH_Error error = 0;
    const int32_t count = face->num_glyphs > 0 ? face->num_glyphs : 0;
    // One block holds the record and, right behind it, one map byte per glyph, so a face with 500
    // glyphs gets 500 bytes more. globals + 1 is the address of the map, and a single free
    // releases both.
    auto* globals = static_cast<AF_FaceGlobals>(
        gh_mem_alloc(face->memory, ptrdiff_t{sizeof(AF_FaceGlobalsRec)} + count, &error));
    if (error) {
        *aglobals = nullptr;
        return error;
    }
    globals->face = face;
    globals->glyph_count = count;
    globals->glyph_scripts = reinterpret_cast<uint8_t*>(globals + 1);
    globals->module = &module->root;
    uint8_t* map = globals->glyph_scripts;
    std::memset(map, AF_SCRIPT_NONE, static_cast<size_t>(count));

    GH_Charmap old_charmap = face->charmap;
    // A face without a Unicode charmap gets no claims and no digit marks, so all its glyphs go to
    // the fallback.
    if (GH_Select_Charmap(face, GH_ENCODING_UNICODE) == 0) {
        for (const AF_ScriptClass* clazz = af_script_classes; *clazz; ++clazz)
            claim_ranges(face, globals, **clazz);
        // Digits are marked after all claims, because claim compares the whole byte with
        // AF_SCRIPT_NONE; an earlier mark would keep the glyph from being claimed.
        for (uint32_t c = '0'; c <= '9'; ++c) {
            const uint32_t gindex = GH_Get_Char_Index(face, c);
            if (gindex != 0 && gindex < static_cast<uint32_t>(count)) map[gindex] |= AF_DIGIT;
        }
    }
    if (module->fallback_script != AF_SCRIPT_NONE) {
        const auto fallback = static_cast<uint8_t>(module->fallback_script);
        for (int32_t i = 0; i < count; ++i) {
            // The low seven bits hold the script. The digit mark must survive the fill, so it is
            // masked out of the test and put back in the new value.
            if ((map[i] & 0x7F) == AF_SCRIPT_NONE)
                map[i] = static_cast<uint8_t>((map[i] & AF_DIGIT) | fallback);
        }
    }
    // Selecting Unicode changed the caller's face, so the former charmap is restored, even if
    // there was none.
    if (old_charmap)
        GH_Set_Charmap(face, old_charmap);
    else
        face->charmap = nullptr;
    globals->increase_x_height = 0;
    *aglobals = globals;
    return 0;
}

// Called as the face's autohint finalizer, hence the void pointer. The memory object is read
// through the face, so the face record must still be intact at this point.
void af_face_globals_free(void* data) noexcept {
    auto* globals = static_cast<AF_FaceGlobals>(data);
    if (!globals) return;
    GH_Memory memory = globals->face->memory;
    for (AF_ScriptMetrics& metrics : globals->metrics) {
        if (!metrics) continue;
        // The class's own cleanup works on the record, so it has to run before the record is
        // freed.
        if (metrics->clazz->script_metrics_done) metrics->clazz->script_metrics_done(metrics);
        gh_free_ptr(memory, metrics);
    }
    gh_mem_free(memory, globals);
}

// Metrics are built on first use and cached per script, so all glyphs of a script in this face
// share one record. The caller only borrows the pointer; af_face_globals_free releases it.
GH_Error af_face_globals_get_metrics(AF_FaceGlobals globals, uint32_t gindex,
                                     AF_ScriptMetrics* ametrics) noexcept {
    *ametrics = nullptr;
    if (gindex >= static_cast<uint32_t>(globals->glyph_count)) return GH_Err_Invalid_Argument;
    uint32_t script = globals->glyph_scripts[gindex] & 0x7Fu;
    // Entries naming no script (none, or values a caller wrote into the map) are not hinted.
    if (script >= AF_SCRIPT_MAX) script = AF_SCRIPT_DUMMY;
    AF_ScriptMetrics metrics = globals->metrics[script];
    if (!metrics) {
        AF_ScriptClass clazz = af_script_classes[script];
        GH_Memory memory = globals->face->memory;
        GH_Error error = 0;
        // The class gives the size, as each script keeps its own record type behind the common
        // AF_ScriptMetrics pointer.
        metrics =
            static_cast<AF_ScriptMetrics>(gh_mem_alloc(memory, clazz->script_metrics_size, &error));
        if (error) return error;
        metrics->clazz = clazz;
        metrics->globals = globals;
        if (clazz->script_metrics_init) {
            error = clazz->script_metrics_init(metrics, globals->face);
            // A failed init is undone and nothing is cached, so the next glyph of this script
            // tries again.
            if (error) {
                if (clazz->script_metrics_done) clazz->script_metrics_done(metrics);
                gh_mem_free(memory, metrics);
                return error;
            }
        }
        globals->metrics[script] = metrics;
    }
    *ametrics = metrics;
    return 0;
}

GH_Error af_dummy_hints_init(AF_GlyphHints hints, AF_ScriptMetrics metrics) noexcept {
    hints->metrics = metrics;
    hints->scaler_flags = metrics->scaler.flags;
    // The dummy script scales the outline, so the loader's phantom points need the scales too.
    hints->x_scale = metrics->scaler.x_scale;
    hints->y_scale = metrics->scaler.y_scale;
    // af_loader_load_g places both phantom points with these deltas.
    hints->x_delta = metrics->scaler.x_delta;
    hints->y_delta = metrics->scaler.y_delta;
    return 0;
}

GH_Error af_dummy_hints_apply(AF_GlyphHints hints, GH_Outline* outline, AF_ScriptMetrics) noexcept {
    // Reloading scales the points and clears the edges of the previous glyph; saving writes
    // the scaled, unhinted positions back.
    GH_Error error = af_glyph_hints_reload(hints, outline);
    if (!error) af_glyph_hints_save(hints, outline);
    return error;
}

extern "C" {

// Returns the face's globals and builds them on the first call. They are stored in the face
// together with their finalizer, which makes the face their owner. If building fails, the caller
// gets null and nothing is stored.
GH_Error af_property_get_face_globals(GH_Face face, AF_FaceGlobals* aglobals, AF_Module module) {
    if (!face) return GH_Err_Invalid_Argument;
    auto* globals = static_cast<AF_FaceGlobals>(face->autohint.data);
    GH_Error error = 0;
    if (!globals) {
        error = af_face_globals_new(face, &globals, module);
        if (!error) {
            face->autohint.data = globals;
            face->autohint.finalizer = af_face_globals_free;
        }
    }
    *aglobals = globals;
    return error;
}

GH_Error af_property_set(GH_Module m, const char* property_name, const void* value) {
    auto* module = reinterpret_cast<AF_Module>(m);
    if (same_name(property_name, "fallback-script")) {
        const uint32_t script = *static_cast<const uint32_t*>(value);
        // AF_SCRIPT_NONE is accepted as well and turns the fallback off; unclaimed glyphs then end
        // up with the dummy script.
        if (script >= AF_SCRIPT_MAX && script != AF_SCRIPT_NONE) return GH_Err_Invalid_Argument;
        // Faces whose globals exist already keep their map. The new value counts for maps built
        // from now on.
        module->fallback_script = script;
        return 0;
    }
    if (same_name(property_name, "increase-x-height")) {
        const auto* prop = static_cast<const GH_Prop_IncreaseXHeight*>(value);
        AF_FaceGlobals globals = nullptr;
        GH_Error error = af_property_get_face_globals(prop->face, &globals, module);
        // The limit applies to one face and lives in its globals, which are built here if need be.
        if (!error) globals->increase_x_height = prop->limit;
        return error;
    }
    return GH_Err_Missing_Property;
}

GH_Error af_property_get(GH_Module m, const char* property_name, void* value) {
    auto* module = reinterpret_cast<AF_Module>(m);
    if (same_name(property_name, "fallback-script")) {
        *static_cast<uint32_t*>(value) = module->fallback_script;
        return 0;
    }
    if (same_name(property_name, "increase-x-height")) {
        auto* prop = static_cast<GH_Prop_IncreaseXHeight*>(value);
        AF_FaceGlobals globals = nullptr;
        GH_Error error = af_property_get_face_globals(prop->face, &globals, module);
        // The property record serves both ways: the caller fills in the face, and the limit is
        // written back beside it.
        if (!error) prop->limit = globals->increase_x_height;
        return error;
    }
    if (same_name(property_name, "glyph-to-script-map")) {
        auto* prop = static_cast<GH_Prop_GlyphToScriptMap*>(value);
        AF_FaceGlobals globals = nullptr;
        GH_Error error = af_property_get_face_globals(prop->face, &globals, module);
        // This is the live map and not a copy, so whatever a caller writes into it changes the
        // script used for later loads. The pointer is good only as long as the face's globals
        // exist.
        if (!error) prop->map = globals->glyph_scripts;
        return error;
    }
    return GH_Err_Missing_Property;
}

void af_glyph_hints_dump_points(AF_GlyphHints, int) {}
void af_glyph_hints_dump_segments(AF_GlyphHints, int) {}
void af_glyph_hints_dump_edges(AF_GlyphHints, int) {}

GH_Error af_glyph_hints_get_num_segments(AF_GlyphHints, int, int32_t*) {
    return 0;
}
GH_Error af_glyph_hints_get_segment_offset(AF_GlyphHints, int, int32_t, GH_Pos*) {
    return 0;
}

const GH_Service_PropertiesRec af_service_properties = {af_property_set, af_property_get};

const GH_AutoHinter_InterfaceRec af_autofitter_interface = {nullptr, nullptr, nullptr,
                                                            af_autofitter_load_glyph};

// The size covers the whole AF_ModuleRec, so af_autofitter_init finds room for the loader and the
// fallback script behind the common module fields.
const GH_Module_Class autofit_module_class = {
    GH_MODULE_HINTER,         sizeof(AF_ModuleRec), "autofitter",       0x10000,         0x20000,
    &af_autofitter_interface, af_autofitter_init,   af_autofitter_done, af_get_interface};

}  // extern "C"
