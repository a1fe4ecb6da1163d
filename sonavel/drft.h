// The encoder's numerical services: a mixed-radix real FFT in the half-complex arrangement, and
// linear prediction (coefficients from data, and the predictor run forward).
#pragma once

#include <cstdint>

namespace sonavel {

// One real transform size. trig holds 3n floats: n of scratch, then the twiddles of every stage
// but the last; factors[0] = n, factors[1] = the factor count, then the factors in stage order.
struct drft_table {
    int32_t n;
    float* trig;
    int32_t* factors;
};

// False (table zeroed) when memory runs out or n < 1.
bool drft_init(drft_table* l, int n) noexcept;
// Unnormalised forward transform, in place: [0] the sum; [2k-1], [2k] the cosine sum and the
// negated sine sum of harmonic k; for even n, [n-1] the alternating sum.
void drft_forward(drft_table* l, float* data) noexcept;
// The inverse of drft_forward scaled by n, in place.
void drft_backward(drft_table* l, float* data) noexcept;
void drft_clear(drft_table* l) noexcept;

// Order-m prediction coefficients of n samples (autocorrelation and Levinson-Durbin, damped);
// returns the final prediction error energy.
float vorbis_lpc_from_data(const float* data, float* lpci, int n, int m) noexcept;
// Runs the order-m predictor over n outputs, primed by m samples (zeros when prime is NULL).
// False when memory for the work array runs out (out untouched).
bool vorbis_lpc_predict(const float* coeff, const float* prime, int m, float* data,
                        int64_t n) noexcept;

}  // namespace sonavel
