// Test helpers for seeking: the 5.4-minute music track, chains of real files with their own
// serials, and objects opened over a copy of a file in memory.
#pragma once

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

}  // namespace reader_test
