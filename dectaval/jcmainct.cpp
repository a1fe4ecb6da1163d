// Compression main controller: collects one iMCU row of downsampled data per component and
// hands it to the coefficient controller; a suspended destination holds back the last row.
#include <cstring>

#include "jinternal.h"

namespace {

jpeg_c_main_controller* main_of(j_compress_ptr cinfo) {
    return cinfo->main;
}

// Each turn of the loop fills the strips with one iMCU row and compresses it, so a call takes as
// many iMCU rows as its input covers. The progress is kept in m, so a call may also end in the
// middle of an iMCU row and the next one goes on from there. Once total_imcu_rows are done,
// further input rows stay uncounted.
void process_data(j_compress_ptr cinfo, jpeg_sample_array input_buf, uint32_t* in_row_ctr,
                  uint32_t in_rows_avail) {
    jpeg_c_main_controller* m = main_of(cinfo);
    const uint32_t groups = uint32_t(cinfo->min_DCT_v_scaled_size);
    while (m->imcu_row < cinfo->total_imcu_rows) {
        if (m->groups_collected < groups) {
            cinfo->prep->pre_process_data(cinfo, input_buf, in_row_ctr, in_rows_avail, m->strips,
                                          &m->groups_collected, groups);
        }
        if (m->groups_collected != groups) return;  // more input needed
        if (!cinfo->coef->compress_data(cinfo, m->strips)) {
            // The caller sees its last row as not consumed and calls again.
            if (!m->row_held_back) {
                // With 10 of 10 rows taken, the counter goes back to 9. The flag keeps repeated
                // failures from lowering it again.
                --*in_row_ctr;
                m->row_held_back = TRUE;
            }
            return;
        }
        // The retry found the strips still full and read no input, so the row given back is
        // counted here.
        if (m->row_held_back) {
            ++*in_row_ctr;
            m->row_held_back = FALSE;
        }
        m->groups_collected = 0;
        ++m->imcu_row;
    }
}

void start_pass_main(j_compress_ptr cinfo, jpeg_buffer_mode pass_mode) {
    jpeg_c_main_controller* m = main_of(cinfo);
    if (cinfo->raw_data_in) return;
    m->imcu_row = 0;
    m->groups_collected = 0;
    m->row_held_back = FALSE;
    m->mode = pass_mode;
    if (raw_enum(pass_mode) != BUFFER_PASS_THROUGH) jerr(cinfo, JERR_BAD_BUFFER_MODE);
    m->process_data = process_data;
}

}  // namespace

void jinit_c_main_controller(j_compress_ptr cinfo, bool need_full_buffer) noexcept {
    auto* m = jalloc_small<jpeg_c_main_controller>(cinfo, JPOOL_IMAGE);
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    cinfo->main = m;
    // Set before the raw-data exit because prepare_for_pass calls start_pass for raw input too.
    // process_data then stays null from the memset.
    m->start_pass = start_pass_main;
    if (cinfo->raw_data_in) return;
    if (need_full_buffer) jerr(cinfo, JERR_BAD_BUFFER_MODE);
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info* comp = &cinfo->comp_info[ci];
        // Rows are allocated in whole blocks: 7 blocks of 16 samples give 112 columns even if the
        // component is only 100 wide.
        m->strips[ci] =
            cinfo->mem->alloc_sarray(as_common(cinfo), JPOOL_IMAGE,
                                     comp->width_in_blocks * uint32_t(comp->DCT_h_scaled_size),
                                     uint32_t(comp->v_samp_factor * comp->DCT_v_scaled_size));
    }
}
