// CCITT fax encoding: modified Huffman rows, Group 3 rows with EOLs and the K parameter, and
// Group 4 rows, written most significant bit first into the handle's raw buffer.
#include <array>

#include "codecs/tif_fax3.h"

namespace {

struct Code {
    uint16_t length;
    uint16_t code;
};

constexpr Code kPassCode = {4, 0x1};
constexpr Code kHorizCode = {3, 0x1};
// VR3, VR2, VR1, V0, VL1, VL2, VL3: index d + 3 with d = b1 - a1.
constexpr Code kVerticalCodes[7] = {{7, 0x03}, {6, 0x03}, {3, 0x03}, {1, 0x1},
                                    {3, 0x02}, {6, 0x02}, {7, 0x02}};
constexpr Code kEolCode = {12, 0x1};

// Leading 0 bits and leading 1 bits of a byte, most significant first.
constexpr std::array<uint8_t, 256> leading_bits(bool ones) {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        int n = 0;
        while (n < 8 && (((b >> (7 - n)) & 1) != 0) == ones) ++n;
        t[b] = static_cast<uint8_t>(n);
    }
    return t;
}
constexpr auto kZeroRuns = leading_bits(false);
constexpr auto kOneRuns = leading_bits(true);

// The pixel at x of a row of width pixels; past the row's end (where no pixel is read) white.
inline int pixel(const uint8_t* row, uint32_t x, uint32_t width) {
    return x < width ? (row[x >> 3] >> (7 - (x & 7))) & 1 : 0;
}

// Pixels from bs (below be) up to the first one not of the colour.
uint32_t find_span(const uint8_t* bp, uint32_t bs, uint32_t be, int colour) {
    const std::array<uint8_t, 256>& table = colour ? kOneRuns : kZeroRuns;
    const uint8_t full = colour ? 0xFF : 0x00;  // a byte of the colour
    uint32_t bits = be - bs;
    uint32_t span = 0;
    const uint8_t* p = bp + (bs >> 3);
    // Head: the rest of the first byte (bits shifted in below are cut off by the clamp).
    if (bits > 0 && (bs & 7)) {
        const uint32_t room = 8 - (bs & 7);
        uint32_t n = table[static_cast<uint8_t>(*p << (bs & 7))];
        if (n > room) n = room;
        if (n > bits) n = bits;
        if (n < room || n == bits) return n;
        span = n;
        bits -= n;
        ++p;
    }
    // Long spans: bytes up to a 32-bit boundary, then whole words.
    if (bits >= 64) {
        while ((reinterpret_cast<uintptr_t>(p) & 3) && *p == full) {
            span += 8;
            bits -= 8;
            ++p;
        }
        if (!(reinterpret_cast<uintptr_t>(p) & 3)) {
            const uint32_t word = colour ? 0xFFFFFFFFu : 0;
            while (bits >= 32) {
                uint32_t w;
                memcpy(&w, p, 4);
                if (w != word) break;
                span += 32;
                bits -= 32;
                p += 4;
            }
        }
    }
    for (; bits >= 8; bits -= 8, ++p) {
        if (*p != full) return span + table[*p];
        span += 8;
    }
    if (bits > 0) {
        const uint32_t n = table[*p];
        span += n > bits ? bits : n;
    }
    return span;
}

// The first change after bs: the first pixel not of the colour, or be.
inline uint32_t find_diff(const uint8_t* bp, uint32_t bs, uint32_t be, int colour) {
    return bs + find_span(bp, bs, be, colour);
}
inline uint32_t find_diff2(const uint8_t* bp, uint32_t bs, uint32_t be, int colour) {
    return bs < be ? find_diff(bp, bs, be, colour) : be;
}

// Stores the output byte, making room first; a buffer that cannot be emptied marks the strip
// failed and the byte is dropped.
void flush_byte(TIFF* tif, FaxCodecState* sp) {
    if (tif->tif_rawcc >= tif->tif_rawdatasize) {
        const tmsize_t held = tif->tif_rawcc;
        const bool flushed = TIFFFlushData1(tif) != 0;
        if (tif->tif_rawcc == 0) sp->strip_flushed += static_cast<uint64_t>(held);
        if (!flushed || tif->tif_rawcc >= tif->tif_rawdatasize) {
            sp->write_failed = true;
            sp->bit_acc = 0;
            sp->bit_count = 8;
            return;
        }
    }
    *tif->tif_rawcp++ = static_cast<uint8_t>(sp->bit_acc);
    tif->tif_rawcc++;
    sp->bit_acc = 0;
    sp->bit_count = 8;
}

// Writes the low length (<= 16) bits of bits, most significant first.
void Fax3PutBits(TIFF* tif, uint32_t bits, int length) {
    FaxCodecState* sp = FaxState(tif);
    while (length > sp->bit_count) {
        length -= sp->bit_count;
        sp->bit_acc |= (bits >> length) & ((1u << sp->bit_count) - 1);
        flush_byte(tif, sp);
    }
    sp->bit_count -= length;
    sp->bit_acc |= (bits & ((1u << length) - 1)) << sp->bit_count;
    if (sp->bit_count == 0) flush_byte(tif, sp);
}

inline void put_code(TIFF* tif, Code c) {
    Fax3PutBits(tif, c.code, c.length);
}

void putspan(TIFF* tif, uint32_t span, const FaxCodeEntry* tab) {
    while (span >= 2624) {
        Fax3PutBits(tif, tab[63 + 2560 / 64].code, tab[63 + 2560 / 64].length);
        span -= 2560;
    }
    if (span >= 64) {
        const FaxCodeEntry& e = tab[63 + span / 64];
        Fax3PutBits(tif, e.code, e.length);
        span -= 64 * (span / 64);
    }
    Fax3PutBits(tif, tab[span].code, tab[span].length);
}

// Zero bits up to 4 bits before a byte's end (with fill bits), then the EOL and, with
// two-dimensional coding, the tag of the row that follows.
void Fax3PutEOL(TIFF* tif) {
    FaxCodecState* sp = FaxState(tif);
    if ((sp->group_options & GROUP3OPT_FILLBITS) && sp->bit_count != 4) {
        const int align = sp->bit_count < 4 ? sp->bit_count + 4 : sp->bit_count - 4;
        Fax3PutBits(tif, 0, align);
    }
    uint32_t code = kEolCode.code;
    int length = kEolCode.length;
    if (sp->group_options & GROUP3OPT_2DENCODING) {
        code = (code << 1) | (sp->row_tag == FaxRowTag::k1D ? 1 : 0);
        ++length;
    }
    Fax3PutBits(tif, code, length);
}

// Position in the strip of the next output byte.
uint64_t strip_position(TIFF* tif) {
    return FaxState(tif)->strip_flushed + static_cast<uint64_t>(tif->tif_rawcc);
}

int Fax3Encode1DRow(TIFF* tif, const uint8_t* bp, uint32_t bits) {
    FaxCodecState* sp = FaxState(tif);
    uint32_t bs = 0;
    for (;;) {
        uint32_t span = find_span(bp, bs, bits, 0);
        putspan(tif, span, TIFFFaxWhiteCodes);
        bs += span;
        if (bs >= bits) break;
        span = find_span(bp, bs, bits, 1);
        putspan(tif, span, TIFFFaxBlackCodes);
        bs += span;
        if (bs >= bits) break;
    }
    if (sp->fax_mode & (FAXMODE_BYTEALIGN | FAXMODE_WORDALIGN)) {
        if (sp->bit_count != 8) flush_byte(tif, sp);
        if ((sp->fax_mode & FAXMODE_WORDALIGN) && (strip_position(tif) & 1)) flush_byte(tif, sp);
    }
    return 1;
}

int Fax3Encode2DRow(TIFF* tif, const uint8_t* bp, const uint8_t* rp, uint32_t bits) {
    uint32_t a0 = 0;
    uint32_t a1 = pixel(bp, 0, bits) ? 0 : find_diff(bp, 0, bits, 0);
    uint32_t b1 = pixel(rp, 0, bits) ? 0 : find_diff(rp, 0, bits, 0);
    for (;;) {
        const uint32_t b2 = find_diff2(rp, b1, bits, pixel(rp, b1, bits));
        if (b2 >= a1) {
            const int64_t d = int64_t{b1} - a1;
            if (d >= -3 && d <= 3) {
                put_code(tif, kVerticalCodes[d + 3]);
                a0 = a1;
            } else {
                const uint32_t a2 = find_diff2(bp, a1, bits, pixel(bp, a1, bits));
                put_code(tif, kHorizCode);
                if (a0 + a1 == 0 || pixel(bp, a0, bits) == 0) {
                    putspan(tif, a1 - a0, TIFFFaxWhiteCodes);
                    putspan(tif, a2 - a1, TIFFFaxBlackCodes);
                } else {
                    putspan(tif, a1 - a0, TIFFFaxBlackCodes);
                    putspan(tif, a2 - a1, TIFFFaxWhiteCodes);
                }
                a0 = a2;
            }
        } else {
            put_code(tif, kPassCode);
            a0 = b2;
        }
        if (a0 >= bits) break;
        const int colour = pixel(bp, a0, bits);
        a1 = find_diff(bp, a0, bits, colour);
        b1 = find_diff(rp, a0, bits, !colour);
        b1 = find_diff(rp, b1, bits, colour);
    }
    return 1;
}

bool whole_rows(TIFF* tif, tmsize_t cc, const char* module) {
    if (cc % FaxState(tif)->row_size == 0) return true;
    TIFFErrorExt(tif->tif_clientdata, module, "Fractional scanlines cannot be written");
    return false;
}

}  // namespace

int Fax3PreEncode(TIFF* tif, uint16_t) {
    FaxCodecState* sp = FaxState(tif);
    sp->bit_acc = 0;
    sp->bit_count = 8;
    sp->write_failed = false;
    sp->strip_flushed = 0;
    sp->row_tag = FaxRowTag::k1D;
    if (sp->ref_line) memset(sp->ref_line, 0, static_cast<size_t>(sp->row_size));
    if (sp->group_options & GROUP3OPT_2DENCODING) {
        const TIFFDirectory* td = &tif->tif_dir;
        float res = td->td_yresolution;
        if (td->td_resolutionunit == RESUNIT_CENTIMETER) res *= 2.54f;
        sp->k_factor = res > 150 ? 4 : 2;
        sp->rows_left_2d = sp->k_factor - 1;
    } else {
        sp->k_factor = sp->rows_left_2d = 0;
    }
    sp->line_no = 0;
    return 1;
}

int Fax3Encode(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t) {
    FaxCodecState* sp = FaxState(tif);
    if (!whole_rows(tif, cc, "Fax3Encode")) return 0;
    // Two-dimensional coding needs the reference line of a set-up that asked for it.
    const bool two_d = (sp->group_options & GROUP3OPT_2DENCODING) && sp->ref_line;
    for (; cc > 0; cc -= sp->row_size, bp += sp->row_size) {
        if (!(sp->fax_mode & FAXMODE_NOEOL)) Fax3PutEOL(tif);
        if (!two_d) {
            Fax3Encode1DRow(tif, bp, sp->row_pixels);
            continue;
        }
        if (sp->row_tag == FaxRowTag::k1D) {
            Fax3Encode1DRow(tif, bp, sp->row_pixels);
            sp->row_tag = FaxRowTag::k2D;
        } else {
            Fax3Encode2DRow(tif, bp, sp->ref_line, sp->row_pixels);
            sp->rows_left_2d--;
        }
        if (sp->rows_left_2d == 0) {
            sp->row_tag = FaxRowTag::k1D;
            sp->rows_left_2d = sp->k_factor - 1;
        } else {
            memcpy(sp->ref_line, bp, static_cast<size_t>(sp->row_size));
        }
    }
    return sp->write_failed ? 0 : 1;
}

int Fax4Encode(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t) {
    FaxCodecState* sp = FaxState(tif);
    if (!whole_rows(tif, cc, "Fax4Encode")) return 0;
    for (; cc > 0; cc -= sp->row_size, bp += sp->row_size) {
        Fax3Encode2DRow(tif, bp, sp->ref_line, sp->row_pixels);
        memcpy(sp->ref_line, bp, static_cast<size_t>(sp->row_size));
    }
    return sp->write_failed ? 0 : 1;
}

int Fax3PostEncode(TIFF* tif) {
    FaxCodecState* sp = FaxState(tif);
    if (sp->bit_count != 8) flush_byte(tif, sp);
    return sp->write_failed ? 0 : 1;
}

int Fax4PostEncode(TIFF* tif) {
    // The end-of-facsimile block: two EOLs.
    put_code(tif, kEolCode);
    put_code(tif, kEolCode);
    return Fax3PostEncode(tif);
}

void Fax3Close(TIFF* tif) {
    FaxCodecState* sp = FaxState(tif);
    if (sp->fax_mode & FAXMODE_NORTC) return;
    uint32_t code = kEolCode.code;
    int length = kEolCode.length;
    if (sp->group_options & GROUP3OPT_2DENCODING) {
        code = (code << 1) | (sp->row_tag == FaxRowTag::k1D ? 1 : 0);
        ++length;
    }
    for (int i = 0; i < 6; ++i) Fax3PutBits(tif, code, length);
    flush_byte(tif, sp);
}
