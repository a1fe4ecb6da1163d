// A writer of Layer I frames with chosen allocations, scale factors and sample codes, for
// the decoder's tests and the fuzzer's seeds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "audio_header.h"
#include "suite/test_support.h"

namespace audio_test {

using Bytes = std::vector<uint8_t>;

class BitWriter {
  public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            bytes_.back() =
                static_cast<uint8_t>(bytes_.back() | ((value >> i) & 1) << (7 - used_ % 8));
            ++used_;
        }
    }
    size_t bits() const { return used_; }
    Bytes& bytes() { return bytes_; }

  private:
    Bytes bytes_;
    size_t used_ = 0;
};

// One Layer I frame: allocation[ch][sb] (0..15), scale factor indexes [ch][sb], and codes
// [set][ch][sb] (codes of subbands from bound on are taken from channel 0).
struct Layer1Frame {
    int version = 0;  // 0 MPEG-1, 1 lower sampling frequencies
    int sampling_index = 0;
    int bitrate_index = 14;
    int mode = 0;  // 3 single channel
    int mode_extension = 0;
    bool padding = false;
    bool crc = false;
    int allocation[2][32] = {};
    int scalefactor[2][32] = {};
    int code[12][2][32] = {};
};

inline int layer1_bound(const Layer1Frame& f) {
    return f.mode == 3 ? 0 : f.mode == 1 ? f.mode_extension * 4 + 4 : 32;
}

// The frame's bytes, padded with zeros to its size; empty when the fields do not fit.
inline Bytes write_layer1(const Layer1Frame& f) {
    BitWriter w;
    w.put(0xFFF, 12);
    w.put(f.version == 0 ? 1 : 0, 1);
    w.put(3, 2);  // Layer I
    w.put(f.crc ? 0 : 1, 1);
    w.put(static_cast<uint32_t>(f.bitrate_index), 4);
    w.put(static_cast<uint32_t>(f.sampling_index), 2);
    w.put(f.padding, 1);
    w.put(0, 1);
    w.put(static_cast<uint32_t>(f.mode), 2);
    w.put(static_cast<uint32_t>(f.mode_extension), 2);
    w.put(0, 4);
    if (f.crc) w.put(0, 16);  // not checked by the decoder
    const int channels = f.mode == 3 ? 1 : 2;
    const int bound = layer1_bound(f);
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
            w.put(static_cast<uint32_t>(f.allocation[ch][sb]), 4);
        }
    }
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            const int a = f.allocation[sb < bound ? ch : 0][sb];
            if (a) w.put(static_cast<uint32_t>(f.scalefactor[ch][sb]), 6);
        }
    }
    for (int s = 0; s < 12; ++s) {
        for (int sb = 0; sb < 32; ++sb) {
            for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
                const int a = f.allocation[ch][sb];
                if (a) w.put(static_cast<uint32_t>(f.code[s][ch][sb]), a + 1);
            }
        }
    }
    const int rate = kMpegAudioFrequencies[f.version][f.sampling_index];
    const int kbps = kMpegAudioBitrates[f.version][0][f.bitrate_index];
    const size_t size =
        static_cast<size_t>(mpeg_audio_frame_length(f.version, 1, kbps, rate, f.padding));
    if (w.bytes().size() > size) return {};
    Bytes out = w.bytes();
    out.resize(size, 0);
    return out;
}

// Random Layer I frames within the frame's bit budget: allocations 0..14, scale factor indexes
// from min_scalefactor on, codes below the all-ones code.
inline Bytes random_layer1(suite::test::Rng& rng, Layer1Frame f, int frames, int min_scalefactor) {
    Bytes out;
    const int channels = f.mode == 3 ? 1 : 2;
    for (int n = 0; n < frames; ++n) {
        for (int tries = 0;; ++tries) {
            for (int ch = 0; ch < 2; ++ch) {
                for (int sb = 0; sb < 32; ++sb) {
                    // Fewer and smaller allocations on every retry, so that a frame fits.
                    const bool used = sb < 32 - tries / 2 && rng.range(0, 3) != 0;
                    f.allocation[ch][sb] =
                        used ? static_cast<int>(rng.range(1, std::max(1, 14 - tries / 4))) : 0;
                    f.scalefactor[ch][sb] = static_cast<int>(rng.range(min_scalefactor, 62));
                }
            }
            const int bound = layer1_bound(f);
            for (int s = 0; s < 12; ++s) {
                for (int sb = 0; sb < 32; ++sb) {
                    for (int ch = 0; ch < channels; ++ch) {
                        const int a = f.allocation[sb < bound ? ch : 0][sb];
                        f.code[s][ch][sb] = static_cast<int>(rng.range(0, (2 << a) - 2));
                    }
                }
            }
            Bytes frame = write_layer1(f);
            if (!frame.empty()) {
                out.insert(out.end(), frame.begin(), frame.end());
                break;
            }
        }
    }
    return out;
}

}  // namespace audio_test
