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
 * mode; the result of the one SDL2 call. Here and in the line functions below, a line whose
 * two ends are the same pixel is drawn as that point (SDL2's software renderer draws such a line
 * only when it does not blend). */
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

/* ---- Circles, ellipses, arcs, pies and rounded rectangles -------------------------------------
 * Angles are whole degrees from the positive x axis towards positive y (clockwise on the
 * screen). A negative radius gives -1; a circle, arc or pie of radius 0 is its centre point; an
 * ellipse with rx = 0 or ry = 0 is a vertical or horizontal line through its centre. */

/* Circle outline of radius rad: ellipseRGBA (x, y, rad, rad), each pixel drawn once; -1 also
 * when its points cannot be allocated. */
VEKTDRAW_EXPORT int circleColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad,
                                Uint32 color);
VEKTDRAW_EXPORT int circleRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Uint8 r,
                               Uint8 g, Uint8 b, Uint8 a);

/* Arc of the circle of radius rad from angle start to angle end (modulo 360; start > end wraps
 * through 0, start = end draws nothing). */
VEKTDRAW_EXPORT int arcColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Sint16 start,
                             Sint16 end, Uint32 color);
VEKTDRAW_EXPORT int arcRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Sint16 start,
                            Sint16 end, Uint8 r, Uint8 g, Uint8 b, Uint8 a);

/* Anti-aliased circle outline: aaellipseRGBA (x, y, rad, rad). */
VEKTDRAW_EXPORT int aacircleColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad,
                                  Uint32 color);
VEKTDRAW_EXPORT int aacircleRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Uint8 r,
                                 Uint8 g, Uint8 b, Uint8 a);

/* Filled circle. The RGBA form runs the midpoint algorithm, the packed form fills the ellipse
 * (x, y, rad, rad): the two may differ in a few edge pixels. */
VEKTDRAW_EXPORT int filledCircleColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad,
                                      Uint32 color);
VEKTDRAW_EXPORT int filledCircleRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad,
                                     Uint8 r, Uint8 g, Uint8 b, Uint8 a);

/* Ellipse with half axes rx and ry: outline, anti-aliased outline, filled by horizontal spans.
 * With rx != ry the outline is a closed 8-connected curve, symmetric about both axes, through
 * pixels within a pixel of the exact ellipse and passing within a pixel of each of its points,
 * each pixel drawn once; the filled ellipse draws each row from y - ry to y + ry once, from the
 * outline's leftmost pixel on that row to its rightmost. */
VEKTDRAW_EXPORT int ellipseColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry,
                                 Uint32 color);
VEKTDRAW_EXPORT int ellipseRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry,
                                Uint8 r, Uint8 g, Uint8 b, Uint8 a);
VEKTDRAW_EXPORT int aaellipseColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry,
                                   Uint32 color);
VEKTDRAW_EXPORT int aaellipseRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rx, Sint16 ry,
                                  Uint8 r, Uint8 g, Uint8 b, Uint8 a);
VEKTDRAW_EXPORT int filledEllipseColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rx,
                                       Sint16 ry, Uint32 color);
VEKTDRAW_EXPORT int filledEllipseRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rx,
                                      Sint16 ry, Uint8 r, Uint8 g, Uint8 b, Uint8 a);

/* Sector of the circle of radius rad from angle start to angle end (modulo 360, keeping the
 * sign), as a polygon through the centre: outlined (pie) or filled (filledPie). Equal angles
 * draw the one radius line. -1 also when the polygon's points cannot be allocated. */
VEKTDRAW_EXPORT int pieColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Sint16 start,
                             Sint16 end, Uint32 color);
VEKTDRAW_EXPORT int pieRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Sint16 start,
                            Sint16 end, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
VEKTDRAW_EXPORT int filledPieColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad,
                                   Sint16 start, Sint16 end, Uint32 color);
VEKTDRAW_EXPORT int filledPieRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad,
                                  Sint16 start, Sint16 end, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
/* Worker of the four pie functions: filled 0 outlines, otherwise fills. */
VEKTDRAW_EXPORT int _pieRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Sint16 start,
                             Sint16 end, Uint8 r, Uint8 g, Uint8 b, Uint8 a, Uint8 filled);

/* Rectangle with corners (x1, y1) and (x2, y2), both included, whose corners are quarter circles
 * of radius rad (at most half the width and half the height): outline or filled. -1 for a null
 * renderer or a negative radius; radius 0 is rectangleRGBA or boxRGBA. */
VEKTDRAW_EXPORT int roundedRectangleColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2,
                                          Sint16 y2, Sint16 rad, Uint32 color);
VEKTDRAW_EXPORT int roundedRectangleRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2,
                                         Sint16 y2, Sint16 rad, Uint8 r, Uint8 g, Uint8 b, Uint8 a);
VEKTDRAW_EXPORT int roundedBoxColor(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2,
                                    Sint16 y2, Sint16 rad, Uint32 color);
VEKTDRAW_EXPORT int roundedBoxRGBA(SDL_Renderer* renderer, Sint16 x1, Sint16 y1, Sint16 x2,
                                   Sint16 y2, Sint16 rad, Uint8 r, Uint8 g, Uint8 b, Uint8 a);

/* ---- Bitmap text ----------------------------------------------------------------------------
 * Glyphs come from a 1-bit font: 256 glyphs in character-code order, each glyph row starting on
 * a new byte, the most significant bit leftmost, a set bit inked. The built-in font is 8 x 8
 * pixels in the PC code page 437 order. Font, rotation and glyph cache are process-wide: draw
 * text from one thread at a time. */

/* Selects the font fontdata of cw x ch pixel glyphs ((cw + 7) / 8 bytes per row), which must
 * stay valid while it is selected; a null pointer or a zero size restores the built-in font.
 * Clears the glyph cache. */
VEKTDRAW_EXPORT void vektPrimitivesSetFont(const void* fontdata, Uint32 cw, Uint32 ch);

/* Draws text turned by rotation & 3 quarter turns clockwise; a new rotation clears the glyph
 * cache. */
VEKTDRAW_EXPORT void vektPrimitivesSetFontRotation(Uint32 rotation);

/* One character (its code read as an unsigned byte) with the top left corner of its cell at
 * (x, y), in the colour as texture colour and alpha modulation. -1 when its glyph cannot be
 * made; otherwise the OR of the SDL2 results. */
VEKTDRAW_EXPORT int characterColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, char c,
                                   Uint32 color);
VEKTDRAW_EXPORT int characterRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, char c, Uint8 r,
                                  Uint8 g, Uint8 b, Uint8 a);

/* The NUL-terminated string s, one cell after another in the direction of the rotation
 * (right, down, left, up). Stops at the first character whose result is not 0 and returns
 * that result; 0 for an empty string, -1 for a null one. */
VEKTDRAW_EXPORT int stringColor(SDL_Renderer* renderer, Sint16 x, Sint16 y, const char* s,
                                Uint32 color);
VEKTDRAW_EXPORT int stringRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, const char* s, Uint8 r,
                               Uint8 g, Uint8 b, Uint8 a);

/* ---- Surface rotation and zoom --------------------------------------------------------------
 * New surfaces made from src, owned by the caller (SDL_FreeSurface). 32-bit sources are sampled
 * with optional bilinear smoothing (smooth non-zero), 8-bit palettised ones without smoothing
 * (the destination gets the palette and colour key); any other format is first converted to
 * 32 bits with red in the lowest byte. Factors are used by absolute value, at least 0.001; a
 * negative factor mirrors its axis. An angle of 0.001 degrees or less is no rotation. Null when
 * src is null, a size does not fit an int or a surface cannot be made. */

/* Rotated by angle degrees (counter-clockwise) and zoomed: rotozoomSurfaceXY (src, angle, zoom,
 * zoom, smooth). */
VEKTDRAW_EXPORT SDL_Surface* rotozoomSurface(SDL_Surface* src, double angle, double zoom,
                                             int smooth);
/* With a rotation both axes scale by zoomx (zoomy only mirrors); without one, as zoomSurface. */
VEKTDRAW_EXPORT SDL_Surface* rotozoomSurfaceXY(SDL_Surface* src, double angle, double zoomx,
                                               double zoomy, int smooth);
/* Size of the rotozoomed width x height surface (zoomy is not used); both even, at least 2.
 * Sizes beyond an int are stored as INT_MAX. */
VEKTDRAW_EXPORT void rotozoomSurfaceSize(int width, int height, double angle, double zoom,
                                         int* dstwidth, int* dstheight);
VEKTDRAW_EXPORT void rotozoomSurfaceSizeXY(int width, int height, double angle, double zoomx,
                                           double zoomy, int* dstwidth, int* dstheight);
/* The same, also storing the cosine and sine of the angle, each times zoomx. */
VEKTDRAW_EXPORT void _rotozoomSurfaceSizeTrig(int width, int height, double angle, double zoomx,
                                              double zoomy, int* dstwidth, int* dstheight,
                                              double* canglezoom, double* sanglezoom);

/* Zoomed by zoomx across and zoomy down. */
VEKTDRAW_EXPORT SDL_Surface* zoomSurface(SDL_Surface* src, double zoomx, double zoomy, int smooth);
/* floor(width * |zoomx| + 0.5) x floor(height * |zoomy| + 0.5), each at least 1 (INT_MAX when
 * beyond an int). */
VEKTDRAW_EXPORT void zoomSurfaceSize(int width, int height, double zoomx, double zoomy,
                                     int* dstwidth, int* dstheight);

/* Shrunk by whole factors (both at least 1, else null): each pixel is the per-byte average of
 * the factorx x factory block under it; (w / factorx) x (h / factory). */
VEKTDRAW_EXPORT SDL_Surface* shrinkSurface(SDL_Surface* src, int factorx, int factory);

/* Turned by numClockwiseTurns quarter turns (modulo 4, also negative). Null for a source that
 * is not 32 bits per pixel. */
VEKTDRAW_EXPORT SDL_Surface* rotateSurface90Degrees(SDL_Surface* src, int numClockwiseTurns);

/* Workers, filling the caller's destination from the source of the same kind (32 bits or
 * 8 bits). Zoom: every destination pixel from the source scaled to the destination's size, with
 * the axes mirrored as flagged; 0, or -1 for null or mismatched surfaces or when its step
 * tables cannot be allocated. Shrink: block averages as shrinkSurface; 0, or -1 for null
 * surfaces, factors below 1 or a destination larger than the source's blocks. */
VEKTDRAW_EXPORT int _zoomSurfaceRGBA(SDL_Surface* src, SDL_Surface* dst, int flipx, int flipy,
                                     int smooth);
VEKTDRAW_EXPORT int _zoomSurfaceY(SDL_Surface* src, SDL_Surface* dst, int flipx, int flipy);
VEKTDRAW_EXPORT int _shrinkSurfaceRGBA(SDL_Surface* src, SDL_Surface* dst, int factorx,
                                       int factory);
VEKTDRAW_EXPORT int _shrinkSurfaceY(SDL_Surface* src, SDL_Surface* dst, int factorx, int factory);
/* Rotation by inverse mapping around the destination point (cx, cy): the source point of a
 * destination pixel advances by (icos, isin) / 65536 along a row and by (-isin, icos) / 65536
 * down a column. Pixels that map outside the source stay as they were (the 8-bit form first
 * fills the destination with the source's colour key). */
VEKTDRAW_EXPORT void _transformSurfaceRGBA(SDL_Surface* src, SDL_Surface* dst, int cx, int cy,
                                           int isin, int icos, int flipx, int flipy, int smooth);
VEKTDRAW_EXPORT void transformSurfaceY(SDL_Surface* src, SDL_Surface* dst, int cx, int cy, int isin,
                                       int icos, int flipx, int flipy);
/* The source's colour key, 0 when it has none. */
VEKTDRAW_EXPORT Uint32 _colorkey(SDL_Surface* src);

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
