// Pixel loops of the surface transforms, in 16.16 fixed point.
#include "dsp/resample.h"

#include <cstring>

namespace vektdraw {
namespace {

inline const uint8_t* row_of(const Plane& p, int64_t y) noexcept {
    return p.pixels + static_cast<ptrdiff_t>(y) * p.pitch;
}
inline uint8_t* row_of_mut(const Plane& p, int64_t y) noexcept {
    return p.pixels + static_cast<ptrdiff_t>(y) * p.pitch;
}
inline uint32_t load32(const uint8_t* row, int64_t x) noexcept {
    uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return v;
}
inline void store32(uint8_t* row, int64_t x, uint32_t v) noexcept {
    std::memcpy(row + 4 * x, &v, 4);
}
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
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int32_t p00 = (c00 >> shift) & 0xFF, p01 = (c01 >> shift) & 0xFF;
        const int32_t p10 = (c10 >> shift) & 0xFF, p11 = (c11 >> shift) & 0xFF;
        const int32_t t1 = ((((p01 - p00) * ex) >> 16) + p00) & 0xFF;
        const int32_t t2 = ((((p11 - p10) * ex) >> 16) + p10) & 0xFF;
        const int32_t v = ((((t2 - t1) * ey) >> 16) + t1) & 0xFF;
        out |= static_cast<uint32_t>(v) << shift;
    }
    return out;
}

void transform_plane(const Plane& src, const Plane& dst, int64_t sdx0, int64_t sdy0, int64_t isin,
                     int64_t icos, bool flipx, bool flipy, bool smooth) noexcept {
    const int64_t sw = src.w, sh = src.h;
    for (int j = 0; j < dst.h; ++j) {
        int64_t sdx = sdx0 - j * isin;
        int64_t sdy = sdy0 + j * icos;
        uint8_t* drow = row_of_mut(dst, j);
        for (int i = 0; i < dst.w; ++i, sdx += icos, sdy += isin) {
            const int64_t x = sdx >> 16, y = sdy >> 16;
            if (!smooth) {
                if (x < 0 || y < 0 || x >= sw || y >= sh) continue;
                copy_pixel(src, flipx ? sw - 1 - x : x, flipy ? sh - 1 - y : y, drow, i);
                continue;
            }
            if (x < 0 || y < 0 || x >= sw - 1 || y >= sh - 1) continue;
            // The block seen in the mirrored source: its right neighbour is to the left.
            const int64_t xa = flipx ? sw - 1 - x : x, xb = flipx ? xa - 1 : xa + 1;
            const int64_t ya = flipy ? sh - 1 - y : y, yb = flipy ? ya - 1 : ya + 1;
            const uint8_t* r0 = row_of(src, ya);
            const uint8_t* r1 = row_of(src, yb);
            store32(drow, i,
                    bilinear_rgba(load32(r0, xa), load32(r0, xb), load32(r1, xa), load32(r1, xb),
                                  static_cast<int32_t>(sdx & 0xFFFF),
                                  static_cast<int32_t>(sdy & 0xFFFF)));
        }
    }
}

void zoom_plane(const Plane& src, const Plane& dst, const int64_t* xpos, const int64_t* ypos,
                bool flipx, bool flipy, bool smooth) noexcept {
    const int64_t sw = src.w, sh = src.h;
    for (int j = 0; j < dst.h; ++j) {
        const int64_t ky = ypos[j] >> 16;
        const int64_t ya = flipy ? sh - 1 - ky : ky;
        const int64_t yb = ky < sh - 1 ? (flipy ? ya - 1 : ya + 1) : ya;
        const int32_t ey = static_cast<int32_t>(ypos[j] & 0xFFFF);
        uint8_t* drow = row_of_mut(dst, j);
        if (!smooth) {
            for (int i = 0; i < dst.w; ++i) {
                const int64_t kx = xpos[i] >> 16;
                copy_pixel(src, flipx ? sw - 1 - kx : kx, ya, drow, i);
            }
            continue;
        }
        const uint8_t* r0 = row_of(src, ya);
        const uint8_t* r1 = row_of(src, yb);
        for (int i = 0; i < dst.w; ++i) {
            const int64_t kx = xpos[i] >> 16;
            const int64_t xa = flipx ? sw - 1 - kx : kx;
            const int64_t xb = kx < sw - 1 ? (flipx ? xa - 1 : xa + 1) : xa;
            store32(drow, i,
                    bilinear_rgba(load32(r0, xa), load32(r0, xb), load32(r1, xa), load32(r1, xb),
                                  static_cast<int32_t>(xpos[i] & 0xFFFF), ey));
        }
    }
}

void shrink_plane(const Plane& src, const Plane& dst, int fx, int fy) noexcept {
    const uint64_t area = static_cast<uint64_t>(fx) * static_cast<uint64_t>(fy);
    const int bpp = src.bpp;
    for (int j = 0; j < dst.h; ++j) {
        uint8_t* drow = row_of_mut(dst, j);
        for (int i = 0; i < dst.w; ++i) {
            for (int b = 0; b < bpp; ++b) {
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
    if (turns == 0) {
        const size_t bytes = static_cast<size_t>(src.w) * 4;
        if (src.pitch == dst.pitch) {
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
