// The YCbCr converter's per-pixel steps, shared by the exported converter and the RGBA reader's
// YCbCr routines: the chroma of a block looked up once, then one addition per channel.
#pragma once

#include <algorithm>
#include <cstdint>

#include "tesselka.h"

struct TIFFYCbCrChroma {
    int64_t r, g, b;  // offsets added to the luminance
};

// Cb and Cr must be 0..255.
inline TIFFYCbCrChroma _TIFFYCbCrChroma(const TIFFYCbCrToRGB* t, uint32_t Cb, uint32_t Cr) {
    return {t->cr_r_tab[Cr], (int64_t{t->cb_g_tab[Cb]} + t->cr_g_tab[Cr]) >> 16, t->cb_b_tab[Cb]};
}

// Branch-free: the chroma of noisy data would make a branch on the range unpredictable.
inline uint32_t _TIFFClamp8(int64_t v) {
    v = v < 0 ? 0 : v;
    v = v > 255 ? 255 : v;
    return static_cast<uint32_t>(v);
}

// The opaque pixel of luminance y (a y_tab entry) with a block's chroma.
inline uint32_t _TIFFYCbCrPixel(const TIFFYCbCrToRGB*, int64_t y, const TIFFYCbCrChroma& c) {
    return _TIFFClamp8(y + c.r) | (_TIFFClamp8(y + c.g) << 8) | (_TIFFClamp8(y + c.b) << 16) |
           0xFF000000u;
}
