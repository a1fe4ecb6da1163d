// A video decoder over bare video bytes for the tests, with the pictures it shows collected and
// clocks that the tests control.
#pragma once

#include <SDL_mutex.h>

#include <atomic>
#include <memory>
#include <vector>

#include "MPEGstream.h"
#include "MPEGsystem.h"
#include "MPEGvideo.h"
#include "tests/support/mpeg_test_util.h"
#include "tests/support/video_writer.h"
#include "video.h"

namespace video_test {

// An audio action standing in for the audio decoder: a clock the test sets, or one that
// follows the video's own play time (every picture exactly on time).
class FakeAudio : public MPEGaudioaction {
  public:
    double Time() override { return follow ? follow->Time() : clock.load(); }
    void Play() override {}
    void Stop() override {}
    void Rewind() override {}
    void ResetSynchro(double) override {}
    void Skip(float) override {}
    int GetStatus() override { return MPEG_STATUS_STOPPED; }
    void Volume(int) override {}
    std::atomic<double> clock{0};
    MPEGaction* follow = nullptr;
};

struct Shown {
    SDL_mutex* lock = SDL_CreateMutex();
    std::vector<std::vector<uint8_t>> frames;
    CINARO_Frame last{};
    ~Shown() { SDL_DestroyMutex(lock); }
    static void callback(void* data, CINARO_Frame* f) {
        auto* self = static_cast<Shown*>(data);
        const size_t size = size_t(f->buffer_width) * f->buffer_height;
        self->frames.emplace_back(f->pixels, f->pixels + size + size / 2);
        self->last = *f;
    }
    size_t count() {
        SDL_LockMutex(lock);
        const size_t n = frames.size();
        SDL_UnlockMutex(lock);
        return n;
    }
};

// The player's parts for one bare video stream.
struct Player {
    explicit Player(const Bytes& bytes, bool follow_clock = true)
        : source(bytes), system(source.rw()), stream(system.GetStreamList()[0]) {
        stream->next_packet(true, true);
        video = std::make_unique<MPEGvideo>(stream);
        if (follow_clock) clock.follow = video.get();
        video->SetTimeSource(&clock);
    }
    bool display() { return video->SetDisplay(Shown::callback, &shown, shown.lock); }
    // Decodes on this thread to the end of the stream.
    void decode_all() {
        for (int i = 0; i < 1000000 && !video->Decoder()->film_has_ended; ++i) {
            mpegVidRsrc(0, video->Decoder(), 0);
        }
    }
    // In this order, so that the decoder (and its thread) goes first.
    mpeg_test::MemorySource source;
    MPEGsystem system;
    MPEGstream* stream;
    Shown shown;
    FakeAudio clock;
    std::unique_ptr<MPEGvideo> video;
};

// The frame layout of a picture: luminance, Cr, Cb.
inline std::vector<uint8_t> yv12(const Picture& p) {
    std::vector<uint8_t> out(p.y);
    out.insert(out.end(), p.cr.begin(), p.cr.end());
    out.insert(out.end(), p.cb.begin(), p.cb.end());
    return out;
}

}  // namespace video_test
