/* Plain C program linked against libstrandel.so. */
#include <stdio.h>
#include <string.h>

#include "strandel.h"

/* Compiles the public header as C and runs a short round trip: one three-bit write, then a
   ten-byte end-of-stream packet framed by the stream state and its pages copied into the sync
   state. The exit code is 0 when exactly one page comes back, and 1 on failure. */
int main(void) {
    ogg_stream os;
    ogg_sync oy;
    ogg_packet op;
    ogg_page og;
    oggpack b;
    unsigned char data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    int pages = 0;

    oggpack_writeinit(&b);
    oggpack_write(&b, 5, 3);
    if (oggpack_bits(&b) != 3) return 1;
    oggpack_writeclear(&b);

    if (ogg_stream_init(&os, 7) != 0) return 1;
    memset(&op, 0, sizeof op);
    op.packet = data;
    op.bytes = sizeof data;
    op.eos = 1;
    ogg_stream_packetin(&os, &op);
    ogg_sync_init(&oy);
    while (ogg_stream_flush(&os, &og)) {
        char* buf = ogg_sync_buffer(&oy, og.header_len + og.body_len);
        memcpy(buf, og.header, (size_t)og.header_len);
        memcpy(buf + og.header_len, og.body, (size_t)og.body_len);
        ogg_sync_wrote(&oy, og.header_len + og.body_len);
    }
    while (ogg_sync_pageout(&oy, &og) == 1) ++pages;
    ogg_sync_clear(&oy);
    ogg_stream_clear(&os);
    printf("strandel: %d page\n", pages);
    return pages == 1 ? 0 : 1;
}
