// Pixel loops of the surface transforms, in 16.16 fixed point.
#include "dsp/resample.h"

#include <cstring>

#include "suite/cpu.h"

namespace vektdraw {
namespace {

// No bounds check: callers must keep y within 0 to h - 1. The product is formed in pointer width,
// so large surfaces do not overflow an int.
inline const uint8_t* row_of(const Plane& p, int64_t y) noexcept {
    return p.pixels + static_cast<ptrdiff_t>(y) * p.pitch;
}
inline uint8_t* row_of_mut(const Plane& p, int64_t y) noexcept {
    return p.pixels + static_cast<ptrdiff_t>(y) * p.pitch;
}
// x counts pixels, not bytes. memcpy avoids the alignment and aliasing rules that a cast to
// uint32_t* would have to meet.
inline uint32_t load32(const uint8_t* row, int64_t x) noexcept {
    uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return v;
}
inline void store32(uint8_t* row, int64_t x, uint32_t v) noexcept {
    std::memcpy(row + 4 * x, &v, 4);
}
// The source's bpp decides the store as well, so both planes must have the same pixel size.
inline void copy_pixel(const Plane& src, int64_t sx, int64_t sy, uint8_t* drow, int i) noexcept {
    if (src.bpp == 4) {
        store32(drow, i, load32(row_of(src, sy), sx));
    } else {
        drow[i] = row_of(src, sy)[sx];
    }
}

}  // namespace

uint32_t bilinear_rgba(uint32_t c00, uint32_t c01, uint32_t c10, uint32_t c11, int32_t ex,
                       int32_t ey) noexcept {
    // One byte lane: the two horizontal blends, then the vertical one.
    auto lane = [ex, ey](uint32_t a, uint32_t b, uint32_t c, uint32_t d, int shift) {
        const int32_t p00 = (a >> shift) & 0xFF, p01 = (b >> shift) & 0xFF;
        const int32_t p10 = (c >> shift) & 0xFF, p11 = (d >> shift) & 0xFF;
        // Example with p00 = 200, p01 = 100 and ex = 0x8000: -100 * 32768 >> 16 is -50, giving
        // 150. The product is at most 255 * 65535 in size, which fits 32 bits.
        const int32_t t1 = ((((p01 - p00) * ex) >> 16) + p00) & 0xFF;
        const int32_t t2 = ((((p11 - p10) * ex) >> 16) + p10) & 0xFF;
        // With t1 = 150, t2 = 50 and ey = 0x4000 the byte is 125. The cast comes before the shift
        // so that the top lane never shifts into a sign bit.
        return static_cast<uint32_t>(((((t2 - t1) * ey) >> 16) + t1) & 0xFF) << shift;
    };
    return lane(c00, c01, c10, c11, 0) | lane(c00, c01, c10, c11, 8) |
           lane(c00, c01, c10, c11, 16) | lane(c00, c01, c10, c11, 24);
}

void transform_plane(const Plane& src, const Plane& dst, int64_t sdx0, int64_t sdy0, int64_t isin,
                     int64_t icos, bool flipx, bool flipy, bool smooth,
                     const ResampleDsp& dsp) noexcept {
    const int64_t sw = src.w, sh = src.h;
    // Smoothed pixels go to the kernel in runs of neighbours, a batch at a time.
    constexpr int kBatch = 64;
    ptrdiff_t at[kBatch];
    int32_t fx[kBatch], fy[kBatch];
    // The block seen in the mirrored source: its right neighbour is to the left.
    const ptrdiff_t step_x = flipx ? -4 : 4, step_y = flipy ? -src.pitch : src.pitch;
    for (int j = 0; j < dst.h; ++j) {
        // Each row starts afresh from the origin, in 64 bits, rather than from where the previous
        // row ended.
        int64_t sdx = sdx0 - j * isin;
        int64_t sdy = sdy0 + j * icos;
        uint8_t* drow = row_of_mut(dst, j);
        int count = 0, first = 0;
        // Sends the collected run to the kernel, which writes count adjacent pixels from column
        // first. A run must therefore have no gaps, and any skipped pixel has to flush first.
        auto flush = [&] {
            if (count)
                dsp.blend_points(src.pixels, at, step_x, step_y, fx, fy, drow + 4 * first, count);
            count = 0;
        };
        for (int i = 0; i < dst.w; ++i, sdx += icos, sdy += isin) {
            // The arithmetic shift rounds down, so a position just left of the source, such as -1,
            // gives x = -1 and is rejected; division would give 0.
            const int64_t x = sdx >> 16, y = sdy >> 16;
            if (!smooth) {
                if (x < 0 || y < 0 || x >= sw || y >= sh) continue;
                copy_pixel(src, flipx ? sw - 1 - x : x, flipy ? sh - 1 - y : y, drow, i);
                continue;
            }
            // Blending also reads the next column and row, so the last of each is excluded: with
            // sw = 1024, x stops at 1022.
            if (x < 0 || y < 0 || x >= sw - 1 || y >= sh - 1) {
                flush();
                continue;
            }
            if (count == 0) first = i;
            // The offset is mirrored but the fractions are not: they point towards the next pixel
            // in mirrored coordinates, which step_x and step_y reach with their negative signs.
            const int64_t xa = flipx ? sw - 1 - x : x, ya = flipy ? sh - 1 - y : y;
            at[count] = static_cast<ptrdiff_t>(ya) * src.pitch + 4 * static_cast<ptrdiff_t>(xa);
            fx[count] = static_cast<int32_t>(sdx & 0xFFFF);
            fy[count] = static_cast<int32_t>(sdy & 0xFFFF);
            // A full batch empties the run, so the next accepted pixel sets first again.
            if (++count == kBatch) flush();
        }
        // Without this, a run that reaches the end of the row would be lost.
        flush();
    }
}

void zoom_axis(const ZoomAxis& axis, const int64_t* pos, int n, int src_size, bool flip) noexcept {
    for (int i = 0; i < n; ++i) {
        const int32_t k = static_cast<int32_t>(pos[i] >> 16);
        const int32_t at = flip ? src_size - 1 - k : k;
        axis.at[i] = at;
        // With src_size 4 and flip, k = 1 takes pixel 2 with next 1, while k = 3 takes pixel 0 and
        // repeats it. At that end the fraction has no effect, since both pixels are equal.
        axis.next[i] = k < src_size - 1 ? (flip ? at - 1 : at + 1) : at;
        axis.frac[i] = static_cast<int32_t>(pos[i] & 0xFFFF);
    }
}

void blend_row(const uint8_t* r0, const uint8_t* r1, const int32_t* xa, const int32_t* xb,
               const int32_t* frac, int32_t ey, uint8_t* out, int n) noexcept {
    for (int i = 0; i < n; ++i) {
        store32(out, i,
                bilinear_rgba(load32(r0, xa[i]), load32(r0, xb[i]), load32(r1, xa[i]),
                              load32(r1, xb[i]), frac[i], ey));
    }
}

void blend_points(const uint8_t* base, const ptrdiff_t* at, ptrdiff_t step_x, ptrdiff_t step_y,
                  const int32_t* fx, const int32_t* fy, uint8_t* out, int n) noexcept {
    for (int k = 0; k < n; ++k) {
        const uint8_t* p = base + at[k];
        store32(out, k,
                bilinear_rgba(load32(p, 0), load32(p + step_x, 0), load32(p + step_y, 0),
                              load32(p + step_x + step_y, 0), fx[k], fy[k]));
    }
}

// Fills both entries with the portable kernels first, then lets AVX2 replace them, so the table is
// complete on any CPU. It must run before a smoothed transform or zoom uses the table.
void resample_dsp_init(ResampleDsp* dsp, unsigned cpu_flags) noexcept {
    dsp->blend_row = blend_row;
    dsp->blend_points = blend_points;
    if (cpu_flags & suite::kCpuAvx2) resample_dsp_init_avx2(dsp);
}

void zoom_plane(const Plane& src, const Plane& dst, const ZoomAxis& x, const ZoomAxis& y,
                bool smooth, const ResampleDsp& dsp) noexcept {
    // Counts pixel bytes only, leaving out the padding up to pitch.
    const size_t row_bytes = static_cast<size_t>(dst.w) * dst.bpp;
    for (int j = 0; j < dst.h; ++j) {
        uint8_t* drow = row_of_mut(dst, j);
        const uint8_t* r0 = row_of(src, y.at[j]);
        if (!smooth) {
            // Rows taken from the same source row are copies of the one before.
            if (j > 0 && y.at[j] == y.at[j - 1]) {
                // In a 2x zoom y.at runs 0, 0, 1, 1, so every second row is a plain copy. Smoothed
                // rows can't use this, because their fractions may differ for the same source row.
                std::memcpy(drow, row_of(dst, j - 1), row_bytes);
            } else if (src.bpp == 4) {
                for (int i = 0; i < dst.w; ++i) store32(drow, i, load32(r0, x.at[i]));
            } else {
                for (int i = 0; i < dst.w; ++i) drow[i] = r0[x.at[i]];
            }
            continue;
        }
        dsp.blend_row(r0, row_of(src, y.next[j]), x.at, x.next, x.frac, y.frac[j], drow, dst.w);
    }
}

// Both factors must be at least 1, as area is the divisor. Source columns and rows beyond the last
// whole block are not read.
void shrink_plane(const Plane& src, const Plane& dst, int fx, int fy) noexcept {
    const uint64_t area = static_cast<uint64_t>(fx) * static_cast<uint64_t>(fy);
    const int bpp = src.bpp;
    for (int j = 0; j < dst.h; ++j) {
        uint8_t* drow = row_of_mut(dst, j);
        for (int i = 0; i < dst.w; ++i) {
            for (int b = 0; b < bpp; ++b) {
                // The sum covers one byte position of the pixel, so channels never mix. The
                // average truncates: 10, 11, 11, 11 add to 43 and give 10.
                uint64_t sum = 0;
                for (int64_t y = int64_t{j} * fy; y < int64_t{j + 1} * fy; ++y) {
                    const uint8_t* p = row_of(src, y) + int64_t{i} * fx * bpp + b;
                    for (int x = 0; x < fx; ++x, p += bpp) sum += *p;
                }
                drow[int64_t{i} * bpp + b] = static_cast<uint8_t>(sum / area);
            }
        }
    }
}

void turn_plane(const Plane& src, const Plane& dst, int turns) noexcept {
    if (src.w < 1 || src.h < 1) return;  // an empty surface may have no pixels at all
    if (turns == 0) {
        const size_t bytes = static_cast<size_t>(src.w) * 4;
        if (src.pitch == dst.pitch) {
            // Equal pitches allow one copy of the whole block, row padding included.
            std::memcpy(dst.pixels, src.pixels, static_cast<size_t>(src.pitch) * src.h);
            return;
        }
        for (int y = 0; y < src.h; ++y) std::memcpy(row_of_mut(dst, y), row_of(src, y), bytes);
        return;
    }
    for (int y = 0; y < src.h; ++y) {
        const uint8_t* srow = row_of(src, y);
        for (int x = 0; x < src.w; ++x) {
            const uint32_t v = load32(srow, x);
            // For a 3 x 2 source, pixel (0, 0) goes to (1, 0) of the 2 x 3 result after one turn,
            // to (2, 1) after two and to (0, 2) after three. Other values of turns would land in
            // the default case, so callers must reduce them to 0 to 3 first.
            switch (turns) {
                case 1:
                    store32(row_of_mut(dst, x), dst.w - 1 - y, v);
                    break;
                case 2:
                    store32(row_of_mut(dst, dst.h - 1 - y), dst.w - 1 - x, v);
                    break;
                default:
                    store32(row_of_mut(dst, dst.h - 1 - x), y, v);
                    break;
            }
        }
    }
}

}  // namespace vektdraw
