// Embedded bitmaps: strike selection.
#include "sfnt/ttface.h"

GH_Error tt_face_set_sbit_strike(TT_Face face, GH_Size_Request req, uint32_t* astrike_index) {
    return GH_Match_Size(&face->root, req, 0, astrike_index);
}
