// Anti-aliasing rasterizer: accumulates signed area and cover per pixel cell in the library's
// raster pool, band by band, and hands out runs of equal coverage to a span callback or into an
// 8-bit bitmap. A band whose cells fit the pool as a dense grid is recorded by index and swept
// a row at a time by the row kernel; other bands keep sorted cell lists. Nothing here
// allocates; a full cell list leaves the outline walk by longjmp and the band is retried in
// halves.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/ghobjs.h"
#include "core/ghoutln_walk.h"
#include "core/smooth.h"
#include "dsp/gray_row.h"
#include "dsp/points_box.h"
#include "suite/cpu.h"

namespace {

// Coordinates inside the rasterizer are 24.8 (one pixel is 256 units). Input points are 26.6
// int32 values, so 24.8 needs 34 bits: positions, products and quotients are 64-bit.
using TPos = int64_t;
using TCoord = int32_t;  // whole pixels and cell columns

constexpr int kPixelBits = 8;
constexpr TPos kOnePixel = 1 << kPixelBits;

constexpr TCoord trunc_pos(TPos v) {
    return static_cast<TCoord>(v >> kPixelBits);
}

// One cell of the pool: 16 bytes, linked to the next cell of its row by index into the cell
// array. Index 0 is the row terminator: a cell whose x is the band width, so the sorted insert
// needs no end test and the sweep's last gap ends at the band's right edge.
struct Cell {
    int32_t x;  // column from the band's left edge; -1 collects everything left of it
    int32_t cover;
    int32_t area;
    uint32_t next;
};
static_assert(sizeof(Cell) == 16);

struct Point {
    TPos x;
    TPos y;
};

constexpr int kMaxSpans = 32;
constexpr int kMaxLevels = 32;
constexpr int kBezierPoints = kMaxLevels * 3 + 1;
constexpr int kMaxSubBands = 40;
// Most dense grids one band is cut into.
constexpr size_t kDenseSplits = 4;

// Working state of one render call. It lives at the start of the raster pool and is rebuilt
// by every call; a longjmp crosses the frames that use it, so it must stay trivial.
struct Worker {
    TCoord ex, ey;  // current cell, relative to (min_ex, min_ey)
    TCoord min_ex, max_ex;
    TCoord min_ey, max_ey;  // the current sub-band, absolute rows
    TCoord count_ex, count_ey;
    int64_t area;  // of the current cell
    int64_t cover;
    int invalid;        // the current cell lies outside the band
    bool band_clips;    // some rows of the outline lie outside the band
    bool non_negative;  // no point of the outline has a negative coordinate

    Cell* cells;
    uint32_t max_cells;
    uint32_t num_cells;

    TPos x, y;  // pen position

    Point bez_stack[kBezierPoints];
    int lev_stack[kMaxLevels];

    GH_Outline outline;
    GH_Vector shift;  // taken from every point as the walk reads it
    GH_Bitmap target;
    GH_BBox clip_box;

    GH_Span spans[kMaxSpans];
    int num_spans;
    GH_Raster_Span_Func render_span;
    void* render_span_data;
    int span_y;
    bool even_odd;

    int band_size;
    std::jmp_buf jump_buffer;

    uint8_t* buffer;
    size_t buffer_size;
    uint32_t* ycells;  // row heads of the current sub-band
    TCoord ycount;

    // Dense grid of the current sub-band: ycount rows of dense_cols cells, column 0 the one
    // left of the band (x = -1), the last one the band's right edge (never swept); cover and
    // area in two planes.
    bool dense;
    TCoord dense_cols;
    int32_t* dense_cover;
    int32_t* dense_area;
    uint8_t* scratch;  // one row of gray levels, in direct mode
    bool scratch_wanted;
    // Lines walked since the grid was laid out (64-bit: no outline wraps it).
    uint64_t lines;
    const GrayDsp* dsp;
};
static_assert(std::is_trivially_destructible_v<Worker>);
static_assert(std::is_trivially_copyable_v<Worker>);

// The rasterizer object: where the pool puts the cell buffer and the working state.
struct GrayRaster {
    uint8_t* buffer;
    size_t buffer_size;
    int band_size;
    GH_Memory memory;
    Worker* worker;
    GrayDsp dsp;
    PointsBoxFn box;
};

GrayRaster* as_gray(GH_Raster raster) {
    return reinterpret_cast<GrayRaster*>(raster);
}

uint8_t* align16(uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t{15});
}

// Floored quotient and non-negative remainder of a / b for b > 0.
inline void floor_divmod(int64_t a, int64_t b, int64_t* q, int64_t* r) {
    int64_t quot, rem;
    if (a == static_cast<int32_t>(a) && b == static_cast<int32_t>(b)) {
        // The usual operands: the 32-bit division is several times quicker, same result.
        quot = static_cast<int32_t>(a) / static_cast<int32_t>(b);
        rem = static_cast<int32_t>(a) % static_cast<int32_t>(b);
    } else {
        quot = a / b;
        rem = a % b;
    }
    if (rem < 0) {
        --quot;
        rem += b;
    }
    *q = quot;
    *r = rem;
}

// The same in 32 bits, for operands known to fit.
inline void floor_divmod(int32_t a, int32_t b, int32_t* q, int32_t* r) {
    int32_t quot = a / b, rem = a % b;
    if (rem < 0) {
        --quot;
        rem += b;
    }
    *q = quot;
    *r = rem;
}

// The floored steps of a walk across unit edges: the k-th edge (from 1) lies at
// floor((p + (k - 1) * a) / b) for b > 0. Starts after the first edge, whose remainder it
// takes; each next() gives the distance to the following edge. T is int64_t, or int32_t where
// the operands fit.
template <typename T = int64_t>
struct EdgeSteps {
    T lift, rem, mod, den;
    EdgeSteps(T a, T b, T first_rem) : mod(first_rem - b), den(b) {
        floor_divmod(a, b, &lift, &rem);
    }
    T next() {
        T delta = lift;
        mod += rem;
        if (mod >= 0) {
            mod -= den;
            ++delta;
        }
        return delta;
    }
};

inline int32_t wrap_add32(int32_t a, int64_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// ---------------------------------------------------------------------------------------------
// Cells

// Adds the current cell's area and cover to its row's list, inserting a new cell at its
// sorted place.
__attribute__((noinline)) void record_listed_cell(Worker* w) {
    Cell* cells = w->cells;
    const int32_t x = w->ex;
    uint32_t* link = &w->ycells[w->ey];
    Cell* cell;
    for (;;) {
        cell = &cells[*link];
        if (cell->x >= x) break;
        link = &cell->next;
    }
    if (cell->x != x) {
        if (w->num_cells >= w->max_cells) std::longjmp(w->jump_buffer, 1);
        const uint32_t index = w->num_cells++;
        Cell* fresh = &cells[index];
        fresh->x = x;
        fresh->cover = 0;
        fresh->area = 0;
        fresh->next = *link;
        *link = index;
        cell = fresh;
    }
    cell->area = wrap_add32(cell->area, w->area);
    cell->cover = wrap_add32(cell->cover, w->cover);
}

// Adds the current cell's area and cover to the band: by index into the dense grid, or into
// its row's list.
inline void record_cell(Worker* w) {
    if (w->invalid || (w->area | w->cover) == 0) return;
    if (!w->dense) {
        record_listed_cell(w);
        return;
    }
    const size_t i = static_cast<size_t>(w->ey) * static_cast<size_t>(w->dense_cols) +
                     static_cast<size_t>(w->ex + 1);
    w->dense_cover[i] = wrap_add32(w->dense_cover[i], w->cover);
    w->dense_area[i] = wrap_add32(w->dense_area[i], w->area);
}

// Moves to the cell of absolute pixel (ex, ey), recording the current one when it changes.
inline void set_cell(Worker* w, TCoord ex, TCoord ey) {
    ey -= w->min_ey;
    ex = std::min(ex, w->max_ex) - w->min_ex;
    if (ex < 0) ex = -1;
    if (ex != w->ex || ey != w->ey) {
        if (!w->invalid) record_cell(w);
        w->area = 0;
        w->cover = 0;
        w->ex = ex;
        w->ey = ey;
    }
    w->invalid =
        static_cast<uint32_t>(ey) >= static_cast<uint32_t>(w->count_ey) || ex >= w->count_ex;
}

// ---------------------------------------------------------------------------------------------
// Lines

// The cells of a row piece from ex1 to ex2 (dx > 0 its width, incr its direction, p the first
// edge's numerator): the y at the k-th vertical cell edge (from 1) is the floored exact value
// y1 + floor((p + (k - 1) * 256 * dy) / dx).
//
// kClipped walks reach beyond the band's columns [min_ex, max_ex): the cells left of them all
// add to column -1, where only the cover counts, and the cells right of them are invalid, so
// neither kind is visited one by one; the walk enters the band's columns in the state it would
// have had there.
template <bool kClipped>
inline void walk_cells(Worker* w, TCoord ey, TCoord ex1, TCoord ex2, TPos fx1, TPos fx2, TPos y1,
                       TPos y2, TPos dx, TPos dy, TPos p, TPos first, TCoord incr) {
    const TCoord lo = w->min_ex, hi = w->max_ex;
    auto beyond = [&](TCoord ex) { return incr > 0 ? ex >= hi : ex < lo; };
    if constexpr (kClipped) {
        // Wholly on one side: invalid cells, or one cell (-1) that takes all the cover.
        if (incr > 0 ? ex1 >= hi : ex2 >= hi) return;
        if (incr > 0 ? ex2 < lo : ex1 < lo) {
            w->cover += y2 - y1;
            return;
        }
    }
    int64_t delta, mod;
    if (kClipped && (incr > 0 ? ex1 < lo : ex1 >= hi)) {
        // The skipped cells' cover goes to the current cell: column -1, or an invalid one.
        const TCoord entry = incr > 0 ? lo : hi - 1;
        const int64_t k = incr > 0 ? entry - ex1 : ex1 - entry;
        floor_divmod(p + (k - 1) * (kOnePixel * dy), dx, &delta, &mod);
        w->cover += delta;
        y1 += delta;
        ex1 = entry;
    } else {
        floor_divmod(p, dx, &delta, &mod);
        w->area += (fx1 + first) * delta;
        w->cover += delta;
        y1 += delta;
        ex1 += incr;
    }
    set_cell(w, ex1, ey);

    if (ex1 != ex2) {
        EdgeSteps<> steps(kOnePixel * dy, dx, mod);
        do {
            if (kClipped && beyond(ex1)) break;
            delta = steps.next();
            w->area += kOnePixel * delta;
            w->cover += delta;
            y1 += delta;
            ex1 += incr;
            set_cell(w, ex1, ey);
        } while (ex1 != ex2);
    }
    if (kClipped && beyond(ex1)) {
        // To the right nothing counts; to the left the rest of the cover goes to column -1.
        if (incr < 0) w->cover += y2 - y1;
        return;
    }
    delta = y2 - y1;
    w->area += (fx2 + kOnePixel - first) * delta;
    w->cover += delta;
}

// The start of a walk along a row piece of width *dx (made positive) and height dy, from
// fraction fx1 of its first cell: the numerator p of its first vertical edge, the side first
// (256 or 0) where it enters each next cell, and the column step it returns.
template <typename T>
inline TCoord row_walk_start(T fx1, T dy, T* dx, T* p, T* first) {
    if (*dx >= 0) {
        *p = (kOnePixel - fx1) * dy;
        *first = kOnePixel;
        return 1;
    }
    *p = fx1 * dy;
    *first = 0;
    *dx = -*dx;
    return -1;
}

// The piece of a line inside row ey, from (x1, y1) to (x2, y2) with y1, y2 in [0, 256].
// Inlined into the line walker (as gray_hline into the sweep): about 10% fewer instructions
// per glyph at 16 px.
__attribute__((always_inline)) inline void render_scanline(Worker* w, TCoord ey, TPos x1, TPos y1,
                                                           TPos x2, TPos y2) {
    const TCoord ex1 = trunc_pos(x1);
    const TCoord ex2 = trunc_pos(x2);
    const TPos fx1 = x1 & (kOnePixel - 1);
    const TPos fx2 = x2 - static_cast<TPos>(ex2) * kOnePixel;

    if (y1 == y2) {  // horizontal: no cover, only the move
        set_cell(w, ex2, ey);
        return;
    }
    if (ex1 == ex2) {  // inside one cell
        w->area += (fx1 + fx2) * (y2 - y1);
        w->cover += y2 - y1;
        return;
    }
    TPos dx = x2 - x1, p, first;
    const TPos dy = y2 - y1;
    const TCoord incr = row_walk_start(fx1, dy, &dx, &p, &first);
    if (std::min(ex1, ex2) < w->min_ex || std::max(ex1, ex2) >= w->max_ex)
        walk_cells<true>(w, ey, ex1, ex2, fx1, fx2, y1, y2, dx, dy, p, first, incr);
    else
        walk_cells<false>(w, ey, ex1, ex2, fx1, fx2, y1, y2, dx, dy, p, first, incr);
}

void render_line(Worker* w, TPos to_x, TPos to_y) {
    ++w->lines;
    TCoord ey1 = trunc_pos(w->y);
    const TCoord ey2 = trunc_pos(to_y);

    if (std::min(ey1, ey2) >= w->max_ey || std::max(ey1, ey2) < w->min_ey) goto End;
    {
        const TPos fy1 = w->y - static_cast<TPos>(ey1) * kOnePixel;
        const TPos fy2 = to_y - static_cast<TPos>(ey2) * kOnePixel;

        if (ey1 == ey2) {
            render_scanline(w, ey1, w->x, fy1, to_x, fy2);
            goto End;
        }

        TPos dx = to_x - w->x;
        TPos dy = to_y - w->y;
        const TCoord incr = dy > 0 ? 1 : -1;
        const TPos first = dy > 0 ? kOnePixel : 0;
        // Rows outside the band touch only invalid cells. A line coming from outside starts at
        // the band's first row, in the state its row walk would have reached there; a line
        // leaving the band stops once the move out of it has recorded its last cell.
        const TCoord band_entry = incr > 0 ? w->min_ey : w->max_ey - 1;
        auto past = [w, incr](TCoord row) { return incr > 0 ? row >= w->max_ey : row < w->min_ey; };
        const bool outside = incr > 0 ? ey1 < w->min_ey : ey1 >= w->max_ey;

        if (dx == 0) {  // vertical: one cell per row, no horizontal walk
            const TCoord ex = trunc_pos(w->x);
            const TPos two_fx = (w->x & (kOnePixel - 1)) * 2;
            TPos delta = first - fy1;
            if (outside) {
                ey1 = band_entry;
            } else {
                w->area += two_fx * delta;
                w->cover += delta;
                ey1 += incr;
            }
            set_cell(w, ex, ey1);

            delta = first + first - kOnePixel;
            while (ey1 != ey2) {
                if (past(ey1)) goto End;
                w->area += two_fx * delta;
                w->cover += delta;
                ey1 += incr;
                set_cell(w, ex, ey1);
            }
            delta = fy2 - kOnePixel + first;
            w->area += two_fx * delta;
            w->cover += delta;
            goto End;
        }

        // Several rows: the x at each row boundary by the same floored division scheme. The
        // x at boundary j (from 1) is x + floor((p + (j - 1) * 256 * dx) / dy).
        TPos p;
        if (dy > 0) {
            p = (kOnePixel - fy1) * dx;
        } else {
            p = fy1 * dx;
            dy = -dy;
        }
        int64_t delta, mod;
        TPos x;
        if (outside) {
            const int64_t j = incr > 0 ? band_entry - ey1 : ey1 - band_entry;
            const __int128 n =
                static_cast<__int128>(p) + static_cast<__int128>(j - 1) * (kOnePixel * dx);
            __int128 q = n / dy, r = n % dy;
            if (r < 0) {
                --q;
                r += dy;
            }
            x = w->x + static_cast<TPos>(q);
            mod = static_cast<int64_t>(r);
            ey1 = band_entry;
        } else {
            floor_divmod(p, dy, &delta, &mod);
            x = w->x + delta;
            render_scanline(w, ey1, w->x, fy1, x, first);
            ey1 += incr;
        }
        set_cell(w, trunc_pos(x), ey1);

        if (ey1 != ey2) {
            EdgeSteps<> steps(kOnePixel * dx, dy, mod);
            do {
                if (past(ey1)) goto End;
                const TPos x2 = x + steps.next();
                render_scanline(w, ey1, x, kOnePixel - first, x2, first);
                x = x2;
                ey1 += incr;
                set_cell(w, trunc_pos(x), ey1);
            } while (ey1 != ey2);
        }
        if (!past(ey1)) render_scanline(w, ey1, x, kOnePixel - first, to_x, fy2);
    }
End:
    w->x = to_x;
    w->y = to_y;
}

// ---------------------------------------------------------------------------------------------
// Lines into an open grid

// A dense grid whose band spans every column of the outline takes each line piece straight
// into its cell, with the walk's state in registers: no current cell, no column clipping. The
// cells and their values are those of the walk above (a cell's sum does not depend on the order
// of its pieces); the cover of a vertical edge on the band's right boundary lands in the
// grid's last column, which is never swept. Coordinates are taken relative to the band's
// lower left corner in 32 bits: the caller keeps the outline within 2^14 pixels of it.
constexpr TCoord kOpenGridLimit = 1 << 14;

// A row of the open grid: its cover at the row's cell -1, its area `plane` values further on
// (one pointer and one fixed distance: two registers).
struct OpenRow {
    uint32_t* cover;
    size_t plane;
    void put(int32_t ex, int32_t a, int32_t c) const {
        uint32_t* cell = cover + ex + 1;
        cell[0] += static_cast<uint32_t>(c);
        cell[plane] += static_cast<uint32_t>(a);
    }
};

// The piece of a line inside one row, y1 and y2 in [0, 256]; as render_scanline.
__attribute__((always_inline)) inline void open_scanline(OpenRow row, int32_t x1, int32_t y1,
                                                         int32_t x2, int32_t y2) {
    if (y1 == y2) return;
    int32_t ex1 = x1 >> kPixelBits;
    const int32_t ex2 = x2 >> kPixelBits;
    const int32_t fx1 = x1 & (kOnePixel - 1);
    const int32_t fx2 = x2 & (kOnePixel - 1);
    const int32_t dy = y2 - y1;
    if (ex1 == ex2) {
        row.put(ex1, (fx1 + fx2) * dy, dy);
        return;
    }
    int32_t dx = x2 - x1, p, first;
    const int32_t incr = row_walk_start(fx1, dy, &dx, &p, &first);
    int32_t delta, mod;
    floor_divmod(p, dx, &delta, &mod);
    row.put(ex1, (fx1 + first) * delta, delta);
    y1 += delta;
    ex1 += incr;
    if (ex1 != ex2) {
        EdgeSteps<int32_t> steps(kOnePixel * dy, dx, mod);
        do {
            delta = steps.next();
            row.put(ex1, kOnePixel * delta, delta);
            y1 += delta;
            ex1 += incr;
        } while (ex1 != ex2);
    }
    delta = y2 - y1;
    row.put(ex2, (fx2 + kOnePixel - first) * delta, delta);
}

// A line from the pen to (to_x, to_y) into the open grid; as render_line.
void open_line(Worker* w, TPos to_x, TPos to_y) {
    const TPos ox = TPos{w->min_ex} * kOnePixel, oy = TPos{w->min_ey} * kOnePixel;
    const auto x1 = static_cast<int32_t>(w->x - ox), y1 = static_cast<int32_t>(w->y - oy);
    const auto x2 = static_cast<int32_t>(to_x - ox), y2 = static_cast<int32_t>(to_y - oy);
    w->x = to_x;
    w->y = to_y;
    int32_t ey1 = y1 >> kPixelBits;
    const int32_t ey2 = y2 >> kPixelBits;
    const int32_t rows = w->count_ey;
    ++w->lines;
    if (std::min(ey1, ey2) >= rows || std::max(ey1, ey2) < 0) return;
    const size_t cols = static_cast<size_t>(w->dense_cols);
    uint32_t* const grid = reinterpret_cast<uint32_t*>(w->dense_cover);
    const auto plane = static_cast<size_t>(w->dense_area - w->dense_cover);
    auto row_at = [grid, plane, cols](int32_t ey) {
        return OpenRow{grid + static_cast<size_t>(ey) * cols, plane};
    };
    auto inside = [rows](int32_t ey) {
        return static_cast<uint32_t>(ey) < static_cast<uint32_t>(rows);
    };
    const int32_t fy1 = y1 & (kOnePixel - 1);
    const int32_t fy2 = y2 & (kOnePixel - 1);
    if (ey1 == ey2) {
        open_scanline(row_at(ey1), x1, fy1, x2, fy2);
        return;
    }
    const int32_t dx = x2 - x1;
    int32_t dy = y2 - y1;
    const int32_t incr = dy > 0 ? 1 : -1;
    const int32_t first = dy > 0 ? kOnePixel : 0;
    if (dx == 0) {  // one cell per row
        const int32_t ex = x1 >> kPixelBits;
        const int32_t two_fx = (x1 & (kOnePixel - 1)) * 2;
        int32_t delta = first - fy1;
        if (delta && inside(ey1)) row_at(ey1).put(ex, two_fx * delta, delta);
        ey1 += incr;
        delta = first + first - kOnePixel;
        for (; ey1 != ey2; ey1 += incr)
            if (inside(ey1)) row_at(ey1).put(ex, two_fx * delta, delta);
        delta = fy2 - kOnePixel + first;
        if (delta && inside(ey2)) row_at(ey2).put(ex, two_fx * delta, delta);
        return;
    }
    int32_t p;
    if (dy > 0) {
        p = (kOnePixel - fy1) * dx;
    } else {
        p = fy1 * dx;
        dy = -dy;
    }
    int32_t delta, mod;
    floor_divmod(p, dy, &delta, &mod);
    int32_t x = x1 + delta;
    if (inside(ey1)) open_scanline(row_at(ey1), x1, fy1, x, first);
    ey1 += incr;
    if (ey1 != ey2) {
        EdgeSteps<int32_t> steps(kOnePixel * dx, dy, mod);
        do {
            const int32_t next = x + steps.next();
            if (inside(ey1)) open_scanline(row_at(ey1), x, kOnePixel - first, next, first);
            x = next;
            ey1 += incr;
        } while (ey1 != ey2);
    }
    if (inside(ey2)) open_scanline(row_at(ey2), x, kOnePixel - first, x2, fy2);
}

// ---------------------------------------------------------------------------------------------
// Curves

// de Casteljau halving; the arcs are stored end first, so base[2] (conic) or base[3] (cubic)
// is the start. Afterwards the half nearer the start lies on top of the other one.
// The points are read into locals first: the halves are stored once and read back by the next
// flatness test, with no reload of a value just written.

inline Point half(const Point& a, const Point& b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

// The same for points of non-negative coordinates, where the halving is a shift.
inline Point half_non_negative(const Point& a, const Point& b) {
    return {(a.x + b.x) >> 1, (a.y + b.y) >> 1};
}

inline void split_conic(Point* base) {
    const Point p0 = base[0], c = base[1], p2 = base[2];
    const Point near = half(p2, c), far = half(p0, c);
    base[4] = p2;
    base[3] = near;
    base[2] = half(near, far);
    base[1] = far;
}

inline void split_cubic(Point* base) {
    const Point p0 = base[0], c2 = base[1], c1 = base[2], p3 = base[3];
    const Point mid = half(c1, c2);
    const Point b1 = half(p0, c2), b5 = half(p3, c1);
    const Point b2 = half(b1, mid), b4 = half(b5, mid);
    base[1] = b1;
    base[2] = b2;
    base[3] = half(b2, b4);
    base[4] = b4;
    base[5] = b5;
    base[6] = p3;
}

inline TPos abs_pos(TPos v) {
    return v < 0 ? -v : v;
}

// True when no row of [lo, hi] (24.8) lies in the current band.
inline bool misses_band(const Worker* w, TPos lo, TPos hi) {
    return trunc_pos(lo) >= w->max_ey || trunc_pos(hi) < w->min_ey;
}

Point scaled(const GH_Vector* v) {
    return {static_cast<TPos>(v->x) * 4, static_cast<TPos>(v->y) * 4};
}

// The line of a flat curve piece: into the open grid, or by the walk of the cell store.
template <bool kOpen>
inline void curve_line(Worker* w, TPos to_x, TPos to_y) {
    if constexpr (kOpen)
        open_line(w, to_x, to_y);
    else
        render_line(w, to_x, to_y);
}

// The 2^kLevel lines of an arc from start halved kLevel times, in registers: the points and
// lines of the stack walk below when no piece is left out. kNonNegative: every point of the
// outline has non-negative coordinates, and so has every point halved from them.
template <bool kOpen, bool kNonNegative, int kLevel>
__attribute__((always_inline)) inline void conic_pieces(Worker* w, const Point& start,
                                                        const Point& c, const Point& end) {
    if constexpr (kLevel == 0) {
        curve_line<kOpen>(w, end.x, end.y);
    } else {
        auto mean = kNonNegative ? half_non_negative : half;
        const Point near = mean(start, c), far = mean(end, c);
        const Point mid = mean(near, far);
        conic_pieces<kOpen, kNonNegative, kLevel - 1>(w, start, near, mid);
        conic_pieces<kOpen, kNonNegative, kLevel - 1>(w, mid, far, end);
    }
}

template <bool kOpen, bool kNonNegative>
__attribute__((always_inline)) inline void conic_levels(Worker* w, int level, const Point& start,
                                                        const Point& c, const Point& end) {
    if (level == 1)
        conic_pieces<kOpen, kNonNegative, 1>(w, start, c, end);
    else if (level == 2)
        conic_pieces<kOpen, kNonNegative, 2>(w, start, c, end);
    else
        conic_pieces<kOpen, kNonNegative, 3>(w, start, c, end);
}

template <bool kOpen>
void render_conic(Worker* w, const GH_Vector* control, const GH_Vector* to) {
    // A flat arc (most of them at small sizes) is drawn from registers, without the stack.
    const Point end = scaled(to), c = scaled(control), start{w->x, w->y};
    TPos d = std::max(abs_pos(start.x + end.x - 2 * c.x), abs_pos(start.y + end.y - 2 * c.y));
    // A band that holds every row of the outline cannot miss an arc.
    if (d < kOnePixel / 4 || (w->band_clips && misses_band(w, std::min({end.y, c.y, start.y}),
                                                           std::max({end.y, c.y, start.y})))) {
        curve_line<kOpen>(w, end.x, end.y);
        return;
    }
    // Each halving divides the deviation by 4; d < 2^36 keeps the level below 16.
    int level = 0;
    do {
        d >>= 2;
        ++level;
    } while (d > kOnePixel / 4);
    // Where no piece can miss the band, every piece is halved to the same level.
    if (!w->band_clips && level <= 3) {
        if (w->non_negative)
            conic_levels<kOpen, true>(w, level, start, c, end);
        else
            conic_levels<kOpen, false>(w, level, start, c, end);
        return;
    }
    Point* arc = w->bez_stack;
    arc[0] = end;
    arc[1] = c;
    arc[2] = start;

    // The current piece's level stays in a register; the stack keeps those of the pieces
    // below it.
    int* levels = w->lev_stack;
    int top = 0;
    for (;;) {
        // A piece that misses the band is drawn as the line it would be skipped as anyway.
        if (level > 0 &&
            !(w->band_clips && misses_band(w, std::min({arc[0].y, arc[1].y, arc[2].y}),
                                           std::max({arc[0].y, arc[1].y, arc[2].y})))) {
            split_conic(arc);
            arc += 2;
            levels[top++] = --level;
            continue;
        }
        curve_line<kOpen>(w, arc[0].x, arc[0].y);
        if (top == 0) break;
        arc -= 2;
        level = levels[--top];
    }
}

// (p - a) . (p - b) > 0, i.e. p lies outside the circle over the chord a-b. Far control points
// would overflow the products; there the answer is known: with a chord of at most 2^16 units
// (the caller's limit) and |p - a| >= 2^30, the dot product is positive.
inline bool outside_chord_circle(const Point& p, const Point& a, const Point& b) {
    constexpr TPos kFar = TPos{1} << 30;
    const TPos ax = p.x - a.x, ay = p.y - a.y;
    if (abs_pos(ax) >= kFar || abs_pos(ay) >= kFar) return true;
    return ax * (p.x - b.x) + ay * (p.y - b.y) > 0;
}

template <bool kOpen>
void render_cubic(Worker* w, const GH_Vector* control1, const GH_Vector* control2,
                  const GH_Vector* to) {
    Point* arc = w->bez_stack;
    arc[0] = scaled(to);
    arc[1] = scaled(control2);
    arc[2] = scaled(control1);
    arc[3] = {w->x, w->y};

    const TPos lo = std::min({arc[0].y, arc[1].y, arc[2].y, arc[3].y});
    const TPos hi = std::max({arc[0].y, arc[1].y, arc[2].y, arc[3].y});
    if (misses_band(w, lo, hi)) {
        curve_line<kOpen>(w, arc[0].x, arc[0].y);
        return;
    }
    Point* const last_split = w->bez_stack + kBezierPoints - 7;
    for (;;) {
        // P0 = arc[0] (end) .. P3 = arc[3] (start). Flat when the chord is short enough, both
        // control points lie within 42/256 of the chord's length from it, and neither lies
        // beyond the chord's ends.
        const TPos dx = arc[3].x - arc[0].x;
        const TPos dy = arc[3].y - arc[0].y;
        const TPos adx = abs_pos(dx), ady = abs_pos(dy);
        const TPos chord = (236 * std::max(adx, ady) + 97 * std::min(adx, ady)) >> 8;
        bool split = chord > 32767;
        if (w->band_clips && misses_band(w, std::min({arc[0].y, arc[1].y, arc[2].y, arc[3].y}),
                                         std::max({arc[0].y, arc[1].y, arc[2].y, arc[3].y}))) {
            split = false;  // drawn as the line it would be skipped as anyway
        } else if (!split) {
            const TPos s_limit = chord * 42;
            split = abs_pos(dy * (arc[1].x - arc[0].x) - dx * (arc[1].y - arc[0].y)) > s_limit ||
                    abs_pos(dy * (arc[2].x - arc[0].x) - dx * (arc[2].y - arc[0].y)) > s_limit ||
                    outside_chord_circle(arc[1], arc[0], arc[3]) ||
                    outside_chord_circle(arc[2], arc[0], arc[3]);
        }
        // A full stack draws the piece as it is (reached only by degenerate arcs).
        if (split && arc <= last_split) {
            split_cubic(arc);
            arc += 3;
            continue;
        }
        curve_line<kOpen>(w, arc[0].x, arc[0].y);
        if (arc == w->bez_stack) return;
        arc -= 3;
    }
}

// ---------------------------------------------------------------------------------------------
// Outline callbacks

template <bool kOpen>
int gray_move_to(const GH_Vector* to, void* user) {
    Worker* w = static_cast<Worker*>(user);
    const Point p = scaled(to);
    if constexpr (!kOpen) {
        record_cell(w);
        // Start a fresh current cell at the pen without recording the old one again.
        w->invalid = 1;
        w->area = 0;
        w->cover = 0;
        set_cell(w, trunc_pos(p.x), trunc_pos(p.y));
    }
    w->x = p.x;
    w->y = p.y;
    return 0;
}

template <bool kOpen>
int gray_line_to(const GH_Vector* to, void* user) {
    const Point p = scaled(to);
    curve_line<kOpen>(static_cast<Worker*>(user), p.x, p.y);
    return 0;
}

template <bool kOpen>
int gray_conic_to(const GH_Vector* control, const GH_Vector* to, void* user) {
    render_conic<kOpen>(static_cast<Worker*>(user), control, to);
    return 0;
}

template <bool kOpen>
int gray_cubic_to(const GH_Vector* control1, const GH_Vector* control2, const GH_Vector* to,
                  void* user) {
    render_cubic<kOpen>(static_cast<Worker*>(user), control1, control2, to);
    return 0;
}

// Segments of the outline walk, into the cell store or the open grid.
template <bool kOpen>
struct GraySink {
    Worker* w;
    int move_to(const GH_Vector* to) const { return gray_move_to<kOpen>(to, w); }
    int line_to(const GH_Vector* to) const { return gray_line_to<kOpen>(to, w); }
    int conic_to(const GH_Vector* c, const GH_Vector* to) const {
        return gray_conic_to<kOpen>(c, to, w);
    }
    int cubic_to(const GH_Vector* c1, const GH_Vector* c2, const GH_Vector* to) const {
        return gray_cubic_to<kOpen>(c1, c2, to, w);
    }
};

// ---------------------------------------------------------------------------------------------
// Spans

void gray_render_span(int y, int count, const GH_Span* spans, void* user) {
    const Worker* w = static_cast<const Worker*>(user);
    const GH_Bitmap& map = w->target;
    // Row 0 is the bottom row; a positive pitch stores the rows from the top.
    uint8_t* row = map.buffer - static_cast<ptrdiff_t>(y) * map.pitch;
    if (map.pitch >= 0) row += static_cast<ptrdiff_t>(map.rows - 1) * map.pitch;
    for (; count > 0; --count, ++spans) {
        const uint8_t coverage = spans->coverage;
        if (!coverage) continue;
        uint8_t* q = row + spans->x;
        const unsigned len = spans->len;
        if (len > 7) {
            std::memset(q, coverage, len);
        } else {
            for (unsigned i = 0; i < len; ++i) q[i] = coverage;
        }
    }
}

void flush_spans(Worker* w) {
    if (w->render_span && w->num_spans > 0)
        w->render_span(w->span_y, w->num_spans, w->spans, w->render_span_data);
    w->num_spans = 0;
}

// count pixels at absolute (x, y) of the given gray level, joined to the last span when they
// continue it.
__attribute__((always_inline)) inline void add_span(Worker* w, TCoord x, TCoord y, uint8_t coverage,
                                                    TCoord count) {
    if (w->num_spans > 0 && w->span_y == y) {
        GH_Span* last = &w->spans[w->num_spans - 1];
        if (last->x + last->len == x && last->coverage == coverage) {
            last->len = static_cast<uint16_t>(last->len + count);
            return;
        }
    }
    if (w->span_y != y || w->num_spans >= kMaxSpans) {
        flush_spans(w);
        w->span_y = y;
    }
    GH_Span* span = &w->spans[w->num_spans++];
    span->x = static_cast<int16_t>(x);
    span->len = static_cast<uint16_t>(count);
    span->coverage = coverage;
}

// count pixels from band cell (x, y) with the given accumulated area (cover * 512 - area).
__attribute__((always_inline)) inline void gray_hline(Worker* w, TCoord x, TCoord y, int64_t area,
                                                      TCoord count) {
    const uint8_t coverage = gh_gray_level(area, w->even_odd);
    y += w->min_ey;
    x += w->min_ex;
    if (x > 32767) x = 32767;
    if (!coverage) return;
    add_span(w, x, y, coverage, count);
}

// Emits the spans of the current sub-band, row by row from the bottom.
void sweep(Worker* w) {
    if (w->num_cells <= 1) return;
    w->num_spans = 0;
    w->span_y = INT32_MIN;
    const Cell* cells = w->cells;
    for (TCoord y = 0; y < w->ycount; ++y) {
        uint32_t index = w->ycells[y];
        if (!index) continue;
        int64_t cover = 0;
        const Cell* cell = &cells[index];
        do {
            cover += cell->cover;
            const int64_t area = cover * 512 - cell->area;
            if (area != 0 && cell->x >= 0) gray_hline(w, cell->x, y, area, 1);
            const Cell* next = &cells[cell->next];
            if (cover != 0 && next->x > cell->x + 1)
                gray_hline(w, cell->x + 1, y, cover * 512, next->x - cell->x - 1);
            cell = next;
        } while (cell->x < w->count_ex);
    }
    flush_spans(w);
}

// The dense grid's rows: gray levels by the row kernel, straight into the target bitmap, or
// into the scratch row and from there as runs of equal level to the span callback. The spans
// are those the cell lists give: a pixel without a cell has the level of the gap it lies in.
void sweep_dense(Worker* w) {
    if (w->lines == 0) return;
    const TCoord width = w->count_ex;
    // The 32-bit row kernel needs every row's |512 sum - area| below its bound. A line is
    // monotone: it meets a cell once, adding less than 2^17 of area, and its covers in one row
    // sum to its height there, at most 256. So a row's running cover times 512, plus any area,
    // stays below 2^18 lines: within the bound under 2^12 lines. Past that the largest cell
    // values decide: a row sums at most cols of them.
    bool bounded = w->lines < 4096;
    if (!bounded) {
        const size_t cells = static_cast<size_t>(w->dense_cols) * static_cast<size_t>(w->ycount);
        const uint64_t peak = uint64_t{w->dsp->peak(w->dense_cover, cells)} * 512 *
                                  static_cast<uint64_t>(w->dense_cols) +
                              w->dsp->peak(w->dense_area, cells);
        bounded = peak < kGrayRowBound;
    }
    const GrayRowFn row = bounded ? w->dsp->row_bounded : w->dsp->row_exact;
    const auto cols = static_cast<size_t>(w->dense_cols);
    const bool even_odd = w->even_odd;
    if (!w->scratch) {
        // Row 0 is the bitmap's bottom row; a positive pitch stores the rows from the top.
        const GH_Bitmap& map = w->target;
        const ptrdiff_t step = -static_cast<ptrdiff_t>(map.pitch);
        uint8_t* line = map.buffer + static_cast<ptrdiff_t>(w->min_ey) * step + w->min_ex;
        if (map.pitch >= 0) line += static_cast<ptrdiff_t>(map.rows - 1) * map.pitch;
        const int32_t* cover = w->dense_cover;
        const int32_t* area = w->dense_area;
        for (TCoord y = w->ycount; y > 0; --y, cover += cols, area += cols, line += step)
            row(cover + 1, area + 1, width, cover[0], even_odd, line);
        return;
    }
    w->num_spans = 0;
    w->span_y = INT32_MIN;
    for (TCoord y = 0; y < w->ycount; ++y) {
        const size_t base = static_cast<size_t>(y) * cols;
        const int32_t* cover = w->dense_cover + base;
        const int32_t* area = w->dense_area + base;
        const TCoord abs_y = y + w->min_ey;
        uint8_t* levels = w->scratch;
        std::memset(levels, 0, static_cast<size_t>(width));
        row(cover + 1, area + 1, width, cover[0], even_odd, levels);
        for (TCoord x = 0; x < width;) {
            const uint8_t level = levels[x];
            TCoord end = x + 1;
            while (end < width && levels[end] == level) ++end;
            if (level) add_span(w, x + w->min_ex, abs_y, level, end - x);
            x = end;
        }
    }
    flush_spans(w);
}

// ---------------------------------------------------------------------------------------------
// Conversion

// Walks the outline into the current sub-band's cells, those of an open grid without a current
// cell: 0, 0x40 when the cells do not fit (left by longjmp), 1 when the outline cannot be
// decomposed.
int convert_glyph_inner(Worker* w, bool open) {
    if (open) return gh_outline_walk(w->outline, 0, w->shift, GraySink<true>{w}) ? 1 : 0;
    if (setjmp(w->jump_buffer) == 0) {
        const GH_Error error = gh_outline_walk(w->outline, 0, w->shift, GraySink<false>{w});
        record_cell(w);
        return error ? 1 : 0;
    }
    return GH_Err_Out_Of_Memory;
}

// Lays out row heads and cells of a sub-band of h rows; false when they do not fit.
bool layout_band(Worker* w, TCoord h) {
    const size_t heads = static_cast<size_t>(h) * sizeof(uint32_t);
    if (heads >= w->buffer_size) return false;
    uint8_t* const end = w->buffer + w->buffer_size;
    uint8_t* const start = align16(w->buffer + heads);
    if (start >= end) return false;
    const size_t capacity = static_cast<size_t>(end - start) / sizeof(Cell);
    if (capacity <= 1) return false;
    w->dense = false;
    w->ycells = reinterpret_cast<uint32_t*>(w->buffer);
    w->ycount = h;
    std::memset(w->ycells, 0, heads);
    w->cells = reinterpret_cast<Cell*>(start);
    w->max_cells = static_cast<uint32_t>(std::min<size_t>(capacity, UINT32_MAX));
    w->cells[0] = Cell{w->count_ex, 0, 0, 0};
    w->num_cells = 1;
    return true;
}

// Rows of the band's width that fit the pool as a dense grid (with the scratch row in direct
// mode).
size_t dense_rows(const Worker* w) {
    const size_t row_bytes = static_cast<size_t>(w->count_ex + 2) * 2 * sizeof(int32_t);
    const size_t scratch = w->scratch_wanted ? static_cast<size_t>(w->count_ex) + 16 : 0;
    if (w->buffer_size <= scratch) return 0;
    return (w->buffer_size - scratch) / row_bytes;
}

// Lays out a dense grid of h rows, cleared; false when it does not fit (more than fit rows,
// what dense_rows gives).
bool layout_dense(Worker* w, TCoord h, size_t fit) {
    if (static_cast<size_t>(h) > fit) return false;
    const size_t cells = static_cast<size_t>(w->count_ex + 2) * static_cast<size_t>(h);
    w->dense = true;
    w->dense_cols = w->count_ex + 2;
    w->dense_cover = reinterpret_cast<int32_t*>(w->buffer);
    w->dense_area = w->dense_cover + cells;
    std::memset(w->dense_cover, 0, cells * 2 * sizeof(int32_t));
    w->scratch = w->scratch_wanted ? reinterpret_cast<uint8_t*>(w->dense_area + cells) : nullptr;
    w->lines = 0;
    w->ycount = h;
    return true;
}

// box: the control box of the points as the walk reads them.
GH_Error gray_convert_glyph(Worker* w, const GH_BBox& box) {
    // Outline box in whole pixels.
    TCoord min_ex = box.x_min >> 6, min_ey = box.y_min >> 6;
    auto max_ex = static_cast<TCoord>((int64_t{box.x_max} + 63) >> 6);
    auto max_ey = static_cast<TCoord>((int64_t{box.y_max} + 63) >> 6);
    w->non_negative = box.x_min >= 0 && box.y_min >= 0;
    const GH_BBox& clip = w->clip_box;
    if (clip.x_min >= max_ex || min_ex >= clip.x_max || max_ey <= clip.y_min ||
        min_ey >= clip.y_max)
        return 0;
    const TCoord outline_min_ey = min_ey, outline_max_ey = max_ey;
    const TCoord outline_min_ex = min_ex, outline_max_ex = max_ex;
    min_ex = std::max(min_ex, clip.x_min);
    min_ey = std::max(min_ey, clip.y_min);
    max_ex = std::min(max_ex, clip.x_max);
    max_ey = std::min(max_ey, clip.y_max);
    if (min_ex >= max_ex || min_ey >= max_ey) return 0;  // flat outline or inverted clip box
    w->min_ex = min_ex;
    w->max_ex = max_ex;
    w->count_ex = max_ex - min_ex;
    const TCoord band_size = w->band_size;

    TCoord n = (max_ey - min_ey) / band_size;
    if (n == 0) n = 1;
    if (n > 38) n = 39;

    struct SubBand {
        TCoord bottom, top;
    };
    SubBand stack[kMaxSubBands];
    const size_t fit = dense_rows(w);
    TCoord y = min_ey;
    for (TCoord i = 0; i < n; ++i) {
        const TCoord y_end = i == n - 1 ? max_ey : std::min(y + band_size, max_ey);
        int top = 0;
        stack[0] = {y, y_end};
        while (top >= 0) {
            const TCoord bottom = stack[top].bottom;
            const TCoord band_top = stack[top].top;
            const TCoord h = band_top - bottom;
            // A band a few times taller than the dense grid holds is cut into grids of the
            // rows that fit: one outline walk per grid beats sorted inserts per cell.
            if (fit && static_cast<size_t>(h) > fit &&
                static_cast<size_t>(h) <= fit * kDenseSplits && top + 1 < kMaxSubBands) {
                const TCoord cut = bottom + static_cast<TCoord>(fit);
                stack[top] = {cut, band_top};
                stack[++top] = {bottom, cut};
                continue;
            }
            if (layout_dense(w, h, fit) || layout_band(w, h)) {
                w->invalid = 1;
                w->min_ey = bottom;
                w->max_ey = band_top;
                w->count_ey = band_top - bottom;
                w->band_clips = bottom > outline_min_ey || band_top < outline_max_ey;
                // An open grid walks every row of the outline: a band of a few of its rows at
                // least, within the 32-bit coordinates.
                const int64_t outline_rows = int64_t{outline_max_ey} - outline_min_ey;
                const bool open = w->dense && min_ex == outline_min_ex &&
                                  max_ex == outline_max_ex && w->count_ex < kOpenGridLimit &&
                                  outline_rows < kOpenGridLimit &&
                                  outline_rows <= int64_t{h} * TCoord{kDenseSplits};
                const int result = convert_glyph_inner(w, open);
                if (result == 0) {
                    if (w->dense)
                        sweep_dense(w);
                    else
                        sweep(w);
                    --top;
                    continue;
                }
                if (result != GH_Err_Out_Of_Memory) return 1;
            }
            // Cells do not fit: halve, lower half first. A single row that does not fit fails.
            const TCoord middle = bottom + ((band_top - bottom) >> 1);
            if (middle == bottom || top + 1 >= kMaxSubBands) return 1;
            stack[top] = {middle, band_top};
            stack[++top] = {bottom, middle};
        }
        y = y_end;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Raster class

void gray_raster_reset(GH_Raster raster, uint8_t* pool_base, size_t pool_size) {
    GrayRaster* r = as_gray(raster);
    if (!r) return;
    r->buffer = nullptr;
    r->buffer_size = 0;
    r->band_size = 0;
    r->worker = nullptr;
    uint8_t* const base = gh_raster_worker_place<Worker>(pool_base, pool_size, 2048);
    if (!base) return;
    uint8_t* const end = pool_base + pool_size;
    uint8_t* const buffer = align16(base + sizeof(Worker));
    r->worker = ::new (base) Worker;
    gh_gray_dsp_init(&r->dsp, suite::cpu_flags());
    r->box = gh_points_box_select(suite::cpu_flags());
    r->buffer = buffer;
    r->buffer_size = static_cast<size_t>(end - buffer) & ~size_t{15};
    r->band_size = static_cast<int>(r->buffer_size / 128);
}

// Renders the outline of params with shift taken from its points; box is the control box of
// the points so moved, or null to take it from them.
GH_Error gray_render(GrayRaster* r, const GH_Raster_Params* params, GH_Vector shift,
                     const GH_BBox* box) {
    if (!r || !r->buffer || !r->buffer_size || !params) return GH_Err_Invalid_Argument;

    const auto* outline = static_cast<const GH_Outline*>(params->source);
    if (!outline) return GH_Err_Invalid_Outline;
    if (outline->n_points == 0 || outline->n_contours <= 0) return 0;
    // The decomposition reads the tags as well, so they are checked with the other arrays.
    if (!outline->contours || !outline->points || !outline->tags) return GH_Err_Invalid_Outline;
    if (outline->n_points != outline->contours[outline->n_contours - 1] + 1)
        return GH_Err_Invalid_Outline;

    const bool direct = params->flags & GH_RASTER_FLAG_DIRECT;
    const GH_Bitmap* target = params->target;
    if (!direct) {
        if (!target) return GH_Err_Invalid_Argument;
        if (!target->width || !target->rows) return 0;
        if (!target->buffer) return GH_Err_Invalid_Argument;
    }
    if (!(params->flags & GH_RASTER_FLAG_AA)) return GH_Err_Cannot_Render_Glyph;

    Worker* w = r->worker;
    // Spans carry 16-bit columns: a caller's clip box is cut to what they can express.
    if (direct && (params->flags & GH_RASTER_FLAG_CLIP)) {
        w->clip_box = params->clip_box;
        w->clip_box.x_min = std::max<GH_Pos>(w->clip_box.x_min, -32768);
        w->clip_box.x_max = std::min<GH_Pos>(w->clip_box.x_max, 32767);
    } else if (direct) {
        w->clip_box = {-32768, -32768, 32767, 32767};
    } else {
        w->clip_box = {0, 0, target->width, target->rows};
    }

    w->buffer = r->buffer;
    w->buffer_size = r->buffer_size;
    w->ycells = reinterpret_cast<uint32_t*>(r->buffer);
    w->ycount = 0;
    w->cells = nullptr;
    w->max_cells = 0;
    w->num_cells = 0;
    w->area = 0;
    w->cover = 0;
    w->invalid = 1;
    w->ex = w->ey = 0;
    w->x = w->y = 0;
    w->outline = *outline;
    w->shift = shift;
    w->even_odd = outline->flags & GH_OUTLINE_EVEN_ODD_FILL;
    w->num_spans = 0;
    w->span_y = INT32_MIN;
    w->band_size = r->band_size;
    w->dense = false;
    w->scratch = nullptr;
    w->scratch_wanted = direct;
    w->lines = 0;
    w->dsp = &r->dsp;
    if (direct) {
        w->render_span = params->gray_spans;
        w->render_span_data = params->user;
    } else {
        w->target = *target;
        w->render_span = gray_render_span;
        w->render_span_data = w;
    }
    if (box) return gray_convert_glyph(w, *box);
    // n_points is positive here unless the last contour's end is negative as well.
    const GH_BBox points_box =
        outline->n_points > 0 ? r->box(outline->points, outline->n_points) : GH_BBox{0, 0, 0, 0};
    return gray_convert_glyph(w, points_box);
}

GH_Error gray_raster_render(GH_Raster raster, const GH_Raster_Params* params) {
    return gray_render(as_gray(raster), params, GH_Vector{0, 0}, nullptr);
}

}  // namespace

GH_Error gh_grays_render_shifted(GH_Raster raster, const GH_Raster_Params* params, GH_Vector shift,
                                 const GH_BBox* box) noexcept {
    return gray_render(as_gray(raster), params, shift, box);
}

size_t gh_grays_worker_size() noexcept {
    return sizeof(Worker);
}

extern "C" {

const GH_Raster_Class gh_grays_raster = {
    GH_GLYPH_FORMAT_OUTLINE, gh_raster_object_new<GrayRaster>,  gray_raster_reset, nullptr,
    gray_raster_render,      gh_raster_object_done<GrayRaster>,
};

}  // extern "C"
