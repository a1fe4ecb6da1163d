// The built-in mode templates: per-setting choices and rate maps. The psychoacoustic rows are
// in templates_psy.cpp; floors, codebooks, residues and mappings are generated
// (template_books.cpp).
#include <array>

#include "template_books.h"
#include "templates.h"
#include "templates_psy.h"

namespace sonaforge {
namespace {

// ---- Floor row of each integer setting ----

const int _floor_mapping_44a[11] = {1, 0, 0, 2, 2, 4, 5, 5, 5, 5, 5};
const int _floor_mapping_44b[11] = {8, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
const int _floor_mapping_44c[11] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
const int* const _floor_mapping_44[2] = {_floor_mapping_44a, _floor_mapping_44b};
const int* const _floor_mapping_44_51[3] = {_floor_mapping_44a, _floor_mapping_44b,
                                            _floor_mapping_44c};
const int _floor_mapping_16a[3] = {9, 3, 3};
const int _floor_mapping_16b[3] = {9, 9, 9};
const int* const _floor_mapping_16[2] = {_floor_mapping_16a, _floor_mapping_16b};
const int _floor_mapping_11a[2] = {6, 3};
const int* const _floor_mapping_11[1] = {_floor_mapping_11a};
const int _floor_mapping_8a[2] = {6, 6};
const int* const _floor_mapping_8[1] = {_floor_mapping_8a};

// ---- Block sizes per integer setting ----

const int blocksize_short_44[12] = {512, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256};
const int blocksize_long_44[12] = {4096, 2048, 2048, 2048, 2048, 2048,
                                   2048, 2048, 2048, 2048, 2048, 2048};
const int blocksize_16_short[4] = {1024, 512, 512, 512};
const int blocksize_16_long[4] = {1024, 1024, 1024, 1024};
const int blocksize_8[3] = {512, 512, 512};

// ---- Bitrates per channel at each step ----

// Measured by tools/ratemeter.cpp over the training signals.
const double rate_44_stereo[12] = {9831,  24936, 28127, 31265, 34559, 36539,
                                   45988, 48885, 53647, 56884, 58234, 63556};
const double rate_44_51[12] = {9335,  25376, 28361, 31393, 35146, 37841,
                               45086, 48284, 53190, 56367, 57787, 63221};
const double rate_44_uncoupled[12] = {12386, 30521, 34018, 36758, 39603, 41236,
                                      49269, 51882, 55982, 59332, 60928, 66174};
const double rate_32_stereo[12] = {9180,  22768, 25329, 27859, 30168, 31140,
                                   36827, 38678, 41993, 45338, 46571, 49457};
const double rate_32_uncoupled[12] = {11209, 26393, 29410, 32267, 34606, 35707,
                                      42040, 44239, 47957, 51350, 52681, 55210};
const double rate_22_stereo[4] = {15000, 23197, 37821, 48370};
const double rate_22_uncoupled[4] = {16000, 31478, 44065, 54305};
const double rate_16_stereo[4] = {12000, 19026, 31203, 38870};
const double rate_16_uncoupled[4] = {16000, 25268, 35718, 43564};
const double rate_11_stereo[3] = {13346, 16091, 44000};
const double rate_11_uncoupled[3] = {20540, 22980, 39690};
const double rate_8_stereo[3] = {10818, 12929, 32000};
const double rate_8_uncoupled[3] = {16432, 18216, 31866};
const double rate_none_44[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
const double rate_none_8[3] = {-1, -1, -1};

// ---- The templates ----

constexpr ve_setup_template family_44(const double* rates, int channels, int32_t lo, int32_t hi,
                                      const double* lowpass, const ve_stereo_mode* stereo,
                                      int floors, const int* const* floor_lists,
                                      const ve_mapres_template* maps) {
    return {11,
            rates,
            quality_mapping_44,
            channels,
            lo,
            hi,
            blocksize_short_44,
            blocksize_long_44,
            _psy_tone_masteratt_44.data(),
            _psy_tone_0dB,
            _psy_tone_suppress,
            _vp_tonemask_adj_otherblock.data(),
            _vp_tonemask_adj_longblock.data(),
            _vp_tonemask_adj_otherblock.data(),
            _psy_noiseguards_44.data(),
            _psy_noisebias_impulse.data(),
            _psy_noisebias_padding.data(),
            _psy_noisebias_trans.data(),
            _psy_noisebias_long.data(),
            _psy_noise_suppress.data(),
            _psy_compand_44.data(),
            _psy_compand_short_mapping,
            _psy_compand_long_mapping,
            {_noise_start_short_44, _noise_start_long_44.data()},
            {_noise_part_short_44.data(), _noise_part_long_44.data()},
            _noise_thresh_44,
            _psy_ath_floater,
            _psy_ath_abs,
            lowpass,
            _psy_global_44,
            _global_mapping_44,
            stereo,
            _floor_books,
            _floor,
            floors,
            floor_lists,
            maps};
}

constexpr ve_setup_template family_16(const double* rates, int channels, int32_t lo, int32_t hi,
                                      const double* lowpass, const ve_mapres_template* maps) {
    return {3,
            rates,
            quality_mapping_16,
            channels,
            lo,
            hi,
            blocksize_16_short,
            blocksize_16_long,
            _psy_tone_masteratt_16.data(),
            _psy_tone_0dB_16.data(),
            _psy_tone_suppress_16.data(),
            _vp_tonemask_adj_16.data(),
            _vp_tonemask_adj_16.data(),
            _vp_tonemask_adj_16.data(),
            _psy_noiseguards_16.data(),
            _psy_noisebias_16_impulse.data(),
            _psy_noisebias_16_short.data(),
            _psy_noisebias_16_short.data(),
            _psy_noisebias_16.data(),
            _psy_noise_suppress_16.data(),
            _psy_compand_8.data(),
            _psy_compand_16_mapping.data(),
            _psy_compand_16_mapping.data(),
            {_noise_start_16.data(), _noise_start_16.data()},
            {_noise_part_16.data(), _noise_part_16.data()},
            _noise_thresh_16.data(),
            _psy_ath_floater_16.data(),
            _psy_ath_abs_16.data(),
            lowpass,
            _psy_global_44,
            _global_mapping_16.data(),
            channels == 2 ? _psy_stereo_modes_16.data() : nullptr,
            _floor_books,
            _floor,
            2,
            _floor_mapping_16,
            maps};
}

// One block size: the transition and long tables are never read.
constexpr ve_setup_template family_8(const double* rates, int channels, int32_t lo, int32_t hi,
                                     const double* lowpass, const int* const* floor_list,
                                     const ve_mapres_template* maps) {
    return {2,
            rates,
            quality_mapping_8,
            channels,
            lo,
            hi,
            blocksize_8,
            blocksize_8,
            _psy_tone_masteratt_8.data(),
            _psy_tone_0dB_8.data(),
            _psy_tone_suppress_8.data(),
            _vp_tonemask_adj_8.data(),
            nullptr,
            _vp_tonemask_adj_8.data(),
            _psy_noiseguards_8.data(),
            _psy_noisebias_8.data(),
            _psy_noisebias_8.data(),
            nullptr,
            nullptr,
            _psy_noise_suppress_8.data(),
            _psy_compand_8.data(),
            _psy_compand_8_mapping.data(),
            nullptr,
            {_noise_start_8.data(), nullptr},
            {_noise_part_8.data(), nullptr},
            _noise_thresh_8.data(),
            _psy_ath_floater_8.data(),
            _psy_ath_abs_8.data(),
            lowpass,
            _psy_global_44,
            _global_mapping_8.data(),
            channels == 2 ? _psy_stereo_modes_8.data() : nullptr,
            _floor_books,
            _floor,
            1,
            floor_list,
            maps};
}

const ve_setup_template ve_setup_44_stereo =
    family_44(rate_44_stereo, 2, 40000, 50000, _psy_lowpass_44, _psy_stereo_modes_44.data(), 2,
              _floor_mapping_44, _mapres_template_44_stereo.data());
const ve_setup_template ve_setup_44_51 =
    family_44(rate_44_51, 6, 40000, 70000, _psy_lowpass_44, _psy_stereo_modes_44.data(), 3,
              _floor_mapping_44_51, _mapres_template_44_51.data());
const ve_setup_template ve_setup_44_uncoupled =
    family_44(rate_44_uncoupled, -1, 40000, 50000, _psy_lowpass_44, _psy_stereo_modes_44.data(), 2,
              _floor_mapping_44, _mapres_template_44_uncoupled.data());
const ve_setup_template ve_setup_32_stereo =
    family_44(rate_32_stereo, 2, 26000, 40000, _psy_lowpass_32, nullptr, 2, _floor_mapping_44,
              _mapres_template_44_stereo.data());
const ve_setup_template ve_setup_32_uncoupled =
    family_44(rate_32_uncoupled, -1, 26000, 40000, _psy_lowpass_32, nullptr, 2, _floor_mapping_44,
              _mapres_template_44_uncoupled.data());
const ve_setup_template ve_setup_22_stereo =
    family_16(rate_22_stereo, 2, 19000, 26000, _psy_lowpass_22, _mapres_template_16_stereo.data());
const ve_setup_template ve_setup_22_uncoupled = family_16(
    rate_22_uncoupled, -1, 19000, 26000, _psy_lowpass_22, _mapres_template_16_uncoupled.data());
const ve_setup_template ve_setup_16_stereo =
    family_16(rate_16_stereo, 2, 15000, 19000, _psy_lowpass_16, _mapres_template_16_stereo.data());
const ve_setup_template ve_setup_16_uncoupled = family_16(
    rate_16_uncoupled, -1, 15000, 19000, _psy_lowpass_16, _mapres_template_16_uncoupled.data());
const ve_setup_template ve_setup_11_stereo =
    family_8(rate_11_stereo, 2, 9000, 15000, _psy_lowpass_11, _floor_mapping_11,
             _mapres_template_8_stereo.data());
const ve_setup_template ve_setup_11_uncoupled =
    family_8(rate_11_uncoupled, -1, 9000, 15000, _psy_lowpass_11, _floor_mapping_11,
             _mapres_template_8_uncoupled.data());
const ve_setup_template ve_setup_8_stereo =
    family_8(rate_8_stereo, 2, 8000, 9000, _psy_lowpass_8, _floor_mapping_8,
             _mapres_template_8_stereo.data());
const ve_setup_template ve_setup_8_uncoupled =
    family_8(rate_8_uncoupled, -1, 8000, 9000, _psy_lowpass_8, _floor_mapping_8,
             _mapres_template_8_uncoupled.data());
const ve_setup_template ve_setup_X_stereo =
    family_44(rate_none_44, 2, 50000, 200000, _psy_lowpass_44, _psy_stereo_modes_44.data(), 2,
              _floor_mapping_44, _mapres_template_44_stereo.data());
const ve_setup_template ve_setup_X_uncoupled =
    family_44(rate_none_44, -1, 50000, 200000, _psy_lowpass_44, nullptr, 2, _floor_mapping_44,
              _mapres_template_44_uncoupled.data());
const ve_setup_template ve_setup_XX_stereo = family_8(
    rate_none_8, 2, 0, 8000, _psy_lowpass_8, _floor_mapping_8, _mapres_template_8_stereo.data());
const ve_setup_template ve_setup_XX_uncoupled =
    family_8(rate_none_8, -1, 0, 8000, _psy_lowpass_8, _floor_mapping_8,
             _mapres_template_8_uncoupled.data());

}  // namespace

const vorbis_mode_info _mode_template[2] = {{0, 0, 0, 0}, {1, 0, 0, 1}};

const ve_setup_template* const setup_list[] = {
    &ve_setup_44_stereo,    &ve_setup_44_51,        &ve_setup_44_uncoupled,
    &ve_setup_32_stereo,    &ve_setup_32_uncoupled, &ve_setup_22_stereo,
    &ve_setup_22_uncoupled, &ve_setup_16_stereo,    &ve_setup_16_uncoupled,
    &ve_setup_11_stereo,    &ve_setup_11_uncoupled, &ve_setup_8_stereo,
    &ve_setup_8_uncoupled,  &ve_setup_X_stereo,     &ve_setup_X_uncoupled,
    &ve_setup_XX_stereo,    &ve_setup_XX_uncoupled, nullptr};

}  // namespace sonaforge
