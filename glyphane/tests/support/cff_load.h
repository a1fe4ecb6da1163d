// A CFF font loaded from bytes in memory at a given position, over a counting memory record
// with the glyph-name module registered; released and checked for leaks when it goes.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "postscript/cff.h"
#include "postscript/psnames.h"
#include "tests/support/counting_memory.h"

namespace glyphane_test {

struct CffLoad {
    CountingMemory mem;
    GH_Library lib = nullptr;
    GH_StreamRec stream{};
    std::vector<uint8_t> data;
    CFF_Font font{};
    GH_Error error = 0;

    // base: stream position of the CFF data; pure: a bare CFF file.
    explicit CffLoad(std::vector<uint8_t> bytes, int32_t face_index = 0, bool pure = true,
                     uint32_t base = 0, long fail_at = -1)
        : data(std::move(bytes)) {
        EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0);
        EXPECT_EQ(GH_Add_Module(lib, &psnames_module_class), 0);
        GH_Stream_OpenMemory(&stream, data.data(), static_cast<uint32_t>(data.size()));
        stream.memory = lib->memory;
        EXPECT_EQ(GH_Stream_Seek(&stream, base), 0);
        mem.allocations = 0;
        mem.fail_at = fail_at;
        error = cff_font_load(lib, &stream, face_index, &font, pure);
        mem.fail_at = -1;
    }
    ~CffLoad() {
        cff_font_done(&font);
        EXPECT_EQ(GH_Done_Library(lib), 0);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    const char* sid(uint32_t s) { return cff_index_get_sid_string(&font, s); }
};

}  // namespace glyphane_test
