// The 8-point transform both inverse DCT kernels share, written once over a value type: plain
// wrapping 32-bit integers for the portable kernel, eight 32-bit lanes for the vector one.
// Corrupt coefficients can exceed 32 bits; the arithmetic wraps as vector lanes do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cinaro::idct {

// Loeffler-Ligtenberg-Moschytz factorisation with 13-bit constants. The row pass keeps two
// extra bits of precision, which keeps the transform inside the IEEE 1180 error bounds.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr int kRowShift = kConstBits - kPass1Bits;
constexpr int kColumnShift = kConstBits + kPass1Bits + 3;

struct Wrap32 {
    uint32_t u;
    Wrap32() = default;
    constexpr Wrap32(int32_t v) : u(static_cast<uint32_t>(v)) {}  // NOLINT: implicit by design
    static constexpr Wrap32 raw(uint32_t v) {
        Wrap32 w(0);
        w.u = v;
        return w;
    }
    friend constexpr Wrap32 operator+(Wrap32 a, Wrap32 b) { return raw(a.u + b.u); }
    friend constexpr Wrap32 operator-(Wrap32 a, Wrap32 b) { return raw(a.u - b.u); }
    friend constexpr Wrap32 operator*(Wrap32 a, Wrap32 b) { return raw(a.u * b.u); }
    friend constexpr Wrap32 operator<<(Wrap32 a, int n) { return raw(a.u << n); }
};

// (v + half) >> shift on the signed value.
inline int32_t descale(Wrap32 v, int shift) {
    return static_cast<int32_t>(v.u + (1u << (shift - 1))) >> shift;
}

// d[0..7] low frequency first in, out[0..7] samples out, before descaling.
template <typename T>
constexpr void transform8(const T* d, T* out) {
    // Even part.
    T z1 = (d[2] + d[6]) * T(4433);
    const T t2 = z1 - d[6] * T(15137);
    const T t3 = z1 + d[2] * T(6270);
    const T t0 = (d[0] + d[4]) << kConstBits;
    const T t1 = (d[0] - d[4]) << kConstBits;
    const T e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
    // Odd part.
    const T a = d[7], b = d[5], c = d[3], e = d[1];
    z1 = a + e;
    const T z2 = b + c, z3 = a + c, z4 = b + e;
    const T z5 = (z3 + z4) * T(9633);
    const T o0 = a * T(2446) - z1 * T(7373) - z3 * T(16069) + z5;
    const T o1 = b * T(16819) - z2 * T(20995) - z4 * T(3196) + z5;
    const T o2 = c * T(25172) - z2 * T(20995) - z3 * T(16069) + z5;
    const T o3 = e * T(12299) - z1 * T(7373) - z4 * T(3196) + z5;
    out[0] = e10 + o3;
    out[7] = e10 - o3;
    out[1] = e11 + o2;
    out[6] = e11 - o2;
    out[2] = e12 + o1;
    out[5] = e12 - o1;
    out[3] = e13 + o0;
    out[4] = e13 - o0;
}

// The transform as one matrix, the products of the factorisation folded: out[k] is the sum of
// kMatrix[k][i] d[i], wrapping as transform8 does.
using Matrix8 = std::array<std::array<int32_t, 8>, 8>;
inline constexpr Matrix8 kMatrix = [] {
    Matrix8 m{};
    for (int i = 0; i < 8; ++i) {
        Wrap32 d[8] = {0, 0, 0, 0, 0, 0, 0, 0}, out[8];
        d[i] = 1;
        transform8(d, out);
        for (int k = 0; k < 8; ++k) m[size_t(k)][size_t(i)] = static_cast<int32_t>(out[k].u);
    }
    return m;
}();

// Every entry fits 16 bits, and the outputs pair up: out[7 - k] has the even terms of out[k]
// and the odd terms negated; the DC term is the same in every output.
inline constexpr bool kMatrixPairs = [] {
    for (int k = 0; k < 8; ++k) {
        for (int i = 0; i < 8; ++i) {
            const int32_t v = kMatrix[size_t(k)][size_t(i)];
            const int32_t mirror = kMatrix[size_t(7 - k)][size_t(i)];
            if (v < -32768 || v > 32767) return false;
            if (mirror != (i % 2 ? -v : v)) return false;
        }
        if (kMatrix[size_t(k)][0] != 1 << kConstBits) return false;
    }
    return true;
}();
static_assert(kMatrixPairs);

constexpr int32_t entry(int k, int i) {
    return kMatrix[size_t(k)][size_t(i)];
}

// Outputs 0 to 3 as even and odd halves: out[k] = E[k] + O[k], out[7 - k] = E[k] - O[k]. In
// the column pass the even halves come from two sums, E[0], E[3] = t0 +- t3 and E[1], E[2] =
// t1 +- t2.
static_assert(entry(3, 0) == entry(0, 0) && entry(3, 4) == entry(0, 4) &&
              entry(3, 2) == -entry(0, 2) && entry(3, 6) == -entry(0, 6));
static_assert(entry(2, 0) == entry(1, 0) && entry(2, 4) == entry(1, 4) &&
              entry(2, 2) == -entry(1, 2) && entry(2, 6) == -entry(1, 6));

// A pmaddwd operand: the multipliers of words i and j of output k (i in the low half).
constexpr int32_t pair(int k, int i, int j) {
    return static_cast<int32_t>(static_cast<uint32_t>(entry(k, j)) << 16 |
                                (static_cast<uint32_t>(entry(k, i)) & 0xFFFF));
}

// Row pass operands, n = 0 to 3 for the words (i, j) = (0, 2), (1, 3), (4, 6) and (5, 7):
// lane l holds the pair of output l mod 4, so that each 128-bit half has outputs 0 to 3.
struct alignas(32) RowPairs {
    int32_t lanes[4][8];
};
inline constexpr RowPairs kRowPairs = [] {
    RowPairs p{};
    const int words[4][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}};
    for (int n = 0; n < 4; ++n) {
        for (int l = 0; l < 8; ++l) p.lanes[n][l] = pair(l % 4, words[n][0], words[n][1]);
    }
    return p;
}();

// Runs row_pass.template operator()<Pairs>() with the row operand pairs that columns 0 to
// cols - 1 need: (0, 2) and (1, 3) up to column 3, (4, 6) from column 4, (5, 7) from column 5.
template <typename RowPass>
inline void with_row_pairs(int cols, RowPass&& row_pass) {
    if (cols > 5) {
        row_pass.template operator()<4>();
    } else if (cols > 4) {
        row_pass.template operator()<3>();
    } else {
        row_pass.template operator()<2>();
    }
}

inline int16_t saturate16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

}  // namespace cinaro::idct
