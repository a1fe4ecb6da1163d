/* Plain C program linked against libsonaread.so: an empty source is refused as not Vorbis. */
#include <stdio.h>
#include <string.h>

#include "sonaread.h"

static size_t read_nothing(void* buffer, size_t size, size_t count, void* source) {
    (void)buffer;
    (void)size;
    (void)count;
    (void)source;
    return 0;
}

int main(void) {
    ov_file vf;
    ov_callbacks callbacks;
    int source = 0;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.read = read_nothing;
    if (ov_open_callbacks(&source, &vf, NULL, 0, callbacks) != VORBIS_ERR_NOT_VORBIS) return 1;
    if (ov_fopen("/nonexistent.ogg", &vf) != -1) return 1;
    if (ov_clear(&vf) != 0) return 1;
    printf("sonaread: %d bytes per file object\n", (int)sizeof(ov_file));
    return 0;
}
