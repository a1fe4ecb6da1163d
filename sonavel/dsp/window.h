// The Vorbis power-complementary windows and the windowing kernels: the encoder's block
// window and the decoder's overlap-add.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/libm_constexpr.h"

namespace sonavel {

// Rising half of the window of block size n: w[i] = sin(pi/2 sin^2((i + 0.5) / n pi)),
// i < n/2, in double precision rounded to float. The falling half is the table read backwards.
template <int N>
SONAVEL_LIBM_CONSTEXPR std::array<float, N / 2> make_vorbis_window() {
    constexpr double kPi = 3.14159265358979323846;
    std::array<float, N / 2> w{};
    for (int i = 0; i < N / 2; ++i) {
        const double s = __builtin_sin((i + .5) / N * kPi);
        w[static_cast<size_t>(i)] = static_cast<float>(__builtin_sin(kPi / 2 * s * s));
    }
    return w;
}

extern const std::array<float, 32> vwin64;
extern const std::array<float, 64> vwin128;
extern const std::array<float, 128> vwin256;
extern const std::array<float, 256> vwin512;
extern const std::array<float, 512> vwin1024;
extern const std::array<float, 1024> vwin2048;
extern const std::array<float, 2048> vwin4096;
extern const std::array<float, 4096> vwin8192;
// The eight tables in size order: index k is the window of block size 64 << k.
extern const float* const vwin[8];

// The half-window table of index 0 .. 7, or NULL.
const float* _vorbis_window_get(int index) noexcept;

// Windows an encoder block of blocksizes[w] samples in place for its neighbours (a short
// block's neighbours count as short): zero outside the overlaps, the rising left window and the
// falling right window over them.
void _vorbis_apply_window(float* d, const int32_t* winno, const int32_t* blocksizes, int lw, int w,
                          int nw) noexcept;

// buf[i] = buf[i] * win[n - 1 - i] + blk[i] * win[i] for i < n (n a multiple of 16).
using OverlapAddFn = void (*)(float* buf, const float* blk, const float* win, int n) noexcept;

struct WindowDsp {
    OverlapAddFn overlap_add;
};

const WindowDsp* window_dsp_select(unsigned cpu_flags) noexcept;

void overlap_add_portable(float* buf, const float* blk, const float* win, int n) noexcept;
void overlap_add_sse2(float* buf, const float* blk, const float* win, int n) noexcept;
void overlap_add_avx2(float* buf, const float* blk, const float* win, int n) noexcept;

}  // namespace sonavel
