// Wrapping 32-bit integer arithmetic for the DCT kernels: on corrupt coefficient data the
// transforms can exceed 32 bits; they wrap modulo 2^32, as the vector kernels' lanes do, and
// never overflow a signed type. Right shifts are arithmetic on the signed value.
#pragma once

#include <cstdint>

namespace dectaval {

struct W32 {
    uint32_t u;

    constexpr W32() : u(0) {}
    constexpr W32(int32_t v) : u(static_cast<uint32_t>(v)) {}  // NOLINT: implicit by design
    static constexpr W32 raw(uint32_t v) {
        W32 w;
        w.u = v;
        return w;
    }
    constexpr int32_t s() const { return static_cast<int32_t>(u); }
    constexpr int32_t sra(int n) const { return static_cast<int32_t>(u) >> n; }

    friend constexpr W32 operator+(W32 a, W32 b) { return raw(a.u + b.u); }
    friend constexpr W32 operator-(W32 a, W32 b) { return raw(a.u - b.u); }
    friend constexpr W32 operator*(W32 a, W32 b) { return raw(a.u * b.u); }
    friend constexpr W32 operator-(W32 a) { return raw(0u - a.u); }
    friend constexpr W32 operator<<(W32 a, int n) { return raw(a.u << n); }
    W32& operator+=(W32 b) {
        u += b.u;
        return *this;
    }
};

}  // namespace dectaval
