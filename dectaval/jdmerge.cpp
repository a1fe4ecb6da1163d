// Merged upsampler: YCbCr with 2:1 horizontal (and 1:1 or 2:1 vertical) chroma straight to
// RGB, replicating each chroma sample over two (or four) pixels with one table lookup.
#include <cstring>

#include "dsp/color.h"
#include "jinternal.h"
#include "suite/cpu.h"

namespace {

struct MergedUpsampler {
    jpeg_upsampler pub;
    dectaval::YccTables* ycc;
    jpeg_sample* spare_row;  // the second row of a pair the caller had no room for (2:1 only)
    boolean spare_full;
    uint32_t out_row_width;  // output_width * out_color_components
    uint32_t rows_to_go;
    dectaval::ColorDsp dsp;
};

MergedUpsampler* merged(j_decompress_ptr cinfo) {
    return reinterpret_cast<MergedUpsampler*>(cinfo->upsample);
}

void start_pass_merged_upsample(j_decompress_ptr cinfo) {
    MergedUpsampler* up = merged(cinfo);
    up->spare_full = FALSE;
    up->rows_to_go = cinfo->output_height;
}

// One output row from luma row `luma_row` of row group `group` and the group's chroma row.
inline void convert_row(j_decompress_ptr cinfo, const MergedUpsampler* up,
                        jpeg_sample_image input_buf, uint32_t group, int luma_row,
                        jpeg_sample* out) {
    up->dsp.h2v1_merged(up->ycc, cinfo->sample_range_limit, input_buf[0][luma_row],
                        input_buf[1][group], input_buf[2][group], out, cinfo->output_width);
}

void merged_1v_upsample(j_decompress_ptr cinfo, jpeg_sample_image input_buf,
                        uint32_t* in_row_group_ctr, uint32_t, jpeg_sample_array output_buf,
                        uint32_t* out_row_ctr, uint32_t) {
    MergedUpsampler* up = merged(cinfo);
    convert_row(cinfo, up, input_buf, *in_row_group_ctr, int(*in_row_group_ctr),
                output_buf[*out_row_ctr]);
    (*out_row_ctr)++;
    (*in_row_group_ctr)++;
}

void merged_2v_upsample(j_decompress_ptr cinfo, jpeg_sample_image input_buf,
                        uint32_t* in_row_group_ctr, uint32_t, jpeg_sample_array output_buf,
                        uint32_t* out_row_ctr, uint32_t out_rows_avail) {
    MergedUpsampler* up = merged(cinfo);
    uint32_t num_rows;
    if (up->spare_full) {
        // The second row of the last pair, held back for lack of room.
        std::memcpy(output_buf[*out_row_ctr], up->spare_row, up->out_row_width);
        num_rows = 1;
        up->spare_full = FALSE;
    } else {
        num_rows = 2;
        if (num_rows > up->rows_to_go) num_rows = up->rows_to_go;
        const uint32_t room = out_rows_avail - *out_row_ctr;
        if (num_rows > room) num_rows = room;
        jpeg_sample* first = output_buf[*out_row_ctr];
        jpeg_sample* second = num_rows > 1 ? output_buf[*out_row_ctr + 1] : up->spare_row;
        const uint32_t g = *in_row_group_ctr;
        convert_row(cinfo, up, input_buf, g, int(g * 2), first);
        convert_row(cinfo, up, input_buf, g, int(g * 2 + 1), second);
        if (num_rows == 1) up->spare_full = TRUE;
    }
    *out_row_ctr += num_rows;
    up->rows_to_go -= num_rows;
    if (!up->spare_full) (*in_row_group_ctr)++;
}

}  // namespace

void jinit_merged_upsampler(j_decompress_ptr cinfo) noexcept {
    auto* up = jalloc_small<MergedUpsampler>(cinfo, JPOOL_IMAGE);
    cinfo->upsample = &up->pub;
    up->pub.start_pass = start_pass_merged_upsample;
    up->pub.need_context_rows = FALSE;
    up->out_row_width = cinfo->output_width * uint32_t(cinfo->out_color_components);
    dectaval::color_dsp_init(&up->dsp, suite::cpu_flags());
    if (cinfo->max_v_samp_factor == 2) {
        up->pub.upsample = merged_2v_upsample;
        up->spare_row = static_cast<jpeg_sample*>(
            cinfo->mem->alloc_large(as_common(cinfo), JPOOL_IMAGE, up->out_row_width));
    } else {
        up->pub.upsample = merged_1v_upsample;
        up->spare_row = nullptr;
    }
    up->ycc = jalloc_small<dectaval::YccTables>(cinfo, JPOOL_IMAGE);
    dectaval::build_ycc_tables(up->ycc);
}
