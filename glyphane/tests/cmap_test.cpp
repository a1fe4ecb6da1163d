// SFNT character maps: every subtable of real fonts against python3-fonttools (lookups over the
// whole code range, full next-character walks, variation sequences), built subtables of the
// formats no Debian font carries, and the validator's rules.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sfnt/ttcmap.h"
#include "suite/test_support.h"
#include "tests/support/font_builder.h"
#include "tests/support/oracle.h"
#include "tests/support/paths.h"
#include "tests/support/sfnt_engine.h"

namespace {

using glyphane_test::open_block;
using glyphane_test::SfntEngine;
using namespace glyphane_test::font_builder;

// Checks how charmaps loaded by the font engine turn character codes into glyphs. For real fonts,
// cmap_oracle parses a script's output lines into OracleSub records, and check_against_oracle
// pairs them with the face's charmaps by index, so both sides must list the subtables in the same
// order. For built formats, the byte builders return raw subtables, cmap_table puts a directory in
// front of them, and minimal_font and open_block turn the result into a face. Lookups go through
// char_index and walks through char_next, which carries its position in the caller's code
// variable. The validator rules are tested on raw bytes first and then through whole faces, where
// a bad subtable must disappear without harming its neighbours.
struct OracleSub {
    int platform, encoding, format;
    std::map<uint32_t, uint32_t> codes;                     // code -> glyph
    // A value of -1 marks a default variation: the expected glyph is then the one the face's
    // active charmap gives for the bare code.
    std::map<std::pair<uint32_t, uint32_t>, int> variants;  // (selector, code) -> glyph or -1
};

// Each line is tried against three patterns in turn, and a line that fits none of them is skipped.
// If the script prints nothing usable the result is empty, which the caller has to check.
std::vector<OracleSub> cmap_oracle(const std::string& font) {
    std::vector<OracleSub> subs;
    for (const std::string& line : glyphane_test::run_oracle("cmap_oracle.py", font)) {
        unsigned a, b, c;
        int g;
        if (std::sscanf(line.c_str(), "sub %u %u %u", &a, &b, &c) == 3) {
            subs.push_back({static_cast<int>(a), static_cast<int>(b), static_cast<int>(c), {}, {}});
        } else if (std::sscanf(line.c_str(), "c %u %u", &a, &b) == 2) {
            // Mapping lines carry no subtable number and belong to the latest "sub" line, so a
            // "sub" line must come before the first "c" or "v" line.
            subs.back().codes[a] = b;
        } else if (std::sscanf(line.c_str(), "v %u %u %d", &a, &b, &g) == 3) {
            subs.back().variants[{a, b}] = g;
        }
    }
    return subs;
}

// The cast relies on the charmap record being the first member of the cmap record, so both share
// one address. The index is not checked and must be below num_charmaps.
GH_CMap cmap_of(GH_Face face, int i) {
    return reinterpret_cast<GH_CMap>(face->charmaps[i]);
}

// The function returns void because the ASSERT macros return from the function they stand in. A
// fatal failure here leaves this helper but not the calling test, which still goes on to close the
// face.
void check_against_oracle(GH_Face face, const std::vector<OracleSub>& subs,
                          const std::string& name) {
    // The loop below indexes charmaps by position in subs, so the counts must agree before
    // anything is read.
    ASSERT_EQ(face->num_charmaps, static_cast<int32_t>(subs.size())) << name;
    for (size_t i = 0; i < subs.size(); ++i) {
        const OracleSub& sub = subs[i];
        GH_CMap cmap = cmap_of(face, static_cast<int>(i));
        const std::string where =
            name + " subtable " + std::to_string(i) + " format " + std::to_string(sub.format);
        EXPECT_EQ(cmap->charmap.platform_id, sub.platform) << where;
        EXPECT_EQ(cmap->charmap.encoding_id, sub.encoding) << where;
        EXPECT_EQ(GH_Get_CMap_Format(face->charmaps[i]), sub.format) << where;
        // Variation subtables are queried with a code and a selector through the face, so they
        // skip the plain lookup and the walk below.
        if (sub.format == 14) {
            GH_CMap unicode = reinterpret_cast<GH_CMap>(face->charmap);
            for (const auto& [key, glyph] : sub.variants) {
                const auto [selector, code] = key;
                // For a default variation the expected glyph comes from the active charmap's own
                // lookup. This makes the check one of consistency with that charmap, which is
                // itself compared with the oracle in its own turn of the loop.
                const uint32_t expect = glyph < 0 ? unicode->clazz->char_index(unicode, code)
                                                  : static_cast<uint32_t>(glyph);
                ASSERT_EQ(GH_Face_GetCharVariantIndex(face, code, selector), expect) << where;
                // The answer is 1 when the selector leaves the base glyph in place and 0 when the
                // subtable names a glyph of its own.
                ASSERT_EQ(GH_Face_GetCharVariantIsDefault(face, code, selector), glyph < 0 ? 1 : 0)
                    << where;
            }
            continue;
        }
        // Every BMP code, every mapped code, and a sample of the planes above.
        std::vector<uint32_t> codes;
        // The counter is 32 bits wide so that it can pass 0xFFFF and end the loop; a 16-bit
        // counter would wrap to 0.
        for (uint32_t code = 0; code <= 0xFFFF; ++code) codes.push_back(code);
        if (sub.format == 12 || sub.format == 13) {
            // A step of 97 gives 10811 samples of the 1048576 codes above the BMP, enough to hit
            // many unmapped codes. The next line adds the mapped ones, so none of those is missed;
            // BMP codes that are tested twice do no harm.
            for (uint32_t code = 0x10000; code <= 0x10FFFF; code += 97) codes.push_back(code);
            for (const auto& kv : sub.codes) codes.push_back(kv.first);
        }
        for (uint32_t code : codes) {
            const auto it = sub.codes.find(code);
            // A code the oracle does not list must come back as glyph 0, so gaps are tested as
            // strictly as mappings.
            const uint32_t expect = it == sub.codes.end() ? 0 : it->second;
            ASSERT_EQ(cmap->clazz->char_index(cmap, code), expect) << where << " code " << code;
        }
        // The whole next-character walk (codes mapped to glyph 0 are not reported).
        std::vector<std::pair<uint32_t, uint32_t>> expect, got;
        for (const auto& [code, glyph] : sub.codes) {
            // Code 0 is left out because the walk starts from 0 and reports codes after its
            // starting point.
            if (glyph != 0 && code != 0) expect.push_back({code, glyph});
        }
        uint32_t code = 0;
        for (;;) {
            // char_next moves code forward in place and returns its glyph; a result of 0 means
            // that no mapped code is left.
            const uint32_t glyph = cmap->clazz->char_next(cmap, &code);
            if (!glyph) break;
            got.push_back({code, glyph});
            // Bounds the loop: a char_next that stopped advancing would otherwise run forever and
            // fill memory.
            ASSERT_LE(got.size(), expect.size() + 1) << where;
        }
        // The expected pairs come from a map sorted by code, so this also requires the walk to go
        // in ascending order without repeats.
        EXPECT_EQ(got, expect) << where;
    }
}

TEST(CmapTest, RealFontsMatchFontTools) {
    const std::string fonts[] = {
        glyphane_test::dejavu("DejaVuSans.ttf"),
        "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf",
        "/usr/share/fonts/truetype/arphic/uming.ttc",
    };
    SfntEngine e;
    for (const auto& path : fonts) {
        const auto subs = cmap_oracle(path);
        // An empty oracle result would leave nothing to compare, and a face without charmaps would
        // then pass unnoticed.
        ASSERT_FALSE(subs.empty()) << path;
        GH_Face face = nullptr;
        // Face index 0 is opened, so for the .ttc collection the oracle's lines have to describe
        // its first font as well.
        ASSERT_EQ(GH_New_Face(e.lib, path.c_str(), 0, &face), 0) << path;
        check_against_oracle(face, subs, path);
        GH_Done_Face(face);
    }
}

// ---------------------------------------------------------------------------------------------
// Built subtables

std::vector<uint8_t> cmap_table(
    const std::vector<std::pair<std::array<uint16_t, 2>, std::vector<uint8_t>>>& subs,
    uint16_t version = 0) {
    std::vector<uint8_t> v;
    put16(v, version);
    put16(v, static_cast<uint32_t>(subs.size()));
    // Offsets count from the start of the table: 4 header bytes plus 8 for each record. With two
    // subtables the first starts at 20, and if it is 32 bytes long the second starts at 52.
    uint32_t offset = 4 + 8 * static_cast<uint32_t>(subs.size());
    for (const auto& [ids, data] : subs) {
        put16(v, ids[0]);
        put16(v, ids[1]);
        put32(v, offset);
        offset += static_cast<uint32_t>(data.size());
    }
    // The data must follow in the same order as the records, since the offsets were summed up in
    // that order.
    for (const auto& s : subs) v.insert(v.end(), s.second.begin(), s.second.end());
    return v;
}

// Six header bytes and 256 one-byte glyph ids make the fixed length of 262. Codes missing from m
// get glyph 0, keys above 255 are ignored, and ids are cut to 8 bits.
std::vector<uint8_t> format0(const std::map<uint32_t, uint32_t>& m) {
    std::vector<uint8_t> v;
    put16(v, 0);
    put16(v, 262);
    put16(v, 0);
    for (uint32_t c = 0; c < 256; ++c) v.push_back(static_cast<uint8_t>(m.count(c) ? m.at(c) : 0));
    return v;
}

// Format 4 from explicit segments (start, end, delta, glyph array or empty for delta mapping).
struct Seg {
    // Both ends are inclusive, so a segment with start equal to end covers one code.
    uint16_t start, end;
    // Added to the code modulo 65536: with a delta of -0x1F, code 0x20 gives glyph 1.
    int16_t delta;
    // When not empty it needs one entry for each code from start to end, as 0x100..0x105 needs
    // six.
    std::vector<uint16_t> glyphs;
    bool no_glyphs = false;  // range offset 0xFFFF
};
// Segments are written exactly as given, without sorting or checking, so that the validator test
// can build broken tables. A well-formed table needs a last segment ending at 0xFFFF, which
// callers add themselves.
std::vector<uint8_t> format4(const std::vector<Seg>& segs) {
    const auto n = static_cast<uint32_t>(segs.size());
    std::vector<uint8_t> v;
    size_t glyph_words = 0;
    for (const auto& s : segs) glyph_words += s.glyphs.size();
    put16(v, 4);
    // 16 fixed bytes, four 16-bit values per segment and the glyph arrays: three segments with six
    // glyphs give 16 + 24 + 12 = 52.
    put16(v, static_cast<uint32_t>(16 + 8 * n + 2 * glyph_words));
    put16(v, 0);
    put16(v, 2 * n);
    // The three binary-search fields stay 0. Lookups must work without them, and the paranoid
    // validation case expects a table like this to be refused.
    put16(v, 0);
    put16(v, 0);
    put16(v, 0);
    // The format keeps parallel arrays rather than one record per segment, hence a separate pass
    // for each property. The 2-byte pad stands between the end codes and the start codes.
    for (const auto& s : segs) put16(v, s.end);
    put16(v, 0);
    for (const auto& s : segs) put16(v, s.start);
    for (const auto& s : segs) put16(v, static_cast<uint16_t>(s.delta));
    // Counts the glyph words already claimed by earlier segments. With three segments and the
    // first array belonging to segment 1, the offset is 2 * (3 - 1) + 0 = 4: past its own entry
    // and the one after it, right onto the array.
    size_t glyph_at = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const auto& s = segs[i];
        // Tested before the empty-array case, because such a segment usually has no glyphs either
        // and would otherwise get offset 0, which means plain delta mapping.
        if (s.no_glyphs) {
            put16(v, 0xFFFF);
        } else if (s.glyphs.empty()) {
            put16(v, 0);
        } else {
            // From this entry to the segment's glyphs: the rest of the offsets, then earlier
            // arrays.
            put16(v, static_cast<uint32_t>(2 * (n - i) + 2 * glyph_at));
            glyph_at += s.glyphs.size();
        }
    }
    for (const auto& s : segs) {
        for (uint16_t g : s.glyphs) put16(v, g);
    }
    return v;
}

std::vector<uint8_t> format2() {
    // Sub-header 0 for one-byte codes 0x20..0x7F; sub-header 1 for lead byte 0x81 with trail
    // bytes 0x40..0x42.
    std::vector<uint8_t> v;
    put16(v, 2);
    put16(v, 0);  // length, patched below
    put16(v, 0);
    // The values are byte offsets into the sub-headers, which are 8 bytes long: 8 picks the second
    // for lead byte 0x81, and 0 picks the first for the other bytes.
    for (int hi = 0; hi < 256; ++hi) put16(v, hi == 0x81 ? 8 : 0);
    const size_t sub0 = v.size();
    put16(v, 0x20);
    put16(v, 0x60);
    put16(v, 0);
    put16(v, 0);  // range offset, patched
    put16(v, 0x40);
    put16(v, 3);
    // The delta applies to stored ids other than 0: the stored 10 and 12 become glyphs 5 and 7,
    // while the stored 0 leaves 0x8141 unmapped.
    put16(v, static_cast<uint16_t>(-5));
    put16(v, 0);  // range offset, patched
    const size_t ids0 = v.size();
    // Entry 0x21 belongs to code 0x20 + 0x21 = 0x41 and is a hole. The others give glyph code -
    // 0x1F, from 1 at 0x20 up to 0x60 at 0x7F.
    for (int i = 0; i < 0x60; ++i) put16(v, i == 0x21 ? 0 : static_cast<uint32_t>(i + 1));
    const size_t ids1 = v.size();
    put16(v, 10);
    put16(v, 0);
    put16(v, 12);
    auto patch = [&](size_t at, size_t value) {
        v[at] = static_cast<uint8_t>(value >> 8);
        v[at + 1] = static_cast<uint8_t>(value);
    };
    // A range offset counts from its own position. Sub-headers start at 518, so this field lies at
    // 524 and its ids at 534, giving 10; the second field lies at 532 and its ids at 726, giving
    // 194.
    patch(sub0 + 6, ids0 - (sub0 + 6));
    patch(sub0 + 14, ids1 - (sub0 + 14));
    patch(2, v.size());
    return v;
}

// Maps consecutive codes from first upwards, one glyph each, behind a 10-byte header; a 0 in
// glyphs leaves a hole.
std::vector<uint8_t> format6(uint16_t first, const std::vector<uint16_t>& glyphs) {
    std::vector<uint8_t> v;
    put16(v, 6);
    put16(v, static_cast<uint32_t>(10 + 2 * glyphs.size()));
    put16(v, 0);
    put16(v, first);
    put16(v, static_cast<uint32_t>(glyphs.size()));
    for (uint16_t g : glyphs) put16(v, g);
    return v;
}

// Serves formats 8, 12 and 13, which share the record of start code, end code and glyph. Groups
// keep the order given, so unsorted input can be built on purpose. The is32_bits flag matters for
// format 8 alone.
std::vector<uint8_t> groups_format(uint16_t format,
                                   const std::vector<std::array<uint32_t, 3>>& groups,
                                   bool is32_bits = false) {
    std::vector<uint8_t> v;
    put16(v, format);
    put16(v, 0);
    // Format 8 puts an 8192-byte bit map before the group count, which raises the 16 header bytes
    // to 8208.
    const size_t header = format == 8 ? 8208 : 16;
    put32(v, static_cast<uint32_t>(header + 12 * groups.size()));
    put32(v, 0);
    if (format == 8) {
        std::vector<uint8_t> is32(8192, 0);
        if (is32_bits) {
            for (const auto& g : groups) {
                // Both 16-bit halves of a code get a bit, highest bit first. For 0x10041 the
                // halves are 1 and 0x41, which set 0x40 in byte 0 and 0x40 in byte 8. A group must
                // end below 0xFFFFFFFF or the counter would wrap.
                for (uint32_t c = g[0]; c <= g[1]; ++c) {
                    for (uint32_t half : {c >> 16, c & 0xFFFF})
                        is32[half >> 3] |= 0x80 >> (half & 7);
                }
            }
        }
        v.insert(v.end(), is32.begin(), is32.end());
    }
    put32(v, static_cast<uint32_t>(groups.size()));
    for (const auto& g : groups) {
        put32(v, g[0]);
        put32(v, g[1]);
        put32(v, g[2]);
    }
    return v;
}

std::vector<uint8_t> format10(uint32_t start, const std::vector<uint16_t>& glyphs) {
    std::vector<uint8_t> v;
    put16(v, 10);
    put16(v, 0);
    put32(v, static_cast<uint32_t>(20 + 2 * glyphs.size()));
    put32(v, 0);
    put32(v, start);
    put32(v, static_cast<uint32_t>(glyphs.size()));
    for (uint16_t g : glyphs) put16(v, g);
    return v;
}

// Writes the low 24 bits, high byte first; higher bits are dropped.
void put24(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x >> 16));
    put16(v, x & 0xFFFF);
}

// Format 14 with one selector: default ranges (start, additional count) and mappings.
std::vector<uint8_t> format14(uint32_t selector,
                              const std::vector<std::pair<uint32_t, uint8_t>>& ranges,
                              const std::vector<std::pair<uint32_t, uint16_t>>& mappings,
                              int claimed_extra = 0) {
    std::vector<uint8_t> v;
    put16(v, 14);
    put32(v, 0);  // length, patched
    put32(v, 1);
    put24(v, selector);
    // The 10-byte header and one 11-byte selector record (3 + 4 + 4) come first, so the default
    // ranges start at 21.
    const uint32_t def_at = 21;
    const uint32_t nondef_at = def_at + 4 + 4 * static_cast<uint32_t>(ranges.size());
    put32(v, ranges.empty() ? 0 : def_at);
    put32(v, mappings.empty() ? 0 : nondef_at);
    if (!ranges.empty()) {
        put32(v, static_cast<uint32_t>(ranges.size()));
        for (const auto& [start, count] : ranges) {
            put24(v, start);
            v.push_back(count);
        }
    }
    if (!mappings.empty()) {
        // claimed_extra raises the count without adding entries: one mapping with 5 extra claims
        // 6, so a reader that trusts the count would run past the end.
        put32(v, static_cast<uint32_t>(mappings.size() + claimed_extra));
        for (const auto& [code, glyph] : mappings) {
            put24(v, code);
            put16(v, glyph);
        }
    }
    const auto len = static_cast<uint32_t>(v.size());
    v[2] = static_cast<uint8_t>(len >> 24);
    v[3] = static_cast<uint8_t>(len >> 16);
    v[4] = static_cast<uint8_t>(len >> 8);
    v[5] = static_cast<uint8_t>(len);
    return v;
}

TEST(CmapTest, BuiltFormatsRoundTrip) {
    // Generated mappings for every format, checked by lookup and by the next-character walk.
    suite::test::Rng rng(5);
    // Codes and glyphs are drawn from 1 upwards, so m0 can serve directly as the expected result
    // of both lookup and walk. A code drawn twice keeps its last glyph, so there may be fewer than
    // 60 entries.
    std::map<uint32_t, uint32_t> m0;
    for (int i = 0; i < 60; ++i)
        m0[static_cast<uint32_t>(rng.range(1, 255))] = static_cast<uint32_t>(rng.range(1, 99));
    std::vector<uint16_t> g6(300), g10(500);
    for (auto& g : g6) g = static_cast<uint16_t>(rng.range(0, 99));
    for (auto& g : g10) g = static_cast<uint16_t>(rng.range(0, 99));
    // The second group starts at glyph 0, so 0x3000 is unmapped while 0x3001 gives glyph 1; the
    // walk must step over the first code without giving up the group.
    std::vector<std::array<uint32_t, 3>> groups12 = {
        {0x20, 0x7E, 1}, {0x3000, 0x30FF, 0}, {0x10000, 0x100FF, 200}};
    // In format 13 a whole group shares one glyph, so the group with glyph 0 must vanish from the
    // walk entirely.
    std::vector<std::array<uint32_t, 3>> groups13 = {
        {0x41, 0x5A, 7}, {0x61, 0x7A, 0}, {0x1F600, 0x1F64F, 9}};
    struct Case {
        const char* name;
        std::vector<uint8_t> sub;
        std::map<uint32_t, uint32_t> expect;
        // The last code tried by lookup, chosen beyond most mappings so that codes past the end
        // are tested too; the walk is not limited by it.
        uint32_t top;
    };
    std::vector<Case> cases;
    cases.push_back({"format 0", format0(m0), m0, 300});
    {
        std::map<uint32_t, uint32_t> e;
        for (uint32_t i = 0; i < g6.size(); ++i)
            if (g6[i]) e[0x400 + i] = g6[i];
        cases.push_back({"format 6", format6(0x400, g6), e, 0x800});
    }
    {
        std::map<uint32_t, uint32_t> e;
        for (uint32_t i = 0; i < g10.size(); ++i)
            if (g10[i]) e[0x20000 + i] = g10[i];
        cases.push_back({"format 10", format10(0x20000, g10), e, 0x20400});
    }
    // Format 8's walk skips a group whose first code maps to glyph 0, so its groups start
    // with real glyphs; format 12 tries the next code.
    const std::vector<std::array<uint32_t, 3>> groups8 = {
        {0x20, 0x7E, 1}, {0x3000, 0x30FF, 300}, {0x10000, 0x100FF, 200}};
    for (uint16_t fmt : {8, 12}) {
        const auto& groups = fmt == 8 ? groups8 : groups12;
        std::map<uint32_t, uint32_t> e;
        for (const auto& g : groups)
            for (uint32_t c = g[0]; c <= g[1]; ++c)
                if (g[2] + c - g[0]) e[c] = g[2] + c - g[0];
        cases.push_back(
            {fmt == 8 ? "format 8" : "format 12", groups_format(fmt, groups, true), e, 0x10200});
    }
    {
        std::map<uint32_t, uint32_t> e;
        for (const auto& g : groups13)
            for (uint32_t c = g[0]; c <= g[1]; ++c)
                if (g[2]) e[c] = g[2];
        cases.push_back({"format 13", groups_format(13, groups13), e, 0x1F700});
    }
    {
        std::map<uint32_t, uint32_t> e;
        for (uint32_t c = 0x20; c < 0x80; ++c)
            if (c != 0x41) e[c] = c - 0x1F;  // glyph id 0 at offset 0x21
        e[0x8140] = 5;
        e[0x8142] = 7;
        cases.push_back({"format 2", format2(), e, 0xFFFF});
    }
    {
        // The three segments cover delta mapping, a glyph array with holes, and the closing
        // segment, where 0xFFFF + 1 wraps to glyph 0 and so maps nothing.
        std::vector<Seg> segs = {{0x20, 0x7E, -0x1F, {}},
                                 {0x100, 0x105, 0, {3, 0, 4, 5, 0, 6}},
                                 {0xFFFF, 0xFFFF, 1, {}}};
        std::map<uint32_t, uint32_t> e;
        for (uint32_t c = 0x20; c <= 0x7E; ++c) e[c] = c - 0x1F;
        const uint16_t g[] = {3, 0, 4, 5, 0, 6};
        for (uint32_t i = 0; i < 6; ++i)
            if (g[i]) e[0x100 + i] = g[i];
        cases.push_back({"format 4", format4(segs), e, 0xFFFF});
    }
    SfntEngine e;
    for (const auto& c : cases) {
        auto r = open_block(e, minimal_font(1000, {{"cmap", cmap_table({{{3, 10}, c.sub}})}}));
        ASSERT_EQ(r.error, 0) << c.name;
        ASSERT_EQ(r.face->num_charmaps, 1) << c.name;
        GH_CMap cmap = cmap_of(r.face, 0);
        for (uint32_t code = 0; code <= c.top; ++code) {
            const auto it = c.expect.find(code);
            ASSERT_EQ(cmap->clazz->char_index(cmap, code), it == c.expect.end() ? 0 : it->second)
                << c.name << " code " << code;
        }
        std::vector<std::pair<uint32_t, uint32_t>> got;
        uint32_t code = 0;
        while (const uint32_t g = cmap->clazz->char_next(cmap, &code)) got.push_back({code, g});
        std::vector<std::pair<uint32_t, uint32_t>> want(c.expect.begin(), c.expect.end());
        EXPECT_EQ(got, want) << c.name;
        GH_Done_Face(r.face);
    }
}

TEST(CmapTest, VariationSelectors) {
    SfntEngine e;
    // A delta of 0 makes the glyph equal to the code, so a base lookup can be told apart from the
    // small glyph ids 11 to 13 of the variation mappings.
    const auto uni = format4({{0x4DFF, 0x4E05, 0, {}}, {0xFFFF, 0xFFFF, 1, {}}});
    auto r = open_block(
        e, minimal_font(
               30000,
               {{"cmap", cmap_table({{{0, 3}, uni},
                                     {{0, 5},
                                      format14(0xFE00, {{0x4E00, 2}},
                                               {{0x4DFF, 11}, {0x4E01, 12}, {0x4E05, 13}})}})}}));
    ASSERT_EQ(r.error, 0);
    GH_Face face = r.face;
    ASSERT_EQ(face->num_charmaps, 2);
    // The ordinary subtable has to be the active one, since default variations take their glyph
    // from it.
    EXPECT_EQ(face->charmap, face->charmaps[0]);
    EXPECT_EQ(GH_Face_GetCharVariantIndex(face, 0x4E00, 0xFE00), 0x4E00u);  // base mapping
    EXPECT_EQ(GH_Face_GetCharVariantIsDefault(face, 0x4E00, 0xFE00), 1);
    EXPECT_EQ(GH_Face_GetCharVariantIndex(face, 0x4E05, 0xFE00), 13u);
    EXPECT_EQ(GH_Face_GetCharVariantIsDefault(face, 0x4E05, 0xFE00), 0);
    // An unlisted selector gives -1 here, a third answer beside 0 and 1, while the index query
    // gives 0.
    EXPECT_EQ(GH_Face_GetCharVariantIsDefault(face, 0x4E05, 0xFE01), -1);
    EXPECT_EQ(GH_Face_GetCharVariantIndex(face, 0x4E05, 0xFE01), 0u);
    const uint32_t* chars = GH_Face_GetCharsOfVariant(face, 0xFE00);
    ASSERT_NE(chars, nullptr);
    std::vector<uint32_t> list;
    for (const uint32_t* p = chars; *p; ++p) list.push_back(*p);
    // The range 0x4E00 with 2 more codes and the three mappings are merged in ascending order.
    // 0x4E01 is in both parts and must appear once.
    EXPECT_EQ(list, (std::vector<uint32_t>{0x4DFF, 0x4E00, 0x4E01, 0x4E02, 0x4E05}));
    const uint32_t* sel = GH_Face_GetVariantSelectors(face);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel[0], 0xFE00u);
    EXPECT_EQ(sel[1], 0u);
    const uint32_t* of_char = GH_Face_GetVariantsOfChar(face, 0x4E01);
    ASSERT_NE(of_char, nullptr);
    EXPECT_EQ(of_char[0], 0xFE00u);
    // A character without variations still gets a readable list whose first entry is the closing
    // 0, not a null pointer.
    EXPECT_EQ(GH_Face_GetVariantsOfChar(face, 0x4E09)[0], 0u);
    EXPECT_EQ(GH_Get_CMap_Format(face->charmaps[1]), 14);
    EXPECT_EQ(GH_Get_CMap_Language_ID(face->charmaps[1]), 0xFFFFFFFFu);
    // A variation subtable cannot map a bare code, so it is refused as the active charmap.
    EXPECT_EQ(GH_Set_Charmap(face, face->charmaps[1]), GH_Err_Invalid_Argument);
    GH_Done_Face(face);
}

TEST(CmapTest, ValidatorRules) {
    // Subtables that fail validation are absent while their siblings stay.
    struct Case {
        const char* name;
        std::vector<uint8_t> sub;
        GH_Validation_Level level;
        GH_Error expect;
        // Compared when expect is 0; a refused table's flags are not looked at.
        int flags;
    };
    // Takes its vector by value, so cutting leaves the caller's table whole for the other cases.
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(n);
        return v;
    };
    const auto good4 = format4({{0x20, 0x7E, -0x1F, {}}, {0xFFFF, 0xFFFF, 1, {}}});
    // The length field of good4 is 32, or 0x0020; setting its high byte to 0x10 makes it claim
    // 0x1020 = 4128 bytes.
    auto long4 = good4;
    long4[2] = 0x10;  // length claims more than the table holds
    // The second segment ends at 0x5A, before the first one's 0x7F, so the end codes do not
    // ascend. In the overlap table below they do ascend, and the start at 0x50 alone conflicts,
    // which earns a different flag.
    const auto unsorted =
        format4({{0x20, 0x7F, 0, {}}, {0x41, 0x5A, 0, {}}, {0xFFFF, 0xFFFF, 1, {}}});
    const auto overlap =
        format4({{0x20, 0x7F, 0, {}}, {0x50, 0x90, 0, {}}, {0xFFFF, 0xFFFF, 1, {}}});
    const auto reversed = format4({{0x7F, 0x20, 0, {}}, {0xFFFF, 0xFFFF, 1, {}}});
    const auto big_glyph = format4({{0x20, 0x21, 0, {2000, 3}}, {0xFFFF, 0xFFFF, 1, {}}});
    const auto groups_unsorted = groups_format(12, {{0x100, 0x1FF, 1}, {0x20, 0x7E, 1}});
    const auto groups_high = groups_format(8, {{0x10000, 0x10010, 1}});  // no is32 bits
    const std::vector<Case> cases = {
        {"format 0 short", cut(format0({}), 200), GH_VALIDATE_DEFAULT, GH_Err_Invalid_Table, 0},
        {"format 0 glyph beyond the count", format0({{65, 200}}), GH_VALIDATE_TIGHT,
         GH_Err_Invalid_Glyph_Index, 0},
        {"format 4 good", good4, GH_VALIDATE_PARANOID, GH_Err_Invalid_Table, 0},  // search fields
        {"format 4 default", good4, GH_VALIDATE_DEFAULT, 0, 0},
        {"format 4 length past the end", long4, GH_VALIDATE_DEFAULT, 0, 0},
        {"format 4 length past the end, tight", long4, GH_VALIDATE_TIGHT, GH_Err_Invalid_Table, 0},
        {"format 4 unsorted", unsorted, GH_VALIDATE_DEFAULT, 0, TT_CMAP_SEGMENTS_UNSORTED},
        {"format 4 unsorted, tight", unsorted, GH_VALIDATE_TIGHT, GH_Err_Invalid_Table, 0},
        {"format 4 overlapping", overlap, GH_VALIDATE_DEFAULT, 0, TT_CMAP_SEGMENTS_OVERLAP},
        {"format 4 start above end", reversed, GH_VALIDATE_DEFAULT, GH_Err_Invalid_Table, 0},
        {"format 4 glyph beyond the count", big_glyph, GH_VALIDATE_TIGHT,
         GH_Err_Invalid_Glyph_Index, 0},
        {"format 4 empty segment before the last",
         format4({{0x20, 0x21, 0, {}, true}, {0xFFFF, 0xFFFF, 1, {}}}), GH_VALIDATE_DEFAULT,
         GH_Err_Invalid_Table, 0},
        {"format 4 cut header", cut(good4, 12), GH_VALIDATE_DEFAULT, GH_Err_Invalid_Table, 0},
        {"format 6 cut", cut(format6(0x20, {1, 2, 3}), 14), GH_VALIDATE_DEFAULT,
         GH_Err_Invalid_Table, 0},
        {"format 12 unsorted groups", groups_unsorted, GH_VALIDATE_DEFAULT, GH_Err_Invalid_Table,
         0},
        {"format 8 without is32 bits, tight", groups_high, GH_VALIDATE_TIGHT, GH_Err_Invalid_Table,
         0},
        {"format 8 without is32 bits", groups_high, GH_VALIDATE_DEFAULT, 0, 0},
        {"format 14 mappings past the end", format14(0xFE00, {}, {{0x41, 1}}, 5),
         GH_VALIDATE_DEFAULT, GH_Err_Invalid_Table, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value that differs from success, so a validator that leaves error unwritten
        // is not taken for one that accepted the table.
        GH_Error error = -1;
        // The end pointer is the true end of the bytes, whatever length the table claims. The 150
        // is the glyph count: ids 200 and 2000 in the cases exceed it, while good4 stops at 95.
        const int flags =
            tt_cmap_validate(c.sub.data(), c.sub.data() + c.sub.size(), c.level, 150, &error);
        EXPECT_EQ(error, c.expect) << c.name;
        if (!c.expect) {
            EXPECT_EQ(flags, c.flags) << c.name;
        }
    }
    // In a face: the broken subtable is dropped, the good one kept; records with offset 0 or
    // cmap_size - 1 are skipped; a table of version 1 gives no charmaps.
    SfntEngine e;
    auto table = cmap_table({{{3, 1}, reversed}, {{3, 1}, good4}});
    table.insert(table.begin() + 4, {0, 1, 0, 0, 0, 0, 0, 0});  // an extra record, offset 0
    table[3] = 3;
    // The inserted record pushes the subtables 8 bytes back, so the offsets at 19 and 27 grow from
    // 20 and 52 to 28 and 60. Changing the low byte is enough because neither sum carries.
    for (size_t i = 12; i < 28; i += 8) table[i + 7] = static_cast<uint8_t>(table[i + 7] + 8);
    auto r = open_block(e, minimal_font(100, {{"cmap", table}}));
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.face->num_charmaps, 1);
    // Glyph 0x41 - 0x1F = 0x22 proves that the surviving charmap is good4.
    EXPECT_EQ(GH_Get_Char_Index(r.face, 0x41), 0x22u);
    GH_Done_Face(r.face);
    r = open_block(e, minimal_font(100, {{"cmap", cmap_table({{{3, 1}, good4}}, 1)}}));
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.face->num_charmaps, 0);
    GH_Done_Face(r.face);
    // Unsorted and overlapping format-4 lookups.
    r = open_block(
        e, minimal_font(1000, {{"cmap", cmap_table({{{3, 1}, unsorted}, {{3, 0}, overlap}})}}));
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.face->num_charmaps, 2);
    for (int m = 0; m < 2; ++m) {
        GH_CMap cmap = cmap_of(r.face, m);
        EXPECT_EQ(cmap->clazz->char_index(cmap, 0x60), 0x60u);  // first segment, delta 0
        uint32_t code = 0x7F;
        // After 0x7F the unsorted table has just 0xFFFF left, which maps to glyph 0, so the walk
        // ends with 0; the subtraction is simply 0. In the overlapping table the second segment
        // runs to 0x90, so 0x80 comes next.
        EXPECT_EQ(cmap->clazz->char_next(cmap, &code), m == 0 ? 0xFFFFu - 0xFFFF : 0x80u);
    }
    GH_Done_Face(r.face);
}

}  // namespace
