// The "type1" driver's objects and the functions its units share: face, size and slot objects,
// glyph loading and advances, and attached AFM/PFM metrics with kerning.
#pragma once

#include "postscript/t1load.h"

struct PSH_Globals_Funcs;

// A slot with the scales of the glyph being loaded (16.16).
struct T1_GlyphSlotRec {
    GH_GlyphSlotRec root;
    GH_Fixed x_scale;
    GH_Fixed y_scale;
};
typedef T1_GlyphSlotRec* T1_GlyphSlot;

extern "C" GLYPHANE_EXPORT const GH_Driver_Class t1_driver_class;

// A face box in font units from a 16.16 one: minima rounded down, maxima up.
inline GH_BBox t1_face_bbox(const GH_BBox& box) noexcept {
    auto up = [](GH_Fixed v) { return static_cast<GH_Pos>((int64_t{v} + 0xFFFF) >> 16); };
    return {box.x_min >> 16, box.y_min >> 16, up(box.x_max), up(box.y_max)};
}

// The style name from the walk of a full name against its family name: what follows the family
// name in the full name (spaces and hyphens aside), "Regular" when nothing does, or null when
// the two part ways before the family name is used up.
const char* t1_style_from_names(const char* family, const char* full) noexcept;

// Style flags from the italic angle and the weight, no fixed sizes, the box, units per EM
// (1000 unless set), ascender, descender and height from the font box.
void t1_set_face_style_and_box(GH_Face face, const PS_FontInfoRec& info,
                               const GH_BBox& font_bbox) noexcept;

// Objects.
GH_Error T1_Face_Init(GH_Stream stream, GH_Face face, int32_t face_index, int32_t num_params,
                      GH_Parameter* params);
void T1_Face_Done(GH_Face face);
GH_Error T1_Size_Init(GH_Size size);
void T1_Size_Done(GH_Size size);
GH_Error T1_Size_Request(GH_Size size, GH_Size_Request request);
GH_Error T1_GlyphSlot_Init(GH_GlyphSlot slot);
// The hinter's globals functions for a face with the hinter interface pshinter (null without),
// when the "pshinter" module is there too.
const PSH_Globals_Funcs* t1_hinter_globals_funcs(GH_Face face, const void* pshinter) noexcept;
// Gives a slot the hinter's Type 1 calls when the face has the hinter interface (pshinter,
// null without) and the "pshinter" module is there.
void t1_slot_set_hints(GH_GlyphSlot slot, const void* pshinter) noexcept;
void T1_GlyphSlot_Done(GH_GlyphSlot slot);

// Glyph loading.
inline GH_Incremental_Interface t1_incremental(GH_Face face) noexcept {
    return face->internal ? face->internal->incremental_interface : nullptr;
}
inline GH_Pos t1_fixed_to_int(GH_Fixed v) noexcept {
    return GH_RoundFix(v) >> 16;
}
// Hands the decoded bearing and advances to the face's incremental interface, when it has
// get_glyph_metrics, and takes back what it returns; its error.
GH_Error t1_incremental_metrics(GH_Face face, uint32_t glyph_index,
                                T1_BuilderRec* builder) noexcept;
// Readies a slot for a load at size (null: unscaled): a load without recursion is also
// unscaled and unhinted, the scales are the size's, the outline is emptied; whether to hint.
bool t1_slot_begin(GH_GlyphSlot slot, GH_Size size, uint32_t* load_flags, GH_Fixed* x_scale,
                   GH_Fixed* y_scale) noexcept;
// Marks a decoded outline and takes the builder's advance. A load without recursion also gets
// the unscaled bearing and the font transform (matrix, offset) to apply, and is then complete:
// true. Otherwise the advance is the linear one too.
bool t1_slot_take_advance(GH_GlyphSlot slot, const T1_BuilderRec& builder, uint32_t load_flags,
                          const GH_Matrix& matrix, const GH_Vector& offset) noexcept;
GH_Error T1_Load_Glyph(GH_GlyphSlot slot, GH_Size size, uint32_t glyph_index, uint32_t load_flags);
GH_Error T1_Get_Advances(GH_Face face, uint32_t first, uint32_t count, uint32_t load_flags,
                         GH_Fixed* advances);
// The largest advance (16.16 font units) of the glyphs that decode; an error when none does.
GH_Error T1_Compute_Max_Advance(T1_Face face, GH_Fixed* max_advance) noexcept;
GH_Error T1_Parse_Glyph_And_Get_Char_String(T1_Decoder decoder, uint32_t glyph_index,
                                            GH_Data* char_string) noexcept;
GH_Error T1_Parse_Glyph(T1_Decoder decoder, uint32_t glyph_index);
// Scales a glyph placed in font units to the slot's scales (its points only when it was not
// hinted, both advances, unless the flags ask for no scaling) and sets the box metrics, the
// vertical ones synthesized with the vertical-layout flag.
void t1_scale_glyph(GH_GlyphSlot slot, GH_Fixed x_scale, GH_Fixed y_scale, bool hinted,
                    uint32_t load_flags) noexcept;

// Attached metrics and kerning.
GH_Error T1_Read_Metrics(GH_Face face, GH_Stream stream);
GH_Error Get_Kerning(GH_Face face, uint32_t left_glyph, uint32_t right_glyph, GH_Vector* kerning);
GH_Error T1_Get_Track_Kerning(GH_Face face, GH_Fixed point_size, int32_t degree, GH_Fixed* kerning);
// Frees attached metrics and their arrays.
void t1_done_metrics(GH_Memory memory, AFM_FontInfo* afm) noexcept;
