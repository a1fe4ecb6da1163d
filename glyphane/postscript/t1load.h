// Type 1 fonts (PFB and PFA) read into a T1_Font: dictionaries, encoding, decrypted subroutines
// and charstrings. The face records are shared with the Type 1 driver and the Type 42 face.
#pragma once

#include <cstddef>
#include <cstdint>

#include "postscript/psaux.h"
#include "postscript/t1decode.h"

enum T1_EncodingType : int32_t {
    T1_ENCODING_TYPE_NONE = 0,
    T1_ENCODING_TYPE_ARRAY = 1,
    T1_ENCODING_TYPE_STANDARD = 2,
    T1_ENCODING_TYPE_ISOLATIN1 = 3,
    T1_ENCODING_TYPE_EXPERT = 4,
};

struct T1_EncodingRec {
    int32_t num_chars;
    int32_t code_first;
    int32_t code_last;
    uint16_t* char_index;    // num_chars glyph indices
    const char** char_name;  // num_chars names (into the glyph names, or ".notdef")
};
typedef T1_EncodingRec* T1_Encoding;

struct T1_FontRec {
    PS_FontInfoRec font_info;
    PS_FontExtraRec font_extra;
    PS_PrivateRec private_dict;
    char* font_name;
    T1_EncodingType encoding_type;
    T1_EncodingRec encoding;
    uint8_t* subrs_block;
    uint8_t* charstrings_block;
    uint8_t* glyph_names_block;
    int32_t num_subrs;
    uint8_t** subrs;  // decrypted, without their lenIV leading bytes
    size_t* subrs_len;
    int32_t num_glyphs;
    char** glyph_names;  // .notdef at index 0
    uint8_t** charstrings;
    size_t* charstrings_len;
    uint8_t paint_type;
    uint8_t font_type;
    GH_Matrix font_matrix;
    GH_Vector font_offset;  // integer font units
    GH_BBox font_bbox;      // 16.16, rounded to integers
    GH_Fixed stroke_width;
};
typedef T1_FontRec* T1_Font;

// The part of a Type 1 face the Type 42 face shares: the charmap classes find psnames right
// after the font record.
struct T1_FaceBaseRec {
    GH_FaceRec root;
    T1_FontRec type1;
    const GH_Service_PsCMapsRec* psnames;
};

struct T1_FaceRec {
    GH_FaceRec root;
    T1_FontRec type1;
    const GH_Service_PsCMapsRec* psnames;
    const PSAux_Interface* psaux;
    AFM_FontInfo afm_data;
    PS_Blend blend;
    int32_t ndv_idx;
    int32_t cdv_idx;
    uint32_t len_buildchar;
    GH_Fixed* buildchar;
    const void* pshinter;
};
typedef T1_FaceRec* T1_Face;
static_assert(offsetof(T1_FaceRec, type1) == offsetof(T1_FaceBaseRec, type1) &&
                  offsetof(T1_FaceRec, psnames) == offsetof(T1_FaceBaseRec, psnames),
              "a Type 1 face starts with T1_FaceBaseRec");

// Bits of T1_FieldRec::dict for the Type 1 keywords.
constexpr uint32_t kT1FieldDictFontDict = 1;
constexpr uint32_t kT1FieldDictPrivate = 2;

// Reads the face's stream into face->type1 and sets face->root.units_per_EM. face->psnames and
// face->psaux are set by the caller. On failure what is already in the face stays there for
// T1_Done_Font.
GH_Error T1_Open_Face(T1_Face face) noexcept;

// Replaces the font's encoding array with count codes, each named ".notdef" in names (released
// and made anew); the error of a failed allocation.
GH_Error t1_reset_encoding(GH_Memory memory, T1_Font font, PS_TableRec* names,
                           int32_t count) noexcept;

// Fills the code-to-glyph arrays of an encoding array (allocated for the table's slots) from the
// names by code, resolved against the font's glyph names.
void t1_resolve_encoding(T1_Font font, const PS_TableRec& names, int32_t num_chars) noexcept;

// Moves a PS table's block and arrays (lengths when asked for) to the caller; the table is left
// not live.
void t1_take_table(PS_TableRec* table, uint8_t** block, uint8_t*** elements,
                   size_t** lengths) noexcept;

// Releases everything T1_Open_Face stored in the face, the blend included.
void T1_Done_Font(T1_Face face) noexcept;

// Multiple masters. The keyword callbacks take the loader, which begins with its PS_ParserRec,
// and leave their error in it.
GH_Error t1_allocate_blend(T1_Face face, uint32_t num_designs, uint32_t num_axis) noexcept;
void parse_blend_axis_types(GH_Face face, void* loader);
void parse_blend_design_positions(GH_Face face, void* loader);
void parse_blend_design_map(GH_Face face, void* loader);
void parse_weight_vector(GH_Face face, void* loader);
void T1_Done_Blend(T1_Face face) noexcept;

// The "multi-masters" calls: coordinates as integers (design) or 16.16 (blend, var design).
GH_Error T1_Get_Multi_Master(GH_Face face, GH_Multi_Master* master) noexcept;
GH_Error T1_Set_MM_Design(GH_Face face, uint32_t num_coords, int32_t* coords) noexcept;
GH_Error T1_Set_MM_Blend(GH_Face face, uint32_t num_coords, GH_Fixed* coords) noexcept;
GH_Error T1_Get_MM_Var(GH_Face face, GH_MM_Var** master) noexcept;
GH_Error T1_Set_Var_Design(GH_Face face, uint32_t num_coords, GH_Fixed* coords) noexcept;
