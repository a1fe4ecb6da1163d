// Arbitrary bytes as a bitmap font (BDF, PCF plain or packed, Windows FNT bare or in an NE or
// PE file, PFR; one target per driver, each with its own seeds): count the faces, open the
// first few, select their strikes, walk their charmaps, load their glyphs (scalable ones also
// unscaled, at 16 pixels and rendered, with kerning) and ask the "bdf", "winfonts" and
// "pfr-metrics" services.
#include <cstdint>
#include <initializer_list>

#include "glyphane.h"
#include "glyphane_formats.h"
#include "suite/fuzz.h"

namespace {

void exercise_face(GH_Face face) {
    if (face->num_fixed_sizes > 0) {
        const GH_Bitmap_Size& strike = face->available_sizes[0];
        GH_Set_Pixel_Sizes(face, 0, static_cast<uint32_t>(strike.y_ppem + 32) >> 6);
        GH_Size_RequestRec req{GH_SIZE_REQUEST_TYPE_REAL_DIM, 0, strike.height * 64, 0, 0};
        GH_Request_Size(face, &req);
    }
    for (int32_t i = 0; i < face->num_charmaps; ++i) {
        GH_Set_Charmap(face, face->charmaps[i]);
        uint32_t gindex = 0;
        uint32_t code = GH_Get_First_Char(face, &gindex);
        for (int n = 0; n < 64 && gindex != 0; ++n) code = GH_Get_Next_Char(face, code, &gindex);
        GH_Get_Char_Index(face, 65);
    }
    const int32_t n = face->num_glyphs < 512 ? face->num_glyphs : 512;
    for (int32_t g = 0; g <= n; ++g) GH_Load_Glyph(face, static_cast<uint32_t>(g), 0);
    if (face->face_flags & GH_FACE_FLAG_SCALABLE) {
        GH_Set_Pixel_Sizes(face, 0, 16);
        for (int32_t g = 0; g <= n; ++g) {
            const auto gi = static_cast<uint32_t>(g);
            GH_Load_Glyph(face, gi, g & 1 ? GH_LOAD_RENDER : GH_LOAD_NO_SCALE);
            GH_Vector kern;
            GH_Get_Kerning(face, gi, gi + 1, GH_KERNING_UNSCALED, &kern);
            GH_Get_PFR_Kerning(face, gi + 1, gi, &kern);
            int32_t advance;
            GH_Get_PFR_Advance(face, gi, &advance);
        }
    }
    uint32_t outline_res, metrics_res;
    GH_Fixed x_scale, y_scale;
    GH_Get_PFR_Metrics(face, &outline_res, &metrics_res, &x_scale, &y_scale);
    BDF_PropertyRec prop;
    for (const char* name : {"FONT_ASCENT", "FAMILY_NAME", "DEFAULT_CHAR", "COMMENT", "X"})
        GH_Get_BDF_Property(face, name, &prop);
    const char *encoding, *registry;
    GH_Get_BDF_Charset_ID(face, &encoding, &registry);
    GH_WinFNT_HeaderRec header;
    GH_Get_WinFNT_Header(face, &header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GH_Library library = nullptr;
    if (GH_Init_Glyphane(&library) != 0) return 0;
    GH_Face face = nullptr;
    int32_t faces = 1;
    if (GH_New_Memory_Face(library, data, static_cast<ptrdiff_t>(size), -1, &face) == 0) {
        faces = face->num_faces < 4 ? face->num_faces : 4;
        GH_Done_Face(face);
    }
    for (int32_t i = 0; i < faces; ++i) {
        if (GH_New_Memory_Face(library, data, static_cast<ptrdiff_t>(size), i, &face) != 0)
            continue;
        exercise_face(face);
        GH_Done_Face(face);
    }
    GH_Done_Glyphane(library);
    return 0;
}
