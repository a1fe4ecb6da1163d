// Libraries with the built-in modules (on the default memory record, or on a counting one that
// checks on destruction that nothing stays allocated) and faces opened from bytes in memory.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "glyphane.h"
#include "tests/support/counting_memory.h"

namespace glyphane_test {

struct DefaultLibrary {
    GH_Library lib = nullptr;
    DefaultLibrary() { EXPECT_EQ(GH_Init_Glyphane(&lib), 0); }
    ~DefaultLibrary() { GH_Done_Glyphane(lib); }
};

struct CountedLibrary {
    CountingMemory mem;
    GH_Library lib = nullptr;
    CountedLibrary() {
        EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0);
        GH_Add_Default_Modules(lib);
    }
    ~CountedLibrary() {
        EXPECT_EQ(GH_Done_Library(lib), 0);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
};

struct MemoryFace {
    std::vector<uint8_t> data;
    GH_Face face = nullptr;
    GH_Error error = 0;
    MemoryFace(GH_Library lib, std::vector<uint8_t> bytes, int32_t index = 0)
        : data(std::move(bytes)) {
        error =
            GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), index, &face);
    }
    ~MemoryFace() {
        if (face) GH_Done_Face(face);
    }
    MemoryFace(const MemoryFace&) = delete;
    MemoryFace& operator=(const MemoryFace&) = delete;
};

}  // namespace glyphane_test
