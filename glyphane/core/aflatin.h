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
// Loads the glyph of a character in font units; false when there is nothing to measure (no
// glyph, a failed load, an empty outline), with an allocation failure in *error.
bool af_load_unscaled(GH_Face face, uint32_t charcode, GH_Error* error) noexcept;
// Sets whether the digits '0' to '9' share one advance.
GH_Error af_metrics_check_digits(AF_ScriptMetrics metrics, GH_Face face) noexcept;
// The stem widths of a character's outline per dimension, sorted and quantized, found by the
// Latin segments and links; at most AF_LATIN_MAX_WIDTHS per dimension.
GH_Error af_measure_widths(GH_Face face, uint32_t std_char, uint32_t units_per_em,
                           AF_WidthRec* const widths[AF_DIMENSION_MAX],
                           uint32_t counts[AF_DIMENSION_MAX]) noexcept;
void af_sort_and_quantize_widths(uint32_t* count, AF_WidthRec* widths, GH_Pos threshold) noexcept;

// Measures the metrics of a face; an allocation failure while measuring is returned.
GH_Error af_latin_metrics_init(AF_ScriptMetrics metrics, GH_Face face) noexcept;
GH_Error af_latin_metrics_init_widths(AF_LatinMetrics metrics, GH_Face face) noexcept;
void af_latin_metrics_scale(AF_ScriptMetrics metrics, AF_Scaler scaler) noexcept;

// Standard widths of a Latin or CJK metrics record from its class's standard character (or
// fallback_char without a class): the measured ones, else 50/2048 of the EM.
template <class Metrics>
GH_Error af_metrics_init_widths(Metrics* metrics, GH_Face face, uint32_t fallback_char) noexcept {
    const uint32_t std_char =
        metrics->root.clazz ? metrics->root.clazz->standard_char : fallback_char;
    AF_WidthRec* const widths[] = {metrics->axis[0].widths, metrics->axis[1].widths};
    uint32_t counts[AF_DIMENSION_MAX];
    const GH_Error error = af_measure_widths(face, std_char, metrics->units_per_em, widths, counts);
    for (int d = 0; d < AF_DIMENSION_MAX; ++d) {
        auto& axis = metrics->axis[d];
        axis.width_count = counts[d];
        axis.standard_width =
            axis.width_count ? axis.widths[0].org : AF_LATIN_CONSTANT(metrics, 50);
        axis.edge_distance_threshold = axis.standard_width / 5;
        axis.extra_light = 0;
    }
    return error;
}

// Runs measure() with the face's Unicode charmap selected, then restores the previous one;
// without a Unicode charmap nothing is measured.
template <class Measure>
GH_Error af_with_unicode_charmap(GH_Face face, Measure measure) noexcept {
    const GH_Charmap old_charmap = face->charmap;
    GH_Error error = 0;
    if (GH_Select_Charmap(face, GH_ENCODING_UNICODE) == 0) error = measure();
    if (old_charmap)
        GH_Set_Charmap(face, old_charmap);
    else
        face->charmap = nullptr;
    return error;
}

// A script's fitted stem width for an edge distance.
using AF_StemWidthFn = GH_Pos (*)(AF_GlyphHints hints, AF_Dimension dim, GH_Pos width,
                                  uint32_t base_flags, uint32_t stem_flags) noexcept;
// Places the edges on blue zones at the zones' fitted positions, with their stem partners at
// the fitted width; returns the first edge so placed (the anchor), or null.
AF_Edge af_hint_blue_edges(AF_GlyphHints hints, AF_Dimension dim,
                           AF_StemWidthFn stem_width) noexcept;
// The index of the first edge (sorted by position) whose fpos lies above low.
int32_t af_edges_first_above(const AF_AxisHintsRec& axis, int64_t low) noexcept;

// Snap, stem-adjust and monochrome flags of a render mode.
uint32_t af_hints_mode_flags(uint32_t render_mode) noexcept;
// A width near one of the measured ones (within a pixel and a half) becomes it.
GH_Pos af_snap_width(const AF_WidthRec* widths, uint32_t count, GH_Pos width) noexcept;
// With 6 or 12 edges, the third of three evenly spaced stems is moved to keep the spacing;
// with linked_pairs, only when each of the three edges links to the edge after it.
void af_align_m_stems(AF_AxisHints axis, bool linked_pairs) noexcept;
// After grouping: each segment's edge, and per edge its link, serif and round flag.
void af_edges_compute_properties(AF_AxisHints axis) noexcept;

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
