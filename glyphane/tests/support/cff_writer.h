// Writer of small bare CFF fonts for the tests: INDEXes, DICT operands and operators, and a whole
// font (names, Top DICT, strings, subroutines, charstrings, charset, encoding, Private DICTs and
// the Font DICTs and FDSelect of a CID-keyed font) laid out with 5-byte offsets.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace glyphane_test::cff {

using Bytes = std::vector<uint8_t>;

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes operator+(Bytes a, const Bytes& b) {
    a += b;
    return a;
}
inline Bytes str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
inline void put_be(Bytes& out, uint32_t v, int size) {
    for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An INDEX with the smallest offset size, or the given one; raw offsets when given.
inline Bytes index(const std::vector<Bytes>& elements, int off_size = 0) {
    Bytes out;
    put_be(out, static_cast<uint32_t>(elements.size()), 2);
    if (elements.empty()) return out;
    uint32_t total = 1;
    for (const auto& e : elements) total += static_cast<uint32_t>(e.size());
    if (!off_size) off_size = total < 0x100 ? 1 : total < 0x10000 ? 2 : total < 0x1000000 ? 3 : 4;
    out.push_back(static_cast<uint8_t>(off_size));
    uint32_t offset = 1;
    put_be(out, offset, off_size);
    for (const auto& e : elements) {
        offset += static_cast<uint32_t>(e.size());
        put_be(out, offset, off_size);
    }
    for (const auto& e : elements) out += e;
    return out;
}

// DICT operands: the shortest integer form, the 5-byte form, and reals from their text.
inline Bytes num(int32_t v) {
    if (v >= -107 && v <= 107) return {static_cast<uint8_t>(v + 139)};
    if (v >= 108 && v <= 1131) {
        const int32_t w = v - 108;
        return {static_cast<uint8_t>(247 + w / 256), static_cast<uint8_t>(w % 256)};
    }
    if (v >= -1131 && v <= -108) {
        const int32_t w = -v - 108;
        return {static_cast<uint8_t>(251 + w / 256), static_cast<uint8_t>(w % 256)};
    }
    if (v >= -32768 && v <= 32767) {
        Bytes out{28};
        put_be(out, static_cast<uint32_t>(v), 2);
        return out;
    }
    Bytes out{29};
    put_be(out, static_cast<uint32_t>(v), 4);
    return out;
}
inline Bytes num5(int32_t v) {
    Bytes out{29};
    put_be(out, static_cast<uint32_t>(v), 4);
    return out;
}
inline Bytes real(const std::string& text) {
    std::vector<uint8_t> nibbles;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') nibbles.push_back(static_cast<uint8_t>(c - '0'));
        if (c == '.') nibbles.push_back(10);
        if (c == '-') nibbles.push_back(14);
        if (c == 'E') {
            if (i + 1 < text.size() && text[i + 1] == '-') {
                nibbles.push_back(12);
                ++i;
            } else {
                nibbles.push_back(11);
            }
        }
    }
    nibbles.push_back(15);
    if (nibbles.size() % 2) nibbles.push_back(15);
    Bytes out{30};
    for (size_t i = 0; i < nibbles.size(); i += 2)
        out.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
    return out;
}
// An operator: one byte, or 12 and the second byte for codes 0x100 and above.
inline Bytes op(int code) {
    if (code >= 0x100) return {12, static_cast<uint8_t>(code & 0xFF)};
    return {static_cast<uint8_t>(code)};
}
inline Bytes entry(const std::vector<Bytes>& operands, int code) {
    Bytes out;
    for (const auto& o : operands) out += o;
    return out + op(code);
}

struct FontDictSpec {
    Bytes dict;  // Font DICT entries other than Private
    Bytes private_dict;
};

struct FontSpec {
    std::vector<std::string> names = {"TestFont"};
    Bytes top;  // Top DICT entries other than the offsets
    std::vector<std::string> strings;
    std::vector<Bytes> global_subrs;
    uint32_t num_glyphs = 4;
    std::vector<Bytes> charstrings;  // one per glyph; empty: num_glyphs endchar charstrings
    Bytes charset;                   // raw (format byte first); empty: predefined charset_id
    int32_t charset_id = 0;
    Bytes encoding;  // raw; empty: predefined encoding_id
    int32_t encoding_id = 0;
    Bytes private_dict;  // entries other than Subrs; no Private operator when empty
    std::vector<Bytes> local_subrs;
    // CID-keyed fonts: ROS goes first into the Top DICT, then FDArray and FDSelect.
    bool cid = false;
    std::vector<FontDictSpec> font_dicts;
    Bytes fd_select;  // raw (format byte first)
};

inline Bytes build(const FontSpec& s) {
    std::vector<Bytes> names, strings,
        charstrings =
            s.charstrings.empty() ? std::vector<Bytes>(s.num_glyphs, Bytes{14}) : s.charstrings;
    for (const auto& n : s.names) names.push_back(str(n));
    for (const auto& n : s.strings) strings.push_back(str(n));
    const Bytes priv =
        s.private_dict.empty() && s.local_subrs.empty()
            ? Bytes{}
            : s.private_dict + (s.local_subrs.empty()
                                    ? Bytes{}
                                    : entry({num5(int32_t(s.private_dict.size() + 6))}, 19));

    struct Layout {
        uint32_t charstrings = 0, charset = 0, encoding = 0, priv = 0, fd_array = 0, fd_select = 0;
    };
    auto top_dict = [&](const Layout& l) {
        Bytes d;
        if (s.cid) d += entry({num(391), num(392), num(0)}, 0x11E);
        d += s.top;
        d += entry({num5(int32_t(l.charstrings))}, 17);
        d += entry({num5(s.charset.empty() ? s.charset_id : int32_t(l.charset))}, 15);
        if (!s.cid)
            d += entry({num5(s.encoding.empty() ? s.encoding_id : int32_t(l.encoding))}, 16);
        if (!priv.empty()) d += entry({num5(int32_t(priv.size())), num5(int32_t(l.priv))}, 18);
        if (s.cid) {
            d += entry({num5(int32_t(l.fd_array))}, 0x124);
            d += entry({num5(int32_t(l.fd_select))}, 0x125);
        }
        return d;
    };
    std::vector<std::string> all_strings = s.strings;
    if (s.cid) {
        all_strings.insert(all_strings.begin(), {"Adobe", "Identity"});
        strings.clear();
        for (const auto& n : all_strings) strings.push_back(str(n));
    }

    Layout l;
    const Bytes header{1, 0, 4, 4};
    auto head_part = [&](const Layout& lay) {
        const Bytes td = top_dict(lay);
        return header + index(names) + index(std::vector<Bytes>(s.names.size(), td)) +
               index(strings) + index(s.global_subrs);
    };
    // Two passes: offsets are 5-byte numbers, so the head's size does not depend on them.
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t pos = static_cast<uint32_t>(head_part(l).size());
        l.charstrings = pos;
        pos += static_cast<uint32_t>(index(charstrings).size());
        l.charset = pos;
        pos += static_cast<uint32_t>(s.charset.size());
        l.encoding = pos;
        pos += static_cast<uint32_t>(s.encoding.size());
        l.priv = pos;
        pos += static_cast<uint32_t>(priv.size() +
                                     (s.local_subrs.empty() ? 0 : index(s.local_subrs).size()));
        l.fd_array = pos;
    }
    Bytes out = head_part(l) + index(charstrings) + s.charset + s.encoding;
    if (!priv.empty()) out += priv + (s.local_subrs.empty() ? Bytes{} : index(s.local_subrs));
    if (s.cid) {
        // Font DICTs with 5-byte Private offsets; their Private DICTs follow the FDSelect.
        auto fd_index = [&](uint32_t privates) {
            std::vector<Bytes> dicts;
            for (const auto& fd : s.font_dicts) {
                dicts.push_back(
                    fd.dict +
                    entry({num5(int32_t(fd.private_dict.size())), num5(int32_t(privates))}, 18));
                privates += static_cast<uint32_t>(fd.private_dict.size());
            }
            return index(dicts);
        };
        const uint32_t fd_size = static_cast<uint32_t>(fd_index(0).size());
        const uint32_t fd_select = l.fd_array + fd_size;
        const uint32_t privates = fd_select + static_cast<uint32_t>(s.fd_select.size());
        // The Top DICT's FDSelect offset was laid out before the Font DICTs were sized.
        l.fd_select = fd_select;
        out = head_part(l) + index(charstrings) + s.charset + s.encoding;
        if (!priv.empty()) out += priv + (s.local_subrs.empty() ? Bytes{} : index(s.local_subrs));
        out += fd_index(privates) + s.fd_select;
        for (const auto& fd : s.font_dicts) out += fd.private_dict;
    }
    return out;
}

}  // namespace glyphane_test::cff
