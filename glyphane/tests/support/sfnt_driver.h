// A font driver over the SFNT module alone (its faces are TT_Face records): it opens any font
// the SFNT loader accepts, so the SFNT tables can be tested before and apart from the TrueType
// driver.
#pragma once

#include "sfnt/sfnt.h"
#include "sfnt/ttface.h"

namespace glyphane_test {

inline GH_Error sfnt_only_init_face(GH_Stream stream, GH_Face face, int32_t index, int32_t n,
                                    GH_Parameter* params) {
    auto* tt = reinterpret_cast<TT_Face>(face);
    const auto* sfnt = static_cast<const SFNT_Interface*>(
        GH_Get_Module_Interface(face->driver->root.library, "sfnt"));
    if (!sfnt) return GH_Err_Missing_Module;
    tt->sfnt = sfnt;
    GH_Error error = sfnt->init_face(stream, tt, index, n, params);
    if (!error && index >= 0) error = sfnt->load_face(stream, tt, index, n, params);
    return error;
}

inline void sfnt_only_done_face(GH_Face face) {
    auto* tt = reinterpret_cast<TT_Face>(face);
    if (tt->sfnt) static_cast<const SFNT_Interface*>(tt->sfnt)->done_face(tt);
}

inline const GH_Module_Class* sfnt_only_driver_class() {
    static const GH_Driver_Class c = [] {
        GH_Driver_Class d{};
        d.root = {GH_MODULE_FONT_DRIVER | GH_MODULE_DRIVER_SCALABLE,
                  sizeof(GH_DriverRec),
                  "sfntonly",
                  0x10000,
                  0x20000,
                  nullptr,
                  nullptr,
                  nullptr,
                  sfnt_get_interface};
        d.face_object_size = sizeof(TT_FaceRec);
        d.size_object_size = sizeof(GH_SizeRec);
        d.slot_object_size = sizeof(GH_GlyphSlotRec);
        d.init_face = sfnt_only_init_face;
        d.done_face = sfnt_only_done_face;
        d.set_char_sizes = gh_stub_set_char_sizes;
        d.set_pixel_sizes = gh_stub_set_pixel_sizes;
        return d;
    }();
    return &c.root;
}

}  // namespace glyphane_test
