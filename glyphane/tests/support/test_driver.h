// A small font driver for the core's tests. It recognises memory blocks that start with its
// magic, serves the glyphs of the DejaVu outline fixture, and builds charmaps from a table set
// up by the test. Every behaviour the core relies on can be steered from the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ghobjs.h"
#include "core/ghserv.h"

namespace glyphane_test {

// What a test face looks like; the test fills it before opening a face.
struct FaceSpec {
    int32_t num_faces = 1;
    int32_t face_flags = GH_FACE_FLAG_SCALABLE | GH_FACE_FLAG_HORIZONTAL;
    uint16_t units_per_EM = 2048;
    int16_t ascender = 1901, descender = -483, height = 2384;
    int16_t max_advance_width = 2060;
    GH_BBox bbox = {-2090, -948, 3673, 2524};
    struct Map {
        uint16_t platform_id, encoding_id;
        GH_Encoding encoding;
        int format;                                        // reported through "tt-cmaps"
        std::vector<std::pair<uint32_t, uint32_t>> codes;  // (code, glyph), sorted by code
    };
    std::vector<Map> charmaps;
    std::vector<GH_Bitmap_Size> strikes;
    GH_Error init_error = 0;  // answer of init_face for a recognised stream
    GH_Error unknown_error = GH_Err_Unknown_File_Format;  // answer for any other stream
    bool bitmap_glyphs = false;  // load_glyph gives 'bits' glyphs (with SBITS_ONLY only, if
                                 // bitmaps_with_sbits_only)
    bool bitmaps_with_sbits_only = false;
    std::vector<std::pair<uint32_t, int32_t>> kerning;  // (left << 16 | right, x)
    // Glyphs served as 'comp' glyphs with these components instead of their outlines.
    std::vector<std::pair<uint32_t, std::vector<GH_SubGlyphRec>>> composites;
};

// Records of the calls the driver saw.
struct DriverLog {
    std::vector<uint32_t> load_flags;
    int get_interface_calls = 0;
    int request_size_calls = 0;
    int hinter_loads = 0;
};

FaceSpec& spec();
DriverLog& log();
void reset();

// Memory block that the driver recognises ("GHTF"), or that it finds broken ("GHTX").
std::vector<uint8_t> font_block(bool broken = false);

// The driver classes: "testfont" (scalable, with a hinter flag of its own), and
// variants built by the tests from it.
GH_Driver_Class make_driver_class(const char* name, uint32_t flags);
// A minimal automatic hinter module whose load_glyph records the call and loads through the
// face's driver unhinted.
GH_Module_Class make_hinter_class();
// A renderer of 'outl' glyphs that accepts only the mode named by the last character of its
// name ("gray0", "mono2") and turns the glyph into a 1x1 bitmap holding the mode plus one.
GH_Renderer_Class make_renderer_class(const char* name);

// Glyphs of the outline fixture, glyph 0 empty.
struct Glyph {
    std::vector<GH_Vector> points;
    std::vector<uint8_t> tags;
    std::vector<int16_t> ends;
    int advance;
};
const std::vector<Glyph>& glyphs();

}  // namespace glyphane_test
