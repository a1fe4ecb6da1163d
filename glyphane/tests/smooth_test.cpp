// The smooth renderers: modes and bitmap geometry, failures, transform and box slots, the mode
// setter, and their place in the default module list and the render dispatch.
#include "tests/support/engine.h"
#include "tests/support/raster_support.h"

namespace glyphane_test {
namespace {

struct SmoothEngine : Engine {
    GH_Face face = nullptr;
    GH_GlyphSlot slot = nullptr;

    SmoothEngine() {
        for (const GH_Renderer_Class* c : {&gh_smooth_renderer_class, &gh_smooth_lcd_renderer_class,
                                           &gh_smooth_lcdv_renderer_class})
            EXPECT_EQ(GH_Add_Module(lib, &c->root), 0);
        face = open_ok();
        EXPECT_EQ(GH_Set_Pixel_Sizes(face, 0, 16), 0);
        slot = face->glyph;
    }
    GH_Renderer renderer(const char* name) {
        return reinterpret_cast<GH_Renderer>(GH_Get_Module(lib, name));
    }
    // Puts a test outline into the slot, as a driver would have loaded it.
    void load(Shape& s) {
        ASSERT_EQ(GH_Load_Glyph(face, 1, GH_LOAD_NO_HINTING), 0);
        slot->outline = s.outline();
        slot->format = GH_GLYPH_FORMAT_OUTLINE;
    }
    bool owns_bitmap() const { return slot->internal->flags & GH_GLYPH_OWN_BITMAP; }
    // The slot's gray bitmap as an Image over its box (memory rows run from the top).
    Image image() const {
        const GH_Bitmap& b = slot->bitmap;
        Image img(slot->bitmap_left, slot->bitmap_top - b.rows, b.width, b.rows);
        for (int y = 0; y < b.rows; ++y)
            for (int x = 0; x < b.width; ++x)
                img.at(img.x_min + x, img.y_min + y) =
                    b.buffer[static_cast<size_t>(b.rows - 1 - y) * b.pitch + x];
        return img;
    }
};

Shape glyph_shape() {
    return scaled_glyph(load_outline_fixture().at(0), 16, 0.3, 0.45);
}

TEST(SmoothTest, RendersInEveryMode) {
    SmoothEngine e;
    Shape s = glyph_shape();
    e.load(s);
    ASSERT_EQ(e.renderer("smooth")->render(e.renderer("smooth"), e.slot, 0, nullptr), 0);
    const Image gray = e.image();
    GrayRaster r;
    EXPECT_EQ(gray.pixels, render_direct(r, s.outline(), gray).pixels);
    const int w = gray.width, h = gray.rows;

    struct Case {
        const char* renderer;
        GH_Render_Mode mode;
        GH_Error expect;
        int width, rows, pitch, pixel_mode;
    };
    const Case cases[] = {
        {"smooth", GH_RENDER_MODE_NORMAL, 0, w, h, w, GH_PIXEL_MODE_GRAY},
        {"smooth", GH_RENDER_MODE_LIGHT, 0, w, h, w, GH_PIXEL_MODE_GRAY},
        {"smooth", GH_RENDER_MODE_MONO, GH_Err_Cannot_Render_Glyph, 0, 0, 0, 0},
        {"smooth", GH_RENDER_MODE_LCD, GH_Err_Cannot_Render_Glyph, 0, 0, 0, 0},
        {"smooth-lcd", GH_RENDER_MODE_LCD, 0, 3 * w, h, (3 * w + 3) & ~3, GH_PIXEL_MODE_LCD},
        {"smooth-lcd", GH_RENDER_MODE_NORMAL, GH_Err_Cannot_Render_Glyph, 0, 0, 0, 0},
        {"smooth-lcdv", GH_RENDER_MODE_LCD_V, 0, w, 3 * h, w, GH_PIXEL_MODE_LCD_V},
        {"smooth-lcdv", GH_RENDER_MODE_LCD, GH_Err_Cannot_Render_Glyph, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.renderer) + " mode " + std::to_string(c.mode));
        e.load(s);
        GH_Renderer render = e.renderer(c.renderer);
        ASSERT_EQ(render->render(render, e.slot, c.mode, nullptr), c.expect);
        if (c.expect) {
            EXPECT_EQ(e.slot->format, GH_GLYPH_FORMAT_OUTLINE);
            continue;
        }
        const GH_Bitmap& b = e.slot->bitmap;
        EXPECT_EQ(e.slot->format, GH_GLYPH_FORMAT_BITMAP);
        EXPECT_EQ(b.width, c.width);
        EXPECT_EQ(b.rows, c.rows);
        EXPECT_EQ(b.pitch, c.pitch);
        EXPECT_EQ(b.pixel_mode, c.pixel_mode);
        EXPECT_EQ(b.num_grays, 256);
        EXPECT_EQ(e.slot->bitmap_left, gray.x_min);
        EXPECT_EQ(e.slot->bitmap_top, gray.y_min + h);
        // Every gray pixel becomes three equal neighbours (across for LCD, down for LCD_V).
        const bool lcd = c.mode == GH_RENDER_MODE_LCD, lcdv = c.mode == GH_RENDER_MODE_LCD_V;
        int mismatches = 0;
        for (int y = 0; y < b.rows; ++y) {
            for (int x = 0; x < b.width; ++x) {
                const int gx = lcd ? x / 3 : x, gy = lcdv ? y / 3 : y;
                mismatches += b.buffer[static_cast<size_t>(y) * b.pitch + x] !=
                              gray.at(gray.x_min + gx, gray.y_min + h - 1 - gy);
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_TRUE(e.owns_bitmap());
    }
}

TEST(SmoothTest, BitmapGeometry) {
    struct Case {
        double x0, y0, x1, y1;
        int left, top, width, rows;
    };
    const Case cases[] = {
        {0.3, 0.3, 5.7, 9.2, 0, 10, 6, 10},
        {-2.5, -3.2, 1.1, 0.4, -3, 1, 5, 5},
        {4.0, 2.0, 7.0, 3.0, 4, 3, 3, 1},
        // The ceiling of the right edge is 2^31 in 26.6: taken in 64 bits, it does not wrap.
        {2147483600 / 64.0, 0.5, 2147483640 / 64.0, 1.5, 33554431, 2, 1, 2},
    };
    SmoothEngine e;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x0) + "," + std::to_string(c.y0));
        Shape s;
        s.rect(c.x0, c.y0, c.x1, c.y1);
        const std::vector<GH_Vector> before = s.points;
        e.load(s);
        ASSERT_EQ(GH_Render_Glyph(e.slot, GH_RENDER_MODE_NORMAL), 0);
        EXPECT_EQ(e.slot->bitmap_left, c.left);
        EXPECT_EQ(e.slot->bitmap_top, c.top);
        EXPECT_EQ(e.slot->bitmap.width, c.width);
        EXPECT_EQ(e.slot->bitmap.rows, c.rows);
        EXPECT_EQ(s.points, before);
    }
    // An empty outline gives an empty bitmap.
    Shape empty;
    e.load(empty);
    ASSERT_EQ(GH_Render_Glyph(e.slot, GH_RENDER_MODE_NORMAL), 0);
    EXPECT_EQ(e.slot->format, GH_GLYPH_FORMAT_BITMAP);
    EXPECT_EQ(e.slot->bitmap.width | e.slot->bitmap.rows, 0);
    // An origin moves the glyph before rendering and is taken back afterwards.
    Shape s;
    s.rect(0.3, 0.3, 5.7, 9.2);
    const std::vector<GH_Vector> before = s.points;
    e.load(s);
    GH_Renderer smooth = e.renderer("smooth");
    const GH_Vector origin = {128, -64};
    ASSERT_EQ(smooth->render(smooth, e.slot, GH_RENDER_MODE_NORMAL, &origin), 0);
    EXPECT_EQ(e.slot->bitmap_left, 2);
    EXPECT_EQ(e.slot->bitmap_top, 9);
    EXPECT_EQ(s.points, before);
}

// A raster render put in the renderer's place is handed the points moved to the bitmap's
// corner, as the renderer's own rasterizer reads them: the same bitmap comes out, and the
// outline goes back where it was.
TEST(SmoothTest, ReplacedRasterRenderGetsTheMovedPoints) {
    SmoothEngine e;
    Shape s = glyph_shape();
    const std::vector<GH_Vector> before = s.points;
    e.load(s);
    ASSERT_EQ(GH_Render_Glyph(e.slot, GH_RENDER_MODE_NORMAL), 0);
    const Image expect = e.image();
    ASSERT_GT(expect.x_min, 0);
    static GH_BBox seen;
    GH_Renderer smooth = e.renderer("smooth");
    smooth->raster_render = [](GH_Raster raster, const GH_Raster_Params* params) {
        GH_Outline_Get_CBox(static_cast<const GH_Outline*>(params->source), &seen);
        return gh_grays_raster.raster_render(raster, params);
    };
    e.load(s);
    ASSERT_EQ(GH_Render_Glyph(e.slot, GH_RENDER_MODE_NORMAL), 0);
    smooth->raster_render = gh_grays_raster.raster_render;
    EXPECT_EQ(seen.x_min >> 6, 0);
    EXPECT_EQ(seen.y_min >> 6, 0);
    EXPECT_EQ(e.image().x_min, expect.x_min);
    EXPECT_EQ(e.image().pixels, expect.pixels);
    EXPECT_EQ(s.points, before);
}

// A load keeps the slot's last bitmap buffer for the next render: once warm, loading and
// rendering allocates nothing, a kept buffer comes cleared, and a buffer handed to a glyph
// stays the glyph's.
TEST(SmoothTest, LoadsKeepTheBitmapBufferForTheNextRender) {
    SmoothEngine e;
    Shape big, triangle;
    big.rect(0.5, 0.5, 12, 12);
    // Pixels of zero coverage inside its box, where a buffer not cleared would show.
    triangle.on(0.5, 0.5).on(9.5, 0.5).on(0.5, 9.5).close();
    auto render = [&](Shape& s) {
        e.load(s);
        ASSERT_EQ(GH_Render_Glyph(e.slot, GH_RENDER_MODE_NORMAL), 0);
    };
    render(big);
    render(triangle);
    render(big);
    const long warm = e.mem.allocations;
    for (int i = 0; i < 3; ++i) {
        render(triangle);
        render(big);
    }
    EXPECT_EQ(e.mem.allocations, warm);
    render(triangle);
    const Image expect = e.image();
    GrayRaster r;
    const Image box(expect.x_min, expect.y_min, expect.width, expect.rows);
    ASSERT_EQ(expect.pixels, render_direct(r, triangle.outline(), box).pixels);
    const GH_Bitmap& b = e.slot->bitmap;
    const std::vector<uint8_t> bytes(b.buffer, b.buffer + b.rows * b.pitch);
    GH_Glyph glyph = nullptr;
    ASSERT_EQ(GH_Get_Glyph(e.slot, &glyph), 0);
    render(big);
    render(big);
    const GH_Bitmap& kept = reinterpret_cast<GH_BitmapGlyph>(glyph)->bitmap;
    ASSERT_EQ(kept.rows * kept.pitch, static_cast<int>(bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(kept.buffer, kept.buffer + bytes.size()), bytes);
    GH_Done_Glyph(glyph);
}

// After a failure the slot owns no bitmap and its outline is where it was.
TEST(SmoothTest, FailuresLeaveTheOutlineInPlace) {
    struct Case {
        const char* name;
        Shape shape;
        const char* renderer;
        GH_Render_Mode mode;
        long fail_allocation;  // counted from the render call, -1 for none
        GH_Error expect;
        bool keeps_old_bitmap = false;  // the box check comes before the old bitmap is freed
    };
    const double huge = 0x40000000 / 64.0;
    std::vector<Case> cases;
    cases.push_back({"box beyond 32 bits", Shape().rect(-huge, 0, huge, 1), "smooth",
                     GH_RENDER_MODE_NORMAL, -1, GH_Err_Raster_Overflow, true});
    cases.push_back({"too wide", Shape().rect(0, 0, 32768, 1), "smooth", GH_RENDER_MODE_NORMAL, -1,
                     GH_Err_Raster_Overflow});
    cases.push_back({"too wide tripled", Shape().rect(0, 0, 11000, 1), "smooth-lcd",
                     GH_RENDER_MODE_LCD, -1, GH_Err_Raster_Overflow});
    cases.push_back({"too tall tripled", Shape().rect(0, 0, 1, 11000), "smooth-lcdv",
                     GH_RENDER_MODE_LCD_V, -1, GH_Err_Raster_Overflow});
    cases.push_back({"no memory for the bitmap", Shape().rect(0.5, 0.5, 9, 9), "smooth",
                     GH_RENDER_MODE_NORMAL, 0, GH_Err_Out_Of_Memory});
    Shape comb;
    for (int i = 0; i < 1200; ++i) comb.rect(i * 2 + 0.5, 0.1, i * 2 + 1.5, 0.9);
    cases.push_back({"row overflow", comb, "smooth", GH_RENDER_MODE_NORMAL, -1, 1});
    SmoothEngine e;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<GH_Vector> before = c.shape.points;
        e.load(c.shape);
        // A bitmap from an earlier render is released either way.
        Shape small;
        small.rect(0, 0, 2, 2);
        e.slot->outline = small.outline();
        ASSERT_EQ(GH_Render_Glyph(e.slot, GH_RENDER_MODE_NORMAL), 0);
        e.slot->outline = c.shape.outline();
        e.slot->format = GH_GLYPH_FORMAT_OUTLINE;
        if (c.fail_allocation >= 0) e.mem.fail_at = e.mem.allocations + c.fail_allocation;
        GH_Renderer render = e.renderer(c.renderer);
        const GH_Vector origin = {32, 32};
        EXPECT_EQ(render->render(render, e.slot, c.mode, &origin), c.expect);
        e.mem.fail_at = -1;
        EXPECT_EQ(c.shape.points, before);
        EXPECT_EQ(e.owns_bitmap(), c.keeps_old_bitmap);
        EXPECT_EQ(e.slot->format, GH_GLYPH_FORMAT_OUTLINE);
    }
    // Only outlines go to these renderers.
    Shape s = glyph_shape();
    e.load(s);
    e.slot->format = GH_GLYPH_FORMAT_COMPOSITE;
    GH_Renderer smooth = e.renderer("smooth");
    EXPECT_EQ(smooth->render(smooth, e.slot, 0, nullptr), GH_Err_Invalid_Argument);
}

TEST(SmoothTest, TransformAndControlBox) {
    SmoothEngine e;
    Shape s;
    s.rect(1, 2, 3, 5);
    e.load(s);
    GH_Renderer lcd = e.renderer("smooth-lcd");
    const GH_Matrix twice = {0x20000, 0, 0, 0x10000};
    const GH_Vector delta = {64, -128};
    EXPECT_EQ(lcd->clazz->transform_glyph(lcd, e.slot, &twice, &delta), 0);
    GH_BBox box;
    lcd->clazz->get_glyph_cbox(lcd, e.slot, &box);
    EXPECT_EQ(box.x_min, 3 * 64);
    EXPECT_EQ(box.y_min, 0);
    EXPECT_EQ(box.x_max, 7 * 64);
    EXPECT_EQ(box.y_max, 3 * 64);
    EXPECT_EQ(lcd->clazz->transform_glyph(lcd, e.slot, nullptr, nullptr), 0);
    e.slot->format = GH_GLYPH_FORMAT_BITMAP;
    EXPECT_EQ(lcd->clazz->transform_glyph(lcd, e.slot, &twice, nullptr), GH_Err_Invalid_Argument);
    lcd->clazz->get_glyph_cbox(lcd, e.slot, &box);
    EXPECT_EQ(box.x_min | box.y_min | box.x_max | box.y_max, 0);
}

// The raster class has no mode setter: setting a renderer mode answers an error instead of
// calling through a null pointer.
TEST(SmoothTest, SetModeWithoutRasterModes) {
    SmoothEngine e;
    GH_Renderer lcdv = e.renderer("smooth-lcdv");
    EXPECT_EQ(gh_grays_raster.raster_set_mode, nullptr);
    EXPECT_EQ(lcdv->clazz->set_mode(lcdv, GH_MAKE_TAG('l', 'c', 'd', 'f'), nullptr),
              GH_Err_Unimplemented_Feature);
    GH_Parameter param = {GH_MAKE_TAG('g', 'a', 'm', 'm'), nullptr};
    EXPECT_EQ(GH_Set_Renderer(e.lib, lcdv, 1, &param), GH_Err_Unimplemented_Feature);
    EXPECT_EQ(static_cast<GH_Renderer>(e.lib->renderers.head->data), lcdv);
}

TEST(SmoothTest, DefaultModulesAndRenderDispatch) {
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_Init_Glyphane(&lib), 0);
    std::vector<std::string> names;
    for (GH_ListNode n = lib->renderers.head; n; n = n->next)
        names.push_back(static_cast<GH_Renderer>(n->data)->root.clazz->module_name);
    const std::vector<std::string> outline_renderers = {"raster1", "smooth", "smooth-lcd",
                                                        "smooth-lcdv"};
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()), outline_renderers);
    EXPECT_STREQ(lib->cur_renderer->root.clazz->module_name, "raster1");
    for (const std::string& name : outline_renderers) {
        auto* m = GH_Get_Module(lib, name.c_str());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->clazz->module_flags, static_cast<uint32_t>(GH_MODULE_RENDERER));
        EXPECT_EQ(m->clazz->module_version, 0x10000);
        EXPECT_EQ(m->clazz->module_requires, 0x20000);
        EXPECT_NE(reinterpret_cast<GH_Renderer>(m)->raster, nullptr);
    }

    // A face of the test driver in that library: each mode finds its renderer, which then
    // heads the list; outlines rendered through the library use the current renderer.
    ASSERT_EQ(GH_Add_Module(lib, &test_driver_class()->root), 0);
    reset();
    const std::vector<uint8_t> block = font_block();
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Memory_Face(lib, block.data(), static_cast<ptrdiff_t>(block.size()), 0, &face),
              0);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 20), 0);
    struct Step {
        GH_Render_Mode mode;
        const char* head;
        int pixel_mode;
    };
    for (const Step& step : {Step{GH_RENDER_MODE_LCD, "smooth-lcd", GH_PIXEL_MODE_LCD},
                             Step{GH_RENDER_MODE_LIGHT, "smooth", GH_PIXEL_MODE_GRAY},
                             Step{GH_RENDER_MODE_MONO, "raster1", GH_PIXEL_MODE_MONO},
                             Step{GH_RENDER_MODE_LCD_V, "smooth-lcdv", GH_PIXEL_MODE_LCD_V}}) {
        SCOPED_TRACE(step.head);
        ASSERT_EQ(GH_Load_Glyph(face, 2, GH_LOAD_NO_HINTING), 0);
        ASSERT_EQ(GH_Render_Glyph(face->glyph, step.mode), 0);
        EXPECT_EQ(face->glyph->bitmap.pixel_mode, step.pixel_mode);
        if (step.pixel_mode == GH_PIXEL_MODE_MONO) {
            EXPECT_EQ(face->glyph->bitmap.pitch % 2, 0);
        }
        EXPECT_STREQ(static_cast<GH_Renderer>(lib->renderers.head->data)->root.clazz->module_name,
                     step.head);
    }

    Shape s = glyph_shape();
    GH_Outline o = s.outline();
    SpanCollector c(box_of(o));
    GH_Raster_Params p = c.params(nullptr);
    EXPECT_EQ(GH_Outline_Render(lib, &o, &p), 0);
    EXPECT_GT(c.spans, 0);
    EXPECT_EQ(c.fault, "");
    GH_Done_Glyphane(lib);
}

}  // namespace
}  // namespace glyphane_test
