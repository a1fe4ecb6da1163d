// Main buffer controller: holds one iMCU row of inverse-DCT output per component and hands
// it on, row group by row group, to the post-processing controller.
//
// Neither upsampler of this codec asks for context rows (the rows above and below a row
// group), so the buffer is the simple one: an iMCU row per component.
#include "jinternal.h"

namespace {

struct MainController {
    jpeg_d_main_controller pub;
    jpeg_sample_array buffer[MAX_COMPONENTS];  // one iMCU row per component
    boolean buffer_full;
    uint32_t rowgroup_ctr;
};

MainController* controller(j_decompress_ptr cinfo) {
    return reinterpret_cast<MainController*>(cinfo->main);
}

void process_data_simple_main(j_decompress_ptr cinfo, jpeg_sample_array output_buf,
                              uint32_t* out_row_ctr, uint32_t out_rows_avail) {
    MainController* m = controller(cinfo);
    if (!m->buffer_full) {
        if (!cinfo->coef->decompress_data(cinfo, m->buffer)) return;  // suspended
        m->buffer_full = TRUE;
    }
    // An iMCU row holds min_DCT_v_scaled_size row groups.
    const uint32_t rowgroups_avail = uint32_t(cinfo->min_DCT_v_scaled_size);
    cinfo->post->post_process_data(cinfo, m->buffer, &m->rowgroup_ctr, rowgroups_avail, output_buf,
                                   out_row_ctr, out_rows_avail);
    if (m->rowgroup_ctr >= rowgroups_avail) {
        m->buffer_full = FALSE;
        m->rowgroup_ctr = 0;
    }
}

// Second pass of two-pass quantization: everything comes from the post controller's image.
void process_data_crank_post(j_decompress_ptr cinfo, jpeg_sample_array output_buf,
                             uint32_t* out_row_ctr, uint32_t out_rows_avail) {
    cinfo->post->post_process_data(cinfo, nullptr, nullptr, 0, output_buf, out_row_ctr,
                                   out_rows_avail);
}

void start_pass_main(j_decompress_ptr cinfo, jpeg_buffer_mode pass_mode) {
    MainController* m = controller(cinfo);
    switch (pass_mode) {
        case BUFFER_PASS_THROUGH:
            m->pub.process_data = process_data_simple_main;
            m->buffer_full = FALSE;
            m->rowgroup_ctr = 0;
            break;
        case BUFFER_CRANK_DEST:
            m->pub.process_data = process_data_crank_post;
            break;
        default:
            jerr(cinfo, JERR_BAD_BUFFER_MODE);
    }
}

}  // namespace

void jinit_d_main_controller(j_decompress_ptr cinfo, bool need_full_buffer) noexcept {
    auto* m = jalloc_small<MainController>(cinfo, JPOOL_IMAGE);
    cinfo->main = &m->pub;
    m->pub.start_pass = start_pass_main;
    if (need_full_buffer) jerr(cinfo, JERR_BAD_BUFFER_MODE);
    if (cinfo->upsample->need_context_rows) jerr(cinfo, JERR_NOTIMPL);
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info* comp = &cinfo->comp_info[ci];
        const int rgroup = comp->v_samp_factor * comp->DCT_v_scaled_size /
                           cinfo->min_DCT_v_scaled_size;  // rows per row group
        m->buffer[ci] =
            cinfo->mem->alloc_sarray(as_common(cinfo), JPOOL_IMAGE,
                                     comp->width_in_blocks * uint32_t(comp->DCT_h_scaled_size),
                                     uint32_t(rgroup * cinfo->min_DCT_v_scaled_size));
    }
}
