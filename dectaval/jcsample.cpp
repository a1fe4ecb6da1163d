// Downsampling: each colour-converted plane reduced to its component's sampling, optionally
// smoothed; rows are first widened to the columns a method reads by repeating their last
// sample.
#include <cstring>

#include "dsp/ccolor.h"
#include "jinternal.h"
#include "suite/cpu.h"

namespace {

using Method = void (*)(j_compress_ptr cinfo, const jpeg_component_info* comp, jpeg_sample_array in,
                        jpeg_sample_array out);

// pub has to stay the first member: cinfo->downsample points at it, and downsampler() casts that
// pointer back to the whole record. The arrays are indexed by component and filled in by
// jinit_downsampler; the expand factors are set just for components that use int_downsample and
// stay 0 for the rest.
struct Downsampler {
    jpeg_downsampler pub;
    Method methods[MAX_COMPONENTS];
    // Rows one row group yields for the component. With max_v_samp_factor 2 and equal DCT sizes, a
    // component with v_samp_factor 1 has 1 and one with 2 has 2.
    int rowgroup_height[MAX_COMPONENTS];
    uint8_t h_expand[MAX_COMPONENTS];
    uint8_t v_expand[MAX_COMPONENTS];
    dectaval::CompressColorDsp dsp;
};

Downsampler* downsampler(j_compress_ptr cinfo) {
    return reinterpret_cast<Downsampler*>(cinfo->downsample);
}

// Widens rows from input_cols to output_cols by repeating each row's last sample.
void expand_right_edge(jpeg_sample_array rows, int first, int num_rows, uint32_t input_cols,
                       uint32_t output_cols) {
    // The widths are unsigned, so without this return a narrower output would wrap the memset
    // length to a huge count.
    if (output_cols <= input_cols) return;
    for (int r = first; r < first + num_rows; ++r) {
        // Needs input_cols of at least 1 and rows with room for output_cols samples, since the
        // widening is done in place. The callers that smooth pass first = -1 to take in the row
        // above the group.
        std::memset(rows[r] + input_cols, rows[r][input_cols - 1], output_cols - input_cols);
    }
}

uint32_t output_cols(const jpeg_component_info* comp) {
    // Counts whole blocks, padding included: 3 blocks of 8 give 24 columns even where the picture
    // fills 20 of them.
    return comp->width_in_blocks * uint32_t(comp->DCT_h_scaled_size);
}

void fullsize_downsample(j_compress_ptr cinfo, const jpeg_component_info* comp,
                         jpeg_sample_array in, jpeg_sample_array out) {
    // Copying first lets the padding go into the output rows, so the input is left as it was; the
    // other methods widen the input itself because they read past image_width.
    jcopy_sample_rows(in, 0, out, 0, cinfo->max_v_samp_factor, cinfo->image_width);
    expand_right_edge(out, 0, cinfo->max_v_samp_factor, cinfo->image_width, output_cols(comp));
}

void h2v1_downsample(j_compress_ptr cinfo, const jpeg_component_info* comp, jpeg_sample_array in,
                     jpeg_sample_array out) {
    const uint32_t cols = output_cols(comp);
    // Two input columns go into each output column, so the input must reach 2 * cols: with
    // image_width 21 and cols 16, 11 samples are repeated to make 32.
    expand_right_edge(in, 0, cinfo->max_v_samp_factor, cinfo->image_width, 2 * cols);
    const auto row = downsampler(cinfo)->dsp.h2v1;
    for (int r = 0; r < cinfo->max_v_samp_factor; ++r) row(in[r], out[r], cols);
}

void h2v2_downsample(j_compress_ptr cinfo, const jpeg_component_info* comp, jpeg_sample_array in,
                     jpeg_sample_array out) {
    const uint32_t cols = output_cols(comp);
    expand_right_edge(in, 0, cinfo->max_v_samp_factor, cinfo->image_width, 2 * cols);
    const auto row = downsampler(cinfo)->dsp.h2v2;
    // This method is picked when v_in is 2 * v_out, so rows is half of max_v_samp_factor and 2 * r
    // + 1 stays inside the widened rows.
    const int rows = downsampler(cinfo)->rowgroup_height[comp->component_index];
    for (int r = 0; r < rows; ++r) row(in[2 * r], in[2 * r + 1], out[r], cols);
}

void int_downsample(j_compress_ptr cinfo, const jpeg_component_info* comp, jpeg_sample_array in,
                    jpeg_sample_array out) {
    const Downsampler* ds = downsampler(cinfo);
    const int ci = comp->component_index;
    const int h = ds->h_expand[ci], v = ds->v_expand[ci];
    // Not zero, because jinit_downsampler stores both factors in the same branch that selects this
    // method.
    const int count = h * v;
    const uint32_t cols = output_cols(comp);
    expand_right_edge(in, 0, cinfo->max_v_samp_factor, cinfo->image_width, cols * uint32_t(h));
    for (int r = 0; r < ds->rowgroup_height[ci]; ++r) {
        jpeg_sample* o = out[r];
        for (uint32_t j = 0; j < cols; ++j) {
            int sum = 0;
            for (int dv = 0; dv < v; ++dv) {
                const jpeg_sample* p = in[r * v + dv] + j * uint32_t(h);
                for (int dh = 0; dh < h; ++dh) sum += p[dh];
            }
            // Adding half the count rounds to nearest, with halves going up: a 4 by 1 group of 2,
            // 2, 3, 3 sums to 10, and (10 + 2) / 4 gives 3.
            o[j] = jpeg_sample((sum + count / 2) / count);
        }
    }
}

// Smoothing with the rows above and below the group: member weight 65536 - 512 S, each of the
// 8 neighbours 64 S, edge columns standing in for the missing ones.
void fullsize_smooth_downsample(j_compress_ptr cinfo, const jpeg_component_info* comp,
                                jpeg_sample_array in, jpeg_sample_array out) {
    const int rows = cinfo->max_v_samp_factor;
    const uint32_t cols = output_cols(comp);
    // Covers rows -1 to rows, the two context rows included, as the loop reads their right-hand
    // columns too. They exist because jinit_downsampler sets need_context_rows when it picks this
    // method.
    expand_right_edge(in, -1, rows + 2, cinfo->image_width, cols);
    const int32_t s = cinfo->smoothing_strength;
    // One member and eight neighbours add up to 65536, so a flat area keeps its value. At strength
    // 100 that is 14336 + 8 * 6400.
    const int32_t member = 65536 - 512 * s, neighbour = 64 * s;
    for (int r = 0; r < rows; ++r) {
        const jpeg_sample *a = in[r - 1], *m = in[r], *b = in[r + 1];
        for (uint32_t j = 0; j < cols; ++j) {
            const uint32_t l = j ? j - 1 : 0, rr = j + 1 < cols ? j + 1 : j;
            const int32_t sum = a[l] + a[j] + a[rr] + m[l] + m[rr] + b[l] + b[j] + b[rr];
            // Adding 32768 rounds the 16-bit fraction. As the weights total 65536, a group of 255s
            // gives 255 again, and no clamp is needed while member is not negative.
            out[r][j] = jpeg_sample((m[j] * member + sum * neighbour + 32768) >> 16);
        }
    }
}

void h2v2_smooth_downsample(j_compress_ptr cinfo, const jpeg_component_info* comp,
                            jpeg_sample_array in, jpeg_sample_array out) {
    const int rows = downsampler(cinfo)->rowgroup_height[comp->component_index];
    const uint32_t cols = output_cols(comp);
    expand_right_edge(in, -1, cinfo->max_v_samp_factor + 2, cinfo->image_width, 2 * cols);
    const int32_t s = cinfo->smoothing_strength;
    // The weights again total 65536: four members at 16384 - 80 S, eight edge samples counted
    // twice at 16 S, and four corners at 16 S, so -320 S + 256 S + 64 S cancels out.
    const int32_t member = 16384 - 80 * s, neighbour = 16 * s;
    for (int i = 0; i < rows; ++i) {
        const jpeg_sample *a = in[2 * i], *b = in[2 * i + 1];
        // For i = 0 above is row -1, and for the last i below is row max_v_samp_factor; both are
        // context rows widened by the call before the loop.
        const jpeg_sample *above = in[2 * i - 1], *below = in[2 * i + 2];
        for (uint32_t j = 0; j < cols; ++j) {
            const uint32_t c = 2 * j, d = c + 1;
            // At the left and right ends the group's own outer column stands in for the missing
            // one, so no index goes below 0 or reaches 2 * cols.
            const uint32_t cl = j ? c - 1 : c, dr = j + 1 < cols ? d + 1 : d;
            const int32_t members = a[c] + a[d] + b[c] + b[d];
            const int32_t edge =
                above[c] + above[d] + below[c] + below[d] + a[cl] + a[dr] + b[cl] + b[dr];
            const int32_t neighbours = 2 * edge + above[cl] + above[dr] + below[cl] + below[dr];
            out[i][j] = jpeg_sample((members * member + neighbours * neighbour + 32768) >> 16);
        }
    }
}

void downsample(j_compress_ptr cinfo, jpeg_sample_image input_buf, uint32_t in_row_index,
                jpeg_sample_image output_buf, uint32_t out_row_group_index) {
    Downsampler* ds = downsampler(cinfo);
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info* comp = &cinfo->comp_info[ci];
        // The input planes share one row index because they are still at full size, while the
        // output position is counted in row groups of the component's own height: group 3 at
        // height 2 starts at row 6.
        ds->methods[ci](cinfo, comp, input_buf[ci] + in_row_index,
                        output_buf[ci] + out_row_group_index * uint32_t(ds->rowgroup_height[ci]));
    }
}

// The methods carry nothing from one pass to the next, so there is nothing to reset.
void start_pass_downsample(j_compress_ptr) {}

}  // namespace

void jinit_downsampler(j_compress_ptr cinfo) noexcept {
    auto* ds = jalloc_small<Downsampler>(cinfo, JPOOL_IMAGE);
    std::memset(ds, 0, sizeof *ds);
    ds->pub.start_pass = start_pass_downsample;
    ds->pub.downsample = downsample;
    ds->pub.need_context_rows = 0;
    dectaval::compress_color_dsp_init(&ds->dsp, suite::cpu_flags());
    cinfo->downsample = &ds->pub;
    if (cinfo->cosited_sampling) jerr(cinfo, JERR_CCIR601_NOTIMPL);

    const bool smooth = cinfo->smoothing_strength != 0;
    bool smooth_ok = true;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info* comp = &cinfo->comp_info[ci];
        // Sampling after the DCT scaling is taken into account: factor 1 with a DCT size of 16,
        // where the smallest is 8, counts as 2 and is full size when the maximum is 2.
        const int h_out =
            comp->h_samp_factor * comp->DCT_h_scaled_size / cinfo->min_DCT_h_scaled_size;
        const int v_out =
            comp->v_samp_factor * comp->DCT_v_scaled_size / cinfo->min_DCT_v_scaled_size;
        const int h_in = cinfo->max_h_samp_factor, v_in = cinfo->max_v_samp_factor;
        ds->rowgroup_height[ci] = v_out;
        Method m;
        if (h_in == h_out && v_in == v_out) {
            m = smooth ? fullsize_smooth_downsample : fullsize_downsample;
            // One flag serves the whole object, so a single smoothed component is enough to ask
            // for context rows.
            if (smooth) ds->pub.need_context_rows = 1;
        } else if (h_in == 2 * h_out && v_in == v_out) {
            m = h2v1_downsample;
            smooth_ok = false;
        } else if (h_in == 2 * h_out && v_in == 2 * v_out) {
            m = smooth ? h2v2_smooth_downsample : h2v2_downsample;
            if (smooth) ds->pub.need_context_rows = 1;
        } else if (h_out > 0 && v_out > 0 && h_in % h_out == 0 && v_in % v_out == 0) {
            // Takes the remaining whole ratios, such as 4 to 1 across (h_expand 4, v_expand 1) or
            // 2 to 1 down alone. The tests for > 0 come first so that the remainders cannot divide
            // by zero.
            m = int_downsample;
            ds->h_expand[ci] = uint8_t(h_in / h_out);
            ds->v_expand[ci] = uint8_t(v_in / v_out);
            smooth_ok = false;
        } else {
            // Ratios such as 3 to 2 end here. m has no value on this path, so jerr must not
            // return.
            jerr(cinfo, JERR_FRACT_SAMPLE_NOTIMPL);
        }
        ds->methods[ci] = m;
    }
    // Components without a smoothing method are still downsampled plainly, so this is a trace and
    // not an error, given once after the loop.
    if (smooth && !smooth_ok) jtrace(cinfo, 0, JTRC_SMOOTH_NOTIMPL);
}
