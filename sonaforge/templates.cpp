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
// Eleven entries, one per integer setting, each a row number shared by _floor and _floor_books.
// Both tables have 11 rows, so values must stay within 0..10.
const int _floor_mapping_44b[11] = {8, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
const int _floor_mapping_44c[11] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
// The list carries no length of its own. The floors argument given to family_44 must equal the
// number of pointers here: 2 for this list, 3 for the 5.1 list below.
const int* const _floor_mapping_44[2] = {_floor_mapping_44a, _floor_mapping_44b};
// Reuses the first two lists, so a change to either also changes the stereo and uncoupled 44 kHz
// templates. The third list is used by the 5.1 template alone.
const int* const _floor_mapping_44_51[3] = {_floor_mapping_44a, _floor_mapping_44b,
                                            _floor_mapping_44c};
const int _floor_mapping_16a[3] = {9, 3, 3};
const int _floor_mapping_16b[3] = {9, 9, 9};
// family_16 hard-codes a floor count of 2 to match this list, so adding a pointer here has no
// effect until that count changes too.
const int* const _floor_mapping_16[2] = {_floor_mapping_16a, _floor_mapping_16b};
// Setting 1 picks row 3 here, while the 8 kHz list stays on row 6. This is why family_8 takes its
// floor list as a parameter.
const int _floor_mapping_11a[2] = {6, 3};
const int* const _floor_mapping_11[1] = {_floor_mapping_11a};
const int _floor_mapping_8a[2] = {6, 6};
const int* const _floor_mapping_8[1] = {_floor_mapping_8a};

// ---- Block sizes per integer setting ----

const int blocksize_short_44[12] = {512, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256};
// Setting 0 doubles both sizes, and lines_44 in templates_psy.cpp mirrors this: 1024 << 1 = 2048
// lines is half of 4096 samples. Change the two together, or the noise normalisation start is
// counted against the wrong number of lines.
const int blocksize_long_44[12] = {4096, 2048, 2048, 2048, 2048, 2048,
                                   2048, 2048, 2048, 2048, 2048, 2048};
// At setting 0 the short size equals the long one, 1024, so that setting has a single block size;
// the later rows split into 512 and 1024.
const int blocksize_16_short[4] = {1024, 512, 512, 512};
const int blocksize_16_long[4] = {1024, 1024, 1024, 1024};
// Passed as both the short and the long table by family_8. The 512 samples give the 256 lines that
// _noise_start_8 is computed from.
const int blocksize_8[3] = {512, 512, 512};

// ---- Bitrates per channel at each step ----

// Measured by tools/ratemeter.cpp over the training signals.
const double rate_44_stereo[12] = {17680, 36592, 42893,  46882,  56221,  64090,
                                   79919, 96456, 111333, 117994, 120189, 147034};
// Per channel even for six channels: the lowest step, 16923, stands for 6 * 16923 = 101538 in
// total. A total bitrate has to be divided by the channel count before it is compared with these
// rows.
const double rate_44_51[12] = {16923, 37890, 44152,  47911,  57842,  66141,
                               78547, 95369, 109606, 116708, 118492, 145082};
// Uncoupled coding costs more at the low steps (22423 against 17680 for stereo at step 0), but the
// gap closes towards the top, where step 8 has 110583 against 111333. The same request can
// therefore land on different settings in the two tables.
const double rate_44_uncoupled[12] = {22423, 44913, 51727,  55225,  63628,  69848,
                                      82358, 97186, 110583, 117105, 119464, 144411};
const double rate_32_stereo[12] = {16222, 34300, 39383, 42630, 48486, 53064,
                                   62415, 77255, 89910, 97315, 98886, 116198};
const double rate_32_uncoupled[12] = {19346, 39652, 45595, 48991,  55036,  59931,
                                      70059, 84023, 96425, 103208, 104805, 119456};
// Four steps bound three integer settings; the last entry is the upper end of the range and not a
// setting of its own.
const double rate_22_stereo[4] = {15000, 29415, 58210, 86000};
const double rate_22_uncoupled[4] = {21308, 40330, 65220, 90000};
const double rate_16_stereo[4] = {12000, 23875, 46313, 63888};
const double rate_16_uncoupled[4] = {17258, 31805, 51332, 68037};
const double rate_11_stereo[3] = {9934, 12382, 48357};
const double rate_11_uncoupled[3] = {15259, 18072, 50000};
const double rate_8_stereo[3] = {8151, 9968, 37358};
const double rate_8_uncoupled[3] = {12517, 14461, 42000};
// A range from -1 to -1 holds no positive bitrate, so a template with this table can be found by
// quality but not by bitrate.
const double rate_none_44[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Three rows because family_8 has two settings; the table must keep mappings + 1 entries even
// though they are all equal.
const double rate_none_8[3] = {-1, -1, -1};

// ---- The templates ----

constexpr ve_setup_template family_44(const double* rates, int channels, int32_t lo, int32_t hi,
                                      const double* lowpass, const ve_stereo_mode* stereo,
                                      int floors, const int* const* floor_lists,
                                      const ve_mapres_template* maps) {
    // Values are matched to ve_setup_template by position. Many neighbouring fields share a
    // pointer type, so two swapped tables would still compile; follow the field order of the
    // struct. The tone adjustments run impulse, long, other, so the short-block table appears on
    // both sides of the long one. The noise biases run impulse, padding, transition, long.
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

// Serves both the 22 and 16 kHz templates, which differ in rates, range and lowpass while sharing
// every psychoacoustic table named in the body. Retuning one of those tables changes both.
constexpr ve_setup_template family_16(const double* rates, int channels, int32_t lo, int32_t hi,
                                      const double* lowpass, const ve_mapres_template* maps) {
    // Both block sizes share one table for tone adjustment, compander map, noise start and
    // partition, so each of these pointers is repeated. Padding and transition blocks likewise
    // share the short noise bias. A channels value of -1 fails the test for 2 and leaves the
    // stereo modes null.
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
    // The null entries hold the places of the long and transition tables, so they must stay for
    // the later values to reach their fields. Giving blocksize_8 a second size would require real
    // tables in all of them first.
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

// Neighbouring families share their bounds: 40000 is the minimum here and the maximum of the 32
// kHz templates, which stand later in setup_list.
const ve_setup_template ve_setup_44_stereo =
    family_44(rate_44_stereo, 2, 40000, 50000, _psy_lowpass_44, _psy_stereo_modes_44.data(), 2,
              _floor_mapping_44, _mapres_template_44_stereo.data());
// Reaches up to 70000 and so overlaps the 50000 to 200000 range of the X templates. It stands
// earlier in setup_list, so six channels at 60000 Hz, for example, meet this template first.
const ve_setup_template ve_setup_44_51 =
    family_44(rate_44_51, 6, 40000, 70000, _psy_lowpass_44, _psy_stereo_modes_44.data(), 3,
              _floor_mapping_44_51, _mapres_template_44_51.data());
const ve_setup_template ve_setup_44_uncoupled =
    family_44(rate_44_uncoupled, -1, 40000, 50000, _psy_lowpass_44, _psy_stereo_modes_44.data(), 2,
              _floor_mapping_44, _mapres_template_44_uncoupled.data());
// Keeps the block sizes, floors and residue mappings of the 44 kHz family, with measured rates and
// a lowpass of its own for the narrower band.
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
// Uses the same residue templates as the 22 kHz stereo template; what changes is the rate map, the
// sample rate range and the lowpass, computed for a band ending at 8 kHz.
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
// Applies the 44 kHz tables unscaled to higher sample rates, with no measured bitrates.
const ve_setup_template ve_setup_X_stereo =
    family_44(rate_none_44, 2, 50000, 200000, _psy_lowpass_44, _psy_stereo_modes_44.data(), 2,
              _floor_mapping_44, _mapres_template_44_stereo.data());
const ve_setup_template ve_setup_X_uncoupled =
    family_44(rate_none_44, -1, 50000, 200000, _psy_lowpass_44, nullptr, 2, _floor_mapping_44,
              _mapres_template_44_uncoupled.data());
// Extends the 8 kHz tables down to the lowest sample rates, again without a rate map to choose by.
const ve_setup_template ve_setup_XX_stereo = family_8(
    rate_none_8, 2, 0, 8000, _psy_lowpass_8, _floor_mapping_8, _mapres_template_8_stereo.data());
const ve_setup_template ve_setup_XX_uncoupled =
    family_8(rate_none_8, -1, 0, 8000, _psy_lowpass_8, _floor_mapping_8,
             _mapres_template_8_uncoupled.data());

}  // namespace

const vorbis_mode_info _mode_template[2] = {{0, 0, 0, 0}, {1, 0, 0, 1}};

// The search returns the first match, so order is part of the behaviour: within each family the
// templates tied to a channel count precede the uncoupled one. The templates have internal
// linkage, so other source files reach them through this list. A new one must be added before the
// closing null, where the search ends.
const ve_setup_template* const setup_list[] = {
    &ve_setup_44_stereo,    &ve_setup_44_51,        &ve_setup_44_uncoupled,
    &ve_setup_32_stereo,    &ve_setup_32_uncoupled, &ve_setup_22_stereo,
    &ve_setup_22_uncoupled, &ve_setup_16_stereo,    &ve_setup_16_uncoupled,
    &ve_setup_11_stereo,    &ve_setup_11_uncoupled, &ve_setup_8_stereo,
    &ve_setup_8_uncoupled,  &ve_setup_X_stereo,     &ve_setup_X_uncoupled,
    &ve_setup_XX_stereo,    &ve_setup_XX_uncoupled, nullptr};

}  // namespace sonaforge
