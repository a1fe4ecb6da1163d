// Separate upsampler: each component is brought to the output resolution by replication
// (its own method), then the colour deconverter makes the output rows. Subsampled components
// whose ratio is a power of two usually arrive enlarged already by the inverse DCT, so that
// most components pass through by pointer.
#include "dsp/color.h"
#include "jinternal.h"
#include "suite/cpu.h"

namespace {

// Expands row groups of component samples to full resolution and hands the rows to colour
// conversion. jinit_upsampler picks a method for each component, start_pass_upsample marks the
// buffer empty, and sep_upsample fills color_buf through those methods and converts as many rows
// as the caller has room for. One row group may take several calls, so next_row_out and rows_to_go
// carry the position between them. Setup has to come first, then the start of the pass, then
// upsampling.
struct Upsampler;
using UpsampleMethod = void (*)(j_decompress_ptr cinfo, const Upsampler* up, int ci,
                                jpeg_sample_array input_data, jpeg_sample_array* output_data);

struct Upsampler {
    // Must stay the first member: cinfo->upsample holds its address, and upsampler() casts that
    // back to the whole struct.
    jpeg_upsampler pub;
    // For buffered components the entry points to rows allocated at setup. For the others the
    // method overwrites it for every row group, with the input rows or null.
    jpeg_sample_array color_buf[MAX_COMPONENTS];  // rows handed to colour conversion
    UpsampleMethod methods[MAX_COMPONENTS];
    int next_row_out;  // next buffered row to convert; max_v_samp_factor when empty
    uint32_t rows_to_go;
    int rowgroup_height[MAX_COMPONENTS];  // input rows per row group
    // The two expansion factors are set for components that use int_upsample, and no other method
    // reads them.
    uint8_t h_expand[MAX_COMPONENTS];
    uint8_t v_expand[MAX_COMPONENTS];
    dectaval::ColorDsp dsp;
};

Upsampler* upsampler(j_decompress_ptr cinfo) {
    return reinterpret_cast<Upsampler*>(cinfo->upsample);
}

void start_pass_upsample(j_decompress_ptr cinfo) {
    Upsampler* up = upsampler(cinfo);
    // Equal to max_v_samp_factor means empty, so the first sep_upsample call fetches a row group.
    up->next_row_out = cinfo->max_v_samp_factor;
    up->rows_to_go = cinfo->output_height;
}

void sep_upsample(j_decompress_ptr cinfo, jpeg_sample_image input_buf, uint32_t* in_row_group_ctr,
                  uint32_t, jpeg_sample_array output_buf, uint32_t* out_row_ctr,
                  uint32_t out_rows_avail) {
    Upsampler* up = upsampler(cinfo);
    if (up->next_row_out >= cinfo->max_v_samp_factor) {
        for (int ci = 0; ci < cinfo->num_components; ++ci) {
            up->methods[ci](cinfo, up, ci,
                            input_buf[ci] + *in_row_group_ctr * uint32_t(up->rowgroup_height[ci]),
                            &up->color_buf[ci]);
        }
        up->next_row_out = 0;
    }
    uint32_t num_rows = uint32_t(cinfo->max_v_samp_factor - up->next_row_out);
    // The last row group can reach below the image. With 5 output rows and max_v_samp_factor 2,
    // the third group has 2 rows buffered but rows_to_go is 1, so one is converted.
    if (num_rows > up->rows_to_go) num_rows = up->rows_to_go;
    if (num_rows > out_rows_avail - *out_row_ctr) num_rows = out_rows_avail - *out_row_ctr;
    cinfo->cconvert->color_convert(cinfo, up->color_buf, uint32_t(up->next_row_out),
                                   output_buf + *out_row_ctr, int(num_rows));
    *out_row_ctr += num_rows;
    up->rows_to_go -= num_rows;
    up->next_row_out += int(num_rows);
    // The input group is released after its last row is converted, because full-size components
    // still point into it. With a factor of 2 and room for one row, the first call leaves the
    // counter alone and the second advances it.
    if (up->next_row_out >= cinfo->max_v_samp_factor) (*in_row_group_ctr)++;
}

// At full size the input rows are used as they are.
void fullsize_upsample(j_decompress_ptr, const Upsampler*, int, jpeg_sample_array input_data,
                       jpeg_sample_array* output_data) {
    *output_data = input_data;
}

// A component the output does not need.
void noop_upsample(j_decompress_ptr, const Upsampler*, int, jpeg_sample_array,
                   jpeg_sample_array* output_data) {
    *output_data = nullptr;
}

void h2v1_upsample(j_decompress_ptr cinfo, const Upsampler* up, int, jpeg_sample_array input_data,
                   jpeg_sample_array* output_data) {
    jpeg_sample_array out = *output_data;
    for (int r = 0; r < cinfo->max_v_samp_factor; ++r) {
        up->dsp.h2v1_expand(input_data[r], out[r], cinfo->output_width);
    }
}

void h2v2_upsample(j_decompress_ptr cinfo, const Upsampler* up, int, jpeg_sample_array input_data,
                   jpeg_sample_array* output_data) {
    jpeg_sample_array out = *output_data;
    // With max_v_samp_factor 4, input row 0 fills output rows 0 and 1, and input row 1 fills rows
    // 2 and 3.
    for (int inrow = 0, outrow = 0; outrow < cinfo->max_v_samp_factor; ++inrow, outrow += 2) {
        up->dsp.h2v1_expand(input_data[inrow], out[outrow], cinfo->output_width);
        jcopy_sample_rows(out, outrow, out, outrow + 1, 1, cinfo->output_width);
    }
}

// Any integral factors: each sample h_expand times, each row v_expand times.
void int_upsample(j_decompress_ptr cinfo, const Upsampler* up, int ci, jpeg_sample_array input_data,
                  jpeg_sample_array* output_data) {
    jpeg_sample_array out = *output_data;
    const int h = up->h_expand[ci];
    const int v = up->v_expand[ci];
    for (int inrow = 0, outrow = 0; outrow < cinfo->max_v_samp_factor; ++inrow, outrow += v) {
        const jpeg_sample* in = input_data[inrow];
        jpeg_sample* o = out[outrow];
        // The inner loop writes whole groups of h samples, so it may pass output_width: width 10
        // with h 4 writes 12 samples. The rounded-up buffer width leaves room for this.
        for (uint32_t col = 0; col < cinfo->output_width; ++in) {
            for (int k = 0; k < h; ++k) o[col++] = *in;
        }
        if (v > 1) jcopy_sample_rows(out, outrow, out, outrow + 1, v - 1, cinfo->output_width);
    }
}

}  // namespace

void jinit_upsampler(j_decompress_ptr cinfo) noexcept {
    auto* up = jalloc_small<Upsampler>(cinfo, JPOOL_IMAGE);
    cinfo->upsample = &up->pub;
    up->pub.start_pass = start_pass_upsample;
    up->pub.upsample = sep_upsample;
    up->pub.need_context_rows = FALSE;
    dectaval::color_dsp_init(&up->dsp, suite::cpu_flags());
    if (cinfo->cosited_sampling) jerr(cinfo, JERR_CCIR601_NOTIMPL);

    const int out_h = cinfo->max_h_samp_factor;
    const int out_v = cinfo->max_v_samp_factor;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info* comp = &cinfo->comp_info[ci];
        // Samples of the component per output pixel group, after the DCT's scaling.
        const int in_h =
            comp->h_samp_factor * comp->DCT_h_scaled_size / cinfo->min_DCT_h_scaled_size;
        // With a vertical factor of 1 against a maximum of 2, a DCT size of 16 and a minimum of 8
        // give 1 * 16 / 8 = 2. That equals out_v, so vertically the component needs no
        // replication.
        const int in_v =
            comp->v_samp_factor * comp->DCT_v_scaled_size / cinfo->min_DCT_v_scaled_size;
        up->rowgroup_height[ci] = in_v;
        bool buffered = true;
        if (!comp->component_needed) {
            up->methods[ci] = noop_upsample;
            buffered = false;
        } else if (in_h == out_h && in_v == out_v) {
            up->methods[ci] = fullsize_upsample;
            buffered = false;
        } else if (in_h * 2 == out_h && in_v == out_v) {
            up->methods[ci] = h2v1_upsample;
        } else if (in_h * 2 == out_h && in_v * 2 == out_v) {
            up->methods[ci] = h2v2_upsample;
        } else if (in_h > 0 && in_v > 0 && out_h % in_h == 0 && out_v % in_v == 0) {
            up->methods[ci] = int_upsample;
            up->h_expand[ci] = static_cast<uint8_t>(out_h / in_h);
            up->v_expand[ci] = static_cast<uint8_t>(out_v / in_v);
        } else {
            jerr(cinfo, JERR_FRACT_SAMPLE_NOTIMPL);
        }
        // The width is rounded up to a multiple of max_h_samp_factor, which h_expand divides, so a
        // last partial group still fits.
        if (buffered) {
            up->color_buf[ci] = cinfo->mem->alloc_sarray(
                as_common(cinfo), JPOOL_IMAGE,
                static_cast<uint32_t>(jround_up(cinfo->output_width, cinfo->max_h_samp_factor)),
                static_cast<uint32_t>(cinfo->max_v_samp_factor));
        }
    }
}
