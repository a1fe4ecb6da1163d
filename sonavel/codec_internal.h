// Private records of the codec: the DSP back-end, the encoder part of a block, the block
// arena, and the limits that keep a hostile setup header from demanding unbounded memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drft.h"
#include "sonavel.h"
#include "sonavel_setup.h"

namespace sonavel {
struct mdct_lookup;
struct WindowDsp;
struct SpectrumDsp;
struct envelope_detector;
struct psy_lookup;
struct psy_global_lookup;

// The bitrate manager's state: a floating packet-version choice kept at an average bitrate
// by one reservoir, and a second reservoir enforcing the minimum and maximum.
struct bitrate_state {
    int32_t managed;  // 1 when management is on
    int32_t avg_reservoir;
    int32_t minmax_reservoir;
    int32_t avg_bits;  // targets of a short block at the average, minimum and maximum bitrate
    int32_t min_bits;
    int32_t max_bits;
    int32_t short_per_long;
    double avg_choice;      // floating packet version (7.0 at start)
    vorbis_block* pending;  // the block whose packet waits to be flushed
    int32_t choice;         // packet version chosen for the pending block
};

}  // namespace sonavel

// State behind vorbis_dsp.backend; its layout does not leave the codec.
struct vorbis_backend {
    sonavel::envelope_detector* envelope;  // encoder only
    int32_t window[2];                     // log2(block size) - 6 of the short and long block
    sonavel::mdct_lookup** transform[2];   // one-entry arrays: the MDCT of each block size
    sonavel::drft_table fft[2];            // encoder only: real FFTs of both block sizes
    int32_t modebits;                      // bits of the mode number in an audio packet
    void** floor_look;                     // one lookup per floor
    void** residue_look;                   // one lookup per residue
    sonavel::psy_lookup* psy_look;         // encoder only: one per psy setting
    sonavel::psy_global_lookup* psy_global_look;  // encoder only
    unsigned char* header;                        // copies of the header packets last built
    unsigned char* header1;
    unsigned char* header2;
    sonavel::bitrate_state bitrate;  // encoder only
    int64_t sample_count;  // decoder: samples since the granule position was lost; -1 unknown
    const sonavel::WindowDsp* window_dsp;      // overlap-add kernels chosen at init
    const sonavel::SpectrumDsp* spectrum_dsp;  // coupling and floor kernels chosen at init
};

// Encoder-only part of a block.
struct vorbis_block_internal {
    float** pcm_delay;        // the block's samples with the preceding overlap (arena)
    float ampmax;             // running peak in dB
    int32_t blocktype;        // short: 0 impulse, 1 padding; long: 0 transition, 1 long
    oggpack* packetblob[15];  // packet versions; entry 7 is the block's own writer
};

namespace sonavel {

inline constexpr int kPacketBlobs = 15;
// Largest block size a stream may declare (the transforms refuse larger ones).
inline constexpr int32_t kMaxBlockSize = 8192;

// A setup header may describe books whose decode tables dwarf the packet (a few bits give an
// ordered book millions of entries). Books are charged against one budget per setup.
inline constexpr int32_t kMaxOrderedEntries = 1 << 20;
inline constexpr int64_t kSetupMemoryBudget = int64_t{1} << 27;

// Invariants the codec keeps by construction (setups are checked when a state is built). In
// the sanitizer builds, where the tests and fuzz targets run, a broken one stops the program
// with its place; release builds take the documented fallback.
#if defined(__SANITIZE_ADDRESS__)
#define SONAVEL_CHECKED_INVARIANTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONAVEL_CHECKED_INVARIANTS 1
#endif
#endif
#ifndef SONAVEL_CHECKED_INVARIANTS
#define SONAVEL_CHECKED_INVARIANTS 0
#endif
[[noreturn]] void invariant_failed(const char* what, const char* file, int line) noexcept;
#define SONAVEL_INVARIANT(cond)                                     \
    do {                                                            \
        if (SONAVEL_CHECKED_INVARIANTS && !(cond))                  \
            ::sonavel::invariant_failed(#cond, __FILE__, __LINE__); \
    } while (0)

// Arena allocation: rounded up to 8 bytes, valid until the block's next ripcord. NULL when
// memory runs out.
void* _vorbis_block_alloc(vorbis_block* vb, size_t bytes) noexcept;
// Releases all arena memory of the block at once, keeping one store large enough for what the
// last packet used.
void _vorbis_block_ripcord(vorbis_block* vb) noexcept;

// Typed arena allocation of count elements; NULL when count * sizeof(T) overflows or memory
// runs out.
template <typename T>
T* block_alloc(vorbis_block* vb, size_t count) noexcept {
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(_vorbis_block_alloc(vb, count * sizeof(T)));
}

// The number of significant bits of v: 0 for 0, 1 for 1, 2 for 2..3, 3 for 4..7.
constexpr int _ilog(uint32_t v) noexcept {
    int r = 0;
    while (v) {
        ++r;
        v >>= 1;
    }
    return r;
}

inline vorbis_codec_setup* setup_of(const vorbis_info* vi) noexcept {
    return vi ? vi->codec_setup : nullptr;
}

// The shared set-up of decoder (encoder 0) and encoder states; false (state cleared) when it
// cannot be built.
bool vds_shared_init(vorbis_dsp* v, vorbis_info* vi, int encoder) noexcept;

// Shortest block an encoder cuts: the envelope marks every 64 samples, and a short block's
// quarter (its step to the next centre) must be whole marks.
inline constexpr int32_t kMinEncoderBlock = 256;
// The encoder's lookups of the shared set-up (FFTs, encode books, psychoacoustic lookups);
// false when they cannot be built (the caller clears the state).
bool encoder_lookups_init(vorbis_dsp* v) noexcept;
// The bitrate manager's set-up from the setup's bitrate settings, and its release.
void vorbis_bitrate_init(const vorbis_info* vi, bitrate_state* bm) noexcept;
void vorbis_bitrate_clear(bitrate_state* bm) noexcept;
// Frees what encoder_lookups_init built and the analysis state added after it, except the
// envelope detector; harmless on a partly built or a decoder state.
void encoder_lookups_clear(vorbis_dsp* v) noexcept;

}  // namespace sonavel
