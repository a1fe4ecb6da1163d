// Forward DCT kernels. Each reads one block of samples (H rows of W samples from `col` on),
// removes the level offset of 128 and leaves unquantized coefficients in natural order, scaled
// so that a flat block of value p gives the DC value 64 (p - 128) at every size: one divisor of
// 8 times the table value then serves all sizes. Kernels that produce fewer than 64
// coefficients zero the rest.
#pragma once

#include <cstdint>

#include "jinternal.h"

namespace dectaval {

using jpeg_fdct_method = void (*)(int32_t* out, jpeg_sample_array rows, uint32_t col);
using jpeg_fdct_float_method = void (*)(float* out, jpeg_sample_array rows, uint32_t col);
// Quantizes 64 kernel outputs with their divisors: the nearest integer to t / q, ties away
// from zero.
using jpeg_fdct_quantize_method = void (*)(const int32_t* work, const int32_t* divisors,
                                           jpeg_coef* out) noexcept;

struct FdctDsp {
    jpeg_fdct_method islow;              // 8x8, accurate integer (divisor form 0)
    jpeg_fdct_method ifast;              // 8x8, fast integer (form 1)
    jpeg_fdct_float_method flt;          // 8x8, floating point (form 2)
    jpeg_fdct_method sized[16][16];      // [width - 1][height - 1], form 0; null where no kernel
    jpeg_fdct_quantize_method quantize;  // for the integer kernels' outputs
};

// Fills the record: the portable kernels, then the vector variants cpu_flags allows. The
// portable kernels are the oracles of the vector ones, which give identical coefficients.
void fdct_dsp_init(FdctDsp* dsp, unsigned cpu_flags) noexcept;
void fdct_dsp_init_avx2(FdctDsp* dsp) noexcept;

// The portable quantizer (the division is spared below half a step).
void fdct_quantize(const int32_t* work, const int32_t* divisors, jpeg_coef* out) noexcept;

void jpeg_fdct_islow(int32_t* out, jpeg_sample_array rows, uint32_t col) noexcept;
void jpeg_fdct_ifast(int32_t* out, jpeg_sample_array rows, uint32_t col) noexcept;
void jpeg_fdct_float(float* out, jpeg_sample_array rows, uint32_t col) noexcept;

// Installs the sized kernels (fdct_scaled.cpp) in dsp->sized.
void fdct_dsp_init_scaled(FdctDsp* dsp) noexcept;

}  // namespace dectaval
