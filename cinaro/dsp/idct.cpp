// Portable inverse DCT kernels and the kernel record's set-up.
#include "dsp/idct.h"

#include "dsp/idct_common.h"
#include "suite/cpu.h"

namespace cinaro {

using idct::Wrap32;

// The row pass writes to work in 32 bits, and the column pass reads only from there, so block can
// be overwritten column by column.
void video_idct_portable(int16_t* block) noexcept {
    int32_t work[64];
    for (int r = 0; r < 8; ++r) {
        const int16_t* in = block + 8 * r;
        int32_t* row = work + 8 * r;
        // The OR is 0 only when all seven terms are 0. The shortcut must keep the scale that
        // kRowShift leaves in the other rows, since the column pass mixes them.
        if ((in[1] | in[2] | in[3] | in[4] | in[5] | in[6] | in[7]) == 0) {
            // Only the DC term: the transform gives it, scaled, in all eight places.
            for (int k = 0; k < 8; ++k) row[k] = in[0] * (1 << idct::kPass1Bits);
            continue;
        }
        Wrap32 d[8], out[8];
        for (int k = 0; k < 8; ++k) d[k] = in[k];
        idct::transform8(d, out);
        for (int k = 0; k < 8; ++k) row[k] = idct::descale(out[k], idct::kRowShift);
    }
    for (int c = 0; c < 8; ++c) {
        Wrap32 d[8], out[8];
        for (int k = 0; k < 8; ++k) d[k] = work[8 * k + c];
        idct::transform8(d, out);
        for (int k = 0; k < 8; ++k) {
            block[8 * k + c] = idct::saturate16(idct::descale(out[k], idct::kColumnShift));
        }
    }
}

namespace {

// Taking an int keeps the sum from wrapping before the clamp: 250 + 20 arrives as 270 and gives
// 255.
uint8_t clamp255(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The fused kernels: the whole transform, whatever the shape, then the store or addition.
template <bool Add>
void idct_store_portable(int16_t* block, int /*rows*/, int /*cols*/, bool /*wide*/, uint8_t* dst,
                         ptrdiff_t stride) noexcept {
    // The block is overwritten with the results, which the loop below then reads.
    video_idct_portable(block);
    for (int i = 0; i < 8; ++i, dst += stride, block += 8) {
        for (int k = 0; k < 8; ++k) dst[k] = clamp255(Add ? dst[k] + block[k] : block[k]);
    }
}

// The value is used as a finished sample or difference; no scaling happens here.
template <bool Add>
void dc_portable(int value, uint8_t* dst, ptrdiff_t stride) noexcept {
    for (int i = 0; i < 8; ++i, dst += stride) {
        for (int k = 0; k < 8; ++k) dst[k] = clamp255(Add ? dst[k] + value : value);
    }
}

}  // namespace

void video_idct_dsp_init(VideoIdctDsp* dsp, unsigned cpu_flags) noexcept {
    dsp->full = video_idct_portable;
    dsp->put = idct_store_portable<false>;
    dsp->add = idct_store_portable<true>;
    dsp->put_dc = dc_portable<false>;
    dsp->add_dc = dc_portable<true>;
    // Order matters: each later set-up overwrites the entries it provides. The AVX2 one sets full,
    // put and add, so the DC entries stay as they were before it.
    if (cpu_flags & suite::kCpuSse2) video_idct_sse2_init(dsp);
    if (cpu_flags & suite::kCpuAvx2) video_idct_avx2_init(dsp);
}

}  // namespace cinaro
