// Arbitrary bytes as BDF text: open the face, select its strike, walk its charmap, load every
// glyph and query its properties and charset.
#include <cstdint>
#include <initializer_list>

#include "glyphane.h"
#include "glyphane_formats.h"
#include "suite/fuzz.h"

// Each input gets a library of its own, so no state carries over between runs. Results of the
// calls on an open face are ignored, because a refusal is a normal outcome for arbitrary bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GH_Library library = nullptr;
    if (GH_Init_Glyphane(&library) != 0) return 0;
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(library, data, static_cast<ptrdiff_t>(size), 0, &face) == 0) {
        // Adding 32 before the shift rounds 26.6 to whole pixels: 1000 gives 1032 >> 6 = 16.
        if (face->num_fixed_sizes > 0)
            GH_Set_Pixel_Sizes(face, 0,
                               static_cast<uint32_t>(face->available_sizes[0].y_ppem + 32) >> 6);
        for (int32_t i = 0; i < face->num_charmaps; ++i) {
            GH_Set_Charmap(face, face->charmaps[i]);
            uint32_t gindex = 0;
            uint32_t code = GH_Get_First_Char(face, &gindex);
            // The cap of 64 steps bounds the walk on large charmaps.
            for (int n = 0; n < 64 && gindex != 0; ++n)
                code = GH_Get_Next_Char(face, code, &gindex);
            GH_Get_Char_Index(face, 65);
        }
        const int32_t n = face->num_glyphs < 512 ? face->num_glyphs : 512;
        // With fewer than 512 glyphs, g == n also tries the first invalid index.
        for (int32_t g = 0; g <= n; ++g) GH_Load_Glyph(face, static_cast<uint32_t>(g), 0);
        BDF_PropertyRec prop;
        for (const char* name : {"FONT_ASCENT", "FAMILY_NAME", "DEFAULT_CHAR", "COMMENT", "X"})
            GH_Get_BDF_Property(face, name, &prop);
        const char *encoding, *registry;
        GH_Get_BDF_Charset_ID(face, &encoding, &registry);
        GH_Done_Face(face);
    }
    GH_Done_Glyphane(library);
    return 0;
}
