// Compression coefficient controllers: forward DCT of the MCUs of each iMCU row, dummy blocks
// past the right and bottom edges, and MCUs to the entropy encoder, directly or through a
// whole-image coefficient buffer when several passes read them; and the transcoding one,
// which codes the MCUs of the caller's coefficient arrays.
#include <cstring>

#include "jinternal.h"

namespace {

jpeg_c_coef_controller* coef_of(j_compress_ptr cinfo) {
    return cinfo->coef;
}

// Row counters for the iMCU row about to be processed.
void start_imcu_row(j_compress_ptr cinfo) {
    jpeg_c_coef_controller* coef = coef_of(cinfo);
    if (cinfo->comps_in_scan > 1) {
        coef->mcu_rows_in_imcu = 1;
    } else if (coef->imcu_row < cinfo->total_imcu_rows - 1) {
        coef->mcu_rows_in_imcu = cinfo->cur_comp_info[0]->v_samp_factor;
    } else {
        coef->mcu_rows_in_imcu = cinfo->cur_comp_info[0]->last_row_height;
    }
    coef->mcu_column = 0;
    coef->mcu_row = 0;
}

// Zeroes n blocks and gives each the DC of the block before it.
inline void dummy_blocks(jpeg_block_row blocks, int n) {
    std::memset(blocks, 0, sizeof(jpeg_block) * size_t(n));
    for (int i = 0; i < n; ++i) blocks[i][0] = blocks[i - 1][0];
}

// Codes the MCUs of the current iMCU row from (mcu_row, mcu_column) on, fill(yoffset, column)
// putting each one's blocks in mcu_block_list. A suspension keeps the MCU's position: the next
// call makes and codes it again.
template <typename Fill>
inline boolean code_imcu_row(j_compress_ptr cinfo, Fill fill) {
    jpeg_c_coef_controller* coef = coef_of(cinfo);
    for (int yoffset = coef->mcu_row; yoffset < coef->mcu_rows_in_imcu; ++yoffset) {
        for (uint32_t col = coef->mcu_column; col < cinfo->mcus_per_row; ++col) {
            fill(yoffset, col);
            if (!cinfo->entropy->encode_mcu(cinfo, coef->mcu_block_list)) {
                coef->mcu_row = yoffset;
                coef->mcu_column = col;
                return FALSE;
            }
        }
        coef->mcu_column = 0;
    }
    ++coef->imcu_row;
    start_imcu_row(cinfo);
    return TRUE;
}

// Single pass: transforms each MCU from the planes and codes it at once.
boolean compress_data(j_compress_ptr cinfo, jpeg_sample_image input_buf) {
    jpeg_c_coef_controller* coef = coef_of(cinfo);
    const uint32_t last_mcu_col = cinfo->mcus_per_row - 1;
    const bool last_imcu_row = coef->imcu_row == cinfo->total_imcu_rows - 1;
    jpeg_block_row* blocks = coef->mcu_block_list;
    return code_imcu_row(cinfo, [&](int yoffset, uint32_t col) {
        int blkn = 0;
        for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
            jpeg_component_info* comp = cinfo->cur_comp_info[ci];
            const jpeg_forward_dct_method fdct = cinfo->fdct->forward_DCT[comp->component_index];
            const int width = comp->mcu_width;
            const int count = col < last_mcu_col ? width : comp->last_col_width;
            const uint32_t xpos = col * uint32_t(comp->mcu_sample_width);
            uint32_t ypos = uint32_t(yoffset * comp->DCT_v_scaled_size);
            for (int y = 0; y < comp->mcu_height; ++y, blkn += width) {
                if (!last_imcu_row || yoffset + y < comp->last_row_height) {
                    fdct(cinfo, comp, input_buf[comp->component_index], blocks[blkn], ypos, xpos,
                         uint32_t(count));
                    if (count < width) dummy_blocks(blocks[blkn] + count, width - count);
                } else {
                    dummy_blocks(blocks[blkn], width);
                }
                ypos += uint32_t(comp->DCT_v_scaled_size);
            }
        }
    });
}

// Codes the scan's MCUs of the current iMCU row from the coefficient buffer.
boolean compress_output(j_compress_ptr cinfo, jpeg_sample_image) {
    jpeg_c_coef_controller* coef = coef_of(cinfo);
    jpeg_block_array rows[MAX_COMPS_IN_SCAN];
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        const uint32_t v = uint32_t(comp->v_samp_factor);
        rows[ci] = cinfo->mem->access_virt_barray(as_common(cinfo),
                                                  coef->block_arrays[comp->component_index],
                                                  coef->imcu_row * v, v, FALSE);
    }
    return code_imcu_row(cinfo, [&](int yoffset, uint32_t col) {
        int blkn = 0;
        for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
            const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
            const uint32_t start = col * uint32_t(comp->mcu_width);
            for (int y = 0; y < comp->mcu_height; ++y) {
                jpeg_block_row p = rows[ci][yoffset + y] + start;
                for (int x = 0; x < comp->mcu_width; ++x) coef->mcu_block_list[blkn++] = p + x;
            }
        }
    });
}

// First pass: transforms every component of the iMCU row into the buffer (dummy blocks
// included), then codes the scan's MCUs from it.
boolean compress_first_pass(j_compress_ptr cinfo, jpeg_sample_image input_buf) {
    jpeg_c_coef_controller* coef = coef_of(cinfo);
    const bool last_imcu_row = coef->imcu_row == cinfo->total_imcu_rows - 1;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        jpeg_component_info* comp = &cinfo->comp_info[ci];
        const int v = comp->v_samp_factor, h = comp->h_samp_factor;
        jpeg_block_array buffer =
            cinfo->mem->access_virt_barray(as_common(cinfo), coef->block_arrays[ci],
                                           coef->imcu_row * uint32_t(v), uint32_t(v), TRUE);
        int block_rows = v;
        if (last_imcu_row) {
            block_rows = int(comp->height_in_blocks % uint32_t(v));
            if (block_rows == 0) block_rows = v;
        }
        const uint32_t blocks_across = comp->width_in_blocks;
        int ndummy = int(blocks_across % uint32_t(h));
        if (ndummy > 0) ndummy = h - ndummy;
        const jpeg_forward_dct_method fdct = cinfo->fdct->forward_DCT[ci];
        for (int r = 0; r < block_rows; ++r) {
            jpeg_block_row row = buffer[r];
            fdct(cinfo, comp, input_buf[ci], row, uint32_t(r * comp->DCT_v_scaled_size), 0,
                 blocks_across);
            if (ndummy > 0) dummy_blocks(row + blocks_across, ndummy);
        }
        // Below the image: dummy rows, each MCU-wide group taking the DC of the last block of
        // the same group in the row above.
        if (last_imcu_row) {
            const uint32_t padded = blocks_across + uint32_t(ndummy);
            for (int r = block_rows; r < v; ++r) {
                jpeg_block_row row = buffer[r];
                const jpeg_block_row above = buffer[r - 1];
                std::memset(row, 0, sizeof(jpeg_block) * padded);
                for (uint32_t g = 0; g < padded; g += uint32_t(h)) {
                    const jpeg_coef dc = above[g + uint32_t(h) - 1][0];
                    for (int k = 0; k < h; ++k) row[g + uint32_t(k)][0] = dc;
                }
            }
        }
    }
    return compress_output(cinfo, input_buf);
}

void start_pass_coef(j_compress_ptr cinfo, jpeg_buffer_mode pass_mode) {
    jpeg_c_coef_controller* coef = coef_of(cinfo);
    coef->imcu_row = 0;
    start_imcu_row(cinfo);
    const bool full = coef->block_arrays[0] != nullptr;
    switch (raw_enum(pass_mode)) {
        case BUFFER_PASS_THROUGH:
            if (full) jerr(cinfo, JERR_BAD_BUFFER_MODE);
            coef->compress_data = compress_data;
            break;
        case BUFFER_SAVE_AND_PASS:
            if (!full) jerr(cinfo, JERR_BAD_BUFFER_MODE);
            coef->compress_data = compress_first_pass;
            break;
        case BUFFER_CRANK_DEST:
            if (!full) jerr(cinfo, JERR_BAD_BUFFER_MODE);
            coef->compress_data = compress_output;
            break;
        default:
            jerr(cinfo, JERR_BAD_BUFFER_MODE);
    }
}

// ---- Transcoding: MCUs from the caller's coefficient arrays.

struct TransCoef {
    jpeg_c_coef_controller pub;
    jpeg_virt_barray* source_arrays;
    // Zeroed blocks standing for the blocks of an MCU past the right and bottom edges; only
    // their DC is ever set.
    jpeg_block_row dummy_blocks[C_MAX_BLOCKS_IN_MCU];
};

boolean transcode_data(j_compress_ptr cinfo, jpeg_sample_image) {
    auto* coef = reinterpret_cast<TransCoef*>(coef_of(cinfo));
    const uint32_t last_mcu_col = cinfo->mcus_per_row - 1;
    const bool last_imcu_row = coef->pub.imcu_row == cinfo->total_imcu_rows - 1;
    jpeg_block_array rows[MAX_COMPS_IN_SCAN];
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        const uint32_t v = uint32_t(comp->v_samp_factor);
        rows[ci] = cinfo->mem->access_virt_barray(as_common(cinfo),
                                                  coef->source_arrays[comp->component_index],
                                                  coef->pub.imcu_row * v, v, FALSE);
    }
    jpeg_block_row* list = coef->pub.mcu_block_list;
    return code_imcu_row(cinfo, [&](int yoffset, uint32_t col) {
        int blkn = 0;
        for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
            const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
            const uint32_t start = col * uint32_t(comp->mcu_width);
            const int present_cols = col < last_mcu_col ? comp->mcu_width : comp->last_col_width;
            for (int y = 0; y < comp->mcu_height; ++y) {
                int present = 0;
                if (!last_imcu_row || yoffset + y < comp->last_row_height) present = present_cols;
                const jpeg_block_row p = rows[ci][yoffset + y] + start;
                for (int x = 0; x < comp->mcu_width; ++x, ++blkn) {
                    if (x < present) {
                        list[blkn] = p + x;
                    } else {
                        // Never the first block of an MCU: a component's first row and
                        // column always exist.
                        list[blkn] = coef->dummy_blocks[blkn];
                        list[blkn][0][0] = list[blkn - 1][0][0];
                    }
                }
            }
        }
    });
}

void start_pass_transcode(j_compress_ptr cinfo, jpeg_buffer_mode pass_mode) {
    if (raw_enum(pass_mode) != BUFFER_CRANK_DEST) jerr(cinfo, JERR_BAD_BUFFER_MODE);
    coef_of(cinfo)->imcu_row = 0;
    start_imcu_row(cinfo);
}

}  // namespace

void jinit_c_coef_transcoder(j_compress_ptr cinfo, jpeg_virt_barray* coef_arrays) noexcept {
    auto* coef = jalloc_small<TransCoef>(cinfo, JPOOL_IMAGE);
    std::memset(static_cast<void*>(coef), 0, sizeof *coef);
    cinfo->coef = &coef->pub;
    coef->pub.start_pass = start_pass_transcode;
    coef->pub.compress_data = transcode_data;
    coef->source_arrays = coef_arrays;
    auto* blocks = jalloc_large<jpeg_block>(cinfo, JPOOL_IMAGE, C_MAX_BLOCKS_IN_MCU);
    std::memset(blocks, 0, sizeof(jpeg_block) * C_MAX_BLOCKS_IN_MCU);
    for (int i = 0; i < C_MAX_BLOCKS_IN_MCU; ++i) coef->dummy_blocks[i] = blocks + i;
}

void jinit_c_coef_controller(j_compress_ptr cinfo, bool need_full_buffer) noexcept {
    auto* coef = jalloc_small<jpeg_c_coef_controller>(cinfo, JPOOL_IMAGE);
    std::memset(static_cast<void*>(coef), 0, sizeof *coef);
    cinfo->coef = coef;
    coef->start_pass = start_pass_coef;
    if (need_full_buffer) {
        for (int ci = 0; ci < cinfo->num_components; ++ci) {
            const jpeg_component_info* comp = &cinfo->comp_info[ci];
            coef->block_arrays[ci] = cinfo->mem->request_virt_barray(
                as_common(cinfo), JPOOL_IMAGE, FALSE,
                uint32_t(jround_up(comp->width_in_blocks, comp->h_samp_factor)),
                uint32_t(jround_up(comp->height_in_blocks, comp->v_samp_factor)),
                uint32_t(comp->v_samp_factor));
        }
    } else {
        auto* blocks = jalloc_large<jpeg_block>(cinfo, JPOOL_IMAGE, C_MAX_BLOCKS_IN_MCU);
        for (int i = 0; i < C_MAX_BLOCKS_IN_MCU; ++i) coef->mcu_block_list[i] = blocks + i;
        coef->block_arrays[0] = nullptr;
    }
}
