// Inverse MDCT of the Layer III hybrid filter bank: one subband's 18 values to 36 windowed
// outputs, overlapped with the previous granule's second half.
#pragma once

#include <cstddef>

namespace cinaro {

// Long blocks of count (1 or more) consecutive subbands, subband b with in + 18 b, prev + 18 b,
// next + 18 b and out + b: z[i] = window[i] x sum over k < 18 of in[k] cos(pi / 72 (2i + 19)
// (2k + 1)) for i < 36 (the 36-point inverse MDCT); out[t x stride] = z[t] + prev[t] and next[t] =
// z[18 + t] for t < 18. window is one of imdct_windows().long_window.
// Every variant evaluates the 18 distinct sums (z[17 - i] = -z[i] before the window for i < 9,
// z[53 - i] = z[i] for 18 <= i < 27) as in[0] c0 + in[1] c1 + ... in that order, so that all give
// the same bits. prev and next may be the same array.
using ImdctLongFn = void (*)(const float* in, const float* prev, float* next, const float* window,
                             float* out, ptrdiff_t stride, int count) noexcept;
// Short blocks: for each window w < 3 the 12-point inverse MDCT of in[3j + w] (j < 6) times the
// short window is added into a 36-value block z at offset 6 + 6w (z[0..5] and z[30..35] are 0);
// out and next follow as for long blocks.
using ImdctShortFn = void (*)(const float* in, const float* prev, float* next, float* out,
                              ptrdiff_t stride) noexcept;

struct ImdctDsp {
    ImdctLongFn long_block;
    ImdctShortFn short_block;
};

// The standard windows of ISO/IEC 11172-3: long_window[block type] for types 0, 1 and 3 (type 2
// is unused there), short_window for the 12-point transform.
struct ImdctWindows {
    float long_window[4][36];
    float short_window[12];
};
const ImdctWindows& imdct_windows() noexcept;

const ImdctDsp* imdct_dsp_select(unsigned cpu_flags) noexcept;

void imdct_long_portable(const float* in, const float* prev, float* next, const float* window,
                         float* out, ptrdiff_t stride, int count) noexcept;
void imdct_short_portable(const float* in, const float* prev, float* next, float* out,
                          ptrdiff_t stride) noexcept;
void imdct_long_sse2(const float* in, const float* prev, float* next, const float* window,
                     float* out, ptrdiff_t stride, int count) noexcept;
void imdct_long_avx2(const float* in, const float* prev, float* next, const float* window,
                     float* out, ptrdiff_t stride, int count) noexcept;

namespace imdct_detail {
// cos(pi / 72 (2i + 19)(2k + 1)) of the 18 distinct outputs i = 0..8, 18..26 as [k][j], j padded
// with zeros to 24; and of the short transform's six distinct outputs i = 0..2, 6..8 as [k][j].
struct Matrices {
    alignas(32) float long_cos[18][24];
    float short_cos[6][6];
};
const Matrices& matrices() noexcept;

// z from the 18 sums u (u[0..8] for z[0..8], u[9..17] for z[18..26]), windowed and overlapped.
inline void finish_long(const float* u, const float* prev, float* next, const float* window,
                        float* out, ptrdiff_t stride) noexcept {
    for (int i = 0; i < 9; ++i) {
        out[i * stride] = u[i] * window[i] + prev[i];
        out[(17 - i) * stride] = -u[i] * window[17 - i] + prev[17 - i];
        next[i] = u[9 + i] * window[18 + i];
        next[17 - i] = u[9 + i] * window[35 - i];
    }
}
}  // namespace imdct_detail

}  // namespace cinaro
