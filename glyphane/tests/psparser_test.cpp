// The "psaux" PostScript parser: token skipping and reading, token and number arrays,
// hexadecimal bytes, the field and field-table loaders, and the module record.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "postscript/psaux.h"
#include "tests/support/counting_memory.h"

namespace {

using glyphane_test::CountingMemory;

// A parser over its own copy of a text.
struct Parser {
    // The record keeps raw pointers into this buffer, so text must not grow or be replaced once
    // rec has been set up.
    std::vector<uint8_t> text;
    PS_ParserRec rec;
    explicit Parser(const std::string& s, GH_Memory memory = nullptr) : text(s.begin(), s.end()) {
        text.push_back(0);  // never read: the limit is before it
        // The pointers are taken after the push_back, which may move the buffer. The limit comes
        // from s.size(), so it leaves out the extra zero.
        ps_parser_init(&rec, text.data(), text.data() + s.size(), memory);
    }
    // A null pointer maps to -1, which lets the tables write "no token" as a plain offset next to
    // real ones.
    ptrdiff_t offset(const uint8_t* p) const { return p ? p - text.data() : -1; }
    ptrdiff_t cursor() const { return offset(rec.cursor); }
};

TEST(PsParserTest, ReadsTokens) {
    struct Case {
        const char* text;
        T1_TokenType type;
        ptrdiff_t start, end;  // -1: no token
        // Where reading stops, also on failure. In "{ <4A}> }" the bad digit is at offset 5 and
        // the cursor stays on it, while an unclosed "(abc" runs to the end at 4.
        ptrdiff_t cursor;
    } const cases[] = {
        {"[ ]", T1_TOKEN_TYPE_ARRAY, 0, 3, 3},
        {" [1 [2 3] 4] x", T1_TOKEN_TYPE_ARRAY, 1, 12, 12},
        {"{ (a}b) } x", T1_TOKEN_TYPE_ARRAY, 0, 9, 9},
        {"{(a)}", T1_TOKEN_TYPE_ARRAY, 0, 5, 5},
        {"{ <4A}> }", T1_TOKEN_TYPE_NONE, -1, -1, 5},  // '}' is no hexadecimal digit
        {"{ % }\n }", T1_TOKEN_TYPE_ARRAY, 0, 8, 8},
        {"(a\\)b) x", T1_TOKEN_TYPE_STRING, 0, 6, 6},
        {"(a(b)c)", T1_TOKEN_TYPE_STRING, 0, 7, 7},
        {"(\\101\\n)", T1_TOKEN_TYPE_STRING, 0, 8, 8},
        {"(abc", T1_TOKEN_TYPE_NONE, -1, -1, 4},
        {"(a\\", T1_TOKEN_TYPE_NONE, -1, -1, 3},
        {"{ a", T1_TOKEN_TYPE_NONE, -1, -1, 3},
        {"[ a", T1_TOKEN_TYPE_NONE, -1, -1, 3},
        {"[ (]) ]", T1_TOKEN_TYPE_ARRAY, 0, 7, 7},  // brackets inside strings do not count
        {"[ % ]\n 1 ]", T1_TOKEN_TYPE_ARRAY, 0, 10, 10},
        {"[ ) ]", T1_TOKEN_TYPE_NONE, -1, -1, 2},
        {"/Name", T1_TOKEN_TYPE_KEY, 0, 5, 5},
        {"/", T1_TOKEN_TYPE_KEY, 0, 1, 1},
        {"/a/b", T1_TOKEN_TYPE_KEY, 0, 2, 2},
        {"% comment\r  dup 1", T1_TOKEN_TYPE_ANY, 12, 15, 15},
        {"<4A 6> x", T1_TOKEN_TYPE_ANY, 0, 6, 6},
        {"<4A x>", T1_TOKEN_TYPE_NONE, -1, -1, 4},
        {"<< /a 1 >>", T1_TOKEN_TYPE_ANY, 0, 2, 2},
        {">> x", T1_TOKEN_TYPE_ANY, 0, 2, 2},
        {"> x", T1_TOKEN_TYPE_NONE, -1, -1, 1},
        {") x", T1_TOKEN_TYPE_NONE, -1, -1, 0},
        {"  ", T1_TOKEN_TYPE_NONE, -1, -1, 2},
        {"1.5e3{", T1_TOKEN_TYPE_ANY, 0, 5, 5},
        {"a\x0B"
         "b",
         T1_TOKEN_TYPE_ANY, 0, 3, 3},  // 0x0B is no whitespace
    };
    for (const auto& c : cases) {
        Parser p(c.text);
        // The token is left uninitialised, so the checks also require the call to fill in type,
        // start and limit when it finds nothing.
        T1_TokenRec token;
        ps_parser_to_token(&p.rec, &token);
        EXPECT_EQ(token.type, c.type) << c.text;
        EXPECT_EQ(p.offset(token.start), c.start) << c.text;
        EXPECT_EQ(p.offset(token.limit), c.end) << c.text;
        EXPECT_EQ(p.cursor(), c.cursor) << c.text;
    }
}

// Skipping is not the same as reading a token: "[1]" moves past the bracket alone, to 1, whereas
// ps_parser_to_token takes a bracketed array whole. A procedure in braces is skipped whole by
// both, nested braces included.
TEST(PsParserTest, SkipsTokensAndReportsBadOnes) {
    struct Case {
        const char* text;
        GH_Error error;
        // An error need not move the cursor: a stray ")" or "}" leaves it at 0, while ">" is
        // stepped over. A loop that skips tokens must therefore stop on the error and not rely on
        // progress.
        ptrdiff_t cursor;
    } const cases[] = {
        {"  abc def", 0, 5},
        {"[1]", 0, 1},
        {"{1 {2} 3} x", 0, 9},
        {"(s) x", 0, 3},
        {"(s", GH_Err_Invalid_File_Format, 2},
        {"<<", 0, 2},
        {"<AB>>", 0, 4},
        {"<AB", 0, 3},  // the text ends before '>'
        {">", GH_Err_Invalid_File_Format, 1},
        {">a", GH_Err_Invalid_File_Format, 1},
        {")", GH_Err_Invalid_File_Format, 0},
        {"}", GH_Err_Invalid_File_Format, 0},
        {"", 0, 0},
        {" % only a comment", 0, 17},
    };
    for (const auto& c : cases) {
        Parser p(c.text);
        // A stale error is planted first, so the cases expecting 0 pass only if the call itself
        // resets the field.
        p.rec.error = 0x55;
        ps_parser_skip_PS_token(&p.rec);
        EXPECT_EQ(p.rec.error, c.error) << c.text;
        EXPECT_EQ(p.cursor(), c.cursor) << c.text;
    }
}

TEST(PsParserTest, TokenArrays) {
    std::string forty = "[";
    for (int i = 0; i < 40; ++i) forty += " /n" + std::to_string(i);
    forty += " ] def";
    Parser p(forty);
    T1_TokenRec tokens[8];
    int32_t num = 0;
    ps_parser_to_token_array(&p.rec, tokens, 8, &num);
    // The result counts the tokens in the array, not those stored: 40 here, with room for 8. A
    // caller has to limit it to its own capacity before indexing tokens.
    EXPECT_EQ(num, 40);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(tokens[i].type, T1_TOKEN_TYPE_KEY);
        // Tokens point into the text and have no terminator, so the string is built from start and
        // limit. A key's range includes its slash.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(tokens[i].start),
                              static_cast<size_t>(tokens[i].limit - tokens[i].start)),
                  "/n" + std::to_string(i));
    }
    // The last four characters are " def", so the cursor stands just after the closing bracket.
    EXPECT_EQ(p.cursor(), static_cast<ptrdiff_t>(forty.size() - 4));
    EXPECT_EQ(p.rec.limit, p.text.data() + forty.size());

    struct Case {
        const char* text;
        // An empty array gives 0, but text that is no array gives -1. A nested array, string or
        // procedure counts as one token, which makes "[1 [2 3] (x) {y}]" four.
        int32_t count;
    } const cases[] = {
        {"[ ]", 0},   {"{1 2 add}", 3}, {"[1 [2 3] (x) {y}]", 4},
        {"/key", -1}, {"", -1},         {"{1 ) 2}", 1},  // a token that cannot start ends the list
    };
    for (const auto& c : cases) {
        Parser q(c.text);
        // With no storage and a capacity of 0 the tokens are still counted.
        ps_parser_to_token_array(&q.rec, nullptr, 0, &num);
        EXPECT_EQ(num, c.count) << c.text;
    }
}

TEST(PsParserTest, NumberArrays) {
    struct Case {
        const char* text;
        int32_t max;
        // A number without brackets is read as an array of one, and the end of the text closes an
        // open array as "]" would. A token that is no number turns the whole result into -1.
        int32_t count;
        // Values are 16.16 and rounded to nearest: 0.001 x 65536 = 65.536, which becomes 66, or
        // 0x42.
        std::vector<GH_Fixed> values;
        ptrdiff_t cursor;
    } const cases[] = {
        {"[1 2.5 -3] x", 8, 3, {0x10000, 0x28000, -0x30000}, 10},
        {"{ 0.001 }", 8, 1, {0x42}, 9},
        {"7 8", 8, 1, {0x70000}, 1},
        {"[1 2 3]", 2, 2, {0x10000, 0x20000}, 5},  // stops on the next number
        {"[1 x]", 8, -1, {0x10000}, 3},
        {"[]", 8, 0, {}, 2},
        {"  ", 8, 0, {}, 2},
        {"[1 2", 8, 2, {0x10000, 0x20000}, 4},
    };
    for (const auto& c : cases) {
        Parser p(c.text);
        GH_Fixed values[8] = {};
        EXPECT_EQ(ps_parser_to_fixed_array(&p.rec, c.max, values, 0), c.count) << c.text;
        // The loop follows the expected values and not the returned count, because "[1 x]" returns
        // -1 after it has already stored the 1.
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(values[i], c.values[i]) << c.text;
        EXPECT_EQ(p.cursor(), c.cursor) << c.text;
    }
    // Without storage every number is counted.
    Parser all("[1 2 3 4]");
    EXPECT_EQ(ps_parser_to_fixed_array(&all.rec, 2, nullptr, 0), 4);
    // Scaled numbers, and coordinates as integer parts (rounding towards minus infinity).
    Parser scaled("[0.001 0.5]");
    GH_Fixed v[2];
    // The last argument is a power of ten applied to each number: with 3, 0.001 becomes 1.0 and
    // 0.5 becomes 500.
    EXPECT_EQ(ps_parser_to_fixed_array(&scaled.rec, 2, v, 3), 2);
    EXPECT_EQ(v[0], 0x10000);
    EXPECT_EQ(v[1], 500 << 16);
    Parser coords("[1.9 -1.5 40000]");
    int16_t c[3];
    // -1.5 lies between -2 and -1 and goes down to -2. 40000 is above 32767, the largest integer
    // part of a 16.16 value, and is held at 0x7FFF instead of wrapping to a negative number.
    EXPECT_EQ(ps_parser_to_coord_array(&coords.rec, 3, c), 3);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], -2);
    EXPECT_EQ(c[2], 0x7FFF);
    // Two reads in a row from one parser: the first skips the leading blanks and leaves the cursor
    // where the second can go on. 16#10 is "10" in base 16, so 16.
    Parser ints("  -12 16#10");
    EXPECT_EQ(ps_parser_to_int(&ints.rec), -12);
    EXPECT_EQ(ps_parser_to_fixed(&ints.rec, 0), 16 << 16);
}

TEST(PsParserTest, HexBytes) {
    struct Case {
        const char* text;
        bool delimiters;
        GH_Error error;
        // Success does not mean the count was written: blank text returns 0 and leaves it alone,
        // so callers must initialise it. On the other hand "<4A6B7C>" fails because ">" does not
        // follow the second byte, yet still reports the 2 bytes stored.
        size_t count;  // ~0: untouched
        // A last digit without a partner fills the high half of its byte, so "<4A 6>" ends in
        // 0x60.
        const char* bytes;
        ptrdiff_t cursor;
    } const cases[] = {
        {"<4A 6>", true, 0, 2, "\x4A\x60", 6},
        {" <4A6B>x", true, 0, 2, "\x4A\x6B", 7},
        {"<4A6B7C>", true, GH_Err_Invalid_File_Format, 2, "\x4A\x6B", 0},
        {"4A6B", true, GH_Err_Invalid_File_Format, ~size_t{0}, "", 0},
        {"<4A", true, 0, 1, "\x4A", 3},
        {"4A6B7C", false, 0, 2, "\x4A\x6B", 4},
        {"   ", true, 0, ~size_t{0}, "", 3},
    };
    for (const auto& c : cases) {
        Parser p(c.text);
        uint8_t out[4] = {};
        size_t n = ~size_t{0};
        EXPECT_EQ(ps_parser_to_bytes(&p.rec, out, 2, &n, c.delimiters), c.error) << c.text;
        EXPECT_EQ(n, c.count) << c.text;
        // The marker for an untouched count must not reach memcmp, which would take it as a length
        // far beyond both buffers.
        if (n != ~size_t{0}) {
            EXPECT_EQ(std::memcmp(out, c.bytes, n), 0) << c.text;
        }
        EXPECT_EQ(p.cursor(), c.cursor) << c.text;
    }
}

// A record shaped like the ones the drivers fill.
struct Target {
    uint8_t flag;
    uint8_t count;
    int16_t small;
    int32_t number;
    GH_Fixed scale;
    GH_Fixed fixed;
    // The loader allocates this from the parser's memory and releases the previous string when it
    // loads another, so it must be null or a block from that same memory.
    char* name;
    GH_BBox box;
    int16_t values[40];
    GH_Fixed fixed_values[4];
};

// For numbers, size is the width of the member at offset, and for array fields that of a single
// element: 2 for values, not 80. A wrong pair would make the loader write over neighbouring
// members.
T1_FieldRec field(T1_FieldType type, size_t offset, uint8_t size, uint32_t array_max = 0,
                  uint32_t count_offset = 0) {
    return {"X",
            T1_FIELD_LOCATION_FONT_DICT,
            type,
            nullptr,
            static_cast<uint32_t>(offset),
            size,
            array_max,
            count_offset,
            1};
}

// The parser and its copy of the text are gone when this returns, so strings checked afterwards
// must be copies. A count of 0 loads into targets[0]; a count of n spreads a blend over targets[1]
// to targets[n].
GH_Error load(const std::string& text, const T1_FieldRec& f, Target* targets, uint32_t count,
              GH_Memory memory = nullptr, bool table = false) {
    Parser p(text, memory);
    // Four addresses are taken whatever the count, so callers pass an array of four targets.
    void* objects[4] = {&targets[0], &targets[1], &targets[2], &targets[3]};
    return table ? ps_parser_load_field_table(&p.rec, &f, objects, count, nullptr)
                 : ps_parser_load_field(&p.rec, &f, objects, count, nullptr);
}

TEST(PsFieldTest, LoadsValuesByType) {
    Target t[4] = {};
    const T1_FieldRec flag = field(T1_FIELD_TYPE_BOOL, offsetof(Target, flag), 1);
    EXPECT_EQ(load("true", flag, t, 0), 0);
    EXPECT_EQ(t[0].flag, 1);
    // The comparison is case-sensitive, and a word other than "true" stores 0 without an error.
    EXPECT_EQ(load("True", flag, t, 0), 0);
    EXPECT_EQ(t[0].flag, 0);
    // Set to a value that is neither result, so that the 0 below has to come from the load.
    t[0].flag = 7;
    EXPECT_EQ(load("false def", flag, t, 0), 0);
    EXPECT_EQ(t[0].flag, 0);

    EXPECT_EQ(load("70000", field(T1_FIELD_TYPE_INTEGER, offsetof(Target, small), 2), t, 0), 0);
    // 70000 - 65536 = 4464 is what remains in 16 bits; no error is raised for the lost part.
    EXPECT_EQ(t[0].small, static_cast<int16_t>(70000 & 0xFFFF));  // truncated to the member
    EXPECT_EQ(load("16#7F", field(T1_FIELD_TYPE_INTEGER, offsetof(Target, number), 4), t, 0), 0);
    EXPECT_EQ(t[0].number, 127);
    // This type stores a thousand times the number written: 0.039625 becomes 39.625, which is
    // 0x27A000 in 16.16.
    EXPECT_EQ(load(" 0.039625", field(T1_FIELD_TYPE_FIXED_1000, offsetof(Target, scale), 4), t, 0),
              0);
    EXPECT_EQ(t[0].scale, 0x27A000);
    EXPECT_EQ(load("-2.25", field(T1_FIELD_TYPE_FIXED, offsetof(Target, fixed), 4), t, 0), 0);
    EXPECT_EQ(t[0].fixed, -0x24000);

    const T1_FieldRec box = field(T1_FIELD_TYPE_BBOX, offsetof(Target, box), 4);
    EXPECT_EQ(load("{-210.4 -299.5 1032 1075.6} readonly def", box, t, 0), 0);
    EXPECT_EQ(t[0].box.x_min, -210 << 16);
    EXPECT_EQ(t[0].box.y_min, -300 << 16);  // halves round away from zero
    EXPECT_EQ(t[0].box.x_max, 1032 << 16);
    EXPECT_EQ(t[0].box.y_max, 1076 << 16);
    // The box still holds the four values of the load before, so the zeros show that absent
    // members are overwritten and not skipped.
    EXPECT_EQ(load("[5 6]", box, t, 0), 0);  // missing members become 0
    EXPECT_EQ(t[0].box.x_min, 5 << 16);
    EXPECT_EQ(t[0].box.y_min, 6 << 16);
    EXPECT_EQ(t[0].box.x_max, 0);
    EXPECT_EQ(t[0].box.y_max, 0);
    EXPECT_EQ(load("[5 x]", box, t, 0), GH_Err_Invalid_File_Format);

    // Wrong or missing values.
    EXPECT_EQ(load("", flag, t, 0), GH_Err_Invalid_File_Format);
    EXPECT_EQ(load("(abc", flag, t, 0), GH_Err_Invalid_File_Format);
    EXPECT_EQ(load("[1 2]", flag, t, 0), GH_Err_Invalid_File_Format);  // a blend needs objects
    // Callback and array types are refused by the single-field loader; arrays go through
    // ps_parser_load_field_table.
    EXPECT_EQ(load("1", field(T1_FIELD_TYPE_CALLBACK, 0, 4), t, 0), GH_Err_Invalid_File_Format);
    EXPECT_EQ(load("1", field(T1_FIELD_TYPE_INTEGER_ARRAY, 0, 4), t, 0),
              GH_Err_Invalid_File_Format);
}

TEST(PsFieldTest, LoadsStringsAndKeys) {
    CountingMemory mem;
    Target t[4] = {};
    const T1_FieldRec name = field(T1_FIELD_TYPE_STRING, offsetof(Target, name), 4);
    // Only the outer parentheses are delimiters; the balanced inner pair belongs to the string.
    EXPECT_EQ(load("(Nimbus (Sans)) readonly", name, t, 0, mem.memory()), 0);
    EXPECT_STREQ(t[0].name, "Nimbus (Sans)");
    EXPECT_EQ(load("/NimbusSans-Regular def", name, t, 0, mem.memory()), 0);  // replaces it
    EXPECT_STREQ(t[0].name, "NimbusSans-Regular");
    // One live block after two loads: the first string was released when the second replaced it.
    EXPECT_EQ(mem.live_blocks(), 1u);
    EXPECT_EQ(
        load("(a\\)b)", field(T1_FIELD_TYPE_KEY, offsetof(Target, name), 4), t, 0, mem.memory()),
        0);
    EXPECT_STREQ(t[0].name, "a\\)b");  // escapes stay as written
    EXPECT_EQ(load("name", name, t, 0, mem.memory()), GH_Err_Invalid_File_Format);
    // Makes the next allocation fail. The old string is already released by then, so the member
    // has to become null, or it would be left pointing at freed memory.
    mem.fail_at = mem.allocations;
    EXPECT_EQ(load("(x)", name, t, 0, mem.memory()), GH_Err_Out_Of_Memory);
    EXPECT_EQ(t[0].name, nullptr);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

TEST(PsFieldTest, BlendArraysFillEveryDesign) {
    Target t[4] = {};
    t[0].number = 99;
    // The number of elements matches the count of 3, and element i goes to object i + 1, since
    // object 0 is the default design.
    EXPECT_EQ(load("[10 20 30]", field(T1_FIELD_TYPE_INTEGER, offsetof(Target, number), 4), t, 3),
              0);
    EXPECT_EQ(t[0].number, 99);  // the default object is left alone
    EXPECT_EQ(t[1].number, 10);
    EXPECT_EQ(t[2].number, 20);
    EXPECT_EQ(t[3].number, 30);
    // A bbox blend: an array of arrays.
    EXPECT_EQ(
        load("[[1 2 3 4] {5 6 7 8}]", field(T1_FIELD_TYPE_BBOX, offsetof(Target, box), 4), t, 2),
        0);
    EXPECT_EQ(t[1].box.x_min, 1 << 16);
    EXPECT_EQ(t[1].box.y_max, 4 << 16);
    EXPECT_EQ(t[2].box.x_min, 5 << 16);
    EXPECT_EQ(t[2].box.y_max, 8 << 16);
}

TEST(PsFieldTest, LoadsFieldTables) {
    Target t[4] = {};
    const T1_FieldRec ints = field(T1_FIELD_TYPE_INTEGER_ARRAY, offsetof(Target, values), 2, 40,
                                   offsetof(Target, count));
    EXPECT_EQ(load("[-20 0 690 700] def", ints, t, 0, nullptr, true), 0);
    EXPECT_EQ(t[0].count, 4);
    EXPECT_EQ(t[0].values[0], -20);
    EXPECT_EQ(t[0].values[3], 700);
    // A value that is no array gives GH_Err_Ignore, and the count from the load before stays at 4.
    EXPECT_EQ(load("5", ints, t, 0, nullptr, true), GH_Err_Ignore);
    EXPECT_EQ(t[0].count, 4);

    // Forty values: only the 32 tokens the loader keeps are stored.
    std::string forty = "[";
    for (int i = 1; i <= 40; ++i) forty += " " + std::to_string(i);
    forty += "]";
    EXPECT_EQ(load(forty, ints, t, 0, nullptr, true), 0);
    EXPECT_EQ(t[0].count, 32);
    // The numbers start at 1, so index 31 holds 32, the last one stored; index 32 keeps its
    // initial 0.
    EXPECT_EQ(t[0].values[31], 32);
    EXPECT_EQ(t[0].values[32], 0);

    // Cut to the row's maximum, fixed elements, a blend element.
    const T1_FieldRec fixeds =
        field(T1_FIELD_TYPE_FIXED_ARRAY, offsetof(Target, fixed_values), 4, 2);
    EXPECT_EQ(load("{0.5 1.5 2.5}", fixeds, t, 0, nullptr, true), 0);
    EXPECT_EQ(t[0].fixed_values[0], 0x8000);
    EXPECT_EQ(t[0].fixed_values[1], 0x18000);
    EXPECT_EQ(t[0].fixed_values[2], 0);
    // Elements are treated one by one: the nested array at index 0 is spread over objects 1 and 2,
    // while the plain 3 at index 1 goes to object 0.
    EXPECT_EQ(load("[[1 2] 3]", fixeds, t, 2, nullptr, true), 0);
    EXPECT_EQ(t[1].fixed_values[0], 1 << 16);
    EXPECT_EQ(t[2].fixed_values[0], 2 << 16);
    EXPECT_EQ(t[0].fixed_values[1], 3 << 16);

    // The cursor ends after the array, the limit is restored.
    Parser p("[1 2] next");
    // One object is enough here because a count of 0 uses only the first entry.
    void* objects[1] = {&t[0]};
    EXPECT_EQ(ps_parser_load_field_table(&p.rec, &ints, objects, 0, nullptr), 0);
    EXPECT_EQ(p.cursor(), 5);
    EXPECT_EQ(p.rec.limit, p.text.data() + 10);
}

TEST(PsAuxModuleTest, RegisteredBeforePsnamesWithItsInterface) {
    GH_Library library = nullptr;
    ASSERT_EQ(GH_Init_Glyphane(&library), 0);
    // Starting at -1 makes a module that is not registered fail the checks below.
    int psaux = -1, psnames = -1;
    for (unsigned i = 0; i < library->num_modules; ++i) {
        const std::string name = library->modules[i]->clazz->module_name;
        if (name == "psaux") psaux = static_cast<int>(i);
        if (name == "psnames") psnames = static_cast<int>(i);
    }
    EXPECT_GE(psaux, 0);
    EXPECT_EQ(psaux + 1, psnames);
    const auto* iface =
        static_cast<const PSAux_Interface*>(GH_Get_Module_Interface(library, "psaux"));
    // This one is an assertion because the lines after it read through iface, which would be null
    // if the lookup failed.
    ASSERT_EQ(iface, &psaux_interface);
    EXPECT_EQ(iface->ps_parser_funcs, &ps_parser_funcs);
    EXPECT_EQ(iface->ps_table_funcs, &ps_table_funcs);
    EXPECT_EQ(iface->afm_parser_funcs, &afm_parser_funcs);
    EXPECT_EQ(GH_Get_Module(library, "psaux")->clazz->module_version, 0x20000);
    EXPECT_EQ(psaux_module_class.module_flags, 0u);
    // Drivers call through the copy of the function record held by the parser.
    uint8_t text[] = "12 34";
    PS_ParserRec parser;
    iface->ps_parser_funcs->init(&parser, text, text + 5, library->memory);
    // Each call moves the cursor past the number it read, so the same call next gives 34.
    EXPECT_EQ(parser.funcs.to_int(&parser), 12);
    EXPECT_EQ(parser.funcs.to_int(&parser), 34);
    GH_Done_Glyphane(library);
}

}  // namespace
