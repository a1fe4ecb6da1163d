// Arbitrary bytes as a gzip and as a compress (.Z) file: open each stream the input allows and
// read it in pieces, forward and backward, to its end (bounded).
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "glyphane.h"
#include "suite/fuzz.h"

namespace {

void exercise(GH_Stream stream) {
    std::vector<uint8_t> buf(1500);
    uint32_t pos = 0;
    // At most 1 MiB of output, then a few reads behind it.
    for (int i = 0; i < 700; ++i) {
        const uint32_t n = stream->read
                               ? stream->read(stream, pos, buf.data(), uint32_t(buf.size()))
                               : (pos < stream->size ? stream->size - pos : 0);
        if (n < buf.size()) break;
        pos += n;
    }
    for (uint32_t back : {pos / 2, 1u, 0u}) {
        if (stream->read) stream->read(stream, back, buf.data(), 100);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GH_Library library = nullptr;
    if (GH_Init_Glyphane(&library) != 0) return 0;
    GH_StreamRec source{};
    GH_Stream_OpenMemory(&source, data, static_cast<uint32_t>(size));
    source.memory = library->memory;
    GH_StreamRec stream{};
    if (GH_Stream_OpenGzip(&stream, &source) == 0) {
        exercise(&stream);
        GH_Stream_Close(&stream);
    }
    if (GH_Stream_OpenLZW(&stream, &source) == 0) {
        exercise(&stream);
        GH_Stream_Close(&stream);
    }
    GH_Done_Glyphane(library);
    return 0;
}
