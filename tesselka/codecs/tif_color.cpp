// Colour conversion: YCbCr to RGB through fixed-point tables, and CIE L*a*b* to XYZ to the RGB of
// a described display through per-primary gamma tables.
#include <cmath>
#include <cstring>

#include "codecs/tif_color.h"

namespace {

// Turns YCbCr and CIE L*a*b* samples into display RGB, with the costly arithmetic done once in the
// Init functions. TIFFYCbCrToRGBInit fills per-code tables that TIFFYCbCrtoRGB then only looks up
// and adds. For Lab, TIFFCIELabToXYZ uses the stored white point, and its result goes to
// TIFFXYZToRGB, which applies the display matrix and reads the gamma tables. Each Init must run
// before its converters, as they read the state it leaves in the caller's struct.
constexpr int kShift = 16;
constexpr int32_t kOneHalf = int32_t{1} << (kShift - 1);

// Float to int32 by truncation, saturated: reference codes come from the file.
int32_t trunc32(float v) {
    // Only NaN differs from itself. Casting NaN or an out-of-range float to an integer is
    // undefined, so these cases are settled before the cast.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t fix(float x) {
    // Rounds to 16 fraction bits: 1.402 * 65536 + 0.5 = 91881.97, which gives 91881.
    return trunc32(static_cast<float>(x * 65536.0f + 0.5));
}

int32_t sat32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// (c - integer part of black) x range / (white - black), dividing by 1 for an empty range.
float code_to_value(int32_t c, float black, float white, float range) {
    // With black 16, white 235 and range 255, code 16 gives 0 and code 235 gives 219 * 255 / 219 =
    // 255.
    const float d = white - black != 0.0f ? white - black : 1.0f;
    return static_cast<float>(int64_t{c} - trunc32(black)) * range / d;
}

uint32_t lab_value(const TIFFCIELabToRGB* c, float lum, float lum_min, float lum_max, float step,
                   const float* table, uint32_t value_max) {
    if (lum < lum_min) lum = lum_min;
    if (lum > lum_max) lum = lum_max;
    // An empty luminance range (step 0) or a NaN lands on the first step.
    const float q = (lum - lum_min) / step;
    int i = 0;
    // Compared as a float before the cast, so a huge q cannot overflow the int. Index range itself
    // is valid because the tables have range + 1 entries.
    if (q > 0.0f) i = q >= static_cast<float>(c->range) ? c->range : static_cast<int>(q);
    const float v = table[i];
    const uint32_t r = v > 0.0f ? static_cast<uint32_t>(std::lround(v)) : 0;
    return r > value_max ? value_max : r;
}

}  // namespace

extern "C" {

int TIFFYCbCrToRGBInit(TIFFYCbCrToRGB* ycbcr, float* luma, float* refBlackWhite) {
    auto* base = reinterpret_cast<unsigned char*>(ycbcr);
    // The tables lie in the caller's block behind the struct, whose size is rounded up to 4 to
    // keep the int tables aligned. The block must hold that size plus 1024 clamp bytes and 5 * 256
    // * 4 = 5120 table bytes.
    unsigned char* clamp = base + ((sizeof(TIFFYCbCrToRGB) + 3) & ~size_t{3});
    memset(clamp, 0, 256);
    for (int i = 0; i < 256; ++i) clamp[256 + i] = static_cast<unsigned char>(i);
    memset(clamp + 512, 255, 512);
    // Points 256 bytes in, so indexes -256..767 are valid: negatives give 0, 0..255 themselves,
    // and higher ones 255.
    ycbcr->clamp_tab = clamp + 256;
    auto* tabs = reinterpret_cast<int32_t*>(clamp + 1024);
    ycbcr->cr_r_tab = reinterpret_cast<int*>(tabs);
    ycbcr->cb_b_tab = ycbcr->cr_r_tab + 256;
    ycbcr->cr_g_tab = reinterpret_cast<int32_t*>(ycbcr->cb_b_tab + 256);
    ycbcr->cb_g_tab = ycbcr->cr_g_tab + 256;
    ycbcr->y_tab = ycbcr->cb_g_tab + 256;

    const float lr = luma[0], lg = luma[1], lb = luma[2];
    // For luma 0.299, 0.587, 0.114 the factors are 1.402, -0.714, 1.772 and -0.344, held as 16.16
    // fixed point. The green ones are negated after fix(), so they round by magnitude.
    const int64_t d1 = fix(2.0f - 2.0f * lr);
    const int64_t d2 = -int64_t{fix(lr * (2.0f - 2.0f * lr) / lg)};
    const int64_t d3 = fix(2.0f - 2.0f * lb);
    const int64_t d4 = -int64_t{fix(lb * (2.0f - 2.0f * lb) / lg)};
    const float* rbw = refBlackWhite;
    for (int32_t i = 0, x = -128; i < 256; ++i, ++x) {
        const int64_t cr = trunc32(code_to_value(x, rbw[4] - 128.0f, rbw[5] - 128.0f, 127.0f));
        const int64_t cb = trunc32(code_to_value(x, rbw[2] - 128.0f, rbw[3] - 128.0f, 127.0f));
        // With reference black 128 and white 255, Cr code 228 gives cr = 100, and (91881 * 100 +
        // 32768) >> 16 = 140 is added to red.
        ycbcr->cr_r_tab[i] = sat32((d1 * cr + kOneHalf) >> kShift);
        ycbcr->cb_b_tab[i] = sat32((d3 * cb + kOneHalf) >> kShift);
        // The green tables keep their 16 fraction bits, because _TIFFYCbCrChroma adds both before
        // shifting. Only the Cb entry carries the half, so the sum is rounded once.
        ycbcr->cr_g_tab[i] = sat32(d2 * cr);
        ycbcr->cb_g_tab[i] = sat32(d4 * cb + kOneHalf);
        ycbcr->y_tab[i] = trunc32(code_to_value(i, rbw[0], rbw[1], 255.0f));
    }
    return 0;
}

void TIFFYCbCrtoRGB(TIFFYCbCrToRGB* ycbcr, uint32_t Y, int32_t Cb, int32_t Cr, uint32_t* r,
                    uint32_t* g, uint32_t* b) {
    // The tables have 256 entries, so each code is limited to 0..255 before it is used as an
    // index.
    Y = Y > 255 ? 255 : Y;
    Cb = Cb < 0 ? 0 : Cb > 255 ? 255 : Cb;
    Cr = Cr < 0 ? 0 : Cr > 255 ? 255 : Cr;
    const uint32_t p = _TIFFYCbCrPixel(ycbcr, ycbcr->y_tab[Y], _TIFFYCbCrChroma(ycbcr, Cb, Cr));
    *r = p & 0xFF;
    *g = (p >> 8) & 0xFF;
    *b = (p >> 16) & 0xFF;
}

int TIFFCIELabToRGBInit(TIFFCIELabToRGB* cielab, const TIFFDisplay* display, float* refWhite) {
    cielab->range = CIELABTORGB_TABLE_RANGE;
    cielab->display = *display;
    const float range = static_cast<float>(cielab->range);
    struct Primary {
        float gamma, lum_max, lum_min;
        uint32_t value_max;
        float* step;
        float* table;
    };
    // step and table point into cielab, so the loop below fills the caller's struct directly.
    const Primary primaries[3] = {
        {display->gamma_r, display->lum_max_r, display->lum_min_r, display->value_max_r,
         &cielab->step_r, cielab->lum_to_r},
        {display->gamma_g, display->lum_max_g, display->lum_min_g, display->value_max_g,
         &cielab->step_g, cielab->lum_to_g},
        {display->gamma_b, display->lum_max_b, display->lum_min_b, display->value_max_b,
         &cielab->step_b, cielab->lum_to_b},
    };
    for (const Primary& p : primaries) {
        const float gamma = 1.0f / p.gamma;
        *p.step = (p.lum_max - p.lum_min) / range;
        // Runs to range inclusive. For a positive gamma, entry 0 is 0 and the last is value_max.
        for (int i = 0; i <= cielab->range; ++i) {
            const auto v = static_cast<float>(std::pow(static_cast<double>(i) / range, gamma));
            p.table[i] = static_cast<float>(p.value_max) * v;
        }
    }
    cielab->white_x = refWhite[0];
    cielab->white_y = refWhite[1];
    cielab->white_z = refWhite[2];
    return 0;
}

void TIFFCIELabToXYZ(TIFFCIELabToRGB* cielab, uint32_t L, int32_t a, int32_t b, float* X, float* Y,
                     float* Z) {
    const float l = static_cast<float>(L) * 100.0f / 255.0f;
    float f, y;
    // Dark values follow the linear branch and others the cubic one. L = 255 gives l = 100, f = 1
    // and y = white_y, so with a and b at 0 the result is the white point.
    if (l < 8.856f) {
        y = l * cielab->white_y / 903.292f;
        f = 7.787f * (y / cielab->white_y) + 16.0f / 116.0f;
    } else {
        f = (l + 16.0f) / 116.0f;
        y = cielab->white_y * f * f * f;
    }
    float t = static_cast<float>(a) / 500.0f + f;
    *X = t < 0.2069f ? cielab->white_x * (t - 0.13793f) / 7.787f : cielab->white_x * t * t * t;
    t = f - static_cast<float>(b) / 200.0f;
    *Z = t < 0.2069f ? cielab->white_z * (t - 0.13793f) / 7.787f : cielab->white_z * t * t * t;
    *Y = y;
}

void TIFFXYZToRGB(TIFFCIELabToRGB* cielab, float X, float Y, float Z, uint32_t* r, uint32_t* g,
                  uint32_t* b) {
    const TIFFDisplay& d = cielab->display;
    // Each matrix row yields the luminance of one primary, which lab_value limits to the display's
    // range and maps to a code.
    const float yr = d.matrix[0][0] * X + d.matrix[0][1] * Y + d.matrix[0][2] * Z;
    const float yg = d.matrix[1][0] * X + d.matrix[1][1] * Y + d.matrix[1][2] * Z;
    const float yb = d.matrix[2][0] * X + d.matrix[2][1] * Y + d.matrix[2][2] * Z;
    *r = lab_value(cielab, yr, d.lum_min_r, d.lum_max_r, cielab->step_r, cielab->lum_to_r,
                   d.value_max_r);
    *g = lab_value(cielab, yg, d.lum_min_g, d.lum_max_g, cielab->step_g, cielab->lum_to_g,
                   d.value_max_g);
    *b = lab_value(cielab, yb, d.lum_min_b, d.lum_max_b, cielab->step_b, cielab->lum_to_b,
                   d.value_max_b);
}

}  // extern "C"
