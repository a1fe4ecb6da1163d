// MPEG audio frame headers (ISO/IEC 11172-3, with the lower sampling frequencies of
// ISO/IEC 13818-3): the standard rate tables and the test that finds and measures a frame.
#pragma once

#include <cstddef>
#include <cstdint>

// Hz, by [version][sampling index]; version 0 is MPEG-1, 1 the lower sampling frequencies.
inline constexpr int kMpegAudioFrequencies[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

// kbit/s, by [version][layer - 1][bitrate index].
inline constexpr int kMpegAudioBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};

struct MpegAudioHeader {
    int version;       // 0 MPEG-1, 1 lower sampling frequencies
    int layer;         // 1..3
    int bitrate;       // kbit/s
    int frequency;     // Hz
    int frame_length;  // bytes, header included
};

// Bytes of a frame, header included, at bitrate kbit/s and frequency Hz; 0 for free format.
inline int mpeg_audio_frame_length(int version, int layer, int bitrate, int frequency,
                                   int padding) {
    if (layer == 1)
        return (12000 * bitrate / frequency + padding) * 4;  // 384 samples, 4-byte slots
    // Layer II: 1152 samples at every sampling frequency. Layer III: 1152 for MPEG-1, 576 for the
    // lower sampling frequencies.
    const int shift = layer == 3 ? version : 0;
    return 144000 * bitrate / (frequency << shift) + padding;
}

// Tests the bytes at p for a frame header: 12 sync bits, a layer, a bitrate index other than
// free format (0) and 15, a sampling index other than 3. Fills *h when it is one.
inline bool mpeg_audio_header(const uint8_t* p, size_t available, MpegAudioHeader* h) {
    if (available < 4 || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
    const int layer_bits = (p[1] >> 1) & 3;
    const int bitrate_index = p[2] >> 4;
    const int sampling_index = (p[2] >> 2) & 3;
    if (layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || sampling_index == 3) {
        return false;
    }
    h->version = ((p[1] >> 3) & 1) ? 0 : 1;
    h->layer = 4 - layer_bits;
    h->bitrate = kMpegAudioBitrates[h->version][h->layer - 1][bitrate_index];
    h->frequency = kMpegAudioFrequencies[h->version][sampling_index];
    h->frame_length =
        mpeg_audio_frame_length(h->version, h->layer, h->bitrate, h->frequency, (p[2] >> 1) & 1);
    return true;
}
