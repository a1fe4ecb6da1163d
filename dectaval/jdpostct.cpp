// Post-processing controller: between upsampling/colour conversion and colour quantization.
// Without quantization the upsampler writes the caller's rows directly.
#include "jinternal.h"

namespace {

// Passes rows from the upsampler to the colour quantizer in strips. start_pass_dpost installs the
// row function for the pass: one-pass quantization reuses a single strip, while two-pass
// quantization first stores the whole image as statistics are gathered, then reads it back to emit
// rows. starting_row and next_row hold the position between calls, so in the two-pass functions a
// strip may be filled or emitted over several calls. If colours are not quantized, the upsampler's
// own function is installed and no buffer is made.
struct PostController {
    // Must stay the first member, since controller casts cinfo->post back to the whole struct.
    jpeg_d_post_controller pub;
    jpeg_virt_sarray whole_image;  // full image for two-pass quantization, else null
    jpeg_sample_array buffer;      // the current strip
    uint32_t strip_height;         // rows per strip: max_v_samp_factor
    uint32_t starting_row;         // first image row of the current strip (two-pass)
    uint32_t next_row;             // next row within the strip to fill or emit
};

PostController* controller(j_decompress_ptr cinfo) {
    return reinterpret_cast<PostController*>(cinfo->post);
}

// One pass with quantization: a strip is upsampled, then quantized into the output.
void post_process_1pass(j_decompress_ptr cinfo, jpeg_sample_image input_buf,
                        uint32_t* in_row_group_ctr, uint32_t in_row_groups_avail,
                        jpeg_sample_array output_buf, uint32_t* out_row_ctr,
                        uint32_t out_rows_avail) {
    PostController* post = controller(cinfo);
    // Rows are limited to what the caller can still take, because nothing is held over here: each
    // row upsampled into the strip is quantized and emitted in the same call.
    uint32_t max_rows = out_rows_avail - *out_row_ctr;
    if (max_rows > post->strip_height) max_rows = post->strip_height;
    uint32_t num_rows = 0;
    cinfo->upsample->upsample(cinfo, input_buf, in_row_group_ctr, in_row_groups_avail, post->buffer,
                              &num_rows, max_rows);
    cinfo->cquantize->color_quantize(cinfo, post->buffer, output_buf + *out_row_ctr, int(num_rows));
    *out_row_ctr += num_rows;
}

// First pass of two-pass quantization: the image is stored, the quantizer gathers
// statistics, no rows are emitted (the counter still advances).
void post_process_prepass(j_decompress_ptr cinfo, jpeg_sample_image input_buf,
                          uint32_t* in_row_group_ctr, uint32_t in_row_groups_avail,
                          jpeg_sample_array, uint32_t* out_row_ctr, uint32_t) {
    PostController* post = controller(cinfo);
    // A new strip is fetched only when the last one is complete; in between, buffer keeps pointing
    // at the partly filled strip. TRUE asks for write access.
    if (post->next_row == 0) {
        post->buffer = cinfo->mem->access_virt_sarray(as_common(cinfo), post->whole_image,
                                                      post->starting_row, post->strip_height, TRUE);
    }
    const uint32_t old_next_row = post->next_row;
    cinfo->upsample->upsample(cinfo, input_buf, in_row_group_ctr, in_row_groups_avail, post->buffer,
                              &post->next_row, post->strip_height);
    // The upsampler may add only part of a strip, so just the new rows go to the quantizer. With
    // strips of 2 and one row per call, next_row goes 0 to 1 and row 0 is passed; then 1 to 2 and
    // row 1 is passed, after which the strip is closed.
    if (post->next_row > old_next_row) {
        const uint32_t num_rows = post->next_row - old_next_row;
        // The null output marks that rows are only to be counted in the statistics.
        cinfo->cquantize->color_quantize(cinfo, post->buffer + old_next_row, nullptr,
                                         int(num_rows));
        *out_row_ctr += num_rows;
    }
    if (post->next_row >= post->strip_height) {
        post->starting_row += post->strip_height;
        post->next_row = 0;
    }
}

// Second pass: the stored image is quantized into the output.
void post_process_2pass(j_decompress_ptr cinfo, jpeg_sample_image, uint32_t*, uint32_t,
                        jpeg_sample_array output_buf, uint32_t* out_row_ctr,
                        uint32_t out_rows_avail) {
    PostController* post = controller(cinfo);
    if (post->next_row == 0) {
        post->buffer = cinfo->mem->access_virt_sarray(
            as_common(cinfo), post->whole_image, post->starting_row, post->strip_height, FALSE);
    }
    // Takes the smallest of three limits: rows left in the strip, room in the caller's buffer, and
    // rows from the strip's start to the image bottom. At height 101 with strips of 2, the last
    // strip starts at row 100, so one row is emitted and the padding row is not.
    uint32_t num_rows = post->strip_height - post->next_row;
    if (num_rows > out_rows_avail - *out_row_ctr) num_rows = out_rows_avail - *out_row_ctr;
    const uint32_t left = cinfo->output_height - post->starting_row;
    if (num_rows > left) num_rows = left;
    cinfo->cquantize->color_quantize(cinfo, post->buffer + post->next_row,
                                     output_buf + *out_row_ctr, int(num_rows));
    *out_row_ctr += num_rows;
    post->next_row += num_rows;
    // Until the strip is used up, next_row stays above 0 and the next call goes on in the same
    // buffer without fetching it again.
    if (post->next_row >= post->strip_height) {
        post->starting_row += post->strip_height;
        post->next_row = 0;
    }
}

void start_pass_dpost(j_decompress_ptr cinfo, jpeg_buffer_mode pass_mode) {
    PostController* post = controller(cinfo);
    switch (pass_mode) {
        case BUFFER_PASS_THROUGH:
            if (cinfo->quantize_colors) {
                post->pub.post_process_data = post_process_1pass;
                // Without a strip buffer of its own the first strip of the image serves.
                if (!post->buffer) {
                    post->buffer = cinfo->mem->access_virt_sarray(
                        as_common(cinfo), post->whole_image, 0, post->strip_height, TRUE);
                }
            } else {
                // The upsampler's function has the same signature, so the caller reaches it
                // directly with no copying between.
                post->pub.post_process_data = cinfo->upsample->upsample;
            }
            break;
        case BUFFER_SAVE_AND_PASS:
            // The stored image exists only if the controller was created with need_full_buffer,
            // which master_selection ties to enable_two_pass_quant.
            if (!post->whole_image) jerr(cinfo, JERR_BAD_BUFFER_MODE);
            post->pub.post_process_data = post_process_prepass;
            break;
        case BUFFER_CRANK_DEST:
            if (!post->whole_image) jerr(cinfo, JERR_BAD_BUFFER_MODE);
            post->pub.post_process_data = post_process_2pass;
            break;
        default:
            jerr(cinfo, JERR_BAD_BUFFER_MODE);
    }
    // Both two-pass functions walk the image from the top, so the output pass must start again at
    // row 0 after the statistics pass has moved these on.
    post->starting_row = 0;
    post->next_row = 0;
}

}  // namespace

void jinit_d_post_controller(j_decompress_ptr cinfo, bool need_full_buffer) noexcept {
    auto* post = jalloc_small<PostController>(cinfo, JPOOL_IMAGE);
    cinfo->post = &post->pub;
    post->pub.start_pass = start_pass_dpost;
    post->whole_image = nullptr;
    post->buffer = nullptr;
    // The fields below stay unset without quantization; the pass-through branch for that case does
    // not read them.
    if (!cinfo->quantize_colors) return;
    post->strip_height = uint32_t(cinfo->max_v_samp_factor);
    const uint32_t width = cinfo->output_width * uint32_t(cinfo->out_color_components);
    if (need_full_buffer) {
        // The height is rounded up to whole strips because the passes always access strip_height
        // rows at a time: 101 rows with strips of 2 become 102, so the last access stays inside
        // the array. This only requests the array; master_selection realizes it later.
        post->whole_image = cinfo->mem->request_virt_sarray(
            as_common(cinfo), JPOOL_IMAGE, FALSE, width,
            uint32_t(jround_up(cinfo->output_height, post->strip_height)), post->strip_height);
    } else {
        post->buffer =
            cinfo->mem->alloc_sarray(as_common(cinfo), JPOOL_IMAGE, width, post->strip_height);
    }
}
