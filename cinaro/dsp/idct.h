// Inverse DCT kernels of the video decoder: one 8x8 block of int16 coefficients (row-major,
// row = vertical frequency) turned in place into samples or differences, or turned and stored
// into a picture, or added to the prediction there. The portable kernels are the oracle of the
// vector ones, which give identical values for every input they accept.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cinaro {

using IdctBlockFn = void (*)(int16_t* block) noexcept;

// The transform of block (which it may leave changed), clamped to 0..255, stored to the 8x8
// area at dst (put) or added to it (add). What the kernel may assume of the block:
// coefficients outside the first rows rows and the first cols columns are 0; unless wide,
// block[0] lies within +-2048 and every other coefficient within +-511, which keeps the results
// of the row pass inside 16 bits. The results never depend on these, only the work done.
using IdctStoreFn = void (*)(int16_t* block, int rows, int cols, bool wide, uint8_t* dst,
                             ptrdiff_t stride) noexcept;
// The 8x8 area at dst set to value (put) or value added to it (add), clamped to 0..255.
using IdctDcFn = void (*)(int value, uint8_t* dst, ptrdiff_t stride) noexcept;

struct VideoIdctDsp {
    IdctBlockFn full;  // the separable integer transform of all 64 coefficients
    IdctStoreFn put = nullptr;
    IdctStoreFn add = nullptr;
    IdctDcFn put_dc = nullptr;
    IdctDcFn add_dc = nullptr;
};

// Fills the record: the portable kernels, then the vector variants cpu_flags allows.
void video_idct_dsp_init(VideoIdctDsp* dsp, unsigned cpu_flags) noexcept;

void video_idct_portable(int16_t* block) noexcept;
void video_idct_avx2(int16_t* block) noexcept;
void video_idct_sse2_init(VideoIdctDsp* dsp) noexcept;
void video_idct_avx2_init(VideoIdctDsp* dsp) noexcept;

}  // namespace cinaro
