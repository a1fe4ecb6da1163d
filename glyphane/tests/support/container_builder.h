// Test-side writers of compressed and Mac-wrapped fonts: an LZW coder with the code-group
// packing of the compress program, resource forks with chosen resources, and MacBinary,
// AppleSingle and AppleDouble wrappers around a fork.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace glyphane_test::containers {

inline void be16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
inline void be32(std::vector<uint8_t>& v, uint32_t x) {
    be16(v, x >> 16);
    be16(v, x & 0xFFFF);
}

// Codes packed least significant bit first in groups of eight codes (num_bits bytes); a width
// change starts a new group, as the decoder expects.
class CodeWriter {
  public:
    explicit CodeWriter(std::vector<uint8_t>* out) : out_(out) {}
    void put(uint32_t code, uint32_t bits) {
        if (bits != bits_) flush_group(true);
        bits_ = bits;
        for (uint32_t i = 0; i < bits; ++i, ++pos_)
            if (code & (1u << i)) group_[pos_ / 8] |= uint8_t(1u << (pos_ % 8));
        if (++codes_ == 8) flush_group(false);
    }
    // A partial group: padded to its full size when a new group follows, else cut to its bits.
    void flush_group(bool pad) {
        if (codes_ == 0) return;
        const size_t n = pad ? bits_ : (pos_ + 7) / 8;
        out_->insert(out_->end(), group_, group_ + n);
        std::fill(group_, group_ + sizeof group_, 0);
        codes_ = 0;
        pos_ = 0;
    }
    uint32_t bits() const { return bits_; }

  private:
    std::vector<uint8_t>* out_;
    uint8_t group_[16] = {};
    uint32_t bits_ = 9;
    uint32_t pos_ = 0;
    int codes_ = 0;
};

// A .Z file of data coded with codes up to max_bits, without clear codes.
inline std::vector<uint8_t> lzw_compress(const std::vector<uint8_t>& data, uint32_t max_bits,
                                         bool block_mode) {
    std::vector<uint8_t> out = {0x1F, 0x9D, uint8_t(max_bits | (block_mode ? 0x80 : 0))};
    if (data.empty()) return out;
    CodeWriter w(&out);
    const uint32_t max_free = (1u << max_bits) - 256;
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
    uint32_t next = block_mode ? 257 : 256;  // the encoder's next entry
    // The decoder's width: it reads code j (from 0) when j - 1 entries follow the first free one.
    uint32_t bits = 9, free_bits = 9 < max_bits ? 256u : max_free + 1;
    const uint32_t first_free = block_mode ? 1 : 0;
    uint64_t j = 0;
    auto emit = [&](uint32_t code) {
        if (j >= 1) {
            const uint64_t free_ent = std::min<uint64_t>(first_free + j - 1, max_free);
            if (free_ent >= free_bits) {
                if (bits < max_bits) ++bits;
                free_bits = bits < max_bits ? (1u << bits) - 256 : max_free + 1;
            }
        }
        w.put(code, bits);
        ++j;
    };
    uint32_t cur = data[0];
    for (size_t i = 1; i < data.size(); ++i) {
        const auto key = std::make_pair(cur, data[i]);
        auto it = dict.find(key);
        if (it != dict.end()) {
            cur = it->second;
            continue;
        }
        emit(cur);
        if (next - 256 < max_free) dict[key] = next++;
        cur = data[i];
    }
    emit(cur);
    w.flush_group(false);
    return out;
}

// A .Z file of the given codes, all 9 bits wide.
inline std::vector<uint8_t> lzw_codes(const std::vector<uint32_t>& codes, uint8_t header) {
    std::vector<uint8_t> out = {0x1F, 0x9D, header};
    CodeWriter w(&out);
    for (uint32_t c : codes) w.put(c, 9);
    w.flush_group(false);
    return out;
}

struct Resource {
    uint32_t type;
    uint16_t id;
    std::vector<uint8_t> data;
};

// A resource fork holding the resources (a type's references in the order given).
inline std::vector<uint8_t> resource_fork(const std::vector<Resource>& resources) {
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets;
    for (const auto& r : resources) {
        offsets.push_back(uint32_t(data.size()));
        be32(data, uint32_t(r.data.size()));
        data.insert(data.end(), r.data.begin(), r.data.end());
    }
    std::vector<uint32_t> types;
    for (const auto& r : resources)
        if (std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);
    const uint32_t data_offset = 256;
    const uint32_t map_offset = data_offset + uint32_t(data.size());
    std::vector<uint8_t> type_list, refs;
    be16(type_list, uint32_t(types.size() - 1));
    const uint32_t refs_start = 2 + 8 * uint32_t(types.size());
    for (uint32_t t : types) {
        uint32_t n = 0;
        const uint32_t ref_offset = refs_start + uint32_t(refs.size());
        for (size_t i = 0; i < resources.size(); ++i) {
            if (resources[i].type != t) continue;
            be16(refs, resources[i].id);
            be16(refs, 0xFFFF);
            be32(refs, offsets[i]);  // attributes 0, data offset
            be32(refs, 0);
            ++n;
        }
        be32(type_list, t);
        be16(type_list, n - 1);
        be16(type_list, ref_offset);
    }
    std::vector<uint8_t> map;
    const uint32_t map_length = 28 + uint32_t(type_list.size() + refs.size());
    std::vector<uint8_t> header;
    be32(header, data_offset);
    be32(header, map_offset);
    be32(header, uint32_t(data.size()));
    be32(header, map_length);
    map = header;
    for (int i = 0; i < 8; ++i) map.push_back(0);
    be16(map, 28);          // type list offset
    be16(map, map_length);  // name list offset (none)
    map.insert(map.end(), type_list.begin(), type_list.end());
    map.insert(map.end(), refs.begin(), refs.end());

    std::vector<uint8_t> fork = header;
    fork.resize(data_offset, 0);
    fork.insert(fork.end(), data.begin(), data.end());
    fork.insert(fork.end(), map.begin(), map.end());
    return fork;
}

inline std::vector<uint8_t> macbinary(const std::vector<uint8_t>& data_fork,
                                      const std::vector<uint8_t>& fork, int name_length = 4) {
    std::vector<uint8_t> out(128, 0);
    out[1] = uint8_t(name_length);
    for (int i = 0; i < name_length && i < 63; ++i) out[size_t(2 + i)] = 'F';
    const uint32_t dlen = uint32_t(data_fork.size());
    for (int k = 0; k < 4; ++k) out[size_t(83 + k)] = uint8_t(dlen >> (24 - 8 * k));
    for (int k = 0; k < 4; ++k) out[size_t(87 + k)] = uint8_t(fork.size() >> (24 - 8 * k));
    out.insert(out.end(), data_fork.begin(), data_fork.end());
    out.resize(128 + (data_fork.size() + 127) / 128 * 128, 0);
    out.insert(out.end(), fork.begin(), fork.end());
    return out;
}

// An AppleSingle (double = false) or AppleDouble file whose second entry is the fork.
inline std::vector<uint8_t> apple_file(const std::vector<uint8_t>& fork, bool is_double) {
    std::vector<uint8_t> out;
    be32(out, is_double ? 0x00051607 : 0x00051600);
    be32(out, 0x00020000);
    out.resize(out.size() + 16, 0);
    be16(out, 2);
    const uint32_t start = 26 + 2 * 12;
    be32(out, 3);  // the real name entry first, empty
    be32(out, start);
    be32(out, 0);
    be32(out, 2);  // the resource fork
    be32(out, start);
    be32(out, uint32_t(fork.size()));
    out.insert(out.end(), fork.begin(), fork.end());
    return out;
}

// A 'POST' resource: length (counting the flags), flags with the segment type, the bytes.
inline std::vector<uint8_t> post_data(int type, const std::string& bytes) {
    std::vector<uint8_t> v;
    v.push_back(uint8_t(type));
    v.push_back(0);
    for (char c : bytes) v.push_back(uint8_t(c));
    return v;
}

}  // namespace glyphane_test::containers
