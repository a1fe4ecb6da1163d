// TrueType font variations: 'fvar' axes and named instances, 'avar' maps, 'gvar' glyph deltas
// and 'cvar' control value deltas, behind the driver's "multi-masters" service.
#pragma once

#include <cstdint>

#include "sfnt/ttface.h"

struct GX_AVarPair {
    GH_Fixed from_coord;
    GH_Fixed to_coord;
};

struct GX_AVarSegment {
    uint16_t pair_count;
    GX_AVarPair* correspondence;  // null when the axis's map is unusable
};

// One per face, created by the first variation call, freed at face done.
struct GX_BlendRec {
    uint32_t num_axis;
    GH_Fixed* normalized_coords;
    GH_MM_Var* mmvar;
    size_t mmvar_len;
    bool avar_checked;
    GX_AVarSegment* avar_segment;
    uint32_t tuple_count;
    GH_Fixed* tuple_coords;
    GH_Fixed* tuple_scalars;  // tuple_count scalars of the shared tuples at the coordinates
    uint32_t gv_glyph_count;
    uint32_t* glyph_offsets;  // gv_glyph_count + 1 absolute stream offsets
    uint32_t gvar_end;        // stream offset of the end of 'gvar'
    uint8_t* scratch;         // working arrays of delta reading, kept between glyphs
    size_t scratch_size;
};
typedef GX_BlendRec* GX_Blend;

// A bounded byte reader over a table's frame.
struct GX_Reader {
    const uint8_t* p;
    const uint8_t* limit;
};

GH_Error TT_Get_MM_Var(GH_Face face, GH_MM_Var** master);
GH_Error TT_Set_MM_Blend(GH_Face face, uint32_t num_coords, GH_Fixed* coords);
GH_Error TT_Set_Var_Design(GH_Face face, uint32_t num_coords, GH_Fixed* coords);

// Adds the glyph's interpolated deltas to its n_points unscaled points (the last four the
// phantom points). Points a tuple does not list are inferred within their contours (the
// n_contours end points); with no contours (composites) they stay unmoved.
GH_Error TT_Vary_Apply_Glyph_Deltas(TT_Face face, uint32_t glyph_index, GH_Vector* points,
                                    const int16_t* contours, int32_t n_contours, uint32_t n_points);
// Adds the 'cvar' deltas of the current coordinates to the face's control values.
GH_Error tt_face_vary_cvt(TT_Face face, GH_Stream stream);
void tt_done_blend(TT_Face face);

// The scalar (16.16) of a tuple at the blend's coordinates; start and end null unless the tuple
// has an intermediate region.
GH_Fixed gh_var_apply_tuple(GX_Blend blend, const GH_Fixed* peak, const GH_Fixed* start,
                            const GH_Fixed* end);

enum GX_PointList { GX_POINTS_BROKEN = 0, GX_POINTS_LISTED = 1, GX_POINTS_ALL = 2 };
// Packed point numbers into points (room for at least as many entries as the reader has
// bytes left): broken, a list of *count numbers, or all points.
GX_PointList gh_var_readpackedpoints(GX_Reader* reader, uint16_t* points, uint32_t* count);
// count packed deltas; false when the runs do not end exactly at count.
bool gh_var_readpackeddeltas(GX_Reader* reader, uint32_t count, int32_t* deltas);
