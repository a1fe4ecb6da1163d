// Surface transforms: rotation with zoom, zoom with mirroring, shrinking by whole factors and
// quarter turns, making new SDL2 surfaces. Sizes and the two trigonometric values are floating
// point; the pixel work (dsp/resample.h) is 16.16 fixed point with 64-bit positions.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dsp/resample.h"
#include "suite/cpu.h"
#include "vektdraw.h"

namespace vektdraw {
namespace {

constexpr double kMinZoom = 0.001;   // smaller factors are raised to this
constexpr double kMinAngle = 0.001;  // degrees; smaller angles are no rotation

bool is_32bit(const SDL_Surface* s) noexcept {
    return s->format->BitsPerPixel == 32;
}
// Palettised 8-bit; 8-bit formats without a palette go through the 32-bit conversion.
bool is_8bit(const SDL_Surface* s) noexcept {
    return s->format->BitsPerPixel == 8 && s->format->palette;
}

Plane plane_of(const SDL_Surface* s) noexcept {
    return {static_cast<uint8_t*>(s->pixels), s->pitch, s->w, s->h, s->format->BytesPerPixel};
}

double clamp_zoom(double z) noexcept {
    z = std::fabs(z);
    return z < kMinZoom ? kMinZoom : z;
}

// floor(v) as a size, at least 1. False (and INT_MAX) when it does not fit an int, also for NaN.
bool size_of(long double v, int* out) noexcept {
    if (!(v < 2147483648.0L)) {
        *out = INT_MAX;
        return false;
    }
    *out = v < 1.0L ? 1 : static_cast<int>(v);
    return true;
}

bool zoom_size(int width, int height, double zoomx, double zoomy, int* dw, int* dh) noexcept {
    zoomx = clamp_zoom(zoomx);
    zoomy = clamp_zoom(zoomy);
    const bool w_ok = size_of(std::floor(width * zoomx + 0.5), dw);
    const bool h_ok = size_of(std::floor(height * zoomy + 0.5), dh);
    return w_ok && h_ok;
}

// Twice the ceiling of the largest |+-c x +- s y| (and of |+-s x +- c y|), each half at least 1.
// The products of the double sine and cosine are summed in long double: at 90 degrees the
// cosine is not 0, and 25 + 50 cos in double would round back to 25.
bool trig_size(int width, int height, double angle, double zoomx, int* dw, int* dh, double* c,
               double* s) noexcept {
    const double rad = angle * (M_PI / 180.0);
    *s = std::sin(rad) * zoomx;
    *c = std::cos(rad) * zoomx;
    const long double x = width / 2, y = height / 2;
    const long double cx = *c * x, sy = *s * y, sx = *s * x, cy = *c * y;
    using std::fabs;
    using std::fmax;
    const long double hw =
        fmax(fmax(fabs(cx + sy), fabs(cx - sy)), fmax(fabs(-cx + sy), fabs(-cx - sy)));
    const long double hh =
        fmax(fmax(fabs(sx + cy), fabs(sx - cy)), fmax(fabs(-sx + cy), fabs(-sx - cy)));
    int half_w, half_h;
    const bool w_ok = size_of(std::ceil(hw), &half_w) && half_w <= INT_MAX / 2;
    const bool h_ok = size_of(std::ceil(hh), &half_h) && half_h <= INT_MAX / 2;
    *dw = w_ok ? 2 * half_w : INT_MAX;
    *dh = h_ok ? 2 * half_h : INT_MAX;
    return w_ok && h_ok;
}

// src itself when it is 32-bit or palettised 8-bit, else a 32-bit copy (red in the lowest
// byte) stored in *converted for the caller to free. Null when the copy cannot be made.
SDL_Surface* supported_source(SDL_Surface* src, SDL_Surface** converted) noexcept {
    *converted = nullptr;
    if (is_32bit(src) || is_8bit(src)) return src;
    SDL_Surface* copy = SDL_CreateRGBSurface(0, src->w, src->h, 32, 0x000000FFu, 0x0000FF00u,
                                             0x00FF0000u, 0xFF000000u);
    if (!copy) return nullptr;
    if (SDL_BlitSurface(src, nullptr, copy, nullptr) != 0) {
        SDL_FreeSurface(copy);
        return nullptr;
    }
    *converted = copy;
    return copy;
}

// A destination of w x h for src's kind, with two spare rows below the image: 32 bits with the
// source's masks, or 8 bits with the source's palette and colour key.
SDL_Surface* make_destination(const SDL_Surface* src, int w, int h) noexcept {
    if (h > INT_MAX - 2) return nullptr;
    const SDL_PixelFormat* f = src->format;
    SDL_Surface* dst;
    if (is_32bit(src)) {
        dst = SDL_CreateRGBSurface(0, w, h + 2, 32, f->Rmask, f->Gmask, f->Bmask, f->Amask);
        if (!dst) return nullptr;
    } else {
        dst = SDL_CreateRGBSurface(0, w, h + 2, 8, 0, 0, 0, 0);
        if (!dst) return nullptr;
        SDL_Palette* pal = dst->format->palette;
        const int n = f->palette->ncolors;
        if (!pal || SDL_SetPaletteColors(pal, f->palette->colors, 0, n) != 0) {
            SDL_FreeSurface(dst);
            return nullptr;
        }
        pal->ncolors = n;
        Uint32 key;
        if (SDL_GetColorKey(const_cast<SDL_Surface*>(src), &key) == 0) {
            SDL_SetColorKey(dst, SDL_TRUE, key);
        }
    }
    dst->h = h;
    SDL_SetClipRect(dst, nullptr);  // the clip rectangle follows the height
    return dst;
}

struct Lock {
    SDL_Surface* s;
    bool ok;
    explicit Lock(SDL_Surface* surface) noexcept
        : s(surface), ok(!SDL_MUSTLOCK(surface) || SDL_LockSurface(surface) == 0) {}
    ~Lock() {
        if (ok && SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// 16.16 source positions of the destination's columns (or rows): step, then the running sums
// held below the source's end.
void fill_positions(int64_t* pos, int n, int64_t step, int64_t src_size) noexcept {
    const int64_t last = (src_size << 16) - 1;
    pos[0] = 0;
    for (int i = 1; i < n; ++i) pos[i] = std::min(pos[i - 1] + step, last);
}

// Step between destination pixels: (src - 1) / (dst - 1) smoothed, so that both end pixels are
// sampled exactly, src / dst otherwise; 0 for a destination of one pixel.
int64_t zoom_step(int src_size, int dst_size, bool smooth) noexcept {
    if (smooth) {
        if (dst_size <= 1) return 0;
        return static_cast<int64_t>((src_size - 1) * 65536.0L / (dst_size - 1));
    }
    return static_cast<int64_t>(src_size * 65536.0L / dst_size);
}

bool matching(const SDL_Surface* src, const SDL_Surface* dst, int bpp) noexcept {
    return src && dst && src->format->BytesPerPixel == bpp && dst->format->BytesPerPixel == bpp;
}

// Runs the zoom of src into dst over the 16.16 positions that fill(xpos, ypos) writes.
template <typename Fill>
int zoom_with(SDL_Surface* src, SDL_Surface* dst, bool flipx, bool flipy, bool smooth,
              Fill&& fill) noexcept {
    if (src->w < 1 || src->h < 1 || dst->w < 1 || dst->h < 1) return 0;
    const size_t nx = static_cast<size_t>(dst->w) + 1, ny = static_cast<size_t>(dst->h) + 1;
    auto* pos = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * (nx + ny)));
    auto* tables = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * 3 * (nx + ny)));
    if (!pos || !tables) {
        std::free(pos);
        std::free(tables);
        return -1;
    }
    fill(pos, pos + nx);
    const ZoomAxis x{tables, tables + nx, tables + 2 * nx};
    const ZoomAxis y{tables + 3 * nx, tables + 3 * nx + ny, tables + 3 * nx + 2 * ny};
    zoom_axis(x, pos, dst->w, src->w, flipx);
    zoom_axis(y, pos + nx, dst->h, src->h, flipy);
    ResampleDsp dsp;
    resample_dsp_init(&dsp, suite::cpu_flags());
    zoom_plane(plane_of(src), plane_of(dst), x, y, smooth, dsp);
    std::free(pos);
    std::free(tables);
    return 0;
}

int zoom_rgba(SDL_Surface* src, SDL_Surface* dst, bool flipx, bool flipy, bool smooth) noexcept {
    if (!matching(src, dst, 4)) return -1;
    return zoom_with(src, dst, flipx, flipy, smooth, [&](int64_t* xpos, int64_t* ypos) {
        fill_positions(xpos, dst->w + 1, zoom_step(src->w, dst->w, smooth), src->w);
        fill_positions(ypos, dst->h + 1, zoom_step(src->h, dst->h, smooth), src->h);
    });
}

// Palettised zoom: destination pixel i takes source pixel floor(i * src / dst), the sum of
// whole source steps taken so far.
int zoom_y(SDL_Surface* src, SDL_Surface* dst, bool flipx, bool flipy) noexcept {
    if (!matching(src, dst, 1)) return -1;
    return zoom_with(src, dst, flipx, flipy, false, [&](int64_t* xpos, int64_t* ypos) {
        for (int i = 0; i < dst->w; ++i) xpos[i] = (int64_t{i} * src->w / dst->w) << 16;
        for (int j = 0; j < dst->h; ++j) ypos[j] = (int64_t{j} * src->h / dst->h) << 16;
    });
}

void transform(SDL_Surface* src, SDL_Surface* dst, int64_t cx, int64_t cy, int64_t isin,
               int64_t icos, bool flipx, bool flipy, bool smooth) noexcept {
    // Start so that the destination point (cx, cy) samples the source's centre.
    const int64_t ax = cx * 65536 - icos * cx;
    const int64_t sdx0 = ax + isin * cy + (int64_t{src->w} - dst->w) * 32768;
    const int64_t sdy0 = cy * 65536 - isin * cx - icos * cy + (int64_t{src->h} - dst->h) * 32768;
    ResampleDsp dsp;
    resample_dsp_init(&dsp, suite::cpu_flags());
    transform_plane(plane_of(src), plane_of(dst), sdx0, sdy0, isin, icos, flipx, flipy, smooth,
                    dsp);
}

Uint32 colorkey(SDL_Surface* src) noexcept {
    Uint32 key = 0;
    if (!src || SDL_GetColorKey(src, &key) != 0) return 0;
    return key;
}

void transform_y(SDL_Surface* src, SDL_Surface* dst, int64_t cx, int64_t cy, int64_t isin,
                 int64_t icos, bool flipx, bool flipy) noexcept {
    if (dst->w < 1 || dst->h < 1) return;
    std::memset(dst->pixels, static_cast<int>(colorkey(src) & 0xFF),
                static_cast<size_t>(dst->pitch) * static_cast<size_t>(dst->h));
    transform(src, dst, cx, cy, isin, icos, flipx, flipy, false);
}

// The zoom of a supported source (no rotation).
SDL_Surface* zoom_supported(SDL_Surface* s, double zoomx, double zoomy, bool smooth) noexcept {
    const bool flipx = zoomx < 0, flipy = zoomy < 0;
    int dw, dh;
    if (!zoom_size(s->w, s->h, zoomx, zoomy, &dw, &dh)) return nullptr;
    SDL_Surface* dst = make_destination(s, dw, dh);
    if (!dst) return nullptr;
    Lock lock(s);
    const int result = !lock.ok      ? -1
                       : is_32bit(s) ? zoom_rgba(s, dst, flipx, flipy, smooth)
                                     : zoom_y(s, dst, flipx, flipy);
    if (result != 0) {
        SDL_FreeSurface(dst);
        return nullptr;
    }
    return dst;
}

SDL_Surface* rotozoom(SDL_Surface* s, double angle, double zoomx, double zoomy,
                      bool smooth) noexcept {
    if (!(std::fabs(angle) > kMinAngle)) return zoom_supported(s, zoomx, zoomy, smooth);
    const bool flipx = zoomx < 0, flipy = zoomy < 0;
    zoomx = clamp_zoom(zoomx);
    const double zoominv = 65536.0 / (zoomx * zoomx);
    int dw, dh;
    double c, sn;
    if (!trig_size(s->w, s->h, angle, zoomx, &dw, &dh, &c, &sn)) return nullptr;
    // |sin| * zoomx * zoominv is at most 65536 / 0.001.
    const int64_t isin = static_cast<int64_t>(sn * zoominv);
    const int64_t icos = static_cast<int64_t>(c * zoominv);
    SDL_Surface* dst = make_destination(s, dw, dh);
    if (!dst) return nullptr;
    Lock lock(s);
    if (!lock.ok) {
        SDL_FreeSurface(dst);
        return nullptr;
    }
    if (is_32bit(s)) {
        transform(s, dst, dw / 2, dh / 2, isin, icos, flipx, flipy, smooth);
    } else {
        transform_y(s, dst, dw / 2, dh / 2, isin, icos, flipx, flipy);
    }
    return dst;
}

// Runs make(source) on src or its 32-bit copy and frees the copy.
template <typename Make>
SDL_Surface* with_supported(SDL_Surface* src, Make&& make) noexcept {
    if (!src) return nullptr;
    SDL_Surface* converted;
    SDL_Surface* s = supported_source(src, &converted);
    if (!s) return nullptr;
    SDL_Surface* dst = make(s);
    SDL_FreeSurface(converted);
    return dst;
}

int shrink(SDL_Surface* src, SDL_Surface* dst, int fx, int fy, int bpp) noexcept {
    if (!matching(src, dst, bpp) || fx < 1 || fy < 1) return -1;
    if (int64_t{dst->w} * fx > src->w || int64_t{dst->h} * fy > src->h) return -1;
    shrink_plane(plane_of(src), plane_of(dst), fx, fy);
    return 0;
}

SDL_Surface* rotate90(SDL_Surface* src, int turns) noexcept {
    if (!src || !is_32bit(src)) return nullptr;
    turns = ((turns % 4) + 4) % 4;
    const int w = turns & 1 ? src->h : src->w;
    const int h = turns & 1 ? src->w : src->h;
    const SDL_PixelFormat* f = src->format;
    SDL_Surface* dst =
        SDL_CreateRGBSurface(src->flags, w, h, 32, f->Rmask, f->Gmask, f->Bmask, f->Amask);
    if (!dst) return nullptr;
    {
        Lock src_lock(src);
        Lock dst_lock(dst);
        if (src_lock.ok && dst_lock.ok) {
            turn_plane(plane_of(src), plane_of(dst), turns);
            return dst;
        }
    }
    SDL_FreeSurface(dst);
    return nullptr;
}

}  // namespace
}  // namespace vektdraw

namespace vd = vektdraw;

SDL_Surface* rotozoomSurfaceXY(SDL_Surface* src, double angle, double zoomx, double zoomy,
                               int smooth) {
    return vd::with_supported(
        src, [&](SDL_Surface* s) { return vd::rotozoom(s, angle, zoomx, zoomy, smooth != 0); });
}
SDL_Surface* rotozoomSurface(SDL_Surface* src, double angle, double zoom, int smooth) {
    return rotozoomSurfaceXY(src, angle, zoom, zoom, smooth);
}

void _rotozoomSurfaceSizeTrig(int width, int height, double angle, double zoomx, double,
                              int* dstwidth, int* dstheight, double* canglezoom,
                              double* sanglezoom) {
    int dw, dh;
    double c, s;
    vd::trig_size(width, height, angle, zoomx, &dw, &dh, &c, &s);
    if (dstwidth) *dstwidth = dw;
    if (dstheight) *dstheight = dh;
    if (canglezoom) *canglezoom = c;
    if (sanglezoom) *sanglezoom = s;
}
void rotozoomSurfaceSizeXY(int width, int height, double angle, double zoomx, double zoomy,
                           int* dstwidth, int* dstheight) {
    _rotozoomSurfaceSizeTrig(width, height, angle, zoomx, zoomy, dstwidth, dstheight, nullptr,
                             nullptr);
}
void rotozoomSurfaceSize(int width, int height, double angle, double zoom, int* dstwidth,
                         int* dstheight) {
    _rotozoomSurfaceSizeTrig(width, height, angle, zoom, zoom, dstwidth, dstheight, nullptr,
                             nullptr);
}

SDL_Surface* zoomSurface(SDL_Surface* src, double zoomx, double zoomy, int smooth) {
    return vd::with_supported(
        src, [&](SDL_Surface* s) { return vd::zoom_supported(s, zoomx, zoomy, smooth != 0); });
}
void zoomSurfaceSize(int width, int height, double zoomx, double zoomy, int* dstwidth,
                     int* dstheight) {
    int dw, dh;
    vd::zoom_size(width, height, zoomx, zoomy, &dw, &dh);
    if (dstwidth) *dstwidth = dw;
    if (dstheight) *dstheight = dh;
}

SDL_Surface* shrinkSurface(SDL_Surface* src, int factorx, int factory) {
    if (factorx < 1 || factory < 1) return nullptr;
    return vd::with_supported(src, [&](SDL_Surface* s) -> SDL_Surface* {
        vd::Lock lock(s);
        if (!lock.ok) return nullptr;
        SDL_Surface* dst = vd::make_destination(s, s->w / factorx, s->h / factory);
        if (!dst) return nullptr;
        vd::shrink(s, dst, factorx, factory, s->format->BytesPerPixel);
        return dst;
    });
}

SDL_Surface* rotateSurface90Degrees(SDL_Surface* src, int numClockwiseTurns) {
    return vd::rotate90(src, numClockwiseTurns);
}

int _zoomSurfaceRGBA(SDL_Surface* src, SDL_Surface* dst, int flipx, int flipy, int smooth) {
    return vd::zoom_rgba(src, dst, flipx != 0, flipy != 0, smooth != 0);
}
int _zoomSurfaceY(SDL_Surface* src, SDL_Surface* dst, int flipx, int flipy) {
    return vd::zoom_y(src, dst, flipx != 0, flipy != 0);
}
int _shrinkSurfaceRGBA(SDL_Surface* src, SDL_Surface* dst, int factorx, int factory) {
    return vd::shrink(src, dst, factorx, factory, 4);
}
int _shrinkSurfaceY(SDL_Surface* src, SDL_Surface* dst, int factorx, int factory) {
    return vd::shrink(src, dst, factorx, factory, 1);
}
void _transformSurfaceRGBA(SDL_Surface* src, SDL_Surface* dst, int cx, int cy, int isin, int icos,
                           int flipx, int flipy, int smooth) {
    if (!vd::matching(src, dst, 4)) return;
    vd::transform(src, dst, cx, cy, isin, icos, flipx != 0, flipy != 0, smooth != 0);
}
void transformSurfaceY(SDL_Surface* src, SDL_Surface* dst, int cx, int cy, int isin, int icos,
                       int flipx, int flipy) {
    if (!vd::matching(src, dst, 1)) return;
    vd::transform_y(src, dst, cx, cy, isin, icos, flipx != 0, flipy != 0);
}
Uint32 _colorkey(SDL_Surface* src) {
    return vd::colorkey(src);
}
