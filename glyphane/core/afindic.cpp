// Automatic hinter, Indic scripts: stem widths measured on the class's standard character, no
// blue zones; scaling and hinting are those of the CJK script.
#include "core/afcjk.h"

GH_Error af_indic_metrics_init(AF_ScriptMetrics m, GH_Face face) noexcept {
    return af_cjk_metrics_init_common(reinterpret_cast<AF_CJKMetrics>(m), face, false);
}

void af_indic_metrics_scale(AF_ScriptMetrics metrics, AF_Scaler scaler) noexcept {
    af_cjk_metrics_scale(metrics, scaler);
}

GH_Error af_indic_hints_init(AF_GlyphHints hints, AF_ScriptMetrics metrics) noexcept {
    return af_cjk_hints_init(hints, metrics);
}

GH_Error af_indic_hints_apply(AF_GlyphHints hints, GH_Outline* outline,
                              AF_ScriptMetrics metrics) noexcept {
    return af_cjk_hints_apply(hints, outline, metrics);
}
