// Arbitrary bytes as a TIFF file, read through the mapped image and through the client
// procedures: every directory of the chain, its tags, sizes and defaults, its strips or tiles
// (raw, decoded and by scanline) and its text form.
#include <cstring>
#include <vector>

#include "suite/fuzz.h"
#include "tesselka.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

tmsize_t read_proc(thandle_t h, void* buf, tmsize_t size) {
    auto* in = static_cast<Input*>(h);
    if (size <= 0 || in->pos >= in->size) return 0;
    const size_t n = std::min(static_cast<size_t>(size), in->size - in->pos);
    memcpy(buf, in->data + in->pos, n);
    in->pos += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) {
    return 0;
}
toff_t seek_proc(thandle_t h, toff_t off, int whence) {
    auto* in = static_cast<Input*>(h);
    const uint64_t base = whence == 1 ? in->pos : whence == 2 ? in->size : 0;
    in->pos = static_cast<size_t>(base + off);
    return in->pos;
}
int close_proc(thandle_t) {
    return 0;
}
toff_t size_proc(thandle_t h) {
    return static_cast<Input*>(h)->size;
}
int map_proc(thandle_t h, void** base, toff_t* size) {
    auto* in = static_cast<Input*>(h);
    if (in->size == 0) return 0;
    *base = const_cast<uint8_t*>(in->data);
    *size = in->size;
    return 1;
}
void unmap_proc(thandle_t, void*, toff_t) {}
void quiet(const char*, const char*, va_list) {}

// Image data, bounded so that hostile sizes cost no time: a few strips or tiles and rows.
void read_data(TIFF* tif) {
    constexpr tmsize_t kMax = 1 << 20;
    const bool tiled = TIFFIsTiled(tif);
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (size <= 0 || size > kMax) return;
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < n && i < 4; ++i) {
        if (tiled) {
            TIFFReadEncodedTile(tif, i, buf.data(), size);
            TIFFReadRawTile(tif, i, buf.data(), size);
        } else {
            TIFFReadEncodedStrip(tif, i, buf.data(), size);
            TIFFReadRawStrip(tif, i, buf.data(), size);
        }
    }
    const tmsize_t line = TIFFScanlineSize(tif);
    if (tiled || line <= 0 || line > kMax) return;
    std::vector<uint8_t> row(static_cast<size_t>(line));
    uint32_t length = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    for (uint32_t y : {0u, 3u, 1u, length / 2, length - 1}) {
        if (y < length) TIFFReadScanline(tif, row.data(), y, 0);
    }
}

void exercise(TIFF* tif) {
    const uint16_t n = TIFFNumberOfDirectories(tif);
    (void)n;
    int dirs = 0;
    do {
        uint32_t w = 0, l = 0;
        uint16_t bps = 0, spp = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        float* rbw = nullptr;
        if (bps <= 16) TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &rbw);
        TIFFScanlineSize64(tif);
        TIFFStripSize64(tif);
        TIFFTileSize64(tif);
        if (TIFFIsTiled(tif)) {
            TIFFNumberOfTiles(tif);
            TIFFComputeTile(tif, w / 2, l / 2, 0, 0);
        } else {
            TIFFNumberOfStrips(tif);
            TIFFComputeStrip(tif, l / 2, 0);
        }
        for (int i = 0; i < TIFFGetTagListCount(tif); ++i) TIFFGetTagListEntry(tif, i);
        read_data(tif);
        if (FILE* out = fopen("/dev/null", "w")) {
            TIFFPrintDirectory(tif, out, TIFFPRINT_STRIPS | TIFFPRINT_CURVES | TIFFPRINT_COLORMAP);
            fclose(out);
        }
    } while (++dirs < 64 && TIFFReadDirectory(tif));
    TIFFSetDirectory(tif, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
    for (const char* mode : {"r", "rm", "rmc"}) {
        Input in{data, size, 0};
        TIFF* tif = TIFFClientOpen("fuzz", mode, &in, read_proc, write_proc, seek_proc, close_proc,
                                   size_proc, map_proc, unmap_proc);
        if (!tif) continue;
        exercise(tif);
        TIFFClose(tif);
    }
    return 0;
}
