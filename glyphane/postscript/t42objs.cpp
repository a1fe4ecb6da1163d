// The "type42" driver: the outer face over the PostScript part and its inner TrueType face,
// paired sizes and slots, charmaps and glyph names in TrueType indices, and the services.
#include <cstring>

#include "core/ghserv.h"
#include "postscript/t1cmap.h"
#include "postscript/t1driver.h"
#include "postscript/t42types.h"

namespace {

T42_Face t42(GH_Face face) noexcept {
    return reinterpret_cast<T42_Face>(face);
}

// The TrueType class that T42_Driver_Init stored in the driver. Glyph loading calls it directly,
// without going through the library's general load call.
const GH_Driver_Class* tt_class(GH_Face face) noexcept {
    return reinterpret_cast<T42_Driver>(face->driver)->ttclazz;
}

// The TrueType index of a CharStrings position.
uint32_t index_of(const T42_FaceRec* face, uint32_t position) noexcept {
    // glyph_codes has one entry for each CharStrings position, so a position past the end gives 0,
    // the missing glyph, and is never used as a subscript.
    return position < static_cast<uint32_t>(face->type1.num_glyphs) ? face->glyph_codes[position]
                                                                    : 0;
}

// Each entry's TrueType index, read from its decimal text, and the name of every index.
GH_Error map_glyph_indices(T42_Face face) noexcept {
    GH_Memory memory = face->root.memory;
    const T1_FontRec& font = face->type1;
    // The outer face's glyph count must already be the inner face's, as T42_Face_Init arranges. It
    // sizes index_names and bounds the numbers accepted below.
    const auto num_indices = static_cast<uint32_t>(face->root.num_glyphs);
    GH_Error error = 0;
    face->glyph_codes = gh_new_array<uint32_t>(memory, font.num_glyphs, &error);
    if (!error) face->index_names = gh_new_array<const char*>(memory, num_indices, &error);
    if (error) return error;
    for (int32_t n = 0; n < font.num_glyphs; ++n) {
        uint64_t value = 0;
        const auto* text = font.charstrings[n];
        // Empty text counts as not a number, so its entry is skipped like any malformed one.
        bool digits = *text != 0;
        for (; *text && digits; ++text) {
            digits = *text >= '0' && *text <= '9';
            value = value * 10 + static_cast<uint64_t>(*text - '0');
            // Checked after every digit, so value is below num_indices before each multiplication
            // and cannot overflow 64 bits. With 300 glyphs, "305" goes 3, 30, 305 and is rejected
            // at the last digit.
            if (value >= num_indices) digits = false;
        }
        if (!digits) continue;
        face->glyph_codes[n] = static_cast<uint32_t>(value);
        // When several names share an index, the first one in CharStrings order is kept. If "A"
        // and "Alpha" both read 36, index 36 is named "A", yet both names still lead to 36.
        if (!face->index_names[value]) face->index_names[value] = font.glyph_names[n];
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Charmaps: the Type 1 classes over CharStrings positions, answering TrueType indices.

template <const GH_CMap_ClassRec* C>
uint32_t t42_char_index(GH_CMap cmap, uint32_t char_code) {
    // The wrapped class answers with a CharStrings position, which index_of turns into the index
    // the inner face understands.
    return index_of(t42(cmap->charmap.face), C->char_index(cmap, char_code));
}

// Skips codes whose glyph translates to index 0, since returning 0 would tell the caller that the
// charmap has ended. Each pass goes on from the code the wrapped class left in pchar_code; the
// loop stops when that class itself returns 0.
template <const GH_CMap_ClassRec* C>
uint32_t t42_char_next(GH_CMap cmap, uint32_t* pchar_code) {
    for (;;) {
        const uint32_t position = C->char_next(cmap, pchar_code);
        if (!position) return 0;
        const uint32_t index = index_of(t42(cmap->charmap.face), position);
        if (index) return index;
    }
}

// The wrapped class initializes the charmap record in place. That works because t42_cmap_class is
// given the wrapped class's own size, so the record has room for its state.
template <const GH_CMap_ClassRec* C>
GH_Error t42_cmap_init(GH_CMap cmap, void* data) {
    return C->init(cmap, data);
}

template <const GH_CMap_ClassRec* C>
void t42_cmap_done(GH_CMap cmap) {
    C->done(cmap);
}

// Builds a class around C at compile time, so the wrappers need no pointer to the wrapped class in
// the charmap. The optional entries after char_next stay null.
template <const GH_CMap_ClassRec* C>
GH_CMap_ClassRec t42_cmap_class(int32_t size) {
    return {size,    t42_cmap_init<C>, t42_cmap_done<C>, t42_char_index<C>, t42_char_next<C>,
            nullptr, nullptr,          nullptr,          nullptr,           nullptr};
}

const GH_CMap_ClassRec t42_cmap_standard =
    t42_cmap_class<&t1_cmap_standard_class_rec>(t1_cmap_standard_class_rec.size);
const GH_CMap_ClassRec t42_cmap_expert =
    t42_cmap_class<&t1_cmap_expert_class_rec>(t1_cmap_expert_class_rec.size);
const GH_CMap_ClassRec t42_cmap_custom =
    t42_cmap_class<&t1_cmap_custom_class_rec>(t1_cmap_custom_class_rec.size);
const GH_CMap_ClassRec t42_cmap_unicode =
    t42_cmap_class<&t1_cmap_unicode_class_rec>(t1_cmap_unicode_class_rec.size);
// Passed to T1_Add_Charmaps in place of psaux's t1_cmap_classes, so the Type 1 code that picks
// charmaps serves this driver too, with translated indices.
const T1_CMap_ClassesRec t42_cmap_classes = {&t42_cmap_standard, &t42_cmap_expert, &t42_cmap_custom,
                                             &t42_cmap_unicode};

// ---------------------------------------------------------------------------------------------
// Driver and services

GH_Error T42_Driver_Init(GH_Module module) {
    // The truetype module must already be in the library when this driver is added; otherwise
    // initialization fails, as no glyph could be loaded without its class.
    GH_Module tt = GH_Get_Module(module->library, "truetype");
    if (!tt) return GH_Err_Missing_Module;
    reinterpret_cast<T42_Driver>(module)->ttclazz = reinterpret_cast<GH_Driver>(tt)->clazz;
    return 0;
}

void T42_Driver_Done(GH_Module) {}

GH_Error t42_get_glyph_name(GH_Face face, uint32_t glyph_index, char* buffer, uint32_t buffer_max) {
    // Indexed by TrueType index, unlike type1.glyph_names, which goes by CharStrings position. An
    // index that no entry named gives an empty string and still returns success.
    const char* name = t42(face)->index_names ? t42(face)->index_names[glyph_index] : nullptr;
    gh_mem_strcpyn(buffer, name ? name : "", buffer_max);
    return 0;
}

// Searches by name and returns the TrueType index, not the position found. Comparing first
// characters spares most strcmp calls. An unknown name gives 0, the same answer as a name that
// maps to glyph 0.
uint32_t t42_get_name_index(GH_Face face, const char* glyph_name) {
    const T42_FaceRec* f = t42(face);
    for (int32_t n = 0; n < f->type1.num_glyphs; ++n) {
        const char* gname = f->type1.glyph_names[n];
        if (gname[0] == glyph_name[0] && std::strcmp(gname, glyph_name) == 0)
            return f->glyph_codes[n];
    }
    return 0;
}

const char* t42_get_ps_font_name(GH_Face face) {
    return t42(face)->type1.font_name;
}

// Copies the record by plain assignment, so the strings it points to still belong to the face and
// must not be freed by the caller.
GH_Error t42_ps_get_font_info(GH_Face face, PS_FontInfoRec* info) {
    *info = t42(face)->type1.font_info;
    return 0;
}

GH_Error t42_ps_get_font_extra(GH_Face face, PS_FontExtraRec* extra) {
    *extra = t42(face)->type1.font_extra;
    return 0;
}

int t42_ps_has_glyph_names(GH_Face) {
    return 1;
}

GH_Error t42_ps_get_font_private(GH_Face face, PS_PrivateRec* priv) {
    *priv = t42(face)->type1.private_dict;
    return 0;
}

const GH_Service_GlyphDictRec t42_service_glyph_dict = {t42_get_glyph_name, t42_get_name_index};
const GH_Service_PsFontNameRec t42_service_ps_font_name = {t42_get_ps_font_name};
const GH_Service_PsInfoRec t42_service_ps_info = {
    t42_ps_get_font_info,
    t42_ps_get_font_extra,
    t42_ps_has_glyph_names,
    t42_ps_get_font_private,
    nullptr,
};

// The null pair ends the list for the lookup, so new services go above it. The xf86-driver-name
// entry is the string itself and not a table of functions.
const GH_ServiceDesc t42_services[] = {
    {"glyph-dict", &t42_service_glyph_dict},
    {"postscript-font-name", &t42_service_ps_font_name},
    {"postscript-info", &t42_service_ps_info},
    {"xf86-driver-name", "Type 42"},
    {nullptr, nullptr},
};

const void* T42_Get_Interface(GH_Module, const char* service_id) {
    return gh_service_list_lookup(t42_services, service_id);
}

// ---------------------------------------------------------------------------------------------
// Objects

GH_Error T42_Face_Init(GH_Stream, GH_Face gface, int32_t face_index, int32_t num_params,
                       GH_Parameter* params) {
    T42_Face face = t42(gface);
    GH_Library library = gface->driver->root.library;
    // T42_Face_Done and T42_Size_Done test this pointer, so it is null before any of the early
    // returns below.
    face->ttf_face = nullptr;
    gface->num_faces = 1;
    face->psnames = static_cast<const GH_Service_PsCMapsRec*>(
        gh_module_get_service(&gface->driver->root, "postscript-cmaps"));
    face->psaux = static_cast<const PSAux_Interface*>(GH_Get_Module_Interface(library, "psaux"));
    if (!face->psaux) return GH_Err_Missing_Module;

    // Has to come before the inner face is opened, which takes its bytes from ttf_data and
    // ttf_size.
    GH_Error error = T42_Open_Font(face);
    if (error) return error;
    // A negative index returns success before any inner face exists; only the PostScript part has
    // been read by then.
    if (face_index < 0) return 0;
    if (face_index > 0) return GH_Err_Invalid_Argument;

    const T1_FontRec& font = face->type1;
    const PS_FontInfoRec& info = font.font_info;
    gface->num_charmaps = 0;
    gface->face_index = 0;
    gface->face_flags = GH_FACE_FLAG_SCALABLE | GH_FACE_FLAG_HORIZONTAL | GH_FACE_FLAG_GLYPH_NAMES |
                        GH_FACE_FLAG_HINTER;
    if (info.is_fixed_pitch) gface->face_flags |= GH_FACE_FLAG_FIXED_WIDTH;

    gface->family_name = info.family_name;
    gface->style_name = const_cast<char*>("Regular");
    if (gface->family_name) {
        if (info.full_name) {
            // A null result, for a full name that does not extend the family name, leaves the
            // "Regular" set above.
            if (const char* style = t1_style_from_names(info.family_name, info.full_name))
                gface->style_name = const_cast<char*>(style);
        }
    } else if (font.font_name) {
        gface->family_name = font.font_name;
    }
    gface->num_fixed_sizes = 0;
    gface->available_sizes = nullptr;

    // The inner face is opened by the TrueType driver alone: glyphs are loaded through its
    // class, and a wrapped font of another driver (or a nested Type 42) must not be taken.
    GH_Open_Args args;
    // Zeroed so that the fields not filled in below, such as the parameters when there are none,
    // hold no stray values.
    std::memset(&args, 0, sizeof args);
    args.flags = GH_OPEN_MEMORY | GH_OPEN_DRIVER;
    args.driver = GH_Get_Module(library, "truetype");
    args.memory_base = face->ttf_data;
    args.memory_size = static_cast<ptrdiff_t>(face->ttf_size);
    // The caller's parameters are forwarded to the inner face, where the TrueType driver can see
    // them.
    if (num_params) {
        args.flags |= GH_OPEN_PARAMS;
        args.num_params = num_params;
        args.params = params;
    }
    if ((error = GH_Open_Face(library, &args, 0, &face->ttf_face)) != 0) return error;
    GH_Face ttf = face->ttf_face;
    // Drops the size the inner face was opened with. T42_Size_Init creates a separate inner size
    // for each outer one.
    GH_Done_Size(ttf->size);

    // From here on, glyph indices on the outer face are TrueType indices. map_glyph_indices below
    // reads this count, so it must be set first.
    gface->num_glyphs = ttf->num_glyphs;
    gface->bbox = ttf->bbox;
    gface->units_per_EM = ttf->units_per_EM;
    gface->ascender = ttf->ascender;
    gface->descender = ttf->descender;
    gface->height = ttf->height;
    gface->max_advance_width = ttf->max_advance_width;
    gface->max_advance_height = ttf->max_advance_height;
    // Underline values come from the PostScript dictionary, although the other metrics are the
    // inner face's.
    gface->underline_position = info.underline_position;
    gface->underline_thickness = static_cast<int16_t>(info.underline_thickness);

    gface->style_flags = 0;
    // Italic follows the PostScript angle, while bold is taken from the inner face's flags and not
    // from the weight string.
    if (info.italic_angle) gface->style_flags |= GH_STYLE_FLAG_ITALIC;
    if (ttf->style_flags & GH_STYLE_FLAG_BOLD) gface->style_flags |= GH_STYLE_FLAG_BOLD;
    if (ttf->face_flags & GH_FACE_FLAG_VERTICAL) gface->face_flags |= GH_FACE_FLAG_VERTICAL;

    // Must come before the charmaps are added, because their lookups go through glyph_codes.
    if ((error = map_glyph_indices(face)) != 0) return error;
    return T1_Add_Charmaps(reinterpret_cast<T1_FaceBaseRec*>(face), &t42_cmap_classes);
}

void T42_Face_Done(GH_Face gface) {
    if (!gface) return;
    T42_Face face = t42(gface);
    GH_Memory memory = gface->memory;
    // The inner face was opened on ttf_data, so it is closed before T42_Done_Font releases what
    // the outer face holds. Clearing the pointer keeps a later T42_Size_Done away from it.
    if (face->ttf_face) GH_Done_Face(face->ttf_face);
    face->ttf_face = nullptr;
    T42_Done_Font(face);
    gh_free_ptr(memory, face->glyph_codes);
    gh_free_ptr(memory, face->index_names);
    gh_free_ptr(memory, face->unicode_map.maps);
    face->unicode_map.num_maps = 0;
    gface->family_name = nullptr;
    gface->style_name = nullptr;
}

// Pairs the outer size with a new size on the inner face. Making it active on success leaves
// ttf->size pointing at a valid size, which the face lacks after T42_Face_Init.
GH_Error T42_Size_Init(GH_Size size) {
    GH_Face ttf = t42(size->face)->ttf_face;
    GH_Size ttsize = nullptr;
    GH_Error error = GH_New_Size(ttf, &ttsize);
    reinterpret_cast<T42_Size>(size)->ttsize = ttsize;
    if (!error) GH_Activate_Size(ttsize);
    return error;
}

void T42_Size_Done(GH_Size size) {
    auto* s = reinterpret_cast<T42_Size>(size);
    GH_Face ttf = t42(size->face)->ttf_face;
    // The inner size is released only while the inner face still exists and still lists it.
    // Closing that face also ends its sizes, and a second release would free one twice.
    if (ttf && s->ttsize && GH_List_Find(&ttf->sizes_list, s->ttsize)) GH_Done_Size(s->ttsize);
    s->ttsize = nullptr;
}

GH_Error T42_Size_Request(GH_Size size, GH_Size_Request request) {
    auto* s = reinterpret_cast<T42_Size>(size);
    GH_Face ttf = t42(size->face)->ttf_face;
    // All outer sizes share one inner face, and GH_Request_Size acts on that face's active size.
    // Without this step the request would rescale whichever size was used last.
    GH_Activate_Size(s->ttsize);
    GH_Error error = GH_Request_Size(ttf, request);
    // The metrics are copied only on success, so a failed request leaves the outer size with its
    // former values.
    if (!error) size->metrics = ttf->size->metrics;
    return error;
}

GH_Error T42_Size_Select(GH_Size size, uint32_t strike_index) {
    auto* s = reinterpret_cast<T42_Size>(size);
    GH_Face ttf = t42(size->face)->ttf_face;
    // The same activation is needed here, as the strike is selected on the inner face's active
    // size.
    GH_Activate_Size(s->ttsize);
    GH_Error error = GH_Select_Size(ttf, static_cast<int32_t>(strike_index));
    if (!error) size->metrics = ttf->size->metrics;
    return error;
}

GH_Error T42_GlyphSlot_Init(GH_GlyphSlot slot) {
    auto* s = reinterpret_cast<T42_GlyphSlot>(slot);
    GH_Face ttf = t42(slot->face)->ttf_face;
    // While the face's first slot is being set up, face->glyph is still null, and that slot adopts
    // the one the inner face already has. Later slots find it set and get a new inner slot each.
    if (!slot->face->glyph) {
        s->ttslot = ttf->glyph;
        return 0;
    }
    return GH_New_GlyphSlot(ttf, &s->ttslot);
}

void T42_GlyphSlot_Done(GH_GlyphSlot slot) {
    auto* s = reinterpret_cast<T42_GlyphSlot>(slot);
    // Adopted and newly made inner slots are released the same way, through the inner face's
    // library call, so the outer slot holds no pointer afterwards.
    GH_Done_GlyphSlot(s->ttslot);
    s->ttslot = nullptr;
}

GH_Error T42_GlyphSlot_Load(GH_GlyphSlot slot, GH_Size size, uint32_t glyph_index,
                            uint32_t load_flags) {
    GH_GlyphSlot ttslot = reinterpret_cast<T42_GlyphSlot>(slot)->ttslot;
    GH_Size ttsize = reinterpret_cast<T42_Size>(size)->ttsize;
    // Calling the driver's load_glyph directly bypasses the reset that GH_Load_Glyph would do, so
    // the inner slot is cleared by hand. The bitmap is freed first, since clearing its field would
    // lose the buffer.
    gh_glyphslot_free_bitmap(ttslot);
    ttslot->metrics = {};
    ttslot->outline = {};
    ttslot->bitmap = {};
    ttslot->bitmap_left = 0;
    ttslot->bitmap_top = 0;
    ttslot->num_subglyphs = 0;
    ttslot->subglyphs = nullptr;
    ttslot->control_data = nullptr;
    ttslot->control_len = 0;
    ttslot->other = nullptr;
    ttslot->format = GH_GLYPH_FORMAT_NONE;
    ttslot->linear_hori_advance = 0;
    ttslot->linear_vert_advance = 0;

    // glyph_index is already a TrueType index here, translated by the charmaps or the name lookup.
    // GH_LOAD_NO_BITMAP is added to every load, so embedded bitmaps are not used.
    GH_Error error = tt_class(slot->face)
                         ->load_glyph(ttslot, ttsize, glyph_index, load_flags | GH_LOAD_NO_BITMAP);
    if (error) return error;
    // Reached only after a successful load, so a failure leaves the outer slot's fields alone. The
    // structures are copied, not the arrays they point to: outline points and bitmap data stay
    // with the inner slot, and the next load into it invalidates them.
    slot->metrics = ttslot->metrics;
    slot->linear_hori_advance = ttslot->linear_hori_advance;
    slot->linear_vert_advance = ttslot->linear_vert_advance;
    slot->format = ttslot->format;
    slot->bitmap = ttslot->bitmap;
    slot->bitmap_left = ttslot->bitmap_left;
    slot->bitmap_top = ttslot->bitmap_top;
    slot->outline = ttslot->outline;
    slot->num_subglyphs = ttslot->num_subglyphs;
    slot->subglyphs = ttslot->subglyphs;
    slot->control_data = ttslot->control_data;
    slot->control_len = ttslot->control_len;
    return 0;
}

}  // namespace

// The three record sizes let the library allocate the larger Type 42 face, size and slot, which is
// what the casts in this driver depend on. Order matters, as the fields are filled by position.
extern "C" const GH_Driver_Class t42_driver_class = {
    {GH_MODULE_FONT_DRIVER | GH_MODULE_DRIVER_SCALABLE | GH_MODULE_DRIVER_HAS_HINTER,
     sizeof(T42_DriverRec), "type42", 0x10000, 0x20000, nullptr, T42_Driver_Init, T42_Driver_Done,
     T42_Get_Interface},
    sizeof(T42_FaceRec),
    sizeof(T42_SizeRec),
    sizeof(T42_GlyphSlotRec),
    T42_Face_Init,
    T42_Face_Done,
    T42_Size_Init,
    T42_Size_Done,
    T42_GlyphSlot_Init,
    T42_GlyphSlot_Done,
    gh_stub_set_char_sizes,
    gh_stub_set_pixel_sizes,
    T42_GlyphSlot_Load,
    nullptr,
    nullptr,
    nullptr,
    T42_Size_Request,
    T42_Size_Select,
};
