// Reading a 4000x3000 YCbCr image, 2,2-subsampled, JPEG quality 90 in strips of 64 rows, as RGB
// and as stored clumps, beside dectaval alone decoding the same JPEGTables and strip streams
// from memory (scanlines to RGB, and raw component planes).
#include <benchmark/benchmark.h>

#include <cmath>
#include <csetjmp>
#include <vector>

#include "core/tiffiop.h"
#include "dectaval.h"
#include "tests/support/memio.h"

namespace {

// Times strip decoding through the TIFF layer against the bare JPEG decoder on identical
// compressed data. encoded() builds the picture once, writes it to a memory file, then reads back
// the shared tables and the raw strips. tiff_read() runs over a copy of the file, while
// dectaval_read() feeds the tables and then each strip to one decompression object. Both do their
// set-up before the timed loop and count pixels as items, so their rates compare directly.
constexpr uint32_t kWidth = 4000, kHeight = 3000, kRows = 64;

struct Encoded {
    tiff_test::MemFile file;
    std::vector<uint8_t> tables;
    std::vector<std::vector<uint8_t>> strips;
};

// A photograph-like RGB picture, compressed through the codec from RGB.
const Encoded& encoded() {
    // The function-local static runs the lambda on the first call alone, so later benchmarks reuse
    // the same bytes. The object is never freed.
    static const Encoded* e = [] {
        auto* out = new Encoded;
        TIFF* tif = tiff_test::open_mem(&out->file, "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFF_JPEGQUALITY, 90);
        TIFFSetField(tif, TIFF_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        // Sized for a full strip and reused for each one.
        std::vector<uint8_t> rows(size_t{kWidth} * kRows * 3);
        uint32_t noise = 12345;
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            // 3000 rows make 47 strips. The last starts at row 46 * 64 = 2944 and has 56 rows, so
            // only that part of the buffer is filled and written.
            const uint32_t y0 = s * kRows, n = std::min(kRows, kHeight - y0);
            for (uint32_t y = 0; y < n; ++y)
                for (uint32_t x = 0; x < kWidth; ++x) {
                    // The unsigned product wraps modulo 2^32, and the fixed seed gives the same
                    // picture on each run. The channels take their noise from bits 0-2, 8-10 and
                    // 16-18.
                    noise = noise * 1103515245u + 12345u;
                    // base stays within 58..198. With the 25 of channel swing and 0..7 of noise
                    // the sum stays within 33..230, so the cast to a byte cannot overflow.
                    const double base = 128 + 70 * std::sin(x * 0.011) * std::cos((y0 + y) * 0.017);
                    for (int c = 0; c < 3; ++c)
                        rows[(size_t{y} * kWidth + x) * 3 + c] = static_cast<uint8_t>(
                            base + 25 * std::sin(x * 0.003 + c) + ((noise >> (8 * c)) & 7));
                }
            TIFFWriteEncodedStrip(tif, s, rows.data(), tmsize_t{kWidth} * n * 3);
        }
        TIFFClose(tif);
        tif = tiff_test::open_mem(&out->file, "r");
        uint32_t count = 0;
        uint8_t* tables = nullptr;
        TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables);
        // Copied while the handle is open, so the tables outlive the TIFFClose below.
        out->tables.assign(tables, tables + count);
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            std::vector<uint8_t> raw(static_cast<size_t>(TIFFRawStripSize(tif, s)));
            TIFFReadRawStrip(tif, s, raw.data(), static_cast<tmsize_t>(raw.size()));
            out->strips.push_back(std::move(raw));
        }
        TIFFClose(tif);
        return out;
    }();
    return *e;
}

void tiff_read(benchmark::State& state, bool rgb) {
    const Encoded& e = encoded();
    // The shared Encoded is const and open_mem takes a mutable file, so each run works on its own
    // copy.
    auto file = e.file;
    TIFF* tif = tiff_test::open_mem(&file, "r");
    // Must come before TIFFStripSize, because the colour mode decides the decoded size. A full
    // strip is 4000 * 64 * 3 = 768000 bytes as RGB, but 384000 as clumps of six bytes per four
    // pixels.
    if (rgb) TIFFSetField(tif, TIFF_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<uint8_t> buf(static_cast<size_t>(TIFFStripSize(tif)));
    for (auto _ : state) {
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
            if (TIFFReadEncodedStrip(tif, s, buf.data(), -1) < 0) state.SkipWithError("strip");
        benchmark::DoNotOptimize(buf.data());
    }
    TIFFClose(tif);
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

void BM_TiffJpegReadRgb(benchmark::State& state) {
    tiff_read(state, true);
}
void BM_TiffJpegReadRaw(benchmark::State& state) {
    tiff_read(state, false);
}

// The library requires error_exit not to return, so control jumps to the setjmp in dectaval_read
// through the buffer that client_data points to.
[[noreturn]] void bench_exit(j_common_ptr cinfo) {
    longjmp(*static_cast<jmp_buf*>(cinfo->client_data), 1);
}

// One decompression object holding the tables, then every strip from memory.
void dectaval_read(benchmark::State& state, bool rgb) {
    const Encoded& e = encoded();
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    jmp_buf back;
    // The error manager has to be in place before jpeg_create_decompress, which reports its own
    // failures through it.
    d.err = jpeg_std_error(&err);
    err.error_exit = bench_exit;
    jpeg_create_decompress(&d);
    d.client_data = &back;
    std::vector<uint8_t> rows(size_t{kWidth} * 3);
    std::vector<std::vector<uint8_t>> plane_bytes;
    std::vector<std::vector<jpeg_sample*>> plane_rows(3);
    std::vector<jpeg_sample**> planes;
    // Zero on the direct call. A decoder error arrives here with 1, and the object is destroyed
    // before the benchmark is marked as skipped.
    if (setjmp(back)) {
        jpeg_destroy_decompress(&d);
        state.SkipWithError("dectaval");
        return;
    }
    jpeg_mem_src(&d, e.tables.data(), e.tables.size());
    // FALSE accepts a stream that holds tables and no image. The tables stay in d for the
    // abbreviated strip streams that follow.
    jpeg_read_header(&d, FALSE);
    // One raw read delivers a row of 16x16 pixel units: 16 lines of luminance and 8 of each chroma
    // plane at half width.
    for (int c = 0; c < 3; ++c) {
        const uint32_t v = c == 0 ? 2 : 1, width = (c == 0 ? kWidth : kWidth / 2) + 16;
        for (uint32_t r = 0; r < v * 8; ++r) {
            plane_bytes.emplace_back(width);
            // Growing plane_bytes moves the inner vectors but not their heap buffers, so pointers
            // stored earlier stay valid.
            plane_rows[c].push_back(plane_bytes.back().data());
        }
    }
    // Taken once the row lists are complete, since a further push_back could move the pointer
    // arrays.
    for (auto& p : plane_rows) planes.push_back(p.data());
    for (auto _ : state) {
        for (const auto& strip : e.strips) {
            jpeg_mem_src(&d, strip.data(), strip.size());
            jpeg_read_header(&d, TRUE);
            // jpeg_read_header resets these parameters for each strip, so they are set after it
            // and before jpeg_start_decompress.
            if (rgb) {
                d.jpeg_color_space = JCS_YCbCr;
                d.out_color_space = JCS_RGB;
            } else {
                d.jpeg_color_space = d.out_color_space = JCS_UNKNOWN;
                d.raw_data_out = TRUE;
                d.do_fancy_upsampling = FALSE;
            }
            jpeg_start_decompress(&d);
            // A scanline read advances output_scanline by 1 and a raw read by 16. The 56-row last
            // strip therefore ends after four raw reads.
            while (d.output_scanline < d.output_height) {
                if (rgb) {
                    jpeg_sample* row = rows.data();
                    jpeg_read_scanlines(&d, &row, 1);
                } else {
                    jpeg_read_raw_data(&d, planes.data(), 16);
                }
            }
            // Ends this image but keeps the object and its tables for the next strip.
            jpeg_finish_decompress(&d);
        }
        benchmark::DoNotOptimize(rows.data());
    }
    jpeg_destroy_decompress(&d);
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

void BM_DectavalStripsRgb(benchmark::State& state) {
    dectaval_read(state, true);
}
void BM_DectavalStripsRaw(benchmark::State& state) {
    dectaval_read(state, false);
}

}  // namespace

BENCHMARK(BM_TiffJpegReadRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DectavalStripsRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffJpegReadRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DectavalStripsRaw)->Unit(benchmark::kMillisecond);
