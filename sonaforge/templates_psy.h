// The psychoacoustic rows of the mode templates: per template family, the tables read by
// setting (one row per quality step) and by integer setting, and the shared global rows.
#pragma once

#include <array>

#include "templates.h"

namespace sonaforge {

// The quality of each setting step.
inline constexpr double quality_mapping_44[12] = {-.1, .0, .1, .2, .3, .4, .5, .6, .7, .8, .9, 1.0};
// Four uneven steps: the gap from .05 to .5 is .45 wide, the first only .15. The entry count must
// match the 4 rows of the 16 and 22 kHz tables below, so adding a step here means adding a row to
// each of them.
inline constexpr double quality_mapping_16[4] = {-.1, .05, .5, 1.0};
inline constexpr double quality_mapping_8[3] = {-.1, .0, 1.0};

// ---- 44 kHz family (also 32 kHz and above 50 kHz): 12 rows ----
extern const std::array<ve_tone_att, 12> _psy_tone_masteratt_44;
// A const at namespace scope has internal linkage by default. The file that defines these tables
// must therefore see the extern declaration first, or the other files will not link.
extern const int _psy_tone_0dB[12];
extern const int _psy_tone_suppress[12];
extern const std::array<ve_adj_block, 12> _vp_tonemask_adj_otherblock;
extern const std::array<ve_adj_block, 12> _vp_tonemask_adj_longblock;
// Four entries in all three families, whatever the number of quality steps, so a setting cannot
// serve as the index here.
extern const std::array<ve_noise_guard, 4> _psy_noiseguards_44;
extern const std::array<ve_noise_bias, 12> _psy_noisebias_impulse;
extern const std::array<ve_noise_bias, 12> _psy_noisebias_padding;
extern const std::array<ve_noise_bias, 12> _psy_noisebias_trans;
extern const std::array<ve_noise_bias, 12> _psy_noisebias_long;
extern const std::array<int, 12> _psy_noise_suppress;
// Six rows against 12 quality steps. The two mapping tables that follow have one value per step;
// these rows do not.
extern const std::array<ve_compand_block, 6> _psy_compand_44;
extern const double _psy_compand_short_mapping[12];
extern const double _psy_compand_long_mapping[12];
// The noise start, part and threshold tables have one entry fewer than there are steps, because
// they are read by integer setting: 12 steps bound 11 intervals, numbered 0 to 10. Index 11 is
// valid in the 12-row tables but past the end here.
extern const int _noise_start_short_44[11];
extern const std::array<int, 11> _noise_start_long_44;
extern const std::array<int, 11> _noise_part_short_44;
extern const std::array<int, 11> _noise_part_long_44;
extern const double _noise_thresh_44[11];
extern const int _psy_ath_floater[12];
extern const int _psy_ath_abs[12];
// The family covers several sample rates but has separate lowpass rows for 44 and 32, so the rate
// matters here as well as the setting.
extern const double _psy_lowpass_44[12];
extern const double _psy_lowpass_32[12];
extern const double _global_mapping_44[12];
extern const std::array<ve_stereo_mode, 12> _psy_stereo_modes_44;

// ---- 16 and 22 kHz family: 4 rows ----
extern const std::array<ve_tone_att, 4> _psy_tone_masteratt_16;
extern const std::array<int, 4> _psy_tone_0dB_16;
extern const std::array<int, 4> _psy_tone_suppress_16;
extern const std::array<ve_adj_block, 4> _vp_tonemask_adj_16;
extern const std::array<ve_noise_guard, 4> _psy_noiseguards_16;
extern const std::array<ve_noise_bias, 4> _psy_noisebias_16_impulse;
extern const std::array<ve_noise_bias, 4> _psy_noisebias_16_short;
extern const std::array<ve_noise_bias, 4> _psy_noisebias_16;
extern const std::array<int, 4> _psy_noise_suppress_16;
// Declared with this family despite the 8 in its name. The 8 and 11 kHz section has only a
// mapping, _psy_compand_8_mapping, and no compand rows.
extern const std::array<ve_compand_block, 4> _psy_compand_8;
extern const std::array<double, 4> _psy_compand_16_mapping;
extern const std::array<int, 3> _noise_start_16;  // short and long blocks
extern const std::array<int, 3> _noise_part_16;
extern const std::array<double, 3> _noise_thresh_16;
extern const std::array<int, 4> _psy_ath_floater_16;
extern const std::array<int, 4> _psy_ath_abs_16;
extern const double _psy_lowpass_22[4];
extern const double _psy_lowpass_16[4];
extern const std::array<double, 4> _global_mapping_16;
extern const std::array<ve_stereo_mode, 4> _psy_stereo_modes_16;

// ---- 8 and 11 kHz family: 3 rows, one block size ----
extern const std::array<ve_tone_att, 3> _psy_tone_masteratt_8;
extern const std::array<int, 3> _psy_tone_0dB_8;
extern const std::array<int, 3> _psy_tone_suppress_8;
extern const std::array<ve_adj_block, 3> _vp_tonemask_adj_8;
extern const std::array<ve_noise_guard, 4> _psy_noiseguards_8;
extern const std::array<ve_noise_bias, 3> _psy_noisebias_8;
extern const std::array<int, 3> _psy_noise_suppress_8;
extern const std::array<double, 3> _psy_compand_8_mapping;
// Three steps bound two intervals, so the integer setting is 0 or 1 in this table and the next
// two.
extern const std::array<int, 2> _noise_start_8;
extern const std::array<int, 2> _noise_part_8;
extern const std::array<double, 2> _noise_thresh_8;
extern const std::array<int, 3> _psy_ath_floater_8;
extern const std::array<int, 3> _psy_ath_abs_8;
extern const double _psy_lowpass_11[3];
extern const double _psy_lowpass_8[3];
// One value per quality step, as in the other two global mappings, while _psy_global_44 has five
// rows for all families.
extern const std::array<double, 3> _global_mapping_8;
extern const std::array<ve_stereo_mode, 3> _psy_stereo_modes_8;

// ---- Shared by every template ----
extern const vorbis_psy_global _psy_global_44[5];

}  // namespace sonaforge
