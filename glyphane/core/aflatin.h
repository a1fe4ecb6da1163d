// Automatic hinter, Latin script: the measured metrics (standard widths and blue zones) with
// their scaling, and the segment, edge and stem functions the other scripts reuse.
#pragma once

#include "core/afglobal.h"

#define AF_LATIN_MAX_WIDTHS 16
#define AF_LATIN_BLUE_MAX 6
#define AF_LATIN_MAX_TEST_CHARACTERS 12

// Blue zone flags.
#define AF_LATIN_BLUE_ACTIVE 1u
#define AF_LATIN_BLUE_TOP 2u
#define AF_LATIN_BLUE_ADJUSTMENT 4u

// Segment and edge flags.
#define AF_EDGE_NORMAL 0u
#define AF_EDGE_ROUND 1u
#define AF_EDGE_SERIF 2u
#define AF_EDGE_DONE 4u

// Other flags of the hints.
#define AF_LATIN_HINTS_HORZ_SNAP 1u
#define AF_LATIN_HINTS_VERT_SNAP 2u
#define AF_LATIN_HINTS_STEM_ADJUST 4u
#define AF_LATIN_HINTS_MONO 8u

// A Latin constant c in 2048ths of the EM.
#define AF_LATIN_CONSTANT(metrics, c) \
    (static_cast<GH_Pos>(c) * static_cast<GH_Pos>((metrics)->units_per_em) / 2048)

struct AF_LatinBlueRec {
    AF_WidthRec ref;
    AF_WidthRec shoot;
    uint32_t flags;
};
typedef AF_LatinBlueRec* AF_LatinBlue;

struct AF_LatinAxisRec {
    GH_Fixed scale;
    GH_Pos delta;
    uint32_t width_count;
    AF_WidthRec widths[AF_LATIN_MAX_WIDTHS];
    GH_Pos edge_distance_threshold;
    GH_Pos standard_width;
    uint8_t extra_light;
    uint32_t blue_count;
    AF_LatinBlueRec blues[AF_LATIN_BLUE_MAX];
    GH_Fixed org_scale;
    GH_Pos org_delta;
};
typedef AF_LatinAxisRec* AF_LatinAxis;

struct AF_LatinMetricsRec {
    AF_ScriptMetricsRec root;
    uint32_t units_per_em;
    AF_LatinAxisRec axis[AF_DIMENSION_MAX];
};
typedef AF_LatinMetricsRec* AF_LatinMetrics;

// The six blue zones' test characters, in zone order.
extern const char af_latin_blue_chars[AF_LATIN_BLUE_MAX][AF_LATIN_MAX_TEST_CHARACTERS + 1];

void af_sort_pos(uint32_t count, GH_Pos* table) noexcept;
void af_sort_and_quantize_widths(uint32_t* count, AF_WidthRec* widths, GH_Pos threshold) noexcept;

// Measures the metrics of a face; an allocation failure while measuring is returned.
GH_Error af_latin_metrics_init(AF_ScriptMetrics metrics, GH_Face face) noexcept;
GH_Error af_latin_metrics_init_widths(AF_LatinMetrics metrics, GH_Face face) noexcept;
void af_latin_metrics_scale(AF_ScriptMetrics metrics, AF_Scaler scaler) noexcept;

GH_Error af_latin_hints_init(AF_GlyphHints hints, AF_ScriptMetrics metrics) noexcept;
GH_Error af_latin_hints_apply(AF_GlyphHints hints, GH_Outline* outline,
                              AF_ScriptMetrics metrics) noexcept;
GH_Error af_latin_hints_compute_segments(AF_GlyphHints hints, AF_Dimension dim) noexcept;
void af_latin_hints_link_segments(AF_GlyphHints hints, AF_Dimension dim) noexcept;
GH_Error af_latin_hints_compute_edges(AF_GlyphHints hints, AF_Dimension dim) noexcept;
GH_Pos af_latin_compute_stem_width(AF_GlyphHints hints, AF_Dimension dim, GH_Pos width,
                                   uint32_t base_flags, uint32_t stem_flags) noexcept;
void af_latin_align_linked_edge(AF_GlyphHints hints, AF_Dimension dim, AF_Edge base,
                                AF_Edge stem) noexcept;
