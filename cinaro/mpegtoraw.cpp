// MPEG audio frame headers: the sync search, the header fields and the per-frame decoding
// parameters derived from them, and the loading of the frame body.
#include <algorithm>
#include <cstring>

#include "MPEGaudio.h"
#include "MPEGstream.h"

bool MPEGaudio::loadheader() {
    for (;;) {
        // Twelve sync bits: 0xFF, then a byte whose top four bits are set (a second 0xFF too).
        int b1;
        for (;;) {
            const int c = stream->copy_byte();
            stream_fresh = false;
            if (c < 0) return false;
            if (c != 0xFF) continue;
            b1 = stream->copy_byte();
            if (b1 < 0) return false;
            if ((b1 & 0xF0) == 0xF0) break;
        }
        const int b2 = stream->copy_byte();
        if (b2 < 0) return false;
        // Reserved values; layer bits 00 have no bit-rate table to size a frame by. The fields
        // keep the last good header's values.
        const int new_layer = 4 - ((b1 >> 1) & 3);
        if (((b2 >> 2) & 3) == 3 || (b2 >> 4) == 15 || new_layer == 4) return false;
        protection_bit = b1 & 1;
        layer = new_layer;
        version = 1 - ((b1 >> 3) & 1);
        padding_bit = (b2 >> 1) & 1;
        sampling_index = (b2 >> 2) & 3;
        bitrate_index = b2 >> 4;

        const int b3 = stream->copy_byte();
        if (b3 < 0) return false;
        mode = b3 >> 6;
        mode_extension = (b3 >> 4) & 3;

        input_stereo = mode != 3;
        adapt_output();

        // Layer II tables by bit rate per channel (ISO/IEC 11172-3 Tables 3-B.2a to 3-B.2d); the
        // lower sampling frequencies have one table of their own (ISO/IEC 13818-3 Table B.1).
        if (!input_stereo) {
            channel_bitrate_index = bitrate_index;
        } else {
            channel_bitrate_index = bitrate_index == 4 ? 1 : bitrate_index - 4;
        }
        layer2_large_tables = channel_bitrate_index == 1 || channel_bitrate_index == 2 ? 0 : 1;
        layer2_lower_rate = layer == 2 && version == 1;
        if (layer == 1) {
            sblimit = 32;
        } else if (layer2_lower_rate) {
            sblimit = 30;
        } else if (layer2_large_tables) {
            sblimit =
                sampling_index == 1 || (channel_bitrate_index >= 3 && channel_bitrate_index <= 5)
                    ? 27
                    : 30;
        } else {
            sblimit = sampling_index == 2 ? 12 : 8;
        }
        if (mode == 3) {
            bound = 0;
        } else if (mode == 1) {
            bound = std::min(mode_extension * 4 + 4, sblimit);
        } else {
            bound = sblimit;
        }

        const int rate = frequencies[version][sampling_index];
        frame_size = mpeg_audio_frame_length(
            version, layer, bitrate[version][layer - 1][bitrate_index], rate, padding_bit);
        if (layer == 3) {
            const int side = version == 0 ? (input_stereo ? 32 : 17) : (input_stereo ? 17 : 9);
            main_data_slots = frame_size - side - (protection_bit == 0 ? 2 : 0) - 4;
        }

        if (!fillbuffer(frame_size - 4)) return false;
        if (protection_bit == 0) {  // the CRC word is not checked
            getbyte();
            getbyte();
        }

        last_header = 0xFF000000u | uint32_t(b1) << 16 | uint32_t(b2) << 8 | uint32_t(b3);
        if (rate == last_sample_rate) return true;
        const bool first = last_sample_rate == 0;
        last_sample_rate = rate;
        // The stream's first frame only sets the rate; a frame at a new rate is dropped.
        if (first) return true;
        if (output_count != 0) ++frames_decoded;
    }
}

bool MPEGaudio::fillbuffer(int size) {
    bit_pos = 0;
    frame_bits = 0;
    frame_stream_pos = stream->position;
    if (size <= 0) return false;  // free format (bit-rate index 0) has no size
    const int n = stream->copy_data(frame_data, std::min(size, 4096), false);
    std::memset(frame_data + n, 0, 4);
    frame_bits = n * 8;
    return n > 0;
}
