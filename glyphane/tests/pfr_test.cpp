// The "pfr" driver: the test fonts against the TrueType fonts they were made from (names,
// charmap, exact boxes, advances, rendered coverage, embedded bitmaps), then records from the
// test-side writer for kerning, the metrics service, charmaps, compounds and bitmap decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "glyphane.h"
#include "glyphane_formats.h"
#include "suite/test_support.h"
#include "tests/support/face_holder.h"
#include "tests/support/oracle.h"
#include "tests/support/paths.h"
#include "tests/support/pfr_writer.h"

namespace {

using glyphane_test::Face;
using glyphane_test::Library;
using glyphane_test::PfrProgram;
using glyphane_test::PfrWriter;

// One record per encoded character of the TrueType source, as the oracle printed it. The box holds
// x_min, y_min, x_max, y_max in font units. It stays zero when empty is set, because no box is
// read then.
struct SourceChar {
    uint32_t code, glyph, advance;
    bool rounded;  // a component offset rounded to the grid when the TrueType glyph renders
    bool empty;
    double box[4];
};

struct SourceFont {
    std::string family, style;
    std::vector<SourceChar> chars;
};

SourceFont read_source(const std::string& ttf) {
    SourceFont font;
    for (const std::string& line :
         glyphane_test::run_oracle("pfr_source_oracle.py", glyphane_test::data_path(ttf))) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. Lines that match neither prefix are character records.
        if (line.rfind("family ", 0) == 0) {
            font.family = line.substr(7);
        } else if (line.rfind("style ", 0) == 0) {
            font.style = line.substr(6);
        } else {
            // A character record begins with two characters that are skipped. The code, glyph,
            // advance and rounded fields follow, so the line must hold at least those two
            // characters.
            std::istringstream in(line.substr(2));
            SourceChar c{};
            in >> c.code >> c.glyph >> c.advance >> c.rounded;
            // The fifth field is read as text because it may be "-", which marks a glyph without a
            // box. Otherwise it is x_min and is converted here, and the stream supplies the
            // remaining three numbers.
            std::string first;
            in >> first;
            c.empty = first == "-";
            if (!c.empty) {
                c.box[0] = std::atof(first.c_str());
                in >> c.box[1] >> c.box[2] >> c.box[3];
            }
            font.chars.push_back(c);
        }
    }
    return font;
}

struct Coverage {
    int left = 0, top = 0, width = 0, rows = 0;
    std::vector<uint8_t> gray;  // rows x width, 0-255
    long sum = 0;
    // Positions outside the bitmap count as no ink, so callers may probe past its edges. The top
    // row lies at y = -top: with top 20, y = -20 reads row 0 and y = -19 reads row 1.
    int at(int x, int y) const {  // absolute pixel position, y downwards from the top row
        x -= left;
        y -= -top;
        return x >= 0 && y >= 0 && x < width && y < rows ? gray[size_t(y) * width + x] : 0;
    }
};

// The slot's bitmap (gray or mono) as coverage placed by bitmap_left and bitmap_top.
Coverage slot_coverage(GH_GlyphSlot slot) {
    Coverage c;
    const GH_Bitmap& b = slot->bitmap;
    c.left = slot->bitmap_left;
    c.top = slot->bitmap_top;
    c.width = int(b.width);
    c.rows = int(b.rows);
    c.gray.resize(size_t(c.width) * c.rows);
    for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.width; ++x) {
            // The offset is computed as ptrdiff_t so that a negative pitch steps backwards through
            // memory. The buffer pointer is taken as the start of the top row.
            const uint8_t* row = b.buffer + ptrdiff_t(y) * b.pitch;
            // Mono pixels are packed with the leftmost in the high bit: x = 10 reads bit 5 of byte
            // 1. A set bit becomes 255, which puts mono and gray bitmaps on the same scale in gray
            // and sum.
            const int v = b.pixel_mode == GH_PIXEL_MODE_MONO
                              ? ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255
                              : row[x];
            c.gray[size_t(y) * c.width + x] = uint8_t(v);
            c.sum += v;
        }
    return c;
}

// Whether some pixel within one of (x, y) passes the test.
template <typename F>
bool near(int x, int y, F f) {
    // The pixel itself is among the nine positions tried. The callback may therefore receive
    // coordinates just outside the bitmap, which Coverage::at answers with 0.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (f(x + dx, y + dy)) return true;
    return false;
}

// The bitmaps flag says whether the PFR file also carries strikes. Two PFR files can share one
// TrueType source and differ in that flag.
struct FontPair {
    const char* pfr;
    const char* ttf;
    bool bitmaps;
};

// Opens the PFR font and its TrueType source.
class PfrFileTest : public testing::TestWithParam<FontPair> {
  protected:
    // Declared before the faces, because members are destroyed in reverse order and the library
    // has to outlive the faces opened from it.
    Library lib;
    std::unique_ptr<Face> pfr, ttf;

    void SetUp() override {
        pfr = std::make_unique<Face>(lib, glyphane_test::data_path(GetParam().pfr).c_str());
        ttf = std::make_unique<Face>(lib, glyphane_test::data_path(GetParam().ttf).c_str());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use both
        // faces without checking them again.
        ASSERT_EQ(pfr->error, 0);
        ASSERT_EQ(ttf->error, 0);
    }

    static const SourceFont& source(const std::string& ttf) {
        // The oracle runs once per TrueType file in a test process, however many tests and PFR
        // files share that source. Inserting into a std::map does not move its elements, so
        // references returned earlier stay valid.
        static std::map<std::string, SourceFont> cache;
        auto it = cache.find(ttf);
        if (it == cache.end()) it = cache.emplace(ttf, read_source(ttf)).first;
        return it->second;
    }
};

TEST_P(PfrFileTest, NamesCharmapBoxesAndAdvancesMatchTheSource) {
    const FontPair& p = GetParam();
    const SourceFont& src = source(p.ttf);
    ASSERT_FALSE(src.chars.empty());
    GH_Face face = pfr->face;
    EXPECT_EQ(face->family_name, src.family);
    ASSERT_NE(face->style_name, nullptr);
    EXPECT_EQ(face->style_name, src.style);
    EXPECT_EQ(face->units_per_EM, 2048);
    EXPECT_TRUE(face->face_flags & GH_FACE_FLAG_SCALABLE);
    // The two sizes are the 18 and 24 pixel strikes that the strike test below selects.
    EXPECT_EQ(face->num_fixed_sizes, p.bitmaps ? 2 : 0);
    ASSERT_NE(face->charmap, nullptr);

    // The charmap holds the source's codes (0 among them).
    std::vector<uint32_t> codes;
    uint32_t gindex = 0;
    // The walk has to end on a zero glyph index rather than a zero code, since code 0 is a valid
    // entry here and would stop the loop at once.
    for (uint32_t code = GH_Get_First_Char(face, &gindex); gindex;
         code = GH_Get_Next_Char(face, code, &gindex))
        codes.push_back(code);
    // Fatal on purpose: the next loop indexes both lists by the same n, so they must have equal
    // lengths before it runs.
    ASSERT_EQ(codes.size(), src.chars.size());
    for (size_t n = 0; n < src.chars.size(); ++n) ASSERT_EQ(codes[n], src.chars[n].code);

    for (const SourceChar& c : src.chars) {
        SCOPED_TRACE(c.code);
        // Without scaling, the outline, the box and both advances stay in font units, so they can
        // be compared with the source's numbers directly and the advances need no tolerance.
        ASSERT_EQ(GH_Load_Char(face, c.code, GH_LOAD_NO_SCALE | GH_LOAD_LINEAR_DESIGN), 0);
        GH_GlyphSlot slot = face->glyph;
        ASSERT_EQ(slot->format, GH_GLYPH_FORMAT_OUTLINE);
        EXPECT_EQ(slot->metrics.hori_advance, GH_Pos(c.advance));
        EXPECT_EQ(slot->linear_hori_advance, GH_Fixed(c.advance));
        if (c.empty) {
            EXPECT_EQ(slot->outline.n_points, 0);
            continue;
        }
        GH_BBox box;
        ASSERT_EQ(GH_Outline_Get_BBox(&slot->outline, &box), 0);
        // Two units of slack are allowed per edge because the PFR curves only approximate the
        // source's quadratics, so their extremes can shift slightly.
        EXPECT_NEAR(box.x_min, c.box[0], 2);
        EXPECT_NEAR(box.y_min, c.box[1], 2);
        EXPECT_NEAR(box.x_max, c.box[2], 2);
        EXPECT_NEAR(box.y_max, c.box[3], 2);
        // The slot's metrics are derived from the control box rather than from the box measured
        // above. Both sides come from the same outline here, so they must agree exactly.
        GH_BBox cbox;
        GH_Outline_Get_CBox(&slot->outline, &cbox);
        EXPECT_EQ(slot->metrics.hori_bearing_y, cbox.y_max);
        EXPECT_EQ(slot->metrics.hori_bearing_x, cbox.x_min);
        EXPECT_EQ(slot->metrics.height, cbox.y_max - cbox.y_min);
    }
}

TEST_P(PfrFileTest, RenderedGlyphsCoverWhatTheSourceCovers) {
    const FontPair& p = GetParam();
    const SourceFont& src = source(p.ttf);
    ASSERT_EQ(GH_Set_Pixel_Sizes(pfr->face, 0, 24), 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(ttf->face, 0, 24), 0);
    for (const SourceChar& c : src.chars) {
        if (c.empty) continue;
        SCOPED_TRACE(c.code);
        // The TrueType glyph is loaded by the index the oracle gave and the PFR glyph by character
        // code, so the PFR charmap takes part in the comparison. Hinting is off on both sides,
        // since it could move the outlines apart.
        ASSERT_EQ(GH_Load_Glyph(ttf->face, c.glyph, GH_LOAD_RENDER | GH_LOAD_NO_HINTING), 0);
        const Coverage want = slot_coverage(ttf->face->glyph);
        // GH_LOAD_NO_BITMAP matters for the fonts with strikes: 24 pixels is one of their strike
        // sizes, and the load would otherwise return the embedded bitmap instead of the rendered
        // outline.
        ASSERT_EQ(GH_Load_Char(pfr->face, c.code,
                               GH_LOAD_RENDER | GH_LOAD_NO_BITMAP | GH_LOAD_NO_HINTING),
                  0);
        ASSERT_EQ(pfr->face->glyph->bitmap.pixel_mode, GH_PIXEL_MODE_GRAY);
        // The ink totals compared at the end of the loop add up 0 to 255 per pixel. Below a source
        // total of 34000, about 133 full pixels, the fixed allowance of 1020 is the larger one;
        // above it the 3% takes over.
        const Coverage got = slot_coverage(pfr->face->glyph);
        // Rounded component offsets move TrueType components by up to half a pixel each way.
        const int box_tolerance = c.rounded ? 2 : 1;
        EXPECT_NEAR(got.left, want.left, box_tolerance);
        EXPECT_NEAR(got.top, want.top, box_tolerance);
        EXPECT_NEAR(got.width, want.width, box_tolerance);
        EXPECT_NEAR(got.rows, want.rows, box_tolerance);
        // The PFR curves are cubic fits of the TrueType quadratics, whose areas differ by up to
        // 1%; with the rasterizer's own error on each, 3% or four pixels' worth of ink.
        EXPECT_NEAR(double(got.sum), double(want.sum), std::max(0.03 * double(want.sum), 1020.0));
    }
}

// A separate suite lets the strike test be instantiated with just the fonts that have bitmaps. The
// tests defined on the base fixture are not repeated for it.
class PfrStrikeFileTest : public PfrFileTest {};

TEST_P(PfrStrikeFileTest, StrikesGiveBitmapsWhereTheSourceHasInk) {
    const FontPair& p = GetParam();
    const SourceFont& src = source(p.ttf);
    for (uint32_t ppem : {18u, 24u}) {
        SCOPED_TRACE(ppem);
        ASSERT_EQ(GH_Set_Pixel_Sizes(pfr->face, 0, ppem), 0);
        ASSERT_EQ(GH_Set_Pixel_Sizes(ttf->face, 0, ppem), 0);
        for (const SourceChar& c : src.chars) {
            if (c.empty) continue;
            SCOPED_TRACE(c.code);
            ASSERT_EQ(GH_Load_Glyph(ttf->face, c.glyph, GH_LOAD_RENDER | GH_LOAD_NO_HINTING), 0);
            const Coverage want = slot_coverage(ttf->face->glyph);
            // No render flag is given, so a bitmap in the slot has to come from a strike. That is
            // what the format check below establishes.
            ASSERT_EQ(GH_Load_Char(pfr->face, c.code, 0), 0);
            ASSERT_EQ(pfr->face->glyph->format, GH_GLYPH_FORMAT_BITMAP);
            // The metrics count in 64ths of a pixel while bitmap_top counts whole pixels, hence
            // the factor of 64.
            EXPECT_EQ(pfr->face->glyph->metrics.hori_bearing_y, pfr->face->glyph->bitmap_top * 64);
            const Coverage got = slot_coverage(pfr->face->glyph);
            for (int y = 0; y < got.rows; ++y)
                for (int x = 0; x < got.width; ++x) {
                    // Converts a row and column of the strike into the absolute position that
                    // Coverage::at expects: row 0 lies at y = -top.
                    const int ax = x + got.left, ay = y - got.top;
                    if (got.gray[size_t(y) * got.width + x]) {
                        EXPECT_TRUE(near(ax, ay, [&](int u, int v) { return want.at(u, v) > 0; }))
                            << "ink at " << ax << "," << ay;
                    }
                }
            for (int y = 0; y < want.rows; ++y)
                for (int x = 0; x < want.width; ++x) {
                    const int ax = x + want.left, ay = y - want.top;
                    // The two directions use different thresholds. Strike ink may sit beside the
                    // faintest source coverage, but the strike must have ink only near pixels more
                    // than half covered, since a lightly touched edge pixel may rightly be left
                    // blank.
                    if (want.gray[size_t(y) * want.width + x] > 128) {
                        EXPECT_TRUE(near(ax, ay, [&](int u, int v) { return got.at(u, v) > 0; }))
                            << "no ink near " << ax << "," << ay;
                    }
                }
            ASSERT_EQ(GH_Load_Char(pfr->face, c.code, GH_LOAD_NO_BITMAP), 0);
            EXPECT_EQ(pfr->face->glyph->format, GH_GLYPH_FORMAT_OUTLINE);
        }
    }
}

std::string pair_name(const testing::TestParamInfo<FontPair>& info) {
    // Named after the PFR file because test names within a suite must be unique, and the TrueType
    // name occurs in two of the pairs.
    return glyphane_test::font_test_name(info.param.pfr);
}

INSTANTIATE_TEST_SUITE_P(Fonts, PfrFileTest,
                         testing::Values(FontPair{"totosm.pfr", "totosm.ttf", false},
                                         FontPair{"totosm_bmp.pfr", "totosm.ttf", true},
                                         FontPair{"totofu.pfr", "totofu.ttf", false},
                                         FontPair{"totofu_bmp.pfr", "totofu.ttf", true}),
                         pair_name);
INSTANTIATE_TEST_SUITE_P(Fonts, PfrStrikeFileTest,
                         testing::Values(FontPair{"totosm_bmp.pfr", "totosm.ttf", true},
                                         FontPair{"totofu_bmp.pfr", "totofu.ttf", true}),
                         pair_name);

// ---- Built records

PfrWriter square_font() {
    PfrWriter w;
    const std::vector<uint8_t> square =
        PfrProgram().move(0, 0).line(100, 0).line(100, 100).line(0, 100).end();
    // The entries are code, advance and program. Glyph indices start at 1, so codes 65, 66 and 67
    // are glyphs 1, 2 and 3, and a character that a test appends becomes glyph 4.
    w.chars = {{65, 500, square}, {66, 600, square}, {67, 700, square}};
    return w;
}

// Takes the first byte of each row, which covers the whole row only for mono bitmaps at most 8
// pixels wide. The tests that call it keep to that width.
std::vector<uint8_t> rows_of(GH_GlyphSlot slot) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < uint32_t(slot->bitmap.rows); ++y)
        out.push_back(slot->bitmap.buffer[ptrdiff_t(y) * slot->bitmap.pitch]);
    return out;
}

struct OpenFace {
    Library lib;
    Face face;
    explicit OpenFace(const PfrWriter& w, int32_t index = 0) : face(lib, w.build(), index) {}
};

TEST(PfrFaceTest, HeaderChecksRefuseOtherFiles) {
    struct Case {
        const char* what;
        uint32_t version, signature2, header_size;
    } cases[] = {
        {"version 5", 5, 0x0D0A, 58},
        {"short header", 4, 0x0D0A, 57},
        {"second signature", 4, 0x0A0D, 58},
    };
    // Every row departs from version 4, second signature 0x0D0A and header size 58 in a single
    // field, so a refusal can be traced to that field.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PfrWriter w = square_font();
        w.version = c.version;
        w.signature2 = c.signature2;
        w.header_size = c.header_size;
        OpenFace f(w);
        EXPECT_EQ(f.face.error, GH_Err_Unknown_File_Format);
    }
}

TEST(PfrFaceTest, ShortFilesAreNotPfrFiles) {
    // Shorter than a header: refused as an unknown format (not with a stream error, which
    // would end the probe), so the drivers after this one are still asked.
    Library lib;
    const uint8_t bytes[] = {'P', 'F', 'R', '0', 0, 4};
    GH_Open_Args args{};
    args.flags = GH_OPEN_MEMORY | GH_OPEN_DRIVER;
    args.memory_base = bytes;
    args.memory_size = sizeof bytes;
    // Naming the driver directs the open to it alone, so the error checked below is this driver's
    // own answer and not the outcome of asking several.
    args.driver = GH_Get_Module(lib.lib, "pfr");
    ASSERT_NE(args.driver, nullptr);
    GH_Face face = nullptr;
    EXPECT_EQ(GH_Open_Face(lib.lib, &args, 0, &face), GH_Err_Unknown_File_Format);
}

TEST(PfrFaceTest, LogicalFontCountAndIndex) {
    PfrWriter w = square_font();
    w.num_log_fonts = 3;
    // Index -1 asks for the number of faces. With three logical fonts the valid indices are 0 to
    // 2, so 2 opens and 3 is refused.
    OpenFace probe(w, -1);
    ASSERT_EQ(probe.face.error, 0);
    EXPECT_EQ(probe.face.face->num_faces, 3);
    OpenFace last(w, 2);
    EXPECT_EQ(last.face.error, 0);
    OpenFace beyond(w, 3);
    EXPECT_EQ(beyond.face.error, GH_Err_Invalid_Argument);
}

TEST(PfrFaceTest, FaceFieldsFromThePhysicalFont) {
    PfrWriter w = square_font();
    w.outline_resolution = 1000;
    w.bbox[1] = -200;
    w.bbox[3] = 900;
    w.font_id = "SquareId";
    w.family = {'S', 'q', 0x80};  // not printable ASCII: the font id names the family
    OpenFace f(w);
    ASSERT_EQ(f.face.error, 0);
    GH_Face face = f.face.face;
    // The expected values follow from the resolution of 1000: the height is 1.2 times it, which
    // exceeds the box's span of 900 + 200, the underline sits a tenth below the baseline, and its
    // thickness is a thirtieth, cut to 33.
    EXPECT_EQ(face->height, 1200);
    EXPECT_EQ(face->underline_position, -100);
    EXPECT_EQ(face->underline_thickness, 33);
    EXPECT_EQ(face->ascender, 900);
    EXPECT_EQ(face->descender, -200);
    EXPECT_EQ(face->max_advance_width, 700);
    // Three characters and glyph 0.
    EXPECT_EQ(face->num_glyphs, 4);
    EXPECT_STREQ(face->family_name, "SquareId");
    EXPECT_EQ(face->style_name, nullptr);
    EXPECT_FALSE(face->face_flags & GH_FACE_FLAG_KERNING);

    // A zero byte after printable characters does not disqualify the name, so the family wins over
    // the font id this time.
    w.family = {'S', 'q', 0};
    OpenFace named(w);
    ASSERT_EQ(named.face.error, 0);
    EXPECT_STREQ(named.face.face->family_name, "Sq");
}

TEST(PfrFaceTest, CharmapNeedsAscendingCodes) {
    PfrWriter w = square_font();
    w.chars.resize(2);
    // With the third character dropped, the two codes are now equal. Codes must rise strictly, so
    // a duplicate is enough to refuse the face when it is opened.
    w.chars[1].code = 65;
    OpenFace twice(w);
    EXPECT_EQ(twice.face.error, GH_Err_Invalid_Table);

    w.chars[1].code = 66;
    OpenFace f(w);
    ASSERT_EQ(f.face.error, 0);
    GH_Face face = f.face.face;
    EXPECT_EQ(GH_Get_Char_Index(face, 65), 1u);
    EXPECT_EQ(GH_Get_Char_Index(face, 66), 2u);
    EXPECT_EQ(GH_Get_Char_Index(face, 67), 0u);
    uint32_t gindex = 0;
    EXPECT_EQ(GH_Get_Next_Char(face, 0, &gindex), 65u);
    EXPECT_EQ(gindex, 1u);
    EXPECT_EQ(GH_Get_Next_Char(face, 66, &gindex), 0u);
    EXPECT_EQ(gindex, 0u);
}

TEST(PfrFaceTest, BitmapOnlyFontsNeedStrikes) {
    PfrWriter w;
    // An empty program gives the font no outline, so a strike is the only thing that could make
    // the face usable.
    w.chars = {{65, 500, {}}};
    OpenFace none(w);
    EXPECT_EQ(none.face.error, GH_Err_Invalid_File_Format);
    // Position (0, 0), an 8 x 1 nibble-run image.
    w.strikes = {{12, 12, {{65, {0x04 | 0x40, 0x00, 0x81, 0x35}}}}};
    OpenFace strike(w);
    ASSERT_EQ(strike.face.error, 0);
    GH_Face face = strike.face.face;
    EXPECT_EQ(face->face_flags & (GH_FACE_FLAG_SCALABLE | GH_FACE_FLAG_FIXED_SIZES),
              GH_FACE_FLAG_FIXED_SIZES);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 12), 0);
    ASSERT_EQ(GH_Load_Glyph(face, 1, 0), 0);
    ASSERT_EQ(face->glyph->format, GH_GLYPH_FORMAT_BITMAP);
    // The run byte 0x35 means three clear pixels and then five set ones: 00011111, or 0x1F.
    EXPECT_EQ(rows_of(face->glyph), std::vector<uint8_t>{0x1F});
}

TEST(PfrKerningTest, AdjustmentsInOutlineAndMetricsUnits) {
    PfrWriter w = square_font();
    // The base is added to each pair's own adjustment: -60 + 10 = -50 for glyphs 1 and 2, and -60
    // - 5 = -65 for glyphs 2 and 3.
    w.kern_base = -60;
    w.kerning = {{65, 66, 10}, {66, 67, -5}};
    OpenFace f(w);
    ASSERT_EQ(f.face.error, 0);
    GH_Face face = f.face.face;
    EXPECT_TRUE(face->face_flags & GH_FACE_FLAG_KERNING);
    GH_Vector k;
    ASSERT_EQ(GH_Get_Kerning(face, 1, 2, GH_KERNING_UNSCALED, &k), 0);
    EXPECT_EQ(k.x, -102);  // -50 * 2048 / 1000
    EXPECT_EQ(k.y, 0);
    ASSERT_EQ(GH_Get_PFR_Kerning(face, 1, 2, &k), 0);
    EXPECT_EQ(k.x, -50);
    ASSERT_EQ(GH_Get_PFR_Kerning(face, 2, 3, &k), 0);
    EXPECT_EQ(k.x, -65);
    // Pairs are ordered, so the reverse of a listed pair has no kerning, and the base alone is not
    // applied. A glyph index beyond the font also succeeds with zero.
    ASSERT_EQ(GH_Get_PFR_Kerning(face, 2, 1, &k), 0);
    EXPECT_EQ(k.x, 0);
    ASSERT_EQ(GH_Get_PFR_Kerning(face, 1, 9, &k), 0);
    EXPECT_EQ(k.x, 0);
}

TEST(PfrMetricsTest, ServiceAnswers) {
    OpenFace f(square_font());
    ASSERT_EQ(f.face.error, 0);
    GH_Face face = f.face.face;
    uint32_t ores = 0, mres = 0;
    GH_Fixed xs = 0, ys = 0;
    ASSERT_EQ(GH_Get_PFR_Metrics(face, &ores, &mres, &xs, &ys), 0);
    EXPECT_EQ(ores, 2048u);
    EXPECT_EQ(mres, 1000u);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 10), 0);
    ASSERT_EQ(GH_Get_PFR_Metrics(face, nullptr, nullptr, &xs, &ys), 0);
    // Ten pixels are 640 in 64ths, spread over 1000 metrics units. As a 16.16 factor that is 0.64
    // * 65536, about 41943.
    EXPECT_EQ(xs, GH_DivFix(640, 1000));
    // Starts at a non-zero value to show that a refused call still resets the output. Glyph 0 is
    // refused here, although GH_Load_Glyph accepts it.
    int32_t adv = 7;
    EXPECT_EQ(GH_Get_PFR_Advance(face, 0, &adv), GH_Err_Invalid_Argument);
    EXPECT_EQ(adv, 0);
    EXPECT_EQ(GH_Get_PFR_Advance(face, 4, &adv), GH_Err_Invalid_Argument);
    ASSERT_EQ(GH_Get_PFR_Advance(face, 3, &adv), 0);
    EXPECT_EQ(adv, 700);
    EXPECT_STREQ(GH_Get_X11_Font_Format(face), "PFR");
}

TEST(PfrGlyphTest, SimpleProgramsAndTheirMetrics) {
    PfrWriter w = square_font();
    // A closing point equal to the first is dropped, in every contour.
    w.chars.push_back({68, 500,
                       PfrProgram()
                           .move(0, 0)
                           .line(10, 0)
                           .line(10, 10)
                           .line(0, 0)
                           .move(20, 0)
                           .line(30, 0)
                           .line(30, 10)
                           .line(20, 0)
                           .end()});
    OpenFace f(w);
    ASSERT_EQ(f.face.error, 0);
    GH_Face face = f.face.face;
    ASSERT_EQ(GH_Load_Glyph(face, 4, GH_LOAD_NO_SCALE), 0);
    const GH_Outline& o = face->glyph->outline;
    // Each contour was written with four points and keeps three, so the contours end at points 2
    // and 5.
    ASSERT_EQ(o.n_contours, 2);
    EXPECT_EQ(o.contours[0], 2);
    EXPECT_EQ(o.contours[1], 5);
    EXPECT_EQ(o.n_points, 6);

    // Glyph 0 loads the first record; metrics come from the box and the advance.
    ASSERT_EQ(GH_Load_Glyph(face, 0, GH_LOAD_NO_SCALE | GH_LOAD_LINEAR_DESIGN), 0);
    const GH_Glyph_Metrics m = face->glyph->metrics;
    EXPECT_EQ(m.hori_bearing_y, 100);
    EXPECT_EQ(m.width, 100);
    EXPECT_EQ(m.hori_advance, 1024);  // 500 metrics units at 2048 / 1000
    EXPECT_EQ(face->glyph->linear_hori_advance, 1024);
    EXPECT_EQ(GH_Load_Glyph(face, 5, 0), GH_Err_Invalid_Argument);
}

TEST(PfrGlyphTest, BadProgramsFail) {
    // The controls become x[0..2] = 1, 2, 3 and y[0] = 4, stored as two-byte values. In the first
    // two cases the final instruction, 0x23 or 0x31, names x[3] or y[1], one past the end of its
    // array.
    auto with_controls = [](std::vector<uint8_t> ops) {
        // Three x controls and one y control: count byte 0x13, a mask of absolute values.
        std::vector<uint8_t> g = {0x04, 0x13, 0x0F, 0, 1, 0, 2, 0, 3, 0, 4};
        g.insert(g.end(), ops.begin(), ops.end());
        return g;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> gps;
    } cases[] = {
        {"x control beyond the count", with_controls({0x40, 0, 0, 0x23, 0})},
        {"y control beyond the count", with_controls({0x40, 0, 0, 0x31, 0})},
        {"line before a move", PfrProgram().line(1, 1).end()},
        {"missing end", PfrProgram().move(0, 0).line(1, 1).bytes},
        {"truncated point", {0, 0x55, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PfrWriter w = square_font();
        w.chars.push_back({68, 500, c.gps});
        OpenFace f(w);
        // Opening succeeds even with a malformed program; the error appears when that glyph is
        // loaded.
        ASSERT_EQ(f.face.error, 0);
        EXPECT_EQ(GH_Load_Glyph(f.face.face, 4, GH_LOAD_NO_SCALE), GH_Err_Invalid_Table);
    }
    // The control values themselves draw: index arguments into both arrays.
    PfrWriter w = square_font();
    // Move to (x[0], y[0]), horizontal line to x[2], line to (x[1], 0).
    w.chars.push_back({68, 500, with_controls({0x40, 0, 0, 0x22, 0x14, 1, 0, 0, 0})});
    OpenFace f(w);
    ASSERT_EQ(f.face.error, 0);
    ASSERT_EQ(GH_Load_Glyph(f.face.face, 4, GH_LOAD_NO_SCALE), 0);
    const GH_Outline& o = f.face.face->glyph->outline;
    ASSERT_EQ(o.n_points, 3);
    EXPECT_EQ(o.points[0].x, 1);
    EXPECT_EQ(o.points[0].y, 4);
    EXPECT_EQ(o.points[1].x, 3);
    EXPECT_EQ(o.points[1].y, 4);
    EXPECT_EQ(o.points[2].x, 2);
    EXPECT_EQ(o.points[2].y, 0);
}

std::vector<uint8_t> compound(std::vector<std::vector<uint8_t>> parts) {
    // The count shares this byte with the compound flag 0x80, so callers must pass no more than 63
    // parts.
    std::vector<uint8_t> g = {uint8_t(0x80 | parts.size())};
    for (const auto& p : parts) g.insert(g.end(), p.begin(), p.end());
    return g;
}

TEST(PfrGlyphTest, CompoundsPlaceTheirComponents) {
    PfrWriter w = square_font();
    const uint32_t square_size = uint32_t(w.chars[0].gps.size());
    // Two squares: one moved by (200, -8), one scaled by 0.5 in x.
    w.chars.push_back({68, 500,
                       compound({{0x01 | 0x08, 0, 200, 0xF8, uint8_t(square_size), 0, 0},
                                 {0x10, 0x08, 0x00, uint8_t(square_size), 0, 0}})});
    OpenFace f(w);
    ASSERT_EQ(f.face.error, 0);
    ASSERT_EQ(GH_Load_Glyph(f.face.face, 4, GH_LOAD_NO_SCALE), 0);
    const GH_Outline& o = f.face.face->glyph->outline;
    ASSERT_EQ(o.n_contours, 2);
    ASSERT_EQ(o.n_points, 8);
    // Point 2 is the first square's corner (100, 100) moved by (200, -8). Point 6 is the same
    // corner of the second square, where the factor 0x0800, one half, takes x from 100 to 50 and
    // leaves y alone.
    EXPECT_EQ(o.points[2].x, 300);
    EXPECT_EQ(o.points[2].y, 92);
    EXPECT_EQ(o.points[6].x, 50);
    EXPECT_EQ(o.points[6].y, 100);
}

TEST(PfrGlyphTest, SelfReferenceStopsAtTheComponentBound) {
    PfrWriter w = square_font();
    // A compound of one component: itself (its offset follows the three squares).
    const uint32_t offset = uint32_t(w.chars[0].gps.size() * 3);
    // The size 5 is this compound's own length: the count byte and the four bytes of its one part.
    // Loading it leads back to the same record until the bound ends it with an error.
    w.chars.push_back({68, 500, compound({{0x00, 5, uint8_t(offset >> 8), uint8_t(offset)}})});
    OpenFace f(w);
    ASSERT_EQ(f.face.error, 0);
    EXPECT_EQ(GH_Load_Glyph(f.face.face, 4, 0), GH_Err_Invalid_Table);
    // The slot stays usable.
    EXPECT_EQ(GH_Load_Glyph(f.face.face, 1, 0), 0);

    // The most one level holds: 63 components (flags 0xBF, bit 3 among the count bits).
    std::vector<std::vector<uint8_t>> parts(63, std::vector<uint8_t>{0x00, 22, 0, 0});
    PfrWriter ok = square_font();
    // All the parts name the 22 bytes at offset 0, the first square's program. That literal has to
    // follow if the square in square_font changes.
    ok.chars.push_back({68, 500, compound(parts)});
    OpenFace g(ok);
    ASSERT_EQ(g.face.error, 0);
    ASSERT_EQ(GH_Load_Glyph(g.face.face, 4, GH_LOAD_NO_SCALE), 0);
    EXPECT_EQ(g.face.face->glyph->outline.n_contours, 63);
}

// A strike of 12 pixels whose one bitmap is given.
PfrWriter strike_font(std::vector<uint8_t> bitmap, uint8_t color_flags = 0) {
    PfrWriter w = square_font();
    w.color_flags = color_flags;
    // The strike covers code 65 alone, so glyph 1 has both a bitmap and an outline while glyphs 2
    // and 3 have just outlines.
    w.strikes = {{12, 12, {{65, std::move(bitmap)}}}};
    return w;
}

TEST(PfrBitmapTest, ImageFormatsAndRowOrder) {
    // Flags: position as two i8 (1), size as two u8 (2 << 2), default advance; format << 6.
    auto header = [](uint32_t format, uint8_t w, uint8_t h) {
        return std::vector<uint8_t>{uint8_t(1 | 8 | format << 6), 1, 0xFE, w, h};
    };
    // Runs alternate clear and set, beginning with clear. Nibbles 4, 2 give four clear pixels and
    // two set, and the set colour then fills the remaining ten: 0x0F, 0xFF. Bytes 2, 3, 0, 1 give
    // two clear, three set, none clear and one set, so 0x3C; pixels past the last byte run stay
    // clear.
    struct Case {
        const char* what;
        uint32_t format;
        std::vector<uint8_t> data;
        uint8_t color_flags;
        std::vector<uint8_t> rows;  // top row first
    } cases[] = {
        {"packed bits, bottom row first", 0, {0xA0, 0x50}, 0, {0x50, 0xA0}},
        {"packed bits, top row first", 0, {0xA0, 0x50}, 2, {0xA0, 0x50}},
        {"nibble runs", 1, {0x35, 0x80}, 2, {0x1F, 0x00}},
        {"nibble runs, last colour continues", 1, {0x42}, 2, {0x0F, 0xFF}},
        {"byte runs with a colour switch", 2, {2, 3, 0, 1}, 2, {0x3C, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data = header(c.format, 8, 2);
        data.insert(data.end(), c.data.begin(), c.data.end());
        OpenFace f(strike_font(data, c.color_flags));
        ASSERT_EQ(f.face.error, 0);
        GH_Face face = f.face.face;
        ASSERT_EQ(GH_Set_Pixel_Sizes(face, 12, 12), 0);
        ASSERT_EQ(GH_Load_Glyph(face, 1, 0), 0);
        GH_GlyphSlot slot = face->glyph;
        ASSERT_EQ(slot->format, GH_GLYPH_FORMAT_BITMAP);
        EXPECT_EQ(slot->bitmap_left, 1);
        // The stored position gives the bottom edge, -2, and two rows above it put the top at 0.
        EXPECT_EQ(slot->bitmap_top, 0);
        EXPECT_EQ(slot->metrics.hori_bearing_y, 0);
        EXPECT_EQ(slot->metrics.hori_advance, 384);  // 500 metrics units at 12 px: 6 px
        EXPECT_EQ(rows_of(slot), c.rows);
    }
}

TEST(PfrBitmapTest, OutlinesWhereNoBitmapServes) {
    const std::vector<uint8_t> bitmap = {0x01 | 0x08 | 0x40, 1, 2, 8, 1, 0x35};
    struct Case {
        const char* what;
        PfrWriter font;
        uint32_t glyph, load_flags;
        int ppem;
    } cases[] = {
        {"no bitmap asked", strike_font(bitmap), 1, GH_LOAD_NO_BITMAP, 12},
        {"other size", strike_font(bitmap), 1, 0, 13},
        {"code missing from the strike", strike_font(bitmap), 3, 0, 12},
        {"image format 3", strike_font({0x01 | 0x08 | 0xC0, 1, 2, 8, 1, 0x35}), 1, 0, 12},
        {"short header", strike_font({0x01 | 0x08, 1}), 1, 0, 12},
        {"huge size on short data",
         strike_font({0x01 | 0x0C | 0x40, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x11}), 1, 0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenFace f(c.font);
        ASSERT_EQ(f.face.error, 0);
        GH_Face face = f.face.face;
        ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, uint32_t(c.ppem)), 0);
        // A bitmap that is absent or cannot be decoded is not an error for an ordinary load, which
        // falls back to the outline. The same glyph fails below once GH_LOAD_SBITS_ONLY rules that
        // fallback out.
        ASSERT_EQ(GH_Load_Glyph(face, c.glyph, c.load_flags), 0);
        EXPECT_EQ(face->glyph->format, GH_GLYPH_FORMAT_OUTLINE);
        // The first case is left out because its bitmap is valid at this size, so asking for
        // bitmaps only would succeed.
        if (!(c.load_flags & GH_LOAD_NO_BITMAP)) {
            EXPECT_EQ(GH_Load_Glyph(face, c.glyph, GH_LOAD_SBITS_ONLY), GH_Err_Invalid_Argument);
        }
    }
    // The unchanged bitmap loads at its own size, which shows that the failures above come from
    // what each case altered.
    OpenFace f(strike_font(bitmap));
    ASSERT_EQ(GH_Set_Pixel_Sizes(f.face.face, 0, 12), 0);
    ASSERT_EQ(GH_Load_Glyph(f.face.face, 1, GH_LOAD_SBITS_ONLY), 0);
    EXPECT_EQ(f.face.face->glyph->format, GH_GLYPH_FORMAT_BITMAP);
}

TEST(PfrBitmapTest, BitmapsBelowTheBaselineAreKept) {
    // Position (0, -3), 8 x 1 pixels of packed bits: an underscore.
    OpenFace f(strike_font({0x01 | 0x08, 0, 0xFD, 8, 1, 0xFF}));
    ASSERT_EQ(f.face.error, 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(f.face.face, 0, 12), 0);
    ASSERT_EQ(GH_Load_Glyph(f.face.face, 1, 0), 0);
    GH_GlyphSlot slot = f.face.face->glyph;
    ASSERT_EQ(slot->format, GH_GLYPH_FORMAT_BITMAP);
    // The bottom edge is at -3 and there is one row, so the top is at -2.
    EXPECT_EQ(slot->bitmap_top, -2);
    EXPECT_EQ(slot->metrics.hori_bearing_y, -2 * 64);
    EXPECT_EQ(rows_of(slot), std::vector<uint8_t>{0xFF});
}

TEST(PfrRenderTest, NewUserGetsABitmap) {
    Library lib;
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Face(lib.lib, glyphane_test::data_path("totosm.pfr").c_str(), 0, &face), 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 32), 0);
    ASSERT_EQ(GH_Load_Char(face, 'H', GH_LOAD_RENDER), 0);
    EXPECT_EQ(face->glyph->format, GH_GLYPH_FORMAT_BITMAP);
    EXPECT_GT(face->glyph->bitmap.rows, 20);
    EXPECT_GT(face->glyph->bitmap.width, 15);
    // This face was opened without the holder class, so it is released by hand, before lib is
    // destroyed at the end of the test.
    GH_Done_Face(face);
}

}  // namespace
