// Decompression calls of the output side: starting, scanlines, raw data and the output passes
// of buffered-image mode.
#include "jinternal.h"

namespace {

// Runs the input over the whole file (multi-scan files outside buffered-image mode and
// coefficient reading). False: suspended.
bool absorb_input(j_decompress_ptr cinfo) {
    for (;;) {
        // Called before each step, so the application hears of progress even when the step then
        // suspends.
        if (cinfo->progress) cinfo->progress->progress_monitor(as_common(cinfo));
        const int retcode = cinfo->inputctl->consume_input(cinfo);
        if (retcode == JPEG_SUSPENDED) return false;
        if (retcode == JPEG_REACHED_EOI) return true;
        // The counter moves once per completed iMCU row or new scan. If it reaches a limit of 100
        // with 40 iMCU rows in the image, the limit becomes 140 and the count does not pass it.
        if (cinfo->progress && (retcode == JPEG_ROW_COMPLETED || retcode == JPEG_REACHED_SOS)) {
            // The estimate of the input pass may be short: extend it.
            if (++cinfo->progress->pass_counter >= cinfo->progress->pass_limit) {
                cinfo->progress->pass_limit += static_cast<int32_t>(cinfo->total_imcu_rows);
            }
        }
    }
}

void report_progress(j_decompress_ptr cinfo) {
    // The progress monitor is optional, and a null pointer means that none is installed.
    if (!cinfo->progress) return;
    cinfo->progress->pass_counter = static_cast<int32_t>(cinfo->output_scanline);
    cinfo->progress->pass_limit = static_cast<int32_t>(cinfo->output_height);
    cinfo->progress->progress_monitor(as_common(cinfo));
}

// Common start of the reading calls: the state, rows left (else warning 126), progress.
bool begin_read(j_decompress_ptr cinfo, int state) {
    if (cinfo->global_state != state) jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    if (cinfo->output_scanline >= cinfo->output_height) {
        jwarn(cinfo, JWRN_TOO_MUCH_DATA);
        return false;
    }
    report_progress(cinfo);
    return true;
}

// Sets up an output pass, running a dummy pass (two-pass quantization) to its end first.
boolean output_pass_setup(j_decompress_ptr cinfo) {
    // A call repeated after suspension arrives with the state already at prescan; preparing again
    // would restart the pass and lose the lines done so far.
    if (cinfo->global_state != STATE_DECOMPRESS_PRESCAN) {
        cinfo->master->prepare_for_output_pass(cinfo);
        cinfo->output_scanline = 0;
        cinfo->global_state = STATE_DECOMPRESS_PRESCAN;
    }
    while (cinfo->master->is_dummy_pass) {
        while (cinfo->output_scanline < cinfo->output_height) {
            report_progress(cinfo);
            const uint32_t last_scanline = cinfo->output_scanline;
            // A dummy pass delivers no pixels, so there is no output buffer and the line limit is
            // 0. The scanline counter is passed directly and its movement shows whether progress
            // was made.
            cinfo->main->process_data(cinfo, nullptr, &cinfo->output_scanline, 0);
            if (cinfo->output_scanline == last_scanline) return FALSE;  // suspended
        }
        cinfo->master->finish_output_pass(cinfo);
        // Preparing again updates is_dummy_pass, which ends the outer loop once the real pass is
        // set up.
        cinfo->master->prepare_for_output_pass(cinfo);
        cinfo->output_scanline = 0;
    }
    // The state chosen here decides which reading call is accepted, jpeg_read_raw_data or
    // jpeg_read_scanlines.
    cinfo->global_state = cinfo->raw_data_out ? STATE_DECOMPRESS_RAW : STATE_DECOMPRESS_SCANNING;
    return TRUE;
}

}  // namespace

bool jpeg_absorb_input(j_decompress_ptr cinfo) noexcept {
    return absorb_input(cinfo);
}

extern "C" {

// Can be repeated after FALSE: the state remembers whether the preload or the prescan was
// interrupted, and the master setup is done on the first call alone.
DECTAVAL_EXPORT boolean jpeg_start_decompress(j_decompress_ptr cinfo) {
    if (cinfo->global_state == STATE_DECOMPRESS_READY) {
        jinit_master_decompress(cinfo);
        if (cinfo->buffered_image) {
            // No output pass begins here in buffered-image mode; jpeg_start_output starts each
            // one.
            cinfo->global_state = STATE_DECOMPRESS_BUFFERED;
            return TRUE;
        }
        cinfo->global_state = STATE_DECOMPRESS_PRELOAD;
    }
    if (cinfo->global_state == STATE_DECOMPRESS_PRELOAD) {
        // The scans of a multi-scan file add to the same coefficients, so all of them are read
        // before output. A single-scan file is read while its lines are delivered.
        if (cinfo->inputctl->has_multiple_scans && !absorb_input(cinfo)) return FALSE;
        cinfo->output_scan_number = cinfo->input_scan_number;
    } else if (cinfo->global_state != STATE_DECOMPRESS_PRESCAN) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    return output_pass_setup(cinfo);
}

// May return fewer lines than max_lines, and 0 when the source suspends, so callers loop on
// output_scanline and not on the number requested.
DECTAVAL_EXPORT uint32_t jpeg_read_scanlines(j_decompress_ptr cinfo, jpeg_sample_array scanlines,
                                             uint32_t max_lines) {
    if (!begin_read(cinfo, STATE_DECOMPRESS_SCANNING)) return 0;
    uint32_t row_ctr = 0;
    cinfo->main->process_data(cinfo, scanlines, &row_ctr, max_lines);
    cinfo->output_scanline += row_ctr;
    return row_ctr;
}

DECTAVAL_EXPORT uint32_t jpeg_read_raw_data(j_decompress_ptr cinfo, jpeg_sample_image data,
                                            uint32_t max_lines) {
    if (!begin_read(cinfo, STATE_DECOMPRESS_RAW)) return 0;
    // Exactly one iMCU row per call.
    const uint32_t lines_per_iMCU_row =
        uint32_t(cinfo->max_v_samp_factor) * uint32_t(cinfo->min_DCT_v_scaled_size);
    // With a vertical factor of 2 and a DCT size of 8 the buffer must hold 16 lines; a smaller one
    // is an error, not a partial read.
    if (max_lines < lines_per_iMCU_row) jerr(cinfo, JERR_BUFFER_SIZE);
    if (!cinfo->coef->decompress_data(cinfo, data)) return 0;
    // Counts the padding lines too: an image 20 lines high ends at 32 with 16-line rows, which is
    // why begin_read tests with >= and not for equality.
    cinfo->output_scanline += lines_per_iMCU_row;
    return lines_per_iMCU_row;
}

DECTAVAL_EXPORT boolean jpeg_start_output(j_decompress_ptr cinfo, int scan_number) {
    // Prescan is accepted so that a call which suspended in a dummy pass can be repeated.
    if (cinfo->global_state != STATE_DECOMPRESS_BUFFERED &&
        cinfo->global_state != STATE_DECOMPRESS_PRESCAN) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    if (scan_number <= 0) scan_number = 1;
    // The last scan is known once EOI is reached, so asking for scan 5 of 3 gives 3. Before EOI a
    // higher number is kept, as that scan may still arrive.
    if (cinfo->inputctl->eoi_reached && scan_number > cinfo->input_scan_number) {
        scan_number = cinfo->input_scan_number;
    }
    cinfo->output_scan_number = scan_number;
    return output_pass_setup(cinfo);
}

DECTAVAL_EXPORT boolean jpeg_finish_output(j_decompress_ptr cinfo) {
    if ((cinfo->global_state == STATE_DECOMPRESS_SCANNING ||
         cinfo->global_state == STATE_DECOMPRESS_RAW) &&
        cinfo->buffered_image) {
        // The pass need not be complete.
        cinfo->master->finish_output_pass(cinfo);
        // Set before reading on, so a repeated call after suspension does not finish the pass
        // again.
        cinfo->global_state = STATE_DECOMPRESS_BUFFERED_END;
    } else if (cinfo->global_state != STATE_DECOMPRESS_BUFFERED_END) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    // Read on to the start of the next scan (or EOI).
    while (cinfo->input_scan_number <= cinfo->output_scan_number && !cinfo->inputctl->eoi_reached) {
        // After showing scan 2, input is consumed until input_scan_number is 3 or EOI is reached;
        // if the input is already further ahead, nothing is read.
        if (cinfo->inputctl->consume_input(cinfo) == JPEG_SUSPENDED) return FALSE;
    }
    cinfo->global_state = STATE_DECOMPRESS_BUFFERED;
    return TRUE;
}

}  // extern "C"
