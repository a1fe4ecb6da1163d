// The PostScript tokenizer and the AFM parser over the fonts of fonts-urw-base35 and tex-gyre,
// against python3-fonttools' psLib tokenizer and afmLib.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "postscript/psaux.h"
#include "tests/support/counting_memory.h"
#include "tests/support/oracle.h"
#include "tests/support/ps_fonts.h"

namespace {

using glyphane_test::CountingMemory;
using glyphane_test::file_basename;
using glyphane_test::join_paths;

// Oracle lines grouped by the file they follow ("file NAME").
std::map<std::string, std::vector<std::string>> by_file(const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<std::string>> out;
    // Points into a map node, which stays put as later files are inserted. Lines ahead of the
    // first "file " line are dropped because no list is current yet.
    std::vector<std::string>* cur = nullptr;
    for (const auto& line : lines) {
        // With position 0, rfind can match at the very start alone, so this is a prefix test;
        // substr(5) then cuts off "file ".
        if (line.rfind("file ", 0) == 0)
            cur = &out[line.substr(5)];
        else if (cur)
            cur->push_back(line);
    }
    return out;
}

TEST(PsFontTest, TokenBoundariesMatchFontTools) {
    const std::string dir = glyphane_test::urw_base35_dir();
    const auto fonts = glyphane_test::fetched_files(dir, ".t1");
    ASSERT_FALSE(fonts.empty()) << glyphane_test::missing_fonts(dir);
    // Left non-const because operator[] below adds an empty list for a font the oracle did not
    // report, which then fails the size check.
    auto expected =
        by_file(glyphane_test::run_oracle("ps_oracle.py", "tokens " + join_paths(fonts)));
    for (const auto& font : fonts) {
        // The parser works on pointers into this buffer, so it has to outlive the loop.
        std::vector<uint8_t> text = glyphane_test::clear_text(font);
        PS_ParserRec parser;
        ps_parser_init(&parser, text.data(), text.data() + text.size(), nullptr);
        std::vector<std::string> got;
        for (;;) {
            // Skipping first puts start on the token's first byte, and lets trailing whitespace
            // end the loop instead of counting as a token.
            ps_parser_skip_spaces(&parser);
            if (parser.cursor >= parser.limit) break;
            const ptrdiff_t start = parser.cursor - text.data();
            ps_parser_skip_PS_token(&parser);
            ASSERT_EQ(parser.error, 0) << font << " at " << start;
            got.push_back(std::to_string(start) + " " +
                          std::to_string(parser.cursor - text.data()));
        }
        const auto& want = expected[file_basename(font)];
        // Two empty lists would compare equal, so a minimum token count keeps the comparison below
        // meaningful.
        EXPECT_GT(want.size(), 50u) << font;
        EXPECT_EQ(got, want) << font;
    }
}

struct OracleAfm {
    std::vector<int> bbox;
    int ascender = 0, descender = 0;
    std::vector<AFM_KernPairRec> pairs;  // in key order
    std::map<std::string, uint32_t> names;
};

OracleAfm parse_oracle(const std::vector<std::string>& lines) {
    OracleAfm out;
    struct Named {
        std::string left, right;
        int x;
    };
    // Pairs are held by name at first: an index depends on the sorted order of all names, known
    // once the last line is read.
    std::vector<Named> pairs;
    for (const auto& line : lines) {
        std::istringstream ss(line);
        std::string what;
        ss >> what;
        if (what == "bbox") {
            // Reads until extraction fails, whatever the count; the caller checks that there are
            // four values before indexing them.
            int v;
            while (ss >> v) out.bbox.push_back(v);
        } else if (what == "ascender") {
            ss >> out.ascender;
        } else if (what == "descender") {
            ss >> out.descender;
        } else if (what == "pair") {
            Named p;
            ss >> p.left >> p.right >> p.x;
            pairs.push_back(p);
            // The 0 is a placeholder that registers the name; a name used in several pairs still
            // gets one entry.
            out.names[p.left] = 0;
            out.names[p.right] = 0;
        }
    }
    // Glyph indices: the names in sorted order, from 1.
    uint32_t next = 1;
    // Names A, V and T become A = 1, T = 2, V = 3. Index 0 stays free for names in no pair, which
    // is what index_of returns for them.
    for (auto& [name, index] : out.names) index = next++;
    for (const auto& p : pairs)
        out.pairs.push_back({out.names[p.left], out.names[p.right], p.x, 0});
    // Left index in the high 16 bits, right in the low: (1, 3) gives 0x10003 and sorts before (2,
    // 1), 0x20001. The key holds while indices fit 16 bits. The test compares pairs position by
    // position, so the parser's array must come in this order too.
    std::sort(out.pairs.begin(), out.pairs.end(), [](const auto& a, const auto& b) {
        return (a.index1 << 16 | a.index2) < (b.index1 << 16 | b.index2);
    });
    return out;
}

// The parser's callback from glyph name to index. The name comes with a length, so the lookup key
// is built from exactly len bytes and needs no terminator.
uint32_t index_of(const char* name, size_t len, void* user) {
    const auto* names = static_cast<const std::map<std::string, uint32_t>*>(user);
    const auto it = names->find(std::string(name, len));
    return it == names->end() ? 0 : it->second;
}

TEST(PsFontTest, AfmFilesMatchFontTools) {
    auto afms = glyphane_test::fetched_files(glyphane_test::urw_base35_dir(), ".afm");
    const auto gyre = glyphane_test::fetched_files(glyphane_test::tex_gyre_afm_dir(), ".afm");
    ASSERT_FALSE(afms.empty()) << glyphane_test::missing_fonts(glyphane_test::urw_base35_dir());
    ASSERT_FALSE(gyre.empty()) << glyphane_test::missing_fonts(glyphane_test::tex_gyre_afm_dir());
    afms.insert(afms.end(), gyre.begin(), gyre.end());
    // One oracle run covers both directories and results are keyed by base name, so two files
    // sharing a name would have their lines merged.
    auto expected = by_file(glyphane_test::run_oracle("ps_oracle.py", "afm " + join_paths(afms)));
    size_t total_pairs = 0;
    for (const auto& path : afms) {
        SCOPED_TRACE(path);
        const OracleAfm want = parse_oracle(expected[file_basename(path)]);
        ASSERT_EQ(want.bbox.size(), 4u);
        const std::vector<uint8_t> data = suite::test::read_file(path);
        CountingMemory mem;
        AFM_ParserRec parser;
        ASSERT_EQ(afm_parser_init(&parser, mem.memory(), data.data(), data.data() + data.size()),
                  0);
        AFM_FontInfoRec info = {};
        // The results go into the caller's info, which is still read after afm_parser_done.
        parser.FontInfo = &info;
        parser.get_index = index_of;
        // The cast drops const for the untyped pointer; index_of restores it and just reads the
        // map, which lives in want until the end of the iteration.
        parser.user_data = const_cast<std::map<std::string, uint32_t>*>(&want.names);
        ASSERT_EQ(afm_parser_parse(&parser), 0);
        afm_parser_done(&parser);

        // The oracle gives whole units and the parser 16.16 values, so 2 is expected as 131072.
        // Kerning x is compared unscaled further down.
        EXPECT_EQ(info.FontBBox.x_min, want.bbox[0] * 65536);
        EXPECT_EQ(info.FontBBox.y_min, want.bbox[1] * 65536);
        EXPECT_EQ(info.FontBBox.x_max, want.bbox[2] * 65536);
        EXPECT_EQ(info.FontBBox.y_max, want.bbox[3] * 65536);
        EXPECT_EQ(info.Ascender, want.ascender * 65536);
        EXPECT_EQ(info.Descender, want.descender * 65536);
        // Stops here on a mismatch, since the loop indexes both arrays by the same count.
        ASSERT_EQ(info.NumKernPair, want.pairs.size());
        for (size_t i = 0; i < want.pairs.size(); ++i) {
            const AFM_KernPairRec& got = info.KernPairs[i];
            ASSERT_EQ(got.index1, want.pairs[i].index1) << i;
            ASSERT_EQ(got.index2, want.pairs[i].index2) << i;
            ASSERT_EQ(got.x, want.pairs[i].x) << i;
            ASSERT_EQ(got.y, 0) << i;
        }
        total_pairs += want.pairs.size();
        // The kerning arrays outlive the parser and are released here, through the memory they
        // came from, before the live block count is taken.
        gh_mem_free(mem.memory(), info.KernPairs);
        gh_mem_free(mem.memory(), info.TrackKerns);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    // Guards against the files passing with few or no pairs on both sides.
    EXPECT_GT(total_pairs, 100000u);
}

}  // namespace
