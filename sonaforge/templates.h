// The built-in mode templates of the encoder setup and their table records. Every table is
// constant; per-setting tables have mappings + 1 rows, tables read by the integer setting alone
// have one row per integer setting.
#pragma once

#include "sonavel_setup.h"

struct ve_tone_att {
    int att[3];
    float boost;
    float decay;
};

struct ve_adj_block {
    int block[17];
};

struct ve_noise_guard {
    int lo;
    int hi;
    int fixed;
};

struct ve_noise_bias {
    int data[3][17];
};

struct ve_compand_block {
    int data[40];
};

struct ve_stereo_mode {
    int pre[15];
    int post[15];
    float khz[15];
    float lowpass_khz[15];
};

struct ve_book_block {
    const vorbis_staticbook* books[12][4];
};

struct ve_residue_template {
    int res_type;
    int limit_type;  // 0 lowpass, 1 point-stereo limited, 2 low-frequency channel
    int grouping;
    const res0_info* info;
    const vorbis_staticbook* book_aux;
    const vorbis_staticbook* book_aux_managed;
    const ve_book_block* books_base;
    const ve_book_block* books_base_managed;
};

struct ve_mapres_template {
    const mapping0_info* map;  // short, long
    const ve_residue_template* res;
};

struct ve_setup_template {
    int mappings;
    const double* rate_map;
    const double* quality_map;
    int coupling_restriction;
    int32_t rate_min;
    int32_t rate_max;
    const int* blocksize_short;
    const int* blocksize_long;
    const ve_tone_att* tone_master_att;
    const int* tone_0db;
    const int* tone_suppress;
    const ve_adj_block* tone_adj_impulse;
    const ve_adj_block* tone_adj_long;
    const ve_adj_block* tone_adj_other;
    const ve_noise_guard* noise_guards;
    const ve_noise_bias* noise_bias_impulse;
    const ve_noise_bias* noise_bias_padding;
    const ve_noise_bias* noise_bias_transition;
    const ve_noise_bias* noise_bias_long;
    const int* noise_suppress;
    const ve_compand_block* compand;
    const double* compand_short_map;
    const double* compand_long_map;
    const int* normal_start[2];
    const int* normal_partition[2];
    const double* normal_thresh;
    const int* ath_float;
    const int* ath_abs;
    const double* lowpass;
    const vorbis_psy_global* psy_global;
    const double* global_map;
    const ve_stereo_mode* stereo_modes;
    const vorbis_staticbook* const* const* floor_books;
    const floor1_info* floor_params;
    int floor_mappings;
    const int* const* floor_mapping_list;
    const ve_mapres_template* maps;
};

namespace sonaforge {

// The two mode rows: short blocks on mapping 0, long blocks on mapping 1.
extern const vorbis_mode_info _mode_template[2];
// Copied into every block type's psychoacoustic record before tuning.
extern const vorbis_psy_info _psy_info_template;
// The templates in search order, NULL-terminated.
extern const ve_setup_template* const setup_list[];

// The first template of setup_list serving channels (-1: uncoupled ones only) at rate whose
// quality or (per channel) bitrate range holds request; *base gets the fractional setting.
const ve_setup_template* get_setup_template(int channels, int rate, double request, bool by_bitrate,
                                            double* base) noexcept;
// Fills the high-level settings of vi's setup from its chosen template.
void vorbis_encode_setup_setting(vorbis_info* vi, int channels, int rate) noexcept;

}  // namespace sonaforge
