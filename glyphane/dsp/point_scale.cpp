// Portable point kernel of the glyph loaders and the kernel record's set-up.
#include "dsp/point_scale.h"

#include <cstdlib>

#include "core/ghcalc.h"
#include "suite/cpu.h"

// Scales points in place while growing their bounding box, and selects the AVX2 or portable loop
// for a PointDsp record.
GH_BBox gh_scale_points_c(GH_Vector* points, uint32_t n, GH_Fixed x_scale,
                          GH_Fixed y_scale) noexcept {
    // Inverted limits let the first point set all four edges; n of 0 would return them unchanged.
    GH_BBox box = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (uint32_t k = 0; k < n; ++k) {
        // The AVX2 kernel passes its last one to three points here, so both must round alike.
        const GH_Pos x = gh_mulfix(points[k].x, x_scale), y = gh_mulfix(points[k].y, y_scale);
        points[k] = {x, y};
        box.x_min = x < box.x_min ? x : box.x_min;
        box.x_max = x > box.x_max ? x : box.x_max;
        box.y_min = y < box.y_min ? y : box.y_min;
        box.y_max = y > box.y_max ? y : box.y_max;
    }
    return box;
}

void gh_point_dsp_init(PointDsp* dsp, unsigned cpu_flags) noexcept {
    dsp->scale = gh_scale_points_c;
    if (cpu_flags & suite::kCpuAvx2) dsp->scale = gh_scale_points_avx2;
    if (!dsp->scale) std::abort();  // set above
}
