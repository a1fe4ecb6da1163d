// Portable box of outline points and the kernel's selection.
#include "dsp/points_box.h"

#include "suite/cpu.h"

// Two points a step in separate minima and maxima: shorter chains of dependent compares than
// one running box.
GH_BBox gh_points_box_c(const GH_Vector* p, int n) noexcept {
    GH_Pos x_min = p[0].x, x_max = x_min, y_min = p[0].y, y_max = y_min;
    GH_Pos x_min2 = x_min, x_max2 = x_max, y_min2 = y_min, y_max2 = y_max;
    int i = 1;
    for (; i + 1 < n; i += 2) {
        const GH_Vector a = p[i], b = p[i + 1];
        x_min = a.x < x_min ? a.x : x_min;
        x_max = a.x > x_max ? a.x : x_max;
        y_min = a.y < y_min ? a.y : y_min;
        y_max = a.y > y_max ? a.y : y_max;
        x_min2 = b.x < x_min2 ? b.x : x_min2;
        x_max2 = b.x > x_max2 ? b.x : x_max2;
        y_min2 = b.y < y_min2 ? b.y : y_min2;
        y_max2 = b.y > y_max2 ? b.y : y_max2;
    }
    if (i < n) {
        x_min2 = p[i].x < x_min2 ? p[i].x : x_min2;
        x_max2 = p[i].x > x_max2 ? p[i].x : x_max2;
        y_min2 = p[i].y < y_min2 ? p[i].y : y_min2;
        y_max2 = p[i].y > y_max2 ? p[i].y : y_max2;
    }
    return {x_min < x_min2 ? x_min : x_min2, y_min < y_min2 ? y_min : y_min2,
            x_max > x_max2 ? x_max : x_max2, y_max > y_max2 ? y_max : y_max2};
}

PointsBoxFn gh_points_box_select(unsigned cpu_flags) noexcept {
    if (cpu_flags & suite::kCpuSse41) return gh_points_box_sse41;
    return gh_points_box_c;
}
