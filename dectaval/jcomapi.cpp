// Calls common to both kinds of object: abort, destroy and table allocation.
#include "jinternal.h"

extern "C" {

DECTAVAL_EXPORT void jpeg_abort(j_common_ptr cinfo) {
    if (!cinfo->mem) return;
    // The image pool goes; the permanent pool keeps the managers and the tables.
    cinfo->mem->free_pool(cinfo, JPOOL_IMAGE);
    if (cinfo->is_decompressor) {
        cinfo->global_state = STATE_DECOMPRESS_START;
        // The saved markers lived in the image pool.
        reinterpret_cast<j_decompress_ptr>(cinfo)->marker_list = nullptr;
    } else {
        cinfo->global_state = STATE_COMPRESS_START;
    }
}

DECTAVAL_EXPORT void jpeg_destroy(j_common_ptr cinfo) {
    if (cinfo->mem) cinfo->mem->self_destruct(cinfo);
    cinfo->mem = nullptr;
    cinfo->global_state = 0;
}

DECTAVAL_EXPORT jpeg_quant_table* jpeg_alloc_quant_table(j_common_ptr cinfo) {
    auto* tbl = jalloc_small<jpeg_quant_table>(cinfo, JPOOL_PERMANENT);
    tbl->sent_table = FALSE;
    return tbl;
}

DECTAVAL_EXPORT jpeg_huff_table* jpeg_alloc_huff_table(j_common_ptr cinfo) {
    auto* tbl = jalloc_small<jpeg_huff_table>(cinfo, JPOOL_PERMANENT);
    tbl->sent_table = FALSE;
    return tbl;
}

}  // extern "C"
