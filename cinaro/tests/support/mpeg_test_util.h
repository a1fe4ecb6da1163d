// Test helpers for the player's plumbing: a small MPEG-1 system stream multiplexer that records
// what each stream must receive, a bare video writer, data-stream sources (seekable memory and a
// stream that cannot seek), MPEG audio made by Debian's encoders, and queue readers.
#pragma once

#include <SDL_rwops.h>
#include <lame/lame.h>
#include <twolame.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MPEGstream.h"
#include "MPEGsystem.h"
#include "suite/test_support.h"

namespace mpeg_test {

using Bytes = std::vector<uint8_t>;

inline void put_start(Bytes& out, uint8_t code) {
    out.insert(out.end(), {0, 0, 1, code});
}

// Five bytes of a 33-bit 90 kHz clock with a 4-bit prefix and the three marker bits.
inline void put_clock(Bytes& out, uint8_t prefix, uint64_t ticks) {
    out.push_back(static_cast<uint8_t>(prefix << 4 | ((ticks >> 30) & 7) << 1 | 1));
    out.push_back(static_cast<uint8_t>(ticks >> 22));
    out.push_back(static_cast<uint8_t>(((ticks >> 15) & 0x7F) << 1 | 1));
    out.push_back(static_cast<uint8_t>(ticks >> 7));
    out.push_back(static_cast<uint8_t>((ticks & 0x7F) << 1 | 1));
}

// Bytes that never contain a start code prefix or an audio sync byte.
inline Bytes payload(suite::test::Rng& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng.range(0x10, 0xF0));
    return b;
}

struct PacketOptions {
    int64_t pts = -1;  // 90 kHz ticks; -1: no time stamps
    int64_t dts = -1;  // with pts only
    int stuffing = 0;  // 0xFF bytes before the other fields
    bool buffer_size = false;
};

// An MPEG-1 system stream under construction, with the bytes and packet times each stream
// must end up with.
struct Mux {
    Bytes bytes;
    std::map<uint8_t, Bytes> expected;
    std::map<uint8_t, std::vector<double>> times;
    double clock = 0;

    void pack(uint64_t scr, uint32_t mux_rate = 3528) {
        put_start(bytes, 0xBA);
        put_clock(bytes, 0x2, scr);
        bytes.push_back(static_cast<uint8_t>(0x80 | ((mux_rate >> 15) & 0x7F)));
        bytes.push_back(static_cast<uint8_t>(mux_rate >> 7));
        bytes.push_back(static_cast<uint8_t>((mux_rate & 0x7F) << 1 | 1));
        clock = static_cast<double>(scr) / 90000.0;
    }

    void system_header(const std::vector<uint8_t>& ids, uint32_t rate_bound = 3528) {
        put_start(bytes, 0xBB);
        const size_t length = 6 + 3 * ids.size();
        bytes.push_back(static_cast<uint8_t>(length >> 8));
        bytes.push_back(static_cast<uint8_t>(length));
        bytes.push_back(static_cast<uint8_t>(0x80 | ((rate_bound >> 15) & 0x7F)));
        bytes.push_back(static_cast<uint8_t>(rate_bound >> 7));
        bytes.push_back(static_cast<uint8_t>((rate_bound & 0x7F) << 1 | 1));
        bytes.push_back(0x04);  // audio bound 1, fixed 0, CSPS 0
        bytes.push_back(0xE1);  // locks, marker, video bound 1
        bytes.push_back(0xFF);  // reserved
        for (uint8_t id : ids) bytes.insert(bytes.end(), {id, 0xE0, 0x2E});
    }

    // A packet whose data a queue receives when to_stream is set.
    void packet(uint8_t id, const Bytes& data, const PacketOptions& o = {}, bool to_stream = true) {
        Bytes head(static_cast<size_t>(o.stuffing), 0xFF);
        if (o.buffer_size) head.insert(head.end(), {0x60, 0x2E});
        if (o.pts >= 0 && o.dts >= 0) {
            put_clock(head, 0x3, static_cast<uint64_t>(o.pts));
            put_clock(head, 0x1, static_cast<uint64_t>(o.dts));
        } else if (o.pts >= 0) {
            put_clock(head, 0x2, static_cast<uint64_t>(o.pts));
        } else {
            head.push_back(0x0F);
        }
        const size_t length = head.size() + data.size();
        put_start(bytes, id);
        bytes.push_back(static_cast<uint8_t>(length >> 8));
        bytes.push_back(static_cast<uint8_t>(length));
        bytes.insert(bytes.end(), head.begin(), head.end());
        bytes.insert(bytes.end(), data.begin(), data.end());
        if (to_stream) {
            auto& e = expected[id];
            e.insert(e.end(), data.begin(), data.end());
            times[id].push_back(o.pts >= 0 ? static_cast<double>(o.pts) / 90000.0 : clock);
        }
    }

    // The end code, which the demultiplexer hands to the video stream.
    void end_code() {
        put_start(bytes, 0xB9);
        auto& e = expected[0xE0];
        e.insert(e.end(), {0, 0, 1, 0xB9});
    }
};

// Bare MPEG-1 video made of headers and slices of filler bytes.
struct VideoSpec {
    int rate_code = 3;
    int groups = 2;
    int pictures_per_group = 3;
    int slices = 2;
    size_t slice_bytes = 40;
    std::vector<int> group_seconds;  // time code of each group; default 0, 1, 2, ...
};

struct Video {
    Bytes bytes;
    std::vector<size_t> pictures;  // offsets of the picture start codes
};

inline void put_group(Bytes& out, int total_seconds) {
    const int h = total_seconds / 3600, m = total_seconds / 60 % 60, s = total_seconds % 60;
    // drop flag, hours (5), minutes (6), marker, seconds (6), pictures (6), closed, broken
    const uint32_t code =
        uint32_t(h) << 26 | uint32_t(m) << 20 | 1u << 19 | uint32_t(s) << 13 | 1u << 6 | 1u << 5;
    put_start(out, 0xB8);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(code >> shift));
}

inline Video bare_video(const VideoSpec& spec) {
    Video v;
    put_start(v.bytes, 0xB3);
    v.bytes.insert(v.bytes.end(), {0x16, 0x00, 0xF0, static_cast<uint8_t>(0x10 | spec.rate_code),
                                   0x0F, 0xFF, 0xE0, 0x40});
    for (int g = 0; g < spec.groups; ++g) {
        put_group(v.bytes,
                  g < static_cast<int>(spec.group_seconds.size()) ? spec.group_seconds[g] : g);
        for (int p = 0; p < spec.pictures_per_group; ++p) {
            v.pictures.push_back(v.bytes.size());
            put_start(v.bytes, 0x00);
            v.bytes.insert(v.bytes.end(), {0x00, 0x4F, 0x7F, 0xF8});
            for (int s = 1; s <= spec.slices; ++s) {
                put_start(v.bytes, static_cast<uint8_t>(s));
                for (size_t i = 0; i < spec.slice_bytes; ++i) {
                    v.bytes.push_back(static_cast<uint8_t>(0x11 + (i * 7 + s) % 0xD0));
                }
            }
        }
    }
    put_start(v.bytes, 0xB7);
    return v;
}

// A seekable memory data stream over bytes that the source keeps.
class MemorySource {
  public:
    explicit MemorySource(Bytes b) : bytes_(std::move(b)) {
        rw_ = SDL_RWFromConstMem(bytes_.data(), static_cast<int>(bytes_.size()));
    }
    ~MemorySource() {
        if (rw_) SDL_RWclose(rw_);
    }
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;
    SDL_RWops* rw() const { return rw_; }
    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_;
    SDL_RWops* rw_;
};

// A data stream that reads like a pipe: every seek fails with ESPIPE.
class PipeSource {
  public:
    explicit PipeSource(Bytes b) : bytes_(std::move(b)) {
        rw_ = SDL_AllocRW();
        rw_->hidden.unknown.data1 = this;
        rw_->size = [](SDL_RWops*) -> Sint64 { return -1; };
        rw_->seek = [](SDL_RWops*, Sint64, int) -> Sint64 {
            errno = ESPIPE;
            return -1;
        };
        rw_->read = [](SDL_RWops* rw, void* to, size_t size, size_t count) -> size_t {
            auto* self = static_cast<PipeSource*>(rw->hidden.unknown.data1);
            const size_t n = std::min(size * count, self->bytes_.size() - self->at_);
            std::memcpy(to, self->bytes_.data() + self->at_, n);
            self->at_ += n;
            return size ? n / size : 0;
        };
        rw_->write = [](SDL_RWops*, const void*, size_t, size_t) -> size_t { return 0; };
        rw_->close = [](SDL_RWops* rw) -> int {
            SDL_FreeRW(rw);
            return 0;
        };
    }
    ~PipeSource() { SDL_RWclose(rw_); }
    PipeSource(const PipeSource&) = delete;
    PipeSource& operator=(const PipeSource&) = delete;
    SDL_RWops* rw() const { return rw_; }

  private:
    Bytes bytes_;
    size_t at_ = 0;
    SDL_RWops* rw_;
};

struct Packet {
    Bytes bytes;
    double time;
};

// Every packet of a queue up to its end, without reading the bytes (position stays).
inline std::vector<Packet> packets(MPEGstream* s) {
    std::vector<Packet> out;
    while (s->next_packet(true, true)) {
        MPEGstream_marker* m = s->new_marker(0);
        if (!m) break;
        out.push_back({Bytes(m->cursor, m->limit), m->node->timestamp});
        s->delete_marker(m);
    }
    return out;
}

inline Bytes joined(const std::vector<Packet>& ps) {
    Bytes b;
    for (const auto& p : ps) b.insert(b.end(), p.bytes.begin(), p.bytes.end());
    return b;
}

// The whole stream read through copy_data in pieces of the given size, from its first packet.
inline Bytes read_stream(MPEGstream* s, int piece = 1000) {
    Bytes out;
    if (!s->next_packet(true, true)) return out;
    Bytes buf(static_cast<size_t>(piece));
    for (;;) {
        const int n = s->copy_data(buf.data(), piece, false);
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        if (n < piece) return out;
    }
}

inline std::vector<int16_t> tone(int rate, int channels, int samples) {
    std::vector<int16_t> pcm(static_cast<size_t>(samples * channels));
    for (int i = 0; i < samples; ++i) {
        for (int c = 0; c < channels; ++c) {
            pcm[static_cast<size_t>(i * channels + c)] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * (440.0 + 110 * c) * i / rate));
        }
    }
    return pcm;
}

// Layer II audio from twolame of interleaved pcm (joint: joint stereo for two channels).
inline Bytes encode_layer2_pcm(int rate, int channels, int kbps, const std::vector<int16_t>& pcm,
                               bool joint = false) {
    twolame_options* o = twolame_init();
    twolame_set_num_channels(o, channels);
    twolame_set_mode(o, channels == 1 ? TWOLAME_MONO
                        : joint       ? TWOLAME_JOINT_STEREO
                                      : TWOLAME_STEREO);
    twolame_set_in_samplerate(o, rate);
    twolame_set_out_samplerate(o, rate);
    twolame_set_bitrate(o, kbps);
    Bytes out;
    const int samples = static_cast<int>(pcm.size()) / channels;
    if (twolame_init_params(o) == 0) {
        Bytes buf(static_cast<size_t>(samples) * 2 + 16384);
        int n = twolame_encode_buffer_interleaved(o, pcm.data(), samples, buf.data(),
                                                  static_cast<int>(buf.size()));
        if (n >= 0) {
            const int m = twolame_encode_flush(o, buf.data() + n, static_cast<int>(buf.size()) - n);
            if (m >= 0) out.assign(buf.begin(), buf.begin() + n + m);
        }
    }
    twolame_close(&o);
    return out;
}

// Layer II audio from twolame: a tone per channel.
inline Bytes encode_layer2(int rate, int channels, int kbps, int samples) {
    return encode_layer2_pcm(rate, channels, kbps, tone(rate, channels, samples));
}

// Layer III audio from LAME of interleaved pcm, constant bitrate, without a tag frame (joint:
// joint stereo for two channels, else plain stereo).
inline Bytes encode_layer3_pcm(int rate, int channels, int kbps, const std::vector<int16_t>& pcm,
                               bool joint = true) {
    lame_t g = lame_init();
    lame_set_in_samplerate(g, rate);
    lame_set_out_samplerate(g, rate);
    lame_set_num_channels(g, channels);
    lame_set_mode(g, channels == 1 ? MONO : joint ? JOINT_STEREO : STEREO);
    lame_set_brate(g, kbps);
    lame_set_bWriteVbrTag(g, 0);
    Bytes out;
    const int samples = static_cast<int>(pcm.size()) / channels;
    if (lame_init_params(g) == 0) {
        Bytes buf(static_cast<size_t>(samples) * 2 + 16384);
        const int n = channels == 1 ? lame_encode_buffer(g, pcm.data(), pcm.data(), samples,
                                                         buf.data(), static_cast<int>(buf.size()))
                                    : lame_encode_buffer_interleaved(
                                          g, const_cast<short*>(pcm.data()), samples, buf.data(),
                                          static_cast<int>(buf.size()));
        if (n >= 0) {
            const int m = lame_encode_flush(g, buf.data() + n, static_cast<int>(buf.size()) - n);
            if (m >= 0) out.assign(buf.begin(), buf.begin() + n + m);
        }
    }
    lame_close(g);
    return out;
}

// Layer III audio from LAME: a tone per channel.
inline Bytes encode_layer3(int rate, int channels, int kbps, int samples) {
    return encode_layer3_pcm(rate, channels, kbps, tone(rate, channels, samples));
}

}  // namespace mpeg_test
