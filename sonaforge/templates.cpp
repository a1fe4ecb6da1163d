// The built-in mode templates. The rows of lowpass, threshold of hearing, tone levels, noise
// normalisation, global and compander maps and floor choice of the 44 kHz family are the
// designed ones; the psychoacoustic rows are a provisional set that moves with the quality.
// Floors, codebooks, residues and mappings are generated (template_books.cpp).
#include <array>

#include "template_books.h"
#include "templates.h"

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

// ---- Psychoacoustic rows, made from each row's quality ----

template <size_t N>
constexpr std::array<ve_tone_att, N> tone_att(const double (&q)[N]) {
    std::array<ve_tone_att, N> a{};
    for (size_t i = 0; i < N; ++i) {
        const int lift = static_cast<int>(4 - 6 * q[i]);
        a[i] = {{6 + lift, lift, -6 + lift}, 0.f, 0.f};
    }
    return a;
}

template <size_t N>
constexpr std::array<ve_adj_block, N> tone_adj(int att) {
    std::array<ve_adj_block, N> a{};
    for (auto& row : a)
        for (int b = 0; b < 17; ++b) row.block[b] = b >= 14 ? att : 0;
    return a;
}

// Noise offsets: the middle selection at base(q) dB, the others 6 dB either side, high bands
// lifted slightly.
template <size_t N>
constexpr std::array<ve_noise_bias, N> noise_bias(const double (&q)[N], int lift) {
    std::array<ve_noise_bias, N> a{};
    for (size_t i = 0; i < N; ++i) {
        const int base = static_cast<int>(2 - 10 * q[i]) + lift;
        for (int b = 0; b < 17; ++b) {
            const int tilt = b >= 12 ? 2 : 0;
            a[i].data[0][b] = base + 6 + tilt;
            a[i].data[1][b] = base + tilt;
            a[i].data[2][b] = base - 6 + tilt;
        }
    }
    return a;
}

// Row r flattens loud noise by r x 4 per cent.
template <size_t N>
constexpr std::array<ve_compand_block, N> compand() {
    std::array<ve_compand_block, N> a{};
    for (size_t r = 0; r < N; ++r)
        for (int k = 0; k < 40; ++k) a[r].data[k] = k - static_cast<int>(k * r) / 25;
    return a;
}

// Point stereo from pk kHz upwards (higher in larger packet versions), lossless below.
template <size_t N>
constexpr std::array<ve_stereo_mode, N> stereo_modes(const double (&q)[N], float top_khz) {
    std::array<ve_stereo_mode, N> a{};
    for (size_t i = 0; i < N; ++i) {
        for (int t = 0; t < 15; ++t) {
            const double k = 4 + (q[i] + 0.1) * 14 + (t - 7) * 0.5;
            a[i].pre[t] = 0;
            a[i].post[t] = q[i] >= 0.8 ? 0 : 2;
            a[i].khz[t] = static_cast<float>(k < top_khz ? k : top_khz);
            a[i].lowpass_khz[t] = 99.f;
        }
    }
    return a;
}

constexpr vorbis_psy_global psy_global(float pre0, float post0) {
    vorbis_psy_global g{};
    g.eighth_octave_lines = 8;
    const float pre[7] = {pre0, 14, 12, 12, 12, 12, 12};
    const float post[7] = {post0, -30, -40, -40, -40, -40, -40};
    for (int b = 0; b < 7; ++b) {
        g.preecho_thresh[b] = pre[b];
        g.postecho_thresh[b] = post[b];
    }
    g.stretch_penalty = 2;
    g.preecho_min_energy = -80;
    g.ampmax_att_per_sec = -6;
    return g;
}
const vorbis_psy_global _psy_global_44[5] = {psy_global(20, -60), psy_global(18, -55),
                                             psy_global(16, -50), psy_global(14, -45),
                                             psy_global(12, -40)};

template <size_t N>
constexpr std::array<int, N> ints(int v) {
    std::array<int, N> a{};
    for (auto& x : a) x = v;
    return a;
}

// ---- 44 kHz family: 12 rows, 0 is quality -0.1 and 11 quality 1.0 ----

constexpr double quality_mapping_44[12] = {-.1, .0, .1, .2, .3, .4, .5, .6, .7, .8, .9, 1.0};
const int blocksize_short_44[12] = {512, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256};
const int blocksize_long_44[12] = {4096, 2048, 2048, 2048, 2048, 2048,
                                   2048, 2048, 2048, 2048, 2048, 2048};
const auto _psy_tone_masteratt_44 = tone_att(quality_mapping_44);
const int _psy_tone_0dB[12] = {90, 90, 95, 95, 95, 95, 105, 105, 105, 105, 105, 105};
const int _psy_tone_suppress[12] = {-20, -20, -20, -20, -20, -24, -30, -40, -40, -45, -45, -45};
const auto _vp_tonemask_adj_otherblock = tone_adj<12>(2);
const auto _vp_tonemask_adj_longblock = tone_adj<12>(0);
const ve_noise_guard _psy_noiseguards_44[4] = {{4, 4, 16}, {4, 4, 16}, {12, 12, 96}, {12, 12, 96}};
const auto _psy_noisebias_impulse = noise_bias(quality_mapping_44, 2);
const auto _psy_noisebias_padding = noise_bias(quality_mapping_44, 1);
const auto _psy_noisebias_trans = noise_bias(quality_mapping_44, 0);
const auto _psy_noisebias_long = noise_bias(quality_mapping_44, 0);
const auto _psy_noise_suppress = ints<12>(999);
const auto _psy_compand_44 = compand<6>();
const double _psy_compand_short_mapping[12] = {.5, 1, 1, 1.3, 1.6, 2, 2, 2, 2, 2, 2, 2};
const double _psy_compand_long_mapping[12] = {3.5, 4, 4, 4.3, 4.6, 5, 5, 5, 5, 5, 5, 5};
const int _noise_start_short_44[11] = {32, 16, 16, 16, 32, 9999, 9999, 9999, 9999, 9999, 9999};
const int _noise_start_long_44[11] = {256, 128, 128, 256, 256, 9999, 9999, 9999, 9999, 9999, 9999};
const auto _noise_part_short_44 = ints<11>(8);
const auto _noise_part_long_44 = ints<11>(32);
const double _noise_thresh_44[11] = {.2, .2, .2, .4, .6, 9999, 9999, 9999, 9999, 9999, 9999};
const int _psy_ath_floater[12] = {-100, -100, -100, -100, -100, -100,
                                  -105, -105, -105, -105, -110, -120};
const int _psy_ath_abs[12] = {-130, -130, -130, -130, -140, -140,
                              -140, -140, -140, -140, -140, -150};
const double _psy_lowpass_44[12] = {13.9, 15.1, 15.8, 16.5, 17.2, 18.9,
                                    20.1, 48.,  999., 999., 999., 999.};
const double _psy_lowpass_32[12] = {12.3, 13., 13.5, 14., 14.5, 15., 16., 99., 99., 99., 99., 99.};
const double _global_mapping_44[12] = {0, 1, 1, 1.5, 2, 2, 2.5, 2.7, 3, 3.7, 4, 4};
const auto _psy_stereo_modes_44 = stereo_modes(quality_mapping_44, 20.f);

// ---- 16 and 22 kHz family: 4 rows ----

constexpr double quality_mapping_16[4] = {-.1, .05, .5, 1.0};
const int blocksize_16_short[4] = {1024, 512, 512, 512};
const int blocksize_16_long[4] = {1024, 1024, 1024, 1024};
const auto _psy_tone_masteratt_16 = tone_att(quality_mapping_16);
const int _psy_tone_0dB_16[4] = {90, 95, 95, 105};
const int _psy_tone_suppress_16[4] = {-20, -20, -30, -45};
const auto _vp_tonemask_adj_16 = tone_adj<4>(0);
const ve_noise_guard _psy_noiseguards_16[4] = {{6, 6, 32}, {6, 6, 32}, {12, 12, 64}, {12, 12, 64}};
const auto _psy_noisebias_16_impulse = noise_bias(quality_mapping_16, 2);
const auto _psy_noisebias_16_short = noise_bias(quality_mapping_16, 1);
const auto _psy_noisebias_16 = noise_bias(quality_mapping_16, 0);
const auto _psy_noise_suppress_16 = ints<4>(999);
const auto _psy_compand_8 = compand<4>();
const double _psy_compand_16_mapping[4] = {1, 1.5, 2, 3};
const auto _noise_start_16 = ints<3>(256);
const auto _noise_part_16 = ints<3>(16);
const double _noise_thresh_16[3] = {.5, .5, 9999};
const int _psy_ath_floater_16[4] = {-100, -100, -105, -110};
const int _psy_ath_abs_16[4] = {-130, -140, -140, -150};
const double _psy_lowpass_22[4] = {9.5, 11., 30., 99.};
const double _psy_lowpass_16[4] = {6.5, 8., 30., 99.};
const double _global_mapping_16[4] = {1, 2, 3, 4};
const auto _psy_stereo_modes_16 = stereo_modes(quality_mapping_16, 8.f);

// ---- 8 and 11 kHz family: 3 rows, one block size ----

constexpr double quality_mapping_8[3] = {-.1, .0, 1.0};
const int blocksize_8[3] = {512, 512, 512};
const auto _psy_tone_masteratt_8 = tone_att(quality_mapping_8);
const int _psy_tone_0dB_8[3] = {90, 95, 105};
const int _psy_tone_suppress_8[3] = {-20, -20, -45};
const auto _vp_tonemask_adj_8 = tone_adj<3>(0);
const ve_noise_guard _psy_noiseguards_8[4] = {{6, 6, 32}, {6, 6, 32}, {6, 6, 32}, {6, 6, 32}};
const auto _psy_noisebias_8 = noise_bias(quality_mapping_8, 0);
const auto _psy_noise_suppress_8 = ints<3>(999);
const double _psy_compand_8_mapping[3] = {1, 2, 3};
const auto _noise_start_8 = ints<2>(64);
const auto _noise_part_8 = ints<2>(8);
const double _noise_thresh_8[2] = {.5, 9999};
const int _psy_ath_floater_8[3] = {-100, -100, -110};
const int _psy_ath_abs_8[3] = {-130, -140, -150};
const double _psy_lowpass_11[3] = {4.5, 5.5, 30.};
const double _psy_lowpass_8[3] = {3., 4., 4.};
const double _global_mapping_8[3] = {1, 2, 3};
const auto _psy_stereo_modes_8 = stereo_modes(quality_mapping_8, 4.f);

// ---- Bitrates per channel at each step ----

// Measured by tools/ratemeter.cpp over the training signals.
const double rate_44_stereo[12] = {4467,  6991,  8292,  8375,  8459,  9163,
                                   12425, 13793, 14591, 15777, 17452, 19316};
const double rate_44_51[12] = {3866,  6337,  7369,  7443,  7846,  8824,
                               11342, 12692, 13429, 14900, 16488, 18368};
const double rate_44_uncoupled[12] = {5335,  8034,  9521,  9616,  9712,  10609,
                                      14152, 15645, 16563, 17754, 19367, 21211};
const double rate_32_stereo[12] = {3815, 5731,  6807,  6875,  6965,  7674,
                                   9903, 10970, 11680, 12741, 14100, 15682};
const double rate_32_uncoupled[12] = {4437,  6517,  7789,  7867,  7989,  8841,
                                      11440, 12716, 13542, 14758, 16188, 17914};
const double rate_22_stereo[4] = {4440, 5769, 7947, 16589};
const double rate_22_uncoupled[4] = {5022, 6874, 9821, 19293};
const double rate_16_stereo[4] = {3391, 4834, 6753, 14117};
const double rate_16_uncoupled[4] = {3933, 5762, 8307, 16386};
const double rate_11_stereo[3] = {3743, 4613, 13570};
const double rate_11_uncoupled[3] = {4612, 5440, 16583};
const double rate_8_stereo[3] = {3026, 3585, 10870};
const double rate_8_uncoupled[3] = {3729, 4381, 13420};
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
            _psy_noiseguards_44,
            _psy_noisebias_impulse.data(),
            _psy_noisebias_padding.data(),
            _psy_noisebias_trans.data(),
            _psy_noisebias_long.data(),
            _psy_noise_suppress.data(),
            _psy_compand_44.data(),
            _psy_compand_short_mapping,
            _psy_compand_long_mapping,
            {_noise_start_short_44, _noise_start_long_44},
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
            _psy_tone_0dB_16,
            _psy_tone_suppress_16,
            _vp_tonemask_adj_16.data(),
            _vp_tonemask_adj_16.data(),
            _vp_tonemask_adj_16.data(),
            _psy_noiseguards_16,
            _psy_noisebias_16_impulse.data(),
            _psy_noisebias_16_short.data(),
            _psy_noisebias_16_short.data(),
            _psy_noisebias_16.data(),
            _psy_noise_suppress_16.data(),
            _psy_compand_8.data(),
            _psy_compand_16_mapping,
            _psy_compand_16_mapping,
            {_noise_start_16.data(), _noise_start_16.data()},
            {_noise_part_16.data(), _noise_part_16.data()},
            _noise_thresh_16,
            _psy_ath_floater_16,
            _psy_ath_abs_16,
            lowpass,
            _psy_global_44,
            _global_mapping_16,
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
            _psy_tone_0dB_8,
            _psy_tone_suppress_8,
            _vp_tonemask_adj_8.data(),
            nullptr,
            _vp_tonemask_adj_8.data(),
            _psy_noiseguards_8,
            _psy_noisebias_8.data(),
            _psy_noisebias_8.data(),
            nullptr,
            nullptr,
            _psy_noise_suppress_8.data(),
            _psy_compand_8.data(),
            _psy_compand_8_mapping,
            nullptr,
            {_noise_start_8.data(), nullptr},
            {_noise_part_8.data(), nullptr},
            _noise_thresh_8,
            _psy_ath_floater_8,
            _psy_ath_abs_8,
            lowpass,
            _psy_global_44,
            _global_mapping_8,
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

const vorbis_psy_info _psy_info_template = [] {
    vorbis_psy_info p{};
    p.ath_adjust_att = -100;
    p.ath_max_att = -140;
    p.tone_abs_limit = 999;
    p.noise_mask_enabled = 1;
    p.noise_max_supp = 999;
    p.noise_window_lo = 1;
    p.noise_window_hi = 1;
    p.noise_window_lo_min = 16;
    p.noise_window_hi_min = 16;
    p.max_curve_db = 100;
    return p;
}();

const ve_setup_template* const setup_list[] = {
    &ve_setup_44_stereo,    &ve_setup_44_51,        &ve_setup_44_uncoupled,
    &ve_setup_32_stereo,    &ve_setup_32_uncoupled, &ve_setup_22_stereo,
    &ve_setup_22_uncoupled, &ve_setup_16_stereo,    &ve_setup_16_uncoupled,
    &ve_setup_11_stereo,    &ve_setup_11_uncoupled, &ve_setup_8_stereo,
    &ve_setup_8_uncoupled,  &ve_setup_X_stereo,     &ve_setup_X_uncoupled,
    &ve_setup_XX_stereo,    &ve_setup_XX_uncoupled, nullptr};

}  // namespace sonaforge
