// Compression preprocessing controller: gathers the caller's rows, has them colour-converted
// and downsampled a row group at a time, replicates the image's edge rows for the downsampler
// and pads every component to whole iMCU rows at the bottom.
#include <algorithm>
#include <cstring>

#include "jinternal.h"

namespace {

jpeg_c_prep_controller* prep_of(j_compress_ptr cinfo) {
    return cinfo->prep;
}

// Colour buffer row width: what the downsampler may widen a row to.
uint32_t buffer_width(j_compress_ptr cinfo, const jpeg_component_info* comp) {
    // Gives every plane the full-resolution width, rounded up to whole blocks. With 8-sample
    // blocks and a largest factor of 2, luma with 20 blocks and factor 2 gives 20 * 8 * 2 / 2 =
    // 160, and chroma with 10 blocks and factor 1 gives 10 * 8 * 2 / 1 = 160. The 64-bit product
    // avoids overflow before the division.
    return uint32_t(int64_t{comp->width_in_blocks} * cinfo->min_DCT_h_scaled_size *
                    cinfo->max_h_samp_factor / comp->h_samp_factor);
}

// Copies row first_row - 1 of each plane into rows first_row .. end_row - 1.
void replicate_down(j_compress_ptr cinfo, jpeg_sample_array* planes, int first_row, int end_row) {
    // Row first_row - 1 must exist. In the context buffer first_row may be 0, as row -1 there is
    // an alias of the last real row.
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const uint32_t w = buffer_width(cinfo, &cinfo->comp_info[ci]);
        for (int r = first_row; r < end_row; ++r)
            std::memcpy(planes[ci][r], planes[ci][first_row - 1], w);
    }
}

void convert_rows(j_compress_ptr cinfo, jpeg_sample_array input_buf, uint32_t* in_row_ctr,
                  int num_rows) {
    // Moves the three counters together: the caller's input position, the fill position in the
    // buffer and the image rows still to come. The caller must limit num_rows to the space left
    // before the fill limit.
    jpeg_c_prep_controller* prep = prep_of(cinfo);
    cinfo->cconvert->color_convert(cinfo, input_buf + *in_row_ctr, prep->converted_rows,
                                   uint32_t(prep->fill_row), num_rows);
    *in_row_ctr += uint32_t(num_rows);
    prep->fill_row += num_rows;
    prep->rows_remaining -= uint32_t(num_rows);
}

void pre_process_data(j_compress_ptr cinfo, jpeg_sample_array input_buf, uint32_t* in_row_ctr,
                      uint32_t in_rows_avail, jpeg_sample_image output_buf,
                      uint32_t* out_row_group_ctr, uint32_t out_row_groups_avail) {
    // fill_row lives in the controller, so a row group left half full when the input runs out is
    // completed on the next call.
    jpeg_c_prep_controller* prep = prep_of(cinfo);
    const int group = cinfo->max_v_samp_factor;
    while (*in_row_ctr < in_rows_avail && *out_row_group_ctr < out_row_groups_avail) {
        const uint32_t avail = in_rows_avail - *in_row_ctr;
        const int n = int(std::min<uint32_t>(uint32_t(group - prep->fill_row), avail));
        convert_rows(cinfo, input_buf, in_row_ctr, n);
        // The image ended inside a row group. With group 2 and an odd height, row 1 becomes a copy
        // of row 0 so that the downsampler gets a full group.
        if (prep->rows_remaining == 0 && prep->fill_row < group) {
            replicate_down(cinfo, prep->converted_rows, prep->fill_row, group);
            prep->fill_row = group;
        }
        if (prep->fill_row == group) {
            cinfo->downsample->downsample(cinfo, prep->converted_rows, 0, output_buf,
                                          *out_row_group_ctr);
            prep->fill_row = 0;
            ++*out_row_group_ctr;
        }
        // Bottom of the image: the rest of the iMCU row repeats each plane's last row.
        if (prep->rows_remaining == 0 && *out_row_group_ctr < out_row_groups_avail) {
            for (int ci = 0; ci < cinfo->num_components; ++ci) {
                const jpeg_component_info* comp = &cinfo->comp_info[ci];
                // Output rows this component has per row group: factor 2 with equal block sizes
                // gives 2. If 5 of 8 groups are written, rows 10 to 15 are copies of row 9. Row
                // from - 1 exists because the last image rows were downsampled just above.
                const int rgroup =
                    comp->v_samp_factor * comp->DCT_v_scaled_size / cinfo->min_DCT_v_scaled_size;
                const int from = int(*out_row_group_ctr) * rgroup;
                const int to = int(out_row_groups_avail) * rgroup;
                const uint32_t w = comp->width_in_blocks * uint32_t(comp->DCT_h_scaled_size);
                for (int r = from; r < to; ++r)
                    std::memcpy(output_buf[ci][r], output_buf[ci][from - 1], w);
            }
            *out_row_group_ctr = out_row_groups_avail;
            break;
        }
    }
}

// With smoothing: three row groups in a circle, so that each group has its neighbour rows.
void pre_process_context(j_compress_ptr cinfo, jpeg_sample_array input_buf, uint32_t* in_row_ctr,
                         uint32_t in_rows_avail, jpeg_sample_image output_buf,
                         uint32_t* out_row_group_ctr, uint32_t out_row_groups_avail) {
    jpeg_c_prep_controller* prep = prep_of(cinfo);
    const int group = cinfo->max_v_samp_factor;
    const int buf_height = group * 3;
    while (*out_row_group_ctr < out_row_groups_avail) {
        // With input at hand, fill as far as fill_stop allows; without it, go on only if the image
        // is complete.
        if (*in_row_ctr < in_rows_avail) {
            const uint32_t avail = in_rows_avail - *in_row_ctr;
            const int n =
                int(std::min<uint32_t>(uint32_t(prep->fill_stop - prep->fill_row), avail));
            // Must be read before convert_rows, which lowers rows_remaining.
            const bool first = prep->rows_remaining == cinfo->image_height;
            convert_rows(cinfo, input_buf, in_row_ctr, n);
            // The top edge: row 0 repeated into the rows above it.
            if (first) {
                for (int ci = 0; ci < cinfo->num_components; ++ci) {
                    const uint32_t w = buffer_width(cinfo, &cinfo->comp_info[ci]);
                    // Rows -1 to -group share memory with the third real group. That group is
                    // still unused, because the first fill stops after two groups, and it is
                    // filled only after the first group has been downsampled.
                    for (int r = 1; r <= group; ++r) {
                        std::memcpy(prep->converted_rows[ci][-r], prep->converted_rows[ci][0], w);
                    }
                }
            }
        } else {
            // Image rows are still due, so return and wait for the next call. Once none are due,
            // the loop keeps repeating the last row until the requested groups are written, so the
            // bottom padding goes through the downsampler here.
            if (prep->rows_remaining != 0) break;
            if (prep->fill_row < prep->fill_stop) {
                replicate_down(cinfo, prep->converted_rows, prep->fill_row, prep->fill_stop);
                prep->fill_row = prep->fill_stop;
            }
        }
        // The group at group_start is ready once the group after it is filled. With group 2, rows
        // 0 to 3 come first and rows 0 and 1 are downsampled; then rows 4 and 5 are filled for the
        // group at 2; then the fill wraps to rows 0 and 1, which the group at 4 sees as rows 6 and
        // 7.
        if (prep->fill_row == prep->fill_stop) {
            cinfo->downsample->downsample(cinfo, prep->converted_rows, uint32_t(prep->group_start),
                                          output_buf, *out_row_group_ctr);
            ++*out_row_group_ctr;
            prep->group_start += group;
            if (prep->group_start >= buf_height) prep->group_start = 0;
            if (prep->fill_row >= buf_height) prep->fill_row = 0;
            prep->fill_stop = prep->fill_row + group;
        }
    }
}

void start_pass_prep(j_compress_ptr cinfo, jpeg_buffer_mode pass_mode) {
    jpeg_c_prep_controller* prep = prep_of(cinfo);
    if (raw_enum(pass_mode) != BUFFER_PASS_THROUGH) jerr(cinfo, JERR_BAD_BUFFER_MODE);
    prep->rows_remaining = cinfo->image_height;
    prep->fill_row = 0;
    prep->group_start = 0;
    // The first group needs the one below it, hence two groups before the first output; later
    // steps add one group each. Only the context variant reads fill_stop and group_start.
    prep->fill_stop = 2 * cinfo->max_v_samp_factor;
}

// Context buffer of each component: 3 row groups of real rows behind a pointer array of 5
// groups, whose first group points at the third real one and whose last at the first.
void create_context_buffer(j_compress_ptr cinfo) {
    jpeg_c_prep_controller* prep = prep_of(cinfo);
    const int group = cinfo->max_v_samp_factor;
    auto* pointers = jalloc_small<jpeg_sample*>(cinfo, JPOOL_IMAGE,
                                                size_t(5 * group) * size_t(cinfo->num_components));
    for (int ci = 0; ci < cinfo->num_components; ++ci, pointers += 5 * group) {
        jpeg_sample_array real = cinfo->mem->alloc_sarray(
            as_common(cinfo), JPOOL_IMAGE, buffer_width(cinfo, &cinfo->comp_info[ci]),
            uint32_t(3 * group));
        std::memcpy(pointers + group, real, sizeof(jpeg_sample*) * size_t(3 * group));
        // With group 2 the ten pointers lead to real rows 4 5, 0 1 2 3 4 5, 0 1. The wraparound is
        // done by pointers alone, so no samples are copied when the buffer goes round.
        for (int i = 0; i < group; ++i) {
            pointers[i] = real[2 * group + i];
            pointers[4 * group + i] = real[i];
        }
        // Starting one group in makes indexes from -group to 4 * group - 1 valid.
        prep->converted_rows[ci] = pointers + group;
    }
}

}  // namespace

// Runs once the downsampler is set up, since its need_context_rows picks the variant. Component
// widths and sampling factors must be final too, as they size the buffers. Everything comes from
// the image pool and ends with the image.
void jinit_c_prep_controller(j_compress_ptr cinfo, bool need_full_buffer) noexcept {
    if (need_full_buffer) jerr(cinfo, JERR_BAD_BUFFER_MODE);
    auto* prep = jalloc_small<jpeg_c_prep_controller>(cinfo, JPOOL_IMAGE);
    std::memset(static_cast<void*>(prep), 0, sizeof *prep);
    // Stored before create_context_buffer is called, which reaches the controller through cinfo.
    cinfo->prep = prep;
    prep->start_pass = start_pass_prep;
    if (cinfo->downsample->need_context_rows) {
        prep->pre_process_data = pre_process_context;
        create_context_buffer(cinfo);
        return;
    }
    prep->pre_process_data = pre_process_data;
    // Without context one row group per component is enough, as it is downsampled as soon as it is
    // full.
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        prep->converted_rows[ci] = cinfo->mem->alloc_sarray(
            as_common(cinfo), JPOOL_IMAGE, buffer_width(cinfo, &cinfo->comp_info[ci]),
            uint32_t(cinfo->max_v_samp_factor));
    }
}
