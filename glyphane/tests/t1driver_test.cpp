// The "type1" driver over small fonts written by python3-fonttools (the decoder's font of cases
// and a multiple-master font of two axes and four masters): font values, the font matrix on
// unscaled loads, the largest advance, attached AFM and PFM metrics, and the blend calls.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "glyphane_formats.h"
#include "tests/support/oracle.h"
#include "tests/support/pfm_writer.h"
#include "tests/support/t1_engine.h"

namespace {

using glyphane_test::attach_memory;
using glyphane_test::outline_contours;
using glyphane_test::pfm_file;
using glyphane_test::T1Engine;
using Contours = std::vector<std::vector<int32_t>>;

// Copies the characters by iterator, so the result is as long as the text: no NUL is added at the
// end and an embedded one is kept.
std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// The oracle's fonts, written once for the suite.
class T1DriverTest : public ::testing::Test {
  protected:
    // googletest calls this once before the first test of the suite, so the slow oracle runs are
    // shared. The tests only read the files and make their edits on copies in memory.
    static void SetUpTestSuite() {
        // The directory has to exist before either run, since the oracle is told its path and
        // writes the fonts there.
        dir_ = new suite::test::TempDir;
        const auto cases = glyphane_test::run_oracle("t1_oracle.py", "cases " + dir_->path());
        ASSERT_FALSE(cases.empty());
        // Text the oracle prints for the multiple-master run, kept for parse_masters, which
        // rebuilds the expected outlines from it.
        masters_ = new std::vector<std::string>(
            glyphane_test::run_oracle("t1_oracle.py", "mm " + dir_->path()));
    }
    // Deleting a null pointer does nothing, so this also works when the setup stopped before
    // masters_ was made.
    static void TearDownTestSuite() {
        delete dir_;
        delete masters_;
        dir_ = nullptr;
        masters_ = nullptr;
    }
    static std::string file(const char* name) { return dir_->file(name); }
    // Reads the file anew on each call, so a caller gets its own copy.
    static std::vector<uint8_t> cases_font() { return suite::test::read_file(file("cases.pfa")); }

    // Pointers, so that the directory is made and removed in the two suite hooks and not during
    // static initialization and exit.
    static suite::test::TempDir* dir_;
    static std::vector<std::string>* masters_;
};
suite::test::TempDir* T1DriverTest::dir_ = nullptr;
std::vector<std::string>* T1DriverTest::masters_ = nullptr;

// The call returns the number of bytes a value takes, or -1 when there is none, and that number
// comes back even if the buffer is too small or null. A caller can therefore ask for the size
// first.
TEST_F(T1DriverTest, FontValues) {
    T1Engine e;
    ASSERT_EQ(e.open(file("cases.pfa")), 0);
    char buf[64];
    // A known fill shows whether the refused call below wrote anything.
    std::memset(buf, 'x', sizeof buf);
    // FontName "Cases": six bytes with the NUL; a buffer of three gets nothing.
    EXPECT_EQ(GH_Get_PS_Font_Value(e.face, 4, 0, buf, 3), 6);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(GH_Get_PS_Font_Value(e.face, 4, 0, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "Cases");
    const int32_t n = e.font().num_glyphs;
    // Valid glyph indices end at n - 1, so n itself is refused. The next call uses the last valid
    // index with no buffer and still gets the length of the name plus its NUL.
    EXPECT_EQ(GH_Get_PS_Font_Value(e.face, 7, static_cast<uint32_t>(n), buf, sizeof buf), -1);
    EXPECT_EQ(GH_Get_PS_Font_Value(e.face, 7, static_cast<uint32_t>(n - 1), nullptr, 0),
              static_cast<int32_t>(std::strlen(e.font().glyph_names[n - 1]) + 1));
    // A charstring with a NUL after it.
    const int32_t a = e.glyph("A");
    const size_t len = e.font().charstrings_len[a];
    // One byte for the NUL and one spare: the spare must still be 0xAA afterwards, which shows
    // that the call wrote len + 1 bytes and no more.
    std::vector<uint8_t> cs(len + 2, 0xAA);
    ASSERT_EQ(GH_Get_PS_Font_Value(e.face, 8, static_cast<uint32_t>(a), cs.data(),
                                   static_cast<int32_t>(cs.size())),
              static_cast<int32_t>(len + 1));
    EXPECT_EQ(std::memcmp(cs.data(), e.font().charstrings[a], len), 0);
    EXPECT_EQ(cs[len], 0);
    EXPECT_EQ(cs[len + 1], 0xAA);

    // The size is the expected return value. With -1 there is no value to read, and the last
    // member is ignored.
    struct Case {
        PS_Dict_Key key;
        uint32_t idx;
        int32_t size;
        int32_t value;  // read as a signed value of that size
    };
    const Case kCases[] = {
        {0, 0, 1, 1},           // FontType
        {1, 0, 4, 0x10000},     // FontMatrix xx
        {1, 4, -1, 0},          // no fifth entry
        {2, 1, 4, -200 << 16},  // FontBBox y_min
        {9, 0, 4, T1_ENCODING_TYPE_STANDARD},
        {10, 65, -1, 0},  // no encoding array
        {15, 0, 1, 4},    // BlueValues
        {16, 2, 2, 500},
        {16, 4, -1, 0},
        {33, 0, 4, 4},   // lenIV
        {36, 0, -1, 0},  // no version, Notice, FullName, FamilyName, Weight
        {37, 0, -1, 0},
        {38, 0, -1, 0},
        {39, 0, -1, 0},
        {40, 0, -1, 0},
        {46, 0, -1, 0},  // no such key
        {-1, 0, -1, 0},
    };
    for (const Case& c : kCases) {
        // Eight bytes hold the largest value of the table, which takes four.
        uint8_t v[8] = {};
        ASSERT_EQ(GH_Get_PS_Font_Value(e.face, c.key, c.idx, v, sizeof v), c.size) << c.key;
        if (c.size < 0) continue;
        int32_t got = 0;
        if (c.size == 1) got = static_cast<int8_t>(v[0]);
        // Two bytes joined low byte first and then sign-extended: 500 arrives as 0xF4 0x01, and
        // 0xF4 + 0x100 is 500.
        if (c.size == 2) got = static_cast<int16_t>(v[0] | v[1] << 8);
        if (c.size == 4) std::memcpy(&got, v, 4);
        EXPECT_EQ(got, c.value) << c.key;
    }
}

// Edits the matrix in the font's text, then compares a load without scaling with the same
// transform worked by hand.
TEST_F(T1DriverTest, UnscaledLoadsApplyTheFontMatrix) {
    // x' = x + 0.5 y + 10, y' = y + 20 in font units.
    std::string text(reinterpret_cast<const char*>(cases_font().data()), cases_font().size());
    // Has to match the oracle's spelling exactly; the assertion below stops the test if the line
    // is not found, because replacing at npos would throw.
    const std::string from = "/FontMatrix [0.001 0 0 0.001 0 0]";
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    // The third entry is the share of y added to x, and the last two are the offsets. In
    // thousandths of the em they are 0.5, 10 and 20, so the apex of "A" at (300, 700) goes to 300
    // + 350 + 10 = 660 and 700 + 20 = 720.
    text.replace(at, from.size(), "/FontMatrix [0.001 0 0.0005 0.001 0.01 0.02]");
    T1Engine e;
    const std::vector<uint8_t> data = bytes_of(text);
    ASSERT_EQ(e.open_memory(data), 0);
    ASSERT_EQ(e.load(e.glyph("A")), 0);
    EXPECT_EQ(outline_contours(e.face->glyph->outline),
              (Contours{{10, 20, 1, 660, 720, 1, 610, 20, 1}}));
    // The advance takes the matrix's x offset, 600 + 10, while the linear advance keeps the 600 of
    // the charstring.
    EXPECT_EQ(e.face->glyph->metrics.hori_advance, 610);
    EXPECT_EQ(e.face->glyph->linear_hori_advance, 600);

    // Scaled loads below 24 ppem ask the rasterizer for high precision.
    ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 12), 0);
    ASSERT_EQ(GH_Load_Glyph(e.face, static_cast<uint32_t>(e.glyph("A")), GH_LOAD_NO_HINTING), 0);
    EXPECT_TRUE(e.face->glyph->outline.flags & GH_OUTLINE_HIGH_PRECISION);
    // 24 is the limit itself and must already load without the flag.
    ASSERT_EQ(GH_Set_Pixel_Sizes(e.face, 0, 24), 0);
    ASSERT_EQ(GH_Load_Glyph(e.face, static_cast<uint32_t>(e.glyph("A")), GH_LOAD_NO_HINTING), 0);
    EXPECT_FALSE(e.face->glyph->outline.flags & GH_OUTLINE_HIGH_PRECISION);
}

// Rewrites the font's encoding name and probes a range of codes, so that a code too many fails the
// test as well as a missing one.
TEST_F(T1DriverTest, NamedEncodingsGiveTheirCharmaps) {
    struct Case {
        const char* encoding;
        uint16_t encoding_id;
        GH_Encoding tag;
        uint32_t code_a, code_acute;  // 0: no code reaches the glyph
    };
    // The expert encoding reaches neither "A" nor "acute", so its row expects no code at all to
    // give a glyph.
    const Case kCases[] = {
        {"StandardEncoding", 0, GH_ENCODING_ADOBE_STANDARD, 65, 194},
        {"ExpertEncoding", 1, GH_ENCODING_ADOBE_EXPERT, 0, 0},
        {"ISOLatin1Encoding", 3, GH_ENCODING_ADOBE_LATIN_1, 65, 0xB4},
    };
    const std::vector<uint8_t> font = cases_font();
    const std::string text(font.begin(), font.end());
    const std::string from = "/Encoding StandardEncoding def";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.encoding);
        std::string edited = text;
        // Each case edits a fresh copy, since the name being searched for is gone after the
        // replacement.
        edited.replace(edited.find(from), from.size(),
                       std::string("/Encoding ") + c.encoding + " def");
        T1Engine e;
        const std::vector<uint8_t> data = bytes_of(edited);
        ASSERT_EQ(e.open_memory(data), 0);
        ASSERT_EQ(e.face->num_charmaps, 2);
        // The charmap made from the font's own encoding is the second of the two.
        const GH_Charmap adobe = e.face->charmaps[1];
        EXPECT_EQ(adobe->platform_id, 7);
        EXPECT_EQ(adobe->encoding_id, c.encoding_id);
        EXPECT_EQ(adobe->encoding, c.tag);
        ASSERT_EQ(GH_Set_Charmap(e.face, adobe), 0);
        uint32_t reached = 0;
        // Runs past 255 so that codes which do not fit in a byte are also seen to give nothing.
        for (uint32_t code = 0; code < 300; ++code) {
            const uint32_t g = GH_Get_Char_Index(e.face, code);
            if (!g) continue;
            ++reached;
            // Every code that reaches a glyph must be one of the two expected, with the right
            // glyph. Together with the count below, this rules out both strays and gaps.
            EXPECT_TRUE((code == c.code_a && g == static_cast<uint32_t>(e.glyph("A"))) ||
                        (code == c.code_acute && g == static_cast<uint32_t>(e.glyph("acute"))))
                << code;
        }
        EXPECT_EQ(reached, (c.code_a ? 1u : 0u) + (c.code_acute ? 1u : 0u));
    }
}

// Glyph data from the font's own charstrings, with metrics that fail for one glyph after
// claiming a huge advance.
struct FailingMetrics {
    // Borrowed: the engine that owns this font must outlive the source, because get_data hands out
    // pointers into it.
    const T1_FontRec* font = nullptr;
    uint32_t bad_glyph = 0;
    int frees = 0;
    // Counts only the calls that handed out data, so a refused index needs no matching free.
    int gets = 0;

    // Hands out the font's own charstring without copying it. That is why free_data has nothing to
    // release and only counts.
    static GH_Error get_data(void* object, uint32_t index, GH_Data* data) {
        auto* self = static_cast<FailingMetrics*>(object);
        if (index >= static_cast<uint32_t>(self->font->num_glyphs)) return GH_Err_Invalid_Argument;
        ++self->gets;
        data->pointer = self->font->charstrings[index];
        data->length = static_cast<int32_t>(self->font->charstrings_len[index]);
        return 0;
    }
    static void free_data(void* object, GH_Data*) { ++static_cast<FailingMetrics*>(object)->frees; }
    // For the other glyphs it succeeds without touching the metrics, so the values already in the
    // record stand.
    static GH_Error get_metrics(void* object, uint32_t index, int, GH_Incremental_Metrics* m) {
        if (index != static_cast<FailingMetrics*>(object)->bad_glyph) return 0;
        // Written before the error is returned, so a caller that overlooked the error would take
        // 5000 as the advance.
        m->advance = 5000;
        return GH_Err_Invalid_Glyph_Index;
    }
};

// Opens the same font twice, once plainly and once through an incremental interface that serves
// the first one's charstrings, and compares the two faces.
TEST_F(T1DriverTest, LargestAdvanceSkipsGlyphsThatFail) {
    T1Engine plain;
    ASSERT_EQ(plain.open(file("cases.pfa")), 0);
    EXPECT_EQ(plain.face->max_advance_width, 600);

    FailingMetrics source;
    source.font = &plain.font();
    // The glyph is chosen by its index in the plain face; both faces come from the same font data,
    // so the index means the same in each.
    source.bad_glyph = static_cast<uint32_t>(plain.glyph("acute"));
    static const GH_Incremental_FuncsRec funcs = {
        FailingMetrics::get_data, FailingMetrics::free_data, FailingMetrics::get_metrics};
    // Pairs the callbacks with the object they get back as their first argument.
    GH_Incremental_InterfaceRec incremental = {&funcs, &source};
    GH_Parameter param = {GH_PARAM_TAG_INCREMENTAL, &incremental};
    const std::vector<uint8_t> data = cases_font();
    GH_Open_Args args{};
    args.flags = GH_OPEN_MEMORY | GH_OPEN_PARAMS;
    args.memory_base = data.data();
    args.memory_size = static_cast<ptrdiff_t>(data.size());
    args.num_params = 1;
    args.params = &param;
    T1Engine e;
    // Opened by the library call itself, because the interface has to be passed as an open
    // parameter.
    ASSERT_EQ(GH_Open_Face(e.lib, &args, 0, &e.face), 0);
    // The failing glyph's claimed 5000 is no advance.
    EXPECT_EQ(e.face->max_advance_width, 600);

    // Loads through the interface match the font's and give back every block they took.
    ASSERT_EQ(e.load(plain.glyph("A")), 0);
    ASSERT_EQ(plain.load(plain.glyph("A")), 0);
    EXPECT_EQ(outline_contours(e.face->glyph->outline),
              outline_contours(plain.face->glyph->outline));
    // The block lent for the charstring has gone back to the source, so the slot must not still
    // point at it.
    EXPECT_EQ(e.face->glyph->control_data, nullptr);
    // The metrics fail after the data was taken, which makes this the path where a free could be
    // missed.
    EXPECT_EQ(e.load(static_cast<int32_t>(source.bad_glyph)), GH_Err_Invalid_Glyph_Index);
    ASSERT_EQ(e.load(plain.glyph("div")), 0);
    // Covers the scan for the largest advance during the open as well as the three loads, the
    // failed one included.
    EXPECT_EQ(source.frees, source.gets);
}

// ---------------------------------------------------------------------------------------------
// Attached metrics

GH_Vector kerning(GH_Face face, int32_t left, int32_t right) {
    // Starts from a value other than zero, so that "no kerning" can be told from a result that was
    // never written.
    GH_Vector v{-1, -1};
    EXPECT_EQ(GH_Get_Kerning(face, static_cast<uint32_t>(left), static_cast<uint32_t>(right),
                             GH_KERNING_UNSCALED, &v),
              0);
    return v;
}

// A TrackKern line gives the degree, then the smallest size with its kerning and the largest size
// with its kerning: degree -1 goes from -0.5 at 8 points to -1.5 at 24. The test below cuts this
// text at "FontBBox" and "StartKernPairs", so those spellings and the box's numbers must change in
// both places.
constexpr char kTrackAfm[] =
    "StartFontMetrics 4.1\nFontName Cases\nFontBBox -100 -200 1100 900\nAscender 700\n"
    "Descender -210\nStartKernData\nStartTrackKern 2\nTrackKern -1 8 -0.5 24 -1.5\n"
    "TrackKern 0 6 0 72 0\nEndTrackKern\nStartKernPairs 2\nKPX A acute -80\nKPX acute A 30\n"
    "EndKernPairs\nEndKernData\nEndFontMetrics\n";

TEST_F(T1DriverTest, AfmPairsTrackKerningAndBox) {
    T1Engine e;
    ASSERT_EQ(e.open(file("cases.pfa")), 0);
    const int32_t a = e.glyph("A"), acute = e.glyph("acute");
    // A refused file must leave the face as it was: no kerning flag, and the font's own box, whose
    // x_max of 1000 differs from the 1100 of the AFM.
    EXPECT_EQ(attach_memory(e.face, bytes_of("not metrics at all")), GH_Err_Unknown_File_Format);
    EXPECT_FALSE(e.face->face_flags & GH_FACE_FLAG_KERNING);
    EXPECT_EQ(e.face->bbox.x_max, 1000);

    ASSERT_EQ(attach_memory(e.face, bytes_of(kTrackAfm)), 0);
    EXPECT_TRUE(e.face->face_flags & GH_FACE_FLAG_KERNING);
    EXPECT_EQ(kerning(e.face, a, acute).x, -80);
    EXPECT_EQ(kerning(e.face, acute, a).x, 30);
    // A pair the file does not list is no error: the call succeeds and gives zero.
    const GH_Vector absent = kerning(e.face, a, a);
    EXPECT_TRUE(absent.x == 0 && absent.y == 0);
    const GH_BBox& box = e.face->bbox;
    EXPECT_TRUE(box.x_min == -100 && box.y_min == -200 && box.x_max == 1100 && box.y_max == 900);
    EXPECT_EQ(e.face->ascender, 700);
    EXPECT_EQ(e.face->descender, -210);

    struct Track {
        int32_t degree;
        GH_Fixed point_size;
        GH_Fixed kerning;
    };
    // Between the two sizes the kerning is interpolated: 16 points is (16 - 8) / (24 - 8) = 1/2 of
    // the way, so -0.5 - 1/2 = -1.0, which is -0x10000 in 16.16.
    const Track kTracks[] = {
        {-1, 4 << 16, -0x8000},                           // below the range: its smallest kerning
        {-1, 8 << 16, -0x8000},                           // at the smallest size
        {-1, 16 << 16, -0x10000},                         // halfway
        {-1, 24 << 16, -0x18000},                         // at the largest size
        {-1, 30 << 16, -0x18000},                         // above
        {0, 12 << 16, 0},         {5, 12 << 16, 0x1234},  // no such degree: untouched
    };
    for (const Track& t : kTracks) {
        // A value no track gives, so the row for a missing degree can show that the call succeeds
        // without writing.
        GH_Fixed k = 0x1234;
        EXPECT_EQ(GH_Get_Track_Kerning(e.face, t.point_size, t.degree, &k), 0);
        EXPECT_EQ(k, t.kerning) << t.degree << " " << t.point_size;
    }

    // Track kerning alone is not kept, and a box the AFM lacks stays the font's.
    T1Engine track_only;
    ASSERT_EQ(track_only.open(file("cases.pfa")), 0);
    std::string afm = kTrackAfm;
    // The length is that of the whole line with its newline, so the lines around it stay intact.
    afm.replace(afm.find("FontBBox"), std::strlen("FontBBox -100 -200 1100 900\n"), "");
    // Drops everything from the pairs to the end, then closes the sections that were left open.
    afm.replace(afm.find("StartKernPairs"), std::string::npos, "EndKernData\nEndFontMetrics\n");
    ASSERT_EQ(attach_memory(track_only.face, bytes_of(afm)), 0);
    EXPECT_FALSE(track_only.face->face_flags & GH_FACE_FLAG_KERNING);
    GH_Fixed k = 0;
    EXPECT_EQ(GH_Get_Track_Kerning(track_only.face, 12 << 16, -1, &k), GH_Err_Invalid_Argument);
    EXPECT_EQ(track_only.face->bbox.x_max, 1000);
    // The Ascender line survives both cuts, so its value is still taken although no kerning is
    // kept.
    EXPECT_EQ(track_only.face->ascender, 700);
}

// Attaches one good PFM file and several altered ones, each to a newly opened face so that no case
// sees the kerning of another.
TEST_F(T1DriverTest, PfmPairsByCharacterCode) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        GH_Error error;
        bool kerning;
    };
    // Standard encoding: A is 65, acute 194.
    const std::vector<std::array<int32_t, 3>> pairs = {{65, 194, -80}, {194, 65, 30}};
    // Loses its last two bytes and then has its size field corrected, so that the cut pair table
    // is what gets it refused and not the size. Only the low byte is rewritten, so the cut must
    // not cross a multiple of 256.
    std::vector<uint8_t> truncated = pfm_file(pairs);
    truncated.resize(truncated.size() - 2);
    truncated[2] = static_cast<uint8_t>(truncated.size());
    std::vector<uint8_t> far_table = pfm_file(pairs);
    // Raises the low byte of the pair table's offset, at byte 131, so that it points past the end
    // while the file's length and size field still agree.
    far_table[117 + 14] = 0xF0;
    std::vector<uint8_t> wrong_size = pfm_file(pairs);
    // Flipping the lowest bit puts the stated size one off the real one.
    wrong_size[2] ^= 1;
    // The last two files are accepted but bring no pairs, so success alone does not mean that the
    // face has kerning.
    const Case kCases[] = {
        {"pairs", pfm_file(pairs), 0, true},
        {"version 4", pfm_file(pairs, 4), GH_Err_Unknown_File_Format, false},
        {"size field", wrong_size, GH_Err_Unknown_File_Format, false},
        {"cut pairs", truncated, GH_Err_Unknown_File_Format, false},
        {"table beyond the file", far_table, GH_Err_Unknown_File_Format, false},
        {"small extension", pfm_file(pairs, 1, 10), 0, false},
        {"no pairs", pfm_file({}), 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        T1Engine e;
        ASSERT_EQ(e.open(file("cases.pfa")), 0);
        // The pairs are given by character code, yet the face must keep its selected charmap,
        // whether the attach succeeds or fails.
        const GH_Charmap current = e.face->charmap;
        EXPECT_EQ(attach_memory(e.face, c.file), c.error);
        EXPECT_EQ(e.face->charmap, current);
        EXPECT_EQ((e.face->face_flags & GH_FACE_FLAG_KERNING) != 0, c.kerning);
        if (!c.kerning) continue;
        EXPECT_EQ(kerning(e.face, e.glyph("A"), e.glyph("acute")).x, -80);
        EXPECT_EQ(kerning(e.face, e.glyph("acute"), e.glyph("A")).x, 30);
    }
}

// ---------------------------------------------------------------------------------------------
// Multiple masters

// The masters of each glyph of the oracle's font: width, then on-curve points.
std::map<std::string, std::vector<std::vector<int32_t>>> parse_masters(
    const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<std::vector<int32_t>>> out;
    // Stays set until the next "glyph" line, so each "master" line goes to the glyph named last
    // before it.
    std::string glyph;
    for (const auto& line : lines) {
        std::istringstream ss(line);
        std::string what;
        ss >> what;
        if (what == "glyph") {
            ss >> glyph;
        } else if (what == "master") {
            // Read only to step over the master's number; the masters are stored in the order of
            // their lines.
            int d;
            ss >> d;
            std::vector<int32_t> values;
            int32_t v;
            while (ss >> v) values.push_back(v);
            out[glyph].push_back(values);
        }
    }
    return out;
}

// Computes each glyph from the oracle's masters in plain arithmetic and compares it with what the
// driver blends.
TEST_F(T1DriverTest, BlendGivesTheWeightedMasterSum) {
    T1Engine e;
    ASSERT_EQ(e.open(file("mm.pfa")), 0);
    EXPECT_TRUE(e.face->face_flags & GH_FACE_FLAG_MULTIPLE_MASTERS);
    // 0.25 and 1 in 16.16. The weights are the products (1 - 0.25) x 0, 0.25 x 0, (1 - 0.25) x 1
    // and 0.25 x 1, that is 0, 0, 0.75 and 0.25, with the first axis changing fastest.
    GH_Fixed coords[2] = {0x4000, 0x10000};
    ASSERT_EQ(GH_Set_MM_Blend_Coordinates(e.face, 2, coords), 0);
    // Points into the face's blend and is read again after later calls, so the test relies on the
    // weights being updated in place.
    const GH_Fixed* w = e.t1()->blend->weight_vector;
    EXPECT_TRUE(w[0] == 0 && w[1] == 0 && w[2] == 0xC000 && w[3] == 0x4000);

    const auto masters = parse_masters(*masters_);
    ASSERT_EQ(masters.size(), 2u);
    // Quarters are exact in binary, so the sums below carry no rounding error.
    const double weights[4] = {0, 0, 0.75, 0.25};
    for (const auto& [name, designs] : masters) {
        SCOPED_TRACE(name);
        ASSERT_EQ(designs.size(), 4u);
        std::vector<int32_t> sum(designs[0].size());
        for (size_t i = 0; i < sum.size(); ++i) {
            double v = 0;
            for (int d = 0; d < 4; ++d) v += weights[d] * designs[d][i];
            sum[i] = static_cast<int32_t>(v);
        }
        ASSERT_EQ(e.load(e.glyph(name.c_str())), 0);
        EXPECT_EQ(e.face->glyph->metrics.hori_advance, sum[0]);
        std::vector<int32_t> expect;
        // Entry 0 is the width, so the coordinate pairs start at 1. Each point gets a 1 after it
        // as the on-curve mark that outline_contours gives.
        for (size_t i = 1; i < sum.size(); i += 2)
            expect.insert(expect.end(), {sum[i], sum[i + 1], 1});
        EXPECT_EQ(outline_contours(e.face->glyph->outline), Contours{expect});
    }

    // Coordinates beyond the cube are clamped; counts other than the axes' are refused.
    GH_Fixed outside[2] = {0x18000, -0x8000};
    // 1.5 becomes 1 and -0.5 becomes 0, which is the corner of the second master, so that one gets
    // the full weight.
    ASSERT_EQ(GH_Set_MM_Blend_Coordinates(e.face, 2, outside), 0);
    EXPECT_TRUE(w[0] == 0 && w[1] == 0x10000 && w[2] == 0 && w[3] == 0);
    EXPECT_EQ(GH_Set_MM_Blend_Coordinates(e.face, 1, outside), GH_Err_Invalid_Argument);
    // The refused call must leave the weights of the call before it.
    EXPECT_EQ(w[1], 0x10000);
}

// Goes from design units through each axis's map to the blend weights, and back again for the
// default coordinates.
TEST_F(T1DriverTest, DesignCoordinatesThroughTheDesignMaps) {
    T1Engine e;
    ASSERT_EQ(e.open(file("mm.pfa")), 0);
    GH_Multi_Master mm;
    ASSERT_EQ(GH_Get_Multi_Master(e.face, &mm), 0);
    ASSERT_EQ(mm.num_axis, 2u);
    EXPECT_EQ(mm.num_designs, 4u);
    EXPECT_STREQ(mm.axis[0].name, "Weight");
    EXPECT_STREQ(mm.axis[1].name, "Width");
    EXPECT_TRUE(mm.axis[0].minimum == 200 && mm.axis[0].maximum == 900);

    // Axis 0 maps [200 900] onto [0 1], axis 1 onto [0.2 1].
    struct Case {
        int32_t design[2];
        double blend[2];
    };
    // Worked for 550: it lies half way from 200 to 900, which gives 0.5 on axis 0 and 0.2 + 0.5 x
    // 0.8 = 0.6 on axis 1. 100 and 1000 lie outside the range and are taken as 200 and 900.
    const Case kCases[] = {
        {{550, 550}, {0.5, 0.6}}, {{200, 900}, {0, 1}},      {{100, 1000}, {0, 1}},
        {{900, 200}, {1, 0.2}},   {{375, 375}, {0.25, 0.4}},
    };
    const GH_Fixed* w = e.t1()->blend->weight_vector;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.design[0]);
        int32_t design[2] = {c.design[0], c.design[1]};
        ASSERT_EQ(GH_Set_MM_Design_Coordinates(e.face, 2, design), 0);
        const double b0 = c.blend[0], b1 = c.blend[1];
        // One product for each corner of the square, in the order of the masters: axis 0 changes
        // fastest.
        const double expect[4] = {(1 - b0) * (1 - b1), b0 * (1 - b1), (1 - b0) * b1, b0 * b1};
        for (int d = 0; d < 4; ++d) EXPECT_NEAR(w[d], expect[d] * 65536, 3) << d;
        // The same in 16.16 design units.
        GH_Fixed var[2] = {c.design[0] * 65536, c.design[1] * 65536};
        // Copied, since the next call writes to the very weights w points at. The same position
        // given in 16.16 must reproduce them exactly.
        const std::vector<GH_Fixed> before(w, w + 4);
        ASSERT_EQ(GH_Set_Var_Design_Coordinates(e.face, 2, var), 0);
        EXPECT_EQ(std::vector<GH_Fixed>(w, w + 4), before);
    }
    GH_Fixed five[5] = {};
    EXPECT_EQ(GH_Set_Var_Design_Coordinates(e.face, 5, five), GH_Err_Invalid_Argument);
    int32_t one[1] = {300};
    EXPECT_EQ(GH_Set_MM_Design_Coordinates(e.face, 1, one), GH_Err_Invalid_Argument);

    // Defaults from the font's WeightVector [0.125 0.125 0.25 0.5]: normalized 0.625 and 0.75,
    // so 637.5 and 681.25.
    GH_MM_Var* var = nullptr;
    // The call allocates the record and the caller has to free it with the face's allocator.
    ASSERT_EQ(GH_Get_MM_Var(e.face, &var), 0);
    EXPECT_EQ(var->num_axis, 2u);
    EXPECT_EQ(var->num_namedstyles, 0xFFFFFFFFu);
    EXPECT_EQ(var->axis[0].tag, GH_MAKE_TAG('w', 'g', 'h', 't'));
    EXPECT_EQ(var->axis[1].tag, GH_MAKE_TAG('w', 'd', 't', 'h'));
    EXPECT_EQ(var->axis[0].minimum, 200 << 16);
    EXPECT_EQ(var->axis[1].maximum, 900 << 16);
    // Axis 0 adds the weights of the masters at its upper end, 0.125 + 0.5 = 0.625, so 200 + 0.625
    // x 700 = 637.5. Axis 1 has 0.25 + 0.5 = 0.75, which its map takes back to (0.75 - 0.2) / 0.8
    // = 0.6875, so 200 + 0.6875 x 700 = 681.25.
    EXPECT_NEAR(var->axis[0].def, 637.5 * 65536, 64);
    EXPECT_NEAR(var->axis[1].def, 681.25 * 65536, 64);
    // Released before var is used again for the second font.
    gh_mem_free(e.face->memory, var);

    // Three masters are no corners of the axis square: the defaults are the axis midpoints.
    T1Engine three;
    ASSERT_EQ(three.open(file("mm_designs3.pfa")), 0);
    ASSERT_EQ(GH_Get_MM_Var(three.face, &var), 0);
    EXPECT_EQ(var->num_designs, 3u);
    // Half way between 200 and 900.
    EXPECT_EQ(var->axis[0].def, 550 << 16);
    EXPECT_EQ(var->axis[1].def, 550 << 16);
    gh_mem_free(three.face->memory, var);
}

TEST_F(T1DriverTest, BlendKeywordsThatDisagreeFailTheOpen) {
    T1Engine e;
    // The same engine then opens another font, so a failed open must leave it usable.
    EXPECT_EQ(e.open(file("mm_weights3.pfa")), GH_Err_Invalid_File_Format);
    ASSERT_EQ(e.open(file("cases.pfa")), 0);
    GH_Multi_Master mm;
    // An ordinary font has no blend, so both multiple-master calls refuse it.
    EXPECT_EQ(GH_Get_Multi_Master(e.face, &mm), GH_Err_Invalid_Argument);
    GH_Fixed coords[2] = {};
    EXPECT_EQ(GH_Set_MM_Blend_Coordinates(e.face, 2, coords), GH_Err_Invalid_Argument);
}

TEST_F(T1DriverTest, FailedAllocationsLeaveNothingBehind) {
    // The multiple-master font opened with each allocation failing in turn.
    const std::vector<uint8_t> mm = suite::test::read_file(file("mm.pfa"));
    // Has no end of its own: n grows until it passes the number of allocations an open makes, and
    // the first open that succeeds leaves the loop.
    for (long n = 0;; ++n) {
        T1Engine e;
        // Counted from the allocations already made by the engine, so n = 0 fails the first one of
        // the open itself.
        e.mem.fail_at = e.mem.allocations + n;
        const GH_Error error = e.open_memory(mm);
        if (!error) {
            GH_MM_Var* var = nullptr;
            // Makes the very next allocation fail, to test the record's own allocation on a face
            // that opened properly.
            e.mem.fail_at = e.mem.allocations;
            EXPECT_EQ(GH_Get_MM_Var(e.face, &var), GH_Err_Out_Of_Memory);
            EXPECT_EQ(var, nullptr);
            break;
        }
        ASSERT_EQ(error, GH_Err_Out_Of_Memory) << n;
        // Stops the loop if the open keeps failing however late the failure is set.
        ASSERT_LT(n, 10000);
    }
    // Metrics attached likewise: a failure leaves the face as it was.
    const std::vector<uint8_t> pfm = pfm_file({{65, 194, -80}});
    for (const std::vector<uint8_t>& metrics : {bytes_of(kTrackAfm), pfm}) {
        for (long n = 0;; ++n) {
            T1Engine e;
            // Opened before the failure is set, so only the allocations of the attach can fail.
            ASSERT_EQ(e.open(file("cases.pfa")), 0);
            e.mem.fail_at = e.mem.allocations + n;
            const GH_Error error = attach_memory(e.face, metrics);
            if (!error) {
                EXPECT_TRUE(e.face->face_flags & GH_FACE_FLAG_KERNING);
                break;
            }
            ASSERT_EQ(error, GH_Err_Out_Of_Memory) << n;
            EXPECT_FALSE(e.face->face_flags & GH_FACE_FLAG_KERNING);
            // The AFM would have set 1100, so 1000 shows that no part of its metrics was applied
            // before the failure.
            EXPECT_EQ(e.face->bbox.x_max, 1000);
            ASSERT_LT(n, 10000);
        }
    }
}

}  // namespace
