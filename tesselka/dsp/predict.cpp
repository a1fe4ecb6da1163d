// Predictor kernels. The 8-bit routines have straight-line paths for three and four samples per
// pixel; the others are plain loops over the stride, which the compiler unrolls.
#include "dsp/predict.h"

#include <cstring>

namespace tesselka {

namespace {

// Runs upward so that row[k - s] is already a finished sum when it is added. The cast wraps at the
// width of T: in 8 bits, 250 followed by a difference of 10 gives 4.
template <typename T>
void acc(T* row, size_t n, size_t s) noexcept {
    for (size_t k = s; k < n; ++k) row[k] = static_cast<T>(row[k] + row[k - s]);
}

template <typename T>
void diff(T* row, size_t n, size_t s) noexcept {
    // Goes downward so that row[k - s] still holds its original value when subtracted. A row with
    // n <= s is left untouched.
    for (size_t k = n; k-- > s;) row[k] = static_cast<T>(row[k] - row[k - s]);
}

}  // namespace

void hor_acc8(uint8_t* row, size_t n, size_t s) noexcept {
    // The paths below read the first s samples unconditionally, so shorter rows must leave here.
    if (n <= s) return;
    if (s == 3) {
        unsigned r = row[0], g = row[1], b = row[2];
        for (size_t k = 3; k + 2 < n; k += 3) {
            r += row[k];
            g += row[k + 1];
            b += row[k + 2];
            row[k] = static_cast<uint8_t>(r);
            row[k + 1] = static_cast<uint8_t>(g);
            row[k + 2] = static_cast<uint8_t>(b);
        }
        // Samples of a last incomplete pixel: with n = 8 the loop above ends after index 5 and
        // this one handles 6 and 7.
        for (size_t k = n - n % 3; k < n && k >= 3; ++k)
            row[k] = static_cast<uint8_t>(row[k] + row[k - 3]);
    } else if (s == 4) {
        unsigned r = row[0], g = row[1], b = row[2], a = row[3];
        for (size_t k = 4; k + 3 < n; k += 4) {
            r += row[k];
            g += row[k + 1];
            b += row[k + 2];
            a += row[k + 3];
            row[k] = static_cast<uint8_t>(r);
            row[k + 1] = static_cast<uint8_t>(g);
            row[k + 2] = static_cast<uint8_t>(b);
            row[k + 3] = static_cast<uint8_t>(a);
        }
        for (size_t k = n - n % 4; k < n && k >= 4; ++k)
            row[k] = static_cast<uint8_t>(row[k] + row[k - 4]);
    } else {
        acc(row, n, s);
    }
}

void hor_acc16(uint16_t* row, size_t n, size_t s) noexcept {
    acc(row, n, s);
}

void hor_acc32(uint32_t* row, size_t n, size_t s) noexcept {
    acc(row, n, s);
}

void hor_diff8(uint8_t* row, size_t n, size_t s) noexcept {
    diff(row, n, s);
}

void hor_diff16(uint16_t* row, size_t n, size_t s) noexcept {
    diff(row, n, s);
}

void hor_diff32(uint32_t* row, size_t n, size_t s) noexcept {
    diff(row, n, s);
}

void fp_diff(uint8_t* row, size_t w, size_t b, size_t s, uint8_t* scratch) noexcept {
    const size_t n = w * b;
    memcpy(scratch, row, n);
    for (size_t p = 0; p < b; ++p) {
        uint8_t* plane = row + p * w;
        // Plane p takes byte b - 1 - p of each little-endian value: with w = 2 and b = 4, plane 0
        // gets scratch[3] and scratch[7].
        const uint8_t* src = scratch + (b - 1 - p);
        for (size_t i = 0; i < w; ++i) plane[i] = src[i * b];
    }
    diff(row, n, s);
}

void fp_acc(uint8_t* row, size_t w, size_t b, size_t s, uint8_t* scratch) noexcept {
    const size_t n = w * b;
    // The differences run on across plane boundaries, so the whole row must be summed before its
    // bytes are regrouped into values.
    acc(row, n, s);
    memcpy(scratch, row, n);
    for (size_t i = 0; i < w; ++i) {
        uint8_t* value = row + i * b;
        for (size_t byte = 0; byte < b; ++byte) value[byte] = scratch[(b - 1 - byte) * w + i];
    }
}

}  // namespace tesselka
