// Portable prediction kernels and the kernel record's set-up.
#include "dsp/predict.h"

#include "suite/cpu.h"

namespace cinaro {
namespace {

// The kernel of one width, half-sample index and operation.
struct Portable {
    // Bit 0 of Half interpolates to the right and bit 1 downwards, so src must have one more
    // readable column or row than Width for each bit set.
    template <int Width, int Half, bool Average>
    static void run(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                    ptrdiff_t src_stride) noexcept {
        const ptrdiff_t next = (Half & 1) + (Half & 2 ? src_stride : 0);
        for (int i = 0; i < Width; ++i, dst += dst_stride, src += src_stride) {
            for (int k = 0; k < Width; ++k) {
                int p = src[k];
                if (Half == 3) {
                    p = (src[k] + src[k + 1] + src[k + src_stride] + src[k + src_stride + 1] + 2) >>
                        2;
                } else if (Half) {
                    // Halves round up: 10 and 11 give (21 + 1) >> 1 = 11.
                    p = (src[k] + src[k + next] + 1) >> 1;
                }
                // Averaging rounds a second time, on the already rounded prediction.
                dst[k] = static_cast<uint8_t>(Average ? (dst[k] + p + 1) >> 1 : p);
            }
        }
    }
};

// diff is 64 packed values, eight to a row whatever the stride. The sum is taken as int, so 250 +
// 10 reaches the clamp as 260 and becomes 255.
void add_block_portable(uint8_t* dst, ptrdiff_t stride, const int16_t* diff) noexcept {
    for (int i = 0; i < 8; ++i, dst += stride, diff += 8) {
        for (int k = 0; k < 8; ++k) {
            const int v = dst[k] + diff[k];
            dst[k] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

}  // namespace

void video_predict_dsp_init(VideoPredictDsp* dsp, unsigned cpu_flags) noexcept {
    predict_detail::fill<Portable>(dsp);
    dsp->add = add_block_portable;
    // Must follow the portable set-up, so that what it writes takes precedence.
    if (cpu_flags & suite::kCpuSse2) video_predict_sse2_init(dsp);
}

}  // namespace cinaro
