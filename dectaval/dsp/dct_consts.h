// Constants of the DCT kernels and managers: cosines and their 13-bit fixed-point values, and
// the scale factors of the Arai-Agui-Nakajima transforms.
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

// Round(16384 * s[row] * s[col]), s[0] = 1, s[k] = sqrt(2) * cos(k * pi / 16): the row and
// column scale factors of the Arai-Agui-Nakajima transform.
inline constexpr int16_t kAanScales[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725,
    17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722,
    25172, 22654, 19266, 15137, 10426, 5315,  16384, 22725, 21407, 19266, 16384, 12873, 8867,
    4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  8867,  12299, 11585, 10426,
    8867,  6967,  4799,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

inline constexpr double kAanScaleFactor[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                              1.0, 0.785694958, 0.541196100, 0.275899379};

}  // namespace dectaval
