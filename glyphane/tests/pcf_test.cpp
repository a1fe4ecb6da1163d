// PCF fonts written from small BDF texts by the test-side writer: every bit order, byte order,
// scan unit and row pad, both metrics kinds and accelerator tables, the style, strike and
// charmap rules, the "bdf" service, gzip and compress packing, and the refusals of damaged
// tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glyphane.h"
#include "glyphane_formats.h"
#include "tests/support/counting_memory.h"
#include "tests/support/face_holder.h"
#include "tests/support/oracle.h"
#include "tests/support/pcf_support.h"

namespace {

using namespace glyphane_test;
using Bytes = std::vector<uint8_t>;

struct TestGlyph {
    int code, w, h, x, y, dw;
    std::string hex;  // rows of (w + 7) / 8 bytes
};

// Glyphs of widths that fill one to five bytes, so every pad and scan unit splits some rows.
std::vector<TestGlyph> test_glyphs() {
    static const uint8_t kMask[8] = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    const int sizes[][5] = {{65, 1, 3, 0, 0},        {66, 7, 10, 1, -2},     {67, 9, 12, -1, -3},
                            {0x263A, 17, 5, 2, 'L'}, {0x10FF, 33, 7, 0, -1}, {-1, 12, 2, 0, 0}};
    std::vector<TestGlyph> out;
    for (const auto& s : sizes) {
        TestGlyph g{s[0], s[1], s[2], s[3], s[4], s[1] + 1, ""};
        const int bpr = (g.w + 7) / 8;
        char buf[3];
        for (int r = 0; r < g.h; ++r)
            for (int i = 0; i < bpr; ++i) {
                uint8_t v = uint8_t(r * 29 + i * 13 + g.w * 7 + 0x5B);
                if (i == bpr - 1) v &= kMask[g.w & 7];
                std::snprintf(buf, sizeof buf, "%02X", v);
                g.hex += buf;
            }
        out.push_back(g);
    }
    return out;
}

std::string bdf_text(const std::vector<std::string>& props) {
    std::string s = "STARTFONT 2.1\nFONT test\nSIZE 12 75 75\nFONTBOUNDINGBOX 33 12 -1 -3\n";
    s += "STARTPROPERTIES " + std::to_string(props.size() + 2) + "\n";
    for (const auto& p : props) s += p + "\n";
    s += "FONT_ASCENT 12\nFONT_DESCENT 3\nENDPROPERTIES\n";
    const auto glyphs = test_glyphs();
    s += "CHARS " + std::to_string(glyphs.size()) + "\n";
    for (const auto& g : glyphs) {
        s += "STARTCHAR g\nENCODING " + std::to_string(g.code) + "\nDWIDTH " +
             std::to_string(g.dw) + " 0\nBBX " + std::to_string(g.w) + " " + std::to_string(g.h) +
             " " + std::to_string(g.x) + " " + std::to_string(g.y) + "\nBITMAP\n";
        const int bpr = (g.w + 7) / 8;
        for (int r = 0; r < g.h; ++r)
            s += g.hex.substr(size_t(r * bpr * 2), size_t(bpr * 2)) + "\n";
        s += "ENDCHAR\n";
    }
    return s + "ENDFONT\n";
}

const std::vector<std::string> kPlainProps = {"FAMILY_NAME \"Test Mono\"", "POINT_SIZE 120",
                                              "CHARSET_REGISTRY \"ISO10646\"",
                                              "CHARSET_ENCODING \"1\""};

// Every glyph of face equals the test glyphs; pad is the row alignment the file used.
void expect_test_glyphs(GH_Face face, int pad) {
    const auto glyphs = test_glyphs();
    ASSERT_EQ(face->num_glyphs, int32_t(glyphs.size() + 1));
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const TestGlyph& g = glyphs[i];
        ASSERT_EQ(GH_Load_Glyph(face, uint32_t(i + 1), GH_LOAD_DEFAULT), 0) << i;
        const GH_GlyphSlot slot = face->glyph;
        const GH_Bitmap& b = slot->bitmap;
        ASSERT_EQ(b.width, g.w);
        ASSERT_EQ(b.rows, g.h);
        EXPECT_EQ(b.pitch, ((g.w + 7) / 8 + pad - 1) / pad * pad);
        EXPECT_EQ(b.pixel_mode, GH_PIXEL_MODE_MONO);
        std::string want = g.hex;
        for (char& c : want) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(glyph_rows_hex(b), want) << "glyph " << i;
        EXPECT_EQ(slot->bitmap_left, g.x);
        EXPECT_EQ(slot->bitmap_top, g.h + g.y);
        EXPECT_EQ(slot->metrics.hori_advance, g.dw * 64);
        EXPECT_EQ(slot->metrics.vert_advance, 15 * 64);
        if (g.code >= 0) {
            EXPECT_EQ(GH_Get_Char_Index(face, uint32_t(g.code)), uint32_t(i + 1));
        }
    }
    // Glyph 0 shows the first metric.
    ASSERT_EQ(GH_Load_Glyph(face, 0, GH_LOAD_DEFAULT), 0);
    EXPECT_EQ(face->glyph->bitmap.width, glyphs[0].w);
}

TEST(PcfTest, BitmapLayoutsAndTables) {
    Library l;
    const std::string bdf = bdf_text(kPlainProps);
    const struct {
        const char* options;
        int pad;
    } layouts[] = {
        {"byte=m bit=m unit=1 pad=1", 1},
        {"byte=l bit=l unit=1 pad=1", 1},
        {"byte=l bit=m unit=2 pad=2", 2},
        {"byte=m bit=l unit=2 pad=4", 4},
        {"byte=l bit=m unit=4 pad=4", 4},
        {"byte=m bit=l unit=4 pad=8", 8},
        {"byte=l bit=l unit=4 pad=8", 8},
        {"byte=l bit=m unit=2 pad=8 metrics=compressed", 8},
        {"byte=m bit=m pad=2 toc=reversed accel=plain", 2},
        {"byte=l bit=l pad=4 accel=both ink=1", 4},
        {"byte=m bit=m pad=4 accel=plain ink=1 metrics=compressed toc=reversed", 4},
    };
    for (const auto& c : layouts) {
        SCOPED_TRACE(c.options);
        Face f(l, pcf_from_bdf(bdf, c.options));
        ASSERT_EQ(f.error, 0);
        expect_test_glyphs(f.face, c.pad);
        // The BDF accelerators win over the plain ones (whose ascent is off by 5 with both).
        GH_Size_RequestRec req{GH_SIZE_REQUEST_TYPE_REAL_DIM, 0, 15 * 64, 0, 0};
        ASSERT_EQ(GH_Request_Size(f.face, &req), 0);
        EXPECT_EQ(f.face->size->metrics.ascender, 12 * 64);
        EXPECT_EQ(f.face->size->metrics.descender, -3 * 64);
        EXPECT_EQ(f.face->size->metrics.max_advance, 34 * 64);
    }

    // The loader reads forward: properties after the metrics, or no accelerators, fail.
    for (const char* options : {"layout=props-after-metrics", "accel=none"}) {
        Face f(l, pcf_from_bdf(bdf, options));
        EXPECT_EQ(f.error, GH_Err_Unknown_File_Format) << options;
    }
}

TEST(PcfTest, StyleStrikeAndCharmap) {
    Library l;
    {
        Face f(l,
               pcf_from_bdf(
                   bdf_text({"SLANT \"O\"", "WEIGHT_NAME \"Bold\"", "ADD_STYLE_NAME \"sans serif\"",
                             "SETWIDTH_NAME \"Normal\"", "POINT_SIZE 120", "RESOLUTION_X 75",
                             "RESOLUTION_Y 100", "FAMILY_NAME \"Test Mono\""}),
                   "metrics=compressed"));
        ASSERT_EQ(f.error, 0);
        GH_Face face = f.face;
        EXPECT_STREQ(face->style_name, "sans-serif Bold Oblique");
        EXPECT_EQ(face->style_flags, GH_STYLE_FLAG_BOLD | GH_STYLE_FLAG_ITALIC);
        EXPECT_STREQ(face->family_name, "Test Mono");
        EXPECT_EQ(face->face_flags,
                  GH_FACE_FLAG_FIXED_SIZES | GH_FACE_FLAG_HORIZONTAL | GH_FACE_FLAG_FAST_GLYPHS);
        const GH_Bitmap_Size& s = face->available_sizes[0];
        EXPECT_EQ(s.height, 15);
        EXPECT_EQ(s.width, 10);  // no AVERAGE_WIDTH: two thirds of the height
        EXPECT_EQ(s.size, 765);  // 11.95 points
        EXPECT_EQ(s.y_ppem, 1062);
        EXPECT_EQ(s.x_ppem, 1062 * 75 / 100);
        EXPECT_STREQ(GH_Get_X11_Font_Format(face), "PCF");
        // Nominal requests match the strike's y_ppem, real-dimension ones its height.
        EXPECT_EQ(GH_Set_Pixel_Sizes(face, 0, 15), GH_Err_Invalid_Pixel_Size);
        EXPECT_EQ(GH_Set_Pixel_Sizes(face, 0, 17), 0);
        GH_Size_RequestRec req{GH_SIZE_REQUEST_TYPE_REAL_DIM, 0, 15 * 64, 0, 0};
        EXPECT_EQ(GH_Request_Size(face, &req), 0);
        req.type = GH_SIZE_REQUEST_TYPE_CELL;
        EXPECT_EQ(GH_Request_Size(face, &req), GH_Err_Unimplemented_Feature);

        BDF_PropertyRec prop;
        ASSERT_EQ(GH_Get_BDF_Property(face, "SLANT", &prop), 0);
        EXPECT_EQ(prop.type, BDF_PROPERTY_TYPE_ATOM);
        EXPECT_STREQ(prop.u.atom, "O");
        ASSERT_EQ(GH_Get_BDF_Property(face, "POINT_SIZE", &prop), 0);
        EXPECT_EQ(prop.type, BDF_PROPERTY_TYPE_INTEGER);
        EXPECT_EQ(prop.u.integer, 120);
        EXPECT_EQ(GH_Get_BDF_Property(face, "POINT", &prop), GH_Err_Invalid_Argument);
        const char *enc = "x", *reg = "x";
        ASSERT_EQ(GH_Get_BDF_Charset_ID(face, &enc, &reg), 0);
        EXPECT_EQ(enc, nullptr);
        EXPECT_EQ(reg, nullptr);
        ASSERT_EQ(face->num_charmaps, 1);
        EXPECT_EQ(face->charmaps[0]->encoding, GH_ENCODING_NONE);
    }
    {
        // PIXEL_SIZE gives y_ppem; hostile POINT_SIZE and resolution values stay defined.
        Face f(l, pcf_from_bdf(
                      bdf_text({"PIXEL_SIZE 15", "POINT_SIZE 2000000000", "RESOLUTION_X -32768",
                                "RESOLUTION_Y 1", "AVERAGE_WIDTH 2147483647"}),
                      ""));
        ASSERT_EQ(f.error, 0);
        EXPECT_EQ(f.face->available_sizes[0].y_ppem, 15 * 64);
        EXPECT_EQ(f.face->available_sizes[0].x_ppem, 15 * 64 * 32768);  // the base's magnitude
    }
    {
        Face f(l, pcf_from_bdf(
                      bdf_text({"POINT_SIZE 2000000000", "RESOLUTION_X 32767", "RESOLUTION_Y 1"}),
                      ""));
        ASSERT_EQ(f.error, 0);
        EXPECT_EQ(f.face->available_sizes[0].size, 0x7FFFFFFF);
        EXPECT_EQ(f.face->available_sizes[0].x_ppem, 0x7FFFFFFF);
    }

    const struct {
        const char* registry;
        const char* encoding;
        GH_Encoding want;
    } charsets[] = {
        {"ISO8859", "1", GH_ENCODING_UNICODE},  {"iso8859", "15", GH_ENCODING_NONE},
        {"iso10646", "2", GH_ENCODING_UNICODE}, {"ISO10646x", "1", GH_ENCODING_NONE},
        {"ISO8859", "1x", GH_ENCODING_NONE},
    };
    for (const auto& c : charsets) {
        Face f(l, pcf_from_bdf(bdf_text({std::string("CHARSET_REGISTRY \"") + c.registry + "\"",
                                         std::string("CHARSET_ENCODING \"") + c.encoding + "\""}),
                               ""));
        ASSERT_EQ(f.error, 0) << c.registry;
        GH_Face face = f.face;
        ASSERT_EQ(face->num_charmaps, 1);
        EXPECT_EQ(face->charmaps[0]->encoding, c.want) << c.registry << " " << c.encoding;
        EXPECT_EQ(face->charmaps[0]->platform_id, c.want == GH_ENCODING_UNICODE ? 3 : 0);
        // A Unicode charmap is selected by the base; the driver selects none itself.
        EXPECT_EQ(face->charmap != nullptr, c.want == GH_ENCODING_UNICODE);
        ASSERT_EQ(GH_Set_Charmap(face, face->charmaps[0]), 0);
        const char *enc = nullptr, *reg = nullptr;
        ASSERT_EQ(GH_Get_BDF_Charset_ID(face, &enc, &reg), 0);
        EXPECT_STREQ(reg, c.registry);
        EXPECT_STREQ(enc, c.encoding);
        // Codes in order: A B C U+10FF U+263A, then none.
        uint32_t gi = 0;
        uint32_t code = GH_Get_First_Char(face, &gi);
        const uint32_t want[][2] = {{65, 1}, {66, 2}, {67, 3}, {0x10FF, 5}, {0x263A, 4}};
        for (const auto& w : want) {
            EXPECT_EQ(code, w[0]);
            EXPECT_EQ(gi, w[1]);
            code = GH_Get_Next_Char(face, code, &gi);
        }
        EXPECT_EQ(gi, 0u);
        EXPECT_EQ(GH_Get_Char_Index(face, 68), 0u);
    }
}

// The packed copies open through the decompressing streams; other data is refused.
TEST(PcfTest, GzipAndCompressCopies) {
    Library l;
    suite::test::TempDir dir;
    const Bytes plain = pcf_from_bdf(bdf_text(kPlainProps), "pad=4");
    suite::test::write_file(dir.file("f.pcf"), plain);
    ASSERT_EQ(
        suite::test::run_command("gzip -c -9 " + dir.file("f.pcf") + " > " + dir.file("f.pcf.gz")),
        0);
    ASSERT_EQ(
        suite::test::run_command("compress -c " + dir.file("f.pcf") + " > " + dir.file("f.pcf.Z")),
        0);
    for (const char* name : {"f.pcf.gz", "f.pcf.Z"}) {
        SCOPED_TRACE(name);
        GH_Face face = nullptr;
        ASSERT_EQ(GH_New_Face(l.lib, dir.file(name).c_str(), 0, &face), 0);
        expect_test_glyphs(face, 4);
        GH_Done_Face(face);
    }
    Bytes other = plain;
    other[0] = 0;
    Face f(l, other);
    EXPECT_EQ(f.error, GH_Err_Unknown_File_Format);

    // A compress stream cannot tell its size: a table count (or any other count) beyond its
    // data fails when the data ends, without taking memory for what it states.
    Bytes many = plain;
    put_le32(many, 4, 0x7FFFFFF);
    suite::test::write_file(dir.file("many.pcf"), many);
    ASSERT_EQ(suite::test::run_command("compress -c " + dir.file("many.pcf") + " > " +
                                       dir.file("many.pcf.Z")),
              0);
    const Bytes packed = suite::test::read_file(dir.file("many.pcf.Z"));
    CountingMemory mem;
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_New_Library(mem.memory(), &lib), 0);
    GH_Add_Default_Modules(lib);
    GH_Face face = nullptr;
    EXPECT_EQ(GH_New_Memory_Face(lib, packed.data(), ptrdiff_t(packed.size()), 0, &face),
              GH_Err_Unknown_File_Format);
    EXPECT_LT(mem.largest, size_t{1} << 20);
    GH_Done_Library(lib);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

TEST(PcfTest, DamagedTablesAreRefused) {
    Library l;
    // Big-endian tables, pad 1: offsets below are those of the writer's layout.
    const Bytes good = pcf_from_bdf(bdf_text(kPlainProps), "byte=m bit=m pad=1");
    const size_t props = pcf_table(good, 1), metrics = pcf_table(good, 4);
    const size_t bitmaps = pcf_table(good, 8), encodings = pcf_table(good, 32);
    {
        Face f(l, good);
        ASSERT_EQ(f.error, 0);
    }

    const struct {
        const char* what;
        size_t at;
        uint32_t value;
        char how;  // 'L': a little-endian word of the table of contents; 'B': a big-endian
                   // word of a table; 'K': the kind bits of a table's format word
    } cases[] = {
        {"version", 0, 0x70636602, 'L'},
        {"no tables", 4, 0, 'L'},
        // More entries than the file could hold are refused before anything is allocated.
        {"table count", 4, 0x7FFFFFF, 'L'},
        {"table count above the limit", 4, 0x8000000, 'L'},
        {"overlapping tables", pcf_toc_entry(good, 1) + 8, uint32_t(metrics), 'L'},
        {"property count", props + 4, 0x10000000, 'B'},
        {"property name offset", props + 8, 0xFFFFFFFF, 'B'},
        {"metrics kind", metrics, 0x200, 'K'},
        {"no metrics", metrics + 4, 0, 'B'},
        {"metrics count", metrics + 4, 0x10000000, 'B'},
        {"bitmaps count", bitmaps + 4, 5, 'B'},
        {"bitmaps kind", bitmaps, 0x100, 'K'},
        {"inverted columns", encodings + 4, 0x00430041, 'B'},
        {"inverted rows", encodings + 8, 0x00010000, 'B'},
        // 65536 x 65536 entries: the count is taken in 64 bits and refused.
        {"encoding count", encodings + 4, 0x80007FFF, 'B'},
        {"encodings kind", encodings, 0x100, 'K'},
    };
    for (const auto& c : cases) {
        Bytes b = good;
        if (c.how == 'L') {
            put_le32(b, c.at, c.value);
        } else if (c.how == 'K') {
            b[c.at + 1] = uint8_t(c.value >> 8);
            b[c.at + 2] = uint8_t(c.value >> 16);
        } else {
            put_be(b, c.at, c.value, 4);
        }
        if (std::string(c.what) == "encoding count") put_be(b, encodings + 8, 0x80007FFF, 4);
        Face f(l, b);
        EXPECT_EQ(f.error, GH_Err_Unknown_File_Format) << c.what;
    }

    // A properties table of another kind holds no properties.
    {
        Bytes b = good;
        b[props + 1] = 1;
        Face f(l, b);
        ASSERT_EQ(f.error, 0);
        BDF_PropertyRec prop;
        EXPECT_EQ(GH_Get_BDF_Property(f.face, "FAMILY_NAME", &prop), GH_Err_Invalid_Argument);
        EXPECT_EQ(f.face->family_name, nullptr);
    }

    // Bitmap offsets: one past the table's size is never set, so its glyph fails; one at the
    // table's end would read the next table's bytes, so it fails too. Other glyphs load.
    const size_t offsets = bitmaps + 8;
    const uint32_t table_size = pcf_le32(good, pcf_toc_entry(good, 8) + 8);
    for (uint32_t offset : {table_size + 1, table_size, 0xFFFFFFFFu}) {
        Bytes b = good;
        put_be(b, offsets + 4 * 1, offset, 4);
        Face f(l, b);
        ASSERT_EQ(f.error, 0);
        EXPECT_EQ(GH_Load_Glyph(f.face, 2, GH_LOAD_DEFAULT), GH_Err_Invalid_File_Format) << offset;
        EXPECT_EQ(GH_Load_Glyph(f.face, 1, GH_LOAD_DEFAULT), 0);
    }

    // Compressed metrics bytes of 0x80 are zero; a negative width makes the load fail.
    {
        const Bytes c = pcf_from_bdf(bdf_text(kPlainProps), "metrics=compressed");
        const size_t m = pcf_table(c, 4) + 6;
        Bytes b = c;
        for (int i = 0; i < 5; ++i) b[m + size_t(i)] = 0x80;
        b[m + 5 + 1] = 0x7F;  // glyph 2: right bearing -1, left bearing 1
        Face f(l, b);
        ASSERT_EQ(f.error, 0);
        ASSERT_EQ(GH_Load_Glyph(f.face, 1, GH_LOAD_DEFAULT), 0);
        EXPECT_EQ(f.face->glyph->bitmap.width, 0);
        EXPECT_EQ(f.face->glyph->bitmap.rows, 0);
        EXPECT_EQ(f.face->glyph->metrics.hori_advance, 0);
        EXPECT_EQ(GH_Load_Glyph(f.face, 2, GH_LOAD_DEFAULT), GH_Err_Invalid_Argument);
    }
}

}  // namespace
