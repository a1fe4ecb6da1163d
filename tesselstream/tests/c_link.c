/* Plain C program linked against libtesselstream.so. Its interface takes C++ streams, so C
 * only names the entry points (by their C++ symbols) to show that they link. */
#include <stdio.h>

extern void* _Z14TIFFStreamOpenPKcPSi(const char* name, void* stream);
extern void* _Z14TIFFStreamOpenPKcPSo(const char* name, void* stream);

int main(void) {
    void* (*for_input)(const char*, void*) = _Z14TIFFStreamOpenPKcPSi;
    void* (*for_output)(const char*, void*) = _Z14TIFFStreamOpenPKcPSo;
    printf("tesselstream: %s\n", for_input && for_output ? "linked" : "missing");
    return 0;
}
