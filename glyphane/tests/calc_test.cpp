// Fixed-point products, quotients, rounding, roots and matrices against exact wide-integer
// references.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/ghcalc.h"
#include "core/ghobjs.h"
#include "suite/test_support.h"

namespace {

using suite::test::Rng;

// References on 128-bit integers: sign of the operands, magnitudes rounded as documented.
int32_t saturate(__int128 v) {
    // Both bounds have the magnitude 0x7FFFFFFF, so INT32_MIN never comes out of here: -0x80000000
    // becomes -0x7FFFFFFF.
    if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
    if (v < -0x7FFFFFFF) return -0x7FFFFFFF;
    return static_cast<int32_t>(v);
}

int32_t ref_muldiv(int32_t a, int32_t b, int32_t c, bool round) {
    // This has to come before the magnitude work. It gives 0 for a == 0 even when c is 0, and it
    // lets INT32_MIN through when b == c, which saturate() would change to -0x7FFFFFFF.
    if (a == 0 || b == c) return a;
    // Negative when an odd number of the three operands is negative. Zero counts as positive, so
    // -1 * 1 / 0 saturates to -0x7FFFFFFF.
    const bool neg = ((a < 0) != (b < 0)) != (c < 0);
    // Widening comes before the negation because the magnitude of INT32_MIN does not fit in 32
    // bits.
    const __int128 ua = a < 0 ? -__int128{a} : a, ub = b < 0 ? -__int128{b} : b,
                   uc = c < 0 ? -__int128{c} : c;
    // Half the divisor is added to magnitudes, so halves move away from zero once the sign is
    // back: 3 * 1 / 2 is (3 + 1) / 2 = 2, and plain truncation gives 1.
    __int128 q = uc == 0 ? 0x7FFFFFFF : (ua * ub + (round ? uc / 2 : 0)) / uc;
    if (q > 0x7FFFFFFF) q = 0x7FFFFFFF;
    return saturate(neg ? -q : q);
}

int32_t ref_mulfix(int32_t a, int32_t b) {
    const __int128 ab = __int128{a} * b;
    // The shift rounds toward minus infinity, so a negative product loses one more unit to send
    // halves away from zero: -0x8000 * 1 gives (-0x8000 + 0x8000 - 1) >> 16 = -1. A product too
    // large for 32 bits keeps its low 32 bits here and is not saturated.
    return static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<int64_t>((ab + 0x8000 - (ab < 0 ? 1 : 0)) >> 16)));
}

int32_t ref_divfix(int32_t a, int32_t b) {
    const bool neg = (a < 0) != (b < 0);
    const __int128 ua = a < 0 ? -__int128{a} : a, ub = b < 0 ? -__int128{b} : b;
    // The quotient of two 16.16 values needs the dividend shifted up by 16. For 0xFFFF / 0x20000
    // the rounded dividend is 0xFFFF0000 + 0x10000 = 2^32, one past what 32 bits hold, and the
    // result is 0x8000.
    __int128 q = ub == 0 ? 0x7FFFFFFF : ((ua << 16) + ub / 2) / ub;
    if (q > 0x7FFFFFFF) q = 0x7FFFFFFF;
    return saturate(neg ? -q : q);
}

struct Case3 {
    int32_t a, b, c, expect;
};

TEST(CalcTest, MulDivExamples) {
    // The row with 100000 * 100000 has a product of 10^10, past 32 bits, while its quotient fits.
    // 46341 is the smallest integer whose square, 2147488281, exceeds 0x7FFFFFFF.
    const Case3 cases[] = {
        {0, 5, 0, 0},
        {7, 3, 3, 7},
        {1, 1, 0, 0x7FFFFFFF},
        {-1, 1, 0, -0x7FFFFFFF},
        {3, 1, 2, 2},
        {-3, 1, 2, -2},
        {46341, 46341, 1, 0x7FFFFFFF},  // quotient past 32 bits saturates
        {100000, 100000, 200000, 50000},
        {INT32_MIN, 1, 1, INT32_MIN},  // b == c returns a unchanged
        {INT32_MIN, 2, 4, -0x40000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GH_MulDiv(c.a, c.b, c.c), c.expect) << c.a << " " << c.b << " " << c.c;
    }
    // The same operands give 2 in the rounding form above; a zero divisor still gives the largest
    // value.
    EXPECT_EQ(GH_MulDiv_No_Round(3, 1, 2), 1);
    EXPECT_EQ(GH_MulDiv_No_Round(5, 1, 0), 0x7FFFFFFF);
}

TEST(CalcTest, MulFixAndDivFixExamples) {
    EXPECT_EQ(GH_MulFix(0x10000, 12345), 12345);
    EXPECT_EQ(GH_MulFix(0x10000, -12345), -12345);
    EXPECT_EQ(GH_MulFix(-0x8000, 1), -1);  // halves away from zero
    EXPECT_EQ(GH_MulFix(0x8000, 1), 1);
    EXPECT_EQ(GH_MulFix(0x8000, -1), -1);
    EXPECT_EQ(GH_DivFix(1, 0), 0x7FFFFFFF);
    EXPECT_EQ(GH_DivFix(-1, 0), -0x7FFFFFFF);
    EXPECT_EQ(GH_DivFix(0x10000, 0x20000), 0x8000);
    // The 32-bit form of the quotient would wrap here.
    EXPECT_EQ(GH_DivFix(0xFFFF, 0x20000), 0x8000);
    EXPECT_EQ(GH_DivFix(-0xFFFF, 0x20000), -0x8000);
    // 0x7FFFFFFF shifted up by 16 and divided by 1 is far beyond 32 bits, so the quotient stops at
    // the limit.
    EXPECT_EQ(GH_DivFix(0x7FFFFFFF, 1), 0x7FFFFFFF);
    EXPECT_EQ(GH_DivFix(INT32_MIN, 0x10000), INT32_MIN + 1);  // saturated magnitude
}

TEST(CalcTest, RandomOperandsMatchWideReferences) {
    Rng rng(0xC0FFEE);
    // Operand widths chosen to hit both the 32-bit and the 64-bit paths.
    const int64_t limits[] = {100, 46340, 176095, 0x7FFFFF, 0x7FFFFFFF};
    // Each operand picks its own limit, so narrow and wide ones meet in one call. The limit 100
    // makes c == 0 and b == c turn up, which full-width draws would hardly ever give.
    for (int i = 0; i < 200000; ++i) {
        const int64_t la = limits[rng.next() % 5], lb = limits[rng.next() % 5],
                      lc = limits[rng.next() % 5];
        const auto a = static_cast<int32_t>(rng.range(-la, la));
        const auto b = static_cast<int32_t>(rng.range(-lb, lb));
        const auto c = static_cast<int32_t>(rng.range(-lc, lc));
        ASSERT_EQ(GH_MulDiv(a, b, c), ref_muldiv(a, b, c, true)) << a << " " << b << " " << c;
        ASSERT_EQ(GH_MulDiv_No_Round(a, b, c), ref_muldiv(a, b, c, false))
            << a << " " << b << " " << c;
        ASSERT_EQ(GH_MulFix(a, b), ref_mulfix(a, b)) << a << " " << b;
        ASSERT_EQ(GH_DivFix(a, c), ref_divfix(a, c)) << a << " " << c;
        // Checked against the general routine with c = 64, so its rounding, its saturation and its
        // b == c case must all carry over.
        ASSERT_EQ(gh_muldiv_by_64(a, b), GH_MulDiv(a, b, 64)) << a << " " << b;
    }
    // INT32_MIN lies outside the random ranges above. 31 and 32 sit on either side of the rounding
    // step, as (31 + 32) / 64 = 0 and (32 + 32) / 64 = 1, and 64 reaches the b == c case.
    const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -46341,   -64, -1, 0, 1, 31, 32, 64,
                             65,        46341,         INT32_MAX};
    for (const int32_t a : edges)
        for (const int32_t b : edges)
            ASSERT_EQ(gh_muldiv_by_64(a, b), GH_MulDiv(a, b, 64)) << a << " " << b;
}

TEST(CalcTest, RoundingToWholeUnits) {
    // Negative input mirrors positive input, so ceil moves away from zero and floor toward it:
    // -0x18000 gives -0x20000 and -0x10000. This is not the usual floor of a signed number.
    struct R {
        int32_t in, round, ceil, floor;
    } const cases[] = {
        {0, 0, 0, 0},
        {0x8000, 0x10000, 0x10000, 0},
        {-0x8000, -0x10000, -0x10000, 0},
        {-0x18000, -0x20000, -0x20000, -0x10000},
        {0x18000, 0x20000, 0x20000, 0x10000},
        {0x17FFF, 0x10000, 0x20000, 0x10000},
        {-0x10000, -0x10000, -0x10000, -0x10000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GH_RoundFix(c.in), c.round) << c.in;
        EXPECT_EQ(GH_CeilFix(c.in), c.ceil) << c.in;
        EXPECT_EQ(GH_FloorFix(c.in), c.floor) << c.in;
    }
}

TEST(CalcTest, SquareRoots) {
    // Roots are rounded down: 65536 squared is 2^32, just past the argument.
    EXPECT_EQ(GH_Sqrt32(0xFFFFFFFFu), 65535u);
    EXPECT_EQ(GH_Sqrt32(0), 0u);
    EXPECT_EQ(GH_SqrtFixed(0x40000), 0x20000);
    EXPECT_EQ(GH_SqrtFixed(0), 0);
    EXPECT_EQ(GH_SqrtFixed(-5), 0);
    Rng rng(7);
    for (int i = 0; i < 100000; ++i) {
        const auto x = static_cast<uint32_t>(rng.next());
        const uint32_t r = GH_Sqrt32(x);
        // Together the two checks pin r as the rounded-down root. The products are taken in 64
        // bits because (r + 1) squared can be 2^32.
        ASSERT_LE(uint64_t{r} * r, x);
        ASSERT_GT((uint64_t{r} + 1) * (r + 1), x);
        // Dropping one bit keeps f non-negative; negative input has its own check above.
        const auto f = static_cast<int32_t>(x >> 1);
        // With s and f in 16.16, s * s equals f shifted up by 16. For f = 0x40000 (4.0) that is
        // 2^34, whose root is 0x20000 (2.0).
        const uint64_t wide = static_cast<uint64_t>(f) << 16;
        const auto s = static_cast<uint64_t>(GH_SqrtFixed(f));
        ASSERT_LE(s * s, wide) << f;
        ASSERT_GT((s + 1) * (s + 1), wide) << f;
    }
    // Zero has no highest bit, so it gives 0.
    EXPECT_EQ(gh_highpow2(0), 0u);
    EXPECT_EQ(gh_highpow2(1), 1u);
    EXPECT_EQ(gh_highpow2(0x80000001u), 0x80000000u);
    EXPECT_EQ(gh_highpow2(1000), 512u);
}

TEST(CalcTest, MatricesAndVectors) {
    GH_Matrix id = {0x10000, 0, 0, 0x10000};
    GH_Matrix m = id;
    EXPECT_EQ(GH_Matrix_Invert(&m), 0);
    EXPECT_EQ(m.xx, 0x10000);
    EXPECT_EQ(m.xy, 0);
    EXPECT_EQ(m.yx, 0);
    EXPECT_EQ(m.yy, 0x10000);
    // The determinant is 1.0 * 1.0 - 2.0 * 0.5 = 0.
    GH_Matrix singular = {0x10000, 0x20000, 0x8000, 0x10000};
    const GH_Matrix before = singular;
    EXPECT_EQ(GH_Matrix_Invert(&singular), GH_Err_Invalid_Argument);
    // A failed inversion must leave the caller's matrix as it was.
    EXPECT_EQ(std::memcmp(&singular, &before, sizeof before), 0);
    EXPECT_EQ(GH_Matrix_Invert(nullptr), GH_Err_Invalid_Argument);

    GH_Matrix scale2 = {0x20000, 0, 0, 0x20000};
    GH_Matrix r = {0x10000, 0x8000, 0, 0x10000};
    GH_Matrix_Multiply(&scale2, &r);  // r = scale2 * r
    EXPECT_EQ(r.xx, 0x20000);
    EXPECT_EQ(r.xy, 0x10000);
    EXPECT_EQ(r.yy, 0x20000);
    // r is {2.0, 1.0, 0, 2.0}, so its inverse holds 0.5 and -0.25, exact in 16.16. That is why the
    // product can be compared with the identity without a tolerance.
    GH_Matrix inv = r;
    ASSERT_EQ(GH_Matrix_Invert(&inv), 0);
    GH_Matrix_Multiply(&r, &inv);
    EXPECT_EQ(inv.xx, 0x10000);
    EXPECT_EQ(inv.xy, 0);
    EXPECT_EQ(inv.yy, 0x10000);

    GH_Vector v = {100, 200};
    GH_Vector_Transform(&v, &scale2);
    EXPECT_EQ(v.x, 200);
    EXPECT_EQ(v.y, 400);
    GH_Matrix scaled_by_4 = {4 * 0x20000, 0, 0, 4 * 0x20000};  // entries scaled by 4
    GH_Vector w = {100, 200};
    // The scaling is divided out again: 100 * 8.0 / 4 = 200, the same result as the plain
    // transform.
    GH_Vector_Transform_Scaled(&w, &scaled_by_4, 4);
    EXPECT_EQ(w.x, 200);
    EXPECT_EQ(w.y, 400);
    GH_Vector_Transform(nullptr, &id);  // null arguments are no-ops
    GH_Matrix_Multiply(nullptr, &id);
}

TEST(CalcTest, Corners) {
    // A left turn is positive: 1 * 1 - 1 * (-1) = 2.
    EXPECT_GT(gh_corner_orientation(1, 1, -1, 1), 0);
    EXPECT_LT(gh_corner_orientation(1, 1, 1, -1), 0);
    EXPECT_EQ(gh_corner_orientation(2, 2, 1, 1), 0);
    EXPECT_GT(gh_corner_orientation(1, 0, 0, 1), 0);
    EXPECT_LT(gh_corner_orientation(-1, 0, 0, 1), 0);
    EXPECT_LT(gh_corner_orientation(1, 1, 1, 0), 0);  // turning right onto a horizontal edge
    // Products that need 64 bits.
    EXPECT_GT(gh_corner_orientation(0x40000000, 0x3FFFFFFF, 0x3FFFFFFF, 0x40000000), 0);
    // The turn is the sign of in_x * out_y - in_y * out_x for every pair of vectors made of
    // these values: axis-aligned and null vectors, collinear ones, and the extremes.
    const GH_Pos values[] = {INT32_MIN, -0x40000000, -0x3FFFFFFF, -3,         -2,       -1, 0, 1,
                             2,         3,           0x3FFFFFFF,  0x40000000, INT32_MAX};
    for (const GH_Pos in_x : values)
        for (const GH_Pos in_y : values)
            for (const GH_Pos out_x : values)
                for (const GH_Pos out_y : values) {
                    // A single product can reach 2^62 in size, so the operands are widened before
                    // they are multiplied.
                    const __int128 cross =
                        static_cast<__int128>(in_x) * out_y - static_cast<__int128>(in_y) * out_x;
                    const int want = (cross > 0) - (cross < 0);
                    const int got = gh_corner_orientation(in_x, in_y, out_x, out_y);
                    // Just the signs are compared; the size of the returned value is left open.
                    ASSERT_EQ((got > 0) - (got < 0), want)
                        << in_x << ", " << in_y << " then " << out_x << ", " << out_y;
                }
    EXPECT_TRUE(gh_corner_is_flat(100, 0, 100, 1));
    // The two vectors add up to (10, 10), a Manhattan length of 20 against 200 for the two sides:
    // the path nearly doubles back.
    EXPECT_FALSE(gh_corner_is_flat(100, 0, -90, 10));
    EXPECT_TRUE(gh_corner_is_flat(100, 0, 0, 100));  // Manhattan lengths: a right angle is flat
    // The two lengths add up to more than 32 signed bits hold.
    EXPECT_TRUE(gh_corner_is_flat(0x7FFFFFFF, 0, 0x7FFFFFFF, 0));
}

}  // namespace
