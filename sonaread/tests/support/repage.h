// Fixtures re-paged from real files with the suite's own Ogg writer: the packets of a file laid
// out on pages in a chosen way and links put one after another; and a description of any such
// stream read back from its bytes (pages, links, and where decoding from each packet starts),
// from which the tests derive the positions that seeks must tell.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/reader_util.h"
#include "tests/support/vorbis_test_util.h"

namespace reader_test {

// How the packets of one link go onto pages. By default the identification header has the first
// page, the comment and setup headers the second, and the audio pages of the writer's own size
// (4096-byte bodies) follow, the last flagged end of stream.
struct PageLayout {
    bool split_setup = false;      // the setup header continues onto a page of its own
    int audio_on_header_page = 0;  // audio packets on the page that completes the headers
    bool one_audio_page = false;   // every audio packet on one page, which ends the stream
    int64_t cut = 0;               // samples cut from the end (the last granule lowered)
};

// The sample position at which decoding from each packet starts delivering: the first audio
// packet only primes the decoder, each later one adds a quarter of its own and of its
// predecessor's block size. Header packets (before the first audio packet) stand at 0.
inline std::vector<int64_t> packet_starts(std::vector<vorbis_test::Packet>& packets) {
    std::vector<int64_t> starts(packets.size(), 0);
    vorbis_test::Info vi;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    bool headers = packets.size() >= 3;
    for (size_t i = 0; headers && i < 3; ++i) {
        ogg_packet op = packets[i].view();
        headers = vorbis_synthesis_headerin(&vi.vi, &vc, &op) == 0;
    }
    if (headers) {
        int64_t at = 0;
        int last = 0;
        for (size_t i = 3; i < packets.size(); ++i) {
            ogg_packet op = packets[i].view();
            const int b = vorbis_packet_blocksize(&vi.vi, &op);
            if (b < 0) continue;
            if (last) at += (last + b) / 4;
            starts[i] = at;
            last = b;
        }
    }
    vorbis_comment_clear(&vc);
    return starts;
}

// Appends page og as two pages, the first holding its first `segments` lacing values and the
// second, flagged as continued, the rest with og's granule position. The packets that end on the
// first part are headers (granule position 0). The writer itself never closes a page before four
// packets have ended on it.
inline void append_split(std::vector<uint8_t>& out, const ogg_page& og, size_t segments) {
    const uint8_t* lacing = og.header + 27;
    const size_t all = og.header[26];
    size_t first_body = 0;
    bool ends = false;
    for (size_t i = 0; i < segments; ++i) {
        first_body += lacing[i];
        ends |= lacing[i] < 255;
    }
    auto part = [&](size_t from, size_t to, const uint8_t* body, size_t body_len, int64_t granule,
                    uint8_t flags, uint32_t pageno) {
        std::vector<uint8_t> page(og.header, og.header + 27);
        page[5] = flags;
        for (int i = 0; i < 8; ++i) page[6 + i] = static_cast<uint8_t>(granule >> (8 * i));
        for (int i = 0; i < 4; ++i) page[18 + i] = static_cast<uint8_t>(pageno >> (8 * i));
        page[26] = static_cast<uint8_t>(to - from);
        page.insert(page.end(), lacing + from, lacing + to);
        page.insert(page.end(), body, body + body_len);
        ogg_page view{page.data(), static_cast<int32_t>(27 + to - from),
                      page.data() + 27 + (to - from), static_cast<int32_t>(body_len)};
        ogg_page_checksum_set(&view);
        out.insert(out.end(), page.begin(), page.end());
    };
    const auto pageno = static_cast<uint32_t>(ogg_page_pageno(&og));
    part(0, segments, og.body, first_body, ends ? 0 : -1, og.header[5] & 0x01, pageno);
    part(segments, all, og.body + first_body, static_cast<size_t>(og.body_len) - first_body,
         ogg_page_granulepos(&og), static_cast<uint8_t>((og.header[5] & 0x04) | 0x01), pageno + 1);
}

// The packets of a sound-theme-freedesktop file re-paged as layout says, with its serial.
inline std::vector<uint8_t> repage(const std::string& name, int32_t serial,
                                   const PageLayout& layout) {
    auto packets = vorbis_test::packets_of_file("/usr/share/sounds/freedesktop/stereo/" + name);
    if (packets.size() < 5) return {};
    const std::vector<int64_t> starts = packet_starts(packets);
    std::vector<uint8_t> out;
    ogg_stream os;
    ogg_stream_init(&os, serial);
    ogg_page og;
    auto emit = [&out, &og] {
        out.insert(out.end(), og.header, og.header + og.header_len);
        out.insert(out.end(), og.body, og.body + og.body_len);
    };
    constexpr int kWhole = 1 << 20;  // a fill no page reaches (pages end at 255 segments)
    const size_t first_audio = 3 + static_cast<size_t>(layout.audio_on_header_page);
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet op = packets[i].view();
        op.bos = i == 0;
        op.eos = i + 1 == packets.size();
        op.packetno = static_cast<int64_t>(i);
        // A packet's granule position: where the samples it completes end; the last one's
        // is the file's own (the end trimmed), lowered by the cut.
        op.granulepos = op.eos ? packets.back().granulepos - layout.cut : starts[i];
        ogg_stream_packetin(&os, &op);
        if (i == 0) {
            while (ogg_stream_flush(&os, &og)) emit();
        } else if (i + 1 == first_audio) {
            if (layout.split_setup && ogg_stream_flush_fill(&os, &og, kWhole)) {
                // Within the setup header, as the pages of the sound theme's files are split.
                append_split(out, og,
                             packets[1].data.size() / 255 + 1 + packets[2].data.size() / 255 / 2);
                ++os.pageno;
            }
            while (ogg_stream_flush_fill(&os, &og, kWhole)) emit();
        } else if (i >= first_audio && !layout.one_audio_page) {
            while (ogg_stream_pageout(&os, &og)) emit();
        }
    }
    while (ogg_stream_flush_fill(&os, &og, kWhole)) emit();
    ogg_stream_clear(&os);
    return out;
}

// The links of a fixture, one sound file each, their serials counted from 0x5eed0000.
struct LinkOf {
    const char* file;
    PageLayout layout;
};

struct EdgeFixture {
    const char* name;
    std::vector<LinkOf> links;
};

// Streams whose links have unusual edges: a setup header continued onto a page of its own, a
// single audio page that ends the stream with its end trimmed, audio packets on the page that
// completes the headers, a chain whose first link holds an odd number of samples, and a link of
// one audio page between two others.
inline const std::vector<EdgeFixture>& edge_fixtures() {
    static const std::vector<EdgeFixture> fixtures = {
        {"continued_setup", {{"camera-shutter.oga", {.split_setup = true}}}},
        {"one_trimmed_page", {{"audio-volume-change.oga", {.one_audio_page = true}}}},
        {"audio_on_header_page",
         {{"device-added.oga", {.split_setup = true, .audio_on_header_page = 6}}}},
        // 6151 samples, then a link of one end-trimmed audio page.
        {"odd_first_link",
         {{"bell.oga", {}}, {"audio-volume-change.oga", {.one_audio_page = true}}}},
        {"one_page_link",
         {{"dialog-warning.oga", {.split_setup = true}},
          {"dialog-information.oga", {.one_audio_page = true, .cut = 1}},
          {"power-plug.oga", {.audio_on_header_page = 4}}}},
    };
    return fixtures;
}

// The bytes of a fixture; empty when a sound file is missing.
inline std::vector<uint8_t> edge_fixture_bytes(const EdgeFixture& fixture) {
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k < fixture.links.size(); ++k) {
        const LinkOf& l = fixture.links[k];
        const auto link = repage(l.file, 0x5eed0000 + static_cast<int32_t>(k), l.layout);
        if (link.empty()) return {};
        bytes.insert(bytes.end(), link.begin(), link.end());
    }
    return bytes;
}

// A stream read back from its bytes.
struct Described {
    struct Page {
        int64_t pos;
        int link;
        int64_t granule;
        bool eos;
        int64_t first_start;  // where decoding from the first packet that begins on it starts
                              // (absolute); -1 when none begins on it
    };
    struct Link {
        int32_t serial;
        int64_t begin = 0;                  // byte where it starts
        int64_t data_offset = 0;            // byte just after the page that completes its headers
        int64_t start = 0;                  // absolute sample position of its first sample
        int64_t length = 0;                 // its last granule position (the fixtures start at 0)
        bool audio_on_header_page = false;  // an audio packet begins before data_offset
    };
    std::vector<Page> pages;
    std::vector<Link> links;
    int64_t total = 0;

    // The link holding sample position p (a link's end belongs to the next one).
    int link_of(int64_t p) const {
        int k = static_cast<int>(links.size()) - 1;
        while (k > 0 && p < links[static_cast<size_t>(k)].start) --k;
        return k;
    }
    int64_t end_of(int k) const {
        return links[static_cast<size_t>(k)].start + links[static_cast<size_t>(k)].length;
    }
};

inline Described describe(const std::vector<uint8_t>& bytes) {
    Described d;
    // Packets per link, each with the page it begins on.
    struct Stream {
        std::vector<std::vector<uint8_t>> packets;
        std::vector<size_t> begins_on;
        bool open = false;  // the last packet has not ended yet
    };
    std::vector<Stream> streams;
    for (size_t at : page_starts(bytes)) {
        const uint8_t* h = bytes.data() + at;
        int32_t serial = 0;
        int64_t granule = 0;
        for (int i = 0; i < 4; ++i) serial |= static_cast<int32_t>(h[14 + i]) << (8 * i);
        for (int i = 0; i < 8; ++i) granule |= static_cast<int64_t>(h[6 + i]) << (8 * i);
        auto it = std::find_if(d.links.begin(), d.links.end(),
                               [&](const Described::Link& l) { return l.serial == serial; });
        if (it == d.links.end()) {
            d.links.push_back({serial});
            d.links.back().begin = static_cast<int64_t>(at);
            streams.emplace_back();
            it = d.links.end() - 1;
        }
        const int link = static_cast<int>(it - d.links.begin());
        Stream& s = streams[static_cast<size_t>(link)];
        const size_t segments = h[26];
        const uint8_t* body = h + 27 + segments;
        for (size_t i = 0; i < segments; ++i) {
            if (!s.open) {
                s.packets.emplace_back();
                s.begins_on.push_back(d.pages.size());
            }
            s.packets.back().insert(s.packets.back().end(), body, body + h[27 + i]);
            body += h[27 + i];
            s.open = h[27 + i] == 255;
        }
        if (s.packets.size() >= 3 && !it->data_offset && !(s.packets.size() == 3 && s.open))
            it->data_offset = static_cast<int64_t>(at + 27 + segments) +
                              static_cast<int64_t>(body - (h + 27 + segments));
        it->length = granule;
        d.pages.push_back({static_cast<int64_t>(at), link, granule, (h[5] & 4) != 0, -1});
    }
    for (size_t k = 0; k < d.links.size(); ++k) {
        if (k) d.links[k].start = d.end_of(static_cast<int>(k) - 1);
        Stream& s = streams[k];
        std::vector<vorbis_test::Packet> packets;
        for (auto& p : s.packets) packets.push_back({p});
        if (!packets.empty()) packets[0].bos = true;
        const std::vector<int64_t> starts = packet_starts(packets);
        for (size_t i = s.packets.size(); i-- > 0;) {
            auto& page = d.pages[s.begins_on[i]];
            page.first_start = d.links[k].start + std::min(starts[i], d.links[k].length);
            if (i >= 3 && page.pos < d.links[k].data_offset) d.links[k].audio_on_header_page = true;
        }
    }
    d.total = d.links.empty() ? 0 : d.end_of(static_cast<int>(d.links.size()) - 1);
    return d;
}

}  // namespace reader_test
