// Writer of small SFNT fonts for the tests: a table directory around given tables, and the
// global tables with chosen values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace glyphane_test::font_builder {

// A small SFNT font written by the test: tables given as (tag, bytes).
struct Table {
    // Copied byte for byte into the directory, so it must be exactly four characters; another
    // length would shift every field after it.
    std::string tag;
    std::vector<uint8_t> data;
};

// Appends the low 16 bits, high byte first, and drops the rest. Negative values go out in two's
// complement: -100 becomes FF 9C.
inline void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}
inline void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x >> 16);
    put16(v, x & 0xFFFF);
}

// Records go straight to the output while the table bodies gather in a separate buffer, so each
// offset is known when its record is written. Tables keep the caller's order; nothing is sorted.
inline std::vector<uint8_t> build_font(std::vector<Table> tables, uint32_t version = 0x00010000,
                                       int extra_bad_entry = -1) {
    std::vector<uint8_t> out;
    put32(out, version);
    const auto n = static_cast<uint32_t>(tables.size());
    put16(out, n);
    // The three binary search fields of the header (searchRange, entrySelector, rangeShift) are
    // left at zero.
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    // Bodies start after the 12-byte header and one 16-byte record per table: at 76 for four
    // tables.
    uint32_t offset = 12 + 16 * n;
    std::vector<uint8_t> body;
    for (uint32_t i = 0; i < n; ++i) {
        const auto& t = tables[i];
        for (char c : t.tag) out.push_back(static_cast<uint8_t>(c));
        put32(out, 0);
        // The record numbered extra_bad_entry gets an offset far past the end of the file; the
        // default -1 matches no record.
        put32(out, static_cast<int>(i) == extra_bad_entry ? 0x7FFFFFF0 : offset + body.size());
        put32(out, static_cast<uint32_t>(t.data.size()));
        // The record keeps the unpadded length, while padding starts the next body on a multiple
        // of four: a 6-byte maxp takes 8 bytes.
        body.insert(body.end(), t.data.begin(), t.data.end());
        while (body.size() % 4) body.push_back(0);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline std::vector<uint8_t> head_table(uint16_t upem = 1000, uint32_t length = 54) {
    std::vector<uint8_t> v;
    put32(v, 0x10000);
    put32(v, 0x10000);
    put32(v, 0);
    put32(v, 0x5F0F3CF5);
    put16(v, 0);
    put16(v, upem);
    for (int i = 0; i < 4; ++i) put32(v, 0);
    put16(v, static_cast<uint16_t>(-100));
    put16(v, static_cast<uint16_t>(-200));
    put16(v, 900);
    put16(v, 800);
    put16(v, 1);  // macStyle bold
    for (int i = 0; i < 4; ++i) put16(v, 0);
    // The fields above fill 54 bytes, so a smaller length cuts the table short and a larger one
    // adds zeros.
    v.resize(length, 0);
    return v;
}

inline std::vector<uint8_t> hhea_table(int16_t asc, int16_t desc, uint16_t num_long) {
    std::vector<uint8_t> v;
    put32(v, 0x10000);
    put16(v, static_cast<uint16_t>(asc));
    put16(v, static_cast<uint16_t>(desc));
    put16(v, 10);
    put16(v, 500);
    for (int i = 0; i < 11; ++i) put16(v, 0);
    // The last field, at byte 34, is the number of advance and bearing pairs that hmtx holds.
    put16(v, num_long);
    return v;
}

inline std::vector<uint8_t> maxp_table(uint16_t glyphs) {
    std::vector<uint8_t> v;
    // Version 0.5 has only the glyph count, 6 bytes in all; glyph_font writes the longer version
    // 1.0 itself.
    put32(v, 0x5000);
    put16(v, glyphs);
    return v;
}

inline std::vector<uint8_t> os2_table(int16_t typo_asc, int16_t typo_desc, uint16_t win_asc,
                                      uint16_t win_desc) {
    std::vector<uint8_t> v(78, 0);
    v[1] = 1;  // version 1 (ulCodePageRange follows)
    v[68] = static_cast<uint8_t>(typo_asc >> 8);
    v[69] = static_cast<uint8_t>(typo_asc);
    v[70] = static_cast<uint8_t>(typo_desc >> 8);
    v[71] = static_cast<uint8_t>(typo_desc);
    v[74] = static_cast<uint8_t>(win_asc >> 8);
    v[75] = static_cast<uint8_t>(win_asc);
    v[76] = static_cast<uint8_t>(win_desc >> 8);
    v[77] = static_cast<uint8_t>(win_desc);
    v.resize(86, 0);
    return v;
}

// A font with the given glyph count whose only optional table is `extra`.
inline std::vector<uint8_t> minimal_font(uint16_t glyphs, std::vector<Table> extra) {
    // The single pair in hmtx (advance 100, bearing 1) matches the count of 1 given to hhea.
    std::vector<Table> tables = {{"head", head_table()},
                                 {"hhea", hhea_table(800, -200, 1)},
                                 {"hmtx", {0, 100, 0, 1}},
                                 {"maxp", maxp_table(glyphs)}};
    // An extra table whose tag is already present becomes a second record and does not replace the
    // first.
    tables.insert(tables.end(), extra.begin(), extra.end());
    return build_font(tables);
}

// A TrueType font with glyph records written by the test; maxp gives 64 for every count but
// maxSizeOfInstructions (100) and maxComponentDepth; `extra` tables are added.
inline std::vector<uint8_t> glyph_font(const std::vector<std::vector<uint8_t>>& glyphs,
                                       uint16_t max_depth = 3, uint16_t num_glyphs = 0,
                                       int bad_location = -1,
                                       const std::vector<Table>& extra = {}) {
    // Zero means one entry per given record. A larger count adds empty glyphs, whose start and end
    // locations are equal.
    if (!num_glyphs) num_glyphs = static_cast<uint16_t>(glyphs.size());
    std::vector<uint8_t> glyf, loca;
    for (uint32_t g = 0; g < num_glyphs; ++g) {
        // Short locations store half the byte offset, so every glyph must start at an even one: a
        // 35-byte record is padded to 36 and the next location is 18.
        put16(loca, static_cast<uint32_t>(glyf.size() / 2));
        if (g < glyphs.size()) {
            glyf.insert(glyf.end(), glyphs[g].begin(), glyphs[g].end());
            if (glyf.size() % 2) glyf.push_back(0);
        }
    }
    // One location more than there are glyphs, since a glyph's length is the next location minus
    // its own.
    put16(loca, static_cast<uint32_t>(glyf.size() / 2));
    // The chosen location becomes 0x7FFF, byte offset 65534, which changes both the start of that
    // glyph and the end of the one before. The index may be at most num_glyphs.
    if (bad_location >= 0) {
        loca[2 * bad_location] = 0x7F;
        loca[2 * bad_location + 1] = 0xFF;
    }
    std::vector<uint8_t> maxp;
    put32(maxp, 0x10000);
    put16(maxp, num_glyphs);
    // Index 0 is maxPoints, 10 maxSizeOfInstructions and 12 maxComponentDepth; the 13 fields bring
    // the table to 32 bytes.
    for (int i = 0; i < 13; ++i) put16(maxp, i == 12 ? max_depth : (i == 10 ? 100 : 64));
    auto head = head_table();
    head[50] = 0;
    head[51] = 0;  // short locations
    std::vector<Table> tables = {{"glyf", glyf},
                                 {"head", head},
                                 {"hhea", hhea_table(800, -200, 1)},
                                 {"hmtx", {0x01, 0xF4, 0, 10}},
                                 {"loca", loca},
                                 {"maxp", maxp}};
    tables.insert(tables.end(), extra.begin(), extra.end());
    return build_font(tables);
}

// A simple glyph: one contour of the given points (all on the curve), word coordinates, and
// its instructions.
inline std::vector<uint8_t> simple_glyph(const std::vector<std::pair<int, int>>& pts,
                                         const std::vector<uint8_t>& instructions = {}) {
    std::vector<uint8_t> v;
    put16(v, 1);
    // The bounding box is left at zero and does not follow the points.
    for (int i = 0; i < 4; ++i) put16(v, 0);
    // The contour is given by the index of its last point, so pts must hold at least one point.
    put16(v, static_cast<uint32_t>(pts.size() - 1));
    put16(v, static_cast<uint32_t>(instructions.size()));
    v.insert(v.end(), instructions.begin(), instructions.end());
    // Flag 1 sets only the on-curve bit. With the short and repeat bits clear, each coordinate is
    // a signed 16-bit difference.
    for (size_t i = 0; i < pts.size(); ++i) v.push_back(1);
    int px = 0, py = 0;
    for (const auto& p : pts) {
        // Each value is relative to the previous point, and all x come before all y: x positions
        // 100, 300, 200 are stored as 100, 200, -100.
        put16(v, static_cast<uint16_t>(p.first - px));
        px = p.first;
    }
    for (const auto& p : pts) {
        put16(v, static_cast<uint16_t>(p.second - py));
        py = p.second;
    }
    return v;
}

// A composite glyph of (glyph index, x, y) components with word offsets; instructions after the
// last component (WE_HAVE_INSTRUCTIONS) when `instructions` is given.
inline std::vector<uint8_t> composite_glyph(const std::vector<std::array<int, 3>>& components,
                                            const std::vector<uint8_t>* instructions = nullptr) {
    std::vector<uint8_t> v;
    // A negative contour count marks the glyph as composite.
    put16(v, static_cast<uint16_t>(-1));
    for (int i = 0; i < 4; ++i) put16(v, 0);
    for (size_t i = 0; i < components.size(); ++i) {
        const bool more = i + 1 < components.size();
        // Every component but the last carries the more-components bit, which tells a reader to go
        // on. Two components without instructions get flags 0x23 and 0x03; with instructions the
        // last gets 0x103.
        put16(v, 0x0001 | 0x0002 | (more ? 0x0020 : 0) |
                     (!more && instructions ? 0x0100 : 0));  // word xy arguments
        put16(v, static_cast<uint32_t>(components[i][0]));
        put16(v, static_cast<uint16_t>(components[i][1]));
        put16(v, static_cast<uint16_t>(components[i][2]));
    }
    // A pointer to an empty vector still writes a zero length, in keeping with the flag set above;
    // only null leaves both out.
    if (instructions) {
        put16(v, static_cast<uint32_t>(instructions->size()));
        v.insert(v.end(), instructions->begin(), instructions->end());
    }
    return v;
}

}  // namespace glyphane_test::font_builder
