// A font driver for the tests of the Type 1 reader and charstring decoder: it opens Type 1 faces
// with T1_Open_Face and loads every glyph as an outline in font units (seac glyphs as two
// subglyphs with GH_LOAD_NO_RECURSE), or, when "pshinter" is registered and the load asks for
// hinting, hinted in 26.6 pixels with globals made per size from the Private dictionary.
#pragma once

#include "core/ghmodules.h"
#include "postscript/pshinter.h"
#include "postscript/t1load.h"

namespace glyphane_test {

// Puts the Type 1 reader and the psaux charstring decoder behind an ordinary driver class. Opening
// a face stores two module interfaces in it and then reads the font; a size keeps hinter globals
// in its internal pointer, and a slot keeps the hinter's function table. The glyph loader hints
// only when both of those are present, so without "pshinter" each load stays unhinted in font
// units. A face index above 0 is refused only after the font has opened, while a negative one is
// treated like 0.
inline GH_Error t1_test_init_face(GH_Stream, GH_Face face, int32_t index, int32_t, GH_Parameter*) {
    auto* t1 = reinterpret_cast<T1_Face>(face);
    t1->psnames = static_cast<const GH_Service_PsCMapsRec*>(
        gh_module_get_service(&face->driver->root, "postscript-cmaps"));
    t1->psaux = static_cast<const PSAux_Interface*>(
        GH_Get_Module_Interface(face->driver->root.library, "psaux"));
    if (!t1->psnames || !t1->psaux) return GH_Err_Missing_Module;
    GH_Error error = T1_Open_Face(t1);
    if (error) return error;
    if (index > 0) return GH_Err_Invalid_Argument;
    face->num_faces = 1;
    face->num_glyphs = t1->type1.num_glyphs;
    face->face_flags = GH_FACE_FLAG_SCALABLE | GH_FACE_FLAG_HORIZONTAL;
    return 0;
}

inline void t1_test_done_face(GH_Face face) {
    T1_Done_Font(reinterpret_cast<T1_Face>(face));
}

// Null means that no hinter is registered. The size and slot hooks both ask here, so they agree on
// whether hinting is possible.
inline GH_Module t1_test_hinter(GH_Face face) {
    return GH_Get_Module(face->driver->root.library, "pshinter");
}

inline GH_Error t1_test_init_size(GH_Size size) {
    GH_Module hinter = t1_test_hinter(size->face);
    // A missing hinter is no error: the size stays usable and load_glyph falls back to unhinted
    // outlines.
    if (!hinter) return 0;
    auto* t1 = reinterpret_cast<T1_Face>(size->face);
    const PSH_Globals_Funcs* funcs = pshinter_interface.get_globals_funcs(hinter);
    PSH_Globals globals = nullptr;
    GH_Error error = funcs->create(size->face->memory, &t1->type1.private_dict, &globals);
    // Stored only on success, so internal does not pick up globals whose creation failed.
    if (!error) size->internal = reinterpret_cast<GH_Size_Internal>(globals);
    return error;
}

// The size owns the globals made in init_size; the pointer is cleared so that nothing reaches them
// after they are destroyed.
inline void t1_test_done_size(GH_Size size) {
    psh_globals_destroy(reinterpret_cast<PSH_Globals>(size->internal));
    size->internal = nullptr;
}

// GH_Request_Metrics must run first, because the globals take their scales from the metrics it
// sets. If it fails, they keep their earlier scales.
inline GH_Error t1_test_request_size(GH_Size size, GH_Size_Request req) {
    GH_Error error = GH_Request_Metrics(size->face, req);
    if (!error && size->internal)
        psh_globals_set_scale(reinterpret_cast<PSH_Globals>(size->internal), size->metrics.x_scale,
                              size->metrics.y_scale, 0, 0);
    return error;
}

inline GH_Error t1_test_init_slot(GH_GlyphSlot slot) {
    if (GH_Module hinter = t1_test_hinter(slot->face))
        slot->internal->glyph_hints =
            const_cast<T1_Hints_FuncsRec*>(pshinter_interface.get_t1_funcs(hinter));
    return 0;
}

// The table belongs to the hinter module, so the slot only drops its pointer and frees nothing.
inline void t1_test_done_slot(GH_GlyphSlot slot) {
    slot->internal->glyph_hints = nullptr;
}

// Serves both as the decoder's callback and as load_glyph's direct call for the requested glyph.
// It is given only the decoder, so it finds the font through the builder's face. With 10 glyphs,
// index 9 is the last one accepted.
inline GH_Error t1_test_parse_glyph(T1_Decoder decoder, uint32_t index) {
    const T1_Font font = &reinterpret_cast<T1_Face>(decoder->builder.face)->type1;
    if (index >= static_cast<uint32_t>(font->num_glyphs)) return GH_Err_Invalid_Glyph_Index;
    return decoder->funcs.parse_charstrings(decoder, font->charstrings[index],
                                            static_cast<uint32_t>(font->charstrings_len[index]));
}

inline GH_Error t1_test_load_glyph(GH_GlyphSlot slot, GH_Size size, uint32_t index,
                                   uint32_t flags) {
    auto* face = reinterpret_cast<T1_Face>(slot->face);
    const T1_Font font = &face->type1;
    const T1_Decoder_FuncsRec* funcs = face->psaux->t1_decoder_funcs;
    T1_DecoderRec decoder;
    // A null size is allowed and simply means no hinting. Either flag switches hinting off even
    // when the globals and the function table are there.
    const bool hinting = size && size->internal && slot->internal->glyph_hints &&
                         !(flags & (GH_LOAD_NO_HINTING | GH_LOAD_NO_SCALE));
    GH_Error error = funcs->init(&decoder, slot->face, size, slot, font->glyph_names, face->blend,
                                 hinting, GH_LOAD_TARGET_MODE(flags), t1_test_parse_glyph);
    if (error) return error;
    // These fields are filled after init, which is handed an uninitialised record. The subrs,
    // matrix and buildchar pointers are borrowed from the face.
    decoder.builder.no_recurse = (flags & GH_LOAD_NO_RECURSE) != 0;
    decoder.num_subrs = font->num_subrs;
    decoder.subrs = font->subrs;
    decoder.subrs_len = font->subrs_len;
    decoder.lenIV = font->private_dict.lenIV;
    decoder.font_matrix = font->font_matrix;
    decoder.font_offset = font->font_offset;
    decoder.buildchar = face->buildchar;
    decoder.len_buildchar = face->len_buildchar;
    slot->format = GH_GLYPH_FORMAT_OUTLINE;
    error = t1_test_parse_glyph(&decoder, index);
    // Runs before the error is checked, so the decoder is closed after a failed parse too.
    funcs->done(&decoder);
    if (error) return error;
    // The builder's values are 16.16: an advance of 0x01F48000 (500.5) rounds to 501 here, while
    // linear_hori_advance below keeps the fraction.
    slot->metrics.hori_advance = GH_RoundFix(decoder.builder.advance.x) >> 16;
    slot->metrics.hori_bearing_x = GH_RoundFix(decoder.builder.left_bearing.x) >> 16;
    slot->linear_hori_advance = decoder.builder.advance.x;
    return 0;
}

inline const GH_Module_Class* t1_test_driver_class() {
    // Built once, on the first call, and static, so the returned pointer stays valid for as long
    // as a library holds it.
    static const GH_Driver_Class c = [] {
        GH_Driver_Class d{};
        d.root = {GH_MODULE_FONT_DRIVER | GH_MODULE_DRIVER_SCALABLE,
                  sizeof(GH_DriverRec),
                  "t1test",
                  0x10000,
                  0x20000,
                  nullptr,
                  nullptr,
                  nullptr,
                  nullptr};
        // Must be the size of the full Type 1 record, because the hooks cast GH_Face to T1_Face.
        d.face_object_size = sizeof(T1_FaceRec);
        d.size_object_size = sizeof(GH_SizeRec);
        d.slot_object_size = sizeof(GH_GlyphSlotRec);
        d.init_face = t1_test_init_face;
        d.done_face = t1_test_done_face;
        d.init_size = t1_test_init_size;
        d.done_size = t1_test_done_size;
        d.init_slot = t1_test_init_slot;
        d.done_slot = t1_test_done_slot;
        d.load_glyph = t1_test_load_glyph;
        d.set_char_sizes = gh_stub_set_char_sizes;
        d.set_pixel_sizes = gh_stub_set_pixel_sizes;
        d.request_size = t1_test_request_size;
        return d;
    }();
    return &c.root;
}

}  // namespace glyphane_test
