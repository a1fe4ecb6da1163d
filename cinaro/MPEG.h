// The player behind one handle: opens the input as an SDL2 data stream, lets the demultiplexer
// find the streams, makes one audio decoder for stream 0xC0 and one video decoder for stream
// 0xE0, and drives both as actions.
#pragma once

#include <SDL_audio.h>
#include <SDL_mutex.h>
#include <SDL_rwops.h>

#include <cstdio>

#include "MPEGaction.h"
#include "MPEGerror.h"
#include "cinaro.h"

class MPEGaudio;
class MPEGstream;
class MPEGsystem;
class MPEGvideo;

class MPEG : public MPEGerror {
  public:
    MPEG(const char* file, bool use_sdl_audio);
    // The caller's descriptor stays open: the player reads a duplicate of it.
    MPEG(int descriptor, bool use_sdl_audio);
    // Copies size bytes; a negative size gives an empty movie with an error.
    MPEG(void* data, int size, bool use_sdl_audio);
    // Takes the data stream over and closes it when destroyed.
    MPEG(SDL_RWops* source, bool use_sdl_audio);
    virtual ~MPEG();
    MPEG(const MPEG&) = delete;
    MPEG& operator=(const MPEG&) = delete;

    virtual void Play();
    // Toggles between paused and playing.
    virtual void Pause();
    // Moves to an absolute byte offset of the input; nothing past its size.
    virtual void Seek(int position);

    void Init(SDL_RWops* source, bool use_sdl_audio);
    void parse_stream_list();

    bool AudioEnabled() const { return audio_enabled; }
    bool VideoEnabled() const { return video_enabled; }
    bool HasAudio() const { return audio_stream != nullptr; }
    bool HasVideo() const { return video_stream != nullptr; }
    bool HasSystem() const { return system != nullptr; }
    void EnableAudio(bool enable);
    void EnableVideo(bool enable);
    void Loop(bool toggle) { loop = toggle; }
    void Stop();
    void Rewind();
    void Skip(float seconds);
    void RenderFrame(int frame);
    void RenderFinal();
    // MPEG_STATUS_PLAYING or MPEG_STATUS_STOPPED; a looping movie that ended starts again.
    int GetStatus();

    bool GetAudioInfo(MPEG_AudioInfo* info);
    void Volume(int percent);
    bool WantedSpec(SDL_AudioSpec* wanted);
    void ActualSpec(const SDL_AudioSpec* actual);
    MPEGaudio* GetAudio() { return audio_decoder; }
    bool GetVideoInfo(MPEG_VideoInfo* info);
    bool SetDisplay(CINARO_FrameCallback callback, void* data, SDL_mutex* lock);
    void GetSystemInfo(MPEG_SystemInfo* info);

  private:
    friend struct MPEGPeer;  // tests: the streams
    bool seekIntoStream(int position);
    // Leaves the object empty with the given error text.
    void make_empty(const char* error);
    // The status of the enabled actions, without the loop restart.
    int action_status();

    MPEGstream* audio_stream = nullptr;  // owned by the demultiplexer
    MPEGstream* video_stream = nullptr;
    MPEGsystem* system = nullptr;
    void* memory_copy = nullptr;
    SDL_RWops* source = nullptr;
    FILE* descriptor_stream = nullptr;  // the stdio stream over a duplicated descriptor
    MPEGaudioaction* audio_action = nullptr;
    MPEGvideoaction* video_action = nullptr;
    MPEGaudio* audio_decoder = nullptr;
    MPEGvideo* video_decoder = nullptr;
    bool audio_enabled = false;
    bool video_enabled = false;
    bool use_sdl_audio = false;
    bool loop = false;
    bool paused = false;
};
