/* sonaread: the Ogg Vorbis file reader. Opens a byte source through caller callbacks or stdio,
 * maps the chain of logical streams (links) of a seekable source, decodes to interleaved 8- or
 * 16-bit integer PCM or to float PCM across links, and answers information queries.
 *
 * The ov_file record is caller-allocated; it embeds the Ogg sync and stream states and the
 * Vorbis decoder state and block by value, so its layout is fixed. Positions, offsets and lengths
 * are 64-bit throughout, including what the seek and tell callbacks take and return. Results
 * are vorbis_result codes: 0 success, negative failure. One object is used by one thread at a
 * time. */
#ifndef SONAREAD_H
#define SONAREAD_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "sonaread_export.h"
#include "sonavel.h"
#include "strandel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's four procedures over its data source, in this order. */
typedef struct ov_callbacks {
    /* fread convention: reads up to size * count bytes into buffer and returns the count read
     * (the reader asks for size 1 and count 2048). 0 is the end of the data unless errno was
     * set; a result that reads as negative is an error. */
    size_t (*read)(void* buffer, size_t size, size_t count, void* source);
    /* whence 0 from the start, 1 from the current position, 2 from the end; -1 for failure.
     * NULL: the source cannot seek. */
    int (*seek)(void* source, int64_t offset, int whence);
    /* Called once by ov_clear when set. */
    int (*close)(void* source);
    /* The current position; needed for a seekable source. */
    int64_t (*tell)(void* source);
} ov_callbacks;

/* Values of ov_file.ready_state; their numeric order is used in comparisons. */
enum ov_ready_state {
    OV_STATE_NONE = 0,    /* not opened (zeroed object) */
    OV_STATE_PARTIAL = 1, /* first link's headers read (after a test open) */
    OV_STATE_OPEN = 2,    /* fully opened; no stream selected or decoder dropped */
    OV_STATE_STREAM = 3,  /* a link's stream is selected and its headers are at hand */
    OV_STATE_DECODING = 4 /* decoder initialised for the current link */
};

/* Bytes asked of the read callback per fetch; step of the backward page search. */
#define OV_FETCH_BYTES 2048
#define OV_BACKSCAN_BYTES 65536

typedef struct ov_file {
    void* source;               /* the caller's data source; NULL after a failed open */
    int seekable;               /* the source answered a test seek */
    int64_t offset;             /* source position of the next byte for the sync state */
    int64_t end;                /* length of the source (seekable sources) */
    ogg_sync sync;              /* page capture over the source */
    int links;                  /* logical Vorbis streams one after another; 1 until mapped */
    int64_t* link_offsets;      /* links + 1: where each link begins, then the last page */
    int64_t* link_data_offsets; /* where each link's audio pages begin */
    int32_t* link_serials;      /* serial of each link (after a test open: serial, count, list) */
    int64_t* link_pcm;          /* per link: initial sample offset, length in samples */
    vorbis_info* link_info;     /* per link (one, reused, on a non-seekable source) */
    vorbis_comment* link_comments;
    int64_t pcm_position; /* absolute sample position of the next sample read; -1 unknown */
    int ready_state;      /* an ov_ready_state value */
    int32_t current_serial;
    int current_link;    /* link being decoded (non-seekable: links passed) */
    double bits_tracked; /* since the last ov_bitrate_instant */
    double samples_tracked;
    ogg_stream stream; /* packets of the current stream */
    vorbis_dsp dsp;
    vorbis_block block;
    ov_callbacks callbacks;
} ov_file;

/* Receives the decoder's per-channel float samples before integer conversion; may change them
 * in place. */
typedef void (*ov_filter_callback)(float** pcm, int32_t channels, int32_t samples, void* param);

/* ---- Opening ----
 * initial (may be NULL) holds ibytes bytes already read from the start of the source, which
 * must then stand right after them. On failure the object is cleared and the source is not
 * closed. */
SONAREAD_EXPORT int ov_open_callbacks(void* source, ov_file* vf, const char* initial, long ibytes,
                                      ov_callbacks callbacks);
/* ov_open_callbacks over a stdio stream (64-bit positions); ov_clear closes it. */
SONAREAD_EXPORT int ov_open(FILE* f, ov_file* vf, const char* initial, long ibytes);
/* Opens path with mode "rb": -1 when that fails, else ov_open's result (closing the file on
 * failure). */
SONAREAD_EXPORT int ov_fopen(const char* path, ov_file* vf);
/* The headers of the first link only, to identify a Vorbis source cheaply; complete the open
 * with ov_test_open or release with ov_clear. */
SONAREAD_EXPORT int ov_test_callbacks(void* source, ov_file* vf, const char* initial, long ibytes,
                                      ov_callbacks callbacks);
SONAREAD_EXPORT int ov_test(FILE* f, ov_file* vf, const char* initial, long ibytes);
SONAREAD_EXPORT int ov_test_open(ov_file* vf);
/* Releases everything and closes the source (through the close callback); 0, also for NULL. */
SONAREAD_EXPORT int ov_clear(ov_file* vf);

/* ---- Positioning ----
 * Every seek returns 0, VORBIS_ERR_INVALID before an open or for a position out of range,
 * VORBIS_ERR_NOT_SEEKABLE, or a failure of the source or the stream (VORBIS_ERR_READ when the
 * source fails to read or seek, VORBIS_ERR_BAD_LINK, VORBIS_ERR_FAULT when no page there anchors
 * the position, VORBIS_ERR_BAD_PACKET for a gap there), after which the position is unknown
 * (ov_pcm_tell gives -1).
 *
 * To a byte position of a seekable source (0 .. ov_raw_total inclusive); decoding resumes at
 * the first packet whose start follows it. */
SONAREAD_EXPORT int ov_raw_seek(ov_file* vf, int64_t pos);
/* To the last page whose granule position lies at or before sample position pos (0 ..
 * ov_pcm_total inclusive); ov_pcm_tell gives that page's position, from which reading goes on. */
SONAREAD_EXPORT int ov_pcm_seek_page(ov_file* vf, int64_t pos);
/* To sample position pos exactly (0 .. ov_pcm_total inclusive). With half-rate decoding, where
 * each sample stands for two positions, a pos an odd distance from the start of its link is taken
 * as the position before it. */
SONAREAD_EXPORT int ov_pcm_seek(ov_file* vf, int64_t pos);
/* ov_pcm_seek_page and ov_pcm_seek to the sample at seconds (0 up to, not including,
 * ov_time_total), truncated toward zero. */
SONAREAD_EXPORT int ov_time_seek_page(ov_file* vf, double seconds);
SONAREAD_EXPORT int ov_time_seek(ov_file* vf, double seconds);
/* The seeks above with cross-lapping: the samples that would have followed the old position are
 * faded out, and the first ones at the new position faded in, over one short half-window (a new
 * channel that the old link lacks fades in from silence). The seek's code is returned; a failed
 * seek has consumed those samples. */
SONAREAD_EXPORT int ov_raw_seek_lap(ov_file* vf, int64_t pos);
SONAREAD_EXPORT int ov_pcm_seek_page_lap(ov_file* vf, int64_t pos);
SONAREAD_EXPORT int ov_pcm_seek_lap(ov_file* vf, int64_t pos);
SONAREAD_EXPORT int ov_time_seek_page_lap(ov_file* vf, double seconds);
SONAREAD_EXPORT int ov_time_seek_lap(ov_file* vf, double seconds);
/* Cross-fades the continuation of old_file (whose samples it consumes) into the next samples of
 * new_file, which new_file then returns first. 0 when both are the same object. */
SONAREAD_EXPORT int ov_crosslap(ov_file* old_file, ov_file* new_file);

/* ---- Decoding ----
 * Interleaved integer samples into buffer (length bytes): word 1 for 8-bit or 2 for 16-bit
 * samples, bigendian for 16-bit byte order, sgned for two's complement (else offset binary).
 * Returns the bytes written, 0 at the end, VORBIS_HOLE once per gap, or a negative code;
 * bitstream (may be NULL) receives the link number. */
SONAREAD_EXPORT long ov_read(ov_file* vf, char* buffer, int length, int bigendian, int word,
                             int sgned, int* bitstream);
/* As ov_read, with filter (may be NULL) called on the float samples first. */
SONAREAD_EXPORT long ov_read_filter(ov_file* vf, char* buffer, int length, int bigendian, int word,
                                    int sgned, int* bitstream, ov_filter_callback filter,
                                    void* filter_param);
/* Up to length samples per channel as the decoder's float buffers (valid until the next call on
 * the object): the count, 0 at the end, or a negative code. */
SONAREAD_EXPORT long ov_read_float(ov_file* vf, float*** pcm_channels, int length, int* bitstream);

/* ---- Queries ----
 * Index i >= 0 names link i; a negative i means all links for totals and the current link for
 * ov_info and ov_comment. */
SONAREAD_EXPORT int ov_streams(ov_file* vf);
SONAREAD_EXPORT int ov_seekable(ov_file* vf);
SONAREAD_EXPORT int32_t ov_serialnumber(ov_file* vf, int i);
SONAREAD_EXPORT int64_t ov_raw_total(ov_file* vf, int i);
SONAREAD_EXPORT int64_t ov_pcm_total(ov_file* vf, int i);
SONAREAD_EXPORT double ov_time_total(ov_file* vf, int i);
SONAREAD_EXPORT int64_t ov_raw_tell(ov_file* vf);
SONAREAD_EXPORT int64_t ov_pcm_tell(ov_file* vf);
SONAREAD_EXPORT double ov_time_tell(ov_file* vf);
/* Average bits per second of link i (or all links); -1 when the link has no duration. */
SONAREAD_EXPORT int64_t ov_bitrate(ov_file* vf, int i);
/* Bits per second since the last call; -1 when nothing was decoded in between. */
SONAREAD_EXPORT int64_t ov_bitrate_instant(ov_file* vf);
SONAREAD_EXPORT vorbis_info* ov_info(ov_file* vf, int link);
SONAREAD_EXPORT vorbis_comment* ov_comment(ov_file* vf, int link);
/* Switches half-rate decoding (half the samples, at half the rate) on (flag non-zero) or off for
 * every link; a running decoder is rebuilt and reading goes on at the same position. 0, or
 * VORBIS_ERR_INVALID before an open or when a link cannot decode at half rate (short blocks of
 * 64 samples or fewer), every link then left as it was. On a source that cannot seek the setting
 * carries over to each link as it begins; a link that cannot decode at half rate decodes at full
 * rate, and so do the links after it. */
SONAREAD_EXPORT int ov_halfrate(ov_file* vf, int flag);
/* 1 while half-rate decoding is on, 0 when off, VORBIS_ERR_INVALID before an open. */
SONAREAD_EXPORT int ov_halfrate_p(ov_file* vf);

#ifdef __cplusplus
}
#endif

#endif /* SONAREAD_H */
