// Clump kernels of the JPEG codec: YCbCr kept subsampled is stored as clumps of h x v luma
// samples (row by row) followed by one Cb and one Cr sample; dectaval's raw-data interface
// works on the three component planes. Leaves: rows and counts in; no allocation, no errors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesselka {

// One clump row from planes: luma[0..v-1] hold h x clumps samples each, cb and cr clumps.
using ClumpPackFn = void (*)(const uint8_t* const* luma, const uint8_t* cb, const uint8_t* cr,
                             uint8_t* out, uint32_t clumps) noexcept;
// The inverse: one clump row into the planes.
using ClumpUnpackFn = void (*)(const uint8_t* in, uint8_t* const* luma, uint8_t* cb, uint8_t* cr,
                               uint32_t clumps) noexcept;

// Kernels by luma factors, indexed by log2 h and log2 v (factors 1, 2 and 4).
struct ClumpDsp {
    ClumpPackFn pack[3][3];
    ClumpUnpackFn unpack[3][3];
};

// The kernels for this processor, chosen once.
const ClumpDsp& clump_dsp() noexcept;
// The portable kernels (the oracles of the vector ones), and the SSSE3 packing of 2 x 1 and
// 2 x 2 clumps over them.
void clump_dsp_init(ClumpDsp* dsp) noexcept;
void clump_dsp_init_ssse3(ClumpDsp* dsp) noexcept;

// Index of a factor 1, 2 or 4; -1 for any other.
inline int clump_factor_index(int f) noexcept {
    return f == 1 ? 0 : f == 2 ? 1 : f == 4 ? 2 : -1;
}

}  // namespace tesselka
