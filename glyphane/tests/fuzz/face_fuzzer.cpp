// Arbitrary bytes as a font file: open every face the engine accepts, size it, map a few
// characters and load and render glyphs with several flag sets.
#include <cstdint>

#include "glyphane.h"
#include "suite/fuzz.h"
#include "tests/support/sfnt_driver.h"

namespace {

void exercise(GH_Face face) {
    if (GH_Set_Char_Size(face, 0, 13 * 64, 96, 96) != 0) return;
    uint32_t gindex = 0;
    uint32_t code = GH_Get_First_Char(face, &gindex);
    for (int i = 0; i < 32 && gindex != 0; ++i) code = GH_Get_Next_Char(face, code, &gindex);
    // Hinted loads (the default) gray and mono, pedantic or not, through the automatic hinter,
    // beside the unhinted ones.
    const uint32_t flags[] = {GH_LOAD_DEFAULT,
                              GH_LOAD_NO_SCALE,
                              GH_LOAD_NO_HINTING | GH_LOAD_RENDER,
                              GH_LOAD_NO_RECURSE,
                              GH_LOAD_VERTICAL_LAYOUT,
                              GH_LOAD_TARGET_MONO | GH_LOAD_RENDER,
                              GH_LOAD_PEDANTIC,
                              GH_LOAD_FORCE_AUTOHINT | GH_LOAD_RENDER,
                              GH_LOAD_TARGET_LIGHT,
                              GH_LOAD_FORCE_AUTOHINT | GH_LOAD_TARGET_MONO};
    constexpr int32_t kFlagSets = sizeof flags / sizeof flags[0];
    const int32_t n = face->num_glyphs < 48 ? face->num_glyphs : 48;
    for (int32_t g = 0; g < n; ++g)
        GH_Load_Glyph(face, static_cast<uint32_t>(g), flags[g % kFlagSets]);
    if (n > 0) GH_Load_Glyph(face, static_cast<uint32_t>(n - 1), GH_LOAD_FORCE_AUTOHINT);
    GH_Fixed adv[8];
    GH_Get_Advances(face, 0, n < 8 ? static_cast<uint32_t>(n) : 8, GH_LOAD_NO_SCALE, adv);
    GH_Vector kern;
    GH_Get_Kerning(face, 1, 2, GH_KERNING_DEFAULT, &kern);
    char name[64];
    GH_Get_Glyph_Name(face, 1, name, sizeof name);
    GH_Get_Postscript_Name(face);
    GH_Face_CheckTrueTypePatents(face);
    // The last glyph loaded, as a glyph object turned into a bitmap.
    GH_Glyph glyph = nullptr;
    if (GH_Get_Glyph(face->glyph, &glyph) == 0) {
        GH_BBox box;
        GH_Glyph_Get_CBox(glyph, GH_GLYPH_BBOX_PIXELS, &box);
        GH_Glyph_To_Bitmap(&glyph, GH_RENDER_MODE_NORMAL, nullptr, 1);
        GH_Done_Glyph(glyph);
    }
    GH_SfntName sname;
    for (uint32_t i = 0; i < GH_Get_Sfnt_Name_Count(face) && i < 8; ++i)
        GH_Get_Sfnt_Name(face, i, &sname);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GH_Library library = nullptr;
    if (GH_Init_Glyphane(&library) != 0) return 0;
    GH_Add_Module(library, glyphane_test::sfnt_only_driver_class());
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(library, data, static_cast<ptrdiff_t>(size), -1, &face) == 0) {
        const int32_t faces = face->num_faces < 3 ? face->num_faces : 3;
        GH_Done_Face(face);
        for (int32_t i = 0; i < faces; ++i) {
            if (GH_New_Memory_Face(library, data, static_cast<ptrdiff_t>(size), i, &face) == 0) {
                exercise(face);
                GH_Done_Face(face);
            }
        }
    }
    GH_Done_Glyphane(library);
    return 0;
}
