// CCITT fax decoding: modified Huffman rows (schemes 2 and 32771), Group 3 rows found by their
// EOL codes, one- or two-dimensional, and Group 4 rows; runs become bits in _TIFFFax3fillruns.
#include "codecs/tif_fax3.h"

namespace {

// Input bits least significant first, each byte passed through the bit-order map. The
// accumulator and counts are of types the run arrays' stores cannot alias, so that they stay
// in registers; at most 32 bits are held.
struct BitReader {
    const uint8_t* cp;
    const uint8_t* ep;
    const unsigned char* map;
    uint64_t acc;
    int64_t count;
    // Zeros past the end of the data held above the data's bits: of the count bits held,
    // the first count - pad (if positive) are the data's.
    int64_t pad;

    // At least n (<= 16) bits held; past the end of the data the held bits are padded with
    // zeros, and false means no bit was left at all.
    bool need(int n) {
        if (count >= n) return true;
        // Whole bytes while they fit, so that most lookups find their bits held.
        while (count <= 24 && cp != ep) {
            acc |= uint64_t{map[*cp++]} << count;
            count += 8;
        }
        if (count >= n) return true;
        if (count == 0) return false;
        pad += n - count;
        count = n;
        return true;
    }
    uint32_t peek(int n) const { return static_cast<uint32_t>(acc & ((uint64_t{1} << n) - 1)); }
    void drop(int n) {
        acc >>= n;
        count -= n;
    }
    // Bits held that came from the data.
    int real() const { return static_cast<int>(count > pad ? count - pad : 0); }
};

// Reserved entries at the end of a run array: the pending length, the padding of a short row
// (a zero run and the rest), the fill routine's zero run and the reference row's closing
// zeros.
constexpr uint32_t kRunReserve = 5;

// Row positions beyond this come only from damaged makeup chains, which end the row.
constexpr uint64_t kMaxPosition = uint64_t{1} << 31;

enum class RowEnd { kDone, kEof };

// One row being decoded into runs.
struct RowDecoder {
    TIFF* tif;
    FaxCodecState* sp;
    const char* module;
    BitReader r;
    uint32_t* runs;
    uint32_t* pa;      // next run
    uint32_t* limit;   // runs may be stored below this
    uint64_t a0;       // position in the row
    uint64_t pending;  // makeup and pass lengths not yet in a run
    uint64_t lastx;    // the row's width
    bool mode_eol;     // the row ended at an EOL in place of a mode code

    void start_row() {
        runs = pa = sp->cur_runs;
        limit = runs + (sp->run_capacity - kRunReserve);
        a0 = 0;
        pending = 0;
        mode_eol = false;
    }
    // Stores pending + run; makeup chains are cut off before a run passes 31 bits.
    bool emit(uint64_t run) {
        if (pa >= limit) return false;
        *pa++ = static_cast<uint32_t>(pending + run);
        pending = 0;
        return true;
    }
    const char* piece() const { return isTiled(tif) ? "tile" : "strip"; }
    unsigned piece_no() const {
        return static_cast<unsigned>(isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip);
    }
    unsigned x() const { return static_cast<unsigned>(a0); }
    void bad_code() {
        TIFFErrorExt(tif->tif_clientdata, module, "Bad code word at line %u of %s %u (x %u)",
                     static_cast<unsigned>(sp->line_no), piece(), piece_no(), x());
    }
    void premature_eof() {
        TIFFWarningExt(tif->tif_clientdata, module, "Premature EOF at line %u of %s %u (x %u)",
                       static_cast<unsigned>(sp->line_no), piece(), piece_no(), x());
    }

    // One run of a colour (makeup codes, then a terminating code). False after a bad code,
    // with eol set when the code was the start of an EOL.
    template <bool black>
    bool run(bool* eof, bool* eol) {
        const FaxTableEntry* table = black ? TIFFFaxBlackTable : TIFFFaxWhiteTable;
        constexpr int bits = black ? 13 : 12;
        constexpr uint8_t term = black ? FAX_TERM_BLACK : FAX_TERM_WHITE;
        constexpr uint8_t makeup = black ? FAX_MAKEUP_BLACK : FAX_MAKEUP_WHITE;
        for (;;) {
            if (!r.need(bits)) {
                *eof = true;
                return false;
            }
            const FaxTableEntry& e = table[r.peek(bits)];
            r.drop(e.width);
            if (e.state == term) {
                if (!emit(e.param)) return false;
                a0 += e.param;
                return true;
            }
            if (e.state == makeup || e.state == FAX_MAKEUP) {
                if (a0 > kMaxPosition) return false;
                pending += e.param;
                a0 += e.param;
                continue;
            }
            if (e.state == FAX_EOL) {
                sp->eol_seen = 1;
                *eol = true;
            }
            return false;
        }
    }

    // A one-dimensional row: white and black runs until the row is full or an EOL.
    RowEnd row_1d() {
        bool eof = false, eol = false, ok = true;
        for (;;) {
            ok = run<false>(&eof, &eol);
            if (!ok || a0 >= lastx) break;
            ok = run<true>(&eof, &eol);
            if (!ok || a0 >= lastx) break;
            // A white and a black run of 0 say nothing.
            if (pa - runs >= 2 && pa[-1] == 0 && pa[-2] == 0) pa -= 2;
        }
        if (eof) return RowEnd::kEof;
        if (!ok && !eol) bad_code();
        return RowEnd::kDone;
    }

    // A two-dimensional row against the reference runs.
    RowEnd row_2d() {
        const uint32_t* ref = sp->ref_runs;
        const uint32_t ref_len = sp->ref_len;
        uint32_t pb = 1;
        uint64_t b1 = ref[0];
        while (a0 < lastx) {
            if (pa != runs) {
                while (b1 <= a0 && b1 < lastx) {
                    if (pb + 2 > ref_len) return bad_row();
                    b1 += uint64_t{ref[pb]} + ref[pb + 1];
                    pb += 2;
                }
            }
            if (!r.need(7)) return RowEnd::kEof;
            const FaxTableEntry& e = TIFFFaxMainTable[r.peek(7)];
            r.drop(e.width);
            switch (e.state) {
                case FAX_PASS: {
                    if (pb + 2 > ref_len || b1 < a0) return bad_row();
                    const uint64_t b2 = b1 + ref[pb++];
                    pending += b2 - a0;
                    a0 = b2;
                    b1 = b2 + ref[pb++];
                    break;
                }
                case FAX_HORIZ: {
                    bool eof = false, eol = false;
                    const bool ok = ((pa - runs) & 1) == 0
                                        ? run<false>(&eof, &eol) && run<true>(&eof, &eol)
                                        : run<true>(&eof, &eol) && run<false>(&eof, &eol);
                    if (eof) return RowEnd::kEof;
                    if (!ok) return bad_row();
                    break;
                }
                case FAX_V0:
                case FAX_VR: {
                    const uint64_t a1 = b1 + e.param;
                    if (a1 < a0 || pb >= ref_len || !emit(a1 - a0)) return bad_row();
                    a0 = a1;
                    b1 += ref[pb++];
                    break;
                }
                case FAX_VL: {
                    if (b1 < a0 + e.param || (b1 - e.param == a0 && pa != runs) || pb == 0)
                        return bad_row();
                    const uint64_t a1 = b1 - e.param;
                    if (!emit(a1 - a0)) return bad_row();
                    a0 = a1;
                    b1 -= ref[--pb];
                    break;
                }
                case FAX_EXT:
                    TIFFErrorExt(tif->tif_clientdata, module,
                                 "Uncompressed data (not supported) at line %u of %s %u (x %u)",
                                 static_cast<unsigned>(sp->line_no), piece(), piece_no(), x());
                    if (!emit(lastx - a0)) return bad_row();
                    a0 = lastx;
                    return RowEnd::kDone;
                case FAX_EOL:
                    if (!emit(lastx - a0)) return bad_row();
                    a0 = lastx;
                    if (!r.need(4)) return RowEnd::kEof;
                    if (r.peek(4) != 0) return bad_row();
                    r.drop(4);
                    sp->eol_seen = 1;
                    mode_eol = true;
                    return RowEnd::kDone;
                default:
                    return bad_row();
            }
        }
        return RowEnd::kDone;
    }
    RowEnd bad_row() {
        bad_code();
        return RowEnd::kDone;
    }

    // The runs made to add up to the row width: a short row is completed with white, a long
    // one loses its last runs.
    void end_row() {
        if (pending) {
            // The reserve keeps room for this run.
            limit = runs + (sp->run_capacity - kRunReserve + 1);
            emit(0);
        }
        // The runs add up to a0.
        if (a0 == lastx) return;
        uint64_t total = 0;
        for (const uint32_t* p = runs; p < pa; ++p) total += *p;
        if (total != lastx) {
            TIFFWarningExt(tif->tif_clientdata, module,
                           "%s at line %u of %s %u (got %u, expected %u)",
                           total < lastx ? "Premature EOL" : "Line length mismatch",
                           static_cast<unsigned>(sp->line_no), piece(), piece_no(),
                           static_cast<unsigned>(total), static_cast<unsigned>(lastx));
            while (total > lastx && pa > runs) total -= *--pa;
            if (total < lastx) {
                if ((pa - runs) & 1) *pa++ = 0;
                *pa++ = static_cast<uint32_t>(lastx - total);
            }
        }
    }

    // Fills the row into buf; for two-dimensional coding it becomes the reference row.
    void fill(uint8_t* buf) {
        sp->fill_runs(buf, runs, pa, static_cast<uint32_t>(lastx));
        if (sp->ref_runs) {
            // Two closing zeros: a vertical code at the row's end reads one run past the first.
            pa[0] = 0;
            pa[1] = 0;
            sp->ref_len = static_cast<uint32_t>(pa - runs) + 2;
            sp->cur_runs = sp->ref_runs;
            sp->ref_runs = runs;
        }
    }

    // Discards bits up to and including the next EOL; false at the end of the data.
    bool sync() {
        if (!sp->eol_seen) {
            for (;;) {
                if (!r.need(11)) return false;
                if (r.peek(11) == 0) break;
                r.drop(1);
            }
        }
        for (;;) {
            if (!r.need(8)) return false;
            if (r.peek(8) != 0) break;
            r.drop(8);
        }
        while (r.peek(1) == 0) r.drop(1);
        r.drop(1);
        sp->eol_seen = 0;
        return true;
    }
};

// Binds a row decoder to the handle's input and hands its state back when it goes.
class DecodeScope {
  public:
    DecodeScope(TIFF* tif, const char* module) : tif_(tif) {
        FaxCodecState* sp = FaxState(tif);
        d.tif = tif;
        d.sp = sp;
        d.module = module;
        d.r = {tif->tif_rawcp,    tif->tif_rawcp + tif->tif_rawcc,
               sp->bit_order_map, sp->bit_acc,
               sp->bit_count,     0};
        d.lastx = sp->row_pixels;
    }
    ~DecodeScope() {
        FaxCodecState* sp = d.sp;
        sp->bit_acc = static_cast<uint32_t>(d.r.acc);
        // Padding is made again on demand.
        sp->bit_count = d.r.real();
        tif_->tif_rawcc -= d.r.cp - tif_->tif_rawcp;
        tif_->tif_rawcp = const_cast<uint8_t*>(d.r.cp);
    }
    DecodeScope(const DecodeScope&) = delete;
    DecodeScope& operator=(const DecodeScope&) = delete;

    RowDecoder d;

  private:
    TIFF* tif_;
};

bool whole_rows(TIFF* tif, tmsize_t occ, const char* module) {
    if (occ % FaxState(tif)->row_size == 0) return true;
    TIFFErrorExt(tif->tif_clientdata, module, "Fractional scanlines cannot be read");
    return false;
}

// Decodes whole rows into buf: row(d, buf) decodes and fills one row and returns 0 to go on,
// or the decoder's result.
template <typename RowFn>
int decode_rows(TIFF* tif, uint8_t* buf, tmsize_t occ, const char* module, RowFn row) {
    if (!whole_rows(tif, occ, module)) return -1;
    DecodeScope scope(tif, module);
    RowDecoder& d = scope.d;
    FaxCodecState* sp = d.sp;
    for (; occ > 0; occ -= sp->row_size, buf += sp->row_size, ++sp->line_no) {
        d.start_row();
        if (const int result = row(d, buf)) return result;
    }
    return 1;
}

// Group 3 rows: each starts after an EOL; with two-dimensional coding a tag bit follows it.
int decode_g3(TIFF* tif, uint8_t* buf, tmsize_t occ, const char* module, bool two_d) {
    return decode_rows(tif, buf, occ, module, [two_d](RowDecoder& d, uint8_t* row) {
        if (!d.sync()) {
            d.end_row();
            d.fill(row);
            return -1;
        }
        RowEnd end = RowEnd::kEof;
        if (!two_d) {
            end = d.row_1d();
        } else if (d.r.need(1)) {
            const bool one_d = d.r.peek(1) != 0;
            d.r.drop(1);
            end = one_d ? d.row_1d() : d.row_2d();
        }
        if (end == RowEnd::kEof) d.premature_eof();
        d.end_row();
        d.fill(row);
        return end == RowEnd::kEof ? -1 : 0;
    });
}

}  // namespace

int Fax3PreDecode(TIFF* tif, uint16_t) {
    FaxCodecState* sp = FaxState(tif);
    sp->bit_acc = 0;
    sp->bit_count = 0;
    sp->eol_seen = 0;
    // Data the core has already bit-reversed (on a writable handle) is in the native order.
    const uint16_t order =
        needsBitReversal(tif) ? (tif->tif_flags & TIFF_FILLORDER) : tif->tif_dir.td_fillorder;
    sp->bit_order_map = TIFFGetBitRevTable(order != FILLORDER_LSB2MSB);
    if (sp->ref_runs) {
        sp->ref_runs[0] = sp->row_pixels;
        sp->ref_runs[1] = 0;
        sp->ref_runs[2] = 0;
        sp->ref_len = 3;
    }
    sp->line_no = 0;
    return 1;
}

int Fax3Decode1D(TIFF* tif, uint8_t* buf, tmsize_t occ, uint16_t) {
    return decode_g3(tif, buf, occ, "Fax3Decode1D", false);
}

int Fax3Decode2D(TIFF* tif, uint8_t* buf, tmsize_t occ, uint16_t) {
    return decode_g3(tif, buf, occ, "Fax3Decode2D", true);
}

int Fax4Decode(TIFF* tif, uint8_t* buf, tmsize_t occ, uint16_t) {
    return decode_rows(tif, buf, occ, "Fax4Decode", [](RowDecoder& d, uint8_t* row) {
        const RowEnd end = d.row_2d();
        const bool last = end == RowEnd::kEof || d.mode_eol;
        // The end of the data, or of the block: the rest of its second EOL goes too.
        if (end == RowEnd::kEof) {
            d.premature_eof();
        } else if (d.mode_eol && d.r.need(13)) {
            d.r.drop(13);
        }
        d.end_row();
        d.fill(row);
        if (!last) return 0;
        return d.sp->line_no ? 1 : -1;
    });
}

int Fax3DecodeRLE(TIFF* tif, uint8_t* buf, tmsize_t occ, uint16_t) {
    return decode_rows(tif, buf, occ, "Fax3DecodeRLE", [tif](RowDecoder& d, uint8_t* row) {
        const RowEnd end = d.row_1d();
        if (end == RowEnd::kEof) d.premature_eof();
        d.end_row();
        d.fill(row);
        if (end == RowEnd::kEof) return -1;
        // Rows start on a byte, or on a 16-bit word counted from the strip's start.
        BitReader& r = d.r;
        r.drop(r.real() & 7);
        if (d.sp->fax_mode & FAXMODE_WORDALIGN) {
            const int64_t consumed = (r.cp - tif->tif_rawdata) * 8 - r.real();
            if (consumed & 8) {
                if (r.real() >= 8) {
                    r.drop(8);
                } else if (r.cp != r.ep) {
                    ++r.cp;
                }
            }
        }
        return 0;
    });
}

namespace {

// Sets bits x .. x + n - 1 of a row of nbytes bytes, most significant first.
inline void set_bits(uint8_t* buf, uint32_t x, uint32_t n, uint32_t nbytes) {
    uint8_t* p = buf + (x >> 3);
    const uint32_t bit = x & 7;
    // Short runs: one big-endian 64-bit word when it lies within the row.
    if (bit + n < 64 && (x >> 3) + 8 <= nbytes) {
        const uint64_t mask = (~uint64_t{0} >> bit) ^ (~uint64_t{0} >> (bit + n));
        uint64_t w;
        memcpy(&w, p, 8);
        w |= __builtin_bswap64(mask);
        memcpy(p, &w, 8);
        return;
    }
    if (bit) {
        const uint32_t k = n < 8 - bit ? n : 8 - bit;
        *p++ |= static_cast<uint8_t>((0xFFu >> bit) & ~(0xFFu >> (bit + k)));
        n -= k;
    }
    if (n >= 8) {
        memset(p, 0xFF, n >> 3);
        p += n >> 3;
        n &= 7;
    }
    if (n) *p |= static_cast<uint8_t>(0xFF00u >> n);
}

}  // namespace

extern "C" void _TIFFFax3fillruns(unsigned char* buf, uint32_t* runs, uint32_t* erun,
                                  uint32_t lastx) {
    if ((erun - runs) & 1) *erun++ = 0;
    // The row's bits start white; black runs are set into it. Bits past lastx in the last byte
    // keep their values.
    const uint32_t nbytes = (lastx + 7) / 8;
    memset(buf, 0, lastx / 8);
    if (lastx & 7) buf[lastx / 8] &= static_cast<uint8_t>(0xFFu >> (lastx & 7));
    uint32_t x = 0;
    for (; runs < erun; runs += 2) {
        // Runs past the row's end are cut there.
        if (runs[0] > lastx - x) runs[0] = lastx - x;
        x += runs[0];
        if (runs[1] > lastx - x) runs[1] = lastx - x;
        if (runs[1]) set_bits(buf, x, runs[1], nbytes);
        x += runs[1];
    }
}
