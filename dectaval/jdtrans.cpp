// Coefficient access for transcoding: the whole datastream into coefficient arrays.
#include "jinternal.h"

namespace {

// Decodes a datastream as far as its coefficient arrays, with no output pass.
// jpeg_read_coefficients runs the setup here once, absorbs the input, then returns the arrays.
// Setup creates the entropy decoder and coefficient controller before the virtual arrays are
// realized, and starts input last.
void transdecode_master_selection(j_decompress_ptr cinfo) {
    cinfo->buffered_image = TRUE;  // so that jpeg_finish_decompress accepts state 210
    jpeg_core_output_dimensions(cinfo);
    if (cinfo->arith_code) {
        jinit_arith_decoder(cinfo);
    } else {
        jinit_huff_decoder(cinfo);
    }
    jinit_d_coef_controller(cinfo, true);
    cinfo->mem->realize_virt_arrays(as_common(cinfo));
    cinfo->inputctl->start_input_pass(cinfo);
    if (cinfo->progress) {
        int nscans = 1;
        if (cinfo->progressive_mode) {
            // This is an estimate for the progress limit: three components give 2 + 3 * 3 = 11
            // scans.
            nscans = 2 + 3 * cinfo->num_components;
        } else if (cinfo->inputctl->has_multiple_scans) {
            nscans = cinfo->num_components;
        }
        cinfo->progress->pass_counter = 0;
        cinfo->progress->pass_limit = static_cast<int32_t>(cinfo->total_imcu_rows) * nscans;
        cinfo->progress->completed_passes = 0;
        cinfo->progress->total_passes = 1;
    }
}

}  // namespace

extern "C" {

DECTAVAL_EXPORT jpeg_virt_barray* jpeg_read_coefficients(j_decompress_ptr cinfo) {
    if (cinfo->global_state == STATE_DECOMPRESS_READY) {
        transdecode_master_selection(cinfo);
        cinfo->global_state = STATE_DECOMPRESS_READING_COEFS;
    }
    if (cinfo->global_state == STATE_DECOMPRESS_READING_COEFS) {
        // On a null return the state stays at reading, so a repeated call skips the setup and
        // resumes absorbing where it stopped.
        if (!jpeg_absorb_input(cinfo)) return nullptr;
        cinfo->global_state = STATE_DECOMPRESS_STOPPING;
    }
    if ((cinfo->global_state == STATE_DECOMPRESS_STOPPING ||
         cinfo->global_state == STATE_DECOMPRESS_BUFFERED) &&
        cinfo->buffered_image) {
        return cinfo->coef->coef_arrays;
    }
    jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
}

}  // extern "C"
