// LZW encoding: strings found in an open-addressed table keyed by (byte, prefix code) with a
// double-hashing displacement; codes MSB first, the width growing one code early; a Clear code
// when the table fills or the compression ratio stops improving.
#include "codecs/tif_lzw.h"

namespace {

using namespace lzw;

struct Writer {
    uint8_t* op;
    uint64_t buffer;
    long count;
    int nbits;
    long* bits_out;

    // The code below the bits already buffered, whole bytes out from the top.
    void put(uint16_t code) {
        buffer = (buffer << nbits) | code;
        count += nbits;
        *op++ = static_cast<uint8_t>(buffer >> (count - 8));
        count -= 8;
        if (count >= 8) {
            *op++ = static_cast<uint8_t>(buffer >> (count - 8));
            count -= 8;
        }
        *bits_out += nbits;
    }
};

}  // namespace

int LZWEncode(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t) {
    LZWCoderState* sp = LZWState(tif);
    if (!sp || !sp->enc_hashtab) return 0;
    Writer w{tif->tif_rawcp, sp->bit_buffer, sp->bit_count, sp->nbits, &sp->enc_bits_out};
    long incount = sp->enc_bytes_in;
    long checkpoint = sp->enc_next_check;
    uint16_t ent = sp->enc_prefix;
    uint16_t free_ent = sp->next_code;
    uint16_t maxcode = sp->limit_code;
    LZWHashEntry* const hashtab = sp->enc_hashtab;
    uint8_t* const limit = sp->enc_flush_limit;

    // A fresh clear table (and the counters) with the Clear code written at the current width.
    auto reset = [&]() {
        LZWClearHash(sp);
        sp->enc_best_ratio = 0;
        incount = 0;
        sp->enc_bits_out = 0;
        free_ent = CODE_FIRST;
        w.put(CODE_CLEAR);
        w.nbits = BITS_MIN;
        maxcode = MAXCODE(BITS_MIN);
    };

    if (ent == 0xFFFF && cc > 0) {
        // There is always room for the Clear code at the start of a strip.
        w.put(CODE_CLEAR);
        ent = *bp++;
        --cc;
        ++incount;
    }
    while (cc > 0) {
        const uint8_t c = *bp++;
        --cc;
        ++incount;
        const long fcode = (static_cast<long>(c) << BITS_MAX) + ent;
        int h = (c << HSHIFT) ^ ent;
        if (hashtab[h].key == fcode) {
            ent = hashtab[h].code;
            continue;
        }
        if (hashtab[h].key >= 0) {
            const int disp = h == 0 ? 1 : HSIZE - h;
            bool found = false;
            do {
                if ((h -= disp) < 0) h += HSIZE;
                if (hashtab[h].key == fcode) {
                    ent = hashtab[h].code;
                    found = true;
                    break;
                }
            } while (hashtab[h].key >= 0);
            if (found) continue;
        }
        // A new string: out with its prefix, in with the string.
        if (w.op > limit) {
            tif->tif_rawcc = w.op - tif->tif_rawdata;
            if (!TIFFFlushData1(tif)) return 0;
            w.op = tif->tif_rawdata;
        }
        w.put(ent);
        ent = c;
        hashtab[h].code = free_ent++;
        hashtab[h].key = fcode;
        if (free_ent == CODE_MAX - 1) {
            reset();  // code 4093 was the last one
        } else if (free_ent > maxcode) {
            ++w.nbits;
            maxcode = MAXCODE(w.nbits);
        } else if (incount >= checkpoint) {
            checkpoint = incount + CHECK_GAP;
            long rat;
            if (incount > 0x007FFFFF) {
                rat = sp->enc_bits_out >> 8;
                rat = rat == 0 ? 0x7FFFFFFF : incount / rat;
            } else {
                rat = (incount << 8) / sp->enc_bits_out;
            }
            if (rat <= sp->enc_best_ratio)
                reset();
            else
                sp->enc_best_ratio = rat;
        }
    }
    sp->enc_bytes_in = incount;
    sp->enc_next_check = checkpoint;
    sp->enc_prefix = ent;
    sp->next_code = free_ent;
    sp->limit_code = maxcode;
    sp->nbits = static_cast<uint16_t>(w.nbits);
    sp->bit_buffer = w.buffer;
    sp->bit_count = w.count;
    tif->tif_rawcp = w.op;
    tif->tif_rawcc = w.op - tif->tif_rawdata;
    return 1;
}

// The pending prefix, the end code and the last bits. The end code goes out at the width the
// decoder will read it with: the decoder, filling the entry of the last code, widens its codes
// one code early.
int LZWPostEncode(TIFF* tif) {
    LZWCoderState* sp = LZWState(tif);
    Writer w{tif->tif_rawcp, sp->bit_buffer, sp->bit_count, sp->nbits, &sp->enc_bits_out};
    if (w.op > sp->enc_flush_limit) {
        tif->tif_rawcc = w.op - tif->tif_rawdata;
        if (!TIFFFlushData1(tif)) return 0;
        w.op = tif->tif_rawdata;
    }
    if (sp->enc_prefix != 0xFFFF) {
        w.put(sp->enc_prefix);
        sp->enc_prefix = 0xFFFF;
        if (sp->next_code == sp->limit_code && w.nbits < BITS_MAX) ++w.nbits;
    }
    w.put(CODE_EOI);
    if (w.count > 0) *w.op++ = static_cast<uint8_t>(w.buffer << (8 - w.count));
    sp->bit_buffer = 0;
    sp->bit_count = 0;
    tif->tif_rawcp = w.op;
    tif->tif_rawcc = w.op - tif->tif_rawdata;
    return 1;
}
