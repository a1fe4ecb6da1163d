// Compile-time constants of the DCT kernels: cosines and their 13-bit fixed-point values.
#pragma once

#include <cstdint>

namespace dectaval {

constexpr double kDctPi = 3.14159265358979323846;
constexpr double kDctSqrt2 = 1.41421356237309504880;

constexpr double dct_cos(double a) {
    while (a > kDctPi) a -= 2 * kDctPi;
    while (a < -kDctPi) a += 2 * kDctPi;
    double term = 1, sum = 1;
    for (int i = 1; i < 40; ++i) {
        term *= -a * a / double((2 * i - 1) * (2 * i));
        sum += term;
    }
    return sum;
}

// 13-bit value of a, halves away from zero (symmetric, so mirrored weights stay mirrored).
constexpr int32_t dct_fix(double a) {
    return a >= 0 ? int32_t(a * 8192 + 0.5) : -int32_t(-a * 8192 + 0.5);
}

// sqrt(2) cos(k pi / (2N)): the constant c_k of the N-point transforms.
constexpr double dct_ck(int n, int k) {
    return kDctSqrt2 * dct_cos(k * kDctPi / (2.0 * n));
}

// sqrt(2) cos((2j + 1) k pi / (2N)): the weight of frequency k at position j.
constexpr double dct_basis(int n, int k, int j) {
    return kDctSqrt2 * dct_cos((2 * j + 1) * k * kDctPi / (2.0 * n));
}

}  // namespace dectaval
