// The psychoacoustic lookups and masks of the encoder.
#include "psy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec_internal.h"

namespace sonavel {

// Builds tables of hearing threshold, tone masking curves, noise windows and noise offsets for one
// line count and sample rate, then uses them to turn spectra into a masking level in dB for each
// line. _vp_psy_init must succeed before the mask functions run, since they read its tables
// without changing them. The noise mask comes from regressions over MDCT levels, the tone mask
// from curves seeded at spectral peaks on a logarithmic frequency scale, and _vp_offset_and_mix
// joins the two. Entry i of the table below belongs to octave i / 8 - 2 of the psy_to_oc scale.
const float ATH[kAthPoints] = {
    -51,  -52,  -53,  -54,  -55,  -56,  -57,  -58,  -59,  -60,  -61,  -62,  -63,  -64,  -65,
    -66,  -67,  -68,  -69,  -70,  -71,  -72,  -73,  -74,  -75,  -76,  -77,  -78,  -80,  -81,
    -82,  -83,  -84,  -85,  -86,  -87,  -88,  -88,  -89,  -89,  -90,  -91,  -91,  -92,  -93,
    -94,  -95,  -96,  -96,  -97,  -98,  -98,  -99,  -99,  -100, -100, -101, -102, -103, -104,
    -106, -107, -107, -107, -107, -105, -103, -102, -101, -99,  -98,  -96,  -95,  -95,  -96,
    -97,  -96,  -95,  -93,  -90,  -80,  -70,  -50,  -40,  -30,  -30,  -30,  -30};

float psy_to_oc(float f) noexcept {
    return std::log(f) * 1.442695f - 5.965784f;
}
float psy_from_oc(float o) noexcept {
    return std::exp((o + 5.965784f) * .693147f);
}
float psy_bark(int64_t hz) noexcept {
    const float f = static_cast<float>(hz);
    return 13.1f * std::atan(.00074f * f) +
           2.24f * std::atan(static_cast<float>(hz * hz) * 1.85e-8f) + 1e-4f * f;
}

namespace {

// v truncated toward zero and limited to lo .. hi; NaN gives lo. Spectra of hostile input may
// hold infinities and NaN, which a plain conversion to int cannot take.
int truncate_clamped(float v, int lo, int hi) noexcept {
    // The negated comparison sends NaN here, because any comparison with NaN is false. Both limits
    // are tested before the cast, so the cast sees just values that fit.
    if (!(v > static_cast<float>(lo))) return lo;
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int>(v);
}

// The 17 x 8 tone curves (58 floats each) for lines of width hz.
bool build_tone_curves(float* out, const float* att, float hz, int n, float boost,
                       float decay) noexcept {
    using Curve = float[kToneCurvePoints];
    Curve* work = static_cast<Curve*>(std::malloc(sizeof(Curve) * kPsyBands * kPsyLevels));
    float* brute = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(n)));
    if (!work || !brute) {
        std::free(work);
        std::free(brute);
        return false;
    }
    auto curve = [&](int band, int level) -> float* { return work[band * kPsyLevels + level]; };
    for (int i = 0; i < kPsyBands; ++i) {
        float ath[kToneCurvePoints];
        for (int j = 0; j < kToneCurvePoints; ++j) {
            // Point j of band i sits at table index j + 4 * i, as a half-octave band is four
            // eighth octaves. The lowest of four successive entries is kept, and indexes past the
            // table's end reuse its last entry.
            float m = 999.f;
            for (int k = 0; k < 4; ++k)
                m = std::min(m, ATH[std::min(j + 4 * i + k, kAthPoints - 1)]);
            ath[j] = m;
        }
        for (int j = 0; j < kPsyLevels; ++j)
            std::memcpy(curve(i, j), tonemasks[i][std::max(j - 2, 0)], sizeof(Curve));
        for (int j = 0; j < kPsyLevels; ++j)
            for (int k = 0; k < kToneCurvePoints; ++k) {
                // The boost is largest in effect at point 16, the tone itself, and changes by
                // decay per point away from it. It stops at 0 instead of changing sign: boost 6
                // with decay -1 gives 6 at point 16, 1 at point 11 and 0 from point 10 down.
                float a = boost + static_cast<float>(std::abs(16 - k)) * decay;
                if ((a < 0 && boost > 0) || (a > 0 && boost < 0)) a = 0;
                curve(i, j)[k] += a;
            }
        Curve thresh[kPsyLevels];
        for (int j = 0; j < kPsyLevels; ++j) {
            // Shifts the curves so that they are relative to their tone's level, 30 + 10 * j dB.
            // Levels 0 and 1 hold copies of the lowest measured curve, so they are shifted like
            // level 2; for level 7 the shift is att[i] alone.
            const float adj = att[i] + 100.f - 10.f * static_cast<float>(std::max(j, 2)) - 30.f;
            for (int k = 0; k < kToneCurvePoints; ++k) {
                curve(i, j)[k] += adj;
                thresh[j][k] =
                    std::max(ath[k] + 100.f - 10.f * static_cast<float>(j) - 30.f, curve(i, j)[k]);
            }
        }
        for (int j = 1; j < kPsyLevels; ++j)
            for (int k = 0; k < kToneCurvePoints; ++k) {
                // Runs upward through the levels so that thresh[j] becomes the lowest limit of
                // levels 0 to j. A curve is therefore held at or below the limits of all quieter
                // levels too.
                thresh[j][k] = std::min(thresh[j][k], thresh[j - 1][k]);
                curve(i, j)[k] = std::min(curve(i, j)[k], thresh[j][k]);
            }
    }
    auto bin_of = [&](float oc) {
        return std::clamp(static_cast<int>(psy_from_oc(oc) / hz), 0, n);
    };
    // Band k's curves (or src's curves placed at band k) laid over the lines.
    auto lay = [&](const float* c, int k) {
        // Walks the lines once while the points move up in frequency. Each point covers a
        // sixteenth of an octave to either side, and l steps back to lo_bin where neighbours
        // overlap, so the lower level wins there. The first point also fills the lines below it,
        // and the loop after the points extends the last one to line n - 1.
        int l = 0;
        for (int j = 0; j < kToneCurvePoints; ++j) {
            const float oc = .125f * static_cast<float>(j) + .5f * static_cast<float>(k);
            const int lo_bin = bin_of(oc - 2.0625f);
            const int hi_bin = std::min(bin_of(oc - 1.9375f) + 1, n);
            l = std::min(l, lo_bin);
            for (; l < hi_bin && l < n; ++l) brute[l] = std::min(brute[l], c[j]);
        }
        for (; l < n; ++l) brute[l] = std::min(brute[l], c[kToneCurvePoints - 1]);
    };
    for (int i = 0; i < kPsyBands; ++i) {
        const int bin = static_cast<int>(std::floor(psy_from_oc(.5f * static_cast<float>(i)) / hz));
        const int lo = std::clamp(
            static_cast<int>(std::ceil(psy_to_oc(static_cast<float>(bin) * hz + 1) * 2)), 0, i);
        const int hi = std::min(
            static_cast<int>(std::floor(psy_to_oc(static_cast<float>(bin + 1) * hz) * 2)), 16);
        for (int m = 0; m < kPsyLevels; ++m) {
            std::fill(brute, brute + n, 999.f);
            for (int k = lo; k <= hi; ++k) lay(curve(k, m), k);
            // The next band's curve, placed at this band, can lower the result further. The last
            // band has no successor to read.
            if (i < kPsyBands - 1) lay(curve(i + 1, m), i);
            float* o = out + (i * kPsyLevels + m) * kToneCurveFloats;
            for (int j = 0; j < kToneCurvePoints; ++j) {
                const int b = static_cast<int>(
                    psy_from_oc(.125f * static_cast<float>(j) + .5f * static_cast<float>(i) - 2.f) /
                    hz);
                // Points beyond the spectrum get -999, which the searches below treat as absent
                // because it is under -200.
                o[j + 2] = b < 0 || b >= n ? -999.f : brute[b];
            }
            int j = 0;
            while (j < 16 && !(o[j + 2] > -200.f)) ++j;
            // The two leading floats tell seed_curve where to start and stop. The searches end at
            // 16 and 17, so the start is at most 16 and the stop at least 17 even if all points
            // are absent.
            o[0] = static_cast<float>(j);
            j = kToneCurvePoints - 1;
            while (j > 17 && !(o[j + 2] > -200.f)) --j;
            o[1] = static_cast<float>(j);
        }
    }
    std::free(work);
    std::free(brute);
    return true;
}

// Seeds of one tone curve at seed position oc for a run peaking at amp.
void seed_curve(float* seeds, const float* c, float amp, int oc, int total, int e) noexcept {
    const int first = static_cast<int>(c[0]), post = static_cast<int>(c[1]);
    // Curve points lie e seeds apart, with point 16 half a step below oc. For e = 8 and first = 10
    // the first seed is at oc - 48 - 4. Positions may start below the array, hence the test before
    // each write; the stop point is exclusive.
    int pos = oc + (first - 16) * e - (e >> 1);
    for (int i = first; i < post; ++i, pos += e) {
        if (pos >= total) break;
        if (pos > 0) seeds[pos] = std::max(seeds[pos], amp + c[i + 2]);
    }
}

// Spreads every seed over the step L after it while no larger value takes over.
void seed_chase(float* v, int n, int l, int* pos_stack, float* amp_stack) noexcept {
    int stack = 0;
    for (int i = 0; i < n; ++i) {
        if (stack >= 2) {
            // Drops the top entry when it is no larger than the new value and the one beneath it,
            // and both it and the one beneath still reach i. Its neighbours then cover its whole
            // span, so removing it leaves the result as it was.
            while (!(v[i] < amp_stack[stack - 1]) && stack > 1 && i < pos_stack[stack - 1] + l &&
                   amp_stack[stack - 1] <= amp_stack[stack - 2] && i < pos_stack[stack - 2] + l)
                --stack;
        }
        pos_stack[stack] = i;
        amp_stack[stack++] = v[i];
    }
    int pos = 0;
    for (int i = 0; i < stack; ++i) {
        // An entry lasts until a larger one starts, otherwise for l seeds after its own position.
        // pos does not move back, so a smaller entry fills just what a larger one left over. With
        // l = 8, a lone value at seed 3 fills seeds 3 to 11. The levels come from amp_stack, as v
        // is being overwritten.
        int end = i + 1 < stack && amp_stack[i + 1] > amp_stack[i] ? pos_stack[i + 1]
                                                                   : pos_stack[i] + l + 1;
        end = std::min(end, n);
        for (; pos < end; ++pos) v[pos] = amp_stack[i];
    }
}

// Weighted linear regression of f + offset over each line's noise window (running sums), then
// with a fixed window of `fixed` lines when fixed > 0.
void bark_noise(int n, const int32_t* b, const float* f, float* noise, float offset, int fixed,
                float* scratch) noexcept {
    // scratch must hold 5 * n floats, one running sum per array. A window's sums are then two
    // lookups, whatever its width.
    float *N = scratch, *X = N + n, *XX = X + n, *Y = XX + n, *XY = Y + n;
    float tN = 0, tX = 0, tXX = 0, tY = 0, tXY = 0;
    for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>(i);
        // The floor of 1 keeps low lines from getting zero weight. Weighting by the square lets
        // loud lines dominate the fit.
        const float y = std::max(f[i] + offset, 1.f);
        const float w = i == 0 ? y * y * .5f : y * y;
        tN += w;
        tY += w * y;
        if (i == 0)
            tX += w;
        else {
            tX += w * x;
            tXX += w * x * x;
            tXY += w * x * y;
        }
        N[i] = tN;
        X[i] = tX;
        XX[i] = tXX;
        Y[i] = tY;
        XY[i] = tXY;
    }
    float A = 0, B = 0, D = 1;
    auto solve = [&](int lo, int hi) {
        if (lo < 0) {
            // Lines below 0 are mirrored: sums even in x are added, those odd in x subtracted. lo
            // = -3 with hi = 5 thus covers -3 to 5. Without mirroring, the window covers lo + 1 to
            // hi.
            const int m = std::min(-lo, n - 1);
            tN = N[hi] + N[m];
            tX = X[hi] - X[m];
            tXX = XX[hi] + XX[m];
            tY = Y[hi] + Y[m];
            tXY = XY[hi] - XY[m];
        } else {
            tN = N[hi] - N[lo];
            tX = X[hi] - X[lo];
            tXX = XX[hi] - XX[lo];
            tY = Y[hi] - Y[lo];
            tXY = XY[hi] - XY[lo];
        }
        // The fitted line at x is (A + x * B) / D. The three values outlive the call, so the loops
        // below can extend the last fit.
        A = tY * tXX - tX * tXY;
        B = tN * tXY - tX * tY;
        D = tN * tXX - tX * tX;
    };
    int i = 0;
    for (; i < n; ++i) {
        const int lo = b[i] >> 16, hi = b[i] & 0xffff;
        // Upper window ends do not fall as i rises, so once one passes the last line the rest do
        // too. Those lines continue the last fitted line instead of solving again.
        if (hi >= n) break;
        solve(lo, hi);
        noise[i] = std::max((A + static_cast<float>(i) * B) / D, 0.f) - offset;
    }
    for (; i < n; ++i) noise[i] = std::max((A + static_cast<float>(i) * B) / D, 0.f) - offset;
    if (fixed <= 0) return;
    for (i = 0; i < n; ++i) {
        const int hi = i + fixed / 2, lo = hi - fixed;
        if (hi >= n) break;
        solve(lo, hi);
        noise[i] = std::min(noise[i], (A + static_cast<float>(i) * B) / D - offset);
    }
    for (; i < n; ++i) noise[i] = std::min(noise[i], (A + static_cast<float>(i) * B) / D - offset);
}

}  // namespace

psy_global_lookup* _vp_global_look(const vorbis_info* vi) noexcept {
    const vorbis_codec_setup* ci = setup_of(vi);
    if (!ci) return nullptr;
    auto* look = static_cast<psy_global_lookup*>(std::calloc(1, sizeof(psy_global_lookup)));
    if (!look) return nullptr;
    look->peak = kNegInf;
    look->channels = vi->channels;
    // Points into the codec setup, which must outlive this lookup. The caller releases the result
    // with _vp_global_free.
    look->info = &ci->psy_g_param;
    return look;
}

void _vp_global_free(psy_global_lookup* look) noexcept {
    if (!look) return;
    *look = psy_global_lookup{};
    std::free(look);
}

// Overwrites *p without freeing it, so a filled lookup has to go through _vp_psy_clear first.
// Impossible sizes or rates also give false.
bool _vp_psy_init(psy_lookup* p, const vorbis_psy_info* vi, const vorbis_psy_global* gi, int n,
                  int32_t rate) noexcept {
    *p = psy_lookup{};
    if (n < 1 || rate < 1 || gi->eighth_octave_lines < 1) return false;
    const int e = gi->eighth_octave_lines;
    p->eighth_octave_lines = e;
    // The scale has 1 << (octave_shift + 1) seeds per octave, so shifting a position right by
    // octave_shift gives its half-octave band. For e = 8 the shift is 5 and an octave has 64
    // seeds.
    p->octave_shift = static_cast<int32_t>(std::floor(std::log2(8.f * e) + .5f)) - 1;
    const float scale = static_cast<float>(1 << (p->octave_shift + 1));
    const float r = static_cast<float>(rate), fn = static_cast<float>(n);
    p->first_octave =
        static_cast<int32_t>(psy_to_oc(.25f * r * .5f / fn) * scale - static_cast<float>(e));
    const int32_t end = static_cast<int32_t>(psy_to_oc((fn + .25f) * r * .5f / fn) * scale + .5f);
    p->total_octave_lines = end - p->first_octave + 1;
    // Scales the MDCT gain in _vp_offset_and_mix: 32000 Hz gives .94, 44100 gives 1 and 48000
    // gives 1.275. Below 26000 the weight of 0 leaves the MDCT unchanged.
    p->hf_weight = rate < 26000 ? 0.f : rate < 38000 ? .94f : rate > 46000 ? 1.275f : 1.f;
    p->n = n;
    p->info = vi;
    p->rate = rate;

    const size_t ln = static_cast<size_t>(n);
    p->ath = static_cast<float*>(std::malloc(sizeof(float) * ln));
    p->octave = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * ln));
    p->bark = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * ln));
    p->noise_offsets = static_cast<float*>(std::malloc(sizeof(float) * 3 * ln));
    p->tone_curves =
        static_cast<float*>(std::malloc(sizeof(float) * kPsyBands * kPsyLevels * kToneCurveFloats));
    if (!p->ath || !p->octave || !p->bark || !p->noise_offsets || !p->tone_curves) {
        _vp_psy_clear(p);
        return false;
    }

    int j = 0;
    for (int i = 0; i < kAthPoints - 1; ++i) {
        const int stop = static_cast<int>(
            std::floor(psy_from_oc(static_cast<float>(i + 1) * .125f - 2.f) * 2.f * fn / r + .5f));
        float base = ATH[i];
        if (j < stop) {
            const float delta = (ATH[i + 1] - base) / static_cast<float>(stop - j);
            for (; j < stop && j < n; ++j) {
                p->ath[j] = base + 100.f;
                base += delta;
            }
        }
    }
    for (; j < n; ++j) p->ath[j] = j ? p->ath[j - 1] : ATH[kAthPoints - 1] + 100.f;

    const int64_t spacing = rate / (2 * n);
    // lo and hi carry over from line to line, since the Bark value grows with frequency, which
    // keeps the search linear. hi stops at n + 1, stored as n, which bark_noise reads as a window
    // past the end. Packing starts at lo = -99, so the upper half is signed and >> 16 restores
    // -100.
    int lo = -99, hi = 1;
    for (int i = 0; i < n; ++i) {
        const float b = psy_bark(spacing * i);
        while (lo + vi->noise_window_lo_min < i && psy_bark(spacing * lo) < b - vi->noise_window_lo)
            ++lo;
        while (hi <= n && (hi < i + vi->noise_window_hi_min ||
                           psy_bark(spacing * hi) < b + vi->noise_window_hi))
            ++hi;
        p->bark[i] = (lo - 1) * 65536 + (hi - 1);
    }

    for (int i = 0; i < n; ++i)
        p->octave[i] = static_cast<int32_t>(
            psy_to_oc((static_cast<float>(i) + .25f) * .5f * r / fn) * scale + .5f);

    if (!build_tone_curves(p->tone_curves, vi->tone_att, r * .5f / fn, n, vi->tone_centre_boost,
                           vi->tone_decay)) {
        _vp_psy_clear(p);
        return false;
    }

    for (int i = 0; i < n; ++i) {
        // Position in half octaves. Below 62.5 Hz the first offset is used, from 16000 Hz the
        // last; between them neighbours are blended, so h = 8.25 takes .75 of o[8] and .25 of
        // o[9]. Handling k == 16 apart avoids reading o[17].
        float h = psy_to_oc((static_cast<float>(i) + .5f) * r / (2.f * fn)) * 2.f;
        int k;
        float d;
        if (h < 0) {
            k = 0;
            d = 0;
        } else if (h >= 16) {
            k = 16;
            d = 0;
        } else {
            k = static_cast<int>(h);
            d = h - static_cast<float>(k);
        }
        for (int s = 0; s < 3; ++s) {
            const float* o = vi->noise_offset[s];
            p->noise_offsets[s * n + i] = k == 16 ? o[16] : o[k] * (1 - d) + o[k + 1] * d;
        }
    }
    return true;
}

void _vp_psy_clear(psy_lookup* p) noexcept {
    if (!p) return;
    // Works on a partly filled lookup, as freeing null is harmless, and resetting the struct makes
    // a second call harmless too.
    std::free(p->ath);
    std::free(p->octave);
    std::free(p->bark);
    std::free(p->noise_offsets);
    std::free(p->tone_curves);
    *p = psy_lookup{};
}

bool _vp_noisemask(const psy_lookup* p, const float* logmdct, float* logmask) noexcept {
    const int n = p->n;
    // One array of n for the residual and five for the sums of bark_noise.
    float* work = static_cast<float*>(std::malloc(sizeof(float) * 6 * static_cast<size_t>(n)));
    if (!work) return false;
    float* scratch = work + n;
    bark_noise(n, p->bark, logmdct, logmask, 140.f, -1, scratch);
    // The first fit is the smooth noise curve, and work takes what the spectrum has above or below
    // it. The second fit smooths that residual, and the later subtraction recovers the first curve
    // without another array.
    for (int i = 0; i < n; ++i) work[i] = logmdct[i] - logmask[i];
    bark_noise(n, p->bark, work, logmask, 0.f, p->info->noise_window_fixed, scratch);
    for (int i = 0; i < n; ++i) work[i] = logmdct[i] - work[i];
    for (int i = 0; i < n; ++i) {
        // The smoothed residual, rounded to whole dB, picks the compand entry: 7.6 picks entry 8.
        // Values outside the table use its first or last entry.
        const int db = truncate_clamped(logmask[i] + .5f, 0, kNoiseCompandLevels - 1);
        logmask[i] = work[i] + p->info->noise_compand[db];
    }
    std::free(work);
    return true;
}

bool _vp_tonemask(const psy_lookup* p, const float* logfft, float* logmask, float global_specmax,
                  float local_specmax) noexcept {
    const int n = p->n, total = p->total_octave_lines, e = p->eighth_octave_lines;
    const vorbis_psy_info* vi = p->info;
    float* seed = static_cast<float*>(std::malloc(sizeof(float) * 2 * static_cast<size_t>(total)));
    int* pos_stack = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(total)));
    if (!seed || !pos_stack) {
        std::free(seed);
        std::free(pos_stack);
        return false;
    }
    float* amp_stack = seed + total;
    std::fill(seed, seed + total, kNegInf);
    const float att = std::max(local_specmax + vi->ath_adjust_att, vi->ath_max_att);
    for (int i = 0; i < n; ++i) logmask[i] = p->ath[i] + att;

    const float offset = vi->max_curve_db - global_specmax;
    for (int i = 0; i < n; ++i) {
        const int oc = p->octave[i];
        float peak = logfft[i];
        while (i + 1 < n && p->octave[i + 1] == oc) peak = std::max(peak, logfft[++i]);
        // Lines sharing a seed position act as one run with one peak. Runs 6 dB or more below the
        // starting threshold add no curve, as logmask already holds the hearing threshold plus
        // att.
        if (peak + 6.f > logmask[i]) {
            const int band = std::clamp(oc >> p->octave_shift, 0, kPsyBands - 1);
            // Levels are 10 dB apart from 30 dB: peak + offset = 75 gives 4.5, hence level 4, the
            // 70 dB curve.
            const int level = truncate_clamped((peak + offset - 30.f) * .1f, 0, kPsyLevels - 1);
            seed_curve(seed, tone_curve(p, band, level), peak, oc - p->first_octave, total, e);
        }
    }
    seed_chase(seed, total, e, pos_stack, amp_stack);

    int pos = std::clamp(p->octave[0] - p->first_octave - e / 2, 0, total - 1);
    int line = 0;
    while (line + 1 < n) {
        float m = std::min(seed[pos], vi->tone_abs_limit);
        // The midpoint to the next line is not below this line's own position, so each round
        // covers at least one line. m becomes the lowest filled seed on the way; empty seeds at
        // kNegInf do not lower it.
        const int end =
            std::min(((p->octave[line] + p->octave[line + 1]) >> 1) - p->first_octave, total - 1);
        while (pos + 1 <= end) {
            ++pos;
            if ((seed[pos] > kNegInf && seed[pos] < m) || m == kNegInf) m = seed[pos];
        }
        const int top = pos + p->first_octave;
        for (; line < n && p->octave[line] <= top; ++line)
            logmask[line] = std::max(logmask[line], m);
    }
    for (; line < n; ++line) logmask[line] = std::max(logmask[line], seed[total - 1]);
    std::free(seed);
    std::free(pos_stack);
    return true;
}

void _vp_offset_and_mix(const psy_lookup* p, const float* noise, const float* tone,
                        int offset_select, float* logmask, float* mdct,
                        const float* logmdct) noexcept {
    const int n = p->n;
    const float t = p->info->tone_master_att[offset_select];
    const float* offsets = p->noise_offsets + offset_select * n;
    for (int i = 0; i < n; ++i) {
        const float v = std::min(noise[i] + offsets[i], p->info->noise_max_supp);
        logmask[i] = std::max(v, tone[i] + t);
        // The MDCT is altered for selection 1 alone, so the other selections can be mixed without
        // scaling it again. At weight 1, a noise mask 2.8 dB above the line gives 1 - 20 * .005 =
        // .9, and one 27.2 dB below gives 1.003. A negative gain becomes .0001, so no sign flips.
        if (offset_select == 1) {
            const float d = v - logmdct[i];
            float g;
            if (d > -17.2f) {
                g = 1.f - (d + 17.2f) * .005f * p->hf_weight;
                if (g < 0) g = .0001f;
            } else {
                g = 1.f - (d + 17.2f) * .0003f * p->hf_weight;
            }
            mdct[i] *= g;
        }
    }
}

float _vp_ampmax_decay(float amp, const vorbis_dsp* vd) noexcept {
    const vorbis_info* vi = vd->info;
    const vorbis_codec_setup* ci = setup_of(vi);
    const int n = ci->blocksizes[vd->w] / 2;
    // The change is per second, scaled by half the current block: 1024 samples at 44100 Hz are
    // about .023 s, so -6 dB per second lowers amp by about .14. The result stays at or above
    // kNegInf.
    amp +=
        static_cast<float>(n) / static_cast<float>(vi->rate) * ci->psy_g_param.ampmax_att_per_sec;
    return std::max(amp, kNegInf);
}

}  // namespace sonavel
