// Input controller.
#include "jinternal.h"

namespace {

void reset_input_controller(j_decompress_ptr cinfo) {
    jpeg_input_controller* inputctl = cinfo->inputctl;
    inputctl->has_multiple_scans = FALSE;
    inputctl->eoi_reached = FALSE;
    cinfo->err->reset_error_mgr(as_common(cinfo));
    cinfo->marker->reset_marker_reader(cinfo);
    cinfo->coef_bits = nullptr;
}

}  // namespace

void jinit_input_controller(j_decompress_ptr cinfo) noexcept {
    auto* inputctl = jalloc_small<jpeg_input_controller>(cinfo, JPOOL_PERMANENT);
    cinfo->inputctl = inputctl;
    inputctl->consume_input = nullptr;
    inputctl->reset_input_controller = reset_input_controller;
    inputctl->start_input_pass = nullptr;
    inputctl->finish_input_pass = nullptr;
    inputctl->has_multiple_scans = FALSE;
    inputctl->eoi_reached = FALSE;
}
