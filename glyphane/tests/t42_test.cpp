// Type 42 faces through the default modules: DejaVu Sans wrapped by tests/support/t42_writer.py
// (python3-fonttools) against the TrueType face of the same file, and small wrappers written
// here for the names, the errors and the limits of the PostScript part.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "glyphane_formats.h"
#include "postscript/t42types.h"
#include "suite/test_support.h"
#include "tests/support/face_holder.h"
#include "tests/support/font_builder.h"
#include "tests/support/oracle.h"
#include "tests/support/paths.h"

namespace {

using glyphane_test::Face;
using glyphane_test::Library;
namespace fb = glyphane_test::font_builder;

// What the writer reported about a wrapped font, with the font's bytes. The two vectors run in
// parallel, and the names in codes are turned into glyph indices through index.
struct Wrapped {
    std::vector<uint8_t> font;
    std::vector<std::string> names;         // by TrueType index
    std::vector<int64_t> unicodes;          // by TrueType index, -1 for none
    std::map<int, std::string> codes;       // encoding array slots
    std::map<std::string, uint32_t> index;  // name to TrueType index
};

// Runs the writer, whose output has "glyph" lines with index, name and code point, and "code"
// lines with slot and name. The font is read into memory before returning, so nothing refers to
// the temporary directory afterwards.
Wrapped wrap_font(const std::string& path, const std::string& options) {
    suite::test::TempDir dir;
    const std::string out = dir.file("font.t42");
    Wrapped w;
    for (const auto& line :
         glyphane_test::run_oracle("t42_writer.py", path + " " + out + " " + options)) {
        std::istringstream ss(line);
        std::string what, name;
        ss >> what;
        if (what == "glyph") {
            uint32_t i;
            int64_t u;
            ss >> i >> name >> u;
            // Appended without looking at i, so glyph lines have to come in index order for the
            // vectors to be usable by index.
            w.names.push_back(name);
            w.unicodes.push_back(u);
            // If two glyphs share a name the first keeps it, and the tests expect the same of
            // GH_Get_Name_Index.
            if (!w.index.count(name)) w.index[name] = i;
        } else if (what == "code") {
            int c;
            ss >> c >> name;
            w.codes[c] = name;
        }
    }
    w.font = suite::test::read_file(out);
    return w;
}

Wrapped wrap_dejavu(const std::string& options) {
    return wrap_font(glyphane_test::dejavu("DejaVuSans.ttf"), options);
}

// The cast holds only for faces opened by the Type 42 driver. The TrueType faces in these tests
// must not be passed here.
const T42_FaceRec* t42(GH_Face face) {
    return reinterpret_cast<const T42_FaceRec*>(face);
}

// Returns the first match, or null if the face has no such charmap.
GH_Charmap find_charmap(GH_Face face, uint16_t platform, uint16_t encoding) {
    for (int i = 0; i < face->num_charmaps; ++i)
        if (face->charmaps[i]->platform_id == platform &&
            face->charmaps[i]->encoding_id == encoding)
            return face->charmaps[i];
    return nullptr;
}

std::string glyph_name(GH_Face face, uint32_t index) {
    char buf[128];
    EXPECT_EQ(GH_Get_Glyph_Name(face, index, buf, sizeof buf), 0);
    return buf;
}

// The unhinted outline and advances of a glyph at 20 pixels, as text.
std::string glyph_text(GH_Face face, uint32_t index) {
    // A failed load becomes a text of its own, so comparing two faces also compares which glyphs
    // they refuse.
    if (GH_Load_Glyph(face, index, GH_LOAD_NO_HINTING) != 0) return "error";
    const GH_GlyphSlot slot = face->glyph;
    std::ostringstream ss;
    // Putting everything in one string lets a single assertion cover metrics, contour ends, points
    // and tags, and the failure message shows where they part.
    ss << slot->format << ' ' << slot->advance.x << ' ' << slot->linear_hori_advance << ' '
       << slot->metrics.width << ' ' << slot->metrics.hori_bearing_x << ':';
    for (int c = 0; c < slot->outline.n_contours; ++c) ss << ' ' << slot->outline.contours[c];
    for (int p = 0; p < slot->outline.n_points; ++p)
        ss << ' ' << slot->outline.points[p].x << ',' << slot->outline.points[p].y << '/'
           << int{slot->outline.tags[p]};
    return ss.str();
}

TEST(Type42Face, DejaVuSansMatchesItsTrueTypeFace) {
    const Wrapped w = wrap_dejavu("");
    Library lib;
    // The outer face is opened from the wrapper's bytes and the inner one from the original file,
    // so the two share no state that could hide a difference.
    Face outer(lib, w.font);
    Face inner(lib, glyphane_test::dejavu("DejaVuSans.ttf").c_str());
    ASSERT_EQ(outer.error, 0);
    ASSERT_EQ(inner.error, 0);
    GH_Face face = outer.face;
    EXPECT_STREQ(GH_Get_X11_Font_Format(face), "Type 42");
    EXPECT_STREQ(GH_Get_Postscript_Name(face), "DejaVuSans");
    EXPECT_STREQ(face->family_name, "DejaVu Sans");
    EXPECT_STREQ(face->style_name, "Regular");
    EXPECT_EQ(face->num_glyphs, inner.face->num_glyphs);
    EXPECT_EQ(face->units_per_EM, inner.face->units_per_EM);
    EXPECT_EQ(face->ascender, inner.face->ascender);
    EXPECT_EQ(face->underline_position, -100);
    // Each of the four bits in the mask has to be set; other flags are not looked at.
    EXPECT_EQ(face->face_flags & 0xA11, 0xA11);
    // The loops below index names and code points by glyph, so the writer and the face must agree
    // on the count first.
    ASSERT_EQ(w.names.size(), static_cast<size_t>(inner.face->num_glyphs));

    // Both faces get the same size, since the outlines and advances are compared as scaled values.
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 20), 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(inner.face, 0, 20), 0);
    EXPECT_EQ(face->size->metrics.y_scale, inner.face->size->metrics.y_scale);
    EXPECT_EQ(face->size->metrics.ascender, inner.face->size->metrics.ascender);
    for (uint32_t g = 0; g < w.names.size(); ++g) {
        ASSERT_EQ(glyph_text(face, g), glyph_text(inner.face, g)) << g;
        ASSERT_EQ(glyph_name(face, g), w.names[g]) << g;
        // Compared with the index recorded for the name, not with g: when a name occurs twice, the
        // lookup gives the first glyph.
        ASSERT_EQ(GH_Get_Name_Index(face, w.names[g].c_str()), w.index.at(w.names[g]));
    }

    ASSERT_NE(find_charmap(face, 3, 1), nullptr);
    ASSERT_NE(find_charmap(face, 7, 0), nullptr);  // StandardEncoding
    ASSERT_EQ(GH_Set_Charmap(face, find_charmap(face, 3, 1)), 0);
    int mapped = 0;
    for (uint32_t g = 0; g < w.names.size(); ++g) {
        if (w.unicodes[g] < 0) continue;
        const uint32_t got = GH_Get_Char_Index(face, static_cast<uint32_t>(w.unicodes[g]));
        ASSERT_LT(got, w.unicodes.size());
        // Code points are compared rather than glyph indices, because two names can stand for one
        // code and either glyph is then a correct answer.
        EXPECT_EQ(w.unicodes[got], w.unicodes[g]) << w.names[g] << " -> " << w.names[got];
        ++mapped;
    }
    // Glyphs without a code point are skipped above, so this makes sure that the loop really
    // tested a good number of them.
    EXPECT_GT(mapped, 1000);
    // The walk meets every code of the names, in order. (A code two names map to, such as
    // Omega's U+2126, may be walked on the other glyph.)
    std::set<int64_t> walked;
    uint32_t gindex = 0;
    // A glyph index of zero ends the walk, so it is the loop condition; code 0 could not serve as
    // the end mark.
    for (uint32_t code = GH_Get_First_Char(face, &gindex); gindex;
         code = GH_Get_Next_Char(face, code, &gindex)) {
        ASSERT_NE(GH_Get_Char_Index(face, code), 0u) << code;
        // The last element of the set is the highest code so far. Requiring a larger one each time
        // rules out repeats and an endless walk.
        ASSERT_TRUE(walked.empty() || code > *walked.rbegin());
        walked.insert(code);
    }
    // Checks one direction only: each code of the names must have been walked, while the walk may
    // hold further codes.
    for (int64_t u : w.unicodes) {
        if (u < 0) continue;
        EXPECT_TRUE(walked.count(u)) << u;
    }
    ASSERT_EQ(GH_Set_Charmap(face, find_charmap(face, 7, 0)), 0);
    EXPECT_EQ(GH_Get_Char_Index(face, 'A'), w.index.at("A"));
}

// Every way of writing the strings and the dictionary gives the same image, and a shuffled
// CharStrings keeps each code and name on its glyph (.notdef moved to the front).
TEST(Type42Face, StringFormsAndShuffledCharStrings) {
    const std::vector<uint8_t> ttf =
        suite::test::read_file(glyphane_test::dejavu("DejaVuSans.ttf"));
    // Each string is a set of words handed to the writer, so one entry can combine several forms.
    for (const char* options :
         {"binary", "pad", "binary pad", "fontdir", "shuffle encoding", "binary shuffle fontdir"}) {
        SCOPED_TRACE(options);
        const Wrapped w = wrap_dejavu(options);
        Library lib;
        Face outer(lib, w.font);
        ASSERT_EQ(outer.error, 0);
        GH_Face face = outer.face;
        const T42_FaceRec* rec = t42(face);
        // The image may be up to three bytes longer than the file, as padding: for a file of 1001
        // bytes, sizes 1001 to 1004 pass. The bytes are then compared over the original length
        // alone.
        ASSERT_GE(rec->ttf_size, ttf.size());
        ASSERT_LT(rec->ttf_size, ttf.size() + 4);
        EXPECT_EQ(std::memcmp(rec->ttf_data, ttf.data(), ttf.size()), 0);
        EXPECT_STREQ(rec->type1.glyph_names[0], ".notdef");
        EXPECT_EQ(GH_Get_Name_Index(face, ".notdef"), 0u);
        EXPECT_EQ(face->num_glyphs, static_cast<int32_t>(w.names.size()));
        for (const char* name : {"A", "zero", "Omega", "Aring"}) {
            const uint32_t g = GH_Get_Name_Index(face, name);
            EXPECT_EQ(g, w.index.at(name)) << name;
            EXPECT_EQ(glyph_name(face, g), name);
        }
        ASSERT_EQ(GH_Set_Charmap(face, find_charmap(face, 3, 1)), 0);
        // U+00C5 is Aring, so this goes from code to name to glyph, which must still hold after
        // shuffling.
        EXPECT_EQ(GH_Get_Char_Index(face, 0xC5), w.index.at("Aring"));
        // Only option sets for which the writer printed "code" lines have an encoding array to
        // check.
        if (!w.codes.empty()) {
            ASSERT_EQ(GH_Set_Charmap(face, find_charmap(face, 7, 2)), 0);
            for (const auto& [code, name] : w.codes)
                ASSERT_EQ(GH_Get_Char_Index(face, static_cast<uint32_t>(code)), w.index.at(name))
                    << code;
        }
    }
}

// A wrapped OpenType CFF font is not handed to the CFF driver: glyphs are loaded through the
// TrueType driver's class, which must only ever see its own faces.
TEST(Type42Face, WrappedCffFontIsNotOpenedByTheCffDriver) {
    const Wrapped w = wrap_font("/usr/share/fonts/opentype/freefont/FreeMono.otf", "");
    Library lib;
    Face outer(lib, w.font);
    // Refusing the font is an accepted result, so an error ends the test quietly. If it does open,
    // the inner face must belong to the TrueType driver and its first 20 glyphs must fail to load.
    if (outer.error == 0) {
        EXPECT_EQ(std::strcmp(GH_Get_X11_Font_Format(t42(outer.face)->ttf_face), "TrueType"), 0);
        ASSERT_EQ(GH_Set_Pixel_Sizes(outer.face, 0, 20), 0);
        for (uint32_t g = 0; g < 20; ++g) EXPECT_NE(GH_Load_Glyph(outer.face, g, 0), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Small wrappers written here

// A Type 42 text over a font image, with the dictionary entries given.
std::string type42(const std::string& entries, const std::vector<uint8_t>& image) {
    // The caller's entries come before the sfnts array, and the image goes in as one hexadecimal
    // string. Nothing is checked here, so malformed entries reach the parser as given.
    std::string out = "%!PS-TrueTypeFont-65536-65536-1\n11 dict begin\n" + entries;
    out += "/sfnts [<";
    out += glyphane_test::hex_string(image.data(), image.size());
    out += ">] def\nFontName currentdict end definefont pop\n";
    return out;
}

// The values are out of order and have gaps on purpose, so a reader that numbered glyphs by
// position would give "b" the index 2 instead of 12. The font image needs at least 13 glyphs for
// it.
const std::string kCharStrings =
    "/CharStrings 3 dict dup begin\n/a 1 def\n/.notdef 0 def\n"
    "/b 12 def\nend readonly def\n";

// Both names are placed between parentheses without escaping, so they must not contain unbalanced
// ones.
std::string entries(const std::string& family, const std::string& full) {
    return "/FontName /Small def\n/FontType 42 def\n/FontMatrix [1 0 0 1 0 0] def\n"
           "/FontInfo 2 dict dup begin\n/FamilyName (" +
           family + ") def\n/FullName (" + full + ") def\nend readonly def\n" + kCharStrings +
           "/Encoding StandardEncoding def\n";
}

// Thirteen glyphs make index 12 valid. That glyph is twice as large as the rest, which lets a test
// tell from the coordinates which one was loaded.
std::vector<uint8_t> small_ttf() {
    std::vector<std::vector<uint8_t>> glyphs(13, fb::simple_glyph({{0, 0}, {100, 0}, {0, 100}}));
    glyphs[12] = fb::simple_glyph({{0, 0}, {200, 0}, {0, 200}});
    return fb::glyph_font(glyphs);
}

TEST(Type42Face, StyleNameFromFullName) {
    // The style is what remains of the full name after the family and one separator: "Times-Bold"
    // without "Times" and the hyphen is "Bold". With nothing left, or a full name that departs
    // from the family as "Tymes" does, it is "Regular".
    const struct {
        const char *family, *full, *style;
    } cases[] = {
        {"Times", "Times New Roman", "New Roman"},
        {"Times", "Times-Bold", "Bold"},
        {"Times", "Times", "Regular"},
        {"Times", "Tymes Bold", "Regular"},
    };
    Library lib;
    for (const auto& c : cases) {
        Face f(lib, type42(entries(c.family, c.full), small_ttf()));
        ASSERT_EQ(f.error, 0) << c.full;
        EXPECT_STREQ(f.face->style_name, c.style) << c.full;
        EXPECT_STREQ(f.face->family_name, c.family);
    }
}

// Indices are the CharStrings values and names and charmaps follow them; slots pair with
// inner slots.
TEST(Type42Face, CharStringsValuesAreGlyphIndices) {
    Library lib;
    Face f(lib, type42(entries("Small", "Small"), small_ttf()));
    ASSERT_EQ(f.error, 0);
    GH_Face face = f.face;
    // The glyph count covers the whole index range 0 to 12, not just the three named entries.
    EXPECT_EQ(face->num_glyphs, 13);
    EXPECT_EQ(GH_Get_Name_Index(face, "b"), 12u);
    EXPECT_EQ(GH_Get_Name_Index(face, "a"), 1u);
    EXPECT_EQ(glyph_name(face, 12), "b");
    // Index 5 is a real glyph without a CharStrings entry, so its name is empty and the call still
    // succeeds.
    EXPECT_EQ(glyph_name(face, 5), "");
    EXPECT_EQ(glyph_name(face, 0), ".notdef");
    ASSERT_EQ(face->num_charmaps, 2);
    ASSERT_EQ(GH_Select_Charmap(face, GH_ENCODING_UNICODE), 0);
    EXPECT_EQ(GH_Get_Char_Index(face, 'b'), 12u);
    ASSERT_EQ(GH_Select_Charmap(face, GH_ENCODING_ADOBE_STANDARD), 0);
    EXPECT_EQ(GH_Get_Char_Index(face, 'b'), 12u);
    EXPECT_EQ(GH_Get_Char_Index(face, 'a'), 1u);
    // StandardEncoding does name "c", but CharStrings has no such glyph, so the code maps to 0.
    EXPECT_EQ(GH_Get_Char_Index(face, 'c'), 0u);

    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 100), 0);
    // Kept because GH_New_GlyphSlot makes the new slot the face's current one, and later loads go
    // there.
    GH_GlyphSlot first = face->glyph;
    ASSERT_EQ(GH_Load_Glyph(face, 12, GH_LOAD_NO_HINTING), 0);
    EXPECT_EQ(first->format, GH_GLYPH_FORMAT_OUTLINE);
    const GH_Pos first_x = first->outline.points[1].x;
    GH_GlyphSlot second = nullptr;
    ASSERT_EQ(GH_New_GlyphSlot(face, &second), 0);
    ASSERT_EQ(face->glyph, second);
    ASSERT_EQ(GH_Load_Glyph(face, 1, GH_LOAD_NO_HINTING), 0);
    // Glyph 1 is 100 units wide and glyph 12 is 200, so doubling the first gives the second. The
    // older slot must keep its points, which requires each slot to have storage of its own.
    EXPECT_EQ(second->outline.points[1].x * 2, first_x);
    EXPECT_EQ(first->outline.points[1].x, first_x);
    EXPECT_NE(first->outline.points, second->outline.points);

    // A face index of -1 only asks how many faces there are, so the inner TrueType face is not
    // opened.
    Face probe(lib, f.data, -1);
    ASSERT_EQ(probe.error, 0);
    EXPECT_EQ(probe.face->num_faces, 1);
    EXPECT_EQ(t42(probe.face)->ttf_face, nullptr);
    // The file holds one face, so index 1 is out of range.
    Face second_face(lib, f.data, 1);
    EXPECT_EQ(second_face.error, GH_Err_Invalid_Argument);
}

// Repeated entries replace the earlier ones (nothing of them is kept or leaked).
TEST(Type42Face, RepeatedEntriesReplaceEarlierOnes) {
    // The names are swapped on purpose: code 97, 'a', gets "b", and 98 gets "a". Lookups through
    // this array can then not be confused with those of the standard encoding.
    const std::string array = "/Encoding 256 array\ndup 97 /b put\ndup 98 /a put\nreadonly def\n";
    Library lib;
    // The text now has Encoding three times, first as StandardEncoding, and CharStrings twice. The
    // second array follows the second CharStrings, so names are set again after the glyph list was
    // replaced.
    Face f(lib, type42(entries("Small", "Small") + array + kCharStrings + array, small_ttf()));
    ASSERT_EQ(f.error, 0);
    ASSERT_EQ(GH_Select_Charmap(f.face, GH_ENCODING_ADOBE_CUSTOM), 0);
    // Code 97 leads to the name "b", whose CharStrings value is 12.
    EXPECT_EQ(GH_Get_Char_Index(f.face, 'a'), 12u);
    EXPECT_EQ(GH_Get_Char_Index(f.face, 'b'), 1u);
    // This counts CharStrings entries, unlike the face's glyph count. Adding the second dictionary
    // to the first would give 6.
    EXPECT_EQ(t42(f.face)->type1.num_glyphs, 3);
}

TEST(Type42Face, MalformedFontsAreRefused) {
    const std::vector<uint8_t> ttf = small_ttf();
    const std::string good = entries("Small", "Small");
    // A directory whose table lengths add up past 32 bits.
    std::vector<uint8_t> huge = {0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
    // Writes two directory entries of 16 bytes: a four-byte tag, eight zero bytes for checksum and
    // offset, and the length.
    for (int t = 0; t < 2; ++t) {
        for (int b : {97, 98, 99, 100, 0, 0, 0, 0, 0, 0, 0, 0})
            huge.push_back(static_cast<uint8_t>(b));
        // The lengths add up to 0x100000010, which in 32 bits wraps to 16 and would pass as a
        // small image.
        fb::put32(huge, t == 0 ? 0x80000000u : 0x80000010u);
    }
    std::vector<uint8_t> longer = ttf;
    // Eight bytes are more than the padding of up to three that the earlier test accepts.
    longer.insert(longer.end(), 8, 0);
    const std::string no_notdef =
        "/FontName /Small def\n/FontType 42 def\n"
        "/CharStrings 1 dict dup begin\n/a 1 def\nend def\n";
    // A wrong FontType is an unknown format, while damage inside a Type 42 font is an invalid one.
    // The later cases write sfnts by hand: hexadecimal and binary strings mixed in one array, a
    // binary string that promises 400 bytes and has three, and an array that is not closed.
    const struct {
        const char* what;
        std::string text;
        GH_Error error;
    } cases[] = {
        {"FontType 1", type42("/FontType 1 def\n" + kCharStrings, ttf), GH_Err_Unknown_File_Format},
        {"no CharStrings", type42("/FontType 42 def\n", ttf), GH_Err_Invalid_File_Format},
        {"no .notdef", type42(no_notdef, ttf), GH_Err_Invalid_File_Format},
        {"bad Encoding", type42(good + "/Encoding Unknown def\n", ttf), GH_Err_Invalid_File_Format},
        {"data past the directory", type42(good, longer), GH_Err_Invalid_File_Format},
        {"image size overflow", type42(good, huge), GH_Err_Invalid_File_Format},
        {"hex then binary", "%!PS-TrueTypeFont\n" + good + "/sfnts [<0001000000> 4 RD abcd] def\n",
         GH_Err_Invalid_File_Format},
        {"empty string", "%!PS-TrueTypeFont\n" + good + "/sfnts [<00>] def\n",
         GH_Err_Invalid_File_Format},
        {"binary past the end", "%!PS-TrueTypeFont\n" + good + "/sfnts [400 RD abc",
         GH_Err_Invalid_File_Format},
        {"no closing bracket", "%!PS-TrueTypeFont\n" + good + "/sfnts [<0001>",
         GH_Err_Invalid_File_Format},
    };
    Library lib;
    for (const auto& c : cases) {
        Face f(lib, c.text);
        // Not fatal, so one wrong result does not keep the remaining cases from running.
        EXPECT_EQ(f.error, c.error) << c.what;
    }
}

}  // namespace
