// Bitmap text: the built-in font, glyph drawing in four rotations, colours and the glyph cache
// across renderers.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <vector>

#include "font8x8.h"
#include "tests/support/canvas.h"
#include "vektdraw.h"

namespace vektdraw::test {
namespace {

// Font and rotation are process-wide: every test starts and ends with the defaults.
class TextTest : public testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        vektPrimitivesSetFont(nullptr, 0, 0);
        vektPrimitivesSetFontRotation(0);
    }
};

// The inked pixels of a glyph of w x h pixels from font data, placed at (x, y) and turned by
// the rotation: turn 1 takes glyph pixel (u, v) to (h - 1 - v, u) of the cell.
PixelSet glyph_pixels(const unsigned char* glyph, int w, int h, int x, int y, int rotation) {
    const int row_bytes = (w + 7) / 8;
    PixelSet set;
    for (int v = 0; v < h; ++v) {
        for (int u = 0; u < w; ++u) {
            if (!((glyph[v * row_bytes + u / 8] << (u % 8)) & 0x80)) continue;
            int cx = u, cy = v;
            switch (rotation) {
                case 1:
                    cx = h - 1 - v, cy = u;
                    break;
                case 2:
                    cx = w - 1 - u, cy = h - 1 - v;
                    break;
                case 3:
                    cx = v, cy = w - 1 - u;
                    break;
                default:
                    break;
            }
            set.insert({x + cx, y + cy});
        }
    }
    return set;
}

TEST_F(TextTest, BuiltInFontHasTheAnchorGlyphsAndDistinctPrintables) {
    const unsigned char a[8] = {0x38, 0x6C, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0x00};
    EXPECT_EQ(std::vector<unsigned char>(a, a + 8),
              std::vector<unsigned char>(vektPrimitivesFontdata + 8 * 0x41,
                                         vektPrimitivesFontdata + 8 * 0x42));
    for (int r = 0; r < 8; ++r) EXPECT_EQ(vektPrimitivesFontdata[8 * 0xDB + r], 0xFF) << r;
    for (int code : {0x00, 0x20, 0xFF}) {
        for (int r = 0; r < 8; ++r) EXPECT_EQ(vektPrimitivesFontdata[8 * code + r], 0) << code;
    }
    std::set<std::array<unsigned char, 8>> seen;
    for (int code = 0x21; code < 0x7F; ++code) {
        std::array<unsigned char, 8> g;
        std::copy_n(vektPrimitivesFontdata + 8 * code, 8, g.begin());
        EXPECT_NE(g, (std::array<unsigned char, 8>{})) << "blank glyph " << code;
        EXPECT_TRUE(seen.insert(g).second) << "glyph " << code << " repeats an earlier one";
    }
}

TEST_F(TextTest, GlyphsDrawPixelForPixelInEveryRotation) {
    Canvas canvas(40, 40);
    for (int rotation = 0; rotation < 4; ++rotation) {
        vektPrimitivesSetFontRotation(rotation + 4);  // taken modulo 4
        for (int code : {0x41, 0xDB, 0x7B, 0x01}) {
            canvas.clear();
            EXPECT_EQ(characterRGBA(canvas.renderer(), 9, 13, static_cast<char>(code), 255, 255,
                                    255, 255),
                      0);
            EXPECT_EQ(canvas.drawn(),
                      glyph_pixels(vektPrimitivesFontdata + 8 * code, 8, 8, 9, 13, rotation))
                << "code " << code << " rotation " << rotation;
            EXPECT_EQ(canvas.at(9, 13) | 0xFF000000u, canvas.at(9, 13));
        }
    }
    // A code above 127 in a signed char is still its own glyph.
    canvas.clear();
    vektPrimitivesSetFontRotation(0);
    const char e9 = static_cast<char>(0xE9);
    ASSERT_LT(e9, 0);
    EXPECT_EQ(characterColor(canvas.renderer(), 2, 3, e9, 0xFFFFFFFFu), 0);
    EXPECT_EQ(canvas.drawn(), glyph_pixels(vektPrimitivesFontdata + 8 * 233, 8, 8, 2, 3, 0));
}

TEST_F(TextTest, StringsAdvanceInTheDirectionOfTheRotation) {
    const std::pair<int, int> second[4] = {{18, 10}, {10, 18}, {2, 10}, {10, 2}};
    for (int rotation = 0; rotation < 4; ++rotation) {
        vektPrimitivesSetFontRotation(rotation);
        Recorder rec;
        EXPECT_EQ(stringRGBA(reinterpret_cast<SDL_Renderer*>(1), 10, 10, "ABA", 1, 2, 3, 4), 0);
        const auto copies = rec.of(Op::Copy);
        ASSERT_EQ(copies.size(), 3u);
        EXPECT_EQ(copies[0].args, (std::vector<int>{0, 0, 8, 8, 10, 10, 8, 8}));
        EXPECT_EQ(copies[1].args[4], second[rotation].first) << rotation;
        EXPECT_EQ(copies[1].args[5], second[rotation].second) << rotation;
        // One texture per distinct code, all destroyed before returning.
        EXPECT_EQ(rec.of(Op::Texture).size(), 2u);
        EXPECT_EQ(rec.of(Op::Destroy).size(), 2u);
        EXPECT_EQ(rec.of(Op::ColorMod)[0].args, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(rec.of(Op::AlphaMod)[0].args, (std::vector<int>{4}));
    }
}

TEST_F(TextTest, FontsOfOtherSizesUseWholeBytesPerRow) {
    // 12 x 3 glyphs: two bytes per row, of which the second byte's low four bits are not
    // pixels and are set here to show they are ignored.
    std::vector<unsigned char> font(256 * 6, 0);
    const unsigned char glyph[6] = {0x80, 0x1F, 0xFF, 0xFF, 0x01, 0x3F};
    std::copy_n(glyph, 6, font.begin() + 6 * 'Q');
    vektPrimitivesSetFont(font.data(), 12, 3);
    const unsigned char visible[6] = {0x80, 0x10, 0xFF, 0xF0, 0x01, 0x30};
    Canvas canvas(40, 40);
    for (int rotation : {0, 1}) {
        vektPrimitivesSetFontRotation(rotation);
        canvas.clear();
        EXPECT_EQ(stringRGBA(canvas.renderer(), 4, 5, "QQ", 255, 255, 255, 255), 0);
        const PixelSet want = rotation == 0 ? unite({glyph_pixels(visible, 12, 3, 4, 5, 0),
                                                     glyph_pixels(visible, 12, 3, 16, 5, 0)})
                                            : unite({glyph_pixels(visible, 12, 3, 4, 5, 1),
                                                     glyph_pixels(visible, 12, 3, 4, 17, 1)});
        EXPECT_EQ(canvas.drawn(), want) << rotation;
    }
    // A null font restores the built-in one.
    vektPrimitivesSetFontRotation(0);
    vektPrimitivesSetFont(nullptr, 12, 3);
    canvas.clear();
    EXPECT_EQ(characterRGBA(canvas.renderer(), 0, 0, 'A', 255, 255, 255, 255), 0);
    EXPECT_EQ(canvas.drawn(), glyph_pixels(vektPrimitivesFontdata + 8 * 'A', 8, 8, 0, 0, 0));
}

TEST_F(TextTest, ColourAndAlphaModulateTheWhiteGlyph) {
    // The full block against the renderer's own blend of the same colour on the same ground.
    Canvas canvas(24, 16);
    struct Case {
        Uint8 r, g, b, a;
    };
    for (const Case c : {Case{200, 100, 50, 255}, Case{200, 100, 50, 128}, Case{7, 250, 99, 30}}) {
        canvas.clear(0xFF204060);
        EXPECT_EQ(
            characterRGBA(canvas.renderer(), 3, 3, static_cast<char>(0xDB), c.r, c.g, c.b, c.a), 0);
        SDL_SetRenderDrawBlendMode(canvas.renderer(), SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(canvas.renderer(), c.r, c.g, c.b, c.a);
        const SDL_Rect ref{14, 3, 8, 8};
        SDL_RenderFillRect(canvas.renderer(), &ref);
        const uint32_t px = canvas.at(5, 7), want = canvas.at(17, 7);
        for (int shift : {0, 8, 16}) {
            EXPECT_NEAR((px >> shift) & 0xFF, (want >> shift) & 0xFF, 1) << int{c.a};
        }
        EXPECT_NE(px, 0xFF204060u);
        EXPECT_EQ(canvas.at(11, 7), 0xFF204060u);  // beside the cell
    }
}

TEST_F(TextTest, GlyphsDrawOnEveryRendererAfterOthersAreGone) {
    const PixelSet want = glyph_pixels(vektPrimitivesFontdata + 8 * 'A', 8, 8, 1, 1, 0);
    auto first = std::make_unique<Canvas>(12, 12);
    EXPECT_EQ(stringRGBA(first->renderer(), 1, 1, "A", 255, 255, 255, 255), 0);
    EXPECT_EQ(first->drawn(), want);
    {
        Canvas other(12, 12);  // while the first renderer lives
        EXPECT_EQ(characterRGBA(other.renderer(), 1, 1, 'A', 255, 255, 255, 255), 0);
        EXPECT_EQ(other.drawn(), want);
    }
    first.reset();
    // The next renderer may well take the first one's memory.
    for (int round = 0; round < 3; ++round) {
        Canvas next(12, 12);
        EXPECT_EQ(stringRGBA(next.renderer(), 1, 1, "A", 255, 255, 255, 255), 0);
        EXPECT_EQ(next.drawn(), want) << round;
    }
}

TEST_F(TextTest, FailuresStopTheString) {
    SDL_Renderer* const fake = reinterpret_cast<SDL_Renderer*>(1);
    Recorder rec;
    rec.fail(Op::Texture);
    EXPECT_EQ(characterRGBA(fake, 0, 0, 'A', 1, 2, 3, 4), -1);
    EXPECT_EQ(stringRGBA(fake, 0, 0, "AB", 1, 2, 3, 4), -1);
    EXPECT_EQ(rec.of(Op::Texture).size(), 2u);  // one for the character, one for the string
    EXPECT_TRUE(rec.of(Op::Copy).empty());

    Recorder copies;
    copies.fail(Op::Copy);
    EXPECT_EQ(stringRGBA(fake, 0, 0, "AB", 1, 2, 3, 4), -1);
    EXPECT_EQ(copies.of(Op::Copy).size(), 1u);
    EXPECT_EQ(copies.of(Op::Destroy).size(), 1u);

    Recorder ok;
    EXPECT_EQ(stringRGBA(fake, 0, 0, "", 1, 2, 3, 4), 0);
    EXPECT_EQ(stringColor(fake, 0, 0, nullptr, 0), -1);
    EXPECT_TRUE(ok.calls().empty());
}

}  // namespace
}  // namespace vektdraw::test
