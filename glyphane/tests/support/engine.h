// A library over a counting memory record with the test driver (and optionally the test
// hinter and renderers) registered; checks on destruction that nothing stays allocated.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/counting_memory.h"
#include "tests/support/test_driver.h"

namespace glyphane_test {

// Runs a library on a counting allocator with a test driver and opens faces from a font block held
// in memory; teardown expects the library to close without error and leave no block live. A test
// builds an Engine, may add renderers, then opens faces. The module classes are function-local
// statics, so the pointers given to the library outlast every Engine.
inline const GH_Driver_Class* test_driver_class() {
    static const GH_Driver_Class c =
        make_driver_class("testfont", GH_MODULE_DRIVER_SCALABLE | GH_MODULE_DRIVER_HAS_HINTER);
    return &c;
}

struct Engine {
    CountingMemory mem;
    GH_Library lib = nullptr;
    std::vector<uint8_t> block = font_block();

    explicit Engine(bool with_hinter = false) {
        reset();
        EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0);
        EXPECT_EQ(GH_Add_Module(lib, &test_driver_class()->root), 0);
        if (with_hinter) {
            static const GH_Module_Class hinter = make_hinter_class();
            EXPECT_EQ(GH_Add_Module(lib, &hinter), 0);
        }
    }
    ~Engine() {
        // The library's own blocks are live until this call, so the leak count is read only
        // afterwards.
        EXPECT_EQ(GH_Done_Library(lib), 0);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    void add_renderers() {
        static const GH_Renderer_Class mono = make_renderer_class("mono2");
        static const GH_Renderer_Class gray = make_renderer_class("gray0");
        // ASSERT_EQ returns from the function on failure, which compiles here because the function
        // returns void.
        ASSERT_EQ(GH_Add_Module(lib, &mono.root), 0);
        ASSERT_EQ(GH_Add_Module(lib, &gray.root), 0);
    }
    GH_Error open(GH_Face* face, int32_t index = 0) {
        return GH_New_Memory_Face(lib, block.data(), static_cast<ptrdiff_t>(block.size()), index,
                                  face);
    }
    GH_Face open_ok() {
        GH_Face face = nullptr;
        // A failed open is recorded but does not stop the test, so the caller still receives the
        // handle, null unless open stored one.
        EXPECT_EQ(open(&face), 0);
        return face;
    }
};

}  // namespace glyphane_test
