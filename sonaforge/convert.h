// Conversions of settings to the setup's integer fields.
#pragma once

#include <cmath>
#include <cstdint>

namespace sonaforge {

// Truncation toward zero, saturated to the 32-bit range (NaN gives 0), so that settings from
// outside cannot overflow a field.
inline int32_t to_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.) return INT32_MAX;
    if (v <= -2147483648.) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace sonaforge
