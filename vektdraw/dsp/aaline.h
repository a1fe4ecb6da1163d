// Stepping of Wu's anti-aliased line: a 32-bit error accumulator advances by the slope (minor
// over major delta, truncated to 16 fraction bits) at every major step; its carry moves the
// minor coordinate and its top byte is the coverage of the neighbour pixel.
#pragma once

#include <cstdint>

namespace vektdraw {

struct WuStepper {
    uint32_t acc;
    uint32_t step;
};

// major >= minor >= 0, major > 0. For a diagonal (major == minor) the step is 2^32, which wraps
// to 0: the carry test below (sum <= old) then fires on every step, as it should.
inline WuStepper wu_begin(uint32_t major, uint32_t minor) noexcept {
    return {0, ((minor << 16) / major) << 16};
}

// One major step: true when the minor coordinate advances.
inline bool wu_next(WuStepper* s) noexcept {
    const uint32_t old = s->acc;
    s->acc += s->step;
    return s->acc <= old;
}

// Coverage of the neighbour pixel (the main pixel gets 255 minus it).
inline uint32_t wu_weight(const WuStepper& s) noexcept {
    return s.acc >> 24;
}

}  // namespace vektdraw
