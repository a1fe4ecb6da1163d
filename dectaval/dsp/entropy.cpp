// Portable block scanning kernel of the Huffman encoder, and the kernel record.
#include "dsp/entropy.h"

#include "suite/cpu.h"

namespace dectaval {

// Four coefficients at a time in a 64-bit word (coefficient j in bits 16j..16j+15): the top
// bit of a lane is set when the lane is nonzero ((low 15 bits + 0x7FFF) carries into it, or
// it was set), then a multiplication gathers the four top bits next to each other.
uint64_t nonzero_mask(const jpeg_coef* block) noexcept {
    constexpr uint64_t kLow15 = 0x7FFF7FFF7FFF7FFFull;
    constexpr uint64_t kGather =
        (uint64_t{1} << 45) | (uint64_t{1} << 30) | (uint64_t{1} << 15) | 1;
    uint64_t mask = 0;
    for (int i = 0; i < DCTSIZE2 / 4; ++i) {
        const jpeg_coef* p = block + 4 * i;
        const uint64_t x = uint64_t{uint16_t(p[0])} | uint64_t{uint16_t(p[1])} << 16 |
                           uint64_t{uint16_t(p[2])} << 32 | uint64_t{uint16_t(p[3])} << 48;
        const uint64_t top = ((((x & kLow15) + kLow15) | x) >> 15) & 0x0001000100010001ull;
        mask |= ((top * kGather) >> 45 & 0xF) << (4 * i);
    }
    return mask;
}

void entropy_dsp_init(EntropyDsp* dsp, unsigned cpu_flags) noexcept {
    dsp->nonzero_mask = nonzero_mask;
    if (cpu_flags & suite::kCpuAvx2) entropy_dsp_init_avx2(dsp);
}

}  // namespace dectaval
