// Arbitrary bytes as the JPEGTables and strips of a small JPEG-compressed image, read back
// stored, in RGB, by scanline and through the RGBA reader. Input: kind (1 byte: photometric,
// subsampling), width (2 bytes, little-endian), rows per strip (1 byte), the JPEGTables length
// (2 bytes, little-endian; 0 for none) and its bytes, then strips, each a 2-byte little-endian
// length and its bytes (the last takes what is left).
#include <algorithm>
#include <iterator>
#include <vector>

#include "suite/fuzz.h"
#include "tesselka.h"
#include "tests/fuzz/tiff_exercise.h"
#include "tests/support/memio.h"

namespace {

// Builds a JPEG-compressed TIFF in memory out of the input and decodes it along several paths. The
// entry point picks a Kind, cuts the input into tables and strips, and stores them raw, so the
// JPEG codec first has to parse them on reading. The file must be closed before read_back opens
// it, once with the colour mode left alone and once asking for RGB.
struct Kind {
    uint16_t photometric, spp, h, v;
};

constexpr Kind kKinds[] = {
    {PHOTOMETRIC_MINISBLACK, 1, 1, 1}, {PHOTOMETRIC_RGB, 3, 1, 1},
    {PHOTOMETRIC_SEPARATED, 4, 1, 1},  {PHOTOMETRIC_YCBCR, 3, 1, 1},
    {PHOTOMETRIC_YCBCR, 3, 2, 1},      {PHOTOMETRIC_YCBCR, 3, 2, 2},
    {PHOTOMETRIC_YCBCR, 3, 4, 2},      {PHOTOMETRIC_YCBCR, 3, 4, 1},
};
constexpr size_t kMaxStrips = 4;

// The RGBA reader runs only in the pass without rgb, on a fresh handle that carries no state from
// the strip and scanline reads.
void read_back(tiff_test::MemFile& file, bool rgb) {
    TIFF* tif = tiff_test::open_mem(&file, "r", "fuzz");
    if (!tif) return;
    if (rgb) TIFFSetField(tif, TIFF_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const tmsize_t size = TIFFStripSize(tif);
    if (size > 0 && size <= tiff_fuzz::kMaxBuffer) {
        std::vector<uint8_t> buf(static_cast<size_t>(size));
        // Goes from the last strip down to 0, so strips are also decoded out of file order;
        // testing before the decrement keeps the unsigned counter from wrapping inside the body.
        for (uint32_t s = TIFFNumberOfStrips(tif); s-- > 0;)
            TIFFReadEncodedStrip(tif, s, buf.data(), size);
        uint32_t length = 0;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
        // The buffer holds one strip and is reused for rows, so a row must fit in it.
        const tmsize_t line = TIFFScanlineSize(tif);
        if (line > 0 && line <= size)
            for (uint32_t y = 0; y < length; ++y)
                if (TIFFReadScanline(tif, buf.data(), y, 0) < 0) break;
    }
    TIFFClose(tif);
    if (rgb) return;
    tif = tiff_test::open_mem(&file, "r", "fuzz");
    if (!tif) return;
    tiff_fuzz::read_rgba_image(tif);
    TIFFClose(tif);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiff_fuzz::silence();
    if (size < 6) return 0;
    // The remainder keeps the index inside the table: a first byte of 13 gives 13 % 8 = 5, YCbCr
    // with 2x2 subsampling.
    const Kind& kind = kKinds[data[0] % std::size(kKinds)];
    const uint32_t width = 1 + (data[1] | (data[2] << 8)) % 512;
    const uint32_t rows = 1 + data[3] % 64;
    const size_t tables = data[4] | (data[5] << 8);
    size_t at = 6;
    // size is at least 6 here, so the subtraction cannot wrap.
    if (tables > size - at) return 0;
    const uint8_t* table_bytes = data + at;
    at += tables;
    std::vector<std::pair<const uint8_t*, size_t>> strips;
    while (at < size && strips.size() < kMaxStrips) {
        size_t n = size - at;
        // Only the first three strips carry a length, and it is cut to what is left: with 10 bytes
        // remaining and a length of 500, the strip gets 8. A length of 0 gives an empty strip but
        // still uses up two bytes, so the loop ends. A lone last byte becomes a strip itself.
        if (strips.size() + 1 < kMaxStrips && n >= 2) {
            const size_t said = data[at] | (data[at + 1] << 8);
            at += 2;
            n = std::min(said, size - at);
        }
        strips.emplace_back(data + at, n);
        at += n;
    }
    if (strips.empty()) return 0;

    tiff_test::MemFile file;
    TIFF* tif = tiff_test::open_mem(&file, "w", "fuzz");
    if (!tif) return 0;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    // Makes the strip count match the list: 3 strips of 10 rows give a length of 30.
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows * static_cast<uint32_t>(strips.size()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, kind.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kind.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    if (kind.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, kind.h, kind.v);
    if (tables > 0)
        TIFFSetField(tif, TIFFTAG_JPEGTABLES, static_cast<uint32_t>(tables), table_bytes);
    for (uint32_t i = 0; i < strips.size(); ++i)
        TIFFWriteRawStrip(tif, i, const_cast<uint8_t*>(strips[i].first),
                          static_cast<tmsize_t>(strips[i].second));
    TIFFClose(tif);
    read_back(file, false);
    read_back(file, true);
    return 0;
}
