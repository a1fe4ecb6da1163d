// Compression object: creation, abort and destruction.
#include <cstring>

#include "jinternal.h"

extern "C" {

DECTAVAL_EXPORT void jpeg_CreateCompress(j_compress_ptr cinfo, int version, size_t structsize) {
    cinfo->mem = nullptr;  // an error exit during the checks finds nothing to free
    if (version != JPEG_LIB_VERSION) jerr(cinfo, JERR_BAD_LIB_VERSION, JPEG_LIB_VERSION, version);
    if (structsize != sizeof(jpeg_compress_struct)) {
        jerr(cinfo, JERR_BAD_STRUCT_SIZE, static_cast<int>(sizeof(jpeg_compress_struct)),
             static_cast<int>(structsize));
    }
    jpeg_error_mgr* err = cinfo->err;
    void* client_data = cinfo->client_data;
    std::memset(static_cast<void*>(cinfo), 0, sizeof(jpeg_compress_struct));
    cinfo->err = err;
    cinfo->client_data = client_data;
    cinfo->is_decompressor = FALSE;

    jinit_memory_mgr(as_common(cinfo));

    cinfo->progress = nullptr;
    cinfo->dest = nullptr;
    cinfo->comp_info = nullptr;
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        cinfo->quant_tbl_ptrs[i] = nullptr;
        cinfo->quant_scale_percent[i] = 100;
    }
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        cinfo->dc_huff_tbl_ptrs[i] = nullptr;
        cinfo->ac_huff_tbl_ptrs[i] = nullptr;
    }
    cinfo->block_size = DCTSIZE;
    cinfo->natural_order = jpeg_natural_order;
    cinfo->lim_Se = DCTSIZE2 - 1;
    cinfo->progression_script = nullptr;
    cinfo->input_gamma = 1.0;
    cinfo->global_state = STATE_COMPRESS_START;
}

DECTAVAL_EXPORT void jpeg_destroy_compress(j_compress_ptr cinfo) {
    jpeg_destroy(as_common(cinfo));
}

DECTAVAL_EXPORT void jpeg_abort_compress(j_compress_ptr cinfo) {
    jpeg_abort(as_common(cinfo));
}

}  // extern "C"
