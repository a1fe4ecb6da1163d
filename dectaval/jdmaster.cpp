// Decompression master: output dimensions and per-component DCT scaling, the range-limit
// table, the choice and chaining of the processing modules, and the output passes.
#include <cstring>

#include "jinternal.h"

namespace {

// Sets up a decompression and steers its output passes. jinit_master_decompress allocates the
// state and runs master_selection, which works out the output size and then creates the quantizer,
// upsampling, inverse DCT, entropy decoding and buffer modules that the settings call for.
// prepare_for_output_pass starts those modules for a pass and finish_output_pass counts it.
// is_dummy_pass carries over between calls the fact that a statistics pass has run and the stored
// image must still be emitted. The exported functions compute the dimensions for a scale and put a
// new colormap to use in buffered mode.
struct DecompMaster {
    // Must stay the first member: cinfo->master points at it, and master_of casts that pointer
    // back to the whole struct.
    jpeg_decomp_master pub;
    int pass_number;  // output passes finished
    boolean using_merged_upsample;
    // Both quantizers are remembered here because cinfo->cquantize holds just the active one;
    // buffered mode can then switch between them without creating them again. Null means that
    // quantizer was not created.
    jpeg_color_quantizer* quantizer_1pass;
    jpeg_color_quantizer* quantizer_2pass;
};

DecompMaster* master_of(j_decompress_ptr cinfo) {
    return reinterpret_cast<DecompMaster*>(cinfo->master);
}

// YCbCr 2h1v or 2h2v to RGB in one step: only with replication, the standard layout and all
// components at the same scaled block size.
bool use_merged_upsample(j_decompress_ptr cinfo) {
    if (cinfo->do_fancy_upsampling || cinfo->cosited_sampling) return false;
    if (cinfo->jpeg_color_space != JCS_YCbCr || cinfo->num_components != 3 ||
        cinfo->out_color_space != JCS_RGB || cinfo->out_color_components != 3) {
        return false;
    }
    const jpeg_component_info* c = cinfo->comp_info;
    if (c[0].h_samp_factor != 2 || c[1].h_samp_factor != 1 || c[2].h_samp_factor != 1 ||
        c[0].v_samp_factor > 2 || c[1].v_samp_factor != 1 || c[2].v_samp_factor != 1) {
        return false;
    }
    // This can fail even with fancy upsampling off. At half scale the minimum size is 4, and
    // jpeg_calc_output_dimensions enlarges 2h2v chroma to 8, so chroma already has full resolution
    // and there is nothing left to replicate.
    for (int ci = 0; ci < 3; ++ci) {
        if (c[ci].DCT_h_scaled_size != cinfo->min_DCT_h_scaled_size ||
            c[ci].DCT_v_scaled_size != cinfo->min_DCT_v_scaled_size) {
            return false;
        }
    }
    return true;
}

void prepare_range_limit_table(j_decompress_ptr cinfo) {
    auto* table = jalloc_small<jpeg_sample>(cinfo, JPOOL_IMAGE, kRangeLimitTableSize);
    cinfo->sample_range_limit = jpeg_fill_range_limit(table);
}

void prepare_for_output_pass(j_decompress_ptr cinfo) {
    DecompMaster* master = master_of(cinfo);
    // The flag is still set from the previous call, which started the statistics pass. Clearing it
    // here makes the call after this one start a fresh pass. The inverse DCT, coefficient
    // controller and upsampler are not restarted, since the rows come from the post controller's
    // stored image.
    if (master->pub.is_dummy_pass) {
        // The statistics pass is done: the output pass runs from the stored image.
        master->pub.is_dummy_pass = FALSE;
        cinfo->cquantize->start_pass(cinfo, FALSE);
        cinfo->post->start_pass(cinfo, BUFFER_CRANK_DEST);
        cinfo->main->start_pass(cinfo, BUFFER_CRANK_DEST);
    } else {
        // With a colormap already present the choice is skipped and the quantizer in
        // cinfo->cquantize stays in use.
        if (cinfo->quantize_colors && !cinfo->colormap) {
            if (cinfo->two_pass_quantize && cinfo->enable_two_pass_quant) {
                cinfo->cquantize = master->quantizer_2pass;
                master->pub.is_dummy_pass = TRUE;
            } else if (cinfo->enable_one_pass_quant) {
                cinfo->cquantize = master->quantizer_1pass;
            } else {
                // Reached when the application asks for a quantizer that was not enabled when
                // master_selection ran, so none exists to switch to.
                jerr(cinfo, JERR_MODE_CHANGE);
            }
        }
        cinfo->idct->start_pass(cinfo);
        cinfo->coef->start_output_pass(cinfo);
        // With raw output master_selection creates no upsampler, post controller or main
        // controller, so there is nothing further to start.
        if (!cinfo->raw_data_out) {
            // The merged upsampler converts colour itself, and master_selection creates no
            // separate converter beside it.
            if (!master->using_merged_upsample) cinfo->cconvert->start_pass(cinfo);
            cinfo->upsample->start_pass(cinfo);
            if (cinfo->quantize_colors)
                cinfo->cquantize->start_pass(cinfo, master->pub.is_dummy_pass);
            // A statistics pass has to save the image as it goes, because the second pass reads it
            // from there instead of decoding again.
            cinfo->post->start_pass(
                cinfo, master->pub.is_dummy_pass ? BUFFER_SAVE_AND_PASS : BUFFER_PASS_THROUGH);
            cinfo->main->start_pass(cinfo, BUFFER_PASS_THROUGH);
        }
    }
    if (cinfo->progress) {
        cinfo->progress->completed_passes = master->pass_number;
        // Example for two-pass quantization of a single-scan file: the statistics pass reports 0
        // of 2 passes done; finish_output_pass then raises pass_number to 1, and the output pass,
        // with the flag cleared, reports 1 of 2.
        cinfo->progress->total_passes = master->pass_number + (master->pub.is_dummy_pass ? 2 : 1);
        // Buffered mode may run more passes before EOI.
        if (cinfo->buffered_image && !cinfo->inputctl->eoi_reached) {
            cinfo->progress->total_passes += cinfo->enable_two_pass_quant ? 2 : 1;
        }
    }
}

void finish_output_pass(j_decompress_ptr cinfo) {
    DecompMaster* master = master_of(cinfo);
    if (cinfo->quantize_colors) cinfo->cquantize->finish_pass(cinfo);
    master->pass_number++;
}

void master_selection(j_decompress_ptr cinfo) {
    DecompMaster* master = master_of(cinfo);
    // Has to come first: the merged upsampling test reads the scaled block sizes and
    // out_color_components set here, and the quantizer choice below reads out_color_components
    // too. It also demands the STATE_DECOMPRESS_READY state.
    jpeg_calc_output_dimensions(cinfo);
    prepare_range_limit_table(cinfo);
    master->pass_number = 0;
    master->using_merged_upsample = use_merged_upsample(cinfo);
    master->quantizer_1pass = nullptr;
    master->quantizer_2pass = nullptr;

    // Colour quantizers, and which of them buffered mode may switch to later.
    if (!cinfo->quantize_colors || !cinfo->buffered_image) {
        cinfo->enable_one_pass_quant = FALSE;
        cinfo->enable_external_quant = FALSE;
        cinfo->enable_two_pass_quant = FALSE;
    }
    if (cinfo->quantize_colors) {
        if (cinfo->raw_data_out) jerr(cinfo, JERR_NOTIMPL);
        // Output without three components is limited to the one-pass quantizer, so a supplied
        // colormap and a two-pass request are both discarded.
        if (cinfo->out_color_components != 3) {
            cinfo->enable_one_pass_quant = TRUE;
            cinfo->enable_external_quant = FALSE;
            cinfo->enable_two_pass_quant = FALSE;
            cinfo->colormap = nullptr;
        } else if (cinfo->colormap) {
            cinfo->enable_external_quant = TRUE;
        } else if (cinfo->two_pass_quantize) {
            cinfo->enable_two_pass_quant = TRUE;
        } else {
            cinfo->enable_one_pass_quant = TRUE;
        }
        if (cinfo->enable_one_pass_quant) {
            jinit_1pass_quantizer(cinfo);
            master->quantizer_1pass = cinfo->cquantize;
        }
        // Made second, so that it is the active one when both exist.
        if (cinfo->enable_two_pass_quant || cinfo->enable_external_quant) {
            jinit_2pass_quantizer(cinfo);
            master->quantizer_2pass = cinfo->cquantize;
        }
    }

    if (!cinfo->raw_data_out) {
        if (master->using_merged_upsample) {
            jinit_merged_upsampler(cinfo);
        } else {
            jinit_color_deconverter(cinfo);
            jinit_upsampler(cinfo);
        }
        jinit_d_post_controller(cinfo, cinfo->enable_two_pass_quant);
    }
    jinit_inverse_dct(cinfo);
    if (cinfo->arith_code) {
        jinit_arith_decoder(cinfo);
    } else {
        jinit_huff_decoder(cinfo);
    }
    // With several scans a block's coefficients arrive piecemeal, and buffered mode may output the
    // image repeatedly, so both need coefficients kept for the whole image.
    const bool use_c_buffer = cinfo->inputctl->has_multiple_scans || cinfo->buffered_image;
    jinit_d_coef_controller(cinfo, use_c_buffer);
    if (!cinfo->raw_data_out) jinit_d_main_controller(cinfo, false);

    // Virtual arrays requested by the modules above get their memory here, so this must follow
    // every jinit call that may request one and precede the first access.
    cinfo->mem->realize_virt_arrays(as_common(cinfo));
    cinfo->inputctl->start_input_pass(cinfo);

    // The input pass over a multi-scan file is a pass of its own.
    if (cinfo->progress && !cinfo->buffered_image && cinfo->inputctl->has_multiple_scans) {
        // The scan count of a progressive file is not known in advance, so this is an estimate:
        // three components give 2 + 3 * 3 = 11 scans, and 100 iMCU rows make a pass limit of 1100.
        const int nscans =
            cinfo->progressive_mode ? 2 + 3 * cinfo->num_components : cinfo->num_components;
        cinfo->progress->pass_counter = 0;
        cinfo->progress->pass_limit = static_cast<int32_t>(cinfo->total_imcu_rows) * nscans;
        cinfo->progress->completed_passes = 0;
        cinfo->progress->total_passes = cinfo->enable_two_pass_quant ? 3 : 2;
        // Counts the input pass as done, so that prepare_for_output_pass continues from it: with
        // two-pass quantization it reports 1 of 1 + 2 = 3 passes, matching the total set here.
        master->pass_number++;
    }
}

}  // namespace

// The returned pointer is 256 entries into the table, so indexes from -256 are valid: negatives
// give 0, 0 to 255 themselves, and 256 to 639 give 255. The rest serves lookups that start at
// entry 128 and mask the index to 10 bits: -1 becomes 1023, lands on entry 1151 and yields 127,
// which is -1 + 128.
jpeg_sample* jpeg_fill_range_limit(jpeg_sample* table) noexcept {
    std::memset(table, 0, 256);
    table += 256;
    for (int i = 0; i < 256; ++i) table[i] = static_cast<jpeg_sample>(i);
    std::memset(table + 256, 255, 384);
    std::memset(table + 640, 0, 384);
    for (int i = 0; i < 128; ++i) table[1024 + i] = static_cast<jpeg_sample>(i);
    return table;
}

void jinit_master_decompress(j_decompress_ptr cinfo) noexcept {
    auto* master = jalloc_small<DecompMaster>(cinfo, JPOOL_IMAGE);
    std::memset(master, 0, sizeof *master);
    // Must be set before master_selection, which finds its state through cinfo->master.
    cinfo->master = &master->pub;
    master->pub.prepare_for_output_pass = prepare_for_output_pass;
    master->pub.finish_output_pass = finish_output_pass;
    master->pub.is_dummy_pass = FALSE;
    master_selection(cinfo);
}

extern "C" {

DECTAVAL_EXPORT void jpeg_core_output_dimensions(j_decompress_ptr cinfo) {
    // The smallest scaled block size N with scale_num * block_size <= scale_denom * N.
    const uint32_t block = static_cast<uint32_t>(cinfo->block_size);
    // Stays at 16, the largest size, if no smaller one satisfies the test. Scale 1/2 with block
    // size 8 stops at k = 4, since 8 <= 2 * 4; a width of 101 then becomes 101 * 4 / 8, rounded up
    // to 51.
    int n = 16;
    for (int k = 1; k < 16; ++k) {
        if (cinfo->scale_num * block <= cinfo->scale_denom * static_cast<uint32_t>(k)) {
            n = k;
            break;
        }
    }
    cinfo->output_width =
        static_cast<uint32_t>(jdiv_round_up(int64_t{cinfo->image_width} * n, cinfo->block_size));
    cinfo->output_height =
        static_cast<uint32_t>(jdiv_round_up(int64_t{cinfo->image_height} * n, cinfo->block_size));
    cinfo->min_DCT_h_scaled_size = n;
    cinfo->min_DCT_v_scaled_size = n;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        cinfo->comp_info[ci].DCT_h_scaled_size = n;
        cinfo->comp_info[ci].DCT_v_scaled_size = n;
    }
}

DECTAVAL_EXPORT void jpeg_calc_output_dimensions(j_decompress_ptr cinfo) {
    if (cinfo->global_state != STATE_DECOMPRESS_READY) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    jpeg_core_output_dimensions(cinfo);

    // Subsampled components are enlarged by the inverse DCT where the ratio is a power of 2
    // (up to 8 samples a block, 4 without fancy upsampling), leaving less to the upsampler.
    const int limit = cinfo->do_fancy_upsampling ? DCTSIZE : DCTSIZE / 2;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        jpeg_component_info* comp = &cinfo->comp_info[ci];
        int ssize = 1;
        // The limit is tested before doubling, so the result can be twice the limit. With fancy
        // upsampling, size 8 and chroma sampled 1 against a maximum of 2, ssize becomes 2 and the
        // size 16; without it 8 <= 4 fails and the size stays 8.
        while (cinfo->min_DCT_h_scaled_size * ssize <= limit &&
               cinfo->max_h_samp_factor % (comp->h_samp_factor * ssize * 2) == 0) {
            ssize *= 2;
        }
        comp->DCT_h_scaled_size = cinfo->min_DCT_h_scaled_size * ssize;
        ssize = 1;
        while (cinfo->min_DCT_v_scaled_size * ssize <= limit &&
               cinfo->max_v_samp_factor % (comp->v_samp_factor * ssize * 2) == 0) {
            ssize *= 2;
        }
        comp->DCT_v_scaled_size = cinfo->min_DCT_v_scaled_size * ssize;
        // No kernel is more than twice as wide as high, or the reverse.
        if (comp->DCT_h_scaled_size > comp->DCT_v_scaled_size * 2) {
            comp->DCT_h_scaled_size = comp->DCT_v_scaled_size * 2;
        } else if (comp->DCT_v_scaled_size > comp->DCT_h_scaled_size * 2) {
            comp->DCT_v_scaled_size = comp->DCT_h_scaled_size * 2;
        }
    }
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        jpeg_component_info* comp = &cinfo->comp_info[ci];
        // Uses the enlarged block size: for width 101, block size 8 and chroma sampled 1 of 2,
        // size 8 gives 51 samples and size 16 gives the full 101.
        comp->downsampled_width = static_cast<uint32_t>(jdiv_round_up(
            int64_t{cinfo->image_width} * comp->h_samp_factor * comp->DCT_h_scaled_size,
            int64_t{cinfo->max_h_samp_factor} * cinfo->block_size));
        comp->downsampled_height = static_cast<uint32_t>(jdiv_round_up(
            int64_t{cinfo->image_height} * comp->v_samp_factor * comp->DCT_v_scaled_size,
            int64_t{cinfo->max_v_samp_factor} * cinfo->block_size));
    }

    switch (cinfo->out_color_space) {
        case JCS_GRAYSCALE:
            cinfo->out_color_components = 1;
            break;
        case JCS_RGB:
        case JCS_YCbCr:
            cinfo->out_color_components = 3;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo->out_color_components = 4;
            break;
        default:
            cinfo->out_color_components = cinfo->num_components;
            break;
    }
    cinfo->output_components = cinfo->quantize_colors ? 1 : cinfo->out_color_components;
    // Needs the sizes and out_color_components set above. For 2v merged upsampling the answer is
    // 2, which lets a row pair go straight to the caller instead of through the spare row.
    cinfo->recommended_rows = use_merged_upsample(cinfo) ? cinfo->max_v_samp_factor : 1;
}

DECTAVAL_EXPORT void jpeg_new_colormap(j_decompress_ptr cinfo) {
    DecompMaster* master = master_of(cinfo);
    if (cinfo->global_state != STATE_DECOMPRESS_BUFFERED) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    // enable_external_quant survives only if it was set when master_selection ran in buffered
    // mode, and that is also what guarantees quantizer_2pass exists.
    if (cinfo->quantize_colors && cinfo->enable_external_quant && cinfo->colormap) {
        cinfo->cquantize = master->quantizer_2pass;
        cinfo->cquantize->new_color_map(cinfo);
        // The colours are given, so no statistics pass is needed and the next output pass emits
        // rows directly.
        master->pub.is_dummy_pass = FALSE;
    } else {
        jerr(cinfo, JERR_MODE_CHANGE);
    }
}

}  // extern "C"
