// A hand-built encoder setup for the analysis tests: 256/2048 blocks, psychoacoustic settings
// from plain defaults, and a complete codec setup over them (a floor 1 and a residue 2 per
// block size, complete books) that an encoder state can be built on.
#pragma once

#include <cstdlib>

#include "codebook.h"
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
    // Lines are coupled losslessly over the whole spectrum in every packet version.
    for (int w = 0; w < 2; ++w)
        for (int k = 0; k < 15; ++k) g.sliding_lowpass[w][k] = ci->blocksizes[w] / 2;
    g.stretch_penalty = 2;
    g.preecho_min_energy = -80;
    g.ampmax_att_per_sec = -6;
}

// Psychoacoustic settings of one block type from plain defaults: the threshold of hearing 100 dB
// below the peak, no extra attenuation or boost, noise windows a Bark wide each side.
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
    // The smallest packet version masks 6 dB higher, the largest 6 dB lower; the nominal one
    // has no offset.
    p->tone_master_att[0] = 6;
    p->tone_master_att[2] = -6;
    for (int b = 0; b < 17; ++b) {
        p->noise_offset[0][b] = 6;
        p->noise_offset[2][b] = -6;
    }
}

namespace detail {

template <typename T>
T* zeroed(size_t count = 1) {
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

// A heap book of entries codewords of one length (a complete code when entries is a power of
// two and length its log2).
inline vorbis_staticbook* flat_book(int dim, int entries, int length) {
    auto* b = zeroed<vorbis_staticbook>();
    b->dim = dim;
    b->entries = entries;
    b->lengthlist = zeroed<int32_t>(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) b->lengthlist[i] = length;
    b->allocated = 1;
    return b;
}

// Floor 1 over half a block of half_n lines: partitions of two posts each, spread evenly, Y
// values 7 bits wide from book y_book.
inline floor1_info* floor1_over(int half_n, int partitions, int y_book) {
    auto* f = zeroed<floor1_info>();
    f->partitions = partitions;
    f->class_dim[0] = 2;
    f->class_sub_books[0][0] = y_book;
    f->multiplier = 2;
    f->post_x[0] = 0;
    f->post_x[1] = half_n;
    const int posts = 2 * partitions;
    for (int i = 0; i < posts; ++i) f->post_x[i + 2] = half_n * (i + 1) / (posts + 1);
    f->fit_max_over = 60;
    f->fit_max_under = 30;
    f->fit_max_error = 500;
    f->fit_weight = 1;
    f->fit_atten = 18;
    f->line_count = half_n;
    return f;
}

// Residue 2 over the interleaved lines of every channel: class 0 carries nothing, class 1
// codes pairs -8 .. 7 with the fine lattice, class 2 adds a pass of steps of 16 before it and
// class 3 one of steps of 128 before that (values within 1000 are exact) (books fine, fine + 1 and
// fine + 2).
inline res0_info* residue2_over(int lines, int group_book, int fine_book) {
    auto* r = zeroed<res0_info>();
    r->begin = 0;
    r->end = lines;
    r->grouping = 16;
    r->partitions = 4;
    r->partition_words = 16;
    r->group_book = group_book;
    r->cascade[1] = 4;
    r->cascade[2] = 6;
    r->cascade[3] = 7;
    const int books[6] = {fine_book,     fine_book + 1, fine_book,
                          fine_book + 2, fine_book + 1, fine_book};
    for (int i = 0; i < 6; ++i) r->books[i] = books[i];
    r->class_peak_limit[1] = r->class_second_limit[1] = 7;
    r->class_peak_limit[2] = r->class_second_limit[2] = 100;
    return r;
}

// A lattice book of pairs, 16 values a dimension from -8 step to 7 step, in the encoder's
// order 0, -1, +1, -2, +2 ... around the centre.
inline vorbis_staticbook* lattice_pairs(float step) {
    vorbis_staticbook* b = flat_book(2, 256, 8);
    b->maptype = 1;
    b->q_min = sonavel::_float32_pack(-8.f * step);
    b->q_delta = sonavel::_float32_pack(step);
    b->q_quant = 4;
    b->quantlist = zeroed<int32_t>(16);
    for (int i = 0; i < 16; ++i) b->quantlist[i] = i & 1 ? 8 - (i + 1) / 2 : 8 + i / 2;
    return b;
}

}  // namespace detail

// A whole encoder setup in vi (initialised by the caller): the globals above, four psy rows
// (impulse, padding, transition, long), mode 0 short and mode 1 long, each with its own mapping,
// floor 1 and residue 2; stereo couples channel 1 onto channel 0.
inline void fill_encoder_setup(vorbis_info* vi, int channels, int rate) {
    using namespace detail;
    fill_encoder_globals(vi, channels, rate);
    vorbis_codec_setup* ci = vi->codec_setup;
    vi->bitrate_nominal = 128000;

    ci->books = 5;
    ci->book_param[0] = flat_book(1, 128, 7);  // floor Y values
    ci->book_param[1] = flat_book(2, 16, 4);   // residue partition words: four classes a pair
    ci->book_param[2] = lattice_pairs(1.f);
    ci->book_param[3] = lattice_pairs(16.f);
    ci->book_param[4] = lattice_pairs(128.f);

    ci->psys = 4;
    for (int i = 0; i < 4; ++i) {
        ci->psy_param[i] = zeroed<vorbis_psy_info>();
        fill_psy_info(ci->psy_param[i], i >= 2);
    }
    ci->modes = ci->maps = ci->floors = ci->residues = 2;
    for (int w = 0; w < 2; ++w) {
        const int half_n = ci->blocksizes[w] / 2;
        ci->floor_type[w] = 1;
        ci->floor_param[w] = floor1_over(half_n, w ? 4 : 1, 0);
        ci->residue_type[w] = 2;
        ci->residue_param[w] = residue2_over(half_n * channels, 1, 2);
        ci->map_type[w] = 0;
        mapping0_info* m = zeroed<mapping0_info>();
        m->submaps = 1;
        m->floorsubmap[0] = w;
        m->residuesubmap[0] = w;
        if (channels == 2) {
            m->coupling_steps = 1;
            m->coupling_mag[0] = 0;
            m->coupling_ang[0] = 1;
        }
        ci->map_param[w] = m;
        ci->mode_param[w] = zeroed<vorbis_mode_info>();
        ci->mode_param[w]->blockflag = w;
        ci->mode_param[w]->mapping = w;
    }
}

}  // namespace sonavel_test
