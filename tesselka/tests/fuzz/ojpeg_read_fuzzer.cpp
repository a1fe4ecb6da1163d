// Arbitrary bytes as an old-style JPEG file (either layout): strips or tiles read in a spread
// order, every row by scanline, the directory printed, and the whole image through the RGBA
// reader.
#include <cstdio>
#include <vector>

#include "suite/fuzz.h"
#include "tesselka.h"
#include "tests/fuzz/tiff_exercise.h"
#include "tests/support/memio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiff_fuzz::silence();
    tiff_test::MemFile file(std::vector<uint8_t>(data, data + size));
    TIFF* tif = tiff_test::open_mem(&file, "r", "fuzz");
    if (!tif) return 0;
    uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_OJPEG) {
        tiff_fuzz::inspect(tif, nullptr);
        tiff_fuzz::read_data(tif);
        uint32_t length = 0;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
        const tmsize_t line = TIFFScanlineSize(tif);
        if (!TIFFIsTiled(tif) && line > 0 && line <= tiff_fuzz::kMaxBuffer) {
            std::vector<uint8_t> buf(static_cast<size_t>(line));
            for (uint32_t y = 0; y < length && y < 4096; ++y)
                if (TIFFReadScanline(tif, buf.data(), y, 0) < 0) break;
        }
    }
    TIFFClose(tif);
    if (compression != COMPRESSION_OJPEG) return 0;
    tif = tiff_test::open_mem(&file, "r", "fuzz");
    if (!tif) return 0;
    tiff_fuzz::read_rgba_image(tif);
    TIFFClose(tif);
    return 0;
}
