// The "cff" driver over OpenType CFF fonts of Debian packages and fonts made by fontTools'
// FontBuilder, and over the bare CFFs cut from them: unscaled outlines and widths against
// python3-fonttools' Type 2 charstrings drawn into a recording pen, names, charmaps, CID
// mapping, kerning, hinted loads and rendering.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "glyphane.h"
#include "glyphane_formats.h"
#include "glyphane_tables.h"
#include "postscript/psnames.h"
#include "tests/support/memory_face.h"
#include "tests/support/oracle.h"
#include "tests/support/paths.h"
#include "tests/support/ps_fonts.h"

namespace {

using Engine = glyphane_test::DefaultLibrary;
using MemFace = glyphane_test::MemoryFace;
using glyphane_test::oracle_sections;

// The glyph's outline and width as the oracle prints them, without the glyph number.
std::string describe(GH_Face face) {
    const GH_GlyphSlot slot = face->glyph;
    const GH_Outline& o = slot->outline;
    // Contour ends and points are built as separate space-joined lists, since the oracle prints
    // them as fields of one line. A glyph with advance 500 and a single three-point contour reads
    // "500 | 2 | x,y,tag x,y,tag x,y,tag"; an empty glyph keeps both separators, with nothing
    // after them.
    std::string ends, points;
    for (int i = 0; i < o.n_contours; ++i) ends += (i ? " " : "") + std::to_string(o.contours[i]);
    for (int i = 0; i < o.n_points; ++i)
        points += (i ? " " : "") + std::to_string(o.points[i].x) + "," +
                  std::to_string(o.points[i].y) + "," + std::to_string(o.tags[i]);
    return std::to_string(slot->linear_hori_advance) + " | " + ends + " | " + points;
}

// Turns a failed load into the text "error N", so that it shows up as an ordinary mismatch against
// the oracle line instead of comparing whatever the slot still holds.
std::string load_unscaled(GH_Face face, uint32_t index) {
    const GH_Error error = GH_Load_Glyph(face, index, GH_LOAD_NO_SCALE | GH_LOAD_LINEAR_DESIGN);
    return error ? "error " + std::to_string(error) : describe(face);
}

// Drops the leading glyph number, so "12 500 | 3 | ..." becomes "500 | 3 | ...", the form that
// describe() produces. A line without a space comes back whole, because npos + 1 wraps to 0.
std::string after_gid(const std::string& line) {
    return line.substr(line.find(' ') + 1);
}

// Copies the font's 'CFF ' table out as a standalone font. The first call, with a null buffer,
// asks for the length; the second fills a vector of exactly that size. The checks are EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<uint8_t> cut_cff(GH_Face face) {
    const uint32_t tag = GH_MAKE_TAG('C', 'F', 'F', ' ');
    uint32_t length = 0;
    EXPECT_EQ(GH_Load_Sfnt_Table(face, tag, 0, nullptr, &length), 0);
    std::vector<uint8_t> out(length);
    EXPECT_EQ(GH_Load_Sfnt_Table(face, tag, 0, out.data(), &length), 0);
    return out;
}

// One font to check. The cid flag picks the branch of check_font(): name-keyed fonts have family,
// style, glyph names and charmap checked, while CID-keyed ones have their CID mapping checked and
// may leave both strings null.
struct FontCase {
    std::string path;  // FONT[#INDEX][@COUNT] as the oracle takes it
    bool cid;
    const char* family;  // of the bare CFF
    const char* style;
};

std::string nimbus() {
    return std::string(GLYPHANE_FONTS_DIR) +
           "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
}
const std::string kTexGyre = "/usr/share/texmf/fonts/opentype/public/tex-gyre/";

std::vector<FontCase> debian_fonts() {
    return {
        {nimbus(), false, "NimbusSans-Regular", "Regular"},  // FullName = FamilyName
        {kTexGyre + "texgyreheros-regular.otf", false, "TeXGyreHeros", "Regular"},
        {kTexGyre + "texgyretermes-regular.otf", false, "TeXGyreTermes", "Regular"},
        {"/usr/share/fonts/opentype/linux-libertine/LinLibertine_R.otf", false, "LinLibertineO",
         "Regular"},
        {"/usr/share/texmf/fonts/opentype/public/lm/lmroman10-regular.otf", false, "LMRoman10",
         "Regular"},
        {"/usr/share/fonts/opentype/freefont/FreeSans.otf", false, "FreeSans", "Regular"},
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc#0@2000", true, nullptr, nullptr},
    };
}

// Splits a spec into its parts: "a.ttc#0@2000" gives path "a.ttc", index 0 and count 2000. Without
// '#' the index is 0; without '@' the count is the largest uint32_t, which callers clamp to the
// face's glyph count. The path itself must contain neither character.
void split(const std::string& spec, std::string* path, int32_t* index, uint32_t* count) {
    const size_t at = spec.find('@');
    *count = at == std::string::npos ? 0xFFFFFFFFu
                                     : static_cast<uint32_t>(std::atoi(spec.c_str() + at + 1));
    // The count is cut off first, so that the search for '#' and the atoi below see just the path
    // and index.
    const std::string file = spec.substr(0, at);
    const size_t hash = file.find('#');
    *path = file.substr(0, hash);
    *index = hash == std::string::npos ? 0 : std::atoi(file.c_str() + hash + 1);
}

// Every glyph of the OpenType font and of its bare CFF against the oracle; the bare CFF's
// names, charmaps and CID mapping.
void check_font(const FontCase& fc, const std::vector<std::string>& expected) {
    std::string path;
    int32_t index = 0;
    uint32_t count = 0;
    split(fc.path, &path, &index, &count);
    // Declared before both faces, so that it is destroyed after them: they are opened from its
    // library.
    Engine engine;
    MemFace otf(engine.lib, suite::test::read_file(path), index);
    ASSERT_EQ(otf.error, 0) << path;
    EXPECT_STREQ(GH_Get_X11_Font_Format(otf.face), "CFF");
    EXPECT_NE(GH_Get_Sfnt_Table(otf.face, GH_SFNT_HEAD), nullptr);
    if (count > static_cast<uint32_t>(otf.face->num_glyphs))
        count = static_cast<uint32_t>(otf.face->num_glyphs);
    // Both loops below index expected by glyph number, so a missing or short oracle section has to
    // stop the check here.
    ASSERT_EQ(expected.size(), count) << path;
    // Shared by all outline comparisons of this font, OpenType and bare alike; they stop at five
    // mismatches so that one broken font does not flood the log.
    int failures = 0;
    for (uint32_t g = 0; g < count && failures < 5; ++g) {
        const std::string got = load_unscaled(otf.face, g);
        // The streamed operands are evaluated only when the expectation fails, so the comma
        // expression counts mismatches and adds an empty string to the message.
        EXPECT_EQ(got, after_gid(expected[g])) << path << " glyph " << g << (++failures, "");
    }

    // Built from the table of the face just checked, so the same oracle lines serve for both.
    MemFace bare(engine.lib, cut_cff(otf.face));
    ASSERT_EQ(bare.error, 0) << path << " (bare)";
    EXPECT_STREQ(GH_Get_X11_Font_Format(bare.face), "CFF");
    EXPECT_FALSE(bare.face->face_flags & GH_FACE_FLAG_SFNT);
    if (!fc.cid) {
        EXPECT_STREQ(bare.face->family_name, fc.family) << path;
        EXPECT_STREQ(bare.face->style_name, fc.style) << path;
        EXPECT_TRUE(bare.face->face_flags & GH_FACE_FLAG_GLYPH_NAMES);
        // Equal counts let the loops below use one glyph index for both faces.
        ASSERT_EQ(bare.face->num_glyphs, otf.face->num_glyphs);
        for (uint32_t g = 0; g < count && failures < 5; ++g) {
            const std::string got = load_unscaled(bare.face, g);
            EXPECT_EQ(got, after_gid(expected[g]))
                << path << " bare glyph " << g << (++failures, "");
        }
        // The synthesised Unicode charmap agrees with the OpenType cmap wherever the glyph's
        // name gives the code; where several names give it, the charmap holds one of them.
        ASSERT_NE(bare.face->charmap, nullptr);
        EXPECT_EQ(bare.face->charmap->encoding, GH_ENCODING_UNICODE);
        // The code that the glyph's name stands for in the bare CFF, or 0 if the name cannot be
        // read.
        auto name_code = [&](uint32_t glyph) {
            char name[64];
            if (GH_Get_Glyph_Name(bare.face, glyph, name, sizeof name)) return 0u;
            return ps_unicode_value(name);
        };
        uint32_t agreed = 0;
        uint32_t gindex = 0;
        // Walks the OpenType face's current charmap; a glyph index of 0 marks its end.
        for (uint32_t code = GH_Get_First_Char(otf.face, &gindex); gindex;
             code = GH_Get_Next_Char(otf.face, code, &gindex)) {
            // Codes that the cmap assigns but the name does not give are skipped. If a glyph named
            // "space" serves both U+0020 and U+00A0, the name yields U+0020, so U+00A0 says
            // nothing about a charmap made from names.
            if (name_code(gindex) != code) continue;
            const uint32_t got = GH_Get_Char_Index(bare.face, code);
            EXPECT_TRUE(got == gindex || name_code(got) == code)
                << path << " U+" << std::hex << code << " gives " << std::dec << got;
            ++agreed;
        }
        // Without this the loop could skip every code and still pass.
        EXPECT_GT(agreed, 0u) << path;
    } else {
        EXPECT_EQ(bare.face->num_charmaps, 0);
        EXPECT_TRUE(bare.face->face_flags & GH_FACE_FLAG_CID_KEYED);
        EXPECT_FALSE(bare.face->face_flags & GH_FACE_FLAG_GLYPH_NAMES);
        uint32_t max_cid = 0;
        std::map<uint32_t, uint32_t> first_glyph;  // CID -> its first glyph
        // Covers all glyphs, not just the first count, because the highest CID may belong to a
        // glyph beyond those the oracle drew.
        for (uint32_t g = 0; g < static_cast<uint32_t>(otf.face->num_glyphs); ++g) {
            uint32_t cid = 0;
            ASSERT_EQ(GH_Get_CID_From_Glyph_Index(otf.face, g, &cid), 0);
            if (cid > max_cid) max_cid = cid;
            // emplace leaves an existing entry alone, so a CID that occurs twice keeps its lowest
            // glyph index.
            first_glyph.emplace(cid, g);
        }
        uint32_t cid = 0;
        // num_glyphs is one past the last valid index, the smallest value that must be refused.
        EXPECT_EQ(GH_Get_CID_From_Glyph_Index(otf.face, otf.face->num_glyphs, &cid),
                  GH_Err_Invalid_Argument);
        // The bare CID font is addressed by CID rather than by glyph index, so its count runs up
        // to the highest CID: glyphs with CIDs 0, 1 and 5 give 6, not 3.
        EXPECT_EQ(bare.face->num_glyphs, static_cast<int32_t>(max_cid + 1));
        // The bare face is loaded by CID c, while the expected outline is looked up by glyph index
        // g. Glyphs from count on have no oracle line and are passed over.
        for (const auto& [c, g] : first_glyph) {
            if (g >= count || failures >= 5) continue;
            EXPECT_EQ(load_unscaled(bare.face, c), after_gid(expected[g]))
                << path << " CID " << c << (++failures, "");
        }
        // A CID that no glyph carries.
        for (uint32_t c = 1; c <= max_cid; ++c) {
            // Tests the first gap in the CID range and stops; a font whose CIDs are contiguous has
            // no gap to test.
            if (first_glyph.count(c)) continue;
            EXPECT_EQ(GH_Load_Glyph(bare.face, c, GH_LOAD_NO_SCALE), GH_Err_Invalid_Argument);
            break;
        }
    }
}

// Runs the oracle once for all fonts and finds each font's lines under the same spec string that
// was passed to it. Specs are separated by spaces, so a path must not contain one. An ASSERT that
// fails in check_font() leaves that function alone, and the next font is still checked.
void check_fonts(const std::vector<FontCase>& fonts) {
    std::string args;
    for (const auto& f : fonts) args += f.path + " ";
    auto expected = oracle_sections(glyphane_test::run_oracle("t2_outline_oracle.py", args));
    for (const auto& f : fonts) {
        SCOPED_TRACE(f.path);
        check_font(f, expected[f.path]);
    }
}

TEST(CffDriverFileTest, OutlinesAndWidthsMatchFontTools) {
    // Probes one font up front, so that a machine without the packages gets a message about
    // missing fonts rather than oracle errors.
    ASSERT_TRUE(std::ifstream(nimbus()).good()) << glyphane_test::missing_fonts(GLYPHANE_FONTS_DIR);
    const auto fonts = debian_fonts();
    check_fonts(fonts);
}

TEST(CffDriverFileTest, FontBuilderFontsMatchFontTools) {
    suite::test::TempDir dir;
    const std::string cmd = std::string(SUITE_PYTHON) + " " +
                            glyphane_test::source_path("tests/support/make_cff_fonts.py") + " " +
                            dir.file("");
    ASSERT_EQ(suite::test::run_command(cmd), 0) << cmd;
    const std::vector<FontCase> fonts = {
        {dir.file("plain.otf"), false, "TestCff", "Sans"},
        {dir.file("cid.otf"), true, nullptr, nullptr},
        {dir.file("operators.otf"), false, "TestCffOperators", "Regular"},
    };
    check_fonts(fonts);

    // The OpenType cmap serves Unicode; the custom CFF encoding still gets its charmap.
    Engine engine;
    MemFace plain(engine.lib, suite::test::read_file(fonts[0].path));
    ASSERT_EQ(plain.error, 0);
    int unicode = 0, custom = 0;
    for (int i = 0; i < plain.face->num_charmaps; ++i) {
        const GH_Charmap cm = plain.face->charmaps[i];
        if (cm->platform_id == 3 && cm->encoding_id == 1) ++unicode;  // only the font's own
        if (cm->platform_id == 7 && cm->encoding == GH_ENCODING_ADOBE_CUSTOM) {
            ++custom;
            // Character lookup goes through the selected charmap, so the custom one must be made
            // current before the two codes are tried.
            ASSERT_EQ(GH_Set_Charmap(plain.face, cm), 0);
            EXPECT_EQ(GH_Get_Char_Index(plain.face, 200), 3u);  // B
            EXPECT_EQ(GH_Get_Char_Index(plain.face, 65), 4u);   // a
        }
    }
    // Also proves that the lookups inside the loop ran, exactly once.
    EXPECT_EQ(custom, 1);
    EXPECT_EQ(unicode, 1);
}

TEST(CffDriverFileTest, KerningEqualsTheKernTable) {
    const std::string path = "/usr/share/fonts/opentype/freefont/FreeSans.otf";
    auto expected =
        oracle_sections(glyphane_test::run_oracle("t2_outline_oracle.py", "kern=" + path));
    // The section is keyed by the whole argument, "kern=" included.
    const auto& pairs = expected["kern=" + path];
    // An empty list would let the loop below pass without comparing a pair.
    ASSERT_FALSE(pairs.empty());
    Engine engine;
    MemFace otf(engine.lib, suite::test::read_file(path));
    ASSERT_EQ(otf.error, 0);
    EXPECT_TRUE(otf.face->face_flags & GH_FACE_FLAG_KERNING);
    for (const auto& line : pairs) {
        uint32_t left = 0, right = 0;
        int value = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%u %u %d", &left, &right, &value), 3);
        GH_Vector kern{};
        // Unscaled, so that the result is in font units like the oracle's value and no pixel size
        // has to be set.
        ASSERT_EQ(GH_Get_Kerning(otf.face, left, right, GH_KERNING_UNSCALED, &kern), 0);
        EXPECT_EQ(kern.x, value) << line;
        EXPECT_EQ(kern.y, 0);
    }
}

// Hinted loads at every size from 10 to 30 ppem keep the points of the unhinted outline, and
// the glyphs render.
TEST(CffDriverFileTest, HintedLoadsKeepPointCounts) {
    Engine engine;
    for (const auto& fc : debian_fonts()) {
        std::string path;
        int32_t index = 0;
        uint32_t count = 0;
        split(fc.path, &path, &index, &count);
        SCOPED_TRACE(path);
        MemFace font(engine.lib, suite::test::read_file(path), index);
        ASSERT_EQ(font.error, 0);
        if (count > static_cast<uint32_t>(font.face->num_glyphs))
            count = static_cast<uint32_t>(font.face->num_glyphs);
        // Point counts of the unscaled glyphs, taken once as the baseline for all sizes.
        std::vector<int> points(count);
        for (uint32_t g = 0; g < count; ++g) {
            ASSERT_EQ(GH_Load_Glyph(font.face, g, GH_LOAD_NO_SCALE), 0);
            points[g] = font.face->glyph->outline.n_points;
        }
        int failures = 0;
        uint32_t moved = 0;  // glyphs at 12 ppem whose hinted points differ from the unhinted
        for (uint32_t ppem = 10; ppem <= 30 && failures < 5; ++ppem) {
            ASSERT_EQ(GH_Set_Pixel_Sizes(font.face, 0, ppem), 0);
            for (uint32_t g = 0; g < count; ++g) {
                const GH_Error error = GH_Load_Glyph(font.face, g, GH_LOAD_DEFAULT);
                // A reference into the glyph slot, so it shows the result of whichever load came
                // last.
                const GH_Outline& o = font.face->glyph->outline;
                if (error || o.n_points != points[g]) {
                    ADD_FAILURE() << "glyph " << g << " at " << ppem << " ppem: error " << error;
                    if (++failures >= 5) break;
                    continue;
                }
                // One moved glyph is enough evidence, so moved never exceeds 1 and the extra
                // unhinted loads end there.
                if (ppem != 12 || moved > 0) continue;
                // The hinted points must be copied before the next load, which replaces the
                // outline that o refers to. Both loads use the same size, so a difference comes
                // from hinting and not from scale.
                const std::vector<GH_Vector> hinted(o.points, o.points + o.n_points);
                ASSERT_EQ(GH_Load_Glyph(font.face, g, GH_LOAD_NO_HINTING), 0);
                for (int i = 0; i < o.n_points; ++i)
                    if (hinted[i].x != o.points[i].x || hinted[i].y != o.points[i].y) {
                        ++moved;
                        break;
                    }
            }
        }
        EXPECT_GT(moved, 0u) << "the hinter moved no point";
        ASSERT_EQ(GH_Set_Pixel_Sizes(font.face, 0, 20), 0);
        const uint32_t glyph = GH_Get_Char_Index(font.face, 'a');
        // Falls back to glyph 1 when the charmap has no 'a', since index 0 means that the
        // character is missing.
        ASSERT_EQ(GH_Load_Glyph(font.face, glyph ? glyph : 1, GH_LOAD_RENDER), 0);
        const GH_Bitmap& bitmap = font.face->glyph->bitmap;
        EXPECT_GT(bitmap.rows, 0u);
        EXPECT_GT(bitmap.width, 0u);
    }
}

// The vertical metrics of a face with 'vhea' and 'vmtx' are scaled like the others.
TEST(CffDriverFileTest, VerticalMetricsAreScaled) {
    Engine engine;
    MemFace noto(engine.lib,
                 suite::test::read_file("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"));
    ASSERT_EQ(noto.error, 0);
    ASSERT_TRUE(noto.face->face_flags & GH_FACE_FLAG_VERTICAL);
    const uint32_t glyph = GH_Get_Char_Index(noto.face, 0x4E2D);
    ASSERT_NE(glyph, 0u);
    ASSERT_EQ(GH_Load_Glyph(noto.face, glyph, GH_LOAD_NO_SCALE), 0);
    // Both values are copied out in font units, because the scaled load below overwrites the
    // slot's metrics.
    const GH_Pos bearing = noto.face->glyph->metrics.vert_bearing_y;
    const GH_Pos advance = noto.face->glyph->metrics.vert_advance;
    // Zero stays zero at any scale, so a zero bearing would prove nothing.
    ASSERT_NE(bearing, 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(noto.face, 0, 40), 0);
    // Hinting is off so that the metrics can be compared with the plain product of font units and
    // y_scale.
    ASSERT_EQ(GH_Load_Glyph(noto.face, glyph, GH_LOAD_NO_HINTING), 0);
    const GH_Fixed y_scale = noto.face->size->metrics.y_scale;
    EXPECT_EQ(noto.face->glyph->metrics.vert_bearing_y, GH_MulFix(bearing, y_scale));
    EXPECT_EQ(noto.face->glyph->metrics.vert_advance, GH_MulFix(advance, y_scale));
    // Room for the two consecutive glyphs requested; the first is compared with the advance that
    // the unscaled glyph load gave.
    GH_Fixed advances[2] = {};
    ASSERT_EQ(
        GH_Get_Advances(noto.face, glyph, 2, GH_LOAD_NO_SCALE | GH_LOAD_VERTICAL_LAYOUT, advances),
        0);
    EXPECT_EQ(advances[0], advance);
}

}  // namespace
