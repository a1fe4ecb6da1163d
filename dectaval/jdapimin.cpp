// Decompression object: creation, abort and destruction, header reading and input control.
#include <cstring>

#include "jinternal.h"

extern "C" {

DECTAVAL_EXPORT void jpeg_CreateDecompress(j_decompress_ptr cinfo, int version, size_t structsize) {
    cinfo->mem = nullptr;  // an error exit during the checks finds nothing to free
    if (version != JPEG_LIB_VERSION) jerr(cinfo, JERR_BAD_LIB_VERSION, JPEG_LIB_VERSION, version);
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

DECTAVAL_EXPORT void jpeg_destroy_decompress(j_decompress_ptr cinfo) {
    jpeg_destroy(as_common(cinfo));
}

DECTAVAL_EXPORT void jpeg_abort_decompress(j_decompress_ptr cinfo) {
    jpeg_abort(as_common(cinfo));
}

}  // extern "C"
