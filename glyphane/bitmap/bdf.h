// BDF fonts in memory: the records the parser fills and the driver reads, and the parser's
// entry points.
#pragma once

#include "core/ghobjs.h"
#include "glyphane_formats.h"

extern "C" GLYPHANE_EXPORT const GH_Driver_Class bdf_driver_class;

// Spacing values of BDF_Font.spacing.
constexpr int32_t BDF_PROPORTIONAL = 8;
constexpr int32_t BDF_MONOWIDTH = 16;
constexpr int32_t BDF_CHARCELL = 32;

// Property formats; the same numbers as BDF_PropertyType.
constexpr int32_t BDF_ATOM = 1;
constexpr int32_t BDF_INTEGER = 2;
constexpr int32_t BDF_CARDINAL = 3;

// For fonts and glyphs: ascent = height + y_offset, descent = -y_offset.
struct BDF_BBox {
    uint16_t width;
    uint16_t height;
    int16_t x_offset;
    int16_t y_offset;
    int16_t ascent;
    int16_t descent;
};

struct BDF_Glyph {
    char* name;        // owned, may be null
    int32_t encoding;  // unencoded glyphs: their position in the unencoded list
    uint16_t dwidth;   // device advance in pixels
    BDF_BBox bbx;
    uint8_t* bitmap;  // owned, bpr x height bytes, rows top down, most significant bit first
    uint32_t bpr;
    uint16_t bytes;
};

struct BDF_PropertyDef {
    const char* name;
    int32_t format;
    int32_t builtin;
};

struct BDF_FontProp {
    const char* name;  // owned by the definition it came from
    int32_t format;
    int32_t builtin;
    union {
        char* atom;  // owned, may be null
        int32_t l;
        uint32_t ul;
    } value;
};

struct BDF_HashNode {
    const char* key;  // borrowed from the property it names
    size_t data;
};

struct BDF_HashTable {
    size_t limit;
    size_t size;
    size_t used;
    BDF_HashNode** table;
};

struct BDF_Font {
    char* name;
    BDF_BBox bbx;
    int32_t point_size;
    uint32_t resolution_x;
    uint32_t resolution_y;
    int32_t spacing;
    int32_t default_char;  // -1 without DEFAULT_CHAR
    int32_t font_ascent;
    int32_t font_descent;

    size_t glyphs_size;
    size_t glyphs_used;
    BDF_Glyph* glyphs;  // sorted by encoding after ENDFONT
    size_t unencoded_size;
    size_t unencoded_used;
    BDF_Glyph* unencoded;

    size_t props_size;
    size_t props_used;
    BDF_FontProp* props;

    char* comments;
    size_t comments_len;

    BDF_HashTable internal;  // property name -> index in props
    uint16_t bpp;
    GH_Memory memory;

    BDF_PropertyDef* user_props;
    size_t nuser_props;
    BDF_HashTable proptbl;  // property name -> definition (predefined rows, then user ones)
};

// Parses the BDF font of stream (read from its start) into a new font allocated from memory.
// started, when given, tells whether a STARTFONT line was met.
GH_Error bdf_load_font(GH_Stream stream, GH_Memory memory, BDF_Font** font,
                       bool* started = nullptr) noexcept;
// Frees what the font owns; the record itself stays with its owner.
void bdf_free_font(BDF_Font* font) noexcept;
// The property called name, or null.
BDF_FontProp* bdf_get_font_property(BDF_Font* font, const char* name) noexcept;
