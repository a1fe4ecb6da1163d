// The "cff" driver's objects and the Type 2 charstring decoder: the outline builder, the
// decoder state, the size and slot records, and the driver entries of the driver's units.
#pragma once

#include <cstdint>
#include <type_traits>

#include "postscript/cff.h"
#include "postscript/pshinter.h"
#include "sfnt/ttface.h"

// ---------------------------------------------------------------------------------------------
// Size and slot records

struct CFF_SizeRec {
    GH_SizeRec root;
    uint32_t strike_index;  // 0xFFFFFFFF: no embedded-bitmap strike
};
typedef CFF_SizeRec* CFF_Size;

struct CFF_GlyphSlotRec {
    GH_GlyphSlotRec root;
    GH_Fixed x_scale;  // the scales of the last load, 1.0 when unscaled
    GH_Fixed y_scale;
};
typedef CFF_GlyphSlotRec* CFF_GlyphSlot;

constexpr uint32_t kCffNoStrike = 0xFFFFFFFFu;

// Hinter globals of a size: entry 0 the top font's, entry i + 1 those of sub-font i.
struct CFF_Size_Globals {
    PSH_Globals globals[kCffMaxSubfonts + 1];
};

// ---------------------------------------------------------------------------------------------
// Decoder

constexpr int kCffStackSize = 48;
constexpr int kCffMaxZones = 32;
constexpr int kCffBuildCharSize = 32;

struct CFF_Builder {
    GH_Memory memory;
    TT_Face face;
    CFF_GlyphSlot glyph;
    GH_GlyphLoader loader;
    GH_Outline* base;
    GH_Outline* current;
    GH_Fixed pos_x;
    GH_Fixed pos_y;
    GH_Vector left_bearing;
    GH_Vector advance;
    uint8_t path_begun;
    uint8_t load_points;
    uint8_t no_recurse;
    T2_Hints_Funcs hints_funcs;
    void* hints_globals;
};

struct CFF_Decoder_Zone {
    const uint8_t* base;
    const uint8_t* limit;
    const uint8_t* cursor;
};

struct CFF_Decoder {
    CFF_Builder builder;
    CFF_Font* cff;
    GH_Fixed stack[kCffStackSize + 1];
    int32_t top;  // number of values on the stack
    CFF_Decoder_Zone zones[kCffMaxZones + 1];
    CFF_Decoder_Zone* zone;
    int32_t num_hints;
    int32_t glyph_width;
    int32_t nominal_width;
    uint8_t read_width;
    uint8_t width_only;
    GH_Fixed buildchar[kCffBuildCharSize];
    uint32_t num_locals;
    uint32_t num_globals;
    int32_t locals_bias;
    int32_t globals_bias;
    uint8_t** locals;
    uint8_t** globals;
    GH_Render_Mode hint_mode;
    uint8_t seac;
    uint32_t random_seed;
    uint32_t work;  // operators and operands executed by this glyph, subroutines and components
};
static_assert(std::is_trivially_destructible_v<CFF_Decoder>);

// Operators and operands a glyph may execute in all, subroutine calls and seac components
// included: real glyphs run a few thousand, while 32 levels of subroutines that each call the
// next twice would run billions.
constexpr uint32_t kCffMaxWork = 1u << 22;

// The bias of a subroutine table with `count` entries.
int32_t cff_compute_bias(int32_t charstring_type, uint32_t count) noexcept;

// Sets up a decoder for one glyph of `face` into `slot` (null slot: no outline storage; only
// the decoder tests use that).
void cff_decoder_init(CFF_Decoder* decoder, TT_Face face, CFF_Size size, CFF_GlyphSlot slot,
                      bool hinting, GH_Render_Mode hint_mode) noexcept;
// Takes the local subroutines and widths of the font dictionary that holds the glyph.
void cff_decoder_prepare(CFF_Decoder* decoder, CFF_SubFont* subfont) noexcept;
GH_Error cff_decoder_parse_charstrings(CFF_Decoder* decoder, const uint8_t* bytes,
                                       uint32_t length) noexcept;
GH_Error cff_operator_seac(CFF_Decoder* decoder, GH_Fixed asb, GH_Fixed adx, GH_Fixed ady,
                           int32_t bchar, int32_t achar) noexcept;

GH_Error cff_get_glyph_data(TT_Face face, uint32_t glyph_index, uint8_t** pbytes,
                            uint32_t* plength) noexcept;
void cff_free_glyph_data(TT_Face face, uint8_t** pbytes, uint32_t length) noexcept;

// Builder
GH_Error check_points(CFF_Builder* builder, int32_t count) noexcept;
GH_Error cff_builder_start_point(CFF_Builder* builder, GH_Fixed x, GH_Fixed y) noexcept;
void cff_builder_add_point(CFF_Builder* builder, GH_Fixed x, GH_Fixed y, int on_curve) noexcept;
void cff_builder_close_contour(CFF_Builder* builder) noexcept;

// ---------------------------------------------------------------------------------------------
// Driver entries

extern "C" GLYPHANE_EXPORT const GH_Driver_Class cff_driver_class;

GH_Error cff_slot_load(CFF_GlyphSlot slot, CFF_Size size, uint32_t glyph_index,
                       uint32_t load_flags) noexcept;
GH_Error cff_glyph_load(GH_GlyphSlot slot, GH_Size size, uint32_t glyph_index, uint32_t load_flags);
GH_Error cff_get_advances(GH_Face face, uint32_t first, uint32_t count, uint32_t load_flags,
                          GH_Fixed* advances);

GH_Error cff_face_init(GH_Stream stream, GH_Face face, int32_t face_index, int32_t num_params,
                       GH_Parameter* params);
void cff_face_done(GH_Face face);
GH_Error cff_size_init(GH_Size size);
void cff_size_done(GH_Size size);
GH_Error cff_size_request(GH_Size size, GH_Size_Request request);
GH_Error cff_size_select(GH_Size size, uint32_t strike_index);
GH_Error cff_slot_init(GH_GlyphSlot slot);
void cff_slot_done(GH_GlyphSlot slot);
GH_Error cff_get_kerning(GH_Face face, uint32_t left, uint32_t right, GH_Vector* kerning);

const PSH_Globals_Funcs* cff_size_get_globals_funcs(CFF_Size size) noexcept;
void cff_make_private_dict(CFF_SubFont* subfont, PS_Private priv) noexcept;
const char* cff_sid_to_glyph_name(void* face, uint32_t glyph_index);

// The font a face's driver loaded (null before its load).
inline CFF_Font* cff_font_of(TT_Face face) noexcept {
    return static_cast<CFF_Font*>(face->extra.data);
}

extern const GH_CMap_ClassRec cff_cmap_encoding_class_rec;
extern const GH_CMap_ClassRec cff_cmap_unicode_class_rec;
