// Reading as RGBA a 4096x4096 8-bit RGB image in one strip and a 4096x4096 YCbCr 2x2 image in
// 256x256 tiles, beside reading the same decoded data with TIFFReadEncodedStrip and TIFFReadTile.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tesselka.h"
#include "tests/support/memio.h"

namespace {

constexpr uint32_t kSide = 4096;
constexpr uint32_t kTile = 256;

uint8_t noise(size_t i) {
    return static_cast<uint8_t>((i * 2654435761u) >> 13);
}

tiff_test::MemFile* rgb_strip() {
    static tiff_test::MemFile* f = [] {
        auto* m = new tiff_test::MemFile;
        TIFF* tif = tiff_test::open_mem(m, "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kSide);
        std::vector<uint8_t> buf(size_t{kSide} * kSide * 3);
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = noise(i);
        TIFFWriteEncodedStrip(tif, 0, buf.data(), static_cast<tmsize_t>(buf.size()));
        TIFFClose(tif);
        return m;
    }();
    return f;
}

tiff_test::MemFile* ycbcr_tiles() {
    static tiff_test::MemFile* f = [] {
        auto* m = new tiff_test::MemFile;
        TIFF* tif = tiff_test::open_mem(m, "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
            for (size_t i = 0; i < tile.size(); ++i) tile[i] = noise(i + t * tile.size());
            TIFFWriteEncodedTile(tif, t, tile.data(), static_cast<tmsize_t>(tile.size()));
        }
        TIFFClose(tif);
        return m;
    }();
    return f;
}

void rgba_image(benchmark::State& state, tiff_test::MemFile* f) {
    TIFF* tif = tiff_test::open_mem(f, "rc");
    std::vector<uint32_t> raster(size_t{kSide} * kSide);
    for (auto _ : state) {
        if (!TIFFReadRGBAImage(tif, kSide, kSide, raster.data(), 1)) state.SkipWithError("read");
        benchmark::DoNotOptimize(raster.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
    TIFFClose(tif);
}

void BM_RgbaRgbStrip(benchmark::State& state) {
    rgba_image(state, rgb_strip());
}

void BM_EncodedRgbStrip(benchmark::State& state) {
    TIFF* tif = tiff_test::open_mem(rgb_strip(), "rc");
    std::vector<uint8_t> buf(static_cast<size_t>(TIFFStripSize(tif)));
    for (auto _ : state) {
        if (TIFFReadEncodedStrip(tif, 0, buf.data(), -1) < 0) state.SkipWithError("read");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
    TIFFClose(tif);
}

void BM_RgbaYCbCr22Tiles(benchmark::State& state) {
    rgba_image(state, ycbcr_tiles());
}

void BM_ReadTileYCbCr22(benchmark::State& state) {
    TIFF* tif = tiff_test::open_mem(ycbcr_tiles(), "rc");
    std::vector<uint8_t> buf(static_cast<size_t>(TIFFTileSize(tif)));
    for (auto _ : state) {
        for (uint32_t y = 0; y < kSide; y += kTile)
            for (uint32_t x = 0; x < kSide; x += kTile)
                if (TIFFReadTile(tif, buf.data(), x, y, 0, 0) < 0) state.SkipWithError("read");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
    TIFFClose(tif);
}

}  // namespace

BENCHMARK(BM_RgbaRgbStrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodedRgbStrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbaYCbCr22Tiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTileYCbCr22)->Unit(benchmark::kMillisecond);
