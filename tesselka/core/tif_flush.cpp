// Flushing: the codec's last output, the raw buffer, and for files opened for update the
// directory or only its strip arrays.
#include "core/tiffiop.h"

extern "C" {

int TIFFFlushData(TIFF* tif) {
    if (!(tif->tif_flags & TIFF_BEENWRITING)) return 1;
    if (tif->tif_flags & TIFF_POSTENCODE) {
        tif->tif_flags &= ~TIFF_POSTENCODE;
        if (!tif->tif_postencode(tif)) return 0;
    }
    return TIFFFlushData1(tif);
}

int TIFFFlush(TIFF* tif) {
    if (tif->tif_mode == 0) return 1;
    if (!TIFFFlushData(tif)) return 0;
    TIFFDirectory* td = &tif->tif_dir;
    // Only the strip arrays changed in a file opened for update: rewrite just those entries.
    if ((tif->tif_flags & TIFF_DIRTYSTRIP) && !(tif->tif_flags & TIFF_DIRTYDIRECT) &&
        tif->tif_mode == kModeReadWrite) {
        const bool tiled = isTiled(tif);
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        if (TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) &&
            TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) &&
            _TIFFRewriteField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, TIFF_LONG8,
                              td->td_nstrips, offsets) &&
            _TIFFRewriteField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS,
                              TIFF_LONG8, td->td_nstrips, counts)) {
            tif->tif_flags &= ~(TIFF_DIRTYSTRIP | TIFF_BEENWRITING);
            return 1;
        }
    }
    if ((tif->tif_flags & (TIFF_DIRTYDIRECT | TIFF_DIRTYSTRIP)) && !TIFFRewriteDirectory(tif))
        return 0;
    return 1;
}

}  // extern "C"
