// Decoding a 4000x3000 4:2:0 JPEG of quality 90 (made by stb_image_write) to RGB, beside
// stb_image decoding the same file in the same run.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <vector>

#include "dectaval.h"
#include "tests/support/image_util.h"

namespace {

const std::vector<uint8_t>& test_file() {
    static const std::vector<uint8_t> file =
        jpeg_test::stb_encode_jpeg(jpeg_test::make_test_image(4000, 3000, 7), 90);
    return file;
}

struct Trap {
    jpeg_error_mgr pub;
    std::jmp_buf env;
};

// Decodes the whole file into out (rows of output_width * 3), `setup` choosing the options.
template <typename Setup>
bool decode(const std::vector<uint8_t>& file, std::vector<uint8_t>* out,
            std::vector<jpeg_sample*>* rows, Setup setup) {
    Trap trap;
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&trap.pub);
    trap.pub.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<Trap*>(c->err)->env, 1);
    };
    jpeg_create_decompress(&cinfo);
    bool ok = false;
    if (setjmp(trap.env) == 0) {
        jpeg_mem_src(&cinfo, file.data(), file.size());
        jpeg_read_header(&cinfo, TRUE);
        setup(&cinfo);
        jpeg_start_decompress(&cinfo);
        const size_t stride = size_t(cinfo.output_width) * cinfo.output_components;
        out->resize(stride * cinfo.output_height);
        rows->resize(cinfo.output_height);
        for (uint32_t y = 0; y < cinfo.output_height; ++y) (*rows)[y] = out->data() + y * stride;
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, rows->data() + cinfo.output_scanline,
                                cinfo.output_height - cinfo.output_scanline);
        }
        jpeg_finish_decompress(&cinfo);
        ok = true;
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

template <typename Setup>
void run(benchmark::State& state, Setup setup) {
    const auto& file = test_file();
    std::vector<uint8_t> out;
    std::vector<jpeg_sample*> rows;
    for (auto _ : state) {
        if (!decode(file, &out, &rows, setup)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 4000 * 3000);
}

// The defaults: accurate integer DCT, subsampled chroma enlarged by the inverse DCT.
void BM_DectavalDefault(benchmark::State& state) {
    run(state, [](j_decompress_ptr) {});
}
BENCHMARK(BM_DectavalDefault)->Unit(benchmark::kMillisecond);

// Replicated chroma through the merged upsampler.
void BM_DectavalMerged(benchmark::State& state) {
    run(state, [](j_decompress_ptr c) { c->do_fancy_upsampling = FALSE; });
}
BENCHMARK(BM_DectavalMerged)->Unit(benchmark::kMillisecond);

void BM_DectavalFastDct(benchmark::State& state) {
    run(state, [](j_decompress_ptr c) {
        c->do_fancy_upsampling = FALSE;
        c->dct_method = JDCT_IFAST;
    });
}
BENCHMARK(BM_DectavalFastDct)->Unit(benchmark::kMillisecond);

void BM_DectavalHalfScale(benchmark::State& state) {
    run(state, [](j_decompress_ptr c) {
        c->scale_num = 1;
        c->scale_denom = 2;
    });
}
BENCHMARK(BM_DectavalHalfScale)->Unit(benchmark::kMillisecond);

// Colour-mapped output: 256 colours chosen by median cut, Floyd-Steinberg dithering.
void BM_DectavalTwoPass256(benchmark::State& state) {
    run(state, [](j_decompress_ptr c) {
        c->quantize_colors = TRUE;
        c->two_pass_quantize = TRUE;
        c->desired_colors = 256;
        c->dither_mode = JDITHER_FS;
    });
}
BENCHMARK(BM_DectavalTwoPass256)->Unit(benchmark::kMillisecond);

void BM_StbImage(benchmark::State& state) {
    const auto& file = test_file();
    for (auto _ : state) {
        const jpeg_test::Image img = jpeg_test::stb_decode(file, 3);
        if (img.px.empty()) state.SkipWithError("stb_image failed");
        benchmark::DoNotOptimize(img.px.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 4000 * 3000);
}
BENCHMARK(BM_StbImage)->Unit(benchmark::kMillisecond);

}  // namespace
