// Strip geometry: strip numbers, scanline, strip and raw strip sizes (packed YCbCr included)
// and the default strip size. Sizes are computed in 64 bits and narrowed with a report.
#include "core/tiffiop.h"

namespace {

// Packed YCbCr: subsampled chroma stored in blocks of h x v luma and two chroma samples.
bool packed_ycbcr(const TIFF* tif) {
    const TIFFDirectory* td = &tif->tif_dir;
    // Each of the three conditions matters: separate planes, another photometric value or
    // TIFF_UPSAMPLED mean plain samples, sized without blocks.
    return td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_photometric == PHOTOMETRIC_YCBCR &&
           !(tif->tif_flags & TIFF_UPSAMPLED);
}

// Rejecting zero here is what makes the later divisions by the factors possible; 3 is refused as
// well.
bool valid_factor(uint16_t f) {
    return f == 1 || f == 2 || f == 4;
}

}  // namespace

// Bytes of one row of sampling blocks over width pixels (module names the caller).
uint64_t _TIFFBlockRowSize(TIFF* tif, uint32_t width, uint16_t h, uint16_t v, const char* module) {
    // A partly filled block at the right edge is stored whole. At width 5 with 2 x 2 sampling and
    // 8 bits there are 3 blocks of 6 samples, which makes 18 bytes.
    const uint64_t blocks = TIFFhowmany_32(width, h);
    const uint64_t samples = _TIFFMultiply64(tif, blocks, uint64_t{h} * v + 2, module);
    return TIFFhowmany8_64(_TIFFMultiply64(tif, samples, tif->tif_dir.td_bitspersample, module));
}

// A size that does not fit the signed type is reported and becomes 0, so callers can cast the
// result directly and have to treat 0 as failure.
uint64_t _TIFFNarrowSize(TIFF* tif, uint64_t size, const char* module, const char* what) {
    if (size > static_cast<uint64_t>(kTmsizeMax)) {
        TIFFErrorExt(tif->tif_clientdata, module, "%s", what);
        return 0;
    }
    return size;
}

// Shared by TIFFComputeStrip and TIFFReadScanline; module decides under which name an error
// appears. The result is not checked against the number of strips, which is left to the caller.
bool _TIFFScanlineStrip(TIFF* tif, uint32_t row, uint16_t sample, const char* module,
                        uint32_t* strip) {
    const TIFFDirectory* td = &tif->tif_dir;
    // A custom directory (EXIF) has no RowsPerStrip and no strips.
    *strip = td->td_rowsperstrip ? row / td->td_rowsperstrip : 0;
    // The sample counts only when planes are stored apart. With 16 rows per strip and 10 strips
    // per plane, row 40 of sample 2 is in strip 2 + 2 * 10 = 22.
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE) {
        if (sample >= td->td_samplesperpixel) {
            TIFFErrorExt(tif->tif_clientdata, module, "%lu: Sample out of range, max %lu",
                         static_cast<unsigned long>(sample),
                         static_cast<unsigned long>(td->td_samplesperpixel));
            return false;
        }
        *strip += static_cast<uint32_t>(sample) * td->td_stripsperimage;
    }
    return true;
}

extern "C" {

// A bad sample gives 0, which is also a valid strip number, so the result alone does not show the
// error.
uint32_t TIFFComputeStrip(TIFF* tif, uint32_t row, uint16_t sample) {
    uint32_t strip;
    return _TIFFScanlineStrip(tif, row, sample, "TIFFComputeStrip", &strip) ? strip : 0;
}

uint32_t TIFFNumberOfStrips(TIFF* tif) {
    const TIFFDirectory* td = &tif->tif_dir;
    // Avoids a division by zero and reports no strips at all.
    if (td->td_rowsperstrip == 0) return 0;
    // UINT32_MAX stands for one strip holding the whole image, so it is answered without any
    // division. Otherwise a partial last strip counts as one: 100 rows in strips of 30 give 4.
    uint32_t nstrips = td->td_rowsperstrip == UINT32_MAX
                           ? 1
                           : TIFFhowmany_32(td->td_imagelength, td->td_rowsperstrip);
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE)
        nstrips = _TIFFMultiply32(tif, nstrips, td->td_samplesperpixel, "TIFFNumberOfStrips");
    return nstrips;
}

// Gives the size of a row as stored in one strip: all samples together for contiguous data, one
// sample for separate planes.
uint64_t TIFFScanlineSize64(TIFF* tif) {
    static const char module[] = "TIFFScanlineSize64";
    const TIFFDirectory* td = &tif->tif_dir;
    if (td->td_planarconfig == PLANARCONFIG_CONTIG) {
        if (packed_ycbcr(tif) && td->td_samplesperpixel == 3) {
            uint16_t h = 0, v = 0;
            TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
            if (!valid_factor(h) || !valid_factor(v)) {
                TIFFErrorExt(tif->tif_clientdata, module, "Invalid YCbCr subsampling");
                return 0;
            }
            // One row of blocks covers v image rows, so this is an average share. The 18 bytes of
            // a 5-pixel-wide 2 x 2 layout come to 9 per row.
            return _TIFFBlockRowSize(tif, td->td_imagewidth, h, v, module) / v;
        }
        const uint64_t samples =
            _TIFFMultiply64(tif, td->td_imagewidth, td->td_samplesperpixel, module);
        // Bits are rounded up to bytes once for the whole row: 10 pixels of 3 one-bit samples are
        // 30 bits, or 4 bytes.
        return TIFFhowmany8_64(_TIFFMultiply64(tif, samples, td->td_bitspersample, module));
    }
    return TIFFhowmany8_64(_TIFFMultiply64(tif, td->td_imagewidth, td->td_bitspersample, module));
}

// The signed form of TIFFScanlineSize64; a row too large for it is reported and gives 0.
tmsize_t TIFFScanlineSize(TIFF* tif) {
    return static_cast<tmsize_t>(_TIFFNarrowSize(tif, TIFFScanlineSize64(tif), "TIFFScanlineSize",
                                                 "Integer arithmetic overflow"));
}

// Counts all samples of a row even when the planes are stored apart, which TIFFScanlineSize64 does
// not.
uint64_t TIFFRasterScanlineSize64(TIFF* tif) {
    static const char module[] = "TIFFRasterScanlineSize64";
    const TIFFDirectory* td = &tif->tif_dir;
    const uint64_t bits = _TIFFMultiply64(tif, td->td_bitspersample, td->td_imagewidth, module);
    if (td->td_planarconfig == PLANARCONFIG_CONTIG)
        return TIFFhowmany8_64(_TIFFMultiply64(tif, bits, td->td_samplesperpixel, module));
    // Each plane's row is rounded up to bytes on its own. Ten pixels of 3 one-bit samples take 2
    // bytes per plane and 6 in all, against 4 when stored together.
    return _TIFFMultiply64(tif, TIFFhowmany8_64(bits), td->td_samplesperpixel, module);
}

tmsize_t TIFFRasterScanlineSize(TIFF* tif) {
    return static_cast<tmsize_t>(_TIFFNarrowSize(tif, TIFFRasterScanlineSize64(tif),
                                                 "TIFFRasterScanlineSize",
                                                 "Integer arithmetic overflow"));
}

uint64_t TIFFVStripSize64(TIFF* tif, uint32_t nrows) {
    static const char module[] = "TIFFVStripSize64";
    const TIFFDirectory* td = &tif->tif_dir;
    // UINT32_MAX asks for the whole image as one strip.
    if (nrows == UINT32_MAX) nrows = td->td_imagelength;
    if (packed_ycbcr(tif)) {
        if (td->td_samplesperpixel != 3) {
            TIFFErrorExt(tif->tif_clientdata, module, "Invalid td_samplesperpixel value");
            return 0;
        }
        uint16_t h = 0, v = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        if (!valid_factor(h) || !valid_factor(v)) {
            TIFFErrorExt(tif->tif_clientdata, module, "Invalid YCbCr subsampling (%dx%d)", h, v);
            return 0;
        }
        // Rows are counted in whole blocks here, so multiplying by the scanline size would fall
        // short. Five rows at v = 2 need 3 block rows of 18 bytes, which is 54, not 5 * 9 = 45.
        return _TIFFMultiply64(tif, _TIFFBlockRowSize(tif, td->td_imagewidth, h, v, module),
                               TIFFhowmany_32(nrows, v), module);
    }
    return _TIFFMultiply64(tif, nrows, TIFFScanlineSize64(tif), module);
}

tmsize_t TIFFVStripSize(TIFF* tif, uint32_t nrows) {
    return static_cast<tmsize_t>(
        _TIFFNarrowSize(tif, TIFFVStripSize64(tif, nrows), "TIFFVStripSize", "Integer overflow"));
}

uint64_t TIFFStripSize64(TIFF* tif) {
    const TIFFDirectory* td = &tif->tif_dir;
    uint32_t rps = td->td_rowsperstrip;
    // Strips are never taken as taller than the image, which also covers the single-strip value
    // UINT32_MAX.
    if (rps > td->td_imagelength) rps = td->td_imagelength;
    return TIFFVStripSize64(tif, rps);
}

tmsize_t TIFFStripSize(TIFF* tif) {
    return static_cast<tmsize_t>(
        _TIFFNarrowSize(tif, TIFFStripSize64(tif), "TIFFStripSize", "Integer overflow"));
}

// Returns the count recorded in the directory, not one computed from the geometry. UINT64_MAX
// marks an error, including a recorded count of zero.
uint64_t TIFFRawStripSize64(TIFF* tif, uint32_t strip) {
    static const char module[] = "TIFFRawStripSize64";
    const TIFFDirectory* td = &tif->tif_dir;
    if (strip >= td->td_nstrips || !td->td_stripbytecount) {
        TIFFErrorExt(tif->tif_clientdata, module, "%lu: Strip out of range, max %lu",
                     static_cast<unsigned long>(strip), static_cast<unsigned long>(td->td_nstrips));
        return UINT64_MAX;
    }
    const uint64_t bytecount = td->td_stripbytecount[strip];
    if (bytecount == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "%llu: Invalid strip byte count, strip %lu",
                     static_cast<unsigned long long>(bytecount), static_cast<unsigned long>(strip));
        return UINT64_MAX;
    }
    return bytecount;
}

tmsize_t TIFFRawStripSize(TIFF* tif, uint32_t strip) {
    const uint64_t m = TIFFRawStripSize64(tif, strip);
    // The error mark is tested before the range, because it would also exceed kTmsizeMax. Errors
    // thus give -1, while a count that is just too large gives 0.
    if (m == UINT64_MAX) return -1;
    if (m > static_cast<uint64_t>(kTmsizeMax)) {
        TIFFErrorExt(tif->tif_clientdata, "TIFFRawStripSize", "Integer overflow");
        return 0;
    }
    return static_cast<tmsize_t>(m);
}

uint32_t TIFFDefaultStripSize(TIFF* tif, uint32_t request) {
    // The choice goes through a procedure on the handle, so it can differ from the general rule in
    // _TIFFDefaultStripSize.
    return tif->tif_defstripsize(tif, request);
}

}  // extern "C"

// Strips of about 8 KiB unless the caller asked for a positive count.
uint32_t _TIFFDefaultStripSize(TIFF* tif, uint32_t s) {
    // The signed view makes 0 and everything above INT32_MAX ask for the default.
    if (static_cast<int32_t>(s) > 0) return s;
    uint64_t scanline = TIFFScanlineSize64(tif);
    // A size of 0, as returned for invalid subsampling, would otherwise be a divisor.
    if (scanline == 0) scanline = 1;
    const uint64_t rows = 8192 / scanline;
    // A scanline of 3000 bytes gives 2 rows. One longer than 8192 bytes gives 0, which is raised
    // to 1 because a strip needs at least one row.
    return rows == 0 ? 1 : static_cast<uint32_t>(rows);
}
