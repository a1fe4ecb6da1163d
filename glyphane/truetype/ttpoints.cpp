// Bytecode instructions on points: measuring, absolute and relative moves, alignment and
// intersection, shifts, interpolation (IP, IUP), on-curve flips and delta exceptions.
//
// Point numbers from the stack are taken as 16-bit values, checked against the zone and used
// as checked; loops pop their points from the stack top themselves.
#include <cstring>

#include "core/ghcalc.h"
#include "truetype/ttinterp.h"

namespace {

// Bits of the zone's point tags. The two touch bits tell IUP which points hinting has already
// placed on each axis, and UTP clears them again.
constexpr uint8_t kTouchX = 0x08, kTouchY = 0x10, kOnCurve = 0x01;

// Only an upper bound is needed because p is unsigned: a stack value of -1 becomes 65535, which
// can't be below a 16-bit n_points.
inline bool valid(const TT_GlyphZone& zone, uint16_t p) {
    return p < zone.n_points;
}

// An invalid point inside a loop: true when pedantic (0x86 set), so the loop stops.
inline bool stop_on_bad_reference(TT_ExecContext exc) {
    // The error is set only in pedantic mode, so testing it afterwards tells the caller whether to
    // stop or skip.
    bad_reference(exc);
    return exc->error != 0;
}

// Negates through unsigned arithmetic, so INT32_MIN yields itself instead of the undefined
// overflow of a plain minus.
inline int32_t wrap_neg(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}

// |a - b| > limit, without overflow.
inline bool differs_by_more(int32_t a, int32_t b, int32_t limit) {
    const int64_t d = int64_t{a} - b;
    return (d < 0 ? -d : d) > limit;
}

// Distance from b to a along the projection vector, positive when a lies further along it. Callers
// pass the point to be moved first and the reference second.
inline GH_F26Dot6 project(TT_ExecContext exc, const GH_Vector& a, const GH_Vector& b) {
    return exc->func_project(exc, gh_wrap_sub(a.x, b.x), gh_wrap_sub(a.y, b.y));
}

// Same order of operands as project, but through the dual projection, which the instructions here
// use for original outlines.
inline GH_F26Dot6 dualproj(TT_ExecContext exc, const GH_Vector& a, const GH_Vector& b) {
    return exc->func_dualproj(exc, gh_wrap_sub(a.x, b.x), gh_wrap_sub(a.y, b.y));
}

// The unhinted distance of two glyph points from their font-unit positions, scaled.
GH_F26Dot6 dualproj_orus(TT_ExecContext exc, const GH_Vector& a, const GH_Vector& b) {
    const GH_Fixed xs = exc->metrics.x_scale, ys = exc->metrics.y_scale;
    const int32_t dx = gh_wrap_sub(a.x, b.x), dy = gh_wrap_sub(a.y, b.y);
    // With equal scales the projected distance is scaled once. With different scales each axis has
    // to be scaled before projecting, since the projection mixes x and y.
    if (xs == ys) return GH_MulFix(exc->func_dualproj(exc, dx, dy), xs);
    return exc->func_dualproj(exc, GH_MulFix(dx, xs), GH_MulFix(dy, ys));
}

// The single-width test of MDRP and MIRP.
GH_F26Dot6 single_width(const TT_ExecContext exc, GH_F26Dot6 d) {
    const GH_F26Dot6 sw = exc->GS.single_width_value;
    const int64_t diff = int64_t{d} - sw;
    // The comparison is strict, so a cut-in of 0 never replaces anything. With a width of 64 and a
    // cut-in of 17, a distance of 70 differs by 6 and becomes 64.
    if ((diff < 0 ? -diff : diff) < exc->GS.single_width_cutin) return d >= 0 ? sw : wrap_neg(sw);
    return d;
}

// The sign of the original distance d0 picks the side, so rounding can't flip a point across its
// reference. With a minimum of 64, d0 = -10 and distance = 5 give -64.
GH_F26Dot6 minimum_distance(const TT_ExecContext exc, GH_F26Dot6 d0, GH_F26Dot6 distance) {
    const GH_F26Dot6 md = exc->GS.minimum_distance;
    if (d0 >= 0) return distance < md ? md : distance;
    return distance > wrap_neg(md) ? wrap_neg(md) : distance;
}

// The points of a loop instruction, popped from the stack top: false when fewer than `loop`
// values are there (0x86 when pedantic, loop becomes 1).
bool loop_available(TT_ExecContext exc, int32_t available) {
    // This check must precede for_loop_points, which pops without testing for the stack's bottom.
    // On failure new_top is left alone.
    if (available < exc->GS.loop) {
        bad_reference(exc);
        exc->GS.loop = 1;
        return false;
    }
    return true;
}

// Runs `apply` on the `loop` points popped from the stack below index pos, each valid in
// `zone` (an invalid one is skipped, or stops the loop with 0x86 when pedantic); then loop is
// 1 and the points are gone.
template <typename Apply>
void for_loop_points(TT_ExecContext exc, int32_t pos, const TT_GlyphZone& zone, Apply apply) {
    // Needs at least `loop` values below pos. The points are handled from the stack top down, so a
    // point listed twice is applied twice.
    for (int32_t k = exc->GS.loop; k > 0; --k) {
        const auto p = static_cast<uint16_t>(exc->stack[--pos]);
        if (!valid(zone, p)) {
            // Leaving here skips the reset of loop and the update of new_top below; the error is
            // already set at this point.
            if (stop_on_bad_reference(exc)) return;
            continue;
        }
        apply(p);
    }
    exc->GS.loop = 1;
    exc->new_top = pos;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Measuring

void Ins_GC(TT_ExecContext exc, int32_t* args) {
    const auto p = static_cast<uint16_t>(args[0]);
    if (!valid(exc->zp2, p)) {
        bad_reference(exc);
        args[0] = 0;
        return;
    }
    const GH_Vector zero = {0, 0};
    // A coordinate is the projected distance from the origin. Odd opcodes read the original
    // outline through the dual projection, even ones the current outline.
    args[0] = (exc->opcode & 1) ? dualproj(exc, exc->zp2.org[p], zero)
                                : project(exc, exc->zp2.cur[p], zero);
}

// The result overwrites args[0], the slot of the first operand; a bad reference yields 0 there.
void Ins_MD(TT_ExecContext exc, int32_t* args) {
    const auto p1 = static_cast<uint16_t>(args[0]), p2 = static_cast<uint16_t>(args[1]);
    if (!valid(exc->zp0, p1) || !valid(exc->zp1, p2)) {
        bad_reference(exc);
        args[0] = 0;
        return;
    }
    // Opcode 0x49 measures the current outline. Otherwise the original distance is wanted, taken
    // from font units for precision unless a twilight zone is involved, whose points have no
    // font-unit positions.
    if (exc->opcode == 0x49)
        args[0] = project(exc, exc->zp0.cur[p1], exc->zp1.cur[p2]);
    else if (exc->GS.gep0 == 0 || exc->GS.gep1 == 0)
        args[0] = dualproj(exc, exc->zp0.org[p1], exc->zp1.org[p2]);
    else
        args[0] = dualproj_orus(exc, exc->zp0.orus[p1], exc->zp1.orus[p2]);
}

void Ins_SCFS(TT_ExecContext exc, int32_t* args) {
    const auto p = static_cast<uint16_t>(args[0]);
    if (!valid(exc->zp2, p)) {
        bad_reference(exc);
        return;
    }
    const GH_Vector zero = {0, 0};
    // Moves by the difference between the wanted and the present coordinate: a point at 90 asked
    // to be at 128 moves by 38.
    exc->func_move(exc, &exc->zp2, p, gh_wrap_sub(args[1], project(exc, exc->zp2.cur[p], zero)));
    // A twilight point has no outline behind it, so its new place also becomes its original
    // position for later measurements.
    if (exc->GS.gep2 == 0) exc->zp2.org[p] = exc->zp2.cur[p];
}

// ---------------------------------------------------------------------------------------------
// Absolute and reference moves

void Ins_MDAP(TT_ExecContext exc, int32_t* args) {
    const auto p = static_cast<uint16_t>(args[0]);
    if (!valid(exc->zp0, p)) {
        bad_reference(exc);
        return;
    }
    GH_F26Dot6 move = 0;
    // Without rounding the move stays 0, yet func_move still runs below, because MDAP must mark
    // the point as touched for IUP.
    if (exc->opcode & 1) {
        const GH_F26Dot6 d = project(exc, exc->zp0.cur[p], GH_Vector{0, 0});
        move = gh_wrap_sub(exc->func_round(exc, d, 0), d);
    }
    exc->func_move(exc, &exc->zp0, p, move);
    exc->GS.rp0 = exc->GS.rp1 = p;
}

// Moves a point to the absolute position given by a control value. A negative index turns into a
// huge unsigned one and fails the check against cvt_size.
void Ins_MIAP(TT_ExecContext exc, int32_t* args) {
    const auto p = static_cast<uint16_t>(args[0]);
    const auto n = static_cast<uint32_t>(args[1]);
    if (!valid(exc->zp0, p) || n >= exc->cvt_size) {
        bad_reference(exc);
        // The reference points change even on failure, and p may be out of range here; the
        // instructions that use them later check them against their zone.
        exc->GS.rp0 = exc->GS.rp1 = p;
        return;
    }
    GH_F26Dot6 distance = exc->func_read_cvt(exc, n);
    // A twilight point is created here: both positions are set to the unrounded control value
    // along the freedom vector before the present coordinate d is measured.
    if (exc->GS.gep0 == 0) {
        exc->zp0.org[p] = {TT_MulFix14(distance, exc->GS.free_vector.x),
                           TT_MulFix14(distance, exc->GS.free_vector.y)};
        exc->zp0.cur[p] = exc->zp0.org[p];
    }
    const GH_F26Dot6 d = project(exc, exc->zp0.cur[p], GH_Vector{0, 0});
    if (exc->opcode & 1) {
        // The control value gives way to the point's own position when they are too far apart.
        // With a cut-in of 68, a value of 128 stands against d = 100, but against d = 50 the
        // point's 50 is rounded instead.
        if (differs_by_more(distance, d, exc->GS.control_value_cutin)) distance = d;
        distance = exc->func_round(exc, distance, 0);
    }
    exc->func_move(exc, &exc->zp0, p, gh_wrap_sub(distance, d));
    exc->GS.rp0 = exc->GS.rp1 = p;
}

// Keeps a point at its original distance from rp0. Opcode bits: 0x10 makes the point the new rp0,
// 8 applies the minimum distance, 4 rounds, and the low two select the compensation.
void Ins_MDRP(TT_ExecContext exc, int32_t* args) {
    const auto p = static_cast<uint16_t>(args[0]);
    const uint16_t rp0 = exc->GS.rp0;
    const uint8_t opcode = exc->opcode;
    if (!valid(exc->zp1, p) || !valid(exc->zp0, rp0)) {
        bad_reference(exc);
    } else {
        // Font-unit positions avoid the rounding of the scaled outline, but they can be used only
        // when neither zone is the twilight zone.
        GH_F26Dot6 d0 = (exc->GS.gep0 == 0 || exc->GS.gep1 == 0)
                            ? dualproj(exc, exc->zp1.org[p], exc->zp0.org[rp0])
                            : dualproj_orus(exc, exc->zp1.orus[p], exc->zp0.orus[rp0]);
        d0 = single_width(exc, d0);
        // The mask keeps the index within the four entries.
        const GH_F26Dot6 compensation = exc->tt_metrics.compensations[opcode & 3];
        GH_F26Dot6 distance = (opcode & 4) ? exc->func_round(exc, d0, compensation)
                                           : Round_None(exc, d0, compensation);
        if (opcode & 8) distance = minimum_distance(exc, d0, distance);
        // The reference may have been moved already, so the present distance is taken from current
        // positions. If it is 86 and 64 is wanted, the point moves by -22.
        const GH_F26Dot6 cur = project(exc, exc->zp1.cur[p], exc->zp0.cur[rp0]);
        exc->func_move(exc, &exc->zp1, p, gh_wrap_sub(distance, cur));
    }
    // Done on failure as well, so later instructions see the same reference points either way. rp1
    // receives the rp0 that held before the instruction, hence the copy taken at the top.
    exc->GS.rp1 = rp0;
    exc->GS.rp2 = p;
    if (opcode & 0x10) exc->GS.rp0 = p;
}

// Like MDRP, with the same opcode bits, but the wanted distance comes from the control value
// table, with the original distance used for sign and plausibility.
void Ins_MIRP(TT_ExecContext exc, int32_t* args) {
    const auto p = static_cast<uint16_t>(args[0]);
    const auto n = static_cast<uint32_t>(args[1]);  // 0xFFFFFFFF: no control value
    const uint16_t rp0 = exc->GS.rp0;
    const uint8_t opcode = exc->opcode;
    if (!valid(exc->zp1, p) || (n != 0xFFFFFFFFu && n >= exc->cvt_size) || !valid(exc->zp0, rp0)) {
        bad_reference(exc);
    } else {
        // A stack value of -1 selects a distance of 0 and must not reach the table read.
        GH_F26Dot6 c = n == 0xFFFFFFFFu ? 0 : exc->func_read_cvt(exc, n);
        c = single_width(exc, c);
        // A twilight point is first placed at the reference's original position plus c along the
        // freedom vector. This has to precede the measurements of d0 and dc, which read the
        // positions written here.
        if (exc->GS.gep1 == 0) {
            const GH_Vector& base = exc->zp0.org[rp0];
            exc->zp1.org[p] = {gh_wrap_add(base.x, TT_MulFix14(c, exc->GS.free_vector.x)),
                               gh_wrap_add(base.y, TT_MulFix14(c, exc->GS.free_vector.y))};
            exc->zp1.cur[p] = exc->zp1.org[p];
        }
        const GH_F26Dot6 d0 = dualproj(exc, exc->zp1.org[p], exc->zp0.org[rp0]);
        const GH_F26Dot6 dc = project(exc, exc->zp1.cur[p], exc->zp0.cur[rp0]);
        // The exclusive or is negative exactly when the signs differ: c = 60 with d0 = -58 becomes
        // -60. It comes before the cut-in test, which would otherwise see a gap of 118 instead of
        // 2.
        if (exc->GS.auto_flip && (c ^ d0) < 0) c = wrap_neg(c);
        const GH_F26Dot6 compensation = exc->tt_metrics.compensations[opcode & 3];
        GH_F26Dot6 distance;
        if (opcode & 4) {
            // The cut-in applies only when rounding and when both points are in the same zone;
            // across zones the control value is kept however far it is from d0.
            if (exc->GS.gep0 == exc->GS.gep1 && differs_by_more(c, d0, exc->GS.control_value_cutin))
                c = d0;
            distance = exc->func_round(exc, c, compensation);
        } else {
            distance = Round_None(exc, c, compensation);
        }
        if (opcode & 8) distance = minimum_distance(exc, d0, distance);
        exc->func_move(exc, &exc->zp1, p, gh_wrap_sub(distance, dc));
    }
    exc->GS.rp1 = rp0;
    if (opcode & 0x10) exc->GS.rp0 = p;
    exc->GS.rp2 = p;
}

// Puts a point at distance d from rp0 without rounding or cut-in. Odd opcodes also make it the new
// rp0.
void Ins_MSIRP(TT_ExecContext exc, int32_t* args) {
    const auto p = static_cast<uint16_t>(args[0]);
    const GH_F26Dot6 d = args[1];
    const uint16_t rp0 = exc->GS.rp0;
    if (!valid(exc->zp1, p) || !valid(exc->zp0, rp0)) {
        bad_reference(exc);
    } else {
        // The twilight point starts from the reference's original position, shifted by d. The move
        // below is still needed, as the reference's current position can differ from its original
        // one.
        if (exc->GS.gep1 == 0) {
            exc->zp1.org[p] = exc->zp0.org[rp0];
            exc->func_move_orig(exc, &exc->zp1, p, d);
            exc->zp1.cur[p] = exc->zp1.org[p];
        }
        const GH_F26Dot6 cur = project(exc, exc->zp1.cur[p], exc->zp0.cur[rp0]);
        exc->func_move(exc, &exc->zp1, p, gh_wrap_sub(d, cur));
    }
    exc->GS.rp1 = rp0;
    exc->GS.rp2 = p;
    if (exc->opcode & 1) exc->GS.rp0 = p;
}

// Brings each popped point to projected distance 0 from rp0. A bad rp0 is caught before popping,
// since every point would be measured against it.
void Ins_ALIGNRP(TT_ExecContext exc, int32_t*) {
    const uint16_t rp0 = exc->GS.rp0;
    if (!valid(exc->zp0, rp0)) {
        bad_reference(exc);
        exc->GS.loop = 1;
        return;
    }
    if (!loop_available(exc, exc->args)) return;
    for_loop_points(exc, exc->args, exc->zp1, [exc, rp0](uint16_t p) {
        // A point 30 units past the reference moves by -30; the reference itself, if listed,
        // measures 0.
        const GH_F26Dot6 d = project(exc, exc->zp1.cur[p], exc->zp0.cur[rp0]);
        exc->func_move(exc, &exc->zp1, p, wrap_neg(d));
    });
}

void Ins_ALIGNPTS(TT_ExecContext exc, int32_t* args) {
    const auto p1 = static_cast<uint16_t>(args[0]), p2 = static_cast<uint16_t>(args[1]);
    if (!valid(exc->zp1, p1) || !valid(exc->zp0, p2)) {
        bad_reference(exc);
        return;
    }
    // Measured once, before either point moves, so both halves come from the same distance.
    const GH_F26Dot6 d = project(exc, exc->zp0.cur[p2], exc->zp1.cur[p1]);
    // Halving truncates, so an odd distance leaves a gap of one unit: points at 100 and 107 have d
    // = 7 and end at 103 and 104.
    exc->func_move(exc, &exc->zp1, p1, d / 2);
    exc->func_move(exc, &exc->zp0, p2, wrap_neg(d / 2));
}

// Places p where line a0-a1 of zp1 crosses line b0-b1 of zp0. All five points are checked before
// anything is written.
void Ins_ISECT(TT_ExecContext exc, int32_t* args) {
    const auto p = static_cast<uint16_t>(args[0]);
    const auto a0 = static_cast<uint16_t>(args[1]), a1 = static_cast<uint16_t>(args[2]);
    const auto b0 = static_cast<uint16_t>(args[3]), b1 = static_cast<uint16_t>(args[4]);
    if (!valid(exc->zp0, b0) || !valid(exc->zp0, b1) || !valid(exc->zp1, a0) ||
        !valid(exc->zp1, a1) || !valid(exc->zp2, p)) {
        bad_reference(exc);
        return;
    }
    // The position is written directly rather than through func_move, so both touch bits are set
    // by hand; without them IUP would move the point again.
    exc->zp2.tags[p] |= kTouchX | kTouchY;
    const GH_Vector& pa0 = exc->zp1.cur[a0];
    const GH_Vector& pa1 = exc->zp1.cur[a1];
    const GH_Vector& pb0 = exc->zp0.cur[b0];
    const GH_Vector& pb1 = exc->zp0.cur[b1];
    const int32_t dax = gh_wrap_sub(pa1.x, pa0.x), day = gh_wrap_sub(pa1.y, pa0.y);
    const int32_t dbx = gh_wrap_sub(pb1.x, pb0.x), dby = gh_wrap_sub(pb1.y, pb0.y);
    const int32_t dx = gh_wrap_sub(pb0.x, pa0.x), dy = gh_wrap_sub(pb0.y, pa0.y);
    // Dividing each product by 64 keeps it in 26.6. The divisor cancels in the quotient val /
    // discriminant.
    auto m = [](int32_t x, int32_t y) { return GH_MulDiv(x, y, 64); };
    const int32_t discriminant = gh_wrap_add(m(dax, wrap_neg(dby)), m(day, dbx));
    const int32_t dot = gh_wrap_add(m(dax, dbx), m(day, dby));
    // The lines meet at more than about 3 degrees (19 * |sin| > |cos|); 64-bit, so no overflow.
    if (19 * uint64_t{gh_abs32(discriminant)} > gh_abs32(dot)) {
        // val / discriminant is how far along line a the crossing lies. For a from (0,0) to
        // (128,0) and b from (64,-64) to (64,64), val is -128 and the discriminant -256, so p
        // lands halfway, at (64,0).
        const int32_t val = gh_wrap_add(m(dx, wrap_neg(dby)), m(dy, dbx));
        exc->zp2.cur[p] = {gh_wrap_add(pa0.x, GH_MulDiv(val, dax, discriminant)),
                           gh_wrap_add(pa0.y, GH_MulDiv(val, day, discriminant))};
    } else {
        // Nearly parallel lines have no usable crossing, so the average of the four end points is
        // taken. A zero discriminant ends here too, so the division above never sees it.
        exc->zp2.cur[p] = {static_cast<int32_t>((int64_t{pa0.x} + pa1.x + pb0.x + pb1.x) / 4),
                           static_cast<int32_t>((int64_t{pa0.y} + pa1.y + pb0.y + pb1.y) / 4)};
    }
}

// ---------------------------------------------------------------------------------------------
// Shifts

namespace {

// Moves points first .. limit-1 of zp2, the reference point excepted when it is in zp2.
void shift_range(TT_ExecContext exc, uint32_t first, uint32_t limit, const TT_GlyphZone& ref_zone,
                 uint16_t ref, GH_F26Dot6 dx, GH_F26Dot6 dy, bool touch) {
    // Contour ends come from the glyph's data, so the range is cut to the points the zone holds.
    if (limit > exc->zp2.n_points) limit = exc->zp2.n_points;
    // ref_zone is a copy, so zones are told apart by their point arrays. The reference has already
    // made the move being passed on and would otherwise shift twice.
    const bool same_zone = ref_zone.cur == exc->zp2.cur;
    for (uint32_t i = first; i < limit; ++i) {
        if (same_zone && i == ref) continue;
        Move_Zp2_Point(exc, static_cast<uint16_t>(i), dx, dy, touch);
    }
}

// Moves the points popped from the stack top by (dx, dy); pos is the stack index above them.
void move_loop_points(TT_ExecContext exc, int32_t pos, GH_F26Dot6 dx, GH_F26Dot6 dy) {
    for_loop_points(exc, pos, exc->zp2,
                    [exc, dx, dy](uint16_t p) { Move_Zp2_Point(exc, p, dx, dy, true); });
}

}  // namespace

// Shifts the popped points by the displacement of the reference point, computed once before any of
// them moves. A reference point listed among them is not excepted, unlike in SHC and SHZ.
void Ins_SHP(TT_ExecContext exc, int32_t*) {
    if (!loop_available(exc, exc->args)) return;
    TT_GlyphZone zone;
    uint16_t ref;
    GH_F26Dot6 dx, dy;
    if (!Compute_Point_Displacement(exc, &dx, &dy, &zone, &ref)) return;
    move_loop_points(exc, exc->args, dx, dy);
}

void Ins_SHC(TT_ExecContext exc, int32_t* args) {
    const auto c = static_cast<uint16_t>(args[0]);
    const TT_GlyphZone& z = exc->zp2;
    // The twilight zone has no contours and counts as a single one holding all its points; a glyph
    // zone without contours accepts no number at all.
    const uint32_t bounds =
        exc->GS.gep2 == 0 ? 1u : static_cast<uint32_t>(z.n_contours > 0 ? z.n_contours : 0);
    if (c >= bounds) {
        bad_reference(exc);
        return;
    }
    TT_GlyphZone zone;
    uint16_t ref;
    GH_F26Dot6 dx, dy;
    if (!Compute_Point_Displacement(exc, &dx, &dy, &zone, &ref)) return;
    int64_t first = 0, limit = z.n_points;
    if (exc->GS.gep2 != 0) {
        // A contour starts after the end of the one before it, and first_point turns stored
        // numbers into zone indices. With ends 13 and 17 and first_point 10, contour 1 covers
        // points 4 to 7.
        if (c > 0) first = int64_t{z.contours[c - 1]} + 1 - z.first_point;
        limit = int64_t{z.contours[c]} - z.first_point + 1;
    }
    if (first < 0) first = 0;
    if (limit <= first) return;
    shift_range(exc, static_cast<uint32_t>(first), static_cast<uint32_t>(limit), zone, ref, dx, dy,
                true);
}

// The argument is only checked to be 0 or 1; the points shifted are those of zp2.
void Ins_SHZ(TT_ExecContext exc, int32_t* args) {
    if (static_cast<uint32_t>(args[0]) > 1) {
        bad_reference(exc);
        return;
    }
    TT_GlyphZone zone;
    uint16_t ref;
    GH_F26Dot6 dx, dy;
    if (!Compute_Point_Displacement(exc, &dx, &dy, &zone, &ref)) return;
    const TT_GlyphZone& z = exc->zp2;
    // In a glyph zone the range stops at the end of the last contour, so points after it stay put.
    // Without contours the limit remains 0 and nothing moves.
    int64_t limit = 0;
    if (exc->GS.gep2 == 0)
        limit = z.n_points;
    else if (z.n_contours > 0)
        limit = int64_t{z.contours[z.n_contours - 1]} - z.first_point + 1;
    if (limit <= 0) return;
    // Passing false leaves the touch bits alone, so IUP still treats these points as untouched.
    shift_range(exc, 0, static_cast<uint32_t>(limit), zone, ref, dx, dy, false);
}

void Ins_SHPIX(TT_ExecContext exc, int32_t* args) {
    if (!loop_available(exc, exc->args)) return;
    // The amount is spread along the freedom vector, in 2.14: with the vector on the x axis, 64
    // gives dx = 64 and dy = 0, one pixel.
    const GH_F26Dot6 dx = TT_MulFix14(args[0], exc->GS.free_vector.x);
    const GH_F26Dot6 dy = TT_MulFix14(args[0], exc->GS.free_vector.y);
    move_loop_points(exc, exc->args, dx, dy);
}

// ---------------------------------------------------------------------------------------------
// Interpolation

void Ins_IP(TT_ExecContext exc, int32_t*) {
    if (!loop_available(exc, exc->args)) return;
    // One twilight zone among the three forces the scaled originals for every distance, so that
    // the ratio below never mixes font-unit and twilight measurements.
    const bool twilight = exc->GS.gep0 == 0 || exc->GS.gep1 == 0 || exc->GS.gep2 == 0;
    const uint16_t rp1 = exc->GS.rp1, rp2 = exc->GS.rp2;
    if (!valid(exc->zp0, rp1)) {
        bad_reference(exc);
        exc->GS.loop = 1;
        return;
    }
    // Both base positions are copied, because the loop may move rp1 itself when it is among the
    // points.
    const GH_Vector org_base = twilight ? exc->zp0.org[rp1] : exc->zp0.orus[rp1];
    const GH_Vector cur_base = exc->zp0.cur[rp1];
    auto org_distance = [&](const TT_GlyphZone& z, uint16_t p) {
        return twilight ? dualproj(exc, z.org[p], org_base)
                        : dualproj_orus(exc, z.orus[p], org_base);
    };
    GH_F26Dot6 old_range = 0, cur_range = 0;
    // An invalid rp2 is no error here: the ranges stay 0, and points away from rp1 then keep their
    // place.
    if (valid(exc->zp1, rp2)) {
        old_range = org_distance(exc->zp1, rp2);
        cur_range = project(exc, exc->zp1.cur[rp2], cur_base);
    }
    for_loop_points(exc, exc->args, exc->zp2, [&](uint16_t p) {
        const GH_F26Dot6 org = org_distance(exc->zp2, p);
        const GH_F26Dot6 cur = project(exc, exc->zp2.cur[p], cur_base);
        GH_F26Dot6 target = 0;
        // Keeps the point's original proportion between rp1 and rp2. If the range grew from 100 to
        // 128, an original distance of 50 becomes 64. A point originally level with rp1 goes back
        // to distance 0.
        if (org != 0) target = old_range != 0 ? GH_MulDiv(org, cur_range, old_range) : cur;
        exc->func_move(exc, &exc->zp2, p, gh_wrap_sub(target, cur));
    });
}

namespace {

// One axis of the glyph zone for IUP.
struct IupAxis {
    // A member pointer selects x or y, so the same interpolation code serves both axes.
    GH_Pos GH_Vector::*coord;
    GH_Vector* org;
    GH_Vector* cur;
    GH_Vector* orus;
    uint32_t n_points;

    GH_Pos& c(GH_Vector* v, uint32_t i) const { return v[i].*coord; }
};

// Used when a contour has a single touched point: the rest, p1 to p2 inclusive, follow its
// displacement, and the point itself is skipped because it has already moved.
void iup_shift(const IupAxis& a, uint32_t p1, uint32_t p2, uint32_t ref) {
    const GH_Pos delta = gh_wrap_sub(a.c(a.cur, ref), a.c(a.org, ref));
    if (delta == 0) return;
    for (uint32_t i = p1; i <= p2; ++i)
        if (i != ref) a.c(a.cur, i) = gh_wrap_add(a.c(a.cur, i), delta);
}

// Sets the untouched points p1 to p2 from the touched points on either side. The range is empty,
// and nothing is done, when two touched points are neighbours.
void iup_interpolate(const IupAxis& a, uint32_t p1, uint32_t p2, uint32_t ref1, uint32_t ref2) {
    if (p1 > p2 || ref1 >= a.n_points || ref2 >= a.n_points) return;
    // Ordering the references by font-unit coordinate lets the comparisons below treat ref1 as the
    // lower end.
    if (a.c(a.orus, ref1) > a.c(a.orus, ref2)) {
        const uint32_t t = ref1;
        ref1 = ref2;
        ref2 = t;
    }
    const GH_Pos orus1 = a.c(a.orus, ref1), orus2 = a.c(a.orus, ref2);
    const GH_Pos org1 = a.c(a.org, ref1), org2 = a.c(a.org, ref2);
    const GH_Pos cur1 = a.c(a.cur, ref1), cur2 = a.c(a.cur, ref2);
    const GH_Pos delta1 = gh_wrap_sub(cur1, org1), delta2 = gh_wrap_sub(cur2, org2);
    // References at the same font-unit coordinate give no scale and would divide by zero, so each
    // point follows the displacement of one of them.
    if (orus1 == orus2) {
        for (uint32_t i = p1; i <= p2; ++i) {
            const GH_Pos x = a.c(a.org, i);
            a.c(a.cur, i) = gh_wrap_add(x, x <= org1 ? delta1 : delta2);
        }
        return;
    }
    GH_Fixed scale = 0;
    bool scale_valid = false;
    for (uint32_t i = p1; i <= p2; ++i) {
        GH_Pos x = a.c(a.org, i);
        // Points at or beyond a reference move rigidly with it; only those strictly between the
        // two are scaled.
        if (x <= org1) {
            x = gh_wrap_add(x, delta1);
        } else if (x >= org2) {
            x = gh_wrap_add(x, delta2);
        } else {
            // The division is put off until a point really lies between the references, then
            // reused for the rest of the range.
            if (!scale_valid) {
                scale = GH_DivFix(gh_wrap_sub(cur2, cur1), gh_wrap_sub(orus2, orus1));
                scale_valid = true;
            }
            // Starts from font units to avoid the rounding in org. With references at 0 and 1000
            // units now placed at 0 and 640, a point at 250 units lands on 160.
            x = gh_wrap_add(cur1, GH_MulFix(gh_wrap_sub(a.c(a.orus, i), orus1), scale));
        }
        a.c(a.cur, i) = x;
    }
}

}  // namespace

// Works on the glyph's own zone whatever the zone pointers select. Odd opcodes handle x, even ones
// y, each looking only at its own touch bit; a contour with no touched point is left as it is.
void Ins_IUP(TT_ExecContext exc, int32_t*) {
    const TT_GlyphZone& z = exc->pts;
    if (z.n_contours <= 0 || z.n_points == 0) return;
    const bool x_axis = exc->opcode & 1;
    const uint8_t mask = x_axis ? kTouchX : kTouchY;
    const IupAxis a = {x_axis ? &GH_Vector::x : &GH_Vector::y, z.org, z.cur, z.orus, z.n_points};
    int64_t point = 0;
    for (int32_t contour = 0; contour < z.n_contours; ++contour) {
        // An end outside the zone is replaced by the last point, which keeps the tag reads below
        // in bounds.
        int64_t end = int64_t{z.contours[contour]} - z.first_point;
        if (end < 0 || end >= z.n_points) end = z.n_points - 1;
        const int64_t first = point;
        while (point <= end && !(z.tags[point] & mask)) ++point;
        if (point <= end) {
            const auto first_touched = static_cast<uint32_t>(point);
            uint32_t cur_touched = first_touched;
            for (++point; point <= end; ++point) {
                if (!(z.tags[point] & mask)) continue;
                iup_interpolate(a, cur_touched + 1, static_cast<uint32_t>(point) - 1, cur_touched,
                                static_cast<uint32_t>(point));
                cur_touched = static_cast<uint32_t>(point);
            }
            const auto e = static_cast<uint32_t>(end), f = static_cast<uint32_t>(first);
            if (cur_touched == first_touched) {
                iup_shift(a, f, e, cur_touched);
            } else {
                // Contours are closed, so the points after the last touched one and before the
                // first lie between those two. In a contour 0 to 7 touched at 2 and 5, these are
                // 6, 7, 0 and 1.
                iup_interpolate(a, cur_touched + 1, e, cur_touched, first_touched);
                // Without this test a contour touched at point 0 would pass 0 - 1, which wraps to
                // a huge unsigned end.
                if (first_touched > f)
                    iup_interpolate(a, f, first_touched - 1, cur_touched, first_touched);
            }
        }
        point = end + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Flags

void Ins_UTP(TT_ExecContext exc, int32_t* args) {
    const auto p = static_cast<uint16_t>(args[0]);
    if (!valid(exc->zp0, p)) {
        bad_reference(exc);
        return;
    }
    // Each axis the freedom vector has a component on loses its touch bit, so a diagonal vector
    // clears both.
    uint8_t mask = 0xFF;
    if (exc->GS.free_vector.x != 0) mask &= static_cast<uint8_t>(~kTouchX);
    if (exc->GS.free_vector.y != 0) mask &= static_cast<uint8_t>(~kTouchY);
    exc->zp0.tags[p] &= mask;
}

void Ins_FLIPPT(TT_ExecContext exc, int32_t*) {
    if (exc->args < exc->GS.loop) {
        if (exc->pedantic_hinting) exc->error = GH_Err_Too_Few_Arguments;
        exc->GS.loop = 1;
        return;
    }
    // Toggles the bit, so a point listed twice ends as it began. The points come from the glyph
    // zone, not from the zone pointers.
    for_loop_points(exc, exc->args, exc->pts, [exc](uint16_t p) { exc->pts.tags[p] ^= kOnCurve; });
}

// FLIPRGON and FLIPRGOFF.
void Ins_FLIPRG(TT_ExecContext exc, int32_t* args) {
    const auto lo = static_cast<uint16_t>(args[0]), hi = static_cast<uint16_t>(args[1]);
    if (!valid(exc->pts, lo) || !valid(exc->pts, hi)) {
        bad_reference(exc);
        return;
    }
    const bool on = exc->opcode == 0x81;
    // The range includes both ends; when lo is above hi nothing changes.
    for (uint32_t i = lo; i <= hi; ++i) {
        if (on)
            exc->pts.tags[i] |= kOnCurve;
        else
            exc->pts.tags[i] &= static_cast<uint8_t>(~kOnCurve);
    }
}

// ---------------------------------------------------------------------------------------------
// Delta exceptions

namespace {

// The step of a delta argument, in 26.6, when it applies at the current ppem (else 0).
bool delta_step(TT_ExecContext exc, int32_t arg, int32_t range, GH_F26Dot6* step) {
    // The high four bits of the argument count up from the delta base and the opcode's range: with
    // a base of 9 and range 0, argument 0x38 applies at 12 ppem only. On a mismatch *step is not
    // written.
    const int32_t ppem =
        static_cast<int32_t>((static_cast<uint32_t>(arg) >> 4) & 15) + range + exc->GS.delta_base;
    if (ppem != Current_Ppem(exc)) return false;
    // The low four bits give -8 to -1 and 1 to 8, never 0. Argument 0x38 has 8 there, which gives
    // 1; with a delta shift of 3 the step is 64 / 8 = 8, an eighth of a pixel.
    int32_t s = (arg & 15) - 8;
    if (s >= 0) ++s;
    // The mask keeps the shift count valid whatever value delta_shift holds.
    const uint32_t shift = static_cast<uint32_t>(exc->GS.delta_shift) & 31;
    *step = static_cast<GH_F26Dot6>(int64_t{s} * 64 / (int64_t{1} << shift));
    return true;
}

// The ppem range of DELTAP1-3 (0x5D, 0x71, 0x72) and DELTAC1-3 (0x73-0x75).
int32_t delta_range(uint8_t opcode) {
    switch (opcode) {
        case 0x71:
        case 0x74:
            return 16;
        case 0x72:
        case 0x75:
            return 32;
        default:
            return 0;
    }
}

// The (argument, target) pairs below the count: false when the stack ran short.
template <typename Apply>
void delta_pairs(TT_ExecContext exc, int32_t* args, Apply apply) {
    // A negative count becomes a huge one, and the loop then ends when the stack runs out.
    const auto n = static_cast<uint32_t>(args[0]);
    const int32_t range = delta_range(exc->opcode);
    int32_t pos = exc->args;
    for (uint32_t k = 0; k < n; ++k) {
        if (pos < 2) {
            // Pairs handled before the shortage keep their effect, and the break still stores
            // new_top, leaving the stack empty.
            if (exc->pedantic_hinting) exc->error = GH_Err_Too_Few_Arguments;
            pos = 0;
            break;
        }
        pos -= 2;
        // The target lies above its argument on the stack, so the pair is read in that order from
        // the top down.
        const int32_t target = exc->stack[pos + 1], arg = exc->stack[pos];
        // A false result means a pedantic error is set, so new_top is left as it was.
        if (!apply(target, arg, range)) return;
    }
    exc->new_top = pos;
}

}  // namespace

void Ins_DELTAP(TT_ExecContext exc, int32_t* args) {
    delta_pairs(exc, args, [exc](int32_t target, int32_t arg, int32_t range) {
        const auto p = static_cast<uint16_t>(target);
        // Outside pedantic mode the bad pair is skipped and the following ones still apply.
        if (!valid(exc->zp0, p)) return !stop_on_bad_reference(exc);
        GH_F26Dot6 step;
        if (delta_step(exc, arg, range, &step)) exc->func_move(exc, &exc->zp0, p, step);
        return true;
    });
}

void Ins_DELTAC(TT_ExecContext exc, int32_t* args) {
    delta_pairs(exc, args, [exc](int32_t target, int32_t arg, int32_t range) {
        // Unlike point numbers, the index keeps all 32 bits, so a large or negative value is
        // rejected rather than cut down to a valid entry.
        const auto i = static_cast<uint32_t>(target);
        if (i >= exc->cvt_size) return !stop_on_bad_reference(exc);
        GH_F26Dot6 step;
        if (delta_step(exc, arg, range, &step)) exc->func_move_cvt(exc, i, step);
        return true;
    });
}
