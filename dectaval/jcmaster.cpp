// Compression master control: frame geometry from the parameters, scan-script checks, the
// module chain of a compression, and the sequence of input, optimisation and output passes.
#include <algorithm>
#include <cstring>

#include "jinternal.h"

namespace {

constexpr int kMaxDctDownsampling = 8;     // block size the DCT may absorb subsampling up to
constexpr int kMaxDctDownsamplingOff = 4;  // the same without dct_downsampling
constexpr int kMaxSuccessiveBit = 10;
constexpr uint32_t kMaxRestartInterval = 65535;

// Largest s (a power of 2) with min_size x s at most the limit (tested before each doubling)
// and max_samp divisible by samp x 2s.
int dct_scaled_size(int min_size, int limit, int samp, int max_samp) {
    // With 8-sample blocks, samp 1 and max_samp 2, a limit of 8 gives s = 2 and size 16: the DCT
    // takes in the 2:1 reduction itself. A limit of 4 or 0 stops at once and leaves 8.
    int s = 1;
    while (min_size * s <= limit && max_samp % (samp * s * 2) == 0) s *= 2;
    return min_size * s;
}

// Derives the frame's geometry. The block size comes first, since the coefficient order, the block
// counts and the number of iMCU rows are all computed from it. A transcode takes the size from the
// DCT sizes already set and computes no scaling.
void initial_setup(j_compress_ptr cinfo, bool transcode_only) {
    if (transcode_only) {
        if (cinfo->min_DCT_h_scaled_size != cinfo->min_DCT_v_scaled_size) {
            jerr(cinfo, JERR_BAD_DCTSIZE, cinfo->min_DCT_h_scaled_size,
                 cinfo->min_DCT_v_scaled_size);
        }
        cinfo->block_size = cinfo->min_DCT_h_scaled_size;
    } else {
        jpeg_calc_jpeg_dimensions(cinfo);
    }
    const int b = cinfo->block_size;
    if (b < 1 || b > 16) jerr(cinfo, JERR_BAD_DCTSIZE, b, b);
    cinfo->natural_order = natural_order_for(b);
    // lim_Se is the last coefficient that is coded: 15 for 4 x 4 blocks, but 63 for 8 x 8 and
    // everything larger, since bigger blocks keep only 64 coefficients.
    cinfo->lim_Se = b < DCTSIZE ? b * b - 1 : DCTSIZE2 - 1;

    if (cinfo->scaled_height == 0 || cinfo->scaled_width == 0 || cinfo->num_components < 1 ||
        cinfo->input_components < 1) {
        jerr(cinfo, JERR_EMPTY_IMAGE);
    }
    if (cinfo->scaled_height > JPEG_MAX_DIMENSION || cinfo->scaled_width > JPEG_MAX_DIMENSION) {
        jerr(cinfo, JERR_IMAGE_TOO_BIG, JPEG_MAX_DIMENSION);
    }
    check_frame_components(cinfo);

    // Raw planes come at their sampling: the DCT absorbs no subsampling of them.
    const int limit = cinfo->raw_data_in        ? 0
                      : cinfo->dct_downsampling ? kMaxDctDownsampling
                                                : kMaxDctDownsamplingOff;
    // Widened to 64 bits because the products below, size by sampling factor by DCT size, can
    // exceed 32.
    const int64_t w = cinfo->scaled_width, h = cinfo->scaled_height;
    const int64_t max_h = cinfo->max_h_samp_factor, max_v = cinfo->max_v_samp_factor;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        jpeg_component_info* comp = &cinfo->comp_info[ci];
        comp->component_index = ci;
        int dh = dct_scaled_size(cinfo->min_DCT_h_scaled_size, limit, comp->h_samp_factor,
                                 cinfo->max_h_samp_factor);
        int dv = dct_scaled_size(cinfo->min_DCT_v_scaled_size, limit, comp->v_samp_factor,
                                 cinfo->max_v_samp_factor);
        // Keeps the two DCT sizes within a ratio of 2:1. A block of 32 x 8 becomes 16 x 8, and the
        // downsampler has to do the remaining reduction.
        if (dh > dv * 2) {
            dh = dv * 2;
        } else if (dv > dh * 2) {
            dv = dh * 2;
        }
        comp->DCT_h_scaled_size = dh;
        comp->DCT_v_scaled_size = dv;
        // At width 100, h_samp_factor 1 of 2 and b = 8 this is 100 / 16 rounded up, 7 blocks. If
        // dh is 16, downsampled_width below stays 100, so the component keeps its full resolution
        // up to the DCT.
        comp->width_in_blocks = uint32_t(jdiv_round_up(w * comp->h_samp_factor, max_h * b));
        comp->height_in_blocks = uint32_t(jdiv_round_up(h * comp->v_samp_factor, max_v * b));
        comp->downsampled_width = uint32_t(jdiv_round_up(w * comp->h_samp_factor * dh, max_h * b));
        comp->downsampled_height = uint32_t(jdiv_round_up(h * comp->v_samp_factor * dv, max_v * b));
        comp->component_needed = TRUE;
    }
    cinfo->total_imcu_rows = uint32_t(jdiv_round_up(h, max_v * b));
}

// Checks the caller's scan script (scan numbers in messages count from 1) and sets
// progressive_mode.
void validate_script(j_compress_ptr cinfo, const jpeg_scan_entry* script, int count) {
    if (count <= 0) jerr(cinfo, JERR_BAD_SCAN_SCRIPT, 0);
    // The first scan alone decides the mode, and the later ones are held to it. A script that
    // opens with coefficients 0 to 63 is sequential, so each of its scans must cover all of them.
    const bool progressive = script[0].Ss != 0 || script[0].Se != DCTSIZE2 - 1;
    cinfo->progressive_mode = progressive;
    // Progressive: last successive-approximation bit sent of each coefficient, -1 for none.
    // Sequential: whether each component was sent (entry 0 of the same table).
    int last_bit[MAX_COMPONENTS][DCTSIZE2];
    for (auto& row : last_bit) std::fill(row, row + DCTSIZE2, -1);

    for (int scanno = 1; scanno <= count; ++scanno) {
        const jpeg_scan_entry& scan = script[scanno - 1];
        const int ncomps = scan.comps_in_scan;
        if (ncomps <= 0 || ncomps > MAX_COMPS_IN_SCAN) {
            jerr(cinfo, JERR_COMPONENT_COUNT, ncomps, MAX_COMPS_IN_SCAN);
        }
        for (int i = 0; i < ncomps; ++i) {
            const int c = scan.component_index[i];
            // Strictly rising indices rule out a component named twice in one scan.
            if (c < 0 || c >= cinfo->num_components ||
                (i > 0 && c <= scan.component_index[i - 1])) {
                jerr(cinfo, JERR_BAD_SCAN_SCRIPT, scanno);
            }
        }
        const int Ss = scan.Ss, Se = scan.Se, Ah = scan.Ah, Al = scan.Al;
        if (progressive) {
            if (Ss < 0 || Ss >= DCTSIZE2 || Se < Ss || Se >= DCTSIZE2 || Ah < 0 ||
                Ah > kMaxSuccessiveBit || Al < 0 || Al > kMaxSuccessiveBit) {
                jerr(cinfo, JERR_BAD_PROG_SCRIPT, scanno);
            }
            // A progressive scan holds either DC alone, for one or more components, or a range of
            // AC coefficients of a single component.
            if (Ss == 0 ? Se != 0 : ncomps != 1) jerr(cinfo, JERR_BAD_PROG_SCRIPT, scanno);
            for (int i = 0; i < ncomps; ++i) {
                int* bits = last_bit[scan.component_index[i]];
                // AC data may come only after the first DC scan of its component.
                if (Ss != 0 && bits[0] < 0) jerr(cinfo, JERR_BAD_PROG_SCRIPT, scanno);
                for (int k = Ss; k <= Se; ++k) {
                    // A coefficient's first scan must have Ah 0. After that, Ah must equal the Al
                    // sent last, and Al must be one lower. A DC scan with Al 1 may be followed by
                    // Ah 1, Al 0, but not by a second scan with Ah 0.
                    if (bits[k] < 0 ? Ah != 0 : Ah != bits[k] || Al != Ah - 1) {
                        jerr(cinfo, JERR_BAD_PROG_SCRIPT, scanno);
                    }
                    bits[k] = Al;
                }
            }
        } else {
            if (Ss != 0 || Se != DCTSIZE2 - 1 || Ah != 0 || Al != 0) {
                jerr(cinfo, JERR_BAD_PROG_SCRIPT, scanno);
            }
            for (int i = 0; i < ncomps; ++i) {
                int& sent = last_bit[scan.component_index[i]][0];
                // A sequential component is sent whole, so a second scan for it is an error.
                if (sent >= 0) jerr(cinfo, JERR_BAD_SCAN_SCRIPT, scanno);
                sent = 0;
            }
        }
    }
    // Entry 0 serves both modes: it shows a DC scan or a whole sequential one. AC coefficients
    // that a progressive script never sends are accepted.
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        if (last_bit[ci][0] < 0) jerr(cinfo, JERR_MISSING_DATA);
    }
}

// The scan script in use, checked, in an image-pool copy; blocks below 8 drop the entries
// past lim_Se and cut the others to it.
void setup_script(j_compress_ptr cinfo, jpeg_comp_master* master) {
    master->script = nullptr;
    // Without a script there is one scan of all components, which select_scan_parameters builds
    // when master->script is null.
    master->script_count = 1;
    if (!cinfo->scan_script) {
        cinfo->progressive_mode = FALSE;
        return;
    }
    const int count = cinfo->scan_count;
    validate_script(cinfo, cinfo->scan_script, count);
    auto* copy = jalloc_small<jpeg_scan_entry>(cinfo, JPOOL_IMAGE, size_t(count));
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        jpeg_scan_entry e = cinfo->scan_script[i];
        if (cinfo->block_size < DCTSIZE) {
            // With lim_Se 15, a scan of 6 to 63 becomes 6 to 15 and one of 16 to 63 is dropped.
            // The check above demands a scan from coefficient 0 for every component, so at least
            // one entry is kept.
            if (e.Ss > cinfo->lim_Se) continue;
            e.Se = std::min(e.Se, cinfo->lim_Se);
        }
        copy[kept++] = e;
    }
    master->script = copy;
    master->script_count = kept;
}

jpeg_comp_master* master_of(j_compress_ptr cinfo) {
    return cinfo->master;
}

void select_scan_parameters(j_compress_ptr cinfo) {
    const jpeg_comp_master* master = master_of(cinfo);
    if (master->script) {
        const jpeg_scan_entry& scan = master->script[master->current_scan];
        cinfo->comps_in_scan = scan.comps_in_scan;
        for (int i = 0; i < scan.comps_in_scan; ++i) {
            cinfo->cur_comp_info[i] = &cinfo->comp_info[scan.component_index[i]];
        }
        if (cinfo->progressive_mode) {
            cinfo->Ss = scan.Ss;
            cinfo->Se = scan.Se;
            cinfo->Ah = scan.Ah;
            cinfo->Al = scan.Al;
            return;
        }
    } else {
        if (cinfo->num_components > MAX_COMPS_IN_SCAN) {
            jerr(cinfo, JERR_COMPONENT_COUNT, cinfo->num_components, MAX_COMPS_IN_SCAN);
        }
        cinfo->comps_in_scan = cinfo->num_components;
        for (int ci = 0; ci < cinfo->num_components; ++ci) {
            cinfo->cur_comp_info[ci] = &cinfo->comp_info[ci];
        }
    }
    // Sequential scans end here, with or without a script. Se follows the real block size, so it
    // is 255 for 16 x 16 blocks, not the 63 of the script.
    cinfo->Ss = 0;
    cinfo->Se = cinfo->block_size * cinfo->block_size - 1;
    cinfo->Ah = 0;
    cinfo->Al = 0;
}

void per_scan_setup(j_compress_ptr cinfo) {
    // Has to come first, as it gives the MCUs per row of this scan that the interval below is
    // built on.
    set_scan_geometry(cinfo, cinfo->scaled_width, cinfo->scaled_height);
    if (cinfo->restart_rows > 0) {
        // Two restart rows of 100 MCUs give an interval of 200. The product is taken in 64 bits
        // and capped at 65535, because the DRI field has 16 bits.
        const uint64_t interval = uint64_t(cinfo->restart_rows) * cinfo->mcus_per_row;
        cinfo->restart_interval = uint32_t(std::min<uint64_t>(interval, kMaxRestartInterval));
    }
}

// Starts the modules for the next pass. Without optimisation the input pass also writes scan 0,
// and one output pass follows for each further scan. With it, each scan takes a pass that gathers
// statistics and one that writes; for scan 0 the input pass does the gathering.
void prepare_for_pass(j_compress_ptr cinfo) {
    jpeg_comp_master* master = master_of(cinfo);
    switch (master->pass_kind) {
        case input_pass:
            select_scan_parameters(cinfo);
            per_scan_setup(cinfo);
            if (!cinfo->raw_data_in) {
                cinfo->cconvert->start_pass(cinfo);
                cinfo->downsample->start_pass(cinfo);
                cinfo->prep->start_pass(cinfo, BUFFER_PASS_THROUGH);
            }
            cinfo->fdct->start_pass(cinfo);
            cinfo->entropy->start_pass(cinfo, cinfo->optimize_coding);
            // More than one pass means the coefficients are read again, so they are saved. This
            // agrees with the full buffer that jinit_compress_master asks for.
            cinfo->coef->start_pass(
                cinfo, master->passes_planned > 1 ? BUFFER_SAVE_AND_PASS : BUFFER_PASS_THROUGH);
            cinfo->main->start_pass(cinfo, BUFFER_PASS_THROUGH);
            // With optimised tables the headers wait for the tables this pass gathers.
            master->needs_pass_startup = !cinfo->optimize_coding;
            break;
        case optimization_pass:
            select_scan_parameters(cinfo);
            per_scan_setup(cinfo);
            if (cinfo->Ss != 0 || cinfo->Ah == 0) {
                cinfo->entropy->start_pass(cinfo, TRUE);
                cinfo->coef->start_pass(cinfo, BUFFER_CRANK_DEST);
                master->needs_pass_startup = FALSE;
                break;
            }
            // A DC refinement scan uses no Huffman table: straight to its output pass.
            master->pass_kind = output_pass;
            // The skipped pass still counts, otherwise passes_done would never reach
            // passes_planned - 1 and last_pass would stay false.
            ++master->passes_done;
            [[fallthrough]];
        case output_pass:
            // With optimisation, the gathering pass has just selected this same scan and its
            // geometry is still in place.
            if (!cinfo->optimize_coding) {
                select_scan_parameters(cinfo);
                per_scan_setup(cinfo);
            }
            // The entropy coder starts before the headers are written: its finished statistics
            // pass has put the new tables in place, and write_scan_header sends them.
            cinfo->entropy->start_pass(cinfo, FALSE);
            cinfo->coef->start_pass(cinfo, BUFFER_CRANK_DEST);
            // Reached for scan 0 with optimised tables or in a transcode. Otherwise pass_startup
            // has written the frame header during the input pass.
            if (master->current_scan == 0) cinfo->marker->write_frame_header(cinfo);
            cinfo->marker->write_scan_header(cinfo);
            master->needs_pass_startup = FALSE;
            break;
        default:
            jerr(cinfo, JERR_NOT_COMPILED);
    }
    // Computed after the switch because skipping a statistics pass moves passes_done. Two
    // optimised scans plan 4 passes, and the last starts with 3 done.
    master->last_pass = master->passes_done == master->passes_planned - 1;
    if (cinfo->progress) {
        cinfo->progress->completed_passes = master->passes_done;
        cinfo->progress->total_passes = master->passes_planned;
    }
}

void pass_startup(j_compress_ptr cinfo) {
    cinfo->master->needs_pass_startup = FALSE;
    cinfo->marker->write_frame_header(cinfo);
    cinfo->marker->write_scan_header(cinfo);
}

void finish_pass_master(j_compress_ptr cinfo) {
    jpeg_comp_master* master = master_of(cinfo);
    cinfo->entropy->finish_pass(cinfo);
    switch (master->pass_kind) {
        case input_pass:
            master->pass_kind = output_pass;
            // Without optimisation the input pass has already written scan 0, so the next output
            // pass takes scan 1. With it, current_scan stays at 0 for the pass that writes what
            // was gathered.
            if (!cinfo->optimize_coding) ++master->current_scan;
            break;
        case optimization_pass:
            master->pass_kind = output_pass;
            break;
        case output_pass:
            // The next scan needs its own statistics first, so statistics and output passes
            // alternate.
            if (cinfo->optimize_coding) master->pass_kind = optimization_pass;
            ++master->current_scan;
            break;
        default:
            break;
    }
    ++master->passes_done;
}

}  // namespace

extern "C" DECTAVAL_EXPORT void jpeg_calc_jpeg_dimensions(j_compress_ptr cinfo) {
    constexpr uint32_t kDimensionLimit = uint32_t{1} << 24;
    if (cinfo->image_width >= kDimensionLimit || cinfo->image_height >= kDimensionLimit) {
        jerr(cinfo, JERR_IMAGE_TOO_BIG, JPEG_MAX_DIMENSION);
    }
    // Products in 32 bits, as the parameters' own width.
    const uint32_t b = uint32_t(cinfo->block_size);
    const uint32_t num = cinfo->scale_num, denom = cinfo->scale_denom;
    uint32_t k = 1;
    // Finds the smallest k from 1 to 16 with k / b at least denom / num; 16 is used when no
    // smaller one fits. For b = 8, scale 1/1 gives k = 8 and an unchanged size, 2/1 gives k = 4
    // and doubles it, and 1/2 gives k = 16 and halves it.
    if (num < denom * b) {
        k = 16;
        for (uint32_t n = 2; n < 16; ++n) {
            if (num * n >= denom * b) {
                k = n;
                break;
            }
        }
    }
    cinfo->scaled_width = uint32_t(jdiv_round_up(int64_t{cinfo->image_width} * b, k));
    cinfo->scaled_height = uint32_t(jdiv_round_up(int64_t{cinfo->image_height} * b, k));
    cinfo->min_DCT_h_scaled_size = int(k);
    cinfo->min_DCT_v_scaled_size = int(k);
}

void jinit_c_master_control(j_compress_ptr cinfo, bool transcode_only) noexcept {
    auto* master = jalloc_small<jpeg_comp_master>(cinfo, JPOOL_IMAGE);
    std::memset(static_cast<void*>(master), 0, sizeof *master);
    cinfo->master = master;
    master->prepare_for_pass = prepare_for_pass;
    master->pass_startup = pass_startup;
    master->finish_pass = finish_pass_master;
    master->last_pass = FALSE;

    // setup_script relies on the block size and lim_Se set here, so the order matters.
    initial_setup(cinfo, transcode_only);
    setup_script(cinfo, master);
    // Progressive scans use symbols, such as runs of end-of-block, that the usual default tables
    // lack. The flag must be final here, because the first pass and the pass count below depend on
    // it.
    if (!cinfo->arith_code && (cinfo->progressive_mode || cinfo->block_size < DCTSIZE)) {
        cinfo->optimize_coding = TRUE;
    }
    if (transcode_only) {
        // A transcode already has its coefficients, so there is no input pass and scan 0 starts
        // with its statistics or its output.
        master->pass_kind = cinfo->optimize_coding ? optimization_pass : output_pass;
    } else {
        master->pass_kind = input_pass;
    }
    master->current_scan = 0;
    master->passes_done = 0;
    master->passes_planned =
        cinfo->optimize_coding ? master->script_count * 2 : master->script_count;
}

// The master comes first: it fixes the geometry and the number of scans from which the other
// modules size their buffers and choose their mode.
void jinit_compress_master(j_compress_ptr cinfo) noexcept {
    jinit_c_master_control(cinfo, false);
    if (!cinfo->raw_data_in) {
        jinit_color_converter(cinfo);
        jinit_downsampler(cinfo);
        jinit_c_prep_controller(cinfo, false);
    }
    jinit_forward_dct(cinfo);
    if (cinfo->arith_code) {
        jinit_arith_encoder(cinfo);
    } else {
        jinit_huff_encoder(cinfo);
    }
    jinit_c_coef_controller(cinfo, cinfo->master->script_count > 1 || cinfo->optimize_coding);
    jinit_c_main_controller(cinfo, false);
    jinit_marker_writer(cinfo);
    // Virtual arrays are only requested by the modules, so they get their memory here, once all
    // requests are known and before any pass uses them.
    cinfo->mem->realize_virt_arrays(as_common(cinfo));
    // Only SOI and the JFIF and Adobe markers go out now. The frame header waits for the first
    // scan, which leaves the caller a place for markers of its own.
    cinfo->marker->write_file_header(cinfo);
}
