// Arbitrary bytes as a PFR font: count the logical fonts, open the first few, walk the charmap,
// load every glyph as outline, scaled, rendered and from each strike, ask for kerning and the
// "pfr-metrics" service.
#include <cstdint>
#include <initializer_list>

#include "glyphane.h"
#include "glyphane_formats.h"
#include "suite/fuzz.h"

namespace {

// Return codes are ignored throughout, so a rejected glyph or service does not stop the calls
// after it. The order matters: unscaled loads come before any size is set, and scaled ones follow
// GH_Set_Pixel_Sizes.
void exercise_face(GH_Face face) {
    uint32_t gindex = 0;
    uint32_t code = GH_Get_First_Char(face, &gindex);
    for (int n = 0; n < 64 && gindex != 0; ++n) code = GH_Get_Next_Char(face, code, &gindex);
    const uint32_t n = face->num_glyphs < 256 ? uint32_t(face->num_glyphs) : 256;
    // The bound is inclusive: a face with 10 glyphs is also asked for index 10, one past its last,
    // to reach the range check.
    for (uint32_t g = 0; g <= n; ++g) GH_Load_Glyph(face, g, GH_LOAD_NO_SCALE);
    GH_Set_Pixel_Sizes(face, 0, 16);
    for (uint32_t g = 0; g <= n; ++g) {
        GH_Load_Glyph(face, g, g & 1 ? GH_LOAD_RENDER : GH_LOAD_NO_HINTING);
        GH_Vector kern;
        GH_Get_Kerning(face, g, g + 1, GH_KERNING_UNSCALED, &kern);
        // The pair is swapped relative to the call above, so both orders are looked up.
        GH_Get_PFR_Kerning(face, g + 1, g, &kern);
        int32_t advance;
        GH_Get_PFR_Advance(face, g, &advance);
    }
    for (int32_t s = 0; s < face->num_fixed_sizes && s < 4; ++s) {
        const GH_Bitmap_Size& strike = face->available_sizes[s];
        // Strike sizes are 26.6 fixed point and are rounded to whole pixels: 800 (12.5 pixels)
        // gives 832 >> 6 = 13.
        GH_Set_Pixel_Sizes(face, uint32_t(strike.x_ppem + 32) >> 6,
                           uint32_t(strike.y_ppem + 32) >> 6);
        for (uint32_t g = 0; g <= n; ++g) GH_Load_Glyph(face, g, GH_LOAD_SBITS_ONLY);
    }
    uint32_t ores, mres;
    GH_Fixed xs, ys;
    GH_Get_PFR_Metrics(face, &ores, &mres, &xs, &ys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GH_Library library = nullptr;
    if (GH_Init_Glyphane(&library) != 0) return 0;
    GH_Face face = nullptr;
    // Stays 1 if the counting open below fails, so face 0 is still tried.
    int32_t faces = 1;
    if (GH_New_Memory_Face(library, data, static_cast<ptrdiff_t>(size), -1, &face) == 0) {
        // Must be read before GH_Done_Face releases the face.
        faces = face->num_faces < 3 ? face->num_faces : 3;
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
