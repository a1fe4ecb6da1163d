// Arbitrary bytes as a Type 1 font (PFA or PFB), opened by the "type1" driver from memory: its
// font values, charmaps, advances and multiple-master calls; every glyph loaded unhinted, with
// seac composed and as subglyphs, then hinted at one size in gray and mono. Bytes after a line
// "%%AttachMetrics" are attached as an AFM or PFM file, and the kerning and track kerning they
// give are asked for.
#include <cstdint>
#include <cstring>

#include "core/ghmodules.h"
#include "fuzz_library.h"
#include "glyphane.h"
#include "glyphane_formats.h"
#include "postscript/t1driver.h"
#include "suite/fuzz.h"

namespace {

constexpr char kMarker[] = "\n%%AttachMetrics\n";

// The size of the font part: up to the marker, or everything.
size_t font_size(const uint8_t* data, size_t size) {
    const size_t len = sizeof kMarker - 1;
    for (size_t i = 0; i + len <= size; ++i)
        if (std::memcmp(data + i, kMarker, len) == 0) return i;
    return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzLibrary fuzz({&psaux_module_class, &psnames_module_class, &pshinter_module_class,
                      &t1_driver_class.root});
    if (!fuzz.library) return 0;
    GH_Library library = fuzz.library;
    const size_t font = font_size(data, size);
    GH_Face face = nullptr;
    if (GH_New_Memory_Face(library, data, static_cast<ptrdiff_t>(font), 0, &face) == 0) {
        const int32_t n = face->num_glyphs < 4096 ? face->num_glyphs : 4096;
        uint8_t value[256];
        for (PS_Dict_Key key = 0; key <= 46; ++key)
            for (uint32_t idx = 0; idx < 4; ++idx)
                GH_Get_PS_Font_Value(face, key, idx, value, sizeof value);
        for (int32_t c = 0; c < face->num_charmaps; ++c) {
            if (GH_Set_Charmap(face, face->charmaps[c]) != 0) continue;
            uint32_t gindex = 0;
            uint32_t code = GH_Get_First_Char(face, &gindex);
            for (int i = 0; gindex && i < 512; ++i) code = GH_Get_Next_Char(face, code, &gindex);
        }
        GH_Fixed advances[64];
        GH_Get_Advances(face, 0, static_cast<uint32_t>(n < 64 ? n : 64), GH_LOAD_NO_SCALE,
                        advances);
        GH_MM_Var* var = nullptr;
        if (GH_Get_MM_Var(face, &var) == 0) {
            int32_t design[4] = {-0x7FFFFFFF, 0x7FFFFFFF, 550, 0};
            GH_Set_MM_Design_Coordinates(face, var->num_axis, design);
            GH_Fixed blend[4] = {0x4000, 0x10000, -1, 0x20000};
            GH_Set_MM_Blend_Coordinates(face, var->num_axis, blend);
            gh_mem_free(face->memory, var);
        }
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
        const size_t skip = font + sizeof kMarker - 1;
        if (skip <= size) {
            GH_Open_Args args{};
            args.flags = GH_OPEN_MEMORY;
            args.memory_base = data + skip;
            args.memory_size = static_cast<ptrdiff_t>(size - skip);
            if (GH_Attach_Stream(face, &args) == 0) {
                GH_Vector kerning;
                for (int32_t g = 0; g < n && g < 64; ++g)
                    GH_Get_Kerning(face, static_cast<uint32_t>(g), static_cast<uint32_t>(g + 1),
                                   GH_KERNING_UNSCALED, &kerning);
                GH_Fixed track;
                for (int32_t degree = -3; degree <= 3; ++degree)
                    GH_Get_Track_Kerning(face, 12 << 16, degree, &track);
            }
        }
        GH_Done_Face(face);
    }
    return 0;
}
