// Arithmetic entropy decoder (ITU T.81 Annex D QM-decoder with the models of F.1.4 and G.1.3):
// sequential and progressive scans, restarts, and corrupt data skipped to the next restart
// with one warning. The source must not suspend.
#include <cstring>

#include "jinternal.h"

namespace {

constexpr int kDcStatBins = 64;
constexpr int kAcStatBins = 256;
constexpr uint8_t kFixedState = 113;
constexpr int kSegmentStart = -16;  // shift_count at a segment start: two bytes are read first
constexpr int kCorrupt = -1;        // shift_count after corrupt data: MCUs are skipped

// The coder's registers. Each MCU works on a local copy, which stays in registers: the stores
// to the one-byte bins could alias the record's fields.
struct QmRegisters {
    uint32_t code_register;  // C
    uint32_t interval;       // A
    int shift_count;         // CT
};

struct ArithDecoder {
    jpeg_entropy_decoder pub;
    QmRegisters q;
    int last_dc[MAX_COMPS_IN_SCAN];  // wrapping on corrupt data
    int dc_condition[MAX_COMPS_IN_SCAN];
    uint32_t restarts_left;
    uint8_t* dc_bins[NUM_ARITH_TBLS];
    uint8_t* ac_bins[NUM_ARITH_TBLS];
    uint8_t half_bin[4];
};

ArithDecoder* decoder(j_decompress_ptr cinfo) {
    return reinterpret_cast<ArithDecoder*>(cinfo->entropy);
}

int get_byte(j_decompress_ptr cinfo) {
    jpeg_source_mgr* src = cinfo->src;
    if (src->bytes_in_buffer == 0 && !src->fill_input_buffer(cinfo)) {
        jerr(cinfo, JERR_CANT_SUSPEND);
    }
    --src->bytes_in_buffer;
    return *src->next_input_byte++;
}

// The next byte of the segment: 0xFF 0x00 is a stuffed 0xFF; a marker is left in
// unread_marker and zero bytes follow it.
int next_data_byte(j_decompress_ptr cinfo) {
    if (cinfo->unread_marker) return 0;
    int data = get_byte(cinfo);
    if (data != 0xFF) return data;
    do data = get_byte(cinfo);
    while (data == 0xFF);
    if (data == 0) return 0xFF;
    cinfo->unread_marker = data;
    return 0;
}

// Decodes one decision in bin *st.
[[gnu::always_inline]] inline int arith_decode(j_decompress_ptr cinfo, QmRegisters& q,
                                               uint8_t* st) {
    while (q.interval < 0x8000) {
        if (--q.shift_count < 0) {
            q.code_register = (q.code_register << 8) | uint32_t(next_data_byte(cinfo));
            q.shift_count += 8;
            if (q.shift_count < 0) {
                if (++q.shift_count == 0) q.interval = 0x8000;
            }
        }
        q.interval <<= 1;
    }
    const uint32_t entry = uint32_t(jpeg_aritab[*st & 0x7F]);
    const uint32_t qe = entry >> 16;
    int sv = *st;
    const uint8_t mps_next = uint8_t((sv & 0x80) ^ ((entry >> 8) & 0xFF));
    const uint8_t lps_next = uint8_t((sv & 0x80) ^ (entry & 0xFF));
    q.interval -= qe;
    const uint32_t t = q.interval << q.shift_count;
    if (q.code_register >= t) {
        q.code_register -= t;
        if (q.interval < qe) {
            *st = mps_next;
        } else {
            *st = lps_next;
            sv ^= 0x80;
        }
        q.interval = qe;
    } else if (q.interval < 0x8000) {
        if (q.interval < qe) {
            *st = lps_next;
            sv ^= 0x80;
        } else {
            *st = mps_next;
        }
    }
    return sv >> 7;
}

void corrupt(j_decompress_ptr cinfo, ArithDecoder* d) {
    jwarn(cinfo, JWRN_ARITH_BAD_CODE);
    d->q.shift_count = kCorrupt;
}

// Zeroes the statistics of the scan's components (allocating them when `allocate`).
void reset_bins(j_decompress_ptr cinfo, ArithDecoder* d, bool allocate) {
    const bool dc = !cinfo->progressive_mode || (cinfo->Ss == 0 && cinfo->Ah == 0);
    const bool ac = cinfo->progressive_mode ? cinfo->Ss != 0 : cinfo->lim_Se != 0;
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        if (dc) {
            reset_arith_bins(cinfo, d->dc_bins, comp->dc_tbl_no, kDcStatBins, allocate);
            d->last_dc[ci] = 0;
            d->dc_condition[ci] = 0;
        }
        if (ac) {
            reset_arith_bins(cinfo, d->ac_bins, comp->ac_tbl_no, kAcStatBins, allocate);
        }
    }
}

void reset_coder(j_decompress_ptr cinfo, ArithDecoder* d) {
    d->q.code_register = 0;
    d->q.interval = 0;
    d->q.shift_count = kSegmentStart;
    d->restarts_left = cinfo->restart_interval;
}

// Restart handling at the start of an MCU; false when the MCU is to be skipped.
inline bool start_mcu(j_decompress_ptr cinfo, ArithDecoder* d) {
    if (cinfo->restart_interval) {
        if (d->restarts_left == 0) {
            if (!cinfo->marker->read_restart_marker(cinfo)) jerr(cinfo, JERR_CANT_SUSPEND);
            reset_bins(cinfo, d, false);
            reset_coder(cinfo, d);
        }
        --d->restarts_left;
    }
    return d->q.shift_count != kCorrupt;
}

// A magnitude v > 0 coded as v - 1: its category decisions, the first in_first in st and the
// others from `more` on, then its bits 14 bins after the last category bin. category is the
// top power of 2 of v - 1 (0 for 0); false when it would reach 2^15 (corrupt data).
[[gnu::always_inline]] inline bool decode_magnitude(j_decompress_ptr cinfo, QmRegisters& q,
                                                    uint8_t* st, int in_first, uint8_t* more,
                                                    int* value, int* category) {
    auto bin = [&](int j) { return j < in_first ? st : more + (j - in_first); };
    int n = 0;
    while (arith_decode(cinfo, q, bin(n))) {
        if (++n == 16) return false;
    }
    const int m = n ? 1 << (n - 1) : 0;
    uint8_t* bits = bin(n) + 14;
    int v = m;
    for (int b = m >> 1; b; b >>= 1) {
        if (arith_decode(cinfo, q, bits)) v |= b;
    }
    *category = m;
    *value = v + 1;
    return true;
}

// DC difference of scan component ci; false on corrupt data.
inline bool decode_dc(j_decompress_ptr cinfo, ArithDecoder* d, QmRegisters& q, int ci, int* diff) {
    const int tbl = cinfo->cur_comp_info[ci]->dc_tbl_no;
    uint8_t* bins = d->dc_bins[tbl];
    uint8_t* st = bins + d->dc_condition[ci];
    if (arith_decode(cinfo, q, st) == 0) {
        d->dc_condition[ci] = 0;
        *diff = 0;
        return true;
    }
    const int sign = arith_decode(cinfo, q, st + 1);
    int v, m;
    if (!decode_magnitude(cinfo, q, st + 2 + sign, 1, bins + 20, &v, &m)) return false;
    if (m < arith_dc_threshold(cinfo->arith_dc_lower[tbl])) {
        d->dc_condition[ci] = 0;
    } else if (m > arith_dc_threshold(cinfo->arith_dc_upper[tbl])) {
        d->dc_condition[ci] = 12 + sign * 4;
    } else {
        d->dc_condition[ci] = 4 + sign * 4;
    }
    *diff = sign ? -v : v;
    return true;
}

// AC coefficients start..end of block in table tbl, stored shifted left by al; *last is the
// position of the last one stored (left as it was when none). False on corrupt data.
inline bool decode_ac(j_decompress_ptr cinfo, ArithDecoder* d, QmRegisters& regs, int tbl,
                      jpeg_coef* block, int start, int end, int al, int* last) {
    QmRegisters q = regs;  // a local: the stores to the bins cannot alias it
    bool ok = true;
    uint8_t* bins = d->ac_bins[tbl];
    const int* order = cinfo->natural_order;
    const int kx = cinfo->arith_ac_kx[tbl];
    for (int k = start; k <= end; ++k) {
        uint8_t* st = bins + 3 * (k - 1);
        if (arith_decode(cinfo, q, st)) break;  // end of block
        while (arith_decode(cinfo, q, st + 1) == 0) {
            st += 3;
            if (++k > end) break;
        }
        if (k > end) {
            ok = false;
            break;
        }
        const int sign = arith_decode(cinfo, q, d->half_bin);
        int v, m;
        if (!decode_magnitude(cinfo, q, st + 2, 2, bins + (k <= kx ? 189 : 217), &v, &m)) {
            ok = false;
            break;
        }
        if (sign) v = -v;
        block[order[k]] = static_cast<jpeg_coef>(uint32_t(v) << al);
        *last = k;
    }
    regs = q;
    return ok;
}

// Decodes an MCU on a local copy of the registers after the restart step; body returns false
// on corrupt data. MCUs after corrupt data are skipped unless `always`.
template <typename Body>
inline boolean run_mcu(j_decompress_ptr cinfo, bool always, Body body) {
    ArithDecoder* d = decoder(cinfo);
    if (!start_mcu(cinfo, d) && !always) return TRUE;
    QmRegisters q = d->q;
    const bool ok = body(d, q);
    d->q = q;
    if (!ok) corrupt(cinfo, d);
    return TRUE;
}

boolean decode_mcu_sequential(j_decompress_ptr cinfo, jpeg_block_row* MCU_data) {
    return run_mcu(cinfo, false, [&](ArithDecoder* d, QmRegisters& q) {
        for (int blkn = 0; blkn < cinfo->blocks_in_mcu; ++blkn) {
            jpeg_coef* block = *MCU_data[blkn];
            const int ci = cinfo->mcu_membership[blkn];
            int diff;
            if (!decode_dc(cinfo, d, q, ci, &diff)) return false;
            d->last_dc[ci] = int(uint32_t(d->last_dc[ci]) + uint32_t(diff));
            block[0] = static_cast<jpeg_coef>(d->last_dc[ci]);
            // The coefficients stored, for the inverse DCT (all of them if the data is corrupt).
            uint8_t& extent = d->pub.block_extent[blkn];
            extent = DCTSIZE2;
            int last = 0;
            if (cinfo->lim_Se && !decode_ac(cinfo, d, q, cinfo->cur_comp_info[ci]->ac_tbl_no, block,
                                            1, cinfo->lim_Se, 0, &last)) {
                return false;
            }
            extent = uint8_t(last + 1);
        }
        return true;
    });
}

boolean decode_mcu_DC_first(j_decompress_ptr cinfo, jpeg_block_row* MCU_data) {
    return run_mcu(cinfo, false, [&](ArithDecoder* d, QmRegisters& q) {
        for (int blkn = 0; blkn < cinfo->blocks_in_mcu; ++blkn) {
            const int ci = cinfo->mcu_membership[blkn];
            int diff;
            if (!decode_dc(cinfo, d, q, ci, &diff)) return false;
            d->last_dc[ci] = int(uint32_t(d->last_dc[ci]) + uint32_t(diff));
            (*MCU_data[blkn])[0] = static_cast<jpeg_coef>(uint32_t(d->last_dc[ci]) << cinfo->Al);
        }
        return true;
    });
}

boolean decode_mcu_AC_first(j_decompress_ptr cinfo, jpeg_block_row* MCU_data) {
    return run_mcu(cinfo, false, [&](ArithDecoder* d, QmRegisters& q) {
        int last;
        return decode_ac(cinfo, d, q, cinfo->cur_comp_info[0]->ac_tbl_no, *MCU_data[0], cinfo->Ss,
                         cinfo->Se, cinfo->Al, &last);
    });
}

// Decoded even after corrupt data: each block is one decision in the fixed bin.
boolean decode_mcu_DC_refine(j_decompress_ptr cinfo, jpeg_block_row* MCU_data) {
    return run_mcu(cinfo, true, [&](ArithDecoder* d, QmRegisters& q) {
        const int p1 = 1 << cinfo->Al;
        for (int blkn = 0; blkn < cinfo->blocks_in_mcu; ++blkn) {
            if (arith_decode(cinfo, q, d->half_bin)) {
                (*MCU_data[blkn])[0] = static_cast<jpeg_coef>((*MCU_data[blkn])[0] | p1);
            }
        }
        return true;
    });
}

boolean decode_mcu_AC_refine(j_decompress_ptr cinfo, jpeg_block_row* MCU_data) {
    return run_mcu(cinfo, false, [&](ArithDecoder* d, QmRegisters& q) {
        jpeg_coef* block = *MCU_data[0];
        const int* order = cinfo->natural_order;
        const int Se = cinfo->Se;
        const int p1 = 1 << cinfo->Al;
        const int m1 = -p1;
        uint8_t* bins = d->ac_bins[cinfo->cur_comp_info[0]->ac_tbl_no];
        int kex = Se;  // last position nonzero at the earlier stages
        while (kex > 0 && block[order[kex]] == 0) --kex;
        for (int k = cinfo->Ss; k <= Se; ++k) {
            uint8_t* st = bins + 3 * (k - 1);
            if (k > kex && arith_decode(cinfo, q, st)) break;  // end of band
            for (;;) {
                jpeg_coef* coef = block + order[k];
                if (*coef) {
                    if (arith_decode(cinfo, q, st + 2)) {
                        *coef = static_cast<jpeg_coef>(*coef + (*coef < 0 ? m1 : p1));
                    }
                    break;
                }
                if (arith_decode(cinfo, q, st + 1)) {
                    *coef = static_cast<jpeg_coef>(arith_decode(cinfo, q, d->half_bin) ? m1 : p1);
                    break;
                }
                st += 3;
                if (++k > Se) return false;
            }
        }
        return true;
    });
}

void start_pass(j_decompress_ptr cinfo) {
    ArithDecoder* d = decoder(cinfo);
    if (cinfo->progressive_mode) {
        start_progressive_scan(cinfo);
        if (cinfo->Ah == 0) {
            d->pub.decode_mcu = cinfo->Ss == 0 ? decode_mcu_DC_first : decode_mcu_AC_first;
        } else {
            d->pub.decode_mcu = cinfo->Ss == 0 ? decode_mcu_DC_refine : decode_mcu_AC_refine;
        }
    } else {
        if (cinfo->Ss != 0 || cinfo->Ah != 0 || cinfo->Al != 0 ||
            (cinfo->Se < DCTSIZE2 && cinfo->Se != cinfo->lim_Se)) {
            jwarn(cinfo, JWRN_NOT_SEQUENTIAL);
        }
        d->pub.decode_mcu = decode_mcu_sequential;
    }
    reset_bins(cinfo, d, true);
    reset_coder(cinfo, d);
    std::memset(d->pub.block_extent, DCTSIZE2, sizeof d->pub.block_extent);
}

}  // namespace

void jinit_arith_decoder(j_decompress_ptr cinfo) noexcept {
    auto* d = jalloc_small<ArithDecoder>(cinfo, JPOOL_IMAGE);
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    cinfo->entropy = &d->pub;
    d->pub.start_pass = start_pass;
    d->half_bin[0] = kFixedState;
    if (cinfo->progressive_mode) jpeg_alloc_coef_bits(cinfo);
}

void jpeg_arith_test_decode(j_decompress_ptr cinfo, uint8_t* bins, const uint8_t* bin, uint8_t* val,
                            size_t n) noexcept {
    auto* d = jalloc_small<ArithDecoder>(cinfo, JPOOL_IMAGE);
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->half_bin[0] = kFixedState;
    reset_coder(cinfo, d);
    for (size_t i = 0; i < n; ++i) {
        val[i] = uint8_t(arith_decode(cinfo, d->q, bin[i] == 255 ? d->half_bin : bins + bin[i]));
    }
}
