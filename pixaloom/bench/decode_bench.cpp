// Decoding a 4096x4096 RGBA8 PNG (filters cycling per row) with pixaloom, beside libspng and
// stb_image on the same file in the same run; and the unfilter kernels alone.
#include <benchmark/benchmark.h>
#include <spng.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "bench/bench_image.h"
#include "dsp/unfilter.h"
#include "pixaloom.h"
#include "suite/cpu.h"
#include "tests/support/png_builder.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace {

// Times full decodes of one in-memory PNG by three libraries, then the row unfilter kernels by
// themselves. The file is encoded on first use and kept in a static, so the decoders read
// identical bytes and later calls cost nothing. The pixaloom path pulls its input through a read
// callback over a cursor, while the other two take the whole buffer. Throughput is counted in
// decoded bytes, not compressed ones, which makes the figures comparable.
const pngtest::Bytes& test_file() {
    static const pngtest::Bytes file = pngtest::encode(pngbench::bench_image());
    return file;
}

struct Source {
    const uint8_t* data;
    size_t pos;
};

void read_fn(png_struct* png, uint8_t* out, size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    std::memcpy(out, s->data + s->pos, n);
    // The cursor lives in the caller's Source, so each decode starts again from position 0 with a
    // fresh one.
    s->pos += n;
}

bool decode_pixaloom(const pngtest::Bytes& file, std::vector<uint8_t>& out,
                     std::vector<uint8_t*>& rows) {
    Source src{file.data(), 0};
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, nullptr, nullptr, nullptr);
    png_info* info = png_create_info_struct(png);
    png_set_read_fn(png, &src, read_fn);
    // Library errors jump back here. Both structs exist by then and are not reassigned afterwards,
    // so their values are still valid for the cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_read_info(png, info);
    png_read_update_info(png, info);
    const size_t rowbytes = png_get_rowbytes(png, info);
    const uint32_t h = png_get_image_height(png, info);
    // The caller sizes rows and out for the 4096x4096 RGBA image; the row pointers lay the image
    // out without gaps.
    for (uint32_t y = 0; y < h; ++y) rows[y] = out.data() + y * rowbytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void BM_DecodePixaloom(benchmark::State& state) {
    const auto& file = test_file();
    // Allocated outside the loop, so its cost is not timed.
    std::vector<uint8_t> out(size_t(4096) * 4096 * 4);
    std::vector<uint8_t*> rows(4096);
    for (auto _ : state) {
        if (!decode_pixaloom(file, out, rows)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_DecodePixaloom)->Unit(benchmark::kMillisecond);

void BM_DecodeSpng(benchmark::State& state) {
    const auto& file = test_file();
    std::vector<uint8_t> out(size_t(4096) * 4096 * 4);
    for (auto _ : state) {
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, file.data(), file.size());
        // A nonzero return is an error code.
        if (spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGBA8, 0)) {
            state.SkipWithError("decode failed");
        }
        spng_ctx_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_DecodeSpng)->Unit(benchmark::kMillisecond);

void BM_DecodeStbImage(benchmark::State& state) {
    const auto& file = test_file();
    for (auto _ : state) {
        int w, h, n;
        // stb_image allocates the result itself, so this timing includes an allocation and a free
        // per image. The final 4 requests RGBA output.
        uint8_t* p = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
        if (!p) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096 * 4096 * 4);
}
BENCHMARK(BM_DecodeStbImage)->Unit(benchmark::kMillisecond);

// One 4096-pixel RGBA row per iteration through each filter, portable and fast.
void BM_Unfilter(benchmark::State& state) {
    const int type = int(state.range(0));
    const bool fast = state.range(1) != 0;
    pixaloom::UnfilterDsp dsp;
    // Flags of 0 keep the portable kernels; the last argument is the 4 bytes per pixel.
    pixaloom::unfilter_dsp_init(&dsp, fast ? suite::cpu_flags() : 0, 4);
    std::vector<uint8_t> row(4096 * 4, 3), prev(4096 * 4, 5);
    for (auto _ : state) {
        // The row is unfiltered in place, so each iteration works on the previous one's output;
        // the fill values are only a starting point.
        dsp.row[type](row.data(), prev.data(), row.size(), 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(row.size()));
}
// Four filter types, each portable and fast, make eight runs.
BENCHMARK(BM_Unfilter)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

}  // namespace
