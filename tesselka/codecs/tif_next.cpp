// NeXT (Compression 32766): 2-bit grey rows stored literally, as a literal span, or as runs.
#include "core/tiffiop.h"

namespace {

// Each row starts with a byte that selects one of three forms. Input is followed through local
// copies, stored back only when all rows are done, so a failed call leaves the raw position
// unmoved.
int NeXTDecode(TIFF* tif, uint8_t* buf, tmsize_t occ, uint16_t) {
    static const char module[] = "NeXTDecode";
    const TIFFDirectory* td = &tif->tif_dir;
    // Runs hold four 2-bit pixels per byte; other depths would not fit their rows.
    if (td->td_bitspersample != 2) {
        TIFFErrorExt(tif->tif_clientdata, module, "NeXT decoding needs 2 bits per sample, not %d",
                     td->td_bitspersample);
        return 0;
    }
    memset(buf, 0xFF, static_cast<size_t>(occ));  // white for a minimum-is-black image
    const tmsize_t scanline = tif->tif_scanlinesize;
    // The loop below steps by whole rows and reaches zero only if occ is a multiple of the row
    // size.
    if (scanline <= 0 || occ % scanline) {
        TIFFErrorExt(tif->tif_clientdata, module, "Fractional scanlines cannot be read");
        return 0;
    }
    uint8_t* bp = tif->tif_rawcp;
    tmsize_t cc = tif->tif_rawcc;
    auto bad = [&]() {
        TIFFErrorExt(tif->tif_clientdata, module, "Not enough data for scanline %ld",
                     static_cast<long>(tif->tif_row));
        return 0;
    };
    for (uint8_t* row = buf; occ > 0; occ -= scanline, row += scanline) {
        if (cc <= 0) return bad();
        const uint8_t code = *bp++;
        --cc;
        if (code == 0x00) {  // the whole row, literally
            if (cc < scanline) return bad();
            memcpy(row, bp, static_cast<size_t>(scanline));
            bp += scanline;
            cc -= scanline;
        } else if (code == 0x40) {  // a literal span: offset and length, big-endian
            if (cc < 4) return bad();
            const uint32_t off = (uint32_t{bp[0]} << 8) | bp[1];
            const uint32_t n = (uint32_t{bp[2]} << 8) | bp[3];
            bp += 4;
            cc -= 4;
            // Both values are at most 65535, so their 32-bit sum cannot wrap. In a 100-byte row,
            // offset 90 with length 10 is accepted and length 11 refused. Bytes outside the span
            // keep the white fill.
            if (cc < static_cast<tmsize_t>(n) || off + n > static_cast<uint64_t>(scanline))
                return bad();
            memcpy(row + off, bp, n);
            bp += n;
            cc -= n;
        } else {
            // Runs: grey in bits 6-7, count in bits 0-5, up to the image width.
            const uint32_t width = td->td_imagewidth;
            uint32_t npixels = 0;
            // The selecting byte is itself the first run. 0x85 means grey 2, five pixels: byte 0
            // becomes 0xAA and the top two bits of byte 1 become 10.
            uint8_t run = code;
            for (;;) {
                const uint8_t grey = static_cast<uint8_t>((run >> 6) & 0x3);
                uint32_t n = run & 0x3F;
                // A count reaching past the image width is cut there, and the rest of the run is
                // dropped.
                for (; n > 0 && npixels < width; --n, ++npixels) {
                    const uint32_t byte = npixels >> 2;
                    if (byte >= static_cast<uint64_t>(scanline)) break;
                    const int shift = 6 - 2 * static_cast<int>(npixels & 3);
                    // The first pixel of a byte assigns, which removes the 0xFF fill; the other
                    // three are then ORed into zero bits. ORing the first one too would leave the
                    // byte white.
                    if ((npixels & 3) == 0)
                        row[byte] = static_cast<uint8_t>(grey << shift);
                    else
                        row[byte] = static_cast<uint8_t>(row[byte] | (grey << shift));
                }
                if (npixels >= width) break;
                if (cc <= 0) return bad();
                run = *bp++;
                --cc;
            }
        }
    }
    tif->tif_rawcp = bp;
    tif->tif_rawcc = cc;
    return 1;
}

}  // namespace

// Rows, strips and tiles share one function, as it takes any whole number of rows. Only decoding
// is set up here.
extern "C" int TIFFInitNeXT(TIFF* tif, int) {
    tif->tif_decoderow = NeXTDecode;
    tif->tif_decodestrip = NeXTDecode;
    tif->tif_decodetile = NeXTDecode;
    return 1;
}
