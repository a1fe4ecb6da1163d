// The compressor's input-side kernels, portable beside those selected by CPU flags: forward
// DCTs with quantization, one block at a time, and RGB to YCbCr rows.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/ccolor.h"
#include "dsp/fdct.h"
#include "jinternal.h"
#include "suite/cpu.h"
#include "suite/test_support.h"

namespace {

// Times forward DCTs followed by quantization, and RGB to YCbCr row conversion, on fixed-seed
// data. Each benchmark fills a kernel table, with flags 0 for the portable entry or the detected
// flags for the selected one, and passes one function pointer to a shared loop. Input is built
// before the loop, so only kernel work is timed. The row pointers refer to the object's own pixel
// storage, so a copy would still point at the original's samples.
struct Samples {
    std::vector<jpeg_sample> pixels = std::vector<jpeg_sample>(16 * 16);
    jpeg_sample* rows[16];
    int32_t divisors[64];
    Samples() {
        suite::test::Rng rng(9);
        // Every row carries the same ramp, from 100 in column 0 to 145 in column 15, with noise
        // added so that the higher frequencies are not empty.
        for (int i = 0; i < 256; ++i)
            pixels[size_t(i)] = jpeg_sample(100 + (i % 16) * 3 + rng.range(0, 20));
        for (int r = 0; r < 16; ++r) rows[r] = pixels.data() + 16 * r;
        // Divisors grow every four entries, from 16 at index 0 to 136 at index 63.
        for (int i = 0; i < 64; ++i) divisors[i] = 8 * (2 + i / 4);
    }
};

void fdct(benchmark::State& state, dectaval::jpeg_fdct_method m) {
    Samples s;
    alignas(32) int32_t work[64];
    jpeg_block out;
    for (auto _ : state) {
        m(work, s.rows, 0);
        // Quantization is inside the timed loop, so the figures cover both steps.
        dectaval::fdct_quantize(work, s.divisors, out);
        benchmark::DoNotOptimize(out);
    }
}

dectaval::FdctDsp fdct_dsp(unsigned flags) {
    dectaval::FdctDsp d;
    dectaval::fdct_dsp_init(&d, flags);
    return d;
}

void BM_FdctIslowPortable(benchmark::State& s) {
    fdct(s, fdct_dsp(0).islow);
}
void BM_FdctIslowSelected(benchmark::State& s) {
    fdct(s, fdct_dsp(suite::cpu_flags()).islow);
}
void BM_FdctIfast(benchmark::State& s) {
    fdct(s, fdct_dsp(0).ifast);
}
void BM_Fdct16x16Portable(benchmark::State& s) {
    // The table is indexed by size minus one: [15][15] is the 16x16 transform and [15][7] the 16x8
    // one.
    fdct(s, fdct_dsp(0).sized[15][15]);
}
void BM_Fdct16x16Selected(benchmark::State& s) {
    fdct(s, fdct_dsp(suite::cpu_flags()).sized[15][15]);
}
void BM_Fdct16x8Portable(benchmark::State& s) {
    fdct(s, fdct_dsp(0).sized[15][7]);
}
void BM_Fdct16x8Selected(benchmark::State& s) {
    fdct(s, fdct_dsp(suite::cpu_flags()).sized[15][7]);
}

void rgb_ycc(benchmark::State& state, dectaval::RgbYccRowFn f) {
    constexpr uint32_t kWidth = 1024;
    dectaval::RgbYccTable t;
    dectaval::build_rgb_ycc_table(&t);
    std::vector<jpeg_sample> in(3 * kWidth), y(kWidth), cb(kWidth), cr(kWidth);
    suite::test::Rng rng(4);
    for (jpeg_sample& v : in) v = jpeg_sample(rng.range(0, 255));
    for (auto _ : state) {
        f(&t, in.data(), y.data(), cb.data(), cr.data(), kWidth);
        benchmark::DoNotOptimize(y.data());
    }
    // Items are pixels, not samples or rows.
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth);
}

dectaval::CompressColorDsp color_dsp(unsigned flags) {
    dectaval::CompressColorDsp d;
    dectaval::compress_color_dsp_init(&d, flags);
    return d;
}

void BM_RgbYccRowPortable(benchmark::State& s) {
    rgb_ycc(s, color_dsp(0).rgb_ycc);
}
void BM_RgbYccRowSelected(benchmark::State& s) {
    rgb_ycc(s, color_dsp(suite::cpu_flags()).rgb_ycc);
}

}  // namespace

BENCHMARK(BM_FdctIslowPortable);
BENCHMARK(BM_FdctIslowSelected);
BENCHMARK(BM_FdctIfast);
BENCHMARK(BM_Fdct16x16Portable);
BENCHMARK(BM_Fdct16x16Selected);
BENCHMARK(BM_Fdct16x8Portable);
BENCHMARK(BM_Fdct16x8Selected);
BENCHMARK(BM_RgbYccRowPortable);
BENCHMARK(BM_RgbYccRowSelected);
