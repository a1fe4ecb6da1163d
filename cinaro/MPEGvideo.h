// Video decoder of the player: decodes the 0xE0 stream on a thread of its own, copies every
// picture to be shown into its frame buffer and hands it to the display callback under the
// caller's mutex, pacing the pictures against the audio clock or the wall clock.
#pragma once

#include <SDL_mutex.h>
#include <SDL_thread.h>

#include "MPEGaction.h"
#include "MPEGerror.h"
#include "cinaro.h"

class MPEGstream;
struct vid_stream;

class MPEGvideo : public MPEGvideoaction, public MPEGerror {
  public:
    explicit MPEGvideo(MPEGstream* stream);
    ~MPEGvideo() override;
    MPEGvideo(const MPEGvideo&) = delete;
    MPEGvideo& operator=(const MPEGvideo&) = delete;

    void Play() override;
    void Stop() override;
    void Rewind() override;
    void ResetSynchro(double time) override;
    void Skip(float seconds) override;
    int GetStatus() override;
    bool GetVideoInfo(MPEG_VideoInfo* info) override;
    bool SetDisplay(CINARO_FrameCallback callback, void* data, SDL_mutex* lock) override;
    void RenderFrame(int frame_number) override;
    void RenderFinal() override;

    // Called by the decoder for each picture complete in display order.
    void ExecuteDisplay(vid_stream* vs);
    // Paces one picture; returns the number of pictures still to leave unshown.
    int timeSync(vid_stream* vs);
    void DisplayFrame(vid_stream* vs);

    MPEGstream* Stream() const { return stream; }
    // The decoder state (null until SetDisplay); the controlling thread may read it while no
    // decoding thread runs.
    vid_stream* Decoder() const { return decoder; }

  private:
    static int Play_MPEGvideo(void* self);
    // One decoder step with the thread stopped; true when it was playing.
    bool PauseThread();
    void ResumeThread(bool was_playing);
    double WallClock() const;

    MPEGstream* stream;
    vid_stream* decoder = nullptr;
    SDL_Thread* decode_thread = nullptr;
    CINARO_FrameCallback display_callback = nullptr;
    void* display_data = nullptr;
    SDL_mutex* display_lock = nullptr;
    int width = 0, height = 0;
    int padded_width = 0, padded_height = 0;
    float fps = 0;
    CINARO_Frame frame{};
    bool ready = false;       // SetDisplay succeeded: the picture ring exists
    SDL_sem* wake = nullptr;  // posted by Stop to end a pacing sleep early
};
