// Inverse DCT kernels. Each turns one block of coefficients, dequantized with the component's
// multiplier table, into DCT_v_scaled_size rows of DCT_h_scaled_size samples at output_col,
// clamping through the range-limit table. The portable kernels are the oracle of the vector
// ones, which give identical samples for every input.
#pragma once

#include "jinternal.h"

namespace dectaval {

struct IdctDsp {
    jpeg_idct_method islow;          // 8x8, accurate integer (multiplier table form 0)
    jpeg_idct_method ifast;          // 8x8, fast integer (form 1)
    jpeg_idct_method flt;            // 8x8, floating point (form 2)
    jpeg_idct_method sized[16][16];  // [width - 1][height - 1], form 0; null when not built
    // For blocks whose coefficients lie in rows and columns 0..3 (the first 10 in zigzag
    // order): islow and the 16x16 kernel, the same samples in fewer steps.
    jpeg_idct_method islow_corner;
    jpeg_idct_method corner_16x16;
};

// Fills the record: the portable kernels, then the vector variants cpu_flags allows.
void idct_dsp_init(IdctDsp* dsp, unsigned cpu_flags) noexcept;

// Portable kernels.
void jpeg_idct_islow(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                     jpeg_sample_array out, uint32_t col) noexcept;
void jpeg_idct_ifast(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                     jpeg_sample_array out, uint32_t col) noexcept;
void jpeg_idct_float(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                     jpeg_sample_array out, uint32_t col) noexcept;
// The one sample jpeg_idct_islow (and its variants) gives a block whose only nonzero
// coefficient is dc, with multiplier q0.
jpeg_sample jpeg_idct_islow_dc(jpeg_coef dc, int32_t q0, const jpeg_sample* range_limit) noexcept;

// Scaled kernels (idct_scaled.cpp), named width x height.
#define DECTAVAL_IDCT_KERNEL(name)                                                      \
    void name(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit, \
              jpeg_sample_array out, uint32_t col) noexcept
DECTAVAL_IDCT_KERNEL(jpeg_idct_1x1);
DECTAVAL_IDCT_KERNEL(jpeg_idct_2x2);
DECTAVAL_IDCT_KERNEL(jpeg_idct_4x4);
DECTAVAL_IDCT_KERNEL(jpeg_idct_16x16);
DECTAVAL_IDCT_KERNEL(jpeg_idct_2x1);
DECTAVAL_IDCT_KERNEL(jpeg_idct_4x2);
DECTAVAL_IDCT_KERNEL(jpeg_idct_8x4);
DECTAVAL_IDCT_KERNEL(jpeg_idct_16x8);
DECTAVAL_IDCT_KERNEL(jpeg_idct_1x2);
DECTAVAL_IDCT_KERNEL(jpeg_idct_2x4);
DECTAVAL_IDCT_KERNEL(jpeg_idct_4x8);
DECTAVAL_IDCT_KERNEL(jpeg_idct_8x16);
#undef DECTAVAL_IDCT_KERNEL

// Installs the scaled portable kernels in dsp->sized.
void idct_dsp_init_scaled(IdctDsp* dsp) noexcept;
// Installs the remaining sizes (idct_sized.cpp): every N/8 scale then has its kernels.
void idct_dsp_init_sized(IdctDsp* dsp) noexcept;

// Installs the AVX2 kernels (idct_avx2.cpp).
void idct_dsp_init_avx2(IdctDsp* dsp) noexcept;

}  // namespace dectaval
