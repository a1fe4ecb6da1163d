// The "type1" driver's face, size and slot objects: face fields and charmaps from the font,
// PostScript hinter globals per size, the hinter's Type 1 calls per slot.
#include <cstring>

#include "core/ghserv.h"
#include "postscript/pshinter.h"
#include "postscript/t1cmap.h"
#include "postscript/t1driver.h"

namespace {

// Looks the hinter module up in the library at each call. The module is the argument the
// interface's getters need, while the interface pointer kept in the face is a separate thing, so
// callers check both.
GH_Module pshinter_module(GH_Face face) noexcept {
    return GH_Get_Module(face->driver->root.library, "pshinter");
}

const PSH_Globals_Funcs* size_globals_funcs(GH_Size size) noexcept {
    return t1_hinter_globals_funcs(size->face, reinterpret_cast<T1_Face>(size->face)->pshinter);
}

}  // namespace

// Returns null when the module or the interface is absent. T1_Size_Init, T1_Size_Done and
// T1_Size_Request take that as no hinting and carry on without an error.
const PSH_Globals_Funcs* t1_hinter_globals_funcs(GH_Face face, const void* pshinter) noexcept {
    const auto* interface = static_cast<const PSHinter_Interface*>(pshinter);
    GH_Module module = pshinter_module(face);
    return module && interface ? interface->get_globals_funcs(module) : nullptr;
}

// Walks both names together, skipping spaces and hyphens on either side, until they differ. Family
// "Foo Sans" with full "Foo-Sans Bold" uses up the family, skips the space and stops at "Bold".
// The result then points into full, so it lives only as long as that string.
const char* t1_style_from_names(const char* family, const char* full) noexcept {
    while (*full) {
        if (*full == *family) {
            ++family;
            ++full;
        } else if (*full == ' ' || *full == '-') {
            ++full;
        } else if (*family == ' ' || *family == '-') {
            ++family;
        } else {
            // A mismatch with family characters left means that full does not extend the family
            // name, so there is no style to report and the caller picks its own fallback.
            return *family ? nullptr : full;
        }
    }
    return "Regular";
}

void t1_set_face_style_and_box(GH_Face face, const PS_FontInfoRec& info,
                               const GH_BBox& font_bbox) noexcept {
    face->style_flags = 0;
    if (info.italic_angle) face->style_flags |= GH_STYLE_FLAG_ITALIC;
    // The weight has to match exactly: "Bold" and "Black" set the flag, "Semibold" does not.
    if (info.weight &&
        (std::strcmp(info.weight, "Bold") == 0 || std::strcmp(info.weight, "Black") == 0))
        face->style_flags |= GH_STYLE_FLAG_BOLD;
    face->num_fixed_sizes = 0;
    face->available_sizes = nullptr;
    face->bbox = t1_face_bbox(font_bbox);
    // An em size that is already set is kept; 1000 replaces zero only. This has to come before the
    // height, which is computed from it.
    if (!face->units_per_EM) face->units_per_EM = 1000;
    face->ascender = static_cast<int16_t>(face->bbox.y_max);
    face->descender = static_cast<int16_t>(face->bbox.y_min);
    int32_t height = face->units_per_EM * 12 / 10;
    // The height is 1.2 em but at least the box's extent. With 1000 units it starts at 1200; an
    // ascender of 900 and a descender of -350 raise it to 1250.
    if (height < face->ascender - face->descender) height = face->ascender - face->descender;
    face->height = static_cast<int16_t>(height);
}

GH_Error T1_Face_Init(GH_Stream, GH_Face gface, int32_t face_index, int32_t, GH_Parameter*) {
    auto* face = reinterpret_cast<T1_Face>(gface);
    GH_Library library = gface->driver->root.library;
    gface->num_faces = 1;
    face->psnames = static_cast<const GH_Service_PsCMapsRec*>(
        gh_module_get_service(&gface->driver->root, "postscript-cmaps"));
    // psaux is required and must be in the face before T1_Open_Face runs. pshinter below may stay
    // null, which leaves sizes and slots without hinter functions.
    face->psaux = static_cast<const PSAux_Interface*>(GH_Get_Module_Interface(library, "psaux"));
    if (!face->psaux) return GH_Err_Missing_Module;
    face->pshinter = GH_Get_Module_Interface(library, "pshinter");

    GH_Error error = T1_Open_Face(face);
    if (error) return error;
    // A negative index ends here with success: the font has been read and num_faces is set, but
    // names, flags and charmaps are not filled in.
    if (face_index < 0) return 0;
    if (face_index > 0) return GH_Err_Invalid_Argument;

    T1_Font font = &face->type1;
    const PS_FontInfoRec& info = font->font_info;
    gface->num_glyphs = font->num_glyphs;
    gface->face_index = 0;
    gface->face_flags = GH_FACE_FLAG_SCALABLE | GH_FACE_FLAG_HORIZONTAL | GH_FACE_FLAG_GLYPH_NAMES |
                        GH_FACE_FLAG_HINTER;
    if (info.is_fixed_pitch) gface->face_flags |= GH_FACE_FLAG_FIXED_WIDTH;
    if (face->blend) gface->face_flags |= GH_FACE_FLAG_MULTIPLE_MASTERS;

    // The face's name strings belong to the font record.
    gface->family_name = info.family_name;
    gface->style_name = nullptr;
    if (gface->family_name) {
        if (info.full_name)
            gface->style_name =
                const_cast<char*>(t1_style_from_names(info.family_name, info.full_name));
    } else {
        gface->family_name = font->font_name;
    }
    // Reached with no style when the family name or full name is missing or the two do not match.
    // The weight string is tried before the fixed "Regular".
    if (!gface->style_name)
        gface->style_name = info.weight ? info.weight : const_cast<char*>("Regular");

    t1_set_face_style_and_box(gface, info, font->font_bbox);
    // The box's right edge stands in for the widest advance and remains if the computation below
    // fails. A computed value is 16.16 and gets rounded: 600.5 becomes 601.
    gface->max_advance_width = static_cast<int16_t>(gface->bbox.x_max);
    GH_Fixed max_advance = 0;
    if (!T1_Compute_Max_Advance(face, &max_advance))
        gface->max_advance_width = static_cast<int16_t>(GH_RoundFix(max_advance) >> 16);
    gface->max_advance_height = gface->height;
    gface->underline_position = info.underline_position;
    gface->underline_thickness = static_cast<int16_t>(info.underline_thickness);

    // The cast relies on the layout that the static_assert in t1load.h checks: type1 and psnames
    // at the same offsets in both records.
    return T1_Add_Charmaps(reinterpret_cast<T1_FaceBaseRec*>(face), face->psaux->t1_cmap_classes);
}

void T1_Face_Done(GH_Face gface) {
    if (!gface) return;
    auto* face = reinterpret_cast<T1_Face>(gface);
    T1_Done_Font(face);
    t1_done_metrics(gface->memory, &face->afm_data);
    // These pointers were borrowed from the font record that T1_Done_Font has just released, so
    // they are cleared and not freed.
    gface->family_name = nullptr;
    gface->style_name = nullptr;
}

GH_Error T1_Size_Init(GH_Size size) {
    const PSH_Globals_Funcs* funcs = size_globals_funcs(size);
    if (!funcs) return 0;
    auto* face = reinterpret_cast<T1_Face>(size->face);
    PSH_Globals globals = nullptr;
    GH_Error error = funcs->create(size->face->memory, &face->type1.private_dict, &globals);
    // The internal pointer holds the hinter's globals under a cast, not a real GH_Size_Internal.
    // T1_Size_Done and T1_Size_Request cast it back.
    if (!error) size->internal = reinterpret_cast<GH_Size_Internal>(globals);
    return error;
}

void T1_Size_Done(GH_Size size) {
    if (size->internal) {
        if (const PSH_Globals_Funcs* funcs = size_globals_funcs(size))
            funcs->destroy(reinterpret_cast<PSH_Globals>(size->internal));
    }
    size->internal = nullptr;
}

GH_Error T1_Size_Request(GH_Size size, GH_Size_Request request) {
    const PSH_Globals_Funcs* funcs = size_globals_funcs(size);
    // The metrics are computed first because set_scale hands the resulting x and y scales to the
    // hinter.
    GH_Request_Metrics(size->face, request);
    if (funcs && size->internal)
        funcs->set_scale(reinterpret_cast<PSH_Globals>(size->internal), size->metrics.x_scale,
                         size->metrics.y_scale, 0, 0);
    return 0;
}

// Without a hinter, glyph_hints is left as it was. The function table belongs to the hinter, which
// is why T1_GlyphSlot_Done just clears the pointer.
void t1_slot_set_hints(GH_GlyphSlot slot, const void* pshinter) noexcept {
    const auto* interface = static_cast<const PSHinter_Interface*>(pshinter);
    GH_Module module = pshinter_module(slot->face);
    if (interface && module)
        slot->internal->glyph_hints =
            const_cast<T1_Hints_FuncsRec*>(interface->get_t1_funcs(module));
}

GH_Error T1_GlyphSlot_Init(GH_GlyphSlot slot) {
    t1_slot_set_hints(slot, reinterpret_cast<T1_Face>(slot->face)->pshinter);
    return 0;
}

void T1_GlyphSlot_Done(GH_GlyphSlot slot) {
    slot->internal->glyph_hints = nullptr;
}
