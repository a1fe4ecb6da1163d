// Portable kernels of the compressor's input side.
#include "dsp/ccolor.h"
#include "suite/cpu.h"

namespace dectaval {

// Converts RGB to YCbCr through per-channel tables in 16-bit fixed point, and halves rows by
// averaging. Rounding terms sit in the blue entries, so each output is three lookups, two
// additions and a shift.
void build_rgb_ycc_table(RgbYccTable* t) noexcept {
    constexpr int32_t kHalf = 1 << 15;
    // The -1 keeps the maximum in range: for pure blue, 32768 * 255 + kChromaOffset is 16777215,
    // which shifts to 255; one more would give 256 and wrap to 0.
    constexpr int32_t kChromaOffset = (128 << 16) + kHalf - 1;
    for (int32_t x = 0; x < 256; ++x) {
        t->t[kRY][x] = 19595 * x;
        t->t[kGY][x] = 38470 * x;
        t->t[kBY][x] = 7471 * x + kHalf;
        t->t[kRCb][x] = -11059 * x;
        t->t[kGCb][x] = -21709 * x;
        t->t[kBCb][x] = 32768 * x + kChromaOffset;
        t->t[kGCr][x] = -27439 * x;
        t->t[kBCr][x] = -5329 * x;
    }
}

void rgb_ycc_row(const RgbYccTable* tab, const jpeg_sample* in, jpeg_sample* y, jpeg_sample* cb,
                 jpeg_sample* cr, uint32_t width) noexcept {
    const auto& t = tab->t;
    for (uint32_t i = 0; i < width; ++i, in += 3) {
        const int r = in[0], g = in[1], b = in[2];
        y[i] = jpeg_sample((t[kRY][r] + t[kGY][g] + t[kBY][b]) >> 16);
        cb[i] = jpeg_sample((t[kRCb][r] + t[kGCb][g] + t[kBCb][b]) >> 16);
        // Red's Cr weight equals blue's Cb weight, one half, so that table, offset included, is
        // reused.
        cr[i] = jpeg_sample((t[kBCb][r] + t[kGCr][g] + t[kBCr][b]) >> 16);
    }
}

void h2v1_down_row(const jpeg_sample* in, jpeg_sample* out, uint32_t out_cols) noexcept {
    for (uint32_t j = 0; j < out_cols; ++j) {
        // The bias alternates by column: 10 and 11 give 10 in even columns, 11 in odd.
        out[j] = jpeg_sample((in[2 * j] + in[2 * j + 1] + int(j & 1)) >> 1);
    }
}

void h2v2_down_row(const jpeg_sample* a, const jpeg_sample* b, jpeg_sample* out,
                   uint32_t out_cols) noexcept {
    for (uint32_t j = 0; j < out_cols; ++j) {
        const int sum = a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1];
        out[j] = jpeg_sample((sum + 1 + int(j & 1)) >> 2);
    }
}

void compress_color_dsp_init(CompressColorDsp* dsp, unsigned cpu_flags) noexcept {
    dsp->rgb_ycc = rgb_ycc_row;
    dsp->h2v1 = h2v1_down_row;
    dsp->h2v2 = h2v2_down_row;
    if (cpu_flags & suite::kCpuAvx2) compress_color_dsp_init_avx2(dsp);
}

}  // namespace dectaval
