// Character maps of SFNT faces.
#include "core/ghserv.h"
#include "sfnt/ttface.h"

GH_Error tt_face_build_cmaps(TT_Face) {
    return 0;
}

GH_Error tt_get_cmap_info(GH_Charmap, TT_CMapInfo* info) {
    info->language = 0;
    info->format = -1;
    return GH_Err_Invalid_Argument;
}
