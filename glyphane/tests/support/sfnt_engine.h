// A library over a counting memory record with the SFNT module and the SFNT-only test driver,
// checked for leaks when it goes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/counting_memory.h"
#include "tests/support/sfnt_driver.h"

namespace glyphane_test {

// A library over a counting memory record with the SFNT module and the SFNT-only driver.
struct SfntEngine {
    CountingMemory mem;
    GH_Library lib = nullptr;
    SfntEngine() {
        EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0);
        EXPECT_EQ(GH_Add_Module(lib, &sfnt_module_class), 0);
        EXPECT_EQ(GH_Add_Module(lib, sfnt_only_driver_class()), 0);
    }
    ~SfntEngine() {
        EXPECT_EQ(GH_Done_Library(lib), 0);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
};

// A memory face keeps pointing into its block: the block lives with the result.
struct Opened {
    GH_Error error;
    GH_Face face;
    std::shared_ptr<std::vector<uint8_t>> block;
};

inline Opened open_block(SfntEngine& e, std::vector<uint8_t> font, int32_t index = 0) {
    auto block = std::make_shared<std::vector<uint8_t>>(std::move(font));
    GH_Face face = nullptr;
    const GH_Error error = GH_New_Memory_Face(e.lib, block->data(),
                                              static_cast<ptrdiff_t>(block->size()), index, &face);
    return {error, face, block};
}

}  // namespace glyphane_test
