// Arbitrary bytes as a Type 42 font, opened by the "type42" driver from memory over the
// "truetype" driver: its names and PostScript records, every charmap walked, glyphs loaded
// unscaled, hinted and unhinted at one size, into the face's slot and a second one.
#include <cstdint>

#include "core/ghmodules.h"
#include "fuzz_library.h"
#include "glyphane.h"
#include "glyphane_formats.h"
#include "suite/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzLibrary fuzz({&tt_driver_class.root, &t42_driver_class.root, &sfnt_module_class,
                      &psaux_module_class, &psnames_module_class});
    if (!fuzz.library) return 0;
    GH_Library library = fuzz.library;
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(library, data, static_cast<ptrdiff_t>(size), 0, &face) == 0) {
        const int32_t n = face->num_glyphs < 512 ? face->num_glyphs : 512;
        char name[64];
        for (int32_t g = 0; g < n; ++g) {
            if (GH_Get_Glyph_Name(face, static_cast<uint32_t>(g), name, sizeof name) == 0)
                GH_Get_Name_Index(face, name);
        }
        PS_FontInfoRec info;
        GH_Get_PS_Font_Info(face, &info);
        GH_Get_Postscript_Name(face);
        for (int32_t c = 0; c < face->num_charmaps; ++c) {
            if (GH_Set_Charmap(face, face->charmaps[c]) != 0) continue;
            uint32_t gindex = 0;
            uint32_t code = GH_Get_First_Char(face, &gindex);
            for (int i = 0; gindex && i < 512; ++i) code = GH_Get_Next_Char(face, code, &gindex);
        }
        for (int32_t g = 0; g < n; ++g)
            GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_SCALE);
        if (GH_Set_Pixel_Sizes(face, 0, 24) == 0) {
            GH_GlyphSlot second = nullptr;
            GH_New_GlyphSlot(face, &second);
            for (int32_t g = 0; g < n; ++g) {
                GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_DEFAULT);
                GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_HINTING);
            }
            GH_Done_GlyphSlot(second);
        }
        GH_Done_Face(face);
    }
    return 0;
}
