// The AFM parser over small hand-written files: what it reads, its errors and clean-up, pair
// sorting, and counts that promise more records than the file holds.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "postscript/psaux.h"
#include "tests/support/counting_memory.h"

namespace {

using glyphane_test::CountingMemory;

// Glyph names to indices: A 1, V 2, ... in order of the map; unknown names 0.
uint32_t index_of(const char* name, size_t len, void* user) {
    // The user pointer is the address of Afm::names, which the constructor puts in
    // parser.user_data, so this cast must match that member's type. The name is looked up by its
    // first len bytes, so it need not end in a zero byte.
    const auto* names = static_cast<const std::map<std::string, uint32_t>*>(user);
    const auto it = names->find(std::string(name, len));
    return it == names->end() ? 0 : it->second;
}

// Runs one parse in the constructor and keeps the error and the filled info for the test to
// inspect. The destructor frees the result arrays and then checks that no block is left, so even a
// test that expects an error also checks clean-up.
struct Afm {
    CountingMemory mem;
    AFM_FontInfoRec info = {};
    GH_Error error = 0;
    std::map<std::string, uint32_t> names = {{"A", 1}, {"V", 2}, {"T", 3}, {"o", 4}};

    explicit Afm(const std::string& text) {
        AFM_ParserRec parser;
        const auto* base = reinterpret_cast<const uint8_t*>(text.data());
        // A non-fatal check, because gtest's ASSERT macros cannot be used in a constructor. The
        // parser works on pointers into text, so text has to live only until afm_parser_done
        // below.
        EXPECT_EQ(afm_parser_init(&parser, mem.memory(), base, base + text.size()), 0);
        // Must be set between init and parse: without FontInfo the parse ends with
        // GH_Err_Invalid_Argument, as the last test shows.
        parser.FontInfo = &info;
        parser.get_index = index_of;
        parser.user_data = &names;
        error = afm_parser_parse(&parser);
        afm_parser_done(&parser);
    }
    ~Afm() {
        // The arrays outlive the parser and belong to whoever owns info. After a failed parse
        // KernPairs is null and is still passed here.
        gh_mem_free(mem.memory(), info.KernPairs);
        gh_mem_free(mem.memory(), info.TrackKerns);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
};

// Stops after the character metrics so that a test can append its own kerning sections. It mixes
// line ends and has a comment, a blank line and fractional numbers.
const char kHeader[] =
    "StartFontMetrics 4.1\n"
    "Comment a small font\r\n"
    "FontName Test-Regular\n"
    "\n"
    "IsCIDFont true\n"
    "FontBBox -210 -299.5 1032 1075\n"
    "Ascender 718\n"
    "Descender -207.25\n"
    "StartCharMetrics 2\n"
    "C 65 ; WX 667 ; N A ; B 14 0 654 718 ;\n"
    "C 86 ; WX 667 ; N V ; B 20 0 647 718 ;\n"
    "EndCharMetrics\n";

TEST(AfmTest, ReadsMetricsTrackKerningAndSortedPairs) {
    Afm afm(std::string(kHeader) +
            "StartKernData\n"
            "StartTrackKern 2\n"
            "TrackKern -1 6 -0.1 72 -2.5\n"
            "\n"
            "Comment between tracks\n"
            "TrackKern -2 6 -0.25 72 -4\n"
            "EndTrackKern\n"
            "StartKernPairs 6\n"
            "KPX V o -80\n"
            "KP A V -30 5\n"
            "KPY A V -30\n"
            "\n"
            "Unknown line inside the pairs\n"
            "KPX T o -120\n"
            "KPX A T -90 ; extra words\n"
            "KPX Xyz A 10\n"
            "EndKernPairs\n"
            "EndKernData\n"
            "EndFontMetrics\n");
    ASSERT_EQ(afm.error, 0);
    const AFM_FontInfoRec& fi = afm.info;
    EXPECT_TRUE(fi.IsCIDFont);
    EXPECT_EQ(fi.FontBBox.x_min, -210 << 16);
    // Values are 16.16 fixed point, and the fraction of a negative number points away from zero:
    // -299.5 is -(299 << 16) less half of 0x10000.
    EXPECT_EQ(fi.FontBBox.y_min, -(299 << 16) - 0x8000);
    EXPECT_EQ(fi.FontBBox.x_max, 1032 << 16);
    EXPECT_EQ(fi.FontBBox.y_max, 1075 << 16);
    EXPECT_EQ(fi.Ascender, 718 << 16);
    EXPECT_EQ(fi.Descender, -(207 << 16) - 0x4000);

    ASSERT_EQ(fi.NumTrackKern, 2u);
    EXPECT_EQ(fi.TrackKerns[0].degree, -1);
    EXPECT_EQ(fi.TrackKerns[0].min_ptsize, 6 << 16);
    // -0.1 * 65536 is -6553.6, expected as -6554 (0x199A), so the last digit is rounded and not
    // cut off.
    EXPECT_EQ(fi.TrackKerns[0].min_kern, -0x199A);
    EXPECT_EQ(fi.TrackKerns[0].max_ptsize, 72 << 16);
    EXPECT_EQ(fi.TrackKerns[0].max_kern, -0x28000);
    EXPECT_EQ(fi.TrackKerns[1].degree, -2);
    EXPECT_EQ(fi.TrackKerns[1].max_kern, -(4 << 16));

    // The blank line and the unknown line inside the section yield no record; the six key lines
    // do.
    ASSERT_EQ(fi.NumKernPair, 6u);
    // Ordered by left index, then right, not by place in the file: "KPX V o" comes first in the
    // text but is (2, 4) and lands in the fifth row.
    struct Pair {
        uint32_t left, right;
        int32_t x, y;
    } const expected[] = {
        {0, 1, 10, 0},   // unknown names get what the callback says
        {1, 2, -30, 5},  // KP: both values (equal keys: either order)
        {1, 2, 0, -30},  // KPY: the value is vertical
        {1, 3, -90, 0}, {2, 4, -80, 0}, {3, 4, -120, 0},
    };
    for (uint32_t i = 0; i < 6; ++i) {
        const AFM_KernPairRec& p = fi.KernPairs[i];
        EXPECT_EQ(p.index1, expected[i].left) << i;
        EXPECT_EQ(p.index2, expected[i].right) << i;
        // Both records are (A, V) and the sort may leave them in either order, so their values are
        // checked after the loop.
        if (i == 1 || i == 2) continue;
        EXPECT_EQ(p.x, expected[i].x) << i;
        EXPECT_EQ(p.y, expected[i].y) << i;
    }
    // Only the KP line gives y the value 5, which tells the two records apart.
    const AFM_KernPairRec* kp = fi.KernPairs[1].y == 5 ? &fi.KernPairs[1] : &fi.KernPairs[2];
    const AFM_KernPairRec* kpy = kp == &fi.KernPairs[1] ? &fi.KernPairs[2] : &fi.KernPairs[1];
    EXPECT_EQ(kp->x, -30);
    EXPECT_EQ(kpy->x, 0);
    EXPECT_EQ(kpy->y, -30);
}

TEST(AfmTest, BadFilesGiveTheirErrorsAndNoPairs) {
    // The section promises 2 pairs but holds 3, and the extra line is an error.
    const std::string pairs3 =
        "StartKernData\nStartKernPairs 2\nKPX A V -1\nKPX V A -2\n"
        "KPX A T -3\nEndKernPairs\nEndKernData\n";
    struct Case {
        std::string text;
        GH_Error error;
    } const cases[] = {
        {"Comment first\nStartFontMetrics 2.0\n", GH_Err_Unknown_File_Format},
        {"StartFontMetricsX 2.0\n", GH_Err_Unknown_File_Format},
        {"", GH_Err_Unknown_File_Format},
        {"StartFontMetrics 2.0\nMetricsSets 1\n", GH_Err_Unimplemented_Feature},
        {"StartFontMetrics 2.0\nMetricsSets\n", GH_Err_Syntax_Error},
        {kHeader + pairs3, GH_Err_Syntax_Error},
        {std::string(kHeader) + "StartKernData\nStartKernPairs1 1\nKPX A V -1\nEndKernPairs\n"
                                "EndKernData\n",
         GH_Err_Syntax_Error},
        {std::string(kHeader) + "StartKernData\nStartKernPairs 1\nKPX A V -1\nEndKernPairs\n",
         GH_Err_Syntax_Error},  // the keys run out inside the kerning section
        {std::string(kHeader) + "StartKernData\nStartKernPairs 1\nKPX A V\nEndKernPairs\n"
                                "EndKernData\n",
         GH_Err_Syntax_Error},
        {std::string(kHeader) + "StartKernData\nStartTrackKern 1\nTrackKern 1 2 3 4\n"
                                "EndTrackKern\nEndKernData\n",
         GH_Err_Syntax_Error},
        {std::string(kHeader) + "StartKernData\nStartKernPairs 1\nKPX A V -1\nFontBBox 1 2 3 4\n",
         GH_Err_Syntax_Error},
        {"StartFontMetrics 2.0\nFontBBox 1 2 3\n", GH_Err_Syntax_Error},
        {"StartFontMetrics 2.0\nStartCharMetrics 3\nC 1\nC 2\n", GH_Err_Syntax_Error},
        {"StartFontMetrics 2.0\nFontName x\n", GH_Err_Syntax_Error},  // no metrics at all
        {"StartFontMetrics 2.0\nIsCIDFont true\nStartCharMetrics 0\nEndCharMetrics\n", 0},
    };
    for (const auto& c : cases) {
        Afm afm(c.text);
        EXPECT_EQ(afm.error, c.error) << c.text;
        // Several cases read a good pair before they fail, for example when the text stops after
        // EndKernPairs. Those pairs must not remain in info.
        EXPECT_EQ(afm.info.NumKernPair, 0u) << c.text;
        EXPECT_EQ(afm.info.KernPairs, nullptr) << c.text;
        EXPECT_EQ(afm.info.NumTrackKern, 0u) << c.text;
        EXPECT_FALSE(afm.info.IsCIDFont) << c.text;
    }
}

TEST(AfmTest, KeysWordsAndLineEnds) {
    // A key that is a prefix of a table entry is that entry; the last word of a file without a
    // line end keeps its last byte; carriage returns and tabs separate.
    Afm prefix("StartFontMetrics 3.0\nStartC 0\nEndC\nFontB 1 2 3 45");
    EXPECT_EQ(prefix.error, 0);
    // The text ends right after "45"; losing the last byte would give 4.
    EXPECT_EQ(prefix.info.FontBBox.y_max, 45 << 16);
    // Lone carriage returns end every line here, and the 0x1A byte after the 5 must not become
    // part of the number.
    Afm cr(
        "StartFontMetrics 3.0\rStartCharMetrics 0\rEndCharMetrics\rAscender 9\r\r"
        "Descender 5\x1A");
    EXPECT_EQ(cr.error, 0);
    EXPECT_EQ(cr.info.Ascender, 9 << 16);
    EXPECT_EQ(cr.info.Descender, 5 << 16);
    // The key with a 0 suffix opens a normal pair section, while the one with a 1 is a syntax
    // error in the test above. EndKernData closes the section without an EndKernPairs.
    Afm tabs(
        "StartFontMetrics\t2\n\t \nStartKernData\nStartKernPairs0 1\n\tKPX\tA\tV\t-7\n"
        "EndKernData\nEndFontMetrics\n");
    EXPECT_EQ(tabs.error, 0);
    ASSERT_EQ(tabs.info.NumKernPair, 1u);
    EXPECT_EQ(tabs.info.KernPairs[0].x, -7);
}

TEST(AfmTest, CountsNeverAllocateMoreThanTheFileCanHold) {
    // Counts far beyond the few bytes that follow: the arrays are sized by the text.
    Afm pairs(
        "StartFontMetrics 2\nStartKernData\nStartKernPairs 2000000000\nKPX A V -5\n"
        "K V A 7\nEndKernPairs\nEndKernData\n");
    EXPECT_EQ(pairs.error, 0);
    ASSERT_EQ(pairs.info.NumKernPair, 2u);
    // "K" is accepted as a pair key by the prefix rule and its single value goes to x. Sorting
    // leaves (V, A) after (A, V).
    EXPECT_EQ(pairs.info.KernPairs[1].x, 7);
    // The parser is already done, so the blocks still live are the results. Two billion records
    // were promised, yet each block must stay under 200 bytes.
    size_t largest = 0;
    for (const auto& [block, size] : pairs.mem.live) largest = std::max(largest, size);
    EXPECT_LT(largest, 200u);

    // A negative count is no error, and the one track line is still read.
    Afm tracks(
        "StartFontMetrics 2\nStartKernData\nStartTrackKern -1\nT 1 2 3 4 5\n"
        "EndTrackKern\nEndKernData\n");
    EXPECT_EQ(tracks.error, 0);
    ASSERT_EQ(tracks.info.NumTrackKern, 1u);
    EXPECT_EQ(tracks.info.TrackKerns[0].max_kern, 5 << 16);

    // A repeated section replaces the first one without losing its memory.
    Afm twice(
        "StartFontMetrics 2\nStartKernData\nStartKernPairs 1\nKPX A V 1\nEndKernPairs\n"
        "StartKernPairs 1\nKPX V A 2\nEndKernPairs\nEndKernData\n");
    EXPECT_EQ(twice.error, 0);
    ASSERT_EQ(twice.info.NumKernPair, 1u);
    EXPECT_EQ(twice.info.KernPairs[0].x, 2);
    // The one block is the second section's array; two would mean the first was never freed.
    EXPECT_EQ(twice.mem.live_blocks(), 1u);
}

TEST(AfmTest, NeedsFontInfoAndReportsAllocationFailures) {
    CountingMemory mem;
    AFM_ParserRec parser;
    const std::string text =
        "StartFontMetrics 2\nStartKernData\nStartKernPairs 1\nKPX A V 1\n"
        "EndKernData\n";
    const auto* base = reinterpret_cast<const uint8_t*>(text.data());
    // fail_at is the zero-based number of the allocation to fail, and -1 lets them all succeed.
    mem.fail_at = 0;
    EXPECT_EQ(afm_parser_init(&parser, mem.memory(), base, base + text.size()),
              GH_Err_Out_Of_Memory);
    mem.fail_at = -1;
    ASSERT_EQ(afm_parser_init(&parser, mem.memory(), base, base + text.size()), 0);
    EXPECT_EQ(afm_parser_parse(&parser), GH_Err_Invalid_Argument);
    AFM_FontInfoRec info = {};
    parser.FontInfo = &info;
    // The count so far is the number of the next allocation, so the one that fails is made inside
    // the parse. The parser is reused after the rejected call above, without a new init.
    mem.fail_at = mem.allocations;
    EXPECT_EQ(afm_parser_parse(&parser), GH_Err_Out_Of_Memory);
    EXPECT_EQ(info.KernPairs, nullptr);
    afm_parser_done(&parser);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

}  // namespace
