// Bitmap utilities, glyph objects, synthetic styles and the bytecode opcode scan: conversions
// of every packed mode against the test's own unpacking, emboldening against a plain dilation,
// glyph objects against direct slot renders, and the scan against fontTools' disassembly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/ghobjs.h"
#include "tests/support/counting_memory.h"
#include "tests/support/font_builder.h"
#include "tests/support/oracle.h"
#include "tests/support/paths.h"
#include "tests/support/test_driver.h"

namespace {

using glyphane_test::CountingMemory;
using glyphane_test::dejavu;
using glyphane_test::run_oracle;
using namespace glyphane_test::font_builder;

// Checks bitmap conversion and emboldening, glyph objects, slot styling and the opcode scan. The
// bitmap tests wrap their own bytes in a TestBitmap, call the library and compare pixel by pixel,
// reading with pixel and row_of instead of library code. The glyph and style tests load DejaVu
// Sans, or fill a StackSlot by hand where exact numbers are wanted. The scan tests assemble small
// TrueType fonts around byte programs, then compare installed fonts with the answer of an outside
// script. Bitmaps, glyphs and faces are released before the library that made them.
struct Library {
    GH_Library lib = nullptr;
    Library() { EXPECT_EQ(GH_Init_Glyphane(&lib), 0); }
    ~Library() { GH_Done_Glyphane(lib); }
};

// A bitmap whose buffer the test owns; rows may run upward in memory.
struct TestBitmap {
    // The map's buffer points into this vector, so a copy of the struct would still describe the
    // bytes of the first one.
    std::vector<uint8_t> data;
    GH_Bitmap map{};
    TestBitmap(int width, int rows, int pitch, uint8_t mode, bool bottom_up,
               const std::vector<uint8_t>& top_down_rows) {
        data = top_down_rows;
        if (bottom_up) {
            // The caller passes rows from the top down. With 5 rows, row 0 lands in memory row 4
            // and row 4 in memory row 0.
            for (int y = 0; y < rows; ++y)
                std::memcpy(&data[size_t(rows - 1 - y) * pitch], &top_down_rows[size_t(y) * pitch],
                            size_t(pitch));
        }
        map.width = width;
        map.rows = rows;
        // The buffer is the lowest address for either sign. With a negative pitch the top row is
        // therefore the last one in memory, which is how row_of finds it.
        map.pitch = bottom_up ? -pitch : pitch;
        map.buffer = data.data();
        map.pixel_mode = mode;
        // The 2-bit and 4-bit modes get 256 here as well, yet the tests expect 4 and 16 levels
        // after a conversion, so the library has to go by the mode and not by this field.
        map.num_grays = mode == GH_PIXEL_MODE_MONO ? 2 : 256;
    }
};

// The two LCD modes fall through to 8: their width counts samples, each a byte of its own.
int bits_of(uint8_t mode) {
    return mode == GH_PIXEL_MODE_MONO    ? 1
           : mode == GH_PIXEL_MODE_GRAY2 ? 2
           : mode == GH_PIXEL_MODE_GRAY4 ? 4
                                         : 8;
}

// Pixel x of a packed row, written out by the bit offset.
int pixel(const uint8_t* row, int x, int bits) {
    // The first pixel sits in the highest bits. For 4-bit pixels and x = 1 the bit offset is 4 and
    // the shift 0, so 0xAB gives its low half, 11. Since 1, 2, 4 and 8 divide 8, a pixel never
    // spans two bytes.
    const int bit = x * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
}

// The rows of a bitmap from the top, whatever its pitch sign.
const uint8_t* row_of(const GH_Bitmap& b, int y) {
    const int pitch = b.pitch < 0 ? -b.pitch : b.pitch;
    // With 5 rows running upward, y = 0 reads memory row 4.
    const int memory_row = b.pitch < 0 ? b.rows - 1 - y : y;
    return b.buffer + size_t(memory_row) * pitch;
}

TEST(BitmapTest, ConvertEveryModeAndPitchSign) {
    Library l;
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const uint8_t modes[] = {GH_PIXEL_MODE_MONO, GH_PIXEL_MODE_GRAY2, GH_PIXEL_MODE_GRAY4,
                             GH_PIXEL_MODE_GRAY, GH_PIXEL_MODE_LCD,   GH_PIXEL_MODE_LCD_V};
    for (uint8_t mode : modes) {
        const int bits = bits_of(mode);
        // The widths lie on both sides of a byte boundary: 7, 8 and 9 mono pixels take one, one
        // and two bytes.
        for (int width : {1, 3, 7, 8, 9, 10, 17}) {
            for (int alignment : {0, -2, 1, 4, 8}) {
                for (bool bottom_up : {false, true}) {
                    const int rows = 5;
                    // The spare byte is filled with random bits too, so a conversion that steps by
                    // the width instead of the pitch reads wrong pixels from the second row on.
                    const int pitch = (width * bits + 7) / 8 + 1;  // one spare byte
                    std::vector<uint8_t> src(size_t(pitch) * rows);
                    for (auto& b : src) b = uint8_t(rng());
                    TestBitmap tb(width, rows, pitch, mode, bottom_up, src);
                    GH_Bitmap out;
                    GH_Bitmap_New(&out);
                    ASSERT_EQ(GH_Bitmap_Convert(l.lib, &tb.map, &out, alignment), 0);
                    // Zero and negative alignments add nothing. Width 10 aligned to 4 gets (4 - 2)
                    // % 4 = 2 more bytes, and the outer remainder turns a full step into 0 when
                    // the width already fits.
                    int pad = alignment > 0 ? (alignment - width % alignment) % alignment : 0;
                    ASSERT_EQ(out.pitch, width + pad);
                    EXPECT_EQ(out.pixel_mode, GH_PIXEL_MODE_GRAY);
                    // The samples are unpacked but not stretched to 0..255, so the level count has
                    // to tell a reader what the brightest value is: 1 for mono, 3 for 2 bits, 15
                    // for 4 bits.
                    EXPECT_EQ(out.num_grays, bits == 8 ? 256 : 1 << bits);
                    // The output is read with a positive pitch and compared with the rows as given
                    // from the top, so a bottom-up source must come out turned the right way
                    // round.
                    for (int y = 0; y < rows; ++y)
                        for (int x = 0; x < width; ++x)
                            ASSERT_EQ(out.buffer[size_t(y) * out.pitch + x],
                                      pixel(&src[size_t(y) * pitch], x, bits))
                                << "mode " << int(mode) << " width " << width << " x " << x << " y "
                                << y << (bottom_up ? " bottom-up" : "");
                    GH_Bitmap_Done(l.lib, &out);
                }
            }
        }
    }
    // The examples: 10-pixel mono aligned to 4, and a gray4 row 0xAB 0xC0.
    TestBitmap mono(10, 1, 2, GH_PIXEL_MODE_MONO, false, {0xA5, 0xC0});
    GH_Bitmap out;
    GH_Bitmap_New(&out);
    ASSERT_EQ(GH_Bitmap_Convert(l.lib, &mono.map, &out, 4), 0);
    EXPECT_EQ(out.pitch, 12);
    EXPECT_EQ(std::vector<uint8_t>(out.buffer, out.buffer + 10),
              (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 1, 1}));
    TestBitmap g4(3, 1, 2, GH_PIXEL_MODE_GRAY4, false, {0xAB, 0xC0});
    ASSERT_EQ(GH_Bitmap_Convert(l.lib, &g4.map, &out, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.buffer, out.buffer + 3), (std::vector<uint8_t>{10, 11, 12}));
    // Mode 0 is refused and the target left alone.
    TestBitmap none(3, 1, 3, GH_PIXEL_MODE_NONE, false, {1, 2, 3});
    // The struct copy keeps the buffer pointer as well as the shape, so the comparison also
    // notices a buffer that was replaced.
    const GH_Bitmap before = out;
    EXPECT_EQ(GH_Bitmap_Convert(l.lib, &none.map, &out, 0), GH_Err_Invalid_Argument);
    EXPECT_EQ(std::memcmp(&before, &out, sizeof out), 0);
    GH_Bitmap_Done(l.lib, &out);
    // This bitmap has the refused mode too, yet the handle error comes back, so the library handle
    // is tested before the mode.
    EXPECT_EQ(GH_Bitmap_Convert(nullptr, &none.map, &out, 0), GH_Err_Invalid_Library_Handle);
}

// A convert whose buffer cannot grow leaves the target describing its old buffer, so a later
// convert into it sizes the buffer from the truth.
TEST(BitmapTest, FailedConvertKeepsTheTargetShape) {
    CountingMemory mem;
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_New_Library(mem.memory(), &lib), 0);
    // The first conversion leaves a target of 4 by 2 pixels, which needs only 8 bytes.
    TestBitmap small(4, 2, 1, GH_PIXEL_MODE_MONO, false, {0xF0, 0x90});
    GH_Bitmap target;
    GH_Bitmap_New(&target);
    ASSERT_EQ(GH_Bitmap_Convert(lib, &small.map, &target, 0), 0);
    const GH_Bitmap before = target;

    std::vector<uint8_t> big_rows(size_t(40) * 300, 0xFF);
    TestBitmap big(300, 40, 40, GH_PIXEL_MODE_MONO, false, big_rows);
    // This makes the very next allocation fail, which is the one for the 300 by 40 = 12000 bytes
    // of the large image.
    mem.fail_at = mem.allocations;
    EXPECT_EQ(GH_Bitmap_Convert(lib, &big.map, &target, 0), GH_Err_Out_Of_Memory);
    // Had the target already taken the new 40 rows and pitch of 300, the retry would count on
    // 12000 bytes where there are 8.
    EXPECT_EQ(target.rows, before.rows);
    EXPECT_EQ(target.width, before.width);
    EXPECT_EQ(target.pitch, before.pitch);
    EXPECT_EQ(target.buffer, before.buffer);
    mem.fail_at = -1;
    ASSERT_EQ(GH_Bitmap_Convert(lib, &big.map, &target, 0), 0);
    // This is the last of the 12000 bytes, so the retry must have both grown the buffer and filled
    // it to the end. Every source bit is set, hence 1.
    EXPECT_EQ(target.buffer[300 * 40 - 1], 1);
    // The bitmap goes back through the library's allocator, so it must be released before the
    // library, and the blocks can only be counted after both.
    EXPECT_EQ(GH_Bitmap_Done(lib, &target), 0);
    EXPECT_EQ(GH_Done_Library(lib), 0);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

TEST(BitmapTest, CopyKeepsTheLayout) {
    Library l;
    TestBitmap src(3, 2, 2, GH_PIXEL_MODE_GRAY, true, {1, 2, 3, 4});
    src.map.pitch = -2;
    GH_Bitmap copy;
    GH_Bitmap_New(&copy);
    ASSERT_EQ(GH_Bitmap_Copy(l.lib, &src.map, &copy), 0);
    // The sign of the pitch survives, and the bytes are compared in memory order, so a copy does
    // not turn the rows round.
    EXPECT_EQ(copy.pitch, -2);
    EXPECT_NE(copy.buffer, src.map.buffer);
    EXPECT_EQ(std::memcmp(copy.buffer, src.map.buffer, 4), 0);
    // Into a target of another size, and from a bitmap without buffer.
    TestBitmap wide(9, 3, 9, GH_PIXEL_MODE_GRAY, false, std::vector<uint8_t>(27, 5));
    // The target still holds the small buffer of the first copy and has to grow to 27 bytes; index
    // 26 is the last of them.
    ASSERT_EQ(GH_Bitmap_Copy(l.lib, &wide.map, &copy), 0);
    EXPECT_EQ(copy.width, 9);
    EXPECT_EQ(copy.buffer[26], 5);
    GH_Bitmap empty{};
    empty.width = 4;
    GH_Bitmap other;
    GH_Bitmap_New(&other);
    // With nothing to copy, the shape still goes over and the target stays without a buffer.
    ASSERT_EQ(GH_Bitmap_Copy(l.lib, &empty, &other), 0);
    EXPECT_EQ(other.width, 4);
    EXPECT_EQ(other.buffer, nullptr);
    GH_Bitmap_Done(l.lib, &copy);
}

// Emboldening two-level images equals dilating them xstr pixels to the right and ystr up.
TEST(BitmapTest, EmboldenIsADilation) {
    Library l;
    std::mt19937 rng(11);
    for (uint8_t mode : {GH_PIXEL_MODE_MONO, GH_PIXEL_MODE_GRAY}) {
        for (bool bottom_up : {false, true}) {
            for (int xstr : {0, 1, 2, 5}) {
                for (int ystr : {0, 1, 3}) {
                    if (!xstr && !ystr) continue;
                    const int width = 13, rows = 7;
                    // In mono, 13 pixels leave 3 bits of the two-byte row free. Strengths 1 and 2
                    // fit in there, while 5 makes 18 pixels and needs a third byte, so both ways
                    // of widening are run.
                    const int pitch = mode == GH_PIXEL_MODE_MONO ? 2 : width;
                    std::vector<int> img(size_t(width) * rows);
                    // About one pixel in five is set, which leaves gaps; a dense image would turn
                    // solid and hide a wrong shift.
                    for (auto& v : img) v = rng() % 5 == 0;
                    std::vector<uint8_t> packed(size_t(pitch) * rows);
                    for (int y = 0; y < rows; ++y)
                        for (int x = 0; x < width; ++x) {
                            if (!img[size_t(y) * width + x]) continue;
                            if (mode == GH_PIXEL_MODE_MONO)
                                packed[size_t(y) * pitch + x / 8] |= uint8_t(0x80 >> (x % 8));
                            else
                                packed[size_t(y) * pitch + x] = 255;
                        }
                    TestBitmap tb(width, rows, pitch, mode, bottom_up, packed);
                    GH_Bitmap b;
                    GH_Bitmap_New(&b);
                    // Emboldening works in place and may replace the buffer, so it is given a copy
                    // that the library allocated and not the vector's memory.
                    ASSERT_EQ(GH_Bitmap_Copy(l.lib, &tb.map, &b), 0);
                    // Strengths are in 26.6 units, 64 to a pixel.
                    ASSERT_EQ(GH_Bitmap_Embolden(l.lib, &b, xstr * 64, ystr * 64), 0);
                    ASSERT_EQ(b.width, width + xstr);
                    ASSERT_EQ(b.rows, rows + ystr);
                    EXPECT_EQ(b.pitch < 0, bottom_up);
                    for (int y = 0; y < b.rows; ++y)
                        for (int x = 0; x < b.width; ++x) {
                            bool want = false;
                            for (int i = 0; i <= xstr; ++i)
                                for (int j = 0; j <= ystr; ++j) {
                                    // The new rows are added at the top, so output row y gathers
                                    // source rows y - ystr to y. With ystr 3, source row 0 shows
                                    // in output rows 0 to 3. In the same way source column 0
                                    // spreads over columns 0 to xstr.
                                    const int sx = x - i, sy = y - ystr + j;
                                    if (sx >= 0 && sx < width && sy >= 0 && sy < rows &&
                                        img[size_t(sy) * width + sx])
                                        want = true;
                                }
                            const uint8_t* row = row_of(b, y);
                            // Overlapping full gray pixels saturate, so a set pixel is exactly 255
                            // and any value between counts as a mismatch where one is wanted.
                            const int got =
                                mode == GH_PIXEL_MODE_MONO ? pixel(row, x, 1) : row[x] == 255;
                            ASSERT_EQ(got, int(want)) << "mode " << int(mode) << " x " << x << " y "
                                                      << y << " strengths " << xstr << "," << ystr;
                        }
                    GH_Bitmap_Done(l.lib, &b);
                }
            }
        }
    }
}

TEST(BitmapTest, EmboldenCases) {
    Library l;
    // The test bitmap dies when the lambda returns, so what is handed back is a library copy,
    // which the caller has to release.
    auto gray = [&](std::vector<uint8_t> px, uint8_t mode = GH_PIXEL_MODE_GRAY) {
        TestBitmap tb(int(px.size()), 1, int(px.size()), mode, false, px);
        GH_Bitmap b;
        GH_Bitmap_New(&b);
        EXPECT_EQ(GH_Bitmap_Copy(l.lib, &tb.map, &b), 0);
        return b;
    };
    GH_Bitmap b = gray({200, 100, 0});
    ASSERT_EQ(GH_Bitmap_Embolden(l.lib, &b, 31, 31), 0);  // rounds to nothing
    EXPECT_EQ(b.width, 3);
    // Strengths are rounded to whole pixels: 31 + 32 = 63 stays below 64 and gives 0, while 32 +
    // 32 = 64 gives one pixel and a width of 4.
    ASSERT_EQ(GH_Bitmap_Embolden(l.lib, &b, 32, 0), 0);
    ASSERT_EQ(b.width, 4);
    EXPECT_EQ(b.buffer[0], 200);
    EXPECT_EQ(b.buffer[1], 255);  // 100 + 200 saturates
    EXPECT_EQ(GH_Bitmap_Embolden(l.lib, &b, -64, 0), GH_Err_Invalid_Argument);
    GH_Bitmap_Done(l.lib, &b);

    // Mono strengths stop at 8 pixels.
    TestBitmap mono(1, 1, 1, GH_PIXEL_MODE_MONO, false, {0x80});
    GH_Bitmap m;
    GH_Bitmap_New(&m);
    ASSERT_EQ(GH_Bitmap_Copy(l.lib, &mono.map, &m), 0);
    ASSERT_EQ(GH_Bitmap_Embolden(l.lib, &m, 10 * 64, 0), 0);
    // One pixel plus 8, not plus the 10 asked for.
    EXPECT_EQ(m.width, 9);
    GH_Bitmap_Done(l.lib, &m);

    // Gray2 becomes 8-bit gray with four levels, never above 3.
    TestBitmap g2(7, 2, 2, GH_PIXEL_MODE_GRAY2, false, {0xE4, 0xFF, 0x1B, 0xC0});
    GH_Bitmap g;
    GH_Bitmap_New(&g);
    ASSERT_EQ(GH_Bitmap_Copy(l.lib, &g2.map, &g), 0);
    // 0xE4 unpacks to 3, 2, 1, 0. Spread over two pixels, the third sample would add up to 1 + 2 +
    // 3 = 6 if the sum were not held at 3.
    ASSERT_EQ(GH_Bitmap_Embolden(l.lib, &g, 2 * 64, 64), 0);
    EXPECT_EQ(g.pixel_mode, GH_PIXEL_MODE_GRAY);
    EXPECT_EQ(g.num_grays, 4);
    for (int y = 0; y < g.rows; ++y)
        for (int x = 0; x < g.width; ++x) EXPECT_LE(g.buffer[y * g.pitch + x], 3);
    GH_Bitmap_Done(l.lib, &g);

    // Copying accepts a bitmap of mode 0, so it is the emboldening that refuses it, with another
    // code than the conversion uses.
    GH_Bitmap bad = gray({1}, GH_PIXEL_MODE_NONE);
    EXPECT_EQ(GH_Bitmap_Embolden(l.lib, &bad, 64, 0), GH_Err_Invalid_Glyph_Format);
    GH_Bitmap_Done(l.lib, &bad);
}

// A face of DejaVu Sans at 16 pixels.
struct DejaVu {
    // Members are destroyed after the destructor body has run, so the face is closed while its
    // library still exists.
    Library l;
    GH_Face face = nullptr;
    DejaVu() {
        EXPECT_EQ(GH_New_Face(l.lib, dejavu("DejaVuSans.ttf").c_str(), 0, &face), 0);
        EXPECT_EQ(GH_Set_Pixel_Sizes(face, 0, 16), 0);
    }
    ~DejaVu() { GH_Done_Face(face); }
};

std::vector<uint8_t> bitmap_bytes(const GH_Bitmap& b) {
    // Only the pixels of each row are taken, from the top, so two 8-bit bitmaps compare equal even
    // when their pitch or row order differs. Packed modes would need fewer bytes per row than the
    // width.
    std::vector<uint8_t> v;
    for (int y = 0; y < b.rows; ++y) {
        const uint8_t* row = row_of(b, y);
        v.insert(v.end(), row, row + b.width);
    }
    return v;
}

TEST(GlyphTest, ToBitmapEqualsTheSlotRender) {
    DejaVu d;
    for (uint32_t g = 0; g < uint32_t(d.face->num_glyphs); g += 7) {
        ASSERT_EQ(GH_Load_Glyph(d.face, g, GH_LOAD_NO_HINTING), 0);
        GH_Glyph glyph = nullptr;
        // The glyph is taken before the slot is rendered, because rendering replaces the slot's
        // outline with a bitmap and there would be nothing left to convert.
        ASSERT_EQ(GH_Get_Glyph(d.face->glyph, &glyph), 0);
        // The slot's advance is in 26.6 units and the glyph's in 16.16, a factor of 65536 / 64 =
        // 1024.
        EXPECT_EQ(glyph->advance.x, d.face->glyph->advance.x * 1024);
        ASSERT_EQ(GH_Render_Glyph(d.face->glyph, GH_RENDER_MODE_NORMAL), 0);
        const GH_GlyphSlot slot = d.face->glyph;
        // The last argument gives up the source: the pointer now holds the bitmap glyph, and the
        // one release below is enough.
        ASSERT_EQ(GH_Glyph_To_Bitmap(&glyph, GH_RENDER_MODE_NORMAL, nullptr, 1), 0);
        ASSERT_EQ(glyph->format, GH_GLYPH_FORMAT_BITMAP);
        auto* bg = reinterpret_cast<GH_BitmapGlyph>(glyph);
        EXPECT_EQ(bg->left, slot->bitmap_left);
        EXPECT_EQ(bg->top, slot->bitmap_top);
        ASSERT_EQ(bg->bitmap.width, slot->bitmap.width);
        ASSERT_EQ(bg->bitmap.rows, slot->bitmap.rows);
        ASSERT_EQ(bitmap_bytes(bg->bitmap), bitmap_bytes(slot->bitmap)) << "glyph " << g;
        GH_Done_Glyph(glyph);
    }
    // With an origin and the source kept, the source outline ends where it started.
    ASSERT_EQ(GH_Load_Char(d.face, 'g', GH_LOAD_NO_HINTING), 0);
    GH_Glyph glyph = nullptr;
    ASSERT_EQ(GH_Get_Glyph(d.face->glyph, &glyph), 0);
    const GH_Outline& o = reinterpret_cast<GH_OutlineGlyph>(glyph)->outline;
    // The reference above looks into the live glyph, so the points are copied out before the
    // conversion touches them.
    const std::vector<GH_Vector> before(o.points, o.points + o.n_points);
    GH_Glyph bitmap = glyph;
    // Half a pixel to the right and a quarter up. Any shift made for the rendering has to be
    // undone exactly, since the source is kept.
    const GH_Vector origin{32, 16};
    ASSERT_EQ(GH_Glyph_To_Bitmap(&bitmap, GH_RENDER_MODE_LIGHT, &origin, 0), 0);
    EXPECT_NE(bitmap, glyph);
    EXPECT_EQ(reinterpret_cast<GH_BitmapGlyph>(bitmap)->bitmap.pixel_mode, GH_PIXEL_MODE_GRAY);
    for (int i = 0; i < o.n_points; ++i) {
        EXPECT_EQ(o.points[i].x, before[size_t(i)].x);
        EXPECT_EQ(o.points[i].y, before[size_t(i)].y);
    }
    // A bitmap glyph converts to itself and cannot be transformed.
    GH_Glyph same = bitmap;
    // Source and result are one glyph here, so the request to give up the source must not free it;
    // it is used again below.
    EXPECT_EQ(GH_Glyph_To_Bitmap(&same, GH_RENDER_MODE_NORMAL, nullptr, 1), 0);
    EXPECT_EQ(same, bitmap);
    const GH_Vector adv = bitmap->advance;
    const GH_Matrix m{0x20000, 0, 0, 0x20000};
    EXPECT_EQ(GH_Glyph_Transform(bitmap, &m, nullptr), GH_Err_Invalid_Glyph_Format);
    // A refused transform must not have scaled the advance on the way.
    EXPECT_EQ(bitmap->advance.x, adv.x);
    // Copies are deep.
    GH_Glyph copy = nullptr;
    ASSERT_EQ(GH_Glyph_Copy(bitmap, &copy), 0);
    auto* a = reinterpret_cast<GH_BitmapGlyph>(bitmap);
    auto* c = reinterpret_cast<GH_BitmapGlyph>(copy);
    EXPECT_NE(a->bitmap.buffer, c->bitmap.buffer);
    EXPECT_EQ(bitmap_bytes(a->bitmap), bitmap_bytes(c->bitmap));
    GH_Glyph ocopy = nullptr;
    ASSERT_EQ(GH_Glyph_Copy(glyph, &ocopy), 0);
    EXPECT_EQ(reinterpret_cast<GH_OutlineGlyph>(ocopy)->outline.n_points, o.n_points);
    EXPECT_EQ(GH_Glyph_Copy(glyph, nullptr), GH_Err_Invalid_Argument);
    // It starts out non-null, so the null found afterwards shows that the failed copy cleared it.
    // The glyph itself is still held by the other variable.
    GH_Glyph out = copy;
    EXPECT_EQ(GH_Glyph_Copy(nullptr, &out), GH_Err_Invalid_Argument);
    EXPECT_EQ(out, nullptr);
    // The two other variables are left out: one is a second name for the bitmap glyph and the
    // other is null.
    for (GH_Glyph x : {glyph, bitmap, copy, ocopy}) GH_Done_Glyph(x);
}

// A slot of the test's own on the stack, holding a two-point outline.
struct StackSlot {
    // The slot points into the arrays and the internal record beside it, so a StackSlot has to
    // stay where it was built, and it must outlive each call that reads the slot.
    GH_GlyphSlotRec slot{};
    GH_Slot_InternalRec internal{};
    GH_Vector points[2] = {{-10, -70}, {100, 130}};
    uint8_t tags[2] = {1, 1};
    int16_t contours[1] = {1};
    explicit StackSlot(GH_Library lib, GH_Glyph_Format format = GH_GLYPH_FORMAT_OUTLINE) {
        slot.library = lib;
        slot.internal = &internal;
        slot.format = format;
        slot.advance = {640, 0};
        slot.outline.n_points = 2;
        slot.outline.n_contours = 1;
        slot.outline.points = points;
        slot.outline.tags = tags;
        slot.outline.contours = contours;
    }
};

TEST(GlyphTest, BoxesAdvancesAndFormats) {
    Library l;
    StackSlot s(l.lib);
    GH_Glyph glyph = nullptr;
    ASSERT_EQ(GH_Get_Glyph(&s.slot, &glyph), 0);
    // 640 is 10 pixels in 26.6 units, and 640 * 1024 is the same 10 in 16.16.
    EXPECT_EQ(glyph->advance.x, 655360);
    // The box of the two points is -10, -70, 100, 130. Grid fitting rounds the minima down and the
    // maxima up to multiples of 64. Truncating divides all four by 64 rounding down, so 100 gives
    // 1 and 130 gives 2. The pixel box is the fitted one divided by 64, so these become 2 and 3.
    const struct {
        uint32_t mode;
        GH_BBox box;
    } cases[] = {{GH_GLYPH_BBOX_UNSCALED, {-10, -70, 100, 130}},
                 {GH_GLYPH_BBOX_GRIDFIT, {-64, -128, 128, 192}},
                 {GH_GLYPH_BBOX_TRUNCATE, {-1, -2, 1, 2}},
                 {GH_GLYPH_BBOX_PIXELS, {-1, -2, 2, 3}}};
    for (const auto& c : cases) {
        GH_BBox b;
        GH_Glyph_Get_CBox(glyph, c.mode, &b);
        EXPECT_EQ(b.x_min, c.box.x_min) << c.mode;
        EXPECT_EQ(b.y_min, c.box.y_min) << c.mode;
        EXPECT_EQ(b.x_max, c.box.x_max) << c.mode;
        EXPECT_EQ(b.y_max, c.box.y_max) << c.mode;
    }
    // The box starts with other values so that the zeros must have been written by the call, and
    // the combined value is 0 only if all four are.
    GH_BBox b{1, 2, 3, 4};
    GH_Glyph_Get_CBox(nullptr, 0, &b);
    EXPECT_EQ(b.x_min | b.y_min | b.x_max | b.y_max, 0);
    const GH_Matrix twice{0x20000, 0, 0, 0x20000};
    ASSERT_EQ(GH_Glyph_Transform(glyph, &twice, nullptr), 0);
    EXPECT_EQ(glyph->advance.x, 2 * 655360);
    GH_Done_Glyph(glyph);

    // Composite slots and formats whose renderer has no glyph class give no glyph.
    StackSlot comp(l.lib, GH_GLYPH_FORMAT_COMPOSITE);
    EXPECT_EQ(GH_Get_Glyph(&comp.slot, &glyph), GH_Err_Invalid_Glyph_Format);
    GH_Renderer_Class custom = glyphane_test::make_renderer_class("custom");
    custom.glyph_format = GH_MAKE_TAG('t', 's', 't', '1');
    ASSERT_EQ(GH_Add_Module(l.lib, &custom.root), 0);
    StackSlot other(l.lib, custom.glyph_format);
    EXPECT_EQ(GH_Get_Glyph(&other.slot, &glyph), GH_Err_Invalid_Glyph_Format);
    EXPECT_EQ(GH_Get_Glyph(nullptr, &glyph), GH_Err_Invalid_Slot_Handle);
    EXPECT_EQ(GH_Get_Glyph(&s.slot, nullptr), GH_Err_Invalid_Argument);
}

// A renderer that takes a bitmap buffer and then fails.
GH_Error failing_render(GH_Renderer, GH_GlyphSlot slot, uint32_t, const GH_Vector*) {
    // The buffer now hangs on the slot passed in, so after the error below it is up to the caller
    // to free it.
    if (gh_glyphslot_alloc_bitmap(slot, 100)) return GH_Err_Out_Of_Memory;
    return GH_Err_Invalid_Argument;
}

TEST(GlyphTest, FailedRenderLeaksNothing) {
    CountingMemory mem;
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_New_Library(mem.memory(), &lib), 0);
    GH_Renderer_Class failing = glyphane_test::make_renderer_class("failing");
    failing.render_glyph = failing_render;
    ASSERT_EQ(GH_Add_Module(lib, &failing.root), 0);
    {
        // The inner scope ends the slot and the glyph before the library is closed and the blocks
        // are counted.
        StackSlot s(lib);
        GH_Glyph glyph = nullptr;
        ASSERT_EQ(GH_Get_Glyph(&s.slot, &glyph), 0);
        GH_Glyph g = glyph;
        EXPECT_EQ(GH_Glyph_To_Bitmap(&g, GH_RENDER_MODE_NORMAL, nullptr, 0),
                  GH_Err_Invalid_Argument);
        // After a failed conversion the pointer still names the source, which is then released
        // once.
        EXPECT_EQ(g, glyph);
        GH_Done_Glyph(glyph);
    }
    EXPECT_EQ(GH_Done_Library(lib), 0);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

TEST(SynthTest, EmboldenAndOblique) {
    DejaVu d;
    ASSERT_EQ(d.face->units_per_EM, 2048);
    ASSERT_EQ(GH_Load_Char(d.face, 'H', GH_LOAD_NO_HINTING), 0);
    GH_GlyphSlot slot = d.face->glyph;
    // Emboldening changes the slot in place, so the old metrics and advance are kept by value.
    const GH_Glyph_Metrics m0 = slot->metrics;
    const GH_Vector a0 = slot->advance;
    GH_BBox box0;
    GH_Outline_Get_CBox(&slot->outline, &box0);
    GH_GlyphSlot_Embolden(slot);
    // The 42 is in 26.6 units, about two thirds of a pixel, and the same amount goes to the width,
    // the height and the advance. An advance of 0, as in y, stays 0.
    EXPECT_EQ(slot->metrics.width, m0.width + 42);
    EXPECT_EQ(slot->metrics.height, m0.height + 42);
    EXPECT_EQ(slot->metrics.hori_advance, m0.hori_advance + 42);
    EXPECT_EQ(slot->advance.x, a0.x + 42);
    EXPECT_EQ(slot->advance.y, 0);
    EXPECT_EQ(slot->metrics.hori_bearing_x, m0.hori_bearing_x);
    GH_BBox box1;
    GH_Outline_Get_CBox(&slot->outline, &box1);
    // This width is measured on the moved points, which are rounded one by one, so it may be off
    // by 2 where the metrics must match exactly.
    EXPECT_NEAR((box1.x_max - box1.x_min) - (box0.x_max - box0.x_min), 42, 2);

    // Oblique moves x only and keeps the metrics.
    ASSERT_EQ(GH_Load_Char(d.face, 'H', GH_LOAD_NO_HINTING), 0);
    const std::vector<GH_Vector> pts(slot->outline.points,
                                     slot->outline.points + slot->outline.n_points);
    const GH_Glyph_Metrics m1 = slot->metrics;
    GH_GlyphSlot_Oblique(slot);
    for (int i = 0; i < slot->outline.n_points; ++i) {
        EXPECT_EQ(slot->outline.points[i].y, pts[size_t(i)].y);
        // The factor is about 0.21 in 16.16, so a point 640 units above the baseline moves 136 to
        // the right, and one below it moves left.
        EXPECT_EQ(slot->outline.points[i].x,
                  pts[size_t(i)].x + GH_MulFix(pts[size_t(i)].y, 0x366A));
    }
    EXPECT_EQ(std::memcmp(&m1, &slot->metrics, sizeof m1), 0);

    // An outline that cannot be emboldened, or a face without an active size, changes nothing.
    ASSERT_EQ(GH_Load_Char(d.face, 'H', GH_LOAD_NO_HINTING), 0);
    // With all points in one place the outline has no area and no direction to grow in, and the
    // metrics must then stay as they were too.
    for (int i = 0; i < slot->outline.n_points; ++i) slot->outline.points[i] = {0, 0};
    const GH_Glyph_Metrics m2 = slot->metrics;
    GH_GlyphSlot_Embolden(slot);
    EXPECT_EQ(std::memcmp(&m2, &slot->metrics, sizeof m2), 0);
    ASSERT_EQ(GH_Load_Char(d.face, 'H', GH_LOAD_NO_HINTING), 0);
    GH_Size size = d.face->size;
    d.face->size = nullptr;
    const GH_Glyph_Metrics m3 = slot->metrics;
    GH_GlyphSlot_Embolden(slot);
    // The size goes back before anything else uses the face, including its release at the end of
    // the test.
    d.face->size = size;
    EXPECT_EQ(std::memcmp(&m3, &slot->metrics, sizeof m3), 0);
}

TEST(SynthTest, EmboldenBorrowedBitmap) {
    Library l;
    const std::string bdf =
        "STARTFONT 2.1\nFONT x\nSIZE 8 75 75\nFONTBOUNDINGBOX 3 2 0 0\nCHARS 1\nSTARTCHAR a\n"
        "ENCODING 97\nBBX 3 2 0 0\nBITMAP\nA0\n40\nENDCHAR\nENDFONT\n" +
        std::string(128, '\n');
    GH_Face face = nullptr;
    ASSERT_EQ(GH_New_Memory_Face(l.lib, reinterpret_cast<const uint8_t*>(bdf.data()),
                                 ptrdiff_t(bdf.size()), 0, &face),
              0);
    // The strike's height is in 26.6 units; adding 32 before the shift rounds it to the nearest
    // pixel.
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, uint32_t(face->available_sizes[0].y_ppem + 32) >> 6), 0);
    ASSERT_EQ(GH_Load_Glyph(face, 1, GH_LOAD_DEFAULT), 0);
    GH_GlyphSlot slot = face->glyph;
    const uint8_t* lent = slot->bitmap.buffer;
    const int top = slot->bitmap_top;
    GH_GlyphSlot_Embolden(slot);
    EXPECT_NE(slot->bitmap.buffer, lent);  // the slot took a copy of its own first
    EXPECT_EQ(lent[0], 0xA0);              // and the font's bitmap stays as it was
    EXPECT_EQ(slot->bitmap.width, 4);
    EXPECT_EQ(slot->bitmap.rows, 2);
    // The row 101 is merged with itself one pixel to the right: 1010 and 0101 give 1111, or 0xF0.
    // The second row, 010, becomes 0110, or 0x60.
    EXPECT_EQ(slot->bitmap.buffer[0], 0xF0);
    EXPECT_EQ(slot->bitmap.buffer[1], 0x60);
    EXPECT_EQ(slot->bitmap_top, top);
    EXPECT_EQ(slot->metrics.width, 4 * 64);
    // Owning a buffer already owned, or an outline slot's, does nothing.
    const uint8_t* own = slot->bitmap.buffer;
    EXPECT_EQ(GH_GlyphSlot_Own_Bitmap(slot), 0);
    EXPECT_EQ(slot->bitmap.buffer, own);
    GH_Done_Face(face);
}

// A TrueType font with the given font and control value programs and glyphs.
std::vector<uint8_t> program_font(const std::vector<uint8_t>& fpgm,
                                  const std::vector<uint8_t>& prep,
                                  const std::vector<std::vector<uint8_t>>& glyphs) {
    std::vector<Table> extra;
    // An empty program leaves its table out altogether, so the scan also meets fonts that have
    // neither.
    if (!fpgm.empty()) extra.push_back({"fpgm", fpgm});
    if (!prep.empty()) extra.push_back({"prep", prep});
    return glyph_font(glyphs, 3, 0, -1, extra);
}

// A simple glyph of one triangle with the given instructions.
std::vector<uint8_t> instructed_glyph(const std::vector<uint8_t>& code) {
    std::vector<uint8_t> v = simple_glyph({{0, 0}, {100, 0}, {50, 100}});
    // simple_glyph writes an empty instruction length after the end points (offset 12).
    v[12] = uint8_t(code.size() >> 8);
    v[13] = uint8_t(code.size());
    // Ten header bytes, two for the single end point and two for the length put the code at 14,
    // ahead of the flags and coordinates, which move back.
    v.insert(v.begin() + 14, code.begin(), code.end());
    return v;
}

// A composite of glyph 1, its flags given; with instructions when code is not empty.
std::vector<uint8_t> composite_glyph(uint16_t flags, const std::vector<uint8_t>& code) {
    std::vector<uint8_t> v;
    // A contour count of -1 marks a composite, and the four zeros after it are its box.
    put16(v, 0xFFFF);
    for (int i = 0; i < 4; ++i) put16(v, 0);
    put16(v, flags);
    // The component is glyph 1, so a font that uses this needs an ordinary glyph there, which is
    // why the composite cases list the plain one twice.
    put16(v, 1);
    v.insert(v.end(), {0, 0});  // byte arguments
    // With this flag a scale follows the arguments; 0x4000 is 1.0 in 2.14. The scan has to step
    // over it to find the instructions.
    if (flags & 0x0008) put16(v, 0x4000);
    // Code is written even when the instruction flag is clear. That case puts a flagged opcode
    // behind the component, which the scan must not read as a program.
    if (!code.empty() || (flags & 0x0100)) {
        put16(v, uint32_t(code.size()));
        v.insert(v.end(), code.begin(), code.end());
    }
    return v;
}

TEST(PatentTest, BuiltFonts) {
    Library l;
    const auto plain = simple_glyph({{0, 0}, {100, 0}, {50, 100}});
    // Most cases turn on push data. 0xB1 pushes the next two bytes, so the 0x06 and 0x07 after it
    // are values, while a bare 0x06 is an instruction. Words take two bytes each, so 0x41 with a
    // count of 2 skips 06 07 71 0B and lands on 0x2B. In the glyph program 0xB0 pushes only 0x06,
    // which leaves 0x72 as an instruction. Two programs end inside a push, where the scan has to
    // stop at the end of the code.
    const struct {
        const char* what;
        std::vector<uint8_t> fpgm, prep;
        std::vector<std::vector<uint8_t>> glyphs;
        uint8_t want;
    } cases[] = {
        {"nothing", {}, {}, {plain}, 0},
        {"pushed bytes that look flagged", {}, {0xB1, 0x06, 0x07, 0x2B}, {plain}, 0},
        {"SPVTL in prep", {}, {0x06, 0x2B}, {plain}, 1},
        {"DELTAC3 in fpgm", {0x75}, {}, {plain}, 1},
        {"NPUSHB data", {0x40, 0x03, 0x06, 0x07, 0x71, 0x2B}, {}, {plain}, 0},
        {"NPUSHW data", {0x41, 0x02, 0x06, 0x07, 0x71, 0x0B, 0x2B}, {}, {plain}, 0},
        {"PUSHW data", {0xB9, 0x0A, 0x0B, 0x72, 0x73}, {}, {plain}, 0},
        {"trailing NPUSHB", {0x2B, 0x40}, {}, {plain}, 0},
        {"NPUSHB past the end", {0x40, 0x09, 0x06}, {}, {plain}, 0},
        {"glyph program", {}, {}, {plain, instructed_glyph({0xB0, 0x06, 0x72})}, 1},
        {"glyph program, pushed only", {}, {}, {plain, instructed_glyph({0xB0, 0x06})}, 0},
        {"composite with instructions",
         {},
         {},
         {plain, plain, composite_glyph(0x0100 | 0x0008, {0x09})},
         1},
        {"composite without instructions",
         {},
         {},
         {plain, plain, composite_glyph(0x0000, {0x09})},
         0},
    };
    for (const auto& c : cases) {
        // The face reads from these bytes, so the vector has to last until the face is closed.
        const auto font = program_font(c.fpgm, c.prep, c.glyphs);
        GH_Face face = nullptr;
        ASSERT_EQ(GH_New_Memory_Face(l.lib, font.data(), ptrdiff_t(font.size()), 0, &face), 0)
            << c.what;
        EXPECT_EQ(GH_Face_CheckTrueTypePatents(face), c.want) << c.what;
        EXPECT_EQ(GH_Face_SetUnpatentedHinting(face, 1), 0);
        GH_Done_Face(face);
    }
    EXPECT_EQ(GH_Face_CheckTrueTypePatents(nullptr), 0);
}

TEST(PatentTest, DebianFontsAgreeWithFontTools) {
    Library l;
    for (const std::string& path : {dejavu("DejaVuSans.ttf"),
                                    std::string("/usr/share/fonts/truetype/liberation2/"
                                                "LiberationSans-Regular.ttf"),
                                    std::string("/usr/share/fonts/truetype/gentiumplus/"
                                                "GentiumPlus-Regular.ttf"),
                                    std::string("/usr/share/fonts/truetype/vlgothic/"
                                                "VL-Gothic-Regular.ttf")}) {
        // The script prints one line for each font, and a different number of lines stops the test
        // before the answer is used.
        const auto lines = run_oracle("patent_oracle.py", path);
        ASSERT_EQ(lines.size(), 1u) << path;
        GH_Face face = nullptr;
        ASSERT_EQ(GH_New_Face(l.lib, path.c_str(), 0, &face), 0) << path;
        // The comparison is with a bool, so the call has to return exactly 1 for a hit and not
        // just something other than zero.
        EXPECT_EQ(GH_Face_CheckTrueTypePatents(face), lines[0] == "1") << path;
        GH_Done_Face(face);
    }
}

}  // namespace
