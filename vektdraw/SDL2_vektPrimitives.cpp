// Drawing primitives over an SDL2 renderer: points, lines, rectangles and anti-aliased lines;
// polygon outlines, anti-aliased, filled and textured polygons; Bezier curves and thick lines;
// circles, ellipses, arcs, pies and rounded rectangles; bitmap text.
// Every primitive ends in the renderer calls of sdl_layer.h and clips nothing itself.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "dsp/aaline.h"
#include "dsp/polyfill.h"
#include "font8x8.h"
#include "sdl_layer.h"
#include "vektdraw.h"

static_assert(std::is_same_v<int, int32_t>, "scan-line buffers are int arrays of 32-bit values");

namespace vektdraw {
namespace {

// Refused argument or failed allocation.
constexpr int kFail = -1;
#define VEKTDRAW_REFUSE_IF(cond) \
    do {                         \
        if (cond) return -1;     \
    } while (0)

// Coordinates stored back wrap to 16 bits (conversion is modulo 2^16 in C++20).
inline Sint16 wrap16(int v) noexcept {
    return static_cast<Sint16>(v);
}

struct Rgba {
    Uint8 r, g, b, a;
};
inline Rgba unpack(Uint32 c) noexcept {
    return {static_cast<Uint8>(c), static_cast<Uint8>(c >> 8), static_cast<Uint8>(c >> 16),
            static_cast<Uint8>(c >> 24)};
}

// Opaque colours overwrite, translucent ones blend; the renderer keeps both settings.
int blend_rule(SDL_Renderer* renderer, Rgba c) noexcept {
    const RenderOps& ops = render_ops();
    int result =
        ops.set_blend_mode(renderer, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    result |= ops.set_draw_color(renderer, c.r, c.g, c.b, c.a);
    return result;
}

// A line through the renderer, or its one pixel when both ends are the same: the software
// renderer draws nothing for such a line in any blending mode.
int segment(SDL_Renderer* renderer, int x1, int y1, int x2, int y2) noexcept {
    const RenderOps& ops = render_ops();
    if (x1 == x2 && y1 == y2) return ops.draw_point(renderer, x1, y1);
    return ops.draw_line(renderer, x1, y1, x2, y2);
}

int pixel_rgba(SDL_Renderer* renderer, int x, int y, Rgba c) noexcept {
    return blend_rule(renderer, c) | render_ops().draw_point(renderer, x, y);
}

int pixel_weight(SDL_Renderer* renderer, int x, int y, Rgba c, Uint32 weight) noexcept {
    const uint64_t scaled = (uint64_t{c.a} * weight) >> 8;
    c.a = static_cast<Uint8>(std::min<uint64_t>(scaled, 255));
    return pixel_rgba(renderer, x, y, c);
}

int line_rgba(SDL_Renderer* renderer, int x1, int y1, int x2, int y2, Rgba c) noexcept {
    return blend_rule(renderer, c) | segment(renderer, x1, y1, x2, y2);
}

int rect_rgba(SDL_Renderer* renderer, int x1, int y1, int x2, int y2, Rgba c, bool fill) noexcept {
    if (x1 == x2) {
        if (y1 == y2) return pixel_rgba(renderer, x1, y1, c);
        return line_rgba(renderer, x1, y1, x1, y2, c);
    }
    if (y1 == y2) return line_rgba(renderer, x1, y1, x2, y1, c);
    // The far edge is at x + w: the renderer draws w pixels from x.
    const SDL_Rect rect{std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1)};
    const RenderOps& ops = render_ops();
    const int result = blend_rule(renderer, c);
    return result | (fill ? ops.fill_rect(renderer, &rect) : ops.draw_rect(renderer, &rect));
}

// Wu's line from (x1, y1) to (x2, y2). Stepping runs downwards from the upper end point; the
// far end point, when drawn, is the lower one, so both directions give the same pixels.
int aaline_rgba(SDL_Renderer* renderer, int x1, int y1, int x2, int y2, Rgba c,
                bool draw_endpoint) noexcept {
    int x0 = x1, y0 = y1, xe = x2, ye = y2;
    if (y2 < y1) x0 = x2, y0 = y2, xe = x1, ye = y1;
    const int dx = xe - x0;
    const int dy = ye - y0;

    if (dx == 0) {
        if (draw_endpoint) return line_rgba(renderer, x1, y1, x1, y2, c);
        if (dy > 0) return line_rgba(renderer, x1, y0, x1, y0 + dy, c);
        return pixel_rgba(renderer, x1, y1, c);
    }
    if (dy == 0) return line_rgba(renderer, x1, y1, x2, y1, c);
    const int adx = std::abs(dx);
    if (adx == dy && draw_endpoint) return line_rgba(renderer, x1, y1, x2, y2, c);

    int result = pixel_rgba(renderer, x0, y0, c);
    const int xdir = dx > 0 ? 1 : -1;
    int x = x0, y = y0;
    if (dy > adx) {
        WuStepper s = wu_begin(static_cast<uint32_t>(dy), static_cast<uint32_t>(adx));
        for (int i = dy - 1; i > 0; --i) {
            if (wu_next(&s)) x += xdir;
            ++y;
            const uint32_t w = wu_weight(s);
            result |= pixel_weight(renderer, x, y, c, 255 - w);
            result |= pixel_weight(renderer, x + xdir, y, c, w);
        }
    } else {
        WuStepper s = wu_begin(static_cast<uint32_t>(adx), static_cast<uint32_t>(dy));
        for (int i = adx - 1; i > 0; --i) {
            if (wu_next(&s)) ++y;
            x += xdir;
            const uint32_t w = wu_weight(s);
            result |= pixel_weight(renderer, x, y, c, 255 - w);
            result |= pixel_weight(renderer, x, y + 1, c, w);
        }
    }
    if (draw_endpoint) result |= pixel_rgba(renderer, xe, ye, c);
    return result;
}

int polygon_outline(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n) noexcept {
    VEKTDRAW_REFUSE_IF(!vx || !vy || n < 3 || n == INT_MAX);
    auto* points = static_cast<SDL_Point*>(std::malloc(sizeof(SDL_Point) * (size_t{1} + n)));
    VEKTDRAW_REFUSE_IF(!points);
    for (int i = 0; i < n; ++i) points[i] = {vx[i], vy[i]};
    points[n] = points[0];
    const int result = render_ops().draw_lines(renderer, points, n + 1);
    std::free(points);
    return result;
}

int aapolygon_rgba(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n,
                   Rgba c) noexcept {
    VEKTDRAW_REFUSE_IF(!vx || !vy || n < 3);
    int result = 0;
    for (int i = 0; i + 1 < n; ++i) {
        result |= aaline_rgba(renderer, vx[i], vy[i], vx[i + 1], vy[i + 1], c, false);
    }
    return result | aaline_rgba(renderer, vx[n - 1], vy[n - 1], vx[0], vy[0], c, false);
}

// The process-wide scan-line buffer of the fill functions without caller buffers. It lives
// until the process ends.
int* vektPrimitivesPolyIntsGlobal = nullptr;
int vektPrimitivesPolyAllocatedGlobal = 0;

// The scan-line buffer for n vertices: the caller's pair when both pointers are given, else
// the shared one; made or grown to n ints and stored back. When that fails, null is returned
// and the pair keeps its old array and count, which stay valid for later calls.
int* poly_buffer(int** ints, int* allocated, int n) noexcept {
    const bool own = ints && allocated;
    int*& array = own ? *ints : vektPrimitivesPolyIntsGlobal;
    int& count = own ? *allocated : vektPrimitivesPolyAllocatedGlobal;
    const size_t bytes = sizeof(int) * static_cast<size_t>(n);
    if (count <= 0 || !array) {
        int* fresh = static_cast<int*>(std::malloc(bytes));
        if (!fresh) return nullptr;
        array = fresh;
        count = n;
    } else if (count < n) {
        int* grown = static_cast<int*>(std::realloc(array, bytes));
        if (!grown) return nullptr;
        array = grown;
        count = n;
    }
    return array;
}

// Runs the scan lines of the polygon from its top to its bottom row: for each, the sorted
// crossings go to line(y, ints, count), which returns the result to OR in, or stops the fill
// by setting *stop.
template <typename LineFn>
int scan_polygon(const Sint16* vx, const Sint16* vy, int n, int* ints, LineFn&& line) noexcept {
    int miny = vy[0], maxy = vy[0];
    for (int i = 1; i < n; ++i) {
        miny = std::min<int>(miny, vy[i]);
        maxy = std::max<int>(maxy, vy[i]);
    }
    int result = 0;
    for (int y = miny; y <= maxy; ++y) {
        const int count = poly_crossings(vx, vy, n, y, maxy, ints);
        poly_sort(ints, count);
        bool stop = false;
        result |= line(y, ints, count, &stop);
        if (stop) break;
    }
    return result;
}

int filled_polygon(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n, Rgba c,
                   int** poly_ints, int* poly_allocated) noexcept {
    VEKTDRAW_REFUSE_IF(!vx || !vy || n < 3);
    int* ints = poly_buffer(poly_ints, poly_allocated, n);
    VEKTDRAW_REFUSE_IF(!ints);
    return scan_polygon(vx, vy, n, ints, [&](int y, const int* xs, int count, bool*) {
        int result = blend_rule(renderer, c);
        for (int i = 0; i + 1 < count; i += 2) {
            result |= segment(renderer, span_first(xs[i]), y, span_last(xs[i + 1]), y);
        }
        return result;
    });
}

int hline_textured(SDL_Renderer* renderer, int x1, int x2, int y, SDL_Texture* texture,
                   int texture_w, int texture_h, int texture_dx, int texture_dy) noexcept {
    VEKTDRAW_REFUSE_IF(texture_w < 1 || texture_h < 1);
    if (x1 > x2) std::swap(x1, x2);
    const int w = x2 - x1 + 1;
    int xt = static_cast<int>((int64_t{x1} - texture_dx) % texture_w);
    int yt = static_cast<int>((int64_t{y} + texture_dy) % texture_h);
    if (xt < 0) xt += texture_w;
    if (yt < 0) yt += texture_h;

    const RenderOps& ops = render_ops();
    bool drawn = false;
    auto copy = [&](int src_x, int width, int dst_x) {
        const SDL_Rect src{src_x, yt, width, 1};
        const SDL_Rect dst{dst_x, y, width, 1};
        drawn |= ops.copy(renderer, texture, &src, &dst) == 0;
    };
    const int first = texture_w - xt;
    if (first < w) {
        copy(xt, first, x1);
        for (int written = first; written < w;) {
            const int width = std::min(texture_w, w - written);
            copy(0, width, x1 + written);
            written += width;
        }
    } else {
        copy(xt, w, x1);
    }
    return drawn ? 1 : 0;
}

int textured_polygon(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n,
                     SDL_Surface* texture, int texture_dx, int texture_dy, int** poly_ints,
                     int* poly_allocated) noexcept {
    VEKTDRAW_REFUSE_IF(!vx || !vy || n < 3 || !texture);
    int* ints = poly_buffer(poly_ints, poly_allocated, n);
    VEKTDRAW_REFUSE_IF(!ints);
    const RenderOps& ops = render_ops();
    bool failed = false;
    const int result =
        scan_polygon(vx, vy, n, ints, [&](int y, const int* xs, int count, bool* stop) {
            SDL_Texture* tex = ops.create_texture_from_surface(renderer, texture);
            if (!tex) {
                failed = *stop = true;
                return 0;
            }
            int spans = 0;
            for (int i = 0; i + 1 < count; i += 2) {
                spans |= hline_textured(renderer, span_first(xs[i]), span_last(xs[i + 1]), y, tex,
                                        texture->w, texture->h, texture_dx, texture_dy);
            }
            ops.destroy_texture(tex);
            return spans;
        });
    return failed ? kFail : result;
}

// Bernstein sum with the powers and the binomial factor carried along, so that no factorial is
// ever formed: the factor for k multiplies by m .. 1 and divides by k .. 2 and by m - k .. 2 in
// step.
double evaluate_bezier(const double* data, int ndata, double t) noexcept {
    if (!data || ndata < 1) return 0.0;
    if (t < 0.0) return data[0];
    if (t >= ndata) return data[ndata - 1];
    const double mu = t / ndata;
    const int m = ndata - 1;
    double result = 0.0;
    double muk = 1.0;
    double munk = std::pow(1.0 - mu, static_cast<double>(m));
    for (int k = 0; k <= m; ++k) {
        int nn = m, kn = k, nkn = m - k;
        double blend = muk * munk;
        muk *= mu;
        munk /= 1.0 - mu;
        while (nn >= 1) {
            blend *= nn;
            --nn;
            if (kn > 1) {
                blend /= kn;
                --kn;
            }
            if (nkn > 1) {
                blend /= nkn;
                --nkn;
            }
        }
        result += data[k] * blend;
    }
    return result;
}

int bezier_rgba(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n, int s,
                Rgba c) noexcept {
    VEKTDRAW_REFUSE_IF(!vx || !vy || n < 3 || s < 2 || n == INT_MAX);
    const size_t count = size_t{1} + n;
    auto* x = static_cast<double*>(std::malloc(sizeof(double) * count));
    VEKTDRAW_REFUSE_IF(!x);
    auto* y = static_cast<double*>(std::malloc(sizeof(double) * count));
    if (!y) {
        std::free(x);
        return kFail;
    }
    for (int i = 0; i < n; ++i) x[i] = vx[i], y[i] = vy[i];
    x[n] = vx[0];
    y[n] = vy[0];

    const RenderOps& ops = render_ops();
    int result = blend_rule(renderer, c);
    // Truncated coordinates stay inside the control points' hull, so they fit 16 bits.
    auto trunc16 = [](double v) { return static_cast<int>(wrap16(static_cast<int>(v))); };
    const double step = 1.0 / s;
    double t = 0.0;
    int x1 = static_cast<int>(std::lrint(evaluate_bezier(x, n + 1, t)));
    int y1 = static_cast<int>(std::lrint(evaluate_bezier(y, n + 1, t)));
    const int64_t steps = int64_t{n} * s;
    for (int64_t i = 0; i <= steps; ++i) {
        t += step;
        const int x2 = trunc16(evaluate_bezier(x, n, t));
        const int y2 = trunc16(evaluate_bezier(y, n, t));
        result |= ops.draw_line(renderer, x1, y1, x2, y2);
        x1 = x2;
        y1 = y2;
    }
    std::free(x);
    std::free(y);
    return result;
}

int bresenham_init(BresenhamState* b, int x1, int y1, int x2, int y2) noexcept {
    VEKTDRAW_REFUSE_IF(!b);
    b->x = wrap16(x1);
    b->y = wrap16(y1);
    int dx = x2 - x1, dy = y2 - y1;
    b->sx = (dx > 0) - (dx < 0);
    b->sy = (dy > 0) - (dy < 0);
    dx = std::abs(dx);
    dy = std::abs(dy);
    b->steep = dx < dy;
    if (b->steep) std::swap(dx, dy);
    b->remaining = dx;
    b->dy = 2 * dy;
    b->error = b->dy - dx;
    b->dx = 2 * dx;
    return 0;
}

int bresenham_iterate(BresenhamState* b) noexcept {
    VEKTDRAW_REFUSE_IF(!b);
    if (b->remaining <= 0) return 2;
    while (b->error >= 0) {
        if (b->steep) {
            b->x = wrap16(b->x + b->sx);
        } else {
            b->y = wrap16(b->y + b->sy);
        }
        b->error -= b->dx;
    }
    if (b->steep) {
        b->y = wrap16(b->y + b->sy);
    } else {
        b->x = wrap16(b->x + b->sx);
    }
    b->error += b->dy;
    --b->remaining;
    return b->remaining == 0 ? 1 : 0;
}

// One parallel line: u + 1 points along the major axis from (x, y), Bresenham with the
// initial error -d1.
int murphy_paraline(MurphyState* m, int x, int y, int d1) noexcept {
    const RenderOps& ops = render_ops();
    const int ystep = m->downward ? -1 : 1;
    int result = 0;
    int d = -d1;
    for (int p = 0; p <= m->u; ++p) {
        result |= ops.draw_point(m->renderer, x, y);
        if (d <= m->kt) {
            if (m->steep) {
                y = wrap16(y + ystep);
            } else {
                x = wrap16(x + 1);
            }
            d += m->kv;
        } else {
            x = wrap16(x + 1);
            y = wrap16(y + ystep);
            d += m->kd;
        }
    }
    m->end_x = wrap16(x);
    m->end_y = wrap16(y);
    return result;
}

constexpr Sint16 kNoJoint = -32768;

int murphy_iteration(MurphyState* m, Uint8 miter, Sint16 ml1bx, Sint16 ml1by, Sint16 ml2bx,
                     Sint16 ml2by, Sint16 ml1x, Sint16 ml1y, Sint16 ml2x, Sint16 ml2y) noexcept {
    Sint16* jx = m->joint_x;
    Sint16* jy = m->joint_y;
    int result = 0;
    if (miter > 1 && jx[0] != kNoJoint) {
        // Doubled midpoints: this segment's start against the previous one's end and start.
        auto sq = [](int64_t v) { return v * v; };
        const int64_t cx = ml1x + ml2x, cy = ml1y + ml2y;
        const int64_t to_end = sq(cx - (jx[2] + jx[3])) + sq(cy - (jy[2] + jy[3]));
        const int64_t to_start = sq(cx - (jx[0] + jx[1])) + sq(cy - (jy[0] + jy[1]));
        const int side = to_end <= to_start ? 2 : 0;
        // Previous side first, then this segment's start points, so the edges do not cross.
        const Sint16 qx[4] = {jx[side], jx[side + 1], ml2x, ml1x};
        const Sint16 qy[4] = {jy[side], jy[side + 1], ml2y, ml1y};
        const RenderOps& ops = render_ops();
        for (int e = 0; e < 4; ++e) {
            const int f = (e + 1) & 3;
            BresenhamState b;
            bresenham_init(&b, qx[e], qy[e], qx[f], qy[f]);
            do {
                result |= ops.draw_point(m->renderer, b.x, b.y);
            } while (bresenham_iterate(&b) == 0);
        }
        result |= polygon_outline(m->renderer, qx, qy, 4);
    }
    jx[0] = ml1x, jy[0] = ml1y;
    jx[1] = ml2x, jy[1] = ml2y;
    jx[2] = ml1bx, jy[2] = ml1by;
    jx[3] = ml2bx, jy[3] = ml2by;
    return result;
}

// One thick line: parallel lines started at the points of a Bresenham walk across the line,
// from one side of it (half the width out) to the other.
int murphy_wideline(MurphyState* m, int x1, int y1, int x2, int y2, Uint8 width,
                    Uint8 miter) noexcept {
    int u = x2 - x1, v = y2 - y1;
    if (u < 0) {
        std::swap(x1, x2);
        std::swap(y1, y2);
        u = -u;
        v = -v;
    }
    m->downward = v < 0;
    if (v < 0) v = -v;
    m->steep = u < v;
    if (m->steep) std::swap(u, v);
    m->u = u;
    m->v = v;
    m->ku = 2 * u;
    m->kv = 2 * v;
    m->kd = m->kv - m->ku;
    m->kt = u - m->kv;

    // u is 0 only for a single point: no direction, so no angle.
    const double ang = u ? std::atan(static_cast<double>(v) / u) : 0.0;
    const double half = width * 0.5;
    const int off_sin = static_cast<int>(std::lrint(half * std::sin(ang)));
    const int off_cos = static_cast<int>(std::lrint(half * std::cos(ang)));
    int ox, oy;  // offset of the first parallel line's start from (x1, y1)
    if (!m->steep) {
        ox = off_sin;
        oy = m->downward ? off_cos : -off_cos;
    } else {
        ox = -off_cos;
        oy = m->downward ? -off_sin : off_sin;
    }
    const double across = std::sqrt(static_cast<double>(ox) * ox + static_cast<double>(oy) * oy);
    const double along = std::sqrt(static_cast<double>(u) * u + static_cast<double>(v) * v);
    const int tk = static_cast<int>(4.0 * across * along);
    int ptx = wrap16(x1 + ox), pty = wrap16(y1 + oy);

    if (miter == 0) {
        std::fill(m->joint_x, m->joint_x + 4, kNoJoint);
        std::fill(m->joint_y, m->joint_y + 4, kNoJoint);
    }

    // Steps of the walk across the line.
    const int ystep = m->downward ? -1 : 1;
    auto square = [&] {
        if (m->steep) {
            ptx = wrap16(ptx + 1);
        } else {
            pty = wrap16(pty + ystep);
        }
    };

    int result = 0;
    int dd = 0, d0 = 0, d1 = 0;
    Sint16 first_x = 0, first_y = 0, first_ex = 0, first_ey = 0;
    Sint16 last_x = 0, last_y = 0, last_ex = 0, last_ey = 0;
    for (int q = 0; dd <= tk; ++q) {
        result |= murphy_paraline(m, ptx, pty, d1);
        // A line of one parallel line has it as both first and last.
        last_x = wrap16(ptx), last_y = wrap16(pty), last_ex = m->end_x, last_ey = m->end_y;
        if (q == 0) first_x = last_x, first_y = last_y, first_ex = last_ex, first_ey = last_ey;
        if (d0 < m->kt) {
            square();
        } else {
            dd += m->kv;
            d0 -= m->ku;
            if (d1 < m->kt) {  // diagonal move
                if (m->steep) {
                    ptx = wrap16(ptx + 1);
                    pty = wrap16(pty - ystep);
                } else {
                    ptx = wrap16(ptx - 1);
                    pty = wrap16(pty + ystep);
                }
                d1 += m->kv;
            } else {  // double square move: an extra parallel line fills the gap
                if (m->steep) {
                    pty = wrap16(pty - ystep);
                } else {
                    ptx = wrap16(ptx - 1);
                }
                d1 += m->kd;
                if (dd > tk) break;
                result |= murphy_paraline(m, ptx, pty, d1);
                square();
            }
        }
        dd += m->ku;
        d0 += m->kv;
    }
    return result | murphy_iteration(m, miter, first_ex, first_ey, last_ex, last_ey, first_x,
                                     first_y, last_x, last_y);
}

int thick_line(SDL_Renderer* renderer, int x1, int y1, int x2, int y2, Uint8 width,
               Rgba c) noexcept {
    VEKTDRAW_REFUSE_IF(!renderer || width < 1);
    if (x1 == x2 && y1 == y2) {
        // The box reaches a whole width beyond the point to the right and below.
        const int wh = width / 2;
        return rect_rgba(renderer, wrap16(x1 - wh), wrap16(y1 - wh), wrap16(x2 + width),
                         wrap16(y2 + width), c, true);
    }
    int result = blend_rule(renderer, c);
    MurphyState m{};
    m.renderer = renderer;
    result |= murphy_wideline(&m, x1, y1, x2, y2, width, 0);
    result |= murphy_wideline(&m, x1, y1, x2, y2, width, 1);
    return result;
}

// ---- Round shapes ----------------------------------------------------------------------------
// Points and spans go to the renderer in int coordinates, so shapes reaching past the 16-bit
// range are clipped by SDL2 rather than wrapped; only the pies' polygon vertices are 16-bit.

// The point (x + u, y + v) mirrored about both axes through the centre, each pixel once: a point
// on an axis (u or v zero) has fewer images. v is never negative.
int mirror_points(SDL_Renderer* renderer, int x, int y, int u, int v) noexcept {
    const RenderOps& ops = render_ops();
    if (v == 0) {
        if (u == 0) return ops.draw_point(renderer, x, y);
        return ops.draw_point(renderer, x - u, y) | ops.draw_point(renderer, x + u, y);
    }
    if (u == 0) return ops.draw_point(renderer, x, y + v) | ops.draw_point(renderer, x, y - v);
    return ops.draw_point(renderer, x - u, y + v) | ops.draw_point(renderer, x + u, y + v) |
           ops.draw_point(renderer, x - u, y - v) | ops.draw_point(renderer, x + u, y - v);
}

// Spans from x - u to x + u on the rows y + v and y - v (one row when v < 1).
int quad_spans(SDL_Renderer* renderer, int x, int y, int u, int v) noexcept {
    if (v < 1) return segment(renderer, x - u, y, x + u, y);
    return segment(renderer, x - u, y + v, x + u, y + v) |
           segment(renderer, x - u, y - v, x + u, y - v);
}

// Ellipses with a zero half axis are the line along the other one.
int flat_ellipse(SDL_Renderer* renderer, int x, int y, int rx, int ry, Rgba c) noexcept {
    if (rx == 0) return line_rgba(renderer, x, y - ry, x, y + ry, c);
    return line_rgba(renderer, x - rx, y, x + rx, y, c);
}

// The first quadrant of the ellipse b^2 x^2 + a^2 y^2 = a^2 b^2 (a, b >= 1), pixel by pixel from
// (0, b) to (a, 0), each pixel an 8-neighbour of the one before; visit(x, y) for each, in order.
// From (x, y) the curve leaves the pixel's cell on the right when the corner (x + 1/2, y - 1/2)
// lies inside the ellipse, and then the step is diagonal if the curve is below y - 1/2 at
// column x + 1; otherwise it leaves through the bottom, and the step is diagonal if the curve is
// right of x + 1/2 at row y - 1. So the curve crosses the cell of every pixel visited. The
// ellipse function, times 4, is stepped between half-pixel points; its values stay below 2^50
// for half axes up to 32767.
template <typename Visit>
int quadrant_walk(int64_t a, int64_t b, Visit&& visit) noexcept {
    const int64_t a2 = a * a, b2 = b * b;
    int64_t x = 0, y = b;
    int64_t corner = b2 + a2 - 4 * a2 * b;  // 4 F(x + 1/2, y - 1/2)
    int result = visit(x, y);
    while (y > 0) {
        bool right = true, down = true;
        if (corner < 0) {
            down = corner + b2 * (4 * x + 3) > 0;  // 4 F(x + 1, y - 1/2)
        } else {
            right = corner - a2 * (4 * y - 3) < 0;  // 4 F(x + 1/2, y - 1)
        }
        if (right) corner += 8 * b2 * ++x;
        if (down) corner -= 8 * a2 * --y;
        result |= visit(x, y);
    }
    // A flat ellipse reaches row 0 before the end of its major axis.
    while (x < a) result |= visit(++x, 0);
    return result;
}

// A point on the circle of radius big, stepped in 1/64 pixels: ix += iy / big, then
// iy -= ix / big. h and i are the rounded coordinates; the walk covers one octant, ending once
// h reaches i. The step is integer all through.
struct OctantWalk {
    int64_t big, ix = 0, iy;
    explicit OctantWalk(int64_t r) noexcept : big(r), iy(64 * r) {}
    int64_t h() const noexcept { return (ix + 32) >> 6; }
    int64_t i() const noexcept { return (iy + 32) >> 6; }
    void step() noexcept {
        ix += iy / big;
        iy -= ix / big;
    }
};

constexpr int64_t kUnplotted = 0xFFFF;

// First-quadrant points of a circle outline, in memory from malloc (nothing here throws).
struct ArcPoints {
    SDL_Point* p = nullptr;
    size_t n = 0, cap = 0;
    bool reserve(size_t want) noexcept {
        if (want <= cap) return true;
        void* q = std::realloc(p, sizeof(SDL_Point) * want);
        if (!q) return false;
        p = static_cast<SDL_Point*>(q);
        cap = want;
        return true;
    }
    bool push(int u, int v) noexcept {
        if (n == cap && !reserve(2 * cap + 1)) return false;
        p[n++] = {u, v};
        return true;
    }
};

// Circle outline by the octant walk: each plotted step (h, i) stands for the first-quadrant
// points (h, i) and (i, h). As the walk goes h rises and i falls, so the points (h, i) in step
// order and the points (i, h) in reverse step order both run along the arc from its top;
// merged, a pixel that both give is drawn once.
int circle_outline(SDL_Renderer* renderer, int x, int y, int rad, Rgba c) noexcept {
    // The walk plots at most rad steps, for every radius up to 32767.
    ArcPoints steps;
    bool room = steps.reserve(static_cast<size_t>(rad));
    int64_t pi = kUnplotted, ph = kUnplotted;
    for (OctantWalk w(rad); room; w.step()) {
        const int64_t h = w.h(), i = w.i();
        bool plot = true;
        if (i == ph || i == pi) {
            plot = h != pi && h != ph;
            if (plot && h == i) break;
        }
        if (plot) {
            room = steps.push(static_cast<int>(h), static_cast<int>(i));
            pi = i, ph = h;
        }
        if (h >= i) break;
    }
    if (!room) {
        std::free(steps.p);
        return kFail;
    }
    int result = blend_rule(renderer, c);
    // Along the arc from the top: v falls, and within a row u rises.
    auto before = [](SDL_Point p, SDL_Point q) { return p.y > q.y || (p.y == q.y && p.x < q.x); };
    auto swapped = [&](size_t j) { return SDL_Point{steps.p[j].y, steps.p[j].x}; };
    size_t k = 0, m = steps.n;  // next (h, i) forwards, next (i, h) backwards
    while (k < steps.n || m > 0) {
        SDL_Point next;
        if (m == 0 || (k < steps.n && before(steps.p[k], swapped(m - 1)))) {
            next = steps.p[k++];
        } else {
            next = swapped(--m);
            if (k < steps.n && steps.p[k].x == next.x && steps.p[k].y == next.y) ++k;
        }
        result |= mirror_points(renderer, x, y, next.x, next.y);
    }
    std::free(steps.p);
    return result;
}

int ellipse_outline(SDL_Renderer* renderer, int x, int y, int rx, int ry, Rgba c) noexcept {
    VEKTDRAW_REFUSE_IF(rx < 0 || ry < 0);
    if (rx == 0 || ry == 0) return flat_ellipse(renderer, x, y, rx, ry, c);
    if (rx == ry) return circle_outline(renderer, x, y, rx, c);
    return blend_rule(renderer, c) | quadrant_walk(rx, ry, [&](int64_t u, int64_t v) {
               return mirror_points(renderer, x, y, static_cast<int>(u), static_cast<int>(v));
           });
}

// Filled circle by the octant walk: rows i and h of the plotted steps, each drawn once.
int circle_spans(SDL_Renderer* renderer, int x, int y, int rad) noexcept {
    int result = 0;
    int64_t pi = kUnplotted, ph = kUnplotted;
    for (OctantWalk w(rad);; w.step()) {
        const int64_t h = w.h(), i = w.i();
        if (i != ph && i != pi) {
            result |= quad_spans(renderer, x, y, static_cast<int>(h), static_cast<int>(i));
            pi = i;
        }
        if (h != pi && h != ph) {
            if (h == i) break;
            result |= quad_spans(renderer, x, y, static_cast<int>(i), static_cast<int>(h));
            ph = h;
        }
        if (h >= i) break;
    }
    return result;
}

// Filled ellipse: each row spans the outline's pixels on it, the walk's last one on the row.
int ellipse_filled(SDL_Renderer* renderer, int x, int y, int rx, int ry, Rgba c) noexcept {
    VEKTDRAW_REFUSE_IF(rx < 0 || ry < 0);
    if (rx == 0 || ry == 0) return flat_ellipse(renderer, x, y, rx, ry, c);
    int result = blend_rule(renderer, c);
    if (rx == ry) return result | circle_spans(renderer, x, y, rx);
    int64_t row = ry, end = 0;
    result |= quadrant_walk(rx, ry, [&](int64_t u, int64_t v) {
        int spans = 0;
        if (v != row) {
            spans = quad_spans(renderer, x, y, static_cast<int>(end), static_cast<int>(row));
            row = v;
        }
        end = u;
        return spans;
    });
    return result | quad_spans(renderer, x, y, static_cast<int>(end), 0);
}

// Midpoint circle stepping: visit(cx, cy) for cx = 0 while cx <= cy.
template <typename Visit>
int midpoint_circle(int rad, Visit&& visit) noexcept {
    int cx = 0, cy = rad, df = 1 - rad, d_e = 3, d_se = 5 - 2 * rad;
    int result = 0;
    do {
        result |= visit(cx, cy);
        if (df < 0) {
            df += d_e;
            d_e += 2;
            d_se += 2;
        } else {
            df += d_se;
            d_e += 2;
            d_se += 4;
            --cy;
        }
        ++cx;
    } while (cx <= cy);
    return result;
}

int circle_filled(SDL_Renderer* renderer, int x, int y, int rad, Rgba c) noexcept {
    VEKTDRAW_REFUSE_IF(rad < 0);
    if (rad == 0) return pixel_rgba(renderer, x, y, c);
    int last_cy = -1, last_cx = -1;  // never a value of the walk
    return blend_rule(renderer, c) | midpoint_circle(rad, [&](int cx, int cy) {
               int result = 0;
               if (cy != last_cy) {
                   result |= quad_spans(renderer, x, y, cx, cy);
                   last_cy = cy;
               }
               if (cx != last_cx && cx != cy) {
                   result |= quad_spans(renderer, x, y, cy, cx);
                   last_cx = cx;
               }
               return result;
           });
}

// Coverage weight of the anti-aliased ellipse: |d| / |s|, 1 for s = 0, at most 1, times 255.
inline uint32_t aa_weight(int64_t d, int64_t s) noexcept {
    double cp =
        s == 0 ? 1.0 : std::fabs(static_cast<double>(d)) / std::fabs(static_cast<double>(s));
    if (cp > 1.0) cp = 1.0;
    return static_cast<uint32_t>(cp * 255.0);
}

// Anti-aliased ellipse: an incremental decision variable walks the outline from the top, first
// across (one column per step) and then down (one row per step), drawing each step's pixel
// and its outer or inner neighbour with complementary weights. The decision terms grow to
// rx^2 ry^2: 64-bit all through.
int ellipse_aa(SDL_Renderer* renderer, int x, int y, int rx, int ry, Rgba c) noexcept {
    VEKTDRAW_REFUSE_IF(rx < 0 || ry < 0);
    if (rx == 0 || ry == 0) return flat_ellipse(renderer, x, y, rx, ry, c);
    const int64_t a2 = int64_t{rx} * rx, b2 = int64_t{ry} * ry;
    const int64_t ds = 2 * a2, dt = 2 * b2;
    const int xc2 = 2 * x, yc2 = 2 * y;
    const double sab = std::sqrt(static_cast<double>(a2 + b2));
    const int64_t od = std::llrint(sab * 0.01) + 1;
    // Each region runs od steps past the 45 degree point to overlap the other, but not past
    // the ellipse's extent: beyond its centre row the second region would go on stepping
    // outwards, away from the curve (five pixels off at rx 3000, ry 1100).
    const int64_t dxt = std::min<int64_t>(std::llrint(static_cast<double>(a2) / sab) + od, rx);
    const int64_t dyt_full = std::llrint(static_cast<double>(b2) / sab) + od;
    int64_t t = 0, s = -2 * a2 * ry, d = 0;
    int xp = x, yp = y - ry;

    auto put = [&](int px, int py, uint32_t weight) {
        return pixel_weight(renderer, px, py, c, weight);
    };
    // The step's pixel (px, py) and its neighbour (qx, qy) in all four quadrants.
    auto put8 = [&](int px, int py, int qx, int qy, uint32_t w) {
        const uint32_t iw = 255 - w;
        return put(px, py, iw) | put(xc2 - px, py, iw) | put(px, yc2 - py, iw) |
               put(xc2 - px, yc2 - py, iw) | put(qx, qy, w) | put(xc2 - qx, qy, w) |
               put(qx, yc2 - qy, w) | put(xc2 - qx, yc2 - qy, w);
    };

    int result = 0;
    for (int k = 0; k < 2; ++k) {
        result |= pixel_rgba(renderer, x, yp, c) | pixel_rgba(renderer, x, yc2 - yp, c);
    }
    for (int64_t n = 1; n <= dxt; ++n) {
        xp = x - static_cast<int>(n);
        d += t - b2;
        int ys;
        if (d >= 0) {
            ys = yp - 1;
        } else if (d - s - a2 <= 0) {
            ++yp;
            ys = yp + 1;
            d -= s + a2;
            s += ds;
        } else if (2 * d - s - a2 < 0) {
            ys = yp;
            ++yp;
            d -= s + a2;
            s += ds;
        } else {
            ys = yp + 1;
        }
        t -= dt;
        result |= put8(xp, yp, xp, ys, aa_weight(d, s));
    }
    const int64_t dyt = std::min<int64_t>(dyt_full, int64_t{y} - yp);
    for (int64_t n = 1; n <= dyt; ++n) {
        const int yn = yp + static_cast<int>(n);
        s += ds;
        d += a2 - s;
        int xs;
        if (d <= 0) {
            xs = xp + 1;
        } else if (d + t - b2 < 0) {
            if (2 * d + t - b2 <= 0) {
                xs = xp - 1;
            } else {
                d += t - b2;
                t -= dt;
                xs = xp;
                --xp;
            }
        } else {
            d += t - b2;
            t -= dt;
            xs = xp - 2;
            --xp;
        }
        result |= put8(xp, yn, xs, yn, aa_weight(d, t));
    }
    return result;
}

// Reduced degrees (0 to 359) to radians.
inline double radians(double degrees) noexcept {
    return degrees * (M_PI / 180.0);
}

// Coordinate of the octant walk at which an arc end in octant oct (angle in degrees) lies.
int arc_stop(int rad, int oct, int angle) noexcept {
    const double a = radians(angle);
    double f = 0.0;
    switch (oct) {
        case 0:
        case 3:
            f = std::sin(a);
            break;
        case 1:
        case 6:
            f = std::cos(a);
            break;
        case 2:
        case 5:
            f = -std::cos(a);
            break;
        default:
            f = -std::sin(a);
            break;
    }
    return static_cast<int>(rad * f);
}

// Arc by the midpoint circle: each octant is drawn while its bit in a set of eight is on; the
// bits of the octants holding the two ends flip where the walk passes those ends.
int arc_rgba(SDL_Renderer* renderer, int x, int y, int rad, int start, int end, Rgba c) noexcept {
    VEKTDRAW_REFUSE_IF(rad < 0);
    if (rad == 0) return pixel_rgba(renderer, x, y, c);
    start %= 360;
    end %= 360;
    if (start < 0) start += 360;
    if (end < 0) end += 360;
    const int startoct = start / 45, endoct = end / 45;
    unsigned drawoct = 0;
    int stop_start = 0, stop_end = 0;
    for (int oct = startoct;; oct = (oct + 1) % 8) {
        if (oct == startoct) {
            stop_start = arc_stop(rad, oct, start);
            if (oct % 2) {
                drawoct |= 1u << oct;
            } else {
                drawoct &= ~(1u << oct);
            }
        }
        if (oct == endoct) {
            stop_end = arc_stop(rad, oct, end);
            if (startoct == endoct) {
                if (start > end) {
                    drawoct = 0xFF;
                } else {
                    drawoct &= ~(1u << oct);
                }
            } else if (oct % 2) {
                drawoct &= ~(1u << oct);
            } else {
                drawoct |= 1u << oct;
            }
            break;
        }
        if (oct != startoct) drawoct |= 1u << oct;
    }

    const RenderOps& ops = render_ops();
    auto on = [&](int oct) { return (drawoct >> oct) & 1u; };
    return blend_rule(renderer, c) | midpoint_circle(rad, [&](int cx, int cy) {
               int result = 0;
               auto put = [&](int px, int py) { result |= ops.draw_point(renderer, px, py); };
               if (cx == 0) {
                   if (on(5) || on(6)) put(x, y - cy);
                   if (on(1) || on(2)) put(x, y + cy);
                   if (on(3) || on(4)) put(x - cy, y);
                   if (on(0) || on(7)) put(x + cy, y);
               } else {
                   if (on(2)) put(x - cx, y + cy);
                   if (on(1)) put(x + cx, y + cy);
                   if (on(5)) put(x - cx, y - cy);
                   if (on(6)) put(x + cx, y - cy);
                   if (cx != cy) {
                       if (on(3)) put(x - cy, y + cx);
                       if (on(0)) put(x + cy, y + cx);
                       if (on(4)) put(x - cy, y - cx);
                       if (on(7)) put(x + cy, y - cx);
                   }
               }
               if (cx == stop_start) drawoct ^= 1u << startoct;
               if (cx == stop_end) drawoct ^= 1u << endoct;
               return result;
           });
}

// Pie: the centre and points along the arc every 3 / rad radians, as a polygon.
int pie_rgba(SDL_Renderer* renderer, int x, int y, int rad, int start, int end, Rgba c,
             bool filled) noexcept {
    VEKTDRAW_REFUSE_IF(rad < 0);
    if (rad == 0) return pixel_rgba(renderer, x, y, c);
    start %= 360;
    end %= 360;
    const double start_angle = radians(start);
    double end_angle = radians(end);
    if (end < start) end_angle += 2.0 * M_PI;
    const double step = 3.0 / rad;
    int n = 2;
    for (double angle = start_angle; angle < end_angle; angle += step) ++n;

    auto* vx = static_cast<Sint16*>(std::malloc(sizeof(Sint16) * 2 * static_cast<size_t>(n)));
    VEKTDRAW_REFUSE_IF(!vx);
    Sint16* vy = vx + n;
    vx[0] = wrap16(x);
    vy[0] = wrap16(y);
    double angle = start_angle;
    for (int i = 1; i < n; ++i) {
        if (i > 1) angle = std::min(angle + step, end_angle);
        vx[i] = wrap16(x + static_cast<int>(rad * std::cos(angle)));
        vy[i] = wrap16(y + static_cast<int>(rad * std::sin(angle)));
    }
    int result;
    if (n == 2) {
        result = line_rgba(renderer, vx[0], vy[0], vx[1], vy[1], c);
    } else if (filled) {
        result = filled_polygon(renderer, vx, vy, n, c, nullptr, nullptr);
    } else {
        result = blend_rule(renderer, c) | polygon_outline(renderer, vx, vy, n);
    }
    std::free(vx);
    return result;
}

// Filled rectangle with both far edges included.
int fill_inclusive(SDL_Renderer* renderer, int x1, int y1, int x2, int y2) noexcept {
    const SDL_Rect rect{x1, y1, x2 - x1 + 1, y2 - y1 + 1};
    return render_ops().fill_rect(renderer, &rect);
}

int rounded_rect(SDL_Renderer* renderer, int x1, int y1, int x2, int y2, int rad, Rgba c,
                 bool fill) noexcept {
    VEKTDRAW_REFUSE_IF(!renderer || rad < 0);
    if (rad == 0 || x1 == x2 || y1 == y2) return rect_rgba(renderer, x1, y1, x2, y2, c, fill);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const int w = x2 - x1, h = y2 - y1;
    if (2 * rad > w) rad = w / 2;
    if (2 * rad > h) rad = h / 2;
    const int xx1 = x1 + rad, yy1 = y1 + rad, xx2 = x2 - rad, yy2 = y2 - rad;
    int result = 0;
    if (!fill) {
        result |= arc_rgba(renderer, xx1, yy1, rad, 180, 270, c);
        result |= arc_rgba(renderer, xx2, yy1, rad, 270, 360, c);
        result |= arc_rgba(renderer, xx1, yy2, rad, 90, 180, c);
        result |= arc_rgba(renderer, xx2, yy2, rad, 0, 90, c);
        if (xx1 <= xx2) {
            result |= line_rgba(renderer, xx1, y1, xx2, y1, c);
            result |= line_rgba(renderer, xx1, y2, xx2, y2, c);
        }
        if (yy1 <= yy2) {
            result |= line_rgba(renderer, x1, yy1, x1, yy2, c);
            result |= line_rgba(renderer, x2, yy1, x2, yy2, c);
        }
        return result;
    }
    result |= pie_rgba(renderer, xx1, yy1, rad, 180, 270, c, true);
    result |= pie_rgba(renderer, xx2, yy1, rad, 270, 360, c, true);
    result |= pie_rgba(renderer, xx1, yy2, rad, 90, 180, c, true);
    result |= pie_rgba(renderer, xx2, yy2, rad, 0, 90, c, true);
    result |= blend_rule(renderer, c);
    if (xx2 - 1 >= xx1 + 1) result |= fill_inclusive(renderer, xx1 + 1, y1, xx2 - 1, y2);
    if (yy2 - 1 >= yy1 + 1) {
        result |= fill_inclusive(renderer, x1, yy1 + 1, xx1, yy2 - 1);
        result |= fill_inclusive(renderer, xx2, yy1 + 1, x2, yy2 - 1);
    }
    return result;
}

// ---- Bitmap text -----------------------------------------------------------------------------

// The selected font and the white glyph surfaces made from it, turned to the rotation.
// Textures belong to a renderer, and SDL2 frees them with it without telling anyone: so only
// the surfaces are kept across calls, and each draw makes its textures on the renderer it
// draws on and destroys them before returning.
struct FontState {
    const unsigned char* data = vektPrimitivesFontdata;
    uint32_t cw = 8, ch = 8;
    uint64_t row_bytes = 1, glyph_bytes = 8;
    uint32_t rotation = 0;
    int cell_w = 8, cell_h = 8;
    SDL_Surface* glyphs[256] = {};
};
FontState g_font;

void clear_glyphs() noexcept {
    for (SDL_Surface*& s : g_font.glyphs) {
        SDL_FreeSurface(s);
        s = nullptr;
    }
}

// Cell size as drawn; sizes beyond an int make no surface, so the cell is never used then.
void set_cell() noexcept {
    auto clamp = [](uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, INT_MAX)); };
    const bool turned = g_font.rotation & 1;
    g_font.cell_w = clamp(turned ? g_font.ch : g_font.cw);
    g_font.cell_h = clamp(turned ? g_font.cw : g_font.ch);
}

void set_font(const void* data, uint32_t cw, uint32_t ch) noexcept {
    if (data && cw && ch) {
        g_font.data = static_cast<const unsigned char*>(data);
        g_font.cw = cw;
        g_font.ch = ch;
    } else {
        g_font.data = vektPrimitivesFontdata;
        g_font.cw = g_font.ch = 8;
    }
    g_font.row_bytes = (uint64_t{g_font.cw} + 7) / 8;
    g_font.glyph_bytes = g_font.ch * g_font.row_bytes;
    set_cell();
    clear_glyphs();
}

void set_rotation(uint32_t rotation) noexcept {
    rotation &= 3;
    if (rotation == g_font.rotation) return;
    g_font.rotation = rotation;
    set_cell();
    clear_glyphs();
}

// The glyph of code as opaque white on transparent, turned; null when it cannot be made.
SDL_Surface* glyph_surface(unsigned char code) noexcept {
    if (g_font.glyphs[code]) return g_font.glyphs[code];
    if (g_font.cw > INT_MAX || g_font.ch > INT_MAX) return nullptr;
    const int w = static_cast<int>(g_font.cw), h = static_cast<int>(g_font.ch);
    SDL_Surface* s =
        SDL_CreateRGBSurface(0, w, h, 32, 0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu);
    if (!s) return nullptr;
    const unsigned char* bits = g_font.data + code * g_font.glyph_bytes;
    for (int y = 0; y < h; ++y, bits += g_font.row_bytes) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) +
                                                static_cast<ptrdiff_t>(y) * s->pitch);
        for (int x = 0; x < w; ++x) {
            const bool ink = (bits[x >> 3] << (x & 7)) & 0x80;
            row[x] = ink ? 0xFFFFFFFFu : 0u;
        }
    }
    if (g_font.rotation) {
        SDL_Surface* turned = rotateSurface90Degrees(s, static_cast<int>(g_font.rotation));
        SDL_FreeSurface(s);
        s = turned;
        if (!s) return nullptr;
    }
    g_font.glyphs[code] = s;
    return s;
}

// One character; *texture is its texture on this renderer, made here when still null.
int draw_character(SDL_Renderer* renderer, int x, int y, unsigned char code, Rgba c,
                   SDL_Texture** texture) noexcept {
    const RenderOps& ops = render_ops();
    if (!*texture) {
        SDL_Surface* glyph = glyph_surface(code);
        VEKTDRAW_REFUSE_IF(!glyph);
        *texture = ops.create_texture_from_surface(renderer, glyph);
        VEKTDRAW_REFUSE_IF(!*texture);
    }
    const SDL_Rect src{0, 0, g_font.cell_w, g_font.cell_h};
    const SDL_Rect dst{x, y, g_font.cell_w, g_font.cell_h};
    int result = ops.set_texture_color_mod(*texture, c.r, c.g, c.b);
    result |= ops.set_texture_alpha_mod(*texture, c.a);
    return result | ops.copy(renderer, *texture, &src, &dst);
}

int character_rgba(SDL_Renderer* renderer, int x, int y, char ch, Rgba c) noexcept {
    SDL_Texture* texture = nullptr;
    const int result = draw_character(renderer, x, y, static_cast<unsigned char>(ch), c, &texture);
    if (texture) render_ops().destroy_texture(texture);
    return result;
}

int string_rgba(SDL_Renderer* renderer, int x, int y, const char* s, Rgba c) noexcept {
    VEKTDRAW_REFUSE_IF(!s);
    SDL_Texture* textures[256] = {};  // this call's, one per code drawn
    int result = 0;
    for (; *s; ++s) {
        const auto code = static_cast<unsigned char>(*s);
        result = draw_character(renderer, x, y, code, c, &textures[code]);
        if (result != 0) break;
        switch (g_font.rotation) {
            case 0:
                x = static_cast<Sint16>(int64_t{x} + g_font.cell_w);
                break;
            case 1:
                y = static_cast<Sint16>(int64_t{y} + g_font.cell_h);
                break;
            case 2:
                x = static_cast<Sint16>(int64_t{x} - g_font.cell_w);
                break;
            default:
                y = static_cast<Sint16>(int64_t{y} - g_font.cell_h);
                break;
        }
    }
    for (SDL_Texture* t : textures) {
        if (t) render_ops().destroy_texture(t);
    }
    return result;
}

}  // namespace
}  // namespace vektdraw

using vektdraw::Rgba;
using vektdraw::unpack;
namespace vd = vektdraw;

// ---- Points, lines and rectangles ------------------------------------------------------------

int pixel(SDL_Renderer* renderer, Sint16 x, Sint16 y) {
    return vd::render_ops().draw_point(renderer, x, y);
}
int hline(SDL_Renderer* renderer, Sint16 x1, Sint16 x2, Sint16 y) {
    return vd::segment(renderer, x1, y, x2, y);
}
int line(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2) {
    return vd::segment(renderer, x1, y1, x2, y2);
}

int pixelRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return vd::pixel_rgba(renderer, x, y, {r, g, b, a});
}
int pixelColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Uint32 color) {
    return vd::pixel_rgba(renderer, x, y, unpack(color));
}
int pixelRGBAWeight(SDL_Renderer* renderer, Sint16 x, Sint16 y, Uint8 r, Uint8 g, Uint8 b, Uint8 a,
                    Uint32 weight) {
    return vd::pixel_weight(renderer, x, y, {r, g, b, a}, weight);
}

int hlineRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 x2, Sint16 y, Uint8 r, Uint8 g, Uint8 b,
              Uint8 a) {
    return vd::line_rgba(renderer, x1, y, x2, y, {r, g, b, a});
}
int hlineColor(SDL_Renderer* renderer, Sint16 x1, Sint16 x2, Sint16 y, Uint32 color) {
    return vd::line_rgba(renderer, x1, y, x2, y, unpack(color));
}
int vlineRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y1, Sint16 y2, Uint8 r, Uint8 g, Uint8 b,
              Uint8 a) {
    return vd::line_rgba(renderer, x, y1, x, y2, {r, g, b, a});
}
int vlineColor(SDL_Renderer* renderer, Sint16 x, Sint16 y1, Sint16 y2, Uint32 color) {
    return vd::line_rgba(renderer, x, y1, x, y2, unpack(color));
}
int lineRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r, Uint8 g,
             Uint8 b, Uint8 a) {
    return vd::line_rgba(renderer, x1, y1, x2, y2, {r, g, b, a});
}
int lineColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 color) {
    return vd::line_rgba(renderer, x1, y1, x2, y2, unpack(color));
}

int rectangleRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r,
                  Uint8 g, Uint8 b, Uint8 a) {
    return vd::rect_rgba(renderer, x1, y1, x2, y2, {r, g, b, a}, false);
}
int rectangleColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                   Uint32 color) {
    return vd::rect_rgba(renderer, x1, y1, x2, y2, unpack(color), false);
}
int boxRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r, Uint8 g,
            Uint8 b, Uint8 a) {
    return vd::rect_rgba(renderer, x1, y1, x2, y2, {r, g, b, a}, true);
}
int boxColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 color) {
    return vd::rect_rgba(renderer, x1, y1, x2, y2, unpack(color), true);
}

int _aalineRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r,
                Uint8 g, Uint8 b, Uint8 a, int draw_endpoint) {
    return vd::aaline_rgba(renderer, x1, y1, x2, y2, {r, g, b, a}, draw_endpoint != 0);
}
int aalineRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r, Uint8 g,
               Uint8 b, Uint8 a) {
    return vd::aaline_rgba(renderer, x1, y1, x2, y2, {r, g, b, a}, true);
}
int aalineColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 color) {
    return vd::aaline_rgba(renderer, x1, y1, x2, y2, unpack(color), true);
}

// ---- Polygons --------------------------------------------------------------------------------

int polygon(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n) {
    return vd::polygon_outline(renderer, vx, vy, n);
}
int polygonRGBA(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n, Uint8 r, Uint8 g,
                Uint8 b, Uint8 a) {
    VEKTDRAW_REFUSE_IF(!vx || !vy || n < 3);
    return vd::blend_rule(renderer, {r, g, b, a}) | vd::polygon_outline(renderer, vx, vy, n);
}
int polygonColor(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n, Uint32 color) {
    const Rgba c = unpack(color);
    return polygonRGBA(renderer, vx, vy, n, c.r, c.g, c.b, c.a);
}
int trigonRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 x3,
               Sint16 y3, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    const Sint16 vx[3] = {x1, x2, x3}, vy[3] = {y1, y2, y3};
    return polygonRGBA(renderer, vx, vy, 3, r, g, b, a);
}
int trigonColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 x3,
                Sint16 y3, Uint32 color) {
    const Rgba c = unpack(color);
    return trigonRGBA(renderer, x1, y1, x2, y2, x3, y3, c.r, c.g, c.b, c.a);
}

int aapolygonRGBA(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n, Uint8 r,
                  Uint8 g, Uint8 b, Uint8 a) {
    return vd::aapolygon_rgba(renderer, vx, vy, n, {r, g, b, a});
}
int aapolygonColor(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n,
                   Uint32 color) {
    return vd::aapolygon_rgba(renderer, vx, vy, n, unpack(color));
}
int aatrigonRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 x3,
                 Sint16 y3, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    const Sint16 vx[3] = {x1, x2, x3}, vy[3] = {y1, y2, y3};
    return vd::aapolygon_rgba(renderer, vx, vy, 3, {r, g, b, a});
}
int aatrigonColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 x3,
                  Sint16 y3, Uint32 color) {
    const Sint16 vx[3] = {x1, x2, x3}, vy[3] = {y1, y2, y3};
    return vd::aapolygon_rgba(renderer, vx, vy, 3, unpack(color));
}

int filledPolygonRGBAMT(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n, Uint8 r,
                        Uint8 g, Uint8 b, Uint8 a, int** polyInts, int* polyAllocated) {
    return vd::filled_polygon(renderer, vx, vy, n, {r, g, b, a}, polyInts, polyAllocated);
}
int filledPolygonRGBA(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n, Uint8 r,
                      Uint8 g, Uint8 b, Uint8 a) {
    return vd::filled_polygon(renderer, vx, vy, n, {r, g, b, a}, nullptr, nullptr);
}
int filledPolygonColor(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n,
                       Uint32 color) {
    return vd::filled_polygon(renderer, vx, vy, n, unpack(color), nullptr, nullptr);
}
int filledTrigonRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 x3,
                     Sint16 y3, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    const Sint16 vx[3] = {x1, x2, x3}, vy[3] = {y1, y2, y3};
    return vd::filled_polygon(renderer, vx, vy, 3, {r, g, b, a}, nullptr, nullptr);
}
int filledTrigonColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 x3,
                      Sint16 y3, Uint32 color) {
    const Sint16 vx[3] = {x1, x2, x3}, vy[3] = {y1, y2, y3};
    return vd::filled_polygon(renderer, vx, vy, 3, unpack(color), nullptr, nullptr);
}

int texturedPolygonMT(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n,
                      SDL_Surface* texture, int texture_dx, int texture_dy, int** polyInts,
                      int* polyAllocated) {
    return vd::textured_polygon(renderer, vx, vy, n, texture, texture_dx, texture_dy, polyInts,
                                polyAllocated);
}
int texturedPolygon(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n,
                    SDL_Surface* texture, int texture_dx, int texture_dy) {
    return vd::textured_polygon(renderer, vx, vy, n, texture, texture_dx, texture_dy, nullptr,
                                nullptr);
}
int _HLineTextured(SDL_Renderer* renderer, Sint16 x1, Sint16 x2, Sint16 y, SDL_Texture* texture,
                   int texture_w, int texture_h, int texture_dx, int texture_dy) {
    return vd::hline_textured(renderer, x1, x2, y, texture, texture_w, texture_h, texture_dx,
                              texture_dy);
}

// ---- Bezier curves and thick lines -----------------------------------------------------------

int bezierRGBA(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n, int s, Uint8 r,
               Uint8 g, Uint8 b, Uint8 a) {
    return vd::bezier_rgba(renderer, vx, vy, n, s, {r, g, b, a});
}
int bezierColor(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n, int s,
                Uint32 color) {
    return vd::bezier_rgba(renderer, vx, vy, n, s, unpack(color));
}
double _evaluateBezier(const double* data, int ndata, double t) {
    return vd::evaluate_bezier(data, ndata, t);
}

int thickLineRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 width,
                  Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return vd::thick_line(renderer, x1, y1, x2, y2, width, {r, g, b, a});
}
int thickLineColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 width,
                   Uint32 color) {
    return vd::thick_line(renderer, x1, y1, x2, y2, width, unpack(color));
}

int _bresenhamInitialize(BresenhamState* b, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2) {
    return vd::bresenham_init(b, x1, y1, x2, y2);
}
int _bresenhamIterate(BresenhamState* b) {
    return vd::bresenham_iterate(b);
}

int _murphyWideline(MurphyState* m, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 width,
                    Uint8 miter) {
    VEKTDRAW_REFUSE_IF(!m);
    return vd::murphy_wideline(m, x1, y1, x2, y2, width, miter);
}
int _murphyParaline(MurphyState* m, Sint16 x, Sint16 y, int d1) {
    VEKTDRAW_REFUSE_IF(!m);
    return vd::murphy_paraline(m, x, y, d1);
}
int _murphyIteration(MurphyState* m, Uint8 miter, Sint16 ml1bx, Sint16 ml1by, Sint16 ml2bx,
                     Sint16 ml2by, Sint16 ml1x, Sint16 ml1y, Sint16 ml2x, Sint16 ml2y) {
    VEKTDRAW_REFUSE_IF(!m);
    return vd::murphy_iteration(m, miter, ml1bx, ml1by, ml2bx, ml2by, ml1x, ml1y, ml2x, ml2y);
}

// ---- Circles, ellipses, arcs, pies and rounded rectangles --------------------------------------

int circleRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Uint8 r, Uint8 g, Uint8 b,
               Uint8 a) {
    return vd::ellipse_outline(renderer, x, y, rad, rad, {r, g, b, a});
}
int circleColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Uint32 color) {
    return vd::ellipse_outline(renderer, x, y, rad, rad, unpack(color));
}
int ellipseRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint8 r, Uint8 g,
                Uint8 b, Uint8 a) {
    return vd::ellipse_outline(renderer, x, y, rx, ry, {r, g, b, a});
}
int ellipseColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint32 color) {
    return vd::ellipse_outline(renderer, x, y, rx, ry, unpack(color));
}
int filledCircleRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Uint8 r, Uint8 g,
                     Uint8 b, Uint8 a) {
    return vd::circle_filled(renderer, x, y, rad, {r, g, b, a});
}
int filledCircleColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Uint32 color) {
    return vd::ellipse_filled(renderer, x, y, rad, rad, unpack(color));
}
int filledEllipseRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint8 r,
                      Uint8 g, Uint8 b, Uint8 a) {
    return vd::ellipse_filled(renderer, x, y, rx, ry, {r, g, b, a});
}
int filledEllipseColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry,
                       Uint32 color) {
    return vd::ellipse_filled(renderer, x, y, rx, ry, unpack(color));
}
int aacircleRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Uint8 r, Uint8 g, Uint8 b,
                 Uint8 a) {
    return vd::ellipse_aa(renderer, x, y, rad, rad, {r, g, b, a});
}
int aacircleColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Uint32 color) {
    return vd::ellipse_aa(renderer, x, y, rad, rad, unpack(color));
}
int aaellipseRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint8 r,
                  Uint8 g, Uint8 b, Uint8 a) {
    return vd::ellipse_aa(renderer, x, y, rx, ry, {r, g, b, a});
}
int aaellipseColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry, Uint32 color) {
    return vd::ellipse_aa(renderer, x, y, rx, ry, unpack(color));
}
int arcRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end,
            Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return vd::arc_rgba(renderer, x, y, rad, start, end, {r, g, b, a});
}
int arcColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end,
             Uint32 color) {
    return vd::arc_rgba(renderer, x, y, rad, start, end, unpack(color));
}
int _pieRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end,
             Uint8 r, Uint8 g, Uint8 b, Uint8 a, Uint8 filled) {
    return vd::pie_rgba(renderer, x, y, rad, start, end, {r, g, b, a}, filled != 0);
}
int pieRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end,
            Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return vd::pie_rgba(renderer, x, y, rad, start, end, {r, g, b, a}, false);
}
int pieColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end,
             Uint32 color) {
    return vd::pie_rgba(renderer, x, y, rad, start, end, unpack(color), false);
}
int filledPieRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end,
                  Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return vd::pie_rgba(renderer, x, y, rad, start, end, {r, g, b, a}, true);
}
int filledPieColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Sint16 start, Sint16 end,
                   Uint32 color) {
    return vd::pie_rgba(renderer, x, y, rad, start, end, unpack(color), true);
}
int roundedRectangleRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                         Sint16 rad, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return vd::rounded_rect(renderer, x1, y1, x2, y2, rad, {r, g, b, a}, false);
}
int roundedRectangleColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                          Sint16 rad, Uint32 color) {
    return vd::rounded_rect(renderer, x1, y1, x2, y2, rad, unpack(color), false);
}
int roundedBoxRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 rad,
                   Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return vd::rounded_rect(renderer, x1, y1, x2, y2, rad, {r, g, b, a}, true);
}
int roundedBoxColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Sint16 rad,
                    Uint32 color) {
    return vd::rounded_rect(renderer, x1, y1, x2, y2, rad, unpack(color), true);
}

// ---- Bitmap text -----------------------------------------------------------------------------

void vektPrimitivesSetFont(const void* fontdata, Uint32 cw, Uint32 ch) {
    vd::set_font(fontdata, cw, ch);
}
void vektPrimitivesSetFontRotation(Uint32 rotation) {
    vd::set_rotation(rotation);
}
int characterRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, char c, Uint8 r, Uint8 g, Uint8 b,
                  Uint8 a) {
    return vd::character_rgba(renderer, x, y, c, {r, g, b, a});
}
int characterColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, char c, Uint32 color) {
    return vd::character_rgba(renderer, x, y, c, unpack(color));
}
int stringRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, const char* s, Uint8 r, Uint8 g, Uint8 b,
               Uint8 a) {
    return vd::string_rgba(renderer, x, y, s, {r, g, b, a});
}
int stringColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, const char* s, Uint32 color) {
    return vd::string_rgba(renderer, x, y, s, unpack(color));
}
