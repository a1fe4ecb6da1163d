// The psychoacoustic rows of the mode templates, made by the models below from the quality of
// each row (and, where lines are counted, the block's spectral lines). The rows of lowpass,
// threshold of hearing, tone levels, noise normalisation start and threshold, global and
// compander maps of the 44 kHz family are the designed ones; the models reproduce them
// (checked at compile time) and extend them to the other families.
#include "templates_psy.h"

namespace sonaforge {
namespace {

constexpr int rnd(double v) {
    return static_cast<int>(v < 0 ? v - .5 : v + .5);
}
constexpr double clampd(double v, double lo, double hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Piecewise-linear through (x[i], y[i]), x ascending; constant beyond the ends.
template <size_t N>
constexpr double through(const double (&x)[N], const double (&y)[N], double q) {
    if (q <= x[0]) return y[0];
    for (size_t i = 1; i < N; ++i)
        if (q <= x[i]) return y[i - 1] + (y[i] - y[i - 1]) * (q - x[i - 1]) / (x[i] - x[i - 1]);
    return y[N - 1];
}

// ---- Quality models ----

// The families: 44 and 32 kHz, 16 and 22 kHz, 8 and 11 kHz.
enum Family { k44, k16, k8 };

// Depth of the masks over a family's qualities: the tone mask attenuation and the nominal noise
// offset of the middle bands, dB. Both fall with the quality so that the bitrate runs from the
// family's nominal lowest to its highest; the lower families, with fewer lines per second, go
// less deep at the top.
struct Depth {
    double tone, noise;
};
constexpr Depth depth(double q, Family f) {
    if (f == k16) {
        const double tone[] = {4, -4.5, -10, -17};
        const double noise[] = {-3, -10, -19, -25};
        return {through(quality_mapping_16, tone, q), through(quality_mapping_16, noise, q)};
    }
    if (f == k8) {
        const double tone[] = {5, 3, -13};
        const double noise[] = {1, -1, -21};
        return {through(quality_mapping_8, tone, q), through(quality_mapping_8, noise, q)};
    }
    const double tone[] = {1, -6, -6.5, -7, -9, -10, -10.7, -14, -17, -17.5, -18.3, -26};
    const double noise[] = {-5.5, -11, -11.5, -13, -15, -17, -19, -22, -25, -25.6, -26.8, -27.4};
    return {through(quality_mapping_44, tone, q), through(quality_mapping_44, noise, q)};
}

// Noise offsets per selection (coarser for the smaller packet versions) and band. Bands 0..3
// (below 180 Hz) carry most of the energy in few lines and get 3 dB more accuracy; above band
// 11 (4 kHz) the offset rises per band, less so at high quality. Band 0 is stored 6 dB below
// its use: the setup raises every band to at least band 0 + 6.
constexpr ve_noise_bias noise_bias(double q, double lift, Family f) {
    constexpr double tx[] = {-.1, 1};
    constexpr double ty[] = {1.5, .5};
    const double treble = through(tx, ty, q);
    const double base = depth(q, f).noise + lift;
    ve_noise_bias r{};
    for (int s = 0; s < 3; ++s) {
        const double sel = s == 0 ? 10 : s == 1 ? 0 : -6;
        for (int b = 0; b < 17; ++b) {
            double v = base + sel;
            if (b <= 3) v -= 3;
            if (b > 11) v += (b - 11) * treble;
            if (b == 0) v -= 6;
            r.data[s][b] = rnd(v);
        }
    }
    return r;
}

// Tone mask attenuation per selection (as the noise offsets: the smaller packet versions
// coarser), and a centre boost at the lowest settings (decaying by 1 dB per eighth octave).
constexpr ve_tone_att tone_att(double q, Family f) {
    constexpr double bx[] = {-.1, .3};
    constexpr double by[] = {2, 0};
    const double t = depth(q, f).tone;
    const double boost = through(bx, by, q);
    const float decay = boost > 0 ? -1.f : boost < 0 ? 1.f : 0.f;
    return {{rnd(t + 10), rnd(t), rnd(t - 6)}, static_cast<float>(boost), decay};
}

// Per band tone attenuation: the bands above 5.6 kHz (13..16) and, by short_lift, every band
// of short blocks mask more at low quality; nothing at the top.
constexpr ve_adj_block tone_adj(double q, double short_lift) {
    const double w = 1 - (q + .1) / 1.1;
    ve_adj_block r{};
    for (int b = 0; b < 17; ++b) r.block[b] = rnd(w * ((b > 12 ? 2 * (b - 12) : 0) + short_lift));
    return r;
}

// Loudest tone curve level, tone peak limit and threshold of hearing placement: steps of the
// quality that reproduce the designed rows of the 44 kHz family.
constexpr int tone_0db(double q) {
    return q < .05 ? 90 : q < .45 ? 95 : 105;
}

constexpr int tone_suppress(double q) {
    return q < .35 ? -20 : q < .45 ? -24 : q < .55 ? -30 : q < .75 ? -40 : -45;
}

constexpr int ath_float(double q) {
    return q < .45 ? -100 : q < .85 ? -105 : q < .95 ? -110 : -120;
}

constexpr int ath_abs(double q) {
    return q < .25 ? -130 : q < .95 ? -140 : -150;
}

// Noise normalisation, per integer setting (the quality at its lower end): in short blocks from
// an eighth of the band, from a quarter at quality 0.3, off above; long blocks, which resolve
// quiet noise, from twice as high. The threshold rises as it closes.
constexpr int normal_start(double q, int lines, bool long_block) {
    const int from = long_block ? lines / 4 : lines / 8;
    return q < .25 ? from : q < .35 ? 2 * from : 9999;
}
constexpr double normal_thresh(double q) {
    return q < .15 ? .2 : q < .25 ? .4 : q < .35 ? .6 : 9999;
}

// The noise windows of a block whose lines are line_hz apart: at least 250 Hz either side of a
// line, and a fixed window of 2 kHz.
constexpr ve_noise_guard guard(double line_hz) {
    const int w = rnd(250 / line_hz);
    const int fixed = rnd(2000 / line_hz);
    return {w < 4 ? 4 : w, w < 4 ? 4 : w, fixed < 16 ? 16 : fixed};
}

// Compander rows: levels above 8 dB rise by 1 - c per dB.
constexpr ve_compand_block compand(double c) {
    ve_compand_block r{};
    for (int k = 0; k < 40; ++k) r.data[k] = k <= 8 ? k : rnd(8 + (k - 8) * (1 - c));
    return r;
}

// Lowpass of a family whose band ends at nyq kHz: 80% of the band at -0.1 up to all of it at
// 0.5 (99: none).
constexpr double lowpass(double q, double nyq) {
    constexpr double x[] = {-.1, .5};
    constexpr double y[] = {.8, 1};
    const double f = through(x, y, q);
    return f >= .999 ? 99. : rnd(f * nyq * 10) / 10.;
}

// Stereo per packet version t (7 is the one outside bitrate management): lossless coupling below
// the point-stereo limit, which rises with the quality and with t from 4 kHz (scaled to the
// family's band by scale) until it leaves the band; above the limit lines stay lossless once
// their level reaches a threshold that falls as the quality rises.
constexpr ve_stereo_mode stereo(double q, double scale) {
    constexpr double kx[] = {-.1, .2, .5, .7};
    constexpr double ky[] = {4, 7, 14, 20};
    constexpr double px[] = {-.1, .4};
    constexpr double py[] = {6, 2};
    ve_stereo_mode r{};
    for (int t = 0; t < 15; ++t) {
        const double k = through(kx, ky, q) + (t - 7) * .5;
        r.pre[t] = 0;
        r.post[t] = static_cast<int>(clampd(rnd(through(px, py, q) + (7 - t) / 3.0), 0, 8));
        r.khz[t] = k >= 20 ? 99.f : static_cast<float>(k * scale);
        r.lowpass_khz[t] = 99.f;
    }
    return r;
}

// Global row r (0..4, rising with quality): pre-echo detection grows more sensitive, the low
// band most; post-echo likewise.
constexpr vorbis_psy_global psy_global(int r) {
    vorbis_psy_global g{};
    g.eighth_octave_lines = 8;
    for (int b = 0; b < 7; ++b) {
        g.preecho_thresh[b] = static_cast<float>(b == 0 ? 20 - 2 * r : (b == 1 ? 14 : 12) - r);
        g.postecho_thresh[b] = static_cast<float>(b == 0 ? -60 + 5 * r : (b == 1 ? -30 : -40) + r);
    }
    g.stretch_penalty = 2;
    g.preecho_min_energy = -80;
    g.ampmax_att_per_sec = -6;
    return g;
}

// ---- Rows over a family's qualities ----

template <typename T, size_t N, typename F>
constexpr std::array<T, N> rows(const double (&q)[N], F f) {
    std::array<T, N> a{};
    for (size_t i = 0; i < N; ++i) a[i] = f(q[i], static_cast<int>(i));
    return a;
}

// The rows of the integer settings: one fewer than the qualities.
template <typename T, size_t N, typename F>
constexpr std::array<T, N - 1> settings(const double (&q)[N], F f) {
    std::array<T, N - 1> a{};
    for (size_t i = 0; i + 1 < N; ++i) a[i] = f(q[i], static_cast<int>(i));
    return a;
}

template <typename T, size_t N>
constexpr bool same(const std::array<T, N>& a, const T (&b)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Half the block sizes of the 44 kHz family: doubled at setting 0.
constexpr int lines_44(int row, bool long_block) {
    return (long_block ? 1024 : 128) << (row == 0);
}

constexpr auto ints_of(int (*f)(double)) {
    return [f](double q, int) { return f(q); };
}

}  // namespace

// ---- 44 kHz family ----

constexpr std::array<ve_tone_att, 12> _psy_tone_masteratt_44 =
    rows<ve_tone_att>(quality_mapping_44, [](double q, int) { return tone_att(q, k44); });
constexpr int _psy_tone_0dB[12] = {90, 90, 95, 95, 95, 95, 105, 105, 105, 105, 105, 105};
constexpr int _psy_tone_suppress[12] = {-20, -20, -20, -20, -20, -24, -30, -40, -40, -45, -45, -45};
constexpr std::array<ve_adj_block, 12> _vp_tonemask_adj_otherblock =
    rows<ve_adj_block>(quality_mapping_44, [](double q, int) { return tone_adj(q, 2); });
constexpr std::array<ve_adj_block, 12> _vp_tonemask_adj_longblock =
    rows<ve_adj_block>(quality_mapping_44, [](double q, int) { return tone_adj(q, 0); });
constexpr std::array<ve_noise_guard, 4> _psy_noiseguards_44 = {
    guard(44100. / 256), guard(44100. / 256), guard(44100. / 2048), guard(44100. / 2048)};
constexpr std::array<ve_noise_bias, 12> _psy_noisebias_impulse =
    rows<ve_noise_bias>(quality_mapping_44, [](double q, int) { return noise_bias(q, -10, k44); });
constexpr std::array<ve_noise_bias, 12> _psy_noisebias_padding =
    rows<ve_noise_bias>(quality_mapping_44, [](double q, int) { return noise_bias(q, -6, k44); });
constexpr std::array<ve_noise_bias, 12> _psy_noisebias_trans =
    rows<ve_noise_bias>(quality_mapping_44, [](double q, int) { return noise_bias(q, -3, k44); });
constexpr std::array<ve_noise_bias, 12> _psy_noisebias_long =
    rows<ve_noise_bias>(quality_mapping_44, [](double q, int) { return noise_bias(q, 0, k44); });
// No ceiling on the noise mask: the tone peak limit bounds the loud masks.
constexpr std::array<int, 12> _psy_noise_suppress =
    rows<int>(quality_mapping_44, [](double, int) { return 999; });
// Rows 0..2 serve short blocks, 3..5 long ones.
constexpr std::array<ve_compand_block, 6> _psy_compand_44 = {compand(0),  compand(.1), compand(.2),
                                                             compand(.3), compand(.4), compand(.5)};
constexpr double _psy_compand_short_mapping[12] = {.5, 1, 1, 1.3, 1.6, 2, 2, 2, 2, 2, 2, 2};
constexpr double _psy_compand_long_mapping[12] = {3.5, 4, 4, 4.3, 4.6, 5, 5, 5, 5, 5, 5, 5};
constexpr int _noise_start_short_44[11] = {32, 16, 16, 16, 32, 9999, 9999, 9999, 9999, 9999, 9999};
constexpr std::array<int, 11> _noise_start_long_44 =
    settings<int>(quality_mapping_44,
                  [](double q, int row) { return normal_start(q, lines_44(row, true), true); });
// Partitions of 8 short-block and 32 long-block lines: 1.4 kHz and 690 Hz at 44.1 kHz.
constexpr std::array<int, 11> _noise_part_short_44 =
    settings<int>(quality_mapping_44, [](double, int) { return 8; });
constexpr std::array<int, 11> _noise_part_long_44 =
    settings<int>(quality_mapping_44, [](double, int) { return 32; });
constexpr double _noise_thresh_44[11] = {.2, .2, .2, .4, .6, 9999, 9999, 9999, 9999, 9999, 9999};
constexpr int _psy_ath_floater[12] = {-100, -100, -100, -100, -100, -100,
                                      -105, -105, -105, -105, -110, -120};
constexpr int _psy_ath_abs[12] = {-130, -130, -130, -130, -140, -140,
                                  -140, -140, -140, -140, -140, -150};
constexpr double _psy_lowpass_44[12] = {13.9, 15.1, 15.8, 16.5, 17.2, 18.9,
                                        20.1, 48.,  999., 999., 999., 999.};
namespace {
// Row i of the 44.1 kHz lowpass scaled to the 16 kHz band; none once it reaches 15.5 kHz.
constexpr double lowpass_32(int i) {
    const double k = _psy_lowpass_44[i] * .885;
    return k >= 15.5 ? 99. : rnd(k * 10) / 10.;
}
}  // namespace
constexpr double _psy_lowpass_32[12] = {
    lowpass_32(0), lowpass_32(1), lowpass_32(2), lowpass_32(3), lowpass_32(4),  lowpass_32(5),
    lowpass_32(6), lowpass_32(7), lowpass_32(8), lowpass_32(9), lowpass_32(10), lowpass_32(11)};
constexpr double _global_mapping_44[12] = {0, 1, 1, 1.5, 2, 2, 2.5, 2.7, 3, 3.7, 4, 4};
constexpr std::array<ve_stereo_mode, 12> _psy_stereo_modes_44 =
    rows<ve_stereo_mode>(quality_mapping_44, [](double q, int) { return stereo(q, 1); });

static_assert(same(rows<int>(quality_mapping_44, ints_of(tone_0db)), _psy_tone_0dB));
static_assert(same(rows<int>(quality_mapping_44, ints_of(tone_suppress)), _psy_tone_suppress));
static_assert(same(rows<int>(quality_mapping_44, ints_of(ath_float)), _psy_ath_floater));
static_assert(same(rows<int>(quality_mapping_44, ints_of(ath_abs)), _psy_ath_abs));
static_assert(same(settings<int>(quality_mapping_44,
                                 [](double q, int row) {
                                     return normal_start(q, lines_44(row, false), false);
                                 }),
                   _noise_start_short_44));
static_assert(same(settings<double>(quality_mapping_44,
                                    [](double q, int) { return normal_thresh(q); }),
                   _noise_thresh_44));

// ---- 16 and 22 kHz family: lines as at 22.05 kHz ----

namespace {
// The 44 kHz maps read at another family's qualities: the compander map of long blocks, whose
// lines lie as far apart as those of every block of the lower families, in rows 2.. of
// _psy_compand_44.
constexpr double compand_map(double q) {
    return through(quality_mapping_44, _psy_compand_long_mapping, q) - 2;
}
constexpr double global_map(double q) {
    return through(quality_mapping_44, _global_mapping_44, q);
}
}  // namespace

constexpr std::array<ve_tone_att, 4> _psy_tone_masteratt_16 =
    rows<ve_tone_att>(quality_mapping_16, [](double q, int) { return tone_att(q, k16); });
constexpr std::array<int, 4> _psy_tone_0dB_16 = rows<int>(quality_mapping_16, ints_of(tone_0db));
constexpr std::array<int, 4> _psy_tone_suppress_16 =
    rows<int>(quality_mapping_16, ints_of(tone_suppress));
constexpr std::array<ve_adj_block, 4> _vp_tonemask_adj_16 =
    rows<ve_adj_block>(quality_mapping_16, [](double q, int) { return tone_adj(q, 0); });
constexpr std::array<ve_noise_guard, 4> _psy_noiseguards_16 = {
    guard(22050. / 512), guard(22050. / 512), guard(22050. / 1024), guard(22050. / 1024)};
constexpr std::array<ve_noise_bias, 4> _psy_noisebias_16_impulse =
    rows<ve_noise_bias>(quality_mapping_16, [](double q, int) { return noise_bias(q, -10, k16); });
constexpr std::array<ve_noise_bias, 4> _psy_noisebias_16_short =
    rows<ve_noise_bias>(quality_mapping_16, [](double q, int) { return noise_bias(q, -4, k16); });
constexpr std::array<ve_noise_bias, 4> _psy_noisebias_16 =
    rows<ve_noise_bias>(quality_mapping_16, [](double q, int) { return noise_bias(q, 0, k16); });
constexpr std::array<int, 4> _psy_noise_suppress_16 =
    rows<int>(quality_mapping_16, [](double, int) { return 999; });
constexpr std::array<ve_compand_block, 4> _psy_compand_8 = {_psy_compand_44[2], _psy_compand_44[3],
                                                            _psy_compand_44[4], _psy_compand_44[5]};
constexpr std::array<double, 4> _psy_compand_16_mapping =
    rows<double>(quality_mapping_16, [](double q, int) { return compand_map(q); });
// One table for both block sizes, counted in the long block's 512 lines.
constexpr std::array<int, 3> _noise_start_16 =
    settings<int>(quality_mapping_16, [](double q, int) { return normal_start(q, 512, true); });
constexpr std::array<int, 3> _noise_part_16 =
    settings<int>(quality_mapping_16, [](double, int) { return 32; });
constexpr std::array<double, 3> _noise_thresh_16 =
    settings<double>(quality_mapping_16, [](double q, int) { return normal_thresh(q); });
constexpr std::array<int, 4> _psy_ath_floater_16 =
    rows<int>(quality_mapping_16, ints_of(ath_float));
constexpr std::array<int, 4> _psy_ath_abs_16 = rows<int>(quality_mapping_16, ints_of(ath_abs));
constexpr double _psy_lowpass_22[4] = {
    lowpass(quality_mapping_16[0], 11.025), lowpass(quality_mapping_16[1], 11.025),
    lowpass(quality_mapping_16[2], 11.025), lowpass(quality_mapping_16[3], 11.025)};
constexpr double _psy_lowpass_16[4] = {
    lowpass(quality_mapping_16[0], 8), lowpass(quality_mapping_16[1], 8),
    lowpass(quality_mapping_16[2], 8), lowpass(quality_mapping_16[3], 8)};
constexpr std::array<double, 4> _global_mapping_16 =
    rows<double>(quality_mapping_16, [](double q, int) { return global_map(q); });
constexpr std::array<ve_stereo_mode, 4> _psy_stereo_modes_16 =
    rows<ve_stereo_mode>(quality_mapping_16, [](double q, int) { return stereo(q, .5); });

// ---- 8 and 11 kHz family: 512-sample blocks, lines as at 11.025 kHz ----

constexpr std::array<ve_tone_att, 3> _psy_tone_masteratt_8 =
    rows<ve_tone_att>(quality_mapping_8, [](double q, int) { return tone_att(q, k8); });
constexpr std::array<int, 3> _psy_tone_0dB_8 = rows<int>(quality_mapping_8, ints_of(tone_0db));
constexpr std::array<int, 3> _psy_tone_suppress_8 =
    rows<int>(quality_mapping_8, ints_of(tone_suppress));
constexpr std::array<ve_adj_block, 3> _vp_tonemask_adj_8 =
    rows<ve_adj_block>(quality_mapping_8, [](double q, int) { return tone_adj(q, 0); });
constexpr std::array<ve_noise_guard, 4> _psy_noiseguards_8 = {
    guard(11025. / 512), guard(11025. / 512), guard(11025. / 512), guard(11025. / 512)};
constexpr std::array<ve_noise_bias, 3> _psy_noisebias_8 =
    rows<ve_noise_bias>(quality_mapping_8, [](double q, int) { return noise_bias(q, -6, k8); });
constexpr std::array<int, 3> _psy_noise_suppress_8 =
    rows<int>(quality_mapping_8, [](double, int) { return 999; });
constexpr std::array<double, 3> _psy_compand_8_mapping =
    rows<double>(quality_mapping_8, [](double q, int) { return compand_map(q); });
constexpr std::array<int, 2> _noise_start_8 =
    settings<int>(quality_mapping_8, [](double q, int) { return normal_start(q, 256, true); });
constexpr std::array<int, 2> _noise_part_8 =
    settings<int>(quality_mapping_8, [](double, int) { return 16; });
constexpr std::array<double, 2> _noise_thresh_8 =
    settings<double>(quality_mapping_8, [](double q, int) { return normal_thresh(q); });
constexpr std::array<int, 3> _psy_ath_floater_8 = rows<int>(quality_mapping_8, ints_of(ath_float));
constexpr std::array<int, 3> _psy_ath_abs_8 = rows<int>(quality_mapping_8, ints_of(ath_abs));
constexpr double _psy_lowpass_11[3] = {lowpass(quality_mapping_8[0], 5.5125),
                                       lowpass(quality_mapping_8[1], 5.5125),
                                       lowpass(quality_mapping_8[2], 5.5125)};
constexpr double _psy_lowpass_8[3] = {lowpass(quality_mapping_8[0], 4),
                                      lowpass(quality_mapping_8[1], 4),
                                      lowpass(quality_mapping_8[2], 4)};
constexpr std::array<double, 3> _global_mapping_8 =
    rows<double>(quality_mapping_8, [](double q, int) { return global_map(q); });
constexpr std::array<ve_stereo_mode, 3> _psy_stereo_modes_8 =
    rows<ve_stereo_mode>(quality_mapping_8, [](double q, int) { return stereo(q, .25); });

// ---- Shared ----

// Every block type's record before tuning: the setup sets all but the noise windows, which span
// one Bark either side of a line, and the noise masking switch.
constexpr vorbis_psy_info _psy_info_template = [] {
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

constexpr vorbis_psy_global _psy_global_44[5] = {psy_global(0), psy_global(1), psy_global(2),
                                                 psy_global(3), psy_global(4)};

}  // namespace sonaforge
