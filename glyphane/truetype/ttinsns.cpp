// Bytecode instructions that set vectors and graphics state, work the stack, read and write
// storage and the control value table, compute in 26.6 and query the environment.
#include <cstring>

#include "core/ghcalc.h"
#include "truetype/ttinterp.h"

namespace {

// Implements the instructions as small functions over one shared execution context. Each gets a
// pointer to the lowest stack slot it pops and writes its results upward from that same slot. The
// run loop has already worked out the fixed stack effect, so here just CLEAR, NPUSHB and NPUSHW
// change new_top. A change of vector is followed by Compute_Funcs and a change of round state by
// Compute_Round, which bring the derived state in line. Numbers that name a point, zone, storage
// cell, control value or stack position are checked first; a bad one goes to bad_reference.
inline bool point_in(const TT_GlyphZone& zone, int32_t p) {
    // The cast turns a negative p into a very large number, so a single comparison covers both
    // ends of the range.
    return static_cast<uint32_t>(p) < zone.n_points;
}

// Vector components are 2.14 fixed-point numbers, so 0x4000 is 1.0 and both axes have unit length.
constexpr TT_UnitVector kAxisX = {0x4000, 0}, kAxisY = {0, 0x4000};

inline TT_UnitVector axis(uint8_t opcode) {
    // The low opcode bit picks the axis: SVTCA is 0x00 for y and 0x01 for x.
    return (opcode & 1) ? kAxisX : kAxisY;
}

// The zone a zone number names, or null for a bad number (0x86 when pedantic).
TT_GlyphZone* zone_of(TT_ExecContext exc, int32_t z) {
    if (z == 0) return &exc->twilight;
    if (z == 1) return &exc->pts;
    bad_reference(exc);
    return nullptr;
}

// The zone record is copied, so a later change to the fields of exc->pts itself is not seen
// through a zone pointer until it is set again. On a bad number both the zone and its gep stay as
// they were.
void set_zone(TT_ExecContext exc, int32_t z, TT_GlyphZone* zp, uint16_t* gep) {
    if (TT_GlyphZone* zone = zone_of(exc, z)) {
        *zp = *zone;
        *gep = static_cast<uint16_t>(z);
    }
}

// The state is stored as well as applied, because TT_RunIns computes the rounding function again
// from GS.round_state at the start of every run.
void set_round(TT_ExecContext exc, int32_t state) {
    exc->GS.round_state = state;
    Compute_Round(exc, state);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Vectors

void Ins_SVTCA(TT_ExecContext exc, int32_t*) {
    const TT_UnitVector v = axis(exc->opcode);
    // The dual vector is kept equal to the projection vector by every instruction here that sets
    // the latter, except SDPVTL, which may make them differ.
    exc->GS.proj_vector = exc->GS.dual_vector = exc->GS.free_vector = v;
    Compute_Funcs(exc);
}

void Ins_SPVTCA(TT_ExecContext exc, int32_t*) {
    exc->GS.proj_vector = exc->GS.dual_vector = axis(exc->opcode);
    Compute_Funcs(exc);
}

void Ins_SFVTCA(TT_ExecContext exc, int32_t*) {
    exc->GS.free_vector = axis(exc->opcode);
    Compute_Funcs(exc);
}

namespace {

// SPVTL and SFVTL: the vector along the line from point args[1] of zone pointer 2 to point
// args[0] of zone pointer 1; false when a point is outside its zone.
bool line_vector(TT_ExecContext exc, const int32_t* args, TT_UnitVector* v) {
    // The two points belong to different zone pointers, so each index has to be checked against
    // its own zone; the zones may differ in size.
    if (!point_in(exc->zp2, args[1]) || !point_in(exc->zp1, args[0])) return bad_reference(exc);
    Ins_SxVTL(exc, static_cast<uint32_t>(args[1]), static_cast<uint32_t>(args[0]), exc->opcode, v);
    return true;
}

}  // namespace

void Ins_SPVTL(TT_ExecContext exc, int32_t* args) {
    // A bad point leaves the vector unwritten, so there is nothing to copy or recompute.
    if (!line_vector(exc, args, &exc->GS.proj_vector)) return;
    exc->GS.dual_vector = exc->GS.proj_vector;
    Compute_Funcs(exc);
}

void Ins_SFVTL(TT_ExecContext exc, int32_t* args) {
    if (line_vector(exc, args, &exc->GS.free_vector)) Compute_Funcs(exc);
}

void Ins_SPVFS(TT_ExecContext exc, int32_t* args) {
    // Only the low 16 bits of each argument count, read as signed 2.14: a stack value of 0xC000
    // becomes -16384, which is -1.0.
    Normalize(static_cast<int16_t>(args[0]), static_cast<int16_t>(args[1]), &exc->GS.proj_vector);
    exc->GS.dual_vector = exc->GS.proj_vector;
    Compute_Funcs(exc);
}

void Ins_SFVFS(TT_ExecContext exc, int32_t* args) {
    Normalize(static_cast<int16_t>(args[0]), static_cast<int16_t>(args[1]), &exc->GS.free_vector);
    Compute_Funcs(exc);
}

void Ins_GPV(TT_ExecContext exc, int32_t* args) {
    // Nothing is popped, so these are two new slots. x goes below y, the order in which SPVFS and
    // SFVFS read them back.
    args[0] = exc->GS.proj_vector.x;
    args[1] = exc->GS.proj_vector.y;
}

void Ins_GFV(TT_ExecContext exc, int32_t* args) {
    args[0] = exc->GS.free_vector.x;
    args[1] = exc->GS.free_vector.y;
}

void Ins_SFVTPV(TT_ExecContext exc, int32_t*) {
    exc->GS.free_vector = exc->GS.proj_vector;
    Compute_Funcs(exc);
}

void Ins_SDPVTL(TT_ExecContext exc, int32_t* args) {
    // As in SPVTL, args[0] belongs to zone pointer 1 and args[1] to zone pointer 2. Both are
    // checked before either vector is touched.
    if (!point_in(exc->zp1, args[0]) || !point_in(exc->zp2, args[1])) {
        bad_reference(exc);
        return;
    }
    const auto p1 = static_cast<uint32_t>(args[0]), p2 = static_cast<uint32_t>(args[1]);
    const bool odd = exc->opcode & 1;
    // The dual vector from the unhinted positions, the projection vector from the current ones;
    // coincident unhinted points give the x axis, unrotated, for both.
    int32_t A = gh_wrap_sub(exc->zp1.org[p1].x, exc->zp2.org[p2].x);
    // Coordinates may lie anywhere in 32 bits, so differences are taken with wrapping, where a
    // plain signed overflow would be undefined.
    int32_t B = gh_wrap_sub(exc->zp1.org[p1].y, exc->zp2.org[p2].y);
    bool rotate = odd;
    if (A == 0 && B == 0) {
        A = 0x4000;
        rotate = false;
    }
    // A quarter turn counter-clockwise, used by the odd opcode for the perpendicular of the line:
    // (3, 4) becomes (-4, 3).
    auto turn = [](int32_t& a, int32_t& b) {
        const int32_t c = a;
        a = gh_wrap_sub(0, b);
        b = c;
    };
    if (rotate) turn(A, B);
    Normalize(A, B, &exc->GS.dual_vector);
    A = gh_wrap_sub(exc->zp1.cur[p1].x, exc->zp2.cur[p2].x);
    B = gh_wrap_sub(exc->zp1.cur[p1].y, exc->zp2.cur[p2].y);
    if (A == 0 && B == 0) A = 0x4000;
    if (rotate) turn(A, B);
    Normalize(A, B, &exc->GS.proj_vector);
    Compute_Funcs(exc);
}

// ---------------------------------------------------------------------------------------------
// Graphics state

void Ins_SRP0(TT_ExecContext exc, int32_t* args) {
    // Reference points are stored unchecked and cut to 16 bits, so -1 becomes 65535. Code that
    // uses rp0, rp1 or rp2 must test it against the zone it indexes at that time.
    exc->GS.rp0 = static_cast<uint16_t>(args[0]);
}

void Ins_SRP1(TT_ExecContext exc, int32_t* args) {
    exc->GS.rp1 = static_cast<uint16_t>(args[0]);
}

void Ins_SRP2(TT_ExecContext exc, int32_t* args) {
    exc->GS.rp2 = static_cast<uint16_t>(args[0]);
}

void Ins_SZP0(TT_ExecContext exc, int32_t* args) {
    set_zone(exc, args[0], &exc->zp0, &exc->GS.gep0);
}

void Ins_SZP1(TT_ExecContext exc, int32_t* args) {
    set_zone(exc, args[0], &exc->zp1, &exc->GS.gep1);
}

void Ins_SZP2(TT_ExecContext exc, int32_t* args) {
    set_zone(exc, args[0], &exc->zp2, &exc->GS.gep2);
}

void Ins_SZPS(TT_ExecContext exc, int32_t* args) {
    // The number is resolved once before anything is assigned, so the three zone pointers change
    // together or not at all.
    if (TT_GlyphZone* z = zone_of(exc, args[0])) {
        exc->zp0 = exc->zp1 = exc->zp2 = *z;
        exc->GS.gep0 = exc->GS.gep1 = exc->GS.gep2 = static_cast<uint16_t>(args[0]);
    }
}

void Ins_SLOOP(TT_ExecContext exc, int32_t* args) {
    // A negative count is an error whether or not hinting is pedantic, while zero is accepted.
    if (args[0] < 0)
        exc->error = GH_Err_Bad_Argument;
    else
        exc->GS.loop = args[0];
}

// The state numbers do not follow the opcode order: 0 is half grid, 1 grid, 2 double grid, 3 down,
// 4 up, 5 off, and 6 and 7 the two super rounds. They must agree with what Compute_Round expects.
void Ins_RTG(TT_ExecContext exc, int32_t*) {
    set_round(exc, 1);
}
void Ins_RTHG(TT_ExecContext exc, int32_t*) {
    set_round(exc, 0);
}
void Ins_RTDG(TT_ExecContext exc, int32_t*) {
    set_round(exc, 2);
}
void Ins_ROFF(TT_ExecContext exc, int32_t*) {
    set_round(exc, 5);
}
void Ins_RUTG(TT_ExecContext exc, int32_t*) {
    set_round(exc, 4);
}
void Ins_RDTG(TT_ExecContext exc, int32_t*) {
    set_round(exc, 3);
}

void Ins_SROUND(TT_ExecContext exc, int32_t* args) {
    // The grid period is one pixel, 64 units in 26.6, times 256, which gives 0x4000.
    SetSuperRound(exc, 0x4000, args[0]);
    set_round(exc, 6);
}

// The grid period is one pixel times sqrt(2)/2, times 256.
void Ins_S45ROUND(TT_ExecContext exc, int32_t* args) {
    // 64 * 0.70711 * 256 is about 11585.2, hence 11585.
    SetSuperRound(exc, 11585, args[0]);
    set_round(exc, 7);
}

void Ins_SMD(TT_ExecContext exc, int32_t* args) {
    exc->GS.minimum_distance = args[0];
}
void Ins_SCVTCI(TT_ExecContext exc, int32_t* args) {
    exc->GS.control_value_cutin = args[0];
}
void Ins_SSWCI(TT_ExecContext exc, int32_t* args) {
    exc->GS.single_width_cutin = args[0];
}

void Ins_SSW(TT_ExecContext exc, int32_t* args) {
    // The argument is in font units and is scaled to pixels here, unlike the distance and cut-ins
    // above, which are stored as given.
    exc->GS.single_width_value = GH_MulFix(args[0], exc->tt_metrics.scale);
}

void Ins_FLIPON(TT_ExecContext exc, int32_t*) {
    exc->GS.auto_flip = true;
}
void Ins_FLIPOFF(TT_ExecContext exc, int32_t*) {
    exc->GS.auto_flip = false;
}

void Ins_SDB(TT_ExecContext exc, int32_t* args) {
    exc->GS.delta_base = static_cast<int16_t>(static_cast<uint16_t>(args[0]));
}

void Ins_SDS(TT_ExecContext exc, int32_t* args) {
    exc->GS.delta_shift = static_cast<int16_t>(static_cast<uint16_t>(args[0]));
}

void Ins_SCANCTRL(TT_ExecContext exc, int32_t* args) {
    // The low byte is a ppem threshold, with 0xFF and 0 as plain on and off; the bits above it are
    // conditions.
    const int32_t n = args[0], t = n & 0xFF;
    if (t == 0xFF) {
        exc->GS.scan_control = true;
        return;
    }
    if (t == 0) {
        exc->GS.scan_control = false;
        return;
    }
    const TT_Size_Metrics& m = exc->tt_metrics;
    bool& on = exc->GS.scan_control;
    // The tests that switch on come first, so one that switches off wins when both match, and with
    // no match the old setting stays. For n = 0x90C the threshold is 12: ppem 12 turns control on,
    // ppem 13 turns it off.
    if ((n & 0x100) && m.ppem <= t) on = true;
    if ((n & 0x200) && m.rotated) on = true;
    if ((n & 0x400) && m.stretched) on = true;
    if ((n & 0x800) && m.ppem > t) on = false;
    if ((n & 0x1000) && m.rotated) on = false;
    if ((n & 0x2000) && m.stretched) on = false;
}

void Ins_SCANTYPE(TT_ExecContext exc, int32_t* args) {
    // A negative type is ignored without an error.
    if (args[0] >= 0) exc->GS.scan_type = args[0];
}

void Ins_INSTCTRL(TT_ExecContext exc, int32_t* args) {
    const int32_t s = args[1];
    if (s != 1 && s != 2) {
        bad_reference(exc);
        return;
    }
    const auto bits = static_cast<uint8_t>(s);
    // The selector doubles as the bit mask: a nonzero args[0] sets that bit, zero clears it, and
    // the other bits stay. With control 1, selector 2 and a nonzero value the result is 3.
    exc->GS.instruct_control =
        static_cast<uint8_t>((exc->GS.instruct_control & ~bits) | (args[0] != 0 ? bits : 0));
}

// POP, EIF, SANGW and AA.
void Ins_NOP(TT_ExecContext, int32_t*) {}

// ---------------------------------------------------------------------------------------------
// Stack

void Ins_DUP(TT_ExecContext, int32_t* args) {
    args[1] = args[0];
}

void Ins_CLEAR(TT_ExecContext exc, int32_t*) {
    // Replaces the new_top worked out by the run loop, which makes it the stack's top after this
    // instruction.
    exc->new_top = 0;
}

void Ins_SWAP(TT_ExecContext, int32_t* args) {
    const int32_t a = args[0];
    args[0] = args[1];
    args[1] = a;
}

void Ins_DEPTH(TT_ExecContext exc, int32_t* args) {
    // exc->top is still the count before this instruction, so the pushed value does not count
    // itself: on three values it pushes 3.
    args[0] = exc->top;
}

// k counts from the value just below k (1) down to the bottom of the stack (exc->args).
void Ins_CINDEX(TT_ExecContext exc, int32_t* args) {
    const int32_t k = args[0];
    if (k <= 0 || k > exc->args) {
        bad_reference(exc);
        args[0] = 0;
        return;
    }
    // exc->args is the slot of k itself. With 7 8 9 and then k = 2 on the stack, exc->args is 3
    // and slot 1 gives 8.
    args[0] = exc->stack[exc->args - k];
}

void Ins_MINDEX(TT_ExecContext exc, int32_t* args) {
    const int32_t k = args[0];
    if (k <= 0 || k > exc->args) {
        bad_reference(exc);
        return;
    }
    // With 7 8 9 below k = 3, v is 7, the move shifts 8 and 9 down one slot, and 7 lands just
    // below k: 8 9 7. For k = 1 the move has length zero and nothing changes.
    int32_t* from = args - k;
    const int32_t v = *from;
    std::memmove(from, from + 1, static_cast<size_t>(k - 1) * sizeof(int32_t));
    args[-1] = v;
}

void Ins_ROLL(TT_ExecContext, int32_t* args) {
    const int32_t a = args[0];
    // The third value from the top comes to the top: 1 2 3 becomes 2 3 1.
    args[0] = args[1];
    args[1] = args[2];
    args[2] = a;
}

void Ins_NPUSHB(TT_ExecContext exc, int32_t* args) {
    const uint32_t n = exc->code[exc->IP + 1];
    // The opcode table lists no pushes for this instruction, as the count is in the code, so the
    // run loop cannot check the room and it has to be done here before the first write.
    if (n > static_cast<uint32_t>(exc->stack_size - exc->top)) {
        exc->error = GH_Err_Stack_Overflow;
        return;
    }
    const uint8_t* p = exc->code + exc->IP + 2;
    for (uint32_t i = 0; i < n; ++i) args[i] = p[i];
    exc->new_top += static_cast<int32_t>(n);
}

void Ins_NPUSHW(TT_ExecContext exc, int32_t* args) {
    const uint32_t n = exc->code[exc->IP + 1];
    if (n > static_cast<uint32_t>(exc->stack_size - exc->top)) {
        exc->error = GH_Err_Stack_Overflow;
        return;
    }
    const uint8_t* p = exc->code + exc->IP + 2;
    // Words are stored high byte first and are sign-extended: bytes FF FE push -2.
    for (uint32_t i = 0; i < n; ++i, p += 2) args[i] = static_cast<int16_t>((p[0] << 8) | p[1]);
    exc->new_top += static_cast<int32_t>(n);
}

void Ins_PUSHB(TT_ExecContext exc, int32_t* args) {
    // The count, 1 to 8, comes from the opcode: 0xB2 pushes 3 bytes. The run loop has already
    // checked both the stack room and that the bytes lie within the code.
    const int n = exc->opcode - 0xB0 + 1;
    const uint8_t* p = exc->code + exc->IP + 1;
    for (int i = 0; i < n; ++i) args[i] = p[i];
}

void Ins_PUSHW(TT_ExecContext exc, int32_t* args) {
    const int n = exc->opcode - 0xB8 + 1;
    const uint8_t* p = exc->code + exc->IP + 1;
    for (int i = 0; i < n; ++i, p += 2) args[i] = static_cast<int16_t>((p[0] << 8) | p[1]);
}

// ---------------------------------------------------------------------------------------------
// Storage and control value table; indices are compared as unsigned 32-bit values.

void Ins_WS(TT_ExecContext exc, int32_t* args) {
    const auto i = static_cast<uint32_t>(args[0]);
    if (i >= exc->store_size) {
        bad_reference(exc);
        return;
    }
    exc->storage[i] = args[1];
}

void Ins_RS(TT_ExecContext exc, int32_t* args) {
    const auto i = static_cast<uint32_t>(args[0]);
    if (i >= exc->store_size) {
        bad_reference(exc);
        // The slot still holds the index, which the program would otherwise take for the stored
        // value.
        args[0] = 0;
        return;
    }
    args[0] = exc->storage[i];
}

void Ins_WCVTP(TT_ExecContext exc, int32_t* args) {
    const auto i = static_cast<uint32_t>(args[0]);
    if (i >= exc->cvt_size) {
        bad_reference(exc);
        return;
    }
    // The value goes through the context's write function, the counterpart of the read function
    // RCVT uses, whereas WCVTF scales a value in font units and stores it in the table directly.
    exc->func_write_cvt(exc, i, args[1]);
}

void Ins_WCVTF(TT_ExecContext exc, int32_t* args) {
    const auto i = static_cast<uint32_t>(args[0]);
    if (i >= exc->cvt_size) {
        bad_reference(exc);
        return;
    }
    exc->cvt[i] = GH_MulFix(args[1], exc->tt_metrics.scale);
}

void Ins_RCVT(TT_ExecContext exc, int32_t* args) {
    const auto i = static_cast<uint32_t>(args[0]);
    if (i >= exc->cvt_size) {
        bad_reference(exc);
        args[0] = 0;
        return;
    }
    args[0] = exc->func_read_cvt(exc, i);
}

// ---------------------------------------------------------------------------------------------
// Arithmetic and logic. Sums, differences and negations wrap at 32 bits.

void Ins_ADD(TT_ExecContext, int32_t* args) {
    args[0] = gh_wrap_add(args[0], args[1]);
}

void Ins_SUB(TT_ExecContext, int32_t* args) {
    args[0] = gh_wrap_sub(args[0], args[1]);
}

void Ins_DIV(TT_ExecContext exc, int32_t* args) {
    if (args[1] == 0) {
        exc->error = GH_Err_Divide_By_Zero;
        return;
    }
    // Multiplying by 64 first keeps the quotient in 26.6: 2.0 / 3.0 is 128 * 64 / 192, which gives
    // 42.
    args[0] = GH_MulDiv_No_Round(args[0], 64, args[1]);
}

void Ins_MUL(TT_ExecContext, int32_t* args) {
    // The product of two 26.6 numbers carries 12 fraction bits, so 64 is divided out: 1.5 * 2.5 is
    // 96 * 160 / 64 = 240, or 3.75.
    args[0] = GH_MulDiv(args[0], args[1], 64);
}

void Ins_ABS(TT_ExecContext, int32_t* args) {
    args[0] = static_cast<int32_t>(gh_abs32(args[0]));
}

void Ins_NEG(TT_ExecContext, int32_t* args) {
    args[0] = gh_wrap_sub(0, args[0]);
}

void Ins_FLOOR(TT_ExecContext, int32_t* args) {
    // Clearing the six fraction bits rounds toward minus infinity, so -10 becomes -64, not 0.
    args[0] &= ~63;
}

void Ins_CEILING(TT_ExecContext, int32_t* args) {
    // A whole pixel stays put (64 gives 64), and anything above it moves to the next one (65 gives
    // 128).
    args[0] = gh_wrap_add(args[0], 63) & ~63;
}

void Ins_ROUND(TT_ExecContext exc, int32_t* args) {
    // The last two opcode bits select one of four compensations, 0x68 being the first.
    args[0] = exc->func_round(exc, args[0], exc->tt_metrics.compensations[exc->opcode - 0x68]);
}

void Ins_NROUND(TT_ExecContext exc, int32_t* args) {
    // Calls Round_None directly, so the current round state has no influence.
    args[0] = Round_None(exc, args[0], exc->tt_metrics.compensations[exc->opcode - 0x6C]);
}

void Ins_MAX(TT_ExecContext, int32_t* args) {
    if (args[1] > args[0]) args[0] = args[1];
}

void Ins_MIN(TT_ExecContext, int32_t* args) {
    if (args[1] < args[0]) args[0] = args[1];
}

void Ins_LT(TT_ExecContext, int32_t* args) {
    args[0] = args[0] < args[1];
}
void Ins_LTEQ(TT_ExecContext, int32_t* args) {
    args[0] = args[0] <= args[1];
}
void Ins_GT(TT_ExecContext, int32_t* args) {
    args[0] = args[0] > args[1];
}
void Ins_GTEQ(TT_ExecContext, int32_t* args) {
    args[0] = args[0] >= args[1];
}
void Ins_EQ(TT_ExecContext, int32_t* args) {
    args[0] = args[0] == args[1];
}
void Ins_NEQ(TT_ExecContext, int32_t* args) {
    args[0] = args[0] != args[1];
}

void Ins_ODD(TT_ExecContext exc, int32_t* args) {
    // The mask keeps the position within two pixels, so 64 left over means an odd pixel count: 192
    // is 3 pixels and 192 & 127 is 64. A rounded value that is not a whole pixel, such as 70, is
    // neither odd nor even.
    args[0] = (exc->func_round(exc, args[0], 0) & 127) == 64;
}

void Ins_EVEN(TT_ExecContext exc, int32_t* args) {
    args[0] = (exc->func_round(exc, args[0], 0) & 127) == 0;
}

void Ins_AND(TT_ExecContext, int32_t* args) {
    // Logical, not bitwise: 2 and 1 give 1.
    args[0] = args[0] != 0 && args[1] != 0;
}
void Ins_OR(TT_ExecContext, int32_t* args) {
    args[0] = args[0] != 0 || args[1] != 0;
}
void Ins_NOT(TT_ExecContext, int32_t* args) {
    args[0] = args[0] == 0;
}

// ---------------------------------------------------------------------------------------------
// Information

// MPPEM and MPS: the point size is not tracked, so both give the ppem.
void Ins_MPPEM(TT_ExecContext exc, int32_t* args) {
    args[0] = Current_Ppem(exc);
}

void Ins_GETINFO(TT_ExecContext exc, int32_t* args) {
    const int32_t s = args[0];
    int32_t r = 0;
    if (s & 1) r |= 35;  // interpreter version
    // Query and answer bits differ: 2 is answered by 0x80, 4 by 0x100 and 32 by 0x1000. Other
    // query bits add nothing to the result.
    if ((s & 2) && exc->tt_metrics.rotated) r |= 0x80;
    if ((s & 4) && exc->tt_metrics.stretched) r |= 0x100;
    if ((s & 32) && exc->grayscale) r |= 0x1000;
    args[0] = r;
}
