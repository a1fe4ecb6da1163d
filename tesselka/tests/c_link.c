/* Plain C program linked against libtesselka.so: writes a small image and reads it back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tesselka.h"

/* Writes a 4 by 3 8-bit image as one 12-byte strip, reopens it and compares tag and pixels, so
   both directions run through the C interface. Failures collect in ok, which skips later checks
   but still lets the file be closed and removed. */
int main(void) {
    char name[64];
    unsigned char pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    unsigned char back[12];
    uint16_t comp = 0;
    TIFF* tif;
    int ok;
    snprintf(name, sizeof name, "/tmp/tesselka-c-link-%ld.tif", (long)rand());
    tif = TIFFOpen(name, "w");
    if (!tif) return 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 3u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3u);
    ok = TIFFWriteEncodedStrip(tif, 0, pixels, sizeof pixels) == (tmsize_t)sizeof pixels;
    TIFFClose(tif);
    tif = TIFFOpen(name, "r");
    ok = ok && tif != NULL;
    if (tif) {
        /* The writer set no compression, so this expects the default to be reported. */
        ok = ok && TIFFGetField(tif, TIFFTAG_COMPRESSION, &comp) == 1 && comp == COMPRESSION_NONE;
        ok = ok && TIFFReadEncodedStrip(tif, 0, back, -1) == (tmsize_t)sizeof back &&
             memcmp(back, pixels, sizeof back) == 0;
        TIFFClose(tif);
    }
    remove(name);
    printf("tesselka: %s\n", ok ? "image read back" : "failed");
    return ok ? 0 : 1;
}
