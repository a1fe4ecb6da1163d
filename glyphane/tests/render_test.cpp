// A TrueType glyph from file to gray bitmap through the public road (init, face, size, charmap,
// load, render), and many glyphs of Debian fonts at several sizes against stb_truetype
// (libstb-dev): bitmap boxes within one pixel, total coverage within 1 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "glyphane.h"
#include "suite/test_support.h"
#include "tests/support/paths.h"

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace {

TEST(RenderTest, GlyphFromFileToGrayBitmap) {
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_Init_Glyphane(&lib), 0);
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Face(lib, glyphane_test::dejavu("DejaVuSans.ttf").c_str(), 0, &face), 0);
    ASSERT_EQ(GH_Set_Char_Size(face, 0, 16 * 64, 96, 96), 0);
    const uint32_t g = GH_Get_Char_Index(face, 'g');
    ASSERT_NE(g, 0u);
    ASSERT_EQ(GH_Load_Glyph(face, g, GH_LOAD_DEFAULT), 0);
    ASSERT_EQ(GH_Render_Glyph(face->glyph, GH_RENDER_MODE_NORMAL), 0);
    const GH_Bitmap& map = face->glyph->bitmap;
    EXPECT_EQ(face->glyph->format, GH_GLYPH_FORMAT_BITMAP);
    EXPECT_EQ(map.pixel_mode, GH_PIXEL_MODE_GRAY);
    EXPECT_EQ(map.num_grays, 256);
    ASSERT_GT(map.rows, 10);
    ASSERT_GT(map.width, 5);
    int full = 0, partial = 0;
    for (int y = 0; y < map.rows; ++y) {
        for (int x = 0; x < map.width; ++x) {
            const int v = map.buffer[y * map.pitch + x];
            full += v == 255;
            partial += v > 0 && v < 255;
        }
    }
    EXPECT_GT(full, 10);
    EXPECT_GT(partial, 10);
    // The descender of 'g' lies below the baseline: the bitmap reaches below it.
    EXPECT_GT(map.rows, face->glyph->bitmap_top);
    // GH_LOAD_RENDER does the same in one call.
    ASSERT_EQ(GH_Load_Char(face, 'g', GH_LOAD_RENDER), 0);
    EXPECT_EQ(face->glyph->format, GH_GLYPH_FORMAT_BITMAP);
    GH_Done_Glyphane(lib);
}

struct Box {
    int left, top, width, rows;
    long long coverage;
};

std::vector<uint8_t> bitmap_bytes(const GH_Bitmap& map) {
    std::vector<uint8_t> out;
    for (int y = 0; y < map.rows; ++y)
        out.insert(out.end(), map.buffer + y * map.pitch, map.buffer + y * map.pitch + map.width);
    return out;
}

// Total coverage (0-255 per pixel) of an outline by a slow reference: conics flattened into 32
// lines each, 16 scanlines per pixel row, exact span lengths along each scanline, non-zero
// winding.
struct Flattener {
    std::vector<std::array<double, 4>> edges;  // x0, y0, x1, y1 in pixels
    double cx = 0, cy = 0, sx = 0, sy = 0;
    void line(double x, double y) {
        edges.push_back({cx, cy, x, y});
        cx = x;
        cy = y;
    }
    static Flattener* self(void* u) { return static_cast<Flattener*>(u); }
    static int move_to(const GH_Vector* to, void* u) {
        auto* f = self(u);
        f->cx = f->sx = to->x / 64.0;
        f->cy = f->sy = to->y / 64.0;
        return 0;
    }
    static int line_to(const GH_Vector* to, void* u) {
        self(u)->line(to->x / 64.0, to->y / 64.0);
        return 0;
    }
    static int conic_to(const GH_Vector* c, const GH_Vector* to, void* u) {
        auto* f = self(u);
        const double x0 = f->cx, y0 = f->cy, x1 = c->x / 64.0, y1 = c->y / 64.0;
        const double x2 = to->x / 64.0, y2 = to->y / 64.0;
        for (int i = 1; i <= 32; ++i) {
            const double t = i / 32.0, s = 1 - t;
            f->line(s * s * x0 + 2 * s * t * x1 + t * t * x2,
                    s * s * y0 + 2 * s * t * y1 + t * t * y2);
        }
        return 0;
    }
    static int cubic_to(const GH_Vector*, const GH_Vector*, const GH_Vector*, void*) { return 1; }
};

double reference_coverage(GH_Outline* outline) {
    Flattener f;
    const GH_Outline_Funcs funcs = {
        Flattener::move_to, Flattener::line_to, Flattener::conic_to, Flattener::cubic_to, 0, 0};
    if (GH_Outline_Decompose(outline, &funcs, &f)) return -1;
    GH_BBox box;
    GH_Outline_Get_CBox(outline, &box);
    const int y_lo = box.y_min >> 6, y_hi = (box.y_max + 63) >> 6;
    const int kSub = 16;
    double area = 0;
    std::vector<std::pair<double, int>> xs;
    for (int row = y_lo * kSub; row < y_hi * kSub; ++row) {
        const double y = (row + 0.5) / kSub;
        xs.clear();
        for (const auto& e : f.edges) {
            if ((e[1] <= y) == (e[3] <= y)) continue;
            const double t = (y - e[1]) / (e[3] - e[1]);
            xs.push_back({e[0] + t * (e[2] - e[0]), e[3] > e[1] ? 1 : -1});
        }
        std::sort(xs.begin(), xs.end());
        int winding = 0;
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            winding += xs[i].second;
            if (winding) area += xs[i + 1].first - xs[i].first;
        }
    }
    return area * 255.0 / kSub;
}

class RenderFontTest : public testing::TestWithParam<const char*> {};

TEST_P(RenderFontTest, AgreesWithStbTrueType) {
    const std::string path = GetParam();
    const auto data = suite::test::read_file(path);
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, data.data(), 0));
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_Init_Glyphane(&lib), 0);
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face),
              0);
    int compared = 0, beyond_stb = 0;
    for (int px : {11, 16, 24, 40}) {
        ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, static_cast<uint32_t>(px)), 0);
        const float scale = stbtt_ScaleForMappingEmToPixels(&info, static_cast<float>(px));
        for (int g = 1; g < face->num_glyphs; g += 7) {
            int advance, lsb, x0, y0, x1, y1;
            stbtt_GetGlyphHMetrics(&info, g, &advance, &lsb);
            // stb places the glyph at its own coordinates; this engine at the left phantom
            // point, which is the same for glyphs whose side bearing is their xMin. Composites
            // are left out: this engine rounds component offsets to the grid when the font
            // asks for it, stb does not.
            if (!stbtt_GetGlyphBox(&info, g, &x0, &y0, &x1, &y1) || x0 != lsb) continue;
            const int offset = stbtt__GetGlyfOffset(&info, g);
            if (offset < 0 || ttSHORT(info.data + offset) < 0) continue;
            // stb_truetype adds the coverage of overlapping contours instead of filling their
            // union; glyphs whose even-odd and non-zero fills differ are left out.
            ASSERT_EQ(GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_HINTING), 0);
            face->glyph->outline.flags |= GH_OUTLINE_EVEN_ODD_FILL;
            ASSERT_EQ(GH_Render_Glyph(face->glyph, GH_RENDER_MODE_NORMAL), 0);
            const std::vector<uint8_t> even_odd = bitmap_bytes(face->glyph->bitmap);
            ASSERT_EQ(GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_HINTING), 0);
            ASSERT_EQ(GH_Render_Glyph(face->glyph, GH_RENDER_MODE_NORMAL), 0);
            const GH_Bitmap& map = face->glyph->bitmap;
            if (bitmap_bytes(map) != even_odd) continue;
            Box ours{face->glyph->bitmap_left, face->glyph->bitmap_top, map.width, map.rows, 0};
            for (int y = 0; y < map.rows; ++y)
                for (int x = 0; x < map.width; ++x) ours.coverage += map.buffer[y * map.pitch + x];
            int w = 0, h = 0, xoff = 0, yoff = 0;
            unsigned char* bits =
                stbtt_GetGlyphBitmap(&info, scale, scale, g, &w, &h, &xoff, &yoff);
            Box theirs{xoff, -yoff, w, h, 0};
            for (int i = 0; i < w * h; ++i) theirs.coverage += bits[i];
            stbtt_FreeBitmap(bits, nullptr);
            const std::string where =
                path + " glyph " + std::to_string(g) + " at " + std::to_string(px) + " px";
            EXPECT_NEAR(ours.left, theirs.left, 1) << where;
            EXPECT_NEAR(ours.top, theirs.top, 1) << where;
            EXPECT_NEAR(ours.width, theirs.width, 1) << where;
            EXPECT_NEAR(ours.rows, theirs.rows, 1) << where;
            // Total coverage within 1 % of stb's. stb flattens curves to 0.35 px, which costs
            // it several percent on small round glyphs: where the two differ by more, this
            // engine must be within 3 % of a finely flattened reference instead (its own
            // flattening draws arcs closer than a quarter pixel as one chord, a little inside).
            const double tolerance = std::max(0.01 * static_cast<double>(theirs.coverage), 255.0);
            const double diff = std::fabs(static_cast<double>(ours.coverage - theirs.coverage));
            if (diff > tolerance) {
                ASSERT_EQ(GH_Load_Glyph(face, static_cast<uint32_t>(g), GH_LOAD_NO_HINTING), 0);
                const double ref = reference_coverage(&face->glyph->outline);
                EXPECT_NEAR(static_cast<double>(ours.coverage), ref, std::max(0.03 * ref, 255.0))
                    << where;
                ++beyond_stb;
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 400);
    EXPECT_LT(beyond_stb * 4, compared);  // most glyphs agree with stb within 1 %
    GH_Done_Glyphane(lib);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, RenderFontTest,
    testing::Values("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                    "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"));

}  // namespace
