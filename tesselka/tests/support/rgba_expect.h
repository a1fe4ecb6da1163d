// Test support: the RGBA reader's pixels worked out from decoded samples with plain formulas,
// in double precision where the library uses tables, and test-side writers of small images.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "tesselka.h"
#include "tests/support/memio.h"

namespace tiff_test {

inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// YCbCr to RGB by the fixed-point rules, one entry of each table worked out on its own.
inline uint32_t ycbcr_pixel(int y, int cb, int cr, const float luma[3] = nullptr,
                            const float rbw[6] = nullptr) {
    static const float kLuma[3] = {0.299f, 0.587f, 0.114f};
    static const float kRbw[6] = {0, 255, 128, 255, 128, 255};
    if (!luma) luma = kLuma;
    if (!rbw) rbw = kRbw;
    auto fix = [](float x) { return static_cast<int32_t>(x * 65536.0f + 0.5); };
    auto code = [](int c, float black, float white, float range) {
        const float d = white - black != 0.0f ? white - black : 1.0f;
        return static_cast<int32_t>(static_cast<float>(c - static_cast<int32_t>(black)) * range /
                                    d);
    };
    const float lr = luma[0], lg = luma[1], lb = luma[2];
    const int64_t d1 = fix(2 - 2 * lr), d2 = -fix(lr * (2 - 2 * lr) / lg);
    const int64_t d3 = fix(2 - 2 * lb), d4 = -fix(lb * (2 - 2 * lb) / lg);
    cb = cb < 0 ? 0 : cb > 255 ? 255 : cb;
    cr = cr < 0 ? 0 : cr > 255 ? 255 : cr;
    const int64_t crv = code(cr - 128, rbw[4] - 128, rbw[5] - 128, 127);
    const int64_t cbv = code(cb - 128, rbw[2] - 128, rbw[3] - 128, 127);
    const int64_t yv = code(y > 255 ? 255 : y, rbw[0], rbw[1], 255);
    auto clamp = [](int64_t v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    const int64_t r = yv + ((d1 * crv + 32768) >> 16);
    const int64_t g = yv + ((d4 * cbv + 32768 + d2 * crv) >> 16);
    const int64_t b = yv + ((d3 * cbv + 32768) >> 16);
    return rgba(clamp(r), clamp(g), clamp(b));
}

// CIE L*a*b* (8-bit L, signed a and b) on the sRGB display with the white point (wx, wy), by the
// single-precision rules; the gamma curve in double precision, so the library's tables agree
// within 1.
inline uint32_t cielab_pixel(int L, int a, int b, float wx, float wy) {
    const float x0 = wx / wy * 100, y0 = 100, z0 = (1 - wx - wy) / wy * 100;
    const float l = static_cast<float>(L) * 100.0f / 255.0f;
    float f, y;
    if (l < 8.856f) {
        y = l * y0 / 903.292f;
        f = 7.787f * (y / y0) + 16.0f / 116;
    } else {
        f = (l + 16) / 116;
        y = y0 * f * f * f;
    }
    auto inv = [](float t, float w) {
        return t < 0.2069f ? w * (t - 0.13793f) / 7.787f : w * t * t * t;
    };
    const float x = inv(static_cast<float>(a) / 500 + f, x0);
    const float z = inv(f - static_cast<float>(b) / 200, z0);
    const float m[3][3] = {
        {3.2410f, -1.5374f, -0.4986f}, {-0.9692f, 1.8760f, 0.0416f}, {0.0556f, -0.2040f, 1.0570f}};
    uint32_t c[3];
    for (int i = 0; i < 3; ++i) {
        float lum = m[i][0] * x + m[i][1] * y + m[i][2] * z;
        lum = lum < 1 ? 1 : lum > 100 ? 100 : lum;
        int step = static_cast<int>((lum - 1) / (99.0f / 1500));
        step = step > 1500 ? 1500 : step;
        c[i] = static_cast<uint32_t>(std::lround(255 * std::pow(step / 1500.0, 1 / 2.4)));
    }
    return rgba(c[0], c[1], c[2]);
}

// An image of 8-, 16- or fewer-bit samples, contiguous, in strips of `rows` rows or, when tile is
// not 0, in square tiles of side tile.
struct ImageSpec {
    uint32_t width, length;
    uint16_t bits, spp, photometric;
    uint32_t tile, rows;
};

// The image written by the library over memory: the tags of s, then extra(tif), then each
// piece as strip or tile i.
inline std::vector<uint8_t> write_image(const ImageSpec& s,
                                        const std::vector<std::vector<uint8_t>>& pieces,
                                        const std::function<void(TIFF*)>& extra = {}) {
    MemFile f;
    TIFF* tif = open_mem(&f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (s.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rows);
    }
    if (extra) extra(tif);
    for (size_t i = 0; i < pieces.size(); ++i) {
        auto* p = const_cast<uint8_t*>(pieces[i].data());
        const auto n = static_cast<tmsize_t>(pieces[i].size());
        if (s.tile)
            TIFFWriteEncodedTile(tif, static_cast<uint32_t>(i), p, n);
        else
            TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(i), p, n);
    }
    TIFFClose(tif);
    return f.data;
}

}  // namespace tiff_test
