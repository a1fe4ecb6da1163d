// Arbitrary bytes as the one strip of a bilevel image, decoded under every CCITT scheme and
// option set in both fill orders, as a whole strip and row by row. Input: width (2 bytes,
// little-endian), rows (1 byte), then the strip.
#include <cstring>

#include "suite/fuzz.h"
#include "tesselka.h"
#include "tests/fuzz/tiff_exercise.h"
#include "tests/support/memio.h"

namespace {

struct Scheme {
    uint16_t compression;
    uint32_t options;  // Group3Options
};

constexpr Scheme kSchemes[] = {
    {COMPRESSION_CCITTRLE, 0},
    {COMPRESSION_CCITTRLEW, 0},
    {COMPRESSION_CCITTFAX3, 0},
    {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
    {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS},
    {COMPRESSION_CCITTFAX4, 0},
};

void decode(const Scheme& s, uint16_t fillorder, uint32_t width, uint32_t rows,
            const uint8_t* strip, size_t size) {
    tiff_test::MemFile file;
    TIFF* tif = tiff_test::open_mem(&file, "w", "fuzz");
    if (!tif) return;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, fillorder);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    if (s.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, s.options);
    TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(strip), static_cast<tmsize_t>(size));
    TIFFClose(tif);
    for (const char* mode : {"r", "r+"}) {
        tif = tiff_test::open_mem(&file, mode, "fuzz");
        if (!tif) return;
        const tmsize_t n = TIFFStripSize(tif);
        if (n > 0 && n <= tiff_fuzz::kMaxBuffer) {
            std::vector<uint8_t> buf(static_cast<size_t>(n));
            TIFFReadEncodedStrip(tif, 0, buf.data(), -1);
            TIFFClose(tif);
            // Row by row on a handle of its own.
            tif = tiff_test::open_mem(&file, mode, "fuzz");
            if (!tif) return;
            for (uint32_t y = 0; y < rows; ++y)
                if (TIFFReadScanline(tif, buf.data(), y, 0) < 0) break;
        }
        TIFFClose(tif);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiff_fuzz::silence();
    if (size < 4) return 0;
    const uint32_t width = 1 + (data[0] | (data[1] << 8)) % 4096;
    const uint32_t rows = 1 + data[2] % 64;
    for (const Scheme& s : kSchemes)
        for (uint16_t fillorder : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB})
            decode(s, fillorder, width, rows, data + 3, size - 3);
    return 0;
}
