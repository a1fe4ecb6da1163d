// Arbitrary bytes as a bare CFF file or an OpenType CFF font opened by the "cff" driver: every
// face, its names, charmaps and CID services, and glyphs loaded unscaled, unhinted, hinted at
// two sizes, without recursion and as advances only. The input is copied into a buffer of
// exactly its size so that reads past its end are caught.
#include <cstdint>
#include <vector>

#include "glyphane.h"
#include "glyphane_formats.h"
#include "suite/fuzz.h"

namespace {

volatile uint32_t sink;

void exercise(GH_Face face) {
    char name[32];
    uint8_t is_cid = 0;
    GH_Get_CID_Is_Internally_CID_Keyed(face, &is_cid);
    const char *registry = nullptr, *ordering = nullptr;
    int32_t supplement = 0;
    GH_Get_CID_Registry_Ordering_Supplement(face, &registry, &ordering, &supplement);
    PS_FontInfoRec info;
    GH_Get_PS_Font_Info(face, &info);
    sink = sink + (GH_Get_Postscript_Name(face) != nullptr);
    uint32_t gindex = 0;
    for (int c = 0; c < face->num_charmaps; ++c) {
        GH_Set_Charmap(face, face->charmaps[c]);
        uint32_t code = GH_Get_First_Char(face, &gindex);
        for (int i = 0; i < 16 && gindex; ++i) code = GH_Get_Next_Char(face, code, &gindex);
    }
    const uint32_t flags[] = {GH_LOAD_NO_SCALE,
                              GH_LOAD_NO_HINTING,
                              GH_LOAD_DEFAULT,
                              GH_LOAD_NO_RECURSE,
                              GH_LOAD_TARGET_MONO | GH_LOAD_RENDER,
                              GH_LOAD_VERTICAL_LAYOUT | GH_LOAD_NO_HINTING};
    const uint32_t n = face->num_glyphs < 40 ? static_cast<uint32_t>(face->num_glyphs) : 40;
    for (uint32_t ppem : {9u, 23u}) {
        if (GH_Set_Pixel_Sizes(face, 0, ppem)) return;
        for (uint32_t g = 0; g <= n; ++g) {
            if (GH_Load_Glyph(face, g, flags[g % (sizeof flags / sizeof flags[0])]) == 0)
                sink = sink + static_cast<uint32_t>(face->glyph->outline.n_points);
            GH_Get_Glyph_Name(face, g, name, sizeof name);
            uint32_t cid = 0;
            GH_Get_CID_From_Glyph_Index(face, g, &cid);
        }
    }
    GH_Fixed advances[8];
    GH_Get_Advances(face, 0, n < 8 ? n : 8, GH_LOAD_NO_SCALE, advances);
    GH_Vector kern;
    GH_Get_Kerning(face, 1, 2, GH_KERNING_DEFAULT, &kern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> copy(data, data + size);
    GH_Library library = nullptr;
    if (GH_Init_Glyphane(&library) != 0) return 0;
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(library, copy.data(), static_cast<ptrdiff_t>(copy.size()), -1, &face) ==
        0) {
        const int32_t faces = face->num_faces < 3 ? face->num_faces : 3;
        GH_Done_Face(face);
        for (int32_t i = 0; i < faces; ++i) {
            if (GH_New_Memory_Face(library, copy.data(), static_cast<ptrdiff_t>(copy.size()), i,
                                   &face) != 0)
                continue;
            exercise(face);
            GH_Done_Face(face);
        }
    }
    GH_Done_Glyphane(library);
    return 0;
}
