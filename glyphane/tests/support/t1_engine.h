// A library with "psaux", "psnames" (and "pshinter" when asked) and the "type1" driver over a
// counting memory record, and the outline of a loaded glyph as comparable numbers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ghmodules.h"
#include "postscript/pshinter.h"
#include "postscript/t1driver.h"
#include "tests/support/counting_memory.h"

namespace glyphane_test {

// A library over a counting memory record with "psaux", "psnames" and the "type1" driver (or
// the default modules); checks on destruction that nothing stays allocated.
struct T1Engine {
    CountingMemory mem;
    GH_Library lib = nullptr;
    GH_Face face = nullptr;

    // Every default module instead of the PostScript ones.
    struct DefaultModules {};

    explicit T1Engine(DefaultModules) {
        EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0);
        GH_Add_Default_Modules(lib);
    }
    explicit T1Engine(bool with_hinter = false) {
        EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0);
        EXPECT_EQ(GH_Add_Module(lib, &psaux_module_class), 0);
        EXPECT_EQ(GH_Add_Module(lib, &psnames_module_class), 0);
        if (with_hinter) {
            EXPECT_EQ(GH_Add_Module(lib, &pshinter_module_class), 0);
        }
        EXPECT_EQ(GH_Add_Module(lib, &t1_driver_class.root), 0);
    }
    ~T1Engine() {
        if (face) {
            EXPECT_EQ(GH_Done_Face(face), 0);
        }
        EXPECT_EQ(GH_Done_Library(lib), 0);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    GH_Error open(const std::string& path) {
        if (face) GH_Done_Face(face);
        face = nullptr;
        return GH_New_Face(lib, path.c_str(), 0, &face);
    }
    GH_Error open_memory(const std::vector<uint8_t>& data) {
        if (face) GH_Done_Face(face);
        face = nullptr;
        return GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face);
    }
    T1_Face t1() const { return reinterpret_cast<T1_Face>(face); }
    const T1_FontRec& font() const { return t1()->type1; }
    // Index of the glyph with this name, or -1.
    int32_t glyph(const char* name) const {
        for (int32_t i = 0; i < font().num_glyphs; ++i)
            if (std::string(font().glyph_names[i]) == name) return i;
        return -1;
    }
    GH_Error load(int32_t index, uint32_t flags = 0) {
        return GH_Load_Glyph(face, static_cast<uint32_t>(index),
                             flags | GH_LOAD_NO_SCALE | GH_LOAD_NO_HINTING | GH_LOAD_LINEAR_DESIGN);
    }
};

// The slot's outline as its contours of "x y t" triples (t 1 on the curve, 2 a cubic control).
inline std::vector<std::vector<int32_t>> outline_contours(const GH_Outline& outline) {
    std::vector<std::vector<int32_t>> out;
    int first = 0;
    for (int c = 0; c < outline.n_contours; ++c) {
        std::vector<int32_t> contour;
        for (int i = first; i <= outline.contours[c]; ++i) {
            contour.push_back(outline.points[i].x);
            contour.push_back(outline.points[i].y);
            contour.push_back(GH_CURVE_TAG(outline.tags[i]));
        }
        first = outline.contours[c] + 1;
        out.push_back(contour);
    }
    return out;
}

}  // namespace glyphane_test
