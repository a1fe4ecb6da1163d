// The CFF load of NotoSansCJK-Regular face 0 (a CID-keyed font with a 15 MB 'CFF ' table of
// 65535 glyphs and 19 Font DICTs) beside the SFNT load of the same face. Charstrings stay in the
// stream, so the CFF load reads offsets, dictionaries, the charset and FDSelect only.
#include <benchmark/benchmark.h>

#include <vector>

#include "postscript/cff.h"
#include "postscript/psnames.h"
#include "suite/test_support.h"
#include "tests/support/sfnt_driver.h"

namespace {

// Times two stages of opening one large font from memory. SfntLibrary reads the file and registers
// the modules before any timing, and its open() makes a face. The first benchmark opens and closes
// a face per iteration, while the second opens one face, finds the 'CFF ' table once, and repeats
// only the CFF load and release from that offset.
const char* const kFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

struct SfntLibrary {
    GH_Library lib = nullptr;
    // Faces are opened over this buffer, so it must outlive them; the destructor body closes the
    // library before members are destroyed.
    std::vector<uint8_t> data = suite::test::read_file(kFont);
    SfntLibrary() {
        GH_New_Library(GH_New_Memory(), &lib);
        GH_Add_Module(lib, &sfnt_module_class);
        GH_Add_Module(lib, &psnames_module_class);
        GH_Add_Module(lib, glyphane_test::sfnt_only_driver_class());
    }
    ~SfntLibrary() {
        // Fetched first, because lib is gone after GH_Done_Library; the memory goes last, as the
        // library was built on it.
        GH_Memory memory = lib->memory;
        GH_Done_Library(lib);
        GH_Done_Memory(memory);
    }
    // Null on failure: the error code is dropped and callers test the pointer.
    GH_Face open() {
        GH_Face face = nullptr;
        GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face);
        return face;
    }
};

void BM_SfntLoadNotoCjk(benchmark::State& state) {
    SfntLibrary s;
    for (auto _ : state) {
        GH_Face face = s.open();
        if (!face) {
            state.SkipWithError("cannot open the font");
            return;
        }
        GH_Done_Face(face);
    }
}
BENCHMARK(BM_SfntLoadNotoCjk)->Unit(benchmark::kMicrosecond);

void BM_CffLoadNotoCjk(benchmark::State& state) {
    SfntLibrary s;
    GH_Face face = s.open();
    if (!face) {
        state.SkipWithError("cannot open the font");
        return;
    }
    auto* tt = reinterpret_cast<TT_Face>(face);
    uint32_t length = 0, offset = 0;
    // After a successful goto_table the stream stands at the table, so its position is the offset
    // to return to.
    if (tt->goto_table(tt, GH_MAKE_TAG('C', 'F', 'F', ' '), face->stream, &length) == 0)
        offset = GH_Stream_Pos(face->stream);
    uint32_t glyphs = 0;
    for (auto _ : state) {
        // Loading moves the stream, so each pass goes back to the table first.
        GH_Stream_Seek(face->stream, offset);
        CFF_Font font{};
        // Normalising runs only after a successful load; a failure of either still releases font
        // below.
        if (cff_font_load(s.lib, face->stream, 0, &font, false) ||
            cff_font_normalize(&font, false, tt->header.unitsPerEm)) {
            state.SkipWithError("cannot load the CFF table");
            cff_font_done(&font);
            break;
        }
        glyphs = font.num_glyphs;
        cff_font_done(&font);
    }
    state.counters["glyphs"] = glyphs;
    state.counters["table_MB"] = length / 1e6;
    GH_Done_Face(face);
}
BENCHMARK(BM_CffLoadNotoCjk)->Unit(benchmark::kMicrosecond);

}  // namespace
