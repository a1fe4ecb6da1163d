// The 4096x4096 RGBA8 image of the benchmarks: gradients with a little noise and an alpha
// channel that is nearly constant, as photographs with a mask look to the filters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/png_builder.h"

namespace pngbench {

inline const pngtest::Image& bench_image() {
    static const pngtest::Image img = [] {
        pngtest::Image im;
        im.width = im.height = 4096;
        im.color = 6;
        im.rows.resize(size_t(4096) * 4096 * 4);
        uint32_t noise = 1;
        for (size_t y = 0; y < 4096; ++y) {
            for (size_t x = 0; x < 4096; ++x) {
                noise = noise * 1103515245u + 12345u;
                uint8_t* p = im.rows.data() + (y * 4096 + x) * 4;
                p[0] = uint8_t(x / 16 + ((noise >> 16) & 7));
                p[1] = uint8_t(y / 16);
                p[2] = uint8_t((x + y) / 32 + ((noise >> 20) & 3));
                p[3] = uint8_t(255 - ((noise >> 24) & 1));
            }
        }
        return im;
    }();
    return img;
}

}  // namespace pngbench
