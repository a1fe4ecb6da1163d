// Huffman entropy decoder for sequential and progressive scans: derived tables with an 8-bit
// lookahead and a combined code-and-value table, a 64-bit bit register that stops at markers
// and fills with zeros past them, restarts, and suspension (an MCU is decoded on copies of the
// state and stored only when complete, so a suspended MCU is decoded again from its start).
#include <cstring>

#include "dsp/entropy.h"
#include "jinternal.h"
#include "suite/cpu.h"

namespace {

constexpr int kLookahead = 8;       // bits of the lookahead tables
constexpr int kFastBits = 11;       // bits of the combined code-and-value tables
constexpr int kSafeBits = 16 + 15;  // most bits one DC difference or AC coefficient can take
constexpr int kFillTarget = 57;     // bits the register is filled to while data lasts
constexpr int kZeroFill = 25;       // bits the register is filled to with zeros past a marker

// Entries of the combined tables, indexed by the next kFastBits bits. A code whose value bits
// fit as well: bits 0-4 the bits both take, 8-11 the run (AC), 16-31 the extended value (the
// DC difference or the AC coefficient). Any other code has kEntrySpecial set and its symbol
// in bits 8-15: with kEntryEnd an AC code that ends the block (size 0, run below 15), bits
// 0-4 its length; with kEntryLong a code longer than the table (bits 0-4 zero); alone a code
// whose value bits do not fit (or a run of 16), bits 0-4 its length.
constexpr uint32_t kEntrySpecial = 0x20;
constexpr uint32_t kEntryEnd = 0x40;
constexpr uint32_t kEntryLong = 0x80;

inline int entry_bits(uint32_t e) {
    return static_cast<int>(e & 31);
}
inline int entry_run(uint32_t e) {
    return static_cast<int>(e >> 8) & 15;
}
inline int entry_symbol(uint32_t e) {
    return static_cast<int>(e >> 8) & 0xFF;
}
inline int entry_value(uint32_t e) {
    return static_cast<int32_t>(e) >> 16;
}
// The register shifted past a complete entry: the shift counts with the entry's low six bits,
// which are its length when no flag is set, so that the next code's lookup waits on no
// masking.
inline uint64_t shift_entry(uint64_t buf, uint32_t e) {
    return buf << (e & 63);
}

// Decoding form of one Huffman table.
struct DerivedTable {
    int32_t maxcode[18];    // largest code of each length, -1 when none; [17] is a sentinel
    int32_t valoffset[18];  // huffval index of the first symbol of a length minus its code
    const jpeg_huff_table* pub;
    int look_nbits[1 << kLookahead];  // length of the code the next 8 bits begin, 0 if longer
    uint8_t look_sym[1 << kLookahead];
    uint32_t fast[1 << kFastBits];  // combined entries, above
};

// The bit register and the state of a scan that an MCU updates.
struct BitState {
    // `bits` not yet used bits at the top; the bits below them are zero or the data's next
    // bits (a word refill may bring in more than it counts).
    uint64_t buf;
    int bits;
};

struct SavedState {
    uint32_t eob_run;                        // blocks left in an end-of-band run
    int32_t last_dc_val[MAX_COMPS_IN_SCAN];  // DC predictions, wrapping on corrupt data
};

struct HuffDecoder {
    jpeg_entropy_decoder pub;
    BitState bitstate;
    SavedState saved;
    boolean insufficient_data;  // the segment ran out of data; warning 120 was given
    uint32_t restarts_to_go;

    // Progressive scans.
    DerivedTable* derived_tbls[NUM_HUFF_TBLS];
    DerivedTable* ac_derived_tbl;

    // Sequential scans.
    DerivedTable* dc_derived_tbls[NUM_HUFF_TBLS];
    DerivedTable* ac_derived_tbls[NUM_HUFF_TBLS];
    DerivedTable* dc_cur_tbls[D_MAX_BLOCKS_IN_MCU];
    DerivedTable* ac_cur_tbls[D_MAX_BLOCKS_IN_MCU];
    int coef_limit[D_MAX_BLOCKS_IN_MCU];  // leading zigzag coefficients stored per block

    dectaval::EntropyDsp dsp;
};

HuffDecoder* decoder(j_decompress_ptr cinfo) {
    return reinterpret_cast<HuffDecoder*>(cinfo->entropy);
}

// Value of s extra bits r: r itself from 2^(s-1) up, else r - 2^s + 1.
inline int extend(int r, int s) {
    return r < (1 << (s - 1)) ? r + static_cast<int>((~0u << s) + 1) : r;
}

// ---- Derived tables.

void make_d_derived_tbl(j_decompress_ptr cinfo, bool is_dc, int tblno, DerivedTable** pdtbl) {
    if (tblno < 0 || tblno >= NUM_HUFF_TBLS) jerr(cinfo, JERR_NO_HUFF_TABLE, tblno);
    const jpeg_huff_table* htbl =
        is_dc ? cinfo->dc_huff_tbl_ptrs[tblno] : cinfo->ac_huff_tbl_ptrs[tblno];
    if (!htbl) jerr(cinfo, JERR_NO_HUFF_TABLE, tblno);
    if (!*pdtbl) *pdtbl = jalloc_small<DerivedTable>(cinfo, JPOOL_IMAGE);
    DerivedTable* dtbl = *pdtbl;
    dtbl->pub = htbl;

    // Code lengths (T.81 Figure C.1).
    uint8_t huffsize[257];
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        const int i = htbl->bits[l];
        if (p + i > 256) jerr(cinfo, JERR_BAD_HUFF_TABLE);
        for (int k = 0; k < i; ++k) huffsize[p++] = static_cast<uint8_t>(l);
    }
    huffsize[p] = 0;
    const int numsymbols = p;

    // Codes (Figure C.2); a code that no longer fits its length, the all-ones code included,
    // makes the table invalid.
    uint32_t huffcode[257];
    uint32_t code = 0;
    int si = huffsize[0];
    p = 0;
    while (huffsize[p]) {
        while (huffsize[p] == si) huffcode[p++] = code++;
        if (code >= (1u << si)) jerr(cinfo, JERR_BAD_HUFF_TABLE);
        code <<= 1;
        ++si;
    }

    // Decoding bounds per length (Figure F.15).
    p = 0;
    for (int l = 1; l <= 16; ++l) {
        if (htbl->bits[l]) {
            dtbl->valoffset[l] = p - static_cast<int32_t>(huffcode[p]);
            p += htbl->bits[l];
            dtbl->maxcode[l] = static_cast<int32_t>(huffcode[p - 1]);
        } else {
            dtbl->maxcode[l] = -1;
        }
    }
    dtbl->valoffset[17] = 0;
    dtbl->maxcode[17] = 0xFFFFF;  // ends the bit-by-bit search at length 17

    // Lookahead tables: every 8-bit string that begins a code of up to 8 bits.
    std::memset(dtbl->look_nbits, 0, sizeof dtbl->look_nbits);
    p = 0;
    for (int l = 1; l <= kLookahead; ++l) {
        for (int i = 1; i <= htbl->bits[l]; ++i, ++p) {
            int lookbits = static_cast<int>(huffcode[p] << (kLookahead - l));
            for (int ctr = 1 << (kLookahead - l); ctr > 0; --ctr, ++lookbits) {
                dtbl->look_nbits[lookbits] = l;
                dtbl->look_sym[lookbits] = htbl->huffval[p];
            }
        }
    }

    // DC symbols are difference sizes 0..15.
    if (is_dc) {
        for (int i = 0; i < numsymbols; ++i) {
            if (htbl->huffval[i] > 15) jerr(cinfo, JERR_BAD_HUFF_TABLE);
        }
    }

    // Combined entries: every code of up to kFastBits bits, with its value where that fits.
    for (uint32_t& e : dtbl->fast) e = kEntrySpecial | kEntryLong;
    p = 0;
    for (int l = 1; l <= kFastBits; ++l) {
        for (int i = 1; i <= htbl->bits[l]; ++i, ++p) {
            const int sym = htbl->huffval[p];
            const int run = is_dc ? 0 : sym >> 4, size = is_dc ? sym : sym & 15;
            const int base = static_cast<int>(huffcode[p]) << (kFastBits - l);
            const uint32_t special = kEntrySpecial | static_cast<uint32_t>(sym) << 8 | uint32_t(l);
            if (!is_dc && size == 0) {
                const uint32_t e = run == 15 ? special : special | kEntryEnd;
                for (int k = 0; k < (1 << (kFastBits - l)); ++k) dtbl->fast[base + k] = e;
            } else if (l + size > kFastBits) {
                for (int k = 0; k < (1 << (kFastBits - l)); ++k) dtbl->fast[base + k] = special;
            } else {
                const int pad = kFastBits - l - size;
                for (int v = 0; v < (1 << size); ++v) {
                    const int value = size ? extend(v, size) : 0;
                    const uint32_t e = static_cast<uint32_t>(value) << 16 |
                                       static_cast<uint32_t>(run) << 8 |
                                       static_cast<uint32_t>(l + size);
                    for (int k = 0; k < (1 << pad); ++k) dtbl->fast[base + (v << pad) + k] = e;
                }
            }
        }
    }
}

// ---- Bit input. The reader works on copies of the source cursor and the register.

struct BitReader {
    const unsigned char* next;
    size_t left;
    uint64_t buf;
    int bits;
    j_decompress_ptr cinfo;

    BitReader(j_decompress_ptr c, const BitState& s)
        : next(c->src->next_input_byte),
          left(c->src->bytes_in_buffer),
          buf(s.buf),
          bits(s.bits),
          cinfo(c) {}
    int bad_codes = 0;  // impossible codes met, warned of when the MCU is stored

    // Gives the warnings of the codes met so far: an MCU that suspends is decoded again, and
    // warns of its codes only once it completes.
    void warn_bad_codes() {
        for (; bad_codes > 0; --bad_codes) jwarn(cinfo, JWRN_HUFF_BAD_CODE);
    }
    void store(BitState* s) {
        warn_bad_codes();
        cinfo->src->next_input_byte = next;
        cinfo->src->bytes_in_buffer = left;
        s->buf = buf;
        s->bits = bits;
    }
    // n from 1 to 32.
    int peek(int n) const { return static_cast<int>(buf >> (64 - n)); }
    int get(int n) {
        const int v = peek(n);
        drop(n);
        return v;
    }
    void drop(int n) {
        buf <<= n;
        bits -= n;
    }
    // Takes the bits of a complete combined entry (see shift_entry).
    void drop_entry(uint32_t e) {
        buf = shift_entry(buf, e);
        bits -= entry_bits(e);
    }
};
static_assert(std::is_trivially_destructible_v<BitReader>);

// Fills the register with at least nbits bits, or all that come before a marker; past a
// marker, zero bits (with warning 120 the first time in a segment). False: suspended.
[[gnu::noinline]] bool fill_bit_buffer(BitReader* br, int nbits) {
    j_decompress_ptr cinfo = br->cinfo;
    if (cinfo->unread_marker == 0) {
        while (br->bits < kFillTarget) {
            if (br->left == 0) {
                if (!cinfo->src->fill_input_buffer(cinfo)) return false;
                br->next = cinfo->src->next_input_byte;
                br->left = cinfo->src->bytes_in_buffer;
            }
            --br->left;
            int c = *br->next++;
            if (c == 0xFF) {
                // Fill bytes, then 0x00 (a stuffed data byte 0xFF) or a marker code.
                do {
                    if (br->left == 0) {
                        if (!cinfo->src->fill_input_buffer(cinfo)) return false;
                        br->next = cinfo->src->next_input_byte;
                        br->left = cinfo->src->bytes_in_buffer;
                    }
                    --br->left;
                    c = *br->next++;
                } while (c == 0xFF);
                if (c != 0) {
                    cinfo->unread_marker = c;
                    break;
                }
                c = 0xFF;
            }
            br->buf |= static_cast<uint64_t>(c) << (56 - br->bits);
            br->bits += 8;
        }
        if (cinfo->unread_marker == 0) return true;
    }
    if (nbits > br->bits) {
        HuffDecoder* entropy = decoder(cinfo);
        if (!entropy->insufficient_data) {
            br->warn_bad_codes();  // no suspension follows a marker
            jwarn(cinfo, JWRN_HIT_MARKER);
            entropy->insufficient_data = TRUE;
        }
        br->buf = br->bits ? br->buf & (~uint64_t{0} << (64 - br->bits)) : 0;
        br->bits = kZeroFill;
    }
    return true;
}

// Whole bytes from the next eight at once, when they hold no 0xFF (no stuffing, no marker)
// and no marker has ended the segment; false leaves everything as it was.
inline bool refill_word(j_decompress_ptr cinfo, uint64_t* buf, int* bits,
                        const unsigned char** next, size_t* left) {
    if (*left < 8 || cinfo->unread_marker != 0) return false;
    uint64_t w;
    std::memcpy(&w, *next, 8);
    // A byte of w is 0xFF exactly when that byte of ~w is zero.
    if (((~w - 0x0101010101010101ull) & w & 0x8080808080808080ull) != 0) return false;
    const int nbytes = (63 - *bits) >> 3;
    *buf |= __builtin_bswap64(w) >> *bits;
    *bits += nbytes * 8;
    *next += nbytes;
    *left -= size_t(nbytes);
    return true;
}

inline bool refill(BitReader* br, int nbits) {
    if (br->bits < kFillTarget && refill_word(br->cinfo, &br->buf, &br->bits, &br->next, &br->left))
        return true;
    return fill_bit_buffer(br, nbits);
}

inline bool need_bits(BitReader* br, int n) {
    return br->bits >= n || refill(br, n);
}

// Bit-by-bit decoding from length min_bits (codes longer than the lookahead, or too few bits
// before a marker). An impossible code counts for warning 121 and gives symbol 0.
[[gnu::noinline]] bool huff_decode_slow(BitReader* br, const DerivedTable* tbl, int min_bits,
                                        int* sym) {
    int l = min_bits;
    if (!need_bits(br, l)) return false;
    int32_t code = br->get(l);
    while (code > tbl->maxcode[l]) {
        code <<= 1;
        if (!need_bits(br, 1)) return false;
        code |= br->get(1);
        ++l;
    }
    if (l > 16) {
        ++br->bad_codes;
        *sym = 0;
        return true;
    }
    *sym = tbl->pub->huffval[(code + tbl->valoffset[l]) & 0xFF];
    return true;
}

inline bool huff_decode(BitReader* br, const DerivedTable* tbl, int* sym) {
    if (br->bits < kLookahead) {
        if (!refill(br, 0)) return false;
        if (br->bits < kLookahead) return huff_decode_slow(br, tbl, 1, sym);
    }
    const int look = br->peek(kLookahead);
    const int nb = tbl->look_nbits[look];
    if (nb) {
        br->drop(nb);
        *sym = tbl->look_sym[look];
        return true;
    }
    return huff_decode_slow(br, tbl, kLookahead + 1, sym);
}

// A code longer than the combined table, from a register holding at least kSafeBits bits:
// its symbol (0 for an impossible code, counted in *bad_codes) and its length in *len (17
// for an impossible one, as the bit-by-bit search takes).
[[gnu::noinline]] int decode_long_code(const DerivedTable* tbl, uint64_t buf, int* len,
                                       int* bad_codes) {
    int l = kFastBits + 1;
    int32_t code = static_cast<int32_t>(buf >> (64 - l));
    while (code > tbl->maxcode[l]) code = static_cast<int32_t>(buf >> (64 - ++l));
    *len = l;
    if (l > 16) {
        ++*bad_codes;
        return 0;
    }
    return tbl->pub->huffval[(code + tbl->valoffset[l]) & 0xFF];
}

// Restart marker between intervals: whole bytes left in the register are discarded.
bool process_restart(j_decompress_ptr cinfo) {
    HuffDecoder* entropy = decoder(cinfo);
    cinfo->marker->discarded_bytes += static_cast<uint32_t>(entropy->bitstate.bits / 8);
    entropy->bitstate.bits = 0;
    entropy->bitstate.buf = 0;
    if (!cinfo->marker->read_restart_marker(cinfo)) return false;
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) entropy->saved.last_dc_val[ci] = 0;
    entropy->saved.eob_run = 0;
    entropy->restarts_to_go = cinfo->restart_interval;
    // With a marker already waiting, the next segment is empty and decodes to zeros.
    if (cinfo->unread_marker == 0) entropy->insufficient_data = FALSE;
    return true;
}

inline bool restart_if_due(j_decompress_ptr cinfo, HuffDecoder* entropy) {
    return !cinfo->restart_interval || entropy->restarts_to_go != 0 || process_restart(cinfo);
}

inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// ---- Sequential scans.

// jpeg_natural_order in bytes, for the fast loop.
struct NaturalOrder8 {
    uint8_t order[DCTSIZE2 + 16];
};
constexpr NaturalOrder8 make_order8() {
    NaturalOrder8 o{};
    for (int n = 0; n < DCTSIZE2; ++n) o.order[dectaval::kZigzag8.position[n]] = uint8_t(n);
    for (int k = DCTSIZE2; k < DCTSIZE2 + 16; ++k) o.order[k] = DCTSIZE2 - 1;
    return o;
}
constexpr NaturalOrder8 kNaturalOrder8 = make_order8();

template <bool kFullBlock>
inline auto fast_order(const int* natural_order) {
    if constexpr (kFullBlock) {
        return kNaturalOrder8.order;
    } else {
        return natural_order;
    }
}

bool g_test_checked = false;

enum class AcResult { kSuspended, kEndOfBlock, kLimit };

// The AC coefficients of a block from *k up to limit, each code and value through the
// checked path; with kStore stored in block, else dropped.
template <bool kStore>
inline AcResult decode_ac_checked(BitReader* br, const DerivedTable* actbl,
                                  const int* natural_order, int limit, jpeg_coef* block, int* pk,
                                  int* pstored) {
    for (int k = *pk; k < limit; ++k) {
        int s, r;
        if (!huff_decode(br, actbl, &s)) return AcResult::kSuspended;
        r = s >> 4;
        s &= 15;
        if (s) {
            k += r;
            if (!need_bits(br, s)) return AcResult::kSuspended;
            if (kStore) {
                r = br->get(s);
                block[natural_order[k]] = static_cast<jpeg_coef>(extend(r, s));
                *pstored = k + 1;
            } else {
                br->drop(s);
            }
        } else {
            if (r != 15) return AcResult::kEndOfBlock;
            k += 15;
        }
        *pk = k + 1;
    }
    return AcResult::kLimit;
}

// A DC difference through the checked path. False: suspended.
inline bool decode_dc_checked(BitReader* br, const DerivedTable* dctbl, int* diff) {
    int s;
    if (!huff_decode(br, dctbl, &s)) return false;
    if (s) {
        if (!need_bits(br, s)) return false;
        s = extend(br->get(s), s);
    }
    *diff = s;
    return true;
}

// One block through the checked path: the DC difference (added to *dc_pred and stored when
// coef_limit is non-zero), the AC coefficients below coef_limit stored, the rest up to last
// dropped. *extent: one past the zigzag index of the last coefficient stored. False:
// suspended.
bool decode_block_checked(BitReader* br, const DerivedTable* dctbl, const DerivedTable* actbl,
                          const int* natural_order, int last, int coef_limit, int32_t* dc_pred,
                          jpeg_coef* block, uint8_t* extent) {
    int diff, k = 1;
    int stored = 0;
    if (!decode_dc_checked(br, dctbl, &diff)) return false;
    if (coef_limit) {
        *dc_pred = wrap_add(*dc_pred, diff);
        block[0] = static_cast<jpeg_coef>(*dc_pred);
        stored = 1;
        const AcResult res =
            decode_ac_checked<true>(br, actbl, natural_order, coef_limit, block, &k, &stored);
        if (res == AcResult::kSuspended) return false;
        if (res == AcResult::kEndOfBlock) {
            *extent = static_cast<uint8_t>(stored);
            return true;
        }
    }
    // Coefficients the output does not need: decoded and dropped.
    if (decode_ac_checked<false>(br, actbl, natural_order, last + 1, block, &k, &stored) ==
        AcResult::kSuspended) {
        return false;
    }
    *extent = static_cast<uint8_t>(stored);
    return true;
}

// The AC coefficients of a block from zigzag position k on through the checked path, stored
// below coef_limit, dropped from there to last; stored: the extent so far.
[[gnu::noinline]] bool finish_block_checked(BitReader* br, const DerivedTable* actbl,
                                            const int* natural_order, int last, int coef_limit,
                                            jpeg_coef* block, int k, int stored, uint8_t* extent) {
    if (k < coef_limit) {
        switch (decode_ac_checked<true>(br, actbl, natural_order, coef_limit, block, &k, &stored)) {
            case AcResult::kSuspended:
                return false;
            case AcResult::kEndOfBlock:
                *extent = static_cast<uint8_t>(stored);
                return true;
            case AcResult::kLimit:
                break;
        }
    }
    if (decode_ac_checked<false>(br, actbl, natural_order, last + 1, block, &k, &stored) ==
        AcResult::kSuspended) {
        return false;
    }
    *extent = static_cast<uint8_t>(stored);
    return true;
}

// One block as decode_block_checked does it, with every code and its value bits taken from
// one lookup of the combined table while the register holds bits enough for any of them
// (kSafeBits), and through the checked path where it does not. The register is refilled at
// the points the checked path would (as codes need bits), and before each stored AC
// coefficient when it holds fewer than kSafeBits, a word at a time where the data allows: how
// far the register has read ahead when a restart marker comes shows in the marker reader's
// count of discarded bytes. The register and the cursor live in locals here and go back to br
// around every out-of-line call and on leaving. The extent may count a run of 16 zeros before
// the end of the block as stored: the inverse DCT then takes its general path, with the same
// samples.
template <typename Order>
[[gnu::always_inline]] inline bool decode_block_fast(BitReader* br, const DerivedTable* dctbl,
                                                     const DerivedTable* actbl,
                                                     const int* natural_order, const Order* order,
                                                     int last, int coef_limit, int32_t* dc_pred,
                                                     jpeg_coef* block, uint8_t* extent) {
    uint64_t buf = br->buf;
    int bits = br->bits;
    const unsigned char* next = br->next;
    size_t left = br->left;
    const j_decompress_ptr cinfo = br->cinfo;
    auto spill = [&]() __attribute__((always_inline)) {
        br->buf = buf;
        br->bits = bits;
        br->next = next;
        br->left = left;
    };
    auto reload = [&]() __attribute__((always_inline)) {
        buf = br->buf;
        bits = br->bits;
        next = br->next;
        left = br->left;
    };
    auto take = [&](int n) __attribute__((always_inline)) {
        buf <<= n;
        bits -= n;
    };
    // The symbol and length of a code that is not a complete combined entry.
    auto special = [&](uint32_t e, const DerivedTable* tbl, int* len)
        __attribute__((always_inline)) {
        if (e & kEntryLong) return decode_long_code(tbl, buf, len, &br->bad_codes);
        *len = entry_bits(e);
        return entry_symbol(e);
    };
    int k = 1, stored;

    // A complete entry takes at most kFastBits bits: where the register holds them, the
    // checked path would not refill it for that code either.
    int diff;
    const uint32_t dc_entry = dctbl->fast[buf >> (64 - kFastBits)];
    if (bits >= kFastBits && !(dc_entry & kEntrySpecial)) {
        diff = entry_value(dc_entry);
        buf = shift_entry(buf, dc_entry);
        bits -= entry_bits(dc_entry);
    } else if (bits >= kSafeBits) {
        int len;
        const int s = special(dc_entry, dctbl, &len);
        take(len);
        diff = 0;
        if (s) {
            diff = extend(static_cast<int>(buf >> (64 - s)), s);
            take(s);
        }
    } else {
        spill();
        if (!decode_dc_checked(br, dctbl, &diff)) return false;
        reload();
    }
    if (coef_limit) {
        *dc_pred = wrap_add(*dc_pred, diff);
        block[0] = static_cast<jpeg_coef>(*dc_pred);
        while (k < coef_limit) {
            if (bits < kSafeBits && !refill_word(cinfo, &buf, &bits, &next, &left)) {
                spill();
                if (!fill_bit_buffer(br, 0)) return false;
                reload();
                if (bits < kSafeBits) goto checked_store;  // a marker is near
            }
            const uint32_t e = actbl->fast[buf >> (64 - kFastBits)];
            if (!(e & kEntrySpecial)) [[likely]] {
                buf = shift_entry(buf, e);
                bits -= entry_bits(e);
                k += entry_run(e);
                block[order[k]] = static_cast<jpeg_coef>(entry_value(e));
                ++k;
                continue;
            }
            if (e & kEntryEnd) {
                take(entry_bits(e));
                *extent = static_cast<uint8_t>(k);
                spill();
                return true;
            }
            int len;
            const int sym = special(e, actbl, &len);
            take(len);
            const int s = sym & 15;
            if (s) {
                k += sym >> 4;
                block[natural_order[k]] =
                    static_cast<jpeg_coef>(extend(static_cast<int>(buf >> (64 - s)), s));
                take(s);
                ++k;
            } else if (sym >> 4 == 15) {
                k += 16;
            } else {
                *extent = static_cast<uint8_t>(k);
                spill();
                return true;
            }
        }
    }
    stored = coef_limit ? k : 0;
    // Coefficients the output does not need: decoded and dropped, the checked path taking
    // over where the register runs low.
    while (k <= last) {
        const uint32_t e = actbl->fast[buf >> (64 - kFastBits)];
        if (bits >= kFastBits && !(e & kEntrySpecial)) {
            k += entry_run(e) + 1;
            buf = shift_entry(buf, e);
            bits -= entry_bits(e);
            continue;
        }
        if (bits < kSafeBits) goto checked_drop;
        if (e & kEntryEnd) {
            take(entry_bits(e));
            break;
        }
        int len;
        const int sym = special(e, actbl, &len);
        take(len);
        const int s = sym & 15;
        if (s) {
            k += (sym >> 4) + 1;
            take(s);
        } else if (sym >> 4 == 15) {
            k += 16;
        } else {
            break;
        }
    }
    *extent = static_cast<uint8_t>(stored);
    spill();
    return true;

checked_store:
    return finish_block_checked(br, actbl, natural_order, last, coef_limit, block, k, k, extent);
checked_drop:
    spill();
    return finish_block_checked(br, actbl, natural_order, last, k, block, k, stored, extent);
}

// Blocks of a sequential scan; natural_order and last are jpeg_natural_order and 63 for
// full 8x8 blocks, the object's order and lim_Se for smaller ones. kFast: blocks through
// decode_block_fast, else through the checked path alone.
template <bool kFullBlock, bool kFast>
boolean decode_mcu_seq(j_decompress_ptr cinfo, jpeg_block_row* MCU_data) {
    HuffDecoder* entropy = decoder(cinfo);
    if (!restart_if_due(cinfo, entropy)) return FALSE;
    if (entropy->insufficient_data) {
        std::memset(entropy->pub.block_extent, 0, sizeof entropy->pub.block_extent);
    } else {
        const int* natural_order = kFullBlock ? jpeg_natural_order : cinfo->natural_order;
        const int last = kFullBlock ? DCTSIZE2 - 1 : cinfo->lim_Se;
        BitReader br(cinfo, entropy->bitstate);
        SavedState state = entropy->saved;
        for (int blkn = 0; blkn < cinfo->blocks_in_mcu; ++blkn) {
            int32_t* dc_pred = &state.last_dc_val[cinfo->mcu_membership[blkn]];
            const bool ok =
                kFast
                    ? decode_block_fast(&br, entropy->dc_cur_tbls[blkn], entropy->ac_cur_tbls[blkn],
                                        natural_order, fast_order<kFullBlock>(natural_order), last,
                                        entropy->coef_limit[blkn], dc_pred, *MCU_data[blkn],
                                        &entropy->pub.block_extent[blkn])
                    : decode_block_checked(&br, entropy->dc_cur_tbls[blkn],
                                           entropy->ac_cur_tbls[blkn], natural_order, last,
                                           entropy->coef_limit[blkn], dc_pred, *MCU_data[blkn],
                                           &entropy->pub.block_extent[blkn]);
            if (!ok) return FALSE;
        }
        br.store(&entropy->bitstate);
        entropy->saved = state;
    }
    entropy->restarts_to_go--;
    return TRUE;
}

// ---- Progressive scans.

boolean decode_mcu_DC_first(j_decompress_ptr cinfo, jpeg_block_row* MCU_data) {
    HuffDecoder* entropy = decoder(cinfo);
    if (!restart_if_due(cinfo, entropy)) return FALSE;
    if (!entropy->insufficient_data) {
        BitReader br(cinfo, entropy->bitstate);
        SavedState state = entropy->saved;
        for (int blkn = 0; blkn < cinfo->blocks_in_mcu; ++blkn) {
            const int ci = cinfo->mcu_membership[blkn];
            const DerivedTable* tbl = entropy->derived_tbls[cinfo->cur_comp_info[ci]->dc_tbl_no];
            int s;
            if (!huff_decode(&br, tbl, &s)) return FALSE;
            if (s) {
                if (!need_bits(&br, s)) return FALSE;
                s = extend(br.get(s), s);
            }
            state.last_dc_val[ci] = wrap_add(state.last_dc_val[ci], s);
            (*MCU_data[blkn])[0] =
                static_cast<jpeg_coef>(static_cast<uint32_t>(state.last_dc_val[ci]) << cinfo->Al);
        }
        br.store(&entropy->bitstate);
        entropy->saved = state;
    }
    entropy->restarts_to_go--;
    return TRUE;
}

boolean decode_mcu_AC_first(j_decompress_ptr cinfo, jpeg_block_row* MCU_data) {
    HuffDecoder* entropy = decoder(cinfo);
    if (!restart_if_due(cinfo, entropy)) return FALSE;
    if (!entropy->insufficient_data) {
        uint32_t eob_run = entropy->saved.eob_run;
        if (eob_run > 0) {
            --eob_run;  // the block lies in an end-of-band run
        } else {
            BitReader br(cinfo, entropy->bitstate);
            const int* natural_order = cinfo->natural_order;
            const DerivedTable* tbl = entropy->ac_derived_tbl;
            jpeg_coef* block = *MCU_data[0];
            const int Al = cinfo->Al;
            for (int k = cinfo->Ss; k <= cinfo->Se; ++k) {
                // A complete entry where the register holds it: the checked path would not
                // refill the register for it either.
                const uint32_t e = tbl->fast[br.buf >> (64 - kFastBits)];
                if (br.bits >= kFastBits && !(e & kEntrySpecial)) {
                    br.drop_entry(e);
                    k += entry_run(e);
                    block[natural_order[k]] =
                        static_cast<jpeg_coef>(static_cast<uint32_t>(entry_value(e)) << Al);
                    continue;
                }
                int s, r;
                if (!huff_decode(&br, tbl, &s)) return FALSE;
                r = s >> 4;
                s &= 15;
                if (s) {
                    k += r;
                    if (!need_bits(&br, s)) return FALSE;
                    r = extend(br.get(s), s);
                    block[natural_order[k]] =
                        static_cast<jpeg_coef>(static_cast<uint32_t>(r) << Al);
                } else if (r == 15) {
                    k += 15;
                } else {
                    eob_run = 1u << r;
                    if (r) {
                        if (!need_bits(&br, r)) return FALSE;
                        eob_run += static_cast<uint32_t>(br.get(r));
                    }
                    --eob_run;  // this band is the first of the run
                    break;
                }
            }
            br.store(&entropy->bitstate);
        }
        entropy->saved.eob_run = eob_run;
    }
    entropy->restarts_to_go--;
    return TRUE;
}

boolean decode_mcu_DC_refine(j_decompress_ptr cinfo, jpeg_block_row* MCU_data) {
    HuffDecoder* entropy = decoder(cinfo);
    if (!restart_if_due(cinfo, entropy)) return FALSE;
    if (!entropy->insufficient_data) {
        BitReader br(cinfo, entropy->bitstate);
        const int p1 = 1 << cinfo->Al;
        for (int blkn = 0; blkn < cinfo->blocks_in_mcu; ++blkn) {
            if (!need_bits(&br, 1)) return FALSE;
            if (br.get(1)) (*MCU_data[blkn])[0] = static_cast<jpeg_coef>((*MCU_data[blkn])[0] | p1);
        }
        br.store(&entropy->bitstate);
    }
    entropy->restarts_to_go--;
    return TRUE;
}

enum class RefineSymbol { kSuspended, kEndOfBand, kCoefficient };

// One symbol of an AC refinement scan: a run *r and, with a size (which must be 1), the new
// coefficient's value in *s (p1 or -p1, else 0); or the end of band with its run of blocks in
// *eob_run.
inline RefineSymbol decode_refine_symbol(BitReader* br, const DerivedTable* tbl, int p1, int* s,
                                         int* r, uint32_t* eob_run) {
    int sym;
    if (!huff_decode(br, tbl, &sym)) return RefineSymbol::kSuspended;
    *r = sym >> 4;
    *s = 0;
    if (sym & 15) {
        if ((sym & 15) != 1) ++br->bad_codes;  // size must be 1
        if (!need_bits(br, 1)) return RefineSymbol::kSuspended;
        *s = br->get(1) ? p1 : -p1;
    } else if (*r != 15) {
        *eob_run = 1u << *r;  // the rest of the band, and more, is end of band
        if (*r) {
            if (!need_bits(br, *r)) return RefineSymbol::kSuspended;
            *eob_run += static_cast<uint32_t>(br->get(*r));
        }
        return RefineSymbol::kEndOfBand;
    }
    return RefineSymbol::kCoefficient;
}

// What an AC refinement MCU works on (one block).
struct RefineBand {
    jpeg_coef* block;
    const int* natural_order;
    const DerivedTable* tbl;
    int Ss, Se, p1;  // p1: 1 << Al
};

// The refinement walk position by position, as T.81 G.1.2.3 gives it: the oracle of
// refine_fast.
bool refine_checked(const HuffDecoder*, const RefineBand& band, BitReader* reader, uint32_t* eob) {
    BitReader& br = *reader;
    uint32_t& eob_run = *eob;
    const auto [block, natural_order, tbl, Ss, Se, p1] = band;
    const int m1 = -p1;
    int newnz_pos[DCTSIZE2];  // coefficients this MCU made non-zero, undone on suspension
    int num_newnz = 0;
    int k = Ss;

    // A previously non-zero coefficient gets a correction bit.
    auto correct = [&](jpeg_coef* coef) -> bool {
        if (!need_bits(&br, 1)) return false;
        if (br.get(1) && (*coef & p1) == 0) {
            *coef = static_cast<jpeg_coef>(*coef >= 0 ? *coef + p1 : *coef + m1);
        }
        return true;
    };

    if (eob_run == 0) {
        for (; k <= Se; ++k) {
            int s, r;
            const RefineSymbol sym = decode_refine_symbol(&br, tbl, p1, &s, &r, &eob_run);
            if (sym == RefineSymbol::kSuspended) goto undo;
            if (sym == RefineSymbol::kEndOfBand) break;
            // Correct non-zero coefficients; skip r zero ones, stopping at the next zero.
            do {
                jpeg_coef* coef = block + natural_order[k];
                if (*coef) {
                    if (!correct(coef)) goto undo;
                } else {
                    if (--r < 0) break;
                }
                ++k;
            } while (k <= Se);
            if (s) {
                const int pos = natural_order[k];
                block[pos] = static_cast<jpeg_coef>(s);
                newnz_pos[num_newnz++] = pos;
            }
        }
    }
    if (eob_run > 0) {
        for (; k <= Se; ++k) {
            jpeg_coef* coef = block + natural_order[k];
            if (*coef && !correct(coef)) goto undo;
        }
        --eob_run;
    }
    return true;

undo:
    while (num_newnz > 0) block[newnz_pos[--num_newnz]] = 0;
    return false;
}

// An AC refinement scan (T.81 G.1.2.3) with the walk over the block taken from the mask of its
// coefficients already nonzero: a run of r zeros with no nonzero position among them is one
// step, other runs skip zero positions by clearing bits, and only the nonzero positions
// passed are visited, each for its correction bit. The register is refilled exactly where
// refine_checked refills it, so that both read alike.
bool refine_fast(const HuffDecoder* entropy, const RefineBand& band, BitReader* reader,
                 uint32_t* eob) {
    BitReader& br = *reader;
    uint32_t& eob_run = *eob;
    const auto [block, natural_order, tbl, Ss, Se, p1] = band;
    const int m1 = -p1;
    uint64_t newnz = 0;  // natural positions this MCU made nonzero, undone on suspension
    int k = Ss;
    // By zigzag position from Ss to Se. The positions this MCU makes nonzero all lie
    // behind the walk, so the mask of the block as it comes serves to the end.
    const uint64_t nonzero =
        dectaval::zigzag_mask(entropy->dsp.nonzero_mask, natural_order, block, k, Se);

    // The correction bits of the previously nonzero coefficients at the positions of
    // `passed`, in zigzag order: a set bit adds p1 to a positive coefficient or m1 to a
    // negative one whose bit Al is still clear.
    auto correct = [&](uint64_t passed) __attribute__((always_inline)) {
        for (; passed; passed &= passed - 1) {
            if (!need_bits(&br, 1)) return false;
            jpeg_coef* coef = block + natural_order[__builtin_ctzll(passed)];
            const int c = *coef;
            const int delta = (c & p1) ? 0 : c >= 0 ? p1 : m1;
            *coef = static_cast<jpeg_coef>(c + (br.get(1) ? delta : 0));
        }
        return true;
    };

    if (eob_run == 0) {
        for (; k <= Se; ++k) {
            int s, r;
            // A code of size 1 and its bit, from the combined table where the register
            // holds them (the checked path would not refill it for them either).
            const uint32_t e = tbl->fast[br.buf >> (64 - kFastBits)];
            const int v = entry_value(e);
            if (br.bits >= kFastBits && !(e & kEntrySpecial) && unsigned(v + 1) <= 2u) {
                br.drop_entry(e);
                r = entry_run(e);
                s = v * p1;
            } else {
                const RefineSymbol sym = decode_refine_symbol(&br, tbl, p1, &s, &r, &eob_run);
                if (sym == RefineSymbol::kSuspended) goto undo;
                if (sym == RefineSymbol::kEndOfBand) break;
            }
            // Past r zero positions to the next zero one (or past Se), correcting the
            // nonzero ones on the way.
            if (((nonzero >> k) & ((uint64_t{2} << r) - 1)) == 0) {
                // No nonzero position among the next r + 1: the last of them is the one.
                k += r;
                if (k > Se) k = Se + 1;
            } else {
                const uint64_t ahead = ~uint64_t{0} << k;
                uint64_t zeros = ~nonzero & ahead;
                for (; r > 0 && zeros; --r) zeros &= zeros - 1;
                uint64_t passed = nonzero & ahead;
                if (zeros) {
                    k = __builtin_ctzll(zeros);
                    passed &= (zeros & (0 - zeros)) - 1;
                    if (k > Se) k = Se + 1;
                } else {
                    k = Se + 1;
                }
                if (!correct(passed)) goto undo;
            }
            if (s) {
                const int pos = natural_order[k];
                block[pos] = static_cast<jpeg_coef>(s);
                newnz |= uint64_t{1} << pos;
            }
        }
    }
    if (eob_run > 0) {
        if (k <= Se && !correct(nonzero & (~uint64_t{0} << k))) goto undo;
        --eob_run;
    }
    return true;

undo:
    for (; newnz; newnz &= newnz - 1) block[__builtin_ctzll(newnz)] = 0;
    return false;
}

// An AC refinement MCU around kBody(decoder, band, register, end-of-band run): the restart,
// the segment that ran out, and the register and the run stored when the body completes
// (false: suspended, every coefficient it made nonzero set back to 0).
template <bool (*kBody)(const HuffDecoder*, const RefineBand&, BitReader*, uint32_t*)>
boolean decode_mcu_AC_refine(j_decompress_ptr cinfo, jpeg_block_row* MCU_data) {
    HuffDecoder* entropy = decoder(cinfo);
    if (!restart_if_due(cinfo, entropy)) return FALSE;
    if (!entropy->insufficient_data) {
        const RefineBand band{
            *MCU_data[0], cinfo->natural_order, entropy->ac_derived_tbl, cinfo->Ss,
            cinfo->Se,    1 << cinfo->Al};
        BitReader br(cinfo, entropy->bitstate);
        uint32_t eob_run = entropy->saved.eob_run;
        if (!kBody(entropy, band, &br, &eob_run)) return FALSE;
        br.store(&entropy->bitstate);
        entropy->saved.eob_run = eob_run;
    }
    entropy->restarts_to_go--;
    return TRUE;
}

// ---- Scan set-up.

// 1 + the zigzag index of (v - 1, h - 1) in an n x n block: coefficients from there on do not
// affect an inverse DCT of that output size.
int coef_limit_for(int n, int v, int h) {
    if (n == 1) return 1;
    if (v < 1 || v > n) v = n;
    if (h < 1 || h > n) h = n;
    const int target = (v - 1) * 8 + (h - 1);
    const int* order = natural_order_for(n);
    for (int k = 0; k < n * n; ++k) {
        if (order[k] == target) return k + 1;
    }
    return n * n;
}

int block_size_of(int lim_Se) {
    switch (lim_Se) {
        case 0:
            return 1;
        case 3:
            return 2;
        case 8:
            return 3;
        case 15:
            return 4;
        case 24:
            return 5;
        case 35:
            return 6;
        case 48:
            return 7;
        default:
            return 8;
    }
}

void start_pass_huff_decoder(j_decompress_ptr cinfo) {
    HuffDecoder* entropy = decoder(cinfo);
    if (cinfo->progressive_mode) {
        start_progressive_scan(cinfo);
        const bool dc_band = cinfo->Ss == 0;
        if (dc_band) {
            entropy->pub.decode_mcu = cinfo->Ah == 0 ? decode_mcu_DC_first : decode_mcu_DC_refine;
        } else {
            entropy->pub.decode_mcu = cinfo->Ah == 0   ? decode_mcu_AC_first
                                      : g_test_checked ? decode_mcu_AC_refine<refine_checked>
                                                       : decode_mcu_AC_refine<refine_fast>;
        }
        for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
            const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
            if (dc_band) {
                if (cinfo->Ah == 0) {
                    make_d_derived_tbl(cinfo, true, comp->dc_tbl_no,
                                       &entropy->derived_tbls[comp->dc_tbl_no & 3]);
                }
            } else {
                make_d_derived_tbl(cinfo, false, comp->ac_tbl_no,
                                   &entropy->derived_tbls[comp->ac_tbl_no & 3]);
                entropy->ac_derived_tbl = entropy->derived_tbls[comp->ac_tbl_no];
            }
            entropy->saved.last_dc_val[ci] = 0;
        }
        entropy->saved.eob_run = 0;
    } else {
        if (cinfo->Ss != 0 || cinfo->Ah != 0 || cinfo->Al != 0 ||
            ((cinfo->is_baseline || cinfo->Se < DCTSIZE2) && cinfo->Se != cinfo->lim_Se)) {
            jwarn(cinfo, JWRN_NOT_SEQUENTIAL);
        }
        const bool full = cinfo->lim_Se == DCTSIZE2 - 1;
        if (g_test_checked) {
            entropy->pub.decode_mcu =
                full ? decode_mcu_seq<true, false> : decode_mcu_seq<false, false>;
        } else {
            entropy->pub.decode_mcu =
                full ? decode_mcu_seq<true, true> : decode_mcu_seq<false, true>;
        }
        for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
            const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
            make_d_derived_tbl(cinfo, true, comp->dc_tbl_no,
                               &entropy->dc_derived_tbls[comp->dc_tbl_no & 3]);
            if (cinfo->lim_Se) {
                make_d_derived_tbl(cinfo, false, comp->ac_tbl_no,
                                   &entropy->ac_derived_tbls[comp->ac_tbl_no & 3]);
            }
            entropy->saved.last_dc_val[ci] = 0;
        }
        const int n = block_size_of(cinfo->lim_Se);
        for (int blkn = 0; blkn < cinfo->blocks_in_mcu; ++blkn) {
            const jpeg_component_info* comp = cinfo->cur_comp_info[cinfo->mcu_membership[blkn]];
            entropy->dc_cur_tbls[blkn] = entropy->dc_derived_tbls[comp->dc_tbl_no];
            entropy->ac_cur_tbls[blkn] =
                cinfo->lim_Se ? entropy->ac_derived_tbls[comp->ac_tbl_no] : nullptr;
            entropy->coef_limit[blkn] =
                comp->component_needed
                    ? coef_limit_for(n, comp->DCT_v_scaled_size, comp->DCT_h_scaled_size)
                    : 0;
        }
    }
    std::memset(entropy->pub.block_extent, DCTSIZE2, sizeof entropy->pub.block_extent);
    entropy->bitstate.bits = 0;
    entropy->bitstate.buf = 0;
    entropy->insufficient_data = FALSE;
    entropy->restarts_to_go = cinfo->restart_interval;
}

}  // namespace

void jinit_huff_decoder(j_decompress_ptr cinfo) noexcept {
    auto* entropy = jalloc_small<HuffDecoder>(cinfo, JPOOL_IMAGE);
    std::memset(entropy, 0, sizeof *entropy);
    cinfo->entropy = &entropy->pub;
    entropy->pub.start_pass = start_pass_huff_decoder;
    dectaval::entropy_dsp_init(&entropy->dsp, suite::cpu_flags());
    if (cinfo->progressive_mode) jpeg_alloc_coef_bits(cinfo);
}

void jpeg_alloc_coef_bits(j_decompress_ptr cinfo) noexcept {
    cinfo->coef_bits = reinterpret_cast<int(*)[DCTSIZE2]>(cinfo->mem->alloc_small(
        as_common(cinfo), JPOOL_IMAGE, size_t(cinfo->num_components) * DCTSIZE2 * sizeof(int)));
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        for (int i = 0; i < DCTSIZE2; ++i) cinfo->coef_bits[ci][i] = -1;
    }
}

void start_progressive_scan(j_decompress_ptr cinfo) noexcept {
    bool bad;
    if (cinfo->Ss == 0) {
        bad = cinfo->Se != 0;
    } else {
        bad = cinfo->Se < cinfo->Ss || cinfo->Se > cinfo->lim_Se || cinfo->comps_in_scan != 1;
    }
    if (cinfo->Ah != 0 && cinfo->Ah - 1 != cinfo->Al) bad = true;
    if (cinfo->Al > 13) bad = true;
    if (bad) jerr(cinfo, JERR_BAD_PROGRESSION, cinfo->Ss, cinfo->Se, cinfo->Ah, cinfo->Al);

    // Progression bookkeeping: which bits of which coefficients have arrived.
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        const int cindex = cinfo->cur_comp_info[ci]->component_index;
        int* coef_bit = cinfo->coef_bits[cindex];
        if (cinfo->Ss != 0 && coef_bit[0] < 0) jwarn(cinfo, JWRN_BOGUS_PROGRESSION, cindex, 0);
        for (int coefi = cinfo->Ss; coefi <= cinfo->Se; ++coefi) {
            const int expected = coef_bit[coefi] < 0 ? 0 : coef_bit[coefi];
            if (cinfo->Ah != expected) jwarn(cinfo, JWRN_BOGUS_PROGRESSION, cindex, coefi);
            coef_bit[coefi] = cinfo->Al;
        }
    }
}

void jpeg_huff_set_test_checked(bool on) noexcept {
    g_test_checked = on;
}
