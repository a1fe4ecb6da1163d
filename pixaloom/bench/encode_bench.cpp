// Writing the 4096x4096 RGBA8 image of the read benchmark at the default zlib level with
// pixaloom, beside libspng's encoder and stb_image_write in the same run (the output size is
// reported as a counter); and the filter kernels alone.
#include <benchmark/benchmark.h>
#include <spng.h>

#include <csetjmp>
#include <cstdlib>
#include <vector>

#include "bench/bench_image.h"
#include "dsp/filter.h"
#include "pixaloom.h"
#include "suite/cpu.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

// Times encoding one shared image to memory with three libraries, then the row filter kernels by
// themselves. The pixaloom and stb paths append their output to a Sink through callbacks, while
// libspng builds its own buffer and hands it over. Throughput is counted in raw pixel bytes, and
// the compressed size goes into a counter, since a faster encoder may simply compress less. The
// image is built on first use, before the timed loops start.
struct Sink {
    std::vector<uint8_t> bytes;
};

void write_fn(png_struct* png, uint8_t* data, size_t n) {
    auto* s = static_cast<Sink*>(png_get_io_ptr(png));
    s->bytes.insert(s->bytes.end(), data, data + n);
}
// Output goes straight to memory, so there is nothing to flush.
void flush_fn(png_struct*) {}

bool encode_pixaloom(const pngtest::Image& img, uint8_t** rows, Sink* sink) {
    png_struct* png = png_create_write_struct(PIXALOOM_VER_STRING, nullptr, nullptr, nullptr);
    png_info* info = png_create_info_struct(png);
    // Errors raised by the write calls below land here, so the jump point must be set before the
    // first of them.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, write_fn, flush_fn);
    // 8 bits per channel and colour type 6, RGBA, matching the layout of the image; the zeros
    // select no interlacing and the standard compression and filter methods.
    png_set_IHDR(png, info, img.width, img.height, 8, 6, 0, 0, 0);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void BM_EncodePixaloom(benchmark::State& state) {
    const auto& img = pngbench::bench_image();
    std::vector<uint8_t*> rows(img.height);
    for (uint32_t y = 0; y < img.height; ++y) {
        // The write API takes non-const row pointers, hence the cast on the shared image.
        rows[y] = const_cast<uint8_t*>(img.rows.data()) + size_t(y) * img.row_size();
    }
    Sink sink;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so later iterations avoid most of the regrowth
        // cost.
        sink.bytes.clear();
        if (!encode_pixaloom(img, rows.data(), &sink)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    // The size of the last iteration's output.
    state.counters["bytes"] = double(sink.bytes.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.rows.size()));
}
BENCHMARK(BM_EncodePixaloom)->Unit(benchmark::kMillisecond);

void BM_EncodeSpng(benchmark::State& state) {
    const auto& img = pngbench::bench_image();
    size_t size = 0;
    for (auto _ : state) {
        spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        // Makes the encoder keep its output in an internal buffer, which spng_get_png_buffer needs
        // later.
        spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        spng_ihdr ihdr{};
        ihdr.width = img.width;
        ihdr.height = img.height;
        ihdr.bit_depth = 8;
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
        spng_set_ihdr(ctx, &ihdr);
        if (spng_encode_image(ctx, img.rows.data(), img.rows.size(), SPNG_FMT_PNG,
                              SPNG_ENCODE_FINALIZE)) {
            state.SkipWithError("encode failed");
        }
        int error = 0;
        // Ownership of the buffer passes to the caller, so it is released with free, separately
        // from the context.
        void* out = spng_get_png_buffer(ctx, &size, &error);
        benchmark::DoNotOptimize(out);
        std::free(out);
        spng_ctx_free(ctx);
    }
    state.counters["bytes"] = double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.rows.size()));
}
BENCHMARK(BM_EncodeSpng)->Unit(benchmark::kMillisecond);

// stb may call this several times per image, so the pieces are appended in order.
void stb_sink(void* context, void* data, int size) {
    auto* s = static_cast<Sink*>(context);
    s->bytes.insert(s->bytes.end(), static_cast<uint8_t*>(data),
                    static_cast<uint8_t*>(data) + size);
}

void BM_EncodeStbImageWrite(benchmark::State& state) {
    const auto& img = pngbench::bench_image();
    Sink sink;
    for (auto _ : state) {
        sink.bytes.clear();
        // The arguments after the height are 4 channels, the pixels and the stride in bytes.
        if (!stbi_write_png_to_func(stb_sink, &sink, int(img.width), int(img.height), 4,
                                    img.rows.data(), int(img.row_size()))) {
            state.SkipWithError("encode failed");
        }
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.counters["bytes"] = double(sink.bytes.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.rows.size()));
}
BENCHMARK(BM_EncodeStbImageWrite)->Unit(benchmark::kMillisecond);

// One 4096-pixel RGBA row per iteration through each filter with its sum, portable and fast.
void BM_Filter(benchmark::State& state) {
    const int type = int(state.range(0));
    pixaloom::FilterDsp dsp;
    pixaloom::filter_dsp_init(&dsp, state.range(1) ? suite::cpu_flags() : 0);
    const auto& img = pngbench::bench_image();
    const size_t n = img.row_size();
    // The first two rows of the image serve as previous and current row, so the filters see
    // realistic neighbours.
    const uint8_t* prev = img.rows.data();
    const uint8_t* row = prev + n;
    std::vector<uint8_t> out(n);
    for (auto _ : state) {
        // No sum can exceed a limit of UINT64_MAX, so the early exit never fires and the whole row
        // is measured.
        benchmark::DoNotOptimize(dsp.row[type](out.data(), row, prev, n, 4, UINT64_MAX));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_Filter)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

}  // namespace
