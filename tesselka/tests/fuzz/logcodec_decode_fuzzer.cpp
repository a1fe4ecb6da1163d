// Arbitrary bytes as the one strip of a PixarLog, LogL, LogLuv32 and LogLuv24 image, decoded in
// every data format of the codec, as a whole strip and row by row, in files of both byte orders.
// Input: width - 1 (1 byte), rows - 1 (1 byte), then the strip.
#include "suite/fuzz.h"
#include "tesselka.h"
#include "tests/fuzz/tiff_exercise.h"
#include "tests/support/memio.h"

namespace {

// Stores the input unencoded as a strip under each scheme and lets the log codecs decode it. The
// entry point runs decode for every pairing of byte order, scheme and listed format, 44 calls for
// one input. Each call writes and closes its file, then opens it twice for reading, so the
// whole-strip pass leaves no decoder state for the row pass.
struct Scheme {
    uint16_t compression;
    uint16_t photometric;
    uint16_t spp;
    uint32_t datafmt_tag;
    // Unused slots are zero, and 0 is itself a listed format, so nformats has to say where the
    // list ends.
    int formats[6];
    int nformats;
};

constexpr Scheme kSchemes[] = {
    {COMPRESSION_PIXARLOG, PHOTOMETRIC_MINISBLACK, 1, TIFF_PIXARLOGDATAFMT, {0, 2, 3, 4, 5}, 5},
    {COMPRESSION_PIXARLOG, PHOTOMETRIC_RGB, 3, TIFF_PIXARLOGDATAFMT, {0, 2, 5}, 3},
    {COMPRESSION_PIXARLOG, PHOTOMETRIC_RGB, 4, TIFF_PIXARLOGDATAFMT, {0, 1, 4}, 3},
    {COMPRESSION_VANTRELLOG, PHOTOMETRIC_LOGL, 1, TIFFTAG_VANTRELLOGDATAFMT, {0, 1, 3}, 3},
    {COMPRESSION_VANTRELLOG, PHOTOMETRIC_LOGLUV, 3, TIFFTAG_VANTRELLOGDATAFMT, {0, 1, 2, 3}, 4},
    {COMPRESSION_VANTRELLOG24, PHOTOMETRIC_LOGLUV, 3, TIFFTAG_VANTRELLOGDATAFMT, {0, 1, 2, 3}, 4},
};

void decode(const Scheme& s, int format, const char* mode, uint32_t width, uint32_t rows,
            const uint8_t* strip, size_t size) {
    tiff_test::MemFile file;
    TIFF* tif = tiff_test::open_mem(&file, mode, "fuzz");
    if (!tif) return;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.compression == COMPRESSION_PIXARLOG ? 8 : 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(strip), static_cast<tmsize_t>(size));
    TIFFClose(tif);
    for (bool by_row : {false, true}) {
        tif = tiff_test::open_mem(&file, "r", "fuzz");
        if (!tif) return;
        // Has to come before TIFFStripSize: the data format decides how large a decoded sample is,
        // and the buffer is sized from that.
        TIFFSetField(tif, s.datafmt_tag, format);
        const tmsize_t n = TIFFStripSize(tif);
        if (n > 0 && n <= tiff_fuzz::kMaxBuffer) {
            std::vector<uint8_t> buf(static_cast<size_t>(n));
            // A size of -1 asks for the whole strip.
            if (!by_row)
                TIFFReadEncodedStrip(tif, 0, buf.data(), -1);
            else
                for (uint32_t y = 0; y < rows; ++y)
                    if (TIFFReadScanline(tif, buf.data(), y, 0) < 0) break;
        }
        TIFFClose(tif);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiff_fuzz::silence();
    if (size < 3) return 0;
    const uint32_t width = 1u + data[0];
    // Gives 1 to 16 rows: a byte of 35 leaves 3 and so 4 rows. Width runs from 1 to 256.
    const uint32_t rows = 1u + data[1] % 16;
    // The second letter sets the byte order of the file, l for little-endian and b for big-endian.
    for (const char* mode : {"wl", "wb"})
        for (const Scheme& s : kSchemes)
            for (int i = 0; i < s.nformats; ++i)
                decode(s, s.formats[i], mode, width, rows, data + 2, size - 2);
    return 0;
}
