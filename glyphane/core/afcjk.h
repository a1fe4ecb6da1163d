// Automatic hinter, CJK and Indic scripts: metrics measured on ideographs (stem widths, top and
// bottom zones), their scaling, and the hinting of crowded stems without advance changes.
#pragma once

#include "core/aflatin.h"

#define AF_CJK_MAX_WIDTHS AF_LATIN_MAX_WIDTHS
#define AF_CJK_BLUE_MAX 4
#define AF_CJK_MAX_TEST_CHARACTERS 32

// Blue zone flags.
#define AF_CJK_BLUE_ACTIVE 1u
#define AF_CJK_BLUE_TOP 2u
#define AF_CJK_BLUE_RIGHT 4u

// Zones and kinds of the test ideographs.
enum {
    AF_CJK_BLUE_TOP_ZONE,
    AF_CJK_BLUE_BOTTOM_ZONE,
    AF_CJK_BLUE_LEFT_ZONE,
    AF_CJK_BLUE_RIGHT_ZONE,
    AF_CJK_BLUE_ZONE_MAX
};
enum { AF_CJK_BLUE_FILLED, AF_CJK_BLUE_UNFILLED, AF_CJK_BLUE_KIND_MAX };

struct AF_CJKBlueRec {
    AF_WidthRec ref;
    AF_WidthRec shoot;
    uint32_t flags;
};
typedef AF_CJKBlueRec* AF_CJKBlue;

struct AF_CJKAxisRec {
    GH_Fixed scale;
    GH_Pos delta;
    uint32_t width_count;
    AF_WidthRec widths[AF_CJK_MAX_WIDTHS];
    GH_Pos edge_distance_threshold;
    GH_Pos standard_width;
    uint8_t extra_light;
    uint32_t blue_count;
    AF_CJKBlueRec blues[AF_CJK_BLUE_MAX];
    GH_Fixed org_scale;
    GH_Pos org_delta;
};
typedef AF_CJKAxisRec* AF_CJKAxis;

struct AF_CJKMetricsRec {
    AF_ScriptMetricsRec root;
    uint32_t units_per_em;
    AF_CJKAxisRec axis[AF_DIMENSION_MAX];
};
typedef AF_CJKMetricsRec* AF_CJKMetrics;

// Test ideographs by zone and kind, 0-terminated; only the top and bottom zones have any.
extern const uint32_t af_cjk_hani_blue_chars[AF_CJK_BLUE_ZONE_MAX][AF_CJK_BLUE_KIND_MAX]
                                            [AF_CJK_MAX_TEST_CHARACTERS + 1];

GH_Error af_cjk_metrics_init(AF_ScriptMetrics metrics, GH_Face face) noexcept;
void af_cjk_metrics_scale(AF_ScriptMetrics metrics, AF_Scaler scaler) noexcept;
GH_Error af_cjk_hints_init(AF_GlyphHints hints, AF_ScriptMetrics metrics) noexcept;
GH_Error af_cjk_hints_apply(AF_GlyphHints hints, GH_Outline* outline,
                            AF_ScriptMetrics metrics) noexcept;

// Measures the face with a Unicode charmap (widths on the class's standard character, the
// zones when blues is set, the digits); without one nothing is measured.
GH_Error af_cjk_metrics_init_common(AF_CJKMetrics metrics, GH_Face face, bool blues) noexcept;
GH_Error af_cjk_metrics_init_widths(AF_CJKMetrics metrics, GH_Face face) noexcept;
void af_cjk_metrics_scale_dim(AF_CJKMetrics metrics, AF_Scaler scaler, AF_Dimension dim) noexcept;
GH_Error af_cjk_hints_detect_features(AF_GlyphHints hints, AF_Dimension dim) noexcept;
void af_cjk_hints_compute_blue_edges(AF_GlyphHints hints, AF_CJKMetrics metrics,
                                     AF_Dimension dim) noexcept;
GH_Pos af_cjk_compute_stem_width(AF_GlyphHints hints, AF_Dimension dim, GH_Pos width,
                                 uint32_t base_flags, uint32_t stem_flags) noexcept;
// Places a stem's two edges around its centre shifted by anchor; returns the shift it chose.
GH_Pos af_hint_normal_stem(AF_GlyphHints hints, AF_Edge edge, AF_Edge edge2, GH_Pos anchor,
                           AF_Dimension dim) noexcept;

// Indic: measured on 'o', no blue zones, hinted as CJK.
GH_Error af_indic_metrics_init(AF_ScriptMetrics metrics, GH_Face face) noexcept;
void af_indic_metrics_scale(AF_ScriptMetrics metrics, AF_Scaler scaler) noexcept;
GH_Error af_indic_hints_init(AF_GlyphHints hints, AF_ScriptMetrics metrics) noexcept;
GH_Error af_indic_hints_apply(AF_GlyphHints hints, GH_Outline* outline,
                              AF_ScriptMetrics metrics) noexcept;
