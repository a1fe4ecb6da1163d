// PackBits (Compression 32773): byte-oriented run-length coding, read and write. Runs never
// span rows, so data written by strips stays readable by scanlines.
#include "core/tiffiop.h"

namespace {

// The row length, kept while a strip or tile is encoded.
struct PackBitsState {
    tmsize_t rowsize;
};

// Any state left by an earlier strip or tile is released before a new block is allocated, so
// repeated encodes hold one block at most. tif_data stays null if the allocation fails.
int PackBitsPreEncode(TIFF* tif, uint16_t) {
    _TIFFfree(tif->tif_data);
    tif->tif_data = nullptr;
    auto* st = static_cast<PackBitsState*>(_TIFFmalloc(sizeof(PackBitsState)));
    if (!st) return 0;
    st->rowsize = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
    tif->tif_data = reinterpret_cast<uint8_t*>(st);
    return 1;
}

int PackBitsPostEncode(TIFF* tif) {
    _TIFFfree(tif->tif_data);
    tif->tif_data = nullptr;
    return 1;
}

// The row length outlives an encoding that failed before its post-encode step.
void PackBitsCleanup(TIFF* tif) {
    _TIFFfree(tif->tif_data);
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

// Bytes before the open literal go out; the literal moves to the start so it can still grow.
bool flush(TIFF* tif, uint8_t*& op, uint8_t*& lastliteral, bool literal_open) {
    // With no literal open, everything up to op can be written. op is then reloaded from
    // tif_rawcp, because the flush empties the buffer under it.
    if (!literal_open) {
        tif->tif_rawcc += op - tif->tif_rawcp;
        if (!TIFFFlushData1(tif)) return false;
        op = tif->tif_rawcp;
        return true;
    }
    // The kept part starts at the literal's count byte, which later bytes still increase, and in
    // state LITERAL_RUN it also takes in the two bytes of the run after it. PackBitsEncode can
    // therefore still look at op[-2] after a flush. Source and target may overlap, hence memmove.
    const tmsize_t keep = op - lastliteral;
    tif->tif_rawcc += lastliteral - tif->tif_rawcp;
    if (!TIFFFlushData1(tif)) return false;
    memmove(tif->tif_rawcp, lastliteral, static_cast<size_t>(keep));
    lastliteral = tif->tif_rawcp;
    op = tif->tif_rawcp + keep;
    return true;
}

int PackBitsEncode(TIFF* tif, uint8_t* buf, tmsize_t cc, uint16_t) {
    enum { BASE, LITERAL, RUN, LITERAL_RUN } state = BASE;
    uint8_t* bp = buf;
    uint8_t* op = tif->tif_rawcp;
    uint8_t* ep = tif->tif_rawdata + tif->tif_rawdatasize;
    uint8_t* lastliteral = nullptr;
    while (cc > 0) {
        const uint8_t b = *bp++;
        --cc;
        tmsize_t n = 1;
        for (; cc > 0 && *bp == b; --cc, ++bp) ++n;
    again:
        // One pass of the switch writes at most two bytes, so this test is repeated at each jump
        // back to again.
        if (op + 2 >= ep) {
            const bool open = state == LITERAL || state == LITERAL_RUN;
            if (!flush(tif, op, lastliteral, open)) return -1;
        }
        switch (state) {
            case BASE:
            case RUN:
                if (n > 1) {
                    state = RUN;
                    // A count byte can express at most 128 repeats, written as -127. Longer runs
                    // are cut: 300 equal bytes become runs of 128, 128 and 44, the last with count
                    // byte 1 - 44 = -43.
                    if (n > 128) {
                        *op++ = static_cast<uint8_t>(-127);
                        *op++ = b;
                        n -= 128;
                        goto again;
                    }
                    *op++ = static_cast<uint8_t>(1 - n);
                    *op++ = b;
                } else {
                    // The count byte holds the literal's length minus one, so 0 stands for the
                    // single byte that follows. lastliteral remembers where it is so that it can
                    // grow in place.
                    lastliteral = op;
                    *op++ = 0;
                    *op++ = b;
                    state = LITERAL;
                }
                break;
            case LITERAL:
                if (n > 1) {
                    state = LITERAL_RUN;
                    if (n > 128) {
                        *op++ = static_cast<uint8_t>(-127);
                        *op++ = b;
                        n -= 128;
                        goto again;
                    }
                    *op++ = static_cast<uint8_t>(1 - n);
                    *op++ = b;
                } else {
                    // A count byte of 127 means 128 literal bytes, the longest possible. State
                    // BASE makes the next single byte open a new literal.
                    if (++(*lastliteral) == 127) state = BASE;
                    *op++ = b;
                }
                break;
            case LITERAL_RUN:
                // A literal, a two-byte run, and a literal byte again: one literal of all three.
                if (n == 1 && op[-2] == static_cast<uint8_t>(-1) && *lastliteral < 126) {
                    // Merging saves a count byte. For x, yy, z the buffer holds 0 x -1 y; the
                    // count becomes 2 and the -1 is overwritten with y, giving 2 x y y. The jump
                    // to again then appends z and raises the count to 3. The limit of 126 keeps
                    // the sum within 127.
                    state = (*lastliteral += 2) == 127 ? BASE : LITERAL;
                    op[-2] = op[-1];
                } else {
                    state = RUN;
                }
                goto again;
        }
    }
    // The bytes stay in the buffer and the next call appends after them. The state is local, so no
    // run or literal carries on from one call to the next.
    tif->tif_rawcc += op - tif->tif_rawcp;
    tif->tif_rawcp = op;
    return 1;
}

// A strip or tile in row-length pieces (a row length of 0 takes the whole request).
int PackBitsEncodeChunk(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t s) {
    const auto* st = reinterpret_cast<const PackBitsState*>(tif->tif_data);
    const tmsize_t rowsize = st && st->rowsize > 0 ? st->rowsize : cc;
    while (cc > 0) {
        // The last piece may be shorter: 250 bytes with a row length of 100 are encoded as 100,
        // 100 and 50.
        const tmsize_t chunk = cc < rowsize ? cc : rowsize;
        if (PackBitsEncode(tif, bp, chunk, s) < 0) return -1;
        bp += chunk;
        cc -= chunk;
    }
    return 1;
}

int PackBitsDecode(TIFF* tif, uint8_t* op, tmsize_t occ, uint16_t) {
    static const char module[] = "PackBitsDecode";
    uint8_t* bp = tif->tif_rawcp;
    tmsize_t cc = tif->tif_rawcc;
    while (cc > 0 && occ > 0) {
        // The count byte is signed: 0 to 127 announces n + 1 literal bytes, -1 to -127 announces 1
        // - n copies of the next byte. 0xFE is -2, so three copies.
        const int n = static_cast<int8_t>(*bp++);
        --cc;
        if (n == -128) continue;  // no operation
        if (n < 0) {
            tmsize_t count = -n + 1;
            if (cc < 1) {
                // The count byte was the last: there is no value to repeat.
                TIFFWarningExt(tif->tif_clientdata, module,
                               "Terminating PackBitsDecode due to lack of data.");
                break;
            }
            if (occ < count) {
                TIFFWarningExt(tif->tif_clientdata, module,
                               "Discarding %lu bytes to avoid buffer overrun",
                               static_cast<unsigned long>(count - occ));
                count = occ;
            }
            const uint8_t b = *bp++;
            --cc;
            memset(op, b, static_cast<size_t>(count));
            op += count;
            occ -= count;
        } else {
            tmsize_t count = n + 1;
            if (occ < count) {
                TIFFWarningExt(tif->tif_clientdata, module,
                               "Discarding %lu bytes to avoid buffer overrun",
                               static_cast<unsigned long>(count - occ));
                count = occ;
            }
            // This is tested after the count was cut to the room left, so only bytes that will
            // really be copied have to be present.
            if (cc < count) {
                TIFFWarningExt(tif->tif_clientdata, module,
                               "Terminating PackBitsDecode due to lack of data.");
                break;
            }
            memcpy(op, bp, static_cast<size_t>(count));
            op += count;
            occ -= count;
            bp += count;
            cc -= count;
        }
    }
    // The read position is stored even when the request came up short, and the next row's call
    // goes on from it.
    tif->tif_rawcp = bp;
    tif->tif_rawcc = cc;
    if (occ > 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "Not enough data for scanline %lu",
                     static_cast<unsigned long>(tif->tif_row));
        return 0;
    }
    return 1;
}

}  // namespace

// Scanlines go straight to PackBitsEncode, being one row already, while strips and tiles are first
// cut into rows. Decoding needs no state and no cutting, since it just fills the number of bytes
// asked for.
extern "C" int TIFFInitPackBits(TIFF* tif, int) {
    tif->tif_decoderow = PackBitsDecode;
    tif->tif_decodestrip = PackBitsDecode;
    tif->tif_decodetile = PackBitsDecode;
    tif->tif_preencode = PackBitsPreEncode;
    tif->tif_postencode = PackBitsPostEncode;
    tif->tif_encoderow = PackBitsEncode;
    tif->tif_encodestrip = PackBitsEncodeChunk;
    tif->tif_encodetile = PackBitsEncodeChunk;
    tif->tif_cleanup = PackBitsCleanup;
    return 1;
}
