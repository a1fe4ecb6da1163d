// The "t1cid" driver's face, size and slot objects: face fields from the CID dictionary, hinter
// globals per size for every font dictionary, the hinter's Type 1 calls per slot.
#include <cstring>

#include "postscript/cidtypes.h"
#include "postscript/pshinter.h"
#include "postscript/t1driver.h"

namespace {

// The cast relies on root being the first member of CID_FaceRec and on the face having been
// allocated at that size, which the driver's class record asks for.
CID_Face cid(GH_Face face) noexcept {
    return reinterpret_cast<CID_Face>(face);
}

// The result can be null, and then there is no hinting: cid_size_init creates nothing and
// cid_size_request skips the rescaling.
const PSH_Globals_Funcs* size_globals_funcs(GH_Size size) noexcept {
    return t1_hinter_globals_funcs(size->face, cid(size->face)->pshinter);
}

// The generic size keeps the record as an opaque pointer. It is stored only after cid_size_init
// has built every entry, and cid_size_done clears it.
CID_Size_Globals* size_globals(GH_Size size) noexcept {
    return reinterpret_cast<CID_Size_Globals*>(size->internal);
}

// Also serves cid_size_init when creation stops partway, so entries that are still null are
// skipped. The pointer array must go before the record that holds it.
void destroy_globals(GH_Memory memory, const PSH_Globals_Funcs* funcs,
                     CID_Size_Globals* globals) noexcept {
    for (int32_t n = 0; funcs && n < globals->count; ++n)
        if (globals->globals[n]) funcs->destroy(globals->globals[n]);
    gh_mem_free(memory, globals->globals);
    gh_mem_free(memory, globals);
}

}  // namespace

GH_Error cid_face_init(GH_Stream stream, GH_Face gface, int32_t face_index, int32_t,
                       GH_Parameter*) {
    CID_Face face = cid(gface);
    GH_Library library = gface->driver->root.library;
    // Set before anything can fail or return early, so a call with a negative index also reports
    // one face.
    gface->num_faces = 1;
    // The module lookups run only while the pointers are null. psaux is required, while pshinter
    // may stay null, which only turns hinting off.
    if (!face->psaux)
        face->psaux =
            static_cast<const PSAux_Interface*>(GH_Get_Module_Interface(library, "psaux"));
    if (!face->psaux) return GH_Err_Missing_Module;
    if (!face->pshinter) face->pshinter = GH_Get_Module_Interface(library, "pshinter");

    GH_Error error = GH_Stream_Seek(stream, 0);
    if (!error) error = cid_face_open(face, face_index);
    if (error) return error;
    // A negative index is a probe: the dictionaries have been parsed, but the root fields below
    // stay unset. A positive index is refused, because the font holds a single face.
    if (face_index < 0) return 0;
    if (face_index != 0) return GH_Err_Invalid_Argument;

    const CID_FaceInfoRec& info = face->cid;
    const PS_FontInfoRec& font_info = info.font_info;
    gface->num_glyphs = info.cid_count;
    gface->num_charmaps = 0;
    gface->face_index = 0;
    gface->face_flags = GH_FACE_FLAG_SCALABLE | GH_FACE_FLAG_HORIZONTAL | GH_FACE_FLAG_HINTER;
    if (font_info.is_fixed_pitch) gface->face_flags |= GH_FACE_FLAG_FIXED_WIDTH;

    // The names belong to the font info.
    gface->family_name = font_info.family_name;
    // The default style is a string literal, so style_name must never be freed. It stays when the
    // names yield no style.
    gface->style_name = const_cast<char*>("Regular");
    if (gface->family_name) {
        if (font_info.full_name) {
            const char* style = t1_style_from_names(font_info.family_name, font_info.full_name);
            if (style) gface->style_name = const_cast<char*>(style);
        }
    } else if (info.cid_font_name) {
        // Without a family name, the CID font name stands in, again borrowed from the face's own
        // record.
        gface->family_name = info.cid_font_name;
    }

    t1_set_face_style_and_box(gface, font_info, info.font_bbox);
    gface->max_advance_width = 0;
    gface->max_advance_height = 0;
    gface->underline_position = font_info.underline_position;
    gface->underline_thickness = static_cast<int16_t>(font_info.underline_thickness);
    return 0;
}

void cid_face_done(GH_Face gface) {
    if (!gface) return;
    CID_Face face = cid(gface);
    GH_Memory memory = gface->memory;
    CID_FaceInfoRec& info = face->cid;
    // Goes first, while num_dicts still tells how many font dictionaries have subroutines.
    cid_done_subrs(face);
    PS_FontInfoRec& font_info = info.font_info;
    gh_free_ptr(memory, font_info.version);
    gh_free_ptr(memory, font_info.notice);
    gh_free_ptr(memory, font_info.full_name);
    gh_free_ptr(memory, font_info.family_name);
    gh_free_ptr(memory, font_info.weight);
    gh_free_ptr(memory, info.font_dicts);
    info.num_dicts = 0;
    gh_free_ptr(memory, info.cid_font_name);
    gh_free_ptr(memory, info.registry);
    gh_free_ptr(memory, info.ordering);
    // These two only borrowed their text from strings released above or from a literal, so they
    // are cleared and not freed.
    gface->family_name = nullptr;
    gface->style_name = nullptr;
    gh_free_ptr(memory, face->binary_data);
    gh_free_ptr(memory, face->cid_stream);
}

GH_Error cid_size_init(GH_Size size) {
    const PSH_Globals_Funcs* funcs = size_globals_funcs(size);
    if (!funcs) return 0;
    CID_Face face = cid(size->face);
    GH_Memory memory = size->face->memory;
    GH_Error error = 0;
    auto* globals = gh_new_array<CID_Size_Globals>(memory, 1, &error);
    if (error) return error;
    // Each font dictionary hints with its own Private dictionary.
    const int32_t count = face->cid.num_dicts;
    globals->globals = gh_new_array<PSH_GlobalsRec*>(memory, count, &error);
    // The count is set only once the array exists, so the cleanup below never walks a missing
    // array.
    if (!error) globals->count = count;
    // Stops at the first failure. With three dictionaries and an error on the second, entry 0 is
    // destroyed by the cleanup and entry 2 is never attempted.
    for (int32_t n = 0; !error && n < count; ++n)
        error = funcs->create(memory, &face->cid.font_dicts[n].private_dict, &globals->globals[n]);
    if (error) {
        destroy_globals(memory, funcs, globals);
        return error;
    }
    // Reached only on success, so a failed call leaves no pointer to freed globals in the size.
    size->internal = reinterpret_cast<GH_Size_Internal>(globals);
    return 0;
}

void cid_size_done(GH_Size size) {
    // Needs size->face intact, since both the memory and the hinter functions are found through
    // it.
    if (CID_Size_Globals* globals = size_globals(size))
        destroy_globals(size->face->memory, size_globals_funcs(size), globals);
    size->internal = nullptr;
}

GH_Error cid_size_request(GH_Size size, GH_Size_Request request) {
    const PSH_Globals_Funcs* funcs = size_globals_funcs(size);
    // Must come before the loop, which passes on the scales this call leaves in size->metrics. All
    // font dictionaries get the same pair.
    GH_Request_Metrics(size->face, request);
    CID_Size_Globals* globals = size_globals(size);
    if (funcs && globals) {
        for (int32_t n = 0; n < globals->count; ++n)
            funcs->set_scale(globals->globals[n], size->metrics.x_scale, size->metrics.y_scale, 0,
                             0);
    }
    return 0;
}

GH_Error cid_slot_init(GH_GlyphSlot slot) {
    // The slot gets the face's hinter pointer, which may be null, so cid_face_init must have run
    // first.
    t1_slot_set_hints(slot, cid(slot->face)->pshinter);
    return 0;
}

void cid_slot_done(GH_GlyphSlot slot) {
    T1_GlyphSlot_Done(slot);
}
