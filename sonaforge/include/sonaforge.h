/* sonaforge: the Vorbis encoder setup. Chooses one of the built-in mode templates for a channel
 * count and sample rate by quality (variable bitrate) or by bitrates (managed), lets control
 * requests adjust the high-level settings, and then builds the complete codec setup behind a
 * vorbis_info (prepared by vorbis_info_init) that the encoder of sonavel runs on.
 *
 * Results are vorbis_result codes: 0 success, VORBIS_ERR_NOT_IMPLEMENTED (-130) when no template
 * fits or a request is unknown, VORBIS_ERR_INVALID (-131) for invalid arguments or a call in the
 * wrong state, VORBIS_ERR_FAULT (-129) when memory runs out while building. What the build
 * allocates is released by vorbis_info_clear. */
#ifndef SONAFORGE_H
#define SONAFORGE_H

#include <stdint.h>

#include "sonaforge_export.h"
#include "sonavel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Control requests: the low four bits are 0 for reading requests, non-zero for setting ones. */
typedef enum ve_request {
    VE_REQ_RATE_OLD_GET = 0x10,     /* ve_rate_args_old* */
    VE_REQ_RATE_OLD_SET = 0x11,     /* ve_rate_args_old* or NULL */
    VE_REQ_RATE_OLD_AVERAGE = 0x12, /* ve_rate_args_old* or NULL */
    VE_REQ_RATE_OLD_LIMITS = 0x13,  /* ve_rate_args_old* or NULL */
    VE_REQ_RATE_GET = 0x14,         /* ve_rate_args*; refused once built like a setting */
    VE_REQ_RATE_SET = 0x15,         /* ve_rate_args* or NULL */
    VE_REQ_LOWPASS_GET = 0x20,      /* double*: kHz */
    VE_REQ_LOWPASS_SET = 0x21,      /* double*: kHz, clamped to 2..99 */
    VE_REQ_IMPULSE_GET = 0x30,      /* double*: dB */
    VE_REQ_IMPULSE_SET = 0x31,      /* double*: dB, clamped to -15..0 */
    VE_REQ_COUPLING_GET = 0x40,     /* int* */
    VE_REQ_COUPLING_SET = 0x41      /* int*: re-chooses the template */
} ve_request;

/* Bitrate management, older form: rates in bits/s, windows in seconds. */
typedef struct ve_rate_args_old {
    int active;
    int32_t hard_min;
    int32_t hard_max;
    double hard_window;
    int32_t av_lo;
    int32_t av_hi;
    double av_window;
    double av_window_center;
} ve_rate_args_old;

/* Bitrate management: rates in kb/s (0 or less: unset), the reservoir in bits. */
typedef struct ve_rate_args {
    int active;
    int32_t min_kbps;
    int32_t max_kbps;
    int32_t reservoir_bits;
    double reservoir_bias; /* 0..1 */
    int32_t average_kbps;
    double average_damping; /* seconds, above 0 */
} ve_rate_args;

/* Chooses a mode by quality (-0.1 .. 1.0; higher is capped). 0, -130 when no template fits,
 * -131 for a channel count the identification header cannot carry (1..255), a rate below 1 or
 * an info without private setup. */
SONAFORGE_EXPORT int vorbis_encode_setup_vbr(vorbis_info* vi, int channels, int rate,
                                             float quality);
/* Chooses a mode by bitrates (bits/s, 0 or less: unset). 0, -131 when none is positive (and as
 * above), -130 when no template fits. */
SONAFORGE_EXPORT int vorbis_encode_setup_managed(vorbis_info* vi, int channels, int rate,
                                                 int32_t max_bitrate, int32_t nominal_bitrate,
                                                 int32_t min_bitrate);
/* Builds the codec setup from the chosen mode; once only. 0, -131 without private setup or
 * mode or when already built, -129 when memory runs out (nothing of the build stays). */
SONAFORGE_EXPORT int vorbis_encode_setup_init(vorbis_info* vi);
/* vorbis_encode_setup_vbr then vorbis_encode_setup_init; on failure vi is cleared. */
SONAFORGE_EXPORT int vorbis_encode_init_vbr(vorbis_info* vi, int channels, int rate, float quality);
/* vorbis_encode_setup_managed then vorbis_encode_setup_init; on failure vi is cleared. */
SONAFORGE_EXPORT int vorbis_encode_init(vorbis_info* vi, int channels, int rate,
                                        int32_t max_bitrate, int32_t nominal_bitrate,
                                        int32_t min_bitrate);
/* Reads or adjusts the settings (ve_request). 0, -131 for a NULL info or argument where one is
 * needed, a setting request once built and the refusals of VE_REQ_RATE_SET, -130 for an unknown
 * request and for a coupling change no template serves. */
SONAFORGE_EXPORT int vorbis_encode_ctl(vorbis_info* vi, int request, void* arg);

#ifdef __cplusplus
}
#endif

#endif /* SONAFORGE_H */
