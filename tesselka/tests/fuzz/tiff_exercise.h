// What the TIFF fuzz targets do with a handle open for reading: walk the directory chain, the
// SubIFDs and the EXIF and GPS directories (the EXIF ones also by their own field table), and read
// each directory's tags, sizes and defaults, a spread of its strips or tiles (raw, decoded, by tile
// coordinates, into a caller's buffer) and scanlines of every plane, and its text form. Buffers are
// capped so hostile sizes cost no time.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "tesselka.h"

namespace tiff_fuzz {

constexpr tmsize_t kMaxBuffer = 1 << 18;
constexpr int kMaxDirectories = 64;
constexpr size_t kMaxSubDirectories = 8;

inline void quiet(const char*, const char*, va_list) {}

inline void silence() {
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
}

// Strips or tiles to read: the first two, the middle and the last of every plane (of the first
// four planes).
inline std::vector<uint32_t> spread(uint32_t count, uint32_t per_plane) {
    std::vector<uint32_t> picks;
    if (per_plane == 0) per_plane = count;
    for (uint32_t plane = 0; plane < 4 && uint64_t{plane} * per_plane < count; ++plane) {
        const uint32_t first = plane * per_plane;
        for (uint32_t i : {0u, 1u, per_plane / 2, per_plane - 1}) {
            if (i < per_plane && first + i < count) picks.push_back(first + i);
        }
    }
    return picks;
}

inline uint16_t planes_of(TIFF* tif) {
    uint16_t config = PLANARCONFIG_CONTIG, spp = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &config);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    return config == PLANARCONFIG_SEPARATE ? spp : 1;
}

inline void read_strips(TIFF* tif) {
    const tmsize_t size = TIFFStripSize(tif);
    if (size <= 0 || size > kMaxBuffer) return;
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    const uint32_t n = TIFFNumberOfStrips(tif);
    const uint16_t planes = planes_of(tif);
    for (uint32_t s : spread(n, n / planes)) {
        TIFFReadEncodedStrip(tif, s, buf.data(), size);
        TIFFReadRawStrip(tif, s, buf.data(), size);
    }
    // A buffer of the caller's for the raw data: too small for most strips, then the library's
    // own again.
    std::vector<uint8_t> raw(4096);
    TIFFReadBufferSetup(tif, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFReadEncodedStrip(tif, 0, buf.data(), size);
    TIFFReadBufferSetup(tif, nullptr, 0);

    const tmsize_t line = TIFFScanlineSize(tif);
    if (line <= 0 || line > kMaxBuffer) return;
    std::vector<uint8_t> row(static_cast<size_t>(line));
    uint32_t length = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    for (uint16_t sample = 0; sample < planes && sample < 4; ++sample) {
        for (uint32_t y : {0u, 3u, 1u, length / 2, length - 1}) {
            if (y < length) TIFFReadScanline(tif, row.data(), y, sample);
        }
    }
}

inline void read_tiles(TIFF* tif) {
    const tmsize_t size = TIFFTileSize(tif);
    if (size <= 0 || size > kMaxBuffer) return;
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    const uint32_t n = TIFFNumberOfTiles(tif);
    for (uint32_t t : spread(n, n / planes_of(tif))) {
        TIFFReadEncodedTile(tif, t, buf.data(), size);
        TIFFReadRawTile(tif, t, buf.data(), size);
    }
    uint32_t w = 0, l = 0, d = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l);
    TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &d);
    TIFFReadTile(tif, buf.data(), w - 1, l - 1, d - 1, 0);
    TIFFReadTile(tif, buf.data(), w / 2, 0, 0, static_cast<uint16_t>(planes_of(tif) - 1));
}

// Tags, sizes and geometry of the current directory, and its text form.
inline void inspect(TIFF* tif, FILE* out) {
    uint32_t w = 0, l = 0;
    uint16_t bps = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    // The defaults are built for the depth: 2^BitsPerSample curve entries, so only up to 16.
    if (bps <= 16) {
        float* rbw = nullptr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &rbw);
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b);
    }
    TIFFScanlineSize64(tif);
    TIFFRasterScanlineSize64(tif);
    TIFFStripSize64(tif);
    TIFFRawStripSize64(tif, 0);
    TIFFTileSize64(tif);
    TIFFTileRowSize64(tif);
    if (TIFFIsTiled(tif)) {
        TIFFNumberOfTiles(tif);
        TIFFComputeTile(tif, w / 2, l / 2, 0, 0);
        TIFFCheckTile(tif, w, l, 0, 0);
    } else {
        TIFFNumberOfStrips(tif);
        TIFFComputeStrip(tif, l / 2, 0);
    }
    for (int i = 0; i < TIFFGetTagListCount(tif); ++i) TIFFGetTagListEntry(tif, i);
    if (out) TIFFPrintDirectory(tif, out, TIFFPRINT_STRIPS | TIFFPRINT_CURVES | TIFFPRINT_COLORMAP);
}

// The whole image through the RGBA reader, when its raster is small enough.
inline void read_rgba_image(TIFF* tif) {
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (uint64_t{w} * h * 4 <= static_cast<uint64_t>(kMaxBuffer)) {
        std::vector<uint32_t> raster(size_t{w} * h);
        TIFFReadRGBAImage(tif, w, h, raster.data(), 0);
    }
}

inline void read_data(TIFF* tif) {
    if (TIFFIsTiled(tif))
        read_tiles(tif);
    else
        read_strips(tif);
}

// The offsets of the current directory's SubIFDs and EXIF and GPS directories.
inline void collect_subdirectories(TIFF* tif, std::vector<uint64_t>* offsets) {
    uint16_t n = 0;
    uint64_t* subifds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &subifds)) {
        for (uint16_t i = 0; i < n && offsets->size() < kMaxSubDirectories; ++i)
            offsets->push_back(subifds[i]);
    }
    for (uint32_t tag : {TIFFTAG_EXIFIFD, TIFFTAG_GPSIFD}) {
        uint64_t off = 0;
        if (offsets->size() < kMaxSubDirectories && TIFFGetField(tif, tag, &off))
            offsets->push_back(off);
    }
}

inline void exercise(TIFF* tif) {
    FILE* out = fopen("/dev/null", "w");
    const uint16_t count = TIFFNumberOfDirectories(tif);
    std::vector<uint64_t> subdirectories, exif;
    int dirs = 0;
    do {
        inspect(tif, out);
        read_data(tif);
        collect_subdirectories(tif, &subdirectories);
        uint64_t off = 0;
        if (exif.size() < kMaxSubDirectories && TIFFGetField(tif, TIFFTAG_EXIFIFD, &off))
            exif.push_back(off);
    } while (++dirs < kMaxDirectories && TIFFReadDirectory(tif));
    for (uint64_t off : exif) {
        if (TIFFReadEXIFDirectory(tif, off)) inspect(tif, out);
    }
    for (uint64_t off : subdirectories) {
        if (!TIFFSetSubDirectory(tif, off)) continue;
        inspect(tif, out);
        read_data(tif);
        if (TIFFReadDirectory(tif)) inspect(tif, nullptr);  // the SubIFD chain goes on
    }
    TIFFSetDirectory(tif, 1);
    if (count > 1 && TIFFSetDirectory(tif, static_cast<uint16_t>(count - 1))) {
        TIFFCurrentDirOffset(tif);
        TIFFLastDirectory(tif);
        read_data(tif);
    }
    if (TIFFSetDirectory(tif, 0)) read_data(tif);
    if (out) fclose(out);
}

}  // namespace tiff_fuzz
