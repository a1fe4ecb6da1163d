// Decompression master: output dimensions and DCT scaling.
#include "jinternal.h"

extern "C" {

DECTAVAL_EXPORT void jpeg_core_output_dimensions(j_decompress_ptr cinfo) {
    // The smallest scaled block size N with scale_num * block_size <= scale_denom * N.
    const uint32_t block = static_cast<uint32_t>(cinfo->block_size);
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

}  // extern "C"
