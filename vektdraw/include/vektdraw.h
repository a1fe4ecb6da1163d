/* vektdraw: 2-D drawing primitives through an SDL2 renderer, and a frame-rate governor.
 *
 * Conventions shared by every primitive:
 * - Coordinates and lengths are signed 16-bit values; where arithmetic on them is stored back
 *   as a coordinate it wraps to 16 bits. Nothing is clipped here: SDL2 clips to the target.
 * - Colour comes as r, g, b, a bytes (functions ending in RGBA) or packed into one Uint32 whose
 *   bytes from the least significant are r, g, b, a (functions ending in Color).
 * - Before drawing, the renderer's draw blend mode is set to SDL_BLENDMODE_NONE when a is 255
 *   and to SDL_BLENDMODE_BLEND otherwise, then the draw colour is set; both stay so afterwards.
 * - Results: 0 for success, -1 for a refused argument or a failed allocation, otherwise the
 *   bitwise OR of the results of the SDL2 calls made (negative when any of them failed).
 */
#ifndef VEKTDRAW_H
#define VEKTDRAW_H

#include <SDL2/SDL.h>

#include "vektdraw_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Points, lines and rectangles ---------------------------------------------------------- */

/* One point, line or horizontal line (x1 to x2 at y) in the renderer's current colour and blend
 * mode; the result of the one SDL2 call. */
VEKTDRAW_EXPORT int pixel(SDL_Renderer* renderer, Sint16 x, Sint16 y);
VEKTDRAW_EXPORT int hline(SDL_Renderer* renderer, Sint16 x1, Sint16 x2, Sint16 y);
VEKTDRAW_EXPORT int line(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2);

/* One point at (x, y). */
VEKTDRAW_EXPORT int pixelColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Uint32 color);
VEKTDRAW_EXPORT int pixelRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Uint8 r, Uint8 g, Uint8 b,
                              Uint8 a);

/* One point at (x, y) with alpha (a * weight) / 256, at most 255. */
VEKTDRAW_EXPORT int pixelRGBAWeight(SDL_Renderer* renderer, Sint16 x, Sint16 y, Uint8 r, Uint8 g,
                                    Uint8 b, Uint8 a, Uint32 weight);

/* Horizontal line from x1 to x2 (both drawn) at y. */
VEKTDRAW_EXPORT int hlineColor(SDL_Renderer* renderer, Sint16 x1, Sint16 x2, Sint16 y,
                               Uint32 color);
VEKTDRAW_EXPORT int hlineRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 x2, Sint16 y, Uint8 r,
                              Uint8 g, Uint8 b, Uint8 a);

/* Vertical line from y1 to y2 (both drawn) at x. */
VEKTDRAW_EXPORT int vlineColor(SDL_Renderer* renderer, Sint16 x, Sint16 y1, Sint16 y2,
                               Uint32 color);
VEKTDRAW_EXPORT int vlineRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y1, Sint16 y2, Uint8 r,
                              Uint8 g, Uint8 b, Uint8 a);

/* The renderer's line from (x1, y1) to (x2, y2). */
VEKTDRAW_EXPORT int lineColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                              Uint32 color);
VEKTDRAW_EXPORT int lineRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                             Uint8 r, Uint8 g, Uint8 b, Uint8 a);

/* Rectangle outline (rectangle) or filled rectangle (box) with corners (x1, y1) and (x2, y2):
 * the renderer gets x = min(x1, x2), y = min(y1, y2), w = |x2 - x1|, h = |y2 - y1|. Equal x or
 * equal y draw a line, equal corners a point. */
VEKTDRAW_EXPORT int rectangleColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2,
                                   Sint16 y2, Uint32 color);
VEKTDRAW_EXPORT int rectangleRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2,
                                  Sint16 y2, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
VEKTDRAW_EXPORT int boxColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                             Uint32 color);
VEKTDRAW_EXPORT int boxRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                            Uint8 r, Uint8 g, Uint8 b, Uint8 a);

/* Anti-aliased line from (x1, y1) to (x2, y2), end points included. */
VEKTDRAW_EXPORT int aalineColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                                Uint32 color);
VEKTDRAW_EXPORT int aalineRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                               Uint8 r, Uint8 g, Uint8 b, Uint8 a);

/* Worker of the anti-aliased lines (Wu's algorithm with a 32-bit error accumulator).
 * draw_endpoint 0 leaves out the far end point of a sloped line, so that polygon edges meet
 * without drawing their shared vertex twice. */
VEKTDRAW_EXPORT int _aalineRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                                Uint8 r, Uint8 g, Uint8 b, Uint8 a, int draw_endpoint);

/* ---- Polygons ------------------------------------------------------------------------------ */

/* Closed outline through the n vertices (vx[i], vy[i]) in the renderer's current colour and
 * blend mode. -1 for null arrays or n < 3. */
VEKTDRAW_EXPORT int polygon(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n);
VEKTDRAW_EXPORT int polygonColor(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n,
                                 Uint32 color);
VEKTDRAW_EXPORT int polygonRGBA(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n,
                                Uint8 r, Uint8 g, Uint8 b, Uint8 a);
VEKTDRAW_EXPORT int trigonColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                                Sint16 x3, Sint16 y3, Uint32 color);
VEKTDRAW_EXPORT int trigonRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                               Sint16 x3, Sint16 y3, Uint8 r, Uint8 g, Uint8 b, Uint8 a);

/* Anti-aliased closed outline: every edge through _aalineRGBA without its end point. */
VEKTDRAW_EXPORT int aapolygonColor(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy,
                                   int n, Uint32 color);
VEKTDRAW_EXPORT int aapolygonRGBA(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n,
                                  Uint8 r, Uint8 g, Uint8 b, Uint8 a);
VEKTDRAW_EXPORT int aatrigonColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2,
                                  Sint16 y2, Sint16 x3, Sint16 y3, Uint32 color);
VEKTDRAW_EXPORT int aatrigonRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                                 Sint16 x3, Sint16 y3, Uint8 r, Uint8 g, Uint8 b, Uint8 a);

/* Filled polygon, by scan lines over a buffer of edge crossings. polyInts and polyAllocated
 * point to the caller's buffer and its count of ints (both 0 at first): it is allocated or grown
 * to at least n, never shrunk, stored back, and freed by the caller with free(). When either
 * pointer is null, one buffer shared by the whole process is used instead (so the functions
 * without MT must not run on two threads at once). -1 when the buffer cannot be made. */
VEKTDRAW_EXPORT int filledPolygonRGBAMT(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy,
                                        int n, Uint8 r, Uint8 g, Uint8 b, Uint8 a, int** polyInts,
                                        int* polyAllocated);
VEKTDRAW_EXPORT int filledPolygonColor(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy,
                                       int n, Uint32 color);
VEKTDRAW_EXPORT int filledPolygonRGBA(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy,
                                      int n, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
VEKTDRAW_EXPORT int filledTrigonColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2,
                                      Sint16 y2, Sint16 x3, Sint16 y3, Uint32 color);
VEKTDRAW_EXPORT int filledTrigonRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2,
                                     Sint16 y2, Sint16 x3, Sint16 y3, Uint8 r, Uint8 g, Uint8 b,
                                     Uint8 a);

/* Polygon filled with the surface texture, tiled; pixel (x, y) shows texel
 * ((x - texture_dx) mod w, (y + texture_dy) mod h). One texture is made per scan line. Buffer
 * arguments as for filledPolygonRGBAMT. Returns 1 when a span was drawn, 0 when none was, -1
 * for a refused argument, a failed allocation or a texture that could not be made. */
VEKTDRAW_EXPORT int texturedPolygonMT(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy,
                                      int n, SDL_Surface* texture, int texture_dx, int texture_dy,
                                      int** polyInts, int* polyAllocated);
VEKTDRAW_EXPORT int texturedPolygon(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy,
                                    int n, SDL_Surface* texture, int texture_dx, int texture_dy);

/* One textured span from x1 to x2 at y, tiling a texture of texture_w x texture_h texels.
 * 1 when at least one copy succeeded, 0 when none did, -1 for a texture size below 1. */
VEKTDRAW_EXPORT int _HLineTextured(SDL_Renderer* renderer, Sint16 x1, Sint16 x2, Sint16 y,
                                   SDL_Texture* texture, int texture_w, int texture_h,
                                   int texture_dx, int texture_dy);

/* ---- Bezier curves and thick lines --------------------------------------------------------- */

/* Bezier curve through the n >= 3 control points (vx[i], vy[i]), drawn as n * s + 1 renderer
 * lines (s >= 2 steps per control point). */
VEKTDRAW_EXPORT int bezierColor(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n,
                                int s, Uint32 color);
VEKTDRAW_EXPORT int bezierRGBA(SDL_Renderer* renderer, const Sint16* vx, const Sint16* vy, int n,
                               int s, Uint8 r, Uint8 g, Uint8 b, Uint8 a);

/* One coordinate of the Bezier curve over data[0 .. ndata - 1] at t in [0, ndata): the Bernstein
 * sum at t / ndata. t < 0 gives data[0], t >= ndata gives data[ndata - 1]; 0 for null data or
 * ndata < 1. */
VEKTDRAW_EXPORT double _evaluateBezier(const double* data, int ndata, double t);

/* Line of the given pixel width (Murphy's modification of Bresenham's algorithm). -1 for a null
 * renderer or width 0; otherwise the OR of the SDL2 results. */
VEKTDRAW_EXPORT int thickLineColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2,
                                   Sint16 y2, Uint8 width, Uint32 color);
VEKTDRAW_EXPORT int thickLineRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2,
                                  Sint16 y2, Uint8 width, Uint8 r, Uint8 g, Uint8 b, Uint8 a);

/* Bresenham stepping record. */
typedef struct {
    Sint16 x, y;   /* current point */
    int dx, dy;    /* absolute deltas (major axis first), doubled once initialised */
    int sx, sy;    /* steps of -1, 0 or +1 */
    int steep;     /* 1 when the y distance is the larger */
    int error;     /* decision variable */
    int remaining; /* steps left */
} BresenhamState;

/* Starts a walk from (x1, y1) to (x2, y2). 0, or -1 for a null record. */
VEKTDRAW_EXPORT int _bresenhamInitialize(BresenhamState* b, Sint16 x1, Sint16 y1, Sint16 x2,
                                         Sint16 y2);
/* One step: 0 while stepping, 1 on the step that reaches the end, 2 when already at the end,
 * -1 for a null record. */
VEKTDRAW_EXPORT int _bresenhamIterate(BresenhamState* b);

/* State of one thick line, with the joint points of the previous segment. */
typedef struct {
    SDL_Renderer* renderer;
    int u, v;            /* larger and smaller absolute delta */
    int ku, kt, kv, kd;  /* 2u, u - 2v, 2v, 2v - 2u */
    int steep;           /* 1 when |dy| > |dx| */
    int downward;        /* 1 when the ordered line runs towards smaller y */
    Sint16 joint_x[4];   /* previous segment: first and last line start, first and last */
    Sint16 joint_y[4];   /* line end; joint_x[0] == -32768 when there is none */
    Sint16 end_x, end_y; /* the point after the last point of the latest parallel line */
} MurphyState;

/* Draws one thick line of the given width; miter 0 forgets the previous segment, miter above 1
 * fills the joint with it. The OR of the SDL2 results; -1 for a null record. */
VEKTDRAW_EXPORT int _murphyWideline(MurphyState* m, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2,
                                    Uint8 width, Uint8 miter);
/* Draws one parallel line of u + 1 points from (x, y) with the initial error d1. */
VEKTDRAW_EXPORT int _murphyParaline(MurphyState* m, Sint16 x, Sint16 y, int d1);
/* Joint filling (miter above 1) and storing of this segment's joint points, from the end and
 * start points of its first and last parallel lines. */
VEKTDRAW_EXPORT int _murphyIteration(MurphyState* m, Uint8 miter, Sint16 ml1bx, Sint16 ml1by,
                                     Sint16 ml2bx, Sint16 ml2by, Sint16 ml1x, Sint16 ml1y,
                                     Sint16 ml2x, Sint16 ml2y);

/* ---- Frame-rate governor ------------------------------------------------------------------- */

/* Caller-owned pacing record; a zeroed record is set up by the first SDL_framerateDelay. */
typedef struct {
    Uint32 frame_count; /* frames since base_ticks */
    float ms_per_frame; /* 1000 / rate */
    Uint32 base_ticks;  /* tick count at which counting started; 0 when not set up */
    Uint32 last_ticks;  /* tick count of the previous SDL_framerateDelay */
    Uint32 rate;        /* frames per second */
} FramerateState;

/* Sets up the record for 30 frames per second from now. */
VEKTDRAW_EXPORT void SDL_initFramerate(FramerateState* manager);
/* 1 <= rate <= 200: restarts the frame count at that rate and returns 0; otherwise -1. */
VEKTDRAW_EXPORT int SDL_setFramerate(FramerateState* manager, Uint32 rate);
/* The rate, or the frame count; -1 for a null record. */
VEKTDRAW_EXPORT int SDL_getFramerate(FramerateState* manager);
VEKTDRAW_EXPORT int SDL_getFramecount(FramerateState* manager);
/* Sleeps until the next frame is due; when the caller is late, restarts the schedule instead.
 * Returns the milliseconds since the previous call, 0 for a null record. */
VEKTDRAW_EXPORT Uint32 SDL_framerateDelay(FramerateState* manager);
/* SDL_GetTicks, with 1 in place of 0. */
VEKTDRAW_EXPORT Uint32 _getTicks(void);

#ifdef __cplusplus
}
#endif

#endif /* VEKTDRAW_H */
