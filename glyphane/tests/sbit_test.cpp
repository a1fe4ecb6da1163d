// Embedded bitmaps: every strike of Terminus against the bitmaps python3-fonttools' strike index
// points at, and built strikes for the index formats, image formats, compound glyphs and
// cropping that no Debian font carries.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "suite/test_support.h"
#include "tests/support/font_builder.h"
#include "tests/support/oracle.h"
#include "tests/support/paths.h"
#include "tests/support/sfnt_engine.h"

namespace {

using glyphane_test::open_block;
using glyphane_test::SfntEngine;
using namespace glyphane_test::font_builder;

// Each row prints all pitch bytes, not just those the width needs, so the padding bits take part
// in the comparison. A 10-pixel mono row stored with pitch 2 gives four digits such as "0c00", and
// rows are joined by one space.
std::string hex_rows(const GH_Bitmap& map) {
    std::string out;
    char buf[4];
    for (int y = 0; y < map.rows; ++y) {
        if (y) out += ' ';
        for (int x = 0; x < map.pitch; ++x) {
            std::snprintf(buf, sizeof buf, "%02x", map.buffer[y * map.pitch + x]);
            out += buf;
        }
    }
    return out;
}

// Calls the engine's strike loader directly, past the public load call. The bitmap lands in the
// face's own glyph slot, so a second call on the same face replaces it: compare the pixels before
// loading the next glyph.
GH_Error load_sbit(GH_Face face, uint32_t strike, uint32_t glyph, uint32_t flags,
                   TT_SBit_Metrics* metrics) {
    auto* tt = reinterpret_cast<TT_Face>(face);
    return tt_face_load_sbit_image(tt, strike, glyph, flags, face->stream, &face->glyph->bitmap,
                                   metrics);
}

// Follows the oracle's output line by line. A "strike" line selects the strike and checks its
// size, and the other lines describe glyphs of the strike selected last, so the order of the lines
// matters.
TEST(SbitTest, TerminusMatchesItsStrikeIndex) {
    const std::string path = "/usr/share/fonts/opentype/terminus/terminus-bold.otb";
    const auto lines = glyphane_test::run_oracle("sbit_oracle.py", path + " 300");
    SfntEngine e;
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Face(e.lib, path.c_str(), 0, &face), 0);
    ASSERT_NE(face->face_flags & GH_FACE_FLAG_FIXED_SIZES, 0);
    uint32_t strike = 0;
    int glyphs = 0;
    for (const std::string& line : lines) {
        std::istringstream ss(line);
        std::string key;
        ss >> key;
        if (key == "strike") {
            unsigned ppem, depth;
            ss >> strike >> ppem >> depth;
            ASSERT_LT(static_cast<int>(strike), face->num_fixed_sizes);
            // available_sizes holds sizes in 1/64 pixel while the oracle prints whole pixels,
            // hence the shift: 12 becomes 768. The strike metrics below carry the plain number.
            EXPECT_EQ(face->available_sizes[strike].y_ppem, static_cast<int>(ppem) << 6);
            GH_Size_Metrics m{};
            ASSERT_EQ(tt_face_load_strike_metrics(reinterpret_cast<TT_Face>(face), strike, &m), 0);
            EXPECT_EQ(m.y_ppem, ppem);
            continue;
        }
        // On a glyph line the first word, already taken into key, is dropped. Six numbers follow,
        // then the bitmap as one hex word per row.
        unsigned glyph, w, h;
        int bx, by, adv;
        ss >> glyph >> w >> h >> bx >> by >> adv;
        // The hex words are joined again with single spaces and none in front, which is the layout
        // hex_rows produces, so the two strings can be compared directly.
        std::string rows, row;
        while (ss >> row) rows += (rows.empty() ? "" : " ") + row;
        TT_SBit_Metrics m{};
        ASSERT_EQ(load_sbit(face, strike, glyph, 0, &m), 0) << strike << " " << glyph;
        EXPECT_EQ(m.width, w);
        EXPECT_EQ(m.height, h);
        EXPECT_EQ(m.horiBearingX, bx);
        EXPECT_EQ(m.horiBearingY, by);
        EXPECT_EQ(m.horiAdvance, adv);
        EXPECT_EQ(face->glyph->bitmap.pixel_mode, GH_PIXEL_MODE_MONO);
        // A glyph with zero width or height has no pixels to compare, so its metrics alone are
        // checked.
        if (w && h) {
            ASSERT_EQ(hex_rows(face->glyph->bitmap), rows) << strike << " " << glyph;
        }
        ++glyphs;
    }
    // Without a lower bound the test would also pass if the oracle printed next to nothing.
    EXPECT_GT(glyphs, 1000);
    TT_SBit_Metrics m;
    // Strikes count from 0, so num_fixed_sizes is the first index past the end. The strike metrics
    // call further down must refuse the same index.
    EXPECT_EQ(load_sbit(face, static_cast<uint32_t>(face->num_fixed_sizes), 1, 0, &m),
              GH_Err_Invalid_Argument);
    EXPECT_EQ(load_sbit(face, 0, 0xFFFF, 0, &m), GH_Err_Invalid_Argument);
    GH_Size_Metrics sm;
    EXPECT_EQ(tt_face_load_strike_metrics(reinterpret_cast<TT_Face>(face),
                                          static_cast<uint32_t>(face->num_fixed_sizes), &sm),
              GH_Err_Invalid_Argument);
    GH_Done_Face(face);
}

// One strike with the given index subtables (each: index format, image format, first glyph,
// glyph images) and bit depth; returns the 'EBLC' and 'EBDT' tables.
struct SubTable {
    // The images belong to consecutive glyphs starting at first: three images with first 2 are
    // glyphs 2, 3 and 4. Each subtable needs at least one image, because build_strike computes the
    // last glyph as first + size - 1.
    uint16_t index_format, image_format, first;
    std::vector<std::vector<uint8_t>> images;
    std::vector<uint8_t> constant_metrics;  // 8 bytes for index formats 2 and 5
};

// Images are appended to EBDT while the index bodies are collected apart, since the range array in
// front of them has to know where each body will start. The bodies are joined to EBLC last.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> build_strike(
    const std::vector<SubTable>& subs, uint8_t depth, uint8_t ppem, int8_t flags = 1) {
    std::vector<uint8_t> ebdt;
    // The version takes the first 4 bytes of EBDT, so the first image starts at offset 4.
    put32(ebdt, 0x20000);
    std::vector<uint8_t> eblc;
    put32(eblc, 0x20000);
    put32(eblc, 1);
    // bitmapSize record.
    const uint32_t ranges_offset = 8 + 48;
    put32(eblc, ranges_offset);
    put32(eblc, 0);
    put32(eblc, static_cast<uint32_t>(subs.size()));
    put32(eblc, 0);
    // One 12-byte line metrics record, used for both the horizontal and the vertical direction:
    // ascender 10, descender -2, widest glyph 8. BuiltStrikes relies on the 10 and -2 for its
    // vertical metrics.
    const std::vector<uint8_t> line = {10, static_cast<uint8_t>(-2), 8, 1, 0, 0, 0, 0,
                                       10, static_cast<uint8_t>(-2), 0, 0};
    eblc.insert(eblc.end(), line.begin(), line.end());
    eblc.insert(eblc.end(), line.begin(), line.end());
    // The strike's glyph range spans all subtables, so lo and hi start at the opposite extremes.
    // Subtables covering glyph 1 and glyphs 2 to 4 give the range 1 to 4.
    uint16_t lo = 0xFFFF, hi = 0;
    for (const auto& s : subs) {
        lo = std::min<uint16_t>(lo, s.first);
        hi = std::max<uint16_t>(hi, static_cast<uint16_t>(s.first + s.images.size() - 1));
    }
    put16(eblc, lo);
    put16(eblc, hi);
    eblc.push_back(ppem);
    eblc.push_back(ppem);
    eblc.push_back(depth);
    eblc.push_back(static_cast<uint8_t>(flags));
    // Range array, then the subtables.
    std::vector<uint8_t> bodies;
    // A range entry takes 8 bytes: first glyph, last glyph and an offset counted from the start of
    // the array. With two subtables the first body is therefore at 16, right behind the array.
    const uint32_t array_size = 8 * static_cast<uint32_t>(subs.size());
    for (const auto& s : subs) {
        put16(eblc, s.first);
        put16(eblc, static_cast<uint32_t>(s.first + s.images.size() - 1));
        put32(eblc, array_size + static_cast<uint32_t>(bodies.size()));
        // Taken before this subtable's images are appended, so it is where they begin in EBDT. The
        // glyph offsets below count from here and restart at 0 for each subtable.
        const auto image_offset = static_cast<uint32_t>(ebdt.size());
        put16(bodies, s.index_format);
        put16(bodies, s.image_format);
        put32(bodies, image_offset);
        uint32_t at = 0;
        std::vector<uint32_t> offsets;
        for (const auto& img : s.images) {
            offsets.push_back(at);
            ebdt.insert(ebdt.end(), img.begin(), img.end());
            at += static_cast<uint32_t>(img.size());
        }
        // The closing offset gives the last glyph an end: a glyph's size is the next offset minus
        // its own, so n images need n + 1 offsets.
        offsets.push_back(at);
        if (s.index_format == 1) {
            for (uint32_t o : offsets) put32(bodies, o);
        } else if (s.index_format == 3) {
            for (uint32_t o : offsets) put16(bodies, o);
            // Pads the body to a multiple of 4 so that the next one starts aligned. Two images
            // mean three 16-bit offsets, 8 + 6 = 14 bytes, and the filler makes it 16.
            if (bodies.size() % 4) put16(bodies, 0);
        } else if (s.index_format == 2) {
            // Format 2 stores one image size and one set of metrics for the whole range, and a
            // glyph's place is its index times that size. The images of such a subtable must
            // therefore all be as long as the first.
            put32(bodies, static_cast<uint32_t>(s.images[0].size()));
            bodies.insert(bodies.end(), s.constant_metrics.begin(), s.constant_metrics.end());
        } else if (s.index_format == 5) {
            // Format 5 also has a constant size and shared metrics, but adds a list of glyph
            // numbers: the position in the list, not the distance from the first glyph, picks the
            // image.
            put32(bodies, static_cast<uint32_t>(s.images[0].size()));
            bodies.insert(bodies.end(), s.constant_metrics.begin(), s.constant_metrics.end());
            put32(bodies, static_cast<uint32_t>(s.images.size()));
            for (size_t i = 0; i < s.images.size(); ++i)
                put16(bodies, static_cast<uint32_t>(s.first + i));
            if (bodies.size() % 4) put16(bodies, 0);
        } else if (s.index_format == 4) {
            put32(bodies, static_cast<uint32_t>(s.images.size()));
            // Format 4 stores pairs of glyph and offset. The loop runs one step past the last
            // image to write the closing pair, whose offset ends the last glyph.
            for (size_t i = 0; i <= s.images.size(); ++i) {
                put16(bodies, static_cast<uint32_t>(s.first + i));
                put16(bodies, offsets[i]);
            }
        }
    }
    eblc.insert(eblc.end(), bodies.begin(), bodies.end());
    return {eblc, ebdt};
}

// Height comes before width, as in the file: small_metrics(2, 7) is two rows of seven pixels.
std::vector<uint8_t> small_metrics(uint8_t h, uint8_t w, int8_t bx = 0, int8_t by = 0,
                                   uint8_t adv = 8) {
    return {h, w, static_cast<uint8_t>(bx), static_cast<uint8_t>(by), adv};
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SbitTest, BuiltStrikes) {
    SfntEngine e;
    auto open_strike = [&](const std::vector<SubTable>& subs, uint8_t depth, int8_t flags = 1) {
        auto [eblc, ebdt] = build_strike(subs, depth, 12, flags);
        return open_block(e, minimal_font(20, {{"EBDT", ebdt}, {"EBLC", eblc}}));
    };
    // Depth 4, 7 pixels wide: pitch 4, gray4. Byte-aligned image format 1.
    {
        // Seven pixels of 4 bits are 28 bits, so each row takes 4 bytes. The data is 11 22 33 44
        // and 55 66 77 88, and the last nibble of each row must come out as 0.
        std::vector<uint8_t> img = small_metrics(2, 7);
        for (int i = 0; i < 8; ++i) img.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
        auto r = open_strike({{1, 1, 1, {img}, {}}}, 4);
        ASSERT_EQ(r.error, 0);
        TT_SBit_Metrics m;
        ASSERT_EQ(load_sbit(r.face, 0, 1, 0, &m), 0);
        const GH_Bitmap& map = r.face->glyph->bitmap;
        EXPECT_EQ(map.pitch, 4);
        EXPECT_EQ(map.pixel_mode, GH_PIXEL_MODE_GRAY4);
        EXPECT_EQ(hex_rows(map), "11223340 55667780");  // the eighth nibble is beyond the width
        // Made-up vertical metrics (flags bit 0): ascender 10, descender -2, height 2.
        EXPECT_EQ(m.vertBearingY, 5);
        // The line is 10 + 2 = 12 pixels high. Centring 2 rows in it leaves (12 - 2) / 2 = 5
        // above, and 14 is 12 times 1.2, rounded down.
        EXPECT_EQ(m.vertAdvance, 14);
        GH_Done_Face(r.face);
    }
    // Index format 5 with constant metrics, image format 5 (bit-packed): a 3 x 3 glyph of
    // depth 1 reads 2 bytes.
    {
        // Big metrics: height 3, width 3, bearing (0, 3), advance 4. They come from the index, so
        // the images are pure pixel data with no header of their own.
        const std::vector<uint8_t> metrics = {3, 3, 0, 3, 4, 0, 0, 0};
        auto r = open_strike({{5, 5, 2, {{0xAA, 0x80}, {0xFF, 0x80}}, metrics}}, 1);
        ASSERT_EQ(r.error, 0);
        TT_SBit_Metrics m;
        ASSERT_EQ(load_sbit(r.face, 0, 2, 0, &m), 0);
        EXPECT_EQ(hex_rows(r.face->glyph->bitmap), "a0 40 a0");  // 101 010 101
        ASSERT_EQ(load_sbit(r.face, 0, 3, 0, &m), 0);
        EXPECT_EQ(hex_rows(r.face->glyph->bitmap), "e0 e0 e0");
        // The subtable lists glyphs 2 and 3, so 4 is the first one outside it.
        EXPECT_EQ(load_sbit(r.face, 0, 4, 0, &m), GH_Err_Invalid_Argument);
        GH_Done_Face(r.face);
    }
    // Compound glyph (image format 9 in index format 3) of two components at (0, 0) and (4, 2)
    // inside a 10 x 8 bitmap; a component too wide fails with 6; a glyph naming itself stops.
    {
        const std::vector<uint8_t> square = cat(small_metrics(2, 2), {0xC0, 0xC0});  // format 1
        std::vector<uint8_t> big = {8, 10, 0, 8, 10, 0, 0, 0};                       // big metrics
        // After the big metrics come the component count and, for each component, a 16-bit glyph
        // number and the x and y offsets. Both components are glyph 1, the square, and dx2 moves
        // the second one sideways.
        auto compound = [&](int dx2) {
            auto v = big;
            put16(v, 2);
            v.insert(v.end(), {0, 1, 0, 0, 0, 1, static_cast<uint8_t>(dx2), 2});
            return v;
        };
        // Its single component is glyph 4. That is the glyph itself because this image stands
        // third in a subtable starting at 2, so moving it in the list would break the case.
        auto self_ref = big;
        put16(self_ref, 1);
        self_ref.insert(self_ref.end(), {0, 4, 0, 0});
        auto r = open_strike(
            {{1, 1, 1, {square}, {}}, {3, 9, 2, {compound(4), compound(9), self_ref}, {}}}, 1);
        ASSERT_EQ(r.error, 0);
        TT_SBit_Metrics m;
        ASSERT_EQ(load_sbit(r.face, 0, 2, 0, &m), 0);
        // The square at x 4 sets bits 4 and 5 of the first byte, 0x0c, in rows 2 and 3. In the
        // next glyph the same square at x 9 would end at 11, past the width of 10.
        EXPECT_EQ(hex_rows(r.face->glyph->bitmap), "c000 c000 0c00 0c00 0000 0000 0000 0000");
        EXPECT_EQ(load_sbit(r.face, 0, 3, 0, &m), GH_Err_Invalid_Argument);
        EXPECT_NE(load_sbit(r.face, 0, 4, 0, &m), 0);
        GH_Done_Face(r.face);
    }
    // Cropping: a 16 x 16 bitmap holding a 3 x 5 box at (6, 4); an empty bitmap becomes empty.
    {
        std::vector<uint8_t> box = {16, 16, 0, 16, 16, 0, 0, 0};  // format 6: big metrics
        for (int y = 0; y < 16; ++y) {
            const bool in = y >= 4 && y < 9;
            box.push_back(in ? 0x03 : 0);  // columns 6, 7
            box.push_back(in ? 0x80 : 0);  // column 8
        }
        std::vector<uint8_t> empty = {4, 8, 0, 4, 8, 0, 0, 0, 0, 0, 0, 0};
        auto r = open_strike({{1, 6, 1, {box, empty}, {}}}, 1, 0);
        ASSERT_EQ(r.error, 0);
        TT_SBit_Metrics m;
        ASSERT_EQ(load_sbit(r.face, 0, 1, GH_LOAD_CROP_BITMAP, &m), 0);
        const GH_Bitmap& map = r.face->glyph->bitmap;
        EXPECT_EQ(map.width, 3);
        EXPECT_EQ(map.rows, 5);
        EXPECT_EQ(m.width, 3);
        EXPECT_EQ(m.height, 5);
        // Cropping moves the bearings with the box: 6 empty columns on the left turn 0 into 6, and
        // 4 empty rows on top turn 16 into 12.
        EXPECT_EQ(m.horiBearingX, 6);
        EXPECT_EQ(m.horiBearingY, 12);
        // The three columns are shifted to the left edge, so bits 6 to 8 of the source row become
        // the top three bits of the first byte.
        for (int y = 0; y < 5; ++y) EXPECT_EQ(map.buffer[y * map.pitch], 0xE0) << y;
        // map refers to the slot's bitmap, so after this call the checks below see the second
        // glyph.
        ASSERT_EQ(load_sbit(r.face, 0, 2, GH_LOAD_CROP_BITMAP, &m), 0);
        EXPECT_EQ(map.width, 0);
        EXPECT_EQ(map.rows, 0);
        EXPECT_EQ(map.pixel_mode, GH_PIXEL_MODE_MONO);
        GH_Done_Face(r.face);
    }
    // Index formats 2 and 4.
    {
        const std::vector<uint8_t> metrics = {2, 8, 0, 2, 8, 0, 0, 0};
        auto r = open_strike({{2, 5, 1, {{0x81, 0x42}, {0x24, 0x18}}, metrics},
                              {4, 1, 5, {cat(small_metrics(1, 8), {0x5A})}, {}}},
                             1);
        ASSERT_EQ(r.error, 0);
        TT_SBit_Metrics m;
        // Glyph 2 is the second of two 2-byte images, so its data starts 2 bytes into the
        // subtable's images.
        ASSERT_EQ(load_sbit(r.face, 0, 2, 0, &m), 0);
        EXPECT_EQ(hex_rows(r.face->glyph->bitmap), "24 18");
        // The pairs are (5, 0) and (6, 6), so glyph 5 has 6 bytes: five of small metrics and one
        // row of pixels.
        ASSERT_EQ(load_sbit(r.face, 0, 5, 0, &m), 0);
        EXPECT_EQ(hex_rows(r.face->glyph->bitmap), "5a");
        GH_Done_Face(r.face);
    }
    // A location table of the wrong version fails the face.
    {
        auto [eblc, ebdt] =
            build_strike({{1, 1, 1, {cat(small_metrics(1, 1), {0x80})}, {}}}, 1, 12);
        // The version is stored with its high byte first as 00 02 00 00, so this turns 2.0 into
        // 3.0. The error is expected from opening the face, before a strike is asked for.
        eblc[1] = 3;
        auto r = open_block(e, minimal_font(20, {{"EBDT", ebdt}, {"EBLC", eblc}}));
        EXPECT_EQ(r.error, GH_Err_Invalid_File_Format);
    }
}

}  // namespace
