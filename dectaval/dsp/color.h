// Colour conversion and upsampling kernels of the decompressor's output side. Row kernels
// take plane rows and write interleaved pixels; the portable ones are the oracles of the
// vector ones, which give identical samples.
#pragma once

#include "jinternal.h"

namespace dectaval {

// YCbCr to RGB in 16 fraction bits, with x = i - 128: cr_r = (91881 x + 32768) >> 16,
// cb_b = (116130 x + 32768) >> 16, cr_g = -46802 x, cb_g = -22554 x + 32768 (the green
// offset's rounding folded in).
struct YccTables {
    int cr_r[256];
    int cb_b[256];
    int32_t cr_g[256];
    int32_t cb_g[256];
};
void build_ycc_tables(YccTables* t) noexcept;

// One row of width pixels: y, cb, cr to red, green, blue.
using YccRowFn = void (*)(const YccTables* t, const jpeg_sample* range_limit, const jpeg_sample* y,
                          const jpeg_sample* cb, const jpeg_sample* cr, jpeg_sample* out,
                          uint32_t width) noexcept;
// One row of width pixels with chroma at half width (merged upsampling): luma pair 2i, 2i + 1
// shares chroma sample i; an odd width ends with one pixel.
using MergedRowFn = YccRowFn;
// Every input sample written twice, pairs until out_width samples are covered.
using ExpandRowFn = void (*)(const jpeg_sample* in, jpeg_sample* out, uint32_t out_width) noexcept;

struct ColorDsp {
    YccRowFn ycc_rgb;
    MergedRowFn h2v1_merged;
    ExpandRowFn h2v1_expand;
};

void color_dsp_init(ColorDsp* dsp, unsigned cpu_flags) noexcept;
void color_dsp_init_avx2(ColorDsp* dsp) noexcept;

// Portable kernels.
void ycc_rgb_row(const YccTables* t, const jpeg_sample* range_limit, const jpeg_sample* y,
                 const jpeg_sample* cb, const jpeg_sample* cr, jpeg_sample* out,
                 uint32_t width) noexcept;
void h2v1_merged_row(const YccTables* t, const jpeg_sample* range_limit, const jpeg_sample* y,
                     const jpeg_sample* cb, const jpeg_sample* cr, jpeg_sample* out,
                     uint32_t width) noexcept;
void h2v1_expand_row(const jpeg_sample* in, jpeg_sample* out, uint32_t out_width) noexcept;

}  // namespace dectaval
