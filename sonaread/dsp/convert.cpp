// The portable float to 16-bit conversion and the kernel selection.
#include "dsp/convert.h"

#include <cmath>
#include <cstring>

#include "suite/cpu.h"

namespace sonaread {

namespace {
const ConvertDsp kPortable = {to_int16_portable};
const ConvertDsp kSse2 = {to_int16_sse2};
}  // namespace

// Also converts the samples left over by to_int16_sse2, so both must round and clip alike.
void to_int16_portable(const float* const* pcm, int channels, int n, unsigned char* out) noexcept {
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < channels; ++i) {
            // An input of 1.0 scales to 32768 and clips to 32767, while -1.0 gives exactly -32768.
            const auto s =
                static_cast<int16_t>(clipped_round(pcm[i][j] * 32768.f, -32768.f, 32767.f));
            std::memcpy(out, &s, 2);
            out += 2;
        }
    }
}

// The result points to a constant with static storage, so it stays valid and is not freed.
const ConvertDsp* convert_dsp_select(unsigned cpu_flags) noexcept {
    return (cpu_flags & suite::kCpuSse2) ? &kSse2 : &kPortable;
}

}  // namespace sonaread
