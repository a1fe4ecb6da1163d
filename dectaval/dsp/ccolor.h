// Kernels of the compressor's input side: RGB to YCbCr rows through the conversion table,
// and the 2:1 downsampling rows.
#pragma once

#include "jinternal.h"

namespace dectaval {

// The conversion table: eight arrays of 256 entries in 16 fraction bits, indexed by a sample.
enum RgbYccIndex {
    kRY,
    kGY,
    kBY,  // Y = (R + G + B entries) >> 16, rounding folded into kBY
    kRCb,
    kGCb,
    kBCb,  // Cb; kBCb also serves as R to Cr (0.5, offset 128 + 32767 / 65536)
    kGCr,
    kBCr,  // Cr
};
struct RgbYccTable {
    int32_t t[8][256];
};
void build_rgb_ycc_table(RgbYccTable* t) noexcept;

// One row of width pixels of 3 samples, R, G, B, into three planes.
using RgbYccRowFn = void (*)(const RgbYccTable* t, const jpeg_sample* in, jpeg_sample* y,
                             jpeg_sample* cb, jpeg_sample* cr, uint32_t width) noexcept;
// 2:1 horizontal: out[j] = (in[2j] + in[2j+1] + bias) >> 1, bias 0, 1, 0, 1, ...
using H2v1DownFn = void (*)(const jpeg_sample* in, jpeg_sample* out, uint32_t out_cols) noexcept;
// 2:1 both ways from rows a and b: out[j] = (sum of the four + bias) >> 2, bias 1, 2, 1, 2, ...
using H2v2DownFn = void (*)(const jpeg_sample* a, const jpeg_sample* b, jpeg_sample* out,
                            uint32_t out_cols) noexcept;

struct CompressColorDsp {
    RgbYccRowFn rgb_ycc;
    H2v1DownFn h2v1;
    H2v2DownFn h2v2;
};

// Fills the record: the portable kernels, then the vector variants cpu_flags allows. The
// portable kernels are the oracles of the vector ones, which give identical samples.
void compress_color_dsp_init(CompressColorDsp* dsp, unsigned cpu_flags) noexcept;
void compress_color_dsp_init_avx2(CompressColorDsp* dsp) noexcept;

void rgb_ycc_row(const RgbYccTable* t, const jpeg_sample* in, jpeg_sample* y, jpeg_sample* cb,
                 jpeg_sample* cr, uint32_t width) noexcept;
void h2v1_down_row(const jpeg_sample* in, jpeg_sample* out, uint32_t out_cols) noexcept;
void h2v2_down_row(const jpeg_sample* a, const jpeg_sample* b, jpeg_sample* out,
                   uint32_t out_cols) noexcept;

}  // namespace dectaval
