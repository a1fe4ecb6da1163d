/* cinaro: MPEG-1 movie player for SDL2 programs. A movie is opened from a file, a descriptor, a
   memory block or an SDL2 data stream; its video pictures go to a display callback and its sound
   to an SDL2 audio device that the player opens itself or that the caller feeds. */
#ifndef CINARO_H
#define CINARO_H

#include <SDL2/SDL_audio.h>
#include <SDL2/SDL_mutex.h>
#include <SDL2/SDL_rwops.h>
#include <stdint.h>

#include "cinaro_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status of a movie or of one of its decoders. */
enum {
    MPEG_STATUS_ERROR = -1,  /* the movie could not be opened, or a decoder could not start */
    MPEG_STATUS_STOPPED = 0, /* stopped, paused or at the end */
    MPEG_STATUS_PLAYING = 1  /* playing */
};

/* A decoded picture; the video decoder fills it and owns its pixels. pixels holds YV12 planes:
   buffer_width x buffer_height luminance bytes (rows of buffer_width), then the Cr plane, then
   the Cb plane, each (buffer_width / 2) x (buffer_height / 2) bytes (rows of buffer_width / 2).
   The visible picture is the top-left width x height of the luminance plane, and the matching
   chroma. */
typedef struct CINARO_Frame {
    int width;             /* picture width in pixels */
    int height;            /* picture height in pixels */
    int buffer_width;      /* width rounded up to a multiple of 16 */
    int buffer_height;     /* height rounded up to a multiple of 16 */
    unsigned char* pixels; /* the three planes in one block */
} CINARO_Frame;

/* Display callback, called on the video decoding thread with the caller's display mutex held.
   data: the pointer registered with the callback; frame: the picture to show, valid during the
   call only. */
typedef void (*CINARO_FrameCallback)(void* data, CINARO_Frame* frame);

/* A movie: made by one of the CINARO_new functions, released by CINARO_delete. The control
   functions do nothing on a null handle. */
typedef struct CINARO_Handle CINARO_Handle;

/* What is known about a movie. */
typedef struct CINARO_MovieInfo {
    int audio_present; /* 1 when the movie has an audio stream */
    int video_present; /* 1 when the movie has a video stream */
    int video_width;   /* picture size in pixels */
    int video_height;
    int video_frame;            /* pictures decoded so far */
    double video_fps;           /* pictures per second */
    char audio_description[80]; /* e.g. "MPEG-1 Layer 2 192kbit/s 44100Hz stereo" */
    int audio_frame;            /* audio frames played so far */
    uint32_t byte_position;     /* bytes of the input consumed so far */
    uint32_t byte_total;        /* size of the input in bytes */
    double time_position;       /* play position in seconds */
    double time_total;          /* length of the movie in seconds */
} CINARO_MovieInfo;

/* Creation. info (may be null) receives the movie's description. sdl_audio non-zero: the player
   opens the default sound device itself; zero: the caller opens one with CINARO_wantedSpec and
   feeds it through CINARO_playAudio. The handle is returned also when the movie could not be
   opened: CINARO_error then gives the reason and CINARO_status -1. Null only when memory for the
   handle is lacking. */
CINARO_EXPORT CINARO_Handle* CINARO_new(const char* file, CINARO_MovieInfo* info, int sdl_audio);
/* file_descriptor stays open and belongs to the caller. */
CINARO_EXPORT CINARO_Handle* CINARO_new_descr(int file_descriptor, CINARO_MovieInfo* info,
                                              int sdl_audio);
/* The size bytes at data are copied; a negative size gives an empty movie with an error. */
CINARO_EXPORT CINARO_Handle* CINARO_new_data(void* data, int size, CINARO_MovieInfo* info,
                                             int sdl_audio);
/* The player takes source over and closes it when the movie is deleted. */
CINARO_EXPORT CINARO_Handle* CINARO_new_rwops(SDL_RWops* source, CINARO_MovieInfo* info,
                                              int sdl_audio);

/* Fills info (nothing when null); a disabled stream leaves its fields zero. */
CINARO_EXPORT void CINARO_getinfo(CINARO_Handle* mpeg, CINARO_MovieInfo* info);
/* Enables (non-zero) or disables a stream; a movie without it stays disabled. Without audio the
   video follows its own clock. */
CINARO_EXPORT void CINARO_enableaudio(CINARO_Handle* mpeg, int enable);
CINARO_EXPORT void CINARO_enablevideo(CINARO_Handle* mpeg, int enable);
/* Stops playback and releases the movie and its handle. */
CINARO_EXPORT void CINARO_delete(CINARO_Handle* mpeg);
/* 1 playing; 0 stopped, paused or at the end; -1 stopped with an error. With looping on, a
   movie found at its end starts again and reports 1. */
CINARO_EXPORT int CINARO_status(CINARO_Handle* mpeg);
/* volume: percent, 0 to 100; other values are ignored. */
CINARO_EXPORT void CINARO_setvolume(CINARO_Handle* mpeg, int volume);
/* The display callback, its data and the mutex held around each call (may be null); set before
   the first CINARO_play of a movie with video. */
CINARO_EXPORT void CINARO_setdisplay(CINARO_Handle* mpeg, CINARO_FrameCallback callback, void* data,
                                     SDL_mutex* lock);
/* repeat non-zero: the movie starts again at its end (seen by CINARO_status). */
CINARO_EXPORT void CINARO_loop(CINARO_Handle* mpeg, int repeat);
CINARO_EXPORT void CINARO_play(CINARO_Handle* mpeg);
/* Toggles between paused and playing. */
CINARO_EXPORT void CINARO_pause(CINARO_Handle* mpeg);
CINARO_EXPORT void CINARO_stop(CINARO_Handle* mpeg);
/* Back to the start, stopped. */
CINARO_EXPORT void CINARO_rewind(CINARO_Handle* mpeg);
/* Moves to an absolute byte offset of the input (none past its size); a playing movie plays
   on, a paused one stays paused. */
CINARO_EXPORT void CINARO_seek(CINARO_Handle* mpeg, int bytes);
/* Skips forward by seconds. */
CINARO_EXPORT void CINARO_skip(CINARO_Handle* mpeg, float seconds);
/* Decodes up to picture frame_number and shows it. */
CINARO_EXPORT void CINARO_renderFrame(CINARO_Handle* mpeg, int frame_number);
/* Shows the last picture of the movie, then rewinds it. */
CINARO_EXPORT void CINARO_renderFinal(CINARO_Handle* mpeg);
/* Mixes len bytes of the movie's sound into stream (the caller's sound callback); returns the
   bytes mixed. */
CINARO_EXPORT int CINARO_playAudio(CINARO_Handle* mpeg, Uint8* stream, int len);
/* The same as an SDL2 audio callback whose userdata is the handle. */
CINARO_EXPORT void CINARO_playAudioSDL(void* userdata, Uint8* stream, int len);
/* 1 with the sound format the movie wants in *wanted; 0 without audio. */
CINARO_EXPORT int CINARO_wantedSpec(CINARO_Handle* mpeg, SDL_AudioSpec* wanted);
/* The format the caller's device opened with. */
CINARO_EXPORT void CINARO_actualSpec(CINARO_Handle* mpeg, const SDL_AudioSpec* actual);
/* The movie's error text, or null; "NULL mpeg (unknown error)" for a null handle. */
CINARO_EXPORT const char* CINARO_error(CINARO_Handle* mpeg);

#ifdef __cplusplus
}
#endif

#endif /* CINARO_H */
