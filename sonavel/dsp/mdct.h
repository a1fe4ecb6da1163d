// The MDCT of Vorbis: forward (scaled by 4/n) and inverse (unscaled), computed through a DCT-IV
// of n/2 values, which is itself a complex FFT of n/4 points between two rotations.
//   inverse: y[i] = sum_k X[k] cos(2 pi / n (i + 1/2 + n/4) (k + 1/2)), i < n
//   forward: X[k] = 4/n sum_i x[i] cos(2 pi / n (i + 1/2 + n/4) (k + 1/2)), k < n/2
#pragma once

#include <cstdint>

namespace sonavel {

// The butterflies of an m-point complex FFT (forward, e^-i), split real and imaginary parts,
// input in bit-reversed order, output in natural order. tw holds the twiddles of every stage
// of half-size h = 1, 2, 4, ... m/2: h cosines then h sines of pi j / h.
using FftFn = void (*)(float* re, float* im, int m, const float* tw) noexcept;

struct mdct_lookup;

// The inverse transform's rotations. pre_rotate: z[r] for r < n/4 in bit-reversed order, from
// X[2k] and X[n/2-1-2k] with k = bitrev[r], into re and im. post_rotate: the FFT's output
// rotated and unfolded into the n samples: the middle half, which the outer quarters mirror.
using PreRotateFn = void (*)(const mdct_lookup* lookup, const float* in, float* re,
                             float* im) noexcept;
using PostRotateFn = void (*)(const mdct_lookup* lookup, const float* re, const float* im,
                              float* out) noexcept;

struct MdctDsp {
    FftFn fft;
    PreRotateFn pre_rotate;
    PostRotateFn post_rotate;
};

// The kernels for these CPU features (suite::cpu_flags()); never NULL.
const MdctDsp* mdct_dsp_select(unsigned cpu_flags) noexcept;

struct mdct_lookup {
    int32_t n;           // transform size (block size)
    int32_t log2n;       // log2(n)
    float* trig;         // rotations and FFT twiddles, owned (layout in mdct.cpp)
    int32_t* bitrev;     // bit reversal of the n/4 FFT points, owned
    float scale;         // 4 / n, applied by the forward transform
    const MdctDsp* dsp;  // kernels chosen at init
};

// n: a power of two, 64 .. 8192. False (lookup zeroed) when memory runs out.
bool mdct_init(mdct_lookup* lookup, int n) noexcept;
void mdct_clear(mdct_lookup* lookup) noexcept;
// n/2 coefficients in, n samples out; in may equal out.
void mdct_backward(const mdct_lookup* lookup, const float* in, float* out) noexcept;
// n samples in, n/2 coefficients out; in and out must not overlap.
void mdct_forward(const mdct_lookup* lookup, const float* in, float* out) noexcept;

// ---- Kernels, exposed for the tests and the variants ----
void fft_first_pass(float* re, float* im, int m) noexcept;  // stages h = 1 and 2

// All stages of an m-point FFT: the first pass (first(re, im, m), the operations of
// fft_first_pass), then h = 4 .. m/2 over groups of 2h points, where group(pr, pi, qr, qi, c, s,
// h) applies the h butterflies of one group (p the upper half, q the lower, c and s the stage's
// twiddles).
template <typename First, typename Group>
inline void fft_stages(float* re, float* im, int m, const float* tw, First first,
                       Group group) noexcept {
    first(re, im, m);
    for (int h = 4; h < m; h <<= 1) {
        const float* c = tw + 2 * (h - 1);
        for (int base = 0; base < m; base += 2 * h)
            group(re + base, im + base, re + base + h, im + base + h, c, c + h, h);
    }
}

void fft_portable(float* re, float* im, int m, const float* tw) noexcept;
void fft_sse2(float* re, float* im, int m, const float* tw) noexcept;
void fft_avx2(float* re, float* im, int m, const float* tw) noexcept;
void pre_rotate_portable(const mdct_lookup* l, const float* in, float* re, float* im) noexcept;
void pre_rotate_sse2(const mdct_lookup* l, const float* in, float* re, float* im) noexcept;
void pre_rotate_avx2(const mdct_lookup* l, const float* in, float* re, float* im) noexcept;
void post_rotate_portable(const mdct_lookup* l, const float* re, const float* im,
                          float* out) noexcept;
void post_rotate_sse2(const mdct_lookup* l, const float* re, const float* im, float* out) noexcept;
void post_rotate_avx2(const mdct_lookup* l, const float* re, const float* im, float* out) noexcept;

}  // namespace sonavel
