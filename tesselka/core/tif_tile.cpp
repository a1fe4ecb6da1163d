// Tile geometry: tile numbers and coordinate checks, tile row and tile sizes, default tile size.
#include "core/tiffiop.h"

namespace {

// Tile dimensions with (uint32_t)-1 standing for the image's.
void tile_dims(const TIFFDirectory* td, uint32_t* dx, uint32_t* dy, uint32_t* dz) {
    *dx = td->td_tilewidth == UINT32_MAX ? td->td_imagewidth : td->td_tilewidth;
    *dy = td->td_tilelength == UINT32_MAX ? td->td_imagelength : td->td_tilelength;
    *dz = td->td_tiledepth == UINT32_MAX ? td->td_imagedepth : td->td_tiledepth;
}

}  // namespace

extern "C" {

// Tiles are numbered across, then down, then through the depth, then plane by plane. Coordinates
// are not range-checked here, so TIFFWriteTile calls TIFFCheckTile first. For 1000 by 600 pixels
// in 256 by 256 tiles, x 300 and y 520 give 4 * 2 + 1 = 9.
uint32_t TIFFComputeTile(TIFF* tif, uint32_t x, uint32_t y, uint32_t z, uint16_t s) {
    const TIFFDirectory* td = &tif->tif_dir;
    if (td->td_imagedepth == 1) z = 0;
    uint32_t dx, dy, dz;
    tile_dims(td, &dx, &dy, &dz);
    // A zero dimension ends here, before it can become a divisor.
    if (dx == 0 || dy == 0 || dz == 0) return 1;
    const uint32_t xpt = TIFFhowmany_32(td->td_imagewidth, dx);
    const uint32_t ypt = TIFFhowmany_32(td->td_imagelength, dy);
    const uint32_t zpt = TIFFhowmany_32(td->td_imagedepth, dz);
    uint32_t tile = xpt * ypt * (z / dz) + xpt * (y / dy) + x / dx;
    // Each separate plane holds a full set of tiles, so sample s skips s sets: with 12 tiles per
    // plane, sample 2 starts at tile 24. Contiguous images ignore s.
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE) tile += xpt * ypt * zpt * s;
    return tile;
}

// Returns 1 when every coordinate is inside the image, or 0 after reporting the first one that is
// not. The sample counts only for separate planes, because a contiguous tile holds all samples.
int TIFFCheckTile(TIFF* tif, uint32_t x, uint32_t y, uint32_t z, uint16_t s) {
    const TIFFDirectory* td = &tif->tif_dir;
    auto fail = [&](const char* fmt, uint32_t v, uint32_t max) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, fmt, static_cast<unsigned long>(v),
                     static_cast<unsigned long>(max));
        return 0;
    };
    if (x >= td->td_imagewidth)
        return fail("%lu: Col out of range, max %lu", x, td->td_imagewidth - 1);
    if (y >= td->td_imagelength)
        return fail("%lu: Row out of range, max %lu", y, td->td_imagelength - 1);
    if (z >= td->td_imagedepth)
        return fail("%lu: Depth out of range, max %lu", z, td->td_imagedepth - 1);
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE && s >= td->td_samplesperpixel)
        return fail("%lu: Sample out of range, max %lu", s, td->td_samplesperpixel - 1u);
    return 1;
}

// The count includes the planes: 12 tiles per plane and 3 separate samples give 36. A zero
// dimension gives 0.
uint32_t TIFFNumberOfTiles(TIFF* tif) {
    static const char module[] = "TIFFNumberOfTiles";
    const TIFFDirectory* td = &tif->tif_dir;
    uint32_t dx, dy, dz;
    tile_dims(td, &dx, &dy, &dz);
    if (dx == 0 || dy == 0 || dz == 0) return 0;
    uint32_t ntiles =
        _TIFFMultiply32(tif,
                        _TIFFMultiply32(tif, TIFFhowmany_32(td->td_imagewidth, dx),
                                        TIFFhowmany_32(td->td_imagelength, dy), module),
                        TIFFhowmany_32(td->td_imagedepth, dz), module);
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE)
        ntiles = _TIFFMultiply32(tif, ntiles, td->td_samplesperpixel, module);
    return ntiles;
}

uint64_t TIFFTileRowSize64(TIFF* tif) {
    static const char module[] = "TIFFTileRowSize";
    const TIFFDirectory* td = &tif->tif_dir;
    if (td->td_tilelength == 0 || td->td_tilewidth == 0) return 0;
    // The product stays in bits until the end, so samples smaller than a byte are packed and only
    // the row is rounded up: 20 one-bit pixels take 3 bytes.
    uint64_t bits = _TIFFMultiply64(tif, td->td_bitspersample, td->td_tilewidth, module);
    if (td->td_planarconfig == PLANARCONFIG_CONTIG)
        bits = _TIFFMultiply64(tif, bits, td->td_samplesperpixel, module);
    return TIFFhowmany8_64(bits);
}

tmsize_t TIFFTileRowSize(TIFF* tif) {
    return static_cast<tmsize_t>(
        _TIFFNarrowSize(tif, TIFFTileRowSize64(tif), "TIFFTileRowSize", "Integer overflow"));
}

uint64_t TIFFVTileSize64(TIFF* tif, uint32_t nrows) {
    static const char module[] = "TIFFVTileSize64";
    const TIFFDirectory* td = &tif->tif_dir;
    if (td->td_tilelength == 0 || td->td_tilewidth == 0 || td->td_tiledepth == 0) return 0;
    // Subsampled YCbCr is stored in blocks of h by v pixels, so its size is counted in rows of
    // blocks and not in pixel rows. TIFF_UPSAMPLED selects the plain calculation below.
    if (td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_photometric == PHOTOMETRIC_YCBCR &&
        td->td_samplesperpixel == 3 && !(tif->tif_flags & TIFF_UPSAMPLED)) {
        uint16_t h = 0, v = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        // Rejected before v is used as a divisor.
        if ((h != 1 && h != 2 && h != 4) || (v != 1 && v != 2 && v != 4)) {
            TIFFErrorExt(tif->tif_clientdata, module, "Invalid YCbCr subsampling (%dx%d)", h, v);
            return 0;
        }
        // A partly filled block row counts in full: 10 rows with v = 4 make 3 block rows.
        return _TIFFMultiply64(tif, _TIFFBlockRowSize(tif, td->td_tilewidth, h, v, module),
                               TIFFhowmany_32(nrows, v), module);
    }
    return _TIFFMultiply64(tif, nrows, TIFFTileRowSize64(tif), module);
}

tmsize_t TIFFVTileSize(TIFF* tif, uint32_t nrows) {
    return static_cast<tmsize_t>(
        _TIFFNarrowSize(tif, TIFFVTileSize64(tif, nrows), "TIFFVTileSize", "Integer overflow"));
}

uint64_t TIFFTileSize64(TIFF* tif) {
    return TIFFVTileSize64(tif, tif->tif_dir.td_tilelength);
}

tmsize_t TIFFTileSize(TIFF* tif) {
    return static_cast<tmsize_t>(
        _TIFFNarrowSize(tif, TIFFTileSize64(tif), "TIFFTileSize", "Integer overflow"));
}

void TIFFDefaultTileSize(TIFF* tif, uint32_t* tw, uint32_t* th) {
    tif->tif_deftilesize(tif, tw, th);
}

}  // extern "C"

void _TIFFDefaultTileSize(TIFF*, uint32_t* tw, uint32_t* th) {
    auto fix = [](uint32_t* d) {
        // Zero and values above INT32_MAX, which turn negative in the cast, become 256.
        if (static_cast<int32_t>(*d) < 1) *d = 256;
        // Rounds up to a multiple of 16, so 100 becomes 112 while 256 stays as it is.
        if (*d & 0xF) *d = *d > UINT32_MAX - 15 ? 0 : (*d + 15) & ~uint32_t{15};
    };
    fix(tw);
    fix(th);
}
