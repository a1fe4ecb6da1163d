// Marker writer: every byte of a datastream outside the entropy-coded segments (SOI, JFIF and
// Adobe markers, tables, frame and scan headers, LSE, caller markers, EOI). Marker output
// never suspends.
#include <initializer_list>

#include "jinternal.h"

namespace {

enum MarkerCode : int {
    M_SOF0 = 0xC0,
    M_SOF1 = 0xC1,
    M_SOF2 = 0xC2,
    M_SOF9 = 0xC9,
    M_SOF10 = 0xCA,
    M_DHT = 0xC4,
    M_DAC = 0xCC,
    M_SOI = 0xD8,
    M_EOI = 0xD9,
    M_SOS = 0xDA,
    M_DQT = 0xDB,
    M_DRI = 0xDD,
    M_APP0 = 0xE0,
    M_APP14 = 0xEE,
    M_LSE = 0xF8,
};

constexpr uint32_t kMaxMarkerData = 65533;  // the length field holds data + 2

// pub has to stay the first member: cinfo->marker points at it, and writer() casts that pointer
// back to the whole struct.
struct MarkerWriter {
    jpeg_marker_writer pub;
    uint32_t written_restart_interval;  // interval of the last DRI written
};

MarkerWriter* writer(j_compress_ptr cinfo) {
    return reinterpret_cast<MarkerWriter*>(cinfo->marker);
}

// Needs room for at least one byte on entry. The buffer is emptied as soon as it fills, not when
// the next byte comes, so that room is there again for the next call. A destination that refuses
// to empty is an error, since a half-written marker could not be resumed.
void emit_byte(j_compress_ptr cinfo, int val) {
    jpeg_destination_mgr* dest = cinfo->dest;
    *dest->next_output_byte++ = static_cast<unsigned char>(val);
    if (--dest->free_in_buffer == 0) {
        if (!dest->empty_output_buffer(cinfo)) jerr(cinfo, JERR_CANT_SUSPEND);
    }
}

void emit_marker(j_compress_ptr cinfo, int mark) {
    emit_byte(cinfo, 0xFF);
    emit_byte(cinfo, mark);
}

// High byte first, as JPEG stores its 16-bit fields: 300 goes out as 0x01, 0x2C.
void emit_2bytes(j_compress_ptr cinfo, unsigned value) {
    emit_byte(cinfo, (value >> 8) & 0xFF);
    emit_byte(cinfo, value & 0xFF);
}

// DQT for table index; returns whether the table needs 16-bit precision.
bool emit_dqt(j_compress_ptr cinfo, int index) {
    jpeg_quant_table* qtbl =
        index >= 0 && index < NUM_QUANT_TBLS ? cinfo->quant_tbl_ptrs[index] : nullptr;
    if (!qtbl) jerr(cinfo, JERR_NO_QUANT_TABLE, index);
    // The precision is worked out even for a table already sent, because write_frame_header needs
    // it to choose the SOF code. One entry above 255 switches the whole table to 16 bits.
    bool prec = false;
    for (int i = 0; i <= cinfo->lim_Se; ++i) {
        if (qtbl->quantval[cinfo->natural_order[i]] > 255) prec = true;
    }
    if (!qtbl->sent_table) {
        emit_marker(cinfo, M_DQT);
        // The length counts itself, the index byte and lim_Se + 1 entries. For lim_Se 63 that is 2
        // + 1 + 64 = 67 bytes, or 2 + 1 + 128 = 131 with 16-bit entries.
        emit_2bytes(cinfo, prec ? cinfo->lim_Se * 2 + 5 : cinfo->lim_Se + 4);
        // The high nibble holds the precision and the low nibble the table number, so 16-bit table
        // 1 is 0x11. The entries follow in zigzag order, hence the lookup through natural_order.
        emit_byte(cinfo, index + (prec ? 16 : 0));
        for (int i = 0; i <= cinfo->lim_Se; ++i) {
            const unsigned qval = qtbl->quantval[cinfo->natural_order[i]];
            if (prec) emit_byte(cinfo, qval >> 8);
            emit_byte(cinfo, qval & 0xFF);
        }
        // Components that share a table get it written once. A table whose values change needs
        // this flag cleared before it is written again.
        qtbl->sent_table = TRUE;
    }
    return prec;
}

void emit_dht(j_compress_ptr cinfo, int index, bool is_ac) {
    jpeg_huff_table* htbl = nullptr;
    if (index >= 0 && index < NUM_HUFF_TBLS) {
        htbl = is_ac ? cinfo->ac_huff_tbl_ptrs[index] : cinfo->dc_huff_tbl_ptrs[index];
    }
    // The high nibble is the table class: DC table 1 is 0x01, AC table 1 is 0x11. The error
    // message carries the same byte, so it tells the class as well as the number.
    const int index_byte = index + (is_ac ? 16 : 0);
    if (!htbl) jerr(cinfo, JERR_NO_HUFF_TABLE, index_byte);
    // Scans and components may name the same table repeatedly; it goes out only the first time
    // after its flag was cleared.
    if (htbl->sent_table) return;
    int length = 0;
    // bits[i] is the number of codes that are i bits long, so the sum is the number of symbols;
    // bits[0] is not part of the format.
    for (int i = 1; i <= 16; ++i) length += htbl->bits[i];
    // The counts come from the caller: more codes than symbols would read past huffval.
    if (length > 256) jerr(cinfo, JERR_BAD_HUFF_TABLE);
    emit_marker(cinfo, M_DHT);
    emit_2bytes(cinfo, length + 2 + 1 + 16);
    emit_byte(cinfo, index_byte);
    for (int i = 1; i <= 16; ++i) emit_byte(cinfo, htbl->bits[i]);
    for (int i = 0; i < length; ++i) emit_byte(cinfo, htbl->huffval[i]);
    htbl->sent_table = TRUE;
}

// DAC for the conditioning tables the scan's components use.
void emit_dac(j_compress_ptr cinfo) {
    bool dc_in_use[NUM_ARITH_TBLS] = {};
    bool ac_in_use[NUM_ARITH_TBLS] = {};
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        // The two tests match those in emit_sos: a DC table counts only in a first DC scan, an AC
        // table only if the scan reaches beyond coefficient 0. Components sharing a table set the
        // same flag, so it is written once.
        const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        // Table numbers come from the caller; only those of the 16 slots are counted.
        if (cinfo->Ss == 0 && cinfo->Ah == 0 && comp->dc_tbl_no >= 0 &&
            comp->dc_tbl_no < NUM_ARITH_TBLS) {
            dc_in_use[comp->dc_tbl_no] = true;
        }
        if (cinfo->Se != 0 && comp->ac_tbl_no >= 0 && comp->ac_tbl_no < NUM_ARITH_TBLS) {
            ac_in_use[comp->ac_tbl_no] = true;
        }
    }
    int length = 0;
    for (int i = 0; i < NUM_ARITH_TBLS; ++i) length += dc_in_use[i] + ac_in_use[i];
    // A DC refinement scan uses no conditioning table, and then the marker is left out altogether.
    if (length == 0) return;
    emit_marker(cinfo, M_DAC);
    emit_2bytes(cinfo, length * 2 + 2);
    for (int i = 0; i < NUM_ARITH_TBLS; ++i) {
        if (dc_in_use[i]) {
            emit_byte(cinfo, i);
            // Lower bound in the low nibble, upper bound in the high one: lower 0 and upper 1 give
            // 0x10. AC tables have the single value kx and are told apart by 16 added to the
            // index.
            emit_byte(cinfo, cinfo->arith_dc_lower[i] + (cinfo->arith_dc_upper[i] << 4));
        }
        if (ac_in_use[i]) {
            emit_byte(cinfo, i + 16);
            emit_byte(cinfo, cinfo->arith_ac_kx[i]);
        }
    }
}

void emit_dri(j_compress_ptr cinfo) {
    emit_marker(cinfo, M_DRI);
    emit_2bytes(cinfo, 4);
    emit_2bytes(cinfo, cinfo->restart_interval);
}

void emit_sof(j_compress_ptr cinfo, int code) {
    emit_marker(cinfo, code);
    // Eight fixed bytes and three for each component, so 17 for three components.
    emit_2bytes(cinfo, 3 * cinfo->num_components + 2 + 5 + 1);
    // Height and width are two-byte fields, and emit_2bytes would silently drop the higher bits.
    if (cinfo->scaled_height > 65535u || cinfo->scaled_width > 65535u) {
        jerr(cinfo, JERR_IMAGE_TOO_BIG, 65535u);
    }
    emit_byte(cinfo, cinfo->data_precision);
    emit_2bytes(cinfo, cinfo->scaled_height);
    emit_2bytes(cinfo, cinfo->scaled_width);
    emit_byte(cinfo, cinfo->num_components);
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info* comp = &cinfo->comp_info[ci];
        emit_byte(cinfo, comp->component_id);
        // Sampling factors share a byte, horizontal in the high nibble: 2 x 1 becomes 0x21.
        emit_byte(cinfo, (comp->h_samp_factor << 4) + comp->v_samp_factor);
        emit_byte(cinfo, comp->quant_tbl_no);
    }
}

void emit_sos(j_compress_ptr cinfo) {
    emit_marker(cinfo, M_SOS);
    emit_2bytes(cinfo, 2 * cinfo->comps_in_scan + 2 + 1 + 3);
    emit_byte(cinfo, cinfo->comps_in_scan);
    for (int i = 0; i < cinfo->comps_in_scan; ++i) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[i];
        // Table numbers the scan does not use are written as 0. The conditions have to agree with
        // those that choose the tables in write_scan_header and emit_dac, or the scan would name a
        // table that was not sent.
        const int td = cinfo->Ss == 0 && cinfo->Ah == 0 ? comp->dc_tbl_no : 0;
        const int ta = cinfo->Se != 0 ? comp->ac_tbl_no : 0;
        emit_byte(cinfo, comp->component_id);
        emit_byte(cinfo, (td << 4) + ta);
    }
    emit_byte(cinfo, cinfo->Ss);
    emit_byte(cinfo, cinfo->Se);
    emit_byte(cinfo, (cinfo->Ah << 4) + cinfo->Al);
}

// Inverse colour transform specification of the subtract-green transform.
void emit_lse_ict(j_compress_ptr cinfo) {
    if (cinfo->color_transform != JCT_SUBTRACT_GREEN || cinfo->num_components < 3) {
        jerr(cinfo, JERR_CONVERSION_NOTIMPL);
    }
    emit_marker(cinfo, M_LSE);
    // Fixed size: 10 bytes up to and including the flag of the first component, then 4 for its
    // factors and 5 for each of the other two.
    emit_2bytes(cinfo, 24);
    emit_byte(cinfo, 0x0D);   // ID inverse transform specification
    emit_2bytes(cinfo, 255);  // MAXTRANS
    emit_byte(cinfo, 3);      // Nt
    // Component 1 comes first because the other two are rebuilt from it: their factors below are 1
    // and 0, while its own are both 0. The order of the ids and of the factor groups has to stay
    // the same.
    emit_byte(cinfo, cinfo->comp_info[1].component_id);
    emit_byte(cinfo, cinfo->comp_info[0].component_id);
    emit_byte(cinfo, cinfo->comp_info[2].component_id);
    emit_byte(cinfo, 0x80);  // Wt: first component with flag, then two factors each
    emit_2bytes(cinfo, 0);
    emit_2bytes(cinfo, 0);
    emit_byte(cinfo, 0);
    emit_2bytes(cinfo, 1);
    emit_2bytes(cinfo, 0);
    emit_byte(cinfo, 0);
    emit_2bytes(cinfo, 1);
    emit_2bytes(cinfo, 0);
}

void emit_jfif_app0(j_compress_ptr cinfo) {
    emit_marker(cinfo, M_APP0);
    // 16 bytes in all, counting the length field and the zero that ends the identifier.
    emit_2bytes(cinfo, 2 + 4 + 1 + 2 + 1 + 2 + 2 + 1 + 1);
    for (int c : {'J', 'F', 'I', 'F', '\0'}) emit_byte(cinfo, c);
    emit_byte(cinfo, cinfo->jfif_major_version);
    emit_byte(cinfo, cinfo->jfif_minor_version);
    emit_byte(cinfo, cinfo->density_unit);
    emit_2bytes(cinfo, cinfo->x_density);
    emit_2bytes(cinfo, cinfo->y_density);
    emit_byte(cinfo, 0);  // no thumbnail
    emit_byte(cinfo, 0);
}

void emit_adobe_app14(j_compress_ptr cinfo) {
    emit_marker(cinfo, M_APP14);
    emit_2bytes(cinfo, 2 + 5 + 2 + 2 + 2 + 1);
    for (int c : {'A', 'd', 'o', 'b', 'e'}) emit_byte(cinfo, c);
    emit_2bytes(cinfo, 100);  // version
    emit_2bytes(cinfo, 0);    // flags0
    emit_2bytes(cinfo, 0);    // flags1
    // The transform byte tells a decoder whether the colours were converted: 1 for YCbCr, 2 for
    // YCCK. Other spaces, such as plain RGB or CMYK, get 0 for no transform.
    switch (cinfo->jpeg_color_space) {
        case JCS_YCbCr:
            emit_byte(cinfo, 1);
            break;
        case JCS_YCCK:
            emit_byte(cinfo, 2);
            break;
        default:
            emit_byte(cinfo, 0);
            break;
    }
}

// The check comes before any output, so a refused marker leaves no bytes behind. The caller then
// has to send exactly datalen bytes through write_marker_byte; nothing here counts them.
void write_marker_header(j_compress_ptr cinfo, int marker, uint32_t datalen) {
    if (datalen > kMaxMarkerData) jerr(cinfo, JERR_BAD_LENGTH);
    emit_marker(cinfo, marker);
    emit_2bytes(cinfo, datalen + 2);
}

void write_marker_byte(j_compress_ptr cinfo, int val) {
    emit_byte(cinfo, val);
}

void write_file_header(j_compress_ptr cinfo) {
    emit_marker(cinfo, M_SOI);
    // A decoder starts each datastream without restarts, so the first scan with a nonzero interval
    // must write a DRI.
    writer(cinfo)->written_restart_interval = 0;
    // JFIF wants its APP0 directly after SOI, so it goes ahead of the Adobe marker.
    if (cinfo->write_JFIF_header) emit_jfif_app0(cinfo);
    if (cinfo->write_Adobe_marker) emit_adobe_app14(cinfo);
}

void write_frame_header(j_compress_ptr cinfo) {
    bool prec = false;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        // The |= operator does not short-circuit, so the tables of later components are still
        // written once prec is true.
        prec |= emit_dqt(cinfo, cinfo->comp_info[ci].quant_tbl_no);
    }
    bool is_baseline;
    if (cinfo->arith_code || cinfo->progressive_mode || cinfo->data_precision != 8 ||
        cinfo->block_size != DCTSIZE) {
        is_baseline = false;
    } else {
        is_baseline = true;
        for (int ci = 0; ci < cinfo->num_components; ++ci) {
            const jpeg_component_info* comp = &cinfo->comp_info[ci];
            // Baseline allows only Huffman tables 0 and 1 of each class; a higher number makes the
            // frame extended sequential, SOF1.
            if (comp->dc_tbl_no > 1 || comp->ac_tbl_no > 1) is_baseline = false;
        }
        // The trace appears only if 16-bit tables alone cost the frame its baseline status.
        if (prec && is_baseline) {
            is_baseline = false;
            jtrace(cinfo, 0, JTRC_16BIT_TABLES);
        }
    }
    if (cinfo->arith_code) {
        emit_sof(cinfo, cinfo->progressive_mode ? M_SOF10 : M_SOF9);
    } else if (cinfo->progressive_mode) {
        emit_sof(cinfo, M_SOF2);
    } else {
        emit_sof(cinfo, is_baseline ? M_SOF0 : M_SOF1);
    }
    if (cinfo->color_transform != JCT_NONE) emit_lse_ict(cinfo);
    // A progressive datastream of another block size tells its Se before the first scan.
    if (cinfo->progressive_mode && cinfo->block_size != DCTSIZE) {
        emit_marker(cinfo, M_SOS);
        emit_2bytes(cinfo, 2 + 1 + 3);
        emit_byte(cinfo, 0);  // no components
        emit_byte(cinfo, 0);
        // For blocks of 4 x 4 this Se is 15.
        emit_byte(cinfo, cinfo->block_size * cinfo->block_size - 1);
        emit_byte(cinfo, 0);
    }
}

void write_scan_header(j_compress_ptr cinfo) {
    MarkerWriter* marker = writer(cinfo);
    if (cinfo->arith_code) {
        emit_dac(cinfo);
    } else {
        for (int i = 0; i < cinfo->comps_in_scan; ++i) {
            const jpeg_component_info* comp = cinfo->cur_comp_info[i];
            // A DC refinement scan sends raw bits and needs no table. Blocks of one sample have Se
            // 0 and so no AC table either.
            if (cinfo->Ss == 0 && cinfo->Ah == 0) emit_dht(cinfo, comp->dc_tbl_no, false);
            if (cinfo->Se) emit_dht(cinfo, comp->ac_tbl_no, true);
        }
    }
    // Scans can differ in MCUs per row and therefore in interval, so the value is compared for
    // each scan. A change back to 0 writes a DRI too, which turns restarts off.
    if (cinfo->restart_interval != marker->written_restart_interval) {
        emit_dri(cinfo);
        marker->written_restart_interval = cinfo->restart_interval;
    }
    emit_sos(cinfo);
}

void write_file_trailer(j_compress_ptr cinfo) {
    emit_marker(cinfo, M_EOI);
}

// Writes a tables-only datastream from the slots that are filled. Tables already marked as sent
// are skipped, and those written here become marked, so a later image does not repeat them.
// emit_dqt reads lim_Se and natural_order, which must be set by then.
void write_tables_only(j_compress_ptr cinfo) {
    emit_marker(cinfo, M_SOI);
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        if (cinfo->quant_tbl_ptrs[i]) emit_dqt(cinfo, i);
    }
    if (!cinfo->arith_code) {
        for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
            if (cinfo->dc_huff_tbl_ptrs[i]) emit_dht(cinfo, i, false);
            if (cinfo->ac_huff_tbl_ptrs[i]) emit_dht(cinfo, i, true);
        }
    }
    emit_marker(cinfo, M_EOI);
}

}  // namespace

void jinit_marker_writer(j_compress_ptr cinfo) noexcept {
    auto* marker = jalloc_small<MarkerWriter>(cinfo, JPOOL_IMAGE);
    cinfo->marker = &marker->pub;
    marker->pub.write_file_header = write_file_header;
    marker->pub.write_frame_header = write_frame_header;
    marker->pub.write_scan_header = write_scan_header;
    marker->pub.write_file_trailer = write_file_trailer;
    marker->pub.write_tables_only = write_tables_only;
    marker->pub.write_marker_header = write_marker_header;
    marker->pub.write_marker_byte = write_marker_byte;
    marker->written_restart_interval = 0;
}
