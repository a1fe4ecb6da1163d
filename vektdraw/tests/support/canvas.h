// Test helpers: a software renderer over an ARGB8888 surface, read back pixel by pixel, and a
// recorder that stands in for the library's SDL2 calls to log them, pass them on or fail them.
#pragma once

#include <SDL2/SDL.h>

#include <compare>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "sdl_layer.h"

namespace vektdraw::test {

using Pixel = std::pair<int, int>;  // x, y
using PixelSet = std::set<Pixel>;

class Canvas {
  public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    SDL_Renderer* renderer() const { return renderer_; }
    int width() const { return surface_->w; }
    int height() const { return surface_->h; }
    // Fills the surface with 0xAARRGGBB and resets the renderer to opaque drawing.
    void clear(uint32_t argb = 0xFF000000);
    // Pixel as 0xAARRGGBB, after every queued drawing call has run.
    uint32_t at(int x, int y);
    // Every pixel that is no longer the colour of the last clear().
    PixelSet drawn();

  private:
    SDL_Surface* surface_;
    SDL_Renderer* renderer_;
    uint32_t background_ = 0xFF000000;
};

enum class Op {
    Blend,
    Color,
    Point,
    Line,
    Lines,
    Rect,
    FillRect,
    Texture,
    Copy,
    Destroy,
    ColorMod,
    AlphaMod
};

// One renderer call and its arguments: Blend mode; Color r g b a; Point x y; Line x1 y1 x2 y2;
// Lines x0 y0 x1 y1 ...; Rect and FillRect x y w h; Texture w h; Copy src x y w h, dst x y w h;
// ColorMod r g b; AlphaMod a.
struct Call {
    Op op;
    std::vector<int> args;
    bool operator==(const Call&) const = default;
};

// A point as drawn: where, and the alpha of the draw colour at the time.
struct DrawnPoint {
    int x, y, alpha;
    auto operator<=>(const DrawnPoint&) const = default;
};

// Replaces the library's renderer calls while it lives. With forward set, calls also go to
// SDL2 (so a Canvas shows them); otherwise they succeed without drawing. Calls of a kind
// passed to fail() return -1 (a texture: null) and are not passed on.
class Recorder {
  public:
    explicit Recorder(bool forward = false);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void fail(Op op) { failing_.insert(op); }
    void clear() { calls_.clear(); }
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<Call> of(Op op) const;
    std::set<Op> kinds() const;
    std::vector<DrawnPoint> points() const;

  private:
    friend struct RecorderHooks;
    bool forward_;
    std::set<Op> failing_;
    std::vector<Call> calls_;
};

// Expected pixel sets.
PixelSet span(int x1, int x2, int y);
PixelSet rect_fill(int x, int y, int w, int h);
PixelSet rect_outline(int x, int y, int w, int h);
PixelSet unite(std::initializer_list<PixelSet> sets);

// Whether the set closes a curve around (cx, cy): a fill from there through 4-neighbours,
// stopped by the set, never reaches the border of the w x h canvas.
bool encloses(const PixelSet& set, int cx, int cy, int w, int h);

}  // namespace vektdraw::test
