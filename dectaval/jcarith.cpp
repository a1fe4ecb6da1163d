// Arithmetic entropy encoder (ITU T.81 Annex D QM-coder with the models of F.1.4 and G.1.3):
// sequential and progressive scans, carries held back over 0xFF and zero bytes, segment
// termination and restarts.
#include <cstring>

#include "jinternal.h"

namespace {

constexpr int kDcStatBins = 64;
constexpr int kAcStatBins = 256;
constexpr uint8_t kFixedState = 113;

struct ArithEncoder {
    jpeg_entropy_encoder pub;
    uint32_t code_register;  // C
    uint32_t interval;       // A
    int stacked_ff;          // 0xFF bytes held back
    int stacked_zeros;       // 0x00 bytes held back
    int shift_count;         // CT
    int held_byte;           // byte waiting for a possible carry, -1 none
    int last_dc[MAX_COMPS_IN_SCAN];
    int dc_condition[MAX_COMPS_IN_SCAN];  // 0, 4, 8, 12 or 16
    uint32_t restarts_left;
    int next_restart;
    uint8_t* dc_bins[NUM_ARITH_TBLS];
    uint8_t* ac_bins[NUM_ARITH_TBLS];
    uint8_t half_bin[4];  // [0] in the fixed state: AC signs and refinement bits
};

ArithEncoder* encoder(j_compress_ptr cinfo) {
    return reinterpret_cast<ArithEncoder*>(cinfo->entropy);
}

void emit_byte(j_compress_ptr cinfo, int val) {
    jpeg_destination_mgr* dest = cinfo->dest;
    *dest->next_output_byte++ = static_cast<unsigned char>(val);
    if (--dest->free_in_buffer == 0 && !dest->empty_output_buffer(cinfo)) {
        jerr(cinfo, JERR_CANT_SUSPEND);
    }
}

void emit_stacked_zeros(j_compress_ptr cinfo, ArithEncoder* e) {
    for (; e->stacked_zeros > 0; --e->stacked_zeros) emit_byte(cinfo, 0x00);
}

// A byte that 0xFF stuffing may follow.
void emit_stuffed(j_compress_ptr cinfo, int val) {
    emit_byte(cinfo, val);
    if (val == 0xFF) emit_byte(cinfo, 0x00);
}

// The held byte plus a carry into it; the held-back 0xFF bytes become zeros.
void flush_with_carry(j_compress_ptr cinfo, ArithEncoder* e) {
    if (e->held_byte >= 0) {
        emit_stacked_zeros(cinfo, e);
        emit_stuffed(cinfo, e->held_byte + 1);
    }
    e->stacked_zeros += e->stacked_ff;
    e->stacked_ff = 0;
}

// The held byte without a carry, zeros still held back, then the held-back 0xFF bytes.
void flush_without_carry(j_compress_ptr cinfo, ArithEncoder* e) {
    if (e->held_byte == 0) {
        ++e->stacked_zeros;
    } else if (e->held_byte > 0) {
        emit_stacked_zeros(cinfo, e);
        emit_byte(cinfo, e->held_byte);
    }
    if (e->stacked_ff > 0) {
        emit_stacked_zeros(cinfo, e);
        for (; e->stacked_ff > 0; --e->stacked_ff) {
            emit_byte(cinfo, 0xFF);
            emit_byte(cinfo, 0x00);
        }
    }
}

// Byte-out of the renormalisation: the top byte of C with its carry.
void byte_out(j_compress_ptr cinfo, ArithEncoder* e) {
    const uint32_t t = e->code_register >> 19;
    if (t > 0xFF) {
        flush_with_carry(cinfo, e);
        e->held_byte = int(t & 0xFF);
    } else if (t == 0xFF) {
        ++e->stacked_ff;
    } else {
        flush_without_carry(cinfo, e);
        e->held_byte = int(t);
    }
    e->code_register &= 0x7FFFF;
    e->shift_count += 8;
}

// Codes decision val (0 or 1) in bin *st.
inline void arith_encode(j_compress_ptr cinfo, ArithEncoder* e, uint8_t* st, int val) {
    const uint32_t entry = uint32_t(jpeg_aritab[*st & 0x7F]);
    const uint32_t qe = entry >> 16;
    e->interval -= qe;
    if (val != (*st >> 7)) {
        if (e->interval >= qe) {
            e->code_register += e->interval;
            e->interval = qe;
        }
        *st = uint8_t((*st & 0x80) ^ (entry & 0xFF));
    } else {
        if (e->interval >= 0x8000) return;
        if (e->interval < qe) {
            e->code_register += e->interval;
            e->interval = qe;
        }
        *st = uint8_t((*st & 0x80) ^ ((entry >> 8) & 0xFF));
    }
    do {
        e->interval <<= 1;
        e->code_register <<= 1;
        if (--e->shift_count == 0) byte_out(cinfo, e);
    } while (e->interval < 0x8000);
}

// Flushes the code register at the end of a segment: the fewest bytes that identify it, with
// trailing zero bytes left out.
void finish_pass(j_compress_ptr cinfo) {
    ArithEncoder* e = encoder(cinfo);
    const uint32_t t = (e->interval - 1 + e->code_register) & 0xFFFF0000;
    e->code_register = t < e->code_register ? t + 0x8000 : t;
    e->code_register <<= e->shift_count;
    if (e->code_register & 0xF8000000) {
        flush_with_carry(cinfo, e);
    } else {
        flush_without_carry(cinfo, e);
    }
    if (e->code_register & 0x07FFF800) {
        emit_stacked_zeros(cinfo, e);
        emit_stuffed(cinfo, int((e->code_register >> 19) & 0xFF));
        if (e->code_register & 0x7F800) emit_stuffed(cinfo, int((e->code_register >> 11) & 0xFF));
    }
}

void reset_coder(ArithEncoder* e) {
    e->code_register = 0;
    e->interval = 0x10000;
    e->stacked_ff = 0;
    e->stacked_zeros = 0;
    e->shift_count = 11;
    e->held_byte = -1;
}

// Zeroes the statistics of the scan's components (allocating them when `allocate`).
void reset_bins(j_compress_ptr cinfo, ArithEncoder* e, bool allocate) {
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        if (cinfo->Ss == 0 && cinfo->Ah == 0) {
            reset_arith_bins(cinfo, e->dc_bins, comp->dc_tbl_no, kDcStatBins, allocate);
            e->last_dc[ci] = 0;
            e->dc_condition[ci] = 0;
        }
        if (cinfo->Se) {
            reset_arith_bins(cinfo, e->ac_bins, comp->ac_tbl_no, kAcStatBins, allocate);
        }
    }
}

// Restart handling at the start of an MCU.
inline void restart_if_due(j_compress_ptr cinfo, ArithEncoder* e) {
    if (!cinfo->restart_interval) return;
    if (e->restarts_left == 0) {
        finish_pass(cinfo);
        emit_byte(cinfo, 0xFF);
        emit_byte(cinfo, JPEG_RST0 + e->next_restart);
        reset_bins(cinfo, e, false);
        reset_coder(e);
        e->restarts_left = cinfo->restart_interval;
        e->next_restart = (e->next_restart + 1) & 7;
    }
    --e->restarts_left;
}

// Magnitude v > 0 as v - 1: its category (1 for each of its bits, then 0), the first
// in_first decisions in st and the others from `more` on, then its bits below the top one 14
// bins after the last category bin. Returns the category, the top power of 2 of v - 1 (0 for
// 0).
inline int encode_magnitude(j_compress_ptr cinfo, ArithEncoder* e, uint8_t* st, int in_first,
                            uint8_t* more, int v) {
    v -= 1;
    int n = 0;
    for (int t = v; t; t >>= 1) ++n;
    auto bin = [&](int j) { return j < in_first ? st : more + (j - in_first); };
    for (int j = 0; j < n; ++j) arith_encode(cinfo, e, bin(j), 1);
    arith_encode(cinfo, e, bin(n), 0);
    const int m = n ? 1 << (n - 1) : 0;
    uint8_t* bits = bin(n) + 14;
    for (int b = m >> 1; b; b >>= 1) arith_encode(cinfo, e, bits, (v & b) ? 1 : 0);
    return m;
}

// DC value of scan component ci (F.1.4.1).
inline void encode_dc(j_compress_ptr cinfo, ArithEncoder* e, int ci, int value) {
    const int tbl = cinfo->cur_comp_info[ci]->dc_tbl_no;
    uint8_t* bins = e->dc_bins[tbl];
    uint8_t* st = bins + e->dc_condition[ci];
    int v = value - e->last_dc[ci];
    if (v == 0) {
        arith_encode(cinfo, e, st, 0);
        e->dc_condition[ci] = 0;
        return;
    }
    e->last_dc[ci] = value;
    arith_encode(cinfo, e, st, 1);
    int cond;
    if (v > 0) {
        arith_encode(cinfo, e, st + 1, 0);
        st += 2;
        cond = 4;
    } else {
        v = -v;
        arith_encode(cinfo, e, st + 1, 1);
        st += 3;
        cond = 8;
    }
    const int m = encode_magnitude(cinfo, e, st, 1, bins + 20, v);
    if (m < arith_dc_threshold(cinfo->arith_dc_lower[tbl])) {
        cond = 0;
    } else if (m > arith_dc_threshold(cinfo->arith_dc_upper[tbl])) {
        cond += 8;
    }
    e->dc_condition[ci] = cond;
}

// AC values coef[k] for k = start..end (F.1.4.2): values already transformed into zigzag
// order.
inline void encode_ac(j_compress_ptr cinfo, ArithEncoder* e, int tbl, const int* coef, int start,
                      int end) {
    uint8_t* bins = e->ac_bins[tbl];
    int ke = end;
    while (ke >= start && coef[ke] == 0) --ke;
    int k = start;
    for (; k <= ke; ++k) {
        uint8_t* st = bins + 3 * (k - 1);
        arith_encode(cinfo, e, st, 0);
        int v;
        while ((v = coef[k]) == 0) {
            arith_encode(cinfo, e, st + 1, 0);
            st += 3;
            ++k;
        }
        arith_encode(cinfo, e, st + 1, 1);
        if (v > 0) {
            arith_encode(cinfo, e, e->half_bin, 0);
        } else {
            v = -v;
            arith_encode(cinfo, e, e->half_bin, 1);
        }
        // Both first category decisions in SP, the further ones in the shared bins.
        encode_magnitude(cinfo, e, st + 2, 2, bins + (k <= cinfo->arith_ac_kx[tbl] ? 189 : 217), v);
    }
    if (k <= end) arith_encode(cinfo, e, bins + 3 * (k - 1), 1);
}

inline int magnitude_shifted(int v, int al) {
    return v >= 0 ? v >> al : -((-v) >> al);
}

boolean encode_mcu_sequential(j_compress_ptr cinfo, jpeg_block_row* MCU_data) {
    ArithEncoder* e = encoder(cinfo);
    restart_if_due(cinfo, e);
    const int* order = cinfo->natural_order;
    const int lim = cinfo->lim_Se;
    for (int blkn = 0; blkn < cinfo->blocks_in_mcu; ++blkn) {
        const jpeg_coef* block = *MCU_data[blkn];
        const int ci = cinfo->mcu_membership[blkn];
        encode_dc(cinfo, e, ci, block[0]);
        if (lim) {
            int coef[DCTSIZE2];
            for (int k = 1; k <= lim; ++k) coef[k] = block[order[k]];
            encode_ac(cinfo, e, cinfo->cur_comp_info[ci]->ac_tbl_no, coef, 1, lim);
        }
    }
    return TRUE;
}

boolean encode_mcu_DC_first(j_compress_ptr cinfo, jpeg_block_row* MCU_data) {
    ArithEncoder* e = encoder(cinfo);
    restart_if_due(cinfo, e);
    for (int blkn = 0; blkn < cinfo->blocks_in_mcu; ++blkn) {
        const int value = (*MCU_data[blkn])[0] >> cinfo->Al;  // arithmetic shift
        encode_dc(cinfo, e, cinfo->mcu_membership[blkn], value);
    }
    return TRUE;
}

boolean encode_mcu_AC_first(j_compress_ptr cinfo, jpeg_block_row* MCU_data) {
    ArithEncoder* e = encoder(cinfo);
    restart_if_due(cinfo, e);
    const jpeg_coef* block = *MCU_data[0];
    const int* order = cinfo->natural_order;
    int coef[DCTSIZE2];
    for (int k = cinfo->Ss; k <= cinfo->Se; ++k) {
        coef[k] = magnitude_shifted(block[order[k]], cinfo->Al);
    }
    encode_ac(cinfo, e, cinfo->cur_comp_info[0]->ac_tbl_no, coef, cinfo->Ss, cinfo->Se);
    return TRUE;
}

boolean encode_mcu_DC_refine(j_compress_ptr cinfo, jpeg_block_row* MCU_data) {
    ArithEncoder* e = encoder(cinfo);
    restart_if_due(cinfo, e);
    for (int blkn = 0; blkn < cinfo->blocks_in_mcu; ++blkn) {
        arith_encode(cinfo, e, e->half_bin, ((*MCU_data[blkn])[0] >> cinfo->Al) & 1);
    }
    return TRUE;
}

// Successive-approximation refinement of a band (G.1.3.3).
boolean encode_mcu_AC_refine(j_compress_ptr cinfo, jpeg_block_row* MCU_data) {
    ArithEncoder* e = encoder(cinfo);
    restart_if_due(cinfo, e);
    const jpeg_coef* block = *MCU_data[0];
    const int* order = cinfo->natural_order;
    const int Ss = cinfo->Ss, Se = cinfo->Se, Al = cinfo->Al, Ah = cinfo->Ah;
    int mag[DCTSIZE2];  // magnitudes shifted by Al
    int ke = Ss - 1;    // last position nonzero at this stage
    int kex = Ss - 1;   // last position nonzero at the earlier stages
    for (int k = Ss; k <= Se; ++k) {
        const int v = block[order[k]];
        const int a = v < 0 ? -v : v;
        mag[k] = a >> Al;
        if (mag[k]) ke = k;
        if (a >> Ah) kex = k;
    }
    uint8_t* bins = e->ac_bins[cinfo->cur_comp_info[0]->ac_tbl_no];
    int k = Ss;
    for (; k <= ke; ++k) {
        uint8_t* st = bins + 3 * (k - 1);
        // Up to the earlier end of block the decoder knows more coefficients follow.
        if (k > kex) arith_encode(cinfo, e, st, 0);
        while (mag[k] == 0) {
            arith_encode(cinfo, e, st + 1, 0);
            st += 3;
            ++k;
        }
        if (mag[k] > 1) {
            arith_encode(cinfo, e, st + 2, mag[k] & 1);
        } else {
            arith_encode(cinfo, e, st + 1, 1);
            arith_encode(cinfo, e, e->half_bin, block[order[k]] < 0 ? 1 : 0);
        }
    }
    if (k <= Se) arith_encode(cinfo, e, bins + 3 * (k - 1), 1);
    return TRUE;
}

void start_pass(j_compress_ptr cinfo, boolean gather_statistics) {
    ArithEncoder* e = encoder(cinfo);
    if (gather_statistics) jerr(cinfo, JERR_NOT_COMPILED);
    if (cinfo->progressive_mode) {
        if (cinfo->Ah == 0) {
            e->pub.encode_mcu = cinfo->Ss == 0 ? encode_mcu_DC_first : encode_mcu_AC_first;
        } else {
            e->pub.encode_mcu = cinfo->Ss == 0 ? encode_mcu_DC_refine : encode_mcu_AC_refine;
        }
    } else {
        e->pub.encode_mcu = encode_mcu_sequential;
    }
    reset_bins(cinfo, e, true);
    reset_coder(e);
    e->restarts_left = cinfo->restart_interval;
    e->next_restart = 0;
}

}  // namespace

void jinit_arith_encoder(j_compress_ptr cinfo) noexcept {
    auto* e = jalloc_small<ArithEncoder>(cinfo, JPOOL_IMAGE);
    std::memset(static_cast<void*>(e), 0, sizeof *e);
    cinfo->entropy = &e->pub;
    e->pub.start_pass = start_pass;
    e->pub.finish_pass = finish_pass;
    e->half_bin[0] = kFixedState;
}

void jpeg_arith_test_encode(j_compress_ptr cinfo, uint8_t* bins, const uint8_t* bin,
                            const uint8_t* val, size_t n) noexcept {
    jinit_arith_encoder(cinfo);
    ArithEncoder* e = encoder(cinfo);
    reset_coder(e);
    for (size_t i = 0; i < n; ++i) {
        arith_encode(cinfo, e, bin[i] == 255 ? e->half_bin : bins + bin[i], val[i]);
    }
    finish_pass(cinfo);
}
