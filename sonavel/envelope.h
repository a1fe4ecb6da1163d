// The encoder's envelope detector: 128-sample windows every 64 samples, seven bands per
// channel, marks where a band's level jumps above or falls below its recent history. The block
// cutter asks where the next mark lies and whether a block's span holds one.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsp/mdct.h"
#include "sonavel.h"

namespace sonavel {

inline constexpr int kEnvelopeWindow = 128;
inline constexpr int kEnvelopeStep = 64;
inline constexpr int kEnvelopeBands = 7;
inline constexpr int kEnvelopeAmpHistory = 17;
inline constexpr int kEnvelopeNearDcHistory = 15;
inline constexpr int kEnvelopeMaxStretch = 24;

struct envelope_band {
    int32_t begin;
    int32_t count;
    float* window;
    float total;
};

struct envelope_filter {
    float amp_history[kEnvelopeAmpHistory];
    int32_t amp_pos;
    float near_dc[kEnvelopeNearDcHistory];
    float near_dc_sum;
    float near_dc_partial;
    int32_t near_pos;
};

struct envelope_detector {
    int32_t channels;
    int32_t window_length;
    int32_t search_step;
    float min_energy;
    mdct_lookup mdct;
    float* mdct_window;
    envelope_band bands[kEnvelopeBands];
    envelope_filter* filters;  // channels x bands, channel-major
    int32_t stretch;
    int32_t* marks;
    int32_t mark_storage;
    int32_t current;
    int32_t current_mark;
    int32_t cursor;
};

// False (detector cleared) when memory runs out.
bool _ve_envelope_init(envelope_detector* e, const vorbis_info* vi) noexcept;
void _ve_envelope_clear(envelope_detector* e) noexcept;
// 0: a mark lies after the current block centre (current_mark); 1: none up to where a long next
// block would need to be free of marks; -1: not enough analysed input to decide (or memory
// ran out growing the marks).
int _ve_envelope_search(vorbis_dsp* v) noexcept;
// 1 when the span of the current block holds a mark.
int _ve_envelope_mark(vorbis_dsp* v) noexcept;
void _ve_envelope_shift(envelope_detector* e, int32_t shift) noexcept;

// 20 log10 |x|, approximated from the float's bits.
inline float envelope_todb(float x) noexcept {
    uint32_t u;
    static_assert(sizeof u == sizeof x);
    std::memcpy(&u, &x, sizeof u);
    u &= 0x7fffffffu;
    return static_cast<float>(u) * 7.17711438e-7f - 764.6161886f;
}

}  // namespace sonavel
