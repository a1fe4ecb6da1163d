// Test-side writers of Windows raster fonts: an FNT resource from a few header values, the 3.0 to
// 2.0 conversion of a resource, and NE and PE32 executables holding font resources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace glyphane_test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

inline void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

inline uint32_t get16(const Bytes& b, size_t at) {
    return b[at] | uint32_t(b[at + 1]) << 8;
}

inline uint32_t get32(const Bytes& b, size_t at) {
    return get16(b, at) | get16(b, at + 2) << 16;
}

struct FntSpec {
    uint16_t version = 0x300;
    uint16_t point = 12, vres = 96, hres = 96;
    uint16_t ascent = 10, pixel_height = 13, external_leading = 0;
    uint16_t weight = 400, avg_width = 7, max_width = 9;
    uint8_t italic = 0, charset = 0, first = 'A', last = 'D', default_char = 1;
    uint16_t file_type = 0;
    int width = 9;  // of every glyph
    std::string name = "Test Face";
};

// The bitmap byte of glyph table index i at column c, row r (column-major in the file).
inline uint8_t fnt_pattern(size_t i, size_t c, size_t r) {
    return uint8_t(i * 37 + c * 11 + r * 5 + 1);
}

// A resource whose glyph table has last - first + 2 entries, bitmaps after it, the face name
// last; version 0x200 uses 16-bit bitmap offsets after a 118-byte header.
inline Bytes make_fnt(const FntSpec& s) {
    const bool v3 = s.version == 0x300;
    const size_t header = v3 ? 148 : 118, entry = v3 ? 6 : 4;
    const size_t entries = size_t(s.last) - s.first + 2;
    const size_t pitch = (size_t(s.width) + 7) / 8;
    Bytes b(header + entries * entry, 0);
    put16(b, 0, s.version);
    put16(b, 66, s.file_type);
    put16(b, 68, s.point);
    put16(b, 70, s.vres);
    put16(b, 72, s.hres);
    put16(b, 74, s.ascent);
    put16(b, 78, s.external_leading);
    b[80] = s.italic;
    put16(b, 83, s.weight);
    b[85] = s.charset;
    put16(b, 88, s.pixel_height);
    put16(b, 91, s.avg_width);
    put16(b, 93, s.max_width);
    b[95] = s.first;
    b[96] = s.last;
    b[97] = s.default_char;
    put16(b, 99, uint32_t(pitch));
    for (size_t i = 0; i < entries; ++i) {
        const size_t at = header + i * entry;
        put16(b, at, uint32_t(s.width));
        if (v3)
            put32(b, at + 2, uint32_t(b.size()));
        else
            put16(b, at + 2, uint32_t(b.size()));
        for (size_t c = 0; c < pitch; ++c)
            for (size_t r = 0; r < s.pixel_height; ++r) b.push_back(fnt_pattern(i, c, r));
    }
    put32(b, 105, uint32_t(b.size()));
    b.insert(b.end(), s.name.begin(), s.name.end());
    b.push_back(0);
    put32(b, 2, uint32_t(b.size()));
    return b;
}

// A 3.0 resource as 2.0: the same header values and glyphs behind a 118-byte header and a table
// of 16-bit offsets.
inline Bytes fnt_as_version2(const Bytes& r) {
    const size_t entries = size_t(r[96]) - r[95] + 2;
    Bytes b(r.begin(), r.begin() + 118);
    put16(b, 0, 0x200);
    b.resize(118 + 4 * entries);
    const size_t rows = get16(r, 88);
    for (size_t i = 0; i < entries; ++i) {
        const uint32_t width = get16(r, 148 + 6 * i), offset = get32(r, 150 + 6 * i);
        const size_t bytes = (width + 7) / 8 * rows;
        put16(b, 118 + 4 * i, width);
        put16(b, 120 + 4 * i, uint32_t(b.size()));
        b.insert(b.end(), r.begin() + offset, r.begin() + offset + ptrdiff_t(bytes));
    }
    const uint32_t name = get32(r, 105);
    put32(b, 105, uint32_t(b.size()));
    const size_t end = get32(r, 2);
    b.insert(b.end(), r.begin() + name, r.begin() + ptrdiff_t(end));
    put32(b, 2, uint32_t(b.size()));
    return b;
}

// An MZ stub pointing at offset 64.
inline Bytes mz_stub() {
    Bytes b(64, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 60, 64);
    return b;
}

// An NE executable with the resources as its 0x8008 block, aligned to 1 << shift bytes.
inline Bytes ne_file(const std::vector<Bytes>& fonts, uint16_t shift = 4, bool with_fonts = true) {
    Bytes b = mz_stub();
    b.resize(104, 0);
    b[64] = 'N';
    b[65] = 'E';
    const size_t table = 104;
    put16(b, 64 + 36, uint32_t(table - 64));
    put16(b, table, shift);
    // A block of another type first, then the fonts, then the end.
    put16(b, table + 2, 0x800E);
    put16(b, table + 4, 0);
    put32(b, table + 6, 0);
    const size_t block = table + 10;
    put16(b, block, with_fonts ? 0x8008 : 0x8007);
    put16(b, block + 2, uint32_t(fonts.size()));
    put32(b, block + 4, 0);
    const size_t entries = block + 8;
    put16(b, entries + 12 * fonts.size(), 0);
    put16(b, 64 + 38, uint32_t(entries + 12 * fonts.size() + 2 - 64));
    for (size_t i = 0; i < fonts.size(); ++i) {
        const size_t unit = size_t(1) << (shift < 16 ? shift : 0);
        b.resize((b.size() + unit - 1) / unit * unit, 0);
        put16(b, entries + 12 * i, uint32_t((b.size() / unit) & 0xFFFF));
        put16(b, entries + 12 * i + 2, uint32_t((fonts[i].size() + unit - 1) / unit));
        b.insert(b.end(), fonts[i].begin(), fonts[i].end());
    }
    return b;
}

// A PE32 executable with one .rsrc section: a type directory (type 8), a name directory with
// one entry per font, a language directory each with one data entry, then the resources.
inline Bytes pe_file(const std::vector<Bytes>& fonts) {
    Bytes b = mz_stub();
    b.resize(64 + 248 + 40, 0);
    std::memcpy(&b[64], "PE\0\0", 4);
    put16(b, 64 + 4, 0x014C);
    put16(b, 64 + 6, 1);
    put16(b, 64 + 20, 0xE0);
    put16(b, 64 + 24, 0x10B);
    const uint32_t va = 0x3000, raw = 0x200;
    put32(b, 64 + 136, va);
    const size_t sec = 64 + 248;
    std::memcpy(&b[sec], ".rsrc\0\0\0", 8);
    put32(b, sec + 12, va);
    put32(b, sec + 20, raw);
    Bytes s;  // section contents
    const size_t n = fonts.size();
    const size_t names = 24, langs = names + 16 + 8 * n, data = langs + 24 * n;
    s.resize(data + 16 * n, 0);
    put16(s, 14, 1);
    put32(s, 16, 8);  // font resources
    put32(s, 20, 0x80000000u | uint32_t(names));
    put16(s, names + 14, uint32_t(n));
    for (size_t i = 0; i < n; ++i) {
        put32(s, names + 16 + 8 * i, uint32_t(i + 1));
        put32(s, names + 20 + 8 * i, 0x80000000u | uint32_t(langs + 24 * i));
        put16(s, langs + 24 * i + 14, 1);
        put32(s, langs + 24 * i + 16, 0x409);
        put32(s, langs + 24 * i + 20, uint32_t(data + 16 * i));
    }
    for (size_t i = 0; i < n; ++i) {
        s.resize((s.size() + 15) / 16 * 16, 0);
        put32(s, data + 16 * i, va + uint32_t(s.size()));
        put32(s, data + 16 * i + 4, uint32_t(fonts[i].size()));
        s.insert(s.end(), fonts[i].begin(), fonts[i].end());
    }
    put32(b, 64 + 140, uint32_t(s.size()));
    put32(b, sec + 16, uint32_t(s.size()));
    b.resize(raw, 0);
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

}  // namespace glyphane_test
