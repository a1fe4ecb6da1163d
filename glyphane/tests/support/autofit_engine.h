// A library with the default modules over a counting memory record and one file face, for the
// automatic hinter's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/afglobal.h"
#include "tests/support/counting_memory.h"

namespace glyphane_test {

// A library with the default modules over a counting memory record, and one file face.
struct FileEngine {
    CountingMemory mem;
    GH_Library lib = nullptr;
    GH_Face face = nullptr;
    explicit FileEngine(const std::string& path, uint32_t fallback = 2) {
        EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0);
        GH_Add_Default_Modules(lib);
        EXPECT_EQ(GH_Property_Set(lib, "autofitter", "fallback-script", &fallback), 0);
        EXPECT_EQ(GH_New_Face(lib, path.c_str(), 0, &face), 0) << path;
    }
    ~FileEngine() {
        if (face) GH_Done_Face(face);
        EXPECT_EQ(GH_Done_Library(lib), 0);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    uint8_t* map() {
        GH_Prop_GlyphToScriptMap prop = {face, nullptr};
        EXPECT_EQ(GH_Property_Get(lib, "autofitter", "glyph-to-script-map", &prop), 0);
        return prop.map;
    }
    // The hints of the module's loader: those of the last glyph it hinted.
    AF_GlyphHints hints() {
        return &reinterpret_cast<AF_Module>(GH_Get_Module(lib, "autofitter"))->loader.hints;
    }
    uint32_t glyph(uint32_t charcode) { return GH_Get_Char_Index(face, charcode); }
};

}  // namespace glyphane_test
