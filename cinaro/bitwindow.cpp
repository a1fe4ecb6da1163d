// Layer III bit reservoir: appending a frame's main data and finding where it begins.
#include "bitwindow.h"

#include <cstring>

void Mpegbitwindow::reset() {
    write_pos = 0;
    bit_pos = 0;
    std::memset(data, 0, sizeof data);
}

bool Mpegbitwindow::append_frame(const uint8_t* bytes, int count, int main_data_begin,
                                 int* frame_start) {
    for (int i = 0; i < count; ++i) data[(write_pos++) % kSize] = bytes[i];
    const int used = (bit_pos + 7) / 8;
    bit_pos = used * 8;
    const int skip = *frame_start - main_data_begin - used;
    if (used > kSize) {  // the reader has moved into the mirror
        bit_pos -= kSize * 8;
        *frame_start -= kSize;
    }
    *frame_start += count;
    write_pos %= kSize;
    if (bit_pos / 8 >= write_pos && write_pos > 4) {
        std::memcpy(data + kSize + 4, data + 4, static_cast<size_t>(write_pos - 4));
    }
    std::memcpy(data + kSize, data, 4);
    if (skip < 0) return false;
    bit_pos += skip * 8;
    return true;
}
