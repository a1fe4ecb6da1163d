// Pixel output is not built yet: only raw component data can be read.
#include "jinternal.h"

void jinit_color_deconverter(j_decompress_ptr cinfo) noexcept {
    jerr(cinfo, JERR_NOT_COMPILED);
}
