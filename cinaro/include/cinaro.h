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

#ifdef __cplusplus
}
#endif

#endif /* CINARO_H */
