// Transcoding write: a compression object set up from a decompression object's frame, and a
// datastream coded from coefficient arrays instead of pixels.
#include <cstring>

#include "jinternal.h"

extern "C" {

// The source needs its header read, as the frame, tables and markers are taken from it. The
// destination must be freshly created or idle; settings the caller wants to differ have to be made
// after this call, which resets the parameters.
DECTAVAL_EXPORT void jpeg_copy_critical_parameters(j_decompress_ptr srcinfo,
                                                   j_compress_ptr dstinfo) {
    if (dstinfo->global_state != STATE_COMPRESS_START) {
        jerr(dstinfo, JERR_BAD_STATE, dstinfo->global_state);
    }
    dstinfo->image_width = srcinfo->image_width;
    dstinfo->image_height = srcinfo->image_height;
    dstinfo->input_components = srcinfo->num_components;
    dstinfo->in_color_space = srcinfo->jpeg_color_space;
    dstinfo->scaled_width = srcinfo->output_width;
    dstinfo->scaled_height = srcinfo->output_height;
    dstinfo->min_DCT_h_scaled_size = srcinfo->min_DCT_h_scaled_size;
    dstinfo->min_DCT_v_scaled_size = srcinfo->min_DCT_v_scaled_size;
    // Chooses its defaults from in_color_space, so that must be set by now; the copies below must
    // follow, or the defaults would overwrite them.
    jpeg_set_defaults(dstinfo);
    // The colour transform first, so that the table assignment follows it.
    dstinfo->color_transform = srcinfo->color_transform;
    // Keeps the source's own colour space, because the default for an RGB input would be YCbCr
    // while the coefficients are not converted.
    jpeg_set_colorspace(dstinfo, srcinfo->jpeg_color_space);
    dstinfo->data_precision = srcinfo->data_precision;
    dstinfo->cosited_sampling = srcinfo->cosited_sampling;
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        const jpeg_quant_table* src = srcinfo->quant_tbl_ptrs[t];
        if (!src) continue;
        jpeg_quant_table*& dst = dstinfo->quant_tbl_ptrs[t];
        if (!dst) dst = jpeg_alloc_quant_table(as_common(dstinfo));
        // The values are copied, not the pointer, so each object owns its tables and can be
        // destroyed independently. Clearing sent_table then gets the table written to the new
        // file.
        std::memcpy(dst->quantval, src->quantval, sizeof dst->quantval);
        dst->sent_table = FALSE;
    }
    dstinfo->num_components = srcinfo->num_components;
    // Checked before the loop, which uses the count to index comp_info.
    if (dstinfo->num_components < 1 || dstinfo->num_components > MAX_COMPONENTS) {
        jerr(dstinfo, JERR_COMPONENT_COUNT, dstinfo->num_components, MAX_COMPONENTS);
    }
    for (int ci = 0; ci < dstinfo->num_components; ++ci) {
        const jpeg_component_info* in = &srcinfo->comp_info[ci];
        jpeg_component_info* out = &dstinfo->comp_info[ci];
        out->component_id = in->component_id;
        out->h_samp_factor = in->h_samp_factor;
        out->v_samp_factor = in->v_samp_factor;
        out->quant_tbl_no = in->quant_tbl_no;
        const int t = in->quant_tbl_no;
        // The slot is tested first because the comparison below reads through its pointer.
        if (t < 0 || t >= NUM_QUANT_TBLS || !srcinfo->quant_tbl_ptrs[t]) {
            jerr(dstinfo, JERR_NO_QUANT_TABLE, t);
        }
        // The table the component was coded with must still be the slot's.
        if (in->quant_table &&
            std::memcmp(in->quant_table->quantval, srcinfo->quant_tbl_ptrs[t]->quantval,
                        sizeof in->quant_table->quantval) != 0) {
            // A file may redefine a slot between scans, but one set of values per slot is carried
            // over, so a component coded with the earlier values would be dequantized wrongly.
            jerr(dstinfo, JERR_MISMATCHED_QUANT_TABLE, t);
        }
    }
    if (srcinfo->jfif_marker_seen) {
        // Any other major version leaves the destination's default version in place; the density
        // is copied either way.
        if (srcinfo->jfif_major_version == 1) {
            dstinfo->jfif_major_version = 1;
            dstinfo->jfif_minor_version = srcinfo->jfif_minor_version;
        }
        dstinfo->density_unit = srcinfo->density_unit;
        dstinfo->x_density = srcinfo->x_density;
        dstinfo->y_density = srcinfo->y_density;
    }
}

// Writes no coefficients yet: it sets up the modules and the file header, and jpeg_finish_compress
// codes the data. The arrays must therefore stay valid until that call is done.
DECTAVAL_EXPORT void jpeg_write_coefficients(j_compress_ptr cinfo, jpeg_virt_barray* coef_arrays) {
    if (cinfo->global_state != STATE_COMPRESS_START) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    // FALSE marks the tables as not yet sent, so the output is a complete datastream.
    jpeg_suppress_tables(cinfo, FALSE);
    cinfo->err->reset_error_mgr(as_common(cinfo));
    cinfo->dest->init_destination(cinfo);
    jinit_c_master_control(cinfo, true);
    if (cinfo->arith_code) {
        jinit_arith_encoder(cinfo);
    } else {
        jinit_huff_encoder(cinfo);
    }
    jinit_c_coef_transcoder(cinfo, coef_arrays);
    jinit_marker_writer(cinfo);
    // Has to follow the module setup, where virtual arrays are requested, and come before anything
    // accesses them.
    cinfo->mem->realize_virt_arrays(as_common(cinfo));
    cinfo->marker->write_file_header(cinfo);
    cinfo->input_scanline = 0;
    cinfo->global_state = STATE_COMPRESS_WRITING_COEFS;
}

}  // extern "C"
