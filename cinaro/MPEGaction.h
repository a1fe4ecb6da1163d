// Abstract playback actions through which the player drives its decoders, and the records in
// which the decoders and the demultiplexer report what they know.
#pragma once

#include <SDL_mutex.h>

#include <atomic>
#include <cstdint>

#include "cinaro.h"

struct MPEG_AudioInfo {
    int32_t version;  // 0 MPEG-1, 1 the lower-sampling-frequency extension
    int32_t mode;     // channel mode 0..3, 3 = single channel
    int32_t frequency;
    int32_t layer;
    int32_t bitrate;        // kbit/s
    int32_t current_frame;  // frames played
};

struct MPEG_VideoInfo {
    int32_t width;
    int32_t height;
    int32_t current_frame;  // pictures decoded
    double current_fps;
};

struct MPEG_SystemInfo {
    uint32_t total_size;      // bytes
    uint32_t current_offset;  // bytes consumed
    double total_time;        // seconds
    double current_time;      // seconds
};

// One decoder as the player sees it. The flags and the clock are read and written by the
// controlling thread, the decoding thread and the sound callback, hence atomics.
class MPEGaction {
  public:
    virtual ~MPEGaction() = default;

    virtual void Loop(bool toggle) { looping = toggle; }
    virtual double Time() { return play_time; }
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual void Rewind() = 0;
    // Restarts the timing at the given media time (seconds).
    virtual void ResetSynchro(double time) = 0;
    virtual void Skip(float seconds) = 0;
    // Toggles between paused and playing.
    virtual void Pause() {
        if (paused) {
            paused = false;
            Play();
        } else {
            Stop();
            paused = true;
        }
    }
    // One of MPEG_STATUS_ERROR, MPEG_STATUS_STOPPED, MPEG_STATUS_PLAYING.
    virtual int GetStatus() = 0;

  protected:
    std::atomic<bool> playing{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> looping{false};
    std::atomic<double> play_time{0.0};   // seconds of media already played
    std::atomic<bool> force_exit{false};  // tells the decoding thread to leave its loop
};

class MPEGaudioaction : public MPEGaction {
  public:
    // The base fills nothing and reports success.
    virtual bool GetAudioInfo(MPEG_AudioInfo* /*info*/) { return true; }
    virtual void Volume(int percent) = 0;
};

class MPEGvideoaction : public MPEGaction {
  public:
    // The audio action whose Time paces the pictures; null: the decoder keeps its own clock.
    virtual void SetTimeSource(MPEGaudioaction* source) { time_source = source; }
    virtual bool GetVideoInfo(MPEG_VideoInfo* /*info*/) { return false; }
    virtual bool SetDisplay(CINARO_FrameCallback callback, void* data, SDL_mutex* lock) = 0;
    virtual void RenderFrame(int frame_number) = 0;
    virtual void RenderFinal() = 0;

  protected:
    std::atomic<MPEGaudioaction*> time_source{nullptr};
};
