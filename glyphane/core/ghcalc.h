// Internal fixed-point helpers: two's-complement wrapping sums (the engine's 32-bit values wrap
// rather than trap) and the CORDIC primitives shared by the trigonometric functions.
#pragma once

#include <cstdint>

#include "glyphane.h"

constexpr int32_t gh_wrap_add(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t gh_wrap_sub(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t gh_wrap_mul(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr uint32_t gh_abs32(int32_t v) noexcept {
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// a * b / 65536 rounded to nearest, halves away from zero, wrapped to 32 bits (GH_MulFix).
constexpr int32_t gh_mulfix(int32_t a, int32_t b) noexcept {
    const int64_t ab = static_cast<int64_t>(a) * b;
    const int64_t r = (ab + 0x8000 - (ab < 0)) >> 16;
    return static_cast<int32_t>(static_cast<uint32_t>(r));
}

// GH_MulDiv(a, b, 64) (26.6 units times a 16.16 scale, in 16.16), with a shift for the
// division.
constexpr int32_t gh_muldiv_by_64(int32_t a, int32_t b) noexcept {
    if (a == 0 || b == 64) return a;
    const uint64_t q = (uint64_t{gh_abs32(a)} * gh_abs32(b) + 32) >> 6;
    const auto m = static_cast<int32_t>(q > 0x7FFFFFFF ? 0x7FFFFFFF : q);
    return (a < 0) != (b < 0) ? -m : m;
}

// CORDIC steps on 16.16-degree angles.
int gh_trig_prenorm(GH_Vector* vec) noexcept;
void gh_trig_pseudo_rotate(GH_Vector* vec, GH_Angle theta) noexcept;
GH_Angle gh_trig_pseudo_polarize(GH_Vector* vec) noexcept;
int32_t gh_trig_downscale(int32_t val) noexcept;
