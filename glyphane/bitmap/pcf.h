// PCF fonts: the face record the loader fills from the file's tables and the driver serves
// glyphs from, and the loader's entry point.
#pragma once

#include "bitmap/bmfont.h"
#include "core/ghobjs.h"

extern "C" GLYPHANE_EXPORT const GH_Driver_Class pcf_driver_class;

// Format word of a table.
constexpr uint32_t PCF_GLYPH_PAD_MASK = 3;   // rows aligned to 1 << (format & 3) bytes
constexpr uint32_t PCF_BYTE_MASK = 1 << 2;   // set: most significant byte first
constexpr uint32_t PCF_BIT_MASK = 1 << 3;    // set: most significant bit first
constexpr uint32_t PCF_SCAN_UNIT_SHIFT = 4;  // scan unit 1 << ((format >> 4) & 3) bytes
constexpr uint32_t PCF_FORMAT_KIND_MASK = 0xFFFFFF00;
constexpr uint32_t PCF_DEFAULT_FORMAT = 0;
constexpr uint32_t PCF_ACCEL_W_INKBOUNDS = 0x100;
constexpr uint32_t PCF_COMPRESSED_METRICS = 0x100;

// Table types.
constexpr uint32_t PCF_PROPERTIES = 1;
constexpr uint32_t PCF_ACCELERATORS = 2;
constexpr uint32_t PCF_METRICS = 4;
constexpr uint32_t PCF_BITMAPS = 8;
constexpr uint32_t PCF_BDF_ENCODINGS = 32;
constexpr uint32_t PCF_BDF_ACCELERATORS = 256;

struct PCF_Table {
    uint32_t type;
    uint32_t format;
    uint32_t size;
    uint32_t offset;
};

struct PCF_Toc {
    uint32_t version;
    uint32_t count;
    PCF_Table* tables;  // owned, sorted by offset
};

struct PCF_Property {
    char* name;  // owned
    uint8_t is_string;
    union {
        char* atom;  // owned
        int32_t l;
    } value;
};

struct PCF_Metric {
    int16_t left_side_bearing;
    int16_t right_side_bearing;
    int16_t character_width;
    int16_t ascent;
    int16_t descent;
    int16_t attributes;
    uint32_t bits;  // stream position of the bitmap; 0 when the file gave no valid one
};

struct PCF_Accel {
    uint8_t no_overlap;
    uint8_t constant_metrics;
    uint8_t terminal_font;
    uint8_t constant_width;
    uint8_t ink_inside;
    uint8_t ink_metrics;
    uint8_t draw_direction;
    int32_t font_ascent;
    int32_t font_descent;
    int32_t max_overlap;
    PCF_Metric min_bounds;
    PCF_Metric max_bounds;
    PCF_Metric ink_min_bounds;
    PCF_Metric ink_max_bounds;
};

struct PCF_FaceRec {
    GH_FaceRec root;
    GH_StreamRec comp_stream;  // the decompressing stream of a packed file
    GH_Stream comp_source;     // then the stream given to init
    char* charset_encoding;
    char* charset_registry;
    PCF_Toc toc;
    PCF_Accel accel;
    int32_t nprops;
    PCF_Property* properties;
    uint32_t nmetrics;
    PCF_Metric* metrics;
    uint32_t nencodings;
    XLFD_Encoding* encodings;  // ascending by code
    uint32_t bitmaps_format;
    uint32_t bitmaps_end;  // stream position where the bitmaps table ends
};
typedef PCF_FaceRec* PCF_Face;

// Reads every table of the file in face's stream into face; GH_Err_Invalid_File_Format on any
// failure (what was read stays for PCF_Face_Done).
GH_Error pcf_load_font(GH_Stream stream, PCF_Face face) noexcept;
// The property called name (the first of that name), or null.
PCF_Property* pcf_find_property(PCF_Face face, const char* name) noexcept;
