// Window tables (computed at compile time where the compiler can), encoder block windowing and the
// portable overlap-add.
#include "dsp/window.h"

#include "suite/cpu.h"

namespace sonavel {

// Keeps one rising half-window per block size from 64 to 8192 and reaches them through vwin, so
// callers pass a size index, not a length. Encoder blocks are shaped in place by a rising and a
// mirrored falling half. Decoder blocks are blended by whichever overlap-add kernel
// window_dsp_select picks from the CPU flags.
SONAVEL_LIBM_CONSTEXPR const std::array<float, 32> vwin64 = make_vorbis_window<64>();
SONAVEL_LIBM_CONSTEXPR const std::array<float, 64> vwin128 = make_vorbis_window<128>();
SONAVEL_LIBM_CONSTEXPR const std::array<float, 128> vwin256 = make_vorbis_window<256>();
SONAVEL_LIBM_CONSTEXPR const std::array<float, 256> vwin512 = make_vorbis_window<512>();
SONAVEL_LIBM_CONSTEXPR const std::array<float, 512> vwin1024 = make_vorbis_window<1024>();
SONAVEL_LIBM_CONSTEXPR const std::array<float, 1024> vwin2048 = make_vorbis_window<2048>();
SONAVEL_LIBM_CONSTEXPR const std::array<float, 2048> vwin4096 = make_vorbis_window<4096>();
SONAVEL_LIBM_CONSTEXPR const std::array<float, 4096> vwin8192 = make_vorbis_window<8192>();

const float* const vwin[8] = {vwin64.data(),   vwin128.data(),  vwin256.data(),  vwin512.data(),
                              vwin1024.data(), vwin2048.data(), vwin4096.data(), vwin8192.data()};

namespace {
const WindowDsp kPortable = {overlap_add_portable};
const WindowDsp kSse2 = {overlap_add_sse2};
const WindowDsp kAvx2 = {overlap_add_avx2};
}  // namespace

const float* _vorbis_window_get(int index) noexcept {
    return index >= 0 && index < 8 ? vwin[index] : nullptr;
}

void _vorbis_apply_window(float* d, const int32_t* winno, const int32_t* blocksizes, int lw, int w,
                          int nw) noexcept {
    // Without this, a short block beside a long one would get a negative rightbegin and write
    // before d.
    lw = w ? lw : 0;
    nw = w ? nw : 0;
    const float* windowLW = vwin[winno[lw]];
    const float* windowNW = vwin[winno[nw]];
    const int n = blocksizes[w];
    const int ln = blocksizes[lw];
    const int rn = blocksizes[nw];
    // Each overlap is centred on a quarter point of the block. With n = 2048, ln = 256 and rn =
    // 2048: zero below 448, rising over 448 .. 575, untouched up to 1023, falling from 1024 to the
    // end.
    const int leftbegin = n / 4 - ln / 4;
    const int leftend = leftbegin + ln / 2;
    const int rightbegin = n / 2 + n / 4 - rn / 4;
    const int rightend = rightbegin + rn / 2;
    int i = 0;
    for (; i < leftbegin; ++i) d[i] = 0.f;
    for (int p = 0; i < leftend; ++i, ++p) d[i] *= windowLW[p];
    for (i = rightbegin; i < rightend; ++i) d[i] *= windowNW[rn / 2 - 1 - (i - rightbegin)];
    for (; i < n; ++i) d[i] = 0.f;
}

void overlap_add_portable(float* buf, const float* blk, const float* win, int n) noexcept {
    for (int i = 0; i < n; ++i) buf[i] = buf[i] * win[n - 1 - i] + blk[i] * win[i];
}

const WindowDsp* window_dsp_select(unsigned cpu_flags) noexcept {
    // The widest set is tested first, because the flags can hold both bits.
    if (cpu_flags & suite::kCpuAvx2) return &kAvx2;
    if (cpu_flags & suite::kCpuSse2) return &kSse2;
    return &kPortable;
}

}  // namespace sonavel
