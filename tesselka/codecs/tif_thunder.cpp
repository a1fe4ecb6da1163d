// ThunderScan (Compression 32809): 4-bit grey rows of runs, 2- and 3-bit deltas and raw pixels.
#include "core/tiffiop.h"

namespace {

// Unpacks ThunderScan rows into 4-bit pixels. TIFFInitThunderScan installs the depth check and one
// routine for both rows and strips; ThunderDecodeRow splits a request into scanlines and has
// ThunderDecode fill them one by one. The handle's raw pointer and count carry the input position
// from row to row, while the last pixel value starts again at 0 in every row.
int ThunderSetupDecode(TIFF* tif) {
    if (tif->tif_dir.td_bitspersample != 4) {
        TIFFErrorExt(tif->tif_clientdata, "ThunderSetupDecode",
                     "Wrong bitspersample value (%d), Thunder decoder only supports 4bits per "
                     "sample.",
                     tif->tif_dir.td_bitspersample);
        return 0;
    }
    return 1;
}

// Indexed by the delta bits. Index 2 here and index 4 below stand for no pixel at all; the decoder
// tests for them first, so their 0 entries are not used.
const int twobitdeltas[4] = {0, 1, 0, -1};
const int threebitdeltas[8] = {0, 1, 2, 3, 0, -3, -2, -1};

// One row of exactly width pixels, two per byte, the first in the high nibble.
int ThunderDecode(TIFF* tif, uint8_t* op, uint32_t width) {
    uint8_t* bp = tif->tif_rawcp;
    tmsize_t cc = tif->tif_rawcc;
    unsigned last = 0;
    uint32_t npixels = 0;
    auto store = [&](unsigned v) {
        // The mask makes deltas wrap: 15 + 1 gives 0 and 0 - 1 gives 15. Pixels past the width are
        // dropped, so spare deltas in a row's last byte cause no error.
        last = v & 0xF;
        if (npixels < width) {
            if (npixels & 1)
                *op++ |= static_cast<uint8_t>(last);
            else
                *op = static_cast<uint8_t>(last << 4);
            ++npixels;
        }
    };
    while (cc > 0 && npixels < width) {
        const unsigned c = *bp++;
        --cc;
        switch (c & 0xC0) {
            case 0x00: {  // a run of the last pixel
                int n = static_cast<int>(c & 0x3F);
                unsigned lastpixel;
                // An odd count means the current byte has just its high nibble, so one pixel of
                // the run fills the low one. With npixels 1, last 7 and c 0x04 the byte becomes
                // 0x77 and n drops to 3.
                if (npixels & 1) {
                    op[0] = static_cast<uint8_t>(op[0] | last);
                    lastpixel = *op++;
                    ++npixels;
                    --n;
                } else {
                    lastpixel = last | (last << 4);
                }
                npixels += static_cast<uint32_t>(n);
                // A run that would pass the width writes nothing here, and the count then fails
                // the row below.
                if (npixels <= width) {
                    for (; n > 0; n -= 2) *op++ = static_cast<uint8_t>(lastpixel);
                }
                // An odd remainder wrote one nibble too many: n goes 3, 1, -1 over two bytes, and
                // the second is cut to 0x70 and made current again for the next pixel.
                if (n == -1) *--op &= 0xF0;
                last &= 0xF;
                break;
            }
            case 0x40:  // three 2-bit deltas
                if ((c >> 4 & 0x3) != 2) store(last + twobitdeltas[c >> 4 & 0x3]);
                if ((c >> 2 & 0x3) != 2) store(last + twobitdeltas[c >> 2 & 0x3]);
                if ((c & 0x3) != 2) store(last + twobitdeltas[c & 0x3]);
                break;
            case 0x80:  // two 3-bit deltas
                if ((c >> 3 & 0x7) != 4) store(last + threebitdeltas[c >> 3 & 0x7]);
                if ((c & 0x7) != 4) store(last + threebitdeltas[c & 0x7]);
                break;
            default:  // a raw pixel
                store(c);
                break;
        }
    }
    tif->tif_rawcp = bp;
    tif->tif_rawcc = cc;
    if (npixels != width) {
        TIFFErrorExt(
            tif->tif_clientdata, "ThunderDecode", "%s data at scanline %lu (%llu != %llu)",
            npixels < width ? "Not enough" : "Too much", static_cast<unsigned long>(tif->tif_row),
            static_cast<unsigned long long>(npixels), static_cast<unsigned long long>(width));
        return 0;
    }
    return 1;
}

int ThunderDecodeRow(TIFF* tif, uint8_t* buf, tmsize_t occ, uint16_t) {
    const tmsize_t scanline = tif->tif_scanlinesize;
    if (scanline <= 0 || occ % scanline) {
        TIFFErrorExt(tif->tif_clientdata, "ThunderDecodeRow",
                     "Fractional scanlines cannot be read");
        return 0;
    }
    for (uint8_t* row = buf; occ > 0; occ -= scanline, row += scanline) {
        if (!ThunderDecode(tif, row, tif->tif_dir.td_imagewidth)) return 0;
    }
    return 1;
}

}  // namespace

extern "C" int TIFFInitThunderScan(TIFF* tif, int) {
    tif->tif_setupdecode = ThunderSetupDecode;
    tif->tif_decoderow = ThunderDecodeRow;
    tif->tif_decodestrip = ThunderDecodeRow;
    return 1;
}
