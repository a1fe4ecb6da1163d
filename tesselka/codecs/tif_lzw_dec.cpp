// LZW decoding: MSB-first codes with the early width change (TIFF 6.0), and the old-style
// LSB-first codes whose width grows one code later. Strings are written backwards along their
// prefix links; a string that does not fit the output is finished by the next call.
#include "codecs/tif_lzw.h"

namespace {

using namespace lzw;

// Writes bytes [from, from + n) of the string ending at e (length len) to op.
// False when the prefix chain is broken (a loop or a missing link).
bool put_string(const LZWCodeEntry* e, uint32_t len, uint32_t from, uint32_t n, uint8_t* op) {
    // Walk back over the bytes after the wanted ones.
    for (uint32_t skip = len - (from + n); skip > 0; --skip) {
        // With len 5, from 0 and n 3, two links are skipped, so that e stands on the third byte.
        if (!e) return false;
        e = e->prefix;
    }
    // Links lead from the last byte to the first, so the output is filled from its end: op[2],
    // op[1], op[0] for n 3.
    for (uint32_t i = n; i > 0; --i) {
        if (!e) return false;
        op[i - 1] = e->value;
        e = e->prefix;
    }
    return true;
}

// One decoder for both bit orders, which differ only in how next_code takes bits and in
// limit_offset. Each call fills exactly occ bytes or fails; reader, table and any unfinished
// string are kept in the state, so the next call goes on in mid-strip.
template <bool kMsbFirst>
int decode(TIFF* tif, uint8_t* op, tmsize_t occ) {
    const char* module = kMsbFirst ? "LZWDecode" : "LZWDecodeCompat";
    LZWCoderState* sp = LZWState(tif);
    if (!sp || !sp->dec_codetab) return 0;
    const auto row = static_cast<int>(tif->tif_row);

    // The rest of a string that did not fit last time.
    if (sp->dec_restart_count) {
        const LZWCodeEntry* e = sp->dec_pending;
        const auto done = static_cast<uint32_t>(sp->dec_restart_count);
        const uint32_t left = e->length - done;
        // The string is longer than this whole request too. Of a 10-byte string with 4 bytes done
        // and room for 3, bytes 4 to 6 go out and the count becomes 7. No code is read, so the
        // saved reader state stays as it is.
        if (static_cast<uint64_t>(left) > static_cast<uint64_t>(occ)) {
            put_string(e, e->length, done, static_cast<uint32_t>(occ), op);
            sp->dec_restart_count += occ;
            return 1;
        }
        put_string(e, e->length, done, left, op);
        op += left;
        occ -= left;
        sp->dec_restart_count = 0;
    }

    // From here the state is worked on in local copies, which are stored back after the loop, also
    // on failure.
    uint8_t* bp = tif->tif_rawcp;
    uint64_t buffer = sp->bit_buffer;
    long count = sp->bit_count;
    uint64_t bits_left = sp->dec_bits_left;
    int nbits = sp->nbits;
    long mask = sp->dec_mask;
    LZWCodeEntry* const codetab = sp->dec_codetab;
    LZWCodeEntry* free_entp = sp->dec_next_free;
    LZWCodeEntry* limitp = sp->dec_width_limit;
    LZWCodeEntry* prev = sp->dec_previous;
    LZWCodeEntry* const table_end = codetab + CSIZE;

    // The next code of nbits bits; CODE_EOI when the strip's bits run out.
    auto next_code = [&]() -> uint16_t {
        // Bits are charged per code before bytes are fetched, so bp does not run past the strip. A
        // missing end code brings only this warning; it becomes an error below if output is still
        // owed.
        if (bits_left < static_cast<uint64_t>(nbits)) {
            TIFFWarningExt(tif->tif_clientdata, module,
                           "LZWDecode: Strip %d not terminated with EOI code",
                           static_cast<int>(tif->tif_curstrip));
            bits_left = 0;
            return CODE_EOI;
        }
        bits_left -= static_cast<uint64_t>(nbits);
        if constexpr (kMsbFirst) {
            // New bytes enter at the bottom and the oldest unused bits sit on top. Bytes 0x80 0x00
            // give a count of 16; taking 9 bits leaves 7, and 0x8000 >> 7 is 256, the Clear code.
            // Used bits stay above and are masked off.
            while (count < nbits) {
                buffer = (buffer << 8) | *bp++;
                count += 8;
            }
            count -= nbits;
            return static_cast<uint16_t>((buffer >> count) & static_cast<uint64_t>(mask));
        } else {
            // Here new bytes go above the unused bits and codes leave from the bottom: 0x00 0x01
            // gives 0x0100, whose low 9 bits are again 256.
            while (count < nbits) {
                buffer |= static_cast<uint64_t>(*bp++) << count;
                count += 8;
            }
            const auto code = static_cast<uint16_t>(buffer & static_cast<uint64_t>(mask));
            buffer >>= nbits;
            count -= nbits;
            return code;
        }
    };
    // The width limit: early change for MSB-first codes, one code later for the old style.
    const int limit_offset = kMsbFirst ? 1 : 0;

    bool failed = false;
    while (occ > 0) {
        uint16_t code = next_code();
        if (code == CODE_EOI) break;
        if (code == CODE_CLEAR) {
            // Strings from before the Clear code must not be reachable afterwards, so their
            // lengths return to 0 along with the width and its limit.
            memset(codetab + CODE_FIRST, 0, (CSIZE - CODE_FIRST) * sizeof(LZWCodeEntry));
            free_entp = codetab + CODE_FIRST;
            nbits = BITS_MIN;
            mask = MAXCODE(BITS_MIN);
            limitp = codetab + (MAXCODE(BITS_MIN) - limit_offset);
            // The code after a Clear is handled here because it has no previous string to extend
            // and so adds no entry. It has to be a single byte; a second Clear in a row is refused
            // as well.
            code = next_code();
            if (code == CODE_EOI) break;
            if (code >= CODE_CLEAR) {
                TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                             "LZWDecode: Corrupted LZW table at scanline %d", row);
                failed = true;
                break;
            }
            *op++ = static_cast<uint8_t>(code);
            --occ;
            prev = codetab + code;
            continue;
        }
        LZWCodeEntry* codep = codetab + code;
        // Entries go on being filled past code 4095, into the spare ones, until the table ends.
        if (free_entp >= table_end || !prev) {
            TIFFErrorExt(tif->tif_clientdata, module, "Corrupted LZW table at scanline %d", row);
            failed = true;
            break;
        }
        // Each code defines one entry: the previous string plus the first byte of the current one.
        // This comes before the output because the current code may be this very entry.
        free_entp->prefix = prev;
        free_entp->first = prev->first;
        free_entp->length = static_cast<uint16_t>(prev->length + 1);
        // After "A", code 258 may arrive while entry 258 is being made. Its string is then the
        // previous one plus that string's own first byte, "AA", so the byte comes from the new
        // entry and not from codep.
        free_entp->value = codep < free_entp ? codep->first : free_entp->first;
        // The next code is already read at the new width. At 12 bits the width stays put, and the
        // entries in the spare area cannot be named by a code.
        if (++free_entp > limitp) {
            if (++nbits > BITS_MAX) nbits = BITS_MAX;
            mask = MAXCODE(nbits);
            limitp = codetab + (MAXCODE(nbits) - limit_offset);
        }
        prev = codep;
        if (code < 256) {
            *op++ = static_cast<uint8_t>(code);
            --occ;
            continue;
        }
        const uint32_t len = codep->length;
        // A code beyond the entry just made still has length 0 from the last reset.
        if (len == 0) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Wrong length of decoded string: data probably corrupted at scanline %d",
                         row);
            failed = true;
            break;
        }
        const bool fits = static_cast<uint64_t>(len) <= static_cast<uint64_t>(occ);
        const uint32_t n = fits ? len : static_cast<uint32_t>(occ);
        if (!put_string(codep, len, 0, n, op)) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Bogus encoding, loop in the code table; scanline %d", row);
            failed = true;
            break;
        }
        op += n;
        occ -= n;
        if (!fits) {
            // The loop runs only while occ is above 0, so n is at least 1 and a nonzero restart
            // count is enough to mark an unfinished string. The entry stays valid because the next
            // call completes it before reading a code that could clear the table.
            sp->dec_pending = codep;
            sp->dec_restart_count = n;
        }
    }

    // Counts only bytes moved into the bit buffer; bits not yet used from them are saved with it.
    tif->tif_rawcc -= bp - tif->tif_rawcp;
    tif->tif_rawcp = bp;
    sp->bit_buffer = buffer;
    sp->bit_count = count;
    sp->dec_bits_left = bits_left;
    sp->nbits = static_cast<uint16_t>(nbits);
    sp->dec_mask = mask;
    sp->dec_next_free = free_entp;
    sp->dec_width_limit = limitp;
    sp->dec_previous = prev;
    if (failed) return 0;
    if (occ > 0) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Not enough data at scanline %d (short %lld bytes)", row,
                     static_cast<long long>(occ));
        return 0;
    }
    return 1;
}

}  // namespace

int LZWDecode(TIFF* tif, uint8_t* op, tmsize_t occ, uint16_t) {
    return decode<true>(tif, op, occ);
}

// LZWPreDecode also compares dec_decoder with this function to set the first width limit, so the
// two must change together.
int LZWDecodeCompat(TIFF* tif, uint8_t* op, tmsize_t occ, uint16_t) {
    return decode<false>(tif, op, occ);
}
