// Arbitrary bytes as a bare CFF file: the format check, then the load of faces 0 and 1 (bare and
// as if inside an OpenType wrapper), the normalisation, and a walk over what was loaded: SID
// strings, charset and encoding, FDSelect, charstrings and subroutines. The input is copied
// into a buffer of exactly its size so that reads past its end are caught.
#include <cstdint>
#include <vector>

#include "glyphane.h"
#include "postscript/cff.h"
#include "suite/fuzz.h"

namespace {

volatile uint32_t sink;

void walk(CFF_Font* font) {
    const CFF_Font_Dict& d = font->top_font.font_dict;
    for (uint32_t sid : {d.version, d.notice, d.full_name, d.cid_registry, d.cid_ordering}) {
        const char* s = cff_index_get_sid_string(font, sid);
        if (s) sink = sink + static_cast<uint8_t>(s[0]);
    }
    const uint32_t n = font->num_glyphs < 512 ? font->num_glyphs : 512;
    for (uint32_t g = 0; g <= n; ++g) {
        sink = sink + cff_fd_select_get(&font->fd_select, g);
        if (font->charset.sids && g < font->num_glyphs) sink = sink + font->charset.sids[g];
        uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (cff_index_access_element(&font->charstrings_index, g, &bytes, &length) == 0 && bytes) {
            sink = sink + bytes[0] + bytes[length - 1];
            GH_Stream_ReleaseFrame(font->stream, &bytes);
        }
    }
    for (uint32_t i = 0; i < font->num_subfonts; ++i) {
        const CFF_SubFont* sub = font->subfonts[i];
        if (sub->local_subrs_index.count)
            sink = sink + static_cast<uint32_t>(sub->local_subrs[sub->local_subrs_index.count] -
                                                sub->local_subrs[0]);
    }
    if (font->global_subrs)
        sink = sink + static_cast<uint32_t>(font->global_subrs[font->global_subrs_index.count] -
                                            font->global_subrs[0]);
    for (int code = 0; code < 256; ++code) sink = sink + font->encoding.codes[code];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    const std::vector<uint8_t> copy(data, data + size);
    GH_Library library = nullptr;
    if (GH_Init_Glyphane(&library) != 0) return 0;
    for (int32_t face_index : {-1, 0, 1}) {
        for (bool pure : {true, false}) {
            GH_StreamRec stream{};
            GH_Stream_OpenMemory(&stream, copy.data(), static_cast<uint32_t>(size));
            stream.memory = library->memory;
            CFF_Font font{};
            if (cff_font_load(library, &stream, face_index, &font, pure) == 0 && face_index >= 0 &&
                cff_font_normalize(&font, pure, 1000) == 0)
                walk(&font);
            cff_font_done(&font);
        }
    }
    GH_Done_Glyphane(library);
    return 0;
}
