// The encoder's psychoacoustic model: per block type a lookup of threshold of hearing, tone
// masking curves, noise windows and offsets; the tone mask, the noise mask and their mix.
#pragma once

#include <cstdint>

#include "sonavel.h"
#include "sonavel_setup.h"

namespace sonavel {

inline constexpr int kPsyBands = 17;         // half-octave tone bands
inline constexpr int kPsyLevels = 8;         // masking levels 30 .. 100 dB
inline constexpr int kToneMaskLevels = 6;    // measured levels 50 .. 100 dB
inline constexpr int kToneCurvePoints = 56;  // eighth octaves, the tone at point 16
inline constexpr int kToneCurveFloats = 58;  // first point, end point, the 56 levels
inline constexpr int kNoiseCompandLevels = 40;
inline constexpr int kAthPoints = 88;
inline constexpr float kNegInf = -9999.f;

extern const float tonemasks[kPsyBands][kToneMaskLevels][kToneCurvePoints];
extern const float ATH[kAthPoints];

struct psy_lookup {
    int32_t n;  // spectral lines
    const vorbis_psy_info* info;
    float* tone_curves;    // 17 x 8 curves of 58 floats
    float* noise_offsets;  // 3 x n
    float* ath;            // n: threshold of hearing + 100 dB
    int32_t* octave;       // n: seed-scale positions
    int32_t* bark;         // n: (lo - 1) * 65536 + (hi - 1) of each line's noise window
    int32_t first_octave;
    int32_t octave_shift;
    int32_t eighth_octave_lines;
    int32_t total_octave_lines;
    int32_t rate;
    float hf_weight;
};

struct psy_global_lookup {
    float peak;  // decaying maximum of all channels' peaks
    int32_t channels;
    const vorbis_psy_global* info;
};

inline const float* tone_curve(const psy_lookup* p, int band, int level) noexcept {
    return p->tone_curves + (band * kPsyLevels + level) * kToneCurveFloats;
}

// NULL when memory runs out.
psy_global_lookup* _vp_global_look(const vorbis_info* vi) noexcept;
void _vp_global_free(psy_global_lookup* look) noexcept;
// False (lookup cleared) when memory runs out.
bool _vp_psy_init(psy_lookup* p, const vorbis_psy_info* vi, const vorbis_psy_global* gi, int n,
                  int32_t rate) noexcept;
void _vp_psy_clear(psy_lookup* p) noexcept;
// False when memory for the work arrays runs out (out untouched).
bool _vp_noisemask(const psy_lookup* p, const float* logmdct, float* logmask) noexcept;
bool _vp_tonemask(const psy_lookup* p, const float* logfft, float* logmask, float global_specmax,
                  float local_specmax) noexcept;
void _vp_offset_and_mix(const psy_lookup* p, const float* noise, const float* tone,
                        int offset_select, float* logmask, float* mdct,
                        const float* logmdct) noexcept;
// Divides each channel's MDCT by its integer floor curve (in iwork on entry), quantises it,
// couples the mapping's channel pairs and normalises noise, for packet version blobno; iwork
// then holds the residue and nonzero the channels to code. False when the block's arena has
// no room for the working data (iwork partly rewritten).
bool _vp_couple_quantize_normalize(int blobno, const vorbis_psy_global* g, const psy_lookup* p,
                                   const mapping0_info* vi, float** mdct, int32_t** iwork,
                                   int* nonzero, int sliding_lowpass, int ch,
                                   vorbis_block* vb) noexcept;
float _vp_ampmax_decay(float amp, const vorbis_dsp* vd) noexcept;

// Octaves above about 62.5 Hz, and back; the Bark scale of a whole frequency in Hz.
float psy_to_oc(float f) noexcept;
float psy_from_oc(float o) noexcept;
float psy_bark(int64_t hz) noexcept;

}  // namespace sonavel
