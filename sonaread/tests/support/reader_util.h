// Test helpers for the file reader: sources in memory (seekable or not, with failures on demand),
// Ogg streams built from packets, and small synthetic Vorbis links.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sonaread.h"
#include "tests/support/header_builder.h"
#include "tests/support/ogg_fixup.h"

namespace reader_test {

using vorbis_test::Packet;

struct MemSource {
    std::vector<uint8_t> data;
    size_t pos = 0;
    int reads = 0;
    int closes = 0;
    long fail_after = -1;     // bytes after which reads fail (-1: never)
    int fail_from_read = -1;  // the count of reads from which on reads fail (-1: never)
    int failures_left = -1;   // failing reads before the source gives the end instead (-1: all)
    bool fail_with_errno = false;

    static size_t read(void* buffer, size_t size, size_t count, void* source) {
        auto* s = static_cast<MemSource*>(source);
        s->reads++;
        size_t want = size * count;
        if ((s->fail_after >= 0 && s->pos + want > static_cast<size_t>(s->fail_after)) ||
            (s->fail_from_read >= 0 && s->reads >= s->fail_from_read)) {
            if (s->failures_left == 0) return 0;
            if (s->failures_left > 0) --s->failures_left;
            if (s->fail_with_errno) {
                errno = EIO;
                return 0;
            }
            return static_cast<size_t>(-1);
        }
        want = std::min(want, s->data.size() - std::min(s->pos, s->data.size()));
        if (want) std::memcpy(buffer, s->data.data() + s->pos, want);
        s->pos += want;
        return want;
    }
    static int seek(void* source, int64_t offset, int whence) {
        auto* s = static_cast<MemSource*>(source);
        int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<int64_t>(s->pos)
                                            : static_cast<int64_t>(s->data.size());
        const int64_t target = base + offset;
        if (target < 0) return -1;
        s->pos = static_cast<size_t>(target);
        return 0;
    }
    static int close(void* source) {
        static_cast<MemSource*>(source)->closes++;
        return 0;
    }
    static int64_t tell(void* source) {
        return static_cast<int64_t>(static_cast<MemSource*>(source)->pos);
    }
    static ov_callbacks callbacks(bool seekable) {
        return {read, seekable ? seek : nullptr, close, seekable ? tell : nullptr};
    }
};

// Pages of one logical stream: the first packet alone on the first page, the next two on a
// page of their own (or one page each when split), then the rest in pages of at most per_page
// packets (0: the library's own page closing), the last flagged end of stream.
inline std::vector<uint8_t> make_stream(int32_t serial, std::vector<Packet> packets,
                                        int per_page = 0, bool split = false) {
    std::vector<uint8_t> out;
    ogg_stream os;
    ogg_stream_init(&os, serial);
    auto emit = [&out](const ogg_page& og) {
        out.insert(out.end(), og.header, og.header + og.header_len);
        out.insert(out.end(), og.body, og.body + og.body_len);
    };
    ogg_page og;
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet op = packets[i].view();
        op.bos = i == 0;
        op.eos = i + 1 == packets.size();
        op.packetno = static_cast<int64_t>(i);
        if (i < 3) op.granulepos = 0;
        ogg_stream_packetin(&os, &op);
        const bool flush = i == 0 || i == 2 || (split && i == 1) ||
                           (per_page > 0 && i >= 3 && (i - 2) % static_cast<size_t>(per_page) == 0);
        if (flush) {
            while (ogg_stream_flush(&os, &og)) emit(og);
        } else {
            while (ogg_stream_pageout(&os, &og)) emit(og);
        }
    }
    while (ogg_stream_flush(&os, &og)) emit(og);
    ogg_stream_clear(&os);
    return out;
}

// The headers of the minimal setup (stereo, 256/2048 blocks).
inline std::vector<Packet> minimal_headers(int channels = 2) {
    vorbis_test::IdHeader id;
    id.channels = channels;
    id.e0 = 8;
    id.e1 = 11;
    vorbis_test::SetupHeader setup;
    setup.channels = channels;
    return {id.build(), vorbis_test::CommentHeader{}.build(), setup.build()};
}

// A small link: the minimal headers and `packets` short-block audio packets (128 samples each
// after the first), granule positions counted from `first`.
inline std::vector<uint8_t> tiny_link(int32_t serial, int packets = 4, int64_t first = 0,
                                      int per_page = 0) {
    std::vector<Packet> p = minimal_headers();
    int64_t granule = first;
    for (int i = 0; i < packets; ++i) {
        if (i) granule += 128;
        p.push_back(vorbis_test::audio_packet(0, 1, false, 0, 0, {20, 30}, granule, false, 3 + i));
    }
    return make_stream(serial, p, per_page);
}

// Positions where the pages of a buffer begin.
inline std::vector<size_t> page_starts(const std::vector<uint8_t>& data) {
    std::vector<size_t> starts;
    size_t at = 0;
    while (at + 27 <= data.size() && std::memcmp(data.data() + at, "OggS", 4) == 0) {
        starts.push_back(at);
        const size_t segments = data[at + 26];
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += data[at + 27 + i];
        at += 27 + segments + body;
    }
    return starts;
}

// Rewrites the serial number of every page (and its checksum).
inline void set_serial(std::vector<uint8_t>& data, uint32_t serial) {
    for (size_t at : page_starts(data)) {
        for (size_t i = 0; i < 4; ++i) data[at + 14 + i] = static_cast<uint8_t>(serial >> (8 * i));
    }
    vorbis_test::fix_page_checksums(data);
}

// An ov_file released on scope exit.
struct File {
    ov_file vf;
    File() { std::memset(&vf, 0, sizeof(vf)); }
    ~File() { ov_clear(&vf); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

}  // namespace reader_test
