// Fixed-point arithmetic: products and quotients with 64-bit intermediates, rounding of 16.16
// values, integer and fixed square roots, 2x2 matrices and corner tests.
#include <cstdlib>

#include "core/ghcalc.h"
#include "core/ghobjs.h"

namespace {

// Stands in for quotients that do not fit and for division by zero. Since it is the largest
// int32_t, applying a minus sign to it cannot overflow.
constexpr uint32_t kSaturated = 0x7FFFFFFF;

// Magnitude of a 32-bit value without overflow for INT32_MIN.
inline uint32_t mag(int32_t v) {
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// Applies the sign (negative when neg) to a magnitude no larger than 0x7FFFFFFF.
inline int32_t with_sign(uint32_t m, bool neg) {
    const int32_t v = static_cast<int32_t>(m);
    return neg ? -v : v;
}

// Rounded or truncated a*b/c on magnitudes; saturates when c is 0 or the quotient is too big.
int32_t muldiv(int32_t a, int32_t b, int32_t c, bool round) {
    // The result is negative when an odd number of operands are. A zero divisor counts as
    // positive, so the saturated result takes its sign from a and b.
    const bool neg = ((a < 0) != (b < 0)) != (c < 0);
    const uint32_t ua = mag(a), ub = mag(b), uc = mag(c);
    uint64_t q;
    if (uc == 0) {
        q = kSaturated;
    } else if (ua <= 46340 && ub <= 46340 && (!round || uc <= 176095)) {
        q = (ua * ub + (round ? uc / 2 : 0)) / uc;
    } else {
        // Adding half the divisor to the magnitude rounds halves away from zero: 7 * 1 / 2 gives 4
        // and -7 * 1 / 2 gives -4.
        q = (static_cast<uint64_t>(ua) * ub + (round ? uc / 2 : 0)) / uc;
        if (q > kSaturated) q = kSaturated;
    }
    return with_sign(static_cast<uint32_t>(q), neg);
}

}  // namespace

extern "C" {

int32_t GH_MulDiv(int32_t a, int32_t b, int32_t c) {
    // The shortcuts come before the zero-divisor test: a zero a gives 0 whatever c is, and b equal
    // to c returns a even when both are 0.
    if (a == 0 || b == c) return a;
    return muldiv(a, b, c, true);
}

// Drops the fraction toward zero, so -7 * 1 / 2 gives -3.
int32_t GH_MulDiv_No_Round(int32_t a, int32_t b, int32_t c) {
    if (a == 0 || b == c) return a;
    return muldiv(a, b, c, false);
}

int32_t GH_MulFix(int32_t a, int32_t b) {
    return gh_mulfix(a, b);
}

// Always 64-bit: the 32-bit form overflows when |a| << 16 plus |b| / 2 passes 2^32.
int32_t GH_DivFix(int32_t a, int32_t b) {
    const bool neg = (a < 0) != (b < 0);
    const uint32_t ua = mag(a), ub = mag(b);
    uint64_t q;
    if (ub == 0) {
        q = kSaturated;
    } else {
        // The shift makes the quotient 16.16: 1 / 3 is (65536 + 1) / 3 = 21845, or 0x5555. A zero
        // divisor saturates with the sign of a.
        q = ((static_cast<uint64_t>(ua) << 16) + ub / 2) / ub;
        if (q > kSaturated) q = kSaturated;
    }
    return with_sign(static_cast<uint32_t>(q), neg);
}

GH_Fixed GH_RoundFix(GH_Fixed a) {
    if (a >= 0) return static_cast<GH_Fixed>((static_cast<uint32_t>(a) + 0x8000u) & ~0xFFFFu);
    const uint32_t r = (mag(a) + 0x8000u) & ~0xFFFFu;
    return static_cast<GH_Fixed>(0u - r);
}

// A fraction moves the value away from zero on either side: 1.5 becomes 2.0 and -1.5 becomes -2.0.
GH_Fixed GH_CeilFix(GH_Fixed a) {
    if (a >= 0) return static_cast<GH_Fixed>((static_cast<uint32_t>(a) + 0xFFFFu) & ~0xFFFFu);
    return static_cast<GH_Fixed>(static_cast<uint32_t>(a) & ~0xFFFFu);
}

// A fraction is dropped toward zero on either side: 1.5 becomes 1.0 and -1.5 becomes -1.0.
GH_Fixed GH_FloorFix(GH_Fixed a) {
    if (a >= 0) return static_cast<GH_Fixed>(static_cast<uint32_t>(a) & ~0xFFFFu);
    return static_cast<GH_Fixed>((static_cast<uint32_t>(a) + 0xFFFFu) & ~0xFFFFu);
}

// Integer root, rounded down, found one bit per pass while x shrinks to the remainder. For 10,
// mask 4 leaves 6 with root 4, then mask 1 leaves 1 with root 3.
uint32_t GH_Sqrt32(uint32_t x) {
    uint32_t root = 0;
    uint32_t mask = 0x40000000u;
    do {
        if (x >= root + mask) {
            x -= root + mask;
            root += 2 * mask;
        }
        root >>= 1;
        mask >>= 2;
    } while (mask != 0);
    return root;
}

// Digit-by-digit root of x * 65536: 24 steps of two bits each, the last 8 bring in zeros.
GH_Fixed GH_SqrtFixed(GH_Fixed x) {
    // Zero and negative input both give 0, so callers that must tell them apart test the sign
    // first.
    if (x <= 0) return 0;
    uint32_t rem_lo = static_cast<uint32_t>(x);
    uint64_t rem_hi = 0;
    uint32_t root = 0;
    for (int count = 0; count < 24; ++count) {
        rem_hi = (rem_hi << 2) | (rem_lo >> 30);
        rem_lo <<= 2;
        root <<= 1;
        // Setting the new low bit raises the square of root by 2 * root + 1, so the bit is kept
        // only if the remainder covers that. An input of 4.0 (0x40000) ends as 0x20000.
        const uint64_t test = (static_cast<uint64_t>(root) << 1) + 1;
        if (rem_hi >= test) {
            rem_hi -= test;
            root += 1;
        }
    }
    return static_cast<GH_Fixed>(root);
}

void GH_Vector_Transform(GH_Vector* vector, const GH_Matrix* matrix) {
    if (!vector || !matrix) return;
    // Both coordinates are read first because the second line still needs the old x.
    const GH_Pos x = vector->x, y = vector->y;
    vector->x = gh_wrap_add(GH_MulFix(x, matrix->xx), GH_MulFix(y, matrix->xy));
    vector->y = gh_wrap_add(GH_MulFix(x, matrix->yx), GH_MulFix(y, matrix->yy));
}

void GH_Vector_Transform_Scaled(GH_Vector* vector, const GH_Matrix* matrix, int32_t val) {
    if (!vector || !matrix) return;
    // The divisor removes both the 16.16 scale and the factor val carried by the matrix: with val
    // 64, an xx of 64 * 65536 leaves x unchanged. The shift preserves val only between -0x8000 and
    // 0x7FFF.
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(val) << 16);
    const GH_Pos x = vector->x, y = vector->y;
    vector->x = gh_wrap_add(GH_MulDiv(x, matrix->xx, d), GH_MulDiv(y, matrix->xy, d));
    vector->y = gh_wrap_add(GH_MulDiv(x, matrix->yx, d), GH_MulDiv(y, matrix->yy, d));
}

void GH_Matrix_Multiply(const GH_Matrix* a, GH_Matrix* b) {
    if (!a || !b) return;
    // The product a * b replaces b, so it is built aside while b is still being read. The result
    // applies the old b first, then a.
    GH_Matrix r;
    r.xx = gh_wrap_add(GH_MulFix(a->xx, b->xx), GH_MulFix(a->xy, b->yx));
    r.xy = gh_wrap_add(GH_MulFix(a->xx, b->xy), GH_MulFix(a->xy, b->yy));
    r.yx = gh_wrap_add(GH_MulFix(a->yx, b->xx), GH_MulFix(a->yy, b->yx));
    r.yy = gh_wrap_add(GH_MulFix(a->yx, b->xy), GH_MulFix(a->yy, b->yy));
    *b = r;
}

void GH_Matrix_Multiply_Scaled(const GH_Matrix* a, GH_Matrix* b, int32_t val) {
    if (!a || !b) return;
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(val) << 16);
    GH_Matrix r;
    r.xx = gh_wrap_add(GH_MulDiv(a->xx, b->xx, d), GH_MulDiv(a->xy, b->yx, d));
    r.xy = gh_wrap_add(GH_MulDiv(a->xx, b->xy, d), GH_MulDiv(a->xy, b->yy, d));
    r.yx = gh_wrap_add(GH_MulDiv(a->yx, b->xx, d), GH_MulDiv(a->yy, b->yx, d));
    r.yy = gh_wrap_add(GH_MulDiv(a->yx, b->xy, d), GH_MulDiv(a->yy, b->yy, d));
    *b = r;
}

GH_Error GH_Matrix_Invert(GH_Matrix* matrix) {
    if (!matrix) return GH_Err_Invalid_Argument;
    const GH_Fixed delta =
        gh_wrap_sub(GH_MulFix(matrix->xx, matrix->yy), GH_MulFix(matrix->xy, matrix->yx));
    // The determinant is already rounded to 16.16, so very small matrices count as singular too:
    // 0x80 on the diagonal gives 0.25 units, which becomes 0. The matrix is then left as it was.
    if (delta == 0) return GH_Err_Invalid_Argument;
    // The diagonal entries trade places, so the old values are saved before any write.
    const GH_Fixed xx = matrix->xx, xy = matrix->xy, yx = matrix->yx, yy = matrix->yy;
    matrix->xy = -GH_DivFix(xy, delta);
    matrix->yx = -GH_DivFix(yx, delta);
    matrix->xx = GH_DivFix(yy, delta);
    matrix->yy = GH_DivFix(xx, delta);
    return 0;
}

}  // extern "C"

// Clears the lowest set bit until one is left, which gives the highest power of two not above
// value: 13 goes to 12, then 8. Zero stays zero.
uint32_t gh_highpow2(uint32_t value) noexcept {
    while (value & (value - 1)) value &= value - 1;
    return value;
}

// The sign of in_x * out_y - in_y * out_x; an axis-aligned edge needs no product.
int gh_corner_orientation(GH_Pos in_x, GH_Pos in_y, GH_Pos out_x, GH_Pos out_y) noexcept {
    auto sign_of = [](GH_Pos v) { return (v > 0) - (v < 0); };
    // With one component zero, one of the two products vanishes and the signs alone decide. Edges
    // (1, 0) then (0, 1) give 1, a left turn when y points up.
    if (in_y == 0) return sign_of(in_x) * sign_of(out_y);
    if (in_x == 0) return -sign_of(in_y) * sign_of(out_x);
    if (out_y == 0) return -sign_of(in_y) * sign_of(out_x);
    if (out_x == 0) return sign_of(in_x) * sign_of(out_y);
    const int64_t d1 = static_cast<int64_t>(in_x) * out_y;
    const int64_t d2 = static_cast<int64_t>(in_y) * out_x;
    return (d1 > d2) - (d1 < d2);
}

// Computed in 64 bits so that long edges cannot overflow the Manhattan sums.
bool gh_corner_is_flat(GH_Pos in_x, GH_Pos in_y, GH_Pos out_x, GH_Pos out_y) noexcept {
    const int64_t ax = in_x + int64_t{out_x};
    const int64_t ay = in_y + int64_t{out_y};
    const int64_t d_in = std::llabs(in_x) + std::llabs(in_y);
    const int64_t d_out = std::llabs(out_x) + std::llabs(out_y);
    const int64_t d_corner = std::llabs(ax) + std::llabs(ay);
    // Flat means the detour through the corner is under 1/16 of the direct span. Edges (100, 10)
    // and (100, -2) give 110 + 102 - 208 = 4, below 13, so flat; with (100, -10) it is 20 against
    // 12, so not. Two zero edges are not flat.
    return d_in + d_out - d_corner < (d_corner >> 4);
}
