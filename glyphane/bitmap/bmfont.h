// What the bitmap font drivers share: size-request matching for one strike, face fields from the
// XLFD properties (style, strike, charset) and the charmap over encodings sorted by code.
#pragma once

#include "core/ghobjs.h"

struct XLFD_Encoding {
    uint32_t code;
    uint16_t glyph;  // zero-based; the charmap answers glyph + 1
};

// The list a charmap made with xlfd_cmap_class borrows; passed as GH_CMap_New's init data.
struct XLFD_EncodingList {
    uint32_t count;
    XLFD_Encoding* encodings;  // ascending by code
};

extern const GH_CMap_ClassRec xlfd_cmap_class;

// Sets the style flags and an owned style name from ADD_STYLE_NAME, WEIGHT_NAME, SLANT and
// SETWIDTH_NAME (each null when absent).
GH_Error xlfd_set_style(GH_Face face, const char* add_style, const char* weight, const char* slant,
                        const char* setwidth) noexcept;

// The numeric properties that size the strike.
struct XLFD_StrikeValues {
    bool has_average_width, has_point_size, has_pixel_size;
    int32_t average_width, point_size, pixel_size;
    int32_t resolution_x, resolution_y;  // 0 when absent
};

// Fills the one strike of a bitmap font of the given pixel height. Without POINT_SIZE the size
// is the strike's width in pixels when size_from_width is set, else 0. Products are taken in 64
// bits and results beyond 32 bits saturate, so hostile values stay defined.
void xlfd_set_strike(GH_Bitmap_Size* strike, int64_t height, const XLFD_StrikeValues& values,
                     bool size_from_width) noexcept;

// A registry of "iso" in any case followed by "10646", or by "8859" with encoding "1".
bool xlfd_is_unicode_charset(const char* registry, const char* encoding) noexcept;

// Matches a size request against a face's one strike: nominal requests against nominal_px,
// real-dimension requests against real_px (both in whole pixels). A mismatch gives
// GH_Err_Invalid_Pixel_Size, other request types GH_Err_Unimplemented_Feature.
GH_Error bitmap_match_request(GH_Size_Request req, int64_t nominal_px, int64_t real_px) noexcept;
