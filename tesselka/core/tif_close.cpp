// Releasing a handle: pending data is flushed, the codec, directory, buffers, mapping and
// field lists are freed; TIFFClose then calls the close procedure.
#include "core/tiffiop.h"

extern "C" {

void TIFFCleanup(TIFF* tif) {
    // A failed flush loses data the caller wrote, so it is reported (its own causes may not be).
    if (tif->tif_mode != 0 && !TIFFFlush(tif)) {
        TIFFErrorExt(tif->tif_clientdata, "TIFFClose",
                     "%s: Cannot flush pending data; the file may be incomplete", tif->tif_name);
    }
    tif->tif_cleanup(tif);
    TIFFFreeDirectory(tif);
    _TIFFfree(tif->tif_dirlist);
    while (tif->tif_clientinfo) {
        TIFFClientInfoLink* link = tif->tif_clientinfo;
        tif->tif_clientinfo = link->next;
        _TIFFfree(link->name);
        _TIFFfree(link);
    }
    if (tif->tif_rawdata && (tif->tif_flags & TIFF_MYBUFFER)) _TIFFfree(tif->tif_rawdata);
    if (isMapped(tif) && tif->tif_base)
        TIFFUnmapFileContents(tif, tif->tif_base, static_cast<toff_t>(tif->tif_size));
    _TIFFFreeFields(tif);
    for (size_t i = 0; i < tif->tif_nfieldscompat; ++i) {
        if (tif->tif_fieldscompat[i].allocated_size) _TIFFfree(tif->tif_fieldscompat[i].fields);
    }
    _TIFFfree(tif->tif_fieldscompat);
    _TIFFfree(tif);
}

void TIFFClose(TIFF* tif) {
    TIFFCloseProc closeproc = tif->tif_closeproc;
    thandle_t fd = tif->tif_clientdata;
    TIFFCleanup(tif);
    closeproc(fd);
}

}  // extern "C"
