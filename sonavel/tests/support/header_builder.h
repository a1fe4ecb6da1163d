// Header packets written field by field from the format description, with knobs for the
// fields that tests damage, and audio packets for the minimal setup they describe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/vorbis_test_util.h"

namespace vorbis_test {

inline void write_preamble(oggpack* b, int type, const char* signature = "vorbis") {
    oggpack_write(b, static_cast<uint32_t>(type), 8);
    for (int i = 0; i < 6; ++i) oggpack_write(b, static_cast<unsigned char>(signature[i]), 8);
}

struct IdHeader {
    uint32_t version = 0;
    int channels = 2;
    uint32_t rate = 44100;
    int e0 = 8, e1 = 11;  // block size exponents
    int framing = 1;
    const char* signature = "vorbis";
    Packet build() const {
        Writer w;
        write_preamble(&w.b, 1, signature);
        oggpack_write(&w.b, version, 32);
        oggpack_write(&w.b, static_cast<uint32_t>(channels), 8);
        oggpack_write(&w.b, rate, 32);
        oggpack_write(&w.b, 0, 32);
        oggpack_write(&w.b, 128000, 32);
        oggpack_write(&w.b, 0, 32);
        oggpack_write(&w.b, static_cast<uint32_t>(e0), 4);
        oggpack_write(&w.b, static_cast<uint32_t>(e1), 4);
        oggpack_write(&w.b, static_cast<uint32_t>(framing), 1);
        return {w.bytes(), true, false, 0, 0};
    }
};

struct CommentHeader {
    std::string vendor = "test vendor";
    std::vector<std::string> comments;
    int declared = -1;  // comment count to write; -1: the real count
    Packet build() const {
        Writer w;
        write_preamble(&w.b, 3);
        oggpack_write(&w.b, static_cast<uint32_t>(vendor.size()), 32);
        for (char c : vendor) oggpack_write(&w.b, static_cast<unsigned char>(c), 8);
        oggpack_write(
            &w.b,
            static_cast<uint32_t>(declared >= 0 ? declared : static_cast<int>(comments.size())),
            32);
        for (const auto& c : comments) {
            oggpack_write(&w.b, static_cast<uint32_t>(c.size()), 32);
            for (char ch : c) oggpack_write(&w.b, static_cast<unsigned char>(ch), 8);
        }
        oggpack_write(&w.b, 1, 1);
        return {w.bytes(), false, false, 0, 1};
    }
};

// A setup with one 2-entry book (codewords 0 and 1), one floor 1 without partitions (posts at
// X 0 and 128, 7-bit Y values), one residue of type 1 that carries no values, one mapping and
// the given modes (block flags). Big books may follow the first, unused: each takes 20 bytes and
// describes 2^19 entries of 19 bits and dimension 15 (about 36 MiB once built for decoding).
struct SetupHeader {
    std::vector<int> modes = {0, 1};
    int big_books = 0;
    int mode_mapping = 0;  // mapping number written for the last mode
    int time_value = 0;
    int maps = 1;
    int channels = 2;
    Packet build() const {
        Writer w;
        write_preamble(&w.b, 5);
        oggpack_write(&w.b, static_cast<uint32_t>(big_books), 8);  // 1 + big_books books
        oggpack_write(&w.b, 0x564342, 24);
        oggpack_write(&w.b, 1, 16);
        oggpack_write(&w.b, 2, 24);
        oggpack_write(&w.b, 0, 1);  // unordered, not sparse, lengths 1 and 1
        oggpack_write(&w.b, 0, 1);
        oggpack_write(&w.b, 0, 5);
        oggpack_write(&w.b, 0, 5);
        oggpack_write(&w.b, 0, 4);  // no values
        for (int i = 0; i < big_books; ++i) {
            oggpack_write(&w.b, 0x564342, 24);
            oggpack_write(&w.b, 15, 16);
            oggpack_write(&w.b, 1u << 19, 24);
            oggpack_write(&w.b, 1, 1);  // ordered: every length 19
            oggpack_write(&w.b, 18, 5);
            oggpack_write(&w.b, 1u << 19, 20);
            oggpack_write(&w.b, 1, 4);  // a lattice of two values
            oggpack_write(&w.b, 0, 32);
            oggpack_write(&w.b, 0, 32);
            oggpack_write(&w.b, 0, 4);
            oggpack_write(&w.b, 0, 1);
            oggpack_write(&w.b, 0, 1);
            oggpack_write(&w.b, 1, 1);
        }
        oggpack_write(&w.b, 0, 6);  // one time entry
        oggpack_write(&w.b, static_cast<uint32_t>(time_value), 16);
        oggpack_write(&w.b, 0, 6);  // one floor: type 1, no partitions
        oggpack_write(&w.b, 1, 16);
        oggpack_write(&w.b, 0, 5);
        oggpack_write(&w.b, 1, 2);  // multiplier 2: Y range 128
        oggpack_write(&w.b, 7, 4);  // range bits
        oggpack_write(&w.b, 0, 6);  // one residue: type 1
        oggpack_write(&w.b, 1, 16);
        oggpack_write(&w.b, 0, 24);
        oggpack_write(&w.b, 64, 24);
        oggpack_write(&w.b, 7, 24);  // grouping 8
        oggpack_write(&w.b, 0, 6);   // one class
        oggpack_write(&w.b, 0, 8);   // group book 0
        oggpack_write(&w.b, 0, 4);   // cascade 0
        oggpack_write(&w.b, static_cast<uint32_t>(maps - 1), 6);
        for (int m = 0; m < maps; ++m) {
            oggpack_write(&w.b, 0, 16);
            oggpack_write(&w.b, 0, 1);  // one submap
            oggpack_write(&w.b, 0, 1);  // no coupling
            oggpack_write(&w.b, 0, 2);
            oggpack_write(&w.b, 0, 8);
            oggpack_write(&w.b, 0, 8);  // floor 0
            oggpack_write(&w.b, 0, 8);  // residue 0
        }
        oggpack_write(&w.b, static_cast<uint32_t>(modes.size() - 1), 6);
        for (size_t i = 0; i < modes.size(); ++i) {
            oggpack_write(&w.b, static_cast<uint32_t>(modes[i]), 1);
            oggpack_write(&w.b, 0, 16);
            oggpack_write(&w.b, 0, 16);
            oggpack_write(&w.b, static_cast<uint32_t>(i + 1 == modes.size() ? mode_mapping : 0), 8);
        }
        oggpack_write(&w.b, 1, 1);
        return {w.bytes(), false, false, 0, 2};
    }
};

// An audio packet of the minimal setup: mode, block flags, and per channel a floor at level y
// (or unused when y < 0).
inline Packet audio_packet(int mode, int modebits, bool long_block, int lw, int nw,
                           const std::vector<int>& y, int64_t granulepos = -1, bool eos = false,
                           int64_t packetno = 3) {
    Writer w;
    oggpack_write(&w.b, 0, 1);
    oggpack_write(&w.b, static_cast<uint32_t>(mode), modebits);
    if (long_block) {
        oggpack_write(&w.b, static_cast<uint32_t>(lw), 1);
        oggpack_write(&w.b, static_cast<uint32_t>(nw), 1);
    }
    for (int level : y) {
        oggpack_write(&w.b, level >= 0 ? 1 : 0, 1);
        if (level >= 0) {
            oggpack_write(&w.b, static_cast<uint32_t>(level), 7);
            oggpack_write(&w.b, static_cast<uint32_t>(level), 7);
        }
    }
    return {w.bytes(), false, eos, granulepos, packetno};
}

}  // namespace vorbis_test
