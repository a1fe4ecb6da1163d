// Portable inverse DCT and the kernel record's set-up.
#include "dsp/idct.h"

#include "dsp/idct_common.h"
#include "suite/cpu.h"

namespace cinaro {

using idct::Wrap32;

void video_idct_portable(int16_t* block) noexcept {
    int32_t work[64];
    for (int r = 0; r < 8; ++r) {
        const int16_t* in = block + 8 * r;
        int32_t* row = work + 8 * r;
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

void video_idct_dsp_init(VideoIdctDsp* dsp, unsigned cpu_flags) noexcept {
    dsp->full = video_idct_portable;
    if (cpu_flags & suite::kCpuAvx2) dsp->full = video_idct_avx2;
}

}  // namespace cinaro
