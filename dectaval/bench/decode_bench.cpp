// Decoding 4000x3000 JPEGs beside stb_image decoding the same files in the same run: 4:2:0 at
// quality 90 and 4:4:4 at quality 95 (made by stb_image_write) to RGB, and the luma of the
// 4:2:0 file alone as a grayscale file; the 4:2:0 file's arithmetic-coded twin beside it; and
// the entropy decoders alone, reading the coefficients of the 4:2:0 file and of its twin.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <csetjmp>
#include <vector>

#include "dectaval.h"
#include "tests/support/compress_util.h"
#include "tests/support/image_util.h"
#include "tests/support/recoder.h"

namespace {

enum class Kind { k420, k444, kGray, kProgressive, kRestart, kArith };

const std::vector<uint8_t>& test_file(Kind kind = Kind::k420) {
    static const jpeg_test::Image img = jpeg_test::make_test_image(4000, 3000, 7);
    static const std::vector<uint8_t> f420 = jpeg_test::stb_encode_jpeg(img, 90);
    static const std::vector<uint8_t> f444 = jpeg_test::stb_encode_jpeg(img, 95);
    static const jpeg_test::CoefImage coefs = [] {
        jpeg_test::CoefImage c;
        std::string why;
        jpeg_test::parse_baseline(f420, &c, &why);
        return c;
    }();
    static const std::vector<uint8_t> gray = jpeg_test::write_jpeg(
        jpeg_test::first_component_only(coefs), jpeg_test::sequential_script(1), {});
    static const std::vector<uint8_t> progressive =
        jpeg_test::transcode(f420, [](j_compress_ptr c) { jpeg_simple_progression(c); }).bytes;
    static const std::vector<uint8_t> restart =
        jpeg_test::write_jpeg(coefs, jpeg_test::sequential_script(3), {false, 8, {}});
    static const std::vector<uint8_t> arith =
        jpeg_test::transcode(f420, [](j_compress_ptr c) { c->arith_code = TRUE; }).bytes;
    switch (kind) {
        case Kind::kArith:
            return arith;
        case Kind::k420:
            return f420;
        case Kind::k444:
            return f444;
        case Kind::kGray:
            return gray;
        case Kind::kProgressive:
            return progressive;
        case Kind::kRestart:
            return restart;
    }
    return f420;
}

struct Trap {
    jpeg_error_mgr pub;
    std::jmp_buf env;
};

// Runs body on a decompressor that has read the file's header; false when the library raised
// an error.
template <typename Body>
bool with_header(const std::vector<uint8_t>& file, Body body) {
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
        body(&cinfo);
        ok = true;
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

// Decodes the whole file into out (rows of output_width * 3), `setup` choosing the options.
template <typename Setup>
bool decode(const std::vector<uint8_t>& file, std::vector<uint8_t>* out,
            std::vector<jpeg_sample*>* rows, Setup setup) {
    return with_header(file, [&](j_decompress_ptr cinfo) {
        setup(cinfo);
        jpeg_start_decompress(cinfo);
        const size_t stride = size_t(cinfo->output_width) * cinfo->output_components;
        out->resize(stride * cinfo->output_height);
        rows->resize(cinfo->output_height);
        for (uint32_t y = 0; y < cinfo->output_height; ++y) (*rows)[y] = out->data() + y * stride;
        while (cinfo->output_scanline < cinfo->output_height) {
            jpeg_read_scanlines(cinfo, rows->data() + cinfo->output_scanline,
                                cinfo->output_height - cinfo->output_scanline);
        }
        jpeg_finish_decompress(cinfo);
    });
}

template <typename Setup>
void run(benchmark::State& state, Setup setup, Kind kind = Kind::k420) {
    const auto& file = test_file(kind);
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

// The other files with the defaults: 4:4:4, grayscale, the 4:2:0 file's coefficients
// re-coded by the library's compressor as progressive scans (jpeg_simple_progression), and
// sequential with a restart marker every 8 MCUs.
void BM_DectavalFile(benchmark::State& state, Kind kind) {
    run(
        state, [](j_decompress_ptr) {}, kind);
}
BENCHMARK_CAPTURE(BM_DectavalFile, 444, Kind::k444)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DectavalFile, Gray, Kind::kGray)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DectavalFile, Progressive, Kind::kProgressive)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DectavalFile, Restart, Kind::kRestart)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DectavalFile, Arithmetic, Kind::kArith)->Unit(benchmark::kMillisecond);

// The entropy decoder alone: every coefficient of the 4:2:0 file (or its arithmetic twin)
// into the block arrays.
void coefficients(benchmark::State& state, Kind kind) {
    const auto& file = test_file(kind);
    for (auto _ : state) {
        const bool ok = with_header(file, [](j_decompress_ptr cinfo) {
            benchmark::DoNotOptimize(jpeg_read_coefficients(cinfo));
            jpeg_finish_decompress(cinfo);
        });
        if (!ok) state.SkipWithError("decode failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 4000 * 3000);
}
void BM_DectavalCoefficients(benchmark::State& state) {
    coefficients(state, Kind::k420);
}
BENCHMARK(BM_DectavalCoefficients)->Unit(benchmark::kMillisecond);
void BM_DectavalArithCoefficients(benchmark::State& state) {
    coefficients(state, Kind::kArith);
}
BENCHMARK(BM_DectavalArithCoefficients)->Unit(benchmark::kMillisecond);

// stb_image decoding the same files; its result is freed, not copied, as the library's side
// writes into rows allocated once.
void BM_StbImage(benchmark::State& state, Kind kind, int comps) {
    const auto& file = test_file(kind);
    for (auto _ : state) {
        if (!jpeg_test::stb_decode_and_free(file, comps)) state.SkipWithError("stb_image failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 4000 * 3000);
}

BENCHMARK_CAPTURE(BM_StbImage, 420, Kind::k420, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StbImage, 444, Kind::k444, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StbImage, Gray, Kind::kGray, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StbImage, Progressive, Kind::kProgressive, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StbImage, Restart, Kind::kRestart, 3)->Unit(benchmark::kMillisecond);

}  // namespace

// Measured on a shared 15-core AMD EPYC (Zen 3) virtual machine, GCC 12, Release: `taskset -c K
// dectaval_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true`,
// minimum of the repetitions, three runs (decoder ms / stb_image ms, ratio):
//   4:2:0 quality 90 (Default / StbImage/420):       35.6-37.4 / 94.5-103, 2.64-2.75x
//   4:4:4 quality 95 (File/444 / StbImage/444):      53.4-58.0 / 142-157, 2.66-2.71x
//   progressive (File/Progressive / StbImage/...):   88.2-92.0 / 189-205, 2.13-2.23x
int main(int argc, char** argv) {
    // stb_image allocates its 36 MB result in every decode. Above glibc's mmap threshold each
    // allocation would map fresh zeroed pages, a cost the library's side, writing into rows
    // allocated once, does not pay; with these limits the freed block is reused, for both
    // sides alike.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
