// A library with the default modules and a face opened from bytes in memory or from a file,
// both released at the end of the scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "glyphane.h"

namespace glyphane_test {

struct Library {
    GH_Library lib = nullptr;
    Library() { EXPECT_EQ(GH_Init_Glyphane(&lib), 0); }
    ~Library() { GH_Done_Glyphane(lib); }
};

struct Face {
    GH_Face face = nullptr;
    GH_Error error;
    std::vector<uint8_t> data;  // the bytes a memory face reads

    Face(Library& l, std::vector<uint8_t> bytes, int32_t index = 0) : data(std::move(bytes)) {
        error = GH_New_Memory_Face(l.lib, data.data(), static_cast<ptrdiff_t>(data.size()), index,
                                   &face);
    }
    Face(Library& l, const std::string& text, int32_t index = 0)
        : Face(l, std::vector<uint8_t>(text.begin(), text.end()), index) {}
    Face(Library& l, const char* path, int32_t index = 0) {
        error = GH_New_Face(l.lib, path, index, &face);
    }
    ~Face() {
        if (face) GH_Done_Face(face);
    }
};

}  // namespace glyphane_test
