// Subband synthesis at half the stream's rate: only subbands 0..15 are read and only the even
// output samples are made (rows 0, 2, ..., 30 of the buffers and the window).
#include <cstring>

#include "MPEGaudio.h"

void MPEGaudio::computebuffer_2(const float* samples, float buffers[2][512]) {
    float lower[32];
    std::memcpy(lower, samples, 16 * sizeof(float));
    std::memset(lower + 16, 0, 16 * sizeof(float));
    computebuffer(lower, buffers);
}

void MPEGaudio::generatesingle_2() {
    window_output(2, 16, false);
}

void MPEGaudio::generate_2() {
    window_output(2, 16, true);
}

void MPEGaudio::subbandsynthesis_2(const float* left, const float* right) {
    computebuffer_2(left, synth_buffer[0]);
    if (output_stereo) {
        computebuffer_2(right, synth_buffer[1]);
        generate_2();
    } else {
        generatesingle_2();
    }
    next_column();
}
