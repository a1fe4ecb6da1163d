// Input controller: alternates between reading markers and feeding scan data to the
// coefficient controller; validates the frame at the first scan and sets up every scan.
#include <cstring>

#include "jinternal.h"

namespace {

// Drives the input side of decompression as a small state machine held in the consume_input
// pointer. It starts at consume_markers, which parses headers up to an SOS; start_input_pass then
// prepares the scan and points consume_input at the coefficient controller, and finish_input_pass
// points it back. The first real SOS is handed to the caller, which has to start that pass itself,
// while consume_markers starts later scans on its own. The inheaders field separates these cases
// and keeps the frame setup from running twice.
struct InputController {
    jpeg_input_controller pub;
    int inheaders;  // 1 before the first SOS, 2 after a pseudo SOS in the headers, 0 after
};

// The cast holds because pub is the first member, so both pointers share one address.
InputController* controller(j_decompress_ptr cinfo) {
    return reinterpret_cast<InputController*>(cinfo->inputctl);
}

// Block size, zigzag order and last coded index implied by the first scan's Se.
void choose_block_size(j_decompress_ptr cinfo) {
    // A progressive frame whose first SOS lists no components falls through, and so does a
    // non-baseline sequential one: there Se carries the block size.
    if (cinfo->is_baseline || (cinfo->progressive_mode && cinfo->comps_in_scan)) {
        cinfo->block_size = DCTSIZE;
        cinfo->natural_order = jpeg_natural_order;
        cinfo->lim_Se = DCTSIZE2 - 1;
        return;
    }
    for (int n = 1; n <= 16; ++n) {
        // Se is the last index of an n by n block: Se 15 gives n = 4, Se 63 gives n = 8. A value
        // that fits no n up to 16 ends in the error below.
        if (cinfo->Se != n * n - 1) continue;
        cinfo->block_size = n;
        if (n < DCTSIZE) {
            cinfo->natural_order = natural_order_for(n);
            cinfo->lim_Se = cinfo->Se;
        } else {
            // Blocks larger than 8x8 still carry at most 64 coefficients, so Se 255 (n = 16) is
            // limited to DCTSIZE2 - 1.
            cinfo->natural_order = jpeg_natural_order;
            cinfo->lim_Se = DCTSIZE2 - 1;
        }
        return;
    }
    jerr(cinfo, JERR_BAD_PROGRESSION, cinfo->Ss, cinfo->Se, cinfo->Ah, cinfo->Al);
}

// Frame validation and the per-component geometry, once, at the first SOS.
void initial_setup(j_decompress_ptr cinfo) {
    if (cinfo->image_height > JPEG_MAX_DIMENSION || cinfo->image_width > JPEG_MAX_DIMENSION) {
        jerr(cinfo, JERR_IMAGE_TOO_BIG, JPEG_MAX_DIMENSION);
    }
    check_frame_components(cinfo);
    choose_block_size(cinfo);

    cinfo->min_DCT_h_scaled_size = cinfo->block_size;
    cinfo->min_DCT_v_scaled_size = cinfo->block_size;
    const int64_t width = cinfo->image_width;
    const int64_t height = cinfo->image_height;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        jpeg_component_info* comp = &cinfo->comp_info[ci];
        comp->DCT_h_scaled_size = cinfo->block_size;
        comp->DCT_v_scaled_size = cinfo->block_size;
        // Rounding up keeps partial blocks at the right edge: width 100 with factor 1 of a maximum
        // 2 and block size 8 gives 100 / 16, so 7 blocks, while downsampled_width below is 50
        // samples.
        comp->width_in_blocks = static_cast<uint32_t>(jdiv_round_up(
            width * comp->h_samp_factor, int64_t{cinfo->max_h_samp_factor} * cinfo->block_size));
        comp->height_in_blocks = static_cast<uint32_t>(jdiv_round_up(
            height * comp->v_samp_factor, int64_t{cinfo->max_v_samp_factor} * cinfo->block_size));
        comp->downsampled_width = static_cast<uint32_t>(
            jdiv_round_up(width * comp->h_samp_factor, cinfo->max_h_samp_factor));
        comp->downsampled_height = static_cast<uint32_t>(
            jdiv_round_up(height * comp->v_samp_factor, cinfo->max_v_samp_factor));
        comp->component_needed = TRUE;
        // Null marks the table as not yet latched; latch_quant_tables fills it at the component's
        // first scan.
        comp->quant_table = nullptr;
    }
    cinfo->total_imcu_rows = static_cast<uint32_t>(
        jdiv_round_up(height, int64_t{cinfo->max_v_samp_factor} * cinfo->block_size));
    // A pseudo scan has zero components, so it also counts as multiple scans here, and
    // consume_markers then accepts further SOS markers.
    cinfo->inputctl->has_multiple_scans =
        cinfo->comps_in_scan < cinfo->num_components || cinfo->progressive_mode;
}

// MCU geometry of the scan just announced.
void per_scan_setup(j_decompress_ptr cinfo) {
    set_scan_geometry(cinfo, cinfo->image_width, cinfo->image_height);
}

// Each scan component gets a private copy of its quantization table at its first scan, so
// that later redefinitions do not affect it.
void latch_quant_tables(j_decompress_ptr cinfo) {
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        // Already latched by an earlier scan. Copying again would pick up a table redefined since
        // then.
        if (comp->quant_table) continue;
        const int qtblno = comp->quant_tbl_no;
        if (qtblno < 0 || qtblno >= NUM_QUANT_TBLS || !cinfo->quant_tbl_ptrs[qtblno]) {
            jerr(cinfo, JERR_NO_QUANT_TABLE, qtblno);
        }
        auto* qtbl = jalloc_small<jpeg_quant_table>(cinfo, JPOOL_IMAGE);
        std::memcpy(qtbl, cinfo->quant_tbl_ptrs[qtblno], sizeof(jpeg_quant_table));
        comp->quant_table = qtbl;
    }
}

// Geometry and tables are in place before the entropy decoder and coefficient controller start.
// The pointer switch comes last, so the next consume_input call reads scan data.
void start_input_pass(j_decompress_ptr cinfo) {
    per_scan_setup(cinfo);
    latch_quant_tables(cinfo);
    cinfo->entropy->start_pass(cinfo);
    cinfo->coef->start_input_pass(cinfo);
    cinfo->inputctl->consume_input = cinfo->coef->consume_data;
}

int consume_markers(j_decompress_ptr cinfo);

void finish_input_pass(j_decompress_ptr cinfo) {
    cinfo->inputctl->consume_input = consume_markers;
}

int consume_markers(j_decompress_ptr cinfo) {
    InputController* inputctl = controller(cinfo);
    // Once EOI was seen, repeated calls give the same answer without touching the source.
    if (inputctl->pub.eoi_reached) return JPEG_REACHED_EOI;
    for (;;) {
        const int val = cinfo->marker->read_markers(cinfo);
        switch (val) {
            case JPEG_REACHED_SOS:
                if (inputctl->inheaders) {
                    // With inheaders at 2 the setup was already done at the pseudo scan, so the
                    // real SOS that follows skips it.
                    if (inputctl->inheaders == 1) initial_setup(cinfo);
                    if (cinfo->comps_in_scan == 0) {  // pseudo scan of a progressive file
                        inputctl->inheaders = 2;
                        continue;
                    }
                    inputctl->inheaders = 0;
                } else {
                    // All components arrived in one sequential scan, so EOI was due and another
                    // SOS is an error.
                    if (!inputctl->pub.has_multiple_scans) jerr(cinfo, JERR_EOI_EXPECTED);
                    if (cinfo->comps_in_scan == 0) continue;
                    start_input_pass(cinfo);
                }
                return val;
            case JPEG_REACHED_EOI:
                inputctl->pub.eoi_reached = TRUE;
                if (inputctl->inheaders) {
                    // A datastream without SOF is a tables-only one.
                    if (cinfo->marker->saw_sof) jerr(cinfo, JERR_SOF_NO_SOS);
                } else if (cinfo->output_scan_number > cinfo->input_scan_number) {
                    // No further scan can arrive, so a requested output scan past the last one is
                    // lowered: 5 against 3 scans read becomes 3.
                    cinfo->output_scan_number = cinfo->input_scan_number;
                }
                return val;
            default:
                return val;
        }
    }
}

void reset_input_controller(j_decompress_ptr cinfo) {
    InputController* inputctl = controller(cinfo);
    // The previous image may have stopped inside a scan with consume_input still at consume_data.
    inputctl->pub.consume_input = consume_markers;
    inputctl->pub.has_multiple_scans = FALSE;
    inputctl->pub.eoi_reached = FALSE;
    inputctl->inheaders = 1;
    cinfo->err->reset_error_mgr(as_common(cinfo));
    cinfo->marker->reset_marker_reader(cinfo);
    cinfo->coef_bits = nullptr;
}

}  // namespace

// The permanent pool lets the controller outlive single images. The state set here matches
// reset_input_controller, but the error manager, marker reader and coef_bits are left alone.
void jinit_input_controller(j_decompress_ptr cinfo) noexcept {
    auto* inputctl = jalloc_small<InputController>(cinfo, JPOOL_PERMANENT);
    cinfo->inputctl = &inputctl->pub;
    inputctl->pub.consume_input = consume_markers;
    inputctl->pub.reset_input_controller = reset_input_controller;
    inputctl->pub.start_input_pass = start_input_pass;
    inputctl->pub.finish_input_pass = finish_input_pass;
    inputctl->pub.has_multiple_scans = FALSE;
    inputctl->pub.eoi_reached = FALSE;
    inputctl->inheaders = 1;
}
