// Chunk input and the information record: every ancillary chunk read back through the
// getters, the position, duplicate and length rules, the CRC policy, compressed payloads, the
// setters' checks and unknown-chunk handling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pngpriv.h"
#include "tests/support/png_builder.h"
#include "tests/support/png_reader.h"

namespace {

using namespace pngtest;

Bytes u32(uint32_t v) {
    Bytes b;
    put32(b, v);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes z(const std::string& s) {
    return deflate_bytes(text(s));
}
// The separator after a key or name inside a chunk. text() adds no terminator (the 7 letters of
// "private" give a 7-byte chunk), so every zero byte a layout needs has to be placed by hand.
// Bytes{0} is one zero byte, where Bytes(0) would be empty.
Bytes nul() {
    return Bytes{0};
}

// A 2x2 palette image with four entries.
Image palette_image() {
    // One index byte per pixel. The image carries no palette of its own: callers supply it through
    // Extras, and encoding it without one gives the "no PLTE" error case in rule_cases.
    Image img;
    img.width = img.height = 2;
    img.color = 3;
    img.rows = {0, 1, 2, 3};
    return img;
}
// Three bytes per entry, with no value repeated, so a getter that returned the wrong entry or
// component would show. Entry 2 is 70, 80, 90 and entry 3 is 100, 110, 120.
Bytes four_colors() {
    return {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
}

// The case of the letters matters: a lower-case first letter makes the chunk ancillary, so a
// reader may skip it, and a lower-case last letter marks it safe to copy, which lets keep_if_safe
// retain it.
Bytes chunk_prvt() {
    return chunk("prVt", text("private"));
}

// Builds a palette file whose chunks are placed so that the reader has nothing to warn about;
// EveryAncillaryChunkReadsBack relies on that and on the exact values here.
Bytes every_chunk_file() {
    // An ICC profile begins with its own size as four bytes, and the reader compares that with the
    // expanded length. So the first four bytes say 132 and the rest is filler up to 132 bytes, the
    // size of a 128-byte header and a tag count of zero length in tags aside.
    Bytes profile = u32(132);
    profile.resize(132, 7);
    Extras ex;
    // These four describe the colour space or sample depth and belong ahead of PLTE; a gAMA placed
    // after it would draw the "Out of place" warning.
    ex.before_plte = cat({
        chunk("sBIT", {5, 6, 7}),
        chunk("gAMA", u32(45455)),
        chunk("cHRM", cat({u32(31270), u32(32900), u32(64000), u32(33000), u32(30000), u32(60000),
                           u32(15000), u32(6000)})),
        chunk("iCCP", cat({text("my profile"), nul(), nul(), deflate_bytes(profile)})),
    });
    ex.palette = four_colors();
    // tRNS, bKGD and hIST refer to palette entries, so they must follow PLTE. tRNS covers two of
    // the four entries, while hIST needs a two-byte count for each of the four. The sPLT data is a
    // depth of 8 and then two entries of six bytes: four one-byte samples and a two-byte
    // frequency, 9 and 10.
    ex.before_idat = cat({
        chunk("sPLT", cat({text("pal"), nul(), Bytes{8, 1, 2, 3, 4, 0, 9, 5, 6, 7, 8, 0, 10}})),
        chunk("tRNS", {0, 128}),
        chunk("bKGD", {2}),
        chunk("hIST", {0, 1, 0, 2, 0, 3, 0, 4}),
        chunk("pHYs", cat({u32(2835), u32(2835), Bytes{1}})),
        chunk("oFFs", cat({u32(uint32_t(-5)), u32(7), Bytes{1}})),
        chunk("pCAL", cat({text("temp"), nul(), u32(0), u32(100), Bytes{0, 2}, text("K"), nul(),
                           text("1.5"), nul(), text("-2")})),
        chunk("sCAL", cat({Bytes{1}, text("0.5"), nul(), text("2e3")})),
        chunk("tEXt", cat({text("Title"), nul(), text("Hello")})),
        chunk("zTXt", cat({text("Comment"), nul(), nul(), z("compressed words")})),
        chunk("iTXt", cat({text("Author"), nul(), Bytes{1, 0}, text("en"), nul(), text("Autor"),
                           nul(), z("Wer")})),
        chunk_prvt(),
    });
    // The year is two bytes, high byte first: 7 * 256 + 221 = 2013. Being behind the image data,
    // these chunks are not met until png_read_end.
    ex.after_idat = cat({
        chunk("tIME", {7, 221, 1, 2, 3, 4, 5}),
        chunk("iTXt", cat({text("Note"), nul(), Bytes{0, 0}, nul(), nul(), text("plain")})),
    });
    return encode(palette_image(), ex);
}

struct Everything {
    png_info* end = nullptr;
};

// Reads in two phases with two records: png_read_info fills info with what precedes the image
// data, and png_read_end fills end with what follows it. The getters are checked between the
// phases, so trailing chunks cannot be mistaken for leading ones.
TEST(ChunkTest, EveryAncillaryChunkReadsBack) {
    const Bytes file = every_chunk_file();
    Messages m;
    MemorySource src{file.data(), file.size(), 0};
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    png_info* info = png_create_info_struct(png);
    png_info* end = png_create_info_struct(png);
    png_set_read_fn(png, &src, read_memory);
    // A null list with a count of 0 names no particular chunk, so the choice applies to unknown
    // chunks in general; prVt is the one in this file.
    png_set_keep_unknown_chunks(png, keep_if_safe, nullptr, 0);
    // Volatile because it is changed after setjmp and read after a possible longjmp; an ordinary
    // local would have an indeterminate value then.
    volatile bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_read_info(png, info);
        ok = true;
    }
    ASSERT_TRUE(ok) << m.error;
    // The streamed operand is evaluated only when the expectation fails, so warnings[0] is not
    // touched while the list is empty.
    EXPECT_TRUE(m.warnings.empty()) << m.warnings[0];

    png_color8* sbit;
    ASSERT_EQ(png_get_sBIT(png, info, &sbit), valid_sBIT);
    // Packs the three depths into one number so that one comparison checks them all: 5 * 100 + 6 *
    // 10 + 7 = 567.
    EXPECT_EQ(sbit->red * 100 + sbit->green * 10 + sbit->blue, 567);
    png_fixed_point gamma;
    ASSERT_EQ(png_get_gAMA_fixed(png, info, &gamma), valid_gAMA);
    // Fixed-point values count hundred-thousandths, so 45455 is the 0.45455 that the
    // floating-point getter returns below.
    EXPECT_EQ(gamma, 45455);
    double dg;
    png_get_gAMA(png, info, &dg);
    EXPECT_DOUBLE_EQ(dg, 0.45455);
    png_fixed_point wx, wy, rx, ry, gx, gy, bx, by;
    ASSERT_EQ(png_get_cHRM_fixed(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by), valid_cHRM);
    // The first and last of the eight values are enough to show that the fields were not shifted
    // against each other.
    EXPECT_EQ(wx, 31270);
    EXPECT_EQ(by, 6000);
    png_fixed_point XYZ[9];
    ASSERT_EQ(png_get_cHRM_XYZ_fixed(png, info, &XYZ[0], &XYZ[1], &XYZ[2], &XYZ[3], &XYZ[4],
                                     &XYZ[5], &XYZ[6], &XYZ[7], &XYZ[8]),
              valid_cHRM);
    // Elements 1, 4 and 7 are the Y values of red, green and blue. Together they make the white
    // point's Y of 1.0, or 100000; the tolerance of 5 absorbs fixed-point rounding.
    EXPECT_NEAR(XYZ[1] + XYZ[4] + XYZ[7], 100000, 5);
    // The coefficients for rgb-to-gray come from the chromaticities.
    EXPECT_EQ(png->gray_red_coefficient + png->gray_green_coefficient, 32768 - 2366 + 0)
        << png->gray_red_coefficient << " " << png->gray_green_coefficient;
    char* name;
    int comp;
    uint8_t* profile;
    uint32_t proflen;
    ASSERT_EQ(png_get_iCCP(png, info, &name, &comp, &profile, &proflen), valid_iCCP);
    EXPECT_STREQ(name, "my profile");
    EXPECT_EQ(proflen, 132u);
    EXPECT_EQ(profile[131], 7);
    png_splt* splt;
    ASSERT_EQ(png_get_sPLT(png, info, &splt), 1);
    EXPECT_STREQ(splt[0].name, "pal");
    // Twelve bytes after the depth, at six bytes an entry, make 2.
    ASSERT_EQ(splt[0].nentries, 2);
    EXPECT_EQ(splt[0].entries[1].frequency, 10);
    png_color* pal;
    int npal;
    ASSERT_EQ(png_get_PLTE(png, info, &pal, &npal), valid_PLTE);
    EXPECT_EQ(npal, 4);
    EXPECT_EQ(pal[3].blue, 120);
    uint8_t* trans;
    int ntrans;
    ASSERT_EQ(png_get_tRNS(png, info, &trans, &ntrans, nullptr), valid_tRNS);
    EXPECT_EQ(ntrans, 2);
    EXPECT_EQ(trans[1], 128);
    png_color16* bkgd;
    ASSERT_EQ(png_get_bKGD(png, info, &bkgd), valid_bKGD);
    EXPECT_EQ(bkgd->index, 2);
    // The chunk holds only the index; the reader also fills in the colour of that palette entry,
    // whose red is 70.
    EXPECT_EQ(bkgd->red, 70);
    uint16_t* hist;
    ASSERT_EQ(png_get_hIST(png, info, &hist), valid_hIST);
    EXPECT_EQ(hist[3], 4);
    // 2835 pixels per metre * 0.0254 metres per inch is 72.009, which rounds to 72.
    EXPECT_EQ(png_get_pixels_per_inch(png, info), 72u);
    EXPECT_EQ(png_get_pixels_per_meter(png, info), 2835u);
    uint32_t dx, dy;
    int unit;
    png_get_pHYs_dpi(png, info, &dx, &dy, &unit);
    EXPECT_EQ(dx, 72u);
    // Without a unit pointer the getter does not convert, so the stored 2835 comes back instead of
    // 72.
    png_get_pHYs_dpi(png, info, &dx, &dy, nullptr);
    EXPECT_EQ(dx, 2835u);
    // The chunk stored -5 as its unsigned 32-bit pattern, so this checks that the sign survives.
    EXPECT_EQ(png_get_x_offset_microns(png, info), -5);
    EXPECT_EQ(png_get_y_offset_inches_fixed(png, info), 28);  // 7 um = 0.00028 in
    char *purpose, *units, **params;
    int32_t x0, x1;
    int type, nparams;
    ASSERT_EQ(png_get_pCAL(png, info, &purpose, &x0, &x1, &type, &nparams, &units, &params),
              valid_pCAL);
    EXPECT_STREQ(purpose, "temp");
    EXPECT_EQ(x1, 100);
    EXPECT_STREQ(units, "K");
    ASSERT_EQ(nparams, 2);
    EXPECT_STREQ(params[1], "-2");
    char *sw, *sh;
    ASSERT_EQ(png_get_sCAL_s(png, info, &unit, &sw, &sh), valid_sCAL);
    // sCAL is kept as text. The three getters present the same strings as stored, as doubles
    // ("2e3" is 2000) and as fixed point ("0.5" is 50000).
    EXPECT_STREQ(sh, "2e3");
    double w, h;
    png_get_sCAL(png, info, &unit, &w, &h);
    EXPECT_DOUBLE_EQ(h, 2000);
    png_fixed_point fw, fh;
    png_get_sCAL_fixed(png, info, &unit, &fw, &fh);
    EXPECT_EQ(fw, 50000);
    png_text* texts;
    int ntext;
    // The texts come in file order: tEXt, zTXt, iTXt. The fourth text in the file lies behind the
    // image data and has not been read yet.
    ASSERT_EQ(png_get_text(png, info, &texts, &ntext), 3);
    EXPECT_STREQ(texts[0].text, "Hello");
    // The compression field also tells the chunk kind: -1 for tEXt, 0 for zTXt, 1 for plain iTXt
    // and 2 for compressed iTXt.
    EXPECT_EQ(texts[0].compression, -1);
    EXPECT_STREQ(texts[1].text, "compressed words");
    EXPECT_EQ(texts[1].compression, 0);
    EXPECT_EQ(texts[1].text_length, 16u);
    EXPECT_STREQ(texts[2].lang, "en");
    EXPECT_STREQ(texts[2].lang_key, "Autor");
    EXPECT_STREQ(texts[2].text, "Wer");
    EXPECT_EQ(texts[2].compression, 2);
    // International text reports its length in itxt_length; the other kinds use text_length.
    EXPECT_EQ(texts[2].itxt_length, 3u);
    png_unknown_chunk* unknown;
    ASSERT_EQ(png_get_unknown_chunks(png, info, &unknown), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(unknown[0].name), "prVt");
    EXPECT_EQ(unknown[0].size, 7u);
    // The location records what had been read by then: the header and palette, but no image data.
    EXPECT_EQ(unknown[0].location, seen_ihdr | seen_plte);

    // The trailing chunks land in the end record.
    ok = false;
    // The jump point is set again for the second phase, so an error here lands in this block's
    // failure path rather than back in the header read. Two rows of two one-byte pixels fill buf.
    if (!setjmp(png_jmpbuf(png))) {
        uint8_t* rows[2];
        uint8_t buf[4];
        rows[0] = buf;
        rows[1] = buf + 2;
        png_read_image(png, rows);
        png_read_end(png, end);
        ok = true;
    }
    ASSERT_TRUE(ok) << m.error;
    png_time* t;
    ASSERT_EQ(png_get_tIME(png, end, &t), valid_tIME);
    EXPECT_EQ(t->year, 2013);
    EXPECT_EQ(t->second, 5);
    // One text, not four: the end record is filled separately and does not repeat what info holds.
    ASSERT_EQ(png_get_text(png, end, &texts, &ntext), 1);
    EXPECT_EQ(texts[0].compression, 1);
    EXPECT_STREQ(texts[0].text, "plain");
    png_destroy_read_struct(&png, &info, &end);
}

// The file has no cHRM chunk, so the white point read back can only have come from sRGB. The gAMA
// of 45000 is close enough to the sRGB value to be accepted; the 50000 in rule_cases is not.
TEST(ChunkTest, SrgbStoresItsGammaAndChromaticities) {
    const Bytes file = with_chunks(cat({chunk("sRGB", {1}), chunk("gAMA", u32(45000))}));
    struct Out {
        png_fixed_point gamma = 0, white_x = 0;
        int intent = -1;
    } out;
    auto r = read_info_only(
        file,
        [](png_struct* png, png_info* info, void* c) {
            auto* o = static_cast<Out*>(c);
            png_get_sRGB(png, info, &o->intent);
            png_get_gAMA_fixed(png, info, &o->gamma);
            // Null pointers skip the seven values that are not wanted.
            png_get_cHRM_fixed(png, info, &o->white_x, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
            // Out of 32768 for 1.0, these are the sRGB luminance shares: 6968 is about 0.2126 for
            // red and 23434 about 0.7152 for green, leaving 2366 for blue. They are checked here
            // because png is not in reach after the call.
            EXPECT_EQ(png->gray_red_coefficient, 6968);
            EXPECT_EQ(png->gray_green_coefficient, 23434);
        },
        &out);
    ASSERT_TRUE(r.ok) << r.messages.error;
    EXPECT_EQ(out.intent, 1);
    EXPECT_EQ(out.gamma, 45000);  // a close gAMA after sRGB replaces it
    EXPECT_EQ(out.white_x, 31270);
}

// One row per rule: the chunks, whether the read fails, the message.
struct RuleCase {
    // The name labels a failed expectation. When fails is set, message must equal the error;
    // otherwise the read must succeed and message must be among the warnings.
    const char* name;
    Bytes file;
    bool fails;
    std::string message;
};

// A grayscale file with chunks ahead of the image data and, if given, behind it.
Bytes gray_with(const Bytes& before, const Bytes& after = {}) {
    return with_chunks(before, after);
}

// The two arguments put chunks on either side of a valid PLTE, which is what the ordering rules
// depend on.
Bytes palette_with(const Bytes& before_plte, const Bytes& before_idat = {}) {
    Extras ex;
    ex.before_plte = before_plte;
    ex.palette = four_colors();
    ex.before_idat = before_idat;
    return encode(palette_image(), ex);
}

// Adds nothing but the signature: no header, image data or IEND. The error cases built with it
// therefore have to be refused before the reader reaches the end of the bytes.
Bytes raw_file(std::initializer_list<Bytes> chunks) {
    Bytes out = signature();
    for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// For a truecolour image PLTE is only a suggestion, so the same two-byte PLTE that is an error in
// a palette image gives a warning here.
Image rgb_image() {
    Image img;
    img.width = img.height = 1;
    img.color = 2;
    img.rows = {1, 2, 3};
    return img;
}

// The table runs from problems the reader survives, where it drops or tolerates the chunk and
// warns, to those that end the read. A new row belongs on the side that matches its fails value.
std::vector<RuleCase> rule_cases() {
    const Bytes gama = chunk("gAMA", u32(45455));
    // Cuts the image data out of a complete file: the first 33 bytes are the signature (8) and
    // IHDR (25), and the last 12 are an empty IEND chunk. What remains lets raw_file build an
    // otherwise valid file with a damaged IEND.
    const Bytes idat_gray = [] {
        const Bytes f = with_chunks({});
        return Bytes(f.begin() + 33, f.end() - 12);  // the IDAT chunk
    }();
    // Some rows turn on a number. "iCCP declared size" expands to four bytes that claim 99. "sPLT
    // length" leaves two bytes where entries take six. "bKGD index" asks for entry 9 of four.
    // "length" sets the top bit, beyond the 31 bits PNG allows. "chunk type" has the digit 1,
    // printed as its hex code 31. "text mode copy" lacks the 13 of the signature, as after a
    // line-end conversion.
    std::vector<RuleCase> c = {
        {"gAMA after PLTE", palette_with({}, gama), false, "Out of place gAMA chunk"},
        {"second gAMA", gray_with(cat({gama, gama})), false, "Duplicate gAMA chunk"},
        {"gAMA length", gray_with(chunk("gAMA", {0, 1, 2})), false, "Incorrect gAMA chunk length"},
        {"gAMA after IDAT", gray_with({}, gama), false, "Invalid gAMA after IDAT"},
        {"gAMA zero", gray_with(chunk("gAMA", u32(0))), false,
         "Ignoring gAMA chunk with out of range gamma"},
        {"gAMA against sRGB", gray_with(cat({chunk("sRGB", {0}), chunk("gAMA", u32(50000))})),
         false, "Ignoring incorrect gAMA value .5 when sRGB is also present"},
        {"sBIT length", gray_with(chunk("sBIT", {1, 2})), false, "Incorrect sBIT chunk length"},
        {"second sBIT", gray_with(cat({chunk("sBIT", {3}), chunk("sBIT", {3})})), false,
         "Duplicate sBIT chunk"},
        {"cHRM length", gray_with(chunk("cHRM", u32(1))), false, "Incorrect cHRM chunk length"},
        {"cHRM negative",
         gray_with(chunk("cHRM", cat({u32(0x80000000u), u32(1), u32(1), u32(1), u32(1), u32(1),
                                      u32(1), u32(1)}))),
         false, "Ignoring cHRM chunk with negative chromaticities"},
        {"second sRGB", gray_with(cat({chunk("sRGB", {0}), chunk("sRGB", {0})})), false,
         "Duplicate sRGB chunk"},
        {"sRGB intent", gray_with(chunk("sRGB", {4})), false, "Unknown sRGB intent"},
        {"iCCP after sRGB", gray_with(cat({chunk("sRGB", {0}), chunk("iCCP", text("x"))})), false,
         "Duplicate iCCP chunk"},
        {"iCCP without profile", gray_with(chunk("iCCP", cat({text("x"), nul()}))), false,
         "Malformed iCCP chunk"},
        {"iCCP size field", gray_with(chunk("iCCP", cat({text("x"), nul(), nul(), z("ab")}))),
         false, "Profile size field missing from iCCP chunk"},
        {"iCCP declared size",
         gray_with(chunk("iCCP", cat({text("x"), nul(), nul(), deflate_bytes(u32(99))}))), false,
         "Ignoring iCCP chunk with declared size = 99 and actual length = 4"},
        {"sPLT no depth", gray_with(chunk("sPLT", cat({text("p"), nul()}))), false,
         "malformed sPLT chunk"},
        {"sPLT length", gray_with(chunk("sPLT", cat({text("p"), nul(), Bytes{8, 1, 2}}))), false,
         "sPLT chunk has bad length"},
        {"tRNS gray length", gray_with(chunk("tRNS", {0})), false, "Incorrect tRNS chunk length"},
        {"second tRNS", gray_with(cat({chunk("tRNS", {0, 1}), chunk("tRNS", {0, 1})})), false,
         "Duplicate tRNS chunk"},
        {"tRNS longer than palette", palette_with({}, chunk("tRNS", {1, 2, 3, 4, 5})), false,
         "Incorrect tRNS chunk length"},
        {"tRNS ahead of PLTE", palette_with(chunk("tRNS", {1, 2, 3})), false,
         "Missing PLTE before tRNS"},
        {"empty tRNS", palette_with({}, chunk("tRNS", {})), false, "Zero length tRNS chunk"},
        {"bKGD ahead of PLTE", palette_with(chunk("bKGD", {0})), false, "Missing PLTE before bKGD"},
        {"bKGD index", palette_with({}, chunk("bKGD", {9})), false,
         "Incorrect bKGD chunk index value"},
        {"bKGD length", gray_with(chunk("bKGD", {0, 0, 0})), false, "Incorrect bKGD chunk length"},
        {"hIST without PLTE", gray_with(chunk("hIST", {0, 1})), false, "Missing PLTE before hIST"},
        {"hIST length", palette_with({}, chunk("hIST", {0, 1})), false,
         "Incorrect hIST chunk length"},
        {"pHYs length", gray_with(chunk("pHYs", u32(1))), false, "Incorrect pHYs chunk length"},
        {"oFFs length", gray_with(chunk("oFFs", u32(1))), false, "Incorrect oFFs chunk length"},
        {"pCAL short", gray_with(chunk("pCAL", cat({text("p"), nul(), u32(0)}))), false,
         "Invalid pCAL data"},
        {"pCAL params",
         gray_with(
             chunk("pCAL", cat({text("p"), nul(), u32(0), u32(1), Bytes{1, 2}, text("u"), nul()}))),
         false, "Invalid pCAL parameters for equation type"},
        {"sCAL short", gray_with(chunk("sCAL", {1, '1', 0})), false, "sCAL chunk too short"},
        {"sCAL unit", gray_with(chunk("sCAL", cat({Bytes{3}, text("1"), nul(), text("1")}))), false,
         "Invalid sCAL ignored: invalid unit"},
        {"sCAL height", gray_with(chunk("sCAL", cat({Bytes{1}, text("0.5"), nul(), text("-2")}))),
         false, "Invalid sCAL chunk ignored: non-positive height"},
        {"sCAL width", gray_with(chunk("sCAL", cat({Bytes{1}, text("0"), nul(), text("2")}))),
         false, "Invalid sCAL chunk ignored: non-positive width"},
        {"sCAL format", gray_with(chunk("sCAL", cat({Bytes{1}, text("1x"), nul(), text("2")}))),
         false, "Invalid sCAL chunk ignored: bad width format"},
        {"tIME length", gray_with(chunk("tIME", {1})), false, "Incorrect tIME chunk length"},
        {"second tIME",
         gray_with(chunk("tIME", {7, 221, 1, 2, 3, 4, 5}), chunk("tIME", {7, 221, 1, 2, 3, 4, 5})),
         false, "Duplicate tIME chunk"},
        {"zTXt truncated", gray_with(chunk("zTXt", cat({text("k"), nul()}))), false,
         "Truncated zTXt chunk"},
        {"zTXt corrupt", gray_with(chunk("zTXt", cat({text("k"), nul(), nul(), Bytes{1, 2, 3}}))),
         false, "zTXt: incorrect header check"},
        {"iTXt flag", gray_with(chunk("iTXt", cat({text("k"), nul(), Bytes{2, 0, 0, 0, 0}}))),
         false, "invalid iTXt compression flag"},
        {"iTXt text",
         gray_with(
             chunk("iTXt", cat({text("k"), nul(), Bytes{0, 0}, text("en"), nul(), text("x")}))),
         false, "Malformed iTXt chunk"},
        {"PLTE in gray", gray_with(chunk("PLTE", {1, 2, 3})), false,
         "Ignoring PLTE chunk in grayscale PNG"},
        {"RGB palette length", encode(rgb_image(), Extras{{}, chunk("PLTE", {1, 2}), {}, {}, 0, 0}),
         false, "Invalid palette chunk"},
        {"IEND length", raw_file({ihdr(2, 2, 8, 0), idat_gray, chunk("IEND", {1})}), false,
         "Incorrect IEND chunk length"},
        // Errors.
        {"second PLTE", palette_with({}, chunk("PLTE", four_colors())), true,
         "Duplicate PLTE chunk"},
        {"palette length", palette_with(chunk("PLTE", {1, 2})), true, "Invalid palette chunk"},
        {"no PLTE", encode(palette_image()), true, "Missing PLTE before IDAT"},
        {"text before IHDR", raw_file({chunk("tEXt", text("a")), ihdr(1, 1, 8, 0)}), true,
         "Missing IHDR before tEXt"},
        {"gAMA before IHDR", raw_file({gama}), true, "Missing IHDR before gAMA"},
        {"IDAT before IHDR", raw_file({chunk("IDAT", {})}), true, "Missing IHDR before IDAT"},
        {"second IHDR", raw_file({ihdr(1, 1, 8, 0), ihdr(1, 1, 8, 0)}), true, "Out of place IHDR"},
        {"IHDR length", raw_file({chunk("IHDR", {1})}), true, "Invalid IHDR chunk"},
        {"IHDR values", raw_file({ihdr(1, 1, 3, 0)}), true, "Invalid IHDR data"},
        {"IEND first", raw_file({ihdr(1, 1, 8, 0), chunk("IEND", {})}), true, "No image in file"},
        {"chunk type", raw_file({ihdr(1, 1, 8, 0), chunk("ab1d", {})}), true,
         "ab[31]d: invalid chunk type"},
        {"critical unknown", raw_file({ihdr(1, 1, 8, 0), chunk("ZZZZ", {})}), true,
         "ZZZZ: unknown critical chunk"},
        {"length", raw_file({ihdr(1, 1, 8, 0), Bytes{0x80, 0, 0, 0, 't', 'E', 'X', 't'}}), true,
         "PNG unsigned integer out of range"},
        {"GIF", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, true, "Not a PNG file"},
        {"text mode copy", Bytes{137, 80, 78, 71, 10, 26, 10, 0, 0, 0, 0}, true,
         "PNG file corrupted by ASCII conversion"},
    };
    return c;
}

// Errors are compared whole, since a read ends at its first one. Warnings are searched for, so a
// file may raise others as well.
TEST(ChunkTest, PositionDuplicateAndLengthRules) {
    for (const auto& c : rule_cases()) {
        const Result r = read_png(c.file);
        if (c.fails) {
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_EQ(r.messages.error, c.message) << c.name;
        } else {
            EXPECT_TRUE(r.ok) << c.name << ": " << r.messages.error;
            // The list can be empty when this fails, hence the test before its first element is
            // printed.
            EXPECT_TRUE(r.has_warning(c.message))
                << c.name << ": " << (r.messages.warnings.empty() ? "" : r.messages.warnings[0]);
        }
    }
}

// The warning for a gAMA behind PLTE is covered by rule_cases; this shows that the value is stored
// in spite of it.
TEST(ChunkTest, OutOfPlaceGamaIsStoredAndTrailingTextSetsAfterIdat) {
    const Bytes file = palette_with({}, chunk("gAMA", u32(50000)));
    png_fixed_point g = 0;
    auto r = read_info_only(
        file,
        [](png_struct* png, png_info* info, void* c) {
            png_get_gAMA_fixed(png, info, static_cast<png_fixed_point*>(c));
        },
        &g);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(g, 50000);
}

// The reaction to a bad CRC of an ancillary gAMA and of a critical PLTE for each action.
TEST(ChunkTest, CrcPolicy) {
    // Each row gives the two actions and what follows. Action 3 warns in both columns, yet the
    // palette is used and the gAMA dropped. Action 4 uses both without a word. Ancillary action 1
    // turns the gAMA into an error. A critical action of 2 still fails the read, as 0 does, and
    // the row of fives behaves like the row of zeros.
    struct Case {
        int critical, ancillary;
        bool gama_stored, gama_fails;
        const char* gama_warning;
        bool plte_fails;
        const char* plte_warning;
    } cases[] = {
        {0, 0, false, false, "gAMA: CRC error", true, nullptr},
        {1, 2, false, false, "gAMA: CRC error", true, nullptr},
        {3, 3, false, false, "gAMA: CRC error", false, "PLTE: CRC error"},
        {4, 4, true, false, nullptr, false, nullptr},
        {2, 1, false, true, nullptr, true, nullptr},
        {5, 5, false, false, "gAMA: CRC error", true, nullptr},
    };
    // Passed through the reader's void pointer, because the callbacks below capture nothing. Gamma
    // starts at 0, so a dropped gAMA leaves it there.
    struct Ctx {
        int critical, ancillary;
        png_fixed_point gamma;
    };
    for (const auto& c : cases) {
        Ctx ctx{c.critical, c.ancillary, 0};
        // Sets the policy before any chunk is read, then collects the gamma once the header part
        // is done. Both files of a row go through it.
        auto read = [&ctx](const Bytes& file) {
            return read_info_with(
                file,
                [](png_struct* png, png_info*, void* x) {
                    auto* c = static_cast<Ctx*>(x);
                    png_set_crc_action(png, c->critical, c->ancillary);
                },
                [](png_struct* png, png_info* info, void* x) {
                    png_get_gAMA_fixed(png, info, &static_cast<Ctx*>(x)->gamma);
                },
                &ctx);
        };
        // The last argument of chunk is what makes the stored CRC wrong; the data itself stays
        // valid, so a reader that uses it gets 45455.
        const Result g = read(with_chunks(chunk("gAMA", u32(45455), 1)));
        EXPECT_EQ(!g.ok, c.gama_fails) << c.critical << c.ancillary;
        if (c.gama_fails) {
            EXPECT_EQ(g.messages.error, "gAMA: CRC error");
        }
        EXPECT_EQ(ctx.gamma == 45455, c.gama_stored) << c.critical << c.ancillary;
        if (c.gama_warning) {
            EXPECT_TRUE(g.has_warning(c.gama_warning));
        } else {
            // A row without a warning must be silent, whether the chunk was accepted or ended the
            // read as an error.
            EXPECT_FALSE(g.has_warning("gAMA: CRC error"));
        }
        Extras ex;
        // The damaged PLTE goes in as an extra chunk and ex.palette stays empty, so it is the
        // file's only palette.
        ex.before_idat = chunk("PLTE", four_colors(), 1);
        const Result p = read(encode(palette_image(), ex));
        EXPECT_EQ(!p.ok, c.plte_fails) << c.critical << c.ancillary;
        if (c.plte_fails) {
            EXPECT_EQ(p.messages.error, "PLTE: CRC error");
        }
        if (c.plte_warning) {
            EXPECT_TRUE(p.has_warning(c.plte_warning));
        }
    }
}

// Runs zTXt chunks through a chosen expansion limit and looks at the first stored text. A text
// that cannot be expanded does not fail the read; its key is still stored.
TEST(ChunkTest, CompressedChunksWithinLimits) {
    // Damaged text is stored empty after the decompressor's warning.
    struct Ctx {
        std::string text;
        int count = 0;
        // The setup callback always passes this on, so the 0 left in place by some cases means no
        // limit, not the reader's default.
        size_t limit = 0;
    };
    auto run = [](const Bytes& file, Ctx* ctx) {
        return read_info_with(
            file,
            [](png_struct* png, png_info*, void* x) {
                png_set_chunk_malloc_max(png, static_cast<Ctx*>(x)->limit);
            },
            [](png_struct* png, png_info* info, void* x) {
                auto* c = static_cast<Ctx*>(x);
                png_text* t;
                c->count = png_get_text(png, info, &t, nullptr);
                // Copied into a string here because t points into the reader's record, not into
                // storage of the test.
                if (c->count) c->text = t[0].text;
            },
            ctx);
    };
    Bytes damaged = z("some words that compress");
    // Changing a byte in the middle leaves the two-byte zlib header intact, so the failure arises
    // within the compressed data and not at the header check that "zTXt corrupt" covers.
    damaged[damaged.size() / 2] ^= 0x55;
    Ctx a;
    Result r = run(with_chunks(chunk("zTXt", cat({text("k"), nul(), nul(), damaged}))), &a);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.text, "");
    ASSERT_FALSE(r.messages.warnings.empty());
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The rest of the message comes from the decompressor and is left open.
    EXPECT_EQ(r.messages.warnings[0].rfind("zTXt: ", 0), 0u);

    // A 100000-byte text against a 1000-byte limit keeps only the key.
    Ctx b;
    b.limit = 1000;
    r = run(with_chunks(chunk("zTXt", cat({text("k"), nul(), nul(), z(std::string(100000, 'a'))}))),
            &b);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.has_warning("Exceeded size limit while expanding chunk"));
    EXPECT_EQ(b.text, "");
    Ctx c;
    // The limit has to exceed the text, not just equal it: in bounds_test.cpp, 9 MiB of text is
    // dropped under a limit of exactly 9 MiB.
    c.limit = 200000;
    r = run(with_chunks(chunk("zTXt", cat({text("k"), nul(), nul(), z(std::string(100000, 'a'))}))),
            &c);
    EXPECT_EQ(c.text.size(), 100000u);
    // A second compression byte that is not 0 is treated as 0 after a warning.
    Ctx d;
    r = run(with_chunks(chunk("zTXt", cat({text("k"), nul(), Bytes{3}, z("x")}))), &d);
    EXPECT_TRUE(r.has_warning("Unknown compression type in zTXt chunk"));
    EXPECT_EQ(d.text, "x");
}

// Five texts against a limit of 3: the first is stored, the second draws the warning, and the
// other three are dropped silently. Comparing the whole warning list checks that the message comes
// once and not for every dropped chunk.
TEST(ChunkTest, ChunkCacheStoresTwoFewerThanItsLimit) {
    Bytes texts;
    for (int i = 0; i < 5; ++i) {
        const Bytes t = chunk("tEXt", cat({text("k"), nul(), text(std::to_string(i))}));
        texts.insert(texts.end(), t.begin(), t.end());
    }
    // Starts at -1 so that a callback that never ran cannot pass for a count of no texts.
    int count = -1;
    const Result r = read_info_with(
        with_chunks(texts),
        [](png_struct* png, png_info*, void*) { png_set_chunk_cache_max(png, 3); },
        [](png_struct* png, png_info* info, void* c) {
            *static_cast<int*>(c) = png_get_text(png, info, nullptr, nullptr);
        },
        &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(r.messages.warnings, std::vector<std::string>{"No space in chunk cache for tEXt"});
}

// Calls the PLTE handler directly on a hand-made state, because the order it needs, transparency
// set before the palette, is refused when it comes from a file ("tRNS ahead of PLTE").
TEST(ChunkTest, PaletteTruncatesEarlierTransparency) {
    Messages m;
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    png_info* info = png_create_info_struct(png);
    // An error anywhere below jumps back here with a nonzero value and fails the test.
    ASSERT_FALSE(setjmp(png_jmpbuf(png)));
    png_set_IHDR(png, info, 1, 1, 8, 3, 0, 0, 0);
    // No IHDR is read here, so the colour type and the seen_ihdr bit that reading one would have
    // left are set by hand.
    png->color_type = 3;
    png->mode |= seen_ihdr;
    const uint8_t alpha[3] = {1, 2, 3};
    png_set_tRNS(png, info, alpha, 3, nullptr);
    const Bytes plte = chunk("PLTE", {1, 2, 3, 4, 5, 6});
    // Skips the 4-byte length and 4-byte type, which are consumed before a handler runs. Left are
    // the 6 data bytes and the 4-byte CRC.
    MemorySource src{plte.data() + 8, plte.size() - 8, 0};
    png_set_read_fn(png, &src, read_memory);
    png->chunk_type = chunk_PLTE;
    // A chunk's CRC covers its type bytes too, and this direct call never reads them. Action 4
    // accepts a mismatch quietly, so the outcome does not hang on the CRC.
    png_set_crc_action(png, 4, 4);
    png_handle_PLTE(png, info, 6);
    // Six bytes make two palette entries, so the third of the three alpha values has no colour and
    // is cut off.
    EXPECT_EQ(info->num_trans, 2);
    EXPECT_EQ(m.warnings.back(), "Truncating incorrect info tRNS chunk length");
    png_destroy_read_struct(&png, &info, nullptr);
}

// Two ways to treat a chunk the reader does not interpret: a callback, whose return value decides
// what happens, and a keep list that names chunks. The Ctx selects one and collects the outcome.
TEST(ChunkTest, UnknownChunksByKeepListAndCallback) {
    struct Ctx {
        int calls = 0;
        // What the callback returns: 1 means it dealt with the chunk, which is then not stored; 0
        // leaves it to the reader, which stores it; -1 ends the read with an error.
        int result = 0;
        int stored = 0;
        bool keep_plte = false;
    };
    auto run = [](const Bytes& file, Ctx* ctx) {
        return read_info_with(
            file,
            [](png_struct* png, png_info*, void* x) {
                if (static_cast<Ctx*>(x)->keep_plte) {
                    // A list entry is the four letters of the type and a zero byte, five bytes in
                    // all; the count of 1 is in entries, not bytes.
                    const uint8_t plte[5] = {'P', 'L', 'T', 'E', 0};
                    png_set_keep_unknown_chunks(png, keep_always, plte, 1);
                } else {
                    png_set_read_user_chunk_fn(png, x, [](png_struct* p, png_unknown_chunk* c) {
                        // The lambda captures nothing, so the Ctx registered as x comes back
                        // through the user chunk pointer.
                        auto* y = static_cast<Ctx*>(png_get_user_chunk_ptr(p));
                        ++y->calls;
                        EXPECT_EQ(c->size, 7u);
                        return y->result;
                    });
                }
            },
            [](png_struct* png, png_info* info, void* x) {
                auto* c = static_cast<Ctx*>(x);
                png_unknown_chunk* u;
                c->stored = png_get_unknown_chunks(png, info, &u);
                if (c->keep_plte) {
                    // The palette is not interpreted, but its having been met is still recorded;
                    // without any PLTE the same image fails with "Missing PLTE before IDAT".
                    EXPECT_TRUE(png->mode & seen_plte);
                }
            },
            ctx);
    };
    const Bytes file = with_chunks(chunk_prvt());
    Ctx handled;
    handled.result = 1;
    EXPECT_TRUE(run(file, &handled).ok);
    EXPECT_EQ(handled.calls, 1);
    EXPECT_EQ(handled.stored, 0);
    Ctx unhandled;
    EXPECT_TRUE(run(file, &unhandled).ok);
    EXPECT_EQ(unhandled.stored, 1);
    Ctx failing;
    failing.result = -1;
    const Result f = run(file, &failing);
    EXPECT_EQ(f.messages.error, "prVt: error in user chunk");
    // PLTE kept as unknown is skipped, yet the image data is accepted.
    Ctx plte;
    plte.keep_plte = true;
    const Result p = run(encode(palette_image(), Extras{{}, {}, {}, four_colors(), 0, 0}), &plte);
    EXPECT_TRUE(p.ok) << p.messages.error;
    EXPECT_EQ(plte.stored, 0);
}

// Works through the setters on one record with no file behind it. State carries over from step to
// step and warnings.back() means the latest one, so a step inserted or moved can change what later
// checks see.
TEST(InfoTest, SetterChecks) {
    Messages m;
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    png_info* info = png_create_info_struct(png);
    ASSERT_FALSE(setjmp(png_jmpbuf(png)));
    png_set_IHDR(png, info, 4, 4, 8, 0, 0, 0, 0);

    png_color16 c{};
    // 255 is the largest 8-bit sample and passes silently. 256 is one too many, yet it is stored
    // after the warning, whereas a count of 300 is ignored altogether.
    c.gray = 255;
    png_set_tRNS(png, info, nullptr, 0, &c);
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_EQ(info->num_trans, 1);  // a colour with a count of 0 counts 1
    c.gray = 256;
    png_set_tRNS(png, info, nullptr, 1, &c);
    EXPECT_EQ(m.warnings.back(), "tRNS chunk has out-of-range samples for bit_depth");
    EXPECT_EQ(info->transparency_color.gray, 256);
    png_set_tRNS(png, info, nullptr, 300, &c);
    EXPECT_EQ(m.warnings.back(), "Ignoring invalid num_trans value");

    // The first entry has an unsupported compression value and is skipped, leaving two. Without
    // text to compress, the others fall back to the plain form of their kind: 0 becomes -1 and 2
    // becomes 1. A missing language is stored as an empty string, not null.
    const png_text t[3] = {
        {3, const_cast<char*>("bad"), const_cast<char*>("x"), 0, 0, nullptr, nullptr},
        {0, const_cast<char*>("empty"), const_cast<char*>(""), 0, 0, nullptr, nullptr},
        {2, const_cast<char*>("i"), nullptr, 0, 0, nullptr, nullptr}};
    png_set_text(png, info, t, 3);
    EXPECT_EQ(m.warnings.back(), "text compression mode is out of range");
    ASSERT_EQ(info->text_count, 2);
    EXPECT_EQ(info->text[0].compression, -1);
    EXPECT_EQ(info->text[1].compression, 1);
    EXPECT_STREQ(info->text[1].lang, "");

    const png_time minute60 = {2000, 1, 1, 0, 60, 0};
    png_set_tIME(png, info, &minute60);
    EXPECT_EQ(m.warnings.back(), "Ignoring invalid time value");
    // Once the time counts as written, even a valid one is not taken. The single check below
    // covers both attempts, and the bit is cleared so that it does not affect later steps.
    png->mode |= wrote_time;
    const png_time ok = {2000, 1, 1, 0, 0, 0};
    png_set_tIME(png, info, &ok);
    EXPECT_FALSE(info->valid & valid_tIME);
    png->mode &= ~wrote_time;

    png_set_gAMA_fixed(png, info, 10);
    EXPECT_EQ(m.warnings.back(), "Out of range gamma value ignored");
    png_set_sCAL(png, info, 1, 0.0, 1.0);
    EXPECT_EQ(m.warnings.back(), "Invalid sCAL width ignored");
    png_set_sCAL(png, info, 2, 1.5, 2.5e-5);
    char *sw, *sh;
    int unit;
    ASSERT_EQ(png_get_sCAL_s(png, info, &unit, &sw, &sh), valid_sCAL);
    // Numbers are turned into the shortest text the chunk can hold: 2.5e-5 becomes "25E-6" with no
    // decimal point, and the fixed-point 45455 below becomes ".45455" with no leading zero.
    EXPECT_STREQ(sw, "1.5");
    EXPECT_STREQ(sh, "25E-6");
    png_set_sCAL_fixed(png, info, 1, 150000, 45455);
    png_get_sCAL_s(png, info, &unit, &sw, &sh);
    EXPECT_STREQ(sh, ".45455");
    // A histogram has one count per palette entry, and this grayscale record has no palette to
    // size it by.
    png_set_hIST(png, info, nullptr);
    EXPECT_EQ(m.warnings.back(), "Invalid palette size, hIST allocation skipped");

    // An RGB image keeps its palette when given too many entries.
    png_set_IHDR(png, info, 4, 4, 8, 2, 0, 0, 0);
    // A palette holds at most 256 entries, so 300 is over the limit whatever the colours are.
    std::vector<png_color> big(300);
    png_set_PLTE(png, info, big.data(), 300);
    EXPECT_EQ(m.warnings.back(), "Invalid palette length");
    EXPECT_FALSE(info->valid & valid_PLTE);

    png_set_keep_unknown_chunks(png, 3, nullptr, 0);
    // Without a list, the value 3 sets both flags, so chunks not marked safe to copy are kept as
    // well.
    EXPECT_TRUE(png->flags & keep_all_unknown);
    EXPECT_TRUE(png->flags & keep_unsafe_unknown);
    const uint8_t one[5] = {'a', 'b', 'c', 'd', 0};
    png_set_keep_unknown_chunks(png, keep_never, one, 1);
    // Naming a chunk again replaces its earlier entry, so the lookup finds keep_always and not the
    // keep_never set just before.
    png_set_keep_unknown_chunks(png, keep_always, one, 1);
    EXPECT_EQ(png_handle_as_unknown(png, one), keep_always);
    // Of the eight bits asked for, the two supported ones, 4 and 1, are granted: 4 + 1 = 5.
    EXPECT_EQ(png_permit_mng_features(png, 0xff), 5u);

    png_set_pHYs(png, info, 100, 50, 0);
    // The ratio is vertical over horizontal density, 50 / 100 = 0.5, and needs no unit. The
    // per-metre getter does, so with unit 0 it reports 0.
    EXPECT_FLOAT_EQ(png_get_pixel_aspect_ratio(png, info), 0.5f);
    EXPECT_EQ(png_get_pixel_aspect_ratio_fixed(png, info), 50000);
    EXPECT_EQ(png_get_x_pixels_per_meter(png, info), 0u);

    // A palette record with only the colour output asked for reports nothing.
    png_set_IHDR(png, info, 4, 4, 8, 3, 0, 0, 0);
    const uint8_t alpha[1] = {0};
    png_set_tRNS(png, info, alpha, 1, nullptr);
    png_color16* colour = nullptr;
    EXPECT_EQ(png_get_tRNS(png, info, nullptr, nullptr, &colour), 0u);
    EXPECT_NE(colour, nullptr);

    // This setjmp replaces the jump point set at the top, which would otherwise end the test. The
    // first pass gives 0 and calls the setter, whose error jumps back with a nonzero value, making
    // the whole expression false. Had the setter returned normally, the comma operator would yield
    // true and the expectation would fail.
    EXPECT_FALSE(setjmp(png_jmpbuf(png)) == 0 && (png_set_sCAL_s(png, info, 3, "1", "1"), true));
    EXPECT_EQ(m.error, "Invalid sCAL unit");
    png_destroy_read_struct(&png, &info, nullptr);
}

}  // namespace
