// Glyph names: the "psnames" module (glyph list, uniXXXX names, Unicode tables, standard
// tables), SFNT glyph names and PostScript names against python3-fonttools, built 'post' tables,
// and BDF properties of an SFNT font.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "postscript/psnames.h"
#include "suite/test_support.h"
#include "tests/support/font_builder.h"
#include "tests/support/oracle.h"
#include "tests/support/paths.h"
#include "tests/support/sfnt_engine.h"

namespace {

using glyphane_test::open_block;
using glyphane_test::SfntEngine;
using namespace glyphane_test::font_builder;

// Wraps the shared helper with this suite's script. The argument is either --agl or a font path.
// The inner call has to stay qualified, because the bare name would find this one-argument wrapper
// instead.
std::vector<std::string> run_oracle(const std::string& args) {
    return glyphane_test::run_oracle("names_oracle.py", args);
}

TEST(PsNamesTest, UnicodeValues) {
    struct Case {
        const char* name;
        // Zero means the name has no Unicode value. The top bit marks a variant, that is a base
        // name with a suffix after a dot: A.swash gives 0x80000000 | 0x41 = 0x80000041. An unknown
        // base with a suffix leaves the marker bit alone, while .notdef, whose dot comes first,
        // gives plain 0. Hex digits must be upper case and, after uni, exactly four.
        uint32_t value;
    } const cases[] = {
        {"uni20AC", 0x20AC},
        {"uni20ac", 0},
        {"u1F600", 0x1F600},
        {"A.swash", 0x80000041},
        {".notdef", 0},
        {"A", 0x41},
        {"Delta", 0x2206},
        {"uni0041.sc", 0x80000041},
        {"u10FFFF", 0x10FFFF},
        {"uni20AC0", 0},
        {"space", 0x20},
        {"zzzz", 0},
        {"", 0},
        {"Euro", 0x20AC},
        {"unknown.alt", 0x80000000},
    };
    for (const auto& c : cases) EXPECT_EQ(ps_unicode_value(c.name), c.value) << c.name;
    // Every single-valued glyph list entry through the trie.
    const auto lines = run_oracle("--agl");
    // Guards the loop below, which would pass without checking anything if the oracle returned no
    // lines.
    ASSERT_GT(lines.size(), 4000u);
    for (const auto& line : lines) {
        std::istringstream ss(line);
        std::string name;
        uint32_t value;
        // Stream extraction reads base ten by default, so the oracle has to print values in
        // decimal; 0x41 would be read as 0.
        ss >> name >> value;
        // uniXXXX-style list names read as their digits first; the value is the same.
        ASSERT_EQ(ps_unicode_value(name.c_str()), value) << name;
    }
    // The Macintosh order has 258 names, so 257 is the last valid index and 258 falls back to
    // .notdef. The standard strings behave differently past their end: index 391 gives null, so
    // callers must check for it.
    EXPECT_STREQ(ps_get_macintosh_name(257), "dcroat");
    EXPECT_STREQ(ps_get_macintosh_name(258), ".notdef");
    EXPECT_STREQ(ps_get_macintosh_name(3), "space");
    EXPECT_STREQ(ps_get_standard_strings(390), "Semibold");
    EXPECT_STREQ(ps_get_standard_strings(0), ".notdef");
    EXPECT_EQ(ps_get_standard_strings(391), nullptr);
}

// Feeds a vector of names to ps_unicodes_init through its callback; a glyph's index is its
// position in the vector.
struct NameList {
    std::vector<const char*> names;
    static const char* get(void* data, uint32_t i) {
        // There is no range check here: the index must stay below the count that build passes
        // along with the callback.
        return static_cast<NameList*>(data)->names[i];
    }
};

TEST(PsNamesTest, UnicodeTables) {
    GH_Memory memory = GH_New_Memory();
    // The list lives just for the duration of the init call. The queries that follow work on the
    // table, so they don't need it any more.
    auto build = [&](std::vector<const char*> names, PS_UnicodesRec* table) {
        NameList list{std::move(names)};
        return ps_unicodes_init(memory, table, static_cast<uint32_t>(list.names.size()),
                                NameList::get, nullptr, &list);
    };
    PS_UnicodesRec t{};
    // Delta stands for 0x2206 and can also serve 0x0394, but here uni0394 claims that code itself.
    // Likewise a.sc comes before a in glyph order, yet must not win the lookup for 0x61.
    ASSERT_EQ(build({".notdef", "Delta", "uni0394", "a.sc", "a"}, &t), 0);
    EXPECT_EQ(ps_unicodes_char_index(&t, 0x2206), 1u);
    EXPECT_EQ(ps_unicodes_char_index(&t, 0x0394), 2u);  // the font has it itself
    EXPECT_EQ(ps_unicodes_char_index(&t, 0x61), 4u);    // the plain glyph before its variant
    // The code is both input and output: the search finds the next mapped code strictly above it
    // and stores that code back. Starting at 0x60 finds 0x61, and starting at 0x61 moves on to
    // 0x394.
    uint32_t code = 0x60;
    EXPECT_EQ(ps_unicodes_char_next(&t, &code), 4u);
    EXPECT_EQ(code, 0x61u);
    code = 0x61;
    EXPECT_EQ(ps_unicodes_char_next(&t, &code), 2u);
    EXPECT_EQ(code, 0x394u);
    // 0x2206 is the highest code in the table, so the walk ends with glyph 0 and the code reset to
    // 0.
    code = 0x2206;
    EXPECT_EQ(ps_unicodes_char_next(&t, &code), 0u);
    EXPECT_EQ(code, 0u);
    // The map array comes from the memory object and belongs to the caller, so it is freed before
    // the same record is filled again.
    gh_mem_free(memory, t.maps);
    ASSERT_EQ(build({".notdef", "Delta", "a.sc"}, &t), 0);
    EXPECT_EQ(ps_unicodes_char_index(&t, 0x0394), 1u);  // the extra value of Delta
    EXPECT_EQ(ps_unicodes_char_index(&t, 0x2206), 1u);
    EXPECT_EQ(ps_unicodes_char_index(&t, 0x61), 2u);  // only the variant
    gh_mem_free(memory, t.maps);
    // Neither name yields a Unicode value, which is an error and not an empty table. The maps
    // pointer must be null afterwards, so nothing is left to free.
    EXPECT_EQ(build({"g001", "g002"}, &t), GH_Err_No_Unicode_Glyph_Name);
    EXPECT_EQ(t.maps, nullptr);
    GH_Done_Memory(memory);
}

TEST(SfntNamesTest, RealFontsMatchFontTools) {
    SfntEngine e;
    ASSERT_EQ(GH_Add_Module(e.lib, &psnames_module_class), 0);
    for (const std::string& path :
         {glyphane_test::dejavu("DejaVuSans.ttf"),
          std::string("/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf")}) {
        const auto lines = run_oracle(path);
        GH_Face face = nullptr;
        ASSERT_EQ(GH_New_Face(e.lib, path.c_str(), 0, &face), 0);
        ASSERT_NE(face->face_flags & GH_FACE_FLAG_GLYPH_NAMES, 0);
        EXPECT_EQ(lines[1], std::string("psname ") + GH_Get_Postscript_Name(face)) << path;
        uint32_t g = 0;
        for (size_t i = 2; i < lines.size(); ++i, ++g) {
            char name[64];
            ASSERT_EQ(GH_Get_Glyph_Name(face, g, name, sizeof name), 0);
            ASSERT_EQ(lines[i], std::string("g ") + name) << path << " glyph " << g;
        }
        // The loop advanced g once per oracle line, so this checks that both sides agree on the
        // number of glyphs.
        EXPECT_EQ(g, static_cast<uint32_t>(face->num_glyphs));
        EXPECT_EQ(GH_Get_Name_Index(face, lines[100].c_str() + 2), 98u);
        EXPECT_EQ(GH_Get_Name_Index(face, "no-such-glyph"), 0u);
        // Four bytes hold three characters and the terminator. A short buffer is no error: the
        // call still returns 0 and the string stays terminated.
        char small[4];
        ASSERT_EQ(GH_Get_Glyph_Name(face, 3, small, sizeof small), 0);
        EXPECT_EQ(std::strlen(small), 3u);
        GH_Done_Face(face);
    }
}

std::vector<uint8_t> post_table(uint32_t format, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> v;
    put32(v, format);
    // Pads the header to 32 bytes with zeros, so the format-specific body starts at offset 32.
    v.resize(32, 0);
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

TEST(SfntNamesTest, BuiltPostTables) {
    SfntEngine e;
    ASSERT_EQ(GH_Add_Module(e.lib, &psnames_module_class), 0);
    // Opens a font around the given table and collects the name of each glyph. It uses EXPECT
    // because the ASSERT macros return without a value, which a lambda returning a vector can't
    // do.
    auto names_of = [&](std::vector<uint8_t> post, uint16_t glyphs) {
        auto r = open_block(e, minimal_font(glyphs, {{"post", std::move(post)}}));
        EXPECT_EQ(r.error, 0);
        std::vector<std::string> out;
        for (uint32_t g = 0; g < glyphs; ++g) {
            // The question mark would show up in the result if a call left the buffer untouched.
            char name[64] = "?";
            EXPECT_EQ(GH_Get_Glyph_Name(r.face, g, name, sizeof name), 0);
            out.push_back(name);
        }
        GH_Done_Face(r.face);
        return out;
    };
    // Format 2.0: glyph 0 standard, glyphs 1-3 own names; the last one claims 40 bytes with 4
    // left, and a fourth name lies past the end.
    std::vector<uint8_t> body;
    put16(body, 5);
    // Indices from 258 up select the table's own strings, counted from 0: 258 is alpha, 259 beta,
    // 260 the cut-off gamm, and 261 a string that isn't there, which reads as empty.
    for (uint16_t idx : {0, 258, 259, 260, 261}) put16(body, idx);
    const char* first[] = {"alpha", "beta"};
    for (const char* n : first) {
        // Each string is stored as a length byte followed by its characters, without a terminator.
        body.push_back(static_cast<uint8_t>(std::strlen(n)));
        body.insert(body.end(), n, n + std::strlen(n));
    }
    body.push_back(40);
    body.insert(body.end(), {'g', 'a', 'm', 'm'});
    EXPECT_EQ(names_of(post_table(0x20000, body), 5),
              (std::vector<std::string>{".notdef", "alpha", "beta", "gamm", ""}));
    // More glyphs than 'maxp': rejected, every name .notdef.
    std::vector<uint8_t> too_many;
    put16(too_many, 9);
    EXPECT_EQ(names_of(post_table(0x20000, too_many), 2),
              (std::vector<std::string>{".notdef", ".notdef"}));
    // Format 2.5: offsets from the standard order; offset[3] = -4 is rejected.
    EXPECT_EQ(names_of(post_table(0x28000, {0, 4, 0, 1, 1, 1}), 4),
              (std::vector<std::string>{".notdef", "nonmarkingreturn", "space", "exclam"}));
    // Each signed byte is added to its glyph index. In the table above, glyph 2 with offset 1
    // gives 3, space. Here glyph 3 with -4 gives -1, before the start of the list, and that one
    // bad offset turns all four names into .notdef.
    EXPECT_EQ(names_of(post_table(0x28000, {0, 4, 0, 0, 0, static_cast<uint8_t>(-4)}), 4),
              (std::vector<std::string>{".notdef", ".notdef", ".notdef", ".notdef"}));
    // Format 1.0 and 3.0.
    EXPECT_EQ(names_of(post_table(0x10000, {}), 3),
              (std::vector<std::string>{".notdef", ".null", "nonmarkingreturn"}));
    // Format 3.0 carries no names, so the face is opened directly to look at its flag.
    auto r = open_block(e, minimal_font(3, {{"post", post_table(0x30000, {})}}));
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.face->face_flags & GH_FACE_FLAG_GLYPH_NAMES, 0);
    GH_Done_Face(r.face);
}

TEST(SfntNamesTest, PostScriptNameAndTables) {
    SfntEngine e;
    // A 'name' table with a Windows name-ID-6 record "Ab\u00E9c".
    std::vector<uint8_t> name;
    put16(name, 0);
    put16(name, 1);
    // Strings start after the 6-byte header and one 12-byte record.
    put16(name, 6 + 12);
    // The last two values are the string's length, 8 bytes for four 16-bit units, and its offset 0
    // within the string area.
    for (uint32_t v : {3u, 1u, 0x409u, 6u, 8u, 0u}) put16(name, v);
    for (uint32_t u : {0x41u, 0x62u, 0xE9u, 0x63u}) put16(name, u);
    auto r = open_block(e, minimal_font(3, {{"name", name}}));
    ASSERT_EQ(r.error, 0);
    // The non-ASCII character is dropped from the PostScript name, while the raw record below
    // keeps it.
    EXPECT_STREQ(GH_Get_Postscript_Name(r.face), "Abc");
    GH_SfntName sn;
    ASSERT_EQ(GH_Get_Sfnt_Name_Count(r.face), 1u);
    ASSERT_EQ(GH_Get_Sfnt_Name(r.face, 0, &sn), 0);
    EXPECT_EQ(sn.string_len, 8u);
    // The string stays in big-endian 16-bit units: the low byte of the third one is at 2 * 2 + 1 =
    // 5.
    EXPECT_EQ(sn.string[5], 0xE9);
    EXPECT_EQ(GH_Get_Sfnt_Name(r.face, 1, &sn), GH_Err_Invalid_Argument);
    uint32_t length = 0;
    // Tag 0 stands for the whole font file, and a null buffer with length 0 asks for the size
    // alone.
    ASSERT_EQ(GH_Load_Sfnt_Table(r.face, 0, 0, nullptr, &length), 0);
    EXPECT_EQ(length, r.block->size());
    uint32_t tag = 0, count = 0;
    // With a null tag pointer the call reports the number of tables instead of describing one.
    ASSERT_EQ(GH_Sfnt_Table_Info(r.face, 0, nullptr, &count), 0);
    EXPECT_EQ(count, 5u);
    ASSERT_EQ(GH_Sfnt_Table_Info(r.face, 4, &tag, &length), 0);
    EXPECT_EQ(tag, GH_MAKE_TAG('n', 'a', 'm', 'e'));
    EXPECT_EQ(GH_Sfnt_Table_Info(r.face, 5, &tag, &length), GH_Err_Table_Missing);
    uint8_t buf[4];
    // The length is an input here, the number of bytes wanted; it has to be set again because the
    // table info call above stored a size in it.
    length = 4;
    // Offset 12 of 'head' is where its magic number 0x5F0F3CF5 begins, so the first byte read is
    // 0x5F.
    ASSERT_EQ(GH_Load_Sfnt_Table(r.face, GH_MAKE_TAG('h', 'e', 'a', 'd'), 12, buf, &length), 0);
    EXPECT_EQ(buf[0], 0x5F);
    EXPECT_EQ(GH_Load_Sfnt_Table(r.face, GH_MAKE_TAG('x', 'x', 'x', 'x'), 0, buf, &length),
              GH_Err_Table_Missing);
    EXPECT_EQ(GH_Get_Sfnt_Table(r.face, GH_SFNT_OS2), nullptr);   // no OS/2
    EXPECT_EQ(GH_Get_Sfnt_Table(r.face, GH_SFNT_VHEA), nullptr);  // no vertical metrics
    EXPECT_NE(GH_Get_Sfnt_Table(r.face, GH_SFNT_HEAD), nullptr);
    EXPECT_EQ(GH_Get_Sfnt_Table(r.face, 7), nullptr);
    GH_Done_Face(r.face);
}

TEST(SfntNamesTest, BdfPropertiesOfTerminus) {
    SfntEngine e;
    GH_Face face = nullptr;
    ASSERT_EQ(
        GH_New_Face(e.lib, "/usr/share/fonts/opentype/terminus/terminus-normal.otb", 0, &face), 0);
    ASSERT_GT(face->num_fixed_sizes, 0);
    // Property lookup depends on the current pixel size, which the test sets by hand. The strike's
    // value is in 26.6 fixed point, so the shift gives whole pixels: 768 becomes 12.
    face->size->metrics.y_ppem = static_cast<uint16_t>(face->available_sizes[0].y_ppem >> 6);
    const char* encoding = nullptr;
    const char* registry = nullptr;
    ASSERT_EQ(GH_Get_BDF_Charset_ID(face, &encoding, &registry), 0);
    EXPECT_STREQ(registry, "ISO10646");
    EXPECT_STREQ(encoding, "1");
    BDF_PropertyRec prop;
    ASSERT_EQ(GH_Get_BDF_Property(face, "PIXEL_SIZE", &prop), 0);
    EXPECT_NE(prop.type, BDF_PROPERTY_TYPE_NONE);
    EXPECT_EQ(GH_Get_BDF_Property(face, "NO_SUCH_PROPERTY", &prop), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Get_BDF_Property(face, "", &prop), GH_Err_Invalid_Argument);
    // With a size that fits no strike, the property found a moment ago is no longer available.
    face->size->metrics.y_ppem = 999;
    EXPECT_EQ(GH_Get_BDF_Property(face, "PIXEL_SIZE", &prop), GH_Err_Invalid_Argument);
    GH_Done_Face(face);
}

}  // namespace
