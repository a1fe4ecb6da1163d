// Decompression object: creation, abort and destruction, header reading and input control.
#include <cstring>

#include "jinternal.h"

namespace {

// Colour spaces guessed from the component count and the JFIF and Adobe markers, then the
// default decompression parameters.
void default_decompress_parms(j_decompress_ptr cinfo) {
    // Runs once per image, when jpeg_consume_input reaches the first SOS. An application's own
    // settings must be made after that, or they are overwritten here.
    switch (cinfo->num_components) {
        case 1:
            cinfo->jpeg_color_space = JCS_GRAYSCALE;
            cinfo->out_color_space = JCS_GRAYSCALE;
            break;
        case 3: {
            // The JFIF marker is tested first and wins when both markers are present, since JFIF
            // prescribes YCbCr for three components.
            if (cinfo->jfif_marker_seen) {
                cinfo->jpeg_color_space = JCS_YCbCr;
            } else if (cinfo->adobe_marker_seen) {
                switch (cinfo->adobe_transform) {
                    case 0:
                        cinfo->jpeg_color_space = JCS_RGB;
                        break;
                    case 1:
                        cinfo->jpeg_color_space = JCS_YCbCr;
                        break;
                    default:
                        // An unknown transform code is not fatal: decoding goes on as YCbCr after
                        // a warning.
                        jwarn(cinfo, JWRN_ADOBE_XFORM, cinfo->adobe_transform);
                        cinfo->jpeg_color_space = JCS_YCbCr;
                        break;
                }
            } else {
                const int cid0 = cinfo->comp_info[0].component_id;
                const int cid1 = cinfo->comp_info[1].component_id;
                const int cid2 = cinfo->comp_info[2].component_id;
                // With neither marker the component ids are the remaining hint. 1, 2, 3 is the
                // numbering JFIF uses; ids that match neither pattern are traced and taken as
                // YCbCr.
                if (cid0 == 1 && cid1 == 2 && cid2 == 3) {
                    cinfo->jpeg_color_space = JCS_YCbCr;
                } else if (cid0 == 82 && cid1 == 71 && cid2 == 66) {
                    cinfo->jpeg_color_space = JCS_RGB;  // 'R', 'G', 'B'
                } else {
                    jtrace(cinfo, 1, JTRC_UNKNOWN_IDS, cid0, cid1, cid2);
                    cinfo->jpeg_color_space = JCS_YCbCr;
                }
            }
            cinfo->out_color_space = JCS_RGB;
            break;
        }
        case 4:
            // Without an Adobe marker, adobe_transform says nothing about the file, so the marker
            // flag is tested before the code and CMYK is assumed.
            if (!cinfo->adobe_marker_seen || cinfo->adobe_transform == 0) {
                cinfo->jpeg_color_space = JCS_CMYK;
            } else if (cinfo->adobe_transform == 2) {
                cinfo->jpeg_color_space = JCS_YCCK;
            } else {
                jwarn(cinfo, JWRN_ADOBE_XFORM, cinfo->adobe_transform);
                cinfo->jpeg_color_space = JCS_YCCK;
            }
            // YCCK is also delivered as CMYK by default, so both cases share this output space.
            cinfo->out_color_space = JCS_CMYK;
            break;
        default:
            cinfo->jpeg_color_space = JCS_UNKNOWN;
            cinfo->out_color_space = JCS_UNKNOWN;
            break;
    }
    // Numerator and denominator are equal, which means full size: a block size of 8 gives 8/8.
    cinfo->scale_num = static_cast<uint32_t>(cinfo->block_size);
    cinfo->scale_denom = static_cast<uint32_t>(cinfo->block_size);
    cinfo->output_gamma = 1.0;
    cinfo->buffered_image = FALSE;
    cinfo->raw_data_out = FALSE;
    cinfo->dct_method = JDCT_ISLOW;
    cinfo->do_fancy_upsampling = TRUE;
    cinfo->do_block_smoothing = TRUE;
    cinfo->quantize_colors = FALSE;
    cinfo->dither_mode = JDITHER_FS;
    cinfo->two_pass_quantize = TRUE;
    cinfo->desired_colors = 256;
    cinfo->colormap = nullptr;
    cinfo->enable_one_pass_quant = FALSE;
    cinfo->enable_external_quant = FALSE;
    cinfo->enable_two_pass_quant = FALSE;
}

}  // namespace

extern "C" {

// The caller must have set cinfo->err beforehand, as the checks may report through it. It and
// client_data are the two fields carried across the zeroing; anything else set earlier is lost.
DECTAVAL_EXPORT void jpeg_CreateDecompress(j_decompress_ptr cinfo, int version, size_t structsize) {
    cinfo->mem = nullptr;  // an error exit during the checks finds nothing to free
    if (version != JPEG_LIB_VERSION) jerr(cinfo, JERR_BAD_LIB_VERSION, JPEG_LIB_VERSION, version);
    // Must come before the memset, which clears sizeof(jpeg_decompress_struct) bytes and would run
    // past the end of a smaller structure supplied by the caller.
    if (structsize != sizeof(jpeg_decompress_struct)) {
        jerr(cinfo, JERR_BAD_STRUCT_SIZE, static_cast<int>(sizeof(jpeg_decompress_struct)),
             static_cast<int>(structsize));
    }
    jpeg_error_mgr* err = cinfo->err;
    void* client_data = cinfo->client_data;
    std::memset(static_cast<void*>(cinfo), 0, sizeof(jpeg_decompress_struct));
    cinfo->err = err;
    cinfo->client_data = client_data;
    cinfo->is_decompressor = TRUE;

    // Comes before the marker reader and the input controller, which allocate their records
    // through the memory manager.
    jinit_memory_mgr(as_common(cinfo));

    cinfo->progress = nullptr;
    cinfo->src = nullptr;
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) cinfo->quant_tbl_ptrs[i] = nullptr;
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        cinfo->dc_huff_tbl_ptrs[i] = nullptr;
        cinfo->ac_huff_tbl_ptrs[i] = nullptr;
    }
    cinfo->marker_list = nullptr;
    jinit_marker_reader(cinfo);
    jinit_input_controller(cinfo);
    cinfo->global_state = STATE_DECOMPRESS_START;
}

// Frees the object's memory for good; it has to be created again before another use.
DECTAVAL_EXPORT void jpeg_destroy_decompress(j_decompress_ptr cinfo) {
    jpeg_destroy(as_common(cinfo));
}

// Drops the current image but keeps the object, which can then read another datastream.
DECTAVAL_EXPORT void jpeg_abort_decompress(j_decompress_ptr cinfo) {
    jpeg_abort(as_common(cinfo));
}

// One step of the input state machine. The return code is the input controller's own, except in
// the ready state, where nothing is read.
DECTAVAL_EXPORT int jpeg_consume_input(j_decompress_ptr cinfo) {
    int retcode = JPEG_SUSPENDED;
    switch (cinfo->global_state) {
        case STATE_DECOMPRESS_START:
            cinfo->inputctl->reset_input_controller(cinfo);
            cinfo->src->init_source(cinfo);
            // Moved on before any data is read, so a call repeated after suspension enters at the
            // next case and does not initialise the source a second time.
            cinfo->global_state = STATE_DECOMPRESS_IN_HEADER;
            [[fallthrough]];
        case STATE_DECOMPRESS_IN_HEADER:
            retcode = cinfo->inputctl->consume_input(cinfo);
            // Other codes, suspension included, leave the state in the header, and the next call
            // continues from there.
            if (retcode == JPEG_REACHED_SOS) {
                default_decompress_parms(cinfo);
                cinfo->global_state = STATE_DECOMPRESS_READY;
            }
            break;
        case STATE_DECOMPRESS_READY:
            // Input waits at the first scan until decompression is started, so repeated calls are
            // harmless and leave the application's parameters alone.
            retcode = JPEG_REACHED_SOS;
            break;
        case STATE_DECOMPRESS_PRELOAD:
        case STATE_DECOMPRESS_PRESCAN:
        case STATE_DECOMPRESS_SCANNING:
        case STATE_DECOMPRESS_RAW:
        case STATE_DECOMPRESS_BUFFERED:
        case STATE_DECOMPRESS_BUFFERED_END:
        case STATE_DECOMPRESS_STOPPING:
            retcode = cinfo->inputctl->consume_input(cinfo);
            break;
        default:
            jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    return retcode;
}

// Returns JPEG_HEADER_OK at the first scan. JPEG_SUSPENDED passes through the default case
// unchanged, and the caller repeats the call once the source has more data.
DECTAVAL_EXPORT int jpeg_read_header(j_decompress_ptr cinfo, boolean require_image) {
    if (cinfo->global_state != STATE_DECOMPRESS_START &&
        cinfo->global_state != STATE_DECOMPRESS_IN_HEADER) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    int retcode = jpeg_consume_input(cinfo);
    switch (retcode) {
        case JPEG_REACHED_SOS:
            retcode = JPEG_HEADER_OK;
            break;
        case JPEG_REACHED_EOI:
            // EOI came before any SOS, so there are no pixels to decode; the caller decides
            // through require_image whether that is an error.
            if (require_image) jerr(cinfo, JERR_NO_IMAGE);
            // A tables-only datastream: back to idle, the tables stay.
            jpeg_abort(as_common(cinfo));
            retcode = JPEG_HEADER_TABLES_ONLY;
            break;
        default:
            break;
    }
    return retcode;
}

DECTAVAL_EXPORT boolean jpeg_finish_decompress(j_decompress_ptr cinfo) {
    if ((cinfo->global_state == STATE_DECOMPRESS_SCANNING ||
         cinfo->global_state == STATE_DECOMPRESS_RAW) &&
        !cinfo->buffered_image) {
        // Finishing demands that every line was read. To stop early, an application calls
        // jpeg_abort_decompress instead.
        if (cinfo->output_scanline < cinfo->output_height) jerr(cinfo, JERR_TOO_LITTLE_DATA);
        cinfo->master->finish_output_pass(cinfo);
        // Records that the output pass is closed: if the loop below suspends, the repeated call
        // skips this branch and goes on reading without finishing the pass twice.
        cinfo->global_state = STATE_DECOMPRESS_STOPPING;
    } else if (cinfo->global_state == STATE_DECOMPRESS_BUFFERED) {
        // In buffered-image mode the passes are closed by jpeg_finish_output, so none is left to
        // finish here.
        cinfo->global_state = STATE_DECOMPRESS_STOPPING;
    } else if (cinfo->global_state != STATE_DECOMPRESS_STOPPING) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    // Read up to EOI.
    while (!cinfo->inputctl->eoi_reached) {
        // FALSE asks the caller to repeat the call when more data has arrived; the object is not
        // yet reset at that point.
        if (cinfo->inputctl->consume_input(cinfo) == JPEG_SUSPENDED) return FALSE;
    }
    // The source is closed before the abort, which frees the image's memory and returns the object
    // to idle.
    cinfo->src->term_source(cinfo);
    jpeg_abort(as_common(cinfo));
    return TRUE;
}

DECTAVAL_EXPORT boolean jpeg_input_complete(j_decompress_ptr cinfo) {
    // The range test relies on the numeric order of the STATE_DECOMPRESS constants, so a new state
    // has to be placed with care.
    if (cinfo->global_state < STATE_DECOMPRESS_START ||
        cinfo->global_state > STATE_DECOMPRESS_STOPPING) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    return cinfo->inputctl->eoi_reached;
}

DECTAVAL_EXPORT boolean jpeg_has_multiple_scans(j_decompress_ptr cinfo) {
    // Starts at the ready state, not at the start state, because the flag is known once the header
    // has been read.
    if (cinfo->global_state < STATE_DECOMPRESS_READY ||
        cinfo->global_state > STATE_DECOMPRESS_STOPPING) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
    return cinfo->inputctl->has_multiple_scans;
}

}  // extern "C"
