// Automatic hinter: the module object, per-face globals, script classes, glyph hints and the
// glyph loader, shared by the hinter's units and its tests.
#pragma once

#include <cstdint>

#include "core/ghobjs.h"

// Script identifiers, one byte per glyph in the face's map; bit 0x80 marks a digit.
enum : uint8_t {
    // AF_SCRIPT_MAX sizes the metrics array in AF_FaceGlobalsRec, so the scripts count up from 0
    // without gaps. NONE fills just the low seven bits and leaves the digit bit free: a Latin
    // digit is 0x81, and masking off 0x80 gives the script back.
    AF_SCRIPT_DUMMY = 0,
    AF_SCRIPT_LATIN = 1,
    AF_SCRIPT_CJK = 2,
    AF_SCRIPT_INDIC = 3,
    AF_SCRIPT_MAX = 4,
    AF_SCRIPT_NONE = 0x7F,
    AF_DIGIT = 0x80
};

// Scaler flags.
#define AF_SCALER_FLAG_NO_HORIZONTAL 1u
#define AF_SCALER_FLAG_NO_VERTICAL 2u
#define AF_SCALER_FLAG_NO_ADVANCE 4u

// Picks the coordinate a pass works on, x for HORZ and y for VERT, and indexes the per-axis
// arrays.
enum AF_Dimension { AF_DIMENSION_HORZ = 0, AF_DIMENSION_VERT = 1, AF_DIMENSION_MAX = 2 };

// Opposite directions are negatives of each other, so a reversal is found by testing in_dir ==
// -out_dir. NONE is 4 because -4 is no direction, which keeps two undirected vectors from passing
// that test.
enum AF_Direction : int8_t {
    AF_DIR_NONE = 4,
    AF_DIR_RIGHT = 1,
    AF_DIR_LEFT = -1,
    AF_DIR_UP = 2,
    AF_DIR_DOWN = -2
};

// Point flags.
#define AF_FLAG_CONIC 0x1u
#define AF_FLAG_CUBIC 0x2u
#define AF_FLAG_CONTROL (AF_FLAG_CONIC | AF_FLAG_CUBIC)
// Each dimension has its own touch bit, so points fixed in x still count as free when the y passes
// run.
#define AF_FLAG_TOUCH_X 0x40u
#define AF_FLAG_TOUCH_Y 0x80u
// Set while the outline is loaded; the strong pass skips such points and leaves them to
// interpolation between touched neighbours.
#define AF_FLAG_WEAK_INTERPOLATION 0x100u

struct AF_PointRec;
struct AF_SegmentRec;
struct AF_EdgeRec;
struct AF_WidthRec;
typedef AF_PointRec* AF_Point;
typedef AF_SegmentRec* AF_Segment;
typedef AF_EdgeRec* AF_Edge;
typedef AF_WidthRec* AF_Width;

// A length or position in three stages: org in font units, cur scaled, fit the value adjusted for
// the pixel grid. Scaling recomputes cur and fit from org each time, so rounding does not build up
// over size changes.
struct AF_WidthRec {
    GH_Pos org;
    GH_Pos cur;
    GH_Pos fit;
};

struct AF_PointRec {
    uint16_t flags;
    int8_t in_dir;
    int8_t out_dir;
    // Scaled position before hinting; the passes read it but never write it.
    GH_Pos ox, oy;
    // Font units, used for directions and for comparison with edge fpos, where scaled values would
    // already be rounded.
    int16_t fx, fy;
    // Working position: starts equal to ox, oy, is moved by the align passes and is what gets
    // saved.
    GH_Pos x, y;
    // Scratch for the weak pass: u is the fitted coordinate and v the original one in the current
    // dimension.
    GH_Pos u, v;
    // next and prev close into a ring per contour, so a walk can cross the contour's first point.
    AF_Point next;
    AF_Point prev;
};

struct AF_SegmentRec {
    uint8_t flags;
    int8_t dir;
    int16_t pos;
    int16_t min_coord;
    int16_t max_coord;
    int16_t height;
    // Null while the segment belongs to no edge; its points are then not aligned.
    AF_Edge edge;
    AF_Segment edge_next;
    // Two segments that link to each other form a stem; a one-sided link does not count as one
    // when widths are measured.
    AF_Segment link;
    AF_Segment serif;
    GH_Pos num_linked;
    GH_Pos score;
    GH_Pos len;
    // The run goes from first to last inclusive, following next.
    AF_Point first;
    AF_Point last;
};

struct AF_EdgeRec {
    // Sort key of the axis's edge array, in font units.
    int16_t fpos;
    GH_Pos opos;
    GH_Pos pos;
    uint8_t flags;
    int8_t dir;
    // Cached slope from this edge to the next one, 16.16 pixels per font unit; 0 means not
    // computed yet.
    GH_Fixed scale;
    AF_Width blue_edge;
    AF_Edge link;
    AF_Edge serif;
    int32_t num_linked;
    int32_t score;
    AF_Segment first;
    AF_Segment last;
};

struct AF_AxisHintsRec {
    int32_t num_segments;
    // Capacity, kept apart from the count so that a reload can empty the axis and still reuse its
    // storage.
    int32_t max_segments;
    AF_Segment segments;
    int32_t num_edges;
    int32_t max_edges;
    AF_Edge edges;
    // Decides on which side of equal-positioned edges a new edge is inserted; set from the
    // outline's fill orientation.
    int8_t major_dir;
};
typedef AF_AxisHintsRec* AF_AxisHints;

struct AF_ScriptMetricsRec;
typedef AF_ScriptMetricsRec* AF_ScriptMetrics;

struct AF_GlyphHintsRec {
    // Must be set before the first reload. Null marks the hints as released.
    GH_Memory memory;
    GH_Fixed x_scale;
    GH_Pos x_delta;
    GH_Fixed y_scale;
    GH_Pos y_delta;
    int32_t max_points;
    int32_t num_points;
    AF_Point points;
    int32_t max_contours;
    int32_t num_contours;
    AF_Point* contours;
    AF_AxisHintsRec axis[AF_DIMENSION_MAX];
    uint32_t scaler_flags;
    uint32_t other_flags;
    AF_ScriptMetrics metrics;
};
typedef AF_GlyphHintsRec* AF_GlyphHints;

struct AF_ScalerRec {
    GH_Face face;
    GH_Fixed x_scale;
    GH_Fixed y_scale;
    GH_Pos x_delta;
    GH_Pos y_delta;
    uint32_t render_mode;
    uint32_t flags;
};
typedef AF_ScalerRec* AF_Scaler;

struct AF_FaceGlobalsRec;
typedef AF_FaceGlobalsRec* AF_FaceGlobals;

struct AF_ScriptClassRec {
    uint8_t script;
    const uint32_t* script_uni_ranges;  // (first, last) pairs ended by (0, 0)
    uint32_t standard_char;
    // Byte size of the script's own metrics record, which begins with AF_ScriptMetricsRec and is
    // cast from it by the script's functions.
    int32_t script_metrics_size;
    GH_Error (*script_metrics_init)(AF_ScriptMetrics metrics, GH_Face face);
    void (*script_metrics_scale)(AF_ScriptMetrics metrics, AF_Scaler scaler);
    void (*script_metrics_done)(AF_ScriptMetrics metrics);
    GH_Error (*script_hints_init)(AF_GlyphHints hints, AF_ScriptMetrics metrics);
    GH_Error (*script_hints_apply)(AF_GlyphHints hints, GH_Outline* outline,
                                   AF_ScriptMetrics metrics);
};
typedef const AF_ScriptClassRec* AF_ScriptClass;

// Common header of every script's metrics record.
struct AF_ScriptMetricsRec {
    AF_ScriptClass clazz;
    // Holds the scale in effect after a script has adjusted it, which may differ from the scale
    // requested; the glyph hints take theirs from here.
    AF_ScalerRec scaler;
    uint8_t digits_have_same_width;
    AF_FaceGlobals globals;
};

struct AF_FaceGlobalsRec {
    GH_Face face;
    int32_t glyph_count;
    uint8_t* glyph_scripts;  // stored right after the record
    // Largest ppem at which the x-height is rounded up more eagerly; 0 turns that off.
    uint32_t increase_x_height;
    AF_ScriptMetrics metrics[AF_SCRIPT_MAX];
    GH_Module module;
};

struct AF_LoaderRec {
    GH_Face face;
    AF_FaceGlobals globals;
    GH_GlyphLoader gloader;
    AF_GlyphHintsRec hints;
    AF_ScriptMetrics metrics;
    bool transformed;
    GH_Matrix trans_matrix;
    GH_Vector trans_delta;
    GH_Vector pp1;
    GH_Vector pp2;
};
typedef AF_LoaderRec* AF_Loader;

struct AF_ModuleRec {
    GH_ModuleRec root;
    uint32_t fallback_script;
    AF_LoaderRec loader;
};
typedef AF_ModuleRec* AF_Module;

extern const AF_ScriptClassRec af_dummy_script_class;
extern const AF_ScriptClassRec af_latin_script_class;
extern const AF_ScriptClassRec af_cjk_script_class;
extern const AF_ScriptClassRec af_indic_script_class;
extern const AF_ScriptClass af_script_classes[];

// Face globals.
GH_Error af_face_globals_new(GH_Face face, AF_FaceGlobals* aglobals, AF_Module module) noexcept;
void af_face_globals_free(void* globals) noexcept;
// The metrics of a glyph's script, created on first use; a map entry naming no script gets the
// dummy script's.
GH_Error af_face_globals_get_metrics(AF_FaceGlobals globals, uint32_t gindex,
                                     AF_ScriptMetrics* ametrics) noexcept;

// Glyph hints.
GH_Error af_glyph_hints_reload(AF_GlyphHints hints, GH_Outline* outline) noexcept;
GH_Error af_axis_hints_new_segment(AF_AxisHints axis, GH_Memory memory,
                                   AF_Segment* asegment) noexcept;
// Insertion shifts later edges and growth may move the whole array, so an AF_Edge obtained earlier
// can be stale after this call.
GH_Error af_axis_hints_new_edge(AF_AxisHints axis, int32_t fpos, AF_Direction dir, GH_Memory memory,
                                AF_Edge* aedge) noexcept;
// The align passes run in this order for a dimension: edge points first, then strong points, which
// skip those already touched, then weak points, which interpolate between whatever is touched.
// Saving comes last.
void af_glyph_hints_align_edge_points(AF_GlyphHints hints, AF_Dimension dim) noexcept;
void af_glyph_hints_align_strong_points(AF_GlyphHints hints, AF_Dimension dim) noexcept;
void af_glyph_hints_align_weak_points(AF_GlyphHints hints, AF_Dimension dim) noexcept;
void af_glyph_hints_save(AF_GlyphHints hints, GH_Outline* outline) noexcept;
void af_glyph_hints_done(AF_GlyphHints hints) noexcept;

// Dummy script.
GH_Error af_dummy_hints_init(AF_GlyphHints hints, AF_ScriptMetrics metrics) noexcept;
GH_Error af_dummy_hints_apply(AF_GlyphHints hints, GH_Outline* outline,
                              AF_ScriptMetrics metrics) noexcept;

// Loading.
GH_Error af_loader_load_g(AF_Loader loader, AF_Scaler scaler, uint32_t glyph_index,
                          uint32_t load_flags, int depth) noexcept;

extern "C" {
GLYPHANE_EXPORT extern const GH_Module_Class autofit_module_class;
GLYPHANE_EXPORT extern const GH_AutoHinter_InterfaceRec af_autofitter_interface;
GLYPHANE_EXPORT extern const GH_Service_PropertiesRec af_service_properties;
GLYPHANE_EXPORT GH_Error af_autofitter_load_glyph(GH_Module module, GH_GlyphSlot slot, GH_Size size,
                                                  uint32_t glyph_index, uint32_t load_flags);
GLYPHANE_EXPORT GH_Error af_property_set(GH_Module module, const char* property_name,
                                         const void* value);
GLYPHANE_EXPORT GH_Error af_property_get(GH_Module module, const char* property_name, void* value);
GLYPHANE_EXPORT GH_Error af_property_get_face_globals(GH_Face face, AF_FaceGlobals* aglobals,
                                                      AF_Module module);
// Debugging hooks; this build keeps no dump.
GLYPHANE_EXPORT void af_glyph_hints_dump_points(AF_GlyphHints hints, int to_stdout);
GLYPHANE_EXPORT void af_glyph_hints_dump_segments(AF_GlyphHints hints, int to_stdout);
GLYPHANE_EXPORT void af_glyph_hints_dump_edges(AF_GlyphHints hints, int to_stdout);
GLYPHANE_EXPORT GH_Error af_glyph_hints_get_num_segments(AF_GlyphHints hints, int dimension,
                                                         int32_t* num_segments);
GLYPHANE_EXPORT GH_Error af_glyph_hints_get_segment_offset(AF_GlyphHints hints, int dimension,
                                                           int32_t idx, GH_Pos* offset);
}
