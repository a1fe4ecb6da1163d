// Huffman-encoding the coefficient blocks of a 4000x3000 4:2:0 JPEG of quality 90 (made by
// stb_image_write), beside the library reading the same blocks from that file
// (jpeg_read_coefficients) in the same run.
#include <benchmark/benchmark.h>

#include <vector>

#include "jinternal.h"
#include "tests/support/encode_driver.h"
#include "tests/support/image_util.h"

namespace {

// Times entropy coding alone, by writing coefficient blocks that were read from a JPEG beforehand,
// and times the library reading the same blocks back. The file and its blocks are function-local
// statics, built on first use and then shared by the benchmarks. Both directions report blocks as
// items, so their rates can be compared directly.
const std::vector<uint8_t>& test_file() {
    static const std::vector<uint8_t> file =
        jpeg_test::stb_encode_jpeg(jpeg_test::make_test_image(4000, 3000, 7), 90);
    return file;
}

const jpeg_test::CoefImage& test_blocks() {
    static const jpeg_test::CoefImage img = jpeg_test::read_blocks(test_file()).img;
    return img;
}

int64_t block_count(const jpeg_test::CoefImage& img) {
    int64_t n = 0;
    // The cast comes first so that the product is formed in 64 bits.
    for (const auto& c : img.comps) n += int64_t(c.width_in_blocks) * c.height_in_blocks;
    return n;
}

enum class Kind { kSequential, kOptimal, kProgressive };

void encode(benchmark::State& state, Kind kind) {
    const jpeg_test::CoefImage& img = test_blocks();
    jpeg_test::Compressor c;
    // jpeg_set_defaults derives the component layout from the input colour space, so both fields
    // must be set before it runs.
    c.cinfo.in_color_space = JCS_YCbCr;
    c.cinfo.input_components = 3;
    jpeg_test::DriveOptions opt;
    if (jpeg_test::catch_error(c.trap, [&] {
            jpeg_set_defaults(&c.cinfo);
            // The progression has to follow the defaults, which would otherwise reset the scan
            // script.
            if (kind == Kind::kProgressive) jpeg_simple_progression(&c.cinfo);
        }) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Progressive output also takes the optimal-table path; only the sequential kind does without
    // it.
    opt.optimize = kind != Kind::kSequential;
    opt.progressive = kind == Kind::kProgressive;
    opt.scans = c.cinfo.scan_script;
    opt.num_scans = c.cinfo.scan_count;
    size_t bytes = 0;
    for (auto _ : state) {
        // One compressor serves all iterations, so its creation and set-up stay outside the
        // measurement.
        const jpeg_test::Encoded e = jpeg_test::encode_blocks(c, img, opt);
        if (e.error) state.SkipWithError(e.error_text.c_str());
        bytes = e.bytes.size();
        benchmark::DoNotOptimize(e.bytes.data());
    }
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * block_count(img));
}

void BM_HuffEncodeSequential(benchmark::State& state) {
    encode(state, Kind::kSequential);
}
BENCHMARK(BM_HuffEncodeSequential)->Unit(benchmark::kMillisecond);

// A statistics pass, optimal tables, then the output pass.
void BM_HuffEncodeOptimal(benchmark::State& state) {
    encode(state, Kind::kOptimal);
}
BENCHMARK(BM_HuffEncodeOptimal)->Unit(benchmark::kMillisecond);

// The built-in 10-scan progression with optimal tables.
void BM_HuffEncodeProgressive(benchmark::State& state) {
    encode(state, Kind::kProgressive);
}
BENCHMARK(BM_HuffEncodeProgressive)->Unit(benchmark::kMillisecond);

void BM_ReadCoefficients(benchmark::State& state) {
    const auto& file = test_file();
    for (auto _ : state) {
        // A new decompressor is made for each iteration, so its set-up, header parsing and
        // teardown count towards the time, unlike in the encoding loop.
        jpeg_test::Decompressor d;
        const int err = jpeg_test::catch_error(d.trap, [&] {
            d.source(file, jpeg_test::Feed::kMemory);
            jpeg_read_header(&d.cinfo, TRUE);
            benchmark::DoNotOptimize(jpeg_read_coefficients(&d.cinfo));
            jpeg_finish_decompress(&d.cinfo);
        });
        if (err) state.SkipWithError("decode failed");
    }
    // test_blocks() may have to parse the file on first use; calling it after the loop keeps that
    // out of the timing.
    state.SetItemsProcessed(int64_t(state.iterations()) * block_count(test_blocks()));
}
BENCHMARK(BM_ReadCoefficients)->Unit(benchmark::kMillisecond);

}  // namespace
