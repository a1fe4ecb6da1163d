// Arbitrary bytes through the sync state in uneven pieces, every page into a stream state of
// its serial number, every packet out.
#include <algorithm>
#include <cstring>

#include "strandel.h"
#include "suite/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ogg_sync oy;
    ogg_sync_init(&oy);
    ogg_stream os{};
    bool have_stream = false;
    size_t at = 0;
    size_t piece = 1;
    while (at < size) {
        const size_t n = std::min(size - at, piece);
        piece = piece * 3 + 1;
        char* buf = ogg_sync_buffer(&oy, static_cast<long>(n));
        if (!buf) break;
        std::memcpy(buf, data + at, n);
        ogg_sync_wrote(&oy, static_cast<long>(n));
        at += n;
        ogg_page og;
        int r;
        while ((r = ogg_sync_pageout(&oy, &og)) != 0) {
            if (r < 0) continue;
            if (!have_stream) {
                ogg_stream_init(&os, ogg_page_serialno(&og));
                have_stream = true;
            }
            ogg_stream_pagein(&os, &og);
            ogg_packet op;
            while ((r = ogg_stream_packetout(&os, &op)) != 0) {
                if (r > 0 && op.bytes > 0) {
                    volatile unsigned char sink = op.packet[op.bytes - 1];
                    (void)sink;
                }
            }
        }
    }
    ogg_stream_clear(&os);
    ogg_sync_clear(&oy);
    return 0;
}
