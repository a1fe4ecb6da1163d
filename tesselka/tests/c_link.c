/* Plain C program linked against libtesselka.so: writes a header into a file and reads it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tesselka.h"

int main(void) {
    char name[64];
    TIFF* tif;
    uint16_t comp = 0;
    FILE* f;
    unsigned char header[8];
    int ok;
    snprintf(name, sizeof name, "/tmp/tesselka-c-link-%ld.tif", (long)rand());
    tif = TIFFOpen(name, "w");
    if (!tif) return 1;
    ok = TIFFGetField(tif, TIFFTAG_COMPRESSION, &comp) == 1 && comp == COMPRESSION_NONE;
    TIFFClose(tif);
    f = fopen(name, "rb");
    if (!f) return 1;
    ok = ok && fread(header, 1, 8, f) == 8 && memcmp(header, "II*\0\0\0\0\0", 8) == 0;
    fclose(f);
    remove(name);
    printf("tesselka: %s\n", ok ? "header written" : "failed");
    return ok ? 0 : 1;
}
