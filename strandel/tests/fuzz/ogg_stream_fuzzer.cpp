// Arbitrary bytes through the sync state in uneven pieces, every page into a stream state of
// its serial number, every packet out. Options taken from the input repair the page checksums
// first (so damaged headers reach the stream state), use pageseek and packetpeek, and pass the
// packets of the first stream through a writer and back, which must give them unchanged.
#include <algorithm>
#include <cstring>
#include <vector>

#include "strandel.h"
#include "suite/fuzz.h"

namespace {

constexpr int kMaxStreams = 4;

struct Packet {
    std::vector<unsigned char> bytes;
};

// Recomputes the checksum of every complete page that starts with the capture pattern.
void repair_checksums(std::vector<unsigned char>& v) {
    for (size_t at = 0; at + 27 <= v.size(); ++at) {
        unsigned char* h = v.data() + at;
        if (std::memcmp(h, "OggS", 4) != 0) continue;
        const size_t header = 27 + size_t{h[26]};
        if (at + header > v.size()) break;
        size_t body = 0;
        for (size_t i = 0; i < h[26]; ++i) body += h[27 + i];
        if (at + header + body > v.size()) continue;
        ogg_page og{h, static_cast<int32_t>(header), h + header, static_cast<int32_t>(body)};
        ogg_page_checksum_set(&og);
    }
}

// Takes every packet out of os, checking that a peek shows the packet that then comes out (a
// peek reports and consumes a gap just as packetout does).
void drain(ogg_stream* os, bool peek, std::vector<Packet>* kept) {
    for (;;) {
        ogg_packet seen{};
        const int p = peek ? ogg_stream_packetpeek(os, &seen) : 1;
        if (p < 0) continue;
        ogg_packet op;
        const int r = ogg_stream_packetout(os, &op);
        if (peek && (p != r || (r > 0 && (seen.packet != op.packet || seen.bytes != op.bytes ||
                                          seen.packetno != op.packetno))))
            __builtin_trap();
        if (r == 0) return;
        if (r < 0) continue;
        if (op.bytes > 0) {
            volatile unsigned char sink = op.packet[0] ^ op.packet[op.bytes - 1];
            (void)sink;
        }
        if (kept) kept->push_back({std::vector<unsigned char>(op.packet, op.packet + op.bytes)});
    }
}

// The packets through a writer, its pages straight back into a reader: they must match.
void round_trip(const std::vector<Packet>& packets, int serial, int fill) {
    ogg_stream out;
    ogg_stream in;
    if (ogg_stream_init(&out, serial) || ogg_stream_init(&in, serial)) __builtin_trap();
    std::vector<Packet> back;
    auto pages = [&](bool flush) {
        ogg_page og;
        while (flush ? ogg_stream_flush_fill(&out, &og, fill)
                     : ogg_stream_pageout_fill(&out, &og, fill)) {
            if (ogg_stream_pagein(&in, &og) != 0) __builtin_trap();
            drain(&in, false, &back);
        }
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet op{};
        op.packet = const_cast<unsigned char*>(packets[i].bytes.data());
        op.bytes = static_cast<int32_t>(packets[i].bytes.size());
        op.eos = i + 1 == packets.size();
        op.granulepos = static_cast<int64_t>(i);
        if (ogg_stream_packetin(&out, &op) != 0) __builtin_trap();
        pages(false);
    }
    pages(true);
    if (back.size() != packets.size()) __builtin_trap();
    for (size_t i = 0; i < back.size(); ++i) {
        if (back[i].bytes != packets[i].bytes) __builtin_trap();
    }
    ogg_stream_clear(&out);
    ogg_stream_clear(&in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t bits = 0;
    for (size_t i = 0; i < size; i += 101) bits = bits * 31 + data[i];
    const bool repair = bits & 1;
    const bool seek = bits & 2;
    const bool peek = bits & 4;
    const bool reset_at_eos = bits & 8;
    const bool trip = bits & 16;

    std::vector<unsigned char> input(data, data + size);
    if (repair) repair_checksums(input);

    ogg_sync oy;
    ogg_sync_init(&oy);
    ogg_stream streams[kMaxStreams]{};
    int stream_count = 0;
    std::vector<Packet> first_packets;
    size_t at = 0;
    size_t piece = 1;
    while (at < size) {
        const size_t n = std::min(size - at, piece);
        piece = piece * 3 + 1;
        char* buf = ogg_sync_buffer(&oy, static_cast<long>(n));
        if (!buf) break;
        std::memcpy(buf, input.data() + at, n);
        if (ogg_sync_wrote(&oy, static_cast<long>(n)) != 0) __builtin_trap();
        at += n;
        ogg_page og;
        for (;;) {
            if (seek) {
                const long r = ogg_sync_pageseek(&oy, &og);
                if (r == 0) break;
                if (r < 0) continue;
                if (r != og.header_len + og.body_len) __builtin_trap();
            } else {
                const int r = ogg_sync_pageout(&oy, &og);
                if (r == 0) break;
                if (r < 0) continue;
            }
            (void)ogg_page_packets(&og);
            const int serial = ogg_page_serialno(&og);
            int k = 0;
            while (k < stream_count && streams[k].serialno != serial) ++k;
            if (k == stream_count) {
                // Pages of streams past the last one are offered to the first, which refuses.
                if (stream_count == kMaxStreams)
                    k = 0;
                else
                    ogg_stream_init(&streams[stream_count++], serial);
            }
            ogg_stream* os = &streams[k];
            ogg_stream_pagein(os, &og);
            drain(os, peek, k == 0 && trip ? &first_packets : nullptr);
            if (reset_at_eos && ogg_page_eos(&og)) ogg_stream_reset(os);
        }
    }
    if (trip && stream_count > 0) {
        round_trip(first_packets, streams[0].serialno, static_cast<int>((bits >> 5) % 8192));
    }
    for (int k = 0; k < stream_count; ++k) ogg_stream_clear(&streams[k]);
    ogg_sync_clear(&oy);
    return 0;
}
