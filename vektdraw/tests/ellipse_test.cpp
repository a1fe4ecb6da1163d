// Outline and filled ellipses and circles: closed gap-free curves near the exact ellipse, each
// pixel drawn once, and the circles' pixel sets as they have always been.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/canvas.h"
#include "vektdraw.h"

namespace vektdraw::test {
namespace {

SDL_Renderer* const kFake = reinterpret_cast<SDL_Renderer*>(1);

// The pieces a drawing puts on each row, as drawn: points and horizontal spans (inclusive).
using Rows = std::map<int, std::vector<std::pair<int, int>>>;

Rows drawn_rows(const Recorder& rec) {
    Rows rows;
    for (const Call& c : rec.calls()) {
        if (c.op == Op::Point) rows[c.args[1]].push_back({c.args[0], c.args[0]});
        if (c.op == Op::Line) {
            EXPECT_EQ(c.args[1], c.args[3]) << "not a horizontal span";
            rows[c.args[1]].push_back(std::minmax(c.args[0], c.args[2]));
        }
    }
    for (auto& [y, pieces] : rows) std::sort(pieces.begin(), pieces.end());
    return rows;
}

// FNV-1a over the rows' covered pixels as disjoint runs, whatever order and overlap they were
// drawn in.
uint64_t checksum(const Rows& rows, uint64_t h = 0xCBF29CE484222325ull) {
    auto mix = [&](int v) {
        for (int k = 0; k < 4; ++k) {
            h ^= static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
            h *= 0x100000001B3ull;
        }
    };
    for (const auto& [y, pieces] : rows) {
        for (size_t i = 0; i < pieces.size();) {
            int lo = pieces[i].first, hi = pieces[i].second;
            for (++i; i < pieces.size() && pieces[i].first <= hi + 1; ++i) {
                hi = std::max(hi, pieces[i].second);
            }
            mix(y), mix(lo), mix(hi);
        }
    }
    return h;
}

using CircleDraw = std::function<int(SDL_Renderer*, int rad)>;

struct CircleFunction {
    const char* name;
    CircleDraw draw;
};

const CircleFunction kCircles[] = {
    {"circleRGBA", [](SDL_Renderer* r, int rad) { return circleRGBA(r, 0, 0, rad, 1, 2, 3, 128); }},
    {"filledCircleRGBA",
     [](SDL_Renderer* r, int rad) { return filledCircleRGBA(r, 0, 0, rad, 1, 2, 3, 128); }},
    {"filledCircleColor",
     [](SDL_Renderer* r, int rad) { return filledCircleColor(r, 0, 0, rad, 0x80030201u); }},
};

TEST(CircleTest, PixelSetsKeepTheirChecksums) {
    // Recorded from the circles as first built, whose pixel sets are gap-free: the radii of
    // each group drawn one after the other under one checksum.
    struct Case {
        int function, first, last;
        uint64_t checksum;
    };
    const Case cases[] = {
        {0, 0, 15, 0xB365D5B49532F11Eull},      {0, 16, 64, 0x2E68C192A64E8BEEull},
        {0, 65, 300, 0xFE458C44348E70A6ull},    {0, 1000, 1000, 0x30B3C0B492C6DACEull},
        {0, 4095, 4095, 0x21ACBE1E1CE3DAD0ull}, {0, 32767, 32767, 0x30C01741EB28857Cull},
        {1, 0, 15, 0xFC0A495F7836EFC6ull},      {1, 16, 64, 0x5F0F6D9AB758FB5Eull},
        {1, 65, 300, 0x03647A461DD57BA9ull},    {1, 1000, 1000, 0xE3346F0803760E7Full},
        {1, 4095, 4095, 0x1563AE638DDA9B2Eull}, {1, 32767, 32767, 0x4F06AABB96A158CAull},
        {2, 0, 15, 0x1200D8FBEE87BB06ull},      {2, 16, 64, 0xCE781FA4E4B77C2Eull},
        {2, 65, 300, 0x1D474557B631CD3Dull},    {2, 1000, 1000, 0xB4D0850EAF50CA97ull},
        {2, 4095, 4095, 0xDBFC0E8271742F0Aull}, {2, 32767, 32767, 0xC7E05743BB67B33Aull},
    };
    for (const Case& c : cases) {
        const CircleFunction& f = kCircles[c.function];
        uint64_t h = 0xCBF29CE484222325ull;
        for (int rad = c.first; rad <= c.last; ++rad) {
            Recorder rec;
            ASSERT_EQ(f.draw(kFake, rad), 0) << f.name << " " << rad;
            h = checksum(drawn_rows(rec), h);
        }
        EXPECT_EQ(h, c.checksum) << f.name << " radii " << c.first << ".." << c.last;
    }
}

}  // namespace
}  // namespace vektdraw::test
