// Type 1 charstrings: the outline builder, the charstring decoder, the decryption, and the
// records they share with the Type 1 and CID drivers (blend data, the hinter's Type 1 calls).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ghobjs.h"
#include "core/ghserv.h"
#include "glyphane.h"
#include "glyphane_formats.h"

// ---------------------------------------------------------------------------------------------
// Multiple-master blend data of a face (filled by the blend keywords).

struct PS_DesignMapRec {
    uint8_t num_points;
    int32_t* design_points;  // owns 2 x num_points entries
    GH_Fixed* blend_points;  // second half of the design_points block
};

struct PS_BlendRec {
    uint32_t num_designs;
    uint32_t num_axis;
    char* axis_names[4];
    GH_Fixed* design_pos[16];  // design_pos[0] owns the block
    PS_DesignMapRec design_map[4];
    GH_Fixed* weight_vector;  // owns 2 x num_designs; default_weight_vector is its second half
    GH_Fixed* default_weight_vector;
    PS_FontInfo font_infos[17];  // [0] the face's record; [1] owns the designs' records
    PS_Private privates[17];
    GH_BBox* bboxes[17];
    uint32_t default_design_vector[16];
    uint32_t num_default_design_vector;
};
typedef PS_BlendRec* PS_Blend;

// ---------------------------------------------------------------------------------------------
// The PostScript hinter's Type 1 calls. dimension: 0 vertical stems (x), 1 horizontal (y);
// coords point into the operand stack (2 values for stem, 6 for stem3, 16.16); point counts are
// those of the current outline.

struct T1_Hints_FuncsRec {
    void* hints;
    void (*open)(void* hints);
    GH_Error (*close)(void* hints, uint32_t point_count);
    void (*stem)(void* hints, uint32_t dimension, GH_Fixed* coords);
    void (*stem3)(void* hints, uint32_t dimension, GH_Fixed* coords);
    void (*reset)(void* hints, uint32_t point_count);
    GH_Error (*apply)(void* hints, GH_Outline* outline, void* globals, GH_Render_Mode hint_mode);
};
typedef const T1_Hints_FuncsRec* T1_Hints_Funcs;

// ---------------------------------------------------------------------------------------------
// Outline builder

enum T1_Parse_State : int32_t {
    T1_Parse_Start = 0,
    T1_Parse_Have_Width = 1,
    T1_Parse_Have_Moveto = 2,
    T1_Parse_Have_Path = 3,
};

struct T1_BuilderRec;
typedef T1_BuilderRec* T1_Builder;

struct T1_Builder_FuncsRec {
    void (*init)(T1_Builder builder, GH_Face face, GH_Size size, GH_GlyphSlot glyph, bool hinting);
    void (*done)(T1_Builder builder);
    GH_Error (*check_points)(T1_Builder builder, int32_t count);
    void (*add_point)(T1_Builder builder, GH_Pos x, GH_Pos y, int on_curve);
    GH_Error (*add_point1)(T1_Builder builder, GH_Pos x, GH_Pos y);
    GH_Error (*add_contour)(T1_Builder builder);
    GH_Error (*start_point)(T1_Builder builder, GH_Pos x, GH_Pos y);
    void (*close_contour)(T1_Builder builder);
};

// Coordinates are 16.16 font units; stored points are rounded to integer font units.
struct T1_BuilderRec {
    GH_Memory memory;
    GH_Face face;
    GH_GlyphSlot glyph;  // null: nothing is built
    GH_GlyphLoader loader;
    GH_Outline* base;
    GH_Outline* current;
    GH_Pos pos_x;  // origin offset of an accent
    GH_Pos pos_y;
    GH_Vector left_bearing;
    GH_Vector advance;
    GH_BBox bbox;
    T1_Parse_State parse_state;
    bool load_points;            // false: points are counted, not stored
    bool no_recurse;             // seac gives two subglyphs
    bool metrics_only;           // stop after hsbw/sbw
    T1_Hints_Funcs hints_funcs;  // null when not hinting
    void* hints_globals;
    T1_Builder_FuncsRec funcs;
};

// ---------------------------------------------------------------------------------------------
// Charstring decoder

constexpr int kT1MaxCharstringOperands = 256;
constexpr int kT1MaxSubrsCalls = 16;

struct T1_Decoder_ZoneRec {
    uint8_t* cursor;  // return position
    uint8_t* base;
    uint8_t* limit;
};
typedef T1_Decoder_ZoneRec* T1_Decoder_Zone;

struct T1_DecoderRec;
typedef T1_DecoderRec* T1_Decoder;

// Decodes glyph glyph_index with the same decoder (seac components).
typedef GH_Error (*T1_Decoder_Callback)(T1_Decoder decoder, uint32_t glyph_index);

struct T1_Decoder_FuncsRec {
    GH_Error (*init)(T1_Decoder decoder, GH_Face face, GH_Size size, GH_GlyphSlot slot,
                     char** glyph_names, PS_Blend blend, bool hinting, GH_Render_Mode hint_mode,
                     T1_Decoder_Callback parse_glyph);
    void (*done)(T1_Decoder decoder);
    GH_Error (*parse_charstrings)(T1_Decoder decoder, uint8_t* base, uint32_t length);
};

struct T1_DecoderRec {
    T1_BuilderRec builder;
    int32_t stack[kT1MaxCharstringOperands];
    int32_t* top;
    T1_Decoder_ZoneRec zones[kT1MaxSubrsCalls + 1];
    T1_Decoder_Zone zone;
    const GH_Service_PsCMapsRec* psnames;
    uint32_t num_glyphs;
    char** glyph_names;  // may be null (CID fonts)
    int32_t lenIV;       // for subroutines without a length table; -1: not encrypted
    int32_t num_subrs;
    uint8_t** subrs;
    size_t* subrs_len;  // null: subrs[i + 1] ends subroutine i
    GH_Matrix font_matrix;
    GH_Vector font_offset;
    int32_t flex_state;
    int32_t num_flex_vectors;
    PS_Blend blend;
    GH_Render_Mode hint_mode;
    T1_Decoder_Callback parse_callback;
    T1_Decoder_FuncsRec funcs;
    GH_Fixed* buildchar;
    uint32_t len_buildchar;
    bool seac;
};

extern const T1_Builder_FuncsRec t1_builder_funcs;
extern const T1_Decoder_FuncsRec t1_decoder_funcs;

void t1_builder_init(T1_Builder builder, GH_Face face, GH_Size size, GH_GlyphSlot glyph,
                     bool hinting) noexcept;
void t1_builder_done(T1_Builder builder) noexcept;
GH_Error t1_builder_check_points(T1_Builder builder, int32_t count) noexcept;
void t1_builder_add_point(T1_Builder builder, GH_Pos x, GH_Pos y, int on_curve) noexcept;
GH_Error t1_builder_add_point1(T1_Builder builder, GH_Pos x, GH_Pos y) noexcept;
GH_Error t1_builder_add_contour(T1_Builder builder) noexcept;
GH_Error t1_builder_start_point(T1_Builder builder, GH_Pos x, GH_Pos y) noexcept;
void t1_builder_close_contour(T1_Builder builder) noexcept;

GH_Error t1_decoder_init(T1_Decoder decoder, GH_Face face, GH_Size size, GH_GlyphSlot slot,
                         char** glyph_names, PS_Blend blend, bool hinting, GH_Render_Mode hint_mode,
                         T1_Decoder_Callback parse_glyph) noexcept;
void t1_decoder_done(T1_Decoder decoder) noexcept;
GH_Error t1_decoder_parse_charstrings(T1_Decoder decoder, uint8_t* base, uint32_t length) noexcept;

// Type 1 decryption in place: seed 55665 for the eexec section, 4330 for charstrings.
void t1_decrypt(uint8_t* buffer, ptrdiff_t length, uint16_t seed) noexcept;
constexpr uint16_t kT1EexecSeed = 55665;
constexpr uint16_t kT1CharstringSeed = 4330;
