// Point kernel of the glyph loaders: outline points in font units scaled to 26.6 pixels, with
// the control box of the result, in one pass. A kernel is a leaf: no allocation, no error, no
// jump.
#pragma once

#include <cstdint>

#include "glyphane.h"

// Replaces each of the n > 0 points by (GH_MulFix(x, x_scale), GH_MulFix(y, y_scale)) and
// returns the control box of the scaled points.
using PointScaleFn = GH_BBox (*)(GH_Vector* points, uint32_t n, GH_Fixed x_scale,
                                 GH_Fixed y_scale) noexcept;

// Kernels of the glyph loaders, filled once per driver.
struct PointDsp {
    PointScaleFn scale;
};

// Fills dsp: the portable kernel first, then the fastest variant the CPU flags allow.
void gh_point_dsp_init(PointDsp* dsp, unsigned cpu_flags) noexcept;

// Portable kernel: the oracle of the others.
GH_BBox gh_scale_points_c(GH_Vector* points, uint32_t n, GH_Fixed x_scale,
                          GH_Fixed y_scale) noexcept;
// AVX2 kernel, four points per step.
GH_BBox gh_scale_points_avx2(GH_Vector* points, uint32_t n, GH_Fixed x_scale,
                             GH_Fixed y_scale) noexcept;
