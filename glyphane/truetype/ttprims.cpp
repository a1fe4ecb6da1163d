// The bytecode interpreter's primitives: 2.14 products, unit vectors, projections, moves along
// the freedom vector, the rounding modes, control-value access and the ppem along the
// projection vector.
#include <cstdlib>

#include "core/ghcalc.h"
#include "truetype/ttinterp.h"

namespace {

// Supplies the arithmetic the bytecode interpreter calls through function pointers held in the
// execution context. When the vectors change, Compute_Funcs has to run: it caches the dot product
// of the freedom and projection vectors, picks the projection and move routines, and clears the
// cached ratio. Compute_Round and Compute_CVT_Funcs choose the rounding and control-value routines
// in the same way. A typical move projects a difference to a distance, rounds it, and spreads it
// along the freedom vector using the cached dot product. Additions on point coordinates wrap at 32
// bits, because a font program can produce extreme values.
inline int32_t wrap_neg(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}

}  // namespace

// round(|a| * |b| / 2^14), halves up, with the product's sign; low 32 bits.
int32_t TT_MulFix14(int32_t a, int32_t b) {
    // Working on magnitudes makes halves round away from zero for both signs: -3 * 0x2000 gives
    // 24576, plus 0x2000 is 32768, shifted to 2, and the result is -2.
    const uint64_t m = static_cast<uint64_t>(gh_abs32(a)) * gh_abs32(b);
    const uint32_t r = static_cast<uint32_t>((m + 0x2000) >> 14);
    return ((a < 0) != (b < 0)) ? static_cast<int32_t>(0u - r) : static_cast<int32_t>(r);
}

// The products are summed in 64 bits (two's complement, so a sum that passes 2^63 wraps
// instead of trapping); halves round away from zero.
int32_t TT_DotFix14(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    const uint64_t u =
        static_cast<uint64_t>(int64_t{ax} * bx) + static_cast<uint64_t>(int64_t{ay} * by);
    int64_t s = static_cast<int64_t>(u);
    // The shift rounds down, so negative sums get one less than a half to mirror the positive
    // case: 24576 (1.5) becomes 2, and -24576 + 8191 = -16385 shifts to -2.
    s = static_cast<int64_t>(static_cast<uint64_t>(s) + 0x2000 - (s < 0 ? 1 : 0));
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s >> 14)));
}

void Normalize(GH_F26Dot6 vx, GH_F26Dot6 vy, TT_UnitVector* r) {
    if (gh_abs32(vx) < 0x10000 && gh_abs32(vy) < 0x10000) {
        // Scaling by 256 gives short vectors more precision in their length. Components stay below
        // 2^24, so 4 * w still fits in 32 bits.
        GH_Vector v = {vx * 256, vy * 256};
        const GH_Fixed w = GH_Vector_Length(&v);
        if (w == 0) return;  // a zero vector leaves the vector as it was
        r->x = static_cast<int16_t>(GH_DivFix(v.x, w * 4));
        r->y = static_cast<int16_t>(GH_DivFix(v.y, w * 4));
        return;
    }
    // Long vectors: 4 * length must fit in 32 bits, so vectors longer than 2^29 are halved
    // first (only their direction counts, and the magnitudes are adjusted below).
    GH_Vector v = {vx, vy};
    GH_Fixed w = 0;
    // The component tests come first, so the length is taken only when both are below 2^30. At
    // least one component starts at 0x10000 or more, so w cannot end as zero here.
    while (gh_abs32(v.x) >= 0x40000000 || gh_abs32(v.y) >= 0x40000000 ||
           (w = GH_Vector_Length(&v)) >= 0x20000000) {
        v.x >>= 1;
        v.y >>= 1;
    }
    // Dividing by four times the length yields 2.14 rather than 16.16: a vector along x gives
    // 0x10000 / 4 = 0x4000, which is 1.0.
    int32_t x = GH_DivFix(v.x, w * 4), y = GH_DivFix(v.y, w * 4);
    uint32_t ax = gh_abs32(x), ay = gh_abs32(y);
    // Toward unit length in 2.14, x*x + y*y in [0x10000000, 0x10004000) (a step of the second
    // loop may end just below it).
    while (ax * ax + ay * ay < 0x10000000u) {
        // Stepping the smaller component changes the squared length least, since a step from n
        // adds 2n + 1.
        if (ax < ay)
            ++ax;
        else
            ++ay;
    }
    while (ax * ax + ay * ay >= 0x10004000u) {
        if (ax < ay)
            --ax;
        else
            --ay;
    }
    r->x = static_cast<int16_t>(x < 0 ? -static_cast<int32_t>(ax) : static_cast<int32_t>(ax));
    r->y = static_cast<int16_t>(y < 0 ? -static_cast<int32_t>(ay) : static_cast<int32_t>(ay));
}

// Sets r to the unit vector from point b of zp2 to point a of zp1. Both indices must already be in
// range, as nothing is checked here.
void Ins_SxVTL(TT_ExecContext exc, uint32_t b, uint32_t a, uint8_t opcode, TT_UnitVector* r) {
    const GH_Vector& p1 = exc->zp1.cur[a];
    const GH_Vector& p2 = exc->zp2.cur[b];
    int32_t A = gh_wrap_sub(p1.x, p2.x), B = gh_wrap_sub(p1.y, p2.y);
    if (A == 0 && B == 0) {
        // Coincident points have no direction, so the x axis is used, and clearing the opcode
        // keeps it from being rotated.
        A = 0x4000;
        opcode = 0;
    }
    // An odd opcode asks for the perpendicular, a quarter turn counter-clockwise: (3, 4) becomes
    // (-4, 3).
    if (opcode & 1) {
        const int32_t c = B;
        B = A;
        A = wrap_neg(c);
    }
    Normalize(A, B, r);
}

void Compute_Funcs(TT_ExecContext exc) {
    const TT_UnitVector fv = exc->GS.free_vector, pv = exc->GS.proj_vector,
                        dv = exc->GS.dual_vector;
    // With the freedom vector on an axis, the dot product is just that component of the projection
    // vector, exact and without a multiplication.
    if (fv.x == 0x4000)
        exc->f_dot_p = pv.x;
    else if (fv.y == 0x4000)
        exc->f_dot_p = pv.y;
    else
        exc->f_dot_p = static_cast<int32_t>((int64_t{pv.x} * fv.x + int64_t{pv.y} * fv.y) >> 14);

    // 0x4000 is 1.0 in 2.14. Vectors pointing along a negative axis take the general routine,
    // which handles the sign.
    exc->func_project = pv.x == 0x4000 ? Project_x : pv.y == 0x4000 ? Project_y : Project;
    exc->func_dualproj = dv.x == 0x4000 ? Project_x : dv.y == 0x4000 ? Project_y : Dual_Project;

    exc->func_move = Direct_Move;
    exc->func_move_orig = Direct_Move_Orig;
    // The axis moves add the distance unscaled, which is right only when the freedom vector lies
    // on the axis and the dot product is exactly 1.0.
    if (exc->f_dot_p == 0x4000) {
        if (fv.x == 0x4000) {
            exc->func_move = Direct_Move_X;
            exc->func_move_orig = Direct_Move_Orig_X;
        } else if (fv.y == 0x4000) {
            exc->func_move = Direct_Move_Y;
            exc->func_move_orig = Direct_Move_Orig_Y;
        }
    }
    // Nearly perpendicular vectors would make moves explode.
    if (std::abs(exc->f_dot_p) < 0x400) exc->f_dot_p = 0x4000;
    // Zero marks the ratio as unknown; Current_Ratio recomputes it for the new projection vector
    // on its next call.
    exc->tt_metrics.ratio = 0;
}

// ---------------------------------------------------------------------------------------------
// Rounding. Sums wrap at 32 bits: distances and compensations come from the program.

namespace {

inline int32_t add3(int32_t a, int32_t b, int32_t c) {
    return gh_wrap_add(gh_wrap_add(a, b), c);
}

// Rounding to a grid (kMask) after adding kAdd: a distance's magnitude plus the compensation is
// rounded and the sign restored; a result of the other sign (or a non-positive sum for a
// non-zero distance) becomes 0.
template <int32_t kAdd, int32_t kMask>
inline GH_F26Dot6 round_grid(GH_F26Dot6 d, GH_F26Dot6 c) {
    if (d >= 0) {
        const int32_t v = add3(d, c, kAdd);
        return (d != 0 && v > 0) ? (v & kMask) : 0;
    }
    // With kAdd 32 and kMask ~63, -40 gives 72 & ~63 = 64, hence -64. A compensation of -100 on
    // -20 would give +64, which the next line turns into 0.
    const int32_t v = wrap_neg(add3(c, wrap_neg(d), kAdd) & kMask);
    return v > 0 ? 0 : v;
}

}  // namespace

// Applies the compensation without a grid. A result that changes sign becomes 0, but a zero
// distance returns the compensation itself, unlike round_grid.
GH_F26Dot6 Round_None(TT_ExecContext, GH_F26Dot6 d, GH_F26Dot6 c) {
    if (d >= 0) {
        const int32_t v = gh_wrap_add(d, c);
        return (d != 0 && v < 0) ? 0 : v;
    }
    const int32_t v = gh_wrap_sub(d, c);
    return v > 0 ? 0 : v;
}

// Nearest whole pixel in 26.6 units, where 64 is one pixel; halves go away from zero, so 32 gives
// 64 and -32 gives -64.
GH_F26Dot6 Round_To_Grid(TT_ExecContext, GH_F26Dot6 d, GH_F26Dot6 c) {
    return round_grid<32, ~63>(d, c);
}

// Rounds the magnitude down, so toward zero: 100 gives 64 and -100 gives -64.
GH_F26Dot6 Round_Down_To_Grid(TT_ExecContext, GH_F26Dot6 d, GH_F26Dot6 c) {
    return round_grid<0, ~63>(d, c);
}

// Rounds the magnitude up, so away from zero: 65 gives 128 and -1 gives -64.
GH_F26Dot6 Round_Up_To_Grid(TT_ExecContext, GH_F26Dot6 d, GH_F26Dot6 c) {
    return round_grid<63, ~63>(d, c);
}

// Nearest multiple of half a pixel: 20 + 16 = 36, masked to 32.
GH_F26Dot6 Round_To_Double_Grid(TT_ExecContext, GH_F26Dot6 d, GH_F26Dot6 c) {
    return round_grid<16, ~31>(d, c);
}

GH_F26Dot6 Round_To_Half_Grid(TT_ExecContext, GH_F26Dot6 d, GH_F26Dot6 c) {
    if (d >= 0) {
        // Floors to a pixel and then adds half of one: 70 gives 64 + 32 = 96. A zero distance
        // without compensation gives 32, not 0.
        const int32_t v = gh_wrap_add(gh_wrap_add(d, c) & ~63, 32);
        return (d != 0 && v < 0) ? 0 : v;
    }
    const int32_t v = wrap_neg(gh_wrap_add(gh_wrap_sub(c, d) & ~63, 32));
    return v > 0 ? 0 : v;
}

GH_F26Dot6 Round_Super(TT_ExecContext exc, GH_F26Dot6 d, GH_F26Dot6 c) {
    // The negated period serves as a bit mask, which works only if the period is a power of two;
    // Round_Super_45 covers other periods.
    const int32_t phase = exc->phase, threshold = exc->threshold, mask = wrap_neg(exc->period);
    if (d >= 0) {
        // With period 64, phase 16 and threshold 32, a distance of 100 gives 116 & ~63 = 64, and
        // adding the phase back makes 80. The clamp comes before the phase is added, so a clamped
        // distance ends at the phase rather than at 0.
        int32_t v = add3(gh_wrap_sub(d, phase), threshold, c) & mask;
        if (d != 0 && v < 0) v = 0;
        return gh_wrap_add(v, phase);
    }
    int32_t v = wrap_neg(add3(gh_wrap_sub(threshold, phase), wrap_neg(d), c) & mask);
    if (v > 0) v = 0;
    return gh_wrap_sub(v, phase);
}

GH_F26Dot6 Round_Super_45(TT_ExecContext exc, GH_F26Dot6 d, GH_F26Dot6 c) {
    const int32_t phase = exc->phase, threshold = exc->threshold, period = exc->period;
    if (d >= 0) {
        // Division and multiplication replace the mask, so the period must not be 0. With period
        // 45, phase 0 and threshold 22, a distance of 50 gives 72 / 45 = 1, hence 45.
        int32_t v = gh_wrap_mul(add3(gh_wrap_sub(d, phase), threshold, c) / period, period);
        if (d != 0 && v < 0) v = 0;
        return gh_wrap_add(v, phase);
    }
    int32_t v =
        wrap_neg(gh_wrap_mul(add3(gh_wrap_sub(threshold, phase), wrap_neg(d), c) / period, period));
    if (v > 0) v = 0;
    return gh_wrap_sub(v, phase);
}

void Compute_Round(TT_ExecContext exc, int32_t round_state) {
    static constexpr TT_Round_Func kRound[8] = {
        Round_To_Half_Grid, Round_To_Grid, Round_To_Double_Grid, Round_Down_To_Grid,
        Round_Up_To_Grid,   Round_None,    Round_Super,          Round_Super_45,
    };
    // The state is the index into the table, so the table's order is part of the contract. Other
    // values leave the current rounding in place.
    if (round_state >= 0 && round_state < 8) exc->func_round = kRound[round_state];
}

// Unpacks the selector: the top two bits choose the period, the next two the phase and the low
// four the threshold. With grid_period 0x4000, selector 0x48 gives period 64, phase 0 and
// threshold 32, which is ordinary rounding to the grid.
void SetSuperRound(TT_ExecContext exc, int32_t grid_period, int32_t selector) {
    int32_t period = grid_period;
    switch (selector & 0xC0) {
        case 0x00:
            period = grid_period / 2;
            break;
        case 0x80:
            period = grid_period * 2;
            break;
        default:
            break;  // 0x40 and 0xC0: one period
    }
    int32_t phase = 0;
    switch (selector & 0x30) {
        case 0x10:
            phase = period / 4;
            break;
        case 0x20:
            phase = period / 2;
            break;
        case 0x30:
            phase = period * 3 / 4;
            break;
        default:
            break;
    }
    // A low nibble of 0 means the largest value below the period, which rounds up; 1 to 3 give
    // negative thresholds.
    const int32_t threshold =
        (selector & 0x0F) == 0 ? period - 1 : ((selector & 0x0F) - 4) * period / 8;
    // Scaling down to 26.6 comes last, so that phase and threshold are derived from the
    // full-precision period.
    exc->period = period / 256;
    exc->phase = phase / 256;
    exc->threshold = threshold / 256;
}

// ---------------------------------------------------------------------------------------------
// Projections and moves

GH_F26Dot6 Project(TT_ExecContext exc, GH_Pos dx, GH_Pos dy) {
    return TT_DotFix14(dx, dy, exc->GS.proj_vector.x, exc->GS.proj_vector.y);
}

GH_F26Dot6 Dual_Project(TT_ExecContext exc, GH_Pos dx, GH_Pos dy) {
    return TT_DotFix14(dx, dy, exc->GS.dual_vector.x, exc->GS.dual_vector.y);
}

// Stands in for the dot product when the vector is exactly the x axis, so dx passes through
// without rounding.
GH_F26Dot6 Project_x(TT_ExecContext, GH_Pos dx, GH_Pos) {
    return dx;
}

GH_F26Dot6 Project_y(TT_ExecContext, GH_Pos, GH_Pos dy) {
    return dy;
}

namespace {

constexpr uint8_t kTouchX = 0x08, kTouchY = 0x10;

}  // namespace

// Moves the point along the freedom vector until its projection has changed by distance. With
// freedom along x and the projection vector at 45 degrees, f_dot_p is 0x2D41, so a distance of 64
// moves x by about 90.5. An axis the freedom vector does not touch is neither moved nor tagged.
void Direct_Move(TT_ExecContext exc, TT_GlyphZone* zone, uint16_t point, GH_F26Dot6 distance) {
    const TT_UnitVector fv = exc->GS.free_vector;
    if (fv.x != 0) {
        zone->cur[point].x =
            gh_wrap_add(zone->cur[point].x, GH_MulDiv(distance, fv.x, exc->f_dot_p));
        zone->tags[point] |= kTouchX;
    }
    if (fv.y != 0) {
        zone->cur[point].y =
            gh_wrap_add(zone->cur[point].y, GH_MulDiv(distance, fv.y, exc->f_dot_p));
        zone->tags[point] |= kTouchY;
    }
}

// The same move on the original outline; touch tags are left alone because they record moves of
// the current points.
void Direct_Move_Orig(TT_ExecContext exc, TT_GlyphZone* zone, uint16_t point, GH_F26Dot6 distance) {
    const TT_UnitVector fv = exc->GS.free_vector;
    if (fv.x != 0)
        zone->org[point].x =
            gh_wrap_add(zone->org[point].x, GH_MulDiv(distance, fv.x, exc->f_dot_p));
    if (fv.y != 0)
        zone->org[point].y =
            gh_wrap_add(zone->org[point].y, GH_MulDiv(distance, fv.y, exc->f_dot_p));
}

void Direct_Move_X(TT_ExecContext, TT_GlyphZone* zone, uint16_t point, GH_F26Dot6 distance) {
    zone->cur[point].x = gh_wrap_add(zone->cur[point].x, distance);
    zone->tags[point] |= kTouchX;
}

void Direct_Move_Y(TT_ExecContext, TT_GlyphZone* zone, uint16_t point, GH_F26Dot6 distance) {
    zone->cur[point].y = gh_wrap_add(zone->cur[point].y, distance);
    zone->tags[point] |= kTouchY;
}

void Direct_Move_Orig_X(TT_ExecContext, TT_GlyphZone* zone, uint16_t point, GH_F26Dot6 distance) {
    zone->org[point].x = gh_wrap_add(zone->org[point].x, distance);
}

void Direct_Move_Orig_Y(TT_ExecContext, TT_GlyphZone* zone, uint16_t point, GH_F26Dot6 distance) {
    zone->org[point].y = gh_wrap_add(zone->org[point].y, distance);
}

// Adds a displacement already split into x and y, so no division by f_dot_p follows. Components
// the freedom vector excludes are dropped, and touch false moves the point without tagging it.
void Move_Zp2_Point(TT_ExecContext exc, uint16_t point, GH_F26Dot6 dx, GH_F26Dot6 dy, bool touch) {
    TT_GlyphZone* zone = &exc->zp2;
    if (exc->GS.free_vector.x != 0) {
        zone->cur[point].x = gh_wrap_add(zone->cur[point].x, dx);
        if (touch) zone->tags[point] |= kTouchX;
    }
    if (exc->GS.free_vector.y != 0) {
        zone->cur[point].y = gh_wrap_add(zone->cur[point].y, dy);
        if (touch) zone->tags[point] |= kTouchY;
    }
}

// Finds how far a reference point has moved from its original place, as x and y parts along the
// freedom vector. An odd opcode uses rp1 in zp0, an even one rp2 in zp1.
bool Compute_Point_Displacement(TT_ExecContext exc, GH_F26Dot6* x, GH_F26Dot6* y,
                                TT_GlyphZone* zone, uint16_t* refp) {
    const bool odd = exc->opcode & 1;
    const TT_GlyphZone& z = odd ? exc->zp0 : exc->zp1;
    const uint16_t p = odd ? exc->GS.rp1 : exc->GS.rp2;
    // On failure x, y and zone stay unset, so the caller must test the result; an error is
    // recorded only in pedantic mode.
    if (p >= z.n_points) {
        if (exc->pedantic_hinting) exc->error = GH_Err_Invalid_Reference;
        *refp = 0;
        return false;
    }
    *zone = z;
    *refp = p;
    const GH_F26Dot6 d = exc->func_project(exc, gh_wrap_sub(z.cur[p].x, z.org[p].x),
                                           gh_wrap_sub(z.cur[p].y, z.org[p].y));
    *x = GH_MulDiv(d, exc->GS.free_vector.x, exc->f_dot_p);
    *y = GH_MulDiv(d, exc->GS.free_vector.y, exc->f_dot_p);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Control value table and ppem

GH_Fixed Current_Ratio(TT_ExecContext exc) {
    TT_Size_Metrics& m = exc->tt_metrics;
    if (m.ratio == 0) {
        const TT_UnitVector pv = exc->GS.proj_vector;
        if (pv.y == 0) {
            m.ratio = m.x_ratio;
        } else if (pv.x == 0) {
            m.ratio = m.y_ratio;
        } else {
            // For a slanted projection the ratio is the length of the vector after scaling each
            // axis: ratios 1.0 and 0.5 at 45 degrees give sqrt(0.5 + 0.125), about 0.79.
            GH_Vector v = {TT_MulFix14(m.x_ratio, pv.x), TT_MulFix14(m.y_ratio, pv.y)};
            m.ratio = GH_Vector_Length(&v);
        }
    }
    return m.ratio;
}

int32_t Current_Ppem(TT_ExecContext exc) {
    return GH_MulFix(exc->tt_metrics.ppem, Current_Ratio(exc));
}

// The index is used unchecked, here and in the other control-value routines, so callers must
// range-check it first.
GH_F26Dot6 Read_CVT(TT_ExecContext exc, uint32_t index) {
    return exc->cvt[index];
}

void Write_CVT(TT_ExecContext exc, uint32_t index, GH_F26Dot6 value) {
    exc->cvt[index] = value;
}

void Move_CVT(TT_ExecContext exc, uint32_t index, GH_F26Dot6 value) {
    exc->cvt[index] = gh_wrap_add(exc->cvt[index], value);
}

GH_F26Dot6 Read_CVT_Stretched(TT_ExecContext exc, uint32_t index) {
    return GH_MulFix(exc->cvt[index], Current_Ratio(exc));
}

// Divides by the ratio that Read_CVT_Stretched multiplies by, so a value reads back the same, up
// to rounding, under the same projection vector.
void Write_CVT_Stretched(TT_ExecContext exc, uint32_t index, GH_F26Dot6 value) {
    exc->cvt[index] = GH_DivFix(value, Current_Ratio(exc));
}

void Move_CVT_Stretched(TT_ExecContext exc, uint32_t index, GH_F26Dot6 value) {
    exc->cvt[index] = gh_wrap_add(exc->cvt[index], GH_DivFix(value, Current_Ratio(exc)));
}

// Equal ppem on both axes needs no direction-dependent scaling, so the plain routines skip the
// ratio. Must run again when either ppem changes.
void Compute_CVT_Funcs(TT_ExecContext exc) {
    const bool square = exc->metrics.x_ppem == exc->metrics.y_ppem;
    exc->func_read_cvt = square ? Read_CVT : Read_CVT_Stretched;
    exc->func_write_cvt = square ? Write_CVT : Write_CVT_Stretched;
    exc->func_move_cvt = square ? Move_CVT : Move_CVT_Stretched;
}
