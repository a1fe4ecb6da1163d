// Motion-compensated prediction kernels of the video decoder: a square area 8 or 16 samples
// wide of a reference at a whole or half-sample position, written to or averaged into the
// destination, and the addition of a decoded difference block. The portable kernels are the
// oracle of the vector ones, which give identical values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cinaro {

// Prediction p of a width x width area whose top left reference sample is src[0]: the sample
// itself, (a + b + 1) >> 1 of it and its right or lower neighbour, or (a + b + c + d + 2) >> 2
// of the four samples around a diagonal half-sample position. Reads width + 1 columns and rows
// where the half-sample index asks for them.
using PredictFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                           ptrdiff_t src_stride) noexcept;
// An 8x8 block: dst = dst + diff (row-major int16) clamped to 0..255.
using AddBlockFn = void (*)(uint8_t* dst, ptrdiff_t stride, const int16_t* diff) noexcept;

inline constexpr int kPredict8 = 0, kPredict16 = 1;

struct VideoPredictDsp {
    // [kPredict8 or kPredict16][hx + 2 hy]: dst = p.
    PredictFn put[2][4];
    // [kPredict8 or kPredict16][hx + 2 hy]: dst = (dst + p + 1) >> 1.
    PredictFn avg[2][4];
    AddBlockFn add;
};

// Fills the record: the portable kernels, then the vector variants cpu_flags allows.
void video_predict_dsp_init(VideoPredictDsp* dsp, unsigned cpu_flags) noexcept;

void video_predict_sse2_init(VideoPredictDsp* dsp) noexcept;

namespace predict_detail {
// Fills put and avg from Kernels::run<width, hx + 2 hy, average>, a family's kernel template.
template <typename Kernels>
void fill(VideoPredictDsp* dsp) noexcept {
    const auto row = []<int Width, bool Average>(PredictFn* r) {
        r[0] = Kernels::template run<Width, 0, Average>;
        r[1] = Kernels::template run<Width, 1, Average>;
        r[2] = Kernels::template run<Width, 2, Average>;
        r[3] = Kernels::template run<Width, 3, Average>;
    };
    row.template operator()<8, false>(dsp->put[kPredict8]);
    row.template operator()<16, false>(dsp->put[kPredict16]);
    row.template operator()<8, true>(dsp->avg[kPredict8]);
    row.template operator()<16, true>(dsp->avg[kPredict16]);
}
}  // namespace predict_detail

}  // namespace cinaro
