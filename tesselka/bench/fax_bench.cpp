// Decoding a 20-page fax document (1728x2292 bilevel pages of generated text lines, strips of
// 128 rows) coded with Group 4, beside the same pages in Group 3 2-D (K = 4) and uncompressed;
// throughput in bytes of bitmap.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/tiffiop.h"
#include "tests/support/memio.h"

namespace {

// Times the decoding of bilevel pages held in memory. page() draws a bitmap from its seed,
// document() writes twenty of them as separate files and caches the set by compression, and
// decode() opens all the files before the timed loop and then reads their strips in order. The
// seeds are the page numbers, so each scheme codes identical bitmaps. One iteration counts as 20 *
// 2292 * 216 = 9901440 bytes, whatever the stored size.
constexpr uint32_t kWidth = 1728;
constexpr uint32_t kLength = 2292;
constexpr uint32_t kPages = 20;
constexpr uint32_t kRows = 128;
// 216 bytes; the width is a multiple of 8, so rows need no padding bits.
constexpr size_t kStride = kWidth / 8;

// Lines of text: glyph-sized boxes of stems, bars and bowls in rows 28 pixels high.
std::vector<uint8_t> page(uint32_t seed) {
    std::vector<uint8_t> img(kStride * kLength, 0);
    uint32_t r = seed * 2654435761u + 1;
    auto next = [&r](uint32_t n) {
        r = r * 1103515245u + 12345u;
        // The upper half is used because the low bits of such a generator repeat after short
        // periods.
        return (r >> 16) % n;
    };
    auto set = [&img](uint32_t x, uint32_t y) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. A set bit is black,
        // as the MINISWHITE tag below declares.
        img[y * kStride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    };
    for (uint32_t top = 120; top + 28 < kLength - 120; top += 40) {
        uint32_t x = 100 + next(40);
        while (x + 20 < kWidth - 100) {
            // Boxes are 8 to 15 wide and 14 to 21 high and share a bottom edge at top + 24. The
            // loop condition leaves 20 pixels, so even the widest stays inside the right margin.
            const uint32_t w = 8 + next(8), h = 14 + next(8), y0 = top + 24 - h;
            const uint32_t shape = next(4);
            for (uint32_t y = y0; y < top + 24; ++y) {
                for (uint32_t dx = 0; dx < w; ++dx) {
                    // All shapes have a left stem and a top bar two pixels thick. Shape 1 adds a
                    // right stem, shape 2 a bottom bar, and shape 3 a single row h / 2 down, which
                    // is row 8 for a height of 16.
                    const bool stem = dx < 2 || (shape == 1 && dx + 2 >= w);
                    const bool bar = (y - y0) < 2 || (shape == 2 && y + 2 >= top + 24) ||
                                     (shape == 3 && (y - y0) == h / 2);
                    if (stem || bar) set(x + dx, y);
                }
            }
            x += w + 3 + (next(6) == 0 ? 12 : 0);
        }
    }
    return img;
}

struct Document {
    std::vector<std::unique_ptr<tiff_test::MemFile>> files;
};

const Document& document(uint16_t compression) {
    // Documents are held by pointer, so a reference returned earlier survives growth of the
    // vector.
    static std::vector<std::pair<uint16_t, std::unique_ptr<Document>>> cache;
    for (auto& [c, d] : cache)
        if (c == compression) return *d;
    auto doc = std::make_unique<Document>();
    for (uint32_t p = 0; p < kPages; ++p) {
        auto f = std::make_unique<tiff_test::MemFile>();
        TIFF* tif = tiff_test::open_mem(f.get(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kLength);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        // A fine vertical resolution goes with K = 4 in Group 3 2-D coding: one row coded on its
        // own, then up to three coded against the row above.
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0);
        if (compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
        std::vector<uint8_t> img = page(p);
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            // 2292 rows make 17 full strips and a last one of 2292 - 17 * 128 = 116 rows; a full
            // count there would read past the bitmap.
            const uint32_t rows = std::min(kRows, kLength - s * kRows);
            TIFFWriteEncodedStrip(tif, s, img.data() + s * kRows * kStride,
                                  static_cast<tmsize_t>(rows * kStride));
        }
        TIFFClose(tif);
        doc->files.push_back(std::move(f));
    }
    cache.emplace_back(compression, std::move(doc));
    return *cache.back().second;
}

void decode(benchmark::State& state, uint16_t compression) {
    const Document& doc = document(compression);
    std::vector<TIFF*> pages;
    uint64_t stored = 0;
    for (const auto& f : doc.files) {
        pages.push_back(tiff_test::open_mem(f.get(), "r"));
        stored += f->data.size();
    }
    // Sized for a full strip, 128 * 216 = 27648 bytes; the last strip of a page fills only 25056
    // of them.
    std::vector<uint8_t> buf(kRows * kStride);
    for (auto _ : state) {
        for (TIFF* tif : pages) {
            for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
                TIFFReadEncodedStrip(tif, s, buf.data(), -1);
                benchmark::DoNotOptimize(buf.data());
            }
        }
    }
    for (TIFF* tif : pages) TIFFClose(tif);
    state.SetBytesProcessed(state.iterations() * int64_t{kPages} * kLength * kStride);
    // Total size of the twenty files, headers included, to set against the bitmap bytes for the
    // compression ratio.
    state.counters["stored_bytes"] = static_cast<double>(stored);
}

void BM_DecodeFaxG4(benchmark::State& state) {
    decode(state, COMPRESSION_CCITTFAX4);
}
void BM_DecodeFaxG3TwoDimensional(benchmark::State& state) {
    decode(state, COMPRESSION_CCITTFAX3);
}
void BM_DecodeFaxUncompressed(benchmark::State& state) {
    decode(state, COMPRESSION_NONE);
}

BENCHMARK(BM_DecodeFaxG4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFaxG3TwoDimensional)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFaxUncompressed)->Unit(benchmark::kMillisecond);

}  // namespace
