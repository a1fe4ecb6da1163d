// Arbitrary bytes as a variable TrueType font: describe the axes, set design and normalised
// coordinates (the axis ends, the defaults, points between), and load glyphs unscaled and
// hinted at each, so that 'fvar', 'avar', 'gvar' and 'cvar' are read from hostile data.
#include <cstdint>
#include <vector>

#include "glyphane.h"
#include "glyphane_formats.h"
#include "suite/fuzz.h"

namespace {

void load_some(GH_Face face) {
    const int32_t n = face->num_glyphs < 24 ? face->num_glyphs : 24;
    for (int32_t g = 0; g < n; ++g) {
        GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_SCALE);
        GH_Load_Glyph(face, static_cast<uint32_t>(g), g & 1 ? GH_LOAD_DEFAULT : GH_LOAD_PEDANTIC);
    }
}

void exercise(GH_Face face) {
    if (GH_Set_Pixel_Sizes(face, 0, 14) != 0) return;
    GH_MM_Var* mm = nullptr;
    if (GH_Get_MM_Var(face, &mm) != 0) return;
    const uint32_t axes = mm->num_axis < 16 ? mm->num_axis : 16;
    std::vector<GH_Fixed> design(mm->num_axis), blend(mm->num_axis);
    for (int pass = 0; pass < 4; ++pass) {
        for (uint32_t i = 0; i < mm->num_axis; ++i) {
            const GH_Var_Axis& a = mm->axis[i];
            const GH_Fixed pick[4] = {a.minimum, a.maximum, a.def,
                                      static_cast<GH_Fixed>((int64_t{a.def} + a.maximum) / 2)};
            design[i] = pick[(pass + static_cast<int>(i)) % 4];
            blend[i] = (pass & 1 ? -0x10000 : 0x6000) * (i < axes ? 1 : 0);
        }
        GH_Set_Var_Design_Coordinates(face, mm->num_axis, design.data());
        load_some(face);
        GH_Set_MM_Blend_Coordinates(face, mm->num_axis, blend.data());
        load_some(face);
    }
    face->memory->free(face->memory, mm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GH_Library library = nullptr;
    if (GH_Init_Glyphane(&library) != 0) return 0;
    // An exact-size copy: reads past the end are caught.
    std::vector<uint8_t> bytes(data, data + size);
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(library, bytes.data(), static_cast<ptrdiff_t>(bytes.size()), 0, &face) ==
        0) {
        exercise(face);
        GH_Done_Face(face);
    }
    GH_Done_Glyphane(library);
    return 0;
}
