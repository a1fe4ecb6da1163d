// The CFF load over the OpenType fonts of Debian packages (through the SFNT module's table
// directory) and over bare CFFs cut from them, against python3-fonttools' cffLib; and over small
// fonts made by fontTools' FontBuilder, one of them turned CID-keyed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "postscript/cff.h"
#include "postscript/psnames.h"
#include "tests/support/cff_load.h"
#include "tests/support/oracle.h"
#include "tests/support/ps_fonts.h"
#include "tests/support/sfnt_engine.h"

namespace {

using glyphane_test::CffLoad;

constexpr uint32_t kCffTag = GH_MAKE_TAG('C', 'F', 'F', ' ');

std::string join(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += a + " ";
    return out;
}

// A null string becomes "-", so an absent entry still fills a token in its line. Line breaks
// become spaces because each described item has to stay on one line to be compared.
std::string clean(const char* s) {
    if (!s) return "-";
    std::string out(s);
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

// Ten significant digits are enough to show one step of a 16.16 value: 3277 prints as
// 0.05000305176, while 3276 would print as 0.04998779297.
std::string fix(GH_Fixed v) {
    std::ostringstream s;
    s.precision(10);
    s << v / 65536.0;
    return s.str();
}

// The 64-bit parameter takes both the signed and the unsigned 32-bit fields without changing their
// sign, so an unsigned 0xFFFFFFFF prints as 4294967295 and not as -1.
std::string num(int64_t v) {
    return std::to_string(v);
}

// Appends one line per Private DICT entry, in a fixed order, because expect_same pairs lines by
// position. A DICT without a Private entry adds no lines, not even defaults. The tag is "top" or
// the number of the Font DICT, which keeps the lines of a CID-keyed font apart.
void private_lines(std::vector<std::string>& out, const std::string& tag, const CFF_SubFont& sub,
                   bool has_private) {
    if (!has_private) return;
    const CFF_Private& p = sub.private_dict;
    const std::string head = "private " + tag + " ";
    // An empty array still gives its line, with the key and nothing after it. The trailing space
    // does not matter, since the comparison splits lines into tokens.
    auto array = [&](const char* key, const int32_t* v, int n) {
        std::string line = head + key + " ";
        for (int i = 0; i < n; ++i) line += (i ? " " : "") + num(v[i]);
        out.push_back(line);
    };
    array("blues", p.blue_values, p.num_blue_values);
    array("OtherBlues", p.other_blues, p.num_other_blues);
    array("FamilyBlues", p.family_blues, p.num_family_blues);
    array("FamilyOtherBlues", p.family_other_blues, p.num_family_other_blues);
    array("StemSnapH", p.snap_widths, p.num_snap_widths);
    array("StemSnapV", p.snap_heights, p.num_snap_heights);
    out.push_back(head + "BlueScale " + fix(p.blue_scale));
    out.push_back(head + "BlueShift " + num(p.blue_shift));
    out.push_back(head + "BlueFuzz " + num(p.blue_fuzz));
    out.push_back(head + "StdHW " + num(p.standard_width));
    out.push_back(head + "StdVW " + num(p.standard_height));
    out.push_back(head + "ForceBold " + num(p.force_bold));
    out.push_back(head + "LanguageGroup " + num(p.language_group));
    out.push_back(head + "initialRandomSeed " + num(p.initial_random_seed));
    out.push_back(head + "defaultWidthX " + num(p.default_width));
    out.push_back(head + "nominalWidthX " + num(p.nominal_width));
    out.push_back(head + "ExpansionFactor " + fix(p.expansion_factor));
    // The count of local subroutines comes from the subfont's INDEX and not from the Private DICT,
    // which holds only their offset.
    out.push_back(head + "subrs " + num(sub.local_subrs_index.count));
}

// The loaded font in the oracle's form; the matrix and units per EM after normalisation.
std::vector<std::string> describe(CFF_Font& f) {
    // Turns a string number into text through the font. The value 0xFFFF marks an entry that is
    // not set; the lookup gives null for it, and clean turns that into "-".
    auto sid = [&](uint32_t s) { return clean(cff_index_get_sid_string(&f, s)); };
    const CFF_Font_Dict& d = f.top_font.font_dict;
    // A registry other than 0xFFFF means that the Top DICT had an ROS operator, which makes the
    // font CID-keyed. This choice decides below how the charset is printed and whether Font DICTs
    // or an encoding follow.
    const bool cid = d.cid_registry != 0xFFFF;
    std::vector<std::string> out = {"name " + clean(f.font_name), "glyphs " + num(f.num_glyphs),
                                    "gsubrs " + num(f.global_subrs_index.count)};
    const std::pair<const char*, uint32_t> strings[] = {{"version", d.version},
                                                        {"Notice", d.notice},
                                                        {"Copyright", d.rights_notice},
                                                        {"FullName", d.full_name},
                                                        {"FamilyName", d.family_name},
                                                        {"Weight", d.weight},
                                                        {"PostScript", d.embedded_postscript},
                                                        {"FontName", d.cid_font_name}};
    for (const auto& [key, s] : strings) out.push_back(std::string("top.") + key + " " + sid(s));
    if (cid)
        out.push_back("ros " + sid(d.cid_registry) + " " + sid(d.cid_ordering) + " " +
                      num(d.cid_supplement));
    out.push_back("top.isFixedPitch " + num(d.is_fixed_pitch));
    out.push_back("top.ItalicAngle " + fix(d.italic_angle));
    out.push_back("top.UnderlinePosition " + fix(d.underline_position));
    out.push_back("top.UnderlineThickness " + fix(d.underline_thickness));
    const std::pair<const char*, int32_t> numbers[] = {{"PaintType", d.paint_type},
                                                       {"CharstringType", d.charstring_type},
                                                       {"UniqueID", d.unique_id},
                                                       {"StrokeWidth", d.stroke_width},
                                                       {"CIDFontVersion", d.cid_font_version},
                                                       {"CIDFontRevision", d.cid_font_revision},
                                                       {"CIDFontType", d.cid_font_type},
                                                       {"CIDCount", d.cid_count},
                                                       {"UIDBase", d.cid_uid_base}};
    for (const auto& [key, v] : numbers) out.push_back(std::string("top.") + key + " " + num(v));
    // The box is held in 16.16 with whole units, so the shift drops only zero bits: -11 << 16
    // prints as -11.
    out.push_back("bbox " + num(d.font_bbox.x_min >> 16) + " " + num(d.font_bbox.y_min >> 16) +
                  " " + num(d.font_bbox.x_max >> 16) + " " + num(d.font_bbox.y_max >> 16));
    const GH_Matrix& m = d.font_matrix;
    out.push_back("matrix " + fix(m.xx) + " " + fix(m.xy) + " " + fix(m.yx) + " " + fix(m.yy));
    out.push_back("upem " + num(d.units_per_em));

    if (cid) {
        std::string charset = "charset";
        // In a CID-keyed font the charset holds CIDs, so they are printed as plain numbers. The
        // other branch passes the same array through sid, because there the entries are string
        // numbers of glyph names.
        for (uint32_t g = 0; g < f.num_glyphs; ++g) charset += " " + num(f.charset.sids[g]);
        out.push_back(charset);
        out.push_back("fdarray " + num(f.num_subfonts));
        for (uint32_t i = 0; i < f.num_subfonts; ++i) {
            const CFF_Font_Dict& fd = f.subfonts[i]->font_dict;
            // Both offset and size must be nonzero for the Private DICT to count as present; the
            // top font in the other branch is judged by the same rule.
            private_lines(out, num(i), *f.subfonts[i], fd.private_offset && fd.private_size);
        }
        std::string select = "fdselect";
        // One lookup per glyph goes through the range cache of cff_fd_select_get, so this also
        // exercises the step from one range to the next.
        for (uint32_t g = 0; g < f.num_glyphs; ++g)
            select += " " + num(cff_fd_select_get(&f.fd_select, g));
        out.push_back(select);
    } else {
        private_lines(out, "top", f.top_font, d.private_offset && d.private_size);
        std::string charset = "charset";
        for (uint32_t g = 0; g < f.num_glyphs; ++g) charset += " " + sid(f.charset.sids[g]);
        out.push_back(charset);
        std::string encoding = "encoding";
        // All 256 codes are printed, those without a glyph as 0, so a code mapped by mistake shows
        // up as well as one that was lost.
        for (int code = 0; code < 256; ++code) encoding += " " + num(f.encoding.codes[code]);
        out.push_back(encoding);
    }
    return out;
}

std::vector<std::string> tokens(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

// Equal text passes at once; otherwise both tokens must be numbers from end to end. The tolerance
// leaves room for 16.16 rounding, whose step is about 1.5e-5: 0.05 and 0.05000305176 agree.
// Integers below about 999900 must still be equal, as a difference of 1 exceeds the tolerance
// there.
bool same_token(const std::string& a, const std::string& b) {
    if (a == b) return true;
    char* end_a = nullptr;
    char* end_b = nullptr;
    const double x = std::strtod(a.c_str(), &end_a), y = std::strtod(b.c_str(), &end_b);
    if (*end_a || *end_b || end_a == a.c_str() || end_b == b.c_str()) return false;
    return std::fabs(x - y) <= 1e-4 + 1e-6 * std::fabs(y);
}

// Compares our lines with the oracle's; "upem" stands for upem_otf or upem_bare.
void expect_same(const std::vector<std::string>& got, std::vector<std::string> want,
                 const std::string& upem_key, const std::string& what) {
    // The oracle gives two lines for units per EM, since a bare CFF and one in an OpenType font
    // can end with different values. With the key "upem_otf", the line "upem_otf 1000" becomes
    // "upem 1000" and the "upem_bare" line is dropped. The vector is a copy, so the caller can use
    // the same lines again with the other key.
    std::vector<std::string> filtered;
    for (auto& w : want) {
        if (w.rfind("upem_", 0) == 0) {
            if (w.rfind(upem_key + " ", 0) != 0) continue;
            w = "upem" + w.substr(upem_key.size());
        }
        filtered.push_back(w);
    }
    // Stops here on unequal counts, because the loop below indexes both vectors by the same i.
    ASSERT_EQ(got.size(), filtered.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        const auto g = tokens(got[i]), w = tokens(filtered[i]);
        // Counts the leading tokens that agree. A charset line can hold thousands of tokens, so
        // the message shows only the first pair that differs, with "(none)" where one line ended
        // early.
        size_t t = 0;
        while (t < g.size() && t < w.size() && same_token(g[t], w[t])) ++t;
        EXPECT_TRUE(t == g.size() && t == w.size())
            << what << ": " << g[0] << " differs at token " << t << " of " << w.size() << ": "
            << (t < g.size() ? g[t] : "(none)") << " for " << (t < w.size() ? w[t] : "(none)");
    }
}

// An OpenType font opened by the SFNT module, with its 'CFF ' table loaded from the face's
// stream, and the same table cut out as a bare CFF.
struct OtfFont {
    // The engine is declared first and so is destroyed last; the face and the font are released in
    // the destructor's body, while the library still exists.
    glyphane_test::SfntEngine engine;
    glyphane_test::Opened opened{};
    CFF_Font font{};
    GH_Error error = 0;
    std::vector<uint8_t> bare;

    // Each step stores its result in error and stops at the first failure, which the caller must
    // check before using font or bare. A constructor cannot use the ASSERT macros, as they return
    // a value expression of void.
    OtfFont(const std::string& path, int32_t index) {
        EXPECT_EQ(GH_Add_Module(engine.lib, &psnames_module_class), 0);
        opened = glyphane_test::open_block(engine, suite::test::read_file(path), index);
        if ((error = opened.error) != 0) return;
        auto* tt = reinterpret_cast<TT_Face>(opened.face);
        uint32_t length = 0;
        if ((error = tt->goto_table(tt, kCffTag, opened.face->stream, &length)) != 0) return;
        // goto_table leaves the stream at the start of the table. The load below is given no
        // offset and begins at the current position, so nothing may move the stream between the
        // two calls.
        const uint32_t offset = GH_Stream_Pos(opened.face->stream);
        bare.assign(opened.block->begin() + offset, opened.block->begin() + offset + length);
        error = cff_font_load(engine.lib, opened.face->stream, 0, &font, false);
        // The units per EM from the font's header serve as the fallback for a Top DICT without a
        // FontMatrix.
        if (!error) error = cff_font_normalize(&font, false, tt->header.unitsPerEm);
    }
    // Also runs after an early return from the constructor, when font is still the zeroed record.
    // The font goes before the face, because it was loaded from the face's stream.
    ~OtfFont() {
        cff_font_done(&font);
        if (opened.face) GH_Done_Face(opened.face);
    }
};

// Runs the oracle once for all arguments and then checks each font twice against the same section:
// through the SFNT wrapper and as the bare table. An argument may end in "#n" to pick a face of a
// collection; without it the face is 0. A failed ASSERT leaves this function, so the remaining
// fonts are skipped.
void check_against_oracle(const std::vector<std::string>& args) {
    auto expected =
        glyphane_test::oracle_sections(glyphane_test::run_oracle("cff_oracle.py", join(args)));
    ASSERT_EQ(expected.size(), args.size());
    for (const auto& arg : args) {
        const size_t hash = arg.find('#');
        const std::string path = arg.substr(0, hash);
        const int32_t index = hash == std::string::npos ? 0 : std::atoi(arg.c_str() + hash + 1);
        OtfFont otf(path, index);
        ASSERT_EQ(otf.error, 0) << arg;
        expect_same(describe(otf.font), expected[arg], "upem_otf", arg);
        CffLoad bare(otf.bare);
        ASSERT_EQ(bare.error, 0) << arg << " (bare)";
        // A bare CFF has no header to supply units per EM, hence the 0.
        ASSERT_EQ(cff_font_normalize(&bare.font, true, 0), 0);
        expect_same(describe(bare.font), expected[arg], "upem_bare", arg + " (bare)");
    }
}

// An empty directory is reported as a failure, so that a test cannot pass by comparing no fonts.
// It is an EXPECT because ASSERT needs a function returning void.
std::vector<std::string> otf_files(const std::string& dir) {
    auto files = glyphane_test::fetched_files(dir, ".otf");
    EXPECT_FALSE(files.empty()) << "no OpenType fonts in " << dir;
    return files;
}

TEST(CffFontFileTest, DictsCharsetsAndEncodingsMatchFontTools) {
    std::vector<std::string> fonts;
    for (const char* dir :
         {"/usr/share/texmf/fonts/opentype/public/tex-gyre",
          "/usr/share/fonts/opentype/linux-libertine", "/usr/share/texmf/fonts/opentype/public/lm",
          "/usr/share/fonts/opentype/freefont"}) {
        const auto files = otf_files(dir);
        fonts.insert(fonts.end(), files.begin(), files.end());
    }
    const std::string nimbus = std::string(GLYPHANE_FONTS_DIR) +
                               "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
    ASSERT_TRUE(std::ifstream(nimbus).good()) << glyphane_test::missing_fonts(GLYPHANE_FONTS_DIR);
    fonts.push_back(nimbus);
    check_against_oracle(fonts);
}

// Fonts made by FontBuilder; the CID-keyed one has Font DICTs of 1000 and 2048 units per EM.
TEST(CffFontFileTest, FontBuilderFonts) {
    suite::test::TempDir dir;
    const std::string cmd = std::string(SUITE_PYTHON) + " " +
                            glyphane_test::source_path("tests/support/make_cff_fonts.py") + " " +
                            dir.file("");
    ASSERT_EQ(suite::test::run_command(cmd), 0) << cmd;
    const std::string plain = dir.file("plain.otf"), cid = dir.file("cid.otf");
    check_against_oracle({plain, cid});

    OtfFont p(plain, 0);
    ASSERT_EQ(p.error, 0);
    // The encoding crosses the cases: code 65, which is A in ASCII, leads to the glyph a, and code
    // 97 to A. A load that fell back on the Standard encoding would fail here.
    EXPECT_EQ(p.font.encoding.codes[65], 4);  // a
    EXPECT_EQ(p.font.encoding.codes[97], 2);  // A
    EXPECT_EQ(p.font.encoding.codes[200], 3);
    EXPECT_EQ(p.font.top_font.font_dict.is_fixed_pitch, 1);

    OtfFont c(cid, 0);
    ASSERT_EQ(c.error, 0);
    ASSERT_EQ(c.font.num_subfonts, 2u);
    EXPECT_EQ(c.font.fd_select.format, 3);
    EXPECT_EQ(c.font.subfonts[0]->font_dict.units_per_em, 1000u);
    EXPECT_EQ(c.font.subfonts[1]->font_dict.units_per_em, 2048u);
    // After normalisation the scale sits in units_per_em, which leaves yy at 1.0 in 16.16.
    EXPECT_EQ(c.font.subfonts[1]->font_dict.font_matrix.yy, 0x10000);
    EXPECT_STREQ(cff_index_get_sid_string(&c.font, c.font.subfonts[1]->font_dict.cid_font_name),
                 "TestCffSans-FD1");
    EXPECT_EQ(cff_fd_select_get(&c.font.fd_select, 3), 1);
    EXPECT_EQ(cff_fd_select_get(&c.font.fd_select, 8), 0);
}

TEST(CffFontFileTest, CidKeyedCollectionFace) {
    check_against_oracle({"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc#0"});
}

}  // namespace
