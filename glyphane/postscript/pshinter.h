// The "pshinter" module: hints PostScript outlines (Type 1, CID, CFF) from the stems recorded
// while a charstring runs and the zones and standard widths of the font's Private dictionary.
#pragma once

#include <cstdint>

#include "core/ghobjs.h"
#include "glyphane.h"
#include "glyphane_formats.h"
#include "postscript/t1decode.h"

// v (26.6) moved to the nearest pixel boundary.
inline GH_Pos psh_grid(GH_Pos v) noexcept {
    return static_cast<GH_Pos>((static_cast<uint32_t>(v) + 32u) & ~63u);
}

// ---------------------------------------------------------------------------------------------
// Font globals: one record per font dictionary and size.

struct PSH_Width {
    int32_t org;  // font units
    int32_t cur;  // 26.6
    int32_t fit;  // cur rounded to whole pixels
};

struct PSH_Widths {
    uint32_t count;
    PSH_Width widths[16];
};

struct PSH_Dimension {
    PSH_Widths stdw;
    GH_Fixed scale_mult;  // font units to 26.6
    GH_Pos scale_delta;   // 26.6
};

struct PSH_Blue_Zone {
    int32_t org_ref;    // the flat edge
    int32_t org_delta;  // height: positive for top zones, negative for bottom ones
    int32_t org_top;
    int32_t org_bottom;
    GH_Pos cur_ref;
    GH_Pos cur_delta;
    GH_Pos cur_bottom;
    GH_Pos cur_top;
};

struct PSH_Blue_Table {
    uint32_t count;
    PSH_Blue_Zone zones[16];  // org_ref ascending
};

struct PSH_Blues {
    PSH_Blue_Table normal_top;
    PSH_Blue_Table normal_bottom;
    PSH_Blue_Table family_top;
    PSH_Blue_Table family_bottom;
    GH_Fixed blue_scale;  // 1000 x BlueScale, 16.16
    int32_t blue_shift;
    int32_t blue_threshold;
    int32_t blue_fuzz;
    uint8_t no_overshoots;
};

struct PSH_GlobalsRec {
    GH_Memory memory;
    PSH_Dimension dimension[2];  // 0: x (vertical stems), 1: y (horizontal stems)
    PSH_Blues blues;
};
typedef PSH_GlobalsRec* PSH_Globals;

struct PSH_Globals_Funcs {
    GH_Error (*create)(GH_Memory memory, PS_Private priv, PSH_Globals* aglobals);
    GH_Error (*set_scale)(PSH_Globals globals, GH_Fixed x_scale, GH_Fixed y_scale, GH_Fixed x_delta,
                          GH_Fixed y_delta);
    void (*destroy)(PSH_Globals globals);
};

GH_Error psh_globals_new(GH_Memory memory, PS_Private priv, PSH_Globals* aglobals) noexcept;
GH_Error psh_globals_set_scale(PSH_Globals globals, GH_Fixed x_scale, GH_Fixed y_scale,
                               GH_Fixed x_delta, GH_Fixed y_delta) noexcept;
void psh_globals_destroy(PSH_Globals globals) noexcept;
void psh_blues_set_zones(PSH_Blues* target, uint32_t count, const int16_t* blues,
                         uint32_t count_others, const int16_t* other_blues, int32_t fuzz,
                         int family) noexcept;

// ---------------------------------------------------------------------------------------------
// Hint recording: stems, hint masks and counter masks per dimension.

enum : uint32_t { PS_HINT_FLAG_GHOST = 1, PS_HINT_FLAG_BOTTOM = 2 };

struct PS_Hint {
    int32_t pos;
    int32_t len;  // 0 for ghost stems
    uint32_t flags;
};

struct PS_Hint_Table {
    uint32_t num_hints;
    uint32_t max_hints;
    PS_Hint* hints;
};

// Bit i is bit 7 - (i mod 8) of byte i / 8. The mask holds for the outline points from the
// previous mask's end_point up to (not including) its own.
struct PS_Mask {
    uint32_t num_bits;
    uint32_t max_bits;  // a multiple of 64
    uint8_t* bytes;
    uint32_t end_point;
};

struct PS_Mask_Table {
    uint32_t num_masks;
    uint32_t max_masks;
    PS_Mask* masks;
};

struct PS_Dimension {
    PS_Hint_Table hints;
    PS_Mask_Table masks;
    PS_Mask_Table counters;
};

struct PS_HintsRec {
    GH_Memory memory;
    GH_Error error;     // the first error of the recording
    int32_t hint_type;  // 1 Type 1, 2 Type 2
    PS_Dimension dimension[2];
};
typedef PS_HintsRec* PS_Hints;

struct T2_Hints_FuncsRec {
    void* hints;
    void (*open)(void* hints);
    GH_Error (*close)(void* hints, uint32_t end_point);
    void (*stems)(void* hints, uint32_t dimension, int32_t count, GH_Fixed* coords);
    void (*hintmask)(void* hints, uint32_t end_point, uint32_t bit_count, const uint8_t* bytes);
    void (*counter)(void* hints, uint32_t bit_count, const uint8_t* bytes);
    GH_Error (*apply)(void* hints, GH_Outline* outline, void* globals, GH_Render_Mode hint_mode);
};
typedef const T2_Hints_FuncsRec* T2_Hints_Funcs;

void t1_hints_open(void* hints) noexcept;
void t2_hints_open(void* hints) noexcept;
void t1_hints_stem(void* hints, uint32_t dimension, GH_Fixed* coords) noexcept;
void ps_hints_t1stem3(void* hints, uint32_t dimension, GH_Fixed* coords) noexcept;
void ps_hints_t1reset(void* hints, uint32_t end_point) noexcept;
void t2_hints_stems(void* hints, uint32_t dimension, int32_t count, GH_Fixed* coords) noexcept;
void ps_hints_t2mask(void* hints, uint32_t end_point, uint32_t bit_count,
                     const uint8_t* bytes) noexcept;
void ps_hints_t2counter(void* hints, uint32_t bit_count, const uint8_t* bytes) noexcept;
GH_Error ps_hints_close(void* hints, uint32_t end_point) noexcept;
// Releases every array of the record; counts and capacities become 0.
void ps_hints_done(PS_Hints hints) noexcept;

// ---------------------------------------------------------------------------------------------
// The module.

struct PS_Hinter_ModuleRec {
    GH_ModuleRec root;
    PS_HintsRec ps_hints;
    PSH_Globals_Funcs globals_funcs;
    T1_Hints_FuncsRec t1_funcs;
    T2_Hints_FuncsRec t2_funcs;
};
typedef PS_Hinter_ModuleRec* PS_Hinter_Module;

struct PSHinter_Interface {
    const PSH_Globals_Funcs* (*get_globals_funcs)(GH_Module module);
    const T1_Hints_FuncsRec* (*get_t1_funcs)(GH_Module module);
    const T2_Hints_FuncsRec* (*get_t2_funcs)(GH_Module module);
};

extern "C" {
extern GLYPHANE_EXPORT const GH_Module_Class pshinter_module_class;
extern GLYPHANE_EXPORT const PSHinter_Interface pshinter_interface;
// Fits the outline (font units) with the recorded hints and the globals of its font dictionary;
// the outline then holds hinted 26.6 pixel coordinates.
GLYPHANE_EXPORT GH_Error ps_hints_apply(void* hints, GH_Outline* outline, void* globals,
                                        GH_Render_Mode hint_mode) noexcept;
}
