// The bytecode interpreter's internal interface: the run loop and its instruction table, the
// code-range helpers, and the geometric primitives the instructions build on.
#pragma once

#include <cstdint>

#include "truetype/ttobjs.h"

// Runs the program loaded in exc and returns its error code. The size code gets here through
// tt_run_interpreter, which prefers the hook stored on the face; without a debug hook that is a
// small wrapper ending in this function. The context must be loaded, its stacks emptied and a code
// range selected beforehand, as run_program does.
extern "C" GLYPHANE_EXPORT GH_Error TT_RunIns(TT_ExecContext exc) noexcept;

// ---------------------------------------------------------------------------------------------
// Run loop

// One instruction: args points at the stack slot of its first argument; results are written
// from there upwards, and the run loop has made room for them.
using TT_Instruction = void (*)(TT_ExecContext exc, int32_t* args);

// A reference outside its bounds: an error in pedantic mode, otherwise the operation is
// skipped (false either way).
inline bool bad_reference(TT_ExecContext exc) {
    // Outside pedantic mode exc->error keeps its earlier value, so the false result by itself does
    // not tell a caller whether an error was recorded.
    if (exc->pedantic_hinting) exc->error = GH_Err_Invalid_Reference;
    return false;
}

// Returns true on failure, with the reason in exc->error; run_program relies on that sense. range
// counts from 1, while the matching entry in code_range_table sits at range - 1, and that entry
// must be filled in before the jump.
bool Ins_Goto_CodeRange(TT_ExecContext exc, int32_t range, uint32_t offset);
bool SkipCode(TT_ExecContext exc);

// ---------------------------------------------------------------------------------------------
// Primitives

int32_t TT_MulFix14(int32_t a, int32_t b);
// Unit vector components are 2.14 numbers, so 0x4000 stands for 1.0. A distance of 64 (one pixel)
// against the vector (0x4000, 0) gives 64 * 0x4000 / 0x4000 = 64.
int32_t TT_DotFix14(int32_t ax, int32_t ay, int32_t bx, int32_t by);
void Normalize(GH_F26Dot6 vx, GH_F26Dot6 vy, TT_UnitVector* r);
void Ins_SxVTL(TT_ExecContext exc, uint32_t b, uint32_t a, uint8_t opcode, TT_UnitVector* r);
void Compute_Funcs(TT_ExecContext exc);
void Compute_Round(TT_ExecContext exc, int32_t round_state);
// selector packs period, phase and threshold in the TrueType SROUND layout. With a one-pixel grid,
// 0x48 means a period of 64, phase 0 and a threshold of (8 - 4) * 64 / 8 = 32, which is ordinary
// rounding to the nearest pixel.
void SetSuperRound(TT_ExecContext exc, int32_t grid_period, int32_t selector);
GH_Fixed Current_Ratio(TT_ExecContext exc);
// While the font program runs, the context holds ppem 0 and scale 0, set by run_program, so
// nothing read there describes a real size.
int32_t Current_Ppem(TT_ExecContext exc);
// Sets the plain or stretched control-value functions from the size's pixel aspect.
void Compute_CVT_Funcs(TT_ExecContext exc);

GH_F26Dot6 Round_None(TT_ExecContext exc, GH_F26Dot6 d, GH_F26Dot6 c);
// The rounding functions share one signature so that the current one can be called through a
// pointer. Distances are 26.6, 64 units to a pixel: 70 becomes 64 on the grid, 96 on the half
// grid, 64 rounding down, 128 rounding up and 64 on the double grid, whose step is 32. c is the
// engine compensation; tt_size_init_bytecode sets the size's compensations to 0.
GH_F26Dot6 Round_To_Grid(TT_ExecContext exc, GH_F26Dot6 d, GH_F26Dot6 c);
GH_F26Dot6 Round_To_Half_Grid(TT_ExecContext exc, GH_F26Dot6 d, GH_F26Dot6 c);
GH_F26Dot6 Round_Down_To_Grid(TT_ExecContext exc, GH_F26Dot6 d, GH_F26Dot6 c);
GH_F26Dot6 Round_Up_To_Grid(TT_ExecContext exc, GH_F26Dot6 d, GH_F26Dot6 c);
GH_F26Dot6 Round_To_Double_Grid(TT_ExecContext exc, GH_F26Dot6 d, GH_F26Dot6 c);
GH_F26Dot6 Round_Super(TT_ExecContext exc, GH_F26Dot6 d, GH_F26Dot6 c);
// The 45-degree period is a pixel times half the square root of two, about 45 units. That is no
// power of two, so a bit mask cannot find its multiples as it can for periods of 32, 64 or 128.
GH_F26Dot6 Round_Super_45(TT_ExecContext exc, GH_F26Dot6 d, GH_F26Dot6 c);

// dx and dy are the differences between two points, not positions; the result is the signed length
// along the projection vector.
GH_F26Dot6 Project(TT_ExecContext exc, GH_Pos dx, GH_Pos dy);
GH_F26Dot6 Dual_Project(TT_ExecContext exc, GH_Pos dx, GH_Pos dy);
GH_F26Dot6 Project_x(TT_ExecContext exc, GH_Pos dx, GH_Pos dy);
GH_F26Dot6 Project_y(TT_ExecContext exc, GH_Pos dx, GH_Pos dy);

// distance is measured along the projection vector, but the point travels along the freedom
// vector, so the step has to be divided by their dot product. With f_dot_p at 0x2000 (0.5), a
// distance of 64 takes a step of 128; at 0x4000 the two are equal.
void Direct_Move(TT_ExecContext exc, TT_GlyphZone* zone, uint16_t point, GH_F26Dot6 distance);
void Direct_Move_Orig(TT_ExecContext exc, TT_GlyphZone* zone, uint16_t point, GH_F26Dot6 distance);
void Direct_Move_X(TT_ExecContext exc, TT_GlyphZone* zone, uint16_t point, GH_F26Dot6 distance);
void Direct_Move_Y(TT_ExecContext exc, TT_GlyphZone* zone, uint16_t point, GH_F26Dot6 distance);
void Direct_Move_Orig_X(TT_ExecContext exc, TT_GlyphZone* zone, uint16_t point,
                        GH_F26Dot6 distance);
void Direct_Move_Orig_Y(TT_ExecContext exc, TT_GlyphZone* zone, uint16_t point,
                        GH_F26Dot6 distance);
// dx and dy are final offsets, with no projection left to do. touch matters later: IUP
// interpolates untouched points between touched ones, so a point moved without touching can still
// be moved again.
void Move_Zp2_Point(TT_ExecContext exc, uint16_t point, GH_F26Dot6 dx, GH_F26Dot6 dy, bool touch);
// For the shift instructions: the displacement of the reference point along the freedom
// vector; false (0x86 when pedantic) when the reference point is outside its zone.
bool Compute_Point_Displacement(TT_ExecContext exc, GH_F26Dot6* x, GH_F26Dot6* y,
                                TT_GlyphZone* zone, uint16_t* refp);

GH_F26Dot6 Read_CVT(TT_ExecContext exc, uint32_t index);
void Write_CVT(TT_ExecContext exc, uint32_t index, GH_F26Dot6 value);
void Move_CVT(TT_ExecContext exc, uint32_t index, GH_F26Dot6 value);
// The table is scaled once, for the axis with the larger ppem, so the other axis needs its ratio
// applied. At 20 by 10 ppem the y ratio is 0x8000, and a stored 64 counts as 32 along y.
GH_F26Dot6 Read_CVT_Stretched(TT_ExecContext exc, uint32_t index);
// The inverse of the stretched read: at a ratio of 0x8000 a value of 32 has to be stored as 64, or
// reading it back would give half.
void Write_CVT_Stretched(TT_ExecContext exc, uint32_t index, GH_F26Dot6 value);
void Move_CVT_Stretched(TT_ExecContext exc, uint32_t index, GH_F26Dot6 value);

// ---------------------------------------------------------------------------------------------
// Instructions, by family (the dispatch table in ttinterp.cpp lists them by opcode)

// Vectors and graphics state.
void Ins_SVTCA(TT_ExecContext exc, int32_t* args);
void Ins_SPVTCA(TT_ExecContext exc, int32_t* args);
void Ins_SFVTCA(TT_ExecContext exc, int32_t* args);
void Ins_SPVTL(TT_ExecContext exc, int32_t* args);
void Ins_SFVTL(TT_ExecContext exc, int32_t* args);
void Ins_SPVFS(TT_ExecContext exc, int32_t* args);
void Ins_SFVFS(TT_ExecContext exc, int32_t* args);
void Ins_GPV(TT_ExecContext exc, int32_t* args);
void Ins_GFV(TT_ExecContext exc, int32_t* args);
void Ins_SFVTPV(TT_ExecContext exc, int32_t* args);
void Ins_SDPVTL(TT_ExecContext exc, int32_t* args);
void Ins_SRP0(TT_ExecContext exc, int32_t* args);
void Ins_SRP1(TT_ExecContext exc, int32_t* args);
void Ins_SRP2(TT_ExecContext exc, int32_t* args);
void Ins_SZP0(TT_ExecContext exc, int32_t* args);
void Ins_SZP1(TT_ExecContext exc, int32_t* args);
void Ins_SZP2(TT_ExecContext exc, int32_t* args);
void Ins_SZPS(TT_ExecContext exc, int32_t* args);
// The count applies to the next instruction that honours the loop, after which it falls back to 1.
void Ins_SLOOP(TT_ExecContext exc, int32_t* args);
void Ins_RTG(TT_ExecContext exc, int32_t* args);
void Ins_RTHG(TT_ExecContext exc, int32_t* args);
void Ins_RTDG(TT_ExecContext exc, int32_t* args);
void Ins_ROFF(TT_ExecContext exc, int32_t* args);
void Ins_RUTG(TT_ExecContext exc, int32_t* args);
void Ins_RDTG(TT_ExecContext exc, int32_t* args);
void Ins_SROUND(TT_ExecContext exc, int32_t* args);
void Ins_S45ROUND(TT_ExecContext exc, int32_t* args);
void Ins_SMD(TT_ExecContext exc, int32_t* args);
void Ins_SCVTCI(TT_ExecContext exc, int32_t* args);
void Ins_SSWCI(TT_ExecContext exc, int32_t* args);
void Ins_SSW(TT_ExecContext exc, int32_t* args);
void Ins_FLIPON(TT_ExecContext exc, int32_t* args);
void Ins_FLIPOFF(TT_ExecContext exc, int32_t* args);
void Ins_SDB(TT_ExecContext exc, int32_t* args);
void Ins_SDS(TT_ExecContext exc, int32_t* args);
void Ins_SCANCTRL(TT_ExecContext exc, int32_t* args);
void Ins_SCANTYPE(TT_ExecContext exc, int32_t* args);
// Settings made by the control-value program outlast it because tt_size_run_prep copies the
// context's graphics state back into the size.
void Ins_INSTCTRL(TT_ExecContext exc, int32_t* args);
void Ins_NOP(TT_ExecContext exc, int32_t* args);

// Stack.
void Ins_DUP(TT_ExecContext exc, int32_t* args);
void Ins_CLEAR(TT_ExecContext exc, int32_t* args);
void Ins_SWAP(TT_ExecContext exc, int32_t* args);
void Ins_DEPTH(TT_ExecContext exc, int32_t* args);
void Ins_CINDEX(TT_ExecContext exc, int32_t* args);
void Ins_MINDEX(TT_ExecContext exc, int32_t* args);
void Ins_ROLL(TT_ExecContext exc, int32_t* args);
void Ins_NPUSHB(TT_ExecContext exc, int32_t* args);
void Ins_NPUSHW(TT_ExecContext exc, int32_t* args);
void Ins_PUSHB(TT_ExecContext exc, int32_t* args);
void Ins_PUSHW(TT_ExecContext exc, int32_t* args);

// Storage and control value table.
void Ins_WS(TT_ExecContext exc, int32_t* args);
// Storage is zeroed by tt_size_ready_bytecode before the control-value program runs, so a cell not
// yet written reads as 0 there.
void Ins_RS(TT_ExecContext exc, int32_t* args);
void Ins_WCVTP(TT_ExecContext exc, int32_t* args);
// Takes font units, where WCVTP takes pixels already in 26.6, so the value has to be scaled before
// it is stored.
void Ins_WCVTF(TT_ExecContext exc, int32_t* args);
void Ins_RCVT(TT_ExecContext exc, int32_t* args);

// Arithmetic, logic and comparisons.
void Ins_ADD(TT_ExecContext exc, int32_t* args);
void Ins_SUB(TT_ExecContext exc, int32_t* args);
void Ins_DIV(TT_ExecContext exc, int32_t* args);
// Operands are 26.6, so the product must be divided by 64: 2.0 times 1.5 is 128 * 96 / 64 = 192,
// or 3.0.
void Ins_MUL(TT_ExecContext exc, int32_t* args);
void Ins_ABS(TT_ExecContext exc, int32_t* args);
void Ins_NEG(TT_ExecContext exc, int32_t* args);
void Ins_FLOOR(TT_ExecContext exc, int32_t* args);
void Ins_CEILING(TT_ExecContext exc, int32_t* args);
void Ins_ROUND(TT_ExecContext exc, int32_t* args);
void Ins_NROUND(TT_ExecContext exc, int32_t* args);
void Ins_MAX(TT_ExecContext exc, int32_t* args);
void Ins_MIN(TT_ExecContext exc, int32_t* args);
void Ins_LT(TT_ExecContext exc, int32_t* args);
void Ins_LTEQ(TT_ExecContext exc, int32_t* args);
void Ins_GT(TT_ExecContext exc, int32_t* args);
void Ins_GTEQ(TT_ExecContext exc, int32_t* args);
void Ins_EQ(TT_ExecContext exc, int32_t* args);
void Ins_NEQ(TT_ExecContext exc, int32_t* args);
// The value is rounded with the current rounding state before the test: on the plain grid 70
// becomes 64, one pixel, which is odd.
void Ins_ODD(TT_ExecContext exc, int32_t* args);
void Ins_EVEN(TT_ExecContext exc, int32_t* args);
void Ins_AND(TT_ExecContext exc, int32_t* args);
void Ins_OR(TT_ExecContext exc, int32_t* args);
void Ins_NOT(TT_ExecContext exc, int32_t* args);

// Points: measuring, moving, interpolating, flags and delta exceptions.
void Ins_GC(TT_ExecContext exc, int32_t* args);
void Ins_MD(TT_ExecContext exc, int32_t* args);
void Ins_SCFS(TT_ExecContext exc, int32_t* args);
void Ins_MDAP(TT_ExecContext exc, int32_t* args);
void Ins_MIAP(TT_ExecContext exc, int32_t* args);
void Ins_MDRP(TT_ExecContext exc, int32_t* args);
void Ins_MIRP(TT_ExecContext exc, int32_t* args);
void Ins_MSIRP(TT_ExecContext exc, int32_t* args);
void Ins_ALIGNRP(TT_ExecContext exc, int32_t* args);
void Ins_ALIGNPTS(TT_ExecContext exc, int32_t* args);
void Ins_ISECT(TT_ExecContext exc, int32_t* args);
void Ins_SHP(TT_ExecContext exc, int32_t* args);
void Ins_SHC(TT_ExecContext exc, int32_t* args);
void Ins_SHZ(TT_ExecContext exc, int32_t* args);
void Ins_SHPIX(TT_ExecContext exc, int32_t* args);
void Ins_IP(TT_ExecContext exc, int32_t* args);
void Ins_IUP(TT_ExecContext exc, int32_t* args);
void Ins_UTP(TT_ExecContext exc, int32_t* args);
void Ins_FLIPPT(TT_ExecContext exc, int32_t* args);
void Ins_FLIPRG(TT_ExecContext exc, int32_t* args);
void Ins_DELTAP(TT_ExecContext exc, int32_t* args);
void Ins_DELTAC(TT_ExecContext exc, int32_t* args);

// Information.
void Ins_MPPEM(TT_ExecContext exc, int32_t* args);
void Ins_GETINFO(TT_ExecContext exc, int32_t* args);
