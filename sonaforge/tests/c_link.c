/* Plain C program linked against libsonaforge.so: an info without private setup (not prepared
 * by the codec) is refused by every entry point. */
#include <stdio.h>
#include <string.h>

#include "sonaforge.h"

int main(void) {
    vorbis_info vi;
    double lowpass = 0;
    memset(&vi, 0, sizeof vi);
    if (vorbis_encode_setup_vbr(&vi, 2, 44100, 0.4f) != VORBIS_ERR_INVALID) return 1;
    if (vorbis_encode_init(&vi, 2, 44100, -1, 128000, -1) != VORBIS_ERR_INVALID) return 1;
    if (vorbis_encode_setup_init(&vi) != VORBIS_ERR_INVALID) return 1;
    if (vorbis_encode_ctl(&vi, VE_REQ_LOWPASS_GET, &lowpass) != VORBIS_ERR_INVALID) return 1;
    printf("sonaforge: %d-byte rate arguments\n", (int)sizeof(ve_rate_args));
    return 0;
}
