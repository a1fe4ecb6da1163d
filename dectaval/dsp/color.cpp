// Portable colour conversion and upsampling row kernels, and the kernel record.
#include "dsp/color.h"

#include "suite/cpu.h"

namespace dectaval {

// Right shifts of negative sums round down, so adding 32768 first gives the nearest integer: for i
// = 255, x = 127 and cr_r is 11701655 >> 16 = 178.
void build_ycc_tables(YccTables* t) noexcept {
    for (int i = 0; i < 256; ++i) {
        const int32_t x = i - 128;
        t->cr_r[i] = (91881 * x + 32768) >> 16;
        t->cb_b[i] = (116130 * x + 32768) >> 16;
        // The green parts keep their 16 fraction bits so that their sum is rounded once, after the
        // addition.
        t->cr_g[i] = -46802 * x;
        t->cb_g[i] = -22554 * x + 32768;
    }
}

void ycc_rgb_row(const YccTables* t, const jpeg_sample* limit, const jpeg_sample* y,
                 const jpeg_sample* cb, const jpeg_sample* cr, jpeg_sample* out,
                 uint32_t width) noexcept {
    for (uint32_t col = 0; col < width; ++col) {
        const int Y = y[col], Cb = cb[col], Cr = cr[col];
        // The index can be negative or above 255: red spans -179 to 433 and blue -227 to 480, so
        // limit must point inside its table with valid entries on both sides.
        out[0] = limit[Y + t->cr_r[Cr]];
        out[1] = limit[Y + ((t->cb_g[Cb] + t->cr_g[Cr]) >> 16)];
        out[2] = limit[Y + t->cb_b[Cb]];
        out += 3;
    }
}

void h2v1_merged_row(const YccTables* t, const jpeg_sample* limit, const jpeg_sample* y,
                     const jpeg_sample* cb, const jpeg_sample* cr, jpeg_sample* out,
                     uint32_t width) noexcept {
    for (uint32_t pair = 0; pair < width / 2; ++pair) {
        const int red = t->cr_r[cr[pair]];
        const int green = (t->cb_g[cb[pair]] + t->cr_g[cr[pair]]) >> 16;
        const int blue = t->cb_b[cb[pair]];
        for (int k = 0; k < 2; ++k) {
            const int Y = y[2 * pair + uint32_t(k)];
            out[0] = limit[Y + red];
            out[1] = limit[Y + green];
            out[2] = limit[Y + blue];
            out += 3;
        }
    }
    if (width & 1) {  // the last luma sample with the last chroma pair
        // For width 5 the loop covers luma 0 to 3, and luma 4 takes chroma 2, so the chroma rows
        // need (width + 1) / 2 samples.
        const uint32_t pair = width / 2;
        const int Y = y[width - 1];
        out[0] = limit[Y + t->cr_r[cr[pair]]];
        out[1] = limit[Y + ((t->cb_g[cb[pair]] + t->cr_g[cr[pair]]) >> 16)];
        out[2] = limit[Y + t->cb_b[cb[pair]]];
    }
}

// Writes whole pairs, so out needs room for out_width rounded up to even: 5 writes 6 samples.
void h2v1_expand_row(const jpeg_sample* in, jpeg_sample* out, uint32_t out_width) noexcept {
    for (uint32_t i = 0; i < out_width; i += 2) {
        out[i] = out[i + 1] = in[i / 2];
    }
}

void color_dsp_init(ColorDsp* dsp, unsigned cpu_flags) noexcept {
    dsp->ycc_rgb = ycc_rgb_row;
    dsp->h2v1_merged = h2v1_merged_row;
    dsp->h2v1_expand = h2v1_expand_row;
    // Runs last because it overwrites the portable pointers set above.
    if (cpu_flags & suite::kCpuAvx2) color_dsp_init_avx2(dsp);
}

}  // namespace dectaval
