// Windows FNT fonts: every fonts-wine .fon against an independent NE/FNT reader, the glyphs of
// MS Sans Serif bare, in NE and PE files and as FNT 2.0, and the strike, charmap, size and
// refusal rules on built resources.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "glyphane.h"
#include "glyphane_formats.h"
#include "tests/support/face_holder.h"
#include "tests/support/oracle.h"
#include "tests/support/winfnt_builder.h"

namespace {

using namespace glyphane_test;

// The trailing slash matters: the sserife.fon path is made by plain string concatenation with it.
const char* const kWineFonts = "/usr/share/wine/fonts/";

// One face as the independent reader reports it. The numeric fields are filled in the column order
// of a "face" line, so the order of the extractions in read_fon is part of the format.
struct ReaderFace {
    uint32_t offset, file_size, version, pixel_height, ascent, first, last, default_char, point,
        vres, hres, charset, weight, italic, avg_width;
    std::string family;
    // Entry k describes the code first + k, which the engine numbers as glyph k + 1.
    std::vector<std::pair<int, std::string>> glyphs;  // width, row-major hex
};

// Parses the reader's output line by line. A "face" line opens a new entry and "glyph" lines name
// their face by position, so they have to come after it. Without glyphs set, the glyph lists are
// expected to stay empty and only the header values are of use.
std::vector<ReaderFace> read_fon(const std::string& path, bool glyphs) {
    const auto lines = run_oracle("winfnt_reader.py", (glyphs ? "--glyphs " : "") + path);
    std::vector<ReaderFace> faces;
    for (const auto& line : lines) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "face") {
            ReaderFace f;
            in >> f.offset >> f.file_size >> f.version >> f.pixel_height >> f.ascent >> f.first >>
                f.last >> f.default_char >> f.point >> f.vres >> f.hres >> f.charset >> f.weight >>
                f.italic >> f.avg_width;
            // The family comes last on the line and may contain spaces, so the rest of the line is
            // taken whole after skipping the separator.
            std::getline(in >> std::ws, f.family);
            faces.push_back(f);
        } else if (kind == "glyph") {
            int face, index, width;
            std::string hex;
            in >> face >> index >> width >> hex;
            // Glyphs are appended in line order, which makes the vector position the table index.
            // The at() call throws if a glyph precedes its face line instead of writing out of
            // bounds.
            faces.at(size_t(face)).glyphs.emplace_back(width, hex);
        }
    }
    return faces;
}

// Covers pitch * rows bytes, so padding bits at the end of each row are compared too. The pitch
// must not be negative, as it is converted to size_t.
std::string bitmap_hex(const GH_Bitmap& b) {
    return hex_string(b.buffer, size_t(b.pitch) * size_t(b.rows));
}

// Every glyph of face equals the reader's rows; glyph 0 is the default character's.
void expect_glyphs(GH_Face face, const ReaderFace& want) {
    // One glyph more than the table has entries, because glyph 0 is an extra one in front of them.
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_EQ(face->num_glyphs, int32_t(want.glyphs.size() + 1));
    for (int32_t g = 0; g < face->num_glyphs; ++g) {
        // default_char is an index into the table, not a character code. With codes 'A' to 'D' and
        // default_char 1, glyph 0 and glyph 2 both show 'B'.
        const auto& [width, hex] = want.glyphs[g ? size_t(g - 1) : want.default_char];
        ASSERT_EQ(GH_Load_Glyph(face, uint32_t(g), GH_LOAD_DEFAULT), 0) << g;
        const GH_GlyphSlot slot = face->glyph;
        ASSERT_EQ(slot->bitmap.width, width) << g;
        ASSERT_EQ(slot->bitmap.rows, int(want.pixel_height));
        ASSERT_EQ(bitmap_hex(slot->bitmap), hex) << g;
        EXPECT_EQ(slot->bitmap_top, int(want.ascent));
        // Metrics are in 26.6 units: a 7 pixel wide glyph advances by 448.
        EXPECT_EQ(slot->metrics.hori_advance, width * 64);
        EXPECT_EQ(slot->advance.x, width * 64);
    }
}

TEST(WinFntTest, WineFontsMatchTheReader) {
    ASSERT_TRUE(std::filesystem::exists(kWineFonts)) << "fonts-wine is not installed";
    Library l;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kWineFonts)) {
        if (entry.path().extension() != ".fon") continue;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        ++files;
        const auto want = read_fon(path, false);
        ASSERT_FALSE(want.empty());
        GH_Face probe = nullptr;
        // Index -1 asks only for the number of faces; the probe is still a face of its own and has
        // to be released.
        ASSERT_EQ(GH_New_Face(l.lib, path.c_str(), -1, &probe), 0);
        EXPECT_EQ(probe->num_faces, int32_t(want.size()));
        GH_Done_Face(probe);
        for (size_t i = 0; i < want.size(); ++i) {
            const ReaderFace& w = want[i];
            GH_Face face = nullptr;
            ASSERT_EQ(GH_New_Face(l.lib, path.c_str(), int32_t(i), &face), 0);
            GH_WinFNT_HeaderRec h;
            ASSERT_EQ(GH_Get_WinFNT_Header(face, &h), 0);
            EXPECT_EQ(h.version, w.version);
            EXPECT_EQ(h.file_size, w.file_size);
            EXPECT_EQ(h.pixel_height, w.pixel_height);
            EXPECT_EQ(h.ascent, w.ascent);
            EXPECT_EQ(h.first_char, w.first);
            EXPECT_EQ(h.last_char, w.last);
            EXPECT_EQ(h.default_char, w.default_char);
            EXPECT_EQ(h.nominal_point_size, w.point);
            EXPECT_EQ(h.charset, w.charset);
            EXPECT_EQ(h.weight, w.weight);
            // The code range is inclusive, hence + 1, and glyph 0 adds another: 32 to 255 gives
            // 225 glyphs.
            EXPECT_EQ(face->num_glyphs, int32_t(w.last - w.first + 2));
            EXPECT_STREQ(face->family_name, w.family.c_str());
            EXPECT_EQ(face->available_sizes[0].width, int16_t(w.avg_width));
            // Bold starts at 800, so a face of weight 700 is not flagged.
            EXPECT_EQ(bool(face->style_flags & GH_STYLE_FLAG_BOLD), w.weight >= 800);
            EXPECT_STREQ(GH_Get_X11_Font_Format(face), "Windows FNT");
            ASSERT_EQ(face->num_charmaps, 1);
            EXPECT_EQ(GH_Get_Char_Index(face, w.first), 1u);
            GH_Done_Face(face);
        }
    }
    // Keeps the test from passing on a directory that holds few or no .fon files, where the loop
    // would check next to nothing.
    EXPECT_GT(files, 40);
}

// MS Sans Serif's three resources in every container, and rewritten as FNT 2.0.
TEST(WinFntTest, SansSerifGlyphsInEveryContainer) {
    const std::string path = std::string(kWineFonts) + "sserife.fon";
    const auto want = read_fon(path, true);
    ASSERT_EQ(want.size(), 3u);
    const Bytes file = suite::test::read_file(path);
    // Cuts each raw resource out of the NE file by the offset and size the reader found, so the
    // same bytes can be opened bare, wrapped in a PE file and converted to 2.0.
    std::vector<Bytes> resources;
    for (const auto& w : want)
        resources.emplace_back(file.begin() + w.offset, file.begin() + w.offset + w.file_size);
    Library l;
    {
        Face probe(l, pe_file(resources), -1);
        ASSERT_EQ(probe.error, 0);
        EXPECT_EQ(probe.face->num_faces, 3);
    }
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Face ne(l, file, int32_t(i));
        ASSERT_EQ(ne.error, 0);
        expect_glyphs(ne.face, want[i]);
        Face bare(l, resources[i]);
        ASSERT_EQ(bare.error, 0);
        EXPECT_EQ(bare.face->num_faces, 1);
        expect_glyphs(bare.face, want[i]);
        Face pe(l, pe_file(resources), int32_t(i));
        ASSERT_EQ(pe.error, 0);
        EXPECT_EQ(pe.face->num_faces, 3);
        expect_glyphs(pe.face, want[i]);
        Face v2(l, fnt_as_version2(resources[i]));
        ASSERT_EQ(v2.error, 0);
        GH_WinFNT_HeaderRec h;
        ASSERT_EQ(GH_Get_WinFNT_Header(v2.face, &h), 0);
        EXPECT_EQ(h.version, 0x200);
        // The flags field lies behind the 118 bytes of a 2.0 header, so it has to read as 0 and
        // not as whatever bytes follow.
        EXPECT_EQ(h.flags, 0u);
        expect_glyphs(v2.face, want[i]);
    }
}

TEST(WinFntTest, StrikeStyleAndCharmap) {
    Library l;
    // The size is points * 64 and the ppem is size * dpi / 72, rounded to whole pixels. For the
    // capped row, 12 pt at 96 dpi would be 16 px, but 13 rows limit it to 13 * 64 = 832, and the
    // size is worked back from that: 832 * 72 / 96 = 624. In the row with two resolutions only the
    // ppem values are rounded; the size stays 640.
    const struct {
        uint16_t point, vres, hres, pixel_height;
        int32_t size, y_ppem, x_ppem;
    } strikes[] = {
        {12, 96, 96, 20, 768, 16 * 64, 16 * 64},  // 12 pt at 96 dpi: 16 px
        {12, 96, 96, 13, 624, 13 * 64, 13 * 64},  // capped at the pixel height
        {10, 0, 0, 20, 640, 10 * 64, 10 * 64},    // 0 dpi counts as 72
        {10, 96, 120, 20, 640, 832, 17 * 64},     // 13.33 and 16.67 px, rounded
        // A product beyond 32 bits saturates at the largest whole pixel.
        {65535, 72, 65535, 65535, 65535 * 64, 65535 * 64, 0x7FFFFFC0},
    };
    for (const auto& s : strikes) {
        FntSpec spec;
        spec.point = s.point;
        spec.vres = s.vres;
        spec.hres = s.hres;
        spec.pixel_height = s.pixel_height;
        spec.external_leading = 2;
        Face f(l, make_fnt(spec));
        ASSERT_EQ(f.error, 0);
        const GH_Bitmap_Size& b = f.face->available_sizes[0];
        EXPECT_EQ(b.size, s.size) << s.pixel_height;
        EXPECT_EQ(b.y_ppem, s.y_ppem) << s.pixel_height;
        EXPECT_EQ(b.x_ppem, s.x_ppem) << s.pixel_height;
        // The height is the rows plus the external leading of 2, narrowed to 16 bits: for 65535
        // rows the sum 65537 becomes 1.
        EXPECT_EQ(b.height, int16_t(s.pixel_height + 2));
    }

    // 799 and 800 sit on either side of the bold limit. Charset 77 is the one row that gets an
    // Apple Roman charmap on platform 1; charsets 0 and 1 leave the encoding unset.
    const struct {
        uint16_t weight;
        uint8_t italic, charset;
        const char* style;
        GH_Encoding encoding;
    } styles[] = {
        {799, 0, 0, "Regular", GH_ENCODING_NONE},
        {800, 0, 77, "Bold", GH_ENCODING_APPLE_ROMAN},
        {400, 1, 1, "Italic", GH_ENCODING_NONE},
        {900, 1, 0, "Bold Italic", GH_ENCODING_NONE},
    };
    for (const auto& s : styles) {
        FntSpec spec;
        spec.weight = s.weight;
        spec.italic = s.italic;
        spec.charset = s.charset;
        Face f(l, make_fnt(spec));
        ASSERT_EQ(f.error, 0);
        EXPECT_STREQ(f.face->style_name, s.style);
        ASSERT_EQ(f.face->num_charmaps, 1);
        // The single charmap is selected on opening, even when its encoding is GH_ENCODING_NONE;
        // the character lookups below rely on that.
        EXPECT_EQ(f.face->charmap, f.face->charmaps[0]);
        EXPECT_EQ(f.face->charmap->encoding, s.encoding);
        EXPECT_EQ(f.face->charmap->platform_id, s.charset == 77 ? 1 : 0);
    }

    FntSpec spec;  // codes 'A' to 'D', default index 1, 12 pt at 96 dpi
    // Equal maximum and average widths go with the fixed width flag expected below.
    spec.max_width = spec.avg_width;
    // 20 rows against a nominal 16 px keep the two heights apart, so the size requests further
    // down can tell which one is matched.
    spec.pixel_height = 20;
    Face f(l, make_fnt(spec));
    ASSERT_EQ(f.error, 0);
    GH_Face face = f.face;
    EXPECT_EQ(face->face_flags,
              GH_FACE_FLAG_FIXED_SIZES | GH_FACE_FLAG_HORIZONTAL | GH_FACE_FLAG_FIXED_WIDTH);
    EXPECT_STREQ(face->family_name, "Test Face");
    EXPECT_EQ(face->num_glyphs, 5);
    EXPECT_EQ(GH_Get_Char_Index(face, 'A' - 1), 0u);
    EXPECT_EQ(GH_Get_Char_Index(face, 'A'), 1u);
    EXPECT_EQ(GH_Get_Char_Index(face, 'D'), 4u);
    EXPECT_EQ(GH_Get_Char_Index(face, 'E'), 0u);
    // 0x141 has 'A' as its low byte; a lookup that cut codes to 8 bits would return glyph 1.
    EXPECT_EQ(GH_Get_Char_Index(face, 'A' + 0x100), 0u);
    uint32_t gi = 0;
    EXPECT_EQ(GH_Get_First_Char(face, &gi), uint32_t('A'));
    EXPECT_EQ(gi, 1u);
    EXPECT_EQ(GH_Get_Next_Char(face, 'B', &gi), uint32_t('C'));
    EXPECT_EQ(gi, 3u);
    // Past the last code both the returned character and the glyph index become 0, which ends an
    // iteration.
    EXPECT_EQ(GH_Get_Next_Char(face, 'D', &gi), 0u);
    EXPECT_EQ(gi, 0u);

    // Glyph 0 shows table index default_char (1, 'B').
    ASSERT_EQ(GH_Load_Glyph(face, 0, GH_LOAD_DEFAULT), 0);
    // The resource stores a glyph in byte columns, the bitmap in rows. Here each row has two
    // bytes, so bytes 0 and 1 are the two columns of row 0 and byte 2 starts row 1.
    EXPECT_EQ(face->glyph->bitmap.buffer[0], fnt_pattern(1, 0, 0));
    EXPECT_EQ(face->glyph->bitmap.buffer[1], fnt_pattern(1, 1, 0));
    EXPECT_EQ(face->glyph->bitmap.buffer[2], fnt_pattern(1, 0, 1));
    // Valid glyphs are 0 to 4, so 5 is the first index out of range.
    EXPECT_EQ(GH_Load_Glyph(face, 5, GH_LOAD_DEFAULT), GH_Err_Invalid_Argument);

    // Only the strike's sizes: 16 px nominal, 20 px (the pixel height) real.
    EXPECT_EQ(GH_Set_Pixel_Sizes(face, 0, 20), GH_Err_Invalid_Pixel_Size);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 16), 0);
    EXPECT_EQ(face->size->metrics.ascender, 10 * 64);
    // The descender is the ascent less the pixel height: 10 - 20 = -10 pixels.
    EXPECT_EQ(face->size->metrics.descender, -10 * 64);
    EXPECT_EQ(face->size->metrics.max_advance, 7 * 64);
    // Request heights are in 26.6 units. The same record is reused with 16 px, which matches the
    // nominal size but not the real one and is therefore refused.
    GH_Size_RequestRec req{GH_SIZE_REQUEST_TYPE_REAL_DIM, 0, 20 * 64, 0, 0};
    EXPECT_EQ(GH_Request_Size(face, &req), 0);
    req.height = 16 * 64;
    EXPECT_EQ(GH_Request_Size(face, &req), GH_Err_Invalid_Pixel_Size);
    req.type = GH_SIZE_REQUEST_TYPE_BBOX;
    EXPECT_EQ(GH_Request_Size(face, &req), GH_Err_Unimplemented_Feature);
}

// Refusals and the limits of every offset a resource or an executable holds.
TEST(WinFntTest, RefusalsAndBounds) {
    Library l;
    const FntSpec spec;
    const Bytes good = make_fnt(spec);

    // A 2.0 resource is 118 bytes of header: a stream shorter than 148 bytes opens.
    FntSpec tiny;
    tiny.version = 0x200;
    // One 1x1 character and an empty name keep the resource shorter than the 148 bytes of a 3.0
    // header; the ASSERT_LT below holds that premise.
    tiny.first = tiny.last = 'x';
    tiny.default_char = 0;
    tiny.width = 1;
    tiny.pixel_height = 1;
    tiny.name = "";
    const Bytes small = make_fnt(tiny);
    ASSERT_LT(small.size(), 148u);
    {
        Face f(l, small);
        ASSERT_EQ(f.error, 0);
        EXPECT_EQ(GH_Load_Char(f.face, 'x', GH_LOAD_DEFAULT), 0);
        EXPECT_EQ(f.face->glyph->bitmap.buffer[0], fnt_pattern(0, 0, 0));
    }

    // A bitmap that ends at the resource's very end loads; one byte more is refused.
    {
        Bytes b = good;
        // The field at 105 holds the offset of the face name. Everything after the name's new NUL
        // is cut off, so that the bitmap appended next is the last thing in the resource.
        const uint32_t name = get32(b, 105);
        b.resize(name + 1);  // the face name: one NUL
        b[name] = 0;
        const size_t bytes = 2 * spec.pixel_height;
        b.resize(b.size() + bytes);
        // Gives each of the 26 bytes its own value, so a byte that lands in the wrong place shows.
        for (size_t i = 0; i < bytes; ++i) b[b.size() - bytes + i] = uint8_t(0x80 | i);
        // Table entries of a 3.0 resource start at 148 and take 6 bytes, a 2-byte width and then a
        // 4-byte offset. 'C' is entry 2, so its offset is at 150 + 12 = 162.
        put32(b, 150 + 6 * 2, uint32_t(b.size() - bytes));  // glyph 'C'
        // The stated file size has to follow the new length, as it is the bound the bitmap is
        // checked against.
        put32(b, 2, uint32_t(b.size()));
        {
            Face f(l, b);
            ASSERT_EQ(f.error, 0);
            ASSERT_EQ(GH_Load_Char(f.face, 'C', GH_LOAD_DEFAULT), 0);
            // Row 0's second byte is the first byte of the second stored column, which is byte 13:
            // 0x80 | 13 = 0x8D. The last byte, 25, is last in both layouts.
            EXPECT_EQ(f.face->glyph->bitmap.buffer[1], 0x80 | spec.pixel_height);
            EXPECT_EQ(f.face->glyph->bitmap.buffer[2 * spec.pixel_height - 1], 0x80 | 25);
        }
        put32(b, 150 + 6 * 2, uint32_t(b.size() - bytes + 1));
        Face f(l, b);
        ASSERT_EQ(f.error, 0);
        // The face still opens, because bitmap offsets are checked when a glyph is loaded.
        EXPECT_EQ(GH_Load_Char(f.face, 'C', GH_LOAD_DEFAULT), GH_Err_Invalid_File_Format);
    }

    // Glyph table entries beyond the resource: a default_char past the table, a last_char
    // whose entries the resource does not hold.
    {
        Bytes b = good;
        // Only glyph 0 goes through default_char, so the face opens and glyph 1 still loads.
        b[97] = 250;
        Face f(l, b);
        ASSERT_EQ(f.error, 0);
        EXPECT_EQ(GH_Load_Glyph(f.face, 0, GH_LOAD_DEFAULT), GH_Err_Invalid_File_Format);
        EXPECT_EQ(GH_Load_Glyph(f.face, 1, GH_LOAD_DEFAULT), 0);
    }
    {
        Bytes b = good;
        b[96] = 255;
        Face f(l, b);
        ASSERT_EQ(f.error, 0);
        // 255 - 'A' + 1 is 191, the glyph of the last code, whose entry would start at 148 + 6 *
        // 190 = 1288.
        EXPECT_EQ(GH_Load_Glyph(f.face, 255 - 'A' + 1, GH_LOAD_DEFAULT),
                  GH_Err_Invalid_File_Format);
    }

    const struct {
        const char* what;
        int at, width;  // a header field to overwrite (width 0: none)
        uint32_t value;
        GH_Error error;
    } headers[] = {
        {"version 1.0", 0, 2, 0x100, GH_Err_Unknown_File_Format},
        {"a vector font", 66, 2, 1, GH_Err_Unknown_File_Format},
        {"file size below the header", 2, 4, 147, GH_Err_Unknown_File_Format},
        // The driver's short read ends, after the container fallbacks, as an unknown format.
        {"file size past the stream", 2, 4, 100000, GH_Err_Unknown_File_Format},
        {"last char below first", 96, 1, 'A' - 1, GH_Err_Invalid_File_Format},
        {"face name outside", 105, 4, uint32_t(good.size()), GH_Err_Invalid_File_Format},
    };
    for (const auto& c : headers) {
        Bytes b = good;
        // The one-byte case writes a single byte, as a wider write at 96 would also change
        // default_char at 97.
        if (c.width == 1) b[size_t(c.at)] = uint8_t(c.value);
        if (c.width == 2) put16(b, size_t(c.at), c.value);
        if (c.width == 4) put32(b, size_t(c.at), c.value);
        Face f(l, b);
        EXPECT_EQ(f.error, c.error) << c.what;
        // Inside an executable the same resource gives the same answer.
        Face ne(l, ne_file({b}));
        EXPECT_EQ(ne.error, c.error) << c.what;
    }

    // NE files: face counts, a missing font block, alignment shifts.
    {
        Face probe(l, ne_file({good, good}), -1);
        ASSERT_EQ(probe.error, 0);
        EXPECT_EQ(probe.face->num_faces, 2);
        EXPECT_EQ(probe.face->num_glyphs, 0);
        Face second(l, ne_file({good, good}), 1);
        ASSERT_EQ(second.error, 0);
        EXPECT_EQ(second.face->face_index, 1);
        // An index equal to the face count is an argument error, unlike a damaged file, which is a
        // format error.
        Face past(l, ne_file({good, good}), 2);
        EXPECT_EQ(past.error, GH_Err_Invalid_Argument);
        Face none(l, ne_file({good}, 4, false));
        EXPECT_EQ(none.error, GH_Err_Invalid_File_Format);
        Face shift0(l, ne_file({good}, 0));
        EXPECT_EQ(shift0.error, 0);
        // Shifting a 32-bit value by 32 or more is undefined in C++, so such alignments have to be
        // refused before any offset is computed. 32 is the smallest of them.
        for (uint16_t shift : {32, 33, 0xFFFF}) {
            Bytes b = ne_file({good});
            put16(b, 104, shift);
            Face f(l, b);
            EXPECT_EQ(f.error, GH_Err_Invalid_File_Format) << shift;
        }
        // More fonts than 118-byte resources the file could hold.
        Bytes b = ne_file({good});
        // 1000 resources of at least 118 bytes would need 118000 bytes, far more than this file
        // has.
        put16(b, 114 + 2, 1000);
        Face many(l, b);
        EXPECT_EQ(many.error, GH_Err_Invalid_File_Format);
    }

    // PE files: three resources; a bad header; a resource tree whose directories are shared
    // by every entry (the walk may not visit more entries than the section holds).
    {
        Face probe(l, pe_file({good, small, good}), -1);
        ASSERT_EQ(probe.error, 0);
        EXPECT_EQ(probe.face->num_faces, 3);
        Face third(l, pe_file({good, small, good}), 2);
        ASSERT_EQ(third.error, 0);
        EXPECT_EQ(third.face->num_glyphs, 5);
        Face past(l, pe_file({good}), 1);
        EXPECT_EQ(past.error, GH_Err_Invalid_Argument);
        Bytes machine = pe_file({good});
        // The PE signature is at 64 and the machine field follows its 4 bytes; 0x8664 stands for
        // x64.
        put16(machine, 64 + 4, 0x8664);
        Face m(l, machine);
        EXPECT_EQ(m.error, GH_Err_Invalid_File_Format);

        FntSpec vector_font;
        vector_font.file_type = 1;
        Face v(l, pe_file({make_fnt(vector_font)}));
        EXPECT_EQ(v.error, GH_Err_Unknown_File_Format);

        // Three directories of n entries: every type entry names the one name directory,
        // every name entry the one language directory, every language entry the one font.
        const size_t n = 1000, dir = 16 + 8 * n, data = 3 * dir, va = 0x3000;
        // Each directory is a 16-byte header and 1000 entries of 8 bytes, 8016 bytes in all, so
        // the data entry is at 24048. Followed naively, the shared directories would lead to 1000
        // * 1000 * 1000 leaves although only 3000 entries exist.
        Bytes s(data + 16, 0);
        for (size_t d = 0; d < 3; ++d) {
            put16(s, d * dir + 14, uint32_t(n));
            for (size_t i = 0; i < n; ++i) {
                // Type id 8 is RT_FONT, so every top-level entry qualifies and none can be skipped
                // by its type.
                put32(s, d * dir + 16 + 8 * i, d == 0 ? 8 : uint32_t(i + 1));
                // The high bit marks an offset to a further directory. The language level leaves
                // it clear and points to the data entry.
                put32(s, d * dir + 20 + 8 * i,
                      d < 2 ? 0x80000000u | uint32_t((d + 1) * dir) : uint32_t(data));
            }
        }
        // The data entry holds a virtual address, not a section offset. It is taken before the
        // font is appended, when s.size() is exactly where the font will start.
        put32(s, data, uint32_t(va + s.size()));
        put32(s, data + 4, uint32_t(good.size()));
        s.insert(s.end(), good.begin(), good.end());
        Bytes shared = pe_file({good});
        // Keeps the built file's first 0x200 bytes and puts the new resource section in place of
        // the old one.
        shared.resize(0x200);
        shared.insert(shared.end(), s.begin(), s.end());
        // The section's stated size is its real one, then far more than the file holds.
        for (uint32_t stated : {uint32_t(s.size()), 0xFFFFFFF0u}) {
            // The section table follows the 248 bytes of PE32 headers at 64; offset 16 in a
            // section header is its raw data size.
            put32(shared, 64 + 248 + 16, stated);
            Face f(l, shared);
            EXPECT_EQ(f.error, GH_Err_Invalid_File_Format) << stated;
        }
    }
}

}  // namespace
