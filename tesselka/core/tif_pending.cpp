// Placeholders for flushing until the writing units land.
#include "core/tiffiop.h"

extern "C" {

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
