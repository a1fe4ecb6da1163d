// The version banner.
#include "core/tiffiop.h"

namespace {

// Adjacent literals join into one string; the line breaks are part of it.
const char TIFFVersion[] =
    "TESSELKA, Version 1.0.0\n"
    "TIFF library of the media suite: classic TIFF and BigTIFF files.\n"
    "Reads and writes directories, tags, strips and tiles.";

}  // namespace

// Returns static storage, which the caller must not free.
extern "C" const char* TIFFGetVersion(void) {
    return TIFFVersion;
}
