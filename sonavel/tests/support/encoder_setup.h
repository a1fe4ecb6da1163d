// A hand-built encoder setup for the analysis tests: 256/2048 blocks and psychoacoustic
// settings from plain defaults.
#pragma once

#include "sonavel.h"
#include "sonavel_setup.h"

namespace sonavel_test {

// Fills vi (initialised by the caller) for channels at rate.
inline void fill_encoder_globals(vorbis_info* vi, int channels, int rate) {
    vi->channels = channels;
    vi->rate = rate;
    vorbis_codec_setup* ci = vi->codec_setup;
    ci->blocksizes[0] = 256;
    ci->blocksizes[1] = 2048;
    vorbis_psy_global& g = ci->psy_g_param;
    g.eighth_octave_lines = 8;
    const float pre[7] = {20, 14, 12, 12, 12, 12, 12};
    const float post[7] = {-60, -30, -40, -40, -40, -40, -40};
    for (int b = 0; b < 7; ++b) {
        g.preecho_thresh[b] = pre[b];
        g.postecho_thresh[b] = post[b];
    }
    g.stretch_penalty = 2;
    g.preecho_min_energy = -80;
    g.ampmax_att_per_sec = -6;
}

// Psychoacoustic settings of one block type from plain defaults: the threshold of hearing 100 dB
// below the peak, no extra attenuation or boost, noise windows a Bark wide each side, no offsets.
inline void fill_psy_info(vorbis_psy_info* p, int block_flag) {
    *p = vorbis_psy_info{};
    p->block_flag = block_flag;
    p->ath_adjust_att = -100;
    p->ath_max_att = -140;
    p->tone_abs_limit = 999;
    p->noise_mask_enabled = 1;
    p->noise_max_supp = 999;
    p->noise_window_lo = 1;
    p->noise_window_hi = 1;
    p->noise_window_lo_min = 16;
    p->noise_window_hi_min = 16;
    p->max_curve_db = 100;
}

}  // namespace sonavel_test
