// Compression object: creation, abort and destruction; finishing an image, caller markers and
// tables-only datastreams.
#include <cstring>

#include "jinternal.h"

namespace {

// Caller markers fit only between the start of compression and the first row.
void check_marker_state(j_compress_ptr cinfo) {
    const int state = cinfo->global_state;
    // jpeg_start_compress sets the row counter to 0 and the first accepted rows raise it, so a
    // nonzero count means image data has begun and a marker would land inside it.
    if (cinfo->input_scanline != 0 ||
        (state != STATE_COMPRESS_SCANNING && state != STATE_COMPRESS_RAW &&
         state != STATE_COMPRESS_WRITING_COEFS)) {
        jerr(cinfo, JERR_BAD_STATE, state);
    }
}

}  // namespace

extern "C" {

DECTAVAL_EXPORT void jpeg_CreateCompress(j_compress_ptr cinfo, int version, size_t structsize) {
    cinfo->mem = nullptr;  // an error exit during the checks finds nothing to free
    if (version != JPEG_LIB_VERSION) jerr(cinfo, JERR_BAD_LIB_VERSION, JPEG_LIB_VERSION, version);
    if (structsize != sizeof(jpeg_compress_struct)) {
        jerr(cinfo, JERR_BAD_STRUCT_SIZE, static_cast<int>(sizeof(jpeg_compress_struct)),
             static_cast<int>(structsize));
    }
    // The caller sets these two fields before creation, and the checks above already report
    // through err, so both are carried across the clearing of the struct.
    jpeg_error_mgr* err = cinfo->err;
    void* client_data = cinfo->client_data;
    std::memset(static_cast<void*>(cinfo), 0, sizeof(jpeg_compress_struct));
    cinfo->err = err;
    cinfo->client_data = client_data;
    cinfo->is_decompressor = FALSE;

    // Must follow the memset, which would wipe the mem pointer installed here.
    jinit_memory_mgr(as_common(cinfo));

    cinfo->progress = nullptr;
    cinfo->dest = nullptr;
    cinfo->comp_info = nullptr;
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        cinfo->quant_tbl_ptrs[i] = nullptr;
        cinfo->quant_scale_percent[i] = 100;
    }
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        cinfo->dc_huff_tbl_ptrs[i] = nullptr;
        cinfo->ac_huff_tbl_ptrs[i] = nullptr;
    }
    cinfo->block_size = DCTSIZE;
    cinfo->natural_order = jpeg_natural_order;
    // Highest zigzag index of a full block, 63 for 8x8; the sequential arithmetic encoder codes AC
    // positions 1 to lim_Se.
    cinfo->lim_Se = DCTSIZE2 - 1;
    cinfo->progression_script = nullptr;
    cinfo->input_gamma = 1.0;
    // Set last: jpeg_start_compress and jpeg_write_tables accept an object only in this state.
    cinfo->global_state = STATE_COMPRESS_START;
}

DECTAVAL_EXPORT void jpeg_destroy_compress(j_compress_ptr cinfo) {
    jpeg_destroy(as_common(cinfo));
}

DECTAVAL_EXPORT void jpeg_abort_compress(j_compress_ptr cinfo) {
    jpeg_abort(as_common(cinfo));
}

// A table whose sent_table is TRUE is left out of the output. Empty slots are skipped, so this
// works with any subset of tables defined.
DECTAVAL_EXPORT void jpeg_suppress_tables(j_compress_ptr cinfo, boolean suppress) {
    for (jpeg_quant_table* q : cinfo->quant_tbl_ptrs) {
        if (q) q->sent_table = suppress;
    }
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        if (cinfo->dc_huff_tbl_ptrs[i]) cinfo->dc_huff_tbl_ptrs[i]->sent_table = suppress;
        if (cinfo->ac_huff_tbl_ptrs[i]) cinfo->ac_huff_tbl_ptrs[i]->sent_table = suppress;
    }
}

DECTAVAL_EXPORT void jpeg_finish_compress(j_compress_ptr cinfo) {
    const int state = cinfo->global_state;
    if (state == STATE_COMPRESS_SCANNING || state == STATE_COMPRESS_RAW) {
        // Less-than rather than not-equal, because raw input counts whole iMCU rows and may
        // overshoot: height 100 in steps of 16 ends at 112.
        if (cinfo->input_scanline < cinfo->image_height) jerr(cinfo, JERR_TOO_LITTLE_DATA);
        cinfo->master->finish_pass(cinfo);
    } else if (state != STATE_COMPRESS_WRITING_COEFS) {
        jerr(cinfo, JERR_BAD_STATE, state);
    }
    // The remaining passes run from the coefficient buffer.
    while (!cinfo->master->last_pass) {
        // Each round is one complete pass over the image. With a single pass last_pass is already
        // set and the loop is skipped.
        cinfo->master->prepare_for_pass(cinfo);
        for (uint32_t row = 0; row < cinfo->total_imcu_rows; ++row) {
            if (cinfo->progress) {
                cinfo->progress->pass_counter = int32_t(row);
                cinfo->progress->pass_limit = int32_t(cinfo->total_imcu_rows);
                cinfo->progress->progress_monitor(as_common(cinfo));
            }
            // The buffer-fed coefficient routines ignore the sample argument, hence the null. A
            // suspension is fatal because this function returns no status by which the caller
            // could resume it.
            if (!cinfo->coef->compress_data(cinfo, nullptr)) jerr(cinfo, JERR_CANT_SUSPEND);
        }
        cinfo->master->finish_pass(cinfo);
    }
    // The trailer goes through the destination, so it must be written before term_destination
    // closes it; the abort then releases the image's memory and readies the object for another
    // image.
    cinfo->marker->write_file_trailer(cinfo);
    cinfo->dest->term_destination(cinfo);
    jpeg_abort(as_common(cinfo));
}

DECTAVAL_EXPORT void jpeg_write_marker(j_compress_ptr cinfo, int marker,
                                       const unsigned char* dataptr, uint32_t datalen) {
    check_marker_state(cinfo);
    cinfo->marker->write_marker_header(cinfo, marker, datalen);
    const auto write_byte = cinfo->marker->write_marker_byte;
    for (uint32_t i = 0; i < datalen; ++i) write_byte(cinfo, dataptr[i]);
}

// The length goes out with the header, so the caller must follow with exactly datalen calls of
// jpeg_write_m_byte.
DECTAVAL_EXPORT void jpeg_write_m_header(j_compress_ptr cinfo, int marker, uint32_t datalen) {
    check_marker_state(cinfo);
    cinfo->marker->write_marker_header(cinfo, marker, datalen);
}

// The state is not checked for each byte; that was done when the header was written.
DECTAVAL_EXPORT void jpeg_write_m_byte(j_compress_ptr cinfo, int val) {
    cinfo->marker->write_marker_byte(cinfo, val);
}

DECTAVAL_EXPORT void jpeg_write_tables(j_compress_ptr cinfo) {
    if (cinfo->global_state != STATE_COMPRESS_START) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    cinfo->err->reset_error_mgr(as_common(cinfo));
    cinfo->dest->init_destination(cinfo);
    jinit_marker_writer(cinfo);
    cinfo->marker->write_tables_only(cinfo);
    // No abort follows and global_state is untouched, so jpeg_start_compress can be called
    // directly afterwards.
    cinfo->dest->term_destination(cinfo);
}

}  // extern "C"
