// Test canvas and call recorder; also brings SDL2 up headless once for the test program.
#include "tests/support/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <queue>

namespace vektdraw::test {
namespace {

// SDL2 with its dummy video and audio drivers: no window and no sound server.
class HeadlessSdl : public testing::Environment {
  public:
    // SDL picks its video driver from the environment during SDL_Init, so the variables must be
    // set first. The last argument, 1, overrides whatever the shell had set.
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_Quit(); }
};
// The pointer exists only for the side effect of its initialiser, which registers the environment
// before RUN_ALL_TESTS runs it. GoogleTest takes ownership, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const kHeadless =
    testing::AddGlobalTestEnvironment(new HeadlessSdl);

// The hooks are plain functions with no context argument, so they find their recorder here. They
// dereference it unchecked, so it must be set whenever they are installed.
Recorder* g_active = nullptr;

}  // namespace

Canvas::Canvas(int width, int height) {
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    renderer_ = surface_ ? SDL_CreateSoftwareRenderer(surface_) : nullptr;
    if (!renderer_) ADD_FAILURE() << "no software renderer: " << SDL_GetError();
    clear();
}

Canvas::~Canvas() {
    // The renderer draws into the surface, so it has to go before the surface does.
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (surface_) SDL_FreeSurface(surface_);
}

void Canvas::clear(uint32_t argb) {
    background_ = argb;
    // SDL batches draw calls. Without this flush, calls queued earlier could run after the fill
    // and mark the fresh background.
    SDL_RenderFlush(renderer_);
    // SDL_FillRect takes a raw pixel value. The surface is ARGB8888, so argb can be passed without
    // SDL_MapRGBA.
    SDL_FillRect(surface_, nullptr, argb);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer_, 255, 255, 255, 255);
}

uint32_t Canvas::at(int x, int y) {
    SDL_RenderFlush(renderer_);
    // pitch is the row length in bytes and may include padding, so the row is found in bytes
    // before x indexes 32-bit pixels. Nothing checks x and y; they must lie inside the surface.
    const auto* row = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch;
    return reinterpret_cast<const uint32_t*>(row)[x];
}

PixelSet Canvas::drawn() {
    PixelSet set;
    for (int y = 0; y < height(); ++y) {
        for (int x = 0; x < width(); ++x) {
            // Detection is by colour alone: after clear(0xFF000000), drawing opaque black leaves
            // the set empty.
            if (at(x, y) != background_) set.insert({x, y});
        }
    }
    return set;
}

// The stand-ins for the SDL2 calls, routed to the active recorder.
struct RecorderHooks {
    static bool log(Op op, std::vector<int> args) {
        // The call is stored before the failure check, so a call made to fail still counts as an
        // attempt in calls() and of().
        g_active->calls_.push_back({op, std::move(args)});
        return !g_active->failing_.count(op);
    }
    static bool forward() { return g_active->forward_; }
    static std::vector<int> rect_args(const SDL_Rect* r) {
        // A null rectangle adds no numbers, so a Copy with a null source has its destination at
        // index 0 instead of 4.
        return r ? std::vector<int>{r->x, r->y, r->w, r->h} : std::vector<int>{};
    }

    static int blend(SDL_Renderer* r, SDL_BlendMode mode) {
        if (!log(Op::Blend, {static_cast<int>(mode)})) return -1;
        return forward() ? SDL_SetRenderDrawBlendMode(r, mode) : 0;
    }
    static int color(SDL_Renderer* r, Uint8 cr, Uint8 cg, Uint8 cb, Uint8 ca) {
        if (!log(Op::Color, {cr, cg, cb, ca})) return -1;
        return forward() ? SDL_SetRenderDrawColor(r, cr, cg, cb, ca) : 0;
    }
    static int point(SDL_Renderer* r, int x, int y) {
        if (!log(Op::Point, {x, y})) return -1;
        return forward() ? SDL_RenderDrawPoint(r, x, y) : 0;
    }
    static int line(SDL_Renderer* r, int x1, int y1, int x2, int y2) {
        if (!log(Op::Line, {x1, y1, x2, y2})) return -1;
        return forward() ? SDL_RenderDrawLine(r, x1, y1, x2, y2) : 0;
    }
    static int lines(SDL_Renderer* r, const SDL_Point* p, int n) {
        std::vector<int> args;
        for (int i = 0; i < n; ++i) args.insert(args.end(), {p[i].x, p[i].y});
        if (!log(Op::Lines, std::move(args))) return -1;
        return forward() ? SDL_RenderDrawLines(r, p, n) : 0;
    }
    static int rect(SDL_Renderer* r, const SDL_Rect* rc) {
        if (!log(Op::Rect, rect_args(rc))) return -1;
        return forward() ? SDL_RenderDrawRect(r, rc) : 0;
    }
    static int fill(SDL_Renderer* r, const SDL_Rect* rc) {
        if (!log(Op::FillRect, rect_args(rc))) return -1;
        return forward() ? SDL_RenderFillRect(r, rc) : 0;
    }
    static SDL_Texture* texture(SDL_Renderer* r, SDL_Surface* s) {
        if (!log(Op::Texture, {s ? s->w : 0, s ? s->h : 0})) return nullptr;
        // Callers take a null texture as failure, so without forwarding they get this variable's
        // address as a handle. It is never dereferenced, because the other hooks also skip SDL
        // then. All such textures share one address.
        static int stand_in;
        return forward() ? SDL_CreateTextureFromSurface(r, s)
                         : reinterpret_cast<SDL_Texture*>(&stand_in);
    }
    static int copy(SDL_Renderer* r, SDL_Texture* t, const SDL_Rect* src, const SDL_Rect* dst) {
        std::vector<int> args = rect_args(src);
        const std::vector<int> to = rect_args(dst);
        // With both rectangles given, the destination x and y land at args[4] and args[5].
        args.insert(args.end(), to.begin(), to.end());
        if (!log(Op::Copy, std::move(args))) return -1;
        return forward() ? SDL_RenderCopy(r, t, src, dst) : 0;
    }
    static void destroy(SDL_Texture* t) {
        // There is no status to return, so the result of log() is dropped and a forwarded texture
        // is destroyed even if Destroy is set to fail.
        log(Op::Destroy, {});
        if (forward()) SDL_DestroyTexture(t);
    }
    static int color_mod(SDL_Texture* t, Uint8 r, Uint8 g, Uint8 b) {
        if (!log(Op::ColorMod, {r, g, b})) return -1;
        return forward() ? SDL_SetTextureColorMod(t, r, g, b) : 0;
    }
    static int alpha_mod(SDL_Texture* t, Uint8 a) {
        if (!log(Op::AlphaMod, {a})) return -1;
        return forward() ? SDL_SetTextureAlphaMod(t, a) : 0;
    }
};

namespace {
// Entries are matched by position. rect and fill have the same signature, so swapping them would
// compile and log the wrong kind. RecorderHooks stays outside the unnamed namespaces to match the
// friend declaration in Recorder.
const RenderOps kRecorderOps = {
    RecorderHooks::blend,   RecorderHooks::color,     RecorderHooks::point,
    RecorderHooks::line,    RecorderHooks::lines,     RecorderHooks::rect,
    RecorderHooks::fill,    RecorderHooks::texture,   RecorderHooks::copy,
    RecorderHooks::destroy, RecorderHooks::color_mod, RecorderHooks::alpha_mod,
};
}  // namespace

Recorder::Recorder(bool forward) : forward_(forward) {
    // The newest recorder takes over all calls; an older one that is still alive keeps its log but
    // receives nothing more.
    g_active = this;
    set_render_ops_for_test(&kRecorderOps);
}

Recorder::~Recorder() {
    // The hooks are removed before the pointer they rely on is cleared. An earlier recorder is not
    // reinstated.
    set_render_ops_for_test(nullptr);
    g_active = nullptr;
}

std::vector<Call> Recorder::of(Op op) const {
    std::vector<Call> out;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
                 [op](const Call& c) { return c.op == op; });
    return out;
}

std::set<Op> Recorder::kinds() const {
    std::set<Op> out;
    for (const Call& c : calls_) out.insert(c.op);
    return out;
}

std::vector<DrawnPoint> Recorder::points() const {
    std::vector<DrawnPoint> out;
    // Stays -1 for points logged before any Color call, including after clear() has emptied the
    // log. For example, Color 1 2 3 4 then Point 5 6 gives {5, 6, 4}.
    int alpha = -1;
    for (const Call& c : calls_) {
        if (c.op == Op::Color) alpha = c.args[3];
        if (c.op == Op::Point) out.push_back({c.args[0], c.args[1], alpha});
    }
    return out;
}

PixelSet span(int x1, int x2, int y) {
    PixelSet set;
    // Both ends are included and may come in either order: span(5, 3, 2) gives x 3, 4 and 5 on row
    // 2.
    for (int x = std::min(x1, x2); x <= std::max(x1, x2); ++x) set.insert({x, y});
    return set;
}

PixelSet rect_fill(int x, int y, int w, int h) {
    PixelSet set;
    // The far edges are excluded, so a width or height of zero or less gives an empty set.
    for (int j = y; j < y + h; ++j) {
        for (int i = x; i < x + w; ++i) set.insert({i, j});
    }
    return set;
}

PixelSet rect_outline(int x, int y, int w, int h) {
    // w and h must be at least 1: with w 0, span(x, x - 1) swaps its ends and yields two pixels.
    // rect_outline(2, 3, 4, 3) covers rows 3 and 5 for x 2 to 5, then adds columns 2 and 5, 10
    // pixels in all, as the set merges the shared corners.
    PixelSet set = unite({span(x, x + w - 1, y), span(x, x + w - 1, y + h - 1)});
    for (int j = y; j < y + h; ++j) set.insert({{x, j}, {x + w - 1, j}});
    return set;
}

PixelSet unite(std::initializer_list<PixelSet> sets) {
    PixelSet out;
    for (const PixelSet& s : sets) out.insert(s.begin(), s.end());
    return out;
}

bool encloses(const PixelSet& set, int cx, int cy, int w, int h) {
    PixelSet seen = {{cx, cy}};
    std::queue<Pixel> todo;
    todo.push({cx, cy});
    while (!todo.empty()) {
        const auto [x, y] = todo.front();
        todo.pop();
        // Testing for the border before expanding keeps the fill on the canvas, since neighbours
        // of an inner pixel are at worst on the border. A start on the border returns false at
        // once.
        if (x <= 0 || y <= 0 || x >= w - 1 || y >= h - 1) return false;
        for (const Pixel& n :
             {Pixel{x + 1, y}, Pixel{x - 1, y}, Pixel{x, y + 1}, Pixel{x, y - 1}}) {
            // Marking a pixel as seen when it is queued means each enters once, so the loop ends.
            // Steps are never diagonal, so pixels touching only at corners still close a curve:
            // (2,1), (1,2), (3,2) and (2,3) enclose (2,2) on a 5 x 5 canvas.
            if (!set.count(n) && seen.insert(n).second) todo.push(n);
        }
    }
    return true;
}

}  // namespace vektdraw::test
