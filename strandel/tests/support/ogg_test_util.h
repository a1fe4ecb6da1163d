// Test helpers for Ogg framing: a bit-serial CRC, hand-built pages, packet collection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "strandel.h"

namespace ogg_test {

// CRC of the page format computed one bit at a time, independent of the library's tables.
inline uint32_t crc_bitwise(const std::vector<uint8_t>& bytes) {
    uint32_t r = 0;
    for (uint8_t b : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = ((b >> bit) & 1) != 0;
            const bool top = (r & 0x80000000u) != 0;
            r <<= 1;
            if (in != top) r ^= 0x04C11DB7u;
        }
    }
    return r;
}

struct PageSpec {
    int flags = 0;
    int64_t granule = 0;
    uint32_t serial = 1;
    uint32_t sequence = 0;
    std::vector<uint8_t> lacing;
    std::vector<uint8_t> body;  // empty: filled with a pattern to the lacing sum
};

// A page as bytes with a correct checksum.
inline std::vector<uint8_t> make_page(const PageSpec& s) {
    std::vector<uint8_t> p = {'O', 'g', 'g', 'S', 0, static_cast<uint8_t>(s.flags)};
    for (int i = 0; i < 8; ++i)
        p.push_back(static_cast<uint8_t>(static_cast<uint64_t>(s.granule) >> (8 * i)));
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(s.serial >> (8 * i)));
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(s.sequence >> (8 * i)));
    for (int i = 0; i < 4; ++i) p.push_back(0);
    p.push_back(static_cast<uint8_t>(s.lacing.size()));
    p.insert(p.end(), s.lacing.begin(), s.lacing.end());
    size_t body = 0;
    for (uint8_t l : s.lacing) body += l;
    if (s.body.empty()) {
        for (size_t i = 0; i < body; ++i) p.push_back(static_cast<uint8_t>(i * 7 + s.sequence));
    } else {
        p.insert(p.end(), s.body.begin(), s.body.end());
    }
    const uint32_t crc = crc_bitwise(p);
    for (int i = 0; i < 4; ++i) p[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return p;
}

// An ogg_page view over a byte vector holding one page.
inline ogg_page view(std::vector<uint8_t>& bytes) {
    ogg_page og;
    og.header = bytes.data();
    og.header_len = 27 + bytes[26];
    og.body = bytes.data() + og.header_len;
    og.body_len = static_cast<int32_t>(bytes.size()) - og.header_len;
    return og;
}

inline std::vector<uint8_t> page_bytes(const ogg_page& og) {
    std::vector<uint8_t> v(og.header, og.header + og.header_len);
    v.insert(v.end(), og.body, og.body + og.body_len);
    return v;
}

struct Packet {
    std::vector<uint8_t> data;
    bool bos = false;
    bool eos = false;
    int64_t granulepos = -1;
    int64_t packetno = 0;
    bool operator==(const Packet&) const = default;
};

}  // namespace ogg_test
