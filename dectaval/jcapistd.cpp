// Compression calls of one image: starting, and feeding scanlines or raw downsampled planes.
#include "jinternal.h"

namespace {

// Progress of the input pass, then the frame and scan headers before the first data.
void before_data(j_compress_ptr cinfo) {
    if (cinfo->progress) {
        cinfo->progress->pass_counter = int32_t(cinfo->input_scanline);
        cinfo->progress->pass_limit = int32_t(cinfo->image_height);
        cinfo->progress->progress_monitor(as_common(cinfo));
    }
    // Deferred from jpeg_start_compress to the first data call, which leaves room for caller
    // markers ahead of the frame header.
    if (cinfo->master->needs_pass_startup) cinfo->master->pass_startup(cinfo);
}

}  // namespace

extern "C" {

DECTAVAL_EXPORT void jpeg_start_compress(j_compress_ptr cinfo, boolean write_all_tables) {
    if (cinfo->global_state != STATE_COMPRESS_START) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    // Clears the sent marks so that every defined table is written again, giving a datastream that
    // stands alone.
    if (write_all_tables) jpeg_suppress_tables(cinfo, FALSE);
    cinfo->err->reset_error_mgr(as_common(cinfo));
    cinfo->dest->init_destination(cinfo);
    jinit_compress_master(cinfo);
    cinfo->master->prepare_for_pass(cinfo);
    cinfo->input_scanline = 0;
    // The state picks the one write function that will accept data: jpeg_write_raw_data or
    // jpeg_write_scanlines.
    cinfo->global_state = cinfo->raw_data_in ? STATE_COMPRESS_RAW : STATE_COMPRESS_SCANNING;
}

DECTAVAL_EXPORT uint32_t jpeg_write_scanlines(j_compress_ptr cinfo, jpeg_sample_array scanlines,
                                              uint32_t num_lines) {
    if (cinfo->global_state != STATE_COMPRESS_SCANNING) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    // Only a warning: the clamp below then leaves no rows and the call consumes nothing.
    if (cinfo->input_scanline >= cinfo->image_height) jwarn(cinfo, JWRN_TOO_MUCH_DATA);
    before_data(cinfo);
    const uint32_t rows_left = cinfo->image_height - cinfo->input_scanline;
    // With height 100 and 96 rows written, a request for 16 is cut to 4.
    if (num_lines > rows_left) num_lines = rows_left;
    uint32_t row_ctr = 0;
    cinfo->main->process_data(cinfo, scanlines, &row_ctr, num_lines);
    cinfo->input_scanline += row_ctr;
    // May be fewer than asked for when the destination suspends; the caller passes the remaining
    // rows again.
    return row_ctr;
}

DECTAVAL_EXPORT uint32_t jpeg_write_raw_data(j_compress_ptr cinfo, jpeg_sample_image data,
                                             uint32_t num_lines) {
    if (cinfo->global_state != STATE_COMPRESS_RAW) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    if (cinfo->input_scanline >= cinfo->image_height) {
        jwarn(cinfo, JWRN_TOO_MUCH_DATA);
        return 0;
    }
    before_data(cinfo);
    // One iMCU row: each plane holds v_samp_factor x DCT_v_scaled_size rows of it.
    const uint32_t imcu_rows =
        uint32_t(cinfo->max_v_samp_factor) * uint32_t(cinfo->min_DCT_v_scaled_size);
    // With a sampling factor of 2 and a scaled size of 8 at least 16 lines are required. Exactly
    // one iMCU row is taken per call, however many more are offered.
    if (num_lines < imcu_rows) jerr(cinfo, JERR_BUFFER_SIZE);
    // On suspension the row counter stays put and the coefficient controller remembers its MCU, so
    // the caller must pass the same iMCU row again.
    if (!cinfo->coef->compress_data(cinfo, data)) return 0;
    cinfo->input_scanline += imcu_rows;
    return imcu_rows;
}

}  // extern "C"
