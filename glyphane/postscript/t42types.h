// The "type42" driver: PostScript fonts wrapping a TrueType font. The face keeps the PostScript
// part in a T1_Font and opens the assembled TrueType image as an inner face of the TrueType
// driver, to which sizes, slots and glyph loading are delegated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "postscript/t1load.h"

struct T42_DriverRec {
    GH_DriverRec root;
    const GH_Driver_Class* ttclazz;  // the "truetype" driver's class
};
typedef T42_DriverRec* T42_Driver;

struct T42_FaceRec {
    GH_FaceRec root;
    T1_FontRec type1;
    const GH_Service_PsCMapsRec* psnames;
    const PSAux_Interface* psaux;
    uint8_t* ttf_data;  // the assembled TrueType image, owned
    uint32_t ttf_size;
    GH_Face ttf_face;  // the inner face
    PS_UnicodesRec unicode_map;
    // Glyph indices of the face are TrueType indices: each CharStrings entry's index (0 when
    // outside the inner face), and the first entry's name for each index (null: unnamed).
    uint32_t* glyph_codes;
    const char** index_names;
};
typedef T42_FaceRec* T42_Face;
static_assert(offsetof(T42_FaceRec, type1) == offsetof(T1_FaceBaseRec, type1) &&
                  offsetof(T42_FaceRec, psnames) == offsetof(T1_FaceBaseRec, psnames),
              "a Type 42 face starts with T1_FaceBaseRec");

struct T42_SizeRec {
    GH_SizeRec root;
    GH_Size ttsize;
};
typedef T42_SizeRec* T42_Size;

struct T42_GlyphSlotRec {
    GH_GlyphSlotRec root;
    GH_GlyphSlot ttslot;
};
typedef T42_GlyphSlotRec* T42_GlyphSlot;

extern "C" GLYPHANE_EXPORT const GH_Driver_Class t42_driver_class;

// Reads the font program: the dictionary into face->type1, the TrueType image into ttf_data and
// ttf_size. On failure what is already in the face stays there for T42_Done_Font.
GH_Error T42_Open_Font(T42_Face face) noexcept;

// Releases what T42_Open_Font stored in the face.
void T42_Done_Font(T42_Face face) noexcept;
