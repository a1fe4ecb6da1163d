// The PCF fonts of xfonts-base and the ISO 10646 fonts of xfonts-terminus (fetched by the
// fixture) against pcf2bdf's conversion read by an independent BDF reader: the glyph of every
// code (metrics and rows), the count of codes, and the properties; then re-encoded and .Z copies of
// real fonts and the charmap rule on real charsets.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "glyphane.h"
#include "glyphane_formats.h"
#include "tests/support/face_holder.h"
#include "tests/support/oracle.h"
#include "tests/support/pcf_support.h"
#include "tests/support/ps_fonts.h"

namespace {

using namespace glyphane_test;

std::vector<std::string> pcf_files() {
    // xfonts-terminus puts its fonts beside xfonts-base's; of those only the ISO 10646 ones.
    std::vector<std::string> files;
    for (const auto& f : fetched_files(xfonts_base_dir(), ".pcf.gz")) {
        const std::string name = file_basename(f);
        if (name.rfind("ter-", 0) != 0 || name.find("_unicode.") != std::string::npos)
            files.push_back(f);
    }
    return files;
}

// Every glyph and property of face equals the oracle's lines for its file.
void expect_matches_oracle(GH_Face face, const std::vector<std::string>& lines) {
    ASSERT_GT(lines.size(), 2u);
    size_t glyphs = 0;
    std::istringstream(lines[0].substr(7)) >> glyphs;
    // pcf2bdf writes one glyph per code, in code order, and leaves out unencoded glyphs.
    ASSERT_GE(face->num_glyphs, int32_t(glyphs + 1));
    const GH_Bitmap_Size& strike = face->available_sizes[0];
    GH_Size_RequestRec req{GH_SIZE_REQUEST_TYPE_REAL_DIM, 0, strike.height * 64, 0, 0};
    ASSERT_EQ(GH_Request_Size(face, &req), 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, uint32_t(strike.y_ppem + 32) >> 6), 0);
    BDF_PropertyRec prop;
    const std::string font_name = lines[1].substr(5);
    ASSERT_EQ(GH_Get_BDF_Property(face, "FONT", &prop), 0);
    EXPECT_EQ(prop.u.atom, font_name);
    int mismatches = 0;
    size_t codes = 0;
    for (size_t i = 2; i < lines.size() && mismatches < 5; ++i) {
        std::istringstream in(lines[i]);
        std::string kind;
        in >> kind;
        if (kind == "prop") {
            std::string name, type, value;
            in >> name >> type;
            std::getline(in, value);
            if (!value.empty()) value.erase(0, 1);
            const bool found = GH_Get_BDF_Property(face, name.c_str(), &prop) == 0;
            // pcf2bdf adds these when the file's properties lack them: the ascent and descent
            // from the accelerators, the default character from the encodings table (which
            // the driver does not use).
            if (!found && (name == "FONT_ASCENT" || name == "FONT_DESCENT")) {
                const GH_Pos got = name == "FONT_ASCENT" ? face->size->metrics.ascender
                                                         : -face->size->metrics.descender;
                EXPECT_EQ(std::to_string(got / 64), value) << name;
            } else if (!found && name == "DEFAULT_CHAR") {
            } else if (!found) {
                ADD_FAILURE() << "no property " << name;
                ++mismatches;
            } else if (type == "S") {
                EXPECT_EQ(prop.type, BDF_PROPERTY_TYPE_ATOM) << name;
                EXPECT_EQ(std::string(prop.u.atom), value) << name;
            } else {
                EXPECT_EQ(prop.type, BDF_PROPERTY_TYPE_INTEGER) << name;
                EXPECT_EQ(std::to_string(prop.u.integer), value) << name;
            }
            continue;
        }
        int code, w, h, x, y, dw;
        std::string hex;
        in >> code >> w >> h >> x >> y >> dw >> hex;
        ++codes;
        const uint32_t index = GH_Get_Char_Index(face, uint32_t(code));
        if (index == 0 || GH_Load_Glyph(face, index, GH_LOAD_DEFAULT) != 0) {
            ADD_FAILURE() << "code " << code << " gives glyph " << index;
            ++mismatches;
            continue;
        }
        const GH_GlyphSlot slot = face->glyph;
        const GH_Bitmap& b = slot->bitmap;
        if (b.width != w || b.rows != h || slot->bitmap_left != x || slot->bitmap_top != h + y ||
            slot->metrics.hori_advance != dw * 64 || glyph_rows_hex(b) != hex) {
            ADD_FAILURE() << "glyph " << index << " (code " << code << "): " << b.width << "x"
                          << b.rows << " at " << slot->bitmap_left << "," << slot->bitmap_top;
            ++mismatches;
        }
    }
    EXPECT_EQ(codes, glyphs);
    // Every code the face maps is one the conversion lists.
    size_t mapped = 0;
    uint32_t gi = 0;
    for (uint32_t c = GH_Get_First_Char(face, &gi); gi; c = GH_Get_Next_Char(face, c, &gi))
        ++mapped;
    EXPECT_EQ(mapped, codes);
}

TEST(PcfFontTest, DebianFontsMatchPcf2bdf) {
    const auto files = pcf_files();
    ASSERT_GT(files.size(), 400u) << missing_fonts(xfonts_base_dir());
    Library l;
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        Face f(l, path.c_str());
        ASSERT_EQ(f.error, 0);
        ASSERT_EQ(f.face->num_charmaps, 1);
        ASSERT_EQ(GH_Set_Charmap(f.face, f.face->charmaps[0]), 0);
        expect_matches_oracle(f.face, run_oracle("pcf_oracle.py", path));
        if (HasFatalFailure()) return;
    }
}

// A real font rewritten in other layouts gives the same glyphs; the .Z copy opens; the
// charset decides the charmap.
TEST(PcfFontTest, RewrittenCopiesAndCharmaps) {
    const std::string base = xfonts_base_dir() + "/6x13-ISO8859-1.pcf.gz";
    const std::string terminus = xfonts_base_dir() + "/ter-u16n_unicode.pcf.gz";
    Library l;
    suite::test::TempDir dir;
    const std::string pcf = dir.file("6x13.pcf"), bdf = dir.file("6x13.bdf");
    ASSERT_EQ(suite::test::run_command("gzip -dc " + base + " > " + pcf + " && pcf2bdf -o " + bdf +
                                       " " + pcf + " && compress -c " + pcf + " > " + pcf + ".Z"),
              0);
    const auto oracle = run_oracle("pcf_oracle.py", base);
    for (const char* options :
         {"byte=l bit=l unit=1 pad=1", "byte=l bit=m unit=2 pad=2", "byte=m bit=l unit=4 pad=4",
          "byte=l bit=m unit=4 pad=8 metrics=compressed toc=reversed accel=both ink=1"}) {
        SCOPED_TRACE(options);
        Face f(l, pcf_from_bdf_file(bdf, options));
        ASSERT_EQ(f.error, 0);
        ASSERT_EQ(GH_Set_Charmap(f.face, f.face->charmaps[0]), 0);
        expect_matches_oracle(f.face, oracle);
    }
    {
        Face f(l, pcf_from_bdf_file(bdf, "layout=props-after-metrics"));
        EXPECT_EQ(f.error, GH_Err_Unknown_File_Format);
    }
    {
        Face f(l, (pcf + ".Z").c_str());
        ASSERT_EQ(f.error, 0);
        expect_matches_oracle(f.face, oracle);
    }

    const struct {
        std::string source;
        std::string options;
        GH_Encoding want;
    } charmaps[] = {
        {base, "", GH_ENCODING_UNICODE},
        {terminus, "", GH_ENCODING_UNICODE},
        {bdf, "set=CHARSET_ENCODING:15", GH_ENCODING_NONE},
    };
    for (const auto& c : charmaps) {
        SCOPED_TRACE(c.source + " " + c.options);
        const auto f = c.options.empty()
                           ? std::make_unique<Face>(l, c.source.c_str())
                           : std::make_unique<Face>(l, pcf_from_bdf_file(c.source, c.options));
        GH_Face face = f->face;
        ASSERT_NE(face, nullptr);
        ASSERT_EQ(face->num_charmaps, 1);
        EXPECT_EQ(face->charmaps[0]->encoding, c.want);
        EXPECT_EQ(face->charmap != nullptr, c.want == GH_ENCODING_UNICODE);
        ASSERT_EQ(GH_Set_Charmap(face, face->charmaps[0]), 0);
        EXPECT_NE(GH_Get_Char_Index(face, 'A'), 0u);
    }
}

}  // namespace
