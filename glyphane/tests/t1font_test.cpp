// The Type 1 reader and charstring decoder over the fonts of fonts-urw-base35 (as shipped and as
// PFB and hexadecimal PFA copies written by python3-fonttools' t1Lib) and tex-gyre, against
// t1Lib and T1CharString; and over edits of a real font re-encrypted with fontTools' eexec.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/oracle.h"
#include "tests/support/ps_fonts.h"
#include "tests/support/t1_engine.h"

namespace {

using glyphane_test::file_basename;
using glyphane_test::hex_string;
using glyphane_test::join_paths;
using glyphane_test::T1Engine;

// Gives the file name without directory and last extension, so "C059-Roman.t1" becomes
// "C059-Roman", from which the names of the PFB and PFA copies are built. A name without a dot
// stays whole, because rfind then returns npos.
std::string stem(const std::string& path) {
    const std::string base = file_basename(path);
    return base.substr(0, base.rfind('.'));
}

// Reads numbers until the line ends or a token is not a number. The stream is left in a failed
// state, so this has to be the last read from a line. A line with nothing left gives an empty
// vector.
std::vector<double> numbers(std::istringstream& ss) {
    std::vector<double> out;
    double v;
    while (ss >> v) out.push_back(v);
    return out;
}

// What the oracle read from one font.
struct Expected {
    // Subrs and charstrings are kept as hex text. A charstring has the same index as its glyph's
    // name.
    std::vector<std::string> names, subrs, charstrings;
    // Private entries by key. A single number is held as a list of one, so scalars and arrays
    // share the map.
    std::map<std::string, std::vector<double>> priv;
    std::vector<double> matrix, bbox;
    // When this is set, the comparison does not look at codes.
    bool standard_encoding = false;
    // Holds just the codes the dump lists; check_dictionaries takes a missing one as .notdef.
    std::map<int, std::string> codes;
    struct Glyph {
        double advance = 0;
        // Each contour is a flat run of numbers in the order outline_contours returns them, so the
        // two can be compared value by value.
        std::vector<std::vector<double>> contours;
    };
    std::vector<Glyph> glyphs;
};

// Works line by line: the first word says what the rest holds, and a "file" line chooses the
// record that the lines after it fill. Lines with an unknown first word are passed over.
std::map<std::string, Expected> parse_dump(const std::vector<std::string>& lines) {
    std::map<std::string, Expected> out;
    Expected* cur = nullptr;
    for (const auto& line : lines) {
        std::istringstream ss(line);
        std::string what;
        ss >> what;
        if (what == "file") {
            std::string name;
            ss >> name;
            // The pointer stays good while later files are added, since inserting into a std::map
            // does not move its other elements.
            cur = &out[name];
            continue;
        }
        // Lines before the first "file" line have no record to go to.
        if (!cur) continue;
        if (what == "names") {
            size_t n;
            ss >> n;
            cur->names.resize(n);
            for (auto& name : cur->names) ss >> name;
        } else if (what == "subr" || what == "cs") {
            size_t i;
            std::string h;
            ss >> i >> h;
            auto& v = what == "subr" ? cur->subrs : cur->charstrings;
            // Grows the list to reach index i and never shrinks it, so entries may come in any
            // order. If index 4 comes first, the size becomes 5 and slots 0 to 3 hold empty
            // strings until their own lines arrive.
            v.resize(std::max(v.size(), i + 1));
            v[i] = h;
        } else if (what == "private") {
            std::string key;
            ss >> key;
            cur->priv[key] = numbers(ss);
        } else if (what == "matrix") {
            cur->matrix = numbers(ss);
        } else if (what == "bbox") {
            cur->bbox = numbers(ss);
        } else if (what == "encoding") {
            std::string kind;
            ss >> kind;
            cur->standard_encoding = kind == "standard";
        } else if (what == "code") {
            int code;
            std::string name;
            ss >> code >> name;
            cur->codes[code] = name;
        } else if (what == "glyph") {
            size_t i;
            Expected::Glyph g;
            ss >> i >> g.advance;
            // The position in the vector serves as the glyph index later, so glyph lines have to
            // come in glyph order.
            cur->glyphs.push_back(g);
        } else if (what == "contour") {
            // A contour belongs to the latest glyph line, so one must have come before it.
            cur->glyphs.back().contours.push_back(numbers(ss));
        }
    }
    return out;
}

// A font-unit value of ours against fontTools': exact unless a division made it fractional.
bool same_value(int32_t ours, double theirs) {
    // A whole number allows no tolerance: 333 matches only 333. A fractional one accepts the
    // integers within one unit, so 250.5 matches 250 and 251, whichever way the reader rounded.
    if (theirs == std::floor(theirs)) return ours == theirs;
    return std::fabs(ours - theirs) <= 1.0;
}

// A key missing from the dump counts as an empty array, so the font must then report zero values.
// The count is asserted before the loop, which keeps the index inside the expected list.
void expect_array(const char* key, const Expected& want, const int16_t* values, int count) {
    const auto it = want.priv.find(key);
    const std::vector<double> expect = it == want.priv.end() ? std::vector<double>{} : it->second;
    ASSERT_EQ(count, static_cast<int>(expect.size())) << key;
    for (int i = 0; i < count; ++i) EXPECT_EQ(values[i], expect[static_cast<size_t>(i)]) << key;
}

// at() throws when the key is missing or its list is empty, which fails the test. Callers
// therefore either test for the key first or rely on the dump having it, as with BlueScale and
// lenIV.
double priv_value(const Expected& want, const char* key) {
    return want.priv.at(key).at(0);
}

void check_dictionaries(const T1_FontRec& font, const GH_FaceRec& face, const Expected& want) {
    const PS_PrivateRec& p = font.private_dict;
    expect_array("BlueValues", want, p.blue_values, p.num_blue_values);
    expect_array("OtherBlues", want, p.other_blues, p.num_other_blues);
    expect_array("FamilyBlues", want, p.family_blues, p.num_family_blues);
    expect_array("FamilyOtherBlues", want, p.family_other_blues, p.num_family_other_blues);
    // The pairing looks crossed but is meant: the H keys, StemSnapH and StdHW, go with the width
    // fields, and the V keys with the height fields.
    expect_array("StemSnapH", want, p.snap_widths, p.num_snap_widths);
    expect_array("StemSnapV", want, p.snap_heights, p.num_snap_heights);
    if (want.priv.count("StdHW")) {
        EXPECT_EQ(p.standard_width[0], priv_value(want, "StdHW"));
    }
    if (want.priv.count("StdVW")) {
        EXPECT_EQ(p.standard_height[0], priv_value(want, "StdVW"));
    }
    if (want.priv.count("MinFeature")) {
        EXPECT_EQ(p.min_feature[0], want.priv.at("MinFeature")[0]);
        EXPECT_EQ(p.min_feature[1], want.priv.at("MinFeature")[1]);
    }
    // blue_scale is 16.16 fixed point of a thousand times the font's value: 0.039625 becomes
    // 39.625 * 65536 = 2596864. One unit is allowed for rounding.
    EXPECT_NEAR(p.blue_scale, priv_value(want, "BlueScale") * 1000 * 65536, 1.0);
    EXPECT_EQ(p.blue_shift, priv_value(want, "BlueShift"));
    EXPECT_EQ(p.blue_fuzz, priv_value(want, "BlueFuzz"));
    EXPECT_EQ(p.force_bold, priv_value(want, "ForceBold"));
    EXPECT_EQ(p.lenIV, priv_value(want, "lenIV"));

    ASSERT_EQ(want.matrix.size(), 6u);
    // The matrix is normalized by the size of its fourth element. With 0.001 there, the em is 1 /
    // 0.001 = 1000 units and an xx of 0.001 becomes 65536, which is 1.0 in 16.16. The sign is left
    // out of the scale, so a negative yy stays negative.
    const double scale = std::fabs(want.matrix[3]);
    EXPECT_NEAR(face.units_per_EM, 1 / scale, 1.0);
    EXPECT_NEAR(font.font_matrix.xx, want.matrix[0] / scale * 65536, 2.0);
    EXPECT_NEAR(font.font_matrix.yx, want.matrix[1] / scale * 65536, 2.0);
    EXPECT_NEAR(font.font_matrix.xy, want.matrix[2] / scale * 65536, 2.0);
    EXPECT_EQ(font.font_matrix.yy, want.matrix[3] < 0 ? -0x10000 : 0x10000);
    // Offsets are whole font units rounded down, not 16.16: -0.0005 over a scale of 0.001 is -0.5
    // and gives -1.
    EXPECT_EQ(font.font_offset.x, std::floor(want.matrix[4] / scale));
    EXPECT_EQ(font.font_offset.y, std::floor(want.matrix[5] / scale));

    ASSERT_EQ(want.bbox.size(), 4u);
    // The box is rounded to whole units before it is turned into 16.16, so its low 16 bits are
    // zero. An edge of 10.5 becomes 11 * 65536.
    EXPECT_EQ(font.font_bbox.x_min, std::lround(want.bbox[0]) * 65536);
    EXPECT_EQ(font.font_bbox.y_min, std::lround(want.bbox[1]) * 65536);
    EXPECT_EQ(font.font_bbox.x_max, std::lround(want.bbox[2]) * 65536);
    EXPECT_EQ(font.font_bbox.y_max, std::lround(want.bbox[3]) * 65536);

    // A font with the standard encoding has no array of its own to compare. Because of the return,
    // a check added below this block would not run for such fonts.
    if (want.standard_encoding) {
        EXPECT_EQ(font.encoding_type, T1_ENCODING_TYPE_STANDARD);
        return;
    }
    ASSERT_EQ(font.encoding_type, T1_ENCODING_TYPE_ARRAY);
    ASSERT_EQ(font.encoding.num_chars, 256);
    // Becomes one more than the highest code whose name is not .notdef, and stays 0 if there is
    // none. If code 251 is the last one named, code_last must be 252.
    int last = 0;
    for (int code = 0; code < 256; ++code) {
        const auto it = want.codes.find(code);
        const std::string name = it == want.codes.end() ? ".notdef" : it->second;
        EXPECT_EQ(font.encoding.char_name[code], name) << code;
        // Following the stored glyph index back to a name must give the same name, which ties the
        // encoding's two tables to the final glyph order.
        EXPECT_EQ(font.glyph_names[font.encoding.char_index[code]], name) << code;
        if (name != ".notdef") last = code + 1;
    }
    EXPECT_EQ(font.encoding.code_last, last);
}

// Counts are asserted before the loops, since the font's arrays are indexed up to the expected
// sizes. Comparing hex text makes a mismatch readable in the failure message.
void check_glyph_tables(const T1_FontRec& font, const Expected& want) {
    ASSERT_EQ(font.num_glyphs, static_cast<int32_t>(want.names.size()));
    for (size_t i = 0; i < want.names.size(); ++i) EXPECT_EQ(font.glyph_names[i], want.names[i]);
    ASSERT_EQ(font.num_subrs, static_cast<int32_t>(want.subrs.size()));
    for (size_t i = 0; i < want.subrs.size(); ++i)
        ASSERT_EQ(hex_string(font.subrs[i], font.subrs_len[i]), want.subrs[i]) << "subr " << i;
    for (size_t i = 0; i < want.charstrings.size(); ++i)
        ASSERT_EQ(hex_string(font.charstrings[i], font.charstrings_len[i]), want.charstrings[i])
            << want.names[i];
}

// Loads the glyphs one by one by index. They share the face's slot, so each must be compared
// before the next load replaces it.
void check_outlines(T1Engine& e, const Expected& want) {
    ASSERT_EQ(want.glyphs.size(), want.names.size());
    for (size_t i = 0; i < want.glyphs.size(); ++i) {
        SCOPED_TRACE(want.names[i]);
        ASSERT_EQ(e.load(static_cast<int32_t>(i)), 0);
        const GH_GlyphSlot slot = e.face->glyph;
        EXPECT_TRUE(same_value(slot->linear_hori_advance, want.glyphs[i].advance));
        const auto got = glyphane_test::outline_contours(slot->outline);
        const auto& expect = want.glyphs[i].contours;
        // The contour count, and then each contour's length, must agree before values are indexed,
        // or the loops could run past the expected lists.
        ASSERT_EQ(got.size(), expect.size());
        for (size_t c = 0; c < got.size(); ++c) {
            ASSERT_EQ(got[c].size(), expect[c].size()) << "contour " << c;
            for (size_t k = 0; k < got[c].size(); ++k)
                ASSERT_TRUE(same_value(got[c][k], expect[c][k]))
                    << "contour " << c << " value " << k << ": " << got[c][k] << " vs "
                    << expect[c][k];
        }
    }
}

// A fatal assertion inside a helper leaves only that helper, so the later checks still run after a
// failed one. The trace adds the path to their messages, which tells the original from its copies.
void check_font(const std::string& path, const Expected& want) {
    SCOPED_TRACE(path);
    T1Engine e;
    ASSERT_EQ(e.open(path), 0);
    check_glyph_tables(e.font(), want);
    check_dictionaries(e.font(), *e.face, want);
    check_outlines(e, want);
}

// rfind with start position 0 can match only at the beginning, so this is a starts-with test on
// the file name and ignores the directory.
std::vector<std::string> with_prefix(const std::vector<std::string>& files,
                                     const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& f : files)
        if (file_basename(f).rfind(prefix, 0) == 0) out.push_back(f);
    return out;
}

std::string tex_gyre_type1_dir() {
    return std::string(GLYPHANE_FONTS_DIR) + "/usr/share/texmf/fonts/type1/public/tex-gyre";
}

// One family of fonts per case, so that the cases run side by side.
class T1FontFileTest : public ::testing::TestWithParam<const char*> {};

TEST_P(T1FontFileTest, MatchesFontTools) {
    const std::string prefix = GetParam();
    // The tex-gyre prefixes all begin with a lower-case q and the URW ones do not, so the first
    // letter picks directory and extension.
    const bool urw = prefix.rfind("q", 0) != 0;
    const std::string dir = urw ? glyphane_test::urw_base35_dir() : tex_gyre_type1_dir();
    const auto fonts = with_prefix(glyphane_test::fetched_files(dir, urw ? ".t1" : ".pfb"), prefix);
    // Without this, a missing font package would leave the loop empty and the test would pass with
    // nothing checked.
    ASSERT_FALSE(fonts.empty()) << glyphane_test::missing_fonts(dir);
    // One oracle run covers all fonts of the family. A font missing from its output would get an
    // empty record below and fail on the glyph count.
    auto expected =
        parse_dump(glyphane_test::run_oracle("t1_oracle.py", "dump " + join_paths(fonts)));
    // Declared outside the loop because the copies are opened there, long after the oracle wrote
    // them.
    suite::test::TempDir copies;
    if (urw)
        glyphane_test::run_oracle("t1_oracle.py",
                                  "copies " + copies.path() + " " + join_paths(fonts));
    for (const auto& font : fonts) {
        const Expected& want = expected[file_basename(font)];
        check_font(font, want);
        if (urw) {
            // Both copies are held to the original's record: the packing of the file differs, what
            // is read from it must not.
            check_font(copies.file(stem(font) + ".pfb"), want);
            check_font(copies.file(stem(font) + ".pfa"), want);
        }
    }
}

// The hyphen in "NimbusSans-" keeps the NimbusSansNarrow files out of that case; they have their
// own.
INSTANTIATE_TEST_SUITE_P(UrwBase35, T1FontFileTest,
                         ::testing::Values("C059", "D050000L", "NimbusMonoPS", "NimbusRoman",
                                           "NimbusSans-", "NimbusSansNarrow", "P052",
                                           "StandardSymbolsPS", "URWBookman", "URWGothic", "Z003"));
// A new prefix here must start with q, or the test would look for it among the URW fonts.
INSTANTIATE_TEST_SUITE_P(TexGyre, T1FontFileTest,
                         ::testing::Values("qag", "qbk", "qcr", "qcs", "qhv", "qpl", "qtm", "qzc"));

// Edits of C059 Roman's decrypted text, written by the oracle.
class T1EditTest : public ::testing::Test {
  protected:
    // The oracle runs once for the whole suite and the tests share its directory, so they must not
    // change the files. PfbSegments, for one, alters a copy in memory.
    static void SetUpTestSuite() {
        dir_ = new suite::test::TempDir;
        const std::string font = glyphane_test::urw_base35_dir() + "/C059-Roman.t1";
        glyphane_test::run_oracle("t1_oracle.py", "edits " + dir_->path() + " " + font);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const char* name) { return dir_->file(name); }

    // The plain copy's charstring of a glyph, as hex.
    static std::string plain_charstring(const char* name) {
        // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The hex
        // text is a copy, so it outlives the engine opened here.
        T1Engine e;
        EXPECT_EQ(e.open(file("plain.pfa")), 0);
        const int32_t i = e.glyph(name);
        return hex_string(e.font().charstrings[i], e.font().charstrings_len[i]);
    }

    static suite::test::TempDir* dir_;
};
suite::test::TempDir* T1EditTest::dir_ = nullptr;

TEST_F(T1EditTest, NotdefIsGlyphZero) {
    T1Engine plain;
    ASSERT_EQ(plain.open(file("plain.pfa")), 0);
    const int32_t count = plain.font().num_glyphs;
    const std::string first = "A";  // the first glyph of the file

    T1Engine none;
    ASSERT_EQ(none.open(file("no_notdef.pfa")), 0);
    // One glyph less in the file, one made: 0 333 hsbw endchar.
    ASSERT_EQ(none.font().num_glyphs, count);
    EXPECT_STREQ(none.font().glyph_names[0], ".notdef");
    // The bytes decode as 8b = 139 - 139 = 0, then f7 e1 = (247 - 247) * 256 + 225 + 108 = 333,
    // then 0d for hsbw and 0e for endchar.
    EXPECT_EQ(hex_string(none.font().charstrings[0], none.font().charstrings_len[0]), "8bf7e10d0e");
    // The made .notdef takes slot 0, and the glyph that was there moves to the end instead of
    // shifting all the others.
    EXPECT_EQ(none.font().glyph_names[count - 1], first);
    ASSERT_EQ(none.load(0), 0);
    EXPECT_EQ(none.face->glyph->outline.n_points, 0);
    EXPECT_EQ(none.face->glyph->metrics.hori_advance, 333);

    // Here .notdef is at index 5 in the file and trades places with glyph 0. Names and charstrings
    // are both checked at both ends of the swap, as moving only one table would give glyphs the
    // wrong outlines.
    T1Engine fifth;
    ASSERT_EQ(fifth.open(file("notdef5.pfa")), 0);
    ASSERT_EQ(fifth.font().num_glyphs, count);
    EXPECT_STREQ(fifth.font().glyph_names[0], ".notdef");
    EXPECT_EQ(fifth.font().glyph_names[5], first);
    EXPECT_EQ(hex_string(fifth.font().charstrings[5], fifth.font().charstrings_len[5]),
              plain_charstring("A"));
    EXPECT_EQ(hex_string(fifth.font().charstrings[0], fifth.font().charstrings_len[0]),
              plain_charstring(".notdef"));
}

TEST_F(T1EditTest, DictionaryEdits) {
    T1Engine plain;
    ASSERT_EQ(plain.open(file("plain.pfa")), 0);

    // After FontDirectory in the Private dictionary only CharStrings is read.
    T1Engine fontdir;
    ASSERT_EQ(fontdir.open(file("fontdir.pfa")), 0);
    EXPECT_EQ(fontdir.font().private_dict.blue_fuzz, plain.font().private_dict.blue_fuzz);
    EXPECT_EQ(fontdir.font().num_glyphs, plain.font().num_glyphs);

    // A comment naming eexec before the real one.
    T1Engine comment;
    ASSERT_EQ(comment.open(file("comment.pfa")), 0);
    EXPECT_EQ(comment.font().num_glyphs, plain.font().num_glyphs);
    EXPECT_EQ(comment.font().private_dict.num_blue_values,
              plain.font().private_dict.num_blue_values);

    // Seven BlueValues: all kept, six counted.
    T1Engine blues;
    ASSERT_EQ(blues.open(file("blues7.pfa")), 0);
    const PS_PrivateRec& p = blues.font().private_dict;
    EXPECT_EQ(p.num_blue_values, 6);
    // Reads one value past the reported count on purpose. Blue values form bottom and top pairs,
    // so 800 has no partner and the count stops at 6, though the value is still stored.
    const std::vector<int16_t> values(p.blue_values, p.blue_values + 7);
    EXPECT_EQ(values, (std::vector<int16_t>{-20, 0, 500, 520, 700, 720, 800}));

    // Entries of a second Subrs and a second CharStrings are dropped.
    T1Engine twice;
    ASSERT_EQ(twice.open(file("twice.pfa")), 0);
    ASSERT_EQ(twice.font().num_subrs, plain.font().num_subrs);
    EXPECT_EQ(hex_string(twice.font().subrs[0], twice.font().subrs_len[0]),
              hex_string(plain.font().subrs[0], plain.font().subrs_len[0]));
    ASSERT_EQ(twice.font().num_glyphs, plain.font().num_glyphs);
    // The glyph is looked up by name, so the check does not depend on where A ended up.
    EXPECT_EQ(hex_string(twice.font().charstrings[twice.glyph("A")],
                         twice.font().charstrings_len[twice.glyph("A")]),
              plain_charstring("A"));

    // A binary string that ends the text.
    T1Engine end;
    ASSERT_EQ(end.open(file("binary_end.pfa")), 0);
    EXPECT_EQ(end.font().num_glyphs, plain.font().num_glyphs);

    // Counts beyond the text allocate no more than it holds.
    T1Engine huge;
    ASSERT_EQ(huge.open(file("huge_counts.pfa")), 0);
    EXPECT_EQ(huge.font().num_glyphs, plain.font().num_glyphs);
    // The count is only bounded, as a declared size may be cut to a limit above the real number of
    // subrs. The loop below compares just the entries the plain font has.
    EXPECT_LT(huge.font().num_subrs, 1 << 20);
    for (int32_t i = 0; i < plain.font().num_subrs; ++i)
        EXPECT_EQ(hex_string(huge.font().subrs[i], huge.font().subrs_len[i]),
                  hex_string(plain.font().subrs[i], plain.font().subrs_len[i]));
    // Code 65 is "A" in ASCII, so finding "B" shows that the edit's own encoding array was read.
    EXPECT_STREQ(huge.font().encoding.char_name[65], "B");
}

TEST_F(T1EditTest, FontMatrixUnitsPerEm) {
    T1Engine e;
    ASSERT_EQ(e.open(file("matrix2000.pfa")), 0);
    // The scale is 1 / 2000, and dividing the matrix by it leaves exactly 1.0 on the diagonal.
    EXPECT_EQ(e.face->units_per_EM, 2000);
    EXPECT_EQ(e.font().font_matrix.xx, 0x10000);
    EXPECT_EQ(e.font().font_matrix.yy, 0x10000);
    EXPECT_EQ(e.font().font_matrix.xy, 0);
    EXPECT_EQ(e.font().font_matrix.yx, 0);
    // 65536 and 70000 units do not fit 16 bits.
    EXPECT_EQ(e.open(file("matrix65536.pfa")), GH_Err_Invalid_File_Format);
    // Cut to 16 bits, 70000 would turn into a plausible 4464 and 65536 into 0, so the range has to
    // be tested before narrowing.
    EXPECT_EQ(e.open(file("matrix70000.pfa")), GH_Err_Invalid_File_Format);
}

TEST_F(T1EditTest, PfbSegments) {
    T1Engine one, three;
    ASSERT_EQ(one.open(file("one.pfb")), 0);
    ASSERT_EQ(three.open(file("three.pfb")), 0);
    ASSERT_EQ(three.font().num_glyphs, one.font().num_glyphs);
    for (int32_t i = 0; i < one.font().num_glyphs; ++i)
        ASSERT_EQ(hex_string(three.font().charstrings[i], three.font().charstrings_len[i]),
                  hex_string(one.font().charstrings[i], one.font().charstrings_len[i]));

    // Binary segment sizes that wrap a 32-bit sum, or reach past the file, are refused.
    std::vector<uint8_t> data = suite::test::read_file(file("three.pfb"));
    // A PFB segment starts with six bytes: a marker, a type and a little-endian 32-bit length. The
    // last byte is widened to unsigned first, since shifting a promoted int by 24 could reach its
    // sign bit.
    const uint32_t text = data[2] | data[3] << 8 | data[4] << 16 | uint32_t{data[5]} << 24;
    // The next header follows the six header bytes and the text: a text of 1000 bytes puts it at
    // 1006.
    const size_t second = 6 + text;
    // Type 2 is a binary segment. The assertion also confirms that the offset landed on a header
    // before anything is overwritten.
    ASSERT_EQ(data[second + 1], 2);
    // Writes the length field of the header at the given offset, low byte first. It changes the
    // shared buffer, so the second size below replaces the first.
    auto set_size = [&data](size_t at, uint32_t size) {
        for (int i = 0; i < 4; ++i) data[at + 2 + i] = static_cast<uint8_t>(size >> (8 * i));
    };
    const uint32_t first_size = data[second + 2] | data[second + 3] << 8 | data[second + 4] << 16 |
                                uint32_t{data[second + 5]} << 24;
    const size_t third = second + 6 + first_size;
    ASSERT_EQ(data[third + 1], 2);
    // This is 16 below 2^32, so added to a first binary segment of 100000 bytes it would wrap to
    // 99984, which looks like a valid total.
    set_size(third, 0xFFFFFFF0u);
    EXPECT_EQ(one.open_memory(data), GH_Err_Invalid_File_Format);
    // No wrap this time: the segment claims as many bytes as the whole file has, but starts well
    // after its beginning.
    set_size(third, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(one.open_memory(data), GH_Err_Invalid_File_Format);
}

}  // namespace
