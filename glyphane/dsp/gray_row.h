// Row kernel of the anti-aliasing rasterizer's dense cells: the gray levels of one pixel row
// from the cover and area each cell of it accumulated. A kernel is a leaf: no allocation, no
// error, no jump.
#pragma once

#include <cstddef>
#include <cstdint>

// The gray level of a pixel whose accumulated area (its cover times 512 less its cell's area)
// is `area`: a full pixel is 256 * 512 units, a level counts 1/256 pixel.
inline uint8_t gh_gray_level(int64_t area, bool even_odd) {
    int64_t level = area >> 9;
    if (level < 0) level = -level;
    if (even_odd) {
        level &= 511;
        if (level > 256)
            level = 512 - level;
        else if (level == 256)
            level = 255;
    } else if (level > 255) {
        level = 255;
    }
    return static_cast<uint8_t>(level);
}

// Pixel i of the row gets the running cover (start plus cover[0..i]) times 512 minus area[i],
// in 1/256 pixel (an arithmetic shift by 9), made absolute and folded by the fill rule: clamped
// to 255 for non-zero winding; for even-odd taken modulo 512, mirrored above 256, 256 as 255.
// A non-zero level is stored into out[i]; a zero level leaves out[i] as it is.
using GrayRowFn = void (*)(const int32_t* cover, const int32_t* area, int count, int64_t start,
                           bool even_odd, uint8_t* out) noexcept;

// Largest |v[i]| of n values (0 for none), as unsigned.
using GrayPeakFn = uint32_t (*)(const int32_t* v, size_t n) noexcept;

// Kernels of the rasterizer, filled once per raster object.
struct GrayDsp {
    GrayPeakFn peak;
    // Exact for any cell values (64-bit sums).
    GrayRowFn row_exact;
    // Needs |start| plus the sum of |cover[i]| times 512, plus any |area[i]|, below 2^30 (its
    // sums are 32-bit); the caller checks that bound and else takes row_exact.
    GrayRowFn row_bounded;
};

// The bound row_bounded needs.
constexpr int64_t kGrayRowBound = int64_t{1} << 30;

// Fills dsp: the portable kernel first, then the fastest variant the CPU flags allow.
void gh_gray_dsp_init(GrayDsp* dsp, unsigned cpu_flags) noexcept;

// Portable kernel: the oracle of the others.
void gh_gray_row_c(const int32_t* cover, const int32_t* area, int count, int64_t start,
                   bool even_odd, uint8_t* out) noexcept;
uint32_t gh_gray_peak_c(const int32_t* v, size_t n) noexcept;
// SSE4.1 kernels, four values per step.
uint32_t gh_gray_peak_sse41(const int32_t* v, size_t n) noexcept;
void gh_gray_row_sse41(const int32_t* cover, const int32_t* area, int count, int64_t start,
                       bool even_odd, uint8_t* out) noexcept;
