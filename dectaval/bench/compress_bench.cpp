// Compressing the 4000x3000 photo-like image at quality 90 (4:2:0, as stb_image_write makes
// it at that quality) beside stb_image_write compressing the same pixels in the same run;
// also the fast DCT, optimised tables and progressive output.
#include <benchmark/benchmark.h>

#include <functional>

#include "tests/support/compress_util.h"
#include "tests/support/image_util.h"

namespace {

const jpeg_test::Image& photo() {
    static const jpeg_test::Image img = jpeg_test::make_test_image(4000, 3000, 7);
    return img;
}

void run(benchmark::State& state, const std::function<void(j_compress_ptr)>& setup) {
    const jpeg_test::Image& img = photo();
    jpeg_test::CompressOptions opt{90, setup, uint32_t(img.height)};
    size_t bytes = 0;
    for (auto _ : state) {
        const jpeg_test::Compressed out = jpeg_test::compress_pixels(img, opt);
        if (out.error) state.SkipWithError("compression failed");
        bytes = out.bytes.size();
        benchmark::DoNotOptimize(out.bytes.data());
    }
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * img.width * img.height);
}

// The defaults: accurate integer DCT, chroma subsampled by its 16x16 DCT.
void BM_DectavalDefault(benchmark::State& state) {
    run(state, nullptr);
}
BENCHMARK(BM_DectavalDefault)->Unit(benchmark::kMillisecond);

void BM_DectavalFastDct(benchmark::State& state) {
    run(state, [](j_compress_ptr c) { c->dct_method = JDCT_IFAST; });
}
BENCHMARK(BM_DectavalFastDct)->Unit(benchmark::kMillisecond);

// Chroma averaged 2x2 by the downsampler before 8x8 DCTs.
void BM_DectavalBoxDownsampling(benchmark::State& state) {
    run(state, [](j_compress_ptr c) { c->dct_downsampling = FALSE; });
}
BENCHMARK(BM_DectavalBoxDownsampling)->Unit(benchmark::kMillisecond);

void BM_DectavalOptimised(benchmark::State& state) {
    run(state, [](j_compress_ptr c) { c->optimize_coding = TRUE; });
}
BENCHMARK(BM_DectavalOptimised)->Unit(benchmark::kMillisecond);

void BM_DectavalProgressive(benchmark::State& state) {
    run(state, [](j_compress_ptr c) { jpeg_simple_progression(c); });
}
BENCHMARK(BM_DectavalProgressive)->Unit(benchmark::kMillisecond);

// stb_image_write compressing the same pixels.
void BM_StbImageWrite(benchmark::State& state) {
    const jpeg_test::Image& img = photo();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> out = jpeg_test::stb_encode_jpeg(img, 90);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * img.width * img.height);
}
BENCHMARK(BM_StbImageWrite)->Unit(benchmark::kMillisecond);

}  // namespace
