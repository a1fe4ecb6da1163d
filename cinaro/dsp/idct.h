// Inverse DCT kernels of the video decoder: one 8x8 block of int16 coefficients (row-major,
// row = vertical frequency) turned in place into samples or differences. The portable kernel is
// the oracle of the vector one, which gives identical values for every input.
#pragma once

#include <cstdint>

namespace cinaro {

using IdctBlockFn = void (*)(int16_t* block) noexcept;

struct VideoIdctDsp {
    IdctBlockFn full;  // the separable integer transform of all 64 coefficients
};

// Fills the record: the portable kernel, then the vector variant cpu_flags allows.
void video_idct_dsp_init(VideoIdctDsp* dsp, unsigned cpu_flags) noexcept;

void video_idct_portable(int16_t* block) noexcept;
void video_idct_avx2(int16_t* block) noexcept;

}  // namespace cinaro
