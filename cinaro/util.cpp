// Bit-buffer services of the video decoder: refills, peeks, the start-code search and the
// header data that the decoder consumes without using.
#include "video.h"

void correct_underflow(vid_stream* vs) {
    const int status = get_more_data(vs);
    if (status == 0 && vs->words_left <= 0) store_shared(vs->film_has_ended, 1);
    vs->current_bits = vs->word_ptr[0] << vs->bit_offset;
}

bool next_bits(int n, uint32_t value, vid_stream* vs) {
    if (vs->words_left < 2) correct_underflow(vs);
    return show_bits(n, vs) == value;
}

namespace {

bool accepted_start_code(uint32_t code) {
    return code == kPictureStartCode ||
           (code >= kSliceMinStartCode && code <= kSliceMaxStartCode) || code == kUserStartCode ||
           code == kSequenceStartCode || code == kExtensionStartCode || code == kGopStartCode;
}

}  // namespace

// The prefix is found by peeking at each byte boundary, so it never has to be stepped back
// over, not even across a refill.
int next_start_code(vid_stream* vs) {
    if (vs->words_left < 4) correct_underflow(vs);
    if (vs->bit_offset & 7) flush_bits(8 - (vs->bit_offset & 7), vs);
    while (vs->words_left > 0) {
        if (vs->words_left < 4) correct_underflow(vs);
        if (show_bits(24, vs) == 1) {
            if (accepted_start_code(show_bits(32, vs))) return 1;
            flush_bits(32, vs);  // sequence error, sequence end, system and reserved codes
            continue;
        }
        flush_bits(8, vs);
    }
    return -2;
}

void get_ext_data(vid_stream* vs) {
    for (const uint32_t code : {kExtensionStartCode, kUserStartCode}) {
        if (next_start_code(vs) < 0) return;
        if (show_bits(32, vs) != code) continue;
        flush_bits(32, vs);
        while (vs->words_left > 0 && !next_bits(24, 1, vs)) flush_bits(8, vs);
    }
}

void get_extra_bit_info(vid_stream* vs) {
    for (;;) {
        if (vs->words_left < 2) correct_underflow(vs);
        if (get_bits(1, vs) == 0) return;
        flush_bits(8, vs);
    }
}
