// The "cff" unit on fonts and bytes written by the tests: INDEX access, DICT operands and
// operators, SID strings, the font load (header, fonts of a file, Private DICTs, charsets,
// encodings, Font DICTs and FDSelect), the matrix normalisation and the release.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "postscript/cff.h"
#include "tests/support/cff_load.h"
#include "tests/support/cff_writer.h"

namespace {

using glyphane_test::CffLoad;
using glyphane_test::CountingMemory;
using namespace glyphane_test::cff;

// The largest 16.16 value, given for anything too big. The lower limit used by these tests is
// -kSat, that is -0x7FFFFFFF, and not INT32_MIN.
constexpr GH_Fixed kSat = 0x7FFFFFFF;

// A memory stream over its own bytes.
struct Stream {
    // The order of the members matters: mem has to exist before memory is taken from it, and data
    // before rec is opened on its bytes. The destructor expects no live blocks, so a test must
    // release its INDEX and free its tables before the Stream leaves scope.
    CountingMemory mem;
    Bytes data;
    GH_StreamRec rec{};
    GH_MemoryRec* memory;
    explicit Stream(Bytes bytes) : data(std::move(bytes)), memory(mem.memory()) {
        GH_Stream_OpenMemory(&rec, data.data(), static_cast<uint32_t>(data.size()));
        rec.memory = memory;
    }
    ~Stream() { EXPECT_EQ(mem.live_blocks(), 0u); }
};

// Copies an element into a string and gives back what the access took. An INDEX that was not
// loaded has null bytes and reads the element through a stream frame, which must be released; a
// loaded one hands out a pointer into its own data. A null result becomes an empty string.
std::string element(CFF_Index* idx, uint32_t n, GH_Error* error = nullptr) {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    const GH_Error e = cff_index_access_element(idx, n, &bytes, &length);
    if (error) *error = e;
    std::string s(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
    if (!idx->bytes) GH_Stream_ReleaseFrame(idx->stream, &bytes);
    return s;
}

TEST(CffIndexTest, EmptyIndexTakesTwoBytes) {
    // The third byte, 0xAA, would be an offset size if the count were not 0. The position of 2
    // after the call shows that it was left unread.
    Stream s({0, 0, 0xAA});
    CFF_Index idx;
    ASSERT_EQ(cff_index_init(&idx, &s.rec, true), 0);
    EXPECT_EQ(GH_Stream_Pos(&s.rec), 2u);
    EXPECT_EQ(idx.count, 0u);
    GH_Error error = 0;
    element(&idx, 0, &error);
    EXPECT_EQ(error, GH_Err_Invalid_Argument);
    // The table starts as a non-null value, so the null expected below must have been written by
    // the call.
    uint8_t** table = reinterpret_cast<uint8_t**>(1);
    EXPECT_EQ(cff_index_get_pointers(&idx, &table, nullptr), 0);
    EXPECT_EQ(table, nullptr);
    cff_index_done(&idx);
}

// Offsets count from 1, the first byte of data, and element n runs from offset n to offset n+1.
// With offsets 1 0 3 5 over "abcd", element 0 skips the zero and ends at 3, giving "ab"; element 1
// starts at the zero and is empty; element 2 is "cd". Odd offsets give shortened or empty elements
// here, not errors.
TEST(CffIndexTest, ElementsAndTheirBounds) {
    struct Case {
        const char* what;
        Bytes bytes;
        // Decides where a bad offset is cut. Without loading the limit is the end of the stream. A
        // loaded INDEX ends where its last offset says: offsets 1 5 3 leave two bytes of data, so
        // element 0 is "ab" although "XYZ" follows in the stream.
        bool load;
        std::vector<std::string> elements;
    } const cases[] = {
        {"offsets 1 1 4", {0, 2, 1, 1, 1, 4, 'a', 'b', 'c'}, false, {"", "abc"}},
        {"offsets 1 1 4 loaded", {0, 2, 1, 1, 1, 4, 'a', 'b', 'c'}, true, {"", "abc"}},
        {"a zero offset: the element before runs on",
         {0, 3, 1, 1, 0, 3, 5, 'a', 'b', 'c', 'd'},
         false,
         {"ab", "", "cd"}},
        {"two-byte offsets", {0, 1, 2, 0, 1, 0, 3, 'x', 'y'}, false, {"xy"}},
        {"an offset past the stream is clamped to its end",
         {0, 2, 1, 1, 50, 4, 'a', 'b', 'c'},
         false,
         {"abc", ""}},
        {"decreasing offsets give an empty element",
         {0, 2, 1, 1, 3, 2, 'a', 'b'},
         false,
         {"ab", ""}},
        // The data area is all a loaded INDEX may hand out.
        {"a loaded element stops at the data area",
         {0, 2, 1, 1, 5, 3, 'a', 'b', 'X', 'Y', 'Z'},
         true,
         {"ab", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stream s(c.bytes);
        CFF_Index idx;
        ASSERT_EQ(cff_index_init(&idx, &s.rec, c.load), 0);
        ASSERT_EQ(idx.count, c.elements.size());
        for (uint32_t n = 0; n < idx.count; ++n) {
            GH_Error error = -1;
            EXPECT_EQ(element(&idx, n, &error), c.elements[n]) << n;
            EXPECT_EQ(error, 0);
        }
        GH_Error error = 0;
        // The offset array has one entry more than there are elements, yet a number equal to the
        // count is already refused.
        element(&idx, idx.count, &error);
        EXPECT_EQ(error, GH_Err_Invalid_Argument);
        cff_index_done(&idx);
        EXPECT_EQ(idx.stream, nullptr);
    }
}

// The size of the data comes from the last offset less 1, so a last offset of 0 is invalid, and
// one of 9 asks for eight bytes where the stream has one. The INDEX must be left without an
// offsets block after a failure, and releasing it must still work.
TEST(CffIndexTest, BadHeadersFail) {
    struct Case {
        Bytes bytes;
        GH_Error error;
    } const cases[] = {
        {{0, 1, 0, 1, 1}, GH_Err_Invalid_Table},                  // offset size 0
        {{0, 1, 5, 0, 0, 0, 0, 1}, GH_Err_Invalid_Table},         // offset size 5
        {{0, 1, 1, 1, 0}, GH_Err_Invalid_Table},                  // last offset 0
        {{0, 1, 1, 1, 9, 'a'}, GH_Err_Invalid_Stream_Operation},  // data past the end
        {{0}, GH_Err_Invalid_Stream_Operation},
    };
    for (const auto& c : cases) {
        Stream s(c.bytes);
        CFF_Index idx;
        EXPECT_EQ(cff_index_init(&idx, &s.rec, true), c.error);
        EXPECT_EQ(idx.offsets, nullptr);
        cff_index_done(&idx);
    }
}

TEST(CffIndexTest, PointerTables) {
    // Without a pool the pointers go into the loaded data.
    {
        Stream s(index({str("ab"), str(""), str("c")}));
        CFF_Index idx;
        ASSERT_EQ(cff_index_init(&idx, &s.rec, true), 0);
        uint8_t** table = nullptr;
        ASSERT_EQ(cff_index_get_pointers(&idx, &table, nullptr), 0);
        // The table has count + 1 entries. The extra one points to the end of the data, so the
        // length of element n is table[n + 1] - table[n], which is 0 for the empty string in the
        // middle.
        EXPECT_EQ(table[0], idx.bytes);
        EXPECT_EQ(table[1], idx.bytes + 2);
        EXPECT_EQ(table[2], idx.bytes + 2);
        EXPECT_EQ(table[3], idx.bytes + 3);
        // The table belongs to the caller and is freed through the stream's memory; cff_index_done
        // releases only what the INDEX itself holds.
        gh_mem_free(s.memory, table);
        cff_index_done(&idx);
    }
    // With a pool every element comes back NUL-terminated, an empty one too.
    struct Case {
        std::vector<std::string> strings;
    } const cases[] = {{{"ab", "c"}}, {{"ab", "", "c"}}, {{"", "xyz"}}};
    for (const auto& c : cases) {
        std::vector<Bytes> elements;
        for (const auto& e : c.strings) elements.push_back(str(e));
        Stream s(index(elements));
        CFF_Index idx;
        ASSERT_EQ(cff_index_init(&idx, &s.rec, true), 0);
        uint8_t** table = nullptr;
        uint8_t* pool = nullptr;
        ASSERT_EQ(cff_index_get_pointers(&idx, &table, &pool), 0);
        // The pool needs one byte more per element for its NUL: "ab" and "c" take 3 + 2 = 5 bytes.
        EXPECT_EQ(s.mem.live[pool], idx.data_size + idx.count);
        for (size_t n = 0; n < c.strings.size(); ++n)
            EXPECT_STREQ(reinterpret_cast<char*>(table[n]), c.strings[n].c_str()) << n;
        gh_mem_free(s.memory, table);
        gh_mem_free(s.memory, pool);
        cff_index_done(&idx);
    }
}

// ---------------------------------------------------------------------------------------------
// Operands

// Each operand goes through the DICT parser: as CharstringType (a number), ItalicAngle (16.16)
// or BlueScale (16.16 times 1000).
enum class Target { kNumber, kFixed, kThousand };
// Declared ahead of its definition, which needs the ParsedDict types further down.
GH_Fixed parsed_value(const Bytes& operand, Target target);

// In the one-byte form the value is the byte less 139, so 0x8B is 0 and 0x20 is -107. The two-byte
// form 0xFA 0xFF gives 3 * 256 + 255 + 108 = 1131. A real follows 0x1E as half-bytes, where A is
// the point, C is "E-" and F the end: 1C 3F reads as 1E-3, and 0.001 * 65536 = 65.536 rounds to
// 66.
TEST(CffDictTest, Operands) {
    struct Case {
        Bytes bytes;
        Target target;
        int32_t value;
        const char* what;
    } const cases[] = {
        {{0x8B}, Target::kNumber, 0, "0"},
        {{0xF7, 0x00}, Target::kNumber, 108, "108"},
        {{0xFB, 0x00}, Target::kNumber, -108, "-108"},
        {{0xFA, 0xFF}, Target::kNumber, 1131, "1131"},
        {{0xFE, 0xFF}, Target::kNumber, -1131, "-1131"},
        {{0x1C, 0x80, 0x00}, Target::kNumber, -32768, "-32768"},
        {{0x20}, Target::kNumber, -107, "-107"},
        {{0x1D, 0, 1, 0, 0}, Target::kNumber, 65536, "65536"},
        {{0x1D, 0x80, 0, 0, 0}, Target::kNumber, INT32_MIN, "-2^31"},

        {real("-2.75"), Target::kNumber, -3, "a real number rounds toward -infinity"},
        {{0x1E, 0x2A, 0x5F}, Target::kFixed, 0x28000, "2.5"},
        {{0x1E, 0xE2, 0xA2, 0x5F}, Target::kFixed, -0x24000, "-2.25"},
        {{0x1E, 0x0A, 0x5F}, Target::kFixed, 0x8000, "0.5"},
        {{0x1E, 0x0A, 0x05, 0xFF}, Target::kFixed, 3277, "0.05, the nearest 16.16 value"},
        {{0x1E, 0x1C, 0x3F}, Target::kFixed, 66, "1E-3"},
        {{0x1E, 0x0A, 0x00, 0x01, 0xFF}, Target::kFixed, 7, "0.0001"},
        {{0x1E, 0x1C, 0x5F}, Target::kFixed, 1, "1E-5 rounds up to 1/65536"},
        {{0x1E, 0x1C, 0x6F}, Target::kFixed, 0, "1E-6 rounds to 0"},
        {{0x1E, 0x0A, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xFF},
         Target::kFixed,
         8,
         "0.000123456789"},
        {{0x1E, 0x0A, 0x12, 0x34, 0x56, 0x78, 0x9F}, Target::kFixed, 8091, "0.123456789"},
        {{0x1E, 0x12, 0x34, 0x56, 0x7F}, Target::kFixed, kSat, "1234567"},
        {{0x1E, 0x40, 0x00, 0x0F}, Target::kFixed, kSat, "40000"},
        {{0x1E, 0x50, 0x00, 0x0A, 0x5F}, Target::kFixed, kSat, "50000.5 saturates like 40000"},
        {{0x1E, 0x32, 0x76, 0x7A, 0x5F}, Target::kFixed, 0x7FFF8000, "32767.5"},
        {{0x1E, 0xE5, 0x00, 0x00, 0xA5, 0xFF}, Target::kFixed, -kSat, "-50000.5"},
        {{0x1E, 0x1B, 0x20, 0x00, 0x0F}, Target::kFixed, kSat, "1E20000"},
        {{0x1E, 0x1C, 0x20, 0x00, 0x0F}, Target::kFixed, 0, "1E-20000"},
        {{0x1E, 0x1B, 0x4F}, Target::kFixed, 10000 << 16, "1E4"},
        {{0x1E, 0xFF}, Target::kFixed, 0, "no digits"},
        {num(-150), Target::kFixed, -150 * 65536, "an integer"},
        {num(40000), Target::kFixed, kSat, "an integer above 32767"},
        {{0x1E, 0x2A, 0x5F}, Target::kThousand, 2500 << 16, "2.5 x 1000"},
        {{0x1E, 0x0A, 0x03, 0x96, 0x25, 0xFF}, Target::kThousand, 0x27A000, "0.039625 x 1000"},
        {num(33), Target::kThousand, kSat, "33 x 1000"},
        {num(-33), Target::kThousand, -kSat, "-33 x 1000"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed_value(c.bytes, c.target), c.value) << c.what;

    // Byte 255 reads like 32-246 (in a DICT it also swallows the byte after it).
    const uint8_t b255 = 0xFF;
    // The result is 255 - 139 = 116.
    EXPECT_EQ(cff_parse_integer(&b255, &b255 + 1), 116);
    // Operands cut short by the end of the data read as 0.
    for (const Bytes& b : {Bytes{0x1C, 0x01}, Bytes{0x1D, 0, 1, 0}, Bytes{0xF7}, Bytes{0x1E, 0x2A}})
        EXPECT_EQ(cff_parse_num(b.data(), b.data() + b.size()), 0) << testing::PrintToString(b);
    // A long run of digits neither overflows nor loses its place.
    Bytes digits{0x1E};
    // Each byte 0x99 holds two nines, so this makes a number of ten thousand digits.
    for (int i = 0; i < 5000; ++i) digits.push_back(0x99);
    digits.push_back(0xFF);
    EXPECT_EQ(cff_parse_real(digits.data(), digits.data() + digits.size(), 0, nullptr), kSat);
    // The first half-byte is now the decimal point, so the value lies just below 1 and rounds to
    // 0x10000.
    digits[1] = 0xA9;  // .999999999 and more nines, which are dropped
    EXPECT_EQ(cff_parse_real(digits.data(), digits.data() + digits.size(), 0, nullptr), 0x10000);
}

TEST(CffDictTest, ScaledIntegersSaturate) {
    // The scaling is a power of ten applied before the conversion to 16.16: 3 with scaling 3
    // becomes 3000.0, and the real -0.5 with scaling 1 becomes -5.0. Once the product leaves the
    // 16.16 range the result is kSat with the sign of the operand.
    struct Case {
        Bytes bytes;
        int32_t scaling;
        GH_Fixed value;
    } const cases[] = {
        {num(3), 3, 3000 << 16},      {num(-3), 3, -(3000 << 16)}, {num(100000), 9, kSat},
        {num(-2000000000), 9, -kSat}, {num(INT32_MAX), 9, kSat},   {real("-0.5"), 1, -5 << 16},
        {real("2.5"), 9, kSat},
    };
    for (const auto& c : cases)
        EXPECT_EQ(do_fixed(c.bytes.data(), c.bytes.data() + c.bytes.size(), c.scaling), c.value);
}

// ---------------------------------------------------------------------------------------------
// DICTs

// DICT bytes parsed into a zeroed record (a Top DICT's matrix starts as the identity).
template <typename Record, uint32_t kCode>
struct ParsedDict {
    // Starting from zero lets the tests tell an entry that was never stored: after a failing
    // operator the field still reads 0.
    Record rec{};
    GH_Error error;
    explicit ParsedDict(Bytes bytes) {
        // The test has to be constexpr, because CFF_Private has no font_matrix and the line would
        // not compile for it.
        if constexpr (kCode == kCffCodeTopDict) rec.font_matrix.xx = rec.font_matrix.yy = 0x10000;
        CFF_Parser parser{};
        // Selects the set of operators to recognise, and must fit the type of the record the
        // parser writes into. Operators of the other DICT kind are treated as unknown.
        parser.object_code = kCode;
        parser.object = &rec;
        error = cff_parser_run(&parser, bytes.data(), bytes.data() + bytes.size());
    }
};
using TopDict = ParsedDict<CFF_Font_Dict, kCffCodeTopDict>;
using PrivateDict = ParsedDict<CFF_Private, kCffCodePrivate>;

// Appends the operator that suits the target and reads back the field it fills. Operator codes of
// 0x100 and above stand for the escape byte 12 followed by the low byte, so 0x106 is written as
// 12, 6.
GH_Fixed parsed_value(const Bytes& operand, Target target) {
    if (target == Target::kThousand) {
        PrivateDict d(operand + op(0x109));
        EXPECT_EQ(d.error, 0);
        return d.rec.blue_scale;
    }
    TopDict d(operand + op(target == Target::kNumber ? 0x106 : 0x102));
    EXPECT_EQ(d.error, 0);
    return target == Target::kNumber ? d.rec.charstring_type : d.rec.italic_angle;
}

// Operators use the operands from the bottom of the stack, so 3 7 CharstringType stores 3. An
// unknown operator is no error in itself but clears the stack; that is why the CharstringType
// after 5 and 0x17F fails for lack of an operand. Data that ends inside a real number ends the
// parse without an error, and entries already read are kept.
TEST(CffDictTest, TopDictOperators) {
    using F = int32_t CFF_Font_Dict::*;
    struct Case {
        const char* what;
        Bytes bytes;
        GH_Error error;
        // A pointer to a member lets every row name the field it checks. For rows that expect an
        // error, the value of 0 shows that nothing was stored.
        F field;
        int32_t value;
    } const cases[] = {
        {"CharstringType 0", {0x8B, 12, 6}, 0, &CFF_Font_Dict::charstring_type, 0},
        {"the first operand counts", num(3) + num(7) + op(0x106), 0,
         &CFF_Font_Dict::charstring_type, 3},
        {"an operator without operand", op(0x106), GH_Err_Invalid_Argument,
         &CFF_Font_Dict::charstring_type, 0},
        {"12 as the last byte", num(3) + Bytes{12}, GH_Err_Invalid_Argument,
         &CFF_Font_Dict::charstring_type, 0},
        {"unknown operators drop their operands", num(5) + op(0x17F) + op(0x106),
         GH_Err_Invalid_Argument, &CFF_Font_Dict::charstring_type, 0},
        {"a Private operator in a Top DICT is unknown", num(5) + op(20), 0,
         &CFF_Font_Dict::private_size, 0},
        {"ending inside a real", num(1) + op(0x106) + Bytes{0x1E, 0x2A}, 0,
         &CFF_Font_Dict::charstring_type, 1},
        {"ItalicAngle", real("-12.5") + op(0x102), 0, &CFF_Font_Dict::italic_angle,
         -(12 << 16) - 0x8000},
        {"UnderlinePosition from an integer", num(-150) + op(0x103), 0,
         &CFF_Font_Dict::underline_position, -150 * 65536},
        {"Private", num(45) + num(1000) + op(18), 0, &CFF_Font_Dict::private_offset, 1000},
        {"Private with one operand", num(45) + op(18), GH_Err_Stack_Underflow,
         &CFF_Font_Dict::private_offset, 0},
        {"ROS", num(391) + num(392) + num(6) + op(0x11E), 0, &CFF_Font_Dict::cid_supplement, 6},
        {"ROS with two operands", num(391) + num(392) + op(0x11E), GH_Err_Stack_Underflow,
         &CFF_Font_Dict::cid_supplement, 0},
        {"FontBBox with three operands", num(1) + num(2) + num(3) + op(5), GH_Err_Stack_Underflow,
         &CFF_Font_Dict::unique_id, 0},
        {"CIDCount", num(65535) + op(0x122), 0, &CFF_Font_Dict::cid_count, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TopDict d(c.bytes);
        EXPECT_EQ(d.error, c.error);
        EXPECT_EQ(d.rec.*c.field, c.value);
    }
    TopDict bools(num(1) + op(0x101) + num(391) + op(2));
    EXPECT_EQ(bools.rec.is_fixed_pitch, 1);
    EXPECT_EQ(bools.rec.full_name, 391u);
    // Box values are rounded to whole units, to the nearest and with halves upward: -10.6 gives
    // -11, 300.4 gives 300 and 400.5 gives 401.
    TopDict bbox(real("-10.6") + num(-20) + real("300.4") + real("400.5") + op(5));
    EXPECT_EQ(bbox.rec.font_bbox.x_min, -11 << 16);
    EXPECT_EQ(bbox.rec.font_bbox.y_min, -20 << 16);
    EXPECT_EQ(bbox.rec.font_bbox.x_max, 300 << 16);
    EXPECT_EQ(bbox.rec.font_bbox.y_max, 401 << 16);
}

// The 96 operands fill the stack exactly, and the operator that follows must still be accepted.
// One more operand fails before any operator is reached.
TEST(CffDictTest, OperandStackHoldsNinetySix) {
    Bytes bytes;
    for (int i = 0; i < 96; ++i) bytes += num(i);
    EXPECT_EQ(TopDict(bytes + op(0x106)).error, 0);
    EXPECT_EQ(TopDict(bytes + num(1) + op(0x106)).error, GH_Err_Invalid_Argument);
}

TEST(CffDictTest, FontMatrix) {
    struct Case {
        const char* what;
        std::vector<Bytes> operands;
        // The members are listed as xx, xy, yx, yy, but the third operand is the one that lands in
        // xy: the slant of 0.0001 in the second row comes out as 1 << 16.
        GH_Matrix matrix;
        uint32_t units_per_em;
    } const cases[] = {
        {"thousandths",
         {real("0.001"), num(0), num(0), real("0.001"), num(0), num(0)},
         {0x10000, 0, 0, 0x10000},
         1000},
        {"ten thousandths",
         {real("0.0005"), num(0), real("0.0001"), real("0.0005"), num(0), num(0)},
         {5 << 16, 1 << 16, 0, 5 << 16},
         10000},
        {"identity", {num(1), num(0), num(0), num(1), num(0), num(0)}, {0x10000, 0, 0, 0x10000}, 1},
        {"an integer xx of 100000 makes the identity",
         {num(100000), num(3), num(3), num(3), num(3), num(0)},
         {0x10000, 0, 0, 0x10000},
         1},
        {"1000/2048",
         {real("0.48828125"), num(0), num(0), real("0.48828125"), num(0), num(0)},
         {0x1312D000, 0, 0, 0x1312D000},
         10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TopDict d(entry(c.operands, 0x107));
        ASSERT_EQ(d.error, 0);
        EXPECT_EQ(d.rec.has_font_matrix, 1);
        EXPECT_EQ(d.rec.font_matrix.xx, c.matrix.xx);
        EXPECT_EQ(d.rec.font_matrix.xy, c.matrix.xy);
        EXPECT_EQ(d.rec.font_matrix.yx, c.matrix.yx);
        EXPECT_EQ(d.rec.font_matrix.yy, c.matrix.yy);
        EXPECT_EQ(d.rec.units_per_em, c.units_per_em);
    }
    TopDict five(entry({num(1), num(0), num(0), num(1), num(0)}, 0x107));
    // The number of operands is checked before anything is written, so neither the flag nor the
    // units per EM change.
    EXPECT_EQ(five.error, GH_Err_Stack_Underflow);
    EXPECT_EQ(five.rec.has_font_matrix, 0);
    EXPECT_EQ(five.rec.units_per_em, 0u);
}

TEST(CffDictTest, DeltaArrays) {
    Bytes sixteen;
    for (int i = 1; i <= 16; ++i) sixteen += num(i);
    // The first operator consumes all sixteen numbers, so OtherBlues finds an empty stack and
    // yields an empty array without an error. The pair -20 20 shows a delta going back up to 0.
    PrivateDict blues(sixteen + op(6) + op(7) + num(-20) + num(20) + op(0x10C));
    ASSERT_EQ(blues.error, 0);
    EXPECT_EQ(blues.rec.num_blue_values, 14);
    // The operands are differences, so 1, 2, 3 become the running sums 1, 3, 6 and the fourteenth
    // value is 105. The last two operands are dropped, as the array holds 14.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(blues.rec.blue_values[i], (i + 1) * (i + 2) / 2);
    EXPECT_EQ(blues.rec.num_other_blues, 0);
    EXPECT_EQ(blues.rec.num_snap_widths, 2);
    EXPECT_EQ(blues.rec.snap_widths[1], 0);

    PrivateDict values(real("0.04") + op(0x109) + real("31.9") + op(10) + num(1) + op(0x10E) +
                       num(-500) + op(21) + num(1234) + op(19));
    EXPECT_EQ(values.rec.blue_scale, 40 << 16);
    // An integer field fed by a real number takes the floor, so 31.9 becomes 31.
    EXPECT_EQ(values.rec.standard_width, 31);
    EXPECT_EQ(values.rec.force_bold, 1);
    EXPECT_EQ(values.rec.nominal_width, -500);
    EXPECT_EQ(values.rec.local_subrs_offset, 1234);
}

// ---------------------------------------------------------------------------------------------
// Fonts

Bytes private_with_blues(int n) {
    // The deltas of 10 give the alignment values 10, 20, 30 and so on, so the count and the last
    // value tell how many were kept. The two numbers after them set the standard width to 80 and
    // the standard height to 90.
    Bytes p;
    for (int i = 0; i < n; ++i) p += num(10);
    return p + op(6) + num(80) + op(10) + num(90) + op(11);
}

// The bad headers replace only the first four bytes of a good font: version, minor version, header
// size and offset size. Whatever fails is therefore due to the header alone.
TEST(CffLoadTest, HeaderAndFontsOfAFile) {
    FontSpec spec;
    spec.names = {"First", "Second"};
    const Bytes font = build(spec);
    struct Case {
        const char* what;
        Bytes bytes;
        GH_Error error;
    } const headers[] = {
        {"version 1", font, 0},
        {"version 2", Bytes{2, 0, 4, 4} + Bytes(font.begin() + 4, font.end()),
         GH_Err_Unknown_File_Format},
        {"header size 3", Bytes{1, 0, 3, 4} + Bytes(font.begin() + 4, font.end()),
         GH_Err_Unknown_File_Format},
        {"offset size 5", Bytes{1, 0, 4, 5} + Bytes(font.begin() + 4, font.end()),
         GH_Err_Unknown_File_Format},
        {"short", Bytes{1, 0, 4}, GH_Err_Invalid_Stream_Operation},
    };
    for (const auto& c : headers) {
        SCOPED_TRACE(c.what);
        CffLoad l(c.bytes);
        EXPECT_EQ(l.error, c.error);
    }
    // The face number picks an entry of the Name INDEX. With two names, 0 and 1 load and 2 is
    // refused.
    for (int32_t face = 0; face < 2; ++face) {
        CffLoad l(font, face);
        ASSERT_EQ(l.error, 0);
        EXPECT_EQ(l.font.num_faces, 2u);
        EXPECT_STREQ(l.font.font_name, face ? "Second" : "First");
        EXPECT_EQ(l.font.num_glyphs, 4u);
    }
    EXPECT_EQ(CffLoad(font, 2).error, GH_Err_Invalid_Argument);
    // Inside an OpenType wrapper a file holds one font.
    const Bytes prefix(40, 0xEE);
    EXPECT_EQ(CffLoad(prefix + font, 0, false, 40).error, GH_Err_Invalid_File_Format);
    spec.names = {"Only"};
    CffLoad wrapped(prefix + build(spec), 0, false, 40);
    EXPECT_EQ(wrapped.error, 0);
    EXPECT_STREQ(wrapped.font.font_name, "Only");
    // A format check stops after the INDEXes.
    CffLoad check(font, -1);
    EXPECT_EQ(check.error, 0);
    EXPECT_EQ(check.font.num_faces, 2u);
    // The null stream shows that the CharStrings INDEX was never opened.
    EXPECT_EQ(check.font.charstrings_index.stream, nullptr);
}

TEST(CffLoadTest, PrivateDictAndSubroutines) {
    FontSpec spec;
    spec.private_dict = private_with_blues(5);
    spec.local_subrs = {Bytes{11}, Bytes{1, 2, 11}};
    spec.global_subrs = {Bytes{11}, Bytes{11}, Bytes{11}};
    CffLoad l(build(spec));
    ASSERT_EQ(l.error, 0);
    const CFF_Private& p = l.font.top_font.private_dict;
    EXPECT_EQ(p.num_blue_values, 4);  // an odd count loses its last value
    EXPECT_EQ(p.blue_values[3], 40);
    EXPECT_EQ(p.standard_width, 80);
    EXPECT_EQ(p.standard_height, 90);
    // The Private DICT built here sets none of the next five values, so they are the defaults:
    // 3932 is 0.06 in 16.16, and 0x27A000 is 39.625, a blue scale of 0.039625 held times 1000.
    EXPECT_EQ(p.blue_shift, 7);
    EXPECT_EQ(p.blue_fuzz, 1);
    EXPECT_EQ(p.lenIV, -1);
    EXPECT_EQ(p.expansion_factor, 3932);
    EXPECT_EQ(p.blue_scale, 0x27A000);
    ASSERT_EQ(l.font.top_font.local_subrs_index.count, 2u);
    // The second subroutine has three bytes, and entry 2 of the table is the end of the data, so
    // the difference is its length.
    EXPECT_EQ(l.font.top_font.local_subrs[2] - l.font.top_font.local_subrs[1], 3);
    EXPECT_EQ(l.font.global_subrs_index.count, 3u);
    EXPECT_EQ(l.font.global_subrs[3] - l.font.global_subrs[0], 3);
    // The spec gives no such Top DICT entries, so these are defaults too; 0xFFFF marks a string
    // that is not set.
    const CFF_Font_Dict& d = l.font.top_font.font_dict;
    EXPECT_EQ(d.underline_position, -100 * 65536);
    EXPECT_EQ(d.underline_thickness, 50 * 65536);
    EXPECT_EQ(d.charstring_type, 2);
    EXPECT_EQ(d.cid_count, 8720);
    EXPECT_EQ(d.notice, 0xFFFFu);
    EXPECT_EQ(d.cid_registry, 0xFFFFu);
}

// Numbers 0 to 390 are the standard strings, and the font's own begin at 391, so with two of them
// 392 is the last. Numbers beyond that give null rather than an error, as does 0xFFFF, which lets
// callers look up an unset string without a test.
TEST(CffLoadTest, SidStrings) {
    FontSpec spec;
    spec.strings = {"first", "second"};
    CffLoad l(build(spec));
    ASSERT_EQ(l.error, 0);
    EXPECT_STREQ(l.sid(0), ".notdef");
    EXPECT_STREQ(l.sid(390), "Semibold");
    EXPECT_STREQ(l.sid(391), "first");
    EXPECT_STREQ(l.sid(392), "second");
    EXPECT_EQ(l.sid(393), nullptr);
    EXPECT_EQ(l.sid(0xFFFF), nullptr);
}

// Glyph 0 is not listed in the data, so three glyphs need two entries. In the format 1 row the
// range from 65530 asks for 20 more but stops at 65535 after six glyphs; the next range then
// supplies 5, 6 and 7, which makes ten with glyph 0. In format 2 a range of 257 is cut to the
// three glyphs left.
TEST(CffLoadTest, Charsets) {
    struct Case {
        const char* what;
        uint32_t num_glyphs;
        Bytes charset;
        int32_t charset_id;
        GH_Error error;
        std::vector<uint16_t> sids;  // leading entries
    } const cases[] = {
        {"ISOAdobe, full", 229, {}, 0, 0, {0, 1, 2}},
        {"ISOAdobe, one glyph too many", 230, {}, 0, GH_Err_Invalid_File_Format, {}},
        {"Expert, full", 166, {}, 1, 0, {0, 1, 229, 230}},
        {"Expert, one glyph too many", 167, {}, 1, GH_Err_Invalid_File_Format, {}},
        {"ExpertSubset, full", 87, {}, 2, 0, {0, 1, 231, 232}},
        {"ExpertSubset, one glyph too many", 88, {}, 2, GH_Err_Invalid_File_Format, {}},
        {"format 0", 3, {0, 0, 34, 1, 0x86}, 0, 0, {0, 34, 390}},
        {"format 1 range stops at 65535, the next continues",
         10,
         {1, 0xFF, 0xFA, 20, 0, 5, 2},
         0,
         0,
         {0, 65530, 65531, 65532, 65533, 65534, 65535, 5, 6, 7}},
        {"format 2 cut at the glyph count", 4, {2, 0, 100, 0x01, 0x00}, 0, 0, {0, 100, 101, 102}},
        {"format 3", 4, {3, 0, 0}, 0, GH_Err_Invalid_File_Format, {}},
        {"truncated", 4, {0, 0, 1}, 0, GH_Err_Invalid_Stream_Operation, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FontSpec spec;
        spec.num_glyphs = c.num_glyphs;
        spec.charset = c.charset;
        spec.charset_id = c.charset_id;
        spec.encoding_id = 0;
        CffLoad l(build(spec));
        EXPECT_EQ(l.error, c.error);
        if (c.error) {
            // A failed load must not leave a partly filled array behind.
            EXPECT_EQ(l.font.charset.sids, nullptr);
            continue;
        }
        ASSERT_NE(l.font.charset.sids, nullptr);
        for (size_t j = 0; j < c.sids.size(); ++j)
            EXPECT_EQ(l.font.charset.sids[j], c.sids[j]) << j;
        if (c.charset.empty()) {
            // For a predefined charset the offset field holds its number, 0 to 2, and not a
            // position in the file.
            EXPECT_EQ(l.font.charset.offset, uint32_t(c.charset_id));
            const uint32_t last = c.num_glyphs - 1;
            // The SIDs of the last glyph when the predefined charsets are used in full, indexed by
            // charset number. They check the far end of each table, which the leading entries
            // above do not reach.
            const uint16_t last_sids[3] = {228, 378, 346};
            EXPECT_EQ(l.font.charset.sids[last], last_sids[c.charset_id]);
        }
    }
}

// Codes are given to glyphs 1, 2, 3 in turn, and codes beyond the last glyph are ignored.
// Supplements name a glyph by SID instead: 97 with SID 66 finds glyph 3 through the charset, so
// the charset must be read before the encoding.
TEST(CffLoadTest, Encodings) {
    // Glyphs: .notdef, space (SID 1), B (SID 35), a (SID 66).
    const Bytes charset{0, 0, 1, 0, 35, 0, 66};
    struct Case {
        const char* what;
        Bytes encoding;
        std::vector<std::pair<int, int>> codes;  // code, glyph
        // The count depends on the form. For Standard it is the highest code in use plus 1, here
        // 97 + 1. Format 0 gives the number of listed codes plus 1, even if some have no glyph.
        // Format 1 gives the length of the longest range, so ranges of two and one give 2.
        // Supplements do not raise it.
        uint32_t count;
    } const cases[] = {
        // Code 65 is A (SID 34), which the font lacks.
        {"Standard", {}, {{32, 1}, {65, 0}, {66, 2}, {97, 3}}, 98},
        {"format 0", {0, 3, 65, 66, 67}, {{65, 1}, {66, 2}, {67, 3}, {68, 0}}, 4},
        {"format 0 with more codes than glyphs", {0, 5, 1, 2, 3, 4, 5}, {{3, 3}, {4, 0}}, 6},
        {"format 1, one range", {1, 1, 65, 2}, {{64, 0}, {65, 1}, {66, 2}, {67, 3}}, 3},
        {"format 1 past code 255", {1, 2, 254, 1, 10, 0}, {{254, 1}, {255, 2}, {10, 3}}, 2},
        {"supplements", {0x80, 1, 65, 2, 97, 0, 66, 98, 0, 35}, {{65, 1}, {97, 3}, {98, 2}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FontSpec spec;
        spec.charset = charset;
        spec.encoding = c.encoding;
        CffLoad l(build(spec));
        ASSERT_EQ(l.error, 0);
        for (const auto& [code, glyph] : c.codes) {
            EXPECT_EQ(l.font.encoding.codes[code], glyph) << code;
            // Only the Standard encoding is checked for SIDs here: a code with a glyph must carry
            // the same SID as that glyph has in the charset.
            if (glyph && c.encoding.empty()) {
                EXPECT_EQ(l.font.encoding.sids[code], l.font.charset.sids[glyph]) << code;
            }
        }
        if (c.encoding.empty()) {
            EXPECT_EQ(l.font.encoding.sids[65], 0);  // no glyph, no SID
        }
        EXPECT_EQ(l.font.encoding.count, c.count);
    }
    FontSpec bad;
    bad.encoding = {2, 0};
    EXPECT_EQ(CffLoad(build(bad)).error, GH_Err_Invalid_File_Format);
}

// A CID-keyed font of 20 glyphs with two Font DICTs; glyphs 0-9 use Font DICT 1.
FontSpec cid_font() {
    FontSpec spec;
    spec.cid = true;
    spec.num_glyphs = 20;
    // Glyphs 1 and 2 both get CID 5, to test the inverse map on a duplicate. The last range starts
    // at 20 with 16 more, so glyphs 3 to 19 have CIDs 20 to 36.
    spec.charset = {2, 0, 5, 0, 0, 0, 5, 0, 0, 0, 20, 0, 16};  // CIDs 5 5 20 ... 36
    spec.font_dicts = {
        {entry({num(10)}, 0x126) +
             entry({real("0.48828125"), num(0), num(0), real("0.48828125"), num(0), num(0)}, 0x107),
         private_with_blues(2)},
        {{}, private_with_blues(4)}};
    // Format 3 with two ranges: from glyph 0 Font DICT 1, from glyph 10 Font DICT 0. The closing
    // 20 is the end of the last range and equals the glyph count.
    spec.fd_select = {3, 0, 2, 0, 0, 1, 0, 10, 0, 0, 20};
    spec.top = entry({real("0.001"), num(0), num(0), real("0.001"), num(0), num(0)}, 0x107);
    return spec;
}

TEST(CffLoadTest, CidKeyedFont) {
    CffLoad l(build(cid_font()));
    ASSERT_EQ(l.error, 0);
    CFF_Font& f = l.font;
    EXPECT_STREQ(l.sid(f.top_font.font_dict.cid_registry), "Adobe");
    EXPECT_STREQ(l.sid(f.top_font.font_dict.cid_ordering), "Identity");
    ASSERT_EQ(f.num_subfonts, 2u);
    // The subfonts lie next to each other in one block, and the pointers lead into it.
    EXPECT_EQ(f.subfonts[1], f.subfonts[0] + 1);
    EXPECT_EQ(f.subfonts[0]->private_dict.num_blue_values, 2);
    EXPECT_EQ(f.subfonts[1]->private_dict.num_blue_values, 4);
    // The charset of a pure CID-keyed font gets its inverse map; the lowest glyph wins.
    EXPECT_EQ(f.charset.sids[1], 5);
    EXPECT_EQ(f.charset.sids[2], 5);
    EXPECT_EQ(f.charset.sids[3], 20);
    EXPECT_EQ(f.charset.max_cid, 36u);
    EXPECT_EQ(f.charset.cids[5], 1);
    EXPECT_EQ(f.charset.cids[20], 3);
    // CID 6 belongs to no glyph, so the inverse map gives 0.
    EXPECT_EQ(f.charset.cids[6], 0);
    EXPECT_EQ(f.encoding.offset, 0u);  // CID-keyed fonts have no encoding
    EXPECT_EQ(f.encoding.codes[32], 0);

    CFF_FDSelect& s = f.fd_select;
    EXPECT_EQ(s.format, 3);
    EXPECT_EQ(cff_fd_select_get(&s, 5), 1);
    EXPECT_EQ(s.cache_first, 0u);
    EXPECT_EQ(s.cache_count, 10u);
    // The planted 7 is not a Font DICT of this font, so getting it back proves that the range
    // table was not searched again.
    s.cache_fd = 7;  // a lookup in the cached range is answered from the cache
    EXPECT_EQ(cff_fd_select_get(&s, 6), 7);
    EXPECT_EQ(cff_fd_select_get(&s, 15), 0);
    EXPECT_EQ(s.cache_first, 10u);
    // Glyph 25 lies past the closing 20 and gets 0. The lookup of glyph 9 after it must give 1
    // again and not the planted 7, since the cache has moved on.
    EXPECT_EQ(cff_fd_select_get(&s, 25), 0);
    EXPECT_EQ(cff_fd_select_get(&s, 9), 1);

    // Font DICT 1 takes the top matrix; Font DICT 0 has 2048 units under the top's 1000.
    ASSERT_EQ(cff_font_normalize(&f, true, 0), 0);
    EXPECT_EQ(f.top_font.font_dict.units_per_em, 1000u);
    EXPECT_EQ(f.subfonts[0]->font_dict.units_per_em, 2048u);
    EXPECT_EQ(f.subfonts[0]->font_dict.font_matrix.yy, 0x10000);
    EXPECT_EQ(f.subfonts[1]->font_dict.units_per_em, 1000u);
    EXPECT_EQ(f.subfonts[1]->font_dict.font_matrix.xx, 0x10000);
}

TEST(CffLoadTest, FontDictsAndFdSelectErrors) {
    FontSpec spec = cid_font();
    spec.fd_select = {0};
    // Format 0 stores one byte per glyph, here alternating between the two Font DICTs. Glyph 20 is
    // one past the array and reads as 0.
    for (int g = 0; g < 20; ++g) spec.fd_select.push_back(g % 2);
    {
        CffLoad l(build(spec));
        ASSERT_EQ(l.error, 0);
        EXPECT_EQ(cff_fd_select_get(&l.font.fd_select, 3), 1);
        EXPECT_EQ(cff_fd_select_get(&l.font.fd_select, 20), 0);
    }
    spec.fd_select = {4, 0};
    EXPECT_EQ(CffLoad(build(spec)).error, GH_Err_Invalid_File_Format);
    // 257 Font DICTs cannot all be numbered by FDSelect.
    spec = cid_font();
    // FDSelect stores a Font DICT number in one byte, so 0 to 255 is the full range: 257 must
    // fail, and the 256 left after the resize must load.
    spec.font_dicts.assign(257, {{}, private_with_blues(2)});
    EXPECT_EQ(CffLoad(build(spec)).error, GH_Err_Invalid_File_Format);
    spec.font_dicts.resize(256);
    CffLoad full(build(spec));
    EXPECT_EQ(full.error, 0);
    EXPECT_EQ(full.font.num_subfonts, 256u);
}

// Normalisation divides the matrix by yy and puts the scale into units_per_em. In the slanted row
// the parser leaves 5.0 for yy, 1.0 for xy and 10000 units; dividing by 5 gives 2000 units and an
// xy of 0.2, which is 13107 in 16.16. A yy of 0 leaves nothing to divide by and is refused, as is
// a scale of 100000 units.
TEST(CffLoadTest, MatrixNormalisation) {
    struct Case {
        const char* what;
        Bytes top;
        bool pure;
        GH_Error error;
        uint32_t units_per_em;
        GH_Fixed xy;
    } const cases[] = {
        {"thousandths",
         entry({real("0.001"), num(0), num(0), real("0.001"), num(0), num(0)}, 0x107), true, 0,
         1000, 0},
        {"ten thousandths with a slant",
         entry({real("0.0005"), num(0), real("0.0001"), real("0.0005"), num(0), num(0)}, 0x107),
         true, 0, 2000, 13107},
        {"no matrix in a bare font", {}, true, 0, 1000, 0},
        {"no matrix in an OpenType font", {}, false, 0, 2048, 0},
        {"yy 0", entry({real("0.001"), num(0), num(0), num(0), num(0), num(0)}, 0x107), true,
         GH_Err_Invalid_File_Format, 0, 0},
        {"100000 units per EM",
         entry({real("0.00001"), num(0), num(0), real("0.00001"), num(0), num(0)}, 0x107), true,
         GH_Err_Invalid_File_Format, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FontSpec spec;
        spec.top = c.top;
        CffLoad l(build(spec));
        ASSERT_EQ(l.error, 0);
        // The 2048 is passed for every row but is used only for a font inside an OpenType wrapper
        // that has no matrix; a bare font without one gets 1000.
        EXPECT_EQ(cff_font_normalize(&l.font, c.pure, 2048), c.error);
        if (c.error) continue;
        const CFF_Font_Dict& d = l.font.top_font.font_dict;
        EXPECT_EQ(d.units_per_em, c.units_per_em);
        EXPECT_EQ(d.font_matrix.xx, 0x10000);
        EXPECT_EQ(d.font_matrix.yy, 0x10000);
        EXPECT_EQ(d.font_matrix.xy, c.xy);
    }
}

// Every allocation of a load may fail: the load reports it and the release frees the rest.
TEST(CffLoadTest, AllocationFailures) {
    // The spec fills strings, Private DICT and both kinds of subroutines, so that each of these
    // parts takes its share of the allocations. The CID-keyed font below adds those for the Font
    // DICTs, FDSelect and the inverse map.
    FontSpec plain;
    plain.strings = {"one"};
    plain.private_dict = private_with_blues(2);
    plain.local_subrs = {Bytes{11}};
    plain.global_subrs = {Bytes{11}};
    for (const Bytes& font : {build(plain), build(cid_font())}) {
        long n = 0;
        // Lets allocation n fail, one later on each round, until the load makes fewer than that
        // and succeeds. Each round starts from a fresh load, so the failures do not add up.
        for (;; ++n) {
            CffLoad l(font, 0, true, 0, n);
            if (l.error == 0) break;
            EXPECT_EQ(l.error, GH_Err_Out_Of_Memory) << n;
        }
        // Guards the loop itself: if the failures were never triggered, the first load would
        // succeed and the test would end with n at 0.
        EXPECT_GT(n, 3);
    }
}

}  // namespace
