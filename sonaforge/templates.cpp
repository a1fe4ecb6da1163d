// The built-in mode templates (their psychoacoustic rows are in templates_psy.cpp). The floor
// choice of the 44 kHz family is the designed one; the other tables are a provisional set:
// eleven floor 1 layouts sharing one Y-value book, and one family of complete lattice residue
// books (values up to 1015 exact in three passes).
#include <array>

#include "templates.h"
#include "templates_psy.h"

namespace sonaforge {
namespace {

// ---- Codebooks: constant, allocated 0 ----

template <size_t N>
constexpr std::array<int32_t, N> filled(int32_t v) {
    std::array<int32_t, N> a{};
    for (auto& x : a) x = v;
    return a;
}

// The packed float of sign x 2^e.
constexpr int32_t pack_pow2(bool negative, int e) {
    const uint32_t v =
        (negative ? 0x80000000u : 0u) | (static_cast<uint32_t>(768 + e) << 21) | (1u << 20);
    return static_cast<int32_t>(v);
}

// Lattice values in the encoder's order 0, -1, +1, -2, +2 ... around the centre 8.
constexpr std::array<int32_t, 16> lattice_order() {
    std::array<int32_t, 16> a{};
    for (int i = 0; i < 16; ++i) a[i] = i & 1 ? 8 - (i + 1) / 2 : 8 + i / 2;
    return a;
}

std::array<int32_t, 128> floor_y_lengths = filled<128>(7);
std::array<int32_t, 16> group_lengths = filled<16>(4);
std::array<int32_t, 256> pair_lengths = filled<256>(8);
std::array<int32_t, 16> pair_quants = lattice_order();

// Floor Y values 0..127 (multiplier 2).
const vorbis_staticbook _floor_y_book = {1, 128, floor_y_lengths.data(), 0, 0, 0, 0, 0, nullptr, 0};
// Residue partition words: four classes a pair of partitions.
const vorbis_staticbook _res_group_book = {2, 16, group_lengths.data(), 0, 0, 0, 0, 0, nullptr, 0};
// Pairs of -8..7 steps of 2^log_step.
constexpr vorbis_staticbook lattice_pairs(int log_step) {
    return {
        2, 256, pair_lengths.data(), 1, pack_pow2(true, 3 + log_step), pack_pow2(false, log_step),
        4, 0,   pair_quants.data(),  0};
}
const vorbis_staticbook _res_fine_book = lattice_pairs(0);
const vorbis_staticbook _res_mid_book = lattice_pairs(4);
const vorbis_staticbook _res_coarse_book = lattice_pairs(7);

// ---- Floors ----

// A floor over range lines with posts posts in partitions of dim posts each (0: the two ends
// alone), spaced densely at the low end, Y values from the floor's book 0.
constexpr floor1_info make_floor(int range, int posts, int dim) {
    floor1_info f{};
    f.partitions = dim ? posts / dim : 0;
    f.class_dim[0] = dim ? dim : 1;
    for (auto& c : f.class_sub_books)
        for (auto& b : c) b = -1;
    f.class_sub_books[0][0] = 0;
    f.multiplier = 2;
    f.post_x[0] = 0;
    f.post_x[1] = range;
    const long n1 = posts + 1;
    int prev = 0;
    for (int k = 1; k <= posts; ++k) {
        int x = static_cast<int>(static_cast<long>(range) * k * (k + n1) / (2 * n1 * n1));
        if (x <= prev) x = prev + 1;
        f.post_x[k + 1] = x;
        prev = x;
    }
    f.fit_max_over = 60;
    f.fit_max_under = 30;
    f.fit_max_error = 500;
    f.fit_weight = 1;
    f.fit_atten = 18;
    f.line_count = range;
    return f;
}

const floor1_info _floor[11] = {
    make_floor(128, 4, 2),   make_floor(256, 4, 2),  make_floor(128, 7, 1), make_floor(256, 7, 1),
    make_floor(128, 11, 1),  make_floor(128, 17, 1), make_floor(256, 4, 1), make_floor(1024, 27, 3),
    make_floor(2048, 27, 3), make_floor(512, 17, 1), make_floor(64, 0, 0),
};

const vorbis_staticbook* const _floor_y_books[1] = {&_floor_y_book};
const vorbis_staticbook* const* const _floor_books[11] = {
    _floor_y_books, _floor_y_books, _floor_y_books, _floor_y_books, _floor_y_books, _floor_y_books,
    _floor_y_books, _floor_y_books, _floor_y_books, _floor_y_books, _floor_y_books,
};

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

// ---- Residues ----

constexpr res0_info residue_layout() {
    res0_info r{};
    r.partitions = 4;
    r.partition_words = 16;
    r.class_peak_limit[1] = r.class_second_limit[1] = 7;
    r.class_peak_limit[2] = r.class_second_limit[2] = 100;
    return r;
}
const res0_info _residue_layout = residue_layout();

// Class 0 carries nothing; class 1 codes the fine pass, class 2 adds steps of 16 before it,
// class 3 steps of 128 before that.
const ve_book_block _resbook = {{{nullptr, nullptr, nullptr, nullptr},
                                 {nullptr, nullptr, &_res_fine_book, nullptr},
                                 {nullptr, &_res_mid_book, &_res_fine_book, nullptr},
                                 {&_res_coarse_book, &_res_mid_book, &_res_fine_book, nullptr}}};

constexpr ve_residue_template residue(int type, int limit) {
    return {type,      limit,    16, &_residue_layout, &_res_group_book, &_res_group_book,
            &_resbook, &_resbook};
}
// Per block size (short, long): coupled channels interleaved, uncoupled ones apart, and the
// 5.1 layout with the low-frequency channel's residues after each block's main one.
const ve_residue_template _res_stereo[2] = {residue(2, 0), residue(2, 0)};
const ve_residue_template _res_uncoupled[2] = {residue(1, 0), residue(1, 0)};
const ve_residue_template _res_51[4] = {residue(2, 0), residue(1, 2), residue(2, 0), residue(1, 2)};

// ---- Mappings ----

// Mode n's mapping: every channel in submap 0 on floor n and residue n, channel pairs
// coupled as listed.
constexpr mapping0_info mapping(int n, int pairs, const int (*pair)[2]) {
    mapping0_info m{};
    m.submaps = 1;
    m.floorsubmap[0] = n;
    m.residuesubmap[0] = n;
    m.coupling_steps = pairs;
    for (int i = 0; i < pairs; ++i) {
        m.coupling_mag[i] = pair[i][0];
        m.coupling_ang[i] = pair[i][1];
    }
    return m;
}
constexpr int kStereoPair[1][2] = {{0, 1}};
// Six channels: front left, centre, front right, rear left, rear right, low frequency. The
// front and rear pairs are coupled; the low-frequency channel has a submap of its own.
constexpr int k51Pairs[2][2] = {{0, 2}, {3, 4}};
constexpr mapping0_info mapping_51(int n, int pairs) {
    mapping0_info m = mapping(n, pairs, k51Pairs);
    m.submaps = 2;
    m.chmuxlist[5] = 1;
    m.floorsubmap[1] = 2;
    m.residuesubmap[0] = 2 * n;
    m.residuesubmap[1] = 2 * n + 1;
    return m;
}

const mapping0_info _map_nominal[2] = {mapping(0, 1, kStereoPair), mapping(1, 1, kStereoPair)};
const mapping0_info _map_nominal_u[2] = {mapping(0, 0, nullptr), mapping(1, 0, nullptr)};
const mapping0_info _map_nominal_51[2] = {mapping_51(0, 2), mapping_51(1, 2)};

template <size_t N>
constexpr std::array<ve_mapres_template, N> mapres(const mapping0_info* m,
                                                   const ve_residue_template* r) {
    std::array<ve_mapres_template, N> a{};
    for (auto& x : a) x = {m, r};
    return a;
}
const auto _mapres_template_44_stereo = mapres<11>(_map_nominal, _res_stereo);
const auto _mapres_template_44_51 = mapres<11>(_map_nominal_51, _res_51);
const auto _mapres_template_44_uncoupled = mapres<11>(_map_nominal_u, _res_uncoupled);
const auto _mapres_template_16_stereo = mapres<3>(_map_nominal, _res_stereo);
const auto _mapres_template_16_uncoupled = mapres<3>(_map_nominal_u, _res_uncoupled);
const auto _mapres_template_8_stereo = mapres<2>(_map_nominal, _res_stereo);
const auto _mapres_template_8_uncoupled = mapres<2>(_map_nominal_u, _res_uncoupled);

// ---- Block sizes per integer setting (the psychoacoustic rows are in templates_psy.cpp) ----

const int blocksize_short_44[12] = {512, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256};
const int blocksize_long_44[12] = {4096, 2048, 2048, 2048, 2048, 2048,
                                   2048, 2048, 2048, 2048, 2048, 2048};
const int blocksize_16_short[4] = {1024, 512, 512, 512};
const int blocksize_16_long[4] = {1024, 1024, 1024, 1024};
const int blocksize_8[3] = {512, 512, 512};

// ---- Bitrates per channel at each step ----

const double rate_44_stereo[12] = {22500, 32000, 40000,  48000,  56000,  64000,
                                   80000, 96000, 112000, 128000, 160000, 250001};
const double rate_44_51[12] = {14000, 20000, 28000, 32000,  40000,  48000,
                               60000, 70000, 80000, 100000, 120000, 240001};
const double rate_44_uncoupled[12] = {32000, 48000,  60000,  70000,  80000,  86000,
                                      96000, 110000, 120000, 140000, 160000, 240001};
const double rate_32_stereo[12] = {18000, 28000, 35000,  45000,  56000,  60000,
                                   75000, 90000, 100000, 115000, 150000, 190000};
const double rate_32_uncoupled[12] = {30000, 42000, 52000,  64000,  72000,  78000,
                                      86000, 92000, 110000, 120000, 130000, 190000};
const double rate_22_stereo[4] = {15000, 20000, 80000, 86000};
const double rate_22_uncoupled[4] = {16000, 28000, 50000, 90000};
const double rate_16_stereo[4] = {12000, 20000, 44000, 86000};
const double rate_16_uncoupled[4] = {16000, 28000, 64000, 100000};
const double rate_11_stereo[3] = {8000, 20000, 44000};
const double rate_11_uncoupled[3] = {12000, 32000, 50000};
const double rate_8_stereo[3] = {6000, 12000, 32000};
const double rate_8_uncoupled[3] = {8000, 18000, 42000};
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
