// CID-keyed Type 1 faces built by tests/support/cid_writer.py (python3-fonttools) from the
// charstrings of NimbusSans-Regular.t1, against the Type 1 driver on the source font: outlines,
// hinting per font dictionary, the services, and fonts edited to carry faults.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/ghmodules.h"
#include "glyphane_formats.h"
#include "postscript/cidtypes.h"
#include "suite/test_support.h"
#include "tests/support/counting_memory.h"
#include "tests/support/oracle.h"
#include "tests/support/ps_fonts.h"
#include "tests/support/t1_engine.h"

namespace {

using glyphane_test::CountingMemory;
using glyphane_test::outline_contours;

// Carries no CID of its own: the position in BuiltFonts::cids is the CID, so entries must stay in
// CID order from 0.
struct CidSource {
    std::string name;  // glyph name of the Type 1 source, "-" for the empty CID
    // Font dictionary number, 0 or 1; the hinting test uses it directly as an index into its two
    // source faces.
    int fd;
};

// The font files held in memory, all from one source, plus the table that leads from a CID back to
// its source glyph. binary and hex are the same font with the data section stored in two ways.
struct BuiltFonts {
    std::vector<uint8_t> binary;
    std::vector<uint8_t> hex;
    std::vector<uint8_t> type1;      // the source
    std::vector<uint8_t> type1_fd1;  // the source with font dictionary 1's Private
    std::vector<CidSource> cids;
};

// Runs the writer on the first call and hands out the same object afterwards. Tests share it, so
// one that needs altered bytes has to edit a copy.
const BuiltFonts& built() {
    static const BuiltFonts fonts = [] {
        BuiltFonts b;
        const std::string src = glyphane_test::urw_base35_dir() + "/NimbusSans-Regular.t1";
        suite::test::TempDir dir;
        // The form is both part of the output name and the writer's last argument; the empty
        // string selects the binary form.
        for (const char* form : {"", "hex"}) {
            const std::string out = dir.file(std::string("font") + form + ".cid");
            const std::string fd1 = dir.file("fd1.t1");
            const auto lines = glyphane_test::run_oracle("cid_writer.py",
                                                         src + " " + out + " " + fd1 + " " + form);
            (*form ? b.hex : b.binary) = suite::test::read_file(out);
            // Both runs write fd1.t1, so the second read simply replaces the first.
            b.type1_fd1 = suite::test::read_file(fd1);
            // The table is taken from the binary run alone; reading it again for the hex run would
            // append a second set of CIDs.
            if (*form) continue;
            for (const auto& line : lines) {
                std::istringstream ss(line);
                std::string what, name;
                int cid, fd;
                ss >> what;
                if (what != "cid") continue;
                ss >> cid >> name >> fd;
                // The parsed cid is not stored, so the writer has to print its cid lines in
                // ascending order without gaps for the vector index to match.
                b.cids.push_back({name, fd});
            }
        }
        b.type1 = suite::test::read_file(src);
        return b;
    }();
    return fonts;
}

// A library with the default modules over a counting memory, faces opened from bytes; checks
// that nothing stays allocated.
struct Engine {
    // Counts from before the library exists, so the figures include the set-up of the modules as
    // well as the faces.
    CountingMemory mem;
    GH_Library lib = nullptr;
    std::vector<GH_Face> faces;

    Engine() {
        EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0);
        GH_Add_Default_Modules(lib);
    }
    // The order matters: faces belong to the library and are closed first, and live_blocks() is
    // read last, when nothing should remain. This makes a leak check part of each test that uses
    // an Engine, including those where opening fails.
    ~Engine() {
        for (GH_Face f : faces) EXPECT_EQ(GH_Done_Face(f), 0);
        EXPECT_EQ(GH_Done_Library(lib), 0);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    // Records a face only when opening succeeded, so the destructor closes it exactly once and
    // callers never close it themselves. After an error there is nothing to close.
    GH_Error open(const std::vector<uint8_t>& data, GH_Face* face, int32_t index = 0) {
        *face = nullptr;
        const GH_Error error =
            GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), index, face);
        if (!error) faces.push_back(*face);
        return error;
    }
};

// The loaded glyph as text: advance, contours.
std::string glyph_text(GH_Face face, uint32_t index, uint32_t flags) {
    // A failure turns into text such as "error 6" instead of stopping the test, so it can be
    // compared like any other result; the incremental test relies on this for CID 3.
    const GH_Error error = GH_Load_Glyph(face, index, flags);
    if (error) return "error " + std::to_string(error);
    const GH_GlyphSlot slot = face->glyph;
    std::ostringstream ss;
    ss << slot->metrics.hori_advance << ' ' << slot->linear_hori_advance << ' '
       << slot->metrics.width << ' ' << slot->metrics.hori_bearing_x << ':';
    // Contours are flat runs of three numbers per point, with x first and y second. Printing them
    // all makes one string comparison cover point count, order and position.
    for (const auto& contour : outline_contours(slot->outline)) {
        ss << " |";
        for (int32_t v : contour) ss << ' ' << v;
    }
    return ss.str();
}

// The cast relies on CID_FaceRec beginning with the public face record, and is valid only for a
// face opened by the CID driver, not for the Type 1 faces used beside it.
const CID_FaceRec* cid_face(GH_Face face) {
    return reinterpret_cast<const CID_FaceRec*>(face);
}

// The parameter is true for the hex form and false for the binary one; both must give identical
// results.
class CidFontTest : public ::testing::TestWithParam<bool> {};

TEST_P(CidFontTest, EveryCidIsItsSourceGlyph) {
    const BuiltFonts& b = built();
    // Stops before an empty or short table could let the loops below pass without comparing
    // anything.
    ASSERT_GT(b.cids.size(), 800u) << glyphane_test::missing_fonts(glyphane_test::urw_base35_dir());
    Engine e;
    GH_Face face, type1;
    ASSERT_EQ(e.open(GetParam() ? b.hex : b.binary, &face), 0);
    ASSERT_EQ(e.open(b.type1, &type1), 0);

    EXPECT_STREQ(GH_Get_X11_Font_Format(face), "CID Type 1");
    EXPECT_STREQ(GH_Get_Postscript_Name(face), "NimbusSans-CID");
    EXPECT_STREQ(face->family_name, "Nimbus Sans");
    EXPECT_STREQ(face->style_name, "Regular");
    EXPECT_EQ(face->num_glyphs, static_cast<int32_t>(b.cids.size()));
    EXPECT_EQ(face->num_charmaps, 0);
    // Compared as a whole rather than bit by bit, so an unexpected extra flag fails too.
    EXPECT_EQ(face->face_flags,
              GH_FACE_FLAG_SCALABLE | GH_FACE_FLAG_HORIZONTAL | GH_FACE_FLAG_HINTER);
    EXPECT_EQ(face->units_per_EM, 1000);
    EXPECT_EQ(face->bbox.x_min, type1->bbox.x_min);
    EXPECT_EQ(face->bbox.y_max, type1->bbox.y_max);
    EXPECT_EQ(face->underline_position, type1->underline_position);

    const char* registry = nullptr;
    const char* ordering = nullptr;
    // Starts at -1 because the expected supplement is 0: a call that left it untouched would
    // otherwise go unnoticed.
    int32_t supplement = -1;
    ASSERT_EQ(GH_Get_CID_Registry_Ordering_Supplement(face, &registry, &ordering, &supplement), 0);
    EXPECT_STREQ(registry, "Adobe");
    EXPECT_STREQ(ordering, "Identity");
    EXPECT_EQ(supplement, 0);
    uint8_t is_cid = 0;
    EXPECT_EQ(GH_Get_CID_Is_Internally_CID_Keyed(face, &is_cid), 0);
    EXPECT_EQ(is_cid, 1);
    uint32_t cid = 0;
    // Glyph indices and CIDs coincide in this font, which is why the loops below pass a CID
    // straight to GH_Load_Glyph.
    EXPECT_EQ(GH_Get_CID_From_Glyph_Index(face, 77, &cid), 0);
    EXPECT_EQ(cid, 77u);
    PS_FontInfoRec info;
    ASSERT_EQ(GH_Get_PS_Font_Info(face, &info), 0);
    EXPECT_STREQ(info.full_name, "Nimbus Sans");

    // Unscaled, and at 20 pixels without hinting.
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 20), 0);
    // Both faces need the same size for the NO_HINTING comparison; the NO_SCALE loads stay in font
    // units.
    ASSERT_EQ(GH_Set_Pixel_Sizes(type1, 0, 20), 0);
    for (uint32_t c = 0; c < b.cids.size(); ++c) {
        const CidSource& src = b.cids[c];
        // A CID without a charstring is not an error: it loads as a glyph with no points and no
        // advance.
        if (src.name == "-") {
            ASSERT_EQ(GH_Load_Glyph(face, c, GH_LOAD_NO_SCALE), 0);
            EXPECT_EQ(face->glyph->outline.n_points, 0);
            EXPECT_EQ(face->glyph->metrics.hori_advance, 0);
            continue;
        }
        const uint32_t g = GH_Get_Name_Index(type1, src.name.c_str());
        // Index 0 is the answer both for .notdef and for a name that is not found, so it is
        // accepted for .notdef alone. Otherwise a misspelt name would be compared with the wrong
        // glyph.
        ASSERT_TRUE(g != 0 || src.name == ".notdef") << src.name;
        for (uint32_t flags : {uint32_t{GH_LOAD_NO_SCALE}, uint32_t{GH_LOAD_NO_HINTING}}) {
            const std::string want = glyph_text(type1, g, flags);
            ASSERT_EQ(glyph_text(face, c, flags), want) << "CID " << c << " " << src.name;
        }
    }
    // The CIDs run from 0 to size - 1, so this is the first index out of range.
    EXPECT_EQ(GH_Load_Glyph(face, static_cast<uint32_t>(b.cids.size()), GH_LOAD_NO_SCALE),
              GH_Err_Invalid_Argument);
}

// Works in two stages: the parsed Private values are compared with those of the matching Type 1
// font, then the hinted glyphs are. The first stage tells a parsing error from a hinting one.
TEST_P(CidFontTest, EachFontDictionaryHintsWithItsOwnPrivate) {
    const BuiltFonts& b = built();
    ASSERT_GT(b.cids.size(), 800u);
    Engine e;
    GH_Face face, type1, type1_fd1;
    ASSERT_EQ(e.open(GetParam() ? b.hex : b.binary, &face), 0);
    ASSERT_EQ(e.open(b.type1, &type1), 0);
    ASSERT_EQ(e.open(b.type1_fd1, &type1_fd1), 0);

    // The Private dictionaries as read: each font dictionary's zones and widths are those of
    // the Type 1 font that carries them.
    const GH_Face sources[2] = {type1, type1_fd1};
    // Must be an ASSERT, since the loop below indexes font_dicts with 0 and 1.
    ASSERT_EQ(cid_face(face)->cid.num_dicts, 2);
    for (int fd = 0; fd < 2; ++fd) {
        const PS_PrivateRec& got = cid_face(face)->cid.font_dicts[fd].private_dict;
        PS_PrivateRec want;
        ASSERT_EQ(GH_Get_PS_Font_Private(sources[fd], &want), 0);
        EXPECT_EQ(got.num_blue_values, want.num_blue_values) << fd;
        // Compares the full array, not just the first num_blue_values entries, so both drivers
        // must also leave the unused entries alike.
        EXPECT_EQ(std::memcmp(got.blue_values, want.blue_values, sizeof got.blue_values), 0);
        EXPECT_EQ(got.standard_width[0], want.standard_width[0]);
        EXPECT_EQ(got.standard_height[0], want.standard_height[0]);
        EXPECT_EQ(got.num_snap_widths, want.num_snap_widths);
        EXPECT_EQ(std::memcmp(got.snap_heights, want.snap_heights, sizeof got.snap_heights), 0);
        EXPECT_EQ(got.blue_scale, want.blue_scale);
        EXPECT_EQ(got.blue_shift, want.blue_shift);
        EXPECT_EQ(got.blue_fuzz, want.blue_fuzz);
        // Checked against constants, not the source fonts: the two dictionaries differ here on
        // purpose, so glyphs of both kinds of charstring storage are loaded below.
        EXPECT_EQ(got.lenIV, fd == 0 ? 4 : -1);
    }

    // Guards the test itself. If both dictionaries hinted alike, a driver that applied dictionary
    // 0 to all glyphs would pass the comparisons. A glyph can count up to six times, for three
    // sizes in two modes.
    int fd1_differs = 0;
    for (uint32_t ppem : {11u, 16u, 23u}) {
        for (GH_Face f : {face, type1, type1_fd1}) ASSERT_EQ(GH_Set_Pixel_Sizes(f, 0, ppem), 0);
        for (uint32_t flags : {uint32_t{GH_LOAD_DEFAULT}, uint32_t{GH_LOAD_TARGET_MONO}}) {
            for (uint32_t c = 0; c < b.cids.size(); ++c) {
                const CidSource& src = b.cids[c];
                if (src.name == "-") continue;
                const GH_Face source = sources[src.fd];
                const uint32_t g = GH_Get_Name_Index(source, src.name.c_str());
                const std::string want = glyph_text(source, g, flags);
                ASSERT_EQ(glyph_text(face, c, flags), want)
                    << "CID " << c << " " << src.name << " at " << ppem;
                // Looks up the dictionary 1 glyph in the plain source by the index found in
                // type1_fd1, which works because both fonts share one glyph order.
                if (src.fd == 1 && glyph_text(type1, g, flags) != want) ++fd1_differs;
            }
        }
    }
    // The two Private dictionaries hint many glyphs differently.
    EXPECT_GT(fd1_differs, 100);
}

INSTANTIATE_TEST_SUITE_P(DataForms, CidFontTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hex" : "Binary"; });

// The font with the first occurrence of from replaced by to.
std::vector<uint8_t> edited(const std::vector<uint8_t>& font, const std::string& from,
                            const std::string& to) {
    const std::string text(font.begin(), font.end());
    const size_t at = text.find(from);
    // Records a failure without ending the caller, so the font is then returned unchanged rather
    // than spliced at npos. A test whose pattern no longer matches the writer's output fails here
    // by name.
    EXPECT_NE(at, std::string::npos) << from;
    if (at == std::string::npos) return font;
    std::string out = text.substr(0, at) + to + text.substr(at + from.size());
    return {out.begin(), out.end()};
}

// The 10 is the nine letters of StartData plus the single separator after it. If the word begins
// at offset 500, the data begins at 510. The first occurrence counts, so this suits the writer's
// own fonts but not one with the word in an earlier comment.
size_t data_start(const std::vector<uint8_t>& font) {
    const std::string text(font.begin(), font.end());
    return text.find("StartData") + 10;
}

// The bytes of the data section (the binary form ends with the writer's three trailer lines).
size_t data_size(const BuiltFonts& b) {
    // Gives the count of binary bytes, which is the declared length in the hex form too, although
    // the digits there take twice the room. The trailer subtracted is 31 bytes long.
    return b.binary.size() - data_start(b.binary) -
           std::strlen("\n%%EndData\n%%EndResource\n%%EOF\n");
}

TEST(CidFontFaults, EditedFontsOpenOrFailAsTheyShould) {
    const BuiltFonts& b = built();
    ASSERT_GT(b.cids.size(), 800u);
    const std::string matrix = "/FontMatrix [0.001 0 0 0.001 0 0]";
    // Spans two lines so that the search passes over the dictionary with SDBytes 2 and reaches the
    // SubrCount of the one with 4-byte entries.
    const std::string fd1_subrs = "/SDBytes 4 def\n/SubrCount 5 def";
    const std::string hex_length = "(Hex) " + std::to_string(data_size(b));
    // One textual edit and the result of opening the edited font; hex picks the form to edit, and
    // an error of 0 means the font must still open.
    struct Case {
        const char* what;
        bool hex;
        std::string from, to;
        GH_Error error;
    };
    const Case cases[] = {
        {"zero scale", false, matrix, "/FontMatrix [0.001 0 0 0 0 0]", GH_Err_Invalid_File_Format},
        {"units per EM beyond 16 bits", false, matrix, "/FontMatrix [0.00001 0 0 0.00001 0 0]",
         GH_Err_Invalid_File_Format},
        {"SDBytes 5", false, "/SDBytes 2 def", "/SDBytes 5 def", GH_Err_Invalid_File_Format},
        {"FDBytes 5", false, "/FDBytes 1 def", "/FDBytes 5 def", GH_Err_Invalid_File_Format},
        {"GDBytes 5", false, "/GDBytes 3 def", "/GDBytes 5 def", GH_Err_Invalid_File_Format},
        {"SubrCount -1", false, fd1_subrs, "/SDBytes 4 def\n/SubrCount -1 def",
         GH_Err_Syntax_Error},
        // 2^30 entries of 4 bytes: a 32-bit map size would wrap to 0.
        {"map beyond the data", false, fd1_subrs, "/SDBytes 4 def\n/SubrCount 1073741823 def",
         GH_Err_Syntax_Error},
        {"negative FDArray", false, "/FDArray 2 array", "/FDArray -1 array",
         GH_Err_Invalid_File_Format},
        {"FDArray beyond the text", false, "/FDArray 2 array", "/FDArray 100000000 array",
         GH_Err_Invalid_File_Format},
        {"Private keyword before the first font dictionary", false, "/FDArray 2 array",
         "/BlueValues [0 0] def\n/FDArray 2 array", GH_Err_Syntax_Error},
        {"StartData in a comment", false, "/CIDInit", "% no StartData here\n/CIDInit", 0},
        {"not a digit", true, "StartData\n", "StartData\nG", GH_Err_Syntax_Error},
        {"hex length beyond the file", true, hex_length, "(Hex) 4000000000", GH_Err_Syntax_Error},
    };
    for (const Case& c : cases) {
        // A fresh engine per case keeps the largest allocation from carrying over to the next
        // font.
        Engine e;
        const std::vector<uint8_t>& base = c.hex ? b.hex : b.binary;
        std::vector<uint8_t> font = edited(base, c.from, c.to);
        GH_Face face;
        EXPECT_EQ(e.open(font, &face), c.error) << c.what;
        // Nothing is allocated for what the file cannot hold.
        EXPECT_LT(e.mem.largest, 2 * font.size()) << c.what;
        if (!c.error) {
            // Reached by the comment case: the full glyph count shows that the StartData inside
            // the comment was not taken for the start of the data.
            EXPECT_EQ(face->num_glyphs, static_cast<int32_t>(b.cids.size())) << c.what;
        }
    }

    // Hex data that ends before the declared length: room for the bytes, not for their digits.
    Engine e;
    GH_Face face;
    // With 1000 data bytes the hex form needs 2000 digits and this leaves 1500 characters. That
    // exceeds the declared 1000, so comparing the length with the bytes left finds nothing wrong,
    // yet at most 750 bytes can be decoded. The error has to come from decoding.
    const size_t cut = data_start(b.hex) + data_size(b) * 3 / 2;
    std::vector<uint8_t> short_hex(b.hex.begin(), b.hex.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_EQ(e.open(short_hex, &face), GH_Err_Syntax_Error);
    EXPECT_EQ(e.open(b.binary, &face, 1), GH_Err_Invalid_Argument);
    // Index 1 is refused because the file holds a single face, while -1 opens and reports the
    // number of faces.
    ASSERT_EQ(e.open(b.binary, &face, -1), 0);
    EXPECT_EQ(face->num_faces, 1);
    // Longer than the 128 bytes the container fallbacks read after the drivers.
    const std::string head =
        "%!PS-Adobe-3.0 Resource-CIDFont\n%" + std::string(120, '-') + "\n/CIDFontName /T def\n";
    // The same header gives two different errors: with /sfnts no driver takes the font and the
    // format is unknown, while without it the font is accepted as CID-keyed and then found invalid
    // for want of data.
    const std::string sfnts = head + "/sfnts [<00010000>] def\n";
    const std::vector<uint8_t> sfnts_font(sfnts.begin(), sfnts.end());
    EXPECT_EQ(e.open(sfnts_font, &face), GH_Err_Unknown_File_Format);
    const std::vector<uint8_t> no_data(head.begin(), head.end());
    EXPECT_EQ(e.open(no_data, &face), GH_Err_Invalid_File_Format);
}

TEST(CidFontFaults, FlippedMatrixKeepsItsSign) {
    const BuiltFonts& b = built();
    ASSERT_GT(b.cids.size(), 800u);
    Engine e;
    GH_Face face, type1;
    const std::vector<uint8_t> font =
        edited(b.binary, "/FontMatrix [0.001 0 0 0.001 0 0]", "/FontMatrix [0.001 0 0 -0.001 0 0]");
    ASSERT_EQ(e.open(font, &face), 0);
    ASSERT_EQ(e.open(b.type1, &type1), 0);
    // The scale of 0.001 goes into units_per_EM, leaving -0.001 * 1000 = -1.0, which is -0x10000
    // in 16.16 fixed point. The sign stays in the matrix, so units_per_EM remains positive.
    EXPECT_EQ(cid_face(face)->cid.font_dicts[0].font_matrix.yy, -0x10000);
    EXPECT_EQ(face->units_per_EM, 1000);
    // CID 2 uses font dictionary 0, CID 1 the other one.
    ASSERT_EQ(b.cids[2].fd, 0);
    const uint32_t g2 = GH_Get_Name_Index(type1, b.cids[2].name.c_str());
    ASSERT_EQ(GH_Load_Glyph(type1, g2, GH_LOAD_NO_SCALE), 0);
    auto want = outline_contours(type1->glyph->outline);
    // Without points the comparison below would hold whatever the matrix did.
    ASSERT_FALSE(want.empty());
    // Negates y, at positions 1, 4, 7 and so on of the triples; x and the third value stay as they
    // are.
    for (auto& contour : want)
        for (size_t i = 1; i < contour.size(); i += 3) contour[i] = -contour[i];
    ASSERT_EQ(GH_Load_Glyph(face, 2, GH_LOAD_NO_SCALE), 0);
    EXPECT_EQ(outline_contours(face->glyph->outline), want);
    const uint32_t g1 = GH_Get_Name_Index(type1, b.cids[1].name.c_str());
    // The edit replaced the first FontMatrix alone, so a glyph of dictionary 1 must come out
    // unflipped, metrics included.
    EXPECT_EQ(glyph_text(face, 1, GH_LOAD_NO_SCALE), glyph_text(type1, g1, GH_LOAD_NO_SCALE));
}

// CIDMap entries edited in the binary data: FDBytes 1, GDBytes 3.
TEST(CidFontFaults, BadCidMapEntriesFailTheirGlyphOnly) {
    const BuiltFonts& b = built();
    ASSERT_GT(b.cids.size(), 800u);
    const size_t map = data_start(b.binary);
    // An entry is 4 bytes, one for the font dictionary and three for the offset, so CID 2 begins
    // at byte 8 of the map and its offset at byte 9, high byte first.
    const uint8_t* cid2 = b.binary.data() + map + 4 * 2 + 1;
    const uint32_t cid2_offset = (uint32_t{cid2[0]} << 16) | (uint32_t{cid2[1]} << 8) | cid2[2];
    struct Case {
        const char* what;
        uint32_t cid;  // the glyph that fails
        // Differs from cid where the length is at stake: a charstring ends where the next entry's
        // offset begins, so entry 3 sets the end of CID 2. Writing cid2_offset + 2 there leaves 2
        // bytes, fewer than the 4 that lenIV asks for in dictionary 0.
        int entry;     // the CIDMap entry edited
        bool fd;       // its font dictionary number, else its offset
        uint32_t value;
        GH_Error error;
    };
    const Case cases[] = {
        {"next offset below its own", 2, 3, false, 0, GH_Err_Invalid_Offset},
        {"shorter than lenIV", 2, 3, false, cid2_offset + 2, GH_Err_Invalid_File_Format},
        {"missing font dictionary", 4, 4, true, 2, GH_Err_Invalid_Offset},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> font = b.binary;
        uint8_t* p = font.data() + map + 4 * static_cast<size_t>(c.entry);
        if (c.fd) {
            // The value 2 is one past the last dictionary, as the font has numbers 0 and 1.
            p[0] = static_cast<uint8_t>(c.value);
        } else {
            p[1] = static_cast<uint8_t>(c.value >> 16);
            p[2] = static_cast<uint8_t>(c.value >> 8);
            p[3] = static_cast<uint8_t>(c.value);
        }
        Engine e;
        GH_Face face;
        // Opening must succeed in spite of the bad entry; the error belongs to the loading of the
        // glyph.
        ASSERT_EQ(e.open(font, &face), 0) << c.what;
        EXPECT_EQ(GH_Load_Glyph(face, c.cid, GH_LOAD_NO_SCALE), c.error) << c.what;
        // CID 1 depends on entries 1 and 2, which no case touches, so it must still load after the
        // failure on the same face.
        EXPECT_EQ(GH_Load_Glyph(face, 1, GH_LOAD_NO_SCALE), 0) << c.what;
    }
}

TEST(CidFontFaults, EveryFailedAllocationIsReported) {
    const BuiltFonts& b = built();
    ASSERT_GT(b.cids.size(), 800u);
    long needed = 0;
    {
        Engine e;
        GH_Face face;
        // Taken after the library is set up, so needed covers the opening of the face and nothing
        // before it.
        const long before = e.mem.allocations;
        ASSERT_EQ(e.open(b.hex, &face), 0);
        needed = e.mem.allocations - before;
    }
    for (long n = 0; n < needed; ++n) {
        Engine e;
        // Set after the constructor has run, so that n = 0 aims at the first allocation of the
        // open call and the library itself is always complete.
        e.mem.fail_at = e.mem.allocations + n;
        GH_Face face;
        // Any error will do, but it must reach the caller. The Engine destructor then checks that
        // the blocks obtained before the failure were given back.
        EXPECT_NE(e.open(b.hex, &face), 0) << "allocation " << n;
    }
}

// Glyph records served from the binary font's own CIDMap: the font dictionary byte, then the
// charstring as stored. CID 3 has an empty record; CID 5 gets 100 units more advance.
struct CidRecords {
    // Indexed by CID. get_data hands out pointers into these vectors, so they must not change
    // while a glyph is being loaded.
    std::vector<std::vector<uint8_t>> records;
    int gets = 0;
    int frees = 0;

    static GH_Error get_data(void* object, uint32_t index, GH_Data* data) {
        auto* self = static_cast<CidRecords*>(object);
        if (index >= self->records.size()) return GH_Err_Invalid_Argument;
        // Counted after the range check, so a refused index needs no matching free_data call.
        ++self->gets;
        data->pointer = self->records[index].data();
        data->length = static_cast<int32_t>(self->records[index].size());
        return 0;
    }
    static void free_data(void* object, GH_Data*) { ++static_cast<CidRecords*>(object)->frees; }
    static GH_Error get_metrics(void*, uint32_t index, int, GH_Incremental_Metrics* m) {
        // Adds to the advance passed in instead of setting it, so the result depends on the
        // glyph's own value.
        if (index == 5) m->advance += 100;
        return 0;
    }
};

TEST(CidIncremental, RecordsCarryTheirFontDictionary) {
    const BuiltFonts& b = built();
    ASSERT_GT(b.cids.size(), 800u);
    const uint8_t* map = b.binary.data() + data_start(b.binary);
    auto offset = [&](size_t cid) {
        const uint8_t* p = map + 4 * cid + 1;
        return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    };
    CidRecords source;
    for (size_t c = 0; c < b.cids.size(); ++c) {
        std::vector<uint8_t> record;
        if (c != 3) {
            record.push_back(map[4 * c]);
            // The end comes from the next entry, so for the last CID this reads one map entry
            // beyond the table of CIDs. The bytes are copied without decryption.
            record.insert(record.end(), map + offset(c), map + offset(c + 1));
        }
        // CID 3 gets a record too, with no bytes at all, so later records keep their positions;
        // lacking even the dictionary byte, it must fail to load.
        source.records.push_back(record);
    }
    static const GH_Incremental_FuncsRec funcs = {CidRecords::get_data, CidRecords::free_data,
                                                  CidRecords::get_metrics};
    GH_Incremental_InterfaceRec incremental = {&funcs, &source};
    GH_Parameter param = {GH_PARAM_TAG_INCREMENTAL, &incremental};
    GH_Open_Args args{};
    args.flags = GH_OPEN_MEMORY | GH_OPEN_PARAMS;
    args.memory_base = b.binary.data();
    args.memory_size = static_cast<ptrdiff_t>(b.binary.size());
    args.num_params = 1;
    args.params = &param;
    // Declared after source and the interface record, so it is destroyed first and the faces are
    // closed while both still exist.
    Engine e;
    GH_Face face, plain;
    ASSERT_EQ(GH_Open_Face(e.lib, &args, 0, &face), 0);
    // Engine::open takes no parameters for the incremental interface, so the face is opened
    // directly and has to be registered by hand to be closed.
    e.faces.push_back(face);
    ASSERT_EQ(e.open(b.binary, &plain), 0);
    for (uint32_t c = 0; c < 40; ++c) {
        const std::string want = glyph_text(plain, c, GH_LOAD_NO_SCALE);
        const std::string got = glyph_text(face, c, GH_LOAD_NO_SCALE);
        if (c == 3) {
            EXPECT_EQ(got, "error " + std::to_string(GH_Err_Invalid_Offset));
        } else if (c == 5) {
            // The slot still holds CID 5 from glyph_text just above. Only the advance is compared
            // here, because the added 100 units make the two texts differ.
            const GH_Pos advance = face->glyph->metrics.hori_advance;
            ASSERT_EQ(GH_Load_Glyph(plain, c, GH_LOAD_NO_SCALE), 0);
            EXPECT_EQ(advance, plain->glyph->metrics.hori_advance + 100);
        } else {
            EXPECT_EQ(got, want) << "CID " << c;
        }
    }
    // Holds over all the loads, including the failing CID 3: data that was handed out must be
    // released on the error path as well.
    EXPECT_EQ(source.frees, source.gets);
}

}  // namespace
