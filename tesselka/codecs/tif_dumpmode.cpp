// The None codec: raw bytes copied between the caller and the raw buffer.
#include "core/tiffiop.h"

namespace {

int DumpFixupTags(TIFF*) {
    return 1;
}

// Rows go where the cursor is; the buffered count covers the furthest byte written, so rows
// written again after a seek back within the strip replace earlier ones instead of being lost.
int DumpModeEncode(TIFF* tif, uint8_t* pp, tmsize_t cc, uint16_t) {
    while (cc > 0) {
        const tmsize_t at = tif->tif_rawcp - tif->tif_rawdata;
        tmsize_t n = cc;
        if (at + n > tif->tif_rawdatasize) n = tif->tif_rawdatasize - at;
        if (n <= 0) return -1;
        if (tif->tif_rawcp != pp) _TIFFmemcpy(tif->tif_rawcp, pp, n);
        tif->tif_rawcp += n;
        if (at + n > tif->tif_rawcc) tif->tif_rawcc = at + n;
        pp += n;
        cc -= n;
        if (tif->tif_rawcc >= tif->tif_rawdatasize && !TIFFFlushData1(tif)) return -1;
    }
    return 1;
}

int DumpModeDecode(TIFF* tif, uint8_t* buf, tmsize_t cc, uint16_t) {
    if (tif->tif_rawcc < cc) {
        TIFFErrorExt(tif->tif_clientdata, "DumpModeDecode",
                     "Not enough data for scanline %lu, expected a request for at most %lld "
                     "bytes, got a request for %lld bytes",
                     static_cast<unsigned long>(tif->tif_row),
                     static_cast<long long>(tif->tif_rawcc), static_cast<long long>(cc));
        return 0;
    }
    if (tif->tif_rawcp != buf) _TIFFmemcpy(buf, tif->tif_rawcp, cc);
    tif->tif_rawcp += cc;
    tif->tif_rawcc -= cc;
    return 1;
}

// Skips whole rows. Reading: a skip past the data leaves the cursor at its end, so the next
// decode reports the shortage. Writing: the cursor moves within the buffer and rows skipped
// over that were never written are zeros.
int DumpModeSeek(TIFF* tif, uint32_t nrows) {
    const uint64_t skip = uint64_t{nrows} * static_cast<uint64_t>(tif->tif_scanlinesize);
    if (tif->tif_flags & TIFF_BUF4WRITE) {
        const tmsize_t at = tif->tif_rawcp - tif->tif_rawdata;
        if (skip > static_cast<uint64_t>(tif->tif_rawdatasize - at)) return 0;
        tif->tif_rawcp += skip;
        const tmsize_t end = tif->tif_rawcp - tif->tif_rawdata;
        if (end > tif->tif_rawcc) {
            _TIFFmemset(tif->tif_rawdata + tif->tif_rawcc, 0, end - tif->tif_rawcc);
            tif->tif_rawcc = end;
        }
        return 1;
    }
    const tmsize_t left = tif->tif_rawcc > 0 ? tif->tif_rawcc : 0;
    const tmsize_t n = skip > static_cast<uint64_t>(left) ? left : static_cast<tmsize_t>(skip);
    tif->tif_rawcp += n;
    tif->tif_rawcc -= n;
    return 1;
}

}  // namespace

extern "C" int TIFFInitDumpMode(TIFF* tif, int) {
    tif->tif_fixuptags = DumpFixupTags;
    tif->tif_decoderow = DumpModeDecode;
    tif->tif_decodestrip = DumpModeDecode;
    tif->tif_decodetile = DumpModeDecode;
    tif->tif_encoderow = DumpModeEncode;
    tif->tif_encodestrip = DumpModeEncode;
    tif->tif_encodetile = DumpModeEncode;
    tif->tif_seek = DumpModeSeek;
    return 1;
}
