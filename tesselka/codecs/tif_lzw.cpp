// The LZW codec (Compression 5): state, set-up, the start of each strip or tile, and the
// recognition of old-style (LSB-first) data.
#include <cstdlib>

#include "codecs/tif_lzw.h"

namespace {

using namespace lzw;

int LZWFixupTags(TIFF*) {
    return 1;
}

// The zeroed block matters to the rest of the codec: null table pointers tell the set-up functions
// that nothing is allocated yet, and a null dec_decoder tells LZWPreDecode that no bit order has
// been chosen.
bool make_state(TIFF* tif, const char* module) {
    tif->tif_data = static_cast<uint8_t*>(_TIFFmalloc(sizeof(LZWCoderState)));
    if (!tif->tif_data) {
        TIFFErrorExt(tif->tif_clientdata, module, "No space for LZW state block");
        return false;
    }
    memset(tif->tif_data, 0, sizeof(LZWCoderState));
    return true;
}

// A length of 0 marks a code as undefined, and the decoder rejects such a code when it meets it.
// Entries below CODE_FIRST are left alone, so the single-byte strings survive each reset.
void reset_codes(LZWCoderState* sp) {
    memset(sp->dec_codetab + CODE_FIRST, 0, (CSIZE - CODE_FIRST) * sizeof(LZWCodeEntry));
}

// May run more than once for a file, as LZWPreDecode calls it again for old-style data. The state
// block and the code table are each made only when missing, so a repeat call keeps both.
int LZWSetupDecode(TIFF* tif) {
    static const char module[] = "LZWSetupDecode";
    if (!tif->tif_data) {
        if (!make_state(tif, module)) return 0;
        TIFFPredictorInit(tif);
    }
    LZWCoderState* sp = LZWState(tif);
    if (!sp->dec_codetab) {
        sp->dec_codetab = static_cast<LZWCodeEntry*>(
            _TIFFmalloc(CSIZE * static_cast<tmsize_t>(sizeof(LZWCodeEntry))));
        if (!sp->dec_codetab) {
            TIFFErrorExt(tif->tif_clientdata, module, "No space for LZW code table");
            return 0;
        }
        // Codes 0 to 255 stand for themselves. Their null prefix ends the backward walk of a
        // string, and they need filling only once because resets start at CODE_FIRST.
        for (int code = 0; code < 256; ++code) {
            sp->dec_codetab[code].prefix = nullptr;
            sp->dec_codetab[code].length = 1;
            sp->dec_codetab[code].value = static_cast<uint8_t>(code);
            sp->dec_codetab[code].first = static_cast<uint8_t>(code);
        }
        // Clear and end codes are not strings; zero length keeps them undefined.
        memset(&sp->dec_codetab[CODE_CLEAR], 0, 2 * sizeof(LZWCodeEntry));
        reset_codes(sp);
    }
    return 1;
}

// Puts the decoder in its start-of-strip state: 9-bit codes, empty bit buffer, no half-written
// string and no strings beyond the single bytes. Anything left over from the previous strip would
// shift the bits or resolve codes to old strings.
int LZWPreDecode(TIFF* tif, uint16_t) {
    static const char module[] = "LZWPreDecode";
    LZWCoderState* sp = LZWState(tif);
    if (!sp->dec_codetab) {
        tif->tif_setupdecode(tif);
        // The set-up may just have allocated the state block, so the pointer is read again.
        sp = LZWState(tif);
        if (!sp || !sp->dec_codetab) return 0;
    }
    // Old-style data begins with a Clear code packed LSB first: a zero byte, then an odd one.
    // The strip must hold both bytes before they are looked at.
    const bool old_style =
        tif->tif_rawcc >= 2 && tif->tif_rawcp[0] == 0 && (tif->tif_rawcp[1] & 0x1);
    // The Clear code is 256, nine bits with only the top one set. Packed LSB first, its eight zero
    // bits fill byte 0 and the set bit lands in bit 0 of byte 1; packed MSB first, the strip would
    // begin with 0x80 instead. The choice is made while dec_decoder is null and then holds for
    // later strips.
    if (old_style) {
        if (!sp->dec_decoder) {
            TIFFWarningExt(tif->tif_clientdata, module, "Old-style LZW codes, convert file");
            tif->tif_decoderow = LZWDecodeCompat;
            tif->tif_decodestrip = LZWDecodeCompat;
            tif->tif_decodetile = LZWDecodeCompat;
            // A second set-up keeps the predictor in front of the new decoders.
            tif->tif_setupdecode(tif);
            sp->dec_decoder = LZWDecodeCompat;
        }
    } else if (!sp->dec_decoder) {
        sp->dec_decoder = LZWDecode;
    }
    const bool compat = sp->dec_decoder == LZWDecodeCompat;
    sp->nbits = BITS_MIN;
    sp->bit_buffer = 0;
    sp->bit_count = 0;
    sp->dec_restart_count = 0;
    sp->dec_pending = nullptr;
    sp->dec_mask = MAXCODE(BITS_MIN);
    // The decoder counts this down code by code to know when the strip ends; 100 raw bytes give
    // 800 bits. A negative size counts as empty.
    sp->dec_bits_left = static_cast<uint64_t>(tif->tif_rawcc > 0 ? tif->tif_rawcc : 0) * 8;
    sp->dec_next_free = sp->dec_codetab + CODE_FIRST;
    reset_codes(sp);
    // With no previous string the decoder refuses everything except a Clear or end code, so a
    // strip has to open with one of these.
    sp->dec_previous = nullptr;
    // Must agree with limit_offset in the decoder. Codes widen to 10 bits once entry 510 is filled
    // for MSB-first data, and once entry 511 is filled for the old style.
    sp->dec_width_limit = sp->dec_codetab + (compat ? MAXCODE(BITS_MIN) : MAXCODE(BITS_MIN) - 1);
    return 1;
}

// Only takes the memory. The slots hold no usable keys until LZWPreEncode calls LZWClearHash.
int LZWSetupEncode(TIFF* tif) {
    LZWCoderState* sp = LZWState(tif);
    // Set up before, when a later step of the caller's set-up failed: the table is kept.
    if (sp->enc_hashtab) return 1;
    sp->enc_hashtab = static_cast<LZWHashEntry*>(
        _TIFFmalloc(HSIZE * static_cast<tmsize_t>(sizeof(LZWHashEntry))));
    if (!sp->enc_hashtab) {
        TIFFErrorExt(tif->tif_clientdata, "LZWSetupEncode", "No space for LZW hash table");
        return 0;
    }
    return 1;
}

int LZWPreEncode(TIFF* tif, uint16_t) {
    LZWCoderState* sp = LZWState(tif);
    if (!sp->enc_hashtab) {
        tif->tif_setupencode(tif);
        if (!sp->enc_hashtab) return 0;
    }
    sp->nbits = BITS_MIN;
    sp->limit_code = MAXCODE(BITS_MIN);
    sp->next_code = CODE_FIRST;
    sp->bit_buffer = 0;
    sp->bit_count = 0;
    sp->enc_next_check = CHECK_GAP;
    sp->enc_best_ratio = 0;
    sp->enc_bytes_in = 0;
    sp->enc_bits_out = 0;
    // Five bytes are held back because the buffer is checked before a group of codes, not before
    // each one. The largest group is in LZWPostEncode: two codes of up to two bytes each, plus one
    // byte of leftover bits.
    sp->enc_flush_limit = tif->tif_rawdata + tif->tif_rawdatasize - 5;
    LZWClearHash(sp);
    // 0xFFFF lies outside the 12-bit codes and means that no prefix is pending; LZWEncode takes it
    // as the sign to write the opening Clear code.
    sp->enc_prefix = 0xFFFF;
    return 1;
}

// The order matters: the predictor's state lies inside the block and the table pointers are read
// from it, so the block itself goes last.
void LZWCleanup(TIFF* tif) {
    TIFFPredictorCleanup(tif);
    LZWCoderState* sp = LZWState(tif);
    _TIFFfree(sp->dec_codetab);
    _TIFFfree(sp->enc_hashtab);
    _TIFFfree(tif->tif_data);
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

// Real keys are (byte << 12) + code and so not negative, which lets -1 end a probe. The code
// fields may stay stale, since they are read only after a key matches.
void LZWClearHash(LZWCoderState* sp) {
    for (int i = 0; i < HSIZE; ++i) sp->enc_hashtab[i].key = -1;
}

// The state block comes first because the predictor state is its first member, and
// TIFFPredictorInit comes last, when the LZW functions are already in place.
extern "C" int TIFFInitLZW(TIFF* tif, int scheme) {
    if (scheme != COMPRESSION_LZW) return 0;
    if (!make_state(tif, "TIFFInitLZW")) return 0;
    tif->tif_fixuptags = LZWFixupTags;
    tif->tif_setupdecode = LZWSetupDecode;
    tif->tif_predecode = LZWPreDecode;
    tif->tif_decoderow = LZWDecode;
    tif->tif_decodestrip = LZWDecode;
    tif->tif_decodetile = LZWDecode;
    tif->tif_setupencode = LZWSetupEncode;
    tif->tif_preencode = LZWPreEncode;
    tif->tif_postencode = LZWPostEncode;
    tif->tif_encoderow = LZWEncode;
    tif->tif_encodestrip = LZWEncode;
    tif->tif_encodetile = LZWEncode;
    tif->tif_cleanup = LZWCleanup;
    TIFFPredictorInit(tif);
    return 1;
}
