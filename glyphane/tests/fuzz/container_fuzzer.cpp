// Arbitrary bytes as a Mac container (MacBinary file or bare resource fork): open the face at
// several indices, and walk the fork's header and 'sfnt' and 'POST' resources directly.
#include <cstdint>
#include <initializer_list>

#include "core/ghobjs.h"
#include "suite/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GH_Library library = nullptr;
    if (GH_Init_Glyphane(&library) != 0) return 0;
    for (int32_t index : {-1, 0, 1, 4}) {
        GH_Face face = nullptr;
        if (GH_New_Memory_Face(library, data, static_cast<ptrdiff_t>(size), index, &face) == 0 &&
            face) {
            if (face->num_glyphs > 0) GH_Load_Glyph(face, 0, GH_LOAD_NO_SCALE);
            GH_Done_Face(face);
        }
    }
    GH_StreamRec stream{};
    GH_Stream_OpenMemory(&stream, data, static_cast<uint32_t>(size));
    stream.memory = library->memory;
    int32_t map = 0, base = 0;
    if (GH_Raccess_Get_HeaderInfo(library, &stream, 0, &map, &base) == 0) {
        for (uint32_t tag : {GH_MAKE_TAG('s', 'f', 'n', 't'), GH_MAKE_TAG('P', 'O', 'S', 'T')}) {
            int32_t* offsets = nullptr;
            int32_t count = 0;
            GH_Raccess_Get_DataOffsets(library, &stream, map, base, tag, &offsets, &count);
            gh_mem_free(library->memory, offsets);
        }
    }
    GH_Done_Glyphane(library);
    return 0;
}
