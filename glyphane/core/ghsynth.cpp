// Synthetic styles: a slant for outline slots and emboldening for outline and bitmap slots,
// with the slot's metrics grown to match.
#include "core/ghobjs.h"

extern "C" {

void GH_GlyphSlot_Oblique(GH_GlyphSlot slot) {
    if (!slot || slot->format != GH_GLYPH_FORMAT_OUTLINE) return;
    // x' = x + 0.2126 y: about 12 degrees to the right.
    const GH_Matrix shear{0x10000, 0x366A, 0, 0x10000};
    GH_Outline_Transform(&slot->outline, &shear);
}

void GH_GlyphSlot_Embolden(GH_GlyphSlot slot) {
    if (!slot ||
        (slot->format != GH_GLYPH_FORMAT_OUTLINE && slot->format != GH_GLYPH_FORMAT_BITMAP))
        return;
    GH_Face face = slot->face;
    // The strength follows the active size; without one there is nothing to measure by.
    if (!face || !face->size) return;
    const GH_Pos s = GH_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;
    GH_Pos xstr, ystr;
    if (slot->format == GH_GLYPH_FORMAT_OUTLINE) {
        // An outline that cannot be emboldened keeps its metrics too.
        if (GH_Outline_EmboldenXY(&slot->outline, s, s)) return;
        xstr = ystr = s;
    } else {
        ystr = s & ~GH_Pos{63};
        xstr = ystr ? ystr : 64;
        if (GH_GlyphSlot_Own_Bitmap(slot)) return;
        if (GH_Bitmap_Embolden(slot->library, &slot->bitmap, xstr, ystr)) return;
    }
    if (slot->advance.x) slot->advance.x += xstr;
    if (slot->advance.y) slot->advance.y += ystr;
    slot->metrics.width += xstr;
    slot->metrics.height += ystr;
    slot->metrics.hori_advance += xstr;
    slot->metrics.vert_advance += ystr;
    if (slot->format == GH_GLYPH_FORMAT_BITMAP) slot->bitmap_top += static_cast<int32_t>(ystr >> 6);
}

}  // extern "C"
