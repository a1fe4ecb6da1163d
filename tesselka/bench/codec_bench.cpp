// Decoding a 4096x4096 RGB image (8-bit, horizontal predictor, strips of 8 rows) compressed with
// LZW and with Deflate, beside zlib inflating the same Deflate strips on its own and beside
// copying uncompressed strips; the same image in PixarLog (no predictor), and as float XYZ in
// LogLuv32 and LogLuv24, decoded to float.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cmath>
#include <vector>

#include "core/tiffiop.h"
#include "tests/support/memio.h"

namespace {

// Times strip decoding through the TIFF read calls, with bare zlib as a yardstick. One synthetic
// image is generated on first use, encoded() writes it once per compression and caches the file,
// and decode() opens that file and reads all its strips in each iteration. Encoding and opening
// happen before the timed loop. Throughput is counted in bytes of the 8-bit image, 4096 * 4096 * 3
// = 50331648, even where the decoded samples are floats, so the rates can be compared directly.
constexpr uint32_t kSide = 4096;
constexpr uint32_t kRows = 8;

// A smooth image with a little noise, like a photograph.
const std::vector<uint8_t>& image() {
    // The fixed noise seed gives the same pixels in each run, which keeps compressed sizes and
    // timings comparable.
    static const std::vector<uint8_t> img = [] {
        std::vector<uint8_t> v(size_t{kSide} * kSide * 3);
        uint32_t noise = 12345;
        for (uint32_t y = 0; y < kSide; ++y) {
            for (uint32_t x = 0; x < kSide; ++x) {
                noise = noise * 1103515245u + 12345u;
                const double base = 128 + 60 * std::sin(x * 0.01) * std::cos(y * 0.013);
                for (int c = 0; c < 3; ++c) {
                    // The base stays within 68 to 188, the channel adds up to 40 and the noise up
                    // to 7, so the sum lies between 68 and 235 and the cast cannot overflow. Each
                    // channel takes its own three noise bits. At x = y = 0 the base is 128, so
                    // channel 1 with noise 5 gives 128 + 20 + 5 = 153.
                    const double v8 = base + 20 * c + ((noise >> (8 * c)) & 7);
                    v[(size_t{y} * kSide + x) * 3 + c] = static_cast<uint8_t>(v8);
                }
            }
        }
        return v;
    }();
    return img;
}

struct Encoded {
    tiff_test::MemFile file;
};

// The image written with a scheme into an in-memory file.
tiff_test::MemFile* encoded(uint16_t compression) {
    // The benchmark library may call a function several times while it settles the iteration
    // count, so the file is encoded on the first call only. The entries point to heap objects, so
    // a returned pointer stays valid when the vector grows.
    static std::vector<std::pair<uint16_t, tiff_test::MemFile*>> cache;
    for (auto& [c, f] : cache)
        if (c == compression) return f;
    auto* f = new tiff_test::MemFile;
    TIFF* tif = tiff_test::open_mem(f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // The predictor tag belongs to the codec, so it is set after the compression has been chosen.
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    const bool luv =
        compression == COMPRESSION_VANTRELLOG || compression == COMPRESSION_VANTRELLOG24;
    if (luv) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
        // Must come before TIFFStripSize: with float samples a strip is 4096 * 8 * 3 * 4 = 393216
        // bytes instead of 98304.
        TIFFSetField(tif, TIFFTAG_VANTRELLOGDATAFMT, LOGLUV_DATAFMT_FLOAT);
    }
    const tmsize_t strip = TIFFStripSize(tif);
    std::vector<uint8_t> buf(static_cast<size_t>(strip));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        if (luv) {  // the RGB bytes as X, Y, Z of 0..2
            // Four bytes of strip correspond to one byte of image, so strip 1 starts at image byte
            // 393216 / 4 = 98304, which is row 8. A byte of 128 becomes 1.0 and 255 becomes about
            // 1.99.
            const uint8_t* px = image().data() + s * static_cast<size_t>(strip) / 4;
            for (size_t i = 0; i < buf.size() / 4; ++i) {
                const float v = px[i] / 128.0f;
                memcpy(&buf[4 * i], &v, 4);
            }
        } else {
            memcpy(buf.data(), image().data() + s * static_cast<size_t>(strip), buf.size());
        }
        TIFFWriteEncodedStrip(tif, s, buf.data(), strip);
    }
    // Closing writes the directory, so the file enters the cache only when it can be opened for
    // reading.
    TIFFClose(tif);
    cache.emplace_back(compression, f);
    return f;
}

void decode(benchmark::State& state, uint16_t compression) {
    tiff_test::MemFile* f = encoded(compression);
    TIFF* tif = tiff_test::open_mem(f, "r");
    // The float format is requested again for reading, and before the strip size is taken, so that
    // the buffer has room for four bytes per sample.
    if (compression == COMPRESSION_VANTRELLOG || compression == COMPRESSION_VANTRELLOG24)
        TIFFSetField(tif, TIFFTAG_VANTRELLOGDATAFMT, LOGLUV_DATAFMT_FLOAT);
    const tmsize_t strip = TIFFStripSize(tif);
    std::vector<uint8_t> buf(static_cast<size_t>(strip));
    const uint32_t n = TIFFNumberOfStrips(tif);
    for (auto _ : state) {
        for (uint32_t s = 0; s < n; ++s) {
            // A size of -1 asks for the whole strip. The 4096 rows divide evenly into 512 strips,
            // so each one fills the buffer.
            TIFFReadEncodedStrip(tif, s, buf.data(), -1);
            benchmark::DoNotOptimize(buf.data());
        }
    }
    TIFFClose(tif);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image().size()));
}

void BM_DecodeLzw(benchmark::State& state) {
    decode(state, COMPRESSION_LZW);
}
void BM_DecodeDeflate(benchmark::State& state) {
    decode(state, COMPRESSION_ADOBE_DEFLATE);
}
void BM_DecodePixarLog(benchmark::State& state) {
    decode(state, COMPRESSION_PIXARLOG);
}
void BM_DecodeLogLuv32ToFloat(benchmark::State& state) {
    decode(state, COMPRESSION_VANTRELLOG);
}
void BM_DecodeLogLuv24ToFloat(benchmark::State& state) {
    decode(state, COMPRESSION_VANTRELLOG24);
}
void BM_CopyUncompressed(benchmark::State& state) {
    decode(state, COMPRESSION_NONE);
}

// zlib alone over the same Deflate strips (without the predictor's accumulation).
void BM_ZlibInflateSameStrips(benchmark::State& state) {
    tiff_test::MemFile* f = encoded(COMPRESSION_ADOBE_DEFLATE);
    TIFF* tif = tiff_test::open_mem(f, "r");
    // Offsets and byte counts come straight from the directory, so the loop below bypasses the
    // TIFF read path and hands the stored bytes to zlib.
    const TIFFDirectory* td = &tif->tif_dir;
    std::vector<uint8_t> out(static_cast<size_t>(TIFFStripSize(tif)));
    for (auto _ : state) {
        for (uint32_t s = 0; s < td->td_nstrips; ++s) {
            // uncompress reads n as the room available and overwrites it with the size produced,
            // so it is set afresh for each strip.
            uLongf n = out.size();
            uncompress(out.data(), &n, f->data.data() + td->td_stripoffset[s],
                       static_cast<uLong>(td->td_stripbytecount[s]));
            benchmark::DoNotOptimize(out.data());
        }
    }
    TIFFClose(tif);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image().size()));
}

BENCHMARK(BM_DecodeLzw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateSameStrips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyUncompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePixarLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLogLuv32ToFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLogLuv24ToFloat)->Unit(benchmark::kMillisecond);

}  // namespace
