// Fuzz target: the surface transforms on surfaces of any supported format, size, angle and
// factors taken from the input.
//   byte 0: bits 0-1 format (32-bit, 8-bit palettised, 24-bit, 16-bit), bit 2 smoothing,
//           bits 3-4 the call (rotozoom, zoom, shrink, quarter turns), bit 5 a colour key
//   bytes 1, 2: width and height (0 to 64); bytes 3, 4: angle in 1/16 degrees (signed);
//   bytes 5, 6: x and y factors in 1/16 (signed; shrink factors are the bytes themselves)
//   the rest: pixel bytes, row after row, repeated as needed.
#include <SDL2/SDL.h>

#include <cstddef>
#include <cstdint>

#include "vektdraw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    const int format = data[0] & 3, call = (data[0] >> 3) & 3;
    const int smooth = (data[0] >> 2) & 1;
    const int w = data[1] % 65, h = data[2] % 65;
    const double angle = static_cast<int16_t>(data[3] | data[4] << 8) / 16.0;
    const double zoomx = static_cast<int8_t>(data[5]) / 16.0;
    const double zoomy = static_cast<int8_t>(data[6]) / 16.0;
    static const Uint32 kFormats[4] = {SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_INDEX8,
                                       SDL_PIXELFORMAT_RGB24, SDL_PIXELFORMAT_RGB565};
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormat(0, w, h, 0, kFormats[format]);
    if (!src) return 0;
    const uint8_t* pixels = data + 7;
    const size_t count = size - 7;
    auto* out = static_cast<uint8_t*>(src->pixels);
    for (int y = 0; y < h && count; ++y) {
        for (int x = 0; x < w * src->format->BytesPerPixel; ++x) {
            out[y * src->pitch + x] = pixels[(static_cast<size_t>(y) * w + x) % count];
        }
    }
    if (data[0] & 0x20) SDL_SetColorKey(src, SDL_TRUE, count ? pixels[0] : 0);

    SDL_Surface* dst = nullptr;
    switch (call) {
        case 0:
            dst = rotozoomSurfaceXY(src, angle, zoomx, zoomy, smooth);
            break;
        case 1:
            dst = zoomSurface(src, zoomx, zoomy, smooth);
            break;
        case 2:
            dst = shrinkSurface(src, static_cast<int8_t>(data[5]), static_cast<int8_t>(data[6]));
            break;
        default:
            dst = rotateSurface90Degrees(src, static_cast<int8_t>(data[3]));
            break;
    }
    int w2 = 0, h2 = 0;
    rotozoomSurfaceSizeXY(w, h, angle, zoomx, zoomy, &w2, &h2);
    zoomSurfaceSize(w, h, zoomx, zoomy, &w2, &h2);
    SDL_FreeSurface(dst);
    SDL_FreeSurface(src);
    return 0;
}
