// Test helpers for the audio decoder: a queue holding given bytes, decoding through the sound
// callback, libmpg123 as the oracle, and sample comparisons.
#pragma once

#include <mpg123.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "MPEGaudio.h"
#include "MPEGstream.h"
#include "MPEGsystem.h"
#include "suite/test_support.h"
#include "tests/support/layer1_writer.h"

// Reaches the decoder's header fields and readers.
struct MPEGaudioPeer {
    MPEGaudio& a;
    bool loadheader() { return a.loadheader(); }
    int getbits(int n) { return a.getbits(n); }
    int getbyte() { return a.getbyte(); }
    void seek(int bits) { a.bit_pos = bits; }
    uint8_t* frame_data() { return a.frame_data; }
    int frame_size() const { return a.frame_size; }
    int main_data_slots() const { return a.main_data_slots; }
    int layer() const { return a.layer; }
    int version() const { return a.version; }
    int sblimit() const { return a.sblimit; }
    int bound() const { return a.bound; }
    int channel_bitrate_index() const { return a.channel_bitrate_index; }
    int layer2_large_tables() const { return a.layer2_large_tables; }
    bool layer2_lower_rate() const { return a.layer2_lower_rate; }
    int half_rate() const { return a.half_rate; }
    bool force_mono() const { return a.force_mono; }
    bool force_stereo() const { return a.force_stereo; }
    bool swap_bytes() const { return a.swap_bytes; }
    int samples_per_frame() const { return a.samples_per_frame; }
    int volume() const { return a.volume; }
    double play_time() const { return a.play_time; }
    int frames_played() const { return a.frames_played; }
    void set_channels(bool stereo) { a.output_stereo = stereo; }
    void set_half_rate(bool on) { a.half_rate = on; }
    void subbandsynthesis(const float* left, const float* right, int slots = 1) {
        a.subbandsynthesis(left, right, slots);
    }
    int frames_decoded() const { return a.frames_decoded; }
    // Layer III Huffman decoding of table number from the reservoir.
    Mpegbitwindow& reservoir() { return a.reservoir; }
    void huffman_pair(int number, int* x, int* y) {
        a.huffmandecoder_1(MPEGaudio::layer3table(number), x, y);
    }
    void huffman_quad(int number, int* q) {
        a.huffmandecoder_2(MPEGaudio::layer3table(number), &q[0], &q[1], &q[2], &q[3]);
    }
};

namespace audio_test {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

// A stream queue that holds bytes as one packet and then an end mark, beside a demultiplexer
// with no input of its own.
class Queue {
  public:
    explicit Queue(const Bytes& bytes)
        : input_(SDL_RWFromConstMem(kNothing, 1)), system_(input_), stream_(&system_, 0xC0) {
        stream_.insert_packet(bytes.data(), bytes.size(), -1);
        stream_.insert_packet(nullptr, 0, -1);
    }
    ~Queue() { SDL_RWclose(input_); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    MPEGstream* get() { return &stream_; }
    MPEGstream& operator*() { return stream_; }

  private:
    static constexpr uint8_t kNothing[1] = {0};
    SDL_RWops* input_;
    MPEGsystem system_;
    MPEGstream stream_;
};

// What a caller does that opens a device of exactly the format asked for.
inline void negotiate(MPEGaudio& a) {
    SDL_AudioSpec spec;
    a.WantedSpec(&spec);
    a.ActualSpec(&spec);
}

// libmpg123's decode of the same bytes (16-bit, the stream's rate and channels, gapless off).
inline Pcm mpg123_decode(const Bytes& bytes) {
    Pcm out;
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    if (!mh) return out;
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_format_none(mh);
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
        mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open_feed(mh) == MPG123_OK) {
        mpg123_feed(mh, bytes.data(), bytes.size());
        std::vector<unsigned char> buf(65536);
        for (;;) {
            size_t done = 0;
            const int r = mpg123_read(mh, buf.data(), buf.size(), &done);
            const auto* p = reinterpret_cast<const int16_t*>(buf.data());
            out.insert(out.end(), p, p + done / 2);
            if (r == MPG123_NEW_FORMAT || (r == MPG123_OK && done > 0)) continue;
            if (r != MPG123_OK) break;
        }
    }
    mpg123_delete(mh);
    return out;
}

// Everything the decoder plays, pulled through the sound callback in pieces of piece bytes.
inline Pcm play_through_callback(MPEGaudio& audio, int piece = 4096) {
    Pcm out;
    std::vector<uint8_t> buf(static_cast<size_t>(piece));
    audio.Play();
    while (audio.GetStatus() == MPEG_STATUS_PLAYING) {
        const int n = Play_MPEGaudio(&audio, buf.data(), piece);
        const auto* p = reinterpret_cast<const int16_t*>(buf.data());
        out.insert(out.end(), p, p + n / 2);
    }
    return out;
}

// Every frame decoded to memory on this thread.
inline Pcm decode_direct(MPEGaudio& audio, MPEGstream& stream) {
    Pcm out;
    Pcm block(MPEGaudio::kMaxFrameSamples);
    for (;;) {
        audio.set_output(block.data());
        const bool ok = audio.run(1, nullptr);
        out.insert(out.end(), block.begin(), block.begin() + audio.output_samples());
        if (!ok && stream.eof()) return out;
    }
}

struct Difference {
    double rms = 0;  // of full scale
    int max = 0;     // LSB
};

// Over the samples both hold, from sample from on.
inline Difference compare(const Pcm& a, const Pcm& b, size_t from = 0) {
    Difference d;
    const size_t n = std::min(a.size(), b.size());
    double sum = 0;
    for (size_t i = from; i < n; ++i) {
        const int e = int(a[i]) - int(b[i]);
        sum += double(e) * e;
        d.max = std::max(d.max, std::abs(e));
    }
    d.rms = n > from ? std::sqrt(sum / double(n - from)) / 32768.0 : 0;
    return d;
}

}  // namespace audio_test
