// Huffman entropy encoder: sequential and the four progressive scan kinds, restart markers,
// 0xFF stuffing, symbol statistics and optimal tables. Sequential MCUs are coded on copies of
// the bit register, the output position and the DC predictions, stored only when the MCU is
// complete, so a suspended MCU is coded again from its start.
#include <cstring>

#include "dsp/entropy.h"
#include "jinternal.h"
#include "suite/cpu.h"

namespace {

using dectaval::NonzeroMaskFn;

constexpr int kMaxCoefBits = 10;         // AC magnitude categories; DC differences take 11
constexpr uint32_t kMaxEobRun = 0x7FFF;  // longest end-of-band run
constexpr int kMaxCorrBits = 1000;       // buffered correction bits of AC refinement
constexpr int kMaxCodeLen = 256;         // deepest code an optimal tree of 257 leaves gets

// Output state: pending bits right-aligned in `acc` (`nbits` of them, fewer than 32 between
// symbols) and the destination position.
struct BitSink {
    uint64_t acc;
    int nbits;
    unsigned char* next;
    size_t free;
};
static_assert(std::is_trivially_destructible_v<BitSink>);

struct HuffEncoder {
    jpeg_entropy_encoder pub;
    BitSink sink;
    int last_dc[MAX_COMPS_IN_SCAN];  // DC predictions (point-transformed in progressive scans)
    uint32_t restarts_left;          // MCUs left in the restart interval
    int next_restart;                // number of the next RST marker

    huff_code_table* dc_code_tables[NUM_HUFF_TBLS];
    huff_code_table* ac_code_tables[NUM_HUFF_TBLS];
    int64_t* dc_counts[NUM_HUFF_TBLS];  // 257 counters each
    int64_t* ac_counts[NUM_HUFF_TBLS];

    // Progressive scans.
    boolean gathering;
    int ac_table;                  // AC table of the scan's single component
    uint32_t eob_run;              // blocks in the pending end-of-band run
    uint32_t pending_corrections;  // correction bits buffered for that run
    uint8_t* correction_bits;      // kMaxCorrBits entries, one bit per byte

    dectaval::EntropyDsp dsp;
};

HuffEncoder* encoder(j_compress_ptr cinfo) {
    return reinterpret_cast<HuffEncoder*>(cinfo->entropy);
}

// Magnitude category of v: the bit length of |v|. Branch-free (signs are random in coefficient
// data): |v| is (v ^ m) - m with m the sign mask, and the bit length of a is 31 - clz(2a + 1),
// which is 0 for 0.
inline int category(int v) {
    const int m = v >> 31;
    const unsigned a = static_cast<unsigned>((v ^ m) - m);
    return 31 - __builtin_clz(2 * a + 1);
}

// The extra bits of v: v itself when positive, v - 1 (the ones' complement of |v|) when not.
inline uint32_t extra_bits(int v) {
    return static_cast<uint32_t>(v + (v >> 31));
}

// ---- Byte and bit output. `can_suspend` distinguishes sequential output, where a full buffer
// that the destination cannot empty suspends the MCU, from the other passes, where it is an
// error.

// The slow paths take and give back the output state by value, so that the callers' state
// stays in registers.
struct SinkResult {
    BitSink s;
    bool ok;
};

bool dump_buffer(j_compress_ptr cinfo, BitSink* s, bool can_suspend) {
    jpeg_destination_mgr* dest = cinfo->dest;
    if (!dest->empty_output_buffer(cinfo)) {
        if (can_suspend) return false;
        jerr(cinfo, JERR_CANT_SUSPEND);
    }
    s->next = dest->next_output_byte;
    s->free = dest->free_in_buffer;
    return true;
}

inline bool put_byte(j_compress_ptr cinfo, BitSink* s, int b, bool can_suspend) {
    *s->next++ = static_cast<unsigned char>(b);
    if (--s->free == 0) return dump_buffer(cinfo, s, can_suspend);
    return true;
}

// Writes out every whole byte of the register, each 0xFF followed by a stuffed 0x00.
bool flush_whole_bytes(j_compress_ptr cinfo, BitSink* s, bool can_suspend) {
    while (s->nbits >= 8) {
        s->nbits -= 8;
        const int b = static_cast<int>(s->acc >> s->nbits) & 0xFF;
        if (!put_byte(cinfo, s, b, can_suspend)) return false;
        if (b == 0xFF && !put_byte(cinfo, s, 0, can_suspend)) return false;
    }
    return true;
}

[[gnu::noinline]] SinkResult flush_slow(j_compress_ptr cinfo, BitSink s, bool can_suspend) {
    const bool ok = flush_whole_bytes(cinfo, &s, can_suspend);
    return {s, ok};
}

// Fills the last partial byte with one-bits and writes it; then the marker FF `code` when
// code is not 0.
[[gnu::noinline]] SinkResult pad_slow(j_compress_ptr cinfo, BitSink s, int code, bool can_suspend) {
    s.acc = (s.acc << 7) | 0x7F;
    s.nbits += 7;
    bool ok = flush_whole_bytes(cinfo, &s, can_suspend);
    s.acc = 0;
    s.nbits = 0;
    if (ok && code) {
        ok = put_byte(cinfo, &s, 0xFF, can_suspend) && put_byte(cinfo, &s, code, can_suspend);
    }
    return {s, ok};
}

inline bool pad_bits(j_compress_ptr cinfo, BitSink* s, int marker, bool can_suspend) {
    const SinkResult r = pad_slow(cinfo, *s, marker, can_suspend);
    *s = r.s;
    return r.ok;
}

// Appends the low `size` bits of `value` (size at most 32). Four bytes are written when 32
// bits are pending: at once while the buffer has room for them and their stuffing.
inline bool put_bits(j_compress_ptr cinfo, BitSink* s, uint32_t value, int size, bool can_suspend) {
    s->acc = (s->acc << size) | (value & ((uint64_t{1} << size) - 1));
    s->nbits += size;
    if (s->nbits < 32) return true;
    if (s->free <= 8) {
        const SinkResult r = flush_slow(cinfo, *s, can_suspend);
        *s = r.s;
        return r.ok;
    }
    s->nbits -= 32;
    const uint32_t w = static_cast<uint32_t>(s->acc >> s->nbits);
    const uint32_t t = ~w;  // a zero byte in t is a 0xFF byte in w
    if (((t - 0x01010101u) & ~t & 0x80808080u) == 0) {
        s->next[0] = static_cast<unsigned char>(w >> 24);
        s->next[1] = static_cast<unsigned char>(w >> 16);
        s->next[2] = static_cast<unsigned char>(w >> 8);
        s->next[3] = static_cast<unsigned char>(w);
        s->next += 4;
        s->free -= 4;
        return true;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char b = static_cast<unsigned char>(w >> shift);
        *s->next++ = b;
        --s->free;
        if (b == 0xFF) {
            *s->next++ = 0;
            --s->free;
        }
    }
    return true;
}

inline bool put_code(j_compress_ptr cinfo, BitSink* s, const huff_code_table* tbl, int symbol,
                     uint32_t extra, int extra_bits, bool can_suspend) {
    const int len = tbl->length[symbol];
    if (len == 0) jerr(cinfo, JERR_HUFF_MISSING_CODE);
    const uint32_t bits = (tbl->code[symbol] << extra_bits) | (extra & ((1u << extra_bits) - 1));
    return put_bits(cinfo, s, bits, len + extra_bits, can_suspend);
}

void load_sink(j_compress_ptr cinfo, BitSink* s) {
    s->next = cinfo->dest->next_output_byte;
    s->free = cinfo->dest->free_in_buffer;
}

void store_sink(j_compress_ptr cinfo, const BitSink& s) {
    cinfo->dest->next_output_byte = s.next;
    cinfo->dest->free_in_buffer = s.free;
}

// ---- Sequential scans.

// The coders visit the coded positions of a block by the bits of its zigzag mask, each zero
// run being the gap to the previous one.
inline uint64_t zigzag_mask(j_compress_ptr cinfo, NonzeroMaskFn nonzero, const jpeg_coef* block,
                            int first, int last) {
    return dectaval::zigzag_mask(nonzero, cinfo->natural_order, block, first, last);
}

// Walks the AC coefficients of a sequential block: sym(symbol, extra bits, their count) for
// each run of 16 zeros, each nonzero coefficient and a closing end of block; stops when sym
// returns false.
template <typename Sym>
inline bool walk_ac(j_compress_ptr cinfo, NonzeroMaskFn nonzero, const jpeg_coef* block, Sym sym) {
    const int* order = cinfo->natural_order;
    uint64_t mask = zigzag_mask(cinfo, nonzero, block, 1, cinfo->lim_Se);
    int last = 0;
    while (mask) {
        const int k = __builtin_ctzll(mask);
        mask &= mask - 1;
        int run = k - last - 1;
        last = k;
        while (run > 15) {
            if (!sym(0xF0, 0, 0)) return false;
            run -= 16;
        }
        const int v = block[order[k]];
        const int nbits = category(v);
        if (nbits > kMaxCoefBits) jerr(cinfo, JERR_BAD_DCT_COEF);
        if (!sym((run << 4) + nbits, extra_bits(v), nbits)) return false;
    }
    if (last < cinfo->lim_Se) return sym(0x00, 0, 0);
    return true;
}

// Codes one block; false when the destination suspends.
bool encode_one_block(j_compress_ptr cinfo, NonzeroMaskFn nonzero, BitSink* s,
                      const jpeg_coef* block, int last_dc, const huff_code_table* dctbl,
                      const huff_code_table* actbl) {
    const int diff = block[0] - last_dc;
    const int dc_bits = category(diff);
    if (dc_bits > kMaxCoefBits + 1) jerr(cinfo, JERR_BAD_DCT_COEF);
    if (!put_code(cinfo, s, dctbl, dc_bits, extra_bits(diff), dc_bits, true)) return false;
    return walk_ac(cinfo, nonzero, block, [&](int symbol, uint32_t extra, int extra_count) {
        return put_code(cinfo, s, actbl, symbol, extra, extra_count, true);
    });
}

void advance_restart(j_compress_ptr cinfo, HuffEncoder* e) {
    if (cinfo->restart_interval) {
        if (e->restarts_left == 0) {
            e->restarts_left = cinfo->restart_interval;
            e->next_restart = (e->next_restart + 1) & 7;
        }
        --e->restarts_left;
    }
}

boolean encode_mcu_huff(j_compress_ptr cinfo, jpeg_block_row* MCU_data) {
    HuffEncoder* e = encoder(cinfo);
    BitSink s = e->sink;
    load_sink(cinfo, &s);
    int last_dc[MAX_COMPS_IN_SCAN];
    std::memcpy(last_dc, e->last_dc, sizeof last_dc);

    if (cinfo->restart_interval && e->restarts_left == 0) {
        if (!pad_bits(cinfo, &s, JPEG_RST0 + e->next_restart, true)) return FALSE;
        for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) last_dc[ci] = 0;
    }
    for (int b = 0; b < cinfo->blocks_in_mcu; ++b) {
        const int ci = cinfo->mcu_membership[b];
        const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        const jpeg_coef* block = *MCU_data[b];
        if (!encode_one_block(cinfo, e->dsp.nonzero_mask, &s, block, last_dc[ci],
                              e->dc_code_tables[comp->dc_tbl_no],
                              e->ac_code_tables[comp->ac_tbl_no])) {
            return FALSE;
        }
        last_dc[ci] = block[0];
    }

    e->sink = s;
    store_sink(cinfo, s);
    std::memcpy(e->last_dc, last_dc, sizeof last_dc);
    advance_restart(cinfo, e);
    return TRUE;
}

void gather_one_block(j_compress_ptr cinfo, NonzeroMaskFn nonzero, const jpeg_coef* block,
                      int last_dc, int64_t* dc_counts, int64_t* ac_counts) {
    const int dc_bits = category(block[0] - last_dc);
    if (dc_bits > kMaxCoefBits + 1) jerr(cinfo, JERR_BAD_DCT_COEF);
    ++dc_counts[dc_bits];
    walk_ac(cinfo, nonzero, block, [&](int symbol, uint32_t, int) {
        ++ac_counts[symbol];
        return true;
    });
}

boolean encode_mcu_gather(j_compress_ptr cinfo, jpeg_block_row* MCU_data) {
    HuffEncoder* e = encoder(cinfo);
    if (cinfo->restart_interval && e->restarts_left == 0) {
        for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) e->last_dc[ci] = 0;
    }
    for (int b = 0; b < cinfo->blocks_in_mcu; ++b) {
        const int ci = cinfo->mcu_membership[b];
        const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        const jpeg_coef* block = *MCU_data[b];
        gather_one_block(cinfo, e->dsp.nonzero_mask, block, e->last_dc[ci],
                         e->dc_counts[comp->dc_tbl_no], e->ac_counts[comp->ac_tbl_no]);
        e->last_dc[ci] = block[0];
    }
    // Only the reload matters here; the marker number is not used while gathering.
    advance_restart(cinfo, e);
    return TRUE;
}

// ---- Progressive scans: output goes straight to the destination and cannot suspend.

inline void prog_bits(j_compress_ptr cinfo, HuffEncoder* e, uint32_t value, int size) {
    if (!e->gathering) put_bits(cinfo, &e->sink, value, size, false);
}

inline void prog_symbol(j_compress_ptr cinfo, HuffEncoder* e, bool is_dc, int tblno, int symbol,
                        uint32_t extra, int extra_bits) {
    if (e->gathering) {
        ++(is_dc ? e->dc_counts : e->ac_counts)[tblno][symbol];
    } else {
        const huff_code_table* tbl = (is_dc ? e->dc_code_tables : e->ac_code_tables)[tblno];
        put_code(cinfo, &e->sink, tbl, symbol, extra, extra_bits, false);
    }
}

void emit_correction_bits(j_compress_ptr cinfo, HuffEncoder* e, const uint8_t* bits,
                          uint32_t count) {
    if (e->gathering) return;
    for (uint32_t i = 0; i < count; ++i) put_bits(cinfo, &e->sink, bits[i], 1, false);
}

// Emits the pending end-of-band run and the correction bits that wait for it.
void emit_eob_run(j_compress_ptr cinfo, HuffEncoder* e) {
    if (e->eob_run == 0) return;
    const int nbits = 31 - __builtin_clz(e->eob_run);
    if (nbits > 14) jerr(cinfo, JERR_HUFF_MISSING_CODE);
    prog_symbol(cinfo, e, false, e->ac_table, nbits << 4, e->eob_run, nbits);
    e->eob_run = 0;
    emit_correction_bits(cinfo, e, e->correction_bits, e->pending_corrections);
    e->pending_corrections = 0;
}

void prog_restart(j_compress_ptr cinfo, HuffEncoder* e) {
    emit_eob_run(cinfo, e);
    if (!e->gathering) {
        pad_bits(cinfo, &e->sink, JPEG_RST0 + e->next_restart, false);
    }
    if (cinfo->Ss == 0) {
        for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) e->last_dc[ci] = 0;
    } else {
        e->eob_run = 0;
        e->pending_corrections = 0;
    }
}

// Common frame of the progressive encoders: restart, the scan-specific body, the restart count.
template <void (*Body)(j_compress_ptr, HuffEncoder*, jpeg_block_row*)>
boolean encode_mcu_prog(j_compress_ptr cinfo, jpeg_block_row* MCU_data) {
    HuffEncoder* e = encoder(cinfo);
    load_sink(cinfo, &e->sink);
    if (cinfo->restart_interval && e->restarts_left == 0) prog_restart(cinfo, e);
    Body(cinfo, e, MCU_data);
    store_sink(cinfo, e->sink);
    advance_restart(cinfo, e);
    return TRUE;
}

void dc_first(j_compress_ptr cinfo, HuffEncoder* e, jpeg_block_row* MCU_data) {
    for (int b = 0; b < cinfo->blocks_in_mcu; ++b) {
        const int ci = cinfo->mcu_membership[b];
        const int t = (*MCU_data[b])[0] >> cinfo->Al;  // arithmetic shift
        const int diff = t - e->last_dc[ci];
        e->last_dc[ci] = t;
        const int nbits = category(diff);
        if (nbits > kMaxCoefBits + 1) jerr(cinfo, JERR_BAD_DCT_COEF);
        prog_symbol(cinfo, e, true, cinfo->cur_comp_info[ci]->dc_tbl_no, nbits, extra_bits(diff),
                    nbits);
    }
}

void dc_refine(j_compress_ptr cinfo, HuffEncoder* e, jpeg_block_row* MCU_data) {
    for (int b = 0; b < cinfo->blocks_in_mcu; ++b) {
        prog_bits(cinfo, e, static_cast<uint32_t>((*MCU_data[b])[0] >> cinfo->Al), 1);
    }
}

// Point transform of the band Ss..Se of a block: |coefficient| >> Al into mag[k] (and the value
// with its sign kept into val[k] when wanted) for the nonzero ones; returns the mask of the
// nonzero magnitudes, and in *ones that of the magnitudes 1.
inline uint64_t point_transform(j_compress_ptr cinfo, NonzeroMaskFn nonzero, const jpeg_coef* block,
                                int* mag, int* val, uint64_t* ones) {
    const int* order = cinfo->natural_order;
    const int Al = cinfo->Al;
    uint64_t coded = 0, one = 0;
    for (uint64_t m = zigzag_mask(cinfo, nonzero, block, cinfo->Ss, cinfo->Se); m; m &= m - 1) {
        const int k = __builtin_ctzll(m);
        const int v = block[order[k]];
        const int sign = v >> 31;
        const int a = ((v ^ sign) - sign) >> Al;
        mag[k] = a;
        if (val) val[k] = (a ^ sign) - sign;
        coded |= uint64_t{a != 0} << k;
        one |= uint64_t{a == 1} << k;
    }
    if (ones) *ones = one;
    return coded;
}

void ac_first(j_compress_ptr cinfo, HuffEncoder* e, jpeg_block_row* MCU_data) {
    int mag[DCTSIZE2], val[DCTSIZE2];
    uint64_t mask = point_transform(cinfo, e->dsp.nonzero_mask, *MCU_data[0], mag, val, nullptr);
    int last = cinfo->Ss - 1;
    while (mask) {
        const int k = __builtin_ctzll(mask);
        mask &= mask - 1;
        int run = k - last - 1;
        last = k;
        emit_eob_run(cinfo, e);
        while (run > 15) {
            prog_symbol(cinfo, e, false, e->ac_table, 0xF0, 0, 0);
            run -= 16;
        }
        const int nbits = category(mag[k]);
        if (nbits > kMaxCoefBits) jerr(cinfo, JERR_BAD_DCT_COEF);
        // Negative values code the ones' complement of the magnitude.
        prog_symbol(cinfo, e, false, e->ac_table, (run << 4) + nbits, extra_bits(val[k]), nbits);
    }
    if (last < cinfo->Se && ++e->eob_run == kMaxEobRun) emit_eob_run(cinfo, e);
}

void ac_refine(j_compress_ptr cinfo, HuffEncoder* e, jpeg_block_row* MCU_data) {
    const jpeg_coef* block = *MCU_data[0];
    const int* order = cinfo->natural_order;
    int mag[DCTSIZE2];
    uint64_t ones;
    uint64_t mask = point_transform(cinfo, e->dsp.nonzero_mask, block, mag, nullptr, &ones);
    // The last position that becomes nonzero in this scan (magnitude exactly 1).
    const int eob = ones ? 63 - __builtin_clzll(ones) : 0;
    // run counts the positions still zero since the last code; those already nonzero only
    // add a correction bit.
    int run = 0;
    int last = cinfo->Ss - 1;
    uint32_t nbuffered = 0;  // this block's correction bits, after those pending
    uint8_t* buffered = e->correction_bits + e->pending_corrections;
    while (mask) {
        const int k = __builtin_ctzll(mask);
        mask &= mask - 1;
        run += k - last - 1;
        last = k;
        while (run > 15 && k <= eob) {
            emit_eob_run(cinfo, e);
            prog_symbol(cinfo, e, false, e->ac_table, 0xF0, 0, 0);
            run -= 16;
            emit_correction_bits(cinfo, e, buffered, nbuffered);
            buffered = e->correction_bits;
            nbuffered = 0;
        }
        if (mag[k] > 1) {
            buffered[nbuffered++] = static_cast<uint8_t>(mag[k] & 1);
            continue;
        }
        emit_eob_run(cinfo, e);
        prog_symbol(cinfo, e, false, e->ac_table, (run << 4) + 1, block[order[k]] < 0 ? 0 : 1, 1);
        emit_correction_bits(cinfo, e, buffered, nbuffered);
        buffered = e->correction_bits;
        nbuffered = 0;
        run = 0;
    }
    run += cinfo->Se - last;
    if (run > 0 || nbuffered > 0) {
        ++e->eob_run;
        e->pending_corrections += nbuffered;
        if (e->eob_run == kMaxEobRun ||
            e->pending_corrections > static_cast<uint32_t>(kMaxCorrBits - DCTSIZE2 + 1)) {
            emit_eob_run(cinfo, e);
        }
    }
}

// ---- Passes.

void finish_pass_huff(j_compress_ptr cinfo) {
    HuffEncoder* e = encoder(cinfo);
    load_sink(cinfo, &e->sink);
    if (cinfo->progressive_mode) emit_eob_run(cinfo, e);
    pad_bits(cinfo, &e->sink, 0, false);
    store_sink(cinfo, e->sink);
}

void finish_pass_gather(j_compress_ptr cinfo) {
    HuffEncoder* e = encoder(cinfo);
    if (cinfo->progressive_mode) emit_eob_run(cinfo, e);
    bool did_dc[NUM_HUFF_TBLS] = {};
    bool did_ac[NUM_HUFF_TBLS] = {};
    // Each table of the scan once: its optimal form from the counts, into the object's slot.
    auto optimise = [&](jpeg_huff_table** slots, int64_t** counts, bool* did, int t) {
        if (did[t]) return;
        if (!slots[t]) slots[t] = jpeg_alloc_huff_table(as_common(cinfo));
        jpeg_gen_optimal_table(cinfo, slots[t], counts[t]);
        did[t] = true;
    };
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        if (cinfo->Ss == 0 && cinfo->Ah == 0) {
            optimise(cinfo->dc_huff_tbl_ptrs, e->dc_counts, did_dc, comp->dc_tbl_no);
        }
        if (cinfo->Se) optimise(cinfo->ac_huff_tbl_ptrs, e->ac_counts, did_ac, comp->ac_tbl_no);
    }
}

// Readies DC or AC table tblno: zeroed counters when gathering, else the encoding table.
void prepare_table(j_compress_ptr cinfo, HuffEncoder* e, bool is_dc, int tblno, bool gather) {
    if (gather) {
        if (tblno < 0 || tblno >= NUM_HUFF_TBLS) jerr(cinfo, JERR_NO_HUFF_TABLE, tblno);
        int64_t*& counts = (is_dc ? e->dc_counts : e->ac_counts)[tblno];
        if (!counts) counts = jalloc_small<int64_t>(cinfo, JPOOL_IMAGE, 257);
        std::memset(counts, 0, 257 * sizeof(int64_t));
    } else {
        jpeg_make_c_derived_tbl(cinfo, is_dc, tblno,
                                &(is_dc ? e->dc_code_tables : e->ac_code_tables)[tblno]);
    }
}

void start_pass_huff(j_compress_ptr cinfo, boolean gather_statistics) {
    HuffEncoder* e = encoder(cinfo);
    e->pub.finish_pass = gather_statistics ? finish_pass_gather : finish_pass_huff;
    if (cinfo->progressive_mode) {
        e->gathering = gather_statistics;
        if (cinfo->Ah == 0) {
            e->pub.encode_mcu =
                cinfo->Ss == 0 ? encode_mcu_prog<dc_first> : encode_mcu_prog<ac_first>;
        } else if (cinfo->Ss == 0) {
            e->pub.encode_mcu = encode_mcu_prog<dc_refine>;
        } else {
            e->pub.encode_mcu = encode_mcu_prog<ac_refine>;
            if (!e->correction_bits) {
                e->correction_bits = jalloc_small<uint8_t>(cinfo, JPOOL_IMAGE, kMaxCorrBits);
            }
        }
        e->ac_table = cinfo->cur_comp_info[0]->ac_tbl_no;
        e->eob_run = 0;
        e->pending_corrections = 0;
    } else {
        e->gathering = FALSE;
        e->pub.encode_mcu = gather_statistics ? encode_mcu_gather : encode_mcu_huff;
    }
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        if (cinfo->Ss == 0 && cinfo->Ah == 0) {
            prepare_table(cinfo, e, true, comp->dc_tbl_no, gather_statistics);
            e->last_dc[ci] = 0;
        }
        if (cinfo->Se) prepare_table(cinfo, e, false, comp->ac_tbl_no, gather_statistics);
    }
    e->sink.acc = 0;
    e->sink.nbits = 0;
    e->restarts_left = cinfo->restart_interval;
    e->next_restart = 0;
}

}  // namespace

void jpeg_make_c_derived_tbl(j_compress_ptr cinfo, bool is_dc, int tblno,
                             huff_code_table** pdtbl) noexcept {
    if (tblno < 0 || tblno >= NUM_HUFF_TBLS) jerr(cinfo, JERR_NO_HUFF_TABLE, tblno);
    const jpeg_huff_table* htbl =
        is_dc ? cinfo->dc_huff_tbl_ptrs[tblno] : cinfo->ac_huff_tbl_ptrs[tblno];
    if (!htbl) jerr(cinfo, JERR_NO_HUFF_TABLE, tblno);
    if (!*pdtbl) *pdtbl = jalloc_small<huff_code_table>(cinfo, JPOOL_IMAGE);
    huff_code_table* dtbl = *pdtbl;

    // Code lengths in symbol order, then the canonical codes (T.81 Figures C.1 and C.2).
    uint8_t huffsize[257];
    uint32_t huffcode[257];
    int p = 0;
    for (int len = 1; len <= 16; ++len) {
        const int count = htbl->bits[len];
        if (p + count > 256) jerr(cinfo, JERR_BAD_HUFF_TABLE);
        for (int i = 0; i < count; ++i) huffsize[p++] = static_cast<uint8_t>(len);
    }
    huffsize[p] = 0;
    const int lastp = p;
    uint32_t code = 0;
    int si = huffsize[0];
    p = 0;
    while (huffsize[p]) {
        while (huffsize[p] == si) {
            huffcode[p++] = code;
            ++code;
        }
        // A code of all one-bits is not allowed.
        if (code >= (uint32_t{1} << si)) jerr(cinfo, JERR_BAD_HUFF_TABLE);
        code <<= 1;
        ++si;
    }

    std::memset(dtbl->length, 0, sizeof dtbl->length);
    const int max_symbol = is_dc ? 15 : 255;
    for (p = 0; p < lastp; ++p) {
        const int sym = htbl->huffval[p];
        if (sym > max_symbol || dtbl->length[sym]) jerr(cinfo, JERR_BAD_HUFF_TABLE);
        dtbl->code[sym] = huffcode[p];
        dtbl->length[sym] = huffsize[p];
    }
}

void jpeg_gen_optimal_table(j_compress_ptr cinfo, jpeg_huff_table* htbl,
                            jpeg_huff_counts freq) noexcept {
    int bits[kMaxCodeLen + 1] = {};
    int codesize[257] = {};
    int others[257];
    for (int& o : others) o = -1;

    // The reserved symbol 256 keeps every real symbol off the all-ones code.
    freq[256] = 1;
    for (;;) {
        // The two smallest nonzero counts; on equal counts the larger symbol is taken. No
        // sentinel bounds the search, so merged counts of any size are compared.
        int c1 = -1;
        for (int i = 0; i <= 256; ++i) {
            if (freq[i] && (c1 < 0 || freq[i] <= freq[c1])) c1 = i;
        }
        int c2 = -1;
        for (int i = 0; i <= 256; ++i) {
            if (freq[i] && i != c1 && (c2 < 0 || freq[i] <= freq[c2])) c2 = i;
        }
        if (c2 < 0) break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        ++codesize[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++codesize[c1];
        }
        others[c1] = c2;
        ++codesize[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++codesize[c2];
        }
    }

    for (int i = 0; i <= 256; ++i) {
        if (codesize[i]) {
            if (codesize[i] > kMaxCodeLen) jerr(cinfo, JERR_HUFF_CLEN_OVERFLOW);
            ++bits[codesize[i]];
        }
    }

    // Limit the code lengths to 16 bits (T.81 Figure K.3).
    for (int i = kMaxCodeLen; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            ++bits[i - 1];
            bits[j + 1] += 2;
            --bits[j];
        }
    }
    // Take the reserved symbol out: it has the longest code.
    int i = 16;
    while (i > 0 && bits[i] == 0) --i;
    if (i > 0) --bits[i];

    htbl->bits[0] = 0;
    for (int len = 1; len <= 16; ++len) htbl->bits[len] = static_cast<uint8_t>(bits[len]);
    int p = 0;
    for (int len = 1; len <= kMaxCodeLen; ++len) {
        for (int sym = 0; sym <= 255; ++sym) {
            if (codesize[sym] == len) htbl->huffval[p++] = static_cast<uint8_t>(sym);
        }
    }
    htbl->sent_table = FALSE;
}

void jinit_huff_encoder(j_compress_ptr cinfo) noexcept {
    auto* e = jalloc_small<HuffEncoder>(cinfo, JPOOL_IMAGE);
    std::memset(static_cast<void*>(e), 0, sizeof *e);
    cinfo->entropy = &e->pub;
    e->pub.start_pass = start_pass_huff;
    dectaval::entropy_dsp_init(&e->dsp, suite::cpu_flags());
}
