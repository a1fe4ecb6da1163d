// A small writer of PFR files for tests: one physical font (repeated behind any number of
// logical fonts) with proportional two-byte-code character records, glyph programs, optional
// bitmap strikes, kerning pairs, a font id and an auxiliary family name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glyphane_test {

// Serializes a font description into the bytes of a font file. Tests fill the public fields, with
// PfrProgram::end() supplying the bytes of a character's gps, and then call build(). It assembles
// the sections in separate buffers, starting with those the others refer to, because the header
// and the physical font record hold sizes and offsets of data that follows them. The buffers are
// joined only at the end. Numbers go out big-endian through the put helpers, and build() leaves
// the fields unchanged.
struct PfrWriter {
    struct Char {
        uint16_t code;
        int16_t advance;
        std::vector<uint8_t> gps;  // empty: offset and size 0
    };
    struct Bitmap {
        uint16_t code;
        std::vector<uint8_t> data;  // the bitmap record in the glyph-program section
    };
    struct Strike {
        uint8_t x_ppm, y_ppm;
        std::vector<Bitmap> bitmaps;  // ascending codes
    };
    struct KernPair {
        uint16_t left, right;
        int16_t adjustment;
    };

    // Header fields are written as given and do not move anything: with header_size set to 50 the
    // field says 50, yet the logical font directory still starts at byte 58.
    uint32_t version = 4, signature2 = 0x0D0A, header_size = 58;
    uint8_t color_flags = 0;
    uint16_t num_log_fonts = 1;
    uint16_t outline_resolution = 2048, metrics_resolution = 1000;
    int16_t bbox[4] = {0, -400, 2000, 1800};  // x_min, y_min, x_max, y_max
    std::vector<Char> chars;
    std::vector<Strike> strikes;
    int16_t kern_base = 0;
    std::vector<KernPair> kerning;  // ascending by (left, right)
    std::string font_id;
    std::vector<uint8_t> family;  // auxiliary name bytes; empty: none

    std::vector<uint8_t> build() const {
        // Bitmap records and glyph programs share the glyph-program section.
        std::vector<uint8_t> gps;
        // Offsets count from the start of the glyph-program section. Programs of 10, 0 and 6 bytes
        // get offsets 0, 0 and 10.
        std::vector<uint32_t> char_offsets;
        for (const Char& c : chars) {
            char_offsets.push_back(c.gps.empty() ? 0 : uint32_t(gps.size()));
            gps.insert(gps.end(), c.gps.begin(), c.gps.end());
        }
        // Bitmap directories, one after the other behind the physical font record.
        std::vector<uint8_t> bct;
        // Start of each strike's directory within bct. An entry takes 7 bytes, so strikes of two
        // and one bitmaps start at 0 and 14.
        std::vector<uint32_t> bct_offsets;
        for (const Strike& s : strikes) {
            bct_offsets.push_back(uint32_t(bct.size()));
            for (const Bitmap& b : s.bitmaps) {
                put16(bct, b.code);
                put16(bct, uint32_t(b.data.size()));
                // The offset has to be taken before the insertion below, while the section's size
                // is still where this bitmap will begin.
                put24(bct, uint32_t(gps.size()));
                gps.insert(gps.end(), b.data.begin(), b.data.end());
            }
        }

        std::vector<uint8_t> items;
        uint8_t num_items = 0;
        if (!strikes.empty()) {
            std::vector<uint8_t> d = {0, 0, 0, 0, uint8_t(strikes.size())};
            for (size_t n = 0; n < strikes.size(); ++n) {
                const Strike& s = strikes[n];
                d.push_back(s.x_ppm);
                d.push_back(s.y_ppm);
                d.push_back(1 | 2 | 4);  // two-byte codes and sizes, three-byte offsets
                // A directory ends where the next one starts, and the last ends with bct. This
                // works because the directories are packed without gaps.
                const uint32_t end = n + 1 < strikes.size() ? bct_offsets[n + 1] : bct.size();
                put16(d, end - bct_offsets[n]);
                put16(d, bct_offsets[n]);
                d.push_back(uint8_t(s.bitmaps.size()));
            }
            add_item(items, 1, d);
            ++num_items;
        }
        if (!font_id.empty()) {
            add_item(items, 2, std::vector<uint8_t>(font_id.begin(), font_id.end()));
            ++num_items;
        }
        // The item takes 4 bytes plus 6 for each pair, so 41 pairs (250 bytes) are the most that
        // fit the one-byte item size. Pairs are written in the order given, without sorting.
        if (!kerning.empty()) {
            std::vector<uint8_t> d = {uint8_t(kerning.size())};
            put16(d, uint16_t(kern_base));
            d.push_back(1 | 2);  // two-byte codes and adjustments
            for (const KernPair& k : kerning) {
                put16(d, k.left);
                put16(d, k.right);
                put16(d, uint16_t(k.adjustment));
            }
            add_item(items, 4, d);
            ++num_items;
        }

        std::vector<uint8_t> phy;
        put16(phy, 0);
        put16(phy, outline_resolution);
        put16(phy, metrics_resolution);
        for (int16_t v : bbox) put16(phy, uint16_t(v));
        // The 0x80 bit announces the item count and list, so it must be set exactly when they are
        // written below.
        phy.push_back(uint8_t(2 | 4 | 0x10 | 0x20 | (num_items ? 0x80 : 0)));
        if (num_items) {
            phy.push_back(num_items);
            phy.insert(phy.end(), items.begin(), items.end());
        }
        std::vector<uint8_t> aux;
        if (!family.empty()) {
            // The length covers itself and the type field too: a family of 5 bytes is stored with
            // length 9.
            put16(aux, uint32_t(family.size() + 4));
            put16(aux, 1);
            aux.insert(aux.end(), family.begin(), family.end());
        }
        // This size is written even without a family name, as 0.
        put24(phy, uint32_t(aux.size()));
        phy.insert(phy.end(), aux.begin(), aux.end());
        phy.push_back(0);  // no blue values
        phy.insert(phy.end(), {0, 0, 0, 0, 0, 0});
        put16(phy, uint32_t(chars.size()));
        // Each record takes 9 bytes: code, advance and program size of two bytes each, then a
        // three-byte offset.
        for (size_t n = 0; n < chars.size(); ++n) {
            put16(phy, chars[n].code);
            put16(phy, uint16_t(chars[n].advance));
            put16(phy, uint32_t(chars[n].gps.size()));
            put24(phy, char_offsets[n]);
        }

        // Positions follow from fixed sizes: the header takes 58 bytes, the directory 2 plus 5 for
        // each logical font, and the logical font record 18. With one logical font, log_font is 65
        // and phy_offset is 83. A field added to any of these parts must be counted here.
        const uint32_t log_dir = 58, log_font = log_dir + 2 + 5u * num_log_fonts;
        const uint32_t phy_offset = log_font + 18;
        // Must match the order of the final inserts: physical font record, bitmap directories,
        // glyph programs.
        const uint32_t gps_offset = phy_offset + uint32_t(phy.size() + bct.size());
        std::vector<uint8_t> out;
        put32(out, 0x50465230);
        put16(out, version);
        put16(out, signature2);
        put16(out, header_size);
        put16(out, 2 + 5u * num_log_fonts);
        put16(out, log_dir);
        put16(out, 18);
        put24(out, 18);
        put24(out, log_font);
        put16(out, uint32_t(phy.size()));
        put24(out, uint32_t(phy.size()));
        put24(out, phy_offset);
        put16(out, 0);
        put24(out, uint32_t(gps.size()));
        put24(out, gps_offset);
        out.insert(out.end(), {0, 0, 0, 0, color_flags});
        put24(out, 0);
        put24(out, 0);
        put24(out, 0);
        put16(out, 1);
        out.insert(out.end(), {0, 0});
        put16(out, uint32_t(chars.size()));
        put16(out, num_log_fonts);
        // Every directory entry points to the same 18-byte record, so more logical fonts enlarge
        // only the directory.
        for (int n = 0; n < num_log_fonts; ++n) {
            put16(out, 18);
            put24(out, log_font);
        }
        // Negative values keep their low 24 bits in two's complement: -256 is written as FF FF 00.
        for (int32_t m : {256, 0, 0, -256}) put24(out, uint32_t(m));
        out.push_back(0);  // no stroke, bold or extra items
        put16(out, uint32_t(phy.size()));
        put24(out, phy_offset);
        out.insert(out.end(), phy.begin(), phy.end());
        out.insert(out.end(), bct.begin(), bct.end());
        out.insert(out.end(), gps.begin(), gps.end());
        return out;
    }

    static void put16(std::vector<uint8_t>& v, uint32_t x) {
        v.push_back(uint8_t(x >> 8));
        v.push_back(uint8_t(x));
    }
    // Bits above the low 24 are dropped.
    static void put24(std::vector<uint8_t>& v, uint32_t x) {
        v.push_back(uint8_t(x >> 16));
        put16(v, x);
    }
    static void put32(std::vector<uint8_t>& v, uint32_t x) {
        put16(v, x >> 16);
        put16(v, x);
    }
    // The size byte counts the data alone, without itself and the type, so data may hold at most
    // 255 bytes.
    static void add_item(std::vector<uint8_t>& items, uint8_t type,
                         const std::vector<uint8_t>& data) {
        items.push_back(uint8_t(data.size()));
        items.push_back(type);
        items.insert(items.end(), data.begin(), data.end());
    }
};

// Glyph programs of absolute points: a simple glyph without control values.
struct PfrProgram {
    std::vector<uint8_t> bytes{0};  // flags: no control values

    PfrProgram& point(uint8_t op, int16_t x, int16_t y) {
        // The operation fills the high four bits: move() gives 0x55 and line() gives 0x15.
        bytes.push_back(uint8_t(op << 4 | 5));  // x and y as absolute i16 values
        PfrWriter::put16(bytes, uint16_t(x));
        PfrWriter::put16(bytes, uint16_t(y));
        return *this;
    }
    PfrProgram& move(int16_t x, int16_t y) { return point(5, x, y); }
    PfrProgram& line(int16_t x, int16_t y) { return point(1, x, y); }
    // The terminating zero goes on a copy, so the program can still be extended and ended again.
    std::vector<uint8_t> end() const {
        std::vector<uint8_t> out = bytes;
        out.push_back(0);
        return out;
    }
};

}  // namespace glyphane_test
