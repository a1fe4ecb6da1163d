// A font driver for the tests of the Type 1 reader and charstring decoder: it opens Type 1 faces
// with T1_Open_Face and loads every glyph unhinted, as an outline in font units (seac glyphs as
// two subglyphs with GH_LOAD_NO_RECURSE).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ghmodules.h"
#include "postscript/t1load.h"
#include "tests/support/counting_memory.h"

namespace glyphane_test {

inline GH_Error t1_test_init_face(GH_Stream, GH_Face face, int32_t index, int32_t,
                                  GH_Parameter*) {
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
    GH_Error error = funcs->init(&decoder, slot->face, size, slot, font->glyph_names, face->blend,
                                 false, GH_RENDER_MODE_NORMAL, t1_test_parse_glyph);
    if (error) return error;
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
    funcs->done(&decoder);
    if (error) return error;
    slot->metrics.hori_advance = GH_RoundFix(decoder.builder.advance.x) >> 16;
    slot->metrics.hori_bearing_x = GH_RoundFix(decoder.builder.left_bearing.x) >> 16;
    slot->linear_hori_advance = decoder.builder.advance.x;
    return 0;
}

inline const GH_Module_Class* t1_test_driver_class() {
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
        d.face_object_size = sizeof(T1_FaceRec);
        d.size_object_size = sizeof(GH_SizeRec);
        d.slot_object_size = sizeof(GH_GlyphSlotRec);
        d.init_face = t1_test_init_face;
        d.done_face = t1_test_done_face;
        d.load_glyph = t1_test_load_glyph;
        d.set_char_sizes = gh_stub_set_char_sizes;
        d.set_pixel_sizes = gh_stub_set_pixel_sizes;
        return d;
    }();
    return &c.root;
}

// A library over a counting memory record with "psaux", "psnames" and the test driver; checks
// on destruction that nothing stays allocated.
struct T1Engine {
    CountingMemory mem;
    GH_Library lib = nullptr;
    GH_Face face = nullptr;

    T1Engine() {
        EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0);
        EXPECT_EQ(GH_Add_Module(lib, &psaux_module_class), 0);
        EXPECT_EQ(GH_Add_Module(lib, &psnames_module_class), 0);
        EXPECT_EQ(GH_Add_Module(lib, t1_test_driver_class()), 0);
    }
    ~T1Engine() {
        if (face) {
            EXPECT_EQ(GH_Done_Face(face), 0);
        }
        EXPECT_EQ(GH_Done_Library(lib), 0);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    GH_Error open(const std::string& path) {
        if (face) GH_Done_Face(face);
        face = nullptr;
        return GH_New_Face(lib, path.c_str(), 0, &face);
    }
    GH_Error open_memory(const std::vector<uint8_t>& data) {
        if (face) GH_Done_Face(face);
        face = nullptr;
        return GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face);
    }
    T1_Face t1() const { return reinterpret_cast<T1_Face>(face); }
    const T1_FontRec& font() const { return t1()->type1; }
    // Index of the glyph with this name, or -1.
    int32_t glyph(const char* name) const {
        for (int32_t i = 0; i < font().num_glyphs; ++i)
            if (std::string(font().glyph_names[i]) == name) return i;
        return -1;
    }
    GH_Error load(int32_t index, uint32_t flags = 0) {
        return GH_Load_Glyph(face, static_cast<uint32_t>(index),
                             flags | GH_LOAD_NO_SCALE | GH_LOAD_NO_HINTING |
                                 GH_LOAD_LINEAR_DESIGN);
    }
};

// The slot's outline as its contours of "x y t" triples (t 1 on the curve, 2 a cubic control).
inline std::vector<std::vector<int32_t>> outline_contours(const GH_Outline& outline) {
    std::vector<std::vector<int32_t>> out;
    int first = 0;
    for (int c = 0; c < outline.n_contours; ++c) {
        std::vector<int32_t> contour;
        for (int i = first; i <= outline.contours[c]; ++i) {
            contour.push_back(outline.points[i].x);
            contour.push_back(outline.points[i].y);
            contour.push_back(GH_CURVE_TAG(outline.tags[i]));
        }
        first = outline.contours[c] + 1;
        out.push_back(contour);
    }
    return out;
}

}  // namespace glyphane_test
