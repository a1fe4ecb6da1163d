// Coefficient controller: runs the entropy decoder MCU by MCU and the inverse DCT, straight
// through a one-MCU buffer for single-scan files, or through whole-image coefficient arrays
// (multi-scan files, buffered-image mode, coefficient access) with optional block smoothing.
#include <cstring>

#include "dsp/entropy.h"
#include "jinternal.h"
#include "suite/cpu.h"

namespace {

// Turns entropy-coded data into samples one iMCU row at a time, in one of two ways that
// jinit_d_coef_controller sets up through the function pointers in pub. Without a full buffer,
// decompress_onepass decodes an MCU and transforms it at once. With one, consume_data fills the
// whole-image arrays, and decompress_data or decompress_smooth_data first pulls in enough input
// and then reads them. start_output_pass picks between those two for each pass. MCU_ctr and
// MCU_vert_offset hold the place where decoding stopped, so a call that returned JPEG_SUSPENDED
// can be repeated and goes on from there.
constexpr int kSavedCoefs = 6;  // latched coefficient bits per component: DC and 5 AC
// Natural positions of rows and columns 0..3, as bits.
constexpr uint64_t kCornerPositions = 0x0F0F0F0Full;

struct CoefController {
    // Must stay first, because controller() casts cinfo->coef, which points here, back to the
    // whole record.
    jpeg_d_coef_controller pub;
    dectaval::EntropyDsp dsp;  // the nonzero masks of stored blocks
    uint32_t MCU_ctr;          // MCU column within the MCU row
    int MCU_vert_offset;       // MCU row within the iMCU row
    int MCU_rows_per_iMCU_row;
    // In single-scan mode these point for good into one contiguous private buffer. In multi-scan
    // mode consume_data points them at blocks of whole_image before each decode_mcu call.
    jpeg_block_row MCU_buffer[D_MAX_BLOCKS_IN_MCU];
    jpeg_virt_barray whole_image[MAX_COMPONENTS];
    int* coef_bits_latch;  // kSavedCoefs per component, null until smoothing is checked
};

CoefController* controller(j_decompress_ptr cinfo) {
    return reinterpret_cast<CoefController*>(cinfo->coef);
}

// An interleaved scan has one MCU row per iMCU row. In a scan of one component an MCU is a single
// block, so there is one MCU row per block row: v_samp_factor of them, or last_row_height in the
// last iMCU row. With a factor of 2 and 5 block rows, the iMCU rows hold 2, 2 and 1.
void start_iMCU_row(j_decompress_ptr cinfo) {
    CoefController* coef = controller(cinfo);
    if (cinfo->comps_in_scan > 1) {
        coef->MCU_rows_per_iMCU_row = 1;
    } else if (cinfo->input_imcu_row < cinfo->total_imcu_rows - 1) {
        coef->MCU_rows_per_iMCU_row = cinfo->cur_comp_info[0]->v_samp_factor;
    } else {
        coef->MCU_rows_per_iMCU_row = cinfo->cur_comp_info[0]->last_row_height;
    }
    coef->MCU_ctr = 0;
    coef->MCU_vert_offset = 0;
}

void start_input_pass(j_decompress_ptr cinfo) {
    cinfo->input_imcu_row = 0;
    start_iMCU_row(cinfo);
}

// Ends one iMCU row of input: 3, or 4 and the input controller's finish after the last.
int end_input_row(j_decompress_ptr cinfo) {
    // The counter moves first because start_iMCU_row reads it to tell whether the new row is the
    // last one.
    if (++cinfo->input_imcu_row < cinfo->total_imcu_rows) {
        start_iMCU_row(cinfo);
        return JPEG_ROW_COMPLETED;
    }
    cinfo->inputctl->finish_input_pass(cinfo);
    return JPEG_SCAN_COMPLETED;
}

// ---- Single scan: decode one iMCU row and transform it at once.

// Where block blkn of an MCU goes: its kernels, its rows of the output plane (for the MCU
// row being decoded) and its column within the MCU; and which MCU columns it lies inside the
// image in (all but the last for blocks past the last column's useful width).
struct BlockPlan {
    jpeg_idct_method inverse_DCT, corner_DCT;
    const void* dct_table;
    jpeg_sample_array rows;
    uint32_t col, mcu_step;
    int ci;
    bool in_last_col;
};

// The plans of the blocks of MCU row yoffset; false for blocks not transformed at all (a
// component not needed, or a block row below the image in the last iMCU row).
void plan_blocks(j_decompress_ptr cinfo, jpeg_sample_image output_buf, int yoffset, BlockPlan* plan,
                 bool* wanted) {
    const bool last_row = cinfo->input_imcu_row == cinfo->total_imcu_rows - 1;
    int blkn = 0;
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        const int c = comp->component_index;
        for (int yindex = 0; yindex < comp->mcu_height; ++yindex) {
            for (int xindex = 0; xindex < comp->mcu_width; ++xindex, ++blkn) {
                BlockPlan& p = plan[blkn];
                p.inverse_DCT = cinfo->idct->inverse_DCT[c];
                p.corner_DCT = cinfo->idct->inverse_DCT_corner[c];
                p.dct_table = comp->dct_table;
                p.rows = output_buf[c] + (yoffset + yindex) * comp->DCT_v_scaled_size;
                p.col = uint32_t(xindex * comp->DCT_h_scaled_size);
                p.mcu_step = uint32_t(comp->mcu_sample_width);
                p.ci = c;
                p.in_last_col = xindex < comp->last_col_width;
                // Blocks that only pad out the MCU are still decoded, since their bits are in the
                // stream, but they have no rows in the output.
                wanted[blkn] = comp->component_needed &&
                               (!last_row || yoffset + yindex < comp->last_row_height);
            }
        }
    }
}

int decompress_onepass(j_decompress_ptr cinfo, jpeg_sample_image output_buf) {
    CoefController* coef = controller(cinfo);
    const uint32_t last_MCU_col = cinfo->mcus_per_row - 1;
    const int blocks = cinfo->blocks_in_mcu;
    const jpeg_sample* range_limit = cinfo->sample_range_limit;

    for (int yoffset = coef->MCU_vert_offset; yoffset < coef->MCU_rows_per_iMCU_row; ++yoffset) {
        BlockPlan plan[D_MAX_BLOCKS_IN_MCU];
        bool wanted[D_MAX_BLOCKS_IN_MCU];
        plan_blocks(cinfo, output_buf, yoffset, plan, wanted);
        for (uint32_t MCU_col_num = coef->MCU_ctr; MCU_col_num <= last_MCU_col; ++MCU_col_num) {
            // The buffer is all zeros here: the decoder stores only nonzero coefficients.
            if (!cinfo->entropy->decode_mcu(cinfo, coef->MCU_buffer)) {
                // A suspended decode may have stored part of the MCU. The retry decodes the same
                // MCU from its start and needs zeros again. One memset from MCU_buffer[0] covers
                // all the blocks because they lie next to each other.
                std::memset(coef->MCU_buffer[0], 0, size_t(blocks) * sizeof(jpeg_block));
                coef->MCU_vert_offset = yoffset;
                coef->MCU_ctr = MCU_col_num;
                return JPEG_SUSPENDED;
            }
            const uint8_t* extent = cinfo->entropy->block_extent;
            const bool last_col = MCU_col_num == last_MCU_col;
            for (int b = 0; b < blocks; ++b) {
                jpeg_coef* block = *coef->MCU_buffer[b];
                const BlockPlan& p = plan[b];
                if (wanted[b] && (!last_col || p.in_last_col)) {
                    // The sample column of the block: with a step of 16 and a column of 8 within
                    // the MCU, MCU 3 puts it at 3 * 16 + 8 = 56.
                    const uint32_t col = MCU_col_num * p.mcu_step + p.col;
                    // The decoder reports how far each block's coefficients reach. An extent of 1
                    // or less leaves at most the DC, so a flat block can be written without a real
                    // transform. Somewhat larger extents take the corner kernel, and the rest the
                    // full one.
                    if (extent[b] <= 1) {
                        cinfo->idct->inverse_DCT_dc(cinfo, p.ci, block[0], p.rows, col);
                    } else {
                        const jpeg_idct_method m =
                            extent[b] <= kIdctCornerExtent ? p.corner_DCT : p.inverse_DCT;
                        m(block, p.dct_table, range_limit, p.rows, col);
                    }
                }
                // Back to zeros where the decoder stored anything.
                if (extent[b] <= 1) {
                    // With nothing stored past the DC, clearing this one value is enough. The
                    // clearing also runs for blocks that were not transformed, as the next MCU is
                    // decoded into the same memory.
                    block[0] = 0;
                } else {
                    std::memset(block, 0, sizeof(jpeg_block));
                }
            }
        }
        // Only the MCU row where a suspended call resumes starts partway along; the rows after it
        // start at the left edge.
        coef->MCU_ctr = 0;
    }
    // Input and output advance together in this mode, so one call steps both row counters.
    cinfo->output_imcu_row++;
    return end_input_row(cinfo);
}

// Single-scan mode reads its input inside decompress_onepass, so there is nothing to take in ahead
// of output. Reporting suspension tells the caller that no progress was made.
int dummy_consume_data(j_decompress_ptr) {
    return JPEG_SUSPENDED;
}

// ---- Multiple scans: input into the whole-image arrays, output from them.

int consume_data(j_decompress_ptr cinfo) {
    CoefController* coef = controller(cinfo);
    jpeg_block_array buffer[MAX_COMPS_IN_SCAN];
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        // TRUE asks for write access. The full v_samp_factor rows are requested even in the last
        // iMCU row, which is within the array because its height was rounded up to a multiple of
        // that factor.
        buffer[ci] = cinfo->mem->access_virt_barray(
            as_common(cinfo), coef->whole_image[comp->component_index],
            cinfo->input_imcu_row * uint32_t(comp->v_samp_factor), uint32_t(comp->v_samp_factor),
            TRUE);
    }
    for (int yoffset = coef->MCU_vert_offset; yoffset < coef->MCU_rows_per_iMCU_row; ++yoffset) {
        if (cinfo->comps_in_scan == 1) {
            // One block per MCU: the blocks of the row in turn.
            jpeg_block_row row = buffer[0][yoffset];
            for (uint32_t MCU_col_num = coef->MCU_ctr; MCU_col_num < cinfo->mcus_per_row;
                 ++MCU_col_num) {
                // The decoder writes straight into the image array. Nothing is cleared or copied
                // between scans, so later progressive scans refine the values that earlier ones
                // left there.
                coef->MCU_buffer[0] = row + MCU_col_num;
                if (!cinfo->entropy->decode_mcu(cinfo, coef->MCU_buffer)) {
                    coef->MCU_vert_offset = yoffset;
                    coef->MCU_ctr = MCU_col_num;
                    return JPEG_SUSPENDED;
                }
            }
            coef->MCU_ctr = 0;
            continue;
        }
        for (uint32_t MCU_col_num = coef->MCU_ctr; MCU_col_num < cinfo->mcus_per_row;
             ++MCU_col_num) {
            // Numbers the blocks by component, then row, then column, which is the order in which
            // an interleaved MCU codes them.
            int blkn = 0;
            for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
                const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
                // With an mcu_width of 2, MCU column 3 starts at block column 6 and takes blocks 6
                // and 7. Padding blocks at the right edge also get real storage, as the array
                // width was rounded up.
                const uint32_t start_col = MCU_col_num * uint32_t(comp->mcu_width);
                for (int yindex = 0; yindex < comp->mcu_height; ++yindex) {
                    jpeg_block_row buffer_ptr = buffer[ci][yindex + yoffset] + start_col;
                    for (int xindex = 0; xindex < comp->mcu_width; ++xindex) {
                        coef->MCU_buffer[blkn++] = buffer_ptr++;
                    }
                }
            }
            if (!cinfo->entropy->decode_mcu(cinfo, coef->MCU_buffer)) {
                coef->MCU_vert_offset = yoffset;
                coef->MCU_ctr = MCU_col_num;
                return JPEG_SUSPENDED;
            }
        }
        coef->MCU_ctr = 0;
    }
    return end_input_row(cinfo);
}

// Reads input until it is ahead of the output row about to be produced.
bool input_ahead(j_decompress_ptr cinfo) {
    // The input row counter names the row still being read, so it has to pass the output row
    // before that row is complete. Within one scan, output row 4 waits until input_imcu_row is 5.
    // An input scan already beyond the output scan needs no wait.
    while (cinfo->input_scan_number < cinfo->output_scan_number ||
           (cinfo->input_scan_number == cinfo->output_scan_number &&
            cinfo->input_imcu_row <= cinfo->output_imcu_row)) {
        if (cinfo->inputctl->consume_input(cinfo) == JPEG_SUSPENDED) return false;
    }
    return true;
}

// Block rows of a component in the iMCU row being output.
int block_rows_of(j_decompress_ptr cinfo, const jpeg_component_info* comp) {
    if (cinfo->output_imcu_row < cinfo->total_imcu_rows - 1) return comp->v_samp_factor;
    // A remainder of 0 means the last iMCU row is full: with a factor of 2, 5 block rows leave 1,
    // while 6 leave 0 and so count as 2. It is worked out here because last_row_height belongs to
    // the scan being read, which may differ from the one being output.
    const int rows = int(comp->height_in_blocks % uint32_t(comp->v_samp_factor));
    return rows ? rows : comp->v_samp_factor;
}

int end_output_row(j_decompress_ptr cinfo) {
    return ++cinfo->output_imcu_row < cinfo->total_imcu_rows ? JPEG_ROW_COMPLETED
                                                             : JPEG_SCAN_COMPLETED;
}

int decompress_data(j_decompress_ptr cinfo, jpeg_sample_image output_buf) {
    CoefController* coef = controller(cinfo);
    // Runs before any array access, so a suspended call has written no samples and can simply be
    // repeated.
    if (!input_ahead(cinfo)) return JPEG_SUSPENDED;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        jpeg_component_info* comp = &cinfo->comp_info[ci];
        // The component's output is left unwritten, though its coefficients were still stored by
        // consume_data.
        if (!comp->component_needed) continue;
        jpeg_block_array buffer =
            cinfo->mem->access_virt_barray(as_common(cinfo), coef->whole_image[ci],
                                           cinfo->output_imcu_row * uint32_t(comp->v_samp_factor),
                                           uint32_t(comp->v_samp_factor), FALSE);
        const int block_rows = block_rows_of(cinfo, comp);
        const jpeg_idct_method inverse_DCT = cinfo->idct->inverse_DCT[ci];
        const jpeg_idct_method corner_DCT = cinfo->idct->inverse_DCT_corner[ci];
        jpeg_sample_array output_ptr = output_buf[ci];
        for (int block_row = 0; block_row < block_rows; ++block_row) {
            jpeg_block_row buffer_ptr = buffer[block_row];
            uint32_t output_col = 0;
            for (uint32_t block_num = 0; block_num < comp->width_in_blocks; ++block_num) {
                // Blocks of a DC alone and blocks within rows and columns 0..3 take the
                // shorter ways to the same samples.
                jpeg_coef* block = *buffer_ptr++;
                // No extent is available here, since a stored block may have been built up over
                // several scans. The mask is therefore computed from the coefficients themselves,
                // with bit 0 for the DC.
                const uint64_t nonzero = coef->dsp.nonzero_mask(block);
                // Dropping bit 0 leaves the AC positions. An all-zero block also passes this test
                // and is written from its DC of 0.
                if ((nonzero & ~uint64_t{1}) == 0) {
                    cinfo->idct->inverse_DCT_dc(cinfo, ci, block[0], output_ptr, output_col);
                } else {
                    // Bits follow natural order, 8 per row. Row 3, column 3 is bit 27 and inside
                    // the corner mask, while row 0, column 4 is bit 4 and outside it, so that
                    // block needs the full transform.
                    const jpeg_idct_method m =
                        (nonzero & ~kCornerPositions) == 0 ? corner_DCT : inverse_DCT;
                    m(block, comp->dct_table, cinfo->sample_range_limit, output_ptr, output_col);
                }
                output_col += uint32_t(comp->DCT_h_scaled_size);
            }
            output_ptr += comp->DCT_v_scaled_size;
        }
    }
    return end_output_row(cinfo);
}

// ---- Block smoothing of incompletely transmitted progressive data (T.81 K.8).

bool smoothing_ok(j_decompress_ptr cinfo) {
    CoefController* coef = controller(cinfo);
    // Smoothing needs the record of how precisely each coefficient is known so far, which is kept
    // for progressive files.
    if (!cinfo->progressive_mode || !cinfo->coef_bits) return false;
    // Allocated once per image and reused by later output passes, as this runs again at the start
    // of each.
    if (!coef->coef_bits_latch) {
        coef->coef_bits_latch =
            jalloc_small<int>(cinfo, JPOOL_IMAGE, size_t(cinfo->num_components) * kSavedCoefs);
    }
    int* latch = coef->coef_bits_latch;
    bool useful = false;
    for (int ci = 0; ci < cinfo->num_components; ++ci, latch += kSavedCoefs) {
        const jpeg_quant_table* qtable = cinfo->comp_info[ci].quant_table;
        if (!qtable) return false;
        const uint16_t* q = qtable->quantval;
        // These are the steps of the DC and of the five predicted coefficients. The AC ones become
        // divisors in predict(), so a zero here must rule smoothing out.
        if (!q[0] || !q[1] || !q[8] || !q[16] || !q[9] || !q[2]) return false;
        const int* coef_bits = cinfo->coef_bits[ci];
        // A negative entry means that no scan has yet delivered this component's DC, and the
        // predictions are built from DC values alone.
        if (coef_bits[0] < 0) return false;
        for (int coefi = 1; coefi <= 5; ++coefi) {
            // Copied because input may run on during the output pass and change coef_bits, while
            // the pass should treat all its rows alike. Slot 0 is not filled, as the DC is never
            // predicted.
            latch[coefi] = coef_bits[coefi];
            // 0 means the coefficient is known to its last bit. If that holds for all five in
            // every component, there is nothing to estimate and the plain path is used.
            if (coef_bits[coefi] != 0) useful = true;
        }
    }
    return useful;
}

// Prediction of one AC coefficient from the DC gradient: num / (q * 256), rounded, limited to
// what the missing low bits can hold. 64-bit: the products exceed 32 bits on corrupt data.
inline jpeg_coef predict(int64_t num, int64_t q, int Al) {
    // The division truncates toward zero, so the sign is set aside to round negative and positive
    // values alike.
    const bool negative = num < 0;
    if (negative) num = -num;
    // Adding half the divisor rounds to nearest. For num 5760 and q 11 this is (1408 + 5760) /
    // 2816, which gives 2.
    int64_t pred = ((q << 7) + num) / (q << 8);
    // With Al low bits outstanding, a coefficient that still reads 0 must be smaller than 1 << Al,
    // so an estimate of 2 is cut to 1 when Al is 1. A negative Al means nothing was received yet
    // and sets no limit.
    if (Al > 0 && pred >= (int64_t{1} << Al)) pred = (int64_t{1} << Al) - 1;
    return static_cast<jpeg_coef>(negative ? -pred : pred);
}

int decompress_smooth_data(j_decompress_ptr cinfo, jpeg_sample_image output_buf) {
    CoefController* coef = controller(cinfo);
    const uint32_t last_iMCU_row = cinfo->total_imcu_rows - 1;

    // Input at least one iMCU row ahead (two for a DC scan still being read).
    while (cinfo->input_scan_number <= cinfo->output_scan_number && !cinfo->inputctl->eoi_reached) {
        // Prediction looks at the DC values of the row below. A scan with Ss 0 is still changing
        // those, so the next iMCU row must be complete too: output row 5 waits for input row 7. An
        // AC scan leaves the DCs alone, and input row 6 is enough.
        if (cinfo->input_scan_number == cinfo->output_scan_number) {
            const uint32_t delta = cinfo->Ss == 0 ? 1 : 0;
            if (cinfo->input_imcu_row > cinfo->output_imcu_row + delta) break;
        }
        if (cinfo->inputctl->consume_input(cinfo) == JPEG_SUSPENDED) return JPEG_SUSPENDED;
    }

    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        jpeg_component_info* comp = &cinfo->comp_info[ci];
        if (!comp->component_needed) continue;
        const uint32_t vs = uint32_t(comp->v_samp_factor);
        int block_rows, access_rows;
        bool last_row;
        if (cinfo->output_imcu_row < last_iMCU_row) {
            block_rows = comp->v_samp_factor;
            // Takes in the next iMCU row as well, whose first block row is the lower neighbour of
            // this one's last.
            access_rows = block_rows * 2;
            last_row = false;
        } else {
            block_rows = block_rows_of(cinfo, comp);
            access_rows = block_rows;
            last_row = true;
        }
        jpeg_block_array buffer;
        bool first_row;
        if (cinfo->output_imcu_row > 0) {
            // Adds the iMCU row above, for up to three in all, which matches the access limit set
            // in jinit_d_coef_controller.
            access_rows += comp->v_samp_factor;
            buffer = cinfo->mem->access_virt_barray(as_common(cinfo), coef->whole_image[ci],
                                                    (cinfo->output_imcu_row - 1) * vs,
                                                    uint32_t(access_rows), FALSE);
            // Skips the row above, so buffer[0] is the first block row to output and buffer[-1] is
            // still valid as its upper neighbour.
            buffer += comp->v_samp_factor;
            first_row = false;
        } else {
            buffer = cinfo->mem->access_virt_barray(as_common(cinfo), coef->whole_image[ci], 0,
                                                    uint32_t(access_rows), FALSE);
            first_row = true;
        }
        const int* coef_bits = coef->coef_bits_latch + ci * kSavedCoefs;
        const uint16_t* q = comp->quant_table->quantval;
        const int64_t Q00 = q[0], Q01 = q[1], Q10 = q[8], Q20 = q[16], Q11 = q[9], Q02 = q[2];
        const jpeg_idct_method inverse_DCT = cinfo->idct->inverse_DCT[ci];
        jpeg_sample_array output_ptr = output_buf[ci];
        jpeg_block workspace;

        for (int block_row = 0; block_row < block_rows; ++block_row) {
            jpeg_block_row buffer_ptr = buffer[block_row];
            // Only the top and bottom block rows of the image stand in for their own missing
            // neighbour. At other iMCU row borders the index reaches into the extra rows requested
            // above.
            jpeg_block_row prev_block_row =
                first_row && block_row == 0 ? buffer_ptr : buffer[block_row - 1];
            jpeg_block_row next_block_row =
                last_row && block_row == block_rows - 1 ? buffer_ptr : buffer[block_row + 1];
            // DC values of the 3 x 3 neighbourhood; the edges repeat the block's own row/column.
            int64_t DC1, DC2, DC3, DC4, DC5, DC6, DC7, DC8, DC9;
            DC1 = DC2 = DC3 = prev_block_row[0][0];
            DC4 = DC5 = DC6 = buffer_ptr[0][0];
            DC7 = DC8 = DC9 = next_block_row[0][0];
            uint32_t output_col = 0;
            const uint32_t last_block_column = comp->width_in_blocks - 1;
            for (uint32_t block_num = 0; block_num <= last_block_column; ++block_num) {
                // Estimates go into a copy, because the stored coefficients must stay as received
                // for later scans to refine and for later output passes.
                std::memcpy(workspace, *buffer_ptr, sizeof(jpeg_block));
                // In the last column DC3, DC6 and DC9 keep the values they had before the shift,
                // which are this column's own, so the right edge repeats itself.
                if (block_num < last_block_column) {
                    DC3 = prev_block_row[1][0];
                    DC6 = buffer_ptr[1][0];
                    DC9 = next_block_row[1][0];
                }
                int Al;
                // A coefficient is estimated only while it is inexact and still zero; a received
                // nonzero value is kept. The DC falling from 50 on the left to 40 on the right,
                // with Q00 16, gives a numerator of 36 * 16 * 10 = 5760.
                if ((Al = coef_bits[1]) != 0 && workspace[1] == 0) {
                    workspace[1] = predict(36 * Q00 * (DC4 - DC6), Q01, Al);
                }
                if ((Al = coef_bits[2]) != 0 && workspace[8] == 0) {
                    workspace[8] = predict(36 * Q00 * (DC2 - DC8), Q10, Al);
                }
                // This and the last case use the second difference of the DCs, so a steady slope
                // such as 10, 20, 30 gives 10 + 30 - 40 = 0 and adds no curvature.
                if ((Al = coef_bits[3]) != 0 && workspace[16] == 0) {
                    workspace[16] = predict(9 * Q00 * (DC2 + DC8 - 2 * DC5), Q20, Al);
                }
                if ((Al = coef_bits[4]) != 0 && workspace[9] == 0) {
                    workspace[9] = predict(5 * Q00 * (DC1 - DC3 - DC7 + DC9), Q11, Al);
                }
                if ((Al = coef_bits[5]) != 0 && workspace[2] == 0) {
                    workspace[2] = predict(9 * Q00 * (DC4 + DC6 - 2 * DC5), Q02, Al);
                }
                inverse_DCT(workspace, comp->dct_table, cinfo->sample_range_limit, output_ptr,
                            output_col);
                // Slides the 3 x 3 window one block to the right, so each step loads only the new
                // right-hand column. DC5 is then the DC of the next block.
                DC1 = DC2;
                DC2 = DC3;
                DC4 = DC5;
                DC5 = DC6;
                DC7 = DC8;
                DC8 = DC9;
                ++buffer_ptr;
                ++prev_block_row;
                ++next_block_row;
                output_col += uint32_t(comp->DCT_h_scaled_size);
            }
            output_ptr += comp->DCT_v_scaled_size;
        }
    }
    return end_output_row(cinfo);
}

void start_output_pass(j_decompress_ptr cinfo) {
    CoefController* coef = controller(cinfo);
    // coef_arrays is set only in full-buffer mode, so single-scan decoding keeps
    // decompress_onepass. The choice is made anew for each pass, since scans read in the meantime
    // may have made smoothing pointless or possible.
    if (coef->pub.coef_arrays) {
        coef->pub.decompress_data = cinfo->do_block_smoothing && smoothing_ok(cinfo)
                                        ? decompress_smooth_data
                                        : decompress_data;
    }
    cinfo->output_imcu_row = 0;
}

}  // namespace

void jinit_d_coef_controller(j_decompress_ptr cinfo, bool need_full_buffer) noexcept {
    auto* coef = jalloc_small<CoefController>(cinfo, JPOOL_IMAGE);
    std::memset(coef, 0, sizeof *coef);
    cinfo->coef = &coef->pub;
    coef->pub.start_input_pass = start_input_pass;
    coef->pub.start_output_pass = start_output_pass;
    coef->coef_bits_latch = nullptr;

    if (need_full_buffer) {
        // Needed only here: decompress_data is the one user of the nonzero masks, as the
        // single-scan path goes by the extents the decoder reports.
        dectaval::entropy_dsp_init(&coef->dsp, suite::cpu_flags());
        for (int ci = 0; ci < cinfo->num_components; ++ci) {
            const jpeg_component_info* comp = &cinfo->comp_info[ci];
            uint32_t access_rows = uint32_t(comp->v_samp_factor);
            if (cinfo->progressive_mode) access_rows *= 3;  // neighbours for smoothing
            // TRUE asks for zeroed arrays, so coefficients that no scan delivers read as 0.
            // Rounding the size up to whole sampling factors makes room for the padding blocks of
            // edge MCUs: 5 blocks with a factor of 2 get 6.
            coef->whole_image[ci] = cinfo->mem->request_virt_barray(
                as_common(cinfo), JPOOL_IMAGE, TRUE,
                uint32_t(jround_up(comp->width_in_blocks, comp->h_samp_factor)),
                uint32_t(jround_up(comp->height_in_blocks, comp->v_samp_factor)), access_rows);
        }
        coef->pub.consume_data = consume_data;
        coef->pub.decompress_data = decompress_data;
        coef->pub.coef_arrays = coef->whole_image;
    } else {
        auto* buffer = static_cast<jpeg_block_row>(cinfo->mem->alloc_large(
            as_common(cinfo), JPOOL_IMAGE, D_MAX_BLOCKS_IN_MCU * sizeof(jpeg_block)));
        // Sized for the largest MCU, so the same buffer fits any scan layout.
        for (int i = 0; i < D_MAX_BLOCKS_IN_MCU; ++i) coef->MCU_buffer[i] = buffer + i;
        // Zero between MCUs: the decoder stores only nonzero coefficients.
        std::memset(buffer, 0, D_MAX_BLOCKS_IN_MCU * sizeof(jpeg_block));
        coef->pub.consume_data = dummy_consume_data;
        coef->pub.decompress_data = decompress_onepass;
        coef->pub.coef_arrays = nullptr;
    }
}
