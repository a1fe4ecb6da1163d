// Test helpers for the Vorbis codec: packets of real Ogg files, the list of those files, bit
// writers, and small builders of setup fragments.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sonavel.h"
#include "sonavel_setup.h"
#include "strandel.h"
#include "suite/test_support.h"

namespace vorbis_test {

struct Packet {
    std::vector<uint8_t> data;
    bool bos = false;
    bool eos = false;
    int64_t granulepos = -1;
    int64_t packetno = 0;

    // A view for the codec; the packet must outlive it.
    ogg_packet view() {
        ogg_packet op{};
        op.packet = data.data();
        op.bytes = static_cast<int32_t>(data.size());
        op.bos = bos ? 256 : 0;
        op.eos = eos ? 512 : 0;
        op.granulepos = granulepos;
        op.packetno = packetno;
        return op;
    }
};

// Every packet of the first logical stream of an Ogg file held in memory.
inline std::vector<Packet> packets_of(const std::vector<uint8_t>& file) {
    std::vector<Packet> out;
    ogg_sync oy;
    ogg_sync_init(&oy);
    char* buf = ogg_sync_buffer(&oy, static_cast<long>(file.size()));
    std::memcpy(buf, file.data(), file.size());
    ogg_sync_wrote(&oy, static_cast<long>(file.size()));
    ogg_stream os{};
    bool started = false;
    ogg_page og;
    int r;
    while ((r = ogg_sync_pageout(&oy, &og)) != 0) {
        if (r < 0) continue;
        if (!started) {
            ogg_stream_init(&os, ogg_page_serialno(&og));
            started = true;
        }
        if (ogg_stream_pagein(&os, &og) != 0) continue;
        ogg_packet op;
        while ((r = ogg_stream_packetout(&os, &op)) != 0) {
            if (r < 0) continue;
            out.push_back({std::vector<uint8_t>(op.packet, op.packet + op.bytes), op.bos != 0,
                           op.eos != 0, op.granulepos, op.packetno});
        }
    }
    ogg_stream_clear(&os);
    ogg_sync_clear(&oy);
    return out;
}

inline std::vector<Packet> packets_of_file(const std::string& path) {
    return packets_of(suite::test::read_file(path));
}

// The Ogg Vorbis files of Debian's sound packages: sound-theme-freedesktop as installed, and
// oxygen-sounds and yaru-theme-sound as unpacked into the build tree by the fetch fixture.
// Links to files already listed are skipped. Empty when a package is missing.
inline std::vector<std::string> real_vorbis_files() {
    namespace fs = std::filesystem;
    const std::vector<std::string> roots = {
        "/usr/share/sounds/freedesktop/stereo",
        std::string(SONAVEL_SOUNDS_DIR) + "/usr/share/sounds",
    };
    std::vector<std::string> files;
    bool missing = false;
    for (const auto& root : roots) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            missing = true;
            continue;
        }
        size_t before = files.size();
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file() || e.is_symlink()) continue;
            const auto ext = e.path().extension().string();
            if (ext == ".oga" || ext == ".ogg") files.push_back(e.path().string());
        }
        missing |= files.size() == before;
        // Sorted within each root, the roots in their order: the list is the same wherever the
        // build tree lies.
        std::sort(files.begin() + static_cast<std::ptrdiff_t>(before), files.end());
    }
    if (missing) return {};
    return files;
}

// The long music files of frozen-bubble-data (for benchmarks), or empty.
inline std::string music_file() {
    const std::string path =
        std::string(SONAVEL_SOUNDS_DIR) + "/usr/share/games/frozen-bubble/snd/introzik.ogg";
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? path : std::string();
}

// The bytes of the music file, read once; NULL when it is missing.
inline const std::vector<uint8_t>* music_bytes() {
    static const std::vector<uint8_t> bytes = [] {
        const std::string path = music_file();
        return path.empty() ? std::vector<uint8_t>() : suite::test::read_file(path);
    }();
    return bytes.empty() ? nullptr : &bytes;
}

// A bit writer released on scope exit.
struct Writer {
    oggpack b;
    Writer() { oggpack_writeinit(&b); }
    ~Writer() { oggpack_writeclear(&b); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    std::vector<uint8_t> bytes() {
        return std::vector<uint8_t>(b.buffer, b.buffer + oggpack_bytes(&b));
    }
};

// Bits [from, to) of a byte buffer, low bit first, one entry per bit.
inline std::vector<uint8_t> bit_range(const uint8_t* data, long from, long to) {
    std::vector<uint8_t> bits;
    for (long i = from; i < to; ++i) bits.push_back((data[i >> 3] >> (i & 7)) & 1);
    return bits;
}

// A vorbis_info with a setup, released on scope exit.
struct Info {
    vorbis_info vi;
    Info() { vorbis_info_init(&vi); }
    ~Info() { vorbis_info_clear(&vi); }
    Info(const Info&) = delete;
    Info& operator=(const Info&) = delete;
    vorbis_codec_setup* ci() { return vi.codec_setup; }
};

}  // namespace vorbis_test
