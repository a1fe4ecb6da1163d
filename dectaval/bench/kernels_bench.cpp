// The output-side kernels and the encoder's block scan, portable and selected by CPU flags,
// one block or row at a time.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/color.h"
#include "dsp/entropy.h"
#include "dsp/idct.h"
#include "jinternal.h"
#include "suite/cpu.h"
#include "suite/test_support.h"

namespace {

// Times inverse DCTs, YCbCr to RGB rows and the nonzero coefficient scan, each through a shared
// loop that takes a function pointer. Portable variants are named directly, while selected ones
// come from tables filled according to the CPU flags before timing starts. Fixed seeds give both
// variants the same input. The block's limit and row pointers refer to its own storage, so a
// copied block would still refer to the original.
struct Block {
    jpeg_coef coef[64];
    int32_t table[64];
    jpeg_sample range[kRangeLimitTableSize];
    const jpeg_sample* limit;
    std::vector<jpeg_sample> pixels = std::vector<jpeg_sample>(16 * 16);
    jpeg_sample* rows[16];
    Block() : limit(jpeg_fill_range_limit(range)) {
        suite::test::Rng rng(3);
        for (int i = 0; i < 64; ++i) {
            // Only the first 20 entries can be nonzero, that is two rows of eight and half of the
            // third, which leaves the tail empty for kernels that take shortcuts on zeros.
            coef[i] = i < 20 ? jpeg_coef(rng.range(-60, 60)) : 0;
            table[i] = int32_t(rng.range(2, 40));
        }
        for (int r = 0; r < 16; ++r) rows[r] = pixels.data() + 16 * r;
    }
};

void idct(benchmark::State& state, jpeg_idct_method m) {
    Block b;
    for (auto _ : state) {
        m(b.coef, b.table, b.limit, b.rows, 0);
        benchmark::DoNotOptimize(b.pixels.data());
    }
}

dectaval::IdctDsp selected() {
    dectaval::IdctDsp dsp;
    dectaval::idct_dsp_init(&dsp, suite::cpu_flags());
    return dsp;
}

void BM_IdctIslowPortable(benchmark::State& s) {
    idct(s, dectaval::jpeg_idct_islow);
}
void BM_IdctIslowSelected(benchmark::State& s) {
    idct(s, selected().islow);
}
void BM_Idct16x16Portable(benchmark::State& s) {
    idct(s, dectaval::jpeg_idct_16x16);
}
void BM_Idct16x16Selected(benchmark::State& s) {
    // Sizes are stored minus one, so 16x16 is at [15][15].
    idct(s, selected().sized[15][15]);
}
void BM_IdctIfast(benchmark::State& s) {
    idct(s, dectaval::jpeg_idct_ifast);
}
void BM_Idct4x4(benchmark::State& s) {
    idct(s, dectaval::jpeg_idct_4x4);
}
BENCHMARK(BM_IdctIslowPortable);
BENCHMARK(BM_IdctIslowSelected);
BENCHMARK(BM_Idct16x16Portable);
BENCHMARK(BM_Idct16x16Selected);
BENCHMARK(BM_IdctIfast);
BENCHMARK(BM_Idct4x4);

void ycc(benchmark::State& state, dectaval::YccRowFn fn) {
    const uint32_t width = 4000;
    // The output is interleaved, three samples per pixel, hence 12000 for a row of 4000.
    std::vector<jpeg_sample> y(width), cb(width), cr(width), out(width * 3);
    suite::test::Rng rng(4);
    rng.fill(y.data(), width);
    rng.fill(cb.data(), width);
    rng.fill(cr.data(), width);
    dectaval::YccTables t;
    dectaval::build_ycc_tables(&t);
    jpeg_sample range[kRangeLimitTableSize];
    // limit refers to the local range array, which therefore has to outlive the loop.
    const jpeg_sample* limit = jpeg_fill_range_limit(range);
    for (auto _ : state) {
        fn(&t, limit, y.data(), cb.data(), cr.data(), out.data(), width);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * width);
}

dectaval::ColorDsp color_selected() {
    dectaval::ColorDsp dsp;
    dectaval::color_dsp_init(&dsp, suite::cpu_flags());
    return dsp;
}

void BM_YccRgbPortable(benchmark::State& s) {
    ycc(s, dectaval::ycc_rgb_row);
}
void BM_YccRgbSelected(benchmark::State& s) {
    ycc(s, color_selected().ycc_rgb);
}
void BM_MergedPortable(benchmark::State& s) {
    // The merged kernels share the signature of the plain ones, so the same loop and buffers serve
    // them.
    ycc(s, dectaval::h2v1_merged_row);
}
void BM_MergedSelected(benchmark::State& s) {
    ycc(s, color_selected().h2v1_merged);
}
BENCHMARK(BM_YccRgbPortable);
BENCHMARK(BM_YccRgbSelected);
BENCHMARK(BM_MergedPortable);
BENCHMARK(BM_MergedSelected);

void nonzero(benchmark::State& state, dectaval::NonzeroMaskFn f) {
    Block b;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f(b.coef));
        // Makes the compiler assume the coefficients may have changed, so the scan of an unchanged
        // block cannot be hoisted out of the loop.
        benchmark::ClobberMemory();
    }
}

void BM_NonzeroMaskPortable(benchmark::State& state) {
    nonzero(state, dectaval::nonzero_mask);
}
void BM_NonzeroMaskSelected(benchmark::State& state) {
    dectaval::EntropyDsp dsp;
    dectaval::entropy_dsp_init(&dsp, suite::cpu_flags());
    nonzero(state, dsp.nonzero_mask);
}
BENCHMARK(BM_NonzeroMaskPortable);
BENCHMARK(BM_NonzeroMaskSelected);

}  // namespace
