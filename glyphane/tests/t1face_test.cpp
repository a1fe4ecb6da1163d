// Type 1 faces of fonts-urw-base35 and tex-gyre through the default modules, against
// python3-fonttools: names, flags, box, charmaps and font values (t1Lib), attached AFM kerning
// (afmLib) and the same pairs written as a PFM; and hinted loads of every glyph.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/ghmodules.h"
#include "glyphane_formats.h"
#include "postscript/pstables.h"
#include "tests/support/oracle.h"
#include "tests/support/pfm_writer.h"
#include "tests/support/ps_fonts.h"
#include "tests/support/t1_engine.h"

namespace {

using glyphane_test::attach_memory;
using glyphane_test::file_basename;
using glyphane_test::join_paths;
using glyphane_test::pfm_file;
using glyphane_test::T1Engine;

// A face's charmap of a platform and encoding, or null.
GH_Charmap find_charmap(GH_Face face, uint16_t platform, uint16_t encoding) {
    // The search runs in charmap order, so the first of several matches wins; the result still
    // belongs to the face.
    for (int i = 0; i < face->num_charmaps; ++i)
        if (face->charmaps[i]->platform_id == platform &&
            face->charmaps[i]->encoding_id == encoding)
            return face->charmaps[i];
    return nullptr;
}

// Checks with EXPECT because an ASSERT can only be used in a function returning void; a failed
// call is therefore recorded and the test goes on.
std::string glyph_name(GH_Face face, uint32_t index) {
    char buf[128];
    EXPECT_EQ(GH_Get_Glyph_Name(face, index, buf, sizeof buf), 0);
    return buf;
}

// The rest of a line after its first word.
std::string rest_of(const std::string& line) {
    // Only the first space splits the line, so a value keeps its inner spaces: "family Nimbus
    // Sans" gives "Nimbus Sans". A line of a single word gives an empty string.
    const size_t space = line.find(' ');
    return space == std::string::npos ? "" : line.substr(space + 1);
}

// What the oracle reports for one font. The flags are italic, bold and fixed width in that order,
// and the box is x_min, y_min, x_max, y_max, as the face test reads them.
struct FaceExpected {
    std::string family, style, psname;
    std::array<int, 3> flags{};
    std::array<int32_t, 4> bbox{};
    int upem = 0;
    bool standard = false;
    // Holds just the codes that the encoding maps; check_charmaps requires a code missing here to
    // give glyph 0.
    std::map<int, std::string> codes;
    struct Glyph {
        std::string name;
        // Negative when the glyph has no Unicode value, in which case the Unicode lookups skip it.
        int64_t unicode;
        bool variant;
    };
    // The position in this vector is the glyph index that the face must use for the same name.
    std::vector<Glyph> glyphs;
    struct Value {
        int key;
        uint32_t index;
        // The value stays as text; check_values picks the decoding by kind: "str", "hex", or
        // otherwise a decimal integer.
        std::string kind, value;
    };
    std::vector<Value> values;
};

// Reads the oracle's output as one keyword per line. A "file" line starts a record and the lines
// after it fill that record, so it has to come before any of them. Unknown keywords are ignored.
std::map<std::string, FaceExpected> parse_faces(const std::vector<std::string>& lines) {
    std::map<std::string, FaceExpected> out;
    FaceExpected* cur = nullptr;
    for (const auto& line : lines) {
        std::istringstream ss(line);
        std::string what;
        ss >> what;
        if (what == "file") {
            // References to std::map elements stay valid when others are inserted, so cur remains
            // usable as the map grows.
            cur = &out[rest_of(line)];
        } else if (what == "family") {
            cur->family = rest_of(line);
        } else if (what == "style") {
            cur->style = rest_of(line);
        } else if (what == "psname") {
            cur->psname = rest_of(line);
        } else if (what == "flags") {
            ss >> cur->flags[0] >> cur->flags[1] >> cur->flags[2];
        } else if (what == "bbox") {
            ss >> cur->bbox[0] >> cur->bbox[1] >> cur->bbox[2] >> cur->bbox[3];
        } else if (what == "upem") {
            ss >> cur->upem;
        } else if (what == "encoding") {
            cur->standard = rest_of(line) == "standard";
        } else if (what == "code") {
            int code;
            std::string name;
            ss >> code >> name;
            cur->codes[code] = name;
        } else if (what == "glyph") {
            // The index is read only to step over it to the name; the order of the lines sets the
            // position in glyphs.
            size_t index;
            FaceExpected::Glyph g;
            int variant;
            ss >> index >> g.name >> g.unicode >> variant;
            g.variant = variant != 0;
            cur->glyphs.push_back(g);
        } else if (what == "value") {
            FaceExpected::Value v;
            ss >> v.key >> v.index >> v.kind;
            // Extraction of kind stops before the separating space, so getline returns " Nimbus
            // Sans" for a value of "Nimbus Sans". Dropping just one space keeps any blanks that
            // belong to the value itself.
            std::getline(ss, v.value);
            if (!v.value.empty() && v.value[0] == ' ') v.value.erase(0, 1);
            cur->values.push_back(v);
        }
    }
    return out;
}

std::string tex_gyre_type1_dir() {
    return std::string(GLYPHANE_FONTS_DIR) + "/usr/share/texmf/fonts/type1/public/tex-gyre";
}

// The fonts of one family prefix: fonts-urw-base35 .t1, or tex-gyre .pfb for a "q" prefix.
std::vector<std::string> family_fonts(const std::string& prefix) {
    // rfind with position 0 can match only at the start, which makes it a prefix test without
    // searching the rest of the string.
    const bool urw = prefix.rfind("q", 0) != 0;
    const std::string dir = urw ? glyphane_test::urw_base35_dir() : tex_gyre_type1_dir();
    std::vector<std::string> out;
    for (const auto& f : glyphane_test::fetched_files(dir, urw ? ".t1" : ".pfb"))
        if (file_basename(f).rfind(prefix, 0) == 0) out.push_back(f);
    // An empty list is a recorded failure here, so a loop over no fonts cannot pass unnoticed.
    EXPECT_FALSE(out.empty()) << glyphane_test::missing_fonts(dir);
    return out;
}

// The AFM file beside a font (fonts-urw-base35) or in tex-gyre's AFM directory.
std::string afm_of(const std::string& font) {
    const std::string base = file_basename(font);
    // Cuts at the last dot, so earlier dots in the name survive.
    const std::string stem = base.substr(0, base.rfind('.'));
    // True when ".t1" is the ending: in "a.t1" it is found at 1, which is 4 - 3.
    if (font.rfind(".t1") == font.size() - 3)
        return glyphane_test::urw_base35_dir() + "/" + stem + ".afm";
    return glyphane_test::tex_gyre_afm_dir() + "/" + stem + ".afm";
}

// The two tables run in parallel, so the name and the code must match at the same position; a
// listed name with another entry's code does not count.
bool is_extra_unicode(const std::string& name, uint32_t code) {
    for (int e = 0; e < 10; ++e)
        if (name == gh_extra_glyph_names[e] && code == gh_extra_glyph_unicodes[e]) return true;
    return false;
}

// Character lookups go through the selected charmap, so each part selects its own first. The face
// is left with the last one selected, so a check that relies on the charmap chosen at opening has
// to come before this call. A failed ASSERT leaves this function only, not the calling test.
void check_charmaps(T1Engine& e, const FaceExpected& want) {
    // The encoding: every code to the glyph fontTools names, or to nothing.
    const GH_Charmap adobe = find_charmap(e.face, 7, want.standard ? 0 : 2);
    ASSERT_NE(adobe, nullptr);
    EXPECT_EQ(adobe->encoding,
              want.standard ? GH_ENCODING_ADOBE_STANDARD : GH_ENCODING_ADOBE_CUSTOM);
    ASSERT_EQ(GH_Set_Charmap(e.face, adobe), 0);
    // Runs past 255 so that codes beyond a single byte are also shown to give glyph 0.
    for (uint32_t code = 0; code < 300; ++code) {
        const uint32_t g = GH_Get_Char_Index(e.face, code);
        const auto it = want.codes.find(static_cast<int>(code));
        if (it == want.codes.end()) {
            EXPECT_EQ(g, 0u) << code;
        } else {
            EXPECT_EQ(glyph_name(e.face, g), it->second) << code;
        }
    }
    // Walking the charmap ends when the glyph becomes 0. Comparing the count catches codes that
    // the walk skips or repeats, which the direct lookups above would not show.
    size_t reached = 0;
    uint32_t g = 0;
    for (uint32_t c = GH_Get_First_Char(e.face, &g); g; c = GH_Get_Next_Char(e.face, c, &g))
        ++reached;
    EXPECT_EQ(reached, want.codes.size());

    // Unicode through the glyph list.
    std::map<std::string, const FaceExpected::Glyph*> by_name;
    bool any = false;
    for (const auto& g : want.glyphs) {
        by_name[g.name] = &g;
        any = any || g.unicode >= 0;
    }
    const GH_Charmap unicode = find_charmap(e.face, 3, 1);
    // A font in which no glyph has a Unicode value must not offer a Unicode charmap at all.
    if (!any) {
        EXPECT_EQ(unicode, nullptr);
        return;
    }
    ASSERT_NE(unicode, nullptr);
    ASSERT_EQ(GH_Set_Charmap(e.face, unicode), 0);
    for (const auto& g : want.glyphs) {
        if (g.unicode < 0) continue;
        const uint32_t got = GH_Get_Char_Index(e.face, static_cast<uint32_t>(g.unicode));
        ASSERT_NE(got, 0u) << g.name;
        // Several glyphs may share one Unicode value, and the charmap can return only one of them.
        // The glyph found therefore need not be g; it has to carry the same value. If a plain
        // glyph and a variant both have 65, both turns of the loop find the same glyph, and the
        // plain one's turn requires that it is not the variant.
        const FaceExpected::Glyph* found = by_name[glyph_name(e.face, got)];
        EXPECT_EQ(found->unicode, g.unicode) << g.name << " gave " << found->name;
        // A plain glyph goes before its variants.
        if (!g.variant) {
            EXPECT_FALSE(found->variant) << g.name << " gave " << found->name;
        }
    }
    // The reverse direction: each code the charmap lists must be its glyph's own value or one of
    // the extra pairs, so an invented mapping fails here.
    for (uint32_t c = GH_Get_First_Char(e.face, &g); g; c = GH_Get_Next_Char(e.face, c, &g)) {
        const std::string name = glyph_name(e.face, g);
        EXPECT_TRUE(by_name[name]->unicode == c || is_extra_unicode(name, c)) << c << " " << name;
    }
}

void check_values(GH_Face face, const FaceExpected& want) {
    // The dictionaries as records agree with the values.
    PS_FontInfoRec info{};
    PS_PrivateRec priv{};
    ASSERT_EQ(GH_Get_PS_Font_Info(face, &info), 0);
    ASSERT_EQ(GH_Get_PS_Font_Private(face, &priv), 0);
    EXPECT_EQ(GH_Has_PS_Glyph_Names(face), 1);
    // Two values are also compared with the record fields that hold them: key 38 with the full
    // name and key 15 with the number of blue values.
    for (const auto& v : want.values) {
        if (v.key == 38) {
            EXPECT_STREQ(info.full_name, v.value.c_str());
        }
        if (v.key == 15) {
            EXPECT_EQ(priv.num_blue_values, std::stoi(v.value));
        }
    }
    for (const auto& v : want.values) {
        SCOPED_TRACE(std::to_string(v.key) + " " + std::to_string(v.index));
        std::vector<uint8_t> buf(65536);
        // The return value is the size in bytes, and for text it includes the closing zero.
        const int32_t size = GH_Get_PS_Font_Value(face, v.key, v.index, buf.data(),
                                                  static_cast<int32_t>(buf.size()));
        ASSERT_GT(size, 0);
        if (v.kind == "str") {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data())), v.value);
            // A four-letter string must report 5 bytes.
            EXPECT_EQ(size, static_cast<int32_t>(v.value.size() + 1));
        } else if (v.kind == "hex") {
            // Binary strings may contain zero bytes, so their length comes from the returned size
            // and not from a terminator; the final byte is checked separately to be zero.
            EXPECT_EQ(glyphane_test::hex_string(buf.data(), static_cast<size_t>(size - 1)),
                      v.value);
            EXPECT_EQ(buf[static_cast<size_t>(size - 1)], 0);
        } else {
            // Counts and flags are unsigned; the others signed.
            int64_t got = 0;
            if (size == 1) got = buf[0];
            // Joins the bytes low one first, then takes the sign from the top bit: 0xEC, 0xFF
            // becomes 0xFFEC, which is -20.
            if (size == 2) got = static_cast<int16_t>(buf[0] | buf[1] << 8);
            if (size == 4) {
                int32_t w;
                // Copying avoids reading the byte buffer through a pointer to a wider type.
                std::memcpy(&w, buf.data(), 4);
                got = w;
            }
            // Undoes the sign extension for these keys: bytes 0xFF, 0xFF were read as -1 and
            // become 65535.
            if (v.key == 13 || v.key == 14 || v.key == 43) got = static_cast<uint16_t>(got);
            EXPECT_EQ(got, std::stoll(v.value));
        }
    }
}

// The parameter is a file name prefix that family_fonts expands to the fonts of one family.
class T1FaceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(T1FaceTest, FieldsCharmapsAndValuesMatchFontTools) {
    const auto fonts = family_fonts(GetParam());
    ASSERT_FALSE(fonts.empty());
    // One oracle run covers the whole family, and its records are then looked up by file name.
    const auto expected =
        parse_faces(glyphane_test::run_oracle("t1_oracle.py", "faces " + join_paths(fonts)));
    for (const auto& font : fonts) {
        SCOPED_TRACE(font);
        // at() throws when the oracle gave no record for the font, where operator[] would compare
        // against an empty one.
        const FaceExpected& want = expected.at(file_basename(font));
        T1Engine e{T1Engine::DefaultModules{}};
        ASSERT_EQ(e.open(font), 0);
        GH_Face face = e.face;
        EXPECT_STREQ(face->driver->root.clazz->module_name, "type1");
        EXPECT_STREQ(GH_Get_X11_Font_Format(face), "Type 1");
        EXPECT_EQ(face->family_name, want.family);
        EXPECT_EQ(face->style_name, want.style);
        EXPECT_STREQ(GH_Get_Postscript_Name(face), want.psname.c_str());
        EXPECT_EQ((face->face_flags & 0xA11), 0xA11);
        EXPECT_EQ((face->style_flags & GH_STYLE_FLAG_ITALIC) != 0, want.flags[0] != 0);
        EXPECT_EQ((face->style_flags & GH_STYLE_FLAG_BOLD) != 0, want.flags[1] != 0);
        EXPECT_EQ((face->face_flags & GH_FACE_FLAG_FIXED_WIDTH) != 0, want.flags[2] != 0);
        EXPECT_FALSE(face->face_flags & GH_FACE_FLAG_MULTIPLE_MASTERS);
        EXPECT_EQ(face->bbox.x_min, want.bbox[0]);
        EXPECT_EQ(face->bbox.y_min, want.bbox[1]);
        EXPECT_EQ(face->bbox.x_max, want.bbox[2]);
        EXPECT_EQ(face->bbox.y_max, want.bbox[3]);
        EXPECT_EQ(face->units_per_EM, want.upem);
        EXPECT_EQ(face->ascender, want.bbox[3]);
        EXPECT_EQ(face->descender, want.bbox[1]);
        // The line height is the larger of 1.2 em and the height of the box. With 1000 units per
        // em, a box from -200 to 900 gives 1200 because 1100 is smaller, while one from -300 to
        // 1100 gives 1400.
        EXPECT_EQ(face->height, std::max(want.upem * 12 / 10, want.bbox[3] - want.bbox[1]));
        // Has to stop the test on a mismatch, since the loop below uses these positions as glyph
        // indices.
        ASSERT_EQ(face->num_glyphs, static_cast<int32_t>(want.glyphs.size()));
        for (size_t g = 0; g < want.glyphs.size(); ++g) {
            ASSERT_EQ(glyph_name(e.face, static_cast<uint32_t>(g)), want.glyphs[g].name);
            // Index to name and back must return the same index, which also requires each name to
            // be unique in the font.
            EXPECT_EQ(GH_Get_Name_Index(face, want.glyphs[g].name.c_str()), g > 0 ? g : 0);
        }
        // The largest advance is that of every glyph's.
        std::vector<GH_Fixed> advances(want.glyphs.size());
        // Unscaled advances are in font units, the same as max_advance_width.
        ASSERT_EQ(GH_Get_Advances(face, 0, static_cast<uint32_t>(advances.size()), GH_LOAD_NO_SCALE,
                                  advances.data()),
                  0);
        EXPECT_EQ(face->max_advance_width, *std::max_element(advances.begin(), advances.end()));
        check_values(face, want);
        check_charmaps(e, want);
    }
}

// ---------------------------------------------------------------------------------------------
// Attached metrics

struct AfmExpected {
    std::array<int32_t, 4> bbox{};
    int32_t ascender = 0, descender = 0;
    // Pairs are kept by glyph name, since an AFM file knows no glyph indices; the test turns them
    // into indices through the face.
    std::vector<std::pair<std::pair<std::string, std::string>, int32_t>> pairs;
};

// Works like parse_faces: a "file" line opens a record, and the lines up to the next one fill it.
std::map<std::string, AfmExpected> parse_afms(const std::vector<std::string>& lines) {
    std::map<std::string, AfmExpected> out;
    AfmExpected* cur = nullptr;
    for (const auto& line : lines) {
        std::istringstream ss(line);
        std::string what;
        ss >> what;
        if (what == "file") {
            cur = &out[rest_of(line)];
        } else if (what == "bbox") {
            ss >> cur->bbox[0] >> cur->bbox[1] >> cur->bbox[2] >> cur->bbox[3];
        } else if (what == "ascender") {
            ss >> cur->ascender;
        } else if (what == "descender") {
            ss >> cur->descender;
        } else if (what == "pair") {
            std::string l, r;
            int32_t v;
            ss >> l >> r >> v;
            cur->pairs.push_back({{l, r}, v});
        }
    }
    return out;
}

class T1MetricsFileTest : public ::testing::TestWithParam<const char*> {};

// Checks kerning twice per font. The AFM is attached to one face and compared with the oracle;
// then the pairs whose glyphs both have a code are written as a PFM and attached to a second face,
// which must give the same values.
TEST_P(T1MetricsFileTest, AfmAndPfmKerning) {
    const auto fonts = family_fonts(GetParam());
    std::vector<std::string> afms;
    for (const auto& f : fonts) afms.push_back(afm_of(f));
    const auto expected =
        parse_afms(glyphane_test::run_oracle("ps_oracle.py", "afm " + join_paths(afms)));
    for (const auto& font : fonts) {
        SCOPED_TRACE(font);
        // Records are keyed by the AFM's file name, not the font's.
        const AfmExpected& want = expected.at(file_basename(afm_of(font)));
        T1Engine e{T1Engine::DefaultModules{}};
        ASSERT_EQ(e.open(font), 0);
        ASSERT_EQ(GH_Attach_File(e.face, afm_of(font).c_str()), 0);
        // The flag must follow the file in both directions: an AFM without pairs must not turn
        // kerning on.
        EXPECT_EQ((e.face->face_flags & GH_FACE_FLAG_KERNING) != 0, !want.pairs.empty());
        EXPECT_EQ(e.face->bbox.x_min, want.bbox[0]);
        EXPECT_EQ(e.face->bbox.y_max, want.bbox[3]);
        // After attaching, the vertical metrics must be those of the AFM; on a plain face the
        // other test expects them to equal the box edges.
        EXPECT_EQ(e.face->ascender, want.ascender);
        EXPECT_EQ(e.face->descender, want.descender);

        // Glyph names to the first code of the Type 1 encoding charmap.
        std::map<std::string, int32_t> code_of;
        // Kept so that the charmap selected at opening can be put back after the codes are
        // collected.
        const GH_Charmap unicode = e.face->charmap;
        for (int i = 0; i < e.face->num_charmaps; ++i) {
            if (e.face->charmaps[i]->platform_id == 7) {
                ASSERT_EQ(GH_Set_Charmap(e.face, e.face->charmaps[i]), 0);
            }
        }
        // Counts down so that the lowest code is written last and stays: a glyph at both 160 and
        // 32 ends up with 32.
        for (int32_t c = 255; c >= 0; --c)
            if (const uint32_t g = GH_Get_Char_Index(e.face, static_cast<uint32_t>(c)))
                code_of[glyph_name(e.face, g)] = c;
        ASSERT_EQ(GH_Set_Charmap(e.face, unicode), 0);

        std::set<std::pair<uint32_t, uint32_t>> kerned;
        std::vector<std::array<int32_t, 3>> pfm_pairs;
        for (const auto& [names, value] : want.pairs) {
            const uint32_t l = GH_Get_Name_Index(e.face, names.first.c_str());
            const uint32_t r = GH_Get_Name_Index(e.face, names.second.c_str());
            // Index 0 stands for a name the font lacks, so such pairs are left out.
            if (!l || !r) continue;
            kerned.insert({l, r});
            GH_Vector v{};
            ASSERT_EQ(GH_Get_Kerning(e.face, l, r, GH_KERNING_UNSCALED, &v), 0);
            ASSERT_TRUE(v.x == value && v.y == 0) << names.first << " " << names.second;
            // A PFM names its pairs by character code, so only glyphs reached by the encoding can
            // take part.
            if (code_of.count(names.first) && code_of.count(names.second))
                pfm_pairs.push_back({code_of[names.first], code_of[names.second], value});
        }
        const uint32_t last = static_cast<uint32_t>(e.face->num_glyphs - 1);
        // Unless the AFM kerns the last glyph with itself, this pair must give zero. The vector
        // starts at -1 so that zeros prove the call wrote them.
        if (!kerned.count({last, last})) {
            GH_Vector v{-1, -1};
            ASSERT_EQ(GH_Get_Kerning(e.face, last, last, GH_KERNING_UNSCALED, &v), 0);
            EXPECT_TRUE(v.x == 0 && v.y == 0);
        }

        // The pairs reachable by code, written as a PFM, give the same kerning.
        if (pfm_pairs.empty()) continue;
        // A fresh face has no AFM attached, so any kerning it reports comes from the PFM.
        T1Engine p{T1Engine::DefaultModules{}};
        ASSERT_EQ(p.open(font), 0);
        ASSERT_EQ(attach_memory(p.face, pfm_file(pfm_pairs)), 0);
        EXPECT_TRUE(p.face->face_flags & GH_FACE_FLAG_KERNING);
        // Attaching a PFM must leave the Unicode charmap selected, even though its pairs are given
        // in codes of the font's encoding.
        EXPECT_EQ(p.face->charmap, find_charmap(p.face, 3, 1));
        for (const auto& [names, value] : want.pairs) {
            // The same filter as for pfm_pairs. Names in code_of came from nonzero glyphs of this
            // font, so no separate test for index 0 is needed.
            if (!code_of.count(names.first) || !code_of.count(names.second)) continue;
            GH_Vector v{};
            ASSERT_EQ(GH_Get_Kerning(p.face, GH_Get_Name_Index(p.face, names.first.c_str()),
                                     GH_Get_Name_Index(p.face, names.second.c_str()),
                                     GH_KERNING_UNSCALED, &v),
                      0);
            ASSERT_EQ(v.x, value) << names.first << " " << names.second;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Hinted loads

class T1HintedFileTest : public ::testing::TestWithParam<const char*> {};

// Requires only that each load succeeds; the resulting outlines are not compared. Sizes 8 to 40
// with two targets make 66 loads per glyph, and the first failure ends the test for the family.
TEST_P(T1HintedFileTest, EveryGlyphLoadsHintedAtEverySize) {
    for (const auto& font : family_fonts(GetParam())) {
        SCOPED_TRACE(font);
        T1Engine e{T1Engine::DefaultModules{}};
        ASSERT_EQ(e.open(font), 0);
        for (uint32_t ppem = 8; ppem <= 40; ++ppem) {
            ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, ppem), 0);
            // The two targets ask for hinting for normal and for monochrome rendering, and both
            // must work at the size just set.
            for (const uint32_t target : {GH_LOAD_TARGET_NORMAL, GH_LOAD_TARGET_MONO})
                for (int32_t g = 0; g < e.face->num_glyphs; ++g)
                    ASSERT_EQ(GH_Load_Glyph(e.face, static_cast<uint32_t>(g), target), 0)
                        << "glyph " << g << " at " << ppem;
        }
    }
}

// These are prefixes of file names. The hyphen in "NimbusSans-" keeps the NimbusSansNarrow files
// out, which would otherwise be run under both entries.
#define URW_FAMILIES                                                                              \
    ::testing::Values("C059", "D050000L", "NimbusMonoPS", "NimbusRoman", "NimbusSans-",           \
                      "NimbusSansNarrow", "P052", "StandardSymbolsPS", "URWBookman", "URWGothic", \
                      "Z003")
// The leading "q" is what makes family_fonts look in the tex-gyre directory for .pfb files, so a
// new family here needs it too.
#define TEX_GYRE_FAMILIES ::testing::Values("qag", "qbk", "qcr", "qcs", "qhv", "qpl", "qtm", "qzc")

// The first argument becomes a prefix of the test names, so both font collections can use the same
// suite without clashing.
INSTANTIATE_TEST_SUITE_P(UrwBase35, T1FaceTest, URW_FAMILIES);
INSTANTIATE_TEST_SUITE_P(TexGyre, T1FaceTest, TEX_GYRE_FAMILIES);
INSTANTIATE_TEST_SUITE_P(UrwBase35, T1MetricsFileTest, URW_FAMILIES);
INSTANTIATE_TEST_SUITE_P(TexGyre, T1MetricsFileTest, TEX_GYRE_FAMILIES);
// Hinted loads run for the URW families only.
INSTANTIATE_TEST_SUITE_P(UrwBase35, T1HintedFileTest, URW_FAMILIES);

}  // namespace
