// Arbitrary bytes as a Type 1 font (PFA or PFB): read it with T1_Open_Face and decode every
// glyph unhinted, with seac composed and as subglyphs, then hinted by "pshinter" at one size.
#include <cstdint>

#include "glyphane.h"
#include "suite/fuzz.h"
#include "tests/support/t1_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GH_Memory memory = GH_New_Memory();
    GH_Library library = nullptr;
    if (GH_New_Library(memory, &library) != 0) {
        GH_Done_Memory(memory);
        return 0;
    }
    GH_Add_Module(library, &psaux_module_class);
    GH_Add_Module(library, &psnames_module_class);
    GH_Add_Module(library, &pshinter_module_class);
    GH_Add_Module(library, glyphane_test::t1_test_driver_class());
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(library, data, static_cast<ptrdiff_t>(size), 0, &face) == 0) {
        const int32_t n = face->num_glyphs < 4096 ? face->num_glyphs : 4096;
        for (int32_t g = 0; g < n; ++g) {
            const uint32_t flags = GH_LOAD_NO_SCALE | GH_LOAD_NO_HINTING;
            GH_Load_Glyph(face, static_cast<uint32_t>(g), flags);
            GH_Load_Glyph(face, static_cast<uint32_t>(g), flags | GH_LOAD_NO_RECURSE);
        }
        if (GH_Set_Pixel_Sizes(face, 0, 13) == 0)
            for (int32_t g = 0; g < n; ++g) {
                GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_TARGET_NORMAL);
                GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_TARGET_MONO);
            }
        GH_Done_Face(face);
    }
    GH_Done_Library(library);
    GH_Done_Memory(memory);
    return 0;
}
