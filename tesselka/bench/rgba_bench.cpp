// Reading as RGBA a 4096x4096 8-bit RGB image in one strip and a 4096x4096 YCbCr 2x2 image in
// 256x256 tiles, beside reading the same decoded data with TIFFReadEncodedStrip and TIFFReadTile.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tesselka.h"
#include "tests/support/memio.h"
#include "tests/support/rgba_expect.h"

namespace {

// Measures what the RGBA conversion costs over plain decoding, for one large RGB strip and for
// subsampled YCbCr tiles. image() fills the pieces with repeatable noise and writes a memory file,
// which rgb_strip() and ycbcr_tiles() each build once and share between an RGBA benchmark and its
// plain counterpart. Both sides count 4096 * 4096 pixels per iteration.
constexpr uint32_t kSide = 4096;
constexpr uint32_t kTile = 256;

uint8_t noise(size_t i) {
    // Keeps bits 13 to 20 of the product, so a byte depends on its index alone: index 0 gives 0
    // and index 1 gives 187.
    return static_cast<uint8_t>((i * 2654435761u) >> 13);
}

tiff_test::MemFile* image(const tiff_test::ImageSpec& spec, uint32_t pieces, size_t piece_size,
                          const std::function<void(TIFF*)>& extra = {}) {
    std::vector<std::vector<uint8_t>> data(pieces, std::vector<uint8_t>(piece_size));
    // The counter runs on across pieces, so the noise does not restart with each tile.
    size_t n = 0;
    for (auto& piece : data)
        for (uint8_t& v : piece) v = noise(n++);
    return new tiff_test::MemFile(tiff_test::write_image(spec, data, extra));
}

tiff_test::MemFile* rgb_strip() {
    static tiff_test::MemFile* f =
        image({kSide, kSide, 8, 3, PHOTOMETRIC_RGB, 0, kSide}, 1, size_t{kSide} * kSide * 3);
    return f;
}

// 2x2 blocks of six bytes cover four pixels.
tiff_test::MemFile* ycbcr_tiles() {
    // 16 * 16 = 256 tiles, each 65536 / 4 * 6 = 98304 bytes.
    static tiff_test::MemFile* f =
        image({kSide, kSide, 8, 3, PHOTOMETRIC_YCBCR, kTile, 0}, (kSide / kTile) * (kSide / kTile),
              size_t{kTile} * kTile / 4 * 6,
              [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2); });
    return f;
}

void rgba_image(benchmark::State& state, tiff_test::MemFile* f) {
    TIFF* tif = tiff_test::open_mem(f, "rc");
    std::vector<uint32_t> raster(size_t{kSide} * kSide);
    for (auto _ : state) {
        // The final 1 asks the reader to stop at the first error instead of carrying on with a
        // partial raster.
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
    // The "c" in the mode turns off strip chopping, so strip 0 remains the whole image and one
    // read covers all the pixels counted below.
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
        // x and y are pixel positions, stepped by a tile side so that each tile is read once into
        // the same buffer.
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
