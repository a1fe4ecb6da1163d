// Portable block scanning kernel of the Huffman encoder, and the kernel record.
#include "dsp/entropy.h"

#include "suite/cpu.h"

namespace dectaval {

uint64_t nonzero_mask(const jpeg_coef* block) noexcept {
    uint64_t mask = 0;
    for (int n = 0; n < DCTSIZE2; ++n) mask |= uint64_t{block[n] != 0} << n;
    return mask;
}

void entropy_dsp_init(EntropyDsp* dsp, unsigned cpu_flags) noexcept {
    dsp->nonzero_mask = nonzero_mask;
    if (cpu_flags & suite::kCpuAvx2) entropy_dsp_init_avx2(dsp);
}

}  // namespace dectaval
