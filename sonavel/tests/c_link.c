/* Plain C program linked against libsonavel.so. */
#include <stdio.h>
#include <string.h>

#include "sonavel.h"
#include "sonavel_setup.h"

/* Each check that fails ends the program with status 1; 0 means that they all held. */
int main(void) {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp vd;
    const char* artist;

    vorbis_info_init(&vi);
    if (!vi.codec_setup || vorbis_info_blocksize(&vi, 0) != 0) return 1;
    vorbis_info_clear(&vi);

    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "ARTIST", "Someone");
    /* The tag was added in upper case and is looked up in lower case, so matching must ignore
       case. */
    artist = vorbis_comment_query(&vc, "artist", 0);
    if (!artist || strcmp(artist, "Someone") != 0) return 1;
    vorbis_comment_clear(&vc);

    /* A zeroed setup has no blocks to cut. */
    vorbis_info_init(&vi);
    /* Init must refuse and still leave vd in a state the buffer call, and the flush further down,
       can examine. */
    if (vorbis_analysis_init(&vd, &vi) != 1 || vorbis_analysis_buffer(&vd, 16) != NULL) return 1;
    vorbis_info_clear(&vi);

    /* No block cut, no packet; nothing pending. */
    {
        vorbis_block vb;
        ogg_packet op;
        memset(&vb, 0, sizeof(vb));
        if (vorbis_analysis(&vb, &op) != VORBIS_ERR_INVALID || vorbis_bitrate_managed(&vb) != 0 ||
            vorbis_bitrate_addblock(&vb) != VORBIS_ERR_INVALID ||
            vorbis_bitrate_flushpacket(&vd, &op) != 0)
            return 1;
    }

    /* Reads the back-end tables from C, so their symbols must link with C names. */
    if (!_floor_P[1] || !_residue_P[2]->forward || !_mapping_P[0]->forward) return 1;
    printf("sonavel: %s\n", vorbis_version_string());
    return 0;
}
