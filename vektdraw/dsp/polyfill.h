// Scan-line polygon fill: where the edges cross one scan line (16.16 fixed point), their order,
// and the pixels of the span between two crossings.
#pragma once

#include <cstdint>

namespace vektdraw {

// Appends to ints (room for n values) the crossings of the closed polygon (vx, vy, n) with scan
// line y, unsorted, and returns their count. An edge counts from its upper end down to, but not
// including, its lower end; on the last scan line maxy, edges ending there count as well.
// Horizontal edges never count. The crossing of the edge (x1, y1)-(x2, y2) is
//   ((65536 * (y - y1)) / (y2 - y1)) * (x2 - x1) + 65536 * x1
// with the division truncated first, in 64-bit arithmetic: the result lies between the edge's
// two x values and so fits 32 bits, while the products need up to 48.
int poly_crossings(const int16_t* vx, const int16_t* vy, int n, int y, int maxy,
                   int32_t* ints) noexcept;

// Sorts crossings ascending.
void poly_sort(int32_t* ints, int count) noexcept;

// First and last pixel of the span between the crossings a <= b: each end is moved one
// 1/65536 inwards and rounded to the nearest pixel, halves up. 64-bit, since b - 1 leaves the
// 32-bit range at x = -32768.
inline int span_first(int32_t a) noexcept {
    const int64_t v = int64_t{a} + 1;
    return static_cast<int>((v >> 16) + ((v & 0x8000) >> 15));
}
inline int span_last(int32_t b) noexcept {
    const int64_t v = int64_t{b} - 1;
    return static_cast<int>((v >> 16) + ((v & 0x8000) >> 15));
}

}  // namespace vektdraw
