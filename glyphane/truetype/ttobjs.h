// The TrueType driver's objects: driver, size with its per-size bytecode state, glyph zones,
// the execution context records, and the glyph loader's state.
#pragma once

#include <cstdint>

#include "dsp/point_scale.h"
#include "sfnt/ttface.h"

// ---------------------------------------------------------------------------------------------
// Execution context records

struct TT_UnitVector {
    int16_t x, y;  // 2.14
};

struct TT_GraphicsState {
    uint16_t rp0, rp1, rp2;
    TT_UnitVector dual_vector, proj_vector, free_vector;
    int32_t loop;
    GH_F26Dot6 minimum_distance;
    int32_t round_state;
    bool auto_flip;
    GH_F26Dot6 control_value_cutin;
    GH_F26Dot6 single_width_cutin;
    GH_F26Dot6 single_width_value;
    int16_t delta_base;
    int16_t delta_shift;
    uint8_t instruct_control;
    bool scan_control;
    int32_t scan_type;
    uint16_t gep0, gep1, gep2;
};

extern const TT_GraphicsState tt_default_graphics_state;

enum { TT_CODERANGE_NONE = 0, TT_CODERANGE_FONT = 1, TT_CODERANGE_CVT = 2, TT_CODERANGE_GLYPH = 3 };

struct TT_CodeRange {
    uint8_t* base;
    uint32_t size;
};

struct TT_DefRecord {
    int32_t range;
    uint32_t start;
    uint32_t end;
    uint32_t opc;
    bool active;
};

struct TT_CallRec {
    int32_t caller_range;
    uint32_t caller_ip;
    int32_t cur_count;
    uint32_t cur_restart;
    uint32_t cur_end;
};

struct TT_GlyphZone {
    GH_Memory memory;
    uint16_t max_points;
    int16_t max_contours;
    uint16_t n_points;
    int16_t n_contours;
    GH_Vector* org;
    GH_Vector* cur;
    GH_Vector* orus;
    uint8_t* tags;
    uint16_t* contours;
    uint16_t first_point;
};

struct TT_Size_Metrics {
    GH_Fixed x_ratio;
    GH_Fixed y_ratio;
    uint16_t ppem;
    GH_Fixed ratio;
    GH_Fixed scale;
    GH_F26Dot6 compensations[4];
    bool valid;
    bool rotated;
    bool stretched;
};

struct TT_ExecContextRec;
typedef TT_ExecContextRec* TT_ExecContext;
struct TT_SizeRec;
typedef TT_SizeRec* TT_Size;

// The interpreter run for a face: the library's TrueType debug hook, or the engine's own.
typedef GH_Error (*TT_Interpreter)(TT_ExecContext context);

// The interpreter's primitives chosen per run and per vector change.
typedef GH_F26Dot6 (*TT_Round_Func)(TT_ExecContext exc, GH_F26Dot6 distance,
                                    GH_F26Dot6 compensation);
typedef GH_F26Dot6 (*TT_Project_Func)(TT_ExecContext exc, GH_Pos dx, GH_Pos dy);
typedef void (*TT_Move_Func)(TT_ExecContext exc, TT_GlyphZone* zone, uint16_t point,
                             GH_F26Dot6 distance);
typedef GH_F26Dot6 (*TT_Get_CVT_Func)(TT_ExecContext exc, uint32_t index);
typedef void (*TT_Set_CVT_Func)(TT_ExecContext exc, uint32_t index, GH_F26Dot6 value);

struct TT_ExecContextRec {
    TT_Face face;
    TT_Size size;
    GH_Memory memory;
    GH_Error error;
    int32_t top;
    int32_t stack_size;
    int32_t* stack;
    int32_t args;
    int32_t new_top;
    TT_GlyphZone zp0, zp1, zp2;
    TT_GlyphZone pts;
    TT_GlyphZone twilight;
    GH_Size_Metrics metrics;
    TT_Size_Metrics tt_metrics;
    TT_GraphicsState GS;
    int32_t cur_range;
    uint8_t* code;
    uint32_t IP;
    uint32_t code_size;
    uint8_t opcode;
    int32_t length;
    bool step_ins;
    uint32_t cvt_size;
    int32_t* cvt;
    uint16_t glyph_size;
    uint8_t* glyph_ins;
    uint32_t num_fdefs, max_fdefs;
    TT_DefRecord* fdefs;
    uint32_t num_idefs, max_idefs;
    TT_DefRecord* idefs;
    uint32_t max_func;
    uint32_t max_ins;
    int32_t call_top, call_size;
    TT_CallRec* call_stack;
    int32_t max_points, max_contours;
    TT_CodeRange code_range_table[3];
    uint16_t store_size;
    int32_t* storage;
    GH_F26Dot6 period, phase, threshold;
    bool instruction_trap;
    bool is_composite;
    bool pedantic_hinting;
    int32_t f_dot_p;
    TT_Round_Func func_round;
    TT_Project_Func func_project;
    TT_Project_Func func_dualproj;
    TT_Move_Func func_move;
    TT_Move_Func func_move_orig;
    TT_Get_CVT_Func func_read_cvt;
    TT_Set_CVT_Func func_write_cvt;
    TT_Set_CVT_Func func_move_cvt;
    bool grayscale;
};

extern "C" GLYPHANE_EXPORT TT_ExecContext TT_New_Context(GH_Driver driver);
GH_Error TT_Done_Context(TT_ExecContext context);
GH_Error TT_Load_Context(TT_ExecContext context, TT_Face face, TT_Size size);
GH_Error Update_Max(GH_Memory memory, uint32_t* size, size_t item_size, void** buffer,
                    uint32_t new_max);

// ---------------------------------------------------------------------------------------------
// Driver and size

struct TT_DriverRec {
    GH_DriverRec root;
    TT_ExecContext context;
    PointDsp point_dsp;
};
typedef TT_DriverRec* TT_Driver;

struct TT_SizeRec {
    GH_SizeRec root;
    GH_Size_Metrics metrics;  // the driver's own copy (integer ppem scaling)
    TT_Size_Metrics ttmetrics;
    uint32_t strike_index;  // 0xFFFFFFFF: none
    uint32_t num_function_defs, max_function_defs;
    TT_DefRecord* function_defs;
    uint32_t num_instruction_defs, max_instruction_defs;
    TT_DefRecord* instruction_defs;
    uint32_t max_func, max_ins;
    TT_CodeRange code_range_table[3];
    TT_GraphicsState GS;
    uint32_t cvt_size;
    int32_t* cvt;
    uint16_t storage_size;
    int32_t* storage;
    TT_GlyphZone twilight;
    bool bytecode_ready;
    bool cvt_ready;
    // A font or control-value program failed in a non-pedantic load: the size loads unhinted
    // until its next scaling.
    bool bytecode_failed;
    bool cvt_grayscale;  // the hinting target the control-value program last ran for
};

extern "C" GLYPHANE_EXPORT const GH_Driver_Class tt_driver_class;

GH_Error tt_face_init(GH_Stream stream, GH_Face face, int32_t face_index, int32_t num_params,
                      GH_Parameter* params);
void tt_face_done(GH_Face face);
// Loads 'cvt ' into the face (with the 'cvar' deltas of coordinates in effect).
GH_Error tt_face_load_cvt(TT_Face face, GH_Stream stream);
GH_Error tt_size_init(GH_Size size);
void tt_size_done(GH_Size size);
GH_Error tt_size_request(GH_Size size, GH_Size_Request req);
GH_Error tt_size_select(GH_Size size, uint32_t strike_index);
GH_Error tt_size_reset(TT_Size size);
void tt_glyphzone_done(TT_GlyphZone* zone);
// Creates the bytecode state and runs the font program when missing, then rescales the control
// values and runs the control-value program when they are not current.
GH_Error tt_size_ready_bytecode(TT_Size size, bool pedantic);
// Scales the face's control values to the size.
void tt_size_scale_cvt(TT_Size size);
GH_Error tt_size_run_prep(TT_Size size, bool pedantic);
// Runs the face's interpreter (the TrueType debug hook, or TT_RunIns) on the context.
GH_Error tt_run_interpreter(TT_Face face, TT_ExecContext exec);

// ---------------------------------------------------------------------------------------------
// Glyph loading

struct TT_LoaderRec {
    TT_Face face;
    TT_Size size;
    GH_GlyphSlot glyph;
    GH_GlyphLoader gloader;
    uint32_t load_flags;
    uint32_t glyph_index;
    GH_Stream stream;
    int32_t byte_len;
    int16_t n_contours;
    GH_BBox bbox;
    int32_t left_bearing;
    int32_t advance;
    int32_t linear;
    bool linear_def;
    GH_Vector pp1, pp2, pp3, pp4;
    int32_t top_bearing;
    int32_t vadvance;
    uint32_t glyf_offset;
    TT_ExecContext exec;
    uint32_t ins_pos;
    const uint8_t* cursor;
    const uint8_t* limit;
    // The control box of the points the last glyph loaded added (a component's with its
    // components'), when they were scaled as decoded and components only moved: it spares a
    // pass over them.
    GH_BBox points_box;
    bool points_box_known;
    // Last: set up before each use; loader_init sets each field above it.
    TT_GlyphZone zone;
};
typedef TT_LoaderRec* TT_Loader;

uint32_t tt_face_get_location(TT_Face face, uint32_t glyph_index, uint32_t* length);
GH_Error TT_Access_Glyph_Frame(TT_Loader loader, uint32_t glyph_index, uint32_t offset,
                               uint32_t byte_count);
void TT_Forget_Glyph_Frame(TT_Loader loader);
GH_Error TT_Load_Glyph_Header(TT_Loader loader);
GH_Error TT_Load_Simple_Glyph(TT_Loader loader);
GH_Error TT_Load_Composite_Glyph(TT_Loader loader);
void tt_init_glyph_loading(TT_Face face);

GH_Error tt_glyph_load(GH_GlyphSlot slot, GH_Size size, uint32_t glyph_index, uint32_t load_flags);
GH_Error tt_get_kerning(GH_Face face, uint32_t left, uint32_t right, GH_Vector* kerning);
GH_Error tt_get_advances(GH_Face face, uint32_t first, uint32_t count, uint32_t flags,
                         GH_Fixed* advances);
