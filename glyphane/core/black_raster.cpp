// Monochrome rasterizer: turns every contour into profiles (monotone runs holding one crossing
// per scanline) in the library's raster pool, then sweeps the scanlines, filling between paired
// profiles, with drop-out control in both directions. A pool overflow halves the band.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/black_raster.h"
#include "core/ghobjs.h"
#include "core/smooth.h"

namespace {

// Positions in 1/precision pixel. 26.6 inputs shifted by 6 need 38 bits, so positions and
// their products are 64-bit; only the stored crossings are 32-bit (clamped, see store_x).
using Pos = int64_t;

// A profile record: eight 32-bit words of pool, followed directly by its crossings. Links and
// cursors are word offsets from the pool start.
struct black_profile {
    int32_t x;        // crossing of the current scanline during the sweep
    uint32_t link;    // next profile of whichever list holds it
    uint32_t cursor;  // offset of the next crossing to read
    int32_t flags;    // bits 0-2 drop-out mode, kFlowUp, kOvershootTop, kOvershootBottom
    int32_t height;   // crossings held (left to read, during the sweep)
    int32_t start;    // first scanline; after finishing, the lowest one
    int32_t wait;     // scanlines before activation; during a scanline, the drop-out mark
    uint32_t next;    // next profile of the same contour
};
// Records are laid over a pool of 32-bit words, so their size must be a whole number of words.
// kProfileWords and all offset arithmetic depend on it.
static_assert(sizeof(black_profile) == 32);
constexpr uint32_t kProfileWords = sizeof(black_profile) / 4;
// Offset 0 is the first profile in the pool and cannot mean "none", so a value with all bits set
// ends the lists.
constexpr uint32_t kNoProfile = 0xFFFFFFFF;

// These flags start above bits 0 to 2, which carry the drop-out mode, so that both share one word.
constexpr int kFlowUp = 0x08;
constexpr int kOvershootTop = 0x10;
constexpr int kOvershootBottom = 0x20;

enum State { kStateNone = 0, kAscending = 1, kDescending = 2 };

constexpr int kErrOverflow = GH_Err_Raster_Overflow;
// Crossings far outside any bitmap keep their order but not their value.
constexpr Pos kMaxStored = Pos{1} << 30;

struct ArcPoint {
    Pos x, y;
};
// Pieces share their end points, so 97 points hold 32 cubic pieces or 48 conic ones.
constexpr int kArcPoints = 32 * 3 + 1;
constexpr int kMaxBands = 16;
// Halving stops once the stack index reaches 7, so no more than 8 of the 16 band entries come into
// use.
constexpr int kMaxBandDepth = 7;

struct Band {
    int32_t y_min, y_max;  // whole rows; 32-bit so that 0xFFFF rows fit
};

struct black_worker;
using SweepInitFn = void (*)(black_worker* w, int32_t min_y, int32_t max_y);
using SweepSpanFn = void (*)(black_worker* w, int32_t y, Pos x1, Pos x2);
using SweepDropFn = void (*)(black_worker* w, int32_t y, Pos x1, Pos x2, const black_profile* left,
                             const black_profile* right);
using SweepStepFn = void (*)(black_worker* w);

// Working state of one render call; it lives at the start of the raster pool.
struct black_worker {
    int precision_bits;
    // precision is one pixel in working units and half is half of that. Arc pieces lower than step
    // are treated as straight, and jitter is the excess over one pixel that a span may have and
    // still count as one pixel wide.
    Pos precision, half, step, jitter;
    int scale_shift;

    // Profiles and crossings grow upwards from word 0, the turn list grows downwards from
    // size_buff, and max_buff is the border between them. Reaching it is an overflow.
    int32_t* pool;       // the render buffer as 32-bit words
    uint32_t size_buff;  // words in the pool; the turn list ends here
    uint32_t max_buff;   // limit of profiles and crossings
    uint32_t top;        // write cursor
    int error;
    uint32_t num_turns;
    int arc;  // index of the current arc's end point in arcs

    int32_t bit_width;  // pixels along the sweep's crossings
    int32_t bit_rows;   // scanlines of the target
    Pos last_x, last_y;
    Pos min_y, max_y;  // band limits in precision units
    uint32_t num_profiles;
    bool fresh;  // the current profile's start is still to be recorded
    bool joint;  // the last segment ended exactly on a scanline
    uint32_t cur_profile;
    uint32_t contour_first;
    uint32_t contour_last;  // last finished profile of the contour
    State state;

    GH_Bitmap target;
    GH_Outline outline;
    ptrdiff_t trace_offset, trace_step;
    SweepInitFn proc_init;
    SweepSpanFn proc_span;
    SweepDropFn proc_drop;
    SweepStepFn proc_step;
    // The first is the default for the outline; the second is the mode now in force, which the
    // first tag of a contour can replace.
    int outline_dropout_mode;
    int dropout_mode;
    bool second_pass;

    ArcPoint arcs[kArcPoints];
    Band bands[kMaxBands];
    int band_top;
};
// gh_black_reset builds the worker inside the pool and later lets go of it without a destructor
// call, so the type may not need one.
static_assert(std::is_trivially_destructible_v<black_worker>);
static_assert(std::is_trivially_copyable_v<black_worker>);

struct black_raster {
    // This is the part of the pool behind the worker. Null means that no usable pool has been set,
    // which gh_black_render reports as an error.
    uint8_t* buffer;
    size_t buffer_size;
    GH_Memory memory;
    black_worker* worker;
};

black_raster* as_black(GH_Raster raster) {
    return reinterpret_cast<black_raster*>(raster);
}

// ---------------------------------------------------------------------------------------------
// Fixed point

inline Pos floor_p(const black_worker* w, Pos v) {
    // The mask rounds towards minus infinity for negative values too: with precision 64, 100 gives
    // 64 and -1 gives -64.
    return v & -w->precision;
}
// A multiple of the precision stays as it is: 100 gives 128, and so does 128.
inline Pos ceiling_p(const black_worker* w, Pos v) {
    return (v + w->precision - 1) & -w->precision;
}
inline Pos trunc_p(const black_worker* w, Pos v) {
    return v >> w->precision_bits;
}
inline Pos frac_p(const black_worker* w, Pos v) {
    return v & (w->precision - 1);
}
// Tells whether a high turn reaches at least half a pixel above the scanline below it: with
// precision 64, y = 100 lies 36 above 64 and counts. bottom_overshoot is the mirror image for low
// turns; sweep_drop sees both as profile flags.
inline bool top_overshoot(const black_worker* w, Pos y) {
    return frac_p(w, y) >= w->half;
}
inline bool bottom_overshoot(const black_worker* w, Pos y) {
    return ceiling_p(w, y) - y >= w->half;
}

// a*b/c on magnitudes with the sign of the result, rounded or truncated; c > 0. 128-bit
// products: a and b reach 2^39 at high precision.
inline Pos mul_div(Pos a, Pos b, Pos c, bool round) {
    const bool neg = (a < 0) != (b < 0);
    const uint64_t ua = static_cast<uint64_t>(a < 0 ? -a : a);
    const uint64_t ub = static_cast<uint64_t>(b < 0 ? -b : b);
    // Two factors below 2^31 give a product below 2^62, so 64 bits are enough and the 128-bit
    // division is not needed.
    if (ua <= 0x7FFFFFFF && ub <= 0x7FFFFFFF) {
        const auto uc = static_cast<uint64_t>(c);
        // Rounding the magnitude sends halves away from zero: -7 * 1 / 2 gives -4 when rounded and
        // -3 when truncated.
        const auto q = static_cast<Pos>((ua * ub + (round ? uc / 2 : 0)) / uc);
        return neg ? -q : q;
    }
    const unsigned __int128 p = static_cast<unsigned __int128>(a < 0 ? -a : a) *
                                static_cast<unsigned __int128>(b < 0 ? -b : b);
    const auto uc = static_cast<unsigned __int128>(c);
    const auto q = static_cast<Pos>((p + (round ? uc / 2 : 0)) / uc);
    return neg ? -q : q;
}

inline black_profile* profile_at(const black_worker* w, uint32_t offset) {
    return reinterpret_cast<black_profile*>(w->pool + offset);
}

// Appends one crossing without testing the limit; the callers keep top within the pool.
inline void store_x(black_worker* w, Pos x) {
    w->pool[w->top++] = static_cast<int32_t>(std::clamp(x, -kMaxStored, kMaxStored));
}

// Records the error and returns false, so callers can leave in one statement. Render_Single_Pass
// reads the code to tell an overflow from a broken outline.
inline bool fail(black_worker* w, int error) {
    w->error = error;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Profiles

bool New_Profile(black_worker* w, State state, bool overshoot) {
    // Only the first profile of a band takes a new record here. Later ones use the record that
    // End_Profile has left open, also when the run before them crossed no scanline.
    if (w->cur_profile == kNoProfile) {
        w->cur_profile = w->top;
        w->top += kProfileWords;
    }
    if (w->top >= w->max_buff) return fail(w, kErrOverflow);
    black_profile* p = profile_at(w, w->cur_profile);
    p->flags = w->dropout_mode;
    if (state == kAscending) {
        p->flags |= kFlowUp;
        // An ascending run starts at its bottom and a descending one at its top, so the start
        // decides which flag is set. End_Profile sets the flag for the other end.
        if (overshoot) p->flags |= kOvershootBottom;
    } else if (state == kDescending) {
        if (overshoot) p->flags |= kOvershootTop;
    } else {
        return fail(w, GH_Err_Invalid_Outline);
    }
    p->start = 0;
    p->height = 0;
    // The crossings follow the record directly, and End_Profile takes the distance from here to
    // top as the height.
    p->cursor = w->top;
    p->link = kNoProfile;
    p->next = kNoProfile;
    if (w->contour_first == kNoProfile) w->contour_first = w->cur_profile;
    w->state = state;
    w->fresh = true;
    w->joint = false;
    return true;
}

// Closes the current run. If it has crossings, the next record is opened right behind them and
// linked as next. If it has none, its record stays open and is overwritten by the following run,
// so empty profiles never reach the sweep.
bool End_Profile(black_worker* w, bool overshoot) {
    black_profile* p = profile_at(w, w->cur_profile);
    const int64_t h = int64_t{w->top} - int64_t{p->cursor};
    if (h < 0) return fail(w, GH_Err_Raster_Negative_Height);
    if (h > 0) {
        p->height = static_cast<int32_t>(h);
        if (overshoot) p->flags |= (p->flags & kFlowUp) ? kOvershootTop : kOvershootBottom;
        w->contour_last = w->cur_profile;
        w->cur_profile = w->top;
        w->top += kProfileWords;
        black_profile* n = profile_at(w, w->cur_profile);
        n->height = 0;
        n->cursor = w->top;
        p->next = w->cur_profile;
        ++w->num_profiles;
    }
    if (w->top >= w->max_buff) return fail(w, kErrOverflow);
    w->joint = false;
    return true;
}

// The turn list: distinct scanlines, ascending, in the words just below size_buff.
bool Insert_Y_Turn(black_worker* w, int32_t y) {
    // Inserting 7 into 2, 5, 9 searches down to the 5, moves 2 and 5 one word lower and writes 7
    // into the gap, which gives 2, 5, 7, 9. A scanline already in the list changes nothing.
    int32_t* const base = w->pool + (w->size_buff - w->num_turns);
    int64_t i = int64_t{w->num_turns} - 1;
    while (i >= 0 && y < base[i]) --i;
    if (i >= 0 && base[i] == y) return true;
    // A new turn takes one word from the profiles' side. Running into them is an overflow and
    // leads to a smaller band.
    if (--w->max_buff <= w->top) return fail(w, kErrOverflow);
    std::memmove(base - 1, base, static_cast<size_t>(i + 1) * 4);
    base[i] = y;
    ++w->num_turns;
    return true;
}

// Stores the crossings of an ascending line with the scanlines of [miny, maxy].
bool Line_Up(black_worker* w, Pos x1, Pos y1, Pos x2, Pos y2, Pos miny, Pos maxy) {
    const Pos dy = y2 - y1;
    // Horizontal lines and lines outside the band store nothing, which is a success.
    if (dy <= 0 || y2 < miny || y1 > maxy) return true;
    const Pos dx = x2 - x1;
    const Pos prec = w->precision;
    Pos e1, f1, e2, f2;
    // A line coming from below the band is cut at miny, and that scanline then counts as hit
    // exactly.
    if (y1 < miny) {
        x1 += mul_div(dx, miny - y1, dy, true);
        e1 = trunc_p(w, miny);
        f1 = 0;
    } else {
        e1 = trunc_p(w, y1);
        f1 = frac_p(w, y1);
    }
    if (y2 > maxy) {
        e2 = trunc_p(w, maxy);
        f2 = 0;
    } else {
        e2 = trunc_p(w, y2);
        f2 = frac_p(w, y2);
    }
    // A start between two scanlines moves up to the next one. If the line ends before it, nothing
    // is crossed and the profile stays as it was.
    if (f1 > 0) {
        if (e1 == e2) return true;
        x1 += mul_div(dx, prec - f1, dy, true);
        e1 += 1;
    } else if (w->joint) {
        // The segment before ended on this scanline and has stored it, so that entry is taken back
        // and written again below. With precision 64, a line from y 32 to 128 stores scanlines 1
        // and 2; the next, from 128 to 200, stores 2 and 3, and each ends up with one entry.
        --w->top;
    }
    w->joint = f2 == 0;
    // Crossings carry no y of their own; their scanline follows from the start and their place in
    // the run. So the start is fixed once, and later segments have to continue without a gap.
    if (w->fresh) {
        profile_at(w, w->cur_profile)->start = static_cast<int32_t>(e1);
        w->fresh = false;
    }
    const Pos size = e2 - e1 + 1;
    // The room for the whole run is tested at once, so the loop can store without further checks.
    if (int64_t{w->top} + size >= int64_t{w->max_buff}) return fail(w, kErrOverflow);

    // x1 advances by precision * dx / dy per scanline, the remainder carried exactly.
    Pos ix, rx, inc;
    if (dx > 0) {
        ix = mul_div(prec, dx, dy, false);
        rx = (prec * dx) % dy;
        inc = 1;
    } else {
        ix = -mul_div(prec, -dx, dy, false);
        rx = (prec * -dx) % dy;
        inc = -1;
    }
    // acc starts at -dy and gets back to 0 when the remainders add up to one whole unit. With
    // precision 64, dx 10 and dy 192, ix is 3 and rx is 64, so the steps are 3, 3 and 4: ten units
    // over three scanlines.
    Pos acc = -dy;
    for (Pos n = 0; n < size; ++n) {
        store_x(w, x1);
        x1 += ix;
        acc += rx;
        if (acc >= 0) {
            acc -= dy;
            x1 += inc;
        }
    }
    return true;
}

// Adds a straight line from the last point. A change of vertical direction ends the running
// profile and starts another; a horizontal line keeps the state and only moves the last point.
bool Line_To(black_worker* w, Pos x, Pos y) {
    switch (w->state) {
        case kStateNone:
            if (y > w->last_y) {
                if (!New_Profile(w, kAscending, bottom_overshoot(w, w->last_y))) return false;
            } else if (y < w->last_y) {
                if (!New_Profile(w, kDescending, top_overshoot(w, w->last_y))) return false;
            }
            break;
        case kAscending:
            if (y < w->last_y) {
                // The turning point is the top of both the old run and the new one, so one
                // overshoot result serves for both.
                const bool o = top_overshoot(w, w->last_y);
                if (!End_Profile(w, o) || !New_Profile(w, kDescending, o)) return false;
            }
            break;
        case kDescending:
            if (y > w->last_y) {
                const bool o = bottom_overshoot(w, w->last_y);
                if (!End_Profile(w, o) || !New_Profile(w, kAscending, o)) return false;
            }
            break;
    }
    if (w->state == kAscending) {
        if (!Line_Up(w, w->last_x, w->last_y, x, y, w->min_y, w->max_y)) return false;
    } else if (w->state == kDescending) {
        // A descending line goes through Line_Up with y negated and the band limits negated and
        // swapped, so its crossings are stored from top to bottom. If this call records the start,
        // it is negated too and has to be turned back into the real top scanline.
        const bool was_fresh = w->fresh;
        if (!Line_Up(w, w->last_x, -w->last_y, x, -y, -w->max_y, -w->min_y)) return false;
        if (was_fresh && !w->fresh) {
            black_profile* p = profile_at(w, w->cur_profile);
            p->start = -p->start;
        }
    }
    w->last_x = x;
    w->last_y = y;
    return true;
}

// Halves the arc at base[0..2] into base[0..4]; base[0] (the end) stays.
void Split_Conic(ArcPoint* base) {
    // Arcs are kept end first. After the split, base[2..4] is the half that comes first along the
    // curve and base[0..2] the later one, so raising the stack index by 2 takes the pieces in
    // drawing order.
    base[4] = base[2];
    Pos a = base[1].x;
    base[3].x = (base[2].x + a) / 2;
    base[1].x = (base[0].x + a) / 2;
    base[2].x = (base[1].x + base[3].x) / 2;
    a = base[1].y;
    base[3].y = (base[2].y + a) / 2;
    base[1].y = (base[0].y + a) / 2;
    base[2].y = (base[1].y + base[3].y) / 2;
}

// Averages with halves rounded up, for negative values too: 3 and 4 give 4, -3 and -4 give -3.
inline Pos mid_up(Pos a, Pos b) {
    return (a + b + 1) >> 1;
}

// Halves the arc at base[0..3] into base[0..6]; base[0] (the end) stays.
void Split_Cubic(ArcPoint* base) {
    base[6] = base[3];
    // The midpoints are all worked out before the points are overwritten, since both halves depend
    // on the old control points.
    const Pos x01 = mid_up(base[0].x, base[1].x), x23 = mid_up(base[2].x, base[3].x);
    const Pos x12 = mid_up(base[1].x, base[2].x);
    const Pos y01 = mid_up(base[0].y, base[1].y), y23 = mid_up(base[2].y, base[3].y);
    const Pos y12 = mid_up(base[1].y, base[2].y);
    base[1] = {x01, y01};
    base[5] = {x23, y23};
    base[2] = {mid_up(x01, x12), mid_up(y01, y12)};
    base[4] = {mid_up(x12, x23), mid_up(y12, y23)};
    base[3] = {mid_up(base[2].x, base[4].x), mid_up(base[2].y, base[4].y)};
}

using SplitFn = void (*)(ArcPoint* base);

// Stores the crossings of the ascending arc on top of the arc stack (arcs[arc] its end,
// arcs[arc + degree] its start) and pops it.
bool Bezier_Up(black_worker* w, int degree, SplitFn split, Pos miny, Pos maxy) {
    const int start_arc = w->arc;
    ArcPoint* arc = w->arcs + start_arc;
    // An arc wholly outside the band is popped without storing anything.
    if (arc[0].y < miny || arc[degree].y > maxy) {
        w->arc -= degree;
        return true;
    }
    // e is the next scanline to store, and e2 the last one that the arc reaches inside the band.
    const Pos e2 = std::min(floor_p(w, arc[0].y), maxy);
    Pos e, e0;
    if (arc[degree].y < miny) {
        e = e0 = miny;
    } else {
        e = e0 = ceiling_p(w, arc[degree].y);
        if (frac_p(w, arc[degree].y) == 0) {
            // As in Line_Up, a crossing that the previous segment stored for this same point is
            // taken back first, so the scanline keeps a single entry.
            if (w->joint) {
                --w->top;
                w->joint = false;
            }
            store_x(w, arc[degree].x);
            e += w->precision;
        }
    }
    // The start is recorded even if this arc ends short of e0, because the next arc of the run
    // then meets that same scanline first.
    if (w->fresh) {
        profile_at(w, w->cur_profile)->start = static_cast<int32_t>(trunc_p(w, e0));
        w->fresh = false;
    }
    if (e2 >= e) {
        // One test covers all scanlines up to e2, before the subdivision begins to store them.
        if (int64_t{w->top} + trunc_p(w, e2 - e) + 1 >= int64_t{w->max_buff})
            return fail(w, kErrOverflow);
        int cur = start_arc;
        // The piece on top of the stack is the lowest one left. A piece that ends below e is
        // dropped, one that ends on e gives its end point, and one that goes past e is split or
        // interpolated.
        while (cur >= start_arc && e <= e2) {
            arc = w->arcs + cur;
            w->joint = false;
            const Pos y2 = arc[0].y;
            if (y2 > e) {
                const Pos y1 = arc[degree].y, dy = y2 - y1;
                // step is smaller than the precision, so a piece lower than step holds one
                // scanline at most and can be popped after a single crossing.
                if (dy >= w->step && cur + 2 * degree < kArcPoints) {
                    split(arc);
                    cur += degree;
                } else {
                    // Flat enough (or too deep to split further): interpolate on the chord.
                    const Pos dx = arc[0].x - arc[degree].x, t = e - y1;
                    const Pos off = dy < w->step
                                        ? dx * t / dy
                                        : static_cast<Pos>(static_cast<__int128>(dx) * t / dy);
                    store_x(w, arc[degree].x + off);
                    cur -= degree;
                    e += w->precision;
                }
            } else {
                if (y2 == e) {
                    // joint lasts only if the loop ends here. A further piece of the same arc
                    // clears it, and as e has moved on, that piece does not store this point
                    // again.
                    w->joint = true;
                    store_x(w, arc[0].x);
                    e += w->precision;
                }
                cur -= degree;
            }
        }
    }
    // The arc is popped as a whole, however deep the subdivision went.
    w->arc = start_arc - degree;
    return true;
}

// Mirrors the arc and the band at y = 0 so that Bezier_Up can do the work, as Line_To does for
// falling lines. A start recorded on the way is negated back to the top scanline.
bool Bezier_Down(black_worker* w, int degree, SplitFn split, Pos miny, Pos maxy) {
    ArcPoint* arc = w->arcs + w->arc;
    for (int i = 0; i <= degree; ++i) arc[i].y = -arc[i].y;
    const bool was_fresh = w->fresh;
    const bool ok = Bezier_Up(w, degree, split, -maxy, -miny);
    if (was_fresh && !w->fresh) {
        black_profile* p = profile_at(w, w->cur_profile);
        p->start = -p->start;
    }
    arc[0].y = -arc[0].y;  // the end point is the start of the arc below
    return ok;
}

// Starts a new profile when an arc leaves the current direction.
bool arc_state(black_worker* w, State state, Pos y1) {
    if (state == w->state) return true;
    // y1 is the turn between the two runs: a low point if the new arc climbs, a high point if it
    // falls. The one result closes the old profile and opens the new one.
    const bool o = state == kAscending ? bottom_overshoot(w, y1) : top_overshoot(w, y1);
    if (w->state != kStateNone && !End_Profile(w, o)) return false;
    return New_Profile(w, state, o);
}

// Splits the arc stack into monotone arcs and stores each; degree 2 or 3.
bool render_arcs(black_worker* w, int degree, SplitFn split) {
    while (w->arc >= 0) {
        ArcPoint* arc = w->arcs + w->arc;
        const Pos y1 = arc[degree].y, y3 = arc[0].y;
        const Pos lo = std::min(y1, y3), hi = std::max(y1, y3);
        Pos cmin = arc[1].y, cmax = arc[1].y;
        if (degree == 3) {
            cmin = std::min(cmin, arc[2].y);
            cmax = std::max(cmax, arc[2].y);
        }
        // A control point beyond the range of the end points means that the arc may turn. Start,
        // control and end heights of 0, 100, 0 are split into 0, 50, 50 and 50, 50, 0, and both
        // halves pass.
        if (cmin < lo || cmax > hi) {
            if (w->arc + 2 * degree < kArcPoints) {
                split(arc);
                w->arc += degree;
                continue;
            }
            // Out of stack (only hostile coordinates get here): treat the arc as monotone.
            for (int i = 1; i < degree; ++i) arc[i].y = std::clamp(arc[i].y, lo, hi);
        }
        // By now the control points lie within the end points' range, so equal ends mean a
        // horizontal arc that needs no crossings.
        if (y1 == y3) {
            w->arc -= degree;
            continue;
        }
        const State state = y1 < y3 ? kAscending : kDescending;
        if (!arc_state(w, state, y1)) return false;
        // Both functions pop the arc themselves, so the loop goes on with the one below it.
        const bool ok = state == kAscending ? Bezier_Up(w, degree, split, w->min_y, w->max_y)
                                            : Bezier_Down(w, degree, split, w->min_y, w->max_y);
        if (!ok) return false;
    }
    return true;
}

// Puts the end at index 0 and the start on top, the order that the split functions and render_arcs
// expect; Cubic_To does the same with two control points.
bool Conic_To(black_worker* w, ArcPoint control, ArcPoint to) {
    w->arcs[0] = to;
    w->arcs[1] = control;
    w->arcs[2] = {w->last_x, w->last_y};
    w->arc = 0;
    if (!render_arcs(w, 2, Split_Conic)) return false;
    w->last_x = to.x;
    w->last_y = to.y;
    return true;
}

bool Cubic_To(black_worker* w, ArcPoint c1, ArcPoint c2, ArcPoint to) {
    w->arcs[0] = to;
    w->arcs[1] = c2;
    w->arcs[2] = c1;
    w->arcs[3] = {w->last_x, w->last_y};
    w->arc = 0;
    if (!render_arcs(w, 3, Split_Cubic)) return false;
    w->last_x = to.x;
    w->last_y = to.y;
    return true;
}

// Converts a point to working units and moves it by half a pixel, so that pixel centres fall on
// whole multiples of the precision: 96, the centre of pixel 1 in 1/64 pixel, becomes 64, which is
// scanline 1. Flipped swaps the axes, so the same code can sweep columns.
inline ArcPoint scaled(const black_worker* w, int index, bool flipped) {
    const GH_Vector v = w->outline.points[index];
    const Pos x = Pos{v.x} * (Pos{1} << w->scale_shift) - w->half;
    const Pos y = Pos{v.y} * (Pos{1} << w->scale_shift) - w->half;
    return flipped ? ArcPoint{y, x} : ArcPoint{x, y};
}

inline ArcPoint midpoint(ArcPoint a, ArcPoint b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

// Walks the points first..last of one contour.
bool decompose_contour(black_worker* w, int first, int last, bool flipped) {
    const uint8_t* tags = w->outline.tags;
    ArcPoint v_start = scaled(w, first, flipped);
    const ArcPoint v_last = scaled(w, last, flipped);
    int tag = GH_CURVE_TAG(tags[first]);
    if (tag == GH_CURVE_TAG_CUBIC) return fail(w, GH_Err_Invalid_Outline);
    // Bit 2 of a contour's first tag says that its top three bits hold a drop-out mode; 0x85 gives
    // mode 4. The mode stays in force for the contours that follow until another one replaces it.
    if (tags[first] & 4) w->dropout_mode = tags[first] >> 5;

    int p = first, limit = last;
    if (tag == GH_CURVE_TAG_CONIC) {
        // A contour that begins with a control point needs another start: its last point, if that
        // is on the curve and then left out of the walk, or else the midpoint between first and
        // last. p steps back so that the loop reads the first point as a control point.
        if (GH_CURVE_TAG(tags[last]) == GH_CURVE_TAG_ON) {
            v_start = v_last;
            --limit;
        } else {
            v_start = midpoint(v_start, v_last);
        }
        --p;
    }
    w->last_x = v_start.x;
    w->last_y = v_start.y;

    while (p < limit) {
        ++p;
        tag = GH_CURVE_TAG(tags[p]);
        if (tag == GH_CURVE_TAG_ON) {
            const ArcPoint v = scaled(w, p, flipped);
            if (!Line_To(w, v.x, v.y)) return false;
        } else if (tag == GH_CURVE_TAG_CONIC) {
            ArcPoint control = scaled(w, p, flipped);
            for (;;) {
                // The contour ends on a control point, so this curve runs back to the start and no
                // closing line is needed.
                if (p >= limit) return Conic_To(w, control, v_start);
                ++p;
                const ArcPoint v = scaled(w, p, flipped);
                tag = GH_CURVE_TAG(tags[p]);
                if (tag == GH_CURVE_TAG_ON) {
                    if (!Conic_To(w, control, v)) return false;
                    break;
                }
                if (tag != GH_CURVE_TAG_CONIC) return fail(w, GH_Err_Invalid_Outline);
                // Two control points in a row imply a point on the curve halfway between them.
                if (!Conic_To(w, control, midpoint(control, v))) return false;
                control = v;
            }
        } else {
            // Cubic control points come in pairs, and the second must still belong to this
            // contour.
            if (p + 1 > limit || GH_CURVE_TAG(tags[p + 1]) != GH_CURVE_TAG_CUBIC)
                return fail(w, GH_Err_Invalid_Outline);
            const ArcPoint c1 = scaled(w, p, flipped), c2 = scaled(w, p + 1, flipped);
            p += 2;
            if (p > limit) return Cubic_To(w, c1, c2, v_start);
            if (!Cubic_To(w, c1, c2, scaled(w, p, flipped))) return false;
        }
    }
    return Line_To(w, v_start.x, v_start.y);
}

// Converts the outline into the band's profiles and turns.
bool convert_glyph(black_worker* w, bool flipped) {
    // Each band converts the whole outline again, clipped to its own limits, so the pool and the
    // turn list start empty.
    w->top = 0;
    w->error = 0;
    // The words of one record stay in reserve above max_buff, because End_Profile writes into the
    // next record before it tests the limit.
    w->max_buff = w->size_buff - kProfileWords;
    w->num_turns = 0;
    w->cur_profile = kNoProfile;
    w->num_profiles = 0;
    w->fresh = w->joint = false;
    w->dropout_mode = w->outline_dropout_mode;

    int first = 0;
    for (int n = 0; n < w->outline.n_contours; ++n) {
        const int last = w->outline.contours[n];
        // Contour ends must not run backwards or past the last point, since decompose_contour
        // indexes points and tags by them unchecked.
        if (last < first || last >= w->outline.n_points) return fail(w, GH_Err_Invalid_Outline);
        w->state = kStateNone;
        w->contour_first = kNoProfile;
        w->contour_last = kNoProfile;
        if (!decompose_contour(w, first, last, flipped)) return false;
        if (w->state != kStateNone) {
            const bool up = w->state == kAscending;
            // The closing point repeats the first profile's first crossing.
            if (frac_p(w, w->last_y) == 0 && w->last_y >= w->min_y && w->last_y <= w->max_y &&
                w->contour_first != kNoProfile &&
                ((profile_at(w, w->contour_first)->flags & kFlowUp) != 0) == up &&
                w->top > profile_at(w, w->cur_profile)->cursor)
                --w->top;
            // The contour's last run is still open and ends here. Its next link is then set to the
            // contour's first profile, which closes the ring that the stub tests in sweep_drop
            // rely on.
            if (!End_Profile(w, up ? top_overshoot(w, w->last_y) : bottom_overshoot(w, w->last_y)))
                return false;
            if (w->contour_last != kNoProfile && w->contour_first != kNoProfile)
                profile_at(w, w->contour_last)->next = w->contour_first;
        }
        first = last + 1;
    }

    // Filling needs two sides, so fewer than two profiles draw nothing. That is a success, and the
    // count of 0 makes the caller skip the sweep.
    if (w->num_profiles < 2) {
        w->num_profiles = 0;
        return true;
    }
    // Records lie one behind the other, each followed by its crossings, so the height gives the
    // offset of the next. This loop strings them on link for draw_sweep.
    uint32_t offset = 0;
    for (uint32_t i = 0; i < w->num_profiles; ++i) {
        black_profile* p = profile_at(w, offset);
        const uint32_t following = offset + kProfileWords + static_cast<uint32_t>(p->height);
        p->link = i + 1 < w->num_profiles ? following : kNoProfile;
        // A descending profile was stored from the top. Its start becomes the lowest scanline and
        // its cursor moves to the last crossing, to be read backwards: start 9 with height 4
        // becomes start 6 and a cursor 3 words further on.
        if (!(p->flags & kFlowUp)) {
            p->start = p->start - p->height + 1;
            p->cursor += static_cast<uint32_t>(p->height - 1);
        }
        // The set of active profiles can change only where one begins and on the first scanline
        // after one ends, so these two are the turns.
        if (!Insert_Y_Turn(w, p->start) || !Insert_Y_Turn(w, p->start + p->height)) return false;
        offset = following;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sweep

// Advances every profile of the list by one scanline, then restores the order by x.
void Sort(black_worker* w, uint32_t* list) {
    for (uint32_t o = *list; o != kNoProfile;) {
        black_profile* p = profile_at(w, o);
        // height counts the crossings still to be read. It is 0 on a profile's last scanline,
        // where remove_finished and the upper stub test look for it.
        if (p->height > 0) {
            p->x = w->pool[p->cursor];
            // Adding ~0u to an unsigned offset wraps round and steps back one word.
            p->cursor += (p->flags & kFlowUp) ? 1u : ~0u;
            --p->height;
        }
        o = p->link;
    }
    // Adjacent exchanges, restarting after each: the order rarely changes between scanlines.
    uint32_t* prev = list;
    while (*prev != kNoProfile) {
        black_profile* a = profile_at(w, *prev);
        if (a->link == kNoProfile) break;
        black_profile* b = profile_at(w, a->link);
        if (a->x > b->x) {
            const uint32_t ao = *prev, bo = a->link;
            a->link = b->link;
            b->link = ao;
            *prev = bo;
            prev = list;
        } else {
            prev = &a->link;
        }
    }
}

// A new profile still has x = 0 at this point; the Sort that follows reads its first crossing and
// moves it to its real place.
void insert_sorted(black_worker* w, uint32_t* list, uint32_t offset) {
    black_profile* p = profile_at(w, offset);
    uint32_t* prev = list;
    while (*prev != kNoProfile && profile_at(w, *prev)->x <= p->x)
        prev = &profile_at(w, *prev)->link;
    p->link = *prev;
    *prev = offset;
}

void remove_finished(black_worker* w, uint32_t* list) {
    uint32_t* prev = list;
    while (*prev != kNoProfile) {
        black_profile* p = profile_at(w, *prev);
        if (p->height == 0)
            *prev = p->link;
        else
            prev = &p->link;
    }
}

// Sweeps the band from its lowest scanline up. At its start a profile moves from the waiting list
// to the left list if it ascends or to the right list if it descends, and it leaves when its
// crossings are used up. The n-th left profile is paired with the n-th right one, which needs both
// lists sorted by x.
bool draw_sweep(black_worker* w) {
    // The limits begin at the opposite ends of the band, so the profiles can only pull them apart
    // to the range really used.
    int32_t min_y = static_cast<int32_t>(trunc_p(w, w->max_y));
    int32_t max_y = static_cast<int32_t>(trunc_p(w, w->min_y));
    uint32_t waiting = kNoProfile;
    uint32_t* waiting_tail = &waiting;
    for (uint32_t o = 0; o != kNoProfile;) {
        black_profile* p = profile_at(w, o);
        const uint32_t next = p->link;
        min_y = std::min(min_y, p->start);
        max_y = std::max(max_y, p->start + p->height - 1);
        p->x = 0;
        p->link = kNoProfile;
        *waiting_tail = o;
        waiting_tail = &p->link;
        o = next;
    }
    if (w->num_turns == 0) return fail(w, GH_Err_Invalid_Outline);
    const int32_t* turns = w->pool + (w->size_buff - w->num_turns);
    const int32_t* const turns_end = w->pool + w->size_buff;

    w->proc_init(w, min_y, max_y);
    for (uint32_t o = waiting; o != kNoProfile; o = profile_at(w, o)->link) {
        black_profile* p = profile_at(w, o);
        p->wait = p->start - min_y;
    }
    int32_t y = min_y, rows_done = 0;
    // The lowest start is itself a turn, so the first entry equals min_y and would only make an
    // empty group of rows.
    if (*turns == min_y) ++turns;

    uint32_t draw_left = kNoProfile, draw_right = kNoProfile;
    while (turns < turns_end) {
        uint32_t* prev = &waiting;
        while (*prev != kNoProfile) {
            const uint32_t o = *prev;
            black_profile* p = profile_at(w, o);
            // rows_done is the number of rows in the group just swept, 0 at first. As starts are
            // turns, wait hits 0 exactly between two groups: with turns 3 and 5 rows up, a profile
            // that starts 5 rows up goes from 5 to 2 to 0.
            p->wait -= rows_done;
            if (p->wait == 0) {
                *prev = p->link;
                insert_sorted(w, (p->flags & kFlowUp) ? &draw_left : &draw_right, o);
            } else {
                prev = &p->link;
            }
        }
        Sort(w, &draw_left);
        Sort(w, &draw_right);
        const int32_t y_change = *turns++;
        rows_done = y_change - y;

        while (y < y_change) {
            int dropouts = 0;
            for (uint32_t l = draw_left, r = draw_right; l != kNoProfile && r != kNoProfile;) {
                black_profile* left = profile_at(w, l);
                black_profile* right = profile_at(w, r);
                Pos x1 = left->x, x2 = right->x;
                // Left and right follow from the direction of travel and not from position, so the
                // opposite winding delivers them the other way round.
                if (x1 > x2) std::swap(x1, x2);
                const Pos e1 = floor_p(w, x1), e2 = ceiling_p(w, x2);
                // True if both crossings lie strictly between the same two pixel centres. With
                // precision 64, 70 and 100 lie between 64 and 128 and would light no pixel, while
                // 50 and 70 enclose the centre 64 and are drawn as a span.
                if (x2 - x1 <= w->precision && e1 != x1 && e2 != x2 &&
                    (e1 > e2 || e2 == e1 + w->precision)) {
                    // In mode 2 such a pair is left out. Otherwise its ordered crossings go back
                    // into the records, and wait marks the left one for the second walk.
                    if ((left->flags & 7) != 2) {
                        left->x = static_cast<int32_t>(x1);
                        right->x = static_cast<int32_t>(x2);
                        left->wait = 1;
                        ++dropouts;
                    }
                } else {
                    w->proc_span(w, y, x1, x2);
                }
                l = left->link;
                r = right->link;
            }
            // Drop-outs come after all spans of the scanline, because sweep_drop looks whether the
            // neighbouring pixel is already set.
            if (dropouts > 0) {
                for (uint32_t l = draw_left, r = draw_right; l != kNoProfile && r != kNoProfile;) {
                    black_profile* left = profile_at(w, l);
                    black_profile* right = profile_at(w, r);
                    if (left->wait == 1) {
                        left->wait = 0;
                        w->proc_drop(w, y, left->x, right->x, left, right);
                    }
                    l = left->link;
                    r = right->link;
                }
            }
            w->proc_step(w);
            ++y;
            // After the last row of a group this step is left to the Sort calls at the head of the
            // next group, when new profiles have joined. Doing it here too would skip one
            // crossing.
            if (y < y_change) {
                Sort(w, &draw_left);
                Sort(w, &draw_right);
            }
        }
        remove_finished(w, &draw_left);
        remove_finished(w, &draw_right);
    }
    while (y <= max_y) {
        w->proc_step(w);
        ++y;
    }
    return true;
}

// Pixels of the target. Row r counts from the bottom (scanline 0); bits run MSB first.
inline uint8_t* row_of(const black_worker* w, Pos r) {
    // With a positive pitch the bottom row is the last in memory, with a negative one it is the
    // first. For 10 rows of pitch 4, row 0 lies at offset 36 and row 1 at 32.
    ptrdiff_t offset = -static_cast<ptrdiff_t>(r) * w->target.pitch;
    if (w->target.pitch > 0) offset += static_cast<ptrdiff_t>(w->target.rows - 1) * w->target.pitch;
    return w->target.buffer + offset;
}

void Vertical_Sweep_Init(black_worker* w, int32_t min_y, int32_t) {
    // One row up is minus one pitch in either memory layout, so the step needs no case of its own.
    w->trace_step = -static_cast<ptrdiff_t>(w->target.pitch);
    w->trace_offset = row_of(w, min_y) - w->target.buffer;
}

void Vertical_Sweep_Step(black_worker* w) {
    w->trace_offset += w->trace_step;
}

void Vertical_Sweep_Span(black_worker* w, int32_t, Pos x1, Pos x2) {
    // e1 and e2 are the first and last pixel whose centre lies between the crossings, both
    // included.
    Pos e1 = trunc_p(w, ceiling_p(w, x1));
    // A span at most jitter units wider than a pixel gets a single pixel. With precision 64 and
    // jitter 2, the span from 64 to 130 also touches the centre 128, but only pixel 1 is set.
    Pos e2 = x2 - x1 - w->precision <= w->jitter ? e1 : trunc_p(w, floor_p(w, x2));
    if (e2 < 0 || e1 >= w->bit_width) return;
    e1 = std::max<Pos>(e1, 0);
    e2 = std::min<Pos>(e2, w->bit_width - 1);
    uint8_t* const row = w->target.buffer + w->trace_offset;
    const Pos c1 = e1 >> 3, c2 = e2 >> 3;
    // The masks cover the first byte from e1 onwards and the last byte up to e2. Pixels 10 to 13
    // share byte 1, where 0x3F and 0xFC leave 0x3C.
    const auto f1 = static_cast<uint8_t>(0xFF >> (e1 & 7));
    const auto f2 = static_cast<uint8_t>(~(0x7F >> (e2 & 7)));
    if (c1 == c2) {
        row[c1] |= f1 & f2;
    } else {
        row[c1] |= f1;
        if (c2 > c1 + 1) std::memset(row + c1 + 1, 0xFF, static_cast<size_t>(c2 - c1 - 1));
        row[c2] |= f2;
    }
}

// The horizontal pass works out each address from column and row, so it keeps no running position.
void Horizontal_Sweep_Init(black_worker*, int32_t, int32_t) {}
void Horizontal_Sweep_Step(black_worker*) {}

// The horizontal pass sweeps columns: y is the column, positions are rows.
inline uint8_t* column_byte(const black_worker* w, int32_t column, Pos row) {
    return row_of(w, row) + (column >> 3);
}

void Horizontal_Sweep_Span(black_worker* w, int32_t y, Pos x1, Pos x2) {
    // Only runs shorter than a pixel that hold exactly one centre are drawn, such as 50 to 70
    // around 64; longer ones are left to the vertical pass.
    if (x2 - x1 >= w->precision) return;
    const Pos e1 = ceiling_p(w, x1);
    if (e1 != floor_p(w, x2)) return;
    const Pos e = trunc_p(w, e1);
    if (e >= 0 && e < w->bit_rows) *column_byte(w, y, e) |= static_cast<uint8_t>(0x80 >> (y & 7));
}

// Drop-out control: one pixel for a pair of crossings between two pixel centres.
template <bool kHorizontal>
void sweep_drop(black_worker* w, int32_t y, Pos x1, Pos x2, const black_profile* left,
                const black_profile* right) {
    // The template flag decides what the crossings mean: columns within row y in the vertical
    // pass, rows within column y in the horizontal one. The two lambdas hide that difference from
    // the rest.
    const Pos limit = kHorizontal ? w->bit_rows : w->bit_width;
    auto bit_of = [&](Pos pixel) -> uint8_t* {
        const Pos c = trunc_p(w, pixel);
        return kHorizontal ? column_byte(w, y, c) : w->target.buffer + w->trace_offset + (c >> 3);
    };
    auto mask_of = [&](Pos pixel) -> uint8_t {
        const Pos c = kHorizontal ? y : trunc_p(w, pixel);
        return static_cast<uint8_t>(0x80 >> (c & 7));
    };
    // e1 is the centre at or above x1 and e2 the one at or below x2, so e1 > e2 means that no
    // centre lies between them. For 70 and 100 they are 128 and 64.
    const Pos e1 = ceiling_p(w, x1), e2 = floor_p(w, x2);
    Pos pixel = e1;
    if (e1 > e2) {
        if (e1 != e2 + w->precision) return;
        const int mode = left->flags & 7;
        // The centre nearest to the middle of the pair: 70 and 100 give 64, pixel 1, while 100 and
        // 120 give 128, pixel 2.
        const Pos middle = floor_p(w, (x1 + x2 - 1) / 2 + w->half);
        // Modes 0 and 1 choose the lower pixel, 4 and 5 the one nearest the middle, and 1 and 5
        // leave out stubs as well. Any other mode draws nothing.
        switch (mode) {
            case 0:
                pixel = e2;
                break;
            case 4:
                pixel = middle;
                break;
            // The first test finds an upper stub: left runs on into right and has no crossings
            // left, so the contour turns just above. An overshoot flag together with a width of
            // half a pixel or more keeps the pixel. next holds a word offset, so the other
            // record's pointer is turned into one to compare.
            case 1:
            case 5:
                // A stub: the pair meets the contour's turn within this scanline.
                if (left->next ==
                        static_cast<uint32_t>(reinterpret_cast<const int32_t*>(right) - w->pool) &&
                    left->height <= 0 && !((left->flags & kOvershootTop) && x2 - x1 >= w->half))
                    return;
                // The lower stub is the mirror case: right runs on into left, and left begins on
                // this very scanline, so the turn lies just below.
                if (right->next ==
                        static_cast<uint32_t>(reinterpret_cast<const int32_t*>(left) - w->pool) &&
                    left->start == y && !((left->flags & kOvershootBottom) && x2 - x1 >= w->half))
                    return;
                pixel = mode == 1 ? e2 : middle;
                break;
            default:
                return;
        }
        // If the chosen pixel falls off the bitmap, the one on the other side of the pair takes
        // its place.
        if (pixel < 0)
            pixel = e1;
        else if (trunc_p(w, pixel) >= limit)
            pixel = e2;
        // If the pixel on the other side is already lit, the shape is connected there and a second
        // one would only thicken it.
        const Pos other = pixel == e1 ? e2 : e1;
        const Pos oc = trunc_p(w, other);
        if (oc >= 0 && oc < limit && (*bit_of(other) & mask_of(other))) return;
    }
    const Pos c = trunc_p(w, pixel);
    if (c >= 0 && c < limit) *bit_of(pixel) |= mask_of(pixel);
}

void Vertical_Sweep_Drop(black_worker* w, int32_t y, Pos x1, Pos x2, const black_profile* left,
                         const black_profile* right) {
    sweep_drop<false>(w, y, x1, x2, left, right);
}

void Horizontal_Sweep_Drop(black_worker* w, int32_t y, Pos x1, Pos x2, const black_profile* left,
                           const black_profile* right) {
    sweep_drop<true>(w, y, x1, x2, left, right);
}

// Converts and sweeps the bands on the stack, halving one whose profiles overflow the pool.
GH_Error Render_Single_Pass(black_worker* w, bool flipped) {
    // The bands form a stack, and the top one is converted and swept before the one below it.
    while (w->band_top >= 0) {
        const Band band = w->bands[w->band_top];
        w->min_y = Pos{band.y_min} * w->precision;
        w->max_y = Pos{band.y_max} * w->precision;
        if (!convert_glyph(w, flipped)) {
            if (w->error != kErrOverflow) return 1;
            // A one-row band cannot be halved; the upper half is done first.
            if (w->band_top >= kMaxBandDepth || band.y_max <= band.y_min) {
                w->band_top = 0;
                return GH_Err_Invalid_Outline;
            }
            // Rows 0 to 9 give k = 5, so 0 to 4 stays in this entry and 5 to 9 goes on top.
            // Conversion ends before any drawing starts, so the failed attempt has left no pixels
            // behind.
            const int32_t k = band.y_min + (band.y_max - band.y_min + 1) / 2;
            w->bands[w->band_top] = {band.y_min, k - 1};
            w->bands[++w->band_top] = {k, band.y_max};
            continue;
        }
        if (w->num_profiles > 0 && !draw_sweep(w)) return w->error;
        --w->band_top;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Raster class

GH_Error gh_black_new(GH_Memory memory, GH_Raster* araster) {
    return gh_raster_object_new<black_raster>(memory, araster);
}

void gh_black_done(GH_Raster raster) {
    gh_raster_object_done<black_raster>(raster);
}

// Puts the worker at the start of the pool and gives the rest to profiles and crossings. If the
// pool cannot hold them, the fields stay null.
void gh_black_reset(GH_Raster raster, uint8_t* pool_base, size_t pool_size) {
    black_raster* r = as_black(raster);
    if (!r) return;
    r->buffer = nullptr;
    r->buffer_size = 0;
    r->worker = nullptr;
    uint8_t* const base = gh_raster_worker_place<black_worker>(pool_base, pool_size, 2048 + 8);
    if (!base) return;
    const auto after = reinterpret_cast<uintptr_t>(base + sizeof(black_worker));
    // Rounds up to a multiple of 8. The outer remainder keeps an aligned address where it is
    // instead of adding 8.
    uint8_t* const buffer = base + sizeof(black_worker) + ((8 - after % 8) % 8);
    r->worker = ::new (base) black_worker;
    r->buffer = buffer;
    r->buffer_size = static_cast<size_t>(pool_base + pool_size - buffer);
}

GH_Error gh_black_set_mode(GH_Raster, uint32_t, void*) {
    return 0;
}

GH_Error gh_black_render(GH_Raster raster, const GH_Raster_Params* params) {
    black_raster* r = as_black(raster);
    if (!r || !r->buffer || !r->buffer_size) return GH_Err_Raster_Uninitialized;
    if (!params) return GH_Err_Invalid_Argument;
    const auto* outline = static_cast<const GH_Outline*>(params->source);
    if (!outline) return GH_Err_Invalid_Outline;
    // An empty outline is a success that draws nothing, and so is a bitmap without rows or columns
    // further down.
    if (outline->n_points == 0 || outline->n_contours <= 0) return 0;
    if (!outline->contours || !outline->points || !outline->tags) return GH_Err_Invalid_Outline;
    if (outline->n_points != outline->contours[outline->n_contours - 1] + 1)
        return GH_Err_Invalid_Outline;
    if (params->flags & GH_RASTER_FLAG_DIRECT) return GH_Err_Cannot_Render_Glyph;
    const GH_Bitmap* target = params->target;
    if (!target) return GH_Err_Invalid_Outline;
    if (target->width == 0 || target->rows == 0) return 0;
    if (!target->buffer) return GH_Err_Invalid_Outline;
    // Rows and columns index 32-bit band limits and scanlines.
    if (target->width < 0 || target->rows < 0) return GH_Err_Invalid_Argument;

    black_worker* w = r->worker;
    // These copy the two records but not the arrays behind them, so the caller's points, tags,
    // contours and pixels must stay valid during the call.
    w->outline = *outline;
    w->target = *target;
    w->pool = reinterpret_cast<int32_t*>(r->buffer);
    // The size in 32-bit words is capped, because offsets and heights are kept in 32-bit fields.
    w->size_buff = static_cast<uint32_t>(std::min<size_t>(r->buffer_size / 4, 0x7FFFFFF0));
    if (params->flags & GH_RASTER_FLAG_AA) return GH_Err_Cannot_Render_Glyph;

    const bool high = outline->flags & GH_OUTLINE_HIGH_PRECISION;
    // High precision divides a pixel into 4096 units instead of 64, so scaled shifts the 26.6
    // input left by 6 bits.
    w->precision_bits = high ? 12 : 6;
    w->precision = Pos{1} << w->precision_bits;
    w->half = w->precision / 2;
    w->step = high ? 256 : 32;
    w->jitter = high ? 30 : 2;
    w->scale_shift = w->precision_bits - 6;
    // Builds the mode that sweep_drop switches on: 4 for smart drop-outs or else 0, plus 1 if
    // stubs are to be left out. With none of the flags set the mode is 1.
    if (outline->flags & GH_OUTLINE_IGNORE_DROPOUTS) {
        w->outline_dropout_mode = 2;
    } else {
        w->outline_dropout_mode = (outline->flags & GH_OUTLINE_SMART_DROPOUTS) ? 4 : 0;
        if (!(outline->flags & GH_OUTLINE_INCLUDE_STUBS)) w->outline_dropout_mode += 1;
    }
    w->second_pass = !(outline->flags & GH_OUTLINE_SINGLE_PASS);

    w->proc_init = Vertical_Sweep_Init;
    w->proc_span = Vertical_Sweep_Span;
    w->proc_drop = Vertical_Sweep_Drop;
    w->proc_step = Vertical_Sweep_Step;
    w->band_top = 0;
    // Band limits include both ends, so a bitmap of 20 rows gives 0 to 19.
    w->bands[0] = {0, target->rows - 1};
    w->bit_width = target->width;
    w->bit_rows = target->rows;
    GH_Error error = Render_Single_Pass(w, false);
    if (error) return error;

    // The second pass sweeps columns over the bitmap that the first has filled, and catches thin
    // horizontal parts that fall between two rows. Its band therefore runs over the width. It is
    // left out if the outline ignores drop-outs.
    if (w->second_pass && w->outline_dropout_mode != 2) {
        w->proc_init = Horizontal_Sweep_Init;
        w->proc_span = Horizontal_Sweep_Span;
        w->proc_drop = Horizontal_Sweep_Drop;
        w->proc_step = Horizontal_Sweep_Step;
        w->band_top = 0;
        w->bands[0] = {0, target->width - 1};
        error = Render_Single_Pass(w, true);
    }
    return error;
}

}  // namespace

size_t gh_black_worker_size() noexcept {
    return sizeof(black_worker);
}

extern "C" {

const GH_Raster_Class gh_standard_raster = {
    GH_GLYPH_FORMAT_OUTLINE, gh_black_new,    gh_black_reset,
    gh_black_set_mode,       gh_black_render, gh_black_done,
};

}  // extern "C"
