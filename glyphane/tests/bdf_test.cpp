// BDF fonts: the parser on small built files (keywords, properties, rows, line ends, numbers,
// limits), the driver's face, strike, charmaps and glyphs, and every Debian emacs-intl-fonts
// file against an independent reader of the text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/bdf.h"
#include "tests/support/counting_memory.h"
#include "tests/support/face_holder.h"
#include "tests/support/oracle.h"

namespace {

using glyphane_test::CountingMemory;
using glyphane_test::Face;
using glyphane_test::Library;
using glyphane_test::run_oracle;

const char* const kEmacsBdf = "/usr/share/emacs/fonts/bdf/";

// A font with the given header lines (after STARTFONT) and glyph section.
std::string font_text(const std::string& header, const std::string& glyphs,
                      const std::string& end = "ENDFONT\n") {
    // The end is a parameter of its own so that a test can leave ENDFONT out.
    return "STARTFONT 2.1\n" + header + glyphs + end;
}

// The name has the spacing letter C. The box is 8 rows high and starts at -1, which gives an
// ascent of 7 and a descent of 1 where the properties do not say.
const char kHeader[] =
    "FONT -Test-Fixed-Medium-R-Normal--8-80-75-75-C-50-ISO10646-1\n"
    "SIZE 8 75 75\n"
    "FONTBOUNDINGBOX 5 8 0 -1\n";

// Writes one glyph section. Encoding, box and advance are text, so tests can pass numbers that
// overflow or are written in hex, and the rows need not match the box. An empty dwidth leaves the
// DWIDTH line out.
std::string glyph(const std::string& name, const std::string& encoding, const std::string& bbx,
                  const std::vector<std::string>& rows, const std::string& dwidth = "") {
    std::string s = "STARTCHAR " + name + "\nENCODING " + encoding + "\n";
    if (!dwidth.empty()) s += "DWIDTH " + dwidth + " 0\n";
    s += "BBX " + bbx + "\nBITMAP\n";
    for (const auto& r : rows) s += r + "\n";
    return s + "ENDCHAR\n";
}

// A parsed font, released with the wrapper; the memory record checks for leaks.
struct Parsed {
    // Declared first and so destroyed last; the destructor body still needs it for both the
    // release and the leak count.
    CountingMemory mem;
    BDF_Font* font = nullptr;
    GH_Error error = 0;
    // The text may be a temporary that is gone once the constructor returns, and the stream is
    // local too. Whatever tests read from the font afterwards must be the parser's own copy.
    explicit Parsed(const std::string& text) {
        GH_StreamRec stream{};
        GH_Stream_OpenMemory(&stream, reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<uint32_t>(text.size()));
        error = bdf_load_font(&stream, mem.memory(), &font);
    }
    // bdf_free_font releases what the font holds but not the record itself, which is why a second
    // call follows. The leak check also covers failed parses, where font stays null.
    ~Parsed() {
        if (font) {
            bdf_free_font(font);
            gh_mem_free(mem.memory(), font);
        }
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    // Gives null for a name the font does not have, so tests check the result before reading a
    // value.
    const BDF_FontProp* prop(const char* name) { return bdf_get_font_property(font, name); }
};

// Each keyword depends on an earlier one, and the error names the one that is absent. Two limits
// among the cases: a 2048 by 300 bitmap needs 256 x 300 = 76800 bytes, too many for a 16-bit size,
// and 1114112 is one past the last Unicode code point.
TEST(BdfParserTest, HeaderErrors) {
    const struct {
        const char* what;
        std::string text;
        // A text that ends without ENDFONT gives a header error if CHARS was never reached and a
        // glyph error once it was.
        GH_Error error;
    } cases[] = {
        {"empty", "", GH_Err_Invalid_File_Format},
        {"only comments", "COMMENT x\n# y\n", GH_Err_Invalid_File_Format},
        {"not BDF", "P4\n1 1\n", GH_Err_Missing_Startfont_Field},
        {"SIZE before FONT", "STARTFONT 2.1\nSIZE 8 75 75\n", GH_Err_Missing_Font_Field},
        {"FONTBOUNDINGBOX before SIZE", "STARTFONT 2.1\nFONT x\nFONTBOUNDINGBOX 1 1 0 0\n",
         GH_Err_Missing_Size_Field},
        {"CHARS before FONTBOUNDINGBOX", "STARTFONT 2.1\nFONT x\nSIZE 8 75 75\nCHARS 0\n",
         GH_Err_Missing_Fontboundingbox_Field},
        {"FONT without a name", "STARTFONT 2.1\nFONT\n", GH_Err_Invalid_File_Format},
        {"FONT of spaces", "STARTFONT 2.1\nFONT    \n", GH_Err_Invalid_Argument},
        {"unknown keyword", "STARTFONT 2.1\nFONT x\nWHATEVER 1\n", GH_Err_Invalid_File_Format},
        {"no ENDFONT, no CHARS", "STARTFONT 2.1\nFONT x\nSIZE 8 75 75\n",
         GH_Err_Corrupted_Font_Header},
        {"no ENDFONT", font_text(kHeader, "CHARS 0\n", ""), GH_Err_Corrupted_Font_Glyphs},
        {"glyph line before CHARS",
         font_text(std::string(kHeader) + "STARTPROPERTIES 0\nENDPROPERTIES\n", "STARTCHAR a\n"),
         GH_Err_Missing_Chars_Field},
        {"ENCODING outside a glyph", font_text(kHeader, "CHARS 1\nENCODING 1\n"),
         GH_Err_Missing_Startchar_Field},
        {"BBX before ENCODING", font_text(kHeader, "CHARS 1\nSTARTCHAR a\nBBX 1 1 0 0\n"),
         GH_Err_Missing_Encoding_Field},
        {"BITMAP before BBX", font_text(kHeader, "CHARS 1\nSTARTCHAR a\nENCODING 1\nBITMAP\n"),
         GH_Err_Missing_Bbx_Field},
        {"bitmap too big", font_text(kHeader, "CHARS 1\n" + glyph("a", "1", "2048 300 0 0", {})),
         GH_Err_Bbx_Too_Big},
        {"encoding too large",
         font_text(kHeader, "CHARS 1\n" + glyph("a", "1114112", "1 1 0 0", {})),
         GH_Err_Invalid_File_Format},
        {"CHARS too large", font_text(kHeader, "CHARS 1114112\n"), GH_Err_Invalid_Argument},
        {"SIZE depth 16", font_text("FONT x\nSIZE 8 75 75 16\n", ""), GH_Err_Invalid_File_Format},
        {"SIZE depth 9", font_text("FONT x\nSIZE 8 75 75 9\n", ""), GH_Err_Invalid_File_Format},
        {"SPACING without a value",
         font_text(std::string(kHeader) + "STARTPROPERTIES 1\nSPACING \"\"\nENDPROPERTIES\n",
                   "CHARS 0\n"),
         GH_Err_Invalid_File_Format},
    };
    for (const auto& c : cases) {
        Parsed p(c.text);
        EXPECT_EQ(p.error, c.error) << c.what;
        // On failure the caller gets no font, so there is nothing for it to release.
        EXPECT_EQ(p.font, nullptr) << c.what;
    }
}

TEST(BdfParserTest, DepthsAndSpacing) {
    // The fourth number of SIZE is the depth, rounded up to 1, 2, 4 or 8: 3 gives 4 and 5 gives 8.
    // It is 1 when absent, while an explicit 0 gives 2.
    const struct {
        const char* size;
        int bpp;
    } depths[] = {{"SIZE 8 75 75", 1},   {"SIZE 8 75 75 1", 1}, {"SIZE 8 75 75 0", 2},
                  {"SIZE 8 75 75 2", 2}, {"SIZE 8 75 75 3", 4}, {"SIZE 8 75 75 4", 4},
                  {"SIZE 8 75 75 5", 8}, {"SIZE 8 75 75 8", 8}};
    for (const auto& d : depths) {
        Parsed p(font_text(std::string("FONT x\n") + d.size + "\nFONTBOUNDINGBOX 1 1 0 0\n",
                           "CHARS 0\n"));
        ASSERT_EQ(p.error, 0) << d.size;
        EXPECT_EQ(p.font->bpp, d.bpp) << d.size;
    }
    // Without a SPACING property the letter comes from the font name, in either case. It is read
    // only if the name has all 15 hyphen-separated fields, counting the empty one before the first
    // hyphen; otherwise, or for an unknown letter, the font counts as proportional.
    const struct {
        const char* name;
        int spacing;
    } names[] = {{"-A-B-C-D-E--8-80-75-75-C-50-X-1", BDF_CHARCELL},
                 {"-A-B-C-D-E--8-80-75-75-m-50-X-1", BDF_MONOWIDTH},
                 {"-A-B-C-D-E--8-80-75-75-Q-50-X-1", BDF_PROPORTIONAL},
                 {"-A-B-C-D-E-8-80-75-75-C-50-X-1", BDF_PROPORTIONAL},  // 14 fields
                 {"plain", BDF_PROPORTIONAL}};
    for (const auto& n : names) {
        Parsed p(font_text(
            std::string("FONT ") + n.name + "\nSIZE 8 75 75\n" + "FONTBOUNDINGBOX 1 1 0 0\n",
            "CHARS 0\n"));
        ASSERT_EQ(p.error, 0) << n.name;
        EXPECT_EQ(p.font->spacing, n.spacing) << n.name;
        EXPECT_STREQ(p.font->name, n.name);
    }
}

TEST(BdfParserTest, Properties) {
    // Nine lines stand against a declared count of seven. One sets POINT_SIZE again and one is
    // skipped, which leaves seven, and the added FONT_DESCENT then needs room beyond the declared
    // count.
    Parsed p(font_text(std::string(kHeader) + "STARTPROPERTIES 7\n"
                                              "FOUNDRY \"Misc\"\n"
                                              "POINT_SIZE     120\n"
                                              "COMMENT  two spaces\n"
                                              "MY_OWN_PROP  \"a value\"  \n"
                                              "DEFAULT_CHAR 0x41\n"
                                              "FONT_ASCENT 7\n"
                                              "_XFREE86_GLYPH_RANGES 0-127\n"
                                              "SPACING \"M\"\n"
                                              "POINT_SIZE -130\n"
                                              "ENDPROPERTIES\n",
                       "CHARS 0\n"));
    ASSERT_EQ(p.error, 0);
    const BDF_FontProp* foundry = p.prop("FOUNDRY");
    ASSERT_TRUE(foundry);
    EXPECT_EQ(foundry->format, BDF_ATOM);
    // The quotes are not part of the value.
    EXPECT_STREQ(foundry->value.atom, "Misc");
    ASSERT_TRUE(p.prop("POINT_SIZE"));
    EXPECT_EQ(p.prop("POINT_SIZE")->value.l, -130);  // set again: the value changes
    const BDF_FontProp* own = p.prop("MY_OWN_PROP");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->format, BDF_ATOM);
    // A name outside the built-in set becomes a user property: it is listed in user_props and,
    // since its value is quoted here, stored as an atom. Blanks after the closing quote are
    // dropped.
    EXPECT_EQ(own->builtin, 0);
    EXPECT_STREQ(own->value.atom, "a value");
    ASSERT_EQ(p.font->nuser_props, 1u);
    EXPECT_STREQ(p.font->user_props[0].name, "MY_OWN_PROP");
    // Numbers may be written in hex with a 0x prefix. Some properties, such as this one, are also
    // copied into fields of the font.
    EXPECT_EQ(p.font->default_char, 0x41);
    EXPECT_EQ(p.font->font_ascent, 7);
    EXPECT_EQ(p.font->font_descent, 1);  // added from the bounding box
    EXPECT_EQ(p.prop("FONT_DESCENT")->value.l, 1);
    // The font name says C, so this shows that the SPACING property overrides the name.
    EXPECT_EQ(p.font->spacing, BDF_MONOWIDTH);
    EXPECT_EQ(p.prop("_XFREE86_GLYPH_RANGES"), nullptr);
    EXPECT_EQ(p.prop("COMMENT"), nullptr);  // comments are kept but not indexed
    bool comment = false;
    // Lookup by name does not find comments, so the array is searched directly. Only the first
    // blank after the keyword is a separator; the second belongs to the text.
    for (size_t i = 0; i < p.font->props_used; ++i)
        if (std::string(p.font->props[i].name) == "COMMENT")
            comment = std::string(p.font->props[i].value.atom) == " two spaces";
    EXPECT_TRUE(comment);
    // An empty or null name is answered with null and is not an error.
    EXPECT_EQ(p.prop(""), nullptr);
    EXPECT_EQ(p.prop(nullptr), nullptr);

    // Without STARTPROPERTIES the bounding box gives FONT_ASCENT and FONT_DESCENT.
    Parsed q(font_text(kHeader, "CHARS 0\n"));
    ASSERT_EQ(q.error, 0);
    ASSERT_TRUE(q.prop("FONT_ASCENT") && q.prop("FONT_DESCENT"));
    // The box 5 8 0 -1 reaches from -1 up to 7, hence ascent 7 and descent 1.
    EXPECT_EQ(q.prop("FONT_ASCENT")->value.l, 7);
    EXPECT_EQ(q.prop("FONT_DESCENT")->value.l, 1);
}

// Five glyphs cover the ways an encoding is read. A uses the second number after -1, dup repeats
// code 65 and so joins the unencoded glyphs, and none has a negative code without a second number.
TEST(BdfParserTest, GlyphsEncodingsAndRows) {
    Parsed p(font_text(kHeader, "CHARS 5\n" + glyph("B", "66", "5 3 0 0", {"7F", "A", "F8"}, "6") +
                                    glyph("A", "-1 65", "5 1 0 -1", {"88"}) +
                                    glyph("dup", "65", "1 1 0 0", {"80"}) +
                                    glyph("none", "-7", "1 1 0 0", {"80"}) +
                                    glyph("short", "10", "12 2 1 0", {"F", "FFFF", "FFF"})));
    ASSERT_EQ(p.error, 0);
    BDF_Font* f = p.font;
    // B, A and short keep their codes; the other two are counted separately, so neither takes a
    // place in the sorted list.
    ASSERT_EQ(f->glyphs_used, 3u);
    // Sorted by encoding.
    EXPECT_EQ(f->glyphs[0].encoding, 10);
    EXPECT_EQ(f->glyphs[1].encoding, 65);
    EXPECT_EQ(f->glyphs[2].encoding, 66);
    EXPECT_STREQ(f->glyphs[1].name, "A");
    ASSERT_EQ(f->unencoded_used, 2u);
    // The first glyph with a code keeps it. A later one with the same code is still stored, but
    // among the unencoded glyphs.
    EXPECT_STREQ(f->unencoded[0].name, "dup");
    EXPECT_EQ(f->unencoded[1].encoding, 1);  // position in the unencoded list
    const BDF_Glyph& b = f->glyphs[2];
    EXPECT_EQ(b.dwidth, 6);
    EXPECT_EQ(b.bpr, 1u);
    ASSERT_EQ(b.bytes, 3);
    // A row 5 pixels wide keeps the top five bits of its byte, mask 0xF8: 0x7F becomes 0x78.
    EXPECT_EQ(b.bitmap[0], 0x78);  // masked to 5 bits
    EXPECT_EQ(b.bitmap[1], 0x08);  // one digit: 0x0A, masked
    EXPECT_EQ(b.bitmap[2], 0xF8);
    // A is given no DWIDTH line, so its advance falls back to the width of its box.
    EXPECT_EQ(f->glyphs[1].dwidth, 5);  // BBX width without DWIDTH
    const BDF_Glyph& s = f->glyphs[0];
    // Twelve pixels take two bytes, and the row end's mask is 0xF0.
    ASSERT_EQ(s.bpr, 2u);
    // One digit fills the low half of the first byte, which is the last written and so masked
    // with the row end's mask; the missing digits leave zero bytes.
    EXPECT_EQ(s.bitmap[0], 0x00);
    EXPECT_EQ(s.bitmap[1], 0x00);
    // The second row, FFFF, becomes FF F0 under the mask. The box has two rows, so the third one
    // in the text is ignored and does not run past the bitmap.
    EXPECT_EQ(s.bitmap[2], 0xFF);
    EXPECT_EQ(s.bitmap[3], 0xF0);
    // The font box is corrected from the glyphs.
    EXPECT_EQ(f->bbx.x_offset, 0);
    // The header claims 5 by 8, but the glyph short starts at x = 1 and is 12 wide, so the right
    // edge is at 13. B gives the ascent of 3 and A the descent of 1, together a height of 4.
    EXPECT_EQ(f->bbx.width, 13);
    EXPECT_EQ(f->bbx.ascent, 3);
    EXPECT_EQ(f->bbx.descent, 1);
    EXPECT_EQ(f->bbx.height, 4);
}

TEST(BdfParserTest, LineEndsAndLimits) {
    const std::string lf =
        font_text(kHeader, "CHARS 1\n" + glyph("a", "97", "4 2 0 0", {"F0", "90"}));
    // Rewrites the same font with another line end, so that any difference in the result comes
    // from the line ends alone.
    auto with_ends = [&](const std::string& eol) {
        std::string s;
        for (char c : lf) s += c == '\n' ? eol : std::string(1, c);
        return s;
    };
    for (const char* eol : {"\n", "\r", "\r\n", "\n\r"}) {
        Parsed p(with_ends(eol));
        ASSERT_EQ(p.error, 0);
        ASSERT_EQ(p.font->glyphs_used, 1u);
        // The second row is checked because a line end read as two lines, or two read as one,
        // would show up there.
        EXPECT_EQ(p.font->glyphs[0].bitmap[1], 0x90);
    }
    // A mix, with empty lines and comments between.
    {
        std::string mixed = lf;
        // A replacement of length zero is an insertion: two empty lines and a comment ended by a
        // lone CR go in before the SIZE line, while the rest of the text keeps LF.
        mixed.replace(mixed.find("SIZE"), 0, "\r\n\r\n# remark\r");
        Parsed p(mixed);
        EXPECT_EQ(p.error, 0);
    }
    // The last line needs its line end: without it ENDFONT is not seen.
    {
        // Drops just the final LF after ENDFONT. The glyph section has begun by then, so the error
        // is the one for corrupted glyphs.
        std::string cut = lf.substr(0, lf.size() - 1);
        Parsed p(cut);
        EXPECT_EQ(p.error, GH_Err_Corrupted_Font_Glyphs);
    }
    // Lines up to 65535 bytes are read; longer ones are refused.
    for (size_t len : {60000u, 70000u}) {
        // The long comment stands before STARTFONT. At 60000 characters the line buffer has to
        // grow, and parsing must then carry on normally with the font behind it.
        Parsed p("COMMENT " + std::string(len, 'x') + "\n" + lf);
        EXPECT_EQ(p.error, len < 65536 ? 0 : GH_Err_Invalid_Argument) << len;
    }
}

TEST(BdfParserTest, CountsAndNumbers) {
    // Counts far beyond the text allocate only what the text can hold.
    {
        // The counts are claims of the file and must not decide how much memory is taken; the
        // limits checked below follow from a text of a few hundred bytes.
        Parsed p(font_text(std::string(kHeader) + "STARTPROPERTIES 100000000\nENDPROPERTIES\n",
                           "CHARS 1000000\n" + glyph("a", "1", "1 1 0 0", {"80"})));
        ASSERT_EQ(p.error, 0);
        EXPECT_LT(p.font->props_size, 100u);
        EXPECT_LT(p.font->glyphs_size, 100u);
        EXPECT_EQ(p.font->glyphs_used, 1u);
    }
    // More glyphs than CHARS said: the array grows.
    {
        // Twelve glyphs against a declared ten. Their codes fall from 40 to 29, so the test also
        // needs the sort after the array has grown: 29 must come first.
        std::string glyphs = "CHARS 10\n";
        for (int i = 0; i < 12; ++i)
            glyphs += glyph("g" + std::to_string(i), std::to_string(40 - i), "1 1 0 0", {"80"});
        Parsed p(font_text(kHeader, glyphs));
        ASSERT_EQ(p.error, 0);
        EXPECT_EQ(p.font->glyphs_used, 12u);
        EXPECT_EQ(p.font->glyphs[0].encoding, 29);
    }
    // Numbers wrap at 32 bits, unsigned.
    Parsed p(font_text(kHeader, "CHARS 3\n" +
                                    glyph("a", "-4294967295", "1 1 0 0", {"80"}, "4294967297") +
                                    glyph("b", "-2147483648 7", "1 1 0 0", {"80"}, "0x10002") +
                                    glyph("c", "4294967298", "65537 1 0 0", {"80"})));
    ASSERT_EQ(p.error, 0);
    ASSERT_EQ(p.font->glyphs_used, 3u);
    // 4294967295 is -1 in 32 bits, and the minus sign turns that into 1. The advance 4294967297
    // wraps to 1 in the same way.
    EXPECT_EQ(p.font->glyphs[0].encoding, 1);  // -4294967295 wraps to 1
    EXPECT_EQ(p.font->glyphs[0].dwidth, 1);
    EXPECT_EQ(p.font->glyphs[1].encoding, 2);  // 4294967298
    // The box width 65537 is cut to 16 bits and becomes 1.
    EXPECT_EQ(p.font->glyphs[1].bbx.width, 1);
    // -2147483648 stays negative after wrapping, so the second number, 7, is used as the code.
    // That places b last, after a with 1 and c with 2.
    EXPECT_EQ(p.font->glyphs[2].encoding, 7);
    // 0x10002 is 65538, which leaves 2 in 16 bits.
    EXPECT_EQ(p.font->glyphs[2].dwidth, 2);
}

TEST(BdfParserTest, AllocationFailuresLeakNothing) {
    // Small, but it reaches the different kinds of allocation: a built-in and a user property, an
    // encoded and an unencoded glyph with their rows, and a comment.
    const std::string text =
        font_text(std::string(kHeader) + "STARTPROPERTIES 2\nFOUNDRY \"x\"\nOWN 1\nENDPROPERTIES\n",
                  "CHARS 2\n" + glyph("a", "1", "3 2 0 0", {"E0", "A0"}) +
                      glyph("b", "-1", "3 1 0 0", {"40"}) + "COMMENT c\n");
    for (long n = 0;; ++n) {
        CountingMemory mem;
        // Set before the parse starts, which is why this test does not use Parsed. Round n lets n
        // allocations succeed and fails the next one.
        mem.fail_at = n;
        GH_StreamRec stream{};
        GH_Stream_OpenMemory(&stream, reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<uint32_t>(text.size()));
        BDF_Font* font = nullptr;
        const GH_Error error = bdf_load_font(&stream, mem.memory(), &font);
        if (font) {
            bdf_free_font(font);
            gh_mem_free(mem.memory(), font);
        }
        // Checked before the loop can end, so the final, successful parse is tested for leaks as
        // well.
        EXPECT_EQ(mem.live_blocks(), 0u) << n;
        // No error means the parse made no more than n allocations, so all of them have been
        // tried.
        if (!error) break;
        EXPECT_EQ(error, GH_Err_Out_Of_Memory) << n;
        // Stops a parse that never succeeds from looping forever.
        ASSERT_LT(n, 10000);
    }
}

// ---- The driver

TEST(BdfDriverTest, FaceStrikeAndStyle) {
    // Declared before the faces and so destroyed after them; a face needs its library until it is
    // closed.
    Library l;
    {
        Face f(l, "P4\n16 16\n" + std::string(200, '0') + "\n");
        // The parser has an error of its own for a missing STARTFONT. The driver has to turn it
        // into the unknown-format error, which means that the file may belong to another driver.
        EXPECT_EQ(f.error, GH_Err_Unknown_File_Format);
    }
    {
        // No line end at all, or nothing but comments: not BDF either.
        Face f(l, std::string(200, 'x'));
        EXPECT_EQ(f.error, GH_Err_Unknown_File_Format);
        Face g(l, "COMMENT x\n" + std::string(200, '#') + "\n");
        EXPECT_EQ(g.error, GH_Err_Unknown_File_Format);
    }
    // The values with spaces and the slant letter are there for the style name below; POINT_SIZE
    // is left out so that the strike size has to come from elsewhere.
    const std::string props =
        "STARTPROPERTIES 8\nFAMILY_NAME \"Test Sans\"\nWEIGHT_NAME \"Bold\"\nSLANT \"O\"\n"
        "SETWIDTH_NAME \"Semi Condensed\"\nADD_STYLE_NAME \"Sans Serif\"\nSPACING \"C\"\n"
        "AVERAGE_WIDTH 80\nDEFAULT_CHAR 32\nENDPROPERTIES\n";
    Face f(l, font_text(kHeader + props, "CHARS 3\n" + glyph("sp", "32", "5 8 0 -1", {}) +
                                             glyph("a", "97", "4 3 1 0", {"F0", "90", "F0"}, "6") +
                                             glyph("b", "98", "1 1 0 0", {"80"})));
    ASSERT_EQ(f.error, 0);
    GH_Face face = f.face;
    EXPECT_EQ(face->num_faces, 1);
    // Three glyphs and index 0, which stands for the default character. The encoded glyphs start
    // at 1.
    EXPECT_EQ(face->num_glyphs, 4);
    EXPECT_EQ(face->face_flags, GH_FACE_FLAG_FIXED_SIZES | GH_FACE_FLAG_HORIZONTAL |
                                    GH_FACE_FLAG_FAST_GLYPHS | GH_FACE_FLAG_FIXED_WIDTH);
    EXPECT_STREQ(face->family_name, "Test Sans");
    // The order is additional style, weight, slant, set width. Spaces inside one value become
    // hyphens so that a space always separates two parts, and the slant O is written out and sets
    // the italic flag.
    EXPECT_STREQ(face->style_name, "Sans-Serif Bold Oblique Semi-Condensed");
    EXPECT_EQ(face->style_flags, GH_STYLE_FLAG_BOLD | GH_STYLE_FLAG_ITALIC);
    ASSERT_EQ(face->num_fixed_sizes, 1);
    const GH_Bitmap_Size& s = face->available_sizes[0];
    // Ascent 7 plus descent 1.
    EXPECT_EQ(s.height, 8);
    // AVERAGE_WIDTH counts tenths of a pixel, so 80 is 8 pixels.
    EXPECT_EQ(s.width, 8);   // AVERAGE_WIDTH 80
    EXPECT_EQ(s.size, 512);  // no POINT_SIZE: width x 64
    EXPECT_EQ(s.y_ppem, 512);
    EXPECT_EQ(s.x_ppem, 512);
    EXPECT_STREQ(GH_Get_X11_Font_Format(face), "BDF");

    // Only the strike's size is accepted.
    EXPECT_EQ(GH_Set_Pixel_Sizes(face, 0, 9), GH_Err_Invalid_Pixel_Size);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 8), 0);
    // Strike metrics are in 26.6 units: ascent 7 and descent 1, the latter negative because it
    // lies below the baseline.
    EXPECT_EQ(face->size->metrics.ascender, 7 * 64);
    EXPECT_EQ(face->size->metrics.descender, -64);

    // No charset properties: the Adobe standard charmap, selected.
    ASSERT_EQ(face->num_charmaps, 1);
    EXPECT_EQ(face->charmap, face->charmaps[0]);
    EXPECT_EQ(face->charmap->encoding, GH_ENCODING_ADOBE_STANDARD);
    // Code 97 is the second in the sorted list, and glyph 0 shifts it to index 2. A code the font
    // lacks gives 0.
    EXPECT_EQ(GH_Get_Char_Index(face, 97), 2u);
    EXPECT_EQ(GH_Get_Char_Index(face, 99), 0u);
    uint32_t gi = 0;
    uint32_t code = GH_Get_First_Char(face, &gi);
    EXPECT_EQ(code, 32u);
    EXPECT_EQ(gi, 1u);
    // Passing a code returns the next larger one that exists; after the last code the glyph index
    // is 0, which ends an iteration.
    code = GH_Get_Next_Char(face, 97, &gi);
    EXPECT_EQ(code, 98u);
    EXPECT_EQ(gi, 3u);
    GH_Get_Next_Char(face, 98, &gi);
    EXPECT_EQ(gi, 0u);

    // Glyph 0 is DEFAULT_CHAR's; the bitmap is the font's own.
    ASSERT_EQ(GH_Load_Glyph(face, 0, GH_LOAD_DEFAULT), 0);
    // Eight rows identify the glyph for code 32, the only one in this font with a box that high,
    // so index 0 really leads to DEFAULT_CHAR.
    EXPECT_EQ(face->glyph->bitmap.rows, 8);
    ASSERT_EQ(GH_Load_Char(face, 'a', GH_LOAD_RENDER), 0);
    GH_GlyphSlot slot = face->glyph;
    EXPECT_EQ(slot->format, GH_GLYPH_FORMAT_BITMAP);
    EXPECT_EQ(slot->bitmap.pixel_mode, GH_PIXEL_MODE_MONO);
    EXPECT_EQ(slot->bitmap.width, 4);
    EXPECT_EQ(slot->bitmap.rows, 3);
    EXPECT_EQ(slot->bitmap.pitch, 1);
    // With a pitch of 1, byte 1 is the second row.
    EXPECT_EQ(slot->bitmap.buffer[1], 0x90);
    EXPECT_EQ(slot->bitmap_left, 1);
    // The top is the height of the box plus its y offset, here 3 + 0, and the left side is its x
    // offset.
    EXPECT_EQ(slot->bitmap_top, 3);
    EXPECT_EQ(slot->metrics.hori_advance, 6 * 64);
    EXPECT_EQ(slot->metrics.hori_bearing_y, 3 * 64);
    EXPECT_EQ(slot->advance.x, 6 * 64);
    // Valid indices end at 3, so the glyph count itself is refused.
    EXPECT_EQ(GH_Load_Glyph(face, 4, GH_LOAD_DEFAULT), GH_Err_Invalid_Argument);

    BDF_PropertyRec prop;
    // The type tells which member of the union is filled: text, unsigned as for DEFAULT_CHAR, or
    // signed as for AVERAGE_WIDTH.
    ASSERT_EQ(GH_Get_BDF_Property(face, "FAMILY_NAME", &prop), 0);
    EXPECT_EQ(prop.type, BDF_PROPERTY_TYPE_ATOM);
    EXPECT_STREQ(prop.u.atom, "Test Sans");
    ASSERT_EQ(GH_Get_BDF_Property(face, "DEFAULT_CHAR", &prop), 0);
    EXPECT_EQ(prop.type, BDF_PROPERTY_TYPE_CARDINAL);
    EXPECT_EQ(prop.u.cardinal, 32u);
    ASSERT_EQ(GH_Get_BDF_Property(face, "AVERAGE_WIDTH", &prop), 0);
    EXPECT_EQ(prop.type, BDF_PROPERTY_TYPE_INTEGER);
    EXPECT_EQ(GH_Get_BDF_Property(face, "NOTHING", &prop), GH_Err_Invalid_Argument);
    // Both start as non-null so that the test can see the call write null. A font without charset
    // properties is not an error.
    const char *enc = "x", *reg = "x";
    ASSERT_EQ(GH_Get_BDF_Charset_ID(face, &enc, &reg), 0);
    EXPECT_EQ(enc, nullptr);
    EXPECT_EQ(reg, nullptr);
}

TEST(BdfDriverTest, CharmapChoiceAndDepths) {
    Library l;
    const struct {
        const char* registry;
        const char* encoding;
        GH_Encoding want;
        uint16_t platform;
    } cases[] = {
        {"ISO10646", "1", GH_ENCODING_UNICODE, 3},   {"iso8859", "1", GH_ENCODING_UNICODE, 3},
        {"ISO8859", "15", GH_ENCODING_NONE, 0},      {"ISO10646x", "1", GH_ENCODING_NONE, 0},
        {"JISX0208.1983", "0", GH_ENCODING_NONE, 0},
    };
    // The registry is compared without regard to case but as a whole, so ISO10646x does not match,
    // and of the ISO8859 sets only part 1 counts as Unicode.
    for (const auto& c : cases) {
        const std::string props = std::string("STARTPROPERTIES 2\nCHARSET_REGISTRY \"") +
                                  c.registry + "\"\nCHARSET_ENCODING \"" + c.encoding +
                                  "\"\nENDPROPERTIES\n";
        Face f(l, font_text(kHeader + props, "CHARS 1\n" + glyph("a", "9312", "1 1 0 0", {"80"})));
        ASSERT_EQ(f.error, 0) << c.registry;
        ASSERT_EQ(f.face->num_charmaps, 1);
        EXPECT_EQ(f.face->charmaps[0]->encoding, c.want) << c.registry;
        EXPECT_EQ(f.face->charmaps[0]->platform_id, c.platform);
        if (c.want == GH_ENCODING_NONE) {
            EXPECT_EQ(f.face->charmap, nullptr);  // not selected
            // A charmap without a known encoding is not chosen automatically. It has to be
            // selected by hand before a code can be looked up, and then works on the font's own
            // codes.
            ASSERT_EQ(GH_Set_Charmap(f.face, f.face->charmaps[0]), 0);
        }
        EXPECT_EQ(GH_Get_Char_Index(f.face, 9312), 1u);
        const char *enc = nullptr, *reg = nullptr;
        ASSERT_EQ(GH_Get_BDF_Charset_ID(f.face, &enc, &reg), 0);
        // The strings come back as the file spells them, even where the match ignored case.
        EXPECT_STREQ(reg, c.registry);
        EXPECT_STREQ(enc, c.encoding);
    }
    // Gray fonts keep their own rows.
    const struct {
        const char* depth;
        int mode, grays, pitch;
    } depths[] = {{"2", GH_PIXEL_MODE_GRAY2, 4, 2},
                  {"4", GH_PIXEL_MODE_GRAY4, 16, 3},
                  {"8", GH_PIXEL_MODE_GRAY, 256, 5}};
    // Five pixels take 10, 20 or 40 bits, so the pitch is 2, 3 or 5 bytes. The rows always hold
    // five bytes of digits, and the surplus is dropped at the lower depths.
    for (const auto& d : depths) {
        Face f(l,
               font_text(
                   std::string("FONT x\nSIZE 8 75 75 ") + d.depth + "\nFONTBOUNDINGBOX 5 2 0 0\n",
                   "CHARS 1\n" + glyph("a", "65", "5 2 0 0", {"FFFFFFFFFF", "1234567890"})));
        ASSERT_EQ(f.error, 0) << d.depth;
        ASSERT_EQ(GH_Load_Glyph(f.face, 1, GH_LOAD_DEFAULT), 0);
        const GH_Bitmap& b = f.face->glyph->bitmap;
        EXPECT_EQ(b.pixel_mode, d.mode);
        EXPECT_EQ(b.num_grays, d.grays);
        EXPECT_EQ(b.pitch, d.pitch);
        EXPECT_EQ(b.buffer[0], 0xFF);
        // The second row starts exactly one pitch further on, so digits left over from the first
        // row must not have spilled into it.
        EXPECT_EQ(b.buffer[d.pitch], 0x12);
    }
    // The glyph count is the glyphs the file holds.
    std::string glyphs = "CHARS 10\n";
    for (int i = 0; i < 12; ++i) glyphs += glyph("g", std::to_string(i + 1), "1 1 0 0", {"80"});
    Face f(l, font_text(kHeader, glyphs));
    ASSERT_EQ(f.error, 0);
    // Twelve glyphs and index 0 make 13, whatever CHARS said.
    EXPECT_EQ(f.face->num_glyphs, 13);
    EXPECT_EQ(GH_Load_Glyph(f.face, 13, GH_LOAD_DEFAULT), GH_Err_Invalid_Argument);
}

// One line of the reader's output. The fields are read in this order: code, width, height, x and y
// offset, advance, and the rows as hex digits.
struct OracleGlyph {
    int enc, w, h, x, y, dw;
    std::string hex;
};

// Every file of emacs-intl-fonts against the independent reader: each encoded glyph's code,
// box, advance and rows, reached through the face's charmap.
TEST(BdfDriverTest, DebianFontsMatchTheReader) {
    // A missing font directory fails the test with a clear message; the directory iterator below
    // would throw instead.
    ASSERT_TRUE(std::filesystem::exists(kEmacsBdf)) << "emacs-intl-fonts is not installed";
    Library l;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kEmacsBdf)) {
        const std::string path = entry.path().string();
        if (entry.path().extension() != ".bdf") continue;
        SCOPED_TRACE(path);
        ++files;
        const auto lines = run_oracle("bdf_reader.py", path);
        ASSERT_FALSE(lines.empty());
        size_t encoded = 0, unencoded = 0;
        int bpp = 0;
        // The first line of the output is a summary that starts with the number of encoded glyphs.
        // Each later line describes one glyph.
        std::istringstream(lines[0]) >> encoded >> unencoded >> bpp;
        Face f(l, path.c_str());
        ASSERT_EQ(f.error, 0);
        GH_Face face = f.face;
        ASSERT_EQ(face->num_glyphs, int32_t(encoded + 1));
        ASSERT_EQ(face->num_charmaps, 1);
        // Selected by hand, because a charmap that is not Unicode may not have been chosen when
        // the face was opened.
        ASSERT_EQ(GH_Set_Charmap(face, face->charmaps[0]), 0);
        if (path.find("lt1-24-etl") != std::string::npos) {
            EXPECT_EQ(encoded, 191u);
            EXPECT_EQ(face->charmaps[0]->encoding, GH_ENCODING_UNICODE);
        }
        if (path.find("gb24st") != std::string::npos) {
            EXPECT_EQ(face->charmaps[0]->encoding, GH_ENCODING_NONE);
        }
        // y_ppem is in 26.6 units, so it is rounded to whole pixels for the request: 512 + 32,
        // shifted right by six, is 8. Only the strike's own size is accepted.
        ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, uint32_t(face->available_sizes[0].y_ppem + 32) >> 6),
                  0);
        int mismatches = 0;
        for (size_t i = 1; i < lines.size() && mismatches < 5; ++i) {
            OracleGlyph g;
            std::istringstream in(lines[i]);
            in >> g.enc >> g.w >> g.h >> g.x >> g.y >> g.dw >> g.hex;
            const uint32_t index = GH_Get_Char_Index(face, uint32_t(g.enc));
            if (index != i || GH_Load_Glyph(face, index, GH_LOAD_DEFAULT) != 0) {
                ADD_FAILURE() << "code " << g.enc << " gives glyph " << index;
                ++mismatches;
                // Goes on to the next glyph, since after a wrong index or a failed load the slot
                // does not hold the glyph to compare.
                continue;
            }
            const GH_GlyphSlot slot = face->glyph;
            const GH_Bitmap& b = slot->bitmap;
            // Covers every byte of every row, including the unused bits at the row ends, so the
            // masking is compared too.
            const std::string got = glyphane_test::hex_string(b.buffer, size_t(b.pitch) * b.rows);
            if (b.width != g.w || b.rows != g.h || slot->bitmap_left != g.x ||
                slot->bitmap_top != g.h + g.y || slot->metrics.hori_advance != g.dw * 64 ||
                got != g.hex) {
                ADD_FAILURE() << "code " << g.enc << ": " << b.width << "x" << b.rows << " at "
                              << slot->bitmap_left << "," << slot->bitmap_top << " "
                              << slot->metrics.hori_advance;
                ++mismatches;
            }
        }
    }
    // Makes sure the loop saw the font collection and did not pass on an almost empty directory.
    EXPECT_GT(files, 20);
}

}  // namespace
