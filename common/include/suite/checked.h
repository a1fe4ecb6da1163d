// Checked integer arithmetic: false on overflow of the result type, result untouched then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace suite {

template <typename T, typename A, typename B>
[[nodiscard]] constexpr bool checked_add(A a, B b, T* out) noexcept {
    T r;
    if (__builtin_add_overflow(a, b, &r)) return false;
    *out = r;
    return true;
}

template <typename T, typename A, typename B>
[[nodiscard]] constexpr bool checked_sub(A a, B b, T* out) noexcept {
    T r;
    if (__builtin_sub_overflow(a, b, &r)) return false;
    *out = r;
    return true;
}

template <typename T, typename A, typename B>
[[nodiscard]] constexpr bool checked_mul(A a, B b, T* out) noexcept {
    T r;
    if (__builtin_mul_overflow(a, b, &r)) return false;
    *out = r;
    return true;
}

// True when v is representable in T.
template <typename T, typename V>
[[nodiscard]] constexpr bool fits(V v) noexcept {
    return std::in_range<T>(v);
}

}  // namespace suite
