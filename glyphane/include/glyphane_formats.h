/* glyphane: format-specific records and queries (PostScript, Multiple Masters and font
 * variations, BDF, CID, PFR, Windows FNT, SFNT gasp, validation). A face whose format lacks a
 * query answers with a fixed neutral result (see each function). */
#ifndef GLYPHANE_FORMATS_H
#define GLYPHANE_FORMATS_H

#include "glyphane.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------ */
/* PostScript dictionaries                                                                    */

typedef struct PS_FontInfoRec_ {
    char* version;
    char* notice;
    char* full_name;
    char* family_name;
    char* weight;
    /* Held as a plain integer here, whereas italicAngle in TT_Postscript is fixed-point, so the
       two cannot be assigned to each other without conversion. */
    int32_t italic_angle;
    uint8_t is_fixed_pitch;
    int16_t underline_position;
    uint16_t underline_thickness;
} PS_FontInfoRec;
typedef PS_FontInfoRec* PS_FontInfo;

typedef struct PS_FontExtraRec_ {
    uint16_t fs_type;
} PS_FontExtraRec;

typedef struct PS_PrivateRec_ {
    int32_t unique_id;
    int32_t lenIV;
    /* The four counts give the entries in use in the arrays below, not pairs: two alignment zones
       mean a count of 4. Read only that many entries. */
    uint8_t num_blue_values;
    uint8_t num_other_blues;
    uint8_t num_family_blues;
    uint8_t num_family_other_blues;
    /* Entries go in pairs, the lower and upper edge of one zone, so the room of 14 holds seven
       zones and the room of 10 holds five. */
    int16_t blue_values[14];
    int16_t other_blues[10];
    int16_t family_blues[14];
    int16_t family_other_blues[10];
    GH_Fixed blue_scale;
    int32_t blue_shift;
    int32_t blue_fuzz;
    /* An array of one element: use standard_width[0], since the bare name decays to a pointer. */
    uint16_t standard_width[1];
    uint16_t standard_height[1];
    /* Entries in use in snap_widths, at most 13; num_snap_heights does the same for snap_heights. */
    uint8_t num_snap_widths;
    uint8_t num_snap_heights;
    uint8_t force_bold;
    uint8_t round_stem_up;
    int16_t snap_widths[13];
    int16_t snap_heights[13];
    GH_Fixed expansion_factor;
    int32_t language_group;
    int32_t password;
    int16_t min_feature[2];
} PS_PrivateRec;
typedef PS_PrivateRec* PS_Private;

/* Key of GH_Get_PS_Font_Value (0 FontType ... 45). */
typedef int32_t PS_Dict_Key;

/* ------------------------------------------------------------------------------------------ */
/* Multiple Masters and font variations                                                       */

typedef struct GH_MM_Axis_ {
    char* name;
    /* Whole design units, unlike the fixed-point limits of GH_Var_Axis. */
    int32_t minimum;
    int32_t maximum;
} GH_MM_Axis;

typedef struct GH_Multi_Master_ {
    uint32_t num_axis;
    uint32_t num_designs;
    /* The room is fixed at four axes whatever the font has; only the first num_axis entries carry
       data, so loops must stop at num_axis and not at 4. */
    GH_MM_Axis axis[4];
} GH_Multi_Master;

typedef struct GH_Var_Axis_ {
    char* name;
    /* The three values share one fixed-point design scale, with def lying between minimum and
       maximum. GH_Set_Var_Design_Coordinates takes its coordinates on this scale. */
    GH_Fixed minimum;
    GH_Fixed def;
    GH_Fixed maximum;
    /* Four characters packed into one 32-bit number, as OpenType tags are, so tags compare as
       integers. */
    uint32_t tag;
    /* A string identifier, not text: the readable name has to be looked up in the font's 'name'
       table. */
    uint32_t strid;
} GH_Var_Axis;

typedef struct GH_Var_Named_Style_ {
    /* One coordinate per axis, in the order of the axis array. The length is not stored here; it
       is num_axis of the GH_MM_Var that holds this style. */
    GH_Fixed* coords;
    uint32_t strid;
} GH_Var_Named_Style;

typedef struct GH_MM_Var_ {
    uint32_t num_axis;
    uint32_t num_designs;
    uint32_t num_namedstyles;
    /* num_axis entries; namedstyle below has num_namedstyles entries. The counts must travel with
       the pointers, as neither array has an end mark. */
    GH_Var_Axis* axis;
    GH_Var_Named_Style* namedstyle;
} GH_MM_Var;

/* ------------------------------------------------------------------------------------------ */
/* BDF properties and the Windows FNT header                                                  */

typedef enum BDF_PropertyType_ {
    BDF_PROPERTY_TYPE_NONE = 0,
    BDF_PROPERTY_TYPE_ATOM = 1,
    BDF_PROPERTY_TYPE_INTEGER = 2,
    BDF_PROPERTY_TYPE_CARDINAL = 3
} BDF_PropertyType;

typedef struct BDF_PropertyRec_ {
    /* Tells which member of u may be read: atom, integer or cardinal. With BDF_PROPERTY_TYPE_NONE
       no member has a meaning, so test this before touching u. */
    BDF_PropertyType type;
    union {
        const char* atom;
        /* Signed, while cardinal is unsigned: reading a cardinal of 4294967295 through this member
           would give -1. */
        int32_t integer;
        uint32_t cardinal;
    } u;
} BDF_PropertyRec;
typedef BDF_PropertyRec* BDF_Property;

typedef struct GH_WinFNT_HeaderRec_ {
    uint16_t version;
    /* A compiler normally aligns this 32-bit field at offset 4, whereas the file stores it at
       offset 2, right after the version. The record is therefore no byte image of the file header
       and has to be filled field by field. */
    uint32_t file_size;
    /* Fixed-width text that need not end in a NUL; bound any print or copy by 60. */
    uint8_t copyright[60];
    uint16_t file_type;
    uint16_t nominal_point_size;
    uint16_t vertical_resolution;
    uint16_t horizontal_resolution;
    uint16_t ascent;
    /* Part of pixel_height, whereas external_leading is extra space between lines that is not
       counted in it. */
    uint16_t internal_leading;
    uint16_t external_leading;
    uint8_t italic;
    uint8_t underline;
    uint8_t strike_out;
    uint16_t weight;
    uint8_t charset;
    /* In the FNT format 0 marks a proportional font, whose widths differ by character, so do not
       divide by this value. */
    uint16_t pixel_width;
    uint16_t pixel_height;
    uint8_t pitch_and_family;
    uint16_t avg_width;
    uint16_t max_width;
    /* The range includes both ends: 32 to 255 is 255 - 32 + 1 = 224 characters. Keep the count in
       a type wider than 8 bits, as 0 to 255 gives 256. */
    uint8_t first_char;
    uint8_t last_char;
    /* The FNT format stores this relative to first_char: with first_char 32, a value of 31 stands
       for character 63. break_char is relative in the same way. */
    uint8_t default_char;
    uint8_t break_char;
    uint16_t bytes_per_row;
    uint32_t device_offset;
    uint32_t face_name_offset;
    uint32_t bits_pointer;
    uint32_t bits_offset;
    uint8_t reserved;
    uint32_t flags;
    uint16_t A_space;
    uint16_t B_space;
    uint16_t C_space;
    uint16_t color_table_offset;
    uint32_t reserved1[4];
} GH_WinFNT_HeaderRec;
typedef GH_WinFNT_HeaderRec* GH_WinFNT_Header;

/* ------------------------------------------------------------------------------------------ */
/* Front-ends. Error results: 6 when the face's format lacks the query, unless noted.         */

GLYPHANE_EXPORT GH_Error GH_Get_BDF_Charset_ID(GH_Face face, const char** acharset_encoding,
                                               const char** acharset_registry);
/* The caller supplies the record and, after a 0 result, looks at its type before reading the
   value. */
GLYPHANE_EXPORT GH_Error GH_Get_BDF_Property(GH_Face face, const char* prop_name,
                                             BDF_PropertyRec* aproperty);
GLYPHANE_EXPORT GH_Error GH_Get_CID_Registry_Ordering_Supplement(GH_Face face,
                                                                 const char** registry,
                                                                 const char** ordering,
                                                                 int32_t* supplement);
GLYPHANE_EXPORT GH_Error GH_Get_CID_Is_Internally_CID_Keyed(GH_Face face, uint8_t* is_cid);
GLYPHANE_EXPORT GH_Error GH_Get_CID_From_Glyph_Index(GH_Face face, uint32_t glyph_index,
                                                     uint32_t* cid);
GLYPHANE_EXPORT GH_Error GH_Get_PS_Font_Info(GH_Face face, PS_FontInfoRec* afont_info);
/* 0 (false) without the service. */
GLYPHANE_EXPORT int GH_Has_PS_Glyph_Names(GH_Face face);
GLYPHANE_EXPORT GH_Error GH_Get_PS_Font_Private(GH_Face face, PS_PrivateRec* afont_private);
/* Length of the value, 0 without the service. */
GLYPHANE_EXPORT int32_t GH_Get_PS_Font_Value(GH_Face face, PS_Dict_Key key, uint32_t idx,
                                             void* value, int32_t value_len);
/* fsType of the PostScript font extra or of OS/2; 0 when neither exists. */
GLYPHANE_EXPORT uint16_t GH_Get_FSType_Flags(GH_Face face);
/* Format name ("TrueType", "CFF", ...), or null. */
GLYPHANE_EXPORT const char* GH_Get_X11_Font_Format(GH_Face face);
GLYPHANE_EXPORT GH_Error GH_Get_WinFNT_Header(GH_Face face, GH_WinFNT_HeaderRec* aheader);
GLYPHANE_EXPORT GH_Error GH_Get_Multi_Master(GH_Face face, GH_Multi_Master* amaster);
/* Takes whole design units, as in GH_MM_Axis; the three other coordinate setters take fixed-point
   numbers. A weight of 400 is passed here as plain 400. */
GLYPHANE_EXPORT GH_Error GH_Set_MM_Design_Coordinates(GH_Face face, uint32_t num_coords,
                                                      int32_t* coords);
/* Blend coordinates are normalised positions along each axis, not design units such as a weight of
   400. */
GLYPHANE_EXPORT GH_Error GH_Set_MM_Blend_Coordinates(GH_Face face, uint32_t num_coords,
                                                     GH_Fixed* coords);
GLYPHANE_EXPORT GH_Error GH_Set_Var_Blend_Coordinates(GH_Face face, uint32_t num_coords,
                                                      GH_Fixed* coords);
/* The block belongs to the caller (free it through the library's memory). */
GLYPHANE_EXPORT GH_Error GH_Get_MM_Var(GH_Face face, GH_MM_Var** amaster);
/* Design units again, but in fixed point: an integer 400 has to be converted first, or it is read
   as a tiny fraction. Values read from GH_Var_Axis can be passed unchanged. */
GLYPHANE_EXPORT GH_Error GH_Set_Var_Design_Coordinates(GH_Face face, uint32_t num_coords,
                                                       GH_Fixed* coords);
/* Without the service: 2, with units_per_EM and the active size's scales filled in. */
GLYPHANE_EXPORT GH_Error GH_Get_PFR_Metrics(GH_Face face, uint32_t* aoutline_resolution,
                                            uint32_t* ametrics_resolution,
                                            GH_Fixed* ametrics_x_scale, GH_Fixed* ametrics_y_scale);
/* Without the service: GH_Get_Kerning in font units. */
GLYPHANE_EXPORT GH_Error GH_Get_PFR_Kerning(GH_Face face, uint32_t left, uint32_t right,
                                            GH_Vector* avector);
/* No fallback is noted for this query, unlike the metrics and kerning ones above, so use aadvance
   only after a 0 result. */
GLYPHANE_EXPORT GH_Error GH_Get_PFR_Advance(GH_Face face, uint32_t gindex, int32_t* aadvance);
/* Validators: 7 unless a registered module provides the validation service. */
GLYPHANE_EXPORT GH_Error GH_TrueTypeGX_Validate(GH_Face face, uint32_t validation_flags,
                                                uint8_t** tables, uint32_t table_length);
/* Takes one table at a time, so an array filled by GH_TrueTypeGX_Validate is released entry by
   entry, with the same face. */
GLYPHANE_EXPORT void GH_TrueTypeGX_Free(GH_Face face, uint8_t* table);
GLYPHANE_EXPORT GH_Error GH_ClassicKern_Validate(GH_Face face, uint32_t validation_flags,
                                                 uint8_t** ckern_table);
GLYPHANE_EXPORT void GH_ClassicKern_Free(GH_Face face, uint8_t* table);
/* Hands out up to five separate tables, each through its own pointer and each to be given back by
   its own GH_OpenType_Free call. */
GLYPHANE_EXPORT GH_Error GH_OpenType_Validate(GH_Face face, uint32_t validation_flags,
                                              uint8_t** BASE_table, uint8_t** GDEF_table,
                                              uint8_t** GPOS_table, uint8_t** GSUB_table,
                                              uint8_t** JSTF_table);
GLYPHANE_EXPORT void GH_OpenType_Free(GH_Face face, uint8_t* table);
/* gasp flags for a ppem, -1 without a gasp table or range. */
GLYPHANE_EXPORT int32_t GH_Get_Gasp(GH_Face face, uint32_t ppem);
/* The engine has no LCD filter: always 7. */
GLYPHANE_EXPORT GH_Error GH_Library_SetLcdFilter(GH_Library library, int filter);
GLYPHANE_EXPORT GH_Error GH_Library_SetLcdFilterWeights(GH_Library library, uint8_t* weights);

#ifdef __cplusplus
}
#endif

#endif /* GLYPHANE_FORMATS_H */
