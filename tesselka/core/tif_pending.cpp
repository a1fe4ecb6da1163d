// Placeholders for directory reading, geometry defaults and flushing until those units land.
#include "core/tiffiop.h"

int _TIFFFillStriles(TIFF*) {
    return 1;
}

uint32_t _TIFFDefaultStripSize(TIFF*, uint32_t s) {
    return s;
}

void _TIFFDefaultTileSize(TIFF*, uint32_t*, uint32_t*) {}

extern "C" {

int TIFFReadDirectory(TIFF* tif) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFReadDirectory", "Directory reading is not available");
    return 0;
}

int TIFFFlush(TIFF*) {
    return 1;
}

int TIFFFlushData(TIFF*) {
    return 1;
}

int TIFFFlushData1(TIFF*) {
    return 0;
}

}  // extern "C"
