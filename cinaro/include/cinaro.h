/* cinaro: MPEG-1 movie player for SDL2 programs (playback status and display hook types). */
#ifndef CINARO_H
#define CINARO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Status of a movie or of one of its decoders. */
enum {
    MPEG_STATUS_ERROR = -1,  /* the movie could not be opened, or a decoder could not start */
    MPEG_STATUS_STOPPED = 0, /* stopped, paused or at the end */
    MPEG_STATUS_PLAYING = 1  /* playing */
};

/* A decoded picture; the video decoder fills it and owns its pixels. */
typedef struct CINARO_Frame CINARO_Frame;

/* Display callback, called on the video decoding thread with the caller's display mutex held.
   data: the pointer registered with the callback; frame: the picture to show, valid during the
   call only. */
typedef void (*CINARO_FrameCallback)(void* data, CINARO_Frame* frame);

#ifdef __cplusplus
}
#endif

#endif /* CINARO_H */
