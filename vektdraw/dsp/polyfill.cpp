// Edge crossings of a scan line and their sort.
#include "dsp/polyfill.h"

#include <algorithm>

namespace vektdraw {

int poly_crossings(const int16_t* vx, const int16_t* vy, int n, int y, int maxy,
                   int32_t* ints) noexcept {
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const int prev = i ? i - 1 : n - 1;
        int x1, y1, x2, y2;
        if (vy[prev] < vy[i]) {
            x1 = vx[prev], y1 = vy[prev], x2 = vx[i], y2 = vy[i];
        } else if (vy[prev] > vy[i]) {
            x1 = vx[i], y1 = vy[i], x2 = vx[prev], y2 = vy[prev];
        } else {
            continue;
        }
        if ((y >= y1 && y < y2) || (y == maxy && y > y1 && y <= y2)) {
            const int64_t frac = (int64_t{65536} * (y - y1)) / (y2 - y1);
            ints[count++] = static_cast<int32_t>(frac * (x2 - x1) + int64_t{65536} * x1);
        }
    }
    return count;
}

void poly_sort(int32_t* ints, int count) noexcept {
    // Almost every scan line has two or four crossings: insertion sort is quickest there.
    if (count > 16) {
        std::sort(ints, ints + count);
        return;
    }
    for (int i = 1; i < count; ++i) {
        const int32_t v = ints[i];
        int j = i;
        for (; j > 0 && ints[j - 1] > v; --j) ints[j] = ints[j - 1];
        ints[j] = v;
    }
}

}  // namespace vektdraw
