// CORDIC trigonometry on 16.16-degree angles: sine, cosine, tangent, arctangent, rotation,
// length and polar form of vectors.
#include "core/ghcalc.h"

namespace {

// atan(2^-i) in 16.16 degrees, i = 0 .. 22.
constexpr GH_Fixed kArctanTable[23] = {
    2949120, 1740967, 919879, 466945, 234379, 117304, 58666, 29335, 14668, 7334, 3667, 1833,
    917,     458,     229,    115,    57,     29,     14,    7,     4,     2,    1};

constexpr uint32_t kTrigScale = 0x9B74EDA8u;  // 1 / CORDIC gain, times 2^32
// Pre-shrunk by the gain, a vector of this length comes out of gh_trig_pseudo_rotate about 2^28
// long, so dropping 12 bits gives 16.16 with 1.0 = 0x10000.
constexpr int32_t kUnitLength = 0x9B74EDA;    // kTrigScale >> 4
constexpr GH_Angle kAngle90 = 0x5A0000;
constexpr GH_Angle kAngle180 = 0xB40000;
constexpr GH_Angle kAngle360 = 0x1680000;

}  // namespace

// Shifts the vector until the top set bit of |x| or |y| is bit 27, which keeps precision in the
// CORDIC shifts yet leaves room for growth by about 1.65 * sqrt(2) in 32 bits. Returns the left
// shift applied, negative for a right shift; callers undo it. For (0x10000, 0), m is 16 and the
// shift 11.
int gh_trig_prenorm(GH_Vector* vec) noexcept {
    uint32_t z = gh_abs32(vec->x) | gh_abs32(vec->y);
    int m = 0;
    if (z >= (1u << 16)) {
        z >>= 16;
        m += 16;
    }
    if (z >= (1u << 8)) {
        z >>= 8;
        m += 8;
    }
    if (z >= (1u << 4)) {
        z >>= 4;
        m += 4;
    }
    if (z >= (1u << 2)) {
        z >>= 2;
        m += 2;
    }
    if (z >= (1u << 1)) m += 1;
    if (m <= 27) {
        const int shift = 27 - m;
        vec->x = static_cast<int32_t>(static_cast<uint32_t>(vec->x) << shift);
        vec->y = static_cast<int32_t>(static_cast<uint32_t>(vec->y) << shift);
        return shift;
    }
    vec->x >>= m - 27;
    vec->y >>= m - 27;
    return 27 - m;
}

void gh_trig_pseudo_rotate(GH_Vector* vec, GH_Angle theta) noexcept {
    int32_t x = vec->x, y = vec->y;
    // The table's steps sum to just under 100 degrees, so half turns, each negating the vector,
    // first bring theta into (-90, 90].
    while (theta <= -kAngle90) {
        x = -x;
        y = -y;
        theta += kAngle180;
    }
    while (theta > kAngle90) {
        x = -x;
        y = -y;
        theta -= kAngle180;
    }
    for (int i = 0; i < 23; ++i) {
        // Both terms come from the old x and y; updating one coordinate first would skew the
        // rotation.
        const int32_t dx = y >> i, dy = x >> i;
        if (theta < 0) {
            x = gh_wrap_add(x, dx);
            y = gh_wrap_sub(y, dy);
            theta += kArctanTable[i];
        } else {
            x = gh_wrap_sub(x, dx);
            y = gh_wrap_add(y, dy);
            theta -= kArctanTable[i];
        }
    }
    vec->x = x;
    vec->y = y;
}

// Turns the vector onto the positive x axis while summing the angles used. On return y is near
// zero and x holds the length times the CORDIC gain, so callers needing a length pass x through
// gh_trig_downscale.
GH_Angle gh_trig_pseudo_polarize(GH_Vector* vec) noexcept {
    int32_t x = vec->x, y = vec->y;
    GH_Angle theta = 0;
    if (x < 0) {
        x = -x;
        y = -y;
        // y is already negated here, so y <= 0 means the vector was in the upper half plane and
        // its angle counts down from +180.
        theta = y <= 0 ? kAngle180 : -kAngle180;
    }
    for (int i = 0; i < 23; ++i) {
        const int32_t dx = y >> i, dy = x >> i;
        if (y > 0) {
            x = gh_wrap_add(x, dx);
            y = gh_wrap_sub(y, dy);
            theta += kArctanTable[i];
        } else {
            x = gh_wrap_sub(x, dx);
            y = gh_wrap_add(y, dy);
            theta -= kArctanTable[i];
        }
    }
    // Rounds the magnitude to a multiple of 32 to absorb accumulated table error, equally for both
    // signs: 2949123 becomes 2949120, exactly 45 degrees.
    theta = theta >= 0 ? ((theta + 16) & ~31) : -((-theta + 16) & ~31);
    vec->x = x;
    vec->y = y;
    return theta;
}

int32_t gh_trig_downscale(int32_t val) noexcept {
    const uint64_t v = (static_cast<uint64_t>(gh_abs32(val)) * kTrigScale) >> 32;
    const int32_t r = static_cast<int32_t>(v);
    return val < 0 ? -r : r;
}

extern "C" {

GH_Fixed GH_Cos(GH_Angle angle) {
    GH_Vector v = {kUnitLength, 0};
    gh_trig_pseudo_rotate(&v, angle);
    return v.x / 4096;
}

GH_Fixed GH_Sin(GH_Angle angle) {
    return GH_Cos(gh_wrap_sub(kAngle90, angle));
}

GH_Fixed GH_Tan(GH_Angle angle) {
    GH_Vector v = {kUnitLength, 0};
    gh_trig_pseudo_rotate(&v, angle);
    // The gain and the starting length cancel in the quotient.
    return GH_DivFix(v.y, v.x);
}

// Takes x first, unlike the C library's atan2. The prenorm shift is dropped because scaling leaves
// the angle unchanged.
GH_Angle GH_Atan2(GH_Fixed x, GH_Fixed y) {
    if (x == 0 && y == 0) return 0;
    GH_Vector v = {x, y};
    gh_trig_prenorm(&v);
    return gh_trig_pseudo_polarize(&v);
}

void GH_Vector_Unit(GH_Vector* vec, GH_Angle angle) {
    if (!vec) return;
    vec->x = kUnitLength;
    vec->y = 0;
    gh_trig_pseudo_rotate(vec, angle);
    vec->x >>= 12;
    vec->y >>= 12;
}

void GH_Vector_Rotate(GH_Vector* vec, GH_Angle angle) {
    if (!vec || angle == 0) return;
    GH_Vector v = *vec;
    if (v.x == 0 && v.y == 0) return;
    const int shift = gh_trig_prenorm(&v);
    gh_trig_pseudo_rotate(&v, angle);
    v.x = gh_trig_downscale(v.x);
    v.y = gh_trig_downscale(v.y);
    if (shift > 0) {
        const int32_t half = int32_t{1} << (shift - 1);
        // Rounds to nearest with halves away from zero: at shift 1, 3 gives 2 and -3 gives -2.
        vec->x = gh_wrap_add(gh_wrap_add(v.x, half), v.x < 0 ? -1 : 0) >> shift;
        vec->y = gh_wrap_add(gh_wrap_add(v.y, half), v.y < 0 ? -1 : 0) >> shift;
    } else {
        vec->x = static_cast<int32_t>(static_cast<uint32_t>(v.x) << -shift);
        vec->y = static_cast<int32_t>(static_cast<uint32_t>(v.y) << -shift);
    }
}

GH_Fixed GH_Vector_Length(GH_Vector* vec) {
    if (!vec) return 0;
    GH_Vector v = *vec;
    // Vectors on an axis return their exact length, free of CORDIC error.
    if (v.x == 0) return static_cast<GH_Fixed>(gh_abs32(v.y));
    if (v.y == 0) return static_cast<GH_Fixed>(gh_abs32(v.x));
    const int shift = gh_trig_prenorm(&v);
    gh_trig_pseudo_polarize(&v);
    const int32_t l = gh_trig_downscale(v.x);
    if (shift > 0) return gh_wrap_add(l, int32_t{1} << (shift - 1)) >> shift;
    return static_cast<GH_Fixed>(static_cast<uint32_t>(l) << -shift);
}

void GH_Vector_Polarize(GH_Vector* vec, GH_Fixed* length, GH_Angle* angle) {
    if (!vec || !length || !angle) return;
    GH_Vector v = *vec;
    // A zero vector leaves *length and *angle unwritten, so callers must preset them.
    if (v.x == 0 && v.y == 0) return;
    const int shift = gh_trig_prenorm(&v);
    const GH_Angle theta = gh_trig_pseudo_polarize(&v);
    // Unlike GH_Vector_Length, the shift back truncates, so the result can be one smaller.
    const int32_t l = gh_trig_downscale(v.x);
    *length = shift >= 0 ? (l >> shift) : static_cast<int32_t>(static_cast<uint32_t>(l) << -shift);
    *angle = theta;
}

void GH_Vector_From_Polar(GH_Vector* vec, GH_Fixed length, GH_Angle angle) {
    if (!vec) return;
    vec->x = length;
    vec->y = 0;
    GH_Vector_Rotate(vec, angle);
}

GH_Angle GH_Angle_Diff(GH_Angle angle1, GH_Angle angle2) {
    // The 64-bit difference cannot overflow. The result lies in (-180, 180]: from 350 to 10
    // degrees, -340 becomes 20.
    int64_t d = (int64_t{angle2} - angle1) % kAngle360;
    if (d < 0) d += kAngle360;
    if (d > kAngle180) d -= kAngle360;
    return static_cast<GH_Angle>(d);
}

}  // extern "C"
