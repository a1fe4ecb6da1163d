// Arbitrary bytes as a CID-keyed Type 1 font, opened by the "t1cid" driver from memory: its
// services, then every CID (up to a bound) loaded unscaled, without recursion, and hinted and
// unhinted at one size.
#include <cstdint>

#include "core/ghmodules.h"
#include "fuzz_library.h"
#include "glyphane.h"
#include "glyphane_formats.h"
#include "suite/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzLibrary fuzz({&t1cid_driver_class.root, &psaux_module_class, &psnames_module_class,
                      &pshinter_module_class});
    if (!fuzz.library) return 0;
    GH_Library library = fuzz.library;
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(library, data, static_cast<ptrdiff_t>(size), 0, &face) == 0) {
        const char* registry = nullptr;
        const char* ordering = nullptr;
        int32_t supplement = 0;
        GH_Get_CID_Registry_Ordering_Supplement(face, &registry, &ordering, &supplement);
        GH_Get_Postscript_Name(face);
        PS_FontInfoRec info;
        GH_Get_PS_Font_Info(face, &info);
        const int32_t n = face->num_glyphs < 512 ? face->num_glyphs : 512;
        for (int32_t g = 0; g < n; ++g) {
            GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_SCALE);
            GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_RECURSE);
        }
        if (GH_Set_Pixel_Sizes(face, 0, 17) == 0) {
            for (int32_t g = 0; g < n; ++g) {
                GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_DEFAULT);
                GH_Load_Glyph(face, static_cast<uint32_t>(g),
                              GH_LOAD_NO_HINTING | GH_LOAD_VERTICAL_LAYOUT);
            }
        }
        GH_Done_Face(face);
    }
    return 0;
}
