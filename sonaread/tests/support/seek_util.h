// Test helpers for seeking: the 5.4-minute music track, chains of real files with their own
// serials, objects opened over a copy of a file in memory, and decoded frames told by position
// to compare what a seek reads with the straight decode.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "suite/test_support.h"
#include "tests/support/reader_util.h"

namespace reader_test {

// frozen-bubble-data's main theme (stereo 44.1 kHz, 256/2048 blocks, 5.4 minutes), unpacked by
// the sound fetch fixture; empty when it is missing.
inline std::vector<uint8_t> long_track() {
    const std::string path = std::string(SONAVEL_SOUNDS_DIR) +
                             "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return {};
    return suite::test::read_file(path);
}

// sound-theme-freedesktop's files one after another, link i with serial 0x5eed0000 + i.
inline std::vector<uint8_t> freedesktop_chain(const std::vector<std::string>& names) {
    std::vector<uint8_t> chain;
    for (size_t i = 0; i < names.size(); ++i) {
        auto bytes = suite::test::read_file("/usr/share/sounds/freedesktop/stereo/" + names[i]);
        if (bytes.empty()) return {};
        set_serial(bytes, 0x5eed0000u + static_cast<uint32_t>(i));
        chain.insert(chain.end(), bytes.begin(), bytes.end());
    }
    return chain;
}

// An object open on its own copy of bytes (seekable).
struct Opened {
    MemSource src;
    File file;
    int result;
    explicit Opened(const std::vector<uint8_t>& bytes) {
        src.data = bytes;
        result = ov_open_callbacks(&src, &file.vf, nullptr, 0, MemSource::callbacks(true));
    }
    ov_file* vf() { return &file.vf; }
};

// Decoded frames, interleaved, with the position and link each was told at.
struct Decoded {
    int channels = 0;
    std::vector<float> samples;
    std::vector<int64_t> positions;
    std::vector<int> links;
    size_t frames() const { return positions.size(); }
};

// Up to frames frames (all when negative) from where vf stands; the one gap that a source that
// cannot seek reports at each link boundary is passed.
inline Decoded read_frames(ov_file* vf, int64_t frames = -1) {
    Decoded out;
    const int hs = ov_halfrate_p(vf);
    while (frames < 0 || static_cast<int64_t>(out.frames()) < frames) {
        const int64_t left = frames < 0 ? 4096 : frames - static_cast<int64_t>(out.frames());
        const int64_t at = ov_pcm_tell(vf);
        float** pcm;
        int link = -1;
        const long n =
            ov_read_float(vf, &pcm, static_cast<int>(std::min<int64_t>(left, 4096)), &link);
        if (n == VORBIS_HOLE && !ov_seekable(vf)) continue;
        EXPECT_GE(n, 0);
        if (n <= 0) break;
        const int channels = ov_info(vf, -1)->channels;
        if (!out.channels) out.channels = channels;
        EXPECT_EQ(channels, out.channels);
        for (long i = 0; i < n; ++i) {
            for (int c = 0; c < out.channels; ++c) out.samples.push_back(pcm[c][i]);
            out.positions.push_back(at + (int64_t{i} << hs));
            out.links.push_back(link);
        }
    }
    return out;
}

// What vf reads next equals the straight decode ref from position pos on (where ref must hold a
// frame, unless pos lies beyond its last one), bit for bit, to the end or for frames frames.
inline void expect_reads_as(ov_file* vf, const Decoded& ref, int64_t pos, int64_t frames) {
    const Decoded got = read_frames(vf, frames);
    if (ref.frames() == 0 || pos > ref.positions.back()) {
        EXPECT_EQ(got.frames(), 0u) << "beyond the end";
        return;
    }
    const auto it = std::lower_bound(ref.positions.begin(), ref.positions.end(), pos);
    ASSERT_EQ(*it, pos) << "the straight decode has no frame there";
    const size_t at = static_cast<size_t>(it - ref.positions.begin());
    const size_t want = std::min<size_t>(static_cast<size_t>(frames), ref.frames() - at);
    ASSERT_EQ(got.frames(), want) << "at " << pos;
    const size_t ch = static_cast<size_t>(ref.channels);
    for (size_t i = 0; i < want * ch; ++i)
        ASSERT_EQ(got.samples[i], ref.samples[at * ch + i])
            << "frame " << i / ch << " after " << pos;
}

}  // namespace reader_test
