// zlib helpers of the Deflate and PixarLog codecs: messages, 32-bit pieces of a buffer, and the
// output side of a strip's deflate stream.
#pragma once

#include <zlib.h>

#include <climits>

#include "core/tiffiop.h"

// The interface version given to inflateInit_ and deflateInit_.
constexpr const char* kZlibVersion = "1.2.7";

inline const char* zmsg(const z_stream& s) {
    return s.msg ? s.msg : "(null)";
}

// zlib counts in 32 bits: larger buffers go through in pieces.
inline uInt piece(tmsize_t n) {
    return n > static_cast<tmsize_t>(UINT_MAX) ? UINT_MAX : static_cast<uInt>(n);
}

// Hands the filled raw buffer to the core and points the output at it again.
inline bool zlib_flush_output(TIFF* tif, z_stream* s) {
    tif->tif_rawcc = s->next_out - tif->tif_rawdata;
    if (tif->tif_rawcc > 0 && !TIFFFlushData1(tif)) return false;
    s->next_out = tif->tif_rawdata;
    s->avail_out = piece(tif->tif_rawdatasize);
    return true;
}

// Ends a strip: Z_FINISH until the end of the stream, flushing what was written after each call.
inline int zlib_finish_strip(TIFF* tif, z_stream* s, const char* module) {
    s->avail_in = 0;
    int state;
    do {
        state = deflate(s, Z_FINISH);
        if (state != Z_OK && state != Z_STREAM_END) {
            TIFFErrorExt(tif->tif_clientdata, module, "ZLib error: %s", zmsg(*s));
            return 0;
        }
        if (s->next_out != tif->tif_rawdata && !zlib_flush_output(tif, s)) return 0;
    } while (state != Z_STREAM_END);
    tif->tif_rawcp = tif->tif_rawdata;
    tif->tif_rawcc = 0;
    return 1;
}
