// The Type 2 charstring decoder and the "cff" driver over small bare CFF fonts written by the
// test: operand and stack operators, subroutines and their limits, widths, the builder's
// contours, the flex family, seac, hint masks, names, charmaps and the glyph-name service.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "glyphane.h"
#include "glyphane_formats.h"
#include "postscript/cffgload.h"
#include "tests/support/cff_writer.h"
#include "tests/support/memory_face.h"

namespace {

namespace cff = glyphane_test::cff;
using cff::Bytes;
using cff::operator+;
using cff::operator+=;

// Charstring operands: integers in the shortest form, 16.16 values in the 255 form.
Bytes n(int32_t v) {
    // The one-byte form covers bytes 32 to 246: -107 is written as 32 and 107 as 246.
    if (v >= -107 && v <= 107) return {static_cast<uint8_t>(v + 139)};
    return cff::num(v);  // the 247-254 and 28 forms are the DICT's too
}
// The value is passed as a raw 16.16 bit pattern, unsigned so that 0x80000000 can be written
// without a conversion. The prefix 255 is followed by its four bytes.
Bytes fx(uint32_t raw) {
    Bytes out{255};
    cff::put_be(out, raw, 4);
    return out;
}
Bytes ns(std::initializer_list<int32_t> values) {
    Bytes out;
    for (int32_t v : values) out += n(v);
    return out;
}
Bytes op(int code) {
    return cff::op(code);
}
// The offset 0x100 asks for the two-byte form: in a charstring the escape byte 12 comes first,
// then the code.
Bytes esc(int code) {
    return cff::op(0x100 + code);
}

constexpr int kRMoveTo = 21, kRLineTo = 5, kHLineTo = 6, kEndChar = 14, kCallSubr = 10,
              kCallGSubr = 29, kReturn = 11, kHStemHM = 18, kHintMask = 19, kHStem = 1,
              kHvCurveTo = 31;

constexpr GH_Fixed kOne = 0x10000;

// A bare CFF face over the written font, on a library that checks for leaks.
struct Face {
    // Members are destroyed in reverse order after the destructor's body has run. The face is
    // therefore closed while the font bytes and the library still exist, and the library goes
    // last. Keep the engine as the first member.
    glyphane_test::CountedLibrary engine;
    Bytes data;
    GH_Face face = nullptr;
    GH_Error error = 0;
    explicit Face(const cff::FontSpec& spec) : data(cff::build(spec)) {
        // A failure is kept in the error member instead of being asserted here, so each test
        // checks it before it uses the face.
        error = GH_New_Memory_Face(engine.lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0,
                                   &face);
    }
    ~Face() {
        if (face) GH_Done_Face(face);
    }
    TT_Face tt() const { return reinterpret_cast<TT_Face>(face); }
    // Reaches the driver's own font object, which run() needs to prepare a decoder without loading
    // a glyph.
    CFF_Font* font() const { return cff_font_of(tt()); }
};

// Private DICT: defaultWidthX 500, nominalWidthX 100.
Bytes widths_private() {
    // A width in a charstring is a difference from nominalWidthX. An operand of 100 therefore
    // gives 200, while a charstring without a width gets 500, and the tests can tell the two cases
    // apart.
    return cff::entry({cff::num(500)}, 20) + cff::entry({cff::num(100)}, 21);
}

cff::FontSpec with_glyphs(std::vector<Bytes> charstrings) {
    cff::FontSpec spec;
    spec.charstrings = std::move(charstrings);
    // The count is read from the spec because the parameter has been moved from by now.
    spec.num_glyphs = static_cast<uint32_t>(spec.charstrings.size());
    spec.private_dict = widths_private();
    return spec;
}

// Runs a charstring without a glyph slot and gives the error and the stack in 16.16.
struct Parsed {
    GH_Error error;
    std::vector<GH_Fixed> stack;
};
// Each call sets up a new decoder, so no stack, storage or subroutine state passes from one
// charstring to the next. Subroutines and widths come from the top font of the given face.
Parsed run(Face& f, const Bytes& cs) {
    CFF_Decoder decoder;
    cff_decoder_init(&decoder, f.tt(), nullptr, nullptr, false, GH_RENDER_MODE_NORMAL);
    cff_decoder_prepare(&decoder, &f.font()->top_font);
    Parsed r;
    r.error = cff_decoder_parse_charstrings(&decoder, cs.data(), static_cast<uint32_t>(cs.size()));
    // The values are copied from bottom to top, since the decoder's stack ends with this function.
    r.stack.assign(decoder.stack, decoder.stack + decoder.top);
    return r;
}

// The product must fit in 16.16, so values have to stay between -32768 and 32767.
std::vector<GH_Fixed> whole(std::initializer_list<int32_t> values) {
    std::vector<GH_Fixed> out;
    for (int32_t v : values) out.push_back(v * kOne);
    return out;
}

struct StackCase {
    const char* name;
    Bytes charstring;
    GH_Error error;
    std::vector<GH_Fixed> stack;  // checked on success
};

Bytes repeat(const Bytes& b, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out += b;
    return out;
}

TEST(CffDecoderTest, OperandsAndStackOperators) {
    // The font's single glyph is a bare endchar. It serves only to make the font open; the cases
    // bring their own charstrings.
    Face f(with_glyphs({{14}}));
    ASSERT_EQ(f.error, 0);
    // Raw 16.16 extremes, which integer operands cannot reach. Adding 1.0 to the first gives
    // 0x7FFFFFFF + 0x10000 = 0x8000FFFF, and taking 1.0 from the second gives 0x7FFF0000.
    const uint32_t kMax = 0x7FFFFFFFu, kMin = 0x80000000u;
    // Index counts down from the top: 0 picks the 3 of 1 2 3, and 2 picks the 1. Too large an
    // index takes the bottom value, a negative one the top. Roll takes the count N, then the shift
    // J; 30001 modulo 3 is 1, so it moves as J = 1 does. Ifelse keeps the first value when the
    // third is not above the fourth. Callothersubr takes the subroutine number from the top, then
    // the argument count, then that many arguments, so 7 8 1 5 leaves 7. The root of the largest
    // value is about 2^23.5, 0xB504F3.
    const StackCase cases[] = {
        {"index 2", ns({1, 2, 3, 2}) + esc(29), 0, whole({1, 2, 3, 1})},
        {"index past the bottom", ns({1, 2, 3, 7}) + esc(29), 0, whole({1, 2, 3, 1})},
        {"index negative", ns({1, 2, 3, -1}) + esc(29), 0, whole({1, 2, 3, 3})},
        {"index with nothing below", ns({4}) + esc(29), 0, whole({4})},
        {"eq unequal", fx(kOne) + fx(2 * kOne) + esc(15), 0, whole({0})},
        {"eq equal", ns({2, 2}) + esc(15), 0, whole({1})},
        {"put then get", ns({7, 3}) + esc(20) + ns({3}) + esc(21), 0, whole({7})},
        {"put at 32 stores nothing", ns({7, 32}) + esc(20) + ns({32}) + esc(21), 0, whole({0})},
        {"get at -1", ns({-1}) + esc(21), 0, whole({0})},
        {"roll toward the top", ns({1, 2, 3, 3, 1}) + esc(30), 0, whole({3, 1, 2})},
        {"roll toward the bottom", ns({1, 2, 3, 3, -1}) + esc(30), 0, whole({2, 3, 1})},
        {"roll count modulo N", ns({1, 2, 3, 3, 30001}) + esc(30), 0, whole({3, 1, 2})},
        {"roll negative modulo N", ns({1, 2, 3, 3, -30001}) + esc(30), 0, whole({2, 3, 1})},
        {"roll of missing values", ns({1, 2, 5, 1}) + esc(30), GH_Err_Too_Few_Arguments, {}},
        {"exch", ns({1, 2}) + esc(28), 0, whole({2, 1})},
        {"drop", ns({1, 2}) + esc(18), 0, whole({1})},
        {"dup", ns({1}) + esc(27), 0, whole({1, 1})},
        {"add", ns({1, 2}) + esc(10), 0, whole({3})},
        {"sub", ns({1, 2}) + esc(11), 0, whole({-1})},
        {"div", ns({6, 4}) + esc(12), 0, {3 * kOne / 2}},
        {"neg", ns({3}) + esc(14), 0, whole({-3})},
        {"abs", ns({-3}) + esc(9), 0, whole({3})},
        {"mul", ns({3, 4}) + esc(24), 0, whole({12})},
        {"sqrt", ns({4}) + esc(26), 0, whole({2})},
        {"sqrt of a negative", ns({-4}) + esc(26), 0, whole({0})},
        {"sqrt of the largest", fx(kMax) + esc(26), 0, {0xB504F3}},
        {"ifelse first", ns({1, 2, 3, 4}) + esc(22), 0, whole({1})},
        {"ifelse second", ns({1, 2, 4, 3}) + esc(22), 0, whole({2})},
        {"and", ns({1, 0}) + esc(3) + ns({1, 1}) + esc(3), 0, whole({0, 1})},
        {"or", ns({0, 1}) + esc(4) + ns({0, 0}) + esc(4), 0, whole({1, 0})},
        // Arithmetic wraps at 32 bits.
        {"add wraps", fx(kMax) + fx(kOne) + esc(10), 0, {static_cast<GH_Fixed>(0x8000FFFFu)}},
        {"sub wraps", fx(kMin) + fx(kOne) + esc(11), 0, {static_cast<GH_Fixed>(0x7FFF0000u)}},
        {"neg wraps", fx(kMin) + esc(14), 0, {static_cast<GH_Fixed>(kMin)}},
        {"abs wraps", fx(kMin) + esc(9), 0, {static_cast<GH_Fixed>(kMin)}},
        // Type 1 operators.
        {"pop brings back the dropped value", ns({1, 2}) + esc(18) + esc(17), 0, whole({1, 2})},
        {"pop on a full stack", repeat(n(1), 48) + esc(17), GH_Err_Stack_Overflow, {}},
        {"callothersubr", ns({7, 8, 1, 5}) + esc(16), 0, whole({7})},
        {"callothersubr short", ns({1, 5}) + esc(16), GH_Err_Too_Few_Arguments, {}},
        // Limits.
        {"48 operands", repeat(n(1), 48) + op(kRLineTo), 0, {}},
        {"49 operands", repeat(n(1), 49), GH_Err_Stack_Overflow, {}},
        {"47 values and dup", repeat(n(1), 47) + esc(27), GH_Err_Stack_Overflow, {}},
        {"too few for rrcurveto", ns({1, 2, 3}) + op(8), GH_Err_Too_Few_Arguments, {}},
        {"rmoveto left with the width only", ns({5}) + op(kRMoveTo), GH_Err_Too_Few_Arguments, {}},
        {"truncated 16-bit number", {28, 1}, GH_Err_Invalid_File_Format, {}},
        {"truncated 32-bit number", {255, 0, 0}, GH_Err_Invalid_File_Format, {}},
        {"missing escape byte", {12}, GH_Err_Invalid_File_Format, {}},
        {"return at the outermost level", op(kReturn), GH_Err_Invalid_File_Format, {}},
        {"blend", ns({1}) + op(16), GH_Err_Unimplemented_Feature, {}},
        {"store", ns({1, 2, 3, 4}) + esc(8), GH_Err_Unimplemented_Feature, {}},
        {"load", ns({1, 2, 3}) + esc(13), GH_Err_Unimplemented_Feature, {}},
        {"not", ns({1}) + esc(5), GH_Err_Unimplemented_Feature, {}},
        {"unassigned code", op(2), GH_Err_Unimplemented_Feature, {}},
        {"unassigned escape", esc(38), GH_Err_Unimplemented_Feature, {}},
    };
    // No case ends in endchar, yet the successful ones expect error 0: running off the end of the
    // charstring at the outermost level is accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed r = run(f, c.charstring);
        EXPECT_EQ(r.error, c.error);
        if (!c.error) {
            EXPECT_EQ(r.stack, c.stack);
        }
    }
}

TEST(CffDecoderTest, RandomRepeatsAndStaysInRange) {
    Face f(with_glyphs({{14}}));
    ASSERT_EQ(f.error, 0);
    const Bytes cs = esc(23) + esc(23);
    // Both runs start from a new decoder on the same face and must give the same pair, so the
    // sequence cannot depend on the time or on earlier runs.
    const Parsed a = run(f, cs), b = run(f, cs);
    ASSERT_EQ(a.error, 0);
    ASSERT_EQ(a.stack.size(), 2u);
    EXPECT_EQ(a.stack, b.stack);
    for (GH_Fixed v : a.stack) {
        // The range leaves out 0 and includes 1.0.
        EXPECT_GT(v, 0);
        EXPECT_LE(v, kOne);
    }
    // The state has to advance between two draws of one charstring; a constant would pass the
    // checks above.
    EXPECT_NE(a.stack[0], a.stack[1]);
}

// Local subroutines that call the next one; the last returns.
std::vector<Bytes> chain(int count) {
    std::vector<Bytes> subrs;
    // With fewer than 1240 subroutines the bias is 107, so the operand i + 1 - 107 calls
    // subroutine i + 1. For count 41 this makes 40 callers, and the plain return below is number
    // 40.
    for (int i = 0; i + 1 < count; ++i)
        subrs.push_back(n(i + 1 - 107) + op(kCallSubr) + op(kReturn));
    subrs.push_back(op(kReturn));
    return subrs;
}

TEST(CffDecoderTest, SubroutineCallsAndBias) {
    {
        cff::FontSpec spec = with_glyphs({{14}});
        // The bias is 107 for both lists: operand -106 is subroutine 1, which pushes 2, and
        // operand 3 is subroutine 110, which is past the end.
        spec.local_subrs = {ns({1}) + op(kReturn), ns({2}) + op(kReturn)};
        spec.global_subrs = {ns({9}) + op(kReturn)};
        Face f(spec);
        ASSERT_EQ(f.error, 0);
        EXPECT_EQ(run(f, ns({3}) + op(kCallSubr)).error, GH_Err_Invalid_File_Format);  // 110
        EXPECT_EQ(run(f, ns({-106}) + op(kCallSubr)).stack, whole({2}));
        // Global subroutines have a list of their own. Number 0 pushes 9, and number 1 exists in
        // the local list but not in this one.
        EXPECT_EQ(run(f, ns({-107}) + op(kCallGSubr)).stack, whole({9}));
        EXPECT_EQ(run(f, ns({-106}) + op(kCallGSubr)).error, GH_Err_Invalid_File_Format);
    }
    {
        cff::FontSpec spec = with_glyphs({{14}});
        // From 1240 subroutines on the bias is 1131, so operand -1 reaches -1 + 1131 = 1130, the
        // only entry that pushes something.
        spec.local_subrs.assign(1300, op(kReturn));
        spec.local_subrs[1130] = ns({5}) + op(kReturn);
        Face f(spec);
        ASSERT_EQ(f.error, 0);
        EXPECT_EQ(run(f, ns({-1}) + op(kCallSubr)).stack, whole({5}));  // bias 1131
    }
    {
        cff::FontSpec spec = with_glyphs({{14}});
        spec.local_subrs = chain(41);
        Face f(spec);
        ASSERT_EQ(f.error, 0);
        // Entering at subroutine k runs 41 - k nested calls.
        EXPECT_EQ(run(f, n(9 - 107) + op(kCallSubr)).error, 0);
        // Entry at 9 runs 32 nested calls and passes, entry at 8 runs 33 and fails, so the limit
        // is 32 levels.
        EXPECT_EQ(run(f, n(8 - 107) + op(kCallSubr)).error, GH_Err_Invalid_File_Format);
    }
}

// Subroutines that each call the next one twice, 31 deep: 2^31 calls unless the work is capped.
TEST(CffDecoderTest, FanOutOfSubroutinesIsCapped) {
    cff::FontSpec spec = with_glyphs({{14}});
    // Subroutines 0 to 30 call their successor twice. With the leaf, number 31, the nesting is 32
    // deep, which the depth limit allows, so a cap on the total work is what has to stop the run.
    for (int i = 0; i < 31; ++i)
        spec.local_subrs.push_back(n(i + 1 - 107) + op(kCallSubr) + n(i + 1 - 107) + op(kCallSubr) +
                                   op(kReturn));
    spec.local_subrs.push_back(ns({0, 0}) + op(kRLineTo) + op(kReturn));
    Face f(spec);
    ASSERT_EQ(f.error, 0);
    // The steady clock does not jump when the system time is set. The time bound catches a cap
    // that exists but is too high to be of use.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(f, ns({0, 0}) + op(kRMoveTo) + n(-107) + op(kCallSubr) + op(kEndChar)).error,
              GH_Err_Execution_Too_Long);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

struct Loaded {
    GH_Error error;
    int32_t width;
    // Each entry is the index of the last point of a contour: {2, 4} means points 0 to 2, then
    // points 3 and 4.
    std::vector<int16_t> contours;
    // Tag 1 marks a point on the curve and tag 2 a control point of a cubic.
    std::vector<std::vector<int32_t>> points;  // x, y, tag
};

Loaded load(Face& f, uint32_t glyph, uint32_t flags = 0) {
    // The zeroed value means a failed load returns width 0 and empty lists along with its error.
    Loaded l{};
    // Without scaling, and with the linear advance in design units, coordinates and widths come
    // back in font units and can be compared with the charstring operands directly.
    l.error = GH_Load_Glyph(f.face, glyph, GH_LOAD_NO_SCALE | GH_LOAD_LINEAR_DESIGN | flags);
    if (l.error) return l;
    const GH_GlyphSlot slot = f.face->glyph;
    l.width = slot->linear_hori_advance;
    // Copied out because the face has one slot, which the next load fills again.
    l.contours.assign(slot->outline.contours, slot->outline.contours + slot->outline.n_contours);
    for (int i = 0; i < slot->outline.n_points; ++i)
        l.points.push_back(
            {slot->outline.points[i].x, slot->outline.points[i].y, slot->outline.tags[i]});
    return l;
}

using Points = std::vector<std::vector<int32_t>>;

struct GlyphCase {
    const char* name;
    Bytes charstring;
    int32_t width;
    std::vector<int16_t> contours;
    Points points;
};

TEST(CffDecoderTest, DrawingOperatorsWidthsAndContours) {
    // Opens a contour at the origin. It has just the two operands rmoveto takes, so it gives no
    // width and the glyph gets 500.
    const Bytes move = ns({0, 0}) + op(kRMoveTo);
    // A surplus first operand is the width: 100 20 30 before rmoveto gives 100 + 100 = 200, and
    // -50 before endchar gives 50. In hvcurveto the fifth operand bends the end: from (30, 30) it
    // moves by (5, 40) to (35, 70). In flex1 the first five moves add up to (50, 5); x is larger,
    // so the last operand goes to x and y returns to the start, giving (60, 0). The vertical case
    // swaps the axes.
    const GlyphCase cases[] = {
        {"width on rmoveto",
         ns({100, 20, 30}) + op(kRMoveTo) + ns({10, 0}) + op(kRLineTo) + op(kEndChar),
         200,
         {1},
         {{20, 30, 1}, {30, 30, 1}}},
        {"no width",
         ns({20, 30}) + op(kRMoveTo) + ns({10, 0}) + op(kRLineTo) + op(kEndChar),
         500,
         {1},
         {{20, 30, 1}, {30, 30, 1}}},
        {"width on endchar", ns({-50}) + op(kEndChar), 50, {}, {}},
        {"hlineto",
         move + ns({10, 20, 30}) + op(kHLineTo) + op(kEndChar),
         500,
         {3},
         {{0, 0, 1}, {10, 0, 1}, {10, 20, 1}, {40, 20, 1}}},
        {"hlineto without operands", move + op(kHLineTo) + op(kEndChar), 500, {}, {}},
        {"a repeated first point is dropped",
         move + ns({100, 0, 0, 100, -100, -100}) + op(kRLineTo) + op(kEndChar),
         500,
         {2},
         {{0, 0, 1}, {100, 0, 1}, {100, 100, 1}}},
        {"a lone moveto makes no contour",
         ns({10, 10}) + op(kRMoveTo) + ns({20, 20}) + op(kRMoveTo) + ns({0, 50}) + op(kRLineTo) +
             op(kEndChar),
         500,
         {1},
         {{30, 30, 1}, {30, 80, 1}}},
        {"hvcurveto with the last operand",
         move + ns({10, 20, 30, 40, 5}) + op(kHvCurveTo) + op(kEndChar),
         500,
         {3},
         {{0, 0, 1}, {10, 0, 2}, {30, 30, 2}, {35, 70, 1}}},
        {"flex",
         move + ns({10, 0, 10, 10, 10, 0, 10, 0, 10, -10, 10, 0, 50}) + esc(35) + op(kEndChar),
         500,
         {6},
         {{0, 0, 1}, {10, 0, 2}, {20, 10, 2}, {30, 10, 1}, {40, 10, 2}, {50, 0, 2}, {60, 0, 1}}},
        {"hflex",
         move + ns({10, 10, 20, 10, 10, 10, 10}) + esc(34) + op(kEndChar),
         500,
         {6},
         {{0, 0, 1}, {10, 0, 2}, {20, 20, 2}, {30, 20, 1}, {40, 20, 2}, {50, 0, 2}, {60, 0, 1}}},
        {"hflex1",
         move + ns({10, 5, 10, 15, 10, 10, 10, -20, 10}) + esc(36) + op(kEndChar),
         500,
         {6},
         {{0, 0, 1}, {10, 5, 2}, {20, 20, 2}, {30, 20, 1}, {40, 20, 2}, {50, 0, 2}, {60, 0, 1}}},
        {"flex1 ending horizontally",
         move + ns({10, 0, 10, 10, 10, 0, 10, 0, 10, -5, 10}) + esc(37) + op(kEndChar),
         500,
         {6},
         {{0, 0, 1}, {10, 0, 2}, {20, 10, 2}, {30, 10, 1}, {40, 10, 2}, {50, 5, 2}, {60, 0, 1}}},
        {"flex1 ending vertically",
         move + ns({0, 10, 10, 10, 0, 10, 0, 10, -5, 10, 10}) + esc(37) + op(kEndChar),
         500,
         {6},
         {{0, 0, 1}, {0, 10, 2}, {10, 20, 2}, {10, 30, 1}, {10, 40, 2}, {5, 50, 2}, {0, 60, 1}}},
        // Nine stems: the mask takes two bytes; the second is 14, endchar if read as code.
        {"hintmask of nine stems",
         repeat(ns({10, 5}), 9) + op(kHStemHM) + op(kHintMask) + Bytes{0xFF, 0x0E} + move +
             ns({10, 0}) + op(kRLineTo) + op(kEndChar),
         500,
         {1},
         {{0, 0, 1}, {10, 0, 1}}},
    };
    // Glyph 0 is .notdef, so case i is loaded as glyph i + 1.
    std::vector<Bytes> glyphs = {{14}};
    for (const auto& c : cases) glyphs.push_back(c.charstring);
    Face f(with_glyphs(glyphs));
    ASSERT_EQ(f.error, 0);
    // The glyphs are loaded one after another through the same face and slot, so a width or
    // contour left over from the glyph before would show up here.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const Loaded l = load(f, static_cast<uint32_t>(i + 1));
        ASSERT_EQ(l.error, 0);
        EXPECT_EQ(l.width, c.width);
        EXPECT_EQ(l.contours, c.contours);
        EXPECT_EQ(l.points, c.points);
    }
    // A mask must leave at least one byte after it.
    EXPECT_EQ(run(f, ns({1, 2}) + op(kHStem) + op(kHintMask) + Bytes{0x80}).error,
              GH_Err_Invalid_File_Format);
}

TEST(CffDecoderTest, AdvanceOnlyStopsAtTheWidth) {
    // hstem takes its operands in pairs, so the odd first one, 40, is the width: 100 + 40 = 140.
    Face f(with_glyphs({{14},
                        ns({40, 10, 20}) + op(kHStem) + ns({0, 0}) + op(kRMoveTo) + ns({50, 0}) +
                            op(kRLineTo) + op(kEndChar)}));
    ASSERT_EQ(f.error, 0);
    // The width is known at hstem, the first operator, so the outline that follows is not drawn
    // and the point list stays empty.
    const Loaded l = load(f, 1, GH_LOAD_ADVANCE_ONLY);
    ASSERT_EQ(l.error, 0);
    EXPECT_EQ(l.width, 140);
    EXPECT_TRUE(l.points.empty());
    // The separate advance call must agree with the glyph load, in font units because of
    // GH_LOAD_NO_SCALE.
    GH_Fixed advance = 0;
    ASSERT_EQ(GH_Get_Advance(f.face, 1, GH_LOAD_NO_SCALE, &advance), 0);
    EXPECT_EQ(advance, 140);
    EXPECT_EQ(load(f, 2).error, GH_Err_Invalid_Argument);  // index = num_glyphs
}

// Outlines are filled by the PostScript rule; small sizes ask the rasterizer for precision.
TEST(CffDecoderTest, OutlineFlagsBySize) {
    Face f(with_glyphs(
        {{14}, ns({0, 0}) + op(kRMoveTo) + ns({500, 0, 0, 500}) + op(kRLineTo) + op(kEndChar)}));
    ASSERT_EQ(f.error, 0);
    // The two sizes sit on either side of the limit: 23 pixels per em asks for high precision and
    // 24 does not.
    for (uint32_t ppem : {23u, 24u}) {
        ASSERT_EQ(GH_Set_Pixel_Sizes(f.face, 0, ppem), 0);
        ASSERT_EQ(GH_Load_Glyph(f.face, 1, GH_LOAD_NO_HINTING), 0);
        const int flags = f.face->glyph->outline.flags;
        EXPECT_TRUE(flags & GH_OUTLINE_REVERSE_FILL);
        EXPECT_EQ((flags & GH_OUTLINE_HIGH_PRECISION) != 0, ppem == 23) << ppem;
        // Font units to 26.6 pixels with 1000 units per em: 500 * 23 * 64 / 1000 = 736, and 768
        // for 24. Both are whole, and hinting is off, so the match is exact.
        EXPECT_EQ(f.face->glyph->outline.points[1].x, 500 * static_cast<int>(ppem) * 64 / 1000);
    }
}

// Glyphs: 0 .notdef, 1 A (SID 34, standard code 65), 2 acute (SID 125, code 194), then seacs.
cff::FontSpec seac_font(const Bytes& acute, const Bytes& a = {}) {
    const Bytes move = ns({0, 0}) + op(kRMoveTo);
    // An endchar with four operands is a seac: the accent's x and y shift, then the codes of base
    // and accent. Glyph 3 puts acute over A, moved up by 50. Glyph 4 has 300 in front as its
    // width, which gives 100 + 300 = 400. An empty second parameter selects a triangle as the A.
    cff::FontSpec spec =
        with_glyphs({{14},
                     a.empty() ? move + ns({100, 0, 0, 100}) + op(kRLineTo) + op(kEndChar) : a,
                     acute,
                     ns({0, 50, 65, 194}) + op(kEndChar),
                     ns({300, 0, 50, 65, 194}) + op(kEndChar)});
    // After the format byte come two-byte SIDs, high byte first, starting at glyph 1 since .notdef
    // is not listed. The font's own strings start at SID 391 (0x187), so the order of the strings
    // below matters.
    spec.charset = {0, 0, 34, 0, 125, 1, 0x87, 1, 0x88};  // format 0: SIDs 34 125 391 392
    spec.strings = {"aacute", "Aacute"};
    return spec;
}

TEST(CffDecoderTest, SeacBuildsBothComponents) {
    const Bytes acute = ns({10, 20}) + op(kRMoveTo) + ns({5, 5}) + op(kRLineTo) + op(kEndChar);
    Face f(seac_font(acute));
    ASSERT_EQ(f.error, 0);
    const Loaded l = load(f, 3);
    ASSERT_EQ(l.error, 0);
    // The base has points 0 to 2 and the accent points 3 and 4. The accent starts at (10, 20) and
    // is shifted by (0, 50) to (10, 70).
    EXPECT_EQ(l.contours, (std::vector<int16_t>{2, 4}));
    EXPECT_EQ(l.points, (Points{{0, 0, 1}, {100, 0, 1}, {100, 100, 1}, {10, 70, 1}, {15, 75, 1}}));
    // This seac gives no width, so it has the default one.
    EXPECT_EQ(l.width, 500);
    EXPECT_EQ(load(f, 4).width, 400);  // its own width, not the base glyph's

    // Under GH_LOAD_NO_RECURSE the components come back as subglyphs.
    ASSERT_EQ(GH_Load_Glyph(f.face, 3, GH_LOAD_NO_RECURSE), 0);
    const GH_GlyphSlot slot = f.face->glyph;
    EXPECT_EQ(slot->format, GH_GLYPH_FORMAT_COMPOSITE);
    ASSERT_EQ(slot->num_subglyphs, 2u);
    // The base comes first and the accent second. Both are given as glyph indices, although the
    // charstring names them by character code.
    EXPECT_EQ(slot->subglyphs[0].index, 1);
    EXPECT_EQ(slot->subglyphs[0].flags, 0x202);
    EXPECT_EQ(slot->subglyphs[1].index, 2);
    // The second argument carries the accent's upward shift.
    EXPECT_EQ(slot->subglyphs[1].argument2, 50);
}

TEST(CffDecoderTest, SeacErrors) {
    {
        // A component that fails fails the glyph.
        Face f(seac_font(ns({1}) + op(16)));
        ASSERT_EQ(f.error, 0);
        // The accent holds the blend operator, and the error of that component is passed on
        // unchanged.
        EXPECT_EQ(load(f, 3).error, GH_Err_Unimplemented_Feature);
    }
    {
        // A seac inside a seac.
        Face f(seac_font(op(kEndChar), ns({0, 50, 65, 194}) + op(kEndChar)));
        ASSERT_EQ(f.error, 0);
        // The base's own endchar again names code 65, which is the base itself, so without this
        // rule the decoding would never end.
        EXPECT_EQ(load(f, 3).error, GH_Err_Syntax_Error);
    }
    {
        // A code whose standard-encoding glyph the font lacks.
        Face f(seac_font(op(kEndChar)));
        ASSERT_EQ(f.error, 0);
        // Code 66 stands for B, which the charset does not list. The accent's code 194 is present,
        // so the base alone causes the error.
        EXPECT_EQ(run(f, ns({0, 50, 66, 194}) + op(kEndChar)).error, GH_Err_Syntax_Error);
    }
}

TEST(CffDriverTest, GlyphNamesAndTheirService) {
    Face f(seac_font(op(kEndChar)));
    ASSERT_EQ(f.error, 0);
    EXPECT_STREQ(GH_Get_X11_Font_Format(f.face), "CFF");
    char name[16];
    ASSERT_EQ(GH_Get_Glyph_Name(f.face, 2, name, sizeof name), 0);
    EXPECT_STREQ(name, "acute");
    // A buffer of four bytes takes three characters and the terminator; cutting a name short is
    // not an error.
    ASSERT_EQ(GH_Get_Glyph_Name(f.face, 3, name, 4), 0);
    EXPECT_STREQ(name, "aac");
    EXPECT_EQ(GH_Get_Name_Index(f.face, "Aacute"), 4u);
    // An unknown name gives 0, the same index as .notdef.
    EXPECT_EQ(GH_Get_Name_Index(f.face, "B"), 0u);
    // A glyph beyond the charset gives an empty name and an error.
    std::memset(name, 'x', sizeof name);
    // The font has glyphs 0 to 4. The buffer is filled with x beforehand, so the empty string
    // proves that a terminator was written despite the error.
    EXPECT_NE(GH_Get_Glyph_Name(f.face, 5, name, sizeof name), 0);
    EXPECT_STREQ(name, "");
}

TEST(CffDriverTest, MissingSidStringGivesAnEmptyName) {
    cff::FontSpec spec = with_glyphs({{14}, {14}});
    // The font adds no strings of its own, so SIDs end at 390. The bad SID does not keep the face
    // from opening; it shows when the name is asked for.
    spec.charset = {0, 0x02, 0x00};  // SID 512: past the font's strings
    Face f(spec);
    ASSERT_EQ(f.error, 0);
    char name[8];
    std::memset(name, 'x', sizeof name);
    EXPECT_NE(GH_Get_Glyph_Name(f.face, 1, name, sizeof name), 0);
    EXPECT_STREQ(name, "");
}

struct NameCase {
    const char* font_name;
    const char* family_sid;  // FamilyName, or null
    const char* full_sid;    // FullName, or null
    const char* family;
    const char* style;
    bool bold;
};

TEST(CffDriverTest, FamilyAndStyleNames) {
    // A tag of six capitals and a plus sign is cut from the font name, and cut again if another
    // follows; the five letters of ABCDE are no tag and stay. The style is what FullName has
    // beyond FamilyName: Sample Bold less Sample leaves Bold. With no FamilyName the family comes
    // from the font name and the style is Regular, even when a FullName is there.
    const NameCase cases[] = {
        {"ABCDEF+Sample-Bold", "Sample", "Sample Bold", "Sample", "Bold", true},
        {"ABCDEF+GHIJKL+Foo", nullptr, nullptr, "Foo", "Regular", false},
        {"ABCDE+Foo", nullptr, nullptr, "ABCDE+Foo", "Regular", false},
        {"Sample-Bold", nullptr, "Sample Bold", "Sample-Bold", "Regular", false},
        {"Sample", "Sample", nullptr, "Sample", "Regular", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.font_name);
        cff::FontSpec spec = with_glyphs({{14}});
        spec.names = {c.font_name};
        // The first SID past the standard strings. It goes up once with each string added, which
        // keeps the DICT entries and the string list in step when one of the names is missing.
        int32_t sid = 391;
        if (c.family_sid) {
            spec.strings.push_back(c.family_sid);
            // Top DICT operator 3 is FamilyName and operator 2, used below, is FullName.
            spec.top += cff::entry({cff::num(sid++)}, 3);
        }
        if (c.full_sid) {
            spec.strings.push_back(c.full_sid);
            spec.top += cff::entry({cff::num(sid++)}, 2);
        }
        Face f(spec);
        ASSERT_EQ(f.error, 0);
        EXPECT_STREQ(f.face->family_name, c.family);
        EXPECT_STREQ(f.face->style_name, c.style);
        EXPECT_EQ((f.face->style_flags & GH_STYLE_FLAG_BOLD) != 0, c.bold);
        // The whole flag word is compared, so an additional flag fails the test as much as a
        // missing one.
        EXPECT_EQ(f.face->face_flags, GH_FACE_FLAG_SCALABLE | GH_FACE_FLAG_HORIZONTAL |
                                          GH_FACE_FLAG_HINTER | GH_FACE_FLAG_GLYPH_NAMES);
        PS_FontInfoRec info{};
        ASSERT_EQ(GH_Get_PS_Font_Info(f.face, &info), 0);
        // The test adds no underline entry to the DICT, and -100 is the default the CFF format
        // gives for it.
        EXPECT_EQ(info.underline_position, -100);
    }
}

TEST(CffDriverTest, EncodingCharmaps) {
    struct Case {
        int32_t encoding_id;
        uint16_t sid;  // of glyph 1
        uint32_t code;
        GH_Encoding encoding;
    };
    // Encoding ids 0 and 1 name the predefined Standard and Expert encodings, which are not stored
    // in the font. The charmap has to be worked out from the SID of each glyph: SID 34 is at code
    // 65 in the first, and SID 229 at code 33 in the second.
    const Case cases[] = {
        {0, 34, 65, GH_ENCODING_ADOBE_STANDARD},  // A
        {1, 229, 33, GH_ENCODING_ADOBE_EXPERT},   // exclamsmall
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding_id);
        cff::FontSpec spec = with_glyphs({{14}, {14}});
        spec.encoding_id = c.encoding_id;
        spec.charset = {0, static_cast<uint8_t>(c.sid >> 8), static_cast<uint8_t>(c.sid)};
        Face f(spec);
        ASSERT_EQ(f.error, 0);
        ASSERT_EQ(GH_Select_Charmap(f.face, c.encoding), 0);
        // Platform 7 is the one for Adobe encodings.
        EXPECT_EQ(f.face->charmap->platform_id, 7);
        EXPECT_EQ(GH_Get_Char_Index(f.face, c.code), 1u);
        uint32_t glyph = 0;
        // Glyph 1 is the only encoded glyph, so its code must also be the first; an entry for
        // .notdef at a lower code would show here.
        EXPECT_EQ(GH_Get_First_Char(f.face, &glyph), c.code);
        EXPECT_EQ(glyph, 1u);
    }
}

// Glyph data from an incremental interface: charstrings come from it and go back to it, and
// seac codes are glyph indices.
struct Incremental {
    // get() hands out pointers into these buffers without copying, so the list must not change
    // while a glyph is being loaded.
    std::vector<Bytes> glyphs;
    int released = 0;
    static GH_Error get(void* object, uint32_t glyph, GH_Data* data) {
        // The callbacks are static, so the instance comes in through the object pointer given with
        // the interface.
        auto* self = static_cast<Incremental*>(object);
        if (glyph >= self->glyphs.size()) return GH_Err_Invalid_Argument;
        data->pointer = self->glyphs[glyph].data();
        data->length = static_cast<int32_t>(self->glyphs[glyph].size());
        return 0;
    }
    static void release(void* object, GH_Data*) { ++static_cast<Incremental*>(object)->released; }
};

TEST(CffDriverTest, IncrementalGlyphData) {
    // Every charstring stored in the font is a bare endchar, so any point found later must have
    // come from the interface. This first face is opened without it; the test reuses its bytes and
    // its library.
    Face f(with_glyphs({{14}, {14}, {14}, {14}}));
    ASSERT_EQ(f.error, 0);
    Incremental inc;
    inc.glyphs = {{14},
                  ns({0, 0}) + op(kRMoveTo) + ns({7, 0, 0, 7}) + op(kRLineTo) + op(kEndChar),
                  ns({1, 1}) + op(kRMoveTo) + ns({2, 2}) + op(kRLineTo) + op(kEndChar),
                  ns({0, 50, 1, 2}) + op(kEndChar)};
    // The third entry, left null, is the optional callback for metrics.
    const GH_Incremental_FuncsRec funcs = {Incremental::get, Incremental::release, nullptr};
    GH_Incremental_InterfaceRec interface = {&funcs, &inc};
    GH_Parameter param = {GH_PARAM_TAG_INCREMENTAL, &interface};
    GH_Open_Args args{};
    args.flags = GH_OPEN_MEMORY | GH_OPEN_PARAMS;
    args.memory_base = f.data.data();
    args.memory_size = static_cast<ptrdiff_t>(f.data.size());
    args.num_params = 1;
    args.params = &param;
    GH_Face face = nullptr;
    ASSERT_EQ(GH_Open_Face(f.engine.lib, &args, 0, &face), 0);
    ASSERT_EQ(GH_Load_Glyph(face, 3, GH_LOAD_NO_SCALE), 0);
    const GH_Outline& o = face->glyph->outline;
    // Three points from glyph 1 and two from glyph 2. The codes 1 and 2 in the seac were taken as
    // glyph indices; the standard encoding assigns nothing to them.
    ASSERT_EQ(o.n_points, 5);
    EXPECT_EQ(o.points[2].x, 7);
    // The accent's last point is (1 + 2, 1 + 2), and the shift of 50 takes its y to 53.
    EXPECT_EQ(o.points[4].y, 53);
    // One release for the seac glyph and one for each of its two components.
    EXPECT_EQ(inc.released, 3);
    // Closed here by hand, because f owns the library and closes only its own face when it goes.
    GH_Done_Face(face);
}

// A CID-keyed font whose FDSelect names a Font DICT it lacks.
TEST(CffDriverTest, MissingFontDictFailsTheGlyph) {
    cff::FontSpec spec = with_glyphs({{14}, {14}, {14}});
    // In a CID-keyed font the Private DICT belongs to each Font DICT, so the widths move there.
    spec.private_dict.clear();
    spec.cid = true;
    spec.font_dicts = {{{}, widths_private()}};
    // Format 0, then one byte per glyph: glyphs 0 and 1 use Font DICT 0, and glyph 2 asks for
    // number 5 where only number 0 exists.
    spec.fd_select = {0, 0, 0, 5};
    Face f(spec);
    ASSERT_EQ(f.error, 0);
    EXPECT_TRUE(f.face->face_flags & GH_FACE_FLAG_CID_KEYED);
    EXPECT_EQ(f.face->num_charmaps, 0);
    // The bad entry affects its own glyph alone: the face opens and glyph 1 still loads.
    EXPECT_EQ(load(f, 1).error, 0);
    EXPECT_EQ(load(f, 2).error, GH_Err_Invalid_File_Format);
    EXPECT_EQ(load(f, 3).error, GH_Err_Invalid_Argument);  // above the largest CID
}

// Every allocation of opening a face, sizing it and loading hinted and unhinted glyphs fails in
// turn: a failure is reported as such or (for optional data) passed over, and leaves nothing
// allocated.
TEST(CffDriverTest, AllocationFailuresLeakNothing) {
    const Bytes acute = ns({10, 20}) + op(kRMoveTo) + ns({5, 5}) + op(kRLineTo) + op(kEndChar);
    cff::FontSpec spec = seac_font(acute);
    // Operator 6 is BlueValues, stored as differences: -10, 0, 500, 510. The hinted loads thus
    // have two alignment zones to work with.
    spec.private_dict += cff::entry({cff::num(-10), cff::num(10), cff::num(500), cff::num(10)}, 6);
    const Bytes data = cff::build(spec);
    bool completed = false;
    long fail_at = 0;
    // Each round builds a new library and lets a later allocation fail. The upper bound ends the
    // test if the loads never get through without meeting the failure.
    for (; !completed && fail_at < 5000; ++fail_at) {
        glyphane_test::CountedLibrary engine;
        // The counter is reset after the library has been set up, so the numbering starts with the
        // allocations for the face.
        engine.mem.allocations = 0;
        engine.mem.fail_at = fail_at;
        GH_Face face = nullptr;
        GH_Error error = GH_New_Memory_Face(engine.lib, data.data(),
                                            static_cast<ptrdiff_t>(data.size()), 0, &face);
        if (!error) error = GH_Set_Pixel_Sizes(face, 0, 20);
        // Glyphs 3 and 4 are seacs, so the loads also pass through the code that joins two
        // components.
        for (uint32_t g = 1; !error && g <= 4; ++g) error = GH_Load_Glyph(face, g, 0);
        if (!error) error = GH_Load_Glyph(face, 3, GH_LOAD_NO_HINTING);
        if (error) {
            // The only error allowed is the one for memory; a different code would mean that the
            // failure was mistaken for a damaged font.
            EXPECT_EQ(error, GH_Err_Out_Of_Memory) << "failing allocation " << fail_at;
        }
        // Success alone is not enough, because a failure in optional data may be passed over. The
        // sweep is complete when the count never went past fail_at: numbered from 0, the
        // allocation chosen to fail was then never asked for.
        completed = !error && engine.mem.allocations <= fail_at;
        if (face) GH_Done_Face(face);
        // Turned off before the library is torn down at the end of the round, so the failure
        // cannot strike there.
        engine.mem.fail_at = -1;
    }
    EXPECT_TRUE(completed);
    // fail_at now equals the number of rounds. The lower bound guards against a sweep that ends at
    // once because failures are not being injected or counted.
    EXPECT_GT(fail_at, 30);
}

}  // namespace
