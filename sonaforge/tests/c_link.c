/* Plain C program linked against libsonaforge.so: a stereo 44.1 kHz setup by quality builds,
 * and a second build is refused. */
#include <stdio.h>

#include "sonaforge.h"

int main(void) {
    vorbis_info vi;
    double lowpass = 0;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 2, 44100, 0.4f) != 0) return 1;
    if (vorbis_encode_setup_init(&vi) != VORBIS_ERR_INVALID) return 1;
    if (vorbis_encode_ctl(&vi, VE_REQ_LOWPASS_GET, &lowpass) != 0 || lowpass < 18) return 1;
    printf("sonaforge: nominal %d bits/s, lowpass %.1f kHz\n", (int)vi.bitrate_nominal, lowpass);
    vorbis_info_clear(&vi);
    return 0;
}
