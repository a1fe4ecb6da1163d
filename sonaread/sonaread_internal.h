// Internals of the file reader shared by its parts: page fetching and header reading (open),
// the decoder's set-up and one-packet decoding (read), used by the seeks and the queries.
#pragma once

#include <cstdint>

#include "sonaread.h"

namespace sonaread {

constexpr int64_t kBackscan = OV_BACKSCAN_BYTES;

// Sample positions come from granule positions in the stream: sums and differences saturate
// instead of overflowing.
inline int64_t sat_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
inline int64_t sat_sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// Seeks the source to offset; the sync state starts over there.
int seek_helper(ov_file* vf, int64_t offset);
// The next page: its position in the source, or VORBIS_FALSE when boundary bytes (0: the
// buffered bytes only; -1: no bound) pass without one, VORBIS_EOF or an error.
int64_t get_next_page(ov_file* vf, ogg_page* og, int64_t boundary);
// The last page of *serial (of any serial for NULL) before the current offset: its position (its
// granule position in *granule), VORBIS_FALSE when there is none, or an error. The chunks are
// scanned backwards, each up to where the one after it began, so pages of other streams in
// between are read once.
int64_t get_prev_page_of(ov_file* vf, const int32_t* serial, int64_t* granule);
// The three headers of a link into vi and vc, from og_ptr (the next page when NULL). With a
// serial list, the serials of the link's beginning-of-stream pages are collected.
int fetch_headers(ov_file* vf, vorbis_info* vi, vorbis_comment* vc, int32_t** serial_list,
                  int* serial_n, ogg_page* og_ptr);

// The decoder initialised for the current link (a stream must be selected): 0 or an error.
int make_decode_ready(ov_file* vf);
// The decoder dropped: no stream is selected.
void decode_clear(ov_file* vf);
// 1 while decoding at half rate, else 0.
int halfrate_shift(ov_file* vf);
// The link whose serial is serial, or -1.
int link_of_serial(const ov_file* vf, int32_t serial);
// The absolute sample position where link k starts: the lengths of the links before it.
int64_t link_start(const ov_file* vf, int k);
// Moves the position past samples samples read from the decoder.
void advance_position(ov_file* vf, int64_t samples);
// Decodes exactly one audio packet, reading pages as needed; with span 0 a link boundary ends
// it like the end of the data. 1, VORBIS_EOF, VORBIS_HOLE or an error.
int fetch_and_process_packet(ov_file* vf, int span);

}  // namespace sonaread
