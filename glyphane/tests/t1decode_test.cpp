// The Type 1 charstring decoder and outline builder over charstrings compiled by
// python3-fonttools (a font of cases written by the oracle), and over hand-written bytes for the
// truncated forms fontTools does not write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postscript/t1decode.h"
#include "tests/support/oracle.h"
#include "tests/support/t1_engine.h"

namespace {

using glyphane_test::outline_contours;
using Contours = std::vector<std::vector<int32_t>>;

// Opens the oracle's font of decoder cases.
class T1DecodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto lines = glyphane_test::run_oracle("t1_oracle.py", "cases " + dir_.path());
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(engine_.open(lines[0]), 0);
    }

    int32_t glyph(const char* name) {
        const int32_t index = engine_.glyph(name);
        EXPECT_GE(index, 0) << name;
        return index;
    }
    GH_Error load(const char* name, uint32_t flags = 0) { return engine_.load(glyph(name), flags); }
    Contours contours() const { return outline_contours(engine_.face->glyph->outline); }

    // Decodes raw (already decrypted) charstring bytes with the font's subroutines.
    GH_Error decode(std::vector<uint8_t> bytes, const T1_Hints_FuncsRec* hints = nullptr,
                    PS_Blend blend = nullptr, GH_Fixed* buildchar = nullptr,
                    uint32_t len_buildchar = 0) {
        GH_GlyphSlot slot = engine_.face->glyph;
        slot->internal->glyph_hints = const_cast<T1_Hints_FuncsRec*>(hints);
        T1_DecoderRec decoder;
        const T1_FontRec& font = engine_.font();
        GH_Error error = t1_decoder_init(&decoder, engine_.face, nullptr, slot, font.glyph_names,
                                         blend, hints != nullptr, GH_RENDER_MODE_NORMAL, nullptr);
        if (error) return error;
        decoder.num_subrs = font.num_subrs;
        decoder.subrs = font.subrs;
        decoder.subrs_len = font.subrs_len;
        decoder.buildchar = buildchar;
        decoder.len_buildchar = len_buildchar;
        error = t1_decoder_parse_charstrings(&decoder, bytes.data(),
                                             static_cast<uint32_t>(bytes.size()));
        t1_decoder_done(&decoder);
        slot->internal->glyph_hints = nullptr;
        return error;
    }

    suite::test::TempDir dir_;
    glyphane_test::T1Engine engine_;
};

TEST_F(T1DecodeTest, CasesGiveTheirErrors) {
    struct Case {
        const char* glyph;
        GH_Error error;
    };
    static const Case kCases[] = {
        {"nest16", 0},                            // 16 nested callsubr
        {"nest17", GH_Err_Syntax_Error},          // one more
        {"operands256", 0},                       // a full operand stack
        {"operands257", GH_Err_Syntax_Error},     // one operand too many
        {"movebeforehsbw", GH_Err_Syntax_Error},  // a move before the width
        {"flexbeforehsbw", 0},                    // a move inside flex is no drawing
    };
    for (const Case& c : kCases) EXPECT_EQ(load(c.glyph), c.error) << c.glyph;
}

TEST_F(T1DecodeTest, OutlinesOfTheCases) {
    struct Case {
        const char* glyph;
        Contours contours;
    };
    const Case kCases[] = {
        // 1000000 1000 div: both unscaled, a 16.16 quotient of 1000.
        {"div", {{0, 0, 1, 1000, 0, 1, 1000, 100, 1}}},
        // A large integer meets no div: it is used as the 16.16 value it is (15.26).
        {"largenodiv", {{0, 0, 1, 15, 0, 1, 15, 100, 1}}},
        // The two pops after an unknown othersubr give back its arguments, in order.
        {"othersubr40", {{0, 0, 1, 11, 22, 1, 11, 122, 1}}},
        // A moveto followed by closepath leaves no contour.
        {"movethenclose", {}},
        // The closing point on the first one is dropped.
        {"closing", {{0, 0, 1, 100, 0, 1, 100, 100, 1}}},
        // Flex as two curves, then a line from its end.
        {"flex", {{0,   0,  1, 110, 10, 2, 120, 20, 2, 130, 20,  1,
                   140, 20, 2, 150, 10, 2, 160, 0,  1, 160, 100, 1}}},
        // The base glyph and the accent moved by adx - asb plus the side bearing, ady.
        {"seac", {{0, 0, 1, 300, 700, 1, 600, 0, 1}, {120, 740, 1, 220, 840, 1, 240, 820, 1}}},
    };
    for (const Case& c : kCases) {
        ASSERT_EQ(load(c.glyph), 0) << c.glyph;
        EXPECT_EQ(contours(), c.contours) << c.glyph;
    }
    // The decoder's width and side bearing, as a load without recursion reports them.
    ASSERT_EQ(load("seac", GH_LOAD_NO_RECURSE), 0);
    EXPECT_EQ(engine_.face->glyph->metrics.hori_advance, 600);
    EXPECT_EQ(engine_.face->glyph->metrics.hori_bearing_x, 10);
}

TEST_F(T1DecodeTest, SeacWithoutRecursionGivesTwoSubglyphs) {
    ASSERT_EQ(load("seac", GH_LOAD_NO_RECURSE), 0);
    GH_GlyphSlot slot = engine_.face->glyph;
    ASSERT_EQ(slot->format, GH_GLYPH_FORMAT_COMPOSITE);
    ASSERT_EQ(slot->num_subglyphs, 2u);
    EXPECT_EQ(slot->subglyphs[0].index, glyph("A"));
    EXPECT_EQ(slot->subglyphs[0].flags, 0x202);
    EXPECT_EQ(slot->subglyphs[0].argument1, 0);
    EXPECT_EQ(slot->subglyphs[0].argument2, 0);
    EXPECT_EQ(slot->subglyphs[1].index, glyph("acute"));
    EXPECT_EQ(slot->subglyphs[1].flags, 0x002);
    EXPECT_EQ(slot->subglyphs[1].argument1, 30 - 20 + 10);
    EXPECT_EQ(slot->subglyphs[1].argument2, 40);
}

TEST_F(T1DecodeTest, DecodingAllocatesNothing) {
    for (const char* name : {"flex", "seac", "nest16", "othersubr40"}) {
        ASSERT_EQ(load(name), 0);
        const long before = engine_.mem.allocations;
        ASSERT_EQ(load(name), 0);
        EXPECT_EQ(engine_.mem.allocations, before) << name;
    }
}

TEST_F(T1DecodeTest, FailedAllocationsLeaveNothingBehind) {
    const std::vector<uint8_t> data = suite::test::read_file(dir_.file("cases.pfa"));
    for (long n = 0;; ++n) {
        glyphane_test::T1Engine e;
        e.mem.fail_at = e.mem.allocations + n;
        const GH_Error error = e.open_memory(data);
        if (!error) break;
        ASSERT_EQ(error, GH_Err_Out_Of_Memory) << n;
        ASSERT_LT(n, 10000);
    }
}

// A hinter that records the calls it gets.
struct Recorder {
    std::vector<std::string> calls;
    T1_Hints_FuncsRec funcs;
    explicit Recorder() {
        funcs.hints = this;
        funcs.open = [](void* h) { self(h)->calls.push_back("open"); };
        funcs.close = [](void* h, uint32_t n) -> GH_Error {
            self(h)->calls.push_back("close " + std::to_string(n));
            return 0;
        };
        funcs.stem = [](void* h, uint32_t dim, GH_Fixed* c) {
            self(h)->calls.push_back("stem " + std::to_string(dim) + " " +
                                     std::to_string(c[0] >> 16) + " " + std::to_string(c[1] >> 16));
        };
        funcs.stem3 = [](void* h, uint32_t, GH_Fixed*) { self(h)->calls.push_back("stem3"); };
        funcs.reset = [](void* h, uint32_t n) {
            self(h)->calls.push_back("reset " + std::to_string(n));
        };
        funcs.apply = [](void* h, GH_Outline* outline, void*, GH_Render_Mode) -> GH_Error {
            self(h)->calls.push_back("apply " + std::to_string(outline->n_points));
            return 0;
        };
    }
    static Recorder* self(void* h) { return static_cast<Recorder*>(h); }
};

TEST_F(T1DecodeTest, HintReplacementReachesTheHinter) {
    Recorder recorder;
    const int32_t index = glyph("othersubr3");
    const T1_FontRec& font = engine_.font();
    const std::vector<uint8_t> bytes(font.charstrings[index],
                                     font.charstrings[index] + font.charstrings_len[index]);
    ASSERT_EQ(decode(bytes, &recorder.funcs), 0);
    // reset with the three points so far; the pop leaves 77 for the rlineto after it.
    const std::vector<std::string> want = {"open", "reset 3", "stem 1 100 50", "close 4",
                                           "apply 4"};
    EXPECT_EQ(recorder.calls, want);
    EXPECT_EQ(contours(), (Contours{{0, 0, 1, 100, 0, 1, 100, 100, 1, 100, 177, 1}}));
}

TEST_F(T1DecodeTest, BlendOthersubrs) {
    // Two designs weighted 1/4 and 3/4.
    GH_Fixed weights[2] = {0x4000, 0xC000};
    PS_BlendRec blend = {};
    blend.num_designs = 2;
    blend.weight_vector = weights;
    GH_Fixed buildchar[4] = {};
    // 0 500 hsbw 0 0 rmoveto, then
    const std::vector<uint8_t> start = {0x8B, 0xF8, 0x88, 0x0D, 0x8B, 0x8B, 0x15};
    auto with = [&start](std::vector<uint8_t> rest) {
        std::vector<uint8_t> out = start;
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    // 100 40 2 14 callothersubr pop 0 rlineto: 100 + 40 x 3/4 = 130.
    const auto blend1 = with({0xEF, 0xB3, 0x8D, 0x99, 0x0C, 0x10, 0x0C, 0x11, 0x8B, 0x05, 0x0E});
    ASSERT_EQ(decode(blend1, nullptr, &blend), 0);
    EXPECT_EQ(contours(), (Contours{{0, 0, 1, 130, 0, 1}}));
    // Without blend data the blend othersubrs are refused.
    EXPECT_EQ(decode(blend1), GH_Err_Syntax_Error);
    // 7 2 2 24 callothersubr (put 7 at 2), 2 1 25 callothersubr pop (get it) 0 rlineto.
    const auto put_get = with({0x92, 0x8D, 0x8D, 0xA3, 0x0C, 0x10, 0x8D, 0x8C, 0xA4, 0x0C, 0x10,
                               0x0C, 0x11, 0x8B, 0x05, 0x0E});
    ASSERT_EQ(decode(put_get, nullptr, &blend, buildchar, 4), 0);
    EXPECT_EQ(contours(), (Contours{{0, 0, 1, 7, 0, 1}}));
    // An index past the BuildCharArray.
    EXPECT_EQ(decode(put_get, nullptr, &blend, buildchar, 2), GH_Err_Syntax_Error);
}

TEST_F(T1DecodeTest, MalformedBytesAreRefused) {
    // 0x8B 0x8B 0x0D: 0 0 hsbw.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        GH_Error error;
    };
    const Case kCases[] = {
        {"escape at the end", {0x8B, 0x8B, 0x0D, 0x0C}, GH_Err_Syntax_Error},
        {"255 with three bytes", {0x8B, 0x8B, 0x0D, 0xFF, 0, 0, 1}, GH_Err_Syntax_Error},
        {"247 with no byte", {0x8B, 0x8B, 0x0D, 0xF7}, GH_Err_Syntax_Error},
        {"operator 2", {0x8B, 0x8B, 0x0D, 0x02}, GH_Err_Syntax_Error},
        {"escape 12 3", {0x8B, 0x8B, 0x0D, 0x0C, 0x03}, GH_Err_Syntax_Error},
        {"return outside a call", {0x8B, 0x8B, 0x0D, 0x0B}, GH_Err_Syntax_Error},
        {"pop without a result", {0x8B, 0x8B, 0x0D, 0x0C, 0x11}, GH_Err_Syntax_Error},
        {"callsubr past the subrs", {0x8B, 0x8B, 0x0D, 0xF7, 0x00, 0x0A}, GH_Err_Syntax_Error},
        {"callothersubr on one operand", {0x8C, 0x0C, 0x10}, GH_Err_Stack_Underflow},
        {"hsbw on one operand", {0x8B, 0x0D}, GH_Err_Stack_Underflow},
        {"flex end without flex", {0x8B, 0x8B, 0x8B, 0x8E, 0x8B, 0x0C, 0x10}, GH_Err_Syntax_Error},
        {"no endchar", {0x8B, 0x8B, 0x0D, 0x8B, 0x8B, 0x15, 0x95, 0x8B, 0x05}, 0},
    };
    for (const Case& c : kCases) EXPECT_EQ(decode(c.bytes), c.error) << c.what;
    // Without endchar nothing reaches the loader's glyph.
    EXPECT_EQ(engine_.face->glyph->outline.n_points, 0);
}

}  // namespace
