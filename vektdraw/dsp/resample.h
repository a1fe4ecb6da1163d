// Pixel loops of the surface transforms: rotation by inverse mapping, zoom over step tables,
// block-average shrink and quarter turns. Leaves: planes and 16.16 positions in, no allocation.
// Positions are 64-bit, so no source or destination size overflows them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vektdraw {

// Rows of pixels: w x h of bpp bytes each (1 or 4), rows pitch bytes apart.
struct Plane {
    uint8_t* pixels;
    ptrdiff_t pitch;
    int w, h, bpp;
};

// Byte-wise bilinear blend of four 32-bit pixels: c00 and c01 side by side, c10 and c11 the
// row below, ex and ey the 16-bit fractions towards c01 and towards the row below. Per byte
//   t1 = ((c01 - c00) * ex >> 16) + c00,  t2 = ((c11 - c10) * ex >> 16) + c10  (mod 256)
//   result = ((t2 - t1) * ey >> 16) + t1, with arithmetic shifts.
uint32_t bilinear_rgba(uint32_t c00, uint32_t c01, uint32_t c10, uint32_t c11, int32_t ex,
                       int32_t ey) noexcept;

// One row of a smoothed zoom, n pixels: out pixel i is bilinear_rgba of the 32-bit pixels
// r0[xa[i]], r0[xb[i]], r1[xa[i]], r1[xb[i]] (r1 the row below) with ex = frac[i] and ey.
using BlendRowFn = void (*)(const uint8_t* r0, const uint8_t* r1, const int32_t* xa,
                            const int32_t* xb, const int32_t* frac, int32_t ey, uint8_t* out,
                            int n) noexcept;

// n pixels of a smoothed rotation: out pixel k is bilinear_rgba of the 32-bit pixels at
// base + at[k], that + step_x, that + step_y and that + step_x + step_y (steps in bytes,
// negative for mirrored axes) with ex = fx[k] and ey = fy[k].
using BlendPointsFn = void (*)(const uint8_t* base, const ptrdiff_t* at, ptrdiff_t step_x,
                               ptrdiff_t step_y, const int32_t* fx, const int32_t* fy, uint8_t* out,
                               int n) noexcept;

struct ResampleDsp {
    BlendRowFn blend_row;
    BlendPointsFn blend_points;
};

void resample_dsp_init(ResampleDsp* dsp, unsigned cpu_flags) noexcept;
void resample_dsp_init_avx2(ResampleDsp* dsp) noexcept;

// Portable kernels, the oracles of the others.
void blend_row(const uint8_t* r0, const uint8_t* r1, const int32_t* xa, const int32_t* xb,
               const int32_t* frac, int32_t ey, uint8_t* out, int n) noexcept;
void blend_points(const uint8_t* base, const ptrdiff_t* at, ptrdiff_t step_x, ptrdiff_t step_y,
                  const int32_t* fx, const int32_t* fy, uint8_t* out, int n) noexcept;

// Destination pixel (i, j) samples the source at ((sdx0 + i * icos - j * isin),
// (sdy0 + i * isin + j * icos)) / 65536, mirrored (x to w - 1 - x, y to h - 1 - y) as flagged.
// Unsmoothed, the pixel under that point is copied when it lies in the source; smoothed
// (32-bit planes only), the point's 2 x 2 block is blended when the block lies in the source.
// Pixels with nothing to take are left as they are. Smoothing blends through dsp.
void transform_plane(const Plane& src, const Plane& dst, int64_t sdx0, int64_t sdy0, int64_t isin,
                     int64_t icos, bool flipx, bool flipy, bool smooth,
                     const ResampleDsp& dsp) noexcept;

// One axis of a zoom: for each destination pixel the source pixel it takes (at), the next one
// along the axis for smoothing (next; at itself at the source's end) and the 16-bit fraction
// towards it.
struct ZoomAxis {
    int32_t* at;
    int32_t* next;
    int32_t* frac;
};

// Fills the axis for n destination pixels from their 16.16 source positions pos[0 .. n - 1],
// each below src_size << 16; flip mirrors it (pixel k becomes src_size - 1 - k, and the next
// one is then to its left).
void zoom_axis(const ZoomAxis& axis, const int64_t* pos, int n, int src_size, bool flip) noexcept;

// Zoom: pixel (i, j) copies the source pixel (x.at[i], y.at[j]); smoothed (32-bit planes only)
// it blends that pixel with the next ones along both axes by the fractions, through dsp.
void zoom_plane(const Plane& src, const Plane& dst, const ZoomAxis& x, const ZoomAxis& y,
                bool smooth, const ResampleDsp& dsp) noexcept;

// Each destination byte is the integer average of the fx x fy source bytes of its block;
// dst.w * fx <= src.w and dst.h * fy <= src.h.
void shrink_plane(const Plane& src, const Plane& dst, int fx, int fy) noexcept;

// 32-bit source pixel (x, y) to the destination turned by turns (0 to 3) quarter turns
// clockwise; the destination is src.h x src.w for odd turns.
void turn_plane(const Plane& src, const Plane& dst, int turns) noexcept;

}  // namespace vektdraw
