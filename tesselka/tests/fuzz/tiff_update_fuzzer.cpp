// Arbitrary bytes as a TIFF file updated in memory: opened for update, a tag set and the
// directory rewritten, the first strip or tile written again through the file's codec, a
// checkpoint, a directory unlinked and one copied to the end; opened for appending, a small
// image linked at the end of the chain. The result is read back as tiff_exercise.h does. The
// file may grow by at most 1 MiB.
#include <vector>

#include "suite/fuzz.h"
#include "tesselka.h"
#include "tests/fuzz/tiff_exercise.h"
#include "tests/support/memio.h"

namespace {

constexpr uint64_t kGrowth = 1 << 20;
constexpr tmsize_t kMaxPiece = 1 << 16;

void write_first_piece(TIFF* tif) {
    const bool tiled = TIFFIsTiled(tif);
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (size <= 0 || size > kMaxPiece) return;
    std::vector<uint8_t> piece(static_cast<size_t>(size));
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i * 7 / 5);
    if (tiled) {
        TIFFWriteEncodedTile(tif, 0, piece.data(), size);
    } else {
        TIFFWriteEncodedStrip(tif, 0, piece.data(), size);
        TIFFWriteRawStrip(tif, 1, piece.data(), size < 10 ? size : 10);
    }
}

void update(TIFF* tif) {
    const uint16_t count = TIFFNumberOfDirectories(tif);
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "fuzz");
    write_first_piece(tif);
    TIFFRewriteDirectory(tif);
    TIFFSetField(tif, TIFFTAG_ARTIST, "update");
    TIFFCheckpointDirectory(tif);
    TIFFFlush(tif);
    if (count > 2) TIFFUnlinkDirectory(tif, 2);
    if (TIFFSetDirectory(tif, 0)) {
        TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "copy");
        TIFFWriteDirectory(tif);
    }
}

void append(TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 3u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3u);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    const uint8_t rows[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(rows), sizeof rows);
    TIFFWriteDirectory(tif);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiff_fuzz::silence();
    for (const char* mode : {"r+", "a"}) {
        tiff_test::MemFile file(std::vector<uint8_t>(data, data + size));
        file.max_size = size + kGrowth;
        TIFF* tif = tiff_test::open_mem(&file, mode, "fuzz");
        if (!tif) continue;
        if (mode[0] == 'r')
            update(tif);
        else
            append(tif);
        TIFFClose(tif);
        if ((tif = tiff_test::open_mem(&file, "r", "fuzz"))) {
            tiff_fuzz::exercise(tif);
            TIFFClose(tif);
        }
    }
    return 0;
}
