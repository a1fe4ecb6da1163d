// Refills the video bit buffer from the video packet queue.
#include <cstring>

#include "MPEGstream.h"
#include "MPEGvideo.h"
#include "video.h"

int get_more_data(vid_stream* vs) {
    if (vs->end_of_input) return 0;
    const int left = vs->words_left > 0 ? vs->words_left : 0;
    if (left > 0 && vs->word_ptr != vs->buffer_start) {
        std::memmove(vs->buffer_start, vs->word_ptr, static_cast<size_t>(left) * 4);
    }
    auto* mark = reinterpret_cast<uint8_t*>(vs->buffer_start + left);
    const int want = (vs->max_words - left) * 4;
    int count = want > 0 ? vs->owner->Stream()->copy_data(mark, want, false) : 0;
    vs->word_ptr = vs->buffer_start;
    if (count > 0) {
        // A length that is not a multiple of 4 completes its last word with zero bytes.
        while (count % 4) mark[count++] = 0;
        uint32_t* w = vs->buffer_start + left;
        for (int i = 0; i < count / 4; ++i) w[i] = __builtin_bswap32(w[i]);
        vs->words_left = left + count / 4;
        return 1;
    }
    // The input is exhausted: an end code after the data, and zeros after that up to the guard
    // words, so that reads past the end stay inside the buffer and see no stale data.
    vs->words_left = left;
    vs->buffer_start[left] = 0;
    vs->buffer_start[left + 1] = kSequenceEndCode;
    std::memset(vs->buffer_start + left + 2, 0, static_cast<size_t>(vs->max_words - left) * 4);
    vs->end_of_input = 1;
    return 0;
}
