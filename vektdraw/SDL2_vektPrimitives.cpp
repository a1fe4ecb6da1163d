// Drawing primitives over an SDL2 renderer: points, lines, rectangles and anti-aliased lines;
// polygon outlines, anti-aliased, filled and textured polygons; Bezier curves and thick lines.
// Every primitive ends in the renderer calls of sdl_layer.h and clips nothing itself.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "dsp/aaline.h"
#include "dsp/polyfill.h"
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

int pixel_rgba(SDL_Renderer* renderer, int x, int y, Rgba c) noexcept {
    return blend_rule(renderer, c) | render_ops().draw_point(renderer, x, y);
}

int pixel_weight(SDL_Renderer* renderer, int x, int y, Rgba c, Uint32 weight) noexcept {
    const uint64_t scaled = (uint64_t{c.a} * weight) >> 8;
    c.a = static_cast<Uint8>(std::min<uint64_t>(scaled, 255));
    return pixel_rgba(renderer, x, y, c);
}

int line_rgba(SDL_Renderer* renderer, int x1, int y1, int x2, int y2, Rgba c) noexcept {
    return blend_rule(renderer, c) | render_ops().draw_line(renderer, x1, y1, x2, y2);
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
    const RenderOps& ops = render_ops();
    return scan_polygon(vx, vy, n, ints, [&](int y, const int* xs, int count, bool*) {
        int result = blend_rule(renderer, c);
        for (int i = 0; i + 1 < count; i += 2) {
            result |= ops.draw_line(renderer, span_first(xs[i]), y, span_last(xs[i + 1]), y);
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
    return vd::render_ops().draw_line(renderer, x1, y, x2, y);
}
int line(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2) {
    return vd::render_ops().draw_line(renderer, x1, y1, x2, y2);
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
