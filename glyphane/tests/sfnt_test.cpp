// SFNT faces of real fonts against python3-fonttools: collections, directories, global
// tables, every glyph's metrics and every kerning pair; built fonts for the loader's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "glyphane_formats.h"
#include "suite/test_support.h"
#include "tests/support/counting_memory.h"
#include "tests/support/font_builder.h"
#include "tests/support/oracle.h"
#include "tests/support/paths.h"
#include "tests/support/sfnt_engine.h"

namespace {

using glyphane_test::open_block;
using glyphane_test::SfntEngine;

// Takes the tag's bytes from the highest down, the order in which they stand in the file:
// 0x68656164 gives "head".
std::string tag_text(uint32_t tag) {
    std::string s;
    for (int i = 3; i >= 0; --i) s += static_cast<char>(tag >> (8 * i));
    return s;
}

// The engine's view of a face, in the oracle's line format (kerning lines are checked apart).
std::vector<std::string> describe(TT_Face face) {
    // The lines are compared one by one with the oracle's, so their order and format have to stay
    // the same as in sfnt_oracle.py.
    std::vector<std::string> out;
    char buf[256];
    out.push_back("tables " + std::to_string(face->num_tables));
    // Sorts a copy, so the face's own directory keeps its order for the lookups that follow.
    std::vector<TT_Table> tables(face->dir_tables, face->dir_tables + face->num_tables);
    std::sort(tables.begin(), tables.end(),
              [](const TT_Table& a, const TT_Table& b) { return a.tag < b.tag; });
    for (const auto& t : tables) {
        std::snprintf(buf, sizeof buf, "table %s %u %u", tag_text(t.tag).c_str(), t.offset,
                      t.length);
        out.push_back(buf);
    }
    std::snprintf(buf, sizeof buf, "glyphs %d upem %d", face->max_profile.numGlyphs,
                  face->header.unitsPerEm);
    out.push_back(buf);
    std::snprintf(buf, sizeof buf, "bbox %d %d %d %d", face->header.xMin, face->header.yMin,
                  face->header.xMax, face->header.yMax);
    out.push_back(buf);
    const TT_HoriHeader& h = face->horizontal;
    std::snprintf(buf, sizeof buf, "hhea %d %d %d %d %d", h.ascender, h.descender, h.lineGap,
                  h.advanceMax, h.numberOfLongMetrics);
    out.push_back(buf);
    // A version of 0xFFFF marks a face without an OS/2 table. Its line is then left out rather
    // than printed with empty values.
    if (face->os2.version != 0xFFFF) {
        std::snprintf(buf, sizeof buf, "os2 %d %d %d %d %d", face->os2.version,
                      face->os2.fsSelection, face->os2.xAvgCharWidth, face->os2.sTypoAscender,
                      face->os2.usWinDescent);
        out.push_back(buf);
    }
    // The format is a 16.16 number printed as a plain integer, so post format 2.0 appears as
    // 131072.
    std::snprintf(buf, sizeof buf, "post %d %d %d", face->postscript.formatType,
                  face->postscript.underlinePosition, face->postscript.underlineThickness);
    out.push_back(buf);
    out.push_back(std::string("family ") + (face->root.family_name ? face->root.family_name : ""));
    out.push_back("names " + std::to_string(GH_Get_Sfnt_Name_Count(&face->root)));
    // Runs over every glyph, not just those with a long metric of their own, so the rule for the
    // glyphs after them is compared as well.
    for (uint32_t g = 0; g < face->max_profile.numGlyphs; ++g) {
        int16_t lsb;
        uint16_t adv;
        tt_face_get_metrics(face, false, g, &lsb, &adv);
        std::snprintf(buf, sizeof buf, "m %u %u %d", g, adv, lsb);
        out.push_back(buf);
    }
    return out;
}

std::vector<std::string> oracle(const std::string& font) {
    return glyphane_test::run_oracle("sfnt_oracle.py", font);
}

// The oracle prints one stream for the whole file: the face count, then for each face a heading,
// the lines of describe and the kerning pairs. A single cursor moves through it across all faces.
TEST(SfntTest, RealFontsMatchFontTools) {
    const std::string fonts[] = {
        glyphane_test::dejavu("DejaVuSans.ttf"),
        glyphane_test::dejavu("DejaVuSansMono-Bold.ttf"),
        "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
        "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    };
    SfntEngine e;
    for (const auto& path : fonts) {
        const auto expect = oracle(path);
        ASSERT_FALSE(expect.empty()) << path;
        // Index -1 opens the file just to learn how many faces it holds. The probe is closed
        // before the real faces are opened one at a time.
        GH_Face probe = nullptr;
        ASSERT_EQ(GH_New_Face(e.lib, path.c_str(), -1, &probe), 0) << path;
        const int num_faces = probe->num_faces;
        GH_Done_Face(probe);
        EXPECT_EQ(expect[0], "faces " + std::to_string(num_faces)) << path;
        size_t at = 1;
        for (int index = 0; index < num_faces; ++index) {
            GH_Face face = nullptr;
            ASSERT_EQ(GH_New_Face(e.lib, path.c_str(), index, &face), 0) << path;
            EXPECT_EQ(face->face_index, index);
            EXPECT_NE(face->face_flags & GH_FACE_FLAG_SFNT, 0);
            auto* tt = reinterpret_cast<TT_Face>(face);
            ASSERT_EQ(expect[at++], "face " + std::to_string(index));
            const auto got = describe(tt);
            for (const auto& line : got) {
                // Checked before indexing, because the oracle may print fewer lines than the
                // engine's description has.
                ASSERT_LT(at, expect.size()) << path;
                ASSERT_EQ(line, expect[at]) << path << " face " << index;
                ++at;
            }
            // Kerning: every pair fontTools reads, through the face's lookup and GH_Get_Kerning.
            int pairs = 0;
            // rfind with position 0 tests whether the line begins with "k ". The first line of
            // another kind, such as the next face heading, ends this face's pairs.
            while (at < expect.size() && expect[at].rfind("k ", 0) == 0) {
                unsigned left, right;
                int value;
                ASSERT_EQ(std::sscanf(expect[at].c_str(), "k %u %u %d", &left, &right, &value), 3);
                ASSERT_EQ(tt_face_get_kerning(tt, left, right), value)
                    << path << " " << left << " " << right;
                ++pairs;
                ++at;
            }
            // The flag has to agree in both directions: set when the oracle found pairs, clear
            // when it found none.
            EXPECT_EQ((face->face_flags & GH_FACE_FLAG_KERNING) != 0, pairs > 0) << path;
            // Derived public fields.
            EXPECT_EQ(face->num_glyphs, tt->max_profile.numGlyphs);
            EXPECT_EQ(face->units_per_EM, tt->header.unitsPerEm);
            EXPECT_EQ(face->ascender, tt->horizontal.ascender);
            // The descender is normally negative, so subtracting it adds to the height: 800, -200
            // and a gap of 90 give 1090.
            EXPECT_EQ(face->height,
                      tt->horizontal.ascender - tt->horizontal.descender + tt->horizontal.lineGap);
            // The public position lies half the thickness lower than the one in the post table:
            // -100 with a thickness of 50 becomes -125.
            EXPECT_EQ(face->underline_position,
                      tt->postscript.underlinePosition - tt->postscript.underlineThickness / 2);
            EXPECT_NE(face->face_flags & GH_FACE_FLAG_SCALABLE, 0);
            EXPECT_NE(GH_Get_Sfnt_Table(face, GH_SFNT_OS2), nullptr);
            GH_Done_Face(face);
        }
        // Catches lines the oracle printed but no face used, for example a face or pair the engine
        // does not know of.
        EXPECT_EQ(at, expect.size()) << path;
    }
    GH_Face face = nullptr;
    // Faces count from 0, and index 2 must be refused as past the end of this collection.
    EXPECT_EQ(GH_New_Face(e.lib, "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 2, &face),
              GH_Err_Invalid_Argument);
}

using namespace glyphane_test::font_builder;

// 'kern' with the given subtables: (coverage, pairs of (left, right, value)).
std::vector<uint8_t> kern_table(
    const std::vector<std::pair<uint16_t, std::vector<std::array<int, 3>>>>& subs,
    int claimed_extra = 0) {
    // A subtable is 14 bytes of header and 6 per pair, so one pair makes a length of 20.
    // claimed_extra raises the pair count but not the length, which lets a test make the two
    // disagree. The three search fields stay 0.
    std::vector<uint8_t> v;
    put16(v, 0);
    put16(v, static_cast<uint32_t>(subs.size()));
    for (const auto& [coverage, pairs] : subs) {
        put16(v, 0);
        put16(v, static_cast<uint32_t>(14 + 6 * pairs.size()));
        put16(v, coverage);
        put16(v, static_cast<uint32_t>(pairs.size() + claimed_extra));
        put16(v, 0);
        put16(v, 0);
        put16(v, 0);
        for (const auto& p : pairs) {
            put16(v, static_cast<uint32_t>(p[0]));
            put16(v, static_cast<uint32_t>(p[1]));
            // Negative values wrap to 16-bit two's complement: -10 is stored as 0xFFF6.
            put16(v, static_cast<uint16_t>(p[2]));
        }
    }
    return v;
}

TEST(SfntTest, DirectoryChecks) {
    SfntEngine e;
    // The cases below pick tables by position: 0 is head, 1 hhea, 2 hmtx and 3 maxp. Adding or
    // reordering entries here changes what they leave out.
    const auto base = std::vector<Table>{{"head", head_table()},
                                         {"hhea", hhea_table(800, -200, 1)},
                                         {"hmtx", {0, 100, 0, 5}},
                                         {"maxp", maxp_table(1)}};
    struct Case {
        const char* name;
        std::vector<uint8_t> font;
        GH_Error expect;
    };
    // Works on a copy of the base tables, so one case's head does not leak into the next.
    auto with_head = [&](std::vector<uint8_t> head) {
        auto t = base;
        t[0].data = std::move(head);
        return build_font(t);
    };
    // Blocks shorter than a MacBinary header would fail with a stream error instead.
    auto padded = [](std::vector<uint8_t> v) {
        v.resize(200, 0);
        return v;
    };
    auto bad_magic = head_table();
    // Byte 12 is the first byte of head's magic number.
    bad_magic[12] = 0;
    // A head that is too short (53 bytes) or has the wrong magic counts as missing, while 56 bytes
    // are accepted. Units per EM of 0 gives a different error, Invalid_Table. A font of version
    // 'true' may lack hhea and hmtx, which the default version may not.
    const Case cases[] = {
        {"plain", build_font(base), 0},
        {"head of 56 bytes", with_head(head_table(1000, 56)), 0},
        {"head of 53 bytes", with_head(head_table(1000, 53)), GH_Err_Table_Missing},
        {"bad magic", with_head(bad_magic), GH_Err_Table_Missing},
        {"units per EM 0", with_head(head_table(0)), GH_Err_Invalid_Table},
        {"no tables", padded(build_font({})), GH_Err_Unknown_File_Format},
        {"unknown version", build_font(base, 0x12345678), GH_Err_Unknown_File_Format},
        {"no hhea", build_font({base[0], base[2], base[3]}), GH_Err_Horiz_Header_Missing},
        {"no hmtx", build_font({base[0], base[1], base[3]}), GH_Err_Hmtx_Table_Missing},
        {"SING and META without head",
         build_font({{"META", {1, 2}}, {"SING", {1, 2}}, base[1], base[2], base[3]}),
         GH_Err_Table_Missing},
        {"no head", build_font({base[1], base[2], base[3]}), GH_Err_Table_Missing},
        {"OTTO skips the check", build_font({base[1], base[2], base[3]}, 0x4F54544F),
         GH_Err_Table_Missing},
        {"true font without hhea", build_font({base[0], base[3]}, 0x74727565), 0},
    };
    for (const auto& c : cases) {
        auto r = open_block(e, c.font);
        EXPECT_EQ(r.error, c.expect) << c.name;
        // A failed open leaves no face to close.
        if (!r.error) GH_Done_Face(r.face);
    }
    // An entry past the end of the file is dropped; the ones after it stay.
    auto tables = base;
    // junk goes in at index 1, between head and hhea, so that entries follow the dropped one. Five
    // tables are written and four must remain.
    tables.insert(tables.begin() + 1, {"junk", {1, 2, 3, 4}});
    auto r = open_block(e, build_font(tables, 0x10000, 1));
    ASSERT_EQ(r.error, 0);
    auto* tt = reinterpret_cast<TT_Face>(r.face);
    EXPECT_EQ(tt->num_tables, 4);
    EXPECT_EQ(tt_face_find_table(tt, gh_tag('j', 'u', 'n', 'k')), nullptr);
    EXPECT_NE(tt_face_find_table(tt, gh_tag('m', 'a', 'x', 'p')), nullptr);
    EXPECT_EQ(r.face->style_flags, GH_STYLE_FLAG_BOLD);  // from macStyle without OS/2
    EXPECT_EQ(tt->os2.version, 0xFFFF);
    EXPECT_EQ(r.face->num_faces, 1);
    // A font outside a collection still gets a collection header, tagged 'ttcf' and counting one
    // face, as the check above shows.
    EXPECT_EQ(tt->ttc_header.tag, gh_tag('t', 't', 'c', 'f'));
    GH_Done_Face(r.face);
}

TEST(SfntTest, MetricsRules) {
    SfntEngine e;
    // 3 long metrics claimed, 8 bytes: 2 long metrics, 3 glyphs more than long metrics with
    // only one short bearing present, which the others repeat.
    std::vector<uint8_t> hmtx = {0, 100, 0, 1, 0, 200, 0, 2, 0, 7};
    auto font = build_font({{"head", head_table()},
                            {"hhea", hhea_table(0, 0, 3)},
                            {"hmtx", hmtx},
                            {"gasp", {0, 0, 0, 1, 0, 20, 0, 0x0F}},
                            {"maxp", maxp_table(5)},
                            {"OS/2", os2_table(700, -300, 900, 250)}});
    auto r = open_block(e, font);
    ASSERT_EQ(r.error, 0);
    auto* tt = reinterpret_cast<TT_Face>(r.face);
    // The 10 bytes of hmtx hold two 4-byte records, (100, 1) and (200, 2), and 2 bytes are left
    // for a lone bearing of 7. The claimed count of 3 is therefore cut to 2.
    EXPECT_EQ(tt->horizontal.numberOfLongMetrics, 2);
    // Glyphs 2 to 4 repeat the last advance, 200. Glyph 2 reads the bearing 7 and the next two
    // repeat it. Glyph 5 is past the five glyphs of maxp and gets zeros.
    struct M {
        uint32_t glyph;
        uint16_t adv;
        int16_t lsb;
    } const expect[] = {{0, 100, 1}, {1, 200, 2}, {2, 200, 7}, {3, 200, 7}, {4, 200, 7}, {5, 0, 0}};
    for (const auto& m : expect) {
        int16_t lsb;
        uint16_t adv;
        tt_face_get_metrics(tt, false, m.glyph, &lsb, &adv);
        EXPECT_EQ(adv, m.adv) << m.glyph;
        EXPECT_EQ(lsb, m.lsb) << m.glyph;
    }
    // hhea ascender and descender 0: typo values from OS/2.
    EXPECT_EQ(r.face->ascender, 700);
    EXPECT_EQ(r.face->descender, -300);
    // The height follows the values chosen from OS/2: 700 + 300 = 1000.
    EXPECT_EQ(r.face->height, 1000);
    // gasp version 0: only the low two flag bits.
    EXPECT_EQ(GH_Get_Gasp(r.face, 12), 3);
    // The single range ends at 20 pixels per em, so 21 lies beyond it and gives -1. Size 12 falls
    // inside, where 0x0F is cut to 3.
    EXPECT_EQ(GH_Get_Gasp(r.face, 21), -1);
    GH_Done_Face(r.face);
    // With the typo values 0 as well, the engine goes on to the Windows ones. Their descent is
    // stored as a positive number, so 250 becomes a descender of -250, and the height is 900 + 250
    // = 1150.
    font = build_font({{"head", head_table()},
                       {"hhea", hhea_table(0, 0, 1)},
                       {"hmtx", {0, 100, 0, 1}},
                       {"maxp", maxp_table(1)},
                       {"OS/2", os2_table(0, 0, 900, 250)}});
    r = open_block(e, font);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.face->ascender, 900);
    EXPECT_EQ(r.face->descender, -250);
    EXPECT_EQ(r.face->height, 1150);
    GH_Done_Face(r.face);
}

TEST(SfntTest, KerningSubtables) {
    SfntEngine e;
    auto open_with_kern = [&](std::vector<uint8_t> kern) {
        return open_block(e, build_font({{"head", head_table()},
                                         {"hhea", hhea_table(800, -200, 1)},
                                         {"hmtx", {0, 100, 0, 1}},
                                         {"kern", std::move(kern)},
                                         {"maxp", maxp_table(100)}}));
    };
    // expect is the sum over the subtables that count, and flag tells whether the face should
    // report kerning at all.
    struct Case {
        const char* name;
        std::vector<uint8_t> kern;
        int expect;  // kerning of (1, 2)
        bool flag;
    };
    // Coverage bit 0 means horizontal, bit 2 cross-stream and bit 3 override. Plain subtables add
    // up while an override replaces the sum so far: -10 then override -40 gives -40, but override
    // -40 then -10 gives -50. With equal keys the first pair wins. In the last case 100 pairs are
    // claimed, though the length has room for two.
    const Case cases[] = {
        {"override after plain", kern_table({{1, {{1, 2, -10}}}, {9, {{1, 2, -40}}}}), -40, true},
        {"plain after override", kern_table({{9, {{1, 2, -40}}}, {1, {{1, 2, -10}}}}), -50, true},
        {"cross-stream", kern_table({{5, {{1, 2, -10}}}}), 0, false},
        {"vertical", kern_table({{0, {{1, 2, -10}}}}), 0, false},
        {"unsorted pairs", kern_table({{1, {{3, 3, 5}, {1, 2, -7}, {1, 1, 2}}}}), -7, true},
        {"equal keys", kern_table({{1, {{1, 2, -3}, {1, 2, -9}, {1, 5, 2}}}}), -3, true},
        {"count claims more than the length", kern_table({{1, {{1, 1, 4}, {1, 2, -6}}}}, 98), -6,
         true},
    };
    for (const auto& c : cases) {
        auto r = open_with_kern(c.kern);
        ASSERT_EQ(r.error, 0) << c.name;
        auto* tt = reinterpret_cast<TT_Face>(r.face);
        EXPECT_EQ(tt_face_get_kerning(tt, 1, 2), c.expect) << c.name;
        EXPECT_EQ((r.face->face_flags & GH_FACE_FLAG_KERNING) != 0, c.flag) << c.name;
        GH_Vector k;
        EXPECT_EQ(GH_Get_Kerning(r.face, 1, 2, GH_KERNING_UNSCALED, &k), 0);
        GH_Done_Face(r.face);
    }
    // 40 subtables: only the first 32 count.
    std::vector<std::pair<uint16_t, std::vector<std::array<int, 3>>>> many;
    // Each subtable adds -1 to the same pair, so the result counts the subtables used: -32 means
    // 32 of the 40.
    for (int i = 0; i < 40; ++i) many.push_back({1, {{1, 2, -1}}});
    auto r = open_with_kern(kern_table(many));
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(tt_face_get_kerning(reinterpret_cast<TT_Face>(r.face), 1, 2), -32);
    GH_Done_Face(r.face);
    // A subtable length of 6 ends the walk.
    auto stop = kern_table({{1, {{1, 2, -1}}}, {1, {{1, 2, -2}}}});
    // The subtable starts after the 4-byte table header, and its length field has its low byte at
    // offset 3, so 20 becomes 6. The expected 0 shows that neither this subtable nor the one after
    // it counts.
    stop[4 + 3] = 6;
    r = open_with_kern(stop);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(tt_face_get_kerning(reinterpret_cast<TT_Face>(r.face), 1, 2), 0);
    GH_Done_Face(r.face);
}

// There is no expectation on the result: a damaged font may open or be refused, and the test
// passes when the engine gets through all rounds. The fixed seed repeats the same damage on every
// run.
TEST(SfntTest, DamagedCopiesFailCleanly) {
    const auto data = suite::test::read_file(glyphane_test::dejavu("DejaVuSansMono.ttf"));
    suite::test::Rng rng(99);
    SfntEngine e;
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> copy = data;
        // Odd rounds cut the file at a random length, and even rounds keep the length and flip
        // single bits.
        if (round % 2) {
            copy.resize(static_cast<size_t>(rng.range(0, static_cast<int64_t>(data.size()))));
        } else {
            // Damage the directory and the table headers, where lengths and counts live.
            for (int k = 0; k < 8; ++k) {
                const size_t at = static_cast<size_t>(rng.range(0, 600));
                copy[at] ^= static_cast<uint8_t>(1u << rng.range(0, 7));
            }
        }
        GH_Face face = nullptr;
        if (GH_New_Memory_Face(e.lib, copy.data(), static_cast<ptrdiff_t>(copy.size()), 0, &face) ==
            0) {
            auto* tt = reinterpret_cast<TT_Face>(face);
            // The range is fixed and not taken from the face, since a damaged glyph count may be
            // smaller. The lookups must cope with glyph numbers past the end of the tables.
            for (uint32_t g = 0; g < 300; ++g) {
                int16_t lsb;
                uint16_t adv;
                tt_face_get_metrics(tt, false, g, &lsb, &adv);
                tt_face_get_kerning(tt, g, g + 1);
            }
            // The face is closed within the round, while copy, the memory it was opened on, still
            // exists.
            GH_Done_Face(face);
        }
    }
}

}  // namespace
