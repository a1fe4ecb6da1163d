// The TrueType bytecode interpreter: hand-assembled programs run on the driver's context (one
// case table per instruction family, expected stacks, state and error codes worked out by
// hand), the primitives against exact or independent results, and the font programs of real
// fonts against python3-fonttools' disassembly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/counting_memory.h"
#include "tests/support/oracle.h"
#include "tests/support/tt_assembler.h"
#include "tests/support/tt_context.h"

namespace {

using glyphane_test::BytecodeContext;
using glyphane_test::tt_assemble;

// The ends of the 32-bit range serve two purposes below: operands whose sum or negation must wrap,
// and indexes so far out of bounds that a check done in a narrower or wrongly signed type would
// let them through.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// A program, the values on the stack before it, and the error and final stack expected.
struct ProgramCase {
    // Assembler text. Neighbouring numbers share one push instruction unless ";" parts them, which
    // matters wherever a case counts bytes; "#B0" stands for a raw byte.
    std::string source;
    // Values put on the stack directly, for those that a push instruction, limited to signed
    // 16-bit words, cannot produce.
    std::vector<int32_t> initial;
    GH_Error error;
    // Bottom of the stack first. It is compared only when no error is expected, so the empty list
    // in an error row states nothing about what the failed program left behind.
    std::vector<int32_t> stack;
    // Pedantic runs turn many out-of-range references into errors, where an ordinary run reads
    // zero or skips the operation. Several programs therefore appear twice, once for each mode.
    bool pedantic = false;
};

// A new context for each case keeps storage, control values and definitions from leaking into the
// next one. A failed ASSERT returns from this helper at once, so the remaining rows of the table
// are then not run.
void run_cases(const std::vector<ProgramCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + (c.pedantic ? " (pedantic)" : ""));
        BytecodeContext ctx;
        ASSERT_TRUE(ctx.ok());
        EXPECT_EQ(ctx.run(tt_assemble(c.source), c.initial, c.pedantic), c.error);
        if (c.error == 0) {
            EXPECT_EQ(ctx.stack(), c.stack);
        }
    }
}

// A program and a check of the context after it.
struct StateCase {
    std::string source;
    GH_Error error;
    // Receives the context as the program left it. It may be null when the error code is all there
    // is to verify.
    std::function<void(const TT_ExecContextRec&)> check;
    bool pedantic = false;
};

// Twilight points for the vector cases: 0 at the origin, 1 at (64, 64), 2 at (0, 128) now and
// at (128, 0) before hinting.
void place_twilight(BytecodeContext& ctx) {
    // The hinted and unhinted places of point 2 lie on different axes, so a vector taken from the
    // wrong set of positions shows up as a turn of 90 degrees.
    ctx.twilight_org = {{0, 0}, {64, 64}, {128, 0}, {0, 0}};
    ctx.twilight_cur = {{0, 0}, {64, 64}, {0, 128}, {0, 0}};
}

void run_state_cases(const std::vector<StateCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + (c.pedantic ? " (pedantic)" : ""));
        BytecodeContext ctx;
        ASSERT_TRUE(ctx.ok());
        place_twilight(ctx);
        EXPECT_EQ(ctx.run(tt_assemble(c.source), {}, c.pedantic), c.error);
        // The check also runs after a failed program, so a row that expects an error can still
        // look at the state.
        if (c.check) {
            c.check(*ctx.exc);
        }
    }
}

// Indexes for CINDEX and MINDEX count from the top, starting at 1: with 7 8 9 on the stack, 3
// CINDEX copies the 7, and 3 MINDEX on 1 2 3 takes the 1 out and puts it on top. A bad index makes
// CINDEX push 0 and makes MINDEX just drop the index, unless the run is pedantic.
TEST(BytecodeTest, Stack) {
    run_cases({
        {"1 2 DUP", {}, 0, {1, 2, 2}},
        {"1 2 POP", {}, 0, {1}},
        {"1 2 3 CLEAR", {}, 0, {}},
        {"1 2 SWAP", {}, 0, {2, 1}},
        {"5 6 7 DEPTH", {}, 0, {5, 6, 7, 3}},
        {"9 1 CINDEX", {}, 0, {9, 9}},
        {"7 8 9 3 CINDEX", {}, 0, {7, 8, 9, 7}},
        {"9 0 CINDEX", {}, 0, {9, 0}},
        {"9 0 CINDEX", {}, GH_Err_Invalid_Reference, {}, true},
        {"9 2 CINDEX", {}, 0, {9, 0}},
        {"CINDEX", {5, kMin}, 0, {5, 0}},
        {"1 2 3 3 MINDEX", {}, 0, {2, 3, 1}},
        {"1 2 3 1 MINDEX", {}, 0, {1, 2, 3}},
        {"1 2 3 4 MINDEX", {}, 0, {1, 2, 3}},
        {"1 2 3 4 MINDEX", {}, GH_Err_Invalid_Reference, {}, true},
        {"MINDEX", {5, 6, kMin + 1}, 0, {5, 6}},
        {"1 2 3 ROLL", {}, 0, {2, 3, 1}},
        // Push encodings: PUSHB, PUSHW (signed words), NPUSHB, NPUSHW.
        {"-5 300", {}, 0, {-5, 300}},
        {"1 2 3 4 5 6 7 8 9", {}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"1 2 3 4 5 6 7 8 -32768", {}, 0, {1, 2, 3, 4, 5, 6, 7, 8, -32768}},
        {"#B0 #FF #B8 #FF #FF", {}, 0, {255, -1}},
        // Missing arguments read as zeros, all of them: the value present is overwritten.
        {"ADD", {}, 0, {0}},
        {"5 ADD 3", {}, 0, {0, 3}},
        {"ADD", {}, GH_Err_Too_Few_Arguments, {}, true},
    });
}

// Both arrays have slots 0 to 7 here, so 8 is the first index outside. An ordinary run reads 0
// there and drops the write. The large indexes would fall on a written or readable slot if cut to
// 16 bits: 65539 is 65536 + 3, and slot 3 holds 9, yet the read must give 0.
TEST(BytecodeTest, StorageAndControlValues) {
    run_cases({
        {"3 77 WS 3 RS", {}, 0, {77}},
        {"-1 RS", {}, 0, {0}},
        {"-1 RS", {}, GH_Err_Invalid_Reference, {}, true},
        {"8 1 WS 8 RS", {}, 0, {0}},
        {"8 1 WS", {}, GH_Err_Invalid_Reference, {}, true},
        // An index is used at the width it was checked at: 65539 is not slot 3.
        {"3 9 WS RS", {65539}, 0, {0}},
        {"5 WS 3 RS", {kMin + 3}, 0, {0}},
        {"2 128 WCVTP 2 RCVT", {}, 0, {128}},
        {"-2 RCVT", {}, 0, {0}},
        {"8 RCVT", {}, GH_Err_Invalid_Reference, {}, true},
        {"8 5 WCVTP 8 5 WCVTF", {}, 0, {}},
        {"8 5 WCVTF", {}, GH_Err_Invalid_Reference, {}, true},
        {"5 WCVTP 1 RCVT", {65537}, 0, {0}},
    });
}

TEST(BytecodeTest, ArithmeticAndComparisons) {
    run_cases({
        {"2 3 ADD", {}, 0, {5}},
        {"2 3 SUB", {}, 0, {-1}},
        {"64 192 DIV", {}, 0, {21}},
        {"-64 192 DIV", {}, 0, {-21}},
        {"1 0 DIV", {}, GH_Err_Divide_By_Zero, {}},
        {"128 192 MUL", {}, 0, {384}},
        {"-3 33 MUL", {}, 0, {-2}},  // -99 / 64 = -1.55, rounded
        {"-5 ABS 5 NEG", {}, 0, {5, -5}},
        {"100 FLOOR -1 FLOOR", {}, 0, {64, -64}},
        {"65 CEILING -65 CEILING 64 CEILING", {}, 0, {128, -64, 64}},
        {"3 7 MAX 3 7 MIN -3 -7 MAX", {}, 0, {7, 3, -3}},
        {"1 2 LT 2 2 LT 2 2 LTEQ 3 2 LTEQ", {}, 0, {1, 0, 1, 0}},
        {"1 2 GT 3 2 GT 2 2 GTEQ 1 2 GTEQ", {}, 0, {0, 1, 1, 0}},
        {"2 2 EQ 2 3 EQ 2 3 NEQ 3 3 NEQ", {}, 0, {1, 0, 1, 0}},
        // ODD and EVEN look at the value rounded in the current mode (to the grid here).
        {"64 ODD 96 ODD 96 EVEN 95 EVEN", {}, 0, {1, 0, 1, 0}},
        {"2 0 AND 2 3 AND 0 0 OR 0 5 OR 0 NOT 7 NOT", {}, 0, {0, 1, 0, 1, 1, 0}},
        {"32 ROUND[0] 31 ROUND[3] 33 NROUND[0] -33 NROUND[2]", {}, 0, {64, 0, 33, -33}},
        {"ROFF 33 ROUND[0] RUTG 1 ROUND[0]", {}, 0, {33, 64}},
        // 32-bit wrap instead of overflow.
        {"ADD", {kMax, 1}, 0, {kMin}},
        {"SUB", {kMin, 1}, 0, {kMax}},
        {"NEG", {kMin}, 0, {kMin}},
        {"ABS", {kMin}, 0, {kMin}},
        {"CEILING", {kMax}, 0, {kMin}},
        {"ROUND[0]", {kMax}, 0, {0}},
        {"ROUND[0]", {kMin}, 0, {kMin}},
        {"DIV", {kMin, -64}, 0, {kMax}},
    });
}

// In the jump cases the 9 takes two bytes after the one-byte jump, so an offset of 3 lands on the
// push of 7. A target past the end finishes the run normally, while offset 0 or a target before
// the start is an error. LOOPCALL takes the count below the function number, and a count of zero
// or less calls nothing. When a number is defined twice, the later definition wins.
TEST(BytecodeTest, ControlFlowAndDefinitions) {
    run_cases({
        {"0 IF 1 ELSE 2 EIF", {}, 0, {2}},
        {"1 IF 1 ELSE 2 EIF", {}, 0, {1}},
        {"0 IF 1 EIF 3", {}, 0, {3}},
        // A zero IF skips nested IF ... ELSE ... EIF blocks to its own ELSE or EIF.
        {"0 IF 1 IF 2 ELSE 3 EIF 4 ELSE 5 EIF", {}, 0, {5}},
        {"0 IF 1 IF 2 EIF 4 EIF 6", {}, 0, {6}},
        {"1 IF 0 IF 2 ELSE 3 EIF EIF", {}, 0, {3}},
        {"1 IF 1 IF 2 ELSE 3 EIF 4 ELSE 5 EIF", {}, 0, {2, 4}},
        {"0 IF 1", {}, GH_Err_Code_Overflow, {}},
        {"1 IF 2 ELSE 3", {}, GH_Err_Code_Overflow, {}},
        // Jumps are relative to the jump instruction.
        {"3 JMPR 9 ; 7", {}, 0, {7}},
        {"3 1 JROT 9 ; 7", {}, 0, {7}},
        {"3 0 JROT 9 ; 7", {}, 0, {9, 7}},
        {"3 0 JROF 9 ; 7", {}, 0, {7}},
        {"3 1 JROF 9 ; 7", {}, 0, {9, 7}},
        {"100 JMPR 9", {}, 0, {}},  // past the end: the run ends there
        {"JMPR 9", {kMax}, 0, {}},
        {"-10 JMPR", {}, GH_Err_Bad_Argument, {}},
        {"JMPR", {kMin}, GH_Err_Bad_Argument, {}},
        {"0 JMPR", {}, GH_Err_Bad_Argument, {}},
        // Functions; a program ending in CALL returns just past its end and ends normally.
        {"0 FDEF 7 ENDF 0 CALL", {}, 0, {7}},
        {"0 FDEF 1 ENDF 0 FDEF 2 ENDF 0 CALL", {}, 0, {2}},
        {"0 FDEF 1 ENDF 1 FDEF 0 CALL 2 ENDF 1 CALL", {}, 0, {1, 2}},
        {"5 FDEF 5 ENDF 2 FDEF 2 ENDF 2 CALL 5 CALL", {}, 0, {2, 5}},
        {"0 FDEF 1 ADD ENDF 10 3 0 LOOPCALL", {}, 0, {13}},
        {"0 FDEF 1 ADD ENDF 10 0 0 LOOPCALL", {}, 0, {10}},
        {"0 FDEF 1 ADD ENDF 10 -4 0 LOOPCALL", {}, 0, {10}},
        {"0 FDEF 1 JMPR ENDF 0 CALL 4", {}, 0, {4}},
        // Instruction definitions run for undefined opcodes only.
        {"145 IDEF 42 ENDF #91 7", {}, 0, {42, 7}},
        {"40 IDEF 1 ENDF 40 IDEF 2 ENDF #28 #28", {}, 0, {2, 2}},
        {"96 IDEF 5 ENDF 1 2 ADD", {}, 0, {3}},
    });
}

TEST(BytecodeTest, Errors) {
    // The next two helpers build a nearly full stack and the same stack with the pushed values
    // appended, for the cases about stack room.
    auto zeros = [](size_t n) { return std::vector<int32_t>(n); };
    auto with = [](std::vector<int32_t> a, const std::vector<int32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::string many_functions, many_idefs;
    // Functions 0 to 64 make 65 definitions, more than the context has room for.
    for (int i = 0; i <= 64; ++i) many_functions += std::to_string(i) + " FDEF ENDF ";
    // Nine opcodes from 0x91 to 0x99, again more than fit.
    for (int i = 0; i <= 8; ++i) many_idefs += std::to_string(0x91 + i) + " IDEF ENDF ";
    // Stack room is 96, so 89 values plus 7 fit and 89 plus 8 do not. Eight values still fit one
    // PUSHB, while nine need NPUSHB, so both push paths meet the limit. The jump inside function 0
    // aims at offset 10 of a 13-byte program: the error comes from leaving the function body, not
    // from leaving the code. The self-calling function exhausts the call stack, since each call
    // pops the number it pushed.
    run_cases({
        {"#91", {}, GH_Err_Invalid_Opcode, {}},
        {"#28", {}, GH_Err_Invalid_Opcode, {}},
        {"1 DEBUG", {}, GH_Err_Debug_OpCode, {}},
        {"ENDF", {}, GH_Err_ENDF_In_Exec_Stream, {}},
        {"0 FDEF 1 2", {}, GH_Err_Code_Overflow, {}},
        {"0 FDEF 1 FDEF ENDF ENDF", {}, GH_Err_Nested_DEFS, {}},
        {"0 FDEF 1 IDEF ENDF ENDF", {}, GH_Err_Nested_DEFS, {}},
        {"FDEF ENDF", {70000}, GH_Err_Too_Many_Function_Defs, {}},
        {"-1 FDEF ENDF", {}, GH_Err_Too_Many_Function_Defs, {}},
        {many_functions, {}, GH_Err_Too_Many_Function_Defs, {}},
        {"256 IDEF ENDF", {}, GH_Err_Too_Many_Instruction_Defs, {}},
        {"-1 IDEF ENDF", {}, GH_Err_Too_Many_Instruction_Defs, {}},
        {many_idefs, {}, GH_Err_Too_Many_Instruction_Defs, {}},
        // Function numbers are unsigned: -1 is never an index below the array.
        {"5 CALL", {}, GH_Err_Invalid_Reference, {}},
        {"0 FDEF ENDF -1 CALL", {}, GH_Err_Invalid_Reference, {}},
        {"0 FDEF ENDF 2 -1 LOOPCALL", {}, GH_Err_Invalid_Reference, {}},
        {"0 FDEF ENDF 2 FDEF ENDF 1 CALL", {}, GH_Err_Invalid_Reference, {}},
        {"0 FDEF 0 CALL ENDF 0 CALL", {}, GH_Err_Stack_Overflow, {}},
        {"0 FDEF 5 JMPR ENDF 1 2 3 0 CALL", {}, GH_Err_Bad_Argument, {}},
        {"-1 SLOOP", {}, GH_Err_Bad_Argument, {}},
        // Instructions that do not fit in the code.
        {"#B7 #01 #02 #03 #04 #05 #06 #07", {}, GH_Err_Code_Overflow, {}},
        {"#B9 #01 #02 #03", {}, GH_Err_Code_Overflow, {}},
        {"#40", {}, GH_Err_Code_Overflow, {}},
        {"#40 #03 #01 #02", {}, GH_Err_Code_Overflow, {}},
        {"#41 #01 #01", {}, GH_Err_Code_Overflow, {}},
        // Stack room: 64 elements plus 32.
        {"1 2 3 4 5 6 7 8", zeros(89), GH_Err_Stack_Overflow, {}},
        {"1 2 3 4 5 6 7", zeros(89), 0, with(zeros(89), {1, 2, 3, 4, 5, 6, 7})},
        {"1 2 3 4 5 6 7 8 9", zeros(88), GH_Err_Stack_Overflow, {}},
        {"1 2 3 4 5 6 7 8 9", zeros(87), 0, with(zeros(87), {1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"GPV", zeros(95), GH_Err_Stack_Overflow, {}},
    });
}

TEST(BytecodeTest, GraphicsState) {
    // The interpreter's initial state, used as the reference for fields that a program must leave
    // alone.
    const TT_GraphicsState& d = tt_default_graphics_state;
    // An invalid zone number, a negative SCANTYPE and an unknown INSTCTRL selector are ignored
    // unless the run is pedantic. INSTCTRL can also clear: after selectors 1 and 2 are both set, a
    // value of 0 for selector 1 leaves just bit 2.
    run_state_cases({
        {"3 SRP0 4 SRP1 5 SRP2", 0,
         [](const TT_ExecContextRec& e) {
             EXPECT_EQ(e.GS.rp0, 3);
             EXPECT_EQ(e.GS.rp1, 4);
             EXPECT_EQ(e.GS.rp2, 5);
         }},
        {"0 SZP0 0 SZP2", 0,
         [](const TT_ExecContextRec& e) {
             EXPECT_EQ(e.GS.gep0, 0);
             EXPECT_EQ(e.GS.gep1, 1);
             EXPECT_EQ(e.GS.gep2, 0);
             // Zone 0 is the twilight zone. Zone 1 is the glyph's zone, which has no points in
             // this context, so the point count tells which of the two a zone pointer refers to.
             EXPECT_EQ(e.zp0.n_points, BytecodeContext::kTwilight);
             EXPECT_EQ(e.zp1.n_points, 0);
             // The zone pointer is a copy of the zone record that shares its point arrays, hence
             // the comparison of the cur pointers.
             EXPECT_EQ(e.zp2.cur, e.twilight.cur);
         }},
        {"0 SZPS 1 SZP1", 0,
         [](const TT_ExecContextRec& e) {
             // Packs the three zone numbers into decimal digits, gep0 as ones, gep1 as tens and
             // gep2 as hundreds: 10 means gep1 is 1 and the other two are 0.
             EXPECT_EQ(e.GS.gep0 + e.GS.gep1 * 10 + e.GS.gep2 * 100, 10);
             EXPECT_EQ(e.zp1.n_points, 0);
         }},
        {"3 SZP0 2 SZPS", 0, [](const TT_ExecContextRec& e) { EXPECT_EQ(e.GS.gep0, 1); }},
        {"3 SZP0", GH_Err_Invalid_Reference, nullptr, true},
        {"0 SLOOP", 0, [](const TT_ExecContextRec& e) { EXPECT_EQ(e.GS.loop, 0); }},
        {"RTHG", 0, [](const TT_ExecContextRec& e) { EXPECT_EQ(e.GS.round_state, 0); }},
        {"RTDG", 0, [](const TT_ExecContextRec& e) { EXPECT_EQ(e.GS.round_state, 2); }},
        {"RDTG", 0, [](const TT_ExecContextRec& e) { EXPECT_EQ(e.GS.round_state, 3); }},
        {"RUTG", 0, [](const TT_ExecContextRec& e) { EXPECT_EQ(e.GS.round_state, 4); }},
        {"ROFF", 0,
         [](const TT_ExecContextRec& e) {
             EXPECT_EQ(e.GS.round_state, 5);
             // The state number and the function pointer describe the same mode and have to change
             // together, because rounding goes through the pointer.
             EXPECT_EQ(e.func_round, Round_None);
         }},
        {"RUTG RTG", 0, [](const TT_ExecContextRec& e) { EXPECT_EQ(e.func_round, Round_To_Grid); }},
        {"72 SROUND", 0,
         [](const TT_ExecContextRec& e) {
             // 72 is 0x48. Its top two bits, 01, select a period of one pixel; the next two, 00, a
             // phase of zero; and the low four, 8, a threshold of (8 - 4) / 8 of the period, which
             // is 32.
             EXPECT_EQ(e.GS.round_state, 6);
             EXPECT_EQ(e.period, 64);
             EXPECT_EQ(e.phase, 0);
             EXPECT_EQ(e.threshold, 32);
         }},
        {"72 S45ROUND", 0,
         [](const TT_ExecContextRec& e) {
             // The same selector on the diagonal grid, whose unit is the square root of 1/2: 64 *
             // 0.7071 is 45.25, cut to 45, and half of it is 22.6, cut to 22.
             EXPECT_EQ(e.GS.round_state, 7);
             EXPECT_EQ(e.period, 45);
             EXPECT_EQ(e.threshold, 22);
         }},
        {"5 SMD 80 SCVTCI 30 SSWCI FLIPOFF", 0,
         [](const TT_ExecContextRec& e) {
             EXPECT_EQ(e.GS.minimum_distance, 5);
             EXPECT_EQ(e.GS.control_value_cutin, 80);
             EXPECT_EQ(e.GS.single_width_cutin, 30);
             EXPECT_FALSE(e.GS.auto_flip);
         }},
        {"FLIPOFF FLIPON", 0, [](const TT_ExecContextRec& e) { EXPECT_TRUE(e.GS.auto_flip); }},
        {"100 SSW", 0,
         [](const TT_ExecContextRec& e) {
             // The operand is in font units, so the stored value is scaled to pixels, unlike the
             // distances set in the case above.
             EXPECT_EQ(e.GS.single_width_value, GH_MulFix(100, e.tt_metrics.scale));
         }},
        {"-1 SDB 17 SDS", 0,
         [](const TT_ExecContextRec& e) {
             // Neither operand is range-checked: a negative base and a shift of 17 are stored as
             // given.
             EXPECT_EQ(e.GS.delta_base, -1);
             EXPECT_EQ(e.GS.delta_shift, 17);
         }},
        // SCANCTRL at 20 ppem: 0x100 | 30 sets (20 <= 30), 0x800 | 10 clears (20 > 10).
        {"286 SCANCTRL", 0, [](const TT_ExecContextRec& e) { EXPECT_TRUE(e.GS.scan_control); }},
        {"255 SCANCTRL 2058 SCANCTRL", 0,
         [](const TT_ExecContextRec& e) { EXPECT_FALSE(e.GS.scan_control); }},
        {"255 SCANCTRL 266 SCANCTRL", 0,
         [](const TT_ExecContextRec& e) { EXPECT_TRUE(e.GS.scan_control); }},
        {"4 SCANTYPE -1 SCANTYPE", 0,
         [](const TT_ExecContextRec& e) { EXPECT_EQ(e.GS.scan_type, 4); }},
        // INSTCTRL: selector 2 with any non-zero value sets bit 1; selector 3 is ignored.
        {"5 2 INSTCTRL", 0,
         [](const TT_ExecContextRec& e) { EXPECT_EQ(e.GS.instruct_control, 2); }},
        {"1 1 INSTCTRL 1 2 INSTCTRL 0 1 INSTCTRL 5 3 INSTCTRL", 0,
         [](const TT_ExecContextRec& e) { EXPECT_EQ(e.GS.instruct_control, 2); }},
        {"5 3 INSTCTRL", GH_Err_Invalid_Reference, nullptr, true},
        {"1 SANGW 2 AA", 0,
         [&d](const TT_ExecContextRec& e) {
             // Both instructions must still pop their operand although they have no other effect
             // here.
             EXPECT_EQ(e.top, 0);
             EXPECT_EQ(e.GS.loop, d.loop);
         }},
    });
}

TEST(BytecodeTest, Information) {
    for (const bool gray : {false, true}) {
        BytecodeContext ctx;
        ASSERT_TRUE(ctx.ok());
        ctx.exc->grayscale = gray;
        // The selector is a set of bits: 1 asks for the version, 2 and 4 for rotation and
        // stretching, 32 for grayscale. 33 therefore combines the version with the grayscale
        // answer, and 6 gives 0 for a glyph that is neither rotated nor stretched.
        ASSERT_EQ(ctx.run(tt_assemble("33 GETINFO 1 GETINFO 6 GETINFO 32 GETINFO MPPEM MPS")), 0);
        // The grayscale answer is bit 12, not the bit 5 that asked for it.
        const int32_t g = gray ? 0x1000 : 0;
        EXPECT_EQ(ctx.stack(), (std::vector<int32_t>{35 | g, 35, 0, g, 20, 20}));
    }
    // Pixels twice as wide as high: the ppem along y is 10, the CVT is read and written
    // stretched by the y ratio 1/2.
    BytecodeContext ctx(20, 10);
    ASSERT_TRUE(ctx.ok());
    ctx.cvt[1] = 128;
    // The first MPPEM runs along x and gives 20. Along y it gives 10, entry 1 reads as 128 * 1/2 =
    // 64, and writing 64 stores 64 / (1/2) = 128 in entry 2. Back along x, entry 1 reads as the
    // stored 128.
    ASSERT_EQ(ctx.run(tt_assemble("MPPEM SVTCA[0] MPPEM 1 RCVT 2 64 WCVTP SVTCA[1] 1 RCVT")), 0);
    EXPECT_EQ(ctx.stack(), (std::vector<int32_t>{20, 10, 64, 128}));
    EXPECT_EQ(ctx.cvt[2], 128);
    // WCVTF scales font units, unstretched.
    ASSERT_EQ(ctx.run(tt_assemble("3 100 WCVTF")), 0);
    EXPECT_EQ(ctx.cvt[3], GH_MulFix(100, ctx.size->ttmetrics.scale));
}

TEST(BytecodeTest, VectorsAndProjections) {
    // Unit vectors are in 2.14 fixed point, where 0x4000 is 1.
    const std::vector<int32_t> x = {0x4000, 0}, y = {0, 0x4000};
    auto cat = [](std::vector<int32_t> a, const std::vector<int32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // GPV then GFV after each program; twilight points as place_twilight gives them.
    struct VectorCase {
        std::string source;
        // Four values in the order pushed: projection x and y, then freedom x and y.
        std::vector<int32_t> pv_fv;
        // Read from the context directly, because the appended GPV and GFV report just the other
        // two vectors.
        TT_UnitVector dual;
        std::vector<int32_t> initial = {};
    };
    const std::vector<VectorCase> cases = {
        {"", cat(x, x), {0x4000, 0}},
        {"SVTCA[0]", cat(y, y), {0, 0x4000}},
        {"SVTCA[0] SVTCA[1]", cat(x, x), {0x4000, 0}},
        {"SPVTCA[0]", cat(y, x), {0, 0x4000}},
        {"SFVTCA[0]", cat(x, y), {0x4000, 0}},
        {"0 -3 SPVFS", {0, -0x4000, 0x4000, 0}, {0, -0x4000}},
        {"0 0 SPVFS", cat(x, x), {0x4000, 0}},  // a zero vector changes nothing
        {"0 1 SFVFS SFVTPV", cat(x, x), {0x4000, 0}},
        {"0 1 SPVFS SFVTPV", cat(y, y), {0, 0x4000}},
        // SPVFS takes its arguments as 16-bit values: 0x1FFFF is -1.
        {"0 SPVFS", {-0x4000, 0, 0x4000, 0}, {-0x4000, 0}, {0x1FFFF}},
        // Lines between twilight points: point 2 (cur (0, 128)) minus point 0.
        {"0 SZPS 2 0 SPVTL", cat(y, x), {0, 0x4000}},
        {"0 SZPS 2 0 SPVTL[1]", {-0x4000, 0, 0x4000, 0}, {-0x4000, 0}},
        {"0 SZPS 2 0 SFVTL[1]", {0x4000, 0, -0x4000, 0}, {0x4000, 0}},
        {"0 SZPS 0 0 SPVTL[1] SVTCA[0] 0 0 SFVTL[1]", cat(y, x), {0, 0x4000}},
        {"0 SZPS 9 0 SPVTL 0 9 SFVTL", cat(x, x), {0x4000, 0}},
        {"SVTCA[0] 0 SZPS 2 0 SFVTL", cat(y, y), {0, 0x4000}},
        // The dual vector from the unhinted positions (point 2 at (128, 0)).
        {"0 SZPS 2 0 SDPVTL", cat(y, x), {0x4000, 0}},
        {"0 SZPS 2 0 SDPVTL[1]", {-0x4000, 0, 0x4000, 0}, {0, 0x4000}},
        {"0 SZPS 0 0 SDPVTL[1]", cat(x, x), {0x4000, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        BytecodeContext ctx;
        ASSERT_TRUE(ctx.ok());
        place_twilight(ctx);
        ASSERT_EQ(ctx.run(tt_assemble(c.source + " GPV GFV"), c.initial), 0);
        EXPECT_EQ(ctx.stack(), c.pv_fv);
        EXPECT_EQ(ctx.exc->GS.dual_vector.x, c.dual.x);
        EXPECT_EQ(ctx.exc->GS.dual_vector.y, c.dual.y);
    }
    // Points outside their zones: an error only when pedantic.
    for (const char* source :
         {"2 9 SPVTL", "9 2 SFVTL", "0 SZPS 9 0 SDPVTL", "0 SZPS 0 9 SDPVTL"}) {
        BytecodeContext ctx;
        ASSERT_TRUE(ctx.ok());
        // The first two programs use the default zone pointers, whose zone has no points. The
        // others use the twilight zone, where 9 is too high, once as the first operand and once as
        // the second.
        EXPECT_EQ(ctx.run(tt_assemble(source), {}, true), GH_Err_Invalid_Reference) << source;
    }
    // A diagonal: unit length, the general projection.
    BytecodeContext ctx;
    ASSERT_TRUE(ctx.ok());
    place_twilight(ctx);
    ASSERT_EQ(ctx.run(tt_assemble("0 SZPS 1 0 SPVTL GPV")), 0);
    const auto s = ctx.stack();
    // The line runs from (0, 0) to (64, 64), so both components are 0x4000 * 0.7071, about 11585.
    EXPECT_EQ(s[0], s[1]);
    EXPECT_NEAR(s[0], 11585, 1);
    // Neither component is zero, so the single-axis shortcuts do not apply and the full dot
    // product is needed.
    EXPECT_EQ(ctx.exc->func_project, Project);
    EXPECT_EQ(ctx.exc->func_dualproj, Dual_Project);
}

TEST(BytecodeTest, RunLoop) {
    BytecodeContext ctx;
    ASSERT_TRUE(ctx.ok());
    // The instruction cap: the error exit is not taken, so cvt_ready stays set.
    EXPECT_EQ(ctx.run(tt_assemble("-3 JMPR")), GH_Err_Execution_Too_Long);
    // The push of -3 takes three bytes, so the jump returns to offset 0 for ever and just the cap
    // can end the run.
    EXPECT_TRUE(ctx.size->cvt_ready);
    // Other errors clear it.
    EXPECT_EQ(ctx.run(tt_assemble("1 0 DIV")), GH_Err_Divide_By_Zero);
    EXPECT_FALSE(ctx.size->cvt_ready);
    EXPECT_EQ(ctx.exc->error, GH_Err_Divide_By_Zero);
    // An empty range runs nothing.
    EXPECT_EQ(ctx.run({}), 0);
    // The failed run before left the flag clear, so finding it set shows that one failure does not
    // carry over into the next run.
    EXPECT_TRUE(ctx.size->cvt_ready);

    // Definitions persist in the size's arrays: a function of the font program called from a
    // glyph program, and an instruction definition.
    ASSERT_EQ(ctx.run(tt_assemble("3 FDEF 7 ENDF 0x93 IDEF 8 ENDF")), 0);
    EXPECT_EQ(ctx.size->num_function_defs, 1u);
    const TT_DefRecord& f = ctx.fdefs[0];
    EXPECT_EQ(f.range, TT_CODERANGE_FONT);
    EXPECT_EQ(f.opc, 3u);
    // The push of 3 fills bytes 0 and 1 and FDEF is byte 2, so the body starts at 3. The push of 7
    // takes bytes 3 and 4, which puts ENDF at 5: start is the first byte of the body and end is
    // the offset of ENDF itself.
    EXPECT_EQ(f.start, 3u);
    EXPECT_EQ(f.end, 5u);
    EXPECT_TRUE(f.active);
    // The highest function number and the highest opcode defined so far; with one definition of
    // each, they are those of that definition.
    EXPECT_EQ(ctx.exc->max_func, 3u);
    EXPECT_EQ(ctx.exc->max_ins, 0x93u);
    // The second definition continues the same code: push at 6 and 7, IDEF at 8, body from 9, ENDF
    // at 11.
    EXPECT_EQ(ctx.idefs[0].start, 9u);
    EXPECT_EQ(ctx.idefs[0].end, 11u);
    // The bodies live in the font program while the caller is in the glyph range. Each call has to
    // switch ranges and come back, or the final push of 2 would be read from the wrong code.
    ASSERT_EQ(ctx.run(tt_assemble("1 3 CALL #93 2"), {}, false, TT_CODERANGE_GLYPH), 0);
    EXPECT_EQ(ctx.stack(), (std::vector<int32_t>{1, 7, 8, 2}));
    EXPECT_EQ(ctx.exc->cur_range, TT_CODERANGE_GLYPH);
    // A function whose range has gone.
    ctx.size->code_range_table[0] = {nullptr, 0};
    // The definition is still active here but its code is not. From here on one field of the same
    // record is altered at a time, and each change gets past the check that failed before it, so
    // the order of these steps matters.
    EXPECT_EQ(ctx.run(tt_assemble("3 CALL"), {}, false, TT_CODERANGE_GLYPH),
              GH_Err_Invalid_CodeRange);
    // 4 is not a range number at all, which is reported differently from a known range that is
    // empty.
    ctx.fdefs[0].range = 4;
    EXPECT_EQ(ctx.run(tt_assemble("3 CALL"), {}, false, TT_CODERANGE_GLYPH), GH_Err_Bad_Argument);
    ctx.fdefs[0].range = TT_CODERANGE_GLYPH;
    // The range is valid again, but offset 100 lies far beyond the three bytes of "3 CALL".
    ctx.fdefs[0].start = 100;
    EXPECT_EQ(ctx.run(tt_assemble("3 CALL"), {}, false, TT_CODERANGE_GLYPH), GH_Err_Code_Overflow);
    // An inactive record counts as no definition, whatever its other fields hold.
    ctx.fdefs[0].active = false;
    EXPECT_EQ(ctx.run(tt_assemble("3 CALL"), {}, false, TT_CODERANGE_GLYPH),
              GH_Err_Invalid_Reference);

    // Single-step mode returns after each instruction and leaves cvt_ready on errors.
    ctx.code[0] = tt_assemble("1 2 ADD 0 DIV");
    // The table keeps a bare pointer, so the bytes must stay in ctx.code for as long as the
    // program is stepped through.
    ctx.size->code_range_table[0] = {ctx.code[0].data(), static_cast<uint32_t>(ctx.code[0].size())};
    ctx.size->cvt_ready = true;
    ASSERT_EQ(TT_Load_Context(ctx.exc, reinterpret_cast<TT_Face>(ctx.face), ctx.size), 0);
    // The stepping below bypasses ctx.run, so both stacks have to be emptied by hand; values from
    // earlier runs would otherwise still be there.
    ctx.exc->top = 0;
    ctx.exc->call_top = 0;
    ctx.exc->instruction_trap = true;
    // This returns true on failure, hence ASSERT_FALSE.
    ASSERT_FALSE(Ins_Goto_CodeRange(ctx.exc, TT_CODERANGE_FONT, 0));
    // The instruction pointer after each step: the push of 1 and 2 takes three bytes, ADD one, and
    // the push of 0 two. DIV then waits at offset 6.
    const uint32_t ips[] = {3, 4, 6};
    for (uint32_t ip : ips) {
        ASSERT_EQ(TT_RunIns(ctx.exc), 0);
        EXPECT_EQ(ctx.exc->IP, ip);
    }
    // 1 + 2 and the zero divisor, the state just before the failing DIV.
    EXPECT_EQ(ctx.stack(), (std::vector<int32_t>{3, 0}));
    EXPECT_EQ(TT_RunIns(ctx.exc), GH_Err_Divide_By_Zero);
    EXPECT_TRUE(ctx.size->cvt_ready);
    EXPECT_EQ(TT_RunIns(nullptr), GH_Err_Invalid_Argument);
}

TEST(BytecodeTest, RunsDoNotAllocate) {
    // Declared outside the inner scope so that it outlives the context, which returns its blocks
    // here when destroyed. The last check then sees whether any are left.
    glyphane_test::CountingMemory mem;
    {
        BytecodeContext ctx(20, 20, mem.memory());
        ASSERT_TRUE(ctx.ok());
        ASSERT_EQ(ctx.run(tt_assemble("0 FDEF DUP 1 ADD ENDF 145 IDEF 2 MUL ENDF")), 0);
        // Taken after setup and definitions, so the comparison covers just the second run.
        const long before = mem.allocations;
        // One program goes through twenty calls, an instruction definition, a skipped IF block and
        // finally an endless jump back to its own push, so the count also covers the exit through
        // the instruction cap.
        ASSERT_EQ(ctx.run(tt_assemble("1 20 0 LOOPCALL #91 CLEAR 0 IF 1 EIF -3 JMPR"), {}, false,
                          TT_CODERANGE_GLYPH),
                  GH_Err_Execution_Too_Long);
        EXPECT_EQ(mem.allocations, before);
    }
    EXPECT_EQ(mem.live_blocks(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Primitives

TEST(BytecodePrimitivesTest, Fix14ProductsAreExact) {
    // Rounded halves away from zero, from the exact product.
    auto exact = [](__int128 p) {
        const __int128 m = p < 0 ? -p : p;
        // Adding half of 16384 to the magnitude and dividing rounds halves up. The sign is put
        // back afterwards, which makes the rounding symmetric: -1.5 becomes -2, as 1.5 becomes 2.
        const __int128 q = (m + 8192) / 16384;
        // Keeps the low 32 bits, the wrapping that the tested functions must also show when the
        // product is too large.
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p < 0 ? -q : q)));
    };
    // A fixed seed repeats the same operands in each run, so a failure can be reproduced.
    std::mt19937 rng(34);
    // Vector components stay within one unit of 2.14; the full range is tried as well, to force
    // wrapping.
    std::uniform_int_distribution<int32_t> any(kMin, kMax), unit(-0x4000, 0x4000);
    for (int i = 0; i < 200000; ++i) {
        const int32_t a = any(rng), b = any(rng), bx = unit(rng), by = unit(rng);
        ASSERT_EQ(TT_MulFix14(a, bx), exact(__int128{a} * bx)) << a << " " << bx;
        ASSERT_EQ(TT_MulFix14(a, b), exact(__int128{a} * b)) << a << " " << b;
        ASSERT_EQ(TT_DotFix14(a, b, bx, by), exact(__int128{a} * bx + __int128{b} * by))
            << a << " " << b << " " << bx << " " << by;
    }
    // -3 times one half is -1.5, a tie that goes away from zero.
    EXPECT_EQ(TT_MulFix14(-3, 0x2000), -2);
    EXPECT_EQ(TT_MulFix14(kMin, -0x4000), kMin);  // 2^31 wraps
    EXPECT_EQ(TT_DotFix14(1, 0, 0x2000, 0), 1);
    EXPECT_EQ(TT_DotFix14(-1, 0, 0x2000, 0), -1);
    EXPECT_EQ(TT_DotFix14(kMin, kMin, kMin, kMin), 0);  // 2^63 wraps, no trap
}

TEST(BytecodePrimitivesTest, Normalize) {
    struct Case {
        int32_t x, y;
        int16_t ex, ey;
    };
    // The 3-4-5 triangle appears at three sizes and must give the same direction: 0.6 * 16384 is
    // 9830.4 and 0.8 * 16384 is 13107.2. Inputs range from a length of 1 to the 32-bit minimum,
    // which has no positive counterpart.
    const Case cases[] = {
        {0x20000, 0, 0x4000, 0}, {0, -0x30000, 0, -0x4000},   {1, 0, 0x4000, 0},
        {0, -1, 0, -0x4000},     {kMin, 0, -0x4000, 0},       {0x7FFF, 0, 0x4000, 0},
        {300, 400, 9830, 13107}, {30000, 40000, 9830, 13107}, {3000000, 4000000, 9830, 13107},
    };
    for (const auto& c : cases) {
        // Not a plausible result, so a call that wrote nothing would fail the comparison.
        TT_UnitVector v = {7, 7};
        Normalize(c.x, c.y, &v);
        EXPECT_NEAR(v.x, c.ex, 1) << c.x << " " << c.y;
        EXPECT_NEAR(v.y, c.ey, 1) << c.x << " " << c.y;
    }
    // Every long vector comes out with unit length in 2.14 (the last adjusting step may leave
    // the square of the length just outside [0x10000000, 0x10004000)).
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> any(kMin, kMax), large(0x10000, kMax);
    for (int i = 0; i < 2000; ++i) {
        // The sign of x alternates. In every third round the shift cuts y to between -2048 and
        // 2047, which makes the vector nearly horizontal, while the full range covers steep ones.
        const int32_t x = i % 2 ? large(rng) : -large(rng), y = i % 3 ? any(rng) : any(rng) >> 20;
        TT_UnitVector v = {0, 0};
        Normalize(x, y, &v);
        const int32_t len2 = v.x * v.x + v.y * v.y;
        // 0x10002000 is the middle of the interval named above, and the tolerance is eight times
        // its half-width.
        ASSERT_LT(std::abs(len2 - 0x10002000), 0x10000) << x << " " << y;
        // Zero is allowed on both sides, because a small x beside a huge y can round to nothing.
        ASSERT_TRUE(x < 0 ? v.x <= 0 : v.x >= 0) << x << " " << y;
    }
    TT_UnitVector v = {123, -45};
    Normalize(0, 0, &v);  // unchanged
    EXPECT_EQ(v.x, 123);
    EXPECT_EQ(v.y, -45);
}

TEST(BytecodePrimitivesTest, Rounding) {
    struct Case {
        TT_Round_Func f;
        // d is the distance, c the compensation added to its magnitude before rounding.
        int32_t d, c, expected;
    };
    // The result keeps the sign of the distance or becomes zero, never the opposite. 10 with 40
    // gives 50 and rounds to 64, and -10 mirrors it to -64; 10 with -60 would end below zero and
    // gives 0. Overflow falls under the same rule: the maximum plus 32 wraps to a negative number
    // and also gives 0. Round_None does not clamp a distance of exactly zero, so 0 with -10 stays
    // -10.
    const Case cases[] = {
        {Round_To_Grid, 32, 0, 64},
        {Round_To_Grid, -32, 0, -64},
        {Round_To_Grid, 31, 0, 0},
        {Round_To_Grid, 0, 0, 0},
        {Round_To_Grid, 10, 40, 64},
        {Round_To_Grid, -10, 40, -64},
        {Round_To_Grid, 10, -60, 0},
        {Round_To_Grid, kMax, 0, 0},
        {Round_To_Half_Grid, 0, 0, 32},
        {Round_To_Half_Grid, 10, 0, 32},
        {Round_To_Half_Grid, -10, 0, -32},
        {Round_To_Half_Grid, 64, 0, 96},
        {Round_To_Half_Grid, 5, -70, 0},
        {Round_Down_To_Grid, -1, 0, 0},
        {Round_Down_To_Grid, 127, 0, 64},
        {Round_Down_To_Grid, -127, 0, -64},
        {Round_Up_To_Grid, -1, 0, -64},
        {Round_Up_To_Grid, 1, 0, 64},
        {Round_Up_To_Grid, 0, 0, 0},
        {Round_Up_To_Grid, -64, 0, -64},
        {Round_To_Double_Grid, 16, 0, 32},
        {Round_To_Double_Grid, 15, 0, 0},
        {Round_To_Double_Grid, -16, 0, -32},
        {Round_None, 5, 3, 8},
        {Round_None, -5, 3, -8},
        {Round_None, 5, -10, 0},
        {Round_None, -5, -10, 0},
        {Round_None, 0, -10, -10},
        {Round_None, kMax, 1, 0},
    };
    // The context is null because these modes depend on their two numbers alone. The super modes
    // below read period, phase and threshold from it.
    for (const auto& c : cases) EXPECT_EQ(c.f(nullptr, c.d, c.c), c.expected) << c.d << " " << c.c;

    BytecodeContext ctx;
    ASSERT_TRUE(ctx.ok());
    TT_ExecContext exc = ctx.exc;
    // Selector 0x48: period one pixel, phase 0, threshold half a pixel: rounding to the grid.
    SetSuperRound(exc, 0x4000, 0x48);
    // The range spans several pixels on both sides of zero, so ties and sign handling are compared
    // as well.
    for (int32_t d = -300; d <= 300; ++d)
        ASSERT_EQ(Round_Super(exc, d, 0), Round_To_Grid(exc, d, 0)) << d;
    struct SuperCase {
        int32_t grid, selector;
        // What SetSuperRound must derive from grid and selector before the rounding itself is
        // tried.
        int32_t period, phase, threshold;
        TT_Round_Func f;
        int32_t d, expected;
    };
    // A magnitude d becomes the multiple of the period at or below d - phase + threshold, plus the
    // phase. For 0xBF, 100 - 96 + 176 is 180, cut to 128, and 128 + 96 is 224. A low nibble of 0
    // means a threshold of the period minus 1, so 0x00 rounds 1 up to 32. With a period of 45, 40
    // - 11 + 22 is 51, cut to 45, and gives 56.
    const SuperCase super[] = {
        {0x4000, 0x00, 32, 0, 31, Round_Super, 1, 32},
        {0x4000, 0xBF, 128, 96, 176, Round_Super, 10, 96},
        {0x4000, 0xBF, 128, 96, 176, Round_Super, 100, 224},
        {0x4000, 0xBF, 128, 96, 176, Round_Super, -100, -224},
        {0x4000, 0x61, 64, 32, -24, Round_Super, 100, 32},
        {0x4000, 0x61, 64, 32, -24, Round_Super, 130, 96},
        {0x4000, 0x61, 64, 32, -24, Round_Super, 40, 32},  // zero before the phase is added
        {11585, 0x48, 45, 0, 22, Round_Super_45, 30, 45},
        {11585, 0x48, 45, 0, 22, Round_Super_45, -30, -45},
        {11585, 0x48, 45, 0, 22, Round_Super_45, 20, 0},
        {11585, 0x58, 45, 11, 22, Round_Super_45, 20, 11},
        {11585, 0x58, 45, 11, 22, Round_Super_45, 40, 56},
    };
    for (const auto& c : super) {
        SetSuperRound(exc, c.grid, c.selector);
        EXPECT_EQ(exc->period, c.period) << c.selector;
        EXPECT_EQ(exc->phase, c.phase) << c.selector;
        EXPECT_EQ(exc->threshold, c.threshold) << c.selector;
        EXPECT_EQ(c.f(exc, c.d, 0), c.expected) << c.selector << " " << c.d;
    }
    // Sums wrap.
    SetSuperRound(exc, 0x4000, 0x48);
    EXPECT_EQ(Round_Super(exc, kMax, 0), 0);
    SetSuperRound(exc, 11585, 0x48);
    // Negating the minimum wraps back to the minimum, so the magnitude is still negative and the
    // result is zero.
    EXPECT_EQ(Round_Super_45(exc, kMin, 0), 0);
}

TEST(BytecodePrimitivesTest, ComputeFuncsAndMoves) {
    BytecodeContext ctx;
    ASSERT_TRUE(ctx.ok());
    TT_ExecContext exc = ctx.exc;
    ASSERT_EQ(TT_Load_Context(exc, reinterpret_cast<TT_Face>(ctx.face), ctx.size), 0);
    struct Case {
        TT_UnitVector fv, pv;
        // The dot product of freedom and projection vectors in 2.14, by which a move is divided.
        int32_t f_dot_p;
        TT_Project_Func project;
        TT_Move_Func move, move_orig;
    };
    const int16_t h = 11585;  // sqrt(1/2) in 2.14
    // The single-axis moves need both vectors on the same axis. In the last row the dot product is
    // just 767, nearly perpendicular, and dividing by it would throw points far away, so 0x4000
    // takes its place as in the exact case.
    const Case cases[] = {
        {{0x4000, 0}, {0x4000, 0}, 0x4000, Project_x, Direct_Move_X, Direct_Move_Orig_X},
        {{0, 0x4000}, {0, 0x4000}, 0x4000, Project_y, Direct_Move_Y, Direct_Move_Orig_Y},
        // Perpendicular: f_dot_p 0 becomes 0x4000, after the move functions were chosen.
        {{0x4000, 0}, {0, 0x4000}, 0x4000, Project_y, Direct_Move, Direct_Move_Orig},
        {{h, h}, {0x4000, 0}, h, Project_x, Direct_Move, Direct_Move_Orig},
        {{0x4000, 0}, {h, h}, h, Project, Direct_Move, Direct_Move_Orig},
        {{0x3FF0, 0x0100}, {0x0200, 0x3FF0}, 0x4000, Project, Direct_Move, Direct_Move_Orig},
    };
    for (const auto& c : cases) {
        exc->GS.free_vector = c.fv;
        exc->GS.proj_vector = exc->GS.dual_vector = c.pv;
        // A leftover value, to show that Compute_Funcs drops the cached ratio when the vectors
        // change.
        exc->tt_metrics.ratio = 5;
        Compute_Funcs(exc);
        EXPECT_EQ(exc->f_dot_p, c.f_dot_p) << c.fv.x << " " << c.pv.x;
        EXPECT_EQ(exc->func_project, c.project) << c.fv.x << " " << c.pv.x;
        // The dual vector equals the projection vector here, so both functions follow the same
        // choice.
        EXPECT_EQ(exc->func_dualproj, c.project == Project ? Dual_Project : c.project);
        EXPECT_EQ(exc->func_move, c.move) << c.fv.x << " " << c.pv.x;
        EXPECT_EQ(exc->func_move_orig, c.move_orig);
        EXPECT_EQ(exc->tt_metrics.ratio, 0);
    }
    // Projections: dot products with the vectors.
    exc->GS.proj_vector = {h, h};
    exc->GS.dual_vector = {0, -0x4000};
    // 64 * 11585 * 2 / 16384 is 90.5, rounded to 91, the length of the diagonal (64, 64).
    EXPECT_EQ(Project(exc, 64, 64), 91);
    EXPECT_EQ(Dual_Project(exc, 64, 64), -64);
    EXPECT_EQ(Project_x(exc, 5, 9), 5);
    EXPECT_EQ(Project_y(exc, 5, 9), 9);

    // Moves along a diagonal freedom vector on the twilight zone, touching in x and y.
    ctx.twilight_org = {{0, 0}, {10, 20}, {0, 0}, {0, 0}};
    // The zone in the context points at these arrays, so the coordinates written here are what the
    // moves below start from.
    ctx.twilight_cur = ctx.twilight_org;
    TT_GlyphZone* tw = &exc->twilight;
    exc->GS.free_vector = {h, h};
    exc->GS.proj_vector = {0x4000, 0};
    Compute_Funcs(exc);
    exc->func_move(exc, tw, 1, 64);  // the projection moves by 64: 64 * h / h along each axis
    EXPECT_EQ(tw->cur[1].x, 74);
    EXPECT_EQ(tw->cur[1].y, 84);
    // 0x08 marks a touch in x and 0x10 one in y, so a diagonal move sets both.
    EXPECT_EQ(tw->tags[1], 0x18);
    exc->func_move_orig(exc, tw, 1, -64);
    // The unhinted point starts from (10, 20), unaffected by the move of the hinted one, and goes
    // back 64 along each axis.
    EXPECT_EQ(tw->org[1].x, -54);
    EXPECT_EQ(tw->org[1].y, -44);
    SCOPED_TRACE("axis moves");
    Direct_Move_X(exc, tw, 2, 5);
    Direct_Move_Y(exc, tw, 3, 7);
    Direct_Move_Orig_X(exc, tw, 2, 3);
    Direct_Move_Orig_Y(exc, tw, 3, 4);
    EXPECT_EQ(tw->cur[2].x, 5);
    EXPECT_EQ(tw->tags[2], 0x08);
    EXPECT_EQ(tw->cur[3].y, 7);
    EXPECT_EQ(tw->tags[3], 0x10);
    EXPECT_EQ(tw->org[2].x, 3);
    EXPECT_EQ(tw->org[3].y, 4);

    // Move_Zp2_Point along the freedom vector's non-zero axes; touching on request.
    exc->zp2 = exc->twilight;
    // Copies the zone record but not the points, so moves made through zp2 can be read back
    // through tw.
    exc->GS.free_vector = {0, 0x4000};
    ctx.twilight_tags[0] = 0;
    Move_Zp2_Point(exc, 0, 11, 13, false);
    // The freedom vector has no x component, so the 11 is ignored.
    EXPECT_EQ(tw->cur[0].x, 0);
    EXPECT_EQ(tw->cur[0].y, 13);
    EXPECT_EQ(tw->tags[0], 0);
    Move_Zp2_Point(exc, 0, 11, 13, true);
    EXPECT_EQ(tw->tags[0], 0x10);

    // The reference point's displacement: rp2 in zone pointer 1 for an even opcode.
    exc->zp1 = exc->twilight;
    // Point 1 now has different hinted and unhinted places from the moves above, and the
    // displacement is measured from these.
    exc->GS.rp2 = 1;
    exc->GS.free_vector = {0x4000, 0};
    exc->GS.proj_vector = {0x4000, 0};
    Compute_Funcs(exc);
    exc->opcode = 0x34;
    GH_F26Dot6 dx = 0, dy = 0;
    TT_GlyphZone zone{};
    // Starts at a wrong number, so that both the success and the failure must overwrite it.
    uint16_t ref = 9;
    ASSERT_TRUE(Compute_Point_Displacement(exc, &dx, &dy, &zone, &ref));
    // Hinted minus unhinted x is 128 along the projection, and the freedom vector is the same
    // axis, so the whole of it becomes dx.
    EXPECT_EQ(dx, 74 - (-54));
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(ref, 1);
    EXPECT_EQ(zone.cur, tw->cur);
    exc->GS.rp2 = 4;
    exc->pedantic_hinting = true;
    // Cleared first, so the code found below can come just from this call.
    exc->error = 0;
    EXPECT_FALSE(Compute_Point_Displacement(exc, &dx, &dy, &zone, &ref));
    EXPECT_EQ(exc->error, GH_Err_Invalid_Reference);
    // A failure hands back reference 0 rather than the bad index.
    EXPECT_EQ(ref, 0);
}

TEST(BytecodePrimitivesTest, RatioAndControlValues) {
    BytecodeContext ctx(20, 10);
    ASSERT_TRUE(ctx.ok());
    TT_ExecContext exc = ctx.exc;
    ASSERT_EQ(TT_Load_Context(exc, reinterpret_cast<TT_Face>(ctx.face), ctx.size), 0);
    EXPECT_EQ(exc->tt_metrics.ppem, 20);
    exc->GS.proj_vector = {0, 0x4000};
    // Zero means not yet computed. Writing the vector directly does not go through Compute_Funcs,
    // so the cached ratio has to be dropped by hand.
    exc->tt_metrics.ratio = 0;
    // The ratio is 16.16 fixed point: 10 / 20 is 0x8000.
    EXPECT_EQ(Current_Ratio(exc), 0x8000);
    EXPECT_EQ(Current_Ppem(exc), 10);
    // The ratio is cached until a vector changes.
    exc->GS.proj_vector = {0x4000, 0};
    // Still the y result, although the vector is now x: code that changes a vector must call
    // Compute_Funcs before asking for the ppem.
    EXPECT_EQ(Current_Ppem(exc), 10);
    Compute_Funcs(exc);
    EXPECT_EQ(Current_Ppem(exc), 20);
    exc->GS.proj_vector = {11585, 11585};
    Compute_Funcs(exc);
    // The projection vector with y scaled by the 1/2 ratio: (0.7071, 0.3536), whose length is
    // 0.790569.
    GH_Vector v = {TT_MulFix14(0x10000, 11585), TT_MulFix14(0x8000, 11585)};
    EXPECT_EQ(Current_Ratio(exc), GH_Vector_Length(&v));
    EXPECT_NEAR(Current_Ratio(exc), 0x10000 * 0.790569, 2);

    // The choice depends on the two ppem values, not on the vector, and has to be made again when
    // they change.
    Compute_CVT_Funcs(exc);
    EXPECT_EQ(exc->func_read_cvt, Read_CVT_Stretched);
    exc->GS.proj_vector = {0, 0x4000};
    Compute_Funcs(exc);
    ctx.cvt[0] = 100;
    // Reading multiplies by the ratio 1/2. The write below divides by it, storing 30 as 60, and so
    // does the move, which adds 10 for a 5 and ends at 70.
    EXPECT_EQ(exc->func_read_cvt(exc, 0), 50);
    exc->func_write_cvt(exc, 0, 30);
    EXPECT_EQ(ctx.cvt[0], 60);
    exc->func_move_cvt(exc, 0, 5);
    EXPECT_EQ(ctx.cvt[0], 70);
    exc->metrics.y_ppem = exc->metrics.x_ppem;
    Compute_CVT_Funcs(exc);
    // With equal ppem values the plain functions are chosen, and the entry reads as stored even
    // though the cached ratio is still 1/2.
    EXPECT_EQ(exc->func_read_cvt(exc, 0), 70);
    exc->func_write_cvt(exc, 0, 30);
    exc->func_move_cvt(exc, 0, 5);
    EXPECT_EQ(ctx.cvt[0], 35);
}

// ---------------------------------------------------------------------------------------------
// Font programs of real fonts

class FontProgramTest : public testing::TestWithParam<const char*> {};

// Runs the font program by hand through the driver's context, with the size's arrays replaced by
// the test's own, then compares the recorded definitions with the oracle's list line by line.
TEST_P(FontProgramTest, RunsAndDefinesWhatFontToolsSees) {
    const std::string path = GetParam();
    std::vector<std::string> expected = glyphane_test::run_oracle("fpgm_oracle.py", path);
    // An empty list would mean that there is nothing to compare against, so the test stops before
    // loading the font.
    ASSERT_FALSE(expected.empty());
    glyphane_test::CountingMemory mem;
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_New_Library(mem.memory(), &lib), 0);
    GH_Add_Default_Modules(lib);
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Face(lib, path.c_str(), 0, &face), 0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 16), 0);
    auto* tt = reinterpret_cast<TT_Face>(face);
    auto* size = reinterpret_cast<TT_Size>(face->size);
    const TT_MaxProfile& maxp = tt->max_profile;
    // Sized from the font's own maxima, so a font program that defines more than it declares fails
    // the run. The size gets raw pointers to these vectors, which live until the end of the test.
    std::vector<TT_DefRecord> fdefs(maxp.maxFunctionDefs), idefs(maxp.maxInstructionDefs);
    std::vector<int32_t> storage(maxp.maxStorage), cvt(tt->cvt_size);
    size->function_defs = fdefs.data();
    size->max_function_defs = maxp.maxFunctionDefs;
    size->instruction_defs = idefs.data();
    size->max_instruction_defs = maxp.maxInstructionDefs;
    size->storage = storage.data();
    size->storage_size = maxp.maxStorage;
    size->cvt = cvt.data();
    size->cvt_size = static_cast<uint32_t>(cvt.size());
    size->GS = tt_default_graphics_state;
    size->code_range_table[0] = {tt->font_program, tt->font_program_size};
    size->cvt_ready = true;
    TT_ExecContext exc = reinterpret_cast<TT_Driver>(face->driver)->context;
    ASSERT_EQ(TT_Load_Context(exc, tt, size), 0);
    exc->top = 0;
    exc->call_top = 0;
    // The strictest mode: a reference outside the arrays becomes an error here instead of a silent
    // zero.
    exc->pedantic_hinting = true;
    ASSERT_FALSE(Ins_Goto_CodeRange(exc, TT_CODERANGE_FONT, 0));
    EXPECT_EQ(TT_RunIns(exc), 0);
    // The font program must consume everything it pushes.
    EXPECT_EQ(exc->top, 0);
    EXPECT_TRUE(size->cvt_ready);
    std::vector<std::string> got;
    auto list = [&got](const char* kind, const TT_DefRecord* defs, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(defs[i].range, TT_CODERANGE_FONT);
            EXPECT_TRUE(defs[i].active);
            std::ostringstream s;
            // The same shape as the oracle's lines: kind, number or opcode, start offset, end
            // offset. Any change of format has to be made on both sides.
            s << kind << " " << defs[i].opc << " " << defs[i].start << " " << defs[i].end;
            got.push_back(s.str());
        }
    };
    list("FDEF", exc->fdefs, exc->num_fdefs);
    list("IDEF", exc->idefs, exc->num_idefs);
    // The order counts too: functions first, then instructions, each in the order of its table.
    EXPECT_EQ(got, expected);
    // Empties the slot while the size still exists, so it no longer points at the face's font
    // program when the face is destroyed.
    size->code_range_table[0] = {nullptr, 0};
    GH_Done_Face(face);
    EXPECT_EQ(GH_Done_Library(lib), 0);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

// The paths are absolute and nothing is skipped: a machine without one of these fonts fails that
// instance. The last file is a collection, from which face 0 is loaded.
INSTANTIATE_TEST_SUITE_P(
    Fonts, FontProgramTest,
    testing::Values("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                    "/usr/share/fonts/truetype/gentiumplus/GentiumPlus-Regular.ttf",
                    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"));

}  // namespace
