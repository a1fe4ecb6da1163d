// Portable inverse MDCT kernels (the oracle of the SIMD variant), their tables and the kernel
// selection.
#include "dsp/imdct.h"

#include <cmath>

#include "suite/cpu.h"

namespace cinaro {

namespace {

// Turns subband values into windowed, overlapped time samples by direct matrix sums instead of a
// fast algorithm. The windows and cosine matrices are built on first use and then shared read-only
// by the kernels. A long block goes through 18 sums that finish_long mirrors, windows and
// overlaps; a short block gathers three small transforms in a local 36-value array first. The
// caller carries state between granules: what one call leaves in next must come back as prev in
// the following one.
constexpr double kPi = 3.14159265358979323846;

const ImdctDsp kPortable = {imdct_long_portable, imdct_short_portable};
// Short blocks stay portable in all three records; only the long kernel has vector forms.
const ImdctDsp kSse2 = {imdct_long_sse2, imdct_short_portable};
const ImdctDsp kAvx2 = {imdct_long_avx2, imdct_short_portable};

ImdctWindows make_windows() {
    ImdctWindows w{};
    for (int i = 0; i < 36; ++i) {
        const float sine = float(std::sin((2 * i + 1) * kPi / 72));
        w.long_window[0][i] = sine;
        w.long_window[2][i] = 0;
        // Start block (type 1): long rise, flat, short fall; stop block (type 3) mirrored.
        w.long_window[1][i] = i < 18   ? sine
                              : i < 24 ? 1.0f
                              : i < 30 ? float(std::sin((2 * i - 35) * kPi / 24))
                                       : 0.0f;
        // The short rise repeats the first half of short_window: i = 6 gives sin(pi / 24), its
        // entry 0.
        w.long_window[3][i] = i < 6    ? 0.0f
                              : i < 12 ? float(std::sin((2 * i - 11) * kPi / 24))
                              : i < 18 ? 1.0f
                                       : sine;
    }
    for (int i = 0; i < 12; ++i) w.short_window[i] = float(std::sin((2 * i + 1) * kPi / 24));
    return w;
}

imdct_detail::Matrices make_matrices() {
    imdct_detail::Matrices m{};
    for (int k = 0; k < 18; ++k) {
        for (int j = 0; j < 18; ++j) {
            // Skips the mirrored outputs: j = 8 is output 8, j = 9 is output 18. Columns 18 to 23
            // keep their zeros from m{}.
            const int i = j < 9 ? j : 9 + j;
            m.long_cos[k][j] = float(std::cos(kPi / 72 * (2 * i + 19) * (2 * k + 1)));
        }
    }
    for (int k = 0; k < 6; ++k) {
        for (int j = 0; j < 6; ++j) {
            const int i = j < 3 ? j : 3 + j;
            m.short_cos[k][j] = float(std::cos(kPi / 24 * (2 * i + 7) * (2 * k + 1)));
        }
    }
    return m;
}

}  // namespace

const ImdctWindows& imdct_windows() noexcept {
    static const ImdctWindows windows = make_windows();
    return windows;
}

const imdct_detail::Matrices& imdct_detail::matrices() noexcept {
    static const Matrices m = make_matrices();
    return m;
}

void imdct_long_portable(const float* in, const float* prev, float* next, const float* window,
                         float* out, ptrdiff_t stride, int count) noexcept {
    const auto& c = imdct_detail::matrices().long_cos;
    for (int b = 0; b < count; ++b, in += 18, prev += 18, next += 18, ++out) {
        float u[18];
        for (int j = 0; j < 18; ++j) {
            // Starts from the first product rather than from 0, as the vector kernels do, so that
            // even the sign of a zero result agrees.
            float s = in[0] * c[0][j];
            for (int k = 1; k < 18; ++k) s += in[k] * c[k][j];
            u[j] = s;
        }
        imdct_detail::finish_long(u, prev, next, window, out, stride);
    }
}

void imdct_short_portable(const float* in, const float* prev, float* next, float* out,
                          ptrdiff_t stride) noexcept {
    const auto& c = imdct_detail::matrices().short_cos;
    const float* win = imdct_windows().short_window;
    float z[36] = {};
    for (int w = 0; w < 3; ++w) {
        float u[6];
        for (int j = 0; j < 6; ++j) {
            float s = in[w] * c[0][j];
            for (int k = 1; k < 6; ++k) s += in[3 * k + w] * c[k][j];
            u[j] = s;
        }
        // x[5 - i] = -x[i] for i < 3, x[17 - i] = x[i] for 6 <= i < 9.
        float* block = z + 6 + 6 * w;
        for (int i = 0; i < 3; ++i) {
            block[i] += u[i] * win[i];
            block[5 - i] += -u[i] * win[5 - i];
            block[6 + i] += u[3 + i] * win[6 + i];
            block[11 - i] += u[3 + i] * win[11 - i];
        }
    }
    for (int t = 0; t < 18; ++t) {
        // prev[t] is read before next[t] is written, which lets both be one array.
        out[t * stride] = z[t] + prev[t];
        next[t] = z[18 + t];
    }
}

const ImdctDsp* imdct_dsp_select(unsigned cpu_flags) noexcept {
    // AVX2 is tested first, since a CPU with it normally reports SSE2 too.
    if (cpu_flags & suite::kCpuAvx2) return &kAvx2;
    return (cpu_flags & suite::kCpuSse2) ? &kSse2 : &kPortable;
}

}  // namespace cinaro
