// Block scanning kernels of the Huffman encoder: which coefficients of a block are nonzero.
// The portable kernel is the oracle of the vector ones, which give identical masks.
#pragma once

#include "jinternal.h"

namespace dectaval {

// Bit n of the result is set when coefficient n (natural order) of the 64 is nonzero.
using NonzeroMaskFn = uint64_t (*)(const jpeg_coef* block) noexcept;

struct EntropyDsp {
    NonzeroMaskFn nonzero_mask;
};

void entropy_dsp_init(EntropyDsp* dsp, unsigned cpu_flags) noexcept;
void entropy_dsp_init_avx2(EntropyDsp* dsp) noexcept;

// Portable kernel.
uint64_t nonzero_mask(const jpeg_coef* block) noexcept;

}  // namespace dectaval
