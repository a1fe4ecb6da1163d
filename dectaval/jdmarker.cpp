// Marker reader.
#include "jinternal.h"

namespace {

void reset_marker_reader(j_decompress_ptr cinfo) {
    jpeg_marker_reader* marker = cinfo->marker;
    cinfo->comp_info = nullptr;
    cinfo->input_scan_number = 0;
    cinfo->unread_marker = 0;
    marker->saw_soi = FALSE;
    marker->saw_sof = FALSE;
    marker->discarded_bytes = 0;
}

}  // namespace

void jinit_marker_reader(j_decompress_ptr cinfo) noexcept {
    auto* marker = jalloc_small<jpeg_marker_reader>(cinfo, JPOOL_PERMANENT);
    cinfo->marker = marker;
    marker->reset_marker_reader = reset_marker_reader;
    marker->read_markers = nullptr;
    marker->read_restart_marker = nullptr;
    reset_marker_reader(cinfo);
}
